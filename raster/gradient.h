#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRgb>
#include <QSize>
#include <QString>

#include <optional>

namespace Canvas {

// The gradient tool's shapes: along the line a → b, in rings around a, or along the line and
// mirrored about a.
enum class GradientShape { Linear, Radial, Reflected };

// "linear", "radial" or "reflected" (exactly); no value for any other text.
std::optional<GradientShape> gradientShape(const QString &type);

struct GradientFill {
    QPointF a;              // canvas point where the gradient starts (t = 0)
    QPointF b;              // canvas point where it ends (t = 1)
    QRgb from = 0xff000000; // unpremultiplied colour at t = 0
    QRgb to = 0xffffffff;   // unpremultiplied colour at t = 1
    GradientShape shape = GradientShape::Linear;
    double opacity = 1.0;   // 0..1
};

// Paints the gradient source-over into `image` (ARGB32 premultiplied) whose top-left pixel lies at
// `offset` on a canvas of `canvas` size. Only pixels inside the canvas change, each weighted by the
// byte of `mask` (Grayscale8, canvas-sized) at its canvas position; a null mask weighs every pixel
// 255. For the pixel centre p relative to a and d = b − a, t is (p · d) / |d|² (linear), |p| / |d|
// (radial) or |(p · d) / |d|²| (reflected), clamped to 0..1; the colours are interpolated
// unpremultiplied, alpha scaled by opacity × mask / 255, and the result is rounded and laid over the
// pixel with integer arithmetic. Rows are shared out over the thread pool; the result does not
// depend on how they are cut. Nothing happens when |d| is below 1.
void paintGradient(QImage &image, const QPoint &offset, const QSize &canvas, const QImage &mask,
                   const GradientFill &fill);

} // namespace Canvas

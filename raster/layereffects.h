#pragma once

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPoint>
#include <QRectF>
#include <QVariantMap>

namespace Canvas {

// Layer styles (a layer's meta "style"): drop shadow, outer glow and outside stroke under the
// layer, and a colour overlay on it. Every part is optional; numbers are clamped to the ranges the
// painter uses.

// The padding a style needs on every side of the layer so that nothing it paints is cut off:
// computed from the clamped settings the painter uses; at least 2 and at most kMaxStyleMargin.
int styleMargin(const QJsonObject &style);
// The largest padding any style can need (blur 150 and distance 300 of a shadow, plus 2).
inline constexpr int kMaxStyleMargin = 602;

// Paints shadow, glow, stroke and then the layer (or its colour overlay) with the layer's top-left
// corner at `topLeft`, using the painter's current state. `pixels` are premultiplied ARGB, already
// multiplied by the layer mask; the target should leave styleMargin(style) pixels around them.
void paintLayerStyle(QPainter &painter, const QImage &pixels, const QPoint &topLeft, const QJsonObject &style);

// A Grayscale8 image of width + 2 * margin by height + 2 * margin holding the layer's alpha at
// (margin, margin) and 0 around it.
QImage paddedAlpha(const QImage &pixels, int margin);

// A premultiplied image of the mask's size: alpha trunc(colour alpha * clamp(opacity, 0, 1) * m + 0.5)
// for each mask byte m, with the colour's red, green and blue premultiplied by that alpha.
QImage colorizeMask(const QImage &mask, const QColor &color, double opacity);

// Every pixel becomes the maximum of the square of side 2 * radius + 1 around it, cut at the
// edges; radius <= 0 or a null mask returns a copy.
QImage slidingMaxFilter(const QImage &mask, int radius);

// One direction of the maximum filter (Qt::Horizontal: along rows, Qt::Vertical: along columns),
// with a monotonic queue, so the cost per pixel does not depend on the radius. Source and
// destination are Grayscale8 images of the same size.
void slidingMaxPass(const QImage &source, QImage &destination, int radius, Qt::Orientation direction);

// The image as premultiplied ARGB with each of its four channels blurred by blurMask(radius) and
// colour then lowered to alpha where it exceeds it; radius <= 0 only converts and copies.
QImage blurChannels(const QImage &image, int radius);

// The number under `key` clamped to minimum..maximum; the fallback (unclamped) when the key is
// missing, the value does not convert or it is not finite.
double mapNumber(const QVariantMap &params, const char *key, double minimum, double maximum, double fallback);

// (box left + points[k] * width, box top + points[k + 1] * height); elements that are not numbers
// count as 0.
QPointF normalizedPoint(const QRectF &box, const QJsonArray &points, double width, double height, int k);

} // namespace Canvas

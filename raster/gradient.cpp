/*
 * Reduces a gradient fill to numbers that a row kernel can share, then paints it in parallel.
 * paintGradient checks its input, fills one GradientRowSetup, clips the image to the canvas and
 * hands bands of rows to parallelFor. The setup is complete before the bands run and is only read
 * by them, and each row writes its own pixels, so no locking is needed.
 */
#include "raster/gradient.h"

#include "raster/gradientrows.h"
#include "raster/parallel.h"

#include <QRect>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

// Rows handed to one parallel chunk.
constexpr int kRowGrain = 16;

} // namespace

std::optional<GradientShape> gradientShape(const QString &type)
{
    if (type == QLatin1String("linear"))
        return GradientShape::Linear;
    if (type == QLatin1String("radial"))
        return GradientShape::Radial;
    if (type == QLatin1String("reflected"))
        return GradientShape::Reflected;
    return std::nullopt;
}

void paintGradient(QImage &image, const QPoint &offset, const QSize &canvas, const QImage &mask,
                   const GradientFill &fill)
{
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    if (!mask.isNull() && (mask.size() != canvas || mask.format() != QImage::Format_Grayscale8))
        return;
    GradientRowSetup s;
    s.shape = fill.shape == GradientShape::Radial ? 1 : fill.shape == GradientShape::Reflected ? 2 : 0;
    s.ax = fill.a.x();
    s.ay = fill.a.y();
    s.dx = fill.b.x() - fill.a.x();
    s.dy = fill.b.y() - fill.a.y();
    s.lengthSquared = s.dx * s.dx + s.dy * s.dy;
    s.length = std::sqrt(s.lengthSquared);
    // A finite squared length also rules out non-finite or overflowing dx and dy. NaN opacity has
    // to stop here because std::clamp would let it through.
    if (!std::isfinite(s.ax) || !std::isfinite(s.ay) || !std::isfinite(s.lengthSquared) || !(s.length >= 1.0)
        || std::isnan(fill.opacity))
        return;
    s.opacity = std::clamp(fill.opacity, 0.0, 1.0);
    const int from[4] = {qAlpha(fill.from), qRed(fill.from), qGreen(fill.from), qBlue(fill.from)};
    const int to[4] = {qAlpha(fill.to), qRed(fill.to), qGreen(fill.to), qBlue(fill.to)};
    for (int c = 0; c < 4; ++c) {
        s.from[c] = from[c];
        s.delta[c] = to[c] - from[c];
    }

    const QRect area = QRect(offset, image.size()).intersected(QRect(QPoint(0, 0), canvas));
    if (area.isEmpty())
        return;
    // bits() detaches a shared image, so it is called once here and not from the threads.
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    parallelFor(area.height(), kRowGrain, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const int y = area.top() + i;
            // With offset.x() = -10 the area starts at canvas column 0, so the pointer skips the
            // 10 pixels left of the canvas.
            auto *row = reinterpret_cast<QRgb *>(bits + qsizetype(y - offset.y()) * stride) + (area.left() - offset.x());
            const uchar *maskRow = mask.isNull() ? nullptr : mask.constScanLine(y) + area.left();
            gradientRow(s, row, maskRow, area.left(), area.width(), y + 0.5 - s.ay);
        }
    });
}

} // namespace Canvas

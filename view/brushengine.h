#pragma once

// Building blocks shared by the parts of the brush stroke engine (view/brush*.cpp).

#include <QPointF>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <cmath>

namespace Canvas::BrushMath {

// Spacing of the dabs along the path: a tenth of the brush size (a twentieth for smudging), at
// least half a pixel.
inline double dabSpacing(double size, bool smudge)
{
    return std::max(size * (smudge ? 0.05 : 0.1), 0.5);
}

// Full coverage up to the hardness share of the radius, then a linear fall to the rim; n is the
// distance from the centre in radii (below 1).
inline double edgeWeight(double n, double hardness)
{
    return n <= hardness ? 1.0 : 1.0 - (n - hardness) / (1.0 - hardness);
}

// The smoothstep of the edge weight as a coverage byte, scaled by q.
inline int dabByte(double w, double q)
{
    return int((3.0 - 2.0 * w) * w * w * q * 255.0 + 0.5);
}

// The pixels from floor(centre - r) to ceil(centre + r) inclusive, cut to the target. Computed in
// floating point first, so huge or far-away dabs cannot overflow the integer rectangle.
inline QRect dabBox(const QPointF &centre, double r, const QSize &target)
{
    const double left = std::max(std::floor(centre.x() - r), 0.0);
    const double top = std::max(std::floor(centre.y() - r), 0.0);
    const double right = std::min(std::ceil(centre.x() + r), double(target.width() - 1));
    const double bottom = std::min(std::ceil(centre.y() + r), double(target.height() - 1));
    if (!(left <= right) || !(top <= bottom))
        return QRect();
    return QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

// Grows a rectangle held as inclusive bounds by one pixel.
struct PixelBounds {
    int left = 0, top = 0, right = -1, bottom = -1;
    void add(int x, int y)
    {
        if (right < left) {
            left = right = x;
            top = bottom = y;
            return;
        }
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    QRect rect() const { return right < left ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom)); }
};

} // namespace Canvas::BrushMath

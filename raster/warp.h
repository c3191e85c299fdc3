#pragma once

// The point warps of the free transform: a perspective warp that moves the four corners of an
// image ("quad") and a mesh warp that bends it through the 4 x 4 control points of one bicubic
// Bezier patch ("mesh"). The warps map the image's own pixel rectangle, (0, 0) to (width, height),
// onto the points and return the warped image with its top-left in the points' frame. Pure
// functions: they keep no state and never change their inputs.

#include "raster/masks.h"

#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QString>

namespace Canvas {

// The largest side and the most pixels a warp result may have.
inline constexpr int kMaxWarpSide = 16384;
inline constexpr qint64 kMaxWarpPixels = qint64(268435456);

// Reads a warp request {"type": "quad" with 4 points or "mesh" with 16, "points": [[x, y], ...]}:
// every point a two-element array of finite numbers within +-1,000,000. True with both outputs
// set; false with them untouched.
bool parseWarpSpec(const QJsonObject &spec, QString &type, QPolygonF &points);

// "quad" with exactly 4 points goes to quadWarp, "mesh" to meshWarp; anything else gives a null
// image. A Grayscale8 input comes back as Grayscale8, every other format as premultiplied ARGB.
QImage warpImage(const QImage &image, const QString &type, const QPolygonF &points, QPoint *topLeft = nullptr);

// The projective warp that sends the image corners (0, 0), (w, 0), (w, h), (0, h) to the four
// points, sampled bilinearly with antialiased edges into the smallest whole-pixel rectangle around
// the points. Null for a null image, another point count, a quad no projective map reaches, or an
// output past the limits.
QImage quadWarp(const QImage &image, const QPolygonF &points, QPoint *topLeft = nullptr);

// The mesh warp: the patch is cut into N x N cells, N = clamp(max(w, h) / 24, 8, 48), each drawn
// through its own projective map under a hard clip (the cells overlap a pixel under the clip, so no
// seam shows), and the outer edge is antialiased by the grid's outline coverage. The output is the
// whole-pixel rectangle around the grid points grown by one pixel. Null for a null image, another
// point count or an output past the limits.
QImage meshWarp(const QImage &image, const QPolygonF &points, QPoint *topLeft = nullptr);

// The cells per side meshWarp uses for an image of this size.
int meshSubdivision(const QSize &size);

// The 16 points of the undistorted mesh over the rectangle, row-major: point (i, j) =
// (left + width * j / 3, top + height * i / 3).
QPolygonF defaultMeshPoints(const QRectF &bounds);

// The patch point at u along the columns and v along the rows (both 0..1); (0, 0) when the mesh
// does not hold 16 points.
QPointF meshPointAt(const QPolygonF &mesh, double u, double v);

// The mask as premultiplied ARGB whose four bytes all equal the mask value, so that the value
// travels through a warp as the alpha.
QImage grayToArgb(const QImage &mask);

// The 8-bit mask of an image's alpha.
inline QImage alphaToGray(const QImage &image)
{
    return alphaToMask(image);
}

// True when a warp result of this rectangle is not allowed: empty, a side above 16384 pixels, or
// more than 268,435,456 pixels.
bool exceedsWarpLimits(const QRect &rect);

} // namespace Canvas

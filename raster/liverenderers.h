#pragma once

// The renderers of live layer content: the pixels of shape layers, the live transform of a layer
// image, and (through the headers below) text layers and smart filters. Each is a pure function of
// its arguments and returns a new premultiplied ARGB image; none keeps state.

#include "raster/smartfilters.h"
#include "raster/textlayout.h"

#include <QImage>
#include <QJsonObject>
#include <QSize>
#include <QTransform>

namespace Canvas {

// The most pixels a numerically transformed layer may hold, whatever its sides.
inline constexpr qint64 kMaxTransformedPixels = qint64(1) << 28;

// The matrix of a layer transform: the scale (negated for a flip), then the clockwise rotation in
// degrees.
QTransform layerTransformMatrix(double scaleX, double scaleY, double rotation, bool flipH, bool flipV);

// The image resampled smoothly (bilinear) through the matrix into the bounding box of the result,
// as QImage::transformed does; a matrix that only flips or turns by quarter turns moves pixels
// exactly instead (Qt's smooth path shifts a one-axis mirror by half a level).
QImage resampledImage(const QImage &image, const QTransform &matrix);

// The size QImage::transformed gives an image of `source` size under `matrix`.
QSize transformedSize(const QSize &source, const QTransform &matrix);

// A shape layer's settings drawn antialiased on a transparent image of ceil(width) + 2K by
// ceil(height) + 2K pixels, K = ceil(strokeWidth / 2) + 2, the shape's box at (K, K):
// "shape" ("rect", "roundrect", "ellipse", "line", "path", "polygon", "star"; anything else is a
// rectangle), "width" and "height" (1..16384, 200), "strokeWidth" (0..500, 0), "fill" ("#4f7cff")
// and "stroke" ("#000000") colours ("none" or an invalid colour draws none), "radius" of a
// "roundrect" (24), "sides" of a "polygon" (6) or "star" (5), 3..64, and for "path" the "path"
// points [x, y, inX, inY, outX, outY] in fractions of the box with "closed". A null image only
// when the pixels cannot be allocated.
QImage renderShapeLayer(const QJsonObject &settings);

// The image scaled by "scaleX" and "scaleY" (0.001..50, 1; negated by "flipH" and "flipV"), then
// rotated clockwise by "rotation" degrees, resampled smoothly into the bounding box of the result
// and converted to premultiplied ARGB. The identity returns `image` itself, unconverted. A null
// image when the result would hold more than kMaxTransformedPixels pixels (checked before any
// allocation), when it rounds to nothing or cannot be allocated, or for a null input.
QImage applyLayerTransform(const QImage &image, const QJsonObject &transform);

} // namespace Canvas

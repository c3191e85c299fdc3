#pragma once

#include <QImage>

#include <memory>

namespace Canvas {

// Snaps the soft edge of an 8-bit mask to the edges of a colour image: a guided filter with the
// mask as the filtered input and the guide's grey intensity ((11 R + 16 G + 5 B) / 32 of its
// straight-alpha colour) as the guide, over square windows of the given radius, regularised by
// eps (squared normalised intensity). Only the bounds of the mask's covered pixels grown by three
// times the radius are worked on; the rest of the mask is returned as it was. A null or empty
// mask, a guide of another size or a radius below 1 return the mask unchanged. Per-pixel stages
// and the window sums run in parallel row bands with the same result as one pass.
QImage refineMaskEdges(const QImage &mask, const QImage &guide, int radius, double eps);

// The box means of a width x height float plane (row-major): each value is the mean over the
// window of the given radius around it, cut at the plane's edges (edge windows average fewer
// values). Window sums come from a summed-area table in double precision, so the cost does not
// depend on the radius. Null for an empty plane or when the memory cannot be had.
std::unique_ptr<float[]> refineBoxMeans(int width, int height, int radius, const float *input);

} // namespace Canvas

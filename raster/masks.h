#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace Canvas {

// Utilities for 8-bit masks (QImage::Format_Grayscale8: 0 = not covered, 255 = covered). They keep
// no state and run on any thread; masks of other formats are converted to Grayscale8 first.

// Filters one line of `count` samples read and written `stride` bytes apart: the mean of the
// window of 2 * radius + 1 samples with the edge samples repeated (rounded half up), or, with
// `maximum`, the largest sample of the window cut at the line's ends. The cost per sample does not
// depend on the radius.
void boxFilterPass(const uchar *source, uchar *destination, int count, int stride, int radius, bool maximum);

// One horizontal and then one vertical pass of boxFilterPass over the mask, each rounded to bytes.
// Radius <= 0 or a null mask: the input unchanged.
QImage boxFilterMask(const QImage &mask, int radius, bool maximum);

// Approximate gaussian blur: three mean box filters of radius max(radius / 2, 1); radius <= 0
// returns the input unchanged.
QImage blurMask(const QImage &mask, int radius);

// Every pixel becomes the maximum of its (2 * radius + 1) square, cut at the mask's edges.
QImage dilateMask(const QImage &mask, int radius);

// The smallest rectangle holding every byte >= threshold; a null rectangle when there is none or
// the mask is null.
QRect maskBounds(const QImage &mask, int threshold = 1);

// True for a null mask and for one without any byte above 0.
bool isMaskEmpty(const QImage &mask);

// Combines the operand into the target by mode: "replace" (or a null target) takes the operand,
// "add" the maximum, "subtract" t * (255 - o) / 255 truncated, "intersect" the minimum. Another
// mode, or an operand whose size differs from the target's, leaves the target as it is. Rows are
// combined on the pool. Returns true when some byte of the target is above 0 afterwards.
bool combineMasks(QImage &target, const QImage &operand, const QString &mode);

// As combineMasks for "add", "subtract" and "intersect", with the operand's top-left corner at `at`
// in the target and the operand taken as 0 outside its rectangle (which may reach past the
// target's edges). Another mode or a null target leaves the target as it is.
bool combineMaskAt(QImage &target, const QImage &operand, const QPoint &at, const QString &mode);

// As combineMaskAt with the operand pathToMask(rect's size, path moved by -rect.topLeft(),
// antialias) placed at rect.topLeft(), without making that mask: the path is painted a band at a
// time and each band combined as it is painted. The result is written to a fresh mask, so the
// target is left as it was when memory runs out (nullopt); otherwise true when some byte of the
// target is above 0 afterwards.
std::optional<bool> combinePathAt(QImage &target, const QPainterPath &path, const QRect &rect, bool antialias,
                                  const QString &mode);

// A mask of the given size with every byte = value (clamped to 0..255).
QImage filledMask(const QSize &size, int value = 255);

// The alpha of each pixel of the image (255 for formats without alpha).
QImage alphaToMask(const QImage &image);

// The path (in mask pixels, with its own fill rule) filled opaque, optionally antialiased.
QImage pathToMask(const QSize &size, const QPainterPath &path, bool antialias);

// In place: every byte b becomes 255 - b.
void invertMaskPixels(QImage &mask);

// The outline of the pixels whose value is >= 128 as closed polygons along the pixel edges
// (odd-even fill; filling it without antialiasing covers exactly those pixels); an empty path when
// no pixel reaches 128.
QPainterPath maskToPath(const QImage &mask);

// 255 on the pixels whose four premultiplied bytes are each within `tolerance` of the seed pixel's
// (only those 4-connected to the seed when `contiguous`), 0 elsewhere; all 0 for a seed outside.
QImage colorRegionMask(const QImage &image, const QPoint &seed, int tolerance, bool contiguous);

// The mask moved by (dx, dy) on a zero background of the same size; what leaves it is dropped.
QImage offsetMask(const QImage &mask, int dx, int dy);

// Takes a row of changed pixels back toward the row they were made from, by selection bytes: 255
// keeps the changed pixel, 0 the original one, and a value s between gives each of the four
// premultiplied channels (changed * s + original * (255 - s)) / 255, rounded down.
void mixRowBySelection(const QRgb *original, QRgb *changed, const uchar *selection, int count);

// mixRowBySelection for a layer row of `count` pixels whose first pixel lies at canvas point
// (x, y), with the bytes of a canvas-sized Grayscale8 selection. Pixels outside `area` (the part of
// the canvas the selection covers) count as unselected and take the original.
void mixLayerRowBySelection(const QRgb *original, QRgb *changed, int count, const QImage &selection,
                            const QRect &area, int x, int y);

} // namespace Canvas

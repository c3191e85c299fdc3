#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

namespace Canvas {

// 8-bit grey masks (Format_Grayscale8).

// Bounding rectangle of the bytes that are at least threshold; null when there are none.
QRect maskBounds(const QImage &mask, int threshold = 1);
// A mask of the given size filled with value.
QImage filledMask(const QSize &size, int value = 255);
// True for a null mask and for one whose bytes are all 0.
bool isMaskEmpty(const QImage &mask);

} // namespace Canvas

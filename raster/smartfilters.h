#pragma once

#include <QImage>
#include <QString>
#include <QVariantMap>

namespace Canvas {

// The filters a smart object re-applies to its source pixels, and that pixel layers bake in:
// "blur" (approximate gaussian), "sharpen" (unsharp mask), "noise" (fixed-seed, so a rebuild
// repeats it exactly) and "denoise" (median). Pure functions on premultiplied ARGB images.

// True for "blur", "sharpen", "noise" and "denoise" (case-sensitive).
bool isSupportedFilter(const QString &name);

// The image converted to premultiplied ARGB and filtered with the named filter and its settings
// (each number read with mapNumber, clamped to the filter's range; radius and threshold
// truncated):
//   "blur":    "radius" 1..200 (4)
//   "sharpen": "amount" 1..500 percent (100), "threshold" 0..255 (0), "radius" 1..100 (2)
//   "noise":   "amount" 1..100 (10), "monochrome" (false)
//   "denoise": "radius" 1..5 (1)
// Any other name returns the converted image unfiltered. A null image gives a null image.
QImage applySmartFilter(const QImage &image, const QString &name, const QVariantMap &params);

// Median filter of every channel (alpha included) over the window of columns x - radius ..
// x + radius and rows y - radius .. y + radius that lie inside the image, taking the lower median
// when the window holds an even number of samples; colour is then lowered to alpha where it
// exceeds it. Rows run in bands on the worker pool with the same result as one pass. Radius <= 0
// returns a converted copy.
QImage medianDenoise(const QImage &image, int radius);

} // namespace Canvas

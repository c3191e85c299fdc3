#pragma once

#include <QImage>
#include <QString>

namespace Canvas {

// Most pixels a decoded image may have in all; a side may exceed the document's 16384.
inline constexpr qint64 kMaxDecodedPixels = qint64(16384) * 16384;
// The image reader's allocation limit in MiB (a process-wide setting of the reader).
inline constexpr int kImageReaderAllocationLimitMiB = 2048;

class DecodeLedger;

// The one decoder of ordinary image files. Returns premultiplied ARGB32 pixels in sRGB without a
// colour space tag, or a null image with *error set. When a tagged colour space other than sRGB was
// converted, *convertedFrom receives its description ("埋め込みプロファイル" when it has none).
// The size declared in the file's header is checked before any decoder runs. The decoded picture
// and its conversions count against the ledger (one of the default budget when none is given);
// the returned picture stays counted there.
QImage loadImageFile(const QString &path, QString *error = nullptr, QString *convertedFrom = nullptr,
                     DecodeLedger *ledger = nullptr);

} // namespace Canvas

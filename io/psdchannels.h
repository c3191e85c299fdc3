#pragma once

// The compressions of PSD channel data: raw, PackBits, zlib and zlib with a per-row byte delta.

#include <QByteArray>

namespace Canvas {

// Decodes one channel's data (its 2-byte compression field first) into width × rows bytes in
// *out. False when the data does not decode to exactly that many bytes; *unsupportedCompression
// (may be null) is set when the compression is none of 0 to 3. A caller that has sized *out to
// width × rows already keeps that allocation.
bool decodePsdChannel(const QByteArray &data, int width, int rows, QByteArray *out, bool *unsupportedCompression);

// PackBits: true exactly when the runs fill outLength bytes of out without passing it; input left
// over is ignored.
bool packBitsDecode(const uchar *data, qint64 length, uchar *out, int outLength);

} // namespace Canvas

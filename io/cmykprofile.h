#pragma once

#include <QByteArray>
#include <QColorSpace>
#include <QImage>

namespace Canvas {

// Largest proof profile read, in bytes (64 MiB). Choosing a profile accepts a file of this size;
// the lazy load of the profile reads only smaller files.
constexpr qint64 kProofProfileLimit = 67108864;

// True for a valid colour space of the CMYK model that images can be converted into.
bool isCmykColorSpace(const QColorSpace &space);

// The CMYK colour space of an ICC profile (one that isCmykColorSpace accepts), or an invalid space. A CMYK profile that the parser
// refuses is tried once more with the D50 PCS illuminant the ICC format prescribes written into
// its header: profiles with another illuminant there are common and convert fine with D50.
QColorSpace cmykColorSpaceFromIcc(const QByteArray &icc);

// The image as 8-bit CMYK in the space: read as RGB32 in sRGB, converted and tagged with the
// space. Transparency is not flattened here (callers draw onto white first). Null on failure.
QImage convertToCmyk(const QImage &image, const QColorSpace &cmykSpace);

} // namespace Canvas

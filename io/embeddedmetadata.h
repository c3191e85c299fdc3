#pragma once

// What an image file carries beside its pixels, read from the file's own structure: the Exif
// block and the ICC profile. The import needs them where Qt's decoders do not apply or keep them
// (the orientation of PNG and WebP files, the grey profile of a grey picture with alpha, a profile
// the decoder refused).

#include <QByteArray>
#include <QString>

namespace Canvas {

// Profiles larger than this are not read (an ICC profile of a picture is a few KiB to a few MiB).
inline constexpr qsizetype kEmbeddedProfileLimit = qsizetype(32) * 1024 * 1024;

struct EmbeddedMetadata {
    QByteArray exif;       // a TIFF structure, without the "Exif\0\0" of JPEG
    QByteArray iccProfile; // the profile's bytes, decompressed
    bool greyPixels = false; // the file stores grey samples (PNG grey or grey with alpha)
};

// The metadata of the file at `path` in the given format (as QImageReader names it: "png",
// "jpeg", "webp", "tiff"; others have none here). PNG gives its eXIf and iCCP chunks, WebP its
// EXIF and ICCP chunks, JPEG its Exif segment and the ICC profile spread over its APP2 segments,
// TIFF its ICC tag. A part that is missing, damaged or too large is left empty.
EmbeddedMetadata readEmbeddedMetadata(const QString &path, const QByteArray &format);

} // namespace Canvas

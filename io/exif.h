#pragma once

// Exif blocks: the recorded orientation read from one (a bounds-checked walk of the first
// directory of its TIFF structure), and a small block written for exports, so that photo tools
// show the exported picture's description and the program that made it.

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

namespace Canvas {

// The Orientation value (1 to 8) of an Exif block: a TIFF structure, with or without the "Exif\0\0"
// that precedes it in JPEG files. 1 (as stored) when the block records none, records a value
// outside 1 to 8, or is damaged.
int exifOrientation(QByteArrayView exif);

// The picture as it is to be shown when stored with the given Exif orientation (1 to 8; anything
// else leaves it as it is).
QImage orientedImage(QImage image, int orientation);

// An Exif block (a little-endian TIFF structure, without the "Exif\0\0" of JPEG) whose first
// directory holds ImageDescription (when the description is not empty) and Software, both in UTF-8.
QByteArray exportExifBlock(const QString &software, const QString &description);

// The JPEG file with the Exif block put in an APP1 segment right after its start (after a leading
// JFIF segment, which must stay first). Empty when the bytes are no JPEG or the block does not fit
// one segment.
QByteArray jpegWithExif(const QByteArray &jpeg, const QByteArray &exif);

// The WebP file with the Exif block in its EXIF chunk (the file becomes an extended WebP file if it
// was a simple one). Empty when the bytes are no WebP file.
QByteArray webpWithExif(const QByteArray &webp, const QByteArray &exif);

} // namespace Canvas

#pragma once

// What an image file says about its own size, read from its header without any decoder, so that
// an oversized or over-budget picture is refused before a decoder allocates anything for it.

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

namespace Canvas {

// width x height x bytesPerPixel, saturating instead of overflowing.
qint64 imageBytes(qint64 width, qint64 height, qint64 bytesPerPixel);

struct DeclaredImage {
    QByteArray format; // "png", "jpeg", "gif", "bmp", "webp", "tiff" or "tga"
    qint64 width = 0;
    qint64 height = 0;
    // The most bytes per pixel a decoder produces for this file before any conversion: 8 for
    // 16-bit samples, 16 for 32-bit float samples, 4 otherwise.
    int decoderBytesPerPixel = 4;
    // The decoder's output is 32-bit RGB or ARGB, which turns premultiplied in place.
    bool decodesToArgb32 = false;

    qint64 pixels() const { return imageBytes(width, height, 1); }
};

// The header of the file in the device (read from its start; the position is restored). PNG,
// JPEG, GIF, BMP, WebP and TIFF are recognised by their signatures; TGA, which has none, only when
// tgaByName is true (the file is named *.tga) and no signature matched. Nothing when the format is
// not one of these or the header is cut short or inconsistent. A side of 0 is reported as read.
std::optional<DeclaredImage> readDeclaredImage(QIODevice &device, bool tgaByName = false);
std::optional<DeclaredImage> readDeclaredImage(const QByteArray &bytes, bool tgaByName = false);

} // namespace Canvas

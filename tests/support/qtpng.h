#pragma once

// Qt's own PNG writer at quality 1 (zlib level 9 with libpng's filter choice), the way the program
// wrote project pictures before it had a PNG writer of its own: the reference that tests and
// benchmarks compare the program's files with.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

namespace TestSupport {

// Premultiplied pictures are handed over with straight alpha, as the program did.
inline QByteArray qtQualityOnePng(const QImage &image)
{
    const QImage pixels = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setQuality(1);
    writer.write(pixels);
    return bytes;
}

} // namespace TestSupport

#pragma once

// The TIFF writer of exports, on libtiff: 8-bit RGB, RGB with straight alpha or CMYK, compressed
// with LZW and the horizontal predictor, with the picture's ICC profile and the texts that other
// programs show (Software and ImageDescription).

#include <QByteArray>
#include <QImage>
#include <QString>

class QIODevice;

namespace Canvas {

struct TiffWriteOptions {
    QByteArray iccProfile; // left out when empty
    QString software;      // left out when empty
    QString description;   // left out when empty
};

// Writes the image into the open, seekable device: CMYK8888 as CMYK, formats with alpha as RGBA with
// straight alpha, others as RGB. False with the reason when libtiff or the device fails.
bool writeTiff(QIODevice &device, const QImage &image, const TiffWriteOptions &options, QString *error = nullptr);

} // namespace Canvas

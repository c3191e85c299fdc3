#pragma once

// The program's PNG writer, used for the layer, mask and source entries of project files and for
// PNG export. Rows are filtered with one PNG filter chosen per image and compressed with
// libdeflate; a large image is cut into bands of rows that are compressed independently (on the
// shared thread pool) and joined into one zlib stream, so the bytes never depend on the number of
// threads. The smallest colour type that keeps every pixel is written: RGB without alpha when every
// pixel is opaque, greyscale when every pixel is grey (only for images without an ICC profile, whose
// colour space would have to be grey as well).

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

class QIODevice;

namespace Canvas {

// One text of the file: written as tEXt when the value is plain Latin-1, otherwise as iTXt in UTF-8
// with an empty language tag. Keys must be 1 to 79 printable Latin-1 characters; others are left out.
struct PngText {
    QString key;
    QString value;
};

// The PNG filter of every row. Automatic tries each of the others on sample rows of the image and
// keeps the one that compresses best; Adaptive chooses per row by the smallest sum of residuals.
enum class PngFilter { Automatic, None, Sub, Up, Average, Paeth, Adaptive };

// About this many filtered bytes go into one band (at least one row): enough that cutting the stream
// costs nothing measurable, little enough that an 8K picture gives every core several bands and a
// band's buffers stay small.
inline constexpr qsizetype kPngBandBytes = qsizetype(2) * 1024 * 1024;

struct PngWriteOptions {
    // Written as an iCCP chunk when not empty, under the given name (cut to what PNG allows).
    QByteArray iccProfile;
    QString iccName;
    QList<PngText> texts;
    // Bands are compressed on the global thread pool, with the calling thread helping; the output
    // is the same either way.
    bool parallel = true;
    PngFilter filter = PngFilter::Automatic;
    qsizetype bandBytes = kPngBandBytes;
};

// The image as PNG bytes: premultiplied formats are written with straight alpha, Grayscale8 as
// 8-bit grey, every other format through 8-bit RGBA. Empty for a null image or when memory runs out.
QByteArray encodePng(const QImage &image, const PngWriteOptions &options = {});

// The same bytes written into an open device as they are made, without holding the whole file.
// False with the reason when the image cannot be encoded or a write is not taken in full.
bool writePng(QIODevice &device, const QImage &image, const PngWriteOptions &options = {},
              QString *error = nullptr);

} // namespace Canvas

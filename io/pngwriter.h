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

#include <memory>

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

// What one encode of a picture leaves for the next encode of its successor (the same layer after a
// change): the picture, its PNG and where each band of it lies. When the next picture comes out
// with the same size, format, colour type, filter and level, every band whose rows (and the row
// above them) are unchanged is taken over as it is, so a brush stroke costs the bands it touched.
// The bytes are exactly those of a fresh encode. It keeps the last picture alive (usually shared
// with the document or its history). Used by encodePng; safe to share between threads.
class PngReuse;
std::shared_ptr<PngReuse> makePngReuse();
// How many bands the last encode through it took over unchanged.
int pngBandsTakenOver(const PngReuse &reuse);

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
    // encodePng only: taken from, and afterwards holding this encode.
    std::shared_ptr<PngReuse> reuse;
};

// The image as PNG bytes: premultiplied formats are written with straight alpha, Grayscale8 as
// 8-bit grey, every other format through 8-bit RGBA. Empty for a null image or when memory runs out.
QByteArray encodePng(const QImage &image, const PngWriteOptions &options = {});

// The same bytes written into an open device as they are made, without holding the whole file.
// False with the reason when the image cannot be encoded or a write is not taken in full.
bool writePng(QIODevice &device, const QImage &image, const PngWriteOptions &options = {},
              QString *error = nullptr);

} // namespace Canvas

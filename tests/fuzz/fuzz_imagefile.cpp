// loadImageFile on any bytes under any of the suffixes the editor opens: the first input byte
// picks the suffix. A refusal has a message; an accepted picture is premultiplied ARGB32 without a
// colour space, within the pixel limit, no larger than its header announced, and within the
// decode budget.
//
// By hand: tools/env build/fuzz/tests/fuzz/fuzz_imagefile -rss_limit_mb=4096 \
//     build/fuzz/corpus/imagefile build/fuzz/tests/fuzz/seeds/imagefile
#include "fuzzsupport.h"

#include "io/decodebudget.h"
#include "io/imageheader.h"
#include "io/imageimport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

namespace {

// The position in this list is what the first input byte means, so reordering or inserting entries
// changes the suffix under which saved corpus files run. Append new suffixes with care too: the
// byte is taken modulo the length, now 17.
const QStringList &suffixes()
{
    static const QStringList list = {"png", "jpg",  "jpeg", "webp", "bmp", "gif", "tif", "tiff", "tga",
                                     "PNG", "heic", "avif", "jxr",  "dng", "cr2", "nef", "arw"};
    return list;
}

// Puts the suffix's index in front of the file's bytes, the form the harness takes apart again.
// Empty bytes stay empty, so a picture that could not be encoded does not turn into a lone suffix
// byte. The suffix must be in the list: an index of -1 would become byte 255, and 255 % 17 = 0
// selects png.
QByteArray withSuffix(const QString &suffix, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QByteArray();
    return QByteArray(1, char(suffixes().indexOf(suffix))) + bytes;
}

// Every channel varies and alpha stays partial, so conversions have something to change. The
// factors suit the tiny sizes used here: at 6 x 5 the largest values are 200 for red, green and
// alpha and 7 * 30 = 210 for blue. From x = 7 on, red would pass 255 and wrap.
QImage picture(const QSize &size, QImage::Format format)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(x * 40, y * 50, (x ^ y) * 30, 100 + x * 20));
    return image.convertToFormat(format);
}

// Encodes in memory through Qt's image plugins. Where no plugin can write the format, the result
// is empty and withSuffix passes that on. A quality of -1 leaves the choice to the plugin.
QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    return writer.write(image) ? bytes : QByteArray();
}

// A picture written by the program's own export, in a colour space other than sRGB where asked.
QByteArray exported(const QString &format, const QString &space)
{
    Canvas::Layer layer;
    layer.id = QStringLiteral("seed");
    layer.image = picture(QSize(6, 5), QImage::Format_ARGB32_Premultiplied);
    const QString path = Fuzz::scratchDir() + QStringLiteral("/export.") + format;
    const QString error = Canvas::Document::writeExport({layer}, QSize(6, 5), path, format, 90,
                                                        std::make_shared<Canvas::Document::ExportState>(), space);
    // A failed export gives empty bytes, as a failed encoder does, instead of stopping the seed
    // run.
    if (!error.isEmpty())
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the file by hand: 18 bytes of header, six pixels of three bytes, eight zero bytes and the
// 18-byte signature, 62 bytes in all. The lengths are passed explicitly because the header
// contains zero bytes; for the signature, 18 takes in the literal's closing zero.
QByteArray tga()
{
    QByteArray bytes("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x18\x20", 18);
    for (int i = 0; i < 6; ++i)
        bytes.append("\x10\x80\xf0", 3);
    bytes.append(QByteArray(8, '\0'));
    bytes.append("TRUEVISION-XFILE.", 18);
    return bytes;
}

} // namespace

void keldaneWriteFuzzSeeds(const QString &dir)
{
    Fuzz::writeSeed(dir, QStringLiteral("export.png"), withSuffix("png", exported("png", "srgb")));
    Fuzz::writeSeed(dir, QStringLiteral("export-p3.png"), withSuffix("png", exported("png", "display-p3")));
    Fuzz::writeSeed(dir, QStringLiteral("export.jpg"), withSuffix("jpg", exported("jpg", "adobe-rgb")));
    Fuzz::writeSeed(dir, QStringLiteral("export.webp"), withSuffix("webp", exported("webp", "srgb")));
    // The exporter is asked for "tiff" while the seed carries "tif", so both spellings get a seed
    // together with deep.tiff below.
    Fuzz::writeSeed(dir, QStringLiteral("export.tif"), withSuffix("tif", exported("tiff", "prophoto")));
    Fuzz::writeSeed(dir, QStringLiteral("grey.png"), withSuffix("png", encoded(picture(QSize(5, 4), QImage::Format_Grayscale8), "png")));
    Fuzz::writeSeed(dir, QStringLiteral("palette.png"), withSuffix("png", encoded(picture(QSize(5, 4), QImage::Format_Indexed8), "png")));
    Fuzz::writeSeed(dir, QStringLiteral("deep.png"), withSuffix("png", encoded(picture(QSize(5, 4), QImage::Format_RGBA64), "png")));
    Fuzz::writeSeed(dir, QStringLiteral("deep.tiff"), withSuffix("tiff", encoded(picture(QSize(5, 4), QImage::Format_RGBA64), "tiff")));
    Fuzz::writeSeed(dir, QStringLiteral("lossless.webp"), withSuffix("webp", encoded(picture(QSize(5, 4), QImage::Format_ARGB32), "webp", 100)));
    Fuzz::writeSeed(dir, QStringLiteral("plain.bmp"), withSuffix("bmp", encoded(picture(QSize(5, 4), QImage::Format_RGB32), "bmp")));
    Fuzz::writeSeed(dir, QStringLiteral("pixel.gif"),
                    withSuffix("gif", QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00"
                                                 "\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                                                 43)));
    Fuzz::writeSeed(dir, QStringLiteral("plain.tga"), withSuffix("tga", tga()));
    // The literal is split because the f of "ftyp" would otherwise be read as a further hex digit
    // of \x18. The 24 bytes are exactly the length the first four announce, and no picture data
    // follows them.
    Fuzz::writeSeed(dir, QStringLiteral("phone.heic"), withSuffix("heic", QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0heicmif1", 24)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The suffix byte has to exist; an input of one byte goes on and tests an empty file.
    if (size < 1)
        return 0;
    const QString suffix = suffixes().at(int(data[0] % suffixes().size()));
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const QString path = Fuzz::scratchDir() + QStringLiteral("/input.") + suffix;
    if (!Fuzz::writeFile(path, bytes))
        Fuzz::fail(QStringLiteral("scratch file not written"));

    // A new ledger for each input, so that the held amounts checked below belong to this picture
    // alone.
    Canvas::DecodeLedger ledger(Fuzz::kDecodeBudget);
    QString error;
    // Filled beforehand so that the check after a refusal proves the loader cleared it, not merely
    // that it was left untouched.
    QString convertedFrom = QStringLiteral("stale");
    const QImage image = Canvas::loadImageFile(path, &error, &convertedFrom, &ledger);
    // Reads the announced size from the same bytes, apart from the decoder, to have something to
    // compare its result with. The flag tells it that the suffix is tga. Without a value, the two
    // checks on the announcement are passed over.
    const std::optional<Canvas::DeclaredImage> declared =
        Canvas::readDeclaredImage(bytes, suffix.compare(QLatin1String("tga"), Qt::CaseInsensitive) == 0);
    if (image.isNull()) {
        Fuzz::require(!error.isEmpty(), "a refused picture says why");
        Fuzz::require(convertedFrom.isEmpty(), "no profile reported for a refused picture");
        Fuzz::require(ledger.held() == 0, "a refused picture leaves nothing counted");
        return 0;
    }
    Fuzz::require(image.format() == QImage::Format_ARGB32_Premultiplied, "premultiplied ARGB32");
    Fuzz::require(!image.colorSpace().isValid(), "no colour space on layer pixels");
    // The width is widened before multiplying, so the product cannot overflow an int and slip
    // under the limit.
    Fuzz::require(qint64(image.width()) * image.height() <= Canvas::kMaxDecodedPixels, "within the pixel limit");
    Fuzz::require(!declared || declared->pixels() <= Canvas::kMaxDecodedPixels, "an oversized announcement is refused");
    // Compares pixel counts, not sides: an announced 5 x 4 may come back as 4 x 5, or smaller, but
    // not with more than 20 pixels. Pictures announced as tga are exempt.
    if (declared && declared->format != "tga" && qint64(image.width()) * image.height() > declared->pixels())
        Fuzz::fail(QStringLiteral("%1 announced %2 x %3 but decoded to %4 x %5")
                       .arg(QString::fromLatin1(declared->format))
                       .arg(declared->width)
                       .arg(declared->height)
                       .arg(image.width())
                       .arg(image.height()));
    // Equality catches both directions: working buffers still counted after the load, and a result
    // that was never counted. A 5 x 4 picture at four bytes a pixel must leave exactly 80.
    Fuzz::require(ledger.held() == image.sizeInBytes(), "the returned picture stays counted, and only it");
    return 0;
}

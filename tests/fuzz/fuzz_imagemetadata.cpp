// libFuzzer harness: the metadata the import reads from files itself. The first input byte picks
// the container (PNG, JPEG, WebP or TIFF); the rest is the file. Its Exif block gives an
// orientation of 1 to 8, the profile stays within its limit, and the Exif and profile readers
// never read outside what they were given (the sanitizers watch). The input is also taken as an
// Exif block on its own. Seeds: files written by Qt's writers with a profile, by the export's
// Exif writers, and a PNG with Exif and profile chunks.
//
// By hand, from the checkout (after tools/fuzz --build-only):
//     tools/env build/fuzz/tests/fuzz/fuzz_imagemetadata build/fuzz/corpus/imagemetadata build/fuzz/tests/fuzz/seeds/imagemetadata
#include "fuzzsupport.h"

#include "io/embeddedmetadata.h"
#include "io/exif.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

const std::array<QByteArray, 4> kFormats = {"png", "jpeg", "webp", "tiff"};

QByteArray encoded(const char *format)
{
    QImage image(5, 4, QImage::Format_ARGB32);
    image.fill(qRgba(30, 120, 200, 180));
    image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return QImageWriter(&buffer, format).write(image) ? bytes : QByteArray();
}

QByteArray chunk(const char *type, const QByteArray &body)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((body.size() >> shift) & 0xff));
    return out + QByteArray(type, 4) + body + QByteArray(4, '\0');
}

} // namespace

void keldaneWriteFuzzSeeds(const QString &dir)
{
    const QByteArray exif = Canvas::exportExifBlock(QStringLiteral("seed"), QStringLiteral("説明"));
    for (size_t i = 0; i < kFormats.size(); ++i) {
        QByteArray file = encoded(kFormats[i].constData());
        if (kFormats[i] == "jpeg")
            file = Canvas::jpegWithExif(file, exif);
        else if (kFormats[i] == "webp")
            file = Canvas::webpWithExif(file, exif);
        Fuzz::writeSeed(dir, QStringLiteral("qt.") + QString::fromLatin1(kFormats[i]), char(i) + file);
    }
    QByteArray ihdr(13, '\0');
    ihdr[3] = 2;
    ihdr[7] = 2;
    ihdr[8] = 8;
    ihdr[9] = 4; // grey with alpha
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr)
                           + chunk("iCCP", QByteArray("icc\0\0", 5) + qCompress(QColorSpace(QColorSpace::SRgb).iccProfile()).mid(4))
                           + chunk("IDAT", QByteArray(16, '\0')) + chunk("eXIf", exif) + chunk("IEND", QByteArray());
    Fuzz::writeSeed(dir, QStringLiteral("chunks.png"), char(0) + png);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int orientation = Canvas::exifOrientation(QByteArrayView(data, qsizetype(size)));
    Fuzz::require(orientation >= 1 && orientation <= 8, "an orientation of 1 to 8");
    const QByteArray &format = kFormats[data[0] % kFormats.size()];
    const QString path = Fuzz::scratchDir() + QStringLiteral("/input.") + QString::fromLatin1(format);
    if (!Fuzz::writeFile(path, QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1))))
        Fuzz::fail(QStringLiteral("scratch file not written"));
    const Canvas::EmbeddedMetadata found = Canvas::readEmbeddedMetadata(path, format);
    Fuzz::require(found.iccProfile.size() <= Canvas::kEmbeddedProfileLimit, "profiles within their limit");
    const int recorded = Canvas::exifOrientation(found.exif);
    Fuzz::require(recorded >= 1 && recorded <= 8, "a recorded orientation of 1 to 8");
    if (!found.iccProfile.isEmpty())
        QColorSpace::fromIccProfile(found.iccProfile);
    return 0;
}

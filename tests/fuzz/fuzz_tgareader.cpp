// libFuzzer harness: the TGA reader on any bytes. A refusal says why; a picture has the size its
// header gives, stays within the pixel budget, comes back in one of the reader's three formats,
// and premultiplied pixels keep every colour within their alpha. Seeds: small files of every
// picture type, raw and run-length encoded, with and without the version 2 footer.
//
// By hand, from the checkout (after tools/fuzz --build-only):
//     tools/env build/fuzz/tests/fuzz/fuzz_tgareader build/fuzz/corpus/tgareader build/fuzz/tests/fuzz/seeds/tgareader
#include "fuzzsupport.h"

#include "io/tgareader.h"
#include "support/tgafooter.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>

namespace {

constexpr qint64 kPixelBudget = qint64(1) << 20;

QByteArray header(int type, int depth, int descriptor, int width, int height, int mapLength = 0, int mapBits = 0)
{
    QByteArray h(18, '\0');
    h[1] = char(mapLength > 0 ? 1 : 0);
    h[2] = char(type);
    h[5] = char(mapLength & 0xff);
    h[6] = char(mapLength >> 8);
    h[7] = char(mapBits);
    h[12] = char(width);
    h[14] = char(height);
    h[16] = char(depth);
    h[17] = char(descriptor);
    return h;
}

} // namespace

void keldaneWriteFuzzSeeds(const QString &dir)
{
    // 3 x 2 pictures.
    QByteArray rgb = header(2, 24, 0x20, 3, 2);
    for (int i = 0; i < 6; ++i)
        rgb.append(char(i * 40)).append(char(255 - i * 40)).append(char(i * 17));
    Fuzz::writeSeed(dir, QStringLiteral("rgb24.tga"), rgb);
    QByteArray rgba = header(2, 32, 0x08, 3, 2);
    for (int i = 0; i < 6; ++i)
        rgba.append(char(i * 40)).append(char(20)).append(char(200)).append(char(i * 50));
    Fuzz::writeSeed(dir, QStringLiteral("rgba32-footer.tga"), TestSupport::tgaWithFooter(rgba, 3));
    Fuzz::writeSeed(dir, QStringLiteral("rgba32-premultiplied.tga"), TestSupport::tgaWithFooter(rgba, 4));
    QByteArray rle = header(10, 32, 0x28, 3, 2);
    rle.append(char(0x83)).append("\x10\x20\x30\x80", 4).append(char(0x01)).append("\x01\x02\x03\xff\x04\x05\x06\x00", 8);
    Fuzz::writeSeed(dir, QStringLiteral("rle32.tga"), rle);
    QByteArray mapped = header(9, 8, 0x20, 3, 2, 4, 24);
    mapped.append("\0\0\xff\0\xff\0\xff\0\0\x80\x80\x80", 12);
    mapped.append(char(0x82)).append(char(1)).append(char(0x02)).append(char(0)).append(char(2)).append(char(3));
    Fuzz::writeSeed(dir, QStringLiteral("mapped-rle.tga"), mapped);
    QByteArray grey = header(3, 16, 0x08, 3, 2);
    for (int i = 0; i < 6; ++i)
        grey.append(char(i * 40)).append(char(255 - i * 30));
    Fuzz::writeSeed(dir, QStringLiteral("grey16.tga"), grey);
    QByteArray rgb16 = header(2, 16, 0x01, 3, 2);
    for (int i = 0; i < 6; ++i)
        rgb16.append(char(i * 37)).append(char(0x80 | i * 9));
    Fuzz::writeSeed(dir, QStringLiteral("rgb16.tga"), rgb16);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    QString error;
    const QImage image = Canvas::decodeTga(bytes, kPixelBudget, &error);
    const std::optional<QSize> declared = Canvas::tgaHeaderSize(bytes);
    if (image.isNull()) {
        Fuzz::require(!error.isEmpty(), "a refused file says why");
        return 0;
    }
    Fuzz::require(declared.has_value() && image.size() == *declared, "the picture has its header's size");
    Fuzz::require(qint64(image.width()) * image.height() <= kPixelBudget, "within the pixel budget");
    const QImage::Format format = image.format();
    Fuzz::require(format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
                      || format == QImage::Format_ARGB32_Premultiplied,
                  "one of the reader's formats");
    if (format == QImage::Format_ARGB32_Premultiplied)
        Fuzz::require(Fuzz::validPremultiplied(image), "premultiplied colours within their alpha");
    return 0;
}

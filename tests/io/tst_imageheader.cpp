// Sizes read from image headers without a decoder: they must agree with what the image reader
// finds in real files, and read the announcements of headers no decoder should ever see.
#include "io/imageheader.h"
#include "support/imageheaders.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QtTest>

using Canvas::DeclaredImage;
using Canvas::readDeclaredImage;
using namespace TestSupport;

namespace {

// The picture is built as ARGB32 and converted at the end because setPixel takes a palette index,
// not a colour, on an indexed image. Blue may pass 255, as at (36, 19) where 55 * 5 = 275, and
// qRgba keeps the low eight bits, 19.
QImage picture(const QSize &size, QImage::Format format)
{
    QImage image(size, QImage::Format_ARGB32);
    // Alpha starts at 128 and varies from pixel to pixel, so a format with alpha has something to
    // store in it.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 11, (x ^ y) * 5, 128 + (x + y) % 128));
    return image.convertToFormat(format);
}

// Failure to write, for example when no plugin handles the format, comes back as an empty array.
// agreesWithTheReader checks for that first, so a missing encoder is not mistaken for a header
// that could not be read.
QByteArray encoded(const QImage &image, const char *format, int quality = -1, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    // Writers without progressive output ignore this setting, so it can be passed on for every
    // format.
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

// The smallest GIF: one transparent pixel.
const QByteArray kOnePixelGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00"
                              "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                              43);

// Unlike a bare tgaHeader, this is a complete picture the image reader can decode: three bytes for
// each pixel, 45 for the 5 x 3 row, and then the footer.
QByteArray tgaPicture(quint32 width, quint32 height)
{
    QByteArray bytes = tgaHeader(width, height);
    for (quint32 i = 0; i < width * height; ++i)
        bytes.append("\x10\x80\xf0", 3);
    // The TrueVision 2.0 footer, which the image reader asks for.
    bytes.append(QByteArray(8, '\0'));
    // The text has 17 characters. The count of 18 takes in the terminating zero byte, which
    // belongs to the footer's signature.
    bytes.append("TRUEVISION-XFILE.", 18);
    return bytes;
}

} // namespace

// Qt Test runs each _data slot first and then calls the slot of the same name once per row, so the
// column names and types must match the QFETCH lines.
class ImageHeaderTest : public QObject {
    Q_OBJECT

private slots:
    void agreesWithTheReader_data();
    void agreesWithTheReader();
    void announcements_data();
    void announcements();
    void unrecognised_data();
    void unrecognised();
    void devicePositionIsKept();
};

// The "tga" column becomes the second argument of readDeclaredImage. "bytesPerPixel" is what a
// decoder is expected to need, not what the file stores: grey and palette PNGs also expect 4, and
// 16-bit pictures 8.
void ImageHeaderTest::agreesWithTheReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("tga");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("bytesPerPixel");
    // The sides differ, so swapping width and height would show, and 37 is no multiple of 4, so
    // one-byte pixels need padded rows.
    const QSize size(37, 23);
    QTest::newRow("PNG RGBA") << encoded(picture(size, QImage::Format_ARGB32), "png") << false << QByteArray("png") << 4;
    QTest::newRow("PNG RGB") << encoded(picture(size, QImage::Format_RGB32), "png") << false << QByteArray("png") << 4;
    QTest::newRow("PNG grey") << encoded(picture(size, QImage::Format_Grayscale8), "png") << false << QByteArray("png") << 4;
    QTest::newRow("PNG palette") << encoded(picture(size, QImage::Format_Indexed8), "png") << false << QByteArray("png") << 4;
    QTest::newRow("PNG 16-bit") << encoded(picture(size, QImage::Format_RGBA64), "png") << false << QByteArray("png") << 8;
    QTest::newRow("JPEG") << encoded(picture(size, QImage::Format_RGB32), "jpeg") << false << QByteArray("jpeg") << 4;
    QImage tagged = picture(size, QImage::Format_RGB32);
    // The tag makes the writer embed a colour profile, so the search for the frame header has to
    // step over another segment.
    tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QTest::newRow("JPEG with a profile before the frame") << encoded(tagged, "jpeg") << false << QByteArray("jpeg") << 4;
    QTest::newRow("progressive JPEG") << encoded(picture(size, QImage::Format_RGB32), "jpeg", 80, true) << false
                                      << QByteArray("jpeg") << 4;
    QTest::newRow("BMP") << encoded(picture(size, QImage::Format_RGB32), "bmp") << false << QByteArray("bmp") << 4;
    QTest::newRow("TIFF") << encoded(picture(size, QImage::Format_ARGB32), "tiff") << false << QByteArray("tiff") << 4;
    QTest::newRow("TIFF 16-bit") << encoded(picture(size, QImage::Format_RGBA64), "tiff") << false << QByteArray("tiff")
                                 << 8;
    QTest::newRow("WebP lossy") << encoded(picture(size, QImage::Format_RGB32), "webp", 70) << false << QByteArray("webp")
                                << 4;
    // Qt's WebP writer turns to lossless coding at quality 100. That bitstream stores its sides
    // differently from the lossy one.
    QTest::newRow("WebP lossless") << encoded(picture(size, QImage::Format_RGB32), "webp", 100) << false
                                   << QByteArray("webp") << 4;
    QTest::newRow("WebP with alpha") << encoded(picture(size, QImage::Format_ARGB32), "webp", 70) << false
                                     << QByteArray("webp") << 4;
    QTest::newRow("GIF") << kOnePixelGif << false << QByteArray("gif") << 4;
    // A logical screen of width 0: the picture takes the first frame's width (here 7 after a left
    // edge of 2), behind a graphic control extension.
    QByteArray frameSized = kOnePixelGif;
    frameSized[6] = 0;
    // These offsets follow from the layout: 13 bytes of header and screen, 6 of palette and 8 of
    // extension put the frame's descriptor at 27. Its left edge is at 28 and its width at 32.
    frameSized[28] = 2; // left edge
    frameSized[32] = 5; // frame width
    QTest::newRow("GIF without a screen width") << frameSized << false << QByteArray("gif") << 4;
    QTest::newRow("TGA") << tgaPicture(5, 3) << true << QByteArray("tga") << 4;
}

// Reads the sizes from the header and then decodes the same bytes, so the reader's own result is
// the reference.
void ImageHeaderTest::agreesWithTheReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, tga);
    QFETCH(QByteArray, format);
    QFETCH(int, bytesPerPixel);
    QVERIFY(!bytes.isEmpty());
    const std::optional<DeclaredImage> declared = readDeclaredImage(bytes, tga);
    QVERIFY(declared.has_value());
    QCOMPARE(declared->format, format);
    QCOMPARE(declared->decoderBytesPerPixel, bytesPerPixel);

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // An empty format lets the reader detect the type from the content. TGA has no leading
    // signature, so it must be named.
    QImageReader reader(&buffer, tga ? "tga" : QByteArray());
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(QSize(int(declared->width), int(declared->height)), image.size());
    // The estimate is an upper bound. For 37 x 23 at 4 bytes it is 3404, while a one-byte grey
    // picture with rows padded to 40 bytes takes 920.
    QVERIFY(image.sizeInBytes() <= Canvas::imageBytes(declared->width, declared->height, declared->decoderBytesPerPixel));
}

// The sides are qint64 because their product can pass 32 bits: 100000 x 100000 is 10000000000
// pixels.
void ImageHeaderTest::announcements_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("tga");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::newRow("JPEG after 8 KiB of Exif") << jpegHeader(65535, 40000) << false << QByteArray("jpeg") << qint64(65535)
                                              << qint64(40000);
    QTest::newRow("GIF") << gifHeader(65535, 65535) << false << QByteArray("gif") << qint64(65535) << qint64(65535);
    // A negative height in a BMP marks rows stored from the top down, so the declared height is
    // its absolute value.
    QTest::newRow("BMP from the top down") << bmpHeader(20000, -30000) << false << QByteArray("bmp") << qint64(20000)
                                           << qint64(30000);
    // 70000 does not fit in 16 bits, so this side has to be read as a 32-bit value. The next row
    // puts it in the height.
    QTest::newRow("TIFF") << tiffHeader(70000, 3, false) << false << QByteArray("tiff") << qint64(70000) << qint64(3);
    QTest::newRow("TIFF big-endian") << tiffHeader(3, 70000, false, true) << false << QByteArray("tiff") << qint64(3)
                                     << qint64(70000);
    QTest::newRow("BigTIFF") << tiffHeader(100000, 100000, true) << false << QByteArray("tiff") << qint64(100000)
                             << qint64(100000);
    QTest::newRow("TIFF with a repeated width") << tiffHeader(5, 4, false, false, 8, 2) << false << QByteArray("tiff")
                                                << qint64(5) << qint64(4);
    QTest::newRow("TIFF 16-bit") << tiffHeader(6, 7, false, false, 16) << false << QByteArray("tiff") << qint64(6)
                                 << qint64(7);
    // Both sides exceed 16383, the most a plain WebP bitstream can state, so they have to come
    // from the extended header's canvas size.
    QTest::newRow("WebP canvas") << webpHeader(20000, 16384) << false << QByteArray("webp") << qint64(20000) << qint64(16384);
    QTest::newRow("TGA by its name") << tgaHeader(65535, 2) << true << QByteArray("tga") << qint64(65535) << qint64(2);
}

void ImageHeaderTest::announcements()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, tga);
    QFETCH(QByteArray, format);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    const std::optional<DeclaredImage> declared = readDeclaredImage(bytes, tga);
    QVERIFY(declared.has_value());
    QCOMPARE(declared->format, format);
    QCOMPARE(declared->width, width);
    QCOMPARE(declared->height, height);
    // 65535 x 65535 is 4294836225, beyond a signed 32-bit integer, so pixels() has to multiply in
    // 64 bits.
    QCOMPARE(declared->pixels(), width * height);
}

void ImageHeaderTest::unrecognised_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("tga");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("text") << QByteArray("hello, world") << false;
    // The same kind of header is accepted with the flag set. Without it the bytes have to stay
    // unrecognised, since nothing in them identifies a TGA.
    QTest::newRow("TGA header under another name") << tgaHeader(10, 10) << false;
    QTest::newRow("TGA of an unknown type") << QByteArray(18, '\x07') << true;
    // Twenty bytes are the signature (8), the chunk's length and type (8) and the width (4), so
    // the height is missing.
    QTest::newRow("PNG cut inside IHDR") << encoded(picture(QSize(4, 4), QImage::Format_ARGB32), "png").left(20) << false;
    // The scan data starts before any frame header, so there is no size to find.
    QTest::newRow("JPEG without a frame") << QByteArray("\xff\xd8\xff\xda\x00\x02", 6) << false;
    QTest::newRow("JPEG cut in its Exif") << jpegHeader(10, 10).left(4000) << false;
    // The directory offset is 2147483647 in a file of 8 bytes, so following it has to be refused
    // by a bounds check.
    QTest::newRow("TIFF pointing past its end") << QByteArray("II*\0\xff\xff\xff\x7f", 8) << false;
    QTest::newRow("RIFF of another kind") << QByteArray("RIFF\x04\0\0\0WAVEfmt ", 16) << false;
}

void ImageHeaderTest::unrecognised()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, tga);
    QVERIFY(!readDeclaredImage(bytes, tga).has_value());
}

// The overload taking a device has to find the header whatever the current position is, and put
// that position back, so that a caller can go on to decode from the same device.
void ImageHeaderTest::devicePositionIsKept()
{
    QByteArray bytes = gifHeader(3, 4);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Position 5 lies inside the GIF signature. A read starting there would miss the header.
    buffer.seek(5);
    QCOMPARE(readDeclaredImage(buffer)->height, 4);
    QCOMPARE(buffer.pos(), 5);
    // Saturating sizes: no overflow for any 32-bit sides.
    QCOMPARE(Canvas::imageBytes(0xffffffffLL, 0xffffffffLL, 16), std::numeric_limits<qint64>::max() / 4);
    // A size that fits is exact and not rounded or capped: 20000 * 20000 * 4 is 1600000000.
    QCOMPARE(Canvas::imageBytes(20000, 20000, 4), qint64(1600000000));
}

// No GUI application is needed, since headers and QImage work without one. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(ImageHeaderTest)
#include "tst_imageheader.moc"

/*
 * Writes small generated pictures as TIFF files and reads them back twice, through libtiff for the
 * raw tags and through Qt's image reader for the pixels. Each data row pairs a QImage format with
 * the tags it must give, and the test slot takes it through picture(), the writer, tagsOf() and a
 * pixel comparison. A second test lets the device run out of room at a chosen byte and expects
 * false and an error text. Both readers open the path anew, so the written file must be closed
 * before they start.
 */
#include "io/tiffwriter.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <tiffio.h>

namespace {

// A device that takes only so many bytes, then fails every write.
class LimitedDevice : public QBuffer
{
public:
    explicit LimitedDevice(qint64 room) : m_room(room) {}

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        // The limit is on where a write ends, not on a running total: with room for 4, a write of
        // 8 bytes at position 0 gives 0 + 8 > 4 and is refused whole. Bytes rewritten after a seek
        // back cost no extra room.
        if (pos() + size > m_room) {
            setErrorString(QStringLiteral("the disk is full"));
            return -1;
        }
        return QBuffer::writeData(data, size);
    }

private:
    qint64 m_room;
};

// 37 x 23 pixels (odd widths pad RGB rows in a QImage, which the file must not have), every one
// different, with alpha from 0 to 255.
QImage picture(QImage::Format format)
{
    QImage image(37, 23, QImage::Format_ARGB32);
    // Red reaches 36 * 7 = 252 and green 22 * 11 = 242, so neither wraps and the two alone tell
    // every pixel apart. Blue and alpha do wrap at 256, hence their masks.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) & 0xff, (x * 9 + y) & 0xff));
    return image.convertToFormat(format);
}

struct Tags {
    // Zero and -1 mean that the tag was not found. Extra needs -1, since 0 is itself a valid kind
    // of extra sample.
    int samples = 0, photometric = 0, compression = 0, predictor = 0, extra = -1;
    QByteArray software, description, profile;
};

Tags tagsOf(const QString &path)
{
    Tags tags;
    TIFF *tiff = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tiff)
        return tags;
    // TIFFGetField is variadic and writes through the pointer with the tag's own width, so these
    // tags need a 16-bit variable and cannot go straight into the int fields.
    uint16_t v = 0;
    if (TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &v))
        tags.samples = v;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &v))
        tags.photometric = v;
    if (TIFFGetField(tiff, TIFFTAG_COMPRESSION, &v))
        tags.compression = v;
    if (TIFFGetField(tiff, TIFFTAG_PREDICTOR, &v))
        tags.predictor = v;
    uint16_t count = 0;
    // For this tag libtiff hands out a count and a pointer to its own array, so the element may be
    // read only after the count is checked.
    uint16_t *extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra) && count == 1)
        tags.extra = extra[0];
    char *text = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_SOFTWARE, &text))
        tags.software = text;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text))
        tags.description = text;
    uint32_t length = 0;
    void *profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile))
        tags.profile = QByteArray(static_cast<const char *>(profile), qsizetype(length));
    // The text and profile pointers belong to the open handle; the byte arrays above hold copies,
    // so closing has to come last.
    TIFFClose(tiff);
    return tags;
}

} // namespace

class TiffWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void failingDevice_data();
    void failingDevice();
};

// Qt Test finds this by its _data suffix and runs formats() once per row. The values must match
// the column types exactly, hence the casts of the enum to int.
void TiffWriterTest::formats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("photometric");
    QTest::addColumn<int>("extra");
    QTest::newRow("straight alpha") << int(QImage::Format_ARGB32) << 4 << PHOTOMETRIC_RGB << EXTRASAMPLE_UNASSALPHA;
    // Premultiplied pixels must also be marked as unassociated alpha, so the writer has to divide
    // the alpha out first.
    QTest::newRow("premultiplied alpha") << int(QImage::Format_ARGB32_Premultiplied) << 4 << PHOTOMETRIC_RGB
                                         << EXTRASAMPLE_UNASSALPHA;
    QTest::newRow("opaque") << int(QImage::Format_RGB32) << 3 << PHOTOMETRIC_RGB << -1;
    QTest::newRow("RGB888") << int(QImage::Format_RGB888) << 3 << PHOTOMETRIC_RGB << -1;
    // Four samples but no extra one: the fourth is the black ink, not alpha.
    QTest::newRow("CMYK") << int(QImage::Format_CMYK8888) << 4 << PHOTOMETRIC_SEPARATED << -1;
}

void TiffWriterTest::formats()
{
    QFETCH(int, format);
    QFETCH(int, samples);
    QFETCH(int, photometric);
    QFETCH(int, extra);
    const auto imageFormat = QImage::Format(format);
    // The CMYK picture starts from opaque RGB32, so alpha plays no part in its conversion to inks.
    QImage image = picture(imageFormat == QImage::Format_CMYK8888 ? QImage::Format_RGB32 : imageFormat);
    if (imageFormat == QImage::Format_CMYK8888)
        image = image.convertToFormat(QImage::Format_CMYK8888);
    const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.tif"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QString error;
    QVERIFY2(Canvas::writeTiff(file, image, {profile, QStringLiteral("Keldane Canvas 0.1.17"), QStringLiteral("AI を使った部分")},
                               &error),
             qPrintable(error));
    file.close();

    const Tags tags = tagsOf(path);
    QCOMPARE(tags.samples, samples);
    QCOMPARE(tags.photometric, photometric);
    QCOMPARE(tags.compression, COMPRESSION_LZW);
    QCOMPARE(tags.predictor, PREDICTOR_HORIZONTAL);
    QCOMPARE(tags.extra, extra);
    QCOMPARE(tags.software, QByteArray("Keldane Canvas 0.1.17"));
    QCOMPARE(QString::fromUtf8(tags.description), QStringLiteral("AI を使った部分"));
    QCOMPARE(tags.profile, profile);

    // Qt's reader gets the same pixels back (premultiplied, as it gives them).
    QImageReader reader(path);
    const QImage read = reader.read();
    QVERIFY2(!read.isNull(), qPrintable(reader.errorString()));
    // CMYK is asked for first because it has four samples too and would otherwise be compared as a
    // picture with alpha. Premultiplied is the form for real alpha, since a pixel of alpha 0, such
    // as (0, 0), keeps no colour there.
    const QImage::Format compare = imageFormat == QImage::Format_CMYK8888 ? QImage::Format_CMYK8888
                                   : samples == 4                           ? QImage::Format_ARGB32_Premultiplied
                                                                            : QImage::Format_RGB32;
    const QImage got = read.convertToFormat(compare), want = image.convertToFormat(compare);
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 instead of %4").arg(x).arg(y).arg(got.pixel(x, y), 8, 16).arg(want.pixel(x, y), 8, 16)));
}

void TiffWriterTest::failingDevice_data()
{
    QTest::addColumn<qint64>("room");
    QTest::newRow("nothing") << qint64(0);
    QTest::newRow("in the header") << qint64(4);
    // Room counts from the start of the file; the picture is 37 x 23 x 4 = 3404 bytes before
    // compression.
    QTest::newRow("in the pixels") << qint64(600);
}

void TiffWriterTest::failingDevice()
{
    QFETCH(qint64, room);
    LimitedDevice device(room);
    QVERIFY(device.open(QIODevice::WriteOnly));
    QString error;
    QVERIFY(!Canvas::writeTiff(device, picture(QImage::Format_ARGB32), {}, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!Canvas::writeTiff(device, QImage(), {}, &error));
}

// The Q_OBJECT class is defined in this .cpp file, so moc's output has to be included after it.
QTEST_MAIN(TiffWriterTest)
#include "tst_tiffwriter.moc"

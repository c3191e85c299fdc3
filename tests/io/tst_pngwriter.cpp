#include "io/pngwriter.h"
#include "projectfixtures.h"
#include "support/qtpng.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <png.h>
#include <zlib.h>

#include <cstring>

using Canvas::PngFilter;
using Canvas::PngWriteOptions;
using ProjectFixtures::noiseImage;
using ProjectFixtures::throughStraightAlpha;
using TestSupport::qtQualityOnePng;

namespace {

struct Chunk {
    QByteArray type;
    QByteArray data;
};

// The chunks of a PNG file in order; empty when the signature or a chunk's CRC is wrong.
QList<Chunk> chunksOf(const QByteArray &png)
{
    QList<Chunk> chunks;
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return {};
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const auto *p = reinterpret_cast<const uchar *>(png.constData() + at);
        const qsizetype length = qsizetype(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
        if (at + 12 + length > png.size())
            return {};
        const QByteArray typeAndData = png.mid(at + 4, 4 + length);
        const auto *c = p + 8 + length;
        const quint32 crc = quint32(c[0]) << 24 | quint32(c[1]) << 16 | quint32(c[2]) << 8 | c[3];
        if (crc != crc32(0, reinterpret_cast<const Bytef *>(typeAndData.constData()), uInt(typeAndData.size())))
            return {};
        chunks.append({typeAndData.left(4), typeAndData.mid(4)});
        at += 12 + length;
    }
    return at == png.size() ? chunks : QList<Chunk>();
}

QByteArrayList typesOf(const QList<Chunk> &chunks)
{
    QByteArrayList types;
    for (const Chunk &chunk : chunks)
        if (types.isEmpty() || types.last() != chunk.type || chunk.type != "IDAT")
            types.append(chunk.type);
    return types;
}

int colourTypeOf(const QByteArray &png)
{
    return png.size() > 25 ? int(quint8(png.at(25))) : -1;
}

int idatCount(const QByteArray &png)
{
    int count = 0;
    for (const Chunk &chunk : chunksOf(png))
        count += chunk.type == "IDAT";
    return count;
}

// The filter-type byte of every row, read from the inflated image data.
QList<int> rowFilters(const QByteArray &png, int height, qsizetype rowBytes)
{
    QByteArray stream;
    for (const Chunk &chunk : chunksOf(png))
        if (chunk.type == "IDAT")
            stream += chunk.data;
    QByteArray rows(height * (rowBytes + 1), Qt::Uninitialized);
    uLongf size = uLongf(rows.size());
    if (uncompress(reinterpret_cast<Bytef *>(rows.data()), &size, reinterpret_cast<const Bytef *>(stream.constData()),
                   uLong(stream.size()))
            != Z_OK
        || size != uLongf(rows.size()))
        return {};
    QList<int> filters;
    for (int y = 0; y < height; ++y)
        filters.append(int(quint8(rows.at(y * (rowBytes + 1)))));
    return filters;
}

// libpng's own reading of the file as straight 8-bit RGBA; null when libpng refuses it.
QImage decodeWithLibpng(const QByteArray &png)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.constData(), size_t(png.size())))
        return QImage();
    image.format = PNG_FORMAT_RGBA;
    QImage out(int(image.width), int(image.height), QImage::Format_RGBA8888);
    const bool ok = png_image_finish_read(&image, nullptr, out.bits(), png_int_32(out.bytesPerLine()), nullptr);
    png_image_free(&image);
    return ok && !(image.warning_or_error & 2) ? out : QImage();
}

// Qt's reading of the file, without its colour space (compared pixels only).
QImage decodeWithQt(const QByteArray &png)
{
    QImage image;
    image.loadFromData(png, "PNG");
    image.setColorSpace(QColorSpace());
    return image;
}

// pngcheck's verdict on the file: empty when it is clean, else what pngcheck said.
QString pngcheckComplaint(const QByteArray &png)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
    if (program.isEmpty())
        return QStringLiteral("pngcheck is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("check.png"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return QStringLiteral("cannot write the file to check");
    file.close();
    QProcess process;
    process.start(program, {QStringLiteral("-q"), path});
    if (!process.waitForFinished(60000))
        return QStringLiteral("pngcheck did not finish");
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
}

// The picture with every pixel's red channel in all three, alpha kept.
QImage greyed(const QImage &image)
{
    QImage grey = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < grey.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x)
            row[x] = qRgba(qRed(row[x]), qRed(row[x]), qRed(row[x]), qAlpha(row[x]));
    }
    return grey;
}

// Flat shapes and lines of text on transparency, as a text or shape layer holds them.
QImage graphicsLayer(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(30, 100, 200, 180));
    painter.setPen(QPen(QColor(250, 120, 20), 3));
    painter.drawRoundedRect(QRectF(20, 20, size.width() * 0.6, size.height() * 0.4), 24, 24);
    for (int i = 0; i < 12; ++i)
        painter.drawLine(QPointF(10, 30.0 + i * 17), QPointF(size.width() - 10.0, 60.0 + i * 13));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(size.width() * 0.5, size.height() * 0.5, 120, 80));
    return image;
}

// A write-only device that takes `room` bytes and then fails like a full disk.
class FullDevice : public QIODevice
{
public:
    explicit FullDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        if (length > m_room) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_room -= length;
        return length;
    }

private:
    qint64 m_room;
};

QByteArray encodeOnPoolThread(const QImage &image, const PngWriteOptions &options, int poolThreads)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int before = pool->maxThreadCount();
    pool->setMaxThreadCount(poolThreads);
    const QByteArray bytes = QtConcurrent::run(pool, [&] { return Canvas::encodePng(image, options); }).result();
    pool->setMaxThreadCount(before);
    return bytes;
}

} // namespace

class PngWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void bandsAndFilters_data();
    void bandsAndFilters();
    void automaticChoiceIsSmall_data();
    void automaticChoiceIsSmall();
    void textsAndProfile();
    void unchangedBandsAreTakenOver_data();
    void unchangedBandsAreTakenOver();
    void planFollowsTheSampleRows_data();
    void planFollowsTheSampleRows();
    void failures_data();
    void failures();
};

void PngWriterTest::roundTrip_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("profile");
    QTest::addColumn<int>("colourType");

    const QImage translucent = noiseImage(QSize(97, 61), 1, false); // every alpha from 0 to 255
    const QImage opaque = noiseImage(QSize(97, 61), 2, true);
    QImage transparent(40, 30, QImage::Format_ARGB32_Premultiplied);
    transparent.fill(Qt::transparent);
    QImage onePixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    onePixel.setPixel(0, 0, qPremultiply(qRgba(200, 100, 50, 77)));

    QTest::newRow("translucent") << translucent << false << 6;
    QTest::newRow("opaque") << opaque << false << 2;
    QTest::newRow("grey opaque") << greyed(opaque) << false << 0;
    QTest::newRow("grey translucent") << greyed(translucent) << false << 4;
    QTest::newRow("fully transparent") << transparent << false << 4;
    QTest::newRow("grey with an RGB profile") << greyed(opaque) << true << 2;
    QTest::newRow("mask") << ProjectFixtures::gradientMask(QSize(90, 33)) << false << 0;
    QTest::newRow("RGB32") << opaque.convertToFormat(QImage::Format_RGB32) << false << 2;
    QTest::newRow("straight ARGB32") << translucent.convertToFormat(QImage::Format_ARGB32) << false << 6;
    QTest::newRow("RGB888") << opaque.convertToFormat(QImage::Format_RGB888) << false << 2;
    QTest::newRow("one pixel") << onePixel << false << 6;
    QTest::newRow("one column") << noiseImage(QSize(1, 300), 3, false) << false << 6;
    QTest::newRow("one row") << noiseImage(QSize(5000, 1), 4, true) << false << 2;
    QTest::newRow("graphics") << graphicsLayer(QSize(400, 300)) << false << 6;
}

void PngWriterTest::roundTrip()
{
    QFETCH(QImage, image);
    QFETCH(bool, profile);
    QFETCH(int, colourType);
    PngWriteOptions options;
    if (profile) {
        options.iccProfile = QColorSpace(QColorSpace::SRgb).iccProfile();
        options.iccName = QStringLiteral("sRGB");
    }
    const QByteArray png = Canvas::encodePng(image, options);
    QVERIFY(!png.isEmpty());
    QCOMPARE(colourTypeOf(png), colourType);
    QCOMPARE(pngcheckComplaint(png), QString());

    const bool mask = image.format() == QImage::Format_Grayscale8;
    // Qt's reader gives back the pixels that went in, up to the straight-alpha rounding every
    // PNG of a premultiplied picture has, and exactly what it reads from Qt's own writer.
    const QImage qt = decodeWithQt(png);
    QVERIFY(!qt.isNull());
    QCOMPARE(qt.size(), image.size());
    const QImage::Format compared = mask ? QImage::Format_Grayscale8 : QImage::Format_ARGB32_Premultiplied;
    QCOMPARE(qt.convertToFormat(compared), throughStraightAlpha(image).convertToFormat(compared));
    QCOMPARE(qt.convertToFormat(compared), decodeWithQt(qtQualityOnePng(image)).convertToFormat(compared));
    if (profile) {
        QImage tagged;
        QVERIFY(tagged.loadFromData(png, "PNG"));
        QVERIFY(tagged.colorSpace() == QColorSpace(QColorSpace::SRgb));
    }

    // libpng reads the same straight samples.
    const QImage libpng = decodeWithLibpng(png);
    QVERIFY(!libpng.isNull());
    QCOMPARE(libpng, image.convertToFormat(QImage::Format_RGBA8888));
}

void PngWriterTest::bandsAndFilters_data()
{
    QTest::addColumn<PngFilter>("filter");
    QTest::addColumn<QList<int>>("types"); // the filter types the rows may carry
    QTest::newRow("automatic") << PngFilter::Automatic << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("none") << PngFilter::None << QList<int>{0};
    QTest::newRow("sub") << PngFilter::Sub << QList<int>{1};
    QTest::newRow("up") << PngFilter::Up << QList<int>{2};
    QTest::newRow("average") << PngFilter::Average << QList<int>{3};
    QTest::newRow("paeth") << PngFilter::Paeth << QList<int>{4};
    QTest::newRow("adaptive") << PngFilter::Adaptive << QList<int>{0, 1, 2, 3, 4};
}

void PngWriterTest::bandsAndFilters()
{
    QFETCH(PngFilter, filter);
    QFETCH(QList<int>, types);
    // Bands of about three rows: hundreds of joins, so every way a band's stream can end is met,
    // and every band but the first filters against the last row of the band before it.
    QImage image = noiseImage(QSize(333, 700), 5, false);
    {
        QPainter painter(&image);
        painter.drawImage(QPoint(40, 100), graphicsLayer(QSize(260, 400)));
    }
    PngWriteOptions options;
    options.filter = filter;
    options.bandBytes = 4000;
    const QByteArray parallel = Canvas::encodePng(image, options);
    QVERIFY(idatCount(parallel) > 200);
    options.parallel = false;
    const QByteArray serial = Canvas::encodePng(image, options);
    QVERIFY(serial == parallel);
    options.parallel = true;
    QVERIFY(encodeOnPoolThread(image, options, 1) == parallel);
    QVERIFY(encodeOnPoolThread(image, options, 4) == parallel);

    QCOMPARE(pngcheckComplaint(parallel), QString());
    QCOMPARE(decodeWithLibpng(parallel), image.convertToFormat(QImage::Format_RGBA8888));
    QCOMPARE(decodeWithQt(parallel).convertToFormat(QImage::Format_ARGB32_Premultiplied), throughStraightAlpha(image));

    const QList<int> filters = rowFilters(parallel, image.height(), qsizetype(image.width()) * 4);
    QCOMPARE(filters.size(), image.height());
    for (int type : filters)
        QVERIFY2(types.contains(type), qPrintable(QString::number(type)));
    if (filter == PngFilter::Adaptive)
        QVERIFY(QSet<int>(filters.begin(), filters.end()).size() >= 3);
}

void PngWriterTest::automaticChoiceIsSmall_data()
{
    QTest::addColumn<QImage>("image");
    QTest::newRow("photo-like opaque") << noiseImage(QSize(600, 400), 6, true);
    QTest::newRow("photo-like translucent") << noiseImage(QSize(600, 400), 7, false);
    QTest::newRow("graphics") << graphicsLayer(QSize(600, 400));
    QTest::newRow("mask") << ProjectFixtures::gradientMask(QSize(600, 400));
    QImage flat(600, 400, QImage::Format_ARGB32_Premultiplied);
    flat.fill(QColor(20, 40, 60));
    QTest::newRow("flat") << flat;
}

void PngWriterTest::automaticChoiceIsSmall()
{
    QFETCH(QImage, image);
    const qsizetype automatic = Canvas::encodePng(image).size();
    QVERIFY(automatic > 0);
    // Never larger than what Qt's writer makes at its strongest setting.
    const qsizetype qt = qtQualityOnePng(image).size();
    QVERIFY2(automatic <= qt, qPrintable(QStringLiteral("%1 > %2").arg(automatic).arg(qt)));
    // The filter tried on sample rows is within a little of the best one for the whole picture.
    qsizetype best = automatic;
    for (PngFilter filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth,
                             PngFilter::Adaptive}) {
        PngWriteOptions options;
        options.filter = filter;
        best = std::min(best, Canvas::encodePng(image, options).size());
    }
    QVERIFY2(double(automatic) <= double(best) * 1.03, qPrintable(QStringLiteral("%1 vs %2").arg(automatic).arg(best)));
}

void PngWriterTest::textsAndProfile()
{
    const QString description = QStringLiteral("AI を使った部分を含みます：AI で消去・生成、FLUX 3 で生成・編集");
    PngWriteOptions options;
    const QColorSpace p3(QColorSpace::DisplayP3);
    options.iccProfile = p3.iccProfile();
    options.iccName = p3.description();
    options.texts = {{QStringLiteral("Software"), QStringLiteral("Keldane Canvas 0.1.17")},
                     {QStringLiteral("Description"), description},
                     {QStringLiteral("bad  key"), QStringLiteral("left out")},
                     {QString(), QStringLiteral("left out")},
                     {QStringLiteral("Comment"), QStringLiteral("café\nnoël")}};
    const QImage image = noiseImage(QSize(64, 48), 8, true);
    const QByteArray png = Canvas::encodePng(image, options);

    const QList<Chunk> chunks = chunksOf(png);
    QCOMPARE(typesOf(chunks), (QByteArrayList{"IHDR", "iCCP", "tEXt", "iTXt", "tEXt", "IDAT", "IEND"}));
    QCOMPARE(chunks.at(2).data, QByteArray("Software\0Keldane Canvas 0.1.17", 30));
    // No compression, no language tag, no translated keyword.
    QCOMPARE(chunks.at(3).data, QByteArray("Description\0\0\0\0\0", 16) + description.toUtf8());
    QCOMPARE(chunks.at(4).data, QByteArray("Comment\0caf\xe9\nno\xebl", 17));
    QCOMPARE(pngcheckComplaint(png), QString());

    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    QCOMPARE(reader.text(QStringLiteral("Software")), QStringLiteral("Keldane Canvas 0.1.17"));
    QCOMPARE(reader.text(QStringLiteral("Description")), description);
    QImage read = reader.read();
    QVERIFY(read.colorSpace() == p3);
    read.setColorSpace(QColorSpace());
    QCOMPARE(read.convertToFormat(QImage::Format_ARGB32_Premultiplied), image);

    // Other tools show the texts under their plain names.
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    QVERIFY2(!exiftool.isEmpty(), "exiftool is not installed");
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("texts.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();
    QProcess process;
    process.start(exiftool, {QStringLiteral("-s"), QStringLiteral("-charset"), QStringLiteral("UTF8"),
                             QStringLiteral("-PNG:all"), file.fileName()});
    QVERIFY(process.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    auto valueOf = [&](const QString &tag) {
        for (const QString &line : lines)
            if (line.section(QLatin1Char(':'), 0, 0).trimmed() == tag)
                return line.section(QLatin1Char(':'), 1).trimmed();
        return QStringLiteral("(missing)");
    };
    QCOMPARE(valueOf(QStringLiteral("Software")), QStringLiteral("Keldane Canvas 0.1.17"));
    QCOMPARE(valueOf(QStringLiteral("Description")), description);
}

void PngWriterTest::unchangedBandsAreTakenOver_data()
{
    // Bands of 10 rows (250 pixels of RGBA a row, 10 KiB a band) over 120 rows: 12 bands.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("takenOver");
    QTest::newRow("nothing") << "nothing" << 12;
    QTest::newRow("one pixel inside band 3") << "pixel 35" << 11;
    QTest::newRow("the last row of band 3 (band 4 filters against it)") << "pixel 39" << 10;
    QTest::newRow("the first row") << "pixel 0" << 11;
    QTest::newRow("the last row") << "pixel 119" << 11;
    QTest::newRow("an opaque picture gets one translucent pixel") << "translucent" << 0;
    QTest::newRow("another size") << "size" << 0;
    QTest::newRow("another format") << "format" << 0;
    QTest::newRow("flat instead of noise (another filter)") << "flat" << 0;
}

void PngWriterTest::unchangedBandsAreTakenOver()
{
    QFETCH(QString, change);
    QFETCH(int, takenOver);
    const bool opaque = change == "translucent";
    QImage first = noiseImage(QSize(250, 120), 11, opaque);
    PngWriteOptions options;
    options.bandBytes = 10 * (250 * 4 + 1);
    if (opaque)
        options.bandBytes = 10 * (250 * 3 + 1);
    options.reuse = Canvas::makePngReuse();
    const QByteArray before = Canvas::encodePng(first, options);
    QCOMPARE(Canvas::pngBandsTakenOver(*options.reuse), 0);

    QImage next = first.copy();
    if (change.startsWith("pixel")) {
        const int row = change.section(' ', 1).toInt();
        reinterpret_cast<QRgb *>(next.scanLine(row))[17] ^= 0x00010203u;
    } else if (change == "translucent") {
        reinterpret_cast<QRgb *>(next.scanLine(50))[9] = qRgba(10, 10, 10, 200);
    } else if (change == "size") {
        next = next.copy(0, 0, 250, 119);
    } else if (change == "format") {
        next = next.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    } else if (change == "flat") {
        next.fill(qRgba(40, 80, 120, 255));
    }
    const QByteArray reused = Canvas::encodePng(next, options);
    PngWriteOptions fresh = options;
    fresh.reuse.reset();
    QVERIFY(reused == Canvas::encodePng(next, fresh));
    QCOMPARE(Canvas::pngBandsTakenOver(*options.reuse), takenOver);
    QCOMPARE(pngcheckComplaint(reused), QString());
    QCOMPARE(decodeWithQt(reused).convertToFormat(QImage::Format_ARGB32_Premultiplied),
             throughStraightAlpha(next.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
    if (change == "nothing")
        QVERIFY(reused == before);

    // The record follows the latest picture: going back takes over from the change.
    const QByteArray back = Canvas::encodePng(first, options);
    QVERIFY(back == before);
}

// A picture far taller than the filter trials' sample: the next encode keeps the plan only while
// the sample rows are unchanged, and its bytes are a fresh encode's either way.
void PngWriterTest::planFollowsTheSampleRows_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("one row in the middle") << "row 750";
    QTest::newRow("the first row") << "row 0";
    QTest::newRow("rows near the top") << "rows 10 60";
    QTest::newRow("the upper half a ramp") << "rows 0 750";
    QTest::newRow("all of it a ramp (another filter)") << "rows 0 1500";
}

void PngWriterTest::planFollowsTheSampleRows()
{
    QFETCH(QString, change);
    const QImage first = noiseImage(QSize(250, 1500), 12, false);
    PngWriteOptions options;
    options.bandBytes = 50 * (250 * 4 + 1);
    options.reuse = Canvas::makePngReuse();
    QVERIFY(!Canvas::encodePng(first, options).isEmpty());

    QImage next = first.copy();
    const QStringList words = change.split(' ');
    if (words.first() == "row") {
        reinterpret_cast<QRgb *>(next.scanLine(words.at(1).toInt()))[3] ^= 0x00030201u;
    } else if (words.first() == "rows") {
        // A smooth ramp along each row, still translucent: another filter suits it than the noise.
        for (int y = words.at(1).toInt(); y < words.at(2).toInt(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(next.scanLine(y));
            for (int x = 0; x < next.width(); ++x)
                row[x] = qRgba(x / 2, x / 3, x / 4, 200);
        }
    }
    const QByteArray reused = Canvas::encodePng(next, options);
    PngWriteOptions fresh = options;
    fresh.reuse.reset();
    QVERIFY(reused == Canvas::encodePng(next, fresh));
}

void PngWriterTest::failures_data()
{
    QTest::addColumn<qint64>("room");
    QTest::newRow("nothing") << qint64(0);
    QTest::newRow("in the signature") << qint64(5);
    QTest::newRow("in the header") << qint64(20);
    QTest::newRow("in the pixels") << qint64(3000);
    QTest::newRow("at the very end") << qint64(-1); // all but the last byte
}

void PngWriterTest::failures()
{
    QFETCH(qint64, room);
    const QImage image = noiseImage(QSize(300, 200), 9, false);
    PngWriteOptions options;
    options.bandBytes = 20000; // several chunks of pixels
    const QByteArray whole = Canvas::encodePng(image, options);
    FullDevice device(room < 0 ? whole.size() - 1 : room);
    QString error;
    QVERIFY(!Canvas::writePng(device, image, options, &error));
    QCOMPARE(error, QStringLiteral("No space left on device"));

    FullDevice roomy(whole.size());
    QVERIFY(Canvas::writePng(roomy, image, options, &error));

    QVERIFY(Canvas::encodePng(QImage()).isEmpty());
    QVERIFY(!Canvas::writePng(roomy, QImage(), options, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(PngWriterTest)
#include "tst_pngwriter.moc"

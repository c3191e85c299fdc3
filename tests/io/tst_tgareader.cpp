#include "io/tgareader.h"
#include "support/tgafooter.h"

#include <QBuffer>
#include <QMap>
#include <QtTest>

namespace {

// How a test TGA is laid out.
struct Layout {
    int type = 2;          // 1, 2, 3 raw; 9, 10, 11 run-length encoded
    int depth = 24;        // bits per pixel (for colour-mapped files: of the index)
    int mapBits = 24;      // bits per colour-map entry
    int alphaBits = 0;     // the descriptor's attribute bits
    bool rightToLeft = false;
    bool topDown = false;
    int attribute = -1;    // the extension area's alpha attribute; -1: no footer
    int mapFirst = 0;      // the index of the first colour-map entry
};

void appendLe16(QByteArray &out, int v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// One colour in the file's form: blue, green, red (and alpha) bytes, or 16 bits of 5-5-5 and an
// attribute bit.
QByteArray colourBytes(QRgb c, int bits)
{
    QByteArray out;
    if (bits == 15 || bits == 16) {
        const int v = (qRed(c) >> 3) << 10 | (qGreen(c) >> 3) << 5 | (qBlue(c) >> 3) | (qAlpha(c) >= 128 ? 0x8000 : 0);
        appendLe16(out, v);
        return out;
    }
    out.append(char(qBlue(c)));
    out.append(char(qGreen(c)));
    out.append(char(qRed(c)));
    if (bits == 32)
        out.append(char(qAlpha(c)));
    return out;
}

// The picture as a TGA file of the layout. Run-length packets go over the whole pixel stream,
// so they run on from one row into the next; runs of equal pixels become repeat packets.
QByteArray encodeTga(const QImage &picture, const Layout &layout)
{
    const int width = picture.width();
    const int height = picture.height();
    const int kind = layout.type & 7;
    QList<QRgb> palette;
    if (kind == 1) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (!palette.contains(picture.pixel(x, y)))
                    palette.append(picture.pixel(x, y));
    }
    const QByteArray id("test picture");
    QByteArray out;
    out.append(char(id.size()));
    out.append(char(kind == 1 ? 1 : 0));
    out.append(char(layout.type));
    appendLe16(out, kind == 1 ? layout.mapFirst : 0);
    appendLe16(out, int(palette.size()));
    out.append(char(kind == 1 ? layout.mapBits : 0));
    appendLe16(out, 0);
    appendLe16(out, 0);
    appendLe16(out, width);
    appendLe16(out, height);
    out.append(char(layout.depth));
    out.append(char(layout.alphaBits | (layout.rightToLeft ? 0x10 : 0) | (layout.topDown ? 0x20 : 0)));
    out.append(id);
    for (const QRgb c : palette)
        out.append(colourBytes(c, layout.mapBits));

    QList<QByteArray> stream;
    for (int r = 0; r < height; ++r) {
        const int y = layout.topDown ? r : height - 1 - r;
        for (int c = 0; c < width; ++c) {
            const QRgb pixel = picture.pixel(layout.rightToLeft ? width - 1 - c : c, y);
            QByteArray bytes;
            if (kind == 1) {
                const int index = int(palette.indexOf(pixel)) + layout.mapFirst;
                if (layout.depth == 8)
                    bytes.append(char(index));
                else
                    appendLe16(bytes, index);
            } else if (kind == 3) {
                bytes.append(char(qGreen(pixel)));
                if (layout.depth == 16)
                    bytes.append(char(qAlpha(pixel)));
            } else {
                bytes = colourBytes(pixel, layout.depth);
            }
            stream.append(bytes);
        }
    }
    if (layout.type < 9) {
        for (const QByteArray &pixel : stream)
            out.append(pixel);
    } else {
        qsizetype i = 0;
        while (i < stream.size()) {
            qsizetype run = 1;
            while (i + run < stream.size() && run < 128 && stream[i + run] == stream[i])
                ++run;
            if (run > 1) {
                out.append(char(0x80 | (run - 1)));
                out.append(stream[i]);
                i += run;
                continue;
            }
            qsizetype raw = 1;
            while (i + raw < stream.size() && raw < 128
                   && (i + raw + 1 >= stream.size() || stream[i + raw] != stream[i + raw + 1]))
                ++raw;
            out.append(char(raw - 1));
            for (qsizetype k = 0; k < raw; ++k)
                out.append(stream[i + k]);
            i += raw;
        }
    }
    if (layout.attribute >= 0)
        out = TestSupport::tgaWithFooter(out, layout.attribute);
    return out;
}

// 7 x 5 pixels, every one different and no two neighbours alike, with runs of equal pixels in
// the middle rows for the repeat packets, and four levels of alpha.
QImage testPicture()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            image.setPixel(x, y, qRgba(40 * x + 8, 50 * y + 16, (x * y * 24) & 0xf8, (x + y) % 4 == 0 ? 0 : 64 * ((x + y) % 4) + 63));
    for (int x = 1; x < 7; ++x) {
        image.setPixel(x, 2, image.pixel(0, 2)); // a run of 7 in row 2, going on into row 3
        image.setPixel(x, 3, image.pixel(0, 2));
    }
    return image;
}

// What the layout can hold of a colour: five bits per channel and one of alpha at 16 bits, grey
// only in grey files, no alpha where the file has none.
QRgb stored(QRgb c, const Layout &layout, bool alpha)
{
    const int kind = layout.type & 7;
    const int bits = kind == 1 ? layout.mapBits : layout.depth;
    int r = qRed(c), g = qGreen(c), b = qBlue(c), a = qAlpha(c);
    if (kind == 3) {
        r = b = g;
    } else if (bits == 15 || bits == 16) {
        const auto five = [](int v) { return ((v >> 3) << 3) | ((v >> 3) >> 2); };
        r = five(r);
        g = five(g);
        b = five(b);
        a = a >= 128 ? 255 : 0;
    }
    if (!alpha)
        a = 255;
    return qRgba(r, g, b, a);
}

} // namespace

class TgaReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void layouts_data();
    void layouts();
    void premultipliedColoursStayWithinAlpha();
    void damaged_data();
    void damaged();
    void everyCutIsRefused_data();
    void everyCutIsRefused();
    void headers_data();
    void headers();
    void pixelBudget();
    void readsFromFilesAndDevices();
};

void TgaReaderTest::layouts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("mapBits");
    QTest::addColumn<int>("alphaBits");
    QTest::addColumn<int>("attribute");
    QTest::addColumn<bool>("alpha");          // the picture comes back with its alpha
    QTest::addColumn<bool>("premultiplied");

    const struct {
        const char *name;
        int type, depth, mapBits, alphaBits, attribute;
        bool alpha, premultiplied;
    } rows[] = {
        {"true colour 24", 2, 24, 0, 0, -1, false, false},
        {"true colour 32", 2, 32, 0, 8, -1, true, false},
        {"true colour 32, no attribute bits", 2, 32, 0, 0, -1, false, false},
        {"true colour 16 with alpha bit", 2, 16, 0, 1, -1, true, false},
        {"true colour 16 without", 2, 16, 0, 0, -1, false, false},
        {"true colour 15", 2, 15, 0, 0, -1, false, false},
        {"grey 8", 3, 8, 0, 0, -1, false, false},
        {"grey 16 with alpha", 3, 16, 0, 8, -1, true, false},
        {"mapped, 24-bit entries", 1, 8, 24, 0, -1, false, false},
        {"mapped, 32-bit entries", 1, 8, 32, 8, -1, true, false},
        {"mapped, 16-bit entries", 1, 8, 16, 1, -1, true, false},
        {"mapped, 15-bit entries", 1, 8, 15, 0, -1, false, false},
        {"mapped, 16-bit indices", 1, 16, 24, 0, -1, false, false},
        {"RLE true colour 24", 10, 24, 0, 0, -1, false, false},
        {"RLE true colour 32", 10, 32, 0, 8, -1, true, false},
        {"RLE true colour 16", 10, 16, 0, 1, -1, true, false},
        {"RLE grey 8", 11, 8, 0, 0, -1, false, false},
        {"RLE grey 16", 11, 16, 0, 8, -1, true, false},
        {"RLE mapped", 9, 8, 32, 8, -1, true, false},
        {"RLE mapped, 16-bit indices", 9, 16, 24, 0, -1, false, false},
        // The footer's extension area decides what the fourth channel is.
        {"footer: useful alpha", 2, 32, 0, 8, 3, true, false},
        {"footer: no alpha", 2, 32, 0, 8, 0, false, false},
        {"footer: undefined, ignore", 10, 32, 0, 8, 1, false, false},
        {"footer: undefined, retain", 2, 32, 0, 8, 2, false, false},
        {"footer: premultiplied", 10, 32, 0, 8, 4, true, true},
        {"footer on a 24-bit file", 2, 24, 0, 0, 3, false, false},
    };
    for (const auto &row : rows)
        for (const char *corner : {"bottom left", "top left", "bottom right", "top right"})
            QTest::addRow("%s, %s", row.name, corner) << row.type << row.depth << row.mapBits << row.alphaBits
                                                      << row.attribute << row.alpha << row.premultiplied;
}

void TgaReaderTest::layouts()
{
    QFETCH(int, type);
    QFETCH(int, depth);
    QFETCH(int, mapBits);
    QFETCH(int, alphaBits);
    QFETCH(int, attribute);
    QFETCH(bool, alpha);
    QFETCH(bool, premultiplied);
    const QString corner = QString::fromLatin1(QTest::currentDataTag()).section(QStringLiteral(", "), -1);
    Layout layout;
    layout.type = type;
    layout.depth = depth;
    layout.mapBits = mapBits;
    layout.alphaBits = alphaBits;
    layout.attribute = attribute;
    layout.topDown = corner.startsWith(QLatin1String("top"));
    layout.rightToLeft = corner.endsWith(QLatin1String("right"));
    layout.mapFirst = type == 1 || type == 9 ? 3 : 0;

    QImage picture = testPicture();
    if (premultiplied) {
        // The file holds premultiplied colours.
        picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        picture.reinterpretAsFormat(QImage::Format_ARGB32);
    }
    const QByteArray file = encodeTga(picture, layout);
    QString error;
    const QImage image = Canvas::decodeTga(file, 1000, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), picture.size());
    QCOMPARE(image.format(), alpha ? (premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32)
                                   : QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb want = stored(picture.pixel(x, y), layout, alpha);
            const QRgb got = reinterpret_cast<const QRgb *>(image.constScanLine(y))[x] | (alpha ? 0u : 0xff000000u);
            if (got != want)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 instead of %4").arg(x).arg(y).arg(got, 8, 16).arg(want, 8, 16)));
        }
    }
}

void TgaReaderTest::premultipliedColoursStayWithinAlpha()
{
    // A file that calls its alpha premultiplied but stores colours above it: the colours are held
    // to the alpha, so the pixels are valid premultiplied ones.
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(200, 100, 50, 120));
    picture.setPixel(1, 0, qRgba(255, 255, 255, 255));
    Layout layout;
    layout.depth = 32;
    layout.alphaBits = 8;
    layout.attribute = 4;
    const QImage image = Canvas::decodeTga(encodeTga(picture, layout), 100);
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(image.pixel(0, 0), qRgba(120, 100, 50, 120));
    QCOMPARE(image.pixel(1, 0), qRgba(255, 255, 255, 255));
}

void TgaReaderTest::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    const QString unsupported = QStringLiteral("対応していない TGA の形式です");
    const QString cutShort = QStringLiteral("TGA のデータが途中で切れています");
    const QString outsideMap = QStringLiteral("TGA の色番号がカラーマップの外です");

    Layout mapped;
    mapped.type = 1;
    mapped.depth = 8;
    mapped.mapFirst = 2;
    const QByteArray mappedFile = encodeTga(testPicture(), mapped);
    QByteArray belowMap = mappedFile;
    belowMap[belowMap.size() - 1] = 1; // an index below the first entry
    QByteArray aboveMap = mappedFile;
    aboveMap[aboveMap.size() - 1] = char(0xff);
    QByteArray noMap = mappedFile;
    noMap[1] = 0;
    QByteArray mapOf8 = mappedFile;
    mapOf8[7] = 8;
    QByteArray emptyMap = mappedFile;
    emptyMap[5] = emptyMap[6] = 0;

    const QByteArray trueColour = encodeTga(testPicture(), Layout{});
    QByteArray depth8 = trueColour;
    depth8[16] = 8;
    QByteArray greyDepth24 = trueColour;
    greyDepth24[2] = 3;
    QByteArray interleaved = trueColour;
    interleaved[17] = char(0x40);
    QByteArray longId = trueColour.left(18);
    longId[0] = char(200); // the picture id runs past the end

    QTest::newRow("index below the map") << belowMap << outsideMap;
    QTest::newRow("index above the map") << aboveMap << outsideMap;
    QTest::newRow("colour-mapped without a map") << noMap << unsupported;
    QTest::newRow("8-bit map entries") << mapOf8 << unsupported;
    QTest::newRow("empty map") << emptyMap << unsupported;
    QTest::newRow("8-bit true colour") << depth8 << unsupported;
    QTest::newRow("24-bit grey") << greyDepth24 << unsupported;
    QTest::newRow("interleaved rows") << interleaved << unsupported;
    QTest::newRow("id past the end") << longId << cutShort;
    QTest::newRow("header only") << trueColour.left(18) << cutShort;
    QTest::newRow("header cut") << trueColour.left(10) << cutShort;
    QTest::newRow("no picture type") << QByteArray(18, '\0') << unsupported;
}

void TgaReaderTest::damaged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QString why;
    QVERIFY(Canvas::decodeTga(bytes, 1000, &why).isNull());
    QCOMPARE(why, error);
}

void TgaReaderTest::everyCutIsRefused_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("depth");
    QTest::newRow("raw 32") << 2 << 32;
    QTest::newRow("RLE 32") << 10 << 32;
    QTest::newRow("RLE mapped") << 9 << 8;
    QTest::newRow("RLE grey 16") << 11 << 16;
}

void TgaReaderTest::everyCutIsRefused()
{
    // Cut anywhere before its last byte, the file is refused; nothing is read beyond it.
    QFETCH(int, type);
    QFETCH(int, depth);
    Layout layout;
    layout.type = type;
    layout.depth = depth;
    layout.alphaBits = depth == 32 || depth == 16 ? 8 : 0;
    const QByteArray file = encodeTga(testPicture(), layout);
    QVERIFY(!Canvas::decodeTga(file, 1000).isNull());
    for (qsizetype size = 0; size < file.size(); ++size) {
        // A copy of exactly that size, so a read past the end is one past the allocation.
        const QByteArray cut(file.constData(), size);
        QString why;
        if (!Canvas::decodeTga(cut, 1000, &why).isNull())
            QFAIL(qPrintable(QStringLiteral("cut at %1 of %2 was read").arg(size).arg(file.size())));
        QVERIFY(!why.isEmpty());
    }
    // Packets that promise more pixels than the picture has are read as far as the picture goes.
    QByteArray longer = file;
    if (type >= 9)
        longer.append(char(0xff)).append(QByteArray(4, '\x7f'));
    QVERIFY(!Canvas::decodeTga(longer, 1000).isNull());
}

void TgaReaderTest::headers_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QSize>("size"); // invalid: no TGA header
    const QByteArray tga("\0\0\x02\0\0\0\0\0\0\0\0\0\x20\x03\x58\x02\x18\x20", 18);
    QTest::newRow("800x600 true colour") << tga << QSize(800, 600);
    QByteArray rle = tga;
    rle[2] = 10;
    QTest::newRow("RLE") << rle << QSize(800, 600);
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20) << QSize();
    QTest::newRow("JPEG") << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01", 18) << QSize();
    QTest::newRow("GIF") << QByteArray("GIF89a\x01\0\x01\0\0\0\0\0\0\0\0\0", 18) << QSize();
    QTest::newRow("BMP") << QByteArray("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18) << QSize();
    QTest::newRow("TIFF") << QByteArray("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0", 18) << QSize();
    QTest::newRow("WebP") << QByteArray("RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0", 18) << QSize();
    QByteArray zeroWidth = tga;
    zeroWidth[12] = zeroWidth[13] = 0;
    QTest::newRow("zero width") << zeroWidth << QSize();
    QByteArray mapType2 = tga;
    mapType2[1] = 2;
    QTest::newRow("colour-map type 2") << mapType2 << QSize();
    QTest::newRow("17 bytes") << tga.left(17) << QSize();
}

void TgaReaderTest::headers()
{
    QFETCH(QByteArray, header);
    QFETCH(QSize, size);
    const std::optional<QSize> read = Canvas::tgaHeaderSize(header);
    QCOMPARE(read.has_value(), size.isValid());
    if (read)
        QCOMPARE(*read, size);
}

void TgaReaderTest::pixelBudget()
{
    // The budget is checked on the header before anything is allocated: 65535 x 65535 would be
    // 16 GiB.
    QByteArray huge("\0\0\x02\0\0\0\0\0\0\0\0\0\xff\xff\xff\xff\x20\x28", 18);
    QString why;
    QVERIFY(Canvas::decodeTga(huge, qint64(16384) * 16384, &why).isNull());
    QCOMPARE(why, QStringLiteral("画像が大きすぎます（16384×16384まで）"));
    const QByteArray small = encodeTga(testPicture(), Layout{});
    QVERIFY(Canvas::decodeTga(small, 34).isNull());
    QVERIFY(!Canvas::decodeTga(small, 35).isNull());
}

void TgaReaderTest::readsFromFilesAndDevices()
{
    const QByteArray bytes = encodeTga(testPicture(), Layout{});
    const QImage expected = Canvas::decodeTga(bytes, 1000);
    QVERIFY(!expected.isNull());
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("p.tga")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(Canvas::readTga(file, 1000), expected);
    QBuffer buffer;
    buffer.setData(bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(Canvas::readTga(buffer, 1000), expected);
}

QTEST_MAIN(TgaReaderTest)
#include "tst_tgareader.moc"

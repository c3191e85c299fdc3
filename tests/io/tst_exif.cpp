/*
 * Checks two steps that together show a photo upright: reading the orientation from an Exif block,
 * and turning the stored image by it. tiffBlock builds the blocks, in either byte order and
 * optionally cut short. Unusable or missing orientation data has to give 1, the value for an image
 * shown as stored. The second test follows three coloured corner pixels through each of the eight
 * values.
 */
#include "io/exif.h"

#include <QtTest>

namespace {

// A TIFF structure with one directory holding the given entries (tag, type, count, value field),
// in the byte order asked for.
QByteArray tiffBlock(bool little, const QList<std::array<quint32, 4>> &entries, qsizetype cutTo = -1)
{
    // The layout is an 8-byte header, a 2-byte entry count, 12 bytes an entry and a 4-byte link to
    // the next directory. A block with one entry is 26 bytes long.
    QByteArray out;
    const auto put16 = [&](quint32 v) {
        if (little) {
            out.append(char(v & 0xff));
            out.append(char(v >> 8 & 0xff));
        } else {
            out.append(char(v >> 8 & 0xff));
            out.append(char(v & 0xff));
        }
    };
    // Built from put16, so only the order of the halves is chosen here: 8 becomes 08 00 00 00 or
    // 00 00 00 08.
    const auto put32 = [&](quint32 v) {
        if (little) {
            put16(v & 0xffff);
            put16(v >> 16);
        } else {
            put16(v >> 16);
            put16(v & 0xffff);
        }
    };
    out.append(little ? "II" : "MM");
    put16(42);
    put32(8);
    put16(quint32(entries.size()));
    for (const auto &[tag, type, count, value] : entries) {
        put16(tag);
        put16(type);
        put32(count);
        if (type == 3) { // a SHORT sits in the first two bytes of the value field
            // Written as a 32-bit number, a big-endian 6 would be 00 00 00 06, and a reader taking
            // the first two bytes would see 0.
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    }
    put32(0);
    // Any negative cutTo keeps the whole block; 0 gives an empty one.
    return cutTo >= 0 ? out.left(cutTo) : out;
}

} // namespace

class ExifTest : public QObject
{
    Q_OBJECT

private slots:
    void orientation_data();
    void orientation();
    void orientedImage_data();
    void orientedImage();
};

void ExifTest::orientation_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("orientation");
    // A text entry placed ahead of the orientation, so the reader has to step over 12 bytes to
    // reach it. Its four bytes fit in the value field.
    const std::array<quint32, 4> software{0x0131, 2, 4, 0x00616263};
    for (int value = 1; value <= 8; ++value) {
        QTest::addRow("little-endian %d", value) << tiffBlock(true, {software, {0x0112, 3, 1, quint32(value)}}) << value;
        QTest::addRow("big-endian %d", value) << tiffBlock(false, {{0x0112, 3, 1, quint32(value)}}) << value;
    }
    QTest::newRow("after the JPEG prefix") << QByteArray("Exif\0\0", 6) + tiffBlock(false, {{0x0112, 3, 1, 6}}) << 6;
    QTest::newRow("as a LONG") << tiffBlock(true, {{0x0112, 4, 1, 8}}) << 8;
    QTest::newRow("none recorded") << tiffBlock(true, {software}) << 1;
    // 0 and 9 lie just outside the valid range of 1 to 8.
    QTest::newRow("0") << tiffBlock(true, {{0x0112, 3, 1, 0}}) << 1;
    QTest::newRow("9") << tiffBlock(true, {{0x0112, 3, 1, 9}}) << 1;
    QTest::newRow("count 0") << tiffBlock(true, {{0x0112, 3, 0, 6}}) << 1;
    QTest::newRow("text type") << tiffBlock(true, {{0x0112, 2, 1, 6}}) << 1;
    // Damaged blocks say nothing rather than something wrong.
    QTest::newRow("entry cut off") << tiffBlock(true, {software, {0x0112, 3, 1, 6}}, 8 + 2 + 12 + 6) << 1;
    // The directory offset is 65535 in a block of 8 bytes.
    QTest::newRow("directory beyond the end") << QByteArray("II*\0\xff\xff\0\0", 8) << 1;
    // Offset 2 lies within the 8-byte header, where no directory can start.
    QTest::newRow("directory inside the header") << QByteArray("II*\0\x02\0\0\0\x01\0", 10) << 1;
    // '+' is 43, while the number after the byte order mark has to be 42, which is '*'.
    QTest::newRow("wrong magic") << QByteArray("II+\0\x08\0\0\0\0\0", 10) << 1;
    QTest::newRow("empty") << QByteArray() << 1;
    QByteArray manyEntries = tiffBlock(true, {{0x0112, 3, 1, 6}});
    manyEntries[8] = char(0xff); // 65535 entries announced, one there
    manyEntries[9] = char(0xff);
    // The one whole entry still counts. The reader has to stop at the end of the data, since the 4
    // bytes left cannot hold another entry.
    QTest::newRow("more entries announced than there are") << manyEntries << 6;
}

void ExifTest::orientation()
{
    QFETCH(QByteArray, block);
    QFETCH(int, orientation);
    QCOMPARE(Canvas::exifOrientation(block), orientation);
}

void ExifTest::orientedImage_data()
{
    // Where the stored picture's top-left, top-right and bottom-left pixels end up, from the
    // meaning of each value: which side of the stored picture is the top and which the left.
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<QPoint>("topRight");
    QTest::addColumn<QPoint>("bottomLeft");
    QTest::newRow("1 as stored") << 1 << QSize(3, 2) << QPoint(0, 0) << QPoint(2, 0) << QPoint(0, 1);
    QTest::newRow("2 mirrored") << 2 << QSize(3, 2) << QPoint(2, 0) << QPoint(0, 0) << QPoint(2, 1);
    QTest::newRow("3 half turn") << 3 << QSize(3, 2) << QPoint(2, 1) << QPoint(0, 1) << QPoint(2, 0);
    QTest::newRow("4 flipped") << 4 << QSize(3, 2) << QPoint(0, 1) << QPoint(2, 1) << QPoint(0, 0);
    QTest::newRow("5 transposed") << 5 << QSize(2, 3) << QPoint(0, 0) << QPoint(0, 2) << QPoint(1, 0);
    // With a stored height of 2, a pixel at (x, y) moves to (1 - y, x): the top-right one at (2,
    // 0) lands at (1, 2). Values 5 to 8 swap width and height, so the size becomes 2 by 3.
    QTest::newRow("6 quarter clockwise") << 6 << QSize(2, 3) << QPoint(1, 0) << QPoint(1, 2) << QPoint(0, 0);
    QTest::newRow("7 transversed") << 7 << QSize(2, 3) << QPoint(1, 2) << QPoint(1, 0) << QPoint(0, 2);
    QTest::newRow("8 quarter anticlockwise") << 8 << QSize(2, 3) << QPoint(0, 2) << QPoint(0, 0) << QPoint(1, 2);
}

void ExifTest::orientedImage()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(QPoint, topLeft);
    QFETCH(QPoint, topRight);
    QFETCH(QPoint, bottomLeft);
    // Unequal sides make a missing swap visible in the size, and three differently coloured
    // corners tell all eight values apart. The colours are opaque, so premultiplying leaves them
    // unchanged.
    QImage stored(3, 2, QImage::Format_ARGB32_Premultiplied);
    stored.fill(Qt::black);
    stored.setPixel(0, 0, qRgb(255, 0, 0));
    stored.setPixel(2, 0, qRgb(0, 255, 0));
    stored.setPixel(0, 1, qRgb(0, 0, 255));
    const QImage shown = Canvas::orientedImage(stored, orientation);
    QCOMPARE(shown.size(), size);
    QCOMPARE(shown.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(shown.pixel(topLeft), qRgb(255, 0, 0));
    QCOMPARE(shown.pixel(topRight), qRgb(0, 255, 0));
    QCOMPARE(shown.pixel(bottomLeft), qRgb(0, 0, 255));
}

QTEST_MAIN(ExifTest)
#include "tst_exif.moc"

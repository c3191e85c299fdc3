// The PSD writer: PackBits rows, whole files compared byte for byte, the fields of every kind of
// layer record, styled and adjustment layers, progress and cancelling, layers PSD cannot hold as
// they stand, the limits of the format, the same bytes from one thread and from many, and files
// read back through our own reader.
#include "io/psdreader.h"
#include "io/psdwriter.h"
#include "raster/compositor.h"
#include "raster/layereffects.h"
#include "support/documentaccess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtTest>

using namespace Canvas;
using TestSupport::groupLayer;
using TestSupport::pixelLayer;

namespace {

// fromHex skips characters that are not hex digits, so the spaces that group fields in the
// expected bytes do not count: "0001 0002" gives four bytes. That lets a whole record be laid out
// field by field in one literal.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Text that does not parse gives an empty object without any error, so a typo in one of the raw
// strings shows up only as a layer whose style or adjustment is empty.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A decoder written apart from the encoder: 0..127 copy n + 1 bytes, 129..255 repeat the next byte
// 257 - n times, 128 is skipped.
QByteArray unpackBits(QByteArrayView packed, bool *ok = nullptr)
{
    QByteArray out;
    qsizetype i = 0;
    bool good = true;
    while (i < packed.size()) {
        const int n = quint8(packed[i++]);
        if (n < 128) {
            // A literal header n needs n + 1 bytes behind it: 02 asks for three. The test has to
            // come before sliced(), which requires the range to lie inside the view.
            if (i + n + 1 > packed.size()) {
                good = false;
                break;
            }
            out.append(packed.sliced(i, n + 1));
            i += n + 1;
        } else if (n > 128) {
            // A repeat header as the last byte has nothing to repeat, so it counts as damage
            // rather than as an empty run.
            if (i >= packed.size()) {
                good = false;
                break;
            }
            out.append(257 - n, packed[i++]);
        }
    }
    // Decoding stops at the first damaged packet and still returns what came out before it. Only
    // this flag tells such a partial row from a complete one, so callers that care about damage
    // have to pass it.
    if (ok)
        *ok = good;
    return out;
}

// A big-endian reader over a byte array. It does not stop at the end of the data: the position
// moves on by the full amount asked for, so a truncated file ends up with a position that no
// longer matches the stored lengths, which is how parse() notices it.
class Cursor {
public:
    explicit Cursor(const QByteArray &bytes) : m_bytes(bytes) {}
    quint32 u(int n)
    {
        quint32 value = 0;
        // Bytes past the end read as zero. unicodeName() relies on this: without a "luni" block
        // the count reads as 0 and the name comes out empty.
        for (int i = 0; i < n; ++i)
            value = (value << 8) | (m_at + i < m_bytes.size() ? quint8(m_bytes[m_at + i]) : 0);
        m_at += n;
        return value;
    }
    qint32 s32() { return qint32(u(4)); }
    // The 16 bits are reinterpreted as two's complement: ffff becomes -1, which is both the
    // channel id of transparency and the layer count of a one-layer file with transparency.
    qint16 s16() { return qint16(u(2)); }
    QByteArray take(qsizetype n)
    {
        // mid() returns fewer bytes near the end, yet the position advances by n all the same, so
        // a short result goes together with an overrun position.
        const QByteArray part = m_bytes.mid(m_at, n);
        m_at += n;
        return part;
    }
    qsizetype at() const { return m_at; }
    void seek(qsizetype at) { m_at = at; }

private:
    // Held by reference, so the array must outlive the cursor. This is why the methods below first
    // put a block or a channel into a named local; a temporary passed straight in would leave the
    // reference dangling.
    const QByteArray &m_bytes;
    qsizetype m_at = 0;
};

// One layer record as parse() finds it, kept close to the stored form so that tests can compare
// raw bytes. The channel data does not sit next to the record in the file: it follows the whole
// list of records, so parse() fills "channels" in a second pass, using channelLengths.
struct ParsedRecord {
    QRect rect; // top, left, bottom, right as stored
    QList<qint16> channelIds;
    QList<quint32> channelLengths;
    QByteArray blendKey;
    int opacity = 0;
    int clipping = 0;
    int flags = 0;
    QByteArray maskData;
    int nameField = 0; // bytes of the name field, length byte and padding included
    QByteArray name;
    QList<QPair<QByteArray, QByteArray>> blocks; // key, data in file order
    QList<QByteArray> channels;                  // each channel's data

    // Returns the first block with this key. An absent block and a block without data both give an
    // empty array, so a test for mere presence has to use hasBlock().
    QByteArray block(const QByteArray &key) const
    {
        for (const auto &[k, data] : blocks)
            if (k == key)
                return data;
        return QByteArray();
    }
    bool hasBlock(const QByteArray &key) const
    {
        for (const auto &b : blocks)
            if (b.first == key)
                return true;
        return false;
    }
    QString unicodeName() const
    {
        const QByteArray luni = block("luni");
        Cursor c(luni);
        // The block starts with the number of UTF-16 units, not of characters: a character outside
        // the BMP counts as two and is put together again by appending both surrogates in turn.
        const quint32 n = c.u(4);
        QString name;
        for (quint32 i = 0; i < n; ++i)
            name.append(QChar(char16_t(c.u(2))));
        return name;
    }
    // One plane of a PackBits channel decoded.
    QByteArray plane(int index) const
    {
        const QByteArray &data = channels.at(index);
        Cursor c(data);
        // Compression 1 is PackBits. Any other value gives an empty plane, which also covers the
        // two-byte channels of records without pixels.
        if (c.u(2) != 1)
            return QByteArray();
        const int rows = rect.height();
        QList<int> lengths;
        for (int r = 0; r < rows; ++r)
            lengths.append(int(c.u(2)));
        QByteArray out;
        for (const int length : lengths)
            out += unpackBits(c.take(length));
        return out;
    }
};

// The file as parse() read it. When "ok" is false the other fields hold only what was read before
// the first mismatch, so tests check "ok" before they look at the rest.
struct ParsedFile {
    bool ok = false;
    int channels = 0;
    QSize size;
    quint32 layerSection = 0;
    int layerCount = 0;
    QList<ParsedRecord> records;
    QList<QByteArray> composite; // decoded planes
};

// Walks the file front to back and checks that each stored length leads exactly to the next part,
// so a wrong length in the writer fails here even when the contents look right. It shares no code
// with the project's reader, so an error common to writer and reader can still be caught. A
// mismatch returns at once with "ok" still false.
ParsedFile parse(const QByteArray &bytes)
{
    ParsedFile file;
    Cursor c(bytes);
    if (c.take(4) != "8BPS" || c.u(2) != 1)
        return file;
    // Six reserved bytes stand between the version and the channel count.
    c.take(6);
    file.channels = int(c.u(2));
    const int height = int(c.u(4));
    const int width = int(c.u(4));
    file.size = QSize(width, height);
    // Eight bits per channel and colour mode 3, which is RGB; nothing else is accepted here.
    if (c.u(2) != 8 || c.u(2) != 3)
        return file;
    for (int skipped = 0; skipped < 2; ++skipped) { // colour mode data, image resources
        const quint32 length = c.u(4);
        c.seek(c.at() + length);
    }
    file.layerSection = c.u(4);
    const qsizetype sectionEnd = c.at() + file.layerSection;
    if (file.layerSection) {
        const quint32 info = c.u(4);
        const qsizetype infoEnd = c.at() + info;
        file.layerCount = c.s16();
        // The sign of the count is not part of the number: a negative count says that the first
        // extra channel of the composite holds its transparency. Ten records are stored as -10.
        const int count = std::abs(file.layerCount);
        for (int i = 0; i < count; ++i) {
            ParsedRecord r;
            const int top = c.s32(), left = c.s32(), bottom = c.s32(), right = c.s32();
            // Built from a size, since bottom and right are stored as the edges just past the last
            // pixel while QRect's own corner is the last pixel itself. Equal edges therefore give
            // an empty rectangle instead of one pixel.
            r.rect = QRect(QPoint(left, top), QSize(right - left, bottom - top));
            const int channels = int(c.u(2));
            for (int k = 0; k < channels; ++k) {
                r.channelIds.append(c.s16());
                r.channelLengths.append(c.u(4));
            }
            if (c.take(4) != "8BIM")
                return file;
            r.blendKey = c.take(4);
            r.opacity = int(c.u(1));
            r.clipping = int(c.u(1));
            r.flags = int(c.u(1));
            c.u(1);
            const quint32 extra = c.u(4);
            const qsizetype extraEnd = c.at() + extra;
            // The mask data and, after it, the blending ranges are each preceded by their length.
            // A record without a mask stores length 0 and leaves maskData empty; the ranges are
            // skipped.
            r.maskData = c.take(c.u(4));
            c.take(c.u(4));
            const qsizetype nameStart = c.at();
            const int nameLength = int(c.u(1));
            r.name = c.take(nameLength);
            // The length byte and the name together are padded to a multiple of four. Three
            // characters take (1 + 3 + 3) / 4 * 4 = 4 bytes, four characters take 8, and an empty
            // name still takes 4.
            c.seek(nameStart + ((1 + nameLength + 3) / 4) * 4);
            r.nameField = int(c.at() - nameStart);
            // Tagged blocks fill the rest of the extra data. No padding is skipped between them,
            // so the stored length of a block must lead right to the next signature or to the end
            // of the extra data.
            while (c.at() < extraEnd) {
                if (c.take(4) != "8BIM")
                    return file;
                const QByteArray key = c.take(4);
                const quint32 length = c.u(4);
                r.blocks.append({key, c.take(length)});
            }
            if (c.at() != extraEnd)
                return file;
            file.records.append(r);
        }
        // Channel data comes only after the last record, in record order and then in channel
        // order. Each stored length includes the two-byte compression word, so a channel without
        // rows has length 2.
        for (ParsedRecord &r : file.records)
            for (const quint32 length : std::as_const(r.channelLengths))
                r.channels.append(c.take(length));
        // The layer information may end in a single padding byte. More than that, or reading past
        // its end, means that the channel lengths do not add up.
        if (c.at() > infoEnd || infoEnd - c.at() > 1)
            return file;
        c.seek(infoEnd);
        if (c.u(4) != 0) // global layer mask information
            return file;
        if (c.at() != sectionEnd)
            return file;
    }
    if (c.u(2) != 1)
        return file;
    // The composite has one compression word and one table of row lengths for all planes together,
    // ahead of the first row, unlike the layer channels, which carry a table each. Row r of plane
    // p is entry p * height + r.
    QList<int> lengths;
    for (int i = 0; i < file.channels * height; ++i)
        lengths.append(int(c.u(2)));
    for (int p = 0; p < file.channels; ++p) {
        QByteArray plane;
        for (int r = 0; r < height; ++r) {
            bool ok = false;
            const QByteArray row = unpackBits(c.take(lengths.at(p * height + r)), &ok);
            // A row has to decode without damage and to exactly the image width; the row length in
            // the table alone would not show a row that is too short.
            if (!ok || row.size() != width)
                return file;
            plane += row;
        }
        file.composite.append(plane);
    }
    // Bytes left over at the end are as wrong as missing ones.
    file.ok = c.at() == bytes.size();
    return file;
}

QImage noise(const QSize &size, quint32 seed, bool alpha = true)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Drawn for each pixel, used or not, so the random part of the image depends only on
            // the seed and the size. Left of the middle the value depends on x / 8 and y, which
            // gives PackBits runs of eight equal bytes.
            const quint32 v = random.generate();
            // Runs and noise both: the left half changes every 8 pixels.
            const quint32 w = x < size.width() / 2 ? (x / 8 + y) * 2654435761u : v;
            line[x] = qRgba(int(w & 0xff), int((w >> 8) & 0xff), int((w >> 16) & 0xff), alpha ? int(w >> 24) : 255);
        }
    }
    // Premultiplying rounds the colours and drops them where alpha is 0, so tests have to compare
    // with this converted image and not with the values drawn above.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage maskOf(const QSize &size, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            mask.scanLine(y)[x] = x < size.width() / 3 ? 255 : uchar(random.bounded(256));
    return mask;
}

// Carries no image: the kind and the settings in "meta" are all that marks it as an adjustment.
Layer adjustmentLayer(const QString &id, const QJsonObject &adjust, const QString &parent = QString())
{
    Layer layer;
    layer.id = id;
    layer.name = id;
    layer.parent = parent;
    layer.meta = QJsonObject{{"kind", "adjustment"}, {"adjust", adjust}};
    return layer;
}

// Calls the writer without a progress callback and with the default limits. An empty result means
// that nothing was written.
QByteArray write(const QList<Layer> &layers, const QSize &size, QStringList *warnings = nullptr)
{
    return writePsd(layers, size, warnings, {});
}

// The premultiplied pixels of an image as they come back from a straight file.
bool samePixels(const QImage &a, const QImage &b)
{
    return a.convertToFormat(QImage::Format_ARGB32_Premultiplied) == b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The layers of the record table, bottom to top.
QList<Layer> recordTableLayers()
{
    QList<Layer> layers;
    Layer half = pixelLayer(QStringLiteral("half"), QSize(3, 2), Qt::red, 1, 2);
    half.opacity = 0.5;
    half.parent = QStringLiteral("inner");
    layers.append(half);
    Layer inner = groupLayer(QStringLiteral("inner"), QStringLiteral("outer"), true);
    inner.blend = QStringLiteral("multiply");
    layers.append(inner);
    Layer over = pixelLayer(QStringLiteral("over"), QSize(2, 2), Qt::green);
    // Outside 0..1 on purpose, as is the -0.2 below: the records must hold 255 and 0, not a
    // wrapped byte.
    over.opacity = 1.7;
    over.parent = QStringLiteral("outer");
    layers.append(over);
    Layer under = pixelLayer(QStringLiteral("under"), QSize(2, 2), Qt::blue);
    under.opacity = -0.2;
    under.visible = false;
    under.clip = true;
    under.parent = QStringLiteral("outer");
    layers.append(under);
    Layer outer = groupLayer(QStringLiteral("outer"));
    // Set on a group to show that it does not reach the file: the record for "outer" is expected
    // with clipping 0, while the clipped pixel and adjustment layers are expected with 1.
    outer.clip = true;
    outer.visible = false;
    outer.opacity = 0.25;
    layers.append(outer);
    Layer empty = groupLayer(QStringLiteral("empty"));
    layers.append(empty);
    Layer invert = adjustmentLayer(QStringLiteral("invert"), json(R"({"invert": true})"));
    invert.clip = true;
    invert.blend = QStringLiteral("screen");
    layers.append(invert);
    return layers;
}

} // namespace

// QtTest runs each private slot as a test; a slot named with _data supplies the rows for the test
// of the same name and is not a test itself. The tests share no fixture: each builds its layers,
// calls the writer and checks the bytes directly, through parse() or through readPsd().
class PsdWriterTest : public QObject {
    Q_OBJECT

private slots:
    void packBitsRows_data();
    void packBitsRows();
    void packBitsDecodesBack();
    void rleChannelAndPlanes();
    void unicodeName();
    void emptyList();
    void onePixelFile();
    void records_data();
    void records();
    void nameFields_data();
    void nameFields();
    void masks();
    void styledLayer();
    void adjustmentEntries();
    void progressNumbers();
    void cancelling_data();
    void cancelling();
    void wideLayerIsCut();
    void limits_data();
    void limits();
    void tooManyLayersForTheCount();
    void sameBytesOnOneThread();
    void readBack();
    void everyPremultipliedValueSurvives();
};

void PsdWriterTest::packBitsRows_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QByteArray>("packed");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one byte") << hex("aa") << hex("00aa");
    QTest::newRow("run of two") << hex("aaaa") << hex("ffaa");
    QTest::newRow("literal") << hex("010203") << hex("02010203");
    // Two equal bytes are enough to end a literal: 01 goes out alone as 00 01, the pair as ff 02,
    // and 03 as a new literal, 00 03.
    QTest::newRow("literal ends before a pair") << hex("01020203") << hex("0001ff020003");
    // One packet repeats at most 128 times: 81 is 129 and 257 - 129 = 128, which leaves two bytes
    // for ff 07. With 129 equal bytes a single one is left, which cannot form a run and goes out
    // as the literal 00 07.
    QTest::newRow("run of 130") << QByteArray(130, '\7') << hex("8107ff07");
    QTest::newRow("run of 129") << QByteArray(129, '\7') << hex("81070007");
    QByteArray ramp;
    for (int i = 0; i < 129; ++i)
        ramp.append(char(i));
    // A literal packet holds at most 128 bytes, with header 7f, so the last byte needs a packet of
    // its own.
    QTest::newRow("literal of 129") << ramp << hex("7f") + ramp.left(128) + hex("00") + ramp.right(1);
}

void PsdWriterTest::packBitsRows()
{
    QFETCH(QByteArray, row);
    QFETCH(QByteArray, packed);
    QCOMPARE(packBitsEncodeRow(reinterpret_cast<const uchar *>(row.constData()), int(row.size())).toHex(' '),
             packed.toHex(' '));
}

// Rows up to the longest a layer side may be, of noise, runs and alternations, decode back and keep
// within the 16-bit row length.
void PsdWriterTest::packBitsDecodesBack()
{
    QRandomGenerator random(7);
    for (int round = 0; round < 200; ++round) {
        const int length = round == 0 ? 30000 : int(random.bounded(1, 3000));
        QByteArray row(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i) {
            // The style changes every 37 bytes and starts differently from round to round, so
            // runs, alternations and noise meet at many positions of a packet.
            const int style = (i / 37 + round) % 3;
            row[i] = char(style == 0 ? random.bounded(256) : style == 1 ? 9 : (i % 2 ? 1 : 2));
        }
        if (round == 0)
            for (int i = 0; i < length; ++i)
                row[i] = char(i % 2 ? 0 : 255); // the worst case: no run anywhere
        const QByteArray packed = packBitsEncodeRow(reinterpret_cast<const uchar *>(row.constData()), length);
        bool ok = false;
        QCOMPARE(unpackBits(packed, &ok), row);
        QVERIFY(ok);
        QVERIFY(packed.size() <= 65535);
    }
}

void PsdWriterTest::rleChannelAndPlanes()
{
    // Two rows of three: lengths first, then the rows.
    const QByteArray plane = hex("050505 010203");
    // Compression 1, then the lengths 2 and 4, then the rows: 05 05 05 packs to fe 05, since 257 -
    // 254 = 3, and 01 02 03 stays a literal behind the header 02.
    QCOMPARE(encodeRleChannel(plane, 3, 2).toHex(' '), hex("0001 0002 0004 fe05 02010203").toHex(' '));

    QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixel(0, 0, qPremultiply(qRgba(200, 100, 50, 128)));
    image.setPixel(1, 0, qRgba(1, 2, 3, 255));
    const QList<QByteArray> planes = splitChannels(image);
    QCOMPARE(planes.size(), 4);
    // The expected colours go through the same rounding as the image. Red 200 at alpha 128 is
    // stored premultiplied as 100 and comes back as 199, so comparing with the original 200 would
    // fail.
    const QRgb straight = qUnpremultiply(image.pixel(0, 0));
    QCOMPARE(planes.at(0), QByteArray() + char(qRed(straight)) + char(1));
    QCOMPARE(planes.at(1), QByteArray() + char(qGreen(straight)) + char(2));
    QCOMPARE(planes.at(2), QByteArray() + char(qBlue(straight)) + char(3));
    QCOMPARE(planes.at(3), hex("80ff"));
}

void PsdWriterTest::unicodeName()
{
    // The length 8 is four bytes of count and two units of two bytes. The stored units are
    // big-endian.
    QCOMPARE(psdUnicodeNameBlock(QStringLiteral("背a")).toHex(' '),
             (QByteArray("8BIMluni") + hex("00000008 00000002 80cc 0061")).toHex(' '));
    // An empty name still gets a block, holding just the count 0.
    QCOMPARE(psdUnicodeNameBlock(QString()).toHex(' '), (QByteArray("8BIMluni") + hex("00000004 00000000")).toHex(' '));
}

void PsdWriterTest::emptyList()
{
    // Without layers there are three channels, no transparency, and a layer section of length 0.
    // After the compression word come six row lengths, three planes of two rows, and each ff00 is
    // a run of two zero bytes, so the composite is black.
    const QByteArray expected = QByteArray("8BPS")
                                + hex("0001 000000000000 0003 00000002 00000002 0008 0003"
                                      "00000000 00000000 00000000"
                                      "0001 0002 0002 0002 0002 0002 0002"
                                      "ff00 ff00 ff00 ff00 ff00 ff00");
    QCOMPARE(write({}, QSize(2, 2)).toHex(' '), expected.toHex(' '));
}

// One 1 x 1 layer, every byte of the file written out by hand.
void PsdWriterTest::onePixelFile()
{
    Layer layer = pixelLayer(QStringLiteral("id"), QSize(1, 1), QColor(255, 0, 0));
    layer.name = QStringLiteral("ab");
    // The lengths can be checked by hand. The extra data is 4 for the mask length, 4 for the
    // ranges, 4 for the name and 20 for "luni", together 0x20. The layer information is 2 for the
    // count, 90 for the record and 24 for the channels, together 0x74. The section adds its inner
    // length field and the global mask, 4 bytes each, giving 0x7c.
    const QByteArray expected =
        QByteArray("8BPS")
        + hex("0001 000000000000 0004 00000001 00000001 0008 0003 00000000 00000000"
              "0000007c"                            // layer and mask information
              "00000074"                            // layer information
              "ffff"                                // one layer, the composite has transparency
              "00000000 00000000 00000001 00000001" // top, left, bottom, right
              "0004 0000 00000006 0001 00000006 0002 00000006 ffff 00000006")
        + QByteArray("8BIMnorm") + hex("ff 00 08 00 00000020 00000000 00000000 02616200")
        + QByteArray("8BIMluni") + hex("00000008 00000002 0061 0062")
        + hex("0001 0002 00ff  0001 0002 0000  0001 0002 0000  0001 0002 00ff" // channels
              "00000000"                                                     // global mask
              "0001 0002 0002 0002 0002 00ff 0000 0000 00ff");               // composite
    QCOMPARE(write({layer}, QSize(1, 1)).toHex(' '), expected.toHex(' '));
}

void PsdWriterTest::records_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("blendKey");
    QTest::addColumn<int>("opacity");
    QTest::addColumn<int>("clipping");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("section"); // -1: none
    QTest::addColumn<QByteArray>("sectionKey");

    const QString divider = QStringLiteral("</Layer group>");
    // Dividers open the two nested groups before the first layer inside them.
    QTest::newRow("outer divider") << 0 << divider << QByteArray("norm") << 255 << 0 << 0x18 << 3 << QByteArray("norm");
    QTest::newRow("inner divider") << 1 << divider << QByteArray("norm") << 255 << 0 << 0x18 << 3 << QByteArray("norm");
    // Opacity is scaled to 255 and rounded: 0.5 gives 127.5 and is stored as 128, and the 0.25 of
    // "outer" gives 63.75 and is stored as 64.
    QTest::newRow("opacity 0.5") << 2 << "half" << QByteArray("norm") << 128 << 0 << 0x08 << -1 << QByteArray();
    QTest::newRow("closed multiply group") << 3 << "inner" << QByteArray("mul ") << 255 << 0 << 0x18 << 2
                                           << QByteArray("mul ");
    QTest::newRow("opacity 1.7") << 4 << "over" << QByteArray("norm") << 255 << 0 << 0x08 << -1 << QByteArray();
    QTest::newRow("opacity -0.2, hidden, clipped") << 5 << "under" << QByteArray("norm") << 0 << 1 << 0x0A << -1
                                                   << QByteArray();
    // The record itself cannot say pass-through, so it holds "norm", and the real mode stands in
    // the section block as "pass". A group with an ordinary mode has the same key in both places.
    QTest::newRow("hidden clipped pass-through group") << 6 << "outer" << QByteArray("norm") << 64 << 0 << 0x1A << 1
                                                       << QByteArray("pass");
    QTest::newRow("group without children: divider") << 7 << divider << QByteArray("norm") << 255 << 0 << 0x18 << 3
                                                     << QByteArray("norm");
    QTest::newRow("group without children: folder") << 8 << "empty" << QByteArray("norm") << 255 << 0 << 0x18 << 1
                                                    << QByteArray("pass");
    QTest::newRow("clipped adjustment") << 9 << "invert" << QByteArray("scrn") << 255 << 1 << 0x18 << -1
                                        << QByteArray();
}

void PsdWriterTest::records()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QByteArray, blendKey);
    QFETCH(int, opacity);
    QFETCH(int, clipping);
    QFETCH(int, flags);
    QFETCH(int, section);
    QFETCH(QByteArray, sectionKey);

    // The whole list is written and parsed again for each row, so one failing record does not hide
    // the result of the others.
    const ParsedFile file = parse(write(recordTableLayers(), QSize(8, 8)));
    QVERIFY(file.ok);
    QCOMPARE(file.channels, 4);
    QCOMPARE(file.records.size(), 10);
    QCOMPARE(file.layerCount, -10);
    const ParsedRecord &r = file.records.at(index);
    QCOMPARE(QString::fromLatin1(r.name), name);
    QCOMPARE(r.unicodeName(), name);
    QCOMPARE(r.blendKey, blendKey);
    QCOMPARE(r.opacity, opacity);
    QCOMPARE(r.clipping, clipping);
    QCOMPARE(r.flags, flags);
    QCOMPARE(r.hasBlock("lsct"), section >= 0);
    if (section >= 0) {
        QByteArray expected = hex("00000000");
        expected[3] = char(section);
        // Four bytes of section type, of which only the last is not zero here, then the signature
        // and the blend key.
        QCOMPARE(r.block("lsct").toHex(' '), (expected + "8BIM" + sectionKey).toHex(' '));
    }
    const bool pixels = name == QLatin1String("half") || name == QLatin1String("over") || name == QLatin1String("under");
    QCOMPARE(r.channelIds, (QList<qint16>{0, 1, 2, -1}));
    // Records without pixels still list the four usual channels, each with nothing but a
    // compression word of 0, and an empty rectangle at the origin.
    if (!pixels) {
        QCOMPARE(r.rect, QRect(0, 0, 0, 0));
        for (const QByteArray &channel : r.channels)
            QCOMPARE(channel, hex("0000"));
    }
    QCOMPARE(r.hasBlock("nvrt"), name == QLatin1String("invert"));
}

void PsdWriterTest::nameFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("latin1");
    QTest::addColumn<int>("field");
    QTest::newRow("empty") << QString() << QByteArray() << 4;
    QTest::newRow("three") << "abc" << QByteArray("abc") << 4;
    QTest::newRow("four") << "abcd" << QByteArray("abcd") << 8;
    QTest::newRow("latin-1 accents") << "café" << QByteArray("caf\xe9") << 8;
    // Each character that Latin-1 lacks becomes one question mark; in the next row a surrogate
    // pair also becomes one, not two. The field is 1 + 6 bytes, padded to 8.
    QTest::newRow("japanese") << "背景レイヤー" << QByteArray("??????") << 8;
    QTest::newRow("outside the BMP") << "a😀" << QByteArray("a?") << 4;
    // The length byte limits the short name to 255, and with that byte the field is 256 without
    // padding. The full 300 characters are still expected in the Unicode name.
    QTest::newRow("300 characters") << QString(300, QLatin1Char('x')) << QByteArray(255, 'x') << 256;
}

void PsdWriterTest::nameFields()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, latin1);
    QFETCH(int, field);
    Layer layer = pixelLayer(QStringLiteral("id"), QSize(1, 1));
    layer.name = name;
    const ParsedFile file = parse(write({layer}, QSize(1, 1)));
    QVERIFY(file.ok);
    QCOMPARE(file.records.first().name, latin1);
    QCOMPARE(file.records.first().nameField, field);
    QCOMPARE(file.records.first().unicodeName(), name);
}

// Pixel masks over the record's rectangle with default colour 255; group and adjustment masks whole
// at the layer's place with default colour 0; a disabled mask flagged; a mask of another size left out.
void PsdWriterTest::masks()
{
    Layer pixels = pixelLayer(QStringLiteral("p"), QSize(4, 3), Qt::red, 2, 1);
    pixels.mask = maskOf(QSize(4, 3), 1);
    pixels.maskEnabled = false;
    Layer wrong = pixelLayer(QStringLiteral("w"), QSize(4, 3), Qt::red);
    wrong.mask = maskOf(QSize(3, 3), 2);
    Layer group = groupLayer(QStringLiteral("g"));
    group.x = -2;
    group.y = 3;
    group.mask = maskOf(QSize(5, 2), 3);
    Layer adjust = adjustmentLayer(QStringLiteral("a"), json(R"({"threshold": 100})"));
    adjust.mask = maskOf(QSize(8, 8), 4);
    const ParsedFile file = parse(write({pixels, wrong, group, adjust}, QSize(8, 8)));
    QVERIFY(file.ok);
    // The group is empty but still takes two records, so the four layers give five: the divider is
    // at index 2, the group at 3 and the adjustment at 4.
    QCOMPARE(file.records.size(), 5);

    const ParsedRecord &p = file.records.at(0);
    QCOMPARE(p.channelIds, (QList<qint16>{0, 1, 2, -1, -2}));
    // Top 1, left 2, bottom 1 + 3 = 4, right 2 + 4 = 6, then the default colour ff and the flag 02
    // for a disabled mask, then two bytes of padding.
    QCOMPARE(p.maskData.toHex(' '), hex("00000001 00000002 00000004 00000006 ff 02 0000").toHex(' '));
    QByteArray pixelPlane;
    // Copied row by row with the width given, since QImage pads its rows to four bytes: the
    // five-pixel rows of the group's mask below lie eight bytes apart.
    for (int y = 0; y < 3; ++y)
        pixelPlane.append(reinterpret_cast<const char *>(pixels.mask.constScanLine(y)), 4);
    QCOMPARE(p.plane(4), pixelPlane);
    QCOMPARE(file.records.at(1).channelIds.size(), 4);
    QVERIFY(file.records.at(1).maskData.isEmpty());

    QCOMPARE(file.records.at(2).name, QByteArray("</Layer group>"));
    QVERIFY(file.records.at(2).maskData.isEmpty());
    const ParsedRecord &g = file.records.at(3);
    // A mask may start outside the canvas: left -2 is stored as fffffffe, and right is -2 + 5 = 3.
    // The default colour is 0, so outside its rectangle the mask hides.
    QCOMPARE(g.maskData.toHex(' '), hex("00000003 fffffffe 00000005 00000003 00 00 0000").toHex(' '));
    QCOMPARE(g.channelIds.size(), 5);
    QByteArray groupPlane;
    for (int y = 0; y < 2; ++y)
        groupPlane.append(reinterpret_cast<const char *>(group.mask.constScanLine(y)), 5);
    QCOMPARE(g.channels.at(4), encodeRleChannel(groupPlane, 5, 2));
    const ParsedRecord &a = file.records.at(4);
    QCOMPARE(a.maskData.toHex(' '), hex("00000000 00000000 00000008 00000008 00 00 0000").toHex(' '));
    QCOMPARE(a.block("thrs"), hex("00640000"));
}

// A style is drawn into the pixels, G pixels larger on every side, and the mask goes with it.
void PsdWriterTest::styledLayer()
{
    const QJsonObject style = json(R"({"stroke": {"size": 8, "color": "#ff0000ff"}})");
    // The numbers below are worked out from this margin of 10, so it is checked first; if the
    // margin changes, the rectangle and both sample positions have to change with it.
    QCOMPARE(styleMargin(style), 10);
    Layer layer = pixelLayer(QStringLiteral("s"), QSize(100, 50), Qt::white, 30, 20);
    layer.meta.insert(QStringLiteral("style"), style);
    layer.mask = QImage(100, 50, QImage::Format_Grayscale8);
    layer.mask.fill(0);
    for (int y = 0; y < 50; ++y)
        std::memset(layer.mask.scanLine(y), 255, 50); // only the left half shows
    const QSize canvas(160, 90);
    const ParsedFile file = parse(write({layer}, canvas));
    QVERIFY(file.ok);
    const ParsedRecord &r = file.records.first();
    // 30 - 10 and 20 - 10 for the corner, 100 + 20 and 50 + 20 for the size.
    QCOMPARE(r.rect, QRect(20, 10, 120, 70));
    // No mask channel and no mask data: the mask is already worked into the transparency, and
    // storing it as well would apply it twice.
    QCOMPARE(r.channelIds, (QList<qint16>{0, 1, 2, -1}));
    QVERIFY(r.maskData.isEmpty());

    const StyleCacheEntry styled = renderStyledLayer(layer, style);
    const QList<QByteArray> planes = splitChannels(styled.image);
    for (int c = 0; c < 4; ++c)
        QCOMPARE(r.plane(c), planes.at(c));
    const QByteArray alpha = r.plane(3);
    // Column 30, row 5 of the enlarged image is column 20, row -5 of the layer: above its edge,
    // within the stroke of 8 and over the half that the mask shows. The next sample is column 90,
    // row 25 of the layer, well inside the hidden half.
    QCOMPARE(int(quint8(alpha[5 * 120 + 30])), 255);  // the stroke above the layer
    QCOMPARE(int(quint8(alpha[35 * 120 + 100])), 0);   // the masked-out right half is gone
    // The composite is what the compositor shows.
    const QList<QByteArray> composite = splitChannels(renderLayers({layer}, QRect(QPoint(0, 0), canvas)));
    for (int c = 0; c < 4; ++c)
        QCOMPARE(file.composite.at(c), composite.at(c));
}

void PsdWriterTest::adjustmentEntries()
{
    Layer both = adjustmentLayer(QStringLiteral("補正"),
                                 json(R"({"levels": {"inBlack": 10}, "curves": {"master": [[0, 0], [1, 0.5]]}, "lut": {"file": "x.cube"}})"));
    Layer vibrance = adjustmentLayer(QStringLiteral("自然"), json(R"({"vibrance": 30})"));
    Layer single = adjustmentLayer(QStringLiteral("一つ"), json(R"({"posterize": 4})"));
    QStringList warnings;
    const ParsedFile file = parse(write({both, vibrance, single}, QSize(4, 4), &warnings));
    QVERIFY(file.ok);
    // Three layers give three records, but not one each: the first has two settings that can be
    // written and becomes two records, the second has none and gets no record, the third gives
    // one.
    QCOMPARE(file.records.size(), 3);
    // The kind of adjustment is added to the name only when a layer is split into several records;
    // the single one further down keeps its name as it is.
    QCOMPARE(file.records.at(0).unicodeName(), QStringLiteral("補正（レベル補正）"));
    QVERIFY(file.records.at(0).hasBlock("levl"));
    QCOMPARE(file.records.at(0).block("levl").size(), 292);
    QCOMPARE(file.records.at(1).unicodeName(), QStringLiteral("補正（トーンカーブ）"));
    QVERIFY(file.records.at(1).hasBlock("curv"));
    QCOMPARE(file.records.at(2).unicodeName(), QStringLiteral("一つ"));
    QCOMPARE(file.records.at(2).block("post"), hex("00040000"));
    QCOMPARE(warnings,
             (QStringList{QStringLiteral("調整レイヤー「補正」の一部（lut）は PSD に書き出せないため含めていません"),
                          QStringLiteral("調整レイヤー「自然」の一部（vibrance）は PSD に書き出せないため含めていません")}));
    // Without a list nothing is reported and the file is the same.
    QCOMPARE(write({both, vibrance, single}, QSize(4, 4)), write({both, vibrance, single}, QSize(4, 4), &warnings));
}

void PsdWriterTest::progressNumbers()
{
    Layer inside = pixelLayer(QStringLiteral("in"), QSize(10, 300), Qt::red);
    inside.parent = QStringLiteral("g");
    const QList<Layer> layers{inside, groupLayer(QStringLiteral("g")), pixelLayer(QStringLiteral("top"), QSize(5, 5))};
    QList<int> seen;
    // The callback has to return true for the writing to go on.
    const QByteArray bytes = writePsd(layers, QSize(20, 300), nullptr, [&](int percent) {
        seen.append(percent);
        return true;
    });
    QVERIFY(!bytes.isEmpty());
    // Four entries (divider, "in", group, "top"): only the two pixel entries report; then two bands.
    QCOMPARE(seen, (QList<int>{30, 55, 80, 85, 95}));
    // Reporting progress must not change the output.
    QCOMPARE(bytes, write(layers, QSize(20, 300)));
}

void PsdWriterTest::cancelling_data()
{
    QTest::addColumn<int>("stopAt"); // the call that answers false, counted from 1
    QTest::addColumn<int>("calls");
    QTest::newRow("first call") << 1 << 1;
    QTest::newRow("first band") << 2 << 2;
    QTest::newRow("last band") << 3 << 3;
}

void PsdWriterTest::cancelling()
{
    QFETCH(int, stopAt);
    QFETCH(int, calls);
    const QList<Layer> layers{pixelLayer(QStringLiteral("p"), QSize(10, 10))};
    int count = 0;
    // Answers false on call number stopAt and true on the others. The count afterwards shows that
    // the writer does not call again once it has been refused, and the result is empty rather than
    // a partial file.
    const QByteArray bytes = writePsd(layers, QSize(10, 300), nullptr, [&](int) { return ++count != stopAt; });
    QVERIFY(bytes.isEmpty());
    QCOMPARE(count, calls);
}

// Wider than any PSD layer may be: the layer is cut to the canvas with its mask, and reads back.
void PsdWriterTest::wideLayerIsCut()
{
    Layer wide = pixelLayer(QStringLiteral("wide"), QSize(70000, 3), Qt::transparent, -100, 2);
    // Replaces the image made above with one of the same size. The mask matches that size too; a
    // mask of another size would be left out and the record would have four channels.
    wide.image = noise(QSize(70000, 3), 11);
    wide.mask = maskOf(QSize(70000, 3), 12);
    const Layer far = pixelLayer(QStringLiteral("far"), QSize(70000, 1), Qt::red, 200, 0); // nothing on the canvas
    const QSize canvas(40, 10);
    const QByteArray bytes = write({wide, far}, canvas);
    const ParsedFile file = parse(bytes);
    QVERIFY(file.ok);
    // The layer starts at x = -100, so canvas column 0 is its column 100. The cut keeps 40 columns
    // and all three rows, and the position moves from -100 to 0; the pixels and the mask are
    // compared from column 100 below.
    QCOMPARE(file.records.at(0).rect, QRect(0, 2, 40, 3));
    QCOMPARE(file.records.at(0).channelIds.size(), 5);
    QCOMPARE(file.records.at(1).rect, QRect(0, 0, 0, 0));

    QSize size;
    QList<Layer> read;
    QString error;
    QVERIFY2(readPsd(bytes, &size, &read, &error), qPrintable(error));
    QCOMPARE(size, canvas);
    QCOMPARE(read.first().name, QStringLiteral("wide")); // the empty record after it holds nothing to read
    QCOMPARE(QPoint(read.first().x, read.first().y), QPoint(0, 2));
    QVERIFY(samePixels(read.first().image, wide.image.copy(100, 0, 40, 3)));
    QCOMPARE(read.first().mask, wide.mask.copy(100, 0, 40, 3));
}

void PsdWriterTest::limits_data()
{
    QTest::addColumn<qint64>("entries");
    QTest::addColumn<qint64>("section");
    QTest::addColumn<qint64>("file");
    QTest::addColumn<bool>("written");
    const PsdWriteLimits format;
    // Three entries (a group's divider and folder, one pixel layer); the file is some 500 bytes.
    QTest::newRow("the format's limits") << format.maxEntries << format.maxSectionBytes << format.maxFileBytes << true;
    // The limit is inclusive: three entries pass with a limit of 3 and fail with 2.
    QTest::newRow("entries at the limit") << qint64(3) << format.maxSectionBytes << format.maxFileBytes << true;
    QTest::newRow("one entry too many") << qint64(2) << format.maxSectionBytes << format.maxFileBytes << false;
    QTest::newRow("section too long") << format.maxEntries << qint64(100) << format.maxFileBytes << false;
    QTest::newRow("file too long") << format.maxEntries << format.maxSectionBytes << qint64(200) << false;
}

void PsdWriterTest::limits()
{
    QFETCH(qint64, entries);
    QFETCH(qint64, section);
    QFETCH(qint64, file);
    QFETCH(bool, written);
    const QList<Layer> layers{pixelLayer(QStringLiteral("p"), QSize(6, 6)), groupLayer(QStringLiteral("g"))};
    // The values are filled in by position, so they must keep the order of the fields: entries,
    // section bytes, file bytes.
    const QByteArray bytes = writePsd(layers, QSize(6, 6), nullptr, {}, PsdWriteLimits{entries, section, file});
    QCOMPARE(!bytes.isEmpty(), written);
    if (written)
        QVERIFY(bytes.size() > 200 && parse(bytes).ok); // so the small limits above do bite
}

// One record more than the signed 16-bit count holds.
void PsdWriterTest::tooManyLayersForTheCount()
{
    QList<Layer> layers;
    const Layer one = pixelLayer(QStringLiteral("p"), QSize(1, 1));
    for (int i = 0; i < 32767; ++i)
        layers.append(one);
    // 32767 records are the most that fit. The canvas and the layers are one pixel each, which
    // keeps the file small despite the number of records.
    const QByteArray most = write(layers, QSize(1, 1));
    QVERIFY(!most.isEmpty());
    // The four bytes spell "8BPS"; only the signature is looked at here.
    QCOMPARE(Cursor(most).u(4), quint32(0x38425053));
    layers.append(one);
    QVERIFY(write(layers, QSize(1, 1)).isEmpty());
}

// The jobs run on the pool; the bytes do not depend on it.
void PsdWriterTest::sameBytesOnOneThread()
{
    const QSize canvas(300, 700);
    QList<Layer> layers;
    for (int i = 0; i < 5; ++i) {
        Layer layer = pixelLayer(QStringLiteral("l%1").arg(i), QSize(280 - 20 * i, 650), Qt::red, 3 * i, 7 * i);
        layer.image = noise(layer.image.size(), quint32(i + 1));
        // Layers with and without a mask, inside and outside a group and of different sizes make
        // jobs of unequal length, so on several threads they may well finish out of order.
        if (i % 2)
            layer.mask = maskOf(layer.image.size(), quint32(i + 20));
        if (i < 2)
            layer.parent = QStringLiteral("g");
        layers.append(layer);
        if (i == 1)
            layers.append(groupLayer(QStringLiteral("g")));
    }
    layers.append(adjustmentLayer(QStringLiteral("a"), json(R"({"levels": {"gamma": 1.4}, "hue": 20})")));
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(8);
    const QByteArray parallel = write(layers, canvas);
    pool->setMaxThreadCount(1);
    const QByteArray serial = write(layers, canvas);
    // Restored before the first check, because a failing QVERIFY returns from the function at once
    // and would leave the global pool at one thread for the tests after it.
    pool->setMaxThreadCount(threads);
    QVERIFY(!serial.isEmpty());
    QVERIFY(serial == parallel);
    QVERIFY(parse(serial).ok);
}

// Nested groups, masks, clipping, hidden layers, Japanese names, pixels and adjustment settings
// within PSD's ranges come back from our own reader.
void PsdWriterTest::readBack()
{
    // Reaches beyond the 24 x 16 canvas on the left and on other sides, and must still come back
    // whole at x = -5. Cutting to the canvas, as in wideLayerIsCut(), is not for layers that the
    // format can hold.
    Layer bottom = pixelLayer(QStringLiteral("b"), QSize(30, 20), Qt::red, -5, 4);
    bottom.name = QStringLiteral("背景");
    bottom.image = noise(bottom.image.size(), 1);
    Layer inner = pixelLayer(QStringLiteral("i"), QSize(12, 9), Qt::red, 6, 3);
    inner.name = QStringLiteral("内側の層");
    inner.image = noise(inner.image.size(), 2);
    inner.mask = maskOf(inner.image.size(), 3);
    inner.maskEnabled = false;
    inner.parent = QStringLiteral("gi");
    inner.blend = QStringLiteral("multiply");
    inner.opacity = 0.6;
    Layer clipped = pixelLayer(QStringLiteral("c"), QSize(5, 5), Qt::green, 7, 4);
    clipped.clip = true;
    clipped.visible = false;
    clipped.parent = QStringLiteral("gi");
    Layer groupInner = groupLayer(QStringLiteral("gi"), QStringLiteral("go"), true);
    groupInner.name = QStringLiteral("内グループ");
    Layer adjust = adjustmentLayer(QStringLiteral("adj"),
                                   json(R"({"levels": {"inBlack": 10, "inWhite": 240, "outBlack": 5, "outWhite": 250, "gamma": 1.25},
                                           "hue": -30, "saturation": 20, "lightness": 0})"),
                                   QStringLiteral("go"));
    adjust.name = QStringLiteral("補正");
    Layer groupOuter = groupLayer(QStringLiteral("go"));
    groupOuter.name = QStringLiteral("外グループ");
    groupOuter.blend = QStringLiteral("screen");
    const QList<Layer> layers{bottom, inner, clipped, groupInner, adjust, groupOuter};

    const QByteArray bytes = write(layers, QSize(24, 16));
    QSize size;
    QList<Layer> read;
    QString error;
    QStringList warnings;
    QVERIFY2(readPsd(bytes, &size, &read, &error, &warnings), qPrintable(error));
    QCOMPARE(warnings, QStringList());
    QCOMPARE(size, QSize(24, 16));
    QStringList names;
    for (const Layer &layer : read)
        names.append(layer.name);
    // Seven names from six layers, bottom to top, with children before their group as in the list
    // that was written. The first three keep their index, which the loop below uses.
    QCOMPARE(names, (QStringList{"背景", "内側の層", "c", "内グループ", "補正（レベル補正）", "補正（色相・彩度）", "外グループ"}));

    // The file stores names but not the ids of the layers, so a parent is compared by name, found
    // through the ids the reader gave out. A layer at the top level gives an empty name.
    const auto parentName = [&](const Layer &layer) {
        for (const Layer &other : read)
            if (other.id == layer.parent)
                return other.name;
        return QString();
    };
    QCOMPARE(parentName(read.at(0)), QString());
    QCOMPARE(parentName(read.at(1)), QStringLiteral("内グループ"));
    QCOMPARE(parentName(read.at(2)), QStringLiteral("内グループ"));
    QCOMPARE(parentName(read.at(3)), QStringLiteral("外グループ"));
    QCOMPARE(parentName(read.at(4)), QStringLiteral("外グループ"));
    QCOMPARE(parentName(read.at(6)), QString());

    for (const int i : {0, 1, 2}) {
        const Layer &original = layers.at(i);
        const Layer &back = read.at(i);
        QCOMPARE(QPoint(back.x, back.y), QPoint(original.x, original.y));
        QVERIFY(samePixels(back.image, original.image));
        QCOMPARE(back.visible, original.visible);
        QCOMPARE(back.clip, original.clip);
        QCOMPARE(back.blend, original.blend);
        // Compared in steps of 1/255, the precision of the stored byte; comparing the
        // floating-point values directly could fail on rounding.
        QCOMPARE(std::lround(back.opacity * 255), std::lround(original.opacity * 255));
    }
    QCOMPARE(read.at(1).mask, inner.mask);
    QVERIFY(!read.at(1).maskEnabled);
    QCOMPARE(read.at(3).meta.value("kind").toString(), QStringLiteral("group"));
    QVERIFY(read.at(3).meta.value("collapsed").toBool());
    // The group was given no blend mode of its own, and the "pass" of its section block comes back
    // as pass-through.
    QCOMPARE(read.at(3).blend, QStringLiteral("pass-through"));
    QCOMPARE(read.at(6).blend, QStringLiteral("screen"));
    QCOMPARE(read.at(4).meta.value("adjust").toObject(),
             json(R"({"levels": {"inBlack": 10, "inWhite": 240, "outBlack": 5, "outWhite": 250, "gamma": 1.25}})"));
    QCOMPARE(read.at(5).meta.value("adjust").toObject(), json(R"({"hue": -30, "saturation": 20})"));
}

// Premultiplied to straight and back loses nothing: every alpha with every value up to it.
void PsdWriterTest::everyPremultipliedValueSurvives()
{
    // Alpha a allows a + 1 values, so there are 256 * 257 / 2 = 32896 pairs. At 256 a row that is
    // 128 and a half rows, hence 129; the second half of the last row stays transparent.
    Layer layer = pixelLayer(QStringLiteral("all"), QSize(256, 129), Qt::transparent);
    int i = 0;
    for (int a = 0; a < 256; ++a) {
        for (int v = 0; v <= a; ++v, ++i) {
            auto *line = reinterpret_cast<QRgb *>(layer.image.scanLine(i / 256));
            // Each colour stays at or below a, as premultiplied pixels require. Over the inner
            // loop red climbs from 0 to a while green falls from a to 0. The values are written
            // raw, so this relies on the layer's image being 32-bit premultiplied.
            line[i % 256] = qRgba(v, a - v, v / 2, a);
        }
    }
    const QByteArray bytes = write({layer}, QSize(256, 129));
    QSize size;
    QList<Layer> read;
    QVERIFY(readPsd(bytes, &size, &read));
    QCOMPARE(read.size(), 1);
    const QImage back = read.first().image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(QPoint(read.first().x, read.first().y), QPoint(0, 0));
    QCOMPARE(back.size(), layer.image.size());
    // Compared pixel by pixel so that a failure names the position and both values. pixel()
    // returns the stored value of this format unchanged, so no further conversion can hide a
    // difference.
    for (int y = 0; y < back.height(); ++y)
        for (int x = 0; x < back.width(); ++x)
            if (back.pixel(x, y) != layer.image.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 became %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(layer.image.pixel(x, y), 8, 16)
                                     .arg(back.pixel(x, y), 8, 16)));
}

// Supplies main(). The moc output is included below because the class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_MAIN(PsdWriterTest)
#include "tst_psdwriter.moc"

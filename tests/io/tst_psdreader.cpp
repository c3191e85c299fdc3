/*
 * Builds PSD byte streams in memory with the PsdBuilder helpers, feeds them to readPsd and
 * compares the resulting size, layers, warnings or refusal message with values worked out
 * independently of the reader. The last tests skip whole documents and drive decodePsdChannel,
 * packBitsDecode and the PsdReader cursor directly. Paired slots split the work: a function ending
 * in _data fills a table, and its partner runs once per row. A typical case starts from fileWith
 * and a few records, changes one field, serialises with build and passes the bytes to read. No
 * fixture state lives in the test object, but the decode memory budget outlives a single read, so
 * the test that lowers it also puts it back.
 */
#include "io/decodebudget.h"
#include "io/psdblendmodes.h"
#include "io/psdchannels.h"
#include "io/psdreader.h"
#include "raster/compositor.h"
#include "support/psdbuilder.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <climits>

using namespace Canvas;
using namespace PsdBuilder;

// Qt Test stores table columns by meta type, so the builder lists need to be known to the meta
// type system before addColumn and QFETCH can carry them.
Q_DECLARE_METATYPE(QList<PsdBuilder::Block>)
Q_DECLARE_METATYPE(QList<PsdBuilder::Record>)

namespace {

// Gathers the return value and the four out parameters of one read. When ok is false the other
// members apart from error keep their defaults, so tests check ok before they touch layers.
struct Result {
    bool ok = false;
    QSize size;
    QList<Layer> layers;
    QString error;
    QStringList warnings;
};

// Asks for all four outputs and does no checking itself, which lets the same helper serve reads
// that are expected to fail. The null pointer variants call readPsd directly.
Result read(const QByteArray &bytes)
{
    Result result;
    result.ok = readPsd(bytes, &result.size, &result.layers, &result.error, &result.warnings);
    return result;
}

// The tail of the summary warning for records that made no layer. notRead puts the number in
// front, so the text has to match the reader's wording to the character.
const QString kNotRead = QStringLiteral(" 個のレイヤー（調整レイヤー・空のレイヤーなど）は読み込んでいません");
const QString kUnsupportedChannel = QStringLiteral("未対応の圧縮のチャンネルがありました");

// Builds the full warning from a count: notRead(2) is the digit 2 followed directly by kNotRead.
QString notRead(int count)
{
    return QString::number(count) + kNotRead;
}

// A straight-alpha picture with every channel varying, alpha 0 and 255 included.
QImage straightPicture(int width, int height, quint32 seed)
{
    // The fixed seed makes the same picture on every run, so a failing comparison can be
    // reproduced.
    QRandomGenerator random(seed);
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Alpha follows the diagonals: where x + y is a multiple of 7 the pixel is
            // transparent, on the next diagonal it is opaque, and elsewhere it is random. Pixel
            // (3, 4) has the sum 7 and gets alpha 0. Its colour stays random, so the reader has to
            // clear it when it premultiplies.
            const int alpha = (x + y) % 7 == 0 ? 0 : (x + y) % 7 == 1 ? 255 : int(random.bounded(256));
            line[x] = qRgba(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256)), alpha);
        }
    }
    return picture;
}

// The premultiplied picture a layer of these straight pixels must hold, computed pixel by pixel.
QImage premultipliedReference(const QImage &straight)
{
    // Goes through Qt's own qPremultiply one pixel at a time, so the rounding to match is Qt's and
    // no row or band logic is shared with the code under test.
    QImage out(straight.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < straight.height(); ++y)
        for (int x = 0; x < straight.width(); ++x)
            reinterpret_cast<QRgb *>(out.scanLine(y))[x] = qPremultiply(straight.pixel(x, y));
    return out;
}

// Mask plane values that give a misplaced plane away: one column off changes a value by 10, one
// row off by 1. The largest plane used here is 20 x 18, whose last value is 10 * 19 + 17 = 207, so
// nothing wraps at 256.
quint8 diagonal(int x, int y)
{
    return quint8(10 * x + y);
}

// Sets only the canvas and the records and leaves the other fields at the builder's defaults.
// Tests then override single fields, so a refusal can be traced to that one change.
File fileWith(const QList<Record> &records, int width = 8, int height = 8)
{
    File file;
    file.width = width;
    file.height = height;
    file.records = records;
    return file;
}

// Takes the record by value and returns the changed copy, so it can wrap a builder call inside a
// list.
Record named(Record record, const QByteArray &name)
{
    record.name = name;
    return record;
}

// Returns the first match, or null when there is none. The pointer leads into the caller's list
// and is valid only while that list lives unchanged.
const Layer *layerNamed(const QList<Layer> &layers, const QString &name)
{
    for (const Layer &layer : layers)
        if (layer.name == name)
            return &layer;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. Before a test slot it calls the
// slot of the same name with _data appended, so both names of a pair have to change together.
class PsdReaderTest : public QObject {
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void headerLimits_data();
    void headerLimits();
    void negativeCountReadsAllRecords();
    void pixelLayer();
    void grayscaleLayer();
    void bandedEqualsSerial();
    void blendKeys_data();
    void blendKeys();
    void blendTable();
    void names_data();
    void names();
    void masks_data();
    void masks();
    void groups();
    void groupBlendAndMask_data();
    void groupBlendAndMask();
    void unbalancedDividers();
    void seventeenNestedGroups();
    void compositeFallback_data();
    void compositeFallback();
    void channelCompressions_data();
    void channelCompressions();
    void channelIds();
    void layersFarOutside();
    void adjustmentRecordsAreNotRead();
    void blockLimitsAndSignatures();
    void typeToolBlocks();
    void warningsInOrder();
    void memoryBudget();
    void decodeChannel_data();
    void decodeChannel();
    void packBits_data();
    void packBits();
    void cursor();
};

// Pairs a file with the one message it must be refused with. Most rows damage a single field of an
// otherwise well-formed file, and the exact message shows which check stopped the read.
void PsdReaderTest::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QString notPsd = QStringLiteral("PSD ファイルではありません");
    const QString unsupported = QStringLiteral("未対応の PSD です");
    const QString damaged = QStringLiteral("PSD が壊れています");
    const QString badSize = QStringLiteral("画像の大きさが不正です（16384×16384まで）");
    const QString tooLarge = QStringLiteral("レイヤーが大きすぎます");
    const QString damagedLayerInfo = QStringLiteral("PSD が壊れています（レイヤー情報）");
    const QString damagedPixels = QStringLiteral("PSD が壊れています（画素）");
    const QString damagedComposite = QStringLiteral("PSD が壊れています（合成画像）");
    const Record layer = colourRecord(QRect(1, 1, 3, 2), Qt::red);

    QTest::newRow("3 bytes") << QByteArray("8BP") << notPsd;
    // The length is passed because the literal holds a zero byte. Without it QByteArray would stop
    // there and the row would test a shorter input.
    QTest::newRow("other signature") << QByteArray("8BPX\0\1", 6) << notPsd;
    // The signature is right but the version has only one of its two bytes. That counts as an
    // unsupported file, not as a foreign or damaged one.
    QTest::newRow("signature and one byte") << QByteArray("8BPS\0", 5) << unsupported;
    File version = fileWith({layer});
    // Version 2 has a message of its own that names the large format, while 0 and 3 share the
    // general one.
    version.version = 2;
    QTest::newRow("version 2") << build(version) << QStringLiteral("PSB（大きな画像の形式）は開けません");
    version.version = 0;
    QTest::newRow("version 0") << build(version) << unsupported;
    version.version = 3;
    QTest::newRow("version 3") << build(version) << unsupported;
    // The header takes 26 bytes, so 25 is the longest cut that still leaves it incomplete.
    QTest::newRow("header cut short") << build(fileWith({layer})).left(25) << damaged;

    File depth = fileWith({layer});
    depth.depth = 16;
    // The message reports the depth and the mode number found in the file. Mode stays at 3 here,
    // so only the depth can cause the refusal.
    QTest::newRow("16-bit RGB") << build(depth)
                                << QStringLiteral("8bit の RGB・グレースケールの PSD だけ開けます（16bit・モード 3）");
    File mode = fileWith({layer});
    mode.mode = 4;
    QTest::newRow("8-bit CMYK") << build(mode)
                                << QStringLiteral("8bit の RGB・グレースケールの PSD だけ開けます（8bit・モード 4）");
    mode.mode = 2;
    QTest::newRow("indexed") << build(mode)
                             << QStringLiteral("8bit の RGB・グレースケールの PSD だけ開けます（8bit・モード 2）");

    // Tries zero and one past the limit on each side separately, so a check that forgets one
    // dimension fails. The accepted ends, 1 and 16384, are covered by headerLimits.
    for (const QSize &size : {QSize(0, 8), QSize(8, 0), QSize(16385, 8), QSize(8, 16385)}) {
        File file = fileWith({layer}, size.width(), size.height());
        file.composite = QByteArray();
        QTest::addRow("size %dx%d", size.width(), size.height()) << build(file) << badSize;
    }

    File colourMode = fileWith({});
    // Section lengths are unsigned 32-bit values. The data would start at byte 30, and 30 +
    // 0xFFFFFFF0 wraps to 14 in 32 bits, which is inside the file. The end of the section has to
    // be compared in a wider type or against the bytes remaining.
    colourMode.colourModeLength = 0xFFFFFFF0u;
    QTest::newRow("colour mode data past the end") << build(colourMode) << damaged;
    File resources = fileWith({});
    resources.imageResourcesLength = 0xFFFFFFFFu;
    QTest::newRow("image resources past the end") << build(resources) << damaged;
    File section = fileWith({});
    section.layerSectionLength = 0xFFFFFF00u;
    QTest::newRow("layer section past the end, no layers") << build(section) << damaged;

    File many = fileWith({});
    // Only the count is raised and no records are written. The answer is "too many layers" and not
    // "damaged", so the count must be checked before the first record is read.
    many.layerCount = 4097;
    QTest::newRow("4097 records") << build(many) << QStringLiteral("レイヤーが多すぎます");
    // The count is signed, and the limit applies to its magnitude.
    many.negativeCount = true;
    QTest::newRow("-4097 records") << build(many) << QStringLiteral("レイヤーが多すぎます");

    Record channels = layer;
    // Fills the record up to 57 channels. The added ones are well formed, which leaves their
    // number as the only ground for the refusal.
    while (channels.channels.size() < 57)
        channels.channels.append(Channel{5, channelData(plane(3, 2, 0), 3, 2, 0)});
    QTest::newRow("57 channels") << build(fileWith({channels})) << damaged;

    Record signature = layer;
    signature.signature = "8BIX";
    QTest::newRow("blend signature") << build(fileWith({signature})) << QStringLiteral("PSD が壊れています（レイヤー）");

    File cut = fileWith({Record()});
    cut.layerCount = 3; // the second record runs into the global mask information and the end
    cut.composite = QByteArray();
    QTest::newRow("records run past the end") << build(cut) << damagedLayerInfo;
    // Cuts after the header (26), three section lengths (12), the layer info length (4), the layer
    // count (2), the rectangle (16), the channel count (2) and two channel entries of 6 bytes. The
    // record announces four channels, so the reader runs out in the middle of the list.
    QTest::newRow("file ends inside a record") << build(fileWith({layer})).left(26 + 12 + 4 + 2 + 16 + 2 + 12)
                                               << damagedLayerInfo;
    Record mask = layer;
    // The mask, extra data and block lengths are nested inside one another. Each gets a value
    // close to 2^32 in turn, so a wrapped sum at any of the three levels would show.
    mask.maskLength = 0xFFFFFFF0u;
    QTest::newRow("mask length near 2^32") << build(fileWith({mask})) << damagedLayerInfo;
    Record extra = layer;
    extra.extraLength = 0xFFFFFFFFu;
    QTest::newRow("extra data length near 2^32") << build(fileWith({extra})) << damagedLayerInfo;
    Record block = layer;
    // The block holds 4 bytes but declares 0xFFFFFFF0. The last member overrides the length the
    // builder would otherwise write.
    block.blocks.append(Block{"abcd", QByteArray(4, 'x'), "8BIM", 0xFFFFFFF0u});
    QTest::newRow("block length near 2^32") << build(fileWith({block})) << damagedLayerInfo;

    Record shortChannel = layer;
    // Declares 10000 bytes more than the channel has. That is more than the rest of this small
    // file, so the bytes that follow the channel cannot make up the difference.
    shortChannel.channels.last().length = quint32(shortChannel.channels.last().data.size() + 10000);
    QTest::newRow("channel data cut short") << build(fileWith({shortChannel})) << damagedPixels;
    Record hugeChannel = layer;
    hugeChannel.channels.first().length = 0xFFFFFFFEu;
    QTest::newRow("channel length near 2^32") << build(fileWith({hugeChannel})) << damagedPixels;

    Record area = layer;
    area.setRect(QRect(0, 0, 16385, 16384));
    // Two bytes of channel data are far too few for such an area. The refusal therefore has to
    // come from the rectangle, before the pixels are looked at or room is made for them.
    area.channels = {Channel{0, QByteArray(2, '\0')}};
    QTest::newRow("area 16385 x 16384") << build(fileWith({area})) << tooLarge;
    Record wide = layer;
    // The edges are set one by one because this width does not fit QRect's int. It is 4294967295,
    // and a 32-bit subtraction would turn it into -1, which could pass for an empty rectangle.
    wide.top = 0;
    wide.bottom = 1;
    wide.left = INT_MIN;
    wide.right = INT_MAX;
    wide.channels = {Channel{0, QByteArray(2, '\0')}};
    QTest::newRow("edges -2147483648 to 2147483647") << build(fileWith({wide})) << tooLarge;
    Record everywhere = wide;
    // With both sides at 2^32 - 1 the area exceeds the signed 64-bit range as well, so the sides
    // cannot simply be multiplied as qint64 and compared afterwards.
    everywhere.top = INT_MIN;
    everywhere.bottom = INT_MAX;
    QTest::newRow("both sides 2^32") << build(fileWith({everywhere})) << tooLarge;
    Record maskArea = layer;
    // The layer itself stays at 3 x 2, so the row passes only if the mask rectangle is measured on
    // its own.
    maskArea.mask = maskData(QRect(-8192, -8192, 16385, 16385));
    maskArea.channels.append(Channel{-2, QByteArray(2, '\0')});
    QTest::newRow("mask area too large") << build(fileWith({maskArea})) << tooLarge;

    File zip = fileWith({});
    zip.composite = composite({plane(8, 8, 1), plane(8, 8, 2), plane(8, 8, 3)}, 8, 8, 0);
    // Byte 1 is the low byte of the big-endian compression number at the start of the composite,
    // so raw (0) becomes 2. Layer channels are read in that compression, the composite is not.
    zip.composite->data()[1] = 2;
    QTest::newRow("composite in zlib") << build(zip) << QStringLiteral("未対応の圧縮の PSD です");
    File shortComposite = fileWith({});
    // The third plane has seven rows instead of eight, which leaves the raw data 8 bytes short.
    shortComposite.composite = composite({plane(8, 8, 1), plane(8, 8, 2), plane(8, 7, 3)}, 8, 8, 0);
    QTest::newRow("raw composite cut short") << build(shortComposite) << damagedComposite;
    File noTable = fileWith({});
    // Holds compression 1 and a single row length, where three channels of eight rows need 24 of
    // them.
    noTable.composite = QByteArray("\0\1\0\2", 4);
    QTest::newRow("PackBits table past the end") << build(noTable) << damagedComposite;
    File longRow = fileWith({});
    longRow.composite = composite({plane(8, 8, 1), plane(8, 8, 2), plane(8, 8, 3)}, 8, 8, 1);
    // The first row's runs repeat its byte nine times into a row of eight.
    longRow.composite->replace(2 + 3 * 8 * 2, 2, QByteArray("\xF8\x01", 2));
    QTest::newRow("PackBits row overshoots") << build(longRow) << damagedComposite;
    File shortRow = fileWith({});
    shortRow.composite = composite({plane(8, 8, 1), plane(8, 8, 2), plane(8, 8, 3)}, 8, 8, 1);
    // Offset 50 skips the compression number and 24 two-byte row lengths and lands on the first
    // packed row. 0xFA is -6, which repeats its byte 7 times where the row needs 8. The packed
    // length stays 2, so the table still agrees with the data.
    shortRow.composite->replace(2 + 3 * 8 * 2, 2, QByteArray("\xFA\x01", 2));
    QTest::newRow("PackBits row ends short") << build(shortRow) << damagedComposite;
    File twoChannels = fileWith({});
    // An RGB picture needs three colour planes, and a missing one is not replaced by a default.
    twoChannels.channels = 2;
    QTest::newRow("RGB composite of two channels") << build(twoChannels) << damagedComposite;
    File noChannels = fileWith({});
    noChannels.mode = 1;
    noChannels.channels = 0;
    QTest::newRow("grayscale composite of no channel") << build(noChannels) << damagedComposite;
}

// Every refusal stores its one message and leaves what the caller handed in as it was.
void PsdReaderTest::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // The size 3 x 4, the id "keep" and the warning "before" stand for data the caller already
    // had. A reader that wrote to any of them before knowing that the file is good would fail
    // below.
    QSize size(3, 4);
    Layer sentinel;
    sentinel.id = QStringLiteral("keep");
    QList<Layer> layers{sentinel};
    QString error;
    QStringList warnings{QStringLiteral("before")};
    QVERIFY(!readPsd(bytes, &size, &layers, &error, &warnings));
    QCOMPARE(error, message);
    QCOMPARE(size, QSize(3, 4));
    QCOMPARE(layers.size(), 1);
    QCOMPARE(layers.first().id, QStringLiteral("keep"));
    QCOMPARE(warnings, QStringList{QStringLiteral("before")});
    // All outputs are optional on the failing path too, so storing the message must allow for a
    // null error pointer.
    QVERIFY(!readPsd(bytes, nullptr, nullptr, nullptr, nullptr));
}

// Covers the smallest and the largest canvas. The 16384 x 3 row is far from square, so swapped
// width and height would show.
void PsdReaderTest::headerLimits_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("1 x 1") << 1 << 1;
    QTest::newRow("16384 x 16384") << 16384 << 16384;
    QTest::newRow("16384 x 3") << 16384 << 3;
}

void PsdReaderTest::headerLimits()
{
    QFETCH(int, width);
    QFETCH(int, height);
    // One pixel of layer keeps the file tiny even when the canvas is 16384 on both sides.
    File file = fileWith({colourRecord(QRect(0, 0, 1, 1), Qt::blue)}, width, height);
    file.composite = QByteArray(); // a layer is there, so the composite is never looked at
    const Result result = read(build(file));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.size, QSize(width, height));
    QCOMPARE(result.layers.size(), 1);
}

// A negative layer count is legal in PSD: the magnitude is the number of records and the sign only
// says something about the composite's alpha. Here -3 has to yield three layers in file order,
// where a loop running up to the signed value would yield none.
void PsdReaderTest::negativeCountReadsAllRecords()
{
    File file = fileWith({named(colourRecord(QRect(0, 0, 2, 2), Qt::red), "a"),
                          named(colourRecord(QRect(1, 1, 2, 2), Qt::green), "b"),
                          named(colourRecord(QRect(2, 2, 2, 2), Qt::blue), "c")});
    file.negativeCount = true;
    const Result result = read(build(file));
    QVERIFY2(result.ok, qPrintable(result.error));
    QStringList names;
    for (const Layer &layer : result.layers)
        names.append(layer.name);
    QCOMPARE(names, QStringList({"a", "b", "c"}));
}

void PsdReaderTest::pixelLayer()
{
    const QImage picture = straightPicture(5, 4, 3);
    // The picture starts two pixels left of the canvas. It must come back whole with its offset,
    // not cropped to the canvas.
    Record record = pixelRecord(picture, QPoint(-2, 3), 1);
    // The byte 0xE9 is é in Latin-1 but is not valid UTF-8 on its own, so the name comparison
    // below also checks which decoding is used.
    record.name = "Caf\xe9";
    record.opacity = 128;
    record.clipping = 1;
    record.flags = 2 | 8; // hidden, and a bit that means nothing here
    Record plain = colourRecord(QRect(0, 0, 2, 2), QColor(10, 20, 30));
    plain.channels.removeFirst(); // no transparency channel: opaque
    const Result result = read(build(fileWith({record, plain})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.size, QSize(8, 8));
    QCOMPARE(result.warnings, QStringList());
    QCOMPARE(result.layers.size(), 2);

    const Layer &layer = result.layers.at(0);
    QCOMPARE(layer.name, QStringLiteral("Café"));
    QCOMPARE(layer.image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(layer.image, premultipliedReference(picture));
    QCOMPARE(QPoint(layer.x, layer.y), QPoint(-2, 3));
    // The stored byte maps to opacity by a division by 255, so 128 gives a little over one half
    // and 255 gives exactly 1.
    QCOMPARE(layer.opacity, 128 / 255.0);
    QVERIFY(!layer.visible);
    QVERIFY(layer.clip);
    QCOMPARE(layer.blend, QStringLiteral("normal"));
    QVERIFY(layer.mask.isNull());
    QVERIFY(layer.meta.isEmpty());
    QVERIFY(layer.parent.isEmpty());
    QVERIFY(!layer.locked);
    QCOMPARE(layer.version, 0);
    // Ids are made up by the reader, so only their form can be checked: 12 characters that the
    // document accepts. Further down the two layers are also required to have different ids.
    QCOMPARE(layer.id.size(), 12);
    QVERIFY(isAcceptableLayerId(layer.id));

    const Layer &opaque = result.layers.at(1);
    // This record was given no name, and the reader supplies its default one.
    QCOMPARE(opaque.name, QStringLiteral("レイヤー"));
    QVERIFY(opaque.visible);
    QVERIFY(!opaque.clip);
    QCOMPARE(opaque.image.pixel(1, 1), qRgba(10, 20, 30, 255));
    QVERIFY(opaque.id != layer.id);
}

void PsdReaderTest::grayscaleLayer()
{
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(qRgba(200, 0, 0, 100)); // the red values stand for the gray channel
    File file = fileWith({pixelRecord(picture, QPoint(1, 1), 2, true)});
    file.mode = 1;
    file.channels = 1;
    const Result result = read(build(file));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 1);
    // The gray value 200 has to appear in all three colours before premultiplying with alpha 100.
    // The point (2, 1) is the last pixel of the 3 x 2 picture, so it also depends on the row
    // length being right.
    QCOMPARE(result.layers.first().image.pixel(2, 1), qPremultiply(qRgba(200, 200, 200, 100)));
}

// Large enough for many row bands: the parallel result, the serial one on a pool thread and the
// per-pixel reference agree.
void PsdReaderTest::bandedEqualsSerial()
{
    const QImage picture = straightPicture(300, 333, 11);
    const QByteArray bytes = build(fileWith({pixelRecord(picture, QPoint(0, 0), 0)}, 300, 333));
    const Result banded = read(bytes);
    QVERIFY2(banded.ok, qPrintable(banded.error));
    // result() blocks until the read has finished, which keeps the variables captured by reference
    // alive for as long as the pool thread uses them.
    const Result serial = QtConcurrent::run([&] { return read(bytes); }).result();
    QCOMPARE(banded.layers.first().image, serial.layers.first().image);
    QCOMPARE(banded.layers.first().image, premultipliedReference(picture));

    // This local hides the builder function of the same name, which is why the call below spells
    // out PsdBuilder::composite.
    File composite = fileWith({}, 300, 333);
    QList<QByteArray> planes(4);
    for (int y = 0; y < 333; ++y)
        for (int x = 0; x < 300; ++x) {
            // The planes are filled row by row with straight values, and alpha becomes the fourth
            // plane. The composite path has to premultiply just as the layer path does, so both
            // are held against the same reference.
            const QRgb p = picture.pixel(x, y);
            planes[0].append(char(qRed(p)));
            planes[1].append(char(qGreen(p)));
            planes[2].append(char(qBlue(p)));
            planes[3].append(char(qAlpha(p)));
        }
    composite.channels = 4;
    composite.composite = PsdBuilder::composite(planes, 300, 333, 1);
    const Result flat = read(build(composite));
    QVERIFY2(flat.ok, qPrintable(flat.error));
    QCOMPARE(flat.layers.first().image, premultipliedReference(picture));
}

void PsdReaderTest::blendKeys_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("blend");
    QTest::addColumn<QStringList>("warnings");
    // Takes its rows from the reader's own table, so a mode added there is tested here without
    // further work. The key "pass" is left out because a pixel layer cannot pass through; the row
    // after the loop expects it to become normal without a warning.
    for (const PsdBlendMode &row : psdBlendModes) {
        if (QByteArray(row.key) != "pass")
            QTest::newRow(row.key) << QByteArray(row.key) << QString::fromLatin1(row.name) << QStringList();
    }
    QTest::newRow("pass on a pixel layer") << QByteArray("pass") << "normal" << QStringList();
    // An unknown key falls back to normal, and the warning quotes both the layer name and the raw
    // key.
    QTest::newRow("unknown") << QByteArray("zzzz") << "normal"
                             << QStringList{QStringLiteral("「光」の合成モード（zzzz）は通常にしました")};
    // Keys are compared byte for byte, so upper case does not match.
    QTest::newRow("letter case counts") << QByteArray("MUL ") << "normal"
                                        << QStringList{QStringLiteral("「光」の合成モード（MUL ）は通常にしました")};
    // The trailing blank belongs to the key "mul ", and a zero byte in its place is a different
    // key. The explicit length 4 keeps that zero, and it reappears inside the warning text.
    QTest::newRow("multiply without its blank") << QByteArray("mul\0", 4) << "normal"
                                                << QStringList{QStringLiteral("「光」の合成モード（mul")
                                                               + QChar(u'\0') + QStringLiteral("）は通常にしました")};
}

void PsdReaderTest::blendKeys()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, blend);
    QFETCH(QStringList, warnings);
    Record record = colourRecord(QRect(0, 0, 2, 2), Qt::gray);
    record.blendKey = key;
    // The name arrives in a block that follows the blend key in the record. The warning must show
    // it, so it can only be worded once the blocks have been read.
    record.blocks.append(luni(QStringLiteral("光")));
    const Result result = read(build(fileWith({record})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.first().blend, blend);
    QCOMPARE(result.warnings, warnings);

    // Without a warnings list the layer comes out the same.
    QList<Layer> layers;
    QSize size;
    QVERIFY(readPsd(build(fileWith({record})), &size, &layers, nullptr, nullptr));
    QCOMPARE(layers.first().blend, blend);
}

void PsdReaderTest::blendTable()
{
    // Pins the table at 14 entries, so adding or removing a mode needs a change here as well.
    QCOMPARE(std::size(psdBlendModes), size_t(14));
    // Converts each entry in both directions. This holds only while no key and no name occurs
    // twice, since a duplicate would come back as the entry found first.
    for (const PsdBlendMode &row : psdBlendModes) {
        QCOMPARE(QByteArray(row.key).size(), 4);
        QCOMPARE(blendModeFromPsdKey(QByteArray(row.key)), QString::fromLatin1(row.name));
        QCOMPARE(psdKeyFromBlendMode(QString::fromLatin1(row.name)), QByteArray(row.key));
    }
    // Keys of three or five bytes match nothing. The empty result lets a caller tell an unknown
    // key from a real "normal" and warn about it.
    QCOMPARE(blendModeFromPsdKey("mul"), QString());
    QCOMPARE(blendModeFromPsdKey("mul  "), QString());
    // In the other direction there is no such signal: a name that is unknown, differs in case or
    // is empty is written as "norm".
    QCOMPARE(psdKeyFromBlendMode(QStringLiteral("Multiply")), QByteArray("norm"));
    QCOMPARE(psdKeyFromBlendMode(QStringLiteral("hue")), QByteArray("norm"));
    QCOMPARE(psdKeyFromBlendMode(QString()), QByteArray("norm"));
}

// A layer has a Latin-1 name in its record and may have a Unicode one in a "luni" block. The rows
// fix which of them wins and how the winner is cut to 80 UTF-16 units.
void PsdReaderTest::names_data()
{
    QTest::addColumn<QByteArray>("latin1");
    QTest::addColumn<QList<Block>>("blocks");
    QTest::addColumn<QString>("name");

    const QString hundred = QString(100, QChar(u'名'));
    QTest::newRow("Latin-1 only") << QByteArray("Layer 1") << QList<Block>{} << "Layer 1";
    QTest::newRow("luni replaces") << QByteArray("?????") << QList<Block>{luni(QStringLiteral("背景の空"))} << "背景の空";
    QTest::newRow("empty luni keeps the Latin-1 name") << QByteArray("kept") << QList<Block>{luni(QString())} << "kept";
    // The limit applies to the Unicode name as well as to the Latin-1 one in the next row.
    QTest::newRow("100 characters keep 80") << QByteArray() << QList<Block>{luni(hundred)} << hundred.left(80);
    QTest::newRow("long Latin-1 name cut") << QByteArray(120, 'a') << QList<Block>{} << QString(80, QChar(u'a'));
    // The emoji takes two UTF-16 units, at positions 80 and 81. A plain cut at 80 would keep only
    // its first half, so the whole character goes and 79 units remain.
    QString paired = QString(79, QChar(u'a')) + QStringLiteral("😀z");
    QTest::newRow("no half of a surrogate pair") << QByteArray() << QList<Block>{luni(paired)} << QString(79, QChar(u'a'));
    Block counted = luni(QStringLiteral("abc"));
    counted.data[3] = 10; // claims ten units, the block holds three
    QTest::newRow("luni count past its block") << QByteArray("x") << QList<Block>{counted} << "abc";
    Block many = luni(QString(2000, QChar(u'b')));
    QTest::newRow("luni of 2000 units") << QByteArray("x") << QList<Block>{many} << QString(80, QChar(u'b'));
    // Three bytes cannot hold the four-byte count a "luni" block starts with. The block is passed
    // over and the record's own name stays.
    QTest::newRow("luni of 3 bytes is skipped") << QByteArray("x") << QList<Block>{Block{"luni", QByteArray("\0\0\0", 3)}}
                                                << "x";
    // With two such blocks the second replaces the first. blockLimitsAndSignatures relies on this
    // as well.
    QTest::newRow("later luni wins") << QByteArray("x")
                                     << QList<Block>{luni(QStringLiteral("一")), luni(QStringLiteral("二"))} << "二";
}

void PsdReaderTest::names()
{
    QFETCH(QByteArray, latin1);
    QFETCH(QList<Block>, blocks);
    QFETCH(QString, name);
    Record record = colourRecord(QRect(0, 0, 1, 1), Qt::red);
    record.name = latin1;
    record.blocks = blocks;
    const Result result = read(build(fileWith({record})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.first().name, name);
}

// Places the mask rectangle inside, around, across and away from the layer, and runs through the
// compressions along the way.
void PsdReaderTest::masks_data()
{
    QTest::addColumn<QRect>("maskRect");
    QTest::addColumn<int>("defaultColor");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("compression");
    QTest::addColumn<bool>("expectMask");

    // The layer covers (10, 10) to (20, 20).
    QTest::newRow("inside the layer") << QRect(12, 13, 4, 5) << 0 << 0 << 0 << true;
    // Covers the whole layer, so the default 255 must not appear anywhere in the result.
    QTest::newRow("larger than the layer") << QRect(5, 6, 20, 18) << 255 << 0 << 1 << true;
    // The two rectangles share only x 17 to 19 and y 10 to 11, which is 6 of the layer's 100
    // pixels. The others take the default 30.
    QTest::newRow("overlapping one corner") << QRect(17, 2, 10, 10) << 30 << 0 << 2 << true;
    // Nothing overlaps, yet the mask is kept, because its default 77 still applies to the whole
    // layer.
    QTest::newRow("outside the layer") << QRect(30, 30, 4, 4) << 77 << 0 << 0 << true;
    // Flag 2 switches the mask off but does not drop it. Its pixels are still compared.
    QTest::newRow("disabled") << QRect(12, 12, 4, 4) << 0 << 2 << 3 << true;
    QTest::newRow("empty rectangle") << QRect(12, 12, 0, 4) << 0 << 0 << 0 << false;
    // A mask plane that cannot be decoded costs the layer its mask, not its place in the list.
    QTest::newRow("unsupported compression") << QRect(12, 12, 4, 4) << 0 << 0 << 4 << false;
}

// The mask is the layer's size: the plane where it overlaps the layer, the default colour elsewhere.
void PsdReaderTest::masks()
{
    QFETCH(QRect, maskRect);
    QFETCH(int, defaultColor);
    QFETCH(int, flags);
    QFETCH(int, compression);
    QFETCH(bool, expectMask);
    const QRect layerRect(10, 10, 10, 10);
    Record record = colourRecord(layerRect, Qt::red);
    record.mask = maskData(maskRect, defaultColor, flags);
    // An empty rectangle has no pixels to encode, so its channel consists of the compression
    // number alone.
    if (!maskRect.isEmpty())
        record.channels.append(maskChannel(maskRect, compression, diagonal));
    else
        record.channels.append(Channel{-2, QByteArray(2, '\0')});
    const Result result = read(build(fileWith({record}, 40, 40)));
    QVERIFY2(result.ok, qPrintable(result.error));
    const Layer &layer = result.layers.first();
    QCOMPARE(layer.mask.isNull(), !expectMask);
    if (!expectMask) {
        // Without a mask the enabled flag keeps its default of true.
        QVERIFY(layer.maskEnabled);
        return;
    }
    QCOMPARE(layer.mask.format(), QImage::Format_Grayscale8);
    QCOMPARE(layer.mask.size(), layerRect.size());
    QCOMPARE(layer.maskEnabled, !(flags & 2));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Layer pixels are moved to canvas coordinates first and from there into the mask. For
            // the mask at (17, 2), layer pixel (8, 1) is canvas (18, 11) and mask pixel (1, 9),
            // which gives 19. Layer pixel (0, 0) lies outside the mask and gives 30.
            const QPoint canvas(x + 10, y + 10);
            const int expected = maskRect.contains(canvas)
                                     ? diagonal(canvas.x() - maskRect.left(), canvas.y() - maskRect.top())
                                     : defaultColor;
            QCOMPARE(int(layer.mask.constScanLine(y)[x]), expected);
        }
}

// Records are stored from the bottom layer up, so a group begins with its divider and ends with
// its folder record. The two dividers open the outer and the inner group, "closed" ends the inner
// one and the unnamed folder ends the outer one. A group therefore follows its children in the
// result.
void PsdReaderTest::groups()
{
    Record inner = named(colourRecord(QRect(1, 1, 2, 2), Qt::red), "inner");
    Record outside = named(colourRecord(QRect(0, 0, 2, 2), Qt::blue), "outside");
    Record closed = groupStart("closed", true);
    closed.opacity = 51;
    closed.flags = 2;
    Record open = groupStart("", false);
    const Result result = read(build(fileWith({groupEnd(), groupEnd(), inner, closed, open, outside})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 4);
    const Layer &in = result.layers.at(0);
    const Layer &group = result.layers.at(1);
    const Layer &outer = result.layers.at(2);
    QCOMPARE(in.name, QStringLiteral("inner"));
    QCOMPARE(group.name, QStringLiteral("closed"));
    QCOMPARE(outer.name, QStringLiteral("グループ"));
    QCOMPARE(result.layers.at(3).name, QStringLiteral("outside"));

    // Children are linked by id and not by position, and an empty parent means the top level.
    QCOMPARE(in.parent, group.id);
    QCOMPARE(group.parent, outer.id);
    QVERIFY(outer.parent.isEmpty());
    QVERIFY(result.layers.at(3).parent.isEmpty());

    QVERIFY(isGroupLayer(group));
    // The key "collapsed" is present only for a closed folder. An open one has "kind" alone and
    // not a false value.
    QCOMPARE(group.meta, QJsonObject({{"kind", "group"}, {"collapsed", true}}));
    QCOMPARE(outer.meta, QJsonObject({{"kind", "group"}}));
    QCOMPARE(group.blend, QStringLiteral("pass-through"));
    QCOMPARE(group.opacity, 51 / 255.0);
    QVERIFY(!group.visible);
    QVERIFY(!group.clip);
    // A group has no rectangle of its own, so it gets a transparent picture of the canvas size at
    // the origin.
    QCOMPARE(group.image.size(), QSize(8, 8));
    QCOMPARE(group.image.pixel(3, 3), 0u);
    QVERIFY(group.mask.isNull());
    QCOMPARE(QPoint(group.x, group.y), QPoint(0, 0));
    // Nothing paints into a group's picture: one transparent canvas serves them all.
    QCOMPARE(group.image.cacheKey(), outer.image.cacheKey());
    QCOMPARE(result.warnings, QStringList());
}

// A group can carry two blend keys, one in the record and one in its section block. The rows fix
// their priority and what an unknown key turns into.
void PsdReaderTest::groupBlendAndMask_data()
{
    QTest::addColumn<QByteArray>("recordKey");
    QTest::addColumn<QByteArray>("sectionKey");
    QTest::addColumn<QString>("blend");
    QTest::newRow("section norm") << QByteArray("pass") << QByteArray("norm") << "normal";
    QTest::newRow("section pass") << QByteArray("norm") << QByteArray("pass") << "pass-through";
    // An unknown section key does not fall back to the record's key, or the "norm" here would give
    // normal. The group becomes pass-through.
    QTest::newRow("section unknown") << QByteArray("norm") << QByteArray("what") << "pass-through";
    QTest::newRow("no section key: the record's") << QByteArray("mul ") << QByteArray() << "multiply";
    QTest::newRow("no section key, unknown record key") << QByteArray("huh?") << QByteArray() << "pass-through";
}

void PsdReaderTest::groupBlendAndMask()
{
    QFETCH(QByteArray, recordKey);
    QFETCH(QByteArray, sectionKey);
    QFETCH(QString, blend);
    Record group = groupStart("g", false, sectionKey);
    group.blendKey = recordKey;
    // The group's mask reaches past the canvas on the left and the top.
    const QRect maskRect(-2, -1, 5, 4);
    group.mask = maskData(maskRect, 40, 2);
    group.channels.append(maskChannel(maskRect, 1, diagonal));
    const Result result = read(build(fileWith({groupEnd(), colourRecord(QRect(0, 0, 2, 2), Qt::red), group})));
    QVERIFY2(result.ok, qPrintable(result.error));
    const Layer &g = result.layers.last();
    QCOMPARE(g.blend, blend);
    QCOMPARE(result.warnings, QStringList()); // groups never warn about their blend
    // A group's mask is spread over the whole canvas, unlike a pixel layer's, which takes the size
    // of its layer.
    QCOMPARE(g.mask.size(), QSize(8, 8));
    QVERIFY(!g.maskEnabled);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Adding 2 and 1 turns canvas coordinates into mask coordinates. Canvas (0, 0) is mask
            // pixel (2, 1) and holds 21, while canvas (3, 0) is just past the mask's right edge
            // and holds the default 40.
            const int expected = maskRect.contains(x, y) ? diagonal(x + 2, y + 1) : 40;
            QCOMPARE(int(g.mask.constScanLine(y)[x]), expected);
        }
}

// A folder without its divider makes no layer; a divider without its folder leaves a parent that
// names no group, which the document's tree normalisation clears.
void PsdReaderTest::unbalancedDividers()
{
    const Result lone = read(build(fileWith({named(colourRecord(QRect(0, 0, 2, 2), Qt::red), "a"), groupStart("lost")})));
    QVERIFY2(lone.ok, qPrintable(lone.error));
    QCOMPARE(lone.layers.size(), 1);
    QVERIFY(lone.layers.first().parent.isEmpty());

    // The layer already has a 12-character parent although no folder record follows. The group's
    // id must therefore exist from the divider on, before its folder is met.
    const Result open = read(build(fileWith({groupEnd(), named(colourRecord(QRect(0, 0, 2, 2), Qt::red), "a")})));
    QVERIFY2(open.ok, qPrintable(open.error));
    QCOMPARE(open.layers.size(), 1);
    QVERIFY(!open.layers.first().parent.isEmpty());
    QCOMPARE(open.layers.first().parent.size(), 12);
}

void PsdReaderTest::seventeenNestedGroups()
{
    QList<Record> records;
    for (int i = 0; i < 17; ++i)
        records.append(groupEnd());
    records.append(named(colourRecord(QRect(0, 0, 2, 2), Qt::red), "deep"));
    // Folder records close the innermost group first, so "g17" pairs with the last divider and
    // "g1" with the first. Nesting is limited to 16 levels, which makes the seventeenth the one
    // that is left out.
    for (int i = 17; i >= 1; --i)
        records.append(groupStart("g" + QByteArray::number(i)));
    const Result result = read(build(fileWith(records)));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 17); // the innermost group "g17" is not made
    QVERIFY(!layerNamed(result.layers, "g17"));
    QVERIFY(result.layers.first().parent.isEmpty()); // its layer sits at the top level
    QString parent;
    // Walks from the outermost group inwards. The parent starts empty for "g1" and is then the id
    // of the group just visited, so one wrong link breaks the chain.
    for (int i = 1; i <= 16; ++i) {
        const Layer *group = layerNamed(result.layers, "g" + QString::number(i));
        QVERIFY(group);
        QCOMPARE(group->parent, parent);
        parent = group->id;
    }
}

// When no record yields a pixel layer, the flattened composite becomes a single background layer.
// The rows vary the colour mode, the number of planes and the records that lead to this.
void PsdReaderTest::compositeFallback_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("compression");
    QTest::addColumn<QList<Record>>("records");
    QTest::addColumn<QRgb>("pixel");
    QTest::addColumn<QStringList>("warnings");

    // A default record has an empty rectangle, so there are no pixels to make a layer from.
    Record empty1 = named(Record(), "empty 1");
    Record empty2 = named(Record(), "empty 2");
    // A group alone does not count as content. It vanishes from the result, and the warning counts
    // the two empty layers but not the group.
    const QList<Record> groupOfEmpties{groupEnd(), empty1, empty2, groupStart("only a group")};
    // Planes hold 10, 20, 30, 40, 50 in channel order.
    QTest::newRow("RGB, 3 channels: opaque") << 3 << 3 << 0 << QList<Record>{} << qRgb(10, 20, 30) << QStringList();
    QTest::newRow("RGB, 4 channels: alpha") << 3 << 4 << 0 << QList<Record>{} << qPremultiply(qRgba(10, 20, 30, 40))
                                            << QStringList();
    // The fifth plane, with the value 50, is ignored, and alpha still comes from the fourth.
    QTest::newRow("RGB, 5 channels in PackBits") << 3 << 5 << 1 << QList<Record>{}
                                                 << qPremultiply(qRgba(10, 20, 30, 40)) << QStringList();
    // Grayscale has one colour plane, so alpha is already the second: gray 10 with alpha 20.
    QTest::newRow("grayscale, 2 channels: alpha") << 1 << 2 << 1 << QList<Record>{}
                                                  << qPremultiply(qRgba(10, 10, 10, 20)) << QStringList();
    QTest::newRow("grayscale, 1 channel") << 1 << 1 << 0 << QList<Record>{} << qRgb(10, 10, 10) << QStringList();
    QTest::newRow("grayscale, 4 channels") << 1 << 4 << 1 << QList<Record>{} << qPremultiply(qRgba(10, 10, 10, 20))
                                           << QStringList();
    QTest::newRow("a group of empty layers") << 3 << 3 << 1 << groupOfEmpties << qRgb(10, 20, 30)
                                             << QStringList{notRead(2)};
    Record levels = colourRecord(QRect(0, 0, 2, 2), Qt::red);
    levels.blocks.append(Block{"levl", QByteArray(4, '\0')});
    QTest::newRow("only an adjustment layer") << 3 << 3 << 0 << QList<Record>{levels} << qRgb(10, 20, 30)
                                              << QStringList{notRead(1)};
}

void PsdReaderTest::compositeFallback()
{
    QFETCH(int, mode);
    QFETCH(int, channels);
    QFETCH(int, compression);
    QFETCH(QList<Record>, records);
    QFETCH(QRgb, pixel);
    QFETCH(QStringList, warnings);
    File file = fileWith(records, 6, 5);
    file.mode = mode;
    file.channels = channels;
    QList<QByteArray> planes;
    for (int c = 0; c < channels; ++c)
        planes.append(plane(6, 5, quint8(10 * (c + 1))));
    file.composite = composite(planes, 6, 5, compression);
    const Result result = read(build(file));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.size, QSize(6, 5));
    QCOMPARE(result.layers.size(), 1);
    const Layer &background = result.layers.first();
    QCOMPARE(background.name, QStringLiteral("背景"));
    QCOMPARE(background.image.size(), QSize(6, 5));
    // Looks at the last pixel of the 6 x 5 picture, which a wrong row length or plane offset would
    // miss.
    QCOMPARE(background.image.pixel(5, 4), pixel);
    QCOMPARE(background.blend, QStringLiteral("normal"));
    QCOMPARE(background.opacity, 1.0);
    QVERIFY(background.visible);
    QVERIFY(background.meta.isEmpty());
    QCOMPARE(background.id.size(), 12);
    QCOMPARE(result.warnings, warnings);
}

void PsdReaderTest::channelCompressions_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("raw") << 0 << true << QStringList();
    QTest::newRow("PackBits") << 1 << true << QStringList();
    QTest::newRow("zlib") << 2 << true << QStringList();
    QTest::newRow("zlib with row delta") << 3 << true << QStringList();
    // Two warnings are due: one for the channel that cannot be decoded and one for the layer that
    // is lost with it.
    QTest::newRow("4") << 4 << false << QStringList{kUnsupportedChannel, notRead(1)};
}

void PsdReaderTest::channelCompressions()
{
    QFETCH(int, compression);
    QFETCH(bool, decoded);
    QFETCH(QStringList, warnings);
    const QImage picture = straightPicture(23, 7, 5);
    // The small red layer is there so that at least one layer survives when the first fails.
    // Otherwise the composite would step in and hide what happened to the record.
    const Result result = read(build(fileWith({pixelRecord(picture, QPoint(1, 1), compression),
                                                 colourRecord(QRect(0, 0, 1, 1), Qt::red)}, 30, 10)));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), decoded ? 2 : 1);
    if (decoded)
        QCOMPARE(result.layers.first().image, premultipliedReference(picture));
    QCOMPARE(result.warnings, warnings);
}

void PsdReaderTest::channelIds()
{
    Record record = colourRecord(QRect(0, 0, 3, 3), QColor(10, 20, 30, 40));
    // A second red channel that fails replaces nothing; one that decodes replaces the first.
    record.channels.append(Channel{0, channelData(plane(3, 2, 99), 3, 2, 0)});
    record.channels.append(Channel{2, channelData(plane(3, 3, 77), 3, 3, 1)});
    // Ids below -2 are skipped without a look; ids past blue are decoded and not used.
    record.channels.append(Channel{-3, QByteArray("\0\4", 2)});
    record.channels.append(Channel{5, channelData(plane(3, 3, 1), 3, 3, 2)});
    // A mask channel without mask data is skipped.
    record.channels.append(Channel{-2, channelData(plane(3, 3, 1), 3, 3, 0)});
    Result result = read(build(fileWith({record})));
    QVERIFY2(result.ok, qPrintable(result.error));
    // The failing red plane has 6 bytes where 3 x 3 needs 9, so red stays at 10. The second blue
    // plane decodes and changes 30 to 77.
    QCOMPARE(result.layers.first().image.pixel(2, 2), qPremultiply(qRgba(10, 20, 77, 40)));
    QVERIFY(result.layers.first().mask.isNull());
    // The channel with id -3 names compression 4, which is unknown. The empty list shows that it
    // was skipped before its compression was judged.
    QCOMPARE(result.warnings, QStringList());

    // An unknown compression counts wherever it stands.
    record.channels.append(Channel{7, QByteArray("\0\4", 2)});
    result = read(build(fileWith({record})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 1);
    QCOMPARE(result.warnings, QStringList{kUnsupportedChannel});

    // Without blue the RGB layer cannot be made; grayscale needs the gray channel alone.
    Record noBlue = colourRecord(QRect(0, 0, 3, 3), Qt::red);
    // Removes blue, the last channel colourRecord writes. Transparency is the first one, as other
    // tests use it.
    noBlue.channels.removeLast();
    result = read(build(fileWith({noBlue, colourRecord(QRect(0, 0, 1, 1), Qt::red)})));
    QCOMPARE(result.layers.size(), 1);
    QCOMPARE(result.warnings, QStringList{notRead(1)});
    File gray = fileWith({noBlue});
    // The same record that fails as RGB is complete in grayscale: its red plane of 255 becomes the
    // gray channel and gives white.
    gray.mode = 1;
    gray.channels = 1;
    result = read(build(gray));
    QCOMPARE(result.layers.size(), 1);
    QCOMPARE(result.layers.first().image.pixel(0, 0), qRgb(255, 255, 255));
}

// Layers reach at most 65536 pixels from the origin, so that the document's rectangle arithmetic
// never meets the ends of the int range; those further out are reported as not read.
void PsdReaderTest::layersFarOutside()
{
    const auto at = [](qint32 left, qint32 top, int width, int height) {
        Record record = colourRecord(QRect(0, 0, width, height), Qt::red);
        record.left = left;
        record.top = top;
        // The far edges are added up in 64 bits, since left + width may go beyond int before it is
        // narrowed. INT_MAX - 3 plus a width of 3 ends exactly at INT_MAX and still fits.
        record.right = qint32(qint64(left) + width);
        record.bottom = qint32(qint64(top) + height);
        return record;
    };
    // These sit right on the limit: 65533 + 3 and 65534 + 2 both end at 65536, and the third spans
    // the full range from -65536 to 65536.
    const QList<Record> kept{at(-65536, -65536, 3, 2), at(65533, 65534, 3, 2), at(-65536, 0, 131072, 1)};
    // The first two miss the limit by a single pixel, one at its left edge and the other at its
    // bottom, where 65535 + 2 is 65537. The last two lie at the ends of the int range, where
    // careless arithmetic overflows.
    const QList<Record> dropped{at(-65537, 0, 3, 2), at(0, 65535, 3, 2), at(INT_MIN, 0, 3, 2),
                                at(INT_MAX - 3, INT_MAX - 2, 3, 2)};
    const Result result = read(build(fileWith(kept + dropped)));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), kept.size());
    QCOMPARE(QPoint(result.layers.at(0).x, result.layers.at(0).y), QPoint(-65536, -65536));
    QCOMPARE(QPoint(result.layers.at(1).x, result.layers.at(1).y), QPoint(65533, 65534));
    QCOMPARE(result.warnings, QStringList{notRead(int(dropped.size()))});
    // The compositor takes them as they are.
    const QImage composite = renderLayers(result.layers, QRect(0, 0, 8, 8));
    QCOMPARE(composite.pixel(4, 0), qRgb(255, 0, 0)); // the wide one crosses the canvas
    // The wide layer is one row high, so the row below it stays transparent.
    QCOMPARE(composite.pixel(4, 1), 0u);
}

// Until adjustment blocks are translated every adjustment record is reported, its pixels unused.
void PsdReaderTest::adjustmentRecordsAreNotRead()
{
    // This record has a real 2 x 2 area with valid pixels, so leaving it out must be due to its
    // "levl" block.
    Record levels = named(colourRecord(QRect(0, 0, 2, 2), Qt::red), "レベル補正 1");
    Bytes data;
    data.u16(2).u16(0).u16(255).u16(0).u16(255).u16(100);
    levels.blocks.append(Block{"levl", data.data});
    Record invert = named(Record(), "invert");
    // The block has no data at all. The record is counted as not read together with the one before
    // it.
    invert.blocks.append(Block{"nvrt", QByteArray()});
    Record pixels = named(colourRecord(QRect(0, 0, 2, 2), Qt::blue), "pixels");
    const Result result = read(build(fileWith({levels, invert, pixels})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 1);
    QCOMPARE(result.layers.first().name, QStringLiteral("pixels"));
    QCOMPARE(result.warnings, QStringList{notRead(2)});

    // A block at 1 MiB or more is not taken as an adjustment: the record is a pixel layer.
    Record big = named(colourRecord(QRect(0, 0, 2, 2), Qt::red), "big");
    // Exactly 1 MiB, the smallest size that no longer counts.
    big.blocks.append(Block{"curv", QByteArray(1048576, '\0')});
    const Result large = read(build(fileWith({big})));
    QVERIFY2(large.ok, qPrintable(large.error));
    QCOMPARE(large.layers.size(), 1);
    QCOMPARE(large.layers.first().name, QStringLiteral("big"));
    QVERIFY(large.layers.first().meta.isEmpty());
}

void PsdReaderTest::blockLimitsAndSignatures()
{
    // Blocks under the "8B64" signature count; any other signature ends the record's blocks.
    Record record = colourRecord(QRect(0, 0, 2, 2), Qt::red);
    Block wide = luni(QStringLiteral("八"));
    wide.signature = "8B64";
    // The unknown "zzzz" block has to be stepped over by its length. "junk" has a foreign
    // signature, so the last name is not reached; if it were, it would win as the later one.
    record.blocks = {Block{"zzzz", QByteArray(6, 'x')}, wide, Block{"junk", QByteArray(4, 'y'), "MIB8"},
                     luni(QStringLiteral("後"))};
    Result result = read(build(fileWith({record})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.first().name, QStringLiteral("八"));

    // A block whose length stops short of its data: the next block is read where the length says.
    Record overlapping = colourRecord(QRect(0, 0, 2, 2), Qt::red);
    Block first = luni(QStringLiteral("abc"));
    first.length = 4 + 2; // the count and one unit
    overlapping.blocks = {first};
    // The count inside the block still says three units, but its length leaves room for one. What
    // remains of the data does not start with a block signature, so the block list ends there.
    result = read(build(fileWith({overlapping})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.first().name, QStringLiteral("a"));
}

// Text found in a type tool block is kept beside the pixels under "psdText". If the block cannot
// be parsed or is too large, the layer still arrives, only without that entry.
void PsdReaderTest::typeToolBlocks()
{
    Record text = named(colourRecord(QRect(0, 0, 4, 2), Qt::black), "Hello");
    text.blocks.append(Block{"TySh", typeTool(QStringLiteral("Hello\rworld"),
                                              realEngineData(12, {1, 0, 0, 1}, {QStringLiteral("Font A")}, 0))});
    Record broken = named(colourRecord(QRect(0, 0, 4, 2), Qt::black), "broken");
    // Two bytes cannot hold a type tool block, and the layer must survive that.
    broken.blocks.append(Block{"TySh", QByteArray("\0\1", 2)});
    Record huge = named(colourRecord(QRect(0, 0, 4, 2), Qt::black), "huge");
    QByteArray big = typeTool(QStringLiteral("big"), QByteArray());
    // Pads readable text data to exactly 4194304 bytes. Nothing but the size is then left as a
    // reason to skip it.
    big.append(QByteArray(4194304 - big.size(), '\0'));
    huge.blocks.append(Block{"TySh", big});
    const Result result = read(build(fileWith({text, broken, huge})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 3);
    // The carriage return that separates lines in the file comes out as a newline, and the colour
    // components 1, 0, 0, 1 become ff, 00, 00, ff in the same order.
    QCOMPARE(result.layers.at(0).meta.value("psdText").toObject(),
             QJsonObject({{"text", "Hello\nworld"}, {"size", 12}, {"color", "#ff0000ff"}, {"font", "Font A"}}));
    QVERIFY(result.layers.at(0).meta.value("kind").isUndefined()); // still a pixel layer
    QVERIFY(result.layers.at(1).meta.isEmpty());
    QVERIFY(result.layers.at(2).meta.isEmpty()); // 4 MiB and over is skipped
}

// Blend warnings come first, in record order. The channel warning and the count of unread records
// follow after all records, although the records behind them are mixed in between.
void PsdReaderTest::warningsInOrder()
{
    Record odd1 = named(colourRecord(QRect(0, 0, 1, 1), Qt::red), "one");
    odd1.blendKey = "abcd";
    // An empty name makes the warning use the reader's default layer name.
    Record odd2 = named(colourRecord(QRect(0, 0, 1, 1), Qt::red), "");
    odd2.blendKey = "efgh";
    Record unsupported = colourRecord(QRect(0, 0, 1, 1), Qt::red);
    unsupported.channels.first().data[1] = 9; // alpha in an unknown compression: dropped, layer opaque
    const Result result = read(build(fileWith({Record(), odd1, unsupported, Record(), odd2})));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 3);
    QCOMPARE(result.warnings, QStringList({QStringLiteral("「one」の合成モード（abcd）は通常にしました"),
                                           QStringLiteral("「レイヤー」の合成モード（efgh）は通常にしました"),
                                           kUnsupportedChannel, notRead(2)}));
}

// Decoded pictures count against one budget per read: small files that ask for much memory are
// refused before it is taken.
void PsdReaderTest::memoryBudget()
{
    // Each record is 1024 x 1024 in zlib: four planes of 1 MiB and a picture of 4 MiB from about
    // 4 KiB of file.
    QList<Record> records;
    for (int i = 0; i < 8; ++i)
        records.append(colourRecord(QRect(0, 0, 1024, 1024), QColor(1, 2, 3, 4), 2));
    File file = fileWith(records, 1024, 1024);
    file.composite = QByteArray();
    const QByteArray bytes = build(file);
    // Makes sure the premise holds: under 100000 bytes of file unpack to 32 MiB of pictures.
    QVERIFY(bytes.size() < 100000);

    // Eight finished pictures of 4 MiB come to 32 MiB, so 20 MiB runs out partway through the
    // records.
    setDecodeMemoryBudget(20 * 1024 * 1024);
    Result result = read(bytes);
    QCOMPARE(result.error, QStringLiteral("レイヤーが大きすぎます"));
    QVERIFY(!result.ok);
    // Planes are counted while they live: one record's worth at a time, plus the layers kept.
    setDecodeMemoryBudget(8 * 4 * 1024 * 1024 + 5 * 1024 * 1024);
    result = read(bytes);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 8);

    // The composite counts too.
    File flat = fileWith({}, 1024, 1024);
    flat.channels = 4;
    flat.composite = composite({plane(1024, 1024, 1), plane(1024, 1024, 2), plane(1024, 1024, 3),
                                plane(1024, 1024, 4)}, 1024, 1024, 1);
    // The four planes and the finished picture need 4 MiB each, 8 MiB together. That lies between
    // the 6 MiB refused here and the 9 MiB accepted next.
    setDecodeMemoryBudget(6 * 1024 * 1024);
    result = read(build(flat));
    QCOMPARE(result.error, QStringLiteral("レイヤーが大きすぎます"));
    setDecodeMemoryBudget(9 * 1024 * 1024);
    result = read(build(flat));
    QVERIFY2(result.ok, qPrintable(result.error));

    // Groups share one transparent canvas, counted once.
    QList<Record> groups;
    for (int i = 0; i < 100; ++i)
        groups << groupEnd() << groupStart("g");
    // One real pixel keeps the reader from falling back to the composite, so the 100 empty groups
    // stay in the result. A canvas of 4 MiB for each of them would need 400 MiB against a budget
    // of 5.
    groups.append(colourRecord(QRect(0, 0, 1, 1), Qt::red));
    setDecodeMemoryBudget(5 * 1024 * 1024);
    result = read(build(fileWith(groups, 1024, 1024)));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 101);
    // The budget stays set after a read, so it has to be put back for whatever runs next. Zero
    // selects the default, which must be larger than the limits used above.
    setDecodeMemoryBudget(0);
    QVERIFY(decodeMemoryBudget() > 9 * 1024 * 1024);
}

// A channel starts with a two-byte compression number, followed by the data for rows of the given
// width. The table separates data that is damaged from data whose compression is unknown.
void PsdReaderTest::decodeChannel_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("unsupported");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray ramp("\1\2\3\4\5\6", 6);
    QTest::newRow("1 byte") << QByteArray("\0", 1) << 3 << 2 << false << false << QByteArray();
    QTest::newRow("raw") << channelData(ramp, 3, 2, 0) << 3 << 2 << true << false << ramp;
    // Surplus bytes after raw data are tolerated. A zlib stream that unpacks to too many bytes,
    // further down, is not.
    QTest::newRow("raw with bytes left over") << channelData(ramp, 3, 2, 0) + "xy" << 3 << 2 << true << false << ramp;
    QTest::newRow("raw one byte short") << channelData(ramp, 3, 2, 0).chopped(1) << 3 << 2 << false << false
                                        << QByteArray();
    QTest::newRow("PackBits") << channelData(ramp, 3, 2, 1) << 3 << 2 << true << false << ramp;
    QTest::newRow("PackBits table cut") << QByteArray("\0\1\0\2", 4) << 3 << 2 << false << false << QByteArray();
    // Both rows claim 4 packed bytes but only 4 follow the table. The first row decodes and the
    // second has nothing left.
    QTest::newRow("PackBits row past the data") << QByteArray("\0\1\0\4\0\4\2\1\2\3", 10) << 3 << 2 << false << false
                                                << QByteArray();
    // 0xFD is -3 and repeats its byte 4 times, one too many for a row of 3. The next case uses
    // 0xFF, which repeats it only twice.
    QTest::newRow("PackBits row overshoots") << QByteArray("\0\1\0\2\0\2\xFD\7\xFE\7", 10) << 3 << 2 << false << false
                                             << QByteArray();
    QTest::newRow("PackBits row short") << QByteArray("\0\1\0\2\0\2\xFF\7\xFE\7", 10) << 3 << 2 << false << false
                                        << QByteArray();
    // 0xFE repeats its byte 3 times and fills each row exactly.
    QTest::newRow("PackBits rows exact") << QByteArray("\0\1\0\2\0\2\xFE\7\xFE\x08", 10) << 3 << 2 << true << false
                                         << QByteArray("\7\7\7\x08\x08\x08", 6);
    QTest::newRow("zlib") << channelData(ramp, 3, 2, 2) << 3 << 2 << true << false << ramp;
    QTest::newRow("zlib with delta") << channelData(ramp, 3, 2, 3) << 3 << 2 << true << false << ramp;
    // Each byte is a difference from its left neighbour, modulo 256. F0, 20, 01 becomes F0, then
    // F0 + 20 = 10 after the wrap, then 11. The second row starts afresh: 00, FF, then FF + FF =
    // FE.
    QTest::newRow("zlib delta wraps") << QByteArray("\0\3", 2) + zlib(QByteArray("\xF0\x20\1\0\xFF\xFF", 6)) << 3 << 2
                                      << true << false << QByteArray("\xF0\x10\x11\0\xFF\xFE", 6);
    QTest::newRow("zlib of too many bytes") << QByteArray("\0\2", 2) + zlib(ramp + "x") << 3 << 2 << false << false
                                            << QByteArray();
    QTest::newRow("zlib of too few bytes") << QByteArray("\0\2", 2) + zlib(ramp.left(5)) << 3 << 2 << false << false
                                           << QByteArray();
    QByteArray damaged = channelData(ramp, 3, 2, 2);
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x55); // the checksum
    QTest::newRow("zlib checksum wrong") << damaged << 3 << 2 << false << false << QByteArray();
    // A zlib stream ends with a four-byte checksum, so cutting five bytes also takes the last byte
    // of the compressed data.
    QTest::newRow("zlib stream cut") << channelData(ramp, 3, 2, 2).chopped(5) << 3 << 2 << false << false
                                     << QByteArray();
    QTest::newRow("not zlib") << QByteArray("\0\2garbage", 9) << 3 << 2 << false << false << QByteArray();
    QTest::newRow("compression 4") << QByteArray("\0\4", 2) + ramp << 3 << 2 << false << true << QByteArray();
    // Only the high byte is set. A decoder that looked at the low byte alone would see raw data of
    // exactly the right length and succeed.
    QTest::newRow("compression 256") << QByteArray("\1\0", 2) + ramp << 3 << 2 << false << true << QByteArray();
}

void PsdReaderTest::decodeChannel()
{
    QFETCH(QByteArray, data);
    QFETCH(int, width);
    QFETCH(int, rows);
    QFETCH(bool, ok);
    QFETCH(bool, unsupported);
    QFETCH(QByteArray, expected);
    QByteArray out;
    bool unknown = false;
    QCOMPARE(decodePsdChannel(data, width, rows, &out, &unknown), ok);
    QCOMPARE(unknown, unsupported);
    // The output is compared only on success. After a failure its contents are left open.
    if (ok)
        QCOMPARE(out, expected);
    // The flag for unknown compressions is optional, and leaving it out must not change the
    // result.
    QVERIFY(decodePsdChannel(data, width, rows, &out, nullptr) == ok);
}

// A control byte n from 0 to 127 copies the next n + 1 bytes, and a negative n repeats the next
// byte 1 - n times. The rows check both kinds at the ends of the input and of the output.
void PsdReaderTest::packBits_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("outLength");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("literal") << QByteArray("\2abc", 4) << 3 << true << QByteArray("abc");
    QTest::newRow("repeat") << QByteArray("\xFD" "z", 2) << 4 << true << QByteArray("zzzz");
    // The control byte -128 produces nothing, whether it stands before the data or after the
    // output is complete.
    QTest::newRow("-128 is skipped") << QByteArray("\x80\1xy\x80", 5) << 2 << true << QByteArray("xy");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape. The runs give a, bb and cd.
    QTest::newRow("mixed") << QByteArray("\0a\xFF" "b\1cd", 7) << 5 << true << QByteArray("abbcd");
    QTest::newRow("input left over is ignored") << QByteArray("\1ab\5junk", 8) << 2 << true << QByteArray("ab");
    // 0xFC asks for 5 bytes where 4 fit. The run is refused as a whole and not clipped to the
    // space left.
    QTest::newRow("repeat past the end") << QByteArray("\xFC" "z", 2) << 4 << false << QByteArray();
    QTest::newRow("repeat without its byte") << QByteArray("\1ab\xFE", 4) << 5 << false << QByteArray();
    // The control byte 4 promises five bytes, and only two follow.
    QTest::newRow("literal cut short") << QByteArray("\4ab", 3) << 5 << false << QByteArray();
    QTest::newRow("literal past the end") << QByteArray("\3abcd", 5) << 3 << false << QByteArray();
    QTest::newRow("ends short") << QByteArray("\1ab", 3) << 3 << false << QByteArray();
    QTest::newRow("no input, no output") << QByteArray() << 0 << true << QByteArray();
    QTest::newRow("no input") << QByteArray() << 1 << false << QByteArray();
    // 0x81 is -127, the longest possible run: 1 + 127 = 128 bytes.
    QTest::newRow("128 repeats") << QByteArray("\x81q", 2) << 128 << true << QByteArray(128, 'q');
}

void PsdReaderTest::packBits()
{
    QFETCH(QByteArray, input);
    QFETCH(int, outLength);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    // Guard bytes after the output catch a write past outLength.
    QByteArray out(outLength + 8, '#');
    QCOMPARE(packBitsDecode(reinterpret_cast<const uchar *>(input.constData()), input.size(),
                            reinterpret_cast<uchar *>(out.data()), outLength),
             ok);
    // Checked for the failing rows too, so the decoder has to test the space before it writes a
    // run.
    QCOMPARE(out.mid(outLength), QByteArray(8, '#'));
    if (ok)
        QCOMPARE(out.left(outLength), expected);
}

// Walks the cursor over ten known bytes. Numbers are big-endian, and a read that does not fit
// changes nothing but the overrun flag.
void PsdReaderTest::cursor()
{
    const QByteArray data("\x01\x02\x03\x04\x05\x06\x07\x08\xFF\xFE", 10);
    PsdReader reader(data);
    QCOMPARE(reader.readU8(), quint8(1));
    QCOMPARE(reader.readU16(), quint16(0x0203));
    QCOMPARE(reader.readU32(), quint32(0x04050607));
    QCOMPARE(reader.readS16(), qint16(0x08FF));
    // The reads so far took 1 + 2 + 4 + 2 bytes, so one byte is left.
    QCOMPARE(reader.position(), qint64(9));
    QVERIFY(!reader.overrun());
    // A read that does not fit leaves the position and yields nothing.
    QCOMPARE(reader.readU16(), quint16(0));
    QVERIFY(reader.overrun());
    QCOMPARE(reader.position(), qint64(9));
    // One byte is left and two are asked for. The result is empty, not the shorter piece that is
    // available.
    QCOMPARE(reader.readBytes(2), QByteArray());
    // The cursor goes on working after an overrun, and a request that fits is still served.
    QCOMPARE(reader.readBytes(1), QByteArray("\xFE"));
    QVERIFY(reader.overrun()); // never cleared
    QVERIFY(!reader.skip(-1));
    // As a 64-bit value this is 4294967295 and lies past the end. Narrowed to 32 bits it would
    // become -1 and move backwards.
    QVERIFY(!reader.skip(qint64(0xFFFFFFFF)));
    QVERIFY(reader.seek(0));
    QCOMPARE(reader.readU64(), quint64(0x0102030405060708ULL));
    // The end itself, position 10, is a valid place to stand, as the next line shows. One byte
    // further is not.
    QVERIFY(!reader.seek(11));
    QVERIFY(reader.seek(10));
    QCOMPARE(reader.remaining(), qint64(0));
    QCOMPARE(reader.readView(0), QByteArray());

    PsdReader doubles(QByteArray("\x3F\xF8\0\0\0\0\0\0", 8));
    // The bytes 3F F8 and six zeros are the big-endian IEEE 754 form of 1.5. The next read finds
    // no bytes left and gives 0.0.
    QCOMPARE(doubles.readDouble(), 1.5);
    QCOMPARE(doubles.readDouble(), 0.0);
    QVERIFY(doubles.overrun());
}

// Generates main, which creates the application object and runs the slots. The moc output is
// included below because a class with Q_OBJECT that is defined in a source file needs its
// generated code in the same translation unit.
QTEST_MAIN(PsdReaderTest)
#include "tst_psdreader.moc"

// PSD adjustment blocks both ways: what each block reads as (clamps and refusals), the blocks a
// settings record writes (byte for byte), the keys PSD cannot hold, and settings within PSD's
// ranges surviving a write and a read.
#include "io/psdadjustments.h"
#include "support/psdbuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace Canvas;
using namespace PsdBuilder;

namespace {

// Drives adjustFromPsd and adjustToPsd from tables of rows that Qt Test feeds to the test slots.
// The helpers up here assemble blocks by hand, with counts, masks and versions passed in freely so
// that a row can also describe a malformed block. The reading rows go from bytes to a settings
// object, the writing rows from settings to exact bytes, and the last table chains both
// directions. Settings literals pass through json(), which aborts the run on a syntax error, so
// that a typo cannot turn into an empty object and a misleading result.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON in the test: %s", text);
    return document.object();
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text)); // blanks between the bytes are skipped
}

// Passes the float's bit pattern on as an integer, so no numeric conversion happens: 1.5f goes in
// as 0x3FC00000. NaN and infinity can be written the same way.
QByteArray f32(float value)
{
    return Bytes().u32(std::bit_cast<quint32>(value)).data;
}

// A "curv" block of one or more channels: version, bit mask, then (output, input) pairs.
QByteArray curvBlock(int version, quint32 mask, const QList<QList<QPair<int, int>>> &curves)
{
    // The mask is written as given and not worked out from the curves, which lets a row promise
    // more channels than it supplies. Curves must be listed in ascending bit order: with mask 0x2E
    // (bits 1, 2, 3 and 5) the four lists are red, green, blue and the channel that is dropped.
    Bytes bytes;
    bytes.u8(0).u16(version).u32(mask);
    for (const auto &curve : curves) {
        bytes.u16(int(curve.size()));
        for (const auto &[output, input] : curve)
            bytes.u16(output).u16(input);
    }
    return bytes.data;
}

QByteArray hue2Block(int version, int colorize, int hue, int saturation, int lightness)
{
    Bytes bytes;
    // The three zero words after the colorize flag and its pad byte hold the place of the colorize
    // values; the master hue, saturation and lightness follow. That makes 16 bytes, the least the
    // reader accepts. The casts keep negative values in two's complement: -100 becomes 0xFF9C.
    bytes.u16(version).u8(colorize).u8(0).u16(0).u16(0).u16(0).u16(quint16(hue)).u16(quint16(saturation)).u16(
        quint16(lightness));
    return bytes.data;
}

// The version stands in front of the descriptor as a 32-bit number, so a row can spoil it alone
// and leave the descriptor valid. Brightness and contrast are signed 32-bit items, unlike the
// 16-bit words of "brit".
QByteArray brightnessDescriptor(quint32 version, int brightness, int contrast)
{
    return Bytes().u32(version).data
           + descriptor({Item{"Vrsn", "long", Bytes().s32(1).data}, Item{"Brgh", "long", Bytes().s32(brightness).data},
                         Item{"Cntr", "long", Bytes().s32(contrast).data},
                         Item{"useLegacy", "bool", QByteArray(1, '\1')}});
}

QByteArray selcBlock(const QList<QList<int>> &rows)
{
    Bytes bytes;
    // Version, mode and an unused row of four words come before the colour rows. With nine rows of
    // four words the block is 12 + 72 = 84 bytes.
    bytes.u16(1).u16(0).zeros(8);
    for (const QList<int> &row : rows)
        for (const int value : row)
            bytes.u16(quint16(value));
    return bytes.data;
}

} // namespace

// Qt Test runs each private slot as a test and pairs it by name with the slot of the same name
// plus "_data", so the two must be renamed together. The class keeps no state between slots. As
// Q_OBJECT sits in a .cpp file, the moc output has to be included at the end.
class PsdAdjustmentsTest : public QObject {
    Q_OBJECT

private slots:
    void keys();
    void reading_data();
    void reading();
    void refusalLeavesSettings();
    void blocksByteForByte_data();
    void blocksByteForByte();
    void whichBlocks_data();
    void whichBlocks();
    void clampedRounding_data();
    void clampedRounding();
    void roundTrip_data();
    void roundTrip();
};

void PsdAdjustmentsTest::keys()
{
    // The order is compared too. "brit" is in this list but not among the blocks written: the
    // reader takes brightness from either "brit" or "CgEd", while the writer uses "CgEd".
    QCOMPARE(psdAdjustmentKeys(), (QStringList{"levl", "curv", "expA", "brit", "CgEd", "hue2", "blnc", "selc", "post",
                                                "thrs", "nvrt"}));
}

void PsdAdjustmentsTest::reading_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("data");
    // The return value expected of adjustFromPsd. A row with false pairs it with the empty object,
    // since a refused block must leave no settings behind.
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QJsonObject>("settings");

    const QJsonObject none;
    QTest::newRow("nvrt") << QByteArray("nvrt") << QByteArray() << true << json(R"({"invert": true})");
    QTest::newRow("post 300 -> 255") << QByteArray("post") << Bytes().u16(300).u16(0).data << true
                                     << json(R"({"posterize": 255})");
    // Only the first word is needed: the two bytes that usually follow the level count are missing
    // here and the block is still understood. One byte, as in the next row, is too short.
    QTest::newRow("post 1 -> 2") << QByteArray("post") << Bytes().u16(1).data << true << json(R"({"posterize": 2})");
    QTest::newRow("post cut") << QByteArray("post") << QByteArray(1, '\4') << false << none;
    QTest::newRow("thrs 0 -> 1") << QByteArray("thrs") << Bytes().u16(0).u16(0).data << true
                                 << json(R"({"threshold": 1})");
    QTest::newRow("thrs 999 -> 255") << QByteArray("thrs") << Bytes().u16(999).data << true
                                     << json(R"({"threshold": 255})");
    QTest::newRow("thrs cut") << QByteArray("thrs") << QByteArray() << false << none;

    // Builds the version and the master record alone, 12 bytes, which is enough for reading. Gamma
    // is stored in hundredths, so 150 reads as 1.5.
    const auto levl = [](int version, int inBlack, int inWhite, int outBlack, int outWhite, int gamma) {
        return Bytes().u16(version).u16(inBlack).u16(inWhite).u16(outBlack).u16(outWhite).u16(gamma).data;
    };
    QTest::newRow("levl") << QByteArray("levl") << levl(2, 10, 240, 5, 250, 150) << true
                          << json(R"({"levels": {"inBlack": 10, "inWhite": 240, "outBlack": 5, "outWhite": 250,
                                                 "gamma": 1.5}})");
    // Input white must stay at least one above input black, so 100 is raised to 200 + 1 = 201 and
    // the black point is left as it is.
    QTest::newRow("levl white below black") << QByteArray("levl") << levl(2, 200, 100, 0, 255, 100) << true
                                            << json(R"({"levels": {"inBlack": 200, "inWhite": 201, "outBlack": 0,
                                                                   "outWhite": 255, "gamma": 1}})");
    // 1000 hundredths would be 10, above the largest gamma of 9.99; in the next row 5 hundredths
    // is 0.05 and rises to the smallest, 0.1.
    QTest::newRow("levl gamma 1000") << QByteArray("levl") << levl(2, 0, 255, 0, 255, 1000) << true
                                     << json(R"({"levels": {"inBlack": 0, "inWhite": 255, "outBlack": 0,
                                                            "outWhite": 255, "gamma": 9.99}})");
    QTest::newRow("levl gamma 5") << QByteArray("levl") << levl(2, 0, 255, 0, 255, 5) << true
                                  << json(R"({"levels": {"inBlack": 0, "inWhite": 255, "outBlack": 0,
                                                         "outWhite": 255, "gamma": 0.1}})");
    QTest::newRow("levl version 1") << QByteArray("levl") << levl(1, 0, 255, 0, 255, 100) << false << none;
    QTest::newRow("levl cut") << QByteArray("levl") << levl(2, 0, 255, 0, 255, 100).left(11) << false << none;

    // Each input has to be greater than the last one kept. The third point repeats input 128 and
    // is dropped. Pairs are stored as output, input but the settings hold input, output, so (64,
    // 128) becomes [128/255, 64/255].
    QTest::newRow("curv step back dropped")
        << QByteArray("curv") << curvBlock(1, 1, {{{0, 0}, {64, 128}, {200, 128}, {255, 255}}}) << true
        << QJsonObject{{"curves", QJsonObject{{"master", QJsonArray{QJsonArray{0.0, 0.0},
                                                                     QJsonArray{128 / 255.0, 64 / 255.0},
                                                                     QJsonArray{1.0, 1.0}}}}}};
    // Version 4 is read like version 1. Input 100 comes after 200 and is dropped, and the end
    // point 255 is then compared with 200, the last input kept.
    QTest::newRow("curv backwards input dropped")
        << QByteArray("curv") << curvBlock(4, 1, {{{0, 0}, {100, 200}, {50, 100}, {255, 255}}}) << true
        << QJsonObject{{"curves", QJsonObject{{"master", QJsonArray{QJsonArray{0.0, 0.0},
                                                                     QJsonArray{200 / 255.0, 100 / 255.0},
                                                                     QJsonArray{1.0, 1.0}}}}}};
    // Bits 0 to 3 are master, red, green, blue; bit 5 is read and dropped; a one-point curve is
    // not a curve.
    QTest::newRow("curv channels")
        << QByteArray("curv")
        << curvBlock(1, 0x2E, {{{10, 0}}, {{0, 0}, {255, 255}}, {{255, 0}, {0, 255}}, {{1, 2}, {3, 4}, {5, 6}}})
        << true
        << QJsonObject{{"curves", QJsonObject{{"green", QJsonArray{QJsonArray{0.0, 0.0}, QJsonArray{1.0, 1.0}}},
                                              {"blue", QJsonArray{QJsonArray{0.0, 1.0}, QJsonArray{1.0, 0.0}}}}}};
    // Understood but without effect: the call succeeds and no "curves" key is added, which differs
    // from a refusal only in the return value.
    QTest::newRow("curv of single points only") << QByteArray("curv") << curvBlock(1, 1, {{{10, 0}}}) << true << none;
    QList<QPair<int, int>> twenty;
    // Steps of 13 keep the inputs strictly rising and within a byte's range (19 * 13 = 247), so
    // the number of points is the only thing wrong with this curve.
    for (int i = 0; i < 20; ++i)
        twenty.append({i * 13, i * 13});
    QTest::newRow("curv 20 points") << QByteArray("curv") << curvBlock(1, 1, {twenty}) << false << none;
    // Nineteen points is the most a curve may have. mid(1) drops the first point, so the curve
    // starts at 13, and the reader adds no end points at 0 or 255.
    QTest::newRow("curv 19 points") << QByteArray("curv") << curvBlock(1, 1, {twenty.mid(1)}) << true
                                    << [&] {
                                           QJsonArray points;
                                           for (int i = 1; i < 20; ++i)
                                               points.append(QJsonArray{i * 13 / 255.0, i * 13 / 255.0});
                                           return QJsonObject{{"curves", QJsonObject{{"master", points}}}};
                                       }();
    QTest::newRow("curv version 2") << QByteArray("curv") << curvBlock(2, 1, {{{0, 0}, {255, 255}}}) << false << none;
    // The last input loses its low byte, so the announced count of two points no longer fits the
    // data.
    QTest::newRow("curv cut in a point")
        << QByteArray("curv") << curvBlock(1, 1, {{{0, 0}, {255, 255}}}).chopped(1) << false << none;
    // Mask 3 announces master and red, but the data ends after master. The good first curve is not
    // kept on its own.
    QTest::newRow("curv channel missing") << QByteArray("curv") << curvBlock(1, 3, {{{0, 0}, {255, 255}}}) << false
                                          << none;

    // A version word and three 4-byte floats, 14 bytes in all, so the cut row below lacks just the
    // last byte. The values are exact in binary and compare equal once read as doubles.
    const QByteArray expA = Bytes().u16(1).data + f32(1.5f) + f32(-0.25f) + f32(2.0f);
    QTest::newRow("expA") << QByteArray("expA") << expA << true
                          << json(R"({"exposure": 1.5, "offset": -0.25, "gammaCorrection": 2})");
    // A gamma this close to zero is replaced by the neutral 1, not raised to some smallest value.
    // Version 9 shows that the version number does not lead to a refusal here.
    QTest::newRow("expA gamma 0.005 -> 1")
        << QByteArray("expA") << Bytes().u16(9).data + f32(0) + f32(0) + f32(0.005f) << true
        << json(R"({"exposure": 0, "offset": 0, "gammaCorrection": 1})");
    // JSON has no NaN or infinity, so each such value falls back to its own neutral: 0 for
    // exposure and offset, 1 for gamma.
    QTest::newRow("expA not numbers -> neutral")
        << QByteArray("expA")
        << Bytes().u16(1).data + f32(std::numeric_limits<float>::quiet_NaN())
               + f32(std::numeric_limits<float>::infinity()) + f32(std::numeric_limits<float>::infinity())
        << true << json(R"({"exposure": 0, "offset": 0, "gammaCorrection": 1})");
    QTest::newRow("expA cut") << QByteArray("expA") << expA.left(13) << false << none;

    // A contrast of 0 adds no key, and the third word, 7, does not reach the settings.
    QTest::newRow("brit") << QByteArray("brit") << Bytes().u16(quint16(-40)).u16(0).u16(7).data << true
                          << json(R"({"brightness": -40})");
    // "brit" values pass through as stored, whereas "CgEd" values are limited to -100..100 in the
    // rows below.
    QTest::newRow("brit not clamped") << QByteArray("brit") << Bytes().u16(150).u16(quint16(-120)).data << true
                                      << json(R"({"brightness": 150, "contrast": -120})");
    // Brightness is complete but contrast has only one of its two bytes, and the whole block is
    // refused.
    QTest::newRow("brit cut") << QByteArray("brit") << Bytes().u16(10).u8(0).data << false << none;

    QTest::newRow("CgEd 120 -> 100") << QByteArray("CgEd") << brightnessDescriptor(16, 120, -80) << true
                                     << json(R"({"brightness": 100, "contrast": -80})");
    QTest::newRow("CgEd zero contrast left out") << QByteArray("CgEd") << brightnessDescriptor(16, -200, 0) << true
                                                 << json(R"({"brightness": -100})");
    QTest::newRow("CgEd version 15") << QByteArray("CgEd") << brightnessDescriptor(15, 10, 10) << false << none;
    QTest::newRow("CgEd cut") << QByteArray("CgEd") << brightnessDescriptor(16, 10, 10).chopped(3) << false << none;

    // The 84 filler bytes stand where the colour ranges go and must not affect the result; only
    // the master values are read. Lightness is 0 and therefore left out.
    QTest::newRow("hue2") << QByteArray("hue2") << hue2Block(2, 0, 30, -100, 0) + QByteArray(84, '\x7f') << true
                          << json(R"({"hue": 30, "saturation": -100})");
    // A colorizing block is refused outright: its master values alone would not describe what it
    // does.
    QTest::newRow("hue2 colorize") << QByteArray("hue2") << hue2Block(2, 1, 30, 0, 0) << false << none;
    QTest::newRow("hue2 version 1") << QByteArray("hue2") << hue2Block(1, 0, 30, 0, 0) << false << none;
    QTest::newRow("hue2 cut") << QByteArray("hue2") << hue2Block(2, 0, 30, 0, 0).left(15) << false << none;

    // Nine signed words in the order shadows, midtones, highlights, then the luminosity flag as
    // byte 19. Cutting to 18 bytes removes only the flag, and that is enough for a refusal.
    const QByteArray blnc = Bytes().u16(10).u16(quint16(-20)).u16(30).u16(0).u16(1).u16(2).u16(quint16(-100))
                                .u16(0).u16(100).u8(0).data;
    QTest::newRow("blnc") << QByteArray("blnc") << blnc << true
                          << json(R"({"colorBalance": {"shadows": [10, -20, 30], "midtones": [0, 1, 2],
                                                       "highlights": [-100, 0, 100], "preserveLuminosity": false}})");
    QTest::newRow("blnc cut") << QByteArray("blnc") << blnc.left(18) << false << none;

    // Nine rows, from reds at index 0 to blacks at index 8. Rows of four zeros are left out of the
    // settings.
    QList<QList<int>> rows(9, QList<int>{0, 0, 0, 0});
    rows[0] = {10, 0, -10, 5};
    rows[8] = {0, 0, 0, 100};
    QTest::newRow("selc") << QByteArray("selc") << selcBlock(rows) << true
                          << json(R"({"selectiveColor": {"reds": [10, 0, -10, 5], "blacks": [0, 0, 0, 100]}})");
    // With no row left the "selectiveColor" key is still set, to an empty object, unlike a curves
    // block without usable curves, which adds no key.
    QTest::newRow("selc all zero") << QByteArray("selc") << selcBlock(QList<QList<int>>(9, {0, 0, 0, 0})) << true
                                   << json(R"({"selectiveColor": {}})");
    QTest::newRow("selc cut") << QByteArray("selc") << selcBlock(rows).chopped(1) << false << none;

    // There is plenty of data, so the refusal comes from the key and not from the length.
    QTest::newRow("unknown key") << QByteArray("vibA") << QByteArray(100, '\0') << false << none;
}

void PsdAdjustmentsTest::reading()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(QJsonObject, settings);
    QJsonObject read;
    QCOMPARE(adjustFromPsd(key, data, read), ok);
    // Compared after refusals too: read started empty and must still be empty.
    QCOMPARE(read, settings);
}

// A refused block adds nothing; an understood one adds its keys to what is there.
void PsdAdjustmentsTest::refusalLeavesSettings()
{
    QJsonObject settings{{"invert", true}};
    QList<QPair<int, int>> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append({i, i});
    // The first curve is valid and the second has 20 points, so the refusal comes when one curve
    // has already been read. Settings must be changed only after the whole block has been
    // accepted.
    QVERIFY(!adjustFromPsd("curv", curvBlock(1, 3, {{{0, 0}, {255, 255}}, twenty}), settings));
    QCOMPARE(settings, (QJsonObject{{"invert", true}}));
    QVERIFY(adjustFromPsd("post", Bytes().u16(4).data, settings));
    QCOMPARE(settings, (QJsonObject{{"invert", true}, {"posterize", 4}}));
}

void PsdAdjustmentsTest::blocksByteForByte_data()
{
    QTest::addColumn<QJsonObject>("adjust");
    QTest::addColumn<QByteArray>("key");
    // The Japanese name the writer gives the block, compared character for character.
    QTest::addColumn<QString>("partName");
    QTest::addColumn<QByteArray>("data");

    // Numbers are rounded to whole units: 240.4 gives 240 (00f0), and gamma 1.234 gives 123
    // hundredths (007b). After the master record come 28 neutral records of 10 bytes, so the block
    // has 2 + 10 + 280 = 292 bytes.
    QTest::newRow("levl") << json(R"({"levels": {"inBlack": 10, "inWhite": 240.4, "outBlack": 5, "outWhite": 250,
                                                  "gamma": 1.234}})")
                          << QByteArray("levl") << QStringLiteral("レベル補正")
                          << hex("0002 000a 00f0 0005 00fa 007b") + hex("0000 00ff 0000 00ff 0064").repeated(28);
    // Each value is held to its own range: input black 300 to 253, input white 1 to 2, output
    // black -4 to 0, output white 999 to 255 and gamma 12.5 to 999 hundredths.
    QTest::newRow("levl clamps") << json(R"({"levels": {"inBlack": 300, "inWhite": 1, "outBlack": -4, "outWhite": 999,
                                                         "gamma": 12.5}})")
                                 << QByteArray("levl") << QStringLiteral("レベル補正")
                                 << hex("0002 00fd 0002 0000 00ff 03e7") + hex("0000 00ff 0000 00ff 0064").repeated(28);
    // A missing key and a value of the wrong type both give the default, so "dark" is written as
    // black point 0. Gamma 0.05 rises to 0.1, stored as 10 hundredths.
    QTest::newRow("levl defaults, gamma 0.05") << json(R"({"levels": {"gamma": 0.05, "inBlack": "dark"}})")
                                               << QByteArray("levl") << QStringLiteral("レベル補正")
                                               << hex("0002 0000 00ff 0000 00ff 000a")
                                                      + hex("0000 00ff 0000 00ff 0064").repeated(28);
    // Red has a single point and is left out, so the mask is 9, bits 0 and 3. The point [0.5, 0.6]
    // turns into input 128 (0080) and output 153 (0099), output first. The tagged tail repeats
    // both curves, each headed by its channel number, 0 and 3.
    QTest::newRow("curv") << json(R"({"curves": {"master": [[0, 0], [0.5, 0.6], [1, 1]], "red": [[0, 0]],
                                                 "blue": [[0, 1], [1, 0]]}})")
                          << QByteArray("curv") << QStringLiteral("トーンカーブ")
                          << hex("00 0001 00000009"
                                 " 0003 0000 0000 0099 0080 00ff 00ff"
                                 " 0002 00ff 0000 0000 00ff"
                                 " 43727620 0004 00000002"
                                 " 0000 0003 0000 0000 0099 0080 00ff 00ff"
                                 " 0003 0002 00ff 0000 0000 00ff");
    // The missing gammaCorrection is written as 1, the float 3f800000.
    QTest::newRow("expA") << json(R"({"exposure": 1.5, "offset": -0.25})") << QByteArray("expA")
                          << QStringLiteral("露光量") << hex("0001 3fc00000 be800000 3f800000");
    // Writing allows other ranges than reading does: brightness 120 stays (00000078), since the
    // limit is 150, but contrast -80 is raised to -50 (ffffffce). Reading would bring that
    // brightness down to 100.
    QTest::newRow("CgEd") << json(R"({"brightness": 120, "contrast": -80})") << QByteArray("CgEd")
                          << QStringLiteral("明るさ・コントラスト")
                          << hex("00000010"
                                 " 00000001 0000 00000000 6e756c6c 00000007"
                                 " 00000000 5672736e 6c6f6e67 00000001"
                                 " 00000000 42726768 6c6f6e67 00000078"
                                 " 00000000 436e7472 6c6f6e67 ffffffce"
                                 " 00000005 6d65616e73 6c6f6e67 0000007f"
                                 " 00000000 4c616220 626f6f6c 00"
                                 " 00000009 7573654c6567616379 626f6f6c 01"
                                 " 00000000 4175746f 626f6f6c 00");
    // Shows the outer limits: -400 becomes -150 (ffffff6a) and 400 becomes 100 (00000064).
    QTest::newRow("CgEd clamps") << json(R"({"brightness": -400, "contrast": 400})") << QByteArray("CgEd")
                                 << QStringLiteral("明るさ・コントラスト")
                                 << hex("00000010 00000001 0000 00000000 6e756c6c 00000007"
                                        " 00000000 5672736e 6c6f6e67 00000001"
                                        " 00000000 42726768 6c6f6e67 ffffff6a"
                                        " 00000000 436e7472 6c6f6e67 00000064"
                                        " 00000005 6d65616e73 6c6f6e67 0000007f"
                                        " 00000000 4c616220 626f6f6c 00"
                                        " 00000009 7573654c6567616379 626f6f6c 01"
                                        " 00000000 4175746f 626f6f6c 00");
    // Six ranges of seven words, 84 bytes, which the writer appends unchanged to the 16 bytes of
    // master values to reach 100. The settings have no counterpart for them.
    const QByteArray hueRanges = hex("013b 0159 000f 002d 0000 0000 0000"
                                     " 000f 002d 004b 0069 0000 0000 0000"
                                     " 004b 0069 0087 00a5 0000 0000 0000"
                                     " 0087 00a5 00c3 00e1 0000 0000 0000"
                                     " 00c3 00e1 00ff 011d 0000 0000 0000"
                                     " 00ff 011d 013b 0159 0000 0000 0000");
    // Hue is limited to -180 (ff4c); saturation 30 and lightness 5 fit and are written as they
    // are.
    QTest::newRow("hue2") << json(R"({"hue": -200, "saturation": 30, "lightness": 5})") << QByteArray("hue2")
                          << QStringLiteral("色相・彩度") << hex("0002 00 00 0000 0000 0000 ff4c 001e 0005") + hueRanges;
    // PSD gets grayscale as a saturation of -100 (ff9c). Reading the block back would therefore
    // give "saturation" and not "grayscale".
    QTest::newRow("hue2 grayscale alone") << json(R"({"grayscale": true})") << QByteArray("hue2")
                                          << QStringLiteral("色相・彩度")
                                          << hex("0002 00 00 0000 0000 0000 0000 ff9c 0000") + hueRanges;
    // Short lists and entries that are not numbers are filled with 0, and 150 is limited to 100
    // (0064). A pad byte follows the flag, so 20 bytes are written although 19 suffice for
    // reading.
    QTest::newRow("blnc") << json(R"({"colorBalance": {"shadows": [10, -20, 30], "midtones": [0, 150],
                                                       "highlights": [-5, "x"], "preserveLuminosity": false}})")
                          << QByteArray("blnc") << QStringLiteral("カラーバランス")
                          << hex("000a ffec 001e 0000 0064 0000 fffb 0000 0000 00 00");
    QTest::newRow("blnc keeps luminosity by default") << json(R"({"colorBalance": {"midtones": [1, 2, 3]}})")
                                                      << QByteArray("blnc") << QStringLiteral("カラーバランス")
                                                      << hex("0000 0000 0000 0001 0002 0003 0000 0000 0000 01 00");
    // Colours absent from the settings are written as rows of zeros: seven rows of 8 bytes lie
    // between reds and blacks. The black value 120 is limited to 100 (0064).
    QTest::newRow("selc") << json(R"({"selectiveColor": {"reds": [10, 0, -10, 5], "blacks": [0, 0, 0, 120]}})")
                          << QByteArray("selc") << QStringLiteral("特定色域の選択")
                          << hex("0001 0000 0000 0000 0000 0000 000a 0000 fff6 0005") + QByteArray(7 * 8, '\0')
                                 + hex("0000 0000 0000 0064");
    // The fraction is cut off and not rounded: 4.7 levels are written as 4.
    QTest::newRow("post 4.7") << json(R"({"posterize": 4.7})") << QByteArray("post")
                              << QStringLiteral("ポスタリゼーション") << hex("0004 0000");
    QTest::newRow("post 300") << json(R"({"posterize": 300})") << QByteArray("post")
                              << QStringLiteral("ポスタリゼーション") << hex("00ff 0000");
    QTest::newRow("thrs 0") << json(R"({"threshold": 0})") << QByteArray("thrs") << QStringLiteral("2階調化")
                            << hex("0001 0000");
    // A threshold that is not a number falls back to 128 (0080), the middle of the range, and not
    // to the lower limit of 1.
    QTest::newRow("thrs not a number") << json(R"({"threshold": "on"})") << QByteArray("thrs")
                                       << QStringLiteral("2階調化") << hex("0080 0000");
    // The block has no content; its presence alone means invert.
    QTest::newRow("nvrt") << json(R"({"invert": true})") << QByteArray("nvrt") << QStringLiteral("階調の反転")
                          << QByteArray();
}

void PsdAdjustmentsTest::blocksByteForByte()
{
    QFETCH(QJsonObject, adjust);
    QFETCH(QByteArray, key);
    QFETCH(QString, partName);
    QFETCH(QByteArray, data);
    // A null list is allowed when the caller does not want the names of unsupported keys.
    const QList<PsdAdjustmentBlock> blocks = adjustToPsd(adjust, nullptr);
    // QCOMPARE leaves the function on a mismatch, so first() below is not reached with an empty
    // list.
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blocks.first().key, key);
    QCOMPARE(blocks.first().partName, partName);
    // Compared as spaced hex so that a mismatch shows up as readable bytes.
    QCOMPARE(blocks.first().data.toHex(' '), data.toHex(' '));
    // The full lengths are checked as numbers as well, because a slip in a repeated part of the
    // expected bytes would be hard to spot: 2 + 29 * 10 = 292 for levels, 16 + 84 = 100 for hue.
    if (key == "levl")
        QCOMPARE(blocks.first().data.size(), 292);
    if (key == "hue2")
        QCOMPARE(blocks.first().data.size(), 100);
}

void PsdAdjustmentsTest::whichBlocks_data()
{
    QTest::addColumn<QJsonObject>("adjust");
    QTest::addColumn<QList<QByteArray>>("keys");
    QTest::addColumn<QStringList>("unsupported");

    // A switch set to false has no effect, so it gives neither a block nor an entry in the
    // unsupported list.
    QTest::newRow("invert false") << json(R"({"invert": false})") << QList<QByteArray>{} << QStringList{};
    // An unsupported key is reported without holding up the others: hue is still written.
    QTest::newRow("vibrance and hue") << json(R"({"vibrance": 20, "hue": 10})") << QList<QByteArray>{"hue2"}
                                      << QStringList{"vibrance"};
    QTest::newRow("grayscale false") << json(R"({"grayscale": false})") << QList<QByteArray>{} << QStringList{};
    QTest::newRow("one-point curve") << json(R"({"curves": {"master": [[0, 0]]}})") << QList<QByteArray>{}
                                     << QStringList{};
    // Settings that do nothing are skipped without a report: empty objects give no neutral block,
    // and posterize 1 is below the least of two levels.
    QTest::newRow("empty levels, posterize 1") << json(R"({"levels": {}, "posterize": 1, "colorBalance": {}})")
                                               << QList<QByteArray>{} << QStringList{};
    // Any one key of a group is enough for its block; the missing ones take their neutral values.
    QTest::newRow("offset alone") << json(R"({"offset": 0.1})") << QList<QByteArray>{"expA"} << QStringList{};
    QTest::newRow("contrast alone") << json(R"({"contrast": 5})") << QList<QByteArray>{"CgEd"} << QStringList{};
    // Every key of the settings record: the ten blocks in their order, the rest by name.
    QTest::newRow("everything")
        << json(R"({"brightness": 1, "contrast": 2, "hue": 3, "saturation": 4, "lightness": 5, "invert": true,
                    "grayscale": true, "levels": {"gamma": 2}, "curves": {"red": [[0, 0], [1, 0.5]]},
                    "exposure": 1, "offset": 0, "gammaCorrection": 1, "vibrance": 10, "temperature": 5, "tint": 5,
                    "colorBalance": {"shadows": [1, 2, 3]}, "selectiveColor": {"reds": [1, 2, 3, 4]},
                    "channelMixer": {"monochrome": true}, "blackWhite": {"reds": 40},
                    "photoFilter": {"density": 20}, "gradientMap": {"reverse": true}, "posterize": 4,
                    "threshold": 128, "lut": {"size": 2}})")
        << QList<QByteArray>{"levl", "curv", "expA", "CgEd", "hue2", "blnc", "selc", "post", "thrs", "nvrt"}
        << QStringList{"blackWhite", "channelMixer", "gradientMap", "lut", "photoFilter", "temperature", "tint",
                       "vibrance"};
}

void PsdAdjustmentsTest::whichBlocks()
{
    QFETCH(QJsonObject, adjust);
    QFETCH(QList<QByteArray>, keys);
    QFETCH(QStringList, unsupported);
    // The entry already in the list must survive, which shows that adjustToPsd appends to the
    // caller's list and does not clear it.
    QStringList reported{"before"};
    const QList<PsdAdjustmentBlock> blocks = adjustToPsd(adjust, &reported);
    QList<QByteArray> written;
    for (const PsdAdjustmentBlock &block : blocks)
        written.append(block.key);
    QCOMPARE(written, keys);
    QCOMPARE(reported, QStringList{"before"} + unsupported);
    // Every block written is one the reader keeps and understands.
    for (const PsdAdjustmentBlock &block : blocks) {
        QVERIFY(psdAdjustmentKeys().contains(QString::fromLatin1(block.key)));
        // A fresh record for each block, so the blocks are judged one at a time.
        QJsonObject read;
        QVERIFY2(adjustFromPsd(block.key, block.data, read), block.key.constData());
    }
}

void PsdAdjustmentsTest::clampedRounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("half up") << 2.5 << 3;
    // Rounding goes away from zero on both sides, so -2.5 gives -3 and not -2.
    QTest::newRow("half away from zero") << -2.5 << -3;
    QTest::newRow("below") << -11.0 << -10;
    QTest::newRow("above") << 10.6 << 10;
    // Far outside the range of int, so the limit has to apply before the conversion: casting such
    // a double to int is undefined in C++. The infinite row needs the same order.
    QTest::newRow("huge") << 1e300 << 10;
    QTest::newRow("infinite") << -std::numeric_limits<double>::infinity() << -10;
    // NaN compares false with everything, so its result depends on how the limits are tested. The
    // lower bound is the fixed answer.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << -10;
}

void PsdAdjustmentsTest::clampedRounding()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    QCOMPARE(clampedRound(value, -10, 10), expected);
}

void PsdAdjustmentsTest::roundTrip_data()
{
    QTest::addColumn<QJsonObject>("adjust");
    QTest::newRow("levels") << json(R"({"levels": {"inBlack": 12, "inWhite": 240, "outBlack": 5, "outWhite": 250,
                                                   "gamma": 1.25}})");
    // The coordinates are whole multiples of 1/255, the step of the stored points. A value such as
    // 0.5 would come back as 128/255 and fail the comparison.
    QTest::newRow("curves") << QJsonObject{{"curves", QJsonObject{{"master", QJsonArray{QJsonArray{0.0, 0.0},
                                                                                        QJsonArray{64 / 255.0, 96 / 255.0},
                                                                                        QJsonArray{1.0, 1.0}}},
                                                                  {"blue", QJsonArray{QJsonArray{0.0, 1.0},
                                                                                      QJsonArray{1.0, 0.0}}}}}};
    // These values are exact as 32-bit floats. An offset of 0.1 would come back slightly changed,
    // as the block has no room for a double.
    QTest::newRow("exposure") << json(R"({"exposure": -1.5, "offset": 0.125, "gammaCorrection": 2.5})");
    // Both values lie where the writing and the reading limits overlap: -100 to 100 for
    // brightness, -50 to 100 for contrast.
    QTest::newRow("brightness and contrast") << json(R"({"brightness": -60, "contrast": 35})");
    // None of the three is 0, because the reader leaves out zero values and the record would come
    // back with fewer keys.
    QTest::newRow("hue, saturation, lightness") << json(R"({"hue": -120, "saturation": 45, "lightness": -20})");
    // All three tone lists and the flag are spelled out, since the reader sets them even where the
    // settings had relied on defaults.
    QTest::newRow("colour balance")
        << json(R"({"colorBalance": {"shadows": [10, -20, 30], "midtones": [0, 0, 5], "highlights": [-100, 0, 100],
                                     "preserveLuminosity": false}})");
    QTest::newRow("selective colour") << json(R"({"selectiveColor": {"greens": [-50, 20, 0, 0], "whites": [0, 0, 0, 7]}})");
    // Three separate blocks that have to merge into one record, each adding its key without
    // disturbing the others.
    QTest::newRow("posterize, threshold, invert") << json(R"({"posterize": 6, "threshold": 90, "invert": true})");
}

// Settings within what the blocks hold come back as they were: written block by block and read
// into one record.
void PsdAdjustmentsTest::roundTrip()
{
    QFETCH(QJsonObject, adjust);
    QStringList unsupported;
    QJsonObject read;
    for (const PsdAdjustmentBlock &block : adjustToPsd(adjust, &unsupported))
        QVERIFY2(adjustFromPsd(block.key, block.data, read), block.key.constData());
    QVERIFY(unsupported.isEmpty());
    // QJsonObject keeps its keys sorted, so the text does not depend on the order in which the
    // blocks were read, and a failure prints both records in full.
    QCOMPARE(QJsonDocument(read).toJson(QJsonDocument::Compact), QJsonDocument(adjust).toJson(QJsonDocument::Compact));
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(PsdAdjustmentsTest)
#include "tst_psdadjustments.moc"

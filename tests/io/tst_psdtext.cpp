/*
 * Checks the reading of a PSD type layer: the outer block, the binary descriptor inside it, and
 * the engine text that carries size, colour and font. Input is built in memory with the PsdBuilder
 * helpers, so no sample files are needed. The first four tests go through parsePsdTypeTool and
 * compare the JSON it returns, while the last three call readDescriptor, readUnicodeString and
 * readDescriptorId directly on a PsdReader. The lower tests also look at return values, the
 * reader's position or its overrun state, which the JSON cannot show. Expected results are
 * literal, so a changed limit or fallback in the parser needs its row changed here too.
 */
#include "io/psddescriptors.h"
#include "io/psdtext.h"
#include "support/psdbuilder.h"

#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace Canvas;
using namespace PsdBuilder;

// Lets a whole item list travel as one test column in descriptorItems_data. It has to stand at
// global scope and before the first use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(QList<PsdBuilder::Item>)

namespace {

// The bytes of a literal, zero bytes included.
template <size_t N>
QByteArray bytes(const char (&text)[N])
{
    // The length comes from the array type, less the closing zero. A plain QByteArray(text) would
    // stop at the first zero byte, and UTF-16 names have one in front of every ASCII letter.
    return QByteArray(text, N - 1);
}

// Font rows pick from this list by index, counted from 0. The last name has non-ASCII characters,
// a space and brackets, so it also exercises the bracketed name syntax.
const QStringList kFonts{QStringLiteral("AdobeInvisFont"), QStringLiteral("KozGoPr6N-Regular"),
                         QStringLiteral("小塚ゴシック Pr6N (R)")};

// Has a font size but neither a fill colour nor a name, so the colour and font tests reuse it as
// the case where those keys must be absent.
QByteArray engineWithSize(double size)
{
    // QByteArray::number drops a needless fraction: 12.0 is written as 12 and 12.6 as 12.6, so
    // both whole and fractional sizes reach the parser.
    return "<< /EngineDict << /StyleRun << /RunArray [ << /StyleSheet << /StyleSheetData << /FontSize "
           + QByteArray::number(size) + " >> >> >> ] >> >> >>";
}

// With the default scale of 1 the transform leaves the font size as it is, so colour and font
// tests can ignore it.
QJsonObject parse(const QString &text, const QByteArray &engine, double xx = 1, double yy = 1)
{
    return parsePsdTypeTool(typeTool(text, engine, xx, yy));
}

// A descriptor whose only text item sits `levels` descriptors below the top one.
QByteArray nestedText(int levels)
{
    // The text is built first and then wrapped once per level, innermost outwards. With levels 0
    // it sits in the top descriptor itself.
    QByteArray inner = descriptor({textItem("Txt ", QStringLiteral("deep"))});
    for (int i = 0; i < levels; ++i)
        inner = descriptor({Item{"Objc" + QByteArray::number(i), "Objc", inner}});
    return inner;
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table, and the slot
// without the suffix then runs once per row. Renaming one of a pair without the other breaks that
// link.
class PsdTextTest : public QObject {
    Q_OBJECT

private slots:
    void sizes_data();
    void sizes();
    void colours_data();
    void colours();
    void fonts_data();
    void fonts();
    void textAndVersions_data();
    void textAndVersions();
    void descriptorItems_data();
    void descriptorItems();
    void descriptorLimits_data();
    void descriptorLimits();
    void unicodeStringsAndIds();
};

void PsdTextTest::sizes_data()
{
    QTest::addColumn<double>("xx");
    QTest::addColumn<double>("yy");
    QTest::addColumn<double>("fontSize");
    QTest::addColumn<int>("size");
    const double inf = std::numeric_limits<double>::infinity();
    // The expected size is the font size times a scale from the transform, rounded and held within
    // 4 to 2000.
    QTest::newRow("scale 1") << 1.0 << 1.0 << 12.0 << 12;
    QTest::newRow("scale 2") << 2.0 << 2.0 << 12.0 << 24;
    QTest::newRow("xx 0 falls back to 1") << 0.0 << 2.0 << 12.0 << 12;
    QTest::newRow("negative scale by its size") << -2.0 << 2.0 << 12.0 << 24;
    // 12.6 times 0.5 is 6.3, which becomes 6.
    QTest::newRow("rounded") << 0.5 << 0.5 << 12.6 << 6;
    QTest::newRow("1 becomes 4") << 1.0 << 1.0 << 1.0 << 4;
    QTest::newRow("5000 becomes 2000") << 1.0 << 1.0 << 5000.0 << 2000;
    QTest::newRow("NaN scale") << std::nan("") << 1.0 << 12.0 << 12;
    QTest::newRow("infinite scale") << inf << 1.0 << 12.0 << 2000;
    // Against the infinite row above, only yy differs: with yy 1 the size hits the upper bound of
    // 2000, with yy 0 the scale falls back to 1 and 12 stays 12. So yy takes part in the scale as
    // well.
    QTest::newRow("infinite times zero") << inf << 0.0 << 12.0 << 12;
    // Infinity times 0 is NaN, which no ordinary clamp catches because its comparisons are false.
    // The result still has to be the lower bound of 4.
    QTest::newRow("infinite scale, size 0") << inf << 1.0 << 0.0 << 4;
}

void PsdTextTest::sizes()
{
    QFETCH(double, xx);
    QFETCH(double, yy);
    QFETCH(double, fontSize);
    QFETCH(int, size);
    const QJsonObject result = parse(QStringLiteral("a"), engineWithSize(fontSize), xx, yy);
    // A missing size reads as -1, which lies outside the allowed range and so can't match a row by
    // chance.
    QCOMPARE(result.value("size").toInt(-1), size);
    QVERIFY(result.value("size").isDouble());
}

void PsdTextTest::colours_data()
{
    QTest::addColumn<QByteArray>("engine");
    QTest::addColumn<QString>("colour");
    // Values come alpha first, then red, green and blue, each from 0 to 1. Here 1, 1, 0, 0 is
    // opaque red.
    QTest::newRow("real layout, opaque red")
        << realEngineData(12, {1.0, 1.0, 0.0, 0.0}, kFonts, 0) << "#ffff0000";
    // The alpha of 0.25 is ignored and the result stays opaque. Green 0.5 is 127.5 of 255 and
    // rounds up to 80 in hex.
    QTest::newRow("real layout, captured alpha unused")
        << realEngineData(12, {0.25, 0.0, 0.5, 1.0}, kFonts, 0) << "#ff0080ff";
    QTest::newRow("single spaces") << QByteArray("/FillColor << /Type 1 /Values [ 1.0 0.0 1.0 0.0 ] >>") << "#ff00ff00";
    QTest::newRow("no space after the bracket") << QByteArray("/FillColor << /Type 1 /Values [1 0 0 1] >>") << "#ff0000ff";
    // Red 7 is held at ff, and green 0.2 gives 51, or 33 in hex. The closing >> is left out here
    // and below, so the parser must not depend on it.
    QTest::newRow("values above 1 are clamped") << QByteArray("/FillColor << /Type 1 /Values [ 1 7 0.2 0 ]")
                                                << "#ffff3300";
    QTest::newRow("type 2 is not read") << QByteArray("/FillColor << /Type 2 /Values [ 1 1 0 0 ]") << QString();
    QTest::newRow("three values") << QByteArray("/FillColor << /Type 1 /Values [ 1 1 0 ]") << QString();
    QTest::newRow("no fill colour") << engineWithSize(12) << QString();
    // One bad number drops the whole colour, rather than counting as 0.
    QTest::newRow("not a number") << QByteArray("/FillColor << /Type 1 /Values [ 1 1.2.3 0 0 ]") << QString();
}

void PsdTextTest::colours()
{
    QFETCH(QByteArray, engine);
    QFETCH(QString, colour);
    const QJsonObject result = parse(QStringLiteral("a"), engine);
    QCOMPARE(result.value("color").toString(), colour);
    // A missing key and an empty string both read as empty above, so this line pins that the key
    // is left out altogether when there is no colour.
    QCOMPARE(result.contains("color"), !colour.isEmpty());
}

void PsdTextTest::fonts_data()
{
    QTest::addColumn<QByteArray>("engine");
    QTest::addColumn<QString>("font");
    // The backslash falls between the two bytes of one UTF-16 unit: 00 5C 29 must become 00 29, a
    // closing bracket. Escapes therefore have to be removed byte by byte before the bytes are
    // paired, and an escaped bracket must not end the name.
    QTest::newRow("escaped bracket") << bytes("/Name (\xFE\xFF\x00\x41\x00\\\x29\x00\x42) /x") << "A)B";
    QTest::newRow("escaped backslash") << bytes("/Name (\xFE\xFF\x00\\\\\x00\x43)") << "\\C";
    QTest::newRow("not UTF-16") << QByteArray("/Name (Arial)") << QString();
    QTest::newRow("FE FF alone") << QByteArray("/Name (\xFE\xFF)") << QString();
    QTest::newRow("odd byte dropped") << bytes("/Name (\xFE\xFF\x00\x41\x00)") << "A";
    QTest::newRow("to the end of the data") << bytes("/Name (\xFE\xFF\x00\x41\x00\x42") << "AB";
    // An escape with nothing after it adds no character, and the name read so far is kept.
    QTest::newRow("backslash at the very end") << bytes("/Name (\xFE\xFF\x00\x41\\") << "A";
    QTest::newRow("no name") << engineWithSize(12) << QString();
    // Real engine data names the kinsoku set first; the font is the font set's entry of the first
    // style run.
    for (int index = 0; index < 3; ++index)
        QTest::addRow("real layout, font %d", index) << realEngineData(12, {1, 0, 0, 0}, kFonts, index) << kFonts.at(index);
    // Only entry 0 exists while the style run asks for 1. The result is no font, not a fallback to
    // the first one.
    QTest::newRow("real layout, no such font") << realEngineData(12, {1, 0, 0, 0}, kFonts.mid(0, 1), 1) << QString();
    QByteArray noRun = realEngineData(12, {1, 0, 0, 0}, kFonts, 2);
    // The space in the pattern matters: without it /FontSet and /FontSize would be renamed too.
    // With no index to follow, the first entry of the font set is expected, although the data was
    // built for index 2.
    noRun.replace("/Font ", "/Fnt ");
    QTest::newRow("font set without a style run's font") << noRun << kFonts.at(0);
    QByteArray noSet = realEngineData(12, {1, 0, 0, 0}, kFonts, 2);
    // Without a font set the index has nothing to point into, so the first name anywhere in the
    // data is taken, and that is the kinsoku set's.
    noSet.replace("/FontSet", "/FontList");
    QTest::newRow("no font set: the first name") << noSet << "PhotoshopKinsokuHard";
    // The index is too large even for 64 bits. It must not wrap or turn into 0, which would pick
    // the one font that is there.
    QTest::newRow("huge font index") << bytes("/Font 99999999999999999999 /FontSet [ << /Name (\xFE\xFF\0A) >> ]")
                                     << QString();
}

void PsdTextTest::fonts()
{
    QFETCH(QByteArray, engine);
    QFETCH(QString, font);
    const QJsonObject result = parse(QStringLiteral("a"), engine);
    QCOMPARE(result.value("font").toString(), font);
    QCOMPARE(result.contains("font"), !font.isEmpty());
}

void PsdTextTest::textAndVersions_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QJsonObject>("expected");

    // Combines all the fields: size 30 at scale 2 gives 60, and 0.2, 0.4, 0.6 of 255 are 51, 102,
    // 153, or 33, 66, 99 in hex.
    const QByteArray engine = realEngineData(30, {1, 0.2, 0.4, 0.6}, kFonts, 1);
    QTest::newRow("full") << typeTool(QStringLiteral("見出し\r二行目"), engine, 2, 2)
                          << QJsonObject({{"text", "見出し\n二行目"}, {"size", 60}, {"color", "#ff336699"},
                                          {"font", "KozGoPr6N-Regular"}});
    QTest::newRow("no engine data") << typeTool(descriptor({textItem("Txt ", QStringLiteral("A\rB"))}))
                                    << QJsonObject({{"text", "A\nB"}});
    // Empty text still yields a text key, whereas a block with no text item yields an empty
    // object, even when its engine data is good.
    QTest::newRow("empty text") << typeTool(descriptor({textItem("Txt ", QString())})) << QJsonObject({{"text", ""}});
    QTest::newRow("no text item") << typeTool(descriptor({engineItem(engine)})) << QJsonObject();
    QTest::newRow("text under another key") << typeTool(descriptor({textItem("Nm  ", QStringLiteral("x"))}))
                                            << QJsonObject();
    QByteArray version = typeTool(QStringLiteral("x"), engine);
    // The block's fields are big-endian, so changing the low byte is enough to alter the version.
    version[1] = 2;
    QTest::newRow("version 2") << version << QJsonObject();
    QByteArray textVersion = typeTool(QStringLiteral("x"), engine);
    // Skips the 2-byte version and the 48 bytes of the transform, six doubles, to reach the low
    // byte of the 16-bit text version at offset 51.
    textVersion[2 + 48 + 1] = 49;
    QTest::newRow("text version 49") << textVersion << QJsonObject();
    QByteArray descriptorVersion = typeTool(QStringLiteral("x"), engine);
    // Past the text version as well, offset 55 is the low byte of the 32-bit descriptor version.
    // The descriptor itself starts at 56.
    descriptorVersion[2 + 48 + 2 + 3] = 15;
    QTest::newRow("descriptor version 15") << descriptorVersion << QJsonObject();
    QTest::newRow("cut in the transform") << typeTool(QStringLiteral("x"), engine).left(20) << QJsonObject();
    // 80 bytes keep the whole header and the first 24 bytes of the descriptor, so the failure
    // comes from the descriptor reader.
    QTest::newRow("cut in the descriptor") << typeTool(QStringLiteral("x"), engine).left(80) << QJsonObject();
    QTest::newRow("empty") << QByteArray() << QJsonObject();
    QTest::newRow("nested 8 levels") << typeTool(nestedText(8)) << QJsonObject({{"text", "deep"}});
    QTest::newRow("nested 9 levels") << typeTool(nestedText(9)) << QJsonObject();
    // The text is read before the unknown item is met, yet the result must be empty: a failed
    // descriptor discards what came before it.
    QTest::newRow("unknown item type")
        << typeTool(descriptor({textItem("Txt ", QStringLiteral("x")), Item{"what", "obj ", QByteArray(8, '\0')}}))
        << QJsonObject();
    // Real descriptors end their strings in zero units, sometimes more than one.
    Bytes zeros;
    zeros.unicode(QStringLiteral("ab") + QChar(u'\0') + QChar(u'\0'));
    QTest::newRow("trailing zeros") << typeTool(descriptor({Item{"Txt ", "TEXT", zeros.data}}))
                                    << QJsonObject({{"text", "ab"}});
}

void PsdTextTest::textAndVersions()
{
    QFETCH(QByteArray, block);
    QFETCH(QJsonObject, expected);
    // Whole objects are compared, so an unexpected extra key fails a row just as a missing one
    // does.
    QCOMPARE(parsePsdTypeTool(block), expected);
}

void PsdTextTest::descriptorItems_data()
{
    QTest::addColumn<QList<Item>>("items");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QJsonObject>("kept");

    // Every type the reader knows, each followed by the next: a wrong size for any of them
    // misreads everything after it.
    const QList<Item> everyType{
        Item{"dbl ", "doub", Bytes().f64(1.5).data},
        Item{"unit", "UntF", Bytes().raw("#Pxl").f64(3).data},
        Item{"cmp ", "comp", QByteArray(8, '\7')},
        Item{"flag", "bool", QByteArray(1, '\1')},
        Item{"enum", "enum", Bytes().id("Ornt").id("Hrzn").data},
        Item{"cls ", "type", Bytes().unicode(QStringLiteral("クラス")).id("TxLr").data},
        Item{"glob", "GlbC", Bytes().unicode(QString()).id("anotherClassId").data},
        Item{"alis", "alis", Bytes().u32(5).raw("12345").data},
        Item{"Brgh", "long", Bytes().s32(-42).data},
        Item{"Cntr", "long", Bytes().s32(77).data},
        Item{"Othr", "long", Bytes().s32(5).data},
        Item{"list", "VlLs", Bytes().u32(2).raw("long").s32(1).raw("TEXT").unicode(QStringLiteral("in a list")).data},
        Item{"obj ", "Objc", descriptor({textItem("Txt ", QStringLiteral("inner"))})},
        Item{"glbo", "GlbO", descriptor({Item{"Brgh", "long", Bytes().s32(3).data}})},
        engineItem("<< /FontSize 10 >>"),
        textItem("Txt ", QStringLiteral("last")),
    };
    // Nested descriptors write into the same output and the later value wins: Brgh is -42 at
    // first, then 3 from the inner descriptor. Othr is read but not kept. The engine bytes are
    // held as Base64, since JSON strings can't carry raw bytes.
    QTest::newRow("every type") << everyType << true
                                << QJsonObject({{"text", "last"}, {"Brgh", 3}, {"Cntr", 77},
                                                {"engine", QString::fromLatin1(QByteArray("<< /FontSize 10 >>").toBase64())}});
    QTest::newRow("later text overwrites") << QList<Item>{textItem("Txt ", QStringLiteral("first")),
                                                          Item{"o", "Objc", descriptor({textItem("Txt ", "second")})}}
                                           << true << QJsonObject({{"text", "second"}});
    QTest::newRow("engine under another key") << QList<Item>{Item{"Other", "tdta", Bytes().u32(2).raw("ab").data}}
                                              << true << QJsonObject();
    // The size of an unknown type can't be known, so the reader can't skip it and has to fail.
    QTest::newRow("unknown type") << QList<Item>{Item{"x", "Pth ", QByteArray(4, '\0')}} << false << QJsonObject();
    QTest::newRow("list element of unknown type") << QList<Item>{Item{"l", "VlLs", Bytes().u32(1).raw("????").data}}
                                                  << false << QJsonObject();
    QTest::newRow("list longer than its data") << QList<Item>{Item{"l", "VlLs", Bytes().u32(3).raw("bool").u8(1).data}}
                                               << false << QJsonObject();
    QTest::newRow("list of 100001") << QList<Item>{Item{"l", "VlLs", Bytes().u32(100001).data}} << false
                                    << QJsonObject();
    // As a signed 32-bit number this length would be -1. It has to be seen as larger than the
    // remaining data.
    QTest::newRow("data past the end") << QList<Item>{Item{"e", "tdta", Bytes().u32(0xFFFFFFFF).data}} << false
                                       << QJsonObject();
}

void PsdTextTest::descriptorItems()
{
    QFETCH(QList<Item>, items);
    QFETCH(bool, ok);
    QFETCH(QJsonObject, kept);
    const QByteArray data = descriptor(items);
    PsdReader reader(data);
    QJsonObject out;
    QCOMPARE(readDescriptor(reader, out, 0), ok);
    // After a failure the contents of the output and the reader's position are left unchecked, so
    // callers should go by the return value.
    if (ok) {
        QCOMPARE(out, kept);
        // Ending exactly at the last byte shows that each item was consumed at its right size,
        // including those that leave nothing in the output.
        QCOMPARE(reader.position(), qint64(data.size()));
    }
}

void PsdTextTest::descriptorLimits_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("ok");

    // The caller passes the depth in, so the limit can be tested on an empty descriptor. It is the
    // same limit as the 8 and 9 level rows of textAndVersions.
    QTest::newRow("depth 8") << descriptor({}) << 8 << true;
    QTest::newRow("depth 9") << descriptor({}) << 9 << false;
    QList<Item> bools;
    // All the items share one key, so repeated keys must be accepted and still count towards the
    // limit of 4096.
    for (int i = 0; i < 4096; ++i)
        bools.append(Item{"b", "bool", QByteArray(1, '\0')});
    QTest::newRow("4096 items") << descriptor(bools) << 0 << true;
    bools.append(Item{"b", "bool", QByteArray(1, '\0')});
    QTest::newRow("4097 items") << descriptor(bools) << 0 << false;
    // The header is complete and promises three items, but none follow.
    QTest::newRow("count past the data") << Bytes().unicode(QString()).id("null").u32(3).data << 0 << false;
    QTest::newRow("cut before the count") << Bytes().unicode(QString()).id("null").data << 0 << false;

    // Lists nest like descriptors: a long chain of lists inside lists fails instead of recursing.
    Bytes chain;
    // Each round adds a list whose single element is the next list, 8 bytes a level.
    for (int i = 0; i < 100000; ++i)
        chain.raw("VlLs").u32(1);
    chain.raw("bool").u8(0);
    // The Item already supplies the first type tag, so mid(4) cuts it from the chain. What remains
    // is well formed, which leaves the depth as the reason to fail.
    QTest::newRow("100000 nested lists") << descriptor({Item{"l", "VlLs", chain.data.mid(4)}}) << 0 << false;
    Bytes shallow;
    for (int i = 0; i < 8; ++i)
        shallow.raw("VlLs").u32(1);
    shallow.raw("bool").u8(0);
    QTest::newRow("8 nested lists") << descriptor({Item{"l", "VlLs", shallow.data.mid(4)}}) << 0 << true;
}

void PsdTextTest::descriptorLimits()
{
    QFETCH(QByteArray, data);
    QFETCH(int, depth);
    QFETCH(bool, ok);
    PsdReader reader(data);
    QJsonObject out;
    QCOMPARE(readDescriptor(reader, out, depth), ok);
}

void PsdTextTest::unicodeStringsAndIds()
{
    // The position is the number of bytes consumed from the start, which shows where the next read
    // would begin.
    struct Case {
        QByteArray data;
        QString text;
        qint64 position;
    };
    // A string is a 32-bit count of UTF-16 units followed by the units. For count 3 that is 4 + 6
    // = 10 bytes: the trailing zeros are cut from the text but still consumed. A zero in front of
    // other characters stays. When the count is refused, the reader stops right after it, at 4,
    // and when the count itself is cut short it doesn't move.
    const QList<Case> strings{
        {Bytes().u32(0).data, QString(), 4},
        {Bytes().u32(3).u16('a').u16(0).u16(0).data, QStringLiteral("a"), 10},
        {Bytes().u32(2).u16(0).u16('b').data, QString(QChar(u'\0')) + QChar(u'b'), 8},
        {Bytes().u32(100001).u16('a').data, QString(), 4},  // over the limit: nothing more is read
        {Bytes().u32(5).u16('a').data, QString(), 4},       // past the end
        {Bytes().u32(1).u16(0x3042).data, QStringLiteral("あ"), 6},
        {QByteArray("\0\0", 2), QString(), 0},
    };
    for (const Case &c : strings) {
        PsdReader reader(c.data);
        QCOMPARE(readUnicodeString(reader), c.text);
        QCOMPARE(reader.position(), c.position);
    }

    // A length of 0 stands for a four-byte id, and any other length is the number of bytes that
    // follow.
    PsdReader ids(Bytes().u32(0).raw("Txt ").u32(10).raw("EngineData").u32(2).raw("ab").data);
    QCOMPARE(readDescriptorId(ids), QByteArray("Txt "));
    QCOMPARE(readDescriptorId(ids), QByteArray("EngineData"));
    QCOMPARE(readDescriptorId(ids), QByteArray("ab"));
    // Reading up to exactly the last byte is no overrun. Only the next read, with nothing left,
    // sets the flag and returns an empty id.
    QVERIFY(!ids.overrun());
    QCOMPARE(readDescriptorId(ids), QByteArray());
    QVERIFY(ids.overrun());
}

// The class with Q_OBJECT is defined in a .cpp, so its generated .moc has to be included at the
// end, after the class, or the meta-object code would be missing at link time.
QTEST_MAIN(PsdTextTest)
#include "tst_psdtext.moc"

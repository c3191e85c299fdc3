// The ".cube" reader: records from well-formed files and one message for each kind of bad file.
#include "raster/cubelut.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Canvas;

namespace {

// The eight corners of the identity cube of size 2, red varying fastest.
QString identityLines()
{
    // Each line holds three plain digits and a newline, starting with "0 0 0" and ending with "1 1
    // 1". The text "1 1 1" occurs only in the last line, and malformedFiles_data() relies on that
    // to cut the table down to seven entries.
    QString text;
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += QStringLiteral("%1 %2 %3\n").arg(r).arg(g).arg(b);
    return text;
}

// Bytes expected from identityLines(): 0 becomes 0 and 1 becomes 255, three bytes per entry, 24 in
// all. The loop nesting must stay the same as there, because the tests compare the two byte for
// byte.
QByteArray identityBytes()
{
    QByteArray bytes;
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                for (int c : {r, g, b})
                    bytes.append(char(c ? 255 : 0));
    return bytes;
}

// The table is stored in the record as base64 text. A record without "data" decodes to an empty
// array, so tests that index into the result check its size first.
QByteArray decoded(const QVariantMap &record)
{
    return QByteArray::fromBase64(record.value("data").toString().toLatin1());
}

} // namespace

// Qt Test pairs each function with the _data slot of the same name and runs it once per row. Every
// test writes its input with write(), passes the path to loadCubeLut() and checks the record or
// the message.
class TestCubeLut : public QObject {
    Q_OBJECT

private slots:
    void init();
    void identityWithoutTitle();
    void titles_data();
    void titles();
    void domainBounds();
    void equalDomainBounds();
    void keywordLinesAreSkipped();
    void largestSizeAndScientificNotation();
    void malformedFiles_data();
    void malformedFiles();
    void openAndSizeLimits();

private:
    QString write(const QString &name, const QByteArray &content);
    // Replaced by init() before every test function and every data row. Destroying the old object
    // deletes its directory, so rows can reuse a file name without seeing an earlier row's
    // content.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestCubeLut::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Gives back the full path, or an empty string if the file cannot be opened. The local QFile
// closes on return, which flushes the content before the loader opens the same path.
QString TestCubeLut::write(const QString &name, const QByteArray &content)
{
    const QString path = dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

void TestCubeLut::identityWithoutTitle()
{
    // Covers several rules at once: the comment and the blank line are passed over, the keyword
    // matches in lower case, and only the last suffix is dropped, so "film.look.cube" is named
    // "film.look".
    const QString path = write("film.look.cube", "# a comment\n\nlut_3d_size 2\n" + identityLines().toUtf8());
    // A marker text shows that a successful load leaves the caller's error string alone instead of
    // clearing it.
    QString error = "untouched";
    const QVariantMap record = loadCubeLut(path, &error);
    QCOMPARE(error, QString("untouched"));
    QCOMPARE(record.value("name").toString(), QString("film.look"));
    QCOMPARE(record.value("size").toInt(), 2);
    QCOMPARE(record.value("amount").toInt(), 100);
    QCOMPARE(decoded(record), identityBytes());
    // Pins the record to name, size, amount and data; a key added by the loader makes this fail
    // until the test is extended.
    QCOMPARE(record.size(), 4);
    // A null error pointer is fine too.
    QCOMPARE(loadCubeLut(path, nullptr), record);
}

void TestCubeLut::titles_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("name");
    // The inner quotes go as well as the outer pair: "Warm "Film"" becomes Warm Film.
    QTest::newRow("quoted") << QByteArray("TITLE \"Warm \"Film\"\"\n") << QString("Warm Film");
    QTest::newRow("lower-case keyword") << QByteArray("title  Teal and orange  \n") << QString("Teal and orange");
    QTest::newRow("later title wins") << QByteArray("TITLE \"one\"\nTITLE \"two\"\n") << QString("two");
    // With no text left for a title, the name falls back to the file name, which titles() fixes as
    // graded.cube. The row with only quotes ends the same way.
    QTest::newRow("empty title keeps the file name") << QByteArray("TITLE\n") << QString("graded");
    QTest::newRow("quotes only") << QByteArray("TITLE \"\"\n") << QString("graded");
}

void TestCubeLut::titles()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, name);
    const QString path = write("graded.cube", header + "LUT_3D_SIZE 2\n" + identityLines().toUtf8());
    QCOMPARE(loadCubeLut(path, nullptr).value("name").toString(), name);
}

void TestCubeLut::domainBounds()
{
    // With the domain 0..2 the value 1.0 is half way: lround(127.5) = 128.
    QByteArray text = "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n";
    // Size 2 needs 2 * 2 * 2 = 8 entries. Each maps to 128, 0 and 255: the middle, the lower bound
    // and the upper bound of the domain.
    for (int i = 0; i < 8; ++i)
        text += "1.0 0 2\n";
    QString error;
    const QVariantMap record = loadCubeLut(write("domain.cube", text), &error);
    QVERIFY2(!record.isEmpty(), qPrintable(error));
    const QByteArray bytes = decoded(record);
    QCOMPARE(bytes.size(), 24);
    QCOMPARE(uchar(bytes.at(0)), uchar(128));
    QCOMPARE(uchar(bytes.at(1)), uchar(0));
    QCOMPARE(uchar(bytes.at(2)), uchar(255));

    // Bounds per channel, and only for the lines after them.
    text = "LUT_3D_SIZE 2\n0.5 0.5 0.5\nDOMAIN_MAX 1 0.5 4\n";
    // Seven more lines complete the eight, since one entry already stands before DOMAIN_MAX. Bytes
    // 0 to 2 therefore use the default bounds, and bytes 3 to 5 are the first entry under the new
    // ones.
    for (int i = 0; i < 7; ++i)
        text += "0.5 0.5 0.5\n";
    const QByteArray perChannel = decoded(loadCubeLut(write("perchannel.cube", text), nullptr));
    QCOMPARE(perChannel.size(), 24);
    QCOMPARE(uchar(perChannel.at(0)), uchar(128)); // before the bounds: 0.5 of 0..1
    QCOMPARE(uchar(perChannel.at(3)), uchar(128));
    QCOMPARE(uchar(perChannel.at(4)), uchar(255));
    QCOMPARE(uchar(perChannel.at(5)), uchar(32));  // 0.5 of 0..4 is 31.875
}

void TestCubeLut::equalDomainBounds()
{
    // Equal bounds leave a range of zero, so no ratio can be formed. The expected result is a
    // step: 0.7 above the bound gives 255, while 0.3 below it and 0.5 exactly on it give 0.
    QByteArray text = "LUT_3D_SIZE 2\nDOMAIN_MIN 0.5 0.5 0.5\nDOMAIN_MAX 0.5 0.5 0.5\n";
    for (int i = 0; i < 8; ++i)
        text += "0.7 0.3 0.5\n";
    const QByteArray bytes = decoded(loadCubeLut(write("flat.cube", text), nullptr));
    QCOMPARE(bytes.size(), 24);
    QCOMPARE(uchar(bytes.at(0)), uchar(255));
    QCOMPARE(uchar(bytes.at(1)), uchar(0));
    QCOMPARE(uchar(bytes.at(2)), uchar(0));
}

void TestCubeLut::keywordLinesAreSkipped()
{
    // Real files carry three-token keyword lines after the size line.
    const QByteArray text = "TITLE \"Real\"\nLUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0.0 1.0\nLUT_IN_VIDEO_RANGE\n"
                            "CUSTOM_KEY a b\n"
                            + identityLines().toUtf8() + "0 0 0 0\n";
    QString error;
    const QVariantMap record = loadCubeLut(write("real.cube", text), &error);
    QVERIFY2(!record.isEmpty(), qPrintable(error));
    // "CUSTOM_KEY a b" has as many tokens as an entry, and "0 0 0 0" is all numbers but one too
    // many. Neither may count, or the eight entries would no longer match the size.
    QCOMPARE(decoded(record), identityBytes());
    // Data before the size line is not counted.
    const QVariantMap early = loadCubeLut(write("early.cube", "0 0 0\nLUT_3D_SIZE 2\n" + identityLines().toUtf8()), &error);
    QCOMPARE(decoded(early), identityBytes());
}

void TestCubeLut::largestSizeAndScientificNotation()
{
    QByteArray text = "LUT_3D_SIZE 65\n";
    // 14 is the length of the longer line, "1e-3 2.5E-1 1" plus its newline, so the 274,625 lines
    // fit without the buffer growing.
    text.reserve(65 * 65 * 65 * 14);
    for (int i = 0; i < 65 * 65 * 65; ++i)
        text += i == 0 ? "1e-3 2.5E-1 1\n" : "0 0.5 1\n";
    QString error;
    const QVariantMap record = loadCubeLut(write("big.cube", text), &error);
    QVERIFY2(!record.isEmpty(), qPrintable(error));
    QCOMPARE(record.value("size").toInt(), 65);
    const QByteArray bytes = decoded(record);
    QCOMPARE(bytes.size(), 65 * 65 * 65 * 3);
    QCOMPARE(uchar(bytes.at(0)), uchar(0));   // 0.255 rounds to 0
    QCOMPARE(uchar(bytes.at(1)), uchar(64));  // 63.75
    QCOMPARE(uchar(bytes.at(2)), uchar(255));
}

void TestCubeLut::malformedFiles_data()
{
    // A row passes only if the record is empty and the message matches exactly, so rewording a
    // message in the loader means changing it here too.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    const QByteArray eight = identityLines().toUtf8();
    const QString badSize = "LUT の大きさが不正です（2〜65）";
    const QString badValue = "LUT の値が不正です";
    const QString noSize = "3次元の LUT（LUT_3D_SIZE）が見つかりません";
    const QString count = "LUT の値の数が足りません";
    QTest::newRow("size 1") << "LUT_3D_SIZE 1\n" + eight << badSize;
    QTest::newRow("size 66") << "LUT_3D_SIZE 66\n" + eight << badSize;
    QTest::newRow("size not a number") << QByteArray("LUT_3D_SIZE two\n") + eight << badSize;
    QTest::newRow("size missing") << QByteArray("LUT_3D_SIZE\n") + eight << badSize;
    // The table is already complete when the second size line comes, so a size is checked wherever
    // it stands.
    QTest::newRow("second size out of range") << "LUT_3D_SIZE 2\n" + eight + "LUT_3D_SIZE 70\n" << badSize;
    QTest::newRow("1D LUT") << QByteArray("LUT_1D_SIZE 1024\n0 0 0\n") << QString("1次元の LUT には対応していません");
    // The first token is a number, which makes this a data line, and the bad second token is then
    // an error. With the comma in first place the line is skipped instead, as the last row shows.
    QTest::newRow("comma decimal") << "LUT_3D_SIZE 2\n0.5 0,5 0.5\n" + eight << badValue;
    QTest::newRow("text value") << "LUT_3D_SIZE 2\n0 0 x\n" + eight << badValue;
    QTest::newRow("nan") << "LUT_3D_SIZE 2\n0 nan 0\n" + eight << badValue;
    QTest::newRow("inf first") << "LUT_3D_SIZE 2\ninf 0 0\n" + eight << badValue;
    QTest::newRow("non-finite domain") << "LUT_3D_SIZE 2\nDOMAIN_MAX 1 inf 1\n" + eight << badValue;
    QTest::newRow("only comments") << QByteArray("# nothing\n#LUT_3D_SIZE 2\n") << noSize;
    QTest::newRow("empty file") << QByteArray() << noSize;
    QTest::newRow("data without size") << eight << noSize;
    // Cutting at the last "1 1 1" removes the eighth entry and leaves seven.
    QTest::newRow("seven entries") << "LUT_3D_SIZE 2\n" + eight.left(eight.lastIndexOf("1 1 1")) << count;
    const QString tooMany = "LUT の値の数が多すぎます";
    QTest::newRow("nine entries") << "LUT_3D_SIZE 2\n" + eight + "0 0 0\n" << tooMany;
    // Reading ends at the ninth entry: the bad line after it is never reached.
    QTest::newRow("reading stops past the size") << "LUT_3D_SIZE 2\n" + eight + "0 0 0\n0 0 x\n" << tooMany;
    // Sixteen entries fit size 3, which has room for 27, but the last size line asks for 8. The
    // count is judged against the size in force at the end.
    QTest::newRow("later smaller size") << "LUT_3D_SIZE 3\n" + eight + eight + "LUT_3D_SIZE 2\n" << tooMany;
    QTest::newRow("four numbers are not an entry")
        << "LUT_3D_SIZE 2\n" + eight.left(eight.lastIndexOf("1 1 1")) + "1 1 1 1\n" << count;
    // Counted, the line would complete the table; refused, it would give the value message.
    QTest::newRow("comma in first place is a keyword")
        << "LUT_3D_SIZE 2\n" + eight.left(eight.lastIndexOf("1 1 1")) + "0,5 1 1\n" << count;
}

void TestCubeLut::malformedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QString error;
    QVERIFY(loadCubeLut(write("bad.cube", content), &error).isEmpty());
    QCOMPARE(error, message);
}

void TestCubeLut::openAndSizeLimits()
{
    const QString missing = dir->filePath("missing.cube");
    QString error;
    QVERIFY(loadCubeLut(missing, &error).isEmpty());
    // Opening the same missing path here yields the system's own error text, so the comparison
    // does not depend on platform or language.
    QFile probe(missing);
    QVERIFY(!probe.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(error, QString("LUT を開けません：") + probe.errorString());
    // If errorString() were empty, the comparison above would pass on the prefix alone; this makes
    // sure a reason follows it.
    QVERIFY(error.size() > QString("LUT を開けません：").size());

    // One byte over 64 MiB is refused before reading; exactly 64 MiB is read (and, holding no size
    // line, then fails for that reason).
    const QString over = write("over.cube", "LUT_3D_SIZE 2\n");
    QFile overFile(over);
    // Growing the file keeps the valid size line at its start, so the refusal can only come from
    // the length of 67,108,865 bytes.
    QVERIFY(overFile.resize(64 * 1024 * 1024 + 1));
    QVERIFY(loadCubeLut(over, &error).isEmpty());
    QCOMPARE(error, QString("LUT が大きすぎます"));

    const QString exact = write("exact.cube", "");
    QFile exactFile(exact);
    QVERIFY(exactFile.resize(64 * 1024 * 1024));
    QVERIFY(loadCubeLut(exact, &error).isEmpty());
    QCOMPARE(error, QString("3次元の LUT（LUT_3D_SIZE）が見つかりません"));
}

// Runs without a GUI application object. The moc include below is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCubeLut)
#include "tst_cubelut.moc"

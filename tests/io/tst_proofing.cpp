// Colour proofing: reading CMYK profiles (with the illuminant repair), choosing the proof profile
// and its refusals, the default profile from the freedesktop colour folders, the soft proof's
// pixels and its lookup table against Qt's own conversion, and CMYK export of JPEG and TIFF read
// back with Qt and with exiftool.
#include "document/document.h"
#include "io/defaultproofprofile.h"
#include "io/cmykprofile.h"
#include "io/softproof.h"
#include "support/documentaccess.h"
#include "support/proofprofiles.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::colordProfile;
using TestSupport::colordProfilePath;
using TestSupport::kFogra39;
using TestSupport::kSrgb;
using TestSupport::kSwop;
using TestSupport::SignalRecorder;

namespace {

// QSKIP returns from the function it is expanded in, so this has to stand in the body of a test
// slot; inside a helper it would end just the helper and the test would run on. The do/while
// wrapper makes it one statement that takes a semicolon.
#define REQUIRE_COLORD()                                                                                            \
    do {                                                                                                            \
        if (!TestSupport::haveColordProfiles())                                                                     \
            QSKIP("colord's profiles (colord-data) are not installed");                                             \
    } while (false)

// The two refusals as the user reads them, compared word for word. The first answers a file that
// could not be read, the second a file that was read but holds no usable CMYK profile, so the text
// shows how far setProofProfile got.
const QString kCannotOpen = QStringLiteral("プロファイルを開けません");
const QString kChooseCmyk = QStringLiteral("CMYK の ICC プロファイルを選んでください");

// Goes straight through Qt's parser and not through cmykColorSpaceFromIcc, so expected values do
// not depend on the code under test.
QColorSpace colordSpace(const QString &name)
{
    return QColorSpace::fromIccProfile(colordProfile(name));
}

// Premultiplied pixels of a photo: smooth gradients with grain, and a band of translucent ones.
QImage photo(const QSize &size, quint32 seed)
{
    // The generator is seeded, so the same size and seed give the same picture on each run.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(random.bounded(32));
            // Just the top quarter is translucent: of 77 rows, 77 / 4 = 19, so rows 0 to 18 get a
            // random alpha and the rest are opaque.
            const int alpha = y < size.height() / 4 ? int(random.bounded(256)) : 255;
            // The mask wraps instead of clamping: a gradient value of 254 with grain 31 is 285,
            // which becomes 29. That puts hard jumps between the smooth areas. Premultiplying
            // keeps each channel at or below alpha, as the format requires.
            row[x] = qPremultiply(qRgba((x * 255 / size.width() + grain) & 0xff, (y * 255 / size.height() + grain) & 0xff,
                                        (x * y / 97 + grain) & 0xff, alpha));
        }
    }
    return image;
}

QImage noise(const QSize &size, QImage::Format format, quint32 seed)
{
    QImage image(size, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const QRgb value = random.generate();
            // Random bits would often have a channel above alpha, which is not a valid
            // premultiplied pixel. Straight alpha has no such limit, so there the bits are used as
            // they are.
            row[x] = format == QImage::Format_ARGB32_Premultiplied ? qPremultiply(value) : value;
        }
    }
    return image;
}

// The expected soft proof of one premultiplied pixel, from Qt's conversion of its colour.
QRgb expectedProof(QRgb premultiplied, const QColorSpace &cmyk)
{
    const int alpha = qAlpha(premultiplied);
    // At alpha 0 the colour is lost and cannot be unpremultiplied; the proof of such a pixel has
    // to be all zero.
    if (alpha == 0)
        return 0;
    // The profile converts colours, not colours already scaled by alpha, so the pixel is
    // unpremultiplied first and scaled again afterwards.
    const QRgb proofed = TestSupport::qtProofed(qUnpremultiply(premultiplied), cmyk);
    // Rounds to nearest: a proofed channel of 200 at alpha 128 is 25600 / 255 = 100.4, so 100. The
    // proofs are compared exactly, so truncating here instead would show up as differences of one.
    auto scaled = [alpha](int c) { return qRound(c * alpha / 255.0); };
    return qRgba(scaled(qRed(proofed)), scaled(qGreen(proofed)), scaled(qBlue(proofed)), alpha);
}

QImage onePixel(QRgb premultiplied)
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    // For this format setPixel stores the value unchanged, so the caller must pass it
    // premultiplied already.
    image.setPixel(0, 0, premultiplied);
    return image;
}

// Opaque red on the left half of the canvas, transparent on the right.
QList<Layer> halfRed(const QSize &canvas)
{
    return {TestSupport::pixelLayer(QStringLiteral("red"), QSize(canvas.width() / 2, canvas.height()),
                                    QColor(255, 0, 0))};
}

// Writes the document's state directly. The last layer becomes the active one, and an empty list
// leaves no active id.
void setLayers(Document &doc, const QSize &size, const QList<Layer> &layers)
{
    DocumentTestAccess::size(doc) = size;
    DocumentTestAccess::layers(doc) = layers;
    DocumentTestAccess::activeId(doc) = layers.isEmpty() ? QString() : layers.last().id;
}

// The four CMYK bytes of one pixel of a CMYK8888 image.
QByteArray cmykBytes(const QImage &image, int x, int y)
{
    // Each pixel takes four bytes, so pixel 3 starts at byte 12 of its row. The constructor copies
    // the bytes, which lets cmykOf pass a temporary image.
    return QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)) + 4 * x, 4);
}

QByteArray cmykOf(QRgb colour, const QColorSpace &space)
{
    QImage one(1, 1, QImage::Format_RGB32);
    one.setPixel(0, 0, colour);
    // Setting the space just labels the pixels. The conversion on the next line starts from that
    // label, so without it there would be no source space to convert from.
    one.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return cmykBytes(one.convertedToColorSpace(space, QImage::Format_CMYK8888), 0, 0);
}

} // namespace

// Qt Test runs initTestCase first and then the slots in the order declared, calling a slot's _data
// partner beforehand to fill its rows. The private members live for the whole run and are shared
// by the tests, while each test makes its own Document.
class ProofingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cmykFromIcc_data();
    void cmykFromIcc();
    void chooseProfile_data();
    void chooseProfile();
    void defaultProfile_data();
    void defaultProfile();
    void defaultFoldersWhenUnset();
    void withoutProfile();
    void lazyLoadRetries();
    void proofedPixels_data();
    void proofedPixels();
    void tableMatchesDirect_data();
    void tableMatchesDirect();
    void profileChangeRebuildsTable();
    void cmykExport_data();
    void cmykExport();
    void backgroundExportKeepsItsProfile();

private:
    // The folder is shared by all tests and rows, so file names must not clash between them.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    Document &docWithProfile(Document &doc, const QString &profile);

    // In force for tests that set up no environment of their own; withoutProfile checks that no
    // default profile is found under it.
    TestSupport::TempEnvironment m_env;
    QTemporaryDir m_dir;
    // Built once for the tests that compare table and direct conversion. It stays null when
    // colord's profiles are absent, hence the QVERIFY on it after REQUIRE_COLORD.
    std::shared_ptr<const Canvas::SoftProofTable> m_swopTable;
};

void ProofingTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A plain condition instead of REQUIRE_COLORD: a skip in initTestCase would skip the whole
    // run, including withoutProfile, which needs no colord files.
    if (TestSupport::haveColordProfiles())
        m_swopTable = Canvas::SoftProofTable::build(colordSpace(kSwop));
}

// Uses the public setProofProfile, so it also causes the notice and signal of a normal choice.
// QVERIFY cannot be used here because it returns without a value; qFatal ends the whole run
// instead.
Document &ProofingTest::docWithProfile(Document &doc, const QString &profile)
{
    if (!doc.setProofProfile(QUrl::fromLocalFile(colordProfilePath(profile))))
        qFatal("colord's profile %s cannot be chosen", qPrintable(profile));
    return doc;
}

void ProofingTest::cmykFromIcc_data()
{
    QTest::addColumn<QByteArray>("icc");
    QTest::addColumn<QString>("description"); // empty: no CMYK space

    const QByteArray swop = colordProfile(kSwop);
    const QByteArray srgb = colordProfile(kSrgb);
    // An ICC header is 128 bytes long and the tag table follows it, so this is a complete header
    // with nothing behind it.
    QByteArray headerOnly = swop.left(128);
    QTest::newRow("SWOP") << swop << "SWOP TR003 Coated";
    QTest::newRow("FOGRA39") << colordProfile(kFogra39) << "FOGRA39L Coated";
    QTest::newRow("SWOP with a D65 illuminant, repaired") << TestSupport::withD65Illuminant(swop)
                                                          << "SWOP TR003 Coated";
    // The B2A tags lead from the connection space to the device. Without them the profile can
    // describe CMYK input but cannot turn colours into CMYK.
    QTest::newRow("CMYK without output tables") << TestSupport::withoutTags(swop, "B2A") << "";
    QTest::newRow("sRGB") << srgb << "";
    QTest::newRow("sRGB with a D65 illuminant, not repaired") << TestSupport::withD65Illuminant(srgb) << "";
    // One byte short of a full header. This and the next two rows also carry the changed
    // illuminant that Qt refuses, so the repair meets data that ends too early.
    QTest::newRow("CMYK header cut to 127 bytes") << TestSupport::withD65Illuminant(swop).left(127) << "";
    QTest::newRow("CMYK header without tags") << TestSupport::withD65Illuminant(headerOnly) << "";
    QTest::newRow("CMYK cut in half") << TestSupport::withD65Illuminant(swop).left(swop.size() / 2) << "";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("text") << QByteArray(200, 'x') << "";
}

void ProofingTest::cmykFromIcc()
{
    REQUIRE_COLORD();
    QFETCH(QByteArray, icc);
    QFETCH(QString, description);
    const QColorSpace space = Canvas::cmykColorSpaceFromIcc(icc);
    // The empty description stands for refusal, so this one comparison covers both the accepted
    // and the refused rows.
    QCOMPARE(space.isValid(), !description.isEmpty());
    if (space.isValid()) {
        QCOMPARE(space.colorModel(), QColorSpace::ColorModel::Cmyk);
        QCOMPARE(space.description(), description);
    }
    // The checks below pick their rows by words in the row names, so renaming a row can silently
    // drop its check.
    const QByteArray tag = QTest::currentDataTag();
    // Matches two rows: the CMYK profile that is repaired and the sRGB one marked "not repaired".
    // Qt refuses both, so the difference in outcome comes from cmykColorSpaceFromIcc.
    if (tag.contains("repaired")) // the fixture is one Qt refuses
        QVERIFY(!QColorSpace::fromIccProfile(icc).isValid());
    if (tag.contains("output tables")) // Qt takes it, but nothing converts into it
        QVERIFY(QColorSpace::fromIccProfile(icc).isValid());
}

void ProofingTest::chooseProfile_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("notice"); // the refusal; empty when the profile is taken
    QTest::addColumn<QString>("name");   // proofProfile afterwards

    // The profile chosen before the attempt; a refused row must still report it afterwards.
    const QString before = kFogra39;
    QTest::newRow("SWOP") << "swop" << "" << kSwop;
    QTest::newRow("repaired D65 copy") << "d65" << "" << "SWOP-D65.icc";
    QTest::newRow("missing file") << "missing" << kCannotOpen << before;
    QTest::newRow("folder") << "folder" << kCannotOpen << before;
    QTest::newRow("named pipe") << "fifo" << kCannotOpen << before;
    QTest::newRow("64 MiB + 1 byte") << "over" << kCannotOpen << before;
    // Pairs with the row above to fix the boundary. At the limit the file is read and refused for
    // its content; one byte more and it is refused as unreadable. The differing notices tell the
    // two apart.
    QTest::newRow("exactly 64 MiB is read") << "limit" << kChooseCmyk << before;
    QTest::newRow("sRGB display profile") << "srgb" << kChooseCmyk << before;
    QTest::newRow("truncated CMYK") << "short" << kChooseCmyk << before;
    QTest::newRow("damaged RGB") << "badrgb" << kChooseCmyk << before;
    QTest::newRow("input-only CMYK") << "inputonly" << kChooseCmyk << before;
}

void ProofingTest::chooseProfile()
{
    REQUIRE_COLORD();
    QFETCH(QString, fixture);
    QFETCH(QString, notice);
    QFETCH(QString, name);

    // Fixtures are made in the test's own folder; colord's profiles are only read.
    QString file = path(fixture + QStringLiteral(".icc"));
    // "missing" has no branch on purpose of the chain: its path stays missing.icc in the test's
    // folder, which nothing creates.
    if (fixture == QLatin1String("swop")) {
        file = colordProfilePath(kSwop);
    } else if (fixture == QLatin1String("d65")) {
        file = path(QStringLiteral("SWOP-D65.icc"));
        QVERIFY(TestSupport::writeFile(file, TestSupport::withD65Illuminant(colordProfile(kSwop))));
    } else if (fixture == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(file));
    } else if (fixture == QLatin1String("fifo")) {
        // Opening a pipe for reading normally blocks until something opens it for writing, and
        // nothing here does, so code that simply opened the path would hang instead of refusing.
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (fixture == QLatin1String("over") || fixture == QLatin1String("limit")) {
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // Resizing sets the length without writing data, so reaching the limit needs no buffer of
        // that size in the test.
        QVERIFY(sparse.resize(Canvas::kProofProfileLimit + (fixture == QLatin1String("over") ? 1 : 0)));
    } else if (fixture == QLatin1String("srgb")) {
        file = colordProfilePath(kSrgb);
    } else if (fixture == QLatin1String("short")) {
        QVERIFY(TestSupport::writeFile(file, colordProfile(kSwop).left(100)));
    } else if (fixture == QLatin1String("inputonly")) {
        QVERIFY(TestSupport::writeFile(file, TestSupport::withoutTags(colordProfile(kSwop), "B2A")));
    } else if (fixture == QLatin1String("badrgb")) {
        QVERIFY(TestSupport::writeFile(file, TestSupport::withD65Illuminant(colordProfile(kSrgb))));
    }

    Document doc;
    docWithProfile(doc, kFogra39);
    const QImage red = onePixel(qRgb(255, 0, 0));
    // Taken while FOGRA39 is in use, as the reference for the refused rows below.
    const QImage proofBefore = doc.softProofImage(red);
    // The recorders are attached after docWithProfile, so the notice and signal of that first
    // choice are not counted.
    SignalRecorder rec(&doc);
    QSignalSpy changed(&doc, &Document::proofChanged);

    const bool taken = doc.setProofProfile(QUrl::fromLocalFile(file));
    QCOMPARE(taken, notice.isEmpty());
    const QString told = taken ? QStringLiteral("色校正のプロファイルを「") + name + QStringLiteral("」にしました") : notice;
    // Compares the whole list, so exactly one notice is allowed, whether the profile is taken or
    // refused.
    QCOMPARE(rec.argumentsOf("notice"), QList<QVariantList>{{told}});
    QCOMPARE(changed.count(), taken ? 1 : 0);
    QCOMPARE(doc.property("proofProfile").toString(), name);
    // A refusal keeps the previous profile in use; a new one is used at once.
    const QImage proofAfter = doc.softProofImage(red);
    // Both accepted fixtures are checked against plain SWOP, so the repaired D65 copy must give
    // the same proof as the untouched profile.
    if (taken)
        QCOMPARE(proofAfter.pixel(0, 0), expectedProof(red.pixel(0, 0), colordSpace(kSwop)));
    else
        QCOMPARE(proofAfter, proofBefore);
}

void ProofingTest::defaultProfile_data()
{
    // After "system:" a further "dir:" asks for a folder of that name instead of a file.
    QTest::addColumn<QStringList>("placed");   // "system:" or "user:" + the path under color/icc
    QTest::addColumn<QString>("expected");     // the one of `placed` that is the default; empty: none

    const QString swop = QStringLiteral("system:colord/") + kSwop;
    const QString fogra = QStringLiteral("system:colord/") + kFogra39;
    QTest::newRow("none") << QStringList() << "";
    QTest::newRow("colord's SWOP") << QStringList{swop} << swop;
    QTest::newRow("FOGRA39 alone") << QStringList{fogra} << fogra;
    // Listed with FOGRA39 first, so the result cannot come from the order in which the files were
    // placed.
    QTest::newRow("SWOP before FOGRA39") << QStringList{fogra, swop} << swop;
    QTest::newRow("RSWOP.icm first") << QStringList{swop, "system:RSWOP.icm"} << "system:RSWOP.icm";
    QTest::newRow("user folder before system") << QStringList{swop, "user:colord/" + kSwop} << "user:colord/" + kSwop;
    QTest::newRow("other profiles are not taken") << QStringList{"system:colord/GRACoL_TR006_coated.icc"} << "";
    // A folder bearing the preferred SWOP name must be passed over, and the search must go on to
    // FOGRA39.
    QTest::newRow("a folder is no profile") << QStringList{"system:dir:colord/" + kSwop, fogra} << fogra;
}

void ProofingTest::defaultProfile()
{
    REQUIRE_COLORD();
    QFETCH(QStringList, placed);
    QFETCH(QString, expected);
    TestSupport::TempEnvironment env;
    QString expectedPath;
    for (const QString &entry : placed) {
        const bool user = entry.startsWith(QLatin1String("user:"));
        // Takes all that follows the first colon: "system:dir:colord/x" gives "dir:colord/x", from
        // which mid(4) below leaves "colord/x".
        QString relative = entry.section(QLatin1Char(':'), 1);
        if (relative.startsWith(QLatin1String("dir:"))) {
            relative = relative.mid(4);
            QVERIFY(QDir().mkpath(env.dataDirs() + QStringLiteral("/color/icc/") + relative));
            continue;
        }
        // Each file holds the same SWOP data whatever its name, so the choice can depend on name
        // and folder alone.
        const QString placedPath =
            TestSupport::placeColourProfile(env, relative, colordProfile(kSwop), user);
        QVERIFY(!placedPath.isEmpty());
        if (entry == expected)
            expectedPath = placedPath;
    }
    // For rows that expect none, expectedPath was never set. An empty and a null QString compare
    // equal, and the file name taken from it below is empty too.
    QCOMPARE(Canvas::defaultProofProfilePath(), expectedPath);
    Document doc;
    QCOMPARE(doc.property("proofProfile").toString(), QFileInfo(expectedPath).fileName());
}

void ProofingTest::defaultFoldersWhenUnset()
{
    // Without XDG_DATA_DIRS the freedesktop default folders are searched.
    const QString inUsr = QStringLiteral("/usr/share/color/icc/colord/") + kSwop;
    // Each of these would win over the file expected here: RSWOP.icm comes first by name, and
    // /usr/local/share comes before /usr/share in the freedesktop default. The outcome would then
    // depend on the machine, so the test skips.
    for (const QString &other : {QStringLiteral("/usr/local/share/color/icc/RSWOP.icm"),
                                 QStringLiteral("/usr/share/color/icc/RSWOP.icm"),
                                 QStringLiteral("/usr/local/share/color/icc/colord/") + kSwop})
        if (QFileInfo::exists(other))
            QSKIP("this machine has another default profile");
    if (!QFileInfo(inUsr).isFile())
        QSKIP("colord-data is not installed");
    TestSupport::TempEnvironment env;
    // Done after env is made, because env provides the data folders the other tests search.
    qunsetenv("XDG_DATA_DIRS");
    QCOMPARE(Canvas::defaultProofProfilePath(), inUsr);
    Document doc;
    QCOMPARE(doc.property("proofProfile").toString(), kSwop);
}

void ProofingTest::withoutProfile()
{
    // No chosen profile and none in the colour folders: the picture is shown as it is and CMYK
    // export is refused.
    QCOMPARE(Canvas::defaultProofProfilePath(), QString());
    Document doc;
    setLayers(doc, QSize(8, 8), halfRed(QSize(8, 8)));
    QCOMPARE(doc.property("proofProfile").toString(), QString());
    const QImage picture = photo(QSize(16, 16), 3);
    // Equal cache keys mean the very same image data came back, which is stricter than equal
    // pixels: nothing was converted or copied.
    QCOMPARE(doc.softProofImage(picture).cacheKey(), picture.cacheKey());
    QVERIFY(doc.softProofImage(QImage()).isNull());
    SignalRecorder rec(&doc);
    QVERIFY(!doc.exportImage(QUrl::fromLocalFile(path("none.jpg")), "jpg", 92, "cmyk"));
    QCOMPARE(rec.argumentsOf("notice"), QList<QVariantList>{{QStringLiteral("CMYK のプロファイルがありません")}});
    // The refusal must come before the target is created, so no empty file is left behind.
    QVERIFY(!QFileInfo::exists(path("none.jpg")));
}

void ProofingTest::lazyLoadRetries()
{
    REQUIRE_COLORD();
    // The default file is broken at first: proofing shows the picture unchanged, and the next use
    // reads the file again. Once loaded, the space stays.
    TestSupport::TempEnvironment env;
    // Present under a name the default search takes, but not a readable profile. The document
    // therefore has a profile name, checked below, before it has a usable colour space.
    const QString file = TestSupport::placeColourProfile(env, QStringLiteral("RSWOP.icm"), QByteArray(500, '\0'));
    Document doc;
    QCOMPARE(doc.property("proofProfile").toString(), QStringLiteral("RSWOP.icm"));
    const QImage red = onePixel(qRgb(255, 0, 0));
    QCOMPARE(doc.softProofImage(red), red);
    QVERIFY(TestSupport::writeFile(file, colordProfile(kSwop)));
    const QRgb proofed = expectedProof(red.pixel(0, 0), colordSpace(kSwop));
    // Guards the next check: if the proof of red equalled red, an unchanged picture would pass as
    // a proofed one.
    QVERIFY(proofed != red.pixel(0, 0));
    QCOMPARE(doc.softProofImage(red).pixel(0, 0), proofed);
    // With the file gone, the same proof can only come from the space already held in memory.
    QVERIFY(QFile::remove(file));
    QCOMPARE(doc.softProofImage(red).pixel(0, 0), proofed);
}

void ProofingTest::proofedPixels_data()
{
    QTest::addColumn<QRgb>("pixel"); // premultiplied
    QTest::newRow("transparent") << QRgb(0);
    // Premultiplied full red: 128 at alpha 128 unpremultiplies to 255.
    QTest::newRow("half-transparent red") << qRgba(128, 0, 0, 128);
    QTest::newRow("quarter-transparent blue") << qRgba(0, 0, 191, 191);
    // At alpha 3 each channel of the result can only be 0 to 3, so a single rounding error is a
    // large one here.
    QTest::newRow("faint green") << qRgba(0, 3, 0, 3);
    QTest::newRow("red") << qRgb(255, 0, 0);
    QTest::newRow("green") << qRgb(0, 255, 0);
    QTest::newRow("blue") << qRgb(0, 0, 255);
    QTest::newRow("cyan") << qRgb(0, 255, 255);
    QTest::newRow("magenta") << qRgb(255, 0, 255);
    QTest::newRow("yellow") << qRgb(255, 255, 0);
    QTest::newRow("white") << qRgb(255, 255, 255);
    QTest::newRow("black") << qRgb(0, 0, 0);
    QTest::newRow("skin") << qRgb(224, 172, 140);
}

void ProofingTest::proofedPixels()
{
    REQUIRE_COLORD();
    QFETCH(QRgb, pixel);
    QVERIFY(m_swopTable);
    const QColorSpace swop = colordSpace(kSwop);
    const QRgb expected = expectedProof(pixel, swop);
    const QImage input = onePixel(pixel);
    Document doc;
    docWithProfile(doc, kSwop);
    // The three ways to a proof, through the document, by direct conversion and by table, must
    // each give the expected pixel exactly, with no tolerance.
    for (const QImage &out : {doc.softProofImage(input), Canvas::softProofDirect(input, swop), m_swopTable->apply(input)}) {
        QCOMPARE(out.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(out.size(), QSize(1, 1));
        QVERIFY2(out.pixel(0, 0) == expected, qPrintable(QStringLiteral("%1 instead of %2")
                                                              .arg(out.pixel(0, 0), 8, 16, QLatin1Char('0'))
                                                              .arg(expected, 8, 16, QLatin1Char('0'))));
    }
    // Checks the reference itself: proofing may change the colour but never the coverage.
    QCOMPARE(qAlpha(expected), qAlpha(pixel));
    // Saturated primaries print duller than the screen shows them.
    if (QByteArray(QTest::currentDataTag()) == "red")
        QVERIFY(qGreen(expected) > 0 || qBlue(expected) > 0 || qRed(expected) < 255);
}

void ProofingTest::tableMatchesDirect_data()
{
    QTest::addColumn<QImage>("image");
    QTest::newRow("photo, odd width") << photo(QSize(333, 77), 1);
    QTest::newRow("photo, many bands") << photo(QSize(1031, 523), 2);
    // Random colours at random alpha reach combinations that the smooth photos do not.
    QTest::newRow("translucent noise") << noise(QSize(256, 256), QImage::Format_ARGB32_Premultiplied, 5);
    QTest::newRow("straight alpha") << noise(QSize(97, 61), QImage::Format_ARGB32, 6);
    QTest::newRow("opaque RGB32") << noise(QSize(64, 300), QImage::Format_RGB32, 7);
    QTest::newRow("grey") << photo(QSize(40, 40), 8).convertToFormat(QImage::Format_Grayscale8);
    QTest::newRow("one pixel") << onePixel(qRgba(10, 20, 30, 40));
}

void ProofingTest::tableMatchesDirect()
{
    REQUIRE_COLORD();
    QFETCH(QImage, image);
    QVERIFY(m_swopTable);
    const QImage direct = Canvas::softProofDirect(image, colordSpace(kSwop));
    // Without this, two failed conversions could compare as equal null images.
    QVERIFY(!direct.isNull());
    const QImage looked = m_swopTable->apply(image);
    // The rows come in several formats, grey and straight alpha among them, but the result has a
    // single one.
    QCOMPARE(looked.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(looked, direct);
}

void ProofingTest::profileChangeRebuildsTable()
{
    REQUIRE_COLORD();
    Document doc;
    docWithProfile(doc, kSwop);
    const QImage picture = photo(QSize(200, 120), 9);
    // Fetched before waiting for the table, then compared with the result after the wait, so the
    // picture must not change when the table becomes ready.
    const QImage swopDirect = doc.softProofImage(picture);
    QVERIFY(DocumentTestAccess::softProof(doc).waitForTable());
    QCOMPARE(doc.softProofImage(picture), swopDirect);

    docWithProfile(doc, kFogra39);
    const QImage fogra = Canvas::softProofDirect(picture, colordSpace(kFogra39));
    // Guards the next check: if both profiles gave the same picture, a leftover SWOP table would
    // go unnoticed.
    QVERIFY(fogra != swopDirect);
    QCOMPARE(doc.softProofImage(picture), fogra); // not the SWOP table of before
    QVERIFY(DocumentTestAccess::softProof(doc).waitForTable());
    QCOMPARE(doc.softProofImage(picture), fogra);
}

void ProofingTest::cmykExport_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("readAs");
    QTest::newRow("jpg") << "jpg" << QByteArray("jpeg");
    // The format string also becomes the file suffix, so this row covers upper case in both.
    QTest::newRow("JPEG") << "JPEG" << QByteArray("jpeg");
    QTest::newRow("tif") << "tif" << QByteArray("tiff");
}

void ProofingTest::cmykExport()
{
    REQUIRE_COLORD();
    QFETCH(QString, format);
    QFETCH(QByteArray, readAs);
    TestSupport::TempEnvironment env;
    QVERIFY(!TestSupport::placeDefaultSwop(env).isEmpty()); // the default profile, not a chosen one
    const QSize canvas(64, 32);
    Document doc;
    setLayers(doc, canvas, halfRed(canvas));
    const QString file = path(QStringLiteral("cmyk.") + format);
    QVERIFY(doc.exportImage(QUrl::fromLocalFile(file), format, 92, "cmyk"));

    QImageReader reader(file);
    QCOMPARE(reader.format(), readAs);
    // Asked before read(), so it shows what the file itself declares and not the result of a later
    // conversion.
    QCOMPARE(reader.imageFormat(), QImage::Format_CMYK8888);
    const QImage read = reader.read();
    QCOMPARE(read.format(), QImage::Format_CMYK8888);
    QCOMPARE(read.size(), canvas);
    QCOMPARE(read.colorSpace().colorModel(), QColorSpace::ColorModel::Cmyk);
    QCOMPARE(read.colorSpace().description(), QStringLiteral("SWOP TR003 Coated"));
    // JPEG compression alters the bytes, so exact values are compared for TIFF alone. On the 64
    // pixel wide canvas the red layer covers x 0 to 31: pixel 3 lies in it and pixel 60 outside.
    if (readAs == "tiff") {
        // Lossless: the red half and the transparent half, flattened on white, as Qt converts them.
        const QColorSpace swop = colordSpace(kSwop);
        QCOMPARE(cmykBytes(read, 3, 5), cmykOf(qRgb(255, 0, 0), swop));
        QCOMPARE(cmykBytes(read, 60, 30), cmykOf(qRgb(255, 255, 255), swop));
    }

    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    // The checks with Qt have passed by now; the skip leaves out just the second opinion from
    // exiftool.
    if (exiftool.isEmpty())
        QSKIP("exiftool is not installed");
    QProcess tool;
    // With -s3 exiftool prints bare values, one per line, in the order the tags are asked for,
    // which is what the list below relies on.
    tool.start(exiftool, {QStringLiteral("-s3"), QStringLiteral("-ColorSpaceData"),
                          QStringLiteral("-ProfileDescription"), file});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines, (QStringList{QStringLiteral("CMYK"), QStringLiteral("SWOP TR003 Coated")}));
}

void ProofingTest::backgroundExportKeepsItsProfile()
{
    REQUIRE_COLORD();
    // Large enough to give the export work to do while the profile is changed.
    const QSize canvas(1500, 1500);
    Document doc;
    docWithProfile(doc, kSwop);
    setLayers(doc, canvas, halfRed(canvas));
    const QString first = path(QStringLiteral("first.tif"));
    QVERIFY(doc.startExportImage(QUrl::fromLocalFile(first), "tif", 92, "cmyk"));
    docWithProfile(doc, kFogra39); // while the export runs
    // Confirms that the change came before the export was reported finished; otherwise the test
    // would prove nothing about a running export.
    QVERIFY(doc.isExporting());
    // QTRY keeps the event loop running while it waits, so an export that reports its end through
    // events can finish.
    QTRY_VERIFY_WITH_TIMEOUT(!doc.isExporting(), 120000);
    QCOMPARE(doc.currentExportStatus(), QStringLiteral("書き出しました：first.tif"));
    QCOMPARE(QImage(first).colorSpace().description(), QStringLiteral("SWOP TR003 Coated"));

    // The same document exports again, and now the newer choice must apply: a profile is fixed per
    // export, not per document.
    const QString second = path(QStringLiteral("second.tif"));
    QVERIFY(doc.startExportImage(QUrl::fromLocalFile(second), "tif", 92, "cmyk"));
    QTRY_VERIFY_WITH_TIMEOUT(!doc.isExporting(), 120000);
    QCOMPARE(QImage(second).colorSpace().description(), QStringLiteral("FOGRA39L Coated"));
}

// Supplies main() with the Qt application object. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ProofingTest)

#include "tst_proofing.moc"

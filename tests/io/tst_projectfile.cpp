#include "document/document.h"
#include "io/borrowedwritedevice.h"
#include "io/decodebudget.h"
#include "io/jsonfile.h"
#include "io/pngentrycache.h"
#include "io/projectfile.h"
#include "projectfixtures.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using namespace ProjectFixtures;
using TestSupport::SignalRecorder;

namespace {

const QString kOpenFailed = QStringLiteral("ファイルを開けません");
const QString kFormat = QStringLiteral("Keldane Canvas のファイルではないか、新しいバージョンで作られたファイルです");
const QString kSize = QStringLiteral("画像の大きさが不正です");
const QString kDamage = QStringLiteral("プロジェクト内の画像・マスクの破損を検出しました：");
const QString kBadId = QStringLiteral("レイヤーIDが不正、または重複しています");
const QString kUnlisted = QStringLiteral("画像の照合情報がありません");
const QString kSourceBroken = QStringLiteral("スマートオブジェクトの元画像が壊れています");
const QString kMaskBroken = QStringLiteral("レイヤーマスクが壊れているか、大きさが一致しません");
const QString kNoLayers = QStringLiteral("レイヤーがありません");
const QString kWriteFailed = QStringLiteral("書き込みに失敗しました");
const QString kFileTooLarge = QStringLiteral("ファイルが大きすぎます");

QString layerBroken(const QString &name)
{
    return QStringLiteral("レイヤー「") + name + QStringLiteral("」の画像が壊れています");
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Edits one layer object of the manifest in place.
void editLayer(Archive &a, int index, const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject manifest = a.manifest();
    QJsonArray layers = manifest.value("layers").toArray();
    QJsonObject layer = layers.at(index).toObject();
    edit(layer);
    layers[index] = layer;
    manifest["layers"] = layers;
    a.setManifest(manifest);
}

void editManifest(Archive &a, const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject manifest = a.manifest();
    edit(manifest);
    a.setManifest(manifest);
}

void editChecksums(Archive &a, const std::function<void(QJsonObject &)> &edit)
{
    editManifest(a, [&](QJsonObject &m) {
        QJsonObject sums = m.value("checksums").toObject();
        edit(sums);
        m["checksums"] = sums;
    });
}

// Replaces an entry's bytes and lists their true checksum, so that only the content is wrong.
void replaceEntry(Archive &a, const QString &name, const QByteArray &bytes)
{
    a.bytes(name) = bytes;
    editChecksums(a, [&](QJsonObject &sums) { sums[name] = checksumOf(bytes); });
}

void removeEntry(Archive &a, const QString &name)
{
    a.entries.removeAt(a.indexOf(name));
}

struct MutationCase {
    const char *name;
    std::function<void(Archive &)> edit;                   // on the entries and the manifest
    std::function<QByteArray(const QByteArray &)> raw;     // or on the file's bytes
    QString expected;
};

// The base file has two layers: "aaaa" (named 下, with a mask) below "bbbb" (named 上, a smart
// object with a source image). Entry names of both layers have the same length on purpose.
const QList<MutationCase> &mutationCases()
{
    static const QList<MutationCase> cases = {
        {"not a ZIP", {}, [](const QByteArray &) { return QByteArray("PK\x03\x04 this is not an archive"); }, kOpenFailed},
        {"empty file", {}, [](const QByteArray &) { return QByteArray(); }, kOpenFailed},
        {"truncated end", {}, [](const QByteArray &b) { return b.left(b.size() - 30); }, kOpenFailed},
        {"truncated half", {}, [](const QByteArray &b) { return b.left(b.size() / 2); }, kOpenFailed},
        {"duplicate entry names", {},
         [](const QByteArray &b) { return QByteArray(b).replace("layers/bbbb.png", "layers/aaaa.png"); }, kOpenFailed},

        {"format missing", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m.remove("format"); }); }, {}, kFormat},
        {"format of another version", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["format"] = "mimbrel-canvas/2"; }); }, {}, kFormat},
        {"format in other letter case", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["format"] = "Mimbrel-Canvas/1"; }); }, {}, kFormat},
        {"format not text", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["format"] = 1; }); }, {}, kFormat},
        {"manifest missing", [](Archive &a) { removeEntry(a, "manifest.json"); }, {}, kFormat},
        {"manifest not JSON", [](Archive &a) { a.bytes("manifest.json") = "{\"format\": \"mimbrel-canvas/1\""; }, {}, kFormat},

        {"width 0", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["width"] = 0; }); }, {}, kSize},
        {"width 16385", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["width"] = 16385; }); }, {}, kSize},
        {"height 16385", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["height"] = 16385; }); }, {}, kSize},
        {"width not whole", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["width"] = 40.5; }); }, {}, kSize},
        {"width as text", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["width"] = "40"; }); }, {}, kSize},
        {"height missing", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m.remove("height"); }); }, {}, kSize},
        {"size checked before checksums",
         [](Archive &a) {
             a.bytes("layers/aaaa.png")[60] ^= 1;
             editManifest(a, [](QJsonObject &m) { m["height"] = -3; });
         }, {}, kSize},

        {"checksum in upper case",
         [](Archive &a) {
             editChecksums(a, [](QJsonObject &s) { s["masks/aaaa.png"] = s["masks/aaaa.png"].toString().toUpper(); });
         }, {}, kDamage + "masks/aaaa.png"},
        {"listed entry missing", [](Archive &a) { removeEntry(a, "sources/bbbb.png"); }, {}, kDamage + "sources/bbbb.png"},
        {"listed entry of zero bytes", [](Archive &a) { replaceEntry(a, "layers/bbbb.png", QByteArray()); }, {},
         kDamage + "layers/bbbb.png"},
        {"entry changed", [](Archive &a) { a.bytes("layers/aaaa.png")[100] ^= 0x10; }, {}, kDamage + "layers/aaaa.png"},
        {"unreferenced listed entry", [](Archive &a) { editChecksums(a, [](QJsonObject &s) { s["extra/none.png"] = QString(64, 'a'); }); },
         {}, kDamage + "extra/none.png"},
        {"checksums before ids",
         [](Archive &a) {
             a.bytes("layers/bbbb.png")[70] ^= 1;
             editLayer(a, 0, [](QJsonObject &l) { l["id"] = "a/b"; });
         }, {}, kDamage + "layers/bbbb.png"},

        {"id with slash", [](Archive &a) { editLayer(a, 1, [](QJsonObject &l) { l["id"] = "bb/bb"; }); }, {}, kBadId},
        {"id with backslash", [](Archive &a) { editLayer(a, 1, [](QJsonObject &l) { l["id"] = "bb\\bb"; }); }, {}, kBadId},
        {"id of 65 characters", [](Archive &a) { editLayer(a, 1, [](QJsonObject &l) { l["id"] = QString(65, 'b'); }); }, {}, kBadId},
        {"id empty", [](Archive &a) { editLayer(a, 0, [](QJsonObject &l) { l["id"] = ""; }); }, {}, kBadId},
        {"id missing", [](Archive &a) { editLayer(a, 0, [](QJsonObject &l) { l.remove("id"); }); }, {}, kBadId},
        {"id not text", [](Archive &a) { editLayer(a, 0, [](QJsonObject &l) { l["id"] = 7; }); }, {}, kBadId},
        {"id twice", [](Archive &a) { editLayer(a, 1, [](QJsonObject &l) { l["id"] = "aaaa"; }); }, {}, kBadId},
        {"layer not an object",
         [](Archive &a) { editManifest(a, [](QJsonObject &m) { QJsonArray l = m["layers"].toArray(); l.append(5); m["layers"] = l; }); },
         {}, kBadId},

        {"mask not listed", [](Archive &a) { editChecksums(a, [](QJsonObject &s) { s.remove("masks/aaaa.png"); }); }, {}, kUnlisted},
        {"image names an unlisted entry", [](Archive &a) { editLayer(a, 1, [](QJsonObject &l) { l["image"] = "layers/zzzz.png"; }); },
         {}, kUnlisted},
        {"source not text", [](Archive &a) { editLayer(a, 1, [](QJsonObject &l) { l["source"] = 3; }); }, {}, kUnlisted},
        // Looking the missing source up reaches the first listed name, which holds a control
        // character; the listed name itself has no entry.
        {"source not text, a listed name with a control character",
         [](Archive &a) {
             editChecksums(a, [](QJsonObject &s) { s[QStringLiteral("\u001f")] = s["masks/aaaa.png"]; });
             editLayer(a, 1, [](QJsonObject &l) { l["source"] = 3; });
         },
         {}, kDamage + QStringLiteral("\u001f")},

        {"image not a PNG", [](Archive &a) { replaceEntry(a, "layers/aaaa.png", "GIF89a not really"); }, {}, layerBroken("下")},
        {"image cut short", [](Archive &a) { replaceEntry(a, "layers/bbbb.png", a.bytes("layers/bbbb.png").left(60)); }, {},
         layerBroken("上")},
        {"image key missing", [](Archive &a) { editLayer(a, 0, [](QJsonObject &l) { l.remove("image"); }); }, {}, layerBroken("下")},
        {"image broken without checksums",
         [](Archive &a) {
             a.bytes("layers/aaaa.png")[100] ^= 0x10;
             editManifest(a, [](QJsonObject &m) { m.remove("checksums"); });
         }, {}, layerBroken("下")},
        {"image entry missing without checksums",
         [](Archive &a) {
             removeEntry(a, "layers/bbbb.png");
             editManifest(a, [](QJsonObject &m) { m["checksums"] = QJsonObject(); });
         }, {}, layerBroken("上")},
        {"source broken", [](Archive &a) { replaceEntry(a, "sources/bbbb.png", "broken"); }, {}, kSourceBroken},
        {"mask broken", [](Archive &a) { replaceEntry(a, "masks/aaaa.png", "broken"); }, {}, kMaskBroken},
        {"mask of another size",
         [](Archive &a) { replaceEntry(a, "masks/aaaa.png", pngOf(gradientMask(QSize(12, 13)))); }, {}, kMaskBroken},
        {"image checked before source and mask",
         [](Archive &a) {
             replaceEntry(a, "masks/aaaa.png", "broken");
             replaceEntry(a, "layers/aaaa.png", "broken");
         }, {}, layerBroken("下")},
        {"lower layer decoded before the next id",
         [](Archive &a) {
             replaceEntry(a, "layers/aaaa.png", "broken");
             editLayer(a, 1, [](QJsonObject &l) { l["id"] = "aaaa"; });
         }, {}, layerBroken("下")},
        {"bad id ends the read before its pictures",
         [](Archive &a) {
             replaceEntry(a, "layers/bbbb.png", "broken");
             editLayer(a, 1, [](QJsonObject &l) { l["id"] = ""; });
         }, {}, kBadId},

        {"no layers", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["layers"] = QJsonArray(); }); }, {}, kNoLayers},
        {"layers not a list", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m["layers"] = QJsonObject(); }); }, {}, kNoLayers},
        {"layers missing", [](Archive &a) { editManifest(a, [](QJsonObject &m) { m.remove("layers"); }); }, {}, kNoLayers},
    };
    return cases;
}

// A device that takes a number of bytes and then fails or falls short.
class FailingDevice : public QIODevice {
public:
    enum Mode { Fail, Short };
    FailingDevice(qint64 capacity, Mode mode) : m_capacity(capacity), m_mode(mode) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool seek(qint64 pos) override { return QIODevice::seek(pos); }
    QByteArray m_data;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        const qint64 room = m_capacity - pos();
        if (room <= 0 || (m_mode == Fail && length > room)) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 n = std::min(length, room);
        if (m_data.size() < pos() + n)
            m_data.resize(pos() + n);
        memcpy(m_data.data() + pos(), data, size_t(n));
        return n;
    }

private:
    qint64 m_capacity;
    Mode m_mode;
};

class SequentialSink : public QIODevice {
public:
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override { return length; }
};

// A project written entry by entry: one layer per id, each image under a plain entry name of its
// own (so that only the id can be at fault), with checksums.
Archive projectWithIds(const QStringList &ids)
{
    Archive archive;
    QJsonArray layers;
    QJsonObject sums;
    for (int i = 0; i < ids.size(); ++i) {
        const QString entry = QStringLiteral("layers/L%1.png").arg(i);
        const QByteArray png = pngOf(noiseImage(QSize(6, 5), quint32(70 + i), true));
        archive.entries.append({entry, png, false});
        sums.insert(entry, checksumOf(png));
        layers.append(QJsonObject{{"id", ids.at(i)}, {"name", QStringLiteral("L%1").arg(i)}, {"image", entry}});
    }
    const QJsonObject manifest{{"format", "mimbrel-canvas/1"}, {"width", 6},      {"height", 5},
                               {"active", ids.last()},         {"layers", layers}, {"checksums", sums}};
    archive.entries.append({QStringLiteral("manifest.json"), QJsonDocument(manifest).toJson(), true});
    return archive;
}

// A project of fully transparent layers of the given sizes (8 or 16 bits a sample) on a small
// canvas, each picture in an entry of its own.
struct PictureSpec {
    quint32 width;
    quint32 height;
    int bitDepth;
};

Archive projectOfZeroLayers(const QList<PictureSpec> &pictures)
{
    Archive archive;
    QJsonArray layers;
    QJsonObject sums;
    for (int i = 0; i < pictures.size(); ++i) {
        const QString entry = QStringLiteral("layers/z%1.png").arg(i);
        const QByteArray png = zeroPng(pictures.at(i).width, pictures.at(i).height, pictures.at(i).bitDepth);
        archive.entries.append({entry, png, false});
        sums.insert(entry, checksumOf(png));
        layers.append(QJsonObject{{"id", QStringLiteral("z%1").arg(i)}, {"name", QStringLiteral("z%1").arg(i)}, {"image", entry}});
    }
    const QJsonObject manifest{{"format", "mimbrel-canvas/1"}, {"width", 8}, {"height", 8}, {"layers", layers},
                               {"checksums", sums}};
    archive.entries.append({QStringLiteral("manifest.json"), QJsonDocument(manifest).toJson(), true});
    return archive;
}

} // namespace

Q_DECLARE_METATYPE(PictureSpec)

class ProjectFileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip();
    void archiveLayout();
    void minimalManifest();
    void readReplacesState();
    void rejectsDamagedFiles_data();
    void rejectsDamagedFiles();
    void readingDefaultsAndLimits();
    void layerImagesLargerThanCanvas();
    void unusualIdsRoundTrip();
    void idsOpenSaveReopen_data();
    void idsOpenSaveReopen();
    void writerRefusesNamesItCannotFindAgain_data();
    void writerRefusesNamesItCannotFindAgain();
    void memoryBudget_data();
    void memoryBudget();
    void unusedEntriesAreVerifiedAsStreams();
    void parallelSaveMatchesSerial();
    void archiveIsLibzipsOfItsEntries();
    void writerRefusesEmptyPicture();
    void failingDevice_data();
    void failingDevice();
    void writeIntoMissingFolder();
    void borrowedWriteDevice();
    void jsonFile();
    void cleanup();

private:
    QString baseFile();
    QString mutated(const MutationCase &mutation);

    TestSupport::TempEnvironment m_env;
    QTemporaryDir m_dir;
    QString m_base;
};

void ProjectFileTest::initTestCase()
{
    QCoreApplication::setOrganizationName("Mimbrel");
    QCoreApplication::setApplicationName("MimbrelCanvas");
    QCoreApplication::setApplicationVersion("0.1.17");
    QVERIFY(m_dir.isValid());
}

QString ProjectFileTest::baseFile()
{
    if (!m_base.isEmpty())
        return m_base;
    Document doc;
    doc.newDocument(40, 30);
    Layer lower;
    lower.id = "aaaa";
    lower.name = "下";
    lower.image = noiseImage(QSize(40, 30), 11, true);
    lower.mask = gradientMask(QSize(40, 30));
    Layer upper;
    upper.id = "bbbb";
    upper.name = "上";
    upper.image = noiseImage(QSize(16, 16), 12, false);
    upper.source = noiseImage(QSize(24, 24), 13, true);
    upper.meta = QJsonObject{{"kind", "smart"}};
    DocumentTestAccess::layers(doc) = {lower, upper};
    DocumentTestAccess::activeId(doc) = "bbbb";
    m_base = m_dir.filePath("base.kelx");
    QString error;
    if (!Canvas::writeProjectPackage(doc, m_base, &error))
        qWarning("base file not written: %s", qPrintable(error));
    return m_base;
}

QString ProjectFileTest::mutated(const MutationCase &mutation)
{
    static int counter = 0;
    const QString path = m_dir.filePath(QStringLiteral("mutated-%1.kelx").arg(++counter));
    if (mutation.raw) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(mutation.raw(fileBytes(baseFile())));
    } else {
        Archive archive = readArchive(baseFile());
        mutation.edit(archive);
        writeArchive(path, archive);
    }
    return path;
}

void ProjectFileTest::roundTrip()
{
    Document original;
    fillRichDocument(original);
    const QString first = m_dir.filePath("rich.kelx");
    QString error;
    QVERIFY2(Canvas::writeProjectPackage(original, first, &error), qPrintable(error));

    // Artboards go in through the manifest.
    const QVariantList artboards = {
        QVariantMap{{"name", "SNS 正方形"}, {"x", 0}, {"y", 0}, {"width", 64}, {"height", 64}},
        QVariantMap{{"name", "はみ出し"}, {"x", 80}, {"y", -10}, {"width", 100}, {"height", 20}},
    };
    Archive archive = readArchive(first);
    editManifest(archive, [&](QJsonObject &m) {
        QJsonArray list;
        for (const QVariant &a : artboards)
            list.append(QJsonObject::fromVariantMap(a.toMap()));
        m["artboards"] = list;
    });
    const QString withArtboards = m_dir.filePath("rich-artboards.kelx");
    QVERIFY(writeArchive(withArtboards, archive));

    Document read;
    QVERIFY2(read.readProjectPackage(withArtboards, &error), qPrintable(error));
    QCOMPARE(read.canvasSize(), original.canvasSize());
    QCOMPARE(read.activeLayerId(), original.activeLayerId());
    QCOMPARE(read.layerCount(), original.layerCount());
    for (int i = 0; i < original.layerCount(); ++i) {
        const Layer &a = original.layerList().at(i);
        const Layer &b = read.layerList().at(i);
        QCOMPARE(b.id, a.id);
        QCOMPARE(b.name, a.name);
        QCOMPARE(b.x, a.x);
        QCOMPARE(b.y, a.y);
        QCOMPARE(b.visible, a.visible);
        QCOMPARE(b.locked, a.locked);
        QCOMPARE(b.opacity, a.opacity);
        QCOMPARE(b.blend, a.blend);
        QCOMPARE(b.maskEnabled, a.maskEnabled);
        QCOMPARE(b.meta, a.meta);
        QCOMPARE(b.parent, a.parent);
        QCOMPARE(b.clip, a.clip);
        QCOMPARE(b.image.format(), QImage::Format_ARGB32_Premultiplied);
        // Straight alpha in the file is the only rounding, and none at all for opaque pixels.
        QCOMPARE(b.image, throughStraightAlpha(a.image));
        for (int y = 0; y < a.image.height(); ++y) {
            const auto *ra = reinterpret_cast<const QRgb *>(a.image.constScanLine(y));
            const auto *rb = reinterpret_cast<const QRgb *>(b.image.constScanLine(y));
            for (int x = 0; x < a.image.width(); ++x)
                if (qAlpha(ra[x]) == 255 && ra[x] != rb[x])
                    QFAIL(qPrintable(QStringLiteral("opaque pixel %1,%2 of %3 changed").arg(x).arg(y).arg(a.id)));
        }
        QCOMPARE(b.mask.isNull(), a.mask.isNull());
        if (!a.mask.isNull()) {
            QCOMPARE(b.mask.format(), QImage::Format_Grayscale8);
            QCOMPARE(b.mask, a.mask);
        }
        QCOMPARE(b.source.isNull(), a.source.isNull());
        if (!a.source.isNull())
            QCOMPARE(b.source, throughStraightAlpha(a.source));
    }
    QCOMPARE(read.guideList(), original.guideList());
    QCOMPARE(read.currentPathPoints(), original.currentPathPoints());
    QVERIFY(read.isPathClosed());
    QCOMPARE(read.artboards(), artboards);
    QCOMPARE(read.undoCount(), 0);
    QCOMPARE(read.redoCount(), 0);

    // What was read is written again unchanged: a second trip gives the same document.
    const QString second = m_dir.filePath("rich-again.kelx");
    QVERIFY2(Canvas::writeProjectPackage(read, second, &error), qPrintable(error));
    Document again;
    QVERIFY2(again.readProjectPackage(second, &error), qPrintable(error));
    QCOMPARE(again.artboards(), artboards);
    QCOMPARE(again.guideList(), read.guideList());
    QCOMPARE(again.currentPathPoints(), read.currentPathPoints());
    for (int i = 0; i < read.layerCount(); ++i) {
        QCOMPARE(again.layerList().at(i).image, read.layerList().at(i).image);
        QCOMPARE(again.layerList().at(i).source, read.layerList().at(i).source);
    }
}

void ProjectFileTest::archiveLayout()
{
    Document doc;
    fillRichDocument(doc);
    const QString path = m_dir.filePath("layout.kelx");
    QVERIFY(Canvas::writeProjectPackage(doc, path));

    const Archive archive = readArchive(path);
    QStringList names;
    for (const Canvas::ZipEntry &entry : archive.entries) {
        names.append(entry.name);
        QCOMPARE(entry.deflate, entry.name == "manifest.json");
    }
    const QStringList expected = {
        "layers/bg0000000001.png", "layers/masked000002.png", "masks/masked000002.png",
        "layers/smart0000003.png", "sources/smart0000003.png", "layers/child0000005.png",
        "layers/clip00000006.png", "layers/group0000004.png", "manifest.json"};
    QCOMPARE(names, expected);

    const QJsonObject manifest = archive.manifest();
    QCOMPARE(manifest.value("format").toString(), QStringLiteral("mimbrel-canvas/1"));
    QCOMPARE(manifest.value("app_version").toString(), QStringLiteral("0.1.17"));
    QCOMPARE(manifest.value("width").toInt(), 96);
    QCOMPARE(manifest.value("height").toInt(), 64);
    QCOMPARE(manifest.value("active").toString(), QStringLiteral("smart0000003"));
    const QJsonObject sums = manifest.value("checksums").toObject();
    QCOMPARE(sums.size(), expected.size() - 1);
    for (const Canvas::ZipEntry &entry : archive.entries) {
        if (entry.name == "manifest.json")
            continue;
        QCOMPARE(sums.value(entry.name).toString(), checksumOf(entry.data));
        // Pictures are 8-bit PNG with straight alpha, without the channels they do not use: opaque
        // pictures without alpha, masks and an empty group in grey.
        QVERIFY(entry.data.startsWith("\x89PNG\r\n\x1a\n"));
        QCOMPARE(int(entry.data.at(24)), 8);
        const QHash<QString, int> colourTypes{
            {"layers/bg0000000001.png", 2},   {"layers/masked000002.png", 6}, {"masks/masked000002.png", 0},
            {"layers/smart0000003.png", 2},   {"sources/smart0000003.png", 6}, {"layers/child0000005.png", 2},
            {"layers/clip00000006.png", 6},   {"layers/group0000004.png", 4}};
        QCOMPARE(int(entry.data.at(25)), colourTypes.value(entry.name, -1));
    }

    const QJsonArray layers = manifest.value("layers").toArray();
    const QJsonObject masked = layers.at(1).toObject();
    QCOMPARE(masked.value("mask").toString(), QStringLiteral("masks/masked000002.png"));
    QVERIFY(!masked.contains("source"));
    QVERIFY(!masked.contains("parent"));
    QVERIFY(!masked.contains("clip"));
    QCOMPARE(masked.value("maskEnabled").toBool(true), false);
    QCOMPARE(masked.value("opacity").toDouble(), 0.625);
    QCOMPARE(masked.value("image").toString(), QStringLiteral("layers/masked000002.png"));
    const QJsonObject clipped = layers.at(4).toObject();
    QCOMPARE(clipped.value("parent").toString(), QStringLiteral("group0000004"));
    QCOMPARE(clipped.value("clip"), QJsonValue(true));
    QVERIFY(!layers.at(0).toObject().contains("mask"));
    QCOMPARE(manifest.value("guides").toArray().size(), 2);
    QCOMPARE(manifest.value("path").toObject().value("closed").toBool(), true);
    QVERIFY(!manifest.contains("artboards"));
    QVERIFY(!layers.at(0).toObject().contains("version"));
}

void ProjectFileTest::minimalManifest()
{
    Document doc;
    doc.newDocument(8, 4);
    const QString path = m_dir.filePath("minimal.kelx");
    QVERIFY(Canvas::writeProjectPackage(doc, path));
    const QJsonObject manifest = readArchive(path).manifest();
    QVERIFY(!manifest.contains("path"));
    QVERIFY(!manifest.contains("artboards"));
    QVERIFY(manifest.value("guides").isArray());
    QCOMPARE(manifest.value("guides").toArray().size(), 0);
}

void ProjectFileTest::readReplacesState()
{
    Document doc;
    fillRichDocument(doc);
    const QString path = m_dir.filePath("state.kelx");
    QVERIFY(Canvas::writeProjectPackage(doc, path));

    Document target;
    target.newDocument(10, 10);
    DocumentTestAccess::selection(target) = QImage(QSize(10, 10), QImage::Format_Grayscale8);
    DocumentTestAccess::aiMask(target) = QImage(QSize(10, 10), QImage::Format_Grayscale8);
    target.addGuide(true, 3);
    target.setPath({QVariantMap{{"x", 1}, {"y", 1}}}, false, QString());
    QVERIFY(target.undoCount() > 0);
    QVERIFY(target.previewAdjust(QVariantMap{{"brightness", 30}})); // a preview still open
    const qint64 generation = target.currentGeneration();
    const int revision = target.currentRevision();
    const QString filePath = target.currentFilePath();

    SignalRecorder rec(&target);
    QVERIFY(target.readProjectPackage(path));
    QStringList names = rec.names();
    names.removeAll("tabsChanged"); // follows historyChanged through the document's own wiring
    QCOMPARE(names, QStringList({"artboardsChanged", "pathChanged", "structureChanged", "pixelsChanged",
                                 "revisionChanged", "historyChanged", "guidesChanged", "selectionChanged",
                                 "aiMaskChanged", "adjustingChanged"}));
    QCOMPARE(rec.argumentsOf("aiMaskChanged").first().first().toRect(), QRect(0, 0, 96, 64));
    QCOMPARE(target.currentGeneration(), generation + 1);
    QCOMPARE(target.currentRevision(), revision + 1);
    QCOMPARE(target.undoCount(), 0);
    QCOMPARE(target.redoCount(), 0);
    QVERIFY(!target.hasSelection());
    QVERIFY(target.aiMaskImage().isNull());
    QCOMPARE(target.guideList(), doc.guideList());
    QVERIFY(!target.isAdjusting());
    // The caller decides about the file path and the saved state.
    QCOMPARE(target.currentFilePath(), filePath);
    QVERIFY(target.isDirty());
    // Loaded layers get versions of their own, so caches keyed by version cannot mix them up.
    QSet<int> versions;
    for (const Layer &layer : target.layerList())
        versions.insert(layer.version);
    QCOMPARE(versions.size(), target.layerCount());
    QVERIFY(!versions.contains(0));
}

void ProjectFileTest::rejectsDamagedFiles_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < mutationCases().size(); ++i)
        QTest::newRow(mutationCases().at(i).name) << i;
    QTest::newRow("missing file") << -1;
}

void ProjectFileTest::rejectsDamagedFiles()
{
    QFETCH(int, index);
    QVERIFY(!baseFile().isEmpty());
    const QString path = index < 0 ? m_dir.filePath("does-not-exist.kelx") : mutated(mutationCases().at(index));
    const QString expected = index < 0 ? kOpenFailed : mutationCases().at(index).expected;

    Document doc;
    fillRichDocument(doc);
    DocumentTestAccess::selection(doc) = QImage(doc.canvasSize(), QImage::Format_Grayscale8);
    const Fingerprint before = fingerprint(doc);
    SignalRecorder rec(&doc);
    QString error;
    QVERIFY(!doc.readProjectPackage(path, &error));
    QCOMPARE(error, expected);
    QVERIFY(rec.names().isEmpty());
    QVERIFY(fingerprint(doc) == before);
    QVERIFY(doc.hasSelection());

    // The unchanged base file opens, so each row fails for its own mutation.
    QVERIFY(Document().readProjectPackage(baseFile()));
}

void ProjectFileTest::readingDefaultsAndLimits()
{
    Archive archive = readArchive(baseFile());
    editLayer(archive, 0, [](QJsonObject &l) {
        l["opacity"] = 1.5;
        l["blend"] = "pass-through"; // not a group
        l["name"] = QString(100, QChar(0x3042));
        l["parent"] = QString(70, 'p');
        l["x"] = 3.5;                // not whole: 0
        l["y"] = -12;
        l.remove("visible");
        l["locked"] = "yes";         // not a bool: the default
        l["meta"] = QJsonArray();    // not an object: empty
    });
    editLayer(archive, 1, [](QJsonObject &l) {
        l["opacity"] = -0.2;
        l["blend"] = "foo";
        l["maskEnabled"] = false;
        l["clip"] = true;
        l["x"] = double(INT_MIN);     // beyond where any move can take a layer: the nearest it can
        l["y"] = double(INT_MAX);
    });
    editManifest(archive, [](QJsonObject &m) {
        m["active"] = "nobody";
        QJsonArray guides;
        guides.append(QJsonObject{{"vertical", true}, {"position", 40}});   // at the width: kept
        guides.append(QJsonObject{{"vertical", true}, {"position", -1}});   // dropped
        guides.append(QJsonObject{{"vertical", true}, {"position", 40.5}}); // beyond: dropped
        guides.append(QJsonObject{{"position", 30}});                       // horizontal at the height
        guides.append(QJsonObject{{"vertical", false}});                    // no position: dropped
        for (int i = 0; i < 510; ++i)
            guides.append(QJsonObject{{"vertical", false}, {"position", i % 30}});
        m["guides"] = guides;
        QJsonArray points;
        for (int i = 0; i < 4001; ++i)
            points.append(QJsonObject{{"x", i}, {"y", 1}});
        m["path"] = QJsonObject{{"points", points}, {"closed", true}};
        QJsonArray boards;
        boards.append(QJsonObject{{"name", QString(61, 'n')}, {"x", 10}, {"y", 10}, {"width", 5}, {"height", 5}});
        boards.append(QJsonObject{{"name", "outside"}, {"x", 40}, {"y", 0}, {"width", 5}, {"height", 5}});
        boards.append(QJsonObject{{"name", "empty"}, {"x", 1}, {"y", 1}, {"width", 0}, {"height", 5}});
        boards.append(QJsonObject{{"name", "far"}, {"x", 2147483000}, {"y", 0}, {"width", 2147483000}, {"height", 5}});
        for (int i = 0; i < 205; ++i)
            boards.append(QJsonObject{{"name", QString::number(i)}, {"x", -3}, {"y", -3}, {"width", 4}, {"height", 4}});
        m["artboards"] = boards;
    });
    const QString path = m_dir.filePath("limits.kelx");
    QVERIFY(writeArchive(path, archive));

    Document doc;
    QString error;
    QVERIFY2(doc.readProjectPackage(path, &error), qPrintable(error));
    const Layer &lower = doc.layerList().at(0);
    const Layer &upper = doc.layerList().at(1);
    QCOMPARE(lower.opacity, 1.0);
    QCOMPARE(lower.blend, QStringLiteral("normal"));
    QCOMPARE(lower.name, QString(80, QChar(0x3042)));
    QCOMPARE(lower.x, 0);
    QCOMPARE(lower.y, -12);
    QCOMPARE(lower.visible, true);
    QCOMPARE(lower.locked, false);
    QVERIFY(lower.meta.isEmpty());
    // A parent that names no group is cleared by the tree rules; the cut itself shows on the
    // group case below.
    QVERIFY(lower.parent.isEmpty());
    QCOMPARE(upper.opacity, 0.0);
    QCOMPARE(upper.blend, QStringLiteral("normal"));
    QCOMPARE(upper.maskEnabled, false);
    QCOMPARE(upper.clip, true);
    QCOMPARE(upper.x, -(1 << 28));
    QCOMPARE(upper.y, 1 << 28);
    // A layer that far away draws nothing on the canvas, and drawing it stays in range.
    const QImage composite = doc.renderRect(QRect(QPoint(0, 0), doc.canvasSize()));
    QCOMPARE(composite.size(), doc.canvasSize());
    QCOMPARE(doc.activeLayerId(), QStringLiteral("bbbb")); // the top layer

    const QVariantList guides = doc.guideList();
    QCOMPARE(guides.size(), 500);
    QCOMPARE(guides.at(0).toMap().value("position").toDouble(), 40.0);
    QCOMPARE(guides.at(0).toMap().value("vertical").toBool(), true);
    QCOMPARE(guides.at(1).toMap().value("position").toDouble(), 30.0);
    QCOMPARE(guides.at(1).toMap().value("vertical").toBool(), false);

    QCOMPARE(doc.currentPathPoints().size(), 4000);
    QCOMPARE(doc.currentPathPoints().last().toMap().value("x").toInt(), 3999);
    QVERIFY(doc.isPathClosed());

    const QVariantList boards = doc.artboards();
    QCOMPARE(boards.size(), 200);
    QCOMPARE(boards.first().toMap().value("name").toString(), QString(60, 'n'));
    QCOMPARE(boards.at(1).toMap().value("name").toString(), QStringLiteral("0"));
    QCOMPARE(boards.at(1).toMap().value("x").toInt(), -3); // kept as read, not clipped
    QCOMPARE(boards.last().toMap().value("name").toString(), QStringLiteral("198"));

    // Groups keep pass-through; a parent id is cut to 64 characters; one path point never closes.
    Archive groups = readArchive(baseFile());
    const QString longGroup = QString(64, 'g');
    editLayer(groups, 1, [&](QJsonObject &l) {
        l["id"] = longGroup;
        l["blend"] = "pass-through";
        l["meta"] = QJsonObject{{"kind", "group"}};
        l.remove("source");
    });
    editLayer(groups, 0, [&](QJsonObject &l) { l["parent"] = longGroup + "xyz"; });
    editManifest(groups, [](QJsonObject &m) {
        m["path"] = QJsonObject{{"points", QJsonArray{QJsonObject{{"x", 1}, {"y", 2}}}}, {"closed", true}};
        m["active"] = "aaaa";
    });
    const QString groupPath = m_dir.filePath("groups.kelx");
    QVERIFY(writeArchive(groupPath, groups));
    QVERIFY2(doc.readProjectPackage(groupPath, &error), qPrintable(error));
    const int groupIndex = doc.indexOfLayer(longGroup);
    QVERIFY(groupIndex >= 0);
    QCOMPARE(doc.layerList().at(groupIndex).blend, QStringLiteral("pass-through"));
    QCOMPARE(doc.layerById("aaaa")->parent, longGroup);
    QCOMPARE(doc.activeLayerId(), QStringLiteral("aaaa"));
    QCOMPARE(doc.currentPathPoints().size(), 1);
    QVERIFY(!doc.isPathClosed());

    // Without checksums nothing is verified, and the file still opens.
    Archive unchecked = readArchive(baseFile());
    editManifest(unchecked, [](QJsonObject &m) { m.remove("checksums"); });
    const QString uncheckedPath = m_dir.filePath("unchecked.kelx");
    QVERIFY(writeArchive(uncheckedPath, unchecked));
    QVERIFY2(doc.readProjectPackage(uncheckedPath, &error), qPrintable(error));
    QCOMPARE(doc.layerCount(), 2);
    QVERIFY(doc.guideList().isEmpty());
    QVERIFY(doc.artboards().isEmpty());
}

void ProjectFileTest::layerImagesLargerThanCanvas()
{
    Document doc;
    doc.newDocument(10, 10);
    Layer wide;
    wide.id = "wide";
    wide.name = "wide";
    wide.image = noiseImage(QSize(17000, 2), 21, true);
    wide.x = -8000;
    DocumentTestAccess::layers(doc) = {wide};
    DocumentTestAccess::activeId(doc) = "wide";
    const QString path = m_dir.filePath("wide.kelx");
    QVERIFY(Canvas::writeProjectPackage(doc, path));
    Document read;
    QVERIFY(read.readProjectPackage(path));
    QCOMPARE(read.canvasSize(), QSize(10, 10));
    QCOMPARE(read.layerList().first().image, wide.image);
    QCOMPARE(read.layerList().first().x, -8000);
}

void ProjectFileTest::unusualIdsRoundTrip()
{
    // Any id without a slash or backslash names its entries: non-ASCII, spaces, dots, 64 characters.
    const QStringList ids = {QStringLiteral("レイヤー①"), QStringLiteral("a b"), QStringLiteral(".."),
                             QString(64, QLatin1Char('z')), QStringLiteral("%41")};
    Document doc;
    doc.newDocument(8, 8);
    QList<Layer> layers;
    for (int i = 0; i < ids.size(); ++i) {
        Layer layer;
        layer.id = ids.at(i);
        layer.name = ids.at(i);
        layer.image = noiseImage(QSize(8, 8), quint32(30 + i), true);
        layer.mask = gradientMask(QSize(8, 8));
        layers.append(layer);
    }
    DocumentTestAccess::layers(doc) = layers;
    DocumentTestAccess::activeId(doc) = ids.first();
    const QString path = m_dir.filePath("ids.kelx");
    QVERIFY(Canvas::writeProjectPackage(doc, path));
    QVERIFY(readArchive(path).indexOf(QStringLiteral("masks/レイヤー①.png")) >= 0);
    Document read;
    QString error;
    QVERIFY2(read.readProjectPackage(path, &error), qPrintable(error));
    QCOMPARE(read.activeLayerId(), ids.first());
    for (int i = 0; i < ids.size(); ++i) {
        QCOMPARE(read.layerList().at(i).id, ids.at(i));
        QCOMPARE(read.layerList().at(i).image, layers.at(i).image);
        QCOMPARE(read.layerList().at(i).mask, layers.at(i).mask);
    }
}

void ProjectFileTest::cleanup()
{
    Canvas::setDecodeMemoryBudget(0);
}

// Every id either survives open, save (over the file it came from) and reopen exactly, or is
// refused at open: none may open and then give a file that does not open again.
void ProjectFileTest::idsOpenSaveReopen_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("opens");
    const auto text = [](std::initializer_list<char16_t> units) { return QString(reinterpret_cast<const QChar *>(std::data(units)), qsizetype(units.size())); };
    QTest::newRow("plain") << QStringList{"layer01"} << true;
    QTest::newRow("tab") << QStringList{"a\tb"} << true;
    QTest::newRow("line feed") << QStringList{"a\nb"} << true;
    QTest::newRow("carriage return") << QStringList{"a\rb"} << true;
    QTest::newRow("U+007F") << QStringList{"a\x7f" "b"} << true;
    QTest::newRow("U+0085") << QStringList{text({u'a', 0x85})} << true;
    QTest::newRow("U+FFFD") << QStringList{text({u'a', 0xfffd})} << true;
    QTest::newRow("emoji") << QStringList{text({u'a', 0xd83d, 0xde00})} << true;
    QTest::newRow("64 CJK characters") << QStringList{QString(64, QChar(0x6f22))} << true;
    QTest::newRow("dot dot") << QStringList{".."} << true;
    QTest::newRow("space") << QStringList{" "} << true;
    QTest::newRow("a:b*c?") << QStringList{"a:b*c?"} << true;
    QTest::newRow("%2e%2e") << QStringList{"%2e%2e"} << true;
    QTest::newRow("U+0000") << QStringList{text({u'a', 0x0, u'b'})} << false;
    QTest::newRow("U+0001") << QStringList{"a\x01" "b"} << false;
    QTest::newRow("U+0019") << QStringList{"a\x19"} << false;
    QTest::newRow("U+001F") << QStringList{"\x1f" "a"} << false;
    QTest::newRow("lone surrogate") << QStringList{text({u'a', 0xd800})} << false;
    QTest::newRow("ids differing only in lone surrogates")
        << QStringList{text({u'a', 0xd800}), text({u'a', 0xdc00})} << false;
}

void ProjectFileTest::idsOpenSaveReopen()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, opens);
    const QString path = m_dir.filePath(QStringLiteral("ids-%1.kelx").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-zA-Z0-9.-]"), "_"));
    QVERIFY(writeArchive(path, projectWithIds(ids)));
    const QByteArray original = fileBytes(path);

    Document doc;
    fillRichDocument(doc);
    const Fingerprint before = fingerprint(doc);
    QString error;
    const bool read = doc.readProjectPackage(path, &error);
    QCOMPARE(read, opens);
    if (!opens) {
        QCOMPARE(error, kBadId);
        QVERIFY(fingerprint(doc) == before);
        return;
    }
    QStringList readIds;
    for (const Layer &layer : doc.layerList())
        readIds.append(layer.id);
    QCOMPARE(readIds, ids);

    // Saved over the file it came from, then opened again.
    QVERIFY2(Canvas::writeProjectPackage(doc, path, &error), qPrintable(error));
    QVERIFY(fileBytes(path) != original);
    Document again;
    QVERIFY2(again.readProjectPackage(path, &error), qPrintable(error));
    QCOMPARE(again.layerCount(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        QCOMPARE(again.layerList().at(i).id, ids.at(i));
        QCOMPARE(again.layerList().at(i).image, doc.layerList().at(i).image);
    }
    QCOMPARE(again.activeLayerId(), ids.last());
}

// A document that holds such ids anyway (they cannot come from a file) is not saved: the file
// already at the path stays as it was.
void ProjectFileTest::writerRefusesNamesItCannotFindAgain_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("withMask");
    QTest::newRow("U+0001 in the image name") << QStringList{"ok", "a\x01" "b"} << false;
    QTest::newRow("U+001F in the mask name") << QStringList{"a\x1f"} << true;
    QTest::newRow("U+000B") << QStringList{"\x0b"} << false;
    QTest::newRow("U+0000") << QStringList{QString(QChar(0)) + "x"} << false;
    QTest::newRow("two ids, one UTF-8 name") << QStringList{"a?", QString("a") + QChar(0xd800)} << false;
}

void ProjectFileTest::writerRefusesNamesItCannotFindAgain()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, withMask);
    const QString path = m_dir.filePath("kept-by-refusal.kelx");
    QFile::remove(path);
    QVERIFY(QFile::copy(baseFile(), path));
    const QByteArray before = fileBytes(path);

    Document doc;
    doc.newDocument(6, 5);
    QList<Layer> layers;
    for (const QString &id : ids) {
        Layer layer;
        layer.id = id;
        layer.name = "n";
        layer.image = noiseImage(QSize(6, 5), 3, true);
        if (withMask)
            layer.mask = gradientMask(QSize(6, 5));
        layers.append(layer);
    }
    DocumentTestAccess::layers(doc) = layers;
    DocumentTestAccess::activeId(doc) = ids.first();
    QString error;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("project archive not written"));
    QVERIFY(!Canvas::writeProjectPackage(doc, path, &error));
    QCOMPARE(error, kWriteFailed);
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(QDir(m_dir.path()).entryList({"kept-by-refusal.kelx*"}, QDir::Files | QDir::Hidden),
             QStringList{"kept-by-refusal.kelx"});
}

// Decoded pictures of one open count against one budget, each decoder's own output beside them
// while it converts; past the budget the open is refused before any picture is decoded.
void ProjectFileTest::memoryBudget_data()
{
    QTest::addColumn<QList<PictureSpec>>("pictures");
    QTest::addColumn<int>("budgetMiB");
    QTest::addColumn<bool>("opens");
    const PictureSpec big{10000, 10000, 8};
    QTest::newRow("three 10000x10000 layers in 1 GiB") << QList<PictureSpec>{big, big, big} << 1024 << false;
    QTest::newRow("one 20000x20000 layer in 1 GiB") << QList<PictureSpec>{{20000, 20000, 8}} << 1024 << false;
    const PictureSpec mid{1500, 1500, 8}; // 8.6 MiB decoded
    QTest::newRow("three 1500x1500 layers in 24 MiB") << QList<PictureSpec>{mid, mid, mid} << 24 << false;
    QTest::newRow("three 1500x1500 layers in 28 MiB") << QList<PictureSpec>{mid, mid, mid} << 28 << true;
    // 16-bit samples decode to 8 bytes a pixel before they become 4.
    const PictureSpec deep{1000, 1000, 16};
    QTest::newRow("16-bit 1000x1000 layer in 10 MiB") << QList<PictureSpec>{deep} << 10 << false;
    QTest::newRow("16-bit 1000x1000 layer in 13 MiB") << QList<PictureSpec>{deep} << 13 << true;
}

void ProjectFileTest::memoryBudget()
{
    QFETCH(QList<PictureSpec>, pictures);
    QFETCH(int, budgetMiB);
    QFETCH(bool, opens);
    const QString path = m_dir.filePath("budget.kelx");
    QVERIFY(writeArchive(path, projectOfZeroLayers(pictures)));
    QVERIFY(QFileInfo(path).size() < 16 * 1024 * 1024);

    Canvas::setDecodeMemoryBudget(qint64(budgetMiB) * 1024 * 1024);
    Document doc;
    fillRichDocument(doc);
    const Fingerprint before = fingerprint(doc);
    SignalRecorder rec(&doc);
    QString error;
    QCOMPARE(doc.readProjectPackage(path, &error), opens);
    if (!opens) {
        QCOMPARE(error, kFileTooLarge);
        QVERIFY(rec.names().isEmpty());
        QVERIFY(fingerprint(doc) == before);
        return;
    }
    QCOMPARE(doc.layerCount(), pictures.size());
    for (int i = 0; i < pictures.size(); ++i)
        QCOMPARE(doc.layerList().at(i).image.size(), QSize(int(pictures.at(i).width), int(pictures.at(i).height)));
}

// A listed entry that no layer uses is verified block by block and never held: a large one opens
// within a budget far smaller than itself, and damage in it is still found.
void ProjectFileTest::unusedEntriesAreVerifiedAsStreams()
{
    const QByteArray zeros(8 * 1024 * 1024, '\0');
    Archive archive = readArchive(baseFile());
    archive.entries.insert(0, {QStringLiteral("extra/unused.bin"), zeros, true});
    editChecksums(archive, [&](QJsonObject &sums) { sums["extra/unused.bin"] = checksumOf(zeros); });
    const QString path = m_dir.filePath("unused.kelx");
    QVERIFY(writeArchive(path, archive));
    QVERIFY(QFileInfo(path).size() < 1024 * 1024);

    Canvas::setDecodeMemoryBudget(1024 * 1024);
    Document doc;
    QString error;
    QVERIFY2(doc.readProjectPackage(path, &error), qPrintable(error));
    QCOMPARE(doc.layerCount(), 2);

    editChecksums(archive, [&](QJsonObject &sums) { sums["extra/unused.bin"] = checksumOf(zeros + "x"); });
    QVERIFY(writeArchive(path, archive));
    QVERIFY(!doc.readProjectPackage(path, &error));
    QCOMPARE(error, kDamage + "extra/unused.bin");
}

void ProjectFileTest::parallelSaveMatchesSerial()
{
    Document doc;
    fillRichDocument(doc);
    Canvas::ProjectWriteOptions serial;
    serial.parallelEncoding = false;
    serial.entryTime = QDateTime::fromSecsSinceEpoch(1750000000);
    Canvas::ProjectWriteOptions parallel = serial;
    parallel.parallelEncoding = true;

    const QString a = m_dir.filePath("serial.kelx");
    const QString b = m_dir.filePath("parallel.kelx");
    QVERIFY(Canvas::writeProjectPackage(doc, a, nullptr, serial));
    QVERIFY(Canvas::writeProjectPackage(doc, b, nullptr, parallel));
    QVERIFY(!fileBytes(a).isEmpty());
    QCOMPARE(fileBytes(b), fileBytes(a));

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QVERIFY(Canvas::writeProjectArchive(doc, buffer, nullptr, parallel));
    QCOMPARE(buffer.data(), fileBytes(a));
}

// The archive, written while its pictures are encoded and with CRC-32s kept from earlier writes,
// is the one libzip makes of the same entries: first with every picture encoded, then with one
// layer changed and the others from the cache.
void ProjectFileTest::archiveIsLibzipsOfItsEntries()
{
    Document doc;
    fillRichDocument(doc);
    Canvas::ProjectWriteOptions options;
    options.entryTime = QDateTime::fromSecsSinceEpoch(1750000000);
    options.cache = std::make_shared<Canvas::PngEntryCache>();
    const QString path = m_dir.filePath("streamed.kelx");
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            Layer &layer = DocumentTestAccess::layers(doc)[0];
            layer.image.setPixel(3, 4, qRgba(9, 8, 7, 255));
            doc.bumpVersion(layer);
        }
        QVERIFY(Canvas::writeProjectPackage(doc, path, nullptr, options));
        const ProjectFixtures::Archive archive = ProjectFixtures::readArchive(path);
        QVERIFY(archive.entries.size() > 2);
        QVERIFY(fileBytes(path) == ProjectFixtures::libzipArchiveOf(archive.entries, options.entryTime));
    }
}

void ProjectFileTest::writerRefusesEmptyPicture()
{
    const QString path = m_dir.filePath("keep.kelx");
    QVERIFY(QFile::copy(baseFile(), path));
    const QByteArray before = fileBytes(path);

    Document doc;
    Layer empty;
    empty.id = "empty";
    empty.name = "空";
    DocumentTestAccess::layers(doc).append(empty);
    QString error;
    QVERIFY(!Canvas::writeProjectPackage(doc, path, &error));
    QCOMPARE(error, QStringLiteral("レイヤー画像を保存できません"));
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(QDir(m_dir.path()).entryList({"keep.kelx*"}, QDir::Files | QDir::Hidden), QStringList{"keep.kelx"});
}

void ProjectFileTest::failingDevice_data()
{
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<int>("mode");
    QTest::newRow("no room") << qint64(0) << int(FailingDevice::Fail);
    QTest::newRow("full in the first header") << qint64(10) << int(FailingDevice::Fail);
    QTest::newRow("full in the pictures") << qint64(6000) << int(FailingDevice::Fail);
    QTest::newRow("short write in the pictures") << qint64(6000) << int(FailingDevice::Short);
    QTest::newRow("full in the directory") << qint64(-200) << int(FailingDevice::Fail);
    QTest::newRow("short write at the very end") << qint64(-1) << int(FailingDevice::Short);
}

void ProjectFileTest::failingDevice()
{
    QFETCH(qint64, capacity);
    QFETCH(int, mode);
    Document doc;
    fillRichDocument(doc);
    QBuffer whole;
    whole.open(QIODevice::ReadWrite);
    QVERIFY(Canvas::writeProjectArchive(doc, whole));
    if (capacity < 0)
        capacity += whole.size(); // counted back from the end of the complete archive

    FailingDevice device(capacity, FailingDevice::Mode(mode));
    device.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY(!Canvas::writeProjectArchive(doc, device, &error));
    QCOMPARE(error, kWriteFailed);
}

void ProjectFileTest::writeIntoMissingFolder()
{
    Document doc;
    QString error;
    QVERIFY(!Canvas::writeProjectPackage(doc, m_dir.filePath("no/such/folder/a.kelx"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(m_dir.filePath("no")));
}

void ProjectFileTest::borrowedWriteDevice()
{
    QBuffer target;
    target.open(QIODevice::ReadWrite);
    {
        Mimbrel::BorrowedWriteDevice device(&target);
        QVERIFY(device.open(QIODevice::WriteOnly));
        QVERIFY(!device.isSequential());
        QCOMPARE(device.write("hello world"), qint64(11));
        QCOMPARE(device.pos(), qint64(11));
        QCOMPARE(device.size(), qint64(11));
        QVERIFY(device.seek(6));
        QCOMPARE(target.pos(), qint64(6));
        QCOMPARE(device.write("there"), qint64(5));
        char c;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("WriteOnly device"));
        QCOMPARE(device.read(&c, 1), qint64(-1));
        device.close(); // does nothing: both stay open
        QVERIFY(device.isOpen());
        QVERIFY(target.isOpen());
        QCOMPARE(device.write("!"), qint64(1));
    }
    QVERIFY(target.isOpen()); // destroying the device leaves the target alone
    QCOMPARE(target.data(), QByteArray("hello there!"));

    FailingDevice failing(0, FailingDevice::Fail);
    failing.open(QIODevice::WriteOnly);
    Mimbrel::BorrowedWriteDevice device(&failing);
    device.open(QIODevice::WriteOnly);
    QCOMPARE(device.write("x"), qint64(-1));
    QCOMPARE(device.errorString(), QStringLiteral("No space left on device"));

    SequentialSink sink;
    sink.open(QIODevice::WriteOnly);
    Mimbrel::BorrowedWriteDevice sequential(&sink);
    QVERIFY(sequential.isSequential());
}

void ProjectFileTest::jsonFile()
{
    const QString path = m_dir.filePath("record.json");
    QString error;
    const QJsonObject first{{"format", "keldane-history/1"}, {"n", 1}};
    QVERIFY(Canvas::writeJsonFile(path, first, &error));
    QCOMPARE(fileBytes(path), QJsonDocument(first).toJson(QJsonDocument::Indented));
    QVERIFY(fileBytes(path).contains("\n    \"n\": 1"));
    const QJsonObject second{{"n", 2}};
    QVERIFY(Canvas::writeJsonFile(path, second, &error));
    QCOMPARE(QJsonDocument::fromJson(fileBytes(path)).object(), second);

    // A folder in the way: refused with the save file's reason, the folder left alone.
    const QString folder = m_dir.filePath("taken.json");
    QVERIFY(QDir().mkpath(folder + "/inside"));
    error.clear();
    QVERIFY(!Canvas::writeJsonFile(folder, first, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(folder + "/inside").isDir());
    QVERIFY(!Canvas::writeJsonFile(m_dir.filePath("missing/x.json"), first, nullptr));
}

QTEST_MAIN(ProjectFileTest)
#include "tst_projectfile.moc"

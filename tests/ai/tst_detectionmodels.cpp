// The detection model registry: every check a trained model's descriptor must pass (fixtures built
// in a temporary model library with a stand-in model and its real digest), the choice list and its
// texts, category names, outline support, the model folders from the environment, and the
// detector's model key following from all of that.

#include "ai/detectionmodels.h"
#include "ai/objectdetector.h"
#include "document/document.h"
#include "support/tempenvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Canvas;

namespace {

// Thirty-two lower-case hexadecimal digits, the only id shape keyShapes() accepts. kKey puts the
// seven characters "custom:" in front, so mid(7) of such a key gives the folder name back.
const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kKey = QStringLiteral("custom:") + kId;

QString standIn(const QString &name)
{
    return qEnvironmentVariable("KELDANE_TEST_BIN") + QLatin1Char('/') + name;
}

// Gives the digest as 64 lower-case hexadecimal digits, the form a descriptor must carry. A file
// that cannot be opened gives an empty array, which the length check in initTestCase() catches.
QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// The labels are all the same text, so the valid row with 1000 of them also shows that repeated
// labels are accepted. A count of 0 gives an empty array, which is not the same case as an absent
// key.
QJsonArray labelsOf(int count, const QString &text = QStringLiteral("物"))
{
    QJsonArray labels;
    for (int i = 0; i < count; ++i)
        labels.append(text);
    return labels;
}

// Opening with WriteOnly empties an existing file, so a test can replace the descriptor addModel()
// wrote. The file closes when the function returns, so the bytes are there for the next reader. A
// short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A descriptor that passes every check for a copy of the stand-in model with this digest.
QJsonObject goodDescriptor(const QByteArray &digest)
{
    // The "note" key is changed by no row. It is here so that the whole-object comparison in
    // descriptorChecks() fails if the registry drops keys it has no use for.
    return QJsonObject{{"format", "mimbrel-model/1"},
                       {"architecture", "yolo26-seg"},
                       {"file", "model.onnx"},
                       {"labels", QJsonArray{"a", "b", "c"}},
                       {"input_size", 640},
                       {"sha256", QString::fromLatin1(digest)},
                       {"name", "テスト"},
                       {"note", "kept as it is"}};
}

// One trained model in the library: its folder named `id`, "model.onnx" a copy of `model` and
// "model.json" the descriptor. Returns the folder.
QString addModel(const QString &library, const QString &id, const QJsonObject &descriptor,
                 const QString &model = standIn(QStringLiteral("yolo26-box.onnx")))
{
    const QString folder = library + QLatin1Char('/') + id;
    // Creates the library folder as well when it does not exist yet, which linksAndSpecialFiles()
    // needs for its second folder.
    QDir().mkpath(folder);
    // QFile::copy() does not overwrite, so each folder is meant to be filled once. The model is a
    // real copy, because a link would be refused.
    QFile::copy(model, folder + QStringLiteral("/model.onnx"));
    writeFile(folder + QStringLiteral("/model.json"), QJsonDocument(descriptor).toJson());
    return folder;
}

// Keeps the order of the options, so comparing the result checks order and content together. An
// option without "value" adds an empty string and makes the comparison fail instead of vanishing
// from it.
QStringList optionValues(const QVariantList &options)
{
    QStringList values;
    for (const QVariant &option : options)
        values.append(option.toMap().value(QStringLiteral("value")).toString());
    return values;
}

} // namespace

// Qt Test runs initTestCase() once, then each _data function before the rows it feeds, with init()
// and cleanup() around each row. The data functions may therefore use m_digest, but not m_library,
// which is replaced for each row.
class DetectionModelsTest : public QObject {
    Q_OBJECT

public:
    // The names are set before Qt Test calls the first slot. They do not become part of
    // GenericDataLocation, which is why libraryFolder() spells out "/Mimbrel/Models" itself.
    DetectionModelsTest()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void descriptorChecks_data();
    void descriptorChecks();
    void descriptorSize_data();
    void descriptorSize();
    void linksAndSpecialFiles_data();
    void linksAndSpecialFiles();
    void keyShapes_data();
    void keyShapes();
    void choicesInFolderOrder();
    void categoryNames();
    void cocoTable();
    void builtInFiles_data();
    void builtInFiles();
    void libraryFolder();
    void detectorFollowsTheRegistry();

private:
    // Declared first, so it is in place before the other members and before the constructor body,
    // and goes last. libraryFolder() relies on the default data folder lying inside its path.
    TestSupport::TempEnvironment m_env;
    // Parent of the libraries of all rows; QTemporaryDir deletes it with its contents when the
    // test object goes.
    QTemporaryDir m_dir;
    // The library of the current row, set by init() and also named in MIMBREL_MODEL_LIBRARY, so
    // fixtures and registry look at the same folder.
    QString m_library;
    // Digest of the box model that addModel() copies by default. A fixture made from another model
    // would need its own digest to be valid.
    QByteArray m_digest;
};

void DetectionModelsTest::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip all the test functions, so one clear message
    // replaces a failure in each row.
    QVERIFY2(QFile::exists(standIn(QStringLiteral("yolo26-box.onnx"))), "the stand-in models are not built");
    m_digest = fileSha256(standIn(QStringLiteral("yolo26-box.onnx")));
    // SHA-256 is 32 bytes, hence 64 hexadecimal digits. An unreadable model gives 0 here.
    QCOMPARE(m_digest.size(), 64);
}

void DetectionModelsTest::init()
{
    // The counter lives across calls, so the rows get library-1, library-2 and so on. Many rows
    // use the same kId, and in a shared folder the model of an earlier row would still be found.
    static int count = 0;
    m_library = m_dir.path() + QStringLiteral("/library-") + QString::number(++count);
    QVERIFY(QDir().mkpath(m_library));
    qputenv("MIMBREL_MODEL_LIBRARY", m_library.toUtf8());
}

// Runs after a failed row too. builtInFiles() leaves CANVAS_DETECT_MODEL_DIR set, and without this
// the detector in later tests would look for its built-in models there.
void DetectionModelsTest::cleanup()
{
    qunsetenv("MIMBREL_MODEL_LIBRARY");
    qunsetenv("CANVAS_DETECT_MODEL_DIR");
}

// One row per check: the descriptor's change, whether the model is then valid (every check with
// the digest) and whether it is still listed (the checks without the digest).
void DetectionModelsTest::descriptorChecks_data()
{
    QTest::addColumn<QJsonObject>("changes"); // keys set; a null value removes the key
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("listed");

    // The baseline: with no change the fixture passes, so a refusal in the other rows comes from
    // the one key they change.
    QTest::newRow("good") << QJsonObject() << true << true;
    QTest::newRow("format of version 2") << QJsonObject{{"format", "mimbrel-model/2"}} << false << false;
    QTest::newRow("format absent") << QJsonObject{{"format", QJsonValue::Null}} << false << false;
    QTest::newRow("architecture in capitals") << QJsonObject{{"architecture", "YOLO26-seg"}} << false << false;
    QTest::newRow("architecture unknown") << QJsonObject{{"architecture", "yolo8"}} << false << false;
    QTest::newRow("architecture box-only") << QJsonObject{{"architecture", "yolo26"}} << true << true;
    QTest::newRow("architecture rfdetr-seg") << QJsonObject{{"architecture", "rfdetr-seg"}} << true << true;
    QTest::newRow("file model.bin") << QJsonObject{{"file", "model.bin"}} << false << false;
    QTest::newRow("file absent") << QJsonObject{{"file", QJsonValue::Null}} << false << false;
    QTest::newRow("0 labels") << QJsonObject{{"labels", labelsOf(0)}} << false << false;
    QTest::newRow("1 label") << QJsonObject{{"labels", labelsOf(1)}} << true << true;
    // With the next row this fixes the upper limit: 1000 labels pass and 1001 do not. The rows for
    // 0 and 1 do the same at the lower end.
    QTest::newRow("1000 labels") << QJsonObject{{"labels", labelsOf(1000)}} << true << true;
    QTest::newRow("1001 labels") << QJsonObject{{"labels", labelsOf(1001)}} << false << false;
    QTest::newRow("labels not an array") << QJsonObject{{"labels", "a"}} << false << false;
    QTest::newRow("empty label") << QJsonObject{{"labels", QJsonArray{"a", ""}}} << false << false;
    // The limit counts characters and not bytes: 100 of this character take 300 bytes in UTF-8 and
    // still pass.
    QTest::newRow("label of 100 characters") << QJsonObject{{"labels", QJsonArray{QString(100, QChar(u'猫'))}}}
                                             << true << true;
    QTest::newRow("label of 101 characters") << QJsonObject{{"labels", QJsonArray{QString(101, QChar(u'猫'))}}}
                                             << false << false;
    QTest::newRow("numeric label") << QJsonObject{{"labels", QJsonArray{"a", 5}}} << false << false;
    // The four rows from here pin the range at both ends, with 128 and 1536 inside it and 127 and
    // 1537 outside.
    QTest::newRow("input_size 127") << QJsonObject{{"input_size", 127}} << false << false;
    QTest::newRow("input_size 128") << QJsonObject{{"input_size", 128}} << true << true;
    QTest::newRow("input_size 1536") << QJsonObject{{"input_size", 1536}} << true << true;
    QTest::newRow("input_size 1537") << QJsonObject{{"input_size", 1537}} << false << false;
    QTest::newRow("input_size absent") << QJsonObject{{"input_size", QJsonValue::Null}} << false << false;
    // JSON does not separate whole numbers from fractions, so the check has to refuse 640.5 itself
    // and not round it to 640.
    QTest::newRow("input_size 640.5") << QJsonObject{{"input_size", 640.5}} << false << false;
    QTest::newRow("input_size as text") << QJsonObject{{"input_size", "640"}} << false << false;
    // The right length but not the digest of the copied file. Such a model is still listed,
    // because listing skips the digest, and cannot be chosen.
    QTest::newRow("digest of another file") << QJsonObject{{"sha256", QString(64, QLatin1Char('0'))}} << false
                                            << true;
    // The same digest in the other case is refused, so the comparison is exact. m_digest is
    // already filled here, as initTestCase() runs before the data functions.
    QTest::newRow("digest in capitals") << QJsonObject{{"sha256", QString::fromLatin1(m_digest).toUpper()}}
                                        << false << true;
    QTest::newRow("digest absent") << QJsonObject{{"sha256", QJsonValue::Null}} << false << true;
    // The name is the one key among these rows that may be absent without the model being refused
    // or hidden; its text in the list is then empty.
    QTest::newRow("name absent") << QJsonObject{{"name", QJsonValue::Null}} << true << true;
}

void DetectionModelsTest::descriptorChecks()
{
    QFETCH(QJsonObject, changes);
    QFETCH(bool, valid);
    QFETCH(bool, listed);

    QJsonObject descriptor = goodDescriptor(m_digest);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // Null stands for removal, so a row tests an absent key and not a key that holds null.
        if (it.value().isNull())
            descriptor.remove(it.key());
        else
            descriptor.insert(it.key(), it.value());
    }
    const QString folder = addModel(m_library, kId, descriptor);
    // The registry reports absolute paths, so the expected path is made absolute before the
    // comparisons.
    const QString modelPath = QFileInfo(folder + QStringLiteral("/model.onnx")).absoluteFilePath();

    // The second argument switches the digest check on. Both reads are made on the same files, so
    // a difference between them can only come from the digest.
    const QJsonObject verified = readCustomModelInfo(kKey, true);
    const QJsonObject unverified = readCustomModelInfo(kKey, false);
    QCOMPARE(!verified.isEmpty(), valid);
    QCOMPARE(!unverified.isEmpty(), listed);
    QCOMPARE(isValidModelKey(kKey), valid);
    // A model that is not valid gives an empty path and not the path of a file that failed its
    // check.
    QCOMPARE(detectModelPath(kKey), valid ? modelPath : QString());
    // The list and the labels follow "listed" and the key check follows "valid". A row with a
    // wrong digest has true for one and false for the other, which keeps the two apart.
    QCOMPARE(optionValues(customModelOptions()), listed ? QStringList{kKey} : QStringList());
    QCOMPARE(customModelLabels(kKey).isEmpty(), !listed);
    if (listed) {
        // The descriptor comes back whole, with "path" added.
        QJsonObject expected = descriptor;
        expected.insert(QStringLiteral("path"), modelPath);
        QCOMPARE(unverified, expected);
    }

    Document doc;
    ObjectDetector detector(&doc);
    detector.setModel(kKey);
    // setModel() ignores a key that is not valid, so the detector stays on the model it started
    // with.
    QCOMPARE(detector.model(), valid ? kKey : QStringLiteral("yolo26-seg"));
}

void DetectionModelsTest::descriptorSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("valid");
    // The limit is 1024 x 1024 = 1048576 bytes, and a descriptor of exactly that size still
    // passes.
    QTest::newRow("1 MiB") << 1048576 << true;
    QTest::newRow("1 MiB and a byte") << 1048577 << false;
}

void DetectionModelsTest::descriptorSize()
{
    QFETCH(int, size);
    QFETCH(bool, valid);
    const QString folder = addModel(m_library, kId, goodDescriptor(m_digest));
    // The same good descriptor, padded with spaces to the size.
    QByteArray bytes = QJsonDocument(goodDescriptor(m_digest)).toJson(QJsonDocument::Compact);
    // JSON allows white space after the value, so the padding changes the size and nothing else.
    // The compact descriptor is far shorter than either size, so the number of spaces is positive.
    bytes += QByteArray(size - bytes.size(), ' ');
    QVERIFY(writeFile(folder + QStringLiteral("/model.json"), bytes));
    // Confirms the size on disk, since an error in the padding could otherwise pass for a working
    // limit.
    QCOMPARE(QFileInfo(folder + QStringLiteral("/model.json")).size(), qint64(size));
    QCOMPARE(!readCustomModelInfo(kKey, true).isEmpty(), valid);
    // The size limit applies without the digest check too, so an oversized descriptor is not even
    // listed.
    QCOMPARE(!readCustomModelInfo(kKey, false).isEmpty(), valid);
}

// Each row names one way to spoil a good model, and all of them must end in the same refusal, with
// or without the digest check.
void DetectionModelsTest::linksAndSpecialFiles_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("folder is a link") << "folder-link";
    QTest::newRow("model.onnx is a link") << "model-link";
    QTest::newRow("model.onnx missing") << "model-missing";
    QTest::newRow("model.onnx is a folder") << "model-folder";
    QTest::newRow("model.json missing") << "descriptor-missing";
    QTest::newRow("model.json is a pipe") << "descriptor-pipe";
    QTest::newRow("model.json is not JSON") << "descriptor-garbage";
    QTest::newRow("model.json is an array") << "descriptor-array";
}

void DetectionModelsTest::linksAndSpecialFiles()
{
    QFETCH(QString, layout);
    // Beside the library and not in it, so the moved files cannot be found by a scan of the
    // library.
    const QString elsewhere = m_library + QStringLiteral("-elsewhere");
    const QString folder = m_library + QLatin1Char('/') + kId;
    if (layout == QLatin1String("folder-link")) {
        addModel(elsewhere, kId, goodDescriptor(m_digest));
        // The target is a complete, valid model, so the link itself is the only reason left for a
        // refusal.
        QVERIFY(QFile::link(elsewhere + QLatin1Char('/') + kId, folder));
    } else {
        addModel(m_library, kId, goodDescriptor(m_digest));
    }
    const QString model = folder + QStringLiteral("/model.onnx");
    const QString descriptor = folder + QStringLiteral("/model.json");
    if (layout == QLatin1String("model-link")) {
        QVERIFY(QDir().mkpath(elsewhere));
        // The good file is moved away and linked back in place. Its bytes and digest still match
        // through the link, so only a check of the file type can refuse it.
        QVERIFY(QFile::rename(model, elsewhere + QStringLiteral("/model.onnx")));
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/model.onnx"), model));
    } else if (layout == QLatin1String("model-missing")) {
        QVERIFY(QFile::remove(model));
    } else if (layout == QLatin1String("model-folder")) {
        QVERIFY(QFile::remove(model));
        QVERIFY(QDir().mkpath(model));
    } else if (layout == QLatin1String("descriptor-missing")) {
        QVERIFY(QFile::remove(descriptor));
    } else if (layout == QLatin1String("descriptor-pipe")) {
        QVERIFY(QFile::remove(descriptor));
        // Opening a pipe for reading waits for a writer, and there is none. A reader that opened
        // the descriptor before checking its type would hang the test here.
        QCOMPARE(::mkfifo(QFile::encodeName(descriptor).constData(), 0600), 0); // opening it would block
    } else if (layout == QLatin1String("descriptor-garbage")) {
        // The text breaks off inside the array, so it does not parse at all. The next layout
        // parses, but its top level is an array where an object is needed.
        QVERIFY(writeFile(descriptor, "{\"format\": \"mimbrel-model/1\", \"labels\": [\"a\""));
    } else if (layout == QLatin1String("descriptor-array")) {
        QVERIFY(writeFile(descriptor, "[{\"format\": \"mimbrel-model/1\"}]"));
    }
    // Makes sure the folder entry is there, so that the refusals below are not simply those of an
    // absent model. exists() follows links; isSymLink() also accepts a link without a target.
    QVERIFY(QFileInfo(folder).exists() || QFileInfo(folder).isSymLink());

    QVERIFY(readCustomModelInfo(kKey, true).isEmpty());
    QVERIFY(readCustomModelInfo(kKey, false).isEmpty());
    QVERIFY(detectModelPath(kKey).isEmpty());
    QVERIFY(customModelOptions().isEmpty());
    QVERIFY(customModelLabels(kKey).isEmpty());
    QVERIFY(!modelSupportsOutline(kKey));
    // Nothing is ever written into the library.
    if (layout == QLatin1String("descriptor-missing"))
        QVERIFY(!QFileInfo::exists(descriptor));
}

void DetectionModelsTest::keyShapes_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");

    QTest::newRow("lower-case id") << kId << kKey << true;
    // Folder and key agree in this row and the next three, so a model would be found if only the
    // path counted. The refusal comes from the shape of the id.
    QTest::newRow("upper-case id") << kId.toUpper() << QStringLiteral("custom:") + kId.toUpper() << false;
    QTest::newRow("31 digits") << kId.left(31) << QStringLiteral("custom:") + kId.left(31) << false;
    QTest::newRow("33 digits") << kId + QLatin1Char('0') << QStringLiteral("custom:") + kId + QLatin1Char('0') << false;
    QTest::newRow("not hexadecimal") << kId.left(31) + QLatin1Char('g') << QStringLiteral("custom:") + kId.left(31) + QLatin1Char('g')
                                     << false;
    // Here and in the next row the folder is good and only the key is wrong. The model therefore
    // stays in the list under its proper key, which is why the last check goes by the folder and
    // not by "valid".
    QTest::newRow("prefix in capitals") << kId << QStringLiteral("Custom:") + kId << false;
    QTest::newRow("path in the id") << kId << QStringLiteral("custom:../") + kId << false;
}

void DetectionModelsTest::keyShapes()
{
    QFETCH(QString, folder);
    QFETCH(QString, key);
    QFETCH(bool, valid);
    addModel(m_library, folder, goodDescriptor(m_digest));
    QCOMPARE(!readCustomModelInfo(key, true).isEmpty(), valid);
    QCOMPARE(!readCustomModelInfo(key, false).isEmpty(), valid);
    QCOMPARE(isValidModelKey(key), valid);
    // A folder whose name is not an id is never offered.
    QCOMPARE(!customModelOptions().isEmpty(), folder == kId);
}

void DetectionModelsTest::choicesInFolderOrder()
{
    QJsonObject box = goodDescriptor(m_digest);
    box.insert(QStringLiteral("architecture"), QStringLiteral("yolo26"));
    box.insert(QStringLiteral("name"), QStringLiteral("看板"));
    QJsonObject seg = goodDescriptor(m_digest);
    seg.insert(QStringLiteral("name"), QStringLiteral("猫"));
    QJsonObject rfdetr = goodDescriptor(m_digest);
    rfdetr.insert(QStringLiteral("architecture"), QStringLiteral("rfdetr-seg"));
    // Without a name the entry text keeps its fixed parts around an empty middle, which leaves the
    // two spaces in the expected text.
    rfdetr.remove(QStringLiteral("name"));
    QJsonObject mismatch = goodDescriptor(QByteArray(64, 'f'));
    mismatch.insert(QStringLiteral("name"), QStringLiteral("古い"));
    const QString a(32, QLatin1Char('a')), b(32, QLatin1Char('b')), c(32, QLatin1Char('c')), d(32, QLatin1Char('d'));
    // Added in the order c, a, d, b, so the expected order a, b, c, d can only come from sorting
    // by folder name.
    addModel(m_library, c, rfdetr);
    addModel(m_library, a, seg);
    addModel(m_library, d, mismatch);
    addModel(m_library, b, box);
    // The name has the shape of an id but belongs to a plain file, so it must not appear in the
    // list.
    QVERIFY(writeFile(m_library + QStringLiteral("/") + QString(32, QLatin1Char('e')), "a file, not a folder"));

    const auto entry = [](const QString &id, const QString &text, const QString &architecture) {
        return QVariant(QVariantMap{{"value", QStringLiteral("custom:") + id},
                                    {"label", text},
                                    {"text", text},
                                    {"architecture", architecture}});
    };
    const QVariantList expected{entry(a, "学習済み: 猫 · 輪郭", "yolo26-seg"), entry(b, "学習済み: 看板 · 四角", "yolo26"),
                                entry(c, "学習済み:  · 輪郭", "rfdetr-seg"),
                                // Listed without the digest check, though it cannot be chosen.
                                entry(d, "学習済み: 古い · 輪郭", "yolo26-seg")};
    QCOMPARE(customModelOptions(), expected);

    Document doc;
    ObjectDetector detector(&doc);
    QVariantList options;
    // Called by name through the meta-object, so the method must be known to Qt's meta-object
    // system. Detector and caller share a thread, so the call is direct and the result is ready at
    // once.
    QVERIFY(QMetaObject::invokeMethod(&detector, "modelOptions", Q_RETURN_ARG(QVariantList, options)));
    // The four built-in models come first in their fixed order, then the trained ones as
    // customModelOptions() lists them; mid(4) below cuts at that border.
    QCOMPARE(optionValues(options), (QStringList{"yolo26-seg", "fast", "standard", "accurate", "custom:" + a,
                                                 "custom:" + b, "custom:" + c, "custom:" + d}));
    QCOMPARE(options.at(0).toMap(), (QVariantMap{{"value", "yolo26-seg"}, {"text", "YOLO26m-seg（輪郭）"}}));
    QCOMPARE(options.mid(4), expected);

    QVERIFY(modelSupportsOutline(QStringLiteral("custom:") + a));
    QVERIFY(!modelSupportsOutline(QStringLiteral("custom:") + b));
    QVERIFY(modelSupportsOutline(QStringLiteral("custom:") + c));
    QVERIFY(modelSupportsOutline(QStringLiteral("custom:") + d)); // read without the digest
    QVERIFY(!isValidModelKey(QStringLiteral("custom:") + d));
    QVERIFY(detectModelPath(QStringLiteral("custom:") + d).isEmpty());
    for (const QString &key : builtInModelKeys())
        QVERIFY(modelSupportsOutline(key));
    // An unknown key has no outline support, although detectModelPath() gives the same key the
    // path of a built-in file, as builtInFiles() shows.
    QVERIFY(!modelSupportsOutline(QStringLiteral("huge")));
}

void DetectionModelsTest::categoryNames()
{
    addModel(m_library, kId, goodDescriptor(m_digest)); // labels "a", "b", "c"
    QCOMPARE(customModelLabels(kKey), (QStringList{"a", "b", "c"}));

    Document doc;
    ObjectDetector detector(&doc);
    // The built-in model numbers its categories as in the COCO table, from 1 to 90 with gaps: 12
    // is one of the gaps and 0 lies before the start.
    QCOMPARE(detector.categoryName(1), QStringLiteral("人物"));
    QCOMPARE(detector.categoryName(12), QString());
    QCOMPARE(detector.categoryName(90), QStringLiteral("歯ブラシ"));
    QCOMPARE(detector.categoryName(0), QString());

    detector.setModel(kKey);
    QCOMPARE(detector.model(), kKey);
    // A trained model counts from 0 in the order of its labels: with a, b, c the numbers 0 to 2
    // have names, and 3 and -1 give an empty text.
    QCOMPARE(detector.categoryName(0), QStringLiteral("a"));
    QCOMPARE(detector.categoryName(2), QStringLiteral("c"));
    QCOMPARE(detector.categoryName(3), QString());
    QCOMPARE(detector.categoryName(-1), QString());

    // Names are read fresh: a model that turned invalid has none.
    QVERIFY(QFile::remove(m_library + QLatin1Char('/') + kId + QStringLiteral("/model.onnx")));
    // The key was set while the model was still valid. A number that had a name a moment ago gives
    // an empty one now, without another setModel().
    QCOMPARE(detector.categoryName(0), QString());
}

void DetectionModelsTest::cocoTable()
{
    // Held by reference, because the last check compares addresses, and a copy would have one of
    // its own.
    const QMap<int, QString> &names = cocoCategoryNames();
    QCOMPARE(names.size(), 80);
    QCOMPARE(names.firstKey(), 1);
    QCOMPARE(names.lastKey(), 90);
    // Ten numbers between 1 and 90 have no category, which leaves 90 - 10 = 80 names.
    for (int missing : {12, 26, 29, 30, 45, 66, 68, 69, 71, 83}) {
        QVERIFY(!names.contains(missing));
        QCOMPARE(cocoCategoryName(missing), QString());
    }
    QCOMPARE(names.keys().at(79), 90);
    QCOMPARE(cocoCategoryName(17), QStringLiteral("猫"));
    QCOMPARE(cocoCategoryName(67), QStringLiteral("ダイニングテーブル"));
    QCOMPARE(&cocoCategoryNames(), &names); // built once
}

void DetectionModelsTest::builtInFiles_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("file");
    QTest::newRow("yolo26-seg") << "yolo26-seg" << "yolo26m-seg.onnx";
    QTest::newRow("fast") << "fast" << "rfdetr-seg-nano.onnx";
    QTest::newRow("standard") << "standard" << "rfdetr-seg-medium.onnx";
    QTest::newRow("accurate") << "accurate" << "rfdetr-seg-large.onnx";
    // A key that is not built in falls back to the medium file instead of an empty path. The next
    // row shows that keys are matched by case, since "FAST" falls back as well.
    QTest::newRow("unknown key") << "huge" << "rfdetr-seg-medium.onnx";
    QTest::newRow("key in capitals") << "FAST" << "rfdetr-seg-medium.onnx";
}

void DetectionModelsTest::builtInFiles()
{
    QFETCH(QString, key);
    QFETCH(QString, file);
    const QString appModels = QCoreApplication::applicationDirPath() + QStringLiteral("/models");

    qunsetenv("CANVAS_DETECT_MODEL_DIR");
    QCOMPARE(builtInModelDir(), appModels);
    QCOMPARE(detectModelPath(key), appModels + QLatin1Char('/') + file);
    // A variable that is set but empty counts as not set. Otherwise the path would begin with a
    // bare slash.
    qputenv("CANVAS_DETECT_MODEL_DIR", "");
    QCOMPARE(detectModelPath(key), appModels + QLatin1Char('/') + file);
    // The test creates nothing in this folder, so for a built-in key the path is put together from
    // folder and file name. The folder name also checks text outside ASCII.
    qputenv("CANVAS_DETECT_MODEL_DIR", "/opt/モデル");
    QCOMPARE(detectModelPath(key), QStringLiteral("/opt/モデル/") + file);
}

void DetectionModelsTest::libraryFolder()
{
    QCOMPARE(modelLibraryDir(), m_library);
    qputenv("MIMBREL_MODEL_LIBRARY", "");
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Must come before the writes further down: it shows that the default library lies in the
    // temporary environment and not in the user's own data folder.
    QVERIFY2(data.startsWith(m_env.path()), qPrintable(data));
    QCOMPARE(modelLibraryDir(), data + QStringLiteral("/Mimbrel/Models"));
    qunsetenv("MIMBREL_MODEL_LIBRARY");
    QCOMPARE(modelLibraryDir(), data + QStringLiteral("/Mimbrel/Models"));

    // The default library is read like any other.
    QVERIFY(QDir().mkpath(modelLibraryDir()));
    addModel(modelLibraryDir(), kId, goodDescriptor(m_digest));
    QVERIFY(isValidModelKey(kKey));
}

void DetectionModelsTest::detectorFollowsTheRegistry()
{
    QJsonObject box = goodDescriptor(m_digest);
    box.insert(QStringLiteral("architecture"), QStringLiteral("yolo26"));
    const QString boxKey = QStringLiteral("custom:") + QString(32, QLatin1Char('b'));
    // mid(7) drops "custom:" and leaves the folder name.
    addModel(m_library, boxKey.mid(7), box);
    const QString mismatchKey = QStringLiteral("custom:") + QString(32, QLatin1Char('d'));
    addModel(m_library, mismatchKey.mid(7), goodDescriptor(QByteArray(64, 'f')));

    Document doc;
    ObjectDetector detector(&doc);
    QSignalSpy changed(&detector, &ObjectDetector::changed);

    // A model with the wrong digest is listed but cannot be chosen; an unknown id neither.
    detector.setModel(mismatchKey);
    detector.setModel(QStringLiteral("custom:") + QString(32, QLatin1Char('9')));
    QCOMPARE(detector.model(), QStringLiteral("yolo26-seg"));
    // A refused choice emits nothing, so listeners see no change of a model that stayed the same.
    QCOMPARE(changed.size(), 0);

    // A box-only model switches the marks to boxes, and outlines cannot be asked for.
    detector.setModel(boxKey);
    QCOMPARE(detector.model(), boxKey);
    QVERIFY(!detector.supportsOutline());
    QCOMPARE(detector.shape(), QStringLiteral("box"));
    // Choosing the model may have emitted the signal. Clearing the spy leaves only what setShape()
    // does to be counted.
    changed.clear();
    detector.setShape(QStringLiteral("outline"));
    QCOMPARE(detector.shape(), QStringLiteral("box"));
    QCOMPARE(changed.size(), 0);

    detector.setModel(QStringLiteral("yolo26-seg"));
    QVERIFY(detector.supportsOutline());
    QCOMPARE(detector.shape(), QStringLiteral("box")); // kept until the user changes it
    detector.setShape(QStringLiteral("outline"));
    QCOMPARE(detector.shape(), QStringLiteral("outline"));
}

// The class sits in a source file and has Q_OBJECT, so the generated moc code is included below;
// without it the build would not link.
QTEST_MAIN(DetectionModelsTest)
#include "tst_detectionmodels.moc"

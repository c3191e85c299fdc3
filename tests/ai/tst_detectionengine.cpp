// Detection runs on the YOLO26 stand-in models: the detections and masks they must give, every
// refused model and broken output with its text, trained box-only and segmentation models, the
// RF-DETR models this version does not decode, and the engine: sessions kept, replaced and moved to
// the CPU after a GPU failure, the forced CPU, and the diagnostics records of failed loads.

#include "ai/detectionengine.h"
#include "ai/detectionmodels.h"
#include "ai/objectdetector.h"
#include "app/errorreport.h"
#include "document/document.h"
#include "raster/masks.h"
#include "support/diagnosticrecords.h"
#include "support/tempenvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace Canvas;
using Detection = ObjectDetector::Detection;
using TestSupport::recordNames;
using TestSupport::takeDiagnosticRecords;

namespace {

// The texts are compared letter by letter with what runDetection() reports. The two that end in a
// full-width colon are prefixes, and the reason given by the runtime follows them.
const QString kMissing = QStringLiteral("物体検出のモデルが見つかりません。再インストールしてください");
const QString kWrongInput = QStringLiteral("物体検出のモデルの形式が違います");
const QString kStartFailed = QStringLiteral("物体検出を開始できません：");
const QString kRunFailed = QStringLiteral("YOLO26の検出に失敗しました：");
const QString kBuiltInFile = QStringLiteral("yolo26m-seg.onnx");

// The folder comes from the environment. With the variable unset the path becomes
// "/yolo26-seg.onnx", and the check in initTestCase() then stops the run.
QString standIn(const QString &name)
{
    return qEnvironmentVariable("KELDANE_TEST_BIN") + QLatin1Char('/') + name;
}

QImage whitePicture(const QSize &size)
{
    // A QImage made from a size alone has uninitialised pixels, so the fill is what makes each run
    // see the same input.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    return picture;
}

// Prototype 0 of the segmentation stand-in on a 128 x 128 picture: the square [32, 96) x [32, 96)
// without its four corner pixels, where the bilinear sample of the +1 cells stays below one half.
bool inSquare(int x, int y)
{
    // The upper bounds are exclusive: column 95 is inside, column 96 is not.
    if (x < 32 || x >= 96 || y < 32 || y >= 96)
        return false;
    return !((x == 32 || x == 95) && (y == 32 || y == 95));
}

// The mask a stand-in row must have: its box's pixels inside (positive) or outside the square.
QImage squareMask(const QRect &maskRect, const QRectF &box, bool positive)
{
    // The mask has the size of maskRect and its own origin, while x, y and the box stay in picture
    // coordinates. Picture pixel (32, 72) with a maskRect at (8, 72) is written to row 0, column
    // 24.
    QImage mask = filledMask(maskRect.size(), 0);
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence <= here.
    // On a QRectF they are the far edges, hence < in the box test below.
    for (int y = maskRect.top(); y <= maskRect.bottom(); ++y) {
        for (int x = maskRect.left(); x <= maskRect.right(); ++x) {
            const bool inBox = x >= box.left() && x < box.right() && y >= box.top() && y < box.bottom();
            // A negative row takes the box's pixels outside the square, which include the square's
            // four missing corner pixels.
            if (inBox && inSquare(x, y) == positive)
                mask.scanLine(y - maskRect.top())[x - maskRect.left()] = 255;
        }
    }
    return mask;
}

// Keeps the order of the detections, so a comparison with a list checks their order as well as
// their classes.
QList<int> classIds(const QList<Detection> &detections)
{
    QList<int> ids;
    for (const Detection &detection : detections)
        ids.append(detection.classId);
    return ids;
}

// Lower-case hex digest of the whole file, or an empty array when the file cannot be opened.
QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

} // namespace

class DetectionEngineTest : public QObject {
    Q_OBJECT

public:
    // The constructor runs before initTestCase(), so the names and the version are already set
    // when ErrorReport::instance() is asked for there.
    DetectionEngineTest()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void segmentationStandIn();
    void models_data();
    void models();
    void trainedModels_data();
    void trainedModels();
    void rfDetrIsNotDecodedYet_data();
    void rfDetrIsNotDecodedYet();
    void sessionsAreKeptAndReplaced();
    void forcedCpuTriesNoGpu();
    void gpuThatCannotBuildTheSession();
    void gpuRunFailureRetriesOnTheCpu();
    void cpuRetryFailureGivesItsMessage();
    void runFailureOnTheCpu();
    void failedLoadIsRecordedOnce();
    void runKeepsTheKeyItStartedWith();

private:
    // Puts a copy of a stand-in in the built-in model folder under the file name of a key.
    void installBuiltIn(const QString &name, const QString &file = kBuiltInFile);
    // Adds a trained model to the model library; returns its key.
    QString addTrained(const QString &name, const QString &architecture, const QJsonArray &labels);

    // Declared first, so it is constructed before the temporary folder and destroyed after it.
    TestSupport::TempEnvironment m_env;
    QTemporaryDir m_dir;
    QString m_models;
    QString m_library;
};

// Runs once. A failure here makes Qt Test skip all the test functions, which gives one clear
// message instead of a failure in each of them.
void DetectionEngineTest::initTestCase()
{
    QVERIFY2(QFile::exists(standIn(QStringLiteral("yolo26-seg.onnx"))), "the stand-in models are not built");
    QVERIFY(ErrorReport::instance());
    TestSupport::useSteppingDiagnosticsClock();
    m_models = m_dir.path() + QStringLiteral("/models");
    m_library = m_dir.path() + QStringLiteral("/library");
}

void DetectionEngineTest::init()
{
    // Models left by the previous test would otherwise be found by a test that expects none, such
    // as the "no model file" row. On the first call the folders do not exist yet and mkpath()
    // creates them.
    QDir(m_models).removeRecursively();
    QDir(m_library).removeRecursively();
    QVERIFY(QDir().mkpath(m_models));
    QVERIFY(QDir().mkpath(m_library));
    qputenv("CANVAS_DETECT_MODEL_DIR", m_models.toUtf8());
    qputenv("MIMBREL_MODEL_LIBRARY", m_library.toUtf8());
    // The CPU is forced by default. Tests of the GPU path unset this variable themselves before
    // their first session.
    qputenv("CANVAS_INPAINT_CPU", "1");
    setOrtTestHooks({});
    // The return value is dropped on purpose: the call empties the list, so each test counts only
    // its own records.
    takeDiagnosticRecords();
}

void DetectionEngineTest::cleanup()
{
    // Hooks capture local variables of the test by reference, and those are gone once it returns.
    // cleanup() also runs after a failed check, so no later session can call a dead hook.
    setOrtTestHooks({});
    qunsetenv("CANVAS_INPAINT_CPU");
    qunsetenv("CANVAS_DETECT_MODEL_DIR");
    qunsetenv("MIMBREL_MODEL_LIBRARY");
}

void DetectionEngineTest::installBuiltIn(const QString &name, const QString &file)
{
    const QString target = m_models + QLatin1Char('/') + file;
    // QFile::copy() does not overwrite an existing file, so a second install in one test, as in
    // failedLoadIsRecordedOnce(), needs the old file removed first.
    QFile::remove(target);
    QVERIFY(QFile::copy(standIn(name), target));
}

// Writes a folder with model.onnx and model.json, named by an id, and returns "custom:" plus that
// id. The steps are not wrapped in QVERIFY, because that macro returns without a value and this
// function must return the key.
QString DetectionEngineTest::addTrained(const QString &name, const QString &architecture, const QJsonArray &labels)
{
    static int count = 0;
    // The counter runs on for the whole process, so no two trained models share a key even though
    // init() empties the library. The first id is 31 zeros and a 1.
    const QString id = QStringLiteral("%1").arg(++count, 32, 10, QLatin1Char('0'));
    const QString folder = m_library + QLatin1Char('/') + id;
    QDir().mkpath(folder);
    QFile::copy(standIn(name), folder + QStringLiteral("/model.onnx"));
    // The digest is taken from the copied file, so the descriptor matches at first and stops
    // matching as soon as the file changes. trainedModels() relies on this.
    const QJsonObject descriptor{{"format", "mimbrel-model/1"},
                                 {"architecture", architecture},
                                 {"file", "model.onnx"},
                                 {"labels", labels},
                                 {"input_size", 128},
                                 {"sha256", QString::fromLatin1(fileSha256(folder + QStringLiteral("/model.onnx")))},
                                 {"name", "学習済みモデル"}};
    QFile json(folder + QStringLiteral("/model.json"));
    if (json.open(QIODevice::WriteOnly))
        json.write(QJsonDocument(descriptor).toJson());
    return QStringLiteral("custom:") + id;
}

void DetectionEngineTest::segmentationStandIn()
{
    installBuiltIn(QStringLiteral("yolo26-seg.onnx"));
    Document doc;
    ObjectDetector detector(&doc);
    // No device is known before the first run, because the session is loaded on demand and not by
    // the constructor.
    QVERIFY(detector.device().isEmpty());

    // The detector's own threshold keeps rows 0 and 1; the smart tools' lower one also row 2.
    QString error;
    const QList<Detection> found = detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.45f);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(classIds(found), (QList<int>{1, 3}));
    QCOMPARE(found[0].score, 0.9f);
    QCOMPARE(found[0].box, QRectF(16, 16, 96, 96));
    QCOMPARE(found[0].maskRect, QRect(16, 16, 96, 96));
    // The box spans 16 to 112 and so holds the whole square: the expected mask is the square with
    // a margin of 16 empty pixels on each side.
    QCOMPARE(found[0].mask, squareMask(found[0].maskRect, found[0].box, true));
    QCOMPARE(found[1].score, 0.5f);
    QCOMPARE(found[1].box, QRectF(0, 0, 128, 128));
    // The box is the whole picture, so everything but the square is set.
    QCOMPARE(found[1].mask, squareMask(QRect(0, 0, 128, 128), found[1].box, false)); // coefficient -1
    // init() forced the CPU, so the name does not depend on the machine.
    QCOMPARE(detector.device(), QStringLiteral("CPU"));

    const QList<Detection> more = detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.35f);
    // COCO has no id 12, so from there on the id is the class index plus 2, not plus 1.
    QCOMPARE(classIds(more), (QList<int>{1, 3, 17})); // class 15 is COCO 17
    QCOMPARE(more[2].box, QRectF(8, 72, 32, 48));
    QCOMPARE(more[2].maskRect, QRect(8, 72, 32, 48));
    QCOMPARE(more[2].mask, squareMask(more[2].maskRect, more[2].box, true));
    // The box covers columns 8 to 39 and rows 72 to 119, the square starts at column 32 and ends
    // at row 95. Relative to the box that leaves columns 24 to 31 and rows 0 to 23. The missing
    // corner pixel at (32, 95) does not shrink these bounds.
    QCOMPARE(maskBounds(more[2].mask, 255), QRect(24, 0, 8, 24)); // columns 32..39, rows 72..95

    // A picture twice as large gets the same objects at twice the size.
    const QList<Detection> large = detector.runDetection(whitePicture(QSize(256, 256)), &error, 0.45f);
    QCOMPARE(classIds(large), (QList<int>{1, 3}));
    // Boxes come back in pixels of the picture, not of the model input: 16 becomes 32 and 96
    // becomes 192.
    QCOMPARE(large[0].box, QRectF(32, 32, 192, 192));
    QVERIFY(error.isEmpty());
    QVERIFY(takeDiagnosticRecords().isEmpty());
}

void DetectionEngineTest::models_data()
{
    QTest::addColumn<QString>("model"); // empty: no file
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("found");
    QTest::addColumn<QString>("error"); // a text ending in "：" is a prefix
    QTest::addColumn<QStringList>("records");

    const QSize square(128, 128);
    const QString seg = QStringLiteral("yolo26-seg.onnx");
    QTest::newRow("no model file") << QString() << square << 0 << kMissing << QStringList();
    // Eight pixels is the smallest side accepted, and the next two rows check each side alone at
    // 7. The first box shrinks to 96 * 8 / 128 = 6 pixels wide, still above the minimum of 4 that
    // models() checks.
    QTest::newRow("8x8 runs") << seg << QSize(8, 8) << 2 << QString() << QStringList();
    QTest::newRow("7 wide") << seg << QSize(7, 8) << 0 << "画像が小さすぎます" << QStringList();
    QTest::newRow("7 high") << seg << QSize(8, 7) << 0 << "画像が小さすぎます" << QStringList();
    QTest::newRow("NaN in a row") << "yolo26-seg-nan-row.onnx" << square << 0 << "YOLO26の検出結果が不正です"
                                  << QStringList();
    QTest::newRow("NaN prototype") << "yolo26-seg-nan-prototype.onnx" << square << 0 << "YOLO26の輪郭出力が不正です"
                                   << QStringList();
    QTest::newRow("rows of six for a segmentation model")
        << "yolo26-seg-rows6.onnx" << square << 0 << "YOLO26の出力形式が不正です" << QStringList();
    // The file itself is usable, as trainedModels() shows with the same one. It is refused here
    // because the built-in key expects a segmentation model.
    QTest::newRow("box-only model without prototypes")
        << "yolo26-box.onnx" << square << 0 << "YOLO26の輪郭形式が不正です" << QStringList();
    // The input side may differ from 128 and the batch may be free, but the rows below show that
    // unequal sides, a side of 1600 and free sides are refused.
    QTest::newRow("input 640") << "yolo26-seg-640.onnx" << square << 2 << QString() << QStringList();
    QTest::newRow("input with a free batch") << "yolo26-seg-dynamic-batch.onnx" << square << 2 << QString()
                                             << QStringList();
    QTest::newRow("input 640x480") << "yolo26-seg-640x480.onnx" << square << 0 << kWrongInput << QStringList();
    QTest::newRow("input 1600") << "yolo26-seg-1600.onnx" << square << 0 << kWrongInput << QStringList();
    QTest::newRow("input of free sides") << "scale-standin.onnx" << square << 0 << kWrongInput << QStringList();
    // The only row that expects a record: a model the runtime cannot load is reported, while
    // refused shapes and broken outputs give just their text.
    QTest::newRow("not a model") << "not-a-model.onnx" << square << 0 << kStartFailed
                                 << QStringList{"canvas_detect load"};
}

void DetectionEngineTest::models()
{
    QFETCH(QString, model);
    QFETCH(QSize, picture);
    QFETCH(int, found);
    QFETCH(QString, error);
    QFETCH(QStringList, records);
    // Without an install the model folder stays as empty as init() left it.
    if (!model.isEmpty())
        installBuiltIn(model);

    Document doc;
    ObjectDetector detector(&doc);
    QString text;
    const QList<Detection> detections = detector.runDetection(whitePicture(picture), &text, 0.45f);
    QCOMPARE(detections.size(), found);
    if (error.endsWith(QStringLiteral("："))) {
        // Something must follow the prefix, or the user would see a message that breaks off after
        // the colon.
        QVERIFY2(text.startsWith(error) && text.size() > error.size(), qPrintable(text));
        // The runtime's reason is cut to 200 characters at most.
        QVERIFY(text.size() <= error.size() + 200);
    } else {
        QCOMPARE(text, error);
    }
    // Reached with entries only in the rows that succeed. The checks hold for any picture size: a
    // mask as large as its rectangle, the rectangle within the picture, and no box side under 4
    // pixels.
    for (const Detection &detection : detections) {
        QVERIFY(!detection.mask.isNull());
        QCOMPARE(detection.mask.size(), detection.maskRect.size());
        QVERIFY(QRect(QPoint(0, 0), picture).contains(detection.maskRect));
        QVERIFY(detection.box.width() >= 4 && detection.box.height() >= 4);
    }
    QCOMPARE(recordNames(takeDiagnosticRecords()), records);
}

void DetectionEngineTest::trainedModels_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<int>("labels");
    QTest::addColumn<QList<int>>("classIds");
    // True for box-only models: having no outlines, they give a mask that fills the box.
    QTest::addColumn<bool>("wholeBoxes");

    // Classes are the labels' indices; rows of a class beyond the labels are dropped.
    QTest::newRow("box-only, 3 labels") << "yolo26-box.onnx" << "yolo26" << 3 << QList<int>{0, 2} << true;
    // Sixteen labels are the fewest that keep class 15. With 3 labels only classes 0 and 2 fall
    // within the list, with 1 label only class 0.
    QTest::newRow("box-only, 16 labels") << "yolo26-box.onnx" << "yolo26" << 16 << QList<int>{0, 2, 15} << true;
    QTest::newRow("segmentation, 16 labels") << "yolo26-seg.onnx" << "yolo26-seg" << 16 << QList<int>{0, 2, 15}
                                             << false;
    QTest::newRow("segmentation, 1 label") << "yolo26-seg.onnx" << "yolo26-seg" << 1 << QList<int>{0} << false;
}

void DetectionEngineTest::trainedModels()
{
    QFETCH(QString, model);
    QFETCH(QString, architecture);
    QFETCH(int, labels);
    QFETCH(QList<int>, classIds);
    QFETCH(bool, wholeBoxes);
    QJsonArray names;
    for (int i = 0; i < labels; ++i)
        names.append(QStringLiteral("種類%1").arg(i));
    const QString key = addTrained(model, architecture, names);

    Document doc;
    ObjectDetector detector(&doc);
    detector.setModel(key);
    QCOMPARE(detector.model(), key);
    QString error;
    const QList<Detection> found = detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.35f);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The leading :: is needed, because the fetched column classIds hides the function of the same
    // name.
    QCOMPARE(::classIds(found), classIds);
    for (const Detection &detection : found) {
        // The mask covers the box rounded outwards to whole pixels.
        QCOMPARE(detection.maskRect, detection.box.toAlignedRect());
        if (wholeBoxes)
            QCOMPARE(maskBounds(detection.mask, 255), QRect(QPoint(0, 0), detection.mask.size()));
        else
            QVERIFY(detection.mask != filledMask(detection.mask.size(), 255));
    }
    QCOMPARE(found[0].box, QRectF(16, 16, 96, 96));

    // A model file changed after it was chosen fails its digest and counts as missing.
    QFile file(detectModelPath(key));
    // One added byte changes the digest while model.json keeps the old one. The detector has
    // already run this model with success, so the second run shows that an earlier load does not
    // spare the file from the check.
    QVERIFY(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    QVERIFY(detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.35f).isEmpty());
    QCOMPARE(error, kMissing);
}

void DetectionEngineTest::rfDetrIsNotDecodedYet_data()
{
    QTest::addColumn<QString>("key"); // "trained": a trained RF-DETR model
    QTest::newRow("fast") << "fast";
    QTest::newRow("standard") << "standard";
    QTest::newRow("accurate") << "accurate";
    QTest::newRow("trained") << "trained";
}

void DetectionEngineTest::rfDetrIsNotDecodedYet()
{
    QFETCH(QString, key);
    // key is this function's own copy of the column, so the word "trained" can be replaced by the
    // real key.
    if (key == QLatin1String("trained"))
        key = addTrained(QStringLiteral("yolo26-seg.onnx"), QStringLiteral("rfdetr-seg"), QJsonArray{"a"});
    else
        installBuiltIn(QStringLiteral("yolo26-seg.onnx"), QFileInfo(detectModelPath(key)).fileName());
    Document doc;
    ObjectDetector detector(&doc);
    detector.setModel(key);
    QCOMPARE(detector.model(), key);
    QString error;
    QVERIFY(detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.45f).isEmpty());
    // Only the two parts that matter are checked, so the rest of the sentence can be reworded.
    QVERIFY2(error.contains(QStringLiteral("RF-DETR")) && error.contains(QStringLiteral("まだ使えません")),
             qPrintable(error));
}

void DetectionEngineTest::sessionsAreKeptAndReplaced()
{
    // Otherwise the forced CPU would keep the GPU hook from being called, and builds would stay 0.
    qunsetenv("CANVAS_INPAINT_CPU");
    const QString small = standIn(QStringLiteral("yolo26-seg.onnx"));
    const QString large = standIn(QStringLiteral("yolo26-seg-640.onnx"));
    auto engine = std::make_shared<ObjectDetector::Engine>();

    // The GPU stand-in appends no provider: the session computes on the CPU but counts as a GPU
    // one. It also sees what the engine holds while a new session is being built.
    int builds = 0;
    QList<bool> heldSession;
    QStringList heldPath;
    OrtTestHooks hooks;
    // Called while a GPU session is being set up, so builds counts GPU attempts only; loads on the
    // CPU do not raise it.
    hooks.gpuProvider = [&](Ort::SessionOptions &) {
        ++builds;
        heldSession.append(bool(engine->session));
        heldPath.append(engine->modelPath);
    };
    setOrtTestHooks(hooks);

    // The test reads the engine's fields and calls ensureSession() directly, so it holds the
    // engine's mutex throughout. The locker is declared after the engine and therefore unlocks
    // before the engine is freed.
    QMutexLocker lock(&engine->mutex);
    QString error;
    QVERIFY2(engine->ensureSession(small, false, &error), qPrintable(error));
    // Kept only to compare addresses; the engine owns the session and the environment.
    const Ort::Session *first = engine->session.get();
    const Ort::Env *environment = engine->environment.get();
    QCOMPARE(engine->device, QStringLiteral("GPU"));
    QCOMPARE(engine->inputSize, 128);
    QCOMPARE(engine->modelPath, small);

    QVERIFY(engine->ensureSession(small, false, &error)); // the same file: one load
    QCOMPARE(engine->session.get(), first);
    QCOMPARE(builds, 1);

    QVERIFY(engine->ensureSession(small, true, &error)); // the CPU asked for: loaded again there
    QCOMPARE(engine->device, QStringLiteral("CPU"));
    const Ort::Session *onCpu = engine->session.get();
    QVERIFY(engine->ensureSession(small, true, &error));
    // False means that the CPU is not required, not that the GPU is. A session already on the CPU
    // is kept, so a detector that fell back does not keep switching.
    QVERIFY(engine->ensureSession(small, false, &error)); // whatever device it is on
    QCOMPARE(engine->session.get(), onCpu);
    QCOMPARE(builds, 1);

    QVERIFY(engine->ensureSession(large, false, &error)); // another file: the old one goes first
    QCOMPARE(builds, 2);
    // At both builds the engine held neither session nor path. The old model is released before
    // the new one loads, so two never take up memory together.
    QCOMPARE(heldSession, (QList<bool>{false, false}));
    QCOMPARE(heldPath, (QStringList{QString(), QString()}));
    QCOMPARE(engine->device, QStringLiteral("GPU"));
    QCOMPARE(engine->inputSize, 640);
    QCOMPARE(engine->modelPath, large);
    QCOMPARE(engine->environment.get(), environment); // one environment for the engine's life

    // A failed load leaves nothing loaded, and the next request starts again.
    QVERIFY(!engine->ensureSession(standIn(QStringLiteral("yolo26-seg-640x480.onnx")), false, &error));
    QCOMPARE(error, kWrongInput);
    // Session and path are cleared together. A path left behind would make the next request for
    // that file look already loaded.
    QVERIFY(!engine->session);
    QVERIFY(engine->modelPath.isEmpty());
    QVERIFY(!engine->ensureSession(m_models + QStringLiteral("/none.onnx"), false, &error));
    QCOMPARE(error, kMissing);
    QVERIFY(engine->ensureSession(large, false, &error));
    QCOMPARE(engine->modelPath, large);
    QVERIFY(takeDiagnosticRecords().isEmpty());
}

void DetectionEngineTest::forcedCpuTriesNoGpu()
{
    installBuiltIn(QStringLiteral("yolo26-seg.onnx"));
    int gpuAttempts = 0;
    OrtTestHooks hooks;
    hooks.gpuProvider = [&](Ort::SessionOptions &) { ++gpuAttempts; };
    setOrtTestHooks(hooks);
    // The variable counts by being set, so even "0" forces the CPU. This replaces the "1" from
    // init().
    qputenv("CANVAS_INPAINT_CPU", "0"); // any value

    Document doc;
    ObjectDetector detector(&doc);
    QString error;
    QCOMPARE(detector.runDetection(whitePicture(QSize(64, 64)), &error, 0.45f).size(), 2);
    QCOMPARE(gpuAttempts, 0);
    QCOMPARE(detector.device(), QStringLiteral("CPU"));
    QVERIFY(takeDiagnosticRecords().isEmpty());
}

void DetectionEngineTest::gpuThatCannotBuildTheSession()
{
    qunsetenv("CANVAS_INPAINT_CPU");
    installBuiltIn(QStringLiteral("yolo26-seg.onnx"));
    QString message; // words, which the diagnostics scrubber leaves as they are
    // Eleven characters are added until there are 330, enough to go past the 300 that the record
    // keeps.
    while (message.size() < 320)
        message += QStringLiteral("no adapter ");
    OrtTestHooks hooks;
    hooks.gpuProvider = [&](Ort::SessionOptions &) { throw Ort::Exception(message.toStdString(), ORT_FAIL); };
    setOrtTestHooks(hooks);

    Document doc;
    ObjectDetector detector(&doc);
    QString error;
    // The exception from the hook does not reach the caller: the same call builds a CPU session
    // and returns its detections without an error.
    QCOMPARE(detector.runDetection(whitePicture(QSize(64, 64)), &error, 0.45f).size(), 2);
    QVERIFY(error.isEmpty());
    QCOMPARE(detector.device(), QStringLiteral("CPU"));
    const QList<TestSupport::DiagnosticRecord> records = takeDiagnosticRecords();
    QCOMPARE(recordNames(records), QStringList{"canvas_detect gpu_unavailable"});
    // The expected text is cut first and redacted afterwards, as a check on both the limit and the
    // order.
    QCOMPARE(records[0].detail, redactDiagnostic(message.left(300)));
}

void DetectionEngineTest::gpuRunFailureRetriesOnTheCpu()
{
    qunsetenv("CANVAS_INPAINT_CPU");
    installBuiltIn(QStringLiteral("yolo26-seg.onnx"));
    int gpuBuilds = 0;
    QStringList runs;
    OrtTestHooks hooks;
    hooks.gpuProvider = [&](Ort::SessionOptions &) { ++gpuBuilds; };
    // Called with the device name before each run. The GPU session is built normally and fails
    // only when used, unlike in gpuThatCannotBuildTheSession().
    hooks.beforeRun = [&](const QString &device) {
        runs.append(device);
        if (device == QLatin1String("GPU"))
            throw Ort::Exception("the GPU was removed", ORT_EP_FAIL);
    };
    setOrtTestHooks(hooks);

    Document doc;
    ObjectDetector detector(&doc);
    QString error;
    QCOMPARE(classIds(detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.45f)), (QList<int>{1, 3}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One call of runDetection() made both attempts, and the caller sees only the second result.
    QCOMPARE(runs, (QStringList{"GPU", "CPU"}));
    QCOMPARE(detector.device(), QStringLiteral("CPU"));
    QVERIFY(takeDiagnosticRecords().isEmpty()); // YOLO26 retries without a record

    // The CPU session stays: the next run neither builds nor tries the GPU again.
    QCOMPARE(detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.45f).size(), 2);
    QCOMPARE(runs, (QStringList{"GPU", "CPU", "CPU"}));
    QCOMPARE(gpuBuilds, 1);
}

void DetectionEngineTest::cpuRetryFailureGivesItsMessage()
{
    qunsetenv("CANVAS_INPAINT_CPU");
    installBuiltIn(QStringLiteral("yolo26-seg.onnx"));
    // 18 characters and 250 more make 268, so the cut at 200 shows in the error.
    const QString cpuMessage = QStringLiteral("CPU out of memory ") + QString(250, QLatin1Char('m'));
    OrtTestHooks hooks;
    hooks.gpuProvider = [](Ort::SessionOptions &) {};
    hooks.beforeRun = [&](const QString &device) {
        // Both branches must have one type, hence the explicit std::string around the literal.
        throw Ort::Exception(device == QLatin1String("GPU") ? std::string("GPU hang") : cpuMessage.toStdString(),
                             ORT_FAIL);
    };
    setOrtTestHooks(hooks);

    Document doc;
    ObjectDetector detector(&doc);
    QString error;
    QVERIFY(detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.45f).isEmpty());
    QCOMPARE(error, cpuMessage.left(200)); // the retry's own message, no prefix
    // The CPU session built for the retry stays in place although its run failed.
    QCOMPARE(detector.device(), QStringLiteral("CPU"));
    QVERIFY(takeDiagnosticRecords().isEmpty());
}

void DetectionEngineTest::runFailureOnTheCpu()
{
    installBuiltIn(QStringLiteral("yolo26-seg.onnx"));
    QStringList runs;
    OrtTestHooks hooks;
    // init() forced the CPU, so this failure is the first and only attempt. Compared with the
    // retry above, the message here does carry the prefix.
    hooks.beforeRun = [&](const QString &device) {
        runs.append(device);
        throw Ort::Exception("no memory left", ORT_FAIL);
    };
    setOrtTestHooks(hooks);

    Document doc;
    ObjectDetector detector(&doc);
    QString error;
    QVERIFY(detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.45f).isEmpty());
    QCOMPARE(error, kRunFailed + QStringLiteral("no memory left"));
    QCOMPARE(runs, QStringList{"CPU"}); // nothing to fall back to
    QVERIFY(takeDiagnosticRecords().isEmpty());

    // The engine stays usable.
    setOrtTestHooks({});
    error.clear();
    QCOMPARE(detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.45f).size(), 2);
    QVERIFY(error.isEmpty());
}

void DetectionEngineTest::failedLoadIsRecordedOnce()
{
    installBuiltIn(QStringLiteral("not-a-model.onnx"));
    Document doc;
    ObjectDetector detector(&doc);
    QString error;
    QVERIFY(detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.45f).isEmpty());
    QVERIFY2(error.startsWith(kStartFailed), qPrintable(error));
    const QList<TestSupport::DiagnosticRecord> records = takeDiagnosticRecords();
    QCOMPARE(recordNames(records), QStringList{"canvas_detect load"});
    // The record holds the same text as the user's message, prefix included, after redaction.
    QCOMPARE(records[0].detail, redactDiagnostic(error)); // the whole text shown

    // Once a real model is in place the next run loads it.
    installBuiltIn(QStringLiteral("yolo26-seg.onnx"));
    error.clear();
    QCOMPARE(detector.runDetection(whitePicture(QSize(128, 128)), &error, 0.45f).size(), 2);
    QVERIFY(error.isEmpty());
    QVERIFY(takeDiagnosticRecords().isEmpty());
}

// The smart tools run detections while the detector is idle, so the key can change under a run:
// the run keeps the key (and the engine) it started with.
void DetectionEngineTest::runKeepsTheKeyItStartedWith()
{
    installBuiltIn(QStringLiteral("yolo26-seg.onnx"));
    // The two models can be told apart by their results: the built-in one gives COCO ids 1 and 3
    // with outlines, this one indices 0 and 2 with filled boxes.
    const QString trained = addTrained(QStringLiteral("yolo26-box.onnx"), QStringLiteral("yolo26"),
                                       QJsonArray{"a", "b", "c"});
    // The worker releases running once it is about to run the model, then waits on proceed.
    // Between the two the main thread can change the key at a known point.
    QSemaphore running, proceed;
    OrtTestHooks hooks;
    hooks.beforeRun = [&](const QString &) {
        running.release();
        proceed.acquire();
    };
    setOrtTestHooks(hooks);

    Document doc;
    ObjectDetector detector(&doc);
    const QImage picture = whitePicture(QSize(128, 128));
    // The lambda holds detector and picture by reference, so both must outlive it; run.result()
    // below waits for it to end.
    QFuture<QList<Detection>> run = QtConcurrent::run([&] {
        QString error;
        return detector.runDetection(picture, &error, 0.45f);
    });
    QVERIFY(running.tryAcquire(1, 60000));
    detector.setModel(trained);
    // The detector gets a new engine while the worker is still inside the old one, which has to
    // stay alive until that run returns.
    detector.resetEngine();
    QCOMPARE(detector.model(), trained);
    proceed.release();
    const QList<Detection> found = run.result();
    QCOMPARE(classIds(found), (QList<int>{1, 3})); // COCO ids of the built-in model
    // The outline proves that the segmentation model ran, since a box-only model would have filled
    // the box.
    QCOMPARE(found[0].mask, squareMask(found[0].maskRect, found[0].box, true));
    QVERIFY(detector.device().isEmpty()); // the new engine has loaded nothing

    // Must come before the next run. That run is on this thread, and the hook would wait on
    // proceed with nobody left to release it.
    setOrtTestHooks({});
    QString error;
    // Only now does the new key take effect, with the trained model's label indices.
    QCOMPARE(classIds(detector.runDetection(picture, &error, 0.45f)), (QList<int>{0, 2}));
}

// The class has Q_OBJECT in a .cpp file, so the generated .moc must be included after its
// definition.
QTEST_MAIN(DetectionEngineTest)
#include "tst_detectionengine.moc"

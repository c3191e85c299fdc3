// The ONNX wrapper layer on the stand-in models: how engines are built (GPU first, CPU fallback,
// forced CPU, failure texts and diagnostics records), model paths with Japanese folder names, and
// the run functions with their output-size check and test seams.

#include "ai/ortsession.h"
#include "app/errorreport.h"
#include "support/diagnosticrecords.h"
#include "support/tempenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <string>

using namespace Canvas;
using TestSupport::recordNames;
using TestSupport::runtimeListsGpu;
using Record = TestSupport::DiagnosticRecord;

namespace {

// init() calls this and throws the result away, so the records a test reads later are only those
// written since it began.
QList<Record> takeRecords()
{
    return TestSupport::takeDiagnosticRecords();
}

// The folder is read from the environment on each call. With KELDANE_TEST_BIN unset the path
// becomes "/" plus the name, which initTestCase() catches by looking for one of the models.
QString standIn(const QString &name)
{
    return qEnvironmentVariable("KELDANE_TEST_BIN") + QLatin1Char('/') + name;
}

// A message of `length` characters in words, so that the diagnostics scrubber leaves it whole.
QString longMessage(int length)
{
    QString text;
    // The text grows ten characters at a time and is then cut to length: 40 gives exactly four
    // repeats, 450 gives forty-five, and 0 gives an empty string.
    while (text.size() < length)
        text += QStringLiteral("gpu fault ");
    return text.left(length);
}

} // namespace

class OrtSessionTest : public QObject {
    Q_OBJECT

public:
    OrtSessionTest()
    {
        // Members are built before this body runs, so m_env already exists when the names are set,
        // and it lives until the test object is destroyed, after the last test.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void apiTableIsThere();
    void buildEngine_data();
    void buildEngine();
    void gpuHookDecidesTheDevice_data();
    void gpuHookDecidesTheDevice();
    void cpuFailureTextIsCut();
    void checkFailureGivesItsText();
    void japaneseFolderName();
    void runPredictsTheStandIn();
    void wrongOutputSizeFailsTheRun();
    void runEngineUsesInputAndOutputZero();
    void beforeRunHookFailsTheRun();

private:
    TestSupport::TempEnvironment m_env;
};

void OrtSessionTest::initTestCase()
{
    // Without the models each engine build would fail and the tests would report the wrong cause.
    // A failure here makes Qt Test skip all the test functions.
    QVERIFY2(QFile::exists(standIn(QStringLiteral("lama-standin.onnx"))), "the stand-in models are not built");
    QVERIFY(ErrorReport::instance());
    TestSupport::useSteppingDiagnosticsClock();
}

void OrtSessionTest::init()
{
    // The variable has to be removed, not set to 0: gpuHookDecidesTheDevice() shows that "0"
    // forces the CPU as well.
    qunsetenv("CANVAS_INPAINT_CPU");
    setOrtTestHooks({});
    takeRecords();
}

void OrtSessionTest::cleanup()
{
    // Qt Test calls this after a failed test too. The hooks that tests install capture local
    // variables by reference, so a hook left in place would refer to variables that are gone by
    // the next run.
    qunsetenv("CANVAS_INPAINT_CPU");
    setOrtTestHooks({});
}

void OrtSessionTest::apiTableIsThere()
{
    QVERIFY(ortApi());
    QCOMPARE(ortApi(), ortApi());
}

void OrtSessionTest::buildEngine_data()
{
    QTest::addColumn<int>("tool");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("cpuVariable"); // "-" leaves CANVAS_INPAINT_CPU unset
    // Copied to the request's recordLoadFailure. It governs the "load" record alone: the upscale
    // rows set it to false and still expect gpu_unavailable.
    QTest::addColumn<bool>("recordLoad");
    QTest::addColumn<bool>("needsNoGpu");     // the row expects the runtime to list no GPU provider
    QTest::addColumn<QString>("device");      // empty: no engine
    QTest::addColumn<QString>("errorStart");
    QTest::addColumn<QStringList>("records");

    const int inpaint = int(OrtTool::Inpaint), upscale = int(OrtTool::Upscale), matte = int(OrtTool::Matte),
              detect = int(OrtTool::Detect);
    const QString lama = QStringLiteral("lama-standin.onnx");
    const QString text = QStringLiteral("not-a-model.onnx");
    // With the CPU forced no GPU attempt takes place, so there is no gpu_unavailable record
    // either.
    QTest::newRow("CPU forced") << inpaint << lama << "1" << true << false << "CPU" << QString() << QStringList();
    QTest::newRow("CPU forced by an empty value")
        << detect << lama << "" << true << false << "CPU" << QString() << QStringList();
    QTest::newRow("no GPU provider") << upscale << lama << "-" << false << true << "CPU" << QString()
                                     << QStringList{"canvas_upscale gpu_unavailable"};
    // The variable is unset and the row runs on any runtime, yet neither a GPU engine nor a
    // gpu_unavailable record is expected: this tool does not try the GPU at all.
    QTest::newRow("matte stays on the CPU") << matte << lama << "-" << false << false << "CPU" << QString()
                                            << QStringList();
    // No record is expected although the CPU is not forced and load failures are to be recorded.
    // The absent file is therefore reported before the GPU is tried, and the request's own text is
    // what the caller gets.
    QTest::newRow("missing model") << detect << "no-such-model.onnx" << "-" << true << false << QString()
                                   << "モデルがありません" << QStringList();
    QTest::newRow("not a model, upscale") << upscale << text << "-" << false << true << QString()
                                          << "AIで拡大を開始できません："
                                          << QStringList{"canvas_upscale gpu_unavailable"};
    // Both steps fail here, and the order of the list matters: first the GPU attempt, then the
    // load on the CPU.
    QTest::newRow("not a model, detector") << detect << text << "-" << true << true << QString()
                                           << "物体検出を開始できません："
                                           << QStringList{"canvas_detect gpu_unavailable", "canvas_detect load"};
    QTest::newRow("not a model, CPU forced") << inpaint << text << "1" << true << false << QString()
                                             << "AIで消す機能を開始できません："
                                             << QStringList{"canvas_inpaint load"};
    // The record list stays empty even with recordLoad set, unlike the detector row above: a
    // failed matte load is told only through the error text.
    QTest::newRow("not a model, matte") << matte << text << "-" << true << false << QString()
                                        << "切り抜きを開始できません：" << QStringList();
}

void OrtSessionTest::buildEngine()
{
    QFETCH(int, tool);
    QFETCH(QString, model);
    QFETCH(QString, cpuVariable);
    QFETCH(bool, recordLoad);
    QFETCH(bool, needsNoGpu);
    QFETCH(QString, device);
    QFETCH(QString, errorStart);
    QFETCH(QStringList, records);
    // Rows that expect a gpu_unavailable record cannot hold where the runtime lists a GPU
    // provider, so they are skipped there instead of failing.
    if (needsNoGpu && runtimeListsGpu())
        QSKIP("this ONNX Runtime offers a GPU provider");
    if (cpuVariable != QLatin1String("-"))
        qputenv("CANVAS_INPAINT_CPU", cpuVariable.toUtf8());

    OrtEngineRequest request;
    request.modelPath = standIn(model);
    request.missingModelText = QStringLiteral("モデルがありません");
    request.recordLoadFailure = recordLoad;
    QString error;
    const std::shared_ptr<OrtEngine> engine = buildOrtEngine(OrtTool(tool), request, error);

    if (device.isEmpty()) {
        // An empty device column stands for a refused build: a null engine and a text that begins
        // with the tool's own prefix, followed by at most 200 characters of detail.
        QVERIFY(!engine);
        QVERIFY2(error.startsWith(errorStart), qPrintable(error));
        QVERIFY(error.size() <= errorStart.size() + 200);
    } else {
        QVERIFY2(engine, qPrintable(error));
        QVERIFY(error.isEmpty());
        QCOMPARE(engine->device, device);
        QVERIFY(engine->session);
        // ONNX Runtime needs the environment to live as long as its sessions, so the engine has to
        // hold both.
        QVERIFY(engine->environment);
    }
    const QList<Record> written = takeRecords();
    QCOMPARE(recordNames(written), records);
    for (const Record &record : written) {
        if (record.what.endsWith(QLatin1String(" load"))) // the record carries the text shown
            QCOMPARE(record.detail.left(errorStart.size()), errorStart);
    }
}

void OrtSessionTest::gpuHookDecidesTheDevice_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<int>("messageLength");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("detailLength");

    // A detail length of -1 means that no record may be written. The message length has no effect
    // in this row, because the hook does not throw.
    QTest::newRow("GPU session built") << false << 0 << "GPU" << -1;
    QTest::newRow("GPU refuses, short message") << true << 40 << "CPU" << 40;
    QTest::newRow("GPU refuses, 300 characters") << true << 300 << "CPU" << 300;
    // The detail in the record is cut at 300 characters: the row with 300 keeps its whole message,
    // while this one loses its last 150.
    QTest::newRow("GPU refuses, 450 characters") << true << 450 << "CPU" << 300;
}

void OrtSessionTest::gpuHookDecidesTheDevice()
{
    QFETCH(bool, refuse);
    QFETCH(int, messageLength);
    QFETCH(QString, device);
    QFETCH(int, detailLength);

    const QString message = longMessage(messageLength);
    int calls = 0;
    OrtTestHooks hooks;
    // The hook stands in for adding the GPU provider, so the test needs no graphics hardware. When
    // it returns without throwing it has added nothing to the options, yet the engine reports
    // "GPU": the device name follows from the hook's outcome, not from where the session computes.
    hooks.gpuProvider = [&](Ort::SessionOptions &) {
        ++calls;
        if (refuse)
            throw Ort::Exception(message.toStdString(), ORT_FAIL);
    };
    setOrtTestHooks(hooks);

    OrtEngineRequest request;
    request.modelPath = standIn(QStringLiteral("lama-standin.onnx"));
    QString error;
    const std::shared_ptr<OrtEngine> engine = buildOrtEngine(OrtTool::Detect, request, error);
    QVERIFY2(engine, qPrintable(error));
    QCOMPARE(engine->device, device);
    // One call per build: after a refusal the builder goes on to the CPU without asking the GPU
    // again.
    QCOMPARE(calls, 1);

    const QList<Record> written = takeRecords();
    if (detailLength < 0) {
        QVERIFY(written.isEmpty());
    } else {
        QCOMPARE(recordNames(written), QStringList{"canvas_detect gpu_unavailable"});
        QCOMPARE(written.at(0).detail, message.left(detailLength));
    }

    // With the CPU forced the GPU is never asked.
    qputenv("CANVAS_INPAINT_CPU", "0");
    const std::shared_ptr<OrtEngine> forced = buildOrtEngine(OrtTool::Detect, request, error);
    QVERIFY(forced);
    QCOMPARE(forced->device, QStringLiteral("CPU"));
    // The count is still the 1 from the first build, so the forced build did not reach the hook,
    // although the variable holds "0".
    QCOMPARE(calls, 1);
    QVERIFY(takeRecords().isEmpty());
}

void OrtSessionTest::cpuFailureTextIsCut()
{
    // The runtime names the file it could not load; a long folder name makes its message long.
    QTemporaryDir dir;
    // The folder name alone gives 150 characters, and the temporary path, the file name and the
    // runtime's own words take the message past 200. It still fits the usual limit of 255 for a
    // single name.
    const QString folder = dir.path() + QLatin1Char('/') + QString(150, QLatin1Char('d'));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/model.onnx");
    QVERIFY(QFile::copy(standIn(QStringLiteral("not-a-model.onnx")), path));
    qputenv("CANVAS_INPAINT_CPU", "1");

    OrtEngineRequest request;
    request.modelPath = path;
    QString error;
    QVERIFY(!buildOrtEngine(OrtTool::Upscale, request, error));
    const QString prefix = QStringLiteral("AIで拡大を開始できません：");
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    // An exact length, where buildEngine() only sets an upper bound: the message is known to be
    // too long, so the cut must leave 200 characters after the prefix.
    QCOMPARE(error.size(), prefix.size() + 200);
    QVERIFY(takeRecords().isEmpty()); // the upscale engine records no start failure
}

void OrtSessionTest::checkFailureGivesItsText()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    OrtEngineRequest request;
    request.modelPath = standIn(QStringLiteral("lama-standin.onnx"));
    QStringList inputs;
    // The check gets the session once it is built, and a non-empty return value refuses the engine
    // and becomes the error text as it stands.
    request.check = [&inputs](Ort::Session &session) {
        Ort::AllocatorWithDefaultOptions allocator;
        // The allocated name is freed at the end of the statement, so fromUtf8() has to copy it
        // within the same expression.
        for (size_t i = 0; i < session.GetInputCount(); ++i)
            inputs.append(QString::fromUtf8(session.GetInputNameAllocated(i, allocator).get()));
        return session.GetInputCount() == 1 ? QString() : QStringLiteral("入力が一つのモデルではありません");
    };
    QString error;
    QVERIFY(!buildOrtEngine(OrtTool::Upscale, request, error));
    QCOMPARE(error, QStringLiteral("入力が一つのモデルではありません"));
    // The callback appends on each call, so exactly two names also show that it ran once for this
    // build.
    QCOMPARE(inputs, (QStringList{"image", "mask"}));

    request.modelPath = standIn(QStringLiteral("scale-standin.onnx"));
    // The text of the refused build is still in the variable and would make the isEmpty() check
    // below fail if a successful build leaves it untouched.
    error.clear();
    QVERIFY(buildOrtEngine(OrtTool::Upscale, request, error));
    QVERIFY(error.isEmpty());
}

void OrtSessionTest::japaneseFolderName()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/ユーザー 名/モデル");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/拡大.onnx");
    QVERIFY(QFile::copy(standIn(QStringLiteral("scale-standin.onnx")), path));
    qputenv("CANVAS_INPAINT_CPU", "1");

    OrtEngineRequest request;
    request.modelPath = path;
    QString error;
    const std::shared_ptr<OrtEngine> engine = buildOrtEngine(OrtTool::Upscale, request, error);
    QVERIFY2(engine, qPrintable(error));
    std::vector<float> data{0.25f, 1.5f, -3.0f};
    const std::vector<float> out = runOrtEngine(*engine, data.data(), data.size(), {1, 3, 1, 1}, 3);
    // The model doubles its input. Doubling is exact in binary floating point, so the vectors can
    // be compared without a tolerance.
    QCOMPARE(out, (std::vector<float>{0.5f, 3.0f, -6.0f}));
}

void OrtSessionTest::runPredictsTheStandIn()
{
    // The environment is declared before the session, so it is destroyed after it, as ONNX Runtime
    // requires.
    const std::unique_ptr<Ort::Env> env = createOrtEnv("KeldaneTest");
    const OrtFreeDimension batch[] = {{"batch", 1}};
    const std::unique_ptr<Ort::Session> session =
        createOrtSession(*env, standIn(QStringLiteral("lama-standin.onnx")), false, batch);

    const size_t plane = 512 * 512;
    std::vector<float> image(3 * plane), mask(plane, 0.0f);
    // The input repeats the 256 steps 0/255 to 255/255. The model returns 0 to 255, so an unmasked
    // value i should come back as i % 256.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = float(i % 256) / 255.0f;
    for (size_t i = 0; i < plane; i += 3)
        mask[i] = 1.0f;
    const OrtInput inputs[] = {{"image", image.data(), image.size(), {1, 3, 512, 512}},
                               {"mask", mask.data(), mask.size(), {1, 1, 512, 512}}};
    const std::vector<float> out = runOrtSession(*session, QStringLiteral("CPU"), inputs, "output", 3 * plane);
    QCOMPARE(out.size(), 3 * plane);
    for (size_t i = 0; i < out.size(); ++i) {
        // One mask plane serves all three channels, hence i % plane. Value 1 is unmasked and gives
        // 1; value 3 is masked and gives 128; value 262144 is the first of the second channel,
        // falls on mask pixel 0 and gives 128 too.
        const float expected = mask[i % plane] != 0.0f ? 128.0f : float(i % 256);
        if (std::abs(out[i] - expected) > 1e-3f)
            QFAIL(qPrintable(QStringLiteral("value %1 is %2, not %3").arg(i).arg(out[i]).arg(expected)));
    }
}

void OrtSessionTest::wrongOutputSizeFailsTheRun()
{
    const std::unique_ptr<Ort::Env> env = createOrtEnv("KeldaneTest");
    const std::unique_ptr<Ort::Session> session =
        createOrtSession(*env, standIn(QStringLiteral("lama-wrong-size.onnx")), false);
    std::vector<float> image(3 * 512 * 512, 0.5f), mask(512 * 512, 0.0f);
    const OrtInput inputs[] = {{"image", image.data(), image.size(), {1, 3, 512, 512}},
                               {"mask", mask.data(), mask.size(), {1, 1, 512, 512}}};
    try {
        runOrtSession(*session, QStringLiteral("CPU"), inputs, "output", image.size());
        QFAIL("a model with a 64 x 64 output was read as 512 x 512");
    } catch (const Ort::Exception &error) {
        const QString text = QString::fromUtf8(error.what());
        // Both sizes must be named: 3 x 64 x 64 = 12288 values delivered and 3 x 512 x 512 =
        // 786432 expected.
        QVERIFY2(text.contains(QLatin1String("12288")) && text.contains(QLatin1String("786432")), qPrintable(text));
    }
}

void OrtSessionTest::runEngineUsesInputAndOutputZero()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    OrtEngineRequest request;
    request.modelPath = standIn(QStringLiteral("scale-standin.onnx"));
    QString error;
    const std::shared_ptr<OrtEngine> engine = buildOrtEngine(OrtTool::Matte, request, error);
    QVERIFY2(engine, qPrintable(error));

    std::vector<float> data(3 * 4 * 5);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = float(i) - 7.5f;
    // The call passes no tensor names, unlike runOrtSession(), so the engine has to find its input
    // and output by itself. The unequal sides 3, 4 and 5 give 60 values, from -7.5 to 51.5.
    const std::vector<float> out = runOrtEngine(*engine, data.data(), data.size(), {1, 3, 4, 5}, data.size());
    for (size_t i = 0; i < data.size(); ++i)
        QCOMPARE(out[i], 2.0f * data[i]);

    // The mutex is free again after the run, also after one that failed.
    QVERIFY_THROWS_EXCEPTION(Ort::Exception, runOrtEngine(*engine, data.data(), data.size(), {1, 3, 4, 5}, 3));
    // tryLock() returns at once, where lock() could hang the test. The lock it takes must be given
    // back before the engine is destroyed.
    QVERIFY(engine->mutex.tryLock());
    engine->mutex.unlock();
}

void OrtSessionTest::beforeRunHookFailsTheRun()
{
    QStringList devices;
    OrtTestHooks hooks;
    hooks.beforeRun = [&devices](const QString &device) {
        devices.append(device);
        // Both runs below use the same session and data and differ only in the device name, so the
        // failure of the second comes from this hook.
        if (device == QLatin1String("GPU"))
            throw Ort::Exception("device lost", ORT_EP_FAIL);
    };
    setOrtTestHooks(hooks);

    const std::unique_ptr<Ort::Env> env = createOrtEnv("KeldaneTest");
    const std::unique_ptr<Ort::Session> session =
        createOrtSession(*env, standIn(QStringLiteral("scale-standin.onnx")), false);
    std::vector<float> data{1.0f, 2.0f, 3.0f};
    const OrtInput input{"x", data.data(), data.size(), {1, 3, 1, 1}};
    // The span only points at the local input, which therefore has to outlive both runs.
    const std::span<const OrtInput> inputs(&input, 1);
    QCOMPARE(runOrtSession(*session, QStringLiteral("CPU"), inputs, "y", 3), (std::vector<float>{2.0f, 4.0f, 6.0f}));
    QVERIFY_THROWS_EXCEPTION(Ort::Exception, runOrtSession(*session, QStringLiteral("GPU"), inputs, "y", 3));
    QCOMPARE(devices, (QStringList{"CPU", "GPU"}));
}

// No test here needs a window system, so a core application is enough. The generated moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(OrtSessionTest)
#include "tst_ortsession.moc"

/*
 * Answers one detection request, from the picture to the list of detections, loading the model on
 * the way. runDetection copies the key and the engine under the key's mutex, then holds the
 * engine's mutex to the end, so runs that share an engine go one at a time. ensureSession has to
 * succeed first, because the input tensor and the output checks depend on the side it stores. The
 * raw outputs must pass yoloOutputProblem before decodeYolo26 reads them.
 */
#include "ai/detectionengine.h"

#include "ai/detectionmodels.h"
#include "ai/yolo26.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>

#include <cmath>
#include <string>
#include <vector>

namespace Canvas {

namespace {

using Engine = ObjectDetector::Engine;
using Detection = ObjectDetector::Detection;

constexpr int kMinInputSize = 128;
constexpr int kMaxInputSize = 1536;
constexpr std::int64_t kRows = 300;
constexpr std::int64_t kPrototypePlanes = 32;

const QString kMissingModelText = QStringLiteral("物体検出のモデルが見つかりません。再インストールしてください");
const QString kWrongInputText = QStringLiteral("物体検出のモデルの形式が違います");
const QString kTooSmallText = QStringLiteral("画像が小さすぎます");
const QString kRunFailedPrefix = QStringLiteral("YOLO26の検出に失敗しました：");
const QString kRowsShapeText = QStringLiteral("YOLO26の出力形式が不正です");
const QString kPrototypeShapeText = QStringLiteral("YOLO26の輪郭形式が不正です");
const QString kPrototypeValuesText = QStringLiteral("YOLO26の輪郭出力が不正です");
const QString kRfDetrText = QStringLiteral("RF-DETRのモデルによる物体検出は、このバージョンではまだ使えません");

// The detector's sessions come from the shared factory: the GPU first when allowed (a GPU that
// cannot build it is recorded as "gpu_unavailable"), else the CPU.
OrtDeviceSession createDetectorSession(const Ort::Env &environment, const QString &path, bool useGpu)
{
    return openOrtSession(environment, path, useGpu, ortToolInfo(OrtTool::Detect).stage);
}

bool isSquareImageInput(const std::vector<std::int64_t> &shape)
{
    // The shape is batch, channels, height, width. The batch size is not looked at, so a symbolic
    // one passes, while a symbolic side, reported as -1, falls below the minimum.
    return shape.size() == 4 && shape[1] == 3 && shape[2] == shape[3] && shape[2] >= kMinInputSize
           && shape[2] <= kMaxInputSize;
}

bool isFloatTensor(const OrtOutput &output, const std::vector<std::int64_t> &shape)
{
    return output.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && output.shape == shape;
}

// One run of the loaded YOLO26 session on the input tensor, giving output 0 and, for segmentation
// models, output 1. A run that fails on the GPU is retried once on a CPU session of the same file,
// which then stays loaded. YOLO26 run failures are not recorded.
bool runDetectorModel(Engine &engine, const QString &path, std::vector<float> &tensor, bool segmentation,
                      std::vector<OrtOutput> *outputs, QString *error)
{
    // The session is looked up at each call, not captured once, because the CPU retry below
    // replaces engine.session between the two calls.
    const auto runOnce = [&] {
        Ort::Session &session = *engine.session;
        const std::string input = ortInputName(session, 0);
        std::vector<std::string> names{ortOutputName(session, 0)};
        if (segmentation)
            names.push_back(ortOutputName(session, 1));
        // The pointers borrow from `names`, so they are taken once it is complete; a later
        // push_back could move the strings.
        std::vector<const char *> namePointers;
        for (const std::string &name : names)
            namePointers.push_back(name.c_str());
        const std::int64_t side = engine.inputSize;
        const OrtInput in{input.c_str(), tensor.data(), tensor.size(), {1, 3, side, side}};
        return runOrtOutputs(session, engine.device, std::span<const OrtInput>(&in, 1), namePointers);
    };
    try {
        *outputs = runOnce();
        return true;
    } catch (const std::exception &first) {
        QString cpuError;
        // Only a GPU failure is retried. Passing true makes ensureSession turn down the loaded GPU
        // session for the same path and build a CPU one. If that fails too, cpuError is dropped
        // and the text of the first failure is reported.
        if (engine.device == QLatin1String("GPU") && engine.ensureSession(path, true, &cpuError)) {
            try {
                *outputs = runOnce();
                return true;
            } catch (const std::exception &again) {
                *error = ortErrorText(again, 200);
                return false;
            }
        }
        *error = kRunFailedPrefix + ortErrorText(first, 200);
        return false;
    }
}

// The error text of outputs that do not have the shapes of a YOLO26 model of input side `side`;
// empty when they do.
QString yoloOutputProblem(const std::vector<OrtOutput> &outputs, int side, bool segmentation)
{
    // A row has 38 values with outlines and 6 without; the extra 32 equal the number of prototype
    // planes.
    const std::int64_t rowValues = segmentation ? 6 + kPrototypePlanes : 6;
    if (outputs.empty() || !isFloatTensor(outputs[0], {1, kRows, rowValues}))
        return kRowsShapeText;
    if (!segmentation)
        return QString();
    // The prototype planes have a quarter of the input side: 640 gives 160, so output 1 must be
    // [1, 32, 160, 160].
    const std::int64_t grid = side / 4;
    if (outputs.size() < 2 || !isFloatTensor(outputs[1], {1, kPrototypePlanes, grid, grid}))
        return kPrototypeShapeText;
    for (const float value : outputs[1].values) {
        if (!std::isfinite(value))
            return kPrototypeValuesText;
    }
    return QString();
}

} // namespace

bool ObjectDetector::Engine::ensureSession(const QString &path, bool forceCpu, QString *error)
{
    // A CPU session also serves a request that allows the GPU, so after a fallback the same file
    // stays on the CPU. The reverse does not hold: with forceCpu a GPU session is rebuilt.
    if (session && modelPath == path && (!forceCpu || device == QLatin1String("CPU")))
        return true;
    // Every failure below ends with no session, even when a good one for another file was loaded
    // before, so callers must not use the engine after a false result.
    session.reset();
    modelPath.clear();
    if (!QFileInfo(path).isFile()) {
        *error = kMissingModelText;
        return false;
    }
    try {
        if (!environment)
            environment = createOrtEnv(ortToolInfo(OrtTool::Detect).logId);
        OrtDeviceSession built = createDetectorSession(*environment, path, !forceCpu && !ortCpuForced());
        session = std::move(built.session);
        device = built.device;
        const std::vector<std::int64_t> shape = ortInputShape(*session, 0);
        if (!isSquareImageInput(shape)) {
            session.reset();
            *error = kWrongInputText;
            return false;
        }
        inputSize = int(shape[2]);
        modelPath = path;
        return true;
    } catch (const std::exception &failure) {
        // A throw after the session was stored must not leave it behind without its modelPath.
        session.reset();
        *error = ortStartFailure(OrtTool::Detect, failure, true);
        return false;
    }
}

QList<Detection> ObjectDetector::runDetection(const QImage &image, QString *error, float threshold) const
{
    // The key and the engine as they are when the run starts; the GUI thread may change the key
    // while the run goes on.
    QString key;
    // Shared ownership keeps this engine alive for the whole run even if m_engine is changed
    // meanwhile.
    std::shared_ptr<Engine> engine;
    {
        QMutexLocker lock(&m_keyMutex);
        key = m_model;
        engine = m_engine;
    }
    QString ignored;
    QString *failure = error ? error : &ignored;

    QMutexLocker lock(&engine->mutex);
    // For a custom key this checks the descriptor and hashes the model file at each run. A failed
    // check gives an empty path, which ensureSession reports as a missing model.
    const QString path = detectModelPath(key);
    if (!engine->ensureSession(path, false, failure))
        return {};
    if (image.width() < 8 || image.height() < 8) {
        *failure = kTooSmallText;
        return {};
    }

    const bool custom = key.startsWith(QLatin1String("custom:"));
    const QJsonObject descriptor = custom ? readCustomModelInfo(key, false) : QJsonObject();
    const QString architecture = descriptor.value(QStringLiteral("architecture")).toString();
    const bool segmentation = key == QLatin1String("yolo26-seg") || architecture == QLatin1String("yolo26-seg");
    // Built-in keys have no descriptor, so their architecture is empty and only "yolo26-seg" gets
    // past this test; "fast", for example, ends here. A custom key passes with either YOLO26
    // architecture.
    if (!segmentation && architecture != QLatin1String("yolo26")) {
        *failure = kRfDetrText;
        return {};
    }

    try {
        const int side = engine->inputSize;
        // Counted before the run because runDetectorModel asks for the name of output 1 when
        // segmentation is on.
        if (engine->session->GetOutputCount() < (segmentation ? 2u : 1u)) {
            *failure = engine->session->GetOutputCount() == 0 ? kRowsShapeText : kPrototypeShapeText;
            return {};
        }
        std::vector<float> tensor = yoloInputTensor(image, side);
        std::vector<OrtOutput> outputs;
        if (!runDetectorModel(*engine, path, tensor, segmentation, &outputs, failure))
            return {};
        const QString problem = yoloOutputProblem(outputs, side, segmentation);
        if (!problem.isEmpty()) {
            *failure = problem;
            return {};
        }
        Yolo26Output output;
        output.rows = outputs[0].values;
        if (segmentation)
            output.prototypes = outputs[1].values;
        output.side = side;
        output.segmentation = segmentation;
        output.classes = custom ? int(descriptor.value(QStringLiteral("labels")).toArray().size()) : 80;
        output.cocoIds = !custom;
        return decodeYolo26(output, image.size(), threshold, failure);
    } catch (const std::exception &unexpected) {
        *failure = kRunFailedPrefix + ortErrorText(unexpected, 200);
        return {};
    }
}

} // namespace Canvas

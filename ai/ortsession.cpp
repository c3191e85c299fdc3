/*
 * Wraps ONNX Runtime: fetches its API table once, builds sessions on the GPU or the CPU, and
 * copies tensors in and results out. An engine is built by buildOrtEngine, which checks the model
 * file, creates the environment, lets openOrtSession fall back from GPU to CPU, and turns
 * exceptions into an error text. A run goes from runOrtEngine, which takes the engine's mutex,
 * through runOrtSession, which checks type and size, to runOrtOutputs, which calls the runtime.
 * The process-wide state is the API table and the test hooks, the latter behind their own mutex.
 */
#include "ai/ortsession.h"

#include "app/errorreport.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <string>

namespace Canvas {

namespace {

QBasicMutex g_hooksMutex;
OrtTestHooks g_hooks;

// Returns a copy, so the lock is released before a hook is called. A hook may then call
// setOrtTestHooks itself without deadlocking, and replacing the hooks does not destroy a function
// that is still running.
OrtTestHooks currentHooks()
{
    QMutexLocker lock(&g_hooksMutex);
    return g_hooks;
}

// The API table, fetched once; `problem` says why it is missing.
struct Runtime {
    const OrtApi *api = nullptr;
    std::string problem;
};

const Runtime &runtime()
{
    // The initialiser of a function-local static runs once, and concurrent first callers wait for
    // it, so nobody sees a half-filled table.
    static const Runtime fetched = [] {
        Runtime result;
        const OrtApiBase *base = OrtGetApiBase();
        result.api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
        // The header is built for manual initialisation, so the C++ wrappers have no table until
        // InitApi hands them this one. Without a table the problem text is kept for requireApi to
        // throw.
        if (result.api)
            Ort::InitApi(result.api);
        else
            result.problem = "ONNX Runtime " + std::string(base ? base->GetVersionString() : "?")
                             + " does not provide API version " + std::to_string(ORT_API_VERSION);
        return result;
    }();
    return fetched;
}

void requireApi()
{
    // Ort::Exception holds just a message and a code, so it can be created and thrown even though
    // the API table is missing.
    if (!runtime().api)
        throw Ort::Exception(std::string(runtime().problem), ORT_FAIL);
}

// Appends the first GPU execution provider this runtime build offers; throws when it has none.
void appendGpuProvider(Ort::SessionOptions &options)
{
    const OrtTestHooks hooks = currentHooks();
    // The hook replaces the whole search, including the throw at its end: if it appends nothing,
    // the session is still built as a GPU session.
    if (hooks.gpuProvider) {
        hooks.gpuProvider(options);
        return;
    }
    const std::vector<std::string> providers = Ort::GetAvailableProviders();
    // CUDA is the one provider looked for. A build that lists just "CPUExecutionProvider" reaches
    // the throw below, which carries that name in its message.
    if (std::find(providers.begin(), providers.end(), "CUDAExecutionProvider") != providers.end()) {
        OrtCUDAProviderOptions cuda; // device 0
        options.AppendExecutionProvider_CUDA(cuda);
        return;
    }
    std::string listed;
    for (const std::string &name : providers)
        listed += (listed.empty() ? "" : ", ") + name;
    throw Ort::Exception("no GPU execution provider in this ONNX Runtime build (available: " + listed + ")",
                         ORT_NOT_IMPLEMENTED);
}

} // namespace

const OrtApi *ortApi()
{
    return runtime().api;
}

bool ortCpuForced()
{
    return qEnvironmentVariableIsSet("CANVAS_INPAINT_CPU");
}

QString ortErrorText(const std::exception &error, int limit)
{
    // The limit is applied after decoding, so the cut cannot fall inside a multi-byte UTF-8
    // sequence. A shorter message is returned whole.
    return QString::fromUtf8(error.what()).left(limit);
}

std::unique_ptr<Ort::Env> createOrtEnv(const char *logId)
{
    // The Env constructor already calls through the API table, so the check has to come first.
    requireApi();
    return std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_ERROR, logId);
}

std::unique_ptr<Ort::Session> createOrtSession(const Ort::Env &env, const QString &modelPath, bool useGpu,
                                               std::span<const OrtFreeDimension> freeDimensions)
{
    requireApi();
    Ort::SessionOptions options; // released on every exit, also when a call below throws
    // The overrides must be in the options before the session is constructed, because the session
    // reads them then. ThrowOnError turns a failed status into an Ort::Exception.
    for (const OrtFreeDimension &dimension : freeDimensions)
        Ort::ThrowOnError(Ort::GetApi().AddFreeDimensionOverrideByName(options, dimension.name, dimension.value));
    options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    if (useGpu) {
        options.DisableMemPattern();
        options.SetExecutionMode(ORT_SEQUENTIAL);
        appendGpuProvider(options);
    } else {
        // One thread is left free: 8 ideal threads give 7. The lower bound of 1 matters on a
        // single core, since 0 would tell the runtime to pick its own thread count.
        options.SetIntraOpNumThreads(std::max(QThread::idealThreadCount() - 1, 1));
    }
#ifdef _WIN32
    // wchar_t is 16 bits wide on Windows, so the UTF-16 buffer of the string can be passed as it
    // is.
    return std::make_unique<Ort::Session>(env, reinterpret_cast<const wchar_t *>(modelPath.utf16()), options);
#else
    const QByteArray path = modelPath.toUtf8();
    return std::make_unique<Ort::Session>(env, path.constData(), options);
#endif
}

OrtDeviceSession openOrtSession(const Ort::Env &env, const QString &modelPath, bool allowGpu,
                                const QString &stage, std::span<const OrtFreeDimension> freeDimensions)
{
    OrtDeviceSession built;
    if (allowGpu) {
        // The try covers both appending the provider and building the session, so a failure of
        // either leads to the CPU. The CPU build below stands outside it, and its exception goes
        // to the caller.
        try {
            built.session = createOrtSession(env, modelPath, true, freeDimensions);
            built.device = QStringLiteral("GPU");
            return built;
        } catch (const std::exception &error) {
            if (!stage.isEmpty())
                reportOrtDiagnostic(stage, QStringLiteral("gpu_unavailable"), ortErrorText(error, 300));
        }
    }
    built.session = createOrtSession(env, modelPath, false, freeDimensions);
    built.device = QStringLiteral("CPU");
    return built;
}

void reportOrtDiagnostic(const QString &stage, const QString &code, const QString &detail)
{
    ErrorReport::report(stage, QStringLiteral("runtime"), code, detail, 0);
}

OrtToolInfo ortToolInfo(OrtTool tool)
{
    switch (tool) {
    case OrtTool::Upscale:
        return {"MimbrelCanvasUpscale", QStringLiteral("canvas_upscale"), QStringLiteral("AIで拡大を開始できません："),
                true};
    case OrtTool::Matte:
        return {"MimbrelCanvasMatte", QString(), QStringLiteral("切り抜きを開始できません："), false};
    case OrtTool::Inpaint:
        return {"MimbrelCanvas", QStringLiteral("canvas_inpaint"), QStringLiteral("AIで消す機能を開始できません："),
                true};
    case OrtTool::Detect:
        return {"MimbrelCanvasDetect", QStringLiteral("canvas_detect"), QStringLiteral("物体検出を開始できません："),
                true};
    }
    // Reached just for a value outside the enumerators; the empty stage and false keep it from
    // writing records or using the GPU.
    return {"MimbrelCanvas", QString(), QString(), false};
}

std::shared_ptr<OrtEngine> buildOrtEngine(OrtTool tool, const OrtEngineRequest &request, QString &error)
{
    // A directory at the path is refused too. The runtime has not been touched yet, so a missing
    // model gives its own text even when the API table is absent.
    if (!QFileInfo(request.modelPath).isFile()) {
        error = request.missingModelText;
        return nullptr;
    }
    const OrtToolInfo info = ortToolInfo(tool);
    try {
        auto engine = std::make_shared<OrtEngine>();
        engine->environment = createOrtEnv(info.logId);
        // `built` is declared after `engine`, so if something below throws, its session is
        // destroyed before the environment it depends on.
        OrtDeviceSession built = openOrtSession(*engine->environment, request.modelPath,
                                                info.gpuAllowed && !ortCpuForced(), info.stage,
                                                request.freeDimensions);
        engine->session = std::move(built.session);
        engine->device = built.device;
        if (request.check) {
            const QString failed = request.check(*engine->session);
            // The check's text is passed on without the tool's failure prefix. A check that throws
            // instead lands in the catch below and does get the prefix.
            if (!failed.isEmpty()) {
                error = failed;
                return nullptr;
            }
        }
        return engine;
    } catch (const std::exception &failure) {
        error = ortStartFailure(tool, failure, request.recordLoadFailure);
        return nullptr;
    }
}

QString ortStartFailure(OrtTool tool, const std::exception &error, bool recordLoad)
{
    const OrtToolInfo info = ortToolInfo(tool);
    const QString text = info.failurePrefix + ortErrorText(error, 200);
    // The recorded detail is the same text the user sees, prefix included. Matte has an empty
    // stage, so recordLoad has no effect for it.
    if (recordLoad && !info.stage.isEmpty())
        reportOrtDiagnostic(info.stage, QStringLiteral("load"), text);
    return text;
}

std::vector<OrtOutput> runOrtOutputs(Ort::Session &session, const QString &device, std::span<const OrtInput> inputs,
                                     std::span<const char *const> outputNames)
{
    requireApi();
    // The hook runs before a tensor is made, so one that throws ends the run without touching the
    // session.
    if (const OrtTestHooks hooks = currentHooks(); hooks.beforeRun)
        hooks.beforeRun(device);

    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> values;
    std::vector<const char *> names;
    values.reserve(inputs.size());
    names.reserve(inputs.size());
    for (const OrtInput &input : inputs) {
        // The tensor wraps the caller's memory without copying it, so input.data must stay valid
        // until Run returns. The name pointers are borrowed in the same way.
        values.push_back(Ort::Value::CreateTensor<float>(memory, input.data, input.count, input.shape.data(),
                                                         input.shape.size()));
        names.push_back(input.name);
    }
    std::vector<Ort::Value> outputs = session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(),
                                                  values.size(), outputNames.data(), outputNames.size());

    std::vector<OrtOutput> results(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Results are sized up front and skipped entries keep their "undefined" type, so
        // results[i] still belongs to outputNames[i].
        if (!outputs[i].IsTensor())
            continue;
        const Ort::TensorTypeAndShapeInfo info = outputs[i].GetTensorTypeAndShapeInfo();
        results[i].type = info.GetElementType();
        results[i].shape = info.GetShape();
        // The floats are copied because the runtime's buffers are released with `outputs` on
        // return. Other element types report their type and shape but leave `values` empty.
        if (results[i].type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            const float *data = outputs[i].GetTensorData<float>();
            results[i].values.assign(data, data + info.GetElementCount());
        }
    }
    return results;
}

std::vector<float> runOrtSession(Ort::Session &session, const QString &device, std::span<const OrtInput> inputs,
                                 const char *outputName, std::size_t expectedCount)
{
    std::vector<OrtOutput> outputs = runOrtOutputs(session, device, inputs, std::span<const char *const>(&outputName, 1));
    if (outputs.size() != 1 || outputs.front().type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED)
        throw Ort::Exception(std::string("output \"") + outputName + "\" is not a tensor", ORT_INVALID_GRAPH);
    // Tested before the count: an integer output has empty `values` and would otherwise be
    // reported as having 0 values.
    if (outputs.front().type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw Ort::Exception(std::string("output \"") + outputName + "\" does not hold floats", ORT_INVALID_GRAPH);
    std::vector<float> &values = outputs.front().values;
    if (values.size() != expectedCount)
        throw Ort::Exception(std::string("output \"") + outputName + "\" has " + std::to_string(values.size())
                                 + " values instead of " + std::to_string(expectedCount),
                             ORT_INVALID_GRAPH);
    // `values` is a reference into `outputs`, so without the move the return would copy the whole
    // vector.
    return std::move(values);
}

std::string ortInputName(Ort::Session &session, std::size_t index)
{
    Ort::AllocatorWithDefaultOptions allocator;
    // The runtime's string is freed at the end of this statement, after its text has been copied
    // into the returned std::string.
    return session.GetInputNameAllocated(index, allocator).get();
}

std::string ortOutputName(Ort::Session &session, std::size_t index)
{
    Ort::AllocatorWithDefaultOptions allocator;
    return session.GetOutputNameAllocated(index, allocator).get();
}

std::vector<std::int64_t> ortInputShape(Ort::Session &session, std::size_t index)
{
    // Kept as one expression: the shape info is a view into the temporary type info, which lives
    // until the statement ends.
    return session.GetInputTypeInfo(index).GetTensorTypeAndShapeInfo().GetShape();
}

std::vector<float> runOrtEngine(OrtEngine &engine, float *data, std::size_t count,
                                const std::vector<std::int64_t> &shape, std::size_t expectedCount)
{
    QMutexLocker lock(&engine.mutex);
    if (!engine.session)
        throw Ort::Exception("the engine has no session", ORT_FAIL);
    // Both strings are kept in locals because the run borrows their c_str() pointers.
    const std::string inputName = ortInputName(*engine.session, 0);
    const std::string outputName = ortOutputName(*engine.session, 0);
    const OrtInput input{inputName.c_str(), data, count, shape};
    return runOrtSession(*engine.session, engine.device, std::span<const OrtInput>(&input, 1), outputName.c_str(),
                         expectedCount);
}

void setOrtTestHooks(const OrtTestHooks &hooks)
{
    // Both hooks are swapped together; a run that has already taken its copy finishes with the old
    // ones.
    QMutexLocker lock(&g_hooksMutex);
    g_hooks = hooks;
}

} // namespace Canvas

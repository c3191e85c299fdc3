#pragma once

// The one place that talks to ONNX Runtime. Include this header, never the runtime's C++ header
// directly: the runtime's API table is fetched here, once, and checked before first use, so a
// runtime library without this API version turns into an error text rather than a crash. Runtime
// failures surface as Ort::Exception (derived from std::exception); they never leave the engine
// building and run functions of the AI tools. Runtime objects must only exist once ortApi() gave
// the table (the functions here make sure of it): even destroying an empty one calls the runtime.

#ifndef ORT_API_MANUAL_INIT
#define ORT_API_MANUAL_INIT
#endif
#include <onnxruntime_cxx_api.h>

#include <QMutex>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Canvas {

// The runtime's API table for the header's API version, fetched on the first call (thread-safe).
// Null when the runtime library does not offer that version.
const OrtApi *ortApi();

// True when the environment variable "CANVAS_INPAINT_CPU" is set, whatever its value: every ONNX
// model then runs on the CPU and no GPU session is tried.
bool ortCpuForced();

// The message of an exception decoded as UTF-8 and cut to its first `limit` characters.
QString ortErrorText(const std::exception &error, int limit);

// A runtime environment with logging level "error" and the given log id. Throws Ort::Exception.
std::unique_ptr<Ort::Env> createOrtEnv(const char *logId);

// A symbolic input dimension fixed to a value when the session is built.
struct OrtFreeDimension {
    const char *name;
    std::int64_t value;
};

// Builds an inference session for the model (the path is handed to the runtime as UTF-8, UTF-16
// on Windows). Free dimensions are fixed first; all graph optimisations are on. With useGpu the
// memory pattern is off, execution is sequential and a GPU execution provider is appended, and when
// the runtime lists none the call throws; without it the session uses all ideal threads but one.
// Throws Ort::Exception.
std::unique_ptr<Ort::Session> createOrtSession(const Ort::Env &env, const QString &modelPath, bool useGpu,
                                               std::span<const OrtFreeDimension> freeDimensions = {});

// A session together with the device ("GPU" or "CPU") it was built for.
struct OrtDeviceSession {
    std::unique_ptr<Ort::Session> session;
    QString device;
};

// The GPU first (when allowed), then the CPU. A GPU session that cannot be built is reported as
// "gpu_unavailable" under `stage` (nothing when the stage is empty) with the first 300 characters of
// the message, and the CPU session is built instead. Throws Ort::Exception when the CPU session
// cannot be built either.
OrtDeviceSession openOrtSession(const Ort::Env &env, const QString &modelPath, bool allowGpu,
                                const QString &stage, std::span<const OrtFreeDimension> freeDimensions = {});

// Hands one event to the diagnostics report: kind "runtime", status 0. Any thread.
void reportOrtDiagnostic(const QString &stage, const QString &code, const QString &detail);

// One engine: a model's environment and session. The mutex is held for the whole of one run, so at
// most one run uses the session at a time. Members are destroyed in reverse order: the session goes
// before the environment. Runtime objects are held through pointers that stay null until built, so
// an engine that never loaded releases nothing through the runtime.
struct OrtEngine {
    QMutex mutex;
    std::unique_ptr<Ort::Env> environment;
    std::unique_ptr<Ort::Session> session;
    QString device; // "GPU" or "CPU"; empty before the session exists
};

// The tools that run ONNX models and what each calls itself towards the runtime and the user.
enum class OrtTool { Upscale, Matte, Inpaint, Detect };

struct OrtToolInfo {
    const char *logId;
    QString stage;          // diagnostics stage; empty: the tool never writes records
    QString failurePrefix;  // start of the text shown when the tool's engine cannot start
    bool gpuAllowed;        // false: always on the CPU
};

OrtToolInfo ortToolInfo(OrtTool tool);

// What buildOrtEngine needs besides the tool.
struct OrtEngineRequest {
    QString modelPath;
    QString missingModelText;
    // Also record a failed start as "load" (with the error text) under the tool's stage.
    bool recordLoadFailure = false;
    std::vector<OrtFreeDimension> freeDimensions;
    // Checks the built session (input and output shapes); returns an error text, empty when fine.
    // May throw Ort::Exception.
    std::function<QString(Ort::Session &)> check;
};

// Builds a ready engine for the tool, or returns null with `error` set: the missing-model text
// when no file is at the path (nothing recorded), the check's text when the check fails, else the
// tool's failure prefix followed by the first 200 characters of the runtime's message.
std::shared_ptr<OrtEngine> buildOrtEngine(OrtTool tool, const OrtEngineRequest &request, QString &error);

// The text shown when a tool's engine cannot start: its failure prefix followed by the first 200
// characters of the message. With recordLoad it is also recorded as "load" under the tool's stage.
QString ortStartFailure(OrtTool tool, const std::exception &error, bool recordLoad);

// One input tensor over caller-owned float memory.
struct OrtInput {
    const char *name;
    float *data;
    std::size_t count;
    std::vector<std::int64_t> shape;
};

// One output of a run as the model gave it: element type, shape and, for float tensors, the values.
// A value that is not a tensor has the type "undefined", no shape and no values.
struct OrtOutput {
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

// Runs the session with the inputs and returns the named outputs in that order, unchecked, for
// callers that judge types and shapes themselves. `device` is the device the session was built
// for. Throws Ort::Exception.
std::vector<OrtOutput> runOrtOutputs(Ort::Session &session, const QString &device, std::span<const OrtInput> inputs,
                                     std::span<const char *const> outputNames);

// Runs the session with the inputs and returns the named float output, which must hold exactly
// `expectedCount` values (a model with another output size fails the run instead of being read
// past its end). `device` is the device the session was built for. Throws Ort::Exception.
std::vector<float> runOrtSession(Ort::Session &session, const QString &device, std::span<const OrtInput> inputs,
                                 const char *outputName, std::size_t expectedCount);

// The names of a session's inputs and outputs by position. Throw Ort::Exception for a position the
// model does not have.
std::string ortInputName(Ort::Session &session, std::size_t index);
std::string ortOutputName(Ort::Session &session, std::size_t index);

// The declared shape of a tensor input (symbolic dimensions read as -1). Throws Ort::Exception.
std::vector<std::int64_t> ortInputShape(Ort::Session &session, std::size_t index);

// The run of a one-input, one-output engine: holds the engine's mutex for the whole run and feeds
// input 0 with the data, returning output 0. Throws Ort::Exception.
std::vector<float> runOrtEngine(OrtEngine &engine, float *data, std::size_t count,
                                const std::vector<std::int64_t> &shape, std::size_t expectedCount);

// Seams for tests, process-wide; default-constructed hooks restore the normal behaviour.
// gpuProvider replaces the search for a GPU execution provider while a GPU session is built: it may
// append a provider, append nothing (the session then computes on the CPU but counts as a GPU
// session) or throw to refuse. beforeRun is called with the session's device before every run made
// through runOrtSession and may throw to fail that run.
struct OrtTestHooks {
    std::function<void(Ort::SessionOptions &)> gpuProvider;
    std::function<void(const QString &device)> beforeRun;
};
void setOrtTestHooks(const OrtTestHooks &hooks);

} // namespace Canvas

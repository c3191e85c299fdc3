#pragma once

// The object detector's engine: at most one model session at a time, loaded on demand for the file
// a run asks for, kept while the same file is asked for again and released before another is loaded.
// Only code that runs models includes this header (it brings in ONNX Runtime).

#include "ai/objectdetector.h"
#include "ai/ortsession.h"

#include <QMutex>
#include <QString>

#include <memory>

namespace Canvas {

struct ObjectDetector::Engine {
    QMutex mutex; // held for the whole of one detection run, from loading through decoding
    std::unique_ptr<Ort::Env> environment; // made at the first load, kept for the engine's life
    std::unique_ptr<Ort::Session> session; // null when no model is loaded
    QString modelPath; // the file of the loaded session; empty when none
    QString device;    // "GPU" or "CPU" of the loaded session; empty before the first load
    int inputSize = 0; // the side of the square model input, valid while a session is loaded

    // With the mutex held: makes sure a session for the model file is loaded (on the CPU when
    // forceCpu). False with *error set when the file is missing, its input is not [any, 3, s, s]
    // with 128 <= s <= 1536, or the session cannot be built (recorded as "load").
    bool ensureSession(const QString &path, bool forceCpu, QString *error);
};

} // namespace Canvas

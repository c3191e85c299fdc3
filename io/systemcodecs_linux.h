#pragma once

// The three codec libraries that stand for the system's codecs on Linux. Each opener is called
// only with a path that exists and is not empty.

#include "io/systemcodecs.h"

#include <QByteArray>

namespace Canvas::SystemCodecs {

// HEIF, HEIC and AVIF through libheif and its decoder plug-ins.
bool heifRecognises(const QByteArray &head);
std::unique_ptr<Frame> openHeif(const QString &path, quint32 *code);

// JPEG XR (HD Photo) through jxrlib.
bool jxrRecognises(const QByteArray &head);
std::unique_ptr<Frame> openJxr(const QString &path, quint32 *code);

// Camera RAW through LibRaw: anything the two above do not recognise.
std::unique_ptr<Frame> openCameraRaw(const QString &path, quint32 *code);

} // namespace Canvas::SystemCodecs

#pragma once

// The application log ("canvas.log") and the crash marker ("crash.txt").

#include <QString>
#include <QtGlobal>

class QMessageLogContext;

namespace Canvas {

// Paths read by the message handler; start-up sets them once. An empty log path writes no lines,
// an empty crash marker path writes no marker.
void setApplicationLogPath(const QString &path);
QString applicationLogPath();
void setCrashMarkerPath(const QString &path);
QString crashMarkerPath();

// The Qt message handler: appends "<local ISO time with ms> <type number> <text>" to the application
// log for every message; a critical message also becomes a diagnostics event, a fatal one writes the
// crash marker and aborts the process.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Replaces the crash marker with the first 2000 UTF-16 units of `text` as UTF-8, cut to at most
// 4096 bytes at a character boundary (the size the next start still reads).
void writeCrashMarker(const QString &path, const QString &text);

} // namespace Canvas

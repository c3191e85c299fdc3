#pragma once

// Crash capture: when the process dies of a fault, a one-line marker
// "exception 0x<code> at <module>+0x<offset>" is written to the crash marker path, so that the next
// start can report it. The codes are those of the Windows exception records (0xC0000005 for an
// access violation, and so on), whatever the platform, so that reports read alike everywhere.

#include <QString>
#include <QtGlobal>

namespace Canvas {

// Stores the path in fixed storage and installs the crash handler. A path of 1024 UTF-16 units or
// more, or an empty one, installs nothing.
void installCrashHandler(const QString &path);

// The Windows exception code that stands for a fault signal and its si_code (SIGSEGV with any code
// is 0xC0000005, an integer division by zero 0xC0000094, ...); 0 for a signal that is not a fault.
quint32 exceptionCodeForSignal(int signal, int signalCode);

} // namespace Canvas

#pragma once

// What every fuzz harness shares: the Qt application it runs in (with private settings and data
// folders and a small decode budget), a scratch folder in memory, checks that stop the run with a
// message (libFuzzer keeps the input that failed), and the checks on a project read: refused with
// a message and the document as it was, or consistent, saved, and read back the same.

#include "document/document.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// Defined by each harness: writes its seed inputs into dir. The harness runs it when started with
// --write-seeds=DIR (a flag libFuzzer leaves alone) and exits.
void keldaneWriteFuzzSeeds(const QString &dir);

namespace Fuzz {

// Decoded pictures of one open or import stay under this: far below the sanitizers' limits, and
// small enough that no input spends seconds filling a huge picture from a few bytes.
inline constexpr qint64 kDecodeBudget = qint64(16) * 1024 * 1024;

// Stops the run with the message when the condition does not hold.
void require(bool condition, const char *what);
[[noreturn]] void fail(const QString &what);

// Premultiplied pixels never have a colour channel above their alpha.
bool validPremultiplied(const QImage &image);

// A folder of this process, on a memory file system where there is one.
QString scratchDir();
bool writeFile(const QString &path, const QByteArray &bytes);
// Writes a seed file named name into dir; false when it could not be written.
bool writeSeed(const QString &dir, const QString &name, const QByteArray &bytes);

// Opens the project file in a small document of this process: a refusal must say why and leave
// the document exactly as it was; an accepted file must give a consistent document that saves
// (into the scratch folder) and opens again as the same document.
void readProjectAndCheck(const QString &path);

} // namespace Fuzz

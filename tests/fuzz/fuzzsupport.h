#pragma once

// What every fuzz harness shares: the Qt application it runs in (with private settings and data
// folders and a small decode budget), a scratch folder in memory, checks that stop the run with a
// message (libFuzzer keeps the input that failed), and the checks on a project read: refused with
// a message and the document as it was, or consistent, saved, and read back the same.

#include "document/document.h"

#include <QByteArray>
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

// A folder of this process, on a memory file system where there is one.
QString scratchDir();
bool writeFile(const QString &path, const QByteArray &bytes);
// Writes a seed file named name into dir; false when it could not be written.
bool writeSeed(const QString &dir, const QString &name, const QByteArray &bytes);

// The parts of a document a refused read must leave exactly as they were.
struct DocumentState {
    QSize size;
    QStringList layers; // id, version and picture identity of each layer
    QString active;
    int revision = 0;
    qint64 generation = 0;
    int undo = 0;
    int redo = 0;
    QVariantList guides, path, artboards;
    bool pathClosed = false;
    bool hasSelection = false;
    bool operator==(const DocumentState &) const = default;
};
DocumentState capture(const Canvas::Document &doc);

// A small document whose state a refused read must keep.
void resetDocument(Canvas::Document &doc);

// After a refused read: a message, and nothing changed.
void checkRefused(const Canvas::Document &doc, const DocumentState &before, const QString &error);
// After an accepted read: every invariant of a loaded document holds; it saves (into the scratch
// folder), the saved file opens in again, and both documents are the same.
void checkAcceptedAndRoundTrip(Canvas::Document &read, Canvas::Document &again);

} // namespace Fuzz

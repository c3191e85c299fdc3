#pragma once

// Crash recovery on disk. Every document object keeps a recovery folder of its own under the
// recovery root, named by 32 lower-case hex digits and locked through its "session.lock" for the
// object's life; in it each tab's recovery copy ("<autosave id>.kelx", a complete project file)
// and recovery record ("<autosave id>.json").

#include <QString>
#include <QVariantList>

namespace Canvas {

// The application-local data folder + "/recovery".
QString recoveryRoot();

// True for an autosave id or recovery folder name: exactly 32 characters 0-9, a-f.
bool isRecoveryId(const QString &text);

// The recovery copies that ended runs left under root, folder by folder in the order the file
// system lists them, each folder's copies newest first; ownFolder and folders whose owner still
// runs (their "session.lock" is held) are skipped. Each entry holds the keys of the copy's record
// when that can be read (a regular file under 65536 bytes), then "file" (the copy's absolute path)
// and "updated" (the copy's modification time, local, ISO 8601 to the second). Links, names that
// are not ids and broken records never fail the list or hide a copy.
//
// What it reads it holds locked, and it tidies there what serves nobody: save-file leftovers of
// copies and records, records whose copy has gone and, last, the folder itself when nothing but its
// lock is left in it. Copies are never removed. Safe on any thread.
QVariantList endedRecoveries(const QString &root, const QString &ownFolder);

} // namespace Canvas

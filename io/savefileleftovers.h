#pragma once

// A save file that is stopped between giving its finished temporary a name and renaming that over
// the target (a killed process) leaves the temporary behind, full-size: the target's file name, a
// dot and six random letters. Where the file system has no unnamed temporary files, a killed write
// leaves one of the same form. These functions remove such leftovers of files this program writes.
//
// The caller makes sure that no running writer can still be using them: the folder belongs to a
// run that has ended, or this process holds the lock of the project they stand beside. Only
// regular files are removed, never links or folders. A leftover's name ends in six letters after
// its last dot, so it can never carry a project's suffix: nothing that a listing or an open would
// take for a project is touched.

#include <QString>

#include <functional>

namespace Canvas {

// The leftovers of the saves of the one file at path (after links are resolved, where the save
// file wrote). Returns how many were removed.
int removeSaveFileLeftovers(const QString &path);

// The leftovers in the folder of every file name that `isOurs` accepts. Returns how many were
// removed.
int removeSaveFileLeftovers(const QString &folder, const std::function<bool(const QString &fileName)> &isOurs);

// The name of the file whose save left `fileName` behind, or an empty text when it is no leftover.
QString saveFileLeftoverTarget(const QString &fileName);

} // namespace Canvas

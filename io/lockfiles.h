#pragma once

// Locks that tell a running owner from an ended one (stale time 0: never stale by age alone).
//
// QLockFile gives up an existing lock file only when it names a process that no longer runs on
// this host. Two things a killed owner leaves behind fool that rule for good:
// - A process killed between creating the lock file and writing its owner into it leaves a file
//   that names nobody, which QLockFile keeps for ever. Such a file is taken over when no process
//   holds it open under its file lock and it is old enough that no live owner can still be on its
//   way from creating it to writing it.
// - Process ids come round again, and thread ids are drawn from the same numbers: when the dead
//   owner's id now belongs to a thread of a running copy of the program, QLockFile takes the thread
//   for the owner. An id that is a thread's and not a process's cannot be a live owner's, so such a
//   lock is taken over too (again only when nobody holds it under its file lock).

#include <QString>

class QLockFile;

namespace Canvas {

// How old a lock file that names no owner must be before it counts as an ended owner's.
inline constexpr qint64 kOwnerlessLockAgeMs = 5000;

// Tries to take `lock` (the lock-file object on `path`) at once, with stale time 0. Returns true
// when it is now held: the lock file was absent, left by a process that no longer runs on this
// host, or left as above by a process that ended.
bool tryTakeLock(QLockFile &lock, const QString &path);

} // namespace Canvas

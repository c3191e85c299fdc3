#pragma once

// Locks that tell a running owner from an ended one (stale time 0: never stale by age alone).
//
// QLockFile gives up an existing lock file only when it names a process that no longer runs on
// this host. A process killed between creating the lock file and writing its owner into it leaves
// a file that names nobody, which QLockFile keeps for ever: the project it guards could never be
// saved again. Such a file is taken over here when no process holds it open under its file lock
// and it is old enough that no live owner can still be on its way from creating it to writing it.

#include <QString>

class QLockFile;

namespace Canvas {

// How old a lock file that names no owner must be before it counts as an ended owner's.
inline constexpr qint64 kOwnerlessLockAgeMs = 5000;

// Tries to take `lock` (the lock-file object on `path`) at once, with stale time 0. Returns true
// when it is now held: the lock file was absent, left by a process that no longer runs on this
// host, or left without an owner by a process that ended while creating it.
bool tryTakeLock(QLockFile &lock, const QString &path);

} // namespace Canvas

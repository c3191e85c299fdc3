// Taking locks of ended owners, including lock files that a killed process left without its name.
#include "io/lockfiles.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>

namespace Canvas {

namespace {

// A regular file that names no owner and was last written long enough ago.
bool isOwnerlessAndOld(const QLockFile &lock, const QString &path)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application))
        return false; // it names its owner: QLockFile's own rule has decided
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
    return qAbs(age) >= kOwnerlessLockAgeMs;
}

} // namespace

bool tryTakeLock(QLockFile &lock, const QString &path)
{
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return true;
    if (lock.error() != QLockFile::LockFailedError || !isOwnerlessAndOld(lock, path))
        return false;
    // Removing it fails while a live process holds the file under its file lock.
    if (!lock.removeStaleLockFile())
        return false;
    return lock.tryLock(0);
}

} // namespace Canvas

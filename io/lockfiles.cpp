// Taking locks of ended owners, including the lock files QLockFile itself would keep for ever.
#include "io/lockfiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <climits>

#include <signal.h>

namespace Canvas {

namespace {

// The first lines of a lock file: pid, program, host name, machine id (QLockFile's layout).
QList<QByteArray> lockLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096).split('\n');
}

// True when `pid` is the id of a thread that is not its process's main thread: no process has
// that id. False for a process, for an id nothing carries (QLockFile has judged those) and when
// it cannot be told.
bool isThreadOfAnotherProcess(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Tgid:")) {
            bool ok = false;
            const qint64 group = line.mid(5).trimmed().toLongLong(&ok);
            return ok && group != pid;
        }
    return false;
}

// True when no process or thread carries `pid` at all.
bool nothingCarries(qint64 pid)
{
    return pid > 0 && pid <= INT_MAX && ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// Whether the lock file at path was left by an owner that has ended although QLockFile cannot
// tell: it names nobody and is old, or it names a process of this machine whose id is now a
// thread's or nobody's. QLockFile gives up the last kind itself, except while its ".rmlock" beside
// the lock is held, which a remover killed at the wrong moment leaves behind for as long as its
// own id is carried by something else.
bool endedAlthoughKept(const QLockFile &lock, const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application)) {
        const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
        return qAbs(age) >= kOwnerlessLockAgeMs;
    }
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false;
    const QList<QByteArray> lines = lockLines(path);
    const QByteArray machine = lines.size() > 3 ? lines.at(3) : QByteArray();
    if (!machine.isEmpty() && !QSysInfo::machineUniqueId().isEmpty() && machine != QSysInfo::machineUniqueId())
        return false;
    return nothingCarries(pid) || isThreadOfAnotherProcess(pid);
}

} // namespace

bool tryTakeLock(QLockFile &lock, const QString &path)
{
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return true;
    if (lock.error() != QLockFile::LockFailedError || !endedAlthoughKept(lock, path))
        return false;
    // Removing it fails while a live process holds the file under its file lock, so two takers
    // cannot remove each other's fresh lock (what QLockFile's ".rmlock" guards against elsewhere).
    if (!lock.removeStaleLockFile())
        return false;
    return lock.tryLock(0);
}

} // namespace Canvas

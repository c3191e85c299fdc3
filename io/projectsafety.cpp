#include "io/projectsafety.h"

#include "document/document.h"

#include <QLockFile>

namespace Mimbrel {

ProjectSafety::ProjectSafety(QObject *parent) : QObject(parent) {}

ProjectSafety::~ProjectSafety() = default;

// The digest of the opened bytes becomes the baseline once the save guard exists.
void ProjectSafety::setProjectPath(const QString &path, const QByteArray &sha256)
{
    m_path = path.isEmpty() ? QString() : Canvas::canonicalPath(path);
    // Only an opened project comes with the digest of its bytes: that is when this version takes
    // the lock. A project that another process holds still opens.
    if (!m_path.isEmpty() && !sha256.isEmpty())
        acquireProjectLock(m_path);
    m_lastError.clear();
    emit changed();
}

void ProjectSafety::releaseFileLock(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString key = Canvas::canonicalPath(path);
    m_locks.erase(key); // the lock-file object unlocks and deletes its file
    if (!m_path.isEmpty() && Canvas::canonicalPath(m_path) == key)
        m_path.clear();
    emit changed();
}

bool ProjectSafety::acquireProjectLock(const QString &path)
{
    const QString key = Canvas::canonicalPath(path);
    if (m_locks.count(key))
        return true;
    auto lock = std::make_unique<QLockFile>(key + QStringLiteral(".keldane-lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    m_locks.emplace(key, std::move(lock));
    return true;
}

bool ProjectSafety::writable() const
{
    return m_path.isEmpty();
}

QString ProjectSafety::lockOwner() const
{
    return QString();
}

QVariantList ProjectSafety::versions() const
{
    return QVariantList();
}

QVariantList ProjectSafety::comments() const
{
    return QVariantList();
}

QString ProjectSafety::approval() const
{
    return QString();
}

void ProjectSafety::refresh()
{
    emit changed();
}

bool ProjectSafety::restoreCopy(const QString &, const QString &)
{
    return refuse(QStringLiteral("保存履歴からの復元は、このバージョンではまだ使えません"));
}

bool ProjectSafety::addComment(const QString &, const QString &, double, double, double, const QString &)
{
    return refuse(QStringLiteral("レビューのコメントは、このバージョンではまだ使えません"));
}

bool ProjectSafety::resolveComment(const QString &, bool)
{
    return refuse(QStringLiteral("レビューのコメントは、このバージョンではまだ使えません"));
}

bool ProjectSafety::setApproval(const QString &, const QString &)
{
    return refuse(QStringLiteral("承認の記録は、このバージョンではまだ使えません"));
}

bool ProjectSafety::refuse(const QString &message)
{
    m_lastError = message;
    emit changed();
    return false;
}

} // namespace Mimbrel

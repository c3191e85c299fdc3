#include "io/projectsafety.h"

#include "document/document.h"

namespace Mimbrel {

ProjectSafety::ProjectSafety(QObject *parent) : QObject(parent) {}

ProjectSafety::~ProjectSafety() = default;

// The digest of the opened bytes becomes the baseline once project locks are kept.
void ProjectSafety::setProjectPath(const QString &path, const QByteArray &)
{
    m_path = path.isEmpty() ? QString() : Canvas::canonicalPath(path);
    m_lastError.clear();
    emit changed();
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

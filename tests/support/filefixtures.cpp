#include "support/filefixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>

namespace TestSupport {

QString makeFileFixtures(const QString &root)
{
    QDir dir(root);
    if (!dir.mkpath(QStringLiteral("photos/sub")) || !dir.mkpath(QStringLiteral("exports")))
        return QString();
    QImage picture(4, 3, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    if (!picture.save(dir.filePath(QStringLiteral("photos/夕焼け.png")))
        || !picture.save(dir.filePath(QStringLiteral("photos/山.png"))))
        return QString();
    QFile note(dir.filePath(QStringLiteral("photos/メモ.txt")));
    if (!note.open(QIODevice::WriteOnly) || note.write("memo") != 4)
        return QString();
    return QDir::cleanPath(dir.absolutePath());
}

} // namespace TestSupport

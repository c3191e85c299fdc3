#include "support/filefixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>

#include <utility>

namespace TestSupport {

QString makeFileFixtures(const QString &root)
{
    QDir dir(root);
    if (!dir.mkpath(QStringLiteral("photos/sub")) || !dir.mkpath(QStringLiteral("exports"))
        || !dir.mkpath(QStringLiteral("luts")))
        return QString();
    QImage picture(4, 3, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    if (!picture.save(dir.filePath(QStringLiteral("photos/夕焼け.png")))
        || !picture.save(dir.filePath(QStringLiteral("photos/山.png"))))
        return QString();
    QFile note(dir.filePath(QStringLiteral("photos/メモ.txt")));
    if (!note.open(QIODevice::WriteOnly) || note.write("memo") != 4)
        return QString();
    // Red varies fastest in the data lines; each entry gives back (b, g, r).
    const QByteArray swap = "LUT_3D_SIZE 2\n"
                            "0 0 0\n0 0 1\n0 1 0\n0 1 1\n1 0 0\n1 0 1\n1 1 0\n1 1 1\n";
    const QByteArray linear = "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
    for (const auto &[name, text] : {std::pair{QStringLiteral("luts/暖色.cube"), swap},
                                     std::pair{QStringLiteral("luts/線形.cube"), linear}}) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return QString();
    }
    return QDir::cleanPath(dir.absolutePath());
}

} // namespace TestSupport

/*
 * Deletes temporaries that interrupted saves left in a folder: each file name is parsed back to
 * its target's name, and a caller's predicate, or the name of one given path, decides whether it
 * goes.
 */
#include "io/savefileleftovers.h"

#include "document/document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Canvas {

namespace {

// The save file names its temporaries from the target's name and six letters A-Z, a-z.
constexpr qsizetype kRandomLetters = 6;

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

} // namespace

QString saveFileLeftoverTarget(const QString &fileName)
{
    const qsizetype dot = fileName.size() - kRandomLetters - 1;
    // For "a.json.AbCdEf", 13 characters, dot is 6 and the target "a.json". Below 1 the target
    // would be empty or the index negative, so this test must precede at().
    if (dot < 1 || fileName.at(dot) != u'.')
        return QString();
    for (qsizetype i = dot + 1; i < fileName.size(); ++i)
        if (!isAsciiLetter(fileName.at(i)))
            return QString();
    return fileName.left(dot);
}

int removeSaveFileLeftovers(const QString &folder, const std::function<bool(const QString &fileName)> &isOurs)
{
    int removed = 0;
    // Hidden is needed because a target starting with a dot gives a temporary that does too.
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo &file : files) {
        if (file.isSymLink() || !file.isFile())
            continue;
        const QString target = saveFileLeftoverTarget(file.fileName());
        if (target.isEmpty() || !isOurs(target))
            continue;
        // A file that can't be removed stays uncounted and doesn't stop the loop.
        if (QFile::remove(file.filePath()))
            ++removed;
    }
    return removed;
}

int removeSaveFileLeftovers(const QString &path)
{
    if (path.isEmpty())
        return 0;
    const QFileInfo target(canonicalPath(path));
    const QString name = target.fileName();
    return removeSaveFileLeftovers(target.absolutePath(), [&name](const QString &fileName) { return fileName == name; });
}

} // namespace Canvas

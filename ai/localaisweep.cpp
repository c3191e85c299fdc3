/*
 * Deletes a fixed set of leftover folders and one lock file beneath the application data folder
 * and collects the folders it had to leave. The data folder is resolved to its canonical path and
 * handed to a Sweep, whose run works through the targets in turn. Each target folder is examined
 * as a whole, for links and for where it resolves, before anything in it is deleted.
 */
#include "ai/localaisweep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Canvas {

namespace {

// Only where file names ignore letter case may two spellings name one folder.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
constexpr Qt::CaseSensitivity pathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity pathCase = Qt::CaseSensitive;
#endif

// A symbolic link, a junction or any other reparse point: never entered, never deleted.
bool isLinkOrReparse(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction())
        return true;
#ifdef Q_OS_WIN
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the comparison below a missing path
    // would count as a reparse point.
    const DWORD attributes =
        GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
#endif
    return false;
}

QFileInfoList entriesOf(const QString &folder)
{
    // Hidden and system entries must be listed, or isPlainTree would overlook them and rmdir would
    // fail on a folder that seems empty.
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Folders and regular files all the way down, with no link anywhere.
bool isPlainTree(const QString &path)
{
    // Comes before isDir, which follows links and would take a link to a folder for the folder
    // itself.
    if (isLinkOrReparse(path))
        return false;
    const QFileInfo info(path);
    if (info.isDir()) {
        for (const QFileInfo &entry : entriesOf(path))
            if (!isPlainTree(entry.absoluteFilePath()))
                return false;
        return true;
    }
    return info.isFile();
}

// Deletes path and everything below it without following links; a link anywhere fails that branch
// and stays. The kept file (and so its folder) stays in place.
bool removeTreeNoLinks(const QString &path, const QString &kept)
{
    if (isLinkOrReparse(path))
        return false;
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    if (!info.isDir())
        return path == kept || QFile::remove(path);

    bool ok = true;
    // The recursive call stands left of &&, so one failed entry does not keep its siblings from
    // being deleted.
    for (const QFileInfo &entry : entriesOf(path))
        ok = removeTreeNoLinks(entry.absoluteFilePath(), kept) && ok;
    if (!kept.isEmpty() && QFileInfo(kept).absolutePath() == path)
        return ok;
    return ok && QDir().rmdir(path);
}

class Sweep {
public:
    explicit Sweep(const QString &base) : base(base) {}

    void removeRetiredFolder(const QString &parent, const QString &name, bool takeLock)
    {
        const QString parentPath = base + QLatin1Char('/') + parent;
        const QString target = parentPath + QLatin1Char('/') + name;
        // Asked before exists, which follows links: a dangling link would otherwise look absent
        // and go unreported.
        const bool targetIsLink = isLinkOrReparse(target);
        if (!targetIsLink && !QFileInfo::exists(target))
            return;

        // The slash closes the prefix, so with base "/data/app" the path "/data/app2/x" does not
        // count as inside. A target that cannot be resolved gives an empty path and is left alone
        // too.
        const QString resolved = QFileInfo(target).canonicalFilePath();
        if (isLinkOrReparse(parentPath) || targetIsLink || !resolved.startsWith(base + QLatin1Char('/'), pathCase)
            || !isPlainTree(target)) {
            leftAlone.append(target);
            return;
        }

        if (takeLock) {
            const QString lockPath = target + QStringLiteral("/server.lock");
            QLockFile lock(lockPath);
            // Zero turns off expiry by age, so a lock that a running process has held for long is
            // not broken.
            lock.setStaleLockTime(0);
            if (!lock.tryLock(0)) {
                leftAlone.append(target); // in use by a running program: try again next start
                return;
            }
            // The lock file is spared here so that the lock stays held while the rest goes; the
            // folder can be removed only after unlock.
            const bool treeRemoved = removeTreeNoLinks(target, lockPath);
            lock.unlock(); // deletes the lock file
            const bool folderRemoved = QDir().rmdir(target);
            if (!treeRemoved || !folderRemoved)
                leftAlone.append(target);
        } else if (!removeTreeNoLinks(target, QString())) {
            leftAlone.append(target);
        }
        QDir().rmdir(parentPath); // only when it is now empty
    }

    void run()
    {
        removeRetiredFolder(QStringLiteral("local-ai"), QStringLiteral("qwen-image-2.1-v1"), true);
        removeRetiredFolder(QStringLiteral("runtimes"), QStringLiteral("powerpaint-v1"), false);

        const QString runtimes = base + QStringLiteral("/runtimes");
        // Listing would read through a link, before removeRetiredFolder gets to check the parent.
        if (isLinkOrReparse(runtimes))
            return;
        const QStringList downloads = QDir(runtimes).entryList({QStringLiteral("powerpaint-download-*")},
                                                               QDir::Dirs | QDir::Hidden | QDir::System
                                                                   | QDir::NoDotAndDotDot,
                                                               QDir::Name);
        for (const QString &name : downloads)
            removeRetiredFolder(QStringLiteral("runtimes"), name, false);
        const QString installLock = runtimes + QStringLiteral("/powerpaint-install.lock");
        if (!isLinkOrReparse(installLock) && QFileInfo(installLock).isFile())
            QFile::remove(installLock);
        // Tried again because the install lock file may have kept the folder from being empty in
        // the earlier attempts.
        QDir().rmdir(runtimes);
    }

    const QString base;
    QStringList leftAlone;
};

} // namespace

QStringList removeRetiredLocalAi(const QString &appDataFolder)
{
    if (appDataFolder.isEmpty())
        return {};
    const QFileInfo info(appDataFolder);
    // Resolved paths are compared with this prefix, so links in the data folder's own path must be
    // resolved here first.
    const QString base = info.canonicalFilePath();
    if (base.isEmpty() || !QFileInfo(base).isDir())
        return {};
    Sweep sweep(base);
    sweep.run();
    return sweep.leftAlone;
}

void sweepRetiredLocalAi()
{
    removeRetiredLocalAi(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

} // namespace Canvas

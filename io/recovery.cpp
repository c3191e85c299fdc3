// Automatic saving for crash recovery: the current tab's unsaved work is written as a project
// file and a small record into this document object's own, locked recovery folder; later runs list
// what ended runs left behind and open a copy as an unsaved document.
#include "io/recovery.h"

#include "document/document.h"
#include "io/jsonfile.h"
#include "io/lockfiles.h"
#include "io/projectfile.h"
#include "io/savefileleftovers.h"
#include "io/writebehind.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace Canvas {

namespace {

const QString kLockName = QStringLiteral("session.lock");
const QString kCopySuffix = QStringLiteral(".kelx");
const QString kRecordSuffix = QStringLiteral(".json");
const QString kNoPlace = QStringLiteral("自動復旧の保存場所を確保できません。手動で保存してください。");
constexpr qint64 kMaxRecordBytes = 65536;
// Making a folder and locking it are two steps; another run's tidy-up can take a fresh, still
// empty folder in between. A new name is then as good as the first.
constexpr int kFolderAttempts = 3;

QString newRecoveryId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// A copy or record of ours, by its complete name.
bool isRecoveryFileName(const QString &name)
{
    for (const QString &suffix : {kCopySuffix, kRecordSuffix})
        if (name.endsWith(suffix) && isRecoveryId(name.chopped(suffix.size())))
            return true;
    return false;
}

// The copies of ours in a folder, newest first: regular files "<id>.kelx", never links.
QFileInfoList recoveryCopies(const QDir &folder)
{
    QFileInfoList copies;
    const QFileInfoList found = folder.entryInfoList({QStringLiteral("*") + kCopySuffix},
                                                     QDir::Files | QDir::NoSymLinks | QDir::CaseSensitive, QDir::Time);
    for (const QFileInfo &info : found)
        if (!info.isSymLink() && info.isFile() && isRecoveryId(info.completeBaseName()))
            copies.append(info);
    return copies;
}

// The record's JSON object as a map; empty when it is missing, a link, not a regular file,
// 65536 bytes or larger, unreadable or no JSON object.
QVariantMap readRecord(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() >= kMaxRecordBytes)
        return QVariantMap();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QVariantMap();
    const QByteArray text = file.read(kMaxRecordBytes);
    if (text.size() >= kMaxRecordBytes) // it grew after it was looked at
        return QVariantMap();
    return QJsonDocument::fromJson(text).object().toVariantMap();
}

// Lists and tidies one folder of an ended run while the caller holds its lock.
QVariantList readEndedFolder(const QString &path, QLockFile &lock)
{
    const QDir folder(path);
    removeSaveFileLeftovers(path, isRecoveryFileName);

    QVariantList entries;
    for (const QFileInfo &copy : recoveryCopies(folder)) {
        QVariantMap entry = readRecord(folder.filePath(copy.completeBaseName() + kRecordSuffix));
        entry.insert(QStringLiteral("file"), copy.absoluteFilePath());
        entry.insert(QStringLiteral("updated"), copy.lastModified().toString(Qt::ISODate));
        entries.append(entry);
    }

    // A record whose copy is gone: the run ended between deleting the two (a save or a closed tab).
    const QFileInfoList records = folder.entryInfoList({QStringLiteral("*") + kRecordSuffix},
                                                       QDir::Files | QDir::NoSymLinks | QDir::CaseSensitive);
    for (const QFileInfo &record : records) {
        const QString id = record.completeBaseName();
        if (!record.isSymLink() && record.isFile() && isRecoveryId(id)) {
            const QFileInfo copy(folder.filePath(id + kCopySuffix));
            if (!copy.exists() && !copy.isSymLink())
                QFile::remove(record.filePath());
        }
    }

    // Nothing left but the lock: the folder goes. Whatever else lies there keeps it.
    if (entries.isEmpty()
        && folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
               == QStringList{kLockName}) {
        lock.unlock();
        QDir().rmdir(path);
    }
    return entries;
}

// Writes the recovery copy and then the record; empty on success, else the notice.
QString writeRecoveryFiles(const ProjectContent &content, const QString &folderPath, const QString &id,
                           const QString &original, const QString &title, const std::shared_ptr<PngEntryCache> &cache)
{
    const QDir folder(folderPath);
    QString error;
    ProjectWriteOptions options;
    options.cache = cache;
    // The copy this one replaces was synced when it was written and is not read again: its pages
    // leave the system's cache while the new copy is written, so that the new copy's pages can take
    // their memory rather than other files' cache or memory the system has not used yet (a virtual
    // machine that hands free memory back to its host is slow to give out such memory again).
    releaseCachedPages(folder.filePath(id + kCopySuffix));
    if (!writeProjectPackage(content, folder.filePath(id + kCopySuffix), &error, options))
        return QStringLiteral("自動保存に失敗しました：") + error;
    const QJsonObject record{
        {QStringLiteral("original"), original},
        {QStringLiteral("title"), title},
        {QStringLiteral("updated"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    if (!writeJsonFile(folder.filePath(id + kRecordSuffix), record, &error))
        return QStringLiteral("復旧情報を保存できません：") + error;
    return QString();
}

} // namespace

QString recoveryRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/recovery");
}

bool isRecoveryId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

QVariantList endedRecoveries(const QString &root, const QString &ownFolder)
{
    const QString own = ownFolder.isEmpty() ? QString() : QFileInfo(ownFolder).absoluteFilePath();
    QVariantList entries;
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &folder : folders) {
        if (folder.isSymLink() || !isRecoveryId(folder.fileName()) || folder.absoluteFilePath() == own)
            continue;
        // Taken only when the owner has ended: the lock is absent, left by a process that no
        // longer runs on this host, or left without its owner's name by a process killed while
        // making it. It is held while the folder is read and released after it.
        const QString lockPath = folder.absoluteFilePath() + QLatin1Char('/') + kLockName;
        QLockFile lock(lockPath);
        if (!tryTakeLock(lock, lockPath))
            continue;
        entries.append(readEndedFolder(folder.absoluteFilePath(), lock));
    }
    return entries;
}

// ---------------------------------------------------------------- the document's recovery folder

void Document::takeRecoveryFolder()
{
    const QString root = recoveryRoot();
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        const QString folder = root + QLatin1Char('/') + newRecoveryId();
        if (!QDir().mkpath(folder))
            continue;
        auto lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + kLockName);
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            recoveryDir = folder;
            recoveryLock = std::move(lock);
            return;
        }
        QDir().rmdir(folder); // only while it is still empty
    }
    recoveryDir.clear(); // autosave tells the user that there is no place to write
}

void Document::releaseRecoveryFolder()
{
    if (autosaveJob)
        autosaveJob->result.waitForFinished();
    autosaveJob.reset();
    if (recoveryDir.isEmpty() || !recoveryLock)
        return;
    const QDir folder(recoveryDir);
    // Copies stay for a later run to offer (with their records, the lock goes with this object).
    if (!recoveryCopies(folder).isEmpty())
        return;
    const QStringList records = folder.entryList({QStringLiteral("*") + kRecordSuffix},
                                                 QDir::Files | QDir::NoSymLinks | QDir::CaseSensitive);
    for (const QString &record : records)
        if (isRecoveryId(record.chopped(kRecordSuffix.size())))
            QFile::remove(folder.filePath(record));
    removeSaveFileLeftovers(recoveryDir, isRecoveryFileName);
    recoveryLock->unlock();
    QDir().rmdir(recoveryDir); // fails, harmlessly, when anything else lies in it
}

bool Document::hasRecoveryFolder() const
{
    return !recoveryDir.isEmpty() && QFileInfo(recoveryDir).isDir();
}

// ---------------------------------------------------------------- autosave

bool Document::autosaveNotNeeded() const
{
    return revision == savedRevision || brushStroke.isActive() || liquifyActive || !moveLayerId.isEmpty()
           || previewBackup || compoundDepth > 0 || revision == autosavedRevision;
}

bool Document::autosave()
{
    // A copy the timer is still writing ends first. Its failure is not reported: the write below
    // tries again and reports for itself.
    finishAutosave(false);
    if (autosaveNotNeeded())
        return true;
    if (recoveryDir.isEmpty() || recoveryId.isEmpty()) {
        emit notice(kNoPlace);
        return false;
    }
    const QString failure =
        writeRecoveryFiles(projectContent(*this), recoveryDir, recoveryId, filePath, title(), pngEntryCache());
    if (!failure.isEmpty()) {
        emit notice(failure);
        return false;
    }
    autosavedRevision = revision;
    return true;
}

void Document::startAutosave()
{
    if (autosaveJob || autosaveNotNeeded())
        return;
    if (recoveryDir.isEmpty() || recoveryId.isEmpty()) {
        emit notice(kNoPlace);
        return;
    }
    // The worker writes its own snapshot of the tab, whose pictures share their pixels with the
    // document: the GUI thread only takes the snapshot, and edits made meanwhile go to the next copy.
    AutosaveJob job;
    job.serial = ++autosaveSerial;
    job.revision = revision;
    job.generation = generation;
    job.recoveryId = recoveryId;
    job.result = QtConcurrent::run(QThreadPool::globalInstance(), &writeRecoveryFiles, projectContent(*this),
                                   recoveryDir, recoveryId, filePath, title(), pngEntryCache());
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial = job.serial] {
        watcher->deleteLater();
        if (autosaveJob && autosaveJob->serial == serial)
            finishAutosave(true);
    });
    watcher->setFuture(job.result);
    autosaveJob = std::move(job);
}

void Document::finishAutosave(bool reportFailure)
{
    if (!autosaveJob)
        return;
    const AutosaveJob job = std::move(*autosaveJob);
    autosaveJob.reset();
    const QString failure = job.result.result(); // waits while the write is still running
    if (!failure.isEmpty()) {
        if (reportFailure)
            emit notice(failure);
        return;
    }
    // The copy holds the tab as it was when the write began; whatever changed since is still to write.
    if (job.generation == generation && job.recoveryId == recoveryId)
        autosavedRevision = job.revision;
}

void Document::removeAutosave()
{
    finishAutosave(false); // a copy the timer is writing must not come back after this
    if (recoveryDir.isEmpty())
        return;
    if (!recoveryId.isEmpty()) {
        const QDir folder(recoveryDir);
        QFile::remove(folder.filePath(recoveryId + kCopySuffix));
        QFile::remove(folder.filePath(recoveryId + kRecordSuffix));
    }
    autosavedRevision = revision;
}

// ---------------------------------------------------------------- recovery

QVariantList Document::recoveries() const
{
    return endedRecoveries(recoveryRoot(), recoveryDir);
}

bool Document::restoreRecovery(const QString &file)
{
    bool listed = false;
    for (const QVariant &entry : recoveries())
        if (entry.toMap().value(QStringLiteral("file")).toString() == file) {
            listed = true;
            break;
        }
    if (!listed)
        return false;
    if (!openInNewTab(QUrl::fromLocalFile(file)))
        return false; // open has said why

    // The tab becomes an unsaved document: it holds no lock on the copy, has no file, counts as
    // changed and autosaves under an id of its own into this object's folder. The copy stays where
    // it is and is still offered.
    safety.releaseFileLock(file);
    filePath.clear();
    linkTarget.clear();
    savedRevision = revision - 1;
    recoveryId = newRecoveryId();
    autosavedRevision = -1;
    emit fileChanged();
    emit historyChanged();
    emit tabsChanged();
    emit notice(QStringLiteral("未保存の画像を復元しました。名前を付けて保存してください。"));
    return true;
}

} // namespace Canvas

#include "io/projectsafety.h"

#include "document/document.h"
#include "io/jsonfile.h"
#include "io/lockfiles.h"
#include "io/placefile.h"
#include "io/savefileleftovers.h"
#include "io/sha256.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>

namespace Mimbrel {

namespace {

const QString kLockSuffix = QStringLiteral(".keldane-lock");
const QString kHistorySuffix = QStringLiteral(".keldane-history");
const QString kRecordSuffix = QStringLiteral(".json");
const QString kRecordFormat = QStringLiteral("keldane-history/1");

constexpr qint64 kChunkBytes = qint64(1) << 20;
// Records are a few hundred bytes; anything much larger was not written here.
constexpr qint64 kMaxRecordBytes = qint64(64) * 1024;

const QString kLockRefused = QStringLiteral("別の編集者が使用中か、保存先に書き込めません。別名で保存してください。");
const QString kChangedOutside =
    QStringLiteral("開いた後にファイルが外部で変更されました。上書きせず別名で保存してください。");
const QString kUnknownOwner = QStringLiteral("別の編集者、または書き込み権限のない場所");
const QString kNoHistoryFolder = QStringLiteral("保存履歴のフォルダーを作れません。");
const QString kNoHistoryCopy = QStringLiteral("保存履歴を作成できません。");
const QString kHistoryWriteFailed = QStringLiteral("保存履歴の書き込みに失敗しました。");
const QString kChangedWhileCopying = QStringLiteral("保存中に元のファイルが変更されました。");
const QString kNoSuchVersion = QStringLiteral("選択した保存履歴がありません。");
const QString kVersionDamaged = QStringLiteral("選択した保存履歴の破損を検出しました。");
const QString kNeedNewName = QStringLiteral("復元先には新しいファイル名を指定してください。");
const QString kSuffixDiffers = QStringLiteral("元のプロジェクトと同じ拡張子を指定してください。");
const QString kRestoreFailed = QStringLiteral("履歴の破損、または復元先への書き込み失敗を検出しました。");
// When a device fails without saying why.
const QString kReadFailed = QStringLiteral("ファイルを読み込めません");
const QString kWriteFailed = QStringLiteral("書き込みに失敗しました");

// The name of a save-history copy exactly as this program writes it: the digest of its bytes and
// the project's suffix.
const QRegularExpression &copyNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9a-f]{64})\\.[A-Za-z0-9]{1,16}$"));
    return pattern;
}

// A symbolic link, or on Windows a junction: never followed inside the history folder.
bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// A regular file reached without a link (special files are never opened: a FIFO would block).
bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return !isLink(info) && info.isFile();
}

enum class Stream { Done, ReadFailed, WriteFailed };

// Reads from its position to the end in 1 MiB chunks into the hash and, when given, into `to`.
// An empty read ends the stream: at the end, or where the file was cut short while being read,
// the caller's digest check decides.
Stream streamInto(QFile &from, Canvas::Sha256 &hash, QIODevice *to)
{
    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = from.read(buffer.data(), kChunkBytes);
        if (got < 0)
            return Stream::ReadFailed;
        if (got == 0)
            return Stream::Done;
        if (to && to->write(buffer.constData(), got) != got)
            return Stream::WriteFailed;
        hash.add(QByteArrayView(buffer.constData(), got));
    }
}

QString deviceError(const QFileDevice &device, const QString &fallback)
{
    if (device.error() != QFileDevice::NoError && !device.errorString().isEmpty())
        return device.errorString();
    return fallback;
}

// The record in the history folder as a version entry, or an empty map unless the pair is exactly
// what saveHistoryCopy writes: a small regular record named after its copy, of this format, whose
// "file" is the digest-named copy with the record's "sha256", and the copy a regular file.
QVariantMap readRecord(const QDir &folder, const QString &recordName)
{
    const QString recordPath = folder.filePath(recordName);
    const QFileInfo info(recordPath);
    if (isLink(info) || !info.isFile() || info.size() > kMaxRecordBytes)
        return QVariantMap();
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return QVariantMap();
    const QByteArray text = file.read(kMaxRecordBytes + 1);
    if (text.size() > kMaxRecordBytes)
        return QVariantMap();
    const QJsonObject record = QJsonDocument::fromJson(text).object();
    if (record.value(QStringLiteral("format")).toString() != kRecordFormat)
        return QVariantMap();
    const QString copyName = record.value(QStringLiteral("file")).toString();
    const QRegularExpressionMatch name = copyNamePattern().match(copyName);
    if (!name.hasMatch() || record.value(QStringLiteral("sha256")).toString() != name.captured(1)
        || recordName != copyName + kRecordSuffix)
        return QVariantMap();
    const QString copyPath = folder.filePath(copyName);
    if (!isPlainFile(copyPath))
        return QVariantMap();
    QVariantMap entry = record.toVariantMap();
    entry.insert(QStringLiteral("path"), copyPath);
    return entry;
}

// Newest first by the text of "createdAt" (ISO 8601 in UTC sorts as text).
bool newerFirst(const QVariant &a, const QVariant &b)
{
    return a.toMap().value(QStringLiteral("createdAt")).toString()
           > b.toMap().value(QStringLiteral("createdAt")).toString();
}

} // namespace

QByteArray fileSha256(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = deviceError(file, kReadFailed);
        return QByteArray();
    }
    Canvas::Sha256 hash;
    if (streamInto(file, hash, nullptr) == Stream::Done) {
        const QByteArray digest = hash.hex();
        if (!digest.isEmpty())
            return digest;
    }
    if (error)
        *error = deviceError(file, kReadFailed);
    return QByteArray();
}

ProjectSafety::ProjectSafety(QObject *parent) : QObject(parent) {}

ProjectSafety::~ProjectSafety() = default; // each lock-file object unlocks and deletes its file

void ProjectSafety::setProjectPath(const QString &path, const QByteArray &sha256)
{
    m_path = path.isEmpty() ? QString() : Canvas::canonicalPath(path);
    if (!m_path.isEmpty()) {
        if (!sha256.isEmpty())
            m_baselines.insert(m_path, sha256);
        else if (!m_baselines.contains(m_path))
            m_baselines.insert(m_path, QFileInfo::exists(m_path) ? fileSha256(m_path) : QByteArray());
        // A project that another process holds still opens; it shows as not writable.
        acquireProjectLock(m_path);
    }
    m_lastError.clear();
    emit changed();
}

bool ProjectSafety::beforeSave(const QString &path, QString *error)
{
    const QString target = Canvas::canonicalPath(path);
    if (!acquireProjectLock(target))
        return refuse(kLockRefused, error);

    const bool exists = QFileInfo::exists(target);
    QString readError;
    const QByteArray current = exists ? fileSha256(target, &readError) : QByteArray();
    if (exists && current.isEmpty())
        return refuse(readError, error);

    const auto baseline = m_baselines.constFind(target);
    if (baseline != m_baselines.constEnd() && *baseline != current)
        return refuse(kChangedOutside, error);
    if (baseline == m_baselines.constEnd())
        m_baselines.insert(target, current);

    // The version about to be overwritten goes into the history first.
    return exists ? saveHistoryCopy(target, current, error) : true;
}

void ProjectSafety::afterSave(const QString &path)
{
    m_path = Canvas::canonicalPath(path);
    m_baselines.insert(m_path, fileSha256(m_path));
    m_lastError.clear();
    emit changed();
}

void ProjectSafety::releaseFileLock(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString key = Canvas::canonicalPath(path);
    m_locks.erase(key); // the lock-file object unlocks and deletes its file
    m_baselines.remove(key);
    if (!m_path.isEmpty() && Canvas::canonicalPath(m_path) == key)
        m_path.clear();
    emit changed();
}

bool ProjectSafety::acquireProjectLock(const QString &path)
{
    const QString key = Canvas::canonicalPath(path);
    if (m_locks.count(key))
        return true;
    auto lock = std::make_unique<QLockFile>(key + kLockSuffix);
    // Never stale by age; only a process of this host that has ended loses it.
    if (!Canvas::tryTakeLock(*lock, key + kLockSuffix))
        return false;
    m_locks.emplace(key, std::move(lock));
    // No other run writes this project or its history now: what saves interrupted there (a killed
    // process) left beside them goes.
    Canvas::removeSaveFileLeftovers(key);
    const QString history = key + kHistorySuffix;
    if (!isLink(QFileInfo(history)))
        Canvas::removeSaveFileLeftovers(history, [](const QString &name) {
            const QString copy = name.endsWith(kRecordSuffix) ? name.chopped(kRecordSuffix.size()) : name;
            return copyNamePattern().match(copy).hasMatch();
        });
    return true;
}

bool ProjectSafety::saveHistoryCopy(const QString &path, const QByteArray &sha256, QString *error)
{
    if (sha256.size() != 64)
        return refuse(kNoHistoryCopy, error);
    const QString folderPath = path + kHistorySuffix;
    if (isLink(QFileInfo(folderPath)) || !QDir().mkpath(folderPath) || !QFileInfo(folderPath).isDir())
        return refuse(kNoHistoryFolder, error);
    const QDir folder(folderPath);

    const QString copyName = QString::fromLatin1(sha256) + QLatin1Char('.') + QFileInfo(path).suffix();
    const QString copyPath = folder.filePath(copyName);
    const QString recordPath = copyPath + kRecordSuffix;

    // A valid pair of this content is already kept. Anything else (a missing, damaged or planted
    // half) is written again.
    if (!readRecord(folder, copyName + kRecordSuffix).isEmpty() && fileSha256(copyPath) == sha256)
        return true;

    // A save file writes through a link, even creating a dangling link's target: a link under
    // either name goes first.
    for (const QString &name : {copyPath, recordPath}) {
        if (isLink(QFileInfo(name)) && (!QFile::remove(name) || isLink(QFileInfo(name))))
            return refuse(kNoHistoryCopy, error);
    }

    QFile source(path);
    QSaveFile copy(copyPath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !copy.open(QIODevice::WriteOnly))
        return refuse(kNoHistoryCopy, error);
    Canvas::Sha256 hash;
    if (streamInto(source, hash, &copy) != Stream::Done) {
        copy.cancelWriting();
        return refuse(kHistoryWriteFailed, error);
    }
    if (hash.hex() != sha256) {
        copy.cancelWriting();
        return refuse(kChangedWhileCopying, error);
    }
    if (!copy.commit())
        return refuse(deviceError(copy, kWriteFailed), error);

    const QJsonObject record{
        {QStringLiteral("format"), kRecordFormat},
        {QStringLiteral("file"), copyName},
        {QStringLiteral("sha256"), QString::fromLatin1(sha256)},
        {QStringLiteral("bytes"), double(QFileInfo(copyPath).size())},
        {QStringLiteral("createdAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    QString writeError;
    if (!Canvas::writeJsonFile(recordPath, record, &writeError))
        return refuse(writeError, error);
    return true;
}

bool ProjectSafety::writable() const
{
    return m_path.isEmpty() || m_locks.count(Canvas::canonicalPath(m_path)) > 0;
}

QString ProjectSafety::lockOwner() const
{
    if (writable())
        return QString();
    // Only read: the lock itself is never taken here.
    QLockFile lock(m_path + kLockSuffix);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application))
        return kUnknownOwner;
    return application + QStringLiteral(" @ ") + host + QStringLiteral(" (") + QString::number(pid)
           + QLatin1Char(')');
}

QVariantList ProjectSafety::versions() const
{
    return m_path.isEmpty() ? QVariantList() : versionsOf(m_path);
}

QVariantList ProjectSafety::versionsOf(const QString &projectPath)
{
    if (projectPath.isEmpty())
        return QVariantList();
    const QString folderPath = Canvas::canonicalPath(projectPath) + kHistorySuffix;
    const QFileInfo folderInfo(folderPath);
    if (isLink(folderInfo) || !folderInfo.isDir())
        return QVariantList();
    const QDir folder(folderPath);
    QVariantList entries;
    const QStringList records = folder.entryList({QStringLiteral("*") + kRecordSuffix},
                                                 QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : records) {
        QVariantMap entry = readRecord(folder, name);
        if (!entry.isEmpty())
            entries.append(entry);
    }
    std::stable_sort(entries.begin(), entries.end(), newerFirst);
    return entries;
}

QVariantMap ProjectSafety::findVersion(const QString &file) const
{
    if (file.isEmpty())
        return QVariantMap();
    const QString key = Canvas::canonicalPath(file);
    // Copies are named by their digest, so at most one entry has a given path.
    const QVariantList entries = versions();
    for (const QVariant &item : entries) {
        const QVariantMap entry = item.toMap();
        if (Canvas::canonicalPath(entry.value(QStringLiteral("path")).toString()) == key)
            return entry;
    }
    return QVariantMap();
}

bool ProjectSafety::verifyVersion(const QString &file)
{
    const QVariantMap entry = findVersion(file);
    if (entry.isEmpty())
        return refuse(kNoSuchVersion);
    // Every listed entry has a digest; an unreadable copy (empty digest) never matches it.
    const QByteArray digest = fileSha256(entry.value(QStringLiteral("path")).toString());
    if (digest.isEmpty() || digest != entry.value(QStringLiteral("sha256")).toString().toLatin1())
        return refuse(kVersionDamaged);
    m_lastError.clear();
    emit changed();
    return true;
}

QVariantList ProjectSafety::comments() const
{
    return QVariantList();
}

QString ProjectSafety::approval() const
{
    return QStringLiteral("draft");
}

void ProjectSafety::refresh()
{
    emit changed();
}

bool ProjectSafety::restoreCopy(const QString &version, const QString &inputDestination)
{
    const QUrl url(inputDestination);
    const QString destination = url.isLocalFile() ? url.toLocalFile() : inputDestination;

    const QVariantMap entry = findVersion(version);
    if (entry.isEmpty())
        return refuse(kNoSuchVersion);
    const QFileInfo target(destination);
    if (destination.isEmpty() || target.exists() || target.isSymLink())
        return refuse(kNeedNewName);
    if (target.suffix().compare(QFileInfo(m_path).suffix(), Qt::CaseInsensitive) != 0)
        return refuse(kSuffixDiffers);

    QFile source(entry.value(QStringLiteral("path")).toString());
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return refuse(deviceError(source, kReadFailed));

    // The copy grows under a temporary name beside the destination and takes the destination's
    // name only once complete and verified: an interrupted restore leaves no broken project under
    // the new name.
    const QString finalPath = target.absoluteFilePath();
    QFile part;
    bool created = false;
    for (int attempt = 0; attempt < 8 && !created; ++attempt) {
        part.setFileName(finalPath + QLatin1Char('.')
                         + QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part"));
        created = part.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (!created && !QFileInfo(part.fileName()).exists() && !QFileInfo(part.fileName()).isSymLink())
            break; // not a name clash: the folder itself refuses
    }
    if (!created)
        return refuse(deviceError(part, kWriteFailed));

    Canvas::Sha256 hash;
    const bool copied = streamInto(source, hash, &part) == Stream::Done
                        && hash.hex() == entry.value(QStringLiteral("sha256")).toString().toLatin1();
    const Canvas::PlaceResult placed = copied ? Canvas::placeNewFile(part, finalPath) : Canvas::PlaceResult::Failed;
    if (placed != Canvas::PlaceResult::Placed) {
        part.close();
        QFile::remove(part.fileName());
        // Something was created under the name while the copy was made: it is kept.
        return refuse(placed == Canvas::PlaceResult::NameTaken ? kNeedNewName : kRestoreFailed);
    }
    m_lastError.clear();
    emit changed();
    return true;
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

bool ProjectSafety::refuse(const QString &message, QString *error)
{
    m_lastError = message;
    if (error)
        *error = message;
    emit changed();
    return false;
}

} // namespace Mimbrel

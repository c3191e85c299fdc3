/*
 * Brings a model folder into line with a file list, and judges cheaply whether it already is.
 * Preparing runs in a fixed order: take the lock, check the list, compare free space, drop the old
 * record, fetch the files, extract the archives, write the new record. Because the record goes
 * first and comes back last, an interrupted run leaves a folder that the cheap test refuses.
 * Failures travel back as the text to show, and an empty text means success.
 */
#include "ai/modelinstaller.h"

#include "io/jsonfile.h"
#include "io/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QStorageInfo>
#include <QUrl>

#include <limits>

namespace Canvas {

namespace {

const QString kZipPrefix = QStringLiteral("zip:");
const QString kReadyName = QStringLiteral("ready.json");
const QString kLockName = QStringLiteral("use.lock");
// The record is a few dozen bytes; anything much larger was not written here.
constexpr qint64 kMaxReadyBytes = 64 * 1024;

const DownloadTexts &downloadTexts()
{
    // Filled by position, so the order must follow the fields of DownloadTexts; two swapped lines
    // would still compile and show the wrong message.
    static const DownloadTexts texts{
        QStringLiteral("ファイルを確認しています…"),
        QStringLiteral("中止しました"),
        QStringLiteral("ダウンロード先にリンクがあります"),
        QStringLiteral("途中のファイルを読めません"),
        QStringLiteral("途中のファイルを更新できません"),
        QStringLiteral("ダウンロード先を開けません"),
        QStringLiteral("ダウンロードできませんでした。もう一度実行すると続きから再開します"),
        QStringLiteral("ダウンロードしたファイルの確認に失敗しました。もう一度お試しください"),
        QStringLiteral("ダウンロードしたファイルを配置できません"),
    };
    return texts;
}

const ArchiveTexts &archiveTexts()
{
    static const ArchiveTexts texts{
        QStringLiteral("中止しました"),
        QStringLiteral("展開するファイルの構成が不正です"),
        QStringLiteral("展開するファイルの形式が不正です"),
        QStringLiteral("ファイルを展開できません"),
        QStringLiteral("ファイルを展開できません"),
    };
    return texts;
}

bool isRaised(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

bool isArchive(const ModelFile &entry)
{
    return entry.kind.startsWith(kZipPrefix);
}

QString extractionFolder(const ModelFile &entry)
{
    // Meaningful only after isArchive: "zip:sets/a" gives "sets/a", while a kind without the
    // prefix would just lose its first four characters.
    return entry.kind.mid(kZipPrefix.size());
}

bool hasExactSize(const QString &path, qint64 bytes)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() == bytes;
}

// Sums of sizes that a list far beyond any disk cannot wrap around.
qint64 addSaturated(qint64 sum, qint64 bytes)
{
    // Compares with the room left instead of adding first, as the addition itself could overflow:
    // with sum 5 below the maximum and bytes 10, 10 > 5 gives the maximum. sum must not be
    // negative; callers reject sizes of zero or less and clamp the extra space to 0.
    return bytes > std::numeric_limits<qint64>::max() - sum ? std::numeric_limits<qint64>::max() : sum + bytes;
}

qint64 storageBytesAvailable(const QString &root)
{
    const QStorageInfo storage(root);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

} // namespace

QString modelListSignature(const QList<ModelFile> &files)
{
    QString text;
    // The line breaks keep neighbouring fields apart, so "ab" then "c" does not hash like "a" then
    // "bc". Reordering the list changes the result too, and a prepared folder then counts as not
    // ready.
    for (const ModelFile &entry : files)
        text += entry.path + QLatin1Char('\n') + entry.sha256 + QLatin1Char('\n') + entry.kind + QLatin1Char('\n');
    Sha256 hash;
    hash.add(text.toUtf8());
    return QString::fromLatin1(hash.hex());
}

bool isModelFolderReady(const QString &root, const QList<ModelFile> &files)
{
    if (files.isEmpty() || !hasNoLinkAlongPath(root, kReadyName))
        return false;
    QFile ready(root + QLatin1Char('/') + kReadyName);
    if (!QFileInfo(ready.fileName()).isFile() || !ready.open(QIODevice::ReadOnly))
        return false;
    // One byte past the limit is enough to recognise an oversized file without loading the rest.
    const QByteArray text = ready.read(kMaxReadyBytes + 1);
    if (text.size() > kMaxReadyBytes)
        return false;
    // Broken JSON or a missing key ends as an empty string here, which cannot equal a 64-digit
    // signature, so the folder reads as not ready.
    const QString recorded = QJsonDocument::fromJson(text).object().value(QLatin1String("files")).toString();
    if (recorded != modelListSignature(files))
        return false;
    for (const ModelFile &entry : files) {
        if (!hasNoLinkAlongPath(root, entry.path))
            return false;
        const QString path = root + QLatin1Char('/') + entry.path;
        if (entry.kind.isEmpty() && !hasExactSize(path, entry.bytes))
            return false;
        // The archive file itself is not measured. Deleting it after extraction leaves the folder
        // ready, but the next preparation downloads it again.
        if (isArchive(entry)) {
            const QString folder = extractionFolder(entry);
            if (!hasNoLinkAlongPath(root, folder) || !QFileInfo(root + QLatin1Char('/') + folder).isDir())
                return false;
        }
    }
    return true;
}

QString prepareModelFolder(const QString &root, const QList<ModelFile> &files, const std::atomic<bool> *cancel,
                           const ModelProgress &progress, qint64 extraFreeBytes, const ModelFolderLimits &limits)
{
    auto report = [&progress](qint64 done, qint64 total, const QString &text) {
        if (progress)
            progress(done, total, text);
    };

    if (files.isEmpty())
        return QStringLiteral("準備するファイルが見つかりません");
    if (QDir::isRelativePath(root) || !QDir().mkpath(root))
        return QStringLiteral("保存先を作成できません");
    // hasNoLinkAlongPath leaves root untested, so root gets its own check. This comes before
    // locking because taking the lock writes a file into the folder.
    if (isLinkOrJunction(root) || !hasNoLinkAlongPath(root, kLockName) || !hasNoLinkAlongPath(root, kReadyName))
        return QStringLiteral("保存先にリンクがあります");

    QLockFile lock(root + QLatin1Char('/') + kLockName);
    // Zero turns off expiry by age; otherwise a long download could outlast the default limit and
    // let a second process take the lock. The destructor releases it on each return below.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return QStringLiteral("別のウィンドウで準備しています");

    qint64 total = 0;
    qint64 missing = 0;
    // The list is checked to its end before the record is removed or a download starts, so a bad
    // entry leaves an existing record in place.
    for (const ModelFile &entry : files) {
        if (!hasNoLinkAlongPath(root, entry.path) || entry.bytes <= 0 || entry.sha256.size() != 64
            || !QUrl(entry.url).scheme().startsWith(QLatin1String("https")))
            return QStringLiteral("ファイルの情報が不正です");
        if (isArchive(entry) && !hasNoLinkAlongPath(root, extractionFolder(entry)))
            return QStringLiteral("展開先が不正です");
        total = addSaturated(total, entry.bytes);
        // A file with the right size needs no more space; a partly downloaded one counts in full,
        // since its ".part" bytes are not subtracted. With 3 GB present, 1 GB absent and 2 GB
        // extra, 3 GB must be free.
        if (!hasExactSize(root + QLatin1Char('/') + entry.path, entry.bytes))
            missing = addSaturated(missing, entry.bytes);
    }

    const qint64 available = limits.bytesAvailable ? limits.bytesAvailable(root) : storageBytesAvailable(root);
    // A negative answer means the free space is unknown, and the check is skipped.
    if (available >= 0 && available < addSaturated(std::max<qint64>(extraFreeBytes, 0), missing))
        return QStringLiteral("準備には、ダウンロード分に加えて%1GBの空き容量が必要です")
            .arg(double(extraFreeBytes) / double(qint64(1) << 30), 0, 'f', 1);

    // From here the folder counts as not prepared until the new record is written.
    const QString readyPath = root + QLatin1Char('/') + kReadyName;
    if (QFileInfo::exists(readyPath) && !QFile::remove(readyPath))
        return QStringLiteral("準備の記録を保存できません");
    QNetworkAccessManager network;

    qint64 done = 0;
    for (const ModelFile &entry : files) {
        const QString failure = fetchModelFile(network, root, entry, cancel, progress, done, total, downloadTexts());
        if (!failure.isEmpty())
            return failure;
    }

    // Extraction waits until the whole list has been fetched and verified. It runs again for
    // archives whose folder already exists.
    for (const ModelFile &entry : files) {
        if (!isArchive(entry))
            continue;
        if (isRaised(cancel))
            return archiveTexts().cancelled;
        report(done, total, QStringLiteral("展開しています…"));
        const QString failure = extractModelArchive(root, root + QLatin1Char('/') + entry.path, extractionFolder(entry),
                                                    cancel, limits.archive, archiveTexts());
        if (!failure.isEmpty())
            return failure;
    }

    const QJsonObject record{{QStringLiteral("version"), 1}, {QStringLiteral("files"), modelListSignature(files)}};
    if (!writeJsonFile(readyPath, record, QJsonDocument::Compact))
        return QStringLiteral("準備の記録を保存できません");

    report(total, total, QStringLiteral("準備できました"));
    return QString();
}

} // namespace Canvas

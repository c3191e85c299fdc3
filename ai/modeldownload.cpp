#include "ai/modeldownload.h"

#include "io/sha256.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Canvas {

namespace {

constexpr qint64 kHashBlockBytes = qint64(8) << 20;
constexpr qint64 kReadBufferBytes = qint64(4) << 20;
constexpr int kTransferTimeoutMs = 120000;
constexpr int kTickMs = 200;

bool isRaised(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

enum class HashRead { Done, Cancelled, Failed };

// Reads the open file from its position to the end in 8 MiB blocks into the hash, checking the
// cancel flag before each block; *read receives the bytes taken. A helper thread reads the next
// block while this one hashes the last, so copying out of the page cache costs no time beside the
// hash, which sets the pace (the local generation's install hashes about 9 GB every time).
HashRead hashFileInto(QFile &file, Sha256 &hash, const std::atomic<bool> *cancel, qint64 *read)
{
    struct Slot {
        QByteArray bytes;
        qint64 length = 0; // bytes in the block; 0 at the end, -1 after a read error
        bool full = false;
    };
    Slot blocks[2];
    for (Slot &slot : blocks)
        slot.bytes.resize(kHashBlockBytes);
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;

    // The file belongs to the reader until it has been joined.
    std::thread reader([&] {
        for (int next = 0;; next ^= 1) {
            Slot &slot = blocks[next];
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || !slot.full; });
                if (stop)
                    return;
            }
            qint64 got = file.read(slot.bytes.data(), kHashBlockBytes);
            if (got == 0 && file.error() != QFileDevice::NoError)
                got = -1;
            {
                std::lock_guard lock(mutex);
                slot.length = got;
                slot.full = true;
            }
            changed.notify_all();
            if (got <= 0)
                return;
        }
    });

    HashRead result = HashRead::Done;
    qint64 total = 0;
    for (int next = 0;; next ^= 1) {
        if (isRaised(cancel)) {
            result = HashRead::Cancelled;
            break;
        }
        Slot &slot = blocks[next];
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return slot.full; });
        }
        if (slot.length <= 0) {
            result = slot.length < 0 ? HashRead::Failed : HashRead::Done;
            break;
        }
        hash.add(QByteArrayView(slot.bytes.constData(), slot.length));
        total += slot.length;
        {
            std::lock_guard lock(mutex);
            slot.full = false;
        }
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    reader.join();
    if (read)
        *read = total;
    return result;
}

void failDownload(ModelDownload &download, QNetworkReply *reply)
{
    download.failed = true;
    reply->abort();
}

} // namespace

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || !QDir::isRelativePath(path) || path.contains(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':')))
        return false;
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'))) {
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return false;
    }
    return true;
}

bool isLinkOrJunction(const QString &path)
{
    // QFileInfo looks at the entry itself (lstat), not at what a link points to.
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
}

bool hasNoLinkAlongPath(const QString &root, const QString &relativePath)
{
    if (!isSafeRelativePath(relativePath))
        return false;
    QString walked = root;
    for (const QStringView part : QStringView(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += QLatin1Char('/') + part.toString();
        if (isLinkOrJunction(walked))
            return false;
    }
    return true;
}

bool verifyModelFile(const QString &path, const ModelFile &entry, const std::atomic<bool> *cancel)
{
    // Only a regular file is opened: a FIFO in its place would block the reader.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != entry.bytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    Sha256 hash;
    qint64 read = 0;
    if (hashFileInto(file, hash, cancel, &read) != HashRead::Done || read != entry.bytes)
        return false;
    return QString::fromLatin1(hash.hex()) == entry.sha256;
}

void writeDownloadChunk(ModelDownload &download, QNetworkReply *reply)
{
    if (download.failed)
        return;
    if (!download.headerChecked) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0)
            return; // the header has not arrived; the data waits in the reply
        download.headerChecked = true;
        if (status == 206) {
            const QByteArray expected = "bytes " + QByteArray::number(download.offset) + '-';
            if (!reply->rawHeader("Content-Range").startsWith(expected))
                return failDownload(download, reply);
        } else if (status == 200) {
            if (download.offset > 0) {
                // The server ignored the range and sends the whole file: start it again.
                if (!download.part->resize(0) || !download.part->seek(0))
                    return failDownload(download, reply);
                download.offset = 0;
                download.hash = std::make_unique<Sha256>();
            }
        } else {
            return failDownload(download, reply);
        }
    }
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return;
    if (download.offset + data.size() > download.entry->bytes || download.part->write(data) != data.size())
        return failDownload(download, reply);
    download.hash->add(data);
    download.offset += data.size();
}

QString fetchModelFile(QNetworkAccessManager &network, const QString &root, const ModelFile &entry,
                       const std::atomic<bool> *cancel, const ModelProgress &progress, qint64 &done,
                       qint64 total, const DownloadTexts &texts)
{
    auto report = [&progress](qint64 now, qint64 all, const QString &text) {
        if (progress)
            progress(now, all, text);
    };

    if (isRaised(cancel))
        return texts.cancelled;
    report(done, total, texts.checking);
    const QString target = root + QLatin1Char('/') + entry.path;
    if (verifyModelFile(target, entry, cancel)) {
        done += entry.bytes;
        return QString();
    }

    if (isRaised(cancel))
        return texts.cancelled;
    QDir().mkpath(QFileInfo(target).absolutePath()); // a failure shows when the ".part" file will not open
    if (!hasNoLinkAlongPath(root, entry.path + QStringLiteral(".part")))
        return texts.partLinked;

    // Resume what an earlier attempt left, if it can be part of this file.
    const QString partPath = target + QStringLiteral(".part");
    ModelDownload download;
    download.entry = &entry;
    download.hash = std::make_unique<Sha256>();
    QFile part(partPath);
    const QFileInfo partInfo(partPath);
    if (partInfo.isFile() && partInfo.size() > 0 && partInfo.size() < entry.bytes
        && part.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        switch (hashFileInto(part, *download.hash, cancel, &download.offset)) {
        case HashRead::Cancelled:
            return texts.cancelled;
        case HashRead::Failed:
            return texts.partUnreadable;
        case HashRead::Done:
            break;
        }
        part.close();
    } else if (partInfo.exists() && !QFile::remove(partPath)) {
        return texts.partStuck;
    }

    // Unbuffered, so a short write shows at the write that made it.
    if (!part.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return texts.partUnopenable;
    download.part = &part;

    QNetworkRequest request{QUrl(entry.url)};
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (download.offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(download.offset) + '-');
    const std::unique_ptr<QNetworkReply> reply(network.get(request));
    reply->setReadBufferSize(kReadBufferBytes);
    download.headerChecked = false;
    download.failed = false;

    QEventLoop loop;
    QTimer tick;
    tick.setInterval(kTickMs);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop,
                     [&download, &reply] { writeDownloadChunk(download, reply.get()); });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (isRaised(cancel))
            reply->abort();
        report(done + download.offset, total, QString());
    });
    tick.start();
    if (!reply->isFinished())
        loop.exec();
    tick.stop();

    bool succeeded = false;
    if (!download.failed && reply->error() == QNetworkReply::NoError) {
        writeDownloadChunk(download, reply.get()); // whatever arrived after the last readyRead
        succeeded = !download.failed && reply->error() == QNetworkReply::NoError;
    }
    const qint64 received = download.offset;
    const QString digest = QString::fromLatin1(download.hash->hex());
    part.close();

    if (isRaised(cancel))
        return texts.cancelled;
    if (!succeeded)
        return texts.failed;
    if (received != entry.bytes || digest != entry.sha256) {
        QFile::remove(partPath);
        return texts.mismatch;
    }
    if ((QFileInfo::exists(target) || isLinkOrJunction(target)) && !QFile::remove(target))
        return texts.notPlaced;
    if (!QFile::rename(partPath, target))
        return texts.notPlaced;
    done += entry.bytes;
    return QString();
}

} // namespace Canvas

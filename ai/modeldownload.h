#pragma once

// The download-and-verify core shared by everything that fills a model folder from a file list:
// the list record, the path and link checks, the digest check of a file on disk, and one file's
// resumable HTTPS download into its ".part" file. The messages come from the caller, so each
// installer keeps its own wording over the same steps.

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace Canvas {

class Sha256;

// One file of a model folder's list.
struct ModelFile {
    QString path;   // relative to the folder, '/'-separated
    QString url;    // HTTPS address
    QString sha256; // 64 lower-case hex digits of the whole file, compared exactly
    QString kind;   // empty for a plain file; "zip:" + folder for an archive extracted there
    qint64 bytes = 0;
};

// Progress of a preparation: bytes done, bytes in all, and a status text (empty leaves the
// caller's status as it is). Called on the preparing thread.
using ModelProgress = std::function<void(qint64 done, qint64 total, const QString &text)>;

// Non-empty, relative, without '\' or ':', and no '/'-separated part is ".." or "." (empty parts,
// as in "a//b" or a trailing '/', are allowed).
bool isSafeRelativePath(const QString &path);

// A symbolic link (or, where the file system has them, a junction), itself rather than what it
// points at.
bool isLinkOrJunction(const QString &path);

// The path is safe (isSafeRelativePath) and none of root/first, root/first/second, ... up to the
// whole path is a link. Parts that do not exist are not links; root itself is not tested.
bool hasNoLinkAlongPath(const QString &root, const QString &relativePath);

// The regular file at path has exactly entry.bytes bytes and its SHA-256, read in 8 MiB blocks, is
// entry.sha256. False when it cannot be read, and as soon as *cancel is raised.
bool verifyModelFile(const QString &path, const ModelFile &entry, const std::atomic<bool> *cancel);

// The state of one running download.
struct ModelDownload {
    const ModelFile *entry = nullptr;
    QFile *part = nullptr;          // the ".part" file, open for appending
    std::unique_ptr<Sha256> hash;   // over the ".part" content from its first byte
    qint64 offset = 0;              // bytes in the ".part" file
    bool headerChecked = false;
    bool failed = false;
};

// The handler of the reply's readyRead: checks the status and range once it is known (a server
// that ignored the range restarts the file), then appends what arrived and hashes it. Anything
// wrong, or more data than the entry has, marks the download failed and aborts the reply without
// writing that data.
void writeDownloadChunk(ModelDownload &download, QNetworkReply *reply);

// What one installer says at each step of fetchModelFile.
struct DownloadTexts {
    QString checking;       // progress text while an existing file is verified
    QString cancelled;
    QString partLinked;     // the ".part" path has a link along it
    QString partUnreadable; // the ".part" file to resume cannot be read back
    QString partStuck;      // an unusable ".part" file cannot be deleted
    QString partUnopenable; // the ".part" file cannot be opened for appending
    QString failed;         // network error, time-out, refusal or a broken answer
    QString mismatch;       // downloaded size or digest is wrong (the ".part" file is deleted)
    QString notPlaced;      // the verified ".part" file cannot replace the target
};

// Makes root/entry.path a verified copy of the entry: a file already there that verifies is kept;
// otherwise the file is downloaded into root/entry.path + ".part", resuming what an earlier attempt
// left, checked for size and digest, and renamed into place. Reports (done, total, checking), then
// (done + bytes so far, total, "") every 200 ms while the download runs, and polls *cancel at the
// same pace. On success adds entry.bytes to done and returns an empty text, else the caller's text
// for the step that failed. A ".part" file survives a cancel or a network failure. Runs on the
// calling thread with a local event loop; network must live on that thread.
QString fetchModelFile(QNetworkAccessManager &network, const QString &root, const ModelFile &entry,
                       const std::atomic<bool> *cancel, const ModelProgress &progress, qint64 &done,
                       qint64 total, const DownloadTexts &texts);

} // namespace Canvas

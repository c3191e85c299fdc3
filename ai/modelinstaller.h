#pragma once

// Preparing a model folder from its fixed file list: under the folder's "use.lock", every listed
// file is verified or downloaded with resume (ai/modeldownload.h), every "zip:" archive is
// extracted (ai/modelarchive.h), and "ready.json" records the list's fingerprint as the last step.
// isModelFolderReady is the cheap test that decides whether a job must prepare first.

#include "ai/modelarchive.h"
#include "ai/modeldownload.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

namespace Canvas {

// SHA-256 over path, "\n", sha256, "\n", kind, "\n" of every entry in list order, as 64 lower-case
// hex digits. Addresses and sizes take no part: moving a download keeps a prepared folder ready.
QString modelListSignature(const QList<ModelFile> &files);

// True when the list is non-empty, root's "ready.json" holds the list's fingerprint in "files",
// and every entry is in place: no link along its path, a plain file with exactly its bytes (sizes
// only, no digest), an archive's extraction folder present. Takes no lock.
bool isModelFolderReady(const QString &root, const QList<ModelFile> &files);

struct ModelFolderLimits {
    ArchiveLimits archive;
    // The bytes free on root's volume, or a negative number when that cannot be told; the storage
    // information of root when not set.
    std::function<qint64(const QString &root)> bytesAvailable;
};

// Prepares root (absolute) for the list. Runs synchronously on the calling thread with its own
// network access manager and one local event loop per download; only *cancel (read) and progress
// are shared with the caller. extraFreeBytes is the space the caller wants left beyond the
// downloads. Returns an empty text when the folder is prepared, else the Japanese reason. A failure
// or a cancel keeps verified, moved and extracted files and every ".part" file for the next run,
// and leaves no "ready.json".
QString prepareModelFolder(const QString &root, const QList<ModelFile> &files, const std::atomic<bool> *cancel,
                           const ModelProgress &progress, qint64 extraFreeBytes,
                           const ModelFolderLimits &limits = ModelFolderLimits());

} // namespace Canvas

#pragma once

// Extraction of a verified ZIP archive into a folder of a model folder, with strict names, no
// links and size limits, streaming every member in blocks into its save file. The messages come
// from the caller, as with the downloads (ai/modeldownload.h).

#include <QString>

#include <atomic>

namespace Canvas {

struct ArchiveLimits {
    qint64 memberBytes = qint64(1) << 30;  // one member's uncompressed size
    qint64 archiveBytes = qint64(4) << 30; // all members of one archive together
};

struct ArchiveTexts {
    QString cancelled;
    QString badLayout;  // unsafe name, a link member or on the way, or a size beyond the limits
    QString badKind;    // a member that is neither folder nor file
    QString notWritten; // a member that cannot be read in full or written
    QString unreadable; // the archive itself cannot be read
};

// Extracts the archive at archivePath into root/folder, member by member in the archive's order.
// Every member's name must be a safe relative path and no path from root down to the member's
// place may be a link; a member may hold at most limits.memberBytes and the members before and
// including it at most limits.archiveBytes, which is decided from the sizes the archive declares
// before anything of the member is written. Files are written through save files, so an existing
// file is replaced whole or not at all. Returns an empty text, or the caller's text for the first
// failure; what was extracted before it stays.
QString extractModelArchive(const QString &root, const QString &archivePath, const QString &folder,
                            const std::atomic<bool> *cancel, const ArchiveLimits &limits, const ArchiveTexts &texts);

} // namespace Canvas

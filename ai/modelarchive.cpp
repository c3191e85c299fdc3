/*
 * Unpacks a ZIP archive member by member, checking each member's name, type, path and declared
 * size before writing it. File contents pass through one reused block into a save file, which
 * replaces the target on commit. The first failure ends the run with one of the caller's texts,
 * and an empty text means success, also for an archive without members.
 */
#include "ai/modelarchive.h"

#include "ai/modeldownload.h"
#include "io/ziparchive.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>

namespace Canvas {

namespace {

constexpr qint64 kCopyBlockBytes = qint64(1) << 20;

enum class MemberType { File, Folder, Link, Other };

// Unix archivers keep the member's file mode in the upper 16 bits of the external attributes;
// other hosts leave them zero, and then the name says whether it is a folder. The mode is read
// whatever host the archive names, so a link never passes for a file.
MemberType memberType(const ZipEntryInfo &info)
{
    constexpr quint32 kTypeMask = 0170000u, kLink = 0120000u, kFolder = 0040000u, kRegular = 0100000u;
    // For example, attributes 0x81A40000 shift down to octal 0100644, and the mask leaves 0100000,
    // a regular file.
    const quint32 type = (info.externalAttributes >> 16) & kTypeMask;
    if (type == kLink)
        return MemberType::Link;
    if (type == 0)
        return info.directory ? MemberType::Folder : MemberType::File;
    if (type == kFolder)
        return MemberType::Folder;
    // A regular-file mode on an entry marked as a folder contradicts itself and falls through to
    // Other.
    if (type == kRegular && !info.directory)
        return MemberType::File;
    return MemberType::Other;
}

bool isRaised(const std::atomic<bool> *cancel)
{
    // A null flag means the run cannot be cancelled. Relaxed order is enough, as the flag guards
    // no other data.
    return cancel && cancel->load(std::memory_order_relaxed);
}

} // namespace

QString extractModelArchive(const QString &root, const QString &archivePath, const QString &folder,
                            const std::atomic<bool> *cancel, const ArchiveLimits &limits, const ArchiveTexts &texts)
{
    const ZipReader reader(archivePath);
    if (!reader.isOpen())
        return texts.unreadable;

    QByteArray block;
    qint64 extracted = 0;
    const qint64 count = reader.entryCount();
    for (qint64 index = 0; index < count; ++index) {
        const std::optional<ZipEntryInfo> info = reader.entryInfo(index);
        if (!info)
            return texts.unreadable;
        const QString place = folder + QLatin1Char('/') + info->name;
        const MemberType type = memberType(*info);
        // Comparing with the remainder avoids a sum that could overflow: with 4 GiB allowed and
        // 3.5 GiB counted, a member of 0.75 GiB is refused. Type Other passes here and gets its
        // own text below.
        if (!isSafeRelativePath(info->name) || type == MemberType::Link || !hasNoLinkAlongPath(root, place)
            || info->size > limits.memberBytes || info->size > limits.archiveBytes - extracted)
            return texts.badLayout;
        extracted += info->size;
        if (isRaised(cancel))
            return texts.cancelled;

        const QString target = root + QLatin1Char('/') + place;
        if (type == MemberType::Folder) {
            if (!QDir().mkpath(target))
                return texts.notWritten;
            continue;
        }
        if (type != MemberType::File)
            return texts.badKind;

        // An archive need not list a folder before the files in it.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return texts.notWritten;
        const std::unique_ptr<ZipEntryStream> stream = reader.openEntry(index);
        // The limits were applied to the declared size, so the stream has to agree with it.
        if (!stream || stream->size() != info->size)
            return texts.notWritten;
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly))
            return texts.notWritten;
        if (block.isEmpty())
            block.resize(kCopyBlockBytes);
        for (;;) {
            // Checked for each block, so cancelling a large member takes effect within about 1 MiB
            // of copying.
            if (isRaised(cancel)) {
                file.cancelWriting();
                return texts.cancelled;
            }
            // The stream checks the member's length and CRC at its end: 0 only after both matched.
            const qint64 got = stream->read(block.data(), block.size());
            if (got < 0 || (got > 0 && file.write(block.constData(), got) != got)) {
                file.cancelWriting();
                return texts.notWritten;
            }
            if (got == 0)
                break;
        }
        // The target is replaced only here; a return before this point discards the temporary
        // file.
        if (!file.commit())
            return texts.notWritten;
    }
    return QString();
}

} // namespace Canvas

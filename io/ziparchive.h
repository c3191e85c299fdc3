#pragma once

// ZIP archives through libzip, which writes ZIP64 records whenever an entry, an offset or the
// entry count outgrows the classic 32-bit fields, so archives of any size read back.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QIODevice;
struct zip;

namespace Canvas {

struct ZipEntry {
    QString name;
    QByteArray data;
    bool deflate = false; // stored as it is otherwise
};

// Writes the entries, in the given order, as a complete archive into the device, which must be
// open for writing, seekable and positioned at its start. Every entry carries the given time.
// The device is closed at the end, as an archive writer does; pass a Mimbrel::BorrowedWriteDevice
// to keep the real target open. False with libzip's reason when anything failed, a short or
// failed write of the device included.
bool writeZipArchive(QIODevice &device, const QList<ZipEntry> &entries, const QDateTime &entryTime,
                     QString *error = nullptr);

// Read access to an archive on disk. The archive is checked for consistency when it is opened
// (central directory against the local headers, no duplicate names).
class ZipReader {
public:
    explicit ZipReader(const QString &path);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return m_archive != nullptr; }
    // The whole entry, decompressed and CRC-checked; nothing when it is missing, larger than
    // maxBytes or cannot be read in full.
    std::optional<QByteArray> read(const QString &name, qint64 maxBytes) const;

private:
    zip *m_archive = nullptr;
};

} // namespace Canvas

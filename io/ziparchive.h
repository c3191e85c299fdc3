#pragma once

// ZIP archives through libzip, which writes ZIP64 records whenever an entry, an offset or the
// entry count outgrows the classic 32-bit fields, so archives of any size read back.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QIODevice;
struct zip;
struct zip_file;

namespace Canvas {

struct ZipEntry {
    QString name;
    QByteArray data;
    bool deflate = false; // stored as it is otherwise
    // The CRC-32 of data when the caller already has it (a stored entry is then written without
    // reading its bytes for the sum); computed otherwise. It must be data's: nothing checks it.
    std::optional<quint32> crc;
};

// Writes the entries, in the given order, as a complete archive into the device, which must be
// open for writing, seekable and positioned at its start. Every entry carries the given time.
// The device is closed at the end, as an archive writer does; pass a Mimbrel::BorrowedWriteDevice
// to keep the real target open. False with libzip's reason when anything failed, a short or
// failed write of the device included.
//
// The archive is libzip's, byte for byte. Archives that fit the classic 32-bit records (all but
// those of about 4 GiB and more) are written here in one pass, each entry's bytes handed to the
// device as they are; libzip itself writes the rest, the ZIP64 records included.
bool writeZipArchive(QIODevice &device, const QList<ZipEntry> &entries, const QDateTime &entryTime,
                     QString *error = nullptr);

// Writes an archive entry by entry, for a caller that is still making the later entries while
// the earlier ones are written; the bytes are writeZipArchive's for the same entries. Only for
// archives of the classic records: names that pass namesFit, and well under 4 GiB in all (add
// fails past that, as it does on a name it was not meant to get). The device is as for
// writeZipArchive and is closed by finish().
class ZipStreamWriter {
public:
    ZipStreamWriter(QIODevice &device, const QDateTime &entryTime);
    ~ZipStreamWriter();
    ZipStreamWriter(const ZipStreamWriter &) = delete;
    ZipStreamWriter &operator=(const ZipStreamWriter &) = delete;

    // Well below 4 GiB: an archive whose entries stay under this many bytes in all can be
    // streamed (the central directory included).
    static constexpr quint64 kLimit = 0xF0000000u;
    // True when every name can be written this way, none twice.
    static bool namesFit(const QStringList &names);

    // Appends the entry (its CRC-32 is summed when not given). False, with errorString(), once a
    // write failed or the entry does not fit; after that every call fails.
    bool add(const ZipEntry &entry);
    // Writes the central directory and closes the device.
    bool finish();
    QString errorString() const;

private:
    struct Written;
    struct State;
    std::unique_ptr<State> d;
};

// True when every name, written as writeZipArchive writes it, is found again by ZipReader's
// lookup. libzip stores any name it is given, but on reading it takes names with C0 control
// characters (other than tab, line feed and carriage return) for another encoding and converts
// them, so such an entry could never be looked up again. firstBad receives the first name that
// fails.
bool zipNamesReadBack(const QStringList &names, QString *firstBad = nullptr);

// One entry as the central directory describes it.
struct ZipEntryInfo {
    qint64 index = -1;
    QString name;
    qint64 size = 0;           // uncompressed bytes
    qint64 compressedSize = 0; // bytes stored in the archive
    bool compressed = false;   // any method but "stored"
    bool directory = false;    // the name ends with "/"
    QDateTime modified;        // invalid when the archive does not say
    // The "version made by" host (3 = Unix, 0 = MS-DOS) and the external attributes: for Unix
    // hosts the file mode sits in the upper 16 bits (S_IFLNK marks a symbolic link).
    quint8 hostSystem = 0;
    quint32 externalAttributes = 0;
};

class ZipEntryStream;

// Read access to an archive on disk or in memory. The archive is checked for consistency when it
// is opened (central directory against the local headers, no duplicate names). One reader and its
// streams belong to one thread at a time.
class ZipReader {
public:
    explicit ZipReader(const QString &path);
    // An archive held in memory; the reader keeps its own reference to the bytes.
    explicit ZipReader(const QByteArray &archive);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return m_archive != nullptr; }
    qint64 entryCount() const;
    // The index of the entry with exactly this name, or -1.
    qint64 indexOf(const QString &name) const;
    std::optional<ZipEntryInfo> entryInfo(qint64 index) const;
    std::optional<ZipEntryInfo> entryInfo(const QString &name) const;

    // Opens an entry for reading in blocks. Null when it is missing, cannot be opened, or declares
    // a size its stored bytes cannot hold (deflate never expands more than about 1032 to 1), so a
    // caller can trust size() before it allocates anything.
    std::unique_ptr<ZipEntryStream> openEntry(qint64 index) const;
    std::unique_ptr<ZipEntryStream> openEntry(const QString &name) const;

    // The whole entry, decompressed and CRC-checked; nothing when it is missing, larger than
    // maxBytes or cannot be read in full.
    std::optional<QByteArray> read(const QString &name, qint64 maxBytes) const;

private:
    QByteArray m_bytes; // the archive itself when it was given in memory
    zip *m_archive = nullptr;
};

// The decompressed bytes of one entry, read block by block. The entry's CRC and length are checked
// when its end is reached: read() returns 0 only after both matched. A stream must not outlive
// the reader that opened it.
class ZipEntryStream {
public:
    ~ZipEntryStream();
    ZipEntryStream(const ZipEntryStream &) = delete;
    ZipEntryStream &operator=(const ZipEntryStream &) = delete;

    // The declared uncompressed size.
    qint64 size() const { return m_size; }
    qint64 position() const { return m_done; }
    // Up to maxLength bytes (more than 0 while data remains); 0 at the verified end; -1 when the
    // data is damaged (CRC, length, inflate) or cannot be read. After -1 every call returns -1.
    qint64 read(char *data, qint64 maxLength);
    bool atEnd() const { return m_finished; }
    bool failed() const { return m_failed; }

private:
    friend class ZipReader;
    ZipEntryStream(zip_file *file, qint64 size) : m_file(file), m_size(size) {}

    zip_file *m_file = nullptr;
    qint64 m_size = 0;
    qint64 m_done = 0;
    bool m_finished = false;
    bool m_failed = false;
};

} // namespace Canvas

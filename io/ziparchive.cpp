#include "io/ziparchive.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QSet>

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <memory>

namespace Canvas {

namespace {

// Passes an archive's bytes on to a Qt device and checks that every write was taken in full.
// libzip (through deviceSinkCallback: on zip_close it streams the local headers and data, seeks
// back to patch each local header, and ends with the central directory) writes in pieces of a
// few kilobytes; they are gathered into writes of 1 MiB, which halves the time a big archive
// takes to reach the disk. Large pieces are copied through the same buffer: handing the device
// an entry's own memory in one large write was several times slower here for freshly encoded
// pictures (122 MiB took 300-400 ms against 60-75 ms through the buffer).
struct DeviceSink {
    static constexpr qsizetype kGather = qsizetype(1) << 20;

    QIODevice *device = nullptr;
    zip_error_t error;
    QByteArray pending;

    // Takes bytes for the device; false (with the error set) when a write was not taken in full.
    bool write(const char *data, qsizetype length)
    {
        if (pending.capacity() < kGather)
            pending.reserve(kGather);
        while (length > 0) {
            const qsizetype piece = std::min(length, kGather - pending.size());
            pending.append(data, piece);
            data += piece;
            length -= piece;
            if (pending.size() == kGather && !flush())
                return false;
        }
        return true;
    }
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Hands the gathered bytes to the device; false (with the error set) when it did not take all.
    bool flush()
    {
        if (pending.isEmpty())
            return true;
        const bool whole = device->write(pending) == pending.size();
        pending.resize(0);
        return whole || fail();
    }
    bool fail()
    {
        zip_error_set(&error, ZIP_ER_WRITE, EIO);
        return false;
    }
};

zip_int64_t deviceSinkCallback(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *sink = static_cast<DeviceSink *>(userdata);
    QIODevice *device = sink->device;
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
            ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
        // There is no previous archive to read: the device receives a new one.
        zip_error_set(&sink->error, ZIP_ER_READ, ENOENT);
        return -1;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        return 0;
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&sink->error, data, length);
    case ZIP_SOURCE_BEGIN_WRITE:
        if (!device->isWritable() || device->isSequential()) {
            zip_error_set(&sink->error, ZIP_ER_OPEN, EBADF);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_WRITE:
        if (!sink->write(static_cast<const char *>(data), qsizetype(length)))
            return -1;
        return zip_int64_t(length);
    case ZIP_SOURCE_SEEK_WRITE: {
        if (!sink->flush())
            return -1;
        const zip_int64_t target = zip_source_seek_compute_offset(zip_uint64_t(device->pos()),
                                                                  zip_uint64_t(device->size()), data, length,
                                                                  &sink->error);
        if (target < 0)
            return -1;
        if (!device->seek(target)) {
            zip_error_set(&sink->error, ZIP_ER_SEEK, EIO);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return device->pos() + sink->pending.size();
    case ZIP_SOURCE_COMMIT_WRITE:
        if (!sink->flush())
            return -1;
        device->close();
        return 0;
    default:
        zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

QString libzipMessage(zip_error_t *error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

bool writeWithLibzip(QIODevice &device, const QList<ZipEntry> &entries, time_t stamp, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };

    DeviceSink sink;
    sink.device = &device;
    zip_error_init(&sink.error);
    zip_error_t openError;
    zip_error_init(&openError);

    zip_source_t *source = zip_source_function_create(deviceSinkCallback, &sink, &openError);
    if (!source) {
        const QString text = libzipMessage(&openError);
        zip_error_fini(&openError);
        zip_error_fini(&sink.error);
        return fail(text);
    }
    zip_t *archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive) {
        const QString text = libzipMessage(&openError);
        zip_source_free(source);
        zip_error_fini(&openError);
        zip_error_fini(&sink.error);
        return fail(text);
    }
    zip_error_fini(&openError);

    auto discard = [&](const QString &text) {
        zip_discard(archive); // frees the source as well
        zip_error_fini(&sink.error);
        return fail(text);
    };

    for (const ZipEntry &entry : entries) {
        // The entries' bytes stay alive in the caller's list until zip_close has read them.
        zip_source_t *data = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        if (!data)
            return discard(QString::fromLocal8Bit(zip_strerror(archive)));
        const zip_int64_t index = zip_file_add(archive, entry.name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            return discard(QString::fromLocal8Bit(zip_strerror(archive)));
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0)
                != 0
            || zip_file_set_mtime(archive, zip_uint64_t(index), stamp, 0) != 0)
            return discard(QString::fromLocal8Bit(zip_strerror(archive)));
    }

    if (zip_close(archive) != 0) {
        // A failure of the device itself is kept by the sink; libzip's own message is less exact.
        const QString text = zip_error_code_zip(&sink.error) != ZIP_ER_OK ? libzipMessage(&sink.error)
                                                                          : QString::fromLocal8Bit(zip_strerror(archive));
        return discard(text);
    }
    zip_error_fini(&sink.error);
    return true;
}

// ---- archives within the classic records, written in one pass

// Below these, an archive needs none of the ZIP64 records: every size and offset and the end of
// the central directory stay well under 4 GiB, and the entry count fits its 16-bit fields.
constexpr quint64 kClassicBytes = ZipStreamWriter::kLimit;
constexpr qsizetype kClassicEntries = 0xFFFE;

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint16 kVersionStored = 10;
constexpr quint16 kVersionDeflated = 20;
constexpr quint16 kMadeByUnix = (3 << 8) | 63; // Unix, specification 6.3, as libzip says
constexpr quint16 kUtf8Name = 1 << 11;
constexpr quint16 kMaximumCompression = 1 << 1; // deflate at level 9
constexpr quint32 kRegularFileMode = 0100666u << 16;

void put16(QByteArray &out, quint16 value)
{
    const char bytes[2] = {char(value & 0xff), char(value >> 8)};
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff), char(value >> 24)};
    out.append(bytes, 4);
}

// The time stamp of every entry: the given time, or now when it is invalid.
time_t stampOf(const QDateTime &entryTime)
{
    return time_t((entryTime.isValid() ? entryTime : QDateTime::currentDateTime()).toSecsSinceEpoch());
}

// The MS-DOS time and date of a time stamp, in local time, years before 1980 taken as 1980: what
// libzip records.
void dosTimeOf(time_t stamp, quint16 *time, quint16 *date)
{
    struct tm local;
    if (!localtime_r(&stamp, &local)) {
        *date = (1 << 5) + 1; // 1980-01-01
        *time = 0;
        return;
    }
    if (local.tm_year < 80)
        local.tm_year = 80;
    *date = quint16(((local.tm_year + 1900 - 1980) << 9) + ((local.tm_mon + 1) << 5) + local.tm_mday);
    *time = quint16((local.tm_hour << 11) + (local.tm_min << 5) + (local.tm_sec >> 1));
}

// A raw deflate stream as libzip makes it: zlib at level 9, the largest window and memory level.
std::optional<QByteArray> deflated(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const qsizetype length = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    out.truncate(length);
    return out;
}

// A name as libzip stores it (UTF-8 up to a NUL, as it takes C strings), when this writer can
// write it as libzip would: not empty, not too long and not a folder's, for which libzip records
// another version and mode. libzip itself refuses or marks those in its own ways.
std::optional<QByteArray> classicName(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    if (bytes.isEmpty() || bytes.size() > 0xFFFF || bytes.endsWith('/'))
        return std::nullopt;
    return bytes;
}

} // namespace

// ---- archives within the classic records, written entry by entry

// One entry as the central directory will describe it.
struct ZipStreamWriter::Written {
    QByteArray name;
    quint32 crc = 0;
    quint64 size = 0;   // uncompressed
    quint64 stored = 0; // bytes in the archive
    bool deflated = false;
    quint64 offset = 0; // of the local header
};

struct ZipStreamWriter::State {
    quint16 time = 0;
    quint16 date = 0;
    QString message;
    bool failed = false;
    DeviceSink sink; // its error holds the reason of a failure
    QList<Written> written;
    QSet<QByteArray> names;
    quint64 at = 0;
    quint64 directoryBytes = 0; // of the records of the entries so far

    bool fail(int code, int system)
    {
        if (!failed) {
            zip_error_set(&sink.error, code, system);
            message = libzipMessage(&sink.error);
        }
        failed = true;
        return false;
    }
    bool failFromSink()
    {
        if (!failed)
            message = libzipMessage(&sink.error);
        failed = true;
        return false;
    }
    // The fields a local header and its central directory record share.
    void putCommon(QByteArray &out, const Written &entry) const
    {
        put16(out, entry.deflated ? kVersionDeflated : kVersionStored);
        put16(out, kUtf8Name | (entry.deflated ? kMaximumCompression : 0));
        put16(out, entry.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
        put16(out, time);
        put16(out, date);
        put32(out, entry.crc);
        put32(out, quint32(entry.stored));
        put32(out, quint32(entry.size));
        put16(out, quint16(entry.name.size()));
        put16(out, 0); // no extra field
    }
};

bool ZipStreamWriter::namesFit(const QStringList &names)
{
    if (names.isEmpty() || names.size() > kClassicEntries)
        return false; // libzip writes nothing at all for no entries
    QSet<QByteArray> seen;
    for (const QString &name : names) {
        const std::optional<QByteArray> stored = classicName(name);
        if (!stored || seen.contains(*stored))
            return false;
        seen.insert(*stored);
    }
    return true;
}

ZipStreamWriter::ZipStreamWriter(QIODevice &device, const QDateTime &entryTime) : d(std::make_unique<State>())
{
    d->sink.device = &device;
    zip_error_init(&d->sink.error);
    dosTimeOf(stampOf(entryTime), &d->time, &d->date);
    if (!device.isWritable() || device.isSequential())
        d->fail(ZIP_ER_OPEN, EBADF);
}

ZipStreamWriter::~ZipStreamWriter()
{
    zip_error_fini(&d->sink.error);
}

bool ZipStreamWriter::add(const ZipEntry &entry)
{
    if (d->failed)
        return false;
    const std::optional<QByteArray> name = classicName(entry.name);
    if (!name || d->names.contains(*name) || d->written.size() >= kClassicEntries)
        return d->fail(ZIP_ER_INVAL, 0);
    Written out;
    out.name = *name;
    out.size = quint64(entry.data.size());
    out.deflated = entry.deflate;
    if (entry.crc) {
        out.crc = *entry.crc;
    } else {
        // libdeflate starts anew when handed no buffer, which an empty entry would be
        out.crc = entry.data.isEmpty() ? 0
                                       : quint32(libdeflate_crc32(0, entry.data.constData(), size_t(entry.data.size())));
    }
    QByteArray stored = entry.data;
    if (entry.deflate) {
        if (out.size > kClassicBytes)
            return d->fail(ZIP_ER_INVAL, 0);
        std::optional<QByteArray> packed = deflated(entry.data);
        if (!packed)
            return d->fail(ZIP_ER_MEMORY, 0);
        stored = *std::move(packed);
    }
    out.stored = quint64(stored.size());
    out.offset = d->at;
    QByteArray header;
    put32(header, kLocalHeader);
    d->putCommon(header, out);
    header.append(out.name);
    // Room for this entry, the central directory with its record, and the directory's end.
    const quint64 end = d->at + quint64(header.size()) + out.stored;
    const quint64 directory = d->directoryBytes + 46 + quint64(out.name.size());
    if (end + directory + 22 > kClassicBytes)
        return d->fail(ZIP_ER_INVAL, 0);
    if (!d->sink.write(header) || !d->sink.write(stored))
        return d->failFromSink();
    d->at = end;
    d->directoryBytes = directory;
    d->names.insert(out.name);
    d->written.append(std::move(out));
    return true;
}

bool ZipStreamWriter::finish()
{
    if (d->failed)
        return false;
    const quint64 directoryStart = d->at;
    for (const Written &entry : std::as_const(d->written)) {
        QByteArray record;
        put32(record, kCentralHeader);
        put16(record, kMadeByUnix);
        d->putCommon(record, entry);
        put16(record, 0); // comment
        put16(record, 0); // disk
        put16(record, 0); // internal attributes
        put32(record, kRegularFileMode);
        put32(record, quint32(entry.offset));
        record.append(entry.name);
        if (!d->sink.write(record))
            return d->failFromSink();
        d->at += quint64(record.size());
    }
    QByteArray end;
    put32(end, kEndOfDirectory);
    put16(end, 0); // this disk
    put16(end, 0); // the directory's disk
    put16(end, quint16(d->written.size()));
    put16(end, quint16(d->written.size()));
    put32(end, quint32(d->at - directoryStart));
    put32(end, quint32(directoryStart));
    put16(end, 0); // comment
    if (!d->sink.write(end) || !d->sink.flush())
        return d->failFromSink();
    d->sink.device->close();
    d->failed = true; // nothing more can be added
    return true;
}

QString ZipStreamWriter::errorString() const
{
    return d->message;
}

bool writeZipArchive(QIODevice &device, const QList<ZipEntry> &entries, const QDateTime &entryTime,
                     QString *error)
{
    // Written here when the names allow and the archive cannot outgrow the classic records (the
    // deflated entries counted at zlib's bound); by libzip otherwise. The bytes are the same.
    QStringList names;
    names.reserve(entries.size());
    quint64 bound = 22;
    for (const ZipEntry &entry : entries) {
        names.append(entry.name);
        const quint64 data = quint64(entry.data.size());
        bound += 30 + 46 + 2 * quint64(entry.name.toUtf8().size())
                 + (entry.deflate ? quint64(compressBound(uLong(std::min<quint64>(data, kClassicBytes)))) : data);
    }
    if (bound <= kClassicBytes && ZipStreamWriter::namesFit(names)) {
        ZipStreamWriter writer(device, entryTime);
        for (const ZipEntry &entry : entries)
            if (!writer.add(entry))
                break;
        if (writer.finish())
            return true;
        if (error)
            *error = writer.errorString();
        return false;
    }
    return writeWithLibzip(device, entries, stampOf(entryTime), error);
}

bool zipNamesReadBack(const QStringList &names, QString *firstBad)
{
    // The names go through the same writer into a small archive in memory and are looked up by the
    // same reader: whatever libzip does to a name on either side, this sees it.
    QList<ZipEntry> entries;
    entries.reserve(names.size());
    for (const QString &name : names)
        entries.append({name, QByteArray(), false});
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    if (!writeZipArchive(buffer, entries, QDateTime::fromSecsSinceEpoch(0))) {
        // Two names with the same bytes, most likely.
        if (firstBad) {
            QSet<QByteArray> seen;
            *firstBad = names.value(0);
            for (const QString &name : names) {
                if (seen.contains(name.toUtf8())) {
                    *firstBad = name;
                    break;
                }
                seen.insert(name.toUtf8());
            }
        }
        return false;
    }
    // Found at its own place, and stored as given: a name with a NUL would be cut short there.
    const ZipReader reader(buffer.data());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const std::optional<ZipEntryInfo> info = reader.entryInfo(i);
        if (!reader.isOpen() || reader.indexOf(names.at(i)) != qint64(i) || !info || info->name != names.at(i)) {
            if (firstBad)
                *firstBad = names.at(i);
            return false;
        }
    }
    return true;
}

ZipReader::ZipReader(const QString &path)
{
    int code = 0;
    m_archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
}

ZipReader::ZipReader(const QByteArray &archive) : m_bytes(archive)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(m_bytes.constData(), zip_uint64_t(m_bytes.size()), 0, &error);
    if (source) {
        m_archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!m_archive)
            zip_source_free(source);
    }
    zip_error_fini(&error);
}

ZipReader::~ZipReader()
{
    if (m_archive)
        zip_discard(m_archive);
}

qint64 ZipReader::entryCount() const
{
    return m_archive ? qint64(zip_get_num_entries(m_archive, 0)) : 0;
}

qint64 ZipReader::indexOf(const QString &name) const
{
    if (!m_archive || name.isEmpty())
        return -1;
    return qint64(zip_name_locate(m_archive, name.toUtf8().constData(), 0));
}

std::optional<ZipEntryInfo> ZipReader::entryInfo(qint64 index) const
{
    if (!m_archive || index < 0 || index >= entryCount())
        return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)
        || !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE)
        || stat.size > zip_uint64_t(std::numeric_limits<qint64>::max())
        || stat.comp_size > zip_uint64_t(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    ZipEntryInfo info;
    info.index = index;
    info.name = QString::fromUtf8(stat.name);
    info.size = qint64(stat.size);
    info.compressedSize = qint64(stat.comp_size);
    info.compressed = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE;
    info.directory = info.name.endsWith(QLatin1Char('/'));
    if (stat.valid & ZIP_STAT_MTIME)
        info.modified = QDateTime::fromSecsSinceEpoch(qint64(stat.mtime));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_archive, zip_uint64_t(index), 0, &system, &attributes) == 0) {
        info.hostSystem = system;
        info.externalAttributes = attributes;
    }
    return info;
}

std::optional<ZipEntryInfo> ZipReader::entryInfo(const QString &name) const
{
    const qint64 index = indexOf(name);
    return index < 0 ? std::nullopt : entryInfo(index);
}

std::unique_ptr<ZipEntryStream> ZipReader::openEntry(qint64 index) const
{
    const std::optional<ZipEntryInfo> info = entryInfo(index);
    if (!info)
        return nullptr;
    // A size the stored bytes cannot hold is refused before anything is allocated for it.
    const bool possible = info->compressed ? info->size <= info->compressedSize * 1100 + 1024
                                           : info->size == info->compressedSize;
    if (!possible)
        return nullptr;
    zip_file_t *file = zip_fopen_index(m_archive, zip_uint64_t(index), 0);
    if (!file)
        return nullptr;
    return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(file, info->size));
}

std::unique_ptr<ZipEntryStream> ZipReader::openEntry(const QString &name) const
{
    const qint64 index = indexOf(name);
    return index < 0 ? nullptr : openEntry(index);
}

std::optional<QByteArray> ZipReader::read(const QString &name, qint64 maxBytes) const
{
    const std::unique_ptr<ZipEntryStream> stream = openEntry(name);
    if (!stream || stream->size() > maxBytes || stream->size() > std::numeric_limits<qsizetype>::max())
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(qsizetype(stream->size()));
    qint64 done = 0;
    for (;;) {
        const qint64 n = stream->read(bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += n;
    }
    return bytes;
}

ZipEntryStream::~ZipEntryStream()
{
    if (m_file)
        zip_fclose(m_file);
}

qint64 ZipEntryStream::read(char *data, qint64 maxLength)
{
    if (m_failed)
        return -1;
    if (m_finished || maxLength < 0)
        return maxLength < 0 ? -1 : 0;
    if (m_done == m_size) {
        // libzip compares the CRC when the entry's end is reached, which a read past the last
        // byte makes certain; that read must also find nothing more.
        char extra = 0;
        if (zip_fread(m_file, &extra, 1) != 0) {
            m_failed = true;
            return -1;
        }
        m_finished = true;
        return 0;
    }
    if (maxLength == 0)
        return 0;
    const qint64 want = std::min(maxLength, m_size - m_done);
    const zip_int64_t n = zip_fread(m_file, data, zip_uint64_t(want));
    if (n <= 0) {
        m_failed = true; // shorter than declared, damaged, or unreadable
        return -1;
    }
    m_done += n;
    return qint64(n);
}

} // namespace Canvas

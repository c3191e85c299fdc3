#include "io/ziparchive.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QSet>

#include <zip.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <memory>

namespace Canvas {

namespace {

// libzip writes an archive through a source: on zip_close it streams the local headers and data,
// seeks back to patch each local header, and ends with the central directory. This source passes
// those writes on to a Qt device and checks that every one was taken in full.
struct DeviceSink {
    QIODevice *device = nullptr;
    zip_error_t error;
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
    case ZIP_SOURCE_WRITE: {
        const qint64 written = device->write(static_cast<const char *>(data), qint64(length));
        if (written != qint64(length)) {
            zip_error_set(&sink->error, ZIP_ER_WRITE, EIO);
            return -1;
        }
        return written;
    }
    case ZIP_SOURCE_SEEK_WRITE: {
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
        return device->pos();
    case ZIP_SOURCE_COMMIT_WRITE:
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

} // namespace

bool writeZipArchive(QIODevice &device, const QList<ZipEntry> &entries, const QDateTime &entryTime,
                     QString *error)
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

    const time_t stamp = time_t((entryTime.isValid() ? entryTime : QDateTime::currentDateTime()).toSecsSinceEpoch());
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

#include "io/ziparchive.h"

#include <QFile>
#include <QIODevice>

#include <zip.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace Canvas {

namespace {

// libzip writes an archive through a source: on zip_close it streams the local headers and data,
// seeks back to patch each local header, and ends with the central directory. This source passes
// those writes on to a Qt device and checks that every one was taken in full. libzip writes in
// pieces of a few kilobytes; they are gathered into large writes, which halves the time a big
// archive takes to reach the disk.
struct DeviceSink {
    static constexpr qsizetype kGather = qsizetype(1) << 20;

    QIODevice *device = nullptr;
    zip_error_t error;
    QByteArray pending;

    // Takes bytes for the device; false (with the error set) when a write was not taken in full.
    bool write(const char *data, qsizetype length)
    {
        if (pending.size() + length > kGather && !flush())
            return false;
        if (length >= kGather)
            return device->write(data, length) == length || fail();
        if (pending.capacity() < kGather)
            pending.reserve(kGather);
        pending.append(data, length);
        return true;
    }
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

ZipReader::ZipReader(const QString &path)
{
    int code = 0;
    m_archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
}

ZipReader::~ZipReader()
{
    if (m_archive)
        zip_discard(m_archive);
}

std::optional<QByteArray> ZipReader::read(const QString &name, qint64 maxBytes) const
{
    if (!m_archive || name.isEmpty())
        return std::nullopt;
    const zip_int64_t index = zip_name_locate(m_archive, name.toUtf8().constData(), 0);
    if (index < 0)
        return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)
        || stat.size > zip_uint64_t(maxBytes))
        return std::nullopt;
    // A size the stored bytes cannot hold is refused before anything is allocated for it: deflate
    // never expands more than about 1032 to 1.
    if ((stat.valid & ZIP_STAT_COMP_SIZE) && (stat.valid & ZIP_STAT_COMP_METHOD)) {
        const bool possible = stat.comp_method == ZIP_CM_STORE ? stat.size == stat.comp_size
                                                               : stat.size <= stat.comp_size * 1100 + 1024;
        if (!possible)
            return std::nullopt;
    }

    const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> file(zip_fopen_index(m_archive, zip_uint64_t(index), 0),
                                                                   zip_fclose);
    if (!file)
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(qsizetype(stat.size));
    qint64 done = 0;
    while (done < bytes.size()) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + done, zip_uint64_t(bytes.size() - done));
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    // libzip compares the CRC when the entry's end is reached, which a read past the last byte
    // makes certain.
    char extra = 0;
    if (zip_fread(file.get(), &extra, 1) != 0)
        return std::nullopt;
    return bytes;
}

} // namespace Canvas

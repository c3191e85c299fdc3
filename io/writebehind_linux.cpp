#include "io/writebehind.h"

#include <QFile>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Canvas {

void startWriteBack(int fd, qint64 offset, qint64 length)
{
    // Starts the write-out of the dirty pages in the range and returns; it neither waits for
    // them nor makes them durable (the commit's fdatasync does).
    if (fd >= 0 && offset >= 0 && length > 0)
        ::sync_file_range(fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
}

void releaseCachedPages(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    // Opened here, so that the pages released are those of the file there now, even when a new
    // file has replaced it by the time the pool gets to it.
    QThreadPool::globalInstance()->start([fd] {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    });
}

DeferredRelease::DeferredRelease(const QString &path)
    : m_fd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC))
{
}

DeferredRelease::~DeferredRelease()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    QThreadPool::globalInstance()->start([fd] { ::close(fd); });
}

} // namespace Canvas

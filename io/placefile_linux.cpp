/*
 * Gets the data onto the disk first and changes the name last, so the final name never appears on
 * unsynced contents. An exclusive rename is tried, then a hard link; both fail with EEXIST on a
 * taken name, which the shared error helper turns into its own result.
 */
#include "io/placefile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Canvas {

namespace {

PlaceResult failure(int code, QString *error)
{
    // A taken name leaves *error untouched.
    if (code == EEXIST)
        return PlaceResult::NameTaken;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(code));
    return PlaceResult::Failed;
}

} // namespace

PlaceResult placeNewFile(QFile &file, const QString &to, QString *error)
{
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        // Saved at once, because later calls may overwrite errno.
        const int code = errno;
        if (error)
            *error = file.error() != QFileDevice::NoError ? file.errorString()
                                                          : QString::fromLocal8Bit(std::strerror(code));
        file.close();
        return PlaceResult::Failed;
    }
    file.close();

    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return PlaceResult::Placed;
    // Only these codes lead to the link; others, EEXIST included, are final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return failure(errno, error);

    // A file system without an exclusive rename: a hard link refuses an existing name just as well.
    if (::link(from.constData(), target.constData()) != 0)
        return failure(errno, error);
    ::unlink(from.constData());
    return PlaceResult::Placed;
}

} // namespace Canvas

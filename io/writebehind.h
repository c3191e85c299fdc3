#pragma once

// Replacing a large file quickly. Its disk write-out starts while it is still being written, so
// that the sync at its end (a save file's commit) waits for the last few pieces rather than for
// the whole file; and the file it replaces is released later, off the caller's way. The sync and
// the atomic rename stay what make the new file safe; this only moves work out of the wait.

#include "io/borrowedwritedevice.h"

class QFileDevice;
class QString;

namespace Canvas {

// Asks the system to start writing this range of an open file to its disk, without waiting for
// it. Nothing happens where the system cannot; the later sync writes the range either way.
void startWriteBack(int fd, qint64 offset, qint64 length);

// Lets the system drop its cached pages of the regular file now at the path (its data stays on the
// disk; pages still to be written are written first), on the thread pool. Links are not followed,
// and anything but a regular file, or no file at all, is left alone.
void releaseCachedPages(const QString &path);

// Holds the file now at the path, if there is one, by a path-only descriptor (which opens
// nothing: no device or pipe notices it) and closes it on the thread pool when destroyed.
// Renaming a new file over an old one frees the old one's pages and blocks at once (about 30 ms
// for 120 MiB here); while it is still open that waits for the last close instead.
class DeferredRelease {
public:
    explicit DeferredRelease(const QString &path);
    ~DeferredRelease();
    DeferredRelease(const DeferredRelease &) = delete;
    DeferredRelease &operator=(const DeferredRelease &) = delete;

private:
    int m_fd = -1;
};

// A borrowed device over a file being written (see Mimbrel::BorrowedWriteDevice) that starts
// the write-out of every few MiB as soon as they were written.
class WriteBehindDevice : public Mimbrel::BorrowedWriteDevice {
public:
    static constexpr qint64 kStep = qint64(8) << 20;

    explicit WriteBehindDevice(QFileDevice *file);
    ~WriteBehindDevice() override;

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    QFileDevice *m_file;
    qint64 m_started = 0; // the file's bytes before this offset were handed to the disk
};

} // namespace Canvas

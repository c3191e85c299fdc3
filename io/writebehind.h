#pragma once

// Writing a large file out to its disk while it is still being written, so that the sync at its
// end (a save file's commit) waits for the last few pieces rather than for the whole file. The
// sync stays what makes the file durable; this only starts the disk's work earlier.

#include "io/borrowedwritedevice.h"

class QFileDevice;

namespace Canvas {

// Asks the system to start writing this range of an open file to its disk, without waiting for
// it. Nothing happens where the system cannot; the later sync writes the range either way.
void startWriteBack(int fd, qint64 offset, qint64 length);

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

#include "io/writebehind.h"

#include <QFileDevice>

#include <algorithm>

namespace Canvas {

WriteBehindDevice::WriteBehindDevice(QFileDevice *file) : Mimbrel::BorrowedWriteDevice(file), m_file(file) {}

WriteBehindDevice::~WriteBehindDevice() = default;

qint64 WriteBehindDevice::writeData(const char *data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        // In steps, so that the disk starts on the first part of a large piece while the rest is
        // still being copied.
        const qint64 step = std::min(length - done, kStep);
        const qint64 written = Mimbrel::BorrowedWriteDevice::writeData(data + done, step);
        if (written < 0)
            return done > 0 ? done : -1;
        done += written;
        if (written < step)
            return done;
        const qint64 end = m_file->pos();
        if (end - m_started >= kStep && m_file->flush()) {
            startWriteBack(m_file->handle(), m_started, end - m_started);
            m_started = end;
        }
    }
    return done;
}

} // namespace Canvas

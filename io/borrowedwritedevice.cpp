/*
 * Position, size and written bytes all go through to the target, while QIODevice keeps a position
 * of its own that seeking has to move as well.
 */
#include "io/borrowedwritedevice.h"

namespace Mimbrel {

BorrowedWriteDevice::~BorrowedWriteDevice() = default;

bool BorrowedWriteDevice::isSequential() const
{
    return m_target->isSequential();
}

void BorrowedWriteDevice::close() {}

qint64 BorrowedWriteDevice::pos() const
{
    return m_target->pos();
}

qint64 BorrowedWriteDevice::size() const
{
    return m_target->size();
}

bool BorrowedWriteDevice::seek(qint64 position)
{
    // Both seeks run before the results are combined, so a failure in the target does not skip the
    // base class.
    const bool targetMoved = m_target->seek(position);
    const bool baseMoved = QIODevice::seek(position);
    return targetMoved && baseMoved;
}

qint64 BorrowedWriteDevice::readData(char *, qint64)
{
    return -1;
}

qint64 BorrowedWriteDevice::writeData(const char *data, qint64 length)
{
    const qint64 written = m_target->write(data, length);
    if (written < 0)
        setErrorString(m_target->errorString());
    return written;
}

} // namespace Mimbrel

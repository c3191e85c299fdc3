// The decode memory budget and the ledger that keeps one open or import within it.
#include "io/decodebudget.h"

#include "io/physicalmemory.h"

#include <QMutexLocker>

#include <algorithm>
#include <atomic>

namespace Canvas {

namespace {

std::atomic<qint64> configuredBudget{0};

} // namespace

qint64 decodeMemoryBudget()
{
    const qint64 configured = configuredBudget.load();
    if (configured > 0)
        return configured;
    const qint64 physical = physicalMemoryBytes();
    return physical > 0 ? physical / 2 : qint64(1) << 30;
}

void setDecodeMemoryBudget(qint64 bytes)
{
    configuredBudget.store(std::max<qint64>(bytes, 0));
}

qint64 decoderStateBytes(qint64 rowBytes)
{
    return qint64(128) * 1024 + 2 * std::max<qint64>(rowBytes, 0);
}

DecodeLedger::DecodeLedger(qint64 limit) : m_limit(std::max<qint64>(limit, 0)) {}

qint64 DecodeLedger::held() const
{
    const QMutexLocker locker(&m_mutex);
    return m_held;
}

qint64 DecodeLedger::peak() const
{
    const QMutexLocker locker(&m_mutex);
    return m_peak;
}

bool DecodeLedger::hold(qint64 bytes)
{
    const QMutexLocker locker(&m_mutex);
    if (bytes < 0 || bytes > m_limit - m_held - m_borrowed)
        return false;
    m_held += bytes;
    m_peak = std::max(m_peak, m_held + m_borrowed);
    return true;
}

void DecodeLedger::release(qint64 bytes)
{
    const QMutexLocker locker(&m_mutex);
    m_held = std::max<qint64>(0, m_held - bytes);
    m_room.wakeAll();
}

bool DecodeLedger::borrow(qint64 bytes)
{
    QMutexLocker locker(&m_mutex);
    if (bytes < 0 || bytes > m_limit - m_held)
        return false;
    // Whoever borrows now gives back when done, so the wait ends; holding only happens before
    // the borrowing starts.
    while (bytes > m_limit - m_held - m_borrowed) {
        if (m_borrowed == 0)
            return false; // what is held grew meanwhile
        m_room.wait(&m_mutex);
    }
    m_borrowed += bytes;
    m_peak = std::max(m_peak, m_held + m_borrowed);
    return true;
}

void DecodeLedger::giveBack(qint64 bytes)
{
    const QMutexLocker locker(&m_mutex);
    m_borrowed = std::max<qint64>(0, m_borrowed - bytes);
    m_room.wakeAll();
}

} // namespace Canvas

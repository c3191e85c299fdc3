#pragma once

// How much memory one open of a file (or one import of several) may fill with decoded pictures.
// The per-image limits stop one oversized picture; this stops many large ones, and parallel
// decodes, from adding up to more than the machine has.

#include <QMutex>
#include <QWaitCondition>

namespace Canvas {

// The budget of one open or import in bytes: half the machine's physical memory (1 GiB when the
// system does not say), unless set.
qint64 decodeMemoryBudget();
// Sets the budget for the whole process (tests and fuzzing); 0 or less returns to the default.
void setDecodeMemoryBudget(qint64 bytes);

// What one running decoder needs beside the picture it fills, for rows rowBytes long: its
// compressed-stream state and window, the current and previous row it filters, and the pages its
// thread touches. Counted while the decode runs.
qint64 decoderStateBytes(qint64 rowBytes);

// The running total of one open or import against its budget. Bytes are held for good (pictures
// that stay, stored bytes kept until they are decoded) or borrowed for a while (a decoder's
// working copy); borrowing waits while parallel decodes use the room. Thread-safe.
class DecodeLedger {
public:
    explicit DecodeLedger(qint64 limit = decodeMemoryBudget());
    DecodeLedger(const DecodeLedger &) = delete;
    DecodeLedger &operator=(const DecodeLedger &) = delete;

    qint64 limit() const { return m_limit; }
    qint64 held() const;
    // The most held plus borrowed at any one time so far.
    qint64 peak() const;

    // Adds bytes for good when they fit beside everything held and borrowed now; false otherwise,
    // adding nothing.
    bool hold(qint64 bytes);
    void release(qint64 bytes);
    // Borrows bytes, waiting while other borrowers take the room; false at once when they could
    // not fit even with nothing borrowed.
    bool borrow(qint64 bytes);
    void giveBack(qint64 bytes);

private:
    mutable QMutex m_mutex;
    QWaitCondition m_room;
    const qint64 m_limit;
    qint64 m_held = 0;
    qint64 m_borrowed = 0;
    qint64 m_peak = 0;
};

} // namespace Canvas

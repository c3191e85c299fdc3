#pragma once

#include <QIODevice>

namespace Mimbrel {

// A write-only device that forwards to a device it does not own. An archive writer closes the
// device it writes to when it finishes; handing it this device instead of a save file keeps the
// save file open, so that the caller can still commit it or throw it away. Make one on the stack
// around a single write and open it write-only; the target must stay open for as long.
class BorrowedWriteDevice : public QIODevice {
public:
    explicit BorrowedWriteDevice(QIODevice *target) : m_target(target) {}
    ~BorrowedWriteDevice() override; // the target is left as it is

    bool isSequential() const override;
    // Deliberately does nothing: the target stays open and this device stays usable.
    void close() override;
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 position) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 length) override;

private:
    QIODevice *m_target;
};

} // namespace Mimbrel

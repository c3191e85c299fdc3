#pragma once

// Reproducible random bytes for tests that need data nothing compresses.

#include <QByteArray>
#include <QRandomGenerator>

namespace TestSupport {

inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

} // namespace TestSupport

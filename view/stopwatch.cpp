/*
 * Gives every Stopwatch its time: now() calls the function installed by setClock() if there is
 * one, and otherwise counts milliseconds from a process-wide origin.
 */
#include "view/stopwatch.h"

#include <QElapsedTimer>

#include <atomic>

namespace Canvas {

namespace {

std::atomic<Stopwatch::Clock> replacement{nullptr};

qint64 monotonicMs()
{
    // The origin is set on the first call, so readings start near 0 and are not negative, which
    // keeps them apart from the -1 of an invalid stopwatch.
    static const QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return origin.elapsed();
}

} // namespace

void Stopwatch::setClock(Clock clock)
{
    replacement.store(clock);
}

qint64 Stopwatch::now()
{
    const Clock clock = replacement.load();
    return clock ? clock() : monotonicMs();
}

} // namespace Canvas

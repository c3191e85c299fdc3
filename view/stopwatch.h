#pragma once

#include <QtGlobal>

namespace Canvas {

// A stopwatch for the view's timed effects (the AI shimmer, the freshness of tablet readings) on a
// monotonic millisecond clock that tests can replace, so that what a test checks depends on the
// times it sets rather than on how fast a loaded machine runs it.
class Stopwatch {
public:
    using Clock = qint64 (*)();

    void start() { m_start = now(); }
    void invalidate() { m_start = -1; }
    bool isValid() const { return m_start >= 0; }
    // Milliseconds since start(); meaningful only while valid.
    qint64 elapsed() const { return now() - m_start; }

    // The clock every stopwatch reads; nullptr restores the monotonic system clock.
    static void setClock(Clock clock);
    static qint64 now();

private:
    qint64 m_start = -1;
};

} // namespace Canvas

/*
 * Splits an index range into chunks that the calling thread and free pool threads claim from one
 * shared atomic counter, so uneven chunks balance themselves. Both entry points run the same loop;
 * they differ in whether a pool thread gets help and whether helpers are still recruited midway.
 * The caller then waits on a semaphore for its helpers.
 */
#include "raster/parallel.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace Canvas {

namespace {

QThreadPool *helperPool()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!pool || pool->contains(QThread::currentThread()))
        return nullptr;
    return pool;
}

} // namespace

int parallelThreadCount()
{
    QThreadPool *pool = helperPool();
    return pool ? std::max(1, pool->maxThreadCount()) : 1;
}

namespace {

// `recruit`: the calling thread also looks for a free pool thread before each chunk it takes, so
// threads that other work frees while this runs join in.
void runChunks(QThreadPool *pool, int count, int grain, const std::function<void(int begin, int end)> &body,
               bool recruit)
{
    if (count <= 0)
        return;
    grain = std::max(1, grain);
    // Rounds up without adding to count, which could overflow: 33 items at grain 16 give 32 / 16 +
    // 1 = 3 chunks.
    const int chunks = (count - 1) / grain + 1;
    const int threads = pool ? std::min(chunks, pool->maxThreadCount()) : 1;
    if (threads <= 1) {
        body(0, count);
        return;
    }

    std::atomic<int> next{0};
    QSemaphore finished;
    int helpers = 0; // touched by the calling thread only
    std::function<void()> helper;
    auto work = [&](bool caller) {
        for (;;) {
            const int chunk = next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks)
                return;
            // Taking the last chunk recruits nobody, since a new helper would find nothing left to
            // claim.
            if (caller && recruit && helpers + 1 < threads && chunk + 1 < chunks && pool->tryStart(helper))
                ++helpers;
            const int begin = chunk * grain;
            body(begin, std::min(count, begin + grain));
        }
    };
    helper = [&] {
        work(false);
        finished.release();
    };
    for (int i = 1; i < threads; ++i) {
        if (!pool->tryStart(helper))
            break;
        ++helpers;
    }
    work(true);
    // Helpers use this frame's locals by reference, so each one started must release before the
    // function returns.
    finished.acquire(helpers);
}

} // namespace

void parallelFor(int count, int grain, const std::function<void(int begin, int end)> &body)
{
    runChunks(helperPool(), count, grain, body, false);
}

void parallelForOnAnyThread(int count, int grain, const std::function<void(int begin, int end)> &body)
{
    runChunks(QThreadPool::globalInstance(), count, grain, body, true);
}

} // namespace Canvas

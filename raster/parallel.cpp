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

void runChunks(QThreadPool *pool, int count, int grain, const std::function<void(int begin, int end)> &body)
{
    if (count <= 0)
        return;
    grain = std::max(1, grain);
    const int chunks = (count - 1) / grain + 1;
    const int threads = pool ? std::min(chunks, pool->maxThreadCount()) : 1;
    if (threads <= 1) {
        body(0, count);
        return;
    }

    std::atomic<int> next{0};
    QSemaphore finished;
    auto work = [&] {
        for (;;) {
            const int chunk = next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks)
                return;
            const int begin = chunk * grain;
            body(begin, std::min(count, begin + grain));
        }
    };
    int helpers = 0;
    for (int i = 1; i < threads; ++i) {
        if (!pool->tryStart([&] {
                work();
                finished.release();
            }))
            break;
        ++helpers;
    }
    work();
    finished.acquire(helpers);
}

} // namespace

void parallelFor(int count, int grain, const std::function<void(int begin, int end)> &body)
{
    runChunks(helperPool(), count, grain, body);
}

void parallelForOnAnyThread(int count, int grain, const std::function<void(int begin, int end)> &body)
{
    runChunks(QThreadPool::globalInstance(), count, grain, body);
}

} // namespace Canvas

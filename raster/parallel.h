#pragma once

#include <functional>

namespace Canvas {

// Runs body(begin, end) over the range [0, count) cut into chunks of `grain` items (the last one
// shorter), on the calling thread and on idle threads of QThreadPool::globalInstance(). It never
// queues work behind other jobs: helpers are started only on free pool threads, and the caller
// works through the chunks itself. It runs serially (one call body(0, count)) when called from a
// pool thread, when the pool allows a single thread, or when there is only one chunk. Returns when
// every chunk is done. The body must give the same result however the range is cut.
void parallelFor(int count, int grain, const std::function<void(int begin, int end)> &body);

// As parallelFor, but a call from a pool thread is helped too: a job that already runs on the pool
// (a background export, one picture of a save) takes the pool's idle threads for its chunks, also
// those that become free while it runs. Helpers are still started only on free threads, so nothing
// ever waits behind queued work.
void parallelForOnAnyThread(int count, int grain, const std::function<void(int begin, int end)> &body);

// The number of threads parallelFor would use right now from the calling thread (at least 1).
int parallelThreadCount();

} // namespace Canvas

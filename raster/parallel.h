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

// Runs job(i) for every i in [0, count) and hands each result to taken(i, result) on the calling
// thread, in index order. Helpers on free threads of the global pool (also when the caller is a
// pool thread) run jobs ahead of the caller, at most two per thread past the last result taken,
// while the caller takes index 0, 1, ... in turn, running a job itself when no helper has started
// it yet; so every result is one point where the caller reports progress or stops. The jobs must be
// independent, so what they produce does not depend on which thread ran them. No job starts once
// `taken` has returned false or `stop` (may be empty; asked before every job, by the helpers too)
// answers true. Returns the number of results taken and accepted; every helper has finished then.
int runInOrder(int count, const std::function<int(int index)> &job,
               const std::function<bool(int index, int result)> &taken, const std::function<bool()> &stop = {});

} // namespace Canvas

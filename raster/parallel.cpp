#include "raster/parallel.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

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

namespace {

// The jobs of one runInOrder call. Helpers take the next job nobody has started, as long as it
// lies within the window past the last result the caller took; the caller takes the results in
// order. The destructor waits for every helper, whatever ended the run.
class OrderedJobs
{
public:
    OrderedJobs(int count, const std::function<int(int)> &job, const std::function<bool()> &stop)
        : m_count(count), m_job(job), m_stop(stop), m_state(size_t(count), Pending), m_results(size_t(count), 0)
    {
    }

    ~OrderedJobs()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        m_finished.acquire(m_helpers);
    }

    OrderedJobs(const OrderedJobs &) = delete;
    OrderedJobs &operator=(const OrderedJobs &) = delete;

    int run(const std::function<bool(int, int)> &taken)
    {
        startHelpers();
        for (int index = 0; index < m_count; ++index) {
            if (stopped())
                return index;
            bool mine = false;
            {
                std::unique_lock lock(m_mutex);
                if (m_state[size_t(index)] == Pending) {
                    // Jobs are started in order, so nobody has started this one or any after it.
                    m_next = index + 1;
                    m_state[size_t(index)] = Running;
                    mine = true;
                } else {
                    m_changed.wait(lock, [&] { return m_state[size_t(index)] == Done; });
                }
            }
            if (mine) {
                const int result = m_job(index);
                const std::lock_guard lock(m_mutex);
                m_results[size_t(index)] = result;
                m_state[size_t(index)] = Done;
            }
            const int result = m_results[size_t(index)]; // written before Done, under the lock
            if (!taken(index, result)) {
                const std::lock_guard lock(m_mutex);
                m_ended = true;
                return index;
            }
            {
                const std::lock_guard lock(m_mutex);
                m_taken = index + 1;
            }
            m_changed.notify_all();
        }
        return m_count;
    }

private:
    static constexpr signed char Pending = 0;
    static constexpr signed char Running = 1;
    static constexpr signed char Done = 2;

    bool stopped() const { return m_stop && m_stop(); }

    void startHelpers()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        if (!pool || m_count < 2)
            return;
        const int wanted = std::min(m_count - 1, pool->maxThreadCount());
        // Two jobs per thread keep every helper busy; more would only delay a stop.
        m_window = 2 * (wanted + 1);
        for (int i = 0; i < wanted; ++i) {
            if (!pool->tryStart([this] {
                    helperLoop();
                    m_finished.release(); // the last touch of this object
                }))
                break;
            ++m_helpers;
        }
    }

    void helperLoop()
    {
        for (;;) {
            int index = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_ended || m_next >= m_count || m_next < m_taken + m_window || stopped();
                });
                if (m_ended || m_next >= m_count || stopped())
                    return;
                index = m_next++;
                m_state[size_t(index)] = Running;
            }
            const int result = m_job(index);
            {
                const std::lock_guard lock(m_mutex);
                m_results[size_t(index)] = result;
                m_state[size_t(index)] = Done;
            }
            m_changed.notify_all();
        }
    }

    const int m_count;
    const std::function<int(int)> &m_job;
    const std::function<bool()> &m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<signed char> m_state;
    std::vector<int> m_results;
    int m_next = 0;  // the first job nobody has started
    int m_taken = 0; // results the caller has taken
    int m_window = 1;
    bool m_ended = false;
    int m_helpers = 0;
    QSemaphore m_finished;
};

} // namespace

int runInOrder(int count, const std::function<int(int index)> &job,
               const std::function<bool(int index, int result)> &taken, const std::function<bool()> &stop)
{
    if (count <= 0)
        return 0;
    OrderedJobs jobs(count, job, stop);
    return jobs.run(taken);
}

} // namespace Canvas

// Edge refinement of a 4096 x 4096 mask covering most of the picture, with a premultiplied
// photo-like guide, at radius 2, 16 and 64, on one pinned core and on all cores. Besides the
// time it reports the peak of the memory the call allocates with operator new (the float planes
// and the summed-area table; the result mask is a QImage and not counted), in units of one float
// plane over the work region: six planes and the double table ((W + 1) x (H + 1) doubles, about
// two planes) make about 8.

#include "benchsupport.h"

#include "raster/edgerefinement.h"
#include "raster/parallel.h"

#include <QGuiApplication>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<qint64> g_current{0};
std::atomic<qint64> g_peak{0};

void *counted(void *p)
{
    if (p) {
        const qint64 now = g_current.fetch_add(qint64(malloc_usable_size(p))) + qint64(malloc_usable_size(p));
        qint64 peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void release(void *p)
{
    if (p) {
        g_current.fetch_sub(qint64(malloc_usable_size(p)));
        std::free(p);
    }
}

} // namespace

// Every plain allocation of the program goes through these, so the peak can be read around one
// call. (Aligned forms are left to the library.)
void *operator new(std::size_t size)
{
    if (void *p = counted(std::malloc(size ? size : 1)))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return counted(std::malloc(size ? size : 1));
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return counted(std::malloc(size ? size : 1));
}
void operator delete(void *p) noexcept
{
    release(p);
}
void operator delete[](void *p) noexcept
{
    release(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    release(p);
}

using namespace Canvas;

namespace {

const QSize kSize(4096, 4096);

// A soft ellipse with a hole over most of the picture.
const QImage &blobMask()
{
    static const QImage mask = [] {
        QImage m(kSize, QImage::Format_Grayscale8);
        for (int y = 0; y < kSize.height(); ++y) {
            uchar *row = m.scanLine(y);
            for (int x = 0; x < kSize.width(); ++x) {
                const double u = (x - 2048.0) / 1800.0, v = (y - 2048.0) / 1500.0;
                const double outer = std::clamp((1.0 - std::sqrt(u * u + v * v)) * 40.0, 0.0, 1.0);
                const double inner = std::clamp((std::hypot(u - 0.2, v) - 0.25) * 40.0, 0.0, 1.0);
                row[x] = uchar(std::lround(255.0 * outer * inner));
            }
        }
        // Specks in two corners make the work region the whole picture at every radius.
        m.scanLine(0)[0] = 3;
        m.scanLine(kSize.height() - 1)[kSize.width() - 1] = 3;
        return m;
    }();
    return mask;
}

const QImage &guideImage()
{
    static const QImage guide = Bench::photoLikeImage(kSize);
    return guide;
}

// Arguments: radius, then 1 = pinned to one core with a one-thread pool, 0 = all cores.
void BM_RefineMaskEdges(benchmark::State &state)
{
    const int radius = int(state.range(0));
    const bool single = state.range(1) == 1;
    const Bench::Placement placement(single, single ? 1 : 0);
    if (single && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    qint64 extra = 0;
    for (auto _ : state) {
        const qint64 base = g_current.load();
        g_peak.store(base);
        QImage out = refineMaskEdges(blobMask(), guideImage(), radius, 0.001);
        benchmark::DoNotOptimize(out.constBits());
        extra = g_peak.load() - base;
    }
    const double region = double(kSize.width()) * kSize.height();
    state.counters["Mpx/s"] = benchmark::Counter(region / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMiB"] = double(extra) / (1024.0 * 1024.0);
    state.counters["peakPlanes"] = double(extra) / (4.0 * region);
    state.counters["cpus"] = Bench::allowedCpus();
    state.counters["threads"] = parallelThreadCount();
}

void arguments(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"radius", "pinned"});
    for (int pinned : {1, 0})
        for (int radius : {2, 16, 64})
            b->Args({radius, pinned});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_RefineMaskEdges)->Apply(arguments);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runOffscreen(argc, argv, [] {
        blobMask();
        guideImage();
    });
}

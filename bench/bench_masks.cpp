// Mask filters on a 4096 x 4096 mask at radius 2, 20 and 200, on one pinned core and on all
// cores, and the outline of a 4096 x 4096 noisy selection (what the view draws on every selection
// change), with the region-based way of building that outline on smaller crops for comparison.

#include "benchsupport.h"

#include "raster/masks.h"
#include "raster/parallel.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QRegion>
#include <QPainterPath>

using namespace Canvas;

namespace {

const QSize kMask(4096, 4096);

const QImage &noiseMask()
{
    static const QImage mask = [] {
        QRandomGenerator rng(7);
        QImage m(kMask, QImage::Format_Grayscale8);
        for (int y = 0; y < kMask.height(); ++y) {
            uchar *row = m.scanLine(y);
            for (int x = 0; x < kMask.width(); ++x)
                row[x] = uchar(rng.bounded(256u));
        }
        return m;
    }();
    return mask;
}

// A selection with ragged edges: noise blurred into blobs of a few dozen pixels and cut at 128,
// sprinkled with single specks and pinholes.
const QImage &noisySelection()
{
    static const QImage selection = [] {
        QImage blobs = blurMask(noiseMask(), 24);
        // Stretch the blurred noise around its middle so that about half of it is selected.
        for (int y = 0; y < blobs.height(); ++y) {
            uchar *row = blobs.scanLine(y);
            for (int x = 0; x < blobs.width(); ++x)
                row[x] = uchar(std::clamp((int(row[x]) - 128) * 16 + 128, 0, 255));
        }
        QRandomGenerator rng(11);
        for (int i = 0; i < 20000; ++i) {
            const int x = int(rng.bounded(kMask.width())), y = int(rng.bounded(kMask.height()));
            blobs.scanLine(y)[x] = uchar(255 - blobs.scanLine(y)[x]);
        }
        return blobs;
    }();
    return selection;
}

// Arguments: radius, then 1 = pinned to one core with a one-thread pool, 0 = all cores.
template <QImage (*Filter)(const QImage &, int)>
void BM_Filter(benchmark::State &state)
{
    const QImage &mask = noiseMask();
    const int radius = int(state.range(0));
    const bool single = state.range(1) == 1;
    const Bench::Placement placement(single, single ? 1 : 0);
    if (single && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    for (auto _ : state) {
        QImage out = Filter(mask, radius);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(kMask.width()) * kMask.height() / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpus"] = Bench::allowedCpus();
    state.counters["threads"] = parallelThreadCount();
}

void filterArguments(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"radius", "pinned"});
    for (int pinned : {1, 0})
        for (int radius : {2, 20, 200})
            b->Args({radius, pinned});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Filter<blurMask>)->Name("BM_BlurMask")->Apply(filterArguments);
BENCHMARK(BM_Filter<dilateMask>)->Name("BM_DilateMask")->Apply(filterArguments);

// Arguments: the side of the square taken from the top-left corner of the selection.
void BM_MaskToPath(benchmark::State &state)
{
    const int side = int(state.range(0));
    const QImage selection = noisySelection().copy(0, 0, side, side);
    qsizetype elements = 0;
    for (auto _ : state) {
        const QPainterPath path = maskToPath(selection);
        elements = path.elementCount();
        benchmark::DoNotOptimize(elements);
    }
    state.counters["elements"] = double(elements);
}
BENCHMARK(BM_MaskToPath)->ArgName("side")->Arg(512)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The outline built the obvious way, for comparison: a one-bit image of the pixels >= 128, a
// region of its set bits, that region added to a painter path and the path simplified. Its cost
// explodes with the number of region rectangles, so it runs only on crops, once each.
void BM_MaskToPathThroughRegion(benchmark::State &state)
{
    const int side = int(state.range(0));
    const QImage selection = noisySelection().copy(0, 0, side, side);
    qsizetype elements = 0;
    for (auto _ : state) {
        const QRect bounds = maskBounds(selection, 128);
        QImage bits(bounds.size(), QImage::Format_MonoLSB);
        bits.fill(0);
        for (int y = 0; y < bounds.height(); ++y) {
            const uchar *row = selection.constScanLine(bounds.top() + y) + bounds.left();
            for (int x = 0; x < bounds.width(); ++x)
                if (row[x] & 0x80)
                    bits.setPixel(x, y, 1);
        }
        QRegion region(QBitmap::fromImage(bits));
        region.translate(bounds.topLeft());
        QPainterPath path;
        path.addRegion(region);
        elements = path.simplified().elementCount();
        benchmark::DoNotOptimize(elements);
    }
    state.counters["elements"] = double(elements);
}
BENCHMARK(BM_MaskToPathThroughRegion)->ArgName("side")->Arg(512)->Arg(1024)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Bench::createThreadPoolsUnpinned();
    noiseMask();
    noisySelection();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Smart filters on a 3840 x 2160 photo-like picture, as a smart object rebuilds them on the GUI
// thread after every edit: the median ("denoise") at radius 1 and 5 against the plain per-pixel
// median (std::nth_element over the same window) measured in the same run, and "blur", "sharpen"
// and "noise", each on one pinned core and on all cores ("noise" runs serially by design).

#include "benchsupport.h"

#include "raster/parallel.h"
#include "raster/smartfilters.h"
#include "tests/raster/referencemedian.h"

#include <QGuiApplication>

using namespace Canvas;

namespace {

const QSize kPicture(3840, 2160);

const QImage &picture()
{
    static const QImage image = Bench::photoLikeImage(kPicture);
    return image;
}

void counters(benchmark::State &state)
{
    state.counters["Mpx/s"] = benchmark::Counter(double(kPicture.width()) * kPicture.height() / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpus"] = Bench::allowedCpus();
    state.counters["threads"] = parallelThreadCount();
}

// Arguments: radius, then 1 = pinned to one core with a one-thread pool, 0 = all cores.
void BM_MedianDenoise(benchmark::State &state)
{
    const int radius = int(state.range(0));
    const bool single = state.range(1) == 1;
    const Bench::Placement placement(single, single ? 1 : 0);
    if (single && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    for (auto _ : state) {
        QImage out = medianDenoise(picture(), radius);
        benchmark::DoNotOptimize(out.constBits());
    }
    counters(state);
}
BENCHMARK(BM_MedianDenoise)
    ->ArgNames({"radius", "pinned"})
    ->Args({1, 1})
    ->Args({5, 1})
    ->Args({1, 0})
    ->Args({5, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: one core, one run (it takes tens of seconds at radius 5).
void BM_PlainMedian(benchmark::State &state)
{
    const int radius = int(state.range(0));
    const Bench::Placement placement(true, 1);
    if (!placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    for (auto _ : state) {
        QImage out = Reference::medianDenoise(picture(), radius);
        benchmark::DoNotOptimize(out.constBits());
    }
    counters(state);
}
BENCHMARK(BM_PlainMedian)
    ->ArgNames({"radius"})
    ->Arg(1)
    ->Arg(5)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: 1 = pinned to one core with a one-thread pool, 0 = all cores.
void BM_Filter(benchmark::State &state, const char *name, const QVariantMap &params)
{
    const bool single = state.range(0) == 1;
    const Bench::Placement placement(single, single ? 1 : 0);
    if (single && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    const QString filter = QString::fromLatin1(name);
    for (auto _ : state) {
        QImage out = applySmartFilter(picture(), filter, params);
        benchmark::DoNotOptimize(out.constBits());
    }
    counters(state);
}
BENCHMARK_CAPTURE(BM_Filter, blur_r4, "blur", QVariantMap{{QStringLiteral("radius"), 4}})
    ->ArgName("pinned")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, blur_r40, "blur", QVariantMap{{QStringLiteral("radius"), 40}})
    ->ArgName("pinned")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, sharpen, "sharpen", QVariantMap{{QStringLiteral("amount"), 150}})
    ->ArgName("pinned")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, noise, "noise", QVariantMap{{QStringLiteral("amount"), 20}})
    ->ArgName("pinned")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return Bench::runOffscreen(argc, argv, [] {
        picture();
    });
}

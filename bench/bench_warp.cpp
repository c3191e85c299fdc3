// The free transform's warps per call, as the preview runs them on the GUI thread up to 60 times
// a second: quadWarp and meshWarp (48 x 48 cells) of 1920 x 1080 and 3840 x 2160 pictures, against
// the plain reference of one QPainter drawImage through the same QTransform as the quad in the same
// run.
//
// "threads" is the size of the pool the warp may use. With one thread the warp takes its serial
// path, one painter over the whole output, and that row is the serial figure the banded rows (8
// threads, and 0 = all cores) are compared with; the label says which path ran. Qt may still spread
// a single large drawImage over threads of its own, which processCpuMs (CPU time of the whole
// process per call) shows beside the wall time.

#include "benchsupport.h"

#include "raster/parallel.h"
#include "raster/warp.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTransform>

#include <ctime>
#include <string>

using namespace Canvas;

namespace {

QSize sizeOf(benchmark::State &state)
{
    return state.range(0) == 2160 ? QSize(3840, 2160) : QSize(1920, 1080);
}

const QImage &picture(const QSize &size)
{
    static const QImage full = Bench::photoLikeImage(QSize(3840, 2160));
    static const QImage half = Bench::photoLikeImage(QSize(1920, 1080));
    return size.width() == 3840 ? full : half;
}

// A perspective trapezoid over the picture: the top edge drawn in by a tenth on either side.
QPolygonF quadFor(const QSize &size)
{
    const double w = size.width(), h = size.height();
    return QPolygonF({QPointF(0.1 * w, 0), QPointF(0.9 * w, 0), QPointF(w, h), QPointF(0, h)});
}

// The "arc" preset at a bend of 40: the top middle lifted by 0.4 x 0.6 x 8/9 of the height.
QPolygonF meshFor(const QSize &size)
{
    QPolygonF mesh = defaultMeshPoints(QRectF(QPointF(0, 0), QSizeF(size)));
    const double h = size.height();
    for (int i = 0; i < 4; ++i)
        for (int j = 1; j <= 2; ++j)
            mesh[i * 4 + j].ry() -= 0.4 * h * 0.6 * (8.0 / 9) * (1 - i / 3.0);
    return mesh;
}

// CPU time of the whole process (every thread), in milliseconds: on a loaded machine the wall
// time of the banded runs depends on the cores the other programs leave free, while this shows
// what the bands cost in all.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Arguments: the picture's height (1080 for 1920 x 1080, 2160 for 3840 x 2160), threads of the
// pool (0 = all cores).
void setCounters(benchmark::State &state, const QSize &size, double cpuMs)
{
    const int threads = parallelThreadCount();
    state.SetLabel(threads > 1 ? "banded, " + std::to_string(threads) + " threads" : std::string("serial, one painter"));
    state.counters["Mpx/s"] = benchmark::Counter(double(size.width()) * size.height() / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    state.counters["processCpuMs"] = cpuMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void BM_QuadWarp(benchmark::State &state)
{
    const QSize size = sizeOf(state);
    const Bench::Placement placement(false, int(state.range(1)));
    const QImage &image = picture(size);
    const QPolygonF quad = quadFor(size);
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        QImage warped = quadWarp(image, quad);
        benchmark::DoNotOptimize(warped.constBits());
    }
    setCounters(state, size, processCpuMs() - cpuBefore);
}
BENCHMARK(BM_QuadWarp)->ArgNames({"height", "threads"})
    ->Args({1080, 1})->Args({1080, 8})->Args({1080, 0})->Args({2160, 1})->Args({2160, 8})->Args({2160, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_MeshWarp(benchmark::State &state)
{
    const QSize size = sizeOf(state);
    const Bench::Placement placement(false, int(state.range(1)));
    const QImage &image = picture(size);
    const QPolygonF mesh = meshFor(size);
    if (meshSubdivision(size) != 48)
        state.SkipWithError("expected 48 cells per side");
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        QImage warped = meshWarp(image, mesh);
        benchmark::DoNotOptimize(warped.constBits());
    }
    setCounters(state, size, processCpuMs() - cpuBefore);
}
BENCHMARK(BM_MeshWarp)->ArgNames({"height", "threads"})
    ->Args({1080, 1})->Args({1080, 8})->Args({1080, 0})->Args({2160, 1})->Args({2160, 8})->Args({2160, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// One painter, one drawImage through the quad's transform, smooth and antialiased, into an image
// of the output's size: what a single call of Qt costs for the same pixels.
void BM_QPainterReference(benchmark::State &state)
{
    const QSize size = sizeOf(state);
    const QImage &image = picture(size);
    QTransform map;
    QTransform::quadToQuad(QPolygonF(QRectF(QPointF(0, 0), QSizeF(size))).mid(0, 4), quadFor(size), map);
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        QImage result(size, QImage::Format_ARGB32_Premultiplied);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setTransform(map);
        painter.drawImage(QPointF(0, 0), image);
        painter.end();
        benchmark::DoNotOptimize(result.constBits());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(size.width()) * size.height() / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["processCpuMs"] = (processCpuMs() - cpuBefore) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_QPainterReference)->ArgName("height")->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runOffscreen(argc, argv, [] {
        picture(QSize(3840, 2160));
        picture(QSize(1920, 1080));
    });
}

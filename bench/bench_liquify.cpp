// Liquify: rendering 1000 x 1000 and 4000 x 4000 rectangles of a 4096 x 4096 layer whose field
// is displaced everywhere, on one pinned core, on 8 threads and on all cores, against QPainter
// drawing the same rectangle through a half-pixel translation with smooth sampling on one pinned
// core (a plain bilinear resample without any displacement); the largest dab rendered into the
// layer as a liquify step does; and one brush dab of each mode over a 2000 x 2000 grid box
// (brush 4000 on a cell-2 grid), serial and on all cores.
//
// Arguments of the render rows: side, threads (1 = pinned to one core with a one-thread pool,
// 0 = every core).

#include "benchsupport.h"

#include "raster/liquifyfield.h"
#include "raster/parallel.h"

#include <QGuiApplication>

#include <cmath>

using namespace Canvas;

namespace {

const QSize kLayer(4096, 4096);

const QImage &layerImage()
{
    static const QImage image = Bench::photoLikeImage(kLayer);
    return image;
}

// A field with a smooth swirl of a few pixels at every grid point.
const LiquifyField &displacedField()
{
    static const LiquifyField field = [] {
        LiquifyField f;
        f.reset(layerImage());
        for (int j = 0; j < f.gridHeight; ++j)
            for (int i = 0; i < f.gridWidth; ++i) {
                const qsizetype at = qsizetype(j) * f.gridWidth + i;
                f.dx[at] = float(3.5 * std::sin(i * 0.013 + j * 0.007));
                f.dy[at] = float(2.5 * std::cos(j * 0.011 - i * 0.005));
            }
        return f;
    }();
    return field;
}

QRect centredRect(int side)
{
    return QRect((kLayer.width() - side) / 2, (kLayer.height() - side) / 2, side, side);
}

void place(benchmark::State &state, int threads, std::unique_ptr<Bench::Placement> &placement)
{
    placement = std::make_unique<Bench::Placement>(threads == 1, threads);
    if (threads == 1 && !placement->pinned())
        state.SkipWithError("could not pin the process to one core");
}

void counters(benchmark::State &state, qint64 pixels)
{
    state.counters["Mpx/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpus"] = Bench::allowedCpus();
    state.counters["threads"] = parallelThreadCount();
}

void BM_RenderLiquify(benchmark::State &state)
{
    const int side = int(state.range(0));
    const LiquifyField &field = displacedField();
    std::unique_ptr<Bench::Placement> placement;
    place(state, int(state.range(1)), placement);
    const QRect rect = centredRect(side);
    for (auto _ : state) {
        QImage out = renderLiquify(field, rect);
        benchmark::DoNotOptimize(out.constBits());
    }
    counters(state, qint64(side) * side);
}
BENCHMARK(BM_RenderLiquify)
    ->ArgNames({"side", "threads"})
    ->Args({1000, 1})->Args({1000, 8})->Args({1000, 0})
    ->Args({4000, 1})->Args({4000, 8})->Args({4000, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same rectangle drawn by QPainter through a translation of half a pixel,
// smooth, replacing the destination (as liquify replaces the layer's pixels), pinned to one core.
void BM_QPainterHalfPixel(benchmark::State &state)
{
    const int side = int(state.range(0));
    std::unique_ptr<Bench::Placement> placement;
    place(state, 1, placement);
    const QRect rect = centredRect(side);
    QImage out(rect.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        out.fill(Qt::transparent);
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.translate(-rect.x() + 0.5, -rect.y() + 0.5);
        painter.drawImage(QPointF(0, 0), layerImage());
        painter.end();
        benchmark::DoNotOptimize(out.constBits());
    }
    counters(state, qint64(side) * side);
}
BENCHMARK(BM_QPainterHalfPixel)->ArgName("side")->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Qt draws an image under a pure translation as a blit at the rounded position, so the row above
// copies pixels without any resampling. Here a scale of 1 + 1e-6 (less than 0.005 pixel over the
// largest rectangle) makes it take its smooth, bilinear path: the cost of plain bilinear
// resampling, which liquify does on top of its displacement. Arguments: side, then fresh = 1 to
// draw into a new image each time (as renderLiquify returns a new image), 0 to reuse one.
void BM_QPainterHalfPixelBilinear(benchmark::State &state)
{
    const int side = int(state.range(0));
    const bool fresh = state.range(1) == 1;
    std::unique_ptr<Bench::Placement> placement;
    place(state, 1, placement);
    const QRect rect = centredRect(side);
    QImage kept(rect.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QImage made;
        if (fresh)
            made = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
        QImage &out = fresh ? made : kept;
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.translate(-rect.x() + 0.5, -rect.y() + 0.5);
        painter.scale(1.000001, 1.000001);
        painter.drawImage(QPointF(0, 0), layerImage());
        painter.end();
        benchmark::DoNotOptimize(out.constBits());
    }
    counters(state, qint64(side) * side);
}
BENCHMARK(BM_QPainterHalfPixelBilinear)
    ->ArgNames({"side", "fresh"})
    ->Args({1000, 1})->Args({1000, 0})->Args({4000, 1})->Args({4000, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// What a liquify step does with the union of its dabs: the rectangle rendered straight into the
// layer (no new image), here the largest dab of the 4000 brush, alternating between two fields so
// that every row changes. Arguments: side, threads as above.
void BM_RenderLiquifyIntoLayer(benchmark::State &state)
{
    const int side = int(state.range(0));
    std::unique_ptr<Bench::Placement> placement;
    place(state, int(state.range(1)), placement);
    const QRect rect = centredRect(side);
    LiquifyField other = displacedField();
    for (float &v : other.dx)
        v = -v;
    QImage layer = layerImage().copy();
    bool flip = false;
    for (auto _ : state) {
        QRect changed = renderLiquifyInto(flip ? other : displacedField(), rect, layer);
        benchmark::DoNotOptimize(changed);
        flip = !flip;
    }
    counters(state, qint64(side) * side);
}
BENCHMARK(BM_RenderLiquifyIntoLayer)
    ->ArgNames({"side", "threads"})
    ->Args({4000, 1})->Args({4000, 8})->Args({4000, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One dab over a 2001 x 2001 grid box: brush 4000 (radius 2000) on the cell-2 grid of the 4096
// layer. Arguments: mode index, threads (1 = serial on one pinned core, 0 = every core).
const char *const kModes[] = {"push", "pucker", "bloat", "twirl-cw", "twirl-ccw", "reconstruct", "smooth"};

void BM_LiquifyBrush(benchmark::State &state)
{
    const QString mode = QString::fromLatin1(kModes[state.range(0)]);
    state.SetLabel(kModes[state.range(0)]);
    std::unique_ptr<Bench::Placement> placement;
    place(state, int(state.range(1)), placement);
    LiquifyField field = displacedField();
    const QPointF centre(2048, 2048);
    qint64 points = 0;
    for (auto _ : state) {
        QRect changed = applyLiquifyBrush(field, mode, centre, QPointF(10, 5), 2000, 0.5);
        benchmark::DoNotOptimize(changed);
        points = qint64(std::ceil(2000 / field.cell) * 2 + 1) * qint64(std::ceil(2000 / field.cell) * 2 + 1);
    }
    state.counters["Mpoints/s"] = benchmark::Counter(double(points) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpus"] = Bench::allowedCpus();
    state.counters["threads"] = parallelThreadCount();
}

void brushArguments(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"mode", "threads"});
    for (int mode = 0; mode < 7; ++mode)
        for (int threads : {1, 0})
            b->Args({mode, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_LiquifyBrush)->Apply(brushArguments);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runOffscreen(argc, argv, [] {
        displacedField();
    });
}

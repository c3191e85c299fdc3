// The gradient tool's fill of a 3840 x 2160 layer, linear and radial, with and without a feathered
// selection, on one pinned core and on all cores, against QPainter filling the same image with a
// QLinearGradient or QRadialGradient in source-over; and the press of a clone stroke that samples
// all layers of a 20-layer 3840 x 2160 document (one full composite per press) beside that
// composite alone and a press that samples the active layer only. Beside them: opaque colours at
// half opacity (every pixel a rounding tie), the linear fill on 1 to 15 threads and the memory
// floor of reading and writing the image once.
// Run: QT_QPA_PLATFORM=offscreen build/test/bench/bench_gradient --benchmark_repetitions=6
//      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (the medians of interleaved repetitions hold up best on a shared machine).
#include "benchsupport.h"

#include "document/document.h"
#include "raster/gradient.h"
#include "raster/masks.h"
#include "raster/parallel.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

using namespace Canvas;

namespace {

const QSize kCanvas(3840, 2160);
const QPointF kStart(700, 500);
const QPointF kEnd(3300, 1800);
const QColor kFrom(230, 40, 30, 255);
const QColor kTo(20, 60, 200, 128);

const QImage &photo()
{
    static const QImage image = Bench::photoLikeImage(kCanvas);
    return image;
}

// An elliptical selection with a soft 40-pixel edge, over the middle of the canvas.
const QImage &featheredSelection()
{
    static const QImage mask = [] {
        QPainterPath path;
        path.addEllipse(QRectF(600, 300, 2640, 1560));
        return blurMask(pathToMask(kCanvas, path, true), 40);
    }();
    return mask;
}

GradientFill benchFill(GradientShape shape)
{
    GradientFill fill;
    fill.a = kStart;
    fill.b = kEnd;
    fill.from = kFrom.rgba();
    fill.to = kTo.rgba();
    fill.shape = shape;
    return fill;
}

void setPixelCounter(benchmark::State &state)
{
    state.counters["Mpx/s"] = benchmark::Counter(double(kCanvas.width()) * kCanvas.height() / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpus"] = Bench::allowedCpus();
}

// Arguments: shape (0 linear, 1 radial), selection (0 none, 1 feathered), pinned (1 one core with a
// one-thread pool, 0 all cores).
void BM_PaintGradient(benchmark::State &state)
{
    const bool single = state.range(2) == 1;
    const Bench::Placement placement(single, single ? 1 : 0);
    if (single && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    QImage image = photo().copy();
    const GradientFill fill = benchFill(state.range(0) == 1 ? GradientShape::Radial : GradientShape::Linear);
    const QImage mask = state.range(1) == 1 ? featheredSelection() : QImage();
    for (auto _ : state) {
        paintGradient(image, QPoint(0, 0), kCanvas, mask, fill);
        benchmark::DoNotOptimize(image.constBits());
    }
    setPixelCounter(state);
    state.counters["threads"] = parallelThreadCount();
}
BENCHMARK(BM_PaintGradient)
    ->ArgNames({"radial", "selection", "pinned"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// Arguments: shape (0 linear, 1 radial), pinned (1 one core, 0 all cores).
void BM_QPainterGradient(benchmark::State &state)
{
    const bool pinned = state.range(1) == 1;
    const Bench::Placement placement(pinned, 0);
    if (pinned && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    QImage image = photo().copy();
    QGradient gradient;
    if (state.range(0) == 1)
        gradient = QRadialGradient(kStart, QLineF(kStart, kEnd).length());
    else
        gradient = QLinearGradient(kStart, kEnd);
    gradient.setColorAt(0, kFrom);
    gradient.setColorAt(1, kTo);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillRect(image.rect(), QBrush(gradient));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    setPixelCounter(state);
}
BENCHMARK(BM_QPainterGradient)
    ->ArgNames({"radial", "pinned"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// Opaque colours at half opacity: the alpha of every pixel is exactly 127.5 before rounding, so
// every pixel is a rounding tie and nothing is opaque. Linear, no selection; argument: pinned (1 one
// core, 0 all cores); reference: QPainter with opacity 0.5.
const QColor kOpaqueTo(20, 60, 200);

void BM_PaintGradientHalfOpacity(benchmark::State &state)
{
    const bool single = state.range(0) == 1;
    const Bench::Placement placement(single, single ? 1 : 0);
    if (single && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    QImage image = photo().copy();
    GradientFill fill = benchFill(GradientShape::Linear);
    fill.to = kOpaqueTo.rgba();
    fill.opacity = 0.5;
    for (auto _ : state) {
        paintGradient(image, QPoint(0, 0), kCanvas, QImage(), fill);
        benchmark::DoNotOptimize(image.constBits());
    }
    setPixelCounter(state);
    state.counters["threads"] = parallelThreadCount();
}
BENCHMARK(BM_PaintGradientHalfOpacity)->ArgName("pinned")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_QPainterGradientHalfOpacity(benchmark::State &state)
{
    const bool pinned = state.range(0) == 1;
    const Bench::Placement placement(pinned, 0);
    if (pinned && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    QImage image = photo().copy();
    QLinearGradient gradient(kStart, kEnd);
    gradient.setColorAt(0, kFrom);
    gradient.setColorAt(1, kOpaqueTo);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setOpacity(0.5);
        painter.fillRect(image.rect(), QBrush(gradient));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    setPixelCounter(state);
}
BENCHMARK(BM_QPainterGradientHalfOpacity)->ArgName("pinned")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// A 20-layer document: an opaque photo and 19 translucent full-canvas layers, the top one active.
Document &cloneDocument()
{
    static Document *doc = [] {
        auto *d = new Document;
        d->configureHistoryCache(8192, 8192); // the 20 layers stay in memory; nothing is spilled
        d->newDocument(kCanvas.width(), kCanvas.height());
        d->insertImageLayer(QStringLiteral("写真"), photo(), QPoint(), QImage(), QJsonObject(), QString(), true,
                            QString());
        for (int i = 1; i < 20; ++i)
            d->insertImageLayer(QStringLiteral("層 %1").arg(i), Bench::noiseImage(kCanvas, quint32(i), Bench::Alpha::Translucent),
                                QPoint(), QImage(), QJsonObject(), QString(), true, QString());
        // Only the layers above the background count: twenty in all.
        d->removeLayer(d->layerList().first().id);
        d->setCloneSource(QPointF(1000, 800));
        return d;
    }();
    return *doc;
}

// One press and release without a move: the history entry is pushed and, as nothing was painted,
// dropped again. Argument: 1 samples all layers, 0 the active layer only.
void BM_CloneStrokePress(benchmark::State &state)
{
    Document &doc = cloneDocument();
    const bool sampleAll = state.range(0) == 1;
    for (auto _ : state) {
        if (!doc.beginCloneStroke(false, QPointF(2400, 1200), 80, 0.5, 1.0, sampleAll)) {
            state.SkipWithError("the clone stroke did not open");
            break;
        }
        doc.endBrushStroke();
    }
    state.counters["layers"] = double(doc.layerList().size());
    state.counters["threads"] = parallelThreadCount();
}
BENCHMARK(BM_CloneStrokePress)->ArgName("sampleAll")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The full composite of the same document alone: the reference for a press that samples all layers.
void BM_FullComposite(benchmark::State &state)
{
    const Document &doc = cloneDocument();
    for (auto _ : state) {
        QImage image = doc.renderRect(QRect(QPoint(0, 0), kCanvas));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["threads"] = parallelThreadCount();
}
BENCHMARK(BM_FullComposite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The linear fill without a selection on 1, 2, 4, 8 and 15 pool threads (not pinned): how far it
// scales on the machine as loaded at the time.
void BM_PaintGradientThreads(benchmark::State &state)
{
    const Bench::Placement placement(false, int(state.range(0)));
    QImage image = photo().copy();
    const GradientFill fill = benchFill(GradientShape::Linear);
    for (auto _ : state) {
        paintGradient(image, QPoint(0, 0), kCanvas, QImage(), fill);
        benchmark::DoNotOptimize(image.constBits());
    }
    setPixelCounter(state);
    state.counters["threads"] = parallelThreadCount();
}
BENCHMARK(BM_PaintGradientThreads)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory floor: every pixel of the image read and written once, in row bands on all cores.
void BM_MemoryFloor(benchmark::State &state)
{
    QImage image = photo().copy();
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (auto _ : state) {
        parallelFor(kCanvas.height(), 16, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                auto *row = reinterpret_cast<quint32 *>(bits + y * stride);
                for (int x = 0; x < kCanvas.width(); ++x)
                    row[x] = row[x] * 3 + 1;
            }
        });
        benchmark::DoNotOptimize(image.constBits());
    }
    setPixelCounter(state);
}
BENCHMARK(BM_MemoryFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    const Bench::PrivateFolders folders; // the document's recovery and history folders
    QGuiApplication app(argc, argv);
    if (!Bench::initBenchmarks(argc, argv))
        return 1;
    Bench::createThreadPoolsUnpinned();
    photo();
    featheredSelection();
    Bench::runBenchmarks();
    return 0;
}

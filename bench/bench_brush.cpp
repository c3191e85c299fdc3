// Speed of the brush stroke engine on a 3840 x 2160 layer: round brushes of 30 and 300 px
// (hardness 0.5, default spacing), each sample followed by the partial view refresh (the changed
// rectangle composited again and copied into a cached canvas image, as the canvas view does on
// pixelsChanged). Each runs once on one pinned core with a one-thread pool and once on all cores;
// the rates are per second of wall time.
// Run: QT_QPA_PLATFORM=offscreen build/test/bench/bench_brush
#include "document/document.h"
#include "view/brushstroke.h"

#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

using namespace Canvas;

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// What the canvas view does with a changed rectangle: composite it again and copy it into its
// cached picture of the canvas.
struct ViewRefresh {
    QImage cached{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};
    void refresh(const Document &doc, const QRect &area)
    {
        const QRect rect = area & cached.rect();
        if (rect.isEmpty())
            return;
        const QImage part = doc.renderRect(rect);
        for (int y = 0; y < rect.height(); ++y)
            std::memcpy(cached.scanLine(rect.top() + y) + qsizetype(rect.left()) * 4, part.constScanLine(y),
                        size_t(rect.width()) * 4);
    }
};

// A path that zig-zags across the canvas: point i of a line from left to right and back, moving
// `step` px per sample.
QPointF pathPoint(long long i, double step, double margin)
{
    const double span = kWidth - 2 * margin;
    const double travelled = std::fmod(double(i) * step, 2 * span);
    const double x = margin + (travelled < span ? travelled : 2 * span - travelled);
    const double y = kHeight / 2.0 + std::sin(double(i) * 0.01) * (kHeight / 3.0);
    return QPointF(x, y);
}

// A photo layer on a canvas of the benchmark's size, with the view's cache refreshed on every
// change as the canvas does while painting.
struct BrushScene {
    Document doc;
    ViewRefresh view;
    BrushScene()
    {
        doc.newDocument(kWidth, kHeight);
        doc.insertImageLayer(QStringLiteral("写真"), Bench::photoLikeImage(QSize(kWidth, kHeight)), QPoint(),
                             QImage(), QJsonObject(), QString(), true, QString());
        QObject::connect(&doc, &Document::pixelsChanged, &doc, [this](const QRect &r) { view.refresh(doc, r); });
    }
};

// While alive: the process on one pinned core with a one-thread pool when the benchmark's second
// argument is 1, on all cores otherwise.
class Pinning
{
public:
    explicit Pinning(benchmark::State &state)
        : m_single(state.range(1) == 1), m_placement(m_single, m_single ? 1 : 0)
    {
        if (m_single && !m_placement.pinned())
            state.SkipWithError("could not pin the process to one core");
    }

private:
    bool m_single;
    Bench::Placement m_placement;
};

// Dabs per second: every sample moves exactly one spacing, so it stamps exactly one dab.
void BM_Dabs(benchmark::State &state)
{
    const double size = double(state.range(0));
    const Pinning pinning(state);
    BrushScene scene;
    Document &doc = scene.doc;
    doc.beginBrushStroke(QStringLiteral("brush"), QColor(200, 40, 60), size, 0.5, 0.8, false, {});
    const double spacing = std::max(size * 0.1, 0.5);
    long long i = 0;
    doc.strokeTo(pathPoint(i++, spacing, size), 1.0, 0, 0);
    for (auto _ : state)
        doc.strokeTo(pathPoint(i++, spacing, size), 1.0, 0, 0);
    doc.endBrushStroke();
    state.SetItemsProcessed(state.iterations());
    state.counters["dabs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Input events of a 300 px stroke crossing the 3840 px canvas in one second at 120 events per
// second: 32 px per event. Each event must finish within 1/120 s.
void BM_StrokeEvents(benchmark::State &state)
{
    const double size = double(state.range(0));
    const Pinning pinning(state);
    BrushScene scene;
    Document &doc = scene.doc;
    doc.beginBrushStroke(QStringLiteral("brush"), QColor(200, 40, 60), size, 0.5, 0.8, false, {});
    const double step = kWidth / 120.0;
    const double spacing = std::max(size * 0.1, 0.5);
    long long i = 0;
    QPointF last = pathPoint(i++, step, size);
    doc.strokeTo(last, 1.0, 0, 0);
    double travelled = 0;
    for (auto _ : state) {
        const QPointF next = pathPoint(i++, step, size);
        doc.strokeTo(next, 1.0, 0, 0);
        travelled += std::hypot(next.x() - last.x(), next.y() - last.y());
        last = next;
    }
    doc.endBrushStroke();
    state.counters["events/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // One dab per spacing along the path.
    state.counters["dabs/s"] = benchmark::Counter(std::floor(travelled / spacing), benchmark::Counter::kIsRate);
}

// The engine alone, without the document and the refresh: one dab per sample.
void BM_EngineDabs(benchmark::State &state)
{
    const double size = double(state.range(0));
    const Pinning pinning(state);
    QImage target = Bench::photoLikeImage(QSize(kWidth, kHeight));
    StrokeSettings settings;
    settings.size = size;
    settings.hardness = 0.5;
    settings.color = QColor(200, 40, 60);
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    const double spacing = std::max(size * 0.1, 0.5);
    long long i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(stroke.strokeTo(target, pathPoint(i++, spacing, size), 1.0, 0, 0));
    state.counters["dabs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// The brush size, and 1 for one pinned core or 0 for all cores.
void sizesPinned(benchmark::internal::Benchmark *b, std::initializer_list<int> sizes)
{
    b->ArgNames({"size", "pinned"});
    for (int size : sizes)
        for (int pinned : {1, 0})
            b->Args({size, pinned});
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_Dabs)->Apply([](benchmark::internal::Benchmark *b) { sizesPinned(b, {30, 300}); });
BENCHMARK(BM_StrokeEvents)->Apply([](benchmark::internal::Benchmark *b) { sizesPinned(b, {300}); });
BENCHMARK(BM_EngineDabs)->Apply([](benchmark::internal::Benchmark *b) { sizesPinned(b, {30, 300}); });

int main(int argc, char **argv)
{
    const Bench::PrivateFolders folders; // the documents' recovery and history folders
    QGuiApplication app(argc, argv);
    Bench::createThreadPoolsUnpinned();
    if (!Bench::initBenchmarks(argc, argv))
        return 1;
    Bench::runBenchmarks();
    return 0;
}

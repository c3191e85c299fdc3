// Speed of the canvas view's cached composite on a 3840 x 2160 document of 20 layers: the partial
// refresh a brush dab causes (a 64 x 64 dirty rectangle) next to larger rectangles and the whole
// canvas, at zoom 1 and at zoom 0.5 (where the scaled copy is updated too), and the full refresh
// of a new canvas. A partial refresh should cost in proportion to its rectangle, not the canvas.
// Run: build/test/bench/bench_canvasview
#include "benchsupport.h"
#include "document/document.h"
#include "tests/support/documentaccess.h"
#include "view/canvasview.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace Canvas {

// The view's refresh steps, reached directly.
struct CanvasViewTestAccess {
    static void refreshAll(CanvasView &view) { view.refreshAll(); }
    static void onPixelsChanged(CanvasView &view, const QRect &r) { view.onPixelsChanged(r); }
    static void setZoom(CanvasView &view, double zoom)
    {
        view.zoom = zoom;
        view.zoomCacheScale = 0;
        view.updateZoomCache(QRect(QPoint(0, 0), view.cachedComposite.size()));
    }
};

} // namespace Canvas

namespace {

using Canvas::CanvasView;
using Canvas::CanvasViewTestAccess;
using Canvas::Document;
using Canvas::Layer;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kLayers = 20;

// Layer i of the document: a full opaque background, then full-canvas translucent layers and
// smaller sparse and translucent patches, with a spread of blend modes, opacities and a mask.
Layer benchLayer(int i)
{
    static const char *const blends[] = {"normal", "multiply", "screen", "overlay", "soft-light", "normal"};
    Layer layer;
    layer.id = QStringLiteral("layer%1").arg(i);
    layer.name = layer.id;
    if (i == 0) {
        layer.image = Bench::noiseImage(QSize(kWidth, kHeight), 1, Bench::Alpha::Opaque);
        return layer;
    }
    const bool full = i % 4 == 1;
    const QSize size = full ? QSize(kWidth, kHeight) : QSize(1400 + 37 * i, 900 + 23 * i);
    layer.image = Bench::noiseImage(size, quint32(i + 1), i % 3 == 0 ? Bench::Alpha::Sparse : Bench::Alpha::Translucent);
    layer.x = full ? 0 : (i * 331) % (kWidth - size.width());
    layer.y = full ? 0 : (i * 173) % (kHeight - size.height());
    layer.blend = QString::fromLatin1(blends[i % 6]);
    layer.opacity = i % 5 == 0 ? 0.7 : 1.0;
    if (i % 7 == 0)
        layer.mask = Bench::gradientMask(size);
    return layer;
}

QList<Layer> benchLayers()
{
    static const QList<Layer> layers = [] {
        QList<Layer> list;
        for (int i = 0; i < kLayers; ++i)
            list.append(benchLayer(i));
        return list;
    }();
    return layers;
}

// The document and a view showing it, made once outside every timing.
struct Scene {
    std::unique_ptr<Document> doc;
    std::unique_ptr<CanvasView> view;
};

Scene &scene()
{
    static Scene s = [] {
        Scene made;
        made.doc = std::make_unique<Document>();
        Canvas::DocumentTestAccess::size(*made.doc) = QSize(kWidth, kHeight);
        Canvas::DocumentTestAccess::layers(*made.doc) = benchLayers();
        made.view = std::make_unique<CanvasView>();
        made.view->setSize(QSizeF(1920, 1080));
        made.view->setDocument(made.doc.get());
        return made;
    }();
    return s;
}

void BM_PartialRefresh(benchmark::State &state)
{
    scene();
    CanvasView &view = *scene().view;
    const int side = int(state.range(0));
    CanvasViewTestAccess::setZoom(view, state.range(1) ? 0.5 : 1.0);
    // Dabs along a diagonal, each at a new place, as a stroke sends them.
    int step = 0;
    for (auto _ : state) {
        const int x = (step * 97) % (kWidth - side);
        const int y = (step * 53) % (kHeight - side);
        ++step;
        CanvasViewTestAccess::onPixelsChanged(view, QRect(x, y, side, side));
    }
    state.counters["zoom"] = state.range(1) ? 0.5 : 1.0;
    state.counters["px/s"] = benchmark::Counter(double(state.iterations()) * side * side, benchmark::Counter::kIsRate);
}

// The composite of the same rectangles alone, without the view: what the compositor costs.
void BM_RenderRectOnly(benchmark::State &state)
{
    const Document &doc = *scene().doc;
    const int side = int(state.range(0));
    int step = 0;
    for (auto _ : state) {
        const int x = (step * 97) % (kWidth - side);
        const int y = (step * 53) % (kHeight - side);
        ++step;
        const QImage part = doc.renderRect(QRect(x, y, side, side));
        benchmark::DoNotOptimize(part.constBits());
    }
}

void BM_WholeCanvasPixelsChanged(benchmark::State &state)
{
    scene();
    CanvasView &view = *scene().view;
    CanvasViewTestAccess::setZoom(view, state.range(0) ? 0.5 : 1.0);
    for (auto _ : state)
        CanvasViewTestAccess::onPixelsChanged(view, QRect(0, 0, kWidth, kHeight));
    state.counters["zoom"] = state.range(0) ? 0.5 : 1.0;
}

void BM_FullRefresh(benchmark::State &state)
{
    scene();
    CanvasView &view = *scene().view;
    CanvasViewTestAccess::setZoom(view, 1.0);
    for (auto _ : state)
        CanvasViewTestAccess::refreshAll(view);
}

} // namespace

// Arguments: rectangle side, zoomed (0: zoom 1, 1: zoom 0.5).
BENCHMARK(BM_PartialRefresh)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({1024, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_RenderRectOnly)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WholeCanvasPixelsChanged)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The document keeps recovery and history folders: keep them out of the user's own.
    QTemporaryDir home;
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(variable, home.path().toUtf8() + '/' + variable);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    scene(); // built once, outside every timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The document lets go of its folders before the temporary home goes.
    scene().view.reset();
    scene().doc.reset();
    return 0;
}

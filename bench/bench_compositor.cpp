// Full composites of two 3840 x 2160 documents, side by side with QPainter in one run:
//  - "scene": the realistic one of 20 layers: mixed blend modes, two masks, one clipping run and a
//    pass-through group of four (19 drawable layers of which 10 cover the canvas, plus the group);
//  - "full20": 20 full-canvas translucent layers over an opaque photo, cycling the 13 blend modes.
// renderLayers on one pinned core and on all cores, against a plain QPainter reference (the same
// layer images drawn with the same composition modes onto one image, masks multiplied in
// beforehand), pinned and unpinned, and the memory floor of reading every layer once and writing
// the result once. Counters count the layer pixels really composited (each drawn layer's pixels
// on the canvas), so Mpx*layers/s compares across scenes.
//
// Then one 4K layer in each mode over an opaque base on one pinned core, against QPainter drawing
// the same two images with the mode's own composition mode, each layer timed as the composite
// with it less the base alone, both measured in the same iteration.
//
// Run: tools/env env KELDANE_BENCH_CPU=<core> build/test/bench/bench_compositor

#include "benchsupport.h"

#include "document/layer.h"
#include "raster/compositor.h"
#include "raster/parallel.h"

#include <QGuiApplication>
#include <QPainter>

#include <array>
#include <atomic>
#include <chrono>

using namespace Canvas;

namespace {

const QSize kCanvas(3840, 2160);

struct Scene {
    QList<Layer> layers;
    QList<Layer> flattenedForQPainter;   // drawable layers in order, masks multiplied in
    double layerPixels = 0;              // pixels of the drawn layers that lie on the canvas
};

Layer layer(const QString &id, const QRect &rect, Bench::Alpha alpha, const QString &blend, double opacity, quint32 seed)
{
    Layer l;
    l.id = id;
    l.name = id;
    l.image = Bench::noiseImage(rect.size(), seed, alpha);
    l.x = rect.x();
    l.y = rect.y();
    l.blend = blend;
    l.opacity = opacity;
    return l;
}

void finish(Scene &d)
{
    const QRect canvas(QPoint(0, 0), kCanvas);
    for (const Layer &x : std::as_const(d.layers)) {
        if (isGroupLayer(x))
            continue;
        Layer flat = x;
        flat.image = maskedLayerPixels(x, x.image.rect());
        flat.mask = QImage();
        if (x.clip && (x.blend == "normal" || x.blend == "pass-through"))
            flat.blend = "source-atop";
        d.flattenedForQPainter << flat;
        const QRect on = QRect(x.x, x.y, x.image.width(), x.image.height()) & canvas;
        d.layerPixels += double(on.width()) * on.height();
    }
}

const Scene &realisticScene()
{
    static const Scene scene = [] {
        using Bench::Alpha;
        const QRect full(QPoint(0, 0), kCanvas);
        Scene d;
        QList<Layer> &l = d.layers;
        l << layer("photo", full, Alpha::Opaque, "normal", 1.0, 1);
        l << layer("texture", full, Alpha::Translucent, "multiply", 1.0, 2);
        Layer light = layer("light", full, Alpha::Translucent, "screen", 0.8, 3);
        light.mask = Bench::gradientMask(kCanvas);                                   // mask 1
        l << light;
        l << layer("contrast", full, Alpha::Translucent, "overlay", 1.0, 4);
        l << layer("soft", full, Alpha::Translucent, "soft-light", 0.7, 5);
        l << layer("card", QRect(600, 400, 2400, 1300), Alpha::Opaque, "normal", 0.9, 6);   // clipping base
        Layer inside = layer("card-fill", full, Alpha::Translucent, "normal", 0.6, 7);
        inside.clip = true;
        l << inside;
        Layer shade = layer("card-shade", QRect(0, 300, 3840, 1600), Alpha::Translucent, "multiply", 1.0, 8);
        shade.clip = true;
        l << shade;
        // Pass-through group: its children come directly below it in the list.
        Layer dark = layer("dark", QRect(200, 200, 2600, 1500), Alpha::Translucent, "darken", 1.0, 9);
        Layer lighten = layer("lighten", QRect(1000, 600, 2600, 1400), Alpha::Translucent, "lighten", 1.0, 10);
        Layer dodge = layer("dodge", QRect(300, 900, 3000, 1100), Alpha::Translucent, "color-dodge", 0.5, 11);
        dodge.mask = Bench::gradientMask(dodge.image.size());                          // mask 2
        Layer hard = layer("hard", QRect(1500, 0, 2340, 2160), Alpha::Translucent, "hard-light", 1.0, 12);
        for (Layer *child : {&dark, &lighten, &dodge, &hard}) {
            child->parent = "group";
            l << *child;
        }
        Layer group;
        group.id = "group";
        group.name = "group";
        group.image = QImage(kCanvas, QImage::Format_ARGB32_Premultiplied);
        group.image.fill(0);
        group.blend = "pass-through";
        group.meta.insert("kind", "group");
        l << group;
        l << layer("burn", full, Alpha::Translucent, "color-burn", 0.4, 13);
        l << layer("difference", QRect(1200, 700, 1500, 900), Alpha::Translucent, "difference", 1.0, 14);
        l << layer("exclusion", full, Alpha::Translucent, "exclusion", 0.3, 15);
        l << layer("glow", QRect(400, 1200, 2000, 900), Alpha::Translucent, "add", 0.5, 16);
        l << layer("haze", full, Alpha::Translucent, "normal", 0.75, 17);
        l << layer("specks", full, Alpha::Sparse, "normal", 1.0, 18);
        l << layer("logo", QRect(2900, 1700, 800, 400), Alpha::Opaque, "normal", 1.0, 19);
        finish(d);
        return d;
    }();
    return scene;
}

// 20 full-canvas layers: an opaque photo, then 19 translucent layers in the 13 modes in turn
// (every third one at a constant opacity below 1).
const Scene &fullScene()
{
    static const Scene scene = [] {
        const QRect full(QPoint(0, 0), kCanvas);
        const QStringList modes = blendModeNames();
        Scene d;
        d.layers << layer("base", full, Bench::Alpha::Opaque, "normal", 1.0, 100);
        for (int i = 1; i < 20; ++i) {
            const QString mode = modes.at((i - 1) % modes.size());
            d.layers << layer(QStringLiteral("layer%1").arg(i), full, Bench::Alpha::Translucent, mode,
                              i % 3 == 0 ? 0.7 : 1.0, quint32(100 + i));
        }
        finish(d);
        return d;
    }();
    return scene;
}

const Scene &sceneFor(int which)
{
    return which == 0 ? realisticScene() : fullScene();
}

QImage paintWithQPainter(const Scene &d)
{
    QImage result(kCanvas, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    for (const Layer &l : d.flattenedForQPainter) {
        painter.setOpacity(l.opacity);
        painter.setCompositionMode(l.blend == "source-atop" ? QPainter::CompositionMode_SourceAtop
                                                             : compositionModeForBlend(l.blend));
        painter.drawImage(l.x, l.y, l.image);
    }
    return result;
}

// Throughput, and the cores the process could use while it ran (and, for renderLayers, the
// threads its parallel-for would start).
void setCounters(benchmark::State &state, const Scene &d, bool ours)
{
    state.counters["Mpx*layers/s"] = benchmark::Counter(d.layerPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpus"] = Bench::allowedCpus();
    if (state.counters["cpus"] == 1)
        state.counters["core"] = Bench::pinnedCpu();
    if (ours)
        state.counters["threads"] = parallelThreadCount();
}

void sceneArguments(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"scene", "pinned"});
    for (int scene : {0, 1})
        for (int pinned : {1, 0})
            b->Args({scene, pinned});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

// Arguments: scene 0 = the realistic one, 1 = 20 full layers; pinned 1 = one core with a
// one-thread pool, 0 = all cores.
void BM_RenderLayers(benchmark::State &state)
{
    const Scene &d = sceneFor(int(state.range(0)));
    const bool single = state.range(1) == 1;
    const Bench::Placement placement(single, single ? 1 : 0);
    if (single && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    const QRect rect(QPoint(0, 0), kCanvas);
    for (auto _ : state) {
        QImage image = renderLayers(d.layers, rect);
        benchmark::DoNotOptimize(image.constBits());
    }
    setCounters(state, d, true);
}
BENCHMARK(BM_RenderLayers)->Apply(sceneArguments);

void BM_QPainterReference(benchmark::State &state)
{
    const Scene &d = sceneFor(int(state.range(0)));
    const bool pinned = state.range(1) == 1;
    const Bench::Placement placement(pinned, 0);
    if (pinned && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    for (auto _ : state) {
        QImage image = paintWithQPainter(d);
        benchmark::DoNotOptimize(image.constBits());
    }
    setCounters(state, d, false);
}
BENCHMARK(BM_QPainterReference)->Apply(sceneArguments);

// Reads every layer's pixels once and writes one canvas-sized image once, on all cores.
void BM_MemoryFloor(benchmark::State &state)
{
    const Scene &d = sceneFor(int(state.range(0)));
    QImage result(kCanvas, QImage::Format_ARGB32_Premultiplied);
    uchar *bits = result.bits();
    const qsizetype stride = result.bytesPerLine();
    for (auto _ : state) {
        std::atomic<quint64> total{0};
        parallelFor(kCanvas.height(), 8, [&](int begin, int end) {
            quint64 sum = 0;
            for (const Layer &l : d.layers) {
                for (int y = std::max(begin, l.y); y < std::min(end, l.y + l.image.height()); ++y) {
                    const auto *row = reinterpret_cast<const quint64 *>(l.image.constScanLine(y - l.y));
                    for (int x = 0; x < l.image.width() / 2; ++x)
                        sum += row[x];
                }
            }
            for (int y = begin; y < end; ++y)
                std::fill_n(reinterpret_cast<quint32 *>(bits + y * stride), kCanvas.width(), quint32(sum));
            total += sum;
        });
        benchmark::DoNotOptimize(total.load());
    }
    setCounters(state, d, true);
}
BENCHMARK(BM_MemoryFloor)->ArgName("scene")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// A view refresh of a 512 x 512 dirty rectangle in the middle of the realistic document.
void BM_RenderDirtyRect(benchmark::State &state)
{
    const Scene &d = realisticScene();
    const QRect rect(1664, 824, 512, 512);
    for (auto _ : state) {
        QImage image = renderLayers(d.layers, rect);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderDirtyRect)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- one layer per mode on one pinned core ----

struct ModeFixture {
    Layer base;   // opaque
    Layer top;    // translucent noise
};

const ModeFixture &modeFixture()
{
    static const ModeFixture fixture = [] {
        const QRect full(QPoint(0, 0), kCanvas);
        return ModeFixture{layer("base", full, Bench::Alpha::Opaque, "normal", 1.0, 200),
                           layer("top", full, Bench::Alpha::Translucent, "normal", 1.0, 201)};
    }();
    return fixture;
}

// Composites the layers over the whole canvas, ours with renderLayers on the one-thread pool, or
// QPainter's way: clear an image, draw each layer with its mode's composition mode.
void compositeModeLayers(const QList<Layer> &layers, bool ours)
{
    const QRect rect(QPoint(0, 0), kCanvas);
    if (ours) {
        QImage image = renderLayers(layers, rect);
        benchmark::DoNotOptimize(image.constBits());
        return;
    }
    QImage image(kCanvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const Layer &l : layers) {
        painter.setCompositionMode(compositionModeForBlend(l.blend));
        painter.drawImage(0, 0, l.image);
    }
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
}

// Argument: the row of the blend table. Every iteration composites {base} and {base, top} with
// ours and with QPainter (in an order that turns each iteration, so that no composite always
// follows the same one); a layer's time is the time with it less the time of the base alone,
// both taken in the same iteration, so that the machine changing between rows does not enter
// the difference. The row's time is ours with the layer; the counters are the layer times ("ours
// ms", "QPainter ms", means per iteration) and their ratio.
void BM_ModeLayer(benchmark::State &state)
{
    const int row = int(state.range(0));
    const Bench::Placement placement(true, 1);
    if (!placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    const ModeFixture &f = modeFixture();
    const QString blend = QString::fromLatin1(blendModeTable[row].name);
    const QList<Layer> baseOnly{f.base};
    QList<Layer> withLayer{f.base, f.top};
    withLayer.last().blend = blend;

    using Clock = std::chrono::steady_clock;
    // Seconds spent per composite: ours with the layer, ours base only, QPainter with, QPainter base only.
    std::array<double, 4> total{};
    qint64 turn = 0;
    for (auto _ : state) {
        std::array<double, 4> seconds{};
        for (int k = 0; k < 4; ++k) {
            const int which = int((turn + k) % 4);
            const auto start = Clock::now();
            compositeModeLayers(which % 2 == 0 ? withLayer : baseOnly, which < 2);
            seconds[size_t(which)] = std::chrono::duration<double>(Clock::now() - start).count();
        }
        ++turn;
        for (size_t k = 0; k < 4; ++k)
            total[k] += seconds[k];
        state.SetIterationTime(seconds[0]);
    }
    const double iterations = double(state.iterations());
    const double ours = (total[0] - total[1]) / iterations * 1e3;
    const double painter = (total[2] - total[3]) / iterations * 1e3;
    state.SetLabel(blend.toStdString());
    state.counters["ours ms"] = ours;
    state.counters["QPainter ms"] = painter;
    state.counters["ratio"] = painter > 0 ? ours / painter : 0;
    state.counters["core"] = Bench::pinnedCpu();
}
BENCHMARK(BM_ModeLayer)
    ->ArgName("mode")
    ->DenseRange(0, 12)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runOffscreen(argc, argv, [] {
        realisticScene();   // built once, outside every timing
        fullScene();
        modeFixture();
    });
}

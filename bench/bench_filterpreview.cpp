// The filter dialog's preview on a 3840 x 2160 layer with a feathered selection: one
// previewFilter call for blur radius 4 and 50 against the blur alone on the same pixels, measured
// in the same run, so the difference is the document's own share (the layer record copy, the
// selection blend and the change notice). The selection blend is also measured alone. All on the
// whole worker pool, as the editor runs them.

#include "benchsupport.h"

#include "document/document.h"
#include "raster/masks.h"
#include "raster/parallel.h"
#include "raster/smartfilters.h"
#include "tests/support/documentaccess.h"

#include <QGuiApplication>

using namespace Canvas;

namespace {

const QSize kLayer(3840, 2160);

// One document: a canvas of the layer's size with the photo-like layer and a selection of an
// ellipse feathered by 40 pixels; the preview is started once and then repeated, as the dialog's
// timer does.
Document &document()
{
    static Document *doc = [] {
        auto *d = new Document;
        d->newDocument(kLayer.width(), kLayer.height(), Qt::white);
        Layer &layer = DocumentTestAccess::layers(*d).first();
        layer.image = Bench::photoLikeImage(kLayer);
        QPainterPath ellipse;
        ellipse.addEllipse(QRectF(600, 300, 2600, 1500));
        DocumentTestAccess::selection(*d) = blurMask(pathToMask(kLayer, ellipse, true), 40);
        d->rebuildLayerRows();
        return d;
    }();
    return *doc;
}

QVariantMap blurParams(int radius)
{
    return {{QStringLiteral("radius"), radius}};
}

void counters(benchmark::State &state)
{
    state.counters["Mpx/s"] = benchmark::Counter(double(kLayer.width()) * kLayer.height() / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = parallelThreadCount();
}

// The whole previewFilter call, from the saved layer each time.
void BM_PreviewFilter(benchmark::State &state)
{
    Document &doc = document();
    const QVariantMap params = blurParams(int(state.range(0)));
    if (!doc.previewFilter(QStringLiteral("blur"), params))
        state.SkipWithError("the preview did not start");
    for (auto _ : state) {
        bool shown = doc.previewFilter(QStringLiteral("blur"), params);
        benchmark::DoNotOptimize(shown);
    }
    doc.cancelAdjust();
    counters(state);
}
BENCHMARK(BM_PreviewFilter)->ArgName("radius")->Arg(4)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the filter alone on the same pixels.
void BM_BlurOnly(benchmark::State &state)
{
    const QImage &pixels = document().layerList().first().image;
    const QVariantMap params = blurParams(int(state.range(0)));
    for (auto _ : state) {
        QImage out = applySmartFilter(pixels, QStringLiteral("blur"), params);
        benchmark::DoNotOptimize(out.constBits());
    }
    counters(state);
}
BENCHMARK(BM_BlurOnly)->ArgName("radius")->Arg(4)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The selection blend alone, on a filtered image of its own each time (made outside the timing).
void BM_BlendWithinSelection(benchmark::State &state)
{
    Document &doc = document();
    const QImage &pixels = doc.layerList().first().image;
    const QImage filtered = applySmartFilter(pixels, QStringLiteral("blur"), blurParams(4));
    for (auto _ : state) {
        state.PauseTiming();
        QImage own = filtered.copy();
        state.ResumeTiming();
        QImage out = doc.blendWithinSelection(std::move(own), pixels, QPoint(0, 0));
        benchmark::DoNotOptimize(out.constBits());
    }
    counters(state);
}
BENCHMARK(BM_BlendWithinSelection)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return Bench::runOffscreen(argc, argv, [] {
        document();
    });
}

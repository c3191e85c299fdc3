// The document's selection commands on a 16384 x 16384 canvas with one full-canvas layer: combining
// a rectangle into a selection, inverting it, filling and clearing through it, and the magic wand
// without the connectivity rule; each on one pinned core with a one-thread pool and on all cores.

#include "benchsupport.h"

#include "document/document.h"
#include "raster/parallel.h"
#include "tests/support/documentaccess.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace Canvas;

namespace {

constexpr int kSide = 16384;

// One document for every benchmark: a 16384 x 16384 canvas whose background holds a few colour
// bands, with half of the canvas selected.
Document &document()
{
    static Document *doc = [] {
        auto *d = new Document;
        d->newDocument(kSide, kSide, QColor(200, 40, 40));
        Layer &background = DocumentTestAccess::layers(*d).first();
        for (int y = 0; y < kSide; ++y) {
            auto *row = reinterpret_cast<QRgb *>(background.image.scanLine(y));
            for (int x = (y / 512) % 3 * 2048; x < kSide; x += 6144)
                std::fill(row + x, row + std::min(x + 2048, kSide), qRgb(40, 90, 200));
        }
        return d;
    }();
    return *doc;
}

void resetSelection(Document &doc)
{
    QImage half(kSide, kSide, QImage::Format_Grayscale8);
    for (int y = 0; y < kSide; ++y)
        std::fill(half.scanLine(y), half.scanLine(y) + kSide, uchar(y < kSide / 2 ? 255 : (y & 255)));
    DocumentTestAccess::selection(doc) = half;
}

// Runs the command once per iteration; history entries and the changes are dropped between
// iterations, outside the timing.
void runCommand(benchmark::State &state, const std::function<void(Document &)> &command)
{
    const bool single = state.range(0) == 1;
    const Bench::Placement placement(single, single ? 1 : 0);
    if (single && !placement.pinned())
        state.SkipWithError("could not pin the process to one core");
    Document &doc = document();
    const QList<Layer> layers = doc.layerList();
    for (auto _ : state) {
        state.PauseTiming();
        DocumentTestAccess::undoStack(doc).clear();
        DocumentTestAccess::layers(doc) = layers;
        resetSelection(doc);
        state.ResumeTiming();
        command(doc);
    }
    DocumentTestAccess::undoStack(doc).clear();
    DocumentTestAccess::layers(doc) = layers;
    state.counters["Mpx/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = parallelThreadCount();
}

void BM_SelectRectAdd(benchmark::State &state)
{
    runCommand(state, [](Document &doc) { doc.selectRect(QRect(1000, 9000, 12000, 4000), QStringLiteral("add"), false); });
}

void BM_InvertSelection(benchmark::State &state)
{
    runCommand(state, [](Document &doc) { doc.invertSelection(); });
}

void BM_FillSelected(benchmark::State &state)
{
    runCommand(state, [](Document &doc) { doc.fillSelected(QColor(20, 200, 90, 160)); });
}

void BM_ClearSelected(benchmark::State &state)
{
    runCommand(state, [](Document &doc) { doc.clearSelected(); });
}

void BM_SelectSimilarAnywhere(benchmark::State &state)
{
    runCommand(state, [](Document &doc) {
        doc.selectSimilar(QPoint(10, 10), 12, QStringLiteral("replace"), false, false);
    });
}

void arguments(benchmark::internal::Benchmark *b)
{
    b->ArgName("pinned")->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_SelectRectAdd)->Apply(arguments);
BENCHMARK(BM_InvertSelection)->Apply(arguments);
BENCHMARK(BM_FillSelected)->Apply(arguments);
BENCHMARK(BM_ClearSelected)->Apply(arguments);
BENCHMARK(BM_SelectSimilarAnywhere)->Apply(arguments);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The document keeps a recovery folder under the data folder: keep it out of the user's.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", data.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Bench::createThreadPoolsUnpinned();
    document();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete &document();
    return 0;
}

// The history memory budget and tile store on an 8K canvas (7680 x 4320): memory held while
// brush strokes pile up undo entries under a 512 MiB target, the time to undo an entry whose
// image is on disk, and the spill and restore throughput of the tile store (all threads and one).
// Run: QT_QPA_PLATFORM=offscreen build/test/bench/bench_historybudget
#include "document/document.h"
#include "document/historytiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace Canvas;

namespace {

constexpr int kWidth = 7680;
constexpr int kHeight = 4320;
constexpr double kMiB = 1048576.0;

// A line of /proc/self/status in MiB ("VmHWM" is the peak resident set, "VmRSS" the current one).
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Starts a new peak: the kernel sets the peak resident set to the current one.
bool resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Per-user folders in a temporary folder, so the tile cache and settings stay out of the real ones.
struct TempHome {
    QTemporaryDir dir;
    TempHome()
    {
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        qputenv("XDG_CACHE_HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    }
};

const QImage &photo()
{
    static const QImage image = Bench::photoLikeImage(QSize(kWidth, kHeight));
    return image;
}

// 100 brush strokes of 120 px on the photo layer of an 8K document with a 512 MiB target. The
// document's resident memory is the peak resident set during the strokes less the resident set
// before the document existed; it should stay within the target plus the live images (the white
// background and the photo layer, 253 MiB). Then the first undo that has to read its image from
// the tiles is timed. Run it first: the other benchmarks keep an 8K picture of their own.
void BM_StrokesUnderBudget(benchmark::State &state)
{
    TempHome home;
    for (auto _ : state) {
        state.PauseTiming();
        const double baseRss = statusMiB("VmRSS");
        auto doc = std::make_unique<Document>();
        doc->configureHistoryCache(512, 8192);
        doc->newDocument(kWidth, kHeight);
        // The only reference to the picture is the layer's.
        doc->insertImageLayer(QStringLiteral("写真"), Bench::photoLikeImage(QSize(kWidth, kHeight)), QPoint(),
                              QImage(), QJsonObject(), QString(), true, QString());
        const double liveMiB = double(doc->historyMemoryBytes()) / kMiB;
        const bool peakReset = resetPeakRss();
        state.ResumeTiming();

        QElapsedTimer strokes;
        strokes.start();
        QRandomGenerator random(7);
        for (int stroke = 0; stroke < 100; ++stroke) {
            doc->beginBrushStroke(QStringLiteral("brush"), QColor(200, 40, 60), 120, 0.5, 0.8, false, {});
            const QPointF from(random.bounded(kWidth), random.bounded(kHeight));
            const QPointF to(random.bounded(kWidth), random.bounded(kHeight));
            for (int i = 0; i <= 40; ++i)
                doc->strokeTo(from + (to - from) * (i / 40.0), 1.0, 0, 0);
            doc->endBrushStroke();
        }
        const double strokeSeconds = strokes.elapsed() / 1000.0;

        state.PauseTiming();
        const double peakRss = statusMiB("VmHWM");
        const QVariantMap cache = doc->historyCache();
        // Undo down to the newest entry that sits on disk, then time that one undo.
        while (doc->canUndo() && !doc->historyRows().value(doc->historyIndex() - 1).toMap().value("cached").toBool())
            doc->undo();
        QElapsedTimer undo;
        undo.start();
        const int before = doc->historyIndex();
        doc->undo();
        const double undoMs = undo.nsecsElapsed() / 1e6;
        const bool undone = doc->historyIndex() == before - 1;
        state.counters["strokes_s"] = strokeSeconds;
        state.counters["live_images_MiB"] = liveMiB;
        state.counters["rss_before_doc_MiB"] = baseRss;
        state.counters["rss_peak_MiB"] = peakReset ? peakRss : -1;
        state.counters["doc_peak_MiB"] = peakReset ? peakRss - baseRss : -1;
        state.counters["target_plus_live_MiB"] = 512 + liveMiB;
        state.counters["within"] = peakReset && peakRss - baseRss <= 512 + liveMiB ? 1 : 0;
        state.counters["history_MiB"] = cache.value("memoryBytes").toDouble() / kMiB;
        state.counters["disk_MiB"] = cache.value("diskBytes").toDouble() / kMiB;
        state.counters["entries"] = cache.value("entries").toDouble();
        state.counters["on_disk"] = cache.value("cachedEntries").toDouble();
        state.counters["spilled_undo_ms"] = undone ? undoMs : -1;
        doc.reset();
        state.ResumeTiming();
    }
}

// Marks one pixel of every tile so that each tile is new to the store.
QImage freshTiles(const QImage &source, int serial)
{
    QImage image = source.copy();
    for (int y = 0; y < image.height(); y += HistoryTiles::kTileSide) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); x += HistoryTiles::kTileSide)
            line[x] = qRgba(serial & 0xff, (serial >> 8) & 0xff, 0, 255);
    }
    return image;
}

// Spill of an 8K image whose tiles are all new (hash, compress, write) with all threads (0) or
// one; bytes are the image's.
void BM_SpillNewTiles(benchmark::State &state)
{
    TempHome home;
    Bench::Placement placement(false, int(state.range(0)));
    HistoryTiles store(home.dir.filePath(QStringLiteral("history-tiles")), qint64(1) << 40);
    int serial = 0;
    qint64 compressed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QImage image = freshTiles(photo(), ++serial);
        state.ResumeTiming();
        auto record = store.spillImage(image);
        benchmark::DoNotOptimize(record);
        state.PauseTiming();
        if (!record)
            state.SkipWithError("spill failed");
        compressed = store.diskBytes();
        record.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * photo().sizeInBytes());
    state.counters["ratio"] = double(compressed) / double(photo().sizeInBytes());
}

// Spill of a separate image whose tiles all exist already: hashing only.
void BM_SpillKnownTiles(benchmark::State &state)
{
    TempHome home;
    Bench::Placement placement(false, int(state.range(0)));
    HistoryTiles store(home.dir.filePath(QStringLiteral("history-tiles")), qint64(1) << 40);
    const auto first = store.spillImage(photo());
    for (auto _ : state) {
        state.PauseTiming();
        const QImage image = photo().copy();
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.spillImage(image));
    }
    state.SetBytesProcessed(state.iterations() * photo().sizeInBytes());
}

// Restore of a spilled 8K image (read, verify, decompress, copy).
void BM_Restore(benchmark::State &state)
{
    TempHome home;
    Bench::Placement placement(false, int(state.range(0)));
    HistoryTiles store(home.dir.filePath(QStringLiteral("history-tiles")), qint64(1) << 40);
    const auto record = store.spillImage(photo());
    for (auto _ : state) {
        QImage out;
        if (!HistoryTiles::restoreImage(record, out))
            state.SkipWithError("restore failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * photo().sizeInBytes());
}

} // namespace

BENCHMARK(BM_StrokesUnderBudget)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpillNewTiles)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpillKnownTiles)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    const Bench::PrivateFolders folders; // the history tiles and cache settings stay out of the user's
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    Bench::createThreadPoolsUnpinned();
    if (!Bench::initBenchmarks(argc, argv))
        return 1;
    Bench::runBenchmarks();
    return 0;
}

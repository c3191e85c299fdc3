// Image export of a 7680 x 4320 document of ten layers to PNG, JPEG and TIFF, run the way the export
// dialog runs it: writeExport on a worker of the global pool while this thread polls the progress.
// Counters: compose_s is the time until the colours are converted (progress 75), the rest is the
// image writer; peak_MiB is the highest resident memory during the export above what the process
// already held (the full-size composite alone is canvas_MiB). The first export of a process also
// grows the allocator's per-thread arenas by the band buffers of every helper thread (about one
// 7680 x 128 band per thread); later exports reuse them.
//
// BM_Export/png/serial runs with a single pool thread (every band rendered and compressed one after
// another on the export worker) and must write the same bytes as the run on all threads.
// BM_QtPngWriter writes the exported picture again with Qt's PNG writer at its default setting (zlib
// level 6), as PNG exports were written before; its time beside compose_s gives the old export.
// BM_TiffWriter/qt and /ours write that picture as TIFF with Qt's writer (as TIFF exports were
// written before) and with ours.
//
// Environment: KELDANE_BENCH_SERIAL=1 adds single-thread runs of the other formats for comparison.
#include "benchsupport.h"

#include "document/document.h"
#include "io/tiffwriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImageWriter>
#include <QColorSpace>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

const QSize kCanvas(7680, 4320);

// Ten layers: an opaque photo-like background, eight half-size photo layers spread over it with
// different blend modes and opacities (one masked), and a full-size layer of sparse specks.
const QList<Canvas::Layer> &documentLayers()
{
    static const QList<Canvas::Layer> layers = [] {
        QList<Canvas::Layer> list;
        Canvas::Layer background;
        background.id = QStringLiteral("background");
        background.name = background.id;
        background.image = Bench::photoLikeImage(kCanvas);
        list.append(background);
        const QImage photo = Bench::photoLikeImage(kCanvas / 2);
        const QStringList blends{QStringLiteral("normal"), QStringLiteral("multiply"), QStringLiteral("screen"),
                                 QStringLiteral("overlay")};
        for (int i = 0; i < 8; ++i) {
            Canvas::Layer layer;
            layer.id = QStringLiteral("photo%1").arg(i);
            layer.name = layer.id;
            layer.image = photo.mirrored(i % 2 == 1, i % 4 >= 2);
            layer.x = 200 + i * 420;
            layer.y = 100 + i * 240;
            layer.opacity = 0.5 + 0.05 * i;
            layer.blend = blends.at(i % blends.size());
            if (i == 5)
                layer.mask = Bench::gradientMask(layer.image.size());
            list.append(layer);
        }
        Canvas::Layer specks;
        specks.id = QStringLiteral("specks");
        specks.name = specks.id;
        specks.image = Bench::noiseImage(kCanvas, 7, Bench::Alpha::Sparse);
        list.append(specks);
        return list;
    }();
    return layers;
}

// The PNG of the last PNG export, kept for the Qt writer's run.
QString exportedPng()
{
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("exported.png"));
}

void BM_Export(benchmark::State &state, const char *format, int threads)
{
    const QList<Canvas::Layer> &layers = documentLayers();
    const Bench::Placement placement(false, threads);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("export.") + QLatin1String(format));
    double composeSeconds = 0.0;
    qint64 peakKiB = 0;
    for (auto _ : state) {
        QFile::remove(path);
        const bool peakReset = Bench::resetPeak();
        const qint64 before = Bench::statusKiB("VmRSS:");
        auto exportState = std::make_shared<Canvas::Document::ExportState>();
        QElapsedTimer clock;
        clock.start();
        QFuture<QString> job = QtConcurrent::run(QThreadPool::globalInstance(), &Canvas::Document::writeExport, layers,
                                                 kCanvas, path, QString::fromLatin1(format), 92, exportState,
                                                 QStringLiteral("srgb"), QColorSpace());
        qint64 composed = -1;
        while (!job.isFinished()) {
            if (composed < 0 && exportState->progress.load() >= 75)
                composed = clock.nsecsElapsed();
            QThread::usleep(500);
        }
        const QString error = job.result();
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        composeSeconds = double(composed < 0 ? clock.nsecsElapsed() : composed) / 1e9;
        if (peakReset)
            peakKiB = Bench::statusKiB("VmHWM:") - before;
    }
    // Every run of a format must write the same file, whatever the number of threads.
    static QHash<QString, QByteArray> digests;
    QFile written(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (written.open(QIODevice::ReadOnly))
        hash.addData(&written);
    const QByteArray digest = hash.result();
    const QString key = QString::fromLatin1(format);
    if (digests.contains(key) && digests.value(key) != digest) {
        state.SkipWithError("the file differs from the run with another number of threads");
        return;
    }
    digests.insert(key, digest);
    if (key == QLatin1String("png")) {
        QFile::remove(exportedPng());
        QFile::copy(path, exportedPng());
    }
    state.counters["compose_s"] = composeSeconds;
    state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
    state.counters["canvas_MiB"] = double(qint64(kCanvas.width()) * kCanvas.height() * 4) / (1024.0 * 1024.0);
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["threads"] = threads > 0 ? threads : QThreadPool::globalInstance()->maxThreadCount();
}

void BM_QtPngWriter(benchmark::State &state)
{
    QImage picture(exportedPng());
    if (picture.isNull()) {
        state.SkipWithError("no PNG export ran before");
        return;
    }
    picture = picture.convertToFormat(QImage::Format_ARGB32); // what the export handed the writer
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qt.png"));
    for (auto _ : state) {
        QFile file(path);
        QImageWriter writer(&file, "png");
        writer.setText(QStringLiteral("Software"), QStringLiteral("bench"));
        if (!file.open(QIODevice::WriteOnly) || !writer.write(picture)) {
            state.SkipWithError("Qt's writer failed");
            return;
        }
    }
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.SetLabel("Qt PNG writer, default level, of the exported picture");
}

// The TIFF of the exported picture through Qt's writer (LZW, as exports were written before) and
// through ours (LZW with the horizontal predictor, the texts and the profile), in the same run.
void BM_TiffWriter(benchmark::State &state, bool qt)
{
    QImage picture(exportedPng());
    if (picture.isNull()) {
        state.SkipWithError("no PNG export ran before");
        return;
    }
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("out.tif"));
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write");
            return;
        }
        bool ok = false;
        if (qt) {
            QImageWriter writer(&file, "tiff");
            writer.setCompression(1);
            ok = writer.write(picture);
        } else {
            ok = Canvas::writeTiff(file, picture, {picture.colorSpace().iccProfile(), QStringLiteral("bench"), QString()});
        }
        if (!ok) {
            state.SkipWithError("the writer failed");
            return;
        }
    }
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.SetLabel(qt ? "Qt TIFF writer, LZW, of the exported picture" : "our TIFF writer, same picture");
}

void registerExport(const char *name, const char *format, int threads)
{
    benchmark::RegisterBenchmark(name, BM_Export, format, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

} // namespace

int main(int argc, char **argv)
{
    const Bench::PrivateFolders folders;
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("bench"));
    Bench::createThreadPoolsUnpinned();

    registerExport("BM_Export/png", "png", 0);
    registerExport("BM_Export/png/serial", "png", 1);
    benchmark::RegisterBenchmark("BM_QtPngWriter", BM_QtPngWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_TiffWriter/qt", BM_TiffWriter, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_TiffWriter/ours", BM_TiffWriter, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    registerExport("BM_Export/jpg", "jpg", 0);
    registerExport("BM_Export/tif", "tif", 0);
    if (qEnvironmentVariableIntValue("KELDANE_BENCH_SERIAL") == 1) {
        registerExport("BM_Export/jpg/serial", "jpg", 1);
        registerExport("BM_Export/tif/serial", "tif", 1);
    }

    if (!Bench::initBenchmarks(argc, argv))
        return 1;
    Bench::runBenchmarks();
    return 0;
}

// PSD export of a 7680 x 4320 document of ten photographic layers (gradients, soft blobs and grain)
// in two groups, three of them masked, run the way the export dialog runs it: writeExport's PSD
// route on a worker of the global pool. BM_PsdExport/serial offers the pool one thread (every entry
// and composite band encoded one after another on the worker) and is the reference; the run on
// all threads must write the same bytes. Counters: peak_MiB is the highest resident memory during
// the export above what the process already held (the layers themselves are not counted; one
// full-size layer is canvas_MiB), file_MiB the size of the file. BM_WritePsd times writePsd alone
// (the bytes in memory), one thread against all.
#include "benchsupport.h"

#include "document/document.h"
#include "io/psdwriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

const QSize kCanvas(7680, 4320);

// Bottom to top: a full-size background; group "A" holding four layers (two masked); group "B"
// holding three; two more layers at the top level.
const QList<Canvas::Layer> &documentLayers()
{
    static const QList<Canvas::Layer> layers = [] {
        QList<Canvas::Layer> list;
        const QStringList blends{QStringLiteral("normal"), QStringLiteral("multiply"), QStringLiteral("screen"),
                                 QStringLiteral("overlay")};
        const auto layer = [&](int index, const QSize &size, const QPoint &at, const QString &parent) {
            Canvas::Layer made;
            made.id = QStringLiteral("layer%1").arg(index);
            made.name = made.id;
            made.image = Bench::photographicLayer(size, index);
            made.x = at.x();
            made.y = at.y();
            made.parent = parent;
            made.blend = blends.at(index % blends.size());
            made.opacity = 0.6 + 0.04 * index;
            if (index % 3 == 1)
                made.mask = Bench::gradientMask(size);
            return made;
        };
        const auto group = [](const QString &id) {
            Canvas::Layer made;
            made.id = id;
            made.name = id;
            made.blend = QStringLiteral("pass-through");
            made.meta.insert(QStringLiteral("kind"), QStringLiteral("group"));
            return made;
        };
        list.append(layer(0, kCanvas, QPoint(0, 0), QString()));
        for (int i = 1; i <= 4; ++i)
            list.append(layer(i, kCanvas * 3 / 4, QPoint(300 * i, 150 * i), QStringLiteral("A")));
        list.append(group(QStringLiteral("A")));
        for (int i = 5; i <= 7; ++i)
            list.append(layer(i, kCanvas / 2, QPoint(400 * i - 1200, 200 * i - 600), QStringLiteral("B")));
        list.append(group(QStringLiteral("B")));
        list.append(layer(8, kCanvas, QPoint(0, 0), QString()));
        list.append(layer(9, kCanvas / 3, QPoint(2000, 1000), QString()));
        return list;
    }();
    return layers;
}

void BM_PsdExport(benchmark::State &state, int threads)
{
    const QList<Canvas::Layer> &layers = documentLayers();
    const Bench::Placement placement(false, threads);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("export.psd"));
    qint64 peakKiB = 0;
    for (auto _ : state) {
        QFile::remove(path);
        const bool peakReset = Bench::resetPeak();
        const qint64 before = Bench::statusKiB("VmRSS:");
        auto exportState = std::make_shared<Canvas::Document::ExportState>();
        QFuture<QString> job = QtConcurrent::run(QThreadPool::globalInstance(), &Canvas::Document::writeExport, layers,
                                                 kCanvas, path, QStringLiteral("psd"), 92, exportState,
                                                 QStringLiteral("srgb"), QColorSpace());
        while (!job.isFinished())
            QThread::usleep(500);
        const QString error = job.result();
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        if (peakReset)
            peakKiB = Bench::statusKiB("VmHWM:") - before;
    }
    static QByteArray reference;
    QFile written(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (written.open(QIODevice::ReadOnly))
        hash.addData(&written);
    const QByteArray digest = hash.result();
    if (!reference.isEmpty() && reference != digest) {
        state.SkipWithError("the file differs from the run with another number of threads");
        return;
    }
    reference = digest;
    state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
    state.counters["canvas_MiB"] = double(qint64(kCanvas.width()) * kCanvas.height() * 4) / (1024.0 * 1024.0);
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["threads"] = threads > 0 ? threads : QThreadPool::globalInstance()->maxThreadCount();
}

// The writer alone: the bytes in memory, without the file (the file write and its sync are the
// export's serial tail).
void BM_WritePsd(benchmark::State &state, int threads)
{
    const QList<Canvas::Layer> &layers = documentLayers();
    const Bench::Placement placement(false, threads);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray written = Canvas::writePsd(layers, kCanvas, nullptr);
        if (written.isEmpty()) {
            state.SkipWithError("the writer gave nothing");
            return;
        }
        bytes = written.size();
    }
    state.counters["file_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["threads"] = threads > 0 ? threads : QThreadPool::globalInstance()->maxThreadCount();
}

} // namespace

int main(int argc, char **argv)
{
    const Bench::PrivateFolders folders;
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("bench"));
    Bench::createThreadPoolsUnpinned();
    documentLayers();

    for (const auto &[name, threads] : {std::pair{"BM_PsdExport/serial", 1}, std::pair{"BM_PsdExport", 0}})
        benchmark::RegisterBenchmark(name, BM_PsdExport, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(false);

    for (const auto &[name, threads] : {std::pair{"BM_WritePsd/serial", 1}, std::pair{"BM_WritePsd", 0}})
        benchmark::RegisterBenchmark(name, BM_WritePsd, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3);

    if (!Bench::initBenchmarks(argc, argv))
        return 1;
    Bench::runBenchmarks();
    return 0;
}

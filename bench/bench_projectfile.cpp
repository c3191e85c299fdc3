// Saving and reopening a 3840 × 2160 project of ten photographic layers (gradients with grain and,
// above the background, soft transparency): the time of a save with the PNG entries encoded one
// after another and on the thread pool, the time of a reopen, and the file size. For comparison in
// the same run, the same archive with every picture written by Qt's PNG writer at quality 1 (zlib
// level 9 with libpng's filter choice), the way project files were written before. BM_SaveStall
// saves through the document's save command from the event loop, as Ctrl+S does, and reports the
// longest time the event loop could not run (stall_ms), for the document's save and for the
// Qt-written archive. BM_AutosaveAfterOneChange and BM_AutosaveStall time the autosave after a
// change to one layer against full saves, and the event loop's longest stall during it. And the
// peak memory of an open at the edge of the decode budget, and of an open whose checksums list
// large entries no layer uses.
//
// Run from the build folder, for example: build/test/bench/bench_projectfile

#include "document/document.h"
#include "io/borrowedwritedevice.h"
#include "io/decodebudget.h"
#include "io/projectfile.h"
#include "io/ziparchive.h"
#include "tests/support/documentaccess.h"

#include "tests/support/qtpng.h"

#include "benchsupport.h"

#include <QCryptographicHash>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentMap>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

const QSize kCanvas(3840, 2160);
constexpr int kLayers = 10;

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<Canvas::Document> document;

    Fixture()
    {
        document = std::make_unique<Canvas::Document>();
        document->newDocument(kCanvas.width(), kCanvas.height());
        QList<Canvas::Layer> layers;
        for (int i = 0; i < kLayers; ++i) {
            Canvas::Layer layer;
            layer.id = QStringLiteral("layer%1").arg(i, 7, 10, QLatin1Char('0'));
            layer.name = QStringLiteral("写真 %1").arg(i + 1);
            layer.image = Bench::photographicLayer(kCanvas, i);
            layers.append(layer);
        }
        Canvas::DocumentTestAccess::layers(*document) = layers;
        Canvas::DocumentTestAccess::activeId(*document) = layers.last().id;
    }
};

// Made on first use and destroyed at the end of main, while the folders it uses still exist.
std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

Canvas::ProjectWriteOptions options(bool parallel)
{
    Canvas::ProjectWriteOptions o;
    o.parallelEncoding = parallel;
    o.entryTime = QDateTime::fromSecsSinceEpoch(1767225600);
    return o;
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result();
}

void BM_SaveProject(benchmark::State &state)
{
    const bool parallel = state.range(0) != 0;
    Fixture &f = fixture();
    const QString path = f.dir.filePath(parallel ? QStringLiteral("parallel.kelx") : QStringLiteral("serial.kelx"));
    for (auto _ : state) {
        QString error;
        if (!Canvas::writeProjectPackage(*f.document, path, &error, options(parallel))) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["threads"] = parallel ? QThreadPool::globalInstance()->maxThreadCount() : 1;
    state.SetLabel(parallel ? "parallel PNG encoding" : "serial PNG encoding");

    // Both ways must give the same file, byte for byte.
    const QString other = f.dir.filePath(parallel ? QStringLiteral("serial.kelx") : QStringLiteral("parallel.kelx"));
    if (QFileInfo::exists(other) && digestOf(other) != digestOf(path))
        state.SkipWithError("serial and parallel saves differ");
}
BENCHMARK(BM_SaveProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The archive of a parallel save written into memory: the save without the disk (the save file's
// write, flush and rename).
void BM_SaveProjectToMemory(benchmark::State &state)
{
    Fixture &f = fixture();
    qint64 size = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QString error;
        if (!Canvas::writeProjectArchive(*f.document, buffer, &error, options(true))) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        size = buffer.size();
    }
    state.counters["file_MiB"] = double(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaveProjectToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The pictures of the project through Qt's PNG writer at quality 1, in the same archive layout (the
// manifest holds only the checksums: the rest is a few kilobytes and the same either way).
bool writeQtReferenceProject(const Canvas::Document &document, const QString &path, bool parallel)
{
    QList<QImage> images;
    for (const Canvas::Layer &layer : document.layerList())
        images.append(layer.image);
    QList<QByteArray> encoded;
    if (parallel)
        encoded = QtConcurrent::blockingMapped(images, TestSupport::qtQualityOnePng);
    else
        for (const QImage &image : std::as_const(images))
            encoded.append(TestSupport::qtQualityOnePng(image));
    QList<Canvas::ZipEntry> entries;
    QJsonObject checksums;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded.at(i).isEmpty())
            return false;
        const QString name = QStringLiteral("layers/") + document.layerList().at(i).id + QStringLiteral(".png");
        checksums.insert(name, QString::fromLatin1(
                                   QCryptographicHash::hash(encoded.at(i), QCryptographicHash::Sha256).toHex()));
        entries.append({name, encoded.at(i), false});
    }
    entries.append({QStringLiteral("manifest.json"),
                    QJsonDocument(QJsonObject{{QStringLiteral("checksums"), checksums}}).toJson(), true});
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    Mimbrel::BorrowedWriteDevice device(&file);
    device.open(QIODevice::WriteOnly);
    if (!Canvas::writeZipArchive(device, entries, QDateTime::fromSecsSinceEpoch(1767225600)))
        return false;
    return file.commit();
}

void BM_SaveProjectQtReference(benchmark::State &state)
{
    const bool parallel = state.range(0) != 0;
    Fixture &f = fixture();
    const QString path = f.dir.filePath(QStringLiteral("qt-reference.kelx"));
    for (auto _ : state) {
        if (!writeQtReferenceProject(*f.document, path, parallel)) {
            state.SkipWithError("reference archive not written");
            return;
        }
    }
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["threads"] = parallel ? QThreadPool::globalInstance()->maxThreadCount() : 1;
    state.SetLabel(parallel ? "Qt PNG writer, quality 1, on the pool" : "Qt PNG writer, quality 1, one thread");
}
BENCHMARK(BM_SaveProjectQtReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Records the longest gap between ticks of a 2 ms timer: how long the event loop, and with it the
// window, could not react.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setInterval(2);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// 0: the archive written by Qt's PNG writer from the event loop (how Ctrl+S behaved before);
// 1: the document's save command.
void BM_SaveStall(benchmark::State &state)
{
    const bool documentSave = state.range(0) != 0;
    Fixture &f = fixture();
    const QString path = f.dir.filePath(documentSave ? QStringLiteral("ctrl-s.kelx") : QStringLiteral("ctrl-s-qt.kelx"));
    double stall = 0.0;
    for (auto _ : state) {
        QEventLoop loop;
        bool ok = false;
        const StallProbe probe;
        QTimer::singleShot(50, [&] {
            ok = documentSave ? f.document->save(QUrl::fromLocalFile(path))
                              : writeQtReferenceProject(*f.document, path, true);
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
        });
        loop.exec();
        if (!ok) {
            state.SkipWithError("save failed");
            return;
        }
        stall = std::max(stall, probe.longestMs());
    }
    state.counters["stall_ms"] = stall;
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.SetLabel(documentSave ? "Document::save" : "Qt PNG writer, quality 1, on the pool");
}
BENCHMARK(BM_SaveStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_OpenProject(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString path = f.dir.filePath(QStringLiteral("open.kelx"));
    if (!QFileInfo::exists(path) && !Canvas::writeProjectPackage(*f.document, path)) {
        state.SkipWithError("project not written");
        return;
    }
    Canvas::Document reader;
    for (auto _ : state) {
        QString error;
        if (!reader.readProjectPackage(path, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Paints a block of a new colour into one layer, as a brush would: the layer's pixels and version
// change, the document counts as changed.
void changeOneLayer(Canvas::Document &document, int step)
{
    Canvas::Layer &layer = Canvas::DocumentTestAccess::layers(document)[step % kLayers];
    const QRect block(200 + 37 * (step % 50), 300, 400, 300);
    QPainter painter(&layer.image);
    painter.fillRect(block, QColor::fromHsv((step * 47) % 360, 200, 220));
    painter.end();
    document.bumpVersion(layer);
    document.markChanged(false, block);
}

// A full save of the fixture: every picture encoded (no cache), on the pool, to disk.
double fullSaveMs(Fixture &f)
{
    QElapsedTimer clock;
    clock.start();
    if (!Canvas::writeProjectPackage(*f.document, f.dir.filePath(QStringLiteral("full.kelx")), nullptr, options(true)))
        return -1.0;
    return double(clock.nsecsElapsed()) / 1e6;
}

// The median of the values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The autosave after a change to one layer (the direct call that open and tab changes make), with
// the PNG entries of the other layers kept from the autosave before. Each iteration changes the next
// layer, so that every layer is changed in turn: the cost depends on where the changed entry lies in
// the archive (the entries after it wait for its encode). Before each autosave, untimed, a full save
// of the same document (full_save_ms): the two alternate, so both meet the same state of the
// machine's memory, and vs_full_save divides the median autosave by the median full save. The
// argument is a pause in ms before each of the two writes: 0 writes them back to back, 2500 gives a
// virtual machine's system the time to hand the memory freed by the write before back to its host
// (free page reporting), as it does between the autosaves 30 s apart, so that the next write first
// has to take memory the system has not used yet.
void BM_AutosaveAfterOneChange(benchmark::State &state)
{
    Fixture &f = fixture();
    Canvas::Document &document = *f.document;
    changeOneLayer(document, 0);
    if (!document.autosave()) { // fills the cache
        state.SkipWithError("autosave failed");
        return;
    }
    const unsigned long pauseMs = static_cast<unsigned long>(state.range(0));
    int step = 1;
    QElapsedTimer clock;
    std::vector<double> autosaves, fulls;
    for (auto _ : state) {
        state.PauseTiming();
        QThread::msleep(pauseMs);
        const double full = fullSaveMs(f);
        if (full < 0.0) {
            state.SkipWithError("full save failed");
            return;
        }
        fulls.push_back(full);
        changeOneLayer(document, step++);
        QThread::msleep(pauseMs);
        state.ResumeTiming();
        clock.start();
        if (!document.autosave()) {
            state.SkipWithError("autosave failed");
            return;
        }
        autosaves.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["full_save_ms"] = median(fulls);
    state.counters["autosave_ms"] = median(autosaves);
    state.counters["vs_full_save"] = median(autosaves) / median(fulls);
    state.counters["copy_MiB"] = double(QFileInfo(document.recoveryFolder() + QLatin1Char('/') + document.currentRecoveryId()
                                                  + QStringLiteral(".kelx"))
                                            .size())
                                 / (1024.0 * 1024.0);
}
BENCHMARK(BM_AutosaveAfterOneChange)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_AutosaveAfterOneChange)->Arg(2500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The longest stall of the event loop while the autosave timer's write runs after a change to one
// layer (arg 1), and, for comparison, while the direct call writes the same from the event loop
// (arg 0), which holds the window for its whole length.
void BM_AutosaveStall(benchmark::State &state)
{
    const bool timer = state.range(0) != 0;
    Fixture &f = fixture();
    Canvas::Document &document = *f.document;
    double stall = 0.0;
    double length = 0.0;
    int step = 100;
    for (auto _ : state) {
        changeOneLayer(document, step++);
        QEventLoop loop;
        bool ok = true;
        QElapsedTimer clock;
        const StallProbe probe;
        QTimer::singleShot(50, [&] {
            clock.start();
            if (timer) {
                document.startAutosave();
                auto *poll = new QTimer(&loop);
                QObject::connect(poll, &QTimer::timeout, [&, poll] {
                    if (document.autosavePending())
                        return;
                    poll->stop();
                    length = std::max(length, double(clock.nsecsElapsed()) / 1e6);
                    QTimer::singleShot(50, &loop, &QEventLoop::quit);
                });
                poll->start(1);
            } else {
                ok = document.autosave();
                length = std::max(length, double(clock.nsecsElapsed()) / 1e6);
                QTimer::singleShot(50, &loop, &QEventLoop::quit);
            }
        });
        loop.exec();
        if (!ok) {
            state.SkipWithError("autosave failed");
            return;
        }
        stall = std::max(stall, probe.longestMs());
    }
    state.counters["stall_ms"] = stall;
    state.counters["write_ms"] = length;
    state.SetLabel(timer ? "the timer's autosave on the pool" : "autosave() from the event loop");
}
BENCHMARK(BM_AutosaveStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// By hand only (KELDANE_BENCH_LARGE=1): a project past 4 GiB, which needs ZIP64 offsets, saved and
// reopened with every pixel compared. Six opaque 16384 × 16384 layers of colour noise, which PNG
// cannot shrink below three bytes a pixel. The layers share one picture in memory (each is still
// encoded and stored on its own) and the saving document is gone before the reopen, which keeps
// the peak near 11 GiB, reached while the file's verified bytes and the decoded layers coexist.
void BM_LargeProjectRoundTrip(benchmark::State &state)
{
    const QSize size(16384, 16384);
    constexpr int count = 6;
    QTemporaryDir dir(QStringLiteral("/var/tmp/keldane-large-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("large.kelx"));
    for (auto _ : state) {
        QByteArray digest;
        {
            QImage noise(size, QImage::Format_ARGB32_Premultiplied);
            QRandomGenerator random(77);
            for (int y = 0; y < size.height(); ++y) {
                auto *row = reinterpret_cast<quint32 *>(noise.scanLine(y));
                random.fillRange(row, size.width());
                for (int x = 0; x < size.width(); ++x)
                    row[x] |= 0xff000000u; // opaque, so the pixels must come back exactly
            }
            digest = QCryptographicHash::hash(QByteArrayView(noise.constBits(), noise.sizeInBytes()),
                                              QCryptographicHash::Sha256);
            Canvas::Document document;
            document.newDocument(size.width(), size.height());
            QList<Canvas::Layer> layers;
            for (int i = 0; i < count; ++i) {
                Canvas::Layer layer;
                layer.id = QStringLiteral("noise%1").arg(i);
                layer.name = layer.id;
                layer.image = noise;
                layers.append(layer);
            }
            Canvas::DocumentTestAccess::layers(document) = layers;
            Canvas::DocumentTestAccess::activeId(document) = layers.last().id;
            QString error;
            if (!Canvas::writeProjectPackage(document, path, &error, options(false))) {
                state.SkipWithError(qPrintable(QStringLiteral("save: ") + error));
                return;
            }
        }
        const qint64 bytes = QFileInfo(path).size();
        state.counters["file_GiB"] = double(bytes) / (1024.0 * 1024.0 * 1024.0);
        if (bytes <= (qint64(1) << 32)) {
            state.SkipWithError(qPrintable(QStringLiteral("the project did not grow past 4 GiB: %1 bytes").arg(bytes)));
            return;
        }
        Canvas::Document reader;
        QString error;
        if (!reader.readProjectPackage(path, &error)) {
            state.SkipWithError(qPrintable(QStringLiteral("reopen: ") + error));
            return;
        }
        for (int i = 0; i < count; ++i) {
            const QImage &image = reader.layerList().at(i).image;
            if (QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()),
                                         QCryptographicHash::Sha256)
                != digest) {
                state.SkipWithError("a layer came back different");
                return;
            }
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_GiB"] = double(usage.ru_maxrss) / (1024.0 * 1024.0);
}

// Peak memory of one open at the edge of the decode budget: six 4096 x 4096 layers (384 MiB of
// decoded pixels) with the budget set to the smallest that the open accepts (found by opening, to
// 64 KiB), and one mebibyte less, which is refused. The peak is the growth of the process's
// resident high-water mark over the resident size before the open (the mark is reset first),
// reported against the budget and against the decoded pixels, both measured here.
struct BudgetFixture {
    QTemporaryDir dir;
    QString path;
    qint64 edge = 0;    // the smallest budget the open accepts
    qint64 decoded = 0; // the decoded pictures alone

    BudgetFixture()
    {
        const QSize size(4096, 4096);
        Canvas::Document document;
        document.newDocument(size.width(), size.height());
        QList<Canvas::Layer> layers;
        for (int i = 0; i < 6; ++i) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < size.height(); ++y) {
                auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < size.width(); ++x)
                    row[x] = qPremultiply(qRgba((x + i * 40) & 0xff, (y >> 4) & 0xff, (x ^ y) >> 5 & 0xff, 128 + (i * 20)));
            }
            Canvas::Layer layer;
            layer.id = QStringLiteral("edge%1").arg(i);
            layer.name = layer.id;
            layer.image = image;
            layers.append(layer);
            decoded += image.sizeInBytes();
        }
        Canvas::DocumentTestAccess::layers(document) = layers;
        Canvas::DocumentTestAccess::activeId(document) = layers.last().id;
        path = dir.filePath(QStringLiteral("edge.kelx"));
        if (!Canvas::writeProjectPackage(document, path, nullptr, options(true))) {
            path.clear();
            return;
        }
        // The decoded pictures alone never suffice (the stored bytes count too); twice them does.
        constexpr qint64 step = 64 * 1024;
        qint64 refused = decoded / step * step;
        qint64 accepted = 2 * decoded;
        if (opensWithin(refused) || !opensWithin(accepted)) {
            path.clear();
            return;
        }
        while (accepted - refused > step) {
            const qint64 middle = (refused + accepted) / 2 / step * step;
            (opensWithin(middle) ? accepted : refused) = middle;
        }
        edge = accepted;
        Canvas::setDecodeMemoryBudget(0);
    }

    bool opensWithin(qint64 budget) const
    {
        Canvas::setDecodeMemoryBudget(budget);
        Canvas::Document reader;
        reader.newDocument(8, 8);
        return reader.readProjectPackage(path, nullptr);
    }
};

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Opens the project into a fresh document once per iteration, only the read timed, and returns
// the largest growth of the resident high-water mark over the resident size before the read
// (the mark is reset first); -1 after reporting an error. expectOpen is the result each read must
// have.
double openMeasuringPeak(benchmark::State &state, const QString &path, bool expectOpen)
{
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto reader = std::make_unique<Canvas::Document>();
        reader->newDocument(8, 8);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
            state.SkipWithError("the resident high-water mark cannot be reset");
            return -1;
        }
        clear.close();
        const qint64 before = statusKiB("VmRSS:");
        state.ResumeTiming();
        QString error;
        const bool opened = reader->readProjectPackage(path, &error);
        state.PauseTiming();
        peak = std::max(peak, double(statusKiB("VmHWM:") - before) * 1024.0);
        if (opened != expectOpen) {
            state.SkipWithError(qPrintable(QStringLiteral("unexpected result: ") + error));
            return -1;
        }
        reader.reset();
        state.ResumeTiming();
    }
    return peak;
}

void BM_OpenAtBudgetEdge(benchmark::State &state)
{
    const bool over = state.range(0) != 0;
    static BudgetFixture fixture;
    if (fixture.path.isEmpty()) {
        state.SkipWithError("project not written");
        return;
    }
    const qint64 budget = fixture.edge - (over ? 1024 * 1024 : 0);
    Canvas::setDecodeMemoryBudget(budget);
    const double peak = openMeasuringPeak(state, fixture.path, !over);
    Canvas::setDecodeMemoryBudget(0);
    if (peak < 0)
        return;
    state.counters["budget_MiB"] = double(budget) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
    state.counters["peak_per_budget"] = peak / double(budget);
    state.counters["peak_per_decoded"] = peak / double(fixture.decoded);
    state.SetLabel(over ? "budget 1 MiB short of the edge: refused" : "the smallest budget that opens it");
}
BENCHMARK(BM_OpenAtBudgetEdge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A small project whose checksums also list two entries of 1 GiB (deflated zeros) that no layer
// uses, against the same project without them, measured in the same run: the listed entries are
// verified as they stream through, so the peak stays near the small project's and the time is
// what inflating and hashing 2 GiB takes.
struct UnusedEntriesFixture {
    QTemporaryDir dir;
    QString plain;
    QString listing;

    UnusedEntriesFixture()
    {
        Canvas::Document document;
        document.newDocument(512, 512);
        plain = dir.filePath(QStringLiteral("plain.kelx"));
        listing = dir.filePath(QStringLiteral("listing.kelx"));
        if (!Canvas::writeProjectPackage(document, plain, nullptr, options(true))) {
            plain.clear();
            return;
        }
        const Canvas::ZipReader archive(plain);
        QList<Canvas::ZipEntry> entries;
        for (qint64 i = 0; i < archive.entryCount(); ++i) {
            const Canvas::ZipEntryInfo info = *archive.entryInfo(i);
            entries.append({info.name, archive.read(info.name, qint64(1) << 30).value_or(QByteArray()), info.compressed});
        }
        const QByteArray zeros(qsizetype(1) << 30, '\0');
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(zeros, QCryptographicHash::Sha256).toHex());
        QJsonObject manifest = QJsonDocument::fromJson(entries.last().data).object();
        QJsonObject sums = manifest.value(QStringLiteral("checksums")).toObject();
        for (const QString &name : {QStringLiteral("extra/a.bin"), QStringLiteral("extra/b.bin")}) {
            entries.insert(0, {name, zeros, true});
            sums.insert(name, digest);
        }
        manifest.insert(QStringLiteral("checksums"), sums);
        entries.last().data = QJsonDocument(manifest).toJson();
        QFile file(listing);
        if (!file.open(QIODevice::WriteOnly) || !Canvas::writeZipArchive(file, entries, QDateTime::fromSecsSinceEpoch(0)))
            listing.clear();
    }
};

void BM_OpenWithUnusedEntries(benchmark::State &state)
{
    const bool listing = state.range(0) != 0;
    static UnusedEntriesFixture fixture;
    const QString path = listing ? fixture.listing : fixture.plain;
    if (path.isEmpty()) {
        state.SkipWithError("project not written");
        return;
    }
    const double peak = openMeasuringPeak(state, path, true);
    if (peak < 0)
        return;
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
    state.SetLabel(listing ? "two unused 1 GiB entries listed" : "the same project alone");
}
BENCHMARK(BM_OpenWithUnusedEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    const Bench::PrivateFolders folders;
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELDANE_VERSION));

    if (qEnvironmentVariableIntValue("KELDANE_BENCH_LARGE") == 1)
        benchmark::RegisterBenchmark("BM_LargeProjectRoundTrip", BM_LargeProjectRoundTrip)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);

    if (!Bench::initBenchmarks(argc, argv))
        return 1;
    Bench::runBenchmarks();
    g_fixture.reset();
    return 0;
}

// Importing a very large PNG: 20000 x 13000 translucent pixels (1.04 GB decoded), untagged and
// tagged Display P3. Each run reports its time and its peak resident memory above what the process
// held before, as a ratio to the decoded picture's size (peak_ratio). The references, measured in
// the same run on the same file: Qt's reader alone (the decode), and the decode followed by a
// premultiplied copy, the way the import worked before it converted in place.
//
// Run from the build folder: bench/bench_imageimport (the picture is written once into a
// temporary folder of the current directory, a few hundred MB).
#include "benchsupport.h"

#include "io/imageimport.h"
#include "io/pngwriter.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include <functional>

namespace {

const QSize kSize(20000, 13000);

QTemporaryDir &folder()
{
    static QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-imageimport-XXXXXX"));
    return dir;
}

// The PNG of the picture, written on first use: gentle gradients and grain, alpha falling from left
// to right, optionally tagged Display P3.
QString picturePath(bool p3)
{
    const QString path = folder().filePath(p3 ? QStringLiteral("large-p3.png") : QStringLiteral("large.png"));
    if (QFile::exists(path))
        return path;
    QImage image(kSize, QImage::Format_ARGB32);
    for (int y = 0; y < kSize.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < kSize.width(); ++x) {
            const int grain = (x * 7 + y * 13) & 3;
            row[x] = qRgba((x / 80 + grain) & 0xff, (y / 51 + grain) & 0xff, ((x + y) / 130) & 0xff,
                           255 - x * 200 / kSize.width());
        }
    }
    Canvas::PngWriteOptions options;
    if (p3) {
        options.iccProfile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        options.iccName = QStringLiteral("Display P3");
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !Canvas::writePng(file, image, options))
        return QString();
    return path;
}

// Runs `load` once per iteration, with the peak resident memory above the start as a counter.
void measure(benchmark::State &state, bool p3, const std::function<QImage(const QString &)> &load)
{
    const QString path = picturePath(p3);
    if (path.isEmpty()) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    double peakRatio = 0;
    qint64 resultBytes = 0;
    for (auto _ : state) {
        const bool reset = Bench::resetPeak();
        const qint64 before = Bench::statusKiB("VmRSS:");
        QImage image = load(path);
        const qint64 peak = Bench::statusKiB("VmHWM:") - before;
        if (image.isNull()) {
            state.SkipWithError("the picture could not be read");
            return;
        }
        resultBytes = image.sizeInBytes();
        peakRatio = reset ? double(peak) * 1024.0 / double(resultBytes) : -1;
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["result_MiB"] = double(resultBytes) / (1024.0 * 1024.0);
    state.counters["peak_ratio"] = peakRatio;
}

void BM_QtReaderOnly(benchmark::State &state)
{
    measure(state, state.range(0) != 0, [](const QString &path) {
        QImageReader reader(path);
        QImageReader::setAllocationLimit(Canvas::kImageReaderAllocationLimitMiB);
        return reader.read();
    });
}

void BM_ReadThenCopy(benchmark::State &state)
{
    measure(state, state.range(0) != 0, [](const QString &path) {
        QImageReader reader(path);
        QImageReader::setAllocationLimit(Canvas::kImageReaderAllocationLimitMiB);
        const QImage decoded = reader.read();
        QImage copy = decoded;
        if (copy.colorSpace().isValid() && copy.colorSpace() != QColorSpace(QColorSpace::SRgb))
            copy = copy.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
        return copy.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    });
}

void BM_LoadImageFile(benchmark::State &state)
{
    measure(state, state.range(0) != 0, [](const QString &path) { return Canvas::loadImageFile(path); });
}

// Argument: 0 untagged, 1 Display P3.
BENCHMARK(BM_QtReaderOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadThenCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LoadImageFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

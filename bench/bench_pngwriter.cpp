// The PNG writer on one thread, filter by filter (and on all threads with the automatic choice), against Qt's PNG writer at quality 1 (zlib level 9
// with libpng's own filter choice) on the same picture in the same run: time and size_vs_qt (our
// file size divided by Qt's). Pictures: two 3840 × 2160 layers of the project benchmark (the opaque
// background and a translucent layer) and, with KELDANE_BENCH_PHOTOS naming a folder, every image in
// it (real photographs; nothing of the kind ships with the program).
//
// Run from the build folder, for example: build/test/bench/bench_pngwriter
#include "io/pngwriter.h"

#include "tests/support/qtpng.h"

#include "benchsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>

#include <map>
#include <memory>
#include <utility>

namespace {

struct Picture {
    QString name;
    QImage image;
    qsizetype qtSize = 0;
};

std::vector<std::unique_ptr<Picture>> &pictures()
{
    static std::vector<std::unique_ptr<Picture>> list;
    return list;
}

void BM_QtQualityOne(benchmark::State &state, Picture *picture)
{
    QByteArray bytes;
    for (auto _ : state)
        bytes = TestSupport::qtQualityOnePng(picture->image);
    picture->qtSize = bytes.size();
    state.counters["MiB"] = double(bytes.size()) / (1024.0 * 1024.0);
}

void BM_Encode(benchmark::State &state, Picture *picture, Canvas::PngFilter filter, bool parallel)
{
    Canvas::PngWriteOptions options;
    options.parallel = parallel;
    options.filter = filter;
    QByteArray bytes;
    for (auto _ : state)
        bytes = Canvas::encodePng(picture->image, options);
    if (bytes.isEmpty()) {
        state.SkipWithError("not encoded");
        return;
    }
    state.counters["MiB"] = double(bytes.size()) / (1024.0 * 1024.0);
    if (picture->qtSize > 0)
        state.counters["size_vs_qt"] = double(bytes.size()) / double(picture->qtSize);
}

} // namespace

int main(int argc, char **argv)
{
    const Bench::PrivateFolders folders;
    QGuiApplication app(argc, argv);

    const QSize layer(3840, 2160);
    pictures().push_back(std::make_unique<Picture>(Picture{QStringLiteral("layer0-opaque"), Bench::photographicLayer(layer, 0)}));
    pictures().push_back(std::make_unique<Picture>(Picture{QStringLiteral("layer5-translucent"), Bench::photographicLayer(layer, 5)}));
    const QString photos = qEnvironmentVariable("KELDANE_BENCH_PHOTOS");
    if (!photos.isEmpty()) {
        const QFileInfoList files = QDir(photos).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            QImageReader reader(file.filePath());
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            if (!image.isNull())
                pictures().push_back(std::make_unique<Picture>(
                    Picture{file.fileName(), image.convertToFormat(QImage::Format_ARGB32_Premultiplied)}));
        }
    }

    const std::pair<const char *, Canvas::PngFilter> filters[] = {
        {"automatic", Canvas::PngFilter::Automatic}, {"none", Canvas::PngFilter::None},
        {"sub", Canvas::PngFilter::Sub},             {"up", Canvas::PngFilter::Up},
        {"average", Canvas::PngFilter::Average},     {"paeth", Canvas::PngFilter::Paeth},
        {"adaptive", Canvas::PngFilter::Adaptive}};
    for (const auto &picture : pictures()) {
        const std::string name = picture->name.toStdString();
        benchmark::RegisterBenchmark(("BM_QtQualityOne/" + name).c_str(), BM_QtQualityOne, picture.get())
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        for (const auto &[label, filter] : filters)
            benchmark::RegisterBenchmark(("BM_Encode/" + name + "/" + label).c_str(), BM_Encode, picture.get(), filter,
                                         false)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        // The picture's bands on every pool thread.
        benchmark::RegisterBenchmark(("BM_EncodeParallel/" + name).c_str(), BM_Encode, picture.get(),
                                     Canvas::PngFilter::Automatic, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }

    if (!Bench::initBenchmarks(argc, argv))
        return 1;
    Bench::runBenchmarks();
    return 0;
}

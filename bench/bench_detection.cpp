// Speed of the YOLO26 decoding at S = 640 (prototype grid 160 x 160) on 1920 x 1080 and 3840 x 2160
// pictures: one prototype mask whose box covers the picture, and the whole decode of one such row
// and of 300 kept rows with large boxes (every row above the smart tools' threshold 0.35), serially
// and over the parallel-for with 8 threads. The serial decode is the reference of each case.

#include "ai/yolo26.h"
#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QRandomGenerator>

#include <map>
#include <vector>

using namespace Canvas;

namespace {

constexpr int kSide = 640;
constexpr int kGrid = kSide / 4;
constexpr int kRowValues = 38;

// One model output: random prototypes, and rows whose boxes (in tensor pixels) are the whole
// letterboxed picture for a single row, or half its width and height at spread positions.
struct Fixture {
    std::vector<float> prototypes;
    std::vector<float> rows;
};

const Fixture &fixture(const QSize &picture, int kept)
{
    static std::map<std::pair<qint64, int>, Fixture> made;
    const auto key = std::make_pair(qint64(picture.width()) * 100000 + picture.height(), kept);
    auto found = made.find(key);
    if (found != made.end())
        return found->second;

    Fixture out;
    QRandomGenerator random(11);
    out.prototypes.resize(size_t(32) * kGrid * kGrid);
    for (float &value : out.prototypes)
        value = float(random.generateDouble() * 2.0 - 1.0);
    out.rows.assign(size_t(300) * kRowValues, 0.0f);
    const YoloLetterbox letterbox = yoloLetterbox(picture, kSide);
    for (int r = 0; r < kept; ++r) {
        float *row = out.rows.data() + size_t(r) * kRowValues;
        float width = float(letterbox.width), height = float(letterbox.height);
        float left = float(letterbox.padX), top = float(letterbox.padY);
        if (kept > 1) {
            left += float(random.bounded(letterbox.width / 2));
            top += float(random.bounded(letterbox.height / 2));
            width /= 2;
            height /= 2;
        }
        row[0] = left;
        row[1] = top;
        row[2] = left + width;
        row[3] = top + height;
        row[4] = 0.35f + 0.6f * float(random.generateDouble());
        row[5] = float(random.bounded(80));
        for (int k = 0; k < 32; ++k)
            row[6 + k] = float(random.generateDouble() * 2.0 - 1.0);
    }
    return made.emplace(key, std::move(out)).first->second;
}

QSize pictureOf(const benchmark::State &state)
{
    return QSize(int(state.range(0)), int(state.range(1)));
}

// threads 1: serial (the reference); otherwise the parallel-for with that many threads.
void BM_SegMaskWholePicture(benchmark::State &state)
{
    const QSize picture = pictureOf(state);
    const int threads = int(state.range(2));
    const Fixture &data = fixture(picture, 1);
    const std::span<const float> coefficients(data.rows.data() + 6, 32);
    const QRectF box(0, 0, picture.width(), picture.height());
    const Bench::Placement placement(false, threads);
    for (auto _ : state) {
        QRect rect;
        benchmark::DoNotOptimize(
            segMaskFromPrototypes(data.prototypes, coefficients, kGrid, kGrid, picture, box, &rect, threads > 1));
    }
}
BENCHMARK(BM_SegMaskWholePicture)
    ->ArgNames({"width", "height", "threads"})
    ->ArgsProduct({{1920}, {1080}, {1, 8}})
    ->ArgsProduct({{3840}, {2160}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Decode(benchmark::State &state)
{
    const QSize picture = pictureOf(state);
    const int kept = int(state.range(2));
    const int threads = int(state.range(3));
    const Fixture &data = fixture(picture, kept);
    Yolo26Output output;
    output.rows = data.rows;
    output.prototypes = data.prototypes;
    output.side = kSide;
    output.segmentation = true;

    const Bench::Placement placement(false, threads);
    qint64 found = 0;
    for (auto _ : state) {
        QString error;
        const QList<ObjectDetector::Detection> detections =
            decodeYolo26(output, picture, 0.35f, &error, threads > 1);
        found = detections.size();
        benchmark::DoNotOptimize(detections.constData());
    }
    state.counters["kept"] = double(found);
}
BENCHMARK(BM_Decode)
    ->ArgNames({"width", "height", "rows", "threads"})
    ->ArgsProduct({{1920}, {1080}, {1, 300}, {1, 8}})
    ->ArgsProduct({{3840}, {2160}, {1, 300}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return Bench::runOffscreen(argc, argv, [] {});
}

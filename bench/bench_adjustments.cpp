// Speed of the adjustment engine on a 3840 x 2160 layer: the common preview program (levels,
// curves, hue/saturation) and the same with a 33^3 LUT, on one thread and in row bands on the
// shared pool, each on the best instruction set of the processor and, as the reference in the same
// run, with the vector kernels held to SSE2. Run: build/test/bench/bench_adjustments
#include "raster/adjustments.h"

#include <QImage>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <QVariantList>

#include "benchsupport.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

using namespace Canvas;

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

const QImage &sourceImage()
{
    static const QImage image = Bench::photoLikeImage(QSize(kWidth, kHeight));
    return image;
}

QVariantList curve(std::initializer_list<std::pair<double, double>> points)
{
    QVariantList list;
    for (const auto &[x, y] : points)
        list.append(QVariant(QVariantList{x, y}));
    return list;
}

QVariantMap commonSettings()
{
    return QVariantMap{
        {QStringLiteral("levels"), QVariantMap{{QStringLiteral("inBlack"), 8}, {QStringLiteral("inWhite"), 245},
                                               {QStringLiteral("gamma"), 1.15}}},
        {QStringLiteral("curves"),
         QVariantMap{{QStringLiteral("master"), curve({{0, 0}, {0.25, 0.2}, {0.75, 0.82}, {1, 1}})},
                     {QStringLiteral("blue"), curve({{0, 0.05}, {1, 0.95}})}}},
        {QStringLiteral("hue"), 12},
        {QStringLiteral("saturation"), 20},
        {QStringLiteral("lightness"), -5},
    };
}

QVariantMap lutSettings()
{
    constexpr int n = 33;
    QByteArray bytes;
    bytes.reserve(n * n * n * 3);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                bytes.append(char(r * 255 / (n - 1)));
                bytes.append(char((g * 255 / (n - 1) * 9 + r * 255 / (n - 1)) / 10));
                bytes.append(char(255 - b * 255 / (n - 1) / 2));
            }
    QVariantMap settings = commonSettings();
    settings.insert(QStringLiteral("lut"), QVariantMap{{QStringLiteral("size"), n},
                                                       {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())},
                                                       {QStringLiteral("amount"), 80}});
    return settings;
}

const AdjustmentProgram &program(int which)
{
    static const AdjustmentProgram common = compileAdjustment(QJsonObject::fromVariantMap(commonSettings()));
    static const AdjustmentProgram withLut = compileAdjustment(QJsonObject::fromVariantMap(lutSettings()));
    return which == 0 ? common : withLut;
}

// While alive: the vector kernels run on SSE2 alone when `sse2` (the reference), on the best
// instruction set otherwise.
class InstructionSet
{
public:
    InstructionSet(benchmark::State &state, bool sse2) : m_limited(sse2)
    {
#if HWY_ARCH_X86
        if (m_limited)
            hwy::SetSupportedTargetsForTest(HWY_SSE2);
#else
        if (m_limited)
            state.SkipWithError("SSE2 is an x86 instruction set");
#endif
        state.SetLabel(m_limited ? "SSE2" : hwy::TargetName(hwy::SupportedAndGeneratedTargets().front()));
    }
    ~InstructionSet()
    {
        if (m_limited)
            hwy::SetSupportedTargetsForTest(0);
    }
    InstructionSet(const InstructionSet &) = delete;
    InstructionSet &operator=(const InstructionSet &) = delete;

private:
    bool m_limited;
};

// One thread: every row of the source through the program into a second image.
void BM_SingleThread(benchmark::State &state)
{
    const QImage &source = sourceImage();
    QImage target(source.size(), QImage::Format_ARGB32_Premultiplied);
    const AdjustmentProgram &p = program(int(state.range(0)));
    const InstructionSet set(state, state.range(1) == 1);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            applyAdjustmentRow(reinterpret_cast<const QRgb *>(source.constScanLine(y)),
                               reinterpret_cast<QRgb *>(target.scanLine(y)), kWidth, p);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations() * qint64(kWidth) * kHeight);
}

// The preview's work: the base image through the program into a new image, in row bands on the
// shared pool limited to the given number of threads (0 = all cores).
void BM_PreviewBands(benchmark::State &state)
{
    const int threads = state.range(1) > 0 ? int(state.range(1)) : QThread::idealThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    const AdjustmentProgram &p = program(int(state.range(0)));
    const InstructionSet set(state, state.range(2) == 1);
    for (auto _ : state) {
        const QImage image = adjustedImage(sourceImage(), p);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * qint64(kWidth) * kHeight);
    QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
}

void BM_Compile(benchmark::State &state)
{
    const AdjustmentSettings settings = QJsonObject::fromVariantMap(state.range(0) == 0 ? commonSettings() : lutSettings());
    for (auto _ : state)
        benchmark::DoNotOptimize(compileAdjustment(settings));
}

} // namespace

// Program 0: levels + curves + HSL; 1: the same with a LUT. sse2 1: the kernels held to SSE2.
BENCHMARK(BM_SingleThread)
    ->ArgNames({"program", "sse2"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PreviewBands)
    ->ArgNames({"program", "threads", "sse2"})
    ->ArgsProduct({{0, 1}, {8, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Compile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// Speed of the AI eraser on the stand-in LaMa model (CPU): one 512 x 512 model run, and a whole
// erase of a 3840 x 2160 picture with five separate marks, with the time the GUI thread spends in
// the start and apply steps and the longest gap between GUI ticks while the job runs.

#include "ai/inpainter.h"
#include "ai/ortsession.h"
#include "document/document.h"
#include "raster/masks.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <vector>

using namespace Canvas;

namespace {

// Joins the folder from KELDANE_TEST_BIN and the file name. With the variable unset the result is
// "/" plus the name, which the existence check in haveStandIn then tests.
QString standIn(const char *name)
{
    return qEnvironmentVariable("KELDANE_TEST_BIN") + QLatin1Char('/') + QLatin1String(name);
}

// The stand-in model is written by the test build: without it the benchmarks say where it comes
// from and skip. Returns false when skipping.
bool haveStandIn(benchmark::State &state)
{
    if (QFileInfo::exists(standIn("lama-standin.onnx")))
        return true;
    // SkipWithError only marks the run and does not leave the function, so callers must return on
    // false.
    state.SkipWithError("lama-standin.onnx not found: build the tests (it is written into build/test/tests) and set "
                        "KELDANE_TEST_BIN to that folder, e.g. KELDANE_TEST_BIN=build/test/tests "
                        "build/test/bench/bench_inpainter");
    return false;
}

void BM_StandInRun(benchmark::State &state)
{
    if (!haveStandIn(state))
        return;
    try {
        // The environment is declared before the session and so destroyed after it: a session must
        // not outlive its Ort::Env.
        const std::unique_ptr<Ort::Env> env = createOrtEnv("KeldaneBench");
        const OrtFreeDimension batch[] = {{"batch", 1}};
        const std::unique_ptr<Ort::Session> session =
            createOrtSession(*env, standIn("lama-standin.onnx"), false, batch);
        // Ones fill the first 100 rows of the mask, 51200 of its 262144 values.
        std::vector<float> image(3 * 512 * 512, 0.5f), mask(512 * 512, 0.0f);
        std::fill(mask.begin(), mask.begin() + 512 * 100, 1.0f);
        // The entries point into the two vectors, and each shape multiplies out to its vector's
        // size, e.g. 1 x 3 x 512 x 512 = 786432.
        const OrtInput inputs[] = {{"image", image.data(), image.size(), {1, 3, 512, 512}},
                                   {"mask", mask.data(), mask.size(), {1, 1, 512, 512}}};
        for (auto _ : state)
            benchmark::DoNotOptimize(runOrtSession(*session, QStringLiteral("CPU"), inputs, "output", image.size()));
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_StandInRun)->Unit(benchmark::kMillisecond);

void BM_Erase4KFiveMarks(benchmark::State &state)
{
    if (!haveStandIn(state))
        return;
    qputenv("CANVAS_LAMA_MODEL", standIn("lama-standin.onnx").toUtf8());
    qputenv("CANVAS_INPAINT_CPU", "1");
    const QSize canvas(3840, 2160);
    QImage marks = filledMask(canvas, 0);
    // QRect::bottom() is inclusive, hence <=: the first mark covers rows 200 to 289 and columns
    // 200 to 319.
    for (const QRect &r : {QRect(200, 200, 120, 90), QRect(1500, 300, 200, 150), QRect(3000, 400, 80, 80),
                           QRect(800, 1500, 300, 200), QRect(3200, 1700, 150, 250)})
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::fill_n(marks.scanLine(y) + r.left(), r.width(), uchar(255));

    Document doc;
    doc.newDocument(canvas.width(), canvas.height(), QColor(40, 90, 160));
    Inpainter inpaint(&doc);
    double startMs = 0, applyMs = 0, jobGapMs = 0;
    for (auto _ : state) {
        // Runs before clock starts, so it counts in the benchmark's own time but not in startMs.
        doc.setAiMaskWithHistory(marks, QStringLiteral("AIで消す範囲"));
        QEventLoop loop;
        QElapsedTimer clock, tick;
        qint64 applyStart = 0, worstGap = 0;
        bool ok = false;
        QTimer ticker;
        ticker.setInterval(1);
        // The gap is measured from the previous tick, so a GUI thread blocked for 30 ms shows up
        // as about 30 ms. The timer's own 1 ms interval is included.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (inpaint.isBusy()) // only while the job runs on the worker pool
                worstGap = std::max(worstGap, tick.nsecsElapsed());
            tick.restart();
        });
        // The loop is the context object because inpaint outlives the iteration while the captured
        // locals do not.
        QObject::connect(&inpaint, &Inpainter::changed, &loop, [&] {
            if (!inpaint.isBusy()) // the apply step begins
                applyStart = clock.nsecsElapsed();
        });
        QObject::connect(&inpaint, &Inpainter::finished, &loop, [&](bool success) {
            ok = success;
            applyMs += (clock.nsecsElapsed() - applyStart) / 1e6;
            loop.quit();
        });
        clock.start();
        if (!inpaint.eraseMarked()) {
            state.SkipWithError("refused");
            break;
        }
        startMs += clock.nsecsElapsed() / 1e6;
        // Started after eraseMarked() returns, so the start step counts in startMs and not as a
        // gap.
        tick.start();
        ticker.start();
        loop.exec();
        ticker.stop();
        // Cuts both connections while the captured variables still exist; otherwise they would
        // pile up on inpaint with each iteration.
        QObject::disconnect(&inpaint, nullptr, &loop, nullptr);
        jobGapMs = std::max(jobGapMs, worstGap / 1e6);
        if (!ok) {
            state.SkipWithError("the erase failed");
            break;
        }
        state.PauseTiming();
        doc.undo();
        state.ResumeTiming();
    }
    // The start and apply times are sums, so they are averaged; the gap is already a maximum over
    // the iterations.
    state.counters["startMs"] = benchmark::Counter(startMs / double(state.iterations()));
    state.counters["applyMs"] = benchmark::Counter(applyMs / double(state.iterations()));
    state.counters["worstGuiGapMs"] = jobGapMs;
}
// Real time is needed because the job runs on worker threads, which the main thread's CPU time
// leaves out.
BENCHMARK(BM_Erase4KFiveMarks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // Must precede QGuiApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

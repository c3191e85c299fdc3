// Soft proofing as the canvas view runs it on every refresh while proofing is on: the document's
// softProofImage (its lookup table ready) against the plain conversion through Qt, there to the
// CMYK proof space and back with the alpha applied again, on a photo-like 3840 x 2160 canvas and
// a 256 x 256 brush rectangle of it, and random noise of 3840 x 2160 (every pixel another colour:
// the worst case for the table's cache use); the table's one-off build beside them. The two must give the
// same bytes: the program checks that before it measures. At the end it prints the ratio of
// each pair measured in this run.
// Run: build/test/bench/bench_softproof (needs colord's SWOP_TR003_coated_3.icc)
#include "benchsupport.h"

#include "document/document.h"
#include "io/softproof.h"
#include "tests/support/documentaccess.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using Canvas::Document;

const QString kProfile = QStringLiteral("/usr/share/color/icc/colord/SWOP_TR003_coated_3.icc");

struct Scene {
    std::unique_ptr<Document> doc;
    QColorSpace space;
    QImage canvas; // 3840 x 2160
    QImage brush;  // 256 x 256 from its middle
    QImage noise;  // 3840 x 2160 opaque noise
};

Scene &scene()
{
    static Scene s;
    return s;
}

const QImage &imageFor(int which)
{
    return which == 0 ? scene().canvas : which == 1 ? scene().brush : scene().noise;
}

void BM_DirectConversion(benchmark::State &state)
{
    const QImage &image = imageFor(int(state.range(0)));
    for (auto _ : state) {
        const QImage out = Canvas::softProofDirect(image, scene().space);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.SetItemsProcessed(state.iterations() * image.width() * image.height());
}

void BM_SoftProofImage(benchmark::State &state)
{
    const QImage &image = imageFor(int(state.range(0)));
    Document &doc = *scene().doc;
    for (auto _ : state) {
        const QImage out = doc.softProofImage(image);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.SetItemsProcessed(state.iterations() * image.width() * image.height());
}

void BM_TableBuild(benchmark::State &state)
{
    for (auto _ : state) {
        const auto table = Canvas::SoftProofTable::build(scene().space);
        benchmark::DoNotOptimize(table.get());
    }
}

// The console output as usual, and the real time of every run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.skipped)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void printRatios() const
    {
        static const char *const names[] = {"3840x2160 photo", "256x256 photo", "3840x2160 noise"};
        for (const char *size : {"0", "1", "2"}) {
            const auto direct = m_times.find(std::string("BM_DirectConversion/") + size + "/real_time");
            const auto proof = m_times.find(std::string("BM_SoftProofImage/") + size + "/real_time");
            if (direct != m_times.end() && proof != m_times.end() && proof->second > 0)
                std::printf("%s: softProofImage is %.1fx faster than the direct conversion\n",
                            names[size[0] - '0'], direct->second / proof->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

// Argument: 0 = the 3840 x 2160 canvas, 1 = the 256 x 256 rectangle, 2 = the noise.
BENCHMARK(BM_DirectConversion)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftProofImage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    Bench::PrivateFolders folders;
    QGuiApplication app(argc, argv);
    if (!Bench::initBenchmarks(argc, argv))
        return 1;
    if (!QFileInfo(kProfile).isFile()) {
        std::fprintf(stderr, "%s is missing (colord-data)\n", qPrintable(kProfile));
        return 1;
    }
    Scene &s = scene();
    s.doc = std::make_unique<Document>();
    if (!s.doc->setProofProfile(QUrl::fromLocalFile(kProfile)))
        return 1;
    s.space = QColorSpace::fromIccProfile([] {
        QFile file(kProfile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }());
    s.canvas = Bench::photoLikeImage(QSize(3840, 2160));
    s.brush = s.canvas.copy(1792, 952, 256, 256);
    s.noise = Bench::noiseImage(QSize(3840, 2160), 5, Bench::Alpha::Opaque);
    // The first call starts the table; measure once it is there, and only when both ways agree.
    s.doc->softProofImage(s.brush);
    if (!Canvas::DocumentTestAccess::softProof(*s.doc).waitForTable()) {
        std::fprintf(stderr, "the soft-proof table could not be built\n");
        return 1;
    }
    for (const QImage *image : {&s.canvas, &s.brush, &s.noise}) {
        if (s.doc->softProofImage(*image) != Canvas::softProofDirect(*image, s.space)) {
            std::fprintf(stderr, "softProofImage differs from the direct conversion\n");
            return 1;
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    s.doc.reset(); // its folders go before the private home does
    return 0;
}

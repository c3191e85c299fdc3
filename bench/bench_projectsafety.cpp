// The save guard's passes over a 64 MiB project file, next to the plain operations they are made
// of, measured in the same run: reading the file, hashing it with Qt's SHA-256 (the reference) and
// with fileSha256, and copying it (QFile::copy); then the history copy of a new version (one pass that copies and hashes), the
// history copy of a version already kept (one hash of the kept copy), and a whole beforeSave of an
// unchanged project (the target's hash and the kept copy's hash). Each reports how much the
// resident memory grew, which stays far below the file's size: nothing is loaded whole.
//
// Run from the build folder, for example: build/test/bench/bench_projectsafety

#include "io/projectsafety.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

#include <sys/resource.h>

namespace {

constexpr qint64 kFileBytes = qint64(64) << 20;

struct Fixture {
    QTemporaryDir dir;
    QString project;
    QByteArray digest;
};

// Written once; the page cache keeps it warm, so the passes measure the work, not the disk.
Fixture &fixture()
{
    static std::unique_ptr<Fixture> instance = [] {
        auto made = std::make_unique<Fixture>();
        made->project = made->dir.filePath(QStringLiteral("poster.kelx"));
        QFile file(made->project);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the bench project");
        QRandomGenerator random(7);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < kFileBytes; written += chunk.size()) {
            random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
        file.close();
        made->digest = Mimbrel::fileSha256(made->project);
        return made;
    }();
    return *instance;
}

long residentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void report(benchmark::State &state, long startKiB)
{
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["peakGrowthMiB"] = double(residentKiB() - startKiB) / 1024.0;
}

QString historyFolder()
{
    return fixture().project + QStringLiteral(".keldane-history");
}

void BM_ReadReference(benchmark::State &state)
{
    Fixture &f = fixture();
    const long start = residentKiB();
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (auto _ : state) {
        QFile file(f.project);
        file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        while (file.read(buffer.data(), buffer.size()) > 0) {
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    report(state, start);
}
BENCHMARK(BM_ReadReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// What hashing cost before: Qt's own SHA-256 over the same 1 MiB reads.
void BM_QtSha256Reference(benchmark::State &state)
{
    Fixture &f = fixture();
    const long start = residentKiB();
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (auto _ : state) {
        QFile file(f.project);
        file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 got; (got = file.read(buffer.data(), buffer.size())) > 0;)
            hash.addData(QByteArrayView(buffer.constData(), got));
        benchmark::DoNotOptimize(hash.result());
    }
    report(state, start);
}
BENCHMARK(BM_QtSha256Reference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileSha256(benchmark::State &state)
{
    Fixture &f = fixture();
    const long start = residentKiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(Mimbrel::fileSha256(f.project));
    report(state, start);
}
BENCHMARK(BM_FileSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyReference(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString copy = f.dir.filePath(QStringLiteral("copy.kelx"));
    const long start = residentKiB();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(copy);
        state.ResumeTiming();
        QFile::copy(f.project, copy);
    }
    QFile::remove(copy);
    report(state, start);
}
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryCopyNewVersion(benchmark::State &state)
{
    Fixture &f = fixture();
    Mimbrel::ProjectSafety safety;
    const long start = residentKiB();
    for (auto _ : state) {
        state.PauseTiming();
        QDir(historyFolder()).removeRecursively();
        state.ResumeTiming();
        if (!safety.saveHistoryCopy(f.project, f.digest))
            state.SkipWithError(qPrintable(safety.lastError()));
    }
    report(state, start);
}
BENCHMARK(BM_HistoryCopyNewVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryCopyKeptVersion(benchmark::State &state)
{
    Fixture &f = fixture();
    Mimbrel::ProjectSafety safety;
    safety.saveHistoryCopy(f.project, f.digest);
    const long start = residentKiB();
    for (auto _ : state) {
        if (!safety.saveHistoryCopy(f.project, f.digest))
            state.SkipWithError(qPrintable(safety.lastError()));
    }
    report(state, start);
}
BENCHMARK(BM_HistoryCopyKeptVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BeforeSaveUnchanged(benchmark::State &state)
{
    Fixture &f = fixture();
    Mimbrel::ProjectSafety safety;
    safety.setProjectPath(f.project, f.digest);
    safety.saveHistoryCopy(f.project, f.digest);
    const long start = residentKiB();
    for (auto _ : state) {
        if (!safety.beforeSave(f.project))
            state.SkipWithError(qPrintable(safety.lastError()));
    }
    report(state, start);
}
BENCHMARK(BM_BeforeSaveUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    Bench::PrivateFolders folders;
    QCoreApplication app(argc, argv);
    if (!Bench::initBenchmarks(argc, argv))
        return 1;
    Bench::runBenchmarks();
    return 0;
}

// verifyModelFile over a 2 GiB model file in the page cache, next to OpenSSL's EVP SHA-256 over
// the same bytes held in memory (the reference: hashing with no reading at all) and Qt's own
// SHA-256 over them for comparison, all measured in the same run. The file is one random 8 MiB
// block written 256 times, so the references hash the very same byte sequence from a block that
// stays in the processor's caches, which only flatters them.
//
// Run from the build folder, for example: build/test/bench/bench_modelinstaller
// KELDANE_BENCH_MODEL_MIB sets the file's size in MiB (a multiple of 8; default 2048).

#include "ai/modeldownload.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr qint64 kBlockBytes = qint64(8) << 20;

struct Fixture {
    QTemporaryDir dir;
    QString path;
    QByteArray block;
    qint64 blocks = 0;
    Canvas::ModelFile entry;
};

qint64 fileBlocks()
{
    const qint64 mib = qEnvironmentVariableIntValue("KELDANE_BENCH_MODEL_MIB");
    return mib >= 8 ? mib / 8 : 256;
}

QByteArray evpDigest(const QByteArray &block, qint64 blocks)
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (qint64 i = 0; i < blocks; ++i)
        EVP_DigestUpdate(context, block.constData(), size_t(block.size()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

// Written once and read once before the runs, so the page cache holds it for every pass.
Fixture &fixture()
{
    static std::unique_ptr<Fixture> instance = [] {
        auto made = std::make_unique<Fixture>();
        made->blocks = fileBlocks();
        made->block.resize(kBlockBytes);
        QRandomGenerator random(7);
        random.fillRange(reinterpret_cast<quint32 *>(made->block.data()), made->block.size() / 4);
        made->path = made->dir.filePath(QStringLiteral("model.onnx"));
        QFile file(made->path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the bench model file");
        for (qint64 i = 0; i < made->blocks; ++i) {
            if (file.write(made->block) != made->block.size())
                qFatal("cannot write the bench model file");
        }
        file.close();
        made->entry = {QStringLiteral("model.onnx"), QStringLiteral("https://example.invalid/model.onnx"),
                       QString::fromLatin1(evpDigest(made->block, made->blocks)), QString(),
                       made->blocks * kBlockBytes};
        if (!Canvas::verifyModelFile(made->path, made->entry, nullptr))
            qFatal("the bench model file does not verify");
        return made;
    }();
    return *instance;
}

void report(benchmark::State &state)
{
    state.SetBytesProcessed(state.iterations() * fixture().entry.bytes);
}

void BM_EvpSha256Reference(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(evpDigest(f.block, f.blocks));
    report(state);
}
BENCHMARK(BM_EvpSha256Reference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_QtSha256(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 i = 0; i < f.blocks; ++i)
            hash.addData(f.block);
        benchmark::DoNotOptimize(hash.result());
    }
    report(state);
}
BENCHMARK(BM_QtSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_VerifyModelFile(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        if (!Canvas::verifyModelFile(f.path, f.entry, nullptr))
            state.SkipWithError("the model file does not verify");
    }
    report(state);
}
BENCHMARK(BM_VerifyModelFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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

#pragma once

// Shared pieces of the benchmark programs: pinning the whole process to one core (every thread
// that exists now, and through inheritance the threads they start), the thread budget of the
// global pool for single-threaded runs, and noise fixtures.

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#ifdef __linux__
#include <QDir>
#include <sched.h>
#endif

namespace Bench {

#ifdef __linux__
inline const cpu_set_t &fullAffinity()
{
    static const cpu_set_t mask = [] {
        cpu_set_t m;
        CPU_ZERO(&m);
        sched_getaffinity(0, sizeof(m), &m);
        return m;
    }();
    return mask;
}

inline bool setProcessAffinity(const cpu_set_t &mask)
{
    bool ok = true;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks)
        ok = sched_setaffinity(pid_t(task.toInt()), sizeof(mask), &mask) == 0 && ok;
    return ok;
}

inline int firstAllowedCpu()
{
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &fullAffinity()))
            return cpu;
    return 0;
}
#endif

// The core single-core runs are pinned to: KELDANE_BENCH_CPU when it names a core the process may
// use (on a shared machine pick a quiet one), otherwise the first allowed core.
inline int pinnedCpu()
{
#ifdef __linux__
    bool ok = false;
    const int chosen = qEnvironmentVariableIntValue("KELDANE_BENCH_CPU", &ok);
    if (ok && chosen >= 0 && chosen < CPU_SETSIZE && CPU_ISSET(chosen, &fullAffinity()))
        return chosen;
    return firstAllowedCpu();
#else
    return 0;
#endif
}

// The number of cores the calling thread may run on.
inline int allowedCpus()
{
#ifdef __linux__
    cpu_set_t now;
    if (sched_getaffinity(0, sizeof(now), &now) == 0)
        return CPU_COUNT(&now);
#endif
    return QThread::idealThreadCount();
}

// Thread pools size themselves from the affinity mask when they are created, so the global pool
// and the one Qt's raster engine uses for large fills must exist before anything is pinned: this
// touches the global pool and paints one large image.
inline void createThreadPoolsUnpinned()
{
#ifdef __linux__
    fullAffinity();
#endif
    QThreadPool::globalInstance();
    QImage image(2048, 2048, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QImage source(2048, 2048, QImage::Format_ARGB32_Premultiplied);
    source.fill(0x80402010);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.drawImage(0, 0, source);
}

// While alive: the process runs on one core (when `pinned`) and the global pool offers `threads`
// threads (0 keeps its size).
class Placement
{
public:
    Placement(bool pinned, int threads) : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
#ifdef __linux__
        if (pinned) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(pinnedCpu(), &one);
            m_pinned = setProcessAffinity(one);
        }
#else
        Q_UNUSED(pinned);
#endif
        if (threads > 0)
            QThreadPool::globalInstance()->setMaxThreadCount(threads);
    }
    ~Placement()
    {
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
#ifdef __linux__
        setProcessAffinity(fullAffinity());
#endif
    }
    Placement(const Placement &) = delete;
    Placement &operator=(const Placement &) = delete;
    bool pinned() const { return m_pinned; }

private:
    int m_threads;
    bool m_pinned = false;
};

// Resident and peak resident memory of this process in KiB ("VmRSS:", "VmHWM:"; Linux, 0 elsewhere).
inline qint64 statusKiB(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Starts a new peak: the kernel sets the peak resident size back to the current one.
inline bool resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Premultiplied noise with an alpha pattern: "opaque", "translucent" (random alpha) or "sparse"
// (mostly transparent with opaque specks).
enum class Alpha { Opaque, Translucent, Sparse };

inline QImage noiseImage(const QSize &size, quint32 seed, Alpha alpha)
{
    QRandomGenerator rng(seed);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 r = rng.generate();
            int a = 255;
            if (alpha == Alpha::Translucent)
                a = int(r >> 24);
            else if (alpha == Alpha::Sparse)
                a = (r >> 24) < 16 ? 255 : 0;
            row[x] = qRgba(int((r & 0xff) * a / 255), int(((r >> 8) & 0xff) * a / 255), int(((r >> 16) & 0xff) * a / 255), a);
        }
    }
    return image;
}

inline QImage gradientMask(const QSize &size)
{
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y) {
        uchar *row = mask.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            row[x] = uchar((x * 255 / std::max(1, size.width() - 1) + y * 97 / std::max(1, size.height())) & 0xff);
    }
    return mask;
}

// An opaque photo-like picture: gradients with a little grain (the same for a given size).
inline QImage photoLikeImage(const QSize &size)
{
    const int width = size.width(), height = size.height();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(1);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(24));
            row[x] = qRgba((x * 255 / width + noise) & 0xff, (y * 255 / height + noise) & 0xff,
                           ((x + y) / 23 + noise) & 0xff, 255);
        }
    }
    return image;
}

// A picture with a photograph's statistics as far as PNG cares: smooth colour gradients in all
// directions, a few soft blobs, and sensor grain on every pixel. Index 0 is opaque; the others fade
// in and out, as layers above a background do.
inline QImage photographicLayer(const QSize &size, int index)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(quint32(1000 + index));
    const double phase = index * 0.7;
    const double cx = size.width() * (0.2 + 0.06 * index);
    const double cy = size.height() * (0.8 - 0.05 * index);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double fy = double(y) / size.height();
        for (int x = 0; x < size.width(); ++x) {
            const double fx = double(x) / size.width();
            const double dx = (x - cx) / 900.0, dy = (y - cy) / 700.0;
            const double blob = std::exp(-(dx * dx + dy * dy));
            const int grain = int(random.bounded(17u)) - 8;
            const int r = std::clamp(int(255 * (0.5 + 0.4 * std::sin(3.1 * fx + phase)) * (0.6 + 0.4 * blob)) + grain, 0, 255);
            const int g = std::clamp(int(255 * (0.3 + 0.5 * fy * (1 - fx)) + 60 * blob) + grain, 0, 255);
            const int b = std::clamp(int(255 * (0.4 + 0.3 * std::cos(2.3 * fy - phase))) + grain, 0, 255);
            const int a = index == 0 ? 255 : std::clamp(int(255 * (0.25 + 0.75 * blob)), 0, 255);
            row[x] = qPremultiply(qRgba(r, g, b, a));
        }
    }
    return image;
}

// Points the per-user data, cache and settings folders at a temporary folder for the program's
// life, so that documents' recovery and history folders and saved settings never reach the user's
// own. Make it before the application object.
class PrivateFolders {
public:
    PrivateFolders()
    {
        for (const char *variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            qputenv(variable, m_home.path().toUtf8() + '/' + variable);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    PrivateFolders(const PrivateFolders &) = delete;
    PrivateFolders &operator=(const PrivateFolders &) = delete;

private:
    QTemporaryDir m_home;
};

// Google Benchmark's start: false when the command line holds arguments it does not know.
inline bool initBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

inline void runBenchmarks()
{
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

// The whole main of most benchmark programs: Qt on the offscreen platform unless another is set,
// the benchmark's own arguments, the pools' threads free to run on every core, then `prepare`
// (the fixtures, built once outside every timing) and the runs.
template <typename Prepare>
int runOffscreen(int argc, char **argv, Prepare &&prepare)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!initBenchmarks(argc, argv))
        return 1;
    createThreadPoolsUnpinned();
    prepare();
    runBenchmarks();
    return 0;
}

} // namespace Bench

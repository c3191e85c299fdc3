// A small program that sets up logging and crash capture the way the editor's start-up does and then
// misbehaves on request, so that tests can look at what it leaves in its logs folder.
//
//   probe_crash start          start-up only: report a crash left by an earlier run, then exit 0
//   probe_crash log            log one message of each non-fatal type, then exit 0
//   probe_crash fatal [text]   qFatal with the text (default "boom")
//   probe_crash fatal-long-ja  qFatal with 5000 Japanese characters
//   probe_crash null           write through a null pointer inside this program
//   probe_crash wild           jump to an address outside every module
//   probe_crash worker-first   report from a worker thread (directly and as a critical message)
//                              before the recorder exists, then once from the GUI thread
//
// Before misbehaving it prints "function-offset 0x<hex>" for the function that faults, relative to
// this program's load address, so that the test can check the offset in the crash marker.

#include "app/crashcapture.h"
#include "app/errorreport.h"
#include "app/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <cstdint>
#include <cstdio>

#include <dlfcn.h>
#include <sys/prctl.h>

namespace {

int *volatile g_nowhere = nullptr;

[[gnu::noinline]] void writeThroughNull()
{
    *g_nowhere = 42;
}

using Jump = void (*)();
Jump volatile g_wildTarget = reinterpret_cast<Jump>(std::uintptr_t(0x1000));

[[gnu::noinline]] void jumpToWildAddress()
{
    g_wildTarget();
}

void printFunctionOffset(const void *function)
{
    Dl_info info;
    if (dladdr(function, &info) != 0) {
        std::printf("function-offset 0x%llX\n",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(function)
                                                    - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
    }
    std::fflush(stdout);
}

// The same calls, in the same order, as the editor's start-up.
void setUpLogging()
{
    const QString logs = Canvas::logsFolder();
    if (!logs.isEmpty())
        QDir().mkpath(logs);
    Canvas::setApplicationLogPath(logs.isEmpty() ? QString() : logs + QStringLiteral("/canvas.log"));
    qInstallMessageHandler(Canvas::logMessageHandler);
    Canvas::setCrashMarkerPath(logs.isEmpty() ? QString() : logs + QStringLiteral("/crash.txt"));
    if (Canvas::ErrorReport *report = Canvas::ErrorReport::instance())
        report->reportPreviousCrash(Canvas::crashMarkerPath());
    Canvas::installCrashHandler(Canvas::crashMarkerPath());
}

} // namespace

int main(int argc, char **argv)
{
    // The crashes are on purpose: leave no core files behind.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));

    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    if (mode == QLatin1String("worker-first")) {
        // Nothing has made the recorder yet when the worker reports.
        QCoreApplication app(argc, argv);
        const QString logs = Canvas::logsFolder();
        QDir().mkpath(logs);
        Canvas::setApplicationLogPath(logs + QStringLiteral("/canvas.log"));
        qInstallMessageHandler(Canvas::logMessageHandler);
        QThread *worker = QThread::create([] {
            Canvas::ErrorReport::report(QStringLiteral("canvas_ui"), QStringLiteral("runtime"),
                                        QStringLiteral("from_worker"), QString(), 0);
            // The same through the message handler, which reports while it holds the log lock.
            qCritical("worker critical");
        });
        worker->start();
        worker->wait();
        delete worker;
        QCoreApplication::processEvents();
        Canvas::ErrorReport::report(QStringLiteral("canvas_ui"), QStringLiteral("runtime"),
                                    QStringLiteral("from_gui"), QString(), 0);
        QCoreApplication::processEvents();
        return 0;
    }

    QCoreApplication app(argc, argv);
    setUpLogging();

    if (mode == QLatin1String("start"))
        return 0;
    if (mode == QLatin1String("log")) {
        qDebug("probe debug");
        qWarning("probe warning");
        qCritical("probe critical");
        qInfo("probe info 情報");
        return 0;
    }
    if (mode == QLatin1String("fatal")) {
        const QString text = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("boom");
        qFatal("%s", qPrintable(text));
    }
    if (mode == QLatin1String("fatal-long-ja")) {
        const QString text = QStringLiteral("致命的な失敗").repeated(834).left(5000);
        qFatal("%s", text.toUtf8().constData());
    }
    if (mode == QLatin1String("null")) {
        printFunctionOffset(reinterpret_cast<const void *>(&writeThroughNull));
        writeThroughNull();
        return 0;
    }
    if (mode == QLatin1String("wild")) {
        jumpToWildAddress();
        return 0;
    }
    std::fprintf(stderr, "probe_crash: unknown mode\n");
    return 2;
}

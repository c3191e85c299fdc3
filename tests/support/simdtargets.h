#pragma once

// Runs a test object once for every SIMD instruction set that the build carries and this processor
// can execute, with the vectorised kernels forced onto each in turn: a kernel that only the newest
// processors run is tested wherever such a processor runs the tests, and the plain C++ build of
// the kernels is tested everywhere.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <QTest>

#include <hwy/targets.h>

namespace TestSupport {

// Runs every test function on the best instruction set, then again on each other one: all of them,
// or only `onOtherTargets` when that is given (for test programs whose other functions do not
// reach a vectorised kernel and take long). Functions named on the command line run on every
// instruction set. Returns the number of failures over all runs.
inline int execOnEverySimdTarget(QObject &test, int argc, char **argv, const QStringList &onOtherTargets = {})
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool chosenOnCommandLine = arguments.size() > 1;
    int failures = 0;
    bool first = true;
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        qInfo("SIMD instruction set: %s", hwy::TargetName(target));
        QStringList run = arguments;
        if (!first && !chosenOnCommandLine)
            run << onOtherTargets;
        failures += QTest::qExec(&test, run);
        first = false;
    }
    hwy::SetSupportedTargetsForTest(0);
    return failures;
}

} // namespace TestSupport

// As QTEST_GUILESS_MAIN and QTEST_MAIN, once per instruction set; optional further arguments name
// the only test functions that run again on the instruction sets after the first.
#define KELDANE_SIMD_TEST_GUILESS_MAIN(TestObject, ...)                                                     \
    int main(int argc, char *argv[])                                                                        \
    {                                                                                                       \
        QCoreApplication app(argc, argv);                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                          \
        TestObject tc;                                                                                      \
        return TestSupport::execOnEverySimdTarget(tc, argc, argv, QStringList{__VA_ARGS__});              \
    }

#define KELDANE_SIMD_TEST_MAIN(TestObject, ...)                                                             \
    int main(int argc, char *argv[])                                                                        \
    {                                                                                                       \
        QGuiApplication app(argc, argv);                                                                    \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                          \
        TestObject tc;                                                                                      \
        return TestSupport::execOnEverySimdTarget(tc, argc, argv, QStringList{__VA_ARGS__});              \
    }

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

#include <vector>

namespace TestSupport {

// The instruction sets the build carries and this processor executes, best first; read once,
// before any test forces one.
inline const std::vector<int64_t> &simdTargets()
{
    static const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    return targets;
}

// The instruction set the driver below forces for the current run (0 = none forced).
inline int64_t &forcedSimdTarget()
{
    static int64_t target = 0;
    return target;
}

// While alive, the vectorised kernels run on `target`; afterwards on the one forced before.
class SimdTargetScope
{
public:
    explicit SimdTargetScope(int64_t target) : m_previous(forcedSimdTarget())
    {
        hwy::SetSupportedTargetsForTest(target);
    }
    ~SimdTargetScope() { hwy::SetSupportedTargetsForTest(m_previous); }
    SimdTargetScope(const SimdTargetScope &) = delete;
    SimdTargetScope &operator=(const SimdTargetScope &) = delete;

private:
    int64_t m_previous;
};

// Runs every test function on the best instruction set, then again on each other one: all of them,
// or only `onOtherTargets` when that is given (for test programs whose other functions do not
// reach a vectorised kernel, take long, or go through every instruction set themselves with
// SimdTargetScope). Functions named on the command line run on every
// instruction set. Returns the number of failures over all runs.
inline int execOnEverySimdTarget(QObject &test, int argc, char **argv, const QStringList &onOtherTargets = {})
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool chosenOnCommandLine = arguments.size() > 1;
    int failures = 0;
    bool first = true;
    for (const int64_t target : simdTargets()) {
        forcedSimdTarget() = target;
        hwy::SetSupportedTargetsForTest(target);
        qInfo("SIMD instruction set: %s", hwy::TargetName(target));
        QStringList run = arguments;
        if (!first && !chosenOnCommandLine)
            run << onOtherTargets;
        failures += QTest::qExec(&test, run);
        first = false;
    }
    forcedSimdTarget() = 0;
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

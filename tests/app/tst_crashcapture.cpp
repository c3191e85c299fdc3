// Crash capture seen from outside: probe_crash sets up logging and crash capture like the editor's
// start-up, each run with its own data folder, then logs, calls qFatal or faults; a second run of
// the probe (the "next start") turns the marker into a diagnostics event.

#include "app/crashcapture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// Expected to stand directly before the marker text in the detail of a crash event. Two tests
// compare the whole detail, so changing this wording on either side breaks them.
const QString kSentence = QStringLiteral("前回のCanvasが異常終了しました。");

// A file that can't be opened reads as empty, so a missing file and an empty one look the same
// here. Tests that need to know a file is gone ask QFile::exists instead.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QString &path)
{
    // Text ending in a newline splits into one extra empty piece: "a\nb\n" gives "a", "b" and "".
    // Dropping that piece leaves the real lines, and a missing file, which splits into a single
    // empty piece, ends up as no lines at all.
    QList<QByteArray> lines = readAll(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One run of the probe in its own data folder.
struct ProbeRun
{
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    // The value -1 stays when the probe doesn't finish, so a check for exit code 0 or for a signal
    // number fails after a timeout.
    int exitCode = -1;
    QByteArray output;
};

} // namespace

// Qt Test runs the private slots in declaration order, with init() before each test function and
// each data row. Runs made within one test share a data folder, which is how a later "start" run
// finds the marker left by a crashed one. Nothing passes from one test to the next except the
// probe's path.
class TestCrashCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void exceptionCodes_data();
    void exceptionCodes();

    void logsEachType();
    void fatalIsReportedAtNextStart();
    void longJapaneseFatalStaysFatal();
    void nullPointerIsReportedAtNextStart();
    void addressOutsideEveryModule();
    void unwritableLogsFolder();
    void workerBeforeRecorderExists();

private:
    ProbeRun runProbe(const QStringList &arguments);
    // Built from the data folder plus the organization and application names that probe_crash sets
    // in its main(). If those names change there, this path must follow.
    QString logs() const { return m_data->path() + QStringLiteral("/Mimbrel/MimbrelCanvas/logs"); }
    QList<QJsonObject> diagnosticEvents() const;

    QString m_probe;
    std::unique_ptr<QTemporaryDir> m_data;
};

void TestCrashCapture::initTestCase()
{
    const QString bin = qEnvironmentVariable("KELDANE_TEST_BIN");
    QVERIFY2(!bin.isEmpty(), "KELDANE_TEST_BIN is not set");
    m_probe = bin + QStringLiteral("/probe_crash");
    QVERIFY2(QFileInfo(m_probe).isExecutable(), qPrintable(m_probe));
}

void TestCrashCapture::init()
{
    // Assigning the new folder destroys the previous QTemporaryDir, which deletes its files, so no
    // log or marker carries over from the test before.
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
}

ProbeRun TestCrashCapture::runProbe(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only this variable is replaced. The rest of the environment is passed on, so the probe still
    // finds whatever it needs to load and run.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data->path());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(m_probe, arguments);
    ProbeRun run;
    // Also false when the program can't be started, so the warning below covers that case as well
    // as a hang of 60 seconds. After kill() the second wait lets the process end before its
    // QProcess is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        qWarning("probe_crash %s did not finish", qPrintable(arguments.join(' ')));
        return run;
    }
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    return run;
}

// Expects one JSON object per line. A line that doesn't parse still adds an empty object, so it
// shows up in the count instead of vanishing.
QList<QJsonObject> TestCrashCapture::diagnosticEvents() const
{
    QList<QJsonObject> events;
    for (const QByteArray &line : linesOf(logs() + QStringLiteral("/diagnostics.jsonl")))
        events.append(QJsonDocument::fromJson(line).object());
    return events;
}

void TestCrashCapture::exceptionCodes_data()
{
    // The column names and types must match the QFETCH calls in exceptionCodes(). That is why the
    // values are cast: a plain 0 would be an int, not the quint32 of the code column.
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("signalCode");
    QTest::addColumn<quint32>("code");
    QTest::newRow("access violation") << SIGSEGV << int(SEGV_MAPERR) << quint32(0xC0000005);
    QTest::newRow("protection fault") << SIGSEGV << int(SEGV_ACCERR) << quint32(0xC0000005);
    QTest::newRow("misaligned access") << SIGBUS << int(BUS_ADRALN) << quint32(0x80000002);
    QTest::newRow("page beyond a mapped file") << SIGBUS << int(BUS_ADRERR) << quint32(0xC0000006);
    QTest::newRow("illegal instruction") << SIGILL << int(ILL_ILLOPC) << quint32(0xC000001D);
    QTest::newRow("privileged instruction") << SIGILL << int(ILL_PRVOPC) << quint32(0xC0000096);
    QTest::newRow("integer division by zero") << SIGFPE << int(FPE_INTDIV) << quint32(0xC0000094);
    QTest::newRow("integer overflow") << SIGFPE << int(FPE_INTOVF) << quint32(0xC0000095);
    QTest::newRow("float division by zero") << SIGFPE << int(FPE_FLTDIV) << quint32(0xC000008E);
    QTest::newRow("invalid float operation") << SIGFPE << int(FPE_FLTINV) << quint32(0xC0000090);
    QTest::newRow("breakpoint") << SIGTRAP << int(TRAP_BRKPT) << quint32(0x80000003);
    QTest::newRow("single step") << SIGTRAP << int(TRAP_TRACE) << quint32(0x80000004);
    // Zero means the signal has no exception code.
    QTest::newRow("abort is no fault") << SIGABRT << 0 << quint32(0);
}

void TestCrashCapture::exceptionCodes()
{
    QFETCH(int, signal);
    QFETCH(int, signalCode);
    QFETCH(quint32, code);
    QCOMPARE(Canvas::exceptionCodeForSignal(signal, signalCode), code);
}

void TestCrashCapture::logsEachType()
{
    const ProbeRun run = runProbe({QStringLiteral("log")});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);

    const QList<QByteArray> lines = linesOf(logs() + QStringLiteral("/canvas.log"));
    // The leading digit is the numeric value of QtMsgType, where fatal is 3 and info is 4, so the
    // last line starts with 4 although it is logged fourth. The order is that of the calls in the
    // probe.
    const QStringList expected = {QStringLiteral("0 probe debug"), QStringLiteral("1 probe warning"),
                                  QStringLiteral("2 probe critical"),
                                  QStringLiteral("4 probe info 情報")};
    // Must come before the loop, which uses the index for both lists.
    QCOMPARE(lines.size(), expected.size());
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3} (.*)$"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).constData());
        QCOMPARE(match.captured(1), expected.at(i));
    }

    // Of the four messages only the critical one becomes a diagnostics event; the others stay in
    // the log.
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("code").toString(), QStringLiteral("qt_critical"));
    QCOMPARE(events.first().value("detail").toString(), QStringLiteral("probe critical"));
    QCOMPARE(events.first().value("version").toString(), QStringLiteral("0.1.17"));
    QVERIFY(!QFile::exists(logs() + QStringLiteral("/crash.txt")));
}

void TestCrashCapture::fatalIsReportedAtNextStart()
{
    const ProbeRun crashed = runProbe({QStringLiteral("fatal")});
    QCOMPARE(crashed.exitStatus, QProcess::CrashExit);
    // The marker is compared as a whole: the word fatal, a space, the message, and no newline at
    // the end.
    QCOMPARE(readAll(logs() + QStringLiteral("/crash.txt")), QByteArray("fatal boom"));
    const QList<QByteArray> lines = linesOf(logs() + QStringLiteral("/canvas.log"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(" 3 boom"), lines.first().constData());
    // The crashing run leaves only the marker and the log line. The event is written by the next
    // start, which also removes the marker.
    QVERIFY(diagnosticEvents().isEmpty());

    const ProbeRun next = runProbe({QStringLiteral("start")});
    QCOMPARE(next.exitStatus, QProcess::NormalExit);
    QVERIFY(!QFile::exists(logs() + QStringLiteral("/crash.txt")));
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("stage").toString(), QStringLiteral("canvas_crash"));
    QCOMPARE(events.first().value("kind").toString(), QStringLiteral("runtime"));
    QCOMPARE(events.first().value("code").toString(), QStringLiteral("fatal"));
    QCOMPARE(events.first().value("detail").toString(), kSentence + QStringLiteral("fatal boom"));

    // Reported once only.
    runProbe({QStringLiteral("start")});
    QCOMPARE(diagnosticEvents().size(), 1);
}

// The probe's 5000 characters take three bytes each in UTF-8, 15000 bytes in all, far beyond the
// 4096 the marker may hold. After the six bytes of "fatal " there is room for 1363 whole
// characters, giving 4095 bytes, which lies between the two bounds checked below.
void TestCrashCapture::longJapaneseFatalStaysFatal()
{
    const ProbeRun crashed = runProbe({QStringLiteral("fatal-long-ja")});
    QCOMPARE(crashed.exitStatus, QProcess::CrashExit);
    const QByteArray marker = readAll(logs() + QStringLiteral("/crash.txt"));
    QVERIFY(marker.size() <= 4096);
    QVERIFY(marker.size() > 4000);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(marker);
    QVERIFY(!decoder.hasError());
    QVERIFY(text.startsWith(QStringLiteral("fatal 致命的な失敗")));

    runProbe({QStringLiteral("start")});
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("code").toString(), QStringLiteral("fatal"));
    // Only the beginning is compared, so the test doesn't fix how much of the long text the event
    // keeps.
    QVERIFY(events.first().value("detail").toString().startsWith(kSentence + QStringLiteral("fatal 致命的")));
}

void TestCrashCapture::nullPointerIsReportedAtNextStart()
{
    const ProbeRun crashed = runProbe({QStringLiteral("null")});
    QCOMPARE(crashed.exitStatus, QProcess::CrashExit);
    // On Unix QProcess gives the signal number as the exit code of a crashed process.
    QCOMPARE(crashed.exitCode, SIGSEGV); // the default action still ends the process

    static const QRegularExpression offsetLine(QStringLiteral("function-offset 0x([0-9A-F]+)"));
    // The probe prints this line and flushes it before faulting; text still buffered at the crash
    // would be lost.
    const QRegularExpressionMatch functionMatch = offsetLine.match(QString::fromLatin1(crashed.output));
    QVERIFY2(functionMatch.hasMatch(), crashed.output.constData());
    const qulonglong functionOffset = functionMatch.captured(1).toULongLong(nullptr, 16);

    const QByteArray marker = readAll(logs() + QStringLiteral("/crash.txt"));
    // Offsets are relative to the load address, so they can be compared even though that address
    // may differ between runs.
    static const QRegularExpression shape(
        QStringLiteral("^exception 0xC0000005 at probe_crash\\+0x([0-9A-F]+)$"));
    const QRegularExpressionMatch markerMatch = shape.match(QString::fromLatin1(marker));
    QVERIFY2(markerMatch.hasMatch(), marker.constData());
    // The faulting instruction lies inside the small function that writes through the pointer.
    const qulonglong faultOffset = markerMatch.captured(1).toULongLong(nullptr, 16);
    // The window is 256 bytes from the function's start: for a function at 0x1200, faults from
    // 0x1200 to 0x12FF are accepted.
    QVERIFY2(faultOffset >= functionOffset && faultOffset < functionOffset + 256,
             qPrintable(QStringLiteral("fault 0x%1, function 0x%2")
                            .arg(faultOffset, 0, 16).arg(functionOffset, 0, 16)));

    const ProbeRun next = runProbe({QStringLiteral("start")});
    QCOMPARE(next.exitStatus, QProcess::NormalExit);
    QVERIFY(!QFile::exists(logs() + QStringLiteral("/crash.txt")));
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("code").toString(), QStringLiteral("exception"));
    QCOMPARE(events.first().value("detail").toString(),
             kSentence + QString::fromLatin1(marker));
}

// The probe jumps to the fixed address 0x1000, so the fault happens at that address itself. With
// no module to subtract, the marker shows "unknown" and the raw address, and can be compared
// exactly without a function offset.
void TestCrashCapture::addressOutsideEveryModule()
{
    const ProbeRun crashed = runProbe({QStringLiteral("wild")});
    QCOMPARE(crashed.exitStatus, QProcess::CrashExit);
    QCOMPARE(readAll(logs() + QStringLiteral("/crash.txt")),
             QByteArray("exception 0xC0000005 at unknown+0x1000"));
}

void TestCrashCapture::unwritableLogsFolder()
{
    // A regular file where the logs folder should be: no log, no marker, and still a clean abort.
    QVERIFY(QDir().mkpath(QFileInfo(logs()).path()));
    // Opening for writing creates the empty file, which makes the probe's mkpath() fail in all
    // three runs below.
    QFile blocker(logs());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const ProbeRun fatal = runProbe({QStringLiteral("fatal")});
    QCOMPARE(fatal.exitStatus, QProcess::CrashExit);
    const ProbeRun fault = runProbe({QStringLiteral("null")});
    QCOMPARE(fault.exitStatus, QProcess::CrashExit);
    QCOMPARE(fault.exitCode, SIGSEGV);
    const ProbeRun logged = runProbe({QStringLiteral("log")});
    QCOMPARE(logged.exitStatus, QProcess::NormalExit);
    QCOMPARE(logged.exitCode, 0);
    QVERIFY(QFileInfo(logs()).isFile());
    // Still zero bytes long, so no run wrote its log or marker into the blocking file.
    QCOMPARE(QFileInfo(logs()).size(), qint64(0));
}

void TestCrashCapture::workerBeforeRecorderExists()
{
    // Without a recorder a worker's report is dropped: neither made off the GUI thread (which would
    // warn, and deadlock under the log lock for a critical message) nor written from the worker.
    const ProbeRun run = runProbe({QStringLiteral("worker-first")});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // A deadlock in the worker would end in the timeout of runProbe() and leave -1 here.
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("code").toString(), QStringLiteral("from_gui"));
    // Dropping the worker's event doesn't drop its message: the critical text still reaches the
    // log, while the direct report leaves no line there.
    const QList<QByteArray> lines = linesOf(logs() + QStringLiteral("/canvas.log"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(" 2 worker critical"), lines.first().constData());
}

// Creates a QCoreApplication rather than a GUI one, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCrashCapture)
#include "tst_crashcapture.moc"

// The message handler's lines in "canvas.log", its diagnostics for critical messages, and the
// crash marker writer. Fatal messages end the process; they are exercised in tst_crashcapture.

#include "app/errorreport.h"
#include "app/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// A file that cannot be opened reads the same as an empty one, so a check for "no lines" holds
// whether the log was never created or has nothing in it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QString &path)
{
    // Splitting "a\nb\n" gives "a", "b" and an empty tail, which is dropped below. An empty or
    // absent file splits into one empty entry and so ends as an empty list. Just one tail goes, so
    // a stray blank line still counts as a line.
    QList<QByteArray> lines = readAll(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One object per line of the file. A line that is not a JSON object still adds an empty object, so
// the size of the list is the number of lines and a malformed line shows up in the count.
QList<QJsonObject> diagnosticEvents()
{
    QList<QJsonObject> events;
    for (const QByteArray &line : linesOf(Canvas::logsFolder() + QStringLiteral("/diagnostics.jsonl")))
        events.append(QJsonDocument::fromJson(line).object());
    return events;
}

void emitMessage(QtMsgType type, const QString &text)
{
    // noquote() keeps the text as it is; without it qDebug() and its siblings would put a QString
    // in quotes and escape it. QFAIL in the default case marks the test as failed but returns from
    // this helper only.
    switch (type) {
    case QtDebugMsg: qDebug().noquote() << text; break;
    case QtInfoMsg: qInfo().noquote() << text; break;
    case QtWarningMsg: qWarning().noquote() << text; break;
    case QtCriticalMsg: qCritical().noquote() << text; break;
    default: QFAIL("not a message type this test emits");
    }
}

// "<ISO local time with ms> <type> <text>"
const QRegularExpression &lineShape()
{
    // Capture 1 is the time, 2 the one-digit type, 3 the text. The space after the type is
    // required even when the text is empty, so "... 1 " matches with an empty third capture. The
    // static is built once and shared by all calls.
    static const QRegularExpression shape(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}) (\\d) (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    return shape;
}

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test function and each
// data row, so every row starts with an empty logs folder and the handler freshly installed.
class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void criticalBecomesDiagnostic();
    void criticalFromWorkerIsQueued();
    void linesDoNotInterleave();
    void unwritableLog();
    void pathsAreKept();

    void crashMarker_data();
    void crashMarker();
    void crashMarkerUnwritable();

private:
    QTemporaryDir m_data;
    QString m_logPath;
    // The handler that was active before init(); cleanup() puts it back.
    QtMessageHandler m_previous = nullptr;
};

void TestLog::initTestCase()
{
    QVERIFY(m_data.isValid());
    // QStandardPaths reads this variable on Unix when asked for a data folder, so it has to be set
    // before the first such lookup to keep the run inside the temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
    // Asked for on the main thread at the start, so the test that logs from a worker is not the
    // first to touch it.
    QVERIFY(Canvas::ErrorReport::instance());
}

void TestLog::init()
{
    // Removing the folder resets both the log and the diagnostics, which lets the tests compare
    // absolute line counts. It has to exist again before the log path inside it is used.
    QDir(Canvas::logsFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(Canvas::logsFolder()));
    m_logPath = Canvas::logsFolder() + QStringLiteral("/canvas.log");
    Canvas::setApplicationLogPath(m_logPath);
    Canvas::setCrashMarkerPath(Canvas::logsFolder() + QStringLiteral("/crash.txt"));
    // Installed last, once both paths point into the new folder.
    m_previous = qInstallMessageHandler(Canvas::logMessageHandler);
}

void TestLog::cleanup()
{
    // Taken out before the paths are cleared, so nothing logged in between reaches the tested
    // handler with an empty path.
    qInstallMessageHandler(m_previous);
    Canvas::setApplicationLogPath(QString());
    Canvas::setCrashMarkerPath(QString());
}

void TestLog::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    // The expected digit is the value of QtMsgType, which does not follow severity: debug 0,
    // warning 1, critical 2, fatal 3, and info 4 because Qt added it later in the enum.
    QTest::addColumn<QByteArray>("number");
    QTest::newRow("debug") << int(QtDebugMsg) << "x" << QByteArray("0");
    QTest::newRow("warning") << int(QtWarningMsg) << "x" << QByteArray("1");
    QTest::newRow("critical") << int(QtCriticalMsg) << "critical text" << QByteArray("2");
    // The non-Latin text and the double space must come back unchanged, which checks both the
    // UTF-8 encoding and that spaces are not collapsed.
    QTest::newRow("info") << int(QtInfoMsg) << "情報 と spaces  twice" << QByteArray("4");
    QTest::newRow("empty text") << int(QtWarningMsg) << "" << QByteArray("1");
}

void TestLog::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QByteArray, number);

    // The stamp is compared with the clock read on either side of the call, widened by one
    // millisecond each way.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    emitMessage(QtMsgType(type), text);
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

    const QByteArray bytes = readAll(m_logPath);
    QVERIFY(bytes.endsWith('\n'));
    QVERIFY(!bytes.contains('\r'));
    const QList<QByteArray> lines = linesOf(m_logPath);
    QCOMPARE(lines.size(), 1);
    const QRegularExpressionMatch match = lineShape().match(QString::fromUtf8(lines.first()));
    QVERIFY2(match.hasMatch(), lines.first().constData());
    QCOMPARE(match.captured(2).toLatin1(), number);
    QCOMPARE(match.captured(3), text);
    const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
    QVERIFY(stamp.isValid());
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(match.captured(1)));
}

void TestLog::criticalBecomesDiagnostic()
{
    qCritical("critical for diagnostics");
    qWarning("a warning is not a diagnostic");

    const QList<QJsonObject> events = diagnosticEvents();
    // Two messages were logged but only the critical one is an event, while the log file checked
    // at the end has both lines.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("stage").toString(), QStringLiteral("canvas_ui"));
    QCOMPARE(events.first().value("kind").toString(), QStringLiteral("runtime"));
    QCOMPARE(events.first().value("code").toString(), QStringLiteral("qt_critical"));
    QCOMPARE(events.first().value("detail").toString(), QStringLiteral("critical for diagnostics"));
    QVERIFY(!events.first().contains("status"));
    QCOMPARE(linesOf(m_logPath).size(), 2);
}

void TestLog::criticalFromWorkerIsQueued()
{
    QThread *worker = QThread::create([] { qCritical("critical on a worker /tmp/a b"); });
    worker->start();
    // wait() blocks this thread without running its event loop, so an event queued for it cannot
    // be handled before the checks that follow.
    QVERIFY(worker->wait(10000));
    delete worker;

    // The log line is written at once, the diagnostic on the GUI thread later.
    QCOMPARE(linesOf(m_logPath).size(), 1);
    // The log keeps the path in full; the diagnostic checked below has it replaced, including the
    // part after the space.
    QVERIFY(linesOf(m_logPath).first().endsWith(" 2 critical on a worker /tmp/a b"));
    QVERIFY(diagnosticEvents().isEmpty());
    // QTRY_COMPARE runs the event loop while it retries, which is what lets the queued diagnostic
    // arrive. The check for an empty list has to come before it.
    QTRY_COMPARE(diagnosticEvents().size(), 1);
    QCOMPARE(diagnosticEvents().first().value("detail").toString(),
             QStringLiteral("critical on a worker [redacted]"));
}

void TestLog::linesDoNotInterleave()
{
    constexpr int threads = 8;
    constexpr int perThread = 250;
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it before the threads run. A single
        // digit is enough for 8 threads, as the pattern below expects.
        workers.append(QThread::create([t] {
            for (int i = 0; i < perThread; ++i)
                qDebug("thread %d message %d with some length to it", t, i);
        }));
    }
    for (QThread *worker : workers)
        worker->start();
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(30000));
        delete worker;
    }

    const QList<QByteArray> lines = linesOf(m_logPath);
    // 8 threads times 250 messages is 2000 lines; a lost line or two merged ones would change the
    // count.
    QCOMPARE(lines.size(), threads * perThread);
    // next[t] is the message number expected from thread t. Lines of different threads may mix
    // freely, but each thread must count 0, 1, 2 and so on without a gap or a repeat.
    QList<int> next(threads, 0);
    static const QRegularExpression message(
        QStringLiteral("^thread (\\d) message (\\d+) with some length to it$"));
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch shape = lineShape().match(QString::fromUtf8(line));
        QVERIFY2(shape.hasMatch(), line.constData());
        QCOMPARE(shape.captured(2), QStringLiteral("0"));
        const QRegularExpressionMatch m = message.match(shape.captured(3));
        QVERIFY2(m.hasMatch(), line.constData());
        const int t = m.captured(1).toInt();
        QCOMPARE(m.captured(2).toInt(), next[t]); // each thread's lines in its own order
        ++next[t];
    }
}

void TestLog::unwritableLog()
{
    // A regular file where the log's folder should be.
    const QString blocker = Canvas::logsFolder() + QStringLiteral("/blocked");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Canvas::setApplicationLogPath(blocker + QStringLiteral("/canvas.log"));

    qWarning("lost");
    qCritical("still reported");

    // Still zero bytes: the text meant for the log did not end up in the blocking file.
    QCOMPARE(QFileInfo(blocker).size(), qint64(0));
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("detail").toString(), QStringLiteral("still reported"));

    // No log path at all: nothing is written, nothing breaks.
    Canvas::setApplicationLogPath(QString());
    qWarning("nowhere");
    // init() emptied the folder and the path was changed before the first message, so the usual
    // log must not exist.
    QVERIFY(!QFile::exists(m_logPath));
}

void TestLog::pathsAreKept()
{
    Canvas::setApplicationLogPath(QStringLiteral("/a/canvas.log"));
    Canvas::setCrashMarkerPath(QStringLiteral("/b/crash.txt"));
    QCOMPARE(Canvas::applicationLogPath(), QStringLiteral("/a/canvas.log"));
    QCOMPARE(Canvas::crashMarkerPath(), QStringLiteral("/b/crash.txt"));
}

void TestLog::crashMarker_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    // "fatal " has 6 characters, so 6 + 4994 = 5000. A cut at 2000 leaves the prefix and 1994
    // times "x".
    const QString longAscii = QStringLiteral("fatal ") + QStringLiteral("x").repeated(4994);
    QTest::newRow("fatal boom") << "fatal boom" << QByteArray("fatal boom");
    QTest::newRow("5000 characters keep 2000")
        << longAscii << QByteArray("fatal ") + QByteArray(1994, 'x');
    // 2000 Japanese characters are 6000 bytes: cut to 4096 bytes at a character boundary.
    const QString japanese = QStringLiteral("fatal ") + QStringLiteral("失").repeated(4994);
    // The first 2000 characters would need 6 + 1994 × 3 = 5988 bytes, so the byte limit decides: 6
    // + 1363 × 3 = 4095 fits, and one more character would make 4098.
    QTest::newRow("long Japanese text stays within 4096 bytes")
        << japanese << (QStringLiteral("fatal ") + QStringLiteral("失").repeated(1363)).toUtf8();
    // A pair cut in two at 2000 units is left out whole.
    const QString pairAtEnd = QStringLiteral("a").repeated(1999) + QStringLiteral("\U0001F600");
    // The emoji takes two UTF-16 units, at indexes 1999 and 2000, so a cut after 2000 units would
    // keep only its first half. 1999 letters remain.
    QTest::newRow("surrogate pair at the 2000 cut")
        << pairAtEnd << QByteArray(1999, 'a');
    QTest::newRow("empty text") << "" << QByteArray();
}

void TestLog::crashMarker()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    const QString path = Canvas::logsFolder() + QStringLiteral("/crash.txt");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Longer than the 4096-byte limit, so any rest of the old content would show in the size
    // check.
    old.write(QByteArray(5000, 'o')); // replaced entirely, not overwritten in part
    old.close();

    Canvas::writeCrashMarker(path, text);

    const QByteArray written = readAll(path);
    QCOMPARE(written.size(), expected.size());
    QCOMPARE(written, expected);
    QVERIFY(written.size() <= 4096);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(written);
    QVERIFY(!decoder.hasError());
    // Whichever limit applied, the marker must be an unaltered beginning of the text.
    QVERIFY(text.startsWith(decoded));
}

void TestLog::crashMarkerUnwritable()
{
    const QString blocker = Canvas::logsFolder() + QStringLiteral("/blocked");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Canvas::writeCrashMarker(blocker + QStringLiteral("/crash.txt"), QStringLiteral("fatal x"));
    // An empty path must be tolerated as well. The checks below then show that the blocker was
    // neither written to nor replaced by a folder.
    Canvas::writeCrashMarker(QString(), QStringLiteral("fatal x"));
    QCOMPARE(QFileInfo(blocker).size(), qint64(0));
    QVERIFY(QFileInfo(blocker).isFile());
}

// A QCoreApplication without a GUI is enough here, and it supplies the event loop that the queued
// diagnostic needs.
QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"

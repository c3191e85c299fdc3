// The diagnostics recorder: scrubbing, filtering, de-duplication, the JSON line, the queue while the
// file cannot be written, rotation, reports from worker threads and the previous run's crash marker.

#include "app/errorreport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using Canvas::ErrorReport;

namespace {

// Current time in milliseconds as the recorder sees it. Only the tests move it, and only forwards,
// so the thirty-second window can be tested without waiting.
qint64 g_now = 1'000'000'000'000;

// Handed to the recorder through setClock(). It reads g_now at each call, so a test that advances
// the variable changes the recorder's time at once.
qint64 testClock()
{
    return g_now;
}

QString diagnosticsPath()
{
    return Canvas::logsFolder() + QStringLiteral("/diagnostics.jsonl");
}

// A missing file gives an empty list, which is how the tests recognise that nothing was written.
// Each record ends in a line feed, so splitting leaves one empty piece after the last one.
// "a\nb\n" splits into "a", "b" and "", and the last piece is dropped to leave two lines.
QList<QByteArray> diagnosticLines()
{
    QFile file(diagnosticsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Parses each line on its own. A line that is not a JSON object becomes an empty object and still
// counts, so a damaged record shows up in the size checks and not as a missing event.
QList<QJsonObject> diagnosticEvents()
{
    QList<QJsonObject> events;
    for (const QByteArray &line : diagnosticLines())
        events.append(QJsonDocument::fromJson(line).object());
    return events;
}

// Returns void because QVERIFY and QCOMPARE leave the function with a plain return when they fail.
// Truncating matters for callers that set up a file of an exact size.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Plain words that no pattern touches, `count` characters long.
QString plainText(int count)
{
    // The phrase is 11 characters long, so one repeat more than count / 11 always reaches the
    // wanted length. For 1500 that is 137 repeats, or 1507 characters, cut back to 1500. The
    // blanks keep every run far below the 48 characters at which opaque text is removed.
    return QStringLiteral("plain text ").repeated(count / 11 + 1).left(count);
}

} // namespace

// All tests share the one recorder of the process, so its queue and its memory of recent events
// outlive a single test. init() therefore resets the disk and moves the clock before every data
// row, and a test that changes anything else, such as the application version, has to put it back
// itself.
class TestErrorReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void redaction_data();
    void redaction();

    void record_data();
    void record();
    void eventLine();
    void versionMustBeWellFormed_data();
    void versionMustBeWellFormed();
    void repeatsWithinThirtySeconds_data();
    void repeatsWithinThirtySeconds();

    void rotation_data();
    void rotation();
    void queuesWhileUnwritable();

    void reportFromWorkerThread();

    void previousCrash_data();
    void previousCrash();
    void noPreviousCrash();

private:
    // Holds everything the recorder writes during the run. It lives as long as the test object and
    // removes its folder when destroyed.
    QTemporaryDir m_data;
};

void TestErrorReport::initTestCase()
{
    QVERIFY(m_data.isValid());
    // Must come before the first use of logsFolder(), so that the logs land in the temporary
    // folder and not in the user's own data.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
    // Proves that the redirection works before init() deletes this folder recursively. When
    // initTestCase() fails, Qt Test runs none of the test functions.
    QCOMPARE(Canvas::logsFolder(), m_data.path() + QStringLiteral("/Mimbrel/MimbrelCanvas/logs"));
    ErrorReport *report = ErrorReport::instance();
    QVERIFY(report);
    // The recorder belongs to the application object, so the tests never delete it, and a second
    // call to instance() returns the same object.
    QCOMPARE(report->parent(), QCoreApplication::instance());
    QCOMPARE(ErrorReport::instance(), report);
    report->setClock(testClock);
}

void TestErrorReport::init()
{
    // Every test starts with an empty folder and far from earlier events.
    QDir(Canvas::logsFolder()).removeRecursively();
    QFile::remove(Canvas::logsFolder()); // a regular file left by the unwritable case
    // Ten minutes is well past the thirty-second window, so an event recorded by the previous row
    // or test cannot make an equal one look like a repeat.
    g_now += 10 * 60 * 1000;
    // A queue left filled by an earlier test would be written along with the next event and spoil
    // its count. A failure here skips the test that follows.
    QCOMPARE(ErrorReport::instance()->pendingCount(), 0);
}

// Each row pairs a raw text with what must remain of it. The text around a match matters as much
// as the match, since a pattern that takes too much would also destroy the useful part of a
// report.
void TestErrorReport::redaction_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    const QString r = QStringLiteral("[redacted]");

    QTest::newRow("web address") << "see https://example.com/a?b=c end" << "see " + r + " end";
    QTest::newRow("web socket, upper case, stops at <")
        << "WSS://host:8080/x<y>" << r + "<y>";
    QTest::newRow("bearer token in an authorization header")
        << "Authorization: Bearer abc.DEF-123_x" << r;
    QTest::newRow("secret key prefix") << "key sk-proj_ABC123 used" << "key " + r + " used";
    QTest::newRow("publishable key prefix") << "pk_live_abc9 ok" << r + " ok";
    QTest::newRow("JSON web token") << "jwt eyJhbGciOi.eyJzdWIi.sig ok" << "jwt " + r + " ok";
    QTest::newRow("api key assignment") << "api_key=abc123, next" << r + ", next";
    // The value's opening quote is taken along with the key, while the closing quote ends the
    // match and stays.
    QTest::newRow("api key with hyphen and quote") << "API-KEY: 'x1'" << r + "'";
    QTest::newRow("password up to semicolon") << "password=hunter2;rest" << r + ";rest";
    // The match runs from the key name through the value, so only the first and the last quote of
    // the object's text are left.
    QTest::newRow("quoted JSON secret") << "{\"secret\": \"s3cr3t\"}" << "{\"" + r + "\"}";
    // The pattern may start in the middle of a word. It begins at "token", which is why "access_"
    // survives.
    QTest::newRow("access token inside a longer word") << "access_token=q1w2" << "access_" + r;
    QTest::newRow("data URI") << "img data:image/png;base64,AAAA rest" << "img " + r + " rest";
    // An unquoted path may contain blanks, so nothing marks where it ends. Everything up to the
    // line feed goes, including the word "because", and the next line is kept.
    QTest::newRow("Windows path with spaces to end of line")
        << "failed D:\\Pictures\\My Work\\a.png because\nnext line" << "failed " + r + "\nnext line";
    QTest::newRow("Windows path with forward slashes")
        << "C:/Users/x y/z.kelx" << r;
    // A quote does mark the end, so the words after it stay readable.
    QTest::newRow("Windows path stops at a quote")
        << "open 'E:\\a b\\c.png' failed" << "open '" + r + "' failed";
    QTest::newRow("UNC path with spaces")
        << "\\\\server\\share\\My Files\\a.png\nok" << r + "\nok";
    QTest::newRow("home folder with spaces") << "at /home/alice/My Pictures/a.png\nok"
                                             << "at " + r + "\nok";
    // A home folder is recognised even directly after a letter. Other slashes after a letter or
    // digit are left alone, as the "3/4 and/or" row further down shows.
    QTest::newRow("macOS home folder") << "x/Users/bob/Desktop" << "x" + r;
    QTest::newRow("POSIX path with spaces")
        << "cannot open /tmp/My Work/a b.png\nsecond" << "cannot open " + r + "\nsecond";
    QTest::newRow("POSIX path in quotes") << "quoted \"/srv/data/x y\" end"
                                          << "quoted \"" + r + "\" end";
    QTest::newRow("POSIX path after an equals sign") << "dir=/var/lib/canvas" << "dir=" + r;
    // The path is built from the home folder of whoever runs the test, so the row has to hold
    // wherever that folder lies.
    QTest::newRow("this user's home folder right after a word")
        << "cache" + QDir::homePath() + "/.cache/x y" << "cache" + r;
    QTest::newRow("tilde path") << "saved ~/Pictures/a b.png" << "saved " + r;
    QTest::newRow("slashes that are no paths")
        << "ratio 3/4 and/or w/o, 1 / 2" << "ratio 3/4 and/or w/o, 1 / 2";
    // Sixteen digits four times over give the 64 hexadecimal characters of a SHA-256 digest.
    QTest::newRow("SHA-256 digest")
        << "digest " + QStringLiteral("0123456789abcdef").repeated(4) + " ok" << "digest " + r + " ok";
    // This row and the next fix the limit for text without any known prefix: a run of 47 letters
    // passes, one of 48 is removed.
    QTest::newRow("47 opaque characters stay") << QStringLiteral("A").repeated(47)
                                               << QStringLiteral("A").repeated(47);
    QTest::newRow("48 opaque characters go") << QStringLiteral("A").repeated(48) << r;
    // Eight characters repeated 400 times make a run of 3200, more than the 1500 that are kept.
    // The result has no ellipsis, so the scrubbing must come before the cut.
    QTest::newRow("long base64 run") << "blob " + QStringLiteral("QUJD+/9=").repeated(400) << "blob " + r;
    // Tab and line feed stay, other control characters vanish, the carriage return among them. The
    // literals are split because a hexadecimal escape takes in every hex digit that follows:
    // "\x01b" would be a single character.
    QTest::newRow("control characters") << QStringLiteral("a\x01" "b\tc\nd\re\x1f" "f")
                                        << QStringLiteral("ab\tc\ndef");
    QTest::newRow("1500 characters stay") << plainText(1500) << plainText(1500);
    // The ellipsis comes on top of the limit, so a shortened text is 1501 characters long.
    QTest::newRow("2000 characters are cut")
        << plainText(2000) << plainText(1500) + QChar(0x2026);
    // The emoji takes two UTF-16 units, at positions 1499 and 1500. A cut after 1500 units would
    // keep only its first half, so the cut moves back to 1499 and the whole emoji goes.
    QTest::newRow("cut keeps a surrogate pair whole")
        << plainText(1499) + QStringLiteral("\U0001F600") + plainText(10)
        << plainText(1499) + QChar(0x2026);
    QTest::newRow("Japanese text stays") << QStringLiteral("書き出しに失敗しました")
                                         << QStringLiteral("書き出しに失敗しました");
}

void TestErrorReport::redaction()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(Canvas::redactDiagnostic(input), expected);
}

// In rows that expect no record, the last three columns are only fillers: record() returns before
// it looks at them.
void TestErrorReport::record_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("expectedCode");   // empty: no "code" key
    QTest::addColumn<QString>("expectedDetail"); // empty: no "detail" key
    QTest::addColumn<int>("expectedStatus");     // 0: no "status" key

    // Twelve characters nine times make 108, enough for the row that needs 100. The 60 that are
    // kept are exactly five repeats and end in a blank, so that row also shows that the cut code
    // is not trimmed.
    const QString longCode = QStringLiteral("load failed ").repeated(9);

    QTest::newRow("plain") << "canvas_ui" << "runtime" << "qml" << "Main.qml:3 Error" << 0
                           << true << "qml" << "Main.qml:3 Error" << 0;
    // Together with canvas_ui in the row above, these are the stages the test expects to be
    // accepted. A new stage needs an entry here as well.
    for (const char *stage : {"canvas_export", "canvas_project", "canvas_inpaint", "canvas_update",
                              "canvas_crash", "canvas_detect", "canvas_upscale", "canvas_matte"}) {
        QTest::addRow("stage %s", stage) << stage << "operation" << "c" << "d" << 0
                                         << true << "c" << "d" << 0;
    }
    for (const char *kind : {"http", "connection"}) {
        QTest::addRow("kind %s", kind) << "canvas_update" << kind << "c" << "d" << 0
                                       << true << "c" << "d" << 0;
    }
    QTest::newRow("empty stage") << "" << "runtime" << "c" << "d" << 0 << false << "" << "" << 0;
    QTest::newRow("stage in upper case")
        << "CANVAS_UI" << "runtime" << "c" << "d" << 0 << false << "" << "" << 0;
    QTest::newRow("unknown stage")
        << "canvas_other" << "runtime" << "c" << "d" << 0 << false << "" << "" << 0;
    QTest::newRow("unknown kind")
        << "canvas_ui" << "error" << "c" << "d" << 0 << false << "" << "" << 0;
    QTest::newRow("kind in upper case")
        << "canvas_ui" << "HTTP" << "c" << "d" << 0 << false << "" << "" << 0;
    QTest::newRow("status 404") << "canvas_update" << "http" << "c" << "d" << 404
                                << true << "c" << "d" << 404;
    QTest::newRow("status 599") << "canvas_update" << "http" << "c" << "d" << 599
                                << true << "c" << "d" << 599;
    QTest::newRow("status 1") << "canvas_update" << "http" << "c" << "d" << 1
                              << true << "c" << "d" << 1;
    // A status outside 1 to 599 costs only the status key. The event itself is still written,
    // unlike one with an unknown stage or kind.
    QTest::newRow("status 600") << "canvas_update" << "http" << "c" << "d" << 600
                                << true << "c" << "d" << 0;
    QTest::newRow("status -1") << "canvas_update" << "http" << "c" << "d" << -1
                               << true << "c" << "d" << 0;
    QTest::newRow("code of 100 characters") << "canvas_ui" << "runtime" << longCode.left(100)
                                            << "d" << 0 << true << longCode.left(60) << "d" << 0;
    // The code goes through the same scrubbing as the detail, so an address passed there does not
    // reach the file either.
    QTest::newRow("code that is a web address")
        << "canvas_update" << "http" << "https://updates.example/manifest.json" << "" << 0
        << true << "[redacted]" << "" << 0;
    // The path starts the text and has no closing quote, so the words after it go too and only the
    // marker is left.
    QTest::newRow("detail with a path")
        << "canvas_project" << "operation" << "save" << "D:\\Pictures\\My Work\\a.png was locked"
        << 0 << true << "save" << "[redacted]" << 0;
    QTest::newRow("no code, no detail") << "canvas_ui" << "runtime" << "" << "" << 0
                                        << true << "" << "" << 0;
}

void TestErrorReport::record()
{
    QFETCH(QString, stage);
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QFETCH(QString, detail);
    QFETCH(int, status);
    QFETCH(bool, written);
    QFETCH(QString, expectedCode);
    QFETCH(QString, expectedDetail);
    QFETCH(int, expectedStatus);

    // Called on the recorder's own thread, so the event is already in the file when the next line
    // reads it.
    ErrorReport::instance()->record(stage, kind, code, detail, status);

    const QList<QJsonObject> events = diagnosticEvents();
    if (!written) {
        QVERIFY(events.isEmpty());
        return;
    }
    QCOMPARE(events.size(), 1);
    const QJsonObject event = events.first();
    QCOMPARE(event.value("stage").toString(), stage);
    QCOMPARE(event.value("kind").toString(), kind);
    // Presence and value are checked separately, because a missing key and an empty string both
    // read as "". The same holds below for a status of 0.
    QCOMPARE(event.contains("code"), !expectedCode.isEmpty());
    QCOMPARE(event.value("code").toString(), expectedCode);
    QCOMPARE(event.contains("detail"), !expectedDetail.isEmpty());
    QCOMPARE(event.value("detail").toString(), expectedDetail);
    QCOMPARE(event.contains("status"), expectedStatus != 0);
    QCOMPARE(event.value("status").toInt(), expectedStatus);
}

void TestErrorReport::eventLine()
{
    ErrorReport::instance()->record("canvas_update", "http", "manifest", "失敗", 503);
    // The clock stands still between the two calls. The second event differs from the first, so it
    // is not dropped as a repeat.
    ErrorReport::instance()->record("canvas_ui", "runtime", "qml", "other", 0);

    QFile file(diagnosticsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Read as raw bytes, since the line ending is part of the format: a single line feed on every
    // platform, after the last record too.
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.endsWith('\n'));
    QVERIFY(!bytes.contains('\r'));
    const QList<QByteArray> lines = diagnosticLines();
    QCOMPARE(lines.size(), 2);

    // One compact object per line, keys in alphabetical order, UTF-8 text.
    static const QRegularExpression shape(QStringLiteral(
        "^\\{\"code\":\"manifest\",\"detail\":\"失敗\",\"id\":\"([0-9a-f]{32})\","
        "\"kind\":\"http\",\"stage\":\"canvas_update\",\"status\":503,\"version\":\"0\\.1\\.17\"\\}$"));
    const QRegularExpressionMatch first = shape.match(QString::fromUtf8(lines.at(0)));
    QVERIFY2(first.hasMatch(), lines.at(0).constData());

    const QString secondId = QJsonDocument::fromJson(lines.at(1)).object().value("id").toString();
    QCOMPARE(secondId.size(), 32);
    // The id is made anew for each event. The shape above captured the first one, 32 lower-case
    // hexadecimal digits, for this comparison.
    QVERIFY(secondId != first.captured(1));
}

// Accepted are exactly three numbers of at most nine digits, without leading zeros, though a lone
// 0 is fine. The line feed row is there because "$" in a regular expression also matches just
// before a final line feed.
void TestErrorReport::versionMustBeWellFormed_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("written");
    QTest::newRow("0.1.17") << "0.1.17" << true;
    QTest::newRow("nine digits") << "999999999.0.10" << true;
    QTest::newRow("ten digits") << "1234567890.0.0" << false;
    QTest::newRow("suffix") << "0.1.17-dev" << false;
    QTest::newRow("two numbers") << "0.1" << false;
    QTest::newRow("four numbers") << "1.2.3.4" << false;
    QTest::newRow("leading zero") << "0.01.17" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("trailing line feed") << "0.1.17\n" << false;
}

void TestErrorReport::versionMustBeWellFormed()
{
    QFETCH(QString, version);
    QFETCH(bool, written);
    QCoreApplication::setApplicationVersion(version);
    ErrorReport::instance()->record("canvas_ui", "runtime", "c", "d", 0);
    // Restored before any check, because a failed check leaves the function at once and the later
    // tests would then run with a version the recorder refuses. The recorder already exists here,
    // so the row also shows that it looks up the version for each event.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), written ? 1 : 0);
    if (written)
        QCOMPARE(events.first().value("version").toString(), version);
}

// The window excludes its end: a repeat after 29,999 ms is dropped, one after exactly 30,000 ms is
// written. A different status makes it a different event, even with no time in between.
void TestErrorReport::repeatsWithinThirtySeconds_data()
{
    QTest::addColumn<qint64>("laterMs");
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<int>("lines");
    QTest::newRow("again after 10 s") << qint64(10000) << 0 << 1;
    QTest::newRow("again after 29.999 s") << qint64(29999) << 0 << 1;
    QTest::newRow("again after 30 s") << qint64(30000) << 0 << 2;
    QTest::newRow("again after 31 s") << qint64(31000) << 0 << 2;
    QTest::newRow("at once, other status") << qint64(0) << 500 << 2;
}

void TestErrorReport::repeatsWithinThirtySeconds()
{
    QFETCH(qint64, laterMs);
    QFETCH(int, secondStatus);
    QFETCH(int, lines);
    ErrorReport *report = ErrorReport::instance();
    report->record("canvas_export", "operation", "write", "disk full", 0);
    g_now += laterMs;
    report->record("canvas_export", "operation", "write", "disk full", secondStatus);
    QCOMPARE(diagnosticLines().size(), lines);
}

// The limit is 2 * 1024 * 1024 = 2,097,152 bytes, and only a larger file is moved aside.
void TestErrorReport::rotation_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("rotated");
    QTest::newRow("2,097,152 bytes stays") << qint64(2097152) << false;
    QTest::newRow("2,097,153 bytes rotates") << qint64(2097153) << true;
}

void TestErrorReport::rotation()
{
    QFETCH(qint64, size);
    QFETCH(bool, rotated);
    QVERIFY(QDir().mkpath(Canvas::logsFolder()));
    const QString previous = diagnosticsPath() + QStringLiteral(".previous");
    writeFile(previous, "older\n");
    QByteArray big(size, 'x');
    // The last byte closes the filler line, so the event that is appended starts on a line of its
    // own.
    big[size - 1] = '\n';
    writeFile(diagnosticsPath(), big);

    ErrorReport::instance()->record("canvas_ui", "runtime", "after", QString(), 0);

    if (rotated) {
        // The older ".previous" file is replaced, not added to: its size is now that of the big
        // file, and the new event stands alone in a fresh one.
        QCOMPARE(QFileInfo(previous).size(), size);
        const QList<QJsonObject> events = diagnosticEvents();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("code").toString(), QStringLiteral("after"));
    } else {
        // Still the six bytes of "older\n". The appended event takes the log past the limit
        // without a rotation, so the size is checked before writing, not after.
        QCOMPARE(QFileInfo(previous).size(), qint64(6));
        QVERIFY(QFileInfo(diagnosticsPath()).size() > size);
    }
}

void TestErrorReport::queuesWhileUnwritable()
{
    // A regular file where the logs folder should be: neither the folder nor the file can be made.
    QVERIFY(QDir().mkpath(QFileInfo(Canvas::logsFolder()).path()));
    writeFile(Canvas::logsFolder(), "in the way");
    ErrorReport *report = ErrorReport::instance();
    // Each event has its own number in the detail. Equal events would be dropped as repeats, since
    // the clock does not move, and the queue would never fill.
    for (int i = 1; i <= 25; ++i)
        report->record("canvas_ui", "runtime", "queued", QStringLiteral("event %1").arg(i), 0);
    // The queue holds 20 events. Numbers 21 to 25 each push out the oldest, so 1 to 5 are gone and
    // 6 to 25 wait.
    QCOMPARE(report->pendingCount(), 20);

    QVERIFY(QFile::remove(Canvas::logsFolder()));
    // The new event joins the full queue first and pushes out number 6, then the whole queue is
    // written. Nothing but a new event starts this attempt in the test.
    report->record("canvas_ui", "runtime", "queued", QStringLiteral("event 26"), 0);
    QCOMPARE(report->pendingCount(), 0);

    // The 20 newest, oldest first: 7 to 26.
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), 20);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(events.at(i).value("detail").toString(), QStringLiteral("event %1").arg(i + 7));
}

// The recorder writes only on its own thread. Both ways in, the static report() and record() on
// the instance, must hand the event over when called from elsewhere.
void TestErrorReport::reportFromWorkerThread()
{
    QThread *worker = QThread::create([] {
        ErrorReport::report("canvas_detect", "runtime", "gpu_failed", "worker detail", 0);
    });
    worker->start();
    // Blocks this thread without running its event loop, so the event passed on by the worker
    // cannot be handled yet. The thread must also have ended before it is deleted, as Qt does not
    // allow destroying a running QThread.
    QVERIFY(worker->wait(10000));
    delete worker;

    // Queued to the GUI thread: nothing is written until its event loop runs.
    QVERIFY(diagnosticLines().isEmpty());
    // Runs the event loop while it waits, which is what lets the queued event be written.
    QTRY_COMPARE(diagnosticLines().size(), 1);
    QCOMPARE(diagnosticEvents().first().value("code").toString(), QStringLiteral("gpu_failed"));

    // A call of record from another thread is passed on as well.
    ErrorReport *report = ErrorReport::instance();
    // The detail differs from the first worker's, otherwise this event would count as a repeat and
    // the second line would never appear.
    QThread *second = QThread::create([report] {
        report->record("canvas_detect", "runtime", "gpu_failed", "second worker", 0);
    });
    second->start();
    QVERIFY(second->wait(10000));
    delete second;
    QVERIFY(diagnosticLines().size() == 1);
    QTRY_COMPARE(diagnosticLines().size(), 2);
}

// A marker that starts with "fatal" in lower case gives that code, and anything else, even an
// empty marker, counts as an exception.
void TestErrorReport::previousCrash_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("contents"); // after the Japanese sentence

    QTest::newRow("fatal") << QByteArray("fatal boom") << "fatal" << "fatal boom";
    QTest::newRow("exception, trimmed")
        << QByteArray("  exception 0xC0000005 at MimbrelCanvas+0x1A2B\n")
        << "exception" << "exception 0xC0000005 at MimbrelCanvas+0x1A2B";
    QTest::newRow("Japanese fatal text") << QStringLiteral("fatal 保存できません").toUtf8()
                                         << "fatal" << "fatal 保存できません";
    QTest::newRow("fatal in another case") << QByteArray("Fatal boom") << "exception" << "Fatal boom";
    QTest::newRow("empty") << QByteArray() << "exception" << "";
    // Six bytes, 1022 times four and two more make 4096, the largest marker that is read. The next
    // row has one byte more: its text is ignored, but the crash is still reported. The blanks keep
    // the filler from being removed as opaque text.
    QTest::newRow("4096 bytes are read")
        << QByteArray("fatal ") + QByteArray("a b ").repeated(1022) + "ab" << "fatal"
        << QString::fromLatin1("fatal " + QByteArray("a b ").repeated(1022) + "ab");
    QTest::newRow("4097 bytes are not")
        << QByteArray("fatal ") + QByteArray("a b ").repeated(1022) + "abc" << "exception" << "";
}

void TestErrorReport::previousCrash()
{
    QFETCH(QByteArray, marker);
    QFETCH(QString, code);
    QFETCH(QString, contents);

    QVERIFY(QDir().mkpath(Canvas::logsFolder()));
    const QString path = Canvas::logsFolder() + QStringLiteral("/crash.txt");
    writeFile(path, marker);
    ErrorReport::instance()->reportPreviousCrash(path);

    // The marker must be gone once it is reported, or every later start would report the same
    // crash again.
    QVERIFY(!QFile::exists(path));
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), 1);
    const QJsonObject event = events.first();
    QCOMPARE(event.value("stage").toString(), QStringLiteral("canvas_crash"));
    QCOMPARE(event.value("kind").toString(), QStringLiteral("runtime"));
    QCOMPARE(event.value("code").toString(), code);
    // The expected text goes through the same scrubbing and cut as the real one, so the row of
    // 4096 bytes is compared in its shortened form.
    QCOMPARE(event.value("detail").toString(),
             Canvas::redactDiagnostic(QStringLiteral("前回のCanvasが異常終了しました。") + contents));
    QVERIFY(!event.contains("status"));
}

// Neither a marker that does not exist nor an empty path counts as a crash, so not even the log
// file is made.
void TestErrorReport::noPreviousCrash()
{
    ErrorReport::instance()->reportPreviousCrash(Canvas::logsFolder() + QStringLiteral("/crash.txt"));
    ErrorReport::instance()->reportPreviousCrash(QString());
    QVERIFY(!QFile::exists(diagnosticsPath()));
}

// A QCoreApplication is enough: the tests open no window, and it already provides the event loop
// the worker test needs.
QTEST_GUILESS_MAIN(TestErrorReport)
#include "tst_errorreport.moc"

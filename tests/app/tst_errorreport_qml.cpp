// The QML warning forwarder of start-up: which engine warnings become diagnostics records, and how.

#include "app/errorreport.h"
#include "app/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlError>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Reads what the recorder has written so far. The empty piece after the final line feed is
// skipped, and a file that does not exist gives an empty list.
QList<QJsonObject> diagnosticEvents()
{
    QList<QJsonObject> events;
    QFile file(Canvas::logsFolder() + QStringLiteral("/diagnostics.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            events.append(QJsonDocument::fromJson(line).object());
    }
    return events;
}

// Builds a warning as the QML engine would deliver it. The type arrives as an int because that is
// how the data column stores it, and is turned back into QtMsgType here.
QQmlError makeError(int type, const QString &url, int line, const QString &description)
{
    QQmlError error;
    error.setMessageType(QtMsgType(type));
    error.setUrl(QUrl(url));
    error.setLine(line);
    error.setDescription(description);
    return error;
}

} // namespace

// These tests use the recorder's own clock, so equal events within thirty seconds would be dropped
// as repeats. Every forwarded row therefore needs a detail of its own, also compared with
// severalInOrder().
class TestErrorReportQml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void forwarded_data();
    void forwarded();
    void severalInOrder();

private:
    QTemporaryDir m_data;
};

void TestErrorReportQml::initTestCase()
{
    QVERIFY(m_data.isValid());
    // Set before the first use of logsFolder(), because init() deletes that folder with all its
    // contents.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    // The recorder refuses events when the version is not three plain numbers, so without this
    // line no warning would reach the file.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
}

void TestErrorReportQml::init()
{
    QDir(Canvas::logsFolder()).removeRecursively();
}

// An ordinary warning is forwarded only if its text contains "Error" with a capital letter, as in
// "TypeError". Critical and fatal messages go through whatever they say. The detail is the bare
// file name, a colon, the line, a blank and the description.
void TestErrorReportQml::forwarded_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("detail"); // empty: not forwarded

    QTest::newRow("warning with Error") << int(QtWarningMsg) << "qrc:/qml/Main.qml" << 12
                                        << "TypeError: Cannot read property 'x' of null"
                                        << "Main.qml:12 TypeError: Cannot read property 'x' of null";
    QTest::newRow("plain warning") << int(QtWarningMsg) << "qrc:/qml/Main.qml" << 3
                                   << "Binding loop detected" << "";
    QTest::newRow("lower-case error is not enough") << int(QtWarningMsg) << "qrc:/qml/Main.qml" << 3
                                                    << "an error happened" << "";
    QTest::newRow("critical") << int(QtCriticalMsg) << "qrc:/qml/pro/ProDialog.qml" << 40
                              << "module not installed" << "ProDialog.qml:40 module not installed";
    QTest::newRow("fatal") << int(QtFatalMsg) << "qrc:/qml/Main.qml" << 1 << "broken"
                           << "Main.qml:1 broken";
    // "%20" in the URL must come out as a real blank, and the folders in front of the name are
    // left out.
    QTest::newRow("file name fully decoded") << int(QtCriticalMsg) << "qrc:/qml/My%20Panel.qml" << 7
                                             << "bad" << "My Panel.qml:7 bad";
    // Without a URL the file name is empty and the line is kept as it is, so -1 gives ":-1 lost"
    // and the message is not thrown away.
    QTest::newRow("no URL") << int(QtCriticalMsg) << "" << -1 << "lost" << ":-1 lost";
}

void TestErrorReportQml::forwarded()
{
    QFETCH(int, type);
    QFETCH(QString, url);
    QFETCH(int, line);
    QFETCH(QString, description);
    QFETCH(QString, detail);

    Canvas::forwardQmlWarnings({makeError(type, url, line, description)});

    // Can be read straight away: the forwarder runs on the recorder's thread, so nothing waits for
    // the event loop.
    const QList<QJsonObject> events = diagnosticEvents();
    if (detail.isEmpty()) {
        QVERIFY(events.isEmpty());
        return;
    }
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("stage").toString(), QStringLiteral("canvas_ui"));
    QCOMPARE(events.first().value("kind").toString(), QStringLiteral("runtime"));
    QCOMPARE(events.first().value("code").toString(), QStringLiteral("qml"));
    QCOMPARE(events.first().value("detail").toString(), detail);
    // A QML warning has no HTTP status, so the key must be missing altogether.
    QVERIFY(!events.first().contains("status"));
}

// One call may carry several warnings. The plain one in the middle is left out without stopping
// those after it, and the two others keep their order.
void TestErrorReportQml::severalInOrder()
{
    Canvas::forwardQmlWarnings({
        makeError(QtWarningMsg, "qrc:/qml/A.qml", 1, "ReferenceError: a is not defined"),
        makeError(QtWarningMsg, "qrc:/qml/B.qml", 2, "just a warning"),
        makeError(QtCriticalMsg, "qrc:/qml/C.qml", 3, "critical one"),
    });
    const QList<QJsonObject> events = diagnosticEvents();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).value("detail").toString(), QStringLiteral("A.qml:1 ReferenceError: a is not defined"));
    QCOMPARE(events.at(1).value("detail").toString(), QStringLiteral("C.qml:3 critical one"));
}

QTEST_MAIN(TestErrorReportQml)
#include "tst_errorreport_qml.moc"

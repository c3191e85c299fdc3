/*
 * Checks how the program starts: what it reads from its arguments, how long it waits before a
 * screenshot, which thumbnail a layer id yields, and whether Qt's own texts appear in Japanese.
 * Most tests call the Canvas functions in this process, with rows from the matching _data slot.
 * Two others start a separate executable, named through an environment variable, and judge it by
 * exit code, picture and error output; they skip themselves when the variable is unset. Both take
 * their settings from childEnvironment(), which points the child at a temporary home.
 */
#include "app/layerthumbnails.h"
#include "app/startup.h"
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/imagechecks.h"
#include "support/tempenvironment.h"

#include <QImage>
#include <QProcess>
#include <QQuickImageProvider>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Qt Test pairs the slots by name: X_data() fills the table first, then X() runs once per row. A
// new row therefore needs a value for each column, in the order the columns were added.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void delay_data();
    void delay();
    void thumbnailIds_data();
    void thumbnailIds();
    void screenshotOfRealWindow();
    void missingMainWindowExitsWithOne();
    void qtTextsInJapanese_data();
    void qtTextsInJapanese();

private:
    QProcessEnvironment childEnvironment(const QString &home) const;
};

void StartupTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("screenshot");

    QTest::newRow("nothing") << QStringList{"canvas"} << "" << "" << "";
    QTest::newRow("link") << QStringList{"canvas", "--link", "/m/a.png"} << "/m/a.png" << "" << "";
    // An option that comes last has no value to take, so the request stays empty instead of
    // reading past the list.
    QTest::newRow("link alone") << QStringList{"canvas", "--link"} << "" << "" << "";
    QTest::newRow("link last, file before") << QStringList{"canvas", "a.png", "--link"} << "" << "a.png" << "";
    // Options match by exact case. "--LINK" is passed over like any unknown word, and b.kelx
    // becomes the file to open.
    QTest::newRow("link in other case") << QStringList{"canvas", "--LINK", "b.kelx"} << "" << "b.kelx" << "";
    // The first argument is the program itself, so x.png is not opened although its suffix would
    // qualify.
    QTest::newRow("program name is not scanned") << QStringList{"x.png"} << "" << "" << "";
    // The value of --screenshot is used up by the option. Otherwise shot.kelx, which has a project
    // suffix, would be opened before photo.png.
    QTest::newRow("screenshot path skipped")
        << QStringList{"canvas", "--screenshot", "shot.kelx", "photo.png"} << "" << "photo.png" << "shot.kelx";
    QTest::newRow("first of two projects") << QStringList{"canvas", "a.kelx", "b.kelx"} << "" << "a.kelx" << "";
    QTest::newRow("upper-case suffix") << QStringList{"canvas", "PHOTO.PSD"} << "" << "PHOTO.PSD" << "";
    QTest::newRow("unknown file skipped") << QStringList{"canvas", "notes.txt", "raw.CR2"} << "" << "raw.CR2" << "";
    QTest::newRow("screenshot without path") << QStringList{"canvas", "a.png", "--screenshot"} << "" << "a.png" << "";
    // A link leaves fileToOpen empty even when a project comes earlier in the list, while the
    // screenshot path is still honoured.
    QTest::newRow("link wins over files")
        << QStringList{"canvas", "a.kelx", "--link", "m.png", "--screenshot", "s.png"} << "m.png" << "" << "s.png";
}

void StartupTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, link);
    QFETCH(QString, open);
    QFETCH(QString, screenshot);
    const Canvas::StartupRequest request = Canvas::scanCommandLine(arguments);
    QCOMPARE(request.linkedMaterial, link);
    QCOMPARE(request.fileToOpen, open);
    QCOMPARE(request.screenshotPath, screenshot);
}

void StartupTest::delay_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    // Only a whole number above zero is taken as it stands; unset, zero, negative and unreadable
    // values all give 2500.
    QTest::newRow("unset") << QByteArray() << 2500;
    QTest::newRow("zero") << QByteArray("0") << 2500;
    QTest::newRow("negative") << QByteArray("-5") << 2500;
    QTest::newRow("text") << QByteArray("soon") << 2500;
    QTest::newRow("one") << QByteArray("1") << 1;
    QTest::newRow("plain") << QByteArray("700") << 700;
}

void StartupTest::delay()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    QCOMPARE(Canvas::screenshotDelay(value), expected);
}

void StartupTest::thumbnailIds_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<bool>("maskPixel");
    // The picture keeps the document's shape. The document is 50 by 50, so a request for 88 by 80
    // is limited by the smaller side and gives 80 by 80.
    QTest::newRow("versioned") << "?v=7" << QSize(88, 80) << QSize(80, 80) << false;
    QTest::newRow("mask") << "/mask?v=7" << QSize(68, 80) << QSize(68, 68) << true;
    // QSize(-1, -1) is what Qt Quick passes when no source size is set; 96 by 96 is then the
    // default.
    QTest::newRow("no size") << "" << QSize(-1, -1) << QSize(96, 96) << false;
}

void StartupTest::thumbnailIds()
{
    QFETCH(QString, suffix);
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    QFETCH(bool, maskPixel);
    TestSupport::TempEnvironment env;
    Canvas::Document doc;
    doc.newDocument(50, 50, Qt::red);
    Canvas::Layer &bg = Canvas::DocumentTestAccess::layers(doc).first();
    // The layer is red and its mask mid-grey, so the centre pixel alone tells which of the two was
    // drawn.
    bg.mask = QImage(50, 50, QImage::Format_Grayscale8);
    bg.mask.fill(128);
    std::unique_ptr<QQuickImageProvider> provider(Canvas::createLayerThumbnails(&doc));
    QSize size;
    const QImage image = provider->requestImage(bg.id + suffix, &size, requested);
    QCOMPARE(image.size(), expected);
    QCOMPARE(size, expected);
    const QRgb centre = image.pixel(expected.width() / 2, expected.height() / 2);
    QCOMPARE(centre, maskPixel ? qRgb(128, 128, 128) : qRgb(255, 0, 0));

    // An unknown id gives a null image and must also reset size, which still holds the value from
    // the request above.
    const QImage none = provider->requestImage("missing?v=1", &size, QSize(10, 10));
    QVERIFY(none.isNull());
    QCOMPARE(size, QSize(0, 0));
}

QProcessEnvironment StartupTest::childEnvironment(const QString &home) const
{
    // Starting from the system environment keeps variables the child may need to run, such as
    // library paths; the inserts below replace single entries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("CANVAS_SCREENSHOT_DELAY", "400");
    return env;
}

void StartupTest::screenshotOfRealWindow()
{
    const QString editor = qEnvironmentVariable("KELDANE_EDITOR");
    if (editor.isEmpty())
        QSKIP("KELDANE_EDITOR is not set (run through ctest)");
    // Declared before the process, so it is destroyed after it: on an early return the child is
    // killed before its home folder is removed.
    QTemporaryDir home;
    const QString shot = home.filePath("shot.png");
    QProcess process;
    process.setProcessEnvironment(childEnvironment(home.path()));
    process.start(editor, {"--screenshot", shot});
    QVERIFY(process.waitForFinished(60000));
    // The exit code means something only after a normal exit, so the status is compared first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    const QImage image(shot);
    QVERIFY2(!image.isNull(), "no screenshot written");
    QCOMPARE(image.size(), QSize(1560, 940));
    // Not blank: the picture holds the dark window, the lighter panel and the text drawn on them.
    const qsizetype colours = TestSupport::distinctColours(image);
    QVERIFY2(colours > 20, qPrintable(QString("only %1 colours").arg(colours)));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    // QML warnings carry the address of the file they come from, so one raised by the program's
    // own QML shows up here even though the window was drawn.
    QVERIFY2(!errors.contains("qrc:/qml/"), qPrintable(errors));
}

void StartupTest::missingMainWindowExitsWithOne()
{
    const QString folder = qEnvironmentVariable("KELDANE_TEST_BIN");
    if (folder.isEmpty())
        QSKIP("KELDANE_TEST_BIN is not set (run through ctest)");
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(childEnvironment(home.path()));
    process.start(folder + "/probe_startup", {});
    QVERIFY(process.waitForFinished(60000));
    // A crash must not pass for the expected refusal: the child has to end by itself and return 1.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
}

void StartupTest::qtTextsInJapanese_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("japanese");
    // The standard buttons of every Qt Quick dialog come from qtbase's theme texts.
    QTest::newRow("cancel button") << QByteArray("QPlatformTheme") << QByteArray("Cancel") << "キャンセル";
    QTest::newRow("save button") << QByteArray("QPlatformTheme") << QByteArray("Save") << "保存";
    // The ampersand marks the access key. Japanese text has no Y to underline, so the letter is
    // appended in brackets.
    QTest::newRow("yes button") << QByteArray("QPlatformTheme") << QByteArray("&Yes") << "はい(&Y)";
    // The colour dialog's own labels, missing from Qt's catalogues.
    QTest::newRow("colour label") << QByteArray("ColorDialog") << QByteArray("Color") << "色";
    QTest::newRow("hex entry") << QByteArray("ColorInputs") << QByteArray("Hex") << "16進数";
}

void StartupTest::qtTextsInJapanese()
{
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, source);
    QFETCH(QString, japanese);
    // Being static, this runs for the first row only. Later rows reuse the count and the
    // translators already installed, instead of stacking them again.
    static const int found = Canvas::installTranslations(QCoreApplication::instance());
    QCOMPARE(found, 2);
    QCOMPARE(QCoreApplication::translate(context.constData(), source.constData()), japanese);
    // Texts nobody translated stay as they are.
    QCOMPARE(QCoreApplication::translate("ColorInputs", "RGB"), QStringLiteral("RGB"));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"

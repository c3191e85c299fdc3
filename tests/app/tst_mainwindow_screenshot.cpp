// The real editor opens a project of a few layers and saves a picture of its main window: the
// picture has the window's size, is not blank, shows the painted layers, and the run leaves no QML
// error or warning in the log.
#include "document/document.h"
#include "io/projectfile.h"
#include "support/documentaccess.h"
#include "support/imagechecks.h"
#include "support/tempenvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// A small poster: a sky, hills, a sun and a title, each on its own layer.
void paintPoster(Canvas::Document &document)
{
    document.newDocument(1200, 800, QColor(Qt::white));
    QList<Canvas::Layer> &layers = Canvas::DocumentTestAccess::layers(document);
    layers.first().name = QStringLiteral("背景");
    {
        QPainter painter(&layers.first().image);
        QLinearGradient sky(0, 0, 0, 800);
        sky.setColorAt(0, QColor(0x1f, 0x3b, 0x73));
        sky.setColorAt(1, QColor(0xf2, 0xa6, 0x5a));
        painter.fillRect(QRect(0, 0, 1200, 800), sky);
    }

    const auto paintLayer = [&](const QString &name, const std::function<void(QPainter &)> &paint) {
        const QString id = document.addLayer(name);
        for (Canvas::Layer &layer : layers) {
            if (layer.id != id)
                continue;
            QPainter painter(&layer.image);
            painter.setRenderHint(QPainter::Antialiasing);
            paint(painter);
        }
    };
    paintLayer(QStringLiteral("太陽"), [](QPainter &painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xff, 0xd8, 0x6b));
        painter.drawEllipse(QPointF(820, 330), 120, 120);
    });
    paintLayer(QStringLiteral("山"), [](QPainter &painter) {
        QPainterPath hills;
        hills.moveTo(0, 800);
        hills.lineTo(0, 560);
        hills.cubicTo(250, 420, 420, 640, 640, 520);
        hills.cubicTo(860, 400, 1000, 600, 1200, 500);
        hills.lineTo(1200, 800);
        hills.closeSubpath();
        painter.fillPath(hills, QColor(0x24, 0x4a, 0x3c));
    });
    paintLayer(QStringLiteral("タイトル"), [](QPainter &painter) {
        painter.setPen(QColor(0xfb, 0xf7, 0xee));
        QFont font(QStringLiteral("Noto Sans CJK JP"));
        font.setPixelSize(88);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRect(0, 80, 1200, 140), Qt::AlignCenter, QStringLiteral("夏の終わりに"));
    });
}

QProcessEnvironment childEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("CANVAS_SCREENSHOT_DELAY", "1200");
    return env;
}

} // namespace

class MainWindowScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void windowWithLayeredProject();
};

void MainWindowScreenshotTest::windowWithLayeredProject()
{
    const QString editor = qEnvironmentVariable("KELDANE_EDITOR");
    if (editor.isEmpty())
        QSKIP("KELDANE_EDITOR is not set (run through ctest)");

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString project = home.filePath(QStringLiteral("ポスター.kelx"));
    {
        TestSupport::TempEnvironment environment;
        Canvas::Document document;
        paintPoster(document);
        QCOMPARE(document.layerCount(), 4);
        QString error;
        QVERIFY2(Canvas::writeProjectPackage(document, project, &error), qPrintable(error));
    }

    const QString shot = home.filePath(QStringLiteral("window.png"));
    QProcess process;
    process.setProcessEnvironment(childEnvironment(home.path()));
    process.start(editor, {project, QStringLiteral("--screenshot"), shot});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // KELDANE_SCREENSHOT_OUT names a folder that keeps the picture and the project for a look.
    const QString keep = qEnvironmentVariable("KELDANE_SCREENSHOT_OUT");
    if (!keep.isEmpty()) {
        QFile::remove(keep + QStringLiteral("/mainwindow.png"));
        QFile::copy(shot, keep + QStringLiteral("/mainwindow.png"));
        QFile::remove(keep + QStringLiteral("/poster.kelx"));
        QFile::copy(project, keep + QStringLiteral("/poster.kelx"));
    }

    const QImage image(shot);
    QVERIFY2(!image.isNull(), "no screenshot written");
    QCOMPARE(image.size(), QSize(1560, 940));

    // Not blank: the dark chrome, the text on it and the painted poster give many colours.
    const qsizetype colours = TestSupport::distinctColours(image);
    QVERIFY2(colours > 200, qPrintable(QStringLiteral("only %1 colours").arg(colours)));

    // The project is on the canvas: the sun's yellow shows somewhere in the middle of the window.
    bool sun = false;
    for (int y = 150; y < 800 && !sun; y += 2) {
        for (int x = 150; x < 1200 && !sun; x += 2) {
            const QColor c = image.pixelColor(x, y);
            sun = c.red() > 230 && c.green() > 190 && c.green() < 230 && c.blue() < 140;
        }
    }
    QVERIFY2(sun, "the opened project is not visible on the canvas");

    // The editor writes every Qt message to its log (made on the first message); no line may
    // come from the QML files.
    const QString logs = home.path() + QStringLiteral("/data/Mimbrel/MimbrelCanvas/logs");
    QVERIFY2(QFileInfo(logs).isDir(), qPrintable(logs));
    QFile log(logs + QStringLiteral("/canvas.log"));
    const QString lines = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    QVERIFY2(!lines.contains(QStringLiteral("qrc:/qml/")), qPrintable(lines));
    QVERIFY2(!lines.contains(QStringLiteral("QML")), qPrintable(lines));
}

QTEST_MAIN(MainWindowScreenshotTest)
#include "tst_mainwindow_screenshot.moc"

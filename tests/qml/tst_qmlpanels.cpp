// Runs the Qt Quick tests of the panels (tests/qml/tst_*.qml) against a real document exposed as
// "canvasDoc", with the other native objects of the editor ("updater", "inpaint", "detector",
// "smartTools", "library", "flux3"), the layer thumbnail provider and the CanvasView type installed
// as in the editor.
#include "app/startup.h"
#include "ai/flux3.h"
#include "ai/inpainter.h"
#include "ai/objectdetector.h"
#include "ai/smarttools.h"
#include "app/layerthumbnails.h"
#include "app/sharedlibrary.h"
#include "app/updater.h"
#include "document/document.h"
#include "support/filefixtures.h"
#include "support/tempenvironment.h"
#include "view/canvasview.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickStyle>
#include <QRandomGenerator>
#include <QtQml/qqml.h>

#include <memory>
#include <vector>

namespace {

// The folder of this source file: the QML test files sit beside it.
const char *testSourceDir()
{
    static const QByteArray folder = QFileInfo(QStringLiteral(__FILE__)).absolutePath().toLocal8Bit();
    return folder.constData();
}

// The native objects of one engine, made in the editor's order and destroyed in reverse.
struct EditorObjects {
    Canvas::Document document;
    Canvas::Updater updater;
    Canvas::Inpainter inpaint{&document};
    Canvas::ObjectDetector detector{&document};
    Canvas::SmartTools smartTools{&document, &detector};
    Mimbrel::SharedLibrary library;
    Canvas::Flux3 flux3{&document};
};

} // namespace

#define QUICK_TEST_SOURCE_DIR testSourceDir()
#include <QtQuickTest/quicktest.h>

class PanelSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        Canvas::installTranslations(QCoreApplication::instance());
        Canvas::registerQmlTypes();
        m_fixtures = TestSupport::makeFileFixtures(m_environment.path() + QStringLiteral("/files"));
        m_noise = writeNoisePicture(m_environment.path() + QStringLiteral("/noise.png"));
        // The AI eraser runs the small stand-in model of the tests when it has been built.
        const QString standIn = qEnvironmentVariable("KELDANE_TEST_BIN") + QStringLiteral("/lama-standin.onnx");
        if (!qEnvironmentVariableIsSet("CANVAS_LAMA_MODEL") && QFileInfo(standIn).isFile())
            qputenv("CANVAS_LAMA_MODEL", QFile::encodeName(standIn));
        qputenv("CANVAS_INPAINT_CPU", "1");
    }

    // Each test file gets its own engine, a fresh document and its own native objects.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_objects.push_back(std::make_unique<EditorObjects>());
        EditorObjects &objects = *m_objects.back();
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("canvasDoc"), &objects.document);
        context->setContextProperty(QStringLiteral("updater"), &objects.updater);
        context->setContextProperty(QStringLiteral("inpaint"), &objects.inpaint);
        context->setContextProperty(QStringLiteral("detector"), &objects.detector);
        context->setContextProperty(QStringLiteral("smartTools"), &objects.smartTools);
        context->setContextProperty(QStringLiteral("library"), &objects.library);
        context->setContextProperty(QStringLiteral("flux3"), &objects.flux3);
        // Folders and files for the file dialog tests (support/filefixtures.h).
        context->setContextProperty(QStringLiteral("fixtureFolder"), QUrl::fromLocalFile(m_fixtures));
        // A picture of random pixels: encoding it takes long enough to stop an export while the
        // file is being written.
        context->setContextProperty(QStringLiteral("noisePicture"), QUrl::fromLocalFile(m_noise));
        engine->addImageProvider(QStringLiteral("layers"), Canvas::createLayerThumbnails(&objects.document));
        // The image provider dies with the engine; the objects outlive every engine.
    }

    // Every engine is gone by now; the objects go while the application still exists.
    void cleanupTestCase() { m_objects.clear(); }

private:
    static QString writeNoisePicture(const QString &path)
    {
        QImage picture(2000, 1500, QImage::Format_ARGB32);
        QRandomGenerator random(20261227);
        for (int y = 0; y < picture.height(); ++y) {
            auto *row = reinterpret_cast<quint32 *>(picture.scanLine(y));
            random.fillRange(row, picture.width());
            for (int x = 0; x < picture.width(); ++x)
                row[x] |= 0xff000000u; // opaque: nothing for the writer to leave out
        }
        // Stored without compression: writing it stays quick.
        return picture.save(path, "PNG", 100) ? path : QString();
    }

    TestSupport::TempEnvironment m_environment; // before any document: recovery folders go here
    std::vector<std::unique_ptr<EditorObjects>> m_objects;
    QString m_fixtures;
    QString m_noise;
};

QUICK_TEST_MAIN_WITH_SETUP(qmlpanels, PanelSetup)

#include "tst_qmlpanels.moc"

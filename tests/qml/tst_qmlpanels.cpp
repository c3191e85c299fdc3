// Runs the Qt Quick tests of the panels (tests/qml/tst_*.qml) against a real document exposed as
// "canvasDoc", with the layer thumbnail provider installed as in the editor.
#include "app/layerthumbnails.h"
#include "document/document.h"
#include "support/tempenvironment.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include <memory>
#include <vector>

namespace {

// The folder of this source file: the QML test files sit beside it.
const char *testSourceDir()
{
    static const QByteArray folder = QFileInfo(QStringLiteral(__FILE__)).absolutePath().toLocal8Bit();
    return folder.constData();
}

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
    }

    // Each test file gets its own engine and a fresh document.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_documents.push_back(std::make_unique<Canvas::Document>());
        Canvas::Document *document = m_documents.back().get();
        engine->rootContext()->setContextProperty(QStringLiteral("canvasDoc"), document);
        engine->addImageProvider(QStringLiteral("layers"), Canvas::createLayerThumbnails(document));
        // The image provider dies with the engine; the documents outlive every engine.
    }

    // Every engine is gone by now; the documents go while the application still exists.
    void cleanupTestCase() { m_documents.clear(); }

private:
    TestSupport::TempEnvironment m_environment; // before any document: recovery folders go here
    std::vector<std::unique_ptr<Canvas::Document>> m_documents;
};

QUICK_TEST_MAIN_WITH_SETUP(qmlpanels, PanelSetup)

#include "tst_qmlpanels.moc"

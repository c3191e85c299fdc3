// Runs the Qt Quick tests of painting on the canvas (tests/view/brushcanvas/tst_*.qml): a real
// canvas item over a real document, driven by simulated mouse input.
#include "app/startup.h"
#include "document/document.h"
#include "support/tempenvironment.h"
#include "view/canvasview.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>

#include <memory>
#include <vector>

namespace {

// The folder holding the QML test files, beside this source file.
const char *testSourceDir()
{
    static const QByteArray folder =
        (QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/brushcanvas")).toLocal8Bit();
    return folder.constData();
}

} // namespace

#define QUICK_TEST_SOURCE_DIR testSourceDir()
#include <QtQuickTest/quicktest.h>

class BrushCanvasSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        Canvas::registerQmlTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_documents.push_back(std::make_unique<Canvas::Document>());
        engine->rootContext()->setContextProperty(QStringLiteral("canvasDoc"), m_documents.back().get());
    }

    void cleanupTestCase() { m_documents.clear(); }

private:
    TestSupport::TempEnvironment m_environment; // recovery and history folders of the documents
    std::vector<std::unique_ptr<Canvas::Document>> m_documents;
};

QUICK_TEST_MAIN_WITH_SETUP(brushcanvas, BrushCanvasSetup)

#include "tst_brushcanvas.moc"

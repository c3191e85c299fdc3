// Runs the Qt Quick tests of the panels (tests/qml/tst_*.qml) against a real document exposed as
// "canvasDoc", with the layer thumbnail provider installed as in the editor.
#include "app/layerthumbnails.h"
#include "document/document.h"
#include "support/tempenvironment.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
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

#ifdef QT_QUICKTEST_LIB
QUICK_TEST_MAIN_WITH_SETUP(qmlpanels, PanelSetup)
#else
// The test program is not linked with the Qt Quick Test library; its entry point is taken from the
// library at run time instead (the same function QUICK_TEST_MAIN_WITH_SETUP calls).
int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    using Entry = int (*)(int, char **, const char *, const char *, QObject *);
    QLibrary library(QStringLiteral("Qt6QuickTest"), 6);
    const auto entry = reinterpret_cast<Entry>(library.resolve("_Z26quick_test_main_with_setupiPPcPKcS2_P7QObject"));
    if (!entry) {
        qCritical("Qt Quick Test library not found: %s", qPrintable(library.errorString()));
        return 1;
    }
    PanelSetup setup;
    return entry(argc, argv, "qmlpanels", QUICK_TEST_SOURCE_DIR, &setup);
}
#endif

#include "tst_qmlpanels.moc"

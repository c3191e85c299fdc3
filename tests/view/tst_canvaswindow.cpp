// The canvas view in the main window: the document shows fitted and centred in the document
// area, Space held over the view pans with the temporary hand, the wheel zooms about the pointer
// and the middle button pans, all through the window's own event delivery.
#include "app/startup.h"
#include "app/layerthumbnails.h"
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"
#include "viewaccess.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickImageProvider>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml>
#include <QtTest>

using Canvas::CanvasView;
using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::pixelLayer;

// Checks fitting, panning, zooming and drawing on a real window loaded from Main.qml. Qt Test runs
// initTestCase once, then init before and cleanup after each test slot, so every test starts with
// a new document, engine and window and inherits no pan, zoom or undo steps. Expected values are
// worked out from the view's actual size, because the window layout decides it.
class CanvasWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void documentFittedAndCentred();
    void spaceBarPans();
    void wheelKeepsPointUnderCursor();
    void middleButtonPans();

private:
    // Declared first, so it is constructed before the document and the engine and destroyed after
    // them.
    TestSupport::TempEnvironment m_env;
    std::unique_ptr<Document> doc;
    std::unique_ptr<QQmlApplicationEngine> engine;
    // Borrowed from the engine's object tree, like the view below; both pointers are valid only
    // until cleanup resets the engine.
    QQuickWindow *window = nullptr;
    CanvasView *view = nullptr;
};

void CanvasWindowTest::initTestCase()
{
    // The style must be chosen before any QML using Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    Canvas::registerQmlTypes();
}

void CanvasWindowTest::init()
{
    // A light background, an opaque red block and a half-transparent blue band over it.
    doc = std::make_unique<Document>();
    Canvas::Layer band = pixelLayer(QStringLiteral("band"), QSize(1600, 200), QColor(0, 0, 255, 128), 0, 700);
    band.opacity = 0.8;
    DocumentTestAccess::size(*doc) = QSize(1600, 1000);
    // Bottom layer first. The block covers x 600 to 1000 and y 350 to 650, so the canvas centre
    // (800, 500) is red; the band covers y 700 to 900 and does not touch that pixel.
    DocumentTestAccess::layers(*doc) = {pixelLayer(QStringLiteral("bg"), QSize(1600, 1000), QColor(236, 230, 218)),
                                        pixelLayer(QStringLiteral("block"), QSize(400, 300), Qt::red, 600, 350),
                                        band};
    DocumentTestAccess::activeId(*doc) = QStringLiteral("block");
    doc->rebuildLayerRows();
    engine = std::make_unique<QQmlApplicationEngine>();
    // Provider and context property are in place before load, because the QML may use both while
    // its objects are created. The engine takes over the provider, while the document stays owned
    // by the test.
    engine->addImageProvider(QStringLiteral("layers"), Canvas::createLayerThumbnails(doc.get()));
    engine->rootContext()->setContextProperty(QStringLiteral("canvasDoc"), doc.get());
    engine->load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    QVERIFY(!engine->rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    view = window->findChild<CanvasView *>(QStringLiteral("canvasView"));
    QVERIFY(view);
    QCOMPARE(view->document(), doc.get());
}

void CanvasWindowTest::cleanup()
{
    // The engine goes first, since its QML objects and thumbnail provider were given a raw pointer
    // to the document.
    engine.reset();
    doc.reset();
    window = nullptr;
    view = nullptr;
}

void CanvasWindowTest::documentFittedAndCentred()
{
    QVERIFY(view->width() > 600 && view->height() > 400);
    // The fit leaves at least 20 pixels on each side, and the tighter direction wins. A 1000 x 700
    // view gives min(0.66, 0.6) = 0.6.
    const double zoom = std::min((view->height() - 40) / 1000, (view->width() - 40) / 1600);
    QCOMPARE(view->currentZoom(), zoom);
    const QPointF centre(view->width() / 2, view->height() / 2);
    QVERIFY(QLineF(view->toItem(QPointF(800, 500)), centre).length() < 1e-6);

    const QImage shot = window->grabWindow();
    QVERIFY(!shot.isNull());
    const qreal dpr = shot.devicePixelRatio();
    // Goes from canvas to item to window coordinates, then multiplies by the pixel ratio because
    // the grabbed image is addressed in device pixels.
    auto shown = [&](const QPointF &canvasPoint) {
        const QPointF inWindow = view->mapToScene(view->toItem(canvasPoint));
        return shot.pixel(int(inWindow.x() * dpr), int(inWindow.y() * dpr));
    };
    QCOMPARE(shown(QPointF(800, 500)), qRgb(255, 0, 0));  // the block in the middle
    QCOMPARE(shown(QPointF(100, 100)), qRgb(236, 230, 218));
    const QRgb banded = shown(QPointF(100, 800)); // blue band over the background
    // The bare background has more red (236) than blue (218). At about 0.4 effective opacity the
    // band turns that into roughly 141 and 233, so the order flips only if the band was drawn.
    QVERIFY(qBlue(banded) > qRed(banded));
    // The margin around the canvas shows the view's backdrop.
    const QPointF margin = view->mapToScene(QPointF(5, view->height() / 2));
    QCOMPARE(shot.pixel(int(margin.x() * dpr), int(margin.y() * dpr)), qRgb(0x0c, 0x10, 0x18));
}

void CanvasWindowTest::spaceBarPans()
{
    // Key events sent to the window reach the item with active focus, so without this Space would
    // not arrive at the view.
    view->forceActiveFocus();
    QVERIFY(view->hasActiveFocus());
    const int undoBefore = doc->undoCount();
    QTest::keyPress(window, Qt::Key_Space);
    QVERIFY(view->isPanning());
    const QPointF panBefore = view->currentPanOffset();
    const QPoint start = view->mapToScene(QPointF(300, 300)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(window, start + QPoint(20, 10));
    QTest::mouseMove(window, start + QPoint(40, 25));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 25));
    // The pan equals the distance from the press to the last position, (40, 25), and not the sum
    // of both moves, (60, 35).
    QCOMPARE(view->currentPanOffset(), panBefore + QPointF(40, 25));
    QCOMPARE(doc->undoCount(), undoBefore); // no stroke was painted
    QTest::keyRelease(window, Qt::Key_Space);
    QVERIFY(!view->isPanning());
}

void CanvasWindowTest::wheelKeepsPointUnderCursor()
{
    const QPointF pointer = view->mapToScene(QPointF(420, 260));
    // Taken before zooming. With zoom 0.6 and a horizontal pan of 20, item x 420 lies over canvas
    // x 666.67; at zoom 0.864 the pan must become -156 to keep it there.
    const QPointF under = view->toCanvas(QPointF(420, 260));
    const double zoom = view->currentZoom();
    QWheelEvent wheel(pointer, window->mapToGlobal(pointer), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
    // An angle delta of 240 is two wheel notches of 120, and 1.44 is 1.2 applied twice.
    QCOMPARE(view->currentZoom(), zoom * 1.44);
    QVERIFY(QLineF(view->toItem(under), QPointF(420, 260)).length() < 1e-6);
}

void CanvasWindowTest::middleButtonPans()
{
    view->setTool(QStringLiteral("brush"));
    const QPointF panBefore = view->currentPanOffset();
    const QPoint start = view->mapToScene(QPointF(500, 300)).toPoint();
    QTest::mousePress(window, Qt::MiddleButton, Qt::NoModifier, start);
    QTest::mouseMove(window, start + QPoint(-30, 12));
    QTest::mouseRelease(window, Qt::MiddleButton, Qt::NoModifier, start + QPoint(-30, 12));
    QCOMPARE(view->currentPanOffset(), panBefore + QPointF(-30, 12));
    // Zero can be expected outright because init made a new document; a brush stroke started by
    // the middle button would show up here.
    QCOMPARE(doc->undoCount(), 0);
}

QTEST_MAIN(CanvasWindowTest)
#include "tst_canvaswindow.moc"

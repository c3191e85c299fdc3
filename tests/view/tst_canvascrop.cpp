// The crop tool and snapping of the canvas view: reset and ratios, the handle hit test, the frame
// drags (also beside the canvas), typed rectangles, apply, the overlay, and the point snap to
// canvas lines and guides.
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"
#include "viewaccess.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <limits>

using Canvas::CanvasView;
using Canvas::CanvasViewTestAccess;
using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::mouseEvent;
using TestSupport::pixelLayer;

namespace {

void canvasOf(Document &doc, const QSize &size)
{
    DocumentTestAccess::size(doc) = size;
    DocumentTestAccess::layers(doc) = {pixelLayer(QStringLiteral("bg"), size, Qt::white)};
    DocumentTestAccess::activeId(doc) = QStringLiteral("bg");
}

void drag(CanvasView &view, const QPointF &from, const QList<QPointF> &moves)
{
    QMouseEvent press = mouseEvent(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    CanvasViewTestAccess::press(view, &press);
    QPointF last = from;
    for (const QPointF &to : moves) {
        QMouseEvent move = mouseEvent(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        CanvasViewTestAccess::move(view, &move);
        last = to;
    }
    QMouseEvent release = mouseEvent(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    CanvasViewTestAccess::release(view, &release);
}

} // namespace

class CanvasCropTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void resetAndRatios();
    void ratioSetter_data();
    void ratioSetter();
    void resetFramesSelection();
    void hitTest_data();
    void hitTest();
    void cornerDragKeepsAPixel();
    void newFrameAfterThreePixels();
    void newFrameWithRatio();
    void newFrameBesideCanvasIgnored();
    void moveStopsAtEdge();
    void typedRectangle();
    void apply();
    void toolChangeResets();
    void overlay();
    void snapPoint_data();
    void snapPoint();

private:
    TestSupport::TempEnvironment m_env;
    std::unique_ptr<Document> doc;
    std::unique_ptr<CanvasView> view;
    QStringList calls;
};

void CanvasCropTest::init()
{
    doc = std::make_unique<Document>();
    canvasOf(*doc, QSize(1920, 1080));
    view = std::make_unique<CanvasView>();
    view->setSize(QSizeF(1000, 600));
    view->setDocument(doc.get()); // zoom 0.5, pan (20, 30)
    view->setToolOperations(std::make_unique<TestSupport::RecordingOperations>(&calls));
    view->setSnapping(false);
    calls.clear();
}

void CanvasCropTest::cleanup()
{
    view.reset();
    doc.reset();
}

void CanvasCropTest::resetAndRatios()
{
    QCOMPARE(view->currentCropRect(), QRect(0, 0, 1920, 1080));
    QSignalSpy cropChanged(view.get(), &CanvasView::cropChanged);
    view->setCropRatio(1);
    QCOMPARE(view->currentCropRect(), QRect(420, 0, 1080, 1080));
    view->setCropRatio(16.0 / 9.0);
    // The width leads; the height 607.5 is centred and its edges taken to whole pixels.
    QCOMPARE(view->currentCropRect(), QRect(420, 236, 1080, 608));
    view->resetCrop();
    QCOMPARE(view->currentCropRect(), QRect(0, 0, 1920, 1080));
    QCOMPARE(cropChanged.count(), 3);
}

void CanvasCropTest::ratioSetter_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("stored");
    QTest::newRow("above the range") << 500.0 << 100.0;
    QTest::newRow("below the range") << 0.001 << 0.01;
    QTest::newRow("negative is free") << -1.0 << 0.0;
    QTest::newRow("NaN is free") << std::numeric_limits<double>::quiet_NaN() << 0.0;
    QTest::newRow("infinite is free") << std::numeric_limits<double>::infinity() << 0.0;
    QTest::newRow("plain") << 1.5 << 1.5;
}

void CanvasCropTest::ratioSetter()
{
    QFETCH(double, value);
    QFETCH(double, stored);
    QSignalSpy cropChanged(view.get(), &CanvasView::cropChanged);
    view->setCropRatio(value);
    QCOMPARE(view->currentCropRatio(), stored);
    QCOMPARE(cropChanged.count(), stored == 0 ? 0 : 1);
    view->setCropRatio(value);
    QCOMPARE(cropChanged.count(), stored == 0 ? 0 : 1);
}

void CanvasCropTest::resetFramesSelection()
{
    QImage selection(1920, 1080, QImage::Format_Grayscale8);
    selection.fill(0);
    for (int y = 1000; y < 1080; ++y)
        std::memset(selection.scanLine(y) + 1800, 255, 120);
    DocumentTestAccess::selection(*doc) = selection;
    view->resetCrop();
    QCOMPARE(view->currentCropRect(), QRect(1800, 1000, 120, 80));
}

void CanvasCropTest::hitTest_data()
{
    // Crop (100, 100, 800, 400) at zoom 0.5 and pan (20, 30): the frame is (70, 80)-(470, 280).
    QTest::addColumn<QPointF>("item");
    QTest::addColumn<int>("handle");
    QTest::newRow("top-left corner, 9 away") << QPointF(79, 89) << 1;
    QTest::newRow("10 away from the corner: inside") << QPointF(80, 90) << 9;
    QTest::newRow("top edge middle") << QPointF(270, 80) << 2;
    QTest::newRow("top-right corner") << QPointF(465, 85) << 3;
    QTest::newRow("right edge, 5 out") << QPointF(475, 200) << 4;
    QTest::newRow("bottom-right corner") << QPointF(470, 280) << 5;
    QTest::newRow("bottom edge") << QPointF(150, 284) << 6;
    QTest::newRow("bottom-left corner") << QPointF(62, 288) << 7;
    QTest::newRow("left edge") << QPointF(66, 200) << 8;
    QTest::newRow("5 above the top edge") << QPointF(150, 75) << 2;
    QTest::newRow("6 above the top edge") << QPointF(150, 74) << 0;
    QTest::newRow("inside") << QPointF(300, 200) << 9;
    QTest::newRow("far outside") << QPointF(900, 500) << 0;
}

void CanvasCropTest::hitTest()
{
    QFETCH(QPointF, item);
    QFETCH(int, handle);
    view->setCropRect(QRect(100, 100, 800, 400));
    QCOMPARE(CanvasViewTestAccess::cropHandleAt(*view, item), handle);
}

void CanvasCropTest::cornerDragKeepsAPixel()
{
    view->setTool(QStringLiteral("crop"));
    view->setCropRect(QRect(100, 100, 800, 400));
    // Top-left corner (item 70, 80) dragged far past the bottom-right one.
    drag(*view, QPointF(70, 80), {QPointF(800, 500)});
    QCOMPARE(view->currentCropRect(), QRect(899, 499, 1, 1));
    QCOMPARE(view->cursor().shape(), Qt::CrossCursor);
}

void CanvasCropTest::newFrameAfterThreePixels()
{
    view->setTool(QStringLiteral("crop"));
    view->setCropRect(QRect(100, 100, 800, 400));
    QSignalSpy cropChanged(view.get(), &CanvasView::cropChanged);
    drag(*view, QPointF(600, 400), {QPointF(602, 401)}); // outside the frame, under 3 item pixels
    QCOMPARE(view->currentCropRect(), QRect(100, 100, 800, 400));
    QCOMPARE(cropChanged.count(), 0);
    drag(*view, QPointF(600, 400), {QPointF(602, 401), QPointF(700, 450)});
    QCOMPARE(view->currentCropRect(), QRect(1160, 740, 200, 100));
}

void CanvasCropTest::newFrameWithRatio()
{
    view->setTool(QStringLiteral("crop"));
    view->setCropRatio(1);
    // Dragged up and to the left from canvas (1700, 900), outside the square frame: the new
    // square's bottom-right corner stays at the press point.
    drag(*view, QPointF(870, 480), {QPointF(770, 430)});
    const QRect r = view->currentCropRect();
    QCOMPARE(r, QRect(1500, 700, 200, 200));
}

void CanvasCropTest::newFrameBesideCanvasIgnored()
{
    view->setTool(QStringLiteral("crop"));
    view->setCropRect(QRect(100, 100, 800, 400));
    QSignalSpy cropChanged(view.get(), &CanvasView::cropChanged);
    // Item (2, 2) to (15, 25) is canvas (-36, -56) to (-10, -10): wholly beside the canvas.
    drag(*view, QPointF(2, 2), {QPointF(15, 25)});
    QCOMPARE(view->currentCropRect(), QRect(100, 100, 800, 400));
    QCOMPARE(cropChanged.count(), 0);
    view->setCropRatio(2);
    cropChanged.clear();
    const QRect kept = view->currentCropRect();
    drag(*view, QPointF(2, 2), {QPointF(15, 25)});
    QCOMPARE(view->currentCropRect(), kept);
    QCOMPARE(cropChanged.count(), 0);
    // Overlapping the canvas a little still frames that part.
    view->setCropRatio(0);
    drag(*view, QPointF(2, 2), {QPointF(30, 40)});
    QCOMPARE(view->currentCropRect(), QRect(0, 0, 20, 20));
}

void CanvasCropTest::moveStopsAtEdge()
{
    view->setTool(QStringLiteral("crop"));
    view->setCropRect(QRect(100, 100, 800, 400));
    drag(*view, QPointF(300, 200), {QPointF(900, 211.3)});
    QCOMPARE(view->currentCropRect(), QRect(1120, 123, 800, 400));
    drag(*view, QPointF(700, 250), {QPointF(-500, -500)});
    QCOMPARE(view->currentCropRect(), QRect(0, 0, 800, 400));
    QVERIFY(calls.isEmpty()); // the drag never touches the document
}

void CanvasCropTest::typedRectangle()
{
    QSignalSpy cropChanged(view.get(), &CanvasView::cropChanged);
    view->setCropRect(QRect(1800, 0, 500, 100));
    QCOMPARE(view->currentCropRect(), QRect(1800, 0, 120, 100));
    view->setCropRect(QRect(1800, 0, 500, 100)); // the same after clipping
    view->setCropRect(QRect(3000, 0, 10, 10));   // nothing of the canvas
    QCOMPARE(cropChanged.count(), 1);
}

void CanvasCropTest::apply()
{
    QVERIFY(!view->applyCrop()); // the whole canvas
    QVERIFY(calls.isEmpty());
    view->setCropRect(QRect(10, 20, 300, 200));
    QVERIFY(view->applyCrop());
    QCOMPARE(calls, QStringList{"cropCanvas 10,20 300x200"});
}

void CanvasCropTest::toolChangeResets()
{
    view->setCropRect(QRect(10, 20, 300, 200));
    view->setTool(QStringLiteral("crop"));
    QCOMPARE(view->currentCropRect(), QRect(0, 0, 1920, 1080));
}

void CanvasCropTest::overlay()
{
    canvasOf(*doc, QSize(200, 100));
    emit doc->structureChanged();
    view->setSize(QSizeF(240, 140)); // zoom 1, pan (20, 20)
    view->setTool(QStringLiteral("crop"));
    view->setCropRect(QRect(50, 20, 100, 60));
    QImage image(240, 140, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        view->paint(&painter);
    }
    // Outside the frame the white canvas is darkened, inside it is untouched.
    QVERIFY(qRed(image.pixel(40, 60)) < 140);
    QCOMPARE(image.pixel(100, 70), qRgb(255, 255, 255));
    // The frame is outlined in white.
    QCOMPARE(image.pixel(120, 40), qRgb(255, 255, 255));
}

void CanvasCropTest::snapPoint_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QPointF>("snapped");
    // Canvas 1000 x 600: lines at x 0, 500, 1000 and y 0, 300, 600, a vertical guide at 507 and a
    // horizontal one at 297.
    QTest::newRow("x near the centre") << 1.0 << QPointF(497, 100) << QPointF(500, 100);
    QTest::newRow("6 is not close enough") << 1.0 << QPointF(494, 100) << QPointF(494, 100);
    QTest::newRow("nearer line wins") << 1.0 << QPointF(505, 100) << QPointF(507, 100);
    QTest::newRow("tie goes to the canvas line") << 1.0 << QPointF(503.5, 100) << QPointF(500, 100);
    QTest::newRow("zoom 2 reaches 3") << 2.0 << QPointF(497.5, 100) << QPointF(500, 100);
    QTest::newRow("zoom 2, 3 is too far") << 2.0 << QPointF(3, 100) << QPointF(3, 100);
    QTest::newRow("zoom 0.5 reaches 12") << 0.5 << QPointF(989, 100) << QPointF(1000, 100);
    QTest::newRow("both axes") << 1.0 << QPointF(2, 598) << QPointF(0, 600);
    QTest::newRow("y to the guide") << 1.0 << QPointF(100, 296) << QPointF(100, 297);
}

void CanvasCropTest::snapPoint()
{
    QFETCH(double, zoom);
    QFETCH(QPointF, point);
    QFETCH(QPointF, snapped);
    canvasOf(*doc, QSize(1000, 600));
    QCOMPARE(doc->addGuide(true, 507), 0);
    QCOMPARE(doc->addGuide(false, 297), 1);
    CanvasViewTestAccess::setView(*view, zoom, QPointF(0, 0));
    QCOMPARE(CanvasViewTestAccess::snapPoint(*view, point), snapped);
}

QTEST_MAIN(CanvasCropTest)
#include "tst_canvascrop.moc"

// The crop tool of the canvas view: reset and ratios, the handle hit test and its cursors, the
// frame drags (also beside the canvas), typed rectangles, apply through the document and its undo,
// and the overlay.
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"
#include "viewaccess.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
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
    void frameDrag_data();
    void frameDrag();
    void typedRectangle();
    void apply();
    void applyThroughDocument();
    void toolChangeResets();
    void overlay();
    void overlayParts_data();
    void overlayParts();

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

namespace {

// The cursor of each part of the frame.
Qt::CursorShape cursorFor(int handle)
{
    switch (handle) {
    case 1:
    case 5: return Qt::SizeFDiagCursor;
    case 3:
    case 7: return Qt::SizeBDiagCursor;
    case 2:
    case 6: return Qt::SizeVerCursor;
    case 4:
    case 8: return Qt::SizeHorCursor;
    case 9: return Qt::SizeAllCursor;
    default: return Qt::CrossCursor;
    }
}

} // namespace

void CanvasCropTest::hitTest_data()
{
    // Crop (100, 100, 800, 400) with the pan at (20, 30): the frame is w x h item pixels with its
    // top-left at (100 z + 20, 100 z + 30). Points are given from that corner in item pixels, so
    // the tolerances must hold the same at every zoom.
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("offset"); // in item pixels from the frame's top-left
    QTest::addColumn<QPointF>("fraction"); // plus this fraction of the frame's size
    QTest::addColumn<int>("handle");
    for (const double zoom : {0.5, 1.0, 2.0}) {
        const QByteArray z = "zoom " + QByteArray::number(zoom) + ": ";
        auto row = [&](const char *name, QPointF offset, QPointF fraction, int handle) {
            QTest::newRow(z + name) << zoom << offset << fraction << handle;
        };
        row("corner, 9 in", {9, 9}, {0, 0}, 1);
        row("corner, 9 out", {-9, -9}, {0, 0}, 1);
        row("corner, 10 in", {10, 10}, {0, 0}, 9);
        row("corner, 10 out", {-10, -10}, {0, 0}, 0);
        row("corner, 10 out on x only", {-10, 0}, {0, 0}, 0);
        row("top middle", {0, 0}, {0.5, 0}, 2);
        row("top-right", {-5, 5}, {1, 0}, 3);
        row("right middle", {9, -9}, {1, 0.5}, 4);
        row("bottom-right", {0, 0}, {1, 1}, 5);
        row("bottom middle", {-9, 9}, {0.5, 1}, 6);
        row("bottom-left", {-8, 8}, {0, 1}, 7);
        row("left middle", {-4, 0}, {0, 0.5}, 8);
        row("5 above the top edge", {0, -5}, {0.25, 0}, 2);
        row("6 above the top edge", {0, -6}, {0.25, 0}, 0);
        row("5 inside the top edge", {0, 5}, {0.25, 0}, 2);
        row("5 right of the right edge", {5, 0}, {1, 0.25}, 4);
        row("6 right of the right edge", {6, 0}, {1, 0.25}, 0);
        row("5 below the bottom edge", {0, 5}, {0.75, 1}, 6);
        row("5 left of the left edge", {-5, 0}, {0, 0.75}, 8);
        row("inside", {0, 0}, {0.25, 0.25}, 9);
        row("outside", {50, 50}, {1, 1}, 0);
    }
}

void CanvasCropTest::hitTest()
{
    QFETCH(double, zoom);
    QFETCH(QPointF, offset);
    QFETCH(QPointF, fraction);
    QFETCH(int, handle);
    view->setTool(QStringLiteral("crop"));
    view->setCropRect(QRect(100, 100, 800, 400));
    CanvasViewTestAccess::setView(*view, zoom, QPointF(20, 30));
    const QPointF item = QPointF(100 * zoom + 20, 100 * zoom + 30) + offset
                         + QPointF(fraction.x() * 800 * zoom, fraction.y() * 400 * zoom);
    QCOMPARE(CanvasViewTestAccess::cropHandleAt(*view, item), handle);
    // Hovering shows the cursor of that part.
    QHoverEvent hover(QEvent::HoverMove, item, item, item);
    CanvasViewTestAccess::hoverMove(*view, &hover);
    QCOMPARE(view->cursor().shape(), cursorFor(handle));
}

void CanvasCropTest::frameDrag_data()
{
    // Zoom 0.5 and pan (20, 30): canvas = (item - (20, 30)) x 2. The frame starts at canvas
    // (100, 100, 800, 400), item (70, 80)-(470, 280), whatever the ratio.
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QList<QPointF>>("moves");
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<int>("changes");
    const QRect start(100, 100, 800, 400);

    QTest::newRow("top-left past the bottom-right keeps a pixel")
        << 0.0 << QPointF(70, 80) << QList<QPointF>{{800, 500}} << QRect(899, 499, 1, 1) << 1;
    QTest::newRow("the same with a ratio: no flip")
        << 2.0 << QPointF(70, 80) << QList<QPointF>{{800, 500}} << QRect(899, 500, 1, 1) << 1;
    QTest::newRow("a click keeps the frame") << 0.0 << QPointF(600, 400) << QList<QPointF>{{602, 401}} << start << 0;
    QTest::newRow("a new frame after 3 item pixels")
        << 0.0 << QPointF(600, 400) << QList<QPointF>{{602, 401}, {700, 450}} << QRect(1160, 740, 200, 100) << 1;
    // From canvas (1700, 900) to (1500, 800): the square keeps its bottom-right at the press.
    QTest::newRow("ratio 1, up and to the left")
        << 1.0 << QPointF(870, 480) << QList<QPointF>{{770, 430}} << QRect(1500, 700, 200, 200) << 1;
    QTest::newRow("ratio 1, down and to the right")
        << 1.0 << QPointF(600, 400) << QList<QPointF>{{700, 420}} << QRect(1160, 740, 200, 200) << 1;
    // Item (2, 2) to (15, 25) is canvas (-36, -56) to (-10, -10).
    QTest::newRow("drawn wholly beside the canvas")
        << 0.0 << QPointF(2, 2) << QList<QPointF>{{15, 25}} << start << 0;
    QTest::newRow("drawn beside the canvas, touching its edge")
        << 0.0 << QPointF(2, 2) << QList<QPointF>{{20, 40}} << start << 0;
    QTest::newRow("drawn beside the canvas with a ratio")
        << 2.0 << QPointF(2, 2) << QList<QPointF>{{15, 25}} << start << 0;
    QTest::newRow("overlapping the canvas frames that part")
        << 0.0 << QPointF(2, 2) << QList<QPointF>{{30, 40}} << QRect(0, 0, 20, 20) << 1;
    // Canvas press (560, 340), moved by (1200, 22.6).
    QTest::newRow("moved past the right edge, on whole pixels")
        << 0.0 << QPointF(300, 200) << QList<QPointF>{{900, 211.3}} << QRect(1120, 123, 800, 400) << 1;
    QTest::newRow("moved past the top-left") << 0.0 << QPointF(300, 200) << QList<QPointF>{{-500, -500}}
                                             << QRect(0, 0, 800, 400) << 1;
    QTest::newRow("moved with a ratio keeps its size")
        << 2.0 << QPointF(300, 200) << QList<QPointF>{{310.3, 190}} << QRect(121, 80, 800, 400) << 1;
    // The right edge 200 further out: 1000 wide, the height follows about the left edge's middle.
    QTest::newRow("right edge with a ratio")
        << 2.0 << QPointF(470, 180) << QList<QPointF>{{570, 180}} << QRect(100, 50, 1000, 500) << 1;
    // The top edge 100 higher: the height leads, about the bottom edge's middle.
    QTest::newRow("top edge with a ratio")
        << 2.0 << QPointF(270, 80) << QList<QPointF>{{270, 30}} << QRect(0, 0, 1000, 500) << 1;
    QTest::newRow("bottom-right corner with a ratio")
        << 2.0 << QPointF(470, 280) << QList<QPointF>{{520, 280}} << QRect(100, 100, 900, 450) << 1;
    // 1900 x 950 from the top-left corner runs past the right edge: shrunk about that corner.
    QTest::newRow("corner with a ratio past the edge shrinks")
        << 2.0 << QPointF(470, 280) << QList<QPointF>{{1020, 280}} << QRect(100, 100, 1820, 910) << 1;
    // 2000 x 1000 about the left edge's middle cannot fit from there: the largest 2:1 frame.
    QTest::newRow("edge with a ratio far past the canvas")
        << 2.0 << QPointF(470, 180) << QList<QPointF>{{1070, 180}} << QRect(0, 60, 1920, 960) << 1;
    QTest::newRow("right edge past the left one")
        << 0.0 << QPointF(470, 180) << QList<QPointF>{{0, 180}} << QRect(100, 100, 1, 400) << 1;
    QTest::newRow("free edge past the canvas is clipped")
        << 0.0 << QPointF(270, 280) << QList<QPointF>{{270, 900}} << QRect(100, 100, 800, 980) << 1;
}

void CanvasCropTest::frameDrag()
{
    QFETCH(double, ratio);
    QFETCH(QPointF, press);
    QFETCH(QList<QPointF>, moves);
    QFETCH(QRect, expected);
    QFETCH(int, changes);
    view->setTool(QStringLiteral("crop"));
    view->setCropRatio(ratio);
    view->setCropRect(QRect(100, 100, 800, 400));
    QSignalSpy cropChanged(view.get(), &CanvasView::cropChanged);
    drag(*view, press, moves);
    QCOMPARE(view->currentCropRect(), expected);
    QCOMPARE(CanvasViewTestAccess::cropRectF(*view), QRectF(expected)); // whole pixels
    QCOMPARE(cropChanged.count(), changes);
    QVERIFY(calls.isEmpty()); // the drag never touches the document
    QCOMPARE(CanvasViewTestAccess::dragState(*view), CanvasView::DragState::none);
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

void CanvasCropTest::applyThroughDocument()
{
    // The document's own crop behind the view: one undo entry, and undo brings the picture back.
    Document picture;
    DocumentTestAccess::size(picture) = QSize(400, 300);
    DocumentTestAccess::layers(picture) = {TestSupport::patternLayer(QStringLiteral("bg"), QSize(400, 300))};
    DocumentTestAccess::activeId(picture) = QStringLiteral("bg");
    CanvasView cropView;
    cropView.setSize(QSizeF(440, 340)); // fitted at zoom 1
    cropView.setDocument(&picture);
    const QImage before = picture.renderRect(QRect(0, 0, 400, 300));

    QVERIFY(!cropView.applyCrop()); // the frame is the whole canvas
    QCOMPARE(picture.undoCount(), 0);
    QCOMPARE(picture.canvasSize(), QSize(400, 300));

    cropView.setZoom(3); // the user's own zoom gives way to a fit once the canvas changes
    cropView.setCropRect(QRect(150, 100, 200, 150));
    QVERIFY(cropView.applyCrop());
    QCOMPARE(picture.canvasSize(), QSize(200, 150));
    QCOMPARE(picture.undoCount(), 1);
    QCOMPARE(picture.renderRect(QRect(0, 0, 200, 150)), before.copy(150, 100, 200, 150));
    QCOMPARE(cropView.currentCropRect(), QRect(0, 0, 200, 150));
    QCOMPARE(cropView.currentZoom(), 2.0);
    QCOMPARE(CanvasViewTestAccess::cachedComposite(cropView), before.copy(150, 100, 200, 150));

    picture.undo();
    QCOMPARE(picture.canvasSize(), QSize(400, 300));
    QCOMPARE(picture.renderRect(QRect(0, 0, 400, 300)), before);
    QCOMPARE(cropView.currentCropRect(), QRect(0, 0, 400, 300));
    QCOMPARE(cropView.currentZoom(), 1.0);
    QCOMPARE(CanvasViewTestAccess::cachedComposite(cropView), before);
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

namespace {

// `top` drawn over `under` (both premultiplied), as QPainter blends it.
QRgb over(QRgb top, QRgb under)
{
    const int keep = 255 - qAlpha(top);
    return qRgba(qRed(top) + qRed(under) * keep / 255, qGreen(top) + qGreen(under) * keep / 255,
                 qBlue(top) + qBlue(under) * keep / 255, qAlpha(top) + qAlpha(under) * keep / 255);
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2
           && std::abs(qBlue(a) - qBlue(b)) <= 2 && std::abs(qAlpha(a) - qAlpha(b)) <= 2;
}

// Positions along a scan where the pixels are not transparent, each run given by its first pixel.
QList<int> paintedRuns(const QImage &image, QPoint from, QPoint step, int count, QRgb *colour)
{
    QList<int> runs;
    bool inRun = false;
    for (int i = 0; i < count; ++i) {
        const QPoint p = from + step * i;
        const QRgb pixel = image.pixel(p);
        if (pixel != 0 && !inRun) {
            runs << (step.x() != 0 ? p.x() : p.y());
            *colour = pixel;
        }
        inRun = pixel != 0;
    }
    return runs;
}

} // namespace

void CanvasCropTest::overlayParts_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QRect>("crop"); // typed after the ratio, when given
    QTest::addColumn<QString>("label");
    QTest::newRow("square touching the top") << 1.0 << QRect() << QStringLiteral("1080 × 1080");
    QTest::newRow("frame below the top") << 0.0 << QRect(400, 400, 800, 400) << QStringLiteral("800 × 400");
}

void CanvasCropTest::overlayParts()
{
    QFETCH(double, ratio);
    QFETCH(QRect, crop);
    QFETCH(QString, label);
    view->setCropRatio(ratio);
    if (!crop.isNull())
        view->setCropRect(crop);
    // Zoom 0.25, pan (10, 0): the canvas covers item (10, 0)-(490, 270) of a 500 x 300 image.
    CanvasViewTestAccess::setView(*view, 0.25, QPointF(10, 0));
    const QTransform transform = view->viewTransform();
    const QRectF canvasItem = transform.mapRect(QRectF(0, 0, 1920, 1080));
    const QRectF frame = transform.mapRect(QRectF(view->currentCropRect()));
    QImage image(500, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        CanvasViewTestAccess::paintCropOverlay(*view, &painter, transform, canvasItem);
    }
    const QRgb shade = qPremultiply(qRgba(8, 10, 16, 150));
    const QRgb thirds = qPremultiply(qRgba(255, 255, 255, 90));
    const QRgb white = qRgb(255, 255, 255);
    const QRgb boxColour = qPremultiply(qRgba(16, 20, 30, 210));
    const int left = int(frame.left()), top = int(frame.top());
    const int w = int(frame.width()), h = int(frame.height());

    // Shading on the canvas outside the frame only; nothing beside the canvas.
    QCOMPARE(image.pixel(50, 200), shade);
    QCOMPARE(image.pixel(495, 150), 0u);
    QCOMPARE(image.pixel(left + w / 6, top + h / 2), 0u);

    // The thirds, across the frame and inside it.
    QRgb colour = 0;
    const QList<int> columns = paintedRuns(image, QPoint(left + 8, top + h / 2), QPoint(1, 0), w - 16, &colour);
    QCOMPARE(columns.size(), 2);
    QVERIFY(std::abs(columns[0] - (frame.left() + frame.width() / 3)) <= 1);
    QVERIFY(std::abs(columns[1] - (frame.left() + frame.width() * 2 / 3)) <= 1);
    QCOMPARE(colour, thirds);
    const QList<int> rows = paintedRuns(image, QPoint(left + w / 6, top + 20), QPoint(0, 1), h - 28, &colour);
    QCOMPARE(rows.size(), 2);
    QVERIFY(std::abs(rows[0] - (frame.top() + frame.height() / 3)) <= 1);
    QVERIFY(std::abs(rows[1] - (frame.top() + frame.height() * 2 / 3)) <= 1);
    QCOMPARE(colour, thirds);

    // The size label's box: at its place, as wide as the text plus 10, with the text in it.
    QFont font;
    font.setPixelSize(11);
    const double boxWidth = QFontMetricsF(font).horizontalAdvance(label) + 10;
    const QRectF box(frame.left(), std::max(frame.top() - 20, 0.0), boxWidth, 18);
    const int boxTop = int(box.top());
    const QRgb beside = image.pixel(int(box.right()) + 3, boxTop + 2);
    int run = 0;
    for (int x = int(box.left()) + 6; x < 500 && near(image.pixel(x, boxTop + 2), over(boxColour, beside)); ++x)
        run = x;
    QVERIFY2(std::abs(run + 1 - box.right()) <= 1, qPrintable(QString::number(run)));
    if (boxTop > 0)
        QCOMPARE(image.pixel(left + 6, boxTop - 1), shade); // above the box
    int lit = 0;
    for (int y = boxTop; y < boxTop + 18; ++y)
        for (int x = int(box.left()) + 5; x < int(box.right()) - 5; ++x)
            lit += qRed(image.pixel(x, y)) > 150 ? 1 : 0;
    QVERIFY(lit >= 10);

    // White 8 x 8 handles on the corners and edge middles; the pixels past them are not white.
    const QPointF c = frame.center();
    const QList<QPointF> handles{frame.topLeft(),     {c.x(), frame.top()},    frame.topRight(),   {frame.right(), c.y()},
                                 frame.bottomRight(), {c.x(), frame.bottom()}, frame.bottomLeft(), {frame.left(), c.y()}};
    for (const QPointF &handle : handles) {
        for (const QPoint d : {QPoint(2, 2), QPoint(-2, 2), QPoint(2, -2), QPoint(-2, -2)}) {
            const QPoint p = handle.toPoint() + d;
            if (!image.rect().contains(p) || box.contains(QPointF(p)))
                continue;
            QCOMPARE(image.pixel(p), white);
        }
        for (const QPoint d : {QPoint(6, 6), QPoint(-6, -6)}) {
            const QPoint p = handle.toPoint() + d;
            if (image.rect().contains(p) && !box.contains(QPointF(p)))
                QVERIFY(image.pixel(p) != white);
        }
    }
}

QTEST_MAIN(CanvasCropTest)
#include "tst_canvascrop.moc"

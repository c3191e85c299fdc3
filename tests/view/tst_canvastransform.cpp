// The free transform tool of the canvas view: the handle hit test, the drag step of every handle in
// every mode, mode changes and warp presets, the coalesced preview, the overlay, and the tool on a
// real document (commit, cancel, layer changes, and a dialog's preview left alone).
#include "document/document.h"
#include "raster/warp.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"
#include "viewaccess.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <numbers>

using Canvas::CanvasView;
using Canvas::CanvasViewTestAccess;
using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::mouseEvent;
using TestSupport::pixelLayer;
using TestSupport::RecordingOperations;

// Lets the data tables hold Qt::KeyboardModifiers columns and fetch them back by type. It has to
// stay at global scope and ahead of the first addColumn that names the type.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// The base frame of every geometry case: layer "a", 300 x 200 at (50, 40), on a 400 x 300 canvas
// shown at zoom 1 without pan, so item and canvas points are the same.
const QRectF kBase(50, 40, 300, 200);

// The expected rectangle goes through the view's own conversion, so its corners come in the order
// the view stores them: top-left, top-right, bottom-right, bottom-left. near() compares point by
// point, so that order matters.
QPolygonF quadOf(const QRectF &r)
{
    return CanvasView::transformQuad(r);
}

// For frames that are no longer rectangles. The points must be listed in the order of quadOf():
// top-left first, then clockwise on screen for an unflipped frame.
QPolygonF quadFrom(std::initializer_list<QPointF> points)
{
    return QPolygonF(points);
}

// Serves two purposes: it words the failure messages, and it builds the expected tail of a
// recorded "previewWarp" call. Its number format and the single spaces therefore have to match
// what the recorder writes.
QString text(const QPolygonF &polygon)
{
    QStringList points;
    for (const QPointF &p : polygon)
        points << TestSupport::point(p);
    return points.join(QLatin1Char(' '));
}

// The tolerance applies to each axis on its own and absorbs the rounding of rotations and thirds.
// Polygons of different length are unequal, and so is the same outline starting from another
// corner.
bool near(const QPolygonF &a, const QPolygonF &b, double tolerance = 1e-6)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (std::abs(a[i].x() - b[i].x()) > tolerance || std::abs(a[i].y() - b[i].y()) > tolerance)
            return false;
    return true;
}

// A macro rather than a function, so that a failure is reported at the calling line and returns
// from the test slot itself. The arguments can be evaluated twice, once to compare and once to
// print, so they must have no side effects.
#define COMPARE_POINTS(actual, expected)                                                                        \
    QVERIFY2(near((actual), (expected)), qPrintable(text(actual) + QStringLiteral("  expected  ") + text(expected)))

// Hands the event straight to the view's handler without going through the event loop, as do
// move() and release(). Timers therefore cannot fire between two such calls.
void press(CanvasView &view, const QPointF &at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent e = mouseEvent(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
    CanvasViewTestAccess::press(view, &e);
}

void move(CanvasView &view, const QPointF &to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A move reports no button of its own, only the left one as still held; that is what makes it
    // a drag step rather than a hover.
    QMouseEvent e = mouseEvent(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, modifiers);
    CanvasViewTestAccess::move(view, &e);
}

void release(CanvasView &view, const QPointF &at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The left button is the one that changed, and none is held any more.
    QMouseEvent e = mouseEvent(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
    CanvasViewTestAccess::release(view, &e);
}

// One press, a single move over the whole distance and a release on the same spot. As no event
// loop runs in between, a preview recorded right after a drag was sent by the release, not by the
// timer.
void drag(CanvasView &view, const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    press(view, from, modifiers);
    move(view, to, modifiers);
    release(view, to, modifiers);
}

// The accent colour of the frame, alone or blended by antialiasing over the dark outline.
bool greenish(QRgb pixel)
{
    // White, grey and black have equal channels and fail the second test: for white, 255 is not
    // above 255 + 20. So handles, the dark outline and the net cannot pass for the frame line.
    return qGreen(pixel) > 60 && qGreen(pixel) > qRed(pixel) + 20;
}

// Keeps the recorded order, so last() is the newest preview, and leaves out other entries such as
// "commitAdjust".
QStringList warpCalls(const QStringList &calls)
{
    return calls.filter(QRegularExpression(QStringLiteral("^previewWarp ")));
}

// The quad turned about its centroid by `degrees` (clockwise on screen).
QPolygonF turned(const QPolygonF &quad, double degrees)
{
    // QTransform applies the step added last first: a point is moved so that the centroid lies at
    // the origin, then rotated, then moved back.
    const QPointF c = CanvasView::polygonCentroid(quad);
    QTransform t;
    t.translate(c.x(), c.y());
    t.rotate(degrees);
    t.translate(-c.x(), -c.y());
    return t.map(quad);
}

// A point of the rotation band above the top edge turned by `degrees` about the frame's centre.
QPointF bandPoint(double degrees)
{
    // The centre is (200, 140) and the start lies (60, -120) from it: 20 above the top edge and 60
    // beside the edge's middle, so it hits the band and not a handle. Rotation keeps the distance,
    // so the pointer's angle changes by exactly `degrees`.
    const QPointF c = kBase.center();
    const QPointF from(260, 20);
    QTransform t;
    t.translate(c.x(), c.y());
    t.rotate(degrees);
    t.translate(-c.x(), -c.y());
    return t.map(from);
}

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so no row sees the frame
// or layers another one left behind. The geometry tests read what the recorder noted in `calls`;
// the tests on the real document first switch over with useDocument().
class CanvasTransformTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensOnContent();
    void opensNoFrame_data();
    void opensNoFrame();
    void hitTest_data();
    void hitTest();
    void cornerDrags_data();
    void cornerDrags();
    void edgeDrags_data();
    void edgeDrags();
    void rotation_data();
    void rotation();
    void moveInside();
    void meshDrags_data();
    void meshDrags();
    void modeChanges();
    void warpPresets_data();
    void warpPresets();
    void presetOpensTheFrame();
    void coalescedPreview();
    void warpRequestOfEachMode();
    void overlay();
    void cursorShapes_data();
    void cursorShapes();
    void doubleClickInsideCommits();

    void commitAndUndoOnTheDocument();
    void commitWithoutChange();
    void cancelRestoresTheLayer();
    void refusedPreviewAtCommit();
    void activeLayerChangeCommits();
    void toolChangeCommits();
    void leavesAnotherPreviewAlone();
    void adjustingFallsForgetsThePreview();

private:
    void useDocument(); // the real document operations instead of the recorder
    TestSupport::TempEnvironment m_env;
    std::unique_ptr<Document> doc;
    std::unique_ptr<CanvasView> view;
    // The recorder writes here through a pointer, so the list has to outlive the recorder that the
    // view holds. cleanup() sees to that by dropping the view while the test object still exists.
    QStringList calls;
    RecordingOperations *ops = nullptr;
};

// Builds the state in dependency order: layers and active layer first, then the view with its size
// and document, then the operations, and the tool last. Choosing the tool opens the frame, so
// everything the frame is measured from must already be there.
void CanvasTransformTest::init()
{
    doc = std::make_unique<Document>();
    doc->newDocument(400, 300);
    // Red grows with x and green with y, so content that was scaled, flipped or shifted differs
    // from the original: pixel (150, 100) gets 127 in both. Every pixel is opaque, which makes the
    // content box the whole image and so equal to kBase.
    QImage content(300, 200, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            content.setPixel(x, y, qRgba(x * 255 / 300, y * 255 / 200, 90, 255));
    Canvas::Layer a = pixelLayer(QStringLiteral("a"), QSize(300, 200), Qt::red, 50, 40);
    a.image = content;
    Canvas::Layer b = pixelLayer(QStringLiteral("b"), QSize(40, 30), Qt::blue, 10, 10);
    // Bottom to top, in place of what newDocument() made. The list is written directly, past the
    // document's own editing calls, which is why the layer rows are rebuilt by hand afterwards.
    DocumentTestAccess::layers(*doc) = {pixelLayer(QStringLiteral("bg"), QSize(400, 300), Qt::white), b, a};
    DocumentTestAccess::activeId(*doc) = QStringLiteral("a");
    doc->rebuildLayerRows();
    view = std::make_unique<CanvasView>();
    // Larger than the 400 x 300 canvas, so that points such as (450, 350) are still inside the
    // item while they miss both canvas and frame.
    view->setSize(QSizeF(500, 400));
    view->setDocument(doc.get());
    auto recorder = std::make_unique<RecordingOperations>(&calls);
    ops = recorder.get();
    view->setToolOperations(std::move(recorder));
    CanvasViewTestAccess::setView(*view, 1.0, QPointF(0, 0));
    view->setTool(QStringLiteral("transform"));
    // Drops whatever the setup itself recorded, so that tests can compare the list from its first
    // entry.
    calls.clear();
}

// The view was given a plain pointer to the document, so it has to go first.
void CanvasTransformTest::cleanup()
{
    view.reset();
    doc.reset();
}

// From here on previews and commits reach the document and `calls` gets no new entries. The frame
// that init() opened stays open, so tests can drag at once.
void CanvasTransformTest::useDocument()
{
    view->setToolOperations(std::make_unique<Canvas::ToolOperations>());
    ops = nullptr;
}

// The first half calls nothing to open a frame: choosing the tool in init() has already done so,
// on the active layer and in mode "free". The second half replaces the pixels and opens the frame
// again.
void CanvasTransformTest::opensOnContent()
{
    QVERIFY(view->isTransforming());
    QCOMPARE(view->currentTransformMode(), QStringLiteral("free"));
    QCOMPARE(CanvasViewTestAccess::transformBase(*view), kBase);
    QCOMPARE(CanvasViewTestAccess::transformLayerId(*view), QStringLiteral("a"));
    COMPARE_POINTS(CanvasViewTestAccess::quadPoints(*view), quadOf(kBase));
    COMPARE_POINTS(CanvasViewTestAccess::meshPoints(*view), Canvas::defaultMeshPoints(kBase));

    // The frame follows the visible pixels, not the image rectangle.
    Canvas::Layer *a = doc->layerById(QStringLiteral("a"));
    // The green block starts at (20, 30) in the layer's pixels. With the layer at (50, 40) that is
    // (70, 70) on the canvas, which gives the expected box of 100 x 50.
    QImage partly(300, 200, QImage::Format_ARGB32_Premultiplied);
    partly.fill(Qt::transparent);
    QPainter(&partly).fillRect(QRect(20, 30, 100, 50), Qt::green);
    a->image = partly;
    // The image was swapped directly on the layer, so its version is raised by hand before the
    // frame is measured again.
    doc->bumpVersion(*a);
    QSignalSpy changed(view.get(), &CanvasView::transformChanged);
    view->beginTransform();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(CanvasViewTestAccess::transformBase(*view), QRectF(70, 70, 100, 50));
}

// "group" and "adjustment" are written into the layer's "kind" entry as they stand, so they must
// be spelled as the document knows them. "empty" and "none" are only markers for branches of the
// test.
void CanvasTransformTest::opensNoFrame_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("group") << "group";
    QTest::newRow("adjustment layer") << "adjustment";
    QTest::newRow("empty layer") << "empty";
    QTest::newRow("no active layer") << "none";
}

void CanvasTransformTest::opensNoFrame()
{
    QFETCH(QString, kind);
    Canvas::Layer *a = doc->layerById(QStringLiteral("a"));
    if (kind == QLatin1String("empty")) {
        a->image.fill(Qt::transparent);
        doc->bumpVersion(*a);
    } else if (kind == QLatin1String("none")) {
        DocumentTestAccess::activeId(*doc) = QString();
    } else {
        a->meta.insert(QStringLiteral("kind"), kind);
    }
    // Created after the layer was altered, so it counts only what beginTransform() emits. A frame
    // is still open from init(): the call has to close it and must report that once, although no
    // new frame follows.
    QSignalSpy changed(view.get(), &CanvasView::transformChanged);
    view->beginTransform();
    QVERIFY(!view->isTransforming());
    QCOMPARE(changed.size(), 1);
    // (200, 140) is the centre of the old frame and would give 8, the inside, if any of that frame
    // were left.
    QCOMPARE(CanvasViewTestAccess::transformHandleAt(*view, QPointF(200, 140)), -1);
    // Presses and presets do nothing without a frame.
    drag(*view, QPointF(200, 140), QPointF(220, 150));
    view->warpPreset(QStringLiteral("arc"), 40);
    QVERIFY(!view->isTransforming());
    QVERIFY(calls.isEmpty());
}

// The codes: 0 to 3 are the corners clockwise from top-left, 4 to 7 the edge middles from the top
// clockwise, 8 the inside, 9 the rotation band, 100 + i mesh point i, and -1 nothing.
void CanvasTransformTest::hitTest_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("at"); // item point
    QTest::addColumn<int>("handle");
    // Zoom 1: item = canvas. Corners 0..3, edge middles 4..7 within 7 item pixels on both axes.
    QTest::newRow("top-left corner") << "free" << 1.0 << QPointF(50, 40) << 0;
    // 7 off on both axes is almost 10 along the diagonal and still a hit, because the reach is a
    // square and not a circle.
    QTest::newRow("top-right, 7 off") << "free" << 1.0 << QPointF(357, 33) << 1;
    QTest::newRow("bottom-right, 7 off") << "free" << 1.0 << QPointF(343, 247) << 2;
    QTest::newRow("bottom-left") << "free" << 1.0 << QPointF(50, 240) << 3;
    QTest::newRow("top edge middle") << "free" << 1.0 << QPointF(200, 40) << 4;
    QTest::newRow("right edge middle") << "free" << 1.0 << QPointF(350, 140) << 5;
    QTest::newRow("bottom edge middle") << "free" << 1.0 << QPointF(200, 246) << 6;
    QTest::newRow("left edge middle") << "free" << 1.0 << QPointF(44, 140) << 7;
    QTest::newRow("inside") << "free" << 1.0 << QPointF(120, 100) << 8;
    // 80 left of the edge's middle and so out of that handle's reach. A point exactly on the
    // border counts as inside, not as band.
    QTest::newRow("top edge, off the middle") << "free" << 1.0 << QPointF(120, 40) << 8;
    QTest::newRow("band, 20 above") << "free" << 1.0 << QPointF(260, 20) << 9;
    QTest::newRow("band, 29 above") << "free" << 1.0 << QPointF(260, 11) << 9;
    // With the row before, this pins the band's outer limit between 29 and 31 item pixels from the
    // frame.
    QTest::newRow("31 above") << "free" << 1.0 << QPointF(260, 9) << -1;
    // 8 to the right is one more than the corner's reach, so the point falls to the band although
    // it is only 5 off vertically.
    QTest::newRow("band, 8 right of a corner") << "free" << 1.0 << QPointF(358, 45) << 9;
    QTest::newRow("distort has no band") << "distort" << 1.0 << QPointF(260, 20) << -1;
    QTest::newRow("perspective has no band") << "perspective" << 1.0 << QPointF(260, 20) << -1;
    QTest::newRow("distort corner") << "distort" << 1.0 << QPointF(350, 240) << 2;
    // Warp: the 16 mesh points, then the inside of the mesh border.
    QTest::newRow("mesh corner") << "warp" << 1.0 << QPointF(350, 240) << 115;
    // Point 5 is row 1, column 1 of the 4 x 4 mesh: x = 50 + 300 / 3 = 150 and y = 40 + 200 / 3.
    // The click is 5 off on each axis and so within reach.
    QTest::newRow("mesh inner point") << "warp" << 1.0 << QPointF(150 + 5, 40 + 200.0 / 3 - 5) << 105;
    QTest::newRow("mesh edge point") << "warp" << 1.0 << QPointF(250, 40) << 102;
    QTest::newRow("inside the mesh") << "warp" << 1.0 << QPointF(120, 100) << 8;
    // In "free" this spot is handle 4. The nearest mesh points are at x 150 and 250, both 50 away,
    // so only the inside is left.
    QTest::newRow("no edge middles in warp") << "warp" << 1.0 << QPointF(200, 40) << 8;
    QTest::newRow("no band in warp") << "warp" << 1.0 << QPointF(260, 20) << -1;
    // Zoom 2, pan (10, 10): the reach stays 7 item pixels.
    QTest::newRow("zoom 2, bottom-right 7 off") << "free" << 2.0 << QPointF(717, 497) << 2;
    // The corner (350, 240) is shown at 350 * 2 + 10 = 710 and 240 * 2 + 10 = 490. 8 item pixels
    // are only 4 canvas pixels here, so a reach measured on the canvas would wrongly still catch
    // the corner.
    QTest::newRow("zoom 2, 8 off is the band") << "free" << 2.0 << QPointF(718, 498) << 9;
}

void CanvasTransformTest::hitTest()
{
    QFETCH(QString, mode);
    QFETCH(double, zoom);
    QFETCH(QPointF, at);
    QFETCH(int, handle);
    if (zoom != 1.0)
        CanvasViewTestAccess::setView(*view, zoom, QPointF(10, 10));
    view->setTransformMode(mode);
    QCOMPARE(CanvasViewTestAccess::transformHandleAt(*view, at), handle);
}

void CanvasTransformTest::cornerDrags_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QPolygonF>("quad");
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // The corner moves by (60, 40), so both sides ask for the same factor: 360 / 300 = 240 / 200 =
    // 1.2. The row therefore does not depend on which axis leads when the two disagree.
    QTest::newRow("free keeps proportions") << "free" << QPointF(350, 240) << QPointF(410, 280) << none
                                            << quadOf(QRectF(50, 40, 360, 240));
    QTest::newRow("free, Shift frees them") << "free" << QPointF(350, 240) << QPointF(410, 260)
                                            << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                            << quadOf(QRectF(50, 40, 360, 220));
    // Alt keeps the centre (200, 140) fixed. The corner goes from (150, 100) to (180, 120) away
    // from it, a factor of 1.2, and the opposite corner moves out equally to (20, 20).
    QTest::newRow("free, Alt about the centre") << "free" << QPointF(350, 240) << QPointF(380, 260)
                                                << Qt::KeyboardModifiers(Qt::AltModifier)
                                                << quadOf(QRectF(20, 20, 360, 240));
    QTest::newRow("free, Shift+Alt") << "free" << QPointF(50, 40) << QPointF(20, 30)
                                     << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::AltModifier)
                                     << quadOf(QRectF(20, 30, 360, 220));
    // The anchor is the opposite corner (350, 240): 350 - 110 = 240 and 240 - 80 = 160, both 0.8
    // of the old size.
    QTest::newRow("free, top-left corner") << "free" << QPointF(50, 40) << QPointF(110, 80) << none
                                           << quadOf(QRectF(110, 80, 240, 160));
    QTest::newRow("free, Ctrl moves the corner alone")
        << "free" << QPointF(350, 240) << QPointF(370, 250) << Qt::KeyboardModifiers(Qt::ControlModifier)
        << quadFrom({QPointF(50, 40), QPointF(350, 40), QPointF(370, 250), QPointF(50, 240)});
    QTest::newRow("distort moves the corner alone")
        << "distort" << QPointF(50, 40) << QPointF(70, 60) << none
        << quadFrom({QPointF(70, 60), QPointF(350, 40), QPointF(350, 240), QPointF(50, 240)});
    // The step is (30, 5). Only its larger axis counts: the corner moves 30 to the right, its
    // neighbour on the top edge mirrors that to the left, and the 5 downwards is dropped.
    QTest::newRow("perspective: top-left right, top-right left")
        << "perspective" << QPointF(50, 40) << QPointF(80, 45) << none
        << quadFrom({QPointF(80, 40), QPointF(320, 40), QPointF(350, 240), QPointF(50, 240)});
    // Here the step (-5, 20) is mainly vertical, so the partner is the other corner of the right
    // edge, and it moves up by the same 20.
    QTest::newRow("perspective: bottom-right down, top-right up")
        << "perspective" << QPointF(350, 240) << QPointF(345, 260) << none
        << quadFrom({QPointF(50, 40), QPointF(350, 20), QPointF(350, 260), QPointF(50, 240)});
    // Degenerate steps: the frame stays as it was.
    QTest::newRow("free, onto the anchor") << "free" << QPointF(350, 240) << QPointF(50, 40) << none << quadOf(kBase);
    // The anchor's y is 40, so the height would become 0. The whole step is refused, and the
    // width, which could have grown to 360, stays at 300.
    QTest::newRow("free, Shift onto the top edge line")
        << "free" << QPointF(350, 240) << QPointF(410, 40) << Qt::KeyboardModifiers(Qt::ShiftModifier) << quadOf(kBase);
}

void CanvasTransformTest::cornerDrags()
{
    QFETCH(QString, mode);
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QPolygonF, quad);
    // A mode change sends no preview of its own, so the count checked below belongs to the drag
    // alone.
    view->setTransformMode(mode);
    drag(*view, from, to, modifiers);
    COMPARE_POINTS(CanvasViewTestAccess::quadPoints(*view), quad);
    // A step that changed nothing sends nothing; any other ends with the release's preview.
    QCOMPARE(warpCalls(calls).size(), near(quad, quadOf(kBase)) ? 0 : 1);
}

void CanvasTransformTest::edgeDrags_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QPolygonF>("quad");
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // Only the part of the step across the edge counts: 20 up makes the height 220, and the 10
    // sideways are ignored.
    QTest::newRow("top edge moves alone") << "free" << QPointF(200, 40) << QPointF(210, 20) << none
                                          << quadOf(QRectF(50, 20, 300, 220));
    QTest::newRow("right edge moves alone") << "free" << QPointF(350, 140) << QPointF(410, 150) << none
                                            << quadOf(QRectF(50, 40, 360, 200));
    // The edge passes the top at 40 and stops at 0. The corners keep their numbers, so 2 and 3 now
    // lie above 0 and 1; this is a mirrored frame, not a reordered one.
    QTest::newRow("bottom edge past the top flips") << "free" << QPointF(200, 240) << QPointF(200, 0) << none
                                                    << quadFrom({QPointF(50, 40), QPointF(350, 40), QPointF(350, 0),
                                                                 QPointF(50, 0)});
    // With Ctrl only the part along the edge counts: both top corners move 30 to the right and the
    // 15 upwards is dropped. For the left edge in the next row it is the 10 downwards that
    // remains.
    QTest::newRow("top edge, Ctrl slides (skew)")
        << "free" << QPointF(200, 40) << QPointF(230, 25) << ctrl
        << quadFrom({QPointF(80, 40), QPointF(380, 40), QPointF(350, 240), QPointF(50, 240)});
    QTest::newRow("left edge, Ctrl slides along itself")
        << "free" << QPointF(50, 140) << QPointF(40, 150) << ctrl
        << quadFrom({QPointF(50, 50), QPointF(350, 40), QPointF(350, 240), QPointF(50, 250)});
    QTest::newRow("distort moves the edge with both corners")
        << "distort" << QPointF(200, 40) << QPointF(230, 25) << none
        << quadFrom({QPointF(80, 25), QPointF(380, 25), QPointF(350, 240), QPointF(50, 240)});
    QTest::newRow("perspective moves the edge with both corners")
        << "perspective" << QPointF(350, 140) << QPointF(360, 150) << none
        << quadFrom({QPointF(50, 40), QPointF(360, 50), QPointF(360, 250), QPointF(50, 240)});
    // The height would be 0, so the frame is left as it was. Going past the opposite edge is
    // allowed; stopping exactly on it is not.
    QTest::newRow("top edge onto the bottom: no change") << "free" << QPointF(200, 40) << QPointF(200, 240) << none
                                                         << quadOf(kBase);
}

void CanvasTransformTest::edgeDrags()
{
    QFETCH(QString, mode);
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QPolygonF, quad);
    view->setTransformMode(mode);
    drag(*view, from, to, modifiers);
    COMPARE_POINTS(CanvasViewTestAccess::quadPoints(*view), quad);
}

void CanvasTransformTest::rotation_data()
{
    QTest::addColumn<double>("pointer"); // degrees the pointer turns about the centre
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<double>("frame"); // degrees the frame turns
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    QTest::newRow("30") << 30.0 << Qt::KeyboardModifiers() << 30.0;
    QTest::newRow("-47") << -47.0 << Qt::KeyboardModifiers() << -47.0;
    QTest::newRow("170") << 170.0 << Qt::KeyboardModifiers() << 170.0;
    QTest::newRow("Shift 37 snaps to 30") << 37.0 << shift << 30.0;
    // Shift rounds to steps of 15: 22.5 / 15 = 1.5 goes to 2 steps, and -1.5 in the next row to
    // -2, so both directions behave alike. 37 / 15 is about 2.47 and gives 2 steps, or 30.
    QTest::newRow("Shift 22.5 snaps away from zero") << 22.5 << shift << 30.0;
    QTest::newRow("Shift -22.5 snaps away from zero") << -22.5 << shift << -30.0;
    QTest::newRow("Shift 178 snaps to 180") << 178.0 << shift << 180.0;
}

void CanvasTransformTest::rotation()
{
    QFETCH(double, pointer);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(double, frame);
    // The press point equals bandPoint(0), so the angle turned since the press is exactly the
    // row's pointer value.
    press(*view, QPointF(260, 20), modifiers);
    QCOMPARE(CanvasViewTestAccess::transformHandle(*view), 9);
    move(*view, bandPoint(pointer), modifiers);
    COMPARE_POINTS(CanvasViewTestAccess::quadPoints(*view), turned(quadOf(kBase), frame));
    release(*view, bandPoint(pointer), modifiers);
    QCOMPARE(CanvasViewTestAccess::transformHandle(*view), -1);
}

void CanvasTransformTest::moveInside()
{
    // The half pixel in 15.5 is kept: the frame is not rounded to whole pixels while it moves.
    drag(*view, QPointF(120, 100), QPointF(135.5, 90));
    COMPARE_POINTS(CanvasViewTestAccess::quadPoints(*view), quadOf(kBase.translated(15.5, -10)));
    view->setTransformMode(QStringLiteral("warp"));
    // Read only now, because entering "warp" builds the mesh anew from the box that was just
    // moved.
    const QPolygonF mesh = CanvasViewTestAccess::meshPoints(*view);
    // The same point works again: it is still inside the moved outline and more than 7 away from
    // each mesh point, the closest being at about (165.5, 96.7).
    drag(*view, QPointF(120, 100), QPointF(100, 100));
    QPolygonF moved = mesh;
    moved.translate(-20, 0);
    COMPARE_POINTS(CanvasViewTestAccess::meshPoints(*view), moved);
}

// Points are numbered row by row, four to a row. A corner takes along its two neighbours on the
// border: 15 is row 3, column 3, so 14 is to its left and 11 above it. Point 13 moves with corner
// 12, but dragged itself it moves alone.
void CanvasTransformTest::meshDrags_data()
{
    QTest::addColumn<int>("point");
    QTest::addColumn<QList<int>>("carried");
    QTest::newRow("top-left corner carries 1 and 4") << 0 << QList<int>{0, 1, 4};
    QTest::newRow("top-right corner carries 2 and 7") << 3 << QList<int>{3, 2, 7};
    QTest::newRow("bottom-left corner carries 8 and 13") << 12 << QList<int>{12, 8, 13};
    QTest::newRow("bottom-right corner carries 11 and 14") << 15 << QList<int>{15, 11, 14};
    QTest::newRow("inner point moves alone") << 5 << QList<int>{5};
    QTest::newRow("edge point moves alone") << 13 << QList<int>{13};
}

void CanvasTransformTest::meshDrags()
{
    QFETCH(int, point);
    QFETCH(QList<int>, carried);
    view->setTransformMode(QStringLiteral("warp"));
    const QPolygonF before = CanvasViewTestAccess::meshPoints(*view);
    drag(*view, before[point], before[point] + QPointF(12, -9));
    const QPolygonF after = CanvasViewTestAccess::meshPoints(*view);
    for (int i = 0; i < 16; ++i) {
        const QPointF expected = carried.contains(i) ? before[i] + QPointF(12, -9) : before[i];
        // Each point is wrapped in a polygon of its own, so that near() applies its tolerance and
        // the message can name the index that failed.
        QVERIFY2(near(QPolygonF({after[i]}), QPolygonF({expected})), qPrintable(QString::number(i)));
    }
    QCOMPARE(warpCalls(calls).size(), 1);
    QVERIFY(warpCalls(calls).first().startsWith(QStringLiteral("previewWarp mesh ")));
}

void CanvasTransformTest::modeChanges()
{
    QSignalSpy changed(view.get(), &CanvasView::transformChanged);
    // Unknown names and the current mode change nothing.
    view->setTransformMode(QStringLiteral("Warp"));
    view->setTransformMode(QStringLiteral("free"));
    QCOMPARE(changed.size(), 0);

    // A turned box entering "warp": the mesh fills the turned box.
    drag(*view, QPointF(260, 20), bandPoint(30));
    const QPolygonF box = CanvasViewTestAccess::quadPoints(*view);
    // The rotation above may have emitted signals as well; clearing leaves only the one of the
    // mode change to count.
    changed.clear();
    view->setTransformMode(QStringLiteral("warp"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(view->currentTransformMode(), QStringLiteral("warp"));
    const QPolygonF mesh = CanvasViewTestAccess::meshPoints(*view);
    // The mesh stores its bottom row from left to right, while the box runs clockwise; hence 15
    // before 12.
    COMPARE_POINTS(QPolygonF({mesh[0], mesh[3], mesh[15], mesh[12]}), box);
    // Point 5 sits a third along both directions, so its weights on the four box corners are 4/9,
    // 2/9, 1/9 and 2/9, which add up to 1.
    const QPointF inner = (2.0 / 3) * (2.0 / 3) * box[0] + (1.0 / 3) * (2.0 / 3) * box[1] + (1.0 / 3) * (1.0 / 3) * box[2]
                          + (2.0 / 3) * (1.0 / 3) * box[3];
    COMPARE_POINTS(QPolygonF({mesh[5]}), QPolygonF({inner}));

    // Bending, then back to "free": only the four mesh corners remain.
    drag(*view, mesh[3], mesh[3] + QPointF(25, 5));
    // The position read before the first drag is still valid: corner 3 carries points 2 and 7
    // along, but not 6.
    drag(*view, mesh[6], mesh[6] + QPointF(0, -40));
    const QPolygonF bent = CanvasViewTestAccess::meshPoints(*view);
    // Counted after both mesh drags, so that the comparison below covers the mode changes only.
    const int previews = warpCalls(calls).size();
    view->setTransformMode(QStringLiteral("free"));
    COMPARE_POINTS(CanvasViewTestAccess::quadPoints(*view), QPolygonF({bent[0], bent[3], bent[15], bent[12]}));
    // Among the box modes the quad stays; no mode change sends a preview.
    view->setTransformMode(QStringLiteral("perspective"));
    view->setTransformMode(QStringLiteral("distort"));
    COMPARE_POINTS(CanvasViewTestAccess::quadPoints(*view), QPolygonF({bent[0], bent[3], bent[15], bent[12]}));
    QCOMPARE(warpCalls(calls).size(), previews);
    QVERIFY(!CanvasViewTestAccess::warpPreviewPending(*view));

    // A frame opened again in "warp" starts from the plain mesh.
    view->beginTransform();
    view->setTransformMode(QStringLiteral("warp"));
    // The recorder never warped the layer, so the content and with it the base are still kBase,
    // however far the frame had been bent.
    COMPARE_POINTS(CanvasViewTestAccess::meshPoints(*view), Canvas::defaultMeshPoints(kBase));
}

void CanvasTransformTest::warpPresets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("bend");
    QTest::addColumn<QList<double>>("offsets"); // of the 16 points from the plain mesh, row-major
    const double s3 = std::sqrt(3.0) / 2; // sin 60°
    // 48 * 8/9, about 42.7. The columns at one and two thirds lie 1/3 of the half width from the
    // middle, hence 1 - 1/9. The arc fades downwards: about 42.7, 28.4, 14.2 and 0 for the four
    // rows, negative because y grows downwards.
    const double lift = 0.4 * 200 * 0.6 * (1 - 1.0 / 9);
    QTest::newRow("arc 40") << "arc" << 40.0
                            << QList<double>{0, -lift, -lift, 0, 0, -lift * 2 / 3, -lift * 2 / 3, 0,
                                             0, -lift / 3, -lift / 3, 0, 0, 0, 0, 0};
    // A negative bend turns the shape over, so the inner columns move down. Unlike the arc, every
    // row moves by the same amount, 50 * 8/9 or about 44.4.
    QTest::newRow("arch -50") << "arch" << -50.0
                              << QList<double>{0, 100 * 0.5 * 8 / 9.0, 100 * 0.5 * 8 / 9.0, 0, 0, 100 * 0.5 * 8 / 9.0,
                                               100 * 0.5 * 8 / 9.0, 0, 0, 100 * 0.5 * 8 / 9.0, 100 * 0.5 * 8 / 9.0, 0,
                                               0, 100 * 0.5 * 8 / 9.0, 100 * 0.5 * 8 / 9.0, 0};
    const double bulge = 200 * 0.4 * 8 / 9.0; // |A| x 0.4 x u at bend 100
    // The top row rises and the bottom row sinks by about 71.1, the two middle rows by a third of
    // that, so the content swells away from its middle line.
    QTest::newRow("bulge 100") << "bulge" << 100.0
                               << QList<double>{0, -bulge, -bulge, 0, 0, -bulge / 3, -bulge / 3, 0,
                                                0, bulge / 3, bulge / 3, 0, 0, bulge, bulge, 0};
    // One full sine wave across the width: the four columns stand at 0°, 120°, 240° and 360°,
    // which gives 0, about 43.3, about -43.3 and 0, alike in every row.
    const double flag = 200 * 0.25 * s3;
    QTest::newRow("flag 100") << "flag" << 100.0
                              << QList<double>{0, flag, -flag, 0, 0, flag, -flag, 0, 0, flag, -flag, 0, 0, flag, -flag, 0};
    // A half cosine, not a straight slope: 60 times cos 0°, 60°, 120° and 180°. A straight line
    // would give 20 and -20 in the inner columns instead of 30 and -30.
    QTest::newRow("rise 100") << "rise" << 100.0
                              << QList<double>{60, 30, -30, -60, 60, 30, -30, -60, 60, 30, -30, -60, 60, 30, -30, -60};
    QTest::newRow("bend past 100 is 100") << "rise" << 250.0
                                          << QList<double>{60, 30, -30, -60, 60, 30, -30, -60, 60, 30, -30, -60, 60, 30,
                                                           -30, -60};
    // An unknown name is not refused: it still discards the mesh edits, switches to "warp" and
    // queues a preview, but every offset is 0.
    QTest::newRow("unknown name is flat") << "swirl" << 80.0 << QList<double>(16, 0.0);
}

void CanvasTransformTest::warpPresets()
{
    QFETCH(QString, name);
    QFETCH(double, bend);
    QFETCH(QList<double>, offsets);
    // Earlier mesh edits are discarded: the preset starts from the base.
    view->setTransformMode(QStringLiteral("warp"));
    drag(*view, QPointF(150, 106.67), QPointF(190, 150));
    // The drag above moved point 5 and its release sent a preview. Without this the final count
    // would be 2.
    calls.clear();
    view->warpPreset(name, bend);
    QCOMPARE(view->currentTransformMode(), QStringLiteral("warp"));
    QPolygonF expected = Canvas::defaultMeshPoints(kBase);
    // Presets move points vertically only, so x has to stay that of the plain mesh.
    for (int i = 0; i < 16; ++i)
        expected[i].ry() += offsets[i];
    COMPARE_POINTS(CanvasViewTestAccess::meshPoints(*view), expected);
    // The preview follows on the timer.
    QVERIFY(CanvasViewTestAccess::warpPreviewPending(*view));
    // Runs the event loop while it waits, which the timer needs in order to fire.
    QTRY_COMPARE(warpCalls(calls).size(), 1);
}

void CanvasTransformTest::presetOpensTheFrame()
{
    // A preset from the options bar with no frame open opens one first, in "warp".
    view->setTool(QStringLiteral("brush"));
    QVERIFY(!view->isTransforming());
    view->warpPreset(QStringLiteral("wave"), 30);
    QVERIFY(view->isTransforming());
    QCOMPARE(view->currentTransformMode(), QStringLiteral("warp"));
    const QPolygonF mesh = CanvasViewTestAccess::meshPoints(*view);
    QVERIFY(std::abs(mesh[0].y() - 40) < 1e-9); // sin 0 at the top-left
    // The amplitude is 200 * 0.3 * 0.2 = 12. One column adds 120° to the phase, one row 60°, so
    // point 1 lands near 40 + 10.4 = 50.4 and point 4 near 106.7 + 10.4 = 117.1.
    QVERIFY(std::abs(mesh[1].y() - (40 + std::sin(2 * std::numbers::pi / 3) * 200 * 0.3 * 0.2)) < 1e-9);
    QVERIFY(std::abs(mesh[4].y() - (40 + 200.0 / 3 + std::sin(std::numbers::pi / 3) * 200 * 0.3 * 0.2)) < 1e-9);
}

// Follows the number of sent previews through one long drag: none while only steps arrive, one
// when the timer fires, a second at the release. The shorter drag after it shows that nothing is
// sent twice.
void CanvasTransformTest::coalescedPreview()
{
    press(*view, QPointF(350, 240));
    for (int i = 1; i <= 5; ++i)
        move(*view, QPointF(350 + 4 * i, 240 + 3 * i));
    // Steps within the pause change the frame without sending anything yet.
    QVERIFY(warpCalls(calls).isEmpty());
    QVERIFY(CanvasViewTestAccess::warpPreviewPending(*view));
    QTRY_COMPARE(warpCalls(calls).size(), 1);
    const QString sent = warpCalls(calls).first();
    // The five steps ended in one request, and it carries the frame of the last step rather than
    // that of the step that started the timer.
    QCOMPARE(sent, QStringLiteral("previewWarp quad ") + text(CanvasViewTestAccess::quadPoints(*view)));

    // The release sends the latest frame at once.
    move(*view, QPointF(380, 262));
    move(*view, QPointF(390, 270));
    QCOMPARE(warpCalls(calls).size(), 1);
    release(*view, QPointF(390, 270));
    // Two more steps but only one more request: the frame at (380, 262) was overtaken before it
    // was sent.
    QCOMPARE(warpCalls(calls).size(), 2);
    QCOMPARE(warpCalls(calls).last(), QStringLiteral("previewWarp quad ") + text(CanvasViewTestAccess::quadPoints(*view)));
    QVERIFY(!CanvasViewTestAccess::warpPreviewPending(*view));

    // A release after the timer already sent the frame sends nothing more.
    press(*view, QPointF(120, 100));
    move(*view, QPointF(125, 100));
    // Waiting here lets the timer send this step, so the release finds nothing new to send.
    QTRY_COMPARE(warpCalls(calls).size(), 3);
    release(*view, QPointF(125, 100));
    QCOMPARE(warpCalls(calls).size(), 3);
}

void CanvasTransformTest::warpRequestOfEachMode()
{
    // The request names the points in canvas pixels: four for the box modes, sixteen for "warp".
    CanvasViewTestAccess::setView(*view, 2.0, QPointF(10, 10));
    drag(*view, QPointF(250, 210), QPointF(270, 210)); // canvas (120, 100) moved by 10
    QCOMPARE(warpCalls(calls).last(), QStringLiteral("previewWarp quad ") + text(quadOf(kBase.translated(10, 0))));
    view->setTransformMode(QStringLiteral("warp"));
    // 20 item pixels down are 10 canvas pixels at zoom 2. Together with the move before, the mesh
    // is the plain one of the base shifted by (10, 10).
    drag(*view, QPointF(270, 210), QPointF(270, 230));
    QPolygonF mesh = Canvas::defaultMeshPoints(kBase.translated(10, 10));
    QCOMPARE(warpCalls(calls).last(), QStringLiteral("previewWarp mesh ") + text(mesh));
}

void CanvasTransformTest::overlay()
{
    QImage picture(500, 400, QImage::Format_ARGB32_Premultiplied);
    // Fills the picture black and draws nothing but the overlay, so any lighter pixel comes from
    // the overlay and nothing remains from an earlier call.
    const auto paint = [&] {
        picture.fill(Qt::black);
        QPainter painter(&picture);
        CanvasViewTestAccess::paintTransformOverlay(*view, &painter);
    };
    // Box modes: white squares at the corners and edge middles, the frame line in the accent
    // colour, a centre ring.
    paint();
    for (const QPoint &handle : {QPoint(50, 40), QPoint(350, 240), QPoint(200, 40), QPoint(50, 140)})
        QCOMPARE(picture.pixel(handle), qRgb(255, 255, 255));
    // Between the corner at x 50 and the middle handle at 200, far enough from both to hit the
    // bare line.
    QVERIFY(greenish(picture.pixel(120, 40)));
    // The ring of radius 3 about (200, 140).
    QVERIFY(std::max(qGray(picture.pixel(202, 140)), qGray(picture.pixel(203, 140))) > 100);
    // The ring is not filled, so its centre keeps the black background.
    QCOMPARE(picture.pixel(200, 140), qRgb(0, 0, 0));
    QCOMPARE(picture.pixel(150, 100), qRgb(0, 0, 0)); // inside: nothing

    // Warp: round inner handles, square corner handles, curves through the patch and the control
    // net between the points.
    view->warpPreset(QStringLiteral("arc"), 20);
    paint();
    const QPolygonF mesh = CanvasViewTestAccess::meshPoints(*view);
    QCOMPARE(picture.pixel(mesh[5].toPoint()), qRgb(255, 255, 255));
    // A square reaches its corner, a circle does not: the pixel 3 in on both axes is half white
    // (fill and outline) for the square and dark beside the circle.
    const QPoint corner = mesh[15].toPoint() + QPoint(3, 3);
    const QPoint round = mesh[6].toPoint() + QPoint(3, 3);
    QVERIFY(qGray(picture.pixel(corner)) > 90);
    QVERIFY(qGray(picture.pixel(round)) < 60);
    // The top curve passes through the patch point at its middle, not the raised control points.
    const QPointF top = Canvas::meshPointAt(mesh, 0.5, 0);
    // The point is rounded to a whole pixel and the line is antialiased, so one row above and
    // below are accepted too.
    bool curve = false;
    for (int dy = -1; dy <= 1; ++dy)
        curve = curve || greenish(picture.pixel(top.toPoint() + QPoint(0, dy)));
    QVERIFY(curve);
    // The net: a dashed white line from point 1 to point 2 shows some light pixels along it.
    int light = 0;
    // Starts and ends 6 pixels inside the two points to keep their handles out of the count. The
    // arc lifts the points to about y 18.7, so rows 18 and 19 are both read. The dashes leave
    // gaps, so only more than 10 light columns are asked for.
    for (int x = int(mesh[1].x()) + 6; x < int(mesh[2].x()) - 6; ++x)
        light += std::max(qGray(picture.pixel(x, int(std::floor(mesh[1].y())))),
                          qGray(picture.pixel(x, int(std::ceil(mesh[1].y())))))
                         > 60
                     ? 1
                     : 0;
    QVERIFY(light > 10);

    // Nothing without a frame.
    Canvas::Layer *a = doc->layerById(QStringLiteral("a"));
    a->meta.insert(QStringLiteral("kind"), QStringLiteral("group"));
    // A group gets no frame, so this closes the open one, and the pixel of the former corner
    // handle has to stay black.
    view->beginTransform();
    paint();
    QCOMPARE(picture.pixel(50, 40), qRgb(0, 0, 0));
}

void CanvasTransformTest::cursorShapes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("shape");
    QTest::newRow("top-left") << "free" << QPointF(50, 40) << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom-right") << "free" << QPointF(350, 240) << int(Qt::SizeFDiagCursor);
    // Opposite corners share a diagonal, so this one needs the other diagonal cursor than the two
    // rows before.
    QTest::newRow("top-right") << "free" << QPointF(350, 40) << int(Qt::SizeBDiagCursor);
    QTest::newRow("top edge") << "free" << QPointF(200, 40) << int(Qt::SizeVerCursor);
    QTest::newRow("left edge") << "free" << QPointF(50, 140) << int(Qt::SizeHorCursor);
    QTest::newRow("inside") << "free" << QPointF(120, 100) << int(Qt::SizeAllCursor);
    QTest::newRow("band") << "free" << QPointF(260, 20) << int(Qt::PointingHandCursor);
    QTest::newRow("mesh point") << "warp" << QPointF(250, 40) << int(Qt::CrossCursor);
    QTest::newRow("nothing") << "warp" << QPointF(450, 350) << int(Qt::ArrowCursor);
}

void CanvasTransformTest::cursorShapes()
{
    QFETCH(QString, mode);
    QFETCH(QPointF, at);
    QFETCH(int, shape);
    view->setTransformMode(mode);
    // The cursor is set by the hover handler, so an event is needed before it can be read; no
    // button is involved.
    QHoverEvent hover(QEvent::HoverMove, at, at, at);
    CanvasViewTestAccess::hoverMove(*view, &hover);
    QCOMPARE(int(view->cursor().shape()), shape);
}

void CanvasTransformTest::doubleClickInsideCommits()
{
    drag(*view, QPointF(120, 100), QPointF(140, 100));
    // Removes the preview sent by the drag's release, so the list below shows only what the
    // double-click causes.
    calls.clear();
    // Outside the frame a double-click is another press.
    QMouseEvent outside = mouseEvent(QEvent::MouseButtonDblClick, QPointF(450, 350), Qt::LeftButton, Qt::LeftButton,
                                     Qt::NoModifier);
    CanvasViewTestAccess::doubleClick(*view, &outside);
    QVERIFY(calls.isEmpty());
    QMouseEvent inside = mouseEvent(QEvent::MouseButtonDblClick, QPointF(150, 100), Qt::LeftButton, Qt::LeftButton,
                                    Qt::NoModifier);
    CanvasViewTestAccess::doubleClick(*view, &inside);
    // The commit sends the current frame once more before it asks for "commitAdjust", although the
    // release had already previewed the same quad. The order matters: the commit makes the preview
    // permanent.
    QCOMPARE(calls, QStringList({QStringLiteral("previewWarp quad ") + text(quadOf(kBase.translated(20, 0))),
                                 QStringLiteral("commitAdjust")}));
}

// ---- on the real document ----

void CanvasTransformTest::commitAndUndoOnTheDocument()
{
    useDocument();
    // A copy, because the layer inside the document is changed by the preview; the undo check at
    // the end compares with it.
    const Canvas::Layer before = *doc->layerById(QStringLiteral("a"));
    const int undo = doc->undoCount();
    drag(*view, QPointF(350, 240), QPointF(200, 140), Qt::ShiftModifier); // half size, top-left anchored
    QVERIFY(doc->isAdjusting());
    // While the warp is only a preview the layer already shows it, but the history has no entry
    // yet. The commit adds exactly one.
    QCOMPARE(doc->undoCount(), undo);
    const Canvas::Layer shown = *doc->layerById(QStringLiteral("a"));
    QCOMPARE(shown.image.size(), QSize(150, 100));
    // The view shows what the document previews.
    QCOMPARE(CanvasViewTestAccess::cachedComposite(*view), doc->renderRect(QRect(0, 0, 400, 300)));

    QVERIFY(view->commitTransform());
    QVERIFY(!doc->isAdjusting());
    QCOMPARE(doc->undoCount(), undo + 1);
    QCOMPARE(DocumentTestAccess::undoStack(*doc).last().label, QStringLiteral("自由変形"));
    const Canvas::Layer *after = doc->layerById(QStringLiteral("a"));
    QCOMPARE(after->image, shown.image);
    QCOMPARE(QPoint(after->x, after->y), QPoint(shown.x, shown.y));
    // The frame opens again on the new content.
    QVERIFY(view->isTransforming());
    QCOMPARE(CanvasViewTestAccess::transformBase(*view), QRectF(50, 40, 150, 100));

    doc->undo();
    QCOMPARE(doc->layerById(QStringLiteral("a"))->image, before.image);
    // The open frame follows the undo as well: it is measured again on the restored pixels and
    // returns to its old size.
    QCOMPARE(CanvasViewTestAccess::transformBase(*view), kBase);
}

// With nothing to keep, a commit returns false and adds neither an undo entry nor a revision.
void CanvasTransformTest::commitWithoutChange()
{
    useDocument();
    const int undo = doc->undoCount();
    const int revision = DocumentTestAccess::revision(*doc);
    QVERIFY(!view->commitTransform());
    QCOMPARE(doc->undoCount(), undo);
    QVERIFY(!doc->isAdjusting());
    // A frame moved and moved back is unchanged too, and its open preview is dropped.
    drag(*view, QPointF(120, 100), QPointF(160, 130));
    QVERIFY(doc->isAdjusting());
    // Takes the frame back by exactly (-40, -30). A preview is still open at this point, and it is
    // the commit that has to end it.
    drag(*view, QPointF(160, 130), QPointF(120, 100));
    QVERIFY(!view->commitTransform());
    QVERIFY(!doc->isAdjusting());
    QCOMPARE(doc->undoCount(), undo);
    QCOMPARE(DocumentTestAccess::revision(*doc), revision);
}

void CanvasTransformTest::cancelRestoresTheLayer()
{
    useDocument();
    const Canvas::Layer before = *doc->layerById(QStringLiteral("a"));
    const int undo = doc->undoCount();
    view->setTransformMode(QStringLiteral("perspective"));
    drag(*view, QPointF(50, 40), QPointF(90, 40));
    view->setTransformMode(QStringLiteral("warp"));
    // The preset starts from the base again, so the perspective from the drag above is not part of
    // what is previewed.
    view->warpPreset(QStringLiteral("flag"), 60);
    // Waits until the timer has sent the preset; before that the layer does not show the warped
    // pixels yet.
    QTRY_VERIFY(!CanvasViewTestAccess::warpPreviewPending(*view));
    QVERIFY(doc->layerById(QStringLiteral("a"))->image != before.image);
    QSignalSpy changed(view.get(), &CanvasView::transformChanged);
    view->cancelTransform();
    QVERIFY(!doc->isAdjusting());
    const Canvas::Layer *after = doc->layerById(QStringLiteral("a"));
    QCOMPARE(after->image, before.image);
    QCOMPARE(QPoint(after->x, after->y), QPoint(before.x, before.y));
    QCOMPARE(doc->undoCount(), undo);
    // The frame is open again, untouched, in the mode it was in.
    QVERIFY(view->isTransforming());
    QCOMPARE(changed.size(), 1);
    COMPARE_POINTS(CanvasViewTestAccess::meshPoints(*view), Canvas::defaultMeshPoints(kBase));
}

void CanvasTransformTest::refusedPreviewAtCommit()
{
    // A layer locked while the frame is open: the preview is refused with the lock notice and the
    // commit reports false without an entry.
    useDocument();
    // Set directly after init() has opened the frame, so the lock meets a frame that is already
    // there.
    doc->layerById(QStringLiteral("a"))->locked = true;
    QSignalSpy notices(doc.get(), &Document::notice);
    drag(*view, QPointF(120, 100), QPointF(150, 100));
    QVERIFY(!doc->isAdjusting());
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("「a」はロックされています"));
    const int undo = doc->undoCount();
    QVERIFY(!view->commitTransform());
    QCOMPARE(doc->undoCount(), undo);
    QVERIFY(!doc->isAdjusting());
}

void CanvasTransformTest::activeLayerChangeCommits()
{
    // Clicking another layer while the warp shows keeps the warp before the frame moves on.
    useDocument();
    drag(*view, QPointF(120, 100), QPointF(170, 120));
    QVERIFY(doc->isAdjusting());
    // Copied before the switch; the committed position must be the previewed one, (50 + 50, 40 +
    // 20) = (100, 60).
    const Canvas::Layer shown = *doc->layerById(QStringLiteral("a"));
    const int undo = doc->undoCount();
    doc->setActiveId(QStringLiteral("b"));
    QVERIFY(!doc->isAdjusting());
    // The entry belongs to "a" although "b" is the active layer by now: the commit goes to the
    // layer the frame was opened on.
    QCOMPARE(doc->undoCount(), undo + 1);
    QCOMPARE(DocumentTestAccess::undoStack(*doc).last().label, QStringLiteral("自由変形"));
    QCOMPARE(QPoint(doc->layerById(QStringLiteral("a"))->x, doc->layerById(QStringLiteral("a"))->y),
             QPoint(shown.x, shown.y));
    QCOMPARE(CanvasViewTestAccess::transformLayerId(*view), QStringLiteral("b"));
    QCOMPARE(CanvasViewTestAccess::transformBase(*view), QRectF(10, 10, 40, 30));

    // Without a preview, a layer change only moves the frame.
    doc->setActiveId(QStringLiteral("a"));
    QCOMPARE(doc->undoCount(), undo + 1);
    QCOMPARE(CanvasViewTestAccess::transformLayerId(*view), QStringLiteral("a"));
}

void CanvasTransformTest::toolChangeCommits()
{
    useDocument();
    const int undo = doc->undoCount();
    drag(*view, QPointF(350, 140), QPointF(380, 140));
    view->setTool(QStringLiteral("brush"));
    QVERIFY(!view->isTransforming());
    QVERIFY(!doc->isAdjusting());
    QCOMPARE(doc->undoCount(), undo + 1);
    // The right edge moved by 30, so leaving the tool has kept a layer of 300 + 30 pixels in
    // width.
    QCOMPARE(doc->layerById(QStringLiteral("a"))->image.width(), 330);
}

void CanvasTransformTest::leavesAnotherPreviewAlone()
{
    // An adjustment dialog's preview holds the slot: the tool sends no warp, and neither leaving
    // the tool nor clicking another layer ends that preview; its commit is still the adjustment.
    useDocument();
    QVERIFY(doc->previewAdjust({{QStringLiteral("invert"), true}}));
    const QImage adjusted = doc->layerById(QStringLiteral("a"))->image;
    drag(*view, QPointF(120, 100), QPointF(170, 120));
    // Runs the event loop for a while, so that a preview still waiting on the timer would get its
    // chance to overwrite the adjustment.
    QTest::qWait(40);
    QCOMPARE(doc->layerById(QStringLiteral("a"))->image, adjusted);
    QVERIFY(!view->commitTransform());
    QVERIFY(doc->isAdjusting());
    // Changes the frame again, so that the tool is left with an altered frame, the state in which
    // it would otherwise commit.
    drag(*view, QPointF(120, 100), QPointF(170, 120));
    view->setTool(QStringLiteral("brush"));
    QVERIFY(doc->isAdjusting());
    view->setTool(QStringLiteral("transform"));
    doc->setActiveId(QStringLiteral("b"));
    QVERIFY(doc->isAdjusting());
    view->cancelTransform();
    QVERIFY(doc->isAdjusting());
    QCOMPARE(doc->layerById(QStringLiteral("a"))->image, adjusted);

    const int undo = doc->undoCount();
    QVERIFY(doc->commitAdjust());
    QCOMPARE(doc->undoCount(), undo + 1);
    // The label tells whose preview was kept: a commit by the transform tool would carry the label
    // 自由変形.
    QCOMPARE(DocumentTestAccess::undoStack(*doc).last().label, QStringLiteral("色調補正"));
    QCOMPARE(doc->layerById(QStringLiteral("a"))->image, adjusted);
}

void CanvasTransformTest::adjustingFallsForgetsThePreview()
{
    // The warp preview ended by someone else (a history push, say): the tool no longer holds it,
    // so a later adjustment preview is not the tool's to end.
    useDocument();
    drag(*view, QPointF(120, 100), QPointF(150, 100));
    QVERIFY(doc->isAdjusting());
    // Called on the document, not on the view, so the tool learns of the end only through the
    // document's state.
    doc->cancelAdjust();
    // The document is adjusting again, but now for someone else. A tool that only asked whether a
    // preview is open would take this one for its own and end it.
    QVERIFY(doc->previewAdjust({{QStringLiteral("invert"), true}}));
    view->cancelTransform();
    QVERIFY(doc->isAdjusting());
    QVERIFY(!view->commitTransform());
    QVERIFY(doc->isAdjusting());
}

// Supplies main(), which creates the application object and runs the class. The test class is
// declared in this source file, so its moc output is included right after.
QTEST_MAIN(CanvasTransformTest)
#include "tst_canvastransform.moc"

// The pen tool against a real document: the gesture table with the history it records, point
// removal, the hit test in item pixels at several zooms, undo and redo of the path, the working
// copy dropped on a tool change or a path change from elsewhere, and the overlay as painted.
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"
#include "viewaccess.h"

#include <QPainter>
#include <QtTest>

using Canvas::CanvasView;
using Canvas::CanvasViewTestAccess;
using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::mouseEvent;
using TestSupport::num;
using TestSupport::pixelLayer;
using TestSupport::point;

namespace {

// The colour of the only layer. Its channels are equal, so it never passes bluish().
const QColor kBackground(0x20, 0x20, 0x20);

// Reads "x,y" with optional blanks around it. The comma is required, because at(1) has nothing to
// return without it.
QPointF parsePoint(const QString &text)
{
    const QStringList xy = text.trimmed().split(QLatin1Char(','));
    return QPointF(xy.at(0).toDouble(), xy.at(1).toDouble());
}

// "x,y" for a corner point, "x,y in a,b out c,d" for a point with a handle; points joined by "; ".
QString pathText(const QVariantList &points)
{
    // Gives paths as text, so that the data rows can state them and a failed comparison can be
    // read directly.
    QStringList texts;
    for (const QVariant &entry : points) {
        const QVariantMap p = entry.toMap();
        const QPointF anchor = CanvasView::pathPointFromMap(p, QStringLiteral("x"), QStringLiteral("y"));
        const QPointF in = CanvasView::pathPointFromMap(p, QStringLiteral("inX"), QStringLiteral("inY"));
        const QPointF out = CanvasView::pathPointFromMap(p, QStringLiteral("outX"), QStringLiteral("outY"));
        // A handle that sits on its anchor counts as absent. When only one of the two is pulled
        // out, both are still written, as in "50,30 in 50,30 out 60,20".
        if (in == anchor && out == anchor)
            texts << point(anchor);
        else
            texts << QStringLiteral("%1 in %2 out %3").arg(point(anchor), point(in), point(out));
    }
    return texts.join(QStringLiteral("; "));
}

// The reverse of pathText; a missing handle sits on the anchor.
QVariantList pathFrom(const QString &text)
{
    // Empty parts are skipped, so an empty text gives an empty path.
    QVariantList points;
    for (const QString &entry : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = entry.trimmed().split(QLatin1Char(' '));
        const QPointF anchor = parsePoint(words.at(0));
        QPointF in = anchor, out = anchor;
        // Words after the anchor come in pairs of a name and a point. For "50,30 in 40,30 out
        // 70,30" the loop runs with i = 1 and i = 3; a name left without a point at the end is
        // ignored.
        for (int i = 1; i + 1 < words.size(); i += 2) {
            if (words.at(i) == QLatin1String("in"))
                in = parsePoint(words.at(i + 1));
            else
                out = parsePoint(words.at(i + 1));
        }
        points.append(CanvasView::pathPointMap(anchor, in, out));
    }
    return points;
}

// The labels come oldest first, so a test can list its expected steps in the order in which they
// were made.
QStringList historyLabels(Document &doc)
{
    QStringList labels;
    for (const Document::HistoryEntry &entry : DocumentTestAccess::undoStack(doc))
        labels << entry.label;
    return labels;
}

// The backdrop is black, which neither bluish() nor a comparison with the overlay's colours takes
// for part of the path.
QImage paintView(CanvasView &view)
{
    QImage image(int(view.width()), int(view.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    view.paint(&painter);
    return image;
}

// Compares the three colour channels separately and leaves alpha out.
bool near(QRgb a, const QColor &b, int tolerance = 2)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// A pixel partly covered by one of the overlay's blue lines.
bool bluish(QRgb c)
{
    // Blue exceeds red by 176 in "#4fb3ff" and by 96 in "#9fc9ff", but by 0 in white, black and
    // the grey background. The limit of 40 therefore still accepts a line that covers only part of
    // the pixel.
    return qBlue(c) - qRed(c) > 40 && qBlue(c) > 100;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function and each data row, so every
// row starts with a fresh document and view. Tests set a path with startWith(), play mouse steps
// with run() and then compare the document's path and history.
class CanvasPenTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void gestures_data();
    void gestures();
    void removeLastPoint_data();
    void removeLastPoint();
    void hitTolerance_data();
    void hitTolerance();
    void undoRedoRestoresThePath();
    void toolChangeDropsTheWorkingCopy();
    void pathChangeDuringGestureDropsIt();
    void overlay();
    void rubberBand_data();
    void rubberBand();

private:
    // Runs "press x,y [ctrl] [alt]; move x,y; release x,y; click x,y" with canvas points.
    void run(const QString &script);
    // Gives the document a path and clears the undo stack, so that the labels read later come only
    // from the gestures under test.
    void startWith(const QString &path, bool closed);

    TestSupport::TempEnvironment m_env;
    // Declared before the view, since members are destroyed in reverse order and the view points
    // to the document.
    std::unique_ptr<Document> doc;
    std::unique_ptr<CanvasView> view;
};

void CanvasPenTest::init()
{
    doc = std::make_unique<Document>();
    // At the zoom and pan set below, the 200 x 100 canvas covers item x 10 to 410 and y 10 to 210,
    // well inside the 500 x 300 item.
    DocumentTestAccess::size(*doc) = QSize(200, 100);
    DocumentTestAccess::layers(*doc) = {pixelLayer(QStringLiteral("bg"), QSize(200, 100), kBackground)};
    DocumentTestAccess::activeId(*doc) = QStringLiteral("bg");
    view = std::make_unique<CanvasView>();
    view->setSize(QSizeF(500, 300));
    view->setDocument(doc.get());
    view->setTool(QStringLiteral("pen"));
    // Item point = canvas point * 2 + (10, 10).
    CanvasViewTestAccess::setView(*view, 2.0, QPointF(10, 10));
}

void CanvasPenTest::cleanup()
{
    // The view goes first because it still refers to the document.
    view.reset();
    doc.reset();
}

// The state of a gesture is kept in the view and not here, so a test may press in one call, do
// something else and release in a later call.
void CanvasPenTest::run(const QString &script)
{
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = step.trimmed().split(QLatin1Char(' '));
        // The point always follows the kind of step, and modifiers may come after it in either
        // order. It is given in canvas coordinates and converted with the view's current zoom and
        // pan.
        const QPointF pos = view->toItem(parsePoint(words.at(1)));
        Qt::KeyboardModifiers modifiers;
        if (words.contains(QLatin1String("ctrl")))
            modifiers |= Qt::ControlModifier;
        if (words.contains(QLatin1String("alt")))
            modifiers |= Qt::AltModifier;
        const QString &kind = words.at(0);
        // A click is a press and a release at the same place with no move between them, so it
        // passes through both this branch and the release branch.
        if (kind == QLatin1String("press") || kind == QLatin1String("click")) {
            QMouseEvent e = mouseEvent(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, modifiers);
            CanvasViewTestAccess::press(*view, &e);
        }
        if (kind == QLatin1String("move")) {
            // As in real Qt events, a move names no button of its own but lists the left one as
            // held. A release is the opposite: it names the left button and lists none as held.
            QMouseEvent e = mouseEvent(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, modifiers);
            CanvasViewTestAccess::move(*view, &e);
        }
        if (kind == QLatin1String("release") || kind == QLatin1String("click")) {
            QMouseEvent e = mouseEvent(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, modifiers);
            CanvasViewTestAccess::release(*view, &e);
        }
    }
}

void CanvasPenTest::startWith(const QString &path, bool closed)
{
    // An empty path is left to the new document, which has none yet. It only goes with closed =
    // false, as the checks below compare the flag too.
    if (!path.isEmpty())
        doc->setPath(pathFrom(path), closed, QStringLiteral("setup"));
    DocumentTestAccess::undoStack(*doc).clear();
    // The text must come back unchanged, so a point with a handle has to be written with both "in"
    // and "out". A failed check leaves only this helper; the calling test goes on.
    QCOMPARE(pathText(doc->currentPathPoints()), path);
    QCOMPARE(doc->isPathClosed(), closed);
}

// Each row gives a starting path, a script and the state expected afterwards. The labels list the
// history steps, one for each gesture that changed the path, however many moves it had.
void CanvasPenTest::gestures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("snapping");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("expectClosed");
    QTest::addColumn<QStringList>("labels");

    // The labels are compared literally with those the pen records, so changing one there means
    // changing it here.
    const QString draw = QStringLiteral("ペンでパスを描く");
    const QString close = QStringLiteral("パスを閉じる");
    // A smooth point with handles in line but of unequal length, 10 to the left and 20 to the
    // right, so that a row can show which length is kept.
    const QString smooth = QStringLiteral("50,30 in 40,30 out 70,30");

    QTest::newRow("two clicks and the first point close a straight path")
        << "" << false << true << "click 20,20; click 60,20; click 20,20" << "20,20; 60,20" << true
        << QStringList{draw, draw, close};
    // The press itself closes the path. The move that follows must not be taken as a drag of the
    // point just clicked.
    QTest::newRow("closing does not drag the first point")
        << "20,20; 60,20" << false << true << "press 20,20; move 30,30; release 30,30" << "20,20; 60,20" << true
        << QStringList{close};
    // (21, 21) is only 2 item pixels from the first point on each axis, near enough to hit it, but
    // a single point cannot be closed.
    QTest::newRow("the first point of a one-point path adds a point")
        << "" << false << true << "click 20,20; click 21,21" << "20,20; 21,21" << false << QStringList{draw, draw};
    QTest::newRow("a click after closing starts a new path")
        << "20,20; 60,20" << true << true << "click 80,70" << "80,70" << false << QStringList{draw};
    QTest::newRow("the first point of a closed path starts a new path")
        << "20,20; 60,20" << true << true << "click 20,20" << "20,20" << false << QStringList{draw};
    // The incoming handle mirrors the outgoing one through the anchor: 2 * 50 - 60 = 40 and 2 * 30
    // - 20 = 40. The three mouse steps make one history entry.
    QTest::newRow("a drag pulls symmetric handles")
        << "" << false << true << "press 50,30; move 55,25; move 60,20; release 60,20"
        << "50,30 in 40,40 out 60,20" << false << QStringList{draw};
    QTest::newRow("Alt pulls only the outgoing handle")
        << "" << false << true << "press 50,30 alt; move 60,20 alt; release 60,20 alt" << "50,30 in 50,30 out 60,20"
        << false << QStringList{draw};
    // The drag is (5, 10), and the anchor and both handles shift by it.
    QTest::newRow("Ctrl+drag moves the anchor with its handles")
        << smooth << false << true << "press 50,30 ctrl; move 55,40 ctrl; release 55,40 ctrl"
        << "55,40 in 45,40 out 75,40" << false << QStringList{draw};
    // The outgoing handle now points straight down, so the incoming one points straight up and
    // keeps its length of 10: (50, 20).
    QTest::newRow("the outgoing handle turns the incoming one at its own length")
        << smooth << false << true << "press 70,30 ctrl; move 50,50 ctrl; release 50,50 ctrl"
        << "50,30 in 50,20 out 50,50" << false << QStringList{draw};
    // The same rule the other way round: the outgoing handle keeps its length of 20 and ends at
    // (50, 10).
    QTest::newRow("the incoming handle turns the outgoing one at its own length")
        << smooth << false << true << "press 40,30 ctrl; move 50,40 ctrl; release 50,40 ctrl"
        << "50,30 in 50,40 out 50,10" << false << QStringList{draw};
    QTest::newRow("Alt leaves the opposite handle")
        << smooth << false << true << "press 70,30 ctrl alt; move 50,50 ctrl alt; release 50,50 ctrl alt"
        << "50,30 in 40,30 out 50,50" << false << QStringList{draw};
    // An incoming handle on the anchor has length 0, so there is nothing to turn and the point
    // stays a corner on that side.
    QTest::newRow("a corner side never moves")
        << "50,30 in 50,30 out 70,30" << false << true << "press 70,30 ctrl; move 50,50 ctrl; release 50,50 ctrl"
        << "50,30 in 50,30 out 50,50" << false << QStringList{draw};
    // A handle of length 0 has no direction from which the opposite one could be turned, so that
    // one keeps its place.
    QTest::newRow("a handle dropped on the anchor leaves the opposite one")
        << smooth << false << true << "press 70,30 ctrl; move 50,30 ctrl; release 50,30 ctrl"
        << "50,30 in 40,30 out 50,30" << false << QStringList{draw};
    QTest::newRow("Ctrl+click on empty canvas records nothing")
        << "20,20; 60,20" << false << true << "click 100,80 ctrl" << "20,20; 60,20" << false << QStringList{};
    // A press and release without a move leaves the path as it was, so no undo step may appear for
    // it.
    QTest::newRow("Ctrl+click on a point without moving records nothing")
        << "20,20; 60,20" << false << true << "click 60,20 ctrl" << "20,20; 60,20" << false << QStringList{};
    // Both points are within reach of the press, and the later one is picked. It moves by the
    // pointer's travel of (-10, -10), from (41, 41) to (31, 31), and does not jump to the pointer.
    QTest::newRow("overlapping points: the newest is taken")
        << "40,40; 41,41" << false << true << "press 40,40 ctrl; move 30,30 ctrl; release 30,30 ctrl"
        << "40,40; 31,31" << false << QStringList{draw};
    QTest::newRow("editing a closed path keeps it closed")
        << "20,20; 60,20; 40,60" << true << true << "press 40,60 ctrl; move 40,70 ctrl; release 40,70 ctrl"
        << "20,20; 60,20; 40,70" << true << QStringList{draw};
    // The click is 1.5 and 1.4 canvas pixels away from (100, 50), the centre of the canvas, and is
    // drawn onto it.
    QTest::newRow("a new point snaps")
        << "" << false << true << "click 101.5,48.6" << "100,50" << false << QStringList{draw};
    // Only the anchor snaps. The outgoing handle stays at (1.5, 1.5) although the canvas corner is
    // as near, and the incoming one mirrors it through the snapped anchor: 200 - 1.5 and 100 -
    // 1.5.
    QTest::newRow("a pulled handle does not snap")
        << "" << false << true << "press 101.5,48.6; move 1.5,1.5; release 1.5,1.5"
        << "100,50 in 198.5,98.5 out 1.5,1.5" << false << QStringList{draw};
    // (99, 49) is closer to the centre than the click that snapped above, yet the moved point
    // keeps its exact place.
    QTest::newRow("a dragged point does not snap")
        << "20,20" << false << true << "press 20,20 ctrl; move 99,49 ctrl; release 99,49 ctrl" << "99,49" << false
        << QStringList{draw};
    QTest::newRow("without snapping a new point stays")
        << "" << false << false << "click 101.5,48.6" << "101.5,48.6" << false << QStringList{draw};
}

void CanvasPenTest::gestures()
{
    QFETCH(QString, path);
    QFETCH(bool, closed);
    QFETCH(bool, snapping);
    QFETCH(QString, script);
    QFETCH(QString, expected);
    QFETCH(bool, expectClosed);
    QFETCH(QStringList, labels);

    view->setSnapping(snapping);
    startWith(path, closed);
    run(script);
    QCOMPARE(pathText(doc->currentPathPoints()), expected);
    QCOMPARE(doc->isPathClosed(), expectClosed);
    QCOMPARE(historyLabels(*doc), labels);
    // After any gesture, even one that changed nothing, the view must hold neither a working copy
    // nor a drag.
    QVERIFY(!CanvasViewTestAccess::penEditing(*view));
    QCOMPARE(CanvasViewTestAccess::dragState(*view), CanvasViewTestAccess::Drag::none);
}

void CanvasPenTest::removeLastPoint_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("labels");

    // Removing from a closed path first only opens it; the points and their handles stay until the
    // next call.
    QTest::newRow("a closed path reopens") << "20,20; 60,20 in 50,10 out 70,30" << true << true
                                           << "20,20; 60,20 in 50,10 out 70,30" << QStringList{"パスを開く"};
    QTest::newRow("an open path loses its last point")
        << "20,20; 60,20; 40,60" << false << true << "20,20; 60,20" << QStringList{"パスの点を削除"};
    QTest::newRow("the last point goes too") << "20,20" << false << true << "" << QStringList{"パスの点を削除"};
    // With nothing to remove the call returns false and records no history step.
    QTest::newRow("an empty path does nothing") << "" << false << false << "" << QStringList{};
}

void CanvasPenTest::removeLastPoint()
{
    QFETCH(QString, path);
    QFETCH(bool, closed);
    QFETCH(bool, result);
    QFETCH(QString, expected);
    QFETCH(QStringList, labels);

    startWith(path, closed);
    QCOMPARE(view->removeLastPathPoint(), result);
    QCOMPARE(pathText(doc->currentPathPoints()), expected);
    // Holds for every row: a closed path has been opened and the open ones stay open.
    QVERIFY(!doc->isPathClosed());
    QCOMPARE(historyLabels(*doc), labels);

    // Without a live document there is nothing to remove.
    doc.reset();
    // Here the view outlives its document, the reverse of the order in cleanup(), and the call has
    // to return false instead of reaching for it.
    QVERIFY(!view->removeLastPathPoint());
}

void CanvasPenTest::hitTolerance_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QPointF>("offset"); // item pixels from the target
    QTest::addColumn<int>("index");
    // 0 is the anchor, 1 the incoming and 2 the outgoing handle. Rows that expect a miss use -1
    // for both index and part.
    QTest::addColumn<int>("part");

    // The same offsets must give the same answers at both zooms, which shows that the reach is
    // measured on screen and not on the canvas.
    for (double zoom : {0.25, 4.0}) {
        const QString z = QStringLiteral("zoom %1: ").arg(zoom);
        QTest::newRow(qPrintable(z + "anchor")) << zoom << "anchor" << QPointF(0, 0) << 0 << 0;
        // Six pixels off on both axes at once is about 8.5 pixels away and still a hit, so the
        // reach is a square tested per axis, not a circle.
        QTest::newRow(qPrintable(z + "anchor at 6, 6")) << zoom << "anchor" << QPointF(6, -6) << 0 << 0;
        QTest::newRow(qPrintable(z + "anchor missed at 6.5")) << zoom << "anchor" << QPointF(6.5, 0) << -1 << -1;
        QTest::newRow(qPrintable(z + "anchor missed at 6.5 down")) << zoom << "anchor" << QPointF(0, 6.5) << -1 << -1;
        QTest::newRow(qPrintable(z + "outgoing handle at 6")) << zoom << "out" << QPointF(-6, 6) << 0 << 2;
        QTest::newRow(qPrintable(z + "outgoing handle missed")) << zoom << "out" << QPointF(-6.5, 0) << -1 << -1;
        QTest::newRow(qPrintable(z + "incoming handle at 6")) << zoom << "in" << QPointF(6, 6) << 0 << 1;
        QTest::newRow(qPrintable(z + "second point's anchor")) << zoom << "second" << QPointF(-5, 5) << 1 << 0;
    }
}

void CanvasPenTest::hitTolerance()
{
    QFETCH(double, zoom);
    QFETCH(QString, target);
    QFETCH(QPointF, offset);
    QFETCH(int, index);
    QFETCH(int, part);

    // At zoom 0.25 the anchor lies at item (23, 14.5), the incoming handle 25 pixels below it and
    // the outgoing one 30 to the right, so the squares of 6 around them do not meet.
    CanvasViewTestAccess::setView(*view, zoom, QPointF(13, 7));
    // The handles lie far enough from the anchor to stay apart at the smallest zoom.
    startWith(QStringLiteral("40,30 in 40,130 out 160,30; 400,300"), false);
    // These must match the points of the path above. Some lie outside the 200 x 100 canvas, and
    // they can be hit all the same.
    const QMap<QString, QPointF> targets{{QStringLiteral("anchor"), QPointF(40, 30)},
                                         {QStringLiteral("out"), QPointF(160, 30)},
                                         {QStringLiteral("in"), QPointF(40, 130)},
                                         {QStringLiteral("second"), QPointF(400, 300)}};
    int hitPart = -1;
    // The offset is added after the conversion to item coordinates, so the zoom does not scale it.
    const int hit = CanvasViewTestAccess::penHitTest(*view, view->toItem(targets.value(target)) + offset, hitPart);
    QCOMPARE(hit, index);
    // The part is compared only on a hit; for a miss the returned index alone counts.
    if (index >= 0)
        QCOMPARE(hitPart, part);
}

void CanvasPenTest::undoRedoRestoresThePath()
{
    startWith(QString(), false);
    // The list starts with the empty path and gains one entry per gesture, so states[i] is the
    // path after i gestures. The closed flags run in parallel.
    QList<QVariantList> states{doc->currentPathPoints()};
    QList<bool> closedStates{false};
    for (const QString &step : {QStringLiteral("click 20,20"), QStringLiteral("press 60,20; move 70,10; release 70,10"),
                                QStringLiteral("click 40,70"), QStringLiteral("click 20,20")}) {
        run(step);
        states << doc->currentPathPoints();
        closedStates << doc->isPathClosed();
    }
    // Confirms that the four gestures did what the rest relies on: three points, the second with
    // handles mirrored through (60, 20), and a last click that closed the path.
    QCOMPARE(pathText(states.last()), QStringLiteral("20,20; 60,20 in 50,30 out 70,10; 40,70"));
    QVERIFY(closedStates.last());

    // Five states are linked by four undo steps. The loop starts one before the last state and
    // ends at the empty path.
    for (qsizetype i = states.size() - 2; i >= 0; --i) {
        doc->undo();
        QCOMPARE(doc->currentPathPoints(), states.at(i));
        QCOMPARE(doc->isPathClosed(), closedStates.at(i));
    }
    // Going forward again must return the same points and closed flag at each step, the last one
    // included.
    for (qsizetype i = 1; i < states.size(); ++i) {
        doc->redo();
        QCOMPARE(doc->currentPathPoints(), states.at(i));
        QCOMPARE(doc->isPathClosed(), closedStates.at(i));
    }

    // The next gesture starts from the document's path as the undo left it.
    doc->undo();
    // The first undo took back the closing and this one the third point, so the click that follows
    // has to extend the path of two points.
    doc->undo();
    run(QStringLiteral("click 90,80"));
    QCOMPARE(pathText(doc->currentPathPoints()), QStringLiteral("20,20; 60,20 in 50,30 out 70,10; 90,80"));
    // A new step after an undo discards the undone ones.
    QVERIFY(!doc->canRedo());
}

void CanvasPenTest::toolChangeDropsTheWorkingCopy()
{
    startWith(QString(), false);
    run(QStringLiteral("click 20,20; click 60,20"));
    // Kept for comparison after the tool change, which must neither add a step nor remove one.
    const QStringList labels = historyLabels(*doc);

    // The point is dragged away, then the tool changes before the release.
    run(QStringLiteral("press 60,20 ctrl; move 90,70 ctrl"));
    // The drag lives only in the view's working copy so far; the document still has the point at
    // (60, 20).
    QVERIFY(CanvasViewTestAccess::penEditing(*view));
    view->setTool(QStringLiteral("brush"));
    QVERIFY(!CanvasViewTestAccess::penEditing(*view));
    QCOMPARE(pathText(doc->currentPathPoints()), QStringLiteral("20,20; 60,20"));
    QCOMPARE(historyLabels(*doc), labels);

    // An undo while another tool is current; the pen then shows and takes the document's path.
    doc->undo();
    // The undo took away the point at (60, 20), so the document has one point left when the pen
    // returns.
    view->setTool(QStringLiteral("pen"));
    // With the pointer marked as outside, no line to it is drawn that could colour the pixels read
    // below.
    CanvasViewTestAccess::setCursor(*view, QPointF(), false);
    int part = -1;
    // Three places are tried: where the point was dragged but never stored, where it was stored
    // and then undone, and where the remaining point is. Only the last may answer.
    QCOMPARE(CanvasViewTestAccess::penHitTest(*view, view->toItem(QPointF(90, 70)), part), -1);
    QCOMPARE(CanvasViewTestAccess::penHitTest(*view, view->toItem(QPointF(60, 20)), part), -1);
    QCOMPARE(CanvasViewTestAccess::penHitTest(*view, view->toItem(QPointF(20, 20)), part), 0);
    const QImage shown = paintView(*view);
    // The painted overlay has to agree with the hit test: background at item (190, 150) and (130,
    // 50), and the first anchor's blue at (50, 50).
    QVERIFY(near(shown.pixel(view->toItem(QPointF(90, 70)).toPoint()), kBackground));
    QVERIFY(near(shown.pixel(view->toItem(QPointF(60, 20)).toPoint()), kBackground));
    QVERIFY(near(shown.pixel(view->toItem(QPointF(20, 20)).toPoint()), QColor(QStringLiteral("#4fb3ff"))));

    // A release that arrives late stores nothing.
    run(QStringLiteral("release 90,70"));
    QCOMPARE(pathText(doc->currentPathPoints()), QStringLiteral("20,20"));
    // Had the late release stored a path, the undone step could no longer be redone.
    QVERIFY(doc->canRedo());
}

void CanvasPenTest::pathChangeDuringGestureDropsIt()
{
    startWith(QString(), false);
    run(QStringLiteral("click 20,20; click 60,20"));
    run(QStringLiteral("press 60,20 ctrl; move 90,70 ctrl"));
    // The path changes under the gesture (an undo by key while the button is held).
    doc->undo();
    // The working copy is dropped as soon as the document's path changes, not when the button is
    // released.
    QVERIFY(!CanvasViewTestAccess::penEditing(*view));
    run(QStringLiteral("release 90,70 ctrl"));
    QCOMPARE(pathText(doc->currentPathPoints()), QStringLiteral("20,20"));
    QVERIFY(doc->canRedo()); // nothing was pushed over the undone step
}

void CanvasPenTest::overlay()
{
    const QColor first(QStringLiteral("#4fb3ff"));
    const QColor handle(QStringLiteral("#9fc9ff"));
    // In item pixels the anchors are at (50, 50), (130, 50) and (90, 130), and the only pulled
    // handle is at (160, 50).
    startWith(QStringLiteral("20,20; 60,20 in 60,20 out 75,20; 40,60"), false);
    QImage image = paintView(*view);
    // The blue marks the point whose click would close the path.
    QVERIFY(near(image.pixel(50, 50), first));              // first anchor of an open path
    QVERIFY(near(image.pixel(130, 50), Qt::white));          // the others white
    QVERIFY(near(image.pixel(90, 130), Qt::white));
    QVERIFY(near(image.pixel(160, 50), handle));             // the outgoing handle's dot
    // (145, 50) is halfway between the anchor at x 130 and the handle at x 160, clear of both
    // markers.
    QVERIFY(bluish(image.pixel(145, 50)));                   // and its line from the anchor
    // The segment between two corner points is a straight line of the path colour.
    QVERIFY(bluish(image.pixel(90, 50)));
    // Ten pixels below the segment and inside the outline: the path is drawn as lines and not
    // filled.
    QVERIFY(near(image.pixel(90, 60), kBackground));

    doc->setPath(doc->currentPathPoints(), true, QStringLiteral("パスを閉じる"));
    image = paintView(*view);
    QVERIFY(near(image.pixel(50, 50), Qt::white)); // closed: nothing left to click for closing

    // Other tools show no path.
    view->setTool(QStringLiteral("brush"));
    image = paintView(*view);
    // The same two places that showed an anchor and a handle must be plain background again.
    QVERIFY(near(image.pixel(50, 50), kBackground));
    QVERIFY(near(image.pixel(160, 50), kBackground));
}

void CanvasPenTest::rubberBand_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<bool>("gesture");
    QTest::addColumn<bool>("band");

    // The only row with a band. Each row after it changes one condition, and that alone has to be
    // enough to hide it.
    QTest::newRow("hovering an open path") << false << true << false << true;
    QTest::newRow("closed path") << true << true << false << false;
    QTest::newRow("pointer off the canvas") << false << false << false << false;
    QTest::newRow("during a gesture") << false << true << true << false;
}

void CanvasPenTest::rubberBand()
{
    QFETCH(bool, closed);
    QFETCH(bool, inside);
    QFETCH(bool, gesture);
    QFETCH(bool, band);

    startWith(QStringLiteral("20,20; 60,20"), closed);
    if (gesture)
        run(QStringLiteral("press 20,80 ctrl")); // a miss: editing, nothing dragged
    // Set after the gesture's press, so the pointer is at the end of the probed line whatever came
    // before.
    CanvasViewTestAccess::setCursor(*view, QPointF(100, 80), inside);
    const QImage image = paintView(*view);
    // Along the line from the last anchor (130, 50) to the pointer (210, 170), clear of the anchor.
    int tinted = 0;
    // About 70 samples between 20 and 90 percent of the way. The first is some 29 item pixels from
    // the anchor, too far for its marker to be counted.
    for (double t = 0.2; t <= 0.9; t += 0.01) {
        const QRgb c = image.pixel(QPointF(130 + 80 * t, 50 + 120 * t).toPoint());
        if (bluish(c))
            ++tinted;
    }
    // The band needs only more than 10 tinted samples, so it does not have to colour every one.
    // Without a band the check below is stricter and allows none.
    QCOMPARE(tinted > 10, band);
    if (!band)
        QCOMPARE(tinted, 0);
}

// As the test class is defined in this source file, its moc output is included here as well.
QTEST_MAIN(CanvasPenTest)
#include "tst_canvaspen.moc"

// Pointer input of the canvas view: the press/move/release table of every tool with the modifier
// table, the pressure and tilt rules for mouse and pen, the hand tool and the temporary hand, and
// the gestures that must be closed before another begins.
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"
#include "viewaccess.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTabletEvent>
#include <QtTest>

using Canvas::CanvasView;
using Canvas::CanvasViewTestAccess;
using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::mouseEvent;
using TestSupport::pixelLayer;
using TestSupport::RecordingOperations;
using TestSupport::stylusDevice;
using Drag = CanvasView::DragState;

// The modifiers column of toolTable_data() keeps its values as QVariants, so the flags type has to
// be known to the meta type system. The macro must stay at global scope, outside the namespace
// below.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// A 200 x 100 document with a white background and the active layer "a" (50 x 40 at 5, 5).
void fillDocument(Document &doc)
{
    DocumentTestAccess::size(doc) = QSize(200, 100);
    // With the view that init() sets up, the usual press at item (50, 30) is canvas (20, 10),
    // which lies inside layer "a" (x 5 to 55, y 5 to 45). The offset of (5, 5) is also the start
    // value behind each moveLayerTo in the tool table.
    DocumentTestAccess::layers(doc) = {pixelLayer(QStringLiteral("bg"), QSize(200, 100), Qt::white),
                                       pixelLayer(QStringLiteral("a"), QSize(50, 40), Qt::red, 5, 5)};
    // The active id must name one of the layers just set. The move tests read the position of this
    // layer, not of the background.
    DocumentTestAccess::activeId(doc) = QStringLiteral("a");
}

// Runs "press x,y; move x,y; release x,y" (item coordinates, left button) on the view.
void runScript(CanvasView &view, const QString &script, Qt::KeyboardModifiers modifiers,
               const QPointingDevice *device = QPointingDevice::primaryPointingDevice())
{
    // Each step must be one word, one space and "x,y", or the at() calls run past the list. Empty
    // steps are skipped, so a trailing semicolon does no harm. A script need not be a whole
    // gesture: without a release the drag stays open in the view, and the next call can carry on
    // with "move" or "release".
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = step.trimmed().split(QLatin1Char(' '));
        const QStringList xy = parts.at(1).split(QLatin1Char(','));
        const QPointF pos(xy.at(0).toDouble(), xy.at(1).toDouble());
        if (parts.at(0) == QLatin1String("press")) {
            QMouseEvent e = mouseEvent(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, modifiers, device);
            CanvasViewTestAccess::press(view, &e);
        } else if (parts.at(0) == QLatin1String("move")) {
            // As Qt reports it, a move has no causing button but the left one is still held. The
            // release below is the reverse: it names the left button and has no button held any
            // more.
            QMouseEvent e = mouseEvent(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, modifiers, device);
            CanvasViewTestAccess::move(view, &e);
        } else {
            // Any word other than "press" or "move" ends up here, so a misspelled step acts as a
            // release.
            QMouseEvent e = mouseEvent(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, modifiers, device);
            CanvasViewTestAccess::release(view, &e);
        }
    }
}

// Sends a tablet reading to the window, not to the view, which picks it up by watching the window
// it is in. The view must therefore be parented into that window first. The fixed position (5, 5)
// plays no part in the tests, which look only at pressure and tilt.
void sendTablet(QQuickWindow &window, double pressure, double tiltX, double tiltY,
                const QPointingDevice *device = stylusDevice())
{
    QTabletEvent event(QEvent::TabletMove, device, QPointF(5, 5), QPointF(5, 5), pressure, float(tiltX),
                       float(tiltY), 0, 0, 0, Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
    // sendEvent() delivers at once, so the reading is already stored when this returns and a press
    // can follow directly.
    QCoreApplication::sendEvent(&window, &event);
}

} // namespace

// Drives the view with hand-made pointer events and compares what it asks of the document. Most
// tests let RecordingOperations write each request as a line into calls, so the expected text is
// the exact sequence; the last three tests put in the real Canvas::ToolOperations and look at the
// document itself. Each test function and each data row starts from the fixture that init()
// builds, so no gesture or reading of the fixture carries over.
class CanvasInputTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void toolTable_data();
    void toolTable();
    void rightButton();
    void handToolPans();
    void temporaryHandPans();
    void panDuringGestureClosesIt_data();
    void panDuringGestureClosesIt();
    void toolChangeEndsGesture();
    void liquifyRepeat();
    void pressure_data();
    void pressure();
    void pressureOfPenEvents();
    void tiltReachesStroke();
    void eyedropperSetsColour();
    void textRequest();
    void doubleClickIsPress();
    void hoverTracksPointer();
    void cursorShapes_data();
    void cursorShapes();
    void paintsOnTheDocument();
    void movesTheLayer();
    void selectsOnTheDocument();

private:
    TestSupport::TempEnvironment m_env;
    // Tablet readings count as fresh for 150 ms on this clock, which moves only when a test says.
    TestSupport::ManualClock m_clock;
    // The view holds a plain pointer to the document, so the document has to outlive it. The
    // member order ensures that as well as cleanup() does, since members are destroyed in reverse
    // order.
    std::unique_ptr<Document> doc;
    std::unique_ptr<CanvasView> view;
    // Written by the recorder through a pointer. The list is declared after the view and would be
    // destroyed before it, but cleanup() has already dropped the view, and the recorder with it,
    // by then.
    QStringList calls;
    // Not owned: it points at the recorder handed to the view, and lets a test set how the
    // recorder answers (opens, picked). Once a test gives the view other operations, it must not
    // be used any more.
    RecordingOperations *ops = nullptr;
};

// Qt Test runs this before every test function and again before every data row.
void CanvasInputTest::init()
{
    doc = std::make_unique<Document>();
    fillDocument(*doc);
    view = std::make_unique<CanvasView>();
    // At zoom 2 and pan (10, 10) the 200 x 100 canvas covers item (10, 10) to (410, 210). The view
    // is larger than that, so points beside the canvas can be pressed on all sides.
    view->setSize(QSizeF(500, 300));
    view->setDocument(doc.get());
    auto recorder = std::make_unique<RecordingOperations>(&calls);
    // The raw pointer has to be taken before the move, which leaves the local recorder pointer
    // null.
    ops = recorder.get();
    view->setToolOperations(std::move(recorder));
    // Item point = canvas point * 2 + (10, 10).
    CanvasViewTestAccess::setView(*view, 2.0, QPointF(10, 10));
    // Drops whatever the setup itself recorded, so a test sees only the calls it causes.
    calls.clear();
}

void CanvasInputTest::cleanup()
{
    // The view goes first because it still points at the document; with it goes the recorder that
    // writes into calls.
    view.reset();
    doc.reset();
    ops = nullptr;
}

// Each row is one gesture: the tool is chosen, the properties set, the script run with the
// modifiers held, and the recorded calls compared as a whole. An empty expected list is therefore
// a real check that the document is left alone.
void CanvasInputTest::toolTable_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // What the recorder answers when a gesture asks to begin. With false the view must drop the
    // gesture at once, without points and without a closing call.
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expected");

    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier,
                                ctrl = Qt::ControlModifier;
    const QVariantMap plain;
    // Snapping would pull points and layers to nearby lines and change the expected numbers, so
    // the geometry rows turn it off.
    const QVariantMap noSnap{{QStringLiteral("snapping"), false}};
    const QVariantMap mask{{QStringLiteral("editMask"), true}};
    // Canvas points are (item - 10) / 2 here, so this drag goes from canvas (20, 10) to (30, 10).
    // The press gives the first stroke point and the move the second; the release at the same
    // place adds none.
    const QString drag = QStringLiteral("press 50,30; move 70,30; release 70,30");
    const QString stroke = QStringLiteral("strokeTo 20,10 p=1 tilt=0,0");
    const QString stroke2 = QStringLiteral("strokeTo 30,10 p=1 tilt=0,0");
    // Builds the opening line of a stroke. The edit number is 1 when the stroke goes to the layer
    // mask and 0 when it goes to the layer; size, hardness and opacity are the view's defaults,
    // which no row changes.
    auto begin = [](const QString &tool, int edit, const QString &options) {
        return QStringLiteral("beginBrushStroke %1 size=24 hard=0.8 op=1 edit=%2 options=%3").arg(tool).arg(edit).arg(options);
    };

    QTest::newRow("brush") << "brush" << plain << none << true << drag
                           << QStringList{begin("brush", 0, "brush"), stroke, stroke2, "endBrushStroke"};
    QTest::newRow("brush on the mask") << "brush" << mask << none << true << drag
                                       << QStringList{begin("brush", 1, "brush"), stroke, stroke2, "endBrushStroke"};
    QTest::newRow("eraser") << "eraser" << plain << none << true << drag
                            << QStringList{begin("eraser", 0, "brush"), stroke, stroke2, "endBrushStroke"};
    // editMask is on, yet edit stays 0: the AI tools paint their own mask and pay no heed to the
    // setting.
    QTest::newRow("ai never on the mask") << "ai" << mask << none << true << drag
                                          << QStringList{begin("ai", 0, "none"), stroke, stroke2, "endBrushStroke"};
    // Alt turns the AI brush into its eraser, so the opening call is the same as that of the
    // ai-erase tool in the next row.
    QTest::newRow("ai with Alt erases") << "ai" << plain << alt << true << drag
                                        << QStringList{begin("ai-erase", 0, "none"), stroke, stroke2, "endBrushStroke"};
    QTest::newRow("ai-erase tool") << "ai-erase" << plain << none << true << drag
                                   << QStringList{begin("ai-erase", 0, "none"), stroke, stroke2, "endBrushStroke"};
    QTest::newRow("retouch never on the mask") << "dodge" << mask << none << true << drag
                                               << QStringList{begin("dodge", 0, "brush"), stroke, stroke2, "endBrushStroke"};
    // The begin is refused, so neither the points nor endBrushStroke may follow. An end without a
    // begin would close something that was never opened.
    QTest::newRow("refused stroke") << "brush" << plain << none << false << drag << QStringList{begin("brush", 0, "brush")};

    // With Alt the press only sets the source. The move and release of the same drag must not
    // start a stroke.
    QTest::newRow("clone source with Alt") << "clone" << plain << alt << true << drag
                                           << QStringList{"setCloneSource 20,10"};
    // Clone and heal share one opening call and differ in the heal flag. The all flag follows
    // sampleAll, which is on unless a row turns it off, as the heal row does.
    QTest::newRow("clone") << "clone" << plain << none << true << drag
                           << QStringList{"beginCloneStroke heal=0 20,10 size=24 all=1", stroke, stroke2, "endBrushStroke"};
    QTest::newRow("heal, this layer") << "heal" << QVariantMap{{"sampleAll", false}} << none << true << drag
                                      << QStringList{"beginCloneStroke heal=1 20,10 size=24 all=0", stroke, stroke2,
                                                     "endBrushStroke"};
    QTest::newRow("liquify") << "liquify" << plain << none << true << drag
                             << QStringList{"beginLiquify push size=24 strength=1", "liquifyStroke 20,10 p=1",
                                            "liquifyStroke 30,10 p=1", "endLiquifyStroke"};
    QTest::newRow("liquify refused") << "liquify" << plain << none << false << drag
                                     << QStringList{"beginLiquify push size=24 strength=1"};

    // The active layer starts at (5, 5); canvas deltas are half the item deltas.
    QTest::newRow("move") << "move" << noSnap << none << true << "press 50,30; move 70,38; release 70,38"
                          << QStringList{"beginLayerMove", "moveLayerTo 15,9", "endLayerMove"};
    // The drag is (20, 8) in item pixels, (10, 4) on the canvas. The longer axis is x, so the
    // layer goes from 5 to 15 there and y stays at 5.
    QTest::newRow("move Shift keeps the longer axis") << "move" << noSnap << shift << true
                                                      << "press 50,30; move 70,38; release 70,38"
                                                      << QStringList{"beginLayerMove", "moveLayerTo 15,5", "endLayerMove"};
    // Both deltas are 5 canvas pixels. On a tie x is the axis that is held, so the layer ends at
    // (5, 10).
    QTest::newRow("move Shift, equal axes keep the vertical")
        << "move" << noSnap << shift << true << "press 50,30; move 60,40; release 60,40"
        << QStringList{"beginLayerMove", "moveLayerTo 5,10", "endLayerMove"};
    // The canvas delta is (2.5, -2.5), rounded to (3, -3) before it is added to (5, 5), which
    // gives (8, 2). Rounding the sum instead would turn y = 2.5 into 3, so the order of the two
    // steps matters.
    QTest::newRow("move halves away from zero") << "move" << noSnap << none << true
                                                << "press 50,30; move 55,25; release 55,25"
                                                << QStringList{"beginLayerMove", "moveLayerTo 8,2", "endLayerMove"};
    QTest::newRow("move refused") << "move" << noSnap << none << false << "press 50,30; move 55,25; release 55,25"
                                  << QStringList{"beginLayerMove"};

    const QString box = QStringLiteral("press 50,30; move 90,70; release 90,70");
    QTest::newRow("rectangle") << "rect-select" << noSnap << none << true << box
                               << QStringList{"selectShape 20,10 20x20 replace"};
    QTest::newRow("rectangle Shift") << "rect-select" << noSnap << shift << true << box
                                     << QStringList{"selectShape 20,10 20x20 add"};
    QTest::newRow("rectangle Alt") << "rect-select" << noSnap << alt << true << box
                                   << QStringList{"selectShape 20,10 20x20 subtract"};
    QTest::newRow("rectangle Shift+Alt") << "rect-select" << noSnap << (shift | alt) << true << box
                                         << QStringList{"selectShape 20,10 20x20 intersect"};
    QTest::newRow("rectangle click clears") << "rect-select" << noSnap << none << true << "press 50,30; release 50,30"
                                            << QStringList{"deselect"};
    // A plain click drops the selection, but with a modifier the user means to add to or cut from
    // it, so a click that draws nothing must leave it as it is.
    QTest::newRow("rectangle click Shift keeps") << "rect-select" << noSnap << shift << true
                                                 << "press 50,30; release 50,30" << QStringList{};
    // The pointer moves by (1, 1) item pixel only. That is still a click, so the shaky hand clears
    // the selection instead of making a tiny one.
    QTest::newRow("rectangle under 3 item pixels") << "rect-select" << noSnap << none << true
                                                   << "press 50,30; move 51,31; release 51,31" << QStringList{"deselect"};
    // This is a real drag of 8 item pixels from canvas (-5, -5) to (-1, -1), so it is no click and
    // must not deselect. It covers nothing of the canvas, so it must not select either.
    QTest::newRow("rectangle beside the canvas") << "rect-select" << noSnap << none << true
                                                 << "press 0,0; move 8,8; release 8,8" << QStringList{};
    // The drag is 20 x 10 canvas pixels and the longer side sets the square, hence 20 x 20. Ctrl
    // does the squaring along with Shift, while Shift keeps its own meaning and the mode is still
    // add.
    QTest::newRow("Shift+Ctrl square") << "rect-select" << noSnap << (shift | ctrl) << true
                                       << "press 50,30; move 90,50; release 90,50"
                                       << QStringList{"selectShape 20,10 20x20 add"};
    QTest::newRow("Shift+Ctrl circle") << "ellipse-select" << noSnap << (shift | ctrl) << true
                                       << "press 50,30; move 90,50; release 90,50"
                                       << QStringList{"selectShape 20,10 20x20 add"};
    QTest::newRow("ellipse") << "ellipse-select" << noSnap << none << true << "press 50,30; move 90,50; release 90,50"
                             << QStringList{"selectShape 20,10 20x10 replace"};

    // On the canvas the path runs through (20, 10), (40, 10), (40, 30) and (20, 30). The recorder
    // writes only position and size, so the expected text gives the outline's bounds and not its
    // points.
    const QString loop = QStringLiteral("press 50,30; move 90,30; move 90,70; release 50,70");
    QTest::newRow("lasso") << "lasso" << noSnap << none << true << loop << QStringList{"selectShape 20,10 20x20 replace"};
    QTest::newRow("lasso click clears") << "lasso" << noSnap << none << true << "press 50,30; release 50,30"
                                        << QStringList{"deselect"};
    // The path is 40 item pixels wide but only 1 high. It counts as a click, so without a modifier
    // it clears the selection and with Alt, in the next row, it keeps it.
    QTest::newRow("lasso too flat clears") << "lasso" << noSnap << none << true
                                           << "press 50,30; move 90,30; release 90,31" << QStringList{"deselect"};
    QTest::newRow("lasso too flat, Alt keeps") << "lasso" << noSnap << alt << true
                                               << "press 50,30; move 90,30; release 90,31" << QStringList{};
    // The AI lasso marks the AI mask and not the selection, so it has no modes beyond subtract,
    // which Alt turns on.
    QTest::newRow("AI lasso") << "ai-lasso" << noSnap << none << true << loop
                              << QStringList{"lassoAiMask 20,10 20x20 subtract=0"};
    QTest::newRow("AI lasso Alt") << "ai-lasso" << noSnap << alt << true << loop
                                  << QStringList{"lassoAiMask 20,10 20x20 subtract=1"};
    // Unlike the plain lasso, a click here must not call deselect, since the selection is not what
    // this tool edits.
    QTest::newRow("AI lasso click") << "ai-lasso" << noSnap << none << true << "press 50,30; release 50,30"
                                    << QStringList{};
    // The loop lies wholly off the canvas, from (-5, -5) to (-1, -1), yet is large enough not to
    // be a click. As with the rectangle, neither a selection nor a deselect may follow.
    QTest::newRow("lasso beside the canvas") << "lasso" << noSnap << none << true
                                             << "press 0,0; move 8,0; move 8,8; release 0,8" << QStringList{};

    // The point is chosen between two whole pixels. The expected (20, 10) shows that a click takes
    // the pixel it lies in, while the hover position in hoverTracksPointer() is rounded.
    const QString click = QStringLiteral("press 51,31; release 51,31"); // canvas (20.5, 10.5)
    QTest::newRow("wand") << "wand" << plain << none << true << click
                          << QStringList{"selectSimilar 20,10 tol=32 replace contiguous=1 all=1"};
    // Ctrl switches contiguous off and leaves the mode at replace. Shift and Alt below do the
    // opposite: they change the mode and keep contiguous on.
    QTest::newRow("wand Ctrl") << "wand" << plain << ctrl << true << click
                               << QStringList{"selectSimilar 20,10 tol=32 replace contiguous=0 all=1"};
    QTest::newRow("wand Shift") << "wand" << plain << shift << true << click
                                << QStringList{"selectSimilar 20,10 tol=32 add contiguous=1 all=1"};
    QTest::newRow("wand Alt") << "wand" << plain << alt << true << click
                              << QStringList{"selectSimilar 20,10 tol=32 subtract contiguous=1 all=1"};
    QTest::newRow("wand Shift+Alt") << "wand" << plain << (shift | alt) << true << click
                                    << QStringList{"selectSimilar 20,10 tol=32 intersect contiguous=1 all=1"};
    // The tolerance of 10 arrives through the property. The wand rows set none and so show the
    // default of 32.
    QTest::newRow("fill") << "fill" << QVariantMap{{"tolerance", 10}} << none << true << click
                          << QStringList{"bucketFill 20,10 tol=10 all=1"};
    QTest::newRow("eyedropper") << "eyedropper" << plain << none << true << click << QStringList{"pickColor 20,10"};

    QTest::newRow("gradient") << "gradient" << noSnap << none << true << "press 50,30; move 70,36; release 70,36"
                              << QStringList{"fillGradient 20,10 -> 30,13 linear op=1"};
    // The canvas vector (10, 3) is 10.44 long at about 17 degrees. The nearest step of 45 degrees
    // is 0, and the length is kept, so the end is (30.44, 10) and not (30, 10).
    QTest::newRow("gradient Shift in 45 degree steps") << "gradient" << noSnap << shift << true
                                                       << "press 50,30; move 70,36; release 70,36"
                                                       << QStringList{"fillGradient 20,10 -> 30.44,10 linear op=1"};
    // Panning concerns the view alone, so nothing reaches the operations.
    QTest::newRow("hand") << "hand" << plain << none << true << drag << QStringList{};
    QTest::newRow("text") << "text" << plain << none << true << drag << QStringList{};
    // The press sets the anchor at (20, 10). The drag pulls the out handle to the pointer at (30,
    // 10) and mirrors the in handle to (10, 10) on the other side.
    QTest::newRow("pen") << "pen" << plain << none << true << drag
                         << QStringList{"setPath [20,10 in 10,10 out 30,10] closed=0 ペンでパスを描く"};
    // Alt breaks the mirror: the out handle follows the pointer while the in handle stays on the
    // anchor.
    QTest::newRow("pen Alt") << "pen" << plain << alt << true << drag
                             << QStringList{"setPath [20,10 in 20,10 out 30,10] closed=0 ペンでパスを描く"};
    QTest::newRow("unknown tool") << "spray" << plain << none << true << drag << QStringList{};
}

void CanvasInputTest::toolTable()
{
    QFETCH(QString, tool);
    QFETCH(QVariantMap, properties);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, opens);
    QFETCH(QString, script);
    QFETCH(QStringList, expected);

    view->setTool(tool);
    // For a name that is not declared, setProperty() adds a dynamic property and returns false.
    // The check thus catches a misspelled property, which would otherwise leave the row running
    // with the default.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        QVERIFY(view->setProperty(it.key().toUtf8().constData(), it.value()));
    ops->opens = opens;
    // Cleared after the tool and properties are set, so that only the gesture's own calls are
    // compared.
    calls.clear();
    runScript(*view, script, modifiers);
    QCOMPARE(calls, expected);
    // The drag must be over in every row, also when the begin was refused or the tool is unknown,
    // or the next press would find a gesture still open.
    QCOMPARE(CanvasViewTestAccess::dragState(*view), Drag::none);
}

void CanvasInputTest::rightButton()
{
    // No tool is set, so the brush is active. The right button must not paint, and since mouse
    // events start out accepted, the view has to ignore the press explicitly to pass it on.
    QMouseEvent press = mouseEvent(QEvent::MouseButtonPress, QPointF(50, 30), Qt::RightButton, Qt::RightButton,
                                   Qt::NoModifier);
    CanvasViewTestAccess::press(*view, &press);
    QVERIFY(!press.isAccepted());
    QVERIFY(calls.isEmpty());
    QCOMPARE(CanvasViewTestAccess::dragState(*view), Drag::none);

    view->setTool(QStringLiteral("hand"));
    // A new event is needed because the first one is already marked as ignored.
    QMouseEvent again = mouseEvent(QEvent::MouseButtonPress, QPointF(50, 30), Qt::RightButton, Qt::RightButton,
                                   Qt::NoModifier);
    CanvasViewTestAccess::press(*view, &again);
    QVERIFY(again.isAccepted());
    QCOMPARE(CanvasViewTestAccess::dragState(*view), Drag::pan);
}

void CanvasInputTest::handToolPans()
{
    view->setTool(QStringLiteral("hand"));
    QCOMPARE(view->cursor().shape(), Qt::OpenHandCursor);
    QSignalSpy viewChanged(view.get(), &CanvasView::viewChanged);
    QMouseEvent press = mouseEvent(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton, Qt::LeftButton,
                                   Qt::NoModifier);
    CanvasViewTestAccess::press(*view, &press);
    QCOMPARE(view->cursor().shape(), Qt::ClosedHandCursor);
    // Continues the press above. The pan follows the pointer's distance from the press, (30, -10)
    // and then (40, -5), so it ends at (10, 10) + (40, -5) = (50, 5). Each move gives one
    // viewChanged.
    runScript(*view, QStringLiteral("move 130,90; move 140,95"), Qt::NoModifier);
    QCOMPARE(view->currentPanOffset(), QPointF(50, 5));
    QCOMPARE(viewChanged.count(), 2);
    QVERIFY(!CanvasViewTestAccess::autoFit(*view));
    runScript(*view, QStringLiteral("release 140,95"), Qt::NoModifier);
    QCOMPARE(view->cursor().shape(), Qt::OpenHandCursor);
    QVERIFY(calls.isEmpty());
    QCOMPARE(view->currentZoom(), 2.0);
}

void CanvasInputTest::temporaryHandPans()
{
    // Space held (the host sets panning): the brush pans instead of painting.
    QSignalSpy settings(view.get(), &CanvasView::settingsChanged);
    view->setPanning(true);
    // Setting the same value again must stay silent, hence one settingsChanged for two calls.
    view->setPanning(true);
    QCOMPARE(settings.count(), 1);
    QCOMPARE(view->cursor().shape(), Qt::OpenHandCursor);
    // The drag of (10, 20) item pixels is added one to one to the pan of (10, 10); the zoom does
    // not scale it.
    runScript(*view, QStringLiteral("press 50,30; move 60,50; release 60,50"), Qt::NoModifier);
    QVERIFY(calls.isEmpty());
    QCOMPARE(view->currentPanOffset(), QPointF(20, 30));
    view->setPanning(false);
    QCOMPARE(view->cursor().shape(), Qt::BlankCursor);
    // The view is panned by now, so the same item point is another canvas point, (15, 0). Only the
    // number of calls is checked for that reason.
    runScript(*view, QStringLiteral("press 50,30; release 50,30"), Qt::NoModifier);
    QCOMPARE(calls.size(), 3); // begin, first point, end
}

void CanvasInputTest::panDuringGestureClosesIt_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("closing");
    QTest::newRow("stroke") << "brush" << "endBrushStroke";
    QTest::newRow("layer move") << "move" << "endLayerMove";
    QTest::newRow("liquify") << "liquify" << "endLiquifyStroke";
}

// A middle press while the left button is still held must first close the open gesture with its
// own end call and only then start to pan. Otherwise the document would be left with a stroke or
// move that nothing ends.
void CanvasInputTest::panDuringGestureClosesIt()
{
    QFETCH(QString, tool);
    QFETCH(QString, closing);
    view->setTool(tool);
    view->setSnapping(false);
    runScript(*view, QStringLiteral("press 50,30; move 60,30"), Qt::NoModifier);
    // Marks where the opening calls end, so that mid(before) holds only what the middle press and
    // the pan add.
    const qsizetype before = calls.size();
    QMouseEvent middle = mouseEvent(QEvent::MouseButtonPress, QPointF(60, 30), Qt::MiddleButton,
                                    Qt::LeftButton | Qt::MiddleButton, Qt::NoModifier);
    CanvasViewTestAccess::press(*view, &middle);
    QCOMPARE(calls.mid(before), QStringList{closing});
    QCOMPARE(CanvasViewTestAccess::dragState(*view), Drag::pan);
    // The liquify repeat must stop along with its stroke, or it would go on sending points after
    // endLiquifyStroke.
    QVERIFY(!CanvasViewTestAccess::liquifyTimerActive(*view));
    // The pan goes on; the release ends it without touching the document.
    runScript(*view, QStringLiteral("move 80,40; release 80,40"), Qt::NoModifier);
    QCOMPARE(calls.mid(before), QStringList{closing});
    // The pan is measured from the middle press at (60, 30) and not from the first press: (10, 10)
    // + (20, 10) = (30, 20).
    QCOMPARE(view->currentPanOffset(), QPointF(30, 20));
}

void CanvasInputTest::toolChangeEndsGesture()
{
    runScript(*view, QStringLiteral("press 50,30; move 60,30"), Qt::NoModifier);
    QCOMPARE(CanvasViewTestAccess::dragState(*view), Drag::stroke);
    calls.clear();
    // Changing the tool in mid-stroke closes the stroke at once, without waiting for the release.
    view->setTool(QStringLiteral("eraser"));
    QCOMPARE(calls, QStringList{"endBrushStroke"});
    QCOMPARE(CanvasViewTestAccess::dragState(*view), Drag::none);
    // The button is still down for the user, so the rest of the drag arrives after the tool
    // change. It must neither reach the eraser nor end the stroke a second time.
    runScript(*view, QStringLiteral("move 70,30; release 70,30"), Qt::NoModifier);
    QCOMPARE(calls, QStringList{"endBrushStroke"});

    // A dropped selection drag leaves no outline behind.
    view->setTool(QStringLiteral("lasso"));
    runScript(*view, QStringLiteral("press 50,30; move 90,30"), Qt::NoModifier);
    view->setTool(QStringLiteral("rect-select"));
    QVERIFY(CanvasViewTestAccess::shapePath(*view).isEmpty());
}

void CanvasInputTest::liquifyRepeat()
{
    view->setTool(QStringLiteral("liquify"));
    runScript(*view, QStringLiteral("press 50,30"), Qt::NoModifier);
    QVERIFY(CanvasViewTestAccess::liquifyTimerActive(*view));
    calls.clear();
    // Calls the repeat by hand instead of waiting. The timer runs for push as well, but push needs
    // a direction, which a resting pointer does not give.
    CanvasViewTestAccess::liquifyTick(*view);
    QVERIFY2(calls.isEmpty(), "push does not act while the pointer rests");
    runScript(*view, QStringLiteral("release 50,30"), Qt::NoModifier);
    QVERIFY(!CanvasViewTestAccess::liquifyTimerActive(*view));

    view->setLiquifyMode(QStringLiteral("bloat"));
    runScript(*view, QStringLiteral("press 50,30"), Qt::NoModifier);
    // Drops the opening call and the point of the press itself, so the first entry below can only
    // come from the repeat.
    calls.clear();
    // The repeat keeps acting at the resting point, every 40 ms.
    QTRY_VERIFY_WITH_TIMEOUT(calls.size() >= 2, 2000);
    QCOMPARE(calls.first(), QStringLiteral("liquifyStroke 20,10 p=1"));
    view->setTool(QStringLiteral("brush"));
    QVERIFY(!CanvasViewTestAccess::liquifyTimerActive(*view));
    QCOMPARE(calls.last(), QStringLiteral("endLiquifyStroke"));
}

void CanvasInputTest::pressure_data()
{
    QTest::addColumn<bool>("pen");
    QTest::addColumn<QString>("tablet");
    QTest::addColumn<double>("expected");
    QTest::newRow("mouse") << false << "none" << 1.0;
    QTest::newRow("mouse 149 ms after tablet data") << false << "fresh" << 0.4;
    QTest::newRow("mouse 150 ms after tablet data") << false << "old" << 1.0;
    // A mouse event Qt makes from the pen shares the pen's event point and so carries its last
    // pressure; before the pen reported any, that reads 1.
    QTest::newRow("pen mouse event, no reading yet") << true << "none" << 1.0;
    QTest::newRow("pen mouse event, fresh reading") << true << "fresh" << 0.4;
    QTest::newRow("pen mouse event, old reading") << true << "old" << 0.4;
}

// Feeds a reading of 0.4, lets the clock run to just inside or just at the limit, and presses. A
// mouse press takes the reading only while it is younger than 150 ms; a press from the pen carries
// its own pressure and does not depend on the clock.
void CanvasInputTest::pressure()
{
    QFETCH(bool, pen);
    QFETCH(QString, tablet);
    QFETCH(double, expected);

    QQuickWindow window;
    view->setParentItem(window.contentItem());
    // Qt keeps the last pressure with the device's event point. A stylus shared between rows would
    // bring an earlier 0.4 into the row that needs a pen without a reading.
    const std::unique_ptr<QPointingDevice> stylus = TestSupport::newStylus();
    if (tablet != QLatin1String("none"))
        sendTablet(window, 0.4, 0, 0, stylus.get());
    m_clock.advance(tablet == QLatin1String("old") ? 150 : 149);

    const QPointingDevice *device = pen ? stylus.get() : QPointingDevice::primaryPointingDevice();
    QMouseEvent check = mouseEvent(QEvent::MouseButtonPress, QPointF(50, 30), Qt::LeftButton, Qt::LeftButton,
                                   Qt::NoModifier, device);
    // Checks what Qt itself puts into the event before the view is asked, so a failure here points
    // at the event and not at the view's rules.
    QCOMPARE(check.points().first().pressure(), pen && tablet != QLatin1String("none") ? 0.4 : 1.0);
    runScript(*view, QStringLiteral("press 50,30"), Qt::NoModifier, device);
    QCOMPARE(CanvasViewTestAccess::pointerPressure(*view), expected);
    // Entry 0 is the opening call and entry 1 the first point. value() gives an empty string when
    // the entry is missing, so the comparison fails instead of running past the list.
    QCOMPARE(calls.value(1), QStringLiteral("strokeTo 20,10 p=%1 tilt=0,0").arg(TestSupport::num(expected)));
    runScript(*view, QStringLiteral("release 50,30"), Qt::NoModifier, device);
    // The window is local and goes before the view does, so the view is taken out of it first.
    view->setParentItem(nullptr);
}

void CanvasInputTest::pressureOfPenEvents()
{
    QQuickWindow window;
    view->setParentItem(window.contentItem());
    // An event that carries the pen's own pressure is taken as it is.
    QTabletEvent own(QEvent::TabletPress, stylusDevice(), QPointF(5, 5), QPointF(5, 5), 0.37, 0, 0, 0, 0, 0,
                     Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(CanvasViewTestAccess::stylusPressure(*view, &own), 0.37);
    // A pen event without pressure takes the last tablet reading while it is fresh.
    sendTablet(window, 0.6, 0, 0);
    QCOMPARE(CanvasViewTestAccess::tabletPressure(*view), 0.6);
    // A pressure of 0 counts as no pressure given. The clock has not moved since the 0.6 was sent,
    // so that reading is still fresh and takes its place.
    QTabletEvent empty(QEvent::TabletMove, stylusDevice(), QPointF(5, 5), QPointF(5, 5), 0.0, 0, 0, 0, 0, 0,
                       Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(CanvasViewTestAccess::stylusPressure(*view, &empty), 0.6);
    // Readings are clamped to 0..1.
    sendTablet(window, 1.5, 0, 0);
    QCOMPARE(CanvasViewTestAccess::tabletPressure(*view), 1.0);
    // Taken out of the window, the view no longer watches its tablet.
    view->setParentItem(nullptr);
    // This reading must not arrive: the pressure stays at the clamped 1.0 from before instead of
    // going to 0.2.
    sendTablet(window, 0.2, 0, 0);
    QCOMPARE(CanvasViewTestAccess::tabletPressure(*view), 1.0);
}

void CanvasInputTest::tiltReachesStroke()
{
    QQuickWindow window;
    view->setParentItem(window.contentItem());
    const std::unique_ptr<QPointingDevice> stylus = TestSupport::newStylus();
    // The reading has to come before the press, which takes pressure and tilt from the latest one.
    // The second reading, sent between press and move, shows that each point takes its own values.
    sendTablet(window, 0.5, 10, -20, stylus.get());
    runScript(*view, QStringLiteral("press 50,30"), Qt::NoModifier, stylus.get());
    sendTablet(window, 0.25, 5, 5, stylus.get());
    runScript(*view, QStringLiteral("move 60,30; release 60,30"), Qt::NoModifier, stylus.get());
    // mid(1, 2) leaves out the opening call. The parentheses around the list are needed because
    // the macro would otherwise split it at the comma.
    QCOMPARE(calls.mid(1, 2), (QStringList{"strokeTo 20,10 p=0.5 tilt=10,-20", "strokeTo 25,10 p=0.25 tilt=5,5"}));
    // Tilt 150 ms old no longer counts; the pen's own last pressure still does.
    m_clock.advance(150);
    calls.clear();
    runScript(*view, QStringLiteral("press 50,30; release 50,30"), Qt::NoModifier, stylus.get());
    QCOMPARE(calls.value(1), QStringLiteral("strokeTo 20,10 p=0.25 tilt=0,0"));
    // A mouse has no pressure of its own: after 150 ms it presses with 1.
    calls.clear();
    runScript(*view, QStringLiteral("press 50,30; release 50,30"), Qt::NoModifier);
    QCOMPARE(calls.value(1), QStringLiteral("strokeTo 20,10 p=1 tilt=0,0"));
    view->setParentItem(nullptr);
}

void CanvasInputTest::eyedropperSetsColour()
{
    view->setTool(QStringLiteral("eyedropper"));
    QSignalSpy picked(view.get(), &CanvasView::colorPicked);
    QSignalSpy settings(view.get(), &CanvasView::settingsChanged);
    runScript(*view, QStringLiteral("press 50,30; release 50,30"), Qt::NoModifier);
    QCOMPARE(picked.count(), 0); // no colour picked (outside the canvas): nothing changes
    QCOMPARE(view->foregroundColor(), QColor(Qt::black));

    // Until now the recorder had no valid colour to give back. From here on its pick succeeds, and
    // the alpha of 128 must come through unchanged.
    ops->picked = QColor(10, 200, 30, 128);
    runScript(*view, QStringLiteral("press 50,30; release 50,30"), Qt::NoModifier);
    QCOMPARE(picked.count(), 1);
    QCOMPARE(picked.first().first().value<QColor>(), QColor(10, 200, 30, 128));
    QCOMPARE(view->foregroundColor(), QColor(10, 200, 30, 128));
    // One in total: the failed pick before it must not have reported a change.
    QCOMPARE(settings.count(), 1);
}

void CanvasInputTest::textRequest()
{
    view->setTool(QStringLiteral("text"));
    QSignalSpy requested(view.get(), &CanvasView::textRequested);
    runScript(*view, QStringLiteral("press 53,33; release 53,33"), Qt::NoModifier); // canvas (21.5, 11.5)
    QCOMPARE(requested.count(), 1);
    // The position is taken down to the pixel the click lies in, (21.5, 11.5) to (21, 11), and not
    // rounded to (22, 12).
    QCOMPARE(requested.first().first().toPoint(), QPoint(21, 11));
}

// Qt reports the second press of a fast pair as a double-click event. If the view did not treat it
// as a press, quick clicks with a tool would lose every other one.
void CanvasInputTest::doubleClickIsPress()
{
    view->setTool(QStringLiteral("wand"));
    QMouseEvent dbl = mouseEvent(QEvent::MouseButtonDblClick, QPointF(51, 31), Qt::LeftButton, Qt::LeftButton,
                                 Qt::ShiftModifier);
    CanvasViewTestAccess::doubleClick(*view, &dbl);
    QVERIFY(dbl.isAccepted());
    QCOMPARE(calls, QStringList{"selectSimilar 20,10 tol=32 add contiguous=1 all=1"});

    // A double-click during an open stroke closes that stroke before the next one.
    view->setTool(QStringLiteral("brush"));
    runScript(*view, QStringLiteral("press 50,30"), Qt::NoModifier);
    calls.clear();
    QMouseEvent again = mouseEvent(QEvent::MouseButtonDblClick, QPointF(50, 30), Qt::LeftButton, Qt::LeftButton,
                                   Qt::NoModifier);
    CanvasViewTestAccess::doubleClick(*view, &again);
    // The end must come before the new beginBrushStroke, or two strokes would be open at once.
    QCOMPARE(calls.value(0), QStringLiteral("endBrushStroke"));
    QVERIFY(calls.value(1).startsWith(QLatin1String("beginBrushStroke brush")));
}

void CanvasInputTest::hoverTracksPointer()
{
    QSignalSpy cursor(view.get(), &CanvasView::cursorChanged);
    auto hover = [this](const QPointF &pos) {
        QHoverEvent e(QEvent::HoverMove, pos, pos, pos);
        CanvasViewTestAccess::hoverMove(*view, &e);
    };
    hover(QPointF(410, 210)); // canvas (200, 100): the far corner counts as inside
    QVERIFY(view->isCursorInside());
    QCOMPARE(view->cursorPoint(), QPoint(200, 100));
    hover(QPointF(411, 30)); // canvas (200.5, 10)
    QVERIFY(!view->isCursorInside());
    QCOMPARE(view->cursorPoint(), QPoint(201, 10)); // halves away from zero
    hover(QPointF(7, 7)); // canvas (-1.5, -1.5)
    QCOMPARE(view->cursorPoint(), QPoint(-2, -2));
    hover(QPointF(50, 30));
    QVERIFY(view->isCursorInside());
    // The event's own position is outside, with (50, 30) as the old one. Leaving must clear the
    // inside flag that the hover just before has set.
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(50, 30));
    CanvasViewTestAccess::hoverLeave(*view, &leave);
    QVERIFY(!view->isCursorInside());
    // Four hovers and one leave, each reported once.
    QCOMPARE(cursor.count(), 5);
    QVERIFY(calls.isEmpty());
}

void CanvasInputTest::cursorShapes_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("shape");
    QTest::newRow("hand") << "hand" << int(Qt::OpenHandCursor);
    QTest::newRow("move") << "move" << int(Qt::SizeAllCursor);
    QTest::newRow("brush") << "brush" << int(Qt::BlankCursor);
    QTest::newRow("ai-erase") << "ai-erase" << int(Qt::BlankCursor);
    QTest::newRow("smudge") << "smudge" << int(Qt::BlankCursor);
    QTest::newRow("liquify") << "liquify" << int(Qt::BlankCursor);
    QTest::newRow("heal") << "heal" << int(Qt::BlankCursor);
    QTest::newRow("text") << "text" << int(Qt::IBeamCursor);
    QTest::newRow("pen") << "pen" << int(Qt::CrossCursor);
    QTest::newRow("wand") << "wand" << int(Qt::PointingHandCursor);
    QTest::newRow("fill") << "fill" << int(Qt::PointingHandCursor);
    QTest::newRow("eyedropper") << "eyedropper" << int(Qt::PointingHandCursor);
    QTest::newRow("gradient") << "gradient" << int(Qt::CrossCursor);
    // The pointer rests at canvas (0, 0), just outside the corner of the frame over layer "a".
    QTest::newRow("transform, in the rotation band") << "transform" << int(Qt::PointingHandCursor);
    QTest::newRow("lasso") << "lasso" << int(Qt::CrossCursor);
}

// The shape must be right directly after setTool(), with no hover event in between. For the
// transform row the resting point is item (10, 10), and the corner of layer "a" is at item (20,
// 20).
void CanvasInputTest::cursorShapes()
{
    QFETCH(QString, tool);
    QFETCH(int, shape);
    view->setTool(tool);
    QCOMPARE(int(view->cursor().shape()), shape);
}

void CanvasInputTest::paintsOnTheDocument()
{
    // The real document: the stroke's dirty rectangles reach the view's composite while it is
    // painted, and the finished stroke is one history step.
    view->setToolOperations(std::make_unique<Canvas::ToolOperations>());
    view->setColor(QColor(0, 0, 255));
    view->setBrushSize(10);
    const int undoBefore = doc->undoCount();
    runScript(*view, QStringLiteral("press 300,150; move 360,150"), Qt::NoModifier);
    const QImage during = CanvasViewTestAccess::cachedComposite(*view);
    // The stroke is still open. Comparing with a full render shows that updating only the dirty
    // rectangles leaves no stale area in the composite.
    QCOMPARE(during, doc->renderRect(QRect(0, 0, 200, 100)));
    QCOMPARE(QColor(during.pixel(160, 70)).blue(), 255);
    runScript(*view, QStringLiteral("release 360,150"), Qt::NoModifier);
    QCOMPARE(doc->undoCount(), undoBefore + 1);
    QCOMPARE(CanvasViewTestAccess::cachedComposite(*view), doc->renderRect(QRect(0, 0, 200, 100)));
}

void CanvasInputTest::movesTheLayer()
{
    view->setToolOperations(std::make_unique<Canvas::ToolOperations>());
    view->setTool(QStringLiteral("move"));
    view->setSnapping(false);
    // Looks the layer up anew on each call instead of keeping a pointer across edits. A missing
    // layer gives (-1, -1), so the comparison fails rather than crashing.
    auto position = [this] {
        const Canvas::Layer *layer = doc->layerById(QStringLiteral("a"));
        return layer ? QPoint(layer->x, layer->y) : QPoint(-1, -1);
    };
    runScript(*view, QStringLiteral("press 50,30; move 70,50; release 70,50"), Qt::NoModifier);
    QCOMPARE(position(), QPoint(15, 15));
    QCOMPARE(CanvasViewTestAccess::cachedComposite(*view), doc->renderRect(QRect(0, 0, 200, 100)));

    // With snapping the content's left edge sticks to the canvas centre line (x = 100) from
    // within 6 item pixels: a drag that would put it at 98 puts it at 100.
    view->setSnapping(true);
    // The drag of 166 item pixels is 83 on the canvas, so x would be 15 + 83 = 98. That is 2
    // canvas or 4 item pixels from the line, within reach, and x becomes 100. The press at canvas
    // (20, 10) is above the layer, which now starts at y = 15: the active layer moves wherever the
    // drag begins.
    runScript(*view, QStringLiteral("press 50,30; move 216,30; release 216,30"), Qt::NoModifier);
    QCOMPARE(position(), QPoint(100, 15));
    // Ctrl turns snapping off for the drag.
    runScript(*view, QStringLiteral("press 50,30; move 44,30; release 44,30"), Qt::ControlModifier);
    // The drag of -6 item pixels is -3 on the canvas, so x goes from 100 to 97 and is not pulled
    // back to the line.
    QCOMPARE(position(), QPoint(97, 15));
    QCOMPARE(CanvasViewTestAccess::cachedComposite(*view), doc->renderRect(QRect(0, 0, 200, 100)));
}

void CanvasInputTest::selectsOnTheDocument()
{
    // The rectangle becomes the document's selection and its outline; the AI lasso marks the AI
    // mask and its tint.
    view->setToolOperations(std::make_unique<Canvas::ToolOperations>());
    view->setSnapping(false);
    view->setTool(QStringLiteral("rect-select"));
    runScript(*view, QStringLiteral("press 50,30; move 90,70; release 90,70"), Qt::NoModifier);
    QVERIFY(doc->hasSelection());
    QCOMPARE(doc->selectionBounds(), QRect(20, 10, 20, 20));
    QCOMPARE(CanvasViewTestAccess::selectionOutline(*view).boundingRect(), QRectF(20, 10, 20, 20));

    view->setTool(QStringLiteral("ai-lasso"));
    // On the canvas this loop covers (50, 10) to (70, 30), clear of the selection made above at
    // (20, 10) to (40, 30).
    runScript(*view, QStringLiteral("press 110,30; move 150,30; move 150,70; release 110,70"), Qt::NoModifier);
    QVERIFY(doc->hasAiMask());
    const QImage &tint = CanvasViewTestAccess::aiMaskTint(*view);
    QCOMPARE(tint.pixel(60, 20), qRgba(120, 28, 42, 120));
    // This point belongs to the selection but not to the AI loop. No tint here shows that the two
    // are kept apart.
    QCOMPARE(tint.pixel(20, 20), qRgba(0, 0, 0, 0));
}

// The class with Q_OBJECT is defined in this source and not in a header, so its moc output has to
// be included here, after the class.
QTEST_MAIN(CanvasInputTest)
#include "tst_canvasinput.moc"

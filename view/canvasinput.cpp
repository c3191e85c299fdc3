// Pointer input of the canvas item: tablet data, press, move, release, double-click and hover,
// the tool change and the cursor shapes. Each tool's document calls go through ToolOperations.
#include "view/canvasview.h"

#include "view/tooloperations.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>

#include <cmath>

namespace Canvas {

namespace {

// Tablet data younger than this belongs to the pointer event that follows it.
constexpr qint64 kTabletFreshMs = 150;

// Tells a pen by the type of device behind the event, not by the event class, so a mouse event
// that carries a pen device counts as well. An event without a device counts as no pen.
bool isStylus(const QPointerEvent *event)
{
    const QPointingDevice *device = event->pointingDevice();
    if (!device)
        return false;
    return device->type() == QInputDevice::DeviceType::Stylus
           || device->type() == QInputDevice::DeviceType::Airbrush;
}

// The clone and retouch tools are left out on purpose: pressAt opens their strokes with other
// arguments.
bool isStrokeTool(const QString &tool)
{
    return tool == QLatin1String("brush") || tool == QLatin1String("eraser") || tool == QLatin1String("ai")
           || tool == QLatin1String("ai-erase");
}

// Selection combination mode of the held modifiers.
QString selectionMode(Qt::KeyboardModifiers modifiers)
{
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    // Both keys together must be tested first, or Shift and Alt would already end as "add".
    if (shift && alt)
        return QStringLiteral("intersect");
    if (shift)
        return QStringLiteral("add");
    if (alt)
        return QStringLiteral("subtract");
    return QStringLiteral("replace");
}

// Halves go away from zero, so a layer dragged 2.5 pixels left or right moves by 3 either way.
int roundAway(double value)
{
    return int(std::lround(value));
}

} // namespace

bool CanvasView::isRetouchTool(const QString &name)
{
    static const QStringList retouch{QStringLiteral("dodge"), QStringLiteral("burn"),    QStringLiteral("sponge"),
                                     QStringLiteral("blur"),  QStringLiteral("sharpen"), QStringLiteral("smudge")};
    return retouch.contains(name);
}

// ---- tablet data ----

void CanvasView::itemChange(ItemChange change, const ItemChangeData &data)
{
    // Tablet events arrive at the window, not at this item, so the filter follows the item from
    // window to window. Leaving it on the old window would keep feeding readings from there; a
    // null window means the item has left the scene.
    if (change == ItemSceneChange) {
        if (tabletWindow)
            tabletWindow->removeEventFilter(this);
        tabletWindow = data.window;
        if (data.window)
            data.window->installEventFilter(this);
    }
    QQuickPaintedItem::itemChange(change, data);
}

// Notes the pen's pressure and tilt in passing and lets the event travel on, since the pointer
// event that follows is what paints. Restarting the clock marks the reading as fresh for
// tabletDataFresh.
bool CanvasView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::TabletMove:
    case QEvent::TabletPress:
    case QEvent::TabletRelease: {
        const auto *tablet = static_cast<const QTabletEvent *>(event);
        tabletPressure = std::clamp(tablet->pressure(), 0.0, 1.0);
        tabletClock.start();
        tabletTiltX = tablet->xTilt();
        tabletTiltY = tablet->yTilt();
        break;
    }
    default:
        break;
    }
    return QQuickPaintedItem::eventFilter(watched, event);
}

bool CanvasView::tabletDataFresh() const
{
    // Before the first tablet event the clock has not been started and its elapsed time means
    // nothing, hence the validity test first.
    return tabletClock.isValid() && tabletClock.elapsed() < kTabletFreshMs;
}

double CanvasView::stylusPressure(QPointerEvent *event) const
{
    // Qt keeps one event point per device, so a mouse event it makes from a pen carries the pen's
    // last pressure; a mouse event from the system pointer that follows a tablet event (as X11
    // sends them) takes the tablet's reading while it is fresh.
    if (isStylus(event) && event->pointCount() > 0 && event->point(0).pressure() > 0)
        return std::clamp(event->point(0).pressure(), 0.0, 1.0);
    // A pen point that reports zero pressure also lands here, so it takes the fresh tablet reading
    // or, failing that, full pressure.
    if (tabletDataFresh())
        return tabletPressure;
    // A plain mouse has no pressure and works at full strength.
    return 1.0;
}

QPointF CanvasView::strokeTilt() const
{
    // Old tilt must not shape a later mouse stroke, so it falls back to upright once the reading
    // has aged.
    return tabletDataFresh() ? QPointF(tabletTiltX, tabletTiltY) : QPointF(0, 0);
}

// ---- press, move, release ----

void CanvasView::finishDocumentGesture()
{
    // A pen gesture is dropped, not stored: its working copy lives in the view alone.
    if (dragState == DragState::penPath)
        dropPenGesture();
    // Dropping the pen gesture comes before this test because it needs no document; the cases
    // below do.
    if (!doc)
        return;
    // Closes the gesture but leaves dragState as it was. The callers set a new state straight
    // afterwards; without that, the release would end the same gesture a second time.
    switch (dragState) {
    case DragState::stroke:
        operations->endBrushStroke(*doc);
        break;
    case DragState::moveLayer:
        operations->endLayerMove(*doc);
        break;
    case DragState::liquify:
        liquifyTimer.stop();
        operations->endLiquifyStroke(*doc);
        break;
    default:
        break;
    }
}

void CanvasView::mousePressEvent(QMouseEvent *event)
{
    pressAt(event);
}

// Starts the gesture for the current tool, for single presses and for the second press of a
// double-click. It records the press position in item and canvas coordinates, and dragState then
// decides what the move and release handlers do. The state is set only once the tool's operation
// has really begun, so a refused stroke leaves the following moves without effect.
void CanvasView::pressAt(QMouseEvent *event)
{
    if (!doc) {
        event->ignore();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    const Qt::MouseButton button = event->button();
    const Qt::KeyboardModifiers modifiers = event->modifiers();

    // Panning wins over the tool: the middle button pans with any tool, and so does a press while
    // panning is on or the hand is chosen.
    if (button == Qt::MiddleButton || panning || tool == QLatin1String("hand")) {
        // A pan that starts in the middle of a stroke, layer move or liquify first closes that
        // gesture, so the document is not left with it open.
        finishDocumentGesture();
        shapePath = QPainterPath();
        pressItemPos = event->position();
        pressCanvasPos = toCanvas(pressItemPos);
        dragState = DragState::pan;
        // The offset at press is the base for the moves: with 20 stored, a press at 100 and the
        // pointer at 130, the offset becomes 50.
        panAtPress = panOffset;
        updateCursorShape();
        event->accept();
        return;
    }
    if (button != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A gesture may still be open if its release did not arrive; it is closed here before its
    // state is overwritten.
    finishDocumentGesture();
    dragState = DragState::none;
    shapePath = QPainterPath();
    pressItemPos = event->position();
    pressCanvasPos = toCanvas(pressItemPos);
    // The pointer is where it pressed, also for the liquify repeat before the first move.
    updatePointer(pressItemPos);
    // Floor, not truncation: -0.4 must become -1, outside the canvas, whereas a plain int
    // conversion would hit pixel 0.
    const QPoint pt(int(std::floor(pressCanvasPos.x())), int(std::floor(pressCanvasPos.y())));
    pointerPressure = stylusPressure(event);
    const QPointF tilt = strokeTilt();
    Document &document = *doc;

    if (isStrokeTool(tool)) {
        const bool alt = modifiers.testFlag(Qt::AltModifier);
        // Alt turns the AI brush into its eraser for this stroke only; the chosen tool stays the
        // same. AI strokes also ignore mask editing and the brush settings, as the arguments below
        // show.
        const QString name = tool == QLatin1String("ai") && alt ? QStringLiteral("ai-erase") : tool;
        const bool aiTool = name.startsWith(QLatin1String("ai"));
        if (operations->beginBrushStroke(document, name, color, brushSize, hardness, brushOpacity,
                                         editMask && !aiTool, aiTool ? QVariantMap() : brushSettingsMap())) {
            dragState = DragState::stroke;
            // The first sample is sent at the press itself, so a click without movement also
            // reaches the stroke.
            operations->strokeTo(document, pressCanvasPos, pointerPressure, tilt.x(), tilt.y());
        }
    } else if (isRetouchTool(tool)) {
        if (operations->beginBrushStroke(document, tool, color, brushSize, hardness, brushOpacity, false,
                                         brushSettingsMap())) {
            dragState = DragState::stroke;
            operations->strokeTo(document, pressCanvasPos, pointerPressure, tilt.x(), tilt.y());
        }
    } else if (tool == QLatin1String("liquify")) {
        if (operations->beginLiquify(document, liquifyMode, brushSize, brushOpacity)) {
            dragState = DragState::liquify;
            operations->liquifyStroke(document, pressCanvasPos, pressureSize ? pointerPressure : 1.0);
            // The timer repeats the effect through onLiquifyTick while the pointer rests.
            liquifyTimer.start();
        }
    } else if (tool == QLatin1String("pen")) {
        penPress(pressItemPos, pressCanvasPos, modifiers.toInt());
        dragState = DragState::penPath;
    } else if (tool == QLatin1String("clone") || tool == QLatin1String("heal")) {
        // With Alt the press only sets the source; no stroke opens and dragState stays at none.
        if (modifiers.testFlag(Qt::AltModifier)) {
            operations->setCloneSource(document, pressCanvasPos);
        } else if (operations->beginCloneStroke(document, tool == QLatin1String("heal"), pressCanvasPos, brushSize,
                                                hardness, brushOpacity, sampleAll)) {
            dragState = DragState::stroke;
            operations->strokeTo(document, pressCanvasPos, 1.0, 0.0, 0.0);
        }
    } else if (tool == QLatin1String("gradient")) {
        const QPointF start = snapping ? snapPoint(pressCanvasPos) : pressCanvasPos;
        dragState = DragState::gradient;
        // The snapped start replaces the raw press position because the release fills the gradient
        // from pressCanvasPos. The end starts at the same point, so a click without a drag does
        // not reuse the end of the previous gradient.
        pressCanvasPos = start;
        gradientEnd = start;
    } else if (tool == QLatin1String("move")) {
        if (operations->beginLayerMove(document)) {
            dragState = DragState::moveLayer;
            const Layer *active = document.layerById(document.activeLayerId());
            // The layer's position at press is the base to which each move adds the whole
            // distance.
            layerStart = active ? QPoint(active->x, active->y) : QPoint();
        }
    } else if (tool == QLatin1String("rect-select") || tool == QLatin1String("ellipse-select")
               || tool == QLatin1String("lasso") || tool == QLatin1String("ai-lasso")) {
        dragState = DragState::selectShape;
        shapePath = QPainterPath();
        // A lasso collects points from the press on; the rectangle and ellipse paths stay empty
        // until the first move builds them.
        if (tool == QLatin1String("lasso") || tool == QLatin1String("ai-lasso"))
            shapePath.moveTo(pressCanvasPos);
    } else if (tool == QLatin1String("wand")) {
        operations->selectSimilar(document, pt, tolerance, selectionMode(modifiers),
                                  !modifiers.testFlag(Qt::ControlModifier), sampleAll);
    } else if (tool == QLatin1String("fill")) {
        operations->bucketFill(document, pt, color, tolerance, sampleAll);
    } else if (tool == QLatin1String("eyedropper")) {
        const QColor picked = operations->pickColor(document, pt);
        // An invalid colour means nothing was picked and leaves the current colour alone.
        if (picked.isValid()) {
            color = picked;
            emit settingsChanged();
            emit colorPicked(picked);
        }
    } else if (tool == QLatin1String("text")) {
        emit textRequested(pt);
    } else if (tool == QLatin1String("crop")) {
        dragState = DragState::crop;
        // Handle 0 is a valid start here: it means a new frame is drawn from the press point.
        // cropStartRect keeps the old frame as the base for dragCrop.
        cropHandle = cropHandleAt(pressItemPos);
        cropStartRect = cropRect;
        updateCursorShape();
    } else if (tool == QLatin1String("transform")) {
        if (!transforming)
            beginTransform();
        transformHandle = transformHandleAt(pressItemPos);
        // transforming is tested again because beginTransform need not have succeeded. The points
        // at press are kept so that the drag has a fixed starting shape.
        if (transforming && transformHandle >= 0) {
            dragState = DragState::transform;
            quadAtPress = quadPoints;
            meshAtPress = meshPoints;
        }
    }
    // Any other name does nothing.
    event->accept();
    update();
}

void CanvasView::updatePointer(const QPointF &itemPos)
{
    // The position is not clamped to the canvas, so strokes and shapes can run past its edge;
    // cursorInside reports that separately.
    cursorPos = toCanvas(itemPos);
    const QSize canvas = canvasSize();
    const QRectF bounds(0, 0, canvas.width(), canvas.height());
    // QRectF::contains leaves out the right and bottom edges only for empty rectangles; the edges
    // count as inside here.
    cursorInside = cursorPos.x() >= bounds.left() && cursorPos.x() <= bounds.right()
                   && cursorPos.y() >= bounds.top() && cursorPos.y() <= bounds.bottom();
    emit cursorChanged();
}

void CanvasView::mouseMoveEvent(QMouseEvent *event)
{
    if (!doc)
        return;
    // The pointer is updated first because most cases below work from cursorPos.
    updatePointer(event->position());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    Document &document = *doc;

    switch (dragState) {
    case DragState::pan:
        panOffset = event->position() - pressItemPos + panAtPress;
        // Panning by hand switches automatic fitting off.
        autoFit = false;
        emit viewChanged();
        break;
    case DragState::stroke: {
        pointerPressure = stylusPressure(event);
        const QPointF tilt = strokeTilt();
        operations->strokeTo(document, cursorPos, pointerPressure, tilt.x(), tilt.y());
        break;
    }
    case DragState::moveLayer: {
        // The distance is measured from the press, not from the last move. A slow drag in steps of
        // 0.4 pixels would otherwise round to nothing each time and the layer would not move.
        double dx = cursorPos.x() - pressCanvasPos.x();
        double dy = cursorPos.y() - pressCanvasPos.y();
        if (modifiers.testFlag(Qt::ShiftModifier)) {
            // The smaller component goes; of two equal ones the horizontal.
            if (std::abs(dx) > std::abs(dy))
                dy = 0;
            else
                dx = 0;
        }
        QPoint topLeft(layerStart.x() + roundAway(dx), layerStart.y() + roundAway(dy));
        // Holding Ctrl suspends snapping for as long as it is down.
        if (snapping && !modifiers.testFlag(Qt::ControlModifier))
            topLeft = snapLayerMove(topLeft);
        operations->moveLayerTo(document, topLeft);
        break;
    }
    case DragState::selectShape:
        if (tool == QLatin1String("lasso") || tool == QLatin1String("ai-lasso")) {
            shapePath.lineTo(cursorPos);
        } else {
            const QPointF a = snapping ? snapPoint(pressCanvasPos) : pressCanvasPos;
            const QPointF b = snapping ? snapPoint(cursorPos) : cursorPos;
            QRectF r = QRectF(a, b).normalized();
            if (modifiers.testFlag(Qt::ShiftModifier) && modifiers.testFlag(Qt::ControlModifier)) {
                // The longer side wins, so 40 by 25 becomes 40 by 40. Both keys are required
                // because Shift alone already means adding to the selection.
                const double side = std::max(r.width(), r.height());
                r.setSize(QSizeF(side, side));
            }
            QPainterPath path;
            if (tool == QLatin1String("ellipse-select"))
                path.addEllipse(r);
            else
                path.addRect(r);
            shapePath = path;
        }
        break;
    case DragState::crop:
        moveCrop(event->position());
        break;
    case DragState::gradient: {
        QPointF p = snapping ? snapPoint(cursorPos) : cursorPos;
        if (modifiers.testFlag(Qt::ShiftModifier)) {
            const QLineF line(pressCanvasPos, p);
            QLineF stepped = line;
            // The direction goes to the nearest multiple of 45 degrees, so 50 becomes 45 and 70
            // becomes 90. setAngle keeps the length, which is why the end point can lie beside the
            // pointer.
            stepped.setAngle(std::round(line.angle() / 45.0) * 45.0);
            p = stepped.p2();
        }
        gradientEnd = p;
        break;
    }
    case DragState::liquify:
        // The reading is stored because the timer repeats with it between moves.
        pointerPressure = stylusPressure(event);
        operations->liquifyStroke(document, cursorPos, pressureSize ? pointerPressure : 1.0);
        break;
    case DragState::penPath:
        dragPenPoint(cursorPos, modifiers.toInt());
        break;
    case DragState::transform:
        dragTransform(cursorPos, modifiers.toInt());
        break;
    case DragState::none:
        break;
    }
    update();
}

// Goes on working at the last pointer position while the button is held still. The push mode is
// left out and acts only on press and move events.
void CanvasView::onLiquifyTick()
{
    if (doc && dragState == DragState::liquify && liquifyMode != QLatin1String("push"))
        operations->liquifyStroke(*doc, cursorPos, pointerPressure);
}

// Decides at release whether a shape was drawn or merely clicked, then selects, does nothing or
// deselects. It uses doc unchecked, so the caller must have made sure there is one.
void CanvasView::finishSelectShape(const QPointF &releaseCanvasPos, Qt::KeyboardModifiers modifiers)
{
    Document &document = *doc;
    const QString mode = selectionMode(modifiers);
    const bool freehand = tool == QLatin1String("lasso") || tool == QLatin1String("ai-lasso");
    bool counts = false;
    if (freehand) {
        shapePath.lineTo(releaseCanvasPos);
        shapePath.closeSubpath();
        const QRectF bounds = shapePath.boundingRect();
        // The bounds are in canvas pixels and become screen pixels through the zoom: a lasso one
        // pixel wide counts at zoom 4 but not at zoom 2.
        counts = shapePath.elementCount() >= 4 && bounds.width() * zoom >= 3 && bounds.height() * zoom >= 3;
    } else {
        // For the rectangle and ellipse the distance between press and release decides, in item
        // pixels, with three as the limit.
        counts = QLineF(pressItemPos, toItem(releaseCanvasPos)).length() >= 3;
    }
    // A shape drawn wholly beside the canvas selects nothing and clears nothing.
    const QSize canvas = canvasSize();
    const QRectF canvasRect(0, 0, canvas.width(), canvas.height());
    const bool missesCanvas = counts && !shapePath.boundingRect().intersects(canvasRect);

    if (tool == QLatin1String("ai-lasso")) {
        // A click with the AI lasso falls through without effect; it must not clear the normal
        // selection.
        if (counts && !missesCanvas)
            operations->lassoAiMask(document, shapePath, modifiers.testFlag(Qt::AltModifier));
    } else if (counts) {
        if (!missesCanvas)
            operations->selectShape(document, shapePath, mode);
    } else if (mode == QLatin1String("replace")) {
        operations->deselect(document); // a plain click clears the selection
    }
    shapePath = QPainterPath();
}

void CanvasView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!doc)
        return;
    Document &document = *doc;
    // Closes what the press opened. A stroke or layer move ends where the last move event left it,
    // while a selection shape still takes in the release position. Pan and crop need no closing
    // step because their moves have already changed the view or the frame.
    switch (dragState) {
    case DragState::stroke:
        operations->endBrushStroke(document);
        break;
    case DragState::moveLayer:
        operations->endLayerMove(document);
        break;
    case DragState::selectShape:
        finishSelectShape(toCanvas(event->position()), event->modifiers());
        break;
    case DragState::gradient:
        operations->fillGradient(document, pressCanvasPos, gradientEnd, color, secondColor, gradientType,
                                 brushOpacity);
        break;
    case DragState::liquify:
        liquifyTimer.stop();
        operations->endLiquifyStroke(document);
        break;
    case DragState::penPath:
        finishPenPath();
        break;
    case DragState::transform:
        // The last position is shown at once, not after the preview's pause.
        if (warpPreviewTimer.isActive()) {
            warpPreviewTimer.stop();
            updateWarpPreview();
        }
        // Only the handle is let go; the transform itself stays open for further drags until it is
        // committed.
        transformHandle = -1;
        break;
    case DragState::pan:
    case DragState::crop:
    case DragState::none:
        break;
    }
    // The state must be cleared before the cursor is updated, or a hand would stay closed and the
    // crop cursor would still show the held handle.
    dragState = DragState::none;
    updateCursorShape();
    update();
    event->accept();
}

// Qt sends a double-click event in place of the second press, so passing it to pressAt keeps quick
// successive clicks from losing every other one.
void CanvasView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double-click inside the transform frame confirms it; anywhere else it is another press.
    if (doc && tool == QLatin1String("transform") && transforming && transformHandleAt(event->position()) == 8) {
        commitTransform();
        event->accept();
        return;
    }
    pressAt(event);
}

void CanvasView::hoverMoveEvent(QHoverEvent *event)
{
    if (!doc)
        return;
    updatePointer(event->position());
    // Only these two tools change the cursor with the handle beneath it; the others keep one shape
    // while hovering.
    if (tool == QLatin1String("crop") || tool == QLatin1String("transform"))
        updateCursorShape();
    update();
}

void CanvasView::hoverLeaveEvent(QHoverEvent *event)
{
    Q_UNUSED(event);
    cursorInside = false;
    emit cursorChanged();
    update();
}

// ---- tool change and cursor ----

void CanvasView::setTool(const QString &value)
{
    if (value == tool)
        return;
    // The old gesture is closed before the state that describes it is lost. Choosing the tool that
    // is already active returns above, so a crop frame or an open transform survives that.
    finishDocumentGesture();
    dragState = DragState::none;
    shapePath = QPainterPath();
    const QString previous = tool;
    tool = value;
    // Leaving the transform tool commits the open transform. This runs before the new tool is
    // prepared, so a crop frame is set up on the canvas as it stands after the commit.
    if (previous == QLatin1String("transform"))
        commitTransform();
    if (value == QLatin1String("transform"))
        beginTransform();
    else if (value == QLatin1String("crop"))
        resetCrop();
    updateCursorShape();
    emit settingsChanged();
    update();
}

// Picks the cursor from the tool and, for some tools, from the handle. Panning comes first because
// it overrides the tool; a name not listed keeps the cross.
void CanvasView::updateCursorShape()
{
    Qt::CursorShape shape = Qt::CrossCursor;
    if (panning || tool == QLatin1String("hand")) {
        shape = dragState == DragState::pan ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    } else if (tool == QLatin1String("move")) {
        shape = Qt::SizeAllCursor;
    } else if (tool == QLatin1String("crop")) {
        // During a drag the held handle decides, since the pointer may run ahead of a frame that
        // stops at the canvas border. Otherwise the handle under the pointer is looked up.
        const int handle = dragState == DragState::crop ? cropHandle : cropHandleAt(toItem(cursorPos));
        switch (handle) {
        case 1:
        case 5:
            shape = Qt::SizeFDiagCursor;
            break;
        case 3:
        case 7:
            shape = Qt::SizeBDiagCursor;
            break;
        case 2:
        case 6:
            shape = Qt::SizeVerCursor;
            break;
        case 4:
        case 8:
            shape = Qt::SizeHorCursor;
            break;
        case 9:
            shape = Qt::SizeAllCursor;
            break;
        default:
            shape = Qt::CrossCursor;
            break;
        }
    } else if (tool == QLatin1String("transform")) {
        const int handle = dragState == DragState::transform ? transformHandle : transformHandleAt(toItem(cursorPos));
        // The numbering differs from the crop handles: it starts at 0, with diagonal arrows for 0
        // to 3, straight ones for 4 to 7, and 8 for the inside. Values from 100 up get the cross,
        // and the negative value for no handle ends at the plain arrow.
        if (handle >= 100)
            shape = Qt::CrossCursor;
        else if (handle == 0 || handle == 2)
            shape = Qt::SizeFDiagCursor;
        else if (handle == 1 || handle == 3)
            shape = Qt::SizeBDiagCursor;
        else if (handle == 4 || handle == 6)
            shape = Qt::SizeVerCursor;
        else if (handle == 5 || handle == 7)
            shape = Qt::SizeHorCursor;
        else if (handle == 8)
            shape = Qt::SizeAllCursor;
        else if (handle == 9)
            shape = Qt::PointingHandCursor;
        else
            shape = Qt::ArrowCursor;
    } else if (isStrokeTool(tool) || tool == QLatin1String("clone") || tool == QLatin1String("heal")
               || tool == QLatin1String("liquify") || isRetouchTool(tool)) {
        shape = Qt::BlankCursor; // the brush ring stands in for the pointer
    } else if (tool == QLatin1String("text")) {
        shape = Qt::IBeamCursor;
    } else if (tool == QLatin1String("pen")) {
        shape = Qt::CrossCursor;
    } else if (tool == QLatin1String("eyedropper") || tool == QLatin1String("fill") || tool == QLatin1String("wand")) {
        shape = Qt::PointingHandCursor;
    }
    // This runs on each hover move with the crop and transform tools, so the cursor is set only
    // when its shape changes.
    if (cursor().shape() != shape)
        setCursor(QCursor(shape));
}

} // namespace Canvas

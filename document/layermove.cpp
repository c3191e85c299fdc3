// Moving the active layer on the canvas: dragged with the move tool (one history entry per drag,
// none when the layer ends where it started) and nudged with the arrow keys.
#include "document/document.h"

#include <algorithm>

namespace Canvas {

namespace {

// A layer without an image gives a null rectangle, which adds nothing when united with another.
QRect layerRect(const Layer &layer)
{
    return QRect(layer.x, layer.y, layer.image.width(), layer.image.height());
}

} // namespace

// Opens a drag: moveLayerTo may follow any number of times, then endLayerMove closes it. The
// history entry is pushed now, while the old positions are still in place, and taken back at the
// end if nothing moved.
bool Document::beginLayerMove()
{
    endCanvasGestures();
    const Layer *layer = findEditableLayer(QString());
    if (!layer)
        return false;
    const QString id = layer->id;
    const qsizetype before = undoStack.size();
    pushHistory(QStringLiteral("レイヤーを移動"));
    // The entry is marked as the drag's own only if the push really added one; otherwise the empty
    // mark keeps endLayerMove from removing some other entry.
    moveEntry = undoStack.size() == before + 1 ? markGestureEntry() : GestureEntry();
    layer = layerById(id); // the push may have cancelled a preview and replaced the list
    if (!layer) {
        if (isGestureEntry(moveEntry)) {
            undoStack.removeLast();
            emit historyChanged();
        }
        moveEntry = GestureEntry();
        return false;
    }
    moveLayerId = id;
    moveStart = QPoint(layer->x, layer->y);
    moveChildStarts.clear();
    for (const QString &child : descendantIds(id))
        if (const Layer *descendant = layerById(child))
            moveChildStarts.insert(child, QPoint(descendant->x, descendant->y));
    return true;
}

// topLeft is the layer's absolute position; descendants are shifted by its distance from the
// start. From (10, 10) to (25, 5) is (15, -5), so a child that began at (100, 40) goes to (115,
// 35). Working from the start positions keeps rounding or clamping from adding up over a drag.
void Document::moveLayerTo(const QPoint &topLeft)
{
    if (moveLayerId.isEmpty())
        return;
    Layer *layer = layerById(moveLayerId);
    if (!layer)
        return;
    const bool group = isGroupLayer(*layer);
    QRect area = group ? QRect() : layerRect(*layer);
    layer->x = topLeft.x();
    layer->y = topLeft.y();
    if (!group)
        area |= layerRect(*layer);
    // Widened first so that the subtraction cannot overflow int.
    const qint64 dx = qint64(topLeft.x()) - moveStart.x(), dy = qint64(topLeft.y()) - moveStart.y();
    for (auto it = moveChildStarts.cbegin(); it != moveChildStarts.cend(); ++it) {
        Layer *child = layerById(it.key());
        if (!child)
            continue;
        area |= layerRect(*child);
        child->x = clampLayerOffset(it->x() + dx);
        child->y = clampLayerOffset(it->y() + dy);
        area |= layerRect(*child);
    }
    const QRect whole(QPoint(0, 0), size);
    // Only a repaint is requested during the drag; markChanged waits for endLayerMove.
    emit pixelsChanged(group ? whole : area.intersected(whole));
}

void Document::endLayerMove()
{
    if (moveLayerId.isEmpty())
        return;
    const QString id = moveLayerId;
    // The drag state is copied and cleared before any signal goes out, so code reacting to one
    // finds no move in progress.
    const GestureEntry entry = moveEntry;
    moveLayerId.clear();
    moveChildStarts.clear();
    moveEntry = GestureEntry();
    const Layer *layer = layerById(id);
    if (!layer)
        return;
    // Descendants need no test of their own, since a layer back at its start has put them back
    // too.
    if (QPoint(layer->x, layer->y) != moveStart) {
        markChanged(true, QRect());
        return;
    }
    if (isGestureEntry(entry))
        undoStack.removeLast();
    emit historyChanged();
}

// Moves the active layer and its descendants by a step from where they are now; each call pushes
// its own history entry.
bool Document::nudge(int dx, int dy)
{
    endCanvasGestures();
    const Layer *layer = findEditableLayer(QString());
    if (!layer)
        return false;
    const QString id = layer->id;
    pushHistory(QStringLiteral("レイヤーを移動"));
    QStringList moved{id};
    for (const QString &child : descendantIds(id))
        moved.append(child);
    for (const QString &movedId : std::as_const(moved)) {
        if (Layer *target = layerById(movedId)) {
            target->x = clampLayerOffset(qint64(target->x) + dx);
            target->y = clampLayerOffset(qint64(target->y) + dy);
        }
    }
    markChanged(true, QRect());
    return true;
}

} // namespace Canvas

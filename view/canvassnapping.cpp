// Snapping of dragged points and moved layers to the canvas edges and centre lines, the guides
// and, for a moved layer, the edges of the other layers. The pull reaches 6 item pixels.
#include "view/canvasview.h"

#include <cmath>

namespace Canvas {

namespace {

constexpr double kSnapItemPixels = 6.0;

// The candidate nearest to `value` closer than `reach`, the earliest on a tie; `value` itself
// when none is that close.
double nearestLine(double value, const QList<double> &lines, double reach)
{
    double best = value;
    double bestDistance = reach;
    for (double line : lines) {
        const double distance = std::abs(line - value);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = line;
        }
    }
    return best;
}

// The shift that brings the nearest of the moving edges onto a line closer than `reach`; 0 when
// none is that close. Edges are tried in order, lines in list order; the earliest pair wins a tie.
double edgeShift(const QList<double> &edges, const QList<double> &lines, double reach)
{
    double shift = 0.0;
    double bestDistance = reach;
    for (double edge : edges) {
        for (double line : lines) {
            const double distance = std::abs(line - edge);
            if (distance < bestDistance) {
                bestDistance = distance;
                shift = line - edge;
            }
        }
    }
    return shift;
}

} // namespace

CanvasView::SnapLines CanvasView::snapCandidates(bool forMove) const
{
    SnapLines lines;
    if (!doc)
        return lines;
    const QSize canvas = canvasSize();
    lines.x = {0.0, canvas.width() * 0.5, double(canvas.width())};
    lines.y = {0.0, canvas.height() * 0.5, double(canvas.height())};
    for (const QVariant &entry : doc->guideList()) {
        const QVariantMap guide = entry.toMap();
        const double position = guide.value(QStringLiteral("position")).toDouble();
        if (guide.value(QStringLiteral("vertical")).toBool())
            lines.x.append(position);
        else
            lines.y.append(position);
    }
    if (!forMove)
        return lines;
    const QString activeId = doc->activeLayerId();
    const QSet<QString> movedAlong = doc->descendantIds(activeId);
    for (const Layer &layer : doc->layerList()) {
        if (layer.id == activeId || !layer.visible || isAdjustmentLayer(layer) || isGroupLayer(layer)
            || movedAlong.contains(layer.id))
            continue;
        const QRect r(QPoint(layer.x, layer.y), layer.image.size());
        lines.x << double(r.left()) << double(r.left() + r.width());
        lines.y << double(r.top()) << double(r.top() + r.height());
    }
    return lines;
}

QPointF CanvasView::snapPoint(const QPointF &canvasPoint) const
{
    const SnapLines lines = snapCandidates(false);
    const double reach = kSnapItemPixels / zoom;
    return QPointF(nearestLine(canvasPoint.x(), lines.x, reach), nearestLine(canvasPoint.y(), lines.y, reach));
}

QPoint CanvasView::snapLayerMove(const QPoint &topLeft) const
{
    if (!doc)
        return topLeft;
    const Layer *active = doc->layerById(doc->activeLayerId());
    if (!active)
        return topLeft;
    const QRect bounds = doc->layerBounds(active->id);
    if (bounds.isEmpty())
        return topLeft; // nothing visible to line up
    // The content keeps its offset from the layer's origin while the layer moves.
    const int offsetX = bounds.left() - active->x;
    const int offsetY = bounds.top() - active->y;
    const SnapLines lines = snapCandidates(true);
    const double reach = kSnapItemPixels / zoom;
    const double left = topLeft.x() + offsetX;
    const double top = topLeft.y() + offsetY;
    const double shiftX = edgeShift({left, left + bounds.width() * 0.5, left + bounds.width()}, lines.x, reach);
    const double shiftY = edgeShift({top, top + bounds.height() * 0.5, top + bounds.height()}, lines.y, reach);
    return QPoint(topLeft.x() + int(std::lround(shiftX)), topLeft.y() + int(std::lround(shiftY)));
}

} // namespace Canvas

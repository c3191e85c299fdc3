// The pen tool: draws and edits the document's one vector path. A click adds a corner point, a
// drag while adding pulls out symmetric handles, a click on the first point closes the path and
// Ctrl+drag moves a point or one of its handles. While the pointer is down the view edits a working
// copy; the release hands it to the document as one history entry.
#include "view/canvasview.h"

#include "view/tooloperations.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace Canvas {

namespace {

// Anchors and handles are hit within this many item pixels on both axes.
constexpr double kPenHitItemPixels = 6.0;

// What a pen drag holds: the anchor with both handles, one handle, or the handles of a point
// being added.
enum PenPart : int { anchorPart = 0, inPart = 1, outPart = 2, newPointPart = 3 };

const QString kX = QStringLiteral("x");
const QString kY = QStringLiteral("y");
const QString kInX = QStringLiteral("inX");
const QString kInY = QStringLiteral("inY");
const QString kOutX = QStringLiteral("outX");
const QString kOutY = QStringLiteral("outY");

struct PathPoint {
    QPointF anchor;
    QPointF in;
    QPointF out;
};

PathPoint pointOf(const QVariant &entry)
{
    const QVariantMap map = entry.toMap();
    return {CanvasView::pathPointFromMap(map, kX, kY), CanvasView::pathPointFromMap(map, kInX, kInY),
            CanvasView::pathPointFromMap(map, kOutX, kOutY)};
}

bool within(const QPointF &a, const QPointF &b, double reach)
{
    return std::abs(a.x() - b.x()) <= reach && std::abs(a.y() - b.y()) <= reach;
}

double length(const QPointF &v)
{
    return std::hypot(v.x(), v.y());
}

QPen overlayPen(const QColor &color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(QBrush(color), width, style, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

QVariantMap CanvasView::pathPointMap(const QPointF &anchor, const QPointF &in, const QPointF &out)
{
    return QVariantMap{{kX, anchor.x()}, {kY, anchor.y()}, {kInX, in.x()},
                       {kInY, in.y()},   {kOutX, out.x()}, {kOutY, out.y()}};
}

QPointF CanvasView::pathPointFromMap(const QVariantMap &map, const QString &xKey, const QString &yKey)
{
    return QPointF(map.value(xKey).toDouble(), map.value(yKey).toDouble());
}

QVariantList CanvasView::shownPathPoints() const
{
    if (penEditing)
        return penPoints;
    return doc ? doc->currentPathPoints() : QVariantList();
}

bool CanvasView::shownPathClosed() const
{
    if (penEditing)
        return penClosed;
    return doc && doc->isPathClosed();
}

int CanvasView::penHitTest(const QPointF &itemPoint, int &part) const
{
    const QVariantList points = shownPathPoints();
    // The newest point wins where points overlap.
    for (qsizetype i = points.size() - 1; i >= 0; --i) {
        const PathPoint p = pointOf(points.at(i));
        if (within(itemPoint, toItem(p.anchor), kPenHitItemPixels)) {
            part = anchorPart;
            return int(i);
        }
        if (p.out != p.anchor && within(itemPoint, toItem(p.out), kPenHitItemPixels)) {
            part = outPart;
            return int(i);
        }
        if (p.in != p.anchor && within(itemPoint, toItem(p.in), kPenHitItemPixels)) {
            part = inPart;
            return int(i);
        }
    }
    return -1;
}

void CanvasView::penPress(const QPointF &itemPoint, const QPointF &canvasPoint, int modifiers)
{
    if (!doc)
        return;
    // Every gesture starts from the document's path as it is now (after an undo too).
    penPoints = doc->currentPathPoints();
    penClosed = doc->isPathClosed();
    penEditing = true;
    penDragIndex = -1;

    int part = anchorPart;
    const int hit = penHitTest(itemPoint, part);
    if (Qt::KeyboardModifiers::fromInt(modifiers).testFlag(Qt::ControlModifier)) {
        // Edit mode: take the point or handle under the pointer; a miss does nothing.
        if (hit >= 0) {
            penDragIndex = hit;
            penDragPart = part;
            penDragOrigin = canvasPoint;
        }
    } else {
        const bool onFirstAnchor = hit == 0 && part == anchorPart && penPoints.size() >= 2;
        if (onFirstAnchor && !penClosed) {
            penClosed = true;
        } else {
            if (penClosed) {
                // A click after closing starts a new path.
                penPoints.clear();
                penClosed = false;
            }
            const QPointF q = snapping ? snapPoint(canvasPoint) : canvasPoint;
            penPoints.append(pathPointMap(q, q, q));
            penDragIndex = int(penPoints.size() - 1);
            penDragPart = newPointPart;
            penDragOrigin = q;
        }
    }
    if (penDragIndex >= 0)
        penDragPoint = penPoints.at(penDragIndex).toMap();
    update();
}

void CanvasView::dragPenPoint(const QPointF &canvasPoint, int modifiers)
{
    if (!penEditing || penDragIndex < 0 || penDragIndex >= penPoints.size())
        return;
    const bool alt = Qt::KeyboardModifiers::fromInt(modifiers).testFlag(Qt::AltModifier);
    const PathPoint start = pointOf(penDragPoint);
    const QPointF &a = start.anchor;
    const QPointF d = canvasPoint - penDragOrigin;
    PathPoint moved = start;

    switch (penDragPart) {
    case newPointPart:
        // The outgoing handle follows the pointer; the incoming one mirrors it through the anchor,
        // or stays on the anchor with Alt (only the outgoing side curves).
        moved.out = canvasPoint;
        moved.in = alt ? a : a - (canvasPoint - a);
        break;
    case anchorPart:
        moved.anchor = a + d;
        moved.in = start.in + d;
        moved.out = start.out + d;
        break;
    case inPart:
    case outPart: {
        const bool dragsIn = penDragPart == inPart;
        const QPointF handle = (dragsIn ? start.in : start.out) + d;
        const QPointF opposite = dragsIn ? start.out : start.in;
        QPointF turned = opposite;
        // A smooth point stays smooth: the opposite handle turns with the dragged one and keeps
        // its own length. Alt breaks the pair; a corner side (handle on the anchor) never moves.
        const double handleLength = length(handle - a);
        if (!alt && opposite != a && handleLength > 1e-6)
            turned = a - (handle - a) * (length(opposite - a) / handleLength);
        moved.in = dragsIn ? handle : turned;
        moved.out = dragsIn ? turned : handle;
        break;
    }
    default:
        return;
    }
    penPoints[penDragIndex] = pathPointMap(moved.anchor, moved.in, moved.out);
    update();
}

void CanvasView::finishPenPath()
{
    if (!penEditing)
        return;
    penEditing = false;
    penDragIndex = -1;
    if (doc) {
        const QString label = penClosed && !doc->isPathClosed() ? QStringLiteral("パスを閉じる")
                                                                 : QStringLiteral("ペンでパスを描く");
        // The document leaves a path that did not change without a history entry.
        operations->setPath(*doc, penPoints, penClosed, label);
    }
    update();
}

void CanvasView::dropPenGesture()
{
    // The working copy goes unsaved; the overlay and the hit test follow the document's path again.
    penEditing = false;
    penDragIndex = -1;
    update();
}

void CanvasView::onPathChanged()
{
    // The view sends nothing to the document during a gesture, so a path change now comes from
    // elsewhere (an undo, a tab switch): the working copy no longer matches what it was made from.
    if (penEditing)
        dropPenGesture();
    update();
}

bool CanvasView::removeLastPathPoint()
{
    if (!doc)
        return false;
    QVariantList points = doc->currentPathPoints();
    if (points.isEmpty())
        return false;
    if (doc->isPathClosed()) {
        operations->setPath(*doc, points, false, QStringLiteral("パスを開く"));
    } else {
        points.removeLast();
        operations->setPath(*doc, points, false, QStringLiteral("パスの点を削除"));
    }
    return true;
}

void CanvasView::paintPenPath(QPainter *painter, const QTransform &transform) const
{
    const QVariantList entries = shownPathPoints();
    if (entries.isEmpty())
        return;
    const bool closed = shownPathClosed();
    QList<PathPoint> points;
    points.reserve(entries.size());
    for (const QVariant &entry : entries) {
        const PathPoint p = pointOf(entry);
        points.append({transform.map(p.anchor), transform.map(p.in), transform.map(p.out)});
    }

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);

    QPainterPath path(points.first().anchor);
    for (qsizetype i = 1; i < points.size(); ++i)
        path.cubicTo(points.at(i - 1).out, points.at(i).in, points.at(i).anchor);
    if (closed && points.size() > 1) {
        path.cubicTo(points.last().out, points.first().in, points.first().anchor);
        path.closeSubpath();
    }
    painter->setPen(overlayPen(QColor(0, 0, 0, 160), 3));
    painter->drawPath(path);
    painter->setPen(overlayPen(QColor(QStringLiteral("#4fb3ff")), 1.5));
    painter->drawPath(path);

    // Where the next click would join the path.
    if (tool == QLatin1String("pen") && !closed && cursorInside && !penEditing) {
        painter->setPen(overlayPen(QColor(79, 179, 255, 140), 1, Qt::DashLine));
        painter->drawLine(points.last().anchor, transform.map(cursorPos));
    }

    const QColor handleColor(QStringLiteral("#9fc9ff"));
    for (const PathPoint &p : points) {
        const bool inLeaves = p.in != p.anchor;
        const bool outLeaves = p.out != p.anchor;
        if (!inLeaves && !outLeaves)
            continue;
        painter->setPen(overlayPen(handleColor, 1));
        painter->setBrush(handleColor);
        for (const auto &[leaves, handle] : {std::pair{inLeaves, p.in}, std::pair{outLeaves, p.out}}) {
            if (!leaves)
                continue;
            painter->drawLine(p.anchor, handle);
            painter->drawEllipse(handle, 2.5, 2.5);
        }
    }

    // The first anchor of an open path is the one to click for closing.
    painter->setPen(overlayPen(QColor(QStringLiteral("#1d4f7a")), 1));
    for (qsizetype i = 0; i < points.size(); ++i) {
        painter->setBrush(i == 0 && !closed ? QColor(QStringLiteral("#4fb3ff")) : QColor(Qt::white));
        const QPointF &c = points.at(i).anchor;
        painter->drawRect(QRectF(c.x() - 3.5, c.y() - 3.5, 7, 7));
    }
    painter->restore();
}

} // namespace Canvas

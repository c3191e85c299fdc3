// The crop tool of the canvas item: the frame's handles, its drag with and without an aspect
// ratio, the typed rectangle, reset and apply, and its overlay.
#include "view/canvasview.h"

#include "view/tooloperations.h"

#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

// Corners and edge middles of a frame, handles 1 to 8: top-left, top, top-right, right,
// bottom-right, bottom, bottom-left, left.
QList<QPointF> handlePoints(const QRectF &frame)
{
    const QPointF c = frame.center();
    // The order is fixed by the numbering: cropHandleAt returns the index plus one, and the
    // anchor, drag and cursor code switch on these numbers.
    return {frame.topLeft(),     QPointF(c.x(), frame.top()),    frame.topRight(),   QPointF(frame.right(), c.y()),
            frame.bottomRight(), QPointF(c.x(), frame.bottom()), frame.bottomLeft(), QPointF(frame.left(), c.y())};
}

// The point the ratio constraint keeps when a handle is dragged: the one opposite it.
QPointF anchorOf(const QRectF &r, int handle)
{
    // Handle 0 stands for no handle and keeps the centre, so a ratio applied without a drag
    // shrinks the frame evenly around its middle.
    const QPointF c = r.center();
    switch (handle) {
    case 1: return r.bottomRight();
    case 2: return QPointF(c.x(), r.bottom());
    case 3: return r.bottomLeft();
    case 4: return QPointF(r.left(), c.y());
    case 5: return r.topLeft();
    case 6: return QPointF(c.x(), r.top());
    case 7: return r.topRight();
    case 8: return QPointF(r.right(), c.y());
    default: return c;
    }
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundAway(double value)
{
    return double(std::lround(value));
}

// True when the two rectangles share an area of positive size.
bool overlaps(const QRectF &a, const QRectF &b)
{
    return std::min(a.right(), b.right()) > std::max(a.left(), b.left())
           && std::min(a.bottom(), b.bottom()) > std::max(a.top(), b.top());
}

} // namespace

// Finds what lies under an item position: handles 1 to 8, 9 for the inside, 0 for outside. The
// tests run in item pixels, so the grab distance stays the same at each zoom level. Handles come
// first, then the edges along their whole length, then the inside; testing the inside earlier
// would hide the inner half of each grab zone.
int CanvasView::cropHandleAt(const QPointF &itemPos) const
{
    const QRectF frame(toItem(cropRect.topLeft()), toItem(cropRect.bottomRight()));
    const QList<QPointF> points = handlePoints(frame);
    for (int i = 0; i < points.size(); ++i) {
        if (std::abs(itemPos.x() - points[i].x()) <= 9 && std::abs(itemPos.y() - points[i].y()) <= 9)
            return i + 1;
    }
    if (itemPos.y() >= frame.top() && itemPos.y() <= frame.bottom()) {
        if (std::abs(itemPos.x() - frame.left()) <= 5)
            return 8;
        if (std::abs(itemPos.x() - frame.right()) <= 5)
            return 4;
    }
    if (itemPos.x() >= frame.left() && itemPos.x() <= frame.right()) {
        if (std::abs(itemPos.y() - frame.top()) <= 5)
            return 2;
        if (std::abs(itemPos.y() - frame.bottom()) <= 5)
            return 6;
    }
    const bool inside = itemPos.x() >= frame.left() && itemPos.x() <= frame.right() && itemPos.y() >= frame.top()
                        && itemPos.y() <= frame.bottom();
    return inside ? 9 : 0;
}

// Places a frame of the given size so that the point opposite the handle lands on the anchor. For
// a size of 40 by 20 and anchor (100, 80), handle 1 puts the top-left at (60, 60), while handle 2
// centres the width and gives (80, 60).
QRectF CanvasView::anchoredRect(const QPointF &anchor, int handle, const QSizeF &size)
{
    double x = anchor.x() - size.width() / 2;
    if (handle == 1 || handle == 7 || handle == 8)
        x = anchor.x() - size.width();
    else if (handle == 3 || handle == 4 || handle == 5)
        x = anchor.x();
    double y = anchor.y() - size.height() / 2;
    if (handle == 1 || handle == 2 || handle == 3)
        y = anchor.y() - size.height();
    else if (handle == 5 || handle == 6 || handle == 7)
        y = anchor.y();
    return QRectF(QPointF(x, y), size);
}

// Width and height are compared as a point so that they get the same fuzzy equality as the corner.
bool CanvasView::rectsEqual(const QRectF &a, const QRectF &b)
{
    return a.topLeft() == b.topLeft() && QPointF(a.width(), a.height()) == QPointF(b.width(), b.height());
}

// Turns a wished frame into a valid one: first the ratio is enforced around the handle's anchor,
// then the frame is shrunk into the canvas, clipped and rounded to whole pixels. Without a
// document the input comes back unchanged; a frame that misses the canvas gives an empty rectangle
// when no ratio is set.
QRectF CanvasView::constrainCropRect(const QRectF &rect, int handle) const
{
    if (!doc)
        return rect;
    const QSize canvas = canvasSize();
    const QRectF bounds(0, 0, canvas.width(), canvas.height());
    QRectF r = rect.normalized();
    if (cropRatio > 0 && r.width() > 0 && r.height() > 0) {
        // The width leads, except for the top and bottom handles, where the height does. Without a
        // handle the result must fit inside the given frame: at ratio 2, 100 by 80 becomes 100 by
        // 50, but 100 by 30 becomes 60 by 30.
        QSizeF size(r.width(), r.width() / cropRatio);
        if (handle == 2 || handle == 6 || (handle == 0 && size.height() > r.height()))
            size = QSizeF(r.height() * cropRatio, r.height());
        const QPointF anchor = anchorOf(r, handle);
        r = anchoredRect(anchor, handle, size);
        if (!bounds.contains(r)) {
            // The visible share gives the scale. On a 100 by 100 canvas a 60 by 60 frame anchored
            // at its top-left (60, 0) shows 40 columns, so k is 2/3 and the frame becomes 40 by
            // 40.
            const QRectF inside = r & bounds;
            const double k = inside.width() > 0 && inside.height() > 0
                                 ? std::min(inside.height() / r.height(), inside.width() / r.width())
                                 : 0.0;
            r = anchoredRect(anchor, handle, size * k);
            // A frame anchored at an edge middle shrinks on both sides and may still stick out;
            // then the largest centred frame of that ratio replaces it. At ratio 2 a 300 by 300
            // canvas gives 300 by 150 at (0, 75). The half pixel of slack absorbs floating-point
            // error.
            if (k <= 0 || !bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) {
                const QSizeF largest = QSizeF(cropRatio, 1).scaled(bounds.size(), Qt::KeepAspectRatio);
                r = QRectF(QPointF((bounds.width() - largest.width()) / 2, (bounds.height() - largest.height()) / 2),
                           largest);
            }
        }
    }
    r &= bounds;
    if (r.isEmpty())
        return QRectF(); // nothing of the canvas to frame
    // The edges are rounded, not the size: 10.4 to 20.6 becomes 10 to 21, eleven pixels wide.
    const double left = roundAway(r.left());
    const double top = roundAway(r.top());
    const double width = std::max(1.0, roundAway(r.right()) - left);
    const double height = std::max(1.0, roundAway(r.bottom()) - top);
    return QRectF(left, top, width, height) & bounds;
}

// The frame is worked out afresh from cropStartRect and the press point on each move, so rounding
// does not pile up during a drag.
QRectF CanvasView::dragCrop(const QPointF &canvasPoint) const
{
    const QSize canvas = canvasSize();
    const QRectF bounds(0, 0, canvas.width(), canvas.height());
    const double dx = canvasPoint.x() - pressCanvasPos.x();
    const double dy = canvasPoint.y() - pressCanvasPos.y();
    if (cropHandle == 9) {
        const QRectF moved = cropStartRect.translated(dx, dy);
        // Moving keeps the size and stops at the canvas border: with a canvas width of 200 and a
        // frame width of 80, a left edge of 150 becomes 120. The inner max keeps the clamp range
        // valid for a frame wider than the canvas.
        const double left = std::clamp(moved.left(), 0.0, std::max(0.0, bounds.width() - moved.width()));
        const double top = std::clamp(moved.top(), 0.0, std::max(0.0, bounds.height() - moved.height()));
        return QRectF(QPointF(roundAway(left), roundAway(top)), moved.size());
    }
    if (cropHandle >= 1 && cropHandle <= 8) {
        QRectF r = cropStartRect;
        // A dragged edge stops one pixel short of the opposite one, so the frame cannot turn
        // inside out and the handle keeps its meaning.
        if (cropHandle == 1 || cropHandle == 7 || cropHandle == 8)
            r.setLeft(std::min(r.left() + dx, r.right() - 1));
        if (cropHandle == 3 || cropHandle == 4 || cropHandle == 5)
            r.setRight(std::max(r.right() + dx, r.left() + 1));
        if (cropHandle == 1 || cropHandle == 2 || cropHandle == 3)
            r.setTop(std::min(r.top() + dy, r.bottom() - 1));
        if (cropHandle == 5 || cropHandle == 6 || cropHandle == 7)
            r.setBottom(std::max(r.bottom() + dy, r.top() + 1));
        // With a ratio set the overhang is left in, because constrainCropRect needs it to scale
        // around the anchor.
        if (cropRatio == 0)
            r &= bounds;
        return constrainCropRect(r, cropHandle);
    }
    // A new frame drawn from the press point. One drawn wholly beside the canvas frames nothing of
    // it: the frame stays as it was rather than shrinking to a pixel in the corner.
    const QRectF r = QRectF(pressCanvasPos, canvasPoint).normalized();
    if (!overlaps(r, bounds))
        return cropRect;
    if (cropRatio == 0)
        return constrainCropRect(r & bounds, 0);
    const bool right = canvasPoint.x() >= pressCanvasPos.x();
    const bool below = canvasPoint.y() >= pressCanvasPos.y();
    // The corner under the pointer is taken as the handle, which makes the press point the anchor:
    // dragging right and down gives 5, anchored at the top-left.
    const int corner = below ? (right ? 5 : 7) : (right ? 3 : 1);
    return constrainCropRect(r, corner);
}

void CanvasView::moveCrop(const QPointF &itemPos)
{
    // A click beside the frame with a slight tremble keeps the frame; a new one starts only after
    // three item pixels. Grabbed handles follow at once.
    if (cropHandle == 0 && QLineF(itemPos, pressItemPos).length() < 3)
        return;
    const QPointF canvasPoint = toCanvas(itemPos);
    const QRectF r = dragCrop(snapping ? snapPoint(canvasPoint) : canvasPoint);
    if (r.width() >= 1 && r.height() >= 1 && !rectsEqual(r, cropRect)) {
        cropRect = r;
        emit cropChanged();
    }
}

void CanvasView::resetCrop()
{
    if (!doc) {
        cropRect = QRectF();
        emit cropChanged();
        return;
    }
    const QSize canvas = canvasSize();
    const QRectF bounds(0, 0, canvas.width(), canvas.height());
    QRectF r = bounds;
    // The selection's bounds serve as the first frame; a selection with no part on the canvas
    // falls back to the whole canvas.
    if (doc->hasSelection())
        r = QRectF(doc->selectionBounds()) & bounds;
    if (r.isEmpty())
        r = bounds;
    cropRect = constrainCropRect(r, 0);
    emit cropChanged();
    update();
}

void CanvasView::setCropRatio(double value)
{
    // Zero means a free frame, and negative, infinite or NaN input ends up there too. Going back
    // to free leaves the current frame as it is.
    const double ratio = std::isfinite(value) && value > 0 ? std::clamp(value, 0.01, 100.0) : 0.0;
    if (ratio == cropRatio)
        return;
    cropRatio = ratio;
    if (ratio > 0 && doc)
        cropRect = constrainCropRect(cropRect, 0);
    emit cropChanged();
    update();
}

void CanvasView::setCropRect(const QRect &value)
{
    if (!doc)
        return;
    const QSize canvas = canvasSize();
    // A typed rectangle is clipped to the canvas but not forced into the ratio.
    const QRectF r = QRectF(value) & QRectF(0, 0, canvas.width(), canvas.height());
    if (r.width() < 1 || r.height() < 1 || rectsEqual(r, cropRect))
        return;
    cropRect = r;
    emit cropChanged();
    update();
}

bool CanvasView::applyCrop()
{
    if (!doc)
        return false;
    const QRect whole(QPoint(0, 0), canvasSize());
    // A frame covering the whole canvas reports false without calling the crop operation, as there
    // is nothing to cut.
    const QRect r = cropRect.toRect() & whole;
    if (r.isEmpty() || r == whole)
        return false;
    return operations->cropCanvas(*doc, r);
}

void CanvasView::paintCropOverlay(QPainter *painter, const QTransform &transform, const QRectF &canvasItemRect) const
{
    painter->save();
    // Drawing happens in item coordinates, so lines, handles and label keep their size when the
    // view is zoomed.
    const QRectF frame = transform.mapRect(cropRect);

    QPainterPath outside;
    outside.addRect(canvasItemRect);
    QPainterPath inside;
    inside.addRect(frame);
    painter->fillPath(outside.subtracted(inside), QColor(8, 10, 16, 150));

    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor(255, 255, 255, 90), 1));
    for (int k = 1; k <= 2; ++k) {
        const double x = frame.left() + frame.width() * k / 3;
        const double y = frame.top() + frame.height() * k / 3;
        painter->drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
        painter->drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
    }

    // The wide dark line under the thin white one keeps the frame visible on light and dark
    // pictures alike.
    painter->setPen(QPen(QColor(0, 0, 0, 160), 3));
    painter->drawRect(frame);
    painter->setPen(QPen(Qt::white, 1));
    painter->drawRect(frame);

    painter->setBrush(Qt::white);
    painter->setPen(QPen(QColor(0, 0, 0, 180), 1));
    for (const QPointF &point : handlePoints(frame))
        painter->drawRect(QRectF(point.x() - 4, point.y() - 4, 8, 8));

    QFont font = painter->font();
    font.setPixelSize(11);
    painter->setFont(font);
    const QString label =
        QStringLiteral("%1 × %2").arg(int(cropRect.width())).arg(int(cropRect.height()));
    // The label sits above the frame; with the frame's top at 12 it would start at -8, so it is
    // held at 0 and covers part of the frame instead.
    const QRectF box(frame.left(), std::max(frame.top() - 20, 0.0),
                     QFontMetricsF(font).horizontalAdvance(label) + 10, 18);
    painter->fillRect(box, QColor(16, 20, 30, 210));
    painter->setPen(QColor(QStringLiteral("#e8eef8")));
    painter->drawText(box, Qt::AlignCenter, label);
    painter->restore();
}

} // namespace Canvas

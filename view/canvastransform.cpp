// The free transform tool: a frame over the active layer's content that scales, turns, skews,
// distorts, puts in perspective or bends the layer through a 4 x 4 mesh. The view edits only the
// geometry, in canvas pixels; the document warps the pixels in its preview slot, at most once per
// 16 ms while the frame moves, and commits or discards that preview at the end.
//
// The preview slot is shared with the adjustment and filter dialogs. The view therefore commits
// or cancels only a preview its own warp opened, and sends no warp while another one is open.
#include "view/canvasview.h"

#include "raster/warp.h"
#include "view/tooloperations.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>
#include <numbers>

namespace Canvas {

namespace {

// Runs a cycle of opening a frame, dragging it, previewing the warp and closing it. beginTransform
// takes the base rectangle from the active layer; dragTransform then derives quadPoints or
// meshPoints from the copies held since the press, so drag steps do not accumulate. A geometry
// change arms a timer whose timeout sends the current points to the document as a preview.
// commitTransform and cancelTransform stop that timer, settle a preview the view owns and open a
// fresh frame while the transform tool is selected. Quad corners run clockwise from the top left,
// mesh points row by row, and transformMode decides which set counts.
const QString kFree = QStringLiteral("free");
const QString kDistort = QStringLiteral("distort");
const QString kPerspective = QStringLiteral("perspective");
const QString kWarp = QStringLiteral("warp");

// Handles are hit within this many item pixels on both axes.
constexpr double kHandleReach = 7.0;
// Half the width of the rotation band around the box, in item pixels.
constexpr double kRotateBand = 30.0;
// Geometry below these sizes is degenerate: the step is dropped.
constexpr double kTiny = 1e-9;
// Compared with the absolute scale factor, so negative factors pass and mirror the frame, while a
// step that would flatten it to almost nothing is dropped.
constexpr double kMinScale = 0.001;

// Handle numbers: 0 to 3 are the corners clockwise from the top left, 4 to 7 the middles of the
// top, right, bottom and left edges, and 100 to 115 the mesh points. -1 means no handle.
// dragTransform does arithmetic on these numbers, so they cannot be renumbered freely.
constexpr int kMoveHandle = 8;
constexpr int kRotateHandle = 9;
constexpr int kMeshHandle = 100;

// The mesh border, clockwise from the top-left corner.
constexpr int kMeshBorder[] = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4};

const QColor kFrameColour(QStringLiteral("#8ee2cb"));

bool within(const QPointF &a, const QPointF &b, double reach)
{
    return std::abs(a.x() - b.x()) <= reach && std::abs(a.y() - b.y()) <= reach;
}

double dot(const QPointF &a, const QPointF &b)
{
    return a.x() * b.x() + a.y() * b.y();
}

QPen overlayPen(const QColor &color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(QBrush(color), width, style, Qt::SquareCap, Qt::BevelJoin);
}

QPolygonF translated(const QPolygonF &polygon, const QPointF &by)
{
    QPolygonF moved = polygon;
    moved.translate(by);
    return moved;
}

bool samePoints(const QPolygonF &a, const QPolygonF &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!(a.at(i) == b.at(i))) // fuzzy, as Qt compares points
            return false;
    return true;
}

} // namespace

// ---- geometry ----

QPolygonF CanvasView::transformQuad(const QRectF &rect)
{
    // The clockwise order is a rule other code builds on: corner h has its opposite at (h + 2) % 4
    // and its neighbours at (h + 1) % 4 and (h + 3) % 4.
    return QPolygonF({rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft()});
}

// The mean of the corner points, not the centre of the area. For a box, even turned or skewed,
// this is where the diagonals cross. An empty polygon gives (0, 0).
QPointF CanvasView::polygonCentroid(const QPolygonF &polygon)
{
    if (polygon.isEmpty())
        return {};
    QPointF sum;
    for (const QPointF &p : polygon)
        sum += p;
    return sum / double(polygon.size());
}

// A vector too short to have a direction gives (1, 0), which avoids a division by zero when an
// edge of the frame has collapsed.
QPointF CanvasView::unitVector(const QPointF &v)
{
    const double length = std::hypot(v.x(), v.y());
    return length > kTiny ? v / length : QPointF(1, 0);
}

// ---- opening, mode and presets ----

void CanvasView::beginTransform()
{
    // Also serves to refresh or drop a frame: transforming is cleared first and set again only for
    // a layer that is neither a group nor an adjustment layer and has non-empty bounds.
    // transformMode is left as it was.
    if (!doc)
        return;
    const Layer *layer = doc->layerById(doc->activeLayerId());
    transforming = false;
    transformHandle = -1;
    if (layer && !isAdjustmentLayer(*layer) && !isGroupLayer(*layer)) {
        // Limits the frame to coordinates from -32768 to 32767; bounds lying wholly outside that
        // range give no frame.
        const QRect r = doc->layerBounds(layer->id) & QRect(-32768, -32768, 65536, 65536);
        if (!r.isEmpty()) {
            // As QRectF, so the right side is x + width and an untouched frame equals its base.
            transformBase = QRectF(r);
            quadPoints = transformQuad(transformBase);
            meshPoints = defaultMeshPoints(transformBase);
            // Remembered so that onTransformStructureChanged can tell a switch to another layer
            // from a change within the same one.
            transformLayerId = layer->id;
            transforming = true;
        }
    }
    emit transformChanged();
    update();
}

// Free, distort and perspective share quadPoints, so switching among them leaves the geometry
// alone. Points are converted only on entering or leaving warp. Unknown names and the current mode
// are ignored.
void CanvasView::setTransformMode(const QString &value)
{
    if (value == transformMode
        || (value != kFree && value != kDistort && value != kPerspective && value != kWarp))
        return;
    if (value == kWarp && quadPoints.size() == 4) {
        // The mesh fills the box as it stands, turned or skewed.
        QPolygonF mesh;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // Bilinear weights of the four corners, s running to the right and t downwards.
                // For i = 1, j = 2, s is 2/3 and t is 1/3, so the corners from the top left
                // clockwise weigh 2/9, 4/9, 2/9 and 1/9, which add up to 1.
                const double s = j / 3.0, t = i / 3.0;
                mesh.append((1 - s) * (1 - t) * quadPoints[0] + s * (1 - t) * quadPoints[1] + s * t * quadPoints[2]
                            + (1 - s) * t * quadPoints[3]);
            }
        }
        meshPoints = mesh;
    } else if (transformMode == kWarp && meshPoints.size() == 16) {
        // Back to a box: the mesh corners stay, the bending goes.
        quadPoints = QPolygonF({meshPoints[0], meshPoints[3], meshPoints[15], meshPoints[12]});
    }
    transformMode = value;
    emit transformChanged();
    update();
}

// Builds the mesh from transformBase and not from the current points, so a preset replaces earlier
// bending and choosing it twice does not double it. A bend of 0 or an unknown name gives the flat
// mesh.
void CanvasView::warpPreset(const QString &name, double bend)
{
    if (!transforming)
        beginTransform();
    if (!transforming || !std::isfinite(bend))
        return;
    // Has to come before the mesh is built, because the mode switch fills meshPoints from the quad
    // and would overwrite the preset.
    if (transformMode != kWarp)
        setTransformMode(kWarp);
    bend = std::clamp(bend, -100.0, 100.0);
    const QRectF r = transformBase;
    const double height = r.height();
    const double b = bend / 100.0;
    // Negative because y grows downwards: a positive bend lifts points. With a height of 200 and a
    // bend of 50, b is 0.5 and a is -100.
    const double a = -b * height;
    QPolygonF mesh;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const double t = j / 3.0, w = i / 3.0;
            // A parabola across the width: 0 at both sides and 8/9 at the two inner columns, so
            // presets using it keep the left and right sides in place.
            const double u = 1.0 - (2.0 * t - 1.0) * (2.0 * t - 1.0);
            double o = 0.0;
            // The offset o is vertical, in canvas pixels. With a = -100, the arc moves the inner
            // points of the top row by -100 * 0.6 * 8/9, about -53.3, and fades to 0 at the bottom
            // row. The bulge factor changes sign halfway down, so top and bottom move in opposite
            // directions.
            if (name == QLatin1String("arc"))
                o = a * 0.6 * u * (1.0 - w);
            else if (name == QLatin1String("arch"))
                o = a * 0.5 * u;
            else if (name == QLatin1String("bulge"))
                o = (1.0 - 2.0 * w) * a * 0.4 * u;
            else if (name == QLatin1String("flag"))
                o = std::sin(2.0 * std::numbers::pi * t) * height * b * 0.25;
            else if (name == QLatin1String("wave"))
                o = std::sin(w * std::numbers::pi + 2.0 * std::numbers::pi * t) * height * b * 0.2;
            else if (name == QLatin1String("rise"))
                o = std::sin((t - 0.5) * std::numbers::pi) * a * 0.3;
            mesh.append(QPointF(r.left() + r.width() * t, r.top() + r.height() * w + o));
        }
    }
    meshPoints = mesh;
    armWarpPreview();
    emit transformChanged();
    update();
}

// ---- hit test and drags ----

int CanvasView::transformHandleAt(const QPointF &itemPoint) const
{
    // Tests run in item pixels after mapping the geometry, so handles are equally easy to hit at
    // any zoom. Their order settles overlaps: points come before the inside, and on the box the
    // corners come before the edge middles, which matters when the frame is small on screen.
    if (!transforming)
        return -1;
    const QTransform view = viewTransform();
    if (transformMode == kWarp) {
        if (meshPoints.size() != 16)
            return -1;
        for (int i = 0; i < 16; ++i)
            if (within(itemPoint, view.map(meshPoints[i]), kHandleReach))
                return kMeshHandle + i;
        // The inside is judged by the straight-sided polygon through the twelve border control
        // points, not by the curved edge drawn on screen.
        QPolygonF border;
        for (int index : kMeshBorder)
            border.append(view.map(meshPoints[index]));
        return border.containsPoint(itemPoint, Qt::OddEvenFill) ? kMoveHandle : -1;
    }
    if (quadPoints.size() != 4)
        return -1;
    const QPolygonF quad = view.map(quadPoints);
    for (int i = 0; i < 4; ++i)
        if (within(itemPoint, quad[i], kHandleReach))
            return i;
    for (int i = 1; i <= 4; ++i)
        if (within(itemPoint, (quad[i - 1] + quad[i % 4]) / 2, kHandleReach))
            return 3 + i;
    if (quad.containsPoint(itemPoint, Qt::OddEvenFill))
        return kMoveHandle;
    if (transformMode == kFree) {
        QPainterPath box;
        box.addPolygon(quad);
        // addPolygon leaves the path open; without this the left edge, from the last corner back
        // to the first, would have no rotation band.
        box.closeSubpath();
        QPainterPathStroker stroker;
        stroker.setWidth(2 * kRotateBand);
        // The stroke reaches 30 item pixels to either side of the outline, but points inside the
        // box have already returned as a move, so only the outer half turns the frame.
        if (stroker.createStroke(box).contains(itemPoint))
            return kRotateHandle;
    }
    return -1;
}

// The offset is measured from the press and applied to the geometry held since then, so moving the
// pointer back restores the frame. Degenerate steps return before quadPoints is written: the last
// valid geometry stays and no preview is armed.
void CanvasView::dragTransform(const QPointF &canvasPoint, int modifiers)
{
    const int h = transformHandle;
    if (h < 0)
        return;
    const QPointF &p = canvasPoint;
    const QPointF d = p - pressCanvasPos;
    const bool shift = (modifiers & Qt::ShiftModifier) != 0;
    const bool ctrl = (modifiers & Qt::ControlModifier) != 0;
    const bool alt = (modifiers & Qt::AltModifier) != 0;

    if (h >= kMeshHandle) {
        const int i = h - kMeshHandle;
        if (meshAtPress.size() != 16 || i > 15)
            return;
        QPolygonF mesh = meshAtPress;
        mesh[i] += d;
        // A corner carries the two control points beside it.
        static const int neighbours[16][2] = {{1, 4},   {-1, -1}, {-1, -1}, {2, 7},   {-1, -1}, {-1, -1},
                                              {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
                                              {8, 13},  {-1, -1}, {-1, -1}, {11, 14}};
        for (int n : neighbours[i])
            if (n >= 0)
                mesh[n] += d;
        meshPoints = mesh;
    } else if (h == kMoveHandle) {
        if (transformMode == kWarp)
            meshPoints = translated(meshAtPress, d);
        else
            quadPoints = translated(quadAtPress, d);
    } else {
        if (quadAtPress.size() != 4)
            return;
        QPolygonF q = quadAtPress;
        if (h == kRotateHandle) {
            const QPointF c = polygonCentroid(q);
            // angleTo counts counter-clockwise from 0 to 360; taking the line to the pointer first
            // gives the clockwise turn since the press, the direction rotate uses on a y-down
            // canvas. A result of 350 becomes -10, which Shift then rounds to -15.
            double angle = QLineF(c, p).angleTo(QLineF(c, pressCanvasPos));
            if (angle > 180.0)
                angle -= 360.0;
            if (shift)
                angle = std::round(angle / 15.0) * 15.0; // halves away from zero
            // QTransform applies the last call first to a point: the centre moves to the origin,
            // the turn happens there, and the first translate brings it back.
            QTransform turn;
            turn.translate(c.x(), c.y());
            turn.rotate(angle);
            turn.translate(-c.x(), -c.y());
            q = turn.map(quadAtPress);
        } else if (h <= 3) {
            if (transformMode == kDistort || (transformMode == kFree && ctrl)) {
                q[h] += d;
            } else if (transformMode == kPerspective) {
                // Opposite corners move against each other: the box stays a symmetric trapezoid.
                const QPointF u = unitVector(q[1] - q[0]);
                const QPointF v = unitVector(q[3] - q[0]);
                const double du = dot(u, d), dv = dot(v, d);
                if (std::abs(du) >= std::abs(dv)) {
                    q[h] += u * du;
                    // h ^ 1 pairs corners 0 with 1 and 2 with 3, the ends of the top and bottom
                    // edges; 3 - h below pairs 0 with 3 and 1 with 2. Moving corner 0 by 10 along
                    // the top edge moves corner 1 by -10, so that edge shortens by 20.
                    q[h ^ 1] -= u * du;
                } else {
                    q[h] += v * dv;
                    q[3 - h] -= v * dv;
                }
            } else if (transformMode == kFree) {
                // Scaling along the box's own edges about the opposite corner, or about the centre
                // with Alt; Shift lets the two directions scale apart.
                const int o = (h + 2) % 4, b = (h + 1) % 4, a = (h + 3) % 4;
                // For h = 0, o is 2, b is 1 and a is 3. g and e are the two edges leaving the
                // opposite corner, and the corners are rebuilt from them alone, so the outcome is
                // a parallelogram even if the quad was distorted before.
                const QPointF anchor = alt ? polygonCentroid(q) : q[o];
                QPointF g = q[b] - q[o];
                QPointF e = q[a] - q[o];
                if (alt) {
                    // From the centre a corner lies half an edge away in both directions, so
                    // halving keeps a scale of 1 at the original size.
                    g /= 2;
                    e /= 2;
                }
                const QPointF r = p - anchor;
                double s = 0.0, t = 0.0;
                if (shift) {
                    // Solves r = s * g + t * e by Cramer's rule; the determinant is near 0 when
                    // both edges lie on one line. With g = (100, 0), e = (0, 50) and r = (150,
                    // 25), it is 5000, s is 1.5 and t is 0.5.
                    const double det = g.x() * e.y() - g.y() * e.x();
                    if (std::abs(det) < kTiny)
                        return;
                    s = (r.x() * e.y() - r.y() * e.x()) / det;
                    t = (g.x() * r.y() - g.y() * r.x()) / det;
                } else {
                    const QPointF ge = g + e;
                    const double length2 = dot(ge, ge);
                    if (length2 < kTiny)
                        return;
                    // Projects the pointer onto the diagonal, giving one factor for both
                    // directions and so keeping the proportions. With g = (100, 0), e = (0, 50)
                    // and r = (150, 25), it is 16250 / 12500 = 1.3.
                    s = t = dot(r, ge) / length2;
                }
                if (std::abs(s) < kMinScale || std::abs(t) < kMinScale)
                    return;
                if (alt) {
                    q[h] = anchor + s * g + t * e;
                    q[o] = anchor - s * g - t * e;
                    q[b] = anchor + s * g - t * e;
                    q[a] = anchor - s * g + t * e;
                } else {
                    q[b] = anchor + s * g;
                    q[h] = anchor + s * g + t * e;
                    q[a] = anchor + t * e;
                }
            } else {
                return;
            }
        } else if (h <= 7) {
            // m and n are the ends of the dragged edge: 0 and 1 for handle 4, 3 and 0 for handle
            // 7.
            const int m = h - 4, n = (h - 3) % 4;
            if (transformMode == kFree && !ctrl) {
                // The opposite edge stays; the dragged one moves parallel to it.
                const int before = (h - 1) % 4, after = (n + 1) % 4;
                const QPointF w = q[m] - q[before];
                const double length2 = dot(w, w);
                if (length2 < kTiny)
                    return;
                const QPointF middle = (q[before] + q[after]) / 2;
                // The pointer's distance from the middle of the opposite edge, measured along w in
                // units of its length. Pulling the top of an upright box 100 high to 150 above its
                // bottom gives 1.5; sideways movement has no effect there.
                const double scale = dot(p - middle, w) / length2;
                if (std::abs(scale) < kMinScale)
                    return;
                q[m] = q[before] + scale * w;
                q[n] = q[after] + scale * w;
            } else if (transformMode == kFree) {
                // Skew: the edge slides along itself.
                const QPointF r = unitVector(q[n] - q[m]);
                // Keeps only the part of the drag that runs along the edge, so the edge holds its
                // length and its distance from the opposite one.
                const QPointF slide = r * dot(r, d);
                q[m] += slide;
                q[n] += slide;
            } else if (transformMode == kDistort || transformMode == kPerspective) {
                q[m] += d;
                q[n] += d;
            } else {
                return;
            }
        } else {
            return;
        }
        quadPoints = q;
    }
    armWarpPreview();
    emit transformChanged();
    update();
}

// ---- the document's preview ----

void CanvasView::armWarpPreview()
{
    // A running timer is left alone. Restarting it on each drag step would hold the preview back
    // until the pointer paused. The timeout reads the points at that moment, so steps in between
    // are merged.
    if (!warpPreviewTimer.isActive())
        warpPreviewTimer.start();
}

bool CanvasView::foreignPreviewOpen() const
{
    return doc && doc->isAdjusting() && !transformOwnsPreview;
}

QVariantMap CanvasView::warpRequest() const
{
    const bool mesh = transformMode == kWarp;
    QVariantList points;
    for (const QPointF &p : mesh ? meshPoints : quadPoints)
        points.append(QVariant(QVariantList{p.x(), p.y()}));
    return QVariantMap{{QStringLiteral("type"), mesh ? QStringLiteral("mesh") : QStringLiteral("quad")},
                       {QStringLiteral("points"), points}};
}

// Compares with the untouched geometry of the current mode, so a frame dragged back to its start
// counts as unchanged and commitTransform writes nothing.
bool CanvasView::transformGeometryChanged() const
{
    if (transformMode == kWarp)
        return !samePoints(meshPoints, defaultMeshPoints(transformBase));
    return !samePoints(quadPoints, transformQuad(transformBase));
}

void CanvasView::updateWarpPreview()
{
    if (!doc || !transforming || foreignPreviewOpen())
        return;
    const QVariantMap request = warpRequest();
    // While this is set, onTransformStructureChanged ignores the document's signals, so a change
    // caused by the view's own call cannot reset the frame under the user.
    transformBusy = true;
    // A refusal shows as the document's notice; the canvas keeps the last accepted preview.
    if (operations->previewWarp(*doc, request))
        transformOwnsPreview = true;
    transformBusy = false;
}

// Returns true only if a changed warp was committed; an unchanged frame, a refused warp or a
// foreign preview gives false. The frame is closed in each of these cases.
bool CanvasView::commitTransform()
{
    if (!doc || !transforming)
        return false;
    // A pending timeout would otherwise send a warp after the frame has been settled.
    warpPreviewTimer.stop();
    transformBusy = true;
    if (dragState == DragState::transform)
        dragState = DragState::none;

    bool result = false;
    Document &document = *doc;
    if (transformGeometryChanged() && !foreignPreviewOpen()) {
        // Sent once more because the last timed preview may lag behind the final drag step.
        if (operations->previewWarp(document, warpRequest())) {
            transformOwnsPreview = true;
            result = operations->commitAdjust(document);
        } else if (transformOwnsPreview) {
            // An earlier accepted preview shows older geometry, so it is discarded rather than
            // committed.
            operations->cancelAdjust(document);
        }
    } else if (transformOwnsPreview) {
        operations->cancelAdjust(document);
    }
    transformOwnsPreview = false;

    transforming = false;
    transformBusy = false;
    // beginTransform emits transformChanged and asks for a repaint itself; the other branch has to
    // do both.
    if (tool == QLatin1String("transform")) {
        beginTransform();
    } else {
        emit transformChanged();
        update();
    }
    return result;
}

void CanvasView::cancelTransform()
{
    if (!doc)
        return;
    warpPreviewTimer.stop();
    transformBusy = true;
    if (transformOwnsPreview)
        operations->cancelAdjust(*doc);
    transformOwnsPreview = false;
    transformBusy = false;
    if (tool == QLatin1String("transform")) {
        beginTransform();
    } else {
        transforming = false;
        emit transformChanged();
        update();
    }
}

// Ownership ends with the preview, whoever closed it. Keeping the flag would make the view treat a
// preview opened later by a dialog as its own and cancel it.
void CanvasView::onAdjustingChanged()
{
    if (doc && !doc->isAdjusting())
        transformOwnsPreview = false;
}

// Without a preview of its own, the view simply reframes the active layer. With one, changes on
// the same layer leave the frame alone. The view's own calls and a running drag are ignored.
void CanvasView::onTransformStructureChanged()
{
    if (!doc || !transforming || transformBusy || dragState == DragState::transform)
        return;
    if (transformOwnsPreview) {
        // Another layer became active while the warp shows: the warp is kept before the frame
        // moves on.
        if (doc->activeLayerId() != transformLayerId)
            commitTransform();
    } else {
        beginTransform();
    }
}

// ---- overlay ----

void CanvasView::paintTransformOverlay(QPainter *painter, const QTransform &transform) const
{
    if (!transforming)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);

    if (transformMode == kWarp && meshPoints.size() == 16) {
        // The wide dark pass lies under the thin coloured one, so the lines stand out on light and
        // dark pixels alike.
        for (const QPen &pen : {overlayPen(QColor(0, 0, 0, 150), 3), overlayPen(kFrameColour, 1)}) {
            painter->setPen(pen);
            for (int k = 0; k < 4; ++k) {
                QPolygonF row, column;
                // 33 samples per curve, drawn as straight pieces; k / 3 puts the four rows and
                // four columns at the same parameters as the control points.
                for (int j = 0; j <= 32; ++j) {
                    row.append(transform.map(meshPointAt(meshPoints, j / 32.0, k / 3.0)));
                    column.append(transform.map(meshPointAt(meshPoints, k / 3.0, j / 32.0)));
                }
                painter->drawPolyline(row);
                painter->drawPolyline(column);
            }
        }
        // The dashed net joins neighbouring control points with straight lines, showing how far
        // the points lie from the curves they bend.
        painter->setPen(overlayPen(QColor(255, 255, 255, 140), 1, Qt::DashLine));
        for (int k = 0; k < 4; ++k) {
            for (int s = 0; s < 3; ++s) {
                painter->drawLine(transform.map(meshPoints[k * 4 + s]), transform.map(meshPoints[k * 4 + s + 1]));
                painter->drawLine(transform.map(meshPoints[s * 4 + k]), transform.map(meshPoints[(s + 1) * 4 + k]));
            }
        }
        painter->setPen(overlayPen(QColor(0, 0, 0, 190), 1));
        painter->setBrush(Qt::white);
        for (int i = 0; i < 16; ++i) {
            const QPointF c = transform.map(meshPoints[i]);
            const QRectF square(c.x() - 4, c.y() - 4, 8, 8);
            // The corners are square, setting apart the points that carry their neighbours along
            // when dragged.
            if (i == 0 || i == 3 || i == 12 || i == 15)
                painter->drawRect(square);
            else
                painter->drawEllipse(square);
        }
    } else if (quadPoints.size() == 4) {
        const QPolygonF quad = transform.map(quadPoints);
        painter->setPen(overlayPen(QColor(0, 0, 0, 170), 3));
        painter->drawPolygon(quad);
        painter->setPen(overlayPen(kFrameColour, 1));
        painter->drawPolygon(quad);
        painter->setPen(overlayPen(QColor(0, 0, 0, 190), 1));
        painter->setBrush(Qt::white);
        for (int i = 0; i < 4; ++i) {
            // Draws a corner and the middle of the edge that follows it. The points are already in
            // item pixels, so handles keep their size at any zoom.
            for (const QPointF &c : {quad[i], (quad[i] + quad[(i + 1) % 4]) / 2})
                painter->drawRect(QRectF(c.x() - 4, c.y() - 4, 8, 8));
        }
        painter->setBrush(Qt::NoBrush);
        painter->setPen(overlayPen(Qt::white, 1));
        // Marks the point the frame turns about and, with Alt, scales about.
        painter->drawEllipse(polygonCentroid(quad), 3, 3);
    }
    painter->restore();
}

} // namespace Canvas

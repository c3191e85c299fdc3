// Liquify on the document: strokes of the liquify brush painted through one displacement field
// that lasts from stroke to stroke while the layer is not changed otherwise. A stroke pushes one
// history entry "ゆがみ" when it begins and keeps it only when it changed something.
#include "document/document.h"
#include "raster/liquifyfield.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

// No pointer reaches this far from the canvas; beyond it a point is ignored, which keeps the
// number of dabs between two points countable.
constexpr double kFarthestPoint = 1e9;

bool usablePoint(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::abs(p.x()) <= kFarthestPoint
           && std::abs(p.y()) <= kFarthestPoint;
}

// The part [first, last] of the steps 1..n along from -> to (step i at from + (to - from) * i / n)
// whose points lie in the rectangle; first > last when none does.
std::pair<qint64, qint64> stepsInside(const QPointF &from, const QPointF &to, qint64 n, const QRectF &area)
{
    double t0 = 0.0, t1 = 1.0;
    const double d[2] = {to.x() - from.x(), to.y() - from.y()};
    const double start[2] = {from.x(), from.y()};
    const double low[2] = {area.left(), area.top()}, high[2] = {area.right(), area.bottom()};
    for (int axis = 0; axis < 2; ++axis) {
        if (d[axis] == 0.0) {
            if (start[axis] < low[axis] || start[axis] > high[axis])
                return {1, 0};
            continue;
        }
        double a = (low[axis] - start[axis]) / d[axis], b = (high[axis] - start[axis]) / d[axis];
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    if (t0 > t1)
        return {1, 0};
    const qint64 first = std::max<qint64>(1, qint64(std::floor(t0 * double(n))));
    const qint64 last = std::min<qint64>(n, qint64(std::ceil(t1 * double(n))));
    return {first, last};
}

} // namespace

bool Document::beginLiquify(const QString &mode, double size, double strength)
{
    // An open brush stroke (and any other canvas gesture) ends first, with its own entry.
    endCanvasGestures();
    if (!isLiquifyMode(mode) || !std::isfinite(size) || !std::isfinite(strength))
        return false;
    Layer *layer = findEditableLayer(QString());
    if (!layer)
        return false;
    if (!layer->visible) {
        emit notice(QStringLiteral("非表示のレイヤーには使えません"));
        return false;
    }
    if (isGroupLayer(*layer) || isAdjustmentLayer(*layer)) {
        emit notice(QStringLiteral("画像のレイヤーを選択してください"));
        return false;
    }

    const QString id = layer->id;
    const qsizetype before = undoStack.size();
    bool rasterized = false;
    layer = beginPixelEdit(id, QStringLiteral("ゆがみ"), &rasterized);
    if (!layer)
        return false;
    // The entry is this stroke's own only when the push added it (inside a compound step it does
    // not). When the pixel edit rasterised a live layer, the entry holds the live layer and stays
    // even if the stroke moves no pixel.
    liquifyEntry = undoStack.size() == before + 1 ? markGestureEntry() : GestureEntry();
    liquifyEntry.keep = rasterized;

    // The field belongs to one state of one layer: any other change of the layer (a brush stroke,
    // an undo, a filter) gave it a new version, and liquify starts again from its pixels.
    const bool resetDue = id != liquifyLayerId || layer->version != liquifyVersion || liquify.source.isNull();
    if (resetDue || layer->image.size() != liquify.source.size()) {
        growLayerToCanvas(*layer);
        if (layer->image.format() != QImage::Format_ARGB32_Premultiplied)
            layer->image = layer->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        liquify.reset(layer->image);
    }

    liquifyLayerId = id;
    liquifyMode = mode;
    liquifySize = std::clamp(size, 2.0, 4000.0);
    liquifyStrength = std::clamp(strength, 0.01, 1.0);
    liquifyActive = true;
    liquifyHasLast = false;
    liquifyArea = QRect();
    return true;
}

void Document::liquifyStroke(const QPointF &canvasPoint, double pressure)
{
    if (!liquifyActive)
        return;
    Layer *layer = layerById(liquifyLayerId);
    if (!layer || layer->image.size() != liquify.source.size()
        || layer->image.format() != QImage::Format_ARGB32_Premultiplied) {
        // The layer went away or was replaced underneath the stroke: close it with what it did.
        endLiquifyStroke();
        return;
    }
    if (!usablePoint(canvasPoint))
        return;
    pressure = std::isfinite(pressure) ? std::clamp(pressure, 0.1, 1.0) : 1.0;
    const double radius = liquifySize * 0.5 * pressure;
    const QPoint offset(layer->x, layer->y);

    QRect changed;
    auto dab = [&](const QPointF &centre, const QPointF &movement) {
        changed |= applyLiquifyBrush(liquify, liquifyMode, centre - QPointF(offset), movement, radius,
                                     liquifyStrength, selection, offset);
    };
    const bool push = liquifyMode == QLatin1String("push");
    const bool moved = canvasPoint.x() != liquifyLastPoint.x() || canvasPoint.y() != liquifyLastPoint.y();
    if (liquifyHasLast && (moved || !push)) {
        // Dabs a quarter of the radius apart (at least a pixel), each moving the brush by one step.
        const QPointF from = liquifyLastPoint;
        const double spacing = std::max(radius * 0.25, 1.0);
        const qint64 steps = std::max<qint64>(1, qint64(std::ceil(QLineF(from, canvasPoint).length() / spacing)));
        // Dabs whose brush cannot reach the layer's grid do nothing: only the steps near it run.
        const double reach = radius + 2.0 * liquify.cell;
        const QRectF area = QRectF(QPointF(offset), QSizeF(liquify.source.size())).adjusted(-reach, -reach, reach, reach);
        const auto [first, last] = stepsInside(from, canvasPoint, steps, area);
        for (qint64 i = first; i <= last; ++i) {
            const QPointF centre = from + (canvasPoint - from) * (double(i) / double(steps));
            const QPointF previous = from + (canvasPoint - from) * (double(i - 1) / double(steps));
            dab(centre, centre - previous);
        }
    } else if (!liquifyHasLast && !push) {
        // The first point of a stroke: one dab in place. A push without movement moves nothing,
        // neither at the first point nor at a repeated one, and so changes nothing.
        dab(canvasPoint, QPointF());
    }
    liquifyLastPoint = canvasPoint;
    liquifyHasLast = true;
    if (changed.isEmpty())
        return;

    // The rendered part replaces the layer's pixels there, alpha included. Only rows that really
    // differ count as changed: dabs that moved no pixel (a zero selection under the brush, a
    // displacement too small to show) leave the stroke without a change, and so without an entry.
    const QRect rendered = renderLiquifyInto(liquify, changed, layer->image);
    if (rendered.isEmpty())
        return;
    const QRect canvasRect = rendered.translated(offset);
    liquifyArea |= canvasRect;
    const QRect visible = canvasRect.intersected(QRect(QPoint(0, 0), size));
    if (!visible.isEmpty())
        emit pixelsChanged(visible);
}

void Document::endLiquifyStroke()
{
    if (!liquifyActive)
        return;
    liquifyActive = false;
    liquifyHasLast = false;
    const GestureEntry entry = liquifyEntry;
    liquifyEntry = GestureEntry();
    const QRect area = liquifyArea;
    liquifyArea = QRect();
    Layer *layer = layerById(liquifyLayerId);
    if (!layer)
        return;
    if (!area.isEmpty() || entry.keep) {
        bumpVersion(*layer);
        liquifyVersion = layer->version;
        if (entry.keep) {
            // The layer stopped being live: a change of kind, seen by the rows and the active map.
            markChanged(true, QRect());
        } else {
            markChanged(false, area.intersected(QRect(QPoint(0, 0), size)));
            rebuildLayerRows();
        }
        return;
    }
    // Nothing changed: exactly the entry this stroke's begin pushed goes again.
    if (isGestureEntry(entry)) {
        undoStack.removeLast();
        emit historyChanged();
    }
}

} // namespace Canvas

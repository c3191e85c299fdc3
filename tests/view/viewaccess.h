#pragma once

#include "view/canvasview.h"
#include "view/tooloperations.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QStringList>
#include <QWheelEvent>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace Canvas {

// Lets tests read the view's inner state and drive its event handlers directly.
struct CanvasViewTestAccess {
    using Drag = CanvasView::DragState;

    // Returned by value, so a test can keep the state from before an event and compare it with the
    // state afterwards.
    static Drag dragState(const CanvasView &v) { return v.dragState; }
    static double pointerPressure(const CanvasView &v) { return v.pointerPressure; }
    static double tabletPressure(const CanvasView &v) { return v.tabletPressure; }
    static bool autoFit(const CanvasView &v) { return v.autoFit; }
    static double zoomCacheScale(const CanvasView &v) { return v.zoomCacheScale; }
    // The one image handed out as a writable reference, so a test can replace or paint the
    // composite the view holds.
    static QImage &cachedComposite(CanvasView &v) { return v.cachedComposite; }
    static const QImage &zoomedComposite(const CanvasView &v) { return v.zoomedComposite; }
    static const QImage &aiMaskTint(const CanvasView &v) { return v.aiMaskTint; }
    static const QImage &zoomedTint(const CanvasView &v) { return v.zoomedTint; }
    static const QPainterPath &selectionOutline(const CanvasView &v) { return v.selectionOutline; }
    static const QPainterPath &shapePath(const CanvasView &v) { return v.shapePath; }
    static QPointF gradientEnd(const CanvasView &v) { return v.gradientEnd; }
    static const QImage &aiEffectMask(const CanvasView &v) { return v.aiEffectMask; }
    static QRect aiEffectRect(const CanvasView &v) { return v.aiEffectRect; }
    static qint64 aiEffectEndMs(const CanvasView &v) { return v.aiEffectEndMs; }
    static bool liquifyTimerActive(const CanvasView &v) { return v.liquifyTimer.isActive(); }
    static QRectF cropRectF(const CanvasView &v) { return v.cropRect; }
    static bool penEditing(const CanvasView &v) { return v.penEditing; }
    static const QVariantList &penPoints(const CanvasView &v) { return v.penPoints; }
    // Passes two results through: the return value and part, which the view's hit test receives by
    // reference.
    static int penHitTest(const CanvasView &v, const QPointF &itemPoint, int &part)
    {
        return v.penHitTest(itemPoint, part);
    }

    // Places the canvas: item point = canvas point * zoom + pan.
    static void setView(CanvasView &v, double zoom, const QPointF &pan)
    {
        // With zoom 2 and pan (10, 20), canvas point (30, 40) lands on item point (70, 100).
        v.zoom = zoom;
        v.panOffset = pan;
        // Cleared together with the placement, so the view is no longer marked as fitted
        // automatically once a test has chosen its own zoom and pan.
        v.autoFit = false;
        // Zero equals no usable zoom, so an earlier cache scale cannot pass for the one just set.
        v.zoomCacheScale = 0;
    }
    static void setCursor(CanvasView &v, const QPointF &canvasPoint, bool inside)
    {
        // Writes the fields directly in canvas coordinates; no hover event is delivered and no
        // repaint is requested here.
        v.cursorPos = canvasPoint;
        v.cursorInside = inside;
    }
    static void updateZoomCache(CanvasView &v, const QRect &r) { v.updateZoomCache(r); }
    static double stylusPressure(const CanvasView &v, QPointerEvent *e) { return v.stylusPressure(e); }
    static QPointF snapPoint(const CanvasView &v, const QPointF &p) { return v.snapPoint(p); }
    static QPoint snapLayerMove(const CanvasView &v, const QPoint &topLeft) { return v.snapLayerMove(topLeft); }
    static std::pair<QList<double>, QList<double>> snapCandidates(const CanvasView &v, bool forMove)
    {
        // Unpacks the view's own type into a plain pair, x lines first and y lines second, so
        // tests need not name SnapLines.
        const CanvasView::SnapLines lines = v.snapCandidates(forMove);
        return {lines.x, lines.y};
    }
    static void paintCropOverlay(const CanvasView &v, QPainter *painter, const QTransform &transform,
                                 const QRectF &canvasItemRect)
    {
        v.paintCropOverlay(painter, transform, canvasItemRect);
    }
    static int cropHandleAt(const CanvasView &v, const QPointF &itemPos) { return v.cropHandleAt(itemPos); }
    static int transformHandleAt(const CanvasView &v, const QPointF &itemPos) { return v.transformHandleAt(itemPos); }
    static const QPolygonF &quadPoints(const CanvasView &v) { return v.quadPoints; }
    static const QPolygonF &meshPoints(const CanvasView &v) { return v.meshPoints; }
    static QRectF transformBase(const CanvasView &v) { return v.transformBase; }
    static QString transformLayerId(const CanvasView &v) { return v.transformLayerId; }
    static int transformHandle(const CanvasView &v) { return v.transformHandle; }
    static bool warpPreviewPending(const CanvasView &v) { return v.warpPreviewTimer.isActive(); }
    // Uses the view's current transform, so the result depends on an earlier setView;
    // paintCropOverlay instead takes the transform from the caller.
    static void paintTransformOverlay(const CanvasView &v, QPainter *p) { v.paintTransformOverlay(p, v.viewTransform()); }

    // These calls go straight to the handlers, past the window's event delivery. Nothing
    // translates positions or tracks the mouse grab, so the test must supply item coordinates and
    // a sensible order of press, move and release.
    static void press(CanvasView &v, QMouseEvent *e) { v.mousePressEvent(e); }
    static void move(CanvasView &v, QMouseEvent *e) { v.mouseMoveEvent(e); }
    static void release(CanvasView &v, QMouseEvent *e) { v.mouseReleaseEvent(e); }
    static void doubleClick(CanvasView &v, QMouseEvent *e) { v.mouseDoubleClickEvent(e); }
    static void wheel(CanvasView &v, QWheelEvent *e) { v.wheelEvent(e); }
    static void hoverMove(CanvasView &v, QHoverEvent *e) { v.hoverMoveEvent(e); }
    static void hoverLeave(CanvasView &v, QHoverEvent *e) { v.hoverLeaveEvent(e); }
    // Runs one timer step at once, without an event loop. Together with ManualClock a test decides
    // both when a tick happens and what time it sees.
    static void liquifyTick(CanvasView &v) { v.onLiquifyTick(); }
    static void aiEffectTick(CanvasView &v) { v.onAiEffectTick(); }
};

} // namespace Canvas

namespace TestSupport {

// Replaces the clock of the view's timed effects while it lives: time moves only when the test
// says so.
class ManualClock {
public:
    // The installed function is shared by the whole program, so keep one ManualClock at a time:
    // destroying either of two would remove the clock for both. The time is not reset here and
    // carries over from an earlier instance, so call set when the start value matters.
    ManualClock() { Canvas::Stopwatch::setClock(&read); }
    ~ManualClock() { Canvas::Stopwatch::setClock(nullptr); }
    // Copying is ruled out because the destructor of a copy would remove the clock while the
    // original is still in use.
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;
    void set(qint64 ms) { s_now = ms; }
    void advance(qint64 ms) { s_now += ms; }

private:
    // Static because it is installed as a plain function pointer, which carries no object; the
    // time it returns must therefore be static too.
    static qint64 read() { return s_now; }
    // Atomic, so a reading from another thread is no data race.
    static inline std::atomic<qint64> s_now{0};
};

inline QString num(double value)
{
    return QString::number(value, 'g', 4);
}

inline QString point(const QPointF &p)
{
    return num(p.x()) + QLatin1Char(',') + num(p.y());
}

// A rectangle at (10, 20), 30 wide and 40 high, reads "10,20 30x40". Integer rectangles convert
// implicitly and keep their width and height.
inline QString rectText(const QRectF &r)
{
    return point(r.topLeft()) + QLatin1Char(' ') + num(r.width()) + QLatin1Char('x') + num(r.height());
}

// Records every document call of the canvas tools as one line of text and answers with the
// configured results instead of touching the document.
class RecordingOperations : public Canvas::ToolOperations {
public:
    // Not owned: the list belongs to the test and must outlive this object. A test can clear it
    // between steps to look at one action alone.
    QStringList *calls;
    // Set to false to see how the view behaves when an operation is refused. The call is still
    // logged, and previewWarp returns this value as well.
    bool opens = true;                 // result of every begin call
    // An invalid colour until the test sets one.
    QColor picked;                     // result of pickColor
    // Empty by default, which stands for no clone source.
    std::optional<QPointF> cloneSource; // result of cloneSourcePosition

    explicit RecordingOperations(QStringList *log) : calls(log) {}

    // Logs for example "beginBrushStroke brush size=20 hard=0.5 op=1 edit=0 options=none". The
    // colour is left out, and options are reduced to whether the map is empty, so a test cannot
    // check their contents from this line.
    bool beginBrushStroke(Canvas::Document &, const QString &tool, const QColor &, double size, double hardness,
                          double opacity, bool editMask, const QVariantMap &options) override
    {
        *calls << QStringLiteral("beginBrushStroke %1 size=%2 hard=%3 op=%4 edit=%5 options=%6")
                      .arg(tool, num(size), num(hardness), num(opacity))
                      .arg(int(editMask))
                      .arg(options.isEmpty() ? QStringLiteral("none") : QStringLiteral("brush"));
        return opens;
    }
    void strokeTo(Canvas::Document &, const QPointF &p, double pressure, double tiltX, double tiltY) override
    {
        *calls << QStringLiteral("strokeTo %1 p=%2 tilt=%3").arg(point(p), num(pressure), point(QPointF(tiltX, tiltY)));
    }
    void endBrushStroke(Canvas::Document &) override { *calls << QStringLiteral("endBrushStroke"); }
    // Hardness and opacity are unnamed and do not reach the log; only heal, position, size and
    // sampleAll can be compared.
    bool beginCloneStroke(Canvas::Document &, bool heal, const QPointF &p, double size, double, double,
                          bool sampleAll) override
    {
        *calls << QStringLiteral("beginCloneStroke heal=%1 %2 size=%3 all=%4")
                      .arg(int(heal))
                      .arg(point(p), num(size))
                      .arg(int(sampleAll));
        return opens;
    }
    void setCloneSource(Canvas::Document &, const QPointF &p) override
    {
        *calls << QStringLiteral("setCloneSource ") + point(p);
    }
    // Answers without logging, so the log does not depend on how often the view asks for the
    // position.
    std::optional<QPointF> cloneSourcePosition(Canvas::Document &, const QPointF &) override { return cloneSource; }
    bool beginLiquify(Canvas::Document &, const QString &mode, double size, double strength) override
    {
        *calls << QStringLiteral("beginLiquify %1 size=%2 strength=%3").arg(mode, num(size), num(strength));
        return opens;
    }
    void liquifyStroke(Canvas::Document &, const QPointF &p, double pressure) override
    {
        *calls << QStringLiteral("liquifyStroke %1 p=%2").arg(point(p), num(pressure));
    }
    void endLiquifyStroke(Canvas::Document &) override { *calls << QStringLiteral("endLiquifyStroke"); }
    bool beginLayerMove(Canvas::Document &) override
    {
        *calls << QStringLiteral("beginLayerMove");
        return opens;
    }
    // Writes whole numbers directly instead of through num, so large offsets keep all their
    // digits.
    void moveLayerTo(Canvas::Document &, const QPoint &topLeft) override
    {
        *calls << QStringLiteral("moveLayerTo %1,%2").arg(topLeft.x()).arg(topLeft.y());
    }
    void endLayerMove(Canvas::Document &) override { *calls << QStringLiteral("endLayerMove"); }
    // Only the bounding rectangle of the path is logged: an ellipse and a rectangle with the same
    // bounds give the same line. lassoAiMask shortens its path in the same way.
    void selectShape(Canvas::Document &, const QPainterPath &path, const QString &mode) override
    {
        *calls << QStringLiteral("selectShape %1 %2").arg(rectText(path.boundingRect()), mode);
    }
    void deselect(Canvas::Document &) override { *calls << QStringLiteral("deselect"); }
    void selectSimilar(Canvas::Document &, const QPoint &p, int tolerance, const QString &mode, bool contiguous,
                       bool sampleAll) override
    {
        *calls << QStringLiteral("selectSimilar %1 tol=%2 %3 contiguous=%4 all=%5")
                      .arg(point(p))
                      .arg(tolerance)
                      .arg(mode)
                      .arg(int(contiguous))
                      .arg(int(sampleAll));
    }
    void lassoAiMask(Canvas::Document &, const QPainterPath &path, bool subtract) override
    {
        *calls << QStringLiteral("lassoAiMask %1 subtract=%2").arg(rectText(path.boundingRect())).arg(int(subtract));
    }
    // Reports success whatever opens says, as do fillGradient, cropCanvas and commitAdjust.
    bool bucketFill(Canvas::Document &, const QPoint &p, const QColor &, int tolerance, bool sampleAll) override
    {
        *calls << QStringLiteral("bucketFill %1 tol=%2 all=%3").arg(point(p)).arg(tolerance).arg(int(sampleAll));
        return true;
    }
    QColor pickColor(Canvas::Document &, const QPoint &p) override
    {
        *calls << QStringLiteral("pickColor ") + point(p);
        return picked;
    }
    // Neither colour is logged. A line reads "fillGradient 0,0 -> 100,0 linear op=1".
    bool fillGradient(Canvas::Document &, const QPointF &from, const QPointF &to, const QColor &, const QColor &,
                      const QString &type, double opacity) override
    {
        *calls << QStringLiteral("fillGradient %1 -> %2 %3 op=%4").arg(point(from), point(to), type, num(opacity));
        return true;
    }
    void setPath(Canvas::Document &, const QVariantList &points, bool closed, const QString &label) override
    {
        QStringList texts;
        for (const QVariant &entry : points) {
            const QVariantMap p = entry.toMap();
            // One entry holds the anchor and its two handles, such as "10,10 in 5,10 out 15,10";
            // entries are joined with semicolons in path order.
            texts << QStringLiteral("%1 in %2 out %3")
                         .arg(point(Canvas::CanvasView::pathPointFromMap(p, QStringLiteral("x"), QStringLiteral("y"))),
                              point(Canvas::CanvasView::pathPointFromMap(p, QStringLiteral("inX"), QStringLiteral("inY"))),
                              point(Canvas::CanvasView::pathPointFromMap(p, QStringLiteral("outX"), QStringLiteral("outY"))));
        }
        *calls << QStringLiteral("setPath [%1] closed=%2 %3").arg(texts.join(QStringLiteral("; "))).arg(int(closed)).arg(label);
    }
    bool cropCanvas(Canvas::Document &, const QRect &rect) override
    {
        *calls << QStringLiteral("cropCanvas ") + rectText(rect);
        return true;
    }
    bool previewWarp(Canvas::Document &, const QVariantMap &spec) override
    {
        QStringList texts;
        for (const QVariant &p : spec.value(QStringLiteral("points")).toList()) {
            const QVariantList xy = p.toList();
            texts << point(QPointF(xy.value(0).toDouble(), xy.value(1).toDouble()));
        }
        *calls << QStringLiteral("previewWarp %1 %2").arg(spec.value(QStringLiteral("type")).toString(),
                                                          texts.join(QLatin1Char(' ')));
        return opens;
    }
    bool commitAdjust(Canvas::Document &) override
    {
        *calls << QStringLiteral("commitAdjust");
        return true;
    }
    void cancelAdjust(Canvas::Document &) override { *calls << QStringLiteral("cancelAdjust"); }
};

// Mouse events as Qt Quick hands them to an item: positions in item coordinates.
inline QMouseEvent mouseEvent(QEvent::Type type, const QPointF &pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                              Qt::KeyboardModifiers modifiers,
                              const QPointingDevice *device = QPointingDevice::primaryPointingDevice())
{
    // The same position is used as local, scene and global, so code reading any of the three sees
    // item coordinates, as if the item sat at the screen origin.
    return QMouseEvent(type, pos, pos, pos, button, buttons, modifiers, device);
}

// A pen of the kind a tablet driver announces. Qt keeps the last event point per device, so a
// test that needs a pen without history makes its own.
inline std::unique_ptr<QPointingDevice> newStylus()
{
    // Counts up so that each pen gets its own system id within the program.
    static qint64 nextId = 4711;
    // Announces pressure and both tilt axes next to position. The caller owns the pen and must
    // keep it alive for as long as events refer to it.
    return std::make_unique<QPointingDevice>(
        QStringLiteral("test pen"), nextId++, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure | QInputDevice::Capability::XTilt
            | QInputDevice::Capability::YTilt,
        1, 3);
}

inline const QPointingDevice *stylusDevice()
{
    // Created on first use and released from its owner on purpose, so the pointer stays valid in
    // every test. Its last event point carries over between tests; use newStylus where that
    // matters.
    static const QPointingDevice *pen = newStylus().release(); // lives as long as the program
    return pen;
}

} // namespace TestSupport

#pragma once

#include "document/document.h"
#include "view/stopwatch.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QPolygonF>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTransform>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class QPointerEvent;

namespace Canvas {

class ToolOperations;

// The item that shows the current document and turns pointer input into edits. It keeps the tool
// settings every canvas tool reads, the view transform (an item point p and a canvas point c
// correspond by p = c * zoom + panOffset, per axis) and a full-resolution copy of the document's
// composite that follows the document rectangle by rectangle.
class CanvasView : public QQuickPaintedItem {
    Q_OBJECT

    Q_PROPERTY(Canvas::Document *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString tool READ currentTool WRITE setTool NOTIFY settingsChanged)
    Q_PROPERTY(QColor color READ foregroundColor WRITE setColor NOTIFY settingsChanged)
    Q_PROPERTY(double brushSize READ currentBrushSize WRITE setBrushSize NOTIFY settingsChanged)
    Q_PROPERTY(double hardness READ currentHardness WRITE setHardness NOTIFY settingsChanged)
    Q_PROPERTY(double brushOpacity READ currentBrushOpacity WRITE setBrushOpacity NOTIFY settingsChanged)
    Q_PROPERTY(int tolerance READ currentTolerance WRITE setTolerance NOTIFY settingsChanged)
    Q_PROPERTY(bool editMask READ isEditingMask WRITE setEditMask NOTIFY settingsChanged)
    Q_PROPERTY(bool sampleAll READ samplesAll WRITE setSampleAll NOTIFY settingsChanged)
    Q_PROPERTY(bool panning READ isPanning WRITE setPanning NOTIFY settingsChanged)
    Q_PROPERTY(double zoom READ currentZoom NOTIFY viewChanged)
    Q_PROPERTY(QPoint cursor READ cursorPoint NOTIFY cursorChanged)
    Q_PROPERTY(bool cursorInside READ isCursorInside NOTIFY cursorChanged)
    Q_PROPERTY(bool aiEffect READ isAiEffectRunning NOTIFY aiEffectChanged)
    Q_PROPERTY(QRect cropRect READ currentCropRect WRITE setCropRect NOTIFY cropChanged)
    Q_PROPERTY(double cropRatio READ currentCropRatio WRITE setCropRatio NOTIFY cropChanged)
    Q_PROPERTY(QColor secondColor READ backgroundColor WRITE setSecondColor NOTIFY settingsChanged)
    Q_PROPERTY(QString gradientType READ currentGradientType WRITE setGradientType NOTIFY settingsChanged)
    Q_PROPERTY(bool snapping READ isSnapping WRITE setSnapping NOTIFY settingsChanged)
    Q_PROPERTY(QPointF panOffset READ currentPanOffset NOTIFY viewChanged)
    Q_PROPERTY(QString toneRange READ currentToneRange WRITE setToneRange NOTIFY settingsChanged)
    Q_PROPERTY(QString spongeMode READ currentSpongeMode WRITE setSpongeMode NOTIFY settingsChanged)
    Q_PROPERTY(bool pressureSize READ usesPressureSize WRITE setPressureSize NOTIFY settingsChanged)
    Q_PROPERTY(bool pressureOpacity READ usesPressureOpacity WRITE setPressureOpacity NOTIFY settingsChanged)
    Q_PROPERTY(double stabilization READ currentStabilization WRITE setStabilization NOTIFY settingsChanged)
    Q_PROPERTY(double pressureGamma READ currentPressureGamma WRITE setPressureGamma NOTIFY settingsChanged)
    Q_PROPERTY(bool tiltBrush READ usesTiltBrush WRITE setTiltBrush NOTIFY settingsChanged)
    Q_PROPERTY(QString liquifyMode READ currentLiquifyMode WRITE setLiquifyMode NOTIFY settingsChanged)
    Q_PROPERTY(bool proofing READ isProofing WRITE setProofing NOTIFY settingsChanged)
    Q_PROPERTY(QStringList brushPresets READ brushPresets NOTIFY settingsChanged)
    Q_PROPERTY(QString transformMode READ currentTransformMode WRITE setTransformMode NOTIFY transformChanged)
    Q_PROPERTY(bool transforming READ isTransforming NOTIFY transformChanged)

public:
    enum class DragState : int {
        none = 0,
        pan = 1,
        stroke = 2,
        moveLayer = 3,
        selectShape = 4,
        crop = 5,
        gradient = 6,
        transform = 7,
        liquify = 8,
        penPath = 9,
    };

    explicit CanvasView(QQuickItem *parent = nullptr);
    ~CanvasView() override;

    // ---- properties ----
    Document *document() const;
    void setDocument(Document *value);
    QString currentTool() const { return tool; }
    void setTool(const QString &value);
    QColor foregroundColor() const { return color; }
    void setColor(const QColor &value);
    double currentBrushSize() const { return brushSize; }
    void setBrushSize(double value);
    double currentHardness() const { return hardness; }
    void setHardness(double value);
    double currentBrushOpacity() const { return brushOpacity; }
    void setBrushOpacity(double value);
    int currentTolerance() const { return tolerance; }
    void setTolerance(int value);
    bool isEditingMask() const { return editMask; }
    void setEditMask(bool value);
    bool samplesAll() const { return sampleAll; }
    void setSampleAll(bool value);
    bool isPanning() const { return panning; }
    void setPanning(bool value);
    double currentZoom() const { return zoom; }
    QPoint cursorPoint() const;
    bool isCursorInside() const { return cursorInside; }
    bool isAiEffectRunning() const { return aiEffect; }
    QRect currentCropRect() const { return cropRect.toRect(); }
    void setCropRect(const QRect &value);
    double currentCropRatio() const { return cropRatio; }
    void setCropRatio(double value);
    QColor backgroundColor() const { return secondColor; }
    void setSecondColor(const QColor &value);
    QString currentGradientType() const { return gradientType; }
    void setGradientType(const QString &value);
    bool isSnapping() const { return snapping; }
    void setSnapping(bool value);
    QPointF currentPanOffset() const { return panOffset; }
    QString currentToneRange() const { return toneRange; }
    void setToneRange(const QString &value);
    QString currentSpongeMode() const { return spongeMode; }
    void setSpongeMode(const QString &value);
    bool usesPressureSize() const { return pressureSize; }
    void setPressureSize(bool value);
    bool usesPressureOpacity() const { return pressureOpacity; }
    void setPressureOpacity(bool value);
    double currentStabilization() const { return stabilization; }
    void setStabilization(double value);
    double currentPressureGamma() const { return pressureGamma; }
    void setPressureGamma(double value);
    bool usesTiltBrush() const { return tiltBrush; }
    void setTiltBrush(bool value);
    QString currentLiquifyMode() const { return liquifyMode; }
    void setLiquifyMode(const QString &value);
    bool isProofing() const { return proofing; }
    void setProofing(bool value);
    // The names of the stored presets, read from the settings store on every call.
    QStringList brushPresets() const;
    QString currentTransformMode() const { return transformMode; }
    // "free", "distort", "perspective" or "warp"; other names are ignored.
    Q_INVOKABLE void setTransformMode(const QString &value);
    bool isTransforming() const { return transforming; }

    // ---- invokable methods ----
    Q_INVOKABLE void resetCrop();
    Q_INVOKABLE bool applyCrop();
    Q_INVOKABLE void fit();
    Q_INVOKABLE void centerOn(double x, double y);
    Q_INVOKABLE void actualSize();
    Q_INVOKABLE void zoomBy(double factor);
    Q_INVOKABLE void setZoom(double value);
    Q_INVOKABLE bool saveBrushPreset(const QString &name);
    Q_INVOKABLE bool loadBrushPreset(const QString &name);
    Q_INVOKABLE void deleteBrushPreset(const QString &name);
    Q_INVOKABLE bool removeLastPathPoint();
    // The free transform (view/canvastransform.cpp): opens the frame on the active layer, confirms
    // it as one history entry (true when the document changed), discards it, or bends the mesh into
    // a preset shape ("arc", "arch", "bulge", "flag", "wave", "rise"; bend -100..100).
    Q_INVOKABLE void beginTransform();
    Q_INVOKABLE bool commitTransform();
    Q_INVOKABLE void cancelTransform();
    Q_INVOKABLE void warpPreset(const QString &name, double bend);

    // The option map of brush, eraser and retouch strokes, straight from the properties; with the
    // size, hardness and opacity it is also the body of a stored preset.
    QVariantMap brushSettingsMap() const;
    // A preset name is not blank, at most 60 characters long as given (surrounding spaces count)
    // and holds no "/", backslash or NUL: QSettings takes both slashes as group separators and a
    // NUL would cut the key.
    static bool isValidPresetName(const QString &name);

    // A pen path point {"x", "y", "inX", "inY", "outX", "outY"} in canvas pixels, and one of its
    // three positions back (a missing value reads as 0).
    static QVariantMap pathPointMap(const QPointF &anchor, const QPointF &in, const QPointF &out);
    static QPointF pathPointFromMap(const QVariantMap &map, const QString &xKey, const QString &yKey);

    // Item point of a canvas point and back.
    QPointF toItem(const QPointF &canvasPoint) const { return canvasPoint * zoom + panOffset; }
    QPointF toCanvas(const QPointF &itemPoint) const { return (itemPoint - panOffset) / zoom; }
    // Translate by panOffset, then scale by zoom.
    QTransform viewTransform() const;

    void paint(QPainter *painter) override;

    // The tools call the document through this object; it forwards to the document by default.
    ToolOperations &toolOperations() { return *operations; }
    void setToolOperations(std::unique_ptr<ToolOperations> replacement);

    static bool isRetouchTool(const QString &name);

    // Geometry of the free transform: the corners of a rectangle (top-left, top-right,
    // bottom-right, bottom-left; the right side at x + width), the mean of a polygon's points
    // ((0, 0) for none) and a vector scaled to length 1 ((1, 0) for one of length 1e-9 or less).
    static QPolygonF transformQuad(const QRectF &rect);
    static QPointF polygonCentroid(const QPolygonF &polygon);
    static QPointF unitVector(const QPointF &v);

signals:
    void documentChanged();
    void settingsChanged();
    void viewChanged();
    void cursorChanged();
    void colorPicked(QColor color);
    void textRequested(QPoint canvasPoint);
    void aiEffectChanged();
    void cropChanged();
    void transformChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;

private:
    friend struct CanvasViewTestAccess;

    // ---- view and composite (canvasview.cpp) ----
    void zoomAt(const QPointF &itemPoint, double requested);
    void refreshAll();
    void onPixelsChanged(const QRect &canvasArea);
    void rebuildAiMaskTint(const QRect &canvasArea);
    void onStructureChanged();
    void onSelectionChanged();
    QSize canvasSize() const;

    // ---- painting (canvaspainting.cpp) ----
    void updateZoomCache(const QRect &canvasArea);
    void onAiWorkingChanged();
    void onAiEffectTick();
    void paintAiEffect(QPainter *painter, const QTransform &transform);

    // ---- input (canvasinput.cpp) ----
    double stylusPressure(QPointerEvent *event) const;
    QPointF strokeTilt() const;
    bool tabletDataFresh() const;
    void pressAt(QMouseEvent *event);
    void finishDocumentGesture();
    void finishSelectShape(const QPointF &releaseCanvasPos, Qt::KeyboardModifiers modifiers);
    void onLiquifyTick();
    void updatePointer(const QPointF &itemPos);
    void updateCursorShape();

    // ---- crop (canvascrop.cpp) ----
    int cropHandleAt(const QPointF &itemPos) const;
    QRectF dragCrop(const QPointF &canvasPoint) const;
    QRectF constrainCropRect(const QRectF &rect, int handle) const;
    static QRectF anchoredRect(const QPointF &anchor, int handle, const QSizeF &size);
    static bool rectsEqual(const QRectF &a, const QRectF &b);
    void moveCrop(const QPointF &itemPos);
    void paintCropOverlay(QPainter *painter, const QTransform &transform, const QRectF &canvasItemRect) const;

    // ---- snapping (canvassnapping.cpp) ----
    struct SnapLines {
        QList<double> x;
        QList<double> y;
    };
    SnapLines snapCandidates(bool forMove) const;
    QPointF snapPoint(const QPointF &canvasPoint) const;
    QPoint snapLayerMove(const QPoint &topLeft) const;

    // ---- pen tool (canvaspen.cpp) ----
    QVariantList shownPathPoints() const;
    bool shownPathClosed() const;
    int penHitTest(const QPointF &itemPoint, int &part) const;
    void penPress(const QPointF &itemPoint, const QPointF &canvasPoint, int modifiers);
    void dragPenPoint(const QPointF &canvasPoint, int modifiers);
    void finishPenPath();
    void dropPenGesture();
    void onPathChanged();
    void paintPenPath(QPainter *painter, const QTransform &transform) const;

    // ---- free transform (canvastransform.cpp) ----
    int transformHandleAt(const QPointF &itemPoint) const;
    void dragTransform(const QPointF &canvasPoint, int modifiers);
    void updateWarpPreview();
    void paintTransformOverlay(QPainter *painter, const QTransform &transform) const;
    QVariantMap warpRequest() const;
    bool transformGeometryChanged() const;
    void armWarpPreview();
    // Another preview (an adjustment or filter dialog's) holds the document's preview slot.
    bool foreignPreviewOpen() const;
    void onTransformStructureChanged();
    void onAdjustingChanged();

    // Members in declaration order.
    QRectF cropRect;
    QRectF cropStartRect;
    double cropRatio = 0.0;
    int cropHandle = 0;
    QImage aiEffectMask;
    QRect aiEffectRect;
    QTimer aiEffectTimer;
    Stopwatch aiEffectClock;
    qint64 aiEffectEndMs = -1;
    bool aiEffect = false;
    QPointer<Document> doc;
    QImage cachedComposite;
    QImage zoomedComposite;
    QImage aiMaskTint;
    QImage zoomedTint;
    double zoomCacheScale = 0.0;
    QPainterPath selectionOutline;
    QString tool = QStringLiteral("brush");
    QColor color = Qt::black;
    double brushSize = 24.0;
    double hardness = 0.8;
    double brushOpacity = 1.0;
    double zoom = 1.0;
    int tolerance = 32;
    bool editMask = false;
    bool sampleAll = true;
    bool panning = false;
    bool cursorInside = false;
    bool autoFit = true;
    QPointF panOffset;
    QPointF cursorPos;
    QPointF pressItemPos;
    QPointF pressCanvasPos;
    QPoint layerStart;
    DragState dragState = DragState::none;
    QString toneRange = QStringLiteral("midtones");
    QString spongeMode = QStringLiteral("saturate");
    QString liquifyMode = QStringLiteral("push");
    bool pressureSize = false;
    bool pressureOpacity = false;
    double tabletPressure = 1.0;
    double stabilization = 0.0;
    double pressureGamma = 1.0;
    double tabletTiltX = 0.0;
    double tabletTiltY = 0.0;
    bool tiltBrush = false;
    Stopwatch tabletClock;
    QTimer liquifyTimer;
    double pointerPressure = 1.0;
    bool proofing = false;
    QVariantList penPoints;
    bool penClosed = false;
    bool penEditing = false;
    int penDragIndex = -1;
    int penDragPart = 0;
    QPointF penDragOrigin;
    QVariantMap penDragPoint;
    QColor secondColor = Qt::white;
    QString gradientType = QStringLiteral("linear");
    bool snapping = true;
    QPointF gradientEnd;
    QPainterPath shapePath;
    QPointF panAtPress;
    bool transforming = false;
    bool transformBusy = false;
    QString transformMode = QStringLiteral("free");
    QString transformLayerId;
    QRectF transformBase;
    QPolygonF quadPoints;
    QPolygonF quadAtPress;
    QPolygonF meshPoints;
    QPolygonF meshAtPress;
    int transformHandle = -1;
    QTimer warpPreviewTimer;
    // The document's open preview is the one this view's warp opened: only that one is committed
    // or cancelled by the tool. Set when a warp preview succeeds, cleared on commit, cancel and
    // whenever the document's preview closes.
    bool transformOwnsPreview = false;
    // Not part of the view's own state: the window whose tablet events the view watches, and the
    // forwarder of the tools' document calls.
    QPointer<QQuickWindow> tabletWindow;
    std::unique_ptr<ToolOperations> operations;
};

} // namespace Canvas

// The canvas item: its settings, the view transform (fit, zoom, pan, centre) and the cached
// composite that follows the document's change signals rectangle by rectangle.
#include "view/canvasview.h"

#include "raster/liquifyfield.h"
#include "raster/masks.h"
#include "view/tooloperations.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Canvas {

namespace {

// Keeps what the canvas item shows in step with its document and the user's settings. The setters
// check or clamp a value, store it and emit settingsChanged. Zooming and panning change zoom and
// panOffset, from which viewTransform builds the mapping to the item, while autoFit records
// whether the view still follows the item's size. Pixel changes patch cachedComposite by area, and
// refreshAll rebuilds it together with the mask tint and the selection outline. Setting
// zoomCacheScale to 0 marks the scaled copies as outdated.
constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 32.0;

double clampZoom(double value)
{
    return std::clamp(value, kMinZoom, kMaxZoom);
}

// Copies the rows of `source` into `target` with its top-left at `at`; both ARGB32 premultiplied.
void copyPixels(QImage &target, const QImage &source, const QPoint &at)
{
    // Clipped to the target, so `at` may be negative or the source may reach past an edge. With at
    // = (-3, 0), the area starts at column 0 and reading starts at source column 3.
    const QRect area = QRect(at, source.size()) & target.rect();
    if (area.isEmpty())
        return;
    const qsizetype bytes = qsizetype(area.width()) * 4;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        // Rows are copied one by one because the two images may have different line lengths; the
        // factor 4 is the pixel size of the 32-bit format.
        const uchar *from = source.constScanLine(row - at.y()) + qsizetype(area.left() - at.x()) * 4;
        std::memcpy(target.scanLine(row) + qsizetype(area.left()) * 4, from, size_t(bytes));
    }
}

// Gives the 32-bit layout that copyPixels relies on. Null images and those already in the format
// pass through unconverted.
QImage premultiplied(QImage image)
{
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

// Writes the tint of the AI mask for `area` into `tint` (the mask's size): the colour
// (255, 60, 90) at opacity m * 120 / 255, premultiplied, with m the mask byte.
void fillAiMaskTint(QImage &tint, const QImage &mask, const QRect &area)
{
    const QImage grey =
        mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
    const QRect rows = area & tint.rect();
    for (int y = rows.top(); y <= rows.bottom(); ++y) {
        const uchar *in = grey.constScanLine(y);
        auto *out = reinterpret_cast<QRgb *>(tint.scanLine(y));
        for (int x = rows.left(); x <= rows.right(); ++x) {
            // A mask byte of 255 gives alpha 120 and the colour (120, 28, 42); bytes 1 and 2 round
            // down to fully transparent. Pixels are overwritten, not blended, so lowering the mask
            // also clears old tint.
            const int a = in[x] * 120 / 255;
            out[x] = qRgba(a, a * 60 / 255, a * 90 / 255, a);
        }
    }
}

} // namespace

CanvasView::CanvasView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , operations(std::make_unique<ToolOperations>())
{
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
    setAcceptHoverEvents(true);
    setFillColor(QColor(QStringLiteral("#0c1018")));
    setAntialiasing(false);
    updateCursorShape();

    aiEffectTimer.setInterval(33);
    connect(&aiEffectTimer, &QTimer::timeout, this, &CanvasView::onAiEffectTick);
    liquifyTimer.setInterval(40);
    connect(&liquifyTimer, &QTimer::timeout, this, &CanvasView::onLiquifyTick);
    // Single shot, unlike the two repeating timers above: it fires once per arming, and
    // armWarpPreview can start it again afterwards.
    warpPreviewTimer.setSingleShot(true);
    warpPreviewTimer.setInterval(16);
    connect(&warpPreviewTimer, &QTimer::timeout, this, &CanvasView::updateWarpPreview);
}

CanvasView::~CanvasView()
{
    if (tabletWindow)
        tabletWindow->removeEventFilter(this);
}

// Null is ignored, so operations stays set; the methods using it dereference it without a test.
void CanvasView::setToolOperations(std::unique_ptr<ToolOperations> replacement)
{
    if (replacement)
        operations = std::move(replacement);
}

// ---- properties ----

Document *CanvasView::document() const
{
    return doc.data();
}

void CanvasView::setColor(const QColor &value)
{
    if (value == color)
        return;
    color = value;
    emit settingsChanged();
}

void CanvasView::setBrushSize(double value)
{
    // Has to come before the clamp: comparisons with NaN are false, so std::clamp would hand it
    // through. Infinity needs no test and ends at a limit.
    if (std::isnan(value))
        return;
    value = std::clamp(value, 1.0, 2000.0);
    if (value == brushSize)
        return;
    brushSize = value;
    emit settingsChanged();
    update(); // the brush ring shows the size
}

void CanvasView::setHardness(double value)
{
    if (std::isnan(value))
        return;
    value = std::clamp(value, 0.0, 1.0);
    if (value == hardness)
        return;
    hardness = value;
    emit settingsChanged();
}

void CanvasView::setBrushOpacity(double value)
{
    if (std::isnan(value))
        return;
    // The lower limit of 0.01 keeps the opacity above zero.
    value = std::clamp(value, 0.01, 1.0);
    if (value == brushOpacity)
        return;
    brushOpacity = value;
    emit settingsChanged();
}

void CanvasView::setTolerance(int value)
{
    value = std::clamp(value, 0, 255);
    if (value == tolerance)
        return;
    tolerance = value;
    emit settingsChanged();
}

void CanvasView::setEditMask(bool value)
{
    if (value == editMask)
        return;
    editMask = value;
    emit settingsChanged();
}

void CanvasView::setSampleAll(bool value)
{
    if (value == sampleAll)
        return;
    sampleAll = value;
    emit settingsChanged();
}

void CanvasView::setPanning(bool value)
{
    if (value == panning)
        return;
    panning = value;
    updateCursorShape();
    emit settingsChanged();
}

QPoint CanvasView::cursorPoint() const
{
    // Rounds to the nearest whole pixel, halves away from zero: 12.5 gives 13 and -0.5 gives -1.
    return QPoint(int(std::lround(cursorPos.x())), int(std::lround(cursorPos.y())));
}

void CanvasView::setSecondColor(const QColor &value)
{
    if (value == secondColor)
        return;
    secondColor = value;
    emit settingsChanged();
}

void CanvasView::setGradientType(const QString &value)
{
    static const QStringList accepted{QStringLiteral("linear"), QStringLiteral("radial"),
                                      QStringLiteral("reflected")};
    // An unknown name leaves the earlier type in force and emits nothing.
    if (!accepted.contains(value) || value == gradientType)
        return;
    gradientType = value;
    emit settingsChanged();
}

void CanvasView::setSnapping(bool value)
{
    if (value == snapping)
        return;
    snapping = value;
    emit settingsChanged();
}

void CanvasView::setToneRange(const QString &value)
{
    static const QStringList accepted{QStringLiteral("shadows"), QStringLiteral("midtones"),
                                      QStringLiteral("highlights")};
    if (!accepted.contains(value) || value == toneRange)
        return;
    toneRange = value;
    emit settingsChanged();
}

void CanvasView::setSpongeMode(const QString &value)
{
    if ((value != QLatin1String("saturate") && value != QLatin1String("desaturate")) || value == spongeMode)
        return;
    spongeMode = value;
    emit settingsChanged();
}

void CanvasView::setPressureSize(bool value)
{
    if (value == pressureSize)
        return;
    pressureSize = value;
    emit settingsChanged();
}

void CanvasView::setPressureOpacity(bool value)
{
    if (value == pressureOpacity)
        return;
    pressureOpacity = value;
    emit settingsChanged();
}

void CanvasView::setStabilization(double value)
{
    // Refuses infinity as well as NaN, where setBrushSize would clamp it. There is no test for an
    // equal value, so the signal goes out even if nothing changed.
    if (!std::isfinite(value))
        return;
    stabilization = std::clamp(value, 0.0, 100.0);
    emit settingsChanged();
}

void CanvasView::setPressureGamma(double value)
{
    if (!std::isfinite(value))
        return;
    pressureGamma = std::clamp(value, 0.2, 4.0);
    emit settingsChanged();
}

void CanvasView::setTiltBrush(bool value)
{
    tiltBrush = value;
    emit settingsChanged();
}

void CanvasView::setLiquifyMode(const QString &value)
{
    if (!isLiquifyMode(value) || value == liquifyMode)
        return;
    liquifyMode = value;
    emit settingsChanged();
}

void CanvasView::setProofing(bool value)
{
    if (value == proofing)
        return;
    proofing = value;
    emit settingsChanged();
    // The proof is baked into the cached composite, so switching it on or off needs a full render
    // and not just a repaint.
    refreshAll();
}

QTransform CanvasView::viewTransform() const
{
    // A canvas point is scaled first and shifted second: item = panOffset + zoom * canvas. With a
    // pan of (20, 10) and a zoom of 2, (5, 5) lands on (30, 20).
    QTransform transform;
    transform.translate(panOffset.x(), panOffset.y());
    transform.scale(zoom, zoom);
    return transform;
}

QSize CanvasView::canvasSize() const
{
    return doc ? doc->canvasSize() : QSize();
}

// ---- view transform ----

void CanvasView::fit()
{
    if (!doc || width() < 10 || height() < 10)
        return;
    const QSize canvas = canvasSize();
    if (canvas.isEmpty())
        return;
    // Leaves 20 item pixels on both sides of the tighter direction. A 2000 x 1000 canvas in a 1040
    // x 840 item gives ratios 0.8 and 0.5, so zoom is 0.5 and panOffset (20, 170). In an item
    // under 40 pixels the ratio turns negative and is clamped to the smallest zoom.
    zoom = clampZoom(std::min((height() - 40) / canvas.height(), (width() - 40) / canvas.width()));
    panOffset = QPointF((width() - canvas.width() * zoom) / 2, (height() - canvas.height() * zoom) / 2);
    // Lets geometryChange fit again after a resize, until the user zooms, pans or centres by hand.
    autoFit = true;
    zoomCacheScale = 0;
    emit viewChanged();
    update();
}

void CanvasView::zoomAt(const QPointF &itemPoint, double requested)
{
    if (std::isnan(requested))
        return;
    const double z = clampZoom(requested);
    if (std::abs(z - zoom) < 1e-9)
        return;
    // Keeps the canvas point under itemPoint in place. Going from zoom 1 to 2 at (100, 50) with no
    // pan gives a panOffset of (-100, -50), and canvas point (100, 50) still maps to (100, 50). It
    // needs the old zoom, so zoom is assigned afterwards.
    panOffset = itemPoint - z * ((itemPoint - panOffset) / zoom);
    zoom = z;
    autoFit = false;
    zoomCacheScale = 0;
    emit viewChanged();
    update();
}

void CanvasView::setZoom(double value)
{
    zoomAt(QPointF(width() / 2, height() / 2), value);
}

void CanvasView::actualSize()
{
    zoomAt(QPointF(width() / 2, height() / 2), 1.0);
}

void CanvasView::zoomBy(double factor)
{
    zoomAt(QPointF(width() / 2, height() / 2), factor * zoom);
}

void CanvasView::centerOn(double x, double y)
{
    if (!doc || !std::isfinite(x) || !std::isfinite(y))
        return;
    const QSize canvas = canvasSize();
    // Holds the target on the canvas, so at the extreme a canvas corner sits in the middle of the
    // item. The zoom does not change here, so the scaled copies stay valid.
    x = std::clamp(x, 0.0, double(canvas.width()));
    y = std::clamp(y, 0.0, double(canvas.height()));
    panOffset = QPointF(width() / 2 - zoom * x, height() / 2 - zoom * y);
    autoFit = false;
    emit viewChanged();
    update();
}

void CanvasView::wheelEvent(QWheelEvent *event)
{
    int delta = event->angleDelta().y();
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (shift) {
        // Some systems turn Shift + wheel into a horizontal wheel; take that axis then.
        if (delta == 0)
            delta = event->angleDelta().x();
        panOffset.rx() += delta * 0.5;
        autoFit = false;
        emit viewChanged();
        update();
    } else {
        // One notch of 120 multiplies the zoom by 1.2. The exponent makes small steps add up
        // exactly: four deltas of 30 equal one of 120, and turning back undoes the zoom unless a
        // limit was hit.
        zoomAt(event->position(), zoom * std::pow(1.2, delta / 120.0));
    }
    event->accept();
}

void CanvasView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (autoFit)
        fit();
}

// ---- document and composite ----

void CanvasView::setDocument(Document *value)
{
    // The test needs a live document, so passing null while doc is already null still runs the
    // clearing below.
    if (doc && doc.data() == value)
        return;
    if (doc)
        disconnect(doc.data(), nullptr, this, nullptr);
    // A pen gesture's working copy and a transform frame belong to the document they were taken
    // from.
    penEditing = false;
    penDragIndex = -1;
    // A timeout still pending from the old document would otherwise arrive after the switch.
    warpPreviewTimer.stop();
    transforming = false;
    transformOwnsPreview = false;
    transformHandle = -1;
    doc = value;
    if (value) {
        connect(value, &Document::pixelsChanged, this, &CanvasView::onPixelsChanged);
        connect(value, &Document::structureChanged, this, &CanvasView::onStructureChanged);
        connect(value, &Document::selectionChanged, this, &CanvasView::onSelectionChanged);
        connect(value, &Document::aiMaskChanged, this, &CanvasView::rebuildAiMaskTint);
        connect(value, &Document::aiWorkingChanged, this, &CanvasView::onAiWorkingChanged);
        connect(value, &Document::pathChanged, this, &CanvasView::onPathChanged);
        connect(value, &Document::artboardsChanged, this, [this] { update(); });
        connect(value, &Document::adjustingChanged, this, &CanvasView::onAdjustingChanged);
        // The composite depends on the proof settings only while proofing is on, so other changes
        // cost no render.
        connect(value, &Document::proofChanged, this, [this] {
            if (proofing)
                refreshAll();
        });
    } else {
        // Nothing of the old document stays on screen or in memory.
        cachedComposite = QImage();
        zoomedComposite = QImage();
        aiMaskTint = QImage();
        zoomedTint = QImage();
        zoomCacheScale = 0;
        selectionOutline = QPainterPath();
    }
    // refreshAll and fit return at once without a document, which is why the branch above clears
    // the images itself.
    refreshAll();
    fit();
    resetCrop();
    onAiWorkingChanged();
    // beginTransform emits transformChanged, so the signal goes out on both paths. It has to run
    // after doc is set, as it reads the active layer.
    if (value && tool == QLatin1String("transform"))
        beginTransform();
    else
        emit transformChanged();
    emit documentChanged();
    update();
}

void CanvasView::refreshAll()
{
    if (!doc)
        return;
    const QSize canvas = canvasSize();
    cachedComposite = premultiplied(doc->renderRect(QRect(QPoint(0, 0), canvas)));
    // Applied to the stored image, so repaints do not repeat the conversion; onPixelsChanged does
    // the same for a patch.
    if (proofing)
        cachedComposite = premultiplied(operations->softProofImage(*doc, cachedComposite));
    aiMaskTint = QImage();
    // The tint is filled here without touching the scaled copies: they are rebuilt whole below.
    const QImage mask = doc->aiMaskImage();
    // A mask of another size does not line up with the canvas and is shown as no tint.
    if (!mask.isNull() && mask.size() == canvas) {
        aiMaskTint = QImage(mask.size(), QImage::Format_ARGB32_Premultiplied);
        aiMaskTint.fill(Qt::transparent);
        fillAiMaskTint(aiMaskTint, mask, aiMaskTint.rect());
    }
    selectionOutline = maskToPath(doc->selectionMask());
    zoomCacheScale = 0;
    update();
}

void CanvasView::onPixelsChanged(const QRect &canvasArea)
{
    if (!doc)
        return;
    // A patch cannot be placed in a composite of another size, so everything is rendered again.
    if (cachedComposite.size() != canvasSize()) {
        refreshAll();
        return;
    }
    const QRect area = canvasArea & cachedComposite.rect();
    if (area.isEmpty())
        return;
    QImage part = premultiplied(doc->renderRect(area));
    if (proofing)
        part = premultiplied(operations->softProofImage(*doc, part));
    // Assigning shares the rendered image's pixels. The size test keeps a render of unexpected
    // size out, which would otherwise change the size of the cache.
    if (area == cachedComposite.rect() && part.size() == area.size())
        cachedComposite = part; // the whole canvas: no need to copy it row by row
    else
        copyPixels(cachedComposite, part, area.topLeft());
    // Updates the scaled copies for this area only, where resetting zoomCacheScale would have them
    // rebuilt whole.
    updateZoomCache(area);
    update();
}

void CanvasView::rebuildAiMaskTint(const QRect &canvasArea)
{
    if (!doc)
        return;
    const QImage mask = doc->aiMaskImage();
    if (mask.isNull() || mask.size() != canvasSize()) {
        aiMaskTint = QImage();
        zoomCacheScale = 0;
        update();
        return;
    }
    // A new QImage holds undefined pixels, and only canvasArea is filled below, so the rest must
    // be cleared first.
    if (aiMaskTint.size() != mask.size()) {
        aiMaskTint = QImage(mask.size(), QImage::Format_ARGB32_Premultiplied);
        aiMaskTint.fill(Qt::transparent);
    }
    const QRect area = canvasArea & aiMaskTint.rect();
    fillAiMaskTint(aiMaskTint, mask, area);
    updateZoomCache(area);
    update();
}

void CanvasView::onSelectionChanged()
{
    if (!doc)
        return;
    // The outline is traced when the selection changes and kept, so a repaint does not have to
    // trace the mask again.
    selectionOutline = maskToPath(doc->selectionMask());
    update();
}

void CanvasView::onStructureChanged()
{
    if (!doc)
        return;
    if (cachedComposite.size() != canvasSize()) {
        // New canvas, crop, resize or a tab of another size: show it whole again.
        autoFit = true;
        refreshAll();
        fit();
        resetCrop();
    }
    // Runs for changes without a new canvas size too, since switching the active layer may have to
    // move or commit the transform frame.
    onTransformStructureChanged();
}

} // namespace Canvas

// Painting of the canvas item: checkerboard, composite at the zoom, AI-mask tint, AI working
// shimmer, border, selection outline and the tool overlays (the pen path among them), in that
// order; and the zoom-scaled copies of the composite drawn below zoom 1.
#include "view/canvasview.h"

#include "raster/masks.h"
#include "view/tooloperations.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Canvas {

namespace {

// The 16 x 16 checkerboard tile shown under transparent pixels, shared by all views.
const QImage &checkerTile()
{
    // The tile is built on the first call and kept for the program's lifetime, so later paints
    // only take a reference to it.
    static const QImage tile = [] {
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(QStringLiteral("#d8dce3")));
        QPainter painter(&image);
        const QColor dark(QStringLiteral("#b9bfca"));
        // Two diagonal dark squares over the light fill make a tile that repeats without a seam.
        painter.fillRect(0, 0, 8, 8, dark);
        painter.fillRect(8, 8, 8, 8, dark);
        return image;
    }();
    return tile;
}

bool showsBrushRing(const QString &tool)
{
    static const QStringList ringTools{QStringLiteral("brush"),  QStringLiteral("eraser"),  QStringLiteral("ai"),
                                       QStringLiteral("ai-erase"), QStringLiteral("clone"), QStringLiteral("heal"),
                                       QStringLiteral("liquify"), QStringLiteral("dodge"),  QStringLiteral("burn"),
                                       QStringLiteral("sponge"), QStringLiteral("blur"),   QStringLiteral("sharpen"),
                                       QStringLiteral("smudge")};
    return ringTools.contains(tool);
}

const QColor kAccent(0x8e, 0xe2, 0xcb);

} // namespace

// Works in two save/restore pairs. The first is clipped to the canvas and draws its pixels; the
// second is free of that clip and draws the overlays. The overlays here map canvas coordinates to
// item coordinates before drawing, so their lines keep the same width at every zoom.
void CanvasView::paint(QPainter *painter)
{
    if (!doc || cachedComposite.isNull())
        return;
    const QTransform transform = viewTransform();
    const QRectF target(panOffset, QSizeF(cachedComposite.size()) * zoom);

    painter->save();
    // ReplaceClip sets aside whatever clip the painter came with until the matching restore. The
    // clip also trims the zoomed copies, whose size is rounded up to whole pixels.
    painter->setClipRect(target, Qt::ReplaceClip);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The texture starts at the painter's origin, not at the canvas corner, so the squares stay 8
    // item pixels wide at any zoom and stand still while the canvas is panned.
    painter->fillRect(target, QBrush(checkerTile()));
    if (zoom < 1.0) {
        // Only a changed zoom is noticed here. When the composite or the tint changes at the same
        // zoom, updateZoomCache must be called with the changed area, or the old pixels stay on
        // screen.
        if (zoomCacheScale != zoom)
            updateZoomCache(cachedComposite.rect());
        if (!zoomedComposite.isNull())
            painter->drawImage(target.topLeft(), zoomedComposite);
        if (!zoomedTint.isNull())
            painter->drawImage(target.topLeft(), zoomedTint);
    } else {
        // Only the canvas pixels whose magnified squares touch the item are drawn.
        const QRectF visible = QRectF(0, 0, width(), height()) & target;
        if (!visible.isEmpty()) {
            // Rounding outward keeps pixels that are only partly in view; the intersection then
            // drops any column or row that rounding added beyond the image.
            const QRect source =
                QRectF(toCanvas(visible.topLeft()), toCanvas(visible.bottomRight())).toAlignedRect()
                & cachedComposite.rect();
            if (!source.isEmpty()) {
                // QRect's right and bottom name the last pixel inside, hence the + 1. At zoom 4
                // and pan 10, source columns 5 to 7 span item x 30 to 42, which is three squares
                // of 4.
                const QRectF destination(
                    QPointF(zoom * source.left() + panOffset.x(), zoom * source.top() + panOffset.y()),
                    QPointF(zoom * (source.right() + 1) + panOffset.x(),
                            zoom * (source.bottom() + 1) + panOffset.y()));
                painter->drawImage(destination, cachedComposite, QRectF(source));
                if (!aiMaskTint.isNull())
                    painter->drawImage(destination, aiMaskTint, QRectF(source));
            }
        }
    }
    // Drawn before the restore so that the canvas clip still holds for the shimmer.
    if (aiEffect)
        paintAiEffect(painter, transform);
    painter->restore();

    // The border lies half a pixel outside the canvas, so it needs the canvas clip gone.
    painter->save();
    painter->setBrush(Qt::NoBrush);

    // Canvas border.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(QColor(0, 0, 0, 120), 1));
    painter->drawRect(target.adjusted(-0.5, -0.5, 0.5, 0.5));

    // Selection outline.
    if (!selectionOutline.isEmpty()) {
        const QPainterPath mapped = transform.map(selectionOutline);
        // Solid white goes under black dashes, so the outline shows on light and dark pixels
        // alike.
        painter->setPen(QPen(Qt::white, 1));
        painter->drawPath(mapped);
        painter->setPen(QPen(QBrush(Qt::black), 1, Qt::DashLine));
        painter->drawPath(mapped);
    }

    // Selection shape being dragged.
    if (dragState == DragState::selectShape && !shapePath.isEmpty()) {
        const QPainterPath mapped = transform.map(shapePath);
        painter->setPen(QPen(Qt::white, 1));
        painter->drawPath(mapped);
        painter->setPen(QPen(QBrush(kAccent), 1, Qt::DashLine));
        painter->drawPath(mapped);
    }

    if (tool == QLatin1String("crop") && !cropRect.isEmpty())
        paintCropOverlay(painter, transform, target);

    if (tool == QLatin1String("transform"))
        paintTransformOverlay(painter, transform);

    // Artboards.
    const QVariantList boards = doc->artboards();
    if (!boards.isEmpty()) {
        QFont font = painter->font();
        font.setPixelSize(11);
        painter->setFont(font);
        for (const QVariant &entry : boards) {
            const QVariantMap board = entry.toMap();
            const QRectF rect(board.value(QStringLiteral("x")).toDouble(), board.value(QStringLiteral("y")).toDouble(),
                              board.value(QStringLiteral("width")).toDouble(),
                              board.value(QStringLiteral("height")).toDouble());
            const QRectF mapped = transform.mapRect(rect);
            painter->setPen(QPen(QBrush(QColor(255, 190, 90, 200)), 1, Qt::DashLine));
            painter->drawRect(mapped);
            painter->setPen(QPen(QColor(255, 210, 140, 255), 1));
            // The point given is the text's baseline, so the name stands just above the frame's
            // top left corner.
            painter->drawText(mapped.topLeft() + QPointF(3, -4), board.value(QStringLiteral("name")).toString());
        }
    }

    if (tool == QLatin1String("pen"))
        paintPenPath(painter, transform);

    // Content bounds of the layer the move tool drags.
    if (tool == QLatin1String("move")) {
        const QRect bounds = doc->layerBounds(doc->activeLayerId());
        if (!bounds.isEmpty()) {
            painter->setPen(QPen(QBrush(kAccent), 1, Qt::DashLine));
            painter->drawRect(transform.mapRect(QRectF(bounds)));
        }
    }

    // Gradient being dragged.
    if (dragState == DragState::gradient) {
        const QPointF a = toItem(pressCanvasPos);
        const QPointF b = toItem(gradientEnd);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(QColor(0, 0, 0, 170), 3));
        painter->drawLine(a, b);
        const QPen white(Qt::white, 1);
        painter->setPen(white);
        painter->drawLine(a, b);
        // The discs preview the gradient's ends: the main colour where the drag began, the second
        // colour where it is now.
        painter->setBrush(color);
        painter->drawEllipse(a, 4, 4);
        painter->setBrush(secondColor);
        painter->drawEllipse(b, 4, 4);
        painter->setBrush(Qt::NoBrush);
    }

    // Clone source cross-hair.
    if ((tool == QLatin1String("clone") || tool == QLatin1String("heal")) && cursorInside && !panning) {
        // No cross-hair is drawn while there is no source position to show.
        if (const std::optional<QPointF> source = operations->cloneSourcePosition(*doc, cursorPos)) {
            const QPointF c = toItem(*source);
            painter->setRenderHint(QPainter::Antialiasing, true);
            for (const QPen &pen : {QPen(QColor(0, 0, 0, 170), 3), QPen(kAccent, 1)}) {
                painter->setPen(pen);
                painter->drawLine(QPointF(c.x() - 7, c.y()), QPointF(c.x() + 7, c.y()));
                painter->drawLine(QPointF(c.x(), c.y() - 7), QPointF(c.x(), c.y() + 7));
            }
        }
    }

    // Brush ring.
    if (cursorInside && !panning && showsBrushRing(tool)) {
        const QPointF c = toItem(cursorPos);
        // The brush size is a diameter in canvas pixels. Size 40 at zoom 0.5 gives a radius of 10
        // item pixels; size 2 at zoom 0.25 would give 0.25 and is raised to 1 so the ring stays
        // visible.
        const double r = std::max(zoom * brushSize * 0.5, 1.0);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(QColor(0, 0, 0, 170), 2));
        painter->drawEllipse(c, r, r);
        // Among the ring tools the prefix matches both "ai" and "ai-erase".
        const QColor ringColor = tool.startsWith(QLatin1String("ai")) ? QColor(0xff, 0x6b, 0x8a) : QColor(Qt::white);
        painter->setPen(QPen(ringColor, 1));
        painter->drawEllipse(c, r, r);
        painter->drawLine(QPointF(c.x() - 3, c.y()), QPointF(c.x() + 3, c.y()));
        painter->drawLine(QPointF(c.x(), c.y() - 3), QPointF(c.x(), c.y() + 3));
    }
    painter->restore();
}

// Keeps the scaled copies in step with the composite and the tint. If the scale and size still
// match, only the pixels around canvasArea are redrawn; otherwise both copies are rebuilt in full
// and canvasArea is not used.
void CanvasView::updateZoomCache(const QRect &canvasArea)
{
    // From zoom 1 up, paint draws straight from the full images. The scale of 0 marks the cache as
    // absent, so the next zoom below 1 differs from it and forces a rebuild.
    if (zoom >= 1.0 || cachedComposite.isNull()) {
        zoomedComposite = QImage();
        zoomedTint = QImage();
        zoomCacheScale = 0;
        return;
    }
    const QSize scaled(std::max(1, int(std::ceil(cachedComposite.width() * zoom))),
                       std::max(1, int(std::ceil(cachedComposite.height() * zoom))));
    if (zoomCacheScale == zoom && zoomedComposite.size() == scaled) {
        if (canvasArea.isEmpty())
            return;
        // The scaled pixels around the changed rectangle, from the exact canvas area they show.
        const QRect grown = canvasArea.adjusted(-2, -2, 2, 2) & cachedComposite.rect();
        if (grown.isEmpty())
            return;
        // Rounded outward to whole scaled pixels. At zoom 0.5, a change in columns 10 to 14 grows
        // to 8 to 16 and lands on scaled columns 4 to 8; the source is then worked back from those
        // as 10 canvas pixels starting at 8.
        const QRect destination(QPoint(int(std::floor(grown.x() * zoom)), int(std::floor(grown.y() * zoom))),
                                QPoint(int(std::ceil((grown.right() + 1) * zoom)) - 1,
                                       int(std::ceil((grown.bottom() + 1) * zoom)) - 1));
        const QRectF source(destination.x() / zoom, destination.y() / zoom, destination.width() / zoom,
                            destination.height() / zoom);
        if (destination.isEmpty() || (source.toAlignedRect() & cachedComposite.rect()).isEmpty())
            return;
        {
            QPainter painter(&zoomedComposite);
            // Source mode replaces the old pixels, alpha included. Blending over them would leave
            // erased content visible.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRectF(destination), cachedComposite, source);
        }
        if (aiMaskTint.isNull()) {
            zoomedTint = QImage();
        } else {
            // A tint that appears while the scale is unchanged starts out transparent and is
            // filled only inside the destination, so canvasArea must then cover the whole tint.
            if (zoomedTint.size() != zoomedComposite.size()) {
                zoomedTint = QImage(zoomedComposite.size(), QImage::Format_ARGB32_Premultiplied);
                zoomedTint.fill(Qt::transparent);
            }
            QPainter painter(&zoomedTint);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRectF(destination), aiMaskTint, source);
        }
        return;
    }
    // The aspect ratio is ignored so that the copy gets exactly the rounded-up size, which the
    // check for a partial update compares against.
    zoomedComposite = cachedComposite.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    zoomedTint = aiMaskTint.isNull() ? QImage()
                                     : aiMaskTint.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    zoomCacheScale = zoom;
}

// ---- AI working shimmer ----

void CanvasView::onAiWorkingChanged()
{
    // Without a document the map is empty, which leads to the fade-out at the end.
    const QMap<QString, QImage> overlays = doc ? doc->aiWorkingPreviews() : QMap<QString, QImage>();
    if (doc && !overlays.isEmpty() && !cachedComposite.isNull()) {
        const QSize canvas = cachedComposite.size();
        QImage area = filledMask(canvas, 0);
        QImage visibleContent; // made once, for the overlays that carry no shape
        for (auto it = overlays.cbegin(); it != overlays.cend(); ++it) {
            // An overlay whose size differs from the canvas, a null image included, counts as
            // having no shape and stands for all visible content.
            if (it.value().size() == canvas) {
                combineMasks(area, it.value(), QStringLiteral("add"));
                continue;
            }
            if (visibleContent.isNull()) {
                visibleContent = alphaToMask(cachedComposite);
                // On a fully transparent canvas there is no content to outline, so the whole
                // canvas shimmers.
                if (isMaskEmpty(visibleContent))
                    visibleContent = filledMask(canvas, 255);
            }
            combineMasks(area, visibleContent, QStringLiteral("add"));
        }
        QRect bounds = maskBounds(area, 1);
        if (bounds.isEmpty())
            bounds = area.rect();
        // Caps the longer side at 640 and never enlarges: bounds of 1600 x 400 give 0.4 and a mask
        // of 640 x 160. paintAiEffect builds a layer of this size for each frame, so the cap
        // bounds that work.
        const double s = std::min(640.0 / std::max(bounds.width(), bounds.height()), 1.0);
        const QSize small(std::max(1, int(std::lround(bounds.width() * s))),
                          std::max(1, int(std::lround(bounds.height() * s))));
        const QImage softened = blurMask(
            area.copy(bounds).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_Grayscale8),
            1);
        // The grey values become alpha values, which the mask step in paintAiEffect needs. Both
        // formats use one byte per pixel, but rows are copied singly because their padding may
        // differ.
        QImage effect(softened.size(), QImage::Format_Alpha8);
        for (int y = 0; y < softened.height(); ++y)
            std::memcpy(effect.scanLine(y), softened.constScanLine(y), size_t(softened.width()));
        aiEffectMask = effect;
        aiEffectRect = bounds;
        // Clears a pending end, so work that starts again during the fade brings the shimmer back
        // to full.
        aiEffectEndMs = -1;
        // The clock starts only when the shimmer does; a change of overlays while it runs must not
        // make the colours jump.
        if (!aiEffect) {
            aiEffect = true;
            aiEffectClock.start();
            aiEffectTimer.start();
            emit aiEffectChanged();
        }
        update();
        return;
    }
    // The shimmer lasts at least 1.3 s and then fades.
    if (aiEffect && aiEffectEndMs < 0)
        aiEffectEndMs = std::max<qint64>(aiEffectClock.elapsed(), 1300);
}

void CanvasView::onAiEffectTick()
{
    // The end time is when the fade begins, and the fade takes 450 ms. Work that finishes at 500
    // ms gets an end of 1300, so the first tick at or after 1750 stops the shimmer.
    if (aiEffectEndMs >= 0 && aiEffectClock.elapsed() >= aiEffectEndMs + 450) {
        aiEffect = false;
        aiEffectEndMs = -1;
        aiEffectTimer.stop();
        aiEffectMask = QImage();
        emit aiEffectChanged();
    }
    // Also needed after the stop, to paint one frame without the shimmer.
    update();
}

void CanvasView::paintAiEffect(QPainter *painter, const QTransform &transform)
{
    if (aiEffectMask.isNull())
        return;
    const double t = double(aiEffectClock.elapsed());
    // Rises over the first 250 ms and is multiplied by the fade-out once an end is set. With an
    // end of 1300, a time of 1525 gives 1 - 225/450 = 0.5.
    double fade = std::min(t / 250.0, 1.0);
    if (aiEffectEndMs >= 0)
        fade *= std::clamp(1.0 - (t - double(aiEffectEndMs)) / 450.0, 0.0, 1.0);
    if (fade <= 0)
        return;

    QImage layer(aiEffectMask.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        const QPointF end(layer.width(), layer.height());
        QLinearGradient hues(QPointF(0, 0), end);
        const double alpha = 0.17 + 0.04 * std::sin(t / 600.0);
        // The hues go once round the colour wheel every 7 seconds. The first and last stops share
        // a hue, since they lie a full turn apart.
        const double shift = std::fmod(t / 7000.0, 1.0);
        for (int k = 0; k <= 6; ++k)
            hues.setColorAt(k / 6.0, QColor::fromHsvF(float(std::fmod(k / 6.0 + shift, 1.0)), 0.42f, 1.0f, float(alpha)));
        p.fillRect(layer.rect(), hues);

        QLinearGradient sweep(QPointF(0, 0), end);
        // Runs from -0.3 to 1.3 every 1.8 seconds, so the light band starts and ends outside the
        // gradient and its restart is not seen. Halfway, at 900 ms, it is at 0.5.
        const double offset = std::fmod(t / 1800.0, 1.0) * 1.6 - 0.3;
        for (int k = 0; k <= 48; ++k) {
            const double h = k / 48.0 - offset;
            // Two bell curves: the main band peaks at 0.55 where h is 0, and a fainter, narrower
            // one of 0.22 follows 0.17 behind it.
            const double value = 0.22 * std::exp(-std::pow((h + 0.17) / 0.05, 2)) + 0.55 * std::exp(-std::pow(h / 0.07, 2));
            sweep.setColorAt(k / 48.0, QColor(255, 255, 255, int(std::floor(std::clamp(value, 0.0, 1.0) * 255))));
        }
        p.fillRect(layer.rect(), sweep);

        // Multiplies what is already in the layer by the mask's alpha, so it must come after both
        // fills.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, aiEffectMask);
    }

    painter->save();
    painter->setOpacity(fade);
    // Screen blending can only lighten what lies beneath, so the artwork stays readable under the
    // colours.
    painter->setCompositionMode(QPainter::CompositionMode_Screen);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Stretches the reduced layer back over the canvas area it was made from; smoothing hides the
    // enlarged pixels.
    painter->drawImage(transform.mapRect(QRectF(aiEffectRect)), layer);
    painter->restore();
}

} // namespace Canvas

// The raster engine's view of the layer records: each function here reads the records once and
// hands typed views to the compositor (raster/compositor.h), so that no raster code reads a record,
// compares a name or compiles an adjustment while it composites.
#include "document/layer.h"
#include "raster/adjustments.h"
#include "raster/compositor.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSet>

namespace Canvas {

namespace {

QImage asPremultiplied(const QImage &image)
{
    if (image.isNull() || image.format() == QImage::Format_ARGB32_Premultiplied)
        return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage asGrey(const QImage &mask)
{
    if (mask.isNull() || mask.format() == QImage::Format_Grayscale8)
        return mask;
    return mask.convertToFormat(QImage::Format_Grayscale8);
}

bool maskInUse(const Layer &layer)
{
    return !layer.mask.isNull() && layer.maskEnabled;
}

// An adjustment layer's mask is read only when it is already 8-bit grey.
QImage adjustmentMask(const Layer &layer)
{
    return maskInUse(layer) && layer.mask.format() == QImage::Format_Grayscale8 ? layer.mask : QImage();
}

// The pixels of a layer: its image, its mask while enabled, and where they lie.
CompositeLayer pixelView(const Layer &layer)
{
    CompositeLayer view;
    view.position = QPoint(layer.x, layer.y);
    view.image = asPremultiplied(layer.image);
    if (maskInUse(layer))
        view.mask = asGrey(layer.mask);
    return view;
}

QJsonObject styleOf(const Layer &layer)
{
    const QJsonValue style = layer.meta.value(QLatin1String("style"));
    return style.isObject() ? style.toObject() : QJsonObject();
}

} // namespace

QString styleCacheKey(const Layer &layer, const QJsonObject &style)
{
    const QByteArray styleHash =
        QCryptographicHash::hash(QJsonDocument(style).toJson(QJsonDocument::Compact), QCryptographicHash::Md5).toHex();
    return layer.id + QLatin1Char('|') + QString::number(layer.version) + QLatin1Char('|')
           + (layer.maskEnabled ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('|')
           + QString::number(layer.mask.cacheKey()) + QLatin1Char('|') + QString::number(layer.image.cacheKey())
           + QLatin1Char('|') + QString::fromLatin1(styleHash);
}

CompositeLayer compositeLayerView(const Layer &layer, bool excluded)
{
    CompositeLayer view = pixelView(layer);
    view.id = layer.id;
    view.parent = layer.parent;
    view.kind = isAdjustmentLayer(layer) ? LayerKind::Adjustment
                                         : (isGroupLayer(layer) ? LayerKind::Group : LayerKind::Pixels);
    view.blend = blendModeFor(layer.blend);
    view.clip = layer.clip;
    view.drawable = layer.visible && layer.opacity > 0.0 && !excluded;
    view.opacity = layer.opacity;
    view.constAlpha = constAlphaForOpacity(layer.opacity);
    view.span = compositeSpanFunction(blendModeRow(view.blend).mode);
    // Inside a clipping run "normal" and "pass-through" keep the base's alpha; other names,
    // unlisted ones included, composite with their own mode.
    view.clippedSpan = view.blend == BlendMode::Normal || view.blend == BlendMode::PassThrough
                           ? compositeSpanFunction(QPainter::CompositionMode_SourceAtop)
                           : view.span;
    switch (view.kind) {
    case LayerKind::Adjustment:
        view.mask = adjustmentMask(layer);
        if (view.drawable)
            view.adjustment = std::make_shared<const AdjustmentProgram>(
                compileAdjustment(layer.meta.value(QLatin1String("adjust")).toObject()));
        break;
    case LayerKind::Pixels:
        // Only plain layers draw a style; a group's or an adjustment layer's is not rendered here.
        view.style = styleOf(layer);
        if (!view.style.isEmpty() && view.drawable && !view.image.isNull())
            view.styleKey = styleCacheKey(layer, view.style);
        else
            view.style = QJsonObject();
        break;
    case LayerKind::Group:
        break;
    }
    return view;
}

QImage renderLayers(const QList<Layer> &layers, const QRect &canvasRect, const QStringList &excludeIds)
{
    if (canvasRect.isEmpty())
        return renderComposite({}, canvasRect);
    const QSet<QString> excluded(excludeIds.cbegin(), excludeIds.cend());
    QList<CompositeLayer> views;
    views.reserve(layers.size());
    for (const Layer &layer : layers)
        views.append(compositeLayerView(layer, excluded.contains(layer.id)));
    return renderComposite(views, canvasRect);
}

QImage maskedLayerPixels(const Layer &layer, const QRect &rect)
{
    return maskedPixels(pixelView(layer), rect);
}

StyleCacheEntry renderStyledLayer(const Layer &layer, const QJsonObject &style)
{
    CompositeLayer view = pixelView(layer);
    view.style = style;
    view.styleKey = styleCacheKey(layer, style);
    return styledLayerImage(view);
}

void applyAdjustmentLayer(QImage &image, const QRect &rectangle, const Layer &layer, double opacity)
{
    if (!(opacity > 0.0) || image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const AdjustmentProgram program = compileAdjustment(layer.meta.value(QLatin1String("adjust")).toObject());
    applyAdjustmentProgram(image, rectangle, program, adjustmentMask(layer), QPoint(layer.x, layer.y), opacity);
}

} // namespace Canvas

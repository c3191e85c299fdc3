// Filters on layers: baked into a pixel layer (within the selection), appended as a smart filter
// to a smart object, or shown as a preview that the shared preview state commits or cancels. The
// filter kernels are raster/smartfilters.cpp.
#include "document/document.h"
#include "features/livelayers.h"
#include "raster/masks.h"
#include "raster/parallel.h"
#include "raster/smartfilters.h"

#include <QJsonArray>

#include <algorithm>

namespace Canvas {

namespace {

// About 32K pixels per band of the selection blend.
int rowsPerBand(int width)
{
    return std::max(1, 32768 / std::max(1, width));
}

bool isSmartObject(const Layer &layer)
{
    return layer.meta.value(QLatin1String("kind")).toString() == QLatin1String("smart");
}

QJsonObject filterStep(const QString &name, const QVariantMap &params)
{
    return QJsonObject{{QStringLiteral("op"), QStringLiteral("filter")},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("params"), QJsonObject::fromVariantMap(params)}};
}

QJsonObject smartFilterEntry(const QString &name, const QVariantMap &params)
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("params"), QJsonObject::fromVariantMap(params)},
                       {QStringLiteral("enabled"), true}};
}

} // namespace

QImage Document::blendWithinSelection(QImage filtered, const QImage &unfiltered, const QPoint &offset) const
{
    if (selection.isNull() || filtered.isNull())
        return filtered;
    if (filtered.format() != QImage::Format_ARGB32_Premultiplied)
        filtered.convertTo(QImage::Format_ARGB32_Premultiplied);
    const QImage original = unfiltered.format() == QImage::Format_ARGB32_Premultiplied
                                ? unfiltered
                                : unfiltered.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (original.size() != filtered.size())
        return filtered;
    const QImage mask = selection.format() == QImage::Format_Grayscale8
                            ? selection
                            : selection.convertToFormat(QImage::Format_Grayscale8);
    const QRect area = QRect(QPoint(0, 0), size).intersected(mask.rect());
    const int width = filtered.width();
    uchar *bits = filtered.bits(); // detaches only when the caller kept a copy
    if (!bits)
        return QImage();
    const qsizetype stride = filtered.bytesPerLine();
    parallelFor(filtered.height(), rowsPerBand(width), [&](int first, int last) {
        for (int row = first; row < last; ++row)
            mixLayerRowBySelection(reinterpret_cast<const QRgb *>(original.constScanLine(row)),
                                   reinterpret_cast<QRgb *>(bits + row * stride), width, mask, area, offset.x(),
                                   offset.y() + row);
    });
    return filtered;
}

bool Document::filterLayer(const QString &id, const QString &name, const QVariantMap &params)
{
    if (!isSupportedFilter(name))
        return false;
    const QString label = filterLabels.value(name);

    // A smart object keeps the filter as a setting: it is appended to its list and the object is
    // rendered again from its source. The selection does not limit it.
    const Layer *existing = layerById(id.isEmpty() ? activeId : id);
    if (existing && isSmartObject(*existing)) {
        const QJsonObject entry = smartFilterEntry(name, params);
        return changeSmartFilters(id, label + QStringLiteral("（スマートフィルター）"), [&entry](QJsonArray &filters) {
            filters.append(entry);
            return true;
        });
    }

    bool rasterized = false;
    Layer *layer = beginPixelEdit(id, label, &rasterized);
    if (!layer)
        return false;
    if (!layer->image.isNull()) {
        QImage filtered = applySmartFilter(layer->image, name, params);
        if (filtered.isNull()) {
            emit notice(QStringLiteral("メモリが足りないため、フィルターを掛けられません"));
            dropFailedPixelEdit(); // also gives a rasterised layer its settings back
            return false;
        }
        layer->image = blendWithinSelection(std::move(filtered), layer->image, QPoint(layer->x, layer->y));
    }
    recordStep(filterStep(name, params));
    bumpVersion(*layer);
    // A rasterised text or shape layer changed its kind as well as its pixels.
    markChanged(rasterized, QRect(QPoint(layer->x, layer->y), layer->image.size()));
    rebuildLayerRows();
    return true;
}

bool Document::blurLayer(const QString &id, int radius)
{
    if (radius < 1)
        return false;
    return filterLayer(id, QStringLiteral("blur"), {{QStringLiteral("radius"), std::min(radius, 200)}});
}

bool Document::previewFilter(const QString &name, const QVariantMap &params)
{
    if (!isSupportedFilter(name))
        return false;
    // Only the layer's own lock counts here; a layer in a locked group previews.
    const int index = beginLayerPreview(QStringLiteral("調整レイヤーにはフィルターを掛けられません"),
                                        QStringLiteral("グループにはフィルターを掛けられません"));
    if (index < 0)
        return false;

    previewLabel = filterLabels.value(name);
    previewWarpSpec.reset();
    previewFilterEntry = filterStep(name, params);

    // Always from the state before the preview, so parameter changes never accumulate.
    const Layer *saved = previewBaseLayer();
    if (!saved)
        return false;
    const Layer &baseLayer = *saved;
    QImage shown;
    if (isSmartObject(baseLayer)) {
        // The commit appends the entry and renders the object from its source; what it shows now is
        // the same: the saved image is the source through the filters before this one.
        previewSmartFilter = smartFilterEntry(name, params);
        shown = applySmartFilter(baseLayer.image, name, params);
    } else {
        previewSmartFilter.reset();
        shown = blendWithinSelection(applySmartFilter(baseLayer.image, name, params), baseLayer.image,
                                     QPoint(baseLayer.x, baseLayer.y));
    }
    if (shown.isNull() && !baseLayer.image.isNull()) {
        emit notice(QStringLiteral("メモリが足りないため、フィルターを掛けられません"));
        return false;
    }

    Layer &target = layers[index];
    const QRect shownBefore(target.x, target.y, target.image.width(), target.image.height());
    // Only the image differs from the record before the preview (the version is kept: it only grows).
    const int version = target.version;
    target = baseLayer;
    target.image = std::move(shown);
    target.version = version;

    const QRect rect(baseLayer.x, baseLayer.y, baseLayer.image.width(), baseLayer.image.height());
    emit pixelsChanged(rect.united(shownBefore).intersected(QRect(QPoint(0, 0), size)));
    return true;
}

} // namespace Canvas

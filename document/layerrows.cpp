// What QML sees of the layer list: the rows of the Layers panel and the layer thumbnails.
#include "document/document.h"
#include "raster/compositor.h"

#include <QPainter>

namespace Canvas {

// Turns the flat layer list into what the interface shows. rebuildLayerRows walks the list from
// its end, so the topmost layer becomes the first row, and hands one map per shown layer to
// layerModel. layerThumbnail works separately, from a layer id, and paints the layer's pixels, its
// mask or a whole rendered group into a small image with the canvas's proportions.
void Document::rebuildLayerRows()
{
    QVariantList rows;
    for (int i = int(layers.size()) - 1; i >= 0; --i) {
        const Layer &layer = layers.at(i);
        int depth = 0;
        bool hidden = false;
        // A collapsed group anywhere up the chain hides the row, not just a collapsed direct
        // parent. The cap of 32 ends the climb if parent links form a loop.
        for (int g = parentGroupIndex(i); g >= 0 && depth < 32; g = parentGroupIndex(g)) {
            ++depth;
            if (layers.at(g).meta.value(QLatin1String("collapsed")).toBool())
                hidden = true;
        }
        if (hidden)
            continue;
        bool clip = false;
        // The row reports clipping only when a sibling lies lower in the same group; the bottom
        // layer has nothing to clip to.
        if (layer.clip) {
            for (int j = i - 1; j >= 0 && !clip; --j)
                clip = layers.at(j).parent == layer.parent;
        }
        const QJsonValue style = layer.meta.value(QLatin1String("style"));
        rows.append(QVariantMap{
            {QStringLiteral("id"), layer.id},
            {QStringLiteral("name"), layer.name},
            {QStringLiteral("visible"), layer.visible},
            {QStringLiteral("locked"), layer.locked},
            {QStringLiteral("opacity"), layer.opacity},
            {QStringLiteral("blend"), layer.blend},
            {QStringLiteral("hasMask"), !layer.mask.isNull()},
            {QStringLiteral("maskEnabled"), layer.maskEnabled},
            {QStringLiteral("active"), layer.id == activeId},
            {QStringLiteral("version"), layer.version},
            {QStringLiteral("kind"), layer.meta.value(QLatin1String("kind")).toString()},
            {QStringLiteral("styled"), style.isObject() && !style.toObject().isEmpty()},
            {QStringLiteral("index"), i},
            {QStringLiteral("depth"), depth},
            {QStringLiteral("parent"), layer.parent},
            {QStringLiteral("clip"), clip},
            {QStringLiteral("collapsed"), layer.meta.value(QLatin1String("collapsed")).toBool()},
        });
    }
    layerModel.setRows(rows);
}

QImage Document::layerThumbnail(const QString &layerId, const QSize &requestedSize, bool mask) const
{
    const Layer *layer = layerById(layerId);
    if (!layer)
        return {};
    // A 2000x1000 canvas requested at 64x64 gives 64x32 and a factor of 0.032. The 1x1 minimum
    // keeps a very thin canvas from rounding to an empty image.
    const QSize thumbSize = size.scaled(requestedSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage thumb(thumbSize, QImage::Format_ARGB32_Premultiplied);
    thumb.fill(Qt::transparent);
    QPainter painter(&thumb);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double factor = double(thumbSize.width()) / size.width();

    if (!mask && isGroupLayer(*layer)) {
        painter.drawImage(QRect(QPoint(0, 0), thumbSize), renderGroupImage(layer->id, QRect(QPoint(0, 0), size)));
        return thumb;
    }
    painter.scale(factor, factor);
    QImage source = layer->image;
    // Without a mask, the request falls back to the layer's image. The black fill stands for the
    // canvas area the mask image does not cover.
    if (mask && !layer->mask.isNull()) {
        painter.fillRect(QRect(QPoint(0, 0), size), Qt::black);
        source = layer->mask;
    }
    painter.drawImage(QPoint(layer->x, layer->y), source);
    painter.end();
    return thumb;
}

QStringList Document::blendModes() const
{
    return blendModeNames();
}

} // namespace Canvas

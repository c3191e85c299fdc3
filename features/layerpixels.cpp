// A layer or group as one trimmed picture, for the shared library's logos.
#include "document/document.h"
#include "raster/compositor.h"
#include "raster/layereffects.h"
#include "raster/masks.h"

namespace Canvas {

QImage Document::layerPixels(const QString &id) const
{
    const Layer *layer = layerById(id.isEmpty() ? activeId : id);
    if (!layer || isAdjustmentLayer(*layer))
        return QImage();

    QImage picture;
    if (isGroupLayer(*layer)) {
        picture = renderGroupImage(layer->id, QRect(QPoint(0, 0), size));
    } else {
        // The layer alone, as it looks on its own: mask and style kept, but not dimmed, hidden,
        // blended or clipped by what it sits in.
        Layer alone = *layer;
        alone.parent.clear();
        alone.clip = false;
        alone.visible = true;
        alone.opacity = 1.0;
        alone.blend = QStringLiteral("normal");
        const int margin = styleMargin(alone.meta.value(QLatin1String("style")).toObject());
        const QRect rect = QRect(alone.x, alone.y, alone.image.width(), alone.image.height())
                               .adjusted(-margin, -margin, margin, margin);
        picture = renderLayers({alone}, rect);
    }
    const QRect visible = maskBounds(alphaToMask(picture), 1);
    if (visible.isEmpty())
        return QImage();
    return picture.copy(visible);
}

} // namespace Canvas

// The entry of every destructive pixel edit, and the turning of live layers into plain pixels.
#include "document/document.h"

namespace Canvas {

Layer *Document::beginPixelEdit(const QString &id, const QString &label)
{
    Layer *layer = findEditableLayer(id);
    if (!layer)
        return nullptr;
    if (isAdjustmentLayer(*layer)) {
        emit notice(QStringLiteral("調整レイヤーの画素は編集できません（マスクには描けます）"));
        return nullptr;
    }
    if (isGroupLayer(*layer)) {
        emit notice(QStringLiteral("グループには直接描けません。中のレイヤーを選んでください"));
        return nullptr;
    }
    const QString target = layer->id;
    pushHistory(label);
    // The push may have cancelled a preview and replaced the list: look the layer up again.
    layer = layerById(target);
    if (layer && isLiveLayer(*layer))
        rasterizeLive(*layer);
    return layer;
}

void Document::rasterizeLive(Layer &layer)
{
    if (!isLiveLayer(layer))
        return;
    for (const char *key : {"kind", "transform", "warps", "filters"})
        layer.meta.remove(QLatin1String(key));
    layer.source = QImage();
    emit notice(QStringLiteral("「") + layer.name + QStringLiteral("」を画像（ラスタライズ）にしました"));
}

} // namespace Canvas

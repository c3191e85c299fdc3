// Merging: a layer into its sibling below, and a group into one plain layer.
#include "document/document.h"
#include "raster/compositor.h"
#include "raster/masks.h"

namespace Canvas {

namespace {

// Flattens several layers into one through the compositor and stores the result in an entry that
// survives: the lower sibling for mergeDown, the group's own entry for mergeGroup. mergeDown
// passes groups on to mergeGroup. Both refuse before pushHistory, so a refused merge adds no
// history step, and both fetch their layers again by id afterwards. Settings that stay on the
// surviving entry are left out of the rendering, so they are not applied twice.
QRect layerRect(const Layer &layer)
{
    return QRect(QPoint(layer.x, layer.y), layer.image.isNull() ? QSize(0, 0) : layer.image.size());
}

} // namespace

bool Document::mergeDown(const QString &id)
{
    const QString targetId = id.isEmpty() ? activeId : id;
    const int top = indexOfLayer(targetId);
    if (top < 0)
        return false;
    if (isGroupLayer(layers.at(top)))
        return mergeGroup(targetId);

    // The sibling below: layers of other levels (the insides of a sibling group, the layers under
    // the target's own group) are not candidates.
    const QString parent = layers.at(top).parent;
    int below = -1;
    for (int i = top - 1; i >= 0; --i) {
        if (layers.at(i).parent == parent) {
            below = i;
            break;
        }
    }
    if (below < 0) {
        emit notice(QStringLiteral("下にレイヤーがありません"));
        return false;
    }
    const Layer &base = layers.at(below);
    if (base.locked) {
        emit notice(QStringLiteral("下のレイヤーがロックされています"));
        return false;
    }
    if (isAdjustmentLayer(base)) {
        emit notice(QStringLiteral("下が調整レイヤーなので結合できません"));
        return false;
    }
    if (isGroupLayer(base)) {
        emit notice(QStringLiteral("下がグループなので結合できません"));
        return false;
    }
    const QString baseId = base.id;

    pushHistory(QStringLiteral("下のレイヤーと結合"));
    const Layer *lower = layerById(baseId);
    const Layer *upper = layerById(targetId);
    const QRect united = layerRect(*lower).united(layerRect(*upper));
    // The lower layer is rendered opaque, normal and unclipped because its real opacity, blend and
    // clip stay on the result. The upper layer's settings are baked in, so a hidden upper layer
    // adds nothing. Parents are cleared since the group is not in this two-layer list.
    Layer lowerCopy = *lower;
    lowerCopy.visible = true;
    lowerCopy.opacity = 1.0;
    lowerCopy.blend = QStringLiteral("normal");
    lowerCopy.parent.clear();
    lowerCopy.clip = false;
    Layer upperCopy = *upper;
    upperCopy.parent.clear();
    QImage merged = united.isEmpty() ? QImage() : renderLayers({lowerCopy, upperCopy}, united);
    if (merged.isNull()) {
        merged = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        merged.fill(Qt::transparent);
    }

    Layer *result = layerById(baseId);
    result->image = merged;
    result->x = united.isEmpty() ? result->x : united.x();
    result->y = united.isEmpty() ? result->y : united.y();
    // An enabled mask and the style are already in the merged pixels; keeping them would apply
    // them again.
    result->mask = QImage();
    result->source = QImage();
    for (const char *key : {"kind", "transform", "style", "filters"})
        result->meta.remove(QLatin1String(key));
    bumpVersion(*result);
    layers.removeAt(indexOfLayer(targetId));
    activeId = baseId;
    markChanged(true, QRect());
    return true;
}

bool Document::mergeGroup(const QString &id)
{
    const Layer *group = layerById(id);
    if (!group || !isGroupLayer(*group))
        return false;
    if (group->locked) {
        emit notice(QStringLiteral("「") + group->name + QStringLiteral("」はロックされています"));
        return false;
    }
    pushHistory(QStringLiteral("グループを結合"));
    // Rendering covers just the canvas, so content outside it is dropped. The bounds then trim the
    // empty margins.
    const QImage composite = renderGroupImage(id, QRect(QPoint(0, 0), size));
    const QRect bounds = composite.isNull() ? QRect() : maskBounds(alphaToMask(composite), 1);

    const QSet<QString> inside = descendantIds(id);
    layers.removeIf([&inside](const Layer &layer) { return inside.contains(layer.id); });

    Layer *merged = layerById(id);
    if (bounds.isEmpty()) {
        merged->image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        merged->image.fill(Qt::transparent);
        merged->x = 0;
        merged->y = 0;
    } else {
        merged->image = composite.copy(bounds);
        merged->x = bounds.x();
        merged->y = bounds.y();
    }
    merged->mask = QImage();
    // Clearing all metadata removes the group kind, leaving a plain layer, for which pass-through
    // is replaced by normal.
    merged->meta = QJsonObject();
    if (merged->blend == QLatin1String("pass-through"))
        merged->blend = QStringLiteral("normal");
    bumpVersion(*merged);
    activeId = id;
    markChanged(true, QRect());
    return true;
}

} // namespace Canvas

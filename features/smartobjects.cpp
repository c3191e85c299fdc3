// Smart objects: layers that keep the pixels they were made from and render their image from them
// through the live pipeline, with a list of smart filters the user can hide, show and remove.
#include "document/document.h"
#include "features/livelayers.h"
#include "raster/smartfilters.h"

#include <QJsonArray>

namespace Canvas {

namespace {

const QString kKind = QStringLiteral("kind");
const QString kFilters = QStringLiteral("filters");
const QString kEnabled = QStringLiteral("enabled");

bool entryEnabled(const QJsonObject &entry)
{
    return entry.value(kEnabled).toBool(true);
}

} // namespace

bool Document::convertToSmartObject(const QString &id)
{
    const Layer *found = findEditableLayer(id);
    if (!found)
        return false;
    const QString kind = found->meta.value(kKind).toString();
    if (kind == QLatin1String("smart")) {
        emit notice(QStringLiteral("すでにスマートオブジェクトです"));
        return false;
    }
    if (kind == QLatin1String("adjustment")) {
        emit notice(QStringLiteral("調整レイヤーは変換できません"));
        return false;
    }
    if (kind == QLatin1String("group")) {
        emit notice(QStringLiteral("グループは変換できません（結合してから変換してください）"));
        return false;
    }
    const QString targetId = found->id;

    pushHistory(QStringLiteral("スマートオブジェクトに変換"));
    Layer *layer = layerById(targetId); // the push may have cancelled a preview and replaced the list
    if (!layer)
        return false;
    // The source is what the layer shows now: a text or shape layer keeps its rendered look, with
    // its transform and warps, and its settings go.
    layer->source = layer->image.format() == QImage::Format_ARGB32_Premultiplied
                        ? layer->image
                        : layer->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    layer->meta.insert(kKind, QStringLiteral("smart"));
    for (const QString &key : {QStringLiteral("transform"), QStringLiteral("warps"), kFilters})
        layer->meta.remove(key);
    for (const QString &key : textSettingKeys)
        layer->meta.remove(key);
    for (const QString &key : shapeSettingKeys)
        layer->meta.remove(key);
    bumpVersion(*layer);
    markChanged(true, QRect());
    return true;
}

QVariantList Document::smartFilters(const QString &id) const
{
    QVariantList list;
    const Layer *layer = layerById(id.isEmpty() ? activeId : id);
    if (!layer)
        return list;
    for (const QJsonValue &value : layer->meta.value(kFilters).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QLatin1String("name")).toString();
        list.append(QVariantMap{{QStringLiteral("name"), name},
                                {QStringLiteral("label"), filterLabels.value(name)},
                                {QStringLiteral("enabled"), entryEnabled(entry)}});
    }
    return list;
}

bool Document::changeSmartFilters(const QString &id, const QString &label,
                                  const std::function<bool(QJsonArray &filters)> &change)
{
    const Layer *found = findEditableLayer(id);
    if (!found)
        return false;
    QJsonArray filters = found->meta.value(kFilters).toArray();
    if (!change(filters))
        return false;
    const QString targetId = found->id;
    if (previewBackup)
        cancelAdjust(); // the push would, and the layer must be the one before the preview
    found = layerById(targetId);
    if (!found)
        return false;

    // The layer is rendered again before anything is pushed: a rendering that fails (out of
    // memory) leaves the layer and the history as they were.
    Layer changed = *found;
    if (filters.isEmpty())
        changed.meta.remove(kFilters);
    else
        changed.meta.insert(kFilters, filters);
    if (isLiveLayer(changed) && !rebuildLiveLayer(changed)) {
        emit notice(QStringLiteral("メモリが足りないため、「") + changed.name + QStringLiteral("」を描き直せません"));
        return false;
    }

    pushHistory(label);
    Layer *layer = layerById(targetId);
    if (!layer)
        return false;
    *layer = std::move(changed);
    if (!isLiveLayer(*layer))
        bumpVersion(*layer);
    markChanged(true, QRect());
    return true;
}

bool Document::setSmartFilterEnabled(const QString &id, int index, bool enabled)
{
    return changeSmartFilters(id, enabled ? QStringLiteral("スマートフィルターを表示") : QStringLiteral("スマートフィルターを非表示"),
                              [index, enabled](QJsonArray &filters) {
                                  if (index < 0 || index >= filters.size())
                                      return false;
                                  QJsonObject entry = filters.at(index).toObject();
                                  if (entryEnabled(entry) == enabled)
                                      return false;
                                  entry.insert(kEnabled, enabled);
                                  filters.replace(index, entry);
                                  return true;
                              });
}

bool Document::removeSmartFilter(const QString &id, int index)
{
    return changeSmartFilters(id, QStringLiteral("スマートフィルターを削除"), [index](QJsonArray &filters) {
        if (index < 0 || index >= filters.size())
            return false;
        filters.removeAt(index);
        return true;
    });
}

} // namespace Canvas

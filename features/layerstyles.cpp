// Layer styles: the sanitiser that turns the style dialog's map into the stored record, and the
// command that sets it. The compositor paints the record; the layer's pixels never change.
#include "features/layerstyles.h"

#include "document/document.h"
#include "features/livelayers.h"

namespace Canvas {

namespace {

const QString kStyle = QStringLiteral("style");

struct NumberMember {
    const char *key;
    double minimum;
    double maximum;
    double fallback;
};

struct StylePart {
    const char *key;
    const char *color;
    std::initializer_list<NumberMember> numbers;
};

const StylePart kParts[] = {
    {"shadow", "#000000",
     {{"distance", 0, 300, 8}, {"angle", -360, 360, 135}, {"blur", 0, 150, 8}, {"opacity", 0, 1, 0.6}}},
    {"glow", "#ffffcc", {{"size", 1, 150, 10}, {"opacity", 0, 1, 0.75}}},
    {"stroke", "#000000", {{"size", 1, 200, 4}, {"opacity", 0, 1, 1}}},
    {"overlay", "#ff0000", {{"opacity", 0, 1, 1}}},
};

} // namespace

LayerStyle sanitizeLayerStyle(const QVariantMap &style)
{
    LayerStyle record;
    for (const StylePart &part : kParts) {
        const auto it = style.constFind(QLatin1String(part.key));
        if (it == style.cend())
            continue;
        // toMap gives an empty map for anything that is not one: the part then takes its defaults.
        const QVariantMap values = it->toMap();
        QJsonObject stored;
        for (const NumberMember &member : part.numbers)
            stored.insert(QLatin1String(member.key),
                          readBoundedNumber(values, member.key, member.minimum, member.maximum, member.fallback));
        stored.insert(QStringLiteral("color"), readColorValue(values, QLatin1String(part.color)));
        record.insert(QLatin1String(part.key), stored);
    }
    return record;
}

bool Document::setLayerStyle(const QString &id, const QVariantMap &style)
{
    const Layer *found = findEditableLayer(id);
    if (!found)
        return false;
    if (isAdjustmentLayer(*found)) {
        emit notice(QStringLiteral("調整レイヤーにはスタイルを付けられません"));
        return false;
    }
    const LayerStyle record = sanitizeLayerStyle(style);
    if (found->meta.value(kStyle).toObject() == record)
        return false;
    const QString targetId = found->id;
    // A merged change pushes nothing, so an open preview would not be ended by the push: end it
    // here, or cancelling it later would take the style back with it.
    if (previewBackup)
        cancelAdjust();

    // Changes from one open style dialog to one layer make one undo entry.
    pushHistoryMerged(QStringLiteral("レイヤースタイルを変更"), targetId);
    Layer *layer = layerById(targetId); // the push may have cancelled a preview and replaced the list
    if (!layer)
        return false;
    if (record.isEmpty())
        layer->meta.remove(kStyle);
    else
        layer->meta.insert(kStyle, record);
    bumpVersion(*layer);
    markChanged(true, QRect());
    mergeKey = targetId;
    mergeRevision = revision;
    return true;
}

} // namespace Canvas

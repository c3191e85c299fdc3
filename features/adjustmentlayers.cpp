// Adjustment layers: a settings record kept live above the layers it adjusts, applied by the
// compositor to everything below it through the layer's mask. Also the loading of .cube LUTs for
// the adjustment dialog.
#include "features/adjustmentlayers.h"

#include "document/document.h"
#include "features/livelayers.h"
#include "raster/cubelut.h"
#include "raster/masks.h"

namespace Canvas {

namespace {

const QString kAdjust = QStringLiteral("adjust");
const QString kAdjustmentStep = QStringLiteral("adjustmentLayer");

} // namespace

AdjustmentSettings adjustSettingsToJson(const QVariantMap &settings)
{
    AdjustmentSettings record;
    for (const QString &key : adjustmentKeys) {
        const auto it = settings.constFind(key);
        if (it != settings.cend())
            record.insert(key, QJsonValue::fromVariant(*it));
    }
    return record;
}

QString Document::addAdjustmentLayer(const QVariantMap &settings)
{
    const AdjustmentSettings record = adjustSettingsToJson(settings);

    // The canvas-sized image and mask are made first: a canvas too large for the memory left must
    // not leave an undo entry and a layer without pixels behind.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QImage mask = selection.isNull() ? filledMask(size, 255) : selection.convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull() || mask.isNull()) {
        emit notice(QStringLiteral("メモリが足りないため、調整レイヤーを追加できません"));
        return {};
    }
    image.fill(Qt::transparent);

    pushHistory(QStringLiteral("調整レイヤーを追加"));
    Layer layer;
    layer.id = freshLayerId();
    const qsizetype recorded = recordingSteps ? recordingSteps->size() : -1;
    recordStep(QJsonObject{{QStringLiteral("op"), kAdjustmentStep}, {QStringLiteral("settings"), record}});
    if (recordingSteps && recordingSteps->size() > recorded)
        recordedAdjustmentId = layer.id;

    layer.name = uniqueLayerName(QStringLiteral("色調補正"));
    layer.image = image;
    layer.mask = mask;
    layer.meta = QJsonObject{{QStringLiteral("kind"), QStringLiteral("adjustment")}, {kAdjust, record}};
    const QString id = layer.id;
    insertLayerRelative(std::move(layer), activeId);
    activeId = id;
    markChanged(true, QRect());
    return id;
}

bool Document::setAdjustmentLayer(const QString &id, const QVariantMap &settings)
{
    const Layer *found = findEditableLayer(id);
    if (!found)
        return false;
    if (!isAdjustmentLayer(*found)) {
        emit notice(QStringLiteral("調整レイヤーではありません"));
        return false;
    }
    const AdjustmentSettings record = adjustSettingsToJson(settings);
    if (found->meta.value(kAdjust) == QJsonValue(record))
        return false;
    const QString targetId = found->id;

    // Slider moves on one layer while its dialog stays open make one undo entry.
    pushHistoryMerged(QStringLiteral("調整レイヤーを編集"), targetId);
    Layer *layer = layerById(targetId); // the push may have cancelled a preview and replaced the list
    if (!layer)
        return false;
    layer->meta.insert(kAdjust, record);
    bumpVersion(*layer);

    // Adjusting the layer just added and recorded is part of that add: its step takes the new
    // settings. Only that layer's edits do; edits of other adjustment layers are not recorded.
    if (recordingSteps && !playing && !recordingSteps->isEmpty() && recordedAdjustmentId == targetId) {
        QJsonObject last = recordingSteps->last().toObject();
        if (last.value(QLatin1String("op")).toString() == kAdjustmentStep) {
            last.insert(QStringLiteral("settings"), record);
            recordingSteps->replace(recordingSteps->size() - 1, last);
            emit actionsChanged();
        }
    }

    markChanged(true, QRect());
    mergeKey = targetId;
    mergeRevision = revision;
    return true;
}

QVariantMap Document::loadLut(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    QString error;
    const QVariantMap lut = loadCubeLut(path, &error);
    if (lut.isEmpty())
        emit notice(error);
    return lut;
}

} // namespace Canvas

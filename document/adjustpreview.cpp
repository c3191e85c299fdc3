// The open preview of an adjustment, filter or warp: the layer list from before it is held until
// the preview is committed as one undo step or cancelled.
#include "document/document.h"
#include "features/adjustmentlayers.h"
#include "raster/adjustments.h"
#include "raster/masks.h"
#include "raster/parallel.h"

#include <QJsonArray>

#include <algorithm>

namespace Canvas {

namespace {

const QString kAdjustLabel = QStringLiteral("色調補正");
const QString kTransformLabel = QStringLiteral("自由変形");

// Rows of about 32K pixels per parallel band.
int rowsPerBand(int width)
{
    return std::max(1, 32768 / std::max(1, width));
}

} // namespace

int Document::beginLayerPreview(const QString &adjustmentNotice, const QString &groupNotice)
{
    const int index = indexOfLayer(previewBackup ? previewLayerId : activeId);
    if (index < 0 || previewBackup)
        return index;
    const Layer &layer = layers.at(index);
    if (layer.locked) {
        emit notice(QStringLiteral("「") + layer.name + QStringLiteral("」はロックされています"));
        return -1;
    }
    if (isAdjustmentLayer(layer)) {
        emit notice(adjustmentNotice);
        return -1;
    }
    if (isGroupLayer(layer)) {
        emit notice(groupNotice);
        return -1;
    }
    previewBackup = layers;
    previewLayerId = layer.id;
    emit adjustingChanged();
    return index;
}

const Layer *Document::previewBaseLayer() const
{
    if (!previewBackup)
        return nullptr;
    const auto it = std::find_if(previewBackup->cbegin(), previewBackup->cend(),
                                 [this](const Layer &l) { return l.id == previewLayerId; });
    return it == previewBackup->cend() ? nullptr : &*it;
}

bool Document::previewAdjust(const QVariantMap &settings)
{
    const int index = beginLayerPreview(QStringLiteral("調整レイヤーは設定を変えてください"),
                                        QStringLiteral("グループには使えません（調整レイヤーをグループに入れてください）"));
    if (index < 0)
        return false;

    previewLabel = kAdjustLabel;
    previewWarpSpec.reset();
    previewSmartFilter.reset();
    previewSettings = settings;

    // Always from the state before the preview, so settings never accumulate.
    const Layer *saved = previewBaseLayer();
    if (!saved)
        return false;
    const Layer &baseLayer = *saved;
    const QImage base = baseLayer.image.format() == QImage::Format_ARGB32_Premultiplied
                            ? baseLayer.image
                            : baseLayer.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const AdjustmentProgram program = compileAdjustment(adjustSettingsToJson(settings));

    // The previous preview's image is reused when nothing else holds it, so slider moves do not
    // allocate a layer-sized image each time.
    Layer &target = layers[index];
    const QRect shownBefore(target.x, target.y, target.image.width(), target.image.height());
    QImage result;
    QImage &live = target.image;
    if (live.isDetached() && live.size() == base.size() && live.format() == QImage::Format_ARGB32_Premultiplied)
        result = std::move(live);
    else if (!base.isNull())
        result = QImage(base.size(), QImage::Format_ARGB32_Premultiplied);
    if (!base.isNull() && !result.isNull()) {
        const int width = base.width();
        const int originX = baseLayer.x;
        const int originY = baseLayer.y;
        const QImage mask = selection.isNull() || selection.format() == QImage::Format_Grayscale8
                                ? selection
                                : selection.convertToFormat(QImage::Format_Grayscale8);
        // Selection bytes count only on the canvas (and within the selection image).
        const QRect canvas = QRect(QPoint(0, 0), size).intersected(mask.rect());
        uchar *bits = result.bits();
        const qsizetype stride = result.bytesPerLine();
        parallelFor(base.height(), rowsPerBand(width), [&](int first, int last) {
            for (int i = first; i < last; ++i) {
                const auto *in = reinterpret_cast<const QRgb *>(base.constScanLine(i));
                auto *out = reinterpret_cast<QRgb *>(bits + i * stride);
                applyAdjustmentRow(in, out, width, program);
                if (!mask.isNull())
                    mixLayerRowBySelection(in, out, width, mask, canvas, originX, originY + i);
            }
        });
    }
    // Only the image differs from the record before the preview. (Coming from a free-transform
    // preview, this also drops the warped position and mask; the version is kept, as it only grows.)
    const int version = target.version;
    target = baseLayer;
    target.image = result;
    target.version = version;

    const QRect shown(baseLayer.x, baseLayer.y, base.width(), base.height());
    emit pixelsChanged(shown.united(shownBefore).intersected(QRect(QPoint(0, 0), size)));
    return true;
}

void Document::cancelAdjust()
{
    previewWarpSpec.reset();
    previewSmartFilter.reset();
    previewFilterEntry = QJsonObject();
    previewWarpRect = QRect();
    if (!previewBackup)
        return;
    layers = *previewBackup;
    previewBackup.reset();
    emit adjustingChanged();
    emit pixelsChanged(QRect(QPoint(0, 0), size));
}

bool Document::commitAdjust()
{
    if (!previewBackup)
        return false;

    QList<Layer> previewed = layers;
    layers = *previewBackup;
    previewBackup.reset();
    emit adjustingChanged();

    // The pending entries are taken before the history push, which may clear them.
    const QString label = previewLabel;
    const QString targetId = previewLayerId;
    const std::optional<QJsonObject> warpSpec = previewWarpSpec;
    const std::optional<QJsonObject> smartFilter = previewSmartFilter;
    const QJsonObject filterEntry = previewFilterEntry;
    const QVariantMap settings = previewSettings;

    pushHistory(label);
    layers = std::move(previewed);

    if (Layer *layer = layerById(targetId)) {
        bumpVersion(*layer);
        const bool smart = layer->meta.value(QLatin1String("kind")).toString() == QLatin1String("smart");
        // A smart object keeps the warp or filter as a setting and is rendered again from its
        // source, keeping its offset. Should that rendering fail, it keeps the previewed pixels as
        // plain pixels rather than settings that no longer describe what it shows.
        const auto appendEntry = [layer](const QString &key, const QJsonObject &entry) {
            QJsonArray list = layer->meta.value(key).toArray();
            list.append(entry);
            layer->meta.insert(key, list);
        };
        if (warpSpec && smart) {
            appendEntry(QStringLiteral("warps"), *warpSpec);
            if (!rebuildLiveLayer(*layer))
                rasterizeLive(*layer);
        } else if (smartFilter && smart) {
            appendEntry(QStringLiteral("filters"), *smartFilter);
            if (!rebuildLiveLayer(*layer))
                rasterizeLive(*layer);
        } else if (isLiveLayer(*layer)) {
            rasterizeLive(*layer);
        }
    }

    if (label == kAdjustLabel && !warpSpec && !smartFilter)
        recordStep(QJsonObject{{QStringLiteral("op"), QStringLiteral("adjust")},
                               {QStringLiteral("settings"), QJsonObject::fromVariantMap(settings)}});
    else if (!filterEntry.isEmpty() && label != kTransformLabel)
        recordStep(filterEntry);
    previewFilterEntry = QJsonObject();
    previewWarpSpec.reset();
    previewSmartFilter.reset();
    previewWarpRect = QRect();

    markChanged(true, QRect());
    return true;
}

bool Document::applyPreviewed(const QString &id, const std::function<bool()> &preview)
{
    const QString remembered = activeId;
    if (!id.isEmpty() && indexOfLayer(id) < 0)
        return false;
    // A preview left open would take the place of the requested layer; like any other command,
    // this one discards it first.
    cancelAdjust();
    if (!id.isEmpty())
        activeId = id;

    bool result = preview();
    if (result)
        result = commitAdjust();
    if (!result && previewBackup)
        cancelAdjust();

    if (indexOfLayer(remembered) >= 0 && remembered != activeId) {
        activeId = remembered;
        rebuildLayerRows();
        emit structureChanged();
    }
    return result;
}

bool Document::applyAdjustment(const QString &id, const QVariantMap &settings)
{
    return applyPreviewed(id, [&] { return previewAdjust(settings); });
}

} // namespace Canvas

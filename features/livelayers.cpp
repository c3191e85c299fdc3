// Live layers: text, shape and smart-object layers keep their content as settings and render their
// pixels from them. Here are the kind vocabulary, the render pipeline, the folding of transforms
// into the settings, the turning of a live layer into plain pixels (before a destructive edit, or
// by the user's command) and the merged undo entry of the settings dialogs.
#include "features/livelayers.h"

#include "document/document.h"
#include "raster/compositor.h"
#include "raster/layereffects.h"
#include "raster/liverenderers.h"
#include "raster/warp.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Canvas {

const QStringList adjustmentKeys{
    QStringLiteral("brightness"),     QStringLiteral("contrast"),    QStringLiteral("hue"),
    QStringLiteral("saturation"),     QStringLiteral("lightness"),   QStringLiteral("invert"),
    QStringLiteral("grayscale"),      QStringLiteral("levels"),      QStringLiteral("curves"),
    QStringLiteral("exposure"),       QStringLiteral("offset"),      QStringLiteral("gammaCorrection"),
    QStringLiteral("vibrance"),       QStringLiteral("temperature"), QStringLiteral("tint"),
    QStringLiteral("colorBalance"),   QStringLiteral("selectiveColor"), QStringLiteral("channelMixer"),
    QStringLiteral("blackWhite"),     QStringLiteral("photoFilter"), QStringLiteral("gradientMap"),
    QStringLiteral("posterize"),      QStringLiteral("threshold"),   QStringLiteral("lut"),
};

const QStringList shapeSettingKeys{
    QStringLiteral("shape"), QStringLiteral("width"),       QStringLiteral("height"), QStringLiteral("fill"),
    QStringLiteral("stroke"), QStringLiteral("strokeWidth"), QStringLiteral("radius"), QStringLiteral("sides"),
};

const QStringList shapeKinds{
    QStringLiteral("rect"), QStringLiteral("roundrect"), QStringLiteral("ellipse"),
    QStringLiteral("line"), QStringLiteral("polygon"),   QStringLiteral("star"),
};

const QStringList textSettingKeys{
    QStringLiteral("text"),          QStringLiteral("font"),       QStringLiteral("size"),
    QStringLiteral("color"),         QStringLiteral("bold"),       QStringLiteral("italic"),
    QStringLiteral("align"),         QStringLiteral("lineHeight"), QStringLiteral("letterSpacing"),
    QStringLiteral("writingMode"),   QStringLiteral("textWidth"),  QStringLiteral("paragraphSpacing"),
    QStringLiteral("tateChuYoko"),
};

const QHash<QString, QString> filterLabels{
    {QStringLiteral("blur"), QStringLiteral("ぼかし")},
    {QStringLiteral("sharpen"), QStringLiteral("シャープ")},
    {QStringLiteral("noise"), QStringLiteral("ノイズを加える")},
    {QStringLiteral("denoise"), QStringLiteral("ノイズを減らす")},
};

namespace {

const QString kKind = QStringLiteral("kind");
const QString kTransform = QStringLiteral("transform");
const QString kWarps = QStringLiteral("warps");
const QString kFilters = QStringLiteral("filters");
const QString kStyle = QStringLiteral("style");

QString kindOf(const Layer &layer)
{
    return layer.meta.value(kKind).toString();
}

QImage premultiplied(const QImage &image)
{
    return image.isNull() || image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A stored transform number the renderer would draw: missing, not a number or not finite counts as
// the fallback.
double storedNumber(const QJsonObject &object, const QString &key, double fallback)
{
    const double value = object.value(key).toDouble(fallback);
    return std::isfinite(value) ? value : fallback;
}

} // namespace

// ---- kinds and readers ----

int roundHalfAway(double value)
{
    // Kept far inside the int range first, so numbers read from files (a crop of 1e300, say) cannot
    // overflow.
    if (!std::isfinite(value))
        return 0;
    return int(std::lround(std::clamp(value, -1e9, 1e9)));
}

bool isLiveKind(const QString &kind)
{
    return kind == QLatin1String("text") || kind == QLatin1String("shape") || kind == QLatin1String("smart");
}

bool isLiveLayer(const Layer &layer)
{
    return isLiveKind(kindOf(layer));
}

double readBoundedNumber(const QVariantMap &map, const char *key, double minimum, double maximum, double fallback)
{
    // One rule for every settings map: the smart filters' parameters read their numbers the same way.
    return mapNumber(map, key, minimum, maximum, fallback);
}

QString readColorValue(const QVariantMap &map, const QString &fallback)
{
    const QColor color = QColor::fromString(map.value(QStringLiteral("color")).toString());
    return (color.isValid() ? color : QColor::fromString(fallback)).name(QColor::HexArgb);
}

bool isValidColor(const QVariant &value, bool allowNone)
{
    const QString text = value.toString();
    if (allowNone && text == QLatin1String("none"))
        return true;
    return QColor::fromString(text).isValid();
}

bool isIdentityTransform(const QJsonObject &transform)
{
    if (transform.isEmpty())
        return true;
    // Comparisons with NaN are false, and fmod of an infinite rotation is NaN: neither is the identity.
    return transform.value(QLatin1String("scaleX")).toDouble(1.0) == 1.0
           && transform.value(QLatin1String("scaleY")).toDouble(1.0) == 1.0
           && std::fmod(transform.value(QLatin1String("rotation")).toDouble(0.0), 360.0) == 0.0
           && !transform.value(QLatin1String("flipH")).toBool(false)
           && !transform.value(QLatin1String("flipV")).toBool(false);
}

QImage applyWarpList(const QImage &image, const QJsonArray &warps)
{
    QImage current = premultiplied(image);
    if (current.isNull())
        return current;
    for (const QJsonValue &value : warps) {
        const QJsonObject entry = value.toObject();
        const QString type = entry.value(QLatin1String("type")).toString();
        if (type == QLatin1String("affine")) {
            current = premultiplied(applyLayerTransform(current, entry));
            if (current.isNull())
                return current;
            continue;
        }

        QImage part = current;
        const QJsonArray crop = entry.value(QLatin1String("crop")).toArray();
        if (crop.size() == 4) {
            const double w = current.width(), h = current.height();
            const QRect wanted(roundHalfAway(crop.at(0).toDouble() * w), roundHalfAway(crop.at(1).toDouble() * h),
                               roundHalfAway(crop.at(2).toDouble() * w), roundHalfAway(crop.at(3).toDouble() * h));
            const QRect inside = wanted.intersected(current.rect());
            if (!inside.isEmpty())
                part = current.copy(inside);
        }
        QPolygonF points;
        for (const QJsonValue &pair : entry.value(QLatin1String("points")).toArray()) {
            const QJsonArray uv = pair.toArray();
            points.append(QPointF(uv.at(0).toDouble() * part.width(), uv.at(1).toDouble() * part.height()));
        }
        // The position the warp reports is not needed: the layer keeps its top-left.
        const QImage warped = warpImage(part, type, points);
        if (!warped.isNull())
            current = premultiplied(warped);
    }
    return current;
}

// ---- the document's live-layer operations ----

QVariantMap Document::layerMeta(const QString &id) const
{
    const Layer *layer = layerById(id.isEmpty() ? activeId : id);
    return layer ? layer->meta.toVariantMap() : QVariantMap();
}

bool Document::rebuildLiveLayer(Layer &layer, std::optional<QPointF> centre)
{
    // Every stage runs before anything of the layer changes: a stage that gives no image (a text
    // too large to lay out, a transform past the pixel limit) leaves the layer as it was.
    const QString kind = kindOf(layer);
    QImage image;
    if (kind == QLatin1String("text"))
        image = renderTextLayer(layer.meta);
    else if (kind == QLatin1String("shape"))
        image = renderShapeLayer(layer.meta);
    else
        image = layer.source;
    if (image.isNull())
        return false;

    image = premultiplied(applyLayerTransform(image, layer.meta.value(kTransform).toObject()));
    if (image.isNull())
        return false;

    const QJsonArray warps = layer.meta.value(kWarps).toArray();
    if (!warps.isEmpty()) {
        image = applyWarpList(image, warps);
        if (image.isNull())
            return false;
    }

    // Entries that are switched off or name no filter stay in the list for the panel, unapplied.
    for (const QJsonValue &value : layer.meta.value(kFilters).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue enabled = entry.value(QLatin1String("enabled"));
        if (!enabled.isUndefined() && !enabled.toBool(false))
            continue;
        const QString name = entry.value(QLatin1String("name")).toString();
        if (!isSupportedFilter(name))
            continue;
        image = applySmartFilter(image, name, entry.value(QLatin1String("params")).toObject().toVariantMap());
        if (image.isNull())
            return false;
    }

    QImage mask = layer.mask;
    if (!mask.isNull() && mask.size() != image.size()) {
        mask = mask.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_Grayscale8);
        if (mask.size() != image.size())
            return false;
    }

    if (centre) {
        layer.x = roundHalfAway(centre->x() - image.width() / 2.0);
        layer.y = roundHalfAway(centre->y() - image.height() / 2.0);
    }
    layer.image = image;
    layer.mask = mask;
    bumpVersion(layer);
    return true;
}

bool Document::foldLiveTransform(Layer &layer, double scaleX, double scaleY, double rotation, bool flipH,
                                 bool flipV)
{
    const QPointF centre = QRectF(QPointF(layer.x, layer.y), QSizeF(layer.image.size())).center();
    const QJsonObject before = layer.meta;

    QJsonArray warps = layer.meta.value(kWarps).toArray();
    if (warps.isEmpty()) {
        QJsonObject t = layer.meta.value(kTransform).toObject();
        double r0 = t.value(QLatin1String("rotation")).toDouble(0.0);
        // A slanted layer cannot take a non-uniform scale: the result would be a shear, which the
        // live transform cannot describe. (fmod of NaN is NaN, which is not 0 either.)
        if (!(std::fmod(std::abs(r0), 90.0) == 0.0) && std::abs(scaleX - scaleY) > 0.000001)
            return false;
        if (!std::isfinite(r0))
            r0 = 0.0; // the renderer draws such a rotation as none
        const bool turned = std::fmod(std::abs(r0), 180.0) == 90.0;
        const double oldX = storedNumber(t, QStringLiteral("scaleX"), 1.0);
        const double oldY = storedNumber(t, QStringLiteral("scaleY"), 1.0);
        t.insert(QStringLiteral("scaleX"), std::clamp(oldX * (turned ? scaleY : scaleX), 0.001, 50.0));
        t.insert(QStringLiteral("scaleY"), std::clamp(oldY * (turned ? scaleX : scaleY), 0.001, 50.0));

        bool storedFlipH = t.value(QLatin1String("flipH")).toBool(false);
        bool storedFlipV = t.value(QLatin1String("flipV")).toBool(false);
        if (flipH != flipV) {
            // One mirror turns the stored rotation the other way round.
            r0 = -r0;
            if (flipH)
                storedFlipH = !storedFlipH;
            else
                storedFlipV = !storedFlipV;
        } else if (flipH) {
            r0 += 180.0; // both mirrors together are a half turn
        }
        t.insert(QStringLiteral("rotation"), std::fmod(rotation + r0, 360.0));
        t.insert(QStringLiteral("flipH"), storedFlipH);
        t.insert(QStringLiteral("flipV"), storedFlipV);
        layer.meta.insert(kTransform, t);
    } else {
        // Pixel warps were made on the image as it was: a later transform comes after them.
        warps.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("affine")},
                                 {QStringLiteral("scaleX"), scaleX},
                                 {QStringLiteral("scaleY"), scaleY},
                                 {QStringLiteral("rotation"), rotation},
                                 {QStringLiteral("flipH"), flipH},
                                 {QStringLiteral("flipV"), flipV}});
        layer.meta.insert(kWarps, warps);
    }

    if (!rebuildLiveLayer(layer, centre)) {
        layer.meta = before;
        return false;
    }
    return true;
}

Layer *Document::beginPixelEdit(const QString &id, const QString &label, bool *rasterized)
{
    if (rasterized)
        *rasterized = false;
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
    if (layer && isLiveLayer(*layer)) {
        rasterizeLive(*layer);
        if (rasterized)
            *rasterized = true;
    }
    return layer;
}

void Document::rasterizeLive(Layer &layer)
{
    if (!isLiveLayer(layer))
        return;
    for (const QString &key : {kKind, kTransform, kWarps, kFilters})
        layer.meta.remove(key);
    layer.source = QImage();
    emit notice(QStringLiteral("「") + layer.name + QStringLiteral("」を画像（ラスタライズ）にしました"));
}

bool Document::rasterizeLayer(const QString &id)
{
    const Layer *found = findEditableLayer(id);
    if (!found)
        return false;
    const QJsonObject style = found->meta.value(kStyle).toObject();
    const bool live = isLiveLayer(*found);
    // A group draws no pixels of its own and an adjustment layer has none: baking a style into
    // either would only lose the effect.
    if ((!live && style.isEmpty()) || isGroupLayer(*found) || isAdjustmentLayer(*found)) {
        emit notice(QStringLiteral("ラスタライズするものがありません"));
        return false;
    }
    const QString targetId = found->id;
    // The push below would cancel an open preview: bake the pixels it leaves, not the previewed ones.
    if (previewBackup)
        cancelAdjust();
    found = layerById(targetId);
    if (!found)
        return false;

    // The style is painted before anything changes, so a picture that cannot be allocated leaves
    // the layer and the history as they were.
    QImage baked;
    int margin = 0;
    if (!style.isEmpty()) {
        margin = styleMargin(style);
        const QImage pixels = maskedLayerPixels(*found, found->image.rect());
        baked = QImage(pixels.width() + 2 * margin, pixels.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
        if (baked.isNull()) {
            emit notice(QStringLiteral("メモリが足りないため、ラスタライズできません"));
            return false;
        }
        baked.fill(Qt::transparent);
        QPainter painter(&baked);
        paintLayerStyle(painter, pixels, QPoint(margin, margin), style);
    }

    pushHistory(QStringLiteral("ラスタライズ"));
    Layer *layer = layerById(targetId);
    if (!style.isEmpty()) {
        layer->image = baked;
        layer->x -= margin;
        layer->y -= margin;
        layer->mask = QImage(); // already multiplied into the pixels
        layer->meta.remove(kStyle);
    }
    if (live) {
        for (const QString &key : {kKind, kTransform, kWarps, kFilters})
            layer->meta.remove(key);
        layer->source = QImage();
    }
    bumpVersion(*layer);
    markChanged(true, QRect());
    return true;
}

void Document::pushHistoryMerged(const QString &label, const QString &key)
{
    if (!undoStack.isEmpty() && redoStack.isEmpty() && undoStack.last().label == label && mergeKey == key
        && revision == mergeRevision)
        return;
    pushHistory(label);
}

void Document::breakUndoMerge()
{
    mergeKey.clear();
    mergeRevision = -1;
}

} // namespace Canvas

// The free transform on the document: the warp preview the transform tool sends for every handle
// change, and its one-call form. The preview lives in the document's preview slot and ends through
// commitAdjust (one history entry "自由変形") or cancelAdjust (document/adjustpreview.cpp).
#include "document/document.h"
#include "raster/warp.h"

#include <QJsonArray>

#include <algorithm>

namespace Canvas {

namespace {

const QString kTransformLabel = QStringLiteral("自由変形");

QImage premultiplied(const QImage &image)
{
    return image.isNull() || image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A side used as a divisor: below 2 it counts as 1.
double divisor(int side)
{
    return side < 2 ? 1.0 : double(side);
}

} // namespace

bool Document::previewWarp(const QVariantMap &spec)
{
    QString type;
    QPolygonF points;
    if (!parseWarpSpec(QJsonObject::fromVariantMap(spec), type, points)) {
        emit notice(QStringLiteral("変形の指定が不正です"));
        return false;
    }
    const int index = indexOfLayer(previewBackup ? previewLayerId : activeId);
    if (index < 0)
        return false;

    // Every call starts again from the layer as it was before the preview, so the handles always
    // describe the whole transform.
    Layer saved = layers.at(index);
    if (previewBackup) {
        const auto it = std::find_if(previewBackup->cbegin(), previewBackup->cend(),
                                     [&](const Layer &l) { return l.id == saved.id; });
        if (it == previewBackup->cend())
            return false;
        saved = *it;
    }

    // The source rectangle is fixed by the call that starts the warp; an open adjustment or
    // filter preview taken over here has none yet.
    QRect source = previewWarpRect;
    if (!previewBackup || previewLabel != kTransformLabel || source.isEmpty()) {
        if (saved.locked || isLockedByAncestor(saved.id)) {
            emit notice(QStringLiteral("「") + saved.name + QStringLiteral("」はロックされています"));
            return false;
        }
        if (isAdjustmentLayer(saved)) {
            emit notice(QStringLiteral("調整レイヤーは変形できません"));
            return false;
        }
        if (isGroupLayer(saved)) {
            emit notice(QStringLiteral(
                "グループは自由変形できません（結合してから変形するか、数値で変形を使ってください）"));
            return false;
        }
        source = contentBounds(saved).translated(-saved.x, -saved.y) & saved.image.rect();
        if (source.isEmpty()) {
            emit notice(QStringLiteral("「") + saved.name + QStringLiteral("」には変形する画素がありません"));
            return false;
        }
    }

    // The points in the coordinates of the part being warped.
    const QImage part = premultiplied(saved.image).copy(source);
    const QPointF origin(saved.x + source.x(), saved.y + source.y());
    QPolygonF moved = points;
    moved.translate(-origin);
    QPoint at;
    const QImage warped = warpImage(part, type, moved, &at);
    // A warp that cannot be made changes nothing: the last preview stays, and no preview opens.
    if (warped.isNull())
        return false;
    QImage warpedMask;
    if (!saved.mask.isNull()) {
        const QImage mask = saved.mask.format() == QImage::Format_Grayscale8
                                ? saved.mask
                                : saved.mask.convertToFormat(QImage::Format_Grayscale8);
        warpedMask = warpImage(mask.copy(source), type, moved);
        if (warpedMask.size() != warped.size())
            warpedMask = QImage();
    }

    if (!previewBackup) {
        previewBackup = layers;
        previewLayerId = saved.id;
        emit adjustingChanged();
    }
    previewWarpRect = source;
    previewLabel = kTransformLabel;
    previewSmartFilter.reset();

    Layer &shown = layers[index];
    const QRect shownBefore(shown.x, shown.y, shown.image.width(), shown.image.height());
    const int version = shown.version;
    shown = saved;
    shown.version = version;
    shown.image = warped;
    shown.mask = warpedMask;
    shown.x = int(origin.x()) + at.x();
    shown.y = int(origin.y()) + at.y();
    bumpVersion(shown);

    // The entry a smart object keeps: the crop in fractions of its image, the points in fractions
    // of the crop.
    QJsonArray fractions;
    const double partWidth = divisor(part.width()), partHeight = divisor(part.height());
    for (const QPointF &p : std::as_const(moved))
        fractions.append(QJsonArray{p.x() / partWidth, p.y() / partHeight});
    const double width = divisor(saved.image.width()), height = divisor(saved.image.height());
    previewWarpSpec = QJsonObject{
        {QStringLiteral("type"), type},
        {QStringLiteral("points"), fractions},
        {QStringLiteral("crop"),
         QJsonArray{source.x() / width, source.y() / height, source.width() / width, source.height() / height}},
    };

    const QRect shownNow(shown.x, shown.y, shown.image.width(), shown.image.height());
    emit pixelsChanged(shownNow.united(shownBefore).intersected(QRect(QPoint(0, 0), size)));
    return true;
}

bool Document::applyWarp(const QString &id, const QVariantMap &spec)
{
    return applyPreviewed(id, [&] { return previewWarp(spec); });
}

} // namespace Canvas

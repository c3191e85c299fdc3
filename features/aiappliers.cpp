// Results computed elsewhere (the smart tools' background removal, subject selection and AI
// upscale, the selection refinement) applied to the document, each in one undo entry.
#include "document/document.h"
#include "raster/masks.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Canvas {

namespace {

constexpr int kMaxSide = 16384;
constexpr qint64 kMaxLayerPixels = qint64(1) << 28;

QImage asGrey(const QImage &mask)
{
    return mask.isNull() || mask.format() == QImage::Format_Grayscale8 ? mask
                                                                        : mask.convertToFormat(QImage::Format_Grayscale8);
}

QImage asPremultiplied(const QImage &image)
{
    return image.isNull() || image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

bool Document::applyMatteAsMask(const QString &id, const QImage &matte, const QString &label)
{
    const Layer *found = findEditableLayer(id);
    if (!found)
        return false;
    if (matte.size() != size)
        return false;
    if (isAdjustmentLayer(*found)) {
        emit notice(QStringLiteral("調整レイヤーには使えません"));
        return false;
    }
    const QString target = found->id;
    const QImage values = asGrey(matte);
    pushHistory(label);
    Layer *layer = layerById(target); // the push may have cancelled a preview and replaced the list
    if (!layer)
        return false;

    const QSize extent = layer->image.isNull() ? QSize(0, 0) : layer->image.size();
    QImage mask = filledMask(extent, 0);
    const QImage existing = layer->mask.size() == extent ? asGrey(layer->mask) : QImage();
    const int left = std::max(0, -layer->x), right = std::min(extent.width(), size.width() - layer->x);
    for (int y = 0; y < mask.height(); ++y) {
        uchar *row = mask.scanLine(y);
        const int cy = layer->y + y;
        if (cy >= 0 && cy < size.height()) {
            const uchar *source = values.constScanLine(cy);
            for (int x = left; x < right; ++x)
                row[x] = source[layer->x + x];
        }
        if (!existing.isNull()) {
            const uchar *old = existing.constScanLine(y);
            for (int x = 0; x < extent.width(); ++x)
                row[x] = uchar(old[x] * row[x] / 255);
        }
    }
    layer->mask = mask;
    layer->maskEnabled = true;
    bumpVersion(*layer);
    markChanged(true, QRect());
    return true;
}

bool Document::applyUpscale(int factor, const QMap<QString, QImage> &images)
{
    if (factor < 2 || factor > 4)
        return false;
    const QSize grown = size * factor;
    if (grown.width() > kMaxSide || grown.height() > kMaxSide)
        return false;
    // The history push would end an open gesture and cancel an open preview; every layer is scaled
    // from the list they leave.
    endCanvasGestures();
    if (previewBackup)
        cancelAdjust();

    // Every layer is prepared before anything changes, so a layer that cannot grow leaves the whole
    // document as it was. Each one lands on its rectangle scaled by the factor, offset included.
    struct Scaled {
        std::optional<Layer> folded;
        bool rasterize = false;
        QImage image;
        QImage mask;
        QPoint position;
    };
    QList<Scaled> results;
    results.reserve(layers.size());
    for (const Layer &layer : std::as_const(layers)) {
        const QSize current = layer.image.isNull() ? QSize(0, 0) : layer.image.size();
        const QSize target = current * factor;
        Scaled result;
        result.position = QPoint(layer.x * factor, layer.y * factor);
        const auto given = images.constFind(layer.id);
        const bool replaced = given != images.constEnd() && !given->isNull() && given->size() == target;
        if (!replaced && isLiveLayer(layer)) {
            Layer folded = layer;
            if (foldLiveTransform(folded, factor, factor, 0.0, false, false)) {
                // Centred on where the scaled rectangle lies.
                const QPointF centre = QRectF(QPointF(result.position), QSizeF(target)).center();
                folded.x = int(std::lround(centre.x() - folded.image.width() / 2.0));
                folded.y = int(std::lround(centre.y() - folded.image.height() / 2.0));
                result.folded = std::move(folded);
                results.append(std::move(result));
                continue;
            }
        }
        // A live layer given new pixels, or one that cannot be rendered at the new size, becomes
        // plain pixels: its settings would no longer describe what it shows.
        result.rasterize = isLiveLayer(layer);
        if (qint64(target.width()) * target.height() > kMaxLayerPixels) {
            emit notice(QStringLiteral("「") + layer.name + QStringLiteral("」が大きくなりすぎるため、拡大できません"));
            return false;
        }
        if (!layer.image.isNull()) {
            result.image = replaced ? asPremultiplied(*given)
                                    : asPremultiplied(layer.image.scaled(target, Qt::IgnoreAspectRatio,
                                                                         Qt::SmoothTransformation));
            if (!layer.mask.isNull())
                result.mask = asGrey(layer.mask.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            if (result.image.size() != target || (!layer.mask.isNull() && result.mask.size() != target)) {
                emit notice(QStringLiteral("メモリが足りないため、拡大できません"));
                return false;
            }
        }
        results.append(std::move(result));
    }

    pushHistory(QStringLiteral("AIで%1倍に拡大").arg(factor));
    for (int i = 0; i < layers.size(); ++i) {
        Layer &layer = layers[i];
        Scaled &result = results[i];
        if (result.folded) {
            layer = std::move(*result.folded);
            continue;
        }
        if (result.rasterize)
            rasterizeLive(layer);
        if (!layer.image.isNull()) {
            layer.image = result.image;
            layer.mask = result.mask;
        }
        layer.x = result.position.x();
        layer.y = result.position.y();
        bumpVersion(layer);
    }
    for (QVariant &entry : guides) {
        Guide guide = entry.toMap();
        guide.insert(QStringLiteral("position"), guide.value(QStringLiteral("position")).toDouble() * factor);
        entry = guide;
    }
    size = grown;
    selection = QImage();
    aiMask = QImage();
    announceCanvasChange();
    emit guidesChanged();
    return true;
}

bool Document::replaceSelection(const QImage &mask, const QString &label)
{
    if (mask.size() != size)
        return false;
    pushHistory(label);
    const QImage grey = asGrey(mask);
    storeSelection(isMaskEmpty(grey) ? QImage() : grey);
    return !selection.isNull();
}

} // namespace Canvas

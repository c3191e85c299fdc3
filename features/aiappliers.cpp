// Results computed elsewhere (the smart tools' background removal, subject selection and AI
// upscale, the selection refinement) applied to the document, each in one undo entry.
#include "document/document.h"
#include "raster/masks.h"

#include <algorithm>

namespace Canvas {

namespace {

constexpr int kMaxSide = 16384;

QImage asGrey(const QImage &mask)
{
    return mask.isNull() || mask.format() == QImage::Format_Grayscale8 ? mask
                                                                        : mask.convertToFormat(QImage::Format_Grayscale8);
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

    // Each layer lands on its rectangle scaled by the factor, offset included, so that it keeps its
    // place on the grown canvas.
    QList<ScaledLayer> prepared;
    if (!prepareScaledLayers(factor, factor, images, QStringLiteral("拡大できません"), prepared))
        return false;

    pushHistory(QStringLiteral("AIで%1倍に拡大").arg(factor));
    applyScaledLayers(prepared);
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

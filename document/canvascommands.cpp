// Commands that change the whole canvas: crop, canvas size, image size, quarter turns, flips and
// flattening. Layers keep their own rectangles; a canvas change moves, scales or turns them.
#include "document/document.h"
#include "raster/masks.h"

#include <QTransform>

#include <cmath>

namespace Canvas {

namespace {

constexpr int kMaxSide = 16384;
constexpr qint64 kMaxLayerPixels = qint64(1) << 28;

int roundHalfAway(double value)
{
    return int(std::lround(value));
}

bool validSide(int side)
{
    return side >= 1 && side <= kMaxSide;
}

QImage greyMask(const QImage &mask)
{
    return mask.isNull() || mask.format() == QImage::Format_Grayscale8 ? mask
                                                                        : mask.convertToFormat(QImage::Format_Grayscale8);
}

// An image mirrored left to right or top to bottom; null stays null.
QImage mirroredImage(const QImage &image, bool horizontal)
{
    if (image.isNull())
        return image;
    return image.mirrored(horizontal, !horizontal);
}

// An image turned by a quarter-turn matrix (exact, no filtering); null stays null.
QImage turnedImage(const QImage &image, const QTransform &turn)
{
    if (image.isNull())
        return image;
    return image.transformed(turn, Qt::FastTransformation);
}

// A layer image scaled to the size ignoring the aspect ratio, premultiplied; null when it cannot be
// made.
QImage scaledImage(const QImage &image, const QSize &target)
{
    QImage scaled = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull() || scaled.size() != target)
        return {};
    return scaled.format() == QImage::Format_ARGB32_Premultiplied
               ? scaled
               : scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

void Document::announceCanvasChange()
{
    markChanged(true, QRect());
    emit selectionChanged();
    emit aiMaskChanged(QRect(QPoint(0, 0), size));
}

bool Document::cropCanvas(const QRect &rect)
{
    const QRect r = rect.intersected(QRect(QPoint(0, 0), size));
    if (r.isEmpty())
        return false;
    const double w = size.width(), h = size.height();
    recordStep(QJsonObject{{QStringLiteral("op"), QStringLiteral("crop")},
                           {QStringLiteral("x"), r.x() / w},
                           {QStringLiteral("y"), r.y() / h},
                           {QStringLiteral("w"), r.width() / w},
                           {QStringLiteral("h"), r.height() / h}});
    pushHistory(QStringLiteral("切り抜き"));
    for (Layer &layer : layers) {
        layer.x -= r.x();
        layer.y -= r.y();
        bumpVersion(layer);
    }
    size = r.size();
    selection = QImage();
    if (!aiMask.isNull())
        aiMask = aiMask.copy(r);
    announceCanvasChange();
    return true;
}

bool Document::cropToSelection()
{
    if (selection.isNull()) {
        emit notice(QStringLiteral("先に範囲を選択してください"));
        return false;
    }
    return cropCanvas(selectionBounds());
}

bool Document::resizeCanvas(int width, int height, const QString &anchor)
{
    if (!validSide(width) || !validSide(height)) {
        emit notice(QStringLiteral("幅・高さは1〜16384にしてください"));
        return false;
    }
    recordStep(QJsonObject{{QStringLiteral("op"), QStringLiteral("resizeCanvas")},
                           {QStringLiteral("width"), width},
                           {QStringLiteral("height"), height},
                           {QStringLiteral("anchor"), anchor}});
    pushHistory(QStringLiteral("キャンバスサイズを変更"));
    const auto shift = [&anchor](const char *start, const char *finish, int grown) {
        if (anchor.contains(QLatin1String(start)))
            return 0;
        if (anchor.contains(QLatin1String(finish)))
            return grown;
        return grown / 2; // C++ division truncates toward zero
    };
    const int dx = shift("left", "right", width - size.width());
    const int dy = shift("top", "bottom", height - size.height());
    for (Layer &layer : layers) {
        layer.x += dx;
        layer.y += dy;
        bumpVersion(layer);
    }
    size = QSize(width, height);
    selection = QImage();
    aiMask = QImage();
    announceCanvasChange();
    return true;
}

bool Document::prepareScaledLayers(double sx, double sy, const QMap<QString, QImage> &replacements,
                                   const QString &refusal, QList<ScaledLayer> &prepared)
{
    // Every layer is scaled before anything changes: layers may reach far beyond the canvas, so a
    // scale can ask for more than an image can hold, and a failed scale must not empty a layer.
    // Live layers take the scale into their settings and are rendered again (on a copy, kept until
    // the push); one that cannot take it becomes plain pixels, scaled like any other layer.
    prepared.clear();
    prepared.reserve(layers.size());
    for (const Layer &layer : std::as_const(layers)) {
        const QSize current = layer.image.isNull() ? QSize(0, 0) : layer.image.size();
        const QSize target(std::max(1, roundHalfAway(current.width() * sx)),
                           std::max(1, roundHalfAway(current.height() * sy)));
        ScaledLayer result;
        result.position = QPoint(roundHalfAway(layer.x * sx), roundHalfAway(layer.y * sy));
        const auto given = replacements.constFind(layer.id);
        const bool replaced = given != replacements.constEnd() && !layer.image.isNull() && given->size() == target;
        if (!replaced && isLiveLayer(layer)) {
            Layer folded = layer;
            if (foldLiveTransform(folded, sx, sy, 0.0, false, false)) {
                // Centred on where the scaled rectangle lies.
                const QPointF centre = QRectF(QPointF(result.position), QSizeF(target)).center();
                folded.x = roundHalfAway(centre.x() - folded.image.width() / 2.0);
                folded.y = roundHalfAway(centre.y() - folded.image.height() / 2.0);
                result.folded = std::move(folded);
                prepared.append(std::move(result));
                continue;
            }
        }
        // A live layer given new pixels, or one that cannot be rendered at the new size, becomes
        // plain pixels: its settings would no longer describe what it shows.
        result.rasterize = isLiveLayer(layer);
        if (qint64(target.width()) * target.height() > kMaxLayerPixels) {
            emit notice(QStringLiteral("「") + layer.name + QStringLiteral("」が大きくなりすぎるため、") + refusal);
            return false;
        }
        if (!layer.image.isNull()) {
            result.image = replaced ? (given->format() == QImage::Format_ARGB32_Premultiplied
                                           ? *given
                                           : given->convertToFormat(QImage::Format_ARGB32_Premultiplied))
                                    : scaledImage(layer.image, target);
            if (!layer.mask.isNull())
                result.mask = greyMask(layer.mask.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            if (result.image.size() != target || (!layer.mask.isNull() && result.mask.size() != target)) {
                emit notice(QStringLiteral("メモリが足りないため、") + refusal);
                return false;
            }
        }
        prepared.append(std::move(result));
    }
    return true;
}

void Document::applyScaledLayers(QList<ScaledLayer> &prepared)
{
    for (int i = 0; i < layers.size() && i < prepared.size(); ++i) {
        Layer &layer = layers[i];
        ScaledLayer &result = prepared[i];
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
}

bool Document::resizeImage(int width, int height)
{
    if (!validSide(width) || !validSide(height)) {
        emit notice(QStringLiteral("幅・高さは1〜16384にしてください"));
        return false;
    }
    if (QSize(width, height) == size)
        return false;
    // The history push would end an open gesture and cancel an open preview; every layer is scaled
    // from the list they leave.
    endCanvasGestures();
    if (previewBackup)
        cancelAdjust();
    const double sx = double(width) / size.width(), sy = double(height) / size.height();
    QList<ScaledLayer> prepared;
    if (!prepareScaledLayers(sx, sy, {}, QStringLiteral("画像サイズを変更できません"), prepared))
        return false;

    QJsonObject step{{QStringLiteral("op"), QStringLiteral("resizeImage")},
                     {QStringLiteral("width"), width},
                     {QStringLiteral("height"), height}};
    if (std::abs(sx - sy) < 0.01)
        step.insert(QStringLiteral("scale"), sx);
    recordStep(step);
    pushHistory(QStringLiteral("画像サイズを変更"));
    applyScaledLayers(prepared);
    size = QSize(width, height);
    selection = QImage();
    aiMask = QImage();
    announceCanvasChange();
    return true;
}

bool Document::rotateCanvas(int degrees)
{
    const int d = ((degrees % 360) + 360) % 360;
    if (d != 90 && d != 180 && d != 270)
        return false;
    recordStep(QJsonObject{{QStringLiteral("op"), QStringLiteral("rotate")}, {QStringLiteral("degrees"), d}});
    pushHistory(QStringLiteral("画像を回転"));
    const QTransform turn = QTransform().rotate(d);
    const QSize turned = d == 180 ? size : size.transposed();
    const QPointF oldCentre(size.width() / 2.0, size.height() / 2.0);
    const QPointF newCentre(turned.width() / 2.0, turned.height() / 2.0);
    for (Layer &layer : layers) {
        const QSizeF extent = layer.image.isNull() ? QSizeF(0, 0) : QSizeF(layer.image.size());
        const QRectF placed = turn.mapRect(QRectF(QPointF(layer.x, layer.y) - oldCentre, extent))
                                  .translated(newCentre);
        layer.mask = greyMask(turnedImage(layer.mask, turn));
        if (isLiveLayer(layer)) {
            // The turn goes into the settings; the new image is centred where the old one went.
            if (foldLiveTransform(layer, 1.0, 1.0, d, false, false)) {
                layer.x = roundHalfAway(placed.center().x() - layer.image.width() / 2.0);
                layer.y = roundHalfAway(placed.center().y() - layer.image.height() / 2.0);
                continue;
            }
            // Rendered again it would not fit (or not be allocated): its pixels turn instead.
            rasterizeLive(layer);
        }
        layer.image = turnedImage(layer.image, turn);
        layer.x = roundHalfAway(placed.left());
        layer.y = roundHalfAway(placed.top());
        bumpVersion(layer);
    }
    selection = greyMask(turnedImage(selection, turn));
    aiMask = greyMask(turnedImage(aiMask, turn));
    size = turned;
    announceCanvasChange();
    return true;
}

bool Document::flipCanvas(bool horizontal)
{
    recordStep(QJsonObject{{QStringLiteral("op"), QStringLiteral("flip")}, {QStringLiteral("horizontal"), horizontal}});
    pushHistory(horizontal ? QStringLiteral("左右反転") : QStringLiteral("上下反転"));
    for (Layer &layer : layers) {
        const QSize extent = layer.image.isNull() ? QSize(0, 0) : layer.image.size();
        layer.mask = mirroredImage(layer.mask, horizontal);
        if (horizontal)
            layer.x = size.width() - layer.x - extent.width();
        else
            layer.y = size.height() - layer.y - extent.height();
        // A live layer takes the mirror into its settings and is rendered again about the centre of
        // its mirrored rectangle; one that cannot be rendered again is mirrored as pixels.
        if (isLiveLayer(layer)) {
            if (foldLiveTransform(layer, 1.0, 1.0, 0.0, horizontal, !horizontal))
                continue;
            rasterizeLive(layer);
        }
        layer.image = mirroredImage(layer.image, horizontal);
        bumpVersion(layer);
    }
    selection = mirroredImage(selection, horizontal);
    aiMask = mirroredImage(aiMask, horizontal);
    announceCanvasChange();
    return true;
}

bool Document::flatten()
{
    if (layers.size() < 2)
        return false;
    recordStep(QJsonObject{{QStringLiteral("op"), QStringLiteral("flatten")}});
    pushHistory(QStringLiteral("画像を統合"));
    Layer merged;
    merged.id = freshLayerId();
    merged.name = QStringLiteral("背景");
    merged.image = renderRect(QRect(QPoint(0, 0), size));
    bumpVersion(merged);
    layers = {merged};
    activeId = merged.id;
    markChanged(true, QRect());
    return true;
}

} // namespace Canvas

// The clone-stamp and healing brushes: the clone source the user sets with Alt+click, and the
// start of a stroke that paints what lies at a fixed offset from the brush.
#include "document/document.h"
#include "raster/compositor.h"

#include <QPainter>

#include <cmath>

namespace Canvas {

void Document::setCloneSource(const QPointF &canvasPoint)
{
    if (!std::isfinite(canvasPoint.x()) || !std::isfinite(canvasPoint.y()))
        return;
    cloneSource = canvasPoint;
    cloneOffset.reset();
    emit notice(QStringLiteral("コピー元を指定しました。描きたい所をドラッグしてください"));
}

std::optional<QPointF> Document::cloneSourcePosition(const QPointF &cursor) const
{
    if (cloneOffset)
        return cursor + *cloneOffset;
    return cloneSource;
}

bool Document::beginCloneStroke(bool heal, const QPointF &canvasPoint, double brushSize, double hardness,
                                double opacity, bool sampleAll)
{
    endCanvasGestures();
    if (!std::isfinite(canvasPoint.x()) || !std::isfinite(canvasPoint.y()) || !std::isfinite(brushSize)
        || !std::isfinite(hardness) || !std::isfinite(opacity))
        return false;
    if (!cloneSource) {
        emit notice(QStringLiteral("Alt+クリックでコピー元を指定してください"));
        return false;
    }
    const Layer *active = layerById(activeId);
    if (!active) {
        emit notice(QStringLiteral("レイヤーを選択してください"));
        return false;
    }
    if (!active->visible) {
        emit notice(QStringLiteral("非表示のレイヤーには描けません"));
        return false;
    }
    // The history push below would cancel an open preview; the samples must come from the layers
    // as they will stay.
    if (previewBackup) {
        cancelAdjust();
        active = layerById(activeId);
        if (!active) {
            emit notice(QStringLiteral("レイヤーを選択してください"));
            return false;
        }
    }

    // The first stroke after a new source fixes the relation between brush and sample; later strokes
    // keep it. It is kept only once the stroke really opens, so a refused press changes nothing.
    const QPointF offset = cloneOffset ? *cloneOffset : *cloneSource - canvasPoint;

    // The samples are taken once, before anything is painted, so the stroke never picks up its own
    // fresh paint.
    const QRect canvas(QPoint(0, 0), size);
    if (sampleAll) {
        cloneSample = renderRect(canvas);
    } else if (QRect(active->x, active->y, active->image.width(), active->image.height()) == canvas
               && active->image.format() == QImage::Format_ARGB32_Premultiplied
               && (active->mask.isNull() || !active->maskEnabled)) {
        // A layer that already covers the canvas exactly is its own sample: the pixels are shared,
        // and the first dab gives the layer a copy of its own.
        cloneSample = active->image;
    } else {
        cloneSample = QImage(size, QImage::Format_ARGB32_Premultiplied);
        cloneSample.fill(Qt::transparent);
        if (!cloneSample.isNull() && !active->image.isNull()) {
            QPainter painter(&cloneSample);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPoint(active->x, active->y), maskedLayerPixels(*active, active->image.rect()));
        }
    }
    if (cloneSample.isNull()) {
        emit notice(QStringLiteral("メモリが足りないため、描けません"));
        return false;
    }

    const QString id = activeId;
    const qsizetype before = undoStack.size();
    bool rasterized = false;
    Layer *layer = beginPixelEdit(id, heal ? QStringLiteral("修復ブラシ") : QStringLiteral("コピースタンプ"), &rasterized);
    if (!layer) {
        cloneSample = QImage();
        return false;
    }
    cloneOffset = offset;
    strokeEntry = undoStack.size() == before + 1 ? markGestureEntry() : GestureEntry();
    // A live layer rasterised by the pixel edit changed already: its entry stays even when the
    // stroke paints nothing.
    strokeEntry.keep = rasterized;
    strokeOnAiMask = false;
    strokeOnMask = false;
    strokeDirty = QRect();
    healStroke = heal;
    strokeLayerId = id;
    growLayerToCanvas(*layer);

    StrokeSettings settings;
    settings.kind = StrokeKind::Clone;
    settings.size = brushSize;
    settings.hardness = hardness;
    settings.opacity = opacity;
    settings.color = Qt::black;
    settings.cloneSource = cloneSample;
    settings.cloneOffset = offset.toPoint();
    settings.pressureSize = false;
    settings.pressureOpacity = false;
    settings.pressureGamma = 1.0;
    settings.stabilization = 0.0;
    settings.tilt = false;
    brushStroke.begin(layer->image, QPoint(layer->x, layer->y), selection.isNull() ? nullptr : &selection,
                      settings);
    bumpVersion(*layer);
    return true;
}

} // namespace Canvas

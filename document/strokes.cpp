// Brush strokes driven by the canvas: brush, eraser, layer-mask and AI-mask painting and the
// retouch tools. A stroke pushes one history entry when it begins and keeps it only when it
// changed something.
#include "document/document.h"
#include "raster/layereffects.h"
#include "raster/masks.h"

#include <QHash>

#include <cstring>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

// The retouch tools and their history labels.
const QHash<QString, QString> &retouchLabels()
{
    // The keys also decide which tools beginBrushStroke treats as retouching, so a new tool needs
    // an entry here as well as in kindForTool.
    static const QHash<QString, QString> labels{
        {QStringLiteral("dodge"), QStringLiteral("覆い焼き")},
        {QStringLiteral("burn"), QStringLiteral("焼き込み")},
        {QStringLiteral("sponge"), QStringLiteral("スポンジ")},
        {QStringLiteral("blur"), QStringLiteral("ぼかしブラシ")},
        {QStringLiteral("sharpen"), QStringLiteral("シャープブラシ")},
        {QStringLiteral("smudge"), QStringLiteral("指先")},
    };
    return labels;
}

StrokeKind kindForTool(const QString &tool)
{
    static const QHash<QString, StrokeKind> kinds{
        {QStringLiteral("eraser"), StrokeKind::Erase}, {QStringLiteral("dodge"), StrokeKind::Dodge},
        {QStringLiteral("burn"), StrokeKind::Burn},     {QStringLiteral("sponge"), StrokeKind::Sponge},
        {QStringLiteral("blur"), StrokeKind::Blur},     {QStringLiteral("sharpen"), StrokeKind::Sharpen},
        {QStringLiteral("smudge"), StrokeKind::Smudge},
    };
    // A tool without an entry paints like the plain brush.
    return kinds.value(tool, StrokeKind::Paint);
}

// A number option: the fallback when missing or not a number; false when it is a number that is
// not finite.
bool readNumber(const QVariantMap &options, const QString &key, double fallback, double &out)
{
    // Set first, so out holds a usable value on each way out, including the one that returns
    // false.
    out = fallback;
    const auto it = options.constFind(key);
    if (it == options.constEnd())
        return true;
    bool ok = false;
    const double value = it->toDouble(&ok);
    if (!ok)
        return true;
    if (!std::isfinite(value))
        return false;
    out = value;
    return true;
}

// A missing option counts as false.
bool readBool(const QVariantMap &options, const QString &key)
{
    return options.value(key, false).toBool();
}

} // namespace

// The entry a push has just added. Inside a compound step nothing is pushed, and the compound's
// entry is never a gesture's to drop: callers take the mark only when the push added one.
Document::GestureEntry Document::markGestureEntry() const
{
    // The mark stores the stack depth together with the revision and the generation, so a later
    // check can tell whether the entry is still on top and nothing else has happened since.
    return GestureEntry{undoStack.size(), revision, generation, false};
}

bool Document::isGestureEntry(const GestureEntry &entry) const
{
    // All three values must still match: a mark taken at depth 5 fails once another push makes the
    // depth 6. A depth of zero stands for no mark.
    return entry.depth > 0 && entry.depth == undoStack.size() && entry.revision == revision
           && entry.generation == generation;
}

// Each gesture is closed before a new stroke begins, so two gestures never share the stroke state
// or the top history entry.
void Document::endCanvasGestures()
{
    endBrushStroke();
    endLiquifyStroke();
    endLayerMove();
}

// Sets up one of three targets: the AI mask, a layer's mask or its pixels. It returns true once
// the stroke has begun, after which strokeTo and endBrushStroke find the target again through
// strokeOnAiMask, strokeOnMask and strokeLayerId.
bool Document::beginBrushStroke(const QString &tool, const QColor &color, double brushSize, double hardness,
                                double opacity, bool editMask, const QVariantMap &options)
{
    endCanvasGestures();

    StrokeSettings settings;
    settings.size = brushSize;
    settings.hardness = hardness;
    settings.opacity = opacity;
    settings.color = color;
    settings.pressureSize = readBool(options, QStringLiteral("pressureSize"));
    settings.pressureOpacity = readBool(options, QStringLiteral("pressureOpacity"));
    settings.tilt = readBool(options, QStringLiteral("tilt"));
    // A number that is not finite refuses the stroke here, before the stroke's state or the
    // history is touched.
    if (!readNumber(options, QStringLiteral("pressureGamma"), 1.0, settings.pressureGamma)
        || !readNumber(options, QStringLiteral("stabilization"), 0.0, settings.stabilization))
        return false;
    if (!std::isfinite(brushSize) || !std::isfinite(hardness) || !std::isfinite(opacity))
        return false;

    // The state of the last stroke is cleared here, so a refusal further down leaves no old target
    // behind.
    strokeOnAiMask = tool == QLatin1String("ai") || tool == QLatin1String("ai-erase");
    strokeOnMask = false;
    strokeDirty = QRect();
    healStroke = false;
    strokeLayerId.clear();

    if (strokeOnAiMask) {
        const bool adding = tool == QLatin1String("ai");
        pushHistory(adding ? QStringLiteral("AIで消す範囲を塗る") : QStringLiteral("AIで消す範囲を減らす"));
        // A missing AI mask, or one of another size, is replaced by an empty one of canvas size.
        // It must match the canvas because the stroke places it at (0, 0).
        if (aiMask.isNull() || aiMask.size() != size)
            aiMask = filledMask(size, 0);
        else if (aiMask.format() != QImage::Format_Grayscale8)
            aiMask = aiMask.convertToFormat(QImage::Format_Grayscale8);
        // The mask is painted towards a fixed value, 255 to add and 0 to remove. The opacity
        // setting is overridden, and no selection is passed, so the selection does not limit this
        // stroke.
        settings.kind = StrokeKind::Value;
        settings.value = adding ? 255 : 0;
        settings.opacity = 1.0;
        brushStroke.begin(aiMask, QPoint(0, 0), nullptr, settings);
        return true;
    }

    Layer *layer = findEditableLayer(QString());
    if (!layer)
        return false;
    if (!layer->visible) {
        emit notice(QStringLiteral("非表示のレイヤーには描けません"));
        return false;
    }
    // Kept as a copy, because a push may replace the layer that the pointer refers to.
    const QString id = layer->id;
    const bool retouch = retouchLabels().contains(tool);
    // Adjustment layers and groups are painted through their mask whatever editMask says.
    const bool paintMask = isAdjustmentLayer(*layer) || isGroupLayer(*layer) || editMask;
    if (paintMask && layer->mask.isNull()) {
        emit notice(isGroupLayer(*layer) ? QStringLiteral("グループには直接描けません（マスクを追加すると描けます）")
                                         : QStringLiteral("このレイヤーにはマスクがありません"));
        return false;
    }
    if (paintMask && retouch) {
        emit notice(QStringLiteral("この道具はマスクには使えません"));
        return false;
    }

    if (paintMask) {
        const qsizetype before = undoStack.size();
        pushHistory(QStringLiteral("マスクを編集"));
        // The mark is taken only if the stack grew. Inside a compound step it does not, and an
        // empty mark keeps the stroke from dropping an entry that is not its own.
        strokeEntry = undoStack.size() == before + 1 ? markGestureEntry() : GestureEntry();
        layer = layerById(id); // the push may have cancelled a preview and replaced the list
        if (!layer || layer->mask.isNull()) {
            // The layer or its mask went away during the push, so the entry just added describes
            // no change and is removed if it is still on top.
            if (isGestureEntry(strokeEntry)) {
                undoStack.removeLast();
                emit historyChanged();
            }
            strokeEntry = GestureEntry();
            return false;
        }
        if (layer->mask.format() != QImage::Format_Grayscale8)
            layer->mask = layer->mask.convertToFormat(QImage::Format_Grayscale8);
        strokeLayerId = id;
        strokeOnMask = true;
        settings.kind = StrokeKind::Value;
        const QRgb rgb = color.rgb();
        // The eraser paints 255, the value growLayerToCanvas also gives to new mask areas. Other
        // tools paint the colour's grey value: the weights 11, 16 and 5 add up to 32, so white
        // gives 255 and pure red 2805 >> 5 = 87.
        settings.value = tool == QLatin1String("eraser")
                             ? 255
                             : (qRed(rgb) * 11 + qGreen(rgb) * 16 + qBlue(rgb) * 5) >> 5;
        brushStroke.begin(layer->mask, QPoint(layer->x, layer->y), selection.isNull() ? nullptr : &selection,
                          settings);
        bumpVersion(*layer);
        return true;
    }

    const QString label = retouch ? retouchLabels().value(tool)
                                  : tool == QLatin1String("eraser") ? QStringLiteral("消しゴム") : QStringLiteral("ブラシ");
    const qsizetype before = undoStack.size();
    bool rasterized = false;
    layer = beginPixelEdit(id, label, &rasterized);
    if (!layer)
        return false;
    strokeEntry = undoStack.size() == before + 1 ? markGestureEntry() : GestureEntry();
    // A live layer rasterised by the pixel edit changed already: its entry must stay even when
    // the stroke paints nothing, or the live layer could not be brought back.
    strokeEntry.keep = rasterized;
    strokeLayerId = id;
    // The brush can then paint anywhere on the canvas. This has to come before the blurred source
    // is made and the stroke begins, because it may replace the image and move the layer's offset.
    growLayerToCanvas(*layer);
    settings.kind = kindForTool(tool);
    if (retouch) {
        const QString range = options.value(QStringLiteral("range")).toString();
        // A missing or unknown range falls back to 1, the middle one, and the sponge saturates
        // unless "desaturate" is given.
        settings.toneRange = range == QLatin1String("shadows") ? 0 : range == QLatin1String("highlights") ? 2 : 1;
        settings.value = options.value(QStringLiteral("sponge")).toString() == QLatin1String("desaturate") ? -1 : 1;
    }
    if (settings.kind == StrokeKind::Blur || settings.kind == StrokeKind::Sharpen)
        settings.sourceImage = blurChannels(layer->image, std::clamp(int(std::trunc(brushSize / 12.0)), 1, 24));
    brushStroke.begin(layer->image, QPoint(layer->x, layer->y), selection.isNull() ? nullptr : &selection,
                      settings);
    bumpVersion(*layer);
    return true;
}

// Paints one more piece of the stroke and announces only the area it changed. History, revision
// and layer rows wait for endBrushStroke.
void Document::strokeTo(const QPointF &canvasPoint, double pressure, double tiltX, double tiltY)
{
    if (!brushStroke.isActive())
        return;
    // The target is looked up for every point, since the layer list may have been replaced since
    // the last one.
    QImage *target = nullptr;
    if (strokeOnAiMask) {
        target = &aiMask;
    } else if (Layer *layer = layerById(strokeLayerId)) {
        target = strokeOnMask ? &layer->mask : &layer->image;
    }
    if (!target || !brushStroke.accepts(*target)) {
        // The painted image went away underneath the stroke: close it with what it did so far.
        endBrushStroke();
        return;
    }
    const QRect changed = brushStroke.strokeTo(*target, canvasPoint, pressure, tiltX, tiltY);
    if (changed.isEmpty())
        return;
    // Collected over the whole stroke. endBrushStroke uses it to decide whether anything was
    // painted and which area to announce.
    strokeDirty |= changed;
    if (strokeOnAiMask)
        emit aiMaskChanged(changed);
    else
        emit pixelsChanged(changed.intersected(QRect(QPoint(0, 0), size)));
}

// Finishes the pending painting, clears the stroke state and then settles the history entry. It
// does nothing without an active stroke, so callers need not check first.
void Document::endBrushStroke()
{
    if (!brushStroke.isActive())
        return;

    QImage *target = nullptr;
    Layer *layer = strokeOnAiMask ? nullptr : layerById(strokeLayerId);
    if (strokeOnAiMask)
        target = &aiMask;
    else if (layer)
        target = strokeOnMask ? &layer->mask : &layer->image;
    // A target that no longer fits the stroke is not written to, but what was painted earlier
    // still counts through strokeDirty.
    if (target && brushStroke.accepts(*target)) {
        strokeDirty |= brushStroke.flush(*target);
        if (healStroke)
            strokeDirty |= brushStroke.heal(*target);
    }

    brushStroke.reset();
    cloneSample = QImage();
    healStroke = false;
    const bool onAiMask = strokeOnAiMask;
    // The mark and the AI flag are copied and the members cleared before the signals go out, so
    // that code reacting to a signal does not find a half-finished stroke.
    const GestureEntry entry = strokeEntry;
    strokeEntry = GestureEntry();
    strokeOnAiMask = false;
    strokeOnMask = false;
    strokeLayerId.clear();
    const QRect whole(QPoint(0, 0), size);

    if (onAiMask) {
        ++revision;
        emit revisionChanged();
        emit aiMaskChanged(whole);
        emit historyChanged();
        strokeDirty = QRect();
        return;
    }

    if (layer)
        bumpVersion(*layer);
    if (entry.keep) {
        // The layer stopped being live: a change of kind, seen by the rows and the active map.
        markChanged(true, QRect());
    } else if (strokeDirty.isEmpty()) {
        // Nothing was painted, so the entry goes. It is removed only if it is still the stroke's
        // own and on top, since otherwise another step would be lost.
        if (isGestureEntry(entry))
            undoStack.removeLast();
        emit historyChanged();
    } else {
        // The revision rises once per painted stroke and not for each piece, and the area is cut
        // to the canvas because a grown layer can reach beyond it.
        ++revision;
        const QRect area = strokeDirty.intersected(whole);
        if (!area.isEmpty())
            emit pixelsChanged(area);
        emit revisionChanged();
        emit historyChanged();
        rebuildLayerRows();
    }
    strokeDirty = QRect();
}

void Document::growLayerToCanvas(Layer &layer)
{
    const QRect canvas(QPoint(0, 0), size);
    const QRect current(layer.x, layer.y, layer.image.width(), layer.image.height());
    if (!layer.image.isNull() && current.contains(canvas))
        return;
    const QRect united = layer.image.isNull() ? canvas : current.united(canvas);
    // Where the old corner lies in the new image. On an 800 by 600 canvas a layer at (100, 50)
    // gives dx 100 and dy 50, while one at x -40 gives dx 0 and a new x of -40.
    const int dx = layer.x - united.x(), dy = layer.y - united.y();

    QImage image(united.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!layer.image.isNull()) {
        // The rows are copied as raw bytes, four per pixel, so both images must have the same
        // format.
        const QImage old = layer.image.format() == QImage::Format_ARGB32_Premultiplied
                               ? layer.image
                               : layer.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const qsizetype rowBytes = qsizetype(old.width()) * 4;
        for (int y = 0; y < old.height(); ++y)
            memcpy(image.scanLine(y + dy) + qsizetype(dx) * 4, old.constScanLine(y), size_t(rowBytes));
    }
    if (!layer.mask.isNull()) {
        const QImage oldMask = layer.mask.format() == QImage::Format_Grayscale8
                                   ? layer.mask
                                   : layer.mask.convertToFormat(QImage::Format_Grayscale8);
        // New mask areas start at 255, so what is painted there is visible. A layer without an
        // image copies no old rows and gets a mask of 255 throughout.
        QImage mask = filledMask(united.size(), 255);
        // The smaller of the two sizes limits the copy, so a mask larger than the image cannot
        // write past the new one.
        const int rows = std::min(oldMask.height(), layer.image.isNull() ? 0 : layer.image.height());
        const int cols = std::min(oldMask.width(), layer.image.isNull() ? 0 : layer.image.width());
        for (int y = 0; y < rows; ++y)
            memcpy(mask.scanLine(y + dy) + dx, oldMask.constScanLine(y), size_t(cols));
        layer.mask = mask;
    }
    // Image and offset are replaced last, because the mask copy above still reads the old image's
    // size.
    layer.image = image;
    layer.x = united.x();
    layer.y = united.y();
}

} // namespace Canvas

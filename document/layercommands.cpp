// Commands on single layers: add, insert an image, duplicate, remove, reorder, set properties,
// layer masks and the numeric transform.
#include "document/document.h"
#include "raster/compositor.h"
#include "raster/liverenderers.h"
#include "raster/masks.h"

#include <QTransform>

#include <cmath>
#include <functional>

namespace Canvas {

namespace {

// Counted in UTF-16 code units, since QString::left() cuts the names with it.
constexpr int kNameLength = 80;

QString lockedNotice(const Layer &layer)
{
    return QStringLiteral("「") + layer.name + QStringLiteral("」はロックされています");
}

// The lower bound is exclusive and the upper inclusive: 0.001 is refused, 50 is accepted. Zero and
// negative scales are refused too, because mirroring is passed separately through the flip flags.
// NaN and infinity fail the finite test.
bool validScale(double scale)
{
    return std::isfinite(scale) && scale > 0.001 && scale <= 50.0;
}

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. The rounded value has
// to fit in int.
int roundHalfAway(double value)
{
    return int(std::lround(value));
}

} // namespace

// Adds a canvas-sized layer at the canvas origin, filled with one colour, next to the active layer
// and makes it active. A blank name is replaced by a generated unique one; a given name is trimmed
// and cut but may repeat an existing name.
QString Document::addLayer(const QString &name, const QColor &fill)
{
    pushHistory(QStringLiteral("レイヤーを追加"));
    Layer layer;
    layer.id = freshLayerId();
    const QString trimmed = name.trimmed().left(kNameLength);
    layer.name = trimmed.isEmpty() ? uniqueLayerName(QStringLiteral("レイヤー")) : trimmed;
    layer.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    layer.image.fill(fill);
    // The id is copied out first because the layer is moved from on the next line.
    const QString id = layer.id;
    insertLayerRelative(std::move(layer), activeId);
    activeId = id;
    markChanged(true, QRect());
    return id;
}

// Wraps ready-made pixels in a new active layer and returns its id. A null image returns an empty
// id before any history entry is pushed. An empty anchorId places the layer relative to the active
// one, and an empty historyLabel uses the layer name as the label.
QString Document::insertImageLayer(const QString &name, const QImage &image, const QPoint &offset,
                                   const QImage &mask, const QJsonObject &meta, const QString &anchorId,
                                   bool visible, const QString &historyLabel)
{
    if (image.isNull())
        return {};
    pushHistory(historyLabel.isEmpty() ? name : historyLabel);
    Layer layer;
    layer.id = freshLayerId();
    layer.name = uniqueLayerName(name.left(kNameLength));
    layer.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    layer.x = offset.x();
    layer.y = offset.y();
    layer.meta = meta;
    layer.visible = visible;
    // A mask must match the image pixel for pixel; one of another size is dropped without a notice
    // and the layer is added unmasked.
    if (!mask.isNull() && mask.size() == image.size())
        layer.mask = mask.convertToFormat(QImage::Format_Grayscale8);
    const QString id = layer.id;
    insertLayerRelative(std::move(layer), anchorId.isEmpty() ? activeId : anchorId);
    activeId = id;
    markChanged(true, QRect());
    return id;
}

// Copies the target with all its descendants under new ids and makes the copy of the target
// active. An empty id means the active layer, here and in the other commands that take an id.
QString Document::duplicateLayer(const QString &id)
{
    const QString targetId = id.isEmpty() ? activeId : id;
    const Layer *target = layerById(targetId);
    if (!target)
        return {};
    // The last use of target: the push can replace the layer list, so the code below works from
    // targetId.
    pushHistory(isGroupLayer(*target) ? QStringLiteral("グループを複製") : QStringLiteral("レイヤーを複製"));

    QSet<QString> subtree = descendantIds(targetId);
    subtree.insert(targetId);
    QHash<QString, QString> newIds;
    // The copies are not in the list while their ids are drawn, so this set keeps the new ids
    // distinct from one another.
    QSet<QString> taken;
    for (const QString &old : std::as_const(subtree)) {
        QString fresh;
        do
            fresh = freshLayerId();
        while (taken.contains(fresh));
        taken.insert(fresh);
        newIds.insert(old, fresh);
    }

    QList<Layer> copies;
    // Walking the list rather than the set keeps the copies in the same relative order as their
    // originals.
    for (const Layer &layer : std::as_const(layers)) {
        if (!subtree.contains(layer.id))
            continue;
        Layer copy = layer;
        copy.id = newIds.value(layer.id);
        // Links inside the copied subtree are redirected to the new ids. The target's own parent
        // is outside it and stays as it is, so the copy becomes a sibling of the original.
        if (newIds.contains(layer.parent))
            copy.parent = newIds.value(layer.parent);
        // Only the root of the copy is renamed and unlocked; copied descendants keep their names
        // and locks.
        if (layer.id == targetId) {
            copy.name = uniqueLayerName(layer.name + QStringLiteral(" のコピー"));
            copy.locked = false;
        }
        copies.append(copy);
    }
    // The copies go in as one run directly after the target: with the target at index 4, three
    // copies land at 5, 6 and 7.
    int at = indexOfLayer(targetId) + 1;
    for (Layer &copy : copies)
        layers.insert(at++, std::move(copy));

    activeId = newIds.value(targetId);
    markChanged(true, QRect());
    return activeId;
}

// Removes a layer, or a group with everything in it. At least one layer that is not a group must
// survive, so deleting a group that holds the last such layers is refused even if other, empty
// groups would remain.
bool Document::removeLayer(const QString &id)
{
    const QString targetId = id.isEmpty() ? activeId : id;
    const Layer *target = layerById(targetId);
    if (!target)
        return false;
    QSet<QString> doomed = descendantIds(targetId);
    doomed.insert(targetId);
    bool pixelLayerLeft = false;
    for (const Layer &layer : std::as_const(layers))
        pixelLayerLeft = pixelLayerLeft || (!doomed.contains(layer.id) && !isGroupLayer(layer));
    if (!pixelLayerLeft) {
        emit notice(QStringLiteral("最後のレイヤーは削除できません"));
        return false;
    }
    pushHistory(isGroupLayer(*target) ? QStringLiteral("グループを削除") : QStringLiteral("レイヤーを削除"));

    // The nearest surviving layer before the target takes over as active. It is looked up before
    // the removal, while the target's index still exists.
    QString candidate;
    for (int i = indexOfLayer(targetId) - 1; i >= 0 && candidate.isEmpty(); --i)
        if (!doomed.contains(layers.at(i).id))
            candidate = layers.at(i).id;
    layers.removeIf([&](const Layer &layer) { return doomed.contains(layer.id); });
    // The active layer changes only if it was itself removed. When nothing survives before the
    // target, the last layer is taken; last() needs a non-empty list, which the pixelLayerLeft
    // test has ensured.
    if (indexOfLayer(activeId) < 0)
        activeId = !candidate.isEmpty() ? candidate : layers.last().id;
    markChanged(true, QRect());
    return true;
}

// The index is the layer's final position in the list and is clamped to it: with five layers, 9
// means 4. A move to the current position returns false and leaves no history entry. The parent is
// not changed.
bool Document::moveLayer(const QString &id, int index)
{
    const QString targetId = id.isEmpty() ? activeId : id;
    const int from = indexOfLayer(targetId);
    if (from < 0)
        return false;
    const int to = std::clamp(index, 0, int(layers.size()) - 1);
    if (to == from)
        return false;
    pushHistory(QStringLiteral("レイヤーの順番を変更"));
    layers.move(indexOfLayer(targetId), to);
    markChanged(true, QRect());
    return true;
}

// Changes one property by name. Returns false, without a history entry, for a missing layer, an
// unknown key, an unusable value, a refused change or a value the layer already has.
bool Document::setLayer(const QString &id, const QString &key, const QVariant &value)
{
    const QString targetId = id.isEmpty() ? activeId : id;
    const Layer *found = layerById(targetId);
    if (!found)
        return false;

    // Collapsing is handled ahead of the lock test and pushes no history, so it works on locked
    // groups and cannot be undone as a step. The flag is stored only while true; a missing key
    // reads as expanded.
    if (key == QLatin1String("collapsed")) {
        const bool collapse = value.toBool();
        if (!isGroupLayer(*found) || collapse == found->meta.value(QLatin1String("collapsed")).toBool())
            return false;
        Layer *group = layerById(targetId);
        if (collapse)
            group->meta.insert(QStringLiteral("collapsed"), true);
        else
            group->meta.remove(QLatin1String("collapsed"));
        rebuildLayerRows();
        emit structureChanged();
        return true;
    }

    static const QStringList keys{"name", "visible", "locked", "opacity", "blend", "clip", "maskEnabled", "x", "y"};
    // The final branch below treats any key it is given as a coordinate, so this list must keep
    // all others out; a key added here needs its own branch.
    if (!keys.contains(key))
        return false;
    // Visibility, name and the lock itself stay changeable on a locked layer; without the
    // exception for "locked" it could not be unlocked here.
    if (found->locked && key != QLatin1String("visible") && key != QLatin1String("locked")
        && key != QLatin1String("name")) {
        emit notice(lockedNotice(*found));
        return false;
    }

    // Each key: the no-op test, then the history push and the change.
    QString label;
    // The lambdas capture plain values, never found, because the push can replace the layer list.
    // The change is then applied to a layer looked up afresh.
    std::function<void(Layer &)> change;
    if (key == QLatin1String("name")) {
        const QString name = value.toString().trimmed().left(kNameLength);
        if (name.isEmpty() || name == found->name)
            return false;
        label = QStringLiteral("レイヤー名を変更");
        change = [name](Layer &l) { l.name = name; };
    } else if (key == QLatin1String("visible")) {
        const bool on = value.toBool();
        if (on == found->visible)
            return false;
        label = on ? QStringLiteral("レイヤーを表示") : QStringLiteral("レイヤーを非表示");
        change = [on](Layer &l) { l.visible = on; };
    } else if (key == QLatin1String("locked")) {
        const bool on = value.toBool();
        if (on == found->locked)
            return false;
        label = on ? QStringLiteral("レイヤーをロック") : QStringLiteral("ロックを解除");
        change = [on](Layer &l) { l.locked = on; };
    } else if (key == QLatin1String("opacity")) {
        bool ok = false;
        const double raw = value.toDouble(&ok);
        // A NaN would pass through the clamp and the comparison below, so it has to be stopped
        // here.
        if (!ok || !std::isfinite(raw))
            return false;
        const double opacity = std::clamp(raw, 0.0, 1.0);
        // Compared after clamping, so 1.7 on a fully opaque layer counts as no change.
        if (std::abs(opacity - found->opacity) < 0.0001)
            return false;
        const QString opacityLabel = QStringLiteral("不透明度を変更");
        // Successive opacity changes of one layer share a single undo step, as long as the newest
        // entry is an opacity entry and nothing has altered the revision since. If the last
        // opacity change left revision 12, the next one merges at 12 but pushes a new entry at 13.
        const bool merge = !undoStack.isEmpty() && undoStack.last().label == opacityLabel
                           && mergeKey == targetId && revision == mergeRevision;
        if (!merge) {
            pushHistory(opacityLabel);
            mergeKey = targetId;
        }
        layerById(targetId)->opacity = opacity;
        markChanged(true, QRect());
        // Taken after markChanged so that it holds the revision this change leaves behind. The
        // branch then returns by itself, since the shared ending would push an entry every time.
        mergeRevision = revision;
        return true;
    } else if (key == QLatin1String("blend")) {
        const QString blend = value.toString();
        // "pass-through" is accepted for groups only.
        if (!isValidBlendMode(blend) || blend == found->blend
            || (blend == QLatin1String("pass-through") && !isGroupLayer(*found)))
            return false;
        label = QStringLiteral("合成モードを変更");
        change = [blend](Layer &l) { l.blend = blend; };
    } else if (key == QLatin1String("clip")) {
        const bool on = value.toBool();
        if (on == found->clip)
            return false;
        label = on ? QStringLiteral("クリッピングマスクを作成") : QStringLiteral("クリッピングマスクを解除");
        change = [on](Layer &l) { l.clip = on; };
    } else if (key == QLatin1String("maskEnabled")) {
        const bool on = value.toBool();
        if (found->mask.isNull() || on == found->maskEnabled)
            return false;
        label = on ? QStringLiteral("マスクを有効化") : QStringLiteral("マスクを無効化");
        change = [on](Layer &l) { l.maskEnabled = on; };
    } else { // "x" or "y"
        bool ok = false;
        const int coordinate = value.toInt(&ok);
        const bool horizontal = key == QLatin1String("x");
        if (!ok || coordinate == (horizontal ? found->x : found->y))
            return false;
        label = QStringLiteral("レイヤーを移動");
        change = [coordinate, horizontal](Layer &l) { (horizontal ? l.x : l.y) = coordinate; };
    }

    pushHistory(label);
    change(*layerById(targetId));
    markChanged(true, QRect());
    return true;
}

// Adds a mask that reveals everything, or one cut from the selection. Asking for the selection
// when there is none also gives the fully revealing mask.
bool Document::addMask(const QString &id, bool fromSelection)
{
    Layer *layer = findEditableLayer(id);
    if (!layer)
        return false;
    if (!layer->mask.isNull()) {
        emit notice(QStringLiteral("このレイヤーにはすでにマスクがあります"));
        return false;
    }
    const QString targetId = layer->id;
    pushHistory(QStringLiteral("レイヤーマスクを追加"));
    // The pointer is fetched again by id because the push can replace the list; the other mask
    // commands do the same.
    layer = layerById(targetId);

    QImage mask = filledMask(layer->image.size(), 255);
    if (fromSelection && !selection.isNull()) {
        const QImage sel = selection.convertToFormat(QImage::Format_Grayscale8);
        for (int r = 0; r < mask.height(); ++r) {
            uchar *row = mask.scanLine(r);
            // The mask is indexed from the layer's corner, the selection from the canvas corner.
            // For a layer at x = -10, mask column 10 reads selection column 0, and columns 0 to 9
            // lie off the canvas.
            const int cy = layer->y + r;
            const bool rowInside = cy >= 0 && cy < sel.height();
            const uchar *source = rowInside ? sel.constScanLine(cy) : nullptr;
            for (int c = 0; c < mask.width(); ++c) {
                const int cx = layer->x + c;
                // Partly selected pixels keep their value; anything outside the selection image
                // becomes 0, hidden.
                row[c] = source && cx >= 0 && cx < sel.width() ? source[cx] : 0;
            }
        }
    }
    layer->mask = mask;
    layer->maskEnabled = true;
    bumpVersion(*layer);
    markChanged(true, QRect());
    return true;
}

bool Document::removeMask(const QString &id, bool apply)
{
    Layer *layer = findEditableLayer(id);
    if (!layer || layer->mask.isNull())
        return false;
    const QString targetId = layer->id;
    pushHistory(apply ? QStringLiteral("マスクを適用") : QStringLiteral("マスクを削除"));
    layer = layerById(targetId);
    // Needs the mask still in place, so the pixels are baked before it is cleared below.
    if (apply)
        layer->image = maskedLayerPixels(*layer, layer->image.rect());
    layer->mask = QImage();
    bumpVersion(*layer);
    markChanged(true, QRect());
    return true;
}

// Replaces the mask with its inverse; returns false without a history entry when the layer has no
// mask.
bool Document::invertMask(const QString &id)
{
    Layer *layer = findEditableLayer(id);
    if (!layer || layer->mask.isNull())
        return false;
    const QString targetId = layer->id;
    pushHistory(QStringLiteral("マスクを反転"));
    layer = layerById(targetId);
    QImage mask = layer->mask.convertToFormat(QImage::Format_Grayscale8);
    invertMaskPixels(mask);
    layer->mask = mask;
    bumpVersion(*layer);
    markChanged(true, QRect());
    return true;
}

// Scales, flips and rotates about the centre, which stays in place up to rounding. A group calls
// this method again for each member; a single layer passes all its checks and has its new pixels
// ready before the history push, so a refusal leaves the document as it was. A rotation that is
// not finite counts as 0.
bool Document::transformLayer(const QString &id, double scaleX, double scaleY, double rotation, bool flipH,
                              bool flipV)
{
    const Layer *target = findEditableLayer(id);
    if (!target)
        return false;
    const QString targetId = target->id;
    if (!std::isfinite(rotation))
        rotation = 0.0;

    if (isGroupLayer(*target)) {
        const QRect bounds = layerBounds(targetId);
        if (bounds.isEmpty()) {
            emit notice(QStringLiteral("グループの中に画像がありません"));
            return false;
        }
        if (!validScale(scaleX) || !validScale(scaleY)) {
            emit notice(QStringLiteral("拡大率が不正です"));
            return false;
        }
        // Closing the preview can replace the list target points into, so only targetId is used
        // from here on. It also means the positions gathered below are the real ones.
        if (previewBackup)
            cancelAdjust();
        beginCompound(QStringLiteral("グループを変形"));
        // Each descendant turns about its own centre; its centre then follows the group matrix,
        // which scales and turns about the centre of the group's content.
        const QPointF pivot = QRectF(bounds).center();
        const QTransform linear = layerTransformMatrix(scaleX, scaleY, rotation, flipH, flipV);
        // Ids are collected first because the calls below change the list. Nested groups are left
        // out since their descendants are already included, and adjustment layers because
        // transformLayer refuses them, which would cancel the whole operation.
        QStringList members;
        const QSet<QString> inside = descendantIds(targetId);
        for (const Layer &layer : std::as_const(layers))
            if (inside.contains(layer.id) && !isGroupLayer(layer) && !isAdjustmentLayer(layer))
                members.append(layer.id);
        for (const QString &member : std::as_const(members)) {
            const Layer *layer = layerById(member);
            if (!layer)
                continue;
            const QPointF centre = QRectF(QPointF(layer->x, layer->y), QSizeF(layer->image.size())).center();
            if (!transformLayer(member, scaleX, scaleY, rotation, flipH, flipV)) {
                cancelCompound();
                return false;
            }
            Layer *moved = layerById(member);
            // With the pivot at (100, 100) and a plain scale of 2, a member centred at (130, 100)
            // has offset (30, 0), which maps to (60, 0), so its wanted centre is (160, 100). Its
            // own transform left it at 130, so it moves 30 to the right.
            const QPointF wanted = linear.map(centre - pivot) + pivot;
            const QPointF now = QRectF(QPointF(moved->x, moved->y), QSizeF(moved->image.size())).center();
            moved->x += roundHalfAway(wanted.x() - now.x());
            moved->y += roundHalfAway(wanted.y() - now.y());
        }
        endCompound();
        markChanged(true, QRect());
        return true;
    }

    if (!validScale(scaleX) || !validScale(scaleY)) {
        emit notice(QStringLiteral("拡大率が不正です"));
        return false;
    }
    // An open preview is cancelled by the history push below; transform the pixels from before it.
    if (previewBackup) {
        // target may now point into the backup, which the push can discard, so everything needed
        // from it is read before that.
        for (const Layer &base : std::as_const(*previewBackup))
            if (base.id == targetId)
                target = &base;
    }
    if (target->image.isNull()) {
        emit notice(QStringLiteral("「") + target->name + QStringLiteral("」には変形する画素がありません"));
        return false;
    }
    const QTransform matrix = layerTransformMatrix(scaleX, scaleY, rotation, flipH, flipV);
    // Decide on the result's real size (rotation included) before anything changes.
    const QSize newSize = transformedSize(target->image.size(), matrix);
    if (newSize.width() < 1 || newSize.height() < 1) {
        emit notice(QStringLiteral("拡大率が不正です"));
        return false;
    }
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds.
    if (qint64(newSize.width()) * newSize.height() > kMaxTransformedPixels) {
        emit notice(QStringLiteral("変形後の画像が大きすぎます"));
        return false;
    }
    if (isAdjustmentLayer(*target)) {
        emit notice(QStringLiteral("調整レイヤーは変形できません"));
        return false;
    }
    const bool live = isLiveLayer(*target);
    if (live) {
        // Live text, shape and smart layers take the transform into their settings and are rendered
        // again; one that cannot take it (a non-uniform scale of a slanted layer, a result too
        // large to render) becomes plain pixels and is transformed below.
        Layer folded = *target;
        // Tried on a copy, so a layer that cannot take the transform is still unchanged when it
        // goes on to the pixel path.
        if (foldLiveTransform(folded, scaleX, scaleY, rotation, flipH, flipV)) {
            pushHistory(QStringLiteral("レイヤーを変形"));
            if (Layer *layer = layerById(targetId))
                *layer = std::move(folded);
            markChanged(true, QRect());
            return true;
        }
    }

    const QImage image = resampledImage(target->image.convertToFormat(QImage::Format_ARGB32_Premultiplied), matrix);
    if (image.isNull() || image.size().isEmpty()) {
        emit notice(QStringLiteral("変形後の画像を作れませんでした"));
        return false;
    }
    QImage mask;
    if (!target->mask.isNull()) {
        // Carry the mask along so that the area the transform adds is revealed: outside the old
        // mask's footprint the result is 255.
        QImage inverted = target->mask.convertToFormat(QImage::Format_Grayscale8);
        // Inverting before and after resampling is what makes added area revealed: the empty
        // surroundings come out as 0 and turn into 255.
        invertMaskPixels(inverted);
        QImage turned = resampledImage(inverted, matrix);
        if (turned.isNull()) {
            emit notice(QStringLiteral("変形後の画像を作れませんでした"));
            return false;
        }
        turned = turned.convertToFormat(QImage::Format_Grayscale8);
        invertMaskPixels(turned);
        // Where the new image is fully transparent the mask reveals; then the mask is cut or
        // extended (with 0) to the image's size from its top-left corner.
        mask = filledMask(image.size(), 0);
        // The two images are resampled separately, so only their common area is read; mask pixels
        // beyond it keep the 0 they were filled with.
        const int rows = std::min(mask.height(), turned.height());
        const int cols = std::min(mask.width(), turned.width());
        for (int y = 0; y < rows; ++y) {
            uchar *out = mask.scanLine(y);
            // The cast relies on the resampled image having 32-bit pixels.
            const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            const uchar *in = turned.constScanLine(y);
            for (int x = 0; x < cols; ++x)
                out[x] = qAlpha(pixels[x]) == 0 ? 255 : in[x];
        }
    }

    // A 100 x 60 image at (10, 20) has its centre at (60, 50). Turned by 90 degrees it measures 60
    // x 100, so its new corner is (60 - 30, 50 - 50) = (30, 0).
    const QPointF centre = QRectF(QPointF(target->x, target->y), QSizeF(target->image.size())).center();
    pushHistory(QStringLiteral("レイヤーを変形"));
    Layer *layer = layerById(targetId);
    // A layer that stayed live would be rendered from its old settings later, replacing the
    // transformed pixels.
    if (live)
        rasterizeLive(*layer);
    layer->image = image;
    layer->mask = mask;
    layer->x = roundHalfAway(centre.x() - image.width() / 2.0);
    layer->y = roundHalfAway(centre.y() - image.height() / 2.0);
    bumpVersion(*layer);
    markChanged(true, QRect());
    return true;
}

} // namespace Canvas

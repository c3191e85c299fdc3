// The flat layer list encodes the layer tree: each group's children sit directly below the group
// entry, and every layer names its group in `parent`. These queries walk that encoding.
#include "document/document.h"
#include "raster/compositor.h"
#include "raster/masks.h"

#include <functional>

namespace Canvas {

namespace {

// Keeps the layer tree consistent, answers questions about it and carries out the commands that
// reshape it. The list runs from bottom to top, and normalizeTree can rebuild its order from the
// parent links alone. The depth, lock and descendant queries follow those links, and the bounds,
// rendering and command code builds on them. Commands check their limits first, then call
// pushHistory, then look layers up again by id, because the push can change the list; only after
// that do they edit and call markChanged. Climbs stop after this many ancestors.
constexpr int kMaxAncestors = 16;
// Commands never place a layer deeper than this; the normalisation tolerates one level more.
constexpr int kMaxCommandDepth = 15;

const QString kTooDeep = QStringLiteral("これ以上深いグループは作れません");

} // namespace

void Document::normalizeTree()
{
    // For a repeated id the later entry wins, since insert replaces the earlier index.
    QHash<QString, int> indexOf;
    for (int i = 0; i < layers.size(); ++i)
        indexOf.insert(layers.at(i).id, i);

    auto layerNamed = [&](const QString &id) -> Layer * {
        const auto it = indexOf.constFind(id);
        return it == indexOf.constEnd() ? nullptr : &layers[*it];
    };

    for (int i = 0; i < layers.size(); ++i) {
        Layer &layer = layers[i];
        if (layer.parent.isEmpty())
            continue;
        Layer *parent = layerNamed(layer.parent);
        if (!parent || parent == &layer || !isGroupLayer(*parent)) {
            layer.parent.clear();
            continue;
        }
        // k counts the groups above the layer, starting at 1 for its parent. Sixteen pass; a
        // seventeenth makes the layer top-level. A loop that does not contain this layer never
        // meets it, but runs k past the limit and is cut as well. Links are cleared in list order:
        // if A and B name each other, A is cleared first, and B then validly stays inside A.
        const Layer *e = parent;
        int k = 1;
        bool cycle = false;
        while (k <= kMaxAncestors + 1) {
            if (e->parent.isEmpty())
                break;
            const Layer *f = layerNamed(e->parent);
            if (f == &layer) {
                cycle = true;
                break;
            }
            ++k;
            if (!f)
                break;
            e = f;
        }
        if (cycle || k > kMaxAncestors)
            layer.parent.clear();
    }

    QList<int> topLevel;
    QHash<QString, QList<int>> children;
    for (int i = 0; i < layers.size(); ++i) {
        if (layers.at(i).parent.isEmpty())
            topLevel.append(i);
        else
            children[layers.at(i).parent].append(i);
    }

    QList<Layer> placed;
    placed.reserve(layers.size());
    QSet<QString> visiting;
    // Children are placed before their group, which puts them directly below its entry while
    // siblings keep their relative order. The visiting set stops endless recursion when a repeated
    // id makes a group appear inside itself.
    std::function<void(int)> place = [&](int i) {
        const Layer &layer = layers.at(i);
        if (isGroupLayer(layer) && !visiting.contains(layer.id)) {
            visiting.insert(layer.id);
            for (int child : children.value(layer.id))
                place(child);
            visiting.remove(layer.id);
        }
        placed.append(layer);
    };
    for (int i : topLevel)
        place(i);

    // A damaged list (two groups sharing an id, say) cannot be re-placed one to one; keep it rather
    // than lose or duplicate layers.
    if (placed.size() == layers.size())
        layers = placed;
}

// Gives -1 for a top-level layer, an index out of range, or a parent that is the layer itself,
// missing or not a group, so callers can climb without checking the link themselves.
int Document::parentGroupIndex(int index) const
{
    if (index < 0 || index >= layers.size())
        return -1;
    const Layer &layer = layers.at(index);
    if (layer.parent.isEmpty() || layer.parent == layer.id)
        return -1;
    const int p = indexOfLayer(layer.parent);
    if (p < 0 || !isGroupLayer(layers.at(p)))
        return -1;
    return p;
}

// Climbs from the parent group of `index` through valid group ancestors, at most 16 steps, calling
// visit for each; stops early when visit returns true.
static int climbAncestors(const Document &doc, const QList<Layer> &layers, int index,
                          const std::function<bool(const Layer &)> &visit)
{
    int g = doc.parentGroupIndex(index);
    int steps = 0;
    while (g >= 0 && steps < kMaxAncestors) {
        ++steps;
        const Layer &group = layers.at(g);
        if (visit(group))
            return steps;
        if (group.parent.isEmpty())
            break;
        const int next = doc.indexOfLayer(group.parent);
        // A group naming itself ends the climb here; longer loops are ended by the step limit.
        if (next < 0 || next == g || !isGroupLayer(layers.at(next)))
            break;
        g = next;
    }
    return steps;
}

// Considers only the groups above, not the layer's own lock. The climb stops at the first locked
// group; if there is none, the last group visited leaves the result false.
bool Document::isLockedByAncestor(const QString &id) const
{
    bool locked = false;
    climbAncestors(*this, layers, indexOfLayer(id), [&](const Layer &group) {
        locked = group.locked;
        return locked;
    });
    return locked;
}

// The visitor never stops the climb, so the step count is the number of groups above: 0 for a
// top-level or unknown layer, at most 16.
int Document::layerDepth(const QString &id) const
{
    return climbAncestors(*this, layers, indexOfLayer(id), [](const Layer &) { return false; });
}

// Repeats passes over the list until one adds nothing, because children normally come before their
// group. For leaf, inner, outer, the first pass finds inner, the second leaf, and the third ends
// the loop. The group's own id is not in the result. Each id enters the set once, so looping links
// cannot keep it running.
QSet<QString> Document::descendantIds(const QString &groupId) const
{
    QSet<QString> inTree{groupId};
    QSet<QString> result;
    bool added = true;
    while (added) {
        added = false;
        for (const Layer &layer : layers) {
            if (!inTree.contains(layer.id) && inTree.contains(layer.parent)) {
                inTree.insert(layer.id);
                result.insert(layer.id);
                added = true;
            }
        }
    }
    return result;
}

QImage Document::renderGroupImage(const QString &groupId, const QRect &canvasRect) const
{
    if (indexOfLayer(groupId) < 0)
        return {};
    const QSet<QString> inside = descendantIds(groupId);
    QList<Layer> copies;
    for (const Layer &layer : layers) {
        if (layer.id == groupId) {
            // The group becomes a visible, fully opaque root, so the result holds its contents
            // without its own opacity, which callers keep separately. Its mask stays on the copy,
            // and the descendants keep their own settings and order.
            Layer group = layer;
            group.parent.clear();
            group.visible = true;
            group.opacity = 1.0;
            group.clip = false;
            if (group.blend == QLatin1String("pass-through"))
                group.blend = QStringLiteral("normal");
            copies.append(group);
        } else if (inside.contains(layer.id)) {
            copies.append(layer);
        }
    }
    return renderLayers(copies, canvasRect);
}

} // namespace Canvas

namespace Canvas {

QVariantList Document::groupList() const
{
    QVariantList result;
    for (int i = int(layers.size()) - 1; i >= 0; --i) {
        const Layer &layer = layers.at(i);
        if (isGroupLayer(layer))
            result.append(QVariantMap{{QStringLiteral("id"), layer.id},
                                      {QStringLiteral("name"), layer.name},
                                      {QStringLiteral("depth"), layerDepth(layer.id)}});
    }
    return result;
}

} // namespace Canvas

namespace Canvas {

QString Document::freshLayerId() const
{
    for (;;) {
        const QString id = newLayerId();
        if (indexOfLayer(id) < 0)
            return id;
    }
}

// The cache holds bounds relative to the image and adds the position on return, so a move alone
// needs no new scan: bounds at 10,5 in a layer at 100,50 come back at 110,55. The mask affects the
// bounds but is not compared here, so a mask change must also change the version.
QRect Document::contentBounds(const Layer &layer)
{
    if (layer.image.isNull())
        return {};
    BoundsCacheEntry &entry = boundsCache[layer.id];
    if (entry.version != layer.version || entry.imageKey != layer.image.cacheKey()) {
        entry.bounds = maskBounds(alphaToMask(maskedLayerPixels(layer, layer.image.rect())), 1);
        entry.version = layer.version;
        entry.imageKey = layer.image.cacheKey();
    }
    return entry.bounds.isNull() ? QRect() : entry.bounds.translated(layer.x, layer.y);
}

QRect Document::layerBounds(const QString &id)
{
    const Layer *layer = layerById(id);
    if (!layer)
        return {};
    if (isAdjustmentLayer(*layer))
        return QRect(QPoint(layer->x, layer->y), layer->image.size());
    if (!isGroupLayer(*layer))
        return contentBounds(*layer);
    const QSet<QString> inside = descendantIds(id);
    QRect united;
    for (const Layer &candidate : std::as_const(layers)) {
        // Nested groups are skipped because their layers are already in the descendant set.
        // Adjustment layers add no content of their own.
        if (!inside.contains(candidate.id) || isGroupLayer(candidate) || isAdjustmentLayer(candidate))
            continue;
        united = united.united(contentBounds(candidate));
    }
    return united;
}

void Document::insertLayerRelative(Layer layer, const QString &anchorId)
{
    const int anchor = indexOfLayer(anchorId);
    if (anchor < 0) {
        layer.parent.clear();
        layers.append(std::move(layer));
        return;
    }
    const Layer &at = layers.at(anchor);
    // An open group takes the new layer as its topmost child, at the group's own index: a, g, b
    // becomes a, new, g, b. For a collapsed group or a plain layer it becomes the sibling directly
    // above. The parent is read before the insertion, which can invalidate the reference.
    if (isGroupLayer(at) && !at.meta.value(QLatin1String("collapsed")).toBool()) {
        layer.parent = at.id;
        layers.insert(anchor, std::move(layer));
    } else {
        layer.parent = at.parent;
        layers.insert(anchor + 1, std::move(layer));
    }
}

namespace {

// How many levels the layer's subtree reaches below the layer itself. A group counts at least one
// level, because layers added to it later land one level below it.
int subtreeHeight(const Document &doc, const Layer &layer)
{
    if (!isGroupLayer(layer))
        return 0;
    // A group at depth 2 whose deepest layer is at depth 5 has height 3.
    const int base = doc.layerDepth(layer.id);
    int height = 1;
    for (const QString &id : doc.descendantIds(layer.id))
        height = std::max(height, doc.layerDepth(id) - base);
    return height;
}

} // namespace

QString Document::groupLayers(const QString &id)
{
    const QString targetId = id.isEmpty() ? activeId : id;
    const int index = indexOfLayer(targetId);
    if (index < 0) {
        emit notice(QStringLiteral("レイヤーを選択してください"));
        return {};
    }
    // Every layer of the target's subtree moves one level down.
    if (layerDepth(targetId) + 1 + subtreeHeight(*this, layers.at(index)) > kMaxCommandDepth) {
        emit notice(kTooDeep);
        return {};
    }
    pushHistory(QStringLiteral("グループ化"));

    Layer group;
    group.id = freshLayerId();
    group.name = uniqueLayerName(QStringLiteral("グループ"));
    group.blend = QStringLiteral("pass-through");
    group.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    group.image.fill(Qt::transparent);
    group.meta.insert(QStringLiteral("kind"), QStringLiteral("group"));

    const int target = indexOfLayer(targetId); // the push may have closed a preview
    // The new group must take over the target's parent before the target is pointed at the group;
    // reversed, the group would become its own parent. Inserting at target + 1 puts it directly
    // above the target.
    group.parent = layers.at(target).parent;
    layers[target].parent = group.id;
    layers.insert(target + 1, group);

    activeId = group.id;
    markChanged(true, QRect());
    return group.id;
}

bool Document::ungroup(const QString &id)
{
    const QString targetId = id.isEmpty() ? activeId : id;
    const Layer *found = layerById(targetId);
    if (!found || !isGroupLayer(*found)) {
        emit notice(QStringLiteral("グループを選択してください"));
        return false;
    }
    pushHistory(QStringLiteral("グループ解除"));

    const int index = indexOfLayer(targetId);
    const QString outer = layers.at(index).parent;
    // Only direct children move out; deeper layers still name their own groups. This precedes the
    // search for the next active layer, so that the topmost former child is found first, and for
    // an empty group the next sibling below.
    for (Layer &layer : layers)
        if (layer.parent == targetId)
            layer.parent = outer;

    QString next;
    for (int i = index - 1; i >= 0 && next.isEmpty(); --i)
        if (layers.at(i).parent == outer)
            next = layers.at(i).id;

    layers.removeAt(index);
    if (next.isEmpty())
        next = layers.isEmpty() ? QString() : layers.last().id;
    activeId = next;
    markChanged(true, QRect());
    return true;
}

bool Document::setParentGroup(const QString &id, const QString &groupId)
{
    const QString targetId = id.isEmpty() ? activeId : id;
    const int index = indexOfLayer(targetId);
    if (index < 0 || layers.at(index).parent == groupId)
        return false;

    if (groupId.isEmpty()) {
        // Leave the group: the layer goes directly above its group's entry, one level up.
        const int parentIndex = parentGroupIndex(index);
        // The ids are kept because indexes may no longer hold after the push and the removal. If
        // the old parent was not a valid group, the layer goes to the top of the list.
        const QString parentId = parentIndex >= 0 ? layers.at(parentIndex).id : QString();
        const QString outer = parentIndex >= 0 ? layers.at(parentIndex).parent : QString();
        pushHistory(QStringLiteral("グループから出す"));
        Layer layer = layers.takeAt(indexOfLayer(targetId));
        layer.parent = outer;
        const int groupAt = parentId.isEmpty() ? -1 : indexOfLayer(parentId);
        if (groupAt < 0)
            layers.append(std::move(layer));
        else
            layers.insert(groupAt + 1, std::move(layer));
        markChanged(true, QRect());
        return true;
    }

    const Layer *group = layerById(groupId);
    if (!group || !isGroupLayer(*group)) {
        emit notice(QStringLiteral("グループが見つかりません"));
        return false;
    }
    // Either case would close a loop in the parent links.
    if (groupId == targetId || descendantIds(targetId).contains(groupId)) {
        emit notice(QStringLiteral("グループを自分の中には入れられません"));
        return false;
    }
    // The target lands one level below the group, and its whole subtree with it.
    if (layerDepth(groupId) + 1 + subtreeHeight(*this, layers.at(index)) > kMaxCommandDepth) {
        emit notice(kTooDeep);
        return false;
    }
    pushHistory(QStringLiteral("グループに入れる"));
    // The group's index is read after the removal, which shifts it if the layer lay below. From t,
    // a, g, taking t leaves g at 1, and inserting there gives a, t, g: the layer becomes the
    // topmost child.
    Layer layer = layers.takeAt(indexOfLayer(targetId));
    layer.parent = groupId;
    layers.insert(indexOfLayer(groupId), std::move(layer));
    markChanged(true, QRect());
    return true;
}

bool Document::moveStep(const QString &id, int delta)
{
    const QString targetId = id.isEmpty() ? activeId : id;
    const int index = indexOfLayer(targetId);
    if (index < 0 || delta == 0)
        return false;
    const QString parent = layers.at(index).parent;
    QList<int> siblings;
    for (int i = 0; i < layers.size(); ++i)
        if (layers.at(i).parent == parent)
            siblings.append(i);
    const int p = int(siblings.indexOf(index));
    // Only the sign of delta counts; a call moves the layer past one sibling, however many entries
    // of other levels lie between them.
    const int q = delta > 0 ? p + 1 : p - 1;
    if (q < 0 || q >= siblings.size())
        return false;

    const QString neighbourId = layers.at(siblings.at(q)).id;
    pushHistory(QStringLiteral("レイヤーの順番を変更"));
    // Moving a up in a, b, c leaves b at 0 after the removal, and inserting at 1 gives b, a, c.
    // Moving c down inserts it at b's index and pushes b up, giving a, c, b.
    Layer layer = layers.takeAt(indexOfLayer(targetId));
    const int neighbour = indexOfLayer(neighbourId);
    layers.insert(delta > 0 ? neighbour + 1 : neighbour, std::move(layer));
    markChanged(true, QRect());
    return true;
}

} // namespace Canvas

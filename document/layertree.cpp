// The flat layer list encodes the layer tree: each group's children sit directly below the group
// entry, and every layer names its group in `parent`. These queries walk that encoding.
#include "document/document.h"
#include "raster/compositor.h"

#include <functional>

namespace Canvas {

namespace {
constexpr int kMaxAncestors = 16;
}

void Document::normalizeTree()
{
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
        if (next < 0 || next == g || !isGroupLayer(layers.at(next)))
            break;
        g = next;
    }
    return steps;
}

bool Document::isLockedByAncestor(const QString &id) const
{
    bool locked = false;
    climbAncestors(*this, layers, indexOfLayer(id), [&](const Layer &group) {
        locked = group.locked;
        return locked;
    });
    return locked;
}

int Document::layerDepth(const QString &id) const
{
    return climbAncestors(*this, layers, indexOfLayer(id), [](const Layer &) { return false; });
}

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

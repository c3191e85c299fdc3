/*
 * Turns a flat layer list into a tree of sibling lists and paints that tree recursively into
 * premultiplied buffers the size of the requested rectangle. The constructor resolves parents
 * once; render() then walks the roots, and each group walks its own children one depth further
 * down. Siblings are taken in list order, a layer together with the clipped layers that follow it.
 * Pixels end in one painting helper, while adjustment layers change the buffer they are handed in
 * place. Buffer coordinates are canvas coordinates minus the rectangle's top left.
 */
#pragma once

// A slow, literal composite of a layer list painted with QPainter step by step (full-size buffers,
// one painter call per drawing step). The tests compare Canvas::renderLayers against it byte for
// byte, so every shortcut the real compositor takes (row bands, touched areas, its own span
// compositors) has to give the same pixels as plain QPainter drawing.

#include "raster/adjustments.h"
#include "raster/compositor.h"

#include <QHash>
#include <QPainter>

#include <algorithm>

namespace Reference {

using Canvas::Layer;

// A layer without a "kind" entry is neither group nor adjustment, so it is drawn as plain pixels.
inline bool isGroup(const Layer &l) { return l.meta.value(QLatin1String("kind")).toString() == QLatin1String("group"); }
inline bool isAdjustment(const Layer &l)
{
    return l.meta.value(QLatin1String("kind")).toString() == QLatin1String("adjustment");
}

inline QImage blank(const QSize &size)
{
    // A new QImage has uninitialised memory; without the fill, stray pixels would show wherever
    // nothing is painted.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

inline void paint(QImage &device, const QPoint &at, const QImage &image, double opacity, QPainter::CompositionMode mode)
{
    // The painter lives only for this call, so painting has ended before the caller reads or
    // repaints the device.
    QPainter painter(&device);
    painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
    painter.setCompositionMode(mode);
    painter.drawImage(at, image);
}

// The rectangle is in the layer's own pixels and must lie inside its image, since only the upper
// mask bounds are tested. Four bytes are written per pixel, so the image has to be 32-bit.
inline QImage maskedPixels(const Layer &layer, const QRect &rect)
{
    QImage part = layer.image.copy(rect);
    if (layer.mask.isNull() || !layer.maskEnabled)
        return part;
    // A mask smaller than its image hides what it does not cover.
    for (int y = 0; y < part.height(); ++y) {
        uchar *row = part.scanLine(y);
        for (int x = 0; x < part.width(); ++x) {
            const int mx = rect.x() + x, my = rect.y() + y;
            const int m = mx < layer.mask.width() && my < layer.mask.height() ? layer.mask.constScanLine(my)[mx] : 0;
            // Alpha is scaled with the colours, which keeps the pixel premultiplied. With mask
            // 128, a byte of 200 becomes (25600 + 127) / 255 = 100.
            for (int c = 0; c < 4; ++c)
                if (m < 255)
                    row[x * 4 + c] = uchar((row[x * 4 + c] * m + 127) / 255);
        }
    }
    return part;
}

class Compositor
{
public:
    Compositor(const QList<Layer> &layers, const QStringList &excluded) : m_layers(layers), m_excluded(excluded)
    {
        QHash<QString, int> ids;
        // With duplicate ids the last layer wins, because insert replaces the earlier index.
        for (int i = 0; i < layers.size(); ++i)
            ids.insert(layers[i].id, i);
        m_children.resize(layers.size());
        for (int c = 0; c < layers.size(); ++c) {
            int parent = -1;
            const QString &pid = layers[c].parent;
            // A parent counts only if it exists, is a group and does not lead back to this layer;
            // otherwise the layer becomes a root. If A names B and B names A, both walks return to
            // their start and both become roots. The 64 steps bound the walk when it enters a loop
            // further up.
            if (!pid.isEmpty() && ids.contains(pid)) {
                const int g = ids.value(pid);
                bool ok = g != c && isGroup(layers[g]);
                int walk = g;
                for (int step = 0; ok && step < 64; ++step) {
                    const QString &up = layers[walk].parent;
                    if (up.isEmpty() || !ids.contains(up))
                        break;
                    walk = ids.value(up);
                    if (walk == c)
                        ok = false;
                }
                if (ok)
                    parent = g;
            }
            if (parent >= 0)
                m_children[parent].append(c);
            else
                m_roots.append(c);
        }
    }

    QImage render(const QRect &rect)
    {
        QImage result = blank(rect.size());
        if (rect.isEmpty())
            return result;
        tree(result, rect, m_roots, 0);
        return result;
    }

private:
    bool drawable(int i) const
    {
        const Layer &l = m_layers[i];
        return l.visible && l.opacity > 0 && !m_excluded.contains(l.id);
    }

    void tree(QImage &device, const QRect &rect, const QList<int> &siblings, int depth)
    {
        int i = 0;
        while (i < siblings.size()) {
            const int base = siblings[i];
            int end = i + 1;
            // The run starts at whatever sibling comes first, so a clipped layer with nothing
            // below it acts as a base itself.
            while (end < siblings.size() && m_layers[siblings[end]].clip)
                ++end;
            if (!drawable(base)) {
                // A base that is not drawn takes its whole clipped run with it.
                i = end;
                continue;
            }
            QList<int> clipped;
            for (int k = i + 1; k < end; ++k)
                if (drawable(siblings[k]))
                    clipped.append(siblings[k]);
            const Layer &b = m_layers[base];
            if (!clipped.isEmpty() && !isAdjustment(b)) {
                QImage buffer = blank(rect.size());
                // The base goes in at full strength with normal blending. Its own opacity and
                // blend mode are applied once, when the finished buffer reaches the device, so
                // they cover the clipped layers too.
                normal(buffer, rect, base, depth);
                for (int u : clipped) {
                    const Layer &ul = m_layers[u];
                    if (isAdjustment(ul)) {
                        // Only the buffer is adjusted, so the layers beneath the base keep their
                        // colours.
                        Canvas::applyAdjustmentLayer(buffer, rect, ul, ul.opacity);
                        continue;
                    }
                    QImage own = blank(rect.size());
                    normal(own, rect, u, depth);
                    // This multiplies the clipped layer by the base's alpha and must come before
                    // the blend below, as blend modes other than source-atop would otherwise paint
                    // outside the base.
                    paint(own, QPoint(0, 0), buffer, 1.0, QPainter::CompositionMode_DestinationIn);
                    const bool plain = ul.blend == QLatin1String("normal") || ul.blend == QLatin1String("pass-through");
                    paint(buffer, QPoint(0, 0), own, ul.opacity,
                          plain ? QPainter::CompositionMode_SourceAtop : Canvas::compositionModeForBlend(ul.blend));
                }
                paint(device, QPoint(0, 0), buffer, b.opacity, Canvas::compositionModeForBlend(b.blend));
            } else {
                // Nothing is clipped here, or the base is an adjustment without pixels of its own.
                // In the second case the clipped layers are drawn like ordinary siblings.
                layer(device, rect, base, b.opacity, b.blend, depth);
                if (isAdjustment(b))
                    for (int u : clipped)
                        layer(device, rect, u, m_layers[u].opacity, m_layers[u].blend, depth);
            }
            i = end;
        }
    }

    void normal(QImage &buffer, const QRect &rect, int index, int depth)
    {
        if (isGroup(m_layers[index])) {
            // Groups at a depth above 32 paint nothing, which bounds the recursion.
            if (depth <= 32)
                group(buffer, rect, index, 1.0, QStringLiteral("normal"), depth);
        } else {
            draw(buffer, rect, m_layers[index], 1.0, QStringLiteral("normal"));
        }
    }

    void layer(QImage &device, const QRect &rect, int index, double opacity, const QString &blend, int depth)
    {
        const Layer &l = m_layers[index];
        if (isAdjustment(l)) {
            Canvas::applyAdjustmentLayer(device, rect, l, opacity);
            return;
        }
        if (!isGroup(l))
            draw(device, rect, l, opacity, blend);
        else if (depth <= 32)
            group(device, rect, index, opacity, blend, depth);
    }

    void group(QImage &device, const QRect &rect, int index, double opacity, const QString &blend, int depth)
    {
        const Layer &g = m_layers[index];
        const bool masked = !g.mask.isNull() && g.maskEnabled;
        // Children painted straight into the device blend with what already lies below the group.
        // Reduced opacity or an active mask needs the group's result as one image, so those cases
        // use a separate buffer.
        if (blend == QLatin1String("pass-through") && opacity >= 1 && !masked) {
            tree(device, rect, m_children[index], depth + 1);
            return;
        }
        QImage buffer = blank(rect.size());
        tree(buffer, rect, m_children[index], depth + 1);
        if (masked) {
            for (int y = 0; y < buffer.height(); ++y) {
                uchar *row = buffer.scanLine(y);
                for (int x = 0; x < buffer.width(); ++x) {
                    // The mask moves with the group's position. The buffer may begin left of or
                    // above it, hence the tests for negative coordinates; uncovered pixels count
                    // as 0 and disappear.
                    const int mx = rect.x() + x - g.x, my = rect.y() + y - g.y;
                    const int m = (mx >= 0 && my >= 0 && mx < g.mask.width() && my < g.mask.height())
                                      ? g.mask.constScanLine(my)[mx]
                                      : 0;
                    if (m < 255)
                        for (int c = 0; c < 4; ++c)
                            row[x * 4 + c] = uchar((row[x * 4 + c] * m + 127) / 255);
                }
            }
        }
        paint(device, QPoint(0, 0), buffer, opacity, Canvas::compositionModeForBlend(blend));
    }

    void draw(QImage &device, const QRect &rect, const Layer &l, double opacity, const QString &blend)
    {
        if (l.image.isNull())
            return;
        const QPainter::CompositionMode mode = Canvas::compositionModeForBlend(blend);
        const QJsonObject style = l.meta.value(QLatin1String("style")).toObject();
        if (style.isEmpty()) {
            // For a layer at x 10, 20 wide, and a rectangle starting at x 20, the overlap is 20 to
            // 29: source column 10 lands in device column 0.
            const QRect p = QRect(l.x, l.y, l.image.width(), l.image.height()) & rect;
            if (!p.isEmpty())
                paint(device, p.topLeft() - rect.topLeft(), maskedPixels(l, p.translated(-l.x, -l.y)), opacity, mode);
            return;
        }
        const Canvas::StyleCacheEntry e = Canvas::renderStyledLayer(l, style);
        // The styled image extends past the layer by the margin, so its origin shifts left and up
        // by that amount.
        const QRect dr(l.x - e.margin, l.y - e.margin, e.image.width(), e.image.height());
        const QRect p = dr & rect;
        if (!p.isEmpty())
            paint(device, p.topLeft() - rect.topLeft(), e.image.copy(p.translated(-dr.topLeft())), opacity, mode);
    }

    // Held by reference, so the list must outlive the object; render() below uses it within one
    // expression.
    const QList<Layer> &m_layers;
    QStringList m_excluded;
    QList<QList<int>> m_children;
    QList<int> m_roots;
};

inline QImage render(const QList<Layer> &layers, const QRect &rect, const QStringList &excluded = {})
{
    return Compositor(layers, excluded).render(rect);
}

} // namespace Reference

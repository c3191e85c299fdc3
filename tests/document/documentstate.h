#pragma once

#include "document/document.h"
#include "support/documentaccess.h"

#include <QStringList>

namespace TestSupport {

// The first difference between two document states, or an empty string when they hold the same
// canvas size, layers (every field but the version, images compared pixel by pixel), selection, AI
// mask, active id and pen path.
inline QString stateDifference(const Canvas::Document::HistoryState &a, const Canvas::Document::HistoryState &b)
{
    if (a.size != b.size)
        return QStringLiteral("canvas size");
    if (a.layers.size() != b.layers.size())
        return QStringLiteral("layer count %1 vs %2").arg(a.layers.size()).arg(b.layers.size());
    for (int i = 0; i < a.layers.size(); ++i) {
        const Canvas::Layer &l = a.layers.at(i), &r = b.layers.at(i);
        const QString at = QStringLiteral("layer %1 (%2): ").arg(i).arg(l.id);
        if (l.id != r.id)
            return at + QStringLiteral("id ") + r.id;
        if (l.name != r.name)
            return at + QStringLiteral("name");
        if (l.image != r.image)
            return at + QStringLiteral("image");
        if (l.x != r.x || l.y != r.y)
            return at + QStringLiteral("offset");
        if (l.mask != r.mask)
            return at + QStringLiteral("mask");
        if (l.maskEnabled != r.maskEnabled || l.visible != r.visible || l.locked != r.locked || l.clip != r.clip)
            return at + QStringLiteral("flags");
        if (l.opacity != r.opacity)
            return at + QStringLiteral("opacity");
        if (l.blend != r.blend)
            return at + QStringLiteral("blend");
        if (l.meta != r.meta)
            return at + QStringLiteral("meta");
        if (l.parent != r.parent)
            return at + QStringLiteral("parent");
        if (l.source != r.source)
            return at + QStringLiteral("source");
    }
    if (a.selection != b.selection)
        return QStringLiteral("selection");
    if (a.aiMask != b.aiMask)
        return QStringLiteral("AI mask");
    if (a.activeId != b.activeId)
        return QStringLiteral("active id %1 vs %2").arg(a.activeId, b.activeId);
    if (a.pathPoints != b.pathPoints || a.pathClosed != b.pathClosed)
        return QStringLiteral("pen path");
    return {};
}

// The layer ids bottom to top, each followed by ":" and its parent when it has one.
inline QString treeOf(const Canvas::Document &doc)
{
    QStringList parts;
    for (const Canvas::Layer &layer : doc.layerList())
        parts.append(layer.parent.isEmpty() ? layer.id : layer.id + QLatin1Char(':') + layer.parent);
    return parts.join(QLatin1Char(' '));
}

// A mask whose bytes run from 0 to 255 across the columns, so that flips and turns show.
inline QImage rampMask(const QSize &size)
{
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y) {
        uchar *row = mask.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            row[x] = uchar(size.width() > 1 ? x * 255 / (size.width() - 1) : 255);
    }
    return mask;
}

// A canvas-sized grey image with 255 inside rect and 0 elsewhere.
inline QImage rectMask(const QSize &canvas, const QRect &rect)
{
    QImage mask(canvas, QImage::Format_Grayscale8);
    mask.fill(0);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (rect.contains(x, y))
                mask.scanLine(y)[x] = 255;
    return mask;
}

// A 40 x 30 document with a background, a group "g" holding "a" (masked) and "b", and a top layer
// "t"; "a" is active, and a selection, an AI mask and a two-point pen path are set.
inline void buildFixture(Canvas::Document &doc)
{
    using Canvas::DocumentTestAccess;
    doc.newDocument(40, 30);
    Canvas::Layer bg = patternLayer(QStringLiteral("bg"), QSize(40, 30));
    Canvas::Layer a = patternLayer(QStringLiteral("a"), QSize(10, 8), 5, 4);
    a.parent = QStringLiteral("g");
    a.mask = rampMask(a.image.size());
    Canvas::Layer b = pixelLayer(QStringLiteral("b"), QSize(6, 6), QColor(0, 0, 255, 128), 20, 10);
    b.parent = QStringLiteral("g");
    Canvas::Layer g = groupLayer(QStringLiteral("g"));
    Canvas::Layer t = patternLayer(QStringLiteral("t"), QSize(8, 6), 30, 20);
    DocumentTestAccess::layers(doc) = {bg, a, b, g, t};
    DocumentTestAccess::activeId(doc) = QStringLiteral("a");
    DocumentTestAccess::selection(doc) = rectMask(QSize(40, 30), QRect(2, 2, 20, 10));
    DocumentTestAccess::aiMask(doc) = rectMask(QSize(40, 30), QRect(10, 10, 5, 5));
    DocumentTestAccess::pathPoints(doc) = {
        QVariantMap{{"x", 1.0}, {"y", 2.0}, {"inX", 1.0}, {"inY", 2.0}, {"outX", 1.0}, {"outY", 2.0}},
        QVariantMap{{"x", 9.0}, {"y", 7.0}, {"inX", 9.0}, {"inY", 7.0}, {"outX", 9.0}, {"outY", 7.0}}};
    doc.rebuildLayerRows();
}

} // namespace TestSupport

#pragma once

#include "document/document.h"

namespace Canvas {

// Lets tests set up document state directly instead of through long command sequences.
struct DocumentTestAccess {
    static QList<Layer> &layers(Document &d) { return d.layers; }
    static QString &activeId(Document &d) { return d.activeId; }
    static QString &filePath(Document &d) { return d.filePath; }
    static QString &linkTarget(Document &d) { return d.linkTarget; }
    static QImage &aiMask(Document &d) { return d.aiMask; }
    static QImage &selection(Document &d) { return d.selection; }
    static QSize &size(Document &d) { return d.size; }
};

} // namespace Canvas

namespace TestSupport {

// A plain pixel layer of the given size filled with one colour.
inline Canvas::Layer pixelLayer(const QString &id, const QSize &size, const QColor &fill = Qt::red, int x = 0, int y = 0)
{
    Canvas::Layer layer;
    layer.id = id;
    layer.name = id;
    layer.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    layer.image.fill(fill);
    layer.x = x;
    layer.y = y;
    return layer;
}

// A group layer entry; children name it in their parent field.
inline Canvas::Layer groupLayer(const QString &id, const QString &parent = QString(), bool collapsed = false)
{
    Canvas::Layer layer;
    layer.id = id;
    layer.name = id;
    layer.parent = parent;
    layer.blend = QStringLiteral("pass-through");
    layer.meta.insert(QStringLiteral("kind"), QStringLiteral("group"));
    if (collapsed)
        layer.meta.insert(QStringLiteral("collapsed"), true);
    return layer;
}

} // namespace TestSupport

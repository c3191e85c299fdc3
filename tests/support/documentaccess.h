#pragma once

#include "document/document.h"

namespace Canvas {

// Lets tests set up document state directly instead of through long command sequences.
struct DocumentTestAccess {
    // A fresh document of the given size holding exactly these layers, the named one active.
    static void setLayers(Document &d, const QSize &canvas, const QList<Layer> &list, const QString &active)
    {
        d.newDocument(canvas.width(), canvas.height());
        d.layers = list;
        d.activeId = active;
        d.rebuildLayerRows();
    }
    static QString &recoveryDir(Document &d) { return d.recoveryDir; }
    static std::optional<QJsonArray> &recordingSteps(Document &d) { return d.recordingSteps; }
    static QList<Layer> &layers(Document &d) { return d.layers; }
    static QString &activeId(Document &d) { return d.activeId; }
    static QString &filePath(Document &d) { return d.filePath; }
    static QString &linkTarget(Document &d) { return d.linkTarget; }
    static QImage &aiMask(Document &d) { return d.aiMask; }
    static QImage &selection(Document &d) { return d.selection; }
    static QSize &size(Document &d) { return d.size; }
    static QList<Document::HistoryEntry> &undoStack(Document &d) { return d.undoStack; }
    static QList<Document::HistoryEntry> &redoStack(Document &d) { return d.redoStack; }
    static std::optional<QList<Layer>> &previewBackup(Document &d) { return d.previewBackup; }
    // The pending smart-filter and warp entries of an open preview (their commands are not in this
    // build, so tests set them directly).
    static std::optional<QJsonObject> &previewSmartFilter(Document &d) { return d.previewSmartFilter; }
    static std::optional<QJsonObject> &previewWarpSpec(Document &d) { return d.previewWarpSpec; }
    static int compoundDepth(const Document &d) { return d.compoundDepth; }
    static QVariantList &pathPoints(Document &d) { return d.pathPoints; }
    static bool &pathClosed(Document &d) { return d.pathClosed; }
    static QString historyCacheMessage(const Document &d) { return d.historyCacheMessage; }
    static QString mergeKey(const Document &d) { return d.mergeKey; }
    static int &revision(Document &d) { return d.revision; }
    static QTimer &historyTrimTimer(Document &d) { return d.historyTrimTimer; }
    static SoftProofCache &softProof(Document &d) { return d.softProof; }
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

// A layer with a 2 x 2 block of colours so that flips, turns and moves show in its pixels.
inline Canvas::Layer patternLayer(const QString &id, const QSize &size, int x = 0, int y = 0)
{
    Canvas::Layer layer = pixelLayer(id, size, Qt::transparent, x, y);
    for (int row = 0; row < size.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(layer.image.scanLine(row));
        for (int col = 0; col < size.width(); ++col) {
            const bool right = col >= size.width() / 2, bottom = row >= size.height() / 2;
            line[col] = right ? (bottom ? qRgba(0, 0, 255, 255) : qRgba(0, 255, 0, 255))
                              : (bottom ? qRgba(255, 255, 0, 255) : qRgba(255, 0, 0, 255));
        }
    }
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

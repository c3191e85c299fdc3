#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace Canvas {

class Document;

// The document operations the canvas tools call, in one place. The canvas view calls them only
// through this interface, on its live document; the default implementation forwards to the
// document.
class ToolOperations {
public:
    virtual ~ToolOperations() = default;

    // Paint, erase, mask, AI-mask and retouch strokes.
    virtual bool beginBrushStroke(Document &doc, const QString &tool, const QColor &color, double size,
                                  double hardness, double opacity, bool editMask, const QVariantMap &options);
    virtual void strokeTo(Document &doc, const QPointF &canvasPoint, double pressure, double tiltX, double tiltY);
    virtual void endBrushStroke(Document &doc);

    // Clone stamp and healing brush.
    virtual bool beginCloneStroke(Document &doc, bool heal, const QPointF &canvasPoint, double size,
                                  double hardness, double opacity, bool sampleAll);
    virtual void setCloneSource(Document &doc, const QPointF &canvasPoint);
    virtual std::optional<QPointF> cloneSourcePosition(Document &doc, const QPointF &cursor);

    // Liquify.
    virtual bool beginLiquify(Document &doc, const QString &mode, double size, double strength);
    virtual void liquifyStroke(Document &doc, const QPointF &canvasPoint, double pressure);
    virtual void endLiquifyStroke(Document &doc);

    // Dragged layer move of the active layer.
    virtual bool beginLayerMove(Document &doc);
    virtual void moveLayerTo(Document &doc, const QPoint &topLeft);
    virtual void endLayerMove(Document &doc);

    // Selections and the AI mask.
    virtual void selectShape(Document &doc, const QPainterPath &canvasPath, const QString &mode);
    virtual void deselect(Document &doc);
    virtual void selectSimilar(Document &doc, const QPoint &point, int tolerance, const QString &mode,
                               bool contiguous, bool sampleAll);
    virtual void lassoAiMask(Document &doc, const QPainterPath &canvasPath, bool subtract);

    // Single-click and drag pixel tools.
    virtual bool bucketFill(Document &doc, const QPoint &point, const QColor &color, int tolerance, bool sampleAll);
    virtual QColor pickColor(Document &doc, const QPoint &point);
    virtual bool fillGradient(Document &doc, const QPointF &from, const QPointF &to, const QColor &fromColor,
                              const QColor &toColor, const QString &type, double opacity);

    // The document's pen path, stored as one history entry with the label.
    virtual void setPath(Document &doc, const QVariantList &points, bool closed, const QString &label);

    // Canvas crop.
    virtual bool cropCanvas(Document &doc, const QRect &rect);

    // The free transform's warp preview ({"type": "quad" or "mesh", "points": [[x, y], ...]} in
    // canvas pixels) and the end of the document's open preview.
    virtual bool previewWarp(Document &doc, const QVariantMap &spec);
    virtual bool commitAdjust(Document &doc);
    virtual void cancelAdjust(Document &doc);

    // The composite as the print would look through the proof profile (the image unchanged when
    // there is no usable profile).
    virtual QImage softProofImage(Document &doc, const QImage &image);
};

} // namespace Canvas

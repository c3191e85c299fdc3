// Forwarding of the canvas tools' calls to the document, in one place.
#include "view/tooloperations.h"

#include "document/document.h"

namespace Canvas {

// The document comes by reference, so a caller holding a QPointer, as CanvasView does, must check
// it for null before calling. Size, hardness and opacity are neighbouring doubles: the compiler
// accepts them in the wrong order.
bool ToolOperations::beginBrushStroke(Document &doc, const QString &tool, const QColor &color, double size,
                                      double hardness, double opacity, bool editMask, const QVariantMap &options)
{
    return doc.beginBrushStroke(tool, color, size, hardness, opacity, editMask, options);
}

// Takes canvas coordinates, not item coordinates: at zoom 2 with panOffset (10, 20),
// CanvasView::toCanvas() turns item point (110, 60) into (50, 20).
void ToolOperations::strokeTo(Document &doc, const QPointF &canvasPoint, double pressure, double tiltX,
                              double tiltY)
{
    doc.strokeTo(canvasPoint, pressure, tiltX, tiltY);
}

void ToolOperations::endBrushStroke(Document &doc)
{
    doc.endBrushStroke();
}

bool ToolOperations::beginCloneStroke(Document &doc, bool heal, const QPointF &canvasPoint, double size,
                                      double hardness, double opacity, bool sampleAll)
{
    return doc.beginCloneStroke(heal, canvasPoint, size, hardness, opacity, sampleAll);
}

void ToolOperations::setCloneSource(Document &doc, const QPointF &canvasPoint)
{
    doc.setCloneSource(canvasPoint);
}

// The result can be empty, so callers must test the optional before they read a point from it.
std::optional<QPointF> ToolOperations::cloneSourcePosition(Document &doc, const QPointF &cursor)
{
    return doc.cloneSourcePosition(cursor);
}

bool ToolOperations::beginLiquify(Document &doc, const QString &mode, double size, double strength)
{
    return doc.beginLiquify(mode, size, strength);
}

void ToolOperations::liquifyStroke(Document &doc, const QPointF &canvasPoint, double pressure)
{
    doc.liquifyStroke(canvasPoint, pressure);
}

void ToolOperations::endLiquifyStroke(Document &doc)
{
    doc.endLiquifyStroke();
}

bool ToolOperations::beginLayerMove(Document &doc)
{
    return doc.beginLayerMove();
}

// Takes whole canvas pixels, unlike the stroke calls, whose QPointF keeps fractions.
void ToolOperations::moveLayerTo(Document &doc, const QPoint &topLeft)
{
    doc.moveLayerTo(topLeft);
}

void ToolOperations::endLayerMove(Document &doc)
{
    doc.endLayerMove();
}

void ToolOperations::selectShape(Document &doc, const QPainterPath &canvasPath, const QString &mode)
{
    doc.selectShape(canvasPath, mode);
}

void ToolOperations::deselect(Document &doc)
{
    doc.deselect();
}

// The last two flags are both bool and easily swapped: contiguous comes before sampleAll, here and
// in the document's call.
void ToolOperations::selectSimilar(Document &doc, const QPoint &point, int tolerance, const QString &mode,
                                   bool contiguous, bool sampleAll)
{
    doc.selectSimilar(point, tolerance, mode, contiguous, sampleAll);
}

void ToolOperations::lassoAiMask(Document &doc, const QPainterPath &canvasPath, bool subtract)
{
    doc.lassoAiMask(canvasPath, subtract);
}

bool ToolOperations::bucketFill(Document &doc, const QPoint &point, const QColor &color, int tolerance,
                                bool sampleAll)
{
    return doc.bucketFill(point, color, tolerance, sampleAll);
}

QColor ToolOperations::pickColor(Document &doc, const QPoint &point)
{
    return doc.pickColor(point);
}

// The points and the colours go in matching order, from before to; swapping just one pair reverses
// the gradient.
bool ToolOperations::fillGradient(Document &doc, const QPointF &from, const QPointF &to, const QColor &fromColor,
                                  const QColor &toColor, const QString &type, double opacity)
{
    return doc.fillGradient(from, to, fromColor, toColor, type, opacity);
}

void ToolOperations::setPath(Document &doc, const QVariantList &points, bool closed, const QString &label)
{
    doc.setPath(points, closed, label);
}

// Needs an integer rectangle, while the view keeps its crop frame in fractions; currentCropRect()
// rounds it, so a left edge at 10.4 becomes 10.
bool ToolOperations::cropCanvas(Document &doc, const QRect &rect)
{
    return doc.cropCanvas(rect);
}

bool ToolOperations::previewWarp(Document &doc, const QVariantMap &spec)
{
    return doc.previewWarp(spec);
}

// Names no particular preview, and the document's preview slot may be held by an adjustment or
// filter dialog. The view's transformOwnsPreview flag records whether the open one came from
// previewWarp(); cancelAdjust() depends on the same check.
bool ToolOperations::commitAdjust(Document &doc)
{
    return doc.commitAdjust();
}

void ToolOperations::cancelAdjust(Document &doc)
{
    doc.cancelAdjust();
}

// The input is const and stays as it was, so only the returned image carries the result.
QImage ToolOperations::softProofImage(Document &doc, const QImage &image)
{
    return doc.softProofImage(image);
}

} // namespace Canvas

// Forwarding of the canvas tools' calls to the document. The clone, liquify and proofing
// operations are still being added to the document by other parts of the program: their
// forwarders compile the call in as soon as the document declares the operation with the expected
// parameters, and until then do nothing (false, no point, the image as it is), without a notice.
#include "view/tooloperations.h"

#include "document/document.h"

#include <concepts>

namespace Canvas {

namespace {

template <typename D>
bool callBeginCloneStroke(D &doc, bool heal, const QPointF &point, double size, double hardness, double opacity,
                          bool sampleAll)
{
    if constexpr (requires {
                      { doc.beginCloneStroke(heal, point, size, hardness, opacity, sampleAll) }
                          -> std::convertible_to<bool>;
                  })
        return doc.beginCloneStroke(heal, point, size, hardness, opacity, sampleAll);
    else
        return false;
}

template <typename D>
std::optional<QPointF> callCloneSourcePosition(D &doc, const QPointF &cursor)
{
    if constexpr (requires {
                      { doc.cloneSourcePosition(cursor) } -> std::convertible_to<std::optional<QPointF>>;
                  })
        return doc.cloneSourcePosition(cursor);
    else
        return std::nullopt;
}

template <typename D>
bool callBeginLiquify(D &doc, const QString &mode, double size, double strength)
{
    if constexpr (requires { { doc.beginLiquify(mode, size, strength) } -> std::convertible_to<bool>; })
        return doc.beginLiquify(mode, size, strength);
    else
        return false;
}

template <typename D>
void callLiquifyStroke(D &doc, const QPointF &point, double pressure)
{
    if constexpr (requires { doc.liquifyStroke(point, pressure); })
        (void)doc.liquifyStroke(point, pressure);
}

template <typename D>
void callEndLiquifyStroke(D &doc)
{
    if constexpr (requires { doc.endLiquifyStroke(); })
        (void)doc.endLiquifyStroke();
}

template <typename D>
QImage callSoftProofImage(D &doc, const QImage &image)
{
    if constexpr (requires { { doc.softProofImage(image) } -> std::convertible_to<QImage>; })
        return doc.softProofImage(image);
    else
        return image;
}

} // namespace

bool ToolOperations::beginBrushStroke(Document &doc, const QString &tool, const QColor &color, double size,
                                      double hardness, double opacity, bool editMask, const QVariantMap &options)
{
    return doc.beginBrushStroke(tool, color, size, hardness, opacity, editMask, options);
}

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
    return callBeginCloneStroke(doc, heal, canvasPoint, size, hardness, opacity, sampleAll);
}

void ToolOperations::setCloneSource(Document &doc, const QPointF &canvasPoint)
{
    doc.setCloneSource(canvasPoint);
}

std::optional<QPointF> ToolOperations::cloneSourcePosition(Document &doc, const QPointF &cursor)
{
    return callCloneSourcePosition(doc, cursor);
}

bool ToolOperations::beginLiquify(Document &doc, const QString &mode, double size, double strength)
{
    return callBeginLiquify(doc, mode, size, strength);
}

void ToolOperations::liquifyStroke(Document &doc, const QPointF &canvasPoint, double pressure)
{
    callLiquifyStroke(doc, canvasPoint, pressure);
}

void ToolOperations::endLiquifyStroke(Document &doc)
{
    callEndLiquifyStroke(doc);
}

bool ToolOperations::beginLayerMove(Document &doc)
{
    return doc.beginLayerMove();
}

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

bool ToolOperations::fillGradient(Document &doc, const QPointF &from, const QPointF &to, const QColor &fromColor,
                                  const QColor &toColor, const QString &type, double opacity)
{
    return doc.fillGradient(from, to, fromColor, toColor, type, opacity);
}

bool ToolOperations::cropCanvas(Document &doc, const QRect &rect)
{
    return doc.cropCanvas(rect);
}

QImage ToolOperations::softProofImage(Document &doc, const QImage &image)
{
    return callSoftProofImage(doc, image);
}

} // namespace Canvas

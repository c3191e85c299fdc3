// Marking the AI mask with the lasso: the closed path is added to (or taken from) the mask.
#include "document/document.h"
#include "raster/masks.h"

#include <QPainterPath>

namespace Canvas {

void Document::lassoAiMask(const QPainterPath &canvasPath, bool subtract)
{
    endCanvasGestures();

    QImage base = (!aiMask.isNull() && aiMask.size() == size) ? aiMask.convertToFormat(QImage::Format_Grayscale8)
                                                              : filledMask(size, 0);
    combineMasks(base, pathToMask(size, canvasPath, true),
                 subtract ? QStringLiteral("subtract") : QStringLiteral("add"));
    pushHistory(QStringLiteral("AIで消す範囲を囲んで指定"));
    aiMask = isMaskEmpty(base) ? QImage() : base;
    ++revision;
    emit revisionChanged();
    emit historyChanged();
    emit aiMaskChanged(QRect(QPoint(0, 0), size));
}

} // namespace Canvas

// The clone source of the clone-stamp and healing brushes.
#include "document/document.h"

namespace Canvas {

std::optional<QPointF> Document::cloneSourcePosition(const QPointF &cursor) const
{
    if (cloneOffset)
        return cursor + *cloneOffset;
    return cloneSource;
}

bool Document::beginCloneStroke(bool heal, const QPointF &canvasPoint, double size, double hardness,
                                double opacity, bool sampleAll)
{
    Q_UNUSED(heal);
    Q_UNUSED(canvasPoint);
    Q_UNUSED(size);
    Q_UNUSED(hardness);
    Q_UNUSED(opacity);
    Q_UNUSED(sampleAll);
    endBrushStroke();
    if (!cloneSource) {
        emit notice(QStringLiteral("Alt+クリックでコピー元を指定してください"));
        return false;
    }
    // Sampling and the stroke itself come with the clone and healing commands.
    notAvailableYet();
    return false;
}

} // namespace Canvas

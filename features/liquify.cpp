// Liquify on the document: a displacement field painted with the liquify brush.
#include "document/document.h"

namespace Canvas {

bool Document::beginLiquify(const QString &mode, double size, double strength)
{
    Q_UNUSED(mode);
    Q_UNUSED(size);
    Q_UNUSED(strength);
    endBrushStroke();
    // The liquify engine is not part of this version yet.
    notAvailableYet();
    return false;
}

void Document::liquifyStroke(const QPointF &canvasPoint, double pressure)
{
    // No liquify stroke can be open before the engine exists.
    Q_UNUSED(canvasPoint);
    Q_UNUSED(pressure);
}

void Document::endLiquifyStroke()
{
    if (!liquifyActive)
        return;
    liquifyActive = false;
    Layer *layer = layerById(liquifyLayerId);
    if (!layer)
        return;
    if (!liquifyArea.isEmpty()) {
        bumpVersion(*layer);
        liquifyVersion = layer->version;
        markChanged(false, liquifyArea);
        rebuildLayerRows();
    } else if (!undoStack.isEmpty()) {
        // Nothing changed: the entry the stroke pushed when it began goes again.
        undoStack.removeLast();
        emit historyChanged();
    }
}

} // namespace Canvas

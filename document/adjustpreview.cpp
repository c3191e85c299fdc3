// The open preview of an adjustment, filter or warp: the layer list from before it is held until
// the preview is committed or cancelled.
#include "document/document.h"

namespace Canvas {

void Document::cancelAdjust()
{
    previewWarpSpec.reset();
    previewSmartFilter.reset();
    if (!previewBackup)
        return;
    layers = *previewBackup;
    previewBackup.reset();
    emit adjustingChanged();
    emit pixelsChanged(QRect(QPoint(0, 0), size));
}

} // namespace Canvas

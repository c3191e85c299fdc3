// Recording of action steps while the user works.
#include "document/document.h"

namespace Canvas {

void Document::recordStep(const QJsonObject &step)
{
    if (!recordingSteps || playing || recordingSteps->size() >= 500)
        return;
    recordingSteps->append(step);
    emit actionsChanged();
}

QVariantList Document::recordedSteps() const
{
    return recordingSteps ? recordingSteps->toVariantList() : QVariantList();
}

} // namespace Canvas

// Guides: ruler lines the user drags onto the canvas. They are not part of the history, but they
// count as changes of the document.
#include "document/document.h"

#include <cmath>

namespace Canvas {

namespace {
bool insideCanvas(const QSize &size, bool vertical, double position)
{
    return position >= 0 && position <= (vertical ? size.width() : size.height());
}
} // namespace

int Document::addGuide(bool vertical, double position)
{
    if (!std::isfinite(position) || !insideCanvas(size, vertical, position))
        return -1;
    guides.append(Guide{{QStringLiteral("vertical"), vertical}, {QStringLiteral("position"), std::round(position)}});
    ++revision;
    emit revisionChanged();
    emit historyChanged();
    emit guidesChanged();
    return int(guides.size()) - 1;
}

bool Document::moveGuide(int index, double position)
{
    if (index < 0 || index >= guides.size() || !std::isfinite(position))
        return false;
    Guide guide = guides.at(index).toMap();
    if (!insideCanvas(size, guide.value(QStringLiteral("vertical")).toBool(), position)) {
        guides.removeAt(index); // dragging a guide off the canvas deletes it
    } else {
        guide.insert(QStringLiteral("position"), std::round(position));
        guides[index] = guide;
    }
    ++revision;
    emit revisionChanged();
    emit historyChanged();
    emit guidesChanged();
    return true;
}

bool Document::removeGuide(int index)
{
    if (index < 0 || index >= guides.size())
        return false;
    guides.removeAt(index);
    ++revision;
    emit revisionChanged();
    emit historyChanged();
    emit guidesChanged();
    return true;
}

void Document::clearGuides()
{
    if (guides.isEmpty())
        return;
    guides.clear();
    ++revision;
    emit revisionChanged();
    emit historyChanged();
    emit guidesChanged();
}

} // namespace Canvas

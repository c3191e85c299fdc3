// The open documents as tabs. The current tab lives in the document's members; the others are
// parked in their records.
#include "document/document.h"

#include <QFileInfo>

namespace Canvas {

namespace {
QString tabTitle(const QString &filePath, const QString &linkTarget)
{
    if (!linkTarget.isEmpty())
        return QFileInfo(linkTarget).fileName() + QStringLiteral("（Movane の素材）");
    if (filePath.isEmpty())
        return QStringLiteral("無題");
    return QFileInfo(filePath).completeBaseName();
}
} // namespace

bool Document::tabDirty(int index) const
{
    if (index < 0 || index >= tabStates.size())
        return false;
    if (index == tabIndex)
        return revision != savedRevision;
    const TabState &tab = tabStates.at(index);
    return tab.revision != tab.savedRevision;
}

QVariantList Document::tabs() const
{
    QVariantList result;
    for (int i = 0; i < tabStates.size(); ++i) {
        const TabState &tab = tabStates.at(i);
        const bool current = i == tabIndex;
        result.append(QVariantMap{
            {QStringLiteral("title"), current ? title() : tabTitle(tab.filePath, tab.linkTarget)},
            {QStringLiteral("dirty"), tabDirty(i)},
            {QStringLiteral("current"), current},
        });
    }
    return result;
}

bool Document::anyDirty() const
{
    for (int i = 0; i < tabStates.size(); ++i)
        if (tabDirty(i))
            return true;
    return false;
}

bool Document::blankTab() const
{
    return filePath.isEmpty() && linkTarget.isEmpty() && undoStack.isEmpty() && redoStack.isEmpty()
           && revision == savedRevision && layers.size() == 1;
}

} // namespace Canvas

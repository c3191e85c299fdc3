// The undo history: entries hold the whole document state from before an edit.
#include "document/document.h"

namespace Canvas {

Document::HistoryState Document::snapshotState() const
{
    HistoryState state;
    state.size = size;
    state.layers = layers;
    state.selection = selection;
    state.aiMask = aiMask;
    state.activeId = activeId;
    state.pathPoints = pathPoints;
    state.pathClosed = pathClosed;
    return state;
}

void Document::pushHistory(const QString &label)
{
    if (compoundDepth > 0)
        return;
    if (previewBackup)
        cancelAdjust();
    undoStack.append(HistoryEntry{label, snapshotState()});
    redoStack.clear();
}

void Document::pushHistoryMerged(const QString &label, const QString &key)
{
    if (!undoStack.isEmpty() && redoStack.isEmpty() && undoStack.last().label == label && mergeKey == key
        && revision == mergeRevision)
        return;
    pushHistory(label);
}

void Document::beginCompound(const QString &label)
{
    if (compoundDepth++ == 0) {
        undoStack.append(HistoryEntry{label, snapshotState()});
        redoStack.clear();
    }
}

void Document::endCompound()
{
    if (compoundDepth <= 0)
        return;
    if (--compoundDepth == 0)
        emit historyChanged();
}

QVariantList Document::historyRows() const
{
    QVariantList rows;
    for (const HistoryEntry &entry : undoStack)
        rows.append(QVariantMap{{QStringLiteral("label"), entry.label},
                                {QStringLiteral("done"), true},
                                {QStringLiteral("cached"), !entry.state.spilled.isEmpty()}});
    for (auto it = redoStack.crbegin(); it != redoStack.crend(); ++it)
        rows.append(QVariantMap{{QStringLiteral("label"), it->label},
                                {QStringLiteral("done"), false},
                                {QStringLiteral("cached"), !it->state.spilled.isEmpty()}});
    return rows;
}

} // namespace Canvas

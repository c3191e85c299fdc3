// The undo history: entries hold the whole document state from before an edit. Undo brings such a
// state back and keeps the state it replaced on the redo list.
#include "document/document.h"

namespace Canvas {

namespace {

const QString kUnchangedSuffix = QStringLiteral("。現在の編集内容は変更していません。");

// The field of a state that a spilled-image slot stands for: 0 selection, 1 AI mask, then per
// layer i the image (3i+2), mask (3i+3) and source image (3i+4).
QImage *slotImage(Document::HistoryState &state, int slot)
{
    if (slot == 0)
        return &state.selection;
    if (slot == 1)
        return &state.aiMask;
    const int layer = (slot - 2) / 3;
    if (slot < 2 || layer >= state.layers.size())
        return nullptr;
    Layer &l = state.layers[layer];
    switch ((slot - 2) % 3) {
    case 0:
        return &l.image;
    case 1:
        return &l.mask;
    default:
        return &l.source;
    }
}

} // namespace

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

void Document::bumpVersion(Layer &layer)
{
    versionCounter = std::max(versionCounter, layer.version) + 1;
    layer.version = versionCounter;
}

void Document::bumpAllVersions()
{
    for (Layer &layer : layers)
        bumpVersion(layer);
}

void Document::applySnapshot(const HistoryState &state)
{
    size = state.size;
    layers = state.layers;
    selection = state.selection;
    aiMask = state.aiMask;
    activeId = state.activeId;

    const bool pathDiffers = pathPoints != state.pathPoints || pathClosed != state.pathClosed;
    pathPoints = state.pathPoints;
    pathClosed = state.pathClosed;
    if (pathDiffers)
        emit pathChanged();

    if (indexOfLayer(activeId) < 0 && !layers.isEmpty())
        activeId = layers.last().id;

    // The restored pictures get versions never used before, so nothing keyed by (id, version)
    // (thumbnails, content bounds, render caches) keeps showing the replaced pixels.
    bumpAllVersions();

    ++revision;
    normalizeTree();
    rebuildLayerRows();

    const QRect whole(QPoint(0, 0), size);
    emit structureChanged();
    emit pixelsChanged(whole);
    emit revisionChanged();
    emit historyChanged();
    emit selectionChanged();
    emit aiMaskChanged(whole);
}

bool Document::restoreEntry(const HistoryState &stored, HistoryState &out, QString &error) const
{
    HistoryState copy = stored;
    if (!copy.spilled.isEmpty()) {
        // Two slots that shared one image before spilling share one handle; load it once.
        QHash<const HistoryTiles::Image *, QImage> loaded;
        const int slotCount = 2 + 3 * int(copy.layers.size());
        for (int slot = 0; slot < slotCount; ++slot) {
            const auto it = copy.spilled.constFind(slot);
            if (it == copy.spilled.constEnd())
                continue;
            QImage *field = slotImage(copy, slot);
            if (!field)
                continue;
            const auto cached = loaded.constFind(it->get());
            if (cached != loaded.constEnd()) {
                *field = *cached;
                continue;
            }
            QImage image;
            if (!HistoryTiles::restoreImage(*it, image, &error))
                return false;
            loaded.insert(it->get(), image);
            *field = image;
        }
        copy.spilled.clear();
    }
    out = std::move(copy);
    return true;
}

void Document::pushHistory(const QString &label)
{
    if (compoundDepth > 0)
        return;
    // An edit from elsewhere (a key, an AI result) first finishes the gesture in progress, so the
    // gesture's own entry stays where it belongs.
    endCanvasGestures();
    if (previewBackup)
        cancelAdjust();
    undoStack.append(HistoryEntry{label, snapshotState()});
    redoStack.clear();
    trimHistory(true);
}

void Document::beginCompound(const QString &label)
{
    if (compoundDepth == 0)
        endCanvasGestures();
    if (compoundDepth++ == 0) {
        undoStack.append(HistoryEntry{label, snapshotState()});
        redoStack.clear();
    }
}

void Document::endCompound()
{
    if (compoundDepth <= 0)
        return;
    if (--compoundDepth == 0) {
        trimHistory(true);
        emit historyChanged();
    }
}

void Document::cancelCompound()
{
    if (compoundDepth <= 0)
        return;
    compoundDepth = 0;
    if (undoStack.isEmpty())
        return;
    HistoryState restored;
    QString error;
    if (!restoreEntry(undoStack.last().state, restored, error)) {
        emit notice(error);
        return;
    }
    undoStack.removeLast();
    applySnapshot(restored);
}

bool Document::stepHistory(HistoryDirection direction)
{
    const bool backward = direction == HistoryDirection::Backward;
    QList<HistoryEntry> &source = backward ? undoStack : redoStack;
    QList<HistoryEntry> &target = backward ? redoStack : undoStack;
    if (brushStroke.isActive() || compoundDepth > 0 || source.isEmpty())
        return false;
    // An open liquify stroke or layer drag ends first with its own entry, which the step takes;
    // one that changed nothing takes its entry away, and the list may be empty then.
    endCanvasGestures();
    if (source.isEmpty())
        return false;

    HistoryState restored;
    QString error;
    if (!restoreEntry(source.last().state, restored, error)) {
        historyCacheMessage = error;
        emit historyCacheChanged();
        emit notice(error + kUnchangedSuffix);
        return false;
    }

    if (previewBackup)
        cancelAdjust();
    const QString label = source.takeLast().label;
    target.append(HistoryEntry{label, snapshotState()});
    applySnapshot(restored);
    emit notice((backward ? QStringLiteral("元に戻しました：") : QStringLiteral("やり直しました：")) + label);
    return true;
}

void Document::undo()
{
    stepHistory(HistoryDirection::Backward);
}

void Document::redo()
{
    stepHistory(HistoryDirection::Forward);
}

bool Document::jumpToHistory(int index)
{
    if (brushStroke.isActive() || compoundDepth > 0 || index < 0
        || index > undoStack.size() + redoStack.size() || index == undoStack.size())
        return false;
    // An open liquify stroke or layer drag ends first with its own entry (or without it, when it
    // changed nothing): the index is checked again against the lists it leaves.
    endCanvasGestures();
    if (index > undoStack.size() + redoStack.size() || index == undoStack.size())
        return false;

    QList<HistoryEntry> undoCopy = undoStack;
    QList<HistoryEntry> redoCopy = redoStack;
    // The state the user sees without an open preview's pixels.
    HistoryState current = snapshotState();
    if (previewBackup)
        current.layers = *previewBackup;

    while (undoCopy.size() > index) {
        HistoryEntry entry = undoCopy.takeLast();
        redoCopy.append(HistoryEntry{entry.label, std::move(current)});
        current = std::move(entry.state);
    }
    while (!redoCopy.isEmpty() && undoCopy.size() < index) {
        HistoryEntry entry = redoCopy.takeLast();
        undoCopy.append(HistoryEntry{entry.label, std::move(current)});
        current = std::move(entry.state);
    }

    HistoryState restored;
    QString error;
    if (!restoreEntry(current, restored, error)) {
        historyCacheMessage = error;
        emit historyCacheChanged();
        emit notice(error + kUnchangedSuffix);
        return false;
    }

    if (previewBackup)
        cancelAdjust();
    undoStack = std::move(undoCopy);
    redoStack = std::move(redoCopy);
    applySnapshot(restored);
    return true;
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

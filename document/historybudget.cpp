// The memory budget of the undo history: counting the images all tabs hold, the 100-entry caps,
// spilling old entries to the tile store, dropping entries when spilling is impossible, the trim
// timer, and the limits the user sets in the history cache dialog.
#include "document/document.h"

#include <QSettings>
#include <QStandardPaths>

namespace Canvas {

namespace {

constexpr qint64 kMiB = 1048576;
constexpr int kMaxEntries = 100;
constexpr int kTrimDelayMs = 150;

const QString kMemoryKey = QStringLiteral("performance/historyMemoryMiB");
const QString kDiskKey = QStringLiteral("performance/historyDiskMiB");

// Distinct images by cache key: shared pixels count once, null images not at all.
struct ImageTally {
    QSet<qint64> keys;
    qint64 total = 0;

    void add(const QImage &image)
    {
        if (image.isNull())
            return;
        const qint64 key = image.cacheKey();
        if (keys.contains(key))
            return;
        keys.insert(key);
        total += image.sizeInBytes();
    }
    void addLayers(const QList<Layer> &layers)
    {
        for (const Layer &layer : layers) {
            add(layer.image);
            add(layer.mask);
            add(layer.source);
        }
    }
    void addState(const Document::HistoryState &state)
    {
        add(state.selection);
        add(state.aiMask);
        addLayers(state.layers);
    }
    void addEntries(const QList<Document::HistoryEntry> &entries)
    {
        for (const Document::HistoryEntry &entry : entries)
            addState(entry.state);
    }
};

// Moves the images of one state to the tile store, in slot order, leaving out protected images
// (their memory would not be freed) and images the store cannot take (they stay in memory and the
// rest is still spilled). All or nothing: when a spill fails the state keeps its images and the
// handles made so far are released with their tiles.
bool spillState(HistoryTiles &tiles, Document::HistoryState &state, const QSet<qint64> &protectedKeys,
                QString &error)
{
    Document::HistoryState copy = state;
    bool failed = false;
    bool changed = false;
    const auto visit = [&](int slot, QImage &field) {
        if (failed || field.isNull() || protectedKeys.contains(field.cacheKey()) || !HistoryTiles::supportsImage(field))
            return;
        std::shared_ptr<HistoryTiles::Image> handle = tiles.spillImage(field, &error);
        if (!handle) {
            failed = true;
            return;
        }
        copy.spilled.insert(slot, std::move(handle));
        field = QImage();
        changed = true;
    };
    visit(0, copy.selection);
    visit(1, copy.aiMask);
    for (int i = 0; i < copy.layers.size(); ++i) {
        Layer &layer = copy.layers[i];
        visit(3 * i + 2, layer.image);
        visit(3 * i + 3, layer.mask);
        visit(3 * i + 4, layer.source);
    }
    if (failed)
        return false;
    if (changed)
        state = std::move(copy);
    return true;
}

int countEntries(const QList<Document::HistoryEntry> &entries, bool cachedOnly)
{
    int count = 0;
    for (const Document::HistoryEntry &entry : entries)
        count += !cachedOnly || !entry.state.spilled.isEmpty() ? 1 : 0;
    return count;
}

} // namespace

void Document::initHistoryCache()
{
    QSettings settings;
    // Read as 64-bit so that a value too large for an int is clamped down rather than read as 0.
    const auto readMiB = [&settings](const QString &key, int fallback, int low, int high) {
        return int(std::clamp<qlonglong>(settings.value(key, fallback).toLongLong(), low, high));
    };
    const int memoryMiB = readMiB(kMemoryKey, 512, 64, 16384);
    const int diskMiB = readMiB(kDiskKey, 8192, 256, 65536);
    historyMemoryTarget = qint64(memoryMiB) * kMiB;

    const QString root =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/history-tiles");
    historyTiles = std::make_unique<HistoryTiles>(root, qint64(diskMiB) * kMiB);
    historyCacheMessage = historyTiles->error();

    historyTrimTimer.setSingleShot(true);
    historyTrimTimer.setInterval(kTrimDelayMs);
    connect(&historyTrimTimer, &QTimer::timeout, this, [this] {
        // Never in the middle of an interactive edit: try again once it has ended.
        if (brushStroke.isActive() || compoundDepth > 0 || !moveLayerId.isEmpty() || previewBackup.has_value()
            || liquifyActive) {
            historyTrimTimer.start();
            return;
        }
        trimHistory();
    });
    connect(this, &Document::historyChanged, &historyTrimTimer, qOverload<>(&QTimer::start));
    connect(this, &Document::tabsChanged, &historyTrimTimer, qOverload<>(&QTimer::start));
}

qint64 Document::historyMemoryBytes() const
{
    ImageTally tally;
    tally.addLayers(layers);
    tally.add(selection);
    tally.add(aiMask);
    tally.addEntries(undoStack);
    tally.addEntries(redoStack);
    for (int i = 0; i < tabStates.size(); ++i) {
        if (i == tabIndex)
            continue;
        const TabState &tab = tabStates.at(i);
        tally.addLayers(tab.layers);
        tally.add(tab.selection);
        tally.add(tab.aiMask);
        tally.addEntries(tab.undoStack);
        tally.addEntries(tab.redoStack);
    }
    return tally.total;
}

void Document::trimHistory(bool quiet)
{
    if (!historyTiles || compoundDepth > 0)
        return;

    // The live members hold the current tab; a parked copy of it would only keep images alive.
    if (tabIndex >= 0 && tabIndex < tabStates.size()) {
        TabState &parked = tabStates[tabIndex];
        parked.layers.clear();
        parked.selection = QImage();
        parked.aiMask = QImage();
        parked.undoStack.clear();
        parked.redoStack.clear();
    }

    // What the user works on stays in memory: every tab's document and its newest undo entry.
    ImageTally protectedImages;
    protectedImages.addLayers(layers);
    protectedImages.add(selection);
    protectedImages.add(aiMask);
    if (!undoStack.isEmpty())
        protectedImages.addState(undoStack.last().state);
    for (int i = 0; i < tabStates.size(); ++i) {
        if (i == tabIndex)
            continue;
        const TabState &tab = tabStates.at(i);
        protectedImages.addLayers(tab.layers);
        protectedImages.add(tab.selection);
        protectedImages.add(tab.aiMask);
        if (!tab.undoStack.isEmpty())
            protectedImages.addState(tab.undoStack.last().state);
    }
    const qint64 budget = std::max(historyMemoryTarget, protectedImages.total);

    QString error;
    bool dropped = false;
    bool spilled = false;
    bool spillFailed = false;
    const auto spillFrom = [&](QList<HistoryEntry> &entries, qsizetype keep) {
        for (qsizetype i = 0; i + keep < entries.size(); ++i) {
            if (historyMemoryBytes() <= budget)
                return;
            const qsizetype spilledBefore = entries[i].state.spilled.size();
            if (!spillState(*historyTiles, entries[i].state, protectedImages.keys, error)) {
                spillFailed = true;
                return;
            }
            spilled = spilled || entries[i].state.spilled.size() != spilledBefore;
        }
    };
    const auto capAndSpill = [&](QList<HistoryEntry> &undo, QList<HistoryEntry> &redo) {
        while (undo.size() > kMaxEntries) {
            undo.removeFirst();
            dropped = true;
        }
        spillFrom(undo, 1); // the newest undo entry stays in memory
        while (redo.size() > kMaxEntries) {
            redo.removeFirst();
            dropped = true;
        }
        spillFrom(redo, 0);
    };
    const auto dropOldest = [&](QList<HistoryEntry> &undo, QList<HistoryEntry> &redo) {
        while (undo.size() > 1 && historyMemoryBytes() > budget) {
            undo.removeFirst();
            dropped = true;
        }
        while (!redo.isEmpty() && historyMemoryBytes() > budget) {
            redo.removeFirst();
            dropped = true;
        }
    };

    for (int i = 0; i < tabStates.size(); ++i)
        if (i != tabIndex)
            capAndSpill(tabStates[i].undoStack, tabStates[i].redoStack);
    capAndSpill(undoStack, redoStack);

    // Entries are dropped for memory only when the disk could not take them. Images the store
    // cannot hold at all (a side above its limit) stay in memory without costing old entries.
    if (spillFailed) {
        for (int i = 0; i < tabStates.size(); ++i)
            if (i != tabIndex)
                dropOldest(tabStates[i].undoStack, tabStates[i].redoStack);
        dropOldest(undoStack, redoStack);
    }

    const qint64 diskBefore = historyTiles->diskBytes();
    historyTiles->purgeDeadTiles();
    const bool purged = historyTiles->diskBytes() != diskBefore;

    QString message;
    if (spillFailed)
        message = error + QStringLiteral("。メモリ上限に合わせて古い履歴を整理しました。");
    else if (!historyTiles->error().isEmpty())
        message = historyTiles->error();
    else if (historyMemoryBytes() > historyMemoryTarget)
        message = QStringLiteral("編集中の画像と直近の履歴がメモリ目標を超えています。不要なタブを閉じると使用量を減らせます。");
    const bool messageChanged = message != historyCacheMessage;
    if (!message.isEmpty() && messageChanged)
        emit notice(message);
    historyCacheMessage = message;

    if (dropped)
        emit historyChanged();
    if (!quiet || dropped || spilled || purged || messageChanged)
        emit historyCacheChanged();
}

bool Document::configureHistoryCache(int memoryMiB, int diskMiB)
{
    if (memoryMiB < 64 || memoryMiB > 16384 || diskMiB < 256 || diskMiB > 65536)
        return false;
    const qint64 diskLimit = qint64(diskMiB) * kMiB;
    if (historyTiles && diskLimit < historyTiles->diskBytes()) {
        emit notice(QStringLiteral("現在のディスク使用量より大きい上限を指定してください"));
        return false;
    }
    historyMemoryTarget = qint64(memoryMiB) * kMiB;
    if (historyTiles)
        historyTiles->setDiskLimit(diskLimit);
    QSettings settings;
    settings.setValue(kMemoryKey, memoryMiB);
    settings.setValue(kDiskKey, diskMiB);
    historyTrimTimer.start();
    emit historyCacheChanged();
    return true;
}

QVariantMap Document::historyCache() const
{
    int entries = countEntries(undoStack, false) + countEntries(redoStack, false);
    int cached = countEntries(undoStack, true) + countEntries(redoStack, true);
    for (int i = 0; i < tabStates.size(); ++i) {
        if (i == tabIndex)
            continue;
        const TabState &tab = tabStates.at(i);
        entries += countEntries(tab.undoStack, false) + countEntries(tab.redoStack, false);
        cached += countEntries(tab.undoStack, true) + countEntries(tab.redoStack, true);
    }
    return {{QStringLiteral("memoryBytes"), historyMemoryBytes()},
            {QStringLiteral("diskBytes"), historyTiles ? historyTiles->diskBytes() : qint64(0)},
            {QStringLiteral("memoryMiB"), int(historyMemoryTarget / kMiB)},
            {QStringLiteral("diskMiB"), historyTiles ? int(historyTiles->diskLimit() / kMiB) : 0},
            {QStringLiteral("entries"), entries},
            {QStringLiteral("cachedEntries"), cached},
            {QStringLiteral("message"), historyCacheMessage},
            {QStringLiteral("directory"), historyTiles ? historyTiles->directory() : QString()}};
}

} // namespace Canvas

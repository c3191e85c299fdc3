// The open documents as tabs. The current tab lives in the document's members; the others are
// parked in their records and swapped back in when the user switches to them.
#include "document/document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace Canvas {

namespace {

const QString kProjectSuffix = QStringLiteral(".kelx");

// Title of a parked tab: a linked material by its file name alone, else the file's base name, else
// the base name of the image it was opened from.
QString parkedTitle(const Document::TabState &tab)
{
    if (!tab.linkTarget.isEmpty())
        return QFileInfo(tab.linkTarget).fileName();
    if (!tab.filePath.isEmpty())
        return QFileInfo(tab.filePath).completeBaseName();
    if (!tab.originPath.isEmpty())
        return QFileInfo(tab.originPath).completeBaseName();
    return QStringLiteral("無題");
}

// Autosave ids are made by this program as 32 lower-case hex digits; only such an id may name a
// file to delete in the recovery folder.
bool isRecoveryId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(id).hasMatch();
}

QString pathFromUrl(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

} // namespace

Document::TabState Document::captureTabState() const
{
    TabState tab;
    tab.size = size;
    tab.layers = layers;
    tab.activeId = activeId;
    tab.filePath = filePath;
    tab.linkTarget = linkTarget;
    tab.recoveryId = recoveryId;
    tab.selection = selection;
    tab.aiMask = aiMask;
    tab.undoStack = undoStack;
    tab.redoStack = redoStack;
    tab.revision = revision;
    tab.savedRevision = savedRevision;
    tab.guides = guides;
    tab.cloneSource = cloneSource;
    tab.cloneOffset = cloneOffset;
    tab.pathPoints = pathPoints;
    tab.pathClosed = pathClosed;
    tab.artboards = artboardList;
    tab.originPath = originPath;
    return tab;
}

void Document::restoreTabState(const TabState &record)
{
    recoveryId = record.recoveryId;
    ++generation;
    autosavedRevision = -1;

    // Tool state of the tab being left goes without being committed (callers that keep the work
    // finish it first): ending a gesture here would push history and send its own signals ahead of
    // the restored tab's.
    brushStroke.reset();
    strokeDirty = QRect();
    strokeLayerId.clear();
    strokeOnMask = false;
    strokeOnAiMask = false;
    strokeEntry = GestureEntry();
    healStroke = false;
    cloneSample = QImage();
    previewBackup.reset();
    previewWarpSpec.reset();
    previewSmartFilter.reset();
    previewFilterEntry = QJsonObject();
    liquify = LiquifyField();
    liquifyActive = false;
    liquifyHasLast = false;
    liquifyArea = QRect();
    liquifyEntry = GestureEntry();
    refineBase = QImage();
    moveLayerId.clear();
    moveChildStarts.clear();
    moveEntry = GestureEntry();

    size = record.size;
    layers = record.layers;
    activeId = record.activeId;
    filePath = record.filePath;
    linkTarget = record.linkTarget;
    originPath = record.originPath;
    selection = record.selection;
    aiMask = record.aiMask;
    undoStack = record.undoStack;
    redoStack = record.redoStack;
    guides = record.guides;
    cloneSource = record.cloneSource;
    cloneOffset = record.cloneOffset;
    pathPoints = record.pathPoints;
    pathClosed = record.pathClosed;
    artboardList = record.artboards;
    emit artboardsChanged();

    // Revisions only grow across switches, so whatever compares against them sees a change; the
    // tab keeps its clean or dirty state.
    const int highest = std::max(revision, record.revision);
    revision = highest + 1;
    savedRevision = record.revision == record.savedRevision ? highest + 1 : highest;

    breakUndoMerge();

    // Fresh versions, so caches keyed by layer id and version rebuild for this tab. The record was
    // normalised when it was parked.
    bumpAllVersions();
    rebuildLayerRows();

    const QRect whole(QPoint(0, 0), size);
    emit structureChanged();
    emit pixelsChanged(whole);
    emit selectionChanged();
    emit aiMaskChanged(whole);
    emit guidesChanged();
    emit pathChanged();
    emit adjustingChanged();
    emit revisionChanged();
    emit historyChanged();
    emit fileChanged();
}

bool Document::finishPendingEdits()
{
    endBrushStroke();
    endLiquifyStroke();
    endLayerMove();
    if (previewBackup)
        commitAdjust();

    // Without a usable recovery folder the document works on without crash recovery: tab changes
    // go ahead, and the user hears once that unsaved work is not kept for recovery.
    if (recoveryDir.isEmpty() || !QFileInfo(recoveryDir).isDir()) {
        if (revision != savedRevision && !recoveryOffTold) {
            recoveryOffTold = true;
            emit notice(QStringLiteral("自動復旧の保存場所を確保できません。手動で保存してください。"));
        }
        return true;
    }
    return autosave();
}

void Document::newTab(int width, int height, const QColor &background)
{
    if (!finishPendingEdits())
        return;
    tabStates[tabIndex] = captureTabState();
    tabStates.append(TabState());
    tabIndex = int(tabStates.size()) - 1;
    newDocument(width, height, background);
    tabStates[tabIndex] = captureTabState();
    emit tabsChanged();
}

bool Document::switchTab(int index)
{
    if (index < 0 || index >= tabStates.size() || index == tabIndex)
        return false;
    if (!finishPendingEdits())
        return false;
    tabStates[tabIndex] = captureTabState();
    tabIndex = index;
    restoreTabState(tabStates.at(index));
    emit tabsChanged();
    return true;
}

bool Document::closeTab(int index)
{
    if (index < 0 || index >= tabStates.size())
        return false;
    const bool current = index == tabIndex;
    if (current && !finishPendingEdits())
        return false;

    const QString closedId = current ? recoveryId : tabStates.at(index).recoveryId;
    if (!recoveryDir.isEmpty() && isRecoveryId(closedId)) {
        const QDir folder(recoveryDir);
        QFile::remove(folder.filePath(closedId + kProjectSuffix));
        QFile::remove(folder.filePath(closedId + QStringLiteral(".json")));
    }

    releaseProjectLockUnlessShown(current ? filePath : tabStates.at(index).filePath, index);

    if (tabStates.size() == 1) {
        newDocument(1920, 1080, Qt::white);
        tabStates[0] = captureTabState();
    } else if (current) {
        tabStates.removeAt(index);
        tabIndex = std::min(index, int(tabStates.size()) - 1);
        restoreTabState(tabStates.at(tabIndex));
    } else {
        tabStates.removeAt(index);
        if (index < tabIndex)
            --tabIndex;
    }
    emit tabsChanged();
    return true;
}

void Document::releaseProjectLockUnlessShown(const QString &path, int ignoredTab)
{
    if (path.isEmpty())
        return;
    const QString key = canonicalPath(path);
    for (int i = 0; i < tabStates.size(); ++i) {
        if (i == ignoredTab)
            continue;
        const QString shown = i == tabIndex ? filePath : tabStates.at(i).filePath;
        if (!shown.isEmpty() && canonicalPath(shown) == key)
            return;
    }
    safety.releaseFileLock(path);
}

bool Document::openInNewTab(const QUrl &url)
{
    const QString path = pathFromUrl(url);

    // A project already open in a tab is shown there rather than loaded twice.
    if (path.endsWith(kProjectSuffix, Qt::CaseInsensitive)) {
        const QString key = canonicalPath(path);
        for (int i = 0; i < tabStates.size(); ++i) {
            const QString shown = i == tabIndex ? filePath : tabStates.at(i).filePath;
            if (shown.isEmpty() || canonicalPath(shown) != key)
                continue;
            if (i == tabIndex)
                return true;
            if (!finishPendingEdits())
                return false;
            tabStates[tabIndex] = captureTabState();
            tabIndex = i;
            restoreTabState(tabStates.at(i));
            emit tabsChanged();
            return true;
        }
    }

    if (blankTab())
        return open(url);

    const int previous = tabIndex;
    newTab(1, 1, Qt::transparent);
    if (tabIndex == previous)
        return false;
    if (open(url)) {
        tabStates[tabIndex] = captureTabState();
        emit tabsChanged();
        return true;
    }
    // open has said why; the tabs go back to what they were.
    tabStates.removeAt(tabIndex);
    tabIndex = previous;
    restoreTabState(tabStates.at(previous));
    emit tabsChanged();
    return false;
}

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
            {QStringLiteral("title"), current ? title() : parkedTitle(tab)},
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
    // An image opened as a new document has no file path yet, but it is not an untouched blank
    // document: its origin says so.
    return filePath.isEmpty() && linkTarget.isEmpty() && originPath.isEmpty() && undoStack.isEmpty()
           && redoStack.isEmpty() && revision == savedRevision && layers.size() == 1;
}

} // namespace Canvas

// The document's state and its core operations: construction, blank documents, the change
// pipeline, layer lookups, the active layer, the selection and AI-mask state and the title.
#include "document/document.h"
#include "raster/compositor.h"
#include "raster/masks.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QUuid>

namespace Canvas {

// An existing file is resolved as a whole. For a missing one only its folder is resolved and the
// file name is put back on, so a file about to be created gets one key whether it is reached
// through a linked folder or the real one.
QString canonicalPath(const QString &path)
{
    QFileInfo info(path);
    // A dangling link names the file it points to (writing through it creates that file), so the
    // link and its vanished target keep one key. A loop of links ends at one of its links.
    for (int hop = 0; hop < 40 && !info.exists() && info.isSymLink(); ++hop)
        info.setFile(info.symLinkTarget());
    QString result;
    if (info.exists()) {
        result = info.canonicalFilePath();
    } else {
        const QFileInfo folder(info.absolutePath());
        QString base = folder.canonicalFilePath();
        // canonicalFilePath gives an empty string for a folder that does not exist, which would
        // leave only a relative name.
        if (base.isEmpty())
            base = folder.absoluteFilePath();
        result = QDir(base).filePath(info.fileName());
    }
    // Only where file names ignore letter case may two spellings name one file.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    result = result.toLower();
#endif
    return result;
}

Document::Document(QObject *parent) : QObject(parent)
{
    preferences.initDefaultShortcuts();
    initHistoryCache();

    recoveryDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/recovery/")
                  + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(recoveryDir);
    recoveryLock = std::make_unique<QLockFile>(recoveryDir + QStringLiteral("/session.lock"));
    // The lock is held for the whole session, so its age must not make it count as stale.
    recoveryLock->setStaleLockTime(0);
    // Without the lock this session gives up its recovery folder; an empty recoveryDir marks that.
    if (!recoveryLock->tryLock(0))
        recoveryDir.clear();

    autosaveTimer.setInterval(30000);
    connect(&autosaveTimer, &QTimer::timeout, this, [this] { autosave(); });
    autosaveTimer.start();

    connect(this, &Document::historyChanged, this, &Document::tabsChanged);
    connect(this, &Document::fileChanged, this, &Document::tabsChanged);
    // Connected before newDocument below, so the fileChanged of the first blank document already
    // reaches safety, with an empty path.
    connect(this, &Document::fileChanged, this, [this] { safety.setProjectPath(filePath, QByteArray()); });

    newDocument(1920, 1080, Qt::white);
}

Document::~Document()
{
    // The flag has to be set before the wait, otherwise closing would last as long as the rest of
    // the export.
    if (exportState)
        exportState->cancel = true;
    exportFuture.waitForFinished();
}

// Counts the change and tells the listeners; the undo entry is the caller's task. A structural
// change repaints the whole canvas whatever canvasRect holds. With an empty rectangle and no
// structural change, the revision still rises but no pixels are reported.
void Document::markChanged(bool structural, const QRect &canvasRect)
{
    ++revision;
    const QRect whole(QPoint(0, 0), size);
    if (structural) {
        // The tree is put in order first, because the rows are built from it and listeners of
        // structureChanged read both.
        normalizeTree();
        rebuildLayerRows();
        emit structureChanged();
        emit pixelsChanged(whole);
    } else if (!canvasRect.isEmpty()) {
        emit pixelsChanged(canvasRect.intersected(whole));
    }
    emit revisionChanged();
    emit historyChanged();
}

void Document::newDocument(int width, int height, const QColor &background)
{
    recoveryId = QUuid::createUuid().toString(QUuid::Id128);
    autosavedRevision = -1;
    // A gesture entry marked under the old generation can no longer pass as belonging to this
    // document.
    ++generation;

    // Open gestures must end while the old layers and undo list are still there, since ending one
    // may touch its own history entry.
    endCanvasGestures();
    brushStroke.reset();
    previewBackup.reset();

    // Sides are forced into 1 to 16384: a request for 0 x 20000 gives 1 x 16384.
    size = QSize(std::clamp(width, 1, 16384), std::clamp(height, 1, 16384));

    Layer background_;
    background_.id = newLayerId();
    background_.name = QStringLiteral("背景");
    background_.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    background_.image.fill(background);
    layers = {background_};
    activeId = background_.id;

    selection = QImage();
    aiMask = QImage();
    filePath.clear();
    linkTarget.clear();
    originPath.clear();

    pathPoints.clear();
    pathClosed = false;
    emit pathChanged();
    artboardList.clear();
    emit artboardsChanged();

    undoStack.clear();
    redoStack.clear();
    guides.clear();
    cloneSource.reset();
    cloneOffset.reset();

    markChanged(true, QRect());
    // Taken after markChanged, which raises the revision. The counter is not reset: from revision
    // 5 the blank document is at 6, and savedRevision 6 makes it unmodified.
    savedRevision = revision;

    emit guidesChanged();
    emit selectionChanged();
    emit aiMaskChanged(QRect(QPoint(0, 0), size));
    // Repeated on purpose: when markChanged sent this signal, savedRevision was still the old one
    // and the document read as dirty.
    emit historyChanged();
    emit fileChanged();
    emit adjustingChanged();
}

int Document::indexOfLayer(const QString &id) const
{
    for (int i = 0; i < layers.size(); ++i)
        if (layers.at(i).id == id)
            return i;
    return -1;
}

// The pointer leads into the layer list itself and lasts only until the list changes. Fetch it
// after any copy of the list is taken, because writing through an older pointer could alter data
// that the copy shares.
Layer *Document::layerById(const QString &id)
{
    const int i = indexOfLayer(id);
    return i < 0 ? nullptr : &layers[i];
}

const Layer *Document::layerById(const QString &id) const
{
    const int i = indexOfLayer(id);
    return i < 0 ? nullptr : &layers.at(i);
}

// Each refusal sends its own notice, so callers can simply stop on null. The layer's own lock is
// tested before those of its groups, and allowLocked skips both tests.
Layer *Document::findEditableLayer(const QString &id, bool allowLocked)
{
    const QString key = id.isEmpty() ? activeId : id;
    const int i = indexOfLayer(key);
    if (i < 0) {
        emit notice(QStringLiteral("レイヤーを選択してください"));
        return nullptr;
    }
    if (!allowLocked) {
        // Read through at(), so a refused request does not detach a shared list.
        const Layer &layer = layers.at(i);
        if (layer.locked) {
            emit notice(QStringLiteral("「") + layer.name + QStringLiteral("」はロックされています"));
            return nullptr;
        }
        if (isLockedByAncestor(layer.id)) {
            emit notice(QStringLiteral("「") + layer.name + QStringLiteral("」の入っているグループがロックされています"));
            return nullptr;
        }
    }
    return &layers[i]; // non-const access detaches the list once
}

// With "A" and "A 2" taken, the base "A" gives "A 3". Passing a layer's own id as ignoredId lets
// it keep its present name.
QString Document::uniqueLayerName(const QString &base, const QString &ignoredId) const
{
    QSet<QString> names;
    for (const Layer &layer : layers)
        if (ignoredId.isEmpty() || layer.id != ignoredId)
            names.insert(layer.name);
    if (!names.contains(base))
        return base;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 %2").arg(base).arg(n);
        if (!names.contains(candidate))
            return candidate;
    }
}

// The property is notified by structureChanged alone, so a change to these values must be
// announced as structural to show. Without an active layer the map is empty.
QVariantMap Document::active() const
{
    const Layer *layer = layerById(activeId);
    if (!layer)
        return {};
    const QJsonValue style = layer->meta.value(QLatin1String("style"));
    return {
        {QStringLiteral("id"), layer->id},
        {QStringLiteral("name"), layer->name},
        {QStringLiteral("visible"), layer->visible},
        {QStringLiteral("locked"), layer->locked},
        {QStringLiteral("opacity"), layer->opacity},
        {QStringLiteral("blend"), layer->blend},
        {QStringLiteral("hasMask"), !layer->mask.isNull()},
        {QStringLiteral("maskEnabled"), layer->maskEnabled},
        {QStringLiteral("x"), layer->x},
        {QStringLiteral("y"), layer->y},
        {QStringLiteral("width"), layer->image.width()},
        {QStringLiteral("height"), layer->image.height()},
        {QStringLiteral("kind"), layer->meta.value(QLatin1String("kind")).toString()},
        {QStringLiteral("prompt"), layer->meta.value(QLatin1String("prompt")).toString()},
        {QStringLiteral("styled"), style.isObject() && !style.toObject().isEmpty()},
        {QStringLiteral("meta"), layer->meta.toVariantMap()},
        {QStringLiteral("parent"), layer->parent},
        {QStringLiteral("clip"), layer->clip},
        {QStringLiteral("group"), isGroupLayer(*layer)},
        {QStringLiteral("depth"), layerDepth(layer->id)},
    };
}

// Choosing a layer is not an edit: the revision and history stay as they are. An unknown id is
// ignored, which keeps activeId from pointing at nothing.
void Document::setActiveId(const QString &id)
{
    if (id == activeId || indexOfLayer(id) < 0)
        return;
    activeId = id;
    rebuildLayerRows();
    emit structureChanged();
}

QRect Document::selectionBounds() const
{
    return selection.isNull() ? QRect() : maskBounds(selection, 1);
}

// No selection means the whole canvas may be edited. The caller gets pixels of its own and can
// write to them without changing the selection.
QImage Document::selectionOrFullMask() const
{
    return selection.isNull() ? filledMask(size, 255) : selection.copy();
}

bool Document::hasAiMask() const
{
    return !aiMask.isNull() && !isMaskEmpty(aiMask);
}

void Document::clearAiMask()
{
    if (!hasAiMask())
        return;
    // Pushed while the mask is still set, so that undo can bring it back.
    pushHistory(QStringLiteral("AIで消す範囲を解除"));
    aiMask = QImage();
    ++revision;
    emit revisionChanged();
    emit historyChanged();
    emit aiMaskChanged(QRect(QPoint(0, 0), size));
}

void Document::setAiMaskWithHistory(const QImage &mask, const QString &label)
{
    pushHistory(label);
    aiMask = mask;
    ++revision;
    emit revisionChanged();
    emit historyChanged();
    emit aiMaskChanged(QRect(QPoint(0, 0), size));
}

// Previews are kept per tool, outside the history. An overlay that does not match the canvas size
// is stored as a null image, so the tool still counts as working. Switching off a tool that has no
// entry sends no signal.
void Document::setAiWorkingPreview(const QString &tool, bool on, const QImage &overlay)
{
    if (on) {
        aiWorking.insert(tool, overlay.size() == size ? overlay : QImage());
        emit aiWorkingChanged();
    } else if (aiWorking.remove(tool) > 0) {
        emit aiWorkingChanged();
    }
}

QImage Document::renderRect(const QRect &canvasRect, const QStringList &excludeIds) const
{
    return renderLayers(layers, canvasRect, excludeIds);
}

// A link target wins over the project file, and that over the opened image. Only the link title
// keeps the extension; otherwise "photo.v2.png" shows as "photo.v2".
QString Document::title() const
{
    if (!linkTarget.isEmpty())
        return QFileInfo(linkTarget).fileName() + QStringLiteral("（Movane の素材）");
    // An opened image is named after its file until it is saved as a project.
    if (filePath.isEmpty())
        return originPath.isEmpty() ? QStringLiteral("無題") : QFileInfo(originPath).completeBaseName();
    return QFileInfo(filePath).completeBaseName();
}

} // namespace Canvas

#pragma once

#include "app/workspacepreferences.h"
#include "document/historytiles.h"
#include "document/layer.h"
#include "document/variantlistmodel.h"
#include "io/projectsafety.h"
#include "io/softproof.h"
#include "raster/liquifyfield.h"
#include "view/brushstroke.h"

#include <QColor>
#include <QColorSpace>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLockFile;
class QPainterPath;

namespace Canvas {

// The path in canonical form, also for a file that does not exist yet (a dangling link stands for
// the file it points to). Letter case is folded only on platforms whose file names ignore case, so
// the result can serve as a lock or tab key.
QString canonicalPath(const QString &path);

// One ruler guide as the document keeps, stores and shows it: {"vertical": bool, "position":
// number}, the line x = position (vertical) or y = position in canvas pixels.
using Guide = QVariantMap;

// The document: the flat layer list of the current tab, its selection and AI mask, its history and
// the parked tabs. Every edit from QML, the canvas, files and the AI tools goes through it.
class Document : public QObject {
    Q_OBJECT

    Q_PROPERTY(QObject *safety READ safetyObject CONSTANT)
    Q_PROPERTY(QObject *preferences READ preferencesObject CONSTANT)
    Q_PROPERTY(int width READ width NOTIFY structureChanged)
    Q_PROPERTY(int height READ height NOTIFY structureChanged)
    Q_PROPERTY(QAbstractItemModel *layerModel READ layerModelObject CONSTANT)
    Q_PROPERTY(int layerCount READ layerCount NOTIFY structureChanged)
    Q_PROPERTY(QString activeId READ activeLayerId WRITE setActiveId NOTIFY structureChanged)
    Q_PROPERTY(QVariantMap active READ active NOTIFY structureChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QRect selectionBounds READ selectionBounds NOTIFY selectionChanged)
    Q_PROPERTY(bool hasAiMask READ hasAiMask NOTIFY aiMaskChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY historyChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY historyChanged)
    Q_PROPERTY(QString undoText READ undoText NOTIFY historyChanged)
    Q_PROPERTY(QString redoText READ redoText NOTIFY historyChanged)
    Q_PROPERTY(bool dirty READ isDirty NOTIFY historyChanged)
    Q_PROPERTY(QString filePath READ currentFilePath NOTIFY fileChanged)
    Q_PROPERTY(QString title READ title NOTIFY fileChanged)
    Q_PROPERTY(QString linkTarget READ currentLinkTarget NOTIFY fileChanged)
    Q_PROPERTY(QString originPath READ currentOriginPath NOTIFY fileChanged)
    Q_PROPERTY(int revision READ currentRevision NOTIFY revisionChanged)
    Q_PROPERTY(QStringList blendModes READ blendModes CONSTANT)
    Q_PROPERTY(bool adjusting READ isAdjusting NOTIFY adjustingChanged)
    Q_PROPERTY(bool exporting READ isExporting NOTIFY exportChanged)
    Q_PROPERTY(double exportProgress READ exportProgress NOTIFY exportChanged)
    Q_PROPERTY(bool exportIndeterminate READ exportIndeterminate NOTIFY exportChanged)
    Q_PROPERTY(QString exportStatus READ currentExportStatus NOTIFY exportChanged)
    Q_PROPERTY(QString exportPath READ currentExportPath NOTIFY exportChanged)
    Q_PROPERTY(QVariantList guides READ guideList NOTIFY guidesChanged)
    Q_PROPERTY(QVariantList history READ historyRows NOTIFY historyChanged)
    Q_PROPERTY(int historyIndex READ historyIndex NOTIFY historyChanged)
    Q_PROPERTY(QVariantMap historyCache READ historyCache NOTIFY historyCacheChanged)
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(int tabIndex READ currentTabIndex NOTIFY tabsChanged)
    Q_PROPERTY(bool anyDirty READ anyDirty NOTIFY tabsChanged)
    Q_PROPERTY(bool blankTab READ blankTab NOTIFY tabsChanged)
    Q_PROPERTY(bool recordingAction READ isRecordingAction NOTIFY actionsChanged)
    Q_PROPERTY(QVariantList recordedSteps READ recordedSteps NOTIFY actionsChanged)
    Q_PROPERTY(QVariantList savedActions READ savedActions NOTIFY actionsChanged)
    Q_PROPERTY(QVariantList artboards READ artboards NOTIFY artboardsChanged)
    Q_PROPERTY(QString proofProfile READ currentProofProfile NOTIFY proofChanged)
    Q_PROPERTY(QVariantList pathPoints READ currentPathPoints NOTIFY pathChanged)
    Q_PROPERTY(bool pathClosed READ isPathClosed NOTIFY pathChanged)

public:
    // One document state as the history keeps it.
    struct HistoryState {
        QSize size;
        QList<Layer> layers;
        QImage selection;
        QImage aiMask;
        QString activeId;
        QVariantList pathPoints;
        bool pathClosed = false;
        // Images moved to the tile store, by slot: 0 selection, 1 AI mask, 3i+2, 3i+3, 3i+4 the
        // image, mask and source of layer i.
        QHash<int, std::shared_ptr<HistoryTiles::Image>> spilled;
    };

    struct HistoryEntry {
        QString label;
        HistoryState state;
    };

    // Progress and cancel flag shared between a background export and the GUI.
    struct ExportState {
        std::atomic<bool> cancel{false};
        std::atomic<int> progress{0};
    };

    // One parked tab. A default record is empty in every field.
    struct TabState {
        QSize size;
        QList<Layer> layers;
        QString activeId;
        QString filePath;
        QString linkTarget;
        QString recoveryId;
        QImage selection;
        QImage aiMask;
        QList<HistoryEntry> undoStack;
        QList<HistoryEntry> redoStack;
        int revision = 0;
        int savedRevision = 0;
        QVariantList guides;
        std::optional<QPointF> cloneSource;
        std::optional<QPointF> cloneOffset;
        QVariantList pathPoints;
        bool pathClosed = false;
        QVariantList artboards;
        // The image file a document opened from an image was made from (it has no file path
        // until it is saved as a project); empty otherwise.
        QString originPath;
    };

    struct BoundsCacheEntry {
        int version = -1;
        qint64 imageKey = 0;
        QRect bounds;
    };

    explicit Document(QObject *parent = nullptr);
    ~Document() override;

    // ---- core operations (this file's .cpp) ----
    void markChanged(bool structural, const QRect &canvasRect);
    int indexOfLayer(const QString &id) const;
    Layer *layerById(const QString &id);
    const Layer *layerById(const QString &id) const;
    Layer *findEditableLayer(const QString &id, bool allowLocked = false);
    // The base, or the base with " 2", " 3", ... appended, so that no layer carries it; the layer
    // `ignoredId` (when given) does not count.
    QString uniqueLayerName(const QString &base, const QString &ignoredId = QString()) const;
    QVariantMap active() const;
    void setActiveId(const QString &id);
    QRect selectionBounds() const;
    QImage selectionOrFullMask() const;
    bool hasAiMask() const;
    void setAiMaskWithHistory(const QImage &mask, const QString &label);
    void setAiWorkingPreview(const QString &tool, bool on, const QImage &overlay);
    QMap<QString, QImage> aiWorkingPreviews() const { return aiWorking; }
    QImage renderRect(const QRect &canvasRect, const QStringList &excludeIds = {}) const;
    QString title() const;

    // ---- layer tree helpers ----
    void normalizeTree();
    int parentGroupIndex(int index) const;
    int layerDepth(const QString &id) const;
    bool isLockedByAncestor(const QString &id) const;
    QSet<QString> descendantIds(const QString &groupId) const;
    QImage renderGroupImage(const QString &groupId, const QRect &canvasRect) const;
    // Canvas rectangle of the layer's visible pixels (alpha times the enabled mask); cached per
    // layer id, version and image.
    QRect contentBounds(const Layer &layer);
    // Content rectangle of a layer by id: groups unite their pixel descendants, adjustment layers
    // give their whole rectangle.
    QRect layerBounds(const QString &id);
    // Places a new layer next to the anchor (above it, or as the top child of an expanded group).
    // No history, no signals: callers do both.
    void insertLayerRelative(Layer layer, const QString &anchorId);
    // The common entry for features that add a finished image as a new layer; the new layer
    // becomes active. An empty id when the image is null.
    QString insertImageLayer(const QString &name, const QImage &image, const QPoint &offset, const QImage &mask,
                             const QJsonObject &meta, const QString &anchorId, bool visible,
                             const QString &historyLabel);
    // A new layer id that no layer of the current list uses.
    QString freshLayerId() const;

    // ---- layer versions ----
    // Gives the layer a version no layer of this document object has had: versions come from one
    // ever-increasing counter, so an (id, version) pair never names two different pictures.
    void bumpVersion(Layer &layer);
    void bumpAllVersions();

    // ---- QML interface helpers ----
    void rebuildLayerRows();
    QImage layerThumbnail(const QString &layerId, const QSize &requestedSize, bool mask) const;
    QStringList blendModes() const;

    // ---- history ----
    void pushHistory(const QString &label);
    // The undo entry of a settings dialog's change (features/livelayers.cpp): nothing is pushed when
    // the change continues the series of the last one (the undo list is not empty, the redo list is,
    // the last entry has this label, mergeKey equals the key and the revision is still
    // mergeRevision), so the entry keeps the state from before the series; otherwise pushHistory.
    // The caller, after its change and markChanged, sets mergeKey to the key (the layer id) and
    // mergeRevision to the revision it reached.
    void pushHistoryMerged(const QString &label, const QString &mergeKey);
    void beginCompound(const QString &label);
    void endCompound();
    void cancelCompound();
    HistoryState snapshotState() const;
    void applySnapshot(const HistoryState &state);
    // A complete copy of a stored state with every spilled image loaded back; false with the
    // error text when an image cannot be loaded (out is then untouched).
    bool restoreEntry(const HistoryState &stored, HistoryState &out, QString &error) const;
    enum class HistoryDirection { Backward, Forward };
    bool stepHistory(HistoryDirection direction);

    // ---- history memory budget (document/historybudget.cpp) ----
    // Bytes of all distinct images the document holds: the live document, both history lists and
    // every parked tab with its lists (shared pixels counted once).
    qint64 historyMemoryBytes() const;
    // Caps the lists at 100 entries, spills old entries to the tile store until the images fit the
    // memory target, drops old entries when the disk cannot take them, and reports. Called from a
    // push or the end of a compound step (quiet), it emits historyCacheChanged only when it
    // changed something; the timer's trim 150 ms after the edit refreshes the figures anyway.
    void trimHistory(bool quiet = false);

    // ---- selection from shapes (marquee, lasso, paths, artboards) ----
    // The filled path combined with the selection by mode ("replace", "add", "subtract",
    // "intersect"); always one history entry.
    void selectShape(const QPainterPath &path, const QString &mode);
    void selectRect(const QRect &rect, const QString &mode, bool ellipse);

    // ---- pixel edits and live layers (features/livelayers.cpp) ----
    // The entry of every destructive pixel edit: resolves the layer (empty id = the active layer)
    // through findEditableLayer, refuses adjustment layers and groups with a notice (null, nothing
    // pushed), pushes the undo entry with the label and rasterises a live layer in place
    // (rasterizeLive, with its notice). Returns the layer in the current list; the caller changes
    // it, bumps its version and notifies. When `rasterized` is given it tells whether the layer was
    // rasterised: the entry then holds the live layer and must stay even if the edit changes no
    // pixel.
    Layer *beginPixelEdit(const QString &id, const QString &label, bool *rasterized = nullptr);
    // A live layer becomes plain pixels where it stands: "kind", "transform", "warps" and "filters"
    // leave the meta, the source image goes, and the notice names the layer. No history entry, no
    // version bump, no other signal; any other layer is left alone.
    void rasterizeLive(Layer &layer);
    // Renders a live layer's pixels from its settings: the text or shape renderer, or the smart
    // object's source; then meta "transform", the "warps" in order and the enabled smart "filters".
    // With a centre (canvas pixels) the new image is centred on it (halves away from zero), else its
    // top-left stays; a mask of another size is scaled to the new one. Bumps the version; no history,
    // no signal. False when any stage gives no image: the layer keeps its image, offset, mask and
    // version.
    bool rebuildLiveLayer(Layer &layer, std::optional<QPointF> centre = std::nullopt);
    // Applies a scale, a clockwise rotation in degrees and mirrors to a live layer through its
    // settings (meta "transform", or an affine entry after its warps) and renders it again about the
    // centre of its rectangle. False, with the layer unchanged, when a non-uniform scale meets a
    // rotation that is not a quarter turn, or when the rendering fails; callers then rasterise the
    // layer and transform its pixels.
    bool foldLiveTransform(Layer &layer, double scaleX, double scaleY, double rotation, bool flipH, bool flipV);
    void recordStep(const QJsonObject &step);

    // ---- appliers of results computed elsewhere (features/aiappliers.cpp) ----
    // A canvas-sized 8-bit matte becomes the layer's mask (multiplied into a mask it has) in one
    // undo entry with the label. False: no such layer or not editable (with the notice), a matte of
    // another size (silent), an adjustment layer (notice).
    bool applyMatteAsMask(const QString &id, const QImage &matte, const QString &label);
    // Enlarges the whole document by 2, 3 or 4 in one undo entry: a layer whose id maps to an image
    // of its scaled size takes that image, live layers fold the scale into their settings, the rest
    // are scaled smoothly; guides scale too, the selection and AI mask are cleared. False without a
    // change for another factor or a canvas side past 16384, and with a notice when a layer would
    // grow past what an image can hold.
    bool applyUpscale(int factor, const QMap<QString, QImage> &images);
    // A canvas-sized mask becomes the selection (none when it has no byte above 0) in one undo entry
    // with the label; true when a selection exists afterwards. A mask of another size changes
    // nothing.
    bool replaceSelection(const QImage &mask, const QString &label);

    // ---- adjustment preview (non-interactive form: preview then commit on one layer) ----
    bool applyAdjustment(const QString &id, const QVariantMap &settings);
    // The one-call form of a preview: on the layer `id` (empty = the active layer; an id no layer
    // has gives false) after cancelling any open preview, the preview is run and committed (or
    // cancelled when either fails), and the active layer is given back. Used by applyAdjustment
    // and applyWarp.
    bool applyPreviewed(const QString &id, const std::function<bool()> &preview);
    // The start of a pixel preview (adjustment or filter): the preview's target while one runs,
    // else the active layer, whose own lock (a locked group does not count), adjustment kind and
    // group kind are refused with the lock notice and the notices given; the layer list is then
    // saved and the preview started. The target's index in the current list, -1 when it is missing
    // or refused.
    int beginLayerPreview(const QString &adjustmentNotice, const QString &groupNotice);
    // The preview target's record as it was before the preview; null when there is none.
    const Layer *previewBaseLayer() const;

    // ---- filters (features/filters.cpp) ----
    // A filter result limited to the selection: unchanged without one; otherwise every pixel, at
    // canvas point (column + offset x, row + offset y), is mixed with the unfiltered pixel by the
    // selection byte there (0 outside the canvas) as mixRowBySelection does. The unfiltered image
    // has the filtered one's size; rows run in bands on the worker pool.
    QImage blendWithinSelection(QImage filtered, const QImage &unfiltered, const QPoint &offset) const;
    // The common road of the smart-filter commands (features/smartobjects.cpp): `change` edits a
    // copy of the layer's "filters" (false: nothing to do, quietly); the layer is rendered again
    // from its settings, and only then the undo entry with the label is pushed and the layer
    // replaced (structural change). An empty list removes the key.
    bool changeSmartFilters(const QString &id, const QString &label,
                            const std::function<bool(QJsonArray &filters)> &change);

    // ---- clone source, liquify and soft proofing (the canvas tools call these) ----
    // Opens a clone-stamp (or, with heal, a healing) stroke on the active layer at the press point
    // (features/clonesource.cpp). The samples are taken once: the visible composite with sampleAll,
    // else the active layer alone. The first stroke after setCloneSource fixes the offset from brush
    // to sample; later strokes keep it. The stroke continues through strokeTo and endBrushStroke.
    bool beginCloneStroke(bool heal, const QPointF &canvasPoint, double size, double hardness, double opacity,
                          bool sampleAll);
    // Where the source cross-hair belongs for the cursor: cursor + offset once it is fixed, else the
    // source itself; no point before a source is set.
    std::optional<QPointF> cloneSourcePosition(const QPointF &cursor) const;
    bool beginLiquify(const QString &mode, double size, double strength);
    void liquifyStroke(const QPointF &canvasPoint, double pressure);
    void endLiquifyStroke();
    QImage softProofImage(const QImage &image);

    // ---- files ----
    static bool isSupportedImageFile(const QString &path);
    // Writes the visible picture of a layer list as one image file through a save file
    // (io/imageexport.cpp); empty on success, else the error text. Touches no document.
    static QString writeExport(const QList<Layer> &layers, const QSize &canvasSize, const QString &path,
                               const QString &format, int quality, const std::shared_ptr<ExportState> &state,
                               const QString &colorSpace, const QColorSpace &proofSpace = QColorSpace());
    bool autosave();
    // Deletes the current tab's recovery copy and record (after a successful save).
    void removeAutosave();
    // Replaces the current tab's content with a project file (io/projectfile.cpp). Every check
    // runs before anything changes: on false the document is as it was and error says why.
    bool readProjectPackage(const QString &path, QString *error = nullptr);

    // ---- tabs (document/tabs.cpp) ----
    // The live members of the current tab as one record; images and lists are shared, not copied.
    TabState captureTabState() const;
    // Makes the record the live document, with its signals; emits no tabsChanged (callers do).
    void restoreTabState(const TabState &record);
    // Ends every open interactive edit and writes the recovery copy; false when that write failed.
    bool finishPendingEdits();
    // Drops the project lock of path unless a tab other than ignoredTab (-1: none) still shows that
    // file; for a tab that is closed or has turned to another file.
    void releaseProjectLockUnlessShown(const QString &path, int ignoredTab = -1);

    // ---- state read by tests, the view and the services ----
    QSize canvasSize() const { return size; }
    const QList<Layer> &layerList() const { return layers; }
    QImage selectionMask() const { return selection; }
    QImage aiMaskImage() const { return aiMask; }
    qint64 currentGeneration() const { return generation; }
    QString recoveryFolder() const { return recoveryDir; }
    QString currentRecoveryId() const { return recoveryId; }
    int undoCount() const { return int(undoStack.size()); }
    int redoCount() const { return int(redoStack.size()); }
    Mimbrel::ProjectSafety &projectSafety() { return safety; }
    Mimbrel::WorkspacePreferences &workspacePreferences() { return preferences; }

    // ---- property getters ----
    QObject *safetyObject() { return &safety; }
    QObject *preferencesObject() { return &preferences; }
    int width() const { return size.width(); }
    int height() const { return size.height(); }
    QAbstractItemModel *layerModelObject() { return &layerModel; }
    int layerCount() const { return int(layers.size()); }
    QString activeLayerId() const { return activeId; }
    bool hasSelection() const { return !selection.isNull(); }
    bool canUndo() const { return !undoStack.isEmpty(); }
    bool canRedo() const { return !redoStack.isEmpty(); }
    QString undoText() const { return undoStack.isEmpty() ? QString() : undoStack.last().label; }
    QString redoText() const { return redoStack.isEmpty() ? QString() : redoStack.last().label; }
    bool isDirty() const { return revision != savedRevision; }
    QString currentFilePath() const { return filePath; }
    QString currentLinkTarget() const { return linkTarget; }
    QString currentOriginPath() const { return originPath; }
    int currentRevision() const { return revision; }
    bool isAdjusting() const { return previewBackup.has_value(); }
    bool isExporting() const { return exporting; }
    double exportProgress() const { return exportPercent / 100.0; }
    bool exportIndeterminate() const { return exporting && exportPercent >= 75 && exportPercent <= 99; }
    QString currentExportStatus() const { return exportStatus; }
    QString currentExportPath() const { return exportPath; }
    QVariantList guideList() const { return guides; }
    QVariantList historyRows() const;
    int historyIndex() const { return int(undoStack.size()); }
    QVariantMap historyCache() const;
    QVariantList tabs() const;
    int currentTabIndex() const { return tabIndex; }
    bool anyDirty() const;
    bool blankTab() const;
    bool isRecordingAction() const { return recordingSteps.has_value(); }
    QVariantList recordedSteps() const;
    QVariantList savedActions() const;
    QVariantList artboards() const { return artboardList; }
    // The file name of the proof profile in use: the chosen one, else the system default.
    QString currentProofProfile() const;
    QVariantList currentPathPoints() const { return pathPoints; }
    bool isPathClosed() const { return pathClosed; }

    // ---- invokable methods, in the order QML sees them ----
    Q_INVOKABLE QVariantList preflight() const;
    Q_INVOKABLE QVariantList compareVersion(const QString &file);
    Q_INVOKABLE QString collectProject(const QUrl &destination);
    Q_INVOKABLE QVariantList recoveries() const;
    Q_INVOKABLE bool restoreRecovery(const QString &file);
    Q_INVOKABLE bool openLinked(const QString &file);
    Q_INVOKABLE void newDocument(int width, int height, const QColor &background = QColor(Qt::white));
    Q_INVOKABLE bool open(const QUrl &url);
    Q_INVOKABLE bool save(const QUrl &url = QUrl());
    Q_INVOKABLE bool exportImage(const QUrl &url, const QString &format, int quality = 92,
                                 const QString &colorSpace = QStringLiteral("srgb"));
    Q_INVOKABLE bool startExportImage(const QUrl &url, const QString &format, int quality = 92,
                                      const QString &colorSpace = QStringLiteral("srgb"));
    Q_INVOKABLE void cancelExport();
    Q_INVOKABLE int importImages(const QVariantList &urls);
    Q_INVOKABLE bool placeImage(const QUrl &url, const QString &name);
    // The layer drawn alone with its style, or a group's composite, cropped to its visible pixels
    // (features/layerpixels.cpp); null for a missing or adjustment layer and when nothing shows.
    Q_INVOKABLE QImage layerPixels(const QString &id) const;
    Q_INVOKABLE bool pasteImage(const QImage &image, const QString &name = QString());
    Q_INVOKABLE bool pasteFromClipboard();
    Q_INVOKABLE void copyToClipboard(bool merged = false);
    Q_INVOKABLE void revealFile() const;
    Q_INVOKABLE QString addLayer(const QString &name = QString(), const QColor &fill = QColor(Qt::transparent));
    Q_INVOKABLE QString duplicateLayer(const QString &id);
    Q_INVOKABLE bool removeLayer(const QString &id);
    Q_INVOKABLE bool mergeDown(const QString &id);
    Q_INVOKABLE bool mergeGroup(const QString &id);
    Q_INVOKABLE bool flatten();
    Q_INVOKABLE bool moveLayer(const QString &id, int index);
    Q_INVOKABLE bool setLayer(const QString &id, const QString &key, const QVariant &value);
    Q_INVOKABLE bool addMask(const QString &id, bool fromSelection = true);
    Q_INVOKABLE bool removeMask(const QString &id, bool apply);
    Q_INVOKABLE bool invertMask(const QString &id);
    Q_INVOKABLE QString addText(const QString &text, double x, double y, const QString &family, int pixelSize,
                                const QColor &color, bool bold = false);
    Q_INVOKABLE QString groupLayers(const QString &id);
    Q_INVOKABLE bool ungroup(const QString &id);
    Q_INVOKABLE bool moveStep(const QString &id, int delta);
    Q_INVOKABLE bool setParentGroup(const QString &id, const QString &groupId);
    Q_INVOKABLE QVariantList groupList() const;
    Q_INVOKABLE QString addTextLayer(const QVariantMap &settings, double x, double y);
    Q_INVOKABLE QString addShapeLayer(const QVariantMap &settings, double x, double y);
    Q_INVOKABLE bool updateVectorLayer(const QString &id, const QVariantMap &settings);
    Q_INVOKABLE QString addAdjustmentLayer(const QVariantMap &settings);
    Q_INVOKABLE bool setAdjustmentLayer(const QString &id, const QVariantMap &settings);
    Q_INVOKABLE QVariantMap layerMeta(const QString &id) const;
    Q_INVOKABLE bool setLayerStyle(const QString &id, const QVariantMap &style);
    Q_INVOKABLE bool convertToSmartObject(const QString &id);
    Q_INVOKABLE bool rasterizeLayer(const QString &id);
    Q_INVOKABLE bool convertPsdText(const QString &id);
    // Ends the merged series of pushHistoryMerged: the next settings change starts a new undo entry.
    Q_INVOKABLE void breakUndoMerge();
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselect();
    Q_INVOKABLE void invertSelection();
    Q_INVOKABLE void selectLayerPixels(const QString &id);
    Q_INVOKABLE void selectSimilar(const QPoint &point, int tolerance, const QString &mode, bool contiguous = true,
                                   bool sampleAll = true);
    Q_INVOKABLE bool clearSelected();
    Q_INVOKABLE bool fillSelected(const QColor &color);
    Q_INVOKABLE QString copySelectionToLayer(bool cut);
    Q_INVOKABLE bool cropToSelection();
    Q_INVOKABLE bool bucketFill(const QPoint &point, const QColor &color, int tolerance, bool sampleAll = false);
    Q_INVOKABLE bool modifySelection(const QString &op, int amount);
    Q_INVOKABLE bool selectColorRange(const QVariantMap &settings);
    Q_INVOKABLE bool refineSelection(const QVariantMap &settings);
    Q_INVOKABLE void endRefine();
    Q_INVOKABLE bool decontaminateEdges(const QString &id, int radius = 6, double amount = 1.0);
    Q_INVOKABLE bool resizeImage(int width, int height);
    Q_INVOKABLE bool resizeCanvas(int width, int height, const QString &anchor = QStringLiteral("center"));
    Q_INVOKABLE bool cropCanvas(const QRect &rect);
    Q_INVOKABLE bool rotateCanvas(int degrees);
    Q_INVOKABLE bool flipCanvas(bool horizontal);
    Q_INVOKABLE bool transformLayer(const QString &id, double scaleX, double scaleY, double rotation,
                                    bool flipH = false, bool flipV = false);
    Q_INVOKABLE bool previewAdjust(const QVariantMap &settings);
    Q_INVOKABLE bool commitAdjust();
    Q_INVOKABLE QVariantMap loadLut(const QUrl &url);
    Q_INVOKABLE void cancelAdjust();
    Q_INVOKABLE bool blurLayer(const QString &id, int radius);
    Q_INVOKABLE bool previewWarp(const QVariantMap &spec);
    Q_INVOKABLE bool applyWarp(const QString &id, const QVariantMap &spec);
    Q_INVOKABLE bool filterLayer(const QString &id, const QString &name, const QVariantMap &params);
    Q_INVOKABLE bool previewFilter(const QString &name, const QVariantMap &params);
    Q_INVOKABLE bool setSmartFilterEnabled(const QString &id, int index, bool enabled);
    Q_INVOKABLE bool removeSmartFilter(const QString &id, int index);
    Q_INVOKABLE QVariantList smartFilters(const QString &id) const;
    // The gradient tool: a linear, radial or reflected gradient over the active layer, weighted by
    // the selection, in one undo entry (features/gradient.cpp).
    Q_INVOKABLE bool fillGradient(const QPointF &a, const QPointF &b, const QColor &from, const QColor &to,
                                  const QString &type = QStringLiteral("linear"), double opacity = 1.0);
    Q_INVOKABLE void setCloneSource(const QPointF &canvasPoint);
    Q_INVOKABLE bool nudge(int dx, int dy);
    Q_INVOKABLE void clearAiMask();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void notify(const QString &text) { emit notice(text); }
    Q_INVOKABLE int addGuide(bool vertical, double position);
    Q_INVOKABLE bool moveGuide(int index, double position);
    Q_INVOKABLE bool removeGuide(int index);
    Q_INVOKABLE void clearGuides();
    Q_INVOKABLE bool configureHistoryCache(int memoryMiB, int diskMiB);
    Q_INVOKABLE bool jumpToHistory(int index);
    Q_INVOKABLE bool expandCanvas(int left, int top, int right, int bottom, bool markForFill = true);
    Q_INVOKABLE QString harmonizeLayer(const QString &id, double strength = 0.65, bool shadow = true);
    Q_INVOKABLE QVariantMap interpretText(const QString &text) const;
    Q_INVOKABLE int applyTextOps(const QVariantList &ops);
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE QVariantList stopRecording();
    Q_INVOKABLE bool saveAction(const QString &name, const QVariantList &steps);
    Q_INVOKABLE void removeAction(const QString &name);
    Q_INVOKABLE int playAction(const QVariantList &steps);
    Q_INVOKABLE QVariantMap runBatch(const QVariantList &steps, const QString &inputFolder,
                                     const QString &outputFolder, const QString &format = QStringLiteral("png"),
                                     int quality = 92, bool recursive = false);
    Q_INVOKABLE int addArtboard(const QString &name, const QRect &rect);
    Q_INVOKABLE bool removeArtboard(int index);
    Q_INVOKABLE void selectArtboard(int index);
    Q_INVOKABLE int exportArtboards(const QString &folder, const QString &format = QStringLiteral("png"),
                                    int quality = 92);
    Q_INVOKABLE bool setProofProfile(const QUrl &file);
    Q_INVOKABLE bool tabDirty(int index) const;
    Q_INVOKABLE void newTab(int width, int height, const QColor &background = QColor(Qt::white));
    Q_INVOKABLE bool switchTab(int index);
    Q_INVOKABLE bool closeTab(int index);
    Q_INVOKABLE bool openInNewTab(const QUrl &url);
    Q_INVOKABLE void setPath(const QVariantList &points, bool closed, const QString &label);
    Q_INVOKABLE void clearPath();
    Q_INVOKABLE bool pathToSelection(const QString &mode = QStringLiteral("replace"));
    Q_INVOKABLE bool strokePath(const QColor &color, double width);
    Q_INVOKABLE bool fillPath(const QColor &color);
    Q_INVOKABLE QString pathToShapeLayer(const QColor &fill, const QColor &stroke, double strokeWidth);
    Q_INVOKABLE bool selectionToPath();

    // ---- canvas edits ----
    // Brush strokes, layer drags, the eyedropper and the AI-mask lasso driven by the canvas view
    // (document/strokes.cpp, document/layermove.cpp, document/eyedropper.cpp). A gesture pushes one
    // history entry when it begins and drops exactly that entry again when it changed nothing.
    bool beginBrushStroke(const QString &tool, const QColor &color, double size, double hardness, double opacity,
                          bool editMask, const QVariantMap &options);
    void strokeTo(const QPointF &canvasPoint, double pressure, double tiltX, double tiltY);
    void endBrushStroke();
    bool strokeOpen() const { return brushStroke.isActive(); }
    // Enlarges the layer so that its image covers the whole canvas (new pixels transparent, new
    // mask area 255); the pixels stay where they are on the canvas. Emits nothing.
    void growLayerToCanvas(Layer &layer);
    bool beginLayerMove();
    void moveLayerTo(const QPoint &topLeft);
    void endLayerMove();
    bool layerMoveOpen() const { return !moveLayerId.isEmpty(); }
    // Ends an open brush stroke, liquify stroke and layer drag, each with its own history
    // handling. Whatever changes the layer list or the history outside the gesture calls this
    // first.
    void endCanvasGestures();
    QColor pickColor(const QPoint &canvasPoint) const;
    void lassoAiMask(const QPainterPath &canvasPath, bool subtract);

private:
    // The undo entry a gesture's begin pushed: the undo depth, revision and generation right after
    // the push. The entry is the gesture's own only while all three are unchanged.
    struct GestureEntry {
        qsizetype depth = -1;
        int revision = -1;
        qint64 generation = -1;
        bool keep = false; // begin changed the layer (a live layer was rasterised)
    };
    GestureEntry markGestureEntry() const;
    bool isGestureEntry(const GestureEntry &entry) const;
    GestureEntry strokeEntry;
    GestureEntry moveEntry;
    GestureEntry liquifyEntry;

signals:
    void structureChanged();
    void pixelsChanged(const QRect &canvasArea);
    void selectionChanged();
    void aiMaskChanged(const QRect &canvasArea);
    void aiWorkingChanged();
    void historyChanged();
    void historyCacheChanged();
    void fileChanged();
    void revisionChanged();
    void adjustingChanged();
    void exportChanged();
    void notice(const QString &text);
    void guidesChanged();
    void tabsChanged();
    void actionsChanged();
    void artboardsChanged();
    void proofChanged();
    void batchProgress(int done, int total, const QString &file);
    void pathChanged();

private:
    friend struct DocumentTestAccess; // tests build layer lists directly

    void initHistoryCache();
    // Tells the user that a feature has not been built into this version yet.
    void notAvailableYet() const;
    // Stores a new selection (null for none) with the revision and the selection signals.
    void storeSelection(QImage mask);
    // Takes back the history entry of a pixel edit that could not allocate its result.
    void dropFailedPixelEdit();
    // Canvas-wide commands: the end of every canvas size or orientation change.
    void announceCanvasChange();
    // One layer of a canvas-wide scale, prepared before anything changes (document/canvascommands.cpp).
    struct ScaledLayer {
        std::optional<Layer> folded; // a live layer that took the scale into its settings
        bool rasterize = false;      // a live layer that becomes pixels first
        QImage image;
        QImage mask;
        QPoint position;
    };
    // Every layer scaled by sx, sy onto its scaled rectangle (offset included): a layer whose id maps
    // to an image of exactly its scaled size takes that image, live layers fold the scale into their
    // settings, the rest are scaled smoothly with their masks. False, with a notice ending in
    // `refusal`, when a layer would pass the pixel limit of one image or cannot be allocated.
    bool prepareScaledLayers(double sx, double sy, const QMap<QString, QImage> &replacements, const QString &refusal,
                             QList<ScaledLayer> &prepared);
    // Puts the prepared layers in place of the current ones (after the history push).
    void applyScaledLayers(QList<ScaledLayer> &prepared);
    // Background export (io/backgroundexport.cpp): the 50 ms progress tick and the end of the job.
    void onExportTick();
    void onExportFinished();
    // The CMYK space of the proof profile, loaded on first use; invalid when there is no usable
    // profile (io/proofing.cpp).
    QColorSpace proofColorSpace();
    // The notice before a PSD export about what the PSD file cannot keep (io/imageexport.cpp).
    void psdExportNotice(const QString &format);

    // Members in declaration order: construction runs in this order, destruction in reverse.
    Mimbrel::WorkspacePreferences preferences;
    QString recoveryDir;
    QString recoveryId;
    int autosavedRevision = -1;
    bool recoveryOffTold = false; // a tab change has told the user that recovery copies are off
    std::unique_ptr<QLockFile> recoveryLock;
    QTimer autosaveTimer;
    Mimbrel::ProjectSafety safety;
    std::shared_ptr<ExportState> exportState;
    QFuture<QString> exportFuture;
    bool exporting = false;
    int exportPercent = 0;
    QString exportStatus;
    QString exportPath;
    QList<TabState> tabStates{TabState()};
    int tabIndex = 0;
    QVariantList pathPoints;
    bool pathClosed = false;
    std::unique_ptr<HistoryTiles> historyTiles;
    QTimer historyTrimTimer;
    qint64 historyMemoryTarget = 536870912;
    QString historyCacheMessage;
    QMap<QString, QPoint> moveChildStarts;
    QSize size{1920, 1080};
    QList<Layer> layers;
    QString activeId;
    QString filePath;
    QString linkTarget;
    QString originPath;
    QImage selection;
    QImage aiMask;
    QMap<QString, QImage> aiWorking;
    VariantListModel layerModel;
    QList<HistoryEntry> undoStack;
    QList<HistoryEntry> redoStack;
    int revision = 0;
    int savedRevision = 0;
    int compoundDepth = 0;
    qint64 generation = 0;
    BrushStroke brushStroke;
    QString strokeLayerId;
    bool strokeOnMask = false;
    bool strokeOnAiMask = false;
    QRect strokeDirty;
    QString moveLayerId;
    std::optional<QList<Layer>> previewBackup;
    QString previewLayerId;
    QString previewLabel = QStringLiteral("色調補正");
    std::optional<QJsonObject> previewWarpSpec;
    std::optional<QJsonObject> previewSmartFilter;
    QImage refineBase;
    std::optional<QJsonArray> recordingSteps;
    bool playing = false;
    QVariantList artboardList;
    QString proofProfilePath; // chosen by the user; empty = the system default applies
    QColorSpace proofSpace;   // loaded from the profile; invalid = not loaded or not usable
    SoftProofCache softProof;
    QVariantMap previewSettings;
    QJsonObject previewFilterEntry;
    int refineRevision = -1;
    QRect previewWarpRect;
    QHash<QString, BoundsCacheEntry> boundsCache;
    LiquifyField liquify;
    QString liquifyLayerId;
    QString liquifyMode;
    int liquifyVersion = -1;
    double liquifySize = 100.0;
    double liquifyStrength = 0.5;
    QPointF liquifyLastPoint;
    bool liquifyActive = false;
    bool liquifyHasLast = false;
    QRect liquifyArea;
    std::optional<QPointF> cloneSource;
    std::optional<QPointF> cloneOffset;
    QImage cloneSample;
    QVariantList guides;
    bool healStroke = false;
    QPoint moveStart;
    // The merged series of settings changes (pushHistoryMerged): the layer id of the last merged
    // change (empty = none) and the revision right after it (-1 = none).
    QString mergeKey;
    int mergeRevision = -1;
    // The adjustment layer whose adding the last recorded step describes: while recording, edits of
    // that layer rewrite the step's settings instead of recording steps of their own.
    QString recordedAdjustmentId;
    // Source of every layer version handed out by this document object (all tabs).
    int versionCounter = 0;
};

} // namespace Canvas

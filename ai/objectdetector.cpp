/*
 * Turns a list of detected objects into the document's AI mask, according to the classes the user
 * ticks. A finished run delivers its outcome through the watcher, applyDetectionOutcome stores it,
 * and ticking classes or changing the shape repaints the mask in selectDetectedObjects. The user's
 * own marks are held apart from the detector's, so a repaint starts from the former and adds the
 * latter. Document signals keep this state current: edits to the mask refresh the user's part, and
 * a changed image discards the detections. detect() itself starts no run and only reports that
 * detection is unavailable.
 */
#include "ai/objectdetector.h"

#include "ai/detectionengine.h"
#include "ai/detectionmodels.h"
#include "document/document.h"
#include "raster/masks.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

const QString notAvailableText = QStringLiteral("物体検出は、このバージョンではまだ使えません");

QImage asGrey(const QImage &image)
{
    return image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
}

// The maximum over a square window of side 2 * radius + 1, clipped at the image's edges; done as a
// row pass followed by a column pass.
QImage maxOverSquare(const QImage &mask, int radius)
{
    // The two passes give the same result as a full square scan at lower cost: with radius 16 a
    // pixel reads at most 33 + 33 values instead of 33 * 33 = 1089. At x = 0 with radius 1 the
    // window is just columns 0 and 1.
    const int w = mask.width();
    const int h = mask.height();
    QImage rows(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        const uchar *src = mask.constScanLine(y);
        uchar *dst = rows.scanLine(y);
        for (int x = 0; x < w; ++x) {
            uchar best = 0;
            for (int i = std::max(0, x - radius), end = std::min(w - 1, x + radius); i <= end; ++i)
                best = std::max(best, src[i]);
            dst[x] = best;
        }
    }
    QImage result(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar *dst = result.scanLine(y);
        std::fill(dst, dst + w, uchar(0));
        for (int j = std::max(0, y - radius), end = std::min(h - 1, y + radius); j <= end; ++j) {
            const uchar *src = rows.constScanLine(j);
            for (int x = 0; x < w; ++x)
                dst[x] = std::max(dst[x], src[x]);
        }
    }
    return result;
}

// target = max(target, source) over source's size, with source's top-left at offset.
void addMaxAt(QImage &target, const QImage &source, const QPoint &offset)
{
    // Clipping to the target lets the offset be negative or the source overhang. With offset x =
    // -2, area starts at column 0 and src at column 2. Both images must hold one byte per pixel.
    const QRect area = QRect(offset, source.size()) & target.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar *src = source.constScanLine(y - offset.y()) + (area.left() - offset.x());
        uchar *dst = target.scanLine(y) + area.left();
        for (int x = 0; x < area.width(); ++x)
            dst[x] = std::max(dst[x], src[x]);
    }
}

} // namespace

QImage detectionsToMask(const QSize &canvasSize, const QList<ObjectDetector::Detection> &detections,
                        const QSet<int> &checkedClasses, bool box)
{
    QImage result = filledMask(canvasSize, 0);
    const QRect canvas(QPoint(0, 0), canvasSize);
    for (const ObjectDetector::Detection &detection : detections) {
        if (!checkedClasses.contains(detection.classId))
            continue;
        const double bw = detection.box.width();
        const double bh = detection.box.height();
        if (box) {
            // The margin is 5% of the side but at least 3 pixels: a box 100 wide and 40 high grows
            // by 5 left and right and by 3 (not 2) above and below. toAlignedRect then rounds
            // outwards, so partly covered pixels are included.
            const double gx = std::max(0.05 * bw, 3.0);
            const double gy = std::max(0.05 * bh, 3.0);
            const QRect area = detection.box.adjusted(-gx, -gy, gx, gy).toAlignedRect() & canvas;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                uchar *line = result.scanLine(y) + area.left();
                std::fill(line, line + area.width(), uchar(255));
            }
            continue;
        }
        // Without a mask there is no outline to draw, so the object adds nothing in this shape; it
        // is not replaced by its box.
        if (detection.mask.isNull())
            continue;
        // The outline grows by 1% of the longer box side, held between 3 and 16 pixels: 200 gives
        // 2 and becomes 3, 800 gives 8, 2000 gives 20 and becomes 16.
        const int radius = std::clamp(int(std::lround(0.01 * std::max(bw, bh))), 3, 16);
        // The working area is the mask's rectangle plus the radius on each side, because the
        // maximum cannot spread past the edge of its image. With maskRect starting at x = 2 and
        // radius 3, the canvas clips the left edge from -1 to 0, and the mask lands at x = 2
        // inside local.
        const QRect region = detection.maskRect.adjusted(-radius, -radius, radius, radius) & canvas;
        if (region.isEmpty())
            continue;
        QImage local = filledMask(region.size(), 0);
        addMaxAt(local, asGrey(detection.mask), detection.maskRect.topLeft() - region.topLeft());
        // Taking the maximum makes overlapping objects merge, whatever their order in the list.
        addMaxAt(result, maxOverSquare(local, radius), region.topLeft());
    }
    return result;
}

ObjectDetector::ObjectDetector(Document *document, QObject *parent)
    : QObject(parent), m_document(document), m_engine(std::make_shared<Engine>()), m_status(notAvailableText)
{
    // document must not be null: its signals are connected here and its methods are called without
    // a check.
    connect(&m_watcher, &QFutureWatcher<Outcome>::finished, this, &ObjectDetector::applyDetectionOutcome);
    connect(m_document, &Document::structureChanged, this, &ObjectDetector::dropStaleDetections);
    connect(m_document, &Document::aiMaskChanged, this, &ObjectDetector::syncBaseMask);
}

ObjectDetector::~ObjectDetector()
{
    // Blocks until the watched run has ended, so that run cannot outlive this object.
    m_watcher.waitForFinished();
}

void ObjectDetector::setModel(const QString &value)
{
    if (m_busy || value == m_model || !isValidModelKey(value))
        return;
    // Class ids get their names from the model, so results of the old one must go before the key
    // changes. clear() emits changed while the old key is still set; the emit below announces the
    // new one.
    clear();
    {
        QMutexLocker lock(&m_keyMutex);
        m_model = value;
    }
    // A model without outlines forces the box shape. Going back to one that has them does not
    // restore "outline"; setShape has to ask for it.
    if (!supportsOutline())
        m_shape = QStringLiteral("box");
    emit changed();
}

void ObjectDetector::setShape(const QString &value)
{
    if (value == m_shape || (value != QLatin1String("outline") && value != QLatin1String("box"))
        || (value == QLatin1String("outline") && !supportsOutline()))
        return;
    m_shape = value;
    // selectDetectedObjects emits changed itself, hence the else. With nothing ticked there is no
    // detector area to redraw, so the mask and its history stay untouched.
    if (!m_checkedClasses.isEmpty() && !m_detections.isEmpty())
        selectDetectedObjects();
    else
        emit changed();
}

QVariantList ObjectDetector::categories() const
{
    struct Entry {
        int id;
        int count;
        float best;
    };
    QList<Entry> entries;
    for (const Detection &detection : m_detections) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry &entry) { return entry.id == detection.classId; });
        if (it == entries.end()) {
            entries.append({detection.classId, 1, detection.score});
        } else {
            ++it->count;
            it->best = std::max(it->best, detection.score);
        }
    }
    // More frequent classes come first, and equal counts are ordered by best score: 3 hits with
    // best 0.9 precede 3 hits with best 0.7. Full ties keep the order in which the classes first
    // appear in the detections.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.count != b.count ? a.count > b.count : a.best > b.best;
    });
    QVariantList list;
    for (const Entry &entry : entries)
        list.append(QVariantMap{{QStringLiteral("id"), entry.id},
                                {QStringLiteral("name"), categoryName(entry.id)},
                                {QStringLiteral("count"), entry.count},
                                {QStringLiteral("checked"), m_checkedClasses.contains(entry.id)}});
    return list;
}

QString ObjectDetector::device() const
{
    // The returned string is copied before the lock is released.
    QMutexLocker lock(&m_engine->mutex);
    return m_engine->device;
}

bool ObjectDetector::available() const
{
    return false; // the detect job is not in this version, whatever model files exist
}

bool ObjectDetector::supportsOutline() const
{
    return modelSupportsOutline(m_model);
}

QString ObjectDetector::categoryName(int classId) const
{
    return detectionCategoryName(m_model, classId);
}

void ObjectDetector::resetEngine()
{
    if (m_busy)
        return;
    {
        QMutexLocker lock(&m_keyMutex);
        // The engine is replaced, not altered, so another holder of the old shared pointer keeps a
        // valid object. Detections and ticks stay as they are.
        m_engine = std::make_shared<Engine>();
    }
    emit changed();
}

bool ObjectDetector::detect()
{
    if (m_busy)
        return false;
    m_status = notAvailableText;
    emit changed();
    m_document->notify(notAvailableText);
    return false;
}

QVariantList ObjectDetector::modelOptions() const
{
    return detectionModelOptions();
}

void ObjectDetector::setCategory(int classId, bool on)
{
    if (m_busy || m_detections.isEmpty())
        return;
    if (on)
        m_checkedClasses.insert(classId);
    else
        m_checkedClasses.remove(classId);
    // The mask is rebuilt from the whole set of ticks, so unticking one class keeps areas it
    // shares with another ticked class.
    selectDetectedObjects();
}

void ObjectDetector::setAll(bool on)
{
    if (m_busy || m_detections.isEmpty())
        return;
    // Starting from an empty set means that switching off leaves no class ticked, and the repaint
    // then falls back to the user's own marks.
    m_checkedClasses.clear();
    if (on)
        for (const Detection &detection : m_detections)
            m_checkedClasses.insert(detection.classId);
    selectDetectedObjects();
}

void ObjectDetector::clear()
{
    // Only the detector's own state is reset; the AI mask already in the document is not touched.
    m_detections.clear();
    m_checkedClasses.clear();
    m_baseMask = QImage();
    m_detectorMask = QImage();
    // Nothing can be detected in this version, and the status keeps saying so.
    m_status = notAvailableText;
    emit changed();
}

void ObjectDetector::applyDetectionOutcome()
{
    const Outcome outcome = m_watcher.result();
    // Cleared before the signals go out, because setCategory, setAll and setModel do nothing while
    // busy.
    m_busy = false;
    m_document->setAiWorkingPreview(QStringLiteral("detect"), false, QImage());

    if (!outcome.error.isEmpty()) {
        m_status = outcome.error;
        emit changed();
        m_document->notify(outcome.error);
        emit finished(false, outcome.error);
        return;
    }
    // Boxes and masks are in the pixel coordinates of the image the run started with, so a
    // different generation or canvas size makes them useless. The outcome is dropped before it
    // reaches m_detections.
    if (m_document->currentGeneration() != m_startGeneration || m_document->canvasSize() != m_startSize) {
        m_status = QStringLiteral("画像が変わったため、検出結果を使いませんでした");
        emit changed();
        emit finished(false, m_status);
        return;
    }
    m_detections = outcome.detections;
    // Finding nothing is still a success: finished reports true, and only the status text differs.
    if (m_detections.isEmpty()) {
        m_status = QStringLiteral("見つかりませんでした");
    } else {
        // The set counts distinct classes: detections of classes 1, 1 and 5 are reported as 2
        // kinds and 3 objects.
        QSet<int> kinds;
        for (const Detection &detection : m_detections)
            kinds.insert(detection.classId);
        m_status = QStringLiteral("%1種類・%2個見つかりました。消したい種類を選んでください")
                       .arg(kinds.size())
                       .arg(m_detections.size());
    }
    emit changed();
    emit finished(true, QString());
}

void ObjectDetector::dropStaleDetections()
{
    // A structure change that leaves both generation and size alone keeps the detections and
    // ticks.
    if (!m_detections.isEmpty()
        && (m_document->currentGeneration() != m_startGeneration || m_document->canvasSize() != m_startSize))
        clear();
}

void ObjectDetector::syncBaseMask()
{
    // Changes made by selectDetectedObjects are skipped, since it has already set both masks.
    if (m_writingMask || m_detections.isEmpty())
        return;
    if (!m_document->hasAiMask()) {
        // With the mask gone, the ticks would claim areas that are no longer marked, so they go
        // too; the detections stay and can be ticked again.
        m_checkedClasses.clear();
        m_baseMask = QImage();
        m_detectorMask = QImage();
        emit changed();
        return;
    }
    // The user's own marks: the AI mask without what the detector put there.
    m_baseMask = asGrey(m_document->aiMaskImage()).copy();
    // Sizes must match for the pixel-by-pixel comparison; with no detector mask yet, the whole AI
    // mask counts as the user's. A pixel marked by both is treated as the detector's, so it
    // disappears when that class is unticked.
    if (m_detectorMask.size() == m_baseMask.size()) {
        for (int y = 0; y < m_baseMask.height(); ++y) {
            const uchar *detector = m_detectorMask.constScanLine(y);
            uchar *base = m_baseMask.scanLine(y);
            for (int x = 0; x < m_baseMask.width(); ++x)
                if (detector[x] > 0)
                    base[x] = 0;
        }
    }
}

void ObjectDetector::selectDetectedObjects()
{
    const QSize canvas = m_document->canvasSize();
    const QImage chosen =
        detectionsToMask(canvas, m_detections, m_checkedClasses, m_shape == QLatin1String("box"));
    // Starting from the user's marks rather than the current AI mask is what lets unticking remove
    // an object. A base of another size cannot be combined, so an empty mask takes its place.
    QImage combined = m_baseMask.size() == canvas ? m_baseMask.copy() : filledMask(canvas, 0);
    addMaxAt(combined, chosen, QPoint(0, 0));
    m_detectorMask = chosen;

    // Without this flag a change signal from the write would reach syncBaseMask, which would cut
    // the new detector area out of the user's marks, or clear the ticks when the mask is removed.
    m_writingMask = true;
    if (!isMaskEmpty(combined))
        m_document->setAiMaskWithHistory(combined, QStringLiteral("物体検出で範囲を指定"));
    else if (m_document->hasAiMask())
        m_document->setAiMaskWithHistory(QImage(), QStringLiteral("物体検出の範囲を解除"));
    m_writingMask = false;
    emit changed();
}

} // namespace Canvas

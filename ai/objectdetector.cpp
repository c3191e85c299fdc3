#include "ai/objectdetector.h"

#include "document/document.h"
#include "raster/masks.h"

#include <QMap>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

const QString notAvailableText = QStringLiteral("物体検出は、このバージョンではまだ使えません");

const QStringList &builtInModelKeys()
{
    static const QStringList keys = {QStringLiteral("yolo26-seg"), QStringLiteral("fast"), QStringLiteral("standard"),
                                     QStringLiteral("accurate")};
    return keys;
}

// The Japanese names of the COCO categories the built-in models find.
QString cocoCategoryName(int id)
{
    static const QMap<int, QString> names = [] {
        static const struct {
            int id;
            const char16_t *name;
        } table[] = {
            {1, u"人物"}, {2, u"自転車"}, {3, u"自動車"}, {4, u"バイク"}, {5, u"飛行機"}, {6, u"バス"},
            {7, u"列車"}, {8, u"トラック"}, {9, u"ボート"}, {10, u"信号機"}, {11, u"消火栓"},
            {13, u"一時停止標識"}, {14, u"パーキングメーター"}, {15, u"ベンチ"}, {16, u"鳥"}, {17, u"猫"},
            {18, u"犬"}, {19, u"馬"}, {20, u"羊"}, {21, u"牛"}, {22, u"象"}, {23, u"熊"}, {24, u"シマウマ"},
            {25, u"キリン"}, {27, u"リュック"}, {28, u"傘"}, {31, u"ハンドバッグ"}, {32, u"ネクタイ"},
            {33, u"スーツケース"}, {34, u"フリスビー"}, {35, u"スキー板"}, {36, u"スノーボード"},
            {37, u"スポーツボール"}, {38, u"凧"}, {39, u"野球バット"}, {40, u"野球グローブ"},
            {41, u"スケートボード"}, {42, u"サーフボード"}, {43, u"テニスラケット"}, {44, u"ボトル"},
            {46, u"ワイングラス"}, {47, u"カップ"}, {48, u"フォーク"}, {49, u"ナイフ"}, {50, u"スプーン"},
            {51, u"ボウル"}, {52, u"バナナ"}, {53, u"りんご"}, {54, u"サンドイッチ"}, {55, u"オレンジ"},
            {56, u"ブロッコリー"}, {57, u"にんじん"}, {58, u"ホットドッグ"}, {59, u"ピザ"}, {60, u"ドーナツ"},
            {61, u"ケーキ"}, {62, u"椅子"}, {63, u"ソファ"}, {64, u"鉢植え"}, {65, u"ベッド"},
            {67, u"ダイニングテーブル"}, {70, u"トイレ"}, {72, u"テレビ"}, {73, u"ノートパソコン"},
            {74, u"マウス"}, {75, u"リモコン"}, {76, u"キーボード"}, {77, u"携帯電話"}, {78, u"電子レンジ"},
            {79, u"オーブン"}, {80, u"トースター"}, {81, u"流し台"}, {82, u"冷蔵庫"}, {84, u"本"},
            {85, u"時計"}, {86, u"花瓶"}, {87, u"はさみ"}, {88, u"ぬいぐるみ"}, {89, u"ドライヤー"},
            {90, u"歯ブラシ"},
        };
        QMap<int, QString> map;
        for (const auto &entry : table)
            map.insert(entry.id, QString::fromUtf16(entry.name));
        return map;
    }();
    return names.value(id);
}

QImage asGrey(const QImage &image)
{
    return image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
}

// The maximum over a square window of side 2 * radius + 1, clipped at the image's edges; done as a
// row pass followed by a column pass.
QImage maxOverSquare(const QImage &mask, int radius)
{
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
            const double gx = std::max(0.05 * bw, 3.0);
            const double gy = std::max(0.05 * bh, 3.0);
            const QRect area = detection.box.adjusted(-gx, -gy, gx, gy).toAlignedRect() & canvas;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                uchar *line = result.scanLine(y) + area.left();
                std::fill(line, line + area.width(), uchar(255));
            }
            continue;
        }
        if (detection.mask.isNull())
            continue;
        const int radius = std::clamp(int(std::lround(0.01 * std::max(bw, bh))), 3, 16);
        const QRect region = detection.maskRect.adjusted(-radius, -radius, radius, radius) & canvas;
        if (region.isEmpty())
            continue;
        QImage local = filledMask(region.size(), 0);
        addMaxAt(local, asGrey(detection.mask), detection.maskRect.topLeft() - region.topLeft());
        addMaxAt(result, maxOverSquare(local, radius), region.topLeft());
    }
    return result;
}

ObjectDetector::ObjectDetector(Document *document, QObject *parent)
    : QObject(parent), m_document(document), m_engine(std::make_shared<Engine>()), m_status(notAvailableText)
{
    connect(&m_watcher, &QFutureWatcher<Outcome>::finished, this, &ObjectDetector::applyDetectionOutcome);
    connect(m_document, &Document::structureChanged, this, &ObjectDetector::dropStaleDetections);
    connect(m_document, &Document::aiMaskChanged, this, &ObjectDetector::syncBaseMask);
}

ObjectDetector::~ObjectDetector()
{
    m_watcher.waitForFinished();
}

void ObjectDetector::setModel(const QString &value)
{
    // Trained models of the model library are not offered in this version: only built-in keys.
    if (m_busy || value == m_model || !builtInModelKeys().contains(value))
        return;
    clear();
    m_model = value;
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
    QMutexLocker lock(&m_engine->mutex);
    return m_engine->device;
}

bool ObjectDetector::available() const
{
    return false; // no detection model runs in this version
}

bool ObjectDetector::supportsOutline() const
{
    return builtInModelKeys().contains(m_model);
}

QString ObjectDetector::categoryName(int classId) const
{
    if (m_model.startsWith(QLatin1String("custom:")))
        return QString(); // trained models' labels are not read in this version
    return cocoCategoryName(classId);
}

void ObjectDetector::resetEngine()
{
    if (m_busy)
        return;
    m_engine = std::make_shared<Engine>();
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
    static const char16_t *const texts[] = {u"YOLO26m-seg（輪郭）", u"速度重視", u"標準", u"精度重視"};
    QVariantList options;
    for (int i = 0; i < builtInModelKeys().size(); ++i)
        options.append(QVariantMap{{QStringLiteral("value"), builtInModelKeys().at(i)},
                                   {QStringLiteral("text"), QString::fromUtf16(texts[i])}});
    return options;
}

void ObjectDetector::setCategory(int classId, bool on)
{
    if (m_busy || m_detections.isEmpty())
        return;
    if (on)
        m_checkedClasses.insert(classId);
    else
        m_checkedClasses.remove(classId);
    selectDetectedObjects();
}

void ObjectDetector::setAll(bool on)
{
    if (m_busy || m_detections.isEmpty())
        return;
    m_checkedClasses.clear();
    if (on)
        for (const Detection &detection : m_detections)
            m_checkedClasses.insert(detection.classId);
    selectDetectedObjects();
}

void ObjectDetector::clear()
{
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
    m_busy = false;
    m_document->setAiWorkingPreview(QStringLiteral("detect"), false, QImage());

    if (!outcome.error.isEmpty()) {
        m_status = outcome.error;
        emit changed();
        m_document->notify(outcome.error);
        emit finished(false, outcome.error);
        return;
    }
    if (m_document->currentGeneration() != m_startGeneration || m_document->canvasSize() != m_startSize) {
        m_status = QStringLiteral("画像が変わったため、検出結果を使いませんでした");
        emit changed();
        emit finished(false, m_status);
        return;
    }
    m_detections = outcome.detections;
    if (m_detections.isEmpty()) {
        m_status = QStringLiteral("見つかりませんでした");
    } else {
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
    if (!m_detections.isEmpty()
        && (m_document->currentGeneration() != m_startGeneration || m_document->canvasSize() != m_startSize))
        clear();
}

void ObjectDetector::syncBaseMask()
{
    if (m_writingMask || m_detections.isEmpty())
        return;
    if (!m_document->hasAiMask()) {
        m_checkedClasses.clear();
        m_baseMask = QImage();
        m_detectorMask = QImage();
        emit changed();
        return;
    }
    // The user's own marks: the AI mask without what the detector put there.
    m_baseMask = asGrey(m_document->aiMaskImage()).copy();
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
    QImage combined = m_baseMask.size() == canvas ? m_baseMask.copy() : filledMask(canvas, 0);
    addMaxAt(combined, chosen, QPoint(0, 0));
    m_detectorMask = chosen;

    m_writingMask = true;
    if (!isMaskEmpty(combined))
        m_document->setAiMaskWithHistory(combined, QStringLiteral("物体検出で範囲を指定"));
    else if (m_document->hasAiMask())
        m_document->setAiMaskWithHistory(QImage(), QStringLiteral("物体検出の範囲を解除"));
    m_writingMask = false;
    emit changed();
}

} // namespace Canvas

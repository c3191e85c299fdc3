#include "ai/inpainter.h"

#include "ai/ortsession.h"
#include "document/document.h"
#include "raster/masks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Canvas {

struct Inpainter::Engine {
    QMutex mutex; // held for each model run, from the session check through a retry
    std::unique_ptr<Ort::Env> environment; // made on first use
    std::unique_ptr<Ort::Session> session;
    QString device;    // "GPU" or "CPU" once the session exists; written with both mutexes held
    QString loadError; // sticky: every later load fails with it until the engine is replaced
    // Guards reads of `device` from the GUI thread, which must not wait for a run to end.
    mutable QMutex deviceMutex;

    void setDevice(const QString &value)
    {
        QMutexLocker lock(&deviceMutex);
        device = value;
    }
};

namespace {

constexpr int kPatchSide = 512;
constexpr int kPatchPixels = kPatchSide * kPatchSide;
constexpr int kMaxRegions = 24;

const QString kStage = QStringLiteral("canvas_inpaint");
const QString kBusyText = QStringLiteral("AIで消す処理を実行中です");
const QString kMissingModelText = QStringLiteral("AIで消すためのモデルが見つかりません。再インストールしてください");
const QString kNoMarkText = QStringLiteral("消す範囲を塗るか、囲んで指定してください");
const QString kNoLayerText = QStringLiteral("レイヤーを選択してください");
const QString kRunFailedPrefix = QStringLiteral("AIで消す処理に失敗しました：");
const QString kWorkingStatus = QStringLiteral("LaMaで補完しています…");
const QString kStaleNotice = QStringLiteral("編集対象が変わったため、消去結果を適用しませんでした");
const QString kStaleMessage = QStringLiteral("編集対象が変更されました");
const QString kLayerName = QStringLiteral("AIで消去");
const QString kHistoryLabel = QStringLiteral("AIで消す");
const QString kWorkingTool = QStringLiteral("erase");

// The model's only symbolic dimension, fixed so that the runtime can plan for one picture.
constexpr OrtFreeDimension kBatchOfOne[] = {{"batch", 1}};

using Engine = Inpainter::Engine;
using Result = Inpainter::Result;

Result failure(const QString &error)
{
    Result result;
    result.error = error;
    return result;
}

// A canvas-sized Grayscale8 copy of the mask (a mask of another size keeps its top-left part).
QImage canvasMask(const QImage &mask, const QSize &size)
{
    const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    if (grey.size() == size)
        return grey.copy();
    QImage out = filledMask(size, 0);
    const int rows = std::min(size.height(), grey.height());
    const int bytes = std::min(size.width(), grey.width());
    for (int y = 0; y < rows; ++y)
        std::memcpy(out.scanLine(y), grey.constScanLine(y), size_t(bytes));
    return out;
}

// With the engine's mutex held: makes sure a session exists, GPU first unless the CPU is forced.
bool ensureInpaintSession(Engine &engine)
{
    if (engine.session)
        return true;
    if (!engine.loadError.isEmpty())
        return false;
    const QString path = Inpainter::modelPath();
    if (!QFileInfo(path).isFile()) {
        engine.loadError = kMissingModelText;
        return false;
    }
    try {
        if (!engine.environment)
            engine.environment = createOrtEnv(ortToolInfo(OrtTool::Inpaint).logId);
        OrtDeviceSession built = openOrtSession(*engine.environment, path, !ortCpuForced(), kStage, kBatchOfOne);
        engine.session = std::move(built.session);
        engine.setDevice(built.device);
        return true;
    } catch (const std::exception &error) {
        engine.loadError = ortToolInfo(OrtTool::Inpaint).failurePrefix + ortErrorText(error, 200);
        reportOrtDiagnostic(kStage, QStringLiteral("load"), engine.loadError);
        return false;
    }
}

// One model run on the prepared tensors; the output planes become an opaque picture.
QImage runLama(Engine &engine, std::vector<float> &image, std::vector<float> &mask)
{
    const OrtInput inputs[] = {
        {"image", image.data(), image.size(), {1, 3, kPatchSide, kPatchSide}},
        {"mask", mask.data(), mask.size(), {1, 1, kPatchSide, kPatchSide}},
    };
    const std::vector<float> output =
        runOrtSession(*engine.session, engine.device, inputs, "output", size_t(3) * kPatchPixels);

    const auto toByte = [](float value) {
        if (!(value > 0.0f)) // also NaN
            return 0;
        if (value >= 255.0f)
            return 255;
        return int(std::lround(value));
    };
    QImage picture(kPatchSide, kPatchSide, QImage::Format_RGB32);
    const float *red = output.data();
    const float *green = red + kPatchPixels;
    const float *blue = green + kPatchPixels;
    for (int y = 0; y < kPatchSide; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        const int row = y * kPatchSide;
        for (int x = 0; x < kPatchSide; ++x)
            line[x] = qRgb(toByte(red[row + x]), toByte(green[row + x]), toByte(blue[row + x]));
    }
    return picture;
}

struct Patch {
    QImage image;
    QString error;
};

// One 512 x 512 model run with the engine's mutex held from the session check through a retry on
// the CPU after a failed GPU run.
Patch inpaintPatch(Engine &engine, const QImage &image, const QImage &mask)
{
    QMutexLocker lock(&engine.mutex);
    if (!ensureInpaintSession(engine))
        return {QImage(), engine.loadError};

    std::vector<float> imageTensor(size_t(3) * size_t(kPatchPixels));
    std::vector<float> maskTensor(static_cast<size_t>(kPatchPixels));
    float *red = imageTensor.data();
    float *green = red + kPatchPixels;
    float *blue = green + kPatchPixels;
    for (int y = 0; y < kPatchSide; ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const uchar *marks = mask.constScanLine(y);
        const int row = y * kPatchSide;
        for (int x = 0; x < kPatchSide; ++x) {
            red[row + x] = float(qRed(pixels[x])) / 255.0f;
            green[row + x] = float(qGreen(pixels[x])) / 255.0f;
            blue[row + x] = float(qBlue(pixels[x])) / 255.0f;
            maskTensor[size_t(row + x)] = marks[x] != 0 ? 1.0f : 0.0f;
        }
    }

    try {
        return {runLama(engine, imageTensor, maskTensor), QString()};
    } catch (const std::exception &error) {
        if (engine.device == QLatin1String("GPU")) {
            reportOrtDiagnostic(kStage, QStringLiteral("gpu_failed"), ortErrorText(error, 300));
            try {
                engine.session = createOrtSession(*engine.environment, Inpainter::modelPath(), false, kBatchOfOne);
                engine.setDevice(QStringLiteral("CPU"));
                return {runLama(engine, imageTensor, maskTensor), QString()};
            } catch (const std::exception &again) {
                return {QImage(), kRunFailedPrefix + ortErrorText(again, 200)};
            }
        }
        const QString text = kRunFailedPrefix + ortErrorText(error, 200);
        reportOrtDiagnostic(kStage, QStringLiteral("run"), text);
        return {QImage(), text};
    }
}

// Inpaints what the mask marks in the picture: the grown mark's surroundings are cropped, run
// through the model at 512 x 512 and scaled back; the result carries the crop under a feathered
// copy of the grown mark.
Result inpaintRegion(Engine &engine, const QImage &picture, const QImage &mask)
{
    const QRect bounds = maskBounds(mask, 1);
    if (bounds.isEmpty())
        return failure(kNoMarkText);
    const int radius = std::clamp(int(std::lround(0.02 * std::max(bounds.width(), bounds.height()))), 3, 12);
    const QImage grown = dilateMask(mask, radius);
    const QRect crop = inpaintCrop(maskBounds(grown, 1), picture.size());

    const QImage patch = picture.copy(crop).convertToFormat(QImage::Format_RGB32).scaled(
        kPatchSide, kPatchSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage grownCrop = grown.copy(crop);
    const QImage patchMask = grownCrop.scaled(kPatchSide, kPatchSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_Grayscale8);

    const Patch out = inpaintPatch(engine, patch, patchMask);
    if (!out.error.isEmpty())
        return failure(out.error);

    Result result;
    result.image = out.image.scaled(crop.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    result.mask = blurMask(grownCrop, std::max(radius / 2, 2)).convertToFormat(QImage::Format_Grayscale8);
    result.rect = crop;
    return result;
}

// Every region in turn on a working copy, so that later regions see earlier results; the result
// covers the union of the crops with the largest feathered coverage at each pixel.
Result inpaintRegions(Engine &engine, const QImage &picture, const QImage &mask)
{
    const QList<QRect> regions = maskRegions(mask);
    if (regions.size() <= 1)
        return inpaintRegion(engine, picture, mask);

    QImage working = picture.convertToFormat(QImage::Format_RGB32).copy();
    QImage coverage = filledMask(picture.size(), 0);
    QRect united;
    for (const QRect &region : regions) {
        QImage part = filledMask(picture.size(), 0);
        for (int y = region.top(); y <= region.bottom(); ++y)
            std::memcpy(part.scanLine(y) + region.left(), mask.constScanLine(y) + region.left(),
                        size_t(region.width()));

        const Result done = inpaintRegion(engine, working, part);
        if (!done.error.isEmpty())
            return failure(done.error);

        const QRect rect = done.rect;
        for (int y = 0; y < rect.height(); ++y) {
            auto *target = reinterpret_cast<QRgb *>(working.scanLine(rect.top() + y)) + rect.left();
            uchar *covered = coverage.scanLine(rect.top() + y) + rect.left();
            const auto *fresh = reinterpret_cast<const QRgb *>(done.image.constScanLine(y));
            const uchar *weights = done.mask.constScanLine(y);
            for (int x = 0; x < rect.width(); ++x) {
                const int m = weights[x];
                if (m == 0)
                    continue;
                const QRgb old = target[x], add = fresh[x];
                target[x] = qRgb((qRed(old) * (255 - m) + qRed(add) * m) / 255,
                                 (qGreen(old) * (255 - m) + qGreen(add) * m) / 255,
                                 (qBlue(old) * (255 - m) + qBlue(add) * m) / 255);
                covered[x] = uchar(std::max<int>(covered[x], m));
            }
        }
        united |= rect;
    }

    Result result;
    result.image = working.copy(united).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    result.mask = coverage.copy(united);
    result.rect = united;
    return result;
}

// The job body: the source drawn at its offset onto an opaque white canvas is the picture to
// inpaint. Nothing thrown may reach the future, whose result the GUI thread reads.
Result runJob(const std::shared_ptr<Engine> &engine, const QImage &source, const QPoint &offset, const QImage &mask,
              const QSize &canvas)
{
    try {
        QImage picture(canvas, QImage::Format_RGB32);
        picture.fill(Qt::white);
        {
            QPainter painter(&picture);
            painter.drawImage(offset, source);
        }
        return inpaintRegions(*engine, picture, canvasMask(mask, canvas));
    } catch (const std::exception &error) {
        return failure(kRunFailedPrefix + ortErrorText(error, 200));
    }
}

} // namespace

QList<QRect> maskRegions(const QImage &mask)
{
    const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width(), height = grey.height();
    QList<QRect> rects;
    if (grey.isNull())
        return rects;

    // 1: the bounding rectangle of every 8-connected area, in the order its first pixel is met.
    std::vector<uchar> visited(size_t(width) * size_t(height), 0);
    std::vector<QPoint> stack;
    for (int y = 0; y < height; ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            if (line[x] == 0 || visited[size_t(y) * size_t(width) + size_t(x)])
                continue;
            int left = x, right = x, top = y, bottom = y;
            visited[size_t(y) * size_t(width) + size_t(x)] = 1;
            stack.push_back(QPoint(x, y));
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                left = std::min(left, p.x());
                right = std::max(right, p.x());
                top = std::min(top, p.y());
                bottom = std::max(bottom, p.y());
                for (int ny = std::max(p.y() - 1, 0); ny <= std::min(p.y() + 1, height - 1); ++ny) {
                    const uchar *row = grey.constScanLine(ny);
                    for (int nx = std::max(p.x() - 1, 0); nx <= std::min(p.x() + 1, width - 1); ++nx) {
                        uchar &seen = visited[size_t(ny) * size_t(width) + size_t(nx)];
                        if (row[nx] != 0 && !seen) {
                            seen = 1;
                            stack.push_back(QPoint(nx, ny));
                        }
                    }
                }
            }
            rects.append(QRect(QPoint(left, top), QPoint(right, bottom)));
        }
    }

    // 2: merge the first pair (in order) whose grown rectangles meet, until none does. Every pair
    // before the scan position is known not to meet; after merging j into i only pairs that
    // involve the grown rectangle i can have changed, so the scan resumes at the first of those.
    const auto grownRect = [](const QRect &r) {
        const int margin = std::max(int(0.35 * std::max(r.width(), r.height())), 32);
        return r.adjusted(-margin, -margin, margin, margin);
    };
    qsizetype i = 0, j = 1;
    while (i < rects.size()) {
        if (j >= rects.size()) {
            ++i;
            j = i + 1;
            continue;
        }
        if (!grownRect(rects[i]).intersects(grownRect(rects[j]))) {
            ++j;
            continue;
        }
        rects[i] = rects[i].united(rects[j]);
        rects.removeAt(j);
        qsizetype earlier = 0;
        const QRect grownI = grownRect(rects[i]);
        while (earlier < i && !grownRect(rects[earlier]).intersects(grownI))
            ++earlier;
        if (earlier < i) { // the next pair is (earlier, i)
            j = i;
            i = earlier;
        } else {
            j = i + 1;
        }
    }

    // 3: too many areas are treated as one.
    if (rects.size() > kMaxRegions) {
        QRect all;
        for (const QRect &r : std::as_const(rects))
            all |= r;
        rects = {all};
    }
    return rects;
}

QRect inpaintCrop(const QRect &grownBounds, const QSize &pictureSize)
{
    const int side = std::max(int(std::lround(1.6 * std::max(grownBounds.width(), grownBounds.height()))), kPatchSide);
    const int width = std::min(pictureSize.width(), side);
    const int height = std::min(pictureSize.height(), side);
    const int centreX = (grownBounds.left() + grownBounds.right()) / 2;
    const int centreY = (grownBounds.top() + grownBounds.bottom()) / 2;
    int left = centreX - width / 2;
    int top = centreY - height / 2;
    if (left > pictureSize.width() - width)
        left = pictureSize.width() - width;
    else if (left < 0)
        left = 0;
    if (top > pictureSize.height() - height)
        top = pictureSize.height() - height;
    else if (top < 0)
        top = 0;
    return QRect(left, top, width, height);
}

Inpainter::Inpainter(Document *document, QObject *parent)
    : QObject(parent), m_document(document), m_engine(std::make_shared<Engine>())
{
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &Inpainter::apply);
}

Inpainter::~Inpainter()
{
    m_watcher.waitForFinished();
}

QString Inpainter::device() const
{
    QMutexLocker lock(&m_engine->deviceMutex);
    return m_engine->device;
}

QString Inpainter::modelPath()
{
    const QString configured = qEnvironmentVariable("CANVAS_LAMA_MODEL");
    if (!configured.isEmpty())
        return configured;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/models/lama_dml.onnx");
}

bool Inpainter::available() const
{
    return QFileInfo(modelPath()).isFile();
}

QString Inpainter::unavailableReason() const
{
    return available() ? QString() : kMissingModelText;
}

bool Inpainter::eraseMarked(bool sampleAll)
{
    QString refusal;
    if (start(m_document->aiMaskImage(), sampleAll, &refusal))
        return true;
    m_document->notify(refusal);
    return false;
}

void Inpainter::resetEngine()
{
    if (m_busy)
        return;
    m_engine = std::make_shared<Engine>();
    emit changed();
}

bool Inpainter::start(const QImage &mask, bool sampleAll, QString *refusal)
{
    if (m_busy) {
        *refusal = kBusyText;
        return false;
    }
    if (!available()) {
        *refusal = kMissingModelText;
        return false;
    }
    if (isMaskEmpty(mask)) {
        *refusal = kNoMarkText;
        return false;
    }

    // The source: the visible composite, or the active layer's own pixels at its offset (its mask,
    // opacity, blend mode and visibility left out).
    const QSize canvas = m_document->canvasSize();
    QImage source;
    QPoint offset;
    if (sampleAll) {
        source = m_document->renderRect(QRect(QPoint(0, 0), canvas));
    } else {
        const Layer *layer = m_document->layerById(m_document->activeLayerId());
        if (!layer) {
            *refusal = kNoLayerText;
            return false;
        }
        source = layer->image;
        offset = QPoint(layer->x, layer->y);
    }

    const QList<Layer> &layers = m_document->layerList();
    m_maskUsed = mask;
    m_bottomLayerId = layers.isEmpty() ? QString() : layers.first().id;
    m_canvasSize = canvas;
    m_generation = m_document->currentGeneration();
    m_status = kWorkingStatus;
    m_busy = true;
    emit changed();
    m_document->setAiWorkingPreview(kWorkingTool, true, mask);

    m_watcher.setFuture(QtConcurrent::run([engine = m_engine, source, offset, mask, canvas] {
        return runJob(engine, source, offset, mask, canvas);
    }));
    return true;
}

void Inpainter::apply()
{
    const Result result = m_watcher.result();
    const QImage maskUsed = m_maskUsed;
    m_maskUsed = QImage();
    m_busy = false;
    m_status.clear();
    emit changed();
    m_document->setAiWorkingPreview(kWorkingTool, false, QImage());

    if (!result.error.isEmpty()) {
        m_document->notify(result.error);
        emit finished(false, result.error);
        return;
    }

    // The result belongs to the picture it was made from: same document, same canvas, and the
    // bottom layer of that time still there (an empty list at the start has no layer to keep).
    const bool current = m_document->currentGeneration() == m_generation && m_document->canvasSize() == m_canvasSize
                         && (m_bottomLayerId.isEmpty() || m_document->layerById(m_bottomLayerId));
    if (!current) {
        m_document->notify(kStaleNotice);
        emit finished(false, kStaleMessage);
        return;
    }

    const QString usedDevice = device();
    const QJsonObject meta{{QStringLiteral("kind"), QStringLiteral("ai-erase")},
                           {QStringLiteral("device"), usedDevice},
                           {QStringLiteral("model"), QStringLiteral("LaMa")}};
    m_document->beginCompound(kHistoryLabel);
    const QString id = m_document->insertImageLayer(kLayerName, result.image, result.rect.topLeft(), result.mask,
                                                    meta, QString(), true, kHistoryLabel);
    if (id.isEmpty()) { // no pixels came back: leave the document as it was
        m_document->cancelCompound();
        const QString text = kRunFailedPrefix + QStringLiteral("結果の画像がありません");
        m_document->notify(text);
        emit finished(false, text);
        return;
    }
    if (m_document->hasAiMask() && m_document->aiMaskImage() == maskUsed)
        m_document->setAiMaskWithHistory(QImage(), QStringLiteral("AIで消す範囲を解除"));
    m_document->endCompound();

    m_document->notify(QStringLiteral("AIで消しました（%1）。結果は「AIで消去」レイヤーです").arg(usedDevice));
    emit finished(true, QString());
}

} // namespace Canvas

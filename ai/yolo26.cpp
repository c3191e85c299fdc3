/*
 * Turns a picture into the model's square input tensor and turns the model's raw output back into
 * boxes and masks in picture pixels. yoloLetterbox fixes the scale and padding; yoloInputTensor
 * applies them and decodeYolo26 inverts them, so both must be given the same picture size and
 * side. decodeYolo26 filters the rows first and then fills in a mask for the rows it kept, for
 * segmentation output through segMaskFromPrototypes. The functions keep no state between calls;
 * with `parallel` the masks and their rows are spread over threads.
 */
#include "ai/yolo26.h"

#include "ai/detectionmodels.h"
#include "raster/masks.h"
#include "raster/parallel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Canvas {

namespace {

constexpr int kPrototypePlanes = 32;
// As decodeYolo26 reads a row: two corners in input pixels (x1, y1, x2, y2), then the score and
// the class number. Segmentation rows go on with one coefficient per prototype plane.
constexpr int kBoxValues = 6;
constexpr int kSegmentationValues = kBoxValues + kPrototypePlanes;
constexpr double kMinBoxSide = 4.0;
constexpr int kPixelsPerBand = 64 * 1024;

// Rounds to the nearest integer, halves to even (the default rounding mode).
int roundEven(double value)
{
    // 2.5 becomes 2 and 3.5 becomes 4, where std::round would give 3 and 4. The result depends on
    // the floating-point rounding mode being left at its default.
    return int(std::nearbyint(value));
}

float lerp(float a, float b, float w)
{
    return a * (1.0f - w) + b * w;
}

// One axis of a bilinear lookup: the lower and upper neighbour and the upper one's weight.
struct Tap {
    int lower;
    int upper;
    float weight;
};

Tap tapAt(float position, int size)
{
    // Truncation equals rounding down just because the position is not negative, so callers clamp
    // it first. At the last cell the upper neighbour is the cell itself: position 159 of size 160
    // gives {159, 159, 0}.
    const int lower = int(position); // position >= 0
    return {lower, std::min(lower + 1, size - 1), position - float(lower)};
}

// The grid sampled bilinearly along one row: the vertical interpolation between rows `top.lower`
// and `top.upper` for every column, then horizontal taps on that. Keeping the vertical step first
// in both the resampling and the mask makes each sample the same arithmetic wherever it is taken.
void verticalRow(const float *grid, int width, const Tap &tap, float *out)
{
    // "Upper" here means higher in the picture: upperRow is the row with the smaller index,
    // tap.lower.
    const float *upperRow = grid + std::size_t(tap.lower) * std::size_t(width);
    const float *lowerRow = grid + std::size_t(tap.upper) * std::size_t(width);
    for (int x = 0; x < width; ++x)
        out[x] = lerp(upperRow[x], lowerRow[x], tap.weight);
}

// The logits resampled to a grid `factor` times finer: cell (x, y) samples the logits at
// ((x + 0.5) / factor - 0.5, (y + 0.5) / factor - 0.5), clamped to the grid.
std::vector<float> resampleLogits(const std::vector<float> &logits, int width, int height, int factor)
{
    const int outWidth = width * factor;
    const int outHeight = height * factor;
    std::vector<Tap> columns(static_cast<std::size_t>(outWidth));
    // The column taps do not depend on y, so they are worked out once for all rows. With factor 2,
    // cell 0 falls at -0.25 and is clamped to 0, cell 1 samples at 0.25 and cell 2 at 0.75.
    for (int x = 0; x < outWidth; ++x)
        columns[std::size_t(x)] = tapAt(std::clamp((float(x) + 0.5f) / float(factor) - 0.5f, 0.0f,
                                                   float(width - 1)),
                                        width);
    std::vector<float> out(std::size_t(outWidth) * std::size_t(outHeight));
    std::vector<float> row(static_cast<std::size_t>(width));
    for (int y = 0; y < outHeight; ++y) {
        const Tap tap = tapAt(std::clamp((float(y) + 0.5f) / float(factor) - 0.5f, 0.0f, float(height - 1)), height);
        verticalRow(logits.data(), width, tap, row.data());
        float *target = out.data() + std::size_t(y) * std::size_t(outWidth);
        for (int x = 0; x < outWidth; ++x) {
            const Tap &column = columns[std::size_t(x)];
            target[x] = lerp(row[std::size_t(column.lower)], row[std::size_t(column.upper)], column.weight);
        }
    }
    return out;
}

} // namespace

YoloLetterbox yoloLetterbox(const QSize &picture, int side)
{
    YoloLetterbox box;
    if (picture.isEmpty() || side <= 0)
        return box;
    const double width = picture.width();
    const double height = picture.height();
    // The smaller ratio makes the whole picture fit. For 1280 x 720 and side 640 the scale is 0.5,
    // the scaled size 640 x 360, padX 0 and padY 140.
    box.scale = std::min(side / height, side / width);
    // A very thin picture would round to nothing: 2000 x 1 at side 640 gives a height of 0.32,
    // which is raised to 1.
    box.width = std::max(1, roundEven(width * box.scale));
    box.height = std::max(1, roundEven(height * box.scale));
    // Taking off 0.1 sends the odd pixel to the far side whatever the parity: a leftover of 5
    // gives 2.4, so 2 before and 3 after, and a leftover of 7 gives 3.4, so 3 and 4.
    box.padX = roundEven((side - box.width) * 0.5 - 0.1);
    box.padY = roundEven((side - box.height) * 0.5 - 0.1);
    return box;
}

std::vector<float> yoloInputTensor(const QImage &picture, int side)
{
    const std::size_t plane = std::size_t(side) * std::size_t(side);
    // The tensor holds a full red plane, then green, then blue. It starts out as uniform grey, and
    // what the picture does not cover stays that way as padding.
    std::vector<float> tensor(3 * plane, 114.0f / 255.0f);
    const YoloLetterbox box = yoloLetterbox(picture.size(), side);
    if (box.scale <= 0.0)
        return tensor;
    // Converted to 32-bit pixels first, so that the scan lines can be read as QRgb below.
    const QImage scaled = picture.convertToFormat(QImage::Format_RGB32)
                              .scaled(box.width, box.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    float *red = tensor.data();
    float *green = red + plane;
    float *blue = green + plane;
    // Without this limit a picture reaching past the right edge would spill into the start of the
    // next tensor row.
    const int columns = std::min(scaled.width(), side - box.padX);
    for (int y = 0; y < scaled.height(); ++y) {
        const int row = box.padY + y;
        if (row < 0 || row >= side)
            continue;
        const auto *pixels = reinterpret_cast<const QRgb *>(scaled.constScanLine(y));
        const std::size_t offset = std::size_t(row) * std::size_t(side) + std::size_t(box.padX);
        for (int x = 0; x < columns; ++x) {
            red[offset + std::size_t(x)] = float(qRed(pixels[x])) / 255.0f;
            green[offset + std::size_t(x)] = float(qGreen(pixels[x])) / 255.0f;
            blue[offset + std::size_t(x)] = float(qBlue(pixels[x])) / 255.0f;
        }
    }
    return tensor;
}

int yoloPrototypeUpsampling(int gridWidth, int gridHeight, const QSize &picture)
{
    if (picture.isEmpty())
        return 1;
    const double width = picture.width();
    const double height = picture.height();
    const double scale = std::min(4.0 * gridWidth / width, 4.0 * gridHeight / height);
    // The leftover input pixels of both axes, combined by OR so that the low bits show what the
    // two have in common as a power of two.
    const long long padding = (4LL * gridWidth - std::llrint(width * scale))
                              | (4LL * gridHeight - std::llrint(height * scale));
    // Also folds in the half on each side, so the padding edge falls on a cell edge of the finer
    // grid. A padding of 280 folds to 412 and gives factor 1; 4 folds to 6 and gives 2; 2 folds to
    // 3 and gives 4.
    const long long folded = padding | (padding / 2);
    return int(4 / std::gcd(4LL, std::llabs(folded))); // gcd(4, 0) is 4
}

QImage segMaskFromPrototypes(std::span<const float> prototypes, std::span<const float> coefficients,
                             int gridWidth, int gridHeight, const QSize &picture, const QRectF &box,
                             QRect *maskRect, bool parallel)
{
    // Cleared before the checks, so that an early return leaves an empty rectangle beside the null
    // image.
    if (maskRect)
        *maskRect = QRect();
    const std::size_t cells = std::size_t(std::max(gridWidth, 0)) * std::size_t(std::max(gridHeight, 0));
    // The size test keeps the sum below from reading past the planes: 32 coefficients on a 160 x
    // 160 grid need exactly 819200 values.
    if (cells == 0 || coefficients.empty() || prototypes.size() != coefficients.size() * cells || picture.isEmpty())
        return QImage();

    // Logits over the whole grid, summed plane by plane from the first.
    std::vector<float> logits(cells, 0.0f);
    for (std::size_t k = 0; k < coefficients.size(); ++k) {
        const float c = coefficients[k];
        const float *plane = prototypes.data() + k * cells;
        for (std::size_t i = 0; i < cells; ++i)
            logits[i] += c * plane[i];
    }
    // A NaN would compare as not above 0 and quietly become background, so a non-finite logit
    // fails the whole mask instead.
    for (const float value : logits) {
        if (!std::isfinite(value))
            return QImage();
    }

    int width = gridWidth;
    int height = gridHeight;
    const int factor = yoloPrototypeUpsampling(gridWidth, gridHeight, picture);
    if (factor >= 2) {
        // From here on `width` and `height` describe the finer grid, and everything below must use
        // them, not gridWidth and gridHeight.
        logits = resampleLogits(logits, width, height, factor);
        width *= factor;
        height *= factor;
    }

    // The picture's place in the grid, as in the input tensor. A picture so thin that it would
    // cover no cell keeps one.
    const int pictureWidth = picture.width();
    const int pictureHeight = picture.height();
    // For 1280 x 720 on a 160 x 160 grid the scale is 0.125, the covered part 160 x 90 and padY
    // 35, which is the input padding of 140 divided by 4.
    const double gridScale = std::min(double(width) / pictureWidth, double(height) / pictureHeight);
    const int coveredWidth = std::max(1, roundEven(pictureWidth * gridScale));
    const int coveredHeight = std::max(1, roundEven(pictureHeight * gridScale));
    const int padX = roundEven((width - coveredWidth) * 0.5 - 0.1);
    const int padY = roundEven((height - coveredHeight) * 0.5 - 0.1);

    // Rounds outwards: a box from 10.4 to 20.6 gives columns 10 to 20, which are then cut to the
    // picture.
    const QRect area = box.toAlignedRect() & QRect(QPoint(0, 0), picture);
    if (area.isEmpty())
        return QImage();
    // Every byte is written below, once: the mask is not cleared first.
    QImage mask(area.size(), QImage::Format_Grayscale8);
    if (mask.isNull())
        return QImage();
    if (maskRect)
        *maskRect = area;

    // Only pixels inside the box itself are sampled; they form one span of columns, cut into runs
    // of columns between the same two grid columns.
    struct Run {
        int begin;
        int end;
        Tap tap; // the neighbours; the weights are per column
    };
    std::vector<Run> runs;
    std::vector<float> weights(static_cast<std::size_t>(area.width()));
    for (int i = 0; i < area.width(); ++i) {
        const int x = area.left() + i;
        // The left edge is included and the right one is not. For a box from 10.4 to 20.6, column
        // 10 stays 0 and columns 11 to 20 are sampled.
        if (x < box.left() || x >= box.right())
            continue;
        // Maps the pixel's centre into the covered part: pixel 640 of 1280 on 160 cells gives
        // 79.5625. Clamping before padX is added keeps the sample from blending in padding cells.
        float sx = float(padX) + std::clamp((float(x) + 0.5f) * float(coveredWidth) / float(pictureWidth) - 0.5f,
                                            0.0f, float(coveredWidth - 1));
        sx = std::clamp(sx, 0.0f, float(width - 1));
        const Tap tap = tapAt(sx, width);
        weights[std::size_t(i)] = tap.weight;
        // A new run starts when the neighbours change, so within a run just the weight varies from
        // column to column.
        if (runs.empty() || runs.back().end != i || runs.back().tap.lower != tap.lower
            || runs.back().tap.upper != tap.upper)
            runs.push_back({i, i + 1, tap});
        else
            runs.back().end = i + 1;
    }
    // Happens when the box lies between two pixel columns, such as 10.4 to 10.9. The mask is blank
    // but not null, so it does not count as a failure, and the division by sampledColumns below is
    // never by zero.
    if (runs.empty()) {
        mask.fill(0);
        return mask;
    }
    const int firstColumn = runs.front().begin;
    const int endColumn = runs.back().end;
    const int sampledColumns = endColumn - firstColumn;

    // Mask rows are independent: bands of them run over the parallel-for.
    const auto sampleRows = [&](int begin, int end) {
        // The buffer belongs to one band, so bands on different threads share just data they read
        // and write separate mask rows.
        std::vector<float> row(static_cast<std::size_t>(width));
        for (int j = begin; j < end; ++j) {
            const int y = area.top() + j;
            uchar *line = mask.scanLine(j);
            if (y < box.top() || y >= box.bottom()) {
                std::fill(line, line + area.width(), uchar(0));
                continue;
            }
            std::fill(line, line + firstColumn, uchar(0));
            std::fill(line + endColumn, line + area.width(), uchar(0));
            float sy = float(padY)
                       + std::clamp((float(y) + 0.5f) * float(coveredHeight) / float(pictureHeight) - 0.5f, 0.0f,
                                    float(coveredHeight - 1));
            sy = std::clamp(sy, 0.0f, float(height - 1));
            verticalRow(logits.data(), width, tapAt(sy, height), row.data());
            for (const Run &run : runs) {
                const float lower = row[std::size_t(run.tap.lower)];
                const float upper = row[std::size_t(run.tap.upper)];
                // A logit above 0 is a probability above one half.
                for (int i = run.begin; i < run.end; ++i)
                    line[i] = lerp(lower, upper, weights[std::size_t(i)]) > 0.0f ? 255 : 0;
            }
        }
    };
    // Bands aim at a fixed number of sampled pixels: 256 columns give 256 rows per band. Above
    // 65536 columns the quotient is 0 and is raised to one row.
    if (parallel)
        parallelFor(area.height(), std::max(1, kPixelsPerBand / sampledColumns), sampleRows);
    else
        sampleRows(0, area.height());
    return mask;
}

QList<ObjectDetector::Detection> decodeYolo26(const Yolo26Output &output, const QSize &picture, float threshold,
                                              QString *error, bool parallel)
{
    using Detection = ObjectDetector::Detection;
    const int values = output.segmentation ? kSegmentationValues : kBoxValues;
    // The integer division ignores an incomplete row at the end.
    const int rowCount = int(output.rows.size() / std::size_t(values));
    const auto rowAt = [&](int r) { return output.rows.data() + std::size_t(r) * std::size_t(values); };

    // Rows are decoded in order; the first row holding a value that is not finite ends the decode.
    int firstBad = rowCount;
    for (int r = 0; r < rowCount && firstBad == rowCount; ++r) {
        const float *row = rowAt(r);
        for (int i = 0; i < values; ++i) {
            if (!std::isfinite(row[i])) {
                firstBad = r;
                break;
            }
        }
    }

    const YoloLetterbox letterbox = yoloLetterbox(picture, output.side);
    const double pictureWidth = picture.width();
    const double pictureHeight = picture.height();
    const auto toPicture = [&](float value, int pad, double limit) {
        // Undoes the letterbox and clamps to the picture: with padY 140 and scale 0.5, an input y
        // of 320 becomes 360.
        return std::clamp(double(value - float(pad)) / letterbox.scale, 0.0, limit);
    };
    // For such models the class number is a position in this key list, not the category id itself.
    const QList<int> cocoIds = output.cocoIds ? cocoCategoryNames().keys() : QList<int>();

    // The rows the filter keeps, with their boxes; masks follow, one row per task.
    struct Candidate {
        int row;
        Detection detection;
        bool failed = false;
    };
    std::vector<Candidate> candidates;
    for (int r = 0; r < firstBad; ++r) {
        const float *row = rowAt(r);
        const float score = row[4];
        const float classValue = row[5];
        if (!(score >= threshold && score <= 1.0f))
            continue;
        // Checked while still a float, because converting an out-of-range float to int is
        // undefined. With 80 classes 79 passes, while 80 and 2.5 are dropped.
        if (std::trunc(classValue) != classValue || classValue < 0.0f || classValue >= float(output.classes))
            continue;
        const double x1 = toPicture(row[0], letterbox.padX, pictureWidth);
        const double y1 = toPicture(row[1], letterbox.padY, pictureHeight);
        const double x2 = toPicture(row[2], letterbox.padX, pictureWidth);
        const double y2 = toPicture(row[3], letterbox.padY, pictureHeight);
        // Measured after clamping, so a box lying almost wholly outside the picture is dropped.
        // Swapped corners give a negative side and are dropped as well.
        if (x2 - x1 < kMinBoxSide || y2 - y1 < kMinBoxSide)
            continue;
        const int position = int(classValue);
        if (output.cocoIds && position >= cocoIds.size())
            continue;
        Candidate candidate;
        // The row number is kept so that the mask step can find this detection's coefficients
        // again.
        candidate.row = r;
        candidate.detection.classId = output.cocoIds ? cocoIds.at(position) : position;
        candidate.detection.score = score;
        candidate.detection.box = QRectF(x1, y1, x2 - x1, y2 - y1);
        candidates.push_back(std::move(candidate));
    }

    // One prototype cell covers 4 input pixels: side 640 gives a 160 x 160 grid. Prototypes of
    // another size make segMaskFromPrototypes return a null mask, which fails the decode.
    const int grid = output.side / 4;
    const auto computeMask = [&](Candidate &candidate) {
        Detection &detection = candidate.detection;
        if (output.segmentation) {
            const std::span<const float> coefficients(rowAt(candidate.row) + kBoxValues, kPrototypePlanes);
            detection.mask = segMaskFromPrototypes(output.prototypes, coefficients, grid, grid, picture,
                                                   detection.box, &detection.maskRect, parallel);
            candidate.failed = detection.mask.isNull();
        } else {
            // Without prototypes the mask is the whole box, rounded outwards and cut to the
            // picture.
            detection.maskRect = detection.box.toAlignedRect() & QRect(QPoint(0, 0), picture);
            detection.mask = filledMask(detection.maskRect.size(), 255);
        }
    };
    const int count = int(candidates.size());
    if (parallel) {
        // The tasks change just their own candidate and the vector is not resized meanwhile, so no
        // lock is needed and the row order is kept.
        parallelFor(count, 1, [&](int begin, int end) {
            for (int i = begin; i < end; ++i)
                computeMask(candidates[std::size_t(i)]);
        });
    } else {
        for (Candidate &candidate : candidates)
            computeMask(candidate);
    }

    QList<Detection> detections;
    detections.reserve(count);
    for (Candidate &candidate : candidates) {
        // One failed mask discards the whole result, so the caller gets either a complete list or
        // an error.
        if (candidate.failed) {
            *error = QStringLiteral("YOLO26の輪郭計算に失敗しました");
            return {};
        }
        detections.append(std::move(candidate.detection));
    }
    // Tested last, so a mask failure in an earlier row is the error reported. The good rows before
    // the bad one are not returned.
    if (firstBad < rowCount) {
        *error = QStringLiteral("YOLO26の検出結果が不正です");
        return {};
    }
    return detections;
}

} // namespace Canvas

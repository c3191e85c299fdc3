// The liquify engine: the displacement grid, the brush dabs that change it and the rendering of
// the source through it.
#include "raster/liquifyfield.h"

#include "raster/liquifyrows.h"
#include "raster/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>


namespace Canvas {

namespace {

enum class Mode { None, Push, Pucker, Bloat, TwirlCw, TwirlCcw, Reconstruct, Smooth };

Mode modeOf(const QString &name)
{
    if (name == QLatin1String("push"))
        return Mode::Push;
    if (name == QLatin1String("pucker"))
        return Mode::Pucker;
    if (name == QLatin1String("bloat"))
        return Mode::Bloat;
    if (name == QLatin1String("twirl-cw"))
        return Mode::TwirlCw;
    if (name == QLatin1String("twirl-ccw"))
        return Mode::TwirlCcw;
    if (name == QLatin1String("reconstruct"))
        return Mode::Reconstruct;
    if (name == QLatin1String("smooth"))
        return Mode::Smooth;
    return Mode::None;
}

// The most pixels one render may produce (the largest layer the document allows).
constexpr qint64 kMaxRenderPixels = 268435456;

// The position of a layer coordinate on one grid axis: the cell index i (so that the value lies
// between grid points i and i + 1) and the fraction towards i + 1. Coordinates beyond the grid
// take its edge. displacementAt and the renderer share this, so both give the same numbers.
struct AxisPosition {
    int index = 0;
    int next = 0;
    double fraction = 0.0;
};

AxisPosition axisPosition(double coordinate, double cell, int points)
{
    double g = coordinate / cell;
    if (!(g >= 0.0)) // also NaN
        g = 0.0;
    g = std::min(g, double(points - 1));
    AxisPosition p;
    p.index = std::min(int(std::floor(g)), std::max(points - 2, 0));
    p.next = std::min(p.index + 1, points - 1);
    p.fraction = g - p.index;
    return p;
}

// The bilinear interpolation of the grid: first along each of the two grid rows, then between
// them, in single precision (liquifyLerp). displacementAt and the renderer take the same steps,
// so both give the same numbers.

// Grid values live in QVector<float>; brushes over large boxes need scratch rows without
// zero-filling them first.
template <typename T>
std::unique_ptr<T[]> scratch(qsizetype count)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[size_t(std::max<qsizetype>(count, 1))]);
}

} // namespace

void LiquifyField::reset(const QImage &image)
{
    source = image.isNull() || image.format() == QImage::Format_ARGB32_Premultiplied
                 ? image
                 : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    dx.clear();
    dy.clear();
    if (source.isNull()) {
        cell = 1.0;
        gridWidth = gridHeight = 0;
        return;
    }
    const int side = std::max(source.width(), source.height());
    const int step = std::max(1, (side + 2047) / 2048);
    cell = step;
    gridWidth = (source.width() + step - 1) / step + 1;
    gridHeight = (source.height() + step - 1) / step + 1;
    const qsizetype points = qsizetype(gridWidth) * gridHeight;
    dx.fill(0.0f, points);
    dy.fill(0.0f, points);
}

QPointF LiquifyField::displacementAt(double x, double y) const
{
    if (gridWidth <= 0 || gridHeight <= 0 || dx.size() != qsizetype(gridWidth) * gridHeight)
        return QPointF();
    const AxisPosition col = axisPosition(x, cell, gridWidth);
    const AxisPosition row = axisPosition(y, cell, gridHeight);
    const qsizetype upper = qsizetype(row.index) * gridWidth, lower = qsizetype(row.next) * gridWidth;
    const float fy = float(row.fraction), fx = float(col.fraction);
    auto value = [&](const QVector<float> &g) {
        const float top = liquifyLerp(g[upper + col.index], g[upper + col.next], fx);
        const float bottom = liquifyLerp(g[lower + col.index], g[lower + col.next], fx);
        return double(liquifyLerp(top, bottom, fy));
    };
    return QPointF(value(dx), value(dy));
}

bool isLiquifyMode(const QString &mode)
{
    return modeOf(mode) != Mode::None;
}

double bilinearSample(const float *values, int width, int height, int i, int j, double fx, double fy)
{
    if (!values || width <= 0 || height <= 0)
        return 0.0;
    const int i0 = std::clamp(i, 0, width - 1), i1 = std::clamp(i + 1, 0, width - 1);
    const int j0 = std::clamp(j, 0, height - 1), j1 = std::clamp(j + 1, 0, height - 1);
    const float *upper = values + qsizetype(j0) * width;
    const float *lower = values + qsizetype(j1) * width;
    return (double(upper[i0]) * (1.0 - fx) + double(upper[i1]) * fx) * (1.0 - fy)
           + (double(lower[i0]) * (1.0 - fx) + double(lower[i1]) * fx) * fy;
}

QRect applyLiquifyBrush(LiquifyField &field, const QString &mode, const QPointF &centre, const QPointF &delta,
                        double radius, double strength, const QImage &selection, const QPoint &layerOffset)
{
    const Mode kind = modeOf(mode);
    const int gw = field.gridWidth, gh = field.gridHeight;
    if (kind == Mode::None || field.source.isNull() || gw <= 0 || gh <= 0
        || field.dx.size() != qsizetype(gw) * gh || field.dy.size() != field.dx.size())
        return QRect();
    if (!std::isfinite(radius) || radius < 1.0 || !std::isfinite(strength) || !std::isfinite(centre.x())
        || !std::isfinite(centre.y()) || !std::isfinite(delta.x()) || !std::isfinite(delta.y()))
        return QRect();
    strength = std::clamp(strength, 0.0, 1.0);

    const double cell = field.cell;
    const double r = radius / cell, cx = centre.x() / cell, cy = centre.y() / cell;
    const double boxLeft = std::max(0.0, std::floor(cx - r)), boxRight = std::min(std::ceil(cx + r), gw - 1.0);
    const double boxTop = std::max(0.0, std::floor(cy - r)), boxBottom = std::min(std::ceil(cy + r), gh - 1.0);
    if (!(boxLeft <= boxRight && boxTop <= boxBottom))
        return QRect();
    const int x0 = int(boxLeft), x1 = int(boxRight), y0 = int(boxTop), y1 = int(boxBottom);

    // Push and smooth read the grid as it was before this dab; copy only the box with a margin
    // that holds every point a push can fetch from.
    const bool readsSnapshot = kind == Mode::Push || kind == Mode::Smooth;
    int sx0 = 0, sy0 = 0, sw = 0, sh = 0;
    std::unique_ptr<float[]> snapDx, snapDy;
    if (readsSnapshot) {
        const double reach = std::ceil(std::hypot(delta.x(), delta.y()) * strength / cell) + 2.0;
        const int margin = int(std::min(reach, double(std::max(gw, gh))));
        sx0 = std::max(0, x0 - margin);
        sy0 = std::max(0, y0 - margin);
        sw = std::min(gw - 1, x1 + margin) - sx0 + 1;
        sh = std::min(gh - 1, y1 + margin) - sy0 + 1;
        snapDx = scratch<float>(qsizetype(sw) * sh);
        snapDy = scratch<float>(qsizetype(sw) * sh);
        if (!snapDx || !snapDy)
            return QRect();
        parallelFor(sh, std::max(1, 16384 / sw), [&](int begin, int end) {
            for (int j = begin; j < end; ++j) {
                const qsizetype from = qsizetype(sy0 + j) * gw + sx0;
                std::copy_n(field.dx.constData() + from, sw, snapDx.get() + qsizetype(j) * sw);
                std::copy_n(field.dy.constData() + from, sw, snapDy.get() + qsizetype(j) * sw);
            }
        });
    }

    const bool weighted = !selection.isNull();
    const QImage mask = weighted && selection.format() != QImage::Format_Grayscale8
                            ? selection.convertToFormat(QImage::Format_Grayscale8)
                            : selection;
    float *gridDx = field.dx.data();
    float *gridDy = field.dy.data();
    const double angleScale = kind == Mode::TwirlCw ? -0.08 : 0.08;

    auto dabRows = [&](int begin, int end) {
        for (int j = y0 + begin; j < y0 + end; ++j) {
            const double py = j * cell;
            const uchar *maskRow = nullptr;
            bool rowInMask = true;
            if (weighted) {
                const qint64 canvasY = qint64(py) + layerOffset.y();
                rowInMask = canvasY >= 0 && canvasY < mask.height();
                if (rowInMask)
                    maskRow = mask.constScanLine(int(canvasY));
            }
            if (!rowInMask)
                continue;
            for (int i = x0; i <= x1; ++i) {
                const double gx = i - cx, gy = j - cy;
                const double t = std::sqrt(gx * gx + gy * gy) / r;
                if (t >= 1.0)
                    continue;
                const double fall = 1.0 - t * t;
                double w = fall * fall * strength;
                if (weighted) {
                    const qint64 canvasX = qint64(i * cell) + layerOffset.x();
                    if (canvasX < 0 || canvasX >= mask.width())
                        continue;
                    w *= maskRow[canvasX] / 255.0;
                }
                if (w <= 0.0)
                    continue;
                const double px = i * cell;
                const qsizetype at = qsizetype(j) * gw + i;
                double ndx = gridDx[at], ndy = gridDy[at];
                switch (kind) {
                case Mode::Push: {
                    const double moveX = w * delta.x(), moveY = w * delta.y();
                    const double fromX = std::clamp((px - moveX) / cell, 0.0, gw - 1.0);
                    const double fromY = std::clamp((py - moveY) / cell, 0.0, gh - 1.0);
                    // Both are at least 0 here, so truncating is flooring.
                    const double floorX = double(int(fromX)), floorY = double(int(fromY));
                    const int si = int(fromX) - sx0, sj = int(fromY) - sy0;
                    ndx = bilinearSample(snapDx.get(), sw, sh, si, sj, fromX - floorX, fromY - floorY) - moveX;
                    ndy = bilinearSample(snapDy.get(), sw, sh, si, sj, fromX - floorX, fromY - floorY) - moveY;
                    break;
                }
                case Mode::Pucker:
                    ndx += 0.08 * w * (px - centre.x());
                    ndy += 0.08 * w * (py - centre.y());
                    break;
                case Mode::Bloat:
                    ndx -= 0.08 * w * (px - centre.x());
                    ndy -= 0.08 * w * (py - centre.y());
                    break;
                case Mode::TwirlCw:
                case Mode::TwirlCcw: {
                    const double a = angleScale * w;
                    const double ux = px - centre.x(), uy = py - centre.y();
                    const double c = std::cos(a), s = std::sin(a);
                    ndx += ux * c - uy * s - ux;
                    ndy += ux * s + uy * c - uy;
                    break;
                }
                case Mode::Reconstruct:
                    ndx *= 1.0 - 0.5 * w;
                    ndy *= 1.0 - 0.5 * w;
                    break;
                case Mode::Smooth: {
                    const int li = i - sx0, lj = j - sy0;
                    double sumX = 0.0, sumY = 0.0;
                    int count = 0;
                    for (int nj = std::max(j - 1, 0); nj <= std::min(j + 1, gh - 1); ++nj)
                        for (int ni = std::max(i - 1, 0); ni <= std::min(i + 1, gw - 1); ++ni) {
                            const qsizetype s = qsizetype(nj - sy0) * sw + (ni - sx0);
                            sumX += snapDx[s];
                            sumY += snapDy[s];
                            ++count;
                        }
                    const qsizetype own = qsizetype(lj) * sw + li;
                    const double oldX = snapDx[own], oldY = snapDy[own];
                    ndx = oldX + w * (sumX / count - oldX);
                    ndy = oldY + w * (sumY / count - oldY);
                    break;
                }
                case Mode::None:
                    break;
                }
                gridDx[at] = float(ndx);
                gridDy[at] = float(ndy);
            }
        }
    };
    const int boxWidth = x1 - x0 + 1;
    parallelFor(y1 - y0 + 1, std::max(1, 16384 / boxWidth), dabRows);

    const QRect changed(QPoint(int(std::floor(cell * (x0 - 1))), int(std::floor(cell * (y0 - 1)))),
                        QPoint(int(std::ceil(cell * (x1 + 1))), int(std::ceil(cell * (y1 + 1)))));
    return changed.intersected(field.source.rect());
}

namespace {

bool usableField(const LiquifyField &field)
{
    return !field.source.isNull() && field.gridWidth > 0 && field.gridHeight > 0
           && field.dx.size() == qsizetype(field.gridWidth) * field.gridHeight && field.dy.size() == field.dx.size();
}

// Renders the rectangle (layer pixels) of a usable field row by row, in parallel bands: row y of
// the rectangle is written to destination(y, scratch), which returns where the row goes (its
// final place, or the scratch row of the band), and is then handed to finished(y, pixels). Both
// must be safe to call from several threads for different rows.
template <typename Destination, typename Finished>
void renderRows(const LiquifyField &field, const QRect &rect, Destination destination, Finished finished)
{
    const int gw = field.gridWidth, gh = field.gridHeight;
    const int width = rect.width();
    // The column positions are the same for every row: per pixel its grid column and the
    // fraction towards the next one.
    std::vector<int> columnIndex(static_cast<size_t>(width)), columnNext(static_cast<size_t>(width));
    std::vector<float> columnFraction(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const AxisPosition col = axisPosition(double(rect.left()) + x, field.cell, gw);
        columnIndex[size_t(x)] = col.index;
        columnNext[size_t(x)] = col.next;
        columnFraction[size_t(x)] = float(col.fraction);
    }

    LiquifySource src;
    src.bits = field.source.constBits();
    src.stride = field.source.bytesPerLine();
    src.width = field.source.width();
    src.height = field.source.height();

    // One grid row interpolated along the row to every pixel of the rectangle.
    auto expand = [&](const QVector<float> &grid, int gridRow, float *pixels) {
        liquifyExpandRow(grid.constData() + qsizetype(gridRow) * gw, columnIndex.data(), columnNext.data(),
                         columnFraction.data(), width, pixels);
    };

    // Bands of about 64K pixels, at least 8 rows so that the grid rows a band expands serve
    // several rows.
    parallelFor(rect.height(), std::max(8, 65536 / width), [&](int begin, int end) {
        // The two grid rows around the current row, expanded to pixels, are kept while the rows
        // below still use them (cell rows each). Every buffer is written in full before it is
        // read.
        const size_t length = static_cast<size_t>(width);
        auto upperX = std::make_unique_for_overwrite<float[]>(length);
        auto upperY = std::make_unique_for_overwrite<float[]>(length);
        auto lowerX = std::make_unique_for_overwrite<float[]>(length);
        auto lowerY = std::make_unique_for_overwrite<float[]>(length);
        auto pixelDx = std::make_unique_for_overwrite<float[]>(length);
        auto pixelDy = std::make_unique_for_overwrite<float[]>(length);
        auto scratch = std::make_unique_for_overwrite<QRgb[]>(length);
        int upperRow = -1, lowerRow = -1;
        for (int y = begin; y < end; ++y) {
            const AxisPosition row = axisPosition(double(rect.top()) + y, field.cell, gh);
            if (row.index != upperRow) {
                if (row.index == lowerRow) {
                    std::swap(upperX, lowerX);
                    std::swap(upperY, lowerY);
                    lowerRow = -1;
                } else {
                    expand(field.dx, row.index, upperX.get());
                    expand(field.dy, row.index, upperY.get());
                }
                upperRow = row.index;
            }
            if (row.next != lowerRow) {
                expand(field.dx, row.next, lowerX.get());
                expand(field.dy, row.next, lowerY.get());
                lowerRow = row.next;
            }
            const float fy = float(row.fraction);
            liquifyBlendRows(upperX.get(), lowerX.get(), fy, width, pixelDx.get());
            liquifyBlendRows(upperY.get(), lowerY.get(), fy, width, pixelDy.get());
            QRgb *line = destination(y, scratch.get());
            liquifySampleRow(src, line, width, rect.left(), rect.top() + y, pixelDx.get(), pixelDy.get());
            finished(y, line);
        }
    });
}

} // namespace

QImage renderLiquify(const LiquifyField &field, const QRect &rect)
{
    if (rect.isEmpty() || qint64(rect.width()) * rect.height() > kMaxRenderPixels)
        return QImage();
    QImage out(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return QImage();
    if (!usableField(field)) {
        out.fill(Qt::transparent);
        return out;
    }
    // Rows go out through one pointer taken here: scanLine() from several threads would race on
    // the image's detach bookkeeping.
    uchar *bits = out.bits();
    const qsizetype stride = out.bytesPerLine();
    renderRows(
        field, rect, [&](int y, QRgb *) { return reinterpret_cast<QRgb *>(bits + stride * y); },
        [](int, const QRgb *) {});
    return out;
}

QRect renderLiquifyInto(const LiquifyField &field, const QRect &rect, QImage &target)
{
    const QRect area = rect.intersected(field.source.rect());
    if (area.isEmpty() || !usableField(field) || target.size() != field.source.size()
        || target.format() != QImage::Format_ARGB32_Premultiplied)
        return QRect();
    uchar *bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const size_t rowBytes = size_t(area.width()) * 4;
    const qsizetype at = qsizetype(area.left()) * 4;
    std::mutex changedRows;
    int first = -1, last = -1;
    renderRows(field, area, [](int, QRgb *scratch) { return scratch; }, [&](int y, const QRgb *row) {
        uchar *dest = bits + stride * (area.top() + y) + at;
        if (memcmp(dest, row, rowBytes) == 0)
            return;
        memcpy(dest, row, rowBytes);
        const std::lock_guard<std::mutex> lock(changedRows);
        first = first < 0 ? y : std::min(first, y);
        last = std::max(last, y);
    });
    if (first < 0)
        return QRect();
    return QRect(area.left(), area.top() + first, area.width(), last - first + 1);
}

} // namespace Canvas

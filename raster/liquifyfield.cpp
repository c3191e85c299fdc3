// The liquify engine: the displacement grid, the brush dabs that change it and the rendering of
// the source through it.
#include "raster/liquifyfield.h"

#include "raster/parallel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define KELDANE_LIQUIFY_SSE2 1
#include <emmintrin.h>
#endif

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

// One grid value between two rows, then between two columns: the same bilinear interpolation as
// the formula row-then-column, in the order the renderer evaluates it.
inline double between(double a, double b, double f)
{
    return a * (1.0 - f) + b * f;
}

// The colour of the source at a fractional point: the four pixels around it weighted bilinearly,
// those off the source counting as transparent.
struct SourceView {
    const uchar *bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    int height = 0;

    const QRgb *row(int y) const { return reinterpret_cast<const QRgb *>(bits + stride * y); }
};

inline QRgb packRounded(float a, float r, float g, float b)
{
    const int alpha = std::clamp(int(a + 0.5f), 0, 255);
    const int red = std::min(std::max(int(r + 0.5f), 0), alpha);
    const int green = std::min(std::max(int(g + 0.5f), 0), alpha);
    const int blue = std::min(std::max(int(b + 0.5f), 0), alpha);
    return qRgba(red, green, blue, alpha);
}

#ifdef KELDANE_LIQUIFY_SSE2
inline __m128 pixelChannels(QRgb pixel)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(int(pixel));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

// Channels in memory order (blue, green, red, alpha), rounded and limited as the scalar
// packRounded: the sums are never negative, so truncating after adding a half rounds, the packs
// saturate at 255, and each colour byte is then capped by the alpha byte.
inline QRgb packRounded(__m128 sum)
{
    const __m128i rounded = _mm_cvttps_epi32(_mm_add_ps(sum, _mm_set1_ps(0.5f)));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, rounded), _mm_setzero_si128());
    const quint32 alpha = quint32(_mm_cvtsi128_si32(bytes)) >> 24;
    return QRgb(_mm_cvtsi128_si32(_mm_min_epu8(bytes, _mm_cvtsi32_si128(int(alpha * 0x01010101u)))));
}
#endif

QRgb sampleSource(const SourceView &src, double sx, double sy)
{
    // Far off the source every neighbour is transparent (and the integer conversion stays safe).
    if (!(sx > -1.0 && sy > -1.0 && sx < double(src.width) && sy < double(src.height)))
        return 0;
    const double fx0 = std::floor(sx), fy0 = std::floor(sy);
    const int x0 = int(fx0), y0 = int(fy0);
    const float fx = float(sx - fx0), fy = float(sy - fy0);
    const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
    const float w01 = (1.0f - fx) * fy, w11 = fx * fy;
    const bool left = x0 >= 0, right = x0 + 1 < src.width, top = y0 >= 0, bottom = y0 + 1 < src.height;
    const QRgb *upper = top ? src.row(y0) : nullptr;
    const QRgb *lower = bottom ? src.row(y0 + 1) : nullptr;
    const QRgb p00 = upper && left ? upper[x0] : 0;
    const QRgb p10 = upper && right ? upper[x0 + 1] : 0;
    const QRgb p01 = lower && left ? lower[x0] : 0;
    const QRgb p11 = lower && right ? lower[x0 + 1] : 0;
#ifdef KELDANE_LIQUIFY_SSE2
    __m128 sum = _mm_mul_ps(_mm_set1_ps(w00), pixelChannels(p00));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w10), pixelChannels(p10)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w01), pixelChannels(p01)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w11), pixelChannels(p11)));
    return packRounded(sum);
#else
    auto channel = [&](int shift) {
        auto c = [shift](QRgb p) { return float((p >> shift) & 0xff); };
        float sum = w00 * c(p00);
        sum = sum + w10 * c(p10);
        sum = sum + w01 * c(p01);
        sum = sum + w11 * c(p11);
        return sum;
    };
    return packRounded(channel(24), channel(16), channel(8), channel(0));
#endif
}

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
    auto value = [&](const QVector<float> &g) {
        const double left = between(g[upper + col.index], g[lower + col.index], row.fraction);
        const double right = between(g[upper + col.next], g[lower + col.next], row.fraction);
        return between(left, right, col.fraction);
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
        for (int j = 0; j < sh; ++j) {
            const qsizetype from = qsizetype(sy0 + j) * gw + sx0;
            std::copy_n(field.dx.constData() + from, sw, snapDx.get() + qsizetype(j) * sw);
            std::copy_n(field.dy.constData() + from, sw, snapDy.get() + qsizetype(j) * sw);
        }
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
                    const double floorX = std::floor(fromX), floorY = std::floor(fromY);
                    const int si = int(floorX) - sx0, sj = int(floorY) - sy0;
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

QImage renderLiquify(const LiquifyField &field, const QRect &rect)
{
    if (rect.isEmpty() || qint64(rect.width()) * rect.height() > kMaxRenderPixels)
        return QImage();
    QImage out(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return QImage();
    out.fill(Qt::transparent);
    const int gw = field.gridWidth, gh = field.gridHeight;
    if (field.source.isNull() || gw <= 0 || gh <= 0 || field.dx.size() != qsizetype(gw) * gh
        || field.dy.size() != field.dx.size())
        return out;

    const int width = rect.width();
    // The column positions are the same for every row.
    std::vector<AxisPosition> columns(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[size_t(x)] = axisPosition(double(rect.left()) + x, field.cell, gw);
    const int firstIndex = columns.front().index;
    const int lastNext = columns.back().next;
    const int span = lastNext - firstIndex + 1;

    SourceView src;
    src.bits = field.source.constBits();
    src.stride = field.source.bytesPerLine();
    src.width = field.source.width();
    src.height = field.source.height();
    const float *gridDx = field.dx.constData();
    const float *gridDy = field.dy.constData();
    uchar *outBits = out.bits();
    const qsizetype outStride = out.bytesPerLine();

    auto renderRows = [&](int begin, int end) {
        // The grid interpolated to this row, per column of the grid that the rectangle touches.
        std::vector<double> rowDx(static_cast<size_t>(span)), rowDy(static_cast<size_t>(span));
        for (int y = begin; y < end; ++y) {
            const double layerY = double(rect.top()) + y;
            const AxisPosition row = axisPosition(layerY, field.cell, gh);
            const float *upperX = gridDx + qsizetype(row.index) * gw, *lowerX = gridDx + qsizetype(row.next) * gw;
            const float *upperY = gridDy + qsizetype(row.index) * gw, *lowerY = gridDy + qsizetype(row.next) * gw;
            for (int k = 0; k < span; ++k) {
                const int i = firstIndex + k;
                rowDx[size_t(k)] = between(upperX[i], lowerX[i], row.fraction);
                rowDy[size_t(k)] = between(upperY[i], lowerY[i], row.fraction);
            }
            auto *line = reinterpret_cast<QRgb *>(outBits + outStride * y);
            for (int x = 0; x < width; ++x) {
                const AxisPosition &col = columns[size_t(x)];
                const size_t a = size_t(col.index - firstIndex), b = size_t(col.next - firstIndex);
                const double sx = double(rect.left()) + x + between(rowDx[a], rowDx[b], col.fraction);
                const double sy = layerY + between(rowDy[a], rowDy[b], col.fraction);
                line[x] = sampleSource(src, sx, sy);
            }
        }
    };
    parallelFor(rect.height(), std::max(1, 65536 / width), renderRows);
    return out;
}

} // namespace Canvas

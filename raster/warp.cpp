// The quad and mesh warps of the free transform, with the request reader and the mesh helpers.
#include "raster/warp.h"

#include "raster/parallel.h"

#include <QJsonArray>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace Canvas {

namespace {

constexpr double kMaxCoordinate = 1000000.0;

// Output rows per band when the warp runs on several threads. Each band has its own painter over
// its rows of the output, so the bands never touch each other's pixels; a band repeats the set-up
// of every cell it crosses, which this height keeps small against the pixels it paints.
constexpr int kBandRows = 64;

QImage premultipliedArgb(const QImage &image)
{
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Points computed from a patch land a rounding error beside the whole pixel they mean.
constexpr double kPixelSlack = 1e-6;

bool allFinite(const QPolygonF &points)
{
    return std::all_of(points.cbegin(), points.cend(),
                       [](const QPointF &p) { return std::isfinite(p.x()) && std::isfinite(p.y()); });
}

// The whole-pixel rectangle around the points, grown by `grow` on every side; null when it would
// be past the limits (checked in doubles first, so far-away points cannot overflow an int) or a
// point is not finite.
QRect outputRect(const QPolygonF &points, int grow)
{
    if (points.isEmpty() || !allFinite(points))
        return {};
    const QRectF bounds = points.boundingRect();
    const double left = std::floor(bounds.left() + kPixelSlack) - grow;
    const double top = std::floor(bounds.top() + kPixelSlack) - grow;
    const double right = std::ceil(bounds.right() - kPixelSlack) + grow;
    const double bottom = std::ceil(bounds.bottom() - kPixelSlack) + grow;
    if (right - left > kMaxWarpSide || bottom - top > kMaxWarpSide || std::abs(left) > 1e9 || std::abs(top) > 1e9)
        return {};
    const QRect rect(int(left), int(top), int(right - left), int(bottom - top));
    return exceedsWarpLimits(rect) ? QRect() : rect;
}

// Paints the output through `paint`, which draws in output coordinates on a painter whose device
// starts at output row `top`; it is told the rows [top, bottom) it covers. From a thread that may
// start helpers the rows are cut into bands of kBandRows, one painter each, run on the pool;
// otherwise one painter covers the whole output. The output comes uninitialised: each band clears
// its own rows first, so a fresh buffer's pages are first touched (and faulted in) by the threads
// that paint them rather than all by the caller.
void paintInBands(QImage &output, const std::function<void(QPainter &, int top, int bottom)> &paint)
{
    const int height = output.height();
    const int bands = parallelThreadCount() > 1 ? (height + kBandRows - 1) / kBandRows : 1;
    const int rows = bands > 1 ? kBandRows : height;
    uchar *bits = output.bits();
    const qsizetype stride = output.bytesPerLine();
    const int width = output.width();
    parallelFor(bands, 1, [&](int first, int last) {
        for (int band = first; band < last; ++band) {
            const int top = band * rows;
            const int bottom = std::min(height, top + rows);
            std::memset(bits + top * stride, 0, size_t(bottom - top) * size_t(stride));
            QImage slice(bits + top * stride, width, bottom - top, stride, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&slice);
            paint(painter, top, bottom);
        }
    });
}

// The pixel buffers of warp outputs. A preview warps the layer again on every move, and a fresh
// buffer as large as a 4K output costs a page fault per 4 KiB page when first written and an unmap
// when released, both far from free; so the buffers of released outputs are kept for the next
// outputs of about their size. At most kSpareBuffers stay spare, none above kSpareBytes.
class OutputBuffers
{
public:
    static OutputBuffers &instance()
    {
        // Never destroyed: an output may be released during the program's exit.
        static OutputBuffers *buffers = new OutputBuffers;
        return *buffers;
    }

    // An uninitialised premultiplied image of `size`, or a null image when there is no memory.
    QImage take(const QSize &size)
    {
        if (size.isEmpty())
            return {};
        const qsizetype stride = qsizetype(size.width()) * 4;
        const size_t bytes = size_t(stride) * size_t(size.height());
        Header *block = takeSpare(bytes);
        if (!block) {
            const size_t whole = (sizeof(Header) + bytes + kAlignment - 1) / kAlignment * kAlignment;
            block = static_cast<Header *>(std::aligned_alloc(kAlignment, whole));
            if (!block) {
                // The spares may be what is missing.
                dropSpares();
                block = static_cast<Header *>(std::aligned_alloc(kAlignment, whole));
            }
            if (!block)
                return {};
            block->bytes = bytes;
        }
        QImage image(reinterpret_cast<uchar *>(block + 1), size.width(), size.height(), stride,
                     QImage::Format_ARGB32_Premultiplied, &OutputBuffers::released, block);
        if (image.isNull())
            std::free(block);
        return image;
    }

private:
    static constexpr size_t kAlignment = 64;
    // Sits in front of the pixels; its size keeps them aligned as the block.
    struct alignas(kAlignment) Header {
        size_t bytes; // room for pixels
    };
    static constexpr int kSpareBuffers = 2;
    static constexpr size_t kSpareBytes = size_t(128) << 20;

    // A spare at least `bytes` large and at most twice that, so a small output never holds on to a
    // large buffer.
    Header *takeSpare(size_t bytes)
    {
        const std::lock_guard lock(m_mutex);
        for (Header *&spare : m_spares) {
            if (spare && spare->bytes >= bytes && spare->bytes / 2 <= bytes) {
                Header *found = spare;
                spare = nullptr;
                return found;
            }
        }
        return nullptr;
    }

    void dropSpares()
    {
        const std::lock_guard lock(m_mutex);
        for (Header *&spare : m_spares) {
            std::free(spare);
            spare = nullptr;
        }
    }

    // The last image on the buffer is gone: it becomes the newest spare, and the oldest spare past
    // kSpareBuffers is given back.
    static void released(void *info)
    {
        auto *block = static_cast<Header *>(info);
        if (block->bytes <= kSpareBytes) {
            OutputBuffers &buffers = instance();
            const std::lock_guard lock(buffers.m_mutex);
            for (Header *&spare : buffers.m_spares) {
                std::swap(spare, block);
                if (!block)
                    break;
            }
        }
        std::free(block);
    }

    std::mutex m_mutex;
    Header *m_spares[kSpareBuffers] = {};
};

// One cell of a mesh warp: where it goes, the part of the image it draws and how.
struct MeshCell {
    QPolygonF quad;     // destination, output coordinates
    QRectF source;      // the source cell grown by a pixel and cut to the image
    QTransform map;     // source cell to the destination quad, output coordinates
    double top = 0.0;   // rows the destination reaches
    double bottom = 0.0;
};

double bernstein(int k, double t)
{
    const double s = 1.0 - t;
    switch (k) {
    case 0:
        return s * s * s;
    case 1:
        return 3.0 * s * s * t;
    case 2:
        return 3.0 * s * t * t;
    default:
        return t * t * t;
    }
}

// A grey mask goes through a warp as the alpha of an image whose four bytes hold its value, and
// comes back as a mask.
template <typename Warp>
QImage warpGreyAsAlpha(const QImage &mask, const Warp &warp)
{
    const QImage warped = warp(grayToArgb(mask));
    return warped.isNull() ? warped : alphaToGray(warped);
}

// x with each byte scaled by a / 255, rounded as QPainter's composition modes round.
inline quint32 scaledPixel(quint32 x, quint32 a)
{
    quint64 t = ((quint64(x) | (quint64(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    return quint32(t) | quint32(t >> 24);
}

// Multiplies each pixel of `target` by the coverage at its place (destination-in of an alpha
// image). Inside the outline the coverage is full and the pixels stay as they are, so runs of full
// coverage are stepped over eight at a time and only the edge and the outside are written.
void multiplyByCoverage(QImage &target, const QImage &coverage)
{
    const int width = target.width();
    for (int y = 0; y < target.height(); ++y) {
        const uchar *cover = coverage.constScanLine(y);
        auto *pixels = reinterpret_cast<quint32 *>(target.scanLine(y));
        int x = 0;
        while (x < width) {
            if (x + 8 <= width) {
                quint64 run;
                std::memcpy(&run, cover + x, sizeof run);
                if (run == ~quint64(0)) {
                    x += 8;
                    continue;
                }
            }
            const int end = std::min(width, x + 8);
            for (; x < end; ++x) {
                const quint32 a = cover[x];
                if (a != 255)
                    pixels[x] = a == 0 ? 0u : scaledPixel(pixels[x], a);
            }
        }
    }
}

} // namespace

bool exceedsWarpLimits(const QRect &rect)
{
    return rect.isEmpty() || rect.width() > kMaxWarpSide || rect.height() > kMaxWarpSide
           || qint64(rect.width()) * rect.height() > kMaxWarpPixels;
}

bool parseWarpSpec(const QJsonObject &spec, QString &type, QPolygonF &points)
{
    const QString kind = spec.value(QLatin1String("type")).toString();
    if (kind != QLatin1String("quad") && kind != QLatin1String("mesh"))
        return false;
    const QJsonArray list = spec.value(QLatin1String("points")).toArray();
    if (list.size() != (kind == QLatin1String("quad") ? 4 : 16))
        return false;
    QPolygonF read;
    read.reserve(list.size());
    for (const QJsonValue &entry : list) {
        if (!entry.isArray())
            return false;
        const QJsonArray pair = entry.toArray();
        if (pair.size() != 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
            return false;
        const double x = pair.at(0).toDouble();
        const double y = pair.at(1).toDouble();
        if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > kMaxCoordinate || std::abs(y) > kMaxCoordinate)
            return false;
        read.append(QPointF(x, y));
    }
    type = kind;
    points = read;
    return true;
}

QImage warpImage(const QImage &image, const QString &type, const QPolygonF &points, QPoint *topLeft)
{
    if (type == QLatin1String("quad") && points.size() == 4)
        return quadWarp(image, points, topLeft);
    if (type == QLatin1String("mesh"))
        return meshWarp(image, points, topLeft);
    return {};
}

QImage quadWarp(const QImage &image, const QPolygonF &points, QPoint *topLeft)
{
    if (image.isNull() || points.size() != 4)
        return {};
    if (image.format() == QImage::Format_Grayscale8)
        return warpGreyAsAlpha(image, [&](const QImage &argb) { return quadWarp(argb, points, topLeft); });
    if (!allFinite(points))
        return {};
    const QImage source = premultipliedArgb(image);
    const double w = source.width(), h = source.height();
    QTransform map;
    if (!QTransform::quadToQuad(QPolygonF({QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)}), points, map))
        return {};
    const QRect out = outputRect(points, 0);
    if (out.isNull())
        return {};
    QImage result = OutputBuffers::instance().take(out.size()); // cleared by paintInBands
    if (result.isNull())
        return {};
    const QTransform placed = map * QTransform::fromTranslate(-out.x(), -out.y());
    paintInBands(result, [&](QPainter &painter, int top, int) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setTransform(placed * QTransform::fromTranslate(0, -top));
        painter.drawImage(QPointF(0, 0), source);
    });
    if (topLeft)
        *topLeft = out.topLeft();
    return result;
}

int meshSubdivision(const QSize &size)
{
    return std::clamp(std::max(size.width(), size.height()) / 24, 8, 48);
}

QImage meshWarp(const QImage &image, const QPolygonF &points, QPoint *topLeft)
{
    if (image.isNull() || points.size() != 16)
        return {};
    if (image.format() == QImage::Format_Grayscale8)
        return warpGreyAsAlpha(image, [&](const QImage &argb) { return meshWarp(argb, points, topLeft); });
    if (!allFinite(points))
        return {};
    const QImage source = premultipliedArgb(image);
    const int n = meshSubdivision(source.size());

    // The grid of patch points, (n + 1) x (n + 1), row-major.
    std::vector<QPointF> grid(size_t(n + 1) * size_t(n + 1));
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            grid[size_t(i) * size_t(n + 1) + size_t(j)] = meshPointAt(points, double(j) / n, double(i) / n);
    const auto at = [&](int i, int j) { return grid[size_t(i) * size_t(n + 1) + size_t(j)]; };

    QPolygonF all;
    all.reserve(qsizetype(grid.size()));
    for (const QPointF &p : grid)
        all.append(p);
    const QRect out = outputRect(all, 1);
    if (out.isNull())
        return {};
    QImage result = OutputBuffers::instance().take(out.size()); // cleared by paintInBands
    if (result.isNull())
        return {};
    const QPointF shift(-out.x(), -out.y());

    const double cellW = double(source.width()) / n;
    const double cellH = double(source.height()) / n;
    const QRectF imageRect(source.rect());
    std::vector<MeshCell> cells;
    cells.reserve(size_t(n) * size_t(n));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            MeshCell cell;
            cell.quad = QPolygonF({at(i, j) + shift, at(i, j + 1) + shift, at(i + 1, j + 1) + shift, at(i + 1, j) + shift});
            const QRectF from(cellW * j, cellH * i, cellW, cellH);
            if (!QTransform::quadToQuad(QPolygonF({from.topLeft(), from.topRight(), from.bottomRight(), from.bottomLeft()}),
                                        cell.quad, cell.map))
                continue;
            cell.source = from.adjusted(-1, -1, 1, 1) & imageRect;
            const QRectF reach = cell.quad.boundingRect();
            cell.top = reach.top();
            cell.bottom = reach.bottom();
            cells.push_back(cell);
        }
    }

    // The outline: the top row left to right, the right column down, the bottom row right to left
    // and the left column up.
    QPolygonF outline;
    outline.reserve(4 * n);
    for (int j = 0; j <= n; ++j)
        outline.append(at(0, j) + shift);
    for (int i = 1; i <= n; ++i)
        outline.append(at(i, n) + shift);
    for (int j = n - 1; j >= 0; --j)
        outline.append(at(n, j) + shift);
    for (int i = n - 1; i > 0; --i)
        outline.append(at(i, 0) + shift);
    QPainterPath edge;
    edge.setFillRule(Qt::WindingFill);
    edge.addPolygon(outline);
    edge.closeSubpath();

    paintInBands(result, [&](QPainter &painter, int top, int bottom) {
        const QTransform band = QTransform::fromTranslate(0, -top);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (const MeshCell &cell : cells) {
            // A cell drawn in a band it does not reach would paint nothing.
            if (cell.bottom < top - 1 || cell.top > bottom + 1)
                continue;
            painter.setTransform(band);
            QPainterPath clip;
            clip.addPolygon(cell.quad);
            clip.closeSubpath();
            painter.setClipPath(clip);
            painter.setTransform(cell.map * band);
            painter.drawImage(cell.source, source, cell.source);
        }
        painter.setClipping(false);

        // The edge coverage, antialiased, multiplied in.
        QImage coverage(painter.device()->width(), painter.device()->height(), QImage::Format_Alpha8);
        coverage.fill(0);
        {
            QPainter fill(&coverage);
            fill.setRenderHint(QPainter::Antialiasing, true);
            fill.setTransform(band);
            fill.fillPath(edge, Qt::black);
        }
        auto *slice = static_cast<QImage *>(painter.device());
        painter.end();
        multiplyByCoverage(*slice, coverage);
    });
    if (topLeft)
        *topLeft = out.topLeft();
    return result;
}

QPolygonF defaultMeshPoints(const QRectF &bounds)
{
    QPolygonF mesh;
    mesh.reserve(16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            mesh.append(QPointF(bounds.left() + bounds.width() * j / 3.0, bounds.top() + bounds.height() * i / 3.0));
    return mesh;
}

QPointF meshPointAt(const QPolygonF &mesh, double u, double v)
{
    if (mesh.size() != 16)
        return {};
    double x = 0.0, y = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double bv = bernstein(k, v);
        for (int l = 0; l < 4; ++l) {
            const double weight = bv * bernstein(l, u);
            const QPointF &p = mesh.at(k * 4 + l);
            x += weight * p.x();
            y += weight * p.y();
        }
    }
    return QPointF(x, y);
}

QImage grayToArgb(const QImage &mask)
{
    if (mask.isNull())
        return {};
    const QImage grey = mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
    QImage image(grey.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *in = grey.constScanLine(y);
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < grey.width(); ++x)
            out[x] = qRgba(in[x], in[x], in[x], in[x]);
    }
    return image;
}

} // namespace Canvas

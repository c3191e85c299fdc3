#include "raster/compositor.h"
#include "raster/adjustments.h"

#include "raster/layereffects.h"
#include "raster/parallel.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define CANVAS_COMPOSITOR_SSE2 1
#include <emmintrin.h>
#endif

namespace Canvas {

namespace {

// Groups nested deeper than this draw nothing.
constexpr int kMaxGroupDepth = 32;
// Parent chains are followed at most this far when looking for a cycle.
constexpr int kParentWalkLimit = 64;
// Row bands of at most this many pixels keep a band's buffers in the core's cache; they are made
// smaller (down to kMinBandPixels) so that every thread gets several bands of a small rectangle.
constexpr int kBandPixels = 32768;
constexpr int kMinBandPixels = 2048;
constexpr int kBandsPerThread = 4;
// Rows are processed in pieces of this many pixels where a temporary row is needed.
constexpr int kChunk = 512;

QImage transparentImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        image.fill(0);
    return image;
}

QImage asPremultiplied(const QImage &image)
{
    if (image.isNull() || image.format() == QImage::Format_ARGB32_Premultiplied)
        return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage asGrey(const QImage &mask)
{
    if (mask.isNull() || mask.format() == QImage::Format_Grayscale8)
        return mask;
    return mask.convertToFormat(QImage::Format_Grayscale8);
}

// dst[i] = src[i] with every byte b turned into (b * m + 127) / 255, m = mask[i].
void multiplyByMask(quint32 *dst, const quint32 *src, const uchar *mask, int count)
{
    int i = 0;
#ifdef CANVAS_COMPOSITOR_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        int m4;
        std::memcpy(&m4, mask + i, 4);
        if (m4 == -1) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
            continue;
        }
        if (m4 == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), zero);
            continue;
        }
        __m128i m = _mm_cvtsi32_si128(m4);
        m = _mm_unpacklo_epi8(m, m);
        m = _mm_unpacklo_epi16(m, m);   // m0 x4, m1 x4, m2 x4, m3 x4
        const __m128i m0 = _mm_unpacklo_epi8(m, zero), m1 = _mm_unpackhi_epi8(m, zero);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        // x = b * m + 127 (at most 65152); x / 255 == (x + 1 + (x >> 8)) >> 8 in that range.
        __m128i x0 = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), m0), _mm_set1_epi16(127));
        __m128i x1 = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), m1), _mm_set1_epi16(127));
        x0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x0, _mm_srli_epi16(x0, 8)), _mm_set1_epi16(1)), 8);
        x1 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x1, _mm_srli_epi16(x1, 8)), _mm_set1_epi16(1)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(x0, x1));
    }
#endif
    for (; i < count; ++i) {
        const quint32 m = mask[i];
        const quint32 p = src[i];
        if (m == 255) {
            dst[i] = p;
            continue;
        }
        auto c = [m](quint32 v) { return (v * m + 127) / 255; };
        dst[i] = (c(p >> 24) << 24) | (c((p >> 16) & 0xff) << 16) | (c((p >> 8) & 0xff) << 8) | c(p & 0xff);
    }
}

// Composites `src` (premultiplied, its pixel (0, 0) at canvas point srcOrigin) onto the device
// covering `rect`, optionally multiplied by a mask with the source's geometry (bytes outside the
// mask count as 0). Returns the part of `rect` that may have changed.
QRect compositeImage(QImage &device, const QRect &rect, const QImage &src, const QPoint &srcOrigin,
                     const QImage *mask, QPainter::CompositionMode mode, int constAlpha)
{
    if (src.isNull() || device.isNull() || constAlpha <= 0)
        return {};
    QRect area = QRect(srcOrigin, src.size()) & rect;
    if (mask)
        area &= QRect(srcOrigin, mask->size());
    if (area.isEmpty())
        return {};
    uchar *deviceBits = device.bits();
    const qsizetype deviceStride = device.bytesPerLine();
    const int width = area.width();
    quint32 temp[kChunk];
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto *d = reinterpret_cast<quint32 *>(deviceBits + qsizetype(y - rect.y()) * deviceStride) + (area.x() - rect.x());
        const auto *s = reinterpret_cast<const quint32 *>(src.constScanLine(y - srcOrigin.y())) + (area.x() - srcOrigin.x());
        if (!mask) {
            compositeSpan(mode, d, s, width, constAlpha);
            continue;
        }
        const uchar *m = mask->constScanLine(y - srcOrigin.y()) + (area.x() - srcOrigin.x());
        for (int x = 0; x < width; x += kChunk) {
            const int n = std::min(kChunk, width - x);
            multiplyByMask(temp, s + x, m + x, n);
            compositeSpan(mode, d + x, temp, n, constAlpha);
        }
    }
    return area;
}

// Composites `area` of one buffer onto the same area of another; both cover `rect`.
void compositeBuffer(QImage &dst, const QImage &src, const QRect &rect, const QRect &area,
                     QPainter::CompositionMode mode, int constAlpha)
{
    const QRect a = area & rect;
    if (a.isEmpty() || constAlpha <= 0)
        return;
    uchar *dstBits = dst.bits();
    const qsizetype dstStride = dst.bytesPerLine();
    for (int y = a.top(); y <= a.bottom(); ++y) {
        auto *d = reinterpret_cast<quint32 *>(dstBits + qsizetype(y - rect.y()) * dstStride) + (a.x() - rect.x());
        const auto *s = reinterpret_cast<const quint32 *>(src.constScanLine(y - rect.y())) + (a.x() - rect.x());
        compositeSpan(mode, d, s, a.width(), constAlpha);
    }
}

// Multiplies `area` of a buffer covering `rect` by a mask placed at maskOrigin (0 outside it).
void multiplyBufferByMask(QImage &buffer, const QRect &rect, const QRect &area, const QImage &mask,
                          const QPoint &maskOrigin)
{
    const QRect a = area & rect;
    if (a.isEmpty())
        return;
    const QRect inside = a & QRect(maskOrigin, mask.size());
    uchar *bits = buffer.bits();
    const qsizetype stride = buffer.bytesPerLine();
    for (int y = a.top(); y <= a.bottom(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(bits + qsizetype(y - rect.y()) * stride);
        if (inside.isEmpty() || y < inside.top() || y > inside.bottom()) {
            std::fill(row + (a.left() - rect.x()), row + (a.right() + 1 - rect.x()), 0u);
            continue;
        }
        std::fill(row + (a.left() - rect.x()), row + (inside.left() - rect.x()), 0u);
        std::fill(row + (inside.right() + 1 - rect.x()), row + (a.right() + 1 - rect.x()), 0u);
        const uchar *m = mask.constScanLine(y - maskOrigin.y()) + (inside.left() - maskOrigin.x());
        quint32 *p = row + (inside.left() - rect.x());
        multiplyByMask(p, p, m, inside.width());
    }
}

bool hasStyle(const Layer &layer)
{
    const QJsonValue style = layer.meta.value(QLatin1String("style"));
    return style.isObject() && !style.toObject().isEmpty();
}

bool isPassThroughBlend(const QString &blend)
{
    return blend == QLatin1String("pass-through");
}

// The one place where an adjustment layer acts on what lies below it (the device, or a clipping
// base's buffer, covering `rect`): every pixel is mixed toward its value through the layer's meta
// "adjust" record by its mask byte (255 outside the mask) times the clamped opacity, alpha kept.
// Returns the rectangle it touched.
QRect adjustBackdrop(QImage &device, const QRect &rect, const Layer &layer, double opacity)
{
    if (device.isNull() || rect.isEmpty() || opacity <= 0.0)
        return {};
    applyAdjustmentLayer(device, rect, layer, opacity);
    return rect;
}

} // namespace

// ---- public building blocks ----

QImage maskedLayerPixels(const Layer &layer, const QRect &rect)
{
    QImage result = transparentImage(rect.size().expandedTo(QSize(0, 0)));
    const QImage image = asPremultiplied(layer.image);
    const QRect part = rect & image.rect();
    if (result.isNull() || part.isEmpty())
        return result;
    const bool masked = !layer.mask.isNull() && layer.maskEnabled;
    const QImage mask = masked ? asGrey(layer.mask) : QImage();
    for (int y = part.top(); y <= part.bottom(); ++y) {
        auto *d = reinterpret_cast<quint32 *>(result.scanLine(y - rect.y())) + (part.x() - rect.x());
        const auto *s = reinterpret_cast<const quint32 *>(image.constScanLine(y)) + part.x();
        if (!masked) {
            std::copy(s, s + part.width(), d);
            continue;
        }
        // A mask smaller than the image hides what it does not cover.
        if (y >= mask.height())
            continue;
        const int covered = std::clamp(mask.width() - part.x(), 0, part.width());
        multiplyByMask(d, s, mask.constScanLine(y) + part.x(), covered);
    }
    return result;
}

QRect drawLayer(QImage &device, const QRect &rect, const Layer &layer, double opacity, const QString &blend)
{
    if (layer.image.isNull())
        return {};
    const int constAlpha = constAlphaForOpacity(opacity);
    const QPainter::CompositionMode mode = compositionModeForBlend(blend);
    if (hasStyle(layer)) {
        const StyleCacheEntry entry = renderStyledLayer(layer, layer.meta.value(QLatin1String("style")).toObject());
        return compositeImage(device, rect, entry.image, QPoint(layer.x - entry.margin, layer.y - entry.margin),
                              nullptr, mode, constAlpha);
    }
    const QImage image = asPremultiplied(layer.image);
    const bool masked = !layer.mask.isNull() && layer.maskEnabled;
    const QImage mask = masked ? asGrey(layer.mask) : QImage();
    return compositeImage(device, rect, image, QPoint(layer.x, layer.y), masked ? &mask : nullptr, mode, constAlpha);
}

void applyLayerMask(QImage &buffer, const QRect &rect, const Layer &layer)
{
    if (layer.mask.isNull() || !layer.maskEnabled || buffer.isNull())
        return;
    multiplyBufferByMask(buffer, rect, rect, asGrey(layer.mask), QPoint(layer.x, layer.y));
}

// ---- the tree index ----

struct LayerTreeIndex::Private {
    struct Info {
        bool excluded = false;
        bool group = false;
        bool adjustment = false;
        bool styled = false;
        bool masked = false;
        QImage image;   // premultiplied
        QImage mask;    // grey, only when present and enabled
    };
    struct StyleSlot {
        std::once_flag once;
        StyleCacheEntry entry;
    };

    QList<Info> info;
    std::unique_ptr<StyleSlot[]> styles;
};

LayerTreeIndex::LayerTreeIndex(const QList<Layer> &layerList, const QStringList &excluded)
    : layers(layerList), excludedIds(excluded), d(std::make_unique<Private>())
{
    const qsizetype count = layers.size();
    QHash<QString, int> indexOfId;
    indexOfId.reserve(count);
    for (int i = 0; i < count; ++i)
        indexOfId.insert(layers.at(i).id, i);

    const QSet<QString> excludedSet(excluded.cbegin(), excluded.cend());
    d->info.resize(count);
    d->styles = std::make_unique<Private::StyleSlot[]>(size_t(count));
    for (int i = 0; i < count; ++i) {
        const Layer &layer = layers.at(i);
        Private::Info &info = d->info[i];
        info.excluded = excludedSet.contains(layer.id);
        info.group = isGroupLayer(layer);
        info.adjustment = isAdjustmentLayer(layer);
        info.styled = hasStyle(layer);
        info.image = asPremultiplied(layer.image);
        info.masked = !layer.mask.isNull() && layer.maskEnabled;
        if (info.masked)
            info.mask = asGrey(layer.mask);
    }

    parents.fill(-1, count);
    for (int c = 0; c < count; ++c) {
        const QString &parentId = layers.at(c).parent;
        if (parentId.isEmpty())
            continue;
        const auto found = indexOfId.constFind(parentId);
        if (found == indexOfId.cend())
            continue;
        const int g = found.value();
        if (g == c || !d->info.at(g).group)
            continue;
        bool cycle = false;
        int walk = g;
        for (int step = 0; step < kParentWalkLimit; ++step) {
            const QString &up = layers.at(walk).parent;
            if (up.isEmpty())
                break;
            const auto next = indexOfId.constFind(up);
            if (next == indexOfId.cend())
                break;
            walk = next.value();
            if (walk == c) {
                cycle = true;
                break;
            }
        }
        if (!cycle)
            parents[c] = g;
    }
    children.resize(count);
    for (int i = 0; i < count; ++i) {
        if (parents.at(i) >= 0)
            children[parents.at(i)].append(i);
        else
            roots.append(i);
    }
}

LayerTreeIndex::~LayerTreeIndex() = default;

bool LayerTreeIndex::isDrawable(int index) const
{
    const Layer &layer = layers.at(index);
    return layer.visible && layer.opacity > 0.0 && !d->info.at(index).excluded;
}

QRect LayerTreeIndex::compositeTree(QImage &device, const QRect &rect, const QList<int> &siblings, int depth) const
{
    QRect touched;
    const qsizetype count = siblings.size();
    qsizetype i = 0;
    while (i < count) {
        const int base = siblings.at(i);
        qsizetype end = i + 1;
        while (end < count && layers.at(siblings.at(end)).clip)
            ++end;
        if (!isDrawable(base)) {
            i = end;
            continue;
        }
        QList<int> clipped;
        for (qsizetype k = i + 1; k < end; ++k)
            if (isDrawable(siblings.at(k)))
                clipped.append(siblings.at(k));
        const Layer &baseLayer = layers.at(base);
        if (!clipped.isEmpty() && !d->info.at(base).adjustment) {
            touched |= compositeClippingRun(device, rect, base, clipped, depth);
        } else {
            touched |= compositeLayer(device, rect, base, baseLayer.opacity, baseLayer.blend, depth);
            for (int u : std::as_const(clipped))
                touched |= compositeLayer(device, rect, u, layers.at(u).opacity, layers.at(u).blend, depth);
        }
        i = end;
    }
    return touched;
}

QRect LayerTreeIndex::compositeLayer(QImage &device, const QRect &rect, int index, double opacity,
                                     const QString &blend, int depth) const
{
    const Private::Info &info = d->info.at(index);
    if (info.adjustment)
        return adjustBackdrop(device, rect, layers.at(index), opacity);
    if (!info.group)
        return drawPlain(device, rect, index, opacity, blend);
    if (depth > kMaxGroupDepth)
        return {};
    return compositeGroup(device, rect, index, opacity, blend, depth);
}

QRect LayerTreeIndex::compositeGroup(QImage &device, const QRect &rect, int index, double opacity,
                                     const QString &blend, int depth) const
{
    const Private::Info &info = d->info.at(index);
    if (isPassThroughBlend(blend) && opacity >= 1.0 && !info.masked)
        return compositeTree(device, rect, children.at(index), depth + 1);

    QImage group = transparentImage(rect.size());
    if (group.isNull())
        return {};
    const QRect touched = compositeTree(group, rect, children.at(index), depth + 1);
    if (touched.isEmpty())
        return {};
    if (info.masked)
        multiplyBufferByMask(group, rect, touched, info.mask, QPoint(layers.at(index).x, layers.at(index).y));
    compositeBuffer(device, group, rect, touched, compositionModeForBlend(blend), constAlphaForOpacity(opacity));
    return touched;
}

QRect LayerTreeIndex::drawPlain(QImage &device, const QRect &rect, int index, double opacity,
                                const QString &blend) const
{
    const Private::Info &info = d->info.at(index);
    const Layer &layer = layers.at(index);
    if (info.image.isNull())
        return {};
    const int constAlpha = constAlphaForOpacity(opacity);
    const QPainter::CompositionMode mode = compositionModeForBlend(blend);
    if (info.styled) {
        Private::StyleSlot &slot = d->styles[size_t(index)];
        std::call_once(slot.once, [&] {
            slot.entry = renderStyledLayer(layer, layer.meta.value(QLatin1String("style")).toObject());
        });
        return compositeImage(device, rect, slot.entry.image,
                              QPoint(layer.x - slot.entry.margin, layer.y - slot.entry.margin), nullptr, mode,
                              constAlpha);
    }
    return compositeImage(device, rect, info.image, QPoint(layer.x, layer.y), info.masked ? &info.mask : nullptr,
                          mode, constAlpha);
}

// Renders a layer into a fresh transparent buffer at opacity 1 with blend "normal": a group
// isolated (never passed through), anything else as a plain layer.
QRect LayerTreeIndex::renderNormal(QImage &buffer, const QRect &rect, int index, int depth) const
{
    const Private::Info &info = d->info.at(index);
    if (!info.group)
        return drawPlain(buffer, rect, index, 1.0, QStringLiteral("normal"));
    if (depth > kMaxGroupDepth)
        return {};
    // Drawing an isolated group buffer onto a transparent buffer at full opacity copies it, so the
    // children go straight into the buffer and the group's mask is applied there.
    const QRect touched = compositeTree(buffer, rect, children.at(index), depth + 1);
    if (info.masked && !touched.isEmpty())
        multiplyBufferByMask(buffer, rect, touched, info.mask, QPoint(layers.at(index).x, layers.at(index).y));
    return touched;
}

QRect LayerTreeIndex::compositeClippingRun(QImage &device, const QRect &rect, int base, const QList<int> &clipped,
                                           int depth) const
{
    QImage baseBuffer = transparentImage(rect.size());
    if (baseBuffer.isNull())
        return {};
    const QRect baseArea = renderNormal(baseBuffer, rect, base, depth);
    // Where the base is transparent every clipped layer is cut away, so nothing outside the base's
    // area can change.
    if (baseArea.isEmpty())
        return {};
    QImage layerBuffer;
    for (int u : clipped) {
        const Layer &clippedLayer = layers.at(u);
        if (d->info.at(u).adjustment) {
            adjustBackdrop(baseBuffer, rect, clippedLayer, clippedLayer.opacity);
            continue;
        }
        if (layerBuffer.isNull())
            layerBuffer = transparentImage(rect.size());
        else
            layerBuffer.fill(0);
        if (layerBuffer.isNull())
            return {};
        const QRect area = renderNormal(layerBuffer, rect, u, depth) & baseArea;
        if (area.isEmpty())
            continue;
        compositeBuffer(layerBuffer, baseBuffer, rect, area, QPainter::CompositionMode_DestinationIn, 255);
        const QPainter::CompositionMode mode = (clippedLayer.blend == QLatin1String("normal")
                                                || isPassThroughBlend(clippedLayer.blend))
                                                   ? QPainter::CompositionMode_SourceAtop
                                                   : compositionModeForBlend(clippedLayer.blend);
        compositeBuffer(baseBuffer, layerBuffer, rect, area, mode, constAlphaForOpacity(clippedLayer.opacity));
    }
    const Layer &baseLayer = layers.at(base);
    compositeBuffer(device, baseBuffer, rect, baseArea, compositionModeForBlend(baseLayer.blend),
                    constAlphaForOpacity(baseLayer.opacity));
    return baseArea;
}

void LayerTreeIndex::collectLayer(int index, int depth, const QRect &rect) const
{
    const Private::Info &info = d->info.at(index);
    if (info.adjustment)
        return;
    if (info.group) {
        if (depth <= kMaxGroupDepth)
            collectStyles(children.at(index), depth + 1, rect);
        return;
    }
    if (!info.styled || info.image.isNull())
        return;
    const Layer &layer = layers.at(index);
    const int margin = styleMargin(layer.meta.value(QLatin1String("style")).toObject());
    const QRect reach = QRect(layer.x, layer.y, info.image.width(), info.image.height()).adjusted(-margin, -margin, margin, margin);
    if (!reach.intersects(rect))
        return;
    Private::StyleSlot &slot = d->styles[size_t(index)];
    std::call_once(slot.once, [&] {
        slot.entry = renderStyledLayer(layer, layer.meta.value(QLatin1String("style")).toObject());
    });
}

void LayerTreeIndex::collectStyles(const QList<int> &siblings, int depth, const QRect &rect) const
{
    const qsizetype count = siblings.size();
    qsizetype i = 0;
    while (i < count) {
        const int base = siblings.at(i);
        qsizetype end = i + 1;
        while (end < count && layers.at(siblings.at(end)).clip)
            ++end;
        if (isDrawable(base)) {
            collectLayer(base, depth, rect);
            for (qsizetype k = i + 1; k < end; ++k)
                if (isDrawable(siblings.at(k)))
                    collectLayer(siblings.at(k), depth, rect);
        }
        i = end;
    }
}

void LayerTreeIndex::prepareStyles(const QRect &rect) const
{
    collectStyles(roots, 0, rect);
}

// ---- the composite ----

QImage renderLayers(const QList<Layer> &layers, const QRect &canvasRect, const QStringList &excludeIds)
{
    QImage result(canvasRect.size().expandedTo(QSize(0, 0)), QImage::Format_ARGB32_Premultiplied);
    if (canvasRect.isEmpty() || result.isNull()) {
        if (!result.isNull())
            result.fill(0);
        return result;
    }
    const LayerTreeIndex index(layers, excludeIds);
    index.prepareStyles(canvasRect);

    const int width = canvasRect.width();
    const int height = canvasRect.height();
    int bandRows = std::clamp(kBandPixels / width, 1, height);
    const int threads = parallelThreadCount();
    if (threads > 1) {
        const int balanced = (height + kBandsPerThread * threads - 1) / (kBandsPerThread * threads);
        const int smallest = std::max(1, (kMinBandPixels + width - 1) / width);
        bandRows = std::clamp(balanced, std::min(smallest, bandRows), bandRows);
    }
    uchar *bits = result.bits();
    const qsizetype stride = result.bytesPerLine();
    parallelFor(height, bandRows, [&](int begin, int end) {
        for (int y = begin; y < end; y += bandRows) {
            const int rows = std::min(end - y, bandRows);
            QImage device(bits + qsizetype(y) * stride, width, rows, stride, QImage::Format_ARGB32_Premultiplied);
            device.fill(0);
            index.compositeTree(device, QRect(canvasRect.x(), canvasRect.y() + y, width, rows), index.roots, 0);
        }
    });
    return result;
}

} // namespace Canvas

/*
 * Draws a flat list of layer views as a tree into one premultiplied image. renderComposite builds
 * a LayerTreeIndex, has the styled images rendered, then cuts the canvas into row bands and runs
 * compositeTree on each. The recursion goes from sibling lists to single layers, groups and
 * clipping runs, and ends in span functions that blend one row at a time. Bands share the index
 * and its style slots but write separate rows of the result. Temporary group and clipping buffers
 * cover the same canvas rectangle as their device, so one offset maps canvas points to pixels in
 * both.
 */
#include "raster/compositor.h"

#include "raster/adjustments.h"
#include "raster/layereffects.h"
#include "raster/maskrows.h"
#include "raster/parallel.h"

#include <QHash>

#include <algorithm>
#include <mutex>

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

// QImage leaves new pixels uninitialised, hence the fill. The result is null when the size is
// empty or the allocation fails, so callers test for that before drawing.
QImage transparentImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        image.fill(0);
    return image;
}

// Composites `src` (premultiplied, its pixel (0, 0) at canvas point srcOrigin) onto the device
// covering `rect`, optionally multiplied by a mask with the source's geometry (bytes outside the
// mask count as 0). Returns the part of `rect` that may have changed.
QRect compositeImage(QImage &device, const QRect &rect, const QImage &src, const QPoint &srcOrigin,
                     const QImage &mask, CompositeSpanFunction span, int constAlpha)
{
    if (src.isNull() || device.isNull() || constAlpha <= 0)
        return {};
    const bool masked = !mask.isNull();
    // Clipping to the source, the mask and the device rectangle keeps the raw row pointers below
    // inside all three images.
    QRect area = QRect(srcOrigin, src.size()) & rect;
    if (masked)
        area &= QRect(srcOrigin, mask.size());
    if (area.isEmpty())
        return {};
    // bits() detaches a shared image, so it is called once before the rows are walked. Offsets are
    // computed in qsizetype because rows times stride can exceed an int.
    uchar *deviceBits = device.bits();
    const qsizetype deviceStride = device.bytesPerLine();
    const int width = area.width();
    quint32 temp[kChunk];
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto *d = reinterpret_cast<quint32 *>(deviceBits + qsizetype(y - rect.y()) * deviceStride) + (area.x() - rect.x());
        const auto *s = reinterpret_cast<const quint32 *>(src.constScanLine(y - srcOrigin.y())) + (area.x() - srcOrigin.x());
        if (!masked) {
            span(d, s, width, constAlpha);
            continue;
        }
        const uchar *m = mask.constScanLine(y - srcOrigin.y()) + (area.x() - srcOrigin.x());
        // The source must stay unmodified, so masked pixels pass through the stack row: a width of
        // 1300 is drawn in pieces of 512, 512 and 276.
        for (int x = 0; x < width; x += kChunk) {
            const int n = std::min(kChunk, width - x);
            multiplyPixelsByMask(temp, s + x, m + x, n);
            span(d + x, temp, n, constAlpha);
        }
    }
    return area;
}

// Composites `area` of one buffer onto the same area of another; both cover `rect`.
void compositeBuffer(QImage &dst, const QImage &src, const QRect &rect, const QRect &area, CompositeSpanFunction span,
                     int constAlpha)
{
    const QRect a = area & rect;
    if (a.isEmpty() || constAlpha <= 0)
        return;
    uchar *dstBits = dst.bits();
    const qsizetype dstStride = dst.bytesPerLine();
    for (int y = a.top(); y <= a.bottom(); ++y) {
        auto *d = reinterpret_cast<quint32 *>(dstBits + qsizetype(y - rect.y()) * dstStride) + (a.x() - rect.x());
        const auto *s = reinterpret_cast<const quint32 *>(src.constScanLine(y - rect.y())) + (a.x() - rect.x());
        span(d, s, a.width(), constAlpha);
    }
}

// Multiplies `area` of a buffer covering `rect` by a mask placed at maskOrigin (0 outside it).
void multiplyBufferByMask(QImage &buffer, const QRect &rect, const QRect &area, const QImage &mask,
                          const QPoint &maskOrigin)
{
    const QRect a = area & rect;
    if (a.isEmpty())
        return;
    // QRect::right() is inclusive, hence the + 1 in the fills. With an area spanning x 10 to 19
    // and a mask spanning 12 to 15, pixels 10, 11 and 16 to 19 are cleared and the four between
    // are multiplied in place.
    const QRect inside = a & QRect(maskOrigin, mask.size());
    uchar *bits = buffer.bits();
    const qsizetype stride = buffer.bytesPerLine();
    for (int y = a.top(); y <= a.bottom(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(bits + qsizetype(y - rect.y()) * stride);
        // An empty intersection has no usable edges, so it is tested before the row is compared
        // with them.
        if (inside.isEmpty() || y < inside.top() || y > inside.bottom()) {
            std::fill(row + (a.left() - rect.x()), row + (a.right() + 1 - rect.x()), 0u);
            continue;
        }
        std::fill(row + (a.left() - rect.x()), row + (inside.left() - rect.x()), 0u);
        std::fill(row + (inside.right() + 1 - rect.x()), row + (a.right() + 1 - rect.x()), 0u);
        const uchar *m = mask.constScanLine(y - maskOrigin.y()) + (inside.left() - maskOrigin.x());
        quint32 *p = row + (inside.left() - rect.x());
        multiplyPixelsByMask(p, p, m, inside.width());
    }
}

// The one place where an adjustment layer acts on what lies below it (the device, or a clipping
// base's buffer, covering `rect`): every pixel is mixed toward its value through the layer's
// compiled adjustment by its mask byte (255 outside the mask) times the clamped opacity, alpha
// kept. Returns the rectangle it touched.
QRect adjustBackdrop(QImage &device, const QRect &rect, const CompositeLayer &layer)
{
    if (device.isNull() || rect.isEmpty() || layer.opacity <= 0.0 || !layer.adjustment)
        return {};
    applyAdjustmentProgram(device, rect, *layer.adjustment, layer.mask, layer.position, layer.opacity);
    // The mask does not narrow the result, because pixels outside it are adjusted too.
    return rect;
}

const CompositeSpanFunction kNormalSpan = compositeSpanFunction(QPainter::CompositionMode_SourceOver);

} // namespace

// ---- public building blocks ----

QImage maskedPixels(const CompositeLayer &layer, const QRect &rect)
{
    // A negative size is raised to 0, which gives a null image that is returned as it is.
    QImage result = transparentImage(rect.size().expandedTo(QSize(0, 0)));
    const QImage &image = layer.image;
    const QRect part = rect & image.rect();
    if (result.isNull() || part.isEmpty())
        return result;
    const QImage &mask = layer.mask;
    const bool masked = !mask.isNull();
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
        // Pixels past the mask's right edge keep the initial transparent fill. With a mask 100
        // wide and a part starting at x 90 and 30 wide, only 10 pixels are copied.
        const int covered = std::clamp(mask.width() - part.x(), 0, part.width());
        multiplyPixelsByMask(d, s, mask.constScanLine(y) + part.x(), covered);
    }
    return result;
}

// ---- the tree index ----

struct LayerTreeIndex::Private {
    // Holds one layer's styled image. The flag lets whichever thread comes first fill the entry
    // while others wait, after which it is only read. A once_flag can be neither copied nor moved,
    // so the slots live in a fixed array rather than a growing list.
    struct StyleSlot {
        std::once_flag once;
        StyleCacheEntry entry;
    };
    std::unique_ptr<StyleSlot[]> styles;
};

// Resolves parent ids to indices, then derives children and roots from them. The list is kept by
// reference and must outlive the index.
LayerTreeIndex::LayerTreeIndex(const QList<CompositeLayer> &layerList)
    : layers(layerList), d(std::make_unique<Private>())
{
    const qsizetype count = layers.size();
    QHash<QString, int> indexOfId;
    indexOfId.reserve(count);
    // With duplicate ids the later layer replaces the earlier one, so children naming that id
    // attach to the last.
    for (int i = 0; i < count; ++i)
        indexOfId.insert(layers.at(i).id, i);
    d->styles = std::make_unique<Private::StyleSlot[]>(size_t(count));

    parents.fill(-1, count);
    for (int c = 0; c < count; ++c) {
        const QString &parentId = layers.at(c).parent;
        if (parentId.isEmpty())
            continue;
        const auto found = indexOfId.constFind(parentId);
        if (found == indexOfId.cend())
            continue;
        const int g = found.value();
        // A layer whose parent is itself, is not a group or is not in the list stays at the top
        // level instead of disappearing.
        if (g == c || layers.at(g).kind != LayerKind::Group)
            continue;
        bool cycle = false;
        int walk = g;
        // Walks up from the group to see whether the chain returns to this layer. If A and B name
        // each other, both become roots. A third layer inside A would circle between them without
        // meeting itself, so the step limit ends its walk and it stays a child of A.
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
    // Appending in flat-list order preserves the bottom-to-top stacking within each sibling list.
    for (int i = 0; i < count; ++i) {
        if (parents.at(i) >= 0)
            children[parents.at(i)].append(i);
        else
            roots.append(i);
    }
}

LayerTreeIndex::~LayerTreeIndex() = default;

// Splits the siblings into runs, each a base followed by the consecutive layers with clip set. For
// A, B (clip), C (clip), D the runs are A with B and C, then D. A first sibling with clip set has
// nothing below it in the list and serves as a base itself.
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
        // A base that is not drawn takes its clipped layers with it, so none of them falls through
        // to a lower layer.
        if (!layers.at(base).drawable) {
            i = end;
            continue;
        }
        QList<int> clipped;
        for (qsizetype k = i + 1; k < end; ++k)
            if (layers.at(siblings.at(k)).drawable)
                clipped.append(siblings.at(k));
        // An adjustment has no pixels to clip to, so layers clipped to one are composited as
        // ordinary layers above it.
        if (!clipped.isEmpty() && layers.at(base).kind != LayerKind::Adjustment) {
            touched |= compositeClippingRun(device, rect, base, clipped, depth);
        } else {
            touched |= compositeLayer(device, rect, base, depth);
            for (int u : std::as_const(clipped))
                touched |= compositeLayer(device, rect, u, depth);
        }
        i = end;
    }
    return touched;
}

QRect LayerTreeIndex::compositeLayer(QImage &device, const QRect &rect, int index, int depth) const
{
    const CompositeLayer &layer = layers.at(index);
    switch (layer.kind) {
    case LayerKind::Adjustment:
        return adjustBackdrop(device, rect, layer);
    case LayerKind::Pixels:
        return drawPlain(device, rect, index, layer.span, layer.constAlpha);
    case LayerKind::Group:
        break;
    }
    // Only groups are stopped by the depth. Top-level groups have depth 0, so a group at depth 32
    // still draws its children and one at depth 33 draws nothing.
    if (depth > kMaxGroupDepth)
        return {};
    return compositeGroup(device, rect, index, depth);
}

QRect LayerTreeIndex::compositeGroup(QImage &device, const QRect &rect, int index, int depth) const
{
    const CompositeLayer &layer = layers.at(index);
    const bool masked = !layer.mask.isNull();
    // Children drawn straight onto the device blend with what lies below the group. Opacity below
    // 1 or a mask has to act on the group as a whole, so such a pass-through group is isolated
    // like the others.
    if (layer.blend == BlendMode::PassThrough && layer.opacity >= 1.0 && !masked)
        return compositeTree(device, rect, children.at(index), depth + 1);

    QImage group = transparentImage(rect.size());
    if (group.isNull())
        return {};
    // Only the touched area is masked and composited. The rest of the group buffer is still
    // transparent.
    const QRect touched = compositeTree(group, rect, children.at(index), depth + 1);
    if (touched.isEmpty())
        return {};
    if (masked)
        multiplyBufferByMask(group, rect, touched, layer.mask, layer.position);
    compositeBuffer(device, group, rect, touched, layer.span, layer.constAlpha);
    return touched;
}

// The span and alpha are parameters so that compositeLayer can pass the layer's own values while
// renderNormal passes neutral ones.
QRect LayerTreeIndex::drawPlain(QImage &device, const QRect &rect, int index, CompositeSpanFunction span,
                                int constAlpha) const
{
    const CompositeLayer &layer = layers.at(index);
    if (layer.image.isNull())
        return {};
    if (!layer.style.isEmpty()) {
        Private::StyleSlot &slot = d->styles[size_t(index)];
        // After prepareStyles this normally finds the slot filled. A tree composited without that
        // step renders the image here, once, even when several bands arrive together.
        std::call_once(slot.once, [&] { slot.entry = styledLayerImage(layer); });
        // The styled image already contains the mask, so a null mask is passed; applying it again
        // would also cut the style around the pixels. The margin shifts the origin: position (100,
        // 50) with margin 8 draws from (92, 42).
        return compositeImage(device, rect, slot.entry.image, layer.position - QPoint(slot.entry.margin, slot.entry.margin),
                              QImage(), span, constAlpha);
    }
    return compositeImage(device, rect, layer.image, layer.position, layer.mask, span, constAlpha);
}

// Renders a layer into a fresh transparent buffer at opacity 1 with blend "normal": a group
// isolated (never passed through), anything else as a plain layer.
QRect LayerTreeIndex::renderNormal(QImage &buffer, const QRect &rect, int index, int depth) const
{
    const CompositeLayer &layer = layers.at(index);
    // The layer's own blend mode and opacity are left to compositeClippingRun, which applies them
    // once when the buffer is merged.
    if (layer.kind != LayerKind::Group)
        return drawPlain(buffer, rect, index, kNormalSpan, 255);
    if (depth > kMaxGroupDepth)
        return {};
    // Drawing an isolated group buffer onto a transparent buffer at full opacity copies it, so the
    // children go straight into the buffer and the group's mask is applied there.
    const QRect touched = compositeTree(buffer, rect, children.at(index), depth + 1);
    if (!layer.mask.isNull() && !touched.isEmpty())
        multiplyBufferByMask(buffer, rect, touched, layer.mask, layer.position);
    return touched;
}

// Builds the run in a buffer holding the base, merges each clipped layer into it from the bottom
// up, and puts the result on the device with the base's blend mode and opacity. The base's opacity
// therefore acts on the whole run.
QRect LayerTreeIndex::compositeClippingRun(QImage &device, const QRect &rect, int base, const QList<int> &clipped,
                                           int depth) const
{
    static const CompositeSpanFunction cut = compositeSpanFunction(QPainter::CompositionMode_DestinationIn);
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
        const CompositeLayer &clippedLayer = layers.at(u);
        if (clippedLayer.kind == LayerKind::Adjustment) {
            // The adjustment changes the base and the clipped layers merged so far, but not the
            // device below the run.
            adjustBackdrop(baseBuffer, rect, clippedLayer);
            continue;
        }
        // One buffer serves all clipped layers and is cleared between them. It is allocated on
        // first need, so a run clipped only by adjustments does without it.
        if (layerBuffer.isNull())
            layerBuffer = transparentImage(rect.size());
        else
            layerBuffer.fill(0);
        if (layerBuffer.isNull())
            return {};
        const QRect area = renderNormal(layerBuffer, rect, u, depth) & baseArea;
        if (area.isEmpty())
            continue;
        // DestinationIn scales the layer by the alpha of the base buffer: an opaque layer pixel
        // over base alpha 128 is left with alpha 128. This must precede the merge, or the layer
        // would spill past the base's shape.
        compositeBuffer(layerBuffer, baseBuffer, rect, area, cut, 255);
        compositeBuffer(baseBuffer, layerBuffer, rect, area, clippedLayer.clippedSpan, clippedLayer.constAlpha);
    }
    const CompositeLayer &baseLayer = layers.at(base);
    compositeBuffer(device, baseBuffer, rect, baseArea, baseLayer.span, baseLayer.constAlpha);
    return baseArea;
}

void LayerTreeIndex::collectLayer(int index, int depth, const QRect &rect) const
{
    const CompositeLayer &layer = layers.at(index);
    if (layer.kind == LayerKind::Adjustment)
        return;
    if (layer.kind == LayerKind::Group) {
        // Uses the same depth limit as compositeLayer, so no styles are rendered for groups that
        // will not be drawn.
        if (depth <= kMaxGroupDepth)
            collectStyles(children.at(index), depth + 1, rect);
        return;
    }
    if (layer.style.isEmpty() || layer.image.isNull())
        return;
    const int margin = styleMargin(layer.style);
    // The style paints outside the image, so the test uses the grown rectangle: a 100 by 80 image
    // at (10, 10) with margin 8 reaches from (2, 2) over 116 by 96 pixels.
    const QRect reach = QRect(layer.position, layer.image.size()).adjusted(-margin, -margin, margin, margin);
    if (!reach.intersects(rect))
        return;
    Private::StyleSlot &slot = d->styles[size_t(index)];
    std::call_once(slot.once, [&] { slot.entry = styledLayerImage(layer); });
}

// Walks runs exactly as compositeTree does, skipping those with an undrawn base. The two loops
// must stay in step, or styles would be rendered needlessly or left to the bands.
void LayerTreeIndex::collectStyles(const QList<int> &siblings, int depth, const QRect &rect) const
{
    const qsizetype count = siblings.size();
    qsizetype i = 0;
    while (i < count) {
        const int base = siblings.at(i);
        qsizetype end = i + 1;
        while (end < count && layers.at(siblings.at(end)).clip)
            ++end;
        if (layers.at(base).drawable) {
            collectLayer(base, depth, rect);
            for (qsizetype k = i + 1; k < end; ++k)
                if (layers.at(siblings.at(k)).drawable)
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

QImage renderComposite(const QList<CompositeLayer> &layers, const QRect &canvasRect)
{
    // The pixels start uninitialised. Each band clears its own rows, and the empty case below
    // clears whatever there is.
    QImage result(canvasRect.size().expandedTo(QSize(0, 0)), QImage::Format_ARGB32_Premultiplied);
    if (canvasRect.isEmpty() || result.isNull()) {
        if (!result.isNull())
            result.fill(0);
        return result;
    }
    const LayerTreeIndex index(layers);
    index.prepareStyles(canvasRect);

    const int width = canvasRect.width();
    const int height = canvasRect.height();
    // A canvas 1000 wide gives 32 rows; one wider than 32768 pixels would give 0 and is raised to
    // 1.
    int bandRows = std::clamp(kBandPixels / width, 1, height);
    const int threads = parallelThreadCount();
    if (threads > 1) {
        // Both divisions round up. For 1000 by 200 pixels and 8 threads, balanced is 7 and
        // smallest is 3, so bands shrink from 32 rows to 7.
        const int balanced = (height + kBandsPerThread * threads - 1) / (kBandsPerThread * threads);
        const int smallest = std::max(1, (kMinBandPixels + width - 1) / width);
        // std::clamp needs its lower bound not above the upper one. At 100 by 5 pixels smallest is
        // 21 but bandRows only 5, hence the inner min.
        bandRows = std::clamp(balanced, std::min(smallest, bandRows), bandRows);
    }
    // Taken once before the threads start, because bits() may detach the image and must not be
    // called from several bands.
    uchar *bits = result.bits();
    const qsizetype stride = result.bytesPerLine();
    parallelFor(height, bandRows, [&](int begin, int end) {
        // A range longer than one band is cut again, so the temporary buffers stay at band size.
        for (int y = begin; y < end; y += bandRows) {
            const int rows = std::min(end - y, bandRows);
            // This image wraps the result's memory without copying, so drawing into it writes the
            // final rows directly.
            QImage device(bits + qsizetype(y) * stride, width, rows, stride, QImage::Format_ARGB32_Premultiplied);
            device.fill(0);
            index.compositeTree(device, QRect(canvasRect.x(), canvasRect.y() + y, width, rows), index.roots, 0);
        }
    });
    return result;
}

} // namespace Canvas

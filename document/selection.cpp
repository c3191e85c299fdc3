// The selection: commands that set it (shapes, all, none, inversion, layer pixels, the magic wand)
// and the pixel commands that work through it (clear, fill, bucket fill, copy or cut to a layer).
#include "document/document.h"
#include "raster/compositor.h"
#include "raster/maskrows.h"
#include "raster/masks.h"
#include "raster/parallel.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

namespace Canvas {

namespace {

// A band writes its own rows and at most one atomic flag, so this grain affects how the work is
// split and not the result.
constexpr int kRowGrain = 64;

// True when some byte of the mask is not zero; row bands are searched on the pool.
bool maskHasCoverage(const QImage &mask)
{
    if (mask.isNull())
        return false;
    std::atomic<bool> found{false};
    const int width = mask.width();
    parallelFor(mask.height(), kRowGrain, [&](int begin, int end) {
        // The flag is just a hint to stop early, so a relaxed load is enough: a band that misses
        // it searches one more row and the answer stays the same.
        for (int y = begin; y < end && !found.load(std::memory_order_relaxed); ++y) {
            const uchar *row = mask.constScanLine(y);
            // The search ends at the width and not at bytesPerLine, because QImage pads each line
            // to a multiple of four bytes and the padding may hold anything.
            if (std::any_of(row, row + width, [](uchar b) { return b != 0; })) {
                found = true;
                return;
            }
        }
    });
    return found;
}

// The canvas pixels a filled path can touch, antialiasing included.
QRect pathArea(const QSize &canvas, const QPainterPath &path)
{
    // A path from x 10.2 to 20.7 aligns to pixels 10 to 20, and the margin widens that to 9 to 21.
    // The cut to the canvas keeps later row and column offsets in range and gives an empty
    // rectangle for a path that lies outside.
    return path.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect(QPoint(0, 0), canvas));
}

// The filled path as a canvas-sized mask; only the path's bounds are rasterised (an integer move
// leaves the rasterisation as it is), the rest is zero.
QImage shapeMask(const QSize &canvas, const QPainterPath &path)
{
    const QRect area = pathArea(canvas, path);
    QImage mask = filledMask(canvas, 0);
    if (mask.isNull() || area.isEmpty())
        return mask;
    // The path moves so that the area's corner becomes the origin: with an area at (100, 50), row
    // 0 of the part is canvas row 50, which is where the copy below puts it.
    const QImage part = pathToMask(area.size(), path.translated(-area.topLeft()), true);
    // Without the small mask the whole canvas is rasterised in one go, which gives the same shape
    // by the slower way.
    if (part.isNull())
        return pathToMask(canvas, path, true);
    for (int y = 0; y < area.height(); ++y) {
        const uchar *in = part.constScanLine(y);
        std::copy(in, in + area.width(), mask.scanLine(area.top() + y) + area.left());
    }
    return mask;
}

// The modes that need a current selection to work on. "replace" is not among them, and neither is
// an unknown mode, which leaves an existing selection unchanged.
bool combiningMode(const QString &mode)
{
    return mode == QLatin1String("add") || mode == QLatin1String("subtract") || mode == QLatin1String("intersect");
}

// The selection after combining a new mask with the current one by mode; an empty result is null.
QImage combinedSelection(const QImage &current, QImage added, const QString &mode)
{
    const bool subtractive = mode == QLatin1String("subtract") || mode == QLatin1String("intersect");
    if (mode == QLatin1String("replace") || current.isNull()) {
        // Taking away from nothing, or intersecting with nothing, gives nothing. Here a null
        // selection counts as empty, although the pixel commands read it as the whole canvas.
        if (subtractive)
            return {};
        return maskHasCoverage(added) ? added : QImage();
    }
    // Masks of different sizes have no pixel-to-pixel match, so the current selection stays as it
    // was.
    if (!combiningMode(mode) || added.size() != current.size())
        return current;
    // This copy shares its pixels with the current mask until it is written to, so the caller's
    // selection, which the history may share too, does not change.
    QImage result = current;
    return combineMasks(result, added, mode) ? result : QImage();
}

// The selection after combining the filled path with the current one by mode. Combining with a
// current selection rasterises only the path's bounds, band by band into the combination, and
// leaves the rest of the canvas to the combination; an empty result is null.
QImage combinedSelection(const QImage &current, const QSize &canvas, const QPainterPath &path, const QString &mode)
{
    // The short way needs a current mask of canvas size and a combining mode. Every other case
    // goes through a full mask, so the rules for replacing and for unknown modes stay in one
    // place.
    if (mode == QLatin1String("replace") || current.isNull() || !combiningMode(mode) || current.size() != canvas)
        return combinedSelection(current, shapeMask(canvas, path), mode);
    QImage result = current;
    const std::optional<bool> covered = combinePathAt(result, path, pathArea(canvas, path), true, mode);
    // No value means that the combination could not be done this way. The partly written result is
    // dropped and the untouched current mask is combined again with a full one.
    if (!covered)
        return combinedSelection(current, shapeMask(canvas, path), mode);
    return *covered ? result : QImage();
}

// One canvas row of the magic wand's sample image: a row of the composite, or the active layer's
// pixels with its enabled mask multiplied in ((byte * m + 127) / 255) on transparency.
struct SampleRows {
    // When this is set, the layer fields are not read. Both pointers are borrowed, so the image
    // and the layer must outlive the struct and stay unchanged while the pool reads rows.
    const QImage *composite = nullptr;
    const Layer *layer = nullptr;
    QImage layerPixels; // premultiplied
    QImage layerMask;   // Grayscale8, null when absent or disabled

    // Fills exactly width pixels of out, so the caller's buffer needs that much room. It changes
    // nothing in the struct, which lets several bands call it at once with their own buffers.
    void row(int y, QRgb *out, int width) const
    {
        if (composite) {
            const auto *in = reinterpret_cast<const QRgb *>(composite->constScanLine(y));
            std::copy(in, in + width, out);
            return;
        }
        // The row starts transparent, so pixels that the layer does not reach still have a defined
        // value and can match a transparent seed.
        std::fill(out, out + width, QRgb(0));
        const int ly = y - layer->y;
        if (ly < 0 || ly >= layerPixels.height())
            return;
        // A layer 100 pixels wide at x -30 covers canvas columns 0 to 69, read from its own
        // columns 30 to 99. If it lies wholly to one side, from is not below to and the loop does
        // not run.
        const int from = std::max(0, layer->x), to = std::min(width, layer->x + layerPixels.width());
        const auto *in = reinterpret_cast<const QRgb *>(layerPixels.constScanLine(ly));
        const uchar *m = layerMask.isNull() ? nullptr : layerMask.constScanLine(ly);
        for (int x = from; x < to; ++x) {
            const QRgb p = in[x - layer->x];
            if (!m) {
                out[x] = p;
                continue;
            }
            const uint k = m[x - layer->x];
            // Adding 127 rounds to the nearest value: a byte of 200 under a mask value of 128
            // gives (25600 + 127) / 255 = 100. Colour and alpha are scaled alike, so the pixel
            // stays premultiplied.
            const auto scale = [k](uint c) { return (c * k + 127) / 255; };
            out[x] = qRgba(int(scale(uint(qRed(p)))), int(scale(uint(qGreen(p)))), int(scale(uint(qBlue(p)))),
                           int(scale(uint(qAlpha(p)))));
        }
    }
};

// The magic wand's region without the connectivity rule: every pixel whose four premultiplied bytes
// lie within the tolerance of the seed's, searched in row bands on the pool without building the
// sample image.
QImage similarPixelsMask(const SampleRows &sample, const QSize &canvas, const QPoint &seed, int tolerance)
{
    QImage mask(canvas, QImage::Format_Grayscale8);
    if (mask.isNull())
        return mask;
    const int width = canvas.width();
    std::vector<QRgb> seedRow(size_t(width), 0);
    // The seed is read through the same row function as the pixels it is compared with, mask
    // rounding included, so it lies within its own range even at tolerance 0. The seed must be
    // inside the canvas, which selectSimilar checks first.
    sample.row(seed.y(), seedRow.data(), width);
    const QRgb key = seedRow[size_t(seed.x())];
    int low[4], high[4];
    for (int c = 0; c < 4; ++c) {
        const int v = int((key >> (8 * c)) & 0xff);
        // The limits may leave the byte range and need no clamping, since they are compared as
        // ints: a seed byte of 250 with tolerance 10 gives 240 to 260, which accepts 240 to 255.
        low[c] = v - tolerance;
        high[c] = v + tolerance;
    }
    // bits() may detach the image, so it is called once here, before the bands start, and they
    // work from the plain pointer.
    uchar *base = mask.bits();
    const qsizetype stride = mask.bytesPerLine();
    parallelFor(canvas.height(), kRowGrain, [&](int begin, int end) {
        // Each band has its own row buffer, since the bands run at the same time.
        std::vector<QRgb> row(size_t(width), 0);
        for (int y = begin; y < end; ++y) {
            sample.row(y, row.data(), width);
            uchar *m = base + y * stride;
            for (int x = 0; x < width; ++x) {
                const QRgb p = row[size_t(x)];
                bool inside = true;
                for (int c = 0; c < 4 && inside; ++c) {
                    const int v = int((p >> (8 * c)) & 0xff);
                    inside = v >= low[c] && v <= high[c];
                }
                m[x] = inside ? 255 : 0;
            }
        }
    });
    return mask;
}

// A transparent canvas-sized image with the layer drawn at its offset.
QImage layerOnCanvas(const QSize &canvas, const QImage &pixels, const QPoint &offset)
{
    QImage sample(canvas, QImage::Format_ARGB32_Premultiplied);
    if (sample.isNull())
        return sample;
    sample.fill(Qt::transparent);
    if (!pixels.isNull()) {
        QPainter painter(&sample);
        // Source mode copies the pixels as they are, half-transparent ones included, instead of
        // blending them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(offset, pixels);
    }
    return sample;
}

// The pixel loops read scan lines as QRgb and scale colour together with alpha, so they need this
// format. An image that has it already is returned as a shared copy, without conversion.
QImage premultiplied(const QImage &image)
{
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// Called after beginPixelEdit has succeeded but the result image could not be allocated.
void Document::dropFailedPixelEdit()
{
    // Inside a compound step the caller cancels the whole step; otherwise the entry the edit pushed
    // is undone and forgotten.
    if (compoundDepth > 0 || undoStack.isEmpty())
        return;
    undo();
    // The undo leaves the failed step on the redo stack. It is taken off so that a redo cannot
    // bring it back.
    if (!redoStack.isEmpty())
        redoStack.removeLast();
    emit historyChanged();
}

// The shared last step of the selection commands. They push history before calling it, so the
// entry still holds the old selection. A mask without coverage should arrive as null, because the
// pixel commands treat null as no restriction.
void Document::storeSelection(QImage mask)
{
    selection = std::move(mask);
    ++revision;
    emit revisionChanged();
    emit historyChanged();
    emit selectionChanged();
}

// The push comes first, so the combination reads the selection as it stands after the push.
void Document::selectShape(const QPainterPath &path, const QString &mode)
{
    pushHistory(QStringLiteral("選択範囲を変更"));
    storeSelection(combinedSelection(selection, size, path, mode));
}

void Document::selectRect(const QRect &rect, const QString &mode, bool ellipse)
{
    // QRectF keeps the integer position and size, so the edges of a plain rectangle fall on pixel
    // borders: a width of 10 covers ten full columns with no soft edge.
    QPainterPath path;
    if (ellipse)
        path.addEllipse(QRectF(rect));
    else
        path.addRect(QRectF(rect));
    selectShape(path, mode);
}

void Document::selectAll()
{
    pushHistory(QStringLiteral("すべて選択"));
    storeSelection(filledMask(size, 255));
}

void Document::deselect()
{
    // With nothing selected there is nothing to undo, so no history entry is made.
    if (selection.isNull())
        return;
    pushHistory(QStringLiteral("選択を解除"));
    storeSelection(QImage());
}

void Document::invertSelection()
{
    pushHistory(QStringLiteral("選択範囲を反転"));
    const QImage source = selection.isNull() ? QImage() : selection.convertToFormat(QImage::Format_Grayscale8);
    QImage inverted(size, QImage::Format_Grayscale8);
    std::atomic<bool> covered{false};
    if (!inverted.isNull()) {
        uchar *base = inverted.bits();
        const qsizetype stride = inverted.bytesPerLine();
        const int width = inverted.width();
        parallelFor(inverted.height(), kRowGrain, [&](int begin, int end) {
            bool seen = false;
            for (int y = begin; y < end; ++y) {
                uchar *row = base + y * stride;
                // No selection inverts to a full mask, so the command then selects the whole
                // canvas.
                if (source.isNull()) {
                    std::fill(row, row + width, uchar(255));
                    seen = true;
                    continue;
                }
                // The non-short-circuit |= matters: the row must be inverted even when an earlier
                // row has already shown coverage.
                seen |= invertMaskRow(row, source.constScanLine(y), width);
            }
            if (seen)
                covered = true;
        });
    }
    // Inverting a fully selected canvas leaves no coverage, and it is stored as null.
    storeSelection(covered ? inverted : QImage());
}

void Document::selectLayerPixels(const QString &id)
{
    const Layer *layer = layerById(id.isEmpty() ? activeId : id);
    if (!layer)
        return;
    const QRect canvas(QPoint(0, 0), size);
    QImage mask;
    if (isGroupLayer(*layer)) {
        // A group has no pixels of its own to read, so its children are rendered over the canvas
        // area and the alpha of that image is used.
        mask = alphaToMask(renderGroupImage(layer->id, canvas));
    } else {
        mask = filledMask(size, 0);
        const QImage alpha = alphaToMask(maskedLayerPixels(*layer, layer->image.rect()));
        // The part of the layer that lies on the canvas. A layer at x -30 is read from its column
        // 30 onwards, and one that is off the canvas gives an empty rectangle and no rows.
        const QRect placed = QRect(QPoint(layer->x, layer->y), alpha.size()).intersected(canvas);
        for (int y = placed.top(); y <= placed.bottom(); ++y) {
            const uchar *in = alpha.constScanLine(y - layer->y) + (placed.left() - layer->x);
            std::copy(in, in + placed.width(), mask.scanLine(y) + placed.left());
        }
    }
    // The mask is complete before the push, because a push may replace the layer list and leave
    // the layer pointer dangling.
    pushHistory(QStringLiteral("不透明部分を選択"));
    storeSelection(maskHasCoverage(mask) ? mask : QImage());
}

// Finds the region first, from the composite or from the active layer, and pushes history only
// once there is a region to combine. The early returns therefore leave no entry, and the layer
// pointer is not used after the push.
void Document::selectSimilar(const QPoint &point, int tolerance, const QString &mode, bool contiguous,
                             bool sampleAll)
{
    const QRect canvas(QPoint(0, 0), size);
    const Layer *layer = sampleAll ? nullptr : layerById(activeId);
    if (!sampleAll && !layer)
        return;
    if (!canvas.contains(point))
        return;
    const int limit = std::clamp(tolerance, 0, 255);
    QImage region;
    QImage composite;
    if (sampleAll) {
        composite = premultiplied(renderRect(canvas));
        if (composite.isNull())
            return;
    }
    if (contiguous) {
        // The flood fill walks the sample image itself.
        const QImage sample = sampleAll ? composite
                                        : layerOnCanvas(size, maskedLayerPixels(*layer, layer->image.rect()),
                                                        QPoint(layer->x, layer->y));
        if (sample.isNull())
            return;
        region = colorRegionMask(premultiplied(sample), point, limit, true);
    } else {
        SampleRows rows;
        if (sampleAll) {
            rows.composite = &composite;
        } else {
            rows.layer = layer;
            rows.layerPixels = premultiplied(layer->image);
            // A mask of another size is left out, because SampleRows reads mask and pixels with
            // the same row and column numbers.
            if (!layer->mask.isNull() && layer->maskEnabled && layer->mask.size() == layer->image.size())
                rows.layerMask = layer->mask.convertToFormat(QImage::Format_Grayscale8);
        }
        region = similarPixelsMask(rows, size, point, limit);
    }
    if (region.isNull())
        return;
    pushHistory(QStringLiteral("自動選択"));
    storeSelection(combinedSelection(selection, std::move(region), mode));
}

bool Document::clearSelected()
{
    // The label is chosen by the same rule as the work below: without a selection the layer's
    // whole area on the canvas is cleared.
    const QString label = selection.isNull() ? QStringLiteral("レイヤーを消去") : QStringLiteral("選択範囲を消去");
    Layer *layer = beginPixelEdit(activeId, label);
    if (!layer)
        return false;
    if (!layer->image.isNull()) {
        // The history shares the old image: the result is written to a new one, band by band,
        // instead of copying the old one first.
        const QImage source = premultiplied(layer->image);
        QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
        if (out.isNull()) {
            emit notice(QStringLiteral("メモリが足りないため、消去できません"));
            dropFailedPixelEdit();
            return false;
        }
        const QRect canvas(QPoint(0, 0), size);
        // Only pixels on the canvas are cleared. The layer's parts beyond the edges are copied
        // unchanged, and the limits keep cx and cy inside the canvas-sized selection mask.
        const QRect area = QRect(QPoint(layer->x, layer->y), source.size()).intersected(canvas);
        const QImage &mask = selection;
        uchar *base = out.bits();
        const qsizetype stride = out.bytesPerLine();
        const int lx = layer->x, ly = layer->y, width = source.width();
        parallelFor(source.height(), kRowGrain, [&](int begin, int end) {
            for (int row = begin; row < end; ++row) {
                const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(row));
                auto *pixels = reinterpret_cast<QRgb *>(base + row * stride);
                std::copy(in, in + width, pixels);
                const int cy = ly + row;
                if (cy < area.top() || cy > area.bottom())
                    continue;
                const uchar *m = mask.isNull() ? nullptr : mask.constScanLine(cy);
                for (int cx = area.left(); cx <= area.right(); ++cx) {
                    const uint k = m ? m[cx] : 255u;
                    if (!k)
                        continue;
                    QRgb &p = pixels[cx - lx];
                    // A mask value of 128 keeps 127 / 255, so a byte of 200 becomes 99. Colour and
                    // alpha are scaled by the same factor and both rounded down, so no colour byte
                    // ends up above its alpha.
                    const uint keep = 255 - k;
                    p = qRgba(int(qRed(p) * keep / 255), int(qGreen(p) * keep / 255), int(qBlue(p) * keep / 255),
                              int(qAlpha(p) * keep / 255));
                }
            }
        });
        layer->image = out;
    }
    bumpVersion(*layer);
    const QRect changed(QPoint(layer->x, layer->y), layer->image.size());
    markChanged(false, changed);
    rebuildLayerRows();
    return true;
}

bool Document::fillSelected(const QColor &color)
{
    Layer *layer = beginPixelEdit(activeId, QStringLiteral("塗りつぶし"));
    if (!layer)
        return false;
    // Growing first gives every canvas pixel a place in the image, so the fill also reaches areas
    // where the layer had no pixels. The offsets must be read after this call, since it can change
    // them.
    growLayerToCanvas(*layer);
    const QImage source = premultiplied(layer->image);
    const QRgb straight = color.rgba();
    const uint a = uint(qAlpha(straight));
    // Divides a * v by 255 with rounding and without a division: alpha 128 and channel 255 give
    // (32640 + 127 + 128) >> 8 = 128.
    const auto premul = [a](uint v) { return (a * v + ((a * v) >> 8) + 128) >> 8; };
    const uint pr = premul(uint(qRed(straight))), pg = premul(uint(qGreen(straight))),
               pb = premul(uint(qBlue(straight)));
    // A fully transparent colour changes no pixel, so the blending is skipped, but the edit still
    // counts as done and the grown image is kept.
    if (a > 0) {
        // Written to a new image band by band: the history shares the old one.
        QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
        if (out.isNull()) {
            emit notice(QStringLiteral("メモリが足りないため、塗りつぶせません"));
            dropFailedPixelEdit();
            return false;
        }
        const QImage &mask = selection;
        uchar *base = out.bits();
        const qsizetype stride = out.bytesPerLine();
        const int lx = layer->x, ly = layer->y, width = source.width();
        const int canvasWidth = size.width(), canvasHeight = size.height();
        parallelFor(source.height(), kRowGrain, [&](int begin, int end) {
            for (int row = begin; row < end; ++row) {
                const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(row));
                auto *pixels = reinterpret_cast<QRgb *>(base + row * stride);
                std::copy(in, in + width, pixels);
                const int cy = ly + row;
                if (cy < 0 || cy >= canvasHeight)
                    continue;
                const uchar *m = mask.isNull() ? nullptr : mask.constScanLine(cy);
                // After growing, lx is zero or negative, so this moves forward into the row: with
                // lx -20, canvas column 0 is pixel 20.
                QRgb *onCanvas = pixels - lx; // the layer covers the canvas after growing
                for (int cx = 0; cx < canvasWidth; ++cx) {
                    const uint cover = m ? m[cx] : 255u;
                    // The colour's alpha and the mask coverage together: 128 and 128 give 64. The
                    // colour terms below are multiplied by cover and not by k, because pr, pg and
                    // pb contain the alpha already.
                    const uint k = a * cover / 255;
                    if (!k)
                        continue;
                    QRgb &p = onCanvas[cx];
                    const uint keep = 255 - k;
                    // Opaque red at coverage 128 over opaque white has k 128 and keep 127: red is
                    // 127 + 128 = 255, green and blue are 127, and alpha is 255. Alpha cannot
                    // exceed keep + k = 255, so it needs no clamp.
                    const uint alpha = uint(qAlpha(p)) * keep / 255 + k;
                    const uint r = uint(qRed(p)) * keep / 255 + pr * cover / 255;
                    const uint g = uint(qGreen(p)) * keep / 255 + pg * cover / 255;
                    const uint b = uint(qBlue(p)) * keep / 255 + pb * cover / 255;
                    p = qRgba(int(std::min(r, 255u)), int(std::min(g, 255u)), int(std::min(b, 255u)), int(alpha));
                }
            }
        });
        layer->image = out;
    } else {
        layer->image = source;
    }
    bumpVersion(*layer);
    markChanged(false, QRect(QPoint(0, 0), size));
    rebuildLayerRows();
    return true;
}

// Finds the connected region around the point, cuts it to the selection and lends it to
// fillSelected as a temporary selection. The checks come before that call, so a click that fills
// nothing leaves no history entry.
bool Document::bucketFill(const QPoint &point, const QColor &color, int tolerance, bool sampleAll)
{
    const Layer *layer = findEditableLayer(activeId);
    if (!layer)
        return false;
    // For a single layer the sample is its plain image, without its mask, placed on a canvas-sized
    // transparent one, so that the point and the region are in canvas coordinates.
    const QImage sample = premultiplied(sampleAll ? renderRect(QRect(QPoint(0, 0), size))
                                                  : layerOnCanvas(size, layer->image, QPoint(layer->x, layer->y)));
    if (sample.isNull() || !sample.rect().contains(point))
        return false;
    QImage region = colorRegionMask(sample, point, std::clamp(tolerance, 0, 255), true);
    if (!selection.isNull())
        combineMasks(region, selection, QStringLiteral("intersect"));
    // A click whose region misses the selection fills nothing: without this test the empty region
    // would read as "no selection" and the whole canvas would be filled.
    if (!maskHasCoverage(region))
        return false;

    const QImage before = selection;
    // Set directly and not through storeSelection, so that no signal announces the temporary
    // region.
    selection = region;
    const bool filled = fillSelected(color);
    // Put back whether the fill succeeded or not.
    selection = before;
    if (filled && !undoStack.isEmpty()) {
        HistoryEntry &entry = undoStack.last();
        entry.label = QStringLiteral("バケツで塗りつぶし");
        // The entry was pushed while the region stood in for the selection, so it gets the real
        // one here. Otherwise an undo would leave the filled region selected.
        entry.state.selection = before;
        entry.state.spilled.remove(0);
        emit historyChanged();
    }
    return filled;
}

// Builds the copy completely before changing the document. A cut clears the source pixels, so
// reading them later would give an erased copy. The return value is the new layer's id, or an
// empty string on failure.
QString Document::copySelectionToLayer(bool cut)
{
    const Layer *source = layerById(activeId);
    if (!source || selection.isNull()) {
        emit notice(QStringLiteral("先に範囲を選択してください"));
        return {};
    }
    if (isGroupLayer(*source) || isAdjustmentLayer(*source)) {
        emit notice(QStringLiteral("画像のレイヤーを選択してください"));
        return {};
    }
    const QRect bounds = selectionBounds();
    if (bounds.isEmpty()) {
        emit notice(QStringLiteral("先に範囲を選択してください"));
        return {};
    }
    // The copy is only as large as the selection's bounds, and its top left corner becomes the new
    // layer's position.
    QImage copy(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    copy.fill(Qt::transparent);
    {
        // The painter lives in its own block, so that it has finished with the image before the
        // loop below writes to the scan lines. A layer at x 10 with bounds starting at 40 is drawn
        // at -30, which puts its column 30 in column 0.
        QPainter painter(&copy);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(source->x - bounds.x(), source->y - bounds.y()),
                          maskedLayerPixels(*source, source->image.rect()));
    }
    for (int row = 0; row < copy.height(); ++row) {
        const uchar *s = selection.constScanLine(bounds.y() + row) + bounds.x();
        auto *pixels = reinterpret_cast<QRgb *>(copy.scanLine(row));
        for (int col = 0; col < copy.width(); ++col) {
            // Partly selected pixels are carried over in proportion, so a soft selection edge
            // stays soft in the new layer.
            const uint k = s[col];
            const QRgb p = pixels[col];
            pixels[col] = qRgba(int(qRed(p) * k / 255), int(qGreen(p) * k / 255), int(qBlue(p) * k / 255),
                                int(qAlpha(p) * k / 255));
        }
    }
    // The name is read before the compound step, since an edit may replace the layer list that
    // source points into.
    const QString name = source->name + (cut ? QStringLiteral(" の切り取り") : QStringLiteral(" のコピー"));

    // The compound step joins clearing and inserting, so one undo reverses both.
    beginCompound(cut ? QStringLiteral("切り取って新しいレイヤーへ") : QStringLiteral("コピーして新しいレイヤーへ"));
    if (cut && !clearSelected()) {
        // Cancelling takes back the whole step. dropFailedPixelEdit leaves the history alone
        // inside a compound step and relies on this call.
        cancelCompound();
        return {};
    }
    const QString id = insertImageLayer(name, copy, bounds.topLeft(), QImage(), QJsonObject(), QString(), true, QString());
    endCompound();
    return id;
}

} // namespace Canvas

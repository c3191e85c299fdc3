#pragma once

#include "document/layer.h"
#include "raster/blendmodes.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QStringList>

#include <memory>

namespace Canvas {

// The composite of a layer list over a canvas rectangle: a new transparent premultiplied image of
// the rectangle's size with the visible layer tree drawn into it; image pixel (0, 0) shows canvas
// point canvasRect.topLeft(). Layers whose id is excluded are left out together with their
// clipping runs and, for groups, their contents. Large rectangles are composited in row bands on
// the global thread pool; the result does not depend on how the bands fall.
QImage renderLayers(const QList<Layer> &layers, const QRect &canvasRect, const QStringList &excludeIds = {});

// A copy of `rect` (layer-image coordinates) of the layer image, with the layer's mask multiplied
// into every byte when the mask is present and enabled: byte x m becomes (byte * m + 127) / 255.
// Parts of `rect` outside the image come out transparent.
QImage maskedLayerPixels(const Layer &layer, const QRect &rect);

// A layer's masked pixels with its layer style painted around them.
struct StyleCacheEntry {
    QImage image;    // width + 2 * margin by height + 2 * margin
    int margin = 0;  // pixels added on every side
};

// The styled image of a layer from the process-wide style cache, rendered and stored on a miss.
// `style` is the layer's non-empty meta "style". The cache keeps the 25 most recently used
// entries; the key covers the layer id, version, mask switch, mask and image and the style itself.
StyleCacheEntry renderStyledLayer(const Layer &layer, const QJsonObject &style);

// ---- building blocks of renderLayers ----
// A device is an image covering `rect` of the canvas (device pixel (0, 0) = rect.topLeft()). Each
// function returns the part of `rect` it may have changed (a null rectangle when nothing).

// Draws one plain layer (its masked pixels, or its styled image) with the opacity and blend mode.
QRect drawLayer(QImage &device, const QRect &rect, const Layer &layer, double opacity, const QString &blend);

// Multiplies a buffer covering `rect` by the layer's enabled mask; pixels outside the mask become
// transparent. Nothing happens without an enabled mask.
void applyLayerMask(QImage &buffer, const QRect &rect, const Layer &layer);

// The layer tree of one composite, read from the parent ids of a flat layer list.
class LayerTreeIndex
{
public:
    LayerTreeIndex(const QList<Layer> &layers, const QStringList &excludedIds);
    ~LayerTreeIndex();
    LayerTreeIndex(const LayerTreeIndex &) = delete;
    LayerTreeIndex &operator=(const LayerTreeIndex &) = delete;

    const QList<Layer> &layers;        // borrowed
    const QStringList &excludedIds;    // borrowed
    QList<int> parents;                // per layer: index of its group, -1 at the top level
    QList<QList<int>> children;        // per layer: its children in flat-list order (bottom to top)
    QList<int> roots;                  // the top-level layers in flat-list order

    // Composites a sibling list (bottom first) onto the device with clipping runs.
    QRect compositeTree(QImage &device, const QRect &rect, const QList<int> &siblings, int depth) const;
    // Composites one layer: adjustment, plain layer or group (pass-through or isolated).
    QRect compositeLayer(QImage &device, const QRect &rect, int index, double opacity, const QString &blend,
                         int depth) const;

    // Visible, opacity above 0 and not excluded.
    bool isDrawable(int index) const;

    // Renders (or fetches from the style cache) the styled image of every styled layer that a
    // composite of `rect` would draw, so that composites of parts of it only read them.
    void prepareStyles(const QRect &rect) const;

private:
    struct Private;
    std::unique_ptr<Private> d;

    QRect renderNormal(QImage &buffer, const QRect &rect, int index, int depth) const;
    QRect compositeClippingRun(QImage &device, const QRect &rect, int base, const QList<int> &clipped,
                               int depth) const;
    QRect compositeGroup(QImage &device, const QRect &rect, int index, double opacity, const QString &blend,
                         int depth) const;
    QRect drawPlain(QImage &device, const QRect &rect, int index, double opacity, const QString &blend) const;
    void collectStyles(const QList<int> &siblings, int depth, const QRect &rect) const;
    void collectLayer(int index, int depth, const QRect &rect) const;
};

} // namespace Canvas

#pragma once

#include "raster/blendmodes.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

namespace Canvas {

struct AdjustmentProgram;
struct Layer;

// ---- the composite of a document's layers ----
// The functions taking a Canvas::Layer read the document's layer record (document/layer.h); they
// are defined beside it, in document/layerview.cpp, which turns each record into the typed view
// below once per composite. Everything in raster/ works on the views only.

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

// ---- the typed view of a layer ----

enum class LayerKind : quint8 { Pixels, Group, Adjustment };

// What the compositor needs of one layer, read from its record once per composite: kinds and
// blend modes as enums, the span compositors chosen, images in the formats the rows read, the
// style parsed and the adjustment compiled. Copies are cheap (images and JSON are shared).
struct CompositeLayer {
    QString id;
    QString parent;                 // id of the containing group, empty at the top level
    LayerKind kind = LayerKind::Pixels;
    BlendMode blend = BlendMode::Normal;
    bool clip = false;
    bool drawable = false;          // visible, opacity above 0 and not excluded
    double opacity = 1.0;           // as stored
    int constAlpha = 255;           // the opacity as the painter's 8-bit constant alpha
    CompositeSpanFunction span = nullptr;        // the blend mode's compositor
    CompositeSpanFunction clippedSpan = nullptr; // the compositor inside a clipping run
    QPoint position;                // canvas position of the image's top-left pixel
    QImage image;                   // premultiplied, null for none
    QImage mask;                    // grey, same geometry as the image; null unless present and enabled
    QJsonObject style;              // the non-empty meta "style", otherwise empty
    QString styleKey;               // the style cache's key of this layer, for a styled layer
    std::shared_ptr<const AdjustmentProgram> adjustment; // compiled meta "adjust" of a drawable adjustment layer
};

// The view of one layer record; `excluded` marks a layer left out of the composite.
CompositeLayer compositeLayerView(const Layer &layer, bool excluded = false);

// The style cache's key of a layer with the given style, which every view of a styled layer carries.
QString styleCacheKey(const Layer &layer, const QJsonObject &style);

// renderLayers over views already made, in the order of the flat layer list.
QImage renderComposite(const QList<CompositeLayer> &layers, const QRect &canvasRect);

// The view's image part `rect` (image coordinates) with its mask multiplied in, as
// maskedLayerPixels does for the record.
QImage maskedPixels(const CompositeLayer &layer, const QRect &rect);

// The styled image of a view with a style (its style and styleKey set), from the style cache.
StyleCacheEntry styledLayerImage(const CompositeLayer &layer);

// ---- building blocks of renderComposite ----
// A device is an image covering `rect` of the canvas (device pixel (0, 0) = rect.topLeft()). Each
// function returns the part of `rect` it may have changed (a null rectangle when nothing).

// The layer tree of one composite, read from the parent ids of the views of a flat layer list.
class LayerTreeIndex
{
public:
    explicit LayerTreeIndex(const QList<CompositeLayer> &layers);
    ~LayerTreeIndex();
    LayerTreeIndex(const LayerTreeIndex &) = delete;
    LayerTreeIndex &operator=(const LayerTreeIndex &) = delete;

    const QList<CompositeLayer> &layers; // borrowed
    QList<int> parents;                  // per layer: index of its group, -1 at the top level
    QList<QList<int>> children;          // per layer: its children in flat-list order (bottom to top)
    QList<int> roots;                    // the top-level layers in flat-list order

    // Composites a sibling list (bottom first) onto the device with clipping runs.
    QRect compositeTree(QImage &device, const QRect &rect, const QList<int> &siblings, int depth) const;
    // Composites one layer with its own opacity and blend mode: adjustment, plain layer or group
    // (pass-through or isolated).
    QRect compositeLayer(QImage &device, const QRect &rect, int index, int depth) const;

    // Renders (or fetches from the style cache) the styled image of every styled layer that a
    // composite of `rect` would draw, so that composites of parts of it only read them.
    void prepareStyles(const QRect &rect) const;

private:
    struct Private;
    std::unique_ptr<Private> d;

    QRect renderNormal(QImage &buffer, const QRect &rect, int index, int depth) const;
    QRect compositeClippingRun(QImage &device, const QRect &rect, int base, const QList<int> &clipped,
                               int depth) const;
    QRect compositeGroup(QImage &device, const QRect &rect, int index, int depth) const;
    QRect drawPlain(QImage &device, const QRect &rect, int index, CompositeSpanFunction span, int constAlpha) const;
    void collectStyles(const QList<int> &siblings, int depth, const QRect &rect) const;
    void collectLayer(int index, int depth, const QRect &rect) const;
};

} // namespace Canvas

#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QVector>

namespace Canvas {

// The displacement field of liquify: the layer's pixels as they were when liquify started (the
// source, never changed here) and a coarse grid of displacement vectors over them. Grid point
// (i, j), column i and row j, sits at layer pixel (i x cell, j x cell); the output pixel at p takes
// its colour from the source at p + d(p). Brush dabs change only the grid, and every render
// resamples the unchanged source through the whole grid, so strokes never blur the picture by
// resampling it again and again.
struct LiquifyField {
    QImage source;      // premultiplied ARGB, layer coordinates
    int gridWidth = 0;  // ceil(source width / cell) + 1
    int gridHeight = 0; // ceil(source height / cell) + 1
    double cell = 1.0;  // max(1, ceil(max(width, height) / 2048)): at most 2049 points per side
    QVector<float> dx;  // horizontal displacement per grid point, row-major
    QVector<float> dy;  // vertical displacement per grid point, row-major

    // Starts over on a new source: cell and grid size from its size, every displacement zero.
    void reset(const QImage &image);
    // The displacement at a layer point, interpolated bilinearly between the grid points around it
    // (the grid's edge values continue beyond it).
    QPointF displacementAt(double x, double y) const;
};

// True for the seven liquify modes: "push", "pucker", "bloat", "twirl-cw", "twirl-ccw",
// "reconstruct" and "smooth" (case-sensitive).
bool isLiquifyMode(const QString &mode);

// One brush dab on the grid. Centre, delta (the brush movement since the previous dab) and radius
// are in layer pixels; strength is clamped to 0..1. The selection, when not null, is a
// canvas-sized 8-bit mask read at each grid point's canvas pixel (layer pixel + layer offset); it
// weights the dab, and grid points outside it do not move. Returns the layer rectangle whose
// rendering may have changed, cut to the source: a null rectangle when nothing was done (no
// source, radius below 1, the brush off the grid, an unknown mode), the rectangle even when every
// weight was 0.
QRect applyLiquifyBrush(LiquifyField &field, const QString &mode, const QPointF &centre, const QPointF &delta,
                        double radius, double strength, const QImage &selection = QImage(),
                        const QPoint &layerOffset = QPoint());

// One value of a snapshot of grid values (a width x height region, row-major), interpolated
// bilinearly from point (i, j) towards (i + 1, j + 1) by the fractions fx and fy. Indices are
// clamped to the region.
double bilinearSample(const float *values, int width, int height, int i, int j, double fx, double fy);

// The rectangle (layer pixels) of the source resampled through the field: a premultiplied ARGB
// image of the rectangle's size. Sample points off the source read as transparent; a fresh field
// reproduces the source exactly. Rows are rendered in parallel bands. A null image for an empty or
// oversized rectangle.
QImage renderLiquify(const LiquifyField &field, const QRect &rect);

// The same rendering put straight into `target`, an image of the source's size and format (the
// layer being liquified): the rectangle, cut to the source, replaces target's pixels there.
// Only rows whose pixels differ are written; returns the rectangle spanning them, a null
// rectangle when none changed (or the target does not fit).
QRect renderLiquifyInto(const LiquifyField &field, const QRect &rect, QImage &target);

} // namespace Canvas

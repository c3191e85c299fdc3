#pragma once

#include <QVector>
#include <QPointF>
#include <QSize>

namespace Canvas {

// Displacement field of an open liquify operation: one offset per cell.
struct LiquifyField {
    QSize cells;
    double cell = 1.0;
    QVector<QPointF> offsets;
};

} // namespace Canvas

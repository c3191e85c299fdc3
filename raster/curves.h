#pragma once

#include <QList>
#include <QPointF>
#include <QVariant>

namespace Canvas {

// Tone-curve points: 2 to 16 pairs (x, y), both finite and in 0..1, x strictly increasing, read
// from a list of two-element lists (elements that do not convert count as 0). Any violation gives
// an empty list.
QList<QPointF> parseCurvePoints(const QVariant &value);

namespace Fx {

// The curve through the points at x by monotone cubic (Fritsch-Carlson) interpolation, flat
// beyond the first and last points; fewer than two points give x itself. Not clamped.
double curveValue(const QList<QPointF> &points, double x);

} // namespace Fx

} // namespace Canvas

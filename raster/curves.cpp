/*
 * Validates tone curve points and evaluates the smooth curve through them. parseCurvePoints yields
 * either a complete, strictly ordered list or an empty one, and curveValue treats a list of fewer
 * than two points as the identity, so a rejected curve changes nothing.
 */
#include "raster/curves.h"

#include <QVariantList>

#include <cmath>
#include <vector>

namespace Canvas {

namespace {

constexpr int kMinCurvePoints = 2;
constexpr int kMaxCurvePoints = 16;

bool inUnitRange(double v)
{
    return std::isfinite(v) && v >= 0.0 && v <= 1.0;
}

} // namespace

QList<QPointF> parseCurvePoints(const QVariant &value)
{
    const QVariantList list = value.toList();
    QList<QPointF> points;
    points.reserve(list.size());
    for (const QVariant &element : list) {
        const QVariantList pair = element.toList();
        if (pair.size() != 2)
            return {};
        const double x = pair.at(0).toDouble();
        const double y = pair.at(1).toDouble();
        if (!inUnitRange(x) || !inUnitRange(y))
            return {};
        // Strictly increasing x keeps every segment's width above zero, which curveValue divides
        // by.
        if (!points.isEmpty() && !(x > points.last().x()))
            return {};
        points.append(QPointF(x, y));
    }
    if (points.size() < kMinCurvePoints || points.size() > kMaxCurvePoints)
        return {};
    return points;
}

namespace Fx {

// Evaluates a cubic Hermite curve with limited tangents, recomputing them on each call. Outside
// the first and last points the curve is flat.
double curveValue(const QList<QPointF> &points, double x)
{
    const qsizetype n = points.size();
    if (n < 2)
        return x;
    if (x <= points.first().x())
        return points.first().y();
    if (x >= points.last().x())
        return points.last().y();

    std::vector<double> secant(static_cast<size_t>(n - 1)), tangent(static_cast<size_t>(n));
    for (qsizetype k = 0; k + 1 < n; ++k) {
        const double step = points.at(k + 1).x() - points.at(k).x();
        secant[size_t(k)] = step > 0.0 ? (points.at(k + 1).y() - points.at(k).y()) / step : 0.0;
    }
    tangent[0] = secant[0];
    tangent[size_t(n - 1)] = secant[size_t(n - 2)];
    for (qsizetype k = 1; k + 1 < n; ++k) {
        const double before = secant[size_t(k - 1)], after = secant[size_t(k)];
        // Where the slope changes sign or is zero on one side the tangent is flat, which keeps the
        // curve from passing beyond that point.
        tangent[size_t(k)] = before * after <= 0.0 ? 0.0 : (before + after) / 2.0;
    }
    // Limit the tangents so that no segment overshoots (each step sees the previous one's change).
    for (qsizetype k = 0; k + 1 < n; ++k) {
        const double dk = secant[size_t(k)];
        // A level segment needs flat ends to stay level; leaving here also avoids dividing by
        // zero.
        if (dk == 0.0) {
            tangent[size_t(k)] = 0.0;
            tangent[size_t(k + 1)] = 0.0;
            continue;
        }
        const double a = tangent[size_t(k)] / dk;
        const double b = tangent[size_t(k + 1)] / dk;
        const double length = a * a + b * b;
        // Slopes relative to the secant are scaled back to length 3: ratios 4 and 3 have length 5,
        // so tau is 0.6 and they become 2.4 and 1.8.
        if (length > 9.0) {
            const double tau = 3.0 / std::sqrt(length);
            tangent[size_t(k)] = tau * a * dk;
            tangent[size_t(k + 1)] = tau * b * dk;
        }
    }

    // Starts at the last segment, which the loop does not test.
    qsizetype k = n - 2;
    for (qsizetype i = 0; i + 2 < n; ++i) {
        if (x <= points.at(i + 1).x()) {
            k = i;
            break;
        }
    }
    const double x0 = points.at(k).x(), x1 = points.at(k + 1).x();
    const double h = x1 - x0;
    const double t = (x - x0) / h;
    const double t2 = t * t, t3 = t2 * t;
    // At t = 0 and t = 1 this gives exactly the segment's end values.
    return (2 * t3 - 3 * t2 + 1) * points.at(k).y() + (t3 - 2 * t2 + t) * h * tangent[size_t(k)]
           + (3 * t2 - 2 * t3) * points.at(k + 1).y() + (t3 - t2) * h * tangent[size_t(k + 1)];
}

} // namespace Fx

} // namespace Canvas

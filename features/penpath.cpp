// The pen path stored on the document: a list of anchor points with Bézier handles.
#include "document/document.h"

#include <cmath>

namespace Canvas {

namespace {
// Counts the entries read, not those kept: a skipped point among the first 4000 still uses up a
// place.
constexpr int kMaxPathPoints = 4000;
constexpr double kMaxCoordinate = 1000000.0;

// Leaves *out untouched on failure, so callers set it beforehand. A magnitude of exactly 1000000
// passes; NaN and infinities do not.
bool usable(const QVariant &value, double *out)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::abs(v) > kMaxCoordinate)
        return false;
    *out = v;
    return true;
}
} // namespace

void Document::setPath(const QVariantList &points, bool closed, const QString &label)
{
    QVariantList normalised;
    for (int i = 0; i < points.size() && i < kMaxPathPoints; ++i) {
        const QVariantMap p = points.at(i).toMap();
        double x = 0, y = 0;
        if (!usable(p.value(QStringLiteral("x")), &x) || !usable(p.value(QStringLiteral("y")), &y))
            continue;
        // Each handle coordinate falls back on its own: a point at x 10 without a usable inX gets
        // inX 10, level with its anchor.
        auto handle = [&](const char *key, double anchor) {
            double v = 0;
            return usable(p.value(QLatin1String(key)), &v) ? v : anchor;
        };
        normalised.append(QVariantMap{{QStringLiteral("x"), x},
                                      {QStringLiteral("y"), y},
                                      {QStringLiteral("inX"), handle("inX", x)},
                                      {QStringLiteral("inY"), handle("inY", y)},
                                      {QStringLiteral("outX"), handle("outX", x)},
                                      {QStringLiteral("outY"), handle("outY", y)}});
    }
    // Counted after unusable points are dropped, so a path left with one point is stored open.
    const bool isClosed = closed && normalised.size() > 1;
    // Comparing the normalised form keeps a repeated call from adding an undo entry or emitting
    // signals.
    if (normalised == pathPoints && isClosed == pathClosed)
        return;
    // Pushed before the members change, so the undo entry holds the old path.
    pushHistory(label.isEmpty() ? QStringLiteral("パスを編集") : label);
    pathPoints = normalised;
    pathClosed = isClosed;
    ++revision;
    emit revisionChanged();
    emit historyChanged();
    emit pathChanged();
}

void Document::clearPath()
{
    if (pathPoints.isEmpty())
        return;
    setPath({}, false, QStringLiteral("パスを削除"));
}

} // namespace Canvas

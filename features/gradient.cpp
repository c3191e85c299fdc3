// The gradient tool's fill: a linear, radial or reflected gradient laid over the active layer,
// weighted by the selection.
#include "document/document.h"
#include "raster/gradient.h"

#include <cmath>

namespace Canvas {

bool Document::fillGradient(const QPointF &a, const QPointF &b, const QColor &from, const QColor &to,
                            const QString &type, double opacity)
{
    // A click without a drag, or a drag the tool cannot name, paints nothing and says nothing.
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())
        || !(std::sqrt(dx * dx + dy * dy) >= 1.0))
        return false;
    const std::optional<GradientShape> shape = gradientShape(type);
    if (!shape || std::isnan(opacity))
        return false;

    bool rasterized = false;
    Layer *layer = beginPixelEdit(QString(), QStringLiteral("グラデーション"), &rasterized);
    if (!layer)
        return false;
    growLayerToCanvas(*layer);

    GradientFill fill;
    fill.a = a;
    fill.b = b;
    fill.from = from.rgba();
    fill.to = to.rgba();
    fill.shape = *shape;
    fill.opacity = opacity;
    const QImage mask = selection.isNull() || selection.format() == QImage::Format_Grayscale8
                            ? selection
                            : selection.convertToFormat(QImage::Format_Grayscale8);
    paintGradient(layer->image, QPoint(layer->x, layer->y), size, mask, fill);
    bumpVersion(*layer);
    // A live layer that became pixels changed its kind, which the layer rows and the active layer's
    // description show: that is a structural change.
    markChanged(rasterized, QRect(QPoint(0, 0), size));
    if (!rasterized)
        rebuildLayerRows();
    return true;
}

} // namespace Canvas

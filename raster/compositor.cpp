#include "raster/compositor.h"

#include <QPainter>

namespace Canvas {

// Plain source-over composite of the visible top-level layers with their masks and opacity.
QImage renderLayers(const QList<Layer> &layers, const QRect &canvasRect, const QStringList &excludeIds)
{
    QImage result(canvasRect.size().expandedTo(QSize(0, 0)), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    if (canvasRect.isEmpty())
        return result;
    QPainter painter(&result);
    for (const Layer &layer : layers) {
        if (!layer.visible || excludeIds.contains(layer.id) || layer.image.isNull() || isGroupLayer(layer)
            || isAdjustmentLayer(layer))
            continue;
        QImage pixels = layer.image;
        if (!layer.mask.isNull() && layer.maskEnabled && layer.mask.size() == layer.image.size()) {
            pixels = pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < pixels.height(); ++y) {
                auto *row = reinterpret_cast<uchar *>(pixels.scanLine(y));
                const uchar *m = layer.mask.constScanLine(y);
                for (int x = 0; x < pixels.width(); ++x)
                    for (int c = 0; c < 4; ++c)
                        row[x * 4 + c] = uchar((row[x * 4 + c] * m[x] + 127) / 255);
            }
        }
        painter.setOpacity(layer.opacity);
        painter.drawImage(QPoint(layer.x - canvasRect.x(), layer.y - canvasRect.y()), pixels);
    }
    return result;
}

QStringList blendModeNames()
{
    return {QStringLiteral("normal"),      QStringLiteral("multiply"),   QStringLiteral("screen"),
            QStringLiteral("overlay"),     QStringLiteral("darken"),     QStringLiteral("lighten"),
            QStringLiteral("color-dodge"), QStringLiteral("color-burn"), QStringLiteral("hard-light"),
            QStringLiteral("soft-light"),  QStringLiteral("difference"), QStringLiteral("exclusion"),
            QStringLiteral("add")};
}

bool isValidBlendMode(const QString &name)
{
    return name == QLatin1String("pass-through") || blendModeNames().contains(name);
}

} // namespace Canvas

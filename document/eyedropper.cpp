// The eyedropper: the colour of the visible composite at one canvas pixel.
#include "document/document.h"

namespace Canvas {

QColor Document::pickColor(const QPoint &canvasPoint) const
{
    if (!QRect(QPoint(0, 0), size).contains(canvasPoint))
        return QColor();
    QImage pixel = renderRect(QRect(canvasPoint, QSize(1, 1)));
    if (pixel.isNull())
        return QColor();
    if (pixel.format() != QImage::Format_ARGB32_Premultiplied)
        pixel = pixel.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb value = reinterpret_cast<const QRgb *>(pixel.constScanLine(0))[0];
    return QColor::fromRgba(qAlpha(value) == 0 ? qRgba(0, 0, 0, 0) : qUnpremultiply(value));
}

} // namespace Canvas

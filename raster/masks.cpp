#include "raster/masks.h"

#include <algorithm>

namespace Canvas {

QRect maskBounds(const QImage &mask, int threshold)
{
    if (mask.isNull())
        return {};
    const QImage grey = mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
    int left = grey.width(), right = -1, top = grey.height(), bottom = -1;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        int first = -1, last = -1;
        for (int x = 0; x < grey.width(); ++x) {
            if (row[x] >= threshold) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        if (first >= 0) {
            left = std::min(left, first);
            right = std::max(right, last);
            top = std::min(top, y);
            bottom = y;
        }
    }
    if (right < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QImage filledMask(const QSize &size, int value)
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(uint(std::clamp(value, 0, 255)));
    return mask;
}

bool isMaskEmpty(const QImage &mask)
{
    if (mask.isNull())
        return true;
    for (int y = 0; y < mask.height(); ++y) {
        const uchar *row = mask.constScanLine(y);
        for (int x = 0; x < mask.width(); ++x)
            if (row[x])
                return false;
    }
    return true;
}

} // namespace Canvas

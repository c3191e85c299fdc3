#pragma once

// Checks on whole pictures, e.g. screenshots of the real window.

#include <QImage>
#include <QSet>

namespace TestSupport {

// How many different colours a picture shows on a grid of every step-th pixel: a blank or
// unpainted window has only a handful.
inline qsizetype distinctColours(const QImage &image, int step = 3)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

} // namespace TestSupport

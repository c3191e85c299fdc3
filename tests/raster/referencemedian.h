#pragma once

// The median filter written the plain way, for comparison with the sliding-histogram one: for every
// pixel and channel, the samples of the window inside the image are gathered and the lower median
// picked with std::nth_element; colour is then lowered to alpha.

#include <QImage>

#include <algorithm>
#include <vector>

namespace Reference {

inline QImage medianDenoise(const QImage &input, int radius)
{
    const QImage image = input.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<int> samples;
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int value[4];
            for (int channel = 0; channel < 4; ++channel) {
                const int shift = 24 - 8 * channel;   // alpha, red, green, blue
                samples.clear();
                for (int wy = std::max(0, y - radius); wy <= std::min(height - 1, y + radius); ++wy) {
                    const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(wy));
                    for (int wx = std::max(0, x - radius); wx <= std::min(width - 1, x + radius); ++wx)
                        samples.push_back(int((row[wx] >> shift) & 0xff));
                }
                const auto middle = samples.begin() + (std::ssize(samples) + 1) / 2 - 1;
                std::nth_element(samples.begin(), middle, samples.end());
                value[channel] = *middle;
            }
            out[x] = qRgba(std::min(value[1], value[0]), std::min(value[2], value[0]), std::min(value[3], value[0]),
                           value[0]);
        }
    }
    return result;
}

} // namespace Reference

#include "raster/smartfilters.h"

#include "raster/layereffects.h"
#include "raster/parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Canvas {

namespace {

constexpr int kRowGrain = 16;

int integerParam(const QVariantMap &params, const char *key, double minimum, double maximum, double fallback)
{
    return int(mapNumber(params, key, minimum, maximum, fallback));
}

// round(value) half away from zero, clamped to 0..alpha (std::round is a library call here, and
// this runs for every channel of every pixel). Everything below zero ends at 0, so only
// positive values need rounding: their fraction is exact after taking off the integer part.
int roundedIntoAlpha(double value, int alpha)
{
    if (!(value > 0.0))
        return 0;
    const int whole = int(value);
    const int rounded = whole + (value - whole >= 0.5 ? 1 : 0);
    return std::min(rounded, alpha);
}

QImage sharpened(const QImage &image, const QVariantMap &params)
{
    const double amount = mapNumber(params, "amount", 1.0, 500.0, 100.0);
    const int threshold = integerParam(params, "threshold", 0.0, 255.0, 0.0);
    const int radius = integerParam(params, "radius", 1.0, 100.0, 2.0);
    const QImage blurred = blurChannels(image, radius);
    QImage result = image.copy();
    if (result.isNull() || blurred.isNull())
        return image;
    // The change for every difference d from the blurred value, d * amount / 100.
    std::array<double, 511> change;
    for (int d = -255; d <= 255; ++d)
        change[size_t(d + 255)] = double(d) * amount / 100.0;
    parallelFor(result.height(), kRowGrain, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            auto *row = reinterpret_cast<QRgb *>(result.scanLine(y));
            const auto *soft = reinterpret_cast<const QRgb *>(blurred.constScanLine(y));
            for (int x = 0; x < result.width(); ++x) {
                const int alpha = qAlpha(row[x]);
                if (alpha == 0)
                    continue;
                int channel[3] = {qRed(row[x]), qGreen(row[x]), qBlue(row[x])};
                const int smooth[3] = {qRed(soft[x]), qGreen(soft[x]), qBlue(soft[x])};
                for (int c = 0; c < 3; ++c) {
                    const int d = channel[c] - smooth[c];
                    if (std::abs(d) > threshold)
                        channel[c] = roundedIntoAlpha(channel[c] + change[size_t(d + 255)], alpha);
                }
                row[x] = qRgba(channel[0], channel[1], channel[2], alpha);
            }
        }
    });
    return result;
}

// The generator of the noise filter: a 32-bit xorshift with a fixed seed, walked across the
// image row by row, so a smart object rebuilds the same grain without storing it.
class NoiseSource
{
public:
    explicit NoiseSource(double amount) : m_scale(2.55 * amount) {}

    void skip() { next(); }

    // Three steps: the sum of three uniform values, centred and scaled to +-2.55 * amount.
    double value()
    {
        const double u1 = double(next() & 0xffffu) / 65535.0;
        const double u2 = double(next() & 0xffffu) / 65535.0;
        const double u3 = double(next() & 0xffffu) / 65535.0;
        return (u1 + u2 + u3 - 1.5) / 1.5 * m_scale;
    }

private:
    quint32 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

    quint32 m_state = 0x9E3779B9u;
    double m_scale;
};

QImage noisy(const QImage &image, const QVariantMap &params)
{
    QImage result = image.copy();
    if (result.isNull())
        return image;
    const bool monochrome = params.value(QStringLiteral("monochrome")).toBool();
    NoiseSource noise(mapNumber(params, "amount", 1.0, 100.0, 10.0));
    const auto moved = [](int value, double by) { return roundedIntoAlpha(value + by, 255); };
    for (int y = 0; y < result.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            if (alpha == 0) {
                // The walk over transparent pixels is part of the grain that stored smart objects
                // rebuild: two steps in colour mode, none in monochrome.
                if (!monochrome) {
                    noise.skip();
                    noise.skip();
                }
                continue;
            }
            const QRgb straight = qUnpremultiply(row[x]);
            double n[3];
            if (monochrome) {
                n[0] = n[1] = n[2] = noise.value();
            } else {
                n[0] = noise.value();
                n[1] = noise.value();
                n[2] = noise.value();
            }
            row[x] = qPremultiply(qRgba(moved(qRed(straight), n[0]), moved(qGreen(straight), n[1]),
                                        moved(qBlue(straight), n[2]), alpha));
        }
    }
    return result;
}

// The running histograms of one row's windows: one 256-bin histogram per channel, with the
// current median of each and the number of samples below it, so that moving the median after a
// slide costs only the distance it moves.
struct RowHistograms {
    std::array<std::array<int, 256>, 4> bins{};
    std::array<int, 4> median{};
    std::array<int, 4> below{};

    void reset()
    {
        for (auto &channel : bins)
            channel.fill(0);
        median.fill(0);
        below.fill(0);
    }

    // Adds (+1) or removes (-1) the pixels of one column over the window's rows.
    void column(const QRgb *const *rows, int count, int x, int sign)
    {
        for (int k = 0; k < count; ++k) {
            const QRgb p = rows[k][x];
            const int values[4] = {int(qAlpha(p)), int(qRed(p)), int(qGreen(p)), int(qBlue(p))};
            for (int c = 0; c < 4; ++c) {
                bins[size_t(c)][size_t(values[c])] += sign;
                below[size_t(c)] += values[c] < median[size_t(c)] ? sign : 0;
            }
        }
    }

    // The smallest value whose running count from 0 reaches `target`.
    int lowerMedian(int c, int target)
    {
        auto &bin = bins[size_t(c)];
        int &m = median[size_t(c)];
        int &under = below[size_t(c)];
        while (under >= target) {
            --m;
            under -= bin[size_t(m)];
        }
        while (under + bin[size_t(m)] < target) {
            under += bin[size_t(m)];
            ++m;
        }
        return m;
    }
};

void medianRows(const QImage &source, QImage &result, int radius, int begin, int end)
{
    const int width = source.width(), height = source.height();
    RowHistograms histograms;
    std::vector<const QRgb *> rows(size_t(2 * radius + 1));
    for (int y = begin; y < end; ++y) {
        const int top = std::max(0, y - radius), bottom = std::min(height - 1, y + radius);
        const int count = bottom - top + 1;
        for (int k = 0; k < count; ++k)
            rows[size_t(k)] = reinterpret_cast<const QRgb *>(source.constScanLine(top + k));
        histograms.reset();
        for (int x = 0; x <= std::min(radius, width - 1); ++x)
            histograms.column(rows.data(), count, x, 1);
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (x > 0) {
                if (x - radius - 1 >= 0)
                    histograms.column(rows.data(), count, x - radius - 1, -1);
                if (x + radius < width)
                    histograms.column(rows.data(), count, x + radius, 1);
            }
            const int columns = std::min(x + radius, width - 1) - std::max(x - radius, 0) + 1;
            const int target = (columns * count + 1) / 2;
            const int alpha = histograms.lowerMedian(0, target);
            out[x] = qRgba(std::min(histograms.lowerMedian(1, target), alpha),
                           std::min(histograms.lowerMedian(2, target), alpha),
                           std::min(histograms.lowerMedian(3, target), alpha), alpha);
        }
    }
}

} // namespace

bool isSupportedFilter(const QString &name)
{
    return name == QLatin1String("blur") || name == QLatin1String("sharpen") || name == QLatin1String("noise")
           || name == QLatin1String("denoise");
}

QImage medianDenoise(const QImage &image, int radius)
{
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull() || radius <= 0)
        return source.copy();
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return result;
    // A window never needs more rows than the image has.
    radius = std::min(radius, std::max(source.width(), source.height()));
    parallelFor(source.height(), kRowGrain,
                [&](int begin, int end) { medianRows(source, result, radius, begin, end); });
    return result;
}

QImage applySmartFilter(const QImage &image, const QString &name, const QVariantMap &params)
{
    const QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (converted.isNull())
        return converted;
    if (name == QLatin1String("blur"))
        return blurChannels(converted, integerParam(params, "radius", 1.0, 200.0, 4.0));
    if (name == QLatin1String("sharpen"))
        return sharpened(converted, params);
    if (name == QLatin1String("noise"))
        return noisy(converted, params);
    if (name == QLatin1String("denoise"))
        return medianDenoise(converted, integerParam(params, "radius", 1.0, 5.0, 1.0));
    return converted;
}

} // namespace Canvas

/*
 * Builds a layer's effects from its alpha: the alpha is copied into a padded 8-bit mask, which is
 * then shifted, grown or blurred and tinted into an image that goes under the layer. styleMargin
 * and paintLayerStyle read the settings through the same clamping helpers, so the padding matches
 * what is painted. Shadow, glow and stroke each start again from the padded alpha, so none of them
 * builds on another's result. blurChannels, mapNumber and normalizedPoint stand apart from this
 * path, and no state is kept between calls.
 */
#include "raster/layereffects.h"

#include "raster/masks.h"
#include "raster/parallel.h"

#include <QJsonValue>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <vector>

namespace Canvas {

namespace {

// Rows per band that blurChannels asks of parallelFor when it splits and rejoins the channels.
constexpr int kChannelRowGrain = 32;

// A setting of a style part: the number, or the default when it is missing, not a number or not
// finite.
double setting(const QJsonObject &part, const char *key, double fallback)
{
    const double value = part.value(QLatin1String(key)).toDouble(fallback);
    // std::clamp passes NaN through, and converting NaN to int is undefined, so it has to be
    // stopped before integerSetting casts.
    return std::isfinite(value) ? value : fallback;
}

// An integer setting: truncated toward zero, then clamped.
int integerSetting(const QJsonObject &part, const char *key, double fallback, int minimum, int maximum)
{
    // Clamping while still a double keeps the cast defined for huge numbers such as 1e12. The
    // fallback is clamped as well.
    const double value = std::clamp(setting(part, key, fallback), double(minimum), double(maximum));
    return int(value);
}

// Falls back in two steps: a missing or non-string value takes the fallback text, and so does a
// string that QColor cannot parse. The fallback must itself be a valid colour, as it is not
// checked.
QColor colorSetting(const QJsonObject &part, const char *key, const char *fallback)
{
    const QColor color = QColor::fromString(part.value(QLatin1String(key)).toString(QLatin1String(fallback)));
    return color.isValid() ? color : QColor::fromString(QLatin1String(fallback));
}

// The angle is in degrees and not limited; distance and blur are in pixels and already clamped.
struct ShadowSettings {
    double angle;
    double distance;
    int blur;
};

// Change ranges here and kMaxStyleMargin has to follow, since it is derived from the largest blur
// and distance.
ShadowSettings shadowSettings(const QJsonObject &shadow)
{
    return {setting(shadow, "angle", 135.0), std::clamp(setting(shadow, "distance", 8.0), 0.0, 300.0),
            integerSetting(shadow, "blur", 8.0, 0, 150)};
}

int glowSize(const QJsonObject &glow)
{
    return integerSetting(glow, "size", 10.0, 1, 150);
}

int strokeSize(const QJsonObject &stroke)
{
    return integerSetting(stroke, "size", 4.0, 1, 200);
}

// A missing key or a value that is not an object gives an empty object, from which every setting
// takes its default.
QJsonObject part(const QJsonObject &style, const char *key)
{
    return style.value(QLatin1String(key)).toObject();
}

// Tests presence alone: a key holding null still switches its effect on, with default settings.
bool has(const QJsonObject &style, const char *key)
{
    return style.contains(QLatin1String(key));
}

// Moves each pixel's colour toward the target by the opacity and keeps its alpha, so the layer's
// shape is unchanged. Returns a null image when the conversion yields none.
QImage overlaid(const QImage &pixels, const QColor &color, double opacity)
{
    QImage copy = pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (copy.isNull())
        return copy;
    const double o = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    const int target[3] = {color.red(), color.green(), color.blue()};
    for (int y = 0; y < copy.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x) {
            const int a = qAlpha(row[x]);
            if (a == 0)
                continue;
            // The target colour is not premultiplied, so the mix has to happen on straight values;
            // qPremultiply restores the format afterwards.
            const QRgb straight = qUnpremultiply(row[x]);
            const int channel[3] = {qRed(straight), qGreen(straight), qBlue(straight)};
            int moved[3];
            // Truncates: channel 10 moved toward 0 at opacity 0.25 is 7.5 and becomes 7. With the
            // opacity within 0..1 the result stays between channel and target.
            for (int c = 0; c < 3; ++c)
                moved[c] = int(channel[c] + (target[c] - channel[c]) * o);
            row[x] = qPremultiply(qRgba(moved[0], moved[1], moved[2], a));
        }
    }
    return copy;
}

} // namespace

// Takes the largest need, not the sum, because the effects are drawn independently from the same
// alpha. With default settings the shadow needs 2 * 8 + 8 = 24, the glow 20 and the stroke 4, so
// the margin is 24 + 2 = 26. An overlay stays within the layer and adds nothing.
int styleMargin(const QJsonObject &style)
{
    int margin = 0;
    if (has(style, "shadow")) {
        const ShadowSettings shadow = shadowSettings(part(style, "shadow"));
        margin = std::max(margin, int(std::ceil(2.0 * shadow.blur + shadow.distance)));
    }
    if (has(style, "glow"))
        margin = std::max(margin, 2 * glowSize(part(style, "glow")));
    if (has(style, "stroke"))
        margin = std::max(margin, strokeSize(part(style, "stroke")));
    return std::min(margin + 2, kMaxStyleMargin);
}

// A null layer gives a blank square of side 2 * margin, or a null image when the margin is 0 too.
// A negative margin counts as 0.
QImage paddedAlpha(const QImage &pixels, int margin)
{
    margin = std::max(margin, 0);
    const QImage argb = pixels.isNull() ? QImage() : pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QSize size = argb.size().expandedTo(QSize(0, 0)) + QSize(2 * margin, 2 * margin);
    QImage alpha(size, QImage::Format_Grayscale8);
    if (alpha.isNull())
        return alpha;
    // A new QImage holds uninitialized memory, and the loop below writes just the inner area.
    alpha.fill(0);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *s = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        uchar *d = alpha.scanLine(y + margin) + margin;
        for (int x = 0; x < argb.width(); ++x)
            d[x] = uchar(qAlpha(s[x]));
    }
    return alpha;
}

// The result depends on nothing but the mask byte, so 256 colours are computed once and each pixel
// is a lookup. With an opaque colour at opacity 0.6, mask byte 100 gets alpha int(60.5) = 60.
QImage colorizeMask(const QImage &mask, const QColor &color, double opacity)
{
    if (mask.isNull())
        return {};
    const QImage grey = mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
    const double o = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    const double strength = color.alphaF() * o;
    QRgb table[256];
    for (int v = 0; v < 256; ++v) {
        const int h = std::clamp(int(strength * v + 0.5), 0, 255);
        table[v] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), h));
    }
    QImage result(grey.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return result;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *m = grey.constScanLine(y);
        auto *d = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < grey.width(); ++x)
            d[x] = table[m[x]];
    }
    return result;
}

// Handles each line through its own buffers, so columns and rows share one loop. For values 3, 1,
// 2 and radius 1 the output is 3, 3, 2: the 2 evicts the 1 from the queue, and the 3 leaves once
// the window starts at position 1. The radius must not be negative. Images of different sizes
// leave the destination untouched.
void slidingMaxPass(const QImage &source, QImage &destination, int radius, Qt::Orientation direction)
{
    if (source.isNull() || destination.size() != source.size())
        return;
    const bool rows = direction == Qt::Horizontal;
    const int lines = rows ? source.height() : source.width();
    const int n = rows ? source.width() : source.height();
    std::vector<uchar> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    std::deque<int> queue;   // positions whose values decrease from front to back
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < n; ++i)
            in[size_t(i)] = rows ? source.constScanLine(line)[i] : source.constScanLine(i)[line];
        queue.clear();
        int pushed = 0;
        for (int i = 0; i < n; ++i) {
            // pushed keeps its place as i advances, so each position enters the queue once. The
            // 64-bit sum avoids overflow with a very large radius.
            for (; pushed < n && pushed <= qint64(i) + radius; ++pushed) {
                // An earlier value that is no larger leaves the window first, so it can't be a
                // maximum again; equal values are dropped for the same reason.
                while (!queue.empty() && in[size_t(queue.back())] <= in[size_t(pushed)])
                    queue.pop_back();
                queue.push_back(pushed);
            }
            // The newest pushed position is at least i and so survives this loop, which keeps
            // front() valid.
            while (queue.front() < qint64(i) - radius)
                queue.pop_front();
            out[size_t(i)] = in[size_t(queue.front())];
        }
        for (int i = 0; i < n; ++i) {
            if (rows)
                destination.scanLine(line)[i] = out[size_t(i)];
            else
                destination.scanLine(i)[line] = out[size_t(i)];
        }
    }
}

QImage slidingMaxFilter(const QImage &mask, int radius)
{
    if (radius <= 0 || mask.isNull())
        return mask.copy();
    // The square maximum is exactly the maximum box filter of the mask utilities, which runs its
    // rows and column bands in parallel.
    return dilateMask(mask, radius);
}

QImage blurChannels(const QImage &image, int radius)
{
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return result;
    // The conversion may share its pixels with the caller's image when the format already matches;
    // the join below writes into result and must not reach that image.
    result.detach();
    if (radius <= 0)
        return result;
    // Alpha, red, green and blue as four masks, blurred one after the other (each blur runs in
    // bands itself); splitting and joining run in bands too.
    const int width = result.width(), height = result.height();
    // Splitting premultiplied values means transparent neighbours add no colour to the blur. If a
    // channel can't be allocated, the converted image is returned unblurred.
    std::array<QImage, 4> channels;
    for (QImage &channel : channels) {
        channel = QImage(result.size(), QImage::Format_Grayscale8);
        if (channel.isNull())
            return result;
    }
    parallelFor(height, kChannelRowGrain, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const auto *s = reinterpret_cast<const QRgb *>(result.constScanLine(y));
            uchar *pa = channels[0].scanLine(y), *pr = channels[1].scanLine(y), *pg = channels[2].scanLine(y),
                  *pb = channels[3].scanLine(y);
            for (int x = 0; x < width; ++x) {
                pa[x] = uchar(qAlpha(s[x]));
                pr[x] = uchar(qRed(s[x]));
                pg[x] = uchar(qGreen(s[x]));
                pb[x] = uchar(qBlue(s[x]));
            }
        }
    });
    for (QImage &channel : channels)
        channel = blurMask(channel, radius);
    parallelFor(height, kChannelRowGrain, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            auto *d = reinterpret_cast<QRgb *>(result.scanLine(y));
            const uchar *pa = channels[0].constScanLine(y), *pr = channels[1].constScanLine(y),
                        *pg = channels[2].constScanLine(y), *pb = channels[3].constScanLine(y);
            for (int x = 0; x < width; ++x) {
                const int alpha = pa[x];
                // The channels are blurred separately, but premultiplied colour must not exceed
                // alpha: red 121 over alpha 120 becomes 120.
                d[x] = qRgba(std::min<int>(pr[x], alpha), std::min<int>(pg[x], alpha), std::min<int>(pb[x], alpha), alpha);
            }
        }
    });
    return result;
}

double mapNumber(const QVariantMap &params, const char *key, double minimum, double maximum, double fallback)
{
    const auto found = params.constFind(QString::fromLatin1(key));
    if (found == params.cend())
        return fallback;
    bool ok = false;
    // QVariant also converts numeric strings, so "12" counts as 12 here, while setting accepts
    // JSON numbers alone.
    const double value = found.value().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return fallback;
    return std::clamp(value, minimum, maximum);
}

// The array is a flat list of x, y pairs and k is the index of an x, so point n starts at 2 * n.
// For a box at (10, 20), width 200 and height 100, the pair 0.5, 0.25 gives (110, 45). An index
// past the end reads as 0.
QPointF normalizedPoint(const QRectF &box, const QJsonArray &points, double width, double height, int k)
{
    return QPointF(box.left() + points.at(k).toDouble(0.0) * width, box.top() + points.at(k + 1).toDouble(0.0) * height);
}

void paintLayerStyle(QPainter &painter, const QImage &pixels, const QPoint &topLeft, const QJsonObject &style)
{
    const int margin = styleMargin(style);
    const QImage alpha = paddedAlpha(pixels, margin);
    // Puts mask pixel (margin, margin) on the layer's top-left corner.
    const QPoint effectOrigin = topLeft - QPoint(margin, margin);

    if (has(style, "shadow")) {
        const QJsonObject shadow = part(style, "shadow");
        const ShadowSettings settings = shadowSettings(shadow);
        const double t = settings.angle * M_PI / 180.0;
        // The shadow is offset away from the angle, with y growing downward: at 135 degrees and
        // distance 8 both offsets are 5.66, rounded to 6.
        QImage cast = offsetMask(alpha, int(std::lround(-std::cos(t) * settings.distance)),
                                 int(std::lround(std::sin(t) * settings.distance)));
        if (settings.blur > 0)
            cast = blurMask(cast, settings.blur);
        painter.drawImage(effectOrigin, colorizeMask(cast, colorSetting(shadow, "color", "#000000"),
                                                     setting(shadow, "opacity", 0.6)));
    }
    if (has(style, "glow")) {
        const QJsonObject glow = part(style, "glow");
        // Half the size grows the shape and half blurs it: size 10 gives 5 and 5. Size 1 gives a
        // reach of 0, so the shape isn't grown, but it is still blurred with radius 1.
        const int reach = glowSize(glow) / 2;
        const QImage spread = blurMask(slidingMaxFilter(alpha, reach), std::max(reach, 1));
        painter.drawImage(effectOrigin, colorizeMask(spread, colorSetting(glow, "color", "#ffffcc"),
                                                     setting(glow, "opacity", 0.75)));
    }
    if (has(style, "stroke")) {
        const QJsonObject stroke = part(style, "stroke");
        // The grown mask also covers the layer's own area; the layer drawn afterwards hides that
        // part where it is opaque, while translucent pixels let the stroke show through.
        painter.drawImage(effectOrigin, colorizeMask(slidingMaxFilter(alpha, strokeSize(stroke)),
                                                     colorSetting(stroke, "color", "#000000"),
                                                     setting(stroke, "opacity", 1.0)));
    }
    // The tinted copy replaces the layer instead of going on top of it; drawing both would make
    // translucent pixels denser.
    if (has(style, "overlay")) {
        const QJsonObject overlay = part(style, "overlay");
        painter.drawImage(topLeft, overlaid(pixels, colorSetting(overlay, "color", "#ff0000"),
                                            setting(overlay, "opacity", 1.0)));
    } else {
        painter.drawImage(topLeft, pixels);
    }
}

} // namespace Canvas

// How each stroke kind turns the snapshot and the coverage into pixels: paint, erase, mask values,
// clone, and the retouch tools dodge, burn, sponge, blur and sharpen.
#include "view/brushstroke.h"

#include <QColor>

#include <algorithm>

namespace Canvas {

namespace {

inline bool isRetouchKind(StrokeKind kind)
{
    return kind == StrokeKind::Dodge || kind == StrokeKind::Burn || kind == StrokeKind::Sponge
           || kind == StrokeKind::Blur || kind == StrokeKind::Sharpen;
}

// Source-over of a premultiplied colour at amount l: the colour's alpha scaled by l covers the
// pixel, each channel of the colour enters scaled by l.
inline QRgb overAt(QRgb z, QRgb p, int l)
{
    // With l = 128, opaque red over opaque white gives d = 128 and e = 127, hence red 127 + 128 =
    // 255, green and blue 127, alpha 255. An amount of 0 returns z unchanged.
    const int d = qAlpha(p) * l / 255;
    const int e = 255 - d;
    return qRgba(qRed(z) * e / 255 + qRed(p) * l / 255, qGreen(z) * e / 255 + qGreen(p) * l / 255,
                 qBlue(z) * e / 255 + qBlue(p) * l / 255, qAlpha(z) * e / 255 + d);
}

// Weights by brightness: range 0 favours dark pixels, 2 bright ones, and any other value the
// middle, peaking at luma 0.5. For luma 0.25 the weights are 0.5625, 0.0625 and 0.75. They stay
// between 0 and 1, which keeps the dodge and burn results in range.
inline double toneWeight(int range, double luma)
{
    switch (range) {
    case 0:
        return (1.0 - luma) * (1.0 - luma);
    case 2:
        return luma * luma;
    default:
        return 4.0 * luma * (1.0 - luma);
    }
}

inline int toByte(double channel)
{
    return int(channel * 255.0 + 0.5);
}

} // namespace

// Gives the pixel as it looks at full strength; composite then blends it in by the stroke amount.
// The alpha is that of z in every branch, and composite relies on this when it writes the old
// alpha back.
QRgb BrushStroke::adjustPixel(QRgb z, int x, int y) const
{
    const StrokeKind kind = m_settings.kind;
    const int za = qAlpha(z);
    if (kind == StrokeKind::Blur || kind == StrokeKind::Sharpen) {
        const QImage &source = m_settings.sourceImage;
        // The source image is read at the target's own coordinates, without an offset. Pixels it
        // does not reach stay unchanged.
        if (source.isNull() || x >= source.width() || y >= source.height())
            return z;
        const QRgb b = reinterpret_cast<const QRgb *>(source.constScanLine(y))[x];
        if (qAlpha(b) == 0)
            return z;
        // The blurred colour carried with this pixel's own alpha: blurring premultiplied values
        // alone would pull in the darkness of transparent neighbours.
        const QRgb straight = qUnpremultiply(b);
        const QRgb blurred = qPremultiply(qRgba(qRed(straight), qGreen(straight), qBlue(straight), za));
        if (kind == StrokeKind::Blur)
            return blurred;
        // 2 * zc - bc adds the difference from the blurred value once more: 100 against a blurred
        // 80 becomes 120. The upper limit za keeps the colour valid as premultiplied, so with an
        // alpha of 110 the result is 110.
        const auto sharpen = [za](int zc, int bc) { return std::clamp(2 * zc - bc, 0, za); };
        return qRgba(sharpen(qRed(z), qRed(blurred)), sharpen(qGreen(z), qGreen(blurred)),
                     sharpen(qBlue(z), qBlue(blurred)), za);
    }

    // Brightness is judged on the straight colour; in premultiplied form a half transparent pixel
    // would count as darker than it is.
    const QRgb straight = qUnpremultiply(z);
    double ch[3] = {qRed(straight) / 255.0, qGreen(straight) / 255.0, qBlue(straight) / 255.0};
    const double luma = 0.299 * ch[0] + 0.587 * ch[1] + 0.114 * ch[2];
    if (kind == StrokeKind::Sponge) {
        // Scales each channel's distance from the luma: at luma 0.5 a channel of 0.6 moves to 0.7
        // with factor 2, and to the grey 0.5 with factor 0.
        const double factor = m_settings.value > 0 ? 2.0 : 0.0;
        for (double &c : ch)
            c = std::clamp(luma + (c - luma) * factor, 0.0, 1.0);
    } else {
        const double w = toneWeight(m_settings.toneRange, luma);
        // Even at full weight a channel goes only halfway to white or black: a mid grey of 0.5 in
        // the middle range becomes 0.75 when dodged and 0.25 when burned.
        for (double &c : ch)
            c = kind == StrokeKind::Dodge ? c + (1.0 - c) * w * 0.5 : c - c * w * 0.5;
    }
    return qPremultiply(qRgba(toByte(ch[0]), toByte(ch[1]), toByte(ch[2]), za));
}

// Each pixel is computed from the snapshot and the total coverage, not from the target, so running
// it again over the same pixels replaces the result instead of adding to it. The rectangle is in
// target coordinates and must lie inside the target, as the spans from dab do; rows are indexed
// without a further check.
void BrushStroke::composite(QImage &target, const QRect &rect)
{
    const bool grey = target.format() == QImage::Format_Grayscale8;
    const StrokeKind kind = m_settings.kind;
    const QRgb paint = qPremultiply(m_settings.color.rgba());
    const int value = std::clamp(m_settings.value, 0, 255);
    const QImage &clone = m_settings.cloneSource;
    // Leads from a target pixel to the clone source by way of the canvas. With offset (10, 0) and
    // clone offset (-30, 5), target pixel (50, 20) reads source pixel (30, 25).
    const QPoint cloneShift = m_offset + m_settings.cloneOffset;
    const bool hasSelection = !m_selection.isNull();

    uchar *bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const uchar *coverage = m_coverage.constScanLine(y);
        const uchar *selectionRow = nullptr;
        const int selectionY = y + m_offset.y();
        if (hasSelection && selectionY >= 0 && selectionY < m_selection.height())
            selectionRow = m_selection.constScanLine(selectionY);
        // The same product as amountAt, with the selection row looked up once per line. Outside
        // the selection image the amount is 0 here rather than -1, since the blends below use it
        // directly as a weight.
        const auto amount = [&](int x) {
            int l = coverage[x] * m_opacityByte / 255;
            if (hasSelection) {
                const int sx = x + m_offset.x();
                l = (selectionRow && sx >= 0 && sx < m_selection.width()) ? l * selectionRow[sx] / 255 : 0;
            }
            return l;
        };

        // A greyscale target ignores the stroke kind: whatever reaches this point moves the bytes
        // towards the set value.
        if (grey) {
            const uchar *snapshot = m_snapshot.constScanLine(y);
            uchar *out = bits + y * stride;
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const int l = amount(x);
                const int s = snapshot[x];
                // Integer division cuts towards zero, so the 127 takes the sign of the change to
                // round both directions alike. With l = 128, going from 100 to 200 or from 200 to
                // 100 gives 150 either way, and l = 0 leaves s as it was.
                out[x] = uchar(s + (l * (value - s) + (value > s ? 127 : -127)) / 255);
            }
            continue;
        }

        const QRgb *snapshot = reinterpret_cast<const QRgb *>(m_snapshot.constScanLine(y));
        QRgb *out = reinterpret_cast<QRgb *>(bits + y * stride);
        switch (kind) {
        case StrokeKind::Erase:
            for (int x = rect.left(); x <= rect.right(); ++x) {
                // All four premultiplied channels shrink by the same factor, so the pixel fades
                // without changing its hue.
                const int keep = 255 - amount(x);
                const QRgb z = snapshot[x];
                out[x] = qRgba(qRed(z) * keep / 255, qGreen(z) * keep / 255, qBlue(z) * keep / 255,
                               qAlpha(z) * keep / 255);
            }
            break;
        case StrokeKind::Clone: {
            const int sy = y + cloneShift.y();
            const QRgb *sourceRow = (!clone.isNull() && sy >= 0 && sy < clone.height())
                                        ? reinterpret_cast<const QRgb *>(clone.constScanLine(sy))
                                        : nullptr;
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const int sx = x + cloneShift.x();
                const QRgb z = snapshot[x];
                // Where the source has no pixel the snapshot is written back, so cloning past its
                // edge leaves the picture as it was.
                if (!sourceRow || sx < 0 || sx >= clone.width()) {
                    out[x] = z;
                    continue;
                }
                out[x] = overAt(z, sourceRow[sx], amount(x));
            }
            break;
        }
        default:
            if (isRetouchKind(kind)) {
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    const int l = amount(x);
                    const QRgb z = snapshot[x];
                    // A fully transparent pixel has no colour to adjust, and retouching never adds
                    // alpha.
                    if (l <= 0 || qAlpha(z) == 0) {
                        out[x] = z;
                        continue;
                    }
                    const QRgb b = adjustPixel(z, x, y);
                    const int k = 255 - l;
                    out[x] = qRgba((qRed(z) * k + qRed(b) * l) / 255, (qGreen(z) * k + qGreen(b) * l) / 255,
                                   (qBlue(z) * k + qBlue(b) * l) / 255, qAlpha(z));
                }
            } else {
                // Every kind without a case of its own ends here and lays down the brush colour.
                for (int x = rect.left(); x <= rect.right(); ++x)
                    out[x] = overAt(snapshot[x], paint, amount(x));
            }
            break;
        }
    }
}

} // namespace Canvas

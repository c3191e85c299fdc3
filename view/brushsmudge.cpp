// The smudge dab: drags the current pixels along the stroke by resampling them one movement back.
#include "view/brushengine.h"
#include "view/brushstroke.h"

#include <algorithm>
#include <cmath>

namespace Canvas {

// Each dab pulls the pixels under it from one movement back, weighted by a soft round brush, and
// m_smudgeFrom carries the previous centre from dab to dab. It advances before the later exits, so
// a step that paints nothing still becomes the start of the next one. The dab works in target
// coordinates, c being the canvas centre minus m_offset, while the selection is indexed in canvas
// coordinates.
void BrushStroke::smudgeDab(QImage &target, const QPointF &centre, double radius, double pressure,
                            QRect &canvasDirty)
{
    if (target.format() != QImage::Format_ARGB32_Premultiplied) {
        m_smudgeFrom = centre;
        return;
    }
    const QPointF move = centre - m_smudgeFrom;
    m_smudgeFrom = centre;
    if (std::hypot(move.x(), move.y()) < 0.01)
        return;

    const QPointF c = centre - QPointF(m_offset);
    const QRect box = BrushMath::dabBox(c, radius, target.size());
    if (box.isEmpty())
        return;

    // The pixels the dab reads, taken from the current target so that the smear builds up.
    const double shiftX = std::floor(move.x()), shiftY = std::floor(move.y());
    // The area read is the dab box moved back by the floored movement and grown by a pixel for the
    // bilinear neighbours. With a movement of 2.3, box columns 10 to 20 become 7 to 19, and the
    // samples need 7 to 18. A huge or NaN movement fails the limit before the int conversion and
    // leaves the region empty.
    QRect region;
    if (std::abs(shiftX) < 1.0e6 && std::abs(shiftY) < 1.0e6)
        region = box.translated(-int(shiftX), -int(shiftY)).adjusted(-1, -1, 1, 1) & target.rect();
    if (region.isEmpty())
        return;
    // Rows are overwritten in place below, so sampling the target directly would pick up pixels
    // this same dab has already smeared.
    const QImage copy = target.copy(region);

    const double h = std::clamp(m_settings.hardness, 0.0, 0.99);
    const double strength = (m_settings.pressureOpacity ? pressure : 1.0) * std::clamp(m_settings.opacity, 0.0, 1.0);
    const bool hasSelection = !m_selection.isNull();

    BrushMath::PixelBounds written;
    uchar *bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    for (int y = box.top(); y <= box.bottom(); ++y) {
        QRgb *out = reinterpret_cast<QRgb *>(bits + y * stride);
        const double dy = y + 0.5 - c.y();
        const int selectionY = y + m_offset.y();
        const uchar *selectionRow = (hasSelection && selectionY >= 0 && selectionY < m_selection.height())
                                        ? m_selection.constScanLine(selectionY)
                                        : nullptr;
        const double sy = y - move.y();
        const double fy0 = std::floor(sy);
        const double fy = sy - fy0;
        for (int x = box.left(); x <= box.right(); ++x) {
            const double dx = x + 0.5 - c.x();
            const double n = std::hypot(dx, dy) / radius;
            if (n >= 1.0)
                continue;
            const double w = BrushMath::edgeWeight(n, h);
            // The edge weight runs through a smoothstep curve: 0.5 stays 0.5, while 0.25 drops to
            // about 0.16, which softens the rim.
            double a = (3.0 - 2.0 * w) * w * w * strength;
            if (hasSelection) {
                const int sx = x + m_offset.x();
                // A pixel beyond the selection image counts as unselected; a mask value of 128
                // gives about half the strength.
                a = (selectionRow && sx >= 0 && sx < m_selection.width()) ? a * selectionRow[sx] / 255.0 : 0.0;
            }
            if (a <= 0.0)
                continue;

            // Bilinear sample of the copy at the pixel position minus the movement; neighbours
            // outside the copy are left out and the rest weighted up.
            const double sx = x - move.x();
            const double fx0 = std::floor(sx);
            const double fx = sx - fx0;
            double total = 0.0, sum[4] = {0.0, 0.0, 0.0, 0.0};
            for (int j = 0; j < 2; ++j) {
                const double py = fy0 + j - region.top();
                if (py < 0.0 || py >= region.height())
                    continue;
                const QRgb *row = reinterpret_cast<const QRgb *>(copy.constScanLine(int(py)));
                const double wy = j ? fy : 1.0 - fy;
                for (int i = 0; i < 2; ++i) {
                    const double px = fx0 + i - region.left();
                    if (px < 0.0 || px >= region.width())
                        continue;
                    const double weight = (i ? fx : 1.0 - fx) * wy;
                    const QRgb p = row[int(px)];
                    total += weight;
                    sum[0] += weight * qAlpha(p);
                    sum[1] += weight * qRed(p);
                    sum[2] += weight * qGreen(p);
                    sum[3] += weight * qBlue(p);
                }
            }
            if (total <= 0.0)
                continue;

            const QRgb current = out[x];
            const auto mix = [a](double mean, int now) { return double(std::lround((mean - now) * a + now)); };
            // Alpha is mixed first because it caps the colour channels: in premultiplied pixels no
            // colour value may exceed alpha, and separate rounding could break that by one.
            const int alpha = int(std::clamp(mix(sum[0] / total, qAlpha(current)), 0.0, 255.0));
            const auto channel = [&](double mean, int now) { return int(std::clamp(mix(mean, now), 0.0, double(alpha))); };
            out[x] = qRgba(channel(sum[1] / total, qRed(current)), channel(sum[2] / total, qGreen(current)),
                           channel(sum[3] / total, qBlue(current)), alpha);
            written.add(x, y);
        }
    }

    // Only pixels really written count, so a dab wholly outside the selection adds nothing to
    // either dirty rectangle.
    const QRect rect = written.rect();
    if (rect.isEmpty())
        return;
    m_dirty |= rect;
    canvasDirty |= rect.translated(m_offset);
}

} // namespace Canvas

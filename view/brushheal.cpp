// The healing correction of a clone stroke: keeps the texture of the cloned pixels and takes
// their brightness and colour from the surroundings of the painted area.
#include "raster/masks.h"
#include "view/brushstroke.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Canvas {

namespace {

using Planes = std::array<QImage, 4>; // alpha, red, green, blue as Grayscale8

// The new images are not cleared, so the caller has to write every pixel before blurring them.
// Each channel gets its own plane because blurMask is applied to one greyscale image at a time.
Planes makePlanes(const QSize &size)
{
    Planes planes;
    for (QImage &plane : planes)
        plane = QImage(size, QImage::Format_Grayscale8);
    return planes;
}

void storePixel(Planes &planes, int x, int y, QRgb p)
{
    planes[0].scanLine(y)[x] = uchar(qAlpha(p));
    planes[1].scanLine(y)[x] = uchar(qRed(p));
    planes[2].scanLine(y)[x] = uchar(qGreen(p));
    planes[3].scanLine(y)[x] = uchar(qBlue(p));
}

Planes blurPlanes(const Planes &planes, int radius)
{
    Planes blurred;
    for (int c = 0; c < 4; ++c)
        blurred[c] = blurMask(planes[c], radius);
    return blurred;
}

} // namespace

// Works from the snapshot, the coverage and the clone source, never from the target's current
// pixels, so it replaces the plain cloned result that the dabs left. It needs the stroke's state
// and must therefore run before reset. An empty rectangle means nothing was healed.
QRect BrushStroke::heal(QImage &target)
{
    if (!accepts(target) || m_settings.kind != StrokeKind::Clone || m_settings.cloneSource.isNull()
        || m_dirty.isEmpty() || target.format() != QImage::Format_ARGB32_Premultiplied)
        return QRect();

    // The blur radius follows the brush size, and the margin of twice that radius gives the blurs
    // unpainted pixels around the stroke to draw on. With size 20, a dirty span from 100 to 199 is
    // worked on from 60 to 239, less whatever the target's edge cuts off.
    const int radius = std::clamp(int(std::trunc(m_settings.size)), 3, 150);
    const QRect work = m_dirty.adjusted(-2 * radius, -2 * radius, 2 * radius, 2 * radius) & target.rect();
    const QImage &clone = m_settings.cloneSource;
    // Must match the shift in composite, so that healing samples the same source pixels that the
    // dabs cloned.
    const QPoint cloneShift = m_offset + m_settings.cloneOffset;

    // T: the destination with the painted pixels cleared; K: where T holds real pixels; S: the
    // cloned pixels (the destination where the source has none).
    Planes surroundings = makePlanes(work.size());
    Planes sampled = makePlanes(work.size());
    QImage known(work.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < work.height(); ++y) {
        const int ty = work.top() + y;
        const QRgb *snapshot = reinterpret_cast<const QRgb *>(m_snapshot.constScanLine(ty));
        const uchar *coverage = m_coverage.constScanLine(ty);
        const int sy = ty + cloneShift.y();
        const QRgb *sourceRow = (sy >= 0 && sy < clone.height())
                                    ? reinterpret_cast<const QRgb *>(clone.constScanLine(sy))
                                    : nullptr;
        uchar *knownRow = known.scanLine(y);
        for (int x = 0; x < work.width(); ++x) {
            const int tx = work.left() + x;
            const QRgb z = snapshot[tx];
            // Any coverage at all clears the pixel, even where the selection blocks the paint, so
            // the mean of the surroundings is taken from untouched pixels only.
            const bool painted = coverage[tx] > 0;
            storePixel(surroundings, x, y, painted ? 0 : z);
            knownRow[x] = painted ? 0 : 255;
            const int sx = tx + cloneShift.x();
            storePixel(sampled, x, y, (sourceRow && sx >= 0 && sx < clone.width()) ? sourceRow[sx] : z);
        }
    }

    const QImage knownBlur = blurMask(known, radius);
    const Planes surroundingsBlur = blurPlanes(surroundings, radius);
    const Planes sampledBlur = blurPlanes(sampled, radius);

    uchar *bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    for (int ty = m_dirty.top(); ty <= m_dirty.bottom(); ++ty) {
        const int y = ty - work.top();
        const QRgb *snapshot = reinterpret_cast<const QRgb *>(m_snapshot.constScanLine(ty));
        const uchar *coverage = m_coverage.constScanLine(ty);
        QRgb *out = reinterpret_cast<QRgb *>(bits + ty * stride);
        const uchar *kb = knownBlur.constScanLine(y);
        for (int tx = m_dirty.left(); tx <= m_dirty.right(); ++tx) {
            const int l = amountAt(coverage[tx], tx, ty);
            if (l <= 0)
                continue; // not painted, or outside the selection: left as it is
            const int x = tx - work.left();
            int healed[4];
            int s[4], sb[4];
            for (int c = 0; c < 4; ++c) {
                const int tb = surroundingsBlur[c].constScanLine(y)[x];
                // The cleared pixels drag the blur down, and dividing by the blurred known mask
                // undoes that, leaving the mean of the unpainted pixels alone. With tb = 64 and kb
                // = 128, n is 64 * 255 / 128 = 127. Where kb is 0 there is nothing to divide by
                // and tb is taken as it is.
                const int n = kb[x] > 0 ? std::min(255, tb * 255 / kb[x]) : tb;
                s[c] = sampled[c].constScanLine(y)[x];
                sb[c] = sampledBlur[c].constScanLine(y)[x];
                // Subtracting the sample's own local mean leaves its texture, which is then placed
                // on the mean of the surroundings: s = 140, sb = 120 and n = 90 give 110.
                healed[c] = s[c] + n - sb[c];
            }
            const int alpha = std::clamp(healed[0], 0, 255);
            // The sum can leave the byte range, and a premultiplied colour channel may not exceed
            // its alpha, so alpha is settled first and then limits the other three.
            for (int c = 1; c < 4; ++c)
                healed[c] = std::clamp(healed[c], 0, alpha);
            healed[0] = alpha;
            const QRgb z = snapshot[tx];
            // Blends from the snapshot, so the healed pixel replaces the original in the share l:
            // coverage, opacity and selection act here as they do for the dabs.
            const int k = 255 - l;
            out[tx] = qRgba((qRed(z) * k + healed[1] * l) / 255, (qGreen(z) * k + healed[2] * l) / 255,
                            (qBlue(z) * k + healed[3] * l) / 255, (qAlpha(z) * k + healed[0] * l) / 255);
        }
    }
    return m_dirty.translated(m_offset);
}

} // namespace Canvas

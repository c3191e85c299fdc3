// The brush stroke engine: opening and closing a stroke, taking pointer samples through the
// pressure curve and the stabiliser, spacing the dabs along the path and stamping each dab's
// footprint into the coverage mask.
#include "view/brushengine.h"
#include "view/brushstroke.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Canvas {

namespace {

// A sample further away than this many dab spacings is taken as a jump: no dabs in between.
// Sane pointer paths never come near it; it keeps a wild coordinate from looping for ages.
constexpr double kMaxDabsPerSegment = 4.0e6;

// Brush sizes beyond this are clamped so that every dab box stays within integer range.
constexpr double kMaxBrushSize = 100000.0;

// std::clamp lets a NaN straight through, because every comparison with it is false, so values
// pass through here before they are clamped.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace

void BrushStroke::begin(QImage &target, const QPoint &targetOffset, const QImage *selection,
                        const StrokeSettings &settings)
{
    const QImage::Format format = target.format();
    // Only these two layouts are handled: composite reads pixels either as premultiplied QRgb
    // words or as single bytes. With any other target the stroke stays inactive, the old images
    // are released, and accepts turns away every later sample.
    m_active = !target.isNull()
               && (format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_Grayscale8);
    if (!m_active) {
        m_snapshot = QImage();
        m_coverage = QImage();
        m_selection = QImage();
        return;
    }

    m_settings = settings;
    StrokeSettings &s = m_settings;
    // Only the size is clamped here. Hardness, gamma and stabilisation are just made finite and
    // get their ranges where dab and strokeTo use them.
    s.size = std::clamp(finiteOr(s.size, 20.0), 0.0, kMaxBrushSize);
    s.hardness = finiteOr(s.hardness, 0.8);
    s.opacity = finiteOr(s.opacity, 1.0);
    s.pressureGamma = finiteOr(s.pressureGamma, 1.0);
    s.stabilization = finiteOr(s.stabilization, 0.0);
    // composite, heal and adjustPixel cast the rows of these images to QRgb and expect
    // premultiplied channels, so the layout is settled once per stroke rather than per pixel.
    if (!s.cloneSource.isNull() && s.cloneSource.format() != QImage::Format_ARGB32_Premultiplied)
        s.cloneSource = s.cloneSource.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!s.sourceImage.isNull() && s.sourceImage.format() != QImage::Format_ARGB32_Premultiplied)
        s.sourceImage = s.sourceImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    m_selection = QImage();
    if (selection && !selection->isNull())
        m_selection = selection->format() == QImage::Format_Grayscale8
                          ? *selection
                          : selection->convertToFormat(QImage::Format_Grayscale8);

    // Shares the target's pixels; the first write detaches the target, so the snapshot keeps the
    // pixels as they were at begin without a copy of its own.
    m_snapshot = target;
    // Coverage has the target's size and is indexed in target pixels, whereas the selection is
    // indexed in canvas pixels; m_offset added to a target position gives the canvas position.
    m_coverage = QImage(target.size(), QImage::Format_Grayscale8);
    m_coverage.fill(0);
    m_offset = targetOffset;
    m_started = false;
    m_carry = 0.0;
    // Rounded to the nearest byte: an opacity of 0.5 gives 127.5 + 0.5 = 128.
    m_opacityByte = int(std::clamp(s.opacity, 0.0, 1.0) * 255.0 + 0.5);
}

bool BrushStroke::accepts(const QImage &target) const
{
    // The snapshot and the coverage are read at the target's own coordinates, so a target that
    // changed size or format since begin would be indexed out of step with them.
    return m_active && target.size() == m_snapshot.size() && target.format() == m_snapshot.format();
}

void BrushStroke::reset()
{
    m_active = false;
    m_snapshot = QImage();
    m_coverage = QImage();
    m_selection = QImage();
    m_settings = StrokeSettings();
    m_dirty = QRect();
    m_started = false;
    m_carry = 0.0;
}

// Returns the changed area in canvas coordinates, empty when the sample is refused or raises no
// coverage. A refused sample leaves the path untouched, so the next good one continues from the
// last accepted point.
QRect BrushStroke::strokeTo(QImage &target, const QPointF &canvasPoint, double pressure, double tiltX,
                            double tiltY)
{
    if (!accepts(target) || !std::isfinite(canvasPoint.x()) || !std::isfinite(canvasPoint.y())
        || !std::isfinite(pressure))
        return QRect();

    // Kept as delivered, before curve and stabiliser, because flush sends this sample through
    // strokeTo again and the curve must not be applied twice.
    m_rawPoint = canvasPoint;
    m_rawPressure = pressure;
    m_tiltX = std::isfinite(tiltX) ? std::clamp(tiltX, -60.0, 60.0) : 0.0;
    m_tiltY = std::isfinite(tiltY) ? std::clamp(tiltY, -60.0, 60.0) : 0.0;

    // Gamma above 1 softens light pressure: 0.5 with gamma 2 becomes 0.25. The limits of 0 and 1
    // on the pressure keep the result between 0 and 1 too.
    const double curved = std::pow(std::clamp(pressure, 0.0, 1.0), std::clamp(m_settings.pressureGamma, 0.2, 4.0));

    QPointF point = canvasPoint;
    if (m_started && m_settings.stabilization > 0.0) {
        const QPointF delta = point - m_lastPoint;
        const double d = std::hypot(delta.x(), delta.y());
        // The point covers the share 1 - exp(-d / strength) of the way to the pointer, so small
        // jitters are damped more than long moves. With strength 20, a distance of 20 advances
        // about 12.6 pixels, while a distance of 2 advances only about 0.19.
        const double k = std::exp(-d / std::max(m_settings.stabilization, 1.0));
        point = m_lastPoint + delta * (1.0 - k);
    }

    QRect changed;
    // The first sample stamps at once, so a single click leaves a mark. The carry is still 0 from
    // begin, which puts the next dab one full spacing away.
    if (!m_started) {
        m_lastPressure = curved;
        m_lastPoint = m_smudgeFrom = point;
        m_started = true;
        dab(target, point, curved, changed);
        return changed;
    }

    const double spacing = BrushMath::dabSpacing(m_settings.size, m_settings.kind == StrokeKind::Smudge);
    const QPointF delta = point - m_lastPoint;
    const double d = std::hypot(delta.x(), delta.y());
    // m_carry is the path length already travelled since the last dab, so t is the distance from
    // m_lastPoint to the next one. With spacing 2, carry 0.5 and d = 4, dabs fall at 1.5 and 3.5.
    double t = spacing - m_carry;
    if (d / spacing > kMaxDabsPerSegment) {
        m_lastPressure = curved;
        m_lastPoint = m_smudgeFrom = point;
        m_carry = 0.0;
        return changed;
    }
    while (d >= t) {
        const double f = t / d;
        dab(target, m_lastPoint + delta * f, m_lastPressure + (curved - m_lastPressure) * f, changed);
        t += spacing;
    }
    m_lastPressure = curved;
    m_lastPoint = point;
    // After the loop t is the first dab position beyond this segment, so t - spacing is the last
    // one placed. In the example above, 4 - (5.5 - 2) leaves 0.5. A segment too short for a dab
    // just adds its length to the carry, which keeps the spacing even however the pointer path is
    // cut into samples.
    m_carry = d - (t - spacing);
    return changed;
}

// The stabilised point trails behind the pointer, so the stroke would end short of it. Repeating
// the last raw sample with stabilisation switched off draws the remaining stretch; the setting is
// restored afterwards.
QRect BrushStroke::flush(QImage &target)
{
    if (!m_active || !m_started || !(m_settings.stabilization > 0.0))
        return QRect();
    const double kept = m_settings.stabilization;
    m_settings.stabilization = 0.0;
    const QRect changed = strokeTo(target, m_rawPoint, m_rawPressure, m_tiltX, m_tiltY);
    m_settings.stabilization = kept;
    return changed;
}

void BrushStroke::dab(QImage &target, const QPointF &centre, double pressure, QRect &canvasDirty)
{
    // Pressure shrinks the radius to no less than a twentieth, and half a pixel is the lower limit
    // in any case. Size 40 gives 20 at full pressure, 10 at 0.5 and 1 at 0.
    const double r = std::max(m_settings.size * 0.5 * (m_settings.pressureSize ? std::max(pressure, 0.05) : 1.0), 0.5);
    if (m_settings.kind == StrokeKind::Smudge) {
        smudgeDab(target, centre, r, pressure, canvasDirty);
        return;
    }
    const double q = m_settings.pressureOpacity ? pressure : 1.0;

    const QPointF c = centre - QPointF(m_offset);
    const QRect box = BrushMath::dabBox(c, r, target.size());
    if (box.isEmpty())
        return;

    // Staying below 1 keeps the divisor 1 - hardness in edgeWeight above zero.
    const double h = std::clamp(m_settings.hardness, 0.0, 0.99);
    const double angle = std::atan2(m_tiltY, m_tiltX);
    // Tilt narrows the dab across the direction of the lean. A lean of 60 degrees along x gives
    // cos 60 = 0.5: the radius stays r along x and becomes r / 2 along y.
    const double squash = m_settings.tilt
                              ? std::max(std::cos(std::min(std::hypot(m_tiltX, m_tiltY), 60.0) * std::numbers::pi / 180.0), 0.25)
                              : 1.0;
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double invR = 1.0 / r;
    const double invSquash = 1.0 / squash;
    const int core = BrushMath::dabByte(1.0, q);
    // Comparing squared distances spares the flat core both the square root and the smoothstep.
    const double coreSquared = h * h;

    // Only pixels whose coverage rises change: a pixel recomputed from an unchanged coverage
    // comes out as it already is. Each row's raised span is recomputed afterwards.
    m_rowSpans.assign(size_t(box.height()), {box.right() + 1, box.left() - 1});
    bool raisedAny = false;
    uchar *coverage = m_coverage.bits();
    const qsizetype stride = m_coverage.bytesPerLine();
    for (int y = box.top(); y <= box.bottom(); ++y) {
        uchar *row = coverage + y * stride;
        const double dy = y + 0.5 - c.y();
        // An empty span is stored as first > last, the same state that assign gave every row, and
        // the second pass skips such rows.
        int first = box.right() + 1, last = box.left() - 1;
        for (int x = box.left(); x <= box.right(); ++x) {
            if (row[x] == 255)
                continue; // nothing can raise it further
            const double dx = x + 0.5 - c.x();
            const double u = dx * ca + dy * sa;
            const double v = (dy * ca - dx * sa) * invSquash;
            const double squared = (u * u + v * v) * invR * invR;
            if (squared >= 1.0)
                continue;
            const int value = squared <= coreSquared
                                  ? core
                                  : BrushMath::dabByte(BrushMath::edgeWeight(std::sqrt(squared), h), q);
            // Coverage takes the maximum of the dabs, not their sum, so overlapping dabs do not
            // build up within a stroke. A dab value of 80 over 120 leaves 120, and 200 raises it
            // to 200.
            if (value > row[x]) {
                row[x] = uchar(std::min(value, 255));
                first = std::min(first, x);
                last = x;
            }
        }
        if (first <= last) {
            m_rowSpans[size_t(y - box.top())] = {first, last};
            raisedAny = true;
        }
    }
    if (!raisedAny)
        return;

    BrushMath::PixelBounds raised;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const auto [first, last] = m_rowSpans[size_t(y - box.top())];
        if (first > last)
            continue;
        composite(target, QRect(QPoint(first, y), QPoint(last, y)));
        raised.add(first, y);
        raised.add(last, y);
    }
    const QRect rect = raised.rect();
    // m_dirty stays in target coordinates, where heal uses it; the caller's rectangle is moved to
    // the canvas.
    m_dirty |= rect;
    canvasDirty |= rect.translated(m_offset);
}

// Multiplies coverage, opacity and selection as bytes, truncating at each step: 255, 128 and 128
// give 128 and then 64. A position outside the selection image yields -1, so callers must treat
// every amount of 0 or less as unpainted.
int BrushStroke::amountAt(int coverage, int x, int y) const
{
    int l = coverage * m_opacityByte / 255;
    if (!m_selection.isNull()) {
        const int cx = x + m_offset.x(), cy = y + m_offset.y();
        if (cx < 0 || cy < 0 || cx >= m_selection.width() || cy >= m_selection.height())
            return -1;
        l = l * m_selection.constScanLine(cy)[cx] / 255;
    }
    return l;
}

} // namespace Canvas

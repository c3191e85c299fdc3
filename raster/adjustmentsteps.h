/*
 * Takes one colour, held as three doubles, through the adjustment in two stages. channelSteps
 * covers what depends on one channel byte alone, so its results can be tabulated; colourSteps then
 * runs the steps that need all three channels together, gated by an ActiveSteps built from the
 * same program. Each step rewrites r, g and b in place and reads what the step before left there,
 * so their order is part of the result. The program is only read.
 */
#pragma once

// The steps of the adjustment engine on straight colour in 0..1, shared by the pixel path
// (raster/adjustments.cpp) and the row path (raster/adjustmentrows.cpp), so that both compute
// every step with the same operations in the same order. Internal to those two files.

#include "raster/adjustments.h"
#include "raster/hslshift.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace Canvas {
namespace AdjustmentSteps {

// The weights add up to 1, so a grey has its own value as luma and blending toward luma leaves it
// where it was, apart from rounding.
constexpr double kRedLuma = 0.299;
constexpr double kGreenLuma = 0.587;
constexpr double kBlueLuma = 0.114;

inline double luma(double r, double g, double b)
{
    return kRedLuma * r + kGreenLuma * g + kBlueLuma * b;
}

inline double clamp01(double x)
{
    return std::clamp(x, 0.0, 1.0);
}

// clamp(lround(x x 255), 0, 255) without the library call: for v in 0..255 the integer part and
// the exact remainder decide the rounding (half away from zero), as lround does.
inline int toByte(double x)
{
    const double v = x * 255.0;
    // Written as a negated test so that NaN also ends here instead of reaching the int conversion,
    // which is undefined for it.
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    const int whole = int(v);
    // For x = 0.5, v is 127.5: whole is 127, the remainder 0.5 rounds up, and the result is 128.
    return whole + (v - whole >= 0.5 ? 1 : 0);
}

inline bool exposureActive(const AdjustmentProgram &p)
{
    // Exact comparison with the neutral values, of which gamma's is 1 and not 0.
    return p.exposure != 0.0 || p.offset != 0.0 || p.gammaCorrection != 1.0;
}

inline bool hslActive(const AdjustmentProgram &p)
{
    return p.hue != 0.0 || p.saturation != 0.0 || p.lightness != 0.0;
}

// ---- the steps ---------------------------------------------------------------------------------

// Steps 3 to 7 for one channel byte that has already been through the tables.
inline double channelSteps(int value, const AdjustmentProgram &p)
{
    double x = value / 255.0;
    // x may leave 0..1 between these steps and is clamped only at the end, so contrast can bring
    // back what brightness pushed out. With brightness 0.4 and contrast -0.5, 0.8 becomes 1.2 and
    // then 0.85; a clamp in between would give 0.75.
    if (exposureActive(p))
        x = exposureChannel(x, p);
    if (p.brightness != 0.0)
        x += p.brightness;
    if (p.contrast != 0.0) {
        // The factor 0.99 keeps the divisor above zero: contrast 1 gives a slope of 100, 0.5 about
        // 1.98. At -1 the slope is 0 and every value lands on 0.5.
        const double k = p.contrast > 0.0 ? 1.0 / (1.0 - 0.99 * p.contrast) : 1.0 + p.contrast;
        x = (x - 0.5) * k + 0.5;
    }
    return clamp01(x);
}

inline void maxMidMin(double r, double g, double b, double &mx, double &mid, double &mn)
{
    // mx and mn are exact copies of inputs, which lets callers find the channel with ==. mid comes
    // from a subtraction and may carry a rounding error, so it should not be compared that way.
    mx = std::max({r, g, b});
    mn = std::min({r, g, b});
    mid = r + g + b - mx - mn;
}

Q_ALWAYS_INLINE void stepVibrance(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    // Black has no saturation to measure; the test avoids dividing by zero.
    const double s = mx > 0.0 ? (mx - mn) / mx : 0.0;
    // A positive amount fades with saturation: at 0.5, a colour with s = 0.2 gets k = 1.32, one
    // with s = 0.9 only 1.005. A negative amount acts evenly, and -1 collapses the colour to its
    // luma.
    const double k = 1.0 + (p.vibrance > 0.0 ? p.vibrance * (1.0 - s) * (1.0 - s) : p.vibrance);
    const double l = luma(r, g, b);
    r = clamp01((r - l) * k + l);
    g = clamp01((g - l) * k + l);
    b = clamp01((b - l) * k + l);
}

Q_ALWAYS_INLINE void stepTemperature(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    // Taken before the gains, so that setLuminosity can restore the brightness they change.
    const double l = luma(r, g, b);
    r *= 1.0 + 0.25 * p.temperature;
    g *= 1.0 - 0.3 * p.tint;
    b *= 1.0 - 0.25 * p.temperature;
    setLuminosity(r, g, b, l);
}

Q_ALWAYS_INLINE void stepColorBalance(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const double l = luma(r, g, b);
    // The weights overlap and follow the incoming luma. At l = 0 they are 1, 0, 0 for shadows,
    // midtones and highlights; at 0.5 they are 0.075, 1, 0.075. The steep shadow part ends at l =
    // 0.4 and the highlight part starts at 0.6.
    const double ws = std::clamp(1.0 - 2.5 * l, 0.0, 1.0) * 0.7 + (1.0 - l) * (1.0 - l) * 0.3;
    const double wm = 4.0 * l * (1.0 - l);
    const double wh = std::clamp(2.5 * l - 1.5, 0.0, 1.0) * 0.7 + l * l * 0.3;
    const auto &cb = p.colorBalance;
    r += 0.35 * (ws * cb[0] + wm * cb[3] + wh * cb[6]);
    g += 0.35 * (ws * cb[1] + wm * cb[4] + wh * cb[7]);
    b += 0.35 * (ws * cb[2] + wm * cb[5] + wh * cb[8]);
    if (p.colorBalancePreserveLuminosity)
        setLuminosity(r, g, b, l);
    r = clamp01(r);
    g = clamp01(g);
    b = clamp01(b);
}

inline void stepSelectiveColor(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    double mx, mid, mn;
    maxMidMin(r, g, b, mx, mid, mn);
    // Same order as the groups in selectiveColor. For (0.9, 0.6, 0.2), reds get 0.3, yellows 0.4,
    // neutrals 0.3 and the rest 0. When two channels tie for largest or smallest, the matching
    // span is about zero, so a double match adds next to nothing.
    const double weights[9] = {
        r == mx ? mx - mid : 0.0,
        b == mn ? mid - mn : 0.0,
        g == mx ? mx - mid : 0.0,
        r == mn ? mid - mn : 0.0,
        b == mx ? mx - mid : 0.0,
        g == mn ? mid - mn : 0.0,
        mn > 0.5 ? 2.0 * (mn - 0.5) : 0.0,
        std::clamp(1.0 - (std::abs(mn - 0.5) + std::abs(mx - 0.5)), 0.0, 1.0),
        mx < 0.5 ? 2.0 * (0.5 - mx) : 0.0,
    };
    // Changes gather in copies because every range must measure against the incoming colour, not
    // the result of an earlier range.
    double nr = r, ng = g, nb = b;
    for (int range = 0; range < 9; ++range) {
        const double w = weights[range];
        if (!(w > 0.0))
            continue;
        const double *v = p.selectiveColor.data() + range * 4;
        const double k = v[3];
        // Black is added to each ink. More ink removes a share of the channel, less ink fills a
        // share of the room up to 1: with r = 0.8 and w = 0.5, d = 0.5 gives 0.6 and d = -0.5
        // gives 0.85.
        if (const double d = k + v[0]; d != 0.0)
            nr -= w * d * (d > 0.0 ? r : 1.0 - r);
        if (const double d = k + v[1]; d != 0.0)
            ng -= w * d * (d > 0.0 ? g : 1.0 - g);
        if (const double d = k + v[2]; d != 0.0)
            nb -= w * d * (d > 0.0 ? b : 1.0 - b);
    }
    r = clamp01(nr);
    g = clamp01(ng);
    b = clamp01(nb);
}

Q_ALWAYS_INLINE void stepChannelMixer(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const auto &m = p.channelMixer;
    // All three sums are finished before r, g or b is overwritten, since each needs the old
    // inputs. Monochrome uses the red row for every output.
    const double nr = clamp01(r * m[0] + g * m[1] + b * m[2] + m[3]);
    const double ng = clamp01(r * m[4] + g * m[5] + b * m[6] + m[7]);
    const double nb = clamp01(r * m[8] + g * m[9] + b * m[10] + m[11]);
    r = nr;
    g = p.monochrome ? nr : ng;
    b = p.monochrome ? nr : nb;
}

Q_ALWAYS_INLINE void stepBlackWhite(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    double mx, mid, mn;
    maxMidMin(r, g, b, mx, mid, mn);
    const auto &w = p.blackWhite;
    const double primary = r == mx ? w[0] : (g == mx ? w[2] : w[4]);
    const double secondary = b == mn ? w[1] : (r == mn ? w[3] : w[5]);
    // Builds the grey from the smallest channel up, weighting each span by its hue. With the
    // default weights (0.8, 0.5, 0.2) gives 0.2 + 0.3 x 0.6 + 0.3 x 0.4 = 0.5. A neutral colour
    // has no spans and keeps its value.
    const double grey = clamp01(mn + (mid - mn) * secondary + (mx - mid) * primary);
    r = g = b = grey;
}

Q_ALWAYS_INLINE void stepGrayscale(double &r, double &g, double &b)
{
    r = g = b = luma(r, g, b);
}

Q_ALWAYS_INLINE void stepPhotoFilter(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const double l = luma(r, g, b);
    const double d = p.density;
    // Blends the channel with its filtered value by density. At the default 0.25, red is scaled by
    // about 1.12, green by 0.97 and blue by 0.75.
    r = r * p.filterRed * d * 1.6 + (1.0 - d) * r;
    g = g * p.filterGreen * d * 1.6 + (1.0 - d) * g;
    b = b * p.filterBlue * d * 1.6 + (1.0 - d) * b;
    if (p.photoFilterPreserveLuminosity)
        setLuminosity(r, g, b, l);
    r = clamp01(r);
    g = clamp01(g);
    b = clamp01(b);
}

Q_ALWAYS_INLINE void stepGradientMap(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    // The luma byte picks the colour, so the table needs all 256 entries. Reversing mirrors the
    // index and leaves the table alone: 200 reads entry 55.
    int i = toByte(luma(r, g, b));
    if (p.gradientReverse)
        i = 255 - i;
    const QRgb c = p.gradientTable.at(i);
    r = qRed(c) / 255.0;
    g = qGreen(c) / 255.0;
    b = qBlue(c) / 255.0;
}

Q_ALWAYS_INLINE void stepLut(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const int n = p.lutSize;
    const double s = n - 1;
    const auto *bytes = reinterpret_cast<const uchar *>(p.lut.constData());
    int index[3];
    double frac[3];
    const double in[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const double x = s * in[c];
        // Stopping at n - 2 keeps the upper neighbour inside the table. With n = 33, an input of
        // 1.0 gives index 31 and fraction 1, which is entry 32 in full. This requires n of at
        // least 2.
        index[c] = std::clamp(int(x), 0, n - 2); // x is not negative, so int() truncates
        frac[c] = x - index[c];
    }
    double mixed[3] = {0.0, 0.0, 0.0};
    // Visits the four green and blue corners of the cell; each supplies two neighbouring entries
    // along red. The eight weights add up to 1.
    for (int db = 0; db < 2; ++db) {
        const double wb = db ? frac[2] : 1.0 - frac[2];
        for (int dg = 0; dg < 2; ++dg) {
            const double wg = dg ? frac[1] : 1.0 - frac[1];
            const uchar *entry = bytes + 3 * (((index[2] + db) * n + index[1] + dg) * n + index[0]);
            const double w0 = (1.0 - frac[0]) * wg * wb;
            const double w1 = frac[0] * wg * wb;
            for (int c = 0; c < 3; ++c)
                mixed[c] += entry[c] * w0 + entry[3 + c] * w1;
        }
    }
    r += (mixed[0] / 255.0 - r) * p.lutAmount;
    g += (mixed[1] / 255.0 - g) * p.lutAmount;
    b += (mixed[2] / 255.0 - b) * p.lutAmount;
}

Q_ALWAYS_INLINE void stepPosterize(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    // Needs at least 2 levels, or the division below is by zero; ActiveSteps ensures it. With 4
    // levels, 0.4 x 3 = 1.2 rounds to 1 and gives 1/3.
    const double steps = p.posterizeLevels - 1;
    r = std::round(r * steps) / steps;
    g = std::round(g * steps) / steps;
    b = std::round(b * steps) / steps;
}

Q_ALWAYS_INLINE void stepThreshold(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    // Compares the unrounded luma, so 127.9 stays below a threshold of 128. A threshold of 0 turns
    // even black white.
    r = g = b = luma(r, g, b) * 255.0 >= p.threshold ? 1.0 : 0.0;
}

Q_ALWAYS_INLINE void stepInvert(double &r, double &g, double &b)
{
    r = 1.0 - r;
    g = 1.0 - g;
    b = 1.0 - b;
}

// Which of steps 8 to 21 a program runs.
struct ActiveSteps {
    bool hsl, vibrance, temperature, colorBalance, selectiveColor, channelMixer, blackWhite, grayscale,
        photoFilter, gradientMap, lut, posterize, threshold, invert;

    // Off values differ by step: threshold 0 is active because off is negative, while a posterize
    // count of 1 is treated as off. Tint alone is enough to switch on the temperature step.
    explicit ActiveSteps(const AdjustmentProgram &p)
        : hsl(hslActive(p)), vibrance(p.vibrance != 0.0), temperature(p.temperature != 0.0 || p.tint != 0.0),
          colorBalance(p.colorBalanceOn), selectiveColor(p.selectiveColorOn), channelMixer(p.channelMixerOn),
          blackWhite(p.blackWhiteOn), grayscale(p.grayscale), photoFilter(p.photoFilterOn),
          gradientMap(!p.gradientTable.isEmpty()), lut(p.lutSize > 0), posterize(p.posterizeLevels >= 2),
          threshold(p.threshold >= 0), invert(p.invert)
    {
    }

    bool any() const
    {
        // A new flag has to be added here too, or a program using only that step would report
        // nothing to run.
        return hsl || vibrance || temperature || colorBalance || selectiveColor || channelMixer || blackWhite
               || grayscale || photoFilter || gradientMap || lut || posterize || threshold || invert;
    }
};

// Steps 8 to 21 for one pixel, on straight colour in 0..1.
inline void colourSteps(double &r, double &g, double &b, const AdjustmentProgram &p, const ActiveSteps &on)
{
    if (on.hsl)
        shiftHsl(r, g, b, HslShift{p.hue, p.saturation, p.lightness});
    if (on.vibrance)
        stepVibrance(r, g, b, p);
    if (on.temperature)
        stepTemperature(r, g, b, p);
    if (on.colorBalance)
        stepColorBalance(r, g, b, p);
    if (on.selectiveColor)
        stepSelectiveColor(r, g, b, p);
    if (on.channelMixer)
        stepChannelMixer(r, g, b, p);
    if (on.blackWhite)
        stepBlackWhite(r, g, b, p);
    // Runs before the photo filter and gradient map, so the grey can still be coloured by them.
    if (on.grayscale)
        stepGrayscale(r, g, b);
    if (on.photoFilter)
        stepPhotoFilter(r, g, b, p);
    if (on.gradientMap)
        stepGradientMap(r, g, b, p);
    if (on.lut)
        stepLut(r, g, b, p);
    if (on.posterize)
        stepPosterize(r, g, b, p);
    if (on.threshold)
        stepThreshold(r, g, b, p);
    // Last, so it turns over the finished result: a pixel the threshold made white leaves as
    // black.
    if (on.invert)
        stepInvert(r, g, b);
}

} // namespace AdjustmentSteps
} // namespace Canvas

// The hue/saturation/lightness shift, written out with QColor's own arithmetic: once for one
// colour and once over SIMD vectors with Highway, compiled for every instruction set and dispatched
// at run time. This file is included again for every target by foreach_target.h; the one-colour
// form and the entry points exist once (behind their guard and HWY_ONCE).

#ifndef KELDANE_HSL_SHIFT_SHARED
#define KELDANE_HSL_SHIFT_SHARED

#include "raster/hslshift.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>

namespace Canvas {

namespace {

// The hue/saturation/lightness step converts through QColor's HSL model: single-precision values
// held in 16-bit storage (QColor::setRgbF, getHslF, setHslF and redF). The same arithmetic is
// written out here without branches, so that a whole chunk of pixels runs without building QColor
// objects or mispredicting jumps; the tests compare it with QColor itself. Two facts make the
// selects exact: channels held in 16 bits differ by at least 1/65535, so QColor's fuzzy
// comparisons (qFuzzyIsNull of the chroma, qFuzzyCompare with the largest channel) reduce to exact
// ones; and every candidate is computed with the same operations QColor uses before one is taken.

constexpr float kMax16 = float(USHRT_MAX);

// QColor's float-to-16-bit storage: qRound(v x 65535) kept in an unsigned 16-bit field, so a value
// that rounds to 65536 wraps to 0 as it does in QColor (it happens for near-white colours, whose
// saturation QColor then stores as 0).
inline int stored16(int v)
{
    return v & 0xffff;
}

inline int to16(float v)
{
    return stored16(qRound(v * kMax16));
}

// One channel of QColor's HSL-to-RGB conversion, in 16 bits.
inline int hslChannel16(float t, float temp1, float temp2)
{
    t = t < 0.0f ? t + 1.0f : (t > 1.0f ? t - 1.0f : t);
    const float sixtemp3 = t * 6.0f;
    const float rising = temp1 + (temp2 - temp1) * sixtemp3;
    const float falling = temp1 + (temp2 - temp1) * (2.0f / 3.0f - t) * 6.0f;
    const float value = sixtemp3 < 1.0f ? rising : (t * 2.0f) < 1.0f ? temp2 : (t * 3.0f) < 2.0f ? falling : temp1;
    const int v = to16(value);
    return v == 1 ? 0 : v;
}

Q_ALWAYS_INLINE void shiftOne(double &red, double &green, double &blue, const HslShift &p)
{
    // setRgbF: each channel stored in 16 bits; toHsl works on the stored values.
    const float r = float(to16(float(red))) / kMax16;
    const float g = float(to16(float(green))) / kMax16;
    const float b = float(to16(float(blue))) / kMax16;
    const float max = (r > g && r > b) ? r : (g > b ? g : b);
    const float min = (r < g && r < b) ? r : (g < b ? g : b);
    const float delta = max - min;
    const float delta2 = max + min;
    const float lightness = 0.5f * delta2;
    const int l16 = to16(lightness);
    const bool chromatic = !qFuzzyIsNull(delta);
    const float safeDelta = chromatic ? delta : 1.0f;
    const float satDenominator = chromatic ? (lightness < 0.5f ? delta2 : 2.0f - delta2) : 1.0f;
    const int s16 = chromatic ? to16(delta / satDenominator) : 0;
    const float numerator = r == max ? g - b : (g == max ? b - r : r - g);
    const float start = r == max ? 0.0f : (g == max ? 2.0f : 4.0f);
    float hue = (start + numerator / safeDelta) * 60.0f;
    hue = hue < 0.0f ? hue + 360.0f : hue;
    const int h16 = stored16(qRound(hue * 100.0f));

    // getHslF, the adjustment in double precision, then setHslF.
    const double hIn = double(float(h16) / 36000.0f);
    const double sIn = double(float(s16) / kMax16);
    const double lIn = double(float(l16) / kMax16);
    const double sOut = chromatic ? std::clamp((p.saturation + 1.0) * sIn, 0.0, 1.0) : sIn;
    // fmod(t, 1) for t in 0.5..2.5: subtracting 1 or 2 there is exact.
    const double turn = p.hue / 360.0 + hIn + 1.0;
    const double hOut = chromatic ? (turn >= 2.0 ? turn - 2.0 : (turn >= 1.0 ? turn - 1.0 : turn)) : 0.0;
    const double lMoved = p.lightness > 0.0 ? (1.0 - lIn) * p.lightness + lIn : (p.lightness + 1.0) * lIn;
    const double lOut = std::clamp(lMoved, 0.0, 1.0);
    const int hue16 = stored16(qRound(float(hOut) * 36000.0f));
    const int sat16 = to16(float(sOut));
    const int light16 = to16(float(lOut));

    // toRgb from the stored HSL values.
    const float hf = hue16 == 36000 ? 0.0f : float(hue16) / 36000.0f;
    const float sf = float(sat16) / kMax16;
    const float lf = float(light16) / kMax16;
    const float temp2 = lf < 0.5f ? lf * (1.0f + sf) : lf + sf - (lf * sf);
    const float temp1 = (2.0f * lf) - temp2;
    int r16 = hslChannel16(hf + (1.0f / 3.0f), temp1, temp2);
    int g16 = hslChannel16(hf, temp1, temp2);
    int b16 = hslChannel16(hf - (1.0f / 3.0f), temp1, temp2);
    const bool grey = sat16 == 0;
    const bool black = light16 == 0;
    r16 = grey ? light16 : (black ? 0 : r16);
    g16 = grey ? light16 : (black ? 0 : g16);
    b16 = grey ? light16 : (black ? 0 : b16);
    red = double(float(r16) / kMax16);
    green = double(float(g16) / kMax16);
    blue = double(float(b16) / kMax16);
}

} // namespace
} // namespace Canvas

#endif // KELDANE_HSL_SHIFT_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "raster/hslshift.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Canvas {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// shiftOne for a vector of colours. Every operation is the IEEE single- or double-precision
// operation shiftOne performs, in the same order, so the results are identical; qRound(v) is
// v + 0.5 truncated, as every rounded value here is zero or positive (or -0).
struct HslVectors {
    using DF = hn::ScalableTag<float>;
    using DI = hn::RebindToSigned<DF>;
    using DH = hn::Half<DF>;                   // half as many floats
    using DD = hn::Repartition<double, DF>;    // as many doubles as DH has floats
    using VF = hn::Vec<DF>;
    using VI = hn::Vec<DI>;
    using VD = hn::Vec<DD>;

    DF df;
    DI di;
    DH dh;
    DD dd;

    // qRound stored in 16 bits.
    HWY_INLINE VI round(VF v) const
    {
        return hn::And(hn::ConvertTo(di, hn::Add(v, hn::Set(df, 0.5f))), hn::Set(di, 0xffff));
    }
    HWY_INLINE VI to16(VF v) const { return round(hn::Mul(v, hn::Set(df, kMax16))); }
    HWY_INLINE VF load(const double *v) const
    {
        const size_t half = hn::Lanes(dd);
        return hn::Combine(df, hn::DemoteTo(dh, hn::LoadU(dd, v + half)), hn::DemoteTo(dh, hn::LoadU(dd, v)));
    }
    HWY_INLINE VD low(VF v) const { return hn::PromoteTo(dd, hn::LowerHalf(dh, v)); }
    HWY_INLINE VD high(VF v) const { return hn::PromoteTo(dd, hn::UpperHalf(dh, v)); }
    HWY_INLINE VF join(VD lo, VD hi) const { return hn::Combine(df, hn::DemoteTo(dh, hi), hn::DemoteTo(dh, lo)); }
    HWY_INLINE void store(double *out, VF v) const
    {
        hn::StoreU(low(v), dd, out);
        hn::StoreU(high(v), dd, out + hn::Lanes(dd));
    }
    HWY_INLINE VD clamp01(VD v) const { return hn::Max(hn::Min(v, hn::Set(dd, 1.0)), hn::Zero(dd)); }

    // One channel of QColor's HSL-to-RGB conversion, in 16 bits.
    HWY_INLINE VI channel16(VF t, VF temp1, VF temp2) const
    {
        const VF one = hn::Set(df, 1.0f);
        t = hn::IfThenElse(hn::Lt(t, hn::Zero(df)), hn::Add(t, one), hn::IfThenElse(hn::Gt(t, one), hn::Sub(t, one), t));
        const VF span = hn::Sub(temp2, temp1);
        const VF sixtemp3 = hn::Mul(t, hn::Set(df, 6.0f));
        const VF rising = hn::Add(temp1, hn::Mul(span, sixtemp3));
        const VF falling = hn::Add(temp1, hn::Mul(hn::Mul(span, hn::Sub(hn::Set(df, 2.0f / 3.0f), t)), hn::Set(df, 6.0f)));
        const VF value = hn::IfThenElse(
            hn::Lt(sixtemp3, one), rising,
            hn::IfThenElse(hn::Lt(hn::Mul(t, hn::Set(df, 2.0f)), one), temp2,
                           hn::IfThenElse(hn::Lt(hn::Mul(t, hn::Set(df, 3.0f)), hn::Set(df, 2.0f)), falling, temp1)));
        const VI v = to16(value);
        return hn::IfThenZeroElse(hn::Eq(v, hn::Set(di, 1)), v);
    }

    // The double-precision middle of the step: getHslF's values adjusted.
    HWY_INLINE void adjust(VD hIn, VD sIn, VD lIn, const HslShift &p, VD &hOut, VD &sOut, VD &lOut) const
    {
        sOut = clamp01(hn::Mul(hn::Set(dd, p.saturation + 1.0), sIn));
        const VD turn = hn::Add(hn::Add(hn::Set(dd, p.hue / 360.0), hIn), hn::Set(dd, 1.0));
        const VD one = hn::Set(dd, 1.0), two = hn::Set(dd, 2.0);
        hOut = hn::IfThenElse(hn::Ge(turn, two), hn::Sub(turn, two), hn::IfThenElse(hn::Ge(turn, one), hn::Sub(turn, one), turn));
        const VD light = hn::Set(dd, p.lightness);
        const VD moved = p.lightness > 0.0 ? hn::Add(hn::Mul(hn::Sub(one, lIn), light), lIn)
                                           : hn::Mul(hn::Add(light, one), lIn);
        lOut = clamp01(moved);
    }

    HWY_INLINE void shift(double *red, double *green, double *blue, const HslShift &p) const
    {
        const VF max16 = hn::Set(df, kMax16);
        const VF one = hn::Set(df, 1.0f);
        // setRgbF and toHsl of the stored channels.
        const VF r = hn::Div(hn::ConvertTo(df, to16(load(red))), max16);
        const VF g = hn::Div(hn::ConvertTo(df, to16(load(green))), max16);
        const VF b = hn::Div(hn::ConvertTo(df, to16(load(blue))), max16);
        const VF max = hn::Max(r, hn::Max(g, b));
        const VF min = hn::Min(r, hn::Min(g, b));
        const VF delta = hn::Sub(max, min);
        const VF delta2 = hn::Add(max, min);
        const VF lightness = hn::Mul(hn::Set(df, 0.5f), delta2);
        const VI l16 = to16(lightness);
        const auto chromatic = hn::Gt(delta, hn::Set(df, 0.00001f));
        const VF safeDelta = hn::IfThenElse(chromatic, delta, one);
        const VF satDenominator = hn::IfThenElse(
            chromatic, hn::IfThenElse(hn::Lt(lightness, hn::Set(df, 0.5f)), delta2, hn::Sub(hn::Set(df, 2.0f), delta2)), one);
        const VI s16 = hn::IfThenElseZero(hn::RebindMask(di, chromatic), to16(hn::Div(delta, satDenominator)));
        const auto rIsMax = hn::Eq(r, max);
        const auto gIsMax = hn::Eq(g, max);
        const VF numerator = hn::IfThenElse(rIsMax, hn::Sub(g, b), hn::IfThenElse(gIsMax, hn::Sub(b, r), hn::Sub(r, g)));
        const VF start = hn::IfThenElse(rIsMax, hn::Zero(df), hn::IfThenElse(gIsMax, hn::Set(df, 2.0f), hn::Set(df, 4.0f)));
        VF hue = hn::Mul(hn::Add(start, hn::Div(numerator, safeDelta)), hn::Set(df, 60.0f));
        hue = hn::IfThenElse(hn::Lt(hue, hn::Zero(df)), hn::Add(hue, hn::Set(df, 360.0f)), hue);
        const VI h16 = round(hn::Mul(hue, hn::Set(df, 100.0f)));

        // getHslF, the adjustment in double precision, then setHslF. An achromatic colour keeps
        // its saturation and takes hue 0.
        const VF hIn = hn::Div(hn::ConvertTo(df, h16), hn::Set(df, 36000.0f));
        const VF sIn = hn::Div(hn::ConvertTo(df, s16), max16);
        const VF lIn = hn::Div(hn::ConvertTo(df, l16), max16);
        VD hLo, sLo, lLo, hHi, sHi, lHi;
        adjust(low(hIn), low(sIn), low(lIn), p, hLo, sLo, lLo);
        adjust(high(hIn), high(sIn), high(lIn), p, hHi, sHi, lHi);
        const VI hue16 = hn::IfThenElseZero(hn::RebindMask(di, chromatic), round(hn::Mul(join(hLo, hHi), hn::Set(df, 36000.0f))));
        const VI sat16 = hn::IfThenElse(hn::RebindMask(di, chromatic), to16(join(sLo, sHi)), to16(sIn));
        const VI light16 = to16(join(lLo, lHi));

        // toRgb from the stored HSL values, and redF, greenF, blueF.
        const VF hf = hn::IfThenZeroElse(hn::RebindMask(df, hn::Eq(hue16, hn::Set(di, 36000))),
                                         hn::Div(hn::ConvertTo(df, hue16), hn::Set(df, 36000.0f)));
        const VF sf = hn::Div(hn::ConvertTo(df, sat16), max16);
        const VF lf = hn::Div(hn::ConvertTo(df, light16), max16);
        const VF temp2 = hn::IfThenElse(hn::Lt(lf, hn::Set(df, 0.5f)), hn::Mul(lf, hn::Add(one, sf)),
                                        hn::Sub(hn::Add(lf, sf), hn::Mul(lf, sf)));
        const VF temp1 = hn::Sub(hn::Mul(hn::Set(df, 2.0f), lf), temp2);
        const VF third = hn::Set(df, 1.0f / 3.0f);
        VI r16 = channel16(hn::Add(hf, third), temp1, temp2);
        VI g16 = channel16(hf, temp1, temp2);
        VI b16 = channel16(hn::Sub(hf, third), temp1, temp2);
        const auto grey = hn::Eq(sat16, hn::Zero(di));
        const auto black = hn::Eq(light16, hn::Zero(di));
        r16 = hn::IfThenElse(grey, light16, hn::IfThenZeroElse(black, r16));
        g16 = hn::IfThenElse(grey, light16, hn::IfThenZeroElse(black, g16));
        b16 = hn::IfThenElse(grey, light16, hn::IfThenZeroElse(black, b16));
        store(red, hn::Div(hn::ConvertTo(df, r16), max16));
        store(green, hn::Div(hn::ConvertTo(df, g16), max16));
        store(blue, hn::Div(hn::ConvertTo(df, b16), max16));
    }
};

void ShiftHslBlock(double *red, double *green, double *blue, int count, const HslShift &shift)
{
    const HslVectors v;
    const int lanes = int(hn::Lanes(v.df));
    int i = 0;
    for (; i + lanes <= count; i += lanes)
        v.shift(red + i, green + i, blue + i, shift);
    for (; i < count; ++i)
        shiftOne(red[i], green[i], blue[i], shift);
}

} // namespace HWY_NAMESPACE
} // namespace Canvas
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Canvas {

HWY_EXPORT(ShiftHslBlock);

void shiftHsl(double &red, double &green, double &blue, const HslShift &shift)
{
    shiftOne(red, green, blue, shift);
}

void shiftHslBlock(double *red, double *green, double *blue, int count, const HslShift &shift)
{
    HWY_DYNAMIC_DISPATCH(ShiftHslBlock)(red, green, blue, count, shift);
}

} // namespace Canvas
#endif // HWY_ONCE

// The hue/saturation/lightness shift, written out with QColor's own arithmetic.
#include "raster/hslshift.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// shiftOne for four colours at a time in SSE2 lanes. Every operation is the IEEE single- or
// double-precision operation stepHsl performs, in the same order, so the results are identical;
// qRound(v) is v + 0.5 truncated, as every rounded value here is zero or positive (or -0).
namespace sse {

inline __m128 select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128d select(__m128d mask, __m128d a, __m128d b)
{
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// qRound stored in 16 bits.
inline __m128i round(__m128 v)
{
    return _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f))), _mm_set1_epi32(0xffff));
}

inline __m128i to16(__m128 v)
{
    return round(_mm_mul_ps(v, _mm_set1_ps(kMax16)));
}

inline __m128 load(const double *v)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_load_pd(v)), _mm_cvtpd_ps(_mm_load_pd(v + 2)));
}

inline void store(double *out, __m128 v)
{
    _mm_store_pd(out, _mm_cvtps_pd(v));
    _mm_store_pd(out + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
}

inline __m128d clamp01(__m128d v)
{
    return _mm_max_pd(_mm_min_pd(v, _mm_set1_pd(1.0)), _mm_setzero_pd());
}

inline __m128i channel16(__m128 t, __m128 temp1, __m128 temp2)
{
    const __m128 one = _mm_set1_ps(1.0f);
    t = select(_mm_cmplt_ps(t, _mm_setzero_ps()), _mm_add_ps(t, one),
               select(_mm_cmpgt_ps(t, one), _mm_sub_ps(t, one), t));
    const __m128 span = _mm_sub_ps(temp2, temp1);
    const __m128 sixtemp3 = _mm_mul_ps(t, _mm_set1_ps(6.0f));
    const __m128 rising = _mm_add_ps(temp1, _mm_mul_ps(span, sixtemp3));
    const __m128 falling = _mm_add_ps(
        temp1, _mm_mul_ps(_mm_mul_ps(span, _mm_sub_ps(_mm_set1_ps(2.0f / 3.0f), t)), _mm_set1_ps(6.0f)));
    const __m128 value =
        select(_mm_cmplt_ps(sixtemp3, one), rising,
               select(_mm_cmplt_ps(_mm_mul_ps(t, _mm_set1_ps(2.0f)), one), temp2,
                      select(_mm_cmplt_ps(_mm_mul_ps(t, _mm_set1_ps(3.0f)), _mm_set1_ps(2.0f)), falling, temp1)));
    const __m128i v = to16(value);
    return _mm_andnot_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32(1)), v);
}

// The double-precision middle of the step for two lanes.
inline void adjustHsl2(__m128d hIn, __m128d sIn, __m128d lIn, __m128d chromatic, const HslShift &p,
                       __m128d &hOut, __m128d &sOut, __m128d &lOut)
{
    sOut = select(chromatic, clamp01(_mm_mul_pd(_mm_set1_pd(p.saturation + 1.0), sIn)), sIn);
    const __m128d turn = _mm_add_pd(_mm_add_pd(_mm_set1_pd(p.hue / 360.0), hIn), _mm_set1_pd(1.0));
    const __m128d one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
    const __m128d wrapped = select(_mm_cmpge_pd(turn, two), _mm_sub_pd(turn, two),
                                   select(_mm_cmpge_pd(turn, one), _mm_sub_pd(turn, one), turn));
    hOut = _mm_and_pd(chromatic, wrapped);
    const __m128d light = _mm_set1_pd(p.lightness);
    const __m128d moved = p.lightness > 0.0 ? _mm_add_pd(_mm_mul_pd(_mm_sub_pd(one, lIn), light), lIn)
                                            : _mm_mul_pd(_mm_add_pd(light, one), lIn);
    lOut = clamp01(moved);
}

inline __m128d low(__m128 v)
{
    return _mm_cvtps_pd(v);
}

inline __m128d high(__m128 v)
{
    return _mm_cvtps_pd(_mm_movehl_ps(v, v));
}

inline __m128 join(__m128d lo, __m128d hi)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// Four pixels between the stages of the HSL step.
struct alignas(16) HslStage {
    int h[4];
    int s[4];
    int l[4];
    float chromatic[4];
};

// Stage 1, QColor::toHsl of the stored channels: the 16-bit hue, saturation and lightness and the
// chromatic mask of four pixels.
Q_ALWAYS_INLINE void hslOf4(const double *red, const double *green, const double *blue, HslStage &out)
{
    const __m128 max16 = _mm_set1_ps(kMax16);
    const __m128 r = _mm_div_ps(_mm_cvtepi32_ps(to16(load(red))), max16);
    const __m128 g = _mm_div_ps(_mm_cvtepi32_ps(to16(load(green))), max16);
    const __m128 b = _mm_div_ps(_mm_cvtepi32_ps(to16(load(blue))), max16);
    const __m128 max = _mm_max_ps(r, _mm_max_ps(g, b));
    const __m128 min = _mm_min_ps(r, _mm_min_ps(g, b));
    const __m128 delta = _mm_sub_ps(max, min);
    const __m128 delta2 = _mm_add_ps(max, min);
    const __m128 lightness = _mm_mul_ps(_mm_set1_ps(0.5f), delta2);
    const __m128i l16 = to16(lightness);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 chromatic = _mm_cmpgt_ps(delta, _mm_set1_ps(0.00001f));
    const __m128 safeDelta = select(chromatic, delta, one);
    const __m128 satDenominator =
        select(chromatic, select(_mm_cmplt_ps(lightness, _mm_set1_ps(0.5f)), delta2, _mm_sub_ps(_mm_set1_ps(2.0f), delta2)), one);
    const __m128i s16 = _mm_and_si128(_mm_castps_si128(chromatic), to16(_mm_div_ps(delta, satDenominator)));
    const __m128 rIsMax = _mm_cmpeq_ps(r, max);
    const __m128 gIsMax = _mm_cmpeq_ps(g, max);
    const __m128 numerator = select(rIsMax, _mm_sub_ps(g, b), select(gIsMax, _mm_sub_ps(b, r), _mm_sub_ps(r, g)));
    const __m128 start = select(rIsMax, _mm_setzero_ps(), select(gIsMax, _mm_set1_ps(2.0f), _mm_set1_ps(4.0f)));
    __m128 hue = _mm_mul_ps(_mm_add_ps(start, _mm_div_ps(numerator, safeDelta)), _mm_set1_ps(60.0f));
    hue = select(_mm_cmplt_ps(hue, _mm_setzero_ps()), _mm_add_ps(hue, _mm_set1_ps(360.0f)), hue);
    const __m128i h16 = round(_mm_mul_ps(hue, _mm_set1_ps(100.0f)));

    _mm_store_si128(reinterpret_cast<__m128i *>(out.h), h16);
    _mm_store_si128(reinterpret_cast<__m128i *>(out.s), s16);
    _mm_store_si128(reinterpret_cast<__m128i *>(out.l), l16);
    _mm_store_ps(out.chromatic, chromatic);
}

// Stage 2, getHslF, the adjustment and setHslF for four pixels, in place.
Q_ALWAYS_INLINE void adjust4(HslStage &v, const HslShift &p)
{
    const __m128 max16 = _mm_set1_ps(kMax16);
    const __m128 chromatic = _mm_load_ps(v.chromatic);
    const __m128i h16 = _mm_load_si128(reinterpret_cast<const __m128i *>(v.h));
    const __m128i s16 = _mm_load_si128(reinterpret_cast<const __m128i *>(v.s));
    const __m128i l16 = _mm_load_si128(reinterpret_cast<const __m128i *>(v.l));
    const __m128 hIn = _mm_div_ps(_mm_cvtepi32_ps(h16), _mm_set1_ps(36000.0f));
    const __m128 sIn = _mm_div_ps(_mm_cvtepi32_ps(s16), max16);
    const __m128 lIn = _mm_div_ps(_mm_cvtepi32_ps(l16), max16);
    __m128d hLo, sLo, lLo, hHi, sHi, lHi;
    adjustHsl2(low(hIn), low(sIn), low(lIn), _mm_castsi128_pd(_mm_unpacklo_epi32(_mm_castps_si128(chromatic), _mm_castps_si128(chromatic))),
               p, hLo, sLo, lLo);
    adjustHsl2(high(hIn), high(sIn), high(lIn), _mm_castsi128_pd(_mm_unpackhi_epi32(_mm_castps_si128(chromatic), _mm_castps_si128(chromatic))),
               p, hHi, sHi, lHi);
    const __m128i hue16 = round(_mm_mul_ps(join(hLo, hHi), _mm_set1_ps(36000.0f)));
    const __m128i sat16 = to16(join(sLo, sHi));
    const __m128i light16 = to16(join(lLo, lHi));

    _mm_store_si128(reinterpret_cast<__m128i *>(v.h), hue16);
    _mm_store_si128(reinterpret_cast<__m128i *>(v.s), sat16);
    _mm_store_si128(reinterpret_cast<__m128i *>(v.l), light16);
}

// Stage 3, QColor::toRgb and redF, greenF, blueF for four pixels.
Q_ALWAYS_INLINE void rgbOf4(const HslStage &v, double *red, double *green, double *blue)
{
    const __m128 max16 = _mm_set1_ps(kMax16);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128i hue16 = _mm_load_si128(reinterpret_cast<const __m128i *>(v.h));
    const __m128i sat16 = _mm_load_si128(reinterpret_cast<const __m128i *>(v.s));
    const __m128i light16 = _mm_load_si128(reinterpret_cast<const __m128i *>(v.l));
    const __m128 hf = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(hue16, _mm_set1_epi32(36000))),
                                    _mm_div_ps(_mm_cvtepi32_ps(hue16), _mm_set1_ps(36000.0f)));
    const __m128 sf = _mm_div_ps(_mm_cvtepi32_ps(sat16), max16);
    const __m128 lf = _mm_div_ps(_mm_cvtepi32_ps(light16), max16);
    const __m128 temp2 = select(_mm_cmplt_ps(lf, _mm_set1_ps(0.5f)), _mm_mul_ps(lf, _mm_add_ps(one, sf)),
                                _mm_sub_ps(_mm_add_ps(lf, sf), _mm_mul_ps(lf, sf)));
    const __m128 temp1 = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), lf), temp2);
    const __m128 third = _mm_set1_ps(1.0f / 3.0f);
    __m128i r16 = channel16(_mm_add_ps(hf, third), temp1, temp2);
    __m128i g16 = channel16(hf, temp1, temp2);
    __m128i b16 = channel16(_mm_sub_ps(hf, third), temp1, temp2);
    const __m128i grey = _mm_cmpeq_epi32(sat16, _mm_setzero_si128());
    const __m128i black = _mm_cmpeq_epi32(light16, _mm_setzero_si128());
    r16 = select(grey, light16, _mm_andnot_si128(black, r16));
    g16 = select(grey, light16, _mm_andnot_si128(black, g16));
    b16 = select(grey, light16, _mm_andnot_si128(black, b16));
    store(red, _mm_div_ps(_mm_cvtepi32_ps(r16), max16));
    store(green, _mm_div_ps(_mm_cvtepi32_ps(g16), max16));
    store(blue, _mm_div_ps(_mm_cvtepi32_ps(b16), max16));
}

} // namespace sse
#endif


} // namespace

void shiftHsl(double &red, double &green, double &blue, const HslShift &shift)
{
    shiftOne(red, green, blue, shift);
}

void shiftHslBlock(double *red, double *green, double *blue, int count, const HslShift &shift)
{
#if defined(__SSE2__)
    // One stage at a time over up to 64 colours: the groups of a stage are independent, so the
    // processor overlaps their long dependency chains.
    constexpr int kGroups = 16;
    sse::HslStage stage[kGroups];
    for (int begin = 0; begin < count; begin += 4 * kGroups) {
        const int groups = std::min(kGroups, (count - begin) / 4);
        double *r = red + begin, *g = green + begin, *b = blue + begin;
        for (int k = 0; k < groups; ++k)
            sse::hslOf4(r + 4 * k, g + 4 * k, b + 4 * k, stage[k]);
        for (int k = 0; k < groups; ++k)
            sse::adjust4(stage[k], shift);
        for (int k = 0; k < groups; ++k)
            sse::rgbOf4(stage[k], r + 4 * k, g + 4 * k, b + 4 * k);
    }
#else
    for (int i = 0; i < count; ++i)
        shiftOne(red[i], green[i], blue[i], shift);
#endif
}

} // namespace Canvas

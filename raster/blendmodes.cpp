#include "raster/blendmodes.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define CANVAS_BLEND_SSE2 1
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define CANVAS_BLEND_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define CANVAS_BLEND_INLINE __forceinline
#else
#define CANVAS_BLEND_INLINE inline
#endif

// The span compositors reproduce the integer arithmetic of QPainter's raster engine for 8-bit
// premultiplied ARGB, so a composite made here is byte-identical to one painted with QPainter:
// per-channel results are rounded with the engine's divide-by-255, and a constant alpha below 255
// interpolates between the blended pixel and the old destination pixel.

namespace Canvas {

namespace {

inline int div255(int x)
{
    return (x + (x >> 8) + 0x80) >> 8;
}

inline int alphaOf(quint32 p) { return int(p >> 24); }
inline int redOf(quint32 p) { return int((p >> 16) & 0xff); }
inline int greenOf(quint32 p) { return int((p >> 8) & 0xff); }
inline int blueOf(quint32 p) { return int(p & 0xff); }

inline quint32 packPixel(int a, int r, int g, int b)
{
    return (quint32(a & 0xff) << 24) | (quint32(r & 0xff) << 16) | (quint32(g & 0xff) << 8) | quint32(b & 0xff);
}

// Every channel of x times a / 255, rounded.
inline quint32 byteMul(quint32 x, quint32 a)
{
    quint64 t = ((quint64(x)) | (quint64(x) << 24)) & 0x00ff00ff00ff00ffULL;
    t *= a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    return quint32(t) | quint32(t >> 24);
}

// Every channel of (x * a + y * b) / 255, rounded; a + b must not exceed 255.
inline quint32 interpolate255(quint32 x, quint32 a, quint32 y, quint32 b)
{
    quint32 t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

// Alpha of the separable modes: sa + da - sa * da.
inline int mixAlpha(int da, int sa)
{
    return 255 - div255((255 - sa) * (255 - da));
}

inline quint32 withCoverage(quint32 result, quint32 d, int ca)
{
    return ca == 255 ? result : interpolate255(result, quint32(ca), d, quint32(255 - ca));
}

// ---- per-channel operations on (destination, source, destination alpha, source alpha) ----

inline int multiplyOp(int d, int s, int da, int sa)
{
    return div255(s * d + s * (255 - da) + d * (255 - sa));
}

inline int overlayOp(int d, int s, int da, int sa)
{
    const int t = s * (255 - da) + d * (255 - sa);
    if (2 * d < da)
        return div255(2 * s * d + t);
    return div255(sa * da - 2 * (da - d) * (sa - s) + t);
}

inline int hardLightOp(int d, int s, int da, int sa)
{
    const int t = s * (255 - da) + d * (255 - sa);
    if (2 * s < sa)
        return div255(2 * s * d + t);
    return div255(sa * da - 2 * (da - d) * (sa - s) + t);
}

inline int darkenOp(int d, int s, int da, int sa)
{
    return div255(std::min(s * da, d * sa) + s * (255 - da) + d * (255 - sa));
}

inline int lightenOp(int d, int s, int da, int sa)
{
    return div255(std::max(s * da, d * sa) + s * (255 - da) + d * (255 - sa));
}

inline int differenceOp(int d, int s, int da, int sa)
{
    return s + d - div255(2 * std::min(s * da, d * sa));
}

// Tables for the three modes that divide: they turn every division of the engine's formulas into
// a lookup or an exact multiplication, so the results stay identical at a fraction of the cost.
struct DivisionTables {
    std::array<quint8, 256 * 256> ratio{};     // [a * 256 + c] = 255 * c / a for c <= a (a > 0)
    std::array<quint64, 256> reciprocal{};    // ceil(2^40 / k): n / k == (n * reciprocal[k]) >> 40 for n < 2^24
    std::array<int, 256> softPolynomial{};    // ((16x - 3060)x + 195075)x / 65025
    std::array<int, 256> softRoot{};          // int(sqrt(255x)) - x

    DivisionTables()
    {
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c <= a; ++c)
                ratio[size_t(a * 256 + c)] = quint8((255 * c) / a);
        for (int k = 1; k < 256; ++k)
            reciprocal[size_t(k)] = ((quint64(1) << 40) + quint64(k) - 1) / quint64(k);
        for (int x = 0; x < 256; ++x) {
            softPolynomial[size_t(x)] = (((16 * x - 12 * 255) * x + 3 * 65025) * x) / 65025;
            softRoot[size_t(x)] = int(std::sqrt(double(x * 255))) - x;
        }
    }
};

const DivisionTables &divisionTables()
{
    static const DivisionTables tables;
    return tables;
}

inline int divideSmall(int n, int k, const DivisionTables &t)
{
    return int((quint64(n) * t.reciprocal[size_t(k)]) >> 40);
}

inline int colorDodgeOp(int d, int s, int da, int sa, const DivisionTables &t)
{
    const int saDa = sa * da;
    const int dSa = d * sa;
    const int sDa = s * da;
    const int rest = s * (255 - da) + d * (255 - sa);
    if (sDa + dSa > saDa)
        return div255(saDa + rest);
    if (s == sa || sa == 0)
        return div255(rest);
    const int q = t.ratio[size_t(sa * 256 + s)];
    return div255(divideSmall(255 * dSa, 255 - q, t) + rest);
}

inline int colorBurnOp(int d, int s, int da, int sa, const DivisionTables &t)
{
    const int sDa = s * da;
    const int dSa = d * sa;
    const int saDa = sa * da;
    const int rest = s * (255 - da) + d * (255 - sa);
    if (sDa + dSa < saDa)
        return div255(rest);
    if (s == 0)
        return div255(dSa + rest);
    return div255(divideSmall(sa * (sDa + dSa - saDa), s, t) + rest);
}

inline int softLightOp(int d, int s, int da, int sa, const DivisionTables &t)
{
    const int s2 = s << 1;
    const int dnp = da != 0 ? t.ratio[size_t(da * 256 + d)] : 0;
    const int rest = (s * (255 - da) + d * (255 - sa)) * 255;
    if (s2 < sa)
        return (d * (sa * 255 + (s2 - sa) * (255 - dnp)) + rest) / 65025;
    if (4 * d <= da)
        return (d * sa * 255 + da * (s2 - sa) * t.softPolynomial[size_t(dnp)] + rest) / 65025;
    return (d * sa * 255 + da * (s2 - sa) * t.softRoot[size_t(dnp)] + rest) / 65025;
}

// ---- whole pixels (scalar) ----

template <int (*Op)(int, int, int, int)>
inline quint32 separablePixel(quint32 d, quint32 s)
{
    const int da = alphaOf(d), sa = alphaOf(s);
    return packPixel(mixAlpha(da, sa), Op(redOf(d), redOf(s), da, sa), Op(greenOf(d), greenOf(s), da, sa),
                     Op(blueOf(d), blueOf(s), da, sa));
}

inline quint32 screenPixel(quint32 d, quint32 s)
{
    auto op = [](int a, int b) { return 255 - div255((255 - a) * (255 - b)); };
    return packPixel(op(alphaOf(d), alphaOf(s)), op(redOf(d), redOf(s)), op(greenOf(d), greenOf(s)),
                     op(blueOf(d), blueOf(s)));
}

inline quint32 exclusionPixel(quint32 d, quint32 s)
{
    auto op = [](int a, int b) { return a + b - ((a * b) >> 7); };
    return packPixel(mixAlpha(alphaOf(d), alphaOf(s)), op(redOf(d), redOf(s)), op(greenOf(d), greenOf(s)),
                     op(blueOf(d), blueOf(s)));
}

inline quint32 plusPixel(quint32 d, quint32 s)
{
    auto op = [](int a, int b) { return std::min(a + b, 255); };
    return packPixel(op(alphaOf(d), alphaOf(s)), op(redOf(d), redOf(s)), op(greenOf(d), greenOf(s)),
                     op(blueOf(d), blueOf(s)));
}

// The dividing modes clamp colour to alpha first: a no-op for valid premultiplied pixels that keeps
// the table lookups in range for any input.
template <int (*Op)(int, int, int, int, const DivisionTables &)>
inline quint32 dividingPixel(quint32 d, quint32 s, const DivisionTables &t)
{
    const int da = alphaOf(d), sa = alphaOf(s);
    auto c = [](int v, int a) { return std::min(v, a); };
    return packPixel(mixAlpha(da, sa), Op(c(redOf(d), da), c(redOf(s), sa), da, sa, t),
                     Op(c(greenOf(d), da), c(greenOf(s), sa), da, sa, t),
                     Op(c(blueOf(d), da), c(blueOf(s), sa), da, sa, t));
}

inline quint32 sourceOverPixel(quint32 d, quint32 s, int ca)
{
    if (ca == 255) {
        if (s >= 0xff000000u)
            return s;
        if (s == 0)
            return d;
        return s + byteMul(d, quint32(255 - alphaOf(s)));
    }
    const quint32 sc = byteMul(s, quint32(ca));
    return sc + byteMul(d, quint32(255 - alphaOf(sc)));
}

inline quint32 sourceAtopPixel(quint32 d, quint32 s, int ca)
{
    const quint32 sc = ca == 255 ? s : byteMul(s, quint32(ca));
    return interpolate255(sc, quint32(alphaOf(d)), d, quint32(255 - alphaOf(sc)));
}

inline quint32 destinationInPixel(quint32 d, quint32 s, int ca)
{
    if (ca == 255)
        return byteMul(d, quint32(alphaOf(s)));
    const int a = div255(alphaOf(s) * ca) + 255 - ca;
    return byteMul(d, quint32(a));
}

inline quint32 scalarPixel(QPainter::CompositionMode mode, quint32 d, quint32 s, int ca, const DivisionTables &t)
{
    switch (mode) {
    case QPainter::CompositionMode_Multiply: return withCoverage(separablePixel<multiplyOp>(d, s), d, ca);
    case QPainter::CompositionMode_Screen: return withCoverage(screenPixel(d, s), d, ca);
    case QPainter::CompositionMode_Overlay: return withCoverage(separablePixel<overlayOp>(d, s), d, ca);
    case QPainter::CompositionMode_Darken: return withCoverage(separablePixel<darkenOp>(d, s), d, ca);
    case QPainter::CompositionMode_Lighten: return withCoverage(separablePixel<lightenOp>(d, s), d, ca);
    case QPainter::CompositionMode_ColorDodge: return withCoverage(dividingPixel<colorDodgeOp>(d, s, t), d, ca);
    case QPainter::CompositionMode_ColorBurn: return withCoverage(dividingPixel<colorBurnOp>(d, s, t), d, ca);
    case QPainter::CompositionMode_HardLight: return withCoverage(separablePixel<hardLightOp>(d, s), d, ca);
    case QPainter::CompositionMode_SoftLight: return withCoverage(dividingPixel<softLightOp>(d, s, t), d, ca);
    case QPainter::CompositionMode_Difference: return withCoverage(separablePixel<differenceOp>(d, s), d, ca);
    case QPainter::CompositionMode_Exclusion: return withCoverage(exclusionPixel(d, s), d, ca);
    case QPainter::CompositionMode_Plus: return withCoverage(plusPixel(d, s), d, ca);
    case QPainter::CompositionMode_SourceAtop: return sourceAtopPixel(d, s, ca);
    case QPainter::CompositionMode_DestinationIn: return destinationInPixel(d, s, ca);
    default: return sourceOverPixel(d, s, ca);
    }
}

void scalarSpan(QPainter::CompositionMode mode, quint32 *dst, const quint32 *src, int count, int ca)
{
    const DivisionTables &t = divisionTables();
    const bool keepsUnderTransparent = mode != QPainter::CompositionMode_DestinationIn;
    for (int i = 0; i < count; ++i) {
        const quint32 s = src[i];
        if (s == 0 && keepsUnderTransparent)
            continue;
        dst[i] = scalarPixel(mode, dst[i], s, ca, t);
    }
}

#ifdef CANVAS_BLEND_SSE2

// ---- SSE2: four pixels at a time, two per register as 16-bit lanes [b g r a b g r a] ----
// For valid premultiplied pixels every intermediate value of these formulas fits 16 bits (or is
// computed modulo 2^16 where the final value does), which keeps them exact.

inline __m128i div255x(__m128i x)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), _mm_set1_epi16(0x80)), 8);
}

inline __m128i alphaLanes(__m128i p)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

inline __m128i inverted(__m128i v)
{
    return _mm_xor_si128(v, _mm_set1_epi16(0xff));
}

inline __m128i minU16(__m128i a, __m128i b)
{
    return _mm_sub_epi16(a, _mm_subs_epu16(a, b));
}

inline __m128i maxU16(__m128i a, __m128i b)
{
    return _mm_add_epi16(b, _mm_subs_epu16(a, b));
}

inline __m128i select16(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i alphaMask()
{
    return _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
}

// s * (255 - da) + d * (255 - sa)
inline __m128i outsideTerms(__m128i d, __m128i s, __m128i da, __m128i sa)
{
    return _mm_add_epi16(_mm_mullo_epi16(s, inverted(da)), _mm_mullo_epi16(d, inverted(sa)));
}

inline __m128i mixAlphaX(__m128i da, __m128i sa)
{
    return _mm_sub_epi16(_mm_set1_epi16(255), div255x(_mm_mullo_epi16(inverted(da), inverted(sa))));
}

// The alpha lanes take sa + da - sa * da with the engine's own rounding, which differs from
// running the colour formula on the alpha values.
inline __m128i withMixAlpha(__m128i colour, __m128i da, __m128i sa)
{
    return select16(alphaMask(), mixAlphaX(da, sa), colour);
}

struct MultiplyX {
    static __m128i op(__m128i d, __m128i s, __m128i da, __m128i sa)
    {
        return withMixAlpha(div255x(_mm_add_epi16(_mm_mullo_epi16(s, d), outsideTerms(d, s, da, sa))), da, sa);
    }
};

struct ScreenX {
    static __m128i op(__m128i d, __m128i s, __m128i, __m128i)
    {
        return _mm_sub_epi16(_mm_set1_epi16(255), div255x(_mm_mullo_epi16(inverted(d), inverted(s))));
    }
};

template <bool OnSource>
struct LightX {
    static __m128i op(__m128i d, __m128i s, __m128i da, __m128i sa)
    {
        const __m128i t = outsideTerms(d, s, da, sa);
        const __m128i low = _mm_add_epi16(_mm_slli_epi16(_mm_mullo_epi16(s, d), 1), t);
        const __m128i high = _mm_add_epi16(
            _mm_sub_epi16(_mm_mullo_epi16(sa, da),
                          _mm_slli_epi16(_mm_mullo_epi16(_mm_sub_epi16(da, d), _mm_sub_epi16(sa, s)), 1)),
            t);
        const __m128i below = OnSource ? _mm_cmplt_epi16(_mm_slli_epi16(s, 1), sa)
                                       : _mm_cmplt_epi16(_mm_slli_epi16(d, 1), da);
        return withMixAlpha(div255x(select16(below, low, high)), da, sa);
    }
};
using OverlayX = LightX<false>;
using HardLightX = LightX<true>;

struct DarkenX {
    static __m128i op(__m128i d, __m128i s, __m128i da, __m128i sa)
    {
        return withMixAlpha(
            div255x(_mm_add_epi16(minU16(_mm_mullo_epi16(s, da), _mm_mullo_epi16(d, sa)), outsideTerms(d, s, da, sa))),
            da, sa);
    }
};

struct LightenX {
    static __m128i op(__m128i d, __m128i s, __m128i da, __m128i sa)
    {
        return withMixAlpha(
            div255x(_mm_add_epi16(maxU16(_mm_mullo_epi16(s, da), _mm_mullo_epi16(d, sa)), outsideTerms(d, s, da, sa))),
            da, sa);
    }
};

struct DifferenceX {
    static __m128i op(__m128i d, __m128i s, __m128i da, __m128i sa)
    {
        // div255(2m) == (m + (((m >> 7) + 128) >> 1)) >> 7, which stays within 16 bits.
        const __m128i m = minU16(_mm_mullo_epi16(s, da), _mm_mullo_epi16(d, sa));
        const __m128i half = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(m, 7), _mm_set1_epi16(128)), 1);
        const __m128i q = _mm_srli_epi16(_mm_add_epi16(m, half), 7);
        const __m128i colour = _mm_sub_epi16(_mm_add_epi16(s, d), q);
        return withMixAlpha(colour, da, sa);
    }
};

struct ExclusionX {
    static __m128i op(__m128i d, __m128i s, __m128i da, __m128i sa)
    {
        const __m128i colour = _mm_sub_epi16(_mm_add_epi16(s, d), _mm_srli_epi16(_mm_mullo_epi16(s, d), 7));
        return withMixAlpha(colour, da, sa);
    }
};

inline bool allZero(__m128i v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xffff;
}

template <class Op, bool Full>
void separableSpanX(quint32 *dst, const quint32 *src, int count, int ca, QPainter::CompositionMode mode)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i vca = _mm_set1_epi16(short(ca));
    const __m128i vcia = _mm_set1_epi16(short(255 - ca));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        if (allZero(s))
            continue;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
        const __m128i s0 = _mm_unpacklo_epi8(s, zero), s1 = _mm_unpackhi_epi8(s, zero);
        const __m128i d0 = _mm_unpacklo_epi8(d, zero), d1 = _mm_unpackhi_epi8(d, zero);
        __m128i r0 = Op::op(d0, s0, alphaLanes(d0), alphaLanes(s0));
        __m128i r1 = Op::op(d1, s1, alphaLanes(d1), alphaLanes(s1));
        if (!Full) {
            r0 = div255x(_mm_add_epi16(_mm_mullo_epi16(r0, vca), _mm_mullo_epi16(d0, vcia)));
            r1 = div255x(_mm_add_epi16(_mm_mullo_epi16(r1, vca), _mm_mullo_epi16(d1, vcia)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(r0, r1));
    }
    if (i < count)
        scalarSpan(mode, dst + i, src + i, count - i, ca);
}

template <class Op>
void separableSpan(quint32 *dst, const quint32 *src, int count, int ca, QPainter::CompositionMode mode)
{
    if (ca == 255)
        separableSpanX<Op, true>(dst, src, count, ca, mode);
    else
        separableSpanX<Op, false>(dst, src, count, ca, mode);
}

void sourceOverSpan(quint32 *dst, const quint32 *src, int count, int ca)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(-1);
    const __m128i colourBits = _mm_set1_epi32(0x00ffffff);
    const __m128i vca = _mm_set1_epi16(short(ca));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        if (allZero(s))
            continue;
        if (ca == 255
            && _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(s, colourBits), opaque)) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), s);
            continue;
        }
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
        __m128i s0 = _mm_unpacklo_epi8(s, zero), s1 = _mm_unpackhi_epi8(s, zero);
        if (ca != 255) {
            s0 = div255x(_mm_mullo_epi16(s0, vca));
            s1 = div255x(_mm_mullo_epi16(s1, vca));
        }
        const __m128i d0 = _mm_unpacklo_epi8(d, zero), d1 = _mm_unpackhi_epi8(d, zero);
        const __m128i r0 = _mm_add_epi16(s0, div255x(_mm_mullo_epi16(d0, inverted(alphaLanes(s0)))));
        const __m128i r1 = _mm_add_epi16(s1, div255x(_mm_mullo_epi16(d1, inverted(alphaLanes(s1)))));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(r0, r1));
    }
    for (; i < count; ++i)
        dst[i] = sourceOverPixel(dst[i], src[i], ca);
}

void sourceAtopSpan(quint32 *dst, const quint32 *src, int count, int ca)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i vca = _mm_set1_epi16(short(ca));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        if (allZero(s))
            continue;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
        __m128i s0 = _mm_unpacklo_epi8(s, zero), s1 = _mm_unpackhi_epi8(s, zero);
        if (ca != 255) {
            s0 = div255x(_mm_mullo_epi16(s0, vca));
            s1 = div255x(_mm_mullo_epi16(s1, vca));
        }
        const __m128i d0 = _mm_unpacklo_epi8(d, zero), d1 = _mm_unpackhi_epi8(d, zero);
        const __m128i r0 = div255x(_mm_add_epi16(_mm_mullo_epi16(s0, alphaLanes(d0)),
                                                 _mm_mullo_epi16(d0, inverted(alphaLanes(s0)))));
        const __m128i r1 = div255x(_mm_add_epi16(_mm_mullo_epi16(s1, alphaLanes(d1)),
                                                 _mm_mullo_epi16(d1, inverted(alphaLanes(s1)))));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(r0, r1));
    }
    for (; i < count; ++i)
        if (src[i])
            dst[i] = sourceAtopPixel(dst[i], src[i], ca);
}

void destinationInSpan(quint32 *dst, const quint32 *src, int count, int ca)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i vca = _mm_set1_epi16(short(ca));
    const __m128i vcia = _mm_set1_epi16(short(255 - ca));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
        __m128i a0 = alphaLanes(_mm_unpacklo_epi8(s, zero)), a1 = alphaLanes(_mm_unpackhi_epi8(s, zero));
        if (ca != 255) {
            a0 = _mm_add_epi16(div255x(_mm_mullo_epi16(a0, vca)), vcia);
            a1 = _mm_add_epi16(div255x(_mm_mullo_epi16(a1, vca)), vcia);
        }
        const __m128i r0 = div255x(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), a0));
        const __m128i r1 = div255x(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), a1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(r0, r1));
    }
    for (; i < count; ++i)
        dst[i] = destinationInPixel(dst[i], src[i], ca);
}

void plusSpan(quint32 *dst, const quint32 *src, int count, int ca)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i vca = _mm_set1_epi16(short(ca));
    const __m128i vcia = _mm_set1_epi16(short(255 - ca));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        if (allZero(s))
            continue;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
        __m128i r = _mm_adds_epu8(d, s);
        if (ca != 255) {
            const __m128i r0 = div255x(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(r, zero), vca),
                                                     _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), vcia)));
            const __m128i r1 = div255x(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(r, zero), vca),
                                                     _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), vcia)));
            r = _mm_packus_epi16(r0, r1);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), r);
    }
    if (i < count)
        scalarSpan(QPainter::CompositionMode_Plus, dst + i, src + i, count - i, ca);
}


// ---- SSE2, the dividing modes: four pixels per register, one channel per register ----
// Every intermediate value of colour dodge, colour burn and soft light is an integer below 2^24
// for valid premultiplied pixels, so single-precision floats hold them exactly; divisions are
// rounded down and then corrected by one step, which makes them exact too.

struct Channels {
    __m128 a, r, g, b;
};

CANVAS_BLEND_INLINE __m128 channelAsFloat(__m128i pixels, int shift)
{
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(pixels, shift), _mm_set1_epi32(0xff)));
}

CANVAS_BLEND_INLINE Channels channelsOf(__m128i pixels)
{
    return {channelAsFloat(pixels, 24), channelAsFloat(pixels, 16), channelAsFloat(pixels, 8), channelAsFloat(pixels, 0)};
}

// floor(n / k) for integer-valued 0 <= n < 2^24 and k >= 1, from an estimate n * (1 / k) that
// is within one of the quotient, corrected by one step.
CANVAS_BLEND_INLINE __m128 floorDivide(__m128 n, __m128 k, __m128 reciprocal)
{
    __m128 q = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(n, reciprocal)));
    const __m128 one = _mm_set1_ps(1.0f);
    q = _mm_sub_ps(q, _mm_and_ps(_mm_cmpgt_ps(_mm_mul_ps(q, k), n), one));
    q = _mm_add_ps(q, _mm_and_ps(_mm_cmple_ps(_mm_mul_ps(_mm_add_ps(q, one), k), n), one));
    return q;
}

CANVAS_BLEND_INLINE __m128 floorDivide(__m128 n, __m128 k)
{
    return floorDivide(n, k, _mm_div_ps(_mm_set1_ps(1.0f), k));
}

CANVAS_BLEND_INLINE __m128 selectPs(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// (x + (x >> 8) + 0x80) >> 8 on 32-bit lanes.
CANVAS_BLEND_INLINE __m128i div255x32(__m128i x)
{
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, _mm_srli_epi32(x, 8)), _mm_set1_epi32(0x80)), 8);
}

CANVAS_BLEND_INLINE __m128i toInt(__m128 v)
{
    return _mm_cvttps_epi32(v);
}

// Per-pixel values shared by the three channels of four pixels.
struct PixelTerms {
    __m128 da, sa;
    __m128 safeDa, safeSa;               // at least 1
    __m128 inverseDa, inverseSa;         // 1 / safeDa, 1 / safeSa
    __m128 inverseDaComplement, inverseSaComplement;   // 255 - da, 255 - sa

    CANVAS_BLEND_INLINE PixelTerms(__m128 destinationAlpha, __m128 sourceAlpha)
        : da(destinationAlpha), sa(sourceAlpha), safeDa(_mm_max_ps(da, _mm_set1_ps(1.0f))),
          safeSa(_mm_max_ps(sa, _mm_set1_ps(1.0f))), inverseDa(_mm_div_ps(_mm_set1_ps(1.0f), safeDa)),
          inverseSa(_mm_div_ps(_mm_set1_ps(1.0f), safeSa)), inverseDaComplement(_mm_sub_ps(_mm_set1_ps(255.0f), da)),
          inverseSaComplement(_mm_sub_ps(_mm_set1_ps(255.0f), sa))
    {
    }
};

struct ColorDodgeX4 {
    static CANVAS_BLEND_INLINE __m128i op(__m128 d, __m128 s, const PixelTerms &p)
    {
        const __m128 c255 = _mm_set1_ps(255.0f);
        const __m128 saDa = _mm_mul_ps(p.sa, p.da);
        const __m128 dSa = _mm_mul_ps(d, p.sa);
        const __m128 sDa = _mm_mul_ps(s, p.da);
        const __m128 rest = _mm_add_ps(_mm_mul_ps(s, p.inverseDaComplement), _mm_mul_ps(d, p.inverseSaComplement));
        const __m128 over = _mm_cmpgt_ps(_mm_add_ps(sDa, dSa), saDa);
        const __m128 plain = _mm_or_ps(_mm_cmpeq_ps(s, p.sa), _mm_cmpeq_ps(p.sa, _mm_setzero_ps()));
        const __m128 q = floorDivide(_mm_mul_ps(c255, s), p.safeSa, p.inverseSa);
        const __m128 divisor = _mm_max_ps(_mm_sub_ps(c255, q), _mm_set1_ps(1.0f));
        const __m128 dodged = _mm_add_ps(floorDivide(_mm_mul_ps(c255, dSa), divisor), rest);
        const __m128 value = selectPs(over, _mm_add_ps(saDa, rest), selectPs(plain, rest, dodged));
        return div255x32(toInt(value));
    }
};

struct ColorBurnX4 {
    static CANVAS_BLEND_INLINE __m128i op(__m128 d, __m128 s, const PixelTerms &p)
    {
        const __m128 saDa = _mm_mul_ps(p.sa, p.da);
        const __m128 dSa = _mm_mul_ps(d, p.sa);
        const __m128 sDa = _mm_mul_ps(s, p.da);
        const __m128 rest = _mm_add_ps(_mm_mul_ps(s, p.inverseDaComplement), _mm_mul_ps(d, p.inverseSaComplement));
        const __m128 sum = _mm_add_ps(sDa, dSa);
        const __m128 under = _mm_cmplt_ps(sum, saDa);
        const __m128 zero = _mm_cmpeq_ps(s, _mm_setzero_ps());
        // Only used where sum >= saDa, so the numerator is not negative there.
        const __m128 numerator = _mm_mul_ps(p.sa, _mm_max_ps(_mm_sub_ps(sum, saDa), _mm_setzero_ps()));
        const __m128 burned = _mm_add_ps(floorDivide(numerator, _mm_max_ps(s, _mm_set1_ps(1.0f))), rest);
        const __m128 value = selectPs(under, rest, selectPs(zero, _mm_add_ps(dSa, rest), burned));
        return div255x32(toInt(value));
    }
};

struct SoftLightX4 {
    static CANVAS_BLEND_INLINE __m128i op(__m128 d, __m128 s, const PixelTerms &p)
    {
        const __m128 c255 = _mm_set1_ps(255.0f);
        const __m128 c65025 = _mm_set1_ps(65025.0f);
        const __m128 inverse65025 = _mm_set1_ps(1.0f / 65025.0f);
        const __m128 s2 = _mm_add_ps(s, s);
        const __m128 dnp = _mm_and_ps(_mm_cmpgt_ps(p.da, _mm_setzero_ps()),
                                      floorDivide(_mm_mul_ps(c255, d), p.safeDa, p.inverseDa));
        const __m128 rest = _mm_mul_ps(
            _mm_add_ps(_mm_mul_ps(s, p.inverseDaComplement), _mm_mul_ps(d, p.inverseSaComplement)), c255);
        const __m128 dSa255 = _mm_mul_ps(_mm_mul_ps(d, p.sa), c255);
        const __m128 spread = _mm_mul_ps(p.da, _mm_sub_ps(s2, p.sa));   // >= 0 where it is used
        // 2s < sa: d * (255 sa + (2s - sa)(255 - dnp)) + rest
        const __m128 low = _mm_add_ps(
            _mm_mul_ps(d, _mm_add_ps(_mm_mul_ps(p.sa, c255), _mm_mul_ps(_mm_sub_ps(s2, p.sa), _mm_sub_ps(c255, dnp)))),
            rest);
        // 4d <= da: ((16 dnp - 3060) dnp + 195075) dnp / 65025, with dnp <= 63 there
        const __m128 small = _mm_min_ps(dnp, _mm_set1_ps(63.0f));
        const __m128 cubic = _mm_mul_ps(
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(16.0f), small), _mm_set1_ps(3060.0f)), small),
                       _mm_set1_ps(195075.0f)),
            small);
        const __m128 dark = _mm_add_ps(_mm_add_ps(dSa255, _mm_mul_ps(spread, floorDivide(cubic, c65025, inverse65025))), rest);
        // otherwise: int(sqrt(255 dnp)) - dnp
        const __m128 root = _mm_sub_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_sqrt_ps(_mm_mul_ps(c255, dnp)))), dnp);
        const __m128 bright = _mm_add_ps(_mm_add_ps(dSa255, _mm_mul_ps(spread, root)), rest);
        const __m128 lowSource = _mm_cmplt_ps(s2, p.sa);
        const __m128 darkBackdrop = _mm_cmple_ps(_mm_mul_ps(_mm_set1_ps(4.0f), d), p.da);
        const __m128 value = selectPs(lowSource, low, selectPs(darkBackdrop, dark, bright));
        return toInt(floorDivide(_mm_max_ps(value, _mm_setzero_ps()), c65025, inverse65025));
    }
};

CANVAS_BLEND_INLINE __m128i byteLanes(__m128i v)
{
    return _mm_and_si128(v, _mm_set1_epi32(0xff));
}

// Coverage on 32-bit lanes holding bytes: (v * ca + old * (255 - ca)) / 255, rounded.
CANVAS_BLEND_INLINE __m128i coverLanes(__m128i v, __m128i old, __m128i vca, __m128i vcia)
{
    return div255x32(_mm_add_epi32(_mm_mullo_epi16(v, vca), _mm_mullo_epi16(old, vcia)));
}

template <class Op>
void dividingSpanX(quint32 *dst, const quint32 *src, int count, int ca, QPainter::CompositionMode mode)
{
    const __m128i vca = _mm_set1_epi32(ca);
    const __m128i vcia = _mm_set1_epi32(255 - ca);
    const __m128i c255 = _mm_set1_epi32(255);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        if (allZero(sp))
            continue;
        const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
        Channels s = channelsOf(sp), d = channelsOf(dp);
        s.r = _mm_min_ps(s.r, s.a);
        s.g = _mm_min_ps(s.g, s.a);
        s.b = _mm_min_ps(s.b, s.a);
        d.r = _mm_min_ps(d.r, d.a);
        d.g = _mm_min_ps(d.g, d.a);
        d.b = _mm_min_ps(d.b, d.a);
        const PixelTerms terms(d.a, s.a);
        __m128i r = byteLanes(Op::op(d.r, s.r, terms));
        __m128i g = byteLanes(Op::op(d.g, s.g, terms));
        __m128i b = byteLanes(Op::op(d.b, s.b, terms));
        const __m128i da = _mm_srli_epi32(dp, 24), sa = _mm_srli_epi32(sp, 24);
        __m128i a = _mm_sub_epi32(c255, div255x32(_mm_mullo_epi16(_mm_sub_epi32(c255, sa), _mm_sub_epi32(c255, da))));
        if (ca != 255) {
            a = coverLanes(a, da, vca, vcia);
            r = coverLanes(r, byteLanes(_mm_srli_epi32(dp, 16)), vca, vcia);
            g = coverLanes(g, byteLanes(_mm_srli_epi32(dp, 8)), vca, vcia);
            b = coverLanes(b, byteLanes(dp), vca, vcia);
        }
        const __m128i packed = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(byteLanes(a), 24), _mm_slli_epi32(byteLanes(r), 16)),
                                            _mm_or_si128(_mm_slli_epi32(byteLanes(g), 8), byteLanes(b)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), packed);
    }
    if (i < count)
        scalarSpan(mode, dst + i, src + i, count - i, ca);
}

#endif // CANVAS_BLEND_SSE2

} // namespace

QPainter::CompositionMode compositionModeForBlend(const QString &blend)
{
    for (const BlendModeRow &row : blendModeTable)
        if (blend == QLatin1String(row.name))
            return row.mode;
    return QPainter::CompositionMode_SourceOver;
}

QStringList blendModeNames()
{
    QStringList names;
    for (const BlendModeRow &row : blendModeTable)
        if (qstrcmp(row.name, "pass-through") != 0)
            names.append(QString::fromLatin1(row.name));
    return names;
}

bool isValidBlendMode(const QString &name)
{
    for (const BlendModeRow &row : blendModeTable)
        if (name == QLatin1String(row.name))
            return true;
    return false;
}

int constAlphaForOpacity(double opacity)
{
    if (!(opacity > 0.0))
        return 0;
    if (opacity >= 1.0)
        return 255;
    return (int(opacity * 256.0) * 255) >> 8;
}

void compositeSpan(QPainter::CompositionMode mode, quint32 *dst, const quint32 *src, int count, int constAlpha)
{
    if (count <= 0)
        return;
    const int ca = std::clamp(constAlpha, 0, 255);
    if (ca == 0)
        return;
#ifdef CANVAS_BLEND_SSE2
    switch (mode) {
    case QPainter::CompositionMode_Multiply: separableSpan<MultiplyX>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_Screen: separableSpan<ScreenX>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_Overlay: separableSpan<OverlayX>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_HardLight: separableSpan<HardLightX>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_Darken: separableSpan<DarkenX>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_Lighten: separableSpan<LightenX>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_Difference: separableSpan<DifferenceX>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_Exclusion: separableSpan<ExclusionX>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_Plus: plusSpan(dst, src, count, ca); return;
    case QPainter::CompositionMode_SourceAtop: sourceAtopSpan(dst, src, count, ca); return;
    case QPainter::CompositionMode_DestinationIn: destinationInSpan(dst, src, count, ca); return;
    case QPainter::CompositionMode_ColorDodge: dividingSpanX<ColorDodgeX4>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_ColorBurn: dividingSpanX<ColorBurnX4>(dst, src, count, ca, mode); return;
    case QPainter::CompositionMode_SoftLight: dividingSpanX<SoftLightX4>(dst, src, count, ca, mode); return;
    default: sourceOverSpan(dst, src, count, ca); return;
    }
#else
    scalarSpan(mode, dst, src, count, ca);
#endif
}

} // namespace Canvas

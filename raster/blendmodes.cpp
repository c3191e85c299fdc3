// The blend-mode table and the span compositors. The compositors are written once over SIMD vectors
// with Highway and compiled for every instruction set; this file is included again for every
// target by foreach_target.h, and the parts that must exist once sit behind HWY_ONCE.
//
// The compositors reproduce the integer arithmetic of QPainter's raster engine for 8-bit
// premultiplied ARGB, so a composite made here is byte-identical to one painted with QPainter:
// per-channel results are rounded with the engine's divide-by-255, and a constant alpha below 255
// interpolates between the blended pixel and the old destination pixel. Every lane computes the
// same operations whatever the vector width, and the last pixels of a span go through the same
// vector code (loaded and stored partially), so the result does not depend on the instruction set.

#include "raster/blendmodes.h"

#include <algorithm>
#include <array>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "raster/blendmodes.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/cache_control.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Canvas {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<uint32_t>;
using D16 = hn::Repartition<uint16_t, D32>;
using DI16 = hn::Repartition<int16_t, D32>;
using D8 = hn::Repartition<uint8_t, D32>;
using DF = hn::Rebind<float, D32>;
using DI = hn::Rebind<int32_t, D32>;
using V32 = hn::Vec<D32>;
using V16 = hn::Vec<D16>;
using VF = hn::Vec<DF>;

// ---- pixels as two vectors of 16-bit lanes ----
// A pixel is one 32-bit lane; seen as two 16-bit lanes, its even bytes (blue, red) and its odd
// bytes (green, alpha) each fill the low half of a 16-bit lane, which leaves room for products of
// two channels. For valid premultiplied pixels every intermediate value of the formulas below fits
// 16 bits (or is computed modulo 2^16 where the final value does), which keeps them exact.

struct Halves {
    V16 even; // blue, red
    V16 odd;  // green, alpha (the upper 16-bit lane of each pixel)
};

HWY_INLINE Halves split(V32 p)
{
    const D16 d16;
    const V16 v = hn::BitCast(d16, p);
    return {hn::And(v, hn::Set(d16, 0xff)), hn::ShiftRight<8>(v)};
}

// Channel results (clamped to 0..255 as signed values) packed back into pixels.
HWY_INLINE V32 join(V16 even, V16 odd)
{
    const D16 d16;
    const DI16 di16;
    auto clamp = [&](V16 v) {
        return hn::BitCast(d16, hn::Min(hn::Max(hn::BitCast(di16, v), hn::Zero(di16)), hn::Set(di16, 255)));
    };
    return hn::BitCast(D32(), hn::Or(clamp(even), hn::ShiftLeft<8>(clamp(odd))));
}

// Each pixel's alpha in both of its 16-bit lanes.
HWY_INLINE V16 alphas(V32 p)
{
    const V32 a = hn::ShiftRight<24>(p);
    return hn::BitCast(D16(), hn::Or(a, hn::ShiftLeft<16>(a)));
}

// The alpha of the odd half (its upper 16-bit lane) in both 16-bit lanes of the pixel.
HWY_INLINE V16 alphasOfOdd(V16 odd)
{
    const V32 a = hn::ShiftRight<16>(hn::BitCast(D32(), odd));
    return hn::BitCast(D16(), hn::Or(a, hn::ShiftLeft<16>(a)));
}

// The alpha lanes of an odd half.
HWY_INLINE hn::Mask<D16> alphaLanes()
{
    const D16 d16;
    return hn::MaskFromVec(hn::BitCast(d16, hn::Set(D32(), 0xffff0000u)));
}

// (x + (x >> 8) + 0x80) >> 8, the engine's rounded division by 255.
HWY_INLINE V16 div255(V16 x)
{
    return hn::ShiftRight<8>(hn::Add(hn::Add(x, hn::ShiftRight<8>(x)), hn::Set(D16(), 0x80)));
}

// 255 - v for v in 0..255.
HWY_INLINE V16 inverted(V16 v)
{
    return hn::Xor(v, hn::Set(D16(), 0xff));
}

// s * (255 - da) + d * (255 - sa)
HWY_INLINE V16 outsideTerms(V16 d, V16 s, V16 da, V16 sa)
{
    return hn::Add(hn::Mul(s, inverted(da)), hn::Mul(d, inverted(sa)));
}

// Alpha of the separable modes: sa + da - sa * da with the engine's own rounding, which differs
// from running the colour formula on the alpha values.
HWY_INLINE V16 mixAlpha(V16 da, V16 sa)
{
    return hn::Sub(hn::Set(D16(), 255), div255(hn::Mul(inverted(da), inverted(sa))));
}

// (v * ca + old * (255 - ca)) / 255, rounded: a constant alpha below 255.
HWY_INLINE V16 cover(V16 v, V16 old, V16 ca, V16 cia)
{
    return div255(hn::Add(hn::Mul(v, ca), hn::Mul(old, cia)));
}

HWY_INLINE bool allZero(V32 v)
{
    return hn::AllTrue(D32(), hn::Eq(v, hn::Zero(D32())));
}

// Source rows mostly come from memory rather than the cache, and a blend keeps few loads in flight
// at a time (the arithmetic between them fills the processor's window), so the source is asked
// for this many pixels ahead of the one being blended. The address is only a hint: past the end of
// the row it is never read.
constexpr uintptr_t kPrefetchAhead = 1024 * sizeof(uint32_t);

HWY_INLINE void prefetchAhead(const uint32_t *src)
{
    hwy::Prefetch(reinterpret_cast<const uint32_t *>(reinterpret_cast<uintptr_t>(src) + kPrefetchAhead));
}

// ---- the separable modes: one formula per channel on (d, s, da, sa) ----

struct Multiply {
    static constexpr bool kMixAlpha = true;
    static HWY_INLINE V16 op(V16 d, V16 s, V16 da, V16 sa)
    {
        return div255(hn::Add(hn::Mul(s, d), outsideTerms(d, s, da, sa)));
    }
};

struct Screen {
    // 255 - (255 - a)(255 - b) / 255 is the mixed alpha itself on the alpha lanes.
    static constexpr bool kMixAlpha = false;
    static HWY_INLINE V16 op(V16 d, V16 s, V16, V16)
    {
        return hn::Sub(hn::Set(D16(), 255), div255(hn::Mul(inverted(d), inverted(s))));
    }
};

template <bool OnSource>
struct Light {
    static constexpr bool kMixAlpha = true;
    static HWY_INLINE V16 op(V16 d, V16 s, V16 da, V16 sa)
    {
        const DI16 di16;
        const V16 t = outsideTerms(d, s, da, sa);
        const V16 low = hn::Add(hn::ShiftLeft<1>(hn::Mul(s, d)), t);
        const V16 high =
            hn::Add(hn::Sub(hn::Mul(sa, da), hn::ShiftLeft<1>(hn::Mul(hn::Sub(da, d), hn::Sub(sa, s)))), t);
        const auto below = OnSource ? hn::Lt(hn::BitCast(di16, hn::ShiftLeft<1>(s)), hn::BitCast(di16, sa))
                                    : hn::Lt(hn::BitCast(di16, hn::ShiftLeft<1>(d)), hn::BitCast(di16, da));
        return div255(hn::IfThenElse(hn::RebindMask(D16(), below), low, high));
    }
};
using Overlay = Light<false>;
using HardLight = Light<true>;

struct Darken {
    static constexpr bool kMixAlpha = true;
    static HWY_INLINE V16 op(V16 d, V16 s, V16 da, V16 sa)
    {
        return div255(hn::Add(hn::Min(hn::Mul(s, da), hn::Mul(d, sa)), outsideTerms(d, s, da, sa)));
    }
};

struct Lighten {
    static constexpr bool kMixAlpha = true;
    static HWY_INLINE V16 op(V16 d, V16 s, V16 da, V16 sa)
    {
        return div255(hn::Add(hn::Max(hn::Mul(s, da), hn::Mul(d, sa)), outsideTerms(d, s, da, sa)));
    }
};

struct Difference {
    static constexpr bool kMixAlpha = true;
    static HWY_INLINE V16 op(V16 d, V16 s, V16 da, V16 sa)
    {
        // div255(2m) == (m + (((m >> 7) + 128) >> 1)) >> 7, which stays within 16 bits.
        const V16 m = hn::Min(hn::Mul(s, da), hn::Mul(d, sa));
        const V16 half = hn::ShiftRight<1>(hn::Add(hn::ShiftRight<7>(m), hn::Set(D16(), 128)));
        return hn::Sub(hn::Add(s, d), hn::ShiftRight<7>(hn::Add(m, half)));
    }
};

struct Exclusion {
    static constexpr bool kMixAlpha = true;
    static HWY_INLINE V16 op(V16 d, V16 s, V16, V16)
    {
        return hn::Sub(hn::Add(s, d), hn::ShiftRight<7>(hn::Mul(s, d)));
    }
};

template <class Op, bool Full>
HWY_INLINE V32 separablePixels(V32 dp, V32 sp, V16 ca, V16 cia)
{
    const Halves d = split(dp), s = split(sp);
    const V16 da = alphas(dp), sa = alphas(sp);
    V16 even = Op::op(d.even, s.even, da, sa);
    V16 odd = Op::op(d.odd, s.odd, da, sa);
    if constexpr (Op::kMixAlpha)
        odd = hn::IfThenElse(alphaLanes(), mixAlpha(da, sa), odd);
    if constexpr (!Full) {
        even = cover(even, d.even, ca, cia);
        odd = cover(odd, d.odd, ca, cia);
    }
    return join(even, odd);
}

// ---- the dividing modes: one channel per 32-bit lane in single precision ----
// Every intermediate value of colour dodge, colour burn and soft light is an integer below 2^24
// for valid premultiplied pixels, so single-precision floats hold them exactly; divisions are
// rounded down and then corrected by one step, which makes them exact too.

HWY_INLINE VF channelAsFloat(V32 p, int shift)
{
    const DF df;
    return hn::ConvertTo(df, hn::BitCast(DI(), hn::And(hn::ShiftRightSame(p, shift), hn::Set(D32(), 0xff))));
}

// floor(n / k) for integer-valued 0 <= n < 2^24 and k >= 1, from the estimate n * (1 / k), which
// is within one of the quotient (for quotients of 2^23 and more k is 1 and the estimate exact).
HWY_INLINE VF floorDivide(VF n, VF k, VF reciprocal)
{
    const DF df;
    const VF one = hn::Set(df, 1.0f);
    VF q = hn::ConvertTo(df, hn::ConvertTo(DI(), hn::Mul(n, reciprocal)));
    q = hn::Sub(q, hn::IfThenElseZero(hn::Gt(hn::Mul(q, k), n), one));
    q = hn::Add(q, hn::IfThenElseZero(hn::Le(hn::Mul(hn::Add(q, one), k), n), one));
    return q;
}

HWY_INLINE VF floorDivide(VF n, VF k)
{
    return floorDivide(n, k, hn::Div(hn::Set(DF(), 1.0f), k));
}

// (x + (x >> 8) + 0x80) >> 8 on 32-bit lanes.
HWY_INLINE V32 div255x32(V32 x)
{
    return hn::ShiftRight<8>(hn::Add(hn::Add(x, hn::ShiftRight<8>(x)), hn::Set(D32(), 0x80)));
}

HWY_INLINE V32 toLanes(VF v)
{
    return hn::BitCast(D32(), hn::ConvertTo(DI(), v));
}

// Per-pixel values shared by the three channels.
struct PixelTerms {
    VF da, sa;
    VF inverseDaComplement, inverseSaComplement; // 255 - da, 255 - sa

    HWY_INLINE PixelTerms(VF destinationAlpha, VF sourceAlpha)
        : da(destinationAlpha), sa(sourceAlpha), inverseDaComplement(hn::Sub(hn::Set(DF(), 255.0f), da)),
          inverseSaComplement(hn::Sub(hn::Set(DF(), 255.0f), sa))
    {
    }
    HWY_INLINE VF rest(VF d, VF s) const
    {
        return hn::Add(hn::Mul(s, inverseDaComplement), hn::Mul(d, inverseSaComplement));
    }
};

struct ColorDodge {
    // Per pixel: 1 / max(sa, 1) for 255 s / sa.
    struct Shared {
        VF safeSa, inverseSa;
        HWY_INLINE explicit Shared(const PixelTerms &p)
            : safeSa(hn::Max(p.sa, hn::Set(DF(), 1.0f))), inverseSa(hn::Div(hn::Set(DF(), 1.0f), safeSa))
        {
        }
    };
    static HWY_INLINE V32 op(VF d, VF s, const PixelTerms &p, const Shared &shared)
    {
        const DF df;
        const VF c255 = hn::Set(df, 255.0f);
        const VF saDa = hn::Mul(p.sa, p.da);
        const VF dSa = hn::Mul(d, p.sa);
        const VF sDa = hn::Mul(s, p.da);
        const VF rest = p.rest(d, s);
        const auto over = hn::Gt(hn::Add(sDa, dSa), saDa);
        const auto plain = hn::Or(hn::Eq(s, p.sa), hn::Eq(p.sa, hn::Zero(df)));
        const VF q = floorDivide(hn::Mul(c255, s), shared.safeSa, shared.inverseSa);
        const VF divisor = hn::Max(hn::Sub(c255, q), hn::Set(df, 1.0f));
        const VF dodged = hn::Add(floorDivide(hn::Mul(c255, dSa), divisor), rest);
        const VF value = hn::IfThenElse(over, hn::Add(saDa, rest), hn::IfThenElse(plain, rest, dodged));
        return div255x32(toLanes(value));
    }
};

struct ColorBurn {
    struct Shared {
        HWY_INLINE explicit Shared(const PixelTerms &) {}
    };
    static HWY_INLINE V32 op(VF d, VF s, const PixelTerms &p, const Shared &)
    {
        const DF df;
        const VF saDa = hn::Mul(p.sa, p.da);
        const VF dSa = hn::Mul(d, p.sa);
        const VF sDa = hn::Mul(s, p.da);
        const VF rest = p.rest(d, s);
        const VF sum = hn::Add(sDa, dSa);
        const auto under = hn::Lt(sum, saDa);
        const auto zero = hn::Eq(s, hn::Zero(df));
        // Only used where sum >= saDa, so the numerator is not negative there.
        const VF numerator = hn::Mul(p.sa, hn::Max(hn::Sub(sum, saDa), hn::Zero(df)));
        const VF burned = hn::Add(floorDivide(numerator, hn::Max(s, hn::Set(df, 1.0f))), rest);
        const VF value = hn::IfThenElse(under, rest, hn::IfThenElse(zero, hn::Add(dSa, rest), burned));
        return div255x32(toLanes(value));
    }
};

struct SoftLight {
    // Per pixel: 1 / max(da, 1) for 255 d / da.
    struct Shared {
        VF safeDa, inverseDa;
        HWY_INLINE explicit Shared(const PixelTerms &p)
            : safeDa(hn::Max(p.da, hn::Set(DF(), 1.0f))), inverseDa(hn::Div(hn::Set(DF(), 1.0f), safeDa))
        {
        }
    };
    static HWY_INLINE V32 op(VF d, VF s, const PixelTerms &p, const Shared &shared)
    {
        const DF df;
        const VF c255 = hn::Set(df, 255.0f);
        const VF c65025 = hn::Set(df, 65025.0f);
        const VF inverse65025 = hn::Set(df, 1.0f / 65025.0f);
        const VF s2 = hn::Add(s, s);
        const VF dnp = hn::IfThenElseZero(hn::Gt(p.da, hn::Zero(df)),
                                          floorDivide(hn::Mul(c255, d), shared.safeDa, shared.inverseDa));
        const VF rest = hn::Mul(p.rest(d, s), c255);
        const VF dSa255 = hn::Mul(hn::Mul(d, p.sa), c255);
        const VF spread = hn::Mul(p.da, hn::Sub(s2, p.sa)); // >= 0 where it is used
        // 2s < sa: d * (255 sa + (2s - sa)(255 - dnp)) + rest
        const VF low = hn::Add(
            hn::Mul(d, hn::Add(hn::Mul(p.sa, c255), hn::Mul(hn::Sub(s2, p.sa), hn::Sub(c255, dnp)))), rest);
        // 4d <= da: ((16 dnp - 3060) dnp + 195075) dnp / 65025, with dnp <= 63 there
        const VF small = hn::Min(dnp, hn::Set(df, 63.0f));
        const VF cubic = hn::Mul(
            hn::Add(hn::Mul(hn::Sub(hn::Mul(hn::Set(df, 16.0f), small), hn::Set(df, 3060.0f)), small),
                    hn::Set(df, 195075.0f)),
            small);
        const VF dark = hn::Add(hn::Add(dSa255, hn::Mul(spread, floorDivide(cubic, c65025, inverse65025))), rest);
        // otherwise: int(sqrt(255 dnp)) - dnp
        const VF root = hn::Sub(hn::ConvertTo(df, hn::ConvertTo(DI(), hn::Sqrt(hn::Mul(c255, dnp)))), dnp);
        const VF bright = hn::Add(hn::Add(dSa255, hn::Mul(spread, root)), rest);
        const auto lowSource = hn::Lt(s2, p.sa);
        const auto darkBackdrop = hn::Le(hn::Mul(hn::Set(df, 4.0f), d), p.da);
        const VF value = hn::IfThenElse(lowSource, low, hn::IfThenElse(darkBackdrop, dark, bright));
        return toLanes(floorDivide(hn::Max(value, hn::Zero(df)), c65025, inverse65025));
    }
};

template <class Op, bool Full>
HWY_INLINE V32 dividingPixels(V32 dp, V32 sp, V32 ca, V32 cia)
{
    const V32 byte = hn::Set(D32(), 0xff);
    const VF sa = channelAsFloat(sp, 24), da = channelAsFloat(dp, 24);
    // Colour is clamped to alpha first: a no-op for valid premultiplied pixels that keeps the
    // formulas in range for any input.
    const PixelTerms terms(da, sa);
    const typename Op::Shared shared(terms);
    auto channel = [&](int shift) {
        const VF s = hn::Min(channelAsFloat(sp, shift), sa);
        const VF d = hn::Min(channelAsFloat(dp, shift), da);
        return hn::And(Op::op(d, s, terms, shared), byte);
    };
    V32 r = channel(16), g = channel(8), b = channel(0);
    const V32 dA = hn::ShiftRight<24>(dp), sA = hn::ShiftRight<24>(sp);
    const V32 c255 = hn::Set(D32(), 255);
    V32 a = hn::Sub(c255, div255x32(hn::Mul(hn::Sub(c255, sA), hn::Sub(c255, dA))));
    if constexpr (!Full) {
        auto coverLanes = [&](V32 v, V32 old) { return div255x32(hn::Add(hn::Mul(v, ca), hn::Mul(old, cia))); };
        a = coverLanes(a, dA);
        r = coverLanes(r, hn::And(hn::ShiftRight<16>(dp), byte));
        g = coverLanes(g, hn::And(hn::ShiftRight<8>(dp), byte));
        b = coverLanes(b, hn::And(dp, byte));
    }
    return hn::Or(hn::Or(hn::ShiftLeft<24>(hn::And(a, byte)), hn::ShiftLeft<16>(hn::And(r, byte))),
                  hn::Or(hn::ShiftLeft<8>(hn::And(g, byte)), hn::And(b, byte)));
}

// ---- the span loop ----

// Runs pixels(d, s) over the span a vector at a time; the last pixels are loaded and stored
// partially. Blocks whose source is all transparent are skipped where that leaves the destination
// as the formula would.
template <bool SkipTransparent, class Pixels>
HWY_INLINE void overSpan(uint32_t *HWY_RESTRICT dst, const uint32_t *HWY_RESTRICT src, int count, Pixels pixels)
{
    const D32 d32;
    const size_t lanes = hn::Lanes(d32);
    const size_t n = size_t(count);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        prefetchAhead(src + i);
        const V32 s = hn::LoadU(d32, src + i);
        if (SkipTransparent && allZero(s))
            continue;
        hn::StoreU(pixels(hn::LoadU(d32, dst + i), s), d32, dst + i);
    }
    if (i < n) {
        const size_t rest = n - i;
        const V32 s = hn::LoadN(d32, src + i, rest);
        if (SkipTransparent && allZero(s))
            return;
        hn::StoreN(pixels(hn::LoadN(d32, dst + i, rest), s), d32, dst + i, rest);
    }
}

template <class Op>
void SeparableSpan(uint32_t *HWY_RESTRICT dst, const uint32_t *HWY_RESTRICT src, int count, int constAlpha)
{
    const D16 d16;
    if (constAlpha == 255) {
        const V16 none = hn::Zero(d16);
        overSpan<true>(dst, src, count, [&](V32 d, V32 s) { return separablePixels<Op, true>(d, s, none, none); });
        return;
    }
    const V16 ca = hn::Set(d16, uint16_t(constAlpha)), cia = hn::Set(d16, uint16_t(255 - constAlpha));
    overSpan<true>(dst, src, count, [&](V32 d, V32 s) { return separablePixels<Op, false>(d, s, ca, cia); });
}

template <class Op>
void DividingSpan(uint32_t *HWY_RESTRICT dst, const uint32_t *HWY_RESTRICT src, int count, int constAlpha)
{
    const D32 d32;
    if (constAlpha == 255) {
        const V32 none = hn::Zero(d32);
        overSpan<true>(dst, src, count, [&](V32 d, V32 s) { return dividingPixels<Op, true>(d, s, none, none); });
        return;
    }
    const V32 ca = hn::Set(d32, uint32_t(constAlpha)), cia = hn::Set(d32, uint32_t(255 - constAlpha));
    overSpan<true>(dst, src, count, [&](V32 d, V32 s) { return dividingPixels<Op, false>(d, s, ca, cia); });
}

void MultiplySpan(uint32_t *dst, const uint32_t *src, int count, int ca) { SeparableSpan<Multiply>(dst, src, count, ca); }
void ScreenSpan(uint32_t *dst, const uint32_t *src, int count, int ca) { SeparableSpan<Screen>(dst, src, count, ca); }
void OverlaySpan(uint32_t *dst, const uint32_t *src, int count, int ca) { SeparableSpan<Overlay>(dst, src, count, ca); }
void DarkenSpan(uint32_t *dst, const uint32_t *src, int count, int ca) { SeparableSpan<Darken>(dst, src, count, ca); }
void LightenSpan(uint32_t *dst, const uint32_t *src, int count, int ca) { SeparableSpan<Lighten>(dst, src, count, ca); }
void HardLightSpan(uint32_t *dst, const uint32_t *src, int count, int ca) { SeparableSpan<HardLight>(dst, src, count, ca); }
void DifferenceSpan(uint32_t *dst, const uint32_t *src, int count, int ca) { SeparableSpan<Difference>(dst, src, count, ca); }
void ExclusionSpan(uint32_t *dst, const uint32_t *src, int count, int ca) { SeparableSpan<Exclusion>(dst, src, count, ca); }
void ColorDodgeSpan(uint32_t *dst, const uint32_t *src, int count, int ca) { DividingSpan<ColorDodge>(dst, src, count, ca); }
void ColorBurnSpan(uint32_t *dst, const uint32_t *src, int count, int ca) { DividingSpan<ColorBurn>(dst, src, count, ca); }
void SoftLightSpan(uint32_t *dst, const uint32_t *src, int count, int ca) { DividingSpan<SoftLight>(dst, src, count, ca); }

// Source-over: the opaque and the transparent blocks of a full-strength source need no arithmetic.
void SourceOverSpan(uint32_t *HWY_RESTRICT dst, const uint32_t *HWY_RESTRICT src, int count, int constAlpha)
{
    const D32 d32;
    const D8 d8;
    const D16 d16;
    // s + d * (255 - sa) / 255 per channel; sa is the source's alpha in 16-bit lanes. The products
    // of the odd bytes are divided where they stand (the quotient is the high byte of the rounded
    // sum), which spares shifting them down and back; no result exceeds 255, so nothing is clamped.
    const V16 low = hn::Set(d16, 0x00ff), high = hn::Set(d16, 0xff00), half = hn::Set(d16, 0x80);
    auto over = [&](V32 dp, V32 s, V16 sa) {
        const V16 d = hn::BitCast(d16, dp);
        const V16 keep = inverted(sa);
        const V16 even = hn::Mul(hn::And(d, low), keep);
        const V16 odd = hn::Mul(hn::ShiftRight<8>(d), keep);
        const V16 evenQuotient = hn::ShiftRight<8>(hn::Add(hn::Add(even, hn::ShiftRight<8>(even)), half));
        const V16 oddQuotient = hn::And(hn::Add(hn::Add(odd, hn::ShiftRight<8>(odd)), half), high);
        const V32 under = hn::BitCast(d32, hn::Or(evenQuotient, oddQuotient));
        return hn::BitCast(d32, hn::SaturatedAdd(hn::BitCast(d8, s), hn::BitCast(d8, under)));
    };
    if (constAlpha == 255) {
        const V32 opaque = hn::Set(d32, 0xff000000u);
        const size_t lanes = hn::Lanes(d32);
        const size_t n = size_t(count);
        size_t i = 0;
        for (; i + lanes <= n; i += lanes) {
            prefetchAhead(src + i);
            const V32 s = hn::LoadU(d32, src + i);
            if (hn::AllTrue(d32, hn::Ge(s, opaque))) {
                hn::StoreU(s, d32, dst + i);
                continue;
            }
            if (allZero(s))
                continue;
            hn::StoreU(over(hn::LoadU(d32, dst + i), s, alphas(s)), d32, dst + i);
        }
        if (i < n) {
            const size_t rest = n - i;
            const V32 s = hn::LoadN(d32, src + i, rest);
            hn::StoreN(over(hn::LoadN(d32, dst + i, rest), s, alphas(s)), d32, dst + i, rest);
        }
        return;
    }
    const V16 ca = hn::Set(d16, uint16_t(constAlpha));
    overSpan<true>(dst, src, count, [&](V32 dp, V32 sp) {
        const Halves s = split(sp);
        const V16 even = div255(hn::Mul(s.even, ca)), odd = div255(hn::Mul(s.odd, ca));
        return over(dp, join(even, odd), alphasOfOdd(odd));
    });
}

// Source-atop: the source where the destination is, the destination's alpha kept.
void SourceAtopSpan(uint32_t *HWY_RESTRICT dst, const uint32_t *HWY_RESTRICT src, int count, int constAlpha)
{
    const D16 d16;
    const bool full = constAlpha == 255;
    const V16 ca = hn::Set(d16, uint16_t(constAlpha));
    overSpan<true>(dst, src, count, [&](V32 dp, V32 sp) {
        Halves s = split(sp);
        if (!full) {
            s.even = div255(hn::Mul(s.even, ca));
            s.odd = div255(hn::Mul(s.odd, ca));
        }
        const V16 keep = inverted(alphasOfOdd(s.odd));
        const Halves d = split(dp);
        const V16 da = alphas(dp);
        return join(div255(hn::Add(hn::Mul(s.even, da), hn::Mul(d.even, keep))),
                    div255(hn::Add(hn::Mul(s.odd, da), hn::Mul(d.odd, keep))));
    });
}

// Destination-in: the destination times the source's alpha (a transparent source clears it).
void DestinationInSpan(uint32_t *HWY_RESTRICT dst, const uint32_t *HWY_RESTRICT src, int count, int constAlpha)
{
    const D16 d16;
    const bool full = constAlpha == 255;
    const V16 ca = hn::Set(d16, uint16_t(constAlpha)), cia = hn::Set(d16, uint16_t(255 - constAlpha));
    overSpan<false>(dst, src, count, [&](V32 dp, V32 sp) {
        V16 a = alphas(sp);
        if (!full)
            a = hn::Add(div255(hn::Mul(a, ca)), cia);
        const Halves d = split(dp);
        return join(div255(hn::Mul(d.even, a)), div255(hn::Mul(d.odd, a)));
    });
}

// Plus: every byte added with saturation.
void PlusSpan(uint32_t *HWY_RESTRICT dst, const uint32_t *HWY_RESTRICT src, int count, int constAlpha)
{
    const D8 d8;
    const D16 d16;
    const D32 d32;
    const bool full = constAlpha == 255;
    const V16 ca = hn::Set(d16, uint16_t(constAlpha)), cia = hn::Set(d16, uint16_t(255 - constAlpha));
    overSpan<true>(dst, src, count, [&](V32 dp, V32 sp) {
        const V32 sum = hn::BitCast(d32, hn::SaturatedAdd(hn::BitCast(d8, dp), hn::BitCast(d8, sp)));
        if (full)
            return sum;
        const Halves r = split(sum), d = split(dp);
        return join(cover(r.even, d.even, ca, cia), cover(r.odd, d.odd, ca, cia));
    });
}

} // namespace HWY_NAMESPACE
} // namespace Canvas
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Canvas {

HWY_EXPORT(SourceOverSpan);
HWY_EXPORT(SourceAtopSpan);
HWY_EXPORT(DestinationInSpan);
HWY_EXPORT(PlusSpan);
HWY_EXPORT(MultiplySpan);
HWY_EXPORT(ScreenSpan);
HWY_EXPORT(OverlaySpan);
HWY_EXPORT(DarkenSpan);
HWY_EXPORT(LightenSpan);
HWY_EXPORT(ColorDodgeSpan);
HWY_EXPORT(ColorBurnSpan);
HWY_EXPORT(HardLightSpan);
HWY_EXPORT(SoftLightSpan);
HWY_EXPORT(DifferenceSpan);
HWY_EXPORT(ExclusionSpan);

namespace {

// The entry points of the span table: each runs the best compiled version for this processor.
#define CANVAS_SPAN_ENTRY(name)                                                                            \
    void name##Entry(quint32 *dst, const quint32 *src, int count, int constAlpha)                        \
    {                                                                                                      \
        HWY_DYNAMIC_DISPATCH(name)(dst, src, count, constAlpha);                                           \
    }
CANVAS_SPAN_ENTRY(SourceOverSpan)
CANVAS_SPAN_ENTRY(SourceAtopSpan)
CANVAS_SPAN_ENTRY(DestinationInSpan)
CANVAS_SPAN_ENTRY(PlusSpan)
CANVAS_SPAN_ENTRY(MultiplySpan)
CANVAS_SPAN_ENTRY(ScreenSpan)
CANVAS_SPAN_ENTRY(OverlaySpan)
CANVAS_SPAN_ENTRY(DarkenSpan)
CANVAS_SPAN_ENTRY(LightenSpan)
CANVAS_SPAN_ENTRY(ColorDodgeSpan)
CANVAS_SPAN_ENTRY(ColorBurnSpan)
CANVAS_SPAN_ENTRY(HardLightSpan)
CANVAS_SPAN_ENTRY(SoftLightSpan)
CANVAS_SPAN_ENTRY(DifferenceSpan)
CANVAS_SPAN_ENTRY(ExclusionSpan)
#undef CANVAS_SPAN_ENTRY

// The span function of every composition mode, indexed by its value; modes without their own
// compositor composite as source-over.
constexpr int kModeCount = int(QPainter::CompositionMode_Exclusion) + 1;

constexpr std::array<CompositeSpanFunction, kModeCount> spanTable()
{
    std::array<CompositeSpanFunction, kModeCount> table{};
    for (auto &entry : table)
        entry = SourceOverSpanEntry;
    table[QPainter::CompositionMode_SourceAtop] = SourceAtopSpanEntry;
    table[QPainter::CompositionMode_DestinationIn] = DestinationInSpanEntry;
    table[QPainter::CompositionMode_Plus] = PlusSpanEntry;
    table[QPainter::CompositionMode_Multiply] = MultiplySpanEntry;
    table[QPainter::CompositionMode_Screen] = ScreenSpanEntry;
    table[QPainter::CompositionMode_Overlay] = OverlaySpanEntry;
    table[QPainter::CompositionMode_Darken] = DarkenSpanEntry;
    table[QPainter::CompositionMode_Lighten] = LightenSpanEntry;
    table[QPainter::CompositionMode_ColorDodge] = ColorDodgeSpanEntry;
    table[QPainter::CompositionMode_ColorBurn] = ColorBurnSpanEntry;
    table[QPainter::CompositionMode_HardLight] = HardLightSpanEntry;
    table[QPainter::CompositionMode_SoftLight] = SoftLightSpanEntry;
    table[QPainter::CompositionMode_Difference] = DifferenceSpanEntry;
    table[QPainter::CompositionMode_Exclusion] = ExclusionSpanEntry;
    return table;
}

constexpr std::array<CompositeSpanFunction, kModeCount> kSpanTable = spanTable();

} // namespace

QPainter::CompositionMode compositionModeForBlend(const QString &blend)
{
    return blendModeRow(blendModeFor(blend)).mode;
}

BlendMode blendModeFor(const QString &blend)
{
    for (size_t i = 0; i < std::size(blendModeTable); ++i)
        if (blend == QLatin1String(blendModeTable[i].name))
            return BlendMode(i);
    return BlendMode::Unlisted;
}

const BlendModeRow &blendModeRow(BlendMode mode)
{
    // An unlisted name composites as "normal".
    static constexpr BlendModeRow unlisted{"", QPainter::CompositionMode_SourceOver};
    const size_t index = size_t(mode);
    return index < std::size(blendModeTable) ? blendModeTable[index] : unlisted;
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
    return blendModeFor(name) != BlendMode::Unlisted;
}

int constAlphaForOpacity(double opacity)
{
    if (!(opacity > 0.0))
        return 0;
    if (opacity >= 1.0)
        return 255;
    return (int(opacity * 256.0) * 255) >> 8;
}

CompositeSpanFunction compositeSpanFunction(QPainter::CompositionMode mode)
{
    const int index = int(mode);
    return index >= 0 && index < kModeCount ? kSpanTable[size_t(index)] : SourceOverSpanEntry;
}

void compositeSpan(QPainter::CompositionMode mode, quint32 *dst, const quint32 *src, int count, int constAlpha)
{
    if (count <= 0)
        return;
    const int ca = std::clamp(constAlpha, 0, 255);
    if (ca == 0)
        return;
    compositeSpanFunction(mode)(dst, src, count, ca);
}

} // namespace Canvas
#endif // HWY_ONCE

// The row kernels of masks, compiled once per instruction set with Highway and dispatched at run
// time. This file is included again for every target by foreach_target.h; the entry points sit
// behind HWY_ONCE. The last bytes of a row go through the same vector code (loaded and stored
// partially), so every instruction set gives the same bytes.

#include "raster/maskrows.h"

#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "raster/maskrows.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Canvas {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// floor(x / 255) for x < 65535, within 16 bits.
template <class V>
HWY_INLINE V floorDiv255(V x)
{
    const hn::DFromV<V> d;
    return hn::ShiftRight<8>(hn::Add(hn::Add(x, hn::Set(d, 1)), hn::ShiftRight<8>(x)));
}

void MultiplyPixelsByMask(uint32_t *dst, const uint32_t *src, const uint8_t *mask, int count)
{
    const hn::ScalableTag<uint32_t> d32;
    const hn::Repartition<uint16_t, decltype(d32)> d16;
    const hn::Rebind<uint8_t, decltype(d32)> d8; // one mask byte per pixel
    const size_t lanes = hn::Lanes(d32);
    const auto full = hn::Set(d8, 0xff);
    const auto low = hn::Set(d16, 0xff);
    const auto rounding = hn::Set(d16, 127);
    // x = b * m + 127 is at most 65152.
    auto scaled = [&](decltype(hn::Zero(d32)) p, decltype(hn::Zero(d8)) m8) {
        const auto m32 = hn::PromoteTo(d32, m8);
        const auto m = hn::BitCast(d16, hn::Or(m32, hn::ShiftLeft<16>(m32)));
        const auto v = hn::BitCast(d16, p);
        const auto even = floorDiv255(hn::Add(hn::Mul(hn::And(v, low), m), rounding));
        const auto odd = floorDiv255(hn::Add(hn::Mul(hn::ShiftRight<8>(v), m), rounding));
        return hn::BitCast(d32, hn::Or(even, hn::ShiftLeft<8>(odd)));
    };
    const size_t n = size_t(count);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto m8 = hn::LoadU(d8, mask + i);
        if (hn::AllTrue(d8, hn::Eq(m8, full))) {
            hn::StoreU(hn::LoadU(d32, src + i), d32, dst + i);
            continue;
        }
        if (hn::AllTrue(d8, hn::Eq(m8, hn::Zero(d8)))) {
            hn::StoreU(hn::Zero(d32), d32, dst + i);
            continue;
        }
        hn::StoreU(scaled(hn::LoadU(d32, src + i), m8), d32, dst + i);
    }
    if (i < n) {
        const size_t rest = n - i;
        hn::StoreN(scaled(hn::LoadN(d32, src + i, rest), hn::LoadN(d8, mask + i, rest)), d32, dst + i, rest);
    }
}

// Runs op over the rows a vector of bytes at a time and tells whether any result byte is above 0.
template <class Op>
HWY_INLINE bool overMaskRow(uint8_t *out, const uint8_t *a, const uint8_t *b, int count, Op op)
{
    const hn::ScalableTag<uint8_t> d8;
    const size_t lanes = hn::Lanes(d8);
    const size_t n = size_t(count);
    auto seen = hn::Zero(d8);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto r = op(hn::LoadU(d8, a + i), hn::LoadU(d8, b + i));
        seen = hn::Or(seen, r);
        hn::StoreU(r, d8, out + i);
    }
    if (i < n) {
        const size_t rest = n - i;
        const auto r = op(hn::LoadN(d8, a + i, rest), hn::LoadN(d8, b + i, rest));
        seen = hn::Or(seen, hn::IfThenElseZero(hn::FirstN(d8, rest), r));
        hn::StoreN(r, d8, out + i, rest);
    }
    return !hn::AllTrue(d8, hn::Eq(seen, hn::Zero(d8)));
}

bool CombineMaskRow(uint8_t *out, const uint8_t *target, const uint8_t *operand, int count, int how)
{
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint16_t, decltype(d8)> d16;
    switch (MaskCombination(how)) {
    case MaskCombination::Add:
        return overMaskRow(out, target, operand, count, [](auto t, auto o) { return hn::Max(t, o); });
    case MaskCombination::Intersect:
        return overMaskRow(out, target, operand, count, [](auto t, auto o) { return hn::Min(t, o); });
    case MaskCombination::Subtract:
        break;
    }
    const auto low = hn::Set(d16, 0xff);
    return overMaskRow(out, target, operand, count, [&](auto t8, auto o8) {
        // Each 16-bit lane holds two bytes: t * (255 - o) for the even and the odd ones.
        const auto t = hn::BitCast(d16, t8);
        const auto keep = hn::BitCast(d16, hn::Not(o8));
        const auto even = floorDiv255(hn::Mul(hn::And(t, low), hn::And(keep, low)));
        const auto odd = floorDiv255(hn::Mul(hn::ShiftRight<8>(t), hn::ShiftRight<8>(keep)));
        return hn::BitCast(d8, hn::Or(even, hn::ShiftLeft<8>(odd)));
    });
}

bool InvertMaskRow(uint8_t *out, const uint8_t *in, int count)
{
    return overMaskRow(out, in, in, count, [](auto v, auto) { return hn::Not(v); });
}

} // namespace HWY_NAMESPACE
} // namespace Canvas
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Canvas {

HWY_EXPORT(MultiplyPixelsByMask);
HWY_EXPORT(CombineMaskRow);
HWY_EXPORT(InvertMaskRow);

void multiplyPixelsByMask(quint32 *dst, const quint32 *src, const uchar *mask, int count)
{
    if (count > 0)
        HWY_DYNAMIC_DISPATCH(MultiplyPixelsByMask)(dst, src, mask, count);
}

bool combineMaskRow(uchar *out, const uchar *target, const uchar *operand, int count, MaskCombination how)
{
    return count > 0 && HWY_DYNAMIC_DISPATCH(CombineMaskRow)(out, target, operand, count, int(how));
}

bool invertMaskRow(uchar *out, const uchar *in, int count)
{
    return count > 0 && HWY_DYNAMIC_DISPATCH(InvertMaskRow)(out, in, count);
}

} // namespace Canvas
#endif // HWY_ONCE

// The row kernels of the liquify renderer, compiled once per instruction set with Highway and
// dispatched at run time. This file is included again for every target by foreach_target.h; the
// shared per-pixel code sits behind its own guard so that it exists once.

#ifndef KELDANE_LIQUIFY_ROWS_SHARED
#define KELDANE_LIQUIFY_ROWS_SHARED

#include "raster/liquifyrows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Canvas {
namespace {

// Displacements at least this long point far off any layer.
constexpr float kFarOff = float(1 << 24);

// One pixel the plain way: the vector kernels fall back to this near the source's edges, for
// displacements far off it and for the last pixels of a row. The operations are those of the
// kernels, in the same order.
QRgb samplePixel(const LiquifySource &src, int x, int y, float dx, float dy)
{
    // Written as a negated "less than" so that a not-a-number, for which these comparisons are
    // false, also ends here. Past this test the floors below fit an int.
    if (!(std::abs(dx) < kFarOff && std::abs(dy) < kFarOff))
        return 0;
    // The floor goes towards minus infinity, so the fractions stay non-negative for negative
    // displacements: at x = 10, dx = -0.25 gives floor -1 and fx = 0.75, so pixel 9 weighs 0.25
    // and pixel 10 weighs 0.75. Splitting dx before x is added keeps a large x from using up the
    // fraction's bits.
    const float floorX = std::floor(dx), floorY = std::floor(dy);
    const float fx = dx - floorX, fy = dy - floorY;
    const int x0 = x + int(floorX), y0 = y + int(floorY);
    // Columns and rows are tested separately: at x0 = -1 the left pair is transparent but the
    // right pair still counts, so the source's edge fades out instead of being cut.
    const bool left = x0 >= 0 && x0 < src.width, right = x0 + 1 >= 0 && x0 + 1 < src.width;
    const bool top = y0 >= 0 && y0 < src.height, bottom = y0 + 1 >= 0 && y0 + 1 < src.height;
    const QRgb *upper = top ? reinterpret_cast<const QRgb *>(src.bits + src.stride * y0) : nullptr;
    const QRgb *lower = bottom ? reinterpret_cast<const QRgb *>(src.bits + src.stride * (y0 + 1)) : nullptr;
    const QRgb p00 = upper && left ? upper[x0] : 0;
    const QRgb p10 = upper && right ? upper[x0 + 1] : 0;
    const QRgb p01 = lower && left ? lower[x0] : 0;
    const QRgb p11 = lower && right ? lower[x0 + 1] : 0;
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    const float w00 = gx * gy, w10 = fx * gy, w01 = gx * fy, w11 = fx * fy;
    auto channel = [&](int shift) {
        auto c = [shift](QRgb p) { return float(int((p >> shift) & 0xff)); };
        // Floating-point addition is not associative. SampleRow adds the same four products in the
        // same order, and changing one side alone could make neighbouring pixels differ by a
        // level.
        float sum = w00 * c(p00);
        sum = sum + w10 * c(p10);
        sum = sum + w01 * c(p01);
        sum = sum + w11 * c(p11);
        return int(sum + 0.5f);
    };
    // Alpha comes first because it is the ceiling for the colours: premultiplied ARGB allows no
    // colour above its alpha.
    const int alpha = std::min(channel(24), 255);
    return qRgba(std::min(channel(16), alpha), std::min(channel(8), alpha), std::min(channel(0), alpha), alpha);
}

} // namespace
} // namespace Canvas

#endif // KELDANE_LIQUIFY_ROWS_SHARED

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for the further targets, so the string must
// follow the file when it is moved or renamed.
#define HWY_TARGET_INCLUDE "raster/liquifyrows.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Canvas {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Fetches both grid neighbours of a whole vector of pixels by gather and mixes them. Entries of
// index and next count floats from grid and must lie inside it.
void ExpandRow(const float *grid, const int *index, const int *next, const float *fraction, int count, float *out)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const int lanes = int(hn::Lanes(df));
    const auto one = hn::Set(df, 1.0f);
    int x = 0;
    for (; x + lanes <= count; x += lanes) {
        const auto a = hn::GatherIndex(df, grid, hn::LoadU(di, index + x));
        const auto b = hn::GatherIndex(df, grid, hn::LoadU(di, next + x));
        const auto f = hn::LoadU(df, fraction + x);
        // Mul followed by Add, not MulAdd: a fused operation rounds once instead of twice and
        // could differ from liquifyLerp, which finishes the row.
        hn::StoreU(hn::Add(hn::Mul(a, hn::Sub(one, f)), hn::Mul(b, f)), df, out + x);
    }
    // The pixels that do not fill a vector: with count 19 and 8 lanes, the loop above covers 0 to
    // 15 and this one 16 to 18.
    for (; x < count; ++x)
        out[x] = liquifyLerp(grid[index[x]], grid[next[x]], fraction[x]);
}

// An output row has a single vertical fraction, so both weights are set once, outside the loop.
void BlendRows(const float *upper, const float *lower, float fy, int count, float *out)
{
    const hn::ScalableTag<float> df;
    const int lanes = int(hn::Lanes(df));
    const auto f = hn::Set(df, fy), g = hn::Set(df, 1.0f - fy);
    int x = 0;
    for (; x + lanes <= count; x += lanes)
        hn::StoreU(hn::Add(hn::Mul(hn::LoadU(df, upper + x), g), hn::Mul(hn::LoadU(df, lower + x), f)), df, out + x);
    for (; x < count; ++x)
        out[x] = liquifyLerp(upper[x], lower[x], fy);
}

// Works in groups of one vector. A group is gathered and blended here only if all its lanes have
// near displacements and all four neighbours inside the source; otherwise the whole group goes
// through samplePixel, which costs time but does not change the result.
void SampleRow(const LiquifySource &src, QRgb *line, int width, int left, int y, const float *dx, const float *dy)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const int lanes = int(hn::Lanes(df));
    const auto far = hn::Set(df, kFarOff);
    const auto one = hn::Set(df, 1.0f), half = hn::Set(df, 0.5f);
    const auto zero = hn::Zero(di);
    // The last x0 and y0 that still have a neighbour to the right and below: 98 for a width of
    // 100. A source one pixel wide gives -1, so no group passes the test and samplePixel does the
    // whole row.
    const auto lastX = hn::Set(di, src.width - 2), lastY = hn::Set(di, src.height - 2);
    // Gather offsets count 32-bit pixels, not bytes, which is why the stride must be a multiple of
    // 4.
    const int stridePixels = int(src.stride / 4);
    const auto stride = hn::Set(di, stridePixels);
    const auto byte = hn::Set(du, 0xffu);
    const auto limit = hn::Set(di, 255);
    const auto steps = hn::Iota(di, 0);
    const auto *base = reinterpret_cast<const uint32_t *>(src.bits);
    auto *out = reinterpret_cast<uint32_t *>(line);

    auto plain = [&](int from, int to) {
        for (int k = from; k < to; ++k)
            line[k] = samplePixel(src, left + k, y, dx[k], dy[k]);
    };
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto vx = hn::LoadU(df, dx + x), vy = hn::LoadU(df, dy + x);
        // Has to come before the conversions to int below, which need values in range. A
        // not-a-number compares false and so counts as far.
        const auto near = hn::And(hn::Lt(hn::Abs(vx), far), hn::Lt(hn::Abs(vy), far));
        if (!hn::AllTrue(df, near)) {
            plain(x, x + lanes);
            continue;
        }
        const auto floorX = hn::Floor(vx), floorY = hn::Floor(vy);
        const auto x0 = hn::Add(hn::Add(steps, hn::Set(di, left + x)), hn::ConvertTo(di, floorX));
        const auto y0 = hn::Add(hn::Set(di, y), hn::ConvertTo(di, floorY));
        const auto inside = hn::And(hn::And(hn::Ge(x0, zero), hn::Le(x0, lastX)), hn::And(hn::Ge(y0, zero), hn::Le(y0, lastY)));
        if (!hn::AllTrue(di, inside)) {
            // Some of the four pixels lie off the source: the plain way for this group.
            plain(x, x + lanes);
            continue;
        }
        // Computed in 32-bit signed lanes, so stride in pixels times height has to stay below
        // 2^31. One offset serves all four gathers; only the base pointer moves, by one pixel or
        // one row.
        const auto offset = hn::Add(hn::Mul(y0, stride), x0);
        const auto p00 = hn::GatherIndex(du, base, offset);
        const auto p10 = hn::GatherIndex(du, base + 1, offset);
        const auto p01 = hn::GatherIndex(du, base + stridePixels, offset);
        const auto p11 = hn::GatherIndex(du, base + stridePixels + 1, offset);
        const auto fx = hn::Sub(vx, floorX), fy = hn::Sub(vy, floorY);
        const auto gx = hn::Sub(one, fx), gy = hn::Sub(one, fy);
        const auto w00 = hn::Mul(gx, gy), w10 = hn::Mul(fx, gy), w01 = hn::Mul(gx, fy), w11 = hn::Mul(fx, fy);
        auto channel = [&](int shift) {
            // After the mask the value is 0 to 255, so reading the unsigned bits as signed changes
            // nothing and the conversion to float is exact.
            auto c = [&](decltype(p00) p) {
                return hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRightSame(p, shift), byte)));
            };
            auto sum = hn::Mul(w00, c(p00));
            sum = hn::Add(sum, hn::Mul(w10, c(p10)));
            sum = hn::Add(sum, hn::Mul(w01, c(p01)));
            sum = hn::Add(sum, hn::Mul(w11, c(p11)));
            // The conversion truncates, so adding a half first rounds the non-negative sum to
            // nearest: 127.6 becomes 128.1 and then 128.
            return hn::ConvertTo(di, hn::Add(sum, half));
        };
        const auto alpha = hn::Min(channel(24), limit);
        const auto red = hn::Min(channel(16), alpha), green = hn::Min(channel(8), alpha);
        const auto blue = hn::Min(channel(0), alpha);
        // Puts the channels back in QRgb order, alpha in the top byte and blue in the lowest.
        const auto packed = hn::Or(hn::Or(hn::BitCast(du, blue), hn::ShiftLeft<8>(hn::BitCast(du, green))),
                                   hn::Or(hn::ShiftLeft<16>(hn::BitCast(du, red)), hn::ShiftLeft<24>(hn::BitCast(du, alpha))));
        hn::StoreU(packed, du, out + x);
    }
    plain(x, width);
}

} // namespace HWY_NAMESPACE
} // namespace Canvas
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Canvas {

// Builds the table of this kernel's per-target versions that HWY_DYNAMIC_DISPATCH chooses from. It
// must exist once, hence the HWY_ONCE block.
HWY_EXPORT(ExpandRow);
HWY_EXPORT(BlendRows);
HWY_EXPORT(SampleRow);

void liquifyExpandRow(const float *grid, const int *index, const int *next, const float *fraction, int count,
                      float *out)
{
    HWY_DYNAMIC_DISPATCH(ExpandRow)(grid, index, next, fraction, count, out);
}

void liquifyBlendRows(const float *upper, const float *lower, float fy, int count, float *out)
{
    HWY_DYNAMIC_DISPATCH(BlendRows)(upper, lower, fy, count, out);
}

void liquifySampleRow(const LiquifySource &src, QRgb *line, int width, int left, int y, const float *dx,
                      const float *dy)
{
    HWY_DYNAMIC_DISPATCH(SampleRow)(src, line, width, left, y, dx, dy);
}

} // namespace Canvas
#endif

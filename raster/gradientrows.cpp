// The row kernel of the gradient fill, compiled once per instruction set with Highway and
// dispatched at run time. This file is included again for every target by foreach_target.h; the
// per-pixel definition sits behind its own guard so that it exists once.

#ifndef KELDANE_GRADIENT_ROWS_SHARED
#define KELDANE_GRADIENT_ROWS_SHARED

#include "raster/gradientrows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Canvas {
namespace {

// The vector kernel multiplies by reciprocals where the definition divides. A product differs from
// the quotient by at most a few units in the last place, and those few units move a value that is
// rounded to a whole number (each is at most 256) by far less than 2^-30: its rounding can only
// change when the value lies that close to a whole number. A vector holding such a value is
// computed again pixel by pixel, with the divisions.
constexpr double kNearWhole = 1.0 / double(1 << 30);

} // namespace

QRgb gradientPixel(const GradientRowSetup &s, QRgb pixel, int m, int x, double py)
{
    if (m == 0)
        return pixel;
    const double px = x + 0.5 - s.ax;
    double t;
    if (s.shape == 1) {
        t = std::sqrt(px * px + py * py) / s.length;
    } else {
        t = (px * s.dx + py * s.dy) / s.lengthSquared;
        if (s.shape == 2)
            t = std::abs(t);
    }
    t = std::clamp(t, 0.0, 1.0);
    const double a = (s.from[0] + t * s.delta[0]) * s.opacity * m / 255;
    if (!(a > 0))
        return pixel;
    const int alpha = int(a + 0.5);
    const int red = int((s.from[1] + t * s.delta[1]) * a / 255 + 0.5);
    const int green = int((s.from[2] + t * s.delta[2]) * a / 255 + 0.5);
    const int blue = int((s.from[3] + t * s.delta[3]) * a / 255 + 0.5);
    const int keep = 255 - alpha;
    return qRgba(red + qRed(pixel) * keep / 255, green + qGreen(pixel) * keep / 255,
                 blue + qBlue(pixel) * keep / 255, alpha + qAlpha(pixel) * keep / 255);
}

} // namespace Canvas

#endif // KELDANE_GRADIENT_ROWS_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "raster/gradientrows.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Canvas {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Shape: 0 linear, 1 radial, 2 reflected. Every value is computed as in gradientPixel, in the same
// order, except that a division by a number fixed for the whole fill is a multiplication by its
// reciprocal.
template <int Shape>
void Row(const GradientRowSetup &s, QRgb *pixels, const uchar *mask, int first, int count, double py)
{
    const hn::ScalableTag<double> dd;
    const hn::Rebind<int32_t, decltype(dd)> di;
    const hn::Rebind<uint32_t, decltype(dd)> du;
    const hn::Rebind<uint8_t, decltype(dd)> d8;
    const int lanes = int(hn::Lanes(dd));

    const auto half = hn::Set(dd, 0.5);
    const auto zero = hn::Zero(dd);
    const auto one = hn::Set(dd, 1.0);
    const auto full = hn::Set(dd, 255.0);
    const auto startX = hn::Set(dd, s.ax);
    const auto alongX = hn::Set(dd, s.dx);
    // The part of the position that only depends on the row: py × py (radial) or py × dy.
    const auto rowPart = hn::Set(dd, Shape == 1 ? py * py : py * s.dy);
    const auto reciprocal = hn::Set(dd, Shape == 1 ? 1.0 / s.length : 1.0 / s.lengthSquared);
    const auto opacity = hn::Set(dd, s.opacity);
    const auto over255 = hn::Set(dd, 1.0 / 255);
    const auto nearLow = hn::Set(dd, kNearWhole);
    const auto nearHigh = hn::Set(dd, 1.0 - kNearWhole);
    const auto steps = hn::Iota(dd, 0.0);
    const auto from0 = hn::Set(dd, s.from[0]), from1 = hn::Set(dd, s.from[1]);
    const auto from2 = hn::Set(dd, s.from[2]), from3 = hn::Set(dd, s.from[3]);
    const auto delta0 = hn::Set(dd, s.delta[0]), delta1 = hn::Set(dd, s.delta[1]);
    const auto delta2 = hn::Set(dd, s.delta[2]), delta3 = hn::Set(dd, s.delta[3]);
    const auto byte = hn::Set(du, 0xffu);
    const auto k255 = hn::Set(du, 255u);
    // x / 255 == (x × 32897) >> 23 for every x up to 255 × 255.
    const auto by255 = hn::Set(du, 32897u);

    const auto nearWhole = [&](auto v) {
        const auto f = hn::Sub(v, hn::Floor(v));
        return hn::Or(hn::Lt(f, nearLow), hn::Gt(f, nearHigh));
    };
    const auto whole = [&](auto v) { return hn::BitCast(du, hn::DemoteTo(di, v)); }; // truncates
    const auto over = [&](auto source, auto channel, auto keep) {
        return hn::Add(source, hn::ShiftRight<23>(hn::Mul(hn::Mul(channel, keep), by255)));
    };
    const auto plain = [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
            pixels[i] = gradientPixel(s, pixels[i], mask ? mask[i] : 255, first + i, py);
    };

    int i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto px = hn::Sub(hn::Add(hn::Add(hn::Set(dd, double(first + i)), steps), half), startX);
        auto t = Shape == 1 ? hn::Mul(hn::Sqrt(hn::Add(hn::Mul(px, px), rowPart)), reciprocal)
                            : hn::Mul(hn::Add(hn::Mul(px, alongX), rowPart), reciprocal);
        if constexpr (Shape == 2)
            t = hn::Abs(t);
        t = hn::Min(hn::Max(t, zero), one);
        const auto m = mask ? hn::PromoteTo(dd, hn::PromoteTo(di, hn::LoadU(d8, mask + i))) : full;
        const auto a = hn::Mul(hn::Mul(hn::Mul(hn::Add(from0, hn::Mul(t, delta0)), opacity), m), over255);
        const auto alphaIn = hn::Add(a, half);
        const auto redIn = hn::Add(hn::Mul(hn::Mul(hn::Add(from1, hn::Mul(t, delta1)), a), over255), half);
        const auto greenIn = hn::Add(hn::Mul(hn::Mul(hn::Add(from2, hn::Mul(t, delta2)), a), over255), half);
        const auto blueIn = hn::Add(hn::Mul(hn::Mul(hn::Add(from3, hn::Mul(t, delta3)), a), over255), half);
        const auto doubtful = hn::Or(hn::Or(nearWhole(alphaIn), nearWhole(redIn)),
                                     hn::Or(nearWhole(greenIn), nearWhole(blueIn)));
        if (!hn::AllFalse(dd, doubtful)) {
            plain(i, i + lanes);
            continue;
        }
        // Where the mask is 0 or the gradient transparent, alpha and colours are 0 here and the
        // pixel comes out as it was, as gradientPixel leaves it.
        const auto alpha = whole(alphaIn);
        const auto keep = hn::Sub(k255, alpha);
        const auto dst = hn::LoadU(du, pixels + i);
        const auto outA = over(alpha, hn::ShiftRight<24>(dst), keep);
        const auto outR = over(whole(redIn), hn::And(hn::ShiftRight<16>(dst), byte), keep);
        const auto outG = over(whole(greenIn), hn::And(hn::ShiftRight<8>(dst), byte), keep);
        const auto outB = over(whole(blueIn), hn::And(dst, byte), keep);
        const auto packed = hn::Or(hn::Or(hn::ShiftLeft<24>(outA), hn::ShiftLeft<16>(outR)),
                                   hn::Or(hn::ShiftLeft<8>(outG), outB));
        hn::StoreU(packed, du, pixels + i);
    }
    plain(i, count);
}

void GradientRow(const GradientRowSetup &s, QRgb *pixels, const uchar *mask, int first, int count, double py)
{
    switch (s.shape) {
    case 1:
        Row<1>(s, pixels, mask, first, count, py);
        break;
    case 2:
        Row<2>(s, pixels, mask, first, count, py);
        break;
    default:
        Row<0>(s, pixels, mask, first, count, py);
        break;
    }
}

} // namespace HWY_NAMESPACE
} // namespace Canvas
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Canvas {

HWY_EXPORT(GradientRow);

void gradientRow(const GradientRowSetup &s, QRgb *pixels, const uchar *mask, int first, int count, double py)
{
    HWY_DYNAMIC_DISPATCH(GradientRow)(s, pixels, mask, first, count, py);
}

} // namespace Canvas
#endif

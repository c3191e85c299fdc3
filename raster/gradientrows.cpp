// The row kernel of the gradient fill, compiled once per instruction set with Highway and
// dispatched at run time. This file is included again for every target by foreach_target.h; the
// per-pixel definition sits behind its own guard so that it exists once.

#ifndef KELDANE_GRADIENT_ROWS_SHARED
#define KELDANE_GRADIENT_ROWS_SHARED

#include "raster/gradientrows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace Canvas {

QRgb gradientSource(const GradientRowSetup &s, double t, int m)
{
    const double a = (s.from[0] + t * s.delta[0]) * s.opacity * m / 255;
    if (!(a > 0))
        return 0;
    const int alpha = int(a + 0.5);
    const int red = int((s.from[1] + t * s.delta[1]) * a / 255 + 0.5);
    const int green = int((s.from[2] + t * s.delta[2]) * a / 255 + 0.5);
    const int blue = int((s.from[3] + t * s.delta[3]) * a / 255 + 0.5);
    return qRgba(red, green, blue, alpha);
}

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
    const QRgb source = gradientSource(s, std::clamp(t, 0.0, 1.0), m);
    const int keep = 255 - qAlpha(source);
    return qRgba(qRed(source) + qRed(pixel) * keep / 255, qGreen(source) + qGreen(pixel) * keep / 255,
                 qBlue(source) + qBlue(pixel) * keep / 255, qAlpha(source) + qAlpha(pixel) * keep / 255);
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

// Shape: 0 linear, 1 radial, 2 reflected. Every value is computed as gradientPixel computes it:
// the same operations in the same order, each division a true division, so that each rounds the
// same way and the pixels are those of the definition.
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
    const auto length = hn::Set(dd, Shape == 1 ? s.length : s.lengthSquared);
    const auto opacity = hn::Set(dd, s.opacity);
    const auto stride = hn::Set(dd, double(lanes));
    const auto from0 = hn::Set(dd, s.from[0]), from1 = hn::Set(dd, s.from[1]);
    const auto from2 = hn::Set(dd, s.from[2]), from3 = hn::Set(dd, s.from[3]);
    const auto delta0 = hn::Set(dd, s.delta[0]), delta1 = hn::Set(dd, s.delta[1]);
    const auto delta2 = hn::Set(dd, s.delta[2]), delta3 = hn::Set(dd, s.delta[3]);

    // The four values that are rounded down to whole numbers (alpha, red, green, blue, each plus
    // 0.5) for the pixels whose column centres are `centre`.
    struct Values {
        hn::Vec<decltype(dd)> alpha, red, green, blue;
    };
    // The position t along the gradient, before clamping.
    const auto position = [&](hn::Vec<decltype(dd)> centre) {
        const auto px = hn::Sub(centre, startX);
        auto t = Shape == 1 ? hn::Div(hn::Sqrt(hn::Add(hn::Mul(px, px), rowPart)), length)
                            : hn::Div(hn::Add(hn::Mul(px, alongX), rowPart), length);
        if constexpr (Shape == 2)
            t = hn::Abs(t);
        return t;
    };
    const auto values = [&](hn::Vec<decltype(dd)> t, const uchar *maskBytes) {
        t = hn::Min(hn::Max(t, zero), one);
        const auto m = maskBytes ? hn::PromoteTo(dd, hn::PromoteTo(di, hn::LoadU(d8, maskBytes))) : full;
        const auto a = hn::Div(hn::Mul(hn::Mul(hn::Add(from0, hn::Mul(t, delta0)), opacity), m), full);
        Values v;
        v.alpha = hn::Add(a, half);
        v.red = hn::Add(hn::Div(hn::Mul(hn::Add(from1, hn::Mul(t, delta1)), a), full), half);
        v.green = hn::Add(hn::Div(hn::Mul(hn::Add(from2, hn::Mul(t, delta2)), a), full), half);
        v.blue = hn::Add(hn::Div(hn::Mul(hn::Add(from3, hn::Mul(t, delta3)), a), full), half);
        return v;
    };
    // Source over destination for whole vectors of pixels of the 32-bit tag `d`. Where the mask is
    // 0 or the gradient transparent, alpha and colours are 0 and the pixel comes out as it was, as
    // gradientPixel leaves it. Each channel of the result is at most 255, so the source and the
    // kept destination add without carries.
    const auto blend = [](auto d, auto alpha, auto red, auto green, auto blue, QRgb *out) {
        const auto pairMask = hn::Set(d, 0x00ff00ffu);
        // x / 255 for the two 16-bit halves at once, each at most 255 × 255: (x + 1 + (x >> 8)) >> 8.
        const auto pairsBy255 = [&](auto x) {
            return hn::And(hn::ShiftRight<8>(hn::Add(hn::Add(x, hn::Set(d, 0x00010001u)),
                                                     hn::And(hn::ShiftRight<8>(x), pairMask))),
                           pairMask);
        };
        const auto keep = hn::Sub(hn::Set(d, 255u), alpha);
        const auto dst = hn::LoadU(d, out);
        const auto redBlue = pairsBy255(hn::Mul(hn::And(dst, pairMask), keep));
        const auto alphaGreen = pairsBy255(hn::Mul(hn::And(hn::ShiftRight<8>(dst), pairMask), keep));
        const auto source = hn::Or(hn::Or(hn::ShiftLeft<24>(alpha), hn::ShiftLeft<16>(red)),
                                   hn::Or(hn::ShiftLeft<8>(green), blue));
        hn::StoreU(hn::Add(source, hn::Or(redBlue, hn::ShiftLeft<8>(alphaGreen))), d, out);
    };
    // Before a and beyond b the gradient is one colour; without a mask every pixel there gets the
    // same source, worked out once (an opaque one simply replaces the pixels).
    const QRgb startColour = gradientSource(s, 0.0, 255), endColour = gradientSource(s, 1.0, 255);
    const auto constant = [&](auto d, QRgb colour, QRgb *out) {
        if (qAlpha(colour) == 255) {
            hn::StoreU(hn::Set(d, uint32_t(colour)), d, out);
            return;
        }
        blend(d, hn::Set(d, uint32_t(qAlpha(colour))), hn::Set(d, uint32_t(qRed(colour))),
              hn::Set(d, uint32_t(qGreen(colour))), hn::Set(d, uint32_t(qBlue(colour))), out);
    };
    // The constant colour all of whose lanes share, if there is one.
    const auto sharedColour = [&](auto t) -> std::optional<QRgb> {
        if (mask)
            return std::nullopt;
        if (hn::AllTrue(dd, hn::Le(t, zero)))
            return startColour;
        if (hn::AllTrue(dd, hn::Ge(t, one)))
            return endColour;
        return std::nullopt;
    };
    const auto whole = [&](auto v) { return hn::BitCast(du, hn::DemoteTo(di, v)); }; // truncates
    const auto plain = [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
            pixels[i] = gradientPixel(s, pixels[i], mask ? mask[i] : 255, first + i, py);
    };

    // Column centres x + 0.5, exact in doubles.
    auto centre = hn::Add(hn::Iota(dd, 0.0), hn::Set(dd, first + 0.5));
    int i = 0;
#if HWY_TARGET != HWY_SCALAR
    // Two vectors of doubles fill one vector of 32-bit pixels.
    const hn::Repartition<uint32_t, decltype(dd)> dw;
    const hn::Half<decltype(dw)> dh;
    const hn::Rebind<uint8_t, decltype(dw)> dmask; // one byte per pixel of a dw vector
    const auto widen = [&](auto low, auto high) {
        return hn::Combine(dw, hn::BitCast(dh, hn::DemoteTo(di, high)), hn::BitCast(dh, hn::DemoteTo(di, low)));
    };
    for (; i + 2 * lanes <= count; i += 2 * lanes) {
        const auto second = hn::Add(centre, stride);
        const auto next = hn::Add(second, stride);
        if (mask && hn::AllTrue(dmask, hn::Eq(hn::LoadU(dmask, mask + i), hn::Zero(dmask)))) {
            centre = next; // nothing selected: the pixels stay
            continue;
        }
        const auto lowT = position(centre), highT = position(second);
        centre = next;
        const std::optional<QRgb> lowColour = sharedColour(lowT), highColour = sharedColour(highT);
        if (lowColour && highColour && *lowColour == *highColour) {
            constant(dw, *lowColour, pixels + i);
            continue;
        }
        const Values low = values(lowT, mask ? mask + i : nullptr);
        const Values high = values(highT, mask ? mask + i + lanes : nullptr);
        blend(dw, widen(low.alpha, high.alpha), widen(low.red, high.red), widen(low.green, high.green),
              widen(low.blue, high.blue), pixels + i);
    }
#endif
    for (; i + lanes <= count; i += lanes, centre = hn::Add(centre, stride)) {
        const auto t = position(centre);
        if (const std::optional<QRgb> colour = sharedColour(t)) {
            constant(du, *colour, pixels + i);
            continue;
        }
        const Values v = values(t, mask ? mask + i : nullptr);
        blend(du, whole(v.alpha), whole(v.red), whole(v.green), whole(v.blue), pixels + i);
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

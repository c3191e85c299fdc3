// The row path of the adjustment engine, compiled once per instruction set with Highway and
// dispatched at run time: pixels are turned into straight colour in chunks, one array per channel,
// every active step runs as one pass over the chunk, and the chunk is rounded and premultiplied
// back. The steps are those of the pixel path (raster/adjustmentsteps.h): the vectorised ones
// (straight colour, the HSL step, the LUT, the rounding) compute the same IEEE operations in the
// same order, so rows give exactly the pixels applyAdjustmentPixel gives, on every instruction set.
// This file is included again for every target by foreach_target.h.

#ifndef KELDANE_ADJUSTMENT_ROWS_SHARED
#define KELDANE_ADJUSTMENT_ROWS_SHARED

#include "raster/adjustments.h"
#include "raster/adjustmentsteps.h"
#include "raster/hslshift.h"

#include <QRgb>

#include <algorithm>
#include <cstdint>

namespace Canvas {
namespace {

// Pixels per chunk; chunks are processed in whole vectors of up to this many lanes, the padding
// past a row's end is computed and dropped.
constexpr int kChunk = 256;
constexpr int kMaxLanes = 16;

struct Chunk {
    alignas(64) double r[kChunk];
    alignas(64) double g[kChunk];
    alignas(64) double b[kChunk];
};

} // namespace
} // namespace Canvas

#endif // KELDANE_ADJUSTMENT_ROWS_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "raster/adjustmentrows.cpp"
#include <hwy/foreach_target.h> // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Canvas {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace AdjustmentSteps;

using D32 = hn::ScalableTag<uint32_t>;
using DI32 = hn::RebindToSigned<D32>;
using DD = hn::ScalableTag<double>;
using DI64 = hn::RebindToSigned<DD>;
using DU64 = hn::RebindToUnsigned<DD>;
using DHalf32 = hn::Rebind<int32_t, DD>; // as many 32-bit lanes as DD has doubles

// Straight colour of `count` pixels (Qt's qUnpremultiply), each channel through its per-byte table
// of the program's channel steps. Lanes past `count` read transparent pixels. The table lookups are
// plain loads: on the processors measured they beat gathers of doubles.
void FillChunk(const uint32_t *in, int count, const AdjustmentProgram &p, Chunk &c)
{
    const D32 d32;
    const DI32 di32;
    const size_t lanes = hn::Lanes(d32);
    const auto byte = hn::Set(d32, 0xff);
    const auto opaque = hn::Set(d32, 255);
    const auto rounding = hn::Set(d32, 0x8000);
    alignas(64) uint32_t straight[kChunk];
    for (size_t i = 0; i < size_t(kChunk); i += lanes) {
        const size_t left = i < size_t(count) ? size_t(count) - i : 0;
        const auto pixel = left >= lanes ? hn::LoadU(d32, in + i) : (left ? hn::LoadN(d32, in + i, left) : hn::Zero(d32));
        const auto alpha = hn::ShiftRight<24>(pixel);
        if (hn::AllTrue(d32, hn::Eq(alpha, opaque))) {
            hn::Store(pixel, d32, straight + i);
            continue;
        }
        const auto inverse = hn::GatherIndex(d32, qt_inv_premul_factor, hn::BitCast(di32, alpha));
        auto channel = [&](int shift) {
            const auto v = hn::And(hn::ShiftRightSame(pixel, shift), byte);
            return hn::ShiftLeftSame(hn::ShiftRight<16>(hn::Add(hn::Mul(v, inverse), rounding)), shift);
        };
        const auto unpremultiplied = hn::Or(hn::Or(channel(16), channel(8)), channel(0));
        const auto result = hn::IfThenElse(hn::Eq(alpha, opaque), pixel, unpremultiplied);
        hn::Store(hn::IfThenZeroElse(hn::Eq(alpha, hn::Zero(d32)), result), d32, straight + i);
    }
    const auto &value = p.channelValue;
    for (int i = 0; i < kChunk; ++i) {
        const uint32_t s = straight[i];
        c.r[i] = value[0][(s >> 16) & 0xff];
        c.g[i] = value[1][(s >> 8) & 0xff];
        c.b[i] = value[2][s & 0xff];
    }
}

// The LUT step over the chunk: the trilinear mix of stepLut, in the same order.
void LutChunk(Chunk &c, int padded, const AdjustmentProgram &p)
{
    const DD dd;
    const DI64 di64;
    const DU64 du64;
    const size_t lanes = hn::Lanes(dd);
    const int n = p.lutSize;
    const auto *pairs = reinterpret_cast<const uint64_t *>(p.lutPairs.constData());
    const auto s = hn::Set(dd, double(n - 1));
    const auto one = hn::Set(dd, 1.0);
    const auto lastIndex = hn::Set(di64, n - 2);
    const auto size = hn::Set(di64, n);
    const auto amount = hn::Set(dd, p.lutAmount);
    const auto byte = hn::Set(du64, 0xff);
    const auto scale = hn::Set(dd, 255.0);
    for (size_t i = 0; i < size_t(padded); i += lanes) {
        hn::Vec<DD> in[3] = {hn::Load(dd, c.r + i), hn::Load(dd, c.g + i), hn::Load(dd, c.b + i)};
        hn::Vec<DI64> index[3];
        hn::Vec<DD> frac[3];
        for (int k = 0; k < 3; ++k) {
            const auto x = hn::Mul(s, in[k]);
            // x is not negative, so the conversion truncates as int() does.
            index[k] = hn::Min(hn::Max(hn::ConvertTo(di64, x), hn::Zero(di64)), lastIndex);
            frac[k] = hn::Sub(x, hn::ConvertTo(dd, index[k]));
        }
        hn::Vec<DD> mixed[3] = {hn::Zero(dd), hn::Zero(dd), hn::Zero(dd)};
        for (int db = 0; db < 2; ++db) {
            const auto wb = db ? frac[2] : hn::Sub(one, frac[2]);
            for (int dg = 0; dg < 2; ++dg) {
                const auto wg = dg ? frac[1] : hn::Sub(one, frac[1]);
                const auto entry = hn::Add(
                    hn::Mul(hn::Add(hn::Mul(hn::Add(index[2], hn::Set(di64, db)), size), hn::Add(index[1], hn::Set(di64, dg))),
                            size),
                    index[0]);
                const auto pair = hn::GatherIndex(du64, pairs, entry);
                const auto w0 = hn::Mul(hn::Mul(hn::Sub(one, frac[0]), wg), wb);
                const auto w1 = hn::Mul(hn::Mul(frac[0], wg), wb);
                for (int k = 0; k < 3; ++k) {
                    const auto e0 = hn::ConvertTo(dd, hn::BitCast(di64, hn::And(hn::ShiftRightSame(pair, 8 * k), byte)));
                    const auto e1 = hn::ConvertTo(dd, hn::BitCast(di64, hn::And(hn::ShiftRightSame(pair, 32 + 8 * k), byte)));
                    mixed[k] = hn::Add(mixed[k], hn::Add(hn::Mul(e0, w0), hn::Mul(e1, w1)));
                }
            }
        }
        double *out[3] = {c.r + i, c.g + i, c.b + i};
        for (int k = 0; k < 3; ++k)
            hn::Store(hn::Add(in[k], hn::Mul(hn::Sub(hn::Div(mixed[k], scale), in[k]), amount)), dd, out[k]);
    }
}

// toByte of each channel (clamp(lround(x x 255), 0, 255), a NaN giving 0) and the bytes back into
// pixels with the input's alpha, premultiplied as Qt's qPremultiply does; a transparent input
// pixel is kept as it was.
HWY_INLINE hn::Vec<DHalf32> channelBytes(const double *values)
{
    const DD dd;
    const DHalf32 dh;
    const auto full = hn::Set(dd, 255.0);
    const auto scaled = hn::Mul(hn::Load(dd, values), full);
    const auto v = hn::Min(hn::IfThenElseZero(hn::Gt(scaled, hn::Zero(dd)), scaled), full);
    const auto whole = hn::PromoteTo(dd, hn::DemoteTo(dh, v)); // truncated
    const auto up = hn::Ge(hn::Sub(v, whole), hn::Set(dd, 0.5));
    return hn::DemoteTo(dh, hn::Add(whole, hn::IfThenElseZero(up, hn::Set(dd, 1.0))));
}

void FinishChunk(const Chunk &c, const uint32_t *in, uint32_t *out, int count)
{
    const D32 d32;
    const DI32 di32;
    const DHalf32 dh;
    const size_t lanes = hn::Lanes(d32);
    const size_t half = hn::Lanes(dh);
    const auto opaque = hn::Set(d32, 255);
    alignas(64) int32_t bytes[3][kMaxLanes];
    for (size_t i = 0; i < size_t(count); i += lanes) {
        for (size_t j = 0; j < lanes; j += half) {
            hn::Store(channelBytes(c.r + i + j), dh, bytes[0] + j);
            hn::Store(channelBytes(c.g + i + j), dh, bytes[1] + j);
            hn::Store(channelBytes(c.b + i + j), dh, bytes[2] + j);
        }
        const size_t left = size_t(count) - i;
        const auto pixel = left >= lanes ? hn::LoadU(d32, in + i) : hn::LoadN(d32, in + i, left);
        const auto a = hn::ShiftRight<24>(pixel);
        const auto r = hn::BitCast(d32, hn::Load(di32, bytes[0]));
        const auto g = hn::BitCast(d32, hn::Load(di32, bytes[1]));
        const auto b = hn::BitCast(d32, hn::Load(di32, bytes[2]));
        const auto rb = hn::Or(hn::ShiftLeft<16>(r), b);
        auto t = hn::Mul(rb, a);
        t = hn::And(hn::ShiftRight<8>(hn::Add(hn::Add(t, hn::And(hn::ShiftRight<8>(t), hn::Set(d32, 0xff00ff))),
                                              hn::Set(d32, 0x800080))),
                    hn::Set(d32, 0xff00ff));
        auto x = hn::Mul(g, a);
        x = hn::And(hn::Add(hn::Add(x, hn::And(hn::ShiftRight<8>(x), hn::Set(d32, 0xff))), hn::Set(d32, 0x80)),
                    hn::Set(d32, 0xff00));
        const auto alphaBits = hn::ShiftLeft<24>(a);
        const auto straight = hn::Or(hn::Or(alphaBits, rb), hn::ShiftLeft<8>(g));
        const auto premultiplied = hn::Or(hn::Or(x, t), alphaBits);
        const auto result = hn::IfThenElse(hn::Eq(a, opaque), straight,
                                           hn::IfThenElse(hn::Eq(a, hn::Zero(d32)), pixel, premultiplied));
        if (left >= lanes)
            hn::StoreU(result, d32, out + i);
        else
            hn::StoreN(result, d32, out + i, left);
    }
}

// A fixed trip count lets the compiler vectorise the plain steps.
template <typename Step>
HWY_INLINE void overChunk(Chunk &c, int, Step step)
{
    for (int i = 0; i < kChunk; ++i)
        step(c.r[i], c.g[i], c.b[i]);
}

void ColourStepsChunk(Chunk &c, int padded, const AdjustmentProgram &p, const ActiveSteps &on)
{
    using D = double &;
    if (on.hsl)
        shiftHslBlock(c.r, c.g, c.b, padded, HslShift{p.hue, p.saturation, p.lightness});
    if (on.vibrance)
        overChunk(c, padded, [&p](D r, D g, D b) { stepVibrance(r, g, b, p); });
    if (on.temperature)
        overChunk(c, padded, [&p](D r, D g, D b) { stepTemperature(r, g, b, p); });
    if (on.colorBalance)
        overChunk(c, padded, [&p](D r, D g, D b) { stepColorBalance(r, g, b, p); });
    if (on.selectiveColor)
        overChunk(c, padded, [&p](D r, D g, D b) { stepSelectiveColor(r, g, b, p); });
    if (on.channelMixer)
        overChunk(c, padded, [&p](D r, D g, D b) { stepChannelMixer(r, g, b, p); });
    if (on.blackWhite)
        overChunk(c, padded, [&p](D r, D g, D b) { stepBlackWhite(r, g, b, p); });
    if (on.grayscale)
        overChunk(c, padded, [](D r, D g, D b) { stepGrayscale(r, g, b); });
    if (on.photoFilter)
        overChunk(c, padded, [&p](D r, D g, D b) { stepPhotoFilter(r, g, b, p); });
    if (on.gradientMap)
        overChunk(c, padded, [&p](D r, D g, D b) { stepGradientMap(r, g, b, p); });
    if (on.lut)
        LutChunk(c, padded, p);
    if (on.posterize)
        overChunk(c, padded, [&p](D r, D g, D b) { stepPosterize(r, g, b, p); });
    if (on.threshold)
        overChunk(c, padded, [&p](D r, D g, D b) { stepThreshold(r, g, b, p); });
    if (on.invert)
        overChunk(c, padded, [](D r, D g, D b) { stepInvert(r, g, b); });
}

void AdjustmentRow(const uint32_t *in, uint32_t *out, int count, const AdjustmentProgram &p)
{
    if (p.channelOnly) {
        // Every step depends on one channel: the per-byte tables give the final bytes.
        const auto &byte = p.channelByte;
        for (int i = 0; i < count; ++i) {
            const QRgb pixel = in[i];
            const uint alpha = qAlpha(pixel);
            if (alpha == 255) {
                out[i] = qRgba(byte[0][qRed(pixel)], byte[1][qGreen(pixel)], byte[2][qBlue(pixel)], 255);
            } else if (alpha == 0) {
                out[i] = pixel;
            } else {
                const QRgb s = qUnpremultiply(pixel);
                out[i] = qPremultiply(qRgba(byte[0][qRed(s)], byte[1][qGreen(s)], byte[2][qBlue(s)], int(alpha)));
            }
        }
        return;
    }
    const ActiveSteps on(p);
    Chunk chunk;
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        const int padded = (n + kMaxLanes - 1) / kMaxLanes * kMaxLanes;
        FillChunk(in + start, n, p, chunk);
        ColourStepsChunk(chunk, padded, p, on);
        FinishChunk(chunk, in + start, out + start, n);
    }
}

} // namespace HWY_NAMESPACE
} // namespace Canvas
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Canvas {

HWY_EXPORT(AdjustmentRow);

void applyAdjustmentRow(const QRgb *in, QRgb *out, int count, const AdjustmentProgram &program)
{
    if (count > 0)
        HWY_DYNAMIC_DISPATCH(AdjustmentRow)(in, out, count, program);
}

} // namespace Canvas
#endif // HWY_ONCE

#pragma once

// Row kernels of masks, vectorised with run-time dispatch to the best instruction set of the
// machine: a row of pixels multiplied by a row of mask bytes, and two mask rows combined. Every
// instruction set gives the same bytes.

#include <QtGlobal>

namespace Canvas {

// dst[i] = src[i] with every byte b (alpha and the three premultiplied colours) turned into
// (b * m + 127) / 255, m = mask[i]. dst may be src; otherwise they must not overlap.
void multiplyPixelsByMask(quint32 *dst, const quint32 *src, const uchar *mask, int count);

enum class MaskCombination : quint8 {
    Add,       // max(t, o)
    Subtract,  // t * (255 - o) / 255, truncated
    Intersect, // min(t, o)
};

// out[i] = target[i] combined with operand[i]; out may be target. Returns true when some byte of
// the result is above 0.
bool combineMaskRow(uchar *out, const uchar *target, const uchar *operand, int count, MaskCombination how);

// out[i] = 255 - in[i]; out may be in. Returns true when some byte of the result is above 0.
bool invertMaskRow(uchar *out, const uchar *in, int count);

} // namespace Canvas

#pragma once

// The row kernels of the liquify renderer (raster/liquifyfield.cpp), vectorised with run-time
// dispatch to the best instruction set of the machine. Every path computes the same single-
// precision operations in the same order, so the result does not depend on the instruction set,
// on where a row is cut into vectors, or on which pixels take the per-pixel path.

#include <QImage>

namespace Canvas {

// The source pixels a row is sampled from (premultiplied ARGB).
struct LiquifySource {
    const uchar *bits = nullptr;
    qsizetype stride = 0; // bytes per line, a multiple of 4
    int width = 0;
    int height = 0;
};

inline float liquifyLerp(float a, float b, float f)
{
    return a * (1.0f - f) + b * f;
}

// out[x] = liquifyLerp(grid[index[x]], grid[next[x]], fraction[x]) for x < count: one row of the
// grid interpolated along the row to pixels.
void liquifyExpandRow(const float *grid, const int *index, const int *next, const float *fraction, int count,
                      float *out);

// out[x] = liquifyLerp(upper[x], lower[x], fy) for x < count.
void liquifyBlendRows(const float *upper, const float *lower, float fy, int count, float *out);

// One output row: pixel x is layer pixel (left + x, y) displaced by (dx[x], dy[x]). The sample
// point is split exactly into a whole pixel (left + x + floor(dx[x]), y + floor(dy[x])) and the
// fractions of the displacement; the four source pixels around it are weighted bilinearly
// (off the source = transparent), each channel's sum rounded to the nearest integer, alpha
// limited to 255 and each colour to alpha. Displacements of 2^24 pixels or more (or not a
// number) give a transparent pixel.
void liquifySampleRow(const LiquifySource &src, QRgb *line, int width, int left, int y, const float *dx,
                      const float *dy);

} // namespace Canvas

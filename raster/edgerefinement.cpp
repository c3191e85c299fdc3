// Edge refinement: the guided filter that lets a mask's soft edge follow the edges of a picture.
#include "raster/edgerefinement.h"

#include "raster/masks.h"
#include "raster/parallel.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Canvas {

namespace {

using Plane = std::unique_ptr<float[]>;

Plane newPlane(qsizetype count)
{
    return Plane(new (std::nothrow) float[size_t(count)]);
}

// Rows per parallel chunk: about 64K values each.
int rowGrain(int width)
{
    return std::max(1, 65536 / std::max(1, width));
}

// Runs body(index) for every value of the plane, in parallel row bands.
template <typename Body>
void forEachValue(int width, int height, Body body)
{
    parallelFor(height, rowGrain(width), [&](int begin, int end) {
        const qsizetype from = qsizetype(begin) * width, to = qsizetype(end) * width;
        for (qsizetype i = from; i < to; ++i)
            body(i);
    });
}

// The guide's intensity over the work region, 0..1: the straight-alpha colour reduced to grey in
// integers, alpha ignored. Guides in another format are converted band by band, so no full copy
// of a large guide is made.
void guideIntensity(const QImage &guide, const QRect &region, float *out)
{
    const bool direct = guide.format() == QImage::Format_ARGB32 || guide.format() == QImage::Format_RGB32;
    const int width = region.width();
    parallelFor(region.height(), rowGrain(width), [&](int begin, int end) {
        QImage band;
        if (!direct)
            band = guide.copy(QRect(region.left(), region.top() + begin, width, end - begin))
                       .convertToFormat(QImage::Format_ARGB32);
        for (int y = begin; y < end; ++y) {
            const QRgb *row = direct ? reinterpret_cast<const QRgb *>(guide.constScanLine(region.top() + y)) + region.left()
                                     : band.isNull() ? nullptr
                                                     : reinterpret_cast<const QRgb *>(band.constScanLine(y - begin));
            float *line = out + qsizetype(y) * width;
            for (int x = 0; x < width; ++x) {
                const QRgb c = row ? row[x] : 0;
                line[x] = float((11 * qRed(c) + 16 * qGreen(c) + 5 * qBlue(c)) / 32) / 255.0f;
            }
        }
    });
}

} // namespace

std::unique_ptr<float[]> refineBoxMeans(int width, int height, int radius, const float *input)
{
    if (width <= 0 || height <= 0 || radius < 0 || !input)
        return nullptr;
    const qsizetype tableWidth = qsizetype(width) + 1;
    std::unique_ptr<double[]> table(new (std::nothrow) double[size_t(tableWidth * (qsizetype(height) + 1))]);
    Plane out = newPlane(qsizetype(width) * height);
    if (!table || !out)
        return nullptr;

    // Summed-area table with a zero first row and column: first every row's running sum, then
    // the rows added up column by column. Each entry is summed in the same order however the
    // work is cut, so parallel and serial tables are the same.
    std::fill_n(table.get(), tableWidth, 0.0);
    parallelFor(height, rowGrain(width), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float *in = input + qsizetype(y) * width;
            double *row = table.get() + (qsizetype(y) + 1) * tableWidth;
            double running = 0.0;
            row[0] = 0.0;
            for (int x = 0; x < width; ++x) {
                running += in[x];
                row[x + 1] = running;
            }
        }
    });
    parallelFor(int(tableWidth), 512, [&](int begin, int end) {
        for (int y = 2; y <= height; ++y) {
            double *row = table.get() + qsizetype(y) * tableWidth;
            const double *above = row - tableWidth;
            for (int x = begin; x < end; ++x)
                row[x] += above[x];
        }
    });

    // Windows wider than the plane take all of it, as the radius itself would.
    const int r = std::min(radius, std::max(width, height));
    parallelFor(height, rowGrain(width), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const int top = std::max(0, y - r), bottom = std::min(height - 1, y + r);
            const double *upper = table.get() + qsizetype(top) * tableWidth;
            const double *lower = table.get() + (qsizetype(bottom) + 1) * tableWidth;
            const int rows = bottom - top + 1;
            float *line = out.get() + qsizetype(y) * width;
            for (int x = 0; x < width; ++x) {
                const int left = std::max(0, x - r), right = std::min(width - 1, x + r);
                const double sum = lower[right + 1] - upper[right + 1] - lower[left] + upper[left];
                line[x] = float(sum / double(qsizetype(rows) * (right - left + 1)));
            }
        }
    });
    return out;
}

QImage refineMaskEdges(const QImage &mask, const QImage &guide, int radius, double eps)
{
    if (mask.isNull() || guide.isNull() || guide.size() != mask.size() || radius < 1)
        return mask;
    const QImage input = mask.format() == QImage::Format_Grayscale8 ? mask
                                                                    : mask.convertToFormat(QImage::Format_Grayscale8);
    const QRect covered = maskBounds(input, 1);
    if (covered.isEmpty())
        return mask;
    // Beyond the mask's larger side a bigger radius changes nothing: every window is cut to the
    // whole region already.
    const int r = std::min(radius, std::max(input.width(), input.height()));
    const QRect region = covered.adjusted(-3 * r, -3 * r, 3 * r, 3 * r).intersected(input.rect());
    const int width = region.width(), height = region.height();
    const qsizetype count = qsizetype(width) * height;
    float regularise = float(eps);
    if (!(regularise >= 0.0f) || !std::isfinite(regularise))
        regularise = 0.0f;

    // At most six planes of the region live at once (while the mean of I x I is taken), besides
    // the one summed-area table inside refineBoxMeans.
    Plane intensity = newPlane(count), values = newPlane(count), products = newPlane(count);
    if (!intensity || !values || !products)
        return mask;
    guideIntensity(guide, region, intensity.get());
    parallelFor(height, rowGrain(width), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const uchar *row = input.constScanLine(region.top() + y) + region.left();
            const qsizetype at = qsizetype(y) * width;
            for (int x = 0; x < width; ++x) {
                const float p = row[x] / 255.0f;
                values[at + x] = p;
                products[at + x] = intensity[at + x] * p;
            }
        }
    });
    Plane meanI = refineBoxMeans(width, height, r, intensity.get());
    Plane meanP = refineBoxMeans(width, height, r, values.get());
    values.reset();
    Plane meanIp = refineBoxMeans(width, height, r, products.get());
    products.reset();
    if (!meanI || !meanP || !meanIp)
        return mask;
    Plane squares = newPlane(count);
    if (!squares)
        return mask;
    forEachValue(width, height, [&](qsizetype i) { squares[i] = intensity[i] * intensity[i]; });
    Plane meanII = refineBoxMeans(width, height, r, squares.get());
    squares.reset();
    if (!meanII)
        return mask;

    // The window's linear coefficients: a replaces the mean of I x p, b the mean of p.
    float *a = meanIp.get();
    float *b = meanP.get();
    forEachValue(width, height, [&](qsizetype i) {
        const float mI = meanI[i];
        const float variance = std::max(meanII[i] - mI * mI, 0.0f);
        const float covariance = a[i] - mI * b[i];
        const float denominator = variance + regularise;
        const float slope = denominator > 0.0f ? covariance / denominator : 0.0f;
        a[i] = slope;
        b[i] = b[i] - slope * mI;
    });
    meanII.reset();
    meanI.reset();
    const Plane meanA = refineBoxMeans(width, height, r, a);
    meanIp.reset();
    const Plane meanB = refineBoxMeans(width, height, r, b);
    meanP.reset();
    if (!meanA || !meanB)
        return mask;

    QImage result = input.copy();
    if (result.isNull())
        return mask;
    // Rows are written through one pointer taken here: scanLine() from several threads would race
    // on the image's detach bookkeeping.
    uchar *bits = result.bits();
    const qsizetype stride = result.bytesPerLine();
    parallelFor(height, rowGrain(width), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            uchar *row = bits + stride * (region.top() + y) + region.left();
            const qsizetype at = qsizetype(y) * width;
            for (int x = 0; x < width; ++x) {
                const float q = 255.0f * (meanA[at + x] * intensity[at + x] + meanB[at + x]);
                row[x] = !(q > 0.0f) ? 0 : q >= 255.0f ? 255 : uchar(int(q + 0.5f));
            }
        }
    });
    return result;
}

} // namespace Canvas

#include "raster/masks.h"

#include "raster/maskrows.h"
#include "raster/parallel.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define CANVAS_MASKS_SSE2 1
#include <emmintrin.h>
#endif

namespace Canvas {

namespace {

// Rows or columns handed to one parallel chunk.
constexpr int kRowGrain = 32;
constexpr int kColumnBand = 64;
// A path is painted in bands of about this many pixels (a band's picture stays in the core's
// cache), of 16 to 128 rows.
constexpr int kPathBandPixels = 262144;

QImage asGrey(const QImage &mask)
{
    if (mask.isNull() || mask.format() == QImage::Format_Grayscale8)
        return mask;
    return mask.convertToFormat(QImage::Format_Grayscale8);
}

QImage newMask(const QSize &size)
{
    return QImage(size, QImage::Format_Grayscale8);
}

// A fresh mask whose memory is first written by rows on the pool: the vertical passes write it by
// columns, and threads faulting in the same fresh pages at once would queue on the kernel's page
// table lock.
QImage newTouchedMask(const QSize &size)
{
    QImage mask = newMask(size);
    if (mask.isNull())
        return mask;
    uchar *bits = mask.bits();
    const qsizetype stride = mask.bytesPerLine();
    parallelFor(mask.height(), kRowGrain, [&](int begin, int end) {
        std::memset(bits + qsizetype(begin) * stride, 0, size_t(end - begin) * size_t(stride));
    });
    return mask;
}

// (sum + radius) / (2 * radius + 1) without a division per sample: exact through a 40-bit
// reciprocal for windows up to 65535 samples (sums below 2^24), a plain division beyond.
class WindowMean
{
public:
    explicit WindowMean(int radius)
        : m_radius(quint64(radius)), m_window(2 * quint64(radius) + 1),
          m_reciprocal(((quint64(1) << 40) + m_window - 1) / m_window), m_exact(m_window <= 65535)
    {
    }
    uchar operator()(quint64 sum) const
    {
        const quint64 x = sum + m_radius;
        return uchar(m_exact ? (x * m_reciprocal) >> 40 : x / m_window);
    }
    // Windows up to 65535 samples keep every sum below 2^24, exact in single-precision floats.
    bool fitsFloat() const { return m_exact; }
    int radius() const { return int(m_radius); }
    int window() const { return int(m_window); }

private:
    quint64 m_radius;
    quint64 m_window;
    quint64 m_reciprocal;
    bool m_exact;
};

// The sum of the first window (indices -r..r clamped to 0..last) of a line read through `at`.
template <typename At>
quint64 firstWindowSum(At at, int count, int radius)
{
    const int last = count - 1;
    quint64 sum = quint64(at(0)) * (quint64(radius) + 1);
    const int inside = std::min(radius, last);
    for (int k = 1; k <= inside; ++k)
        sum += at(k);
    if (radius > last)
        sum += quint64(at(last)) * quint64(radius - last);
    return sum;
}

void meanLine(const uchar *s, uchar *out, int count, int radius, const WindowMean &mean)
{
    const int last = count - 1;
    quint64 sum = firstWindowSum([s](int i) { return s[i]; }, count, radius);
    // Outputs whose window needs no clamping on either side take the plain running sum.
    const qint64 middleBegin = std::min<qint64>(radius, count);
    const qint64 middleEnd = std::max<qint64>(middleBegin, qint64(last) - radius - 1);
    auto step = [&](int j) {
        out[j] = mean(sum);
        sum += s[std::min<qint64>(qint64(j) + radius + 1, last)];
        sum -= s[std::max<qint64>(qint64(j) - radius, 0)];
    };
    int j = 0;
    for (; j < middleBegin; ++j)
        step(j);
    for (; j < middleEnd; ++j) {
        out[j] = mean(sum);
        sum += s[j + radius + 1];
        sum -= s[j - radius];
    }
    for (; j < count; ++j)
        step(j);
}

// Window maximum over a line padded with zeros (a window cut at the ends, as all samples are
// >= 0), by blocks of the window's length: prefix maxima from each block's start and suffix
// maxima to its end; the window starting at i is max(suffix[i], prefix[i + window - 1]).
class LineMaximum
{
public:
    void run(const uchar *s, uchar *out, int count, int radius)
    {
        radius = std::min(radius, count - 1);   // beyond that every window holds the whole line
        const int window = 2 * radius + 1;
        const int padded = count + 2 * radius;
        const int length = (padded + window - 1) / window * window;
        m_prefix.assign(size_t(length), 0);
        m_suffix.assign(size_t(length), 0);
        auto sample = [&](int i) -> uchar {
            const int k = i - radius;
            return k >= 0 && k < count ? s[k] : uchar(0);
        };
        for (int start = 0; start < length; start += window) {
            uchar running = 0;
            for (int i = start; i < start + window; ++i) {
                running = std::max(running, sample(i));
                m_prefix[size_t(i)] = running;
            }
            running = 0;
            for (int i = start + window - 1; i >= start; --i) {
                running = std::max(running, sample(i));
                m_suffix[size_t(i)] = running;
            }
        }
        for (int j = 0; j < count; ++j)
            out[j] = std::max(m_suffix[size_t(j)], m_prefix[size_t(j + window - 1)]);
    }

private:
    std::vector<uchar> m_prefix;
    std::vector<uchar> m_suffix;
};

void horizontalPass(const QImage &in, QImage &out, int radius, bool maximum)
{
    const int width = in.width();
    const WindowMean mean(radius);
    uchar *outBits = out.bits();
    const qsizetype outStride = out.bytesPerLine();
    parallelFor(in.height(), kRowGrain, [&](int begin, int end) {
        LineMaximum lineMaximum;
        for (int y = begin; y < end; ++y) {
            const uchar *s = in.constScanLine(y);
            uchar *o = outBits + qsizetype(y) * outStride;
            if (maximum)
                lineMaximum.run(s, o, width, radius);
            else
                meanLine(s, o, width, radius, mean);
        }
    });
}

// The vertical passes walk down a band of columns at once, so every row access reads one run of
// neighbouring bytes instead of one byte per row.
// Output rows of a vertical pass: the destination's bits are fetched once, before the bands run.
struct Rows {
    uchar *bits;
    qsizetype stride;
    uchar *row(int y) const { return bits + qsizetype(y) * stride; }
};

// The mean down a range of columns: the running sums of the range are kept in one array, so each
// row is read as one run of neighbouring bytes. Ranges are wide (rows of large masks are often a
// power of two apart in memory, and narrow column bands would keep hitting the same cache sets).
void verticalMeanRange(const QImage &in, const Rows &out, int x0, int columns, int radius, const WindowMean &mean)
{
    const int height = in.height();
    const int last = height - 1;
    int c = 0;
#ifdef CANVAS_MASKS_SSE2
    if (mean.fitsFloat() && columns >= 16) {
        // Sums below 2^24 in 32-bit lanes; the mean through a float reciprocal, corrected by one
        // step to the exact quotient.
        const int blocks = columns / 16;
        std::vector<qint32> sums(static_cast<size_t>(blocks) * 16);
        for (int i = 0; i < blocks * 16; ++i)
            sums[size_t(i)] = qint32(firstWindowSum([&](int row) { return in.constScanLine(row)[x0 + i]; }, height, radius));
        const __m128 window = _mm_set1_ps(float(mean.window()));
        const __m128 inverse = _mm_set1_ps(1.0f / float(mean.window()));
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128i bias = _mm_set1_epi32(radius);
        const __m128i zero = _mm_setzero_si128();
        for (int y = 0; y < height; ++y) {
            uchar *o = out.row(y) + x0;
            const uchar *add = in.constScanLine(int(std::min<qint64>(qint64(y) + radius + 1, last))) + x0;
            const uchar *remove = in.constScanLine(int(std::max<qint64>(qint64(y) - radius, 0))) + x0;
            for (int block = 0; block < blocks; ++block) {
                const __m128i added = _mm_loadu_si128(reinterpret_cast<const __m128i *>(add + block * 16));
                const __m128i removed = _mm_loadu_si128(reinterpret_cast<const __m128i *>(remove + block * 16));
                const __m128i addedLow = _mm_unpacklo_epi8(added, zero), addedHigh = _mm_unpackhi_epi8(added, zero);
                const __m128i removedLow = _mm_unpacklo_epi8(removed, zero), removedHigh = _mm_unpackhi_epi8(removed, zero);
                const __m128i add32[4] = {_mm_unpacklo_epi16(addedLow, zero), _mm_unpackhi_epi16(addedLow, zero),
                                          _mm_unpacklo_epi16(addedHigh, zero), _mm_unpackhi_epi16(addedHigh, zero)};
                const __m128i remove32[4] = {_mm_unpacklo_epi16(removedLow, zero), _mm_unpackhi_epi16(removedLow, zero),
                                             _mm_unpacklo_epi16(removedHigh, zero), _mm_unpackhi_epi16(removedHigh, zero)};
                __m128i quotients[4];
                for (int k = 0; k < 4; ++k) {
                    auto *slot = reinterpret_cast<__m128i *>(sums.data() + size_t(block) * 16 + size_t(k) * 4);
                    const __m128i sum = _mm_loadu_si128(slot);
                    const __m128 n = _mm_cvtepi32_ps(_mm_add_epi32(sum, bias));
                    __m128 q = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(n, inverse)));
                    q = _mm_sub_ps(q, _mm_and_ps(_mm_cmpgt_ps(_mm_mul_ps(q, window), n), one));
                    q = _mm_add_ps(q, _mm_and_ps(_mm_cmple_ps(_mm_mul_ps(_mm_add_ps(q, one), window), n), one));
                    quotients[k] = _mm_cvttps_epi32(q);
                    _mm_storeu_si128(slot, _mm_sub_epi32(_mm_add_epi32(sum, add32[k]), remove32[k]));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + block * 16),
                                 _mm_packus_epi16(_mm_packs_epi32(quotients[0], quotients[1]),
                                                  _mm_packs_epi32(quotients[2], quotients[3])));
            }
        }
        c = blocks * 16;
    }
#endif
    if (c >= columns)
        return;
    const int rest = columns - c;
    std::vector<quint64> sums(static_cast<size_t>(rest));
    for (int i = 0; i < rest; ++i)
        sums[size_t(i)] = firstWindowSum([&](int row) { return in.constScanLine(row)[x0 + c + i]; }, height, radius);
    for (int y = 0; y < height; ++y) {
        uchar *o = out.row(y) + x0 + c;
        const uchar *add = in.constScanLine(int(std::min<qint64>(qint64(y) + radius + 1, last))) + x0 + c;
        const uchar *remove = in.constScanLine(int(std::max<qint64>(qint64(y) - radius, 0))) + x0 + c;
        for (int i = 0; i < rest; ++i) {
            o[i] = mean(sums[size_t(i)]);
            sums[size_t(i)] += quint64(add[i]) - quint64(remove[i]);
        }
    }
}

template <int Band>
void verticalMaxBand(const QImage &in, const Rows &out, int x0, int columns, int radius, std::vector<uchar> &prefix,
                     std::vector<uchar> &suffix)
{
    const int height = in.height();
    const int n = Band > 0 ? Band : columns;
    const int r = std::min(radius, height - 1);
    const int window = 2 * r + 1;
    const int padded = height + 2 * r;
    const int length = (padded + window - 1) / window * window;
    prefix.assign(size_t(length) * size_t(n), 0);
    suffix.assign(size_t(length) * size_t(n), 0);
    auto row = [&](int i) -> const uchar * {
        const int k = i - r;
        return k >= 0 && k < height ? in.constScanLine(k) + x0 : nullptr;
    };
    for (int start = 0; start < length; start += window) {
        for (int i = start; i < start + window; ++i) {
            const uchar *s = row(i);
            uchar *p = prefix.data() + size_t(i) * size_t(n);
            const uchar *previous = i > start ? p - n : nullptr;
            for (int c = 0; c < n; ++c) {
                const uchar v = s ? s[c] : uchar(0);
                p[c] = previous ? std::max(previous[c], v) : v;
            }
        }
        for (int i = start + window - 1; i >= start; --i) {
            const uchar *s = row(i);
            uchar *q = suffix.data() + size_t(i) * size_t(n);
            const uchar *following = i < start + window - 1 ? q + n : nullptr;
            for (int c = 0; c < n; ++c) {
                const uchar v = s ? s[c] : uchar(0);
                q[c] = following ? std::max(following[c], v) : v;
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        uchar *o = out.row(y) + x0;
        const uchar *q = suffix.data() + size_t(y) * size_t(n);
        const uchar *p = prefix.data() + size_t(y + window - 1) * size_t(n);
        for (int c = 0; c < n; ++c)
            o[c] = std::max(q[c], p[c]);
    }
}

void verticalPass(const QImage &in, QImage &out, int radius, bool maximum)
{
    const int width = in.width();
    const WindowMean mean(radius);
    const Rows rows{out.bits(), out.bytesPerLine()};
    if (!maximum) {
        // A few wide ranges per thread, in whole 16-column blocks.
        const int threads = parallelThreadCount();
        const int range = std::max(kColumnBand, (width / (2 * threads) + 15) / 16 * 16);
        const int ranges = (width + range - 1) / range;
        parallelFor(ranges, 1, [&](int begin, int end) {
            for (int part = begin; part < end; ++part) {
                const int x0 = part * range;
                verticalMeanRange(in, rows, x0, std::min(range, width - x0), radius, mean);
            }
        });
        return;
    }
    const int bands = (width + kColumnBand - 1) / kColumnBand;
    parallelFor(bands, 1, [&](int begin, int end) {
        std::vector<uchar> prefix, suffix;
        for (int band = begin; band < end; ++band) {
            const int x0 = band * kColumnBand;
            const int columns = std::min(kColumnBand, width - x0);
            if (columns == kColumnBand)
                verticalMaxBand<kColumnBand>(in, rows, x0, columns, radius, prefix, suffix);
            else
                verticalMaxBand<0>(in, rows, x0, columns, radius, prefix, suffix);
        }
    });
}

} // namespace

void boxFilterPass(const uchar *source, uchar *destination, int count, int stride, int radius, bool maximum)
{
    if (!source || !destination || count <= 0)
        return;
    std::vector<uchar> line(static_cast<size_t>(count)), result(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        line[size_t(i)] = source[qsizetype(i) * stride];
    if (radius <= 0) {
        result = line;
    } else if (maximum) {
        LineMaximum lineMaximum;
        lineMaximum.run(line.data(), result.data(), count, radius);
    } else {
        meanLine(line.data(), result.data(), count, radius, WindowMean(radius));
    }
    for (int i = 0; i < count; ++i)
        destination[qsizetype(i) * stride] = result[size_t(i)];
}

QImage boxFilterMask(const QImage &mask, int radius, bool maximum)
{
    if (radius <= 0 || mask.isNull())
        return mask;
    const QImage in = asGrey(mask);
    QImage across = newMask(in.size());
    QImage result = newTouchedMask(in.size());
    if (across.isNull() || result.isNull())
        return mask;
    horizontalPass(in, across, radius, maximum);
    verticalPass(across, result, radius, maximum);
    return result;
}

QImage blurMask(const QImage &mask, int radius)
{
    if (radius <= 0 || mask.isNull())
        return mask;
    const int box = std::max(radius / 2, 1);
    // Three mean filters through three buffers (one for the horizontal results, two taking turns
    // for the passes' results), so a blur touches fresh memory only once.
    const QImage in = asGrey(mask);
    QImage across = newMask(in.size()), first = newTouchedMask(in.size()), second = newTouchedMask(in.size());
    if (across.isNull() || first.isNull() || second.isNull())
        return mask;
    horizontalPass(in, across, box, false);
    verticalPass(across, first, box, false);
    horizontalPass(first, across, box, false);
    verticalPass(across, second, box, false);
    horizontalPass(second, across, box, false);
    verticalPass(across, first, box, false);
    return first;
}

QImage dilateMask(const QImage &mask, int radius)
{
    return boxFilterMask(mask, radius, true);
}

QRect maskBounds(const QImage &mask, int threshold)
{
    if (mask.isNull())
        return {};
    if (threshold > 255)
        return {};
    const QImage grey = asGrey(mask);
    const int width = grey.width();
    const uchar limit = uchar(std::max(threshold, 0));
    int left = width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        int first = 0;
        while (first < width && row[first] < limit)
            ++first;
        if (first == width)
            continue;
        int lastColumn = width - 1;
        while (row[lastColumn] < limit)
            --lastColumn;
        left = std::min(left, first);
        right = std::max(right, lastColumn);
        if (top < 0)
            top = y;
        bottom = y;
    }
    if (top < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

bool isMaskEmpty(const QImage &mask)
{
    if (mask.isNull())
        return true;
    const QImage grey = asGrey(mask);
    const int width = grey.width();
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            quint64 word;
            std::memcpy(&word, row + x, 8);
            if (word)
                return false;
        }
        for (; x < width; ++x)
            if (row[x])
                return false;
    }
    return true;
}

namespace {

std::optional<MaskCombination> maskCombination(const QString &mode)
{
    if (mode == QLatin1String("add"))
        return MaskCombination::Add;
    if (mode == QLatin1String("subtract"))
        return MaskCombination::Subtract;
    if (mode == QLatin1String("intersect"))
        return MaskCombination::Intersect;
    return std::nullopt;
}

} // namespace

bool combineMasks(QImage &target, const QImage &operand, const QString &mode)
{
    if (target.isNull() || mode == QLatin1String("replace")) {
        target = asGrey(operand);
        return !isMaskEmpty(target);
    }
    if (operand.size() != target.size())
        return !isMaskEmpty(target);
    return combineMaskAt(target, operand, QPoint(0, 0), mode);
}

namespace {

// One combination's rows: where it reads the target and where it writes the result (the target
// itself, or a fresh mask), and the rectangle of the target the operand covers (0 outside it).
struct CombinedRows {
    const uchar *source = nullptr;
    qsizetype sourceStride = 0;
    uchar *bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    QRect area;
    MaskCombination how = MaskCombination::Add;

    // Copies a span of the target through "add" with itself, which keeps its bytes and tells
    // whether one is set; intersect clears it instead.
    bool keep(uchar *dst, const uchar *t, int count) const
    {
        if (count <= 0)
            return false;
        if (how == MaskCombination::Intersect) {
            std::memset(dst, 0, size_t(count));
            return false;
        }
        return combineMaskRow(dst, t, t, count, MaskCombination::Add);
    }

    // Writes row y of the result from the operand's bytes over the area's columns, or from the
    // target alone when `operand` is null (rows outside the area). True when some byte is set.
    bool row(int y, const uchar *operand) const
    {
        const uchar *t = source + qsizetype(y) * sourceStride;
        uchar *out = bits + qsizetype(y) * stride;
        if (!operand)
            return keep(out, t, width);
        bool seen = keep(out, t, area.left());
        seen |= combineMaskRow(out + area.left(), t + area.left(), operand, area.width(), how);
        seen |= keep(out + area.right() + 1, t + area.right() + 1, width - area.right() - 1);
        return seen;
    }
};

// Sets up a combination of the target with an operand covering `operandRect` (cut to the target).
// A target that holds its pixels alone is combined in place when `inPlace` allows; otherwise the
// target is read and a fresh mask, returned in `fresh`, written once, rather than copied and then
// overwritten. False when there is no memory for the fresh mask.
bool prepareCombination(QImage &target, MaskCombination how, const QRect &operandRect, bool inPlace, QImage &grey,
                        QImage &fresh, CombinedRows &rows)
{
    if (inPlace && target.format() == QImage::Format_Grayscale8 && target.isDetached()) {
        rows.bits = target.bits();
        rows.stride = target.bytesPerLine();
        rows.source = rows.bits;
        rows.sourceStride = rows.stride;
    } else {
        grey = asGrey(target);
        fresh = newMask(grey.size());
        if (fresh.isNull())
            return false;
        rows.source = grey.constBits();
        rows.sourceStride = grey.bytesPerLine();
        rows.bits = fresh.bits();
        rows.stride = fresh.bytesPerLine();
    }
    rows.width = target.width();
    rows.area = operandRect.intersected(QRect(QPoint(0, 0), target.size()));
    rows.how = how;
    return true;
}

// The height of the bands a path is painted in, for a picture of this width.
int pathBandRows(int width)
{
    return std::clamp(kPathBandPixels / std::max(1, width), 16, 128);
}

// Fills the band with the path moved up by `top` rows, the band's first row being row `top` of
// the path's picture. A move by whole pixels leaves the rasteriser's coverage as it is, so bands
// painted this way together are the path painted at once.
void paintPathBand(QImage &band, const QPainterPath &path, bool antialias, int top)
{
    band.fill(0);
    QPainter painter(&band);
    painter.setRenderHint(QPainter::Antialiasing, antialias);
    painter.translate(0, -top);
    painter.fillPath(path, QBrush(Qt::black));
}

// A path keeps what painting needs of it (its outline as the paint engines read it, and that
// outline's bounds) inside its shared data and makes it the first time it is painted. Painting it
// once here, on the calling thread, makes those before the bands paint the same path on several
// threads at once, which then only read them.
void preparePathForBands(const QPainterPath &path, bool antialias)
{
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    if (pixel.isNull())
        return;
    paintPathBand(pixel, path, antialias, 0);
}

void alphaRow(uchar *out, const QRgb *in, int count)
{
    for (int x = 0; x < count; ++x)
        out[x] = uchar(qAlpha(in[x]));
}

} // namespace

bool combineMaskAt(QImage &target, const QImage &operand, const QPoint &at, const QString &mode)
{
    const std::optional<MaskCombination> how = maskCombination(mode);
    if (target.isNull() || !how)
        return !isMaskEmpty(target);
    const QImage o = asGrey(operand);
    QImage grey, fresh;
    CombinedRows rows;
    if (!prepareCombination(target, *how, QRect(at, o.size()), true, grey, fresh, rows))
        return false;
    const QRect &area = rows.area;
    std::atomic<bool> covered{false};
    parallelFor(target.height(), kRowGrain, [&](int begin, int end) {
        bool seen = false;
        for (int y = begin; y < end; ++y) {
            const bool inside = !area.isEmpty() && y >= area.top() && y <= area.bottom();
            seen |= rows.row(y, inside ? o.constScanLine(y - at.y()) + (area.left() - at.x()) : nullptr);
        }
        if (seen)
            covered.store(true, std::memory_order_relaxed);
    });
    if (!fresh.isNull())
        target = std::move(fresh);
    return covered.load();
}

std::optional<bool> combinePathAt(QImage &target, const QPainterPath &path, const QRect &rect, bool antialias,
                                  const QString &mode)
{
    const std::optional<MaskCombination> how = maskCombination(mode);
    if (target.isNull() || !how)
        return !isMaskEmpty(target);
    QImage grey, fresh;
    CombinedRows rows;
    if (!prepareCombination(target, *how, rect, false, grey, fresh, rows))
        return std::nullopt;
    const QRect &area = rows.area;
    const QPainterPath placed = path.translated(-rect.topLeft());
    preparePathForBands(placed, antialias);
    const int bandRows = pathBandRows(rect.width());

    // The jobs: first the bands of the path's rectangle that reach the target's rows (the heavier
    // ones, so that they are spread first), then the rows outside it in chunks.
    struct Job {
        int begin; // band: first row within the rectangle; otherwise first target row
        int end;
        bool band;
    };
    std::vector<Job> jobs;
    if (!area.isEmpty()) {
        const int firstBand = (area.top() - rect.top()) / bandRows;
        const int lastBand = (area.bottom() - rect.top()) / bandRows;
        for (int b = firstBand; b <= lastBand; ++b)
            jobs.push_back({b * bandRows, std::min(rect.height(), (b + 1) * bandRows), true});
    }
    const auto addRows = [&](int from, int to) {
        for (int y = from; y < to; y += kRowGrain)
            jobs.push_back({y, std::min(to, y + kRowGrain), false});
    };
    if (area.isEmpty()) {
        addRows(0, target.height());
    } else {
        addRows(0, area.top());
        addRows(area.bottom() + 1, target.height());
    }

    std::atomic<bool> covered{false};
    std::atomic<bool> failed{false};
    parallelFor(int(jobs.size()), 1, [&](int first, int last) {
        bool seen = false;
        std::vector<uchar> operand;
        for (int j = first; j < last && !failed.load(std::memory_order_relaxed); ++j) {
            const Job &job = jobs[size_t(j)];
            if (!job.band) {
                for (int y = job.begin; y < job.end; ++y)
                    seen |= rows.row(y, nullptr);
                continue;
            }
            QImage band(rect.width(), job.end - job.begin, QImage::Format_ARGB32_Premultiplied);
            if (band.isNull()) {
                failed = true;
                return;
            }
            paintPathBand(band, placed, antialias, job.begin);
            operand.resize(size_t(area.width()));
            const int top = std::max(job.begin, area.top() - rect.top());
            const int bottom = std::min(job.end, area.bottom() + 1 - rect.top());
            for (int r = top; r < bottom; ++r) {
                const auto *in = reinterpret_cast<const QRgb *>(band.constScanLine(r - job.begin));
                alphaRow(operand.data(), in + (area.left() - rect.left()), area.width());
                seen |= rows.row(rect.top() + r, operand.data());
            }
        }
        if (seen)
            covered.store(true, std::memory_order_relaxed);
    });
    if (failed)
        return std::nullopt;
    target = std::move(fresh);
    return covered.load();
}

QImage filledMask(const QSize &size, int value)
{
    QImage mask = newMask(size);
    if (!mask.isNull())
        mask.fill(uint(std::clamp(value, 0, 255)));
    return mask;
}

QImage alphaToMask(const QImage &image)
{
    if (image.isNull())
        return {};
    const QImage argb = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_ARGB32
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage mask = newMask(argb.size());
    if (mask.isNull())
        return mask;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *s = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        uchar *m = mask.scanLine(y);
        for (int x = 0; x < argb.width(); ++x)
            m[x] = uchar(qAlpha(s[x]));
    }
    return mask;
}

QImage pathToMask(const QSize &size, const QPainterPath &path, bool antialias)
{
    QImage mask = newMask(size);
    if (mask.isNull())
        return {};
    // Bands of rows are painted on the pool, each into a picture of its own.
    uchar *bits = mask.bits();
    const qsizetype stride = mask.bytesPerLine();
    const int width = size.width();
    std::atomic<bool> failed{false};
    const int bandRows = pathBandRows(width);
    preparePathForBands(path, antialias);
    parallelFor(size.height(), bandRows, [&](int from, int to) {
        QImage band(width, std::min(bandRows, to - from), QImage::Format_ARGB32_Premultiplied);
        if (band.isNull()) {
            failed = true;
            return;
        }
        for (int begin = from; begin < to; begin += bandRows) {
            const int rows = std::min(bandRows, to - begin);
            paintPathBand(band, path, antialias, begin);
            for (int y = 0; y < rows; ++y)
                alphaRow(bits + qsizetype(begin + y) * stride, reinterpret_cast<const QRgb *>(band.constScanLine(y)),
                         width);
        }
    });
    if (failed)
        return {};
    return mask;
}

void invertMaskPixels(QImage &mask)
{
    if (mask.isNull())
        return;
    if (mask.format() != QImage::Format_Grayscale8)
        mask = mask.convertToFormat(QImage::Format_Grayscale8);
    uchar *bits = mask.bits(); // detaches from shared copies
    const qsizetype stride = mask.bytesPerLine();
    const int width = mask.width();
    parallelFor(mask.height(), kRowGrain, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            uchar *row = bits + qsizetype(y) * stride;
            invertMaskRow(row, row, width);
        }
    });
}

QPainterPath maskToPath(const QImage &mask)
{
    QPainterPath path;
    const QRect bounds = maskBounds(mask, 128);
    if (bounds.isEmpty())
        return path;
    const QImage grey = asGrey(mask);
    const int w = bounds.width();
    const int h = bounds.height();

    // Lattice points (x, y), 0..w by 0..h, each with the pixel edges leaving it. Edges run with the
    // covered pixels on their right (clockwise around covered areas on screen), so outer outlines
    // and holes come out with opposite turns. The low four bits of a point hold its edges, the high
    // four bits the edges not yet followed.
    enum : uchar { Right = 1, Down = 2, Left = 4, Up = 8 };
    const qsizetype stride = qsizetype(w) + 1;
    std::vector<uchar> edges(size_t(stride) * size_t(h + 1), 0);
    // Covered flags (0 or 1) of pixel row y with a zero column on either side.
    auto coveredRow = [&](std::vector<uchar> &row, int y) {
        std::fill(row.begin(), row.end(), uchar(0));
        if (y < 0 || y >= h)
            return;
        const uchar *s = grey.constScanLine(bounds.top() + y) + bounds.left();
        for (int x = 0; x < w; ++x)
            row[size_t(x) + 1] = s[x] >> 7;
    };
    parallelFor(h + 1, kRowGrain, [&](int begin, int end) {
        // Eight points at a time: pixels a = (x-1, y-1), b = (x, y-1), c = (x-1, y), d = (x, y).
        std::vector<uchar> above(size_t(w) + 10, 0), below(size_t(w) + 10, 0);
        coveredRow(below, begin - 1);
        for (int y = begin; y < end; ++y) {
            std::swap(above, below);
            coveredRow(below, y);
            uchar *e = edges.data() + size_t(y) * size_t(stride);
            int x = 0;
            for (; x + 8 <= w + 1; x += 8) {
                quint64 a, b, c, d;
                std::memcpy(&a, above.data() + x, 8);
                std::memcpy(&b, above.data() + x + 1, 8);
                std::memcpy(&c, below.data() + x, 8);
                std::memcpy(&d, below.data() + x + 1, 8);
                const quint64 out = (d & ~b) | ((c & ~d) << 1) | ((a & ~c) << 2) | ((b & ~a) << 3);
                const quint64 both = out | (out << 4);
                std::memcpy(e + x, &both, 8);
            }
            for (; x <= w; ++x) {
                const uchar a = above[size_t(x)], b = above[size_t(x) + 1];
                const uchar c = below[size_t(x)], d = below[size_t(x) + 1];
                const uchar out = uchar(((d & ~b & 1) ? Right : 0) | ((c & ~d & 1) ? Down : 0)
                                        | ((a & ~c & 1) ? Left : 0) | ((b & ~a & 1) ? Up : 0));
                e[x] = uchar(out | (out << 4));
            }
        }
    });

    // Follow each closed outline once. At a point where two outlines touch corner to corner the
    // outline turns right, so diagonal neighbours stay separate outlines; either way the covered
    // pixels are the same. The turn rule reads the original edges, the walk clears the high bits.
    const int dx[4] = {1, 0, -1, 0};
    const int dy[4] = {0, 1, 0, -1};
    auto pick = [](uchar out, int incoming) {
        for (int turn : {1, 0, 3}) {
            const int dir = (incoming + turn) & 3;
            if (out & (1 << dir))
                return dir;
        }
        return -1;
    };
    const qreal ox = bounds.left(), oy = bounds.top();
    for (int y = 0; y <= h; ++y) {
        const uchar *rowEdges = edges.data() + size_t(y) * size_t(stride);
        for (int x = 0; x <= w; ++x) {
            if ((x & 7) == 0 && x + 8 <= w + 1) {
                quint64 word;
                std::memcpy(&word, rowEdges + x, 8);
                if (!(word & 0xf0f0f0f0f0f0f0f0ULL)) {
                    x += 7;
                    continue;
                }
            }
            uchar &startEdges = edges[size_t(y) * size_t(stride) + size_t(x)];
            while (startEdges & 0xf0) {
                int first = 0;
                while (!(startEdges & (0x10 << first)))
                    ++first;
                path.moveTo(ox + x, oy + y);
                int cx = x, cy = y, dir = first;
                for (;;) {
                    edges[size_t(cy) * size_t(stride) + size_t(cx)] &= uchar(~(0x10 << dir));
                    cx += dx[dir];
                    cy += dy[dir];
                    const int next = pick(edges[size_t(cy) * size_t(stride) + size_t(cx)] & 0x0f, dir);
                    if (next < 0 || (cx == x && cy == y && next == first))
                        break;
                    if (next != dir)
                        path.lineTo(ox + cx, oy + cy);
                    dir = next;
                }
                path.closeSubpath();
            }
        }
    }
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

QImage colorRegionMask(const QImage &image, const QPoint &seed, int tolerance, bool contiguous)
{
    if (image.isNull())
        return {};
    QImage mask = filledMask(image.size(), 0);
    if (mask.isNull() || !image.rect().contains(seed))
        return mask;
    const QImage argb = image.format() == QImage::Format_ARGB32_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = argb.width();
    const int height = argb.height();
    const QRgb seedPixel = reinterpret_cast<const QRgb *>(argb.constScanLine(seed.y()))[seed.x()];
    auto matches = [&](QRgb p) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int diff = int((p >> shift) & 0xff) - int((seedPixel >> shift) & 0xff);
            if (std::abs(diff) > tolerance)
                return false;
        }
        return true;
    };
    auto pixelRow = [&](int y) { return reinterpret_cast<const QRgb *>(argb.constScanLine(y)); };

    if (!contiguous) {
        for (int y = 0; y < height; ++y) {
            const QRgb *row = pixelRow(y);
            uchar *m = mask.scanLine(y);
            for (int x = 0; x < width; ++x)
                if (matches(row[x]))
                    m[x] = 255;
        }
        return mask;
    }

    std::vector<QPoint> stack;
    stack.push_back(seed);
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        uchar *m = mask.scanLine(p.y());
        const QRgb *row = pixelRow(p.y());
        if (m[p.x()] || !matches(row[p.x()]))
            continue;
        int left = p.x(), right = p.x();
        while (left > 0 && !m[left - 1] && matches(row[left - 1]))
            --left;
        while (right < width - 1 && !m[right + 1] && matches(row[right + 1]))
            ++right;
        std::fill(m + left, m + right + 1, uchar(255));
        for (int ny : {p.y() - 1, p.y() + 1}) {
            if (ny < 0 || ny >= height)
                continue;
            const uchar *nm = mask.constScanLine(ny);
            const QRgb *nrow = pixelRow(ny);
            bool inRun = false;
            for (int x = left; x <= right; ++x) {
                const bool open = !nm[x] && matches(nrow[x]);
                if (open && !inRun)
                    stack.emplace_back(x, ny);
                inRun = open;
            }
        }
    }
    return mask;
}

QImage offsetMask(const QImage &mask, int dx, int dy)
{
    if (mask.isNull())
        return mask;
    const QImage in = asGrey(mask);
    QImage result = filledMask(in.size(), 0);
    if (result.isNull())
        return result;
    const QRect target = QRect(QPoint(dx, dy), in.size()) & result.rect();
    if (target.isEmpty())
        return result;
    for (int y = target.top(); y <= target.bottom(); ++y)
        std::memcpy(result.scanLine(y) + target.left(), in.constScanLine(y - dy) + (target.left() - dx),
                    size_t(target.width()));
    return result;
}

void mixRowBySelection(const QRgb *original, QRgb *changed, const uchar *selection, int count)
{
    for (int j = 0; j < count; ++j) {
        const int s = selection[j];
        if (s == 255)
            continue;
        if (s == 0) {
            changed[j] = original[j];
            continue;
        }
        const QRgb o = original[j];
        const QRgb c = changed[j];
        const auto mix = [s](int ov, int cv) { return (cv * s + ov * (255 - s)) / 255; };
        changed[j] = qRgba(mix(qRed(o), qRed(c)), mix(qGreen(o), qGreen(c)), mix(qBlue(o), qBlue(c)),
                           mix(qAlpha(o), qAlpha(c)));
    }
}

void mixLayerRowBySelection(const QRgb *original, QRgb *changed, int count, const QImage &selection,
                            const QRect &area, int x, int y)
{
    if (y < area.top() || y > area.bottom()) {
        std::copy(original, original + count, changed);
        return;
    }
    // The row splits into the part left of the area, the part over it and the part right of it.
    const int from = std::clamp(area.left() - x, 0, count);
    const int to = std::clamp(area.right() + 1 - x, from, count);
    std::copy(original, original + from, changed);
    std::copy(original + to, original + count, changed + to);
    if (to > from)
        mixRowBySelection(original + from, changed + from, selection.constScanLine(y) + x + from, to - from);
}

} // namespace Canvas

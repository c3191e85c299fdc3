// PNG encoding: the image is read in bands of rows, each band packed into PNG samples (straight
// alpha, only the channels the picture needs), filtered with the filter chosen for the whole image
// and compressed into its own raw deflate stream by libdeflate. Every band but the last then has
// its final-block flag cleared and ends on a byte boundary with an empty stored block (what a full
// flush writes), so the bands follow one another as one deflate stream behind one zlib header, with
// the Adler-32 combined from the bands'. The bands and every choice depend on the pixels only.
#include "io/pngwriter.h"

#include "raster/parallel.h"

#include <QIODevice>
#include <QMutex>
#include <QThreadPool>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace Canvas {

namespace {

// The rows on which the filter and the level are tried: about this many filtered bytes, in groups
// of consecutive rows spread over the image.
constexpr qsizetype kSampleBytes = qsizetype(256) * 1024;
constexpr int kSampleGroupRows = 8;
constexpr int kFastLevel = 1;
constexpr int kStrongLevel = 6;
// The slower level is used only where it pays: the sample must come out at least this much smaller.
// Photographs gain a few percent from it at five times the time; drawn and smooth pictures gain
// more than that, and there the fast level would lose to zlib's strongest.
constexpr double kStrongGain = 0.07;
constexpr qsizetype kMaxChunkData = qsizetype(1) << 30;
constexpr size_t kInflateScratch = 64 * 1024;

const QString kNoMemory = QStringLiteral("画像を作成するメモリが足りません");

enum class ColourType : quint8 { Grey = 0, Rgb = 2, GreyAlpha = 4, Rgba = 6 };

int channelsOf(ColourType type)
{
    switch (type) {
    case ColourType::Grey:
        return 1;
    case ColourType::GreyAlpha:
        return 2;
    case ColourType::Rgb:
        return 3;
    case ColourType::Rgba:
        break;
    }
    return 4;
}

// The five PNG filter types, then the per-row choice by the smallest sum of residuals.
enum class Filter : quint8 { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };
constexpr std::array kCandidates{Filter::None,    Filter::Sub,   Filter::Up,
                                 Filter::Average, Filter::Paeth, Filter::Adaptive};

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// A plain byte buffer whose allocation can fail without an exception; copies share the bytes.
struct Bytes {
    std::shared_ptr<quint8[]> data;
    qsizetype size = 0;

    bool allocate(qsizetype n)
    {
        auto *p = static_cast<quint8 *>(std::malloc(size_t(std::max<qsizetype>(n, 1))));
        data = p ? std::shared_ptr<quint8[]>(p, FreeDeleter()) : nullptr;
        size = p ? n : 0;
        return p != nullptr;
    }
};

struct CompressorDeleter {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// ---------------------------------------------------------------- reading the pixels

// The image as rows of PNG samples of one colour type.
class PixelRows
{
public:
    PixelRows(const QImage &image, ColourType type)
        : m_image(image), m_type(type), m_channels(channelsOf(type)),
          m_rowBytes(qsizetype(image.width()) * channelsOf(type))
    {
    }

    qsizetype rowBytes() const { return m_rowBytes; }
    int channels() const { return m_channels; }

    // Rows [y, y + count) into `out`, rowBytes() apart. False when memory runs out.
    bool pack(int y, int count, quint8 *out) const
    {
        const int width = m_image.width();
        if (m_image.format() == QImage::Format_Grayscale8) {
            for (int row = 0; row < count; ++row)
                std::memcpy(out + row * m_rowBytes, m_image.constScanLine(y + row), size_t(width));
            return true;
        }
        // Converted a few rows at a time, so that no second copy of a band is ever made.
        constexpr int kConvertRows = 32;
        QImage rgba;
        for (int row = 0; row < count; ++row) {
            if (row % kConvertRows == 0) {
                rgba = band(y + row, std::min(kConvertRows, count - row)).convertToFormat(QImage::Format_RGBA8888);
                if (rgba.isNull())
                    return false;
            }
            const quint8 *src = rgba.constScanLine(row % kConvertRows);
            quint8 *dst = out + row * m_rowBytes;
            switch (m_type) {
            case ColourType::Rgba:
                std::memcpy(dst, src, size_t(m_rowBytes));
                break;
            case ColourType::Rgb:
                for (int x = 0; x < width; ++x, src += 4, dst += 3) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                }
                break;
            case ColourType::GreyAlpha:
                for (int x = 0; x < width; ++x, src += 4, dst += 2) {
                    dst[0] = src[0];
                    dst[1] = src[3];
                }
                break;
            case ColourType::Grey:
                for (int x = 0; x < width; ++x, src += 4)
                    dst[x] = src[0];
                break;
            }
        }
        return true;
    }

    // Rows [y, y + count) as an image sharing the pixels.
    QImage band(int y, int count) const
    {
        QImage view(m_image.constScanLine(y), m_image.width(), count, m_image.bytesPerLine(), m_image.format());
        if (m_image.format() == QImage::Format_Indexed8 || m_image.format() == QImage::Format_Mono
            || m_image.format() == QImage::Format_MonoLSB)
            view.setColorTable(m_image.colorTable());
        return view;
    }

private:
    const QImage &m_image;
    ColourType m_type;
    int m_channels;
    qsizetype m_rowBytes;
};

struct Traits {
    bool opaque = true;
    bool grey = true;
    bool failed = false;
};

// Whether every pixel of rows [y, y + count) is opaque and whether every one is grey.
Traits traitsOf(const QImage &image, int y, int count)
{
    Traits traits;
    const int width = image.width();
    const QImage::Format format = image.format();
    if (format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied
        || format == QImage::Format_RGB32) {
        // Premultiplied channels are equal exactly when the straight ones are.
        const bool alpha = format != QImage::Format_RGB32;
        quint32 alphaAnd = 0xff000000u;
        bool grey = true;
        for (int row = 0; row < count && (grey || alphaAnd == 0xff000000u); ++row) {
            const auto *p = reinterpret_cast<const quint32 *>(image.constScanLine(y + row));
            quint32 spread = 0;
            for (int x = 0; x < width; ++x) {
                const quint32 v = p[x];
                alphaAnd &= v;
                spread |= ((v >> 16) ^ v) & 0xff;
                spread |= ((v >> 8) ^ v) & 0xff;
            }
            grey = grey && spread == 0;
        }
        traits.opaque = !alpha || alphaAnd == 0xff000000u;
        traits.grey = grey;
        return traits;
    }
    const QImage rgba = PixelRows(image, ColourType::Rgba).band(y, count).convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) {
        traits.failed = true;
        return traits;
    }
    for (int row = 0; row < count; ++row) {
        const quint8 *p = rgba.constScanLine(row);
        for (int x = 0; x < width; ++x, p += 4) {
            traits.opaque = traits.opaque && p[3] == 255;
            traits.grey = traits.grey && p[0] == p[1] && p[1] == p[2];
        }
    }
    return traits;
}

// ---------------------------------------------------------------- filtering

// The residuals of one row under one of the five PNG filters; `prev` is the row above (zeros for
// the first row), `bpp` the bytes of one pixel. Plain loops over bytes that the compiler vectorises
// (this file is built at -O3).
void filterResiduals(Filter filter, const quint8 *__restrict cur, const quint8 *__restrict prev, qsizetype n,
                     int bpp, quint8 *__restrict out)
{
    const qsizetype head = std::min<qsizetype>(bpp, n);
    switch (filter) {
    case Filter::None:
        std::memcpy(out, cur, size_t(n));
        return;
    case Filter::Sub:
        for (qsizetype i = 0; i < head; ++i)
            out[i] = cur[i];
        for (qsizetype i = head; i < n; ++i)
            out[i] = quint8(cur[i] - cur[i - bpp]);
        return;
    case Filter::Up:
        for (qsizetype i = 0; i < n; ++i)
            out[i] = quint8(cur[i] - prev[i]);
        return;
    case Filter::Average:
        for (qsizetype i = 0; i < head; ++i)
            out[i] = quint8(cur[i] - (prev[i] >> 1));
        for (qsizetype i = head; i < n; ++i)
            out[i] = quint8(cur[i] - quint8((unsigned(cur[i - bpp]) + prev[i]) >> 1));
        return;
    case Filter::Paeth:
        for (qsizetype i = 0; i < head; ++i)
            out[i] = quint8(cur[i] - prev[i]); // the predictor of the first pixel is the byte above
        for (qsizetype i = head; i < n; ++i) {
            const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
            const int pa = std::abs(b - c);
            const int pb = std::abs(a - c);
            const int pc = std::abs(a + b - 2 * c);
            const int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            out[i] = quint8(cur[i] - predictor);
        }
        return;
    case Filter::Adaptive:
        break;
    }
}

quint64 residualCost(const quint8 *__restrict row, qsizetype n)
{
    quint64 sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned v = row[i];
        sum += v < 128 ? v : 256u - v;
    }
    return sum;
}

// Filters `rows` packed rows (each preceded in `packed` by the row above it, which is the first row
// of the buffer) into PNG rows: a filter-type byte, then the residuals.
void filterRows(Filter filter, const quint8 *packed, int rows, qsizetype rowBytes, int bpp, quint8 *out,
                quint8 *scratch)
{
    for (int row = 0; row < rows; ++row) {
        const quint8 *prev = packed + qsizetype(row) * rowBytes;
        const quint8 *cur = prev + rowBytes;
        quint8 *dst = out + qsizetype(row) * (rowBytes + 1);
        if (filter != Filter::Adaptive) {
            dst[0] = quint8(filter);
            filterResiduals(filter, cur, prev, rowBytes, bpp, dst + 1);
            continue;
        }
        // Each of the five filters in turn into the scratch row; the cheapest is kept in place.
        quint64 best = 0;
        for (int type = 0; type < 5; ++type) {
            quint8 *candidate = type == 0 ? dst + 1 : scratch;
            filterResiduals(Filter(type), cur, prev, rowBytes, bpp, candidate);
            const quint64 cost = residualCost(candidate, rowBytes);
            if (type == 0 || cost < best) {
                if (type != 0)
                    std::memcpy(dst + 1, scratch, size_t(rowBytes));
                best = cost;
                dst[0] = quint8(type);
            }
        }
    }
}

// ---------------------------------------------------------------- deflate

// Raw deflate of `data`; empty on failure.
Bytes deflateBytes(const quint8 *data, qsizetype size, int level)
{
    Bytes out;
    const Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        return out;
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), size_t(size));
    // Room for the empty stored block that may follow.
    if (!out.allocate(qsizetype(bound) + 8))
        return out;
    const size_t n = libdeflate_deflate_compress(compressor.get(), data, size_t(size), out.data.get(), bound);
    if (n == 0) {
        out = Bytes();
        return out;
    }
    out.size = qsizetype(n);
    return out;
}

// Makes a complete raw deflate stream joinable: its last block is no longer marked final and the
// stream ends on a byte boundary with an empty stored block, so another stream can follow. The
// final block is found by inflating the stream, which also checks that it holds `expected` bytes.
bool makeJoinable(Bytes &stream, qsizetype expected)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    Bytes scratch;
    if (!scratch.allocate(qsizetype(kInflateScratch))) {
        inflateEnd(&z);
        return false;
    }
    quint8 *const data = stream.data.get();
    z.next_in = data;
    z.avail_in = uInt(stream.size);
    // The header of the block being decoded: byte and bit. The first one starts the stream.
    qsizetype headerByte = 0;
    int headerBit = 0;
    qsizetype produced = 0;
    // Inflate stops at every block end; after the final block it reports the unused (padding) bits
    // of the last byte, which must follow the stored block that is appended below.
    int unusedAtEnd = 0;
    bool finished = false;
    for (;;) {
        z.next_out = scratch.data.get();
        z.avail_out = uInt(kInflateScratch);
        const int result = inflate(&z, Z_BLOCK);
        produced += qsizetype(kInflateScratch - z.avail_out);
        if (result != Z_OK && result != Z_BUF_ERROR)
            break; // broken, or an end reported in a way this code does not know
        if (z.data_type & 128) {
            const int unused = z.data_type & 7;
            if (z.data_type & 64) {
                unusedAtEnd = unused;
                finished = true;
                break;
            }
            // The end of a block that was not the last: the next header starts at the first bit
            // not taken yet.
            const qsizetype consumed = qsizetype(z.next_in - data);
            headerByte = unused ? consumed - 1 : consumed;
            headerBit = unused ? 8 - unused : 0;
        } else if (result == Z_BUF_ERROR && z.avail_in == 0) {
            break; // the stream ends before its final block
        }
    }
    const bool complete = finished && z.avail_in == 0 && produced == expected;
    inflateEnd(&z);
    if (!complete)
        return false;

    data[headerByte] &= quint8(~(1u << headerBit));
    qsizetype size = stream.size;
    if (unusedAtEnd > 0)
        data[size - 1] &= quint8((1u << (8 - unusedAtEnd)) - 1); // the padding must read as zeros
    // The empty stored block: three zero header bits (in the padding when there is room, else in a
    // new byte), then the alignment to the next byte, LEN 0 and NLEN 0xffff.
    if (unusedAtEnd < 3)
        data[size++] = 0;
    static constexpr quint8 kEmptyStored[] = {0x00, 0x00, 0xff, 0xff};
    std::memcpy(data + size, kEmptyStored, sizeof kEmptyStored);
    stream.size = size + qsizetype(sizeof kEmptyStored);
    return true;
}

// ---------------------------------------------------------------- the encoder

// work(i) for every i below count, on idle pool threads too when parallel (also from a pool thread).
void forEachIndex(bool parallel, int count, const std::function<void(int)> &work)
{
    const auto body = [&work](int begin, int end) {
        for (int i = begin; i < end; ++i)
            work(i);
    };
    if (parallel)
        parallelForOnAnyThread(count, 1, body);
    else
        body(0, count);
}

struct Plan {
    Filter filter = Filter::Sub;
    int level = kFastLevel;
    bool operator==(const Plan &other) const { return filter == other.filter && level == other.level; }
};

struct Band {
    Bytes deflate;       // raw deflate, joinable unless it is the last band
    quint32 adler = 1;   // of the band's filtered bytes
    qsizetype length = 0;
    bool ok = false;
    // A band taken over from the previous encode: its deflate lies in that PNG.
    const quint8 *reused = nullptr;
    qsizetype reusedSize = 0;

    const quint8 *data() const { return reused ? reused : deflate.data.get(); }
    qsizetype size() const { return reused ? reusedSize : deflate.size; }
};

// Where one band's deflate lies in a PNG, with what the joining needs of it.
struct BandSpan {
    qsizetype offset = 0;
    qsizetype size = 0;
    quint32 adler = 1;
    qsizetype length = 0;
};

// What an encode was made of: enough to tell whether the next picture's bands can be taken over.
struct EncodeRecord {
    QImage picture;
    ColourType type = ColourType::Rgba;
    PngFilter forced = PngFilter::Automatic; // the filter asked for, if any
    Plan plan;
    int rowsPerBand = 0;
    QByteArray png;
    QList<BandSpan> bands; // empty when a band had to be split over chunks
    int takenOver = 0;     // bands this encode took from the one before
};

// Only pictures whose rows are plain bytes are compared row by row.
bool comparableFormat(const QImage &image)
{
    return image.depth() >= 8 && image.depth() % 8 == 0 && image.colorCount() == 0;
}

class Encoder
{
public:
    Encoder(const QImage &image, ColourType type, const PngWriteOptions &options)
        : m_image(image), m_rows(image, type), m_width(image.width()), m_height(image.height()), m_type(type),
          m_parallel(options.parallel), m_forced(options.filter)
    {
        const qsizetype filteredRow = m_rows.rowBytes() + 1;
        m_rowsPerBand = int(std::clamp<qsizetype>(options.bandBytes / filteredRow, 1, m_height));
        m_bandCount = (m_height + m_rowsPerBand - 1) / m_rowsPerBand;
    }

    int bandCount() const { return m_bandCount; }
    int rowsPerBand() const { return m_rowsPerBand; }
    int takenOver() const { return m_takenOver; }
    ColourType type() const { return m_type; }
    const Plan &plan() const { return m_plan; }

    // Takes over the previous encode's bands wherever this picture's rows are the same (set after
    // the plan is chosen; the record must stay alive while bands are encoded).
    void reuseFrom(const EncodeRecord *previous)
    {
        m_previous = nullptr;
        if (!previous || previous->picture.isNull() || previous->bands.size() != m_bandCount)
            return;
        const QImage &old = previous->picture;
        if (old.size() != m_image.size() || old.format() != m_image.format() || !comparableFormat(m_image)
            || previous->type != m_type || !(previous->plan == m_plan) || previous->rowsPerBand != m_rowsPerBand)
            return;
        m_previous = previous;
    }

    // Tries every filter on the sample rows at the fast level (or only the one asked for), then the
    // best one at the strong level. The trials see nothing but the sample rows, so when those and
    // the rows above them are the same in the previous encode's picture, its plan is this one too
    // and the trials are skipped. False when memory runs out.
    bool choosePlan(const EncodeRecord *previous = nullptr)
    {
        const qsizetype rowBytes = m_rows.rowBytes();
        const int sampleRows = int(std::clamp<qsizetype>(kSampleBytes / (rowBytes + 1), 1, m_height));
        QList<std::pair<int, int>> groups; // first row, row count
        if (sampleRows >= m_height) {
            groups.append({0, m_height});
        } else {
            const int groupRows = std::min(kSampleGroupRows, sampleRows);
            const int groupCount = std::max(1, sampleRows / groupRows);
            for (int g = 0; g < groupCount; ++g) {
                const int first = groupCount == 1 ? (m_height - groupRows) / 2
                                                  : int(qint64(m_height - groupRows) * g / (groupCount - 1));
                groups.append({first, groupRows});
            }
        }
        if (samplesUnchangedSince(previous, groups)) {
            m_plan = previous->plan;
            return true;
        }

        // Each group packed with the row above it.
        qsizetype packedRows = 0, filteredRows = 0;
        for (const auto &group : std::as_const(groups)) {
            packedRows += group.second + 1;
            filteredRows += group.second;
        }
        Bytes packed;
        if (!packed.allocate(packedRows * rowBytes))
            return false;
        qsizetype at = 0;
        for (const auto &group : std::as_const(groups)) {
            if (!packRowsWithPrevious(group.first, group.second, packed.data.get() + at * rowBytes))
                return false;
            at += group.second + 1;
        }

        struct Trial {
            Filter filter;
            qsizetype size = 0;
            Bytes filtered;
        };
        auto tryFilter = [&](Filter filter) {
            Trial trial{filter, 0, Bytes()};
            Bytes scratch;
            if (!trial.filtered.allocate(filteredRows * (rowBytes + 1)) || !scratch.allocate(rowBytes))
                return trial;
            qsizetype in = 0, out = 0;
            for (const auto &group : std::as_const(groups)) {
                filterRows(filter, packed.data.get() + in * rowBytes, group.second, rowBytes, m_rows.channels(),
                           trial.filtered.data.get() + out * (rowBytes + 1), scratch.data.get());
                in += group.second + 1;
                out += group.second;
            }
            trial.size = deflateBytes(trial.filtered.data.get(), trial.filtered.size, kFastLevel).size;
            return trial;
        };
        QList<Filter> candidates(kCandidates.begin(), kCandidates.end());
        if (m_forced != PngFilter::Automatic)
            candidates = {Filter(int(m_forced) - int(PngFilter::None))};
        QList<Trial> trials(candidates.size());
        Trial *const tried = trials.data(); // detached once, before the threads write their own slots
        forEachIndex(m_parallel, int(candidates.size()), [&](int i) { tried[i] = tryFilter(candidates.at(i)); });

        // The two best at the fast level are tried at the strong level too, which ranks filters
        // differently on some pictures.
        QList<const Trial *> ranked;
        for (const Trial &trial : std::as_const(trials)) {
            if (trial.size == 0)
                return false;
            ranked.append(&trial);
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const Trial *a, const Trial *b) { return a->size < b->size; });
        const Trial *fast = ranked.first();
        const int strongTrials = int(std::min<qsizetype>(2, ranked.size()));
        std::array<qsizetype, 2> strongSizes{};
        forEachIndex(m_parallel, strongTrials, [&](int i) {
            strongSizes[size_t(i)] = deflateBytes(ranked.at(i)->filtered.data.get(), ranked.at(i)->filtered.size,
                                                  kStrongLevel)
                                         .size;
        });
        const Trial *strong = nullptr;
        qsizetype strongSize = 0;
        for (int i = 0; i < strongTrials; ++i) {
            if (strongSizes[size_t(i)] == 0)
                return false;
            if (!strong || strongSizes[size_t(i)] < strongSize) {
                strong = ranked.at(i);
                strongSize = strongSizes[size_t(i)];
            }
        }
        if (double(strongSize) <= double(fast->size) * (1.0 - kStrongGain)) {
            m_plan = {strong->filter, kStrongLevel};
        } else {
            m_plan = {fast->filter, kFastLevel};
        }
        return true;
    }

    Band encodeBand(int index) const
    {
        Band band;
        const qsizetype rowBytes = m_rows.rowBytes();
        const int first = index * m_rowsPerBand;
        const int rows = std::min(m_rowsPerBand, m_height - first);
        if (m_previous && sameRows(m_previous->picture, std::max(0, first - 1), first + rows)) {
            ++m_takenOver;
            const BandSpan &span = m_previous->bands.at(index);
            band.reused = reinterpret_cast<const quint8 *>(m_previous->png.constData()) + span.offset;
            band.reusedSize = span.size;
            band.adler = span.adler;
            band.length = span.length;
            band.ok = true;
            return band;
        }
        Bytes packed, filtered, scratch;
        if (!packed.allocate((rows + 1) * rowBytes) || !filtered.allocate(rows * (rowBytes + 1))
            || !scratch.allocate(rowBytes) || !packRowsWithPrevious(first, rows, packed.data.get()))
            return band;
        filterRows(m_plan.filter, packed.data.get(), rows, rowBytes, m_rows.channels(), filtered.data.get(),
                   scratch.data.get());
        packed = Bytes();
        band.length = filtered.size;
        band.adler = quint32(libdeflate_adler32(1, filtered.data.get(), size_t(filtered.size)));
        band.deflate = deflateBytes(filtered.data.get(), filtered.size, m_plan.level);
        filtered = Bytes();
        if (band.deflate.size == 0)
            return band;
        if (index + 1 < m_bandCount && !makeJoinable(band.deflate, band.length))
            return band;
        band.ok = true;
        return band;
    }

    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    // The previous encode had this kind of picture and plan choice, and every sample group and
    // the row above it are byte for byte what they were.
    bool samplesUnchangedSince(const EncodeRecord *previous, const QList<std::pair<int, int>> &groups) const
    {
        if (!previous || previous->picture.isNull() || previous->picture.size() != m_image.size()
            || previous->picture.format() != m_image.format() || !comparableFormat(m_image) || previous->type != m_type
            || previous->forced != m_forced)
            return false;
        for (const auto &group : groups)
            if (!sameRows(previous->picture, std::max(0, group.first - 1), group.first + group.second))
                return false;
        return true;
    }

    // Rows [from, to) hold the same bytes in both pictures (of one size and format).
    bool sameRows(const QImage &old, int from, int to) const
    {
        const size_t bytes = size_t(m_image.width()) * size_t(m_image.depth() / 8);
        for (int y = from; y < to; ++y)
            if (std::memcmp(old.constScanLine(y), m_image.constScanLine(y), bytes) != 0)
                return false;
        return true;
    }

    // Rows [first, first + count) after the row above the first (zeros at the top of the image).
    bool packRowsWithPrevious(int first, int count, quint8 *out) const
    {
        if (first == 0) {
            std::memset(out, 0, size_t(m_rows.rowBytes()));
            return m_rows.pack(0, count, out + m_rows.rowBytes());
        }
        return m_rows.pack(first - 1, count + 1, out);
    }

    const QImage &m_image;
    PixelRows m_rows;
    int m_width;
    int m_height;
    ColourType m_type;
    bool m_parallel;
    PngFilter m_forced;
    int m_rowsPerBand = 1;
    int m_bandCount = 1;
    Plan m_plan;
    const EncodeRecord *m_previous = nullptr;
    mutable std::atomic<int> m_takenOver{0};
};

// ---------------------------------------------------------------- chunks

using Sink = std::function<bool(const char *data, qsizetype size)>;

void appendBigEndian(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// One chunk: length, type, the parts of its data in order, CRC over type and data.
bool writeChunk(const Sink &sink, const char *type, std::initializer_list<QByteArrayView> parts)
{
    qsizetype length = 0;
    for (const QByteArrayView &part : parts)
        length += part.size();
    if (length > 0x7fffffff)
        return false;
    QByteArray head;
    appendBigEndian(head, quint32(length));
    head.append(type, 4);
    quint32 crc = quint32(libdeflate_crc32(0, type, 4));
    for (const QByteArrayView &part : parts)
        if (!part.isEmpty()) // libdeflate starts a new CRC when handed no buffer
            crc = quint32(libdeflate_crc32(crc, part.data(), size_t(part.size())));
    QByteArray tail;
    appendBigEndian(tail, crc);
    if (!sink(head.constData(), head.size()))
        return false;
    for (const QByteArrayView &part : parts)
        if (part.size() > 0 && !sink(part.data(), part.size()))
            return false;
    return sink(tail.constData(), tail.size());
}

// A PNG keyword: 1 to 79 printable Latin-1 characters, no leading, trailing or double spaces.
bool isKeyword(const QString &text)
{
    if (text.isEmpty() || text.size() > 79 || text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' '))
        || text.contains(QLatin1String("  ")))
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 0x20 && u <= 0x7e) || (u >= 0xa1 && u <= 0xff)))
            return false;
    }
    return true;
}

// The profile's name as a keyword: printable Latin-1 only, spaces collapsed, at most 79 characters.
QByteArray profileKeyword(const QString &name)
{
    QString cleaned;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool printable = (u > 0x20 && u <= 0x7e) || (u >= 0xa1 && u <= 0xff);
        if (printable)
            cleaned.append(c);
        else if (!cleaned.isEmpty() && !cleaned.endsWith(QLatin1Char(' ')))
            cleaned.append(QLatin1Char(' '));
    }
    cleaned = cleaned.left(79).trimmed();
    return cleaned.isEmpty() ? QByteArray("ICC Profile") : cleaned.toLatin1();
}

bool isLatin1Text(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!(u == 0x0a || (u >= 0x20 && u <= 0x7e) || (u >= 0xa1 && u <= 0xff)))
            return false;
    }
    return true;
}

bool writeTexts(const Sink &sink, const QList<PngText> &texts)
{
    for (const PngText &text : texts) {
        if (!isKeyword(text.key))
            continue;
        const QByteArray key = text.key.toLatin1();
        if (isLatin1Text(text.value)) {
            if (!writeChunk(sink, "tEXt", {key, QByteArrayView("\0", 1), text.value.toLatin1()}))
                return false;
            continue;
        }
        // Keyword, NUL, not compressed, compression method, empty language tag and translated
        // keyword each ended by NUL, then the text in UTF-8 (which holds no NUL in PNG).
        QByteArray value = text.value.toUtf8();
        value.replace('\0', QByteArray());
        if (!writeChunk(sink, "iTXt", {key, QByteArrayView("\0\0\0\0\0", 5), value}))
            return false;
    }
    return true;
}

bool writeIccProfile(const Sink &sink, const QByteArray &profile, const QString &name)
{
    const Compressor compressor(libdeflate_alloc_compressor(9));
    if (!compressor)
        return false;
    QByteArray compressed(qsizetype(libdeflate_zlib_compress_bound(compressor.get(), size_t(profile.size()))),
                          Qt::Uninitialized);
    const size_t n = libdeflate_zlib_compress(compressor.get(), profile.constData(), size_t(profile.size()),
                                              compressed.data(), size_t(compressed.size()));
    if (n == 0)
        return false;
    compressed.truncate(qsizetype(n));
    return writeChunk(sink, "iCCP", {profileKeyword(name), QByteArrayView("\0\0", 2), compressed});
}

// The zlib header of the stream: deflate with a 32 KiB window and the level's hint.
QByteArray zlibHeader(int level)
{
    const int hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const int cmf = 0x78;
    int flg = hint << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    const char bytes[2] = {char(cmf), char(flg)};
    return QByteArray(bytes, 2);
}

ColourType colourTypeFor(const QImage &image, bool greyAllowed, bool parallel, bool *ok)
{
    *ok = true;
    if (image.format() == QImage::Format_Grayscale8)
        return ColourType::Grey;
    constexpr int kTraitRows = 256;
    const int height = image.height();
    QList<int> starts;
    for (int y = 0; y < height; y += kTraitRows)
        starts.append(y);
    auto traitsAt = [&](int y) { return traitsOf(image, y, std::min(kTraitRows, height - y)); };
    QList<Traits> parts(starts.size());
    Traits *const found = parts.data();
    forEachIndex(parallel, int(starts.size()), [&](int i) { found[i] = traitsAt(starts.at(i)); });
    Traits all;
    for (const Traits &part : std::as_const(parts)) {
        all.failed = all.failed || part.failed;
        all.opaque = all.opaque && part.opaque;
        all.grey = all.grey && part.grey;
    }
    if (all.failed)
        *ok = false;
    const bool grey = greyAllowed && all.grey;
    if (all.opaque)
        return grey ? ColourType::Grey : ColourType::Rgb;
    return grey ? ColourType::GreyAlpha : ColourType::Rgba;
}

// Writes the PNG through the sink. With a previous record, bands whose rows did not change are
// taken from it; with `made`, what this encode was made of is recorded there (its png left empty).
bool writePngTo(const Sink &output, const QImage &image, const PngWriteOptions &options, QString *failure,
                const EncodeRecord *previous = nullptr, EncodeRecord *made = nullptr)
{
    if (image.isNull()) {
        *failure = QStringLiteral("画像がありません");
        return false;
    }
    bool ok = true;
    const ColourType type = colourTypeFor(image, options.iccProfile.isEmpty(), options.parallel, &ok);
    Encoder encoder(image, type, options);
    if (!ok || !encoder.choosePlan(previous)) {
        *failure = kNoMemory;
        return false;
    }
    encoder.reuseFrom(previous);
    qsizetype written = 0;
    const Sink sink = [&output, &written](const char *data, qsizetype size) {
        written += size;
        return output(data, size);
    };
    QList<BandSpan> spans;
    bool spansWhole = true;

    static constexpr char kSignature[] = {char(0x89), 'P', 'N', 'G', '\r', '\n', char(0x1a), '\n'};
    if (!sink(kSignature, 8))
        return false;
    QByteArray header;
    appendBigEndian(header, quint32(encoder.width()));
    appendBigEndian(header, quint32(encoder.height()));
    header.append(char(8));           // bit depth
    header.append(char(quint8(type)));
    header.append(3, char(0));        // deflate, adaptive filtering, no interlace
    if (!writeChunk(sink, "IHDR", {header}))
        return false;
    if (!options.iccProfile.isEmpty() && !writeIccProfile(sink, options.iccProfile, options.iccName))
        return false;
    if (!writeTexts(sink, options.texts))
        return false;

    // The bands in waves of a few per pool thread, written in order as each wave is done, so the
    // compressed picture is never held whole.
    const int count = encoder.bandCount();
    const int wave = options.parallel ? std::max(1, 2 * QThreadPool::globalInstance()->maxThreadCount()) : 1;
    const QByteArray zlibStart = zlibHeader(encoder.plan().level);
    quint32 adler = 1;
    for (int start = 0; start < count; start += wave) {
        QList<Band> bands(std::min(count, start + wave) - start);
        Band *const encoded = bands.data();
        forEachIndex(options.parallel, int(bands.size()), [&](int i) { encoded[i] = encoder.encodeBand(start + i); });
        for (qsizetype i = 0; i < bands.size(); ++i) {
            const Band &band = bands.at(i);
            const int index = start + int(i);
            if (!band.ok) {
                *failure = kNoMemory;
                return false;
            }
            adler = index == 0 ? band.adler : quint32(adler32_combine(adler, band.adler, z_off_t(band.length)));
            QByteArray trailer;
            if (index + 1 == count)
                appendBigEndian(trailer, adler);
            const QByteArrayView prefix = index == 0 ? QByteArrayView(zlibStart) : QByteArrayView();
            // A band's data is one IDAT chunk, cut only where a chunk could not hold it.
            const auto *data = reinterpret_cast<const char *>(band.data());
            const qsizetype size = band.size();
            if (size <= kMaxChunkData) // after the chunk's length and type and the zlib header
                spans.append({written + 8 + prefix.size(), size, band.adler, band.length});
            else
                spansWhole = false;
            qsizetype at = 0;
            do {
                const qsizetype piece = std::min(kMaxChunkData, size - at);
                const bool firstPiece = at == 0;
                const bool lastPiece = at + piece == size;
                if (!writeChunk(sink, "IDAT",
                                {firstPiece ? prefix : QByteArrayView(), QByteArrayView(data + at, piece),
                                 lastPiece ? QByteArrayView(trailer) : QByteArrayView()}))
                    return false;
                at += piece;
            } while (at < size);
        }
    }
    if (!writeChunk(sink, "IEND", {}))
        return false;
    if (made) {
        made->picture = image;
        made->type = type;
        made->forced = options.filter;
        made->plan = encoder.plan();
        made->rowsPerBand = encoder.rowsPerBand();
        made->bands = spansWhole ? spans : QList<BandSpan>();
        made->takenOver = encoder.takenOver();
    }
    return true;
}

} // namespace

class PngReuse
{
public:
    EncodeRecord last() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_last;
    }
    void keep(EncodeRecord record)
    {
        const QMutexLocker lock(&m_mutex);
        m_last = std::move(record);
    }

private:
    mutable QMutex m_mutex;
    EncodeRecord m_last;
};

std::shared_ptr<PngReuse> makePngReuse()
{
    return std::make_shared<PngReuse>();
}

int pngBandsTakenOver(const PngReuse &reuse)
{
    return reuse.last().takenOver;
}

QByteArray encodePng(const QImage &image, const PngWriteOptions &options)
{
    QByteArray bytes;
    QString failure;
    const Sink sink = [&bytes](const char *data, qsizetype size) {
        bytes.append(data, size);
        return true;
    };
    // The previous encode stays alive (its picture and PNG) until this one no longer needs it.
    const EncodeRecord previous = options.reuse ? options.reuse->last() : EncodeRecord();
    EncodeRecord made;
    if (!writePngTo(sink, image, options, &failure, options.reuse ? &previous : nullptr,
                    options.reuse ? &made : nullptr))
        return QByteArray();
    bytes.squeeze();
    if (options.reuse) {
        made.png = bytes;
        options.reuse->keep(std::move(made));
    }
    return bytes;
}

bool writePng(QIODevice &device, const QImage &image, const PngWriteOptions &options, QString *error)
{
    QString failure;
    const Sink sink = [&device](const char *data, qsizetype size) { return device.write(data, size) == size; };
    if (writePngTo(sink, image, options, &failure))
        return true;
    if (error)
        *error = failure.isEmpty() ? device.errorString() : failure;
    return false;
}

} // namespace Canvas

// The colour adjustment engine: settings compiled once into a read-only program, then applied
// pixel by pixel in a fixed order of steps.
#include "raster/adjustments.h"
#include "raster/curves.h"
#include "raster/hslshift.h"
#include "raster/parallel.h"

#include <QColor>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Canvas {

namespace {

constexpr double kRedLuma = 0.299;
constexpr double kGreenLuma = 0.587;
constexpr double kBlueLuma = 0.114;

inline double luma(double r, double g, double b)
{
    return kRedLuma * r + kGreenLuma * g + kBlueLuma * b;
}

inline double clamp01(double x)
{
    return std::clamp(x, 0.0, 1.0);
}

// clamp(lround(x x 255), 0, 255) without the library call: for v in 0..255 the integer part and
// the exact remainder decide the rounding (half away from zero), as lround does.
inline int toByte(double x)
{
    const double v = x * 255.0;
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    const int whole = int(v);
    return whole + (v - whole >= 0.5 ? 1 : 0);
}

// A number inside a nested map or list: a value that does not convert counts as 0; a missing
// value gives the fallback and a value that is not finite gives nonFinite; the rest is clamped.
double nestedNumber(const QVariant &value, double minimum, double maximum, double fallback, double nonFinite)
{
    if (!value.isValid())
        return fallback;
    bool ok = false;
    double number = value.toDouble(&ok);
    if (!ok)
        number = 0.0;
    if (!std::isfinite(number))
        return nonFinite;
    return std::clamp(number, minimum, maximum);
}

bool exposureActive(const AdjustmentProgram &p)
{
    return p.exposure != 0.0 || p.offset != 0.0 || p.gammaCorrection != 1.0;
}

bool hslActive(const AdjustmentProgram &p)
{
    return p.hue != 0.0 || p.saturation != 0.0 || p.lightness != 0.0;
}

// ---- the steps ---------------------------------------------------------------------------------

// Steps 3 to 7 for one channel byte that has already been through the tables.
double channelSteps(int value, const AdjustmentProgram &p)
{
    double x = value / 255.0;
    if (exposureActive(p))
        x = exposureChannel(x, p);
    if (p.brightness != 0.0)
        x += p.brightness;
    if (p.contrast != 0.0) {
        const double k = p.contrast > 0.0 ? 1.0 / (1.0 - 0.99 * p.contrast) : 1.0 + p.contrast;
        x = (x - 0.5) * k + 0.5;
    }
    return clamp01(x);
}

inline void maxMidMin(double r, double g, double b, double &mx, double &mid, double &mn)
{
    mx = std::max({r, g, b});
    mn = std::min({r, g, b});
    mid = r + g + b - mx - mn;
}

Q_ALWAYS_INLINE void stepVibrance(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double s = mx > 0.0 ? (mx - mn) / mx : 0.0;
    const double k = 1.0 + (p.vibrance > 0.0 ? p.vibrance * (1.0 - s) * (1.0 - s) : p.vibrance);
    const double l = luma(r, g, b);
    r = clamp01((r - l) * k + l);
    g = clamp01((g - l) * k + l);
    b = clamp01((b - l) * k + l);
}

Q_ALWAYS_INLINE void stepTemperature(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const double l = luma(r, g, b);
    r *= 1.0 + 0.25 * p.temperature;
    g *= 1.0 - 0.3 * p.tint;
    b *= 1.0 - 0.25 * p.temperature;
    setLuminosity(r, g, b, l);
}

Q_ALWAYS_INLINE void stepColorBalance(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const double l = luma(r, g, b);
    const double ws = std::clamp(1.0 - 2.5 * l, 0.0, 1.0) * 0.7 + (1.0 - l) * (1.0 - l) * 0.3;
    const double wm = 4.0 * l * (1.0 - l);
    const double wh = std::clamp(2.5 * l - 1.5, 0.0, 1.0) * 0.7 + l * l * 0.3;
    const auto &cb = p.colorBalance;
    r += 0.35 * (ws * cb[0] + wm * cb[3] + wh * cb[6]);
    g += 0.35 * (ws * cb[1] + wm * cb[4] + wh * cb[7]);
    b += 0.35 * (ws * cb[2] + wm * cb[5] + wh * cb[8]);
    if (p.colorBalancePreserveLuminosity)
        setLuminosity(r, g, b, l);
    r = clamp01(r);
    g = clamp01(g);
    b = clamp01(b);
}

void stepSelectiveColor(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    double mx, mid, mn;
    maxMidMin(r, g, b, mx, mid, mn);
    const double weights[9] = {
        r == mx ? mx - mid : 0.0,
        b == mn ? mid - mn : 0.0,
        g == mx ? mx - mid : 0.0,
        r == mn ? mid - mn : 0.0,
        b == mx ? mx - mid : 0.0,
        g == mn ? mid - mn : 0.0,
        mn > 0.5 ? 2.0 * (mn - 0.5) : 0.0,
        std::clamp(1.0 - (std::abs(mn - 0.5) + std::abs(mx - 0.5)), 0.0, 1.0),
        mx < 0.5 ? 2.0 * (0.5 - mx) : 0.0,
    };
    double nr = r, ng = g, nb = b;
    for (int range = 0; range < 9; ++range) {
        const double w = weights[range];
        if (!(w > 0.0))
            continue;
        const double *v = p.selectiveColor.data() + range * 4;
        const double k = v[3];
        if (const double d = k + v[0]; d != 0.0)
            nr -= w * d * (d > 0.0 ? r : 1.0 - r);
        if (const double d = k + v[1]; d != 0.0)
            ng -= w * d * (d > 0.0 ? g : 1.0 - g);
        if (const double d = k + v[2]; d != 0.0)
            nb -= w * d * (d > 0.0 ? b : 1.0 - b);
    }
    r = clamp01(nr);
    g = clamp01(ng);
    b = clamp01(nb);
}

Q_ALWAYS_INLINE void stepChannelMixer(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const auto &m = p.channelMixer;
    const double nr = clamp01(r * m[0] + g * m[1] + b * m[2] + m[3]);
    const double ng = clamp01(r * m[4] + g * m[5] + b * m[6] + m[7]);
    const double nb = clamp01(r * m[8] + g * m[9] + b * m[10] + m[11]);
    r = nr;
    g = p.monochrome ? nr : ng;
    b = p.monochrome ? nr : nb;
}

Q_ALWAYS_INLINE void stepBlackWhite(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    double mx, mid, mn;
    maxMidMin(r, g, b, mx, mid, mn);
    const auto &w = p.blackWhite;
    const double primary = r == mx ? w[0] : (g == mx ? w[2] : w[4]);
    const double secondary = b == mn ? w[1] : (r == mn ? w[3] : w[5]);
    const double grey = clamp01(mn + (mid - mn) * secondary + (mx - mid) * primary);
    r = g = b = grey;
}

Q_ALWAYS_INLINE void stepGrayscale(double &r, double &g, double &b)
{
    r = g = b = luma(r, g, b);
}

Q_ALWAYS_INLINE void stepPhotoFilter(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const double l = luma(r, g, b);
    const double d = p.density;
    r = r * p.filterRed * d * 1.6 + (1.0 - d) * r;
    g = g * p.filterGreen * d * 1.6 + (1.0 - d) * g;
    b = b * p.filterBlue * d * 1.6 + (1.0 - d) * b;
    if (p.photoFilterPreserveLuminosity)
        setLuminosity(r, g, b, l);
    r = clamp01(r);
    g = clamp01(g);
    b = clamp01(b);
}

Q_ALWAYS_INLINE void stepGradientMap(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    int i = toByte(luma(r, g, b));
    if (p.gradientReverse)
        i = 255 - i;
    const QRgb c = p.gradientTable.at(i);
    r = qRed(c) / 255.0;
    g = qGreen(c) / 255.0;
    b = qBlue(c) / 255.0;
}

Q_ALWAYS_INLINE void stepLut(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const int n = p.lutSize;
    const double s = n - 1;
    const auto *bytes = reinterpret_cast<const uchar *>(p.lut.constData());
    int index[3];
    double frac[3];
    const double in[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const double x = s * in[c];
        index[c] = std::clamp(int(x), 0, n - 2); // x is not negative, so int() truncates
        frac[c] = x - index[c];
    }
    double mixed[3] = {0.0, 0.0, 0.0};
    for (int db = 0; db < 2; ++db) {
        const double wb = db ? frac[2] : 1.0 - frac[2];
        for (int dg = 0; dg < 2; ++dg) {
            const double wg = dg ? frac[1] : 1.0 - frac[1];
            const uchar *entry = bytes + 3 * (((index[2] + db) * n + index[1] + dg) * n + index[0]);
            const double w0 = (1.0 - frac[0]) * wg * wb;
            const double w1 = frac[0] * wg * wb;
            for (int c = 0; c < 3; ++c)
                mixed[c] += entry[c] * w0 + entry[3 + c] * w1;
        }
    }
    r += (mixed[0] / 255.0 - r) * p.lutAmount;
    g += (mixed[1] / 255.0 - g) * p.lutAmount;
    b += (mixed[2] / 255.0 - b) * p.lutAmount;
}

Q_ALWAYS_INLINE void stepPosterize(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    const double steps = p.posterizeLevels - 1;
    r = std::round(r * steps) / steps;
    g = std::round(g * steps) / steps;
    b = std::round(b * steps) / steps;
}

Q_ALWAYS_INLINE void stepThreshold(double &r, double &g, double &b, const AdjustmentProgram &p)
{
    r = g = b = luma(r, g, b) * 255.0 >= p.threshold ? 1.0 : 0.0;
}

Q_ALWAYS_INLINE void stepInvert(double &r, double &g, double &b)
{
    r = 1.0 - r;
    g = 1.0 - g;
    b = 1.0 - b;
}

// Which of steps 8 to 21 a program runs.
struct ActiveSteps {
    bool hsl, vibrance, temperature, colorBalance, selectiveColor, channelMixer, blackWhite, grayscale,
        photoFilter, gradientMap, lut, posterize, threshold, invert;

    explicit ActiveSteps(const AdjustmentProgram &p)
        : hsl(hslActive(p)), vibrance(p.vibrance != 0.0), temperature(p.temperature != 0.0 || p.tint != 0.0),
          colorBalance(p.colorBalanceOn), selectiveColor(p.selectiveColorOn), channelMixer(p.channelMixerOn),
          blackWhite(p.blackWhiteOn), grayscale(p.grayscale), photoFilter(p.photoFilterOn),
          gradientMap(!p.gradientTable.isEmpty()), lut(p.lutSize > 0), posterize(p.posterizeLevels >= 2),
          threshold(p.threshold >= 0), invert(p.invert)
    {
    }

    bool any() const
    {
        return hsl || vibrance || temperature || colorBalance || selectiveColor || channelMixer || blackWhite
               || grayscale || photoFilter || gradientMap || lut || posterize || threshold || invert;
    }
};

// Steps 8 to 21 for one pixel, on straight colour in 0..1.
void colourSteps(double &r, double &g, double &b, const AdjustmentProgram &p, const ActiveSteps &on)
{
    if (on.hsl)
        shiftHsl(r, g, b, HslShift{p.hue, p.saturation, p.lightness});
    if (on.vibrance)
        stepVibrance(r, g, b, p);
    if (on.temperature)
        stepTemperature(r, g, b, p);
    if (on.colorBalance)
        stepColorBalance(r, g, b, p);
    if (on.selectiveColor)
        stepSelectiveColor(r, g, b, p);
    if (on.channelMixer)
        stepChannelMixer(r, g, b, p);
    if (on.blackWhite)
        stepBlackWhite(r, g, b, p);
    if (on.grayscale)
        stepGrayscale(r, g, b);
    if (on.photoFilter)
        stepPhotoFilter(r, g, b, p);
    if (on.gradientMap)
        stepGradientMap(r, g, b, p);
    if (on.lut)
        stepLut(r, g, b, p);
    if (on.posterize)
        stepPosterize(r, g, b, p);
    if (on.threshold)
        stepThreshold(r, g, b, p);
    if (on.invert)
        stepInvert(r, g, b);
}

// A chunk of pixels in straight colour, one array per channel, so that each active step runs as
// one loop of fixed length over the chunk.
constexpr int kChunk = 64;

struct Chunk {
    alignas(64) double r[kChunk];
    alignas(64) double g[kChunk];
    alignas(64) double b[kChunk];
};

template <typename Step>
Q_ALWAYS_INLINE void overChunk(Chunk &c, Step step)
{
    for (int i = 0; i < kChunk; ++i)
        step(c.r[i], c.g[i], c.b[i]);
}

// toByte over one channel of a chunk.
void chunkToBytes(const double *values, int *bytes)
{
#if defined(__SSE2__)
    const __m128d full = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
    for (int i = 0; i < kChunk; i += 2) {
        // max(v, 0) also maps a NaN to 0, as toByte does.
        const __m128d v = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_load_pd(values + i), full), _mm_setzero_pd()), full);
        const __m128i whole = _mm_cvttpd_epi32(v);
        const __m128d up = _mm_cmpge_pd(_mm_sub_pd(v, _mm_cvtepi32_pd(whole)), half);
        // The comparison mask is -1 per lane: subtracting it adds one.
        const __m128i upInt = _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + i), _mm_sub_epi32(whole, upInt));
    }
#else
    for (int i = 0; i < kChunk; ++i)
        bytes[i] = toByte(values[i]);
#endif
}

void colourStepsChunk(Chunk &c, const AdjustmentProgram &p, const ActiveSteps &on)
{
    using D = double &;
    if (on.hsl)
        shiftHslBlock(c.r, c.g, c.b, kChunk, HslShift{p.hue, p.saturation, p.lightness});
    if (on.vibrance)
        overChunk(c, [&p](D r, D g, D b) { stepVibrance(r, g, b, p); });
    if (on.temperature)
        overChunk(c, [&p](D r, D g, D b) { stepTemperature(r, g, b, p); });
    if (on.colorBalance)
        overChunk(c, [&p](D r, D g, D b) { stepColorBalance(r, g, b, p); });
    if (on.selectiveColor)
        overChunk(c, [&p](D r, D g, D b) { stepSelectiveColor(r, g, b, p); });
    if (on.channelMixer)
        overChunk(c, [&p](D r, D g, D b) { stepChannelMixer(r, g, b, p); });
    if (on.blackWhite)
        overChunk(c, [&p](D r, D g, D b) { stepBlackWhite(r, g, b, p); });
    if (on.grayscale)
        overChunk(c, [](D r, D g, D b) { stepGrayscale(r, g, b); });
    if (on.photoFilter)
        overChunk(c, [&p](D r, D g, D b) { stepPhotoFilter(r, g, b, p); });
    if (on.gradientMap)
        overChunk(c, [&p](D r, D g, D b) { stepGradientMap(r, g, b, p); });
    if (on.lut)
        overChunk(c, [&p](D r, D g, D b) { stepLut(r, g, b, p); });
    if (on.posterize)
        overChunk(c, [&p](D r, D g, D b) { stepPosterize(r, g, b, p); });
    if (on.threshold)
        overChunk(c, [&p](D r, D g, D b) { stepThreshold(r, g, b, p); });
    if (on.invert)
        overChunk(c, [](D r, D g, D b) { stepInvert(r, g, b); });
}

inline QRgb finish(double r, double g, double b, int alpha)
{
    return qPremultiply(qRgba(toByte(r), toByte(g), toByte(b), alpha));
}

// ---- compiling ---------------------------------------------------------------------------------

void compileTables(const QVariantMap &settings, AdjustmentProgram &p)
{
    bool levelsOn = false;
    double inBlack = 0.0, inWhite = 255.0, gamma = 1.0, outBlack = 0.0, outWhite = 255.0;
    const QVariantMap levels = settings.value(QStringLiteral("levels")).toMap();
    if (!levels.isEmpty()) {
        inBlack = nestedNumber(levels.value(QStringLiteral("inBlack")), 0.0, 254.0, 0.0, 0.0);
        inWhite = nestedNumber(levels.value(QStringLiteral("inWhite")), inBlack + 1.0, 255.0, 255.0, 255.0);
        gamma = nestedNumber(levels.value(QStringLiteral("gamma")), 0.1, 10.0, 1.0, 1.0);
        outBlack = nestedNumber(levels.value(QStringLiteral("outBlack")), 0.0, 255.0, 0.0, 0.0);
        outWhite = nestedNumber(levels.value(QStringLiteral("outWhite")), 0.0, 255.0, 255.0, 255.0);
        levelsOn = inBlack != 0.0 || inWhite != 255.0 || gamma != 1.0 || outBlack != 0.0 || outWhite != 255.0;
    }

    const QVariantMap curves = settings.value(QStringLiteral("curves")).toMap();
    const QList<QPointF> master = parseCurvePoints(curves.value(QStringLiteral("master")));
    const QList<QPointF> channel[3] = {parseCurvePoints(curves.value(QStringLiteral("red"))),
                                       parseCurvePoints(curves.value(QStringLiteral("green"))),
                                       parseCurvePoints(curves.value(QStringLiteral("blue")))};
    const bool curvesOn = !master.isEmpty() || !channel[0].isEmpty() || !channel[1].isEmpty() || !channel[2].isEmpty();

    std::array<uchar, 256> *tables[3] = {&p.redTable, &p.greenTable, &p.blueTable};
    for (int i = 0; i < 256; ++i)
        for (auto *table : tables)
            (*table)[i] = uchar(i);
    if (!levelsOn && !curvesOn)
        return;
    p.tablesOn = true;
    for (int i = 0; i < 256; ++i) {
        double v = i / 255.0;
        if (levelsOn) {
            const double n = std::clamp((i - inBlack) / (inWhite - inBlack), 0.0, 1.0);
            v = (std::pow(n, 1.0 / gamma) * (outWhite - outBlack) + outBlack) / 255.0;
        }
        const double m = clamp01(Fx::curveValue(master, v));
        for (int c = 0; c < 3; ++c)
            (*tables[c])[i] = uchar(toByte(Fx::curveValue(channel[c], m)));
    }
}

// The first N numbers of a list as shifts of -1..1; missing elements and values that are not
// finite give 0.
template <size_t N>
void readShifts(const QVariant &value, double *out)
{
    const QVariantList list = value.toList();
    for (size_t k = 0; k < N; ++k)
        out[k] = k < size_t(list.size()) ? nestedNumber(list.at(qsizetype(k)), -100.0, 100.0, 0.0, 0.0) / 100.0 : 0.0;
}

void compileGradient(const QVariantMap &map, AdjustmentProgram &p)
{
    struct Stop {
        double position;
        QColor color;
    };
    QList<Stop> stops;
    for (const QVariant &entry : map.value(QStringLiteral("stops")).toList()) {
        const QVariantList pair = entry.toList();
        if (pair.size() != 2)
            continue;
        const QColor color = QColor::fromString(pair.at(1).toString());
        const double position = pair.at(0).toDouble();
        if (!color.isValid() || !std::isfinite(position))
            continue;
        stops.append(Stop{std::clamp(position, 0.0, 1.0), color});
    }
    std::stable_sort(stops.begin(), stops.end(),
                     [](const Stop &a, const Stop &b) { return a.position < b.position; });
    if (stops.size() < 2)
        stops = {Stop{0.0, QColor(0, 0, 0)}, Stop{1.0, QColor(255, 255, 255)}};
    const qsizetype count = stops.size();
    p.gradientTable.resize(256);
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        qsizetype k = 0;
        while (k < count - 2 && t > stops.at(k + 1).position)
            ++k;
        const Stop &s0 = stops.at(k);
        const Stop &s1 = stops.at(k + 1);
        const double f = s1.position > s0.position ? std::clamp((t - s0.position) / (s1.position - s0.position), 0.0, 1.0)
                                                   : 0.0;
        auto mix = [f](int c0, int c1) { return int(std::trunc(c0 + (c1 - c0) * f + 0.5)); };
        p.gradientTable[i] = qRgba(mix(s0.color.red(), s1.color.red()), mix(s0.color.green(), s1.color.green()),
                                   mix(s0.color.blue(), s1.color.blue()), 255);
    }
    p.gradientReverse = map.value(QStringLiteral("reverse")).toBool();
}

void compileRowTables(AdjustmentProgram &p)
{
    const std::array<uchar, 256> *tables[3] = {&p.redTable, &p.greenTable, &p.blueTable};
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i) {
            const double x = channelSteps(p.tablesOn ? (*tables[c])[i] : i, p);
            p.channelValue[c][i] = x;
            p.channelByte[c][i] = uchar(toByte(x));
        }
    }
    p.channelOnly = !ActiveSteps(p).any();
}

// Rows per parallel band: about 32K pixels, enough work to outweigh handing a band out.
int rowsPerBand(int width)
{
    return std::max(1, 32768 / std::max(1, width));
}

} // namespace

double adjustNumber(const QVariantMap &settings, const QString &key, double minimum, double maximum, double fallback)
{
    const auto it = settings.constFind(key);
    if (it == settings.constEnd())
        return fallback;
    bool ok = false;
    const double value = it->toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return fallback;
    return std::clamp(value, minimum, maximum);
}

AdjustmentProgram compileAdjustment(const AdjustmentSettings &record)
{
    // The readers below take the record as a variant map: numbers written as text convert, and a
    // value that is not a number (null included) counts as missing or 0 as each reader says.
    const QVariantMap settings = record.toVariantMap();
    AdjustmentProgram p;
    compileTables(settings, p);

    auto percent = [&settings](const char *key) {
        return adjustNumber(settings, QLatin1String(key), -100.0, 100.0, 0.0) / 100.0;
    };
    p.brightness = percent("brightness");
    p.contrast = percent("contrast");
    p.hue = adjustNumber(settings, QStringLiteral("hue"), -180.0, 180.0, 0.0);
    p.saturation = percent("saturation");
    p.lightness = percent("lightness");
    p.grayscale = settings.value(QStringLiteral("grayscale")).toBool();
    p.invert = settings.value(QStringLiteral("invert")).toBool();
    p.exposure = adjustNumber(settings, QStringLiteral("exposure"), -5.0, 5.0, 0.0);
    p.offset = adjustNumber(settings, QStringLiteral("offset"), -0.5, 0.5, 0.0);
    p.gammaCorrection = adjustNumber(settings, QStringLiteral("gammaCorrection"), 0.1, 9.99, 1.0);
    p.vibrance = percent("vibrance");
    p.temperature = percent("temperature");
    p.tint = percent("tint");

    const QVariantMap balance = settings.value(QStringLiteral("colorBalance")).toMap();
    readShifts<3>(balance.value(QStringLiteral("shadows")), p.colorBalance.data());
    readShifts<3>(balance.value(QStringLiteral("midtones")), p.colorBalance.data() + 3);
    readShifts<3>(balance.value(QStringLiteral("highlights")), p.colorBalance.data() + 6);
    p.colorBalancePreserveLuminosity = balance.value(QStringLiteral("preserveLuminosity"), true).toBool();
    p.colorBalanceOn = std::any_of(p.colorBalance.begin(), p.colorBalance.end(), [](double v) { return v != 0.0; });

    const QVariantMap selective = settings.value(QStringLiteral("selectiveColor")).toMap();
    static const char *const ranges[9] = {"reds",  "yellows", "greens",   "cyans", "blues",
                                          "magentas", "whites", "neutrals", "blacks"};
    for (int k = 0; k < 9; ++k)
        readShifts<4>(selective.value(QLatin1String(ranges[k])), p.selectiveColor.data() + 4 * k);
    p.selectiveColorOn =
        std::any_of(p.selectiveColor.begin(), p.selectiveColor.end(), [](double v) { return v != 0.0; });

    const QVariantMap mixer = settings.value(QStringLiteral("channelMixer")).toMap();
    if (!mixer.isEmpty()) {
        p.channelMixerOn = true;
        static const char *const outputs[3] = {"red", "green", "blue"};
        for (int row = 0; row < 3; ++row) {
            const QVariantList list = mixer.value(QLatin1String(outputs[row])).toList();
            for (int k = 0; k < 4; ++k) {
                const double fallback = k == row ? 100.0 : 0.0;
                const double v = k < list.size() ? nestedNumber(list.at(k), -200.0, 200.0, fallback, fallback) : fallback;
                p.channelMixer[size_t(row * 4 + k)] = v / 100.0;
            }
        }
        p.monochrome = mixer.value(QStringLiteral("monochrome")).toBool();
    }

    const QVariantMap blackWhite = settings.value(QStringLiteral("blackWhite")).toMap();
    if (!blackWhite.isEmpty()) {
        p.blackWhiteOn = true;
        static const char *const names[6] = {"reds", "yellows", "greens", "cyans", "blues", "magentas"};
        static const double defaults[6] = {40, 60, 40, 60, 20, 80};
        for (int k = 0; k < 6; ++k)
            p.blackWhite[size_t(k)] =
                nestedNumber(blackWhite.value(QLatin1String(names[k])), -200.0, 300.0, defaults[k], defaults[k]) / 100.0;
    }

    const QVariantMap filter = settings.value(QStringLiteral("photoFilter")).toMap();
    if (!filter.isEmpty()) {
        const QColor color = QColor::fromString(filter.value(QStringLiteral("color"), QStringLiteral("#ec8a00")).toString());
        if (color.isValid()) {
            p.filterRed = color.redF();
            p.filterGreen = color.greenF();
            p.filterBlue = color.blueF();
        } else {
            p.filterRed = 0.93;
            p.filterGreen = 0.54;
            p.filterBlue = 0.0;
        }
        p.density = adjustNumber(filter, QStringLiteral("density"), 0.0, 100.0, 25.0) / 100.0;
        p.photoFilterPreserveLuminosity = filter.value(QStringLiteral("preserveLuminosity"), true).toBool();
        p.photoFilterOn = p.density > 0.0;
    }

    const QVariantMap gradient = settings.value(QStringLiteral("gradientMap")).toMap();
    if (!gradient.isEmpty())
        compileGradient(gradient, p);

    int levels = int(adjustNumber(settings, QStringLiteral("posterize"), 0.0, 255.0, 0.0));
    if (levels == 1)
        levels = 2;
    p.posterizeLevels = levels >= 2 ? levels : 0;
    if (settings.contains(QStringLiteral("threshold")))
        p.threshold = int(adjustNumber(settings, QStringLiteral("threshold"), 1.0, 255.0, 128.0));

    const QVariantMap lut = settings.value(QStringLiteral("lut")).toMap();
    const int size = int(adjustNumber(lut, QStringLiteral("size"), 0.0, 65.0, 0.0));
    if (size > 1) {
        const QByteArray bytes = QByteArray::fromBase64(lut.value(QStringLiteral("data")).toString().toLatin1());
        if (bytes.size() == qsizetype(size) * size * size * 3) {
            p.lutSize = size;
            p.lut = bytes;
            p.lutAmount = adjustNumber(lut, QStringLiteral("amount"), 0.0, 100.0, 100.0) / 100.0;
        }
    }

    compileRowTables(p);
    return p;
}

QRgb applyAdjustmentPixel(QRgb pixel, const AdjustmentProgram &p)
{
    const int alpha = qAlpha(pixel);
    if (alpha == 0)
        return pixel;
    const QRgb straight = qUnpremultiply(pixel);
    int red = qRed(straight), green = qGreen(straight), blue = qBlue(straight);
    if (p.tablesOn) {
        red = p.redTable[size_t(red)];
        green = p.greenTable[size_t(green)];
        blue = p.blueTable[size_t(blue)];
    }
    double r = channelSteps(red, p);
    double g = channelSteps(green, p);
    double b = channelSteps(blue, p);
    colourSteps(r, g, b, p, ActiveSteps(p));
    return finish(r, g, b, alpha);
}

void applyAdjustmentRow(const QRgb *in, QRgb *out, int count, const AdjustmentProgram &p)
{
    const auto &value = p.channelValue;
    const auto &byte = p.channelByte;
    if (p.channelOnly) {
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
        for (int i = 0; i < n; ++i) {
            const QRgb pixel = in[start + i];
            const QRgb s = qAlpha(pixel) == 255 ? pixel : qUnpremultiply(pixel);
            chunk.r[i] = value[0][qRed(s)];
            chunk.g[i] = value[1][qGreen(s)];
            chunk.b[i] = value[2][qBlue(s)];
        }
        for (int i = n; i < kChunk; ++i)
            chunk.r[i] = chunk.g[i] = chunk.b[i] = 0.0;
        colourStepsChunk(chunk, p, on);
        alignas(16) int bytes[3][kChunk];
        chunkToBytes(chunk.r, bytes[0]);
        chunkToBytes(chunk.g, bytes[1]);
        chunkToBytes(chunk.b, bytes[2]);
        for (int i = 0; i < n; ++i) {
            const QRgb pixel = in[start + i];
            const int alpha = qAlpha(pixel);
            const QRgb straight = qRgba(bytes[0][i], bytes[1][i], bytes[2][i], alpha);
            out[start + i] = alpha == 255 ? straight : (alpha == 0 ? pixel : qPremultiply(straight));
        }
    }
}

void applyAdjustmentInPlace(QImage &image, const AdjustmentProgram &program, bool parallel)
{
    if (image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const int width = image.width();
    uchar *bits = image.bits(); // detaches once, before any band runs
    const qsizetype stride = image.bytesPerLine();
    auto band = [bits, stride, width, &program](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto *row = reinterpret_cast<QRgb *>(bits + y * stride);
            applyAdjustmentRow(row, row, width, program);
        }
    };
    if (parallel)
        parallelFor(image.height(), rowsPerBand(width), band);
    else
        band(0, image.height());
}

QImage adjustedImage(const QImage &source, const AdjustmentProgram &program)
{
    if (source.isNull())
        return QImage();
    const QImage input = source.format() == QImage::Format_ARGB32_Premultiplied
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage result(input.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return QImage();
    const int width = input.width();
    parallelFor(input.height(), rowsPerBand(width), [&](int first, int last) {
        for (int y = first; y < last; ++y)
            applyAdjustmentRow(reinterpret_cast<const QRgb *>(input.constScanLine(y)),
                               reinterpret_cast<QRgb *>(result.scanLine(y)), width, program);
    });
    return result;
}

double exposureChannel(double x, const AdjustmentProgram &program)
{
    const double linear = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    double y = clamp01(std::exp2(program.exposure) * linear + program.offset);
    y = clamp01(std::pow(y, 1.0 / program.gammaCorrection));
    return y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}

void setLuminosity(double &r, double &g, double &b, double target)
{
    const double d = target - luma(r, g, b);
    r += d;
    g += d;
    b += d;
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    if (mx > 1.0) {
        const double k = (1.0 - target) / std::max(mx - target, 1e-9);
        r = (r - target) * k + target;
        g = (g - target) * k + target;
        b = (b - target) * k + target;
    }
    if (mn < 0.0) {
        const double k = target / std::max(target - mn, 1e-9);
        r = (r - target) * k + target;
        g = (g - target) * k + target;
        b = (b - target) * k + target;
    }
}

void applyAdjustmentLayer(QImage &image, const QRect &rectangle, const Layer &layer, double opacity)
{
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const double a = std::clamp(opacity, 0.0, 1.0);
    if (!(a > 0.0))
        return;
    const AdjustmentProgram program = compileAdjustment(layer.meta.value(QLatin1String("adjust")).toObject());
    const bool masked = layer.maskEnabled && !layer.mask.isNull() && layer.mask.format() == QImage::Format_Grayscale8;
    const QRect maskRect = masked ? QRect(QPoint(layer.x, layer.y), layer.mask.size()) : QRect();
    const int width = image.width();
    const int height = image.height();
    uchar *bits = image.bits(); // detaches once, before any band runs
    const qsizetype stride = image.bytesPerLine();

    auto rows = [&](int first, int last) {
        QList<QRgb> adjusted(width);
        for (int i = first; i < last; ++i) {
            auto *row = reinterpret_cast<QRgb *>(bits + i * stride);
            applyAdjustmentRow(row, adjusted.data(), width, program);
            const int canvasY = rectangle.y() + i;
            const uchar *maskRow = nullptr;
            if (masked && canvasY >= maskRect.top() && canvasY <= maskRect.bottom())
                maskRow = layer.mask.constScanLine(canvasY - layer.y);
            for (int j = 0; j < width; ++j) {
                int m = 255;
                if (maskRow) {
                    const int mx = rectangle.x() + j - layer.x;
                    if (mx >= 0 && mx < maskRect.width())
                        m = maskRow[mx];
                }
                const double t = m * a / 255.0;
                if (t <= 0.0)
                    continue;
                if (t >= 1.0) {
                    row[j] = adjusted[j];
                    continue;
                }
                const QRgb oldPixel = row[j];
                const QRgb newPixel = adjusted[j];
                auto mix = [t](int o, int n) { return int(o + (n - o) * t); };
                row[j] = qRgba(mix(qRed(oldPixel), qRed(newPixel)), mix(qGreen(oldPixel), qGreen(newPixel)),
                               mix(qBlue(oldPixel), qBlue(newPixel)), mix(qAlpha(oldPixel), qAlpha(newPixel)));
            }
        }
    };

    parallelFor(height, rowsPerBand(width), rows);
}

} // namespace Canvas

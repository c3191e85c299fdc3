// The colour adjustment engine: settings compiled once into a read-only program, then applied
// pixel by pixel in a fixed order of steps.
#include "raster/adjustments.h"
#include "raster/adjustmentsteps.h"
#include "raster/curves.h"
#include "raster/parallel.h"

#include <QColor>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

using namespace AdjustmentSteps;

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
    // This test has to come before the clamp: std::clamp compares with less-than, which is false
    // for a NaN, so a NaN would pass through it unchanged.
    if (!std::isfinite(number))
        return nonFinite;
    return std::clamp(number, minimum, maximum);
}


// The colours are still straight here and alpha comes back last, in the same order as FinishChunk
// of the row path. Rounding to bytes comes before premultiplying in both, so a change here has to
// be made there as well.
inline QRgb finish(double r, double g, double b, int alpha)
{
    return qPremultiply(qRgba(toByte(r), toByte(g), toByte(b), alpha));
}

// ---- compiling ---------------------------------------------------------------------------------

void compileTables(const QVariantMap &settings, AdjustmentProgram &p)
{
    // Levels, the master curve and the channel curve are folded into one 256-byte table per
    // channel, so that applying them later costs one lookup. The three stages run in that order
    // for each byte.
    bool levelsOn = false;
    double inBlack = 0.0, inWhite = 255.0, gamma = 1.0, outBlack = 0.0, outWhite = 255.0;
    const QVariantMap levels = settings.value(QStringLiteral("levels")).toMap();
    if (!levels.isEmpty()) {
        inBlack = nestedNumber(levels.value(QStringLiteral("inBlack")), 0.0, 254.0, 0.0, 0.0);
        // The lower bound is inBlack + 1, so the division by inWhite - inBlack further down is by
        // at least 1. With inBlack 200 and inWhite 100, inWhite becomes 201. The bounds cannot
        // cross, because inBlack stops at 254.
        inWhite = nestedNumber(levels.value(QStringLiteral("inWhite")), inBlack + 1.0, 255.0, 255.0, 255.0);
        gamma = nestedNumber(levels.value(QStringLiteral("gamma")), 0.1, 10.0, 1.0, 1.0);
        outBlack = nestedNumber(levels.value(QStringLiteral("outBlack")), 0.0, 255.0, 0.0, 0.0);
        outWhite = nestedNumber(levels.value(QStringLiteral("outWhite")), 0.0, 255.0, 255.0, 255.0);
        // A levels map whose values all come out neutral counts as off. outBlack may lie above
        // outWhite, which turns the ramp round.
        levelsOn = inBlack != 0.0 || inWhite != 255.0 || gamma != 1.0 || outBlack != 0.0 || outWhite != 255.0;
    }

    const QVariantMap curves = settings.value(QStringLiteral("curves")).toMap();
    const QList<QPointF> master = parseCurvePoints(curves.value(QStringLiteral("master")));
    const QList<QPointF> channel[3] = {parseCurvePoints(curves.value(QStringLiteral("red"))),
                                       parseCurvePoints(curves.value(QStringLiteral("green"))),
                                       parseCurvePoints(curves.value(QStringLiteral("blue")))};
    const bool curvesOn = !master.isEmpty() || !channel[0].isEmpty() || !channel[1].isEmpty() || !channel[2].isEmpty();

    // The identity goes in first, so the early return below leaves usable tables, where byte 77
    // gives 77.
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
            // With inBlack 55, inWhite 255, gamma 1 and the full output range, byte 155 gives n =
            // 100 / 200 = 0.5 and v = 127.5 / 255 = 0.5. With gamma 2 the same n becomes 0.5 to
            // the power 0.5, about 0.707.
            const double n = std::clamp((i - inBlack) / (inWhite - inBlack), 0.0, 1.0);
            v = (std::pow(n, 1.0 / gamma) * (outWhite - outBlack) + outBlack) / 255.0;
        }
        // The master curve's result is clamped before it becomes the input of the channel curves,
        // so they are asked for positions within 0..1.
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
    // Exactly N doubles are written to out, whatever the length of the list, so the caller must
    // have room for them; further list elements are ignored. A value of 50 becomes 0.5, and 250 is
    // clamped to 100 and becomes 1.
    const QVariantList list = value.toList();
    for (size_t k = 0; k < N; ++k)
        out[k] = k < size_t(list.size()) ? nestedNumber(list.at(qsizetype(k)), -100.0, 100.0, 0.0, 0.0) / 100.0 : 0.0;
}

// Turns the stops into a table of 256 opaque colours. Entries that are not a pair, or have an
// unreadable colour or a position that is not finite, are dropped; with fewer than two left the
// gradient runs from black to white.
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
    // The sort is stable, so two stops at the same position keep their given order, and that order
    // decides which colour lies on which side of the hard edge they form.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const Stop &a, const Stop &b) { return a.position < b.position; });
    if (stops.size() < 2)
        stops = {Stop{0.0, QColor(0, 0, 0)}, Stop{1.0, QColor(255, 255, 255)}};
    const qsizetype count = stops.size();
    p.gradientTable.resize(256);
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        // The search stops at count - 2 so that stop k + 1 exists. With stops at 0, 0.5 and 1,
        // entry 204 has t = 0.8, so k = 1 and f = 0.3 / 0.5 = 0.6.
        qsizetype k = 0;
        while (k < count - 2 && t > stops.at(k + 1).position)
            ++k;
        const Stop &s0 = stops.at(k);
        const Stop &s1 = stops.at(k + 1);
        // Stops at one position would divide by zero, so f is 0 there and the first of the two
        // gives the colour. The clamp extends the first and last colours to the ends of the table.
        const double f = s1.position > s0.position ? std::clamp((t - s0.position) / (s1.position - s0.position), 0.0, 1.0)
                                                   : 0.0;
        // The sum is not negative, so adding 0.5 and truncating rounds to the nearest byte: from 0
        // to 99 at f = 0.5 gives 49.5 + 0.5 = 50.
        auto mix = [f](int c0, int c1) { return int(std::trunc(c0 + (c1 - c0) * f + 0.5)); };
        p.gradientTable[i] = qRgba(mix(s0.color.red(), s1.color.red()), mix(s0.color.green(), s1.color.green()),
                                   mix(s0.color.blue(), s1.color.blue()), 255);
    }
    // The table keeps the direction of the stops; the reversal is recorded as a flag beside it.
    p.gradientReverse = map.value(QStringLiteral("reverse")).toBool();
}

// Runs the single-channel work of applyAdjustmentPixel for the 256 possible bytes. FillChunk reads
// channelValue, the unrounded results, when colour steps follow; AdjustmentRow reads channelByte,
// the rounded ones, when none do.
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
    // A width of 4000 gives bands of 8 rows. The inner max avoids dividing by zero for an empty
    // width, and the outer one keeps a band of at least one row when the width exceeds 32768.
    return std::max(1, 32768 / std::max(1, width));
}

} // namespace

// Unlike nestedNumber, a value that does not convert gives the fallback here and not 0. The
// fallback is returned as it is, without being clamped.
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

// Reads the settings once and resolves defaults, ranges and on/off flags, so the pixel code works
// from plain numbers. The finished program is passed on by const reference, which lets parallel
// bands share it.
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
    // The nine shifts lie in one array: shadows at 0 to 2, midtones at 3 to 5, highlights at 6 to
    // 8.
    readShifts<3>(balance.value(QStringLiteral("shadows")), p.colorBalance.data());
    readShifts<3>(balance.value(QStringLiteral("midtones")), p.colorBalance.data() + 3);
    readShifts<3>(balance.value(QStringLiteral("highlights")), p.colorBalance.data() + 6);
    p.colorBalancePreserveLuminosity = balance.value(QStringLiteral("preserveLuminosity"), true).toBool();
    p.colorBalanceOn = std::any_of(p.colorBalance.begin(), p.colorBalance.end(), [](double v) { return v != 0.0; });

    const QVariantMap selective = settings.value(QStringLiteral("selectiveColor")).toMap();
    // A name's place in this list fixes its slot in the program: greens has index 2, so its four
    // values go to 8 to 11. Reordering the names would move the values to other ranges.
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
                // Missing numbers fall back to the identity matrix, so a mixer map that names just
                // one output leaves the other two as they were. The green row, for instance,
                // becomes 0, 1, 0, 0.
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
            // Reached when a colour is given but cannot be read; a missing one has already taken
            // the default text above. These numbers are close to that default, whose channels are
            // about 0.925, 0.541 and 0.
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

    // The fraction is cut off before the test, so 1.9 becomes 1 and is then raised to 2, the
    // smallest count that counts as on; 0.9 becomes 0, which is off.
    int levels = int(adjustNumber(settings, QStringLiteral("posterize"), 0.0, 255.0, 0.0));
    if (levels == 1)
        levels = 2;
    p.posterizeLevels = levels >= 2 ? levels : 0;
    // The key's presence is tested first, so the field keeps its initial value without it. A key
    // whose value is not a number gives 128, and 0 is raised to 1.
    if (settings.contains(QStringLiteral("threshold")))
        p.threshold = int(adjustNumber(settings, QStringLiteral("threshold"), 1.0, 255.0, 128.0));

    const QVariantMap lut = settings.value(QStringLiteral("lut")).toMap();
    const int size = int(adjustNumber(lut, QStringLiteral("size"), 0.0, 65.0, 0.0));
    if (size > 1) {
        const QByteArray bytes = QByteArray::fromBase64(lut.value(QStringLiteral("data")).toString().toLatin1());
        // The table is taken only at its exact length, 24 bytes for size 2. LutChunk computes its
        // indices from lutSize alone, so a shorter table would be read past its end.
        if (bytes.size() == qsizetype(size) * size * size * 3) {
            p.lutSize = size;
            p.lut = bytes;
            p.lutAmount = adjustNumber(lut, QStringLiteral("amount"), 0.0, 100.0, 100.0) / 100.0;
            const auto *entry = reinterpret_cast<const uchar *>(bytes.constData());
            const qsizetype entries = bytes.size() / 3;
            // Each pair holds entry e in its low half and entry e + 1 in its high half, so
            // LutChunk fetches two neighbours with one load. Entries (10, 20, 30) and (40, 50, 60)
            // pack to 0x003C3228001E140A. The last entry has no neighbour and gets 0 there;
            // LutChunk does not start from it, as its indices stop at size - 2.
            auto packed = [entry](qsizetype e) {
                return quint64(entry[3 * e]) | quint64(entry[3 * e + 1]) << 8 | quint64(entry[3 * e + 2]) << 16;
            };
            p.lutPairs.resize(entries);
            for (qsizetype e = 0; e < entries; ++e)
                p.lutPairs[e] = packed(e) | (e + 1 < entries ? packed(e + 1) << 32 : 0);
        }
    }

    // This has to stay last, because it evaluates the channel steps and the active steps from the
    // fields set above.
    compileRowTables(p);
    return p;
}

// The single-pixel form of what AdjustmentRow does, and the two must agree to the byte: tables,
// channel steps, colour steps, rounding. A transparent pixel is returned unchanged, since it has
// no straight colour to adjust.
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

void applyAdjustmentInPlace(QImage &image, const AdjustmentProgram &program, bool parallel)
{
    if (image.isNull())
        return;
    // The caller's image stays in the premultiplied format afterwards. The row code reads 32-bit
    // premultiplied pixels, so the conversion has to come before the width, bits and stride are
    // taken.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const int width = image.width();
    uchar *bits = image.bits(); // detaches once, before any band runs
    const qsizetype stride = image.bytesPerLine();
    auto band = [bits, stride, width, &program](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto *row = reinterpret_cast<QRgb *>(bits + y * stride);
            // Source and target may be the same row because each block of pixels is loaded before
            // its result is stored over it.
            applyAdjustmentRow(row, row, width, program);
        }
    };
    if (parallel)
        parallelFor(image.height(), rowsPerBand(width), band);
    else
        band(0, image.height());
}

// Leaves the source untouched and returns a new premultiplied image, or a null one when the source
// is null or the result cannot be allocated.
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
    // A negative offset can push the value below 0, and std::pow of a negative base with a
    // fractional exponent is NaN, so the clamp must come before the gamma.
    double y = clamp01(std::exp2(program.exposure) * linear + program.offset);
    y = clamp01(std::pow(y, 1.0 / program.gammaCorrection));
    return y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}

void setLuminosity(double &r, double &g, double &b, double target)
{
    // Adding the same d to the three channels keeps the differences between them; channels pushed
    // out of 0..1 are then drawn towards target by a common factor.
    const double d = target - luma(r, g, b);
    r += d;
    g += d;
    b += d;
    // Both extremes are measured before either correction, so the second one works with the
    // minimum from before the first.
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    if (mx > 1.0) {
        // With target 0.6 and mx 1.2, k = 0.4 / 0.6, about 0.667: the 1.2 becomes 1.0 and a
        // channel at 0.3 becomes 0.4. The 1e-9 keeps the divisor above zero.
        const double k = (1.0 - target) / std::max(mx - target, 1e-9);
        r = (r - target) * k + target;
        g = (g - target) * k + target;
        b = (b - target) * k + target;
    }
    if (mn < 0.0) {
        // With target 0.3 and mn -0.2, k = 0.3 / 0.5 = 0.6: the -0.2 becomes 0 and a channel at
        // 0.8 becomes 0.6.
        const double k = target / std::max(target - mn, 1e-9);
        r = (r - target) * k + target;
        g = (g - target) * k + target;
        b = (b - target) * k + target;
    }
}

// Adjusts the whole image, blended by mask and opacity. Only the top-left corner of rectangle is
// used: it places image pixel (0, 0) on the canvas, where maskOrigin places the mask. An image in
// another format is left alone, not converted as in applyAdjustmentInPlace.
void applyAdjustmentProgram(QImage &image, const QRect &rectangle, const AdjustmentProgram &program,
                            const QImage &mask, const QPoint &maskOrigin, double opacity)
{
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const double a = std::clamp(opacity, 0.0, 1.0);
    // Written as a negated comparison so that a NaN opacity, which the clamp lets through, also
    // returns here.
    if (!(a > 0.0))
        return;
    // A mask in any other format is treated as no mask, so the adjustment then applies at the
    // plain opacity.
    const bool masked = !mask.isNull() && mask.format() == QImage::Format_Grayscale8;
    const QRect maskRect = masked ? QRect(maskOrigin, mask.size()) : QRect();
    const int width = image.width();
    const int height = image.height();
    uchar *bits = image.bits(); // detaches once, before any band runs
    const qsizetype stride = image.bytesPerLine();

    auto rows = [&](int first, int last) {
        // The blend needs the old pixels, so the adjusted row goes into a buffer of its own. It
        // belongs to the band, so bands running at the same time do not share it.
        QList<QRgb> adjusted(width);
        for (int i = first; i < last; ++i) {
            auto *row = reinterpret_cast<QRgb *>(bits + i * stride);
            applyAdjustmentRow(row, adjusted.data(), width, program);
            const int canvasY = rectangle.y() + i;
            const uchar *maskRow = nullptr;
            if (masked && canvasY >= maskRect.top() && canvasY <= maskRect.bottom())
                maskRow = mask.constScanLine(canvasY - maskOrigin.y());
            for (int j = 0; j < width; ++j) {
                // Pixels outside the mask's area keep 255 and are adjusted at full opacity; the
                // mask weakens the effect only where it covers the image.
                int m = 255;
                if (maskRow) {
                    const int mx = rectangle.x() + j - maskOrigin.x();
                    if (mx >= 0 && mx < maskRect.width())
                        m = maskRow[mx];
                }
                // A mask value of 128 at opacity 0.5 gives t of about 0.251, so a channel going
                // from 100 to 200 ends at 125, the fraction being cut off.
                const double t = m * a / 255.0;
                if (t <= 0.0)
                    continue;
                if (t >= 1.0) {
                    row[j] = adjusted[j];
                    continue;
                }
                const QRgb oldPixel = row[j];
                const QRgb newPixel = adjusted[j];
                // The mix works on premultiplied values with one t for the four channels, so a
                // colour that did not exceed its alpha before and after the adjustment does not
                // exceed it in between.
                auto mix = [t](int o, int n) { return int(o + (n - o) * t); };
                row[j] = qRgba(mix(qRed(oldPixel), qRed(newPixel)), mix(qGreen(oldPixel), qGreen(newPixel)),
                               mix(qBlue(oldPixel), qBlue(newPixel)), mix(qAlpha(oldPixel), qAlpha(newPixel)));
            }
        }
    };

    parallelFor(height, rowsPerBand(width), rows);
}

} // namespace Canvas

// PSD adjustment blocks: reading the eleven kinds a PSD reader keeps into adjustment settings, and
// writing the ten kinds that settings can make.
#include "io/psdadjustments.h"

#include "io/psdbytes.h"
#include "io/psddescriptors.h"
#include "io/psdreader.h"

#include <QJsonValue>

#include <algorithm>
#include <bit>
#include <cmath>

namespace Canvas {

namespace {

const char *const kCurveChannels[4] = {"master", "red", "green", "blue"};
const char *const kBalanceRanges[3] = {"shadows", "midtones", "highlights"};
const char *const kSelectiveRows[9] = {"reds",  "yellows", "greens",   "cyans", "blues",
                                       "magentas", "whites", "neutrals", "blacks"};
// The hue ranges of the six "hue2" range records, written as a new layer of the format has them.
const quint16 kHueRanges[6][4] = {{315, 345, 15, 45},   {15, 45, 75, 105},    {75, 105, 135, 165},
                                  {135, 165, 195, 225}, {195, 225, 255, 285}, {255, 285, 315, 345}};
// The first record of "levl" is the composite; the others (per channel and reserved) stay neutral.
constexpr int kLevelsRecords = 29;
constexpr int kMaxCurvePoints = 19;

// ---- reading ----

bool readLevels(PsdReader &r, QJsonObject &settings)
{
    const int version = r.readU16();
    const int inBlack = r.readU16();
    const int inWhite = r.readU16();
    const int outBlack = r.readU16();
    const int outWhite = r.readU16();
    const int gamma = r.readU16();
    if (r.overrun() || version != 2)
        return false;
    settings.insert(QStringLiteral("levels"),
                    QJsonObject{{QStringLiteral("inBlack"), inBlack},
                                {QStringLiteral("inWhite"), std::max(inWhite, inBlack + 1)},
                                {QStringLiteral("outBlack"), outBlack},
                                {QStringLiteral("outWhite"), outWhite},
                                {QStringLiteral("gamma"), std::clamp(gamma / 100.0, 0.1, 9.99)}});
    return true;
}

bool readCurves(PsdReader &r, QJsonObject &settings)
{
    r.skip(1);
    const int version = r.readU16();
    const quint32 channels = r.readU32();
    if (r.overrun() || (version != 1 && version != 4))
        return false;
    QJsonObject curves;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(channels & (quint32(1) << bit)))
            continue;
        const int count = r.readU16();
        if (r.overrun() || count > kMaxCurvePoints)
            return false;
        QJsonArray points;
        double lastX = -1.0;
        for (int i = 0; i < count; ++i) {
            const int output = r.readU16();
            const int input = r.readU16();
            if (r.overrun())
                return false;
            const double x = input / 255.0;
            // Only points to the right of the last one kept: repeats and steps back are dropped.
            if (x > lastX) {
                points.append(QJsonArray{x, output / 255.0});
                lastX = x;
            }
        }
        if (bit < 4 && points.size() > 1)
            curves.insert(QLatin1String(kCurveChannels[bit]), points);
    }
    if (!curves.isEmpty())
        settings.insert(QStringLiteral("curves"), curves);
    return true;
}

bool readExposure(PsdReader &r, QJsonObject &settings)
{
    r.readU16(); // version, not checked
    const float exposure = std::bit_cast<float>(r.readU32());
    const float offset = std::bit_cast<float>(r.readU32());
    const float gamma = std::bit_cast<float>(r.readU32());
    if (r.overrun())
        return false;
    // A value that is not a number would reach the settings record as one; it counts as neutral.
    settings.insert(QStringLiteral("exposure"), std::isfinite(exposure) ? double(exposure) : 0.0);
    settings.insert(QStringLiteral("offset"), std::isfinite(offset) ? double(offset) : 0.0);
    settings.insert(QStringLiteral("gammaCorrection"),
                    std::isfinite(gamma) && gamma > 0.01f ? double(gamma) : 1.0);
    return true;
}

bool readBrightnessDescriptor(PsdReader &r, QJsonObject &settings)
{
    const quint32 version = r.readU32();
    if (r.overrun() || version != 16)
        return false;
    QJsonObject items;
    if (!readDescriptor(r, items, 0))
        return false;
    const int brightness = std::clamp(items.value(QLatin1String("Brgh")).toInt(), -100, 100);
    const int contrast = std::clamp(items.value(QLatin1String("Cntr")).toInt(), -100, 100);
    if (brightness != 0)
        settings.insert(QStringLiteral("brightness"), brightness);
    if (contrast != 0)
        settings.insert(QStringLiteral("contrast"), contrast);
    return true;
}

bool readLegacyBrightness(PsdReader &r, QJsonObject &settings)
{
    const int brightness = r.readS16();
    const int contrast = r.readS16();
    if (r.overrun())
        return false;
    if (brightness != 0)
        settings.insert(QStringLiteral("brightness"), brightness);
    if (contrast != 0)
        settings.insert(QStringLiteral("contrast"), contrast);
    return true;
}

bool readHueSaturation(PsdReader &r, QJsonObject &settings)
{
    const int version = r.readU16();
    const int colorize = r.readU8();
    r.skip(1 + 6); // padding, then the colorization values
    const int hue = r.readS16();
    const int saturation = r.readS16();
    const int lightness = r.readS16();
    if (r.overrun() || version != 2 || colorize != 0)
        return false;
    if (hue != 0)
        settings.insert(QStringLiteral("hue"), hue);
    if (saturation != 0)
        settings.insert(QStringLiteral("saturation"), saturation);
    if (lightness != 0)
        settings.insert(QStringLiteral("lightness"), lightness);
    return true;
}

bool readColorBalance(PsdReader &r, QJsonObject &settings)
{
    QJsonObject balance;
    for (const char *range : kBalanceRanges) {
        QJsonArray values;
        for (int j = 0; j < 3; ++j)
            values.append(int(r.readS16()));
        balance.insert(QLatin1String(range), values);
    }
    balance.insert(QStringLiteral("preserveLuminosity"), r.readU8() != 0);
    if (r.overrun())
        return false;
    settings.insert(QStringLiteral("colorBalance"), balance);
    return true;
}

bool readSelectiveColor(PsdReader &r, QJsonObject &settings)
{
    if (r.size() < 84)
        return false;
    r.skip(4 + 8); // version and method, then the unused first record
    QJsonObject rows;
    for (const char *row : kSelectiveRows) {
        int values[4];
        for (int &value : values)
            value = r.readS16();
        if (std::any_of(std::begin(values), std::end(values), [](int v) { return v != 0; }))
            rows.insert(QLatin1String(row), QJsonArray{values[0], values[1], values[2], values[3]});
    }
    settings.insert(QStringLiteral("selectiveColor"), rows);
    return true;
}

// ---- writing ----

// A number of the record: the fallback when missing, not a number or not finite.
double number(const QJsonObject &object, const QString &key, double fallback)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() && std::isfinite(value.toDouble()) ? value.toDouble() : fallback;
}

double element(const QJsonArray &array, qsizetype index, double fallback)
{
    const QJsonValue value = index < array.size() ? array.at(index) : QJsonValue();
    return value.isDouble() && std::isfinite(value.toDouble()) ? value.toDouble() : fallback;
}

bool isTrue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

QJsonObject objectOf(const QJsonObject &object, const QString &key)
{
    return object.value(key).toObject();
}

QByteArray levelsBlock(const QJsonObject &levels)
{
    QByteArray data;
    appendU16(data, 2);
    appendU16(data, quint16(clampedRound(number(levels, QStringLiteral("inBlack"), 0), 0, 253)));
    appendU16(data, quint16(clampedRound(number(levels, QStringLiteral("inWhite"), 255), 2, 255)));
    appendU16(data, quint16(clampedRound(number(levels, QStringLiteral("outBlack"), 0), 0, 255)));
    appendU16(data, quint16(clampedRound(number(levels, QStringLiteral("outWhite"), 255), 0, 255)));
    appendU16(data, quint16(clampedRound(number(levels, QStringLiteral("gamma"), 1) * 100, 10, 999)));
    for (int record = 1; record < kLevelsRecords; ++record) {
        for (const quint16 value : {0, 255, 0, 255, 100})
            appendU16(data, value);
    }
    return data;
}

// Empty when no channel holds a curve of two points or more.
QByteArray curvesBlock(const QJsonObject &curves)
{
    QList<int> written;
    quint32 mask = 0;
    for (int channel = 0; channel < 4; ++channel) {
        const QJsonValue points = curves.value(QLatin1String(kCurveChannels[channel]));
        if (points.isArray() && points.toArray().size() > 1) {
            written.append(channel);
            mask |= quint32(1) << channel;
        }
    }
    if (written.isEmpty())
        return QByteArray();
    QByteArray data;
    appendU8(data, 0);
    appendU16(data, 1);
    appendU32(data, mask);
    for (const int channel : written)
        writePsdCurve(data, curves.value(QLatin1String(kCurveChannels[channel])).toArray());
    // The newer form after the legacy one, with the channel index before each curve.
    data.append("Crv ", 4);
    appendU16(data, 4);
    appendU32(data, quint32(written.size()));
    for (const int channel : written) {
        appendU16(data, quint16(channel));
        writePsdCurve(data, curves.value(QLatin1String(kCurveChannels[channel])).toArray());
    }
    return data;
}

QByteArray exposureBlock(const QJsonObject &adjust)
{
    QByteArray data;
    appendU16(data, 1);
    appendF32(data, float(number(adjust, QStringLiteral("exposure"), 0)));
    appendF32(data, float(number(adjust, QStringLiteral("offset"), 0)));
    appendF32(data, float(number(adjust, QStringLiteral("gammaCorrection"), 1)));
    return data;
}

void appendItem(QByteArray &out, const QByteArray &key, const char *type)
{
    writeDescriptorId(out, key);
    out.append(type, 4);
}

QByteArray brightnessBlock(const QJsonObject &adjust)
{
    QByteArray data;
    appendU32(data, 16); // descriptor version
    appendU32(data, 1);  // class name: one code unit, 0
    appendU16(data, 0);
    writeDescriptorId(data, "null");
    appendU32(data, 7);
    appendItem(data, "Vrsn", "long");
    appendS32(data, 1);
    appendItem(data, "Brgh", "long");
    appendS32(data, clampedRound(number(adjust, QStringLiteral("brightness"), 0), -150, 150));
    appendItem(data, "Cntr", "long");
    appendS32(data, clampedRound(number(adjust, QStringLiteral("contrast"), 0), -50, 100));
    appendItem(data, "means", "long");
    appendS32(data, 127);
    appendItem(data, "Lab ", "bool");
    appendU8(data, 0);
    appendItem(data, "useLegacy", "bool");
    appendU8(data, 1);
    appendItem(data, "Auto", "bool");
    appendU8(data, 0);
    return data;
}

QByteArray hueSaturationBlock(const QJsonObject &adjust)
{
    QByteArray data;
    appendU16(data, 2);
    appendU8(data, 0); // not colorized
    appendU8(data, 0);
    for (int i = 0; i < 3; ++i)
        appendU16(data, 0);
    appendS16(data, qint16(clampedRound(number(adjust, QStringLiteral("hue"), 0), -180, 180)));
    appendS16(data, qint16(isTrue(adjust, QStringLiteral("grayscale"))
                               ? -100
                               : clampedRound(number(adjust, QStringLiteral("saturation"), 0), -100, 100)));
    appendS16(data, qint16(clampedRound(number(adjust, QStringLiteral("lightness"), 0), -100, 100)));
    for (const auto &range : kHueRanges) {
        for (const quint16 value : range)
            appendU16(data, value);
        for (int i = 0; i < 3; ++i)
            appendS16(data, 0);
    }
    return data;
}

QByteArray colorBalanceBlock(const QJsonObject &balance)
{
    QByteArray data;
    for (const char *range : kBalanceRanges) {
        const QJsonArray values = balance.value(QLatin1String(range)).toArray();
        for (int j = 0; j < 3; ++j)
            appendS16(data, qint16(clampedRound(element(values, j, 0), -100, 100)));
    }
    const QJsonValue preserve = balance.value(QLatin1String("preserveLuminosity"));
    appendU8(data, preserve.isBool() ? preserve.toBool() : 1);
    appendU8(data, 0);
    return data;
}

QByteArray selectiveColorBlock(const QJsonObject &rows)
{
    QByteArray data;
    appendU16(data, 1); // version
    appendU16(data, 0); // relative
    for (int i = 0; i < 4; ++i)
        appendU16(data, 0);
    for (const char *row : kSelectiveRows) {
        const QJsonArray values = rows.value(QLatin1String(row)).toArray();
        for (int j = 0; j < 4; ++j)
            appendS16(data, qint16(clampedRound(element(values, j, 0), -100, 100)));
    }
    return data;
}

// The whole part of a number (0 for anything else), as the adjustment engine takes it.
int wholeNumber(const QJsonObject &object, const QString &key, double fallback)
{
    const double value = number(object, key, fallback);
    return int(std::clamp(std::trunc(value), -1e9, 1e9));
}

QByteArray levelBlock(int value, int minimum)
{
    QByteArray data;
    appendU16(data, quint16(std::clamp(value, minimum, 255)));
    appendU16(data, 0);
    return data;
}

const QStringList &supportedKeys()
{
    static const QStringList keys{
        QStringLiteral("levels"),     QStringLiteral("curves"),         QStringLiteral("exposure"),
        QStringLiteral("offset"),     QStringLiteral("gammaCorrection"), QStringLiteral("brightness"),
        QStringLiteral("contrast"),   QStringLiteral("hue"),            QStringLiteral("saturation"),
        QStringLiteral("lightness"),  QStringLiteral("grayscale"),      QStringLiteral("colorBalance"),
        QStringLiteral("selectiveColor"), QStringLiteral("posterize"),  QStringLiteral("threshold"),
        QStringLiteral("invert")};
    return keys;
}

} // namespace

QStringList psdAdjustmentKeys()
{
    return {QStringLiteral("levl"), QStringLiteral("curv"), QStringLiteral("expA"), QStringLiteral("brit"),
            QStringLiteral("CgEd"), QStringLiteral("hue2"), QStringLiteral("blnc"), QStringLiteral("selc"),
            QStringLiteral("post"), QStringLiteral("thrs"), QStringLiteral("nvrt")};
}

bool adjustFromPsd(const QByteArray &key, const QByteArray &data, QJsonObject &settings)
{
    PsdReader r(data);
    QJsonObject read;
    bool ok = false;
    if (key == "nvrt") {
        read.insert(QStringLiteral("invert"), true);
        ok = true;
    } else if (key == "post" || key == "thrs") {
        const int level = r.readU16();
        ok = !r.overrun();
        if (key == "post")
            read.insert(QStringLiteral("posterize"), std::clamp(level, 2, 255));
        else
            read.insert(QStringLiteral("threshold"), std::clamp(level, 1, 255));
    } else if (key == "CgEd") {
        ok = readBrightnessDescriptor(r, read);
    } else if (key == "brit") {
        ok = readLegacyBrightness(r, read);
    } else if (key == "expA") {
        ok = readExposure(r, read);
    } else if (key == "levl") {
        ok = readLevels(r, read);
    } else if (key == "curv") {
        ok = readCurves(r, read);
    } else if (key == "hue2") {
        ok = readHueSaturation(r, read);
    } else if (key == "blnc") {
        ok = readColorBalance(r, read);
    } else if (key == "selc") {
        ok = readSelectiveColor(r, read);
    }
    if (!ok)
        return false;
    for (auto it = read.constBegin(); it != read.constEnd(); ++it)
        settings.insert(it.key(), it.value());
    return true;
}

int clampedRound(double value, int minimum, int maximum)
{
    if (std::isnan(value))
        return minimum;
    // Clamped before rounding, which gives the same for integer bounds and keeps lround defined.
    return int(std::lround(std::clamp(value, double(minimum), double(maximum))));
}

void writePsdCurve(QByteArray &out, const QJsonArray &points)
{
    const int count = int(std::min<qsizetype>(points.size(), kMaxCurvePoints));
    appendU16(out, quint16(count));
    for (int i = 0; i < count; ++i) {
        const QJsonArray point = points.at(i).toArray();
        appendU16(out, quint16(clampedRound(element(point, 1, 0) * 255, 0, 255)));
        appendU16(out, quint16(clampedRound(element(point, 0, 0) * 255, 0, 255)));
    }
}

QList<PsdAdjustmentBlock> adjustToPsd(const QJsonObject &adjust, QStringList *unsupported)
{
    QList<PsdAdjustmentBlock> blocks;
    const auto add = [&](const char *key, QByteArray data, const QString &partName) {
        blocks.append(PsdAdjustmentBlock{QByteArray(key, 4), std::move(data), partName});
    };
    const auto has = [&](const char *key) { return adjust.contains(QLatin1String(key)); };

    const QJsonObject levels = objectOf(adjust, QStringLiteral("levels"));
    if (!levels.isEmpty())
        add("levl", levelsBlock(levels), QStringLiteral("レベル補正"));
    const QJsonObject curves = objectOf(adjust, QStringLiteral("curves"));
    if (!curves.isEmpty()) {
        QByteArray data = curvesBlock(curves);
        if (!data.isEmpty())
            add("curv", std::move(data), QStringLiteral("トーンカーブ"));
    }
    if (has("exposure") || has("offset") || has("gammaCorrection"))
        add("expA", exposureBlock(adjust), QStringLiteral("露光量"));
    if (has("brightness") || has("contrast"))
        add("CgEd", brightnessBlock(adjust), QStringLiteral("明るさ・コントラスト"));
    if (has("hue") || has("saturation") || has("lightness") || isTrue(adjust, QStringLiteral("grayscale")))
        add("hue2", hueSaturationBlock(adjust), QStringLiteral("色相・彩度"));
    const QJsonObject balance = objectOf(adjust, QStringLiteral("colorBalance"));
    if (!balance.isEmpty())
        add("blnc", colorBalanceBlock(balance), QStringLiteral("カラーバランス"));
    const QJsonObject selective = objectOf(adjust, QStringLiteral("selectiveColor"));
    if (!selective.isEmpty())
        add("selc", selectiveColorBlock(selective), QStringLiteral("特定色域の選択"));
    if (has("posterize")) {
        const int levels = wholeNumber(adjust, QStringLiteral("posterize"), 0);
        if (levels > 1)
            add("post", levelBlock(levels, 2), QStringLiteral("ポスタリゼーション"));
    }
    if (has("threshold"))
        add("thrs", levelBlock(wholeNumber(adjust, QStringLiteral("threshold"), 128), 1), QStringLiteral("2階調化"));
    if (isTrue(adjust, QStringLiteral("invert")))
        add("nvrt", QByteArray(), QStringLiteral("階調の反転"));

    if (unsupported) {
        for (auto it = adjust.constBegin(); it != adjust.constEnd(); ++it) {
            if (!supportedKeys().contains(it.key()))
                unsupported->append(it.key());
        }
    }
    return blocks;
}

} // namespace Canvas

// The adjustment engine: settings compiled to a program, one pixel through the steps, whole rows
// through the per-byte tables, the HSL step against QColor and the adjustment-layer hook.
#include "document/layer.h"
#include "raster/adjustments.h"
#include "support/simdtargets.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>

using namespace Canvas;

namespace {

// Everything is stored as a double, whole numbers included, so recordValue() takes its Double
// branch for these elements and an infinity in the list survives.
QVariantList numbers(std::initializer_list<double> values)
{
    QVariantList list;
    for (double v : values)
        list.append(v);
    return list;
}

QVariantList point(double x, double y)
{
    return numbers({x, y});
}

// A "lut" record for a size-2 table whose corners hold the given function of the corner.
QVariantMap lutRecord(bool invert, int amount = 100, int size = 2)
{
    // Red runs fastest, then green, then blue, with three bytes per corner: size 2 gives 8 corners
    // and 24 bytes. Corner values are whole numbers, so size 3 holds 0, 127 and 255. The size must
    // be at least 2, because size - 1 is a divisor.
    QByteArray bytes;
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r)
                for (int c : {r, g, b}) {
                    const int v = c * 255 / (size - 1);
                    bytes.append(char(invert ? 255 - v : v));
                }
    return QVariantMap{{QStringLiteral("name"), QStringLiteral("look")},
                       {QStringLiteral("size"), size},
                       {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())},
                       {QStringLiteral("amount"), amount}};
}

QRgb opaque(int r, int g, int b)
{
    return qRgba(r, g, b, 255);
}

// The hue/saturation/lightness step written with QColor, as the reference for the engine's own
// conversion.
void qcolorHsl(double &r, double &g, double &b, double hue, double saturation, double lightness)
{
    // The three channels are read and overwritten in place, each in 0 to 1. Hue is in degrees,
    // while saturation and lightness are fractions from -1 to 1, so callers divide percentages by
    // 100 first.
    QColor color;
    color.setRgbF(float(r), float(g), float(b), 1.0f);
    float h = 0, s = 0, l = 0;
    color.getHslF(&h, &s, &l);
    double hh = h, ss = s, ll = l;
    // QColor reports a hue of -1 for greys. Those keep their saturation of 0; scaling and turning
    // apply only to real colours.
    if (hh >= 0.0) {
        ss = std::clamp((saturation + 1.0) * ss, 0.0, 1.0);
        // Adding 1 before the modulo keeps a negative turn in range: red at hue 0 turned by -120
        // gives -0.333 + 1 = 0.667, which is blue.
        hh = std::fmod(hue / 360.0 + hh + 1.0, 1.0);
    } else {
        hh = 0.0;
    }
    // Positive values move lightness towards 1 and negative ones scale it towards 0. From 0.5, a
    // setting of 0.3 gives 0.65 and one of -0.35 gives 0.325.
    ll = std::clamp(lightness > 0.0 ? (1.0 - ll) * lightness + ll : (lightness + 1.0) * ll, 0.0, 1.0);
    color.setHslF(float(hh), float(ss), float(ll), 1.0f);
    r = color.redF();
    g = color.greenF();
    b = color.blueF();
}

// The settings record of a test table. QJsonValue::fromVariant would turn infinities into null; the
// record keeps them, so the tables reach the engine's readers with the values they name.
QJsonValue recordValue(const QVariant &value)
{
    // Maps and lists are rebuilt element by element, so a double nested at any level gets the same
    // treatment as one at the top. Integers, booleans and strings take the default branch.
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), recordValue(it.value()));
        return object;
    }
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(recordValue(element));
        return array;
    }
    case QMetaType::Double:
        return QJsonValue(value.toDouble());
    default:
        return QJsonValue::fromVariant(value);
    }
}

// Test settings pass through here on their way to the compiler, so a test can write a plain
// variant map and still exercise the reading of a JSON record. An empty map becomes an empty
// object.
AdjustmentProgram compiled(const QVariantMap &settings)
{
    return compileAdjustment(recordValue(settings).toObject());
}

int byteOf(double x)
{
    // Rounding comes before the clamp, so 1.002 first becomes 256 and then 255. The long literals
    // match the type lround returns, as std::clamp needs all three arguments to have one type.
    return int(std::clamp(std::lround(x * 255.0), 0L, 255L));
}

} // namespace

// Settings go through compiled() into a program, which is then run by pixel, by row, by image or
// as a layer. applyAdjustmentPixel is checked against fixed colours and QColor, then serves as the
// reference for the faster row, image and layer paths. Each slot ending in _data supplies the rows
// of the slot with the same name, so the column names must match its QFETCH calls.
class TestAdjustments : public QObject {
    Q_OBJECT

private slots:
    void pixelTable_data();
    void pixelTable();
    void transparentAndPartlyTransparent();
    void adjustNumberReads_data();
    void adjustNumberReads();
    void compileSwitchesSteps();
    void exposureAndLuminosityHelpers();
    void rowPathEqualsPixelPath_data();
    void rowPathEqualsPixelPath();
    void hslStepEqualsQColor_data();
    void hslStepEqualsQColor();
    void imageInPlaceMatchesPixels();
    void adjustmentLayerMaskAndOpacity();
};

void TestAdjustments::pixelTable_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<uint>("input");
    QTest::addColumn<uint>("expected");

    // Inputs and expected colours are opaque throughout this table, so premultiplied and straight
    // values are the same and the numbers can be read directly.
    const QVariantMap none;
    QTest::newRow("empty settings") << none << uint(opaque(10, 20, 30)) << uint(opaque(10, 20, 30));
    // 128 is about 0.216 in linear sRGB; doubled to 0.432, it encodes to about 175.6, hence 176.
    QTest::newRow("exposure 1 doubles linear light") << QVariantMap{{"exposure", 1}} << uint(opaque(128, 128, 128))
                                                     << uint(opaque(176, 176, 176));
    QTest::newRow("gamma correction 2") << QVariantMap{{"gammaCorrection", 2}} << uint(opaque(128, 128, 128))
                                        << uint(opaque(181, 181, 181));
    // The offset is added in linear light: 0.216 + 0.1 encodes to about 152. Added to the encoded
    // value, it would give about 153.5.
    QTest::newRow("exposure offset") << QVariantMap{{"offset", 0.1}} << uint(opaque(128, 128, 128))
                                     << uint(opaque(152, 152, 152));
    // 20 percent of 255 is 51, so 0 becomes 51 and 100 becomes 151, while 250 would reach 301 and
    // stops at 255.
    QTest::newRow("brightness") << QVariantMap{{"brightness", 20}} << uint(opaque(0, 100, 250))
                                << uint(opaque(51, 151, 255));
    QTest::newRow("contrast 100 clamps") << QVariantMap{{"contrast", 100}} << uint(opaque(100, 130, 200))
                                         << uint(opaque(0, 255, 255));
    QTest::newRow("contrast 50") << QVariantMap{{"contrast", 50}} << uint(opaque(100, 200, 128))
                                 << uint(opaque(73, 255, 128));
    // The distance from the middle, 127.5, is halved: 100 gives 113.75 and 200 gives 163.75,
    // rounded to 114 and 164.
    QTest::newRow("contrast -50") << QVariantMap{{"contrast", -50}} << uint(opaque(100, 200, 128))
                                  << uint(opaque(114, 164, 128));
    QTest::newRow("hue 180 turns red into cyan") << QVariantMap{{"hue", 180}} << uint(opaque(255, 0, 0))
                                                 << uint(opaque(0, 255, 255));
    QTest::newRow("hue -120 turns red into blue") << QVariantMap{{"hue", -120}} << uint(opaque(255, 0, 0))
                                                  << uint(opaque(0, 0, 255));
    // The grey is the HSL lightness, (200 + 50) / 2 = 125, not the luma.
    QTest::newRow("saturation -100 greys") << QVariantMap{{"saturation", -100}} << uint(opaque(200, 50, 50))
                                           << uint(opaque(125, 125, 125));
    QTest::newRow("lightness 100 whitens") << QVariantMap{{"lightness", 100}} << uint(opaque(200, 50, 50))
                                           << uint(opaque(255, 255, 255));
    QTest::newRow("lightness -100 blackens") << QVariantMap{{"lightness", -100}} << uint(opaque(200, 50, 50))
                                             << uint(opaque(0, 0, 0));
    QTest::newRow("vibrance") << QVariantMap{{"vibrance", 100}} << uint(opaque(200, 100, 100))
                              << uint(opaque(218, 93, 93));
    // The luma stays put: 0.299 x 154 + 0.587 x 122 + 0.114 x 90 is about 127.9, against 128
    // before.
    QTest::newRow("temperature keeps luma") << QVariantMap{{"temperature", 100}} << uint(opaque(128, 128, 128))
                                            << uint(opaque(154, 122, 90));
    const QVariantMap midRed{{"midtones", numbers({100})}, {"preserveLuminosity", false}};
    QTest::newRow("colour balance midtones") << QVariantMap{{"colorBalance", midRed}} << uint(opaque(128, 128, 128))
                                             << uint(opaque(217, 128, 128));
    // The fourth number must have no effect. Preserving luminosity is the default here, and 0.299
    // x 191 + 0.701 x 101 is again about 128; the row above turns it off, so only red moves.
    const QVariantMap midRedKeep{{"midtones", numbers({100, 0, 0, 55})}};
    QTest::newRow("colour balance keeps luminosity") << QVariantMap{{"colorBalance", midRedKeep}}
                                                     << uint(opaque(128, 128, 128)) << uint(opaque(191, 101, 101));
    QTest::newRow("selective colour black in reds")
        << QVariantMap{{"selectiveColor", QVariantMap{{"reds", numbers({0, 0, 0, 100})}}}} << uint(opaque(255, 0, 0))
        << uint(opaque(0, 0, 0));
    // The expected red equals 200 + (255 - 200) x 150 / 255 = 232.4, where 150 is the spread
    // between the largest and smallest channel.
    QTest::newRow("selective colour less cyan in reds")
        << QVariantMap{{"selectiveColor", QVariantMap{{"reds", numbers({-100})}}}} << uint(opaque(200, 50, 50))
        << uint(opaque(232, 50, 50));
    QTest::newRow("channel mixer copies blue into red")
        << QVariantMap{{"channelMixer", QVariantMap{{"red", numbers({0, 0, 100})}}}} << uint(opaque(10, 20, 30))
        << uint(opaque(30, 20, 30));
    // The fourth number of a mixer row is a constant in percent: all of green, 20, plus 51 gives
    // 71 in every channel.
    QTest::newRow("channel mixer monochrome")
        << QVariantMap{{"channelMixer", QVariantMap{{"red", numbers({0, 100, 0, 20})}, {"monochrome", true}}}}
        << uint(opaque(10, 20, 30)) << uint(opaque(71, 71, 71));
    // Only the reds weight is given, so the other rows show the defaults: blue at 20 percent gives
    // 51 and yellow at 60 percent gives 153.
    const QVariantMap defaultsBw{{"reds", 40}};
    QTest::newRow("black and white red") << QVariantMap{{"blackWhite", defaultsBw}} << uint(opaque(255, 0, 0))
                                         << uint(opaque(102, 102, 102));
    QTest::newRow("black and white blue") << QVariantMap{{"blackWhite", defaultsBw}} << uint(opaque(0, 0, 255))
                                          << uint(opaque(51, 51, 51));
    QTest::newRow("black and white yellow") << QVariantMap{{"blackWhite", defaultsBw}} << uint(opaque(255, 255, 0))
                                            << uint(opaque(153, 153, 153));
    // 0.299 x 100 + 0.587 x 130 + 0.114 x 200 = 129.01. The gradient map and threshold rows below
    // use the same input colour and therefore the same luma.
    QTest::newRow("grayscale by luma") << QVariantMap{{"grayscale", true}} << uint(opaque(100, 130, 200))
                                       << uint(opaque(129, 129, 129));
    QTest::newRow("photo filter default colour")
        << QVariantMap{{"photoFilter", QVariantMap{{"density", 25}}}} << uint(opaque(100, 100, 100))
        << uint(opaque(113, 98, 76));
    // A colour that cannot be read does not switch the step off; the pixel is still tinted orange.
    QTest::newRow("photo filter unparseable colour")
        << QVariantMap{{"photoFilter",
                        QVariantMap{{"color", "not a colour"}, {"density", 100}, {"preserveLuminosity", false}}}}
        << uint(opaque(100, 100, 100)) << uint(opaque(149, 86, 0));
    QTest::newRow("photo filter density 0 is off")
        << QVariantMap{{"photoFilter", QVariantMap{{"color", "#0000ff"}, {"density", 0}}}}
        << uint(opaque(100, 100, 100)) << uint(opaque(100, 100, 100));
    // With fewer than two stops the map falls back to a black-to-white ramp, so the result is the
    // luma, 129.
    QTest::newRow("gradient map without stops") << QVariantMap{{"gradientMap", QVariantMap{{"reverse", false}}}}
                                                << uint(opaque(100, 130, 200)) << uint(opaque(129, 129, 129));
    const QVariantList oneStop{QVariantList{0.5, "#ff0000"}};
    QTest::newRow("gradient map with one stop") << QVariantMap{{"gradientMap", QVariantMap{{"stops", oneStop}}}}
                                                << uint(opaque(100, 130, 200)) << uint(opaque(129, 129, 129));
    // The stops are listed back to front and one has an unreadable colour, which is dropped. Black
    // has luma 0 and must pick the stop at position 0, red, or blue once reversed.
    const QVariantList redBlue{QVariantList{1, "#0000ff"}, QVariantList{0, "#ff0000"}, QVariantList{0.5, "nope"}};
    QTest::newRow("gradient map sorts its stops") << QVariantMap{{"gradientMap", QVariantMap{{"stops", redBlue}}}}
                                                  << uint(opaque(0, 0, 0)) << uint(opaque(255, 0, 0));
    QTest::newRow("gradient map reversed")
        << QVariantMap{{"gradientMap", QVariantMap{{"stops", redBlue}, {"reverse", true}}}} << uint(opaque(0, 0, 0))
        << uint(opaque(0, 0, 255));
    QTest::newRow("identity LUT") << QVariantMap{{"lut", lutRecord(false)}} << uint(opaque(10, 128, 250))
                                  << uint(opaque(10, 128, 250));
    QTest::newRow("inverting LUT") << QVariantMap{{"lut", lutRecord(true)}} << uint(opaque(10, 128, 250))
                                   << uint(opaque(245, 127, 5));
    // Inverting 100 gives 155, and a quarter of the way there is 100 + 0.25 x 55 = 113.75, rounded
    // to 114.
    QTest::newRow("inverting LUT at amount 25") << QVariantMap{{"lut", lutRecord(true, 25)}}
                                                << uint(opaque(100, 100, 100)) << uint(opaque(114, 114, 114));
    QTest::newRow("size-3 inverting LUT") << QVariantMap{{"lut", lutRecord(true, 100, 3)}}
                                          << uint(opaque(10, 128, 250)) << uint(opaque(245, 127, 5));
    QVariantMap shortLut = lutRecord(true);
    // A size-2 table needs 24 bytes, so 23 is one too few.
    shortLut.insert("data", QString::fromLatin1(QByteArray(23, '\0').toBase64()));
    QTest::newRow("LUT with short data is ignored") << QVariantMap{{"lut", shortLut}} << uint(opaque(10, 20, 30))
                                                    << uint(opaque(10, 20, 30));
    QVariantMap sizeOne = lutRecord(true);
    sizeOne.insert("size", 1);
    // Three bytes are exactly what size 1 would need, so the record is refused for its size and
    // not for its length.
    sizeOne.insert("data", QString::fromLatin1(QByteArray(3, '\0').toBase64()));
    QTest::newRow("LUT of size 1 is ignored") << QVariantMap{{"lut", sizeOne}} << uint(opaque(10, 20, 30))
                                              << uint(opaque(10, 20, 30));
    QTest::newRow("posterize 2") << QVariantMap{{"posterize", 2}} << uint(opaque(100, 130, 200))
                                 << uint(opaque(0, 255, 255));
    QTest::newRow("posterize 1 means 2 levels") << QVariantMap{{"posterize", 1}} << uint(opaque(100, 130, 200))
                                                << uint(opaque(0, 255, 255));
    // Three levels lie at 0, 127.5 and 255. The value 100 is nearest the middle one, which rounds
    // up to 128.
    QTest::newRow("posterize 3 rounds half up") << QVariantMap{{"posterize", 3}} << uint(opaque(100, 0, 255))
                                                << uint(opaque(128, 0, 255));
    QTest::newRow("posterize 0 is off") << QVariantMap{{"posterize", 0}} << uint(opaque(100, 130, 200))
                                        << uint(opaque(100, 130, 200));
    // The luma, 129, is compared, and all channels go to white together. At 200 the same pixel
    // turns black.
    QTest::newRow("threshold at 128") << QVariantMap{{"threshold", 128}} << uint(opaque(100, 130, 200))
                                      << uint(opaque(255, 255, 255));
    QTest::newRow("threshold not a number uses 128") << QVariantMap{{"threshold", "abc"}}
                                                     << uint(opaque(100, 130, 200)) << uint(opaque(255, 255, 255));
    QTest::newRow("threshold at 200") << QVariantMap{{"threshold", 200}} << uint(opaque(100, 130, 200))
                                      << uint(opaque(0, 0, 0));
    QTest::newRow("invert") << QVariantMap{{"invert", true}} << uint(opaque(10, 20, 30))
                            << uint(opaque(245, 235, 225));
    QTest::newRow("levels input range") << QVariantMap{{"levels", QVariantMap{{"inBlack", 50}, {"inWhite", 200}}}}
                                        << uint(opaque(20, 50, 200)) << uint(opaque(0, 0, 255));
    // With the white point below the black point the ramp becomes a hard step: 200 still gives 0
    // and 201 already gives 255.
    QTest::newRow("levels inWhite below inBlack") << QVariantMap{{"levels", QVariantMap{{"inBlack", 200}, {"inWhite", 100}}}}
                                                  << uint(opaque(200, 201, 255)) << uint(opaque(0, 255, 255));
    // sqrt(64 / 255) is about 0.501, or 127.75 as a byte, hence 128.
    QTest::newRow("levels gamma 2") << QVariantMap{{"levels", QVariantMap{{"gamma", 2}}}} << uint(opaque(64, 0, 255))
                                    << uint(opaque(128, 0, 255));
    QTest::newRow("levels inverted output") << QVariantMap{{"levels", QVariantMap{{"outBlack", 255}, {"outWhite", 0}}}}
                                            << uint(opaque(64, 0, 255)) << uint(opaque(191, 255, 0));
    // Levels first halve 255 to 128, which the curve lifts back to 255; in the opposite order the
    // result would be 128. The 64 becomes 32 and then 76, where straight segments would give 64,
    // so the curve is smooth between its points.
    const QVariantMap raise{{"master", QVariantList{point(0, 0), point(0.5, 1), point(1, 1)}}};
    QTest::newRow("curves after levels")
        << QVariantMap{{"levels", QVariantMap{{"outWhite", 128}}}, {"curves", raise}} << uint(opaque(255, 0, 64))
        << uint(opaque(255, 0, 76));
    // Two points share x = 0.5, so positions do not strictly increase and the whole curve is
    // dropped.
    const QVariantMap unordered{{"red", QVariantList{point(0, 0), point(0.5, 0.7), point(0.5, 0.8), point(1, 1)}}};
    QTest::newRow("curve out of order is ignored") << QVariantMap{{"curves", unordered}} << uint(opaque(64, 0, 0))
                                                   << uint(opaque(64, 0, 0));
    const QVariantMap blueOnly{{"blue", QVariantList{point(0, 1), point(1, 0)}}};
    QTest::newRow("channel curve") << QVariantMap{{"curves", blueOnly}} << uint(opaque(10, 20, 30))
                                   << uint(opaque(10, 20, 225));
    QTest::newRow("steps in order: invert after threshold")
        << QVariantMap{{"threshold", 128}, {"invert", true}} << uint(opaque(100, 130, 200)) << uint(opaque(0, 0, 0));
    // QVariantMap sorts its keys, so the order of steps comes from the engine and not from how
    // settings are written. Grey 129 posterizes to 255; posterizing first would give 0, 255, 255
    // and then a grey of about 179.
    QTest::newRow("steps in order: grayscale before posterize")
        << QVariantMap{{"grayscale", true}, {"posterize", 2}} << uint(opaque(100, 130, 200))
        << uint(opaque(255, 255, 255));
}

void TestAdjustments::pixelTable()
{
    QFETCH(QVariantMap, settings);
    QFETCH(uint, input);
    QFETCH(uint, expected);
    const AdjustmentProgram program = compiled(settings);
    const QRgb result = applyAdjustmentPixel(input, program);
    // QColor::fromRgba keeps alpha, so a change in opacity fails the comparison as well as a
    // change in colour.
    QCOMPARE(QColor::fromRgba(result), QColor::fromRgba(expected));
    QRgb row = input;
    // Source and destination are the same pixel, so the row function must work in place, and a
    // width of 1 has to be accepted.
    applyAdjustmentRow(&row, &row, 1, program);
    QCOMPARE(QColor::fromRgba(row), QColor::fromRgba(expected));
}

void TestAdjustments::transparentAndPartlyTransparent()
{
    const AdjustmentProgram invert = compiled({{"invert", true}});
    // Fully transparent pixels come back untouched, even non-canonical ones.
    QCOMPARE(applyAdjustmentPixel(0x00112233u, invert), 0x00112233u);
    QCOMPARE(applyAdjustmentPixel(0u, invert), 0u);
    // Premultiplied in and out with the alpha kept: 20, 40, 0 at alpha 51 is 100, 200, 0 straight,
    // inverted 155, 55, 255, premultiplied again 31, 11, 51.
    QCOMPARE(applyAdjustmentPixel(qRgba(20, 40, 0, 51), invert), qRgba(31, 11, 51, 51));
    const AdjustmentProgram none = compiled({});
    QCOMPARE(applyAdjustmentPixel(qRgba(20, 40, 0, 51), none), qRgba(20, 40, 0, 51));
    // An empty program keeps every valid premultiplied pixel (the straight round trip of Qt is exact
    // for premultiplied input).
    for (int a = 1; a < 256; a += 17)
        for (int v = 0; v <= a; v += 3)
            QCOMPARE(applyAdjustmentPixel(qRgba(v, a - v, v / 2, a), none), qRgba(v, a - v, v / 2, a));
}

void TestAdjustments::adjustNumberReads_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("expected");
    // An invalid variant stands for an absent key: the test then leaves the map empty and expects
    // the fallback, 7.
    QTest::newRow("missing") << QVariant() << 7.0;
    QTest::newRow("in range") << QVariant(3.5) << 3.5;
    QTest::newRow("text number") << QVariant("4") << 4.0;
    QTest::newRow("below") << QVariant(-50) << -10.0;
    QTest::newRow("above") << QVariant(50) << 10.0;
    QTest::newRow("not a number") << QVariant("abc") << 7.0;
    // Infinity takes the fallback instead of being clamped to the upper limit, 10, which is what a
    // finite 50 gets.
    QTest::newRow("infinite") << QVariant(qInf()) << 7.0;
    QTest::newRow("NaN") << QVariant(qQNaN()) << 7.0;
}

void TestAdjustments::adjustNumberReads()
{
    QFETCH(QVariant, value);
    QFETCH(double, expected);
    QVariantMap settings;
    if (value.isValid())
        settings.insert("k", value);
    QCOMPARE(adjustNumber(settings, "k", -10, 10, 7), expected);
}

void TestAdjustments::compileSwitchesSteps()
{
    // Settings that change nothing must leave their step off: an empty levels record and one that
    // spells out the defaults both count as neutral.
    QVERIFY(!compiled({}).tablesOn);
    QVERIFY(compiled({}).channelOnly);
    QVERIFY(!compiled({{"levels", QVariantMap()}}).tablesOn);
    const QVariantMap defaults{{"inBlack", 0}, {"inWhite", 255}, {"gamma", 1}, {"outBlack", 0}, {"outWhite", 255}};
    QVERIFY(!compiled({{"levels", defaults}}).tablesOn);
    QVERIFY(compiled({{"levels", QVariantMap{{"gamma", 1.2}}}}).tablesOn);
    // The master curve has a single point and the red curve reaches y = 2, outside the range 0 to
    // 1. Both are dropped, so no table is built.
    const QVariantMap badCurves{{"master", QVariantList{point(0, 0)}}, {"red", QVariantList{point(0, 0), point(1, 2)}}};
    QVERIFY(!compiled({{"curves", badCurves}}).tablesOn);

    const AdjustmentProgram levels = compiled({{"levels", QVariantMap{{"inBlack", 200}, {"inWhite", 100}}}});
    QCOMPARE(levels.redTable[200], uchar(0));
    QCOMPARE(levels.redTable[201], uchar(255));

    QCOMPARE(compiled({{"posterize", 1}}).posterizeLevels, 2);
    QCOMPARE(compiled({{"posterize", 0}}).posterizeLevels, 0);
    // Fractions are cut off, not rounded: 7.9 levels become 7.
    QCOMPARE(compiled({{"posterize", 7.9}}).posterizeLevels, 7);
    // -1 marks the step as off, so it cannot be confused with a real threshold. A given 0 is
    // raised to 1, the lowest value in use.
    QCOMPARE(compiled({}).threshold, -1);
    QCOMPARE(compiled({{"threshold", "x"}}).threshold, 128);
    QCOMPARE(compiled({{"threshold", 0}}).threshold, 1);

    // Weights are stored as four numbers per output channel, so index 4 is red's share in green
    // and index 5 is green's share in itself.
    const AdjustmentProgram mixer = compiled({{"channelMixer", QVariantMap{{"green", numbers({500, qInf()})}}}});
    QVERIFY(mixer.channelMixerOn);
    QCOMPARE(mixer.channelMixer[4], 2.0);  // clamped to 200
    QCOMPARE(mixer.channelMixer[5], 1.0);  // non-finite takes the identity weight
    QCOMPARE(mixer.channelMixer[0], 1.0);  // rows not given stay identity

    // Each tonal range takes three numbers, so index 3 is the first midtone value. 300 is limited
    // to 100 percent, stored as 1.0, and a non-finite number becomes 0.
    const AdjustmentProgram balance =
        compiled({{"colorBalance", QVariantMap{{"shadows", numbers({300, qInf(), -20, 99})}}}});
    QVERIFY(balance.colorBalanceOn);
    QCOMPARE(balance.colorBalance[0], 1.0);
    QCOMPARE(balance.colorBalance[1], 0.0);
    QCOMPARE(balance.colorBalance[2], -0.2);
    QCOMPARE(balance.colorBalance[3], 0.0); // a fourth number does not spill into midtones
    QVERIFY(!compiled({{"colorBalance", QVariantMap{{"shadows", numbers({0, 0, 0})}}}}).colorBalanceOn);

    QVERIFY(!compiled({{"photoFilter", QVariantMap{{"density", 0}}}}).photoFilterOn);
    // A record with only an unknown key still switches the map on and gets a 256-entry table,
    // whereas an empty record leaves it off.
    QCOMPARE(compiled({{"gradientMap", QVariantMap{{"x", 1}}}}).gradientTable.size(), 256);
    QVERIFY(compiled({{"gradientMap", QVariantMap()}}).gradientTable.isEmpty());

    QCOMPARE(compiled({{"lut", lutRecord(false, 40)}}).lutSize, 2);
    QCOMPARE(compiled({{"lut", lutRecord(false, 40)}}).lutAmount, 0.4);
    // Hue needs all three channels at once, so the program can no longer treat them separately.
    // Exposure and contrast look at one channel at a time and keep the flag set.
    QVERIFY(!compiled({{"hue", 10}}).channelOnly);
    QVERIFY(compiled({{"exposure", 1}, {"contrast", 10}}).channelOnly);
}

void TestAdjustments::exposureAndLuminosityHelpers()
{
    // A default program has to be an identity, up to the rounding of the conversion to linear
    // light and back.
    AdjustmentProgram p;
    QCOMPARE(exposureChannel(0.0, p), 0.0);
    QVERIFY(std::abs(exposureChannel(0.5, p) - 0.5) < 1e-12);
    p.exposure = -5;
    // Five stops down leaves 1/32 of the light, which encodes to about 0.19.
    QVERIFY(exposureChannel(1.0, p) < 0.25);

    // The starting luma is about 0.397. A shift of 0.103 carries blue to 1.003, so this case also
    // needs compression, which must leave the luma at exactly 0.5 within the tolerance.
    double r = 0.2, g = 0.4, b = 0.9;
    setLuminosity(r, g, b, 0.5);
    QVERIFY(std::abs(0.299 * r + 0.587 * g + 0.114 * b - 0.5) < 1e-12);
    // Shifting a saturated red up to luma 0.9 pushes red past 1: it is compressed back.
    r = 1.0, g = 0.0, b = 0.0;
    setLuminosity(r, g, b, 0.9);
    QVERIFY(r <= 1.0 + 1e-12 && g >= 0.0 && b >= 0.0);
    QVERIFY(std::abs(r - 1.0) < 1e-12);
    // And down to luma 0.05 the blue channel would go negative.
    r = 0.0, g = 0.0, b = 1.0;
    // Pure blue has luma 0.114, so the shift is -0.064: red and green would fall below 0 and have
    // to be pulled back, while blue stays within range.
    setLuminosity(r, g, b, 0.05);
    QVERIFY(r >= -1e-12 && g >= -1e-12 && b <= 1.0);
}

void TestAdjustments::rowPathEqualsPixelPath_data()
{
    QTest::addColumn<QVariantMap>("settings");
    const QVariantMap curves{{"master", QVariantList{point(0, 0), point(0.3, 0.2), point(0.7, 0.85), point(1, 1)}},
                             {"green", QVariantList{point(0, 0.1), point(1, 0.9)}}};
    const QVariantMap levels{{"inBlack", 12}, {"inWhite", 240}, {"gamma", 1.3}, {"outBlack", 5}, {"outWhite", 250}};
    QTest::newRow("levels and curves") << QVariantMap{{"levels", levels}, {"curves", curves}};
    // These settings work on one channel at a time without levels or curves, so the channels stay
    // independent. The rows after this one add hue and saturation, which mix the channels.
    QTest::newRow("exposure brightness contrast")
        << QVariantMap{{"exposure", 0.7}, {"offset", -0.02}, {"gammaCorrection", 1.4}, {"brightness", 8},
                       {"contrast", 35}};
    QTest::newRow("levels curves hsl")
        << QVariantMap{{"levels", levels}, {"curves", curves}, {"hue", 25}, {"saturation", 30}, {"lightness", -10}};
    QTest::newRow("everything")
        << QVariantMap{{"levels", levels},
                       {"curves", curves},
                       {"exposure", 0.3},
                       {"contrast", -20},
                       {"hue", -40},
                       {"saturation", 10},
                       {"vibrance", 30},
                       {"temperature", 20},
                       {"tint", -15},
                       {"colorBalance", QVariantMap{{"shadows", numbers({10, -5, 3})}, {"highlights", numbers({0, 0, -12})}}},
                       {"selectiveColor", QVariantMap{{"reds", numbers({-20, 10, 0, 5})}, {"neutrals", numbers({0, 0, 10, -5})}}},
                       {"photoFilter", QVariantMap{{"density", 30}}},
                       {"lut", lutRecord(true, 35, 3)},
                       {"invert", true}};
}

void TestAdjustments::rowPathEqualsPixelPath()
{
    QFETCH(QVariantMap, settings);
    const AdjustmentProgram program = compiled(settings);
    // The row path on every instruction set against the pixel path, computed once per pixel.
    QList<QRgb> in(65536), out(65536), expected(65536);
    // Differences are counted rather than compared one by one with QCOMPARE, since the opaque part
    // alone covers 256 x 65536 = 16,777,216 colours. The counter spans all targets and colours,
    // and only the first four differences are logged.
    int mismatches = 0;
    auto compareRows = [&] {
        // The translucent sets below differ in length from the opaque rows, so both buffers follow
        // the input.
        expected.resize(in.size());
        out.resize(in.size());
        for (qsizetype i = 0; i < in.size(); ++i)
            expected[i] = applyAdjustmentPixel(in[i], program);
        for (const int64_t target : TestSupport::simdTargets()) {
            // The target is selected for as long as this object lives, which is one pass of the
            // loop, so the row call has to stay inside it.
            const TestSupport::SimdTargetScope scope(target);
            applyAdjustmentRow(in.constData(), out.data(), int(in.size()), program);
            for (qsizetype i = 0; i < in.size(); ++i)
                if (out[i] != expected[i] && ++mismatches < 5)
                    qWarning("%s: mismatch at %08x: %08x vs %08x", hwy::TargetName(target), in[i], out[i], expected[i]);
        }
    };
    // Every opaque colour, one red value per row of 65536 green-blue combinations.
    for (int red = 0; red < 256; ++red) {
        // The index supplies two channels: 0x1234 gives green 0x12 and blue 0x34.
        for (int i = 0; i < 65536; ++i)
            in[i] = qRgba(red, i >> 8, i & 0xff, 255);
        compareRows();
    }
    // The check stands outside the lambda because a failing QCOMPARE returns from the function
    // around it; inside, it would end only the lambda and the test would carry on.
    QCOMPARE(mismatches, 0);
    // Partly transparent pixels take the straight-colour path of the tables too.
    for (int alpha : {1, 77, 128, 254}) {
        // Channels run no higher than alpha, which keeps the pixels validly premultiplied. Alpha 1
        // yields just 2 pixels and alpha 254 yields 255 x 85 x 51 = 1,105,425, so very short and
        // very long rows are both run.
        in.clear();
        for (int r = 0; r <= alpha; ++r)
            for (int g = 0; g <= alpha; g += 3)
                for (int b = 0; b <= alpha; b += 5)
                    in.append(qRgba(r, g, b, alpha));
        compareRows();
    }
    QCOMPARE(mismatches, 0);
}

void TestAdjustments::hslStepEqualsQColor_data()
{
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("saturation");
    QTest::addColumn<double>("lightness");
    QTest::addColumn<double>("exposure");
    // Lightness 0 takes the scaling branch of the reference with a factor of 1, so this row tests
    // hue and saturation alone.
    QTest::newRow("hue and saturation") << 37.0 << 25.0 << 0.0 << 0.0;
    QTest::newRow("all three") << -120.0 << -40.0 << 30.0 << 0.0;
    QTest::newRow("after exposure") << 180.0 << 60.0 << -35.0 << 0.4;
}

void TestAdjustments::hslStepEqualsQColor()
{
    QFETCH(double, hue);
    QFETCH(double, saturation);
    QFETCH(double, lightness);
    QFETCH(double, exposure);
    const AdjustmentProgram program = compiled(
        {{"hue", hue}, {"saturation", saturation}, {"lightness", lightness}, {"exposure", exposure}});
    // The channel values that reach the HSL step, per input byte.
    double before[256];
    for (int i = 0; i < 256; ++i)
        before[i] = exposure != 0.0 ? std::clamp(exposureChannel(i / 255.0, program), 0.0, 1.0) : i / 255.0;
    int mismatches = 0;
    for (int red = 0; red < 256; ++red) {
        for (int green = 0; green < 256; ++green) {
            for (int blue = 0; blue < 256; ++blue) {
                double r = before[red], g = before[green], b = before[blue];
                // The engine takes saturation and lightness in percent, the reference as
                // fractions. Hue is in degrees for both.
                qcolorHsl(r, g, b, hue, saturation / 100.0, lightness / 100.0);
                const QRgb expected = qRgba(byteOf(r), byteOf(g), byteOf(b), 255);
                const QRgb got = applyAdjustmentPixel(qRgba(red, green, blue, 255), program);
                // Every opaque colour must match to the byte, without tolerance. As in the row
                // test, differences are counted and the first four are logged.
                if (got != expected && ++mismatches < 5)
                    qWarning("mismatch at %d %d %d: %08x vs QColor %08x", red, green, blue, got, expected);
            }
        }
    }
    QCOMPARE(mismatches, 0);
}

void TestAdjustments::imageInPlaceMatchesPixels()
{
    QImage image(301, 257, QImage::Format_ARGB32_Premultiplied);
    // A fixed seed makes the picture repeatable. Each colour is drawn from 0 to alpha, so every
    // pixel is valid premultiplied data.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = int(random.bounded(256));
            row[x] = qRgba(int(random.bounded(a + 1)), int(random.bounded(a + 1)), int(random.bounded(a + 1)), a);
        }
    }
    const AdjustmentProgram program = compiled({{"hue", 90}, {"contrast", 20}, {"posterize", 5}});
    const QImage original = image;
    // This copy shares its pixels with the source image until it is written to, so the in-place
    // call has to detach it first.
    QImage parallel = image;
    applyAdjustmentInPlace(parallel, program, true);
    QImage single = image;
    applyAdjustmentInPlace(single, program, false);
    // The last argument may change how the work is carried out but not a single pixel of the
    // result.
    QCOMPARE(parallel, single);
    QCOMPARE(image, original); // the shared copy was detached, not written through
    // The source image serves as input for the expected pixels, which holds only because the check
    // above showed it unchanged.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(reinterpret_cast<const QRgb *>(parallel.constScanLine(y))[x],
                     applyAdjustmentPixel(reinterpret_cast<const QRgb *>(image.constScanLine(y))[x], program));
    // Another format is converted first.
    QImage rgb32(4, 4, QImage::Format_RGB32);
    rgb32.fill(qRgb(10, 20, 30));
    // The image object itself changes format here, so a caller must not rely on the old format, or
    // on pointers into the old pixels, after the call.
    applyAdjustmentInPlace(rgb32, compiled({{"invert", true}}));
    QCOMPARE(rgb32.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(rgb32.pixel(2, 2), qRgb(245, 235, 225));
}

void TestAdjustments::adjustmentLayerMaskAndOpacity()
{
    // A 40 x 30 composite of canvas area (100, 50); the adjustment layer's 10 x 10 mask sits at
    // canvas (110, 60): 0 in its left half, 128 in its right half, full strength outside it.
    QImage backdrop(40, 30, QImage::Format_ARGB32_Premultiplied);
    backdrop.fill(qRgba(200, 100, 50, 255));
    Layer layer;
    layer.id = "adj";
    layer.meta.insert("kind", "adjustment");
    layer.meta.insert("adjust", QJsonObject{{"invert", true}});
    layer.x = 110;
    layer.y = 60;
    layer.mask = QImage(10, 10, QImage::Format_Grayscale8);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            layer.mask.scanLine(y)[x] = x < 5 ? 0 : 128;
    // Position in the canvas minus the layer's position gives the mask coordinate: pixel (12, 12)
    // is canvas (112, 62) and mask (2, 2), in the half that holds 0. Pixel (17, 12) is mask (7,
    // 2), in the half that holds 128.
    const QRect area(100, 50, 40, 30);

    QImage full = backdrop;
    applyAdjustmentLayer(full, area, layer, 1.0);
    // Outside its mask an adjustment applies in full, whereas pixels outside a layer's own mask
    // are hidden in the reference compositor.
    QCOMPARE(full.pixel(0, 0), qRgb(55, 155, 205));    // outside the mask: full strength
    QCOMPARE(full.pixel(39, 29), qRgb(55, 155, 205));
    QCOMPARE(full.pixel(12, 12), qRgb(200, 100, 50));  // mask 0: unchanged
    // mask 128: t = 128 / 255; old + (new - old) x t, truncated.
    QCOMPARE(full.pixel(17, 12), qRgb(int(200 + (55 - 200) * 128 / 255.0), int(100 + (155 - 100) * 128 / 255.0),
                                      int(50 + (205 - 50) * 128 / 255.0)));

    QImage half = backdrop;
    // Strength comes from the argument; the layer's own opacity field is not set in this test. All
    // three channels land on 127.5 and are cut to 127, where rounding would give 128.
    applyAdjustmentLayer(half, area, layer, 0.5);
    QCOMPARE(half.pixel(0, 0), qRgb(int(200 + (55 - 200) * 0.5), int(100 + (155 - 100) * 0.5),
                                    int(50 + (205 - 50) * 0.5)));

    QImage none = backdrop;
    // Zero opacity must return the backdrop bit for bit.
    applyAdjustmentLayer(none, area, layer, 0.0);
    QCOMPARE(none, backdrop);

    layer.maskEnabled = false;
    QImage unmasked = backdrop;
    applyAdjustmentLayer(unmasked, area, layer, 1.0);
    // This is the pixel that the mask kept unchanged above, so it shows that a disabled mask is
    // ignored even though its image is still present.
    QCOMPARE(unmasked.pixel(12, 12), qRgb(55, 155, 205));

    // A large area takes the banded path and must give the same pixels as the plain one.
    layer.maskEnabled = true;
    QImage big(700, 400, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            big.setPixel(x, y, qRgba(x % 256, y % 256, (x + y) % 256, 255));
    QImage bigAdjusted = big;
    applyAdjustmentLayer(bigAdjusted, QRect(100, 50, 700, 400), layer, 0.8);
    const AdjustmentProgram invert = compiled({{"invert", true}});
    // The steps of 7 and 5 still hit the small mask: row 14 with columns 10 and 15 reads mask
    // columns 0 and 5, one from each half.
    for (int y = 0; y < big.height(); y += 7) {
        for (int x = 0; x < big.width(); x += 5) {
            const QRgb oldPixel = big.pixel(x, y);
            const QRgb newPixel = applyAdjustmentPixel(oldPixel, invert);
            const int cx = 100 + x - layer.x, cy = 50 + y - layer.y;
            const int m = (cx >= 0 && cx < 10 && cy >= 0 && cy < 10) ? layer.mask.constScanLine(cy)[cx] : 255;
            // Outside the mask this is 0.8, in its right half 128 x 0.8 / 255, about 0.40, and in
            // its left half 0.
            const double t = m * 0.8 / 255.0;
            // The conversion to int cuts the fraction off after the whole sum, so an old value of
            // 100 and a new one of 155 at 0.4016 give 122.09 and then 122.
            auto mix = [t](int o, int n) { return t <= 0 ? o : int(o + (n - o) * t); };
            QCOMPARE(bigAdjusted.pixel(x, y), qRgba(mix(qRed(oldPixel), qRed(newPixel)), mix(qGreen(oldPixel), qGreen(newPixel)),
                                                    mix(qBlue(oldPixel), qBlue(newPixel)), 255));
        }
    }
}

// The strings are names of slots in the class, so renaming one of those slots means changing it
// here too. rowPathEqualsPixelPath is not among them; it loops over the instruction sets itself.
KELDANE_SIMD_TEST_GUILESS_MAIN(TestAdjustments, "pixelTable", "imageInPlaceMatchesPixels", "adjustmentLayerMaskAndOpacity")
#include "tst_adjustments.moc"

/*
 * Checks the raster code that paints layer styles (shadow, glow, stroke, overlay) and the mask
 * helpers beneath it. The style tests go through paintStyled, which sizes a canvas with
 * styleMargin and calls paintLayerStyle; what it returns is compared with exact pixels, with
 * another style's picture, or with an image rebuilt from paddedAlpha, dilateMask, blurMask,
 * offsetMask and colorizeMask. Those helpers are partly tested by themselves further down, so when
 * a rebuilt image differs it helps to look at their own tests first. The tests share no state: the
 * class has no data members and test functions build their own inputs.
 */
#include "raster/compositor.h"
#include "raster/layereffects.h"
#include "raster/masks.h"

#include "rasterfixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>

using namespace Canvas;
using namespace Fixtures;

namespace {

// The style painted the way its callers do: a transparent image with the margin on every side.
QImage paintStyled(const QImage &pixels, const QJsonObject &style)
{
    // The margin serves twice: it enlarges the canvas on both sides and it is the position of the
    // layer's top left pixel. Tests that look up a pixel must therefore add styleMargin to layer
    // coordinates; with a margin of 4, layer pixel (0, 0) is at (4, 4).
    const int m = styleMargin(style);
    QImage image = solidImage(pixels.size() + QSize(2 * m, 2 * m), 0);
    QPainter painter(&image);
    paintLayerStyle(painter, pixels, QPoint(m, m), style);
    painter.end();
    return image;
}

// Puts a computed effect on a transparent canvas without the layer itself. Callers then draw the
// layer on top with a second painter, which gives the same stacking as a painted style: effect
// below, pixels above.
QImage paintedAt(const QImage &effect, const QSize &size)
{
    QImage image = solidImage(size, 0);
    QPainter painter(&image);
    painter.drawImage(0, 0, effect);
    return image;
}

} // namespace

// Qt Test runs the private slots in the order of declaration, and calls a slot named like a test
// plus _data first to fill the rows that the test then runs through one by one.
class TestLayerEffects : public QObject
{
    Q_OBJECT

private slots:
    void margin_data();
    void margin();
    void shadowOffset_data();
    void shadowOffset();
    void equivalentStyles_data();
    void equivalentStyles();
    void translucentColour();
    void strokeOnSinglePixel();
    void glowOnSinglePixel_data();
    void glowOnSinglePixel();
    void effectsAreNotCut_data();
    void effectsAreNotCut();
    void overlay_data();
    void overlay();
    void colorize_data();
    void colorize();
    void paddedAlphaLayout();
    void slidingMax();
    void slidingMaxPassDirections_data();
    void slidingMaxPassDirections();
    void blurChannelsKeepsPremultiplied();
    void numbers_data();
    void numbers();
    void normalizedPoints();
};

// The rows fit one rule with 2 pixels of slack. A shadow needs twice its blur plus its distance
// rounded up, a glow twice its size, a stroke its size. The default shadow gives 2 * 8 + 8 + 2 =
// 26; blur 7.9 with distance 0.5 gives 2 * 7 + 1 + 2 = 17. Values are clamped before they are
// used, so blur 300 counts as 150 and gives 302.
void TestLayerEffects::margin_data()
{
    QTest::addColumn<QJsonObject>("style");
    QTest::addColumn<int>("expected");
    QTest::newRow("empty style") << QJsonObject() << 2;
    QTest::newRow("overlay only") << json(R"({"overlay": {}})") << 2;
    QTest::newRow("default shadow") << json(R"({"shadow": {}})") << 26;
    QTest::newRow("shadow part that is not an object") << json(R"({"shadow": 5})") << 26;
    QTest::newRow("blur 300 is painted as 150, distance -10 as 0") << json(R"({"shadow": {"blur": 300, "distance": -10}})") << 302;
    QTest::newRow("negative blur still offsets") << json(R"({"shadow": {"blur": -3, "distance": 8}})") << 10;
    QTest::newRow("blur truncated") << json(R"({"shadow": {"blur": 7.9, "distance": 0.5}})") << 17;
    QTest::newRow("largest shadow") << json(R"({"shadow": {"blur": 150, "distance": 300}})") << kMaxStyleMargin;
    QTest::newRow("shadow beyond the ranges") << json(R"({"shadow": {"blur": 1e9, "distance": 1e9}})") << kMaxStyleMargin;
    QTest::newRow("default glow") << json(R"({"glow": {}})") << 22;
    QTest::newRow("glow 1000 is painted as 150") << json(R"({"glow": {"size": 1000}})") << 302;
    QTest::newRow("glow 0 is painted as 1") << json(R"({"glow": {"size": 0}})") << 4;
    QTest::newRow("default stroke") << json(R"({"stroke": {}})") << 6;
    QTest::newRow("stroke 0 is painted as 1") << json(R"({"stroke": {"size": 0}})") << 3;
    QTest::newRow("stroke 500 is painted as 200") << json(R"({"stroke": {"size": 500}})") << 202;
    // The margin is the maximum over the parts, not their sum: the shadow needs 2 * 2 + 3 + 2 = 9,
    // the glow 2 * 5 + 2 = 12 and the stroke 30 + 2 = 32.
    QTest::newRow("largest part wins") << json(R"({"shadow": {"blur": 2, "distance": 3}, "stroke": {"size": 30}, "glow": {"size": 5}})") << 32;
}

void TestLayerEffects::margin()
{
    QFETCH(QJsonObject, style);
    QFETCH(int, expected);
    QCOMPARE(styleMargin(style), expected);
}

// The angle says where the light comes from, so the shadow falls on the opposite side: the offset
// is (-cos, sin) times the distance, with y pointing down. For 135 degrees and distance 8 both
// parts are 5.66, rounded to 6. For angle 0 and distance 2.5, -2.5 becomes -3.
void TestLayerEffects::shadowOffset_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<double>("distance");
    QTest::addColumn<QPoint>("offset");
    QTest::newRow("default angle 135") << 135.0 << 8.0 << QPoint(6, 6);
    QTest::newRow("angle 0 falls left") << 0.0 << 8.0 << QPoint(-8, 0);
    QTest::newRow("angle 90 falls down") << 90.0 << 8.0 << QPoint(0, 8);
    QTest::newRow("angle 180 falls right") << 180.0 << 8.0 << QPoint(8, 0);
    QTest::newRow("angle -90 falls up") << -90.0 << 8.0 << QPoint(0, -8);
    QTest::newRow("rounding half away from zero") << 0.0 << 2.5 << QPoint(-3, 0);
    QTest::newRow("distance 500 is painted at 300") << 0.0 << 500.0 << QPoint(-300, 0);
    QTest::newRow("negative distance is 0") << 45.0 << -20.0 << QPoint(0, 0);
}

void TestLayerEffects::shadowOffset()
{
    QFETCH(double, angle);
    QFETCH(double, distance);
    QFETCH(QPoint, offset);
    // Without blur and at full opacity, the shadow of a one-pixel layer is exactly one solid red
    // pixel, so its position can be read off the image directly.
    const QJsonObject style{{"shadow", QJsonObject{{"angle", angle}, {"distance", distance}, {"blur", 0},
                                                    {"opacity", 1}, {"color", "#ff0000"}}}};
    const QImage image = paintStyled(solidImage(QSize(1, 1), 0xffffffff), style);
    const int m = styleMargin(style);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QPoint p(x - m, y - m);
            // The layer's own pixel is tested first because it covers the shadow when the offset
            // is (0, 0), as in the row with a negative distance. Everywhere else the canvas must
            // have stayed fully transparent, which also catches a shadow painted twice or smeared.
            const QRgb expected = p == QPoint(0, 0) ? 0xffffffffu : p == offset ? 0xffff0000u : 0u;
            QCOMPARE(pixelAt(image, x, y), expected);
        }
}

// Settings outside their ranges, or invalid, paint like the clamped or default value.
void TestLayerEffects::equivalentStyles_data()
{
    // The rows cover three ways a setting is repaired: numbers out of range are clamped,
    // fractional sizes are truncated (glow 2.9 becomes 2, not 3), and values of the wrong type or
    // unreadable colours fall back to the part's own default. That default differs by part: black
    // for shadow and stroke, #ffffcc for glow, red for overlay.
    QTest::addColumn<QJsonObject>("style");
    QTest::addColumn<QJsonObject>("equivalent");
    QTest::newRow("blur 7.9 blurs with radius 7") << json(R"({"shadow": {"blur": 7.9}})") << json(R"({"shadow": {"blur": 7}})");
    QTest::newRow("blur -3 does not blur") << json(R"({"shadow": {"blur": -3}})") << json(R"({"shadow": {"blur": 0}})");
    QTest::newRow("shadow opacity 5 is 1") << json(R"({"shadow": {"opacity": 5}})") << json(R"({"shadow": {"opacity": 1}})");
    QTest::newRow("shadow as a number") << json(R"({"shadow": true})") << json(R"({"shadow": {}})");
    QTest::newRow("text distance is the default") << json(R"({"shadow": {"distance": "far"}})") << json(R"({"shadow": {"distance": 8}})");
    QTest::newRow("glow 1000 is 150") << json(R"({"glow": {"size": 1000}})") << json(R"({"glow": {"size": 150}})");
    QTest::newRow("glow 2.9 is 2") << json(R"({"glow": {"size": 2.9}})") << json(R"({"glow": {"size": 2}})");
    QTest::newRow("stroke 0 is 1") << json(R"({"stroke": {"size": 0}})") << json(R"({"stroke": {"size": 1}})");
    QTest::newRow("stroke opacity -1 is 0") << json(R"({"stroke": {"opacity": -1}})") << json(R"({"stroke": {"opacity": 0}})");
    QTest::newRow("invalid shadow colour") << json(R"({"shadow": {"color": "nonsense"}})") << json(R"({"shadow": {"color": "#000000"}})");
    QTest::newRow("invalid glow colour") << json(R"({"glow": {"color": "#12"}})") << json(R"({"glow": {"color": "#ffffcc"}})");
    QTest::newRow("stroke colour not a text") << json(R"({"stroke": {"color": 3}})") << json(R"({"stroke": {"color": "#000000"}})");
    QTest::newRow("invalid overlay colour") << json(R"({"overlay": {"color": "?"}})") << json(R"({"overlay": {"color": "#ff0000"}})");
    QTest::newRow("overlay ignores the colour's alpha") << json(R"({"overlay": {"color": "#8000ff00"}})") << json(R"({"overlay": {"color": "#00ff00"}})");
    // An overlay adds nothing to the margin, so this style and the empty one both give 2 and the
    // two pictures have the same size.
    QTest::newRow("overlay opacity 0 paints the layer") << json(R"({"overlay": {"opacity": 0}})") << QJsonObject();
}

void TestLayerEffects::equivalentStyles()
{
    QFETCH(QJsonObject, style);
    QFETCH(QJsonObject, equivalent);
    // Margins are compared before pixels because they set the canvas size; a setting clamped in
    // the painting but not in the margin calculation would show up here with a clear pair of
    // numbers.
    QCOMPARE(styleMargin(style), styleMargin(equivalent));
    const QImage pixels = noiseImage(QSize(9, 7), 3);
    COMPARE_IMAGES(paintStyled(pixels, style), paintStyled(pixels, equivalent));
}

// #AARRGGBB with alpha 128 paints half-transparent red in shadow, glow and stroke alike.
void TestLayerEffects::translucentColour()
{
    const QImage pixel = solidImage(QSize(1, 1), 0xffffffff);
    const QRgb halfRed = qPremultiply(qRgba(255, 0, 0, 128));
    const QJsonObject shadowStyle = json(R"({"shadow": {"angle": 0, "distance": 2, "blur": 0, "opacity": 1, "color": "#80ff0000"}})");
    // Angle 0 with distance 2 moves the shadow two pixels to the left, clear of the white layer
    // pixel, so the colour read at m - 2 is the shadow's alone.
    const int m = styleMargin(shadowStyle);
    QCOMPARE(pixelAt(paintStyled(pixel, shadowStyle), m - 2, m), halfRed);
    const QImage stroke = paintStyled(pixel, json(R"({"stroke": {"size": 1, "color": "#80ff0000"}})"));
    // A stroke of size 1 has a margin of 3, which puts the layer pixel at (3, 3). The pixel at (2,
    // 2) is its diagonal neighbour and belongs to the stroke; the layer pixel itself must remain
    // opaque white.
    QCOMPARE(pixelAt(stroke, 2, 2), halfRed);
    QCOMPARE(pixelAt(stroke, 3, 3), 0xffffffffu);
    const QImage glow = paintStyled(pixel, json(R"({"glow": {"size": 1, "opacity": 1, "color": "#80ff0000"}})"));
    // A glow of size 1 has a margin of 4, so (4, 3) lies directly above the layer pixel at (4, 4).
    // In premultiplied form pure red has a red channel equal to its alpha. That alpha must stay
    // below the colour's 128, since the blur spreads the single pixel over its neighbours.
    QCOMPARE(qRed(pixelAt(glow, 4, 3)), qAlpha(pixelAt(glow, 4, 3)));   // pure red, premultiplied
    QVERIFY(qAlpha(pixelAt(glow, 4, 3)) > 0 && qAlpha(pixelAt(glow, 4, 3)) < 128);
}

// A stroke of size 2 around one pixel is a 5 x 5 square under the pixel.
void TestLayerEffects::strokeOnSinglePixel()
{
    // The margin is 2 + 2 = 4 and the canvas 9 x 9, so the loop also checks the two empty pixels
    // beyond the stroke on each side. The corners of the square must be filled as well: the stroke
    // is not rounded.
    const QJsonObject style = json(R"({"stroke": {"size": 2, "color": "#0000ff"}})");
    const QImage image = paintStyled(solidImage(QSize(1, 1), 0xffffffff), style);
    const int m = styleMargin(style);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int dx = x - m, dy = y - m;
            const QRgb expected = dx == 0 && dy == 0 ? 0xffffffffu
                                  : (std::abs(dx) <= 2 && std::abs(dy) <= 2) ? 0xff0000ffu
                                                                            : 0u;
            QCOMPARE(pixelAt(image, x, y), expected);
        }
}

// Glow size 1 dilates by 0 and blurs with radius 1; size 7 dilates by 3 and blurs with radius 3.
void TestLayerEffects::glowOnSinglePixel_data()
{
    // Half the size, rounded down, is the dilation, and the blur radius is the same number but at
    // least 1. Size 7 gives 3 and 3, size 1 gives 0 and 1, and size 1000 is first clamped to 150,
    // giving 75 and 75.
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("dilation");
    QTest::addColumn<int>("blur");
    QTest::newRow("size 1") << 1 << 0 << 1;
    QTest::newRow("size 7") << 7 << 3 << 3;
    QTest::newRow("size 1000") << 1000 << 75 << 75;
}

void TestLayerEffects::glowOnSinglePixel()
{
    QFETCH(int, size);
    QFETCH(int, dilation);
    QFETCH(int, blur);
    const QJsonObject style{{"glow", QJsonObject{{"size", size}, {"opacity", 0.5}, {"color", "#ffcc00"}}}};
    const QImage pixel = solidImage(QSize(1, 1), 0xff000000);
    const int m = styleMargin(style);
    const QImage alpha = paddedAlpha(pixel, m);
    // The order matters: the alpha is grown first, then blurred, and coloured last. Padding with
    // the same margin as the style makes this image as large as the one from paintStyled, so the
    // two can be compared pixel by pixel.
    QImage expected = paintedAt(colorizeMask(blurMask(dilateMask(alpha, dilation), blur), QColor("#ffcc00"), 0.5),
                                alpha.size());
    {
        QPainter painter(&expected);
        painter.drawImage(m, m, pixel);
    }
    COMPARE_IMAGES(paintStyled(pixel, style), expected);
}

// Painted with the margin of styleMargin, every effect equals the same effect computed with far
// more room around the layer: nothing reaches the edge, nothing is cut off.
void TestLayerEffects::effectsAreNotCut_data()
{
    QTest::addColumn<QJsonObject>("style");
    QTest::newRow("negative blur with a distance") << json(R"({"shadow": {"blur": -3, "distance": 8, "angle": 30}})");
    QTest::newRow("blur 1") << json(R"({"shadow": {"blur": 1, "distance": 0.4}})");
    QTest::newRow("far shadow") << json(R"({"shadow": {"blur": 2, "distance": 300, "angle": 45}})");
    QTest::newRow("largest shadow") << json(R"({"shadow": {"blur": 150, "distance": 300, "angle": 200}})");
    QTest::newRow("smallest glow") << json(R"({"glow": {"size": 1}})");
    QTest::newRow("largest glow") << json(R"({"glow": {"size": 150}})");
    QTest::newRow("largest stroke") << json(R"({"stroke": {"size": 200}})");
}

void TestLayerEffects::effectsAreNotCut()
{
    QFETCH(QJsonObject, style);
    const QImage pixels = solidImage(QSize(3, 2), 0xff000000);
    const int m = styleMargin(style);
    // The extra 400 pixels give the reference effect space well past the margin under test. An
    // effect that reached beyond its margin would leave traces there instead of being cut by the
    // edge of the image.
    const int room = m + 400;
    const QImage roomy = paddedAlpha(pixels, room);
    QImage effect;
    if (style.contains("shadow")) {
        // Repeats the painter's reading of the settings: angle 135, distance 8 and blur 8 when
        // missing, the distance clamped to 0 to 300, the blur truncated and then clamped to 0 to
        // 150. Changing a default or a range in the painter means changing it here too.
        const QJsonObject s = style.value("shadow").toObject();
        const double t = s.value("angle").toDouble(135) * M_PI / 180;
        const double d = std::clamp(s.value("distance").toDouble(8), 0.0, 300.0);
        const int b = std::clamp(int(s.value("blur").toDouble(8)), 0, 150);
        // The distance stays fractional until the offset is rounded, so a short one can vanish:
        // distance 0.4 at 135 degrees gives 0.28 on both axes and the shadow does not move.
        // Distance 300 at 45 degrees gives (-212, 212).
        effect = offsetMask(roomy, int(std::lround(-std::cos(t) * d)), int(std::lround(std::sin(t) * d)));
        if (b > 0)
            effect = blurMask(effect, b);
        // The rows set neither colour nor opacity, so the reference uses the defaults: black at
        // 0.6 here, #ffffcc at 0.75 for the glow and black at 1 for the stroke.
        effect = colorizeMask(effect, Qt::black, 0.6);
    } else if (style.contains("glow")) {
        const int r = std::clamp(style.value("glow").toObject().value("size").toInt(), 1, 150) / 2;
        effect = colorizeMask(blurMask(dilateMask(roomy, r), std::max(r, 1)), QColor("#ffffcc"), 0.75);
    } else {
        effect = colorizeMask(dilateMask(roomy, std::clamp(style.value("stroke").toObject().value("size").toInt(), 1, 200)),
                              Qt::black, 1);
    }
    QImage expected = paintedAt(effect, effect.size());
    {
        QPainter painter(&expected);
        painter.drawImage(room, room, pixels);
    }
    // Cuts the roomy image down to what paintStyled covers. The layer sits at (room, room) in one
    // and at (m, m) in the other, so the window starts at room - m.
    const QRect window(room - m, room - m, pixels.width() + 2 * m, pixels.height() + 2 * m);
    COMPARE_IMAGES(paintStyled(pixels, style), expected.copy(window));
    // And the part outside the window is empty: the margin holds all of it.
    QImage outside = expected.copy();
    QPainter clear(&outside);
    // Clear mode sets the covered pixels to zero whatever the brush. In the default mode, filling
    // with a transparent colour would change nothing and the effect inside the window would
    // remain.
    clear.setCompositionMode(QPainter::CompositionMode_Clear);
    clear.fillRect(window, Qt::transparent);
    clear.end();
    COMPARE_IMAGES(outside, solidImage(outside.size(), 0));
}

void TestLayerEffects::overlay_data()
{
    // The expected values are premultiplied: green at alpha 128 is (0, 128, 0, 128). The overlay
    // replaces colour and leaves alpha alone, so a translucent pixel keeps its 128 and a
    // transparent one gains nothing, even at full opacity.
    QTest::addColumn<double>("opacity");
    QTest::addColumn<QRgb>("pixel");
    QTest::addColumn<QRgb>("expected");
    QTest::newRow("opacity 1 takes the colour at the pixel's alpha") << 1.0 << qRgba(10, 80, 40, 128) << qPremultiply(qRgba(0, 255, 0, 128));
    QTest::newRow("opacity 1 on an opaque pixel") << 1.0 << qRgba(200, 10, 30, 255) << qRgba(0, 255, 0, 255);
    QTest::newRow("opacity 0 keeps the pixel") << 0.0 << qRgba(10, 80, 40, 128) << qRgba(10, 80, 40, 128);
    QTest::newRow("opacity above 1 is 1") << 3.0 << qRgba(200, 10, 30, 255) << qRgba(0, 255, 0, 255);
    // straight (100, 50, 0) moved half-way to (0, 255, 0): trunc(50), trunc(152.5), 0
    QTest::newRow("half-way, truncated") << 0.5 << qRgba(100, 50, 0, 255) << qRgba(50, 152, 0, 255);
    QTest::newRow("transparent stays transparent") << 1.0 << qRgba(0, 0, 0, 0) << qRgba(0, 0, 0, 0);
}

void TestLayerEffects::overlay()
{
    QFETCH(double, opacity);
    QFETCH(QRgb, pixel);
    QFETCH(QRgb, expected);
    const QJsonObject style{{"overlay", QJsonObject{{"color", "#00ff00"}, {"opacity", opacity}}}};
    const QImage image = paintStyled(solidImage(QSize(1, 1), pixel), style);
    // A style with just an overlay has a margin of 2, so the single layer pixel is at (2, 2).
    QCOMPARE(pixelAt(image, 2, 2), expected);
}

void TestLayerEffects::colorize_data()
{
    // The output alpha is the mask value times the clamped opacity times the colour's own alpha,
    // rounded to nearest; the colour is then premultiplied by it. White at opacity 7 over mask 100
    // is thus (100, 100, 100, 100), and opacity -1 counts as 0 and leaves nothing.
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<int>("value");
    QTest::addColumn<QRgb>("expected");
    QTest::newRow("full") << QColor(255, 0, 0) << 1.0 << 255 << qRgba(255, 0, 0, 255);
    QTest::newRow("half mask") << QColor(255, 0, 0) << 1.0 << 128 << qPremultiply(qRgba(255, 0, 0, 128));
    QTest::newRow("rounding") << QColor(0, 0, 255) << 0.6 << 3 << qPremultiply(qRgba(0, 0, 255, 2));   // 1.8 + 0.5
    QTest::newRow("colour alpha") << QColor(0, 255, 0, 128) << 1.0 << 255 << qPremultiply(qRgba(0, 255, 0, 128));
    QTest::newRow("opacity above 1") << QColor(255, 255, 255) << 7.0 << 100 << qRgba(100, 100, 100, 100);
    QTest::newRow("negative opacity") << QColor(255, 255, 255) << -1.0 << 100 << qRgba(0, 0, 0, 0);
    QTest::newRow("zero mask") << QColor(255, 255, 255) << 1.0 << 0 << qRgba(0, 0, 0, 0);
}

void TestLayerEffects::colorize()
{
    QFETCH(QColor, colour);
    QFETCH(double, opacity);
    QFETCH(int, value);
    QFETCH(QRgb, expected);
    // The mask is five pixels wide with one value throughout, and all five results must agree.
    const QImage out = colorizeMask(greyMask(QSize(5, 1), value), colour, opacity);
    QCOMPARE(out.format(), QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < 5; ++x)
        QCOMPARE(pixelAt(out, x, 0), expected);
}

void TestLayerEffects::paddedAlphaLayout()
{
    // Width and height differ so that swapped axes would be noticed. With padding 2 the 4 x 3
    // layer becomes 8 x 7, its alpha filling columns 2 to 5 and rows 2 to 4, with zeros around it.
    const QImage pixels = noiseImage(QSize(4, 3), 8);
    const QImage alpha = paddedAlpha(pixels, 2);
    QCOMPARE(alpha.size(), QSize(8, 7));
    QCOMPARE(alpha.format(), QImage::Format_Grayscale8);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 2 && y < 5;
            QCOMPARE(int(alpha.constScanLine(y)[x]), inside ? qAlpha(pixelAt(pixels, x - 2, y - 2)) : 0);
        }
}

void TestLayerEffects::slidingMax()
{
    const QImage mask = noiseMask(QSize(11, 9), 4);
    // A radius of zero or less must return the mask as it is.
    COMPARE_IMAGES(slidingMaxFilter(mask, 0), mask);
    COMPARE_IMAGES(slidingMaxFilter(mask, -2), mask);
    // A white pixel one step from the corner becomes a 5 x 5 square cut at the edges.
    QImage dot = greyMask(QSize(8, 8), 0);
    dot.scanLine(1)[1] = 255;
    const QImage grown = slidingMaxFilter(dot, 2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            QCOMPARE(int(grown.constScanLine(y)[x]), (x <= 3 && y <= 3) ? 255 : 0);
}

void TestLayerEffects::slidingMaxPassDirections_data()
{
    // Radius 40 exceeds both sides of the 29 x 23 mask, so there the window is cut at both ends
    // and a whole row shares one maximum.
    QTest::addColumn<int>("radius");
    for (int radius : {1, 3, 12, 40})
        QTest::addRow("r%d", radius) << radius;
}

void TestLayerEffects::slidingMaxPassDirections()
{
    QFETCH(int, radius);
    const QImage mask = noiseMask(QSize(29, 23), quint32(radius));
    QImage rows = greyMask(mask.size(), 0), both = greyMask(mask.size(), 0);
    // The pass writes into an image the caller has already allocated at the mask's size. The
    // horizontal result is checked against a direct search over the window, cut at the row's ends.
    slidingMaxPass(mask, rows, radius, Qt::Horizontal);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            int expected = 0;
            for (int i = std::max(0, x - radius); i <= std::min(mask.width() - 1, x + radius); ++i)
                expected = std::max(expected, int(mask.constScanLine(y)[i]));
            QCOMPARE(int(rows.constScanLine(y)[x]), expected);
        }
    // The maximum over a square is the maximum over columns of the row maxima, so running the
    // second pass on the output of the first must equal slidingMaxFilter. This is also how the
    // vertical direction gets checked here.
    slidingMaxPass(rows, both, radius, Qt::Vertical);
    COMPARE_IMAGES(both, slidingMaxFilter(mask, radius));
}

void TestLayerEffects::blurChannelsKeepsPremultiplied()
{
    QImage straight(QSize(17, 13), QImage::Format_ARGB32);
    straight.fill(qRgba(255, 0, 0, 60));
    straight.setPixel(8, 6, qRgba(0, 255, 255, 255));
    // Radius 0 does not blur but still converts: a straight ARGB32 image comes back premultiplied.
    // The opaque cyan pixel amid translucent red makes a missed conversion visible, since red 255
    // at alpha 60 must become 60.
    const QImage copy = blurChannels(straight, 0);
    QCOMPARE(copy.format(), QImage::Format_ARGB32_Premultiplied);
    COMPARE_IMAGES(copy, straight.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    const QImage source = noiseImage(QSize(31, 27), 6);
    const QImage blurred = blurChannels(source, 5);
    // Extracts one byte of each QRgb as a grey mask and blurs it alone. Shifts 24, 16, 8 and 0
    // select alpha, red, green and blue.
    auto channel = [&](int shift) {
        QImage c(source.size(), QImage::Format_Grayscale8);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                c.scanLine(y)[x] = uchar((pixelAt(source, x, y) >> shift) & 0xff);
        return blurMask(c, 5);
    };
    const QImage a = channel(24), r = channel(16), g = channel(8), b = channel(0);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const int alpha = a.constScanLine(y)[x];
            // In a premultiplied pixel no colour channel may exceed alpha, so the expected colours
            // are capped at the blurred alpha: a blurred red of 101 with alpha 100 would count as
            // 100.
            const QRgb expected = qRgba(std::min<int>(r.constScanLine(y)[x], alpha), std::min<int>(g.constScanLine(y)[x], alpha),
                                        std::min<int>(b.constScanLine(y)[x], alpha), alpha);
            QCOMPARE(pixelAt(blurred, x, y), expected);
        }
}

void TestLayerEffects::numbers_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("inside") << QVariant(4.5) << 4.5;
    QTest::newRow("below") << QVariant(-3) << 1.0;
    QTest::newRow("above") << QVariant(900) << 200.0;
    QTest::newRow("numeric text") << QVariant("12") << 12.0;
    // Text that is not a number, infinities and NaN yield the fallback. Infinity is deliberately
    // distinct from 900 in the row above it: it is not clamped to 200.
    QTest::newRow("text") << QVariant("wide") << -7.0;
    QTest::newRow("infinity") << QVariant(qInf()) << -7.0;
    QTest::newRow("not a number") << QVariant(qQNaN()) << -7.0;
    QTest::newRow("missing") << QVariant() << -7.0;
}

void TestLayerEffects::numbers()
{
    QFETCH(QVariant, value);
    QFETCH(double, expected);
    QVariantMap params{{"other", 50}};
    // An invalid variant stands for a missing key, so nothing is inserted for it. The unrelated
    // entry "other" stays in the map, and its 50 would show up if the wrong key were read.
    if (value.isValid())
        params.insert("radius", value);
    // The fallback -7 lies outside the range 1 to 200, so it cannot be mistaken for a clamped
    // value.
    QCOMPARE(mapNumber(params, "radius", 1, 200, -7), expected);   // the fallback is not clamped
}

void TestLayerEffects::normalizedPoints()
{
    const QJsonArray points{0.5, 0.25, "x", 1, 2};
    // The last argument is an index into the flat array, not a point number: x is read there and y
    // one element later. Here x = 10 + 0.5 * 100 = 60 and y = 20 + 0.25 * 40 = 30.
    QCOMPARE(normalizedPoint(QRectF(10, 20, 100, 40), points, 100, 40, 0), QPointF(60, 30));
    // The text at index 2 counts as 0, so x stays at the rectangle's left edge, while the 1 after
    // it gives y = 20 + 40 = 60.
    QCOMPARE(normalizedPoint(QRectF(10, 20, 100, 40), points, 100, 40, 2), QPointF(10, 60));
    // The missing y counts as 0. The 2 is not clamped, so x = 10 + 2 * 100 = 210 lies well outside
    // the rectangle.
    QCOMPARE(normalizedPoint(QRectF(10, 20, 100, 40), points, 100, 40, 4), QPointF(210, 20));   // past the end
}

QTEST_GUILESS_MAIN(TestLayerEffects)
#include "tst_layereffects.moc"

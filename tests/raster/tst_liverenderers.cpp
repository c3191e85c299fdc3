/*
 * Checks how a shape layer is drawn from a JSON settings object and how a layer transform scales,
 * turns and flips an image. The shape tests look at the size of the result, at single pixels and
 * at the bounds of the ink, or compare it with a picture drawn from plainer settings. The
 * transform tests compare the result with a predicted size, with Qt's own mirroring or with pixels
 * placed by hand. A shape image has a margin around its box that grows with the outline, so
 * positions inside the shape are offset by that margin. Images are built inside each test and none
 * are shared.
 */
#include "raster/liverenderers.h"
#include "raster/masks.h"

#include "rasterfixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>

using namespace Canvas;
using namespace Fixtures;

namespace {

int alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(pixelAt(image, x, y));
}

// The alpha channel becomes a mask and its bounds are taken. Threshold 1 counts even faint
// antialiased pixels; callers pass 128 to keep soft edges from widening the result.
QRect inkBounds(const QImage &image, int threshold = 1)
{
    return maskBounds(alphaToMask(image), threshold);
}

// A square path through the box's corners with the handles on the anchors (straight sides).
QJsonArray squarePath()
{
    // The points are fractions of the box and run top left, top right, bottom right, bottom left,
    // so the closing side is the left one.
    return QJsonArray{QJsonArray{0, 0, 0, 0, 0, 0}, QJsonArray{1, 0, 1, 0, 1, 0}, QJsonArray{1, 1, 1, 1, 1, 1},
                      QJsonArray{0, 1, 0, 1, 0, 1}};
}

// 37 and 53 are odd, so red and green do not repeat within 256 columns or rows, and in images up
// to that size no two pixels are alike. Any moved, swapped or mirrored pixel therefore shows.
// Alpha is 255, so premultiplying changes nothing.
QImage gradientImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba((x * 37) & 0xff, (y * 53) & 0xff, (x * y) & 0xff, 255));
    return image;
}

} // namespace

// Each slot ending in _data supplies the rows for the test of the same name; the other slots run
// once.
class TestLiveRenderers : public QObject
{
    Q_OBJECT

private slots:
    void shapeSize_data();
    void shapeSize();
    void defaultLineIsEmpty();
    void line();
    void fillAndStroke_data();
    void fillAndStroke();
    void roundedCorners();
    void polygonVertices();
    void starPoints_data();
    void starPoints();
    void pathShapes_data();
    void pathShapes();
    void unknownShapeIsRectangle();
    void identityTransform_data();
    void identityTransform();
    void transformSizes_data();
    void transformSizes();
    void flipMirrors_data();
    void flipMirrors();
    void rotationMovesCorners();
    void transformLimit_data();
    void transformLimit();
};

void TestLiveRenderers::shapeSize_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QSize>("size");
    // The default box is 200 x 200 and the margin K is 2 on each side without an outline, hence
    // 204.
    QTest::newRow("defaults") << QJsonObject() << QSize(204, 204);
    QTest::newRow("width 0 draws 1") << json(R"({"width": 0, "height": 10})") << QSize(5, 14);
    QTest::newRow("width -5 draws 1") << json(R"({"width": -5, "height": 10})") << QSize(5, 14);
    // The side is limited to 16384 before the margin is added, so the image itself is 16388 wide.
    QTest::newRow("width 20000 draws 16384") << json(R"({"width": 20000, "height": 10})") << QSize(16388, 14);
    // The box is rounded up before the margin: 10.2 becomes 11, plus 4 is 15; 7.5 becomes 8, plus
    // 4 is 12.
    QTest::newRow("fractions round up") << json(R"({"width": 10.2, "height": 7.5})") << QSize(15, 12);
    QTest::newRow("not a number is the default") << json(R"({"width": "wide", "height": null})") << QSize(204, 204);
    // K is half the stroke width rounded up, plus 2: for 3 that is 2 + 2 = 4, for 1 it is 1 + 2 =
    // 3.
    QTest::newRow("stroke 3 adds K = 4") << json(R"({"strokeWidth": 3})") << QSize(208, 208);
    QTest::newRow("stroke 1 adds K = 3") << json(R"({"strokeWidth": 1})") << QSize(206, 206);
    // The stroke is cut to 500, so K = 250 + 2 and the side is 10 + 2 * 252 = 514.
    QTest::newRow("stroke 900 is 500") << json(R"({"width": 10, "height": 10, "strokeWidth": 900})") << QSize(514, 514);
    QTest::newRow("negative stroke is none") << json(R"({"strokeWidth": -4})") << QSize(204, 204);
}

void TestLiveRenderers::shapeSize()
{
    QFETCH(QJsonObject, settings);
    QFETCH(QSize, size);
    const QImage image = renderShapeLayer(settings);
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
}

void TestLiveRenderers::defaultLineIsEmpty()
{
    // A line has no area to fill and the default outline width is 0, so nothing is inked. The
    // image still has its full size.
    const QImage image = renderShapeLayer(json(R"({"shape": "line"})"));
    QCOMPARE(image.size(), QSize(204, 204));
    QCOMPARE(inkBounds(image), QRect());
}

void TestLiveRenderers::line()
{
    // A 4-pixel outline along the middle of the box, with round caps; never filled.
    const QImage image = renderShapeLayer(json(R"({"shape": "line", "width": 100, "height": 50, "strokeWidth": 4, "stroke": "#ff0000"})"));
    // Stroke 4 gives K = 4 on each side of the 100 x 50 box.
    QCOMPARE(image.size(), QSize(108, 58));
    const QRect ink = inkBounds(image, 128);
    // The middle of the box is at y = 4 + 25 = 29, so four pixels of outline cover rows 27 to 30.
    // The round caps add 2 at each end of the box, from x = 2 up to 106.
    QCOMPARE(ink, QRect(2, 27, 104, 4));
    QCOMPARE(pixelAt(image, 54, 28), qRgba(255, 0, 0, 255));
}

void TestLiveRenderers::fillAndStroke_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QRgb>("inside");
    QTest::addColumn<QRgb>("edge");   // just outside the box's left edge, half way down
    const QRgb none = 0;
    // The default fill and the default outline colour, which the rows rely on where they set
    // neither.
    const QRgb blue = qRgba(0x4f, 0x7c, 0xff, 255), black = qRgba(0, 0, 0, 255);
    QTest::newRow("default fill, no outline") << QJsonObject() << blue << none;
    // The outline is 6 wide and centred on the edge, so it reaches 3 pixels outwards and covers
    // the pixel sampled as "edge".
    QTest::newRow("outline over the fill") << json(R"({"strokeWidth": 6})") << blue << black;
    QTest::newRow("fill none") << json(R"({"fill": "none", "strokeWidth": 6, "stroke": "#00ff00"})") << none
                               << qRgba(0, 255, 0, 255);
    // Text that is no colour does not fall back to the default blue; the shape is left unfilled.
    QTest::newRow("an invalid fill is none") << json(R"({"fill": "bluish"})") << none << none;
    QTest::newRow("a fill that is not text is none") << json(R"({"fill": 12})") << none << none;
    QTest::newRow("stroke none") << json(R"({"strokeWidth": 6, "stroke": "none"})") << blue << none;
    // The eight digits are read as alpha, red, green, blue, so this is red at alpha 128, stored
    // premultiplied as (128, 0, 0, 128).
    QTest::newRow("alpha first") << json(R"({"fill": "#80ff0000"})") << qPremultiply(qRgba(255, 0, 0, 128)) << none;
}

void TestLiveRenderers::fillAndStroke()
{
    QFETCH(QJsonObject, settings);
    QFETCH(QRgb, inside);
    QFETCH(QRgb, edge);
    QJsonObject square = settings;
    square.insert(QStringLiteral("width"), 40);
    square.insert(QStringLiteral("height"), 40);
    const QImage image = renderShapeLayer(square);
    // Recovers the margin from the image size, since the rows use different outlines: 44 gives 2
    // and 50 gives 5.
    const int k = (image.width() - 40) / 2;
    // Compared as hexadecimal text so that a failure prints readable colours.
    QCOMPARE(QString::number(pixelAt(image, k + 20, k + 20), 16), QString::number(inside, 16));
    // The outline is centred on the edge.
    QCOMPARE(QString::number(pixelAt(image, k - 1, k + 20), 16), QString::number(edge, 16));
    // The image corner lies beyond even the widest outline used here, which starts 2 pixels in.
    QCOMPARE(pixelAt(image, 0, 0), QRgb(0));
}

void TestLiveRenderers::roundedCorners()
{
    const auto corner = [](const char *settings) {
        const QImage image = renderShapeLayer(json(settings));
        // 2 is the margin without an outline, so this is the pixel 3 in from both sides of the
        // box's corner. A rounded corner misses it once its radius exceeds about 12, so the
        // default radius must be larger than that.
        return alphaAt(image, 2 + 3, 2 + 3);
    };
    QCOMPARE(corner(R"({"shape": "rect", "width": 100, "height": 60})"), 255);
    QCOMPARE(corner(R"({"shape": "roundrect", "width": 100, "height": 60})"), 0);
    QCOMPARE(corner(R"({"shape": "roundrect", "width": 100, "height": 60, "radius": 0})"), 255);
    // A radius beyond half the shorter side is that half: the short sides become half circles.
    const QImage capsule = renderShapeLayer(json(R"({"shape": "roundrect", "width": 100, "height": 60, "radius": 500})"));
    // Half the shorter side is 30, so 500 must give exactly the picture of 30.
    COMPARE_IMAGES(capsule, renderShapeLayer(json(R"({"shape": "roundrect", "width": 100, "height": 60, "radius": 30})")));
    // A radius of 29 must look different, which shows that the comparison above can notice a
    // single pixel of radius.
    QVERIFY(!Fixtures::difference(capsule, renderShapeLayer(json(R"({"shape": "roundrect", "width": 100, "height": 60, "radius": 29})"))).isEmpty());
    QCOMPARE(alphaAt(capsule, 2 + 50, 2 + 1), 255);
}

void TestLiveRenderers::polygonVertices()
{
    // A hexagon with its first vertex straight above the centre: pointed at the top and bottom,
    // flat at the sides, cos(30 degrees) of the half width across.
    const QImage image = renderShapeLayer(json(R"({"shape": "polygon", "width": 200, "height": 200})"));
    const QRect ink = inkBounds(image, 128);
    // 200 * cos(30 degrees) is about 173.2; the tolerance absorbs the antialiased edges. No
    // "sides" is given, so this also fixes the polygon's default at six.
    QVERIFY2(std::abs(ink.width() - 200 * std::cos(M_PI / 6)) <= 2, qPrintable(QString::number(ink.width())));
    QVERIFY(std::abs(ink.height() - 200) <= 1);
    QCOMPARE(alphaAt(image, 102, 3), 255);   // the top vertex
    // Here the edge is 22 pixels left of the vertex and has already dropped by about 12.7, so the
    // second row of the box is clear.
    QCOMPARE(alphaAt(image, 80, 3), 0);
    // Fewer than three sides cannot enclose an area, so 1 is raised to 3.
    COMPARE_IMAGES(renderShapeLayer(json(R"({"shape": "polygon", "sides": 1})")),
                   renderShapeLayer(json(R"({"shape": "polygon", "sides": 3})")));
}

void TestLiveRenderers::starPoints_data()
{
    QTest::addColumn<QJsonValue>("sides");
    QTest::addColumn<int>("drawnAs");
    // Undefined marks the row whose "sides" key is left out, so that the default is drawn.
    QTest::newRow("default five") << QJsonValue(QJsonValue::Undefined) << 5;
    QTest::newRow("2 is drawn with 3 points") << QJsonValue(2) << 3;
    QTest::newRow("100 is drawn with 64") << QJsonValue(100) << 64;
    QTest::newRow("fractions truncate") << QJsonValue(7.8) << 7;
}

void TestLiveRenderers::starPoints()
{
    QFETCH(QJsonValue, sides);
    QFETCH(int, drawnAs);
    QJsonObject settings{{QStringLiteral("shape"), QStringLiteral("star")}, {QStringLiteral("width"), 120}, {QStringLiteral("height"), 120}};
    if (!sides.isUndefined())
        settings.insert(QStringLiteral("sides"), sides);
    QJsonObject explicitSides = settings;
    // The same star with its count written out; equal pictures prove how the row's value was read.
    explicitSides.insert(QStringLiteral("sides"), drawnAs);
    const QImage image = renderShapeLayer(settings);
    COMPARE_IMAGES(image, renderShapeLayer(explicitSides));
    // A star with another count has to differ, or the equality above would also hold if "sides"
    // were ignored. At 64 the other count is 63, because 65 would be cut back to 64.
    QJsonObject other = settings;
    other.insert(QStringLiteral("sides"), drawnAs == 64 ? 63 : drawnAs + 1);
    QVERIFY(!Fixtures::difference(image, renderShapeLayer(other)).isEmpty());
    // The first point straight above the centre.
    const QRect tip = inkBounds(image.copy(0, 0, image.width(), 4));
    // Only the top four rows are copied, so the bounds hold just the tip of the star. The box
    // starts at the margin, 2.
    QCOMPARE(tip.top(), 2);
    // The centre is 2 + 60 = 62. QRectF is used because the centre of a QRect is cut to whole
    // pixels.
    QVERIFY2(std::abs(QRectF(tip).center().x() - 62) <= 1, qPrintable(QString::number(QRectF(tip).center().x())));
    QCOMPARE(alphaAt(image, 62, 62), 255);
    // Beside the top point lies the notch down to the first inner vertex.
    if (drawnAs <= 7)
        QCOMPARE(alphaAt(image, 82, 7), 0);
}

void TestLiveRenderers::pathShapes_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<bool>("filledInside");
    QTest::addColumn<bool>("leftEdgeStroked");   // the closing side, from the last anchor back to the first
    // The base object has no "fill" and no "strokeWidth", so the path gets the default fill and no
    // outline. The other cases are copies that change only what they test.
    const QJsonObject fillOnly{{QStringLiteral("shape"), QStringLiteral("path")}, {QStringLiteral("path"), squarePath()},
                               {QStringLiteral("closed"), true}};
    QJsonObject open = fillOnly;
    open.insert(QStringLiteral("closed"), false);
    QJsonObject strokedOpen = open;
    strokedOpen.insert(QStringLiteral("fill"), QStringLiteral("none"));
    strokedOpen.insert(QStringLiteral("strokeWidth"), 4);
    QJsonObject strokedClosed = strokedOpen;
    strokedClosed.insert(QStringLiteral("closed"), true);
    QJsonObject skipped = fillOnly;
    // Between the four valid corners stand a text, a point of three numbers, one of seven and one
    // whose sixth entry is text. Each must be dropped on its own without losing the rest of the
    // path.
    skipped.insert(QStringLiteral("path"),
                   QJsonArray{QJsonArray{0, 0, 0, 0, 0, 0}, QStringLiteral("x"), QJsonArray{1, 2, 3},
                              QJsonArray{1, 0, 1, 0, 1, 0, 1}, QJsonArray{1, 0, 1, 0, 1, QStringLiteral("0")},
                              QJsonArray{1, 0, 1, 0, 1, 0}, QJsonArray{1, 1, 1, 1, 1, 1}, QJsonArray{0, 1, 0, 1, 0, 1}});
    QJsonObject single = fillOnly;
    single.insert(QStringLiteral("path"), QJsonArray{QJsonArray{0.5, 0.5, 0, 0, 1, 1}});
    // The outline would mark a lone anchor if it were drawn, so this row shows that one point
    // gives neither fill nor stroke.
    single.insert(QStringLiteral("strokeWidth"), 4);
    QJsonObject none = fillOnly;
    none.insert(QStringLiteral("path"), QJsonArray{QStringLiteral("a"), 3});
    QTest::newRow("a closed path fills") << fillOnly << true << false;
    QTest::newRow("an open path fills its area too") << open << true << false;
    QTest::newRow("an open path leaves the closing side") << strokedOpen << false << false;
    QTest::newRow("a closed path strokes it") << strokedClosed << false << true;
    QTest::newRow("invalid points are skipped") << skipped << true << false;
    QTest::newRow("one point draws nothing") << single << false << false;
    QTest::newRow("no valid point draws nothing") << none << false << false;
}

void TestLiveRenderers::pathShapes()
{
    QFETCH(QJsonObject, settings);
    QFETCH(bool, filledInside);
    QFETCH(bool, leftEdgeStroked);
    settings.insert(QStringLiteral("width"), 50);
    settings.insert(QStringLiteral("height"), 40);
    const QImage image = renderShapeLayer(settings);
    // The margin is 2 without an outline and 4 with the outline of 4.
    const int k = (image.width() - 50) / 2;
    QCOMPARE(alphaAt(image, k + 25, k + 20) == 255, filledInside);
    // The pixel just outside the left side is covered only if that side is stroked: an outline of
    // 4 reaches 2 pixels outwards. The row is half way down, clear of the outlines along the top
    // and bottom.
    QCOMPARE(alphaAt(image, k - 1, k + 20) == 255, leftEdgeStroked);
    // Picks out the two rows that must draw nothing at all. The open stroked path also has both
    // flags false, but it sets "fill" and does have ink on its other three sides.
    if (!filledInside && !leftEdgeStroked && !settings.contains(QStringLiteral("fill")))
        QCOMPARE(inkBounds(image), QRect());
}

void TestLiveRenderers::unknownShapeIsRectangle()
{
    const QImage rect = renderShapeLayer(json(R"({"shape": "rect", "width": 30, "height": 20, "strokeWidth": 2})"));
    COMPARE_IMAGES(renderShapeLayer(json(R"({"shape": "hexagon", "width": 30, "height": 20, "strokeWidth": 2})")), rect);
    // Shape names are case-sensitive, so "Ellipse" is as unknown as "hexagon" and becomes the
    // rectangle.
    COMPARE_IMAGES(renderShapeLayer(json(R"({"shape": "Ellipse", "width": 30, "height": 20, "strokeWidth": 2})")), rect);
    // The correctly spelled name must differ; otherwise the fallback could be drawing everything.
    QVERIFY(!Fixtures::difference(renderShapeLayer(json(R"({"shape": "ellipse", "width": 30, "height": 20, "strokeWidth": 2})")), rect).isEmpty());
}

void TestLiveRenderers::identityTransform_data()
{
    QTest::addColumn<QJsonObject>("transform");
    QTest::newRow("empty") << QJsonObject();
    QTest::newRow("explicit") << json(R"({"scaleX": 1, "scaleY": 1, "rotation": 0, "flipH": false, "flipV": false})");
    // The text "2" is not converted to a number, so the scale stays 1 and the transform still
    // counts as identity.
    QTest::newRow("unreadable numbers are the defaults") << json(R"({"scaleX": "2", "rotation": null})");
}

void TestLiveRenderers::identityTransform()
{
    QFETCH(QJsonObject, transform);
    // The image itself, not even converted.
    const QImage image = gradientImage(QSize(9, 7)).convertToFormat(QImage::Format_RGB32);
    const QImage result = applyLayerTransform(image, transform);
    // The cache key stays equal only while both images share the same data; a copy with identical
    // pixels would have another key.
    QCOMPARE(result.cacheKey(), image.cacheKey());
    QCOMPARE(result.format(), QImage::Format_RGB32);
}

void TestLiveRenderers::transformSizes_data()
{
    QTest::addColumn<QJsonObject>("transform");
    QTest::addColumn<QSize>("size");   // of a 200 x 100 image
    QTest::newRow("half") << json(R"({"scaleX": 0.5, "scaleY": 0.5})") << QSize(100, 50);
    // 200 * 0.001 is 0.2 of a pixel, which leaves an empty image. An invalid size means the row
    // states no number and relies on the prediction.
    QTest::newRow("scale 0 acts as 0.001") << json(R"({"scaleX": 0, "scaleY": 0.1})") << QSize();
    QTest::newRow("quarter turn") << json(R"({"rotation": 90})") << QSize(100, 200);
    QTest::newRow("counter-clockwise") << json(R"({"rotation": -90})") << QSize(100, 200);
    QTest::newRow("half turn") << json(R"({"rotation": 180})") << QSize(200, 100);
    // The scales are limited to 0.001 and 50: 200 * 0.01 = 2 wide and 100 * 50 = 5000 high.
    QTest::newRow("scale 100 acts as 50") << json(R"({"scaleY": 100, "scaleX": 0.01})") << QSize(2, 5000);
    // Fixes the order of the steps: scaling first gives 400 x 100, then the turn gives 100 x 400.
    // Turning first would end at 200 x 200.
    QTest::newRow("scaled, then turned") << json(R"({"scaleX": 2, "rotation": 90})") << QSize(100, 400);
    // The turned box measures about 223 x 187 before rounding, so only agreement with
    // transformedSize is asked for.
    QTest::newRow("a slant grows the box") << json(R"({"rotation": 30})") << QSize();
}

void TestLiveRenderers::transformSizes()
{
    QFETCH(QJsonObject, transform);
    QFETCH(QSize, size);
    const QImage image = gradientImage(QSize(200, 100));
    const QImage result = applyLayerTransform(image, transform);
    // layerTransformMatrix gets finished numbers, so the defaults and limits are applied here as
    // the renderer is expected to apply them.
    const QSize predicted = transformedSize(
        image.size(), layerTransformMatrix(std::clamp(transform.value(QStringLiteral("scaleX")).toDouble(1), 0.001, 50.0),
                                           std::clamp(transform.value(QStringLiteral("scaleY")).toDouble(1), 0.001, 50.0),
                                           transform.value(QStringLiteral("rotation")).toDouble(0), false, false));
    if (size.isValid())
        QCOMPARE(predicted, size);
    // When no pixel is left, the result has to be a null image; its size and format are then not
    // compared.
    if (predicted.isEmpty()) {
        QVERIFY(result.isNull());
        return;
    }
    QCOMPARE(result.size(), predicted);
    QCOMPARE(result.format(), QImage::Format_ARGB32_Premultiplied);
}

void TestLiveRenderers::flipMirrors_data()
{
    QTest::addColumn<QJsonObject>("transform");
    QTest::addColumn<bool>("horizontally");
    QTest::addColumn<bool>("vertically");
    QTest::newRow("flipH") << json(R"({"flipH": true})") << true << false;
    QTest::newRow("flipV") << json(R"({"flipV": true})") << false << true;
    QTest::newRow("both") << json(R"({"flipH": true, "flipV": true})") << true << true;
}

void TestLiveRenderers::flipMirrors()
{
    QFETCH(QJsonObject, transform);
    QFETCH(bool, horizontally);
    QFETCH(bool, vertically);
    const QImage image = gradientImage(QSize(31, 17));
    const QImage result = applyLayerTransform(image, transform);
    QCOMPARE(result.size(), image.size());
    // A flip must move pixels without resampling, so the match with Qt's mirroring is exact.
    // Shifting the result by a single pixel would already fail.
    COMPARE_IMAGES(result, image.mirrored(horizontally, vertically));
}

void TestLiveRenderers::rotationMovesCorners()
{
    // Turned clockwise: the top-left corner goes to the top right.
    QImage image = solidImage(QSize(30, 10), qRgba(0, 0, 255, 255));
    // A red 4 x 4 mark in the top left corner shows where that corner ends up.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgba(255, 0, 0, 255));
    const QImage turned = applyLayerTransform(image, json(R"({"rotation": 90})"));
    QCOMPARE(turned.size(), QSize(10, 30));
    // A clockwise turn sends (x, y) to (9 - y, x), so the mark covers columns 6 to 9 and rows 0 to
    // 3.
    QCOMPARE(pixelAt(turned, 8, 1), qRgba(255, 0, 0, 255));
    QCOMPARE(pixelAt(turned, 1, 1), qRgba(0, 0, 255, 255));
    const QImage back = applyLayerTransform(image, json(R"({"rotation": -90})"));
    // Counter-clockwise, (x, y) goes to (y, 29 - x), which puts the mark at the bottom left in
    // rows 26 to 29.
    QCOMPARE(pixelAt(back, 1, 28), qRgba(255, 0, 0, 255));
    // Quarter turns only move pixels, however many whole turns come with them.
    const QImage gradient = gradientImage(QSize(13, 7));
    // The expected quarter turn is built pixel by pixel, independent of the renderer: 13 x 7
    // becomes 7 x 13 and (x, y) goes to (6 - y, x).
    QImage quarter(7, 13, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            quarter.setPixel(6 - y, x, gradient.pixel(x, y));
    COMPARE_IMAGES(applyLayerTransform(gradient, json(R"({"rotation": 90})")), quarter);
    // 450 is one whole turn plus 90 degrees and must be just as exact, with no smoothing.
    COMPARE_IMAGES(applyLayerTransform(gradient, json(R"({"rotation": 450})")), quarter);
    // -270 degrees is the same as 90. Flipping both ways equals a half turn, so the result does
    // not depend on whether the flips or the rotation come first.
    COMPARE_IMAGES(applyLayerTransform(gradient, json(R"({"rotation": -270, "flipH": true, "flipV": true})")),
                   quarter.mirrored(true, true));
}

void TestLiveRenderers::transformLimit_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QJsonObject>("transform");
    QTest::addColumn<bool>("refused");
    QTest::newRow("a 2000-pixel layer at 50 times") << QSize(2000, 2000) << json(R"({"scaleX": 50, "scaleY": 50})") << true;
    // 330 * 50 = 16500, and 16500 squared is 272,250,000, just above 2^28 = 268,435,456.
    QTest::newRow("at 50 times, just over 2^28") << QSize(330, 330) << json(R"({"scaleX": 50, "scaleY": 50})") << true;
    // 15,000 squared fits, but not once it is turned by 45 degrees.
    QTest::newRow("the turned box counts") << QSize(300, 300) << json(R"({"scaleX": 50, "scaleY": 50, "rotation": 45})") << true;
    // 30000 x 1 is far below the pixel limit; the length of one side alone does not refuse a
    // transform.
    QTest::newRow("a long side is no limit") << QSize(600, 1) << json(R"({"scaleX": 50})") << false;
}

void TestLiveRenderers::transformLimit()
{
    QFETCH(QSize, source);
    QFETCH(QJsonObject, transform);
    QFETCH(bool, refused);
    const QImage image = solidImage(source, qRgba(10, 20, 30, 255));
    const QImage result = applyLayerTransform(image, transform);
    // A refused transform gives a null image rather than a smaller one.
    QCOMPARE(result.isNull(), refused);
    if (!refused)
        QCOMPARE(result.width(), 30000);
    // A null input stays null whatever the transform asks for.
    QVERIFY(applyLayerTransform(QImage(), transform).isNull());
}

QTEST_MAIN(TestLiveRenderers)
#include "tst_liverenderers.moc"

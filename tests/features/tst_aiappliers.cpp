// Results applied to the document: a matte as layer mask, the whole-document upscale and a new
// selection, each in one undo entry, with their refusals; and a layer or group as one trimmed
// picture for the library.
#include "app/startup.h"
#include "document/document.h"
#include "raster/masks.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::groupLayer;
using TestSupport::patternLayer;
using TestSupport::pixelLayer;
using TestSupport::SignalRecorder;

namespace {

// Puts the document straight into a known state. Tests that expect an undo count of 0 after a
// refusal rely on this step leaving no undo entry behind.
void setUp(Document &doc, const QSize &canvas, const QList<Layer> &layers, const QString &active)
{
    DocumentTestAccess::setLayers(doc, canvas, layers, active);
}

QImage greyMask(const QSize &size, int value)
{
    return Canvas::filledMask(size, value);
}

// A canvas-sized matte whose value is 8 × x (a ramp from left to right).
QImage rampMatte(const QSize &canvas)
{
    // One byte per pixel, so a column index is also a byte index. The cap at 255 starts at x = 32;
    // on the 30-pixel canvases used here the ramp ends at 8 × 29 = 232, so every column has its
    // own value and a shift by one pixel shows up.
    QImage matte(canvas, QImage::Format_Grayscale8);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            matte.scanLine(y)[x] = uchar(std::min(255, 8 * x));
    return matte;
}

// Coordinates are those of the layer, not of the canvas: canvas x is layer.x + x. The mask must
// exist, hold one byte per pixel and contain the point, because nothing is checked here.
int maskAt(const Layer &layer, int x, int y)
{
    return layer.mask.constScanLine(y)[x];
}

// The size comes from the image, so the mask size has to be compared separately where it matters.
QRect rectOf(const Layer &layer)
{
    return QRect(layer.x, layer.y, layer.image.width(), layer.image.height());
}

// Order counts, and images are compared by content. Opacity, visibility, blend mode, lock and
// parent are not compared, so a change in those alone would go unnoticed.
bool sameLayers(const QList<Layer> &a, const QList<Layer> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].image != b[i].image || a[i].mask != b[i].mask || a[i].x != b[i].x
            || a[i].y != b[i].y || a[i].meta != b[i].meta)
            return false;
    }
    return true;
}

// Keeps the order of the guide list and drops the direction of each guide.
QList<double> guidePositions(const Document &doc)
{
    QList<double> positions;
    for (const QVariant &guide : doc.guideList())
        positions << guide.toMap().value("position").toDouble();
    return positions;
}

} // namespace

// Qt Test runs each private slot as a test, apart from initTestCase, which runs once before them,
// and the slots ending in _data, which fill the table for the test of the same name. Such a pair
// must be renamed together. The temporary environment is a member, so it is in place before
// initTestCase runs and lasts for the whole run.
class AiAppliersTest : public QObject {
    Q_OBJECT

    TestSupport::TempEnvironment m_env;

private slots:
    void initTestCase()
    {
        // Qt builds the default locations of settings and application data from these two names,
        // so they are set before any document exists.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        Canvas::installFontSubstitution();
    }

    void matteMultipliesIntoMask();
    void matteWithoutMask();
    void matteRefusals_data();
    void matteRefusals();

    void upscaleLimits_data();
    void upscaleLimits();
    void upscaleByThree();
    void upscaleRefusesOversizedLayer();

    void replaceSelection_data();
    void replaceSelection();

    void layerPixelsOfStyledLayer();
    void layerPixelsIgnoresPlacement();
    void layerPixelsOfGroup();
    void layerPixelsNull_data();
    void layerPixelsNull();
};

// The matte is in canvas coordinates and the mask in layer coordinates, so the layer offset
// decides which matte pixel meets which mask pixel. With x = -5, mask columns 0 to 4 have no matte
// pixel and must become 0.
void AiAppliersTest::matteMultipliesIntoMask()
{
    // A layer reaching 5 pixels past the left edge, with a half-transparent mask that is disabled.
    const QSize canvas(30, 20);
    Document doc;
    Layer layer = pixelLayer("cut", QSize(20, 10), Qt::red, -5, 2);
    layer.mask = greyMask(layer.image.size(), 128);
    // A disabled mask still takes part in the product, and applying the matte switches it on.
    layer.maskEnabled = false;
    setUp(doc, canvas, {layer}, "cut");

    SignalRecorder rec(&doc);
    // The empty id stands for the active layer, here "cut".
    QVERIFY(doc.applyMatteAsMask(QString(), rampMatte(canvas), QStringLiteral("背景を削除")));
    const Layer *after = doc.layerById("cut");
    QVERIFY(after->maskEnabled);
    QCOMPARE(after->mask.size(), QSize(20, 10));
    QCOMPARE(maskAt(*after, 0, 0), 0);               // beside the canvas
    QCOMPARE(maskAt(*after, 4, 9), 0);               // beside the canvas
    QCOMPARE(maskAt(*after, 5, 3), 0);               // canvas x = 0: matte 0
    QCOMPARE(maskAt(*after, 10, 0), 128 * 40 / 255); // canvas x = 5: 128 × 40 / 255 = 20
    // The matte is 8 × 14 = 112 there, and 128 × 112 / 255 is 56 in whole numbers.
    QCOMPARE(maskAt(*after, 19, 5), 128 * 112 / 255); // canvas x = 14
    QCOMPARE(doc.undoText(), QStringLiteral("背景を削除"));
    QCOMPARE(rec.count("structureChanged"), 1);
    QVERIFY(rec.textsOf("notice").isEmpty());

    doc.undo();
    // The local layer still holds the mask as it was before the call, so it serves as the
    // reference. Undo must bring back the disabled state as well as the pixels.
    QCOMPARE(doc.layerById("cut")->mask, layer.mask);
    QVERIFY(!doc.layerById("cut")->maskEnabled);
}

void AiAppliersTest::matteWithoutMask()
{
    // Without a mask the matte is copied as it stands; rows below the canvas get 0.
    const QSize canvas(30, 20);
    Document doc;
    // "bg" is active while the call names "low", so the last check shows that a given id wins over
    // the active layer. With y = 15 on a canvas 20 high, rows 0 to 4 of "low" lie on the canvas
    // and rows 5 to 9 below it.
    setUp(doc, canvas, {pixelLayer("bg", canvas, Qt::white), pixelLayer("low", QSize(10, 10), Qt::blue, 3, 15)}, "bg");
    QVERIFY(doc.applyMatteAsMask("low", rampMatte(canvas), QStringLiteral("背景を削除")));
    const Layer *low = doc.layerById("low");
    QCOMPARE(maskAt(*low, 0, 0), 24);  // canvas (3, 15)
    QCOMPARE(maskAt(*low, 9, 4), 96);  // canvas (12, 19)
    QCOMPARE(maskAt(*low, 9, 5), 0);   // canvas y = 20: below the canvas
    QVERIFY(doc.layerById("bg")->mask.isNull());
}

void AiAppliersTest::matteRefusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("notice"); // empty: refused silently

    QTest::newRow("matte of another size") << "size" << "";
    QTest::newRow("adjustment layer") << "adjustment" << "調整レイヤーには使えません";
    QTest::newRow("locked layer") << "locked" << "「cut」はロックされています";
    QTest::newRow("missing layer") << "missing" << "レイヤーを選択してください";
}

void AiAppliersTest::matteRefusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, notice);

    const QSize canvas(30, 20);
    Document doc;
    Layer layer = pixelLayer("cut", canvas, Qt::red);
    layer.locked = situation == "locked";
    // The kind in the metadata is what makes this an adjustment layer; its pixels are the same as
    // in the other rows.
    if (situation == "adjustment")
        layer.meta = QJsonObject{{"kind", "adjustment"}, {"adjust", QJsonObject{{"brightness", 10}}}};
    setUp(doc, canvas, {layer}, "cut");
    const QImage matte = rampMatte(situation == "size" ? QSize(30, 21) : canvas);
    SignalRecorder rec(&doc);
    // An unknown id is refused and does not fall back to the active layer, which would have
    // accepted the matte.
    QVERIFY(!doc.applyMatteAsMask(situation == "missing" ? QStringLiteral("nothing") : QString(), matte, "背景を削除"));
    // The whole list is compared, so a silent refusal must record no notice and the others exactly
    // one.
    QCOMPARE(rec.textsOf("notice"), notice.isEmpty() ? QStringList() : QStringList{notice});
    QCOMPARE(doc.undoCount(), 0);
    QVERIFY(doc.layerById("cut")->mask.isNull());
}

void AiAppliersTest::upscaleLimits_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<int>("factor");
    QTest::addColumn<bool>("result");

    // The limit applies to each side of the scaled canvas: 5461 × 3 = 16383 passes, 5462 × 3 =
    // 16386 does not, and 8193 × 2 = 16386 shows that the height is checked too. The small canvas
    // isolates the factor, of which 2 to 4 are accepted.
    QTest::newRow("4 on 5000 x 3000: 20000 too wide") << QSize(5000, 3000) << 4 << false;
    QTest::newRow("3 on 5462: one past 16384") << QSize(5462, 2) << 3 << false;
    QTest::newRow("3 on 5461 wide") << QSize(5461, 2) << 3 << true;
    QTest::newRow("2 on 8193 tall") << QSize(2, 8193) << 2 << false;
    QTest::newRow("factor 1") << QSize(20, 10) << 1 << false;
    QTest::newRow("factor 5") << QSize(20, 10) << 5 << false;
    QTest::newRow("factor 0") << QSize(20, 10) << 0 << false;
    QTest::newRow("factor -2") << QSize(20, 10) << -2 << false;
    QTest::newRow("factor 2") << QSize(20, 10) << 2 << true;
    QTest::newRow("factor 4") << QSize(20, 10) << 4 << true;
}

void AiAppliersTest::upscaleLimits()
{
    QFETCH(QSize, canvas);
    QFETCH(int, factor);
    QFETCH(bool, result);

    // Only the canvas size is set large; the one layer stays small.
    Document doc;
    setUp(doc, QSize(10, 10), {pixelLayer("bg", QSize(2, 2), Qt::white)}, "bg");
    // Set after the layers and directly, so no picture of thousands of pixels a side has to be
    // allocated to test the limits.
    DocumentTestAccess::size(doc) = canvas;
    SignalRecorder rec(&doc);
    // With an empty map there is no upscaled picture to use, so the layer is scaled from its own
    // pixels.
    QCOMPARE(doc.applyUpscale(factor, {}), result);
    QCOMPARE(doc.canvasSize(), result ? canvas * factor : canvas);
    QCOMPARE(doc.undoCount(), result ? 1 : 0);
    // These refusals emit nothing at all, not even a notice.
    if (!result)
        QVERIFY(rec.names().isEmpty());
    else
        QCOMPARE(doc.undoText(), QStringLiteral("AIで%1倍に拡大").arg(factor));
}

// One document holds a layer for each path through the upscale: plain pixels, pixels with a mask,
// a supplied picture that fits, a supplied picture that does not, and live text. Guides, a
// selection and an AI mask are added because they are tied to the old canvas size as well.
void AiAppliersTest::upscaleByThree()
{
    const QSize canvas(200, 100);
    Document doc;
    Layer background = patternLayer("bg", canvas);
    Layer raster = pixelLayer("r", QSize(50, 40), QColor(10, 200, 30), 10, 20);
    raster.mask = greyMask(raster.image.size(), 255);
    for (int y = 0; y < 40; ++y)
        std::fill_n(raster.mask.scanLine(y), 25, uchar(0)); // left half hidden
    Layer given = pixelLayer("given", QSize(20, 10), Qt::blue, -5, 7);
    Layer wrong = pixelLayer("wrong", QSize(10, 10), Qt::yellow, 100, 50);
    Layer text = pixelLayer("t", QSize(1, 1), Qt::transparent, 120, 10);
    text.meta = QJsonObject{{"kind", "text"}, {"text", "文字"}, {"size", 24}};
    setUp(doc, canvas, {background, raster, given, wrong, text}, "r");
    // The text starts as a 1 × 1 placeholder. It has to be rendered before its rectangle is read,
    // or the comparison after the upscale would start from the wrong size.
    QVERIFY(doc.rebuildLiveLayer(*doc.layerById("t")));
    const QRect textBefore = rectOf(*doc.layerById("t"));
    QCOMPARE(doc.addGuide(true, 10), 0);
    QCOMPARE(doc.addGuide(false, 33), 1);
    doc.selectRect(QRect(5, 5, 40, 30), "replace", false);
    // Planted directly so that there is something to drop: selection and AI mask are as large as
    // the old canvas and must both be gone afterwards.
    DocumentTestAccess::aiMask(doc) = greyMask(canvas, 255);
    const QList<Layer> layersBefore = doc.layerList();
    const QImage selectionBefore = doc.selectionMask();
    // Taken after the set-up calls, so entries they may have added are not counted as part of the
    // upscale.
    const int undoBefore = doc.undoCount();

    // The map holds an upscaled picture for "given" of exactly its scaled size, and one of the
    // wrong size for "wrong", which is then scaled from the layer instead.
    QImage result(60, 30, QImage::Format_ARGB32_Premultiplied);
    // Neighbouring pixels differ, so scaling or moving the supplied picture would break the exact
    // comparison below. Full alpha keeps the colours unchanged in the premultiplied format.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            result.setPixel(x, y, qRgba(x * 4, y * 8, 77, 255));
    // "given" needs 20 × 3 by 10 × 3 = 60 × 30 and gets it; "wrong" needs 30 × 30 and gets 25 ×
    // 25. The pixels of that second picture are never filled, which is fine as long as it is not
    // used.
    QMap<QString, QImage> images{{"given", result}, {"wrong", QImage(25, 25, QImage::Format_ARGB32_Premultiplied)}};

    SignalRecorder rec(&doc);
    QVERIFY(doc.applyUpscale(3, images));
    QCOMPARE(doc.canvasSize(), QSize(600, 300));
    QCOMPARE(rectOf(*doc.layerById("bg")), QRect(0, 0, 600, 300));
    const Layer *r = doc.layerById("r");
    QCOMPARE(rectOf(*r), QRect(30, 60, 150, 120)); // the offset scales with the layer
    QCOMPARE(r->mask.size(), QSize(150, 120));
    // The hidden half now covers columns 0 to 74. Both samples stay well away from that edge,
    // where smooth scaling could blend the values.
    QCOMPARE(maskAt(*r, 10, 60), 0);
    QCOMPARE(maskAt(*r, 140, 60), 255);
    const Layer *g = doc.layerById("given");
    QCOMPARE(rectOf(*g), QRect(-15, 21, 60, 30));
    QCOMPARE(g->image, result);
    const Layer *w = doc.layerById("wrong");
    QCOMPARE(rectOf(*w), QRect(300, 150, 30, 30));
    // Yellow in the middle proves that the pixels came from the layer and not from the rejected
    // picture.
    QCOMPARE(w->image.pixel(15, 15), qRgb(255, 255, 0));
    // The text stays editable: the scale went into its settings and it is centred on its scaled
    // rectangle.
    const Layer *t = doc.layerById("t");
    QCOMPARE(t->meta.value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(t->meta.value("text").toString(), QStringLiteral("文字"));
    QCOMPARE(t->meta.value("transform").toObject().value("scaleX").toDouble(), 3.0);
    QCOMPARE(t->meta.value("transform").toObject().value("scaleY").toDouble(), 3.0);
    const QPointF scaledCentre = QRectF(textBefore.x() * 3, textBefore.y() * 3, textBefore.width() * 3,
                                        textBefore.height() * 3).center();
    // Positions and sizes are whole pixels, so the centre may be off by up to one.
    QVERIFY(std::abs(QRectF(rectOf(*t)).center().x() - scaledCentre.x()) <= 1);
    QVERIFY(std::abs(QRectF(rectOf(*t)).center().y() - scaledCentre.y()) <= 1);
    // The text is rendered again at the larger scale, and its width need not be exactly three
    // times the old one.
    QVERIFY(std::abs(t->image.width() - textBefore.width() * 3) <= 8);

    // Guides scale with the canvas: 10 × 3 = 30 and 33 × 3 = 99.
    QCOMPARE(guidePositions(doc), (QList<double>{30, 99}));
    QVERIFY(!doc.hasSelection());
    QVERIFY(doc.aiMaskImage().isNull());
    QCOMPARE(doc.undoText(), QStringLiteral("AIで3倍に拡大"));
    QCOMPARE(doc.undoCount(), undoBefore + 1);
    const QStringList names = rec.names();
    QVERIFY(names.contains("structureChanged"));
    // Only the last three signals are fixed in order; what comes before them is left open apart
    // from structureChanged. The AI mask signal carries the whole new canvas as its area.
    QCOMPARE(names.mid(names.size() - 3), (QStringList{"selectionChanged", "aiMaskChanged", "guidesChanged"}));
    QCOMPARE(rec.argumentsOf("aiMaskChanged").last(), QVariantList{QRect(0, 0, 600, 300)});

    // One undo brings back the layers, the canvas and the selection exactly; the guides are not in
    // the history and stay where the upscale put them.
    doc.undo();
    QCOMPARE(doc.canvasSize(), canvas);
    QVERIFY(sameLayers(doc.layerList(), layersBefore));
    QVERIFY(doc.selectionMask() == selectionBefore);
    QCOMPARE(guidePositions(doc), (QList<double>{30, 99}));
}

void AiAppliersTest::upscaleRefusesOversizedLayer()
{
    // A layer larger than the canvas would pass the pixel limit of one image at four times its
    // size: nothing changes.
    Document doc;
    // The canvas would only grow to 400 × 400, well within its limit, while the layer would become
    // 16400 × 16400. The refusal therefore comes from the layer alone and, unlike the canvas
    // limits, it tells the user which layer is to blame.
    setUp(doc, QSize(100, 100), {pixelLayer("huge", QSize(4100, 4100), Qt::white, -2000, -2000)}, "huge");
    SignalRecorder rec(&doc);
    QVERIFY(!doc.applyUpscale(4, {}));
    QCOMPARE(rec.textsOf("notice"), QStringList{QStringLiteral("「huge」が大きくなりすぎるため、拡大できません")});
    QCOMPARE(doc.canvasSize(), QSize(100, 100));
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(rectOf(*doc.layerById("huge")), QRect(-2000, -2000, 4100, 4100));
}

void AiAppliersTest::replaceSelection_data()
{
    // The two flags are separate: "result" is the return value and says whether a selection exists
    // afterwards, "pushed" says whether the document changed. An all-zero mask clears the
    // selection, which returns false and still adds an undo entry.
    QTest::addColumn<QImage>("mask");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("pushed");

    const QSize canvas(30, 20);
    QImage some = greyMask(canvas, 0);
    // A single step above zero is enough to count as selected.
    some.scanLine(3)[4] = 1;
    some.scanLine(10)[20] = 200;
    // A colour picture is accepted too and converted to grey, as the comparison in the test does.
    QImage greyPicture(canvas, QImage::Format_RGB32);
    greyPicture.fill(qRgb(90, 90, 90));
    QTest::newRow("some bytes") << some << true << true;
    QTest::newRow("grey picture") << greyPicture << true << true;
    QTest::newRow("all zero clears") << greyMask(canvas, 0) << false << true;
    QTest::newRow("another size") << greyMask(QSize(30, 21), 255) << false << false;
    QTest::newRow("null") << QImage() << false << false;
}

void AiAppliersTest::replaceSelection()
{
    QFETCH(QImage, mask);
    QFETCH(bool, result);
    QFETCH(bool, pushed);

    const QSize canvas(30, 20);
    Document doc;
    setUp(doc, canvas, {pixelLayer("bg", canvas, Qt::white)}, "bg");
    // An earlier selection makes clearing a real change, and gives the refusals and the undo
    // something to keep or restore.
    doc.selectRect(QRect(1, 1, 5, 5), "replace", false);
    const QImage before = doc.selectionMask();
    const int undoBefore = doc.undoCount();
    const int revision = doc.currentRevision();

    SignalRecorder rec(&doc);
    QCOMPARE(doc.replaceSelection(mask, QStringLiteral("被写体を選択")), result);
    QCOMPARE(doc.undoCount(), undoBefore + (pushed ? 1 : 0));
    // A refused mask leaves no trace: no signal, and the old selection intact.
    if (!pushed) {
        QVERIFY(rec.names().isEmpty());
        QVERIFY(doc.selectionMask() == before);
        return;
    }
    QCOMPARE(doc.undoText(), QStringLiteral("被写体を選択"));
    // A selection change, not a layer change: no pixelsChanged.
    QCOMPARE(rec.names(), (QStringList{"revisionChanged", "tabsChanged", "historyChanged", "selectionChanged"}));
    QCOMPARE(doc.currentRevision(), revision + 1);
    QCOMPARE(doc.hasSelection(), result);
    // For a cleared selection only hasSelection() is checked; what the mask then looks like is not
    // pinned down.
    if (result)
        QVERIFY(doc.selectionMask() == mask.convertToFormat(QImage::Format_Grayscale8));
    doc.undo();
    QVERIFY(doc.selectionMask() == before);
}

void AiAppliersTest::layerPixelsOfStyledLayer()
{
    // A 10 × 10 red square with a hard drop shadow 4 pixels down and to the right: the picture holds
    // the square and the shadow and nothing more.
    const QSize canvas(60, 60);
    Document doc;
    // A distance of 4√2 at 135 degrees gives 4 pixels along each axis, so the picture is 10 + 4 =
    // 14 pixels on each side. The square covers 0 to 9 and the shadow 4 to 13, which leaves the
    // top right and bottom left corners empty.
    Layer square = pixelLayer("sq", QSize(10, 10), Qt::red, 20, 20);
    square.meta = QJsonObject{{"style", QJsonObject{{"shadow", QJsonObject{{"distance", 4 * std::sqrt(2.0)},
                                                                           {"angle", 135},
                                                                           {"blur", 0},
                                                                           {"opacity", 1.0},
                                                                           {"color", "#ff000000"}}}}}};
    setUp(doc, canvas, {square}, "sq");
    // The empty id means the active layer here too.
    const QImage picture = doc.layerPixels(QString());
    QCOMPARE(picture.size(), QSize(14, 14));
    QCOMPARE(picture.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(picture.pixel(13, 13), qRgb(0, 0, 0));
    QCOMPARE(qAlpha(picture.pixel(13, 0)), 0);
    QCOMPARE(qAlpha(picture.pixel(0, 13)), 0);
}

void AiAppliersTest::layerPixelsIgnoresPlacement()
{
    // Opacity, visibility, blend mode, clipping and the enclosing group do not dim or hide the
    // picture; the mask still cuts it.
    const QSize canvas(60, 60);
    Document doc;
    Layer base = pixelLayer("base", QSize(2, 2), Qt::white, 0, 0);
    // A neighbour in the same group, there to be left out: had it been drawn, the picture would
    // reach back to the canvas corner.
    base.parent = "g";
    Layer square = pixelLayer("sq", QSize(10, 10), Qt::red, 20, 20);
    square.opacity = 0.2;
    square.visible = false;
    square.blend = "multiply";
    square.clip = true;
    square.parent = "g";
    square.mask = greyMask(square.image.size(), 255);
    // Hiding the 4 left columns leaves 6 × 10 after trimming, so pixel (0, 0) of the picture is
    // column 4 of the layer.
    for (int y = 0; y < 10; ++y)
        std::fill_n(square.mask.scanLine(y), 4, uchar(0));
    Layer group = groupLayer("g");
    group.opacity = 0.5;
    setUp(doc, canvas, {square, base, group}, "sq");
    const QImage picture = doc.layerPixels("sq");
    QCOMPARE(picture.size(), QSize(6, 10));
    // Fully opaque red: an opacity of 0.2 or the group's 0.5 would show in the alpha.
    QCOMPARE(picture.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(picture.pixel(5, 9), qRgb(255, 0, 0));
}

// The picture is the union of the children: red covers x 2 to 6 and y 3 to 7, blue x 20 to 24 and
// y 10 to 14, together 23 × 12 starting at (2, 3). The hidden group is still drawn, and the white
// background outside it is not, or the picture would fill the canvas.
void AiAppliersTest::layerPixelsOfGroup()
{
    const QSize canvas(60, 60);
    Document doc;
    Layer red = pixelLayer("red", QSize(5, 5), Qt::red, 2, 3);
    red.parent = "g";
    Layer blue = pixelLayer("blue", QSize(5, 5), Qt::blue, 20, 10);
    blue.parent = "g";
    Layer group = groupLayer("g");
    group.visible = false;
    setUp(doc, canvas, {pixelLayer("bg", canvas, Qt::white), blue, red, group}, "bg");
    const QImage picture = doc.layerPixels("g");
    QCOMPARE(picture.size(), QSize(23, 12));
    QCOMPARE(picture.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(picture.pixel(22, 11), qRgb(0, 0, 255));
    // Canvas point (24, 3), right of red and above blue: the gap between the children stays
    // transparent.
    QCOMPARE(qAlpha(picture.pixel(22, 0)), 0);
}

void AiAppliersTest::layerPixelsNull_data()
{
    // Each row reaches "no visible pixel" another way: transparent pixels, a mask of zeros, a
    // layer without a picture of its own, an unknown id and a group without children.
    QTest::addColumn<QString>("id");
    QTest::newRow("empty layer") << "empty";
    QTest::newRow("fully masked layer") << "masked";
    QTest::newRow("adjustment layer") << "adjust";
    QTest::newRow("missing layer") << "nothing";
    QTest::newRow("empty group") << "g";
}

void AiAppliersTest::layerPixelsNull()
{
    QFETCH(QString, id);
    const QSize canvas(30, 20);
    Document doc;
    Layer masked = pixelLayer("masked", QSize(5, 5), Qt::red, 2, 2);
    masked.mask = greyMask(masked.image.size(), 0);
    Layer adjust = pixelLayer("adjust", canvas, Qt::transparent);
    adjust.meta = QJsonObject{{"kind", "adjustment"}, {"adjust", QJsonObject{{"brightness", 10}}}};
    // The active layer is an opaque one, so falling back to it for an unknown id would return a
    // picture and fail the test.
    setUp(doc, canvas,
          {pixelLayer("bg", canvas, Qt::white), pixelLayer("empty", canvas, Qt::transparent), masked, adjust,
           groupLayer("g")},
          "bg");
    SignalRecorder rec(&doc);
    // The result is a null image and no notice is sent, so a caller has to check for null and tell
    // the user itself.
    QVERIFY(doc.layerPixels(id).isNull());
    QVERIFY(rec.names().isEmpty());
}

// Provides main() with an application object, which rendering text needs. The moc include after it
// is required because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(AiAppliersTest)
#include "tst_aiappliers.moc"

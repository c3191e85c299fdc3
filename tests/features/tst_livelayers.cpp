// Live layers: the readers and the identity test, the render pipeline with its failures and bad
// settings, the folding of canvas and layer transforms into the settings, the explicit rasterize
// command and the commit of a smart object's preview.
#include "app/startup.h"
#include "document/document.h"
#include "features/livelayers.h"
#include "raster/layereffects.h"
#include "raster/liverenderers.h"
#include "raster/masks.h"
#include "raster/warp.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::patternLayer;
using TestSupport::pixelLayer;

namespace {

// The canvas factors used further down are worked out from this size: resizing to 80 x 30 is 2 x
// 1, to 80 x 60 is 2 x 2 and to 60 x 30 is 1.5 x 1. Changing it means working those tests out
// again.
const QSize kCanvas(40, 30);

// Objects are compared as compact text so that a failing test prints both sides in full.
// QJsonObject keeps its keys sorted, so the order of insertion plays no part. JSON has no NaN and
// writes null for it, which lets settings with a NaN rotation compare equal, although NaN itself
// equals nothing.
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A layer stores only its top-left corner; its extent is the size of its picture, so a wrong
// picture size shows up here as well as a wrong place.
QRect rectOf(const Layer &layer)
{
    return QRect(layer.x, layer.y, layer.image.width(), layer.image.height());
}

// An 8 x 4 rectangle without stroke: it renders 12 x 8 (its box plus 2 pixels on every side).
QJsonObject rectShape()
{
    return QJsonObject{{"kind", "shape"}, {"shape", "rect"}, {"width", 8}, {"height", 4}, {"fill", "#ff3366cc"}};
}

// A smart object made from a 6 x 4 picture of four colours.
Layer smartObject(const QString &id = QStringLiteral("s"))
{
    // The source holds the picture the object is rendered from, and here it starts out equal to
    // the shown one. Rendering with no settings must therefore give back exactly these pixels, and
    // a difference between image and source proves that a setting was applied.
    Layer layer = patternLayer(id, QSize(6, 4), 10, 6);
    layer.source = layer.image;
    layer.meta = QJsonObject{{"kind", "smart"}};
    return layer;
}

// A 40 x 30 document with a white background and the given layer on top, active. Live layers are
// rendered from their settings first, keeping the top-left corner.
Layer *setUp(Document &doc, Layer layer)
{
    // The layer list is replaced directly instead of through commands, so that nothing lands on
    // the undo stack: the tests count their undo steps from 0.
    doc.newDocument(kCanvas.width(), kCanvas.height());
    // Layers described only by their settings arrive without a picture. One pixel is enough to
    // start with, since the rebuild below keeps the top-left corner and takes the size from the
    // rendered result.
    if (layer.image.isNull())
        layer.image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    DocumentTestAccess::layers(doc) = {pixelLayer(QStringLiteral("bg"), kCanvas, Qt::white), layer};
    DocumentTestAccess::activeId(doc) = layer.id;
    // The list holds a copy of the parameter, so the layer has to be fetched by its id before it
    // is rendered. The result of the rebuild is not checked: a smart object without a source fails
    // here and simply keeps the picture it came with.
    Layer *placed = doc.layerById(layer.id);
    if (Canvas::isLiveLayer(*placed))
        doc.rebuildLiveLayer(*placed);
    doc.rebuildLayerRows();
    // The pointer leads into the document's own layer list. A command or an undo may replace what
    // it points to, so fetch the layer by its id again after each of them.
    return doc.layerById(layer.id);
}

// Compares everything a failed rebuild or fold could have touched. The version is included because
// a raised counter would report a change even where the pixels stayed the same. The id and the
// name are left out.
bool sameLayer(const Layer &a, const Layer &b)
{
    return a.image == b.image && a.x == b.x && a.y == b.y && a.mask == b.mask && a.version == b.version
           && a.meta == b.meta && a.source == b.source;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a test once for every
// row of the slot with the same name plus "_data". Tests that need a document create their own, so
// no row depends on what an earlier one left behind.
class LiveLayersTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. Qt builds the places for settings and application data from
    // these two names, so they have to be set before a document is created. The font substitution
    // has to be in place before text layers are laid out.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        Canvas::installFontSubstitution();
    }

    void liveKinds_data();
    void liveKinds();
    void readers();
    void identityTransform_data();
    void identityTransform();

    void foldTable_data();
    void foldTable();
    void foldAfterPointWarpAppendsAffineEntry();
    void foldPastPixelLimitChangesNothing();
    void commandsRasterizeWhenRenderingFails();

    void rebuildFailureKeepsLayer_data();
    void rebuildFailureKeepsLayer();
    void rebuildSkipsBadSettings_data();
    void rebuildSkipsBadSettings();
    void pointWarpEntries_data();
    void pointWarpEntries();
    void rebuildPlacement_data();
    void rebuildPlacement();
    void maskFollowsGrowingImage();

    void rasterizeRefusals_data();
    void rasterizeRefusals();
    void rasterizeBakesStyle();
    void rasterizeLiveLayer();

    void commitRendersSmartObjectAgain();

private:
    // As a member it is constructed together with the test object, before any slot runs, and lives
    // until the last test is over.
    TestSupport::TempEnvironment m_env;
};

void LiveLayersTest::liveKinds_data()
{
    QTest::addColumn<QJsonValue>("kind");
    QTest::addColumn<bool>("live");
    QTest::newRow("text") << QJsonValue("text") << true;
    QTest::newRow("shape") << QJsonValue("shape") << true;
    QTest::newRow("smart") << QJsonValue("smart") << true;
    QTest::newRow("case matters") << QJsonValue("Text") << false;
    QTest::newRow("adjustment") << QJsonValue("adjustment") << false;
    QTest::newRow("image") << QJsonValue("image") << false;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("not text") << QJsonValue(3) << false;
}

void LiveLayersTest::liveKinds()
{
    QFETCH(QJsonValue, kind);
    QFETCH(bool, live);
    Layer layer;
    // The undefined value stands for a layer that has no kind key at all, so nothing is inserted
    // for it.
    if (!kind.isUndefined())
        layer.meta.insert("kind", kind);
    QCOMPARE(Canvas::isLiveLayer(layer), live);
    // toString() gives an empty string for the number 3 and for the missing kind, so these rows
    // also check that an empty kind is not live.
    QCOMPARE(Canvas::isLiveKind(kind.toString()), live);
}

void LiveLayersTest::readers()
{
    // The fallback 7 lies inside the range 0 to 100 and differs from both ends, so a result of 7
    // can only be the fallback and never a clamped value. The last number uses 700 to show that a
    // fallback outside the range is handed back as it is.
    const QVariantMap map{{"n", "12.5"}, {"big", 900}, {"nan", qQNaN()}, {"word", "abc"}, {"color", "#80FF0000"}};
    QCOMPARE(Canvas::readBoundedNumber(map, "n", 0, 100, 7), 12.5);      // text converts
    QCOMPARE(Canvas::readBoundedNumber(map, "big", 0, 100, 7), 100.0);   // clamped
    QCOMPARE(Canvas::readBoundedNumber(map, "nan", 0, 100, 7), 7.0);     // not finite
    QCOMPARE(Canvas::readBoundedNumber(map, "word", 0, 100, 7), 7.0);    // no number
    QCOMPARE(Canvas::readBoundedNumber(map, "missing", 0, 100, 700), 700.0); // fallback not clamped

    // Whatever the notation, the result is lower case with the alpha first: "red" becomes
    // #ffff0000. The fallback goes through the same conversion, so #123456 comes back as
    // #ff123456.
    QCOMPARE(Canvas::readColorValue(map, "#000000"), QStringLiteral("#80ff0000"));
    QCOMPARE(Canvas::readColorValue({{"color", "red"}}, "#000000"), QStringLiteral("#ffff0000"));
    QCOMPARE(Canvas::readColorValue({{"color", "no colour"}}, "#123456"), QStringLiteral("#ff123456"));
    QCOMPARE(Canvas::readColorValue({}, "#ffffcc"), QStringLiteral("#ffffffcc"));

    // The second argument says whether "none" is accepted as a colour. The word must match
    // exactly, and an empty variant is refused even where "none" is allowed.
    QVERIFY(Canvas::isValidColor("none", true));
    QVERIFY(!Canvas::isValidColor("none", false));
    QVERIFY(!Canvas::isValidColor("None", true));
    QVERIFY(Canvas::isValidColor("#aabbcc", false));
    QVERIFY(!Canvas::isValidColor("#abcdex", true));
    QVERIFY(!Canvas::isValidColor(QVariant(), true));
}

void LiveLayersTest::identityTransform_data()
{
    QTest::addColumn<QJsonObject>("transform");
    QTest::addColumn<bool>("identity");
    QTest::newRow("empty") << QJsonObject() << true;
    // Whole turns in either direction draw the same picture as no turn, so 720 and -360 count as
    // the identity while 90 does not.
    QTest::newRow("rotation 720") << QJsonObject{{"rotation", 720}} << true;
    QTest::newRow("rotation -360") << QJsonObject{{"rotation", -360}} << true;
    QTest::newRow("rotation 90") << QJsonObject{{"rotation", 90}} << false;
    QTest::newRow("all defaults written") << QJsonObject{{"scaleX", 1}, {"scaleY", 1}, {"rotation", 0},
                                                         {"flipH", false}, {"flipV", false}}
                                          << true;
    QTest::newRow("scale") << QJsonObject{{"scaleY", 2}} << false;
    QTest::newRow("flipV") << QJsonObject{{"flipV", true}} << false;
    // NaN is not the identity even though the renderer draws a NaN scale as 1. An answer of false
    // therefore does not promise that the picture will differ.
    QTest::newRow("NaN scale") << QJsonObject{{"scaleX", qQNaN()}} << false;
    QTest::newRow("NaN rotation") << QJsonObject{{"rotation", qQNaN()}} << false;
    QTest::newRow("infinite rotation") << QJsonObject{{"rotation", qInf()}} << false;
    // The renderer draws values of another type as their defaults, and so does the test.
    QTest::newRow("scale as text") << QJsonObject{{"scaleX", "2"}} << true;
}

void LiveLayersTest::identityTransform()
{
    QFETCH(QJsonObject, transform);
    QFETCH(bool, identity);
    QCOMPARE(Canvas::isIdentityTransform(transform), identity);
}

// Each row names its operation as text, and the name must match one of the branches in
// foldTable(); a name without a branch leaves the row failing there. The transform and rectangle
// are what the fold must leave behind, not what is passed to it.
void LiveLayersTest::foldTable_data()
{
    QTest::addColumn<QJsonObject>("meta");       // the live layer's settings before
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("live");              // still live afterwards
    QTest::addColumn<QJsonObject>("transform");  // the stored transform afterwards (when live)
    QTest::addColumn<QRect>("rect");             // where the layer lies afterwards (null: not checked)

    QJsonObject text{{"kind", "text"}, {"text", "文字"}, {"size", 24}, {"transform", QJsonObject{{"rotation", 30}}}};
    // Builds all five keys, because a fold writes the complete transform and the comparison as
    // text would notice a missing one.
    const auto t = [](double sx, double sy, double rotation, bool flipH = false, bool flipV = false) {
        return QJsonObject{{"scaleX", sx}, {"scaleY", sy}, {"rotation", rotation}, {"flipH", flipH}, {"flipV", flipV}};
    };
    // An undefined argument gives a shape without a transform key, which is a different case from
    // a transform of the wrong type.
    const auto shape = [](const QJsonValue &transform) {
        QJsonObject meta = rectShape();
        if (!transform.isUndefined())
            meta.insert("transform", transform);
        return meta;
    };

    // Mirroring a picture turned by 30° equals mirroring it first and then turning it by -30°.
    // That is why a canvas flip both switches the flag and reverses the sign of the rotation.
    QTest::newRow("text at 30°, canvas flip: -30 and mirrored") << text << "flipH" << true << t(1, 1, -30, true) << QRect();
    QTest::newRow("text at 30°, vertical flip") << text << "flipV" << true << t(1, 1, -30, false, true) << QRect();
    // Stretching along one canvas axis shears a picture that stands at 30°. Two scales and a
    // rotation cannot express a shear, so the fold is refused and the layer becomes pixels.
    QTest::newRow("text at 30°, 2 x 1 resize: refused, rasterized")
        << text << "resize 2x1" << false << QJsonObject() << QRect();
    // A uniform scale gives the same result before and after a turn, so it folds at any angle.
    QTest::newRow("text at 30°, uniform resize folds") << text << "resize 2x2" << true << t(2, 2, 30) << QRect();
    // 8 x 12 at (10, 6) turned; the 2 x 1 resize puts the scaled rectangle at (20, 6, 16, 12): the
    // new 16 x 12 picture is centred on it.
    QTest::newRow("at 90°, 2 x 1 resize swaps the scales")
        << shape(t(1, 1, 90)) << "resize 2x1" << true << t(1, 2, 90) << QRect(20, 6, 16, 12);
    // After a quarter turn the layer's own y axis lies along the canvas x axis. Doubling the
    // canvas width therefore doubles scaleY, in either direction of the turn.
    QTest::newRow("at -90°, 2 x 1 resize swaps the scales") << shape(QJsonObject{{"rotation", -90}}) << "resize 2x1"
                                                         << true << t(1, 2, -90) << QRect();
    // After half a turn the layer's x axis lies along the canvas x axis again, only reversed, so
    // the scales are not swapped.
    QTest::newRow("at 180°, 2 x 1 resize keeps the axes") << shape(QJsonObject{{"rotation", 180}}) << "resize 2x1"
                                                       << true << t(2, 1, 180) << QRect();
    // 12 x 8 at (10, 6), centre (16, 10): 24 x 16 about the same centre.
    QTest::newRow("scale 2 about the centre") << shape(QJsonValue::Undefined) << "scale 2" << true << t(2, 2, 0)
                                              << QRect(4, 2, 24, 16);
    // 40 times 2 would be 80, but a stored scale ends at 50.
    QTest::newRow("scale 40 by 2 stores 50") << shape(QJsonObject{{"scaleX", 40}, {"scaleY", 40}}) << "scale 2" << true
                                             << t(50, 50, 0) << QRect();
    // Mirroring both ways is the same as half a turn, so 30 becomes 210 and neither flip is
    // stored.
    QTest::newRow("two flips add 180") << shape(QJsonObject{{"rotation", 30}}) << "flip both" << true << t(1, 1, 210)
                                       << QRect();
    // The two mirrorings cancel out, while the sign of the rotation still changes: from 45 with a
    // flip to -45 without one.
    QTest::newRow("a flip undoes a stored flip") << shape(QJsonObject{{"rotation", 45}, {"flipH", true}}) << "flipH"
                                                 << true << t(1, 1, -45) << QRect();
    QTest::newRow("turns wrap: 300 + 90 = 30") << shape(QJsonObject{{"rotation", 300}}) << "rotate 90" << true
                                               << t(1, 1, 30) << QRect();
    QTest::newRow("the remainder keeps the sign: -100 + 90 = -10")
        << shape(QJsonObject{{"rotation", -100}}) << "rotate 90" << true << t(1, 1, -10) << QRect();
    QTest::newRow("numeric turn adds to the stored one") << shape(QJsonObject{{"rotation", 20}}) << "turn 15" << true
                                                         << t(1, 1, 35) << QRect();
    QTest::newRow("a transform of the wrong type counts as none")
        << shape(QJsonValue("tilted")) << "resize 2x1" << true << t(2, 1, 0) << QRect();
    // Without a usable angle nobody can tell which canvas axis the layer's x axis lies along, so
    // unequal scales cannot be assigned. A uniform scale needs no such answer; the next row takes
    // it and stores the rotation as the 0 it is drawn with.
    QTest::newRow("a NaN rotation refuses a non-uniform scale")
        << shape(QJsonObject{{"rotation", qQNaN()}}) << "resize 2x1" << false << QJsonObject() << QRect();
    QTest::newRow("a NaN rotation takes a uniform scale as drawn")
        << shape(QJsonObject{{"rotation", qQNaN()}}) << "scale 2" << true << t(2, 2, 0) << QRect();
}

void LiveLayersTest::foldTable()
{
    QFETCH(QJsonObject, meta);
    QFETCH(QString, operation);
    QFETCH(bool, live);
    QFETCH(QJsonObject, transform);
    QFETCH(QRect, rect);

    Document doc;
    Layer layer;
    // The id finds the layer again after the command, and the name is what the notice about
    // rasterizing quotes.
    layer.id = layer.name = QStringLiteral("L");
    layer.x = 10;
    layer.y = 6;
    layer.meta = meta;
    QVERIFY(setUp(doc, layer));
    const QString kind = meta.value("kind").toString();
    // The spy is attached after the setup, so it counts only what the operation itself reports.
    QSignalSpy notices(&doc, &Document::notice);

    // Starting from false makes a row with an unknown operation name fail at the check below
    // instead of passing without having done anything.
    bool done = false;
    if (operation == "flipH")
        done = doc.flipCanvas(true);
    else if (operation == "flipV")
        done = doc.flipCanvas(false);
    else if (operation == "resize 2x1")
        done = doc.resizeImage(80, 30);
    else if (operation == "resize 2x2")
        done = doc.resizeImage(80, 60);
    else if (operation == "rotate 90")
        done = doc.rotateCanvas(90);
    else if (operation == "scale 2")
        done = doc.transformLayer("L", 2, 2, 0);
    else if (operation == "flip both")
        done = doc.transformLayer("L", 1, 1, 0, true, true);
    else if (operation == "turn 15")
        done = doc.transformLayer("L", 1, 1, 15);
    QVERIFY2(done, qPrintable(operation));
    // Folding or rasterizing the layer belongs to the command that caused it, so a single undo
    // takes back everything.
    QCOMPARE(doc.undoCount(), 1);

    const Layer *after = doc.layerById("L");
    if (live) {
        QCOMPARE(after->meta.value("kind").toString(), kind);
        QCOMPARE(json(after->meta.value("transform").toObject()), json(transform));
        QCOMPARE(notices.size(), 0);
        if (kind == "text")
            QCOMPARE(after->meta.value("text").toString(), QStringLiteral("文字")); // still editable
        // The picture is the settings rendered again, not the old pixels resampled.
        Layer rendered = *after;
        // The rebuild runs on a copy, so the document's layer stays what the command left. Equal
        // pictures mean that the command had already rendered from the folded settings.
        QVERIFY(doc.rebuildLiveLayer(rendered));
        QCOMPARE(rendered.image, after->image);
    } else {
        // Once rasterized, the transform is part of the pixels. If its key stayed behind, the
        // settings would describe a turn that has already been drawn.
        QVERIFY(!after->meta.contains("kind"));
        QVERIFY(!after->meta.contains("transform"));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("「L」を画像（ラスタライズ）にしました"));
    }
    if (!rect.isNull())
        QCOMPARE(rectOf(*after), rect);

    // The undo must bring back the settings exactly as they were, including the kind of a layer
    // that had been rasterized and values of the wrong type.
    doc.undo();
    QCOMPARE(json(doc.layerById("L")->meta), json(meta));
}

void LiveLayersTest::foldAfterPointWarpAppendsAffineEntry()
{
    // A point warp was made on the picture as it was: a later resize goes after it in the list and
    // the live transform is left alone.
    Document doc;
    Layer smart = smartObject();
    // The crop covers the whole picture and the points are its own corners, so the warp moves
    // nothing. It is there only because a point warp in the list changes where a later transform
    // is stored.
    const QJsonObject warp{{"type", "quad"},
                           {"crop", QJsonArray{0, 0, 1, 1}},
                           {"points", QJsonArray{QJsonArray{0, 0}, QJsonArray{1, 0}, QJsonArray{1, 1}, QJsonArray{0, 1}}}};
    smart.meta.insert("warps", QJsonArray{warp});
    smart.meta.insert("transform", QJsonObject{{"rotation", 30}});
    setUp(doc, smart);
    QVERIFY(doc.resizeImage(60, 30)); // 1.5 x 1: the transform alone could not take it at 30°
    const Layer *after = doc.layerById("s");
    QCOMPARE(after->meta.value("kind").toString(), QStringLiteral("smart"));
    QCOMPARE(json(after->meta.value("transform").toObject()), json(QJsonObject{{"rotation", 30}}));
    const QJsonArray warps = after->meta.value("warps").toArray();
    QCOMPARE(warps.size(), 2);
    QCOMPARE(json(warps.at(0).toObject()), json(warp));
    // The entry holds the resize alone, 60 / 40 = 1.5 by 30 / 30 = 1, and not the rotation of 30,
    // which stays in the transform and must not be applied twice.
    QCOMPARE(json(warps.at(1).toObject()), json(QJsonObject{{"type", "affine"}, {"scaleX", 1.5}, {"scaleY", 1},
                                                            {"rotation", 0}, {"flipH", false}, {"flipV", false}}));
}

void LiveLayersTest::foldPastPixelLimitChangesNothing()
{
    // 50 times a large text would need far more than 2^28 pixels: the renderer declines, and the
    // fold leaves the settings, the picture and its place as they were.
    Document doc;
    Layer text;
    text.id = text.name = QStringLiteral("t");
    text.meta = QJsonObject{{"kind", "text"}, {"text", "大きな見出し"}, {"size", 160}};
    Layer *layer = setUp(doc, text);
    // Checks the premise of the test, since the size of the text depends on the fonts present. 50
    // x 50 is 2500 times the area, so the picture needs more than about 107,000 pixels to pass
    // 2^28. The 64-bit product keeps the check itself from overflowing.
    QVERIFY(qint64(layer->image.width()) * layer->image.height() * 2500 > (qint64(1) << 28));
    // The mask gives the comparison something more to notice: a fold that resized it before the
    // renderer declined would be caught.
    layer->mask = Canvas::filledMask(layer->image.size(), 200);
    const Layer before = *layer;
    QVERIFY(!doc.foldLiveTransform(*layer, 50, 50, 0, false, false));
    QVERIFY(sameLayer(*layer, before));

    // The same with warps: the appended affine entry is taken back.
    layer->meta.insert("warps", QJsonArray{QJsonObject{{"type", "quad"}}});
    // The state to compare with is taken again, because the settings now hold the warp entry. That
    // entry has to remain while the one appended by the fold disappears.
    const Layer warped = *layer;
    QVERIFY(!doc.foldLiveTransform(*layer, 50, 50, 0, false, false));
    QVERIFY(sameLayer(*layer, warped));
}

void LiveLayersTest::commandsRasterizeWhenRenderingFails()
{
    // A smart object whose source went missing cannot be rendered again: the commands turn it into
    // plain pixels and transform those instead of failing or emptying it.
    Document doc;
    Layer smart = smartObject();
    smart.source = QImage();
    setUp(doc, smart);
    // The rebuild in the setup failed as well, so these are still the original 6 x 4 pixels that
    // the commands have to transform.
    const QImage pixels = doc.layerById("s")->image;
    QSignalSpy notices(&doc, &Document::notice);

    QVERIFY(doc.flipCanvas(true));
    const Layer *after = doc.layerById("s");
    QVERIFY(!after->meta.contains("kind"));
    QCOMPARE(after->image, pixels.mirrored(true, false));
    // The layer covered columns 10 to 15 of 40. Mirrored, its left edge lies at 40 - 10 - 6 = 24;
    // its row does not change.
    QCOMPARE(rectOf(*after), QRect(24, 6, 6, 4));
    QCOMPARE(notices.size(), 1);

    // Undoing makes the layer a live smart object without a source again, so each following
    // command meets the same failure instead of plain pixels.
    doc.undo();
    QVERIFY(doc.transformLayer("s", 2, 2, 0));
    QCOMPARE(doc.layerById("s")->image.size(), QSize(12, 8));
    QVERIFY(!doc.layerById("s")->meta.contains("kind"));
    doc.undo();
    QVERIFY(doc.rotateCanvas(180));
    QCOMPARE(doc.layerById("s")->image, pixels.mirrored(true, true));
}

void LiveLayersTest::rebuildFailureKeepsLayer_data()
{
    QTest::addColumn<QJsonObject>("meta");
    QTest::addColumn<bool>("withSource");
    QTest::newRow("smart object without source") << QJsonObject{{"kind", "smart"}} << false;
    QTest::newRow("text too large to lay out")
        << QJsonObject{{"kind", "text"}, {"text", QString(1500, QChar(0x3042))}, {"size", 200}} << false;
    // 2000 x 50 is 100,000 pixels a side, or 10^10 in all, far beyond the 2^28 the renderer
    // accepts. The next row reaches the same size through a warp entry and the 2000 x 2000 source
    // that the test supplies.
    QTest::newRow("transform past the pixel limit")
        << QJsonObject{{"kind", "shape"}, {"width", 2000}, {"height", 2000},
                       {"transform", QJsonObject{{"scaleX", 50}, {"scaleY", 50}}}}
        << false;
    QTest::newRow("affine warp past the pixel limit")
        << QJsonObject{{"kind", "smart"},
                       {"warps", QJsonArray{QJsonObject{{"type", "affine"}, {"scaleX", 50}, {"scaleY", 50}}}}}
        << true;
}

void LiveLayersTest::rebuildFailureKeepsLayer()
{
    QFETCH(QJsonObject, meta);
    QFETCH(bool, withSource);
    Document doc;
    Layer layer = patternLayer(QStringLiteral("L"), QSize(6, 4), 3, 5);
    layer.mask = Canvas::filledMask(layer.image.size(), 77);
    // A version that is clearly not a fresh one, so a reset would be noticed just like an
    // increase.
    layer.version = 9;
    layer.meta = meta;
    if (withSource)
        layer.source = QImage(2000, 2000, QImage::Format_ARGB32_Premultiplied);
    const Layer before = layer;
    // The centre lies far from the layer. If the rebuild placed the layer before knowing that the
    // rendering had worked, x and y would show it.
    QVERIFY(!doc.rebuildLiveLayer(layer, QPointF(100, 100)));
    QVERIFY(sameLayer(layer, before));
}

void LiveLayersTest::rebuildSkipsBadSettings_data()
{
    QTest::addColumn<QJsonObject>("settings"); // merged into a smart object's meta
    QTest::addColumn<bool>("changed");         // the picture differs from the source
    const auto filters = [](const QJsonArray &list) { return QJsonObject{{"filters", list}}; };
    const auto warps = [](const QJsonArray &list) { return QJsonObject{{"warps", list}}; };

    QTest::newRow("nothing") << QJsonObject() << false;
    QTest::newRow("enabled blur applies") << filters({QJsonObject{{"name", "blur"}, {"params", QJsonObject{{"radius", 2}}}}})
                                          << true;
    // Both the enabled flag and the parameters are missing: the filter counts as on, and its
    // default radius is large enough to change the picture. Only a flag that is present and not
    // true switches it off, as the rows below show.
    QTest::newRow("enabled missing counts as on") << filters({QJsonObject{{"name", "blur"}}}) << true;
    QTest::newRow("disabled filter") << filters({QJsonObject{{"name", "blur"}, {"enabled", false}}}) << false;
    QTest::newRow("enabled as text is not on") << filters({QJsonObject{{"name", "blur"}, {"enabled", "yes"}}}) << false;
    QTest::newRow("unknown filter") << filters({QJsonObject{{"name", "emboss"}, {"enabled", true}}}) << false;
    QTest::newRow("filter names are exact") << filters({QJsonObject{{"name", "Blur"}}}) << false;
    QTest::newRow("filter entry not an object") << filters({"blur", 3}) << false;
    QTest::newRow("filters not a list") << QJsonObject{{"filters", "blur"}} << false;
    QTest::newRow("transform not an object") << QJsonObject{{"transform", "big"}} << false;
    QTest::newRow("scale NaN draws as 1") << QJsonObject{{"transform", QJsonObject{{"scaleX", qQNaN()}}}} << false;
    QTest::newRow("warps not a list") << QJsonObject{{"warps", 5}} << false;
    QTest::newRow("unknown warp type") << warps({QJsonObject{{"type", "swirl"}}}) << false;
    QTest::newRow("warp entry not an object") << warps({"quad", 7}) << false;
    // Values this large fit no pixel rectangle, and the points are not pairs either. The entry has
    // to be dropped before such numbers are used as coordinates.
    QTest::newRow("point warp with a huge crop")
        << warps({QJsonObject{{"type", "quad"}, {"crop", QJsonArray{1e300, -1e300, 1e300, 1e300}}, {"points", QJsonArray{1}}}})
        << false;
    QTest::newRow("point warp with a NaN crop")
        << warps({QJsonObject{{"type", "mesh"}, {"crop", QJsonArray{qQNaN(), 0, qInf(), 1}}, {"points", "x"}}}) << false;
    // The crop is the right half, given as x, y, width and height. Squeezing it into a single
    // point would leave nothing to see, so the entry is skipped and the whole picture stays.
    QTest::newRow("point warp of a part to one point")
        << warps({QJsonObject{{"type", "quad"}, {"crop", QJsonArray{0.5, 0, 0.5, 1}},
                              {"points", QJsonArray{QJsonArray{0, 0}, QJsonArray{0, 0}, QJsonArray{0, 0}, QJsonArray{0, 0}}}}})
        << false;
}

void LiveLayersTest::rebuildSkipsBadSettings()
{
    // Settings read from files may be of any shape: nothing crashes, nothing is emptied, and entries
    // that are switched off or unknown stay in the meta unapplied.
    QFETCH(QJsonObject, settings);
    QFETCH(bool, changed);
    Document doc;
    Layer layer = smartObject();
    for (auto it = settings.begin(); it != settings.end(); ++it)
        layer.meta.insert(it.key(), it.value());
    const QJsonObject meta = layer.meta;
    // Bad settings are not a failure: the rebuild still reports success and renders what it
    // understands.
    QVERIFY(doc.rebuildLiveLayer(layer));
    QCOMPARE(layer.meta, meta);
    QCOMPARE(layer.image.format(), QImage::Format_ARGB32_Premultiplied);
    // None of the rows may alter the size, and that includes the two blurs that are applied: a
    // smart filter stays within the rectangle of the picture.
    QCOMPARE(layer.image.size(), layer.source.size());
    QCOMPARE(layer.image != layer.source, changed);
}

void LiveLayersTest::pointWarpEntries_data()
{
    // A point entry names its crop in fractions of the picture and its points in fractions of the
    // crop; the replay is the warp engine's warp of that part, whatever size the picture has now.
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QRect>("part");      // of the 60 x 40 picture
    QTest::addColumn<QString>("type");
    QTest::addColumn<QPolygonF>("points"); // in pixels of the part
    // Writes the points as pairs of numbers, in the form in which an entry is stored in the
    // settings.
    const auto entry = [](const char *type, const QJsonArray &crop, const QPolygonF &fractions) {
        QJsonArray points;
        for (const QPointF &p : fractions)
            points.append(QJsonArray{p.x(), p.y()});
        return QJsonObject{{"type", type}, {"crop", crop}, {"points", points}};
    };
    const QPolygonF unit({QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)});
    // The top edge runs from 0.2 to 0.8 of the width. On the 60 pixel wide picture that is 12 to
    // 48, the first two points expected below.
    const QPolygonF trapezoid({QPointF(0.2, 0), QPointF(0.8, 0), QPointF(1, 1), QPointF(0, 1)});
    // The points are measured from the corner of the crop, not of the picture: the right half
    // starts at x = 30, yet its points run from 0 to 30.
    QTest::newRow("right half, unchanged") << entry("quad", {0.5, 0, 0.5, 1}, unit) << QRect(30, 0, 30, 40) << "quad"
                                           << QPolygonF({QPointF(0, 0), QPointF(30, 0), QPointF(30, 40), QPointF(0, 40)});
    QTest::newRow("perspective of the whole") << entry("quad", {0, 0, 1, 1}, trapezoid) << QRect(0, 0, 60, 40)
                                              << "quad"
                                              << QPolygonF({QPointF(12, 0), QPointF(48, 0), QPointF(60, 40), QPointF(0, 40)});
    QPolygonF bent = Canvas::defaultMeshPoints(QRectF(0, 0, 1, 1));
    // The same bend in both units: 0.25 of the 20 pixel high crop is the 5 pixels taken off in the
    // second polygon.
    bent[1].ry() -= 0.25;
    bent[2].ry() -= 0.25;
    QPolygonF bentPixels = Canvas::defaultMeshPoints(QRectF(0, 0, 40, 20));
    bentPixels[1].ry() -= 5;
    bentPixels[2].ry() -= 5;
    // 40 of 60 columns and half of the 40 rows give the 40 x 20 part. The 60.0 matters, since 40 /
    // 60 in whole numbers would be 0.
    QTest::newRow("mesh of the top-left part") << entry("mesh", {0, 0, 40 / 60.0, 0.5}, bent) << QRect(0, 0, 40, 20)
                                               << "mesh" << bentPixels;
}

void LiveLayersTest::pointWarpEntries()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QRect, part);
    QFETCH(QString, type);
    QFETCH(QPolygonF, points);
    const QImage picture = patternLayer(QStringLiteral("p"), QSize(60, 40)).image;
    const QImage replayed = Canvas::applyWarpList(picture, QJsonArray{entry});
    // Cutting the part out first and warping it alone shows that an entry replaces the picture by
    // its warped crop; what lay outside the crop is gone.
    const QImage expected = Canvas::warpImage(picture.copy(part), type, points);
    // Two null images would compare equal, so without this check a warp that fails on both sides
    // would pass.
    QVERIFY(!expected.isNull());
    QCOMPARE(replayed.size(), expected.size());
    QCOMPARE(replayed, expected);

    // On a smart object the entry is part of its pipeline: the object renders the warped source.
    Document doc;
    Layer smart = patternLayer(QStringLiteral("s"), QSize(60, 40), 4, 3);
    smart.source = smart.image;
    smart.meta = QJsonObject{{"kind", "smart"}, {"warps", QJsonArray{entry}}};
    const Layer *placed = setUp(doc, smart);
    QCOMPARE(placed->image, expected);
    // The warped picture may have another size than the source, but without a given centre the
    // top-left corner stays at (4, 3).
    QCOMPARE(QPoint(placed->x, placed->y), QPoint(4, 3));
}

void LiveLayersTest::rebuildPlacement_data()
{
    QTest::addColumn<bool>("centred");
    QTest::addColumn<QPointF>("centre");
    QTest::addColumn<QPoint>("topLeft"); // of the 6 x 4 picture
    QTest::newRow("no centre keeps the top-left") << false << QPointF() << QPoint(10, 6);
    // Half of the 6 x 4 picture is taken off the centre: 20 - 3 = 17 and 20 - 2 = 18.
    QTest::newRow("whole centre") << true << QPointF(20, 20) << QPoint(17, 18);
    // 10.5 - 3 = 7.5 becomes 8 and 0.5 - 2 = -1.5 becomes -2. In the next row -3.5 becomes -4 and
    // -4.5 becomes -5.
    QTest::newRow("halves round away from zero") << true << QPointF(10.5, 0.5) << QPoint(8, -2);
    QTest::newRow("negative halves round away from zero") << true << QPointF(-0.5, -2.5) << QPoint(-4, -5);
}

void LiveLayersTest::rebuildPlacement()
{
    QFETCH(bool, centred);
    QFETCH(QPointF, centre);
    QFETCH(QPoint, topLeft);
    Document doc;
    Layer layer = smartObject();
    const int version = layer.version;
    QVERIFY(centred ? doc.rebuildLiveLayer(layer, centre) : doc.rebuildLiveLayer(layer));
    QCOMPARE(QPoint(layer.x, layer.y), topLeft);
    // Only a different number is asked for, not a particular step.
    QVERIFY(layer.version != version);
}

void LiveLayersTest::maskFollowsGrowingImage()
{
    Document doc;
    Layer shape;
    shape.id = shape.name = QStringLiteral("m");
    shape.meta = rectShape();
    Layer *layer = setUp(doc, shape);
    // The rendered shape is 12 x 8, so columns 0 to 5 are hidden and 6 to 11 shown.
    QImage mask = Canvas::filledMask(layer->image.size(), 255);
    for (int y = 0; y < mask.height(); ++y)
        std::fill_n(mask.scanLine(y), mask.width() / 2, 0); // the left half hidden
    layer->mask = mask;
    QVERIFY(doc.transformLayer("m", 2, 2, 0));
    const Layer *after = doc.layerById("m");
    QCOMPARE(after->image.size(), QSize(24, 16));
    QCOMPARE(after->mask.size(), QSize(24, 16));
    QCOMPARE(after->mask.format(), QImage::Format_Grayscale8);
    // At twice the size the border between hidden and shown lies at column 12. Columns 2 and 21
    // are well away from it, where smooth scaling cannot have mixed the two values.
    QCOMPARE(int(after->mask.constScanLine(8)[2]), 0);
    QCOMPARE(int(after->mask.constScanLine(8)[21]), 255);
}

void LiveLayersTest::rasterizeRefusals_data()
{
    QTest::addColumn<QJsonObject>("meta");
    QTest::newRow("plain layer") << QJsonObject();
    QTest::newRow("empty style") << QJsonObject{{"style", QJsonObject()}};
    QTest::newRow("style not an object") << QJsonObject{{"style", "shadow"}};
    QTest::newRow("image kind") << QJsonObject{{"kind", "image"}};
    // A group draws no pixels of its own: baking its style would only lose the effect.
    QTest::newRow("styled group") << QJsonObject{{"kind", "group"}, {"style", QJsonObject{{"shadow", QJsonObject()}}}};
}

void LiveLayersTest::rasterizeRefusals()
{
    QFETCH(QJsonObject, meta);
    Document doc;
    Layer layer = pixelLayer(QStringLiteral("p"), QSize(5, 5));
    layer.meta = meta;
    setUp(doc, layer);
    // A refused command must not look like an edit, so the revision is compared as well as the
    // undo count.
    const int revision = doc.currentRevision();
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.rasterizeLayer(""));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("ラスタライズするものがありません"));
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);
    QCOMPARE(doc.layerById("p")->meta, meta);
}

void LiveLayersTest::rasterizeBakesStyle()
{
    // A drop shadow becomes pixels: the layer grows by the style's margin on every side, moves up
    // and left by it, and the document looks exactly as before.
    Document doc;
    // With its offset of (14, 11) the layer has room on every side of the 40 x 30 canvas.
    Layer layer = pixelLayer(QStringLiteral("p"), QSize(10, 8), QColor(200, 40, 40), 14, 11);
    QImage mask = Canvas::filledMask(layer.image.size(), 255);
    // Hides the last of the ten columns, so the baking has to take the mask into account too: the
    // layer ends up without one and must still look the same.
    for (int y = 0; y < mask.height(); ++y)
        mask.scanLine(y)[9] = 0;
    layer.mask = mask;
    const QJsonObject style{{"shadow", QJsonObject{{"distance", 3}, {"angle", 135}, {"blur", 2}, {"opacity", 0.6},
                                                   {"color", "#ff000000"}}}};
    // The note has nothing to do with the style and shows that only the baked setting is removed.
    layer.meta = QJsonObject{{"style", style}, {"note", "kept"}};
    setUp(doc, layer);
    const QImage shown = doc.renderRect(QRect(QPoint(0, 0), kCanvas));
    // The margin is asked from the effects code instead of being written down as a number, so the
    // rectangle expected below follows it.
    const int margin = Canvas::styleMargin(style);

    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.rasterizeLayer("p"));
    QCOMPARE(notices.size(), 0);
    QCOMPARE(doc.undoText(), QStringLiteral("ラスタライズ"));
    const Layer *after = doc.layerById("p");
    QCOMPARE(rectOf(*after), QRect(14 - margin, 11 - margin, 10 + 2 * margin, 8 + 2 * margin));
    QVERIFY(after->mask.isNull());
    QCOMPARE(after->meta, (QJsonObject{{"note", "kept"}}));
    QCOMPARE(doc.renderRect(QRect(QPoint(0, 0), kCanvas)), shown);
    // The shadow lies outside the layer's old rectangle, below and to the right.
    QVERIFY(qAlpha(after->image.pixel(margin + 10 + 1, margin + 8 + 1)) > 0);

    doc.undo();
    QCOMPARE(doc.layerById("p")->meta.value("style").toObject(), style);
    QCOMPARE(doc.layerById("p")->mask, mask);
}

void LiveLayersTest::rasterizeLiveLayer()
{
    Document doc;
    Layer shape;
    shape.id = shape.name = QStringLiteral("s");
    shape.meta = rectShape();
    shape.meta.insert("transform", QJsonObject{{"scaleX", 2}});
    // A filter that is switched off changes no pixel, but its entry has to go with the others once
    // the layer is no longer live.
    shape.meta.insert("filters", QJsonArray{QJsonObject{{"name", "blur"}, {"enabled", false}}});
    // A shape is drawn from its settings and not from this picture. It is set only to show that
    // rasterizing clears the source whatever the kind.
    shape.source = QImage(3, 3, QImage::Format_ARGB32_Premultiplied);
    setUp(doc, shape);
    const QImage pixels = doc.layerById("s")->image;
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.rasterizeLayer("s"));
    QCOMPARE(notices.size(), 0); // the user asked for it: no notice
    const Layer *after = doc.layerById("s");
    for (const char *key : {"kind", "transform", "warps", "filters"})
        QVERIFY2(!after->meta.contains(key), key);
    QCOMPARE(after->meta.value("shape").toString(), QStringLiteral("rect")); // settings stay, unused
    QVERIFY(after->source.isNull());
    QCOMPARE(after->image, pixels);
    QCOMPARE(doc.active().value("kind").toString(), QString());
    doc.undo();
    QCOMPARE(doc.layerById("s")->meta.value("kind").toString(), QStringLiteral("shape"));
}

void LiveLayersTest::commitRendersSmartObjectAgain()
{
    // Committing a smart filter keeps it as a setting and renders the object from its source, so
    // what remains is the source through the filter, not the previewed pixels.
    Document doc;
    setUp(doc, smartObject());
    // The previewed inversion and the blur stored next differ on purpose. If the commit kept the
    // previewed pixels, the picture would be inverted; if it renders from the source, it is only
    // blurred.
    QVERIFY(doc.previewAdjust({{"invert", true}}));
    const QJsonObject entry{{"name", "blur"}, {"params", QJsonObject{{"radius", 2}}}, {"enabled", true}};
    DocumentTestAccess::previewSmartFilter(doc) = entry;
    QVERIFY(doc.commitAdjust());
    const Layer *after = doc.layerById("s");
    QCOMPARE(after->meta.value("kind").toString(), QStringLiteral("smart"));
    QCOMPARE(after->meta.value("filters").toArray(), QJsonArray{entry});
    // Calculated from the source directly, so the inversion must have left no trace in the source
    // either.
    QCOMPARE(after->image, Canvas::applySmartFilter(after->source, "blur", {{"radius", 2}}));

    // A warp entry joins the warps the same way and the object stays live.
    QVERIFY(doc.previewAdjust({{"invert", true}}));
    const QJsonObject warp{{"type", "quad"}, {"crop", QJsonArray{0, 0, 1, 1}}, {"points", QJsonArray()}};
    // Set after the preview and before the commit, because the commit reads it to decide what to
    // store.
    DocumentTestAccess::previewWarpSpec(doc) = warp;
    QVERIFY(doc.commitAdjust());
    after = doc.layerById("s");
    QCOMPARE(after->meta.value("warps").toArray(), QJsonArray{warp});
    QCOMPARE(after->meta.value("kind").toString(), QStringLiteral("smart"));
    // One step for each commit; the previews before them add none.
    QCOMPARE(doc.undoCount(), 2);
}

// Creates the Qt application and runs the slots of the class. The include after it is needed
// because a class with Q_OBJECT is defined in a .cpp file, so its generated code has to be
// compiled along with it.
QTEST_MAIN(LiveLayersTest)
#include "tst_livelayers.moc"

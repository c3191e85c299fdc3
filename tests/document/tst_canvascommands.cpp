/*
 * Runs the commands that act on the whole canvas (crop, canvas and image resize, quarter turns,
 * flips, flatten) and checks the layers, masks, selection, undo entries, notices and recorded
 * steps they leave. Most tests start from buildFixture or put a few layers straight into the
 * document, call one command, and compare either exact rectangles or the state before and after.
 * The rendered canvas is compared where the visible result matters rather than the stored layers.
 * Geometry is expected as worked integers, so a change in rounding or in the direction of a turn
 * shows up as a failed test.
 */
#include "document/document.h"
#include "documentstate.h"
#include "raster/masks.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::buildFixture;
using TestSupport::patternLayer;
using TestSupport::pixelLayer;
using TestSupport::rectMask;
using TestSupport::SignalRecorder;
using TestSupport::stateDifference;

namespace {

// Recording cannot be started through the document's own commands in this build, so the tests
// open the recording directly.
std::optional<QJsonArray> &recording(Document &doc)
{
    // This is the document's own optional, not a copy: assigning an empty array opens a recording,
    // and the steps are read back through the same reference.
    return DocumentTestAccess::recordingSteps(doc);
}

// The size comes from the image alone, so a layer without an image gives an empty rectangle at its
// offset.
QRect rectOf(const Layer &layer)
{
    return QRect(layer.x, layer.y, layer.image.width(), layer.image.height());
}

// The canvas as it is shown. Pixels that layers hold beyond its edges are not in it, which lets
// two documents with different hidden pixels compare equal.
QImage composite(const Document &doc)
{
    return doc.renderRect(QRect(QPoint(0, 0), doc.canvasSize()));
}

} // namespace

class CanvasCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt derives settings and application data locations from these names, so they are set
        // before the first Document is made.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void cropPartlyOutside();
    void cropThenResizeCanvasRestores();
    void cropToSelection();
    void resizeCanvasAnchors_data();
    void resizeCanvasAnchors();
    void resizeCanvasSameSize();
    void resizeImageLayers();
    void resizeImageTooLarge();
    void resizeImageFoldsLiveLayer();
    void rotateQuarterTurns_data();
    void rotateQuarterTurns();
    void rotateThereAndBack();
    void flipTwiceRestores_data();
    void flipTwiceRestores();
    void turnsFoldLiveLayers();
    void flatten();
    void refusals_data();
    void refusals();
    void recordedSteps();

private:
    // Lives as long as the test object, so it is in place before initTestCase and through every
    // test.
    TestSupport::TempEnvironment m_env;
};

void CanvasCommandsTest::cropPartlyOutside()
{
    Document doc;
    buildFixture(doc);
    const QList<Layer> before = doc.layerList();
    SignalRecorder recorder(&doc);
    // The request reaches past the 40 x 30 canvas and is cut to it: from (30, 20) there are 10 x
    // 10 pixels left.
    QVERIFY(doc.cropCanvas(QRect(30, 20, 50, 50)));
    QCOMPARE(doc.canvasSize(), QSize(10, 10));
    QCOMPARE(doc.undoText(), QStringLiteral("切り抜き"));
    for (int i = 0; i < before.size(); ++i) {
        const Layer &was = before.at(i), &now = doc.layerList().at(i);
        QCOMPARE(now.image, was.image);
        // A crop moves layers and does not trim them. Layer "a" goes from (5, 4) to (-25, -16),
        // entirely off the new canvas, with its image intact.
        QCOMPARE(QPoint(now.x, now.y), QPoint(was.x - 30, was.y - 20));
        // The version changes even though the image is the same.
        QVERIFY(now.version != was.version);
    }
    QVERIFY(!doc.hasSelection());
    // The AI mask is cropped while the selection is dropped. Its marked square at (10, 10) lies
    // outside the crop, so what remains is a 10 x 10 mask of zeros.
    QCOMPARE(doc.aiMaskImage(), rectMask(QSize(40, 30), QRect(10, 10, 5, 5)).copy(30, 20, 10, 10));
    const QStringList names = recorder.names();
    // The order matters here: these two signals come last, the selection before the AI mask.
    QCOMPARE(names.mid(names.size() - 2), (QStringList{"selectionChanged", "aiMaskChanged"}));
    QCOMPARE(recorder.argumentsOf("aiMaskChanged").last().first().toRect(), QRect(0, 0, 10, 10));
    QVERIFY(names.contains("structureChanged"));
}

void CanvasCommandsTest::cropThenResizeCanvasRestores()
{
    Document doc;
    buildFixture(doc);
    const QImage before = composite(doc);
    QVERIFY(doc.cropCanvas(QRect(10, 5, 20, 20)));
    QCOMPARE(composite(doc), before.copy(10, 5, 20, 20));
    // The pixels outside the crop were only hidden: growing the canvas back shows them again.
    QVERIFY(doc.resizeCanvas(40, 30, QStringLiteral("center")));
    // The pictures are compared and not the states, because both commands drop the selection.
    QCOMPARE(composite(doc), before);
    QCOMPARE(doc.undoCount(), 2);
}

void CanvasCommandsTest::cropToSelection()
{
    Document doc;
    buildFixture(doc); // selection (2, 2, 20, 10)
    QVERIFY(doc.cropToSelection());
    QCOMPARE(doc.canvasSize(), QSize(20, 10));
    // Layer "a" started at x = 5 and the selection's left edge is at 2, so it lands at 3.
    QCOMPARE(doc.layerById(QStringLiteral("a"))->x, 3);
    QCOMPARE(doc.undoText(), QStringLiteral("切り抜き"));
}

// The canvas starts at 100 x 100. A centred axis shifts by half the difference, cut toward zero:
// 97 gives -3 / 2 = -1 and 99 gives 0. A right or bottom anchor shifts by the full difference, a
// left or top one by nothing. Names that do not match exactly, including by case, are treated as
// centred.
void CanvasCommandsTest::resizeCanvasAnchors_data()
{
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<QPoint>("shift");

    QTest::newRow("centre, one more") << QSize(101, 101) << "center" << QPoint(0, 0);
    QTest::newRow("centre, one less") << QSize(99, 99) << "center" << QPoint(0, 0);
    QTest::newRow("centre, three less") << QSize(97, 103) << "center" << QPoint(-1, 1);
    QTest::newRow("centre, even") << QSize(120, 80) << "center" << QPoint(10, -10);
    QTest::newRow("top-left") << QSize(120, 130) << "top-left" << QPoint(0, 0);
    QTest::newRow("top") << QSize(121, 130) << "top" << QPoint(10, 0);
    QTest::newRow("top-right") << QSize(120, 131) << "top-right" << QPoint(20, 0);
    QTest::newRow("left") << QSize(120, 79) << "left" << QPoint(0, -10);
    QTest::newRow("right") << QSize(81, 120) << "right" << QPoint(-19, 10);
    QTest::newRow("bottom-left") << QSize(120, 97) << "bottom-left" << QPoint(0, -3);
    QTest::newRow("bottom") << QSize(103, 97) << "bottom" << QPoint(1, -3);
    QTest::newRow("bottom-right") << QSize(120, 130) << "bottom-right" << QPoint(20, 30);
    QTest::newRow("unknown centres") << QSize(120, 130) << "middle" << QPoint(10, 15);
    QTest::newRow("case counts") << QSize(120, 130) << "Top-Left" << QPoint(10, 15);
}

void CanvasCommandsTest::resizeCanvasAnchors()
{
    QFETCH(QSize, target);
    QFETCH(QString, anchor);
    QFETCH(QPoint, shift);
    Document doc;
    doc.newDocument(100, 100);
    DocumentTestAccess::layers(doc) = {pixelLayer(QStringLiteral("a"), QSize(30, 40), Qt::red, 10, 20),
                                       pixelLayer(QStringLiteral("b"), QSize(5, 5), Qt::blue, -7, 90)};
    QVERIFY(doc.resizeCanvas(target.width(), target.height(), anchor));
    QCOMPARE(doc.canvasSize(), target);
    QCOMPARE(QPoint(doc.layerList().at(0).x, doc.layerList().at(0).y), QPoint(10, 20) + shift);
    QCOMPARE(QPoint(doc.layerList().at(1).x, doc.layerList().at(1).y), QPoint(-7, 90) + shift);
    // Resizing the canvas moves layers and does not scale them.
    QCOMPARE(doc.layerList().at(0).image.size(), QSize(30, 40));
}

void CanvasCommandsTest::resizeCanvasSameSize()
{
    Document doc;
    buildFixture(doc);
    // Asking for the present size is still carried out as a command, with an undo entry and the
    // selection and AI mask dropped, whereas resizeImage refuses the same request.
    QVERIFY(doc.resizeCanvas(40, 30));
    QCOMPARE(doc.undoText(), QStringLiteral("キャンバスサイズを変更"));
    QVERIFY(!doc.hasSelection());
    QVERIFY(!doc.hasAiMask());
    QCOMPARE(doc.layerById(QStringLiteral("a"))->x, 5);
    doc.undo();
    QVERIFY(doc.hasSelection());
    QVERIFY(doc.hasAiMask());
}

void CanvasCommandsTest::resizeImageLayers()
{
    Document doc;
    doc.newDocument(100, 50);
    Layer dot = pixelLayer(QStringLiteral("dot"), QSize(1, 1), Qt::red, 5, 3);
    Layer wide = patternLayer(QStringLiteral("wide"), QSize(40, 20), -11, 7);
    // With one value throughout, the scaled mask must still read 200 in its middle, however the
    // pixels are interpolated.
    wide.mask = Canvas::filledMask(QSize(40, 20), 200);
    DocumentTestAccess::layers(doc) = {dot, wide};
    DocumentTestAccess::selection(doc) = Canvas::filledMask(QSize(100, 50), 255);
    QVERIFY(doc.resizeImage(50, 25));
    QCOMPARE(doc.canvasSize(), QSize(50, 25));
    QCOMPARE(doc.undoText(), QStringLiteral("画像サイズを変更"));
    // 5 x 0.5 = 2.5 and 3 x 0.5 = 1.5 go away from zero; a 1 x 1 layer stays 1 x 1.
    QCOMPARE(rectOf(doc.layerList().at(0)), QRect(3, 2, 1, 1));
    // -11 x 0.5 = -5.5 goes to -6.
    QCOMPARE(rectOf(doc.layerList().at(1)), QRect(-6, 4, 20, 10));
    QCOMPARE(doc.layerList().at(1).mask.size(), QSize(20, 10));
    QCOMPARE(doc.layerList().at(1).mask.format(), QImage::Format_Grayscale8);
    QCOMPARE(doc.layerList().at(1).mask.constScanLine(5)[10], uchar(200));
    QCOMPARE(doc.layerList().at(1).image.format(), QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!doc.hasSelection());
    doc.undo();
    // Undo restores the old pixels and offset instead of scaling up again, which could not turn -6
    // back into -11.
    QCOMPARE(rectOf(doc.layerList().at(1)), QRect(-11, 7, 40, 20));
}

void CanvasCommandsTest::resizeImageTooLarge()
{
    // After a crop a layer reaches far beyond the canvas; scaling the canvas up would ask for a
    // layer of more than 2^28 pixels. The command refuses before anything changes.
    Document doc;
    doc.newDocument(2000, 2000);
    // The background keeps its 2000 x 2000 pixels behind the 100 x 100 canvas.
    QVERIFY(doc.cropCanvas(QRect(0, 0, 100, 100)));
    const Document::HistoryState before = doc.snapshotState();
    const int undo = doc.undoCount();
    QSignalSpy notices(&doc, &Document::notice);
    // The side length itself is allowed, so the refusal comes from the layer: the scale is 163.84,
    // which would make the background 327680 pixels on a side.
    QVERIFY(!doc.resizeImage(16384, 16384));
    QCOMPARE(notices.size(), 1);
    // The notice names the layer that would grow too large.
    QVERIFY(notices.first().first().toString().contains(QStringLiteral("背景")));
    QCOMPARE(doc.undoCount(), undo);
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
}

void CanvasCommandsTest::resizeImageFoldsLiveLayer()
{
    // A live layer takes the scale into its settings and is drawn again, centred on where its
    // scaled rectangle lies; the plain layer beside it is scaled as pixels.
    Document doc;
    doc.newDocument(20, 20);
    Layer shape = pixelLayer(QStringLiteral("shape"), QSize(10, 4), Qt::black, 2, 2);
    // These settings draw at 10 x 8, not at the 10 x 4 of the placeholder image, so the height
    // checked below shows that the shape was drawn again and not stretched.
    shape.meta = QJsonObject{{"kind", "shape"}, {"shape", "rect"}, {"width", 6}, {"height", 4}};
    DocumentTestAccess::layers(doc) = {pixelLayer(QStringLiteral("bg"), QSize(20, 20)), shape};
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.resizeImage(40, 40));
    QCOMPARE(notices.size(), 0);
    QCOMPARE(rectOf(doc.layerList().at(0)), QRect(0, 0, 40, 40));
    const Layer &after = doc.layerList().at(1);
    QCOMPARE(after.meta.value(QStringLiteral("kind")).toString(), QStringLiteral("shape"));
    QCOMPARE(after.meta.value(QStringLiteral("transform")).toObject().value(QStringLiteral("scaleX")).toDouble(), 2.0);
    // The shape renders 10 x 8 (its box plus 2 pixels each side), 20 x 16 at scale 2, centred on
    // (14, 8), the centre of the scaled rectangle (4, 4, 20, 8).
    QCOMPARE(rectOf(after), QRect(4, 0, 20, 16));
    doc.undo();
    QCOMPARE(rectOf(doc.layerList().at(1)), QRect(2, 2, 10, 4));
    // The scale was written into the layer's meta, so undo has to bring back the settings along
    // with the pixels.
    QVERIFY(!doc.layerList().at(1).meta.contains(QStringLiteral("transform")));
}

// Positive degrees turn clockwise. On a canvas of height 2, a turn by 90 takes (x, y) to (1 - y,
// x), so (3, 0) lands on (1, 3) and (0, 1) on (0, 0). Angles are reduced to one turn: -90 acts as
// 270, and 450 as 90.
void CanvasCommandsTest::rotateQuarterTurns_data()
{
    QTest::addColumn<int>("degrees");
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QPoint>("dot");       // where the red pixel from (3, 0) lands
    QTest::addColumn<QPoint>("selected");  // where the selected pixel from (0, 1) lands

    // A 4 x 2 canvas with a red 1 x 1 layer at its top-right corner (3, 0).
    QTest::newRow("90") << 90 << QSize(2, 4) << QPoint(1, 3) << QPoint(0, 0);
    QTest::newRow("180") << 180 << QSize(4, 2) << QPoint(0, 1) << QPoint(3, 0);
    QTest::newRow("270") << 270 << QSize(2, 4) << QPoint(0, 0) << QPoint(1, 3);
    QTest::newRow("-90") << -90 << QSize(2, 4) << QPoint(0, 0) << QPoint(1, 3);
    QTest::newRow("450") << 450 << QSize(2, 4) << QPoint(1, 3) << QPoint(0, 0);
}

void CanvasCommandsTest::rotateQuarterTurns()
{
    QFETCH(int, degrees);
    QFETCH(QSize, canvas);
    QFETCH(QPoint, dot);
    QFETCH(QPoint, selected);
    Document doc;
    doc.newDocument(4, 2);
    Layer background = patternLayer(QStringLiteral("bg"), QSize(4, 2));
    background.mask = TestSupport::rampMask(QSize(4, 2));
    DocumentTestAccess::layers(doc) = {background, pixelLayer(QStringLiteral("dot"), QSize(1, 1), Qt::red, 3, 0)};
    DocumentTestAccess::selection(doc) = rectMask(QSize(4, 2), QRect(0, 1, 1, 1));
    // The AI mask gets the same marked pixel as the selection, so both must land on the same spot.
    DocumentTestAccess::aiMask(doc) = rectMask(QSize(4, 2), QRect(0, 1, 1, 1));
    QVERIFY(doc.rotateCanvas(degrees));
    QCOMPARE(doc.undoText(), QStringLiteral("画像を回転"));
    QCOMPARE(doc.canvasSize(), canvas);
    QCOMPARE(rectOf(doc.layerList().at(1)), QRect(dot, QSize(1, 1)));
    // The background covers the canvas before the turn and has to cover it afterwards, with its
    // sides swapped for the odd quarter turns.
    QCOMPARE(rectOf(doc.layerList().at(0)), QRect(QPoint(0, 0), canvas));
    QCOMPARE(doc.layerList().at(0).mask.size(), canvas);
    // Unlike a crop or a resize, a turn keeps the selection and carries it along.
    QCOMPARE(doc.selectionMask(), rectMask(canvas, QRect(selected, QSize(1, 1))));
    QCOMPARE(doc.aiMaskImage(), rectMask(canvas, QRect(selected, QSize(1, 1))));
    // The background's pixels turned with the canvas: the dot's corner is still the green quarter.
    QCOMPARE(QColor(doc.layerList().at(0).image.pixel(dot)), QColor(Qt::green));
}

void CanvasCommandsTest::rotateThereAndBack()
{
    Document doc;
    buildFixture(doc);
    const Document::HistoryState before = doc.snapshotState();
    QVERIFY(doc.rotateCanvas(90));
    QCOMPARE(doc.canvasSize(), QSize(30, 40));
    QVERIFY(doc.rotateCanvas(-90));
    // The state must match pixel for pixel, so a turn may only rearrange pixels and not resample
    // them. Offsets, masks and the pen path have to come back as well; the layer version is not
    // compared.
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    QVERIFY(doc.rotateCanvas(180));
    QVERIFY(doc.rotateCanvas(180));
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
}

void CanvasCommandsTest::flipTwiceRestores_data()
{
    QTest::addColumn<bool>("horizontal");
    QTest::newRow("horizontal") << true;
    QTest::newRow("vertical") << false;
}

void CanvasCommandsTest::flipTwiceRestores()
{
    QFETCH(bool, horizontal);
    Document doc;
    buildFixture(doc);
    const Document::HistoryState before = doc.snapshotState();
    const QImage shown = composite(doc);
    QVERIFY(doc.flipCanvas(horizontal));
    QCOMPARE(doc.undoText(), horizontal ? QStringLiteral("左右反転") : QStringLiteral("上下反転"));
    // The arguments of mirrored are horizontal and vertical, so exactly one of them is true in
    // each row.
    QCOMPARE(composite(doc), shown.mirrored(horizontal, !horizontal));
    const Layer *a = doc.layerById(QStringLiteral("a")); // 10 x 8 at (5, 4) on 40 x 30
    // The far edge becomes the near one: 40 - 5 - 10 = 25 across, or 30 - 4 - 8 = 18 down. The
    // other coordinate stays.
    QCOMPARE(QPoint(a->x, a->y), horizontal ? QPoint(25, 4) : QPoint(5, 18));
    QCOMPARE(doc.selectionMask(), before.selection.mirrored(horizontal, !horizontal));
    QVERIFY(doc.flipCanvas(horizontal));
    // The second flip is an entry of its own; it does not cancel the first one in the history.
    QCOMPARE(doc.undoCount(), 2);
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
}

void CanvasCommandsTest::turnsFoldLiveLayers()
{
    // Quarter turns and flips go into a live layer's settings; it stays live, its new picture sits
    // where its turned or mirrored rectangle went, and undo brings the state before back.
    Document doc;
    buildFixture(doc);
    // Index 4 is "t", the last layer in the order that buildFixture sets.
    Layer &shape = DocumentTestAccess::layers(doc)[4]; // 8 x 6 at (30, 20) on 40 x 30
    // With a border of 2 pixels on each side, a 4 x 2 rectangle draws at 8 x 6, the size of the
    // image it replaces, so redrawing does not alter the layer's rectangle.
    shape.meta = QJsonObject{{"kind", "shape"}, {"shape", "rect"}, {"width", 4}, {"height", 2}};
    const Document::HistoryState before = doc.snapshotState();
    QSignalSpy notices(&doc, &Document::notice);

    QVERIFY(doc.rotateCanvas(90));
    const Layer *turned = doc.layerById(QStringLiteral("t"));
    QCOMPARE(turned->meta.value(QStringLiteral("transform")).toObject().value(QStringLiteral("rotation")).toDouble(), 90.0);
    // The rectangle (30, 20, 8, 6) turns to (4, 30, 6, 8) on the 30 x 40 canvas.
    QCOMPARE(rectOf(*turned), QRect(4, 30, 6, 8));

    QVERIFY(doc.flipCanvas(true));
    // The layer is looked up again after the command instead of reusing the earlier pointer, which
    // may no longer point at it.
    const Layer *mirrored = doc.layerById(QStringLiteral("t"));
    const QJsonObject transform = mirrored->meta.value(QStringLiteral("transform")).toObject();
    // Mirroring reverses the sense of a rotation, so 90 becomes -90 together with the flip flag.
    QCOMPARE(transform.value(QStringLiteral("rotation")).toDouble(), -90.0);
    QVERIFY(transform.value(QStringLiteral("flipH")).toBool());
    // The canvas is now 30 wide: 30 - 4 - 6 = 20.
    QCOMPARE(rectOf(*mirrored), QRect(20, 30, 6, 8));
    // No notice has been given, as there would be if the layer had been turned into plain pixels.
    QCOMPARE(notices.size(), 0);

    doc.undo();
    doc.undo();
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
}

void CanvasCommandsTest::flatten()
{
    Document doc;
    buildFixture(doc);
    DocumentTestAccess::layers(doc)[4].visible = false; // "t" is dropped
    // Rendered after "t" is hidden, so this is the picture the merged layer has to hold.
    const QImage shown = composite(doc);
    QVERIFY(doc.flatten());
    QCOMPARE(doc.layerCount(), 1);
    const Layer &merged = doc.layerList().first();
    QCOMPARE(merged.name, QStringLiteral("背景"));
    // The merged layer takes the canvas rectangle, whatever the offsets of the layers that went
    // into it.
    QCOMPARE(rectOf(merged), QRect(0, 0, 40, 30));
    QCOMPARE(merged.image, shown);
    // The active layer "a" is gone after the merge, so the active id must move to the new layer.
    QCOMPARE(doc.activeLayerId(), merged.id);
    QVERIFY(doc.hasSelection()); // selection and AI mask stay
    QVERIFY(doc.hasAiMask());
    QCOMPARE(doc.undoText(), QStringLiteral("画像を統合"));
    QVERIFY(!doc.flatten()); // a single layer
    // The refused second call adds no entry.
    QCOMPARE(doc.undoCount(), 1);
}

// Each row carries its call as a function, run by refusals on a fresh fixture. A notice is
// expected for a side out of range and for a missing selection; a request that would change
// nothing or makes no sense fails silently.
void CanvasCommandsTest::refusals_data()
{
    QTest::addColumn<std::function<bool(Document &)>>("command");
    QTest::addColumn<QString>("notice"); // empty = silent

    const QString sides = QStringLiteral("幅・高さは1〜16384にしてください");
    // The canvas is 40 wide, so its last column is 39 and this rectangle begins just beyond it.
    QTest::newRow("crop outside") << std::function([](Document &d) { return d.cropCanvas(QRect(40, 0, 5, 5)); })
                                  << QString();
    QTest::newRow("crop empty") << std::function([](Document &d) { return d.cropCanvas(QRect(5, 5, 0, 4)); })
                                << QString();
    QTest::newRow("crop to no selection") << std::function([](Document &d) {
        // The selection is removed inside the command, after refusals has taken its snapshot.
        DocumentTestAccess::selection(d) = QImage();
        return d.cropToSelection();
    }) << QStringLiteral("先に範囲を選択してください");
    QTest::newRow("canvas 0") << std::function([](Document &d) { return d.resizeCanvas(0, 10); }) << sides;
    QTest::newRow("canvas 16385") << std::function([](Document &d) { return d.resizeCanvas(10, 16385); }) << sides;
    QTest::newRow("image 0") << std::function([](Document &d) { return d.resizeImage(10, 0); }) << sides;
    QTest::newRow("image 16385") << std::function([](Document &d) { return d.resizeImage(16385, 10); }) << sides;
    QTest::newRow("image same size") << std::function([](Document &d) { return d.resizeImage(40, 30); }) << QString();
    // Anything other than a multiple of 90 is refused, and so is a whole turn, which would leave
    // the canvas as it is.
    QTest::newRow("rotate 45") << std::function([](Document &d) { return d.rotateCanvas(45); }) << QString();
    QTest::newRow("rotate 360") << std::function([](Document &d) { return d.rotateCanvas(-360); }) << QString();
}

void CanvasCommandsTest::refusals()
{
    QFETCH(std::function<bool(Document &)>, command);
    QFETCH(QString, notice);
    Document doc;
    buildFixture(doc);
    // The recording is open so that a refused command which still recorded a step would be
    // noticed.
    recording(doc) = QJsonArray();
    const Document::HistoryState before = doc.snapshotState();
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!command(doc));
    QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty())
        QCOMPARE(notices.first().first().toString(), notice);
    QCOMPARE(doc.undoCount(), 0);
    QVERIFY(recording(doc)->isEmpty());
    // The row that clears the selection itself differs from the snapshot for that reason, so the
    // full comparison is left to the other rows.
    if (doc.hasSelection())
        QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
}

void CanvasCommandsTest::recordedSteps()
{
    Document doc;
    doc.newDocument(200, 100);
    // A second layer is needed because flatten refuses a document with a single one.
    DocumentTestAccess::layers(doc).append(pixelLayer(QStringLiteral("top"), QSize(4, 4)));
    // Opened after the setup, so the array starts empty and holds the commands below.
    recording(doc) = QJsonArray();
    QSignalSpy actions(&doc, &Document::actionsChanged);
    // Each step is recorded before the history push: the undo depth at the moment of recording is
    // still the one from before the command.
    QList<int> depthAtRecord;
    // Reads the undo depth while the signal is being delivered; a count taken after the command
    // returned would already include its entry.
    connect(&doc, &Document::actionsChanged, this, [&] { depthAtRecord.append(doc.undoCount()); });

    // A crop is recorded as fractions of the canvas, not in pixels: 50 / 200 and 25 / 100 give
    // 0.25, 100 / 200 and 50 / 100 give 0.5.
    QVERIFY(doc.cropCanvas(QRect(50, 25, 100, 50)));
    QVERIFY(doc.resizeCanvas(120, 60, QStringLiteral("top")));
    // Both sides double from 120 x 60, so the step also carries the scale 2.0. The next resize
    // halves the height alone, has no common factor, and is recorded without a scale.
    QVERIFY(doc.resizeImage(240, 120));
    QVERIFY(doc.resizeImage(240, 60));
    // Recorded as 270, the angle reduced to the range of one turn.
    QVERIFY(doc.rotateCanvas(-90));
    QVERIFY(doc.flipCanvas(false));
    QVERIFY(doc.flatten());
    const QJsonArray expected{
        QJsonObject{{"op", "crop"}, {"x", 0.25}, {"y", 0.25}, {"w", 0.5}, {"h", 0.5}},
        QJsonObject{{"op", "resizeCanvas"}, {"width", 120}, {"height", 60}, {"anchor", "top"}},
        QJsonObject{{"op", "resizeImage"}, {"width", 240}, {"height", 120}, {"scale", 2.0}},
        QJsonObject{{"op", "resizeImage"}, {"width", 240}, {"height", 60}},
        QJsonObject{{"op", "rotate"}, {"degrees", 270}},
        QJsonObject{{"op", "flip"}, {"horizontal", false}},
        QJsonObject{{"op", "flatten"}},
    };
    QCOMPARE(*recording(doc), expected);
    QCOMPARE(actions.size(), 7);
    // The first step sees depth 0 and the seventh depth 6, one less than the count after that
    // command.
    QCOMPARE(depthAtRecord, (QList<int>{0, 1, 2, 3, 4, 5, 6}));
}

// Creates the application object and runs the slots. The moc output is included after it because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(CanvasCommandsTest)
#include "tst_canvascommands.moc"

// The document's canvas edits: brush, eraser, mask and AI-mask strokes as single undo steps, layer
// drags and nudges, the eyedropper and the AI-mask lasso.
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QPainterPath>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::groupLayer;
using TestSupport::pixelLayer;
using TestSupport::SignalRecorder;

namespace {

// Wider than tall, so mixing up width and height shows up in the expected rectangles. Canvas
// pixels run from 0 to 39 across and 0 to 29 down.
const QSize kCanvas(40, 30);

// A 40 x 30 document holding exactly the given layers, the named one active.
void setUp(Document &doc, const QList<Layer> &layers, const QString &active)
{
    // The layers go straight into the document rather than through edits, and the tests count undo
    // entries from zero after this call.
    DocumentTestAccess::setLayers(doc, kCanvas, layers, active);
}

Layer whiteBackground()
{
    return pixelLayer(QStringLiteral("bg"), kCanvas, Qt::white);
}

// The layer covers canvas pixels 5 to 14 both ways, so strokes at (8, 8) or (10, 10) land on it.
// The "kind" key is what marks it as live text, and tests look for its loss to tell that the layer
// was rasterised.
Layer textLayer()
{
    Layer text = pixelLayer(QStringLiteral("t"), QSize(10, 10), QColor(0, 0, 255), 5, 5);
    text.meta = QJsonObject{{"kind", "text"}, {"text", "あ"}, {"size", 12}};
    return text;
}

// Takes canvas coordinates and subtracts the layer's offset: for a layer at (5, 6), canvas (8, 8)
// reads column 3 of row 2. There is no bounds check, so the point must lie on the layer, and the
// image must hold 32 bits per pixel. The value comes back as stored, premultiplied where the image
// is.
QRgb canvasPixel(const Layer &layer, int x, int y)
{
    return reinterpret_cast<const QRgb *>(layer.image.constScanLine(y - layer.y))[x - layer.x];
}

// The mask shares the layer's offset and holds one byte per pixel. The layer must have a mask and
// the point must lie on it.
int maskAt(const Layer &layer, int x, int y)
{
    return layer.mask.constScanLine(y - layer.y)[x - layer.x];
}

// The uint overload of fill writes the number as the raw pixel byte, so 60 means a stored 60 and
// no colour conversion takes place.
QImage greyMask(const QSize &size, int value)
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(uint(value));
    return mask;
}

// Runs one whole gesture: begin, one sample per point, end. The size of 8 is a diameter, so a dab
// reaches 4 pixels from its point. A refused begin returns false before any sample is sent,
// leaving nothing to end.
bool paint(Document &doc, const QString &tool, const QList<QPointF> &points, const QColor &color = Qt::red,
           bool editMask = false, const QVariantMap &options = {}, double pressure = 1.0)
{
    if (!doc.beginBrushStroke(tool, color, 8, 0.8, 1.0, editMask, options))
        return false;
    for (const QPointF &p : points)
        doc.strokeTo(p, pressure, 0, 0);
    doc.endBrushStroke();
    return true;
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a test once for each row of its
// _data partner. Q_OBJECT in a .cpp file needs the generated .moc included at the end.
class StrokesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt builds its default settings and data locations from these two names, so they are set
        // before the first test creates a Document.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void strokeIsOneUndoStep_data();
    void strokeIsOneUndoStep();
    void strokeSignals();
    void eraserErases();
    void strokeThatPaintsNothingLeavesNoEntry();
    void textLayerClickRasterisesInOneEntry();
    void rasterisingStrokeKeepsItsEntryWhenNothingPainted();
    void refusals_data();
    void refusals();
    void maskPainting_data();
    void maskPainting();
    void maskStrokeKeepsLiveLayer();
    void aiMaskStrokes();
    void retouchToolsLabelTheirEntries_data();
    void retouchToolsLabelTheirEntries();
    void blurBrushKeepsOpaqueEdges();
    void selectionLimitsLayerStrokes();
    void openingAStrokeClosesTheOpenOne();
    void strokeFollowsItsLayerThroughListChanges();
    void strokeEndsWhenItsLayerVanishes();
    void foreignEntryIsNeverDropped();
    void growLayerToCanvas();
    void layerDrag();
    void noOpDragLeavesNoEntry();
    void groupDragMovesEveryDescendant();
    void nudge();
    void nudgeEndsAnOpenDrag();
    void pickColor();
    void lassoAiMask();

private:
    // Constructed with the test object, so it exists before initTestCase runs and lasts until
    // after the last test.
    TestSupport::TempEnvironment m_env;
};

void StrokesTest::strokeIsOneUndoStep_data()
{
    QTest::addColumn<QSize>("layerSize");
    QTest::addColumn<QPoint>("layerAt");
    // A small layer is replaced by a canvas-sized one on the first dab; a canvas-sized layer is
    // painted where it is, so only its undo entry still holds the pixels from before.
    QTest::newRow("layer grows to the canvas") << QSize(20, 20) << QPoint(5, 5);
    QTest::newRow("layer keeps its size") << kCanvas << QPoint(0, 0);
}

// Undo has to bring back the layer's size and offset as well as its pixels, because the first
// row's layer is replaced by a larger one. Each row then checks that redo gives exactly the
// painted image again.
void StrokesTest::strokeIsOneUndoStep()
{
    QFETCH(QSize, layerSize);
    QFETCH(QPoint, layerAt);
    Document doc;
    setUp(doc, {whiteBackground(), pixelLayer("a", layerSize, Qt::transparent, layerAt.x(), layerAt.y())}, "a");
    // A deep copy, because a plain QImage copy shares its pixel buffer. The reference must not
    // follow the layer when that is painted in place.
    const QImage before = doc.layerById("a")->image.copy();
    // The samples are 4 pixels apart and the dabs have a radius of 4. The probe at (16, 10) is 2
    // pixels from the samples at 14 and 18, well inside both dabs.
    QVERIFY(paint(doc, "brush", {QPointF(10, 10), QPointF(14, 10), QPointF(18, 10), QPointF(22, 10)}));
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("ブラシ"));
    QVERIFY(doc.isDirty());
    const Layer *layer = doc.layerById("a");
    // Painting grew the layer to the canvas; the pixels stay where they were.
    QCOMPARE(layer->image.size(), kCanvas);
    QCOMPARE(QPoint(layer->x, layer->y), QPoint(0, 0));
    QCOMPARE(canvasPixel(*layer, 16, 10), 0xffff0000u);
    QCOMPARE(doc.pickColor(QPoint(16, 10)), QColor(Qt::red));
    const QImage painted = layer->image.copy();

    doc.undo();
    // The layer is transparent again, so the pick sees the white background through it.
    QCOMPARE(doc.pickColor(QPoint(16, 10)), QColor(Qt::white));
    // The layer is looked up anew after undo instead of through the earlier pointer, which is not
    // relied on once history has changed the layers.
    QCOMPARE(doc.layerById("a")->image.size(), layerSize);
    QCOMPARE(QPoint(doc.layerById("a")->x, doc.layerById("a")->y), layerAt);
    QCOMPARE(doc.layerById("a")->image, before);
    doc.redo();
    QCOMPARE(doc.pickColor(QPoint(16, 10)), QColor(Qt::red));
    QCOMPARE(doc.layerById("a")->image, painted);
    // Redo puts the same entry back and does not add a second one.
    QCOMPARE(doc.undoCount(), 1);
}

// The recorder is attached before the stroke begins, so the zero counts below also cover the begin
// call, not only the samples.
void StrokesTest::strokeSignals()
{
    Document doc;
    setUp(doc, {whiteBackground()}, "bg");
    const int revision = doc.currentRevision();
    const int version = doc.layerById("bg")->version;
    SignalRecorder rec(&doc);
    QVERIFY(doc.beginBrushStroke("brush", Qt::black, 6, 0.8, 1.0, false, {}));
    QVERIFY(doc.strokeOpen());
    const int begunVersion = doc.layerById("bg")->version;
    // The layer's version already changes when the stroke opens and changes again when it ends,
    // while the document's revision moves once, at the end.
    QVERIFY(begunVersion != version);
    doc.strokeTo(QPointF(10, 10), 1, 0, 0);
    doc.strokeTo(QPointF(30, 10), 1, 0, 0);
    // During the stroke: only the changed rectangles, no revision or history traffic.
    QVERIFY(rec.count("pixelsChanged") >= 2);
    QCOMPARE(rec.count("revisionChanged"), 0);
    QCOMPARE(rec.count("historyChanged"), 0);
    QCOMPARE(doc.currentRevision(), revision);
    const QRect first = rec.argumentsOf("pixelsChanged").first().first().toRect();
    // The first sample makes a single dab of diameter 6 around (10, 10): 10 - 3 = 7, and 6 pixels
    // each way.
    QCOMPARE(first, QRect(7, 7, 6, 6));
    rec.clear();

    doc.endBrushStroke();
    QVERIFY(!doc.strokeOpen());
    // The order is part of the check: the pixel rectangle comes first and the history signal last.
    QCOMPARE(rec.names(), (QStringList{"pixelsChanged", "revisionChanged", "tabsChanged", "historyChanged"}));
    // The closing rectangle spans the whole stroke, not the last piece: from 10 - 3 = 7 to 30 + 3
    // = 33 across, which is 26 wide, and one dab of 6 high.
    QCOMPARE(rec.argumentsOf("pixelsChanged").first().first().toRect(), QRect(7, 7, 26, 6));
    QCOMPARE(doc.currentRevision(), revision + 1);
    QVERIFY(doc.layerById("bg")->version != begunVersion);
    // A second end does nothing.
    rec.clear();
    doc.endBrushStroke();
    QVERIFY(rec.names().isEmpty());
}

// The helper passes its default red, which the eraser must ignore: the result is fully
// transparent, with all four channels zero. The pixel at (2, 2) is far outside the dab's radius of
// 4 and stays white.
void StrokesTest::eraserErases()
{
    Document doc;
    setUp(doc, {whiteBackground()}, "bg");
    QVERIFY(paint(doc, "eraser", {QPointF(20, 15)}));
    QCOMPARE(doc.undoText(), QStringLiteral("消しゴム"));
    QCOMPARE(canvasPixel(*doc.layerById("bg"), 20, 15), 0u);
    QCOMPARE(canvasPixel(*doc.layerById("bg"), 2, 2), 0xffffffffu);
}

void StrokesTest::strokeThatPaintsNothingLeavesNoEntry()
{
    Document doc;
    setUp(doc, {whiteBackground()}, "bg");
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    // Both points are hundreds of pixels off the canvas, so no dab of radius 4 can touch it.
    QVERIFY(paint(doc, "brush", {QPointF(-300, -300), QPointF(-200, -300)}));
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);
    QVERIFY(!doc.isDirty());
    // Dropping the unused entry still sends one historyChanged, although the revision and the
    // dirty state stay as they were.
    QCOMPARE(rec.count("historyChanged"), 1);
    QCOMPARE(rec.count("pixelsChanged"), 0);
}

// One sample stands for a click. Rasterising and painting must share a single entry, so that one
// undo brings back the live text with its keys, its 10 x 10 size and its pixels.
void StrokesTest::textLayerClickRasterisesInOneEntry()
{
    Document doc;
    setUp(doc, {whiteBackground(), textLayer()}, "t");
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(paint(doc, "brush", {QPointF(8, 8)}));
    // The user is told exactly once that the layer became an image.
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("「t」を画像（ラスタライズ）にしました"));
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("ブラシ"));
    const Layer *layer = doc.layerById("t");
    QVERIFY(!layer->meta.contains("kind"));
    QCOMPARE(canvasPixel(*layer, 8, 8), 0xffff0000u);

    doc.undo();
    // Fetched again because undo restored the layer's earlier state.
    layer = doc.layerById("t");
    QCOMPARE(layer->meta.value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(layer->meta.value("text").toString(), QStringLiteral("あ"));
    QCOMPARE(layer->image.size(), QSize(10, 10));
    QCOMPARE(canvasPixel(*layer, 8, 8), qRgb(0, 0, 255));
}

void StrokesTest::rasterisingStrokeKeepsItsEntryWhenNothingPainted()
{
    // The pixel edit rasterised the live layer before the stroke found that it paints nothing:
    // the entry holding the live layer stays, and the document counts as changed.
    Document doc;
    setUp(doc, {whiteBackground(), textLayer()}, "t");
    const int revision = doc.currentRevision();
    // The points lie on the layer, but with pressureOpacity on and a pressure of 0 the dabs have
    // no strength. This differs from a stroke off the canvas: the layer is reached and rasterised,
    // yet no paint lands.
    QVERIFY(paint(doc, "brush", {QPointF(8, 8), QPointF(12, 8)}, Qt::red, false, {{"pressureOpacity", true}}, 0.0));
    QVERIFY(!doc.layerById("t")->meta.contains("kind"));
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("ブラシ"));
    QVERIFY(doc.currentRevision() > revision);
    QVERIFY(doc.isDirty());
    // A key that is missing reads as an empty string, so the active layer's description has lost
    // its live kind too.
    QCOMPARE(doc.active().value("kind").toString(), QString());
    doc.undo();
    QCOMPARE(doc.layerById("t")->meta.value("kind").toString(), QStringLiteral("text"));
}

// The setup name is decoded by refusals(), which builds the layer state from its beginning and
// ending. A new name has to fit those patterns or it will act like "plain".
void StrokesTest::refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("editMask");
    QTest::addColumn<QVariantMap>("options");
    QTest::addColumn<QString>("message"); // empty: refused without a notice

    QTest::newRow("no active layer") << "none" << "brush" << false << QVariantMap() << "レイヤーを選択してください";
    QTest::newRow("hidden") << "hidden" << "brush" << false << QVariantMap() << "非表示のレイヤーには描けません";
    QTest::newRow("locked") << "locked" << "eraser" << false << QVariantMap() << "「a」はロックされています";
    QTest::newRow("locked group") << "lockedGroup" << "brush" << false << QVariantMap()
                                  << "「a」の入っているグループがロックされています";
    QTest::newRow("adjustment without mask") << "adjustment" << "brush" << false << QVariantMap()
                                             << "このレイヤーにはマスクがありません";
    QTest::newRow("group without mask") << "group" << "brush" << false << QVariantMap()
                                        << "グループには直接描けません（マスクを追加すると描けます）";
    QTest::newRow("mask wanted, none there") << "plain" << "brush" << true << QVariantMap()
                                             << "このレイヤーにはマスクがありません";
    // This case breaks two rules at once: the layer has no mask, and a retouch tool cannot paint
    // one. The missing mask is reported.
    QTest::newRow("retouch without mask: mask notice first") << "adjustment" << "dodge" << false << QVariantMap()
                                                             << "このレイヤーにはマスクがありません";
    // An adjustment layer's mask is the target even with editMask false, so a retouch tool is
    // refused here without having asked for the mask.
    QTest::newRow("retouch on adjustment mask") << "adjustmentMasked" << "dodge" << false << QVariantMap()
                                                << "この道具はマスクには使えません";
    QTest::newRow("retouch on group mask") << "groupMasked" << "smudge" << false << QVariantMap()
                                           << "この道具はマスクには使えません";
    QTest::newRow("retouch with edit mask") << "masked" << "blur" << true << QVariantMap()
                                            << "この道具はマスクには使えません";
    // NaN and infinite options are refused silently, for layer strokes and for the AI mask alike.
    QTest::newRow("non-finite gamma") << "plain" << "brush" << false << QVariantMap{{"pressureGamma", qQNaN()}}
                                      << QString();
    QTest::newRow("non-finite stabilisation") << "plain" << "brush" << false
                                              << QVariantMap{{"stabilization", qInf()}} << QString();
    QTest::newRow("non-finite gamma on the AI mask") << "plain" << "ai" << false
                                                     << QVariantMap{{"pressureGamma", -qInf()}} << QString();
}

// A refused begin must leave no trace: no open stroke, no undo entry, no changed pixels or version
// and no AI mask. Each row also expects exactly one notice or none.
void StrokesTest::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, tool);
    QFETCH(bool, editMask);
    QFETCH(QVariantMap, options);
    QFETCH(QString, message);

    Layer a = pixelLayer("a", QSize(10, 10), Qt::green, 5, 5);
    Layer g = groupLayer("g");
    QString active = "a";
    // "plain" and "masked" match none of these branches and keep the visible, unlocked pixel layer
    // "a" active.
    if (setup == "none")
        active.clear();
    else if (setup == "hidden")
        a.visible = false;
    else if (setup == "locked")
        a.locked = true;
    else if (setup == "lockedGroup")
        g.locked = true;
    else if (setup.startsWith("adjustment"))
        a.meta = QJsonObject{{"kind", "adjustment"}};
    else if (setup.startsWith("group"))
        active = "g";
    // The comparison is case-sensitive: "Masked" is the ending of the combined names, while
    // "masked" alone is matched whole. Both "a" and the group get a mask, and the row's active
    // layer decides which one counts.
    if (setup.endsWith("Masked") || setup == "masked") {
        a.mask = greyMask(a.image.size(), 255);
        g.image = QImage(kCanvas, QImage::Format_ARGB32_Premultiplied);
        // A QImage made from a size starts with undefined pixels, so it has to be cleared.
        g.image.fill(0);
        g.mask = greyMask(kCanvas, 255);
    }
    // "a" always sits in the group. In the "lockedGroup" row its own lock is off, so the refusal
    // can come only from the parent.
    a.parent = "g";
    Document doc;
    setUp(doc, {whiteBackground(), a, g}, active);
    // A copy of the whole layer, so both its image and its version can be compared after the
    // refusal.
    const Layer before = *doc.layerById("a");
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.beginBrushStroke(tool, Qt::red, 8, 0.8, 1, editMask, options));
    QVERIFY(!doc.strokeOpen());
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(notices.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QCOMPARE(notices.first().first().toString(), message);
    QCOMPARE(doc.layerById("a")->image, before.image);
    QCOMPARE(doc.layerById("a")->version, before.version);
    // Matters most for the "ai" row: the refusal must come before a mask is created.
    QVERIFY(doc.aiMaskImage().isNull());
}

// A colour becomes a grey value by Qt's qGray weights, (11r + 16g + 5b) / 32 in whole numbers. Red
// gives 2805 / 32 = 87, green 4080 / 32 = 127, and equal channels of 128 stay 128.
void StrokesTest::maskPainting_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("adjustment");
    QTest::addColumn<int>("value");

    QTest::newRow("black hides") << "brush" << QColor(Qt::black) << false << 0;
    QTest::newRow("white shows") << "brush" << QColor(Qt::white) << false << 255;
    QTest::newRow("grey") << "brush" << QColor(128, 128, 128) << false << 128;
    QTest::newRow("red by its weight") << "brush" << QColor(Qt::red) << false << 87;
    // An alpha of 10 would make the result much lower than 127 if it were taken into account.
    QTest::newRow("alpha does not count") << "brush" << QColor(0, 255, 0, 10) << false << 127;
    // Black would give 0 with the brush; the eraser writes 255 whatever the colour.
    QTest::newRow("eraser always shows") << "eraser" << QColor(Qt::black) << false << 255;
    QTest::newRow("adjustment paints its mask") << "brush" << QColor(Qt::black) << true << 0;
}

void StrokesTest::maskPainting()
{
    QFETCH(QString, tool);
    QFETCH(QColor, color);
    QFETCH(bool, adjustment);
    QFETCH(int, value);

    Layer a = pixelLayer("a", QSize(20, 20), Qt::green, 10, 5);
    // The starting value of 60 is none of the expected results, so an untouched pixel cannot pass
    // for a painted one.
    a.mask = greyMask(a.image.size(), 60);
    if (adjustment)
        a.meta = QJsonObject{{"kind", "adjustment"}};
    Document doc;
    setUp(doc, {whiteBackground(), a}, "a");
    // An adjustment layer is painted with editMask false and must still choose its mask, while a
    // pixel layer has to be asked. The layer covers 10 to 29 across and 5 to 24 down, so (20, 15)
    // is near its middle.
    QVERIFY(paint(doc, tool, {QPointF(20, 15)}, color, !adjustment));
    QCOMPARE(doc.undoText(), QStringLiteral("マスクを編集"));
    const Layer *layer = doc.layerById("a");
    QCOMPARE(maskAt(*layer, 20, 15), value);
    // One pixel in from the layer's corner and well beyond the dab, so it keeps its starting
    // value.
    QCOMPARE(maskAt(*layer, 11, 6), 60);
    QCOMPARE(layer->image, a.image); // the pixels are not touched, the layer not grown
    QCOMPARE(QPoint(layer->x, layer->y), QPoint(10, 5));
    doc.undo();
    QCOMPARE(maskAt(*doc.layerById("a"), 20, 15), 60);
}

// Painting a mask does not touch the pixels, so the text need not be rasterised: no notice is sent
// and the "kind" key survives.
void StrokesTest::maskStrokeKeepsLiveLayer()
{
    Layer text = textLayer();
    text.mask = greyMask(text.image.size(), 255);
    Document doc;
    setUp(doc, {whiteBackground(), text}, "t");
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(paint(doc, "brush", {QPointF(10, 10)}, Qt::black, true));
    QCOMPARE(notices.size(), 0);
    QCOMPARE(doc.layerById("t")->meta.value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(maskAt(*doc.layerById("t"), 10, 10), 0);
}

// The AI mask belongs to the document, not to a layer. Its strokes ignore selection and opacity,
// report through aiMaskChanged instead of pixelsChanged, and keep their undo entry in every case.
void StrokesTest::aiMaskStrokes()
{
    Document doc;
    setUp(doc, {whiteBackground()}, "bg");
    // The accessor hands out the document's own selection, so this assignment replaces it. With
    // all values at 0, a stroke that obeyed the selection would mark nothing.
    DocumentTestAccess::selection(doc) = greyMask(kCanvas, 0); // a selection that covers nothing
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    // The opacity is 0.3 here, so a mask value of 255 later shows that it was not applied.
    QVERIFY(doc.beginBrushStroke("ai", Qt::red, 8, 0.8, 0.3, false, {}));
    // The entry is on the undo stack as soon as the stroke opens, before any sample.
    QCOMPARE(doc.undoText(), QStringLiteral("AIで消す範囲を塗る"));
    doc.strokeTo(QPointF(20, 15), 1, 0, 0);
    QCOMPARE(rec.argumentsOf("aiMaskChanged").size(), 1);
    // A dab of diameter 8 around (20, 15) starts at 20 - 4 = 16 and 15 - 4 = 11.
    QCOMPARE(rec.argumentsOf("aiMaskChanged").first().first().toRect(), QRect(16, 11, 8, 8));
    QCOMPARE(rec.count("pixelsChanged"), 0);
    doc.endBrushStroke();
    QCOMPARE(doc.currentRevision(), revision + 1);
    // The end reports the whole canvas, not just the painted part.
    QCOMPARE(rec.argumentsOf("aiMaskChanged").last().first().toRect(), QRect(QPoint(0, 0), kCanvas));
    QVERIFY(rec.count("historyChanged") >= 1);
    // Painted outside the selection, at full strength whatever the opacity.
    QCOMPARE(doc.aiMaskImage().size(), kCanvas);
    QCOMPARE(int(doc.aiMaskImage().constScanLine(15)[20]), 255);
    QVERIFY(doc.hasAiMask());

    QVERIFY(paint(doc, "ai-erase", {QPointF(20, 15)}));
    QCOMPARE(doc.undoText(), QStringLiteral("AIで消す範囲を減らす"));
    QCOMPARE(int(doc.aiMaskImage().constScanLine(15)[20]), 0);
    QCOMPARE(doc.undoCount(), 2);

    // An AI-mask stroke keeps its entry even when it marks nothing.
    QVERIFY(paint(doc, "ai", {QPointF(-100, -100)}));
    QCOMPARE(doc.undoCount(), 3);
    // The first undo takes back the stroke that marked nothing, the second the erasing one, which
    // brings the 255 back. The third below returns to the state before any mask existed, a null
    // image and not an empty one.
    doc.undo();
    doc.undo();
    QCOMPARE(int(doc.aiMaskImage().constScanLine(15)[20]), 255);
    doc.undo();
    QVERIFY(doc.aiMaskImage().isNull());
}

void StrokesTest::retouchToolsLabelTheirEntries_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("label");
    QTest::newRow("dodge") << "dodge" << "覆い焼き";
    QTest::newRow("burn") << "burn" << "焼き込み";
    QTest::newRow("sponge") << "sponge" << "スポンジ";
    QTest::newRow("blur") << "blur" << "ぼかしブラシ";
    QTest::newRow("sharpen") << "sharpen" << "シャープブラシ";
    QTest::newRow("smudge") << "smudge" << "指先";
    // A tool name that is not known is not refused: it paints and is labelled as the brush.
    QTest::newRow("an unknown tool paints") << "marker" << "ブラシ";
}

void StrokesTest::retouchToolsLabelTheirEntries()
{
    QFETCH(QString, tool);
    QFETCH(QString, label);
    // Stripes of colour so that every tool changes something.
    Layer a = pixelLayer("a", kCanvas, Qt::white);
    for (int y = 0; y < kCanvas.height(); ++y)
        for (int x = 0; x < kCanvas.width(); ++x)
            reinterpret_cast<QRgb *>(a.image.scanLine(y))[x] = (x / 3) % 2 ? qRgb(200, 60, 30) : qRgb(40, 90, 160);
    Document doc;
    setUp(doc, {a}, "a");
    // The same options go to each tool, although they are worded for particular ones, so the rows
    // need no option column.
    QVERIFY(paint(doc, tool, {QPointF(10, 15), QPointF(20, 15), QPointF(30, 15)}, Qt::black, false,
                  {{"range", "shadows"}, {"sponge", "desaturate"}}));
    QCOMPARE(doc.undoText(), label);
    QCOMPARE(doc.undoCount(), 1);
    QVERIFY(doc.layerById("a")->image != a.image);
}

// Both halves have red at 255, so any mix of them keeps red at 255. Only transparent neighbours,
// stored as zeros, could pull it down if they were counted in the blur.
void StrokesTest::blurBrushKeepsOpaqueEdges()
{
    // An opaque block, red on its left half and white on its right, on transparency. Blurring
    // across all of it mixes red and white but never darkens the red channel of opaque pixels
    // next to the transparent surroundings.
    Layer a = pixelLayer("a", kCanvas, Qt::transparent);
    for (int y = 8; y < 22; ++y)
        for (int x = 8; x < 32; ++x)
            reinterpret_cast<QRgb *>(a.image.scanLine(y))[x] = x < 20 ? qRgb(255, 0, 0) : qRgb(255, 255, 255);
    Document doc;
    setUp(doc, {a}, "a");
    // A diameter of 40 moved along y = 15 reaches from -5 to 35, so the stroke passes over the
    // full height of the canvas.
    QVERIFY(doc.beginBrushStroke("blur", Qt::black, 40, 0.8, 1.0, false, {}));
    for (int x = 0; x <= 40; x += 2)
        doc.strokeTo(QPointF(x, 15), 1, 0, 0);
    doc.endBrushStroke();
    const Layer *layer = doc.layerById("a");
    bool mixed = false;
    for (int y = 0; y < kCanvas.height(); ++y)
        for (int x = 0; x < kCanvas.width(); ++x) {
            const QRgb p = canvasPixel(*layer, x, y);
            QCOMPARE(qAlpha(p), qAlpha(canvasPixel(a, x, y))); // alpha is never blurred
            if (qAlpha(p) == 255) {
                QVERIFY2(qRed(p) == 255, qPrintable(QStringLiteral("darkened at %1,%2").arg(x).arg(y)));
                // Green is 0 in the red half and 255 in the white one, so a value between the two
                // proves that colours were blended.
                mixed = mixed || (qGreen(p) > 0 && qGreen(p) < 255);
            }
        }
    // Without this check a blur that did nothing would pass, as the unchanged block also keeps its
    // alpha and its red.
    QVERIFY(mixed);
}

void StrokesTest::selectionLimitsLayerStrokes()
{
    Document doc;
    setUp(doc, {whiteBackground()}, "bg");
    QImage selection = greyMask(kCanvas, 0);
    // Selects columns 0 to 19, the left half of the canvas.
    for (int y = 0; y < kCanvas.height(); ++y)
        for (int x = 0; x < 20; ++x)
            selection.scanLine(y)[x] = 255;
    DocumentTestAccess::selection(doc) = selection;
    QVERIFY(paint(doc, "brush", {QPointF(10, 15), QPointF(30, 15)}, Qt::black));
    QCOMPARE(canvasPixel(*doc.layerById("bg"), 12, 15), 0xff000000u);
    // The point lies on the stroke's path from 10 to 30 but outside the selection, so it must
    // still be white.
    QCOMPARE(canvasPixel(*doc.layerById("bg"), 25, 15), 0xffffffffu);
}

void StrokesTest::openingAStrokeClosesTheOpenOne()
{
    Document doc;
    setUp(doc, {whiteBackground()}, "bg");
    QVERIFY(doc.beginBrushStroke("brush", Qt::black, 6, 0.8, 1, false, {}));
    doc.strokeTo(QPointF(10, 10), 1, 0, 0);
    // Beginning while a stroke is open first ends that stroke, which had painted and so keeps its
    // entry.
    QVERIFY(doc.beginBrushStroke("eraser", Qt::black, 6, 0.8, 1, false, {}));
    doc.endBrushStroke();
    QCOMPARE(doc.undoCount(), 1); // the eraser changed nothing: only the brush entry remains
    QCOMPARE(doc.undoText(), QStringLiteral("ブラシ"));

    // An open stroke that changed nothing is dropped before the new entry is pushed.
    QVERIFY(doc.beginBrushStroke("brush", Qt::black, 6, 0.8, 1, false, {}));
    QVERIFY(doc.beginBrushStroke("eraser", Qt::black, 6, 0.8, 1, false, {}));
    doc.strokeTo(QPointF(10, 10), 1, 0, 0);
    doc.endBrushStroke();
    // The two entries are the first brush stroke and this eraser stroke; the empty brush stroke
    // between them has gone. The eraser had the black dab at (10, 10) to remove, so it counts as a
    // change.
    QCOMPARE(doc.undoCount(), 2);
    QCOMPARE(doc.undoText(), QStringLiteral("消しゴム"));

    // A layer drag closes an open stroke too.
    QVERIFY(doc.beginBrushStroke("brush", Qt::black, 6, 0.8, 1, false, {}));
    doc.strokeTo(QPointF(30, 20), 1, 0, 0);
    QVERIFY(doc.beginLayerMove());
    QVERIFY(!doc.strokeOpen());
    // The drag ends without having moved and drops its own entry. The third entry is therefore the
    // brush stroke that beginLayerMove closed.
    doc.endLayerMove();
    QCOMPARE(doc.undoCount(), 3);
}

void StrokesTest::strokeFollowsItsLayerThroughListChanges()
{
    // The stroke finds its layer by id at every sample, so a list that moved in memory (here a
    // layer inserted at the bottom) is painted correctly.
    Document doc;
    setUp(doc, {whiteBackground(), pixelLayer("a", kCanvas, Qt::transparent)}, "a");
    QVERIFY(doc.beginBrushStroke("brush", Qt::blue, 6, 0.8, 1, false, {}));
    doc.strokeTo(QPointF(10, 10), 1, 0, 0);
    QList<Layer> &layers = DocumentTestAccess::layers(doc);
    // Reserving more room moves the layers in memory, so a pointer kept from the first sample
    // would no longer be valid. The insertion then shifts "a" from index 1 to 2.
    layers.reserve(64);
    layers.prepend(pixelLayer("under", kCanvas, Qt::transparent));
    doc.strokeTo(QPointF(30, 10), 1, 0, 0);
    doc.endBrushStroke();
    QCOMPARE(canvasPixel(*doc.layerById("a"), 10, 10), 0xff0000ffu);
    QCOMPARE(canvasPixel(*doc.layerById("a"), 30, 10), 0xff0000ffu);
    QCOMPARE(canvasPixel(*doc.layerById("under"), 30, 10), 0u);
    // The background now has the index that "a" had when the stroke began. A stroke that
    // remembered an index would have painted here.
    QCOMPARE(canvasPixel(*doc.layerById("bg"), 30, 10), 0xffffffffu);
}

void StrokesTest::strokeEndsWhenItsLayerVanishes()
{
    Document doc;
    setUp(doc, {whiteBackground(), pixelLayer("a", kCanvas, Qt::transparent)}, "a");
    QVERIFY(doc.beginBrushStroke("brush", Qt::blue, 6, 0.8, 1, false, {}));
    doc.strokeTo(QPointF(10, 10), 1, 0, 0);
    // Removes "a", the last in the list, behind the open stroke's back.
    DocumentTestAccess::layers(doc).removeLast();
    // This sample finds no layer with the stroke's id, so it ends the stroke and paints nothing on
    // the remaining layer.
    doc.strokeTo(QPointF(30, 10), 1, 0, 0);
    QVERIFY(!doc.strokeOpen());
    QCOMPARE(doc.undoCount(), 1); // it had painted: its entry stays
    QCOMPARE(canvasPixel(*doc.layerById("bg"), 30, 10), 0xffffffffu);
}

void StrokesTest::foreignEntryIsNeverDropped()
{
    // An edit from elsewhere while a gesture is open first ends the gesture (a no-op gesture drops
    // its own entry), and the other edit's entry always stays.
    Document doc;
    setUp(doc, {whiteBackground(), pixelLayer("a", QSize(5, 5), Qt::red, 2, 2)}, "a");
    QVERIFY(doc.beginBrushStroke("brush", Qt::blue, 6, 0.8, 1, false, {}));
    // Ends the empty stroke, whose entry is dropped, and then pushes its own. The late
    // endBrushStroke below must not take this entry for the stroke's.
    doc.pushHistory("他の操作");
    QVERIFY(!doc.strokeOpen());
    doc.endBrushStroke();
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("他の操作"));

    QVERIFY(doc.beginLayerMove());
    // Ends the drag that was just opened, which drops its unused entry, so the compound's entry
    // comes directly after the foreign one.
    doc.beginCompound("まとめて");
    // Inside a compound step the gesture pushes nothing and so drops nothing.
    QVERIFY(doc.beginLayerMove());
    doc.endLayerMove();
    doc.endCompound();
    // No drag is open any more, so this call must leave the compound's entry alone. The total is
    // 2: the foreign entry and the compound.
    doc.endLayerMove();
    QCOMPARE(doc.undoCount(), 2);
    QCOMPARE(doc.undoText(), QStringLiteral("まとめて"));
}

// The method works on the layer passed in, which need not belong to the document; the document
// supplies the canvas size.
void StrokesTest::growLayerToCanvas()
{
    Document doc;
    setUp(doc, {whiteBackground()}, "bg");
    Layer small = pixelLayer("s", QSize(4, 3), QColor(0, 255, 0), 5, 6);
    small.mask = greyMask(small.image.size(), 30);
    doc.growLayerToCanvas(small);
    QCOMPARE(small.image.size(), kCanvas);
    QCOMPARE(QPoint(small.x, small.y), QPoint(0, 0));
    QCOMPARE(canvasPixel(small, 5, 6), 0xff00ff00u);
    // The 4 x 3 layer at (5, 6) ends at column 8 and row 8, so this is its last pixel and (9, 8)
    // is the first one outside.
    QCOMPARE(canvasPixel(small, 8, 8), 0xff00ff00u);
    QCOMPARE(canvasPixel(small, 9, 8), 0u);
    QCOMPARE(maskAt(small, 8, 8), 30);
    // The added area is transparent in the image but 255 in the mask, so that later paint there is
    // not hidden.
    QCOMPARE(maskAt(small, 9, 8), 255);
    QCOMPARE(small.mask.size(), kCanvas);

    // Sticking out to the upper right: the union of both rectangles.
    Layer out = pixelLayer("o", QSize(10, 10), Qt::blue, 35, -4);
    doc.growLayerToCanvas(out);
    // The layer covers 35 to 44 across and -4 to 5 down. Joined with the canvas that gives 0 to 44
    // and -4 to 29, so 45 x 34; the part off the canvas is kept.
    QCOMPARE(QRect(out.x, out.y, out.image.width(), out.image.height()), QRect(0, -4, 45, 34));
    QCOMPARE(canvasPixel(out, 44, -4), 0xff0000ffu);
    QCOMPARE(canvasPixel(out, 34, 0), 0u);

    // Already covering the canvas: untouched.
    Layer big = pixelLayer("b", QSize(50, 40), Qt::blue, -5, -5);
    const QImage before = big.image;
    doc.growLayerToCanvas(big);
    // Equal buffer addresses show that the image was neither copied nor replaced, which comparing
    // pixels could not.
    QVERIFY(big.image.constBits() == before.constBits());
    QCOMPARE(QPoint(big.x, big.y), QPoint(-5, -5));
}

// The undo entry is pushed at the begin, each move reports only the area to repaint, and the
// revision waits for the end.
void StrokesTest::layerDrag()
{
    Document doc;
    setUp(doc, {whiteBackground(), pixelLayer("a", QSize(10, 8), Qt::red, 5, 4)}, "a");
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    QVERIFY(doc.beginLayerMove());
    QVERIFY(doc.layerMoveOpen());
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーを移動"));
    doc.moveLayerTo(QPoint(8, 6));
    QCOMPARE(rec.names(), QStringList{"pixelsChanged"});
    // The area joins the old and the new place, since both need repainting: 5 to 17 across and 4
    // to 13 down, so 13 x 10.
    QCOMPARE(rec.argumentsOf("pixelsChanged").first().first().toRect(), QRect(5, 4, 13, 10));
    QCOMPARE(doc.currentRevision(), revision);
    doc.moveLayerTo(QPoint(-3, 25)); // clipped to the canvas
    // From (8, 6) to (-3, 25) the joined area spans -3 to 17 and 6 to 32. Cut to the canvas it is
    // 0 to 17 and 6 to 29, so 18 x 24. The position itself is not cut.
    QCOMPARE(rec.argumentsOf("pixelsChanged").last().first().toRect(), QRect(0, 6, 18, 24));
    rec.clear();
    doc.endLayerMove();
    QVERIFY(!doc.layerMoveOpen());
    QCOMPARE(doc.currentRevision(), revision + 1);
    // Unlike a brush stroke, a finished drag also sends structureChanged, ahead of the other
    // signals.
    QCOMPARE(rec.names(), (QStringList{"structureChanged", "pixelsChanged", "revisionChanged", "tabsChanged",
                                       "historyChanged"}));
    QCOMPARE(QPoint(doc.layerById("a")->x, doc.layerById("a")->y), QPoint(-3, 25));
    QCOMPARE(doc.undoCount(), 1);
    doc.undo();
    QCOMPARE(QPoint(doc.layerById("a")->x, doc.layerById("a")->y), QPoint(5, 4));
}

void StrokesTest::noOpDragLeavesNoEntry()
{
    Document doc;
    setUp(doc, {whiteBackground(), pixelLayer("a", QSize(10, 8), Qt::red, 5, 4)}, "a");
    const int revision = doc.currentRevision();
    QVERIFY(doc.beginLayerMove());
    doc.moveLayerTo(QPoint(20, 20));
    // Back at the starting point: what counts at the end is the final position, not whether the
    // layer moved on the way.
    doc.moveLayerTo(QPoint(5, 4));
    SignalRecorder rec(&doc);
    doc.endLayerMove();
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);
    // The entry is dropped, so the tabs and the history are refreshed. No pixelsChanged is sent,
    // as the move back has already been reported.
    QCOMPARE(rec.names(), (QStringList{"tabsChanged", "historyChanged"}));

    // A drag whose layer vanished meanwhile ends without a word.
    QVERIFY(doc.beginLayerMove());
    DocumentTestAccess::layers(doc).removeLast();
    doc.moveLayerTo(QPoint(1, 1));
    rec.clear();
    doc.endLayerMove();
    QVERIFY(rec.names().isEmpty());
    QVERIFY(!doc.layerMoveOpen());
}

// "b" sits two levels down, in "inner" inside "g", so the drag has to follow the parents beyond
// the group's direct children. "o" is outside and must stay put.
void StrokesTest::groupDragMovesEveryDescendant()
{
    Layer a = pixelLayer("a", QSize(4, 4), Qt::red, 1, 1);
    a.parent = "g";
    Layer b = pixelLayer("b", QSize(4, 4), Qt::blue, 10, 2);
    b.parent = "inner";
    Layer inner = groupLayer("inner", "g");
    Layer g = groupLayer("g");
    Layer other = pixelLayer("o", QSize(4, 4), Qt::green, 20, 20);
    Document doc;
    setUp(doc, {whiteBackground(), a, b, inner, g, other}, "g");
    SignalRecorder rec(&doc);
    QVERIFY(doc.beginLayerMove());
    // The group starts at (0, 0), so this target is also the shift for its contents: "a" goes from
    // (1, 1) to (4, -1) and "b" from (10, 2) to (13, 0).
    doc.moveLayerTo(QPoint(3, -2));
    // For a group the whole canvas is reported, not a joined rectangle.
    QCOMPARE(rec.argumentsOf("pixelsChanged").last().first().toRect(), QRect(QPoint(0, 0), kCanvas));
    doc.endLayerMove();
    QCOMPARE(QPoint(doc.layerById("a")->x, doc.layerById("a")->y), QPoint(4, -1));
    QCOMPARE(QPoint(doc.layerById("b")->x, doc.layerById("b")->y), QPoint(13, 0));
    QCOMPARE(QPoint(doc.layerById("inner")->x, doc.layerById("inner")->y), QPoint(3, -2));
    QCOMPARE(QPoint(doc.layerById("o")->x, doc.layerById("o")->y), QPoint(20, 20));
    QCOMPARE(doc.undoCount(), 1);

    // Released where it began: no entry, everything back in place.
    QVERIFY(doc.beginLayerMove());
    doc.moveLayerTo(QPoint(9, 9));
    doc.moveLayerTo(QPoint(3, -2));
    doc.endLayerMove();
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(QPoint(doc.layerById("b")->x, doc.layerById("b")->y), QPoint(13, 0));
}

// A nudge shifts the active layer by the given amount and is a complete undo step each time. A
// group takes its contents along, and a locked layer is refused with one notice.
void StrokesTest::nudge()
{
    Layer a = pixelLayer("a", QSize(4, 4), Qt::red, 1, 1);
    a.parent = "g";
    Layer g = groupLayer("g");
    Layer locked = pixelLayer("l", QSize(4, 4), Qt::red, 1, 1);
    locked.locked = true;
    Document doc;
    setUp(doc, {whiteBackground(), a, g, locked}, "a");
    const int revision = doc.currentRevision();
    // No no-op test: a nudge by nothing is still a step.
    QVERIFY(doc.nudge(0, 0));
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーを移動"));
    QCOMPARE(doc.currentRevision(), revision + 1);
    QVERIFY(doc.isDirty());

    DocumentTestAccess::activeId(doc) = "g";
    QVERIFY(doc.nudge(10, -1));
    QVERIFY(doc.nudge(10, -1)); // never merged
    QCOMPARE(doc.undoCount(), 3);
    // Two nudges of (10, -1) from (1, 1) give (21, -1), although only the group was active.
    QCOMPARE(QPoint(doc.layerById("a")->x, doc.layerById("a")->y), QPoint(21, -1));

    DocumentTestAccess::activeId(doc) = "l";
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.nudge(1, 0));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(doc.undoCount(), 3);
}

// The drag had moved the layer, so it is finished with its own entry before the nudge adds a
// second. The nudge starts from the dragged position: 6 + 1 = 7, and the two undos go back through
// 6 to 1.
void StrokesTest::nudgeEndsAnOpenDrag()
{
    Document doc;
    setUp(doc, {whiteBackground(), pixelLayer("a", QSize(4, 4), Qt::red, 1, 1)}, "a");
    QVERIFY(doc.beginLayerMove());
    doc.moveLayerTo(QPoint(6, 1));
    QVERIFY(doc.nudge(1, 0));
    QVERIFY(!doc.layerMoveOpen());
    QCOMPARE(doc.undoCount(), 2);
    QCOMPARE(doc.layerById("a")->x, 7);
    doc.undo();
    QCOMPARE(doc.layerById("a")->x, 6);
    doc.undo();
    QCOMPARE(doc.layerById("a")->x, 1);
}

// The colour comes from the visible result of all layers, not from the active one: "h" is active,
// yet the pick at (32, 22) returns the colour of "w".
void StrokesTest::pickColor()
{
    Document doc;
    Layer half = pixelLayer("h", QSize(10, 10), Qt::transparent);
    // The stored red of 128 at alpha 128 stands for full red, so the pick must undo the
    // premultiplication and return 255. The alpha may be off by one through rounding.
    half.image.fill(qRgba(128, 0, 0, 128)); // half-transparent red, premultiplied
    Layer empty = pixelLayer("e", kCanvas, Qt::transparent);
    setUp(doc, {empty, half, pixelLayer("w", QSize(5, 5), QColor(10, 20, 30), 30, 20)}, "h");
    const QColor red = doc.pickColor(QPoint(3, 3));
    QVERIFY(red.isValid());
    QVERIFY(std::abs(red.alpha() - 128) <= 1);
    QCOMPARE(red.red(), 255);
    QCOMPARE(red.green(), 0);
    QCOMPARE(doc.pickColor(QPoint(32, 22)), QColor(10, 20, 30));
    // A point on the canvas where nothing is painted gives a valid, fully transparent colour; a
    // point outside gives an invalid one. Columns -1 and 40 are the first ones outside.
    QCOMPARE(doc.pickColor(QPoint(20, 20)), QColor(0, 0, 0, 0));
    QVERIFY(!doc.pickColor(QPoint(-1, 3)).isValid());
    QVERIFY(!doc.pickColor(QPoint(40, 3)).isValid());
    QCOMPARE(doc.undoCount(), 0);
}

// The second argument chooses between adding the path to the AI mask (false) and taking it away
// (true). Each call is one undo entry, whether or not it changes the mask.
void StrokesTest::lassoAiMask()
{
    Document doc;
    setUp(doc, {whiteBackground()}, "bg");
    QPainterPath square;
    square.addRect(QRectF(5, 5, 10, 10));
    // Subtracting from no mask leaves none, but is still an entry.
    doc.lassoAiMask(square, true);
    QVERIFY(doc.aiMaskImage().isNull());
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("AIで消す範囲を囲んで指定"));

    SignalRecorder rec(&doc);
    doc.lassoAiMask(square, false);
    // Here aiMaskChanged comes last, after the history signal.
    QCOMPARE(rec.names(), (QStringList{"revisionChanged", "tabsChanged", "historyChanged", "aiMaskChanged"}));
    QCOMPARE(doc.aiMaskImage().size(), kCanvas);
    // The first index is the row and the second the column. The square covers 5 to 15 both ways,
    // so (10, 10) is inside and (20, 20) outside.
    QCOMPARE(int(doc.aiMaskImage().constScanLine(10)[10]), 255);
    QCOMPARE(int(doc.aiMaskImage().constScanLine(20)[20]), 0);

    QPainterPath second;
    second.addRect(QRectF(20, 5, 5, 5));
    doc.lassoAiMask(second, false); // added to what is there
    QCOMPARE(int(doc.aiMaskImage().constScanLine(10)[10]), 255);
    QCOMPARE(int(doc.aiMaskImage().constScanLine(7)[22]), 255);

    doc.lassoAiMask(square, true);
    doc.lassoAiMask(second, true);
    // A mask with no marks left goes back to a null image, so "no mask" has one form only.
    QVERIFY(doc.aiMaskImage().isNull()); // nothing left: no mask at all
    // Five calls, five entries: one subtraction without effect, two additions and two
    // subtractions. The undo below takes back only the last, which restores the second rectangle.
    QCOMPARE(doc.undoCount(), 5);
    doc.undo();
    QCOMPARE(int(doc.aiMaskImage().constScanLine(7)[22]), 255);
}

// Starts the tests with a QCoreApplication only, so no display is needed; QImage, QColor and
// QPainterPath work without a GUI application.
QTEST_GUILESS_MAIN(StrokesTest)
#include "tst_strokes.moc"

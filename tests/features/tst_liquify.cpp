// Liquify on the document: refusals and clamps, strokes as single undo steps (none when nothing
// moved), one field shared by consecutive strokes, the selection's weight, live layers, and the
// open stroke ended by edits from elsewhere.
#include "document/document.h"
#include "raster/liquifyfield.h"
#include "raster/rasterfixtures.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QLineF>
#include <QtTest>

#include <cmath>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using Fixtures::greyMask;
using TestSupport::SignalRecorder;

namespace {

const QSize kCanvas(40, 30);

void setUp(Document &doc, const QList<Layer> &layers, const QString &active)
{
    DocumentTestAccess::setLayers(doc, kCanvas, layers, active);
}

Layer noiseLayer(const QString &id = QStringLiteral("a"), quint32 seed = 7)
{
    return Fixtures::pixelLayer(id, Fixtures::noiseImage(kCanvas, seed));
}

// Opaque, with red rising by 4 per column: a pixel's red tells where it was taken from.
Layer rampLayer()
{
    QImage image(kCanvas, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < kCanvas.height(); ++y)
        for (int x = 0; x < kCanvas.width(); ++x)
            reinterpret_cast<QRgb *>(image.scanLine(y))[x] = qRgb(4 * x, 60, 90);
    return Fixtures::pixelLayer(QStringLiteral("a"), image);
}

Layer textLayer()
{
    Layer text = Fixtures::pixelLayer(QStringLiteral("t"), Fixtures::solidImage(QSize(10, 10), 0xff0000ff), 5, 5);
    text.meta = QJsonObject{{"kind", "text"}, {"text", "あ"}, {"size", 12}};
    return text;
}

// Press, moves and release of the liquify tool.
bool liquify(Document &doc, const QString &mode, const QList<QPointF> &points, double size = 20, double strength = 1,
             double pressure = 1)
{
    if (!doc.beginLiquify(mode, size, strength))
        return false;
    for (const QPointF &p : points)
        doc.liquifyStroke(p, pressure);
    doc.endLiquifyStroke();
    return true;
}

QRgb pixel(const Layer &layer, int canvasX, int canvasY)
{
    return Fixtures::pixelAt(layer.image, canvasX - layer.x, canvasY - layer.y);
}

// The layer as it shows on the canvas.
QImage onCanvas(const Layer &layer)
{
    return layer.image.copy(QRect(QPoint(-layer.x, -layer.y), kCanvas));
}

} // namespace

class LiquifyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void refusals_data();
    void refusals();
    void clamps_data();
    void clamps();
    void clickWithoutMovement_data();
    void clickWithoutMovement();
    void strokeFollowsTheEngine();
    void strokeIsOneUndoStep();
    void consecutiveStrokesShareOneField();
    void selectionWeightsTheStroke_data();
    void selectionWeightsTheStroke();
    void layerGrowsToTheCanvas();
    void liveLayerKeepsItsEntry();
    void editsFromElsewhereEndTheStroke();
    void strokeClosesWhenItsLayerGoes();

private:
    TestSupport::TempEnvironment m_env;
};

void LiquifyTest::refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message"); // empty: refused without a notice
    QTest::newRow("unknown mode") << "plain" << "melt" << QString();
    QTest::newRow("mode with a capital") << "plain" << "Bloat" << QString();
    QTest::newRow("no active layer") << "none" << "bloat" << "レイヤーを選択してください";
    QTest::newRow("hidden") << "hidden" << "bloat" << "非表示のレイヤーには使えません";
    QTest::newRow("locked") << "locked" << "push" << "「a」はロックされています";
    QTest::newRow("group") << "group" << "bloat" << "画像のレイヤーを選択してください";
    QTest::newRow("adjustment") << "adjustment" << "smooth" << "画像のレイヤーを選択してください";
}

void LiquifyTest::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, mode);
    QFETCH(QString, message);
    Layer a = noiseLayer();
    Layer g = Fixtures::pixelLayer("g", Fixtures::solidImage(kCanvas, 0));
    g.meta = QJsonObject{{"kind", "group"}};
    g.blend = "pass-through";
    QString active = "a";
    if (setup == "none")
        active.clear();
    else if (setup == "hidden")
        a.visible = false;
    else if (setup == "locked")
        a.locked = true;
    else if (setup == "group")
        active = "g";
    else if (setup == "adjustment")
        a.meta = QJsonObject{{"kind", "adjustment"}};
    Document doc;
    setUp(doc, {a, g}, active);
    SignalRecorder rec(&doc);
    QVERIFY(!doc.beginLiquify(mode, 20, 1));
    doc.liquifyStroke(QPointF(10, 10), 1);
    doc.liquifyStroke(QPointF(20, 12), 1);
    doc.endLiquifyStroke();
    QCOMPARE(rec.textsOf("notice"), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(rec.count("pixelsChanged"), 0);
    QCOMPARE(doc.layerById("a")->image, a.image);
}

void LiquifyTest::clamps_data()
{
    // Each setting against the one it must act as, on a "bloat" dab between grid points.
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("strength");
    QTest::addColumn<double>("pressure");
    QTest::addColumn<double>("sameSize");
    QTest::addColumn<double>("sameStrength");
    QTest::addColumn<double>("samePressure");
    QTest::newRow("pressure 0 acts as 0.1") << 30.0 << 1.0 << 0.0 << 30.0 << 1.0 << 0.1;
    QTest::newRow("size 1 acts as 2") << 1.0 << 1.0 << 1.0 << 2.0 << 1.0 << 1.0;
    QTest::newRow("strength 5 acts as 1") << 30.0 << 5.0 << 1.0 << 30.0 << 1.0 << 1.0;
    QTest::newRow("size 9000 acts as 4000") << 9000.0 << 0.3 << 1.0 << 4000.0 << 0.3 << 1.0;
    QTest::newRow("strength 0 acts as 0.01") << 30.0 << 0.0 << 1.0 << 30.0 << 0.01 << 1.0;
}

void LiquifyTest::clamps()
{
    QFETCH(double, size);
    QFETCH(double, strength);
    QFETCH(double, pressure);
    QFETCH(double, sameSize);
    QFETCH(double, sameStrength);
    QFETCH(double, samePressure);
    const QList<QPointF> ticks{QPointF(12.5, 10.5), QPointF(12.5, 10.5), QPointF(12.5, 10.5)};
    Document clamped, plain;
    setUp(clamped, {noiseLayer()}, "a");
    setUp(plain, {noiseLayer()}, "a");
    QVERIFY(liquify(clamped, "bloat", ticks, size, strength, pressure));
    QVERIFY(liquify(plain, "bloat", ticks, sameSize, sameStrength, samePressure));
    QCOMPARE(clamped.layerById("a")->image, plain.layerById("a")->image);
    QVERIFY(clamped.layerById("a")->image != noiseLayer().image);
    QCOMPARE(clamped.undoCount(), 1);
}

void LiquifyTest::clickWithoutMovement_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("changes");
    QTest::newRow("push") << "push" << false;
    QTest::newRow("bloat") << "bloat" << true;
    QTest::newRow("twirl-cw") << "twirl-cw" << true;
}

void LiquifyTest::clickWithoutMovement()
{
    QFETCH(QString, mode);
    QFETCH(bool, changes);
    Document doc;
    setUp(doc, {noiseLayer()}, "a");
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    // The view's press makes the first call; a push repeats nothing, the others get the 40 ms
    // repeat at the same point.
    QVERIFY(liquify(doc, mode, {QPointF(20, 15), QPointF(20, 15)}));
    QCOMPARE(doc.undoCount(), changes ? 1 : 0);
    QCOMPARE(doc.isDirty(), changes);
    QCOMPARE(doc.currentRevision() > revision, changes);
    QCOMPARE(rec.count("pixelsChanged") > 0, changes);
    const Layer *layer = doc.layerById("a");
    const QImage before = noiseLayer().image;
    if (!changes) {
        QCOMPARE(layer->image, before);
        return;
    }
    QCOMPARE(doc.undoText(), QStringLiteral("ゆがみ"));
    QVERIFY(pixel(*layer, 17, 15) != Fixtures::pixelAt(before, 17, 15)); // under the brush
    QCOMPARE(pixel(*layer, 2, 2), Fixtures::pixelAt(before, 2, 2));       // far from it
    // Every pixel change was announced.
    QRect announced;
    for (const QVariantList &args : rec.argumentsOf("pixelsChanged"))
        announced |= args.first().toRect();
    for (int y = 0; y < kCanvas.height(); ++y)
        for (int x = 0; x < kCanvas.width(); ++x)
            if (pixel(*layer, x, y) != Fixtures::pixelAt(before, x, y))
                QVERIFY(announced.contains(x, y));
}

// The document places its dabs a quarter radius apart, each moving the brush by one step, in
// the coordinates of a layer that sits off the canvas origin, and pastes the render in place.
void LiquifyTest::strokeFollowsTheEngine()
{
    const QImage image = Fixtures::noiseImage(QSize(50, 40), 31);
    Document doc;
    setUp(doc, {Fixtures::pixelLayer("a", image, -5, -6)}, "a");
    const QList<QPointF> path{QPointF(8, 9), QPointF(19.5, 13), QPointF(30, 14.25)};
    const double size = 16, strength = 0.7, pressure = 0.8;
    QVERIFY(liquify(doc, "push", path, size, strength, pressure));

    Canvas::LiquifyField field;
    field.reset(image);
    const double radius = size * 0.5 * pressure;
    const QPointF offset(-5, -6);
    QRect changed;
    for (qsizetype k = 1; k < path.size(); ++k) {
        const QPointF from = path[k - 1], to = path[k];
        const int steps = std::max(1, int(std::ceil(QLineF(from, to).length() / std::max(radius * 0.25, 1.0))));
        QPointF previous = from;
        for (int i = 1; i <= steps; ++i) {
            const QPointF centre = from + (to - from) * (double(i) / steps);
            changed |= Canvas::applyLiquifyBrush(field, "push", centre - offset, centre - previous, radius, strength);
            previous = centre;
        }
    }
    QImage expected = image;
    const QImage part = Canvas::renderLiquify(field, changed);
    for (int y = 0; y < part.height(); ++y)
        memcpy(expected.scanLine(changed.top() + y) + changed.left() * 4, part.constScanLine(y), size_t(part.width()) * 4);
    const Layer *layer = doc.layerById("a");
    QCOMPARE(QPoint(layer->x, layer->y), QPoint(-5, -6)); // it covered the canvas already
    COMPARE_IMAGES(layer->image, expected);
}

void LiquifyTest::strokeIsOneUndoStep()
{
    Document doc;
    const Layer original = Fixtures::pixelLayer("a", Fixtures::noiseImage(QSize(20, 16), 3), 6, 5);
    setUp(doc, {noiseLayer("bg", 2), original}, "a");
    SignalRecorder rec(&doc);
    QVERIFY(doc.beginLiquify("bloat", 24, 0.8));
    for (const QPointF &p : {QPointF(12, 10), QPointF(14, 11), QPointF(14, 11), QPointF(18, 12), QPointF(18, 12)})
        doc.liquifyStroke(p, 1);
    QVERIFY(rec.count("pixelsChanged") >= 3);
    QCOMPARE(rec.count("historyChanged"), 0);
    doc.endLiquifyStroke();
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(rec.count("historyChanged"), 1);
    const QImage result = doc.layerById("a")->image;
    QVERIFY(onCanvas(*doc.layerById("a")) != onCanvas(original));

    doc.undo();
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.layerById("a")->image, original.image);
    QCOMPARE(QPoint(doc.layerById("a")->x, doc.layerById("a")->y), QPoint(6, 5));
    doc.redo();
    QCOMPARE(doc.layerById("a")->image, result);
}

void LiquifyTest::consecutiveStrokesShareOneField()
{
    Document doc;
    setUp(doc, {noiseLayer()}, "a");
    const QImage original = noiseLayer().image;
    QVERIFY(liquify(doc, "push", {QPointF(10, 15), QPointF(16, 15), QPointF(22, 16)}));
    const QImage pushed = doc.layerById("a")->image;
    QVERIFY(pushed != original);

    // The second stroke builds on the first one's field: held long enough, a wide reconstruct
    // leads all the way back to the pixels the field started from.
    QList<QPointF> held(60, QPointF(20, 15));
    QVERIFY(liquify(doc, "reconstruct", held, 4000));
    COMPARE_IMAGES(doc.layerById("a")->image, original);
    QCOMPARE(doc.undoCount(), 2);

    // After a brush stroke on the layer the field starts again from the painted pixels: there is
    // nothing to reconstruct, nothing changes and the stroke leaves no entry.
    QVERIFY(liquify(doc, "push", {QPointF(10, 15), QPointF(16, 15), QPointF(22, 16)}));
    QVERIFY(doc.beginBrushStroke("brush", Qt::green, 6, 1, 1, false, {}));
    doc.strokeTo(QPointF(5, 5), 1, 0, 0);
    doc.endBrushStroke();
    const QImage painted = doc.layerById("a")->image;
    QCOMPARE(doc.undoCount(), 4);
    QVERIFY(liquify(doc, "reconstruct", held, 4000));
    QCOMPARE(doc.undoCount(), 4);
    COMPARE_IMAGES(doc.layerById("a")->image, painted);
}

void LiquifyTest::selectionWeightsTheStroke_data()
{
    // One push step of 4 pixels ending at (24, 15), short enough for a single dab centred there:
    // the pixel at the centre shows the ramp from w x 4 pixels to its left.
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("red");
    QTest::newRow("fully selected") << 255 << 4 * 20;
    QTest::newRow("half selected") << 128 << int(std::lround(4 * (24 - 4 * 128 / 255.0)));
    QTest::newRow("not selected") << 0 << 4 * 24;
}

void LiquifyTest::selectionWeightsTheStroke()
{
    QFETCH(int, value);
    QFETCH(int, red);
    Document doc;
    setUp(doc, {rampLayer()}, "a");
    DocumentTestAccess::selection(doc) = greyMask(kCanvas, value);
    QVERIFY(liquify(doc, "push", {QPointF(20, 15), QPointF(24, 15)}, 80, 1));
    QCOMPARE(qRed(pixel(*doc.layerById("a"), 24, 15)), red);
    QCOMPARE(doc.undoCount(), value > 0 ? 1 : 0); // nothing moved under an empty selection
}

void LiquifyTest::layerGrowsToTheCanvas()
{
    // A small red square pushed to the right over its own edge: the layer was grown to the
    // canvas when the field started, so the pushed pixels land beyond where it ended.
    Document doc;
    setUp(doc, {noiseLayer("bg", 2), Fixtures::pixelLayer("a", Fixtures::solidImage(QSize(10, 10), 0xffff0000), 5, 5)}, "a");
    QVERIFY(liquify(doc, "push", {QPointF(11, 10), QPointF(14, 10), QPointF(17, 10), QPointF(20, 10)}, 24, 1));
    const Layer *layer = doc.layerById("a");
    QVERIFY(QRect(layer->x, layer->y, layer->image.width(), layer->image.height()).contains(QRect(QPoint(0, 0), kCanvas)));
    QCOMPARE(qAlpha(pixel(*layer, 17, 10)), 255);
    QCOMPARE(qRed(pixel(*layer, 17, 10)), 255);
    QCOMPARE(pixel(*layer, 35, 25), 0u); // far away it stays transparent
    doc.undo();
    QCOMPARE(doc.layerById("a")->image.size(), QSize(10, 10));
}

void LiquifyTest::liveLayerKeepsItsEntry()
{
    // The pixel edit rasterises the text layer before the click finds that a push without
    // movement changes nothing: the entry holding the live layer stays and the document counts
    // as changed; undo brings the live text back.
    Document doc;
    setUp(doc, {noiseLayer("bg", 2), textLayer()}, "t");
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    QVERIFY(liquify(doc, "push", {QPointF(8, 8)}));
    QCOMPARE(rec.textsOf("notice"), QStringList{"「t」を画像（ラスタライズ）にしました"});
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("ゆがみ"));
    QVERIFY(!doc.layerById("t")->meta.contains("kind"));
    QVERIFY(doc.currentRevision() > revision);
    QVERIFY(doc.isDirty());
    QCOMPARE(doc.active().value("kind").toString(), QString());

    // The next stroke continues on the rasterised layer with the same field.
    QVERIFY(liquify(doc, "bloat", {QPointF(9, 9)}));
    QCOMPARE(doc.undoCount(), 2);
    doc.undo();
    doc.undo();
    const Layer *text = doc.layerById("t");
    QCOMPARE(text->meta.value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(text->meta.value("text").toString(), QStringLiteral("あ"));
    QCOMPARE(text->image, textLayer().image);
}

void LiquifyTest::editsFromElsewhereEndTheStroke()
{
    // A history push from elsewhere ends the open stroke first: a stroke that changed something
    // keeps its entry under the other one, a no-op stroke drops exactly its own.
    Document doc;
    setUp(doc, {noiseLayer()}, "a");
    QVERIFY(doc.beginLiquify("bloat", 20, 1));
    doc.liquifyStroke(QPointF(20, 15), 1);
    doc.pushHistory("他の操作");
    doc.liquifyStroke(QPointF(22, 15), 1); // closed: does nothing
    doc.endLiquifyStroke();
    QCOMPARE(doc.undoCount(), 2);
    QCOMPARE(DocumentTestAccess::undoStack(doc).first().label, QStringLiteral("ゆがみ"));
    QCOMPARE(doc.undoText(), QStringLiteral("他の操作"));

    QVERIFY(doc.beginLiquify("push", 20, 1));
    doc.liquifyStroke(QPointF(20, 15), 1);
    QVERIFY(doc.nudge(1, 0));
    QCOMPARE(doc.undoCount(), 3);
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーを移動"));

    // Undo while the button is still down takes the whole open stroke back.
    const QImage before = doc.layerById("a")->image;
    QVERIFY(doc.beginLiquify("twirl-ccw", 20, 1));
    doc.liquifyStroke(QPointF(20, 15), 1);
    doc.liquifyStroke(QPointF(21, 15), 1);
    QVERIFY(doc.layerById("a")->image != before);
    doc.undo();
    QCOMPARE(doc.layerById("a")->image, before);
    QCOMPARE(doc.redoText(), QStringLiteral("ゆがみ"));
    QCOMPARE(doc.undoCount(), 3);

    // A no-op stroke alone on the list: undo drops its entry and then has nothing to undo.
    Document single;
    setUp(single, {noiseLayer()}, "a");
    QVERIFY(single.beginLiquify("push", 20, 1));
    single.liquifyStroke(QPointF(20, 15), 1);
    single.undo();
    QCOMPARE(single.undoCount(), 0);
    QCOMPARE(single.redoCount(), 0);

    // Inside a compound step the stroke pushes nothing and so drops nothing.
    doc.beginCompound("まとめて");
    QVERIFY(liquify(doc, "push", {QPointF(20, 15)}));
    doc.endCompound();
    QCOMPARE(doc.undoText(), QStringLiteral("まとめて"));
}

void LiquifyTest::strokeClosesWhenItsLayerGoes()
{
    Document doc;
    setUp(doc, {noiseLayer("bg", 2), noiseLayer("a", 5)}, "a");
    QVERIFY(doc.beginLiquify("bloat", 20, 1));
    doc.liquifyStroke(QPointF(20, 15), 1);
    DocumentTestAccess::layers(doc).removeLast();
    SignalRecorder rec(&doc);
    doc.liquifyStroke(QPointF(21, 15), 1);
    doc.liquifyStroke(QPointF(22, 15), 1);
    doc.endLiquifyStroke();
    QCOMPARE(rec.count("pixelsChanged"), 0);
    QCOMPARE(doc.undoCount(), 1); // it had changed pixels: its entry stays
    QCOMPARE(doc.layerById("bg")->image, noiseLayer("bg", 2).image);
}

QTEST_MAIN(LiquifyTest)
#include "tst_liquify.moc"

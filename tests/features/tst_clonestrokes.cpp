// Clone-stamp and healing strokes: the source and the offset the first stroke fixes, what is
// sampled (the active layer or everything visible, taken once), the refusals, and the healing pass
// at the end of a heal stroke.
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QtTest>

#include <cmath>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::pixelLayer;
using TestSupport::SignalRecorder;

namespace {

const QSize kCanvas(400, 200);

// Every pixel tells where it lies: red = x mod 256, green = y, blue = 40 + 100 × (x / 256).
QRgb codeOf(int x, int y)
{
    return qRgba(x & 0xff, y & 0xff, 40 + 100 * (x >> 8), 255);
}

Layer codedLayer(const QString &id)
{
    Layer layer = pixelLayer(id, kCanvas, Qt::transparent);
    for (int y = 0; y < kCanvas.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(layer.image.scanLine(y));
        for (int x = 0; x < kCanvas.width(); ++x)
            row[x] = codeOf(x, y);
    }
    return layer;
}

void setUp(Document &doc, const QList<Layer> &layers, const QString &active)
{
    DocumentTestAccess::setLayers(doc, kCanvas, layers, active);
}

QRgb pixelAt(const Document &doc, const QString &id, int x, int y)
{
    const Layer *layer = doc.layerById(id);
    return reinterpret_cast<const QRgb *>(layer->image.constScanLine(y - layer->y))[x - layer->x];
}

// One press, the drag through the points and the release, with a small hard brush.
bool drag(Document &doc, const QList<QPointF> &points, bool heal = false, bool sampleAll = false, double size = 9)
{
    if (!doc.beginCloneStroke(heal, points.first(), size, 0.99, 1.0, sampleAll))
        return false;
    for (const QPointF &point : points)
        doc.strokeTo(point, 1.0, 0.0, 0.0);
    doc.endBrushStroke();
    return true;
}

QString code(QRgb value)
{
    return QStringLiteral("%1,%2,%3,%4").arg(qRed(value)).arg(qGreen(value)).arg(qBlue(value)).arg(qAlpha(value));
}

} // namespace

class CloneStrokesTest : public QObject {
    Q_OBJECT

    TestSupport::TempEnvironment m_env;

private slots:
    void offsetFixedByFirstStroke();
    void neverSamplesFreshPaint();
    void sampleOfPlacedMaskedLayer_data();
    void sampleOfPlacedMaskedLayer();
    void sampleAllCopiesVisibleComposite();
    void refusals_data();
    void refusals();
    void healRunsAtTheEnd();
};

void CloneStrokesTest::offsetFixedByFirstStroke()
{
    Document doc;
    setUp(doc, {codedLayer("photo")}, "photo");
    SignalRecorder rec(&doc);
    QCOMPARE(doc.cloneSourcePosition(QPointF(5, 5)), std::nullopt);
    doc.setCloneSource(QPointF(100, 100));
    QCOMPARE(rec.textsOf("notice"), QStringList{QStringLiteral("コピー元を指定しました。描きたい所をドラッグしてください")});
    // Before the first stroke the cross-hair stays on the source wherever the cursor is.
    QCOMPARE(doc.cloneSourcePosition(QPointF(7, 9)), QPointF(100, 100));

    // The first stroke at (300, 120) samples 200 pixels to the left and 20 above.
    QVERIFY(drag(doc, {QPointF(300, 120)}));
    QCOMPARE(code(pixelAt(doc, "photo", 300, 120)), code(codeOf(100, 100)));
    QCOMPARE(code(pixelAt(doc, "photo", 302, 121)), code(codeOf(102, 101)));
    QCOMPARE(doc.undoText(), QStringLiteral("コピースタンプ"));
    QCOMPARE(doc.cloneSourcePosition(QPointF(310, 150)), QPointF(110, 130));

    // A second stroke started elsewhere keeps the offset.
    QVERIFY(drag(doc, {QPointF(350, 150)}));
    QCOMPARE(code(pixelAt(doc, "photo", 350, 150)), code(codeOf(150, 130)));
    QCOMPARE(doc.undoCount(), 2);

    // A new source forgets it: the next stroke fixes a new one.
    doc.setCloneSource(QPointF(20, 30));
    QCOMPARE(doc.cloneSourcePosition(QPointF(350, 150)), QPointF(20, 30));
    QVERIFY(drag(doc, {QPointF(250, 60)}));
    QCOMPARE(code(pixelAt(doc, "photo", 250, 60)), code(codeOf(20, 30)));

    // Undo takes the strokes back one by one.
    doc.undo();
    QCOMPARE(code(pixelAt(doc, "photo", 250, 60)), code(codeOf(250, 60)));
    QCOMPARE(code(pixelAt(doc, "photo", 350, 150)), code(codeOf(150, 130)));
}

void CloneStrokesTest::neverSamplesFreshPaint()
{
    // Source 20 pixels to the left of the press, dragged 100 pixels to the right: painting along the
    // row would feed the stroke its own paint if it sampled the layer as it changes.
    Document doc;
    setUp(doc, {codedLayer("photo")}, "photo");
    doc.setCloneSource(QPointF(100, 100));
    QList<QPointF> points;
    for (int x = 120; x <= 220; x += 2)
        points << QPointF(x, 100);
    QVERIFY(drag(doc, points));
    for (int x : {125, 150, 180, 219})
        QCOMPARE(code(pixelAt(doc, "photo", x, 100)), code(codeOf(x - 20, 100)));
}

void CloneStrokesTest::sampleOfPlacedMaskedLayer_data()
{
    QTest::addColumn<int>("maskValue"); // around the source; -1: no mask
    QTest::addColumn<bool>("maskEnabled");
    QTest::addColumn<bool>("copied");
    QTest::newRow("no mask") << -1 << true << true;
    QTest::newRow("source hidden by the mask") << 0 << true << false;
    QTest::newRow("mask switched off") << 0 << false << true;
}

void CloneStrokesTest::sampleOfPlacedMaskedLayer()
{
    QFETCH(int, maskValue);
    QFETCH(bool, maskEnabled);
    QFETCH(bool, copied);

    // A layer 50 pixels right of the canvas origin and narrower than the canvas: the samples lie at
    // the layer's place on the canvas, with its mask applied.
    Document doc;
    Layer layer = codedLayer("photo");
    layer.image = layer.image.copy(0, 0, 300, 200);
    layer.x = 50;
    if (maskValue >= 0) {
        layer.mask = QImage(layer.image.size(), QImage::Format_Grayscale8);
        layer.mask.fill(255);
        for (int y = 90; y < 110; ++y)
            std::fill_n(layer.mask.scanLine(y) + 40, 20, uchar(maskValue)); // canvas x 90..109
        layer.maskEnabled = maskEnabled;
    }
    setUp(doc, {layer}, "photo");
    doc.setCloneSource(QPointF(100, 100));
    QVERIFY(drag(doc, {QPointF(300, 120)}));
    QCOMPARE(code(pixelAt(doc, "photo", 300, 120)), code(copied ? codeOf(50, 100) : codeOf(250, 120)));
}

void CloneStrokesTest::sampleAllCopiesVisibleComposite()
{
    // An empty layer above the photo: sampling it alone copies nothing, sampling all layers copies
    // the photo (the hidden layer above it does not count).
    Document doc;
    Layer hidden = pixelLayer("hidden", kCanvas, Qt::green);
    hidden.visible = false;
    setUp(doc, {codedLayer("photo"), pixelLayer("empty", kCanvas, Qt::transparent), hidden}, "empty");
    doc.setCloneSource(QPointF(100, 100));

    QVERIFY(drag(doc, {QPointF(300, 120)}, false, false));
    QCOMPARE(qAlpha(pixelAt(doc, "empty", 300, 120)), 0);

    QVERIFY(drag(doc, {QPointF(300, 120)}, false, true));
    QCOMPARE(code(pixelAt(doc, "empty", 300, 120)), code(codeOf(100, 100)));
    QCOMPARE(code(pixelAt(doc, "photo", 300, 120)), code(codeOf(300, 120))); // the photo itself stays
}

void CloneStrokesTest::refusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("notice");

    QTest::newRow("no source") << "no source" << "Alt+クリックでコピー元を指定してください";
    QTest::newRow("no active layer") << "no active" << "レイヤーを選択してください";
    QTest::newRow("hidden layer") << "hidden" << "非表示のレイヤーには描けません";
    QTest::newRow("locked layer") << "locked" << "「photo」はロックされています";
    QTest::newRow("adjustment layer") << "adjustment" << "調整レイヤーの画素は編集できません（マスクには描けます）";
}

void CloneStrokesTest::refusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, notice);

    Document doc;
    Layer photo = codedLayer("photo");
    photo.visible = situation != "hidden";
    photo.locked = situation == "locked";
    if (situation == "adjustment")
        photo.meta = QJsonObject{{"kind", "adjustment"}, {"adjust", QJsonObject{{"brightness", 10}}}};
    setUp(doc, {photo}, situation == "no active" ? QString() : QStringLiteral("photo"));
    if (situation != "no source")
        doc.setCloneSource(QPointF(100, 100));

    SignalRecorder rec(&doc);
    QVERIFY(!doc.beginCloneStroke(false, QPointF(300, 120), 9, 0.99, 1.0, false));
    QCOMPARE(rec.textsOf("notice"), QStringList{notice});
    QCOMPARE(doc.undoCount(), 0);
    QVERIFY(!doc.strokeOpen());
    QCOMPARE(doc.layerById("photo")->image, photo.image);
    // A refused press fixes no offset: the cross-hair still shows the source itself.
    if (situation != "no source")
        QCOMPARE(doc.cloneSourcePosition(QPointF(5, 5)), QPointF(100, 100));
}

void CloneStrokesTest::healRunsAtTheEnd()
{
    // Dark textured source, bright flat destination: the clone stamp copies the dark pixels, the
    // healing brush keeps their texture but takes on the brightness around the stroke.
    auto picture = [] {
        Layer layer = pixelLayer("photo", kCanvas, Qt::transparent);
        for (int y = 0; y < kCanvas.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(layer.image.scanLine(y));
            for (int x = 0; x < kCanvas.width(); ++x) {
                const int grain = ((x * 7 + y * 13) % 5) * 4;
                const int v = x < 200 ? 40 + grain : 210;
                row[x] = qRgba(v, v, v, 255);
            }
        }
        return layer;
    };
    const QList<QPointF> points{QPointF(290, 100), QPointF(300, 100), QPointF(310, 100)};
    auto meanAround = [](const Document &doc) {
        int sum = 0;
        for (int x = 292; x <= 308; ++x)
            sum += qRed(pixelAt(doc, "photo", x, 100));
        return sum / 17.0;
    };

    Document clone;
    setUp(clone, {picture()}, "photo");
    clone.setCloneSource(QPointF(90, 100));
    QVERIFY(drag(clone, points, false, false, 21));
    QCOMPARE(clone.undoText(), QStringLiteral("コピースタンプ"));

    Document heal;
    setUp(heal, {picture()}, "photo");
    heal.setCloneSource(QPointF(90, 100));
    QVERIFY(drag(heal, points, true, false, 21));
    QCOMPARE(heal.undoText(), QStringLiteral("修復ブラシ"));

    QVERIFY2(meanAround(clone) < 70, qPrintable(QString::number(meanAround(clone))));
    QVERIFY2(meanAround(heal) > 150, qPrintable(QString::number(meanAround(heal))));
    // The texture survives the healing: neighbouring pixels still differ.
    QVERIFY(pixelAt(heal, "photo", 299, 100) != pixelAt(heal, "photo", 300, 100)
            || pixelAt(heal, "photo", 300, 100) != pixelAt(heal, "photo", 301, 100));
}

QTEST_MAIN(CloneStrokesTest)
#include "tst_clonestrokes.moc"

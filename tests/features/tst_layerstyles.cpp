// Layer styles: the sanitiser's table of bad and partial maps, and the command with its refusals,
// its merged undo entry and what the compositor then shows.
#include "document/document.h"
#include "features/layerstyles.h"
#include "support/documentaccess.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::groupLayer;
using TestSupport::pixelLayer;

namespace {

// Checks sanitizeLayerStyle() against hand-written JSON, then drives Document::setLayerStyle() on
// a small layer stack and looks at the stored record, the history, the notices and the rendered
// pixels. The command tests start from setUp(), which writes the layers straight into the
// document, and mostly apply kShadow. Since the table pins down the sanitiser by itself, a later
// test can use its output as the expected record. Undo counts are mostly compared with a count
// taken beforehand, and breakUndoMerge() is called where two changes must not share an entry.
const QSize kCanvas(40, 30);

QJsonObject parse(const char *text)
{
    // Malformed text gives an empty object and no error, so a typo in an expected record shows up
    // only as a mismatch.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A 40 x 30 document: a white background, a 10 x 8 red layer "p" at (10, 8), active, an
// adjustment layer "adj" and a group "g" holding "c".
void setUp(Document &doc)
{
    doc.newDocument(kCanvas.width(), kCanvas.height());
    Layer adjustment = pixelLayer(QStringLiteral("adj"), kCanvas, Qt::transparent);
    adjustment.meta = QJsonObject{{"kind", "adjustment"}, {"adjust", QJsonObject{{"brightness", 10}}}};
    Layer child = pixelLayer(QStringLiteral("c"), QSize(4, 4), Qt::blue, 2, 2);
    // The link to the group is the parent id; the child also stands before its group in the list
    // below.
    child.parent = QStringLiteral("g");
    DocumentTestAccess::layers(doc) = {pixelLayer(QStringLiteral("bg"), kCanvas, Qt::white),
                                       pixelLayer(QStringLiteral("p"), QSize(10, 8), Qt::red, 10, 8), adjustment,
                                       child, groupLayer(QStringLiteral("g"))};
    DocumentTestAccess::activeId(doc) = QStringLiteral("p");
    // The layers were replaced without going through a command, so the rows have to be rebuilt by
    // hand.
    doc.rebuildLayerRows();
}

QJsonObject styleOf(const Document &doc, const QString &id)
{
    // The id must name an existing layer, as the pointer is not checked. A layer without a style
    // gives an empty object.
    return doc.layerById(id)->meta.value("style").toObject();
}

// No blur and full opacity make a hard, solid shadow, so a single pixel can prove it was painted.
// Angle and colour are left out and take the defaults, 135 and opaque black.
const QVariantMap kShadow{{"shadow", QVariantMap{{"distance", 4}, {"blur", 0}, {"opacity", 1}}}};

} // namespace

class LayerStylesTest : public QObject {
    Q_OBJECT

private slots:
    void sanitize_data();
    void sanitize();
    void setsStyleWithoutTouchingPixels();
    void refusals_data();
    void refusals();
    void unchangedStyleIsNoEdit();
    void emptyMapRemovesStyle();
    void changesMergeIntoOneEntry();
};

void LayerStylesTest::sanitize_data()
{
    QTest::addColumn<QVariantMap>("style");
    QTest::addColumn<QJsonObject>("stored");

    // Values beyond a limit are pulled to it, 500 to 300 and 2 to 1, while absent members are
    // filled with defaults.
    QTest::newRow("clamped shadow")
        << QVariantMap{{"shadow", QVariantMap{{"distance", 500}, {"opacity", 2}}}}
        << parse(R"({"shadow": {"distance": 300, "angle": 135, "blur": 8, "color": "#ff000000", "opacity": 1}})");
    // Naming a part is enough to switch it on; a value that is no map acts like an empty one.
    QTest::newRow("a part that is not a map")
        << QVariantMap{{"glow", true}} << parse(R"({"glow": {"size": 10, "color": "#ffffffcc", "opacity": 0.75}})");
    // Negative angles are kept as given: -200 is not rewritten as the equivalent 160.
    QTest::newRow("angle inside its range") << QVariantMap{{"shadow", QVariantMap{{"angle", -200}}}}
                                            << parse(R"({"shadow": {"distance": 8, "angle": -200, "blur": 8,
                                                         "color": "#ff000000", "opacity": 0.6}})");
    // Angles are clamped, not wrapped: -400 becomes -360 and not -40. The lower limits differ by
    // member, 0 for the blur but 1 for the stroke size.
    QTest::newRow("angle and sizes beyond")
        << QVariantMap{{"shadow", QVariantMap{{"angle", -400}, {"blur", -3}}}, {"stroke", QVariantMap{{"size", 0}}}}
        << parse(R"({"shadow": {"distance": 8, "angle": -360, "blur": 0, "color": "#ff000000", "opacity": 0.6},
                    "stroke": {"size": 1, "color": "#ff000000", "opacity": 1}})");
    QTest::newRow("unknown keys and members dropped")
        << QVariantMap{{"bevel", QVariantMap{{"size", 3}}}, {"overlay", QVariantMap{{"blend", "multiply"}}}}
        << parse(R"({"overlay": {"color": "#ffff0000", "opacity": 1}})");
    // Infinity takes the default of 10 rather than the upper limit, so it counts as a bad number
    // and not as a very large one.
    QTest::newRow("bad numbers and colours take the defaults")
        << QVariantMap{{"stroke", QVariantMap{{"size", "thick"}, {"opacity", qQNaN()}, {"color", "no colour"}}},
                       {"glow", QVariantMap{{"size", qInf()}}}}
        << parse(R"({"stroke": {"size": 4, "color": "#ff000000", "opacity": 1},
                    "glow": {"size": 10, "color": "#ffffffcc", "opacity": 0.75}})");
    // The alpha comes first, as in Qt's #AARRGGBB form, and the stored text is in lower case.
    QTest::newRow("colour with alpha, numbers as text")
        << QVariantMap{{"overlay", QVariantMap{{"color", "#80FF0000"}, {"opacity", "0.25"}}}}
        << parse(R"({"overlay": {"color": "#80ff0000", "opacity": 0.25}})");
    // An empty result is what setLayerStyle() takes as "no style"; emptyMapRemovesStyle() relies
    // on it.
    QTest::newRow("none of the four") << QVariantMap{{"shade", 1}} << QJsonObject();
}

void LayerStylesTest::sanitize()
{
    QFETCH(QVariantMap, style);
    QFETCH(QJsonObject, stored);
    QCOMPARE(Canvas::sanitizeLayerStyle(style), stored);
}

void LayerStylesTest::setsStyleWithoutTouchingPixels()
{
    Document doc;
    setUp(doc);
    // A copy, not the pointer: the command changes the layer in place, and the comparisons below
    // need its old state.
    const Layer before = *doc.layerById("p");
    const QImage shownBefore = doc.renderRect(QRect(QPoint(0, 0), kCanvas));
    QSignalSpy structure(&doc, &Document::structureChanged);

    QVERIFY(doc.setLayerStyle(QString(), kShadow)); // empty id: the active layer
    const Layer *after = doc.layerById("p");
    QCOMPARE(after->image, before.image);
    QCOMPARE(QPoint(after->x, after->y), QPoint(before.x, before.y));
    // The version has to move even though image and position stay the same.
    QVERIFY(after->version != before.version);
    QCOMPARE(styleOf(doc, "p"), Canvas::sanitizeLayerStyle(kShadow));
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤースタイルを変更"));
    QVERIFY(structure.size() >= 1);
    QVERIFY(doc.active().value("styled").toBool());

    // The compositor paints the shadow: distance 4 at 135 degrees lies below and to the right
    // (under the adjustment layer's brightening).
    const QImage shown = doc.renderRect(QRect(QPoint(0, 0), kCanvas));
    // The layer covers x 10 to 19 and y 8 to 15. The shadow is shifted by 4 × cos 45°, about 2.8
    // pixels, on both axes, so (22, 17) is outside the layer but inside its shadow. The limit of
    // 64 leaves room for black that has been brightened.
    QCOMPARE(shownBefore.pixel(22, 17), qRgb(255, 255, 255));
    QVERIFY2(qRed(shown.pixel(22, 17)) < 64, qPrintable(QString::number(shown.pixel(22, 17), 16)));
    QCOMPARE(shown.pixel(12, 10), shownBefore.pixel(12, 10)); // the layer itself covers its shadow

    // Groups and live layers may carry a style too.
    QVERIFY(doc.setLayerStyle("g", {{"stroke", QVariantMap()}}));
    // Only the part that was named is stored; the other three are not filled in.
    QCOMPARE(styleOf(doc, "g").keys(), QStringList{"stroke"});

    // Two steps, because the styles of "p" and "g" are separate entries.
    doc.undo();
    doc.undo();
    QVERIFY(!doc.layerById("p")->meta.contains("style"));
}

void LayerStylesTest::refusals_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("lock"); // the layer whose lock is set first
    QTest::addColumn<QString>("notice");

    QTest::newRow("adjustment layer") << "adj" << QString() << "調整レイヤーにはスタイルを付けられません";
    QTest::newRow("locked layer") << "p" << "p" << "「p」はロックされています";
    // "c" itself is unlocked; the lock sits on its parent, yet the notice names "c".
    QTest::newRow("in a locked group") << "c" << "g" << "「c」の入っているグループがロックされています";
    // An unknown id is refused and does not fall back to the active layer as an empty id does.
    QTest::newRow("missing layer") << "gone" << QString() << "レイヤーを選択してください";
}

void LayerStylesTest::refusals()
{
    QFETCH(QString, id);
    QFETCH(QString, lock);
    QFETCH(QString, notice);
    Document doc;
    setUp(doc);
    if (!lock.isEmpty())
        doc.layerById(lock)->locked = true;
    // Taken after the lock is set, so the comparisons cover the refused call alone.
    const int entries = doc.undoCount();
    const int revision = doc.currentRevision();
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.setLayerStyle(id, kShadow));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), notice);
    QCOMPARE(doc.undoCount(), entries);
    QCOMPARE(doc.currentRevision(), revision);
}

void LayerStylesTest::unchangedStyleIsNoEdit()
{
    Document doc;
    setUp(doc);
    QVERIFY(doc.setLayerStyle("p", kShadow));
    // Without this, a repeat wrongly accepted as an edit could merge into the entry above and
    // leave the undo count unchanged.
    doc.breakUndoMerge();
    const int entries = doc.undoCount();
    const int revision = doc.currentRevision();
    QSignalSpy notices(&doc, &Document::notice);
    // The same map, and one that sanitises to the same record.
    QVERIFY(!doc.setLayerStyle("p", kShadow));
    // Opacity 7 is clamped to 1, which gives the very record already stored.
    QVERIFY(!doc.setLayerStyle("p", {{"shadow", QVariantMap{{"distance", 4}, {"blur", 0}, {"opacity", 7}}}}));
    QCOMPARE(doc.undoCount(), entries);
    QCOMPARE(doc.currentRevision(), revision);
    // The result is false as for a refusal, but without a notice: no change is not an error.
    QCOMPARE(notices.size(), 0);
}

void LayerStylesTest::emptyMapRemovesStyle()
{
    Document doc;
    setUp(doc);
    // Nothing to remove on an unstyled layer.
    const int entries = doc.undoCount();
    // The map is not empty, but nothing in it survives sanitising, so it acts as a removal.
    QVERIFY(!doc.setLayerStyle("p", {{"other", 1}}));
    QCOMPARE(doc.undoCount(), entries);

    QVERIFY(doc.setLayerStyle("p", kShadow));
    // Keeps the removal from merging with the change before it, which the count of two entries
    // below depends on.
    doc.breakUndoMerge();
    QVERIFY(doc.setLayerStyle("p", {}));
    // The key itself must go; an empty style object left behind would fail here.
    QVERIFY(!doc.layerById("p")->meta.contains("style"));
    QVERIFY(!doc.active().value("styled").toBool());
    QCOMPARE(doc.undoCount(), entries + 2);
}

void LayerStylesTest::changesMergeIntoOneEntry()
{
    Document doc;
    setUp(doc);
    const int entries = doc.undoCount();
    for (int distance = 1; distance <= 10; ++distance)
        QVERIFY(doc.setLayerStyle("p", {{"shadow", QVariantMap{{"distance", distance}}}}));
    // Ten calls, one entry: successive style changes of the same layer are merged.
    QCOMPARE(doc.undoCount(), entries + 1);
    QCOMPARE(styleOf(doc, "p").value("shadow").toObject().value("distance").toDouble(), 10.0);

    // Another layer's style starts its own entry, and so does any edit in between.
    QVERIFY(doc.setLayerStyle("g", kShadow));
    QCOMPARE(doc.undoCount(), entries + 2);
    QVERIFY(doc.setLayerStyle("p", {{"glow", QVariantMap()}}));
    // The glow goes to "p" again, but the entry for "g" now lies on top, so it cannot join the
    // first series.
    QCOMPARE(doc.undoCount(), entries + 3);
    QVERIFY(doc.setLayer("bg", "opacity", 0.5));
    QVERIFY(doc.setLayerStyle("p", {{"glow", QVariantMap{{"size", 20}}}}));
    // The opacity edit is the fourth entry and the larger glow the fifth; without that edit
    // between them the two glow changes would have merged.
    QCOMPARE(doc.undoCount(), entries + 5);

    // One undo takes back the whole first series.
    doc.undo();
    doc.undo();
    doc.undo();
    doc.undo();
    // Four undos took back the second glow, the opacity, the first glow and the style of "g",
    // which leaves "p" as the loop ended it.
    QCOMPARE(styleOf(doc, "p").value("shadow").toObject().value("distance").toDouble(), 10.0);
    // The fifth undo goes from distance 10 straight to no style, with no stop at 9.
    doc.undo();
    QVERIFY(!doc.layerById("p")->meta.contains("style"));
    QCOMPARE(doc.undoCount(), entries);
}

QTEST_MAIN(LayerStylesTest)
#include "tst_layerstyles.moc"

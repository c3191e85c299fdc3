/*
 * Checks the two commands that merge layers: mergeDown, which joins a layer with the sibling below
 * it, and mergeGroup, which flattens a group into one layer. The tests place a ready-made layer
 * list in a small document, run one merge, then check the result's rectangle, single pixels and
 * settings. The lower layer or the group keeps its id and its own opacity, while masks, clipping
 * and child layers are baked into the new image. Image pixels are relative to the merged
 * rectangle, so canvas positions have to be shifted by its corner. Refused merges are compared
 * with the state before the call.
 */
#include "document/document.h"
#include "documentstate.h"
#include "raster/masks.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::groupLayer;
using TestSupport::pixelLayer;
using TestSupport::stateDifference;
using TestSupport::treeOf;

namespace {

// The layer's rectangle on the canvas: its offset plus the size of its image.
QRect rectOf(const Layer &layer)
{
    return QRect(layer.x, layer.y, layer.image.width(), layer.image.height());
}

// Works on a copy, so one prepared layer can be used in several rows with different parents.
Layer child(Layer layer, const QString &parent)
{
    layer.parent = parent;
    return layer;
}

} // namespace

class MergeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void mergeDownRefusals_data();
    void mergeDownRefusals();
    void mergeDownUnion();
    void mergeDownBakesClipping();
    void mergeDownOfGroupMergesGroup();
    void mergeGroup();
    void mergeEmptyGroup();
    void mergeGroupRefusals();

private:
    TestSupport::TempEnvironment m_env;
};

// The rows cover what can lie directly below the target: nothing, a locked layer, an adjustment
// layer or a group. What counts is the sibling on the same level, not simply the previous list
// entry.
void MergeTest::mergeDownRefusals_data()
{
    QTest::addColumn<QList<Layer>>("layers");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("notice"); // empty = silent

    const Layer base = pixelLayer(QStringLiteral("base"), QSize(4, 4));
    const Layer top = pixelLayer(QStringLiteral("top"), QSize(4, 4), Qt::blue);
    Layer locked = base;
    locked.locked = true;
    Layer adjustment = base;
    adjustment.meta.insert(QStringLiteral("kind"), QStringLiteral("adjustment"));
    Layer lockedTop = top;
    lockedTop.locked = true;

    QTest::newRow("bottom layer") << QList<Layer>{base, top} << "base" << "下にレイヤーがありません";
    QTest::newRow("below locked") << QList<Layer>{locked, top} << "top" << "下のレイヤーがロックされています";
    QTest::newRow("below adjustment") << QList<Layer>{adjustment, top} << "top"
                                      << "下が調整レイヤーなので結合できません";
    QTest::newRow("below group") << QList<Layer>{child(base, "g"), groupLayer("g"), top} << "top"
                                 << "下がグループなので結合できません";
    // The lowest child of a group: the layers under the group are of another level.
    QTest::newRow("lowest child") << QList<Layer>{base, child(top, "g"), groupLayer("g")} << "top"
                                  << "下にレイヤーがありません";
    QTest::newRow("missing target") << QList<Layer>{base, top} << "nobody" << QString();
    // The locked target itself is not tested; the merge goes ahead.
    QTest::newRow("locked target merges") << QList<Layer>{base, lockedTop} << "top" << "";
}

void MergeTest::mergeDownRefusals()
{
    QFETCH(QList<Layer>, layers);
    QFETCH(QString, target);
    QFETCH(QString, notice);
    Document doc;
    doc.newDocument(4, 4);
    DocumentTestAccess::layers(doc) = layers;
    // The lowest layer is active, not the target, so in most rows the command must go by the id it
    // is given.
    DocumentTestAccess::activeId(doc) = layers.first().id;
    const Document::HistoryState before = doc.snapshotState();
    QSignalSpy notices(&doc, &Document::notice);
    const bool merged = doc.mergeDown(target);
    // This row and "missing target" both have an empty notice, so only the tag tells success from
    // a silent refusal. Renaming the row means changing this text too.
    if (QByteArray(QTest::currentDataTag()) == "locked target merges") {
        QVERIFY(merged);
        QCOMPARE(treeOf(doc), QStringLiteral("base"));
        return;
    }
    QVERIFY(!merged);
    QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty())
        QCOMPARE(notices.first().first().toString(), notice);
    QCOMPARE(doc.undoCount(), 0);
    // An empty string means no difference; the whole snapshot is compared, not just the tree.
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
}

// The lower layer covers (1, 1) to (2, 1) and the upper one (4, 0) to (4, 1). Their union starts
// at (1, 0) and is 4 x 2, so image pixel (3, 0) is canvas position (4, 0).
void MergeTest::mergeDownUnion()
{
    Document doc;
    doc.newDocument(10, 10);
    // The lower layer: live text with a style, a mask hiding its right pixel, faded and multiplied.
    Layer lower = pixelLayer(QStringLiteral("lower"), QSize(2, 1), Qt::red, 1, 1);
    lower.mask = Canvas::filledMask(QSize(2, 1), 255);
    // Hides the right pixel, canvas (2, 1), which is read below as image pixel (1, 1).
    lower.mask.scanLine(0)[1] = 0;
    lower.opacity = 0.5;
    lower.blend = QStringLiteral("multiply");
    lower.visible = false;
    lower.meta = QJsonObject{{"kind", "text"}, {"transform", QJsonObject()}, {"note", "keep"}};
    lower.source = QImage(2, 1, QImage::Format_ARGB32_Premultiplied);
    Layer upper = pixelLayer(QStringLiteral("upper"), QSize(1, 2), Qt::blue, 4, 0);
    DocumentTestAccess::layers(doc) = {lower, upper};
    DocumentTestAccess::activeId(doc) = QStringLiteral("upper");

    // An empty id stands for the active layer, "upper".
    QVERIFY(doc.mergeDown(QString()));
    QCOMPARE(doc.undoText(), QStringLiteral("下のレイヤーと結合"));
    QCOMPARE(treeOf(doc), QStringLiteral("lower"));
    QCOMPARE(doc.activeLayerId(), QStringLiteral("lower"));
    const Layer &merged = doc.layerList().first();
    QCOMPARE(rectOf(merged), QRect(1, 0, 4, 2));
    // Fully opaque although the layer has opacity 0.5 and is hidden: both stay settings of the
    // result, and baking the opacity in would apply it twice.
    QCOMPARE(QColor::fromRgba(merged.image.pixel(0, 1)), QColor(Qt::red));
    QCOMPARE(qAlpha(merged.image.pixel(1, 1)), 0); // the mask is baked in
    QCOMPARE(QColor::fromRgba(merged.image.pixel(3, 0)), QColor(Qt::blue));
    QCOMPARE(qAlpha(merged.image.pixel(0, 0)), 0);
    QVERIFY(merged.mask.isNull());
    QVERIFY(merged.source.isNull());
    // The text keys would describe content that is now plain pixels, so they go; the unrelated
    // "note" stays.
    QCOMPARE(merged.meta, (QJsonObject{{"note", "keep"}}));
    // The lower layer's own settings stay and still apply after the merge.
    QCOMPARE(merged.opacity, 0.5);
    QCOMPARE(merged.blend, QStringLiteral("multiply"));
    QVERIFY(!merged.visible);
    doc.undo();
    QCOMPARE(treeOf(doc), QStringLiteral("lower upper"));
}

// The clipped layer is wider than its base, so the merged rectangle is 4 x 1 but only columns 0
// and 1 have content.
void MergeTest::mergeDownBakesClipping()
{
    Document doc;
    doc.newDocument(4, 1);
    Layer base = pixelLayer(QStringLiteral("base"), QSize(2, 1), Qt::red);
    base.opacity = 0.25;
    Layer clipped = pixelLayer(QStringLiteral("clipped"), QSize(4, 1), Qt::blue);
    clipped.clip = true;
    Layer group = groupLayer(QStringLiteral("g"));
    DocumentTestAccess::layers(doc) = {child(base, "g"), child(clipped, "g"), group};
    QVERIFY(doc.mergeDown(QStringLiteral("clipped")));
    QCOMPARE(treeOf(doc), QStringLiteral("base:g g"));
    const Layer &merged = doc.layerList().first();
    QCOMPARE(rectOf(merged), QRect(0, 0, 4, 1));
    // Blue at full strength: the base's opacity of 0.25 does not weaken the clipped pixels,
    // because it is kept as a setting and applied later.
    QCOMPARE(QColor::fromRgba(merged.image.pixel(1, 0)), QColor(Qt::blue));
    QCOMPARE(qAlpha(merged.image.pixel(2, 0)), 0); // clipped away outside the base
    QCOMPARE(merged.opacity, 0.25);
    QCOMPARE(merged.parent, QStringLiteral("g"));
}

// With a group as target, mergeDown flattens the group itself and leaves the layer below alone, as
// the undo text and the surviving "bg" show.
void MergeTest::mergeDownOfGroupMergesGroup()
{
    Document doc;
    doc.newDocument(4, 4);
    DocumentTestAccess::layers(doc) = {pixelLayer("bg", QSize(4, 4), Qt::white),
                                       child(pixelLayer("in", QSize(1, 1), Qt::red, 2, 2), "g"), groupLayer("g")};
    QVERIFY(doc.mergeDown(QStringLiteral("g")));
    QCOMPARE(doc.undoText(), QStringLiteral("グループを結合"));
    QCOMPARE(treeOf(doc), QStringLiteral("bg g"));
}

void MergeTest::mergeGroup()
{
    Document doc;
    doc.newDocument(10, 10);
    Layer outer = groupLayer(QStringLiteral("outer"));
    outer.opacity = 0.5;
    outer.locked = false;
    outer.meta.insert(QStringLiteral("collapsed"), true);
    outer.meta.insert(QStringLiteral("style"), QJsonObject());
    Layer inner = groupLayer(QStringLiteral("inner"), QStringLiteral("outer"));
    Layer lockedChild = child(pixelLayer("a", QSize(2, 2), Qt::red, 1, 2), "inner");
    lockedChild.locked = true; // locks inside are not tested
    // Ends at canvas (6, 5), while "a" starts at (1, 2). The union is therefore 6 wide and 4 high,
    // and this pixel is found at (5, 3) in the merged image.
    Layer b = child(pixelLayer("b", QSize(1, 1), Qt::blue, 6, 5), "outer");
    Layer top = pixelLayer("top", QSize(1, 1), Qt::green);
    DocumentTestAccess::layers(doc) = {lockedChild, inner, b, outer, top};
    DocumentTestAccess::activeId(doc) = QStringLiteral("top");
    QVERIFY(doc.mergeGroup(QStringLiteral("outer")));
    QCOMPARE(treeOf(doc), QStringLiteral("outer top"));
    // The merged group becomes active, although "top" was active before the call.
    QCOMPARE(doc.activeLayerId(), QStringLiteral("outer"));
    const Layer &merged = doc.layerList().first();
    QCOMPARE(rectOf(merged), QRect(1, 2, 6, 4));
    QCOMPARE(QColor::fromRgba(merged.image.pixel(0, 0)), QColor(Qt::red)); // composited at full opacity
    QCOMPARE(QColor::fromRgba(merged.image.pixel(5, 3)), QColor(Qt::blue));
    // "kind" goes along with "collapsed" and "style", so the result is an ordinary layer and no
    // longer a group.
    QCOMPARE(merged.meta, QJsonObject());
    QCOMPARE(merged.blend, QStringLiteral("normal"));
    QCOMPARE(merged.opacity, 0.5);
    // A higher version lets anything cached under the old one notice the new image.
    QVERIFY(merged.version > outer.version);
    doc.undo();
    QCOMPARE(treeOf(doc), QStringLiteral("a:inner inner:outer b:outer outer top"));
}

// With no visible pixel there is no rectangle to merge, so the result is one transparent pixel at
// (0, 0), not at the child's offset (3, 3). A blend mode set on the group, here "screen", is kept.
void MergeTest::mergeEmptyGroup()
{
    Document doc;
    doc.newDocument(10, 10);
    Layer group = groupLayer(QStringLiteral("g"));
    group.blend = QStringLiteral("screen");
    Layer clear = child(pixelLayer("clear", QSize(5, 5), Qt::transparent, 3, 3), "g");
    DocumentTestAccess::layers(doc) = {clear, group};
    QVERIFY(doc.mergeGroup(QStringLiteral("g")));
    const Layer &merged = doc.layerList().first();
    QCOMPARE(rectOf(merged), QRect(0, 0, 1, 1));
    QCOMPARE(merged.image.pixel(0, 0), 0u);
    QCOMPARE(merged.blend, QStringLiteral("screen"));
    QCOMPARE(treeOf(doc), QStringLiteral("g"));
}

void MergeTest::mergeGroupRefusals()
{
    Document doc;
    doc.newDocument(4, 4);
    Layer group = groupLayer(QStringLiteral("g"));
    group.locked = true;
    DocumentTestAccess::layers(doc) = {pixelLayer("p", QSize(4, 4)), child(pixelLayer("c", QSize(1, 1)), "g"), group};
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.mergeGroup(QStringLiteral("p"))); // not a group: silent
    QVERIFY(!doc.mergeGroup(QString()));           // no empty-id rule
    QVERIFY(!doc.mergeGroup(QStringLiteral("nobody")));
    QCOMPARE(notices.size(), 0);
    // Only a real group that is locked gives a notice, and it quotes the group's name.
    QVERIFY(!doc.mergeGroup(QStringLiteral("g")));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("「g」はロックされています"));
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(treeOf(doc), QStringLiteral("p c:g g"));
}

QTEST_MAIN(MergeTest)
#include "tst_merge.moc"

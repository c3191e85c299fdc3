/*
 * Checks the rules of the layer tree and the commands that reshape it: normalisation, depth
 * limits, bounds, grouping, ungrouping, moving and inserting. The tree is a flat list from bottom
 * to top in which a layer names its group by id, and a group stands directly above the block of
 * its children. Most tests build that list from a short text with parseTree or chain, put it in
 * place through DocumentTestAccess, run one command and compare the text from treeOf. Tests that
 * start from an unordered or deep list call normalizeTree first. Refused commands must leave the
 * tree and the undo history as they were.
 */
#include "document/document.h"
#include "documentstate.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::groupLayer;
using TestSupport::pixelLayer;
using TestSupport::treeOf;

namespace {

// Builds a layer list from a compact text, bottom to top: "id" for a pixel layer, "id*" for a
// group, ":parent" after either to name its group.
QList<Layer> parseTree(const QString &text)
{
    // Nothing is validated here: missing parents, cycles and duplicate ids go through unchanged,
    // which the normalisation tests rely on. For "g2*:g1" the id part is "g2*", the star is cut
    // off, and a group g2 inside g1 results.
    QList<Layer> result;
    for (const QString &token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString id = token.section(QLatin1Char(':'), 0, 0);
        const QString parent = token.section(QLatin1Char(':'), 1, 1);
        const bool group = id.endsWith(QLatin1Char('*'));
        if (group)
            id.chop(1);
        Layer layer = group ? groupLayer(id, parent) : pixelLayer(id, QSize(2, 2));
        // Set for both kinds, since the pixelLayer call is not given a parent.
        layer.parent = parent;
        result.append(layer);
    }
    return result;
}

// A chain of `levels` nested groups c0 (top level) ... c<levels-1>, and in the innermost a layer
// "leaf"; the leaf's depth is `levels`.
QList<Layer> chain(int levels, const QString &leafParentOverride = QString())
{
    QList<Layer> list;
    Layer leaf = pixelLayer(QStringLiteral("leaf"), QSize(2, 2));
    leaf.parent = leafParentOverride.isEmpty() ? QStringLiteral("c%1").arg(levels - 1) : leafParentOverride;
    list.append(leaf);
    // Runs from the innermost group outwards, so children precede their group as normalisation
    // wants it. With 2 levels the finished list is bg, leaf:c1, c1:c0, c0.
    for (int i = levels - 1; i >= 0; --i)
        list.append(groupLayer(QStringLiteral("c%1").arg(i), i ? QStringLiteral("c%1").arg(i - 1) : QString()));
    list.prepend(pixelLayer(QStringLiteral("bg"), QSize(2, 2)));
    return list;
}

} // namespace

// QtTest runs the private slots in order, and a slot with a partner ending in _data runs once per
// row of that table. The tests create their own Document, so no tree state carries over between
// them.
class LayerTreeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void normalize_data();
    void normalize();
    void ancestorLimit_data();
    void ancestorLimit();
    void queries();
    void bounds();
    void groupDepthLimit_data();
    void groupDepthLimit();
    void parentDepthLimit_data();
    void parentDepthLimit();
    void groupLayersMakesGroup();
    void ungroupChoosesNext_data();
    void ungroupChoosesNext();
    void setParentGroup();
    void moveStep_data();
    void moveStep();
    void insertRelative_data();
    void insertRelative();
    void groupList();
    void refusals_data();
    void refusals();

private:
    TestSupport::TempEnvironment m_env;
};

// The expected text has no stars, because treeOf writes only ids and parents. A parent that is
// missing, is the layer itself or is not a group is cleared, and the layer stays as a top-level
// entry.
void LayerTreeTest::normalize_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("valid stays") << "bg x:g g* y" << "bg x:g g y";
    QTest::newRow("child above its group") << "g* x:g" << "x:g g";
    // "p" and "q" are gathered under their group in their old order, and "bg", which stood between
    // them, ends up below the block.
    QTest::newRow("sibling order kept") << "p:g bg q:g g*" << "bg p:g q:g g";
    QTest::newRow("self parent") << "a:a b" << "a b";
    QTest::newRow("parent is no group") << "p a:p" << "p a";
    QTest::newRow("missing parent") << "a:nope b" << "a b";
    // The entry met first in the pass is cleared; the other then validates against it.
    QTest::newRow("two-layer cycle") << "g1*:g2 g2*:g1" << "g2:g1 g1";
    // Blocks nest: g1 holds g2 and y in list order, and g2 brings x along directly beneath it.
    QTest::newRow("nested blocks") << "x:g2 g1* g2*:g1 y:g1" << "x:g2 g2:g1 y:g1 g1";
    // Two groups sharing one id cannot be placed one to one: the list stays as it was.
    QTest::newRow("duplicate group id") << "x:g g* g*" << "x:g g g";
}

void LayerTreeTest::normalize()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    Document doc;
    DocumentTestAccess::layers(doc) = parseTree(input);
    doc.normalizeTree();
    QCOMPARE(treeOf(doc), expected);
}

// The leaf of chain(levels) has exactly `levels` groups above it, so these two rows stand on
// either side of the limit of 16.
void LayerTreeTest::ancestorLimit_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("kept");
    QTest::newRow("16 ancestors") << 16 << true;
    QTest::newRow("17 ancestors") << 17 << false;
}

void LayerTreeTest::ancestorLimit()
{
    QFETCH(int, levels);
    QFETCH(bool, kept);
    Document doc;
    DocumentTestAccess::layers(doc) = chain(levels);
    doc.normalizeTree();
    const Layer *leaf = doc.layerById("leaf");
    QCOMPARE(leaf->parent.isEmpty(), !kept);
    // When the limit is passed only the leaf's link is cut, so its depth drops to 0 instead of
    // being trimmed to 16.
    QCOMPARE(doc.layerDepth("leaf"), kept ? levels : 0);
    // The section takes the first two words, the two lowest entries: the leaf stays above "bg" and
    // below the whole block of groups.
    if (!kept) // moved to the top level, in its place among the top-level entries
        QCOMPARE(treeOf(doc).section(' ', 0, 1), QStringLiteral("bg leaf"));
}

void LayerTreeTest::queries()
{
    Document doc;
    DocumentTestAccess::layers(doc) = parseTree("bg x:g2 g2*:g1 y:g1 g1* top");
    doc.normalizeTree();
    QCOMPARE(doc.layerDepth("x"), 2);
    QCOMPARE(doc.layerDepth("g1"), 0);
    // An unknown id gives 0, the same as a top-level layer, so the depth cannot tell whether a
    // layer exists.
    QCOMPARE(doc.layerDepth("missing"), 0);
    // Includes deeper levels (x is in g2, which is in g1) but not the group asked about.
    QCOMPARE(doc.descendantIds("g1"), (QSet<QString>{"x", "g2", "y"}));
    QVERIFY(doc.descendantIds("top").isEmpty());
    QCOMPARE(doc.parentGroupIndex(doc.indexOfLayer("x")), doc.indexOfLayer("g2"));
    // This query takes a list index, not an id, and answers an index out of range with -1.
    QCOMPARE(doc.parentGroupIndex(99), -1);
    QVERIFY(!doc.isLockedByAncestor("x"));
    // Locks the outermost group, so the check on x has to climb two levels, past the unlocked g2.
    DocumentTestAccess::layers(doc)[doc.indexOfLayer("g1")].locked = true;
    QVERIFY(doc.isLockedByAncestor("x"));
    QVERIFY(!doc.isLockedByAncestor("g1")); // its own flag is not an ancestor's
}

// Bounds are in canvas coordinates and cover the visible pixels, not the image rectangle. The
// three top-level cases are a group with two children, a group with nothing visible and an
// adjustment layer.
void LayerTreeTest::bounds()
{
    Document doc;
    doc.newDocument(50, 40);
    Layer a = pixelLayer("a", {10, 10}, Qt::transparent, 5, 5);
    // Together with the next pixel this spans (2, 3) to (6, 7) in the image. With the layer at (5,
    // 5) that is (7, 8) to (11, 12) on the canvas, a 5 x 5 rectangle.
    a.image.setPixel(2, 3, qRgba(255, 0, 0, 255));
    a.image.setPixel(6, 7, qRgba(255, 0, 0, 255));
    a.parent = "g";
    Layer b = pixelLayer("b", {4, 4}, Qt::green, 30, 20);
    b.parent = "g";
    b.mask = QImage(4, 4, QImage::Format_Grayscale8);
    b.mask.fill(0);
    // Row 1, column 2 is the only mask pixel above zero. With the layer at (30, 20) it lands on
    // (32, 21).
    b.mask.scanLine(1)[2] = 200;
    Layer empty = pixelLayer("empty", {6, 6}, Qt::transparent);
    empty.parent = "h";
    Layer adjust = pixelLayer("adj", {8, 8}, Qt::transparent, 1, 2);
    adjust.meta.insert("kind", "adjustment");
    DocumentTestAccess::layers(doc) = {a, b, groupLayer("g"), empty, groupLayer("h"), adjust};

    QCOMPARE(doc.layerBounds("a"), QRect(7, 8, 5, 5));
    QCOMPARE(doc.layerBounds("b"), QRect(32, 21, 1, 1)); // only the masked-in pixel
    // The union of both children, given by its two inclusive corners.
    QCOMPARE(doc.layerBounds("g"), QRect(QPoint(7, 8), QPoint(32, 21)));
    // A group whose only child is fully transparent has null bounds, just like an unknown id.
    QVERIFY(doc.layerBounds("h").isNull());
    // An adjustment layer reports its full rectangle even though its pixels are transparent.
    QCOMPARE(doc.layerBounds("adj"), QRect(1, 2, 8, 8));
    QVERIFY(doc.layerBounds("missing").isNull());

    // A disabled mask no longer limits the bounds; the cache follows the change.
    auto &layers = DocumentTestAccess::layers(doc);
    layers[1].maskEnabled = false;
    // The mask switch is not seen through the image, so the version has to be raised or the cached
    // bounds may be returned.
    doc.bumpVersion(layers[1]);
    QCOMPARE(doc.layerBounds("b"), QRect(30, 20, 4, 4));
    // New pixels under the same version still count: the image itself is compared too.
    layers[0].image.setPixel(0, 0, qRgba(0, 0, 0, 255));
    // The new pixel at image (0, 0) moves the corner to (5, 5), while the far corner stays at (11,
    // 12): 7 wide and 8 high.
    QCOMPARE(doc.layerBounds("a"), QRect(5, 5, 7, 8));
}

// After grouping, the deepest layer moved may sit at depth 15 at most. Groups in the chain have
// their number as depth, so c13 is at 13.
void LayerTreeTest::groupDepthLimit_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    // The leaf sits at depth `levels`.
    QTest::newRow("layer at depth 14") << 14 << "leaf" << true;
    QTest::newRow("layer at depth 15") << 15 << "leaf" << false;
    // Grouping a group moves its whole subtree down: the group at depth 13 holds a leaf at 14.
    QTest::newRow("group at 13 with a child") << 14 << "c13" << true;
    QTest::newRow("group at 14 with a child") << 15 << "c14" << false;
    // The new group would leave c12 at only 13, but the leaf below goes from 15 to 16, so the
    // height of the subtree decides.
    QTest::newRow("group at 12 with grandchild at 15") << 15 << "c12" << false;
}

// The commands stop at 15 while normalisation allows 16 ancestors, so a tree accepted here is not
// cut by the normalisation that follows.
void LayerTreeTest::groupDepthLimit()
{
    QFETCH(int, levels);
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    Document doc;
    DocumentTestAccess::layers(doc) = chain(levels);
    doc.normalizeTree();
    QSignalSpy notices(&doc, &Document::notice);
    const QString group = doc.groupLayers(target);
    QCOMPARE(!group.isEmpty(), accepted);
    if (!accepted) {
        // A refusal gives exactly one notice and no undo step.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("これ以上深いグループは作れません"));
        QCOMPARE(doc.undoCount(), 0);
        return;
    }
    // Nothing was cut loose by the normalisation: the leaf is one level deeper.
    QCOMPARE(doc.layerDepth("leaf"), levels + 1);
    QVERIFY(doc.layerDepth("leaf") <= 15);
}

// The new depth of the mover is that of the target plus 1, and the height of its own subtree is
// added on top. The result may not pass 15.
void LayerTreeTest::parentDepthLimit_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("mover");
    QTest::addColumn<QString>("into");
    QTest::addColumn<bool>("accepted");
    // "bg" is a plain top-level layer; "m" a top-level group holding "m1", which holds "m2".
    QTest::newRow("layer into depth 14") << 15 << "bg" << "c14" << true;
    // A chain of 16 puts the leaf at 16, which normalisation still accepts, so the setup survives
    // and only the command refuses.
    QTest::newRow("layer into depth 15") << 16 << "bg" << "c15" << false;
    QTest::newRow("group with child into depth 13") << 14 << "m1" << "c13" << true;
    QTest::newRow("group with child into depth 14") << 15 << "m1" << "c14" << false;
    // In c12 the three layers land at 13, 14 and 15; one group deeper, as in the next row, m2
    // would reach 16.
    QTest::newRow("group of height 2 into depth 12") << 13 << "m" << "c12" << true;
    QTest::newRow("group of height 2 into depth 13") << 14 << "m" << "c13" << false;
}

void LayerTreeTest::parentDepthLimit()
{
    QFETCH(int, levels);
    QFETCH(QString, mover);
    QFETCH(QString, into);
    QFETCH(bool, accepted);
    Document doc;
    QList<Layer> list = chain(levels);
    Layer m2 = pixelLayer("m2", {2, 2});
    m2.parent = "m1";
    // Children come before their groups, and the block goes above the chain at the top level.
    list << m2 << groupLayer("m1", "m") << groupLayer("m");
    DocumentTestAccess::layers(doc) = list;
    doc.normalizeTree();
    QSignalSpy notices(&doc, &Document::notice);
    QCOMPARE(doc.setParentGroup(mover, into), accepted);
    if (!accepted) {
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("これ以上深いグループは作れません"));
        return;
    }
    QCOMPARE(doc.layerById(mover)->parent, into);
    // Looks at the whole list, not just the mover: only bg, m and c0 may be without a parent, so
    // an empty parent elsewhere means a link was lost.
    for (const Layer &layer : doc.layerList()) {
        QVERIFY2(doc.layerDepth(layer.id) <= 15, qPrintable(layer.id));
        // The normalisation cut nothing loose.
        QVERIFY(layer.id == "bg" || layer.id == "m" || layer.id == "c0" || !layer.parent.isEmpty());
    }
}

// The grouped layer lies inside "outer", so the test also shows that the new group takes over that
// place in the tree instead of going to the top level.
void LayerTreeTest::groupLayersMakesGroup()
{
    Document doc;
    doc.newDocument(30, 20);
    Layer locked = pixelLayer("p", {4, 4});
    locked.locked = true;
    locked.parent = "outer";
    DocumentTestAccess::layers(doc) = {pixelLayer("bg", {30, 20}), locked, groupLayer("outer"), pixelLayer("グループ", {1, 1})};
    const QString id = doc.groupLayers("p"); // a locked layer may be grouped
    QVERIFY(!id.isEmpty());
    const Layer *group = doc.layerById(id);
    // The list already holds a layer built as "グループ", so the new group gets a number to stay
    // distinct.
    QCOMPARE(group->name, QStringLiteral("グループ 2"));
    QCOMPARE(group->blend, QStringLiteral("pass-through"));
    // The group's image has the size of the canvas, not of the 4 x 4 layer inside, and starts
    // fully transparent.
    QCOMPARE(group->image.size(), QSize(30, 20));
    QCOMPARE(group->image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(group->image.pixel(5, 5), 0u);
    QCOMPARE(group->meta, (QJsonObject{{"kind", "group"}}));
    QCOMPARE(group->parent, QStringLiteral("outer"));
    QCOMPARE(group->id.size(), 12);
    QCOMPARE(doc.activeLayerId(), id);
    // The new group stands directly above its child and inherits the child's former parent.
    QCOMPARE(treeOf(doc), "bg p:" + id + " " + id + ":outer outer グループ");
    QCOMPARE(doc.undoText(), QStringLiteral("グループ化"));
}

// The next active layer is the group's top direct child. If the group was empty it is the sibling
// below, and failing that the one above.
void LayerTreeTest::ungroupChoosesNext_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("expectedTree");
    QTest::addColumn<QString>("expectedActive");
    QTest::newRow("children move up") << "bg x:g y:g g* top" << "g" << "bg x y top" << "y";
    // "h" becomes active, not "x": only direct children count, and "x" stays inside "h".
    QTest::newRow("nested group keeps its children") << "bg x:h h*:g g* top" << "g" << "bg x:h h top" << "h";
    QTest::newRow("empty group, sibling below") << "bg g* top" << "g" << "bg top" << "bg";
    QTest::newRow("empty group at the bottom") << "g* top" << "g" << "top" << "top";
    // The children go to the parent of the dissolved group, not to the top level.
    QTest::newRow("inner group") << "x:h h*:g g*" << "h" << "x:g g" << "x";
}

void LayerTreeTest::ungroupChoosesNext()
{
    QFETCH(QString, tree);
    QFETCH(QString, group);
    QFETCH(QString, expectedTree);
    QFETCH(QString, expectedActive);
    Document doc;
    DocumentTestAccess::layers(doc) = parseTree(tree);
    QVERIFY(doc.ungroup(group));
    QCOMPARE(treeOf(doc), expectedTree);
    QCOMPARE(doc.activeLayerId(), expectedActive);
    QCOMPARE(doc.undoText(), QStringLiteral("グループ解除"));
}

void LayerTreeTest::setParentGroup()
{
    Document doc;
    DocumentTestAccess::layers(doc) = parseTree("bg x:g2 g2*:g1 y:g1 g1* top");
    doc.normalizeTree();
    // Into a group: the top child, its own children follow.
    QVERIFY(doc.setParentGroup("top", "g2"));
    QCOMPARE(treeOf(doc), QStringLiteral("bg x:g2 top:g2 g2:g1 y:g1 g1"));
    QCOMPARE(doc.undoText(), QStringLiteral("グループに入れる"));
    QVERIFY(doc.setParentGroup("g2", "")); // out: directly above its former group, with its block
    QCOMPARE(treeOf(doc), QStringLiteral("bg y:g1 g1 x:g2 top:g2 g2"));
    QCOMPARE(doc.undoText(), QStringLiteral("グループから出す"));
    QVERIFY(!doc.setParentGroup("g2", "")); // already at the top level: silent
    QVERIFY(!doc.setParentGroup("missing", "g1"));
    QVERIFY(!doc.setParentGroup("y", "g1"));
    // Only the two successful moves left an undo step; the three refused calls added none.
    QCOMPARE(doc.undoCount(), 2);
}

// A step counts siblings, not list entries: "bg" moving up once passes x, y and g together. The
// start text has no star because it is compared with the output of treeOf.
void LayerTreeTest::moveStep_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("expected");
    // Top-level siblings: bg, g (with its block x, y), top.
    const QString start = "bg x:g y:g g top";
    QTest::newRow("down past a group's block") << "top" << -1 << "bg top x:g y:g g";
    QTest::newRow("up past a group's block") << "bg" << 1 << "x:g y:g g bg top";
    QTest::newRow("group moves with its block") << "g" << 1 << "bg top x:g y:g g";
    // A delta of 5 moves x by the one place its group has left and does not carry it out of the
    // group.
    QTest::newRow("inside a group") << "x" << 5 << "bg y:g x:g g top";
    QTest::newRow("bottom sibling down") << "bg" << -1 << start;
    QTest::newRow("top sibling up") << "top" << 1 << start;
    // "y" is already the highest child, and a step does not lift it past its group.
    QTest::newRow("top child up") << "y" << 1 << start;
    QTest::newRow("delta 0") << "x" << 0 << start;
    QTest::newRow("missing") << "nope" << 1 << start;
}

void LayerTreeTest::moveStep()
{
    QFETCH(QString, id);
    QFETCH(int, delta);
    QFETCH(QString, expected);
    Document doc;
    DocumentTestAccess::layers(doc) = parseTree("bg x:g y:g g* top");
    QSignalSpy notices(&doc, &Document::notice);
    const QString before = treeOf(doc);
    const bool moved = doc.moveStep(id, delta);
    QCOMPARE(treeOf(doc), expected);
    // The return value must agree with the tree: true only if the order really changed. The undo
    // count follows the same rule.
    QCOMPARE(moved, expected != before);
    QCOMPARE(doc.undoCount(), moved ? 1 : 0);
    QCOMPARE(notices.size(), 0);
}

// "above" names the layer that must end up directly below the new one.
void LayerTreeTest::insertRelative_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("collapsed");
    QTest::addColumn<QString>("expectedParent");
    QTest::addColumn<QString>("above");
    QTest::newRow("above a plain layer") << "bg" << false << "" << "bg";
    QTest::newRow("above a child") << "x" << false << "g" << "x";
    // The new layer becomes a child of the active group and goes right under it, so the old top
    // child x lies directly below.
    QTest::newRow("expanded group: top child") << "g" << false << "g" << "x";
    // With the group collapsed the new layer goes above it, at the group's own level.
    QTest::newRow("collapsed group: above it") << "g" << true << "" << "g";
    QTest::newRow("no active layer: on top") << "" << false << "" << "top";
}

void LayerTreeTest::insertRelative()
{
    QFETCH(QString, active);
    QFETCH(bool, collapsed);
    QFETCH(QString, expectedParent);
    QFETCH(QString, above);
    Document doc;
    QList<Layer> list = parseTree("bg x:g g* top");
    // Entry 2 of the parsed list is the group g.
    if (collapsed)
        list[2].meta.insert("collapsed", true);
    DocumentTestAccess::layers(doc) = list;
    DocumentTestAccess::activeId(doc) = active;
    const QString id = doc.addLayer();
    const Layer *added = doc.layerById(id);
    QCOMPARE(added->parent, expectedParent);
    // Both indexes are taken after the insertion. The reference layer lies below the new one, so
    // its own index has not shifted.
    QCOMPARE(doc.indexOfLayer(id), doc.indexOfLayer(above) + 1);
    QCOMPARE(doc.activeLayerId(), id);
}

void LayerTreeTest::groupList()
{
    Document doc;
    DocumentTestAccess::layers(doc) = parseTree("bg x:g2 g2*:g1 g1* top h*");
    const QVariantList groups = doc.groupList();
    QCOMPARE(groups.size(), 3);
    // The list starts with the topmost group, the reverse of the layer order, and leaves out pixel
    // layers.
    QCOMPARE(groups.at(0).toMap().value("id").toString(), QStringLiteral("h"));
    QCOMPARE(groups.at(1).toMap().value("id").toString(), QStringLiteral("g1"));
    QCOMPARE(groups.at(2).toMap().value("id").toString(), QStringLiteral("g2"));
    QCOMPARE(groups.at(2).toMap().value("depth").toInt(), 1);
    QCOMPARE(groups.at(2).toMap().value("name").toString(), QStringLiteral("g2"));
}

// The command text is a verb followed by ids separated by spaces; refusals() splits it and picks
// the call from the first word. "parent" takes the mover first, then the group.
void LayerTreeTest::refusals_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("notice");
    QTest::newRow("group nothing") << "group missing" << "レイヤーを選択してください";
    QTest::newRow("ungroup a plain layer") << "ungroup x" << "グループを選択してください";
    QTest::newRow("ungroup nothing") << "ungroup missing" << "グループを選択してください";
    QTest::newRow("into a plain layer") << "parent top x" << "グループが見つかりません";
    QTest::newRow("into a missing group") << "parent top nope" << "グループが見つかりません";
    // g2 lies inside g1, so accepting this would close a cycle.
    QTest::newRow("group into its child") << "parent g1 g2" << "グループを自分の中には入れられません";
    QTest::newRow("group into itself") << "parent g1 g1" << "グループを自分の中には入れられません";
}

void LayerTreeTest::refusals()
{
    QFETCH(QString, command);
    QFETCH(QString, notice);
    Document doc;
    DocumentTestAccess::layers(doc) = parseTree("bg x:g2 g2*:g1 g1* top");
    // The active id matches no layer, so an unknown target cannot be covered up by falling back on
    // a real active layer.
    DocumentTestAccess::activeId(doc) = "missing";
    const QString before = treeOf(doc);
    const int revision = doc.currentRevision();
    QSignalSpy notices(&doc, &Document::notice);
    const QStringList words = command.split(' ');
    if (words.at(0) == "group")
        QVERIFY(doc.groupLayers(words.at(1)).isEmpty());
    else if (words.at(0) == "ungroup")
        QVERIFY(!doc.ungroup(words.at(1)));
    else
        QVERIFY(!doc.setParentGroup(words.at(1), words.at(2)));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), notice);
    QCOMPARE(treeOf(doc), before);
    QCOMPARE(doc.undoCount(), 0);
    // The revision is compared as well as the undo count, so a refusal must not mark the document
    // as changed.
    QCOMPARE(doc.currentRevision(), revision);
}

QTEST_MAIN(LayerTreeTest)
#include "tst_layertree.moc"

/*
 * Checks the layer commands of Canvas::Document: adding, inserting, duplicating, removing, moving,
 * editing, masking and transforming layers. A test that needs a document builds its own, either
 * layer by layer through DocumentTestAccess or with buildFixture(), then runs a command and
 * compares the layers, the undo history and the signals with what it expects. Commands that must
 * change nothing fall into two tables: refusals() expects one notice for the user, silentNoOps()
 * expects none. Both compare a snapshot from before the call with one taken after it.
 */
#include "document/document.h"
#include "documentstate.h"
#include "raster/masks.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QtTest>

#include <functional>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::groupLayer;
using TestSupport::patternLayer;
using TestSupport::pixelLayer;
using TestSupport::SignalRecorder;
using TestSupport::stateDifference;
using TestSupport::treeOf;

// Qt Test runs the private slots as test functions, so a new test has to be declared here as well
// as defined below. A slot whose name ends in _data fills the table for the slot without that
// suffix, which then runs once for each row.
class LayerCommandsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test function. QSettings and the application
    // folders of QStandardPaths take these two names as their defaults, so they are set before a
    // test creates a Document.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void addLayerNames();
    void addLayerPipeline();
    void insertImageLayer();
    void duplicateNestedGroup();
    void removeLayer();
    void moveLayerKeepsTree();
    void setLayerValues_data();
    void setLayerValues();
    void setLayerOnLockedLayer();
    void collapsedSkipsHistory();
    void addMaskFromSelection();
    void removeMask_data();
    void removeMask();
    void invertMask();
    void transformPixels_data();
    void transformPixels();
    void transformCarriesMask();
    void transformGroup();
    void transformGroupWithLockedMember();
    void refusals_data();
    void refusals();
    void silentNoOps_data();
    void silentNoOps();
    void layerIdForm_data();
    void layerIdForm();

private:
    // As a member of the test object it is constructed before initTestCase() runs and lives until
    // the last test is over.
    TestSupport::TempEnvironment m_env;
};

// A missing, empty or blank name falls back to the default one, which gets a number when it is
// already taken. addLayer() returns the id of the new layer, and layerById() turns that into the
// layer whose name is compared.
void LayerCommandsTest::addLayerNames()
{
    Document doc;
    doc.newDocument(20, 10);
    QCOMPARE(doc.layerById(doc.addLayer())->name, QStringLiteral("レイヤー"));
    QCOMPARE(doc.layerById(doc.addLayer(""))->name, QStringLiteral("レイヤー 2"));
    QCOMPARE(doc.layerById(doc.addLayer("   "))->name, QStringLiteral("レイヤー 3"));
    // A given name is trimmed and used as it is, even when another layer has it.
    QCOMPARE(doc.layerById(doc.addLayer("  レイヤー  "))->name, QStringLiteral("レイヤー"));
    // Long names are cut, not refused: of the 100 characters given, the first 80 remain.
    QCOMPARE(doc.layerById(doc.addLayer(QString(100, QChar(u'あ'))))->name, QString(80, QChar(u'あ')));
    // One entry for each of the five addLayer() calls; newDocument() itself leaves nothing to
    // undo.
    QCOMPARE(doc.undoCount(), 5);
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーを追加"));
}

// Follows a single addLayer() from its signals to the finished layer: its size, pixel format,
// colour, place in the list and id.
void LayerCommandsTest::addLayerPipeline()
{
    Document doc;
    doc.newDocument(20, 10);
    const QString bottom = doc.activeLayerId();
    // Attached after newDocument(), so the list holds the signals of addLayer() alone. The
    // comparison below is exact: an extra, missing or reordered signal makes it fail.
    SignalRecorder rec(&doc);
    const QString id = doc.addLayer("赤", QColor(255, 0, 0, 128));
    QCOMPARE(rec.names(), (QStringList{"structureChanged", "pixelsChanged", "revisionChanged", "tabsChanged",
                                       "historyChanged"}));
    const Layer *layer = doc.layerById(id);
    QCOMPARE(layer->image.size(), QSize(20, 10));
    QCOMPARE(layer->image.format(), QImage::Format_ARGB32_Premultiplied);
    // Premultiplying scales the colour channels but leaves alpha as it is, so the 128 of the fill
    // colour has to come back unchanged.
    QCOMPARE(qAlpha(layer->image.pixel(3, 3)), 128);
    QCOMPARE(doc.indexOfLayer(id), doc.indexOfLayer(bottom) + 1);
    QCOMPARE(doc.activeLayerId(), id);
    // Ids made here have 12 characters, well inside the limit of 64 that layerIdForm() checks.
    QCOMPARE(id.size(), 12);
}

// The arguments after the image are position, mask, meta values, the id of the layer to insert
// above, visibility and undo label. The checks below show the effect of each, and what happens
// when one is left empty.
void LayerCommandsTest::insertImageLayer()
{
    Document doc;
    doc.newDocument(20, 10);
    // RGB32 differs from the format layers are kept in, so the format check below proves that the
    // image was converted on the way in.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QImage mask = TestSupport::rampMask(QSize(4, 3));
    // A null image yields an empty id and no undo entry, even though a name and a label are given.
    QVERIFY(doc.insertImageLayer("貼り付け", QImage(), {}, {}, {}, {}, true, "x").isEmpty());
    QCOMPARE(doc.undoCount(), 0);

    const QString first = doc.insertImageLayer("貼り付け", image, {2, 1}, mask, {{"kind", "image"}}, {}, true, {});
    const Layer *layer = doc.layerById(first);
    QCOMPARE(layer->image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(QPoint(layer->x, layer->y), QPoint(2, 1));
    QCOMPARE(layer->mask, mask);
    QCOMPARE(layer->meta.value("kind").toString(), QStringLiteral("image"));
    QCOMPARE(doc.undoText(), QStringLiteral("貼り付け")); // the name when there is no label

    // A mask of another size is dropped; the name is made unique.
    const QString second = doc.insertImageLayer("貼り付け", image, {}, TestSupport::rampMask(QSize(5, 3)), {}, first,
                                                false, "画像を配置");
    QVERIFY(doc.layerById(second)->mask.isNull());
    QCOMPARE(doc.layerById(second)->name, QStringLiteral("貼り付け 2"));
    QVERIFY(!doc.layerById(second)->visible);
    // The sixth argument named the first layer, so the new one lands directly above it.
    QCOMPARE(doc.indexOfLayer(second), doc.indexOfLayer(first) + 1);
    QCOMPARE(doc.undoText(), QStringLiteral("画像を配置"));

    // Inside a compound step the caller's entry is the only one.
    doc.beginCompound("まとめて");
    doc.insertImageLayer("a", image, {}, {}, {}, {}, true, {});
    doc.insertImageLayer("b", image, {}, {}, {}, {}, true, {});
    doc.endCompound();
    // Two single insertions made two entries and the compound step adds one for both of its
    // insertions: 2 + 1 = 3.
    QCOMPARE(doc.undoCount(), 3);
}

// Duplicates a group that contains another group, and checks that the copies refer to each other
// and not to the originals.
void LayerCommandsTest::duplicateNestedGroup()
{
    Document doc;
    doc.newDocument(20, 10);
    Layer x = patternLayer("x", {4, 4});
    x.parent = "g2";
    Layer lockedInner = groupLayer("g2", "g1");
    lockedInner.locked = true;
    Layer y = pixelLayer("y", {3, 3});
    y.parent = "g1";
    Layer outer = groupLayer("g1");
    outer.locked = true;
    outer.version = 7;
    // The list runs from bottom to top and a group follows its members. Here x belongs to g2,
    // while g2 and y belong to g1, so the block of g1 covers indexes 1 to 4.
    DocumentTestAccess::layers(doc) = {pixelLayer("bg", {20, 10}), x, lockedInner, y, outer, pixelLayer("top", {1, 1})};

    const QString copy = doc.duplicateLayer("g1");
    QCOMPARE(doc.undoText(), QStringLiteral("グループを複製"));
    QCOMPARE(doc.activeLayerId(), copy);
    const QList<Layer> &list = doc.layerList();
    // Six layers plus copies of x, g2, y and g1 make ten. The copies take indexes 5 to 8, which
    // pushes top from 5 to 9.
    QCOMPARE(list.size(), 10);
    // The copies form their own block directly above the original group.
    QCOMPARE(list.at(4).id, QStringLiteral("g1"));
    QCOMPARE(list.at(8).id, copy);
    QCOMPARE(list.at(9).id, QStringLiteral("top"));
    const Layer &copyX = list.at(5), &copyG2 = list.at(6), &copyY = list.at(7), &copyG1 = list.at(8);
    QSet<QString> ids;
    for (const Layer &l : list)
        ids.insert(l.id);
    // The set drops duplicates, so a size of 10 means that no copy shares an id with an original
    // or with another copy.
    QCOMPARE(ids.size(), 10);
    // The parent links must be rewritten to the new ids. If copyX still named g2, it would belong
    // to the original group.
    QCOMPARE(copyX.parent, copyG2.id);
    QCOMPARE(copyG2.parent, copyG1.id);
    QCOMPARE(copyY.parent, copyG1.id);
    QVERIFY(copyG1.parent.isEmpty());
    QCOMPARE(copyX.image, x.image);
    QCOMPARE(copyG1.name, QStringLiteral("g1 のコピー"));
    // Only the outermost copy is renamed and unlocked. The inner group keeps its name and its
    // lock, as the next two checks show.
    QVERIFY(!copyG1.locked);
    QCOMPARE(copyG2.name, QStringLiteral("g2"));
    QVERIFY(copyG2.locked);
    QCOMPARE(copyG1.version, 7);
    QCOMPARE(doc.layerById("x")->parent, QStringLiteral("g2")); // the originals are untouched

    // y can be duplicated although its group g1 is locked. The second copy is numbered because the
    // first already has the plain copy name.
    QCOMPARE(doc.layerById(doc.duplicateLayer("y"))->name, QStringLiteral("y のコピー"));
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーを複製"));
    QCOMPARE(doc.layerById(doc.duplicateLayer("y"))->name, QStringLiteral("y のコピー 2"));
}

// Checks which layers go with a removed one and which layer becomes active afterwards.
void LayerCommandsTest::removeLayer()
{
    Document doc;
    doc.newDocument(20, 10);
    Layer x = pixelLayer("x", {2, 2});
    x.parent = "g";
    DocumentTestAccess::layers(doc) = {pixelLayer("bg", {20, 10}), x, groupLayer("g"), pixelLayer("top", {2, 2})};
    // The active layer sits inside the group about to be removed, so the removal has to choose a
    // new one.
    DocumentTestAccess::activeId(doc) = "x";
    QVERIFY(doc.removeLayer("g")); // the whole subtree goes
    QCOMPARE(treeOf(doc), QStringLiteral("bg top"));
    QCOMPARE(doc.activeLayerId(), QStringLiteral("bg")); // the nearest layer below
    QCOMPARE(doc.undoText(), QStringLiteral("グループを削除"));

    // Now the active layer is not the one being removed, so the choice must stay as it is.
    // Removing bg is allowed because top, another pixel layer, remains.
    DocumentTestAccess::activeId(doc) = "top";
    QVERIFY(doc.removeLayer("bg"));
    QCOMPARE(doc.activeLayerId(), QStringLiteral("top")); // still there
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーを削除"));

    // Locked layers can be removed.
    DocumentTestAccess::layers(doc) = {pixelLayer("bottom", {1, 1}), pixelLayer("top", {1, 1})};
    DocumentTestAccess::layers(doc)[0].locked = true;
    DocumentTestAccess::activeId(doc) = "bottom";
    // An empty id stands for the active layer, here the locked one at the bottom.
    QVERIFY(doc.removeLayer(""));
    QCOMPARE(doc.activeLayerId(), QStringLiteral("top")); // nothing below: the top layer
}

// A move gives a target index in the flat list, but the result must still be a valid tree with the
// members of a group next to it. treeOf() writes the ids from bottom to top, with the parent after
// a colon.
void LayerCommandsTest::moveLayerKeepsTree()
{
    Document doc;
    DocumentTestAccess::layers(doc) = {pixelLayer("bg", {1, 1}), pixelLayer("x", {1, 1}), groupLayer("g"),
                                       pixelLayer("top", {1, 1})};
    DocumentTestAccess::layers(doc)[1].parent = "g";
    QVERIFY(doc.moveLayer("top", -5)); // clamped to the bottom
    QCOMPARE(treeOf(doc), QStringLiteral("top bg x:g g"));
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーの順番を変更"));
    // Moving a child out of its block: its parent stays, the tree puts it back beside its siblings.
    QVERIFY(doc.moveLayer("x", 3));
    QCOMPARE(treeOf(doc), QStringLiteral("top bg x:g g"));
    // Asking for index 2, where x already is, returns false, as does an id that no layer has.
    QVERIFY(!doc.moveLayer("x", 2)); // already there
    QVERIFY(!doc.moveLayer("nope", 0));
}

// Each row holds a key, the value to set, the undo label expected and a check written as
// field=text. An empty label marks a row where setLayer() must report no change.
void LayerCommandsTest::setLayerValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("check");
    QTest::newRow("name") << "name" << QVariant("  新しい名前  ") << "レイヤー名を変更" << "name=新しい名前";
    // The same limit as in addLayer(): 90 letters are cut to 80.
    QTest::newRow("long name") << "name" << QVariant(QString(90, 'n')) << "レイヤー名を変更" << "name=" + QString(80, 'n');
    QTest::newRow("hide") << "visible" << QVariant(false) << "レイヤーを非表示" << "visible=false";
    QTest::newRow("lock") << "locked" << QVariant(true) << "レイヤーをロック" << "locked=true";
    QTest::newRow("opacity clamped") << "opacity" << QVariant(1.5) << "" << "";
    QTest::newRow("opacity") << "opacity" << QVariant(0.25) << "不透明度を変更" << "opacity=0.25";
    // Values outside 0 to 1 are clamped, not refused, so -2 is stored as 0 and counts as a real
    // change.
    QTest::newRow("opacity below 0") << "opacity" << QVariant(-2) << "不透明度を変更" << "opacity=0";
    QTest::newRow("blend") << "blend" << QVariant("screen") << "合成モードを変更" << "blend=screen";
    QTest::newRow("clip") << "clip" << QVariant(true) << "クリッピングマスクを作成" << "clip=true";
    QTest::newRow("mask off") << "maskEnabled" << QVariant(false) << "マスクを無効化" << "maskEnabled=false";
    QTest::newRow("x") << "x" << QVariant(-7) << "レイヤーを移動" << "x=-7";
    QTest::newRow("y") << "y" << QVariant(12) << "レイヤーを移動" << "y=12";
}

// Sets one value on layer a and reads it back through active(), the map describing the active
// layer. The rows therefore rely on a being active in the fixture.
void LayerCommandsTest::setLayerValues()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, label);
    QFETCH(QString, check);
    Document doc;
    TestSupport::buildFixture(doc);
    const int version = doc.layerById("a")->version;
    const bool changed = doc.setLayer("a", key, value);
    QCOMPARE(changed, !label.isEmpty()); // an opacity of 1.5 is 1.0, which it already is
    // The row without a label ends here, since there is neither an undo entry nor a new value to
    // compare.
    if (!changed) {
        QCOMPARE(doc.undoCount(), 0);
        return;
    }
    QCOMPARE(doc.undoText(), label);
    const QVariantMap active = doc.active();
    // Splits the check at its first equals sign: opacity=0.25 becomes the field opacity and the
    // text 0.25. Comparing as text lets one column serve strings, numbers and booleans.
    const QString field = check.section('=', 0, 0), expected = check.section('=', 1);
    QCOMPARE(active.value(field).toString(), expected);
    QCOMPARE(doc.layerById("a")->version, version); // no pixel changed
}

// A lock still allows changes to visibility, name and the lock itself, but refuses opacity and
// blend mode, each with a notice.
void LayerCommandsTest::setLayerOnLockedLayer()
{
    Document doc;
    TestSupport::buildFixture(doc);
    DocumentTestAccess::layers(doc)[doc.indexOfLayer("t")].locked = true;
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.setLayer("t", "visible", false));
    QVERIFY(doc.setLayer("t", "name", "上"));
    QVERIFY(!doc.setLayer("t", "opacity", 0.5));
    QVERIFY(!doc.setLayer("t", "blend", "normal")); // refused before the no-op test
    QCOMPARE(notices.size(), 2);
    // The notice quotes the name set two calls earlier, so it is built from the current name and
    // not from the id t.
    QCOMPARE(notices.at(0).first().toString(), QStringLiteral("「上」はロックされています"));
    QVERIFY(doc.setLayer("t", "locked", false));
    QCOMPARE(doc.undoText(), QStringLiteral("ロックを解除"));
    // The same call that was refused above succeeds once the lock is gone.
    QVERIFY(doc.setLayer("t", "opacity", 0.5));
}

// Folding a group is kept in its meta values but is not an edit of the document: it makes no undo
// entry, leaves the revision alone and does not mark the document as changed.
void LayerCommandsTest::collapsedSkipsHistory()
{
    Document doc;
    TestSupport::buildFixture(doc);
    // The lock is set to show that folding works on a locked group too.
    DocumentTestAccess::layers(doc)[doc.indexOfLayer("g")].locked = true;
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    QVERIFY(doc.setLayer("g", "collapsed", true));
    // structureChanged alone is enough for the layer list to update. A historyChanged or
    // revisionChanged here would mean that folding had been treated as an edit.
    QCOMPARE(rec.names(), QStringList{"structureChanged"});
    QCOMPARE(doc.layerById("g")->meta.value("collapsed").toBool(), true);
    QCOMPARE(doc.layerModelObject()->rowCount(), 3); // a and b are folded away
    QVERIFY(!doc.setLayer("g", "collapsed", true));
    QVERIFY(!doc.setLayer("a", "collapsed", true)); // not a group
    QVERIFY(doc.setLayer("g", "collapsed", false));
    // Unfolding removes the key instead of storing false, so an open group has no trace of having
    // been folded.
    QVERIFY(!doc.layerById("g")->meta.contains("collapsed"));
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);
    QVERIFY(!doc.isDirty());
}

// A mask made from the selection has the size of the layer, so selection values must be shifted
// from canvas to layer coordinates, and what lies off the canvas becomes 0.
void LayerCommandsTest::addMaskFromSelection()
{
    Document doc;
    doc.newDocument(10, 8);
    QImage selection(10, 8, QImage::Format_Grayscale8);
    // Each pixel gets its own value, from 0 to 9 * 10 + 7 = 97, so a mask value tells exactly
    // which canvas pixel it was read from.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            selection.scanLine(y)[x] = uchar(x * 10 + y);
    DocumentTestAccess::selection(doc) = selection;
    // The layer hangs over the top-left corner of the canvas.
    DocumentTestAccess::layers(doc) = {pixelLayer("p", {4, 3}, Qt::red, -2, -1), pixelLayer("q", {2, 2})};
    const int version = doc.layerById("p")->version;
    QVERIFY(doc.addMask("p", true));
    const Layer *p = doc.layerById("p");
    QCOMPARE(p->mask.format(), QImage::Format_Grayscale8);
    QCOMPARE(p->mask.size(), QSize(4, 3));
    QVERIFY(p->maskEnabled);
    QVERIFY(p->version != version);
    QCOMPARE(int(p->mask.constScanLine(0)[3]), 0);       // canvas (1, -1): outside
    QCOMPARE(int(p->mask.constScanLine(1)[1]), 0);       // canvas (-1, 0): outside
    // The layer starts at (-2, -1), so its pixel (2, 2) lies on canvas pixel (0, 1), and the next
    // one on (1, 1). Their values are 1 and 11.
    QCOMPARE(int(p->mask.constScanLine(2)[2]), 0 * 10 + 1);
    QCOMPARE(int(p->mask.constScanLine(2)[3]), 1 * 10 + 1);
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーマスクを追加"));

    QVERIFY(doc.addMask("q", false)); // a full mask despite the selection
    QCOMPARE(doc.layerById("q")->mask, Canvas::filledMask(QSize(2, 2), 255));
    DocumentTestAccess::selection(doc) = QImage();
    // The mask has to go first, because addMask() refuses a layer that already has one.
    QVERIFY(doc.removeMask("q", false));
    // With no selection to read from, the result is again a mask that hides nothing.
    QVERIFY(doc.addMask("q"));
    QCOMPARE(doc.layerById("q")->mask, Canvas::filledMask(QSize(2, 2), 255));
}

// Applying a mask works it into the alpha of the image, deleting it leaves the image alone. A
// disabled mask has no effect on the picture, so applying it must not change pixels either.
void LayerCommandsTest::removeMask_data()
{
    QTest::addColumn<bool>("apply");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("pixelsChange");
    QTest::addColumn<QString>("label");
    QTest::newRow("delete") << false << true << false << "マスクを削除";
    QTest::newRow("apply") << true << true << true << "マスクを適用";
    QTest::newRow("apply a disabled mask") << true << false << false << "マスクを適用";
}

void LayerCommandsTest::removeMask()
{
    QFETCH(bool, apply);
    QFETCH(bool, enabled);
    QFETCH(bool, pixelsChange);
    QFETCH(QString, label);
    Document doc;
    TestSupport::buildFixture(doc);
    auto &layers = DocumentTestAccess::layers(doc);
    // Index 1 is layer a in the fixture, the same layer that is addressed by its id further down.
    layers[1].maskEnabled = enabled;
    // A QImage shares its data until one side is written to, so this copy keeps the old pixels
    // while the command edits the layer.
    const QImage before = layers[1].image;
    QVERIFY(doc.removeMask("a", apply));
    const Layer *a = doc.layerById("a");
    QVERIFY(a->mask.isNull());
    QCOMPARE(doc.undoText(), label);
    QCOMPARE(a->image != before, pixelsChange);
    if (pixelsChange) {
        QCOMPARE(qAlpha(a->image.pixel(0, 0)), 0);   // the ramp starts at 0
        QCOMPARE(qAlpha(a->image.pixel(9, 0)), 255); // and ends at 255
    }
}

// Every value v of the mask becomes 255 - v; the test compares row 3 pixel by pixel. The old mask
// is held by value, so the command cannot change it.
void LayerCommandsTest::invertMask()
{
    Document doc;
    TestSupport::buildFixture(doc);
    const QImage before = doc.layerById("a")->mask;
    QVERIFY(doc.invertMask("a"));
    const QImage after = doc.layerById("a")->mask;
    for (int x = 0; x < before.width(); ++x)
        QCOMPARE(int(after.constScanLine(3)[x]), 255 - before.constScanLine(3)[x]);
    QCOMPARE(doc.undoText(), QStringLiteral("マスクを反転"));
}

// All rows transform the same 10 x 6 pattern. The colour expected at the top left tells which
// corner ended up there, which separates the two flips from each other and from a turn.
void LayerCommandsTest::transformPixels_data()
{
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<bool>("flipH");
    QTest::addColumn<bool>("flipV");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("topLeft");
    // The pattern: red top left, green top right, yellow bottom left, blue bottom right.
    QTest::newRow("flip horizontally") << 1.0 << 1.0 << 0.0 << true << false << QSize(10, 6) << qRgb(0, 255, 0);
    QTest::newRow("flip vertically") << 1.0 << 1.0 << 0.0 << false << true << QSize(10, 6) << qRgb(255, 255, 0);
    QTest::newRow("both flips") << 1.0 << 1.0 << 0.0 << true << true << QSize(10, 6) << qRgb(0, 0, 255);
    QTest::newRow("double") << 2.0 << 2.0 << 0.0 << false << false << QSize(20, 12) << qRgb(255, 0, 0);
    // A positive angle turns clockwise: the yellow bottom left corner moves to the top left, and
    // the size changes from 10 x 6 to 6 x 10.
    QTest::newRow("quarter turn") << 1.0 << 1.0 << 90.0 << false << false << QSize(6, 10) << qRgb(255, 255, 0);
    // The largest scale accepted, giving 10 * 50 = 500 pixels of width. refusals_data() has 50.5
    // as a value beyond it.
    QTest::newRow("exactly 50") << 50.0 << 1.0 << 0.0 << false << false << QSize(500, 6) << qRgb(255, 0, 0);
}

// Transforms one layer and checks size, orientation and position. The centre stays fixed, so the
// offset has to change with the size: the quarter turn gives 6 x 10 at (17, 15), the double size
// 20 x 12 at (10, 14).
void LayerCommandsTest::transformPixels()
{
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    QFETCH(double, rotation);
    QFETCH(bool, flipH);
    QFETCH(bool, flipV);
    QFETCH(QSize, size);
    QFETCH(QRgb, topLeft);
    Document doc;
    doc.newDocument(40, 40);
    // At (15, 17) with 10 x 6 pixels, the centre of the layer is (15 + 5, 17 + 3) = (20, 20).
    DocumentTestAccess::layers(doc) = {patternLayer("p", {10, 6}, 15, 17)};
    DocumentTestAccess::activeId(doc) = "p";
    const int version = doc.layerById("p")->version;
    const QImage original = doc.layerById("p")->image;
    // The empty id selects the active layer, which is p.
    QVERIFY(doc.transformLayer("", scaleX, scaleY, rotation, flipH, flipV));
    const Layer *p = doc.layerById("p");
    QCOMPARE(p->image.size(), size);
    QCOMPARE(p->image.pixel(1, 1), topLeft);
    // A flip moves pixels without resampling them.
    if (scaleX == 1.0 && scaleY == 1.0 && rotation == 0.0)
        QCOMPARE(p->image, original.convertToFormat(QImage::Format_ARGB32_Premultiplied).mirrored(flipH, flipV));
    // Turned about the centre (20, 20) of the old rectangle.
    QCOMPARE(QRectF(QPointF(p->x, p->y), QSizeF(p->image.size())).center(), QPointF(20, 20));
    QVERIFY(p->version != version);
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーを変形"));
}

// The mask must be turned together with the image. A turn by 45 degrees makes the bounding box
// about 10 * 1.41 = 14 pixels wide and high, and the mask needs a value for the new corners too.
void LayerCommandsTest::transformCarriesMask()
{
    Document doc;
    doc.newDocument(40, 40);
    Layer p = patternLayer("p", {10, 10}, 10, 10);
    p.mask = Canvas::filledMask(QSize(10, 10), 0); // everything hidden
    DocumentTestAccess::layers(doc) = {p};
    QVERIFY(doc.transformLayer("p", 1, 1, 45));
    const Layer *turned = doc.layerById("p");
    QCOMPARE(turned->mask.size(), turned->image.size());
    // The corners the turn adds are revealed, the old area stays hidden.
    QCOMPARE(int(turned->mask.constScanLine(0)[0]), 255);
    // The bounding box is square, so one middle index serves for both row and column.
    const int c = turned->mask.width() / 2;
    QCOMPARE(int(turned->mask.constScanLine(c)[c]), 0);
}

// Transforming a group changes its members as one picture: each is scaled itself and also moved
// relative to the common centre, all in a single undo step.
void LayerCommandsTest::transformGroup()
{
    Document doc;
    doc.newDocument(100, 100);
    Layer left = pixelLayer("l", {10, 10}, Qt::red, 10, 45);
    left.parent = "g";
    Layer right = pixelLayer("r", {10, 10}, Qt::blue, 80, 45);
    right.parent = "g";
    Layer adjust = pixelLayer("adj", {100, 100}, Qt::transparent);
    adjust.parent = "g";
    adjust.meta.insert("kind", "adjustment");
    Layer group = groupLayer("g");
    DocumentTestAccess::layers(doc) = {pixelLayer("bg", {100, 100}), left, right, adjust, group};
    // Content bounds: (10, 45) to (90, 55), centre (50, 50). Each layer doubles about its own
    // centre, and the centres move away from (50, 50) by the same factor: 15 -> -20, 85 -> 120.
    QVERIFY(doc.transformLayer("g", 2, 2, 0));
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("グループを変形"));
    const Layer *l = doc.layerById("l"), *r = doc.layerById("r");
    // The new centre is 50 + 2 * (15 - 50) = -20 across and stays 50 down. Half of the new size of
    // 20 is taken off each, which gives (-30, 40). For r, 120 - 10 gives 110.
    QCOMPARE(QRect(l->x, l->y, l->image.width(), l->image.height()), QRect(-30, 40, 20, 20));
    QCOMPARE(QRect(r->x, r->y, r->image.width(), r->image.height()), QRect(110, 40, 20, 20));
    QCOMPARE(doc.layerById("adj")->image.size(), QSize(100, 100)); // adjustment layers stay
    QCOMPARE(doc.layerById("g")->blend, QStringLiteral("pass-through"));
    // One undo restores the members. The layer is looked up again afterwards, since the pointers
    // taken before the undo may no longer be valid.
    doc.undo();
    QCOMPARE(doc.layerById("l")->x, 10);
}

// One locked member stops the transform of the whole group. The unlocked a comes before b in the
// list, so the state check would catch a version that changes a before it notices the lock.
void LayerCommandsTest::transformGroupWithLockedMember()
{
    Document doc;
    doc.newDocument(50, 50);
    Layer a = pixelLayer("a", {10, 10}, Qt::red, 5, 5);
    a.parent = "g";
    Layer b = pixelLayer("b", {10, 10}, Qt::blue, 30, 30);
    b.parent = "g";
    b.locked = true;
    DocumentTestAccess::layers(doc) = {pixelLayer("bg", {50, 50}), a, b, groupLayer("g")};
    DocumentTestAccess::activeId(doc) = "a";
    // Puts one real entry into the history, so the checks at the end can tell that the refused
    // transform neither added an entry nor took this one away.
    QVERIFY(doc.setLayer("bg", "visible", false));
    const Document::HistoryState before = doc.snapshotState();
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.transformLayer("g", 2, 2, 0));
    QCOMPARE(notices.last().first().toString(), QStringLiteral("「b」はロックされています"));
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーを非表示"));
}

// The first word of a command picks the call and the second usually names the layer. After
// transform come the two scales and the angle; without them refusals() uses 2, 2 and 0.
void LayerCommandsTest::refusals_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("notice");
    QTest::newRow("remove the last pixel layer") << "remove only" << "最後のレイヤーは削除できません";
    QTest::newRow("mask twice") << "addMask a" << "このレイヤーにはすでにマスクがあります";
    QTest::newRow("mask on a locked layer") << "addMask locked" << "「locked」はロックされています";
    // The layer inner has no lock of its own, so the notice names the enclosing group as the
    // reason.
    QTest::newRow("mask in a locked group") << "addMask inner" << "「inner」の入っているグループがロックされています";
    QTest::newRow("invert without active layer") << "invertMask" << "レイヤーを選択してください";
    QTest::newRow("opacity of a locked layer") << "opacity locked" << "「locked」はロックされています";
    // This group does have a member, but that layer is fully transparent, so there is no content
    // to take bounds from.
    QTest::newRow("transform an empty group") << "transform empty" << "グループの中に画像がありません";
    QTest::newRow("scale 0.001") << "transform a 0.001 1 0" << "拡大率が不正です";
    QTest::newRow("scale above 50") << "transform a 1 50.5 0" << "拡大率が不正です";
    QTest::newRow("scale not a number") << "transform a nan 1 0" << "拡大率が不正です";
    QTest::newRow("group scale") << "transform g 0 1 0" << "拡大率が不正です";
    // The product of the scales passes, the result would still round to no pixel at all.
    QTest::newRow("collapsing scale") << "transform tiny 0.01 1 0" << "拡大率が不正です";
    // 400 * 50 = 20000 pixels a side makes 400 million in all, more than 2^28, which is about 268
    // million. Each scale alone is within its limit.
    QTest::newRow("50 x 50 on 400 x 400") << "transform big 50 50 0" << "変形後の画像が大きすぎます";
    // 16000 x 16000 fits below 2^28 pixels; turned by 45 degrees its bounding box does not.
    QTest::newRow("turned out of bounds") << "transform big 40 40 45" << "変形後の画像が大きすぎます";
    // Addressed directly, an adjustment layer is refused with a notice; as a member of a group it
    // is skipped, as transformGroup() shows.
    QTest::newRow("adjustment layer") << "transform adj 2 2 0" << "調整レイヤーは変形できません";
    QTest::newRow("locked layer") << "transform locked 2 2 0" << "「locked」はロックされています";
}

// Each refused command must return false, give exactly one notice and leave layers, history and
// revision as they were.
void LayerCommandsTest::refusals()
{
    QFETCH(QString, command);
    QFETCH(QString, notice);
    Document doc;
    doc.newDocument(50, 40);
    Layer a = patternLayer("a", {10, 10});
    a.mask = Canvas::filledMask(QSize(10, 10), 255);
    Layer locked = pixelLayer("locked", {4, 4});
    locked.locked = true;
    Layer inner = pixelLayer("inner", {4, 4});
    inner.parent = "lockedGroup";
    Layer lockedGroup = groupLayer("lockedGroup");
    lockedGroup.locked = true;
    Layer big = pixelLayer("big", {400, 400});
    Layer tiny = pixelLayer("tiny", {2, 2});
    Layer adj = pixelLayer("adj", {50, 40}, Qt::transparent);
    adj.meta.insert("kind", "adjustment");
    Layer only = pixelLayer("only", {2, 2});
    only.parent = "g";
    Layer empty = pixelLayer("e", {3, 3}, Qt::transparent);
    empty.parent = "empty";
    QList<Layer> list{a, locked, inner, lockedGroup, big, tiny, adj, empty, groupLayer("empty"), only, groupLayer("g")};
    // Here g holds the only pixel layer. The second group remains in the list to show that a group
    // does not count as a layer that may be left over.
    if (command == "remove only")
        list = {only, groupLayer("g"), groupLayer("other")};
    DocumentTestAccess::layers(doc) = list;
    // No layer has this id, so a command given an empty id finds no active layer.
    DocumentTestAccess::activeId(doc) = "nothing";
    const Document::HistoryState before = doc.snapshotState();
    const int revision = doc.currentRevision();

    QSignalSpy notices(&doc, &Document::notice);
    // The word after remove only selects the list above; the call itself removes g. The opacity
    // command also has two words, so it must be tested before the branch that takes two words as a
    // transform.
    const QStringList w = command.split(' ');
    bool result = true;
    if (w.at(0) == "remove")
        result = doc.removeLayer("g");
    else if (w.at(0) == "addMask")
        result = doc.addMask(w.at(1));
    else if (w.at(0) == "invertMask")
        result = doc.invertMask("");
    else if (w.at(0) == "opacity")
        result = doc.setLayer(w.at(1), "opacity", 0.5);
    else if (w.size() == 2)
        result = doc.transformLayer(w.at(1), 2, 2, 0);
    else
        result = doc.transformLayer(w.at(1), w.at(2).toDouble(), w.at(3).toDouble(), w.at(4).toDouble());
    QVERIFY(!result);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), notice);
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);
}

// These commands have no target or would change nothing, so they return false without bothering
// the user with a notice.
void LayerCommandsTest::silentNoOps_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("duplicate nothing") << "duplicate";
    QTest::newRow("remove nothing") << "remove";
    QTest::newRow("move nothing") << "move";
    QTest::newRow("set on nothing") << "set missing";
    QTest::newRow("unknown key") << "set key";
    QTest::newRow("same name") << "set name";
    // A blank name leaves the old one in place here, whereas addLayer() replaces it with the
    // default name.
    QTest::newRow("blank name") << "set blank";
    QTest::newRow("same opacity") << "set opacity";
    // The value 0.99995 is only 0.00005 away from the current 1.0, which is too little to count as
    // a change.
    QTest::newRow("tiny opacity step") << "set opacityStep";
    QTest::newRow("pass-through on a plain layer") << "set pass";
    QTest::newRow("unknown blend") << "set blend";
    QTest::newRow("maskEnabled without mask") << "set maskEnabled";
    QTest::newRow("same offset") << "set x";
    QTest::newRow("remove missing mask") << "removeMask";
    QTest::newRow("invert missing mask") << "invertMask";
}

void LayerCommandsTest::silentNoOps()
{
    QFETCH(QString, command);
    Document doc;
    TestSupport::buildFixture(doc);
    const Document::HistoryState before = doc.snapshotState();
    QSignalSpy notices(&doc, &Document::notice);
    // False is also the outcome expected, so each command string in the table must match a branch
    // below exactly. duplicateLayer() returns an id instead of a bool, so an empty id is counted
    // as false.
    bool result = false;
    if (command == "duplicate")
        result = !doc.duplicateLayer("missing").isEmpty();
    else if (command == "remove")
        result = doc.removeLayer("missing");
    else if (command == "move")
        result = doc.moveLayer("missing", 0);
    else if (command == "set missing")
        result = doc.setLayer("missing", "visible", false);
    else if (command == "set key")
        result = doc.setLayer("t", "colour", "red");
    else if (command == "set name")
        result = doc.setLayer("t", "name", " t ");
    else if (command == "set blank")
        result = doc.setLayer("t", "name", "   ");
    else if (command == "set opacity")
        result = doc.setLayer("t", "opacity", 1.0);
    else if (command == "set opacityStep")
        result = doc.setLayer("t", "opacity", 0.99995);
    else if (command == "set pass")
        result = doc.setLayer("t", "blend", "pass-through");
    else if (command == "set blend")
        result = doc.setLayer("t", "blend", "Multiply");
    else if (command == "set maskEnabled")
        result = doc.setLayer("t", "maskEnabled", false);
    else if (command == "set x")
        result = doc.setLayer("t", "x", 30);
    else if (command == "removeMask")
        result = doc.removeMask("t", true);
    else if (command == "invertMask")
        result = doc.invertMask("t");
    QVERIFY(!result);
    QCOMPARE(notices.size(), 0);
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
}

// An acceptable id has 1 to 64 UTF-16 units, no slash or backslash, no control character below
// U+0020 except tab, line feed and carriage return, and no surrogate without its partner.
void LayerCommandsTest::layerIdForm_data()
{
    using namespace Qt::StringLiterals;
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("generated") << Canvas::newLayerId() << true;
    QTest::newRow("64 characters") << QString(64, 'a') << true;
    QTest::newRow("65 characters") << QString(65, 'a') << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("Japanese") << "背景" << true;
    QTest::newRow("tab, line feed, carriage return") << "a\tb\nc\rd" << true;
    // The u""_s literal knows its length and keeps the U+0000. Built from a plain char string, the
    // id would end at that character and be just a, which is acceptable.
    QTest::newRow("U+0000") << QString(u"a\u0000b"_s) << false;
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, \x01b would be the single character 0x1b.
    QTest::newRow("U+0001") << "a\x01" "b" << false;
    QTest::newRow("U+000B") << "a\x0b" "b" << false;
    QTest::newRow("U+001F") << "a\x1f" << false;
    // The ban on control characters ends at U+001F, so U+007F and U+0085 are accepted.
    QTest::newRow("U+007F") << "a\x7f" << true;
    QTest::newRow("U+0085") << QString(u"a\u0085"_s) << true;
    QTest::newRow("emoji pair") << QString(u"a\U0001F600"_s) << true;
    // The emoji takes two UTF-16 units, so 62 + 2 = 64 just fits, while 63 + 2 = 65 in the next
    // row is one too many.
    QTest::newRow("pair of 64 characters") << QString(u"a"_s).repeated(62) + QString(u"\U0001F600"_s) << true;
    QTest::newRow("emoji making 65 characters") << QString(u"a"_s).repeated(63) + QString(u"\U0001F600"_s) << false;
    QTest::newRow("lone high surrogate") << QString(u"a"_s) + QChar(0xd800) << false;
    QTest::newRow("lone low surrogate") << QChar(0xdc00) + QString(u"a"_s) << false;
    // Both halves are present, but a valid pair needs the high surrogate first.
    QTest::newRow("surrogates reversed") << QString(QChar(0xde00)) + QChar(0xd83d) << false;
}

void LayerCommandsTest::layerIdForm()
{
    QFETCH(QString, id);
    QFETCH(bool, acceptable);
    QCOMPARE(Canvas::isAcceptableLayerId(id), acceptable);
}

// Supplies main(), which creates the application object and runs the test class. The moc output is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(LayerCommandsTest)
#include "tst_layercommands.moc"

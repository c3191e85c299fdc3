/*
 * Checks the path from a document's layer tree to what a view shows: the model that holds the
 * rows, the rows derived from the tree, and the thumbnail images. The tree tests write straight
 * into the document's layer list through DocumentTestAccess, bypassing the commands, so they call
 * markChanged or rebuildLayerRows before reading the rows back from layerModelObject. The layer
 * list runs bottom to top, while the rows run top to bottom. The model tests need no document and
 * feed VariantListModel lists of small maps.
 */
#include "document/document.h"
#include "document/variantlistmodel.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::VariantListModel;
using TestSupport::groupLayer;
using TestSupport::pixelLayer;

class LayerRowsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. QSettings and QStandardPaths build their locations from
    // these two names, so they are set before a Document is created.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }
    void setRows_data();
    void setRows();
    void modelBasics();
    void rowsFollowTree();
    void depthIsCapped();
    void thumbnails_data();
    void thumbnails();
    void maskThumbnailIsBlackOutsideMask();
    void groupThumbnailIsComposite();

private:
    TestSupport::TempEnvironment m_env;
};

// Wraps the numbers in maps, as the document's own rows are maps too; two rows compare equal when
// their "v" values match.
static QVariantList rowsOf(const QList<int> &values)
{
    QVariantList rows;
    for (int v : values)
        rows.append(QVariantMap{{"v", v}});
    return rows;
}

// changedRows names the rows inside the common length whose value differs, while removals and
// insertions count signals, not rows: "shorter" drops two rows and "longer" adds two, yet either
// expects a single signal.
void LayerRowsTest::setRows_data()
{
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<QList<int>>("after");
    QTest::addColumn<QList<int>>("changedRows");
    QTest::addColumn<int>("removals");
    QTest::addColumn<int>("insertions");
    QTest::newRow("same") << QList<int>{1, 2, 3} << QList<int>{1, 2, 3} << QList<int>{} << 0 << 0;
    QTest::newRow("one changed") << QList<int>{1, 2, 3} << QList<int>{1, 9, 3} << QList<int>{1} << 0 << 0;
    QTest::newRow("shorter") << QList<int>{1, 2, 3, 4} << QList<int>{1, 2} << QList<int>{} << 1 << 0;
    QTest::newRow("longer") << QList<int>{1} << QList<int>{1, 2, 3} << QList<int>{} << 0 << 1;
    // Row 0 differs inside the common length of 2 and row 2 is new, so a single setRows gives one
    // dataChanged and one insertion.
    QTest::newRow("changed and longer") << QList<int>{1, 2} << QList<int>{7, 2, 3} << QList<int>{0} << 0 << 1;
    QTest::newRow("to empty") << QList<int>{1, 2} << QList<int>{} << QList<int>{} << 1 << 0;
    QTest::newRow("from empty") << QList<int>{} << QList<int>{4, 5} << QList<int>{} << 0 << 1;
}

void LayerRowsTest::setRows()
{
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, after);
    QFETCH(QList<int>, changedRows);
    QFETCH(int, removals);
    QFETCH(int, insertions);

    VariantListModel model;
    // Attached before the first setRows, so the filling from empty is checked for consistency as
    // well.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows(rowsOf(before));

    // The spies are created after the first fill, so that its insertion is not counted below.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setRows(rowsOf(after));

    QList<int> changedAt;
    for (const auto &args : changed) {
        const QModelIndex from = args.at(0).toModelIndex();
        // One signal per changed row: the first and last index must be equal, so joining
        // neighbouring rows into one range would fail here.
        QCOMPARE(args.at(1).toModelIndex(), from);
        QCOMPARE(args.at(2).value<QList<int>>(), QList<int>{VariantListModel::RowRole});
        changedAt.append(from.row());
    }
    QCOMPARE(changedAt, changedRows);
    QCOMPARE(removed.size(), removals);
    QCOMPARE(inserted.size(), insertions);
    // A reset would make attached views throw away their state, which the row-wise signals avoid.
    QCOMPARE(reset.size(), 0);
    if (removals) {
        // The arguments are parent, first and last, and the cut is at the end: going from 4 rows
        // to 2 reports 2 to 3.
        QCOMPARE(removed.first().at(1).toInt(), int(after.size()));
        QCOMPARE(removed.first().at(2).toInt(), int(before.size()) - 1);
    }
    if (insertions) {
        // New rows go on the end: going from 1 row to 3 reports 1 to 2.
        QCOMPARE(inserted.first().at(1).toInt(), int(before.size()));
        QCOMPARE(inserted.first().at(2).toInt(), int(after.size()) - 1);
    }
    QCOMPARE(model.rows(), rowsOf(after));
}

void LayerRowsTest::modelBasics()
{
    VariantListModel model;
    model.setRows(rowsOf({5, 6}));
    QCOMPARE(model.rowCount(), 2);
    // A flat list must report no children under a valid index, or views would treat it as a tree.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{Qt::UserRole + 1, "modelData"}}));
    QCOMPARE(model.data(model.index(1, 0), Qt::UserRole + 1).toMap().value("v").toInt(), 6);
    QVERIFY(!model.data(model.index(1, 0), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(QModelIndex(), Qt::UserRole + 1).isValid());
}

void LayerRowsTest::rowsFollowTree()
{
    Document doc;
    doc.newDocument(40, 40);
    auto &layers = DocumentTestAccess::layers(doc);
    // bottom .. top: base, clipped-low (lowest in its group), clipped-high (sibling below),
    // a collapsed group hiding its child.
    Canvas::Layer lowClip = pixelLayer("lowClip", {4, 4});
    lowClip.parent = "g";
    lowClip.clip = true;
    Canvas::Layer highClip = pixelLayer("highClip", {4, 4});
    highClip.parent = "g";
    highClip.clip = true;
    Canvas::Layer hidden = pixelLayer("hidden", {4, 4});
    hidden.parent = "closed";
    layers = {pixelLayer("base", {40, 40}), lowClip, highClip, groupLayer("g"), hidden,
              groupLayer("closed", QString(), true)};
    DocumentTestAccess::activeId(doc) = "highClip";
    // The list was replaced behind the document's back; after this call the rows describe the new
    // layers.
    doc.markChanged(true, QRect());

    const QVariantList rows = static_cast<VariantListModel *>(doc.layerModelObject())->rows();
    QStringList ids;
    QHash<QString, QVariantMap> byId;
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        // Pins the number of fields in a row, so adding or dropping one has to be matched here.
        QCOMPARE(map.size(), 17);
        ids.append(map.value("id").toString());
        byId.insert(ids.last(), map);
    }
    // Topmost first, the reverse of the list. "hidden" is missing because its group is collapsed,
    // though the group itself keeps its row.
    QCOMPARE(ids, (QStringList{"closed", "g", "highClip", "lowClip", "base"}));
    QCOMPARE(byId["closed"].value("collapsed").toBool(), true);
    // The layer's own clip flag is set, but it has no sibling below it inside "g", and "base" is
    // on another level, so the row reports no clipping.
    QCOMPARE(byId["lowClip"].value("clip").toBool(), false);
    QCOMPARE(byId["highClip"].value("clip").toBool(), true);
    QCOMPARE(byId["highClip"].value("depth").toInt(), 1);
    QCOMPARE(byId["highClip"].value("active").toBool(), true);
    QCOMPARE(byId["highClip"].value("index").toInt(), 2);
    QCOMPARE(byId["g"].value("kind").toString(), QStringLiteral("group"));
}

void LayerRowsTest::depthIsCapped()
{
    // A chain of 40 groups cannot come from the commands, but the rows still stop counting at 32.
    Document doc;
    auto &layers = DocumentTestAccess::layers(doc);
    layers.clear();
    Canvas::Layer leaf = pixelLayer("leaf", {1, 1});
    leaf.parent = "g39";
    layers.append(leaf);
    // Counts down so that children come before their group in the list: leaf, g39, g38 and so on
    // up to g0, which has no parent.
    for (int i = 39; i >= 0; --i)
        layers.append(groupLayer(QStringLiteral("g%1").arg(i), i ? QStringLiteral("g%1").arg(i - 1) : QString()));
    doc.rebuildLayerRows(); // no normalisation here: it would cut the chain at 16
    const QVariantList rows = static_cast<VariantListModel *>(doc.layerModelObject())->rows();
    // The last row is the lowest layer, the leaf. It sits inside 40 groups, yet its row says 32.
    QCOMPARE(rows.last().toMap().value("depth").toInt(), 32);
}

void LayerRowsTest::thumbnails_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    // The canvas is scaled to fit the request: 96 / 4000 is the smaller factor, and 1000 times it
    // gives 24.
    QTest::newRow("wide") << QSize(4000, 1000) << QSize(96, 96) << QSize(96, 24);
    // Here the height decides: 80 / 4000 is 0.02, less than 88 / 1000, so the width becomes 20.
    QTest::newRow("tall") << QSize(1000, 4000) << QSize(88, 80) << QSize(20, 80);
    QTest::newRow("zero request") << QSize(4000, 1000) << QSize(0, 0) << QSize(1, 1);
}

// The colour check depends on cross-multiplied proportions: 96 * 1000 equals 24 * 4000, but 1 *
// 1000 differs from 1 * 4000, so the zero request is tested for its size alone.
void LayerRowsTest::thumbnails()
{
    QFETCH(QSize, canvas);
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    Document doc;
    doc.newDocument(canvas.width(), canvas.height(), Qt::green);
    const QString id = doc.activeLayerId();
    const QImage thumb = doc.layerThumbnail(id, requested, false);
    QCOMPARE(thumb.size(), expected);
    // Where the thumbnail keeps the canvas proportions it is filled by the layer; the 1 x 1
    // minimum of a zero request covers only part of a pixel of a wide canvas.
    if (expected.width() * canvas.height() == expected.height() * canvas.width())
        QCOMPARE(thumb.pixel(thumb.width() / 2, thumb.height() / 2), qRgb(0, 255, 0));
    // An unknown id gives a null image, not the 1 x 1 minimum.
    QVERIFY(doc.layerThumbnail("missing", requested, false).isNull());
}

void LayerRowsTest::maskThumbnailIsBlackOutsideMask()
{
    Document doc;
    doc.newDocument(100, 100);
    auto &layers = DocumentTestAccess::layers(doc);
    // Covers the lower right quarter of the canvas. The thumbnail is asked for at canvas size, so
    // its pixels below can be read as canvas positions: (75, 75) is mask pixel (25, 25).
    Canvas::Layer masked = pixelLayer("m", {50, 50}, Qt::red, 50, 50);
    masked.mask = QImage(50, 50, QImage::Format_Grayscale8);
    masked.mask.fill(255);
    layers.append(masked);
    const QImage thumb = doc.layerThumbnail("m", {100, 100}, true);
    QCOMPARE(thumb.pixel(10, 10), qRgb(0, 0, 0));       // outside the mask's rectangle
    QCOMPARE(thumb.pixel(75, 75), qRgb(255, 255, 255)); // the mask itself, as grey
    // A layer without a mask shows its own image even when the mask is asked for.
    const QImage plain = doc.layerThumbnail(layers.first().id, {100, 100}, true);
    QCOMPARE(plain.pixel(50, 50), qRgb(255, 255, 255));
}

void LayerRowsTest::groupThumbnailIsComposite()
{
    Document doc;
    doc.newDocument(10, 10);
    auto &layers = DocumentTestAccess::layers(doc);
    // Fills columns 0 to 4 of 10. The group's own image is transparent, so blue at column 2 can
    // come only from this child.
    Canvas::Layer child = pixelLayer("c", {5, 10}, Qt::blue);
    child.parent = "g";
    Canvas::Layer group = groupLayer("g");
    group.image = QImage(10, 10, QImage::Format_ARGB32_Premultiplied);
    group.image.fill(Qt::transparent);
    group.visible = false; // a hidden group still shows its content in its own thumbnail
    layers.append(child);
    layers.append(group);
    const QImage thumb = doc.layerThumbnail("g", {10, 10}, false);
    QCOMPARE(thumb.pixel(2, 5), qRgb(0, 0, 255));
    // Transparent, although the new document's own layer lies underneath: layers outside the group
    // are not drawn into its thumbnail.
    QCOMPARE(qAlpha(thumb.pixel(8, 5)), 0);
}

QTEST_MAIN(LayerRowsTest)
#include "tst_layerrows.moc"

// The free transform on the document: the warp preview's refusals, the restore on cancel, one
// history entry on commit, the mask carried along, the source part fixed by the first call, the
// smart object's point entry, live layers on commit, and the one-call applyWarp.
#include "document/document.h"
#include "document/documentstate.h"
#include "raster/masks.h"
#include "raster/warp.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::patternLayer;
using TestSupport::pixelLayer;
using TestSupport::stateDifference;

namespace {

const QString kTransform = QStringLiteral("自由変形");

QVariantList pointList(const QPolygonF &points)
{
    QVariantList list;
    for (const QPointF &p : points)
        list.append(QVariant(QVariantList{p.x(), p.y()}));
    return list;
}

QVariantMap quadSpec(const QPolygonF &points)
{
    return {{QStringLiteral("type"), QStringLiteral("quad")}, {QStringLiteral("points"), pointList(points)}};
}

QVariantMap meshSpec(const QPolygonF &points)
{
    return {{QStringLiteral("type"), QStringLiteral("mesh")}, {QStringLiteral("points"), pointList(points)}};
}

QPolygonF corners(const QRectF &r)
{
    return QPolygonF({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()});
}

// A 100 x 80 canvas: a white background and layer "p", a 40 x 30 picture of four colours at
// (10, 20) inside a transparent 60 x 50 image at (0, 10), so its content starts 10 pixels in.
void buildCanvas(Document &doc)
{
    doc.newDocument(100, 80);
    Layer p = pixelLayer(QStringLiteral("p"), QSize(60, 50), Qt::transparent, 0, 10);
    const Layer pattern = patternLayer(QStringLiteral("pattern"), QSize(40, 30));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            p.image.setPixel(x + 10, y + 10, pattern.image.pixel(x, y));
    DocumentTestAccess::layers(doc).append(p);
    DocumentTestAccess::activeId(doc) = QStringLiteral("p");
    DocumentTestAccess::undoStack(doc).clear();
    doc.rebuildLayerRows();
}

// The content rectangle of "p" in canvas pixels.
const QRectF kContent(10, 20, 40, 30);

const Layer &layerOf(const Document &doc, const QString &id = QStringLiteral("p"))
{
    return *doc.layerById(id);
}

} // namespace

class FreeTransformTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void refusals_data();
    void refusals();
    void failedWarpOpensNoPreview();
    void previewsThenCancel();
    void previewsThenCommit();
    void everyCallStartsFromTheSavedLayer();
    void maskFollowsTheWarp();
    void smartObjectKeepsAPointEntry();
    void shapeLayerIsRasterised();
    void takesOverAnAdjustmentPreview();
    void applyWarp();

private:
    TestSupport::TempEnvironment m_env;
};

void FreeTransformTest::refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QVariantMap>("spec");
    QTest::addColumn<QString>("notice"); // empty: refused without a notice
    const QVariantMap valid = quadSpec(corners(kContent.translated(5, 5)));
    QPolygonF three = corners(kContent);
    three.removeLast();
    QPolygonF far = corners(kContent);
    far[2] = QPointF(2000000, 40);
    QTest::newRow("3 points") << "" << quadSpec(three) << "変形の指定が不正です";
    QTest::newRow("coordinate 2,000,000") << "" << quadSpec(far) << "変形の指定が不正です";
    QTest::newRow("type Quad") << "" << QVariantMap{{"type", "Quad"}, {"points", pointList(corners(kContent))}}
                               << "変形の指定が不正です";
    QTest::newRow("locked layer") << "locked" << valid << "「p」はロックされています";
    QTest::newRow("locked group above") << "locked group" << valid << "「p」はロックされています";
    QTest::newRow("adjustment layer") << "adjustment" << valid << "調整レイヤーは変形できません";
    QTest::newRow("group") << "group" << valid
                           << "グループは自由変形できません（結合してから変形するか、数値で変形を使ってください）";
    QTest::newRow("layer without pixels") << "empty" << valid << "「p」には変形する画素がありません";
    QTest::newRow("pixels hidden by the mask") << "masked out" << valid << "「p」には変形する画素がありません";
    QTest::newRow("no active layer") << "none" << valid << "";
}

void FreeTransformTest::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QVariantMap, spec);
    QFETCH(QString, notice);
    Document doc;
    buildCanvas(doc);
    Layer *p = doc.layerById(QStringLiteral("p"));
    if (setup == QLatin1String("locked")) {
        p->locked = true;
    } else if (setup == QLatin1String("locked group")) {
        Layer group = TestSupport::groupLayer(QStringLiteral("g"));
        group.locked = true;
        p->parent = QStringLiteral("g");
        DocumentTestAccess::layers(doc).append(group);
        doc.normalizeTree();
    } else if (setup == QLatin1String("adjustment") || setup == QLatin1String("group")) {
        p->meta.insert(QStringLiteral("kind"), setup);
    } else if (setup == QLatin1String("empty")) {
        p->image.fill(Qt::transparent);
    } else if (setup == QLatin1String("masked out")) {
        p->mask = Canvas::filledMask(p->image.size(), 0);
    } else if (setup == QLatin1String("none")) {
        DocumentTestAccess::activeId(doc) = QString();
    }
    const Document::HistoryState before = doc.snapshotState();
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy adjusting(&doc, &Document::adjustingChanged);
    QVERIFY(!doc.previewWarp(spec));
    QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty())
        QCOMPARE(notices.first().first().toString(), notice);
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(adjusting.size(), 0);
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    QCOMPARE(doc.undoCount(), 0);
}

void FreeTransformTest::failedWarpOpensNoPreview()
{
    // Points no projective map reaches: nothing opens, so no preview is left for nobody to end.
    Document doc;
    buildCanvas(doc);
    QSignalSpy notices(&doc, &Document::notice);
    const QPolygonF collapsed({QPointF(5, 5), QPointF(5, 5), QPointF(5, 5), QPointF(5, 5)});
    QVERIFY(!doc.previewWarp(quadSpec(collapsed)));
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(notices.size(), 0);

    // Within an open preview a failing call leaves the last accepted one shown.
    QVERIFY(doc.previewWarp(quadSpec(corners(kContent.translated(3, 0)))));
    const Layer shown = layerOf(doc);
    QVERIFY(!doc.previewWarp(quadSpec(collapsed)));
    QVERIFY(doc.isAdjusting());
    QCOMPARE(layerOf(doc).image, shown.image);
    QCOMPARE(layerOf(doc).x, shown.x);
}

void FreeTransformTest::previewsThenCancel()
{
    Document doc;
    buildCanvas(doc);
    doc.layerById(QStringLiteral("p"))->mask = Canvas::filledMask(QSize(60, 50), 200);
    const Document::HistoryState before = doc.snapshotState();
    const int revision = doc.currentRevision();
    QSignalSpy adjusting(&doc, &Document::adjustingChanged);
    QSignalSpy pixels(&doc, &Document::pixelsChanged);

    QVERIFY(doc.previewWarp(quadSpec(corners(kContent.translated(20, 10)))));
    QVERIFY(doc.isAdjusting());
    QCOMPARE(adjusting.size(), 1);
    // The content moved as a whole: the image is the content alone, at its new place.
    QCOMPARE(layerOf(doc).image.size(), QSize(40, 30));
    QCOMPARE(QPoint(layerOf(doc).x, layerOf(doc).y), QPoint(30, 30));
    // The old and the new rectangle are repainted.
    QCOMPARE(pixels.last().first().toRect(), QRect(0, 10, 70, 50));
    QVERIFY(doc.previewWarp(meshSpec(Canvas::defaultMeshPoints(QRectF(0, 0, 100, 80)))));
    QVERIFY(doc.previewWarp(quadSpec(QPolygonF({QPointF(12, 22), QPointF(60, 18), QPointF(55, 70), QPointF(0, 60)}))));
    QCOMPARE(adjusting.size(), 1);
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);

    doc.cancelAdjust();
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(adjusting.size(), 2);
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);
}

void FreeTransformTest::previewsThenCommit()
{
    Document doc;
    buildCanvas(doc);
    const Document::HistoryState before = doc.snapshotState();
    const int version = layerOf(doc).version;
    // Twice the size, anchored at the content's top-left.
    QVERIFY(doc.previewWarp(quadSpec(corners(kContent.translated(1, 1)))));
    QVERIFY(doc.previewWarp(quadSpec(corners(QRectF(10, 20, 80, 60)))));
    const Layer shown = layerOf(doc);
    QCOMPARE(shown.image.size(), QSize(80, 60));
    QCOMPARE(QPoint(shown.x, shown.y), QPoint(10, 20));
    QCOMPARE(shown.image.pixel(10, 10), qRgba(255, 0, 0, 255));   // top-left quadrant, scaled
    QCOMPARE(shown.image.pixel(70, 50), qRgba(0, 0, 255, 255));   // bottom-right quadrant

    QVERIFY(doc.commitAdjust());
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(DocumentTestAccess::undoStack(doc).last().label, kTransform);
    QCOMPARE(layerOf(doc).image, shown.image);
    QVERIFY(layerOf(doc).version > version);

    doc.undo();
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    doc.redo();
    QCOMPARE(layerOf(doc).image, shown.image);
}

void FreeTransformTest::everyCallStartsFromTheSavedLayer()
{
    // The handles describe the whole transform: a second call is not applied on top of the first,
    // and the source part stays the one of the first call even though the shown layer moved.
    Document doc;
    buildCanvas(doc);
    const QPolygonF target({QPointF(14, 22), QPointF(70, 25), QPointF(60, 66), QPointF(8, 52)});
    QVERIFY(doc.previewWarp(quadSpec(corners(QRectF(0, 0, 90, 70)))));
    QVERIFY(doc.previewWarp(quadSpec(target)));
    const Layer twice = layerOf(doc);
    doc.cancelAdjust();
    QVERIFY(doc.previewWarp(quadSpec(target)));
    QCOMPARE(layerOf(doc).image, twice.image);
    QCOMPARE(QPoint(layerOf(doc).x, layerOf(doc).y), QPoint(twice.x, twice.y));

    // The shown layer is the content's warp exactly.
    QPoint at;
    const Layer &saved = DocumentTestAccess::previewBackup(doc)->last();
    QPolygonF local = target;
    local.translate(-10, -20);
    const QImage expected = Canvas::quadWarp(saved.image.copy(10, 10, 40, 30), local, &at);
    QCOMPARE(twice.image, expected);
    QCOMPARE(QPoint(twice.x, twice.y), QPoint(10, 20) + at);
}

void FreeTransformTest::maskFollowsTheWarp()
{
    Document doc;
    buildCanvas(doc);
    // The left half of the layer's mask shows it (fully, then by half), the right half hides it.
    QImage mask = Canvas::filledMask(QSize(60, 50), 0);
    for (int y = 0; y < 50; ++y) {
        std::fill(mask.scanLine(y), mask.scanLine(y) + 20, uchar(255));
        std::fill(mask.scanLine(y) + 20, mask.scanLine(y) + 30, uchar(128));
    }
    doc.layerById(QStringLiteral("p"))->mask = mask;
    // Only the visible content counts: 20 x 30 at (10, 20), stretched to 60 x 30.
    const QPolygonF wide = corners(QRectF(10, 20, 60, 30));
    QVERIFY(doc.previewWarp(quadSpec(wide)));
    const Layer shown = layerOf(doc);
    QCOMPARE(shown.image.size(), QSize(60, 30));
    QCOMPARE(shown.mask.size(), shown.image.size());
    QCOMPARE(shown.mask.format(), QImage::Format_Grayscale8);
    QCOMPARE(shown.mask, Canvas::warpImage(mask.copy(10, 10, 20, 30), QStringLiteral("quad"),
                                           corners(QRectF(0, 0, 60, 30))));
    QCOMPARE(int(shown.mask.constScanLine(15)[10]), 255);
    QCOMPARE(int(shown.mask.constScanLine(15)[50]), 128);
    QVERIFY(doc.commitAdjust());
    QCOMPARE(layerOf(doc).mask, shown.mask);
}

void FreeTransformTest::smartObjectKeepsAPointEntry()
{
    Document doc;
    buildCanvas(doc);
    Layer *p = doc.layerById(QStringLiteral("p"));
    p->source = p->image;
    p->meta.insert(QStringLiteral("kind"), QStringLiteral("smart"));
    QPolygonF mesh = Canvas::defaultMeshPoints(kContent);
    mesh[1].ry() -= 12;
    mesh[2].ry() -= 12;
    QVERIFY(doc.previewWarp(meshSpec(mesh)));
    const Layer shown = layerOf(doc);

    // The pending entry in fractions: the crop of the 60 x 50 image, the points of the 40 x 30 part.
    const QJsonObject pending = *DocumentTestAccess::previewWarpSpec(doc);
    QCOMPARE(pending.value("type").toString(), QStringLiteral("mesh"));
    QCOMPARE(pending.value("crop").toArray(), (QJsonArray{10 / 60.0, 10 / 50.0, 40 / 60.0, 30 / 50.0}));
    const QJsonArray points = pending.value("points").toArray();
    QCOMPARE(points.size(), 16);
    const auto fraction = [&](int i, double u, double v) {
        const QJsonArray uv = points.at(i).toArray();
        return uv.size() == 2 && std::abs(uv.at(0).toDouble() - u) < 1e-12 && std::abs(uv.at(1).toDouble() - v) < 1e-12;
    };
    QVERIFY(fraction(0, 0, 0));
    QVERIFY(fraction(1, 1.0 / 3, -12 / 30.0));
    QVERIFY(fraction(6, 2.0 / 3, 1.0 / 3));
    QVERIFY(fraction(15, 1, 1));

    QVERIFY(doc.commitAdjust());
    const Layer after = layerOf(doc);
    QCOMPARE(after.meta.value("kind").toString(), QStringLiteral("smart"));
    QCOMPARE(after.meta.value("warps").toArray(), QJsonArray{pending});
    QCOMPARE(after.source, shown.source);
    QCOMPARE(DocumentTestAccess::undoStack(doc).last().label, kTransform);
    // Rendered again from its source through the entry: what the preview showed, where it showed it.
    QCOMPARE(QPoint(after.x, after.y), QPoint(shown.x, shown.y));
    QCOMPARE(after.image.size(), shown.image.size());
    int worst = 0;
    for (int y = 0; y < after.image.height(); ++y)
        for (int x = 0; x < after.image.width(); ++x) {
            const QRgb a = after.image.pixel(x, y), b = shown.image.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

void FreeTransformTest::shapeLayerIsRasterised()
{
    Document doc;
    buildCanvas(doc);
    Layer *p = doc.layerById(QStringLiteral("p"));
    p->meta = QJsonObject{{"kind", "shape"}, {"shape", "rect"}, {"width", 36}, {"height", 26}, {"fill", "#ff3366cc"}};
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.previewWarp(quadSpec(corners(kContent.translated(5, 0)))));
    const QImage shown = layerOf(doc).image;
    QVERIFY(doc.commitAdjust());
    QVERIFY(!layerOf(doc).meta.contains("kind"));
    QCOMPARE(layerOf(doc).image, shown);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("「p」を画像（ラスタライズ）にしました"));
}

void FreeTransformTest::takesOverAnAdjustmentPreview()
{
    // A warp sent while an adjustment preview is open works on that preview's layer, from the
    // pixels before it; the commit is then the transform.
    Document doc;
    buildCanvas(doc);
    const QImage original = layerOf(doc).image;
    QVERIFY(doc.previewAdjust({{"invert", true}}));
    QVERIFY(doc.previewWarp(quadSpec(corners(kContent))));
    QCOMPARE(layerOf(doc).image, original.copy(10, 10, 40, 30));
    QVERIFY(doc.commitAdjust());
    QCOMPARE(DocumentTestAccess::undoStack(doc).last().label, kTransform);
}

void FreeTransformTest::applyWarp()
{
    Document doc;
    buildCanvas(doc);
    DocumentTestAccess::layers(doc).append(pixelLayer(QStringLiteral("q"), QSize(10, 10), Qt::green, 80, 60));
    DocumentTestAccess::activeId(doc) = QStringLiteral("q");
    QSignalSpy structure(&doc, &Document::structureChanged);

    // On another layer by id: warped in one entry, and the active layer is given back.
    QVERIFY(doc.applyWarp(QStringLiteral("p"), quadSpec(corners(kContent.translated(-10, -20)))));
    QCOMPARE(QPoint(layerOf(doc).x, layerOf(doc).y), QPoint(0, 0));
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(DocumentTestAccess::undoStack(doc).last().label, kTransform);
    QCOMPARE(doc.activeLayerId(), QStringLiteral("q"));
    QVERIFY(structure.size() >= 1);

    // Failures leave no preview and no entry.
    QVERIFY(!doc.applyWarp(QStringLiteral("nobody"), quadSpec(corners(kContent))));
    QVERIFY(!doc.applyWarp(QString(), quadSpec(QPolygonF({QPointF(1, 1), QPointF(1, 1), QPointF(1, 1), QPointF(1, 1)}))));
    QVERIFY(!doc.applyWarp(QString(), {{"type", "mesh"}}));
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.activeLayerId(), QStringLiteral("q"));
}

QTEST_MAIN(FreeTransformTest)
#include "tst_freetransform.moc"

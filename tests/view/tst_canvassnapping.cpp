// Snapping of the canvas view: the candidate lines, the point snap of the drag tools and the edge
// snap of a moved layer, also through the move tool's drag with and without Ctrl.
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"
#include "viewaccess.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>

using Canvas::CanvasView;
using Canvas::CanvasViewTestAccess;
using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::mouseEvent;
using TestSupport::pixelLayer;

namespace {

// A transparent layer with an opaque block at `content` (in the layer's own pixels).
Layer layerWithContent(const QString &id, const QSize &size, const QRect &content, int x, int y)
{
    Layer layer = pixelLayer(id, size, Qt::transparent, x, y);
    for (int row = content.top(); row <= content.bottom(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(layer.image.scanLine(row));
        for (int col = content.left(); col <= content.right(); ++col)
            line[col] = qRgba(20, 40, 200, 255);
    }
    return layer;
}

Layer adjustment(Layer layer)
{
    layer.meta.insert(QStringLiteral("kind"), QStringLiteral("adjustment"));
    return layer;
}

} // namespace

class CanvasSnappingTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void candidates();
    void snapPoint_data();
    void snapPoint();
    void layerMove_data();
    void layerMove();
    void moveDrag_data();
    void moveDrag();

private:
    TestSupport::TempEnvironment m_env;
    std::unique_ptr<Document> doc;
    std::unique_ptr<CanvasView> view;
    QStringList calls;
};

void CanvasSnappingTest::init()
{
    // Canvas 1000 x 600 with a vertical guide at 400 and a horizontal one at 450. Bottom to top:
    // the background; a 50 x 50 layer at (700, 100) whose pixels fill only its middle; a hidden
    // layer at (800, 100); an adjustment layer at (850, 100); a group whose own rectangle is
    // (620, 100, 20, 20) holding a layer at (900, 100); a layer with nothing visible at (0, 520);
    // and the active layer "a" at (0, 200), 120 x 50, its pixels in columns 10 to 69.
    doc = std::make_unique<Document>();
    Layer child = pixelLayer(QStringLiteral("child"), QSize(40, 40), Qt::green, 900, 100);
    child.parent = QStringLiteral("grp");
    Layer hidden = pixelLayer(QStringLiteral("hidden"), QSize(40, 40), Qt::red, 800, 100);
    hidden.visible = false;
    Layer group = TestSupport::groupLayer(QStringLiteral("grp"));
    group.image = pixelLayer(QString(), QSize(20, 20), Qt::transparent).image;
    group.x = 620;
    group.y = 100;
    DocumentTestAccess::size(*doc) = QSize(1000, 600);
    DocumentTestAccess::layers(*doc) = {
        pixelLayer(QStringLiteral("bg"), QSize(1000, 600), Qt::white),
        layerWithContent(QStringLiteral("margin"), QSize(50, 50), QRect(10, 10, 30, 30), 700, 100),
        hidden,
        adjustment(pixelLayer(QStringLiteral("adjust"), QSize(40, 40), Qt::transparent, 850, 100)),
        child,
        group,
        pixelLayer(QStringLiteral("empty"), QSize(50, 50), Qt::transparent, 0, 520),
        layerWithContent(QStringLiteral("a"), QSize(120, 50), QRect(10, 0, 60, 50), 0, 200),
    };
    DocumentTestAccess::activeId(*doc) = QStringLiteral("a");
    QCOMPARE(doc->addGuide(true, 400), 0);
    QCOMPARE(doc->addGuide(false, 450), 1);
    view = std::make_unique<CanvasView>();
    view->setSize(QSizeF(1000, 600));
    view->setDocument(doc.get());
    view->setToolOperations(std::make_unique<TestSupport::RecordingOperations>(&calls));
    CanvasViewTestAccess::setView(*view, 1.0, QPointF(0, 0));
    calls.clear();
}

void CanvasSnappingTest::cleanup()
{
    view.reset();
    doc.reset();
}

void CanvasSnappingTest::candidates()
{
    using Lines = QList<double>;
    // Canvas lines first, then the guides in list order.
    const auto plain = CanvasViewTestAccess::snapCandidates(*view, false);
    QCOMPARE(plain.first, (Lines{0, 500, 1000, 400}));
    QCOMPARE(plain.second, (Lines{0, 300, 600, 450}));

    // For a move also the whole image rectangles of the other layers, bottom to top; hidden,
    // adjustment and group layers and the moved layer itself offer none.
    const auto moving = CanvasViewTestAccess::snapCandidates(*view, true);
    QCOMPARE(moving.first, (Lines{0, 500, 1000, 400, 0, 1000, 700, 750, 900, 940, 0, 50}));
    QCOMPARE(moving.second, (Lines{0, 300, 600, 450, 0, 600, 100, 150, 100, 140, 520, 570}));

    // Moving the group: its own layer moves along and offers nothing.
    DocumentTestAccess::activeId(*doc) = QStringLiteral("grp");
    const auto group = CanvasViewTestAccess::snapCandidates(*view, true);
    QCOMPARE(group.first, (Lines{0, 500, 1000, 400, 0, 1000, 700, 750, 0, 50, 0, 120}));
    QCOMPARE(group.second, (Lines{0, 300, 600, 450, 0, 600, 100, 150, 520, 570, 200, 250}));

    // Without a document there is nothing to snap to.
    view->setDocument(nullptr);
    QVERIFY(CanvasViewTestAccess::snapCandidates(*view, true).first.isEmpty());
    QVERIFY(CanvasViewTestAccess::snapCandidates(*view, false).second.isEmpty());
}

void CanvasSnappingTest::snapPoint_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QPointF>("snapped");
    // Lines at x 0, 500, 1000 and the guides 400 and 507; y 0, 300, 600 and the guide 450. Layers
    // offer nothing to a point.
    QTest::newRow("x near the centre") << 1.0 << QPointF(497, 100) << QPointF(500, 100);
    QTest::newRow("the nearer of centre and guide") << 1.0 << QPointF(505, 100) << QPointF(507, 100);
    QTest::newRow("a tie goes to the canvas line") << 1.0 << QPointF(503.5, 100) << QPointF(500, 100);
    QTest::newRow("6 is not close enough") << 1.0 << QPointF(494, 100) << QPointF(494, 100);
    QTest::newRow("just inside the reach") << 1.0 << QPointF(494.01, 100) << QPointF(500, 100);
    QTest::newRow("layer edges are not lines for a point") << 1.0 << QPointF(702, 100) << QPointF(702, 100);
    QTest::newRow("y to the guide") << 1.0 << QPointF(100, 446) << QPointF(100, 450);
    QTest::newRow("both axes") << 1.0 << QPointF(2, 598) << QPointF(0, 600);
    QTest::newRow("zoom 2 reaches under 3") << 2.0 << QPointF(497.5, 100) << QPointF(500, 100);
    QTest::newRow("zoom 2, 3 is too far") << 2.0 << QPointF(3, 100) << QPointF(3, 100);
    QTest::newRow("zoom 0.5 reaches under 12") << 0.5 << QPointF(988.5, 100) << QPointF(1000, 100);
    QTest::newRow("zoom 0.5, 12 is too far") << 0.5 << QPointF(988, 100) << QPointF(988, 100);
}

void CanvasSnappingTest::snapPoint()
{
    QFETCH(double, zoom);
    QFETCH(QPointF, point);
    QFETCH(QPointF, snapped);
    QCOMPARE(doc->addGuide(true, 507), 2);
    CanvasViewTestAccess::setView(*view, zoom, QPointF(0, 0));
    QCOMPARE(CanvasViewTestAccess::snapPoint(*view, point), snapped);
}

void CanvasSnappingTest::layerMove_data()
{
    // "a" has its pixels 10 right of its origin: its content edges are x + 10, x + 40 and x + 70,
    // y, y + 25 and y + 50.
    QTest::addColumn<QString>("active");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("proposed");
    QTest::addColumn<QPoint>("snapped");
    QTest::newRow("content edge onto a guide") << "a" << 1.0 << QPoint(388, 200) << QPoint(390, 200);
    QTest::newRow("6 item pixels is out of reach") << "a" << 1.0 << QPoint(384, 200) << QPoint(384, 200);
    QTest::newRow("middle onto the centre line") << "a" << 1.0 << QPoint(457, 200) << QPoint(460, 200);
    QTest::newRow("right edge onto another layer's edge") << "a" << 1.0 << QPoint(628, 200) << QPoint(630, 200);
    QTest::newRow("to an image edge, transparent margin included")
        << "a" << 1.0 << QPoint(688, 200) << QPoint(690, 200);
    QTest::newRow("to a layer inside another group") << "a" << 1.0 << QPoint(887, 200) << QPoint(890, 200);
    QTest::newRow("a hidden layer offers no edge") << "a" << 1.0 << QPoint(787, 200) << QPoint(787, 200);
    QTest::newRow("an adjustment layer offers no edge") << "a" << 1.0 << QPoint(837, 200) << QPoint(837, 200);
    QTest::newRow("a group offers no edge") << "a" << 1.0 << QPoint(607, 200) << QPoint(607, 200);
    QTest::newRow("top onto a layer's top, x left alone") << "a" << 1.0 << QPoint(300, 97) << QPoint(300, 100);
    QTest::newRow("bottom onto the guide") << "a" << 1.0 << QPoint(300, 397) << QPoint(300, 400);
    QTest::newRow("zoom 2 reaches under 3") << "a" << 2.0 << QPoint(388, 200) << QPoint(390, 200);
    QTest::newRow("zoom 2, 3 is too far") << "a" << 2.0 << QPoint(387, 200) << QPoint(387, 200);
    QTest::newRow("zoom 0.5 reaches under 12") << "a" << 0.5 << QPoint(379, 200) << QPoint(390, 200);
    // The group's content is its layer at (900, 100); that layer moves along and is no line.
    QTest::newRow("the moved group's own layer is no line") << "grp" << 1.0 << QPoint(623, 100) << QPoint(623, 100);
    QTest::newRow("the moved group to another layer's edge")
        << "grp" << 1.0 << QPoint(418, 100) << QPoint(420, 100);
    QTest::newRow("nothing visible: left where it is") << "empty" << 1.0 << QPoint(398, 520) << QPoint(398, 520);
}

void CanvasSnappingTest::layerMove()
{
    QFETCH(QString, active);
    QFETCH(double, zoom);
    QFETCH(QPoint, proposed);
    QFETCH(QPoint, snapped);
    DocumentTestAccess::activeId(*doc) = active;
    CanvasViewTestAccess::setView(*view, zoom, QPointF(0, 0));
    QCOMPARE(CanvasViewTestAccess::snapLayerMove(*view, proposed), snapped);
}

void CanvasSnappingTest::moveDrag_data()
{
    QTest::addColumn<bool>("snapping");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("moved");
    // "a" dragged by (388, 3) from its origin (0, 200): its content edge lands 2 short of the guide.
    QTest::newRow("snapping") << true << int(Qt::NoModifier) << "moveLayerTo 390,203";
    QTest::newRow("Ctrl held") << true << int(Qt::ControlModifier) << "moveLayerTo 388,203";
    QTest::newRow("snapping off") << false << int(Qt::NoModifier) << "moveLayerTo 388,203";
}

void CanvasSnappingTest::moveDrag()
{
    QFETCH(bool, snapping);
    QFETCH(int, modifiers);
    QFETCH(QString, moved);
    view->setTool(QStringLiteral("move"));
    view->setSnapping(snapping);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    QMouseEvent press = mouseEvent(QEvent::MouseButtonPress, QPointF(50, 225), Qt::LeftButton, Qt::LeftButton, mods);
    CanvasViewTestAccess::press(*view, &press);
    QMouseEvent move = mouseEvent(QEvent::MouseMove, QPointF(438, 228), Qt::NoButton, Qt::LeftButton, mods);
    CanvasViewTestAccess::move(*view, &move);
    QMouseEvent release = mouseEvent(QEvent::MouseButtonRelease, QPointF(438, 228), Qt::LeftButton, Qt::NoButton, mods);
    CanvasViewTestAccess::release(*view, &release);
    QCOMPARE(calls, (QStringList{QStringLiteral("beginLayerMove"), moved, QStringLiteral("endLayerMove")}));
}

QTEST_MAIN(CanvasSnappingTest)
#include "tst_canvassnapping.moc"

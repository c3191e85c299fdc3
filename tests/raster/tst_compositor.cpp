/*
 * Tests how a list of layers is rendered into a rectangle, and how styled layers are cached.
 * Scenarios and seeded random documents are compared with a reference compositor; other documents
 * are compared with a simpler one that the tree's rules make equal, and a few results are checked
 * against pixels worked out by hand. Further tests require the same image whatever the thread
 * setup or tile. Lists run from the lowest layer to the highest, with a group placed after its
 * contents and a clipped layer after its base. The cache tests recognise a hit by an unchanged
 * QImage cache key.
 */
#include "raster/compositor.h"
#include "raster/layereffects.h"

#include "rasterfixtures.h"
#include "referencecompositor.h"
#include "support/simdtargets.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>

using namespace Canvas;
using namespace Fixtures;

// Lets a data column hold a complete layer list, so a row can carry both a document and its
// equivalent.
Q_DECLARE_METATYPE(QList<Canvas::Layer>)

namespace {

// The layer rectangles and probe rectangles below are chosen against this size, so changing it
// alters which of them overhang the canvas.
const QSize kCanvas(40, 30);

QRect canvasRect()
{
    return QRect(QPoint(0, 0), kCanvas);
}

// The rectangles every scenario is composited over: the canvas, one reaching past its top-left
// corner, an inner strip and a single pixel.
QList<QRect> probeRects()
{
    // The second rectangle spans columns -6 to 23 and rows -4 to 20, so its first six columns and
    // four rows lie off the canvas. It catches code that takes the output's origin to be the
    // canvas origin.
    return {canvasRect(), QRect(-6, -4, 30, 25), QRect(7, 11, 29, 3), QRect(20, 15, 1, 1)};
}

// The seed is fixed, so separate calls give equal pixels and a document can be compared with an
// equivalent built on its own.
Layer background()
{
    return pixelLayer("bg", noiseImage(kCanvas, 100));
}

// The rectangle gives both the size of the noise and its position; a negative corner puts part of
// the layer off the canvas.
Layer noiseLayer(const QString &id, const QRect &rect, quint32 seed)
{
    return pixelLayer(id, noiseImage(rect.size(), seed), rect.x(), rect.y());
}

// Builds a background and one small layer wrapped in a chain of groups, g0 being the outermost.
// With two groups the list is bg, inner (parent g1), g1 (parent g0), g0. Depth counts from 0, so
// 33 groups put the innermost at depth 32 and 34 put it at depth 33.
QList<Layer> nestedGroups(int groups)
{
    QList<Layer> layers{background()};
    QString parent;
    QList<Layer> chain;
    // Each group takes the id of the previous one as parent; g0 gets the empty string and so stays
    // at top level.
    for (int i = 0; i < groups; ++i) {
        Layer g = groupLayer(QStringLiteral("g%1").arg(i), kCanvas);
        g.parent = parent;
        parent = g.id;
        chain.append(g);
    }
    Layer inner = noiseLayer("inner", QRect(5, 5, 20, 15), 7);
    inner.parent = parent;
    layers.append(inner);
    // The chain was built from the outside in, so it is appended backwards to keep each group
    // above its contents.
    for (qsizetype i = chain.size() - 1; i >= 0; --i)
        layers.append(chain[i]);
    return layers;
}

// The result goes under the "style" key of a layer's meta, or straight to renderStyledLayer. A
// size of 3 gives a stroke object holding size 3 and the colour string.
QJsonObject strokeStyle(int size, const char *colour = "#00ff00")
{
    return QJsonObject{{"stroke", QJsonObject{{"size", size}, {"color", colour}}}};
}

// A random layer tree: plain, group and adjustment layers with clipping, masks (some smaller than
// their layer, some switched off), every blend name, opacities including 0, hidden layers,
// parent ids that name nothing or a plain layer, and an occasional layer style.
QList<Layer> randomDocument(quint32 seed, const QSize &canvas, bool styles)
{
    // One generator drives the whole document, so its shape depends on the exact sequence of
    // draws. Adding, removing or reordering a draw changes the layers that follow for the same
    // seed. The style draw is skipped when styles is false, so that flag changes more than the
    // styles.
    QRandomGenerator rng(seed);
    const QStringList blends = blendModeNames() + QStringList{"pass-through", "Multiply"};
    // Opacity 1 is listed three times to make it more likely: three draws in eight, against one in
    // eight for each other value.
    const double opacities[] = {1, 1, 1, 0.5, 0.25, 0.8, 0.999, 0};
    const int count = 6 + int(rng.bounded(10u));
    QList<Layer> layers;
    // The ids exist before any layer is built, so a layer can name a parent that comes later in
    // the list, or itself.
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(QStringLiteral("l%1").arg(i));
    for (int i = 0; i < count; ++i) {
        const quint32 kind = rng.bounded(10u);
        Layer layer;
        // Of the ten values, 0 and 1 make a group, 2 an adjustment layer and the remaining seven a
        // pixel layer.
        if (kind < 2) {
            layer = groupLayer(ids[i], canvas, rng.bounded(2u) ? "pass-through" : blends[rng.bounded(int(blends.size()))]);
        } else if (kind == 2) {
            layer = adjustmentLayer(ids[i], canvas);
        } else {
            // On a 40 pixel wide canvas the width is 1 to 50 and x is -10 to 39. A layer is
            // therefore never empty but can miss the canvas entirely, as one at x = -10 with width
            // 5 does.
            const int w = 1 + int(rng.bounded(canvas.width() + 10)), h = 1 + int(rng.bounded(canvas.height() + 10));
            const int x = int(rng.bounded(canvas.width() + 10)) - 10, y = int(rng.bounded(canvas.height() + 10)) - 10;
            // The index stays below 15, so the pixel seeds of neighbouring documents do not meet:
            // document 1 uses 31 to 45 at most and document 2 starts at 62. The masks multiply by
            // 17 with the same effect.
            layer = noiseLayer(ids[i], QRect(x, y, w, h), seed * 31 + quint32(i));
            layer.blend = blends[rng.bounded(int(blends.size()))];
            if (styles && rng.bounded(6u) == 0)
                layer.meta.insert("style", strokeStyle(1 + int(rng.bounded(3u))));
        }
        if (rng.bounded(4u) == 0) {
            // QSize division rounds, so a 20 x 15 image gets a 10 x 8 mask. expandedTo keeps the
            // mask at one pixel or more, even for a layer whose image has size 0.
            const QSize maskSize = rng.bounded(4u) == 0 ? layer.image.size() / 2 : layer.image.size();
            layer.mask = noiseMask(maskSize.expandedTo(QSize(1, 1)), seed * 17 + quint32(i));
            layer.maskEnabled = rng.bounded(4u) != 0;
        }
        layer.opacity = opacities[rng.bounded(8u)];
        layer.visible = rng.bounded(10u) != 0;
        layer.clip = rng.bounded(3u) == 0;
        // Values 0 to 4 pick an id from the document whatever kind of layer it names, so
        // self-parenting, cycles and plain layers as parents all turn up. Value 5 gives an id that
        // no layer has, and 6 to 9 leave the parent as it was.
        const quint32 parent = rng.bounded(10u);
        if (parent < 5)
            layer.parent = ids[rng.bounded(count)];
        else if (parent == 5)
            layer.parent = QStringLiteral("missing");
        layers.append(layer);
    }
    return layers;
}

// The lambda captures both arguments by reference, which is sound because this function waits for
// the image that it returns.
QImage renderOnPoolThread(const QList<Layer> &layers, const QRect &rect)
{
    return onPoolThread([&] { return renderLayers(layers, rect); });
}

} // namespace

// There are no init or cleanup slots, so state outside the class, such as the styled-layer cache
// and the global pool's thread limit, carries over from one slot to the next. A slot that changes
// the thread limit must put it back.
class TestCompositor : public QObject
{
    Q_OBJECT

private slots:
    void emptyRectangle();
    void matchesReference_data();
    void matchesReference();
    void equivalentDocuments_data();
    void equivalentDocuments();
    void multiplyClippedToHalfOpaqueBase();
    void styledBaseCarriesClippedLayers();
    void groupMaskHidesOutside();
    void adjustmentLayerActsOnBackdrop();
    void randomDocuments_data();
    void randomDocuments();
    void bandedEqualsSerial();
    void tilesEqualWhole();
    void maskedLayerPixels_data();
    void maskedLayerPixels();
    void maskedLayerPixelsEdges();
    void styleCacheKeepsRecentEntries();
    void styleCacheFollowsPixels();
};

void TestCompositor::emptyRectangle()
{
    // The area is compared, not the size, so the result may be a null image or one with a single
    // zero side.
    const QImage image = renderLayers({background()}, QRect(3, 4, 0, 0));
    QCOMPARE(image.width() * image.height(), 0);
}

// Scenarios from the tree's rules, each checked against the step-by-step QPainter composite.
void TestCompositor::matchesReference_data()
{
    QTest::addColumn<QList<Layer>>("layers");
    QTest::addColumn<QStringList>("excluded");

    const Layer bg = background();
    // Base covers columns 4 to 28 and rows 3 to 22. The two clipped layers overlap it in part and
    // stick out on different sides, so a failure to cut them to the base would show.
    const Layer base = noiseLayer("base", QRect(4, 3, 25, 20), 1);
    const Layer over = clipped(noiseLayer("over", QRect(-3, 8, 30, 30), 2));
    const Layer over2 = clipped(noiseLayer("over2", QRect(10, 0, 30, 12), 3));

    QTest::newRow("plain stack") << QList<Layer>{bg, base, noiseLayer("top", QRect(15, 10, 30, 30), 4)} << QStringList();
    // Layers are values: the variants below are changed copies, and the shared base, over and
    // groups stay as declared for later rows.
    Layer half = base;
    half.opacity = 0.5;
    QTest::newRow("clipping run over a half-opaque base")
        << QList<Layer>{bg, half, over, over2} << QStringList();
    Layer maskedBase = base;
    maskedBase.mask = noiseMask(base.image.size(), 9);
    Layer multiplyOver = over;
    multiplyOver.blend = "multiply";
    multiplyOver.opacity = 0.7;
    QTest::newRow("clipping over a masked base") << QList<Layer>{bg, maskedBase, multiplyOver, over2} << QStringList();
    Layer hiddenBase = base;
    hiddenBase.visible = false;
    QTest::newRow("hidden base") << QList<Layer>{bg, hiddenBase, over, over2} << QStringList();
    QTest::newRow("clip flag on the bottom layer") << QList<Layer>{clipped(bg), base} << QStringList();
    Layer group = groupLayer("grp", kCanvas, "normal");
    group.opacity = 0.6;
    // The group directly follows its two children, so the clipped layer above it takes the whole
    // group as its base, not the last pixel layer in the list.
    QTest::newRow("clipped to an isolated group")
        << QList<Layer>{bg, childOf(base, "grp"), childOf(noiseLayer("inside", QRect(20, 5, 15, 20), 5), "grp"), group,
                        over}
        << QStringList();
    Layer passGroup = groupLayer("pass", kCanvas);
    Layer screenChild = childOf(noiseLayer("child", QRect(2, 2, 30, 20), 6), "pass");
    screenChild.blend = "screen";
    QTest::newRow("pass-through group") << QList<Layer>{bg, screenChild, passGroup} << QStringList();
    Layer halfPass = passGroup;
    halfPass.opacity = 0.5;
    QTest::newRow("pass-through group at half opacity") << QList<Layer>{bg, screenChild, halfPass} << QStringList();
    Layer maskedPass = passGroup;
    maskedPass.mask = noiseMask(kCanvas, 8);
    QTest::newRow("pass-through group with a mask") << QList<Layer>{bg, screenChild, maskedPass} << QStringList();
    Layer smallMaskGroup = groupLayer("small", kCanvas, "normal");
    smallMaskGroup.mask = greyMask(QSize(10, 10), 255);
    // Although the mask is fully white, what lies beyond its 10 x 10 pixels is hidden. Of the
    // base, columns 4 to 9 and rows 3 to 9 remain.
    QTest::newRow("group mask smaller than the canvas")
        << QList<Layer>{bg, childOf(base, "small"), smallMaskGroup} << QStringList();
    // Exclusion works by layer id. Leaving out a base also leaves out the layers clipped to it,
    // while leaving out one clipped layer keeps the rest of the run.
    QTest::newRow("excluded base and its run") << QList<Layer>{bg, base, over, over2} << QStringList{"base"};
    QTest::newRow("excluded clipped layer") << QList<Layer>{bg, base, over, over2} << QStringList{"over"};
    QTest::newRow("excluded group") << QList<Layer>{bg, childOf(base, "grp"), group} << QStringList{"grp"};
    Layer styled = base;
    styled.meta.insert("style", strokeStyle(3));
    QTest::newRow("styled base with clipped layers") << QList<Layer>{bg, styled, over} << QStringList();
    // These two rows sit on either side of the nesting limit: groups at depth 32 draw, and a group
    // at depth 33 does not.
    QTest::newRow("depth 32") << nestedGroups(33) << QStringList();
    QTest::newRow("depth 33") << nestedGroups(34) << QStringList();
}

void TestCompositor::matchesReference()
{
    QFETCH(QList<Layer>, layers);
    QFETCH(QStringList, excluded);
    // Both renderers get the same exclusion list and the same rectangle, so positions off the
    // canvas and left-out layers are compared too.
    for (const QRect &rect : probeRects())
        COMPARE_IMAGES(renderLayers(layers, rect, excluded), Reference::render(layers, rect, excluded));
}

// Documents that the tree's rules make equal to a simpler one.
void TestCompositor::equivalentDocuments_data()
{
    QTest::addColumn<QList<Layer>>("layers");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QList<Layer>>("equivalent");

    const Layer bg = background();
    const Layer base = noiseLayer("base", QRect(4, 3, 25, 20), 1);
    const Layer over = clipped(noiseLayer("over", QRect(-3, 8, 30, 30), 2));
    const Layer over2 = clipped(noiseLayer("over2", QRect(10, 0, 30, 12), 3));
    // Takes its layer by value, so over and over2 keep their clip flag for the rows that follow.
    auto unclipped = [](Layer l) {
        l.clip = false;
        return l;
    };

    QTest::newRow("bottom clip flag is an ordinary layer") << QList<Layer>{clipped(bg), base} << QStringList()
                                                           << QList<Layer>{bg, base};
    Layer hiddenBase = base;
    hiddenBase.visible = false;
    // The run disappears together with its base; it does not drop down to clip against the
    // background.
    QTest::newRow("hidden base hides its visible run") << QList<Layer>{bg, hiddenBase, over, over2} << QStringList()
                                                       << QList<Layer>{bg};
    Layer hiddenOver = over;
    hiddenOver.visible = false;
    // A hidden member does not end the run, so over2 is still cut to base and not to the hidden
    // layer below it.
    QTest::newRow("hidden clipped layer keeps the run") << QList<Layer>{bg, base, hiddenOver, over2} << QStringList()
                                                        << QList<Layer>{bg, base, over2};
    Layer clearOver = over;
    clearOver.opacity = 0;
    QTest::newRow("transparent clipped layer keeps the run") << QList<Layer>{bg, base, clearOver, over2}
                                                             << QStringList() << QList<Layer>{bg, base, over2};
    const Layer adjustment = adjustmentLayer("adj", kCanvas);
    // An adjustment layer cannot serve as a clipping base, so the layers above it are drawn in
    // full.
    QTest::newRow("layers clipped to an adjustment are ordinary")
        << QList<Layer>{bg, adjustment, over, over2} << QStringList()
        << QList<Layer>{bg, adjustment, unclipped(over), unclipped(over2)};
    QTest::newRow("excluded base leaves out its run") << QList<Layer>{bg, base, over, over2} << QStringList{"base"}
                                                      << QList<Layer>{bg};
    QTest::newRow("excluded clipped layer") << QList<Layer>{bg, base, over, over2} << QStringList{"over"}
                                            << QList<Layer>{bg, base, over2};
    const Layer group = groupLayer("grp", kCanvas, "normal");
    QTest::newRow("excluded group leaves out its contents")
        << QList<Layer>{bg, childOf(base, "grp"), group, noiseLayer("top", QRect(0, 0, 9, 9), 5)} << QStringList{"grp"}
        << QList<Layer>{bg, noiseLayer("top", QRect(0, 0, 9, 9), 5)};
    // Multiply is what makes these rows telling: over the background it changes the colours, while
    // in a group's own empty buffer it leaves the child's pixels as they are. A normal child would
    // look much the same either way.
    Layer multiplyChild = childOf(noiseLayer("child", QRect(2, 2, 30, 20), 6), "pass");
    multiplyChild.blend = "multiply";
    QTest::newRow("pass-through children act on the backdrop")
        << QList<Layer>{bg, multiplyChild, groupLayer("pass", kCanvas)} << QStringList()
        << QList<Layer>{bg, childOf(multiplyChild, QString())};
    // Opacity below 1 or an active mask applies to the group's combined result, which needs a
    // buffer of its own. The children then no longer blend with the layers beneath the group, just
    // as in a normal group.
    Layer halfPass = groupLayer("pass", kCanvas);
    halfPass.opacity = 0.5;
    Layer halfNormal = groupLayer("pass", kCanvas, "normal");
    halfNormal.opacity = 0.5;
    QTest::newRow("pass-through at half opacity is isolated") << QList<Layer>{bg, multiplyChild, halfPass}
                                                              << QStringList()
                                                              << QList<Layer>{bg, multiplyChild, halfNormal};
    Layer maskedPass = groupLayer("pass", kCanvas);
    maskedPass.mask = noiseMask(kCanvas, 4);
    Layer maskedNormal = groupLayer("pass", kCanvas, "normal");
    // The mask is copied, not generated again, so the two groups differ in blend name alone.
    maskedNormal.mask = maskedPass.mask;
    QTest::newRow("pass-through with a mask is isolated") << QList<Layer>{bg, multiplyChild, maskedPass}
                                                          << QStringList()
                                                          << QList<Layer>{bg, multiplyChild, maskedNormal};
    // A mask that is switched off does not isolate the group, so its child acts on the background
    // as if it stood at top level.
    Layer disabledMask = maskedPass;
    disabledMask.maskEnabled = false;
    QTest::newRow("pass-through with a disabled mask passes through")
        << QList<Layer>{bg, multiplyChild, disabledMask} << QStringList()
        << QList<Layer>{bg, childOf(multiplyChild, QString())};
    // With 34 groups the one holding the pixel layer sits at depth 33, so only the background is
    // left. With 33 the layer still shows, exactly as if it had no parent.
    QTest::newRow("group at depth 33 draws nothing") << nestedGroups(34) << QStringList() << QList<Layer>{bg};
    QList<Layer> shallow{bg, childOf(noiseLayer("inner", QRect(5, 5, 20, 15), 7), QString())};
    QTest::newRow("group at depth 32 still draws") << nestedGroups(33) << QStringList() << shallow;
    QTest::newRow("parent naming a plain layer") << QList<Layer>{bg, childOf(base, "bg")} << QStringList()
                                                 << QList<Layer>{bg, base};
    // A parent link that leads back to the group itself is ignored: the group becomes top-level
    // and still holds its child.
    Layer selfGroup = groupLayer("self", kCanvas, "normal");
    selfGroup.parent = "self";
    QTest::newRow("group that is its own parent")
        << QList<Layer>{bg, childOf(base, "self"), selfGroup} << QStringList()
        << QList<Layer>{bg, childOf(base, "self"), childOf(selfGroup, QString())};
    // Both links of the loop are dropped, so a and b become siblings at top level, while base
    // stays inside a.
    Layer a = groupLayer("a", kCanvas, "normal"), b = groupLayer("b", kCanvas, "normal");
    a.parent = "b";
    b.parent = "a";
    QTest::newRow("groups in a cycle are top-level")
        << QList<Layer>{bg, childOf(base, "a"), a, b} << QStringList()
        << QList<Layer>{bg, childOf(base, "a"), childOf(a, QString()), childOf(b, QString())};
    Layer capital = base;
    capital.blend = "Multiply";
    QTest::newRow("unknown blend name is normal") << QList<Layer>{bg, capital} << QStringList() << QList<Layer>{bg, base};
    Layer offMask = base;
    offMask.mask = noiseMask(base.image.size(), 3);
    offMask.maskEnabled = false;
    QTest::newRow("disabled layer mask") << QList<Layer>{bg, offMask} << QStringList() << QList<Layer>{bg, base};
    // A mask value of 255 keeps the pixels as they are, and the row after this one shows that 0
    // removes the layer altogether.
    Layer fullMask = base;
    fullMask.mask = greyMask(base.image.size(), 255);
    QTest::newRow("full layer mask") << QList<Layer>{bg, fullMask} << QStringList() << QList<Layer>{bg, base};
    Layer emptyMask = base;
    emptyMask.mask = greyMask(base.image.size(), 0);
    QTest::newRow("empty layer mask") << QList<Layer>{bg, emptyMask} << QStringList() << QList<Layer>{bg};
    Layer noPixels = base;
    noPixels.image = QImage();
    QTest::newRow("layer without an image") << QList<Layer>{bg, noPixels} << QStringList() << QList<Layer>{bg};
}

// Both sides go through renderLayers, so this checks the tree's rules and not the blending
// arithmetic, where an error could cancel out. The equivalent document is rendered without
// exclusions and must already leave those layers out.
void TestCompositor::equivalentDocuments()
{
    QFETCH(QList<Layer>, layers);
    QFETCH(QStringList, excluded);
    QFETCH(QList<Layer>, equivalent);
    for (const QRect &rect : probeRects())
        COMPARE_IMAGES(renderLayers(layers, rect, excluded), renderLayers(equivalent, rect));
}

// The clipped layer is multiplied into the base's buffer, and the buffer is drawn once at 50 %.
void TestCompositor::multiplyClippedToHalfOpaqueBase()
{
    const QSize size(4, 4);
    Layer white = pixelLayer("white", solidImage(size, 0xffffffff));
    // The base is two columns wide, so column 1 of the checked row lies inside it and column 3
    // outside.
    Layer base = pixelLayer("base", solidImage(QSize(2, 4), 0xffff0000));
    base.opacity = 0.5;
    Layer grey = clipped(pixelLayer("grey", solidImage(size, 0xff808080)));
    grey.blend = "multiply";
    // Red comes to 128 * 127 / 255, about 64, plus the remaining white, 255 * 128 / 255 = 128,
    // giving 192; green and blue get 128 from the white alone. Fading the base before multiplying
    // would give a different result.
    const QImage image = renderLayers({white, base, grey}, QRect(QPoint(0, 0), size));
    // Inside the base: multiply gives (128, 0, 0); drawn at constant alpha 127 over white.
    QCOMPARE(reinterpret_cast<const QRgb *>(image.constScanLine(1))[1], qRgba(192, 128, 128, 255));
    // Outside the base the clipped layer is cut away.
    QCOMPARE(reinterpret_cast<const QRgb *>(image.constScanLine(1))[3], qRgba(255, 255, 255, 255));
}

// A layer clipped to a styled base shows over the base's effects, which are part of its buffer.
void TestCompositor::styledBaseCarriesClippedLayers()
{
    // The base covers 10 to 13 in both directions and the three-pixel stroke reaches out to column
    // 7. Column 8 is therefore stroke and column 5 is empty.
    Layer base = pixelLayer("base", solidImage(QSize(4, 4), 0xffff0000), 10, 10);
    base.meta.insert("style", strokeStyle(3));
    Layer blue = clipped(pixelLayer("blue", solidImage(kCanvas, 0xff0000ff)));
    const QImage image = renderLayers({base, blue}, canvasRect());
    const auto at = [&](int x, int y) { return reinterpret_cast<const QRgb *>(image.constScanLine(y))[x]; };
    QCOMPARE(at(11, 11), 0xff0000ffu);   // the base's own pixels
    QCOMPARE(at(8, 12), 0xff0000ffu);    // the stroke around it
    QCOMPARE(at(5, 12), 0u);             // beyond the stroke
}

// A group with a 10 x 10 mask shows nothing outside the mask.
void TestCompositor::groupMaskHidesOutside()
{
    Layer group = groupLayer("grp", kCanvas, "normal");
    group.mask = greyMask(QSize(10, 10), 255);
    const Layer child = childOf(pixelLayer("child", solidImage(kCanvas, 0xff00ff00)), "grp");
    // There is no background layer, so hidden pixels must come out as fully transparent zero.
    const QImage image = renderLayers({child, group}, canvasRect());
    for (int y = 0; y < kCanvas.height(); ++y)
        for (int x = 0; x < kCanvas.width(); ++x)
            QCOMPARE(reinterpret_cast<const QRgb *>(image.constScanLine(y))[x],
                     (x < 10 && y < 10) ? 0xff00ff00u : 0u);
}

void TestCompositor::adjustmentLayerActsOnBackdrop()
{
    // An inverting adjustment layer with a small mask: full strength outside the mask's rectangle,
    // the mask's own value inside it, and nothing of the layers above it.
    const QSize canvas(30, 20);
    const Layer bg = pixelLayer("bg", solidImage(canvas, qRgba(255, 0, 0, 255)));
    Layer adjustment = adjustmentLayer("adj", canvas);
    // Image and mask get the same 10 x 10 size, so the check at (5, 5) falls inside the mask and
    // the one at (20, 5) beyond it. A group mask hides what lies beyond it, whereas here the
    // adjustment applies there in full.
    adjustment.image = solidImage(QSize(10, 10), 0);
    adjustment.mask = QImage(10, 10, QImage::Format_Grayscale8);
    adjustment.mask.fill(0);
    const Layer top = pixelLayer("top", solidImage(QSize(2, 2), qRgba(0, 0, 255, 255)), 28, 18);
    const QImage out = Canvas::renderLayers({bg, adjustment, top}, QRect(QPoint(0, 0), canvas));
    QCOMPARE(out.pixel(5, 5), qRgba(255, 0, 0, 255));   // masked out
    QCOMPARE(out.pixel(20, 5), qRgba(0, 255, 255, 255)); // outside the mask: inverted
    QCOMPARE(out.pixel(29, 19), qRgba(0, 0, 255, 255));  // above the adjustment: untouched
    // Half opacity mixes half way, truncating.
    adjustment.mask = QImage();
    // Red (255, 0, 0) and its inverse (0, 255, 255) average 127.5 in each channel, and truncation
    // makes that 127.
    adjustment.opacity = 0.5;
    const QImage half = Canvas::renderLayers({bg, adjustment}, QRect(QPoint(0, 0), canvas));
    QCOMPARE(half.pixel(20, 5), qRgba(127, 127, 127, 255));
}

void TestCompositor::randomDocuments_data()
{
    QTest::addColumn<quint32>("seed");
    // The seed appears in the row name, so a failing document can be run again by itself.
    for (quint32 seed = 1; seed <= 40; ++seed)
        QTest::addRow("seed %u", seed) << seed;
}

void TestCompositor::randomDocuments()
{
    QFETCH(quint32, seed);
    const QList<Layer> layers = randomDocument(seed, kCanvas, true);
    // Seeds divisible by five also leave out one layer, chosen by the seed modulo the layer count.
    // Seed 20 with 12 layers picks index 8, which is l8.
    const QStringList excluded = seed % 5 == 0 ? QStringList{layers[int(seed) % layers.size()].id} : QStringList();
    for (const QRect &rect : probeRects())
        COMPARE_IMAGES(renderLayers(layers, rect, excluded), Reference::render(layers, rect, excluded));
}

// Large enough for many row bands: the parallel composite, the serial one on a pool thread and
// the one with a single-thread pool are the same bytes, and they equal the QPainter reference.
void TestCompositor::bandedEqualsSerial()
{
    const QSize canvas(700, 420);
    QList<Layer> layers = randomDocument(77, canvas, true);
    // The random layers are named l0 onwards, so the id bg cannot collide with them.
    layers.prepend(pixelLayer("bg", noiseImage(canvas, 5)));
    const QRect rect(QPoint(0, 0), canvas);

    const QImage banded = renderLayers(layers, rect);
    const QImage serial = renderOnPoolThread(layers, rect);
    COMPARE_IMAGES(banded, serial);

    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    const QImage single = renderLayers(layers, rect);
    // The limit belongs to the whole process. It is restored before the images are compared, so a
    // comparison that leaves the slot early cannot leave the pool at one thread.
    pool->setMaxThreadCount(threads);
    COMPARE_IMAGES(single, banded);
    COMPARE_IMAGES(banded, Reference::render(layers, rect));
}

// Rendering a part must give the same pixels as cutting that part out of the full render, styles
// and masks included. A result that depends on where the rectangle starts would fail here.
void TestCompositor::tilesEqualWhole()
{
    const QSize canvas(300, 200);
    QList<Layer> layers = randomDocument(5, canvas, true);
    const QRect whole(QPoint(0, 0), canvas);
    const QImage full = renderLayers(layers, whole);
    // Two tiles share an edge, one starts at odd coordinates and ends at the last row, and one is
    // the last column alone. The full image starts at (0, 0), so tile coordinates index it
    // directly.
    for (const QRect &tile : {QRect(0, 0, 150, 100), QRect(150, 0, 150, 100), QRect(37, 101, 200, 99), QRect(299, 0, 1, 200)})
        COMPARE_IMAGES(renderLayers(layers, tile), full.copy(tile));
}

void TestCompositor::maskedLayerPixels_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expected");
    // The expected value is (value * mask + 127) / 255 in integer division. For the half row that
    // is (32640 + 127) / 255 = 128.5 rounded down to 128.
    QTest::newRow("full mask keeps") << 200 << 255 << 200;
    QTest::newRow("zero mask clears") << 200 << 0 << 0;
    QTest::newRow("half rounds") << 255 << 128 << 128;
    QTest::newRow("rounding down") << 100 << 128 << 50;    // (12800 + 127) / 255 = 50.69
    QTest::newRow("rounding up") << 3 << 170 << 2;         // (510 + 127) / 255 = 2.49
    // The added 127 decides this case: 254 / 255 alone would truncate to 0, while (254 + 127) /
    // 255 = 1.49 gives 1.
    QTest::newRow("one") << 1 << 254 << 1;
    QTest::newRow("small mask") << 255 << 1 << 1;
}

void TestCompositor::maskedLayerPixels()
{
    QFETCH(int, value);
    QFETCH(int, mask);
    QFETCH(int, expected);
    // A row wider than one SIMD step, so both paths compute every case.
    Layer layer = pixelLayer("l", solidImage(QSize(9, 1), qRgba(value, value, value, value)));
    layer.mask = greyMask(QSize(9, 1), mask);
    const QImage out = Canvas::maskedLayerPixels(layer, QRect(0, 0, 9, 1));
    // Every pixel has the same input, so a difference between columns would mean that the SIMD
    // step and the tail round differently.
    for (int x = 0; x < 9; ++x)
        QCOMPARE(reinterpret_cast<const QRgb *>(out.constBits())[x], qRgba(expected, expected, expected, expected));
    // Switching the mask off, with the mask still attached, must give back the image's own pixels.
    layer.maskEnabled = false;
    COMPARE_IMAGES(Canvas::maskedLayerPixels(layer, QRect(0, 0, 9, 1)), layer.image);
}

void TestCompositor::maskedLayerPixelsEdges()
{
    Layer layer = pixelLayer("l", noiseImage(QSize(13, 7), 2));
    layer.mask = noiseMask(QSize(13, 7), 3);
    // A part of the image equals the same part of the whole masked image.
    const QImage whole = Canvas::maskedLayerPixels(layer, layer.image.rect());
    // The rectangle is in the image's own coordinates, so result pixel (0, 0) is image pixel (3,
    // 2). QImage::copy supplies the expectation for the overhanging rectangle as well, since it
    // fills whatever lies beyond the image with zero pixels.
    COMPARE_IMAGES(Canvas::maskedLayerPixels(layer, QRect(3, 2, 7, 4)), whole.copy(QRect(3, 2, 7, 4)));
    // Whatever lies outside the image comes out transparent.
    COMPARE_IMAGES(Canvas::maskedLayerPixels(layer, QRect(-2, -1, 20, 10)), whole.copy(QRect(-2, -1, 20, 10)));
    // The image itself is not changed.
    COMPARE_IMAGES(layer.image, noiseImage(QSize(13, 7), 2));
}

// Rendering 24 other styled layers keeps the first entry; 25 more push it out (least recently
// used first), so the next composite renders it again.
void TestCompositor::styleCacheKeepsRecentEntries()
{
    const QJsonObject style = strokeStyle(2);
    // The layers differ in id and have equal pixels, and each call creates a new image. The first
    // layer is kept in a variable because rebuilding it would give its image a new cache key.
    auto styledLayer = [&](int i) {
        Layer layer = pixelLayer(QStringLiteral("cache-%1").arg(i), solidImage(QSize(3, 3), 0xffff0000));
        layer.meta.insert("style", style);
        return layer;
    };
    const Layer first = styledLayer(0);
    // A QImage's cache key identifies its particular pixel data, so an equal key later means that
    // the stored image was returned and a different one means a fresh render. Keeping just the
    // number avoids holding the image itself.
    const qint64 firstKey = renderStyledLayer(first, style).image.cacheKey();
    for (int i = 1; i <= 24; ++i)
        renderStyledLayer(styledLayer(i), style);
    QCOMPARE(renderStyledLayer(first, style).image.cacheKey(), firstKey);   // a hit, and now the newest
    for (int i = 25; i <= 48; ++i)
        renderStyledLayer(styledLayer(i), style);
    QCOMPARE(renderStyledLayer(first, style).image.cacheKey(), firstKey);   // still among the 25 newest
    // These 25 entries fill the cache after the first one was last used. The loop bounds are tied
    // to a capacity of 25: a smaller cache would fail the earlier checks and a larger one the
    // last.
    for (int i = 49; i <= 73; ++i)
        renderStyledLayer(styledLayer(i), style);
    QVERIFY(renderStyledLayer(first, style).image.cacheKey() != firstKey);
}

void TestCompositor::styleCacheFollowsPixels()
{
    const QJsonObject style = strokeStyle(2);
    Layer layer = pixelLayer("follow", solidImage(QSize(3, 3), 0xffff0000));
    const StyleCacheEntry before = renderStyledLayer(layer, style);
    QCOMPARE(before.margin, styleMargin(style));
    // The margin is added on both sides, which is why it counts twice on top of the three-pixel
    // image.
    QCOMPARE(before.image.size(), QSize(3 + 2 * before.margin, 3 + 2 * before.margin));
    QCOMPARE(renderStyledLayer(layer, style).image.cacheKey(), before.image.cacheKey());

    layer.image = solidImage(QSize(3, 3), 0xff0000ff);   // new pixels, new image cache key
    // The id and style are unchanged, so a cache that looked at those alone would return the old
    // red image here.
    const StyleCacheEntry after = renderStyledLayer(layer, style);
    QVERIFY(after.image.cacheKey() != before.image.cacheKey());
    // The layer's own pixels start at (margin, margin) in the styled image, so margin + 1 is the
    // centre of the 3 x 3 square.
    const int m = after.margin;
    QCOMPARE(reinterpret_cast<const QRgb *>(after.image.constScanLine(m + 1))[m + 1], 0xff0000ffu);

    // Image, id and style stay the same and a mask is added, so a new key shows that the cache
    // takes the mask into account too.
    Layer masked = layer;
    masked.mask = greyMask(QSize(3, 3), 0);
    QVERIFY(renderStyledLayer(masked, style).image.cacheKey() != after.image.cacheKey());
    // The mask is part of the styled pixels: a zero mask leaves nothing to stroke.
    const QImage hidden = renderStyledLayer(masked, style).image;
    COMPARE_IMAGES(hidden, solidImage(hidden.size(), 0));
}

// As the class is declared in a .cpp file, the moc output has to be included here for its slots to
// be found and linked.
KELDANE_SIMD_TEST_GUILESS_MAIN(TestCompositor)
#include "tst_compositor.moc"

// Painting of the canvas view into an image: the checkerboard under transparent pixels, the
// composite below and above zoom 1, the AI-mask tint, the selection outline, the brush ring and
// the AI working shimmer with its timing.
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"
#include "viewaccess.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>

using Canvas::CanvasView;
using Canvas::CanvasViewTestAccess;
using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::pixelLayer;

namespace {

// The item's fill colour, which withoutDocument() checks against view.fillColor(). paintView()
// lays it down first, so a pixel that still has this value is one the view did not paint.
const QRgb kFill = qRgb(0x0c, 0x10, 0x18);
const QRgb kLight = qRgb(0xd8, 0xdc, 0xe3);
const QRgb kDark = qRgb(0xb9, 0xbf, 0xca);

// What the item shows, painted over its fill colour as Qt Quick does.
QImage paintView(CanvasView &view)
{
    // One image pixel stands for one item pixel, so the tests can probe the image with item
    // coordinates directly.
    QImage image(int(view.width()), int(view.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(kFill);
    QPainter painter(&image);
    view.paint(&painter);
    return image;
}

// The checkerboard colour of an item pixel: 8 x 8 squares aligned to the item's origin.
QRgb checker(int x, int y)
{
    // A square is dark when x and y fall in the same half of their 16-pixel period. (25, 20) gives
    // remainders 9 and 4, different halves, so light; (25, 28) gives 9 and 12, the same half, so
    // dark.
    const bool dark = ((x % 16) < 8) == ((y % 16) < 8);
    return dark ? kDark : kLight;
}

// Compares each colour channel on its own and ignores alpha. The tolerance leaves room for
// rounding when a translucent colour is blended.
bool near(QRgb a, QRgb b, int tolerance = 1)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Builds an 8-bit mask that is 255 inside the block and 0 elsewhere. The block must lie within the
// size, because nothing clips it before the rows are written.
QImage maskWithBlock(const QSize &size, const QRect &block)
{
    // Rows of a QImage are padded to 4 bytes, so the block is written row by row through
    // scanLine() and not as one run of memory.
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    // QRect::bottom() is the last row inside the rectangle, hence the <= in the loop.
    for (int y = block.top(); y <= block.bottom(); ++y)
        std::memset(mask.scanLine(y) + block.left(), 255, size_t(block.width()));
    return mask;
}

// A transparent canvas with one opaque red block.
void redBlockDocument(Document &doc, const QSize &canvas, const QRect &block)
{
    // The test access hands out references to the document's own fields, so these assignments set
    // its state directly. The layer is only as large as the block and is placed at the block's
    // corner; the rest of the canvas stays transparent.
    DocumentTestAccess::size(doc) = canvas;
    DocumentTestAccess::layers(doc) = {pixelLayer(QStringLiteral("block"), block.size(), Qt::red, block.x(), block.y())};
    DocumentTestAccess::activeId(doc) = QStringLiteral("block");
}

} // namespace

// Each test builds its own document and view as locals, the document first, so that the view is
// destroyed before the document it points to. A slot whose name ends in _data supplies the rows
// for the test of the same name.
class CanvasPaintingTest : public QObject {
    Q_OBJECT

private slots:
    void withoutDocument();
    void magnified();
    void reduced();
    void magnifiedPixelsStaySquare();
    void checkerboardStaysWithTheItem();
    void selectionOutline();
    void brushRing_data();
    void brushRing();
    void aiWorkingArea_data();
    void aiWorkingArea();
    void aiWorkingLifetime_data();
    void aiWorkingLifetime();

private:
    // QTEST_MAIN keeps a single test object for the whole run, so this lives from before the first
    // test until after the last one.
    TestSupport::TempEnvironment m_env;
};

void CanvasPaintingTest::withoutDocument()
{
    CanvasView view;
    view.setSize(QSizeF(60, 40));
    QCOMPARE(view.fillColor(), QColor(QStringLiteral("#0c1018")));
    const QImage image = paintView(view);
    QImage expected(60, 40, QImage::Format_ARGB32_Premultiplied);
    expected.fill(kFill);
    // The whole image is compared, so even a single stray pixel, such as a bit of checkerboard or
    // border, fails the test.
    QCOMPARE(image, expected);
}

void CanvasPaintingTest::magnified()
{
    Document doc;
    // With zoom 2 and pan (20, 15) the canvas covers item x 20 to 100 and y 15 to 75. The block
    // lands on x 40 to 60 and y 35 to 55.
    redBlockDocument(doc, QSize(40, 30), QRect(10, 10, 10, 10));
    // The 3 x 3 mask lies inside the red block and covers item x 48 to 54 and y 43 to 49, so the
    // probe at (50, 46) sees the tint over opaque red.
    DocumentTestAccess::aiMask(doc) = maskWithBlock(QSize(40, 30), QRect(14, 14, 3, 3));
    CanvasView view;
    view.setSize(QSizeF(200, 150));
    view.setDocument(&doc);
    CanvasViewTestAccess::setView(view, 2.0, QPointF(20, 15));
    const QImage image = paintView(view);

    QCOMPARE(image.pixel(5, 5), kFill);         // beside the canvas
    QCOMPARE(image.pixel(150, 100), kFill);
    QCOMPARE(image.pixel(25, 20), checker(25, 20)); // transparent canvas pixels
    QCOMPARE(image.pixel(25, 28), checker(25, 28));
    // Makes sure the two probes above stand on squares of different colours; otherwise a flat
    // backdrop could satisfy both of them.
    QVERIFY(checker(25, 20) != checker(25, 28));
    QCOMPARE(image.pixel(44, 38), qRgb(255, 0, 0)); // canvas (12, 11.5): the block
    // The tint over red: (120, 28, 42, 120) over (255, 0, 0).
    QVERIFY2(near(image.pixel(50, 46), qRgb(255, 28, 42)), qPrintable(QString::number(image.pixel(50, 46), 16)));
    // Border just outside the canvas: half-transparent black over the fill colour.
    QVERIFY(image.pixel(19, 40) != kFill || image.pixel(20, 40) != checker(20, 40));
}

void CanvasPaintingTest::reduced()
{
    Document doc;
    // At zoom 0.5 and pan (10, 10) the canvas covers item x 10 to 50 and y 10 to 40. The red block
    // shrinks to 20 to 30 on both axes.
    redBlockDocument(doc, QSize(80, 60), QRect(20, 20, 20, 20));
    // The mask takes the lower right quarter of the block, item 25 to 30. That leaves the probe at
    // (24, 24) plain red while the one at (27, 27) is tinted.
    DocumentTestAccess::aiMask(doc) = maskWithBlock(QSize(80, 60), QRect(30, 30, 10, 10));
    CanvasView view;
    view.setSize(QSizeF(100, 80));
    view.setDocument(&doc);
    CanvasViewTestAccess::setView(view, 0.5, QPointF(10, 10));
    const QImage image = paintView(view);
    // Below zoom 1 the view holds a composite already reduced to the size shown, here 80 x 60
    // times 0.5, together with the scale it was made for. Both are read after the paint.
    QCOMPARE(CanvasViewTestAccess::zoomedComposite(view).size(), QSize(40, 30));
    QCOMPARE(CanvasViewTestAccess::zoomCacheScale(view), 0.5);

    QCOMPARE(image.pixel(2, 2), kFill);
    QCOMPARE(image.pixel(14, 14), checker(14, 14)); // canvas (8, 8)
    QCOMPARE(image.pixel(24, 24), qRgb(255, 0, 0)); // canvas (28, 28)
    QVERIFY2(near(image.pixel(27, 27), qRgb(255, 28, 42), 2), qPrintable(QString::number(image.pixel(27, 27), 16)));
    QCOMPARE(image.pixel(70, 70), kFill); // below the canvas (it ends at item y 40)
}

void CanvasPaintingTest::magnifiedPixelsStaySquare()
{
    // At zoom 4 with the canvas scrolled partly out of the item, every item pixel shows the
    // canvas pixel under it, unsmoothed.
    Document doc;
    // Neighbouring canvas pixels get clearly different colours: red steps by 37 along a row and
    // green by 53 down a column, both modulo 256. Any smoothing would therefore give values that
    // fail the exact comparison.
    Layer noise = pixelLayer(QStringLiteral("noise"), QSize(64, 48), Qt::black);
    for (int y = 0; y < 48; ++y) {
        auto *row = reinterpret_cast<QRgb *>(noise.image.scanLine(y));
        for (int x = 0; x < 64; ++x)
            row[x] = qRgb((x * 37) % 256, (y * 53) % 256, (x * y) % 256);
    }
    DocumentTestAccess::size(doc) = QSize(64, 48);
    DocumentTestAccess::layers(doc) = {noise};
    CanvasView view;
    view.setSize(QSizeF(120, 90));
    view.setDocument(&doc);
    // The pan is no multiple of the zoom, so the item's edge cuts through canvas pixels: item
    // columns 0 and 1 both show canvas column 7, and column 2 starts canvas column 8.
    CanvasViewTestAccess::setView(view, 4.0, QPointF(-30, -21));
    const QImage image = paintView(view);
    // A step of 3 against a zoom of 4 visits each of the four positions within a magnified pixel,
    // its edges included, without testing every item pixel.
    for (int y = 0; y < 90; y += 3) {
        for (int x = 0; x < 120; x += 3) {
            // Inverts the view: item = canvas * 4 + pan. Item (0, 0) gives 30 / 4 = 7 and 21 / 4 =
            // 5. The sums are never negative, so integer division rounds down as needed.
            const QRgb expected = noise.image.pixel((x + 30) / 4, (y + 21) / 4);
            if (image.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("item %1,%2").arg(x).arg(y)));
        }
    }
}

void CanvasPaintingTest::checkerboardStaysWithTheItem()
{
    Document doc;
    redBlockDocument(doc, QSize(40, 30), QRect(30, 20, 5, 5));
    CanvasView view;
    view.setSize(QSizeF(200, 150));
    view.setDocument(&doc);
    // One view is repainted for all three pans, the last of them fractional, while the expected
    // colours stay the same. A board tied to the canvas would fail at once: with pan (20, 15),
    // item (40, 30) would be canvas-relative (20, 15) and light instead of dark.
    for (const QPointF &pan : {QPointF(20, 15), QPointF(23, 17), QPointF(31.5, 15.25)}) {
        CanvasViewTestAccess::setView(view, 2.0, pan);
        const QImage image = paintView(view);
        // These probes lie on transparent canvas at each of the pans; the red block starts at item
        // (80, 55) or further right and down.
        for (const QPoint &p : {QPoint(40, 30), QPoint(47, 30), QPoint(48, 39), QPoint(60, 50)})
            QCOMPARE(image.pixel(p), checker(p.x(), p.y()));
    }
}

void CanvasPaintingTest::selectionOutline()
{
    Document doc;
    redBlockDocument(doc, QSize(40, 30), QRect(0, 0, 2, 2));
    // The selected block maps to item x 52 to 68 and y 23 to 39, away from the small red block in
    // the canvas corner.
    DocumentTestAccess::selection(doc) = maskWithBlock(QSize(40, 30), QRect(16, 4, 8, 8));
    CanvasView view;
    view.setSize(QSizeF(200, 150));
    view.setDocument(&doc);
    CanvasViewTestAccess::setView(view, 2.0, QPointF(20, 15));
    const QImage image = paintView(view);
    // Along the top edge (item y 23, x 52..68) the outline is white with black dashes.
    int white = 0, black = 0;
    // Thirteen pixels, kept clear of the corners. Only pure white and pure black are counted, so a
    // blended pixel counts as neither.
    for (int x = 54; x < 67; ++x) {
        const QRgb p = image.pixel(x, 23);
        white += p == qRgb(255, 255, 255) ? 1 : 0;
        black += p == qRgb(0, 0, 0) ? 1 : 0;
    }
    QVERIFY2(white > 0 && black > 0, qPrintable(QStringLiteral("white %1 black %2").arg(white).arg(black)));
    // All 13 pixels must be one or the other, which means the line has no gaps and is not softened
    // by antialiasing.
    QVERIFY(white + black == 13);
    // Inside and outside the selection the checkerboard shows.
    QCOMPARE(image.pixel(60, 30), checker(60, 30));
    // This probe is above the selection but still on the canvas, which starts at item y 15.
    QCOMPARE(image.pixel(60, 18), checker(60, 18));
}

void CanvasPaintingTest::brushRing_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("panning");
    QTest::addColumn<int>("ring"); // 0 none, 1 white, 2 pink
    QTest::newRow("brush") << "brush" << false << 1;
    QTest::newRow("ai") << "ai" << false << 2;
    QTest::newRow("ai-erase") << "ai-erase" << false << 2;
    QTest::newRow("sharpen") << "sharpen" << false << 1;
    // Panning hides the ring even for a tool that otherwise has one.
    QTest::newRow("while panning") << "brush" << true << 0;
    QTest::newRow("wand has none") << "wand" << false << 0;
}

void CanvasPaintingTest::brushRing()
{
    QFETCH(QString, tool);
    QFETCH(bool, panning);
    QFETCH(int, ring);
    Document doc;
    redBlockDocument(doc, QSize(100, 60), QRect(0, 0, 100, 60));
    // An opaque, neutral dark grey replaces the red, so that a white ring, a pink ring and no ring
    // can be told apart by their channels.
    DocumentTestAccess::layers(doc)[0].image.fill(QColor(40, 40, 40));
    CanvasView view;
    view.setSize(QSizeF(300, 200));
    view.setDocument(&doc);
    CanvasViewTestAccess::setView(view, 2.0, QPointF(0, 0));
    view.setTool(tool);
    view.setPanning(panning);
    // The brush size is a diameter in canvas pixels: 20 gives radius 10, which zoom 2 doubles.
    view.setBrushSize(20); // radius 20 item pixels
    // Centre on item (100.5, 60.5): the 1-pixel lines then run through pixel centres.
    CanvasViewTestAccess::setCursor(view, QPointF(50.25, 30.25), true);
    const QImage image = paintView(view);
    // The ring crosses the horizontal through its centre at 100.5 + 20 = 120.5, the middle of item
    // pixel 120.
    const QRgb onRing = image.pixel(120, 60); // radius 20 to the right
    const QRgb centre = image.pixel(100, 60); // the small cross
    switch (ring) {
    case 0:
        QCOMPARE(onRing, qRgb(40, 40, 40));
        QCOMPARE(centre, qRgb(40, 40, 40));
        break;
    // Three equal channels tell this ring from the pink one, and red above 150 from the backdrop
    // of 40.
    case 1:
        // White, blended by the antialiasing with the dark backdrop: a light grey.
        QVERIFY2(qRed(onRing) > 150 && qRed(onRing) == qGreen(onRing) && qGreen(onRing) == qBlue(onRing),
                 qPrintable(QString::number(onRing, 16)));
        QVERIFY2(qRed(centre) > 230 && qGreen(centre) > 230, qPrintable(QString::number(centre, 16)));
        break;
    // The backdrop has equal channels, so the gap between red and green comes from the ring alone.
    // It is 255 - 107 = 148 at full cover, and asking for more than 80 needs a little over half of
    // that.
    default:
        // "#ff6b8a", blended the same way: red well above blue above green.
        QVERIFY2(qRed(onRing) > 150 && qRed(onRing) > qGreen(onRing) + 80 && qBlue(onRing) > qGreen(onRing),
                 qPrintable(QString::number(onRing, 16)));
        break;
    }
    // Nothing is drawn once the pointer leaves.
    CanvasViewTestAccess::setCursor(view, QPointF(50.25, 30.25), false);
    QCOMPARE(paintView(view).pixel(120, 60), qRgb(40, 40, 40));
}

void CanvasPaintingTest::aiWorkingArea_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QRect>("content");     // opaque pixels of the composite
    QTest::addColumn<QRect>("overlayBlock"); // null: the overlay carries no shape
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QSize>("maskSize");
    // The content lies elsewhere on purpose: when the overlay has a shape, that shape decides the
    // area.
    QTest::newRow("overlay shape") << QSize(100, 80) << QRect(0, 0, 5, 5) << QRect(10, 20, 30, 15)
                                   << QRect(10, 20, 30, 15) << QSize(30, 15);
    QTest::newRow("no shape: the visible content") << QSize(100, 80) << QRect(40, 30, 20, 10) << QRect()
                                                   << QRect(40, 30, 20, 10) << QSize(20, 10);
    QTest::newRow("no shape, empty canvas: all of it") << QSize(100, 80) << QRect() << QRect() << QRect(0, 0, 100, 80)
                                                       << QSize(100, 80);
    // The mask is scaled so that its longer side is 640, keeping the proportions: 2000 x 1000
    // becomes 640 x 320. The area itself stays in full canvas pixels.
    QTest::newRow("large area at most 640") << QSize(2000, 1000) << QRect(0, 0, 2000, 1000) << QRect()
                                            << QRect(0, 0, 2000, 1000) << QSize(640, 320);
}

void CanvasPaintingTest::aiWorkingArea()
{
    QFETCH(QSize, canvas);
    QFETCH(QRect, content);
    QFETCH(QRect, overlayBlock);
    QFETCH(QRect, area);
    QFETCH(QSize, maskSize);
    Document doc;
    DocumentTestAccess::size(doc) = canvas;
    Layer layer = pixelLayer(QStringLiteral("l"), canvas, Qt::transparent);
    // The inner scope ends the painter before the layer is copied into the document.
    if (!content.isEmpty()) {
        QPainter painter(&layer.image);
        painter.fillRect(content, Qt::red);
    }
    DocumentTestAccess::layers(doc) = {layer};
    CanvasView view;
    view.setSize(QSizeF(300, 200));
    view.setDocument(&doc);
    // Connected before the preview starts, so that the signal of the start is counted.
    QSignalSpy effect(&view, &CanvasView::aiEffectChanged);
    doc.setAiWorkingPreview(QStringLiteral("erase"), true,
                            overlayBlock.isNull() ? QImage() : maskWithBlock(canvas, overlayBlock));
    QVERIFY(view.isAiEffectRunning());
    QCOMPARE(effect.count(), 1);
    QCOMPARE(CanvasViewTestAccess::aiEffectRect(view), area);
    QCOMPARE(CanvasViewTestAccess::aiEffectMask(view).size(), maskSize);
    QCOMPARE(CanvasViewTestAccess::aiEffectMask(view).format(), QImage::Format_Alpha8);
    // A second tool joins without restarting the effect.
    doc.setAiWorkingPreview(QStringLiteral("detect"), true, QImage());
    QCOMPARE(effect.count(), 1);
    // -1 means that no end is set, which holds as long as a tool is still working.
    QCOMPARE(CanvasViewTestAccess::aiEffectEndMs(view), -1);
}

void CanvasPaintingTest::aiWorkingLifetime_data()
{
    QTest::addColumn<qint64>("endAt");
    // Milliseconds after the start at which the fade begins: the later of endAt and 1300.
    QTest::addColumn<qint64>("shimmerUntil");
    // Full strength for at least 1300 ms, then a 450 ms fade; the effect ends at the first tick
    // after that.
    QTest::newRow("ends early") << qint64(200) << qint64(1300);
    QTest::newRow("ends late") << qint64(2000) << qint64(2000);
}

void CanvasPaintingTest::aiWorkingLifetime()
{
    QFETCH(qint64, endAt);
    QFETCH(qint64, shimmerUntil);
    TestSupport::ManualClock clock;
    // The clock starts at 10000 and not at 0, so a time taken as absolute where it should be
    // relative to the start shows up.
    clock.set(10000);
    Document doc;
    redBlockDocument(doc, QSize(100, 80), QRect(0, 0, 100, 80));
    CanvasView view;
    view.setSize(QSizeF(300, 200));
    view.setDocument(&doc);
    CanvasViewTestAccess::setView(view, 2.0, QPointF(0, 0));
    QSignalSpy effect(&view, &CanvasView::aiEffectChanged);
    // The reference without any effect; the later images are compared with it.
    const QImage plain = paintView(view);
    doc.setAiWorkingPreview(QStringLiteral("smart"), true, maskWithBlock(QSize(100, 80), QRect(10, 10, 40, 40)));
    QCOMPARE(effect.count(), 1);
    clock.advance(endAt);
    const QImage shimmering = paintView(view);
    QVERIFY2(shimmering.copy(20, 20, 80, 80) != plain.copy(20, 20, 80, 80), "the area shimmers once faded in");
    // This region is still on the canvas but beyond the area, which covers item 20 to 100 on both
    // axes.
    QCOMPARE(shimmering.copy(120, 120, 60, 40), plain.copy(120, 120, 60, 40)); // outside the area

    doc.setAiWorkingPreview(QStringLiteral("smart"), false, QImage());
    // The end is counted from the start of the effect. A tool that stops after 200 ms is held
    // until 1300; one that stops after 2000 ms begins to fade at once.
    QCOMPARE(CanvasViewTestAccess::aiEffectEndMs(view), shimmerUntil);
    // 200 ms into the fade of 450 ms. The test runs no event loop, so it calls the tick by hand
    // after each move of the clock.
    clock.set(10000 + shimmerUntil + 200);
    CanvasViewTestAccess::aiEffectTick(view);
    QVERIFY(view.isAiEffectRunning());
    const QImage fading = paintView(view);
    QVERIFY(fading.copy(20, 20, 80, 80) != plain.copy(20, 20, 80, 80));
    // The last millisecond of the fade still counts as running; the tick at 450 ends it. For the
    // early row these are clock values 11749 and 11750.
    clock.set(10000 + shimmerUntil + 449);
    CanvasViewTestAccess::aiEffectTick(view);
    QVERIFY(view.isAiEffectRunning());
    clock.set(10000 + shimmerUntil + 450);
    CanvasViewTestAccess::aiEffectTick(view);
    QVERIFY(!view.isAiEffectRunning());
    // One signal for the start and one for the end; neither the request to stop nor the ticks
    // during the fade add another.
    QCOMPARE(effect.count(), 2);
    QVERIFY(CanvasViewTestAccess::aiEffectMask(view).isNull());
    QCOMPARE(paintView(view), plain);
}

// Supplies main() with the application object and runs the slots. The moc file has to be included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CanvasPaintingTest)
#include "tst_canvaspainting.moc"

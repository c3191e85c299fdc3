// The brush stroke engine on small fixtures: the dab footprint, the pressure and tilt mappings,
// what every stroke kind does to a pixel, spacing and stabilisation along a path, the selection
// limit, smudging and the healing correction.
#include "view/brushstroke.h"

#include <QtTest>

#include <cmath>

using Canvas::BrushStroke;
using Canvas::StrokeKind;
using Canvas::StrokeSettings;

Q_DECLARE_METATYPE(StrokeKind)

namespace {

// The pixel is written as it stands, so a translucent colour must be given already premultiplied:
// half-opaque red is 0x80800000, not 0x80ff0000.
QImage filled(const QSize &size, QRgb pixel)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(row, row + size.width(), pixel);
    }
    return image;
}

QImage greyFilled(const QSize &size, int value)
{
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(uint(value));
    return image;
}

// Reads the stored premultiplied value; QImage::pixel() would convert it to straight alpha and
// break the exact comparisons of translucent pixels. x and y must lie inside the image.
QRgb rawPixel(const QImage &image, int x, int y)
{
    return reinterpret_cast<const QRgb *>(image.constScanLine(y))[x];
}

int coverageAt(const BrushStroke &stroke, int x, int y)
{
    return stroke.coverageMask().constScanLine(y)[x];
}

StrokeSettings brush(double size, double hardness = 0.8)
{
    StrokeSettings s;
    s.size = size;
    s.hardness = hardness;
    return s;
}

// The coverage a single dab at each centre leaves, combined by maximum: what a stroke whose dabs
// land exactly there must leave.
QImage dabsAt(const QSize &size, const StrokeSettings &settings, const QList<QPointF> &centres,
              const QList<double> &pressures = {})
{
    QImage expected(size, QImage::Format_Grayscale8);
    expected.fill(0);
    // Each centre gets a new stroke on an empty target because the first sample of a stroke stamps
    // exactly one dab, with no spacing or earlier position playing a part.
    for (int i = 0; i < centres.size(); ++i) {
        QImage target = filled(size, 0);
        BrushStroke one;
        one.begin(target, QPoint(), nullptr, settings);
        one.strokeTo(target, centres.at(i), i < pressures.size() ? pressures.at(i) : 1.0, 0, 0);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                expected.scanLine(y)[x] = std::max(expected.scanLine(y)[x], one.coverageMask().constScanLine(y)[x]);
    }
    return expected;
}

// Counts each pixel with any coverage, soft rim included, so the result is the full width of the
// dab on that row.
int paintedInRow(const BrushStroke &stroke, int y)
{
    int count = 0;
    for (int x = 0; x < stroke.coverageMask().width(); ++x)
        count += coverageAt(stroke, x, y) > 0;
    return count;
}

int paintedInColumn(const BrushStroke &stroke, int x)
{
    int count = 0;
    for (int y = 0; y < stroke.coverageMask().height(); ++y)
        count += coverageAt(stroke, x, y) > 0;
    return count;
}

} // namespace

// Each test drives BrushStroke through its own sequence: begin() takes the target, its place on
// the canvas, the selection and the settings, strokeTo() takes one pen sample, flush() or heal()
// finish the stroke and reset() forgets it. Many expected values are exact bytes, so even a small
// change in the engine's rounding or falloff fails here.
class BrushEngineTest : public QObject {
    Q_OBJECT

private slots:
    void dabFootprint_data();
    void dabFootprint();
    void hardnessOneKeepsASoftRim();
    void tiltShape_data();
    void tiltShape();
    void pressureMapping_data();
    void pressureMapping();
    void kindResults_data();
    void kindResults();
    void opacityIsACeiling();
    void spacingCarriesDistance();
    void dabsLandOnTheSpacing();
    void stabilisationLagsAndFlushCatchesUp();
    void singleClickStampsOneDab();
    void selectionLimitsEveryKind_data();
    void selectionLimitsEveryKind();
    void offsetTarget();
    void foreignTargetIsLeftAlone();
    void nonFiniteSamples();
    void smudgeDragsPixels();
    void smudgeOutsideTheLayer();
    void smudgeLeavesMasksAlone();
    void healTakesBrightnessFromSurroundings();
    void healRespectsSelection();
    void resetForgetsTheStroke();
};

// Coverage depends on the distance from the pixel's centre to the dab's centre, as a share of the
// radius. The values past the hardness share fit 1 - (3t² - 2t³), with t going from 0 at the
// hardness to 1 at the edge.
void BrushEngineTest::dabFootprint_data()
{
    QTest::addColumn<double>("hardness");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<int>("coverage");

    // Size 8 (radius 4) centred on the corner of pixel (4, 4).
    QTest::newRow("core") << 0.5 << QPoint(4, 4) << 255;
    // The pixel centre (2.5, 5.5) is 2.12 px away, 0.53 of the radius and so just past the 0.5
    // core: t = 0.06 gives 252.
    QTest::newRow("inside hardness") << 0.5 << QPoint(2, 5) << 252;
    QTest::newRow("falling edge") << 0.5 << QPoint(6, 4) << 208;
    QTest::newRow("rim") << 0.5 << QPoint(7, 4) << 35;
    // The pixel centre (1.5, 1.5) is as far from the dab's centre as (7.5, 4.5), 3.54 px, so both
    // rim rows expect 35.
    QTest::newRow("rim diagonal") << 0.5 << QPoint(1, 1) << 35;
    QTest::newRow("outside the circle") << 0.5 << QPoint(7, 7) << 0;
    QTest::newRow("box corner") << 0.5 << QPoint(0, 0) << 0;
    // With no hard core even the nearest pixel centre, 0.71 px away, has begun to fall: t = 0.18
    // gives 234.
    QTest::newRow("soft centre") << 0.0 << QPoint(4, 4) << 234;
    QTest::newRow("soft middle") << 0.0 << QPoint(5, 4) << 167;
    QTest::newRow("soft outer") << 0.0 << QPoint(6, 4) << 76;
    QTest::newRow("soft rim") << 0.0 << QPoint(6, 6) << 10;
    QTest::newRow("hard rim") << 0.99 << QPoint(6, 6) << 255;
    QTest::newRow("negative hardness acts as 0") << -3.0 << QPoint(5, 4) << 167;
}

void BrushEngineTest::dabFootprint()
{
    QFETCH(double, hardness);
    QFETCH(QPoint, pixel);
    QFETCH(int, coverage);

    // One pixel larger each way than the dab's 8 x 8 box, so that the check of the changed
    // rectangle can fail when it grows too wide.
    QImage target = filled(QSize(9, 9), 0);
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, brush(8, hardness));
    const QRect changed = stroke.strokeTo(target, QPointF(4, 4), 1.0, 0, 0);
    QCOMPARE(coverageAt(stroke, pixel.x(), pixel.y()), coverage);
    QVERIFY(QRect(0, 0, 8, 8).contains(changed));
    // Black at the coverage: alpha equals the coverage byte.
    QCOMPARE(qAlpha(rawPixel(target, pixel.x(), pixel.y())), coverage);
}

// Hardness 1.0 must give the same mask as 0.99. On a radius of 50 that leaves a falling rim half a
// pixel wide, thin but enough to smooth the edge.
void BrushEngineTest::hardnessOneKeepsASoftRim()
{
    QImage a = filled(QSize(101, 101), 0), b = a;
    BrushStroke one, other;
    one.begin(a, QPoint(), nullptr, brush(100, 1.0));
    other.begin(b, QPoint(), nullptr, brush(100, 0.99));
    one.strokeTo(a, QPointF(50.3, 50.2), 1, 0, 0);
    other.strokeTo(b, QPointF(50.3, 50.2), 1, 0, 0);
    QCOMPARE(one.coverageMask(), other.coverageMask());
    bool soft = false;
    for (int y = 0; y < 101 && !soft; ++y)
        for (int x = 0; x < 101 && !soft; ++x)
            soft = coverageAt(one, x, y) > 0 && coverageAt(one, x, y) < 255;
    QVERIFY(soft);
}

// Tilt narrows the dab across the direction of tilt by its cosine, down to one half: 60 degrees
// along x leaves a half height of 10 × 0.5 = 5 px, so column 20 shows 10 painted pixels while row
// 20 keeps 20.
void BrushEngineTest::tiltShape_data()
{
    QTest::addColumn<bool>("tilt");
    QTest::addColumn<double>("tiltX");
    QTest::addColumn<double>("tiltY");
    QTest::addColumn<int>("across");
    QTest::addColumn<int>("down");

    // Radius 10 centred on the corner of pixel (20, 20); row 20 and column 20 through it.
    QTest::newRow("no tilt option") << false << 60.0 << 0.0 << 20 << 20;
    QTest::newRow("mouse") << true << 0.0 << 0.0 << 20 << 20;
    QTest::newRow("60 along x") << true << 60.0 << 0.0 << 20 << 10;
    QTest::newRow("beyond 60 flattens no further") << true << 85.0 << 0.0 << 20 << 10;
    // The cosine of 30 degrees, 0.866, gives a half width of 8.66 px: pixel centres at 0.5 to 8.5
    // px fall inside on either side, 9 + 9 = 18.
    QTest::newRow("30 along y") << true << 0.0 << 30.0 << 18 << 20;
    QTest::newRow("non-finite tilt is none") << true << qQNaN() << 0.0 << 20 << 20;
}

void BrushEngineTest::tiltShape()
{
    QFETCH(bool, tilt);
    QFETCH(double, tiltX);
    QFETCH(double, tiltY);
    QFETCH(int, across);
    QFETCH(int, down);

    QImage target = filled(QSize(41, 41), 0);
    StrokeSettings settings = brush(20, 0.8);
    settings.tilt = tilt;
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    stroke.strokeTo(target, QPointF(20, 20), 1, tiltX, tiltY);
    QCOMPARE(paintedInRow(stroke, 20), across);
    QCOMPARE(paintedInColumn(stroke, 20), down);
}

// Pressure is clamped to 0..1, raised to the gamma (itself clamped to 0.2..4) and then scales the
// size, the opacity or both. The dab is centred on a pixel, so a radius r paints the offsets below
// r on both sides: radius 10 reaches offset 9 and gives 19 pixels.
void BrushEngineTest::pressureMapping_data()
{
    QTest::addColumn<bool>("pressureSize");
    QTest::addColumn<bool>("pressureOpacity");
    QTest::addColumn<double>("gamma");
    QTest::addColumn<double>("pressure");
    QTest::addColumn<int>("centre");
    QTest::addColumn<int>("rowPixels");

    // Size 20 centred on pixel (10, 10); rowPixels counts the painted pixels of its row.
    QTest::newRow("no pressure options") << false << false << 1.0 << 0.1 << 255 << 19;
    QTest::newRow("size at half") << true << false << 1.0 << 0.5 << 255 << 9;
    // Five percent of 20 is a size of 1, radius 0.5, which covers the centre pixel only.
    QTest::newRow("size at zero keeps 5 percent") << true << false << 1.0 << 0.0 << 255 << 1;
    // 0.5² = 0.25 gives size 5, radius 2.5, so offsets 0 to 2 on each side: 5 pixels.
    QTest::newRow("size through gamma 2") << true << false << 2.0 << 0.5 << 255 << 5;
    QTest::newRow("opacity through gamma 2") << false << true << 2.0 << 0.5 << 64 << 19;
    // 0.5 to the power 0.2 is 0.871, or 222; an unclamped 0.1 would give 238.
    QTest::newRow("gamma below 0.2 clamps") << false << true << 0.1 << 0.5 << 222 << 19;
    // 0.5 to the power 4 is 0.0625, or 16; an unclamped 10 would leave 0.
    QTest::newRow("gamma above 4 clamps") << false << true << 10.0 << 0.5 << 16 << 19;
    QTest::newRow("pressure above 1 clamps") << false << true << 1.0 << 1.7 << 255 << 19;
    QTest::newRow("opacity at zero stamps nothing") << false << true << 1.0 << 0.0 << 0 << 0;
    QTest::newRow("negative pressure is zero") << false << true << 1.0 << -1.0 << 0 << 0;
    QTest::newRow("size and opacity") << true << true << 1.0 << 0.5 << 128 << 9;
}

void BrushEngineTest::pressureMapping()
{
    QFETCH(bool, pressureSize);
    QFETCH(bool, pressureOpacity);
    QFETCH(double, gamma);
    QFETCH(double, pressure);
    QFETCH(int, centre);
    QFETCH(int, rowPixels);

    QImage target = filled(QSize(21, 21), 0);
    StrokeSettings settings = brush(20, 0.8);
    settings.pressureSize = pressureSize;
    settings.pressureOpacity = pressureOpacity;
    settings.pressureGamma = gamma;
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    const QRect changed = stroke.strokeTo(target, QPointF(10.5, 10.5), pressure, 0, 0);
    QCOMPARE(coverageAt(stroke, 10, 10), centre);
    QCOMPARE(paintedInRow(stroke, 10), rowPixels);
    // The returned rectangle and the pixels must agree: empty exactly when nothing was painted, as
    // in the two rows where the opacity comes to zero.
    QCOMPARE(changed.isEmpty(), rowPixels == 0);
    QCOMPARE(target == filled(QSize(21, 21), 0), rowPixels == 0);
}

// The tested pixel has full coverage, so the opacity alone decides the amount. The value column is
// the grey level for grey targets and the direction for the sponge (-1 less, 1 more saturation);
// toneRange 0, 1 and 2 select shadows, midtones and highlights.
void BrushEngineTest::kindResults_data()
{
    QTest::addColumn<StrokeKind>("kind");
    QTest::addColumn<bool>("grey");
    QTest::addColumn<uint>("before");  // premultiplied ARGB, or the grey byte
    QTest::addColumn<QColor>("color");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("toneRange");
    QTest::addColumn<uint>("aux");     // clone source or blurred copy, premultiplied
    QTest::addColumn<uint>("after");

    const QColor black(Qt::black);
    // Paint: source-over of the premultiplied brush colour, the opacity as the amount.
    QTest::newRow("paint red at half over white") << StrokeKind::Paint << false << 0xffffffffu << QColor(Qt::red) << 0.5 << 255 << 1 << 0u << 0xffff7f7fu;
    QTest::newRow("paint translucent blue over nothing") << StrokeKind::Paint << false << 0u << QColor(0, 0, 255, 128) << 1.0 << 255 << 1 << 0u << 0x80000080u;
    QTest::newRow("paint full") << StrokeKind::Paint << false << 0xffffffffu << QColor(10, 20, 30) << 1.0 << 255 << 1 << 0u << 0xff0a141eu;
    // Erase: every channel scaled down.
    QTest::newRow("erase full") << StrokeKind::Erase << false << 0xc8643200u << black << 1.0 << 255 << 1 << 0u << 0u;
    // The share that stays is 127/255: alpha 200 becomes 99.6 and is stored as 99 (0x63), and the
    // colour channels shrink likewise so that the pixel stays premultiplied.
    QTest::newRow("erase half") << StrokeKind::Erase << false << 0xc8643200u << black << 0.5 << 255 << 1 << 0u << 0x63311800u;
    // Grey targets: the grey level moves toward the value, rounded toward it.
    QTest::newRow("value up at half") << StrokeKind::Value << true << 0u << black << 0.5 << 255 << 1 << 0u << 128u;
    QTest::newRow("value down full") << StrokeKind::Value << true << 200u << black << 1.0 << 0 << 1 << 0u << 0u;
    QTest::newRow("value up from 100 at half") << StrokeKind::Value << true << 100u << black << 0.5 << 255 << 1 << 0u << 178u;
    QTest::newRow("paint on grey acts as value") << StrokeKind::Paint << true << 37u << black << 1.0 << 255 << 1 << 0u << 255u;
    QTest::newRow("dodge on grey acts as value") << StrokeKind::Dodge << true << 37u << black << 1.0 << 0 << 1 << 0u << 0u;
    // Clone: source-over of the sampled pixel.
    QTest::newRow("clone at half") << StrokeKind::Clone << false << 0xff000000u << black << 0.5 << 255 << 1 << 0xff00ff00u << 0xff008000u;
    QTest::newRow("clone translucent source") << StrokeKind::Clone << false << 0xffffffffu << black << 1.0 << 255 << 1 << 0x80800000u << 0xffff7f7fu;
    // Retouch tools: the adjusted pixel blended in by the amount, alpha kept.
    QTest::newRow("dodge midtones") << StrokeKind::Dodge << false << 0xff808080u << black << 1.0 << 255 << 1 << 0u << 0xffbfbfbfu;
    QTest::newRow("dodge midtones at half") << StrokeKind::Dodge << false << 0xff808080u << black << 0.5 << 255 << 1 << 0u << 0xff9f9f9fu;
    // The channels lie 55, 155 and 205 below white and rise by 7, 20 and 27, about 13 percent of
    // each gap, so one weight serves the whole pixel.
    QTest::newRow("dodge shadows") << StrokeKind::Dodge << false << 0xffc86432u << black << 1.0 << 255 << 0 << 0u << 0xffcf784du;
    // All three channels drop by 12 percent: 200 to 176, 100 to 88, 50 to 44.
    QTest::newRow("burn highlights") << StrokeKind::Burn << false << 0xffc86432u << black << 1.0 << 255 << 2 << 0u << 0xffb0582cu;
    QTest::newRow("dodge leaves transparency") << StrokeKind::Dodge << false << 0u << black << 1.0 << 255 << 1 << 0u << 0u;
    // The luma is 0.299 × 200 + 0.587 × 100 + 0.114 × 50 = 124 (0x7c).
    QTest::newRow("sponge desaturates to luma") << StrokeKind::Sponge << false << 0xffc86432u << black << 1.0 << -1 << 1 << 0u << 0xff7c7c7cu;
    // Each channel's distance from the luma of 124 doubles: 200 goes to 276 and is cut to 255, 100
    // goes to 76 (0x4c), 50 goes below 0 and stays at 0.
    QTest::newRow("sponge saturates") << StrokeKind::Sponge << false << 0xffc86432u << black << 1.0 << 1 << 1 << 0u << 0xffff4c00u;
    // Blur and sharpen read the blurred copy's colour with the pixel's own alpha, so an opaque
    // pixel beside transparency does not darken.
    QTest::newRow("blur keeps opaque edges bright") << StrokeKind::Blur << false << 0xffffffffu << black << 1.0 << 255 << 1 << 0xaaaa0000u << 0xffff0000u;
    // The copy is pure green at alpha 0x40, which becomes 0x80008000 at this pixel's alpha;
    // halfway there from 0x80800000 lie 0x3f red and 0x40 green.
    QTest::newRow("blur translucent at half") << StrokeKind::Blur << false << 0x80800000u << black << 0.5 << 255 << 1 << 0x40004000u << 0x803f4000u;
    // Twice the pixel minus the copy's straight colour (255, 0, 0): 400 - 255 = 145 (0x91), then
    // 200 and 100.
    QTest::newRow("sharpen") << StrokeKind::Sharpen << false << 0xffc86432u << black << 1.0 << 255 << 1 << 0xaaaa0000u << 0xff91c864u;
    // An aux of 0 leaves sourceImage unset, and blurring then has to keep the pixel.
    QTest::newRow("blur without a copy") << StrokeKind::Blur << false << 0xffc86432u << black << 1.0 << 255 << 1 << 0u << 0xffc86432u;
}

void BrushEngineTest::kindResults()
{
    QFETCH(StrokeKind, kind);
    QFETCH(bool, grey);
    QFETCH(uint, before);
    QFETCH(QColor, color);
    QFETCH(double, opacity);
    QFETCH(int, value);
    QFETCH(int, toneRange);
    QFETCH(uint, aux);
    QFETCH(uint, after);

    const QSize size(5, 5);
    QImage target = grey ? greyFilled(size, int(before)) : filled(size, before);
    StrokeSettings settings = brush(4, 0.8);
    settings.kind = kind;
    settings.color = color;
    settings.opacity = opacity;
    settings.value = value;
    settings.toneRange = toneRange;
    if (kind == StrokeKind::Clone)
        settings.cloneSource = filled(QSize(20, 20), aux);
    if ((kind == StrokeKind::Blur || kind == StrokeKind::Sharpen) && aux)
        settings.sourceImage = filled(size, aux);
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    // Radius 2 around the centre of pixel (2, 2): that pixel has full coverage, while the centre
    // of the corner pixel is 2.83 px away and outside.
    stroke.strokeTo(target, QPointF(2.5, 2.5), 1, 0, 0);

    const uint centre = grey ? target.constScanLine(2)[2] : rawPixel(target, 2, 2);
    QCOMPARE(QString::number(centre, 16), QString::number(after, 16));
    // Outside the dab nothing changes.
    const uint corner = grey ? target.constScanLine(0)[0] : rawPixel(target, 0, 0);
    QCOMPARE(corner, before);
}

// Overlapping dabs within one stroke do not add up: the opacity limits the stroke as a whole, so
// six passes back and forth leave the same half red as one dab.
void BrushEngineTest::opacityIsACeiling()
{
    QImage target = filled(QSize(30, 10), 0xffffffff);
    StrokeSettings settings = brush(6, 0.9);
    settings.color = Qt::red;
    settings.opacity = 0.5;
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    for (int pass = 0; pass < 6; ++pass)
        for (double x = 5; x <= 25; x += 0.7)
            stroke.strokeTo(target, QPointF(pass % 2 ? 30 - x : x, 5), 1, 0, 0);
    QCOMPARE(rawPixel(target, 15, 5), 0xffff7f7fu);
    stroke.reset();

    // A second stroke starts from the result of the first and goes further.
    stroke.begin(target, QPoint(), nullptr, settings);
    stroke.strokeTo(target, QPointF(15.5, 5.5), 1, 0, 0);
    // Half of the remaining 0x7f goes: 127 × 127 / 255 = 63 (0x3f).
    QCOMPARE(rawPixel(target, 15, 5), 0xffff3f3fu);
}

void BrushEngineTest::spacingCarriesDistance()
{
    // Size 20: a dab every 2 px.
    QImage target = filled(QSize(40, 20), 0);
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, brush(20, 0.5));
    QVERIFY(!stroke.strokeTo(target, QPointF(10, 10.25), 1, 0, 0).isEmpty());
    // The pen is now 0.3 px and next 1.0 px from the first dab, short of the 2 px step, so neither
    // sample stamps; the distance must still count toward the next dab.
    QVERIFY(stroke.strokeTo(target, QPointF(10.3, 10.25), 1, 0, 0).isEmpty());
    QVERIFY(stroke.strokeTo(target, QPointF(11.0, 10.25), 1, 0, 0).isEmpty());
    // 2.5 px from the start passes the step once: the dab lands at 12, not at the sample's 12.5.
    QVERIFY(!stroke.strokeTo(target, QPointF(12.5, 10.25), 1, 0, 0).isEmpty());
    // The carried distance puts the second dab exactly 2 px after the first.
    QCOMPARE(stroke.coverageMask(),
             dabsAt(target.size(), brush(20, 0.5), {QPointF(10, 10.25), QPointF(12, 10.25)}));
}

void BrushEngineTest::dabsLandOnTheSpacing()
{
    // A diagonal path of one segment: dabs every 3 px along it (size 30), pressure interpolated.
    QImage target = filled(QSize(60, 60), 0);
    StrokeSettings settings = brush(30, 0.3);
    // Makes the interpolated pressure visible in the mask, which would otherwise be the same at
    // each dab.
    settings.pressureOpacity = true;
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    stroke.strokeTo(target, QPointF(10, 10), 1.0, 0, 0);
    // 12.5 px: dabs at 3, 6, 9 and 12 px, the pressure falling from 1 toward 0.5 on the way.
    stroke.strokeTo(target, QPointF(10 + 7.5, 10 + 10), 0.5, 0, 0);
    QList<QPointF> centres{QPointF(10, 10)};
    QList<double> pressures{1.0};
    for (int k = 1; k <= 4; ++k) {
        // The path (7.5, 10) is 12.5 px long, so one pixel along it is (0.6, 0.8); the dab at 3 px
        // has pressure 1 - 0.5 × 3 / 12.5 = 0.88.
        centres.append(QPointF(10 + 0.6 * 3 * k, 10 + 0.8 * 3 * k));
        pressures.append(1.0 - 0.5 * 3 * k / 12.5);
    }
    QCOMPARE(stroke.coverageMask(), dabsAt(target.size(), settings, centres, pressures));
}

// The drawn point follows the pen with a lag, and flush() has to draw what is still owed when the
// pen is lifted.
void BrushEngineTest::stabilisationLagsAndFlushCatchesUp()
{
    QImage target = filled(QSize(40, 24), 0);
    StrokeSettings settings = brush(20, 0.5);
    settings.stabilization = 10;
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    stroke.strokeTo(target, QPointF(0, 12.25), 1, 0, 0);
    // 11 px away: k = exp(-1.1), the stabilised point stops at 11 (1 - k) = 7.338.
    stroke.strokeTo(target, QPointF(11, 12.25), 1, 0, 0);
    const StrokeSettings plain = brush(20, 0.5);
    QCOMPARE(stroke.coverageMask(), dabsAt(target.size(), plain,
                                           {QPointF(0, 12.25), QPointF(2, 12.25), QPointF(4, 12.25), QPointF(6, 12.25)}));
    // The tail runs to where the pen was lifted, on the same spacing.
    QVERIFY(!stroke.flush(target).isEmpty());
    // The point stood at 7.338, with 1.338 px carried since the dab at 6; the remaining way to 11
    // passes 8 and 10, and 12 lies beyond it.
    QCOMPARE(stroke.coverageMask(), dabsAt(target.size(), plain,
                                           {QPointF(0, 12.25), QPointF(2, 12.25), QPointF(4, 12.25), QPointF(6, 12.25),
                                            QPointF(8, 12.25), QPointF(10, 12.25)}));
    // Catching up must not leave stabilisation switched off in the stroke's settings.
    QCOMPARE(stroke.settings().stabilization, 10.0);
}

// The first sample of a stroke is not smoothed, so even strong stabilisation puts the dab where
// the click was; flush() then has no way left to draw and must not stamp again.
void BrushEngineTest::singleClickStampsOneDab()
{
    QImage target = filled(QSize(20, 20), 0);
    StrokeSettings settings = brush(10);
    settings.stabilization = 25;
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    const QRect first = stroke.strokeTo(target, QPointF(9.6, 9.1), 1, 0, 0);
    QVERIFY(!first.isEmpty());
    const QImage once = target;
    QVERIFY(stroke.flush(target).isEmpty());
    QCOMPARE(target, once);
    QCOMPARE(stroke.coverageMask(), dabsAt(target.size(), brush(10), {QPointF(9.6, 9.1)}));
    QCOMPARE(stroke.dirtyRect(), first);
}

void BrushEngineTest::selectionLimitsEveryKind_data()
{
    QTest::addColumn<StrokeKind>("kind");
    QTest::newRow("paint") << StrokeKind::Paint;
    QTest::newRow("erase") << StrokeKind::Erase;
    QTest::newRow("clone") << StrokeKind::Clone;
    QTest::newRow("dodge") << StrokeKind::Dodge;
    QTest::newRow("smudge") << StrokeKind::Smudge;
}

void BrushEngineTest::selectionLimitsEveryKind()
{
    QFETCH(StrokeKind, kind);
    // The target sticks out 4 px beyond the right of a 20 x 20 canvas; the selection covers the
    // left half of the canvas at 255, columns 10..14 at 0, and 15..19 at 128.
    QImage target(24, 20, QImage::Format_ARGB32_Premultiplied);
    // Red grows by 10 per column so that smudging sideways, which needs neighbours that differ,
    // changes pixels too.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x)
            reinterpret_cast<QRgb *>(target.scanLine(y))[x] = qRgba(x * 10, 100, 40, 255);
    const QImage before = target;
    QImage selection(20, 20, QImage::Format_Grayscale8);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            selection.scanLine(y)[x] = x < 10 ? 255 : x < 15 ? 0 : 128;

    StrokeSettings settings = brush(12, 0.9);
    settings.kind = kind;
    settings.color = Qt::blue;
    settings.cloneSource = filled(QSize(20, 20), 0xff00ff00);
    settings.cloneOffset = QPoint(0, 0);
    BrushStroke stroke;
    stroke.begin(target, QPoint(0, 0), &selection, settings);
    for (double x = 0; x <= 24; x += 1.0)
        stroke.strokeTo(target, QPointF(x, 10), 1, 0, 0);

    // Deselected and off-canvas columns must keep their exact pixels. Rows above and below the
    // stroke stay the same even where selected, so one change in each selected region is enough.
    bool changedInside = false, changedHalf = false;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 24; ++x) {
            const bool same = rawPixel(target, x, y) == rawPixel(before, x, y);
            if ((x >= 10 && x < 15) || x >= 20)
                QVERIFY2(same, qPrintable(QStringLiteral("pixel %1,%2 changed").arg(x).arg(y)));
            else if (!same)
                (x < 10 ? changedInside : changedHalf) = true;
        }
    }
    QVERIFY(changedInside);
    QVERIFY(changedHalf);
}

void BrushEngineTest::offsetTarget()
{
    // A target whose top-left pixel lies at (10, 5) on the canvas: canvas points map onto it.
    QImage target = filled(QSize(10, 10), 0);
    BrushStroke stroke;
    stroke.begin(target, QPoint(10, 5), nullptr, brush(2, 0.9));
    // Radius 1 on the centre of a pixel: the neighbours' centres lie exactly 1 px away and get
    // nothing, so one pixel changes.
    const QRect changed = stroke.strokeTo(target, QPointF(13.5, 7.5), 1, 0, 0);
    QCOMPARE(changed, QRect(13, 7, 1, 1));
    // strokeTo() answers in canvas coordinates, dirtyRect() in the target's own: 13 - 10 = 3 and 7
    // - 5 = 2.
    QCOMPARE(stroke.dirtyRect(), QRect(3, 2, 1, 1));
    QCOMPARE(qAlpha(rawPixel(target, 3, 2)), 255);
    // A dab beside the target changes nothing and reports nothing.
    stroke.reset();
    stroke.begin(target, QPoint(10, 5), nullptr, brush(2, 0.9));
    QVERIFY(stroke.strokeTo(target, QPointF(2, 2), 1, 0, 0).isEmpty());
    QVERIFY(stroke.dirtyRect().isEmpty());
}

// A stroke keeps to an image like the one it began with: accepts() turns down another size or
// another format, and strokeTo() leaves an image of the wrong size alone and returns an empty
// rectangle.
void BrushEngineTest::foreignTargetIsLeftAlone()
{
    QImage target = filled(QSize(10, 10), 0);
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, brush(4));
    QImage other = filled(QSize(12, 10), 0);
    QVERIFY(!stroke.accepts(other));
    QVERIFY(stroke.strokeTo(other, QPointF(5, 5), 1, 0, 0).isEmpty());
    QCOMPARE(other, filled(QSize(12, 10), 0));
    QImage grey = greyFilled(QSize(10, 10), 0);
    QVERIFY(!stroke.accepts(grey));

    // Formats the engine does not paint open no stroke at all.
    QImage rgb(10, 10, QImage::Format_RGB32);
    BrushStroke none;
    none.begin(rgb, QPoint(), nullptr, brush(4));
    QVERIFY(!none.isActive());
}

// Unlike a NaN tilt, which counts as no tilt, a NaN or infinite position or a NaN pressure drops
// the whole sample. The last jump is 10^12 px long; stamping it at even one dab per pixel would
// take a trillion dabs.
void BrushEngineTest::nonFiniteSamples()
{
    QImage target = filled(QSize(10, 10), 0);
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, brush(4));
    QVERIFY(stroke.strokeTo(target, QPointF(qQNaN(), 5), 1, 0, 0).isEmpty());
    QVERIFY(stroke.strokeTo(target, QPointF(5, qInf()), 1, 0, 0).isEmpty());
    QVERIFY(stroke.strokeTo(target, QPointF(5, 5), qQNaN(), 0, 0).isEmpty());
    QCOMPARE(target, filled(QSize(10, 10), 0));
    // The first finite sample is still the first dab.
    QVERIFY(!stroke.strokeTo(target, QPointF(5, 5), 1, 0, 0).isEmpty());
    // A wild jump stamps nothing between and does not hang.
    QVERIFY(stroke.strokeTo(target, QPointF(1e12, 5), 1, 0, 0).isEmpty());
}

void BrushEngineTest::smudgeDragsPixels()
{
    // Red on the left of column 5, blue from it on. One dab 0.5 px to the right mixes each covered
    // pixel with the average of itself and its left neighbour.
    QImage target(12, 11, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 12; ++x)
            reinterpret_cast<QRgb *>(target.scanLine(y))[x] = x < 5 ? 0xffff0000 : 0xff0000ff;
    StrokeSettings settings = brush(10, 0.99);
    settings.kind = StrokeKind::Smudge;
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    QVERIFY(stroke.strokeTo(target, QPointF(5, 5.5), 1, 0, 0).isEmpty()); // no movement yet
    const QRect changed = stroke.strokeTo(target, QPointF(5.5, 5.5), 1, 0, 0);
    QVERIFY(changed.contains(5, 5));
    QCOMPARE(QString::number(rawPixel(target, 5, 5), 16), QStringLiteral("ff800080"));
    QCOMPARE(rawPixel(target, 4, 5), 0xffff0000u);
    // Column 6 stays pure blue only when a dab reads its pixels as they were before it; reading
    // the new purple of column 5 would tint it.
    QCOMPARE(rawPixel(target, 6, 5), 0xff0000ffu);
}

void BrushEngineTest::smudgeOutsideTheLayer()
{
    // A gradient layer; dabs moving right by 1 px. Column 0 samples column -1, outside the layer:
    // it keeps its pixel while column 1 is smeared.
    QImage target(10, 10, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            reinterpret_cast<QRgb *>(target.scanLine(y))[x] = qRgba(x * 25, 0, 0, 255);
    const QImage before = target;
    StrokeSettings settings = brush(20, 0.99);
    settings.kind = StrokeKind::Smudge;
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    stroke.strokeTo(target, QPointF(0.5, 5), 1, 0, 0);
    stroke.strokeTo(target, QPointF(2.5, 5), 1, 0, 0);
    for (int y = 0; y < 10; ++y)
        QCOMPARE(rawPixel(target, 0, y), rawPixel(before, 0, y));
    QVERIFY(rawPixel(target, 1, 5) != rawPixel(before, 1, 5));
}

void BrushEngineTest::smudgeLeavesMasksAlone()
{
    QImage mask = greyFilled(QSize(10, 10), 90);
    // The one brighter pixel gives a smear something to drag; on an even mask a working smudge
    // would look like none.
    mask.scanLine(5)[5] = 200;
    const QImage before = mask;
    StrokeSettings settings = brush(6);
    settings.kind = StrokeKind::Smudge;
    BrushStroke stroke;
    stroke.begin(mask, QPoint(), nullptr, settings);
    for (double x = 2; x < 9; x += 0.5)
        QVERIFY(stroke.strokeTo(mask, QPointF(x, 5), 1, 0, 0).isEmpty());
    QCOMPARE(mask, before);
}

void BrushEngineTest::healTakesBrightnessFromSurroundings()
{
    // A dark textured area on the left (grey 50 +- 20 in a checker), a bright plain area on the
    // right (200). Cloning dark texture into the bright area and healing brings back the
    // brightness while the checker survives.
    const QSize size(120, 40);
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int v = x < 50 ? (((x / 2 + y / 2) % 2) ? 70 : 30) : 200;
            reinterpret_cast<QRgb *>(target.scanLine(y))[x] = qRgba(v, v, v, 255);
        }
    StrokeSettings settings = brush(12, 0.8);
    settings.kind = StrokeKind::Clone;
    // A copy from before the stroke: it feeds the clone and later serves as the record of the
    // untouched pixels.
    settings.cloneSource = target.copy();
    settings.cloneOffset = QPoint(-60, 0); // destination x samples x - 60
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, settings);
    // The dabs reach from 74 to 96 and sample 14 to 36, all of it inside the dark area that ends
    // at 50.
    for (double x = 80; x <= 90; x += 1)
        stroke.strokeTo(target, QPointF(x, 20), 1, 0, 0);
    // The window's four rows span two rows of checker squares, so each column has two dark and two
    // light pixels: the plain copy averages 50 with a spread of 20. The spread is the standard
    // deviation, the root of the mean square less the squared mean.
    const auto meanAndSpread = [&](const QImage &image) {
        double sum = 0, sumSq = 0;
        int n = 0;
        for (int y = 18; y <= 21; ++y)
            for (int x = 82; x <= 88; ++x) {
                const int v = qRed(rawPixel(image, x, y));
                sum += v;
                sumSq += v * v;
                ++n;
            }
        const double mean = sum / n;
        return std::pair<double, double>(mean, std::sqrt(sumSq / n - mean * mean));
    };
    const auto cloned = meanAndSpread(target);
    // Shows first that cloning darkened the window; otherwise the brightness check after healing
    // would also pass on the untouched 200.
    QVERIFY2(cloned.first < 80, qPrintable(QString::number(cloned.first)));

    const QRect healed = stroke.heal(target);
    QCOMPARE(healed, stroke.dirtyRect());
    const auto result = meanAndSpread(target);
    // The mean returns to that of the surroundings while more than half of the copied spread of 20
    // is left: brightness is corrected, texture is kept.
    QVERIFY2(std::abs(result.first - 200) < 12, qPrintable(QString::number(result.first)));
    QVERIFY2(result.second > 10, qPrintable(QString::number(result.second)));
    // Pixels the stroke never covered keep their values.
    QCOMPARE(qRed(rawPixel(target, 100, 5)), 200);
    QCOMPARE(qRed(rawPixel(target, 10, 20)), qRed(rawPixel(settings.cloneSource, 10, 20)));
}

// The dabs cross the selection edge at 30, so both the clone and the later correction could spill
// over it, and neither may.
void BrushEngineTest::healRespectsSelection()
{
    const QSize size(60, 30);
    QImage target = filled(size, 0xffc8c8c8);
    QImage source = filled(size, 0xff202020);
    QImage selection(size, QImage::Format_Grayscale8);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            selection.scanLine(y)[x] = x < 30 ? 255 : 0;
    StrokeSettings settings = brush(10);
    settings.kind = StrokeKind::Clone;
    settings.cloneSource = source;
    BrushStroke stroke;
    stroke.begin(target, QPoint(), &selection, settings);
    for (double x = 20; x <= 40; x += 1)
        stroke.strokeTo(target, QPointF(x, 15), 1, 0, 0);
    QVERIFY(!stroke.heal(target).isEmpty());
    for (int y = 0; y < 30; ++y)
        for (int x = 30; x < 60; ++x)
            QCOMPARE(rawPixel(target, x, y), 0xffc8c8c8u);
    // Nothing to heal for other kinds.
    QImage plain = filled(size, 0xffffffff);
    BrushStroke paint;
    paint.begin(plain, QPoint(), nullptr, brush(10));
    paint.strokeTo(plain, QPointF(10, 10), 1, 0, 0);
    QVERIFY(paint.heal(plain).isEmpty());
}

// After reset() the active state, the dirty rectangle and the mask are gone, and a further sample
// must be ignored until begin() is called again.
void BrushEngineTest::resetForgetsTheStroke()
{
    QImage target = filled(QSize(10, 10), 0);
    BrushStroke stroke;
    stroke.begin(target, QPoint(), nullptr, brush(4));
    stroke.strokeTo(target, QPointF(5, 5), 1, 0, 0);
    QVERIFY(stroke.isActive());
    QVERIFY(!stroke.dirtyRect().isEmpty());
    stroke.reset();
    QVERIFY(!stroke.isActive());
    QVERIFY(stroke.dirtyRect().isEmpty());
    QVERIFY(stroke.coverageMask().isNull());
    QVERIFY(stroke.strokeTo(target, QPointF(2, 2), 1, 0, 0).isEmpty());
}

// The tests only touch QImage pixels, so no GUI application is needed. The .moc include has to
// follow the class because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(BrushEngineTest)
#include "tst_brushengine.moc"

// The liquify engine: the grid's size, the seven brush modes on the grid, the rectangle a dab
// reports, and the rendering of the source through the field, checked against a plain
// double-precision resampler written from the rules.
#include "raster/liquifyfield.h"
#include "rasterfixtures.h"

#include <QtConcurrent>
#include <QtTest>

#include <cmath>

using namespace Canvas;
using Fixtures::noiseImage;
using Fixtures::pixelAt;

namespace {

// The seed fixes the noise, so a second field built with the same arguments starts from the same
// source and the same zero grid.
LiquifyField freshField(const QSize &size, quint32 seed = 3)
{
    LiquifyField field;
    field.reset(noiseImage(size, seed));
    return field;
}

// The grid is stored row by row, so point (i, j) sits at j * gridWidth + i. The index is widened
// before the multiplication. There is no range check: i and j must lie on the grid.
QPointF gridValue(const LiquifyField &field, int i, int j)
{
    const qsizetype at = qsizetype(j) * field.gridWidth + i;
    return QPointF(field.dx[at], field.dy[at]);
}

// Values are narrowed to float here, so a later comparison needs a tolerance unless the number is
// exact in float, as 4 or 0.5 is.
void setGridValue(LiquifyField &field, int i, int j, const QPointF &d)
{
    const qsizetype at = qsizetype(j) * field.gridWidth + i;
    field.dx[at] = float(d.x());
    field.dy[at] = float(d.y());
}

// A field whose grid holds a smooth, everywhere non-zero swirl of a few pixels.
void swirl(LiquifyField &field, double amount)
{
    for (int j = 0; j < field.gridHeight; ++j)
        for (int i = 0; i < field.gridWidth; ++i)
            setGridValue(field, i, j, QPointF(amount * std::sin(i * 0.37 + j * 0.11), amount * std::cos(j * 0.29 - i * 0.07)));
}

// The source resampled through the field by the rules, in double precision: the displacement
// interpolated at every pixel, the four source pixels around the sample point weighted
// bilinearly (off the source = transparent), rounded, colours capped by alpha.
QImage referenceRender(const LiquifyField &field, const QRect &rect)
{
    QImage out(rect.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const QImage &src = field.source;
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            // The output pixel (0, 0) stands for the layer point rect.topLeft(), which may be
            // negative or past the layer.
            const double lx = rect.left() + x, ly = rect.top() + y;
            // Layer pixels become grid units; with cell 2, pixel 21 is grid position 10.5.
            // Clamping makes pixels beyond the grid take the displacement of its edge.
            const double gx = std::clamp(lx / field.cell, 0.0, field.gridWidth - 1.0);
            const double gy = std::clamp(ly / field.cell, 0.0, field.gridHeight - 1.0);
            // The left grid column stops one short of the last, so a point exactly on the last
            // column gets fx = 1 instead of reading past the row. On 1026 columns, gx = 1025 gives
            // i = 1024 and fx = 1.
            const int i = std::min(int(std::floor(gx)), std::max(field.gridWidth - 2, 0));
            const int k = std::min(int(std::floor(gy)), std::max(field.gridHeight - 2, 0));
            const int i1 = std::min(i + 1, field.gridWidth - 1), k1 = std::min(k + 1, field.gridHeight - 1);
            const double fx = gx - i, fy = gy - k;
            auto interpolate = [&](bool horizontal) {
                auto g = [&](int a, int b) { return horizontal ? gridValue(field, a, b).x() : gridValue(field, a, b).y(); };
                return (g(i, k) * (1 - fx) + g(i1, k) * fx) * (1 - fy) + (g(i, k1) * (1 - fx) + g(i1, k1) * fx) * fy;
            };
            // The displacement is added to the pixel to find where to read, so it points at the
            // origin of the content: -10 in x shows what lay ten pixels to the left.
            const double sx = lx + interpolate(true), sy = ly + interpolate(false);
            // Floor, not a cast, because sample points can be negative: -0.25 must give column -1
            // with ax = 0.75. Truncating would give column 0 and a negative weight.
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const double ax = sx - x0, ay = sy - y0;
            double sum[4] = {0, 0, 0, 0};
            const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
            // The four weights follow the order of xs and ys and add up to 1.
            const double ws[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
            for (int n = 0; n < 4; ++n) {
                // A skipped neighbour still keeps its share of the weight. The rest is not scaled
                // up, so the picture fades to transparent at the layer's border.
                if (xs[n] < 0 || ys[n] < 0 || xs[n] >= src.width() || ys[n] >= src.height())
                    continue;
                // The source is premultiplied, so colours can be summed with the plain weights and
                // transparent pixels bring no colour in.
                const QRgb p = pixelAt(src, xs[n], ys[n]);
                sum[0] += ws[n] * qAlpha(p);
                sum[1] += ws[n] * qRed(p);
                sum[2] += ws[n] * qGreen(p);
                sum[3] += ws[n] * qBlue(p);
            }
            const int a = std::clamp(int(sum[0] + 0.5), 0, 255);
            // Each channel is rounded on its own, so a colour could end one above alpha; the cap
            // keeps the pixel valid as premultiplied.
            reinterpret_cast<QRgb *>(out.scanLine(y))[x] =
                qRgba(std::min(int(sum[1] + 0.5), a), std::min(int(sum[2] + 0.5), a), std::min(int(sum[3] + 0.5), a), a);
        }
    }
    return out;
}

// Largest difference of any channel between two images of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    // The loops run over the size of a, so b must be at least as large. An empty a gives 0, which
    // is why callers check the size separately.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = pixelAt(a, x, y), q = pixelAt(b, x, y);
            worst = std::max({worst, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                              std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

} // namespace

// QtTest runs the private slots in order, and a slot ending in _data fills the table for the test
// of the same name, which then runs once per row. Fields are built inside the tests, so no grid
// carries over from one to the next.
class TestLiquify : public QObject {
    Q_OBJECT

private slots:
    void grid_data();
    void grid();
    void displacementInterpolates();
    void dabs_data();
    void dabs();
    void smoothAveragesExistingNeighbours_data();
    void smoothAveragesExistingNeighbours();
    void reconstructLeadsBackToTheSource();
    void pushDragsTheContent();
    void dabsThatDoNothing_data();
    void dabsThatDoNothing();
    void selectionWeightsTheDab();
    void reportedRectangle_data();
    void reportedRectangle();
    void freshFieldReproducesTheSource_data();
    void freshFieldReproducesTheSource();
    void renderFollowsTheRules();
    void displacementOffTheLayerIsTransparent();
    void bandsEqualSerial();
    void modeNames_data();
    void modeNames();
};

void TestLiquify::grid_data()
{
    QTest::addColumn<QSize>("layer");
    QTest::addColumn<double>("cell");
    QTest::addColumn<QSize>("grid");
    // In these rows the cell is just large enough to keep a side within 2049 points. The points on
    // a side are its length over the cell, rounded up, plus one: 2049 / 2 gives 1025, so 1026
    // points, and 10 / 2 gives 6. The extra point closes the last cell, which is why even one
    // pixel needs a 2 x 2 grid.
    QTest::newRow("2048 square") << QSize(2048, 2048) << 1.0 << QSize(2049, 2049);
    QTest::newRow("4096 x 1000") << QSize(4096, 1000) << 2.0 << QSize(2049, 501);
    QTest::newRow("2049 x 10") << QSize(2049, 10) << 2.0 << QSize(1026, 6);
    QTest::newRow("one pixel") << QSize(1, 1) << 1.0 << QSize(2, 2);
    QTest::newRow("largest canvas") << QSize(16384, 3) << 8.0 << QSize(2049, 2);
}

void TestLiquify::grid()
{
    QFETCH(QSize, layer);
    QFETCH(double, cell);
    QFETCH(QSize, grid);
    // The input is deliberately not premultiplied, so the last checks prove that reset converts
    // it: (200, 100, 50) at alpha 128 becomes (100, 50, 25).
    QImage straight(layer, QImage::Format_ARGB32);
    straight.fill(qRgba(200, 100, 50, 128));
    LiquifyField field;
    field.reset(straight);
    QCOMPARE(field.cell, cell);
    QCOMPARE(QSize(field.gridWidth, field.gridHeight), grid);
    QCOMPARE(field.dx.size(), qsizetype(grid.width()) * grid.height());
    QCOMPARE(field.dy.size(), field.dx.size());
    QVERIFY(std::all_of(field.dx.cbegin(), field.dx.cend(), [](float v) { return v == 0.0f; }));
    QCOMPARE(field.source.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(field.source.size(), layer);
    QCOMPARE(pixelAt(field.source, 0, 0), qPremultiply(qRgba(200, 100, 50, 128)));
}

void TestLiquify::displacementInterpolates()
{
    // A width of 2049 is the first that needs cell 2, so pixel and grid coordinates differ and a
    // missing division would show.
    LiquifyField field = freshField(QSize(2049, 5)); // cell 2
    QCOMPARE(field.cell, 2.0);
    setGridValue(field, 10, 1, QPointF(4, -8));
    setGridValue(field, 11, 1, QPointF(8, 0));
    // Halfway between grid points 10 and 11 of row 1: pixel (21, 2).
    QCOMPARE(field.displacementAt(21, 2), QPointF(6, -4));
    // A quarter of the way down towards row 2 (all zero) from pixel (20, 2).
    QCOMPARE(field.displacementAt(20, 2.5), QPointF(3, -6));
    // Beyond the grid the edge values continue.
    setGridValue(field, 0, 0, QPointF(1, 2));
    // Both coordinates clamp to grid point (0, 0).
    QCOMPARE(field.displacementAt(-50, -3), QPointF(1, 2));
    setGridValue(field, field.gridWidth - 1, field.gridHeight - 1, QPointF(-3, 5));
    QCOMPARE(field.displacementAt(1e6, 1e6), QPointF(-3, 5));
}

void TestLiquify::dabs_data()
{
    // One dab of radius 10 and strength 1 centred on grid point (20, 20) of a cell-1 field, seen
    // at grid point (23, 24): p - c = (3, 4), t = 0.5, w = 0.5625.
    QTest::addColumn<QString>("mode");
    // The seen grid point holds "before" when the dab starts, which separates modes that add to
    // the displacement from those that scale it.
    QTest::addColumn<QPointF>("before");
    QTest::addColumn<QPointF>("expected");
    // The weight is (1 - t^2)^2 with t the distance over the radius: 5 / 10 = 0.5, then 0.75^2 =
    // 0.5625.
    const double w = 0.5625;
    const QPointF u(3, 4);
    // A twirl has to read from the offset u turned by the angle, so the displacement is the turned
    // offset minus u itself.
    auto turned = [&](double a) {
        return QPointF(u.x() * std::cos(a) - u.y() * std::sin(a) - u.x(), u.x() * std::sin(a) + u.y() * std::cos(a) - u.y());
    };
    // A positive factor reads farther out along u and so draws content towards the centre: 0.08 *
    // 0.5625 * (3, 4) = (0.135, 0.18). Bloat is the same with the sign reversed.
    QTest::newRow("pucker") << "pucker" << QPointF() << 0.08 * w * u;
    QTest::newRow("bloat") << "bloat" << QPointF() << -0.08 * w * u;
    QTest::newRow("pucker adds") << "pucker" << QPointF(1, -1) << QPointF(1, -1) + 0.08 * w * u;
    // With y pointing down, a negative angle turns the reading point counter-clockwise, which
    // makes the content appear to turn clockwise.
    QTest::newRow("twirl-cw") << "twirl-cw" << QPointF() << turned(-0.08 * w);
    QTest::newRow("twirl-ccw") << "twirl-ccw" << QPointF() << turned(0.08 * w);
    // Full strength takes away half the displacement at weight 1, here 0.28125 of it, which leaves
    // (2.875, -1.4375).
    QTest::newRow("reconstruct") << "reconstruct" << QPointF(4, -2) << QPointF(4, -2) * (1 - 0.5 * w);
    QTest::newRow("push without movement") << "push" << QPointF(4, -2) << QPointF(4, -2);
}

void TestLiquify::dabs()
{
    QFETCH(QString, mode);
    QFETCH(QPointF, before);
    QFETCH(QPointF, expected);
    LiquifyField field = freshField(QSize(41, 41));
    setGridValue(field, 23, 24, before);
    const QImage sourceBefore = field.source;
    applyLiquifyBrush(field, mode, QPointF(20, 20), QPointF(), 10, 1);
    const QPointF got = gridValue(field, 23, 24);
    // The grid stores floats while the expected values are doubles, hence the small tolerance.
    QVERIFY2(std::abs(got.x() - expected.x()) < 1e-6 && std::abs(got.y() - expected.y()) < 1e-6,
             qPrintable(QStringLiteral("(%1, %2), expected (%3, %4)").arg(got.x()).arg(got.y()).arg(expected.x()).arg(expected.y())));
    QCOMPARE(field.source, sourceBefore); // the source is never changed
    // The centre itself: pucker, bloat and the twirls have nothing to pull or turn there.
    if (mode != QLatin1String("reconstruct") && mode != QLatin1String("push"))
        QCOMPARE(gridValue(field, 20, 20), QPointF());
}

void TestLiquify::smoothAveragesExistingNeighbours_data()
{
    // The spike is 9, so a mean over n points is 9 / n.
    QTest::addColumn<QPoint>("spike");
    QTest::addColumn<QPoint>("seen");
    QTest::addColumn<double>("expected");
    // A single displaced point of value v smoothed by a dab centred on it (weight 1 there).
    QTest::newRow("interior: nine points") << QPoint(10, 10) << QPoint(10, 10) << 9.0 / 9.0;
    // On the left edge only two of the three columns exist. The mean divides by the six points
    // present; counting the absent ones as zeros would give 1 instead of 1.5.
    QTest::newRow("edge: six points") << QPoint(0, 10) << QPoint(0, 10) << 9.0 / 6.0;
    QTest::newRow("corner: four points") << QPoint(0, 0) << QPoint(0, 0) << 9.0 / 4.0;
    // The neighbour to the right averages the spike as it was before the dab, not the value the
    // dab has just written there: weight (1 - 1/9)^2 towards a mean of 1.
    QTest::newRow("neighbour reads the grid before the dab") << QPoint(10, 10) << QPoint(11, 10) << (64.0 / 81.0) * 1.0;
}

void TestLiquify::smoothAveragesExistingNeighbours()
{
    QFETCH(QPoint, spike);
    QFETCH(QPoint, seen);
    QFETCH(double, expected);
    LiquifyField field = freshField(QSize(21, 21));
    // Opposite signs in x and y let one expected number check both components; y is therefore
    // compared by adding it.
    setGridValue(field, spike.x(), spike.y(), QPointF(9, -9));
    applyLiquifyBrush(field, "smooth", QPointF(spike), QPointF(), 3, 1);
    const QPointF got = gridValue(field, seen.x(), seen.y());
    QVERIFY2(std::abs(got.x() - expected) < 1e-5 && std::abs(got.y() + expected) < 1e-5,
             qPrintable(QStringLiteral("(%1, %2), expected %3").arg(got.x()).arg(got.y()).arg(expected)));
}

void TestLiquify::reconstructLeadsBackToTheSource()
{
    LiquifyField field = freshField(QSize(64, 48), 9);
    swirl(field, 3.0);
    const QRect whole = field.source.rect();
    // Makes sure the swirl is visible at first; otherwise the final comparison could pass without
    // any dab having worked.
    QVERIFY(renderLiquify(field, whole) != field.source);
    const QPointF start = gridValue(field, 32, 24);
    // At the centre the weight is 1 and one dab leaves half. The large radius keeps the weight
    // high everywhere: the far corners are 40 away, so t = 0.1, the weight is about 0.98 and each
    // dab leaves about 0.51.
    applyLiquifyBrush(field, "reconstruct", QPointF(32, 24), QPointF(), 400, 1);
    const QPointF halved = gridValue(field, 32, 24);
    QVERIFY(std::abs(halved.x() - start.x() / 2) < 1e-6 && std::abs(halved.y() - start.y() / 2) < 1e-6);
    // With the first dab this makes 61. Even at the corners 3 * 0.51^61 is far below anything a
    // rounded pixel can show, so the images must match exactly.
    for (int i = 0; i < 60; ++i)
        applyLiquifyBrush(field, "reconstruct", QPointF(32, 24), QPointF(), 400, 1);
    COMPARE_IMAGES(renderLiquify(field, whole), field.source);
}

void TestLiquify::pushDragsTheContent()
{
    LiquifyField field = freshField(QSize(64, 48), 4);
    const QRect changed = applyLiquifyBrush(field, "push", QPointF(30, 20), QPointF(10, 0), 8, 1);
    // Push stores the movement with its sign reversed, because the pixel under the brush must now
    // read from where the content came from.
    QCOMPARE(gridValue(field, 30, 20), QPointF(-10, 0));
    // Nearer the rim the content moves less: w = (1 - 0.25^2)^2 at two points to the right.
    QVERIFY(std::abs(gridValue(field, 32, 20).x() + 10 * std::pow(1 - 0.0625, 2)) < 1e-5);
    // Only the reported rectangle is rendered, so image coordinates are offset by its corner. The
    // displacement is a whole -10, so pixel (30, 20) takes (20, 20) without blending.
    const QImage out = renderLiquify(field, changed);
    QCOMPARE(pixelAt(out, 30 - changed.left(), 20 - changed.top()), pixelAt(field.source, 20, 20));
}

void TestLiquify::dabsThatDoNothing_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QPointF>("centre");
    QTest::addColumn<double>("radius");
    QTest::addColumn<double>("strength");
    QTest::addColumn<int>("selectionValue"); // -1: no selection
    // Tells a refused dab, which returns a null rectangle, from one that runs with no effect and
    // still reports its box.
    QTest::addColumn<bool>("rectangle");
    QTest::newRow("radius 0.5") << "bloat" << QPointF(20, 20) << 0.5 << 1.0 << -1 << false;
    QTest::newRow("strength 0") << "bloat" << QPointF(20, 20) << 6.0 << 0.0 << -1 << true;
    // Without a floor at 0, a negative strength would reverse pucker and push content outwards.
    QTest::newRow("negative strength counts as 0") << "pucker" << QPointF(20, 20) << 6.0 << -2.0 << -1 << true;
    QTest::newRow("selection of 0 under the brush") << "twirl-cw" << QPointF(20, 20) << 6.0 << 1.0 << 0 << true;
    QTest::newRow("unknown mode") << "melt" << QPointF(20, 20) << 6.0 << 1.0 << -1 << false;
    QTest::newRow("mode with a capital") << "Bloat" << QPointF(20, 20) << 6.0 << 1.0 << -1 << false;
    QTest::newRow("brush off the grid") << "bloat" << QPointF(-100, 20) << 6.0 << 1.0 << -1 << false;
    // Comparisons with NaN are false and converting it to an integer is undefined in C++, so it
    // has to be refused before the box is computed.
    QTest::newRow("centre not a number") << "bloat" << QPointF(qQNaN(), 20) << 6.0 << 1.0 << -1 << false;
}

void TestLiquify::dabsThatDoNothing()
{
    QFETCH(QString, mode);
    QFETCH(QPointF, centre);
    QFETCH(double, radius);
    QFETCH(double, strength);
    QFETCH(int, selectionValue);
    QFETCH(bool, rectangle);
    LiquifyField field = freshField(QSize(41, 41));
    // The grid must not be zero here: scaling or smoothing a zero grid would change nothing and
    // hide a mistake.
    swirl(field, 2.0);
    // QVector shares its data until one side writes, so these copies keep the values from before
    // the dab.
    const QVector<float> dx = field.dx, dy = field.dy;
    const QImage selection = selectionValue < 0 ? QImage() : Fixtures::greyMask(QSize(41, 41), selectionValue);
    const QRect changed = applyLiquifyBrush(field, mode, centre, QPointF(3, 1), radius, strength, selection);
    QCOMPARE(!changed.isNull(), rectangle);
    QCOMPARE(field.dx, dx);
    QCOMPARE(field.dy, dy);
}

void TestLiquify::selectionWeightsTheDab()
{
    // A selection of 255 left of canvas column 30 and 128 from there on; the layer sits at
    // (10, 5), so grid point (i, j) reads the selection at (i + 10, j + 5).
    QImage selection = Fixtures::greyMask(QSize(60, 60), 255);
    // The mask has one byte per pixel, so 30 bytes from offset 30 cover columns 30 to 59.
    for (int y = 0; y < 60; ++y)
        memset(selection.scanLine(y) + 30, 128, 30);
    LiquifyField weighted = freshField(QSize(41, 41)), plain = freshField(QSize(41, 41));
    applyLiquifyBrush(weighted, "pucker", QPointF(20, 20), QPointF(), 10, 1, selection, QPoint(10, 5));
    applyLiquifyBrush(plain, "pucker", QPointF(20, 20), QPointF(), 10, 1);
    // Grid point (23, 24) reads canvas (33, 29), where the selection is 128, and its move is
    // scaled by 128 / 255. Point (17, 16) reads (27, 21) in the full part and must move as if
    // there were no selection.
    const QPointF full = gridValue(plain, 23, 24), half = gridValue(weighted, 23, 24);
    QVERIFY(std::abs(half.x() - full.x() * 128 / 255) < 1e-6 && std::abs(half.y() - full.y() * 128 / 255) < 1e-6);
    QCOMPARE(gridValue(weighted, 17, 16), gridValue(plain, 17, 16));

    // Grid points whose canvas pixel lies outside the selection do not move.
    LiquifyField shifted = freshField(QSize(41, 41));
    // With the layer at (-10, 0), grid point (5, 20) reads canvas column -5, outside the mask,
    // while (12, 20) reads column 2. Both are well inside the radius, so only the selection can
    // make them differ.
    applyLiquifyBrush(shifted, "pucker", QPointF(8, 20), QPointF(), 10, 1, selection, QPoint(-10, 0));
    QCOMPARE(gridValue(shifted, 5, 20), QPointF());
    QVERIFY(gridValue(shifted, 12, 20).x() != 0.0f);
}

void TestLiquify::reportedRectangle_data()
{
    QTest::addColumn<QSize>("layer");
    QTest::addColumn<QPointF>("centre");
    QTest::addColumn<double>("radius");
    QTest::addColumn<QRect>("expected");
    // The box runs from 15 to 25 and grows by one cell on each side, since pixels up to a cell
    // away from a moved grid point interpolate from it.
    QTest::newRow("inside") << QSize(41, 41) << QPointF(20, 20) << 5.0 << QRect(QPoint(14, 14), QPoint(26, 26));
    // The brush spans 8.3 to 12.7; rounded outwards that is 8 to 13, and one cell more gives 7 to
    // 14.
    QTest::newRow("between grid points") << QSize(41, 41) << QPointF(10.5, 10.5) << 2.2 << QRect(QPoint(7, 7), QPoint(14, 14));
    QTest::newRow("cut at the corner") << QSize(41, 41) << QPointF(1, 1) << 3.0 << QRect(QPoint(0, 0), QPoint(5, 5));
    // In grid units the brush spans columns 47 to 53, widened to 46 to 54, which is pixels 92 to
    // 108. Vertically the box is cut to the layer's rows 0 to 9.
    QTest::newRow("cell 2") << QSize(2049, 10) << QPointF(100, 4) << 6.0 << QRect(QPoint(92, 0), QPoint(108, 9));
}

void TestLiquify::reportedRectangle()
{
    QFETCH(QSize, layer);
    QFETCH(QPointF, centre);
    QFETCH(double, radius);
    QFETCH(QRect, expected);
    LiquifyField field = freshField(layer);
    QCOMPARE(applyLiquifyBrush(field, "bloat", centre, QPointF(), radius, 1), expected);

    // Points exactly at the radius stay; points just inside move.
    LiquifyField ring = freshField(QSize(41, 41));
    // All four rim points are exactly 5 from the centre, such as (3, 4), so t = 1 and the weight
    // is 0. Point (24, 22) has a squared distance of 20 out of 25, which leaves a weight of 0.04.
    applyLiquifyBrush(ring, "pucker", QPointF(20, 20), QPointF(), 5, 1);
    for (const QPoint &onRim : {QPoint(23, 24), QPoint(25, 20), QPoint(20, 15), QPoint(16, 23)})
        QCOMPARE(gridValue(ring, onRim.x(), onRim.y()), QPointF());
    QVERIFY(gridValue(ring, 24, 22).x() != 0.0f);
}

void TestLiquify::freshFieldReproducesTheSource_data()
{
    QTest::addColumn<QSize>("layer");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("cell 1, whole") << QSize(37, 23) << QRect(0, 0, 37, 23);
    QTest::newRow("cell 2, whole") << QSize(2049, 6) << QRect(0, 0, 2049, 6);
    QTest::newRow("part") << QSize(37, 23) << QRect(5, 3, 11, 7);
    // QImage::copy fills the area outside the image with transparent pixels, which is what the
    // render must give there too.
    QTest::newRow("beyond the layer") << QSize(37, 23) << QRect(-4, 20, 50, 8);
}

void TestLiquify::freshFieldReproducesTheSource()
{
    QFETCH(QSize, layer);
    QFETCH(QRect, rect);
    const LiquifyField field = freshField(layer, 12);
    COMPARE_IMAGES(renderLiquify(field, rect), field.source.copy(rect));
}

void TestLiquify::renderFollowsTheRules()
{
    // The two widths give cell 1 and cell 2, so the interpolation is checked both on and between
    // grid points.
    for (const QSize &layer : {QSize(90, 70), QSize(2049, 9)}) {
        LiquifyField field = freshField(layer, 17);
        swirl(field, 6.3);
        for (const QRect &rect : {field.source.rect(), QRect(-5, -3, 60, 20)}) {
            const QImage out = renderLiquify(field, rect);
            QCOMPARE(out.size(), rect.size());
            QCOMPARE(out.format(), QImage::Format_ARGB32_Premultiplied);
            // One level of difference is allowed for rounding against the double-precision
            // reference.
            QVERIFY(largestDifference(out, referenceRender(field, rect)) <= 1);
            // Checked apart from the reference, because the tolerance of one would let a colour
            // exceed alpha by one.
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    const QRgb p = pixelAt(out, x, y);
                    QVERIFY(qRed(p) <= qAlpha(p) && qGreen(p) <= qAlpha(p) && qBlue(p) <= qAlpha(p));
                }
        }
    }
}

void TestLiquify::displacementOffTheLayerIsTransparent()
{
    LiquifyField field;
    field.reset(Fixtures::solidImage(QSize(20, 10), 0xff336699));
    // Every sample lands far left of the layer. Repeating the border pixels instead would give an
    // opaque image.
    field.dx.fill(-1000.0f);
    QImage none(20, 10, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    COMPARE_IMAGES(renderLiquify(field, field.source.rect()), none);

    // Half a pixel to the right: the last column reads half off the layer.
    field.dx.fill(0.5f);
    const QImage out = renderLiquify(field, field.source.rect());
    // Columns 18 and 19 have the same colour, so their average leaves it unchanged.
    QCOMPARE(pixelAt(out, 18, 4), 0xff336699u);
    // Half of 255 is 127.5, which rounds up to 128.
    QCOMPARE(qAlpha(pixelAt(out, 19, 4)), 128);
    QVERIFY(qBlue(pixelAt(out, 19, 4)) <= 128);

    // Nothing to sample: the transparent rectangle.
    QCOMPARE(renderLiquify(LiquifyField(), QRect(0, 0, 4, 3)), QImage(none.copy(0, 0, 4, 3)));
    QVERIFY(renderLiquify(field, QRect()).isNull());
}

// Row bands on all threads and one pass on a pool thread (where the parallel-for runs serially)
// give the same bytes, for the render and for a dab of every mode over a box of many bands.
void TestLiquify::bandsEqualSerial()
{
    LiquifyField field = freshField(QSize(700, 400), 21);
    swirl(field, 4.0);
    const QRect rect(-3, 10, 690, 385);
    const QImage banded = renderLiquify(field, rect);
    // The lambda holds references to locals; result() waits for the pool thread, so they outlive
    // the call.
    COMPARE_IMAGES(QtConcurrent::run([&] { return renderLiquify(field, rect); }).result(), banded);

    for (const char *mode : {"push", "pucker", "bloat", "twirl-cw", "twirl-ccw", "reconstruct", "smooth"}) {
        // Both copies start from the same grid, so the dabs of different modes do not build on
        // each other.
        LiquifyField parallel = field, serial = field;
        applyLiquifyBrush(parallel, mode, QPointF(350, 200), QPointF(7, -4), 150, 0.8);
        QtConcurrent::run([&] { applyLiquifyBrush(serial, mode, QPointF(350, 200), QPointF(7, -4), 150, 0.8); })
            .waitForFinished();
        // The floats must match exactly. Smooth is the hardest case, as it reads neighbours in
        // rows that another band writes.
        QVERIFY2(parallel.dx == serial.dx && parallel.dy == serial.dy, mode);
        // Guards against a mode that does nothing, for which the two copies would be equal as
        // well.
        QVERIFY2(parallel.dx != field.dx, mode);
    }
}

void TestLiquify::modeNames_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("accepted");
    for (const char *mode : {"push", "pucker", "bloat", "twirl-cw", "twirl-ccw", "reconstruct", "smooth"})
        QTest::newRow(mode) << QString::fromLatin1(mode) << true;
    // Names must match to the letter: no change of case, no shortened form, no trimming.
    QTest::newRow("capital") << "Push" << false;
    QTest::newRow("bare twirl") << "twirl" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("trailing space") << "smooth " << false;
}

void TestLiquify::modeNames()
{
    QFETCH(QString, mode);
    QFETCH(bool, accepted);
    QCOMPARE(isLiquifyMode(mode), accepted);
}

// QImage needs no GUI application, so a core application is enough to run these tests.
QTEST_GUILESS_MAIN(TestLiquify)
#include "tst_liquify.moc"

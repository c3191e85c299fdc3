// Edge refinement: the inputs returned unchanged, the work region around the covered pixels,
// agreement with a brute-force guided filter in double precision, the behaviour over flat and
// stepped guides, and parallel bands against one pass.
#include "raster/edgerefinement.h"
#include "raster/masks.h"
#include "rasterfixtures.h"

#include <QtConcurrent>
#include <QtTest>

#include <cmath>
#include <vector>

using namespace Canvas;
using Fixtures::greyMask;
using Fixtures::noiseImage;
using Fixtures::noiseMask;

namespace {

int at(const QImage &mask, int x, int y)
{
    return mask.constScanLine(y)[x];
}

// Box means over the windows of radius r cut at the plane's edges, summed directly.
std::vector<double> bruteBoxMeans(const std::vector<double> &in, int w, int h, int r)
{
    std::vector<double> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            int count = 0;
            for (int v = std::max(0, y - r); v <= std::min(h - 1, y + r); ++v)
                for (int u = std::max(0, x - r); u <= std::min(w - 1, x + r); ++u) {
                    sum += in[size_t(v) * w + u];
                    ++count;
                }
            out[size_t(y) * w + x] = sum / count;
        }
    return out;
}

struct Reference {
    QRect region;
    std::vector<double> q; // unclamped, over the region
};

// The guided filter of the rules in double precision over the work region.
Reference bruteForce(const QImage &mask, const QImage &guide, int r, double eps)
{
    Reference ref;
    ref.region = maskBounds(mask, 1).adjusted(-3 * r, -3 * r, 3 * r, 3 * r) & mask.rect();
    const int w = ref.region.width(), h = ref.region.height();
    const QImage straight = guide.convertToFormat(QImage::Format_ARGB32);
    std::vector<double> I(size_t(w) * h), p(I.size()), II(I.size()), Ip(I.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = straight.pixel(ref.region.left() + x, ref.region.top() + y);
            const size_t k = size_t(y) * w + x;
            I[k] = ((11 * qRed(c) + 16 * qGreen(c) + 5 * qBlue(c)) / 32) / 255.0;
            p[k] = at(mask, ref.region.left() + x, ref.region.top() + y) / 255.0;
            II[k] = I[k] * I[k];
            Ip[k] = I[k] * p[k];
        }
    const auto mI = bruteBoxMeans(I, w, h, r), mp = bruteBoxMeans(p, w, h, r);
    const auto mII = bruteBoxMeans(II, w, h, r), mIp = bruteBoxMeans(Ip, w, h, r);
    std::vector<double> a(I.size()), b(I.size());
    for (size_t k = 0; k < I.size(); ++k) {
        a[k] = (mIp[k] - mI[k] * mp[k]) / (mII[k] - mI[k] * mI[k] + eps);
        b[k] = mp[k] - a[k] * mI[k];
    }
    const auto ma = bruteBoxMeans(a, w, h, r), mb = bruteBoxMeans(b, w, h, r);
    ref.q.resize(I.size());
    for (size_t k = 0; k < I.size(); ++k)
        ref.q[k] = ma[k] * I[k] + mb[k];
    return ref;
}

int expectedByte(double q)
{
    return std::clamp(int(std::lround(255.0 * q)), 0, 255);
}

QImage flatGuide(const QSize &size)
{
    return Fixtures::solidImage(size, 0xff7f6a55);
}

// Black left of column `edge`, white from there on.
QImage stepGuide(const QSize &size, int edge)
{
    QImage guide(size, QImage::Format_RGB32);
    guide.fill(Qt::black);
    for (int y = 0; y < size.height(); ++y)
        for (int x = edge; x < size.width(); ++x)
            reinterpret_cast<QRgb *>(guide.scanLine(y))[x] = 0xffffffff;
    return guide;
}

// A horizontal ramp from 0 at column `from` to 255 at column `to`, the same on every row.
QImage rampMask(const QSize &size, int from, int to)
{
    QImage mask = greyMask(size, 0);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            mask.scanLine(y)[x] = uchar(std::clamp((x - from) * 255 / (to - from), 0, 255));
    return mask;
}

QImage blockMask(const QSize &size, const QRect &block)
{
    QImage mask = greyMask(size, 0);
    for (int y = block.top(); y <= block.bottom(); ++y)
        memset(mask.scanLine(y) + block.left(), 255, size_t(block.width()));
    return mask;
}

} // namespace

class TestEdgeRefinement : public QObject {
    Q_OBJECT

private slots:
    void unchangedInputs_data();
    void unchangedInputs();
    void boxMeans_data();
    void boxMeans();
    void matchesBruteForce_data();
    void matchesBruteForce();
    void singlePixelWorksOnlyInItsSquare();
    void flatGuideGivesTheDoubleBoxMean();
    void stepEdgeDependsOnEps();
    void outputIsClamped();
    void bandsEqualSerial();
};

void TestEdgeRefinement::unchangedInputs_data()
{
    QTest::addColumn<QImage>("mask");
    QTest::addColumn<QImage>("guide");
    QTest::addColumn<int>("radius");
    const QSize size(30, 20);
    const QImage covered = noiseMask(size, 2);
    QTest::newRow("null mask") << QImage() << flatGuide(size) << 4;
    QTest::newRow("empty mask") << greyMask(size, 0) << noiseImage(size, 1) << 4;
    QTest::newRow("radius 0") << covered << noiseImage(size, 1) << 0;
    QTest::newRow("negative radius") << covered << noiseImage(size, 1) << -3;
    QTest::newRow("guide of another size") << covered << noiseImage(QSize(30, 21), 1) << 4;
    QTest::newRow("no guide") << covered << QImage() << 4;
}

void TestEdgeRefinement::unchangedInputs()
{
    QFETCH(QImage, mask);
    QFETCH(QImage, guide);
    QFETCH(int, radius);
    const QImage out = refineMaskEdges(mask, guide, radius, 0.001);
    QCOMPARE(out, mask);
}

void TestEdgeRefinement::boxMeans_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("radius");
    QTest::newRow("radius 0 is the input") << 9 << 7 << 0;
    QTest::newRow("small windows") << 23 << 17 << 2;
    QTest::newRow("one row") << 40 << 1 << 3;
    QTest::newRow("windows wider than the plane") << 12 << 9 << 50;
}

void TestEdgeRefinement::boxMeans()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, radius);
    QRandomGenerator rng(5);
    std::vector<float> input(size_t(width) * height);
    std::vector<double> wide(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        wide[i] = input[i] = float(rng.generateDouble());
    const auto means = refineBoxMeans(width, height, radius, input.data());
    QVERIFY(means);
    const auto expected = bruteBoxMeans(wide, width, height, radius);
    for (size_t i = 0; i < input.size(); ++i)
        QVERIFY2(std::abs(means[i] - expected[i]) < 1e-6, qPrintable(QString::number(i)));
    QVERIFY(!refineBoxMeans(0, height, radius, input.data()));
}

void TestEdgeRefinement::matchesBruteForce_data()
{
    QTest::addColumn<QImage>("mask");
    QTest::addColumn<QImage>("guide");
    QTest::addColumn<int>("radius");
    QTest::addColumn<double>("eps");
    const QSize size(64, 48);
    QImage corner = greyMask(size, 0);
    corner.scanLine(1)[2] = 255; // its windows are cut at the image's edges
    QTest::newRow("noise, radius 2") << noiseMask(size, 3) << noiseImage(size, 4) << 2 << 0.001;
    QTest::newRow("block on noise, radius 5") << blockMask(size, QRect(20, 15, 18, 12)) << noiseImage(size, 6) << 5 << 0.0001;
    QTest::newRow("ramp over a step") << rampMask(size, 20, 44) << stepGuide(size, 32) << 4 << 0.0005;
    QTest::newRow("pixel at the corner") << corner << noiseImage(size, 8) << 3 << 0.002;
    QTest::newRow("premultiplied translucent guide") << noiseMask(size, 9) << noiseImage(size, 10) << 3 << 0.001;
}

void TestEdgeRefinement::matchesBruteForce()
{
    QFETCH(QImage, mask);
    QFETCH(QImage, guide);
    QFETCH(int, radius);
    QFETCH(double, eps);
    const QImage out = refineMaskEdges(mask, guide, radius, eps);
    QCOMPARE(out.size(), mask.size());
    QCOMPARE(out.format(), QImage::Format_Grayscale8);
    const Reference ref = bruteForce(mask, guide, radius, eps);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            if (!ref.region.contains(x, y)) {
                QCOMPARE(at(out, x, y), at(mask, x, y));
                continue;
            }
            const int expected = expectedByte(ref.q[size_t(y - ref.region.top()) * ref.region.width() + x - ref.region.left()]);
            QVERIFY2(std::abs(at(out, x, y) - expected) <= 1,
                     qPrintable(QStringLiteral("(%1, %2): %3, expected %4").arg(x).arg(y).arg(at(out, x, y)).arg(expected)));
        }
}

void TestEdgeRefinement::singlePixelWorksOnlyInItsSquare()
{
    // One covered pixel far from the edges: the work region is the square of side 6r + 1 around
    // it, and the pixels around it that the filter reaches get part of its value.
    const int r = 3;
    QImage mask = greyMask(QSize(80, 60), 0);
    mask.scanLine(30)[40] = 255;
    // Outside the square nothing is touched; inside it the pixel's value spreads to its
    // neighbours.
    const QImage out = refineMaskEdges(mask, noiseImage(mask.size(), 11), r, 0.001);
    const QRect square(40 - 3 * r, 30 - 3 * r, 6 * r + 1, 6 * r + 1);
    const Reference ref = bruteForce(mask, noiseImage(mask.size(), 11), r, 0.001);
    QCOMPARE(ref.region, square);
    int spread = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            if (!square.contains(x, y))
                QCOMPARE(at(out, x, y), 0);
            else if (at(out, x, y) > 0 && QPoint(x, y) != QPoint(40, 30))
                ++spread;
        }
    QVERIFY(spread > 0);
    QVERIFY(at(out, 40, 30) < 255);
}

void TestEdgeRefinement::flatGuideGivesTheDoubleBoxMean()
{
    // Zero variance: a = 0 and the result is the box mean of the mask's box mean, the edge
    // softened rather than snapped.
    const QSize size(60, 50);
    const QImage mask = blockMask(size, QRect(22, 18, 16, 12));
    const int r = 3;
    const QImage out = refineMaskEdges(mask, flatGuide(size), r, 0.0001);
    const QRect region = maskBounds(mask, 1).adjusted(-3 * r, -3 * r, 3 * r, 3 * r) & mask.rect();
    std::vector<double> p(size_t(region.width()) * region.height());
    for (int y = 0; y < region.height(); ++y)
        for (int x = 0; x < region.width(); ++x)
            p[size_t(y) * region.width() + x] = at(mask, region.left() + x, region.top() + y) / 255.0;
    const auto twice = bruteBoxMeans(bruteBoxMeans(p, region.width(), region.height(), r), region.width(), region.height(), r);
    for (int y = 0; y < region.height(); ++y)
        for (int x = 0; x < region.width(); ++x)
            QVERIFY(std::abs(at(out, region.left() + x, region.top() + y) - expectedByte(twice[size_t(y) * region.width() + x])) <= 1);
    QVERIFY(at(out, 22, 24) > 0 && at(out, 22, 24) < 255); // the edge is soft now
}

void TestEdgeRefinement::stepEdgeDependsOnEps()
{
    // A mask ramping from column 20 to 44 over a guide that steps from black to white at column
    // 32. A large eps (far above the step's variance) gives the softened mask of a flat guide; a
    // small eps makes the mask's transition follow the guide's edge.
    const QSize size(64, 40);
    const QImage mask = rampMask(size, 20, 44);
    const int r = 4;
    const QImage soft = refineMaskEdges(mask, stepGuide(size, 32), r, 100.0);
    const QImage flat = refineMaskEdges(mask, flatGuide(size), r, 100.0);
    const QImage snapped = refineMaskEdges(mask, stepGuide(size, 32), r, 0.0001);
    const int row = 20;
    for (int x = 0; x < size.width(); ++x)
        QVERIFY(std::abs(at(soft, x, row) - at(flat, x, row)) <= 1);
    const int softJump = at(soft, 32, row) - at(soft, 31, row);
    const int snappedJump = at(snapped, 32, row) - at(snapped, 31, row);
    // The ramp rises about 11 per column; snapped, most of the rise sits at the guide's edge.
    QVERIFY2(softJump <= 12, qPrintable(QString::number(softJump)));
    QVERIFY2(snappedJump >= 4 * softJump && snappedJump >= 40, qPrintable(QString::number(snappedJump)));
    // On either side of the edge the snapped mask is flatter than the ramp it came from.
    QVERIFY(std::abs(at(snapped, 29, row) - at(snapped, 27, row)) < std::abs(at(mask, 29, row) - at(mask, 27, row)));
}

void TestEdgeRefinement::outputIsClamped()
{
    // A mask ramping twice as steeply as its grey guide, so the local models have a slope of
    // about 2: at a white and a black speck of the guide q overshoots to about 1.33 and -0.33,
    // and those bytes come out as 255 and 0.
    const QSize size(32, 30);
    QImage mask = greyMask(size, 0);
    QImage guide(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const double t = x / double(size.width() - 1);
            const int grey = int((0.25 + 0.5 * t) * 255);
            mask.scanLine(y)[x] = uchar(int(t * 255));
            reinterpret_cast<QRgb *>(guide.scanLine(y))[x] = qRgb(grey, grey, grey);
        }
    reinterpret_cast<QRgb *>(guide.scanLine(15))[29] = qRgb(255, 255, 255);
    reinterpret_cast<QRgb *>(guide.scanLine(15))[2] = qRgb(0, 0, 0);
    const QImage out = refineMaskEdges(mask, guide, 6, 0.0001);
    const Reference ref = bruteForce(mask, guide, 6, 0.0001);
    QCOMPARE(ref.region, mask.rect());
    QVERIFY(ref.q[15 * size.width() + 29] > 1.2);
    QVERIFY(ref.q[15 * size.width() + 2] < -0.2);
    QCOMPARE(at(out, 29, 15), 255);
    QCOMPARE(at(out, 2, 15), 0);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            QVERIFY(std::abs(at(out, x, y) - expectedByte(ref.q[size_t(y) * size.width() + x])) <= 1);
}

// Large enough for many bands: the parallel result and one pass on a pool thread (where the
// parallel-for runs serially) are the same bytes, for the whole filter and for the box means.
void TestEdgeRefinement::bandsEqualSerial()
{
    const QSize size(620, 470);
    const QImage mask = blockMask(size, QRect(100, 80, 400, 300));
    const QImage guide = noiseImage(size, 15);
    const QImage banded = refineMaskEdges(mask, guide, 6, 0.001);
    COMPARE_IMAGES(QtConcurrent::run([&] { return refineMaskEdges(mask, guide, 6, 0.001); }).result(), banded);

    std::vector<float> plane(size_t(size.width()) * size.height());
    QRandomGenerator rng(16);
    for (float &v : plane)
        v = float(rng.generateDouble());
    const auto parallel = refineBoxMeans(size.width(), size.height(), 9, plane.data());
    const auto serial =
        QtConcurrent::run([&] { return refineBoxMeans(size.width(), size.height(), 9, plane.data()); }).takeResult();
    QVERIFY(memcmp(parallel.get(), serial.get(), plane.size() * sizeof(float)) == 0);
}

QTEST_GUILESS_MAIN(TestEdgeRefinement)
#include "tst_edgerefinement.moc"

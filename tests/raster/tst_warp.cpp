// The warp engine: reading warp requests, the quad and mesh warps with their positions and
// limits, the mesh helpers, grey masks through both warps, the banded warp against one painter
// over the whole output, and the output buffers a warp takes over from released outputs.
#include "raster/warp.h"

#include "raster/parallel.h"
#include "rasterfixtures.h"

#include <QJsonArray>
#include <QPainter>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <cmath>

using namespace Canvas;
using namespace Fixtures;

namespace {

QJsonArray pointList(const QPolygonF &points)
{
    QJsonArray list;
    for (const QPointF &p : points)
        list.append(QJsonArray{p.x(), p.y()});
    return list;
}

QPolygonF corners(const QRectF &r)
{
    return QPolygonF({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()});
}

// The largest difference of one channel between two images of one size and format.
int maxChannelDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    const int bytes = a.width() * a.depth() / 8;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int i = 0; i < bytes; ++i)
            worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

// A 4 x 4 mesh over the rectangle with its top-middle control points raised (an arc), so every
// cell's map is a real perspective one.
QPolygonF bentMesh(const QRectF &r, double lift)
{
    QPolygonF mesh = defaultMeshPoints(r);
    mesh[1].ry() -= lift;
    mesh[2].ry() -= lift;
    mesh[5].ry() -= lift / 2;
    mesh[6].ry() -= lift / 2;
    return mesh;
}

// A smooth picture with every channel changing across it, so resampling shows small errors only.
QImage gradientImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgba(x * 255 / size.width(), y * 255 / size.height(), 128, 255);
    }
    return image;
}

QPolygonF pointsFor(const QString &type, const QSize &size)
{
    const QRectF r(QPointF(0, 0), QSizeF(size));
    if (type == QLatin1String("mesh"))
        return bentMesh(r, size.height() / 4.0);
    return QPolygonF({QPointF(0.1 * r.width(), 3.5), QPointF(0.9 * r.width(), 0), r.bottomRight(), r.bottomLeft()});
}

bool allZero(const QImage &image)
{
    const int bytes = image.width() * image.depth() / 8;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *row = image.constScanLine(y);
        if (std::any_of(row, row + bytes, [](uchar b) { return b != 0; }))
            return false;
    }
    return true;
}

} // namespace

class WarpTest : public QObject {
    Q_OBJECT

private slots:
    void parseRefusals_data();
    void parseRefusals();
    void parseReadsPoints();
    void warpRouting_data();
    void warpRouting();
    void quadAtCornersIsTheImage();
    void quadMovesAndScales();
    void quadDegenerate_data();
    void quadDegenerate();
    void defaultMesh();
    void meshPointAtFollowsThePatch();
    void defaultMeshReproducesTheImage();
    void subdivision_data();
    void subdivision();
    void bentMeshHasNoSeams();
    void tooLargeOutputs_data();
    void tooLargeOutputs();
    void greyMasks_data();
    void greyMasks();
    void limits_data();
    void limits();
    void bandsMatchOnePainter_data();
    void bandsMatchOnePainter();
    void reusedBuffersStartClear_data();
    void reusedBuffersStartClear();
    void liveOutputsKeepTheirPixels();
};

void WarpTest::parseRefusals_data()
{
    QTest::addColumn<QJsonObject>("spec");
    const QJsonArray four = pointList(corners(QRectF(0, 0, 10, 10)));
    auto quad = [](const QJsonArray &points) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("quad")}, {QStringLiteral("points"), points}};
    };
    QJsonArray three = four;
    three.removeLast();
    QJsonArray five = four;
    five.append(QJsonArray{1, 1});
    QJsonArray single = four;
    single[2] = QJsonArray{5};
    QJsonArray triple = four;
    triple[2] = QJsonArray{5, 5, 5};
    QJsonArray far = four;
    far[1] = QJsonArray{2000000, 0};
    QJsonArray text = four;
    text[3] = QJsonArray{QStringLiteral("a"), 3};
    QJsonArray bare = four;
    bare[0] = 3;

    QTest::newRow("3 quad points") << quad(three);
    QTest::newRow("5 quad points") << quad(five);
    QTest::newRow("[x]") << quad(single);
    QTest::newRow("[x, y, z]") << quad(triple);
    QTest::newRow("coordinate 2,000,000") << quad(far);
    QTest::newRow("non-number") << quad(text);
    QTest::newRow("point not an array") << quad(bare);
    QTest::newRow("type Quad") << QJsonObject{{QStringLiteral("type"), QStringLiteral("Quad")},
                                               {QStringLiteral("points"), four}};
    QTest::newRow("mesh of 4") << QJsonObject{{QStringLiteral("type"), QStringLiteral("mesh")},
                                               {QStringLiteral("points"), four}};
    QTest::newRow("no points") << QJsonObject{{QStringLiteral("type"), QStringLiteral("quad")}};
}

void WarpTest::parseRefusals()
{
    QFETCH(QJsonObject, spec);
    QString type = QStringLiteral("untouched");
    QPolygonF points({QPointF(7, 7)});
    QVERIFY(!parseWarpSpec(spec, type, points));
    QCOMPARE(type, QStringLiteral("untouched"));
    QCOMPARE(points, QPolygonF({QPointF(7, 7)}));
}

void WarpTest::parseReadsPoints()
{
    const QPolygonF quad({QPointF(-1000000, 2.5), QPointF(1000000, 0), QPointF(10, 10), QPointF(0, 10)});
    QString type;
    QPolygonF points;
    QVERIFY(parseWarpSpec(QJsonObject{{QStringLiteral("type"), QStringLiteral("quad")},
                                      {QStringLiteral("points"), pointList(quad)}},
                          type, points));
    QCOMPARE(type, QStringLiteral("quad"));
    QCOMPARE(points, quad);

    const QPolygonF mesh = defaultMeshPoints(QRectF(3, 4, 30, 60));
    QVERIFY(parseWarpSpec(QJsonObject{{QStringLiteral("type"), QStringLiteral("mesh")},
                                      {QStringLiteral("points"), pointList(mesh)}},
                          type, points));
    QCOMPARE(type, QStringLiteral("mesh"));
    QCOMPARE(points, mesh);
}

void WarpTest::warpRouting_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QPolygonF>("points");
    QTest::addColumn<bool>("warps");
    const QRectF r(0, 0, 40, 30);
    QTest::newRow("quad") << "quad" << corners(r) << true;
    QTest::newRow("mesh") << "mesh" << defaultMeshPoints(r) << true;
    QTest::newRow("quad of 16") << "quad" << defaultMeshPoints(r) << false;
    QTest::newRow("mesh of 4") << "mesh" << corners(r) << false;
    QTest::newRow("affine") << "affine" << corners(r) << false;
    QTest::newRow("Quad") << "Quad" << corners(r) << false;
}

void WarpTest::warpRouting()
{
    QFETCH(QString, type);
    QFETCH(QPolygonF, points);
    QFETCH(bool, warps);
    QCOMPARE(!warpImage(noiseImage(QSize(40, 30), 3), type, points).isNull(), warps);
}

void WarpTest::quadAtCornersIsTheImage()
{
    const QImage image = noiseImage(QSize(37, 23), 11);
    QPoint topLeft(99, 99);
    const QImage warped = warpImage(image, QStringLiteral("quad"), corners(QRectF(image.rect())), &topLeft);
    QCOMPARE(topLeft, QPoint(0, 0));
    COMPARE_IMAGES(warped, image);

    // The same image moved by whole pixels comes back unchanged at its new place.
    const QImage moved = quadWarp(image, corners(QRectF(QPointF(-12, 40), QSizeF(image.size()))), &topLeft);
    QCOMPARE(topLeft, QPoint(-12, 40));
    COMPARE_IMAGES(moved, image);
}

void WarpTest::quadMovesAndScales()
{
    // Four quadrants of one colour each, scaled to twice the size about a fractional position.
    QImage image(20, 10, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            image.setPixel(x, y, x < 10 ? (y < 5 ? 0xffff0000 : 0xff00ff00) : (y < 5 ? 0xff0000ff : 0xffffffff));
    QPoint topLeft;
    const QImage warped = quadWarp(image, corners(QRectF(5.5, 2.25, 40, 20)), &topLeft);
    QCOMPARE(topLeft, QPoint(5, 2));
    QCOMPARE(warped.size(), QSize(41, 21)); // the smallest whole-pixel rectangle around 5.5..45.5, 2.25..22.25
    QCOMPARE(pixelAt(warped, 10, 5), 0xffff0000u);
    QCOMPARE(pixelAt(warped, 10, 16), 0xff00ff00u);
    QCOMPARE(pixelAt(warped, 30, 5), 0xff0000ffu);
    QCOMPARE(pixelAt(warped, 30, 16), 0xffffffffu);
    // Antialiased edges: the left edge at x = 5.5 covers output column 0 by half, the top-left
    // output pixel is covered by a half times three quarters.
    QVERIFY(std::abs(qAlpha(pixelAt(warped, 0, 10)) - 128) <= 8);
    QVERIFY(std::abs(qAlpha(pixelAt(warped, 0, 0)) - 96) <= 8);
}

void WarpTest::quadDegenerate_data()
{
    QTest::addColumn<QPolygonF>("points");
    QTest::newRow("all at one point") << QPolygonF({QPointF(5, 5), QPointF(5, 5), QPointF(5, 5), QPointF(5, 5)});
    QTest::newRow("on one line") << QPolygonF({QPointF(0, 0), QPointF(10, 0), QPointF(20, 0), QPointF(30, 0)});
}

void WarpTest::quadDegenerate()
{
    QFETCH(QPolygonF, points);
    QVERIFY(quadWarp(noiseImage(QSize(10, 10), 1), points).isNull());
}

void WarpTest::defaultMesh()
{
    const QPolygonF mesh = defaultMeshPoints(QRectF(0, 0, 300, 300));
    QCOMPARE(mesh.size(), 16);
    const QList<double> steps{0, 100, 200, 300};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            QCOMPARE(mesh.at(i * 4 + j).x(), steps.at(j));
            QCOMPARE(mesh.at(i * 4 + j).y(), steps.at(i));
        }
    }
    const QPolygonF placed = defaultMeshPoints(QRectF(10, 20, 30, 60));
    QCOMPARE(placed.at(6), QPointF(30, 40)); // row 1, column 2
    QCOMPARE(placed.at(15), QPointF(40, 80));
}

void WarpTest::meshPointAtFollowsThePatch()
{
    // Control points spaced evenly reproduce the plane: the patch point is the bilinear one.
    const QPolygonF mesh = defaultMeshPoints(QRectF(0, 0, 300, 150));
    const QPointF p = meshPointAt(mesh, 0.25, 0.5);
    QVERIFY(std::abs(p.x() - 75) < 1e-9 && std::abs(p.y() - 75) < 1e-9);
    QCOMPARE(meshPointAt(mesh, 1, 1), QPointF(300, 150));

    // A raised control point pulls the curve by its Bernstein weight: 3 (1 - t)^2 t at t = 1/2.
    QPolygonF raised = mesh;
    raised[1].ry() -= 80;
    raised[2].ry() -= 80;
    QVERIFY(std::abs(meshPointAt(raised, 0.5, 0).y() - (-80 * 0.75)) < 1e-9);
    QCOMPARE(meshPointAt(QPolygonF({QPointF(5, 5)}), 0.5, 0.5), QPointF(0, 0));
}

void WarpTest::defaultMeshReproducesTheImage()
{
    const QImage image = gradientImage(QSize(300, 300));
    QPoint topLeft;
    const QImage warped = meshWarp(image, defaultMeshPoints(QRectF(0, 0, 300, 300)), &topLeft);
    QCOMPARE(topLeft, QPoint(-1, -1));
    QCOMPARE(warped.size(), QSize(302, 302));
    QCOMPARE(warped.format(), QImage::Format_ARGB32_Premultiplied);
    // The ring the output grew by stays empty; inside, the picture within sampling error.
    for (int i = 0; i < 302; ++i) {
        QCOMPARE(qAlpha(pixelAt(warped, i, 0)), 0);
        QCOMPARE(qAlpha(pixelAt(warped, 0, i)), 0);
        QCOMPARE(qAlpha(pixelAt(warped, i, 301)), 0);
        QCOMPARE(qAlpha(pixelAt(warped, 301, i)), 0);
    }
    int worst = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 300; ++x) {
            const QRgb a = pixelAt(warped, x + 1, y + 1), e = pixelAt(image, x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                              std::abs(qBlue(a) - qBlue(e)), std::abs(qAlpha(a) - qAlpha(e))});
        }
    }
    QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
}

void WarpTest::subdivision_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("cells");
    QTest::newRow("100 x 100") << QSize(100, 100) << 8;
    QTest::newRow("1 x 1") << QSize(1, 1) << 8;
    QTest::newRow("480 tall") << QSize(20, 480) << 20;
    QTest::newRow("2400 x 100, past the limit") << QSize(2400, 100) << 48;
}

void WarpTest::subdivision()
{
    QFETCH(QSize, size);
    QFETCH(int, cells);
    QCOMPARE(meshSubdivision(size), cells);
}

void WarpTest::bentMeshHasNoSeams()
{
    // A solid picture bent through a curved mesh: every pixel well inside the outline is fully
    // covered, so no cell leaves a gap or a seam against its neighbours.
    const QImage image = solidImage(QSize(240, 160), 0xff3366ccu);
    QPolygonF mesh = bentMesh(QRectF(0, 0, 240, 160), 70);
    mesh[9].rx() += 35; // an inner point pulled sideways as well
    QPoint topLeft;
    const QImage warped = meshWarp(image, mesh, &topLeft);
    QVERIFY(!warped.isNull());
    QPolygonF outline;
    for (int k = 0; k <= 64; ++k)
        outline << meshPointAt(mesh, k / 64.0, 0);
    for (int k = 1; k <= 64; ++k)
        outline << meshPointAt(mesh, 1, k / 64.0);
    for (int k = 63; k >= 0; --k)
        outline << meshPointAt(mesh, k / 64.0, 1);
    for (int k = 63; k > 0; --k)
        outline << meshPointAt(mesh, 0, k / 64.0);
    int inside = 0;
    for (int y = 0; y < warped.height(); ++y) {
        for (int x = 0; x < warped.width(); ++x) {
            const QPointF c(x + topLeft.x() + 0.5, y + topLeft.y() + 0.5);
            bool deep = true;
            for (const QPointF &d : {QPointF(0, 0), QPointF(2, 0), QPointF(-2, 0), QPointF(0, 2), QPointF(0, -2)})
                deep = deep && outline.containsPoint(c + d, Qt::OddEvenFill);
            if (!deep)
                continue;
            ++inside;
            QCOMPARE(pixelAt(warped, x, y), 0xff3366ccu);
        }
    }
    QVERIFY(inside > 20000);
    // Where the top edge was lifted, the output reaches above the image.
    QVERIFY(topLeft.y() < -40);
}

void WarpTest::tooLargeOutputs_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QPolygonF>("points");
    QTest::newRow("quad over 20,000") << "quad" << corners(QRectF(0, 0, 20000, 50));
    QTest::newRow("quad far out") << "quad" << corners(QRectF(-1000000, -1000000, 2000000, 2000000));
    QTest::newRow("mesh over 20,000") << "mesh" << defaultMeshPoints(QRectF(0, 0, 50, 20000));
    QTest::newRow("quad with NaN") << "quad"
                                   << QPolygonF({QPointF(0, 0), QPointF(qQNaN(), 0), QPointF(10, 10), QPointF(0, 10)});
}

void WarpTest::tooLargeOutputs()
{
    QFETCH(QString, type);
    QFETCH(QPolygonF, points);
    QPoint topLeft(7, 7);
    QVERIFY(warpImage(noiseImage(QSize(20, 20), 5), type, points, &topLeft).isNull());
    QCOMPARE(topLeft, QPoint(7, 7));
}

void WarpTest::greyMasks_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QPolygonF>("points");
    QTest::newRow("quad") << "quad"
                          << QPolygonF({QPointF(3, 1), QPointF(70, 9), QPointF(60, 50), QPointF(-4, 41)});
    QTest::newRow("mesh") << "mesh" << bentMesh(QRectF(2, 3, 70, 45), 20);
}

void WarpTest::greyMasks()
{
    QFETCH(QString, type);
    QFETCH(QPolygonF, points);
    const QImage mask = noiseMask(QSize(64, 40), 17);
    QPoint maskAt, argbAt;
    const QImage warped = warpImage(mask, type, points, &maskAt);
    QCOMPARE(warped.format(), QImage::Format_Grayscale8);
    const QImage expected = alphaToGray(warpImage(grayToArgb(mask), type, points, &argbAt));
    QCOMPARE(maskAt, argbAt);
    COMPARE_IMAGES(warped, expected);

    // An image whose alpha is the mask: its warped alpha is the warped mask.
    QImage image(mask.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            const int m = mask.constScanLine(y)[x];
            image.setPixel(x, y, qRgba(m / 3, m / 2, m, m));
        }
    COMPARE_IMAGES(alphaToGray(warpImage(image, type, points)), warped);

    // grayToArgb puts the value in all four bytes.
    QCOMPARE(pixelAt(grayToArgb(greyMask(QSize(2, 2), 77)), 1, 1), qRgba(77, 77, 77, 77));
}

void WarpTest::limits_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<bool>("exceeds");
    QTest::newRow("1 x 1") << QRect(0, 0, 1, 1) << false;
    QTest::newRow("16384 square") << QRect(-5, -5, 16384, 16384) << false;
    QTest::newRow("empty") << QRect(3, 3, 0, 10) << true;
    QTest::newRow("16385 wide") << QRect(0, 0, 16385, 1) << true;
    QTest::newRow("16385 tall") << QRect(0, 0, 1, 16385) << true;
}

void WarpTest::limits()
{
    QFETCH(QRect, rect);
    QFETCH(bool, exceeds);
    QCOMPARE(exceedsWarpLimits(rect), exceeds);
}

void WarpTest::bandsMatchOnePainter_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QPolygonF>("points");
    const QRectF r(0, 0, 900, 700);
    QTest::newRow("mesh") << "mesh" << bentMesh(r, 160);
    QTest::newRow("quad") << "quad"
                          << QPolygonF({QPointF(40, 10), QPointF(820, 60), QPointF(900, 690), QPointF(-20, 600)});
}

void WarpTest::bandsMatchOnePainter()
{
    // From the test's own thread the warp runs in bands on the pool; from a pool thread it runs
    // with one painter over the whole output.
    QFETCH(QString, type);
    QFETCH(QPolygonF, points);
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(std::max(threads, 4));
    const QImage image = noiseImage(QSize(900, 700), 23);
    QPoint bandedAt, serialAt;
    const QImage banded = warpImage(image, type, points, &bandedAt);
    // Started on the pool and waited for with a semaphore: a future's result() may run a task that
    // has not started yet on the waiting thread itself.
    QImage serial;
    int serialThreads = 0;
    QSemaphore done;
    pool->start([&] {
        serialThreads = parallelThreadCount();
        serial = warpImage(image, type, points, &serialAt);
        done.release();
    });
    done.acquire();
    pool->setMaxThreadCount(threads);
    QCOMPARE(serialThreads, 1);
    QVERIFY(!banded.isNull());
    QCOMPARE(bandedAt, serialAt);
    QCOMPARE(banded.size(), serial.size());
    QVERIFY2(maxChannelDifference(banded, serial) <= 1, qPrintable(QString::number(maxChannelDifference(banded, serial))));
}

void WarpTest::reusedBuffersStartClear_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QSize>("first");
    QTest::addColumn<QSize>("second");
    QTest::addColumn<bool>("banded");
    QTest::addColumn<bool>("reused");
    for (const bool banded : {true, false}) {
        const char *how = banded ? "banded" : "one painter";
        QTest::addRow("mesh, same size, %s", how) << "mesh" << QSize(640, 480) << QSize(640, 480) << banded << true;
        QTest::addRow("mesh, smaller and narrower, %s", how)
            << "mesh" << QSize(640, 480) << QSize(560, 400) << banded << true;
        QTest::addRow("quad, same size, %s", how) << "quad" << QSize(640, 480) << QSize(640, 480) << banded << true;
        QTest::addRow("quad, smaller and narrower, %s", how)
            << "quad" << QSize(640, 480) << QSize(600, 380) << banded << true;
    }
    // A buffer too small for the output, or far too large, is not taken.
    QTest::newRow("mesh, a little taller") << "mesh" << QSize(640, 480) << QSize(640, 488) << true << false;
    QTest::newRow("quad, a quarter") << "quad" << QSize(640, 480) << QSize(320, 240) << true << false;
}

void WarpTest::reusedBuffersStartClear()
{
    // A warp of an opaque picture is released, and the next output takes its buffer over: a
    // transparent picture must still come out transparent everywhere, with nothing left of the
    // earlier pixels, whatever rows and stride the new output has.
    QFETCH(QString, type);
    QFETCH(QSize, first);
    QFETCH(QSize, second);
    QFETCH(bool, banded);
    QFETCH(bool, reused);
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(std::max(threads, 4));
    const QImage opaque = noiseImage(first, 5);
    QImage clear(second, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    const uchar *released = nullptr;
    const auto warpBoth = [&] {
        {
            const QImage earlier = warpImage(opaque, type, pointsFor(type, first));
            released = earlier.constBits();
        }
        return warpImage(clear, type, pointsFor(type, second));
    };
    // On a pool thread a warp paints with one painter over the whole output.
    const QImage warped = banded ? warpBoth() : onPoolThread(warpBoth);
    pool->setMaxThreadCount(threads);
    QVERIFY(!warped.isNull());
    // Without a reused buffer the clear output would show nothing.
    QCOMPARE(warped.constBits() == released, reused);
    QVERIFY(allZero(warped));
}

void WarpTest::liveOutputsKeepTheirPixels()
{
    // A buffer goes back for reuse only once the last image on it is gone: a copy that outlives
    // the output keeps its pixels through later warps of the same size, and those land elsewhere.
    const QPolygonF mesh = bentMesh(QRectF(0, 0, 500, 400), 90);
    QImage output = meshWarp(noiseImage(QSize(500, 400), 8), mesh);
    QVERIFY(!output.isNull());
    const QImage snapshot = output.copy();
    const QImage copy = output; // shares the buffer
    output = QImage();
    for (quint32 seed = 9; seed < 12; ++seed) {
        const QImage later = meshWarp(noiseImage(QSize(500, 400), seed), mesh);
        QVERIFY(!later.isNull());
        QVERIFY(later.constBits() != copy.constBits());
    }
    QCOMPARE(copy, snapshot);
}

QTEST_GUILESS_MAIN(WarpTest)
#include "tst_warp.moc"

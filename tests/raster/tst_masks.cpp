/*
 * Checks the mask functions of raster/masks.h on 8-bit greyscale images, where 0 is outside and
 * 255 fully inside. Expected results come from slow per-pixel references in this source, from
 * small masks drawn as text, or from painting a path in one go. Inputs are mostly seeded noise
 * from the fixtures, and the tests rely on the same size and seed giving the same bytes again.
 * Several tests keep an implicitly shared copy of an image to show that editing one mask leaves
 * the other alone. Others repeat a call through onOneThread and expect the same bytes, so results
 * may not depend on how the work is divided.
 */
#include "raster/masks.h"

#include "rasterfixtures.h"
#include "support/simdtargets.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Canvas;
using namespace Fixtures;

namespace {

// Reads one byte without a bounds check, so callers must keep x and y inside the mask.
// constScanLine keeps a shared image from detaching, which a plain scanLine on a non-const image
// would do.
uchar at(const QImage &mask, int x, int y)
{
    return mask.constScanLine(y)[x];
}

// Draws a mask from text: '#' becomes 255 and every other character 0. The list must not be empty
// and no row may be shorter than the first, because the first row sets the width for all of them.
QImage maskFromRows(const QList<QByteArray> &rows)
{
    QImage mask(int(rows.first().size()), int(rows.size()), QImage::Format_Grayscale8);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            mask.scanLine(y)[x] = rows[y][x] == '#' ? 255 : 0;
    return mask;
}

// The filters by their definitions, sample by sample.
QImage naiveLinePass(const QImage &in, int radius, bool maximum, bool rows)
{
    // The new image starts with undefined bytes. That is fine here because the loops below write
    // each pixel once.
    QImage out(in.size(), QImage::Format_Grayscale8);
    const int lines = rows ? in.height() : in.width();
    const int n = rows ? in.width() : in.height();
    // Lets one loop serve both directions: `line` is the row and `i` the column in a row pass, and
    // the two swap roles in a column pass.
    auto sample = [&](int line, int i) { return rows ? at(in, i, line) : at(in, line, i); };
    for (int line = 0; line < lines; ++line) {
        for (int j = 0; j < n; ++j) {
            int value = 0;
            if (maximum) {
                // The maximum clips its window to the line. Repeating the edge sample, as the mean
                // does, would give the same maximum, because a repeated value adds nothing new.
                for (int i = std::max(0, j - radius); i <= std::min(n - 1, j + radius); ++i)
                    value = std::max(value, int(sample(line, i)));
            } else {
                // A 64-bit sum leaves room for very long windows. Each sample adds up to 255, so
                // an int would overflow at a little over eight million samples.
                qint64 sum = 0;
                // Positions past an end count as the edge sample again, so each mean has 2 *
                // radius + 1 terms. At j = 0 with radius 2, sample 0 is counted three times, then
                // samples 1 and 2 once each.
                for (int i = j - radius; i <= j + radius; ++i)
                    sum += sample(line, std::clamp(i, 0, n - 1));
                // Adding radius, which is half the window rounded down, before dividing rounds to
                // the nearest integer. The window length is odd, so no exact halves occur.
                value = int((sum + radius) / (2 * radius + 1));
            }
            (rows ? out.scanLine(line)[j] : out.scanLine(j)[line]) = uchar(value);
        }
    }
    return out;
}

// Runs the rows first and then the columns on the already rounded result. For the mean the
// intermediate rounding is part of the definition: a single 9-sample or 25-sample average could
// differ by a step from two rounded passes.
QImage naiveBoxFilter(const QImage &mask, int radius, bool maximum)
{
    return naiveLinePass(naiveLinePass(mask, radius, maximum, true), radius, maximum, false);
}

// Turns a mask into pure 0 and 255 with the limit the outline tests use: 128 is inside, 127 is
// outside.
QImage thresholded(const QImage &mask)
{
    QImage out(mask.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            out.scanLine(y)[x] = at(mask, x, y) >= 128 ? 255 : 0;
    return out;
}

// Blurred noise, which gives neighbouring pixels similar values and so larger connected shapes
// than raw noise.
QImage blobs(const QSize &size, quint32 seed, int blur)
{
    return blurMask(noiseMask(size, seed), blur);
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, that
// partner fills a table first and the test runs once per row, fetching the columns by name. The
// strings in addColumn and QFETCH must therefore agree in spelling and type, which is checked only
// at run time.
class TestMasks : public QObject
{
    Q_OBJECT

private slots:
    void boxFilterMatchesDefinition_data();
    void boxFilterMatchesDefinition();
    void boxFilterPassStrided();
    void boxFilterRounding();
    void constantMaskUnchanged();
    void blurRadiusSteps_data();
    void blurRadiusSteps();
    void nonPositiveRadius();
    void dilateCorner_data();
    void dilateCorner();
    void parallelEqualsSerial();
    void bounds_data();
    void bounds();
    void emptiness_data();
    void emptiness();
    void combine_data();
    void combine();
    void combineNullTargetAndSizes();
    void combinePlaced_data();
    void combinePlaced();
    void filledAndInverted();
    void alphaAndPath();
    void pathInBands_data();
    void pathInBands();
    void pathCombined_data();
    void pathCombined();
    void outlineCoverage_data();
    void outlineCoverage();
    void outlineOfFaintMask();
    void colorRegion_data();
    void colorRegion();
    void colorRegionFloodsAroundCorners();
    void offset_data();
    void offset();
};

void TestMasks::boxFilterMatchesDefinition_data()
{
    QTest::addColumn<int>("radius");
    QTest::addColumn<bool>("maximum");
    QTest::addColumn<QSize>("size");
    // Radius 70 gives a window of 141 samples, longer than both the 83 columns and the 67 rows, so
    // the window hangs over both ends of a line at once.
    for (bool maximum : {false, true})
        for (int radius : {1, 2, 5, 17, 70})
            QTest::addRow("%s r%d", maximum ? "max" : "mean", radius) << radius << maximum << QSize(83, 67);
    // With one column, each line of the row pass holds a single sample and must come through
    // unchanged, so only the column pass alters anything. The next row is the same case turned on
    // its side.
    QTest::newRow("mean on one column") << 3 << false << QSize(1, 20);
    QTest::newRow("max on one row") << 3 << true << QSize(20, 1);
    QTest::newRow("mean wider than a column band") << 9 << false << QSize(150, 9);
    QTest::newRow("mean far beyond the size") << 1000 << false << QSize(13, 11);
    // The window holds 200001 samples, too many for a 16-bit count, and nearly all of them are
    // repeats of the edge samples.
    QTest::newRow("mean window beyond 65535 samples") << 100000 << false << QSize(13, 11);
}

void TestMasks::boxFilterMatchesDefinition()
{
    QFETCH(int, radius);
    QFETCH(bool, maximum);
    QFETCH(QSize, size);
    // The seed depends on the radius alone, so at equal size the mean and the maximum of one
    // radius run on the same noise; radius 5 uses seed 36.
    const QImage mask = noiseMask(size, quint32(radius) * 7 + 1);
    COMPARE_IMAGES(boxFilterMask(mask, radius, maximum), naiveBoxFilter(mask, radius, maximum));
    if (maximum)
        COMPARE_IMAGES(dilateMask(mask, radius), naiveBoxFilter(mask, radius, true));
}

// Runs a single pass directly on spaced-out bytes, the access pattern needed to walk down an image
// column, and checks both the filtered samples and the bytes between them.
void TestMasks::boxFilterPassStrided()
{
    const QImage mask = noiseMask(QSize(31, 1), 5);
    for (bool maximum : {false, true}) {
        // Radius 0 must copy the samples, and radius 40 has a window of 81 over a line of only 31.
        for (int radius : {0, 1, 4, 40}) {
            // The line interleaved with junk bytes: only every third byte is read and written.
            QByteArray source(31 * 3, char(0x55)), destination(31 * 3, char(0x33));
            for (int i = 0; i < 31; ++i)
                source[i * 3] = char(at(mask, i, 0));
            boxFilterPass(reinterpret_cast<const uchar *>(source.constData()),
                          reinterpret_cast<uchar *>(destination.data()), 31, 3, radius, maximum);
            const QImage expected = radius > 0 ? naiveLinePass(mask, radius, maximum, true) : mask;
            for (int i = 0; i < 31 * 3; ++i) {
                // Byte 3 is sample 1, while bytes 4 and 5 lie between samples and must still hold
                // the 0x33 they were filled with. The source filler is 0x55, so a pass that copied
                // the gaps would show up as well.
                if (i % 3)
                    QCOMPARE(uchar(destination[i]), uchar(0x33));
                else
                    QCOMPARE(uchar(destination[i]), at(expected, i / 3, 0));
            }
        }
    }
}

// A single 255 pixel under the radius-1 mean: (255 + 1) / 3 = 85 across, (85 + 1) / 3 = 28 down.
void TestMasks::boxFilterRounding()
{
    QImage mask = greyMask(QSize(7, 7), 0);
    // The centre of a 7 by 7 mask keeps the 3 by 3 result clear of the borders, so edge repetition
    // plays no part in the expected values.
    mask.scanLine(3)[3] = 255;
    const QImage out = boxFilterMask(mask, 1, false);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            QCOMPARE(int(at(out, x, y)), (std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1) ? 28 : 0);
}

// The mean of equal samples must be that same value, right up to the borders. At 255 with radius 1
// the sum is 765, and (765 + 1) / 3 is 255 again, so the rounding term must not push a result up
// or past the byte range.
void TestMasks::constantMaskUnchanged()
{
    for (int value : {0, 1, 77, 254, 255})
        for (int radius : {1, 6, 40})
            COMPARE_IMAGES(boxFilterMask(greyMask(QSize(23, 19), value), radius, false), greyMask(QSize(23, 19), value));
}

// The box radius is half the blur radius, rounded down, but at least 1: 5 gives 2, and 1 gives 1
// where plain halving would give 0 and no blur at all.
void TestMasks::blurRadiusSteps_data()
{
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("box");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 1;
    QTest::newRow("3") << 3 << 1;
    QTest::newRow("4") << 4 << 2;
    QTest::newRow("5") << 5 << 2;
    QTest::newRow("20") << 20 << 10;
}

void TestMasks::blurRadiusSteps()
{
    QFETCH(int, radius);
    QFETCH(int, box);
    const QImage mask = noiseMask(QSize(45, 38), 9);
    // The blur is three box means in a row, each rounded to bytes before the next. Merging the
    // passes or carrying extra precision between them would change the expected bytes.
    const QImage expected = boxFilterMask(boxFilterMask(boxFilterMask(mask, box, false), box, false), box, false);
    COMPARE_IMAGES(blurMask(mask, radius), expected);
}

void TestMasks::nonPositiveRadius()
{
    const QImage mask = noiseMask(QSize(10, 10), 1);
    // Radii far beyond any window length are defined too: the mean of repeated edge samples.
    const QImage huge = boxFilterMask(mask, std::numeric_limits<int>::max(), false);
    QCOMPARE(huge.size(), mask.size());
    // A window this wide reaches the whole mask from any pixel, so the result is the mask's
    // maximum everywhere. The expected 255 holds only while this noise contains at least one pixel
    // of 255. The radius also leaves no room to compute 2 * radius + 1 in an int.
    COMPARE_IMAGES(dilateMask(mask, std::numeric_limits<int>::max()), greyMask(mask.size(), 255));
    for (int radius : {0, -3}) {
        // Equal cache keys mean the very same image data came back, so a radius of zero or less
        // must return the input itself and not a recomputed or detached copy with equal bytes.
        QCOMPARE(blurMask(mask, radius).cacheKey(), mask.cacheKey());
        QCOMPARE(dilateMask(mask, radius).cacheKey(), mask.cacheKey());
        QCOMPARE(boxFilterMask(mask, radius, false).cacheKey(), mask.cacheKey());
    }
    QVERIFY(blurMask(QImage(), 4).isNull());
}

void TestMasks::dilateCorner_data()
{
    QTest::addColumn<QPoint>("corner");
    QTest::addColumn<int>("radius");
    QTest::newRow("top-left r3") << QPoint(0, 0) << 3;
    QTest::newRow("bottom-right r2") << QPoint(15, 11) << 2;
    QTest::newRow("top-right r1") << QPoint(15, 0) << 1;
    QTest::newRow("bottom-left r30") << QPoint(0, 11) << 30;
}

void TestMasks::dilateCorner()
{
    QFETCH(QPoint, corner);
    QFETCH(int, radius);
    QImage mask = greyMask(QSize(16, 12), 0);
    mask.scanLine(corner.y())[corner.x()] = 200;
    const QImage out = dilateMask(mask, radius);
    // The dilated pixel is a square of 2 * radius + 1 a side, cut to the mask. For the corner (15,
    // 11) with radius 2 it spans columns 13 to 17 and rows 9 to 13, of which 13 to 15 and 9 to 11
    // remain.
    const QRect block = QRect(corner - QPoint(radius, radius), QSize(2 * radius + 1, 2 * radius + 1)) & mask.rect();
    // Checks the test's own geometry first: a corner keeps radius + 1 columns, 3 for radius 2, and
    // for radius 30 the full width of 16 is the limit.
    QCOMPARE(block.width(), std::min(radius + 1, 16));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            QCOMPARE(int(at(out, x, y)), block.contains(x, y) ? 200 : 0);
}

void TestMasks::parallelEqualsSerial()
{
    const QImage mask = noiseMask(QSize(530, 470), 21);
    for (int radius : {2, 31}) {
        const QImage blurred = blurMask(mask, radius);
        const QImage dilated = dilateMask(mask, radius);
        COMPARE_IMAGES(onOneThread([&] { return blurMask(mask, radius); }), blurred);
        COMPARE_IMAGES(onOneThread([&] { return dilateMask(mask, radius); }), dilated);
    }
}

void TestMasks::bounds_data()
{
    QTest::addColumn<QImage>("mask");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QRect>("expected");
    QImage single = greyMask(QSize(12, 10), 0);
    single.scanLine(7)[5] = 9;
    QImage spread = greyMask(QSize(12, 10), 0);
    spread.scanLine(2)[9] = 130;
    spread.scanLine(8)[1] = 255;
    spread.scanLine(5)[4] = 60;
    QTest::newRow("null mask") << QImage() << 1 << QRect();
    QTest::newRow("all zero") << greyMask(QSize(5, 5), 0) << 1 << QRect();
    QTest::newRow("one pixel") << single << 1 << QRect(5, 7, 1, 1);
    QTest::newRow("one pixel below the threshold") << single << 10 << QRect();
    // This QRect constructor takes two inclusive corners, so the rectangle from (1, 2) to (9, 8)
    // is 9 wide and 7 high.
    QTest::newRow("spread pixels") << spread << 1 << QRect(QPoint(1, 2), QPoint(9, 8));
    // The pixel of 60 at (4, 5) drops out, but it lies inside the box spanned by the 130 and the
    // 255, so the bounds stay the same.
    QTest::newRow("threshold 128") << spread << 128 << QRect(QPoint(1, 2), QPoint(9, 8));
    QTest::newRow("threshold 200") << spread << 200 << QRect(1, 8, 1, 1);
    // The comparison is inclusive, so zero pixels pass a threshold of 0. In the next row 256 is
    // more than a byte can hold, so nothing passes even in a full mask.
    QTest::newRow("threshold 0 takes every pixel") << greyMask(QSize(5, 4), 0) << 0 << QRect(0, 0, 5, 4);
    QTest::newRow("threshold above 255") << greyMask(QSize(5, 4), 255) << 256 << QRect();
}

void TestMasks::bounds()
{
    QFETCH(QImage, mask);
    QFETCH(int, threshold);
    QFETCH(QRect, expected);
    QCOMPARE(maskBounds(mask, threshold), expected);
}

void TestMasks::emptiness_data()
{
    QTest::addColumn<QImage>("mask");
    QTest::addColumn<bool>("empty");
    QImage late = greyMask(QSize(19, 9), 0);
    // Only the very last pixel is set, and with the faintest value. A scan that stops early, or
    // that skips the end of a 19-byte row after whole blocks, would call this mask empty.
    late.scanLine(8)[18] = 1;
    QTest::newRow("null") << QImage() << true;
    QTest::newRow("zeros") << greyMask(QSize(19, 9), 0) << true;
    QTest::newRow("last pixel set") << late << false;
    QTest::newRow("faint everywhere") << greyMask(QSize(3, 3), 127) << false;
}

void TestMasks::emptiness()
{
    QFETCH(QImage, mask);
    QFETCH(bool, empty);
    QCOMPARE(isMaskEmpty(mask), empty);
}

void TestMasks::combine_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("operand");
    QTest::addColumn<int>("expected");
    QTest::newRow("add takes the larger") << "add" << 90 << 200 << 200;
    QTest::newRow("add keeps the larger target") << "add" << 220 << 10 << 220;
    // 200 * (255 - 128) / 255 is 25400 / 255, about 99.6, and integer division drops the fraction
    // to give 99.
    QTest::newRow("subtract truncates") << "subtract" << 200 << 128 << 99;
    QTest::newRow("subtract everything") << "subtract" << 200 << 255 << 0;
    QTest::newRow("subtract nothing") << "subtract" << 200 << 0 << 200;
    QTest::newRow("intersect takes the smaller") << "intersect" << 90 << 200 << 90;
    QTest::newRow("replace") << "replace" << 90 << 17 << 17;
    QTest::newRow("unknown mode keeps the target") << "xor" << 90 << 17 << 90;
    QTest::newRow("mode names are case-sensitive") << "Add" << 90 << 200 << 90;
}

void TestMasks::combine()
{
    QFETCH(QString, mode);
    QFETCH(int, target);
    QFETCH(int, operand);
    QFETCH(int, expected);
    QImage mask = greyMask(QSize(6, 3), target);
    // This copy shares its pixels with the mask, so combineMasks has to detach before it writes;
    // otherwise the last comparison would find the copy changed too.
    const QImage shared = mask;   // a shared copy must not change
    combineMasks(mask, greyMask(QSize(6, 3), operand), mode);
    COMPARE_IMAGES(mask, greyMask(QSize(6, 3), expected));
    COMPARE_IMAGES(shared, greyMask(QSize(6, 3), target));
}

void TestMasks::combineNullTargetAndSizes()
{
    const QImage operand = noiseMask(QSize(8, 5), 2);
    // A null target becomes the operand whatever the mode, even for subtract and for an unknown
    // name, where an existing target would keep its bytes.
    for (const QString &mode : {QStringLiteral("add"), QStringLiteral("subtract"), QStringLiteral("whatever")}) {
        QImage target;
        combineMasks(target, operand, mode);
        COMPARE_IMAGES(target, operand);
    }
    QImage target = greyMask(QSize(8, 5), 40);
    // The operand is 4 wide and the target 8, so the call must leave the target as it is, not
    // combine the part that overlaps.
    combineMasks(target, greyMask(QSize(4, 5), 255), QStringLiteral("add"));
    COMPARE_IMAGES(target, greyMask(QSize(8, 5), 40));
}

// The combination by its definition, with the operand placed at `at` and 0 outside it.
static QImage naiveCombined(const QImage &target, const QImage &operand, const QPoint &offset, const QString &mode)
{
    QImage out(target.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x) {
            // Maps a target pixel into the operand. Outside the operand o is 0, so add and
            // subtract keep the target there while intersect clears it. That is why intersect has
            // to touch the whole target and not just the placed rectangle.
            const QPoint p = QPoint(x, y) - offset;
            const int t = at(target, x, y);
            const int o = operand.rect().contains(p) ? at(operand, p.x(), p.y()) : 0;
            // Any mode other than the first two ends up as intersect here, unlike in combineMasks,
            // so pass only the three known names.
            out.scanLine(y)[x] = uchar(mode == QLatin1String("add")        ? std::max(t, o)
                                       : mode == QLatin1String("subtract") ? t * (255 - o) / 255
                                                                           : std::min(t, o));
        }
    return out;
}

void TestMasks::combinePlaced_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<bool>("shared");
    // Rows wider than any vector, with tails, so every instruction set runs whole vectors and ends.
    for (const char *mode : {"add", "subtract", "intersect"}) {
        // With the sizes used below, a 133 by 29 operand in a 261 by 53 target, this place covers
        // columns 37 to 169 and rows 5 to 33. At (-50, -7) columns 0 to 82 and rows 0 to 21
        // remain, at (180, 40) the last 81 columns and 13 rows, and at (400, 0) nothing.
        QTest::addRow("%s inside", mode) << mode << QPoint(37, 5) << false;
        QTest::addRow("%s inside, shared target", mode) << mode << QPoint(37, 5) << true;
        QTest::addRow("%s past the top left", mode) << mode << QPoint(-50, -7) << false;
        QTest::addRow("%s past the bottom right", mode) << mode << QPoint(180, 40) << true;
        QTest::addRow("%s outside", mode) << mode << QPoint(400, 0) << false;
    }
}

// A placed operand gives what the definition gives over the whole target, a shared copy of the
// target keeps its bytes, and the result tells whether any byte is left.
void TestMasks::combinePlaced()
{
    QFETCH(QString, mode);
    QFETCH(QPoint, place);
    QFETCH(bool, shared);
    const QImage original = noiseMask(QSize(261, 53), 8);
    const QImage operand = noiseMask(QSize(133, 29), 9);
    const QImage expected = naiveCombined(original, operand, place, mode);
    // copy() makes a deep copy, so the target starts as the sole owner of its pixels and can be
    // written in place.
    QImage target = original.copy();
    // Holding this second reference forces the call to detach. Without it the image stays null and
    // the in-place route is exercised.
    const QImage copy = shared ? target : QImage();
    const bool covered = combineMaskAt(target, operand, place, mode);
    COMPARE_IMAGES(target, expected);
    // The returned flag speaks for the whole target, not just the operand's rectangle: adding an
    // operand that lies fully outside still reports true while the target has any non-zero byte.
    QCOMPARE(covered, !isMaskEmpty(expected));
    if (shared)
        COMPARE_IMAGES(copy, original);

    // A full-size operand through combineMasks, in place on a target of its own.
    const QImage fullOperand = noiseMask(original.size(), 10);
    const QImage whole = naiveCombined(original, fullOperand, QPoint(), mode);
    QImage full = original.copy();
    QCOMPARE(combineMasks(full, fullOperand, mode), !isMaskEmpty(whole));
    COMPARE_IMAGES(full, whole);

    // Nothing left: an intersection with an empty operand is empty.
    QImage cleared = original;
    // The operand starts at column 261, one past the last one, so it reads as 0 over the entire
    // target.
    QVERIFY(!combineMaskAt(cleared, operand, QPoint(original.width(), 0), QStringLiteral("intersect")));
    QVERIFY(isMaskEmpty(cleared));
}

void TestMasks::filledAndInverted()
{
    COMPARE_IMAGES(filledMask(QSize(4, 3), 0), greyMask(QSize(4, 3), 0));
    COMPARE_IMAGES(filledMask(QSize(4, 3)), greyMask(QSize(4, 3), 255));
    QCOMPARE(filledMask(QSize(4, 3), 300).format(), QImage::Format_Grayscale8);
    // Values above 255 are limited, not wrapped: 300 cut down to a byte would be 44.
    COMPARE_IMAGES(filledMask(QSize(4, 3), 300), greyMask(QSize(4, 3), 255));

    // Shorter and longer than a vector, with a tail.
    for (const QSize &size : {QSize(9, 4), QSize(203, 70)}) {
        const QImage original = noiseMask(size, 8);
        QImage inverted = original;
        invertMaskPixels(inverted);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                QCOMPARE(int(at(inverted, x, y)), 255 - at(original, x, y));
        // The inverted image began as a shared copy, so this confirms that invertMaskPixels
        // detached it before writing.
        COMPARE_IMAGES(original, noiseMask(size, 8));
    }
}

void TestMasks::alphaAndPath()
{
    const QImage image = noiseImage(QSize(7, 5), 4);
    const QImage alpha = alphaToMask(image);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            QCOMPARE(int(at(alpha, x, y)), qAlpha(reinterpret_cast<const QRgb *>(image.constScanLine(y))[x]));
    QImage opaque(QSize(3, 3), QImage::Format_RGB32);
    opaque.fill(Qt::red);
    // RGB32 stores no alpha, so each of its pixels counts as fully opaque.
    COMPARE_IMAGES(alphaToMask(opaque), greyMask(QSize(3, 3), 255));

    QPainterPath square;
    square.addRect(QRectF(2, 1, 4, 3));
    const QImage hard = pathToMask(QSize(10, 6), square, false);
    QCOMPARE(maskBounds(hard), QRect(2, 1, 4, 3));
    QCOMPARE(int(at(hard, 3, 2)), 255);
    QPainterPath half;
    half.addRect(QRectF(2.5, 1, 4, 3));
    const QImage soft = pathToMask(QSize(10, 6), half, true);
    // The rectangle starts at x = 2.5, so pixel column 2 is covered from 2.5 to 3 only, while
    // column 4 is covered completely.
    QCOMPARE(int(at(soft, 2, 2)), 128);   // half of the pixel covered
    QCOMPARE(int(at(soft, 4, 2)), 255);
}

// Tall masks are painted in bands of rows: the bytes are those of the path painted at once, on
// the rows where bands meet too.
void TestMasks::pathInBands_data()
{
    QTest::addColumn<QPainterPath>("path");
    QTest::addColumn<bool>("antialias");
    QPainterPath ellipse;
    ellipse.addEllipse(QRectF(13.3, 7.7, 271.4, 601.9));
    QPainterPath star; // self-intersecting, winding fill
    star.setFillRule(Qt::WindingFill);
    for (int i = 0; i < 5; ++i) {
        // Each corner is two fifths of a turn, 144 degrees, past the previous one, so the edges
        // cross and enclose a middle pentagon. Winding fill paints that pentagon; odd-even fill
        // would leave it open. The first corner is at (150, 9.75).
        const double a = i * 4 * M_PI / 5;
        const QPointF p(150 + 140 * std::sin(a), 330 - 320.25 * std::cos(a));
        i == 0 ? star.moveTo(p) : star.lineTo(p);
    }
    star.closeSubpath();
    QPainterPath sliver; // thin and steep, crossing every band edge, partly off the mask
    sliver.moveTo(-20.5, -30.25);
    sliver.lineTo(40.75, 700.5);
    sliver.lineTo(44.1, 680.0);
    sliver.closeSubpath();
    for (bool antialias : {true, false}) {
        QTest::addRow("ellipse%s", antialias ? ", antialiased" : "") << ellipse << antialias;
        QTest::addRow("star%s", antialias ? ", antialiased" : "") << star << antialias;
        QTest::addRow("sliver%s", antialias ? ", antialiased" : "") << sliver << antialias;
    }
}

void TestMasks::pathInBands()
{
    QFETCH(QPainterPath, path);
    QFETCH(bool, antialias);
    const QSize size(300, 650);
    QImage whole(size, QImage::Format_ARGB32_Premultiplied);
    whole.fill(0);
    {
        // The block ends the painter before alphaToMask reads the image, so all drawing is
        // finished by then.
        QPainter painter(&whole);
        painter.setRenderHint(QPainter::Antialiasing, antialias);
        painter.fillPath(path, QBrush(Qt::black));
    }
    const QImage expected = alphaToMask(whole);
    // Guards the comparisons below: two blank masks would match and prove nothing.
    QVERIFY(!isMaskEmpty(expected));
    COMPARE_IMAGES(pathToMask(size, path, antialias), expected);
    COMPARE_IMAGES(onOneThread([&] { return pathToMask(size, path, antialias); }), expected);
}

// A path combined band by band as it is painted gives what combining its painted mask gives, for
// rectangles inside the target, reaching past its edges or off it; the target's shared copy keeps
// its bytes.
void TestMasks::pathCombined_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QPainterPath>("path");
    QTest::addColumn<bool>("antialias");
    QPainterPath ellipse; // tall enough to span several bands
    ellipse.addEllipse(QRectF(23.3, 17.7, 251.4, 581.9));
    QPainterPath corner; // crosses the top left corner
    corner.moveTo(-40.5, -60.25);
    corner.lineTo(150.75, 400.5);
    corner.lineTo(90.1, 20.0);
    corner.closeSubpath();
    QPainterPath far; // reaches past the bottom right
    far.addEllipse(QRectF(210.2, 480.6, 170.3, 240.9));
    QPainterPath outside;
    outside.addRect(QRectF(400, 10, 30, 30));
    for (const char *mode : {"add", "subtract", "intersect"}) {
        QTest::addRow("%s ellipse inside", mode) << mode << ellipse << true;
        QTest::addRow("%s ellipse inside, aliased", mode) << mode << ellipse << false;
        QTest::addRow("%s past the top left", mode) << mode << corner << true;
        QTest::addRow("%s past the bottom right", mode) << mode << far << true;
        QTest::addRow("%s outside", mode) << mode << outside << true;
        // The empty path still gets a rectangle after the margin is added: 2 by 2 at (-1, -1),
        // which touches only the target's pixel (0, 0). Add and subtract must then change nothing,
        // and intersect must clear everything.
        QTest::addRow("%s empty path", mode) << mode << QPainterPath() << true;
    }
}

void TestMasks::pathCombined()
{
    QFETCH(QString, mode);
    QFETCH(QPainterPath, path);
    QFETCH(bool, antialias);
    const QImage original = noiseMask(QSize(301, 650), 11);
    // The whole-pixel box around the path plus a margin of one pixel. The tall ellipse gives (23,
    // 17) with size 252 by 583, and with the margin (22, 16) with size 254 by 585. It is not
    // clipped to the target, so it may have negative coordinates.
    const QRect rect = path.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1);
    QImage expected = original.copy();
    // The reference paints the path into a mask of the rectangle's size, moved so that the
    // rectangle's corner is the origin, and then puts the mask back at that corner.
    const bool expectedCovered = combineMaskAt(
        expected, pathToMask(rect.size(), path.translated(-rect.topLeft()), antialias), rect.topLeft(), mode);

    QImage target = original;   // shared with `original`
    const std::optional<bool> covered = combinePathAt(target, path, rect, antialias, mode);
    // The result is optional, and QVERIFY leaves the test when it has no value, so the dereference
    // below is reached only with one.
    QVERIFY(covered.has_value());
    QCOMPARE(*covered, expectedCovered);
    COMPARE_IMAGES(target, expected);
    COMPARE_IMAGES(original, noiseMask(QSize(301, 650), 11));

    // This target owns its pixels, whereas the one above shares them with `original`, so the
    // detaching and the in-place routes must agree.
    QImage serial = original.copy();
    const std::optional<bool> serialCovered = onOneThread([&] { return combinePathAt(serial, path, rect, antialias, mode); });
    QVERIFY(serialCovered.has_value());
    QCOMPARE(*serialCovered, expectedCovered);
    COMPARE_IMAGES(serial, expected);
}

// Filling the outline without antialiasing covers exactly the pixels at or above 128.
void TestMasks::outlineCoverage_data()
{
    QTest::addColumn<QImage>("mask");
    QTest::newRow("single pixel") << maskFromRows({"...", ".#.", "..."});
    // These pixels meet only at their corners. The outline must fill each of them without joining
    // or dropping any where several contours pass through one point.
    QTest::newRow("checkerboard corners touch") << maskFromRows({"#.#.", ".#.#", "#.#.", ".#.#"});
    // Nested shapes: a ring, a gap, a smaller ring inside it and a hole in that, so the fill has
    // to alternate between inside and outside four times.
    QTest::newRow("ring with an island") << maskFromRows({"#######", "#.....#", "#.###.#", "#.#.#.#", "#.###.#",
                                                          "#.....#", "#######"});
    QTest::newRow("diagonal hole touch") << maskFromRows({"####", "#.##", "##.#", "####"});
    QTest::newRow("full mask") << greyMask(QSize(9, 6), 255);
    QTest::newRow("partial values") << noiseMask(QSize(37, 29), 3);
    QTest::newRow("blobs") << blobs(QSize(120, 90), 5, 6);
}

void TestMasks::outlineCoverage()
{
    QFETCH(QImage, mask);
    const QPainterPath path = maskToPath(mask);
    COMPARE_IMAGES(pathToMask(mask.size(), path, false), thresholded(mask));
    // The outline runs along pixel edges, so its box equals the bounds of the pixels at or above
    // 128. A single pixel at (1, 1) gives the 1 by 1 rectangle at (1, 1).
    QCOMPARE(path.boundingRect().toAlignedRect(), maskBounds(mask, 128));
}

// A mask of 127 everywhere is not empty, yet nothing in it reaches 128 and its outline is. Code
// that needs a path must test the path, not the mask.
void TestMasks::outlineOfFaintMask()
{
    const QImage faint = greyMask(QSize(5, 5), 127);
    QVERIFY(!isMaskEmpty(faint));
    QVERIFY(maskToPath(faint).isEmpty());
    QVERIFY(maskToPath(QImage()).isEmpty());
}

void TestMasks::colorRegion_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QPoint>("seed");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<bool>("contiguous");
    QTest::addColumn<QImage>("expected");

    QImage board(QSize(4, 4), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<QRgb *>(board.scanLine(y))[x] = (x + y) % 2 ? 0xff000000 : 0xffffffff;
    QImage only = greyMask(QSize(4, 4), 0);
    only.scanLine(1)[1] = 255;
    // The seed is white and its four side neighbours are black, so a contiguous fill stops at
    // once. The white pixels at its corners do not count as connected.
    QTest::newRow("checkerboard contiguous selects the seed") << board << QPoint(1, 1) << 0 << true << only;
    QTest::newRow("checkerboard global selects its colour")
        << board << QPoint(1, 1) << 0 << false << maskFromRows({"#.#.", ".#.#", "#.#.", ".#.#"});
    // Column 4 is one past the edge. Tolerance 255 would accept any colour, so the empty result
    // can come only from the seed being outside.
    QTest::newRow("seed outside") << board << QPoint(4, 0) << 255 << true << greyMask(QSize(4, 4), 0);
    QTest::newRow("tolerance covers both colours") << board << QPoint(0, 0) << 255 << true << greyMask(QSize(4, 4), 255);

    QImage near(QSize(3, 1), QImage::Format_ARGB32_Premultiplied);
    reinterpret_cast<QRgb *>(near.scanLine(0))[0] = qRgba(100, 100, 100, 255);
    reinterpret_cast<QRgb *>(near.scanLine(0))[1] = qRgba(110, 95, 100, 255);
    reinterpret_cast<QRgb *>(near.scanLine(0))[2] = qRgba(100, 100, 111, 255);
    // The second pixel differs from the seed by 10, 5 and 0, each within the tolerance although
    // the sum is 15. The third differs by 11 in blue alone and is left out.
    QTest::newRow("tolerance per channel") << near << QPoint(0, 0) << 10 << true << maskFromRows({"##."});

    QImage clear(QSize(3, 1), QImage::Format_ARGB32);
    clear.setPixel(0, 0, qRgba(255, 0, 0, 0));
    clear.setPixel(1, 0, qRgba(0, 0, 255, 0));
    clear.setPixel(2, 0, qRgba(0, 0, 255, 1));
    // The first two pixels are red and blue but both have alpha 0, so they match even at tolerance
    // 0. The third has the second's colour with alpha 1 and must not match.
    QTest::newRow("transparent pixels match whatever colour") << clear << QPoint(0, 0) << 0 << true << maskFromRows({"##."});
}

void TestMasks::colorRegion()
{
    QFETCH(QImage, image);
    QFETCH(QPoint, seed);
    QFETCH(int, tolerance);
    QFETCH(bool, contiguous);
    QFETCH(QImage, expected);
    COMPARE_IMAGES(colorRegionMask(image, seed, tolerance, contiguous), expected);
}

// A winding corridor and a pocket reached only through it: the scanline fill must go up and down
// through its spans and must not leak through diagonal gaps. The expected region is a plain
// breadth-first search over 4-neighbours.
void TestMasks::colorRegionFloodsAroundCorners()
{
    const QImage walls = maskFromRows({"..........", ".########.", ".#......#.", ".#.####.#.", ".#.#..#.#.",
                                       ".#.#.##.#.", ".#.#....#.", ".#.######.", ".#.#......", "##.#.#####",
                                       "...#.#....", "#####.####"});
    QImage image(walls.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < walls.height(); ++y)
        for (int x = 0; x < walls.width(); ++x)
            reinterpret_cast<QRgb *>(image.scanLine(y))[x] = at(walls, x, y) ? 0xff202020 : 0xffe0e0e0;
    // Seeds must be open cells, since the search marks them without looking at the walls. (4, 4)
    // and (2, 10) are the two ends of one winding corridor. (9, 10) lies in a pocket of four
    // cells, and the gap at (5, 11) touches both that pocket and the outer region only diagonally,
    // so a leak there would join them.
    for (const QPoint seed : {QPoint(4, 4), QPoint(0, 0), QPoint(2, 10), QPoint(9, 10)}) {
        QImage expected = greyMask(walls.size(), 0);
        QList<QPoint> queue{seed};
        expected.scanLine(seed.y())[seed.x()] = 255;
        while (!queue.isEmpty()) {
            const QPoint p = queue.takeFirst();
            for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                const QPoint q = p + step;
                // The bounds test comes first because `at` does not check its coordinates.
                if (!walls.rect().contains(q) || at(expected, q.x(), q.y()) || at(walls, q.x(), q.y()))
                    continue;
                // Cells are marked when they are queued, not when they are taken out, so none
                // enters the queue twice.
                expected.scanLine(q.y())[q.x()] = 255;
                queue.append(q);
            }
        }
        COMPARE_IMAGES(colorRegionMask(image, seed, 0, true), expected);
    }
}

void TestMasks::offset_data()
{
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::newRow("right and down") << 3 << 2;
    QTest::newRow("left and up") << -4 << -1;
    QTest::newRow("none") << 0 << 0;
    // The shift equals the full width of 12, so no source column lands inside and the result is
    // all 0. The next row does the same with the height of 9, upwards.
    QTest::newRow("past the width") << 12 << 0;
    QTest::newRow("past the height") << 0 << -9;
}

void TestMasks::offset()
{
    QFETCH(int, dx);
    QFETCH(int, dy);
    const QImage mask = noiseMask(QSize(12, 9), 6);
    const QImage out = offsetMask(mask, dx, dy);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            // Looks up where each output pixel came from. For a shift of (3, 2), output (3, 2) is
            // input (0, 0), and the first three columns and two rows have no source and must be 0.
            // Nothing wraps around.
            const int sx = x - dx, sy = y - dy;
            const int expected = (sx >= 0 && sy >= 0 && sx < 12 && sy < 9) ? at(mask, sx, sy) : 0;
            QCOMPARE(int(at(out, x, y)), expected);
        }
}

// The strings repeat the names of test slots above. The compiler cannot check them, so renaming
// one of those slots means changing its string here too.
KELDANE_SIMD_TEST_GUILESS_MAIN(TestMasks, "combine", "combinePlaced", "pathCombined", "filledAndInverted")
#include "tst_masks.moc"

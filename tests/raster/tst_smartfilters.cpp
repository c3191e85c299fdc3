/*
 * Checks the named image filters by calling applySmartFilter and holding the result against an
 * expectation worked out another way. Blur is compared with a direct call using the radius the
 * parameters should yield, sharpen with its formula applied pixel by pixel, noise with a local
 * generator, and denoise with a reference median. Further tests cover parameter limits, unknown
 * names, null images and equal results for one and several threads. Qt Test runs each _data slot
 * first and then the slot it is named after once per row. One test lowers the thread count of the
 * global pool for part of its run, so that count is shared state which has to be put back.
 */
#include "raster/layereffects.h"
#include "raster/parallel.h"
#include "raster/smartfilters.h"

#include "rasterfixtures.h"
#include "referencemedian.h"

#include <QTest>
#include <QThreadPool>

#include <cmath>

using namespace Canvas;
using namespace Fixtures;

namespace {

// The noise generator as the filter is documented: xorshift 13/17/5 from 0x9E3779B9, three steps
// per noise value.
class Xorshift
{
public:
    // The state has to stay an unsigned 32-bit value: left shifts drop the high bits and the right
    // shift brings in zeros. A non-zero state never turns into zero, so the sequence cannot get
    // stuck.
    quint32 step()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Three draws in 0..1 sum to 0..3; subtracting 1.5 and dividing by 1.5 gives -1..1 with values
    // near 0 the most likely. The factor 2.55 turns a percentage into channel levels, so amount 55
    // moves a channel by at most 140.25.
    double noise(double amount)
    {
        double sum = 0.0;
        // Only the low 16 bits of a step count, which makes 65535 map to exactly 1.0.
        for (int i = 0; i < 3; ++i)
            sum += double(step() & 0xffff) / 65535.0;
        return (sum - 1.5) / 1.5 * 2.55 * amount;
    }
    quint32 state = 0x9E3779B9u;
};

// Rounds first and clamps afterwards: 250 moved by 20.4 gives 270 and then 255, and 10 moved by
// -30 gives -20 and then 0.
int moved(int value, double by)
{
    return std::clamp(int(std::round(value + by)), 0, 255);
}

// While alive, the worker pool offers one thread, so banded filters run as one pass.
class SerialPool
{
public:
    // The initializer reads the old count before the body sets it to 1; the other way round, 1
    // would be saved and restored.
    SerialPool() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    // Also runs when a failing QCOMPARE returns early from the enclosing block, so later tests get
    // the full pool back.
    ~SerialPool() { QThreadPool::globalInstance()->setMaxThreadCount(m_threads); }
    // A copy would restore the count a second time, at a moment nobody expects.
    SerialPool(const SerialPool &) = delete;
    SerialPool &operator=(const SerialPool &) = delete;

private:
    int m_threads;
};

// The rule for premultiplied pixels: no channel exceeds alpha, which at alpha 0 leaves only colour
// 0.
bool colourWithinAlpha(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = pixelAt(image, x, y);
            if (qRed(p) > qAlpha(p) || qGreen(p) > qAlpha(p) || qBlue(p) > qAlpha(p))
                return false;
        }
    return true;
}

} // namespace

class TestSmartFilters : public QObject
{
    Q_OBJECT

private slots:
    void supportedNames_data();
    void supportedNames();
    void unknownNameConverts();
    void blurRadius_data();
    void blurRadius();
    void sharpen_data();
    void sharpen();
    void sharpenThresholdKeepsEverything();
    void noiseLeavesTransparentAlone();
    void noiseRepeats();
    void noiseMonochromeMovesChannelsTogether();
    void noiseFollowsTheGenerator_data();
    void noiseFollowsTheGenerator();
    void denoiseCorner();
    void denoiseMatchesPlainMedian_data();
    void denoiseMatchesPlainMedian();
    void denoiseRadiusRange();
    void bandsEqualOnePass_data();
    void bandsEqualOnePass();
    void nullImage();
};

void TestSmartFilters::supportedNames_data()
{
    // Column names have to match the QFETCH names, and each row streams its values in column order
    // with exactly these types.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("supported");
    QTest::newRow("blur") << QStringLiteral("blur") << true;
    QTest::newRow("sharpen") << QStringLiteral("sharpen") << true;
    QTest::newRow("noise") << QStringLiteral("noise") << true;
    QTest::newRow("denoise") << QStringLiteral("denoise") << true;
    // Matching is exact: another case, a synonym, a leading space or an empty name is refused.
    QTest::newRow("capital B") << QStringLiteral("Blur") << false;
    QTest::newRow("median") << QStringLiteral("median") << false;
    QTest::newRow("padded") << QStringLiteral(" blur") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestSmartFilters::supportedNames()
{
    QFETCH(QString, name);
    QFETCH(bool, supported);
    QCOMPARE(isSupportedFilter(name), supported);
}

void TestSmartFilters::unknownNameConverts()
{
    // A straight-alpha input comes back premultiplied and otherwise untouched.
    QImage straight(7, 5, QImage::Format_ARGB32);
    // Alpha runs from 40 to 220, never opaque, so premultiplying changes the coloured pixels and a
    // skipped conversion would show.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            straight.setPixel(x, y, qRgba(200, 30 * x, 40 * y, 40 + 30 * x));
    const QImage expected = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // This name differs from a supported one only in its capital letter; the radius beside it must
    // have no effect.
    COMPARE_IMAGES(applySmartFilter(straight, QStringLiteral("Blur"), {{QStringLiteral("radius"), 50}}), expected);
    COMPARE_IMAGES(applySmartFilter(straight, QStringLiteral("emboss"), {}), expected);
}

void TestSmartFilters::blurRadius_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<int>("radius");
    QTest::newRow("default") << QVariantMap() << 4;
    QTest::newRow("given") << QVariantMap{{QStringLiteral("radius"), 9}} << 9;
    // The fraction is cut off, not rounded: 9.9 gives 9. The limits 1 and 200 are covered by the
    // next two rows.
    QTest::newRow("truncated") << QVariantMap{{QStringLiteral("radius"), 9.9}} << 9;
    QTest::newRow("below the range") << QVariantMap{{QStringLiteral("radius"), 0}} << 1;
    QTest::newRow("above the range") << QVariantMap{{QStringLiteral("radius"), 900}} << 200;
    QTest::newRow("text that is a number") << QVariantMap{{QStringLiteral("radius"), QStringLiteral("6")}} << 6;
    // A failed conversion gives the default 4, and so does infinity, which is not read as the
    // upper limit 200.
    QTest::newRow("not a number") << QVariantMap{{QStringLiteral("radius"), QStringLiteral("wide")}} << 4;
    QTest::newRow("not finite") << QVariantMap{{QStringLiteral("radius"), qInf()}} << 4;
}

// Since blurChannels supplies the expected image, this checks how the radius is read and not the
// blur itself.
void TestSmartFilters::blurRadius()
{
    QFETCH(QVariantMap, params);
    QFETCH(int, radius);
    const QImage image = noiseImage(QSize(40, 30), 3);
    COMPARE_IMAGES(applySmartFilter(image, QStringLiteral("blur"), params), blurChannels(image, radius));
}

void TestSmartFilters::sharpen_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<double>("amount");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("radius");
    // Expected values follow the columns amount, threshold, radius, whereas the parameter maps are
    // keyed by name.
    QTest::newRow("defaults") << QVariantMap() << 100.0 << 0 << 2;
    // Amount keeps its fraction, while radius 5.7 and threshold 12.9 are cut to 5 and 12.
    QTest::newRow("strong, wide, with a threshold")
        << QVariantMap{{QStringLiteral("amount"), 350.5}, {QStringLiteral("radius"), 5.7}, {QStringLiteral("threshold"), 12.9}}
        << 350.5 << 12 << 5;
    QTest::newRow("clamped") << QVariantMap{{QStringLiteral("amount"), 9000}, {QStringLiteral("radius"), 0}, {QStringLiteral("threshold"), -4}}
                             << 500.0 << 0 << 1;
}

// Rebuilds the result from the input and its blur: each channel moves away from the blurred value
// by the given percentage of their difference. The channels are premultiplied, so the upper limit
// is the pixel's own alpha and not 255.
void TestSmartFilters::sharpen()
{
    QFETCH(QVariantMap, params);
    QFETCH(double, amount);
    QFETCH(int, threshold);
    QFETCH(int, radius);
    const QImage image = noiseImage(QSize(37, 23), 8);
    const QImage result = applySmartFilter(image, QStringLiteral("sharpen"), params);
    const QImage blurred = blurChannels(image, radius);
    QCOMPARE(result.size(), image.size());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb in = pixelAt(image, x, y), soft = pixelAt(blurred, x, y), out = pixelAt(result, x, y);
            const int a = qAlpha(in);
            // Alpha must come from the input; the blurred image has an alpha of its own that plays
            // no part.
            QCOMPARE(qAlpha(out), a);
            if (a == 0) {
                QCOMPARE(out, in);
                continue;
            }
            const int values[3] = {qRed(in), qGreen(in), qBlue(in)};
            const int smooth[3] = {qRed(soft), qGreen(soft), qBlue(soft)};
            const int got[3] = {qRed(out), qGreen(out), qBlue(out)};
            for (int c = 0; c < 3; ++c) {
                const int d = values[c] - smooth[c];
                // The comparison is strict. With threshold 12 and amount 350.5, value 100 over a
                // blurred 90 stays 100, while 100 over 80 becomes 100 + 70.1, rounded to 170 or
                // lowered to alpha.
                const int expected = std::abs(d) > threshold
                                         ? std::clamp(int(std::round(values[c] + d * amount / 100.0)), 0, a)
                                         : values[c];
                QCOMPARE(got[c], expected);
            }
        }
    QVERIFY(colourWithinAlpha(result));
}

// Two channel values differ by at most 255, which is not above a threshold of 255, so even the
// strongest amount changes nothing.
void TestSmartFilters::sharpenThresholdKeepsEverything()
{
    const QImage image = noiseImage(QSize(31, 17), 21);
    COMPARE_IMAGES(applySmartFilter(image, QStringLiteral("sharpen"),
                                    {{QStringLiteral("threshold"), 255}, {QStringLiteral("amount"), 500}}),
                   image);
}

void TestSmartFilters::noiseLeavesTransparentAlone()
{
    const QImage clear = solidImage(QSize(20, 10), 0);
    // Any colour added at alpha 0 would exceed alpha and break the premultiplied form.
    COMPARE_IMAGES(applySmartFilter(clear, QStringLiteral("noise"), {{QStringLiteral("amount"), 100}}), clear);
}

void TestSmartFilters::noiseRepeats()
{
    const QImage image = noiseImage(QSize(33, 19), 5);
    const QVariantMap params{{QStringLiteral("amount"), 40}};
    const QImage first = applySmartFilter(image, QStringLiteral("noise"), params);
    // Equal results need a generator that starts over on each call; state kept between calls would
    // make the second image differ.
    COMPARE_IMAGES(applySmartFilter(image, QStringLiteral("noise"), params), first);
    // Without this, a filter that returned its input twice would pass.
    QVERIFY(Fixtures::difference(first, image).size() > 0);
    QVERIFY(colourWithinAlpha(first));
}

void TestSmartFilters::noiseMonochromeMovesChannelsTogether()
{
    // Opaque mid-tones: no clamping, and premultiplying changes nothing.
    const QImage image = solidImage(QSize(24, 16), qRgba(120, 128, 136, 255));
    // Amount 30 limits the offset to 76.5, so the channels stay roughly within 43 and 213 and a
    // common offset remains visible as equal differences.
    const QImage result = applySmartFilter(image, QStringLiteral("noise"),
                                           {{QStringLiteral("amount"), 30}, {QStringLiteral("monochrome"), true}});
    int changed = 0;
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            const QRgb p = pixelAt(result, x, y);
            QCOMPARE(qRed(p) - 120, qGreen(p) - 128);
            QCOMPARE(qBlue(p) - 136, qGreen(p) - 128);
            changed += qGreen(p) != 128;
        }
    // The checks above would also hold if nothing moved. Of the 384 pixels, more than 100 have to
    // change; offsets that round to 0 account for the rest.
    QVERIFY(changed > 100);
}

void TestSmartFilters::noiseFollowsTheGenerator_data()
{
    QTest::addColumn<bool>("monochrome");
    QTest::newRow("colour") << false;
    QTest::newRow("monochrome") << true;
}

// Pins down how many generator steps each pixel uses as well as the values. A visible pixel takes
// nine steps in colour and three in monochrome; one miscounted step would upset the pixels after
// it.
void TestSmartFilters::noiseFollowsTheGenerator()
{
    QFETCH(bool, monochrome);
    // An opaque pixel, a transparent one, a translucent one, then a second row.
    QImage image(3, 2, QImage::Format_ARGB32_Premultiplied);
    const QRgb pixels[6] = {qRgba(10, 200, 90, 255), 0, qPremultiply(qRgba(250, 4, 128, 128)),
                            qPremultiply(qRgba(0, 255, 60, 30)), qRgba(255, 255, 255, 255), 0};
    // Fills row by row, i % 3 being the column and i / 3 the row, the same order in which the
    // generator is read below.
    for (int i = 0; i < 6; ++i)
        image.setPixel(i % 3, i / 3, pixels[i]);
    const double amount = 55.0;
    const QImage result = applySmartFilter(image, QStringLiteral("noise"),
                                           {{QStringLiteral("amount"), amount}, {QStringLiteral("monochrome"), monochrome}});
    Xorshift generator;
    for (int i = 0; i < 6; ++i) {
        const QRgb in = pixels[i];
        const QRgb out = pixelAt(result, i % 3, i / 3);
        if (qAlpha(in) == 0) {
            QCOMPARE(out, in);
            // A transparent pixel still uses two steps in colour mode and none in monochrome.
            // Leaving them out would shift the sequence for the translucent pixel that follows.
            if (!monochrome) {
                generator.step();
                generator.step();
            }
            continue;
        }
        // Noise acts on straight colour, which is then premultiplied again with the unchanged
        // alpha.
        const QRgb straight = qUnpremultiply(in);
        double n[3];
        // The draws are separate statements in the order red, green, blue, because C++ leaves the
        // evaluation order of function arguments open.
        n[0] = generator.noise(amount);
        n[1] = monochrome ? n[0] : generator.noise(amount);
        n[2] = monochrome ? n[0] : generator.noise(amount);
        const QRgb expected = qPremultiply(qRgba(moved(qRed(straight), n[0]), moved(qGreen(straight), n[1]),
                                                 moved(qBlue(straight), n[2]), qAlpha(in)));
        // Compared as hexadecimal text so that a failure shows the channels and not one large
        // decimal number.
        QCOMPARE(QString::number(out, 16), QString::number(expected, 16));
    }
}

void TestSmartFilters::denoiseCorner()
{
    // At the corner the window of radius 1 holds four samples; the lower of the middle two wins.
    QImage image = solidImage(QSize(4, 4), qRgba(0, 0, 0, 255));
    image.setPixel(0, 0, qRgba(10, 200, 7, 255));
    image.setPixel(1, 0, qRgba(40, 100, 9, 255));
    image.setPixel(0, 1, qRgba(30, 150, 3, 255));
    image.setPixel(1, 1, qRgba(20, 250, 5, 255));
    // No radius is given, so this also fixes the default at 1.
    const QImage result = applySmartFilter(image, QStringLiteral("denoise"), {});
    // Channels are sorted separately: red 10, 20, 30, 40 gives 20, green 100, 150, 200, 250 gives
    // 150, and blue 3, 5, 7, 9 gives 5. The result need not be a colour that occurs in the image.
    QCOMPARE(pixelAt(result, 0, 0), qRgba(20, 150, 5, 255));
    // Alpha is filtered too, and colour then lowered to it: three transparent samples of four.
    QImage sparse = solidImage(QSize(4, 4), 0);
    sparse.setPixel(0, 0, qRgba(90, 90, 90, 255));
    sparse.setPixel(1, 0, qRgba(50, 60, 70, 80));
    // The alphas sort to 0, 0, 80, 255, whose lower middle is 0.
    QCOMPARE(pixelAt(medianDenoise(sparse, 1), 0, 0), qRgba(0, 0, 0, 0));
    sparse.setPixel(0, 1, qRgba(100, 100, 100, 100));
    // Now the alphas are 0, 80, 100, 255, giving 80, and red 0, 50, 90, 100 gives 50.
    QCOMPARE(pixelAt(medianDenoise(sparse, 1), 0, 0), qRgba(50, 60, 70, 80));
}

void TestSmartFilters::denoiseMatchesPlainMedian_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("radius");
    for (int radius = 1; radius <= 5; ++radius)
        QTest::addRow("radius %d", radius) << QSize(29, 21) << radius;
    // The window is 11 wide at radius 5, so on 3 columns it is cut off at both sides at once.
    QTest::newRow("narrower than the window") << QSize(3, 17) << 5;
    QTest::newRow("one row") << QSize(40, 1) << 2;
    QTest::newRow("one pixel") << QSize(1, 1) << 3;
}

void TestSmartFilters::denoiseMatchesPlainMedian()
{
    QFETCH(QSize, size);
    QFETCH(int, radius);
    const QImage image = noiseImage(size, quint32(100 + radius));
    const QImage result = applySmartFilter(image, QStringLiteral("denoise"), {{QStringLiteral("radius"), radius}});
    COMPARE_IMAGES(result, Reference::medianDenoise(image, radius));
}

// The named filter limits its radius to 1..5, while medianDenoise called directly takes 0 as
// leaving the image as it is.
void TestSmartFilters::denoiseRadiusRange()
{
    const QImage image = noiseImage(QSize(25, 25), 77);
    COMPARE_IMAGES(applySmartFilter(image, QStringLiteral("denoise"), {{QStringLiteral("radius"), 40}}),
                   medianDenoise(image, 5));
    COMPARE_IMAGES(applySmartFilter(image, QStringLiteral("denoise"), {{QStringLiteral("radius"), 0}}),
                   medianDenoise(image, 1));
    COMPARE_IMAGES(medianDenoise(image, 0), image);
}

void TestSmartFilters::bandsEqualOnePass_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantMap>("params");
    QTest::newRow("denoise radius 1") << QStringLiteral("denoise") << QVariantMap{{QStringLiteral("radius"), 1}};
    QTest::newRow("denoise radius 5") << QStringLiteral("denoise") << QVariantMap{{QStringLiteral("radius"), 5}};
    QTest::newRow("sharpen") << QStringLiteral("sharpen") << QVariantMap{{QStringLiteral("amount"), 250}};
    QTest::newRow("blur") << QStringLiteral("blur") << QVariantMap{{QStringLiteral("radius"), 13}};
}

void TestSmartFilters::bandsEqualOnePass()
{
    QFETCH(QString, name);
    QFETCH(QVariantMap, params);
    // With one thread both runs would be serial and their equality would prove nothing.
    if (QThreadPool::globalInstance()->maxThreadCount() < 2)
        QSKIP("the worker pool has a single thread here");
    const QImage image = noiseImage(QSize(301, 203), 12);
    QImage serial;
    {
        // Lives only until the end of this block, so the second run below has the full pool again.
        const SerialPool one;
        QCOMPARE(parallelThreadCount(), 1);
        serial = applySmartFilter(image, name, params);
    }
    QVERIFY(parallelThreadCount() > 1);
    COMPARE_IMAGES(applySmartFilter(image, name, params), serial);
}

void TestSmartFilters::nullImage()
{
    // The unknown name is included because its conversion path must cope with a null image too.
    for (const QString &name : {QStringLiteral("blur"), QStringLiteral("sharpen"), QStringLiteral("noise"),
                                QStringLiteral("denoise"), QStringLiteral("other")})
        QVERIFY(applySmartFilter(QImage(), name, {}).isNull());
    QVERIFY(medianDenoise(QImage(), 2).isNull());
}

// Supplies main() with an application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSmartFilters)
#include "tst_smartfilters.moc"

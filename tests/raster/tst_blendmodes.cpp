/*
 * Compares the span blending code with QPainter's output and pins the table that maps blend names
 * to composition modes. Two helpers make the same composite, one through QPainter and one through
 * compositeSpan, and data-driven slots run both over hand-picked pixels, noise images and a grid
 * of alpha pairs. The last test goes through renderLayers instead, so it also covers layer
 * placement and layer opacity. It picks its expected mode with compositionModeForBlend, so it
 * relies on the table test for the mapping itself.
 */
#include "raster/blendmodes.h"
#include "raster/compositor.h"

#include "rasterfixtures.h"
#include "support/simdtargets.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>

using namespace Canvas;

// Makes the enum known to Qt's metatype system, through which addColumn and QFETCH store and check
// the type of a column.
Q_DECLARE_METATYPE(QPainter::CompositionMode)

namespace {

// Produces the expected image. The copy is deep, so painting leaves dst unchanged for the second
// rendering of the same pair.
QImage paintedWithQPainter(const QImage &dst, const QImage &src, QPainter::CompositionMode mode, double opacity)
{
    QImage out = dst.copy();
    QPainter painter(&out);
    painter.setCompositionMode(mode);
    painter.setOpacity(opacity);
    painter.drawImage(0, 0, src);
    return out;
}

// Produces the image under test, row by row. Spans of out.width() pixels are read from src as
// 32-bit values, so src must be at least as wide and as high as dst; unlike drawImage, nothing
// here clips a smaller source. The opacity is turned into the integer alpha that compositeSpan
// takes.
QImage composited(const QImage &dst, const QImage &src, QPainter::CompositionMode mode, double opacity)
{
    QImage out = dst.copy();
    for (int y = 0; y < out.height(); ++y)
        compositeSpan(mode, reinterpret_cast<quint32 *>(out.scanLine(y)),
                      reinterpret_cast<const quint32 *>(src.constScanLine(y)), out.width(), constAlphaForOpacity(opacity));
    return out;
}

const QList<QPainter::CompositionMode> &allModes()
{
    // SourceAtop and DestinationIn belong to no blend name in table_data, so the tests that loop
    // over names do not ask for them; the pixel, noise and alpha tests do, through this list.
    static const QList<QPainter::CompositionMode> modes = {
        QPainter::CompositionMode_SourceOver, QPainter::CompositionMode_Multiply,   QPainter::CompositionMode_Screen,
        QPainter::CompositionMode_Overlay,    QPainter::CompositionMode_Darken,     QPainter::CompositionMode_Lighten,
        QPainter::CompositionMode_ColorDodge, QPainter::CompositionMode_ColorBurn,  QPainter::CompositionMode_HardLight,
        QPainter::CompositionMode_SoftLight,  QPainter::CompositionMode_Difference, QPainter::CompositionMode_Exclusion,
        QPainter::CompositionMode_Plus,       QPainter::CompositionMode_SourceAtop, QPainter::CompositionMode_DestinationIn};
    return modes;
}

} // namespace

// Qt Test runs the private slots and calls a slot ending in _data first, to fill the table for the
// slot it is named after. The pairing is by name alone, so both halves must be renamed together.
class TestBlendModes : public QObject
{
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void names();
    void validity_data();
    void validity();
    void onePixelMatchesQPainter_data();
    void onePixelMatchesQPainter();
    void fixtureMatchesQPainter_data();
    void fixtureMatchesQPainter();
    void everyAlphaPair_data();
    void everyAlphaPair();
    void layerBlendMatchesQPainter_data();
    void layerBlendMatchesQPainter();
};

void TestBlendModes::table_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPainter::CompositionMode>("mode");
    QTest::newRow("normal") << "normal" << QPainter::CompositionMode_SourceOver;
    QTest::newRow("multiply") << "multiply" << QPainter::CompositionMode_Multiply;
    QTest::newRow("screen") << "screen" << QPainter::CompositionMode_Screen;
    QTest::newRow("overlay") << "overlay" << QPainter::CompositionMode_Overlay;
    QTest::newRow("darken") << "darken" << QPainter::CompositionMode_Darken;
    QTest::newRow("lighten") << "lighten" << QPainter::CompositionMode_Lighten;
    QTest::newRow("color-dodge") << "color-dodge" << QPainter::CompositionMode_ColorDodge;
    QTest::newRow("color-burn") << "color-burn" << QPainter::CompositionMode_ColorBurn;
    QTest::newRow("hard-light") << "hard-light" << QPainter::CompositionMode_HardLight;
    QTest::newRow("soft-light") << "soft-light" << QPainter::CompositionMode_SoftLight;
    QTest::newRow("difference") << "difference" << QPainter::CompositionMode_Difference;
    QTest::newRow("exclusion") << "exclusion" << QPainter::CompositionMode_Exclusion;
    QTest::newRow("add") << "add" << QPainter::CompositionMode_Plus;
    // From here on the rows share SourceOver: pass-through has no mode of its own, the lookup is
    // case-sensitive, and a name it does not know falls back to normal instead of failing.
    QTest::newRow("pass-through") << "pass-through" << QPainter::CompositionMode_SourceOver;
    QTest::newRow("capitalised name") << "Multiply" << QPainter::CompositionMode_SourceOver;
    QTest::newRow("empty") << "" << QPainter::CompositionMode_SourceOver;
    QTest::newRow("unknown") << "dissolve" << QPainter::CompositionMode_SourceOver;
}

void TestBlendModes::table()
{
    QFETCH(QString, name);
    QFETCH(QPainter::CompositionMode, mode);
    QCOMPARE(compositionModeForBlend(name), mode);
}

void TestBlendModes::names()
{
    // The comparison includes the order, so moving a name fails as surely as dropping one. The
    // name pass-through is absent although isValidBlendMode accepts it.
    const QStringList expected = {"normal",     "multiply",   "screen",     "overlay",    "darken",
                                  "lighten",    "color-dodge", "color-burn", "hard-light", "soft-light",
                                  "difference", "exclusion",  "add"};
    QCOMPARE(blendModeNames(), expected);
}

void TestBlendModes::validity_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // Taking the rows from blendModeNames() means that a name added to that list must also pass
    // isValidBlendMode.
    for (const QString &name : blendModeNames())
        QTest::newRow(qPrintable(name)) << name << true;
    QTest::newRow("pass-through") << "pass-through" << true;
    // The mode lookup quietly treats this name as normal, while validation rejects it, so the two
    // functions answer differently for the same string.
    QTest::newRow("capitalised") << "Multiply" << false;
    QTest::newRow("trailing space") << "normal " << false;
    QTest::newRow("empty") << "" << false;
}

void TestBlendModes::validity()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(isValidBlendMode(name), valid);
}

// Single pixels at the corners of the value space: transparent, opaque, translucent, black, white.
void TestBlendModes::onePixelMatchesQPainter_data()
{
    QTest::addColumn<QPainter::CompositionMode>("mode");
    QTest::addColumn<double>("opacity");
    // 0.0039 lies just under 1/255 (about 0.00392) and 0.999 just under 1, where the conversion to
    // an integer alpha is most sensitive to rounding.
    for (QPainter::CompositionMode mode : allModes())
        for (double opacity : {1.0, 0.5, 0.3, 0.0039, 0.999})
            QTest::addRow("mode %d opacity %g", int(mode), opacity) << mode << opacity;
}

void TestBlendModes::onePixelMatchesQPainter()
{
    QFETCH(QPainter::CompositionMode, mode);
    QFETCH(double, opacity);
    // The values are premultiplied, so no colour channel exceeds the alpha byte; 0xfe7f0001, for
    // example, has alpha 254 and red 127. A new entry has to keep to that. The twelve values give
    // 144 ordered pairs for each data row, in both orders because many modes treat source and
    // destination differently.
    const QList<QRgb> pixels = {0x00000000, 0xff000000, 0xffffffff, 0xff808080, 0x80404040, 0x80800000,
                                0x01010101, 0xfe7f0001, 0x40204010, 0xffff00ff, 0x7f7f7f7f, 0x0a000a05};
    for (QRgb d : pixels) {
        for (QRgb s : pixels) {
            const QImage dst = Fixtures::solidImage(QSize(1, 1), d);
            const QImage src = Fixtures::solidImage(QSize(1, 1), s);
            // The image is a temporary that lives until the end of the full expression, so the
            // pixel has to be copied out within this statement.
            const QRgb expected = reinterpret_cast<const QRgb *>(paintedWithQPainter(dst, src, mode, opacity).constBits())[0];
            const QRgb actual = reinterpret_cast<const QRgb *>(composited(dst, src, mode, opacity).constBits())[0];
            // One data row covers all the pairs, so its name cannot tell which one failed; the
            // message adds both inputs and both results as eight hex digits.
            QVERIFY2(actual == expected, qPrintable(QStringLiteral("d %1 s %2: %3, expected %4")
                                                        .arg(d, 8, 16, QLatin1Char('0')).arg(s, 8, 16, QLatin1Char('0'))
                                                        .arg(actual, 8, 16, QLatin1Char('0'))
                                                        .arg(expected, 8, 16, QLatin1Char('0'))));
        }
    }
}

// Noise fixtures with odd widths, so that the four-pixel steps and the single-pixel tails both run.
void TestBlendModes::fixtureMatchesQPainter_data()
{
    QTest::addColumn<QPainter::CompositionMode>("mode");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<QSize>("size");
    // A width of 67 is 16 steps of four pixels plus a tail of three.
    for (QPainter::CompositionMode mode : allModes())
        for (double opacity : {1.0, 0.62})
            QTest::addRow("mode %d opacity %g", int(mode), opacity) << mode << opacity << QSize(67, 41);
    // Widths of one and three pixels never fill a four-pixel step, while 300 divides into 75 steps
    // with no tail.
    QTest::newRow("one column") << QPainter::CompositionMode_SoftLight << 1.0 << QSize(1, 50);
    QTest::newRow("large") << QPainter::CompositionMode_Overlay << 0.9 << QSize(300, 200);
    QTest::newRow("three columns") << QPainter::CompositionMode_Multiply << 0.8 << QSize(3, 50);
}

void TestBlendModes::fixtureMatchesQPainter()
{
    QFETCH(QPainter::CompositionMode, mode);
    QFETCH(double, opacity);
    QFETCH(QSize, size);
    const QImage dst = Fixtures::noiseImage(size, 11);
    const QImage src = Fixtures::noiseImage(size, 12);
    COMPARE_IMAGES(composited(dst, src, mode, opacity), paintedWithQPainter(dst, src, mode, opacity));
}

// Every pair of source and destination alpha (source alpha along x, destination alpha along y),
// where the rounding of the result alpha differs between formulas only for a few pairs.
void TestBlendModes::everyAlphaPair_data()
{
    QTest::addColumn<QPainter::CompositionMode>("mode");
    QTest::addColumn<double>("opacity");
    for (QPainter::CompositionMode mode : allModes())
        for (double opacity : {1.0, 0.62})
            QTest::addRow("mode %d opacity %g", int(mode), opacity) << mode << opacity;
}

void TestBlendModes::everyAlphaPair()
{
    QFETCH(QPainter::CompositionMode, mode);
    QFETCH(double, opacity);
    // At x = 128, y = 64 the source alpha is 128 and the destination alpha 64; the 65536 pixels
    // cover each pair once.
    QImage src(256, 256, QImage::Format_ARGB32_Premultiplied), dst(256, 256, QImage::Format_ARGB32_Premultiplied);
    // Seeding from the mode makes a failure repeat on the next run, and both opacity rows of a
    // mode blend the same pixels.
    QRandomGenerator rng(int(mode) + 1);
    for (int y = 0; y < 256; ++y) {
        auto *s = reinterpret_cast<QRgb *>(src.scanLine(y));
        auto *d = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = 0; x < 256; ++x) {
            // bounded(x + 1) yields 0 to x, which keeps each channel within its alpha. qRgba only
            // packs the bytes and does not premultiply, so a wider range would make invalid
            // premultiplied pixels.
            s[x] = qRgba(int(rng.bounded(x + 1)), int(rng.bounded(x + 1)), int(rng.bounded(x + 1)), x);
            d[x] = qRgba(int(rng.bounded(y + 1)), int(rng.bounded(y + 1)), int(rng.bounded(y + 1)), y);
        }
    }
    COMPARE_IMAGES(composited(dst, src, mode, opacity), paintedWithQPainter(dst, src, mode, opacity));
}

// A layer in each blend mode over a backdrop, through the whole compositor, against QPainter
// drawing the same two images.
void TestBlendModes::layerBlendMatchesQPainter_data()
{
    QTest::addColumn<QString>("blend");
    QTest::addColumn<double>("opacity");
    for (const QString &blend : blendModeNames() + QStringList{"pass-through", "Multiply"})
        for (double opacity : {1.0, 0.45})
            QTest::addRow("%s %g", qPrintable(blend), opacity) << blend << opacity;
}

void TestBlendModes::layerBlendMatchesQPainter()
{
    QFETCH(QString, blend);
    QFETCH(double, opacity);
    const QSize canvas(29, 23);
    const QImage backdrop = Fixtures::noiseImage(canvas, 3);
    // At (5, -4) this image covers columns 5 to 24 and overhangs the canvas above and below,
    // leaving backdrop bare on both sides. Canvas pixel (5, 0) takes its pixel (0, 4).
    const QImage top = Fixtures::noiseImage(QSize(20, 30), 4);
    Layer bottom = Fixtures::pixelLayer("bottom", backdrop);
    Layer layer = Fixtures::pixelLayer("top", top, 5, -4);
    layer.blend = blend;
    layer.opacity = opacity;

    QImage expected(canvas, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be cleared before anything is blended onto
    // it.
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        painter.drawImage(0, 0, backdrop);
        // Opacity and mode are set after the backdrop is drawn; set earlier, they would change the
        // backdrop as well.
        painter.setOpacity(opacity);
        painter.setCompositionMode(compositionModeForBlend(blend));
        painter.drawImage(5, -4, top);
    }
    // The list runs from the lowest layer to the highest, matching the order of the two drawImage
    // calls.
    COMPARE_IMAGES(renderLayers({bottom, layer}, QRect(QPoint(0, 0), canvas)), expected);
}

// The test class is declared in a .cpp file, so the moc output included after this line has to
// supply its meta-object, from which Qt Test learns the slots.
KELDANE_SIMD_TEST_GUILESS_MAIN(TestBlendModes)
#include "tst_blendmodes.moc"

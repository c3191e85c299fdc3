/*
 * Checks text rendering from its single steps up to finished pictures: reading numbers, sizing the
 * canvas, cutting vertical text into cells, breaking cells into columns and drawing them. The
 * early steps are compared by value; pictures are judged by where their ink lies, with expected
 * places taken from the metrics of the same font. Two entry points are exercised, renderTextLayout
 * directly and renderTextLayer, whose simple path handles plain horizontal text. initTestCase has
 * to succeed first, since it installs the font substitution the measurements depend on. A margin
 * of 4 pixels on each side runs through the numbers, so an image measures its content, rounded up,
 * plus 8.
 */
#include "app/startup.h"
#include "raster/masks.h"
#include "raster/textlayout.h"

#include "rasterfixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QJsonDocument>
#include <QPainter>
#include <QTest>

#include <cmath>

using namespace Canvas;
using namespace Fixtures;

namespace {

// The family asked for; initTestCase checks that the substitution turns it into Noto Sans CJK JP.
// Tests that set no font also measure with it, so it has to agree with the renderer's default.
const QString kJapanese = QStringLiteral("Yu Gothic UI");
// Lacks vertical forms of its own, which makes it the family for testing the fallback placement of
// punctuation.
const QString kLatinOnly = QStringLiteral("DejaVu Sans");

// The settings are a copy, so the caller's object stays as it was. Text and writing mode replace
// given entries, whereas size 40 is filled in only when absent; many expected numbers rest on that
// 40.
QJsonObject vertical(const QString &text, QJsonObject settings = {})
{
    settings.insert(QStringLiteral("text"), text);
    settings.insert(QStringLiteral("writingMode"), QStringLiteral("vertical"));
    if (!settings.contains(QStringLiteral("size")))
        settings.insert(QStringLiteral("size"), 40);
    return settings;
}

// A pixel size keeps the metrics independent of the screen's resolution, which a point size would
// not.
QFont pixelFont(const QString &family, int size)
{
    QFont font(family);
    font.setPixelSize(size);
    return font;
}

// The family's own faces, without the fallback faces Qt merges in for missing characters.
bool ownFaceHas(const QString &family, char32_t character)
{
    QFont font = pixelFont(family, 40);
    font.setStyleStrategy(QFont::NoFontMerging);
    return QFontMetrics(font).inFontUcs4(character);
}

// The smallest rectangle holding every pixel with some alpha (inside `area` when given).
QRect inkBounds(const QImage &image, const QRect &area = QRect())
{
    // The bounds are found in a cropped copy whose origin is the corner of the area, so they are
    // moved back into image coordinates. An empty result is returned unmoved, because tests
    // compare it with QRect() and a translated one would no longer be equal.
    const QRect part = area.isNull() ? image.rect() : area.intersected(image.rect());
    const QRect bounds = maskBounds(alphaToMask(image.copy(part)), 1);
    return bounds.isNull() ? bounds : bounds.translated(part.topLeft());
}

// Going through QRectF counts whole pixels: ink on columns 4 and 5 has its centre at 5.0, where
// the integer centre of QRect would give 4.
QPointF inkCentre(const QImage &image, const QRect &area = QRect())
{
    return QRectF(inkBounds(image, area)).center();
}

// Rows of ink separated by empty rows.
int inkBands(const QImage &image)
{
    // A band is counted where an empty row is followed by ink, so the rows empty, ink, ink, empty,
    // ink give 2. The count equals the number of lines only if no line has an empty row running
    // right through its ink.
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const bool ink = std::any_of(row, row + image.width(), [](QRgb p) { return qAlpha(p) > 0; });
        if (ink && !inBand)
            ++bands;
        inBand = ink;
    }
    return bands;
}

// Gives forms such as "12/tcy", "a/rot" and "月/up". The pair flag is looked at first, so a pair
// reads as tcy whatever its rotated flag says.
QString describe(const TextCell &cell)
{
    return cell.text + QLatin1Char('/')
           + (cell.tcy ? QStringLiteral("tcy") : cell.rotated ? QStringLiteral("rot") : QStringLiteral("up"));
}

QStringList describe(const QList<TextCell> &cells)
{
    QStringList out;
    for (const TextCell &cell : cells)
        out.append(describe(cell));
    return out;
}

// Measures with the Japanese font at 40 pixels, whatever family the calling test draws with.
QList<TextCell> cellsOf(const QString &text, bool tateChuYoko = true, double letterSpacing = 0.0)
{
    return splitTextCells(text, QFontMetricsF(pixelFont(kJapanese, 40)), 40.0, letterSpacing, tateChuYoko);
}

// Where the ink of `text` lies when its glyph box (advance across, line box up and down) is
// centred, upright and unshifted, on the cell of `size` whose top-left corner is (4, 4).
QRect centredInk(const QString &family, const QString &text, int size)
{
    const QFont font = pixelFont(family, size);
    const QFontMetricsF metrics(font);
    const QRectF bounds = metrics.boundingRect(text);
    // The bounding box is relative to the baseline, so its top is usually negative. Only top and
    // height are taken from it; across, the box runs from 0 to the advance, which includes the
    // space beside the ink.
    const QRectF glyph(0, bounds.top(), metrics.horizontalAdvance(text), bounds.height());
    // The extra 8 pixels leave a margin of 4 around the cell, so ink that sticks out slightly is
    // still measured.
    QImage image = solidImage(QSize(size + 8, size + 8), 0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // drawText wants the start of the baseline. As the box is relative to that point, subtracting
    // its centre from the cell's centre puts the one on the other; at size 40 the cell's centre is
    // (24, 24).
    painter.drawText(QRectF(4, 4, size, size).center() - glyph.center(), text);
    // Ends painting before the pixels are read.
    painter.end();
    return inkBounds(image);
}

// The rectangle turned 90 degrees clockwise about `centre`.
QRectF turned(const QRectF &rect, const QPointF &centre)
{
    // With y pointing down, a clockwise quarter turn takes an offset (dx, dy) to (-dy, dx), so the
    // old bottom edge becomes the left one. About (24, 24), a box at (10, 20) of 30x6 becomes one
    // at (22, 10) of 6x30.
    return QRectF(centre.x() - (rect.bottom() - centre.y()), centre.y() + (rect.left() - centre.x()), rect.height(),
                  rect.width());
}

// Compares the four edges one by one, so a box of the right size in the wrong place fails as well.
// A difference equal to the tolerance passes.
bool near(const QRectF &actual, const QRectF &expected, double tolerance)
{
    return std::abs(actual.left() - expected.left()) <= tolerance && std::abs(actual.top() - expected.top()) <= tolerance
           && std::abs(actual.right() - expected.right()) <= tolerance
           && std::abs(actual.bottom() - expected.bottom()) <= tolerance;
}

// Used in failure messages. A local variable called text hides this function, so a test that calls
// it needs another name for its own string.
QString text(const QRectF &r)
{
    return QStringLiteral("(%1, %2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The rendering has a transparent ground; white behind it keeps black text readable in a saved
// picture.
QImage onWhite(const QImage &image)
{
    QImage sheet = solidImage(image.size(), 0xffffffff);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, image);
    return sheet;
}

} // namespace

// The class has no fields, so apart from the installed font substitution the tests pass nothing on
// to one another.
class TestTextLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void numbers_data();
    void numbers();
    void canvasLimits_data();
    void canvasLimits();
    void verticalCells_data();
    void verticalCells();
    void cellAdvances();
    void breakOpportunities_data();
    void breakOpportunities();
    void columnBreaking_data();
    void columnBreaking();
    void columnPositions();
    void paragraphGeometry();
    void paragraphSeparators_data();
    void paragraphSeparators();
    void emptyVerticalText_data();
    void emptyVerticalText();
    void verticalAlignment_data();
    void verticalAlignment();
    void verticalForms_data();
    void verticalForms();
    void cellPlacement_data();
    void cellPlacement();
    void digitPairFitsTheColumn();
    void horizontalWrapping();
    void horizontalAlignment_data();
    void horizontalAlignment();
    void tooLarge_data();
    void tooLarge();
    void simplePathSize_data();
    void simplePathSize();
    void simplePathLines();
    void simplePathAlignment_data();
    void simplePathAlignment();
    void colours_data();
    void colours();
    void textIsCut();
    void samplePictures();
};

// Qt Test calls this before the other slots and runs none of them if it fails. A machine without
// the expected fonts is therefore reported here, and not as a long list of shifted pixels.
void TestTextLayout::initTestCase()
{
    installFontSubstitution();
    // QFontInfo names the family really chosen, whereas QFont would only repeat the one asked for.
    QCOMPARE(QFontInfo(pixelFont(kJapanese, 40)).family(), QStringLiteral("Noto Sans CJK JP"));
    QCOMPARE(QFontInfo(pixelFont(kLatinOnly, 40)).family(), kLatinOnly);
    // The Japanese face has the vertical forms; the Latin one has none of its own.
    for (char32_t form : {U'︒', U'︑', U'︵', U'﹁'}) {
        QVERIFY(ownFaceHas(kJapanese, form));
        QVERIFY(!ownFaceHas(kLatinOnly, form));
    }
}

void TestTextLayout::numbers_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<double>("expected");
    // The expected values follow from the call in numbers(): 48 is the fallback, 4 and 2000 are
    // the limits.
    QTest::newRow("missing") << QJsonObject() << 48.0;
    QTest::newRow("in range") << json(R"({"v": 12.5})") << 12.5;
    QTest::newRow("below") << json(R"({"v": -3})") << 4.0;
    QTest::newRow("above") << json(R"({"v": 1e9})") << 2000.0;
    // A value of another type gives the fallback and is not converted, so the text "30" yields 48
    // and not 30. Only real numbers outside the range are moved to a limit.
    QTest::newRow("text") << json(R"({"v": "30"})") << 48.0;
    QTest::newRow("bool") << json(R"({"v": true})") << 48.0;
    QTest::newRow("null") << json(R"({"v": null})") << 48.0;
    // Built as an object because JSON text has no way to write infinity.
    QTest::newRow("infinite") << QJsonObject{{QStringLiteral("v"), qInf()}} << 48.0;
}

void TestTextLayout::numbers()
{
    QFETCH(QJsonObject, settings);
    QFETCH(double, expected);
    QCOMPARE(jsonNumber(settings, "v", 48.0, 4.0, 2000.0), expected);
}

void TestTextLayout::canvasLimits_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QSize>("expected");   // invalid: a null image
    const double nan = std::nan("");
    // Content counts as at least one pixel, and 1 + 8 gives 9.
    QTest::newRow("nothing is at least 9") << 0.0 << 0.0 << QSize(9, 9);
    QTest::newRow("one pixel is at least 9") << 1.0 << 1.0 << QSize(9, 9);
    // Each side is rounded up before the margin is added: 1.2 becomes 2 + 8 = 10 and 7.5 becomes 8
    // + 8 = 16.
    QTest::newRow("fractions round up") << 1.2 << 7.5 << QSize(10, 16);
    // 16376 + 8 is 16384, the longest side allowed. Half a pixel more rounds up to 16385 and is
    // refused.
    QTest::newRow("widest side") << 16376.0 << 2.0 << QSize(16384, 10);
    QTest::newRow("tallest side") << 2.0 << 16376.0 << QSize(10, 16384);
    QTest::newRow("a little wider") << 16376.5 << 2.0 << QSize();
    QTest::newRow("not a number") << nan << 2.0 << QSize();
    QTest::newRow("infinite") << 2.0 << qInf() << QSize();
    QTest::newRow("negative") << -1.0 << 2.0 << QSize();
    // Both sides are allowed here, but 8193 x 8192 lies 8192 pixels above 2^26, which is 8192 x
    // 8192.
    QTest::newRow("area over 2^26") << 8185.0 << 8184.0 << QSize();
    // 16384 x 4097 is one row of 16384 too many for the same limit.
    QTest::newRow("wide and over the area") << 16376.0 << 4089.0 << QSize();
}

void TestTextLayout::canvasLimits()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QSize, expected);
    const QImage image = textCanvas(width, height);
    // An invalid size in the table stands for a refused canvas; there is nothing further to
    // compare then.
    if (!expected.isValid()) {
        QVERIFY(image.isNull());
        return;
    }
    QCOMPARE(image.size(), expected);
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    // A new canvas has to be fully transparent, as drawing adds to what is already there.
    QCOMPARE(inkBounds(image), QRect());
}

void TestTextLayout::verticalCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tateChuYoko");
    QTest::addColumn<QStringList>("cells");
    // Expected cells are written the way describe() prints them: the text, a slash and the kind of
    // cell.
    QTest::newRow("two digits stand upright") << QStringLiteral("12月") << true
                                              << QStringList{QStringLiteral("12/tcy"), QStringLiteral("月/up")};
    // Only a run of exactly two digits forms a pair; four digits are not split into two pairs, and
    // three do not give a pair and a rest.
    QTest::newRow("four digits stay rotated")
        << QStringLiteral("2024年") << true
        << QStringList{QStringLiteral("2/rot"), QStringLiteral("0/rot"), QStringLiteral("2/rot"), QStringLiteral("4/rot"),
                       QStringLiteral("年/up")};
    QTest::newRow("three digits stay rotated")
        << QStringLiteral("100") << true
        << QStringList{QStringLiteral("1/rot"), QStringLiteral("0/rot"), QStringLiteral("0/rot")};
    QTest::newRow("a lone digit is rotated")
        << QStringLiteral("第3回") << true
        << QStringList{QStringLiteral("第/up"), QStringLiteral("3/rot"), QStringLiteral("回/up")};
    // The letter ends the first run, so each side is counted on its own and both make a pair.
    QTest::newRow("pairs on both sides of a letter")
        << QStringLiteral("12a34") << true
        << QStringList{QStringLiteral("12/tcy"), QStringLiteral("a/rot"), QStringLiteral("34/tcy")};
    QTest::newRow("without tate-chu-yoko the pair stays two cells")
        << QStringLiteral("12月") << false
        << QStringList{QStringLiteral("1/rot"), QStringLiteral("2/rot"), QStringLiteral("月/up")};
    // Full-width digits stand upright one by one and are never joined into a pair.
    QTest::newRow("full-width digits are upright") << QStringLiteral("１２") << true
                                                   << QStringList{QStringLiteral("１/up"), QStringLiteral("２/up")};
    QTest::newRow("Latin is rotated")
        << QStringLiteral("Ab!") << true
        << QStringList{QStringLiteral("A/rot"), QStringLiteral("b/rot"), QStringLiteral("!/rot")};
    // The space counts as upright although it stands between rotated letters.
    QTest::newRow("a space is upright") << QStringLiteral("a b") << true
                                        << QStringList{QStringLiteral("a/rot"), QStringLiteral(" /up"),
                                                       QStringLiteral("b/rot")};
    // Marks the boundary of the rotated range: the first character is U+01C5, a single letter from
    // Latin Extended-B, and the Greek capital already stands upright.
    QTest::newRow("Latin Extended-B is rotated, Greek is not")
        << QStringLiteral("ǅΩ") << true << QStringList{QStringLiteral("ǅ/rot"), QStringLiteral("Ω/up")};
    // A combining mark stays with its base character, which alone decides whether the cell is
    // rotated.
    QTest::newRow("a combining sequence is one cell")
        << QStringLiteral("e\u0301か\u3099") << true
        << QStringList{QStringLiteral("e\u0301/rot"), QStringLiteral("か\u3099/up")};
    // The enclosing mark makes the first cell more than a bare digit, so the 2 after it has no
    // partner.
    QTest::newRow("a digit with a combining mark is no pair")
        << QStringLiteral("1\u20DD2") << true << QStringList{QStringLiteral("1\u20DD/rot"), QStringLiteral("2/rot")};
    // The joined people are several code points but one character to the reader; cutting between
    // them would draw separate figures.
    QTest::newRow("a ZWJ emoji is one cell")
        << QStringLiteral("👨‍👩‍👧猫") << true
        << QStringList{QStringLiteral("👨‍👩‍👧/up"), QStringLiteral("猫/up")};
    // A flag is a pair of regional indicators, four UTF-16 units in all, and must not be cut in
    // two.
    QTest::newRow("a flag is one cell") << QStringLiteral("🇯🇵") << true << QStringList{QStringLiteral("🇯🇵/up")};
    QTest::newRow("empty") << QString() << true << QStringList();
}

void TestTextLayout::verticalCells()
{
    QFETCH(QString, text);
    QFETCH(bool, tateChuYoko);
    QFETCH(QStringList, cells);
    QCOMPARE(describe(cellsOf(text, tateChuYoko)), cells);
}

void TestTextLayout::cellAdvances()
{
    const QFontMetricsF metrics(pixelFont(kJapanese, 40));
    const QList<TextCell> plain = cellsOf(QStringLiteral("W月12"));
    QCOMPARE(plain.size(), 3);
    // A rotated letter lies along the column and so takes up its ordinary width there, while an
    // upright cell takes up the font size. The digit pair counts as one upright cell.
    QCOMPARE(plain.at(0).advance, metrics.horizontalAdvance(QStringLiteral("W")));
    QCOMPARE(plain.at(1).advance, 40.0);
    QCOMPARE(plain.at(2).advance, 40.0);
    QVERIFY(metrics.horizontalAdvance(QStringLiteral("12")) > 40.0);   // the pair is squeezed, not longer

    const QList<TextCell> spaced = cellsOf(QStringLiteral("W月12"), true, 6.5);
    // Letter spacing is added to each cell's advance, the last one included: 40 + 6.5 = 46.5.
    QCOMPARE(spaced.at(0).advance, metrics.horizontalAdvance(QStringLiteral("W")) + 6.5);
    QCOMPARE(spaced.at(1).advance, 46.5);
    QCOMPARE(spaced.at(2).advance, 46.5);

    // Negative spacing never makes a cell shorter than one pixel.
    for (const TextCell &cell : cellsOf(QStringLiteral("W月12"), true, -200.0))
        QCOMPARE(cell.advance, 1.0);

    // The size is used unrounded for upright cells.
    const QList<TextCell> fractional =
        splitTextCells(QStringLiteral("月"), metrics, 40.25, 0.0, true);
    QCOMPARE(fractional.at(0).advance, 40.25);
}

void TestTextLayout::breakOpportunities_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("breaksAfter");   // indices of the cells followed by a break opportunity
    // Cell 2 is missing because the comma that follows may not start a column. Each row ends with
    // its last cell, since the end of the text counts as an opportunity too.
    QTest::newRow("after the comma, never before it") << QStringLiteral("今日は、晴れ") << QList<int>{0, 1, 3, 4, 5};
    QTest::newRow("never before the full stop") << QStringLiteral("です。") << QList<int>{0, 2};
    // Neither the opening bracket may end a column nor the closing one begin one, which leaves
    // just the end.
    QTest::newRow("never inside a bracket's opening") << QStringLiteral("「本」") << QList<int>{2};
    // The break belongs to the space, cell 3, so the space stays with the word before it.
    QTest::newRow("after spaces between words") << QStringLiteral("abc def") << QList<int>{3, 6};
    // Cell 0 holds both digits, so its flag has to come from the place after the 2; between 1 and
    // 2 there is none.
    QTest::newRow("a digit pair takes the second digit's") << QStringLiteral("12月") << QList<int>{0, 1};
}

void TestTextLayout::breakOpportunities()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, breaksAfter);
    QList<int> actual;
    const QList<TextCell> cells = cellsOf(text);
    for (int i = 0; i < cells.size(); ++i)
        if (cells.at(i).breakAfter)
            actual.append(i);
    QCOMPARE(actual, breaksAfter);
}

void TestTextLayout::columnBreaking_data()
{
    QTest::addColumn<QList<double>>("advances");
    QTest::addColumn<QString>("breaks");   // '|' after a cell that allows a break
    QTest::addColumn<double>("textWidth");
    QTest::addColumn<QList<int>>("columns");   // cells per column
    const QList<double> five{40, 40, 40, 40, 40};
    // Two cells take 80, and a third would make 120, over the limit of 100.
    QTest::newRow("two cells of 40 fit in 100") << five << QStringLiteral("|||||") << 100.0 << QList<int>{2, 2, 1};
    // Cells 0 and 1 fit, but the last allowed break lies after cell 0, so the column ends there
    // and cell 1 starts the next one. That column holds cells 1 and 2 and, having no break inside,
    // stays full.
    QTest::newRow("a break moves the end back")
        << QList<double>{40, 40, 40, 40} << QStringLiteral("|...") << 100.0 << QList<int>{1, 2, 1};
    QTest::newRow("without a break the column stays full") << QList<double>{40, 40, 40} << QStringLiteral("...")
                                                           << 100.0 << QList<int>{2, 1};
    QTest::newRow("a break after the last cell keeps it") << QList<double>{40, 40, 40} << QStringLiteral(".|.")
                                                          << 100.0 << QList<int>{2, 1};
    // A cell longer than the limit is still placed, which guarantees progress; without that rule
    // the loop could never get past it.
    QTest::newRow("an over-long cell fills a column alone")
        << QList<double>{150, 40, 40} << QStringLiteral("|||") << 100.0 << QList<int>{1, 2};
    QTest::newRow("an over-long cell in the middle")
        << QList<double>{40, 150, 40} << QStringLiteral("|||") << 100.0 << QList<int>{1, 1, 1};
    // 50 + 50 equals the limit of 100 exactly, so the comparison must let equality through.
    QTest::newRow("the limit itself still fits") << QList<double>{50, 50, 50} << QStringLiteral("|||") << 100.0
                                                 << QList<int>{2, 1};
    // A text width of 0 means unlimited, not a column with room for nothing.
    QTest::newRow("no limit") << five << QStringLiteral(".....") << 0.0 << QList<int>{5};
}

void TestTextLayout::columnBreaking()
{
    QFETCH(QList<double>, advances);
    QFETCH(QString, breaks);
    QFETCH(double, textWidth);
    QFETCH(QList<int>, columns);
    QList<TextCell> cells;
    for (int i = 0; i < advances.size(); ++i) {
        TextCell cell;
        // The index serves as text, which lets the order of the cells be checked after they are
        // spread over columns.
        cell.text = QString::number(i);
        cell.advance = advances.at(i);
        cell.breakAfter = breaks.at(i) == QLatin1Char('|');
        cells.append(cell);
    }
    // One paragraph, a distance of 60 from column to column and no paragraph spacing; only the
    // breaking matters here.
    const QList<TextColumn> laid = layoutVerticalColumns({cells}, textWidth, 60.0, 0.0);
    QList<int> counts;
    QStringList order;
    for (const TextColumn &column : laid) {
        counts.append(int(column.cells.size()));
        double length = 0;
        for (const TextCell &cell : column.cells) {
            length += cell.advance;
            order.append(cell.text);
        }
        // The stored length has to be the sum of the advances, since aligning a column depends on
        // it.
        QCOMPARE(column.length, length);
    }
    QCOMPARE(counts, columns);
    QCOMPARE(order.size(), cells.size());   // every cell placed once, in order
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(order.at(i), QString::number(i));
}

void TestTextLayout::columnPositions()
{
    TextCell cell;
    cell.text = QStringLiteral("月");
    cell.advance = 40.0;
    cell.breakAfter = true;
    // Three cells over two columns, an empty paragraph, one cell.
    const QList<TextColumn> columns = layoutVerticalColumns({{cell, cell, cell}, {}, {cell}}, 80.0, 60.0, 20.0);
    QList<double> xs;
    for (const TextColumn &column : columns)
        xs.append(column.x);
    // The limit of 80 holds two cells, so the first paragraph has columns at 0 and 60. A new
    // paragraph adds 60 + 20: the empty one stands at 140 and the last at 220. Values grow in
    // reading order, which on the page runs from right to left.
    QCOMPARE(xs, (QList<double>{0.0, 60.0, 140.0, 220.0}));
    QVERIFY(columns.at(2).cells.isEmpty());
    QCOMPARE(columns.at(2).length, 0.0);
}

void TestTextLayout::paragraphGeometry()
{
    const QImage image = renderTextLayout(vertical(QStringLiteral("月\n月"), json(R"({"lineHeight": 1.5, "paragraphSpacing": 20})")));
    // The columns are 40 * 1.5 + 20 = 80 apart, and the last adds its own width of 40, giving 120.
    // Each holds one cell, hence the height of 40.
    QCOMPARE(image.size(), QSize(120 + 8, 40 + 8));
    // The first paragraph is the right-hand column (left edge 4 + 120 - 40), the second 80 further left.
    const QPointF first = inkCentre(image, QRect(84, 0, 44, image.height()));
    const QPointF second = inkCentre(image, QRect(0, 0, 44, image.height()));
    // The column's centre is 84 + 20 = 104; the tolerance allows for the glyph not sitting exactly
    // in the middle of its advance.
    QVERIFY2(std::abs(first.x() - 104) <= 4, qPrintable(QString::number(first.x())));
    // Both columns show the same glyph, so its own offset cancels out and the distance can be
    // compared exactly.
    QCOMPARE(first.x() - second.x(), 80.0);
    QCOMPARE(first.y(), second.y());
    QCOMPARE(inkBounds(image, QRect(44, 0, 40, image.height())), QRect());   // nothing between them
}

void TestTextLayout::paragraphSeparators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sameAs");
    QTest::addColumn<int>("columns");
    QTest::newRow("line feed") << QStringLiteral("月\n日") << QStringLiteral("月\n日") << 2;
    // CR followed by LF is taken as a unit; read singly, the two would leave an empty column in
    // between.
    QTest::newRow("CR LF is one separator") << QStringLiteral("月\r\n日") << QStringLiteral("月\n日") << 2;
    QTest::newRow("a lone CR") << QStringLiteral("月\r日") << QStringLiteral("月\n日") << 2;
    // In this order the two characters do not belong together, so an empty paragraph lies between
    // them and there are three columns.
    QTest::newRow("LF CR is two") << QStringLiteral("月\n\r日") << QStringLiteral("月\n\n日") << 3;
    // CR LF, CR and LF make three separators and so four paragraphs, of which only the third has
    // text. Those at the start and end still take up a column.
    QTest::newRow("empty paragraphs are kept") << QStringLiteral("\r\n\r月\n") << QStringLiteral("\n\n月\n") << 4;
}

void TestTextLayout::paragraphSeparators()
{
    QFETCH(QString, text);
    QFETCH(QString, sameAs);
    QFETCH(int, columns);
    const QJsonObject spacing = json(R"({"lineHeight": 1.5})");
    const QImage image = renderTextLayout(vertical(text, spacing));
    // Columns 60 apart, the last one 40 wide.
    QCOMPARE(image.width(), (columns - 1) * 60 + 40 + 8);
    // Equal pixels also show that no separator was drawn as a glyph of its own.
    COMPARE_IMAGES(image, renderTextLayout(vertical(sameAs, spacing)));
}

void TestTextLayout::emptyVerticalText_data()
{
    QTest::addColumn<int>("size");
    // Besides the usual size, the rows take the two ends of the allowed range, 4 and 2000.
    QTest::newRow("size 40") << 40;
    QTest::newRow("size 4") << 4;
    QTest::newRow("size 2000") << 2000;
}

void TestTextLayout::emptyVerticalText()
{
    QFETCH(int, size);
    const QImage image = renderTextLayout(vertical(QString(), QJsonObject{{QStringLiteral("size"), size}}));
    // Empty text still has one column as wide as the font size. Its length is 0, which the canvas
    // raises to 1, so the height is 1 + 8 = 9.
    QCOMPARE(image.size(), QSize(size + 8, 9));
    QCOMPARE(inkBounds(image), QRect());
}

void TestTextLayout::verticalAlignment_data()
{
    QTest::addColumn<QString>("align");
    QTest::addColumn<double>("top");   // where the short column's first cell starts
    QTest::newRow("left is the top") << QStringLiteral("left") << 4.0;
    // The long column measures 120 and the short one 40, leaving 80 free: none of it goes above
    // the cell for the top, half for the centre and all of it for the bottom.
    QTest::newRow("center") << QStringLiteral("center") << 4.0 + 40.0;
    QTest::newRow("right is the bottom") << QStringLiteral("right") << 4.0 + 80.0;
    QTest::newRow("anything else is the top") << QStringLiteral("middle") << 4.0;
}

void TestTextLayout::verticalAlignment()
{
    QFETCH(QString, align);
    QFETCH(double, top);
    // A column of three cells beside one of a single cell.
    const QImage image = renderTextLayout(vertical(QStringLiteral("口口口\n口"), QJsonObject{{QStringLiteral("align"), align}}));
    QCOMPARE(image.height(), 120 + 8);
    // The first paragraph is at the right. Each strip is 44 wide, one column of 40 plus the outer
    // margin of 4, which keeps the other column out.
    const QRect longColumn = inkBounds(image, QRect(image.width() - 44, 0, 44, image.height()));
    const QRect shortColumn = inkBounds(image, QRect(0, 0, 44, image.height()));
    // The long column starts at the top whatever the alignment; the same glyph keeps the same place
    // inside its cell.
    QCOMPARE(longColumn.height() > 100, true);
    QCOMPARE(shortColumn.top() - longColumn.top(), int(top) - 4);
}

void TestTextLayout::verticalForms_data()
{
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("form");
    QTest::newRow("ideographic full stop") << QStringLiteral("。") << QStringLiteral("︒");
    QTest::newRow("ideographic comma") << QStringLiteral("、") << QStringLiteral("︑");
    // Shares its form with the ideographic full stop above, so the mapping cannot be reversed.
    QTest::newRow("full-width full stop") << QStringLiteral("．") << QStringLiteral("︒");
    QTest::newRow("corner bracket") << QStringLiteral("「") << QStringLiteral("﹁");
    QTest::newRow("closing corner bracket") << QStringLiteral("」") << QStringLiteral("﹂");
    QTest::newRow("parenthesis") << QStringLiteral("（") << QStringLiteral("︵");
    QTest::newRow("angle bracket") << QStringLiteral("〈") << QStringLiteral("︿");
    QTest::newRow("double angle bracket") << QStringLiteral("《") << QStringLiteral("︽");
    QTest::newRow("ellipsis") << QStringLiteral("…") << QStringLiteral("︙");
    QTest::newRow("two-dot leader") << QStringLiteral("‥") << QStringLiteral("︰");
}

void TestTextLayout::verticalForms()
{
    QFETCH(QString, character);
    QFETCH(QString, form);
    // With the Japanese face the punctuation is drawn as its vertical form, placed like the form itself.
    const QImage drawn = renderTextLayout(vertical(character));
    COMPARE_IMAGES(drawn, renderTextLayout(vertical(form)));
    // Two blank images would also be equal; this makes sure that something was drawn.
    QVERIFY(inkBounds(drawn).isValid());
    if (character == QLatin1String("。") || character == QLatin1String("、")) {
        // The form keeps the font's own place for it: the top-right corner of the cell.
        const QPointF centre = inkCentre(drawn);
        // The cell's centre is (24, 24), the margin of 4 plus half of 40, so a larger x lies to
        // the right and a smaller y towards the top.
        QVERIFY2(centre.x() > 24 && centre.y() < 24, qPrintable(QString::number(centre.x()) + QLatin1Char(',') + QString::number(centre.y())));
    }
}

void TestTextLayout::cellPlacement_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("character");
    QTest::addColumn<bool>("isTurned");
    QTest::addColumn<double>("shift");   // right and up, in sizes
    QTest::newRow("kanji") << kJapanese << QStringLiteral("月") << false << 0.0;
    // Without a vertical form the mark is drawn upright and moved by a quarter of the size, 10
    // pixels at 40, to the right and up.
    QTest::newRow("full stop without a form") << kLatinOnly << QStringLiteral("。") << false << 0.25;
    QTest::newRow("comma without a form") << kLatinOnly << QStringLiteral("、") << false << 0.25;
    QTest::newRow("full-width comma without a form") << kLatinOnly << QStringLiteral("，") << false << 0.25;
    // Brackets without a form are turned and not moved, since upright they would open in the wrong
    // direction for a column.
    QTest::newRow("parenthesis without a form is turned") << kLatinOnly << QStringLiteral("（") << true << 0.0;
    QTest::newRow("corner bracket without a form is turned") << kLatinOnly << QStringLiteral("「") << true << 0.0;
    QTest::newRow("long vowel mark is turned") << kJapanese << QStringLiteral("ー") << true << 0.0;
    QTest::newRow("dash is turned") << kJapanese << QStringLiteral("―") << true << 0.0;
    // Small kana move by 0.12 of the size, 4.8 pixels at 40, and do so in either font; the
    // full-size kana below stays where it is.
    QTest::newRow("small tsu") << kJapanese << QStringLiteral("っ") << false << 0.12;
    QTest::newRow("small katakana ya") << kJapanese << QStringLiteral("ャ") << false << 0.12;
    QTest::newRow("small kana without the Japanese face") << kLatinOnly << QStringLiteral("ょ") << false << 0.12;
    QTest::newRow("full-size kana stays") << kJapanese << QStringLiteral("つ") << false << 0.0;
    QTest::newRow("Latin is turned") << kJapanese << QStringLiteral("K") << true << 0.0;
}

// Draws a single character and compares its ink with an expectation built in steps from the plain
// upright glyph: move to the cell, turn if needed, then shift.
void TestTextLayout::cellPlacement()
{
    QFETCH(QString, family);
    QFETCH(QString, character);
    QFETCH(bool, isTurned);
    QFETCH(double, shift);
    QJsonObject settings{{QStringLiteral("font"), family}};
    const QImage image = renderTextLayout(vertical(character, settings));
    const QRectF ink = inkBounds(image);
    const TextCell cell = cellsOf(character).first();
    // Across, the centre is the middle of the column; down, it is half the cell's advance below
    // the margin. For a rotated letter that advance is its own width, so the centre is not always
    // at 24.
    const QPointF cellCentre(24.0, 4.0 + cell.advance / 2.0);
    QRectF expected = centredInk(family, character, 40);
    // centredInk works around (24, 24), so the ink is first brought to the real centre of the
    // cell, about which the turn is then made.
    expected.translate(0.0, cellCentre.y() - 24.0);
    if (isTurned)
        expected = turned(expected, cellCentre);
    expected.translate(shift * 40.0, -shift * 40.0);
    // One pixel of tolerance covers antialiased edges, which may fall differently after a turn or
    // a shift by a fraction.
    QVERIFY2(near(ink, expected, 1.0), qPrintable(text(ink) + QStringLiteral(" expected ") + text(expected)));
}

void TestTextLayout::digitPairFitsTheColumn()
{
    const QImage image = renderTextLayout(vertical(QStringLiteral("88月")));
    // The height is 2 * 40 + 8, so the two digits take up one cell and the kanji the other.
    QCOMPARE(image.size(), QSize(48, 88));
    // Takes the rows of the first cell but the full width of the image, so that ink beyond the
    // column would be noticed.
    const QRect pair = inkBounds(image, QRect(0, 4, 48, 40));
    const QRect wide = centredInk(kJapanese, QStringLiteral("88"), 40);
    // Confirms the premise: if the digits fitted anyway, the check below would say nothing about
    // squeezing.
    QVERIFY2(wide.width() > 40, "the unsqueezed pair is wider than the column");
    QVERIFY2(pair.width() <= 41 && pair.left() >= 4 && pair.right() <= 44, qPrintable(text(pair)));
    // Squeezed across, not along the column.
    QCOMPARE(pair.height(), wide.height());
}

void TestTextLayout::horizontalWrapping()
{
    const QFontMetricsF metrics(pixelFont(kJapanese, 40));
    const QString line = QStringLiteral("あいうえお かきくけこ");
    const QImage single = renderTextLayout(QJsonObject{{QStringLiteral("text"), line}, {QStringLiteral("size"), 40}});
    QCOMPARE(single.width(), int(std::ceil(metrics.horizontalAdvance(line))) + 8);
    QCOMPARE(inkBands(single), 1);
    // Less than two line heights confirms a single line even if two lines of ink had touched and
    // counted as one band.
    QVERIFY(single.height() < 2 * metrics.height());

    // 100 pixels hold two ideographs: five wrap onto three lines.
    const QImage wrapped = renderTextLayout(
        QJsonObject{{QStringLiteral("text"), QStringLiteral("口口口口口")}, {QStringLiteral("size"), 40}, {QStringLiteral("textWidth"), 100}});
    // With a text width set, the image takes that width plus the margins, however short the lines
    // turn out.
    QCOMPARE(wrapped.width(), 108);
    QCOMPARE(inkBands(wrapped), 3);
    QVERIFY(inkBounds(wrapped).right() < 4 + 100);

    // Paragraph spacing lies between paragraphs only.
    const QJsonObject two{{QStringLiteral("text"), QStringLiteral("口\n口")}, {QStringLiteral("size"), 40}};
    QJsonObject spaced = two;
    spaced.insert(QStringLiteral("paragraphSpacing"), 30);
    const QImage tight = renderTextLayout(two), loose = renderTextLayout(spaced);
    // Two paragraphs have one gap, so the height grows by 30 once; spacing added after the last
    // one too would give 60.
    QCOMPARE(loose.height() - tight.height(), 30);
    QCOMPARE(inkBands(loose), 2);
}

void TestTextLayout::horizontalAlignment_data()
{
    QTest::addColumn<QString>("align");
    QTest::addColumn<double>("centre");
    // The glyph is 40 wide in a line of 300, so its centre lies 20 from the left edge, at 150, or
    // at 300 - 20 = 280, each plus the margin of 4.
    QTest::newRow("left") << QStringLiteral("left") << 4.0 + 20.0;
    QTest::newRow("center") << QStringLiteral("center") << 4.0 + 150.0;
    QTest::newRow("right") << QStringLiteral("right") << 4.0 + 280.0;
    QTest::newRow("anything else is left") << QStringLiteral("justify") << 4.0 + 20.0;
}

void TestTextLayout::horizontalAlignment()
{
    QFETCH(QString, align);
    QFETCH(double, centre);
    const QImage image = renderTextLayout(QJsonObject{{QStringLiteral("text"), QStringLiteral("口")},
                                                      {QStringLiteral("size"), 40},
                                                      {QStringLiteral("textWidth"), 300},
                                                      {QStringLiteral("align"), align}});
    QCOMPARE(image.width(), 308);
    const double x = inkCentre(image).x();
    // The ink is seldom centred to the pixel within its advance, hence the tolerance of 3.
    QVERIFY2(std::abs(x - centre) <= 3.0, qPrintable(QString::number(x)));
}

void TestTextLayout::tooLarge_data()
{
    QTest::addColumn<QJsonObject>("settings");
    const QString wide = QString(500, QChar(u'あ'));   // 20,000 pixels at size 40
    // 400 lines of at least 48 pixels come to 19,200, beyond the longest side, without relying on
    // the exact line height.
    const QString tall = QStringList(400, QStringLiteral("あ")).join(QLatin1Char('\n'));
    // The rows go in pairs, because an entry such as paragraphSpacing or textWidth leads from the
    // simple path to the full layout, and both have to refuse.
    QTest::newRow("a wide line, simple path") << QJsonObject{{QStringLiteral("text"), wide}, {QStringLiteral("size"), 40}};
    QTest::newRow("a wide line, layout")
        << QJsonObject{{QStringLiteral("text"), wide}, {QStringLiteral("size"), 40}, {QStringLiteral("paragraphSpacing"), 1}};
    QTest::newRow("many lines, simple path") << QJsonObject{{QStringLiteral("text"), tall}, {QStringLiteral("size"), 48}};
    QTest::newRow("many lines, layout")
        << QJsonObject{{QStringLiteral("text"), tall}, {QStringLiteral("size"), 48}, {QStringLiteral("textWidth"), 100}};
    QTest::newRow("a long vertical column") << vertical(wide);
    QTest::newRow("many vertical columns") << vertical(tall, QJsonObject{{QStringLiteral("size"), 48}});
    // Each column of 16,000 holds 80 cells of 200, so 2,000 cells need 25 columns. Even at only
    // 200 per column that is about 5,000 x 16,000 = 80 million pixels, above the 67 million of
    // 2^26.
    QTest::newRow("within the sides, over the area")
        << vertical(QString(2000, QChar(u'あ')), QJsonObject{{QStringLiteral("size"), 200}, {QStringLiteral("textWidth"), 16000}});
}

void TestTextLayout::tooLarge()
{
    QFETCH(QJsonObject, settings);
    // Text that is too large yields a null image, not a cropped one, so callers have to check for
    // it.
    QVERIFY(renderTextLayer(settings).isNull());
}

void TestTextLayout::simplePathSize_data()
{
    QTest::addColumn<QJsonValue>("size");
    QTest::addColumn<int>("pixels");
    QTest::newRow("whole number") << QJsonValue(30) << 30;
    QTest::newRow("below the range") << QJsonValue(1) << 4;
    QTest::newRow("above the range") << QJsonValue(5000) << 2000;
    // This path accepts whole numbers only and falls back to 48, unlike jsonNumber, which takes
    // 12.5 as it is.
    QTest::newRow("not a whole number") << QJsonValue(30.5) << 48;
    QTest::newRow("text") << QJsonValue(QStringLiteral("30")) << 48;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 48;
}

void TestTextLayout::simplePathSize()
{
    QFETCH(QJsonValue, size);
    QFETCH(int, pixels);
    QJsonObject settings{{QStringLiteral("text"), QStringLiteral("Ag")}};
    // The undefined value stands for a missing entry, so the key is left out altogether.
    if (!size.isUndefined())
        settings.insert(QStringLiteral("size"), size);
    const QFontMetricsF metrics(pixelFont(kJapanese, pixels));
    const QImage image = renderTextLayer(settings);
    // A single line is as wide as its advance and as high as the font's line height, each rounded
    // up before the 8 is added.
    QCOMPARE(image.size(), QSize(int(std::ceil(metrics.horizontalAdvance(QStringLiteral("Ag")))) + 8,
                                 int(std::ceil(metrics.height())) + 8));
}

void TestTextLayout::simplePathLines()
{
    // Size 1 and line height 10 are read as 4 and 4.
    const QImage image = renderTextLayer(json(R"({"text": "Ag\n\nAg", "size": 1, "lineHeight": 10})"));
    const QFontMetricsF metrics(pixelFont(kJapanese, 4));
    const double h = metrics.height();
    // The third line starts 2 * 4 line heights down and adds one of its own, 9 in all. Rounding
    // comes once, after the sum; rounding each line would give another height.
    QCOMPARE(image.height(), int(std::ceil(h + h * 4 * 2)) + 8);
    QCOMPARE(image.width(), int(std::ceil(metrics.horizontalAdvance(QStringLiteral("Ag")))) + 8);
    QCOMPARE(inkBands(image), 2);   // the empty line keeps its place

    // Line i sits h * lineHeight * i below the first.
    const QImage lines = renderTextLayer(json(R"({"text": "口\n口\n口", "size": 40, "lineHeight": 2})"));
    const QFontMetricsF big(pixelFont(kJapanese, 40));
    // The area ends one line height below the margin, so only the first line's ink is measured.
    const double first = inkCentre(lines, QRect(0, 0, lines.width(), 4 + int(big.height()))).y();
    // At line height 2 the third line starts 2 * 2 line heights below the first. The area reaches
    // past the bottom of the image, which inkBounds cuts off.
    const double third = inkCentre(lines, QRect(0, int(4 + 4 * big.height()), lines.width(), lines.height())).y();
    QVERIFY2(std::abs(third - first - 4 * big.height()) <= 1.0, qPrintable(QString::number(third - first)));
}

void TestTextLayout::simplePathAlignment_data()
{
    QTest::addColumn<QString>("align");
    QTest::addColumn<double>("centre");   // of the short line's ink, the long line being 120 wide
    // The short line is 40 wide beside one of 120, so its centre is at 20, at 60 or at 120 - 20 =
    // 100, plus the margin.
    QTest::newRow("left") << QStringLiteral("left") << 4.0 + 20.0;
    QTest::newRow("center") << QStringLiteral("center") << 4.0 + 60.0;
    QTest::newRow("right") << QStringLiteral("right") << 4.0 + 100.0;
    // The value is compared with its case, so a capital letter is enough to fall back to the left.
    QTest::newRow("anything else is left") << QStringLiteral("Center") << 4.0 + 20.0;
}

void TestTextLayout::simplePathAlignment()
{
    QFETCH(QString, align);
    QFETCH(double, centre);
    const QImage image = renderTextLayer(QJsonObject{{QStringLiteral("text"), QStringLiteral("口\n口口口")},
                                                     {QStringLiteral("size"), 40},
                                                     {QStringLiteral("align"), align}});
    // The longest line sets the width, 3 * 40 + 8, and the shorter one is aligned within it.
    QCOMPARE(image.width(), 128);
    // The strip is limited to the first 54 rows to keep the long second line out of the
    // measurement.
    const double x = inkCentre(image, QRect(0, 0, image.width(), 4 + 50)).x();
    QVERIFY2(std::abs(x - centre) <= 3.0, qPrintable(QString::number(x)));
}

void TestTextLayout::colours_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QRgb>("strongest");   // the most opaque pixel, premultiplied
    QTest::newRow("default black") << QJsonObject() << qRgba(0, 0, 0, 255);
    // Eight digits are read as alpha, red, green, blue, so 80 is an alpha of 128. Premultiplied,
    // full red is then stored as 128 too.
    QTest::newRow("alpha first") << json(R"({"color": "#80ff0000"})") << qPremultiply(qRgba(255, 0, 0, 128));
    QTest::newRow("an invalid colour is black") << json(R"({"color": "reddish"})") << qRgba(0, 0, 0, 255);
    QTest::newRow("vertical") << json(R"({"color": "#0000ff", "writingMode": "vertical"})") << qRgba(0, 0, 255, 255);
}

// Antialiased edges hold weaker mixtures of the colour, so the test looks for the most opaque
// pixel, the inside of the solid square, and compares that one. It is read from the scan line to
// get the premultiplied value as stored.
void TestTextLayout::colours()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QRgb, strongest);
    QJsonObject settings = extra;
    settings.insert(QStringLiteral("text"), QStringLiteral("■"));
    settings.insert(QStringLiteral("size"), 40);
    const QImage image = renderTextLayer(settings);
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                best = reinterpret_cast<const QRgb *>(image.constScanLine(y))[x];
    QCOMPARE(best, strongest);
}

void TestTextLayout::textIsCut()
{
    // The limit is 2000 UTF-16 units: 2600 letters have to give the same picture as the first
    // 2000.
    const QString many(2600, QLatin1Char('i'));
    const QJsonObject settings{{QStringLiteral("size"), 4}};
    QJsonObject full = settings, cut = settings, less = settings;
    full.insert(QStringLiteral("text"), many);
    cut.insert(QStringLiteral("text"), many.left(2000));
    less.insert(QStringLiteral("text"), many.left(1999));
    COMPARE_IMAGES(renderTextLayer(full), renderTextLayer(cut));
    // Shows that the 2000th letter is really drawn; with a lower limit the comparison above would
    // pass just as well.
    QVERIFY(renderTextLayer(cut).width() > renderTextLayer(less).width());
    // A surrogate pair across the cut is dropped whole rather than split.
    QJsonObject split = settings;
    // The emoji takes two units, numbers 2000 and 2001, so a plain cut would keep half of it. The
    // expected picture has 1999 letters.
    split.insert(QStringLiteral("text"), QString(1999, QLatin1Char('i')) + QStringLiteral("😀"));
    COMPARE_IMAGES(renderTextLayer(split), renderTextLayer(less));
}

// Writes two pictures next to the test program for looking at, replacing those of an earlier run.
// The checks here are coarse, and a folder that cannot be written to makes the test fail.
void TestTextLayout::samplePictures()
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QImage sample = renderTextLayout(
        vertical(QStringLiteral("「縦書きの見本」です。\nちょっと12月、\nKeldaneで書いた。\nキャッシュ（2024年）"),
                 json(R"({"size": 48, "textWidth": 480, "lineHeight": 1.4})")));
    QVERIFY(!sample.isNull());
    QVERIFY(onWhite(sample).save(QDir(folder).filePath(QStringLiteral("textlayout-vertical.png"))));
    // Columns run right to left: the first character's ink is in the rightmost column.
    QVERIFY(inkBounds(sample, QRect(sample.width() - 52, 4, 52, 48)).isValid());

    const QImage paragraph = renderTextLayout(QJsonObject{
        {QStringLiteral("text"), QStringLiteral("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。\n何でも薄暗いじめじめした所で泣いていた事だけは記憶している。")},
        {QStringLiteral("size"), 32},
        {QStringLiteral("textWidth"), 420},
        {QStringLiteral("align"), QStringLiteral("center")},
        {QStringLiteral("paragraphSpacing"), 16}});
    QVERIFY(!paragraph.isNull());
    QVERIFY(onWhite(paragraph).save(QDir(folder).filePath(QStringLiteral("textlayout-paragraph.png"))));
    // A lower bound and not an exact count, because where the lines wrap depends on the font's
    // metrics.
    QVERIFY(inkBands(paragraph) >= 4);
}

QTEST_MAIN(TestTextLayout)
#include "tst_textlayout.moc"

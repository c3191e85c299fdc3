/*
 * Turns a text layer's JSON settings into a transparent image of painted text. renderTextLayer
 * draws plain text itself, one line per painter call, and hands vertical, wrapped or
 * paragraph-spaced text to renderTextLayout, which picks a horizontal path built on QTextLayout or
 * a vertical one. The vertical path runs in stages: paragraphs become cells, cells become columns,
 * and the columns are painted cell by cell from the right. The paths measure first, get their
 * image from textCanvas, which enforces the size limits, and paint last, so a null image passes
 * straight back to the caller.
 */
#include "raster/textlayout.h"

#include <QColor>
#include <QFont>
#include <QJsonValue>
#include <QPainter>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace Canvas {

QString cutText(const QString &text, qsizetype length)
{
    // Past this test the text is longer than `length`, so the text.at(length) below stays in
    // range. A negative length also gets here; the `length > 0` test keeps it from being used as
    // an index, and the final max turns it into an empty result.
    if (text.size() <= length)
        return text;
    // With "a" followed by one emoji (3 units) and length 2, unit 1 is the high half and unit 2
    // the low half, so the cut moves back to 1 and leaves "a".
    if (length > 0 && text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
        --length;
    return text.left(std::max<qsizetype>(length, 0));
}

namespace {

constexpr int kMaxTextLength = 2000;
// Sides grow by twice this in textCanvas and the painting code starts at this offset, so both must
// use the same value.
constexpr int kMargin = 4;

// Punctuation with a vertical presentation form, and the form at the same position.
constexpr char16_t kPunctuation[] = u"、。，．：；！？（）｛｝〔〕【】〈〉《》「」『』…‥";
constexpr char16_t kVerticalForms[] = u"︑︒︐︒︓︔︕︖︵︶︷︸︹︺︻︼︿﹀︽︾﹁﹂﹃﹄︙︰";
// drawVerticalCell uses a position found in the first list as an index into the second. This
// checks the lengths alone; the order of the pairs has to be kept by hand.
static_assert(std::size(kPunctuation) == std::size(kVerticalForms));
// Without a vertical form: brackets and dashes are turned, commas and full stops moved into the
// top-right corner of their cell.
constexpr char16_t kTurned[] = u"（）｛｝〔〕【】〈〉《》「」『』ー―—…‥";
constexpr char16_t kShifted[] = u"、。，．";
constexpr char16_t kSmallKana[] = u"ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮ";

template <std::size_t N>
int indexIn(const char16_t (&list)[N], QChar c)
{
    // N counts the terminating zero of the literal, so the loop stops one short and a U+0000 in
    // the text matches nothing.
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (list[i] == c.unicode())
            return int(i);
    return -1;
}

// The cut comes before renderTextLayout unifies line ends, so a "\r\n" uses up two of the
// permitted units.
QString settingText(const QJsonObject &settings)
{
    return cutText(settings.value(QLatin1String("text")).toString(), kMaxTextLength);
}

QFont settingFont(const QJsonObject &settings, int pixelSize)
{
    QString family = settings.value(QLatin1String("font")).toString();
    if (family.isEmpty())
        family = QStringLiteral("Yu Gothic UI");
    QFont font(family);
    // Qt rejects pixel sizes of 0 or less, hence the floor of 1.
    font.setPixelSize(std::max(pixelSize, 1));
    font.setWeight(settings.value(QLatin1String("bold")).toBool() ? QFont::Bold : QFont::Normal);
    font.setItalic(settings.value(QLatin1String("italic")).toBool());
    return font;
}

QColor settingColor(const QJsonObject &settings)
{
    const QColor color = QColor::fromString(settings.value(QLatin1String("color")).toString(QStringLiteral("#000000")));
    return color.isValid() ? color : QColor(Qt::black);
}

// For vertical text the same values act along the column: Left is the top, Right the bottom.
enum class Align { Left, Center, Right };

Align settingAlign(const QJsonObject &settings)
{
    const QString align = settings.value(QLatin1String("align")).toString();
    if (align == QLatin1String("center"))
        return Align::Center;
    if (align == QLatin1String("right"))
        return Align::Right;
    return Align::Left;
}

// Where a line or column of `length` starts within `room`.
double alignedOffset(Align align, double room, double length)
{
    switch (align) {
    case Align::Center:
        return (room - length) / 2.0;
    case Align::Right:
        return room - length;
    case Align::Left:
        break;
    }
    return 0.0;
}

// ASCII digits alone count. Full-width digits, or a digit with a combining mark (two units), are
// not candidates for an upright pair.
bool isDigitCell(const TextCell &cell)
{
    return cell.text.size() == 1 && cell.text.at(0) >= QLatin1Char('0') && cell.text.at(0) <= QLatin1Char('9');
}

// Whether the font's own face (not a fallback face of another family) has a glyph for `c`.
bool fontHasOwnGlyph(const QFont &font, QChar c)
{
    // Without NoFontMerging Qt would also look in fallback fonts, and the answer would no longer
    // be about this face. The flag is added to the existing strategy on a copy, so the caller's
    // font stays as it was.
    QFont own(font);
    own.setStyleStrategy(QFont::StyleStrategy(own.styleStrategy() | QFont::NoFontMerging));
    return QFontMetricsF(own).inFontUcs4(c.unicode());
}

void preparePainter(QPainter &painter, const QFont &font, const QColor &color)
{
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
}

// Lays out the paragraphs first, stacking their lines on one running height `s`, then sizes the
// image and paints. The font is taken by value because letter spacing is set on it, which has to
// happen before the metrics are made so that measured widths include it.
QImage horizontalLayout(const QStringList &paragraphs, QFont font, const QColor &color, Align align,
                        double letterSpacing, double lineHeight, double paragraphSpacing, double textWidth)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    const QFontMetricsF metrics(font);
    double width = textWidth;
    if (width <= 0.0) {
        width = 1.0;
        for (const QString &paragraph : paragraphs)
            width = std::max(width, metrics.horizontalAdvance(paragraph));
    }
    // Written as a negation so that a NaN width is refused too.
    if (!(width <= kMaxTextSide))
        return {};

    QTextOption option(align == Align::Center ? Qt::AlignHCenter : align == Align::Right ? Qt::AlignRight : Qt::AlignLeft);
    option.setWrapMode(textWidth > 0.0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    layouts.reserve(size_t(paragraphs.size()));
    double s = 0.0;
    for (const QString &paragraph : paragraphs) {
        auto layout = std::make_unique<QTextLayout>(paragraph, font);
        layout->setTextOption(option);
        layout->beginLayout();
        bool tooTall = false;
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            // `s` runs on across paragraphs, so line positions are already relative to the whole
            // text; that is why the layouts are later drawn from one common origin.
            line.setPosition(QPointF(0.0, s));
            s += line.height() * lineHeight;
            // Stops as soon as the limit is passed rather than laying out the rest of an oversized
            // text.
            if (s > kMaxTextSide) {
                tooTall = true;
                break;
            }
        }
        layout->endLayout();
        if (tooTall)
            return {};
        s += paragraphSpacing;
        layouts.push_back(std::move(layout));
    }

    const double h = metrics.height();
    // Takes off the spacing after the last paragraph and swaps the last line's pitch for a full
    // line box. With h 60, lineHeight 1.2, spacing 10 and two one-line paragraphs, s is 164 and
    // the height 60 + 164 - 10 - 72 = 142: the second line starts at 82 and is 60 high.
    QImage image = textCanvas(width, std::max(h + s - paragraphSpacing - h * lineHeight, h));
    if (image.isNull())
        return image;
    QPainter painter(&image);
    preparePainter(painter, font, color);
    for (const auto &layout : layouts)
        layout->draw(&painter, QPointF(kMargin, kMargin));
    return image;
}

// Splits paragraphs into cells, groups those into columns and paints them. The font carries no
// letter spacing here, since splitTextCells adds it to the advances; setting it on the font as
// well would count it twice.
QImage verticalLayout(const QStringList &paragraphs, const QFont &font, const QColor &color, Align align, double size,
                      double letterSpacing, double lineHeight, double paragraphSpacing, double textWidth,
                      bool tateChuYoko)
{
    const QFontMetricsF metrics(font);
    QList<QList<TextCell>> cells;
    cells.reserve(paragraphs.size());
    for (const QString &paragraph : paragraphs)
        cells.append(splitTextCells(paragraph, metrics, size, letterSpacing, tateChuYoko));
    const QList<TextColumn> columns = layoutVerticalColumns(cells, textWidth, lineHeight * size, paragraphSpacing);

    // The last column is the leftmost; the layout spans from its left edge to the first column's
    // right edge.
    const double width = std::max(columns.isEmpty() ? 0.0 : columns.last().x + size, size);
    // Starting from textWidth lets short columns align within the full wrap length. A column may
    // still be longer, when its single cell exceeds textWidth.
    double height = std::max(textWidth, 1.0);
    for (const TextColumn &column : columns)
        height = std::max(height, column.length);
    QImage image = textCanvas(width, height);
    if (image.isNull())
        return image;

    QPainter painter(&image);
    preparePainter(painter, font, color);
    for (const TextColumn &column : columns) {
        // column.x counts leftwards from the first column. With size 48 and pitch 57.6, two
        // columns give width 105.6; the first is at 105.6 + 4 - 48 = 61.6 and the second at 4, the
        // margin.
        const double left = width + kMargin - size - column.x;
        double top = kMargin + alignedOffset(align, height, column.length);
        for (const TextCell &cell : column.cells) {
            drawVerticalCell(painter, cell, metrics, size, left, top);
            top += cell.advance;
        }
    }
    return image;
}

} // namespace

double jsonNumber(const QJsonObject &settings, const char *key, double fallback, double minimum, double maximum)
{
    const QJsonValue value = settings.value(QLatin1String(key));
    // A number stored as a string, such as "12", also takes the fallback, which is returned
    // without clamping.
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return fallback;
    return std::clamp(number, minimum, maximum);
}

QImage textCanvas(double width, double height)
{
    // Checked as doubles before the conversion to int below, where NaN or a huge value would be
    // undefined behaviour.
    const auto acceptable = [](double side) { return std::isfinite(side) && side >= 0.0 && side <= kMaxTextSide; };
    if (!acceptable(width) || !acceptable(height))
        return {};
    const int w = std::max(int(std::ceil(width)) + 2 * kMargin, 9);
    const int h = std::max(int(std::ceil(height)) + 2 * kMargin, 9);
    // Needed besides the side limit: two sides at the maximum make 16384 x 16384 = 2^28 pixels,
    // four times what is allowed.
    if (qint64(w) * h > kMaxTextPixels)
        return {};
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before text is blended onto
    // it.
    if (!image.isNull())
        image.fill(Qt::transparent);
    return image;
}

// Works in two passes: one cell per grapheme with its advance and break flag, then, if asked, a
// second pass that joins digit pairs. `metrics` should belong to the font later used for drawing,
// or advances and glyphs disagree.
QList<TextCell> splitTextCells(const QString &paragraph, const QFontMetricsF &metrics, double size,
                               double letterSpacing, bool tateChuYoko)
{
    QList<TextCell> cells;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, paragraph);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, paragraph);
    qsizetype start = 0;
    while (start < paragraph.size()) {
        graphemes.setPosition(start);
        qsizetype end = graphemes.toNextBoundary();
        // toNextBoundary gives -1 when there is no further boundary; taking the rest of the text
        // keeps the loop moving forward.
        if (end <= start)
            end = paragraph.size();
        TextCell cell;
        cell.text = paragraph.mid(start, end - start);
        const char32_t first = cell.text.at(0).isHighSurrogate() && cell.text.size() > 1
                                   ? QChar::surrogateToUcs4(cell.text.at(0), cell.text.at(1))
                                   : cell.text.at(0).unicode();
        // The space U+0020 lies outside the range, so it takes a full `size` like an upright
        // character.
        cell.rotated = first >= 0x21 && first <= 0x24F;
        // The floor of 1 matters for strongly negative spacing: size 48 with spacing -60 would
        // give -12 and make the column run backwards.
        cell.advance = std::max((cell.rotated ? metrics.horizontalAdvance(cell.text) : size) + letterSpacing, 1.0);
        breaks.setPosition(end);
        cell.breakAfter = breaks.isAtBoundary();
        cells.append(cell);
        start = end;
    }
    if (!tateChuYoko)
        return cells;

    // Exactly two digits in a row stand upright side by side; longer numbers stay rotated.
    QList<TextCell> merged;
    merged.reserve(cells.size());
    for (qsizetype i = 0; i < cells.size();) {
        qsizetype run = i;
        // Measures the whole run before deciding, so "123" stays three rotated cells instead of a
        // pair and a single, while "12" becomes one cell.
        while (run < cells.size() && isDigitCell(cells.at(run)))
            ++run;
        if (run - i == 2) {
            TextCell pair;
            pair.text = cells.at(i).text + cells.at(i + 1).text;
            pair.advance = std::max(size + letterSpacing, 1.0);
            pair.tcy = true;
            // The break flag of the second digit stands for the pair; the one between the digits
            // is dropped, as a cell cannot be split.
            pair.breakAfter = cells.at(i + 1).breakAfter;
            merged.append(pair);
            i = run;
        } else if (run > i) {
            for (; i < run; ++i)
                merged.append(cells.at(i));
        } else {
            merged.append(cells.at(i++));
        }
    }
    return merged;
}

// `s` is the running distance from the right edge. With pitch 60 and paragraphSpacing 10, a
// paragraph of two columns followed by one of a single column gives x = 0, 60 and 130.
QList<TextColumn> layoutVerticalColumns(const QList<QList<TextCell>> &paragraphs, double textWidth, double pitch,
                                        double paragraphSpacing)
{
    QList<TextColumn> columns;
    double s = 0.0;
    for (const QList<TextCell> &cells : paragraphs) {
        if (cells.isEmpty()) {
            TextColumn empty;
            empty.x = s;
            columns.append(empty);
            s += pitch;
        }
        for (qsizetype next = 0; next < cells.size();) {
            qsizetype end = next;
            double length = 0.0;
            // The `end == next` case takes a cell even when it alone exceeds textWidth; without it
            // the outer loop would never advance.
            while (end < cells.size()
                   && (end == next || textWidth <= 0.0 || length + cells.at(end).advance <= textWidth)) {
                length += cells.at(end).advance;
                ++end;
            }
            if (end < cells.size()) {
                // Walks back to the nearest permitted break. With advances of 10, textWidth 35 and
                // a break after the second cell, three cells fit but the column keeps two. If no
                // break is found, `end` stays and the word is cut where the room ran out.
                qsizetype pulled = end;
                while (pulled > next && !cells.at(pulled - 1).breakAfter)
                    --pulled;
                if (pulled > next)
                    end = pulled;
            }
            TextColumn column;
            column.cells = cells.mid(next, end - next);
            // Summed afresh because `length` may include cells that were just moved to the next
            // column.
            for (const TextCell &cell : std::as_const(column.cells))
                column.length += cell.advance;
            column.x = s;
            columns.append(column);
            s += pitch;
            next = end;
        }
        s += paragraphSpacing;
    }
    return columns;
}

// Chooses a replacement glyph, a turn or a shift for the cell, then draws around the cell's
// centre. `metrics` must match the painter's font, because the glyph box is measured with one and
// painted with the other.
void drawVerticalCell(QPainter &painter, const TextCell &cell, const QFontMetricsF &metrics, double size,
                      double left, double top)
{
    if (cell.text.isEmpty())
        return;
    QString text = cell.text;
    bool turned = cell.rotated;
    QPointF shift;
    // Digit pairs and longer clusters skip the substitutions, which are lists of single UTF-16
    // units.
    if (text.size() == 1) {
        const QChar c = text.at(0);
        const int form = indexIn(kPunctuation, c);
        if (form >= 0 && fontHasOwnGlyph(painter.font(), QChar(kVerticalForms[form]))) {
            text = QString(QChar(kVerticalForms[form]));
        } else {
            // Reached when no vertical form is used; a presentation form must not be turned or
            // shifted as well, since its glyph is already designed for vertical setting.
            turned = turned || indexIn(kTurned, c) >= 0;
            if (indexIn(kShifted, c) >= 0)
                shift = QPointF(0.25 * size, -0.25 * size);
        }
        if (indexIn(kSmallKana, c) >= 0)
            shift = QPointF(0.12 * size, -0.12 * size);
    }

    // The glyph's box: its advance across and the font's line box up and down, so that a glyph
    // keeps the place its font designed for it inside the em square (the vertical forms of "、。"
    // sit in the top-right corner) and rotated Latin letters share one baseline.
    const QRectF bounds = metrics.boundingRect(text);
    const QRectF glyph(0.0, bounds.top(), metrics.horizontalAdvance(text), bounds.height());
    const QRectF box(left, top, size, cell.advance);

    painter.save();
    // The shift belongs to the translation, ahead of the rotation, so it points right and up on
    // the page even for a turned glyph.
    painter.translate(box.center() + shift);
    if (turned)
        painter.rotate(90.0);
    // For a pair 60 wide in a size of 48 the factor is 0.8, applied across only, so the digits
    // keep their height.
    if (cell.tcy && glyph.width() > size)
        painter.scale(size / glyph.width(), 1.0);
    // drawText expects the baseline origin, and the box is measured from it. A box 30 wide from
    // -40 to 10 has its centre at (15, -15); drawing at (-15, 15) puts that centre on the origin.
    painter.drawText(-glyph.center(), text);
    painter.restore();
}

QImage renderTextLayout(const QJsonObject &settings)
{
    QString text = settingText(settings);
    // "\r\n" has to go first; replacing lone "\r" before it would turn one line end into two and
    // add an empty paragraph.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList paragraphs = text.split(QLatin1Char('\n'));

    const double size = jsonNumber(settings, "size", 48.0, 4.0, 2000.0);
    const double letterSpacing = jsonNumber(settings, "letterSpacing", 0.0, -200.0, 500.0);
    const double lineHeight = jsonNumber(settings, "lineHeight", 1.2, 0.5, 4.0);
    const double paragraphSpacing = jsonNumber(settings, "paragraphSpacing", 0.0, 0.0, 2000.0);
    const double textWidth = jsonNumber(settings, "textWidth", 0.0, 0.0, kMaxTextSide);
    // The font size is truncated while vertical cells keep the fraction: size 48.7 gives a
    // 48-pixel font in cells 48.7 wide.
    const QFont font = settingFont(settings, int(size));
    const QColor color = settingColor(settings);
    const Align align = settingAlign(settings);

    if (settings.value(QLatin1String("writingMode")).toString() == QLatin1String("vertical"))
        return verticalLayout(paragraphs, font, color, align, size, letterSpacing, lineHeight, paragraphSpacing,
                              textWidth, settings.value(QLatin1String("tateChuYoko")).toBool(true));
    return horizontalLayout(paragraphs, font, color, align, letterSpacing, lineHeight, paragraphSpacing, textWidth);
}

QImage renderTextLayer(const QJsonObject &settings)
{
    // jsonNumber clamps negatives to 0 here, so a negative textWidth or paragraphSpacing stays on
    // the simple path.
    if (settings.value(QLatin1String("writingMode")).toString() == QLatin1String("vertical")
        || jsonNumber(settings, "textWidth", 0.0, 0.0, kMaxTextSide) > 0.0
        || jsonNumber(settings, "paragraphSpacing", 0.0, 0.0, 2000.0) > 0.0)
        return renderTextLayout(settings);

    // This path takes whole pixel sizes only; anything else is the default.
    int size = 48;
    const QJsonValue sizeValue = settings.value(QLatin1String("size"));
    if (sizeValue.isDouble()) {
        const double requested = sizeValue.toDouble();
        // 48.5 keeps the default 48, whereas a whole number out of range is clamped: 3000 becomes
        // 2000.
        if (std::isfinite(requested) && requested == std::floor(requested))
            size = int(std::clamp(requested, 4.0, 2000.0));
    }
    QFont font = settingFont(settings, size);
    font.setLetterSpacing(QFont::AbsoluteSpacing, jsonNumber(settings, "letterSpacing", 0.0, -200.0, 500.0));
    const double lineHeight = jsonNumber(settings, "lineHeight", 1.2, 0.5, 4.0);
    const Align align = settingAlign(settings);
    const QStringList lines = settingText(settings).split(QLatin1Char('\n'));

    const QFontMetricsF metrics(font);
    // Kept from measuring so that alignment below can reuse the widths the image was sized from.
    std::vector<double> advances;
    advances.reserve(size_t(lines.size()));
    double width = 1.0;
    for (const QString &line : lines) {
        advances.push_back(metrics.horizontalAdvance(line));
        width = std::max(width, advances.back());
    }
    const double h = metrics.height();
    // split returns at least one entry, even for empty text, so the count minus one is not
    // negative. With h 60, lineHeight 1.2 and three lines the height is 60 + 72 * 2 = 204.
    QImage image = textCanvas(width, h + h * lineHeight * double(lines.size() - 1));
    if (image.isNull())
        return image;

    QPainter painter(&image);
    preparePainter(painter, font, settingColor(settings));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const double x = kMargin + alignedOffset(align, width, advances[size_t(i)]);
        // drawText places the baseline, not the top, so the ascent is added to bring the first
        // line's box to the margin.
        const double baseline = kMargin + metrics.ascent() + h * lineHeight * double(i);
        painter.drawText(QPointF(x, baseline), lines.at(i));
    }
    return image;
}

} // namespace Canvas

#pragma once

#include <QFontMetricsF>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>

class QPainter;

namespace Canvas {

// The pixels of text layers: the simple line-by-line path, and the layout of texts that need more
// than one painter pass (vertical Japanese writing in columns from right to left, wrapping at a
// fixed width, space between paragraphs). Everything here is a pure function of its arguments; it
// paints with fonts, so it runs where text layout may run (the GUI thread in the editor).

// The largest laid-out side of a text image, and the most pixels a text image may hold.
inline constexpr double kMaxTextSide = 16376.0;
inline constexpr qint64 kMaxTextPixels = qint64(1) << 26;

// One cell of vertical text: one grapheme cluster, or the two digits of an upright pair.
struct TextCell {
    QString text;
    double advance = 1.0;     // pixels along the column, at least 1
    bool rotated = false;     // drawn turned 90 degrees clockwise (Latin letters, digits, ASCII signs)
    bool tcy = false;         // two digits set upright side by side
    bool breakAfter = false;  // the column may end after this cell
};

// One laid-out column of vertical text.
struct TextColumn {
    QList<TextCell> cells;
    double length = 0.0;  // the sum of the cells' advances
    double x = 0.0;       // distance of the column from the right-hand start, in pixels
};

// The first `length` UTF-16 units of the text, one fewer when the cut would split a surrogate pair
// (a half pair would draw as a replacement glyph and spoil the stored text).
QString cutText(const QString &text, qsizetype length);

// The number under `key`: `fallback` when it is missing, not a number or not finite, otherwise the
// number clamped to minimum..maximum.
double jsonNumber(const QJsonObject &settings, const char *key, double fallback, double minimum, double maximum);

// A transparent premultiplied image of ceil(width) + 8 by ceil(height) + 8 pixels (each side at
// least 9): the laid-out text with a 4-pixel margin. Null when either value is not finite,
// negative or above kMaxTextSide, or when the image would hold more than kMaxTextPixels pixels.
QImage textCanvas(double width, double height);

// The cells of one paragraph of vertical text, from the metrics of the font without letter
// spacing: one cell per grapheme cluster; Latin (first code point U+0021..U+024F) is rotated with
// its own advance, everything else is upright with the advance `size`; `letterSpacing` is added to
// every advance (at least 1 remains). With `tateChuYoko`, a run of exactly two ASCII digits becomes
// one upright cell. breakAfter follows the Unicode line-breaking rules.
QList<TextCell> splitTextCells(const QString &paragraph, const QFontMetricsF &metrics, double size,
                               double letterSpacing, bool tateChuYoko);

// The columns of vertical text, paragraph by paragraph: a column takes cells while its length
// stays within `textWidth` (0 = no limit; the first cell is always taken); when cells remain, its
// end moves back to just after the last cell that allows a break (when there is one). Each column
// is `pitch` further left than the one before, each paragraph `paragraphSpacing` more; an empty
// paragraph keeps an empty column.
QList<TextColumn> layoutVerticalColumns(const QList<QList<TextCell>> &paragraphs, double textWidth, double pitch,
                                        double paragraphSpacing);

// Draws one vertical cell in the box of width `size` and height cell.advance whose top-left is
// (left, top), with the painter's font, pen and hints. Punctuation takes the font's vertical
// presentation form when the font itself (not a fallback face) has one; otherwise brackets and
// dashes are turned and "、。，．" moved a quarter of the size right and up; small kana move 0.12 of
// the size right and up. The glyph's box (its advance across, the font's line box up and down) is
// centred on the cell; rotated cells turn about that centre; an upright digit pair wider than
// `size` is squeezed to it.
void drawVerticalCell(QPainter &painter, const TextCell &cell, const QFontMetricsF &metrics, double size,
                      double left, double top);

// The text of a text layer's settings laid out horizontally with Qt's text layout (wrapping at
// "textWidth" when it is above 0, "paragraphSpacing" after each paragraph) or, with "writingMode"
// "vertical", in columns from right to left; a transparent premultiplied image with a 4-pixel
// margin. A null image means the text is too large (a side above kMaxTextSide, an area above
// kMaxTextPixels) or could not be allocated; the caller reports it.
QImage renderTextLayout(const QJsonObject &settings);

// The pixels of a text layer from its settings: vertical, wrapped or paragraph-spaced text goes to
// renderTextLayout; any other is drawn line by line (split at line feeds) at the whole-number
// "size" (48 when it is not one), on a transparent image with a 4-pixel margin. A null image means
// the text is too large (the same limits as renderTextLayout) or could not be allocated; the
// caller reports it.
QImage renderTextLayer(const QJsonObject &settings);

} // namespace Canvas

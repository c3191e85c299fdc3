// Type tool blocks of PSD text layers: the text from the text descriptor, and the size, fill colour
// and font from the engine data, a PostScript-like text that the descriptor carries as bytes.
#include "io/psdtext.h"

#include "io/psddescriptors.h"
#include "io/psdreader.h"

#include <QColor>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

int fontSizeFromPoints(double pixels)
{
    if (!(pixels >= 4)) // also NaN, from an infinite scale times 0
        return 4;
    if (pixels > 2000)
        return 2000;
    return int(std::clamp(std::lround(pixels), 4L, 2000L));
}

int colourByte(double unit)
{
    return int(std::lround(std::clamp(unit, 0.0, 1.0) * 255));
}

// The bytes of a "(...)" string starting at `from` (just after the opening bracket), up to the
// closing bracket or the end of the data; a backslash makes the byte after it literal. *end is the
// index after the closing bracket.
QByteArray bracketedBytes(const QByteArray &data, qsizetype from, qsizetype *end)
{
    QByteArray bytes;
    qsizetype i = from;
    while (i < data.size()) {
        const char c = data.at(i++);
        if (c == ')')
            break;
        if (c == '\\') {
            if (i < data.size())
                bytes.append(data.at(i++));
            continue;
        }
        bytes.append(c);
    }
    *end = i;
    return bytes;
}

// A name written as FE FF and UTF-16 big-endian pairs (a last odd byte is ignored).
QString utf16Name(const QByteArray &bytes)
{
    if (bytes.size() < 4 || uchar(bytes.at(0)) != 0xFE || uchar(bytes.at(1)) != 0xFF)
        return QString();
    QString name;
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
        name.append(QChar(char16_t((uchar(bytes.at(i)) << 8) | uchar(bytes.at(i + 1)))));
    return name;
}

// Entry `wanted` of the font set array that starts at `from`: the wanted-th "/Name (" inside its
// brackets. Strings are skipped whole, so brackets inside names do not end the array.
QString fontSetEntry(const QByteArray &engine, qsizetype from, qint64 wanted)
{
    static const QByteArray nameTag = QByteArrayLiteral("/Name (");
    qsizetype i = engine.indexOf('[', from);
    if (i < 0)
        return QString();
    int depth = 0;
    qint64 entry = 0;
    while (i < engine.size()) {
        if (engine.at(i) == '/' && QByteArrayView(engine).sliced(i).startsWith(nameTag)) {
            qsizetype end = 0;
            const QByteArray name = bracketedBytes(engine, i + nameTag.size(), &end);
            if (entry++ == wanted)
                return utf16Name(name);
            i = end;
            continue;
        }
        const char c = engine.at(i++);
        if (c == '(') {
            bracketedBytes(engine, i, &i);
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            break;
        }
    }
    return QString();
}

// The font of the first style run. Real engine data holds other "/Name (" strings before the
// fonts (the kinsoku set comes first), so with a font set the name is that set's entry named by
// the first "/Font N"; only without a font set is the first name taken.
QString fontName(const QByteArray &engine, const QString &text)
{
    static const QByteArray nameTag = QByteArrayLiteral("/Name (");
    const qsizetype fontSet = engine.indexOf("/FontSet");
    if (fontSet < 0) {
        const qsizetype at = engine.indexOf(nameTag);
        if (at < 0)
            return QString();
        qsizetype end = 0;
        return utf16Name(bracketedBytes(engine, at + nameTag.size(), &end));
    }
    static const QRegularExpression fontIndex(QStringLiteral("/Font\\s+([0-9]+)"));
    const QRegularExpressionMatch match = fontIndex.match(text);
    qint64 wanted = 0;
    if (match.hasMatch()) {
        bool ok = false;
        wanted = match.captured(1).toLongLong(&ok);
        if (!ok)
            return QString();
    }
    return fontSetEntry(engine, fontSet, wanted);
}

} // namespace

QJsonObject parsePsdTypeTool(const QByteArray &data)
{
    PsdReader reader(data);
    if (reader.readU16() != 1)
        return QJsonObject();
    double transform[6] = {};
    for (double &value : transform)
        value = reader.readDouble();
    const double xx = transform[0];
    const double yy = transform[3];
    if (reader.readU16() != 50 || reader.readU32() != 16)
        return QJsonObject();

    QJsonObject descriptor;
    if (!readDescriptor(reader, descriptor, 0) || !descriptor.contains(QLatin1String("text")))
        return QJsonObject();

    QString text = descriptor.value(QLatin1String("text")).toString();
    text.replace(QChar(u'\r'), QChar(u'\n'));
    QJsonObject result{{QStringLiteral("text"), text}};

    const QByteArray engine =
        QByteArray::fromBase64(descriptor.value(QLatin1String("engine")).toString().toLatin1());
    const QString engineText = QString::fromLatin1(engine);

    double scale = std::sqrt(std::fabs(xx * yy));
    if (!(scale > 0))
        scale = 1;

    static const QRegularExpression fontSize(QStringLiteral("/FontSize ([0-9.]+)"));
    const QRegularExpressionMatch size = fontSize.match(engineText);
    if (size.hasMatch()) {
        bool ok = false;
        const double points = size.captured(1).toDouble(&ok);
        if (ok)
            result.insert(QStringLiteral("size"), fontSizeFromPoints(scale * points));
    }

    // Real files break these lines with newlines and tabs; single spaces match as well.
    static const QRegularExpression fillColour(
        QStringLiteral("/FillColor\\s*<<\\s*/Type\\s+1\\s*/Values\\s*\\[\\s*([0-9.]+)\\s+([0-9.]+)\\s+([0-9.]+)\\s+([0-9.]+)"));
    const QRegularExpressionMatch colour = fillColour.match(engineText);
    if (colour.hasMatch()) {
        bool okRed = false;
        bool okGreen = false;
        bool okBlue = false;
        const double red = colour.captured(2).toDouble(&okRed);
        const double green = colour.captured(3).toDouble(&okGreen);
        const double blue = colour.captured(4).toDouble(&okBlue);
        if (okRed && okGreen && okBlue)
            result.insert(QStringLiteral("color"),
                          QColor(colourByte(red), colourByte(green), colourByte(blue)).name(QColor::HexArgb));
    }

    const QString font = fontName(engine, engineText);
    if (!font.isEmpty())
        result.insert(QStringLiteral("font"), font);
    return result;
}

} // namespace Canvas

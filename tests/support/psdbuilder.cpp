/*
 * Builds Photoshop files in memory, byte by byte. The Bytes writer appends big-endian values and
 * returns itself for chaining. Helpers turn pictures, masks, groups and text into Record, Channel,
 * Block and Item values whose data is already encoded, and build() lays the header, sections and
 * records out in file order. Lengths are counted from the finished bytes unless the File, Record,
 * Channel or Block carries a length of its own, which is then written while the data stays as it
 * is. Nothing checks that the parts agree, so malformed files can be described too.
 */
#include "psdbuilder.h"

#include <QStringList>

#include <zlib.h>

#include <bit>
#include <cstring>

namespace PsdBuilder {

Bytes &Bytes::u8(int value)
{
    data.append(char(value & 0xFF));
    return *this;
}

// Keeps the low 16 bits, so a negative number comes out in two's complement: -2 is written as FF
// FE.
Bytes &Bytes::u16(int value)
{
    data.append(char((value >> 8) & 0xFF));
    data.append(char(value & 0xFF));
    return *this;
}

Bytes &Bytes::u32(quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        data.append(char((value >> shift) & 0xFF));
    return *this;
}

// The IEEE 754 bits with the high word first: 1.0 becomes 3F F0 and six zero bytes.
Bytes &Bytes::f64(double value)
{
    const quint64 bits = std::bit_cast<quint64>(value);
    u32(quint32(bits >> 32));
    return u32(quint32(bits));
}

Bytes &Bytes::raw(const QByteArray &bytes)
{
    data.append(bytes);
    return *this;
}

Bytes &Bytes::zeros(int count)
{
    data.append(QByteArray(count, '\0'));
    return *this;
}

// The count is in UTF-16 units, so a character outside the basic plane counts as two. No
// terminator is added; a caller that needs one puts it into the text, as textItem does.
Bytes &Bytes::unicode(const QString &text)
{
    u32(quint32(text.size()));
    for (QChar c : text)
        u16(c.unicode());
    return *this;
}

// A four-byte id is marked by length 0, other ids by their real length: "Txt " gets 0, "warpStyle"
// gets 9.
Bytes &Bytes::id(const QByteArray &id)
{
    u32(id.size() == 4 ? 0 : quint32(id.size()));
    return raw(id);
}

// PackBits for one row, as a chain of runs and literals. AAABC becomes FE 41 (repeat three times),
// then 01 42 43 (two bytes as they are). An empty row gives no bytes.
QByteArray packBits(const QByteArray &row)
{
    QByteArray out;
    qsizetype i = 0;
    while (i < row.size()) {
        qsizetype run = 1;
        // A run stops at 128 bytes, which gives the count byte -127; one more would give -128,
        // which PackBits does not use for a run.
        while (i + run < row.size() && run < 128 && row.at(i + run) == row.at(i))
            ++run;
        // A run of two saves nothing over a literal, so it is left to the literal below.
        if (run >= 3) {
            out.append(char(1 - run));
            out.append(row.at(i));
            i += run;
            continue;
        }
        // A literal up to the next run of three.
        qsizetype end = i;
        // The run at i is shorter than three here, so the literal takes at least one byte and the
        // outer loop moves on. The limit of 128 keeps the count byte at 127 or less.
        while (end < row.size() && end - i < 128) {
            if (end + 2 < row.size() && row.at(end) == row.at(end + 1) && row.at(end) == row.at(end + 2))
                break;
            ++end;
        }
        out.append(char(end - i - 1));
        out.append(row.mid(i, end - i));
        i = end;
    }
    return out;
}

QByteArray zlib(const QByteArray &bytes)
{
    // The buffer has zlib's worst-case size; compress2 then sets length to the size really used,
    // and the array is cut to it.
    uLongf length = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(length), '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(bytes.constData()),
              uLong(bytes.size()), 6);
    out.resize(qsizetype(length));
    return out;
}

// One channel as a layer stores it: the compression code, then the plane, which must hold width *
// rows bytes. A code other than 1, 2 or 3 is written as given, with the plane raw behind it.
QByteArray channelData(const QByteArray &plane, int width, int rows, int compression)
{
    Bytes out;
    out.u16(compression);
    switch (compression) {
    case 1: {
        QList<QByteArray> packed;
        for (int y = 0; y < rows; ++y)
            packed.append(packBits(plane.mid(qsizetype(y) * width, width)));
        // The packed sizes of the rows come before the first row's data, so the rows have to be
        // packed before anything of them is written.
        for (const QByteArray &row : packed)
            out.u16(int(row.size()));
        for (const QByteArray &row : packed)
            out.raw(row);
        break;
    }
    case 2:
        out.raw(zlib(plane));
        break;
    case 3: {
        // Each byte but the first of a row becomes its difference from its left neighbour, modulo
        // 256: 10 12 11 turns into 10 2 255. The differences are taken from the untouched plane,
        // and each row starts afresh.
        QByteArray delta = plane;
        for (int y = 0; y < rows; ++y)
            for (int x = width - 1; x > 0; --x) {
                const qsizetype i = qsizetype(y) * width + x;
                delta[i] = char(uchar(plane.at(i)) - uchar(plane.at(i - 1)));
            }
        out.raw(zlib(delta));
        break;
    }
    default:
        out.raw(plane);
        break;
    }
    return out.data;
}

Block luni(const QString &name)
{
    Bytes data;
    data.unicode(name);
    return Block{"luni", data.data};
}

// With a blend key the block grows from 4 to 12 bytes: the type, a signature and the key.
Block lsct(quint32 type, const QByteArray &blendKey)
{
    Bytes data;
    data.u32(type);
    if (!blendKey.isEmpty())
        data.raw("8BIM").raw(blendKey);
    return Block{"lsct", data.data};
}

// Twenty bytes: four edges, the colour, the flags and two of padding. The far edges are exclusive,
// while QRect::bottom() and right() are inclusive, hence the sums: top 10 with height 30 gives
// bottom 40.
QByteArray maskData(const QRect &rect, int defaultColor, int flags)
{
    Bytes data;
    data.s32(rect.top()).s32(rect.left()).s32(rect.top() + rect.height()).s32(rect.left() + rect.width());
    data.u8(defaultColor).u8(flags).zeros(2);
    return data.data;
}

void Record::setRect(const QRect &rect)
{
    top = rect.top();
    left = rect.left();
    bottom = rect.top() + rect.height();
    right = rect.left() + rect.width();
}

Record pixelRecord(const QImage &picture, const QPoint &at, int compression, bool grayscale)
{
    // Unpremultiplied, so the colour planes hold the full colour values beside a separate alpha.
    const QImage straight = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = straight.width();
    const int h = straight.height();
    QByteArray planes[4];
    for (QByteArray &p : planes)
        p.resize(qsizetype(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(straight.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const qsizetype i = qsizetype(y) * w + x;
            planes[0][i] = char(qAlpha(line[x]));
            planes[1][i] = char(qRed(line[x]));
            planes[2][i] = char(qGreen(line[x]));
            planes[3][i] = char(qBlue(line[x]));
        }
    }
    Record record;
    record.setRect(QRect(at, straight.size()));
    // The planes lie in the order alpha, red, green, blue, and c - 1 gives their ids -1, 0, 1, 2.
    // A greyscale record takes the first two, so red serves as the grey value and the picture
    // should be grey already.
    const int count = grayscale ? 2 : 4;
    for (int c = 0; c < count; ++c)
        record.channels.append(Channel{qint16(c - 1), channelData(planes[c], w, h, compression)});
    return record;
}

Record colourRecord(const QRect &rect, const QColor &colour, int compression)
{
    QImage picture(rect.size(), QImage::Format_ARGB32);
    picture.fill(colour);
    return pixelRecord(picture, rect.topLeft(), compression);
}

// The callback gets coordinates counted from the corner of the rectangle, not from that of the
// document. The rectangle itself is not stored here: the record also needs maskData() of the same
// rectangle in its mask.
Channel maskChannel(const QRect &rect, int compression, quint8 (*value)(int x, int y))
{
    QByteArray p(qsizetype(rect.width()) * rect.height(), '\0');
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            p[qsizetype(y) * rect.width() + x] = char(value(x, y));
    return Channel{-2, channelData(p, rect.width(), rect.height(), compression)};
}

// Records run from the bottom layer to the top, so this one goes before the group's members and
// groupStart() after them.
Record groupEnd()
{
    Record record;
    record.name = "</Layer group>";
    record.blocks.append(lsct(3));
    return record;
}

Record groupStart(const QByteArray &name, bool closed, const QByteArray &sectionBlendKey)
{
    Record record;
    record.name = name;
    record.blendKey = "pass";
    record.blocks.append(lsct(closed ? 2 : 1, sectionBlendKey));
    return record;
}

namespace {

// One layer record without its pixels. The variable part is built first because its length stands
// in front of it.
QByteArray recordBytes(const Record &record)
{
    Bytes extra;
    extra.u32(record.maskLength.value_or(quint32(record.mask.size()))).raw(record.mask);
    extra.u32(0); // blending ranges
    QByteArray name = record.name.left(255);
    extra.u8(int(name.size())).raw(name);
    // The length byte and the name together fill a multiple of four: "</Layer group>" takes 1 + 14
    // bytes and gets one zero.
    extra.zeros(int((4 - (1 + name.size()) % 4) % 4));
    // Keys are padded with spaces or cut to four bytes, so an odd key cannot shift the fields
    // behind it.
    for (const Block &block : record.blocks)
        extra.raw(block.signature).raw(block.key.leftJustified(4, ' ', true))
            .u32(block.length.value_or(quint32(block.data.size()))).raw(block.data);

    Bytes out;
    out.s32(record.top).s32(record.left).s32(record.bottom).s32(record.right);
    out.u16(int(record.channels.size()));
    for (const Channel &channel : record.channels)
        out.u16(quint16(channel.id)).u32(channel.length.value_or(quint32(channel.data.size())));
    out.raw(record.signature).raw(record.blendKey.leftJustified(4, ' ', true));
    out.u8(record.opacity).u8(record.clipping).u8(record.flags).u8(0);
    out.u32(record.extraLength.value_or(quint32(extra.data.size()))).raw(extra.data);
    return out.data;
}

} // namespace

QByteArray build(const File &file)
{
    Bytes out;
    out.raw("8BPS").u16(file.version).zeros(6);
    out.u16(file.channels).u32(quint32(file.height)).u32(quint32(file.width)).u16(file.depth).u16(file.mode);
    out.u32(file.colourModeLength.value_or(quint32(file.colourModeData.size()))).raw(file.colourModeData);
    out.u32(file.imageResourcesLength.value_or(quint32(file.imageResources.size()))).raw(file.imageResources);

    if (file.layerSection) {
        Bytes info;
        const int count = file.layerCount.value_or(int(file.records.size()));
        // A negative count goes out in two's complement, 3 as FF FD; it marks the first alpha
        // channel of the composite as the transparency of the merged picture.
        info.u16(quint16(file.negativeCount ? -count : count));
        for (const Record &record : file.records)
            info.raw(recordBytes(record));
        // The pixels follow after the last record, in the same order of records and channels. A
        // reader finds them by adding up the channel lengths, so this order must match
        // recordBytes().
        for (const Record &record : file.records)
            for (const Channel &channel : record.channels)
                info.raw(channel.data);
        // The padding is added before the length is taken, so the length written below is even and
        // includes it.
        if (info.data.size() % 2)
            info.u8(0);
        Bytes section;
        section.u32(quint32(info.data.size())).raw(info.data);
        section.u32(0); // global layer mask information
        out.u32(file.layerSectionLength.value_or(quint32(section.data.size()))).raw(section.data);
    } else {
        out.u32(0);
    }

    if (file.composite)
        out.raw(*file.composite);
    else
        out.u16(0).zeros(file.channels * file.width * file.height);
    return out.data;
}

// The merged picture has a single compression code in front, unlike layers, where each channel has
// its own. Codes other than 1 are written with raw planes behind them.
QByteArray composite(const QList<QByteArray> &planes, int width, int height, int compression)
{
    Bytes out;
    out.u16(compression);
    if (compression == 1) {
        QList<QByteArray> rows;
        for (const QByteArray &p : planes)
            for (int y = 0; y < height; ++y)
                rows.append(packBits(p.mid(qsizetype(y) * width, width)));
        // The sizes of the rows of all planes come first, plane after plane, and then the packed
        // rows in the same order.
        for (const QByteArray &row : rows)
            out.u16(int(row.size()));
        for (const QByteArray &row : rows)
            out.raw(row);
    } else {
        for (const QByteArray &p : planes)
            out.raw(p);
    }
    return out.data;
}

QByteArray plane(int width, int height, quint8 value)
{
    return QByteArray(qsizetype(width) * height, char(value));
}

// The leading string is an empty class name: one unit, which is the zero. Each item is its key,
// its type and data that must already be encoded for that type.
QByteArray descriptor(const QList<Item> &items, const QByteArray &classId)
{
    Bytes out;
    out.unicode(QString(QChar(u'\0'))).id(classId).u32(quint32(items.size()));
    for (const Item &item : items)
        out.id(item.key).raw(item.type).raw(item.data);
    return out.data;
}

Item textItem(const QByteArray &key, const QString &text)
{
    Bytes data;
    data.unicode(text + QChar(u'\0')); // real files end their strings with a zero unit
    return Item{key, "TEXT", data.data};
}

Item engineItem(const QByteArray &engineData)
{
    Bytes data;
    data.u32(quint32(engineData.size())).raw(engineData);
    return Item{"EngineData", "tdta", data.data};
}

// A string as engine data holds it between parentheses: a byte order mark, then big-endian UTF-16.
QByteArray engineName(const QString &name)
{
    QByteArray bytes("\xFE\xFF");
    for (QChar c : name) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    QByteArray escaped;
    // Escaping goes by byte, not by character, since either half of a unit can look like a
    // delimiter: U+5C0F becomes 5C 5C 0F.
    for (char c : bytes) {
        if (c == '(' || c == ')' || c == '\\')
            escaped.append('\\');
        escaped.append(c);
    }
    return escaped;
}

namespace {

// Fixed notation with five decimals, so no exponent can appear: 12 gives 12.00000.
QByteArray number(double value)
{
    return QByteArray::number(value, 'f', 5);
}

// The indent goes before each line, so the same sheet fits the style run and the deeper or
// shallower resources. The leading follows from the size: 20 gives 24.00000.
QByteArray styleSheetData(const QByteArray &indent, int font, double fontSize, const QList<double> &fill)
{
    QByteArray out;
    out += indent + "/Font " + QByteArray::number(font) + "\n";
    out += indent + "/FontSize " + number(fontSize) + "\n";
    out += indent + "/FauxBold false\n" + indent + "/FauxItalic false\n" + indent + "/AutoLeading true\n";
    out += indent + "/Leading " + number(fontSize * 1.2) + "\n";
    out += indent + "/FillColor\n" + indent + "<<\n" + indent + "\t/Type 1\n" + indent + "\t/Values [ ";
    for (double v : fill)
        out += number(v) + " ";
    out += "]\n" + indent + ">>\n";
    out += indent + "/StrokeColor\n" + indent + "<<\n" + indent + "\t/Type 1\n" + indent
           + "\t/Values [ 1.0 0.0 0.0 0.0 ]\n" + indent + ">>\n";
    return out;
}

QByteArray fontSet(const QByteArray &indent, const QStringList &fonts)
{
    QByteArray out = indent + "/FontSet [\n";
    for (const QString &font : fonts) {
        out += indent + "<<\n" + indent + "\t/Name (" + engineName(font) + ")\n" + indent + "\t/Script 0\n" + indent
               + "\t/FontType 1\n" + indent + "\t/Synthetic 0\n" + indent + ">>\n";
    }
    return out + indent + "]\n";
}

// These entries have a /Name too, and realEngineData puts them before the font set, so the first
// /Name in the resources is not a font.
QByteArray kinsokuSet(const QByteArray &indent)
{
    QByteArray out = indent + "/KinsokuSet [\n";
    for (const char *name : {"PhotoshopKinsokuHard", "PhotoshopKinsokuSoft"}) {
        out += indent + "<<\n" + indent + "\t/Name (" + engineName(QString::fromLatin1(name)) + ")\n" + indent
               + "\t/NoStart (" + engineName(QStringLiteral("、。）")) + ")\n" + indent + "\t/Keep ("
               + engineName(QStringLiteral("―‥")) + ")\n" + indent + ">>\n";
    }
    return out + indent + "]\n";
}

} // namespace

// The arguments for size, fill and font go into the one style run; its length 5 matches the fixed
// text of four characters and a carriage return. An empty default style sheet stands before that
// run, so a reader must not stop at the first /StyleSheetData.
QByteArray realEngineData(double fontSize, const QList<double> &fillColor, const QStringList &fonts, int fontIndex)
{
    QByteArray out = "\n\n<<\n\t/EngineDict\n\t<<\n\t\t/Editor\n\t\t<<\n\t\t\t/Text (" + engineName(QStringLiteral("テキスト\r"))
                     + ")\n\t\t>>\n";
    out += "\t\t/ParagraphRun\n\t\t<<\n\t\t\t/DefaultRunData\n\t\t\t<<\n\t\t\t\t/ParagraphSheet\n\t\t\t\t<<\n"
           "\t\t\t\t\t/DefaultStyleSheet 0\n\t\t\t\t\t/Properties\n\t\t\t\t\t<<\n\t\t\t\t\t>>\n\t\t\t\t>>\n"
           "\t\t\t>>\n\t\t\t/RunLengthArray [ 5 ]\n\t\t\t/IsJoinable 1\n\t\t>>\n";
    out += "\t\t/StyleRun\n\t\t<<\n\t\t\t/DefaultRunData\n\t\t\t<<\n\t\t\t\t/StyleSheet\n\t\t\t\t<<\n"
           "\t\t\t\t\t/StyleSheetData\n\t\t\t\t\t<<\n\t\t\t\t\t>>\n\t\t\t\t>>\n\t\t\t>>\n"
           "\t\t\t/RunArray [\n\t\t\t<<\n\t\t\t\t/StyleSheet\n\t\t\t\t<<\n\t\t\t\t\t/StyleSheetData\n\t\t\t\t\t<<\n";
    out += styleSheetData("\t\t\t\t\t\t", fontIndex, fontSize, fillColor);
    out += "\t\t\t\t\t>>\n\t\t\t\t>>\n\t\t\t>>\n\t\t\t]\n\t\t\t/RunLengthArray [ 5 ]\n\t\t\t/IsJoinable 2\n\t\t>>\n"
           "\t\t/GridInfo\n\t\t<<\n\t\t\t/GridIsOn false\n\t\t>>\n\t\t/AntiAlias 4\n\t>>\n";
    // Written twice below, under /ResourceDict and /DocumentResources. The normal style sheet in
    // it has font 0 and size 12 whatever the arguments are, so a search for the last /FontSize
    // would find the wrong one.
    const QByteArray resources = kinsokuSet("\t\t")
                                 + "\t\t/MojiKumiSet [\n\t\t<<\n\t\t\t/InternalName ("
                                 + engineName(QStringLiteral("Photoshop6MojiKumiSet1"))
                                 + ")\n\t\t>>\n\t\t]\n\t\t/TheNormalStyleSheet 0\n\t\t/TheNormalParagraphSheet 0\n"
                                   "\t\t/ParagraphSheetSet [\n\t\t<<\n\t\t\t/Name ("
                                 + engineName(QStringLiteral("Normal RGB"))
                                 + ")\n\t\t\t/DefaultStyleSheet 0\n\t\t>>\n\t\t]\n\t\t/StyleSheetSet [\n\t\t<<\n"
                                   "\t\t\t/Name ("
                                 + engineName(QStringLiteral("Normal RGB")) + ")\n\t\t\t/StyleSheetData\n\t\t\t<<\n"
                                 + styleSheetData("\t\t\t\t", 0, 12, {1, 0, 0, 0}) + "\t\t\t>>\n\t\t>>\n\t\t]\n"
                                 + fontSet("\t\t", fonts) + "\t\t/SuperscriptSize .583\n\t\t/SuperscriptPosition .333\n";
    out += "\t/ResourceDict\n\t<<\n" + resources + "\t>>\n";
    out += "\t/DocumentResources\n\t<<\n" + resources + "\t>>\n>>";
    return out;
}

// The transform is six doubles, with xx and yy as scales, no shear, and a move by 10 and 20. Font
// sizes in the engine data are separate from it: size 12 with yy 2 shows as 24.
QByteArray typeTool(const QByteArray &textDescriptor, double xx, double yy)
{
    Bytes out;
    out.u16(1).f64(xx).f64(0).f64(0).f64(yy).f64(10).f64(20);
    out.u16(50).u32(16).raw(textDescriptor);
    // The warp that follows the text: version 1, descriptor version 16, an unwarped style, bounds.
    out.u16(1).u32(16).raw(descriptor({Item{"warpStyle", "enum", Bytes().id("warpStyle").id("warpNone").data}}, "warp"));
    out.f64(0).f64(0).f64(100).f64(40);
    return out.data;
}

// Wraps the text and the engine data in a complete descriptor for the overload above; a test that
// needs other items passes its own descriptor there.
QByteArray typeTool(const QString &text, const QByteArray &engineData, double xx, double yy)
{
    const QByteArray textDescriptor = descriptor(
        {textItem("Txt ", text), Item{"textGridding", "enum", Bytes().id("textGridding").id("None").data},
         Item{"Ornt", "enum", Bytes().id("Ornt").id("Hrzn").data},
         Item{"AntA", "enum", Bytes().id("Annt").id("antiAliasSharp").data},
         Item{"TextIndex", "long", Bytes().s32(0).data}, engineItem(engineData)},
        "TxLr");
    return typeTool(textDescriptor, xx, yy);
}

} // namespace PsdBuilder

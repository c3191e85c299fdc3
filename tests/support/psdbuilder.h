#pragma once

// Builds PSD files byte by byte for the reader's tests and the fuzzers' seeds: a header, layer
// records with channels in any compression, additional-information blocks and a composite, with
// every length overridable so that damaged files are as easy to write as sound ones.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace PsdBuilder {

// Big-endian bytes.
class Bytes {
public:
    Bytes &u8(int value);
    Bytes &u16(int value);
    Bytes &u32(quint32 value);
    Bytes &s32(qint32 value) { return u32(quint32(value)); }
    Bytes &f64(double value);
    Bytes &raw(const QByteArray &bytes);
    Bytes &zeros(int count);
    // A descriptor string: u32 count of UTF-16 units, then the units.
    Bytes &unicode(const QString &text);
    // A descriptor ID: u32 0 and the four bytes, or u32 length and the bytes.
    Bytes &id(const QByteArray &id);

    QByteArray data;
};

// One plane compressed as a channel's data (its 2-byte compression field first). Compression 0
// raw, 1 PackBits with a row table, 2 zlib, 3 zlib of the per-row byte differences; any other
// value writes that compression field followed by the raw bytes.
QByteArray channelData(const QByteArray &plane, int width, int rows, int compression);
// One row in PackBits (runs of three or more equal bytes repeat, the rest are literals).
QByteArray packBits(const QByteArray &row);
// zlib (deflate with the zlib header and checksum).
QByteArray zlib(const QByteArray &bytes);

struct Channel {
    qint16 id = 0;
    QByteArray data;                  // the whole channel data, compression field included
    std::optional<quint32> length;    // the length the record declares; the data's size when unset
};

struct Block {
    QByteArray key;
    QByteArray data;
    QByteArray signature = "8BIM";
    std::optional<quint32> length;    // the declared length; the data's size when unset
};

Block luni(const QString &name);
Block lsct(quint32 type, const QByteArray &blendKey = QByteArray());

// The layer mask data of a record: a 20-byte rectangle, default colour and flags.
QByteArray maskData(const QRect &rect, int defaultColor = 255, int flags = 0);

struct Record {
    qint32 top = 0;
    qint32 left = 0;
    qint32 bottom = 0;
    qint32 right = 0;
    QList<Channel> channels;
    QByteArray signature = "8BIM";
    QByteArray blendKey = "norm";
    int opacity = 255;
    int clipping = 0;
    int flags = 0;
    QByteArray mask;                  // the layer mask data (empty: length 0)
    QByteArray name;                  // Latin-1 bytes
    QList<Block> blocks;
    std::optional<quint32> extraLength;
    std::optional<quint32> maskLength;

    void setRect(const QRect &rect);
};

// A layer of the given straight-alpha picture at `at`: channels -1, 0, 1, 2 (grayscale: -1, 0 of
// the red values) in one compression.
Record pixelRecord(const QImage &picture, const QPoint &at, int compression = 0, bool grayscale = false);
// A layer of one colour.
Record colourRecord(const QRect &rect, const QColor &colour, int compression = 0);
// A layer mask channel (-2) over `rect` filled by `value(x, y)` in mask coordinates.
Channel maskChannel(const QRect &rect, int compression, quint8 (*value)(int x, int y));
// A group: the bounding divider below its children and the folder record above them.
Record groupEnd();
Record groupStart(const QByteArray &name, bool closed = false, const QByteArray &sectionBlendKey = "pass");

struct File {
    int version = 1;
    int channels = 3;
    int width = 8;
    int height = 8;
    int depth = 8;
    int mode = 3;
    QByteArray colourModeData;
    QByteArray imageResources;
    QList<Record> records;
    bool negativeCount = false;
    std::optional<int> layerCount;            // the stored count; the records' count when unset
    std::optional<quint32> layerSectionLength; // the declared length of the layer and mask section
    std::optional<quint32> colourModeLength;
    std::optional<quint32> imageResourcesLength;
    bool layerSection = true;                 // false: a section length of 0
    // The composite's compression field and data as given (empty: none at all); all-zero raw
    // planes when unset.
    std::optional<QByteArray> composite;
};

QByteArray build(const File &file);

// A composite of planes of width × height bytes each: raw (0) or PackBits with a row table (1).
QByteArray composite(const QList<QByteArray> &planes, int width, int height, int compression);
// width × height bytes of the value.
QByteArray plane(int width, int height, quint8 value);

// ---- descriptors and type tool blocks ----

// A descriptor: class name, class ID, count and the items as given (key ID, type, data).
struct Item {
    QByteArray key;
    QByteArray type;
    QByteArray data;
};
QByteArray descriptor(const QList<Item> &items, const QByteArray &classId = "null");
Item textItem(const QByteArray &key, const QString &text);
Item engineItem(const QByteArray &engineData);

// Engine data in the layout real files have: tabs and newlines between the tokens, the kinsoku set
// and the style sheets (with a font and size of their own) before the font set, which is written
// twice (resources and document resources) as real files do. fontIndex is the first style run's
// font; fillColor is alpha, red, green, blue in 0..1.
QByteArray realEngineData(double fontSize, const QList<double> &fillColor, const QStringList &fonts, int fontIndex);
// A name in engine-data form: FE FF and UTF-16 big-endian, brackets and backslashes escaped.
QByteArray engineName(const QString &name);

// A type tool block: version 1, the transform, text version 50, descriptor version 16, the text
// descriptor, then the warp descriptor and bounds real files carry after it.
QByteArray typeTool(const QByteArray &textDescriptor, double xx = 1, double yy = 1);
QByteArray typeTool(const QString &text, const QByteArray &engineData, double xx = 1, double yy = 1);

} // namespace PsdBuilder

// Exif blocks in both directions: the orientation read from the first directory, the description
// and software written into one, and the block put into a JPEG file.
#include "io/exif.h"

#include <QList>
#include <QTransform>

#include <webp/mux.h>

#include <algorithm>

namespace Canvas {

namespace {

// Reading goes through a TIFF cursor that answers out-of-range reads with 0, so damaged input ends
// as orientation 1 instead of an error. Writing goes the other way: a little-endian block is
// assembled in memory without the JPEG prefix, and then either wrapped in a JPEG segment, which
// adds the prefix, or handed to libwebp's muxer as it is. Both embedding functions return an empty
// array on failure, so callers must check for that before writing.
constexpr quint16 kOrientationTag = 0x0112;
constexpr quint16 kImageDescriptionTag = 0x010e;
constexpr quint16 kSoftwareTag = 0x0131;
constexpr quint16 kShort = 3;
constexpr quint16 kLong = 4;
constexpr quint16 kAscii = 2;

// The explicit length keeps the two trailing zero bytes, which a length taken from a C string
// would drop.
const QByteArrayView kJpegExifPrefix("Exif\0\0", 6);

// Reads integers of a TIFF structure in its own byte order; every read is checked against the end.
class TiffCursor
{
public:
    explicit TiffCursor(QByteArrayView bytes) : m_bytes(bytes)
    {
        if (bytes.size() < 8)
            return;
        if (bytes.startsWith("II"))
            m_little = true;
        else if (!bytes.startsWith("MM"))
            return;
        // The byte order has to be settled first, because u16 already depends on it.
        m_valid = u16(2) == 42;
    }

    bool valid() const { return m_valid; }
    qsizetype size() const { return m_bytes.size(); }

    // A zero may be stored data or a failed read; exifOrientation rejects it as a directory offset
    // and as an orientation alike.
    quint32 u16(qsizetype at) const
    {
        if (at < 0 || at + 2 > m_bytes.size())
            return 0;
        // Going through quint8 keeps bytes from 0x80 up from being sign-extended into the upper
        // bits.
        const auto a = quint32(quint8(m_bytes[at])), b = quint32(quint8(m_bytes[at + 1]));
        return m_little ? a | b << 8 : a << 8 | b;
    }

    quint32 u32(qsizetype at) const
    {
        if (at < 0 || at + 4 > m_bytes.size())
            return 0;
        return m_little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }

private:
    QByteArrayView m_bytes;
    bool m_little = false;
    bool m_valid = false;
};

void appendLe16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void appendLe32(QByteArray &out, quint32 v)
{
    appendLe16(out, v & 0xffff);
    appendLe16(out, v >> 16);
}

} // namespace

int exifOrientation(QByteArrayView exif)
{
    if (exif.startsWith(kJpegExifPrefix))
        exif = exif.sliced(kJpegExifPrefix.size());
    const TiffCursor tiff(exif);
    if (!tiff.valid())
        return 1;
    // Held in 64 bits so that adding to an offset near the 32-bit maximum cannot wrap past the
    // bounds checks.
    const qint64 directory = tiff.u32(4);
    if (directory < 8 || directory + 2 > tiff.size())
        return 1;
    const int count = int(tiff.u16(directory));
    for (int i = 0; i < count; ++i) {
        // Entries are 12 bytes after a 2-byte count: with the directory at 8, entry 1 starts at 8
        // + 2 + 12 = 22.
        const qint64 entry = directory + 2 + 12 * qint64(i);
        if (entry + 12 > tiff.size())
            break;
        if (tiff.u16(entry) != kOrientationTag)
            continue;
        const quint32 type = tiff.u16(entry + 2);
        if (tiff.u32(entry + 4) < 1)
            return 1;
        quint32 value = 0;
        // A SHORT fills the first two bytes of the 4-byte value field. Read as 32 bits in a
        // big-endian file, orientation 6 would come out as 6 << 16.
        if (type == kShort)
            value = tiff.u16(entry + 8);
        else if (type == kLong)
            value = tiff.u32(entry + 8);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

QImage orientedImage(QImage image, int orientation)
{
    // Orientations 5 to 8 turn the picture a quarter clockwise first; 5 and 7 then mirror it.
    const QTransform quarter = QTransform().rotate(90);
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    // The order matters: turning and then mirroring horizontally swaps x and y, while mirroring
    // first would give orientation 7.
    case 5:
        return image.transformed(quarter).mirrored(true, false);
    case 6:
        return image.transformed(quarter);
    case 7:
        return image.transformed(quarter).mirrored(false, true);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

QByteArray exportExifBlock(const QString &software, const QString &description)
{
    QList<std::pair<quint16, QByteArray>> entries;
    if (!description.isEmpty())
        entries.append({kImageDescriptionTag, description.toUtf8()});
    // Added after the description because TIFF wants directory entries in ascending tag order.
    entries.append({kSoftwareTag, software.toUtf8()});

    QByteArray block("II*\0", 4);
    appendLe32(block, 8); // the first directory follows the header
    // Header, entry count, entries and the next-directory offset come before the values: 38 bytes
    // for two entries, 26 for one.
    const quint32 valuesAt = 8 + 2 + 12 * quint32(entries.size()) + 4;
    QByteArray values;
    appendLe16(block, quint32(entries.size()));
    for (const auto &[tag, text] : entries) {
        QByteArray value = text;
        value.append('\0');
        appendLe16(block, tag);
        appendLe16(block, kAscii);
        // The count includes the terminating zero.
        appendLe32(block, quint32(value.size()));
        // Up to four bytes sit in the entry itself, so "abc" with its zero needs no offset.
        if (value.size() <= 4) {
            value.append(QByteArray(4 - value.size(), '\0'));
            block.append(value);
        } else {
            appendLe32(block, valuesAt + quint32(values.size()));
            values.append(value);
            if (values.size() % 2)
                values.append('\0'); // values start on a word boundary
        }
    }
    appendLe32(block, 0); // no further directory
    block.append(values);
    return block;
}

QByteArray jpegWithExif(const QByteArray &jpeg, const QByteArray &exif)
{
    // The length field counts itself but not the marker, which leaves at most 65527 bytes for the
    // block.
    const qsizetype segmentLength = 2 + kJpegExifPrefix.size() + exif.size();
    if (jpeg.size() < 4 || quint8(jpeg[0]) != 0xff || quint8(jpeg[1]) != 0xd8 || segmentLength > 0xffff)
        return QByteArray();
    qsizetype at = 2;
    if (quint8(jpeg[2]) == 0xff && quint8(jpeg[3]) == 0xe0) {
        if (jpeg.size() < 6)
            return QByteArray();
        // Big-endian and counting its own two bytes: 00 10 is 16, which moves the insertion point
        // from 2 to 20.
        const qsizetype length = qsizetype(quint8(jpeg[4])) << 8 | quint8(jpeg[5]);
        if (length < 2 || at + 2 + length > jpeg.size())
            return QByteArray();
        at += 2 + length;
    }
    QByteArray out;
    out.reserve(jpeg.size() + 2 + segmentLength);
    out.append(jpeg.constData(), at);
    out.append(char(0xff));
    out.append(char(0xe1));
    out.append(char(segmentLength >> 8));
    out.append(char(segmentLength & 0xff));
    out.append(kJpegExifPrefix.data(), kJpegExifPrefix.size());
    out.append(exif);
    out.append(jpeg.constData() + at, jpeg.size() - at);
    return out;
}

QByteArray webpWithExif(const QByteArray &webp, const QByteArray &exif)
{
    const WebPData image{reinterpret_cast<const uint8_t *>(webp.constData()), size_t(webp.size())};
    // With 0 the muxer refers to the caller's bytes without copying them, so webp must outlive
    // mux.
    WebPMux *mux = WebPMuxCreate(&image, 0);
    if (!mux)
        return QByteArray();
    QByteArray out;
    const WebPData block{reinterpret_cast<const uint8_t *>(exif.constData()), size_t(exif.size())};
    WebPData assembled{nullptr, 0};
    if (WebPMuxSetChunk(mux, "EXIF", &block, 1) == WEBP_MUX_OK && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
        out = QByteArray(reinterpret_cast<const char *>(assembled.bytes), qsizetype(assembled.size));
    // The assembled bytes belong to libwebp's allocator and are freed only after the copy into
    // out; clearing the initial empty value is harmless.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

} // namespace Canvas

#pragma once

// Image file headers that announce a size and hold (almost) nothing else: enough for the size
// checks that run before any decoder, cheap for sizes no test could decode.

#include <QByteArray>
#include <QtEndian>

namespace TestSupport {

namespace HeaderBytes {

inline void le16(QByteArray &out, quint32 v)
{
    char b[2];
    qToLittleEndian(quint16(v), b);
    out.append(b, 2);
}
inline void le32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
inline void le64(QByteArray &out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}
inline void be16(QByteArray &out, quint32 v)
{
    char b[2];
    qToBigEndian(quint16(v), b);
    out.append(b, 2);
}
inline void be32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

} // namespace HeaderBytes

// SOI, a JFIF APP0, an 8 KiB APP1 (as Exif data would sit before the frame), then a baseline
// frame header of three components.
inline QByteArray jpegHeader(quint32 width, quint32 height)
{
    using namespace HeaderBytes;
    QByteArray out("\xff\xd8", 2);
    out.append("\xff\xe0", 2);
    be16(out, 16);
    out.append("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
    out.append("\xff\xe1", 2);
    be16(out, 8192);
    out.append(QByteArray(8190, 'x'));
    out.append("\xff\xff\xc0", 3); // a fill byte before the marker
    be16(out, 17);
    out.append('\x08');
    be16(out, height);
    be16(out, width);
    out.append("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return out;
}

inline QByteArray gifHeader(quint32 width, quint32 height)
{
    using namespace HeaderBytes;
    QByteArray out("GIF89a");
    le16(out, width);
    le16(out, height);
    out.append("\x80\x00\x00", 3);
    out.append(QByteArray(6, '\0')); // two colours
    return out;
}

// BITMAPINFOHEADER; a negative height means rows from the top down.
inline QByteArray bmpHeader(qint32 width, qint32 height)
{
    using namespace HeaderBytes;
    QByteArray out("BM");
    le32(out, 54);
    le32(out, 0);
    le32(out, 54);
    le32(out, 40);
    le32(out, quint32(width));
    le32(out, quint32(height));
    le16(out, 1);
    le16(out, 32);
    out.append(QByteArray(24, '\0'));
    return out;
}

// The first directory with ImageWidth and ImageLength as LONG values and BitsPerSample, in
// classic or BigTIFF form, little- or big-endian, optionally with a repeated ImageWidth.
inline QByteArray tiffHeader(quint32 width, quint32 height, bool bigTiff, bool bigEndian = false,
                             quint32 bitsPerSample = 8, quint32 repeatedWidth = 0)
{
    QByteArray out;
    const auto put = [&](quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            out.append(char((v >> shift) & 0xff));
        }
    };
    out.append(bigEndian ? "MM" : "II");
    if (bigTiff) {
        put(43, 2);
        put(8, 2);
        put(0, 2);
        put(16, 8);
        put(repeatedWidth ? 4 : 3, 8);
    } else {
        put(42, 2);
        put(8, 4);
        put(repeatedWidth ? 4 : 3, 2);
    }
    const auto entry = [&](int tag, int type, quint64 value, int valueBytes) {
        put(quint64(tag), 2);
        put(quint64(type), 2);
        put(1, bigTiff ? 8 : 4);
        put(value, valueBytes);
        out.append(QByteArray((bigTiff ? 8 : 4) - valueBytes, '\0'));
    };
    entry(256, 4, width, 4);
    entry(257, 4, height, 4);
    entry(258, 3, bitsPerSample, 2);
    if (repeatedWidth) // a second ImageWidth after the others, which readers ignore
        entry(256, 4, repeatedWidth, 4);
    put(0, bigTiff ? 8 : 4); // no next directory
    return out;
}

// An extended WebP header: the canvas size of the VP8X chunk.
inline QByteArray webpHeader(quint32 width, quint32 height)
{
    using namespace HeaderBytes;
    QByteArray out("RIFF");
    le32(out, 22);
    out.append("WEBPVP8X");
    le32(out, 10);
    le32(out, 0);
    const quint32 w = width - 1, h = height - 1;
    out.append(char(w & 0xff)).append(char((w >> 8) & 0xff)).append(char((w >> 16) & 0xff));
    out.append(char(h & 0xff)).append(char((h >> 8) & 0xff)).append(char((h >> 16) & 0xff));
    return out;
}

// An uncompressed 24-bit TGA header, rows from the top.
inline QByteArray tgaHeader(quint32 width, quint32 height)
{
    using namespace HeaderBytes;
    QByteArray out("\x00\x00\x02", 3);
    out.append(QByteArray(9, '\0'));
    le16(out, width);
    le16(out, height);
    out.append("\x18\x20", 2);
    return out;
}

} // namespace TestSupport

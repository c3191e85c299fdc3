// Image sizes from file headers: PNG, JPEG, GIF, BMP, WebP, TIFF (classic and BigTIFF) and TGA.
#include "io/imageheader.h"

#include <QBuffer>
#include <QIODevice>

#include <limits>

namespace Canvas {

namespace {

// Random reads at absolute offsets of the device; anything past its end reads as missing.
class HeaderReader {
public:
    explicit HeaderReader(QIODevice &device) : m_device(device) {}

    // Succeeds only when the whole range is present. Comparing against size minus length avoids
    // overflow from adding a huge offset taken out of a file: with 20 bytes and a length of 4,
    // offset 16 passes and 17 fails.
    bool read(qint64 offset, qint64 length, QByteArray &out) const
    {
        if (offset < 0 || length < 0 || offset > m_device.size() - length || !m_device.seek(offset))
            return false;
        out = m_device.read(length);
        return out.size() == length;
    }
    std::optional<quint64> be(qint64 offset, int bytes) const { return number(offset, bytes, true); }
    std::optional<quint64> le(qint64 offset, int bytes) const { return number(offset, bytes, false); }
    // Folds the bytes from the most significant down, so little-endian input is picked from the
    // end: the bytes 34 12 give 0x1234. Eight bytes are the most that fit the result.
    std::optional<quint64> number(qint64 offset, int bytes, bool bigEndian) const
    {
        QByteArray raw;
        if (!read(offset, bytes, raw))
            return std::nullopt;
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i) {
            // Without the cast to uchar, a byte of 0x80 or more could widen as a negative char and
            // fill the upper bits.
            const quint64 byte = uchar(raw.at(bigEndian ? i : bytes - 1 - i));
            value = (value << 8) | byte;
        }
        return value;
    }

private:
    // Held by reference, so the device must outlive the reader. Even the const reads move its
    // position.
    QIODevice &m_device;
};

DeclaredImage declared(const char *format, qint64 width, qint64 height, int bytesPerPixel = 4)
{
    DeclaredImage image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.decoderBytesPerPixel = bytesPerPixel;
    return image;
}

std::optional<DeclaredImage> readPng(const HeaderReader &in)
{
    // The signature, then IHDR as the first chunk with its fixed length of 13.
    const auto length = in.be(8, 4);
    QByteArray type;
    if (!length || *length != 13 || !in.read(12, 4, type) || type != "IHDR")
        return std::nullopt;
    // The IHDR data starts at 16, after the signature, the chunk length and the type; both sides
    // come before the depth and colour type.
    const auto width = in.be(16, 4), height = in.be(20, 4), depth = in.be(24, 1), colour = in.be(25, 1);
    if (!width || !height || !depth || !colour)
        return std::nullopt;
    DeclaredImage image = declared("png", qint64(*width), qint64(*height), *depth == 16 ? 8 : 4);
    // 8-bit RGB and RGBA become RGB32 and ARGB32; grey and palette pictures are widened later.
    image.decodesToArgb32 = *depth == 8 && (*colour == 2 || *colour == 6);
    return image;
}

std::optional<DeclaredImage> readJpeg(const HeaderReader &in)
{
    // Segments after SOI up to the first start-of-frame; APP segments (Exif, ICC) may come first.
    qint64 offset = 2;
    // Each pass expects the offset to stand on the 0xff that opens a marker. The first is at 2,
    // because the signature matched by the caller already includes that byte. The limit bounds the
    // walk through files made of tiny segments.
    for (int segments = 0; segments < 100000; ++segments) {
        auto byte = in.be(offset, 1);
        if (!byte || *byte != 0xff)
            return std::nullopt;
        // The first step leaves the opening 0xff and further ones skip padding: for ff ff c0 the
        // loop ends with the offset on c0. A run longer than the limit still ends on 0xff and is
        // refused below.
        for (int fill = 0; byte && *byte == 0xff && fill < 65536; ++fill) // fill bytes before the marker
            byte = in.be(++offset, 1);
        if (!byte || *byte == 0xff)
            return std::nullopt;
        const quint64 marker = *byte;
        ++offset;
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue; // markers without a length
        if (marker == 0xd9 || marker == 0xda)
            return std::nullopt; // the image data or its end before any frame header
        const auto length = in.be(offset, 2);
        // The length counts its own two bytes, so a smaller value is malformed and would leave the
        // walk inside the length field.
        if (!length || *length < 2)
            return std::nullopt;
        // c4, c8 and cc lie inside the start-of-frame range but do not introduce a frame header,
        // so they are skipped like other segments.
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // The offset is at the segment length here, followed by precision, height and then
            // width. The precision is read only to require that it is present.
            const auto height = in.be(offset + 3, 2), width = in.be(offset + 5, 2), precision = in.be(offset + 2, 1);
            if (!height || !width || !precision)
                return std::nullopt;
            return declared("jpeg", qint64(*width), qint64(*height), 4);
        }
        // As the length includes itself, this lands on the next marker: a length of 16 at offset 4
        // leads to 20.
        offset += qint64(*length);
    }
    return std::nullopt;
}

std::optional<DeclaredImage> readGif(const HeaderReader &in)
{
    const auto width = in.le(6, 2), height = in.le(8, 2), packed = in.le(10, 1);
    if (!width || !height || !packed)
        return std::nullopt;
    qint64 w = qint64(*width), h = qint64(*height);
    if (w > 0 && h > 0)
        return declared("gif", w, h);
    // A logical screen side of 0 takes the first frame's extent instead, as the decoder does: the
    // frame follows the global colour table and any extension blocks.
    qint64 offset = 13 + ((*packed & 0x80) ? 3 * (qint64(2) << (*packed & 7)) : 0);
    // A packed byte of 0xf7 declares 256 colours, so the walk starts at 13 + 3 * 256 = 781;
    // without the 0x80 bit it starts at 13.
    for (int blocks = 0; blocks < 100000; ++blocks) {
        const auto introducer = in.le(offset, 1);
        // Running out of data here is no failure: the screen size is still returned, with the
        // unknown side left at 0.
        if (!introducer)
            break;
        if (*introducer == 0x2c) {
            const auto left = in.le(offset + 1, 2), top = in.le(offset + 3, 2);
            const auto frameWidth = in.le(offset + 5, 2), frameHeight = in.le(offset + 7, 2);
            if (!left || !top || !frameWidth || !frameHeight)
                break;
            // Only a side that was 0 is replaced, by the frame's far edge: a frame at left 10 that
            // is 100 wide needs a width of 110.
            if (w <= 0)
                w = qint64(*left) + qint64(*frameWidth);
            if (h <= 0)
                h = qint64(*top) + qint64(*frameHeight);
            break;
        }
        if (*introducer != 0x21)
            break; // the trailer, or not a GIF block at all
        offset += 2; // introducer and label, then sub-blocks up to an empty one
        for (;;) {
            const auto length = in.le(offset, 1);
            if (!length)
                return declared("gif", w, h);
            // Steps over the length byte and its data. The empty sub-block is stepped over too, so
            // the outer loop resumes on the next introducer.
            offset += 1 + qint64(*length);
            if (*length == 0)
                break;
        }
    }
    return declared("gif", w, h);
}

std::optional<DeclaredImage> readBmp(const HeaderReader &in)
{
    const auto headerSize = in.le(14, 4);
    if (!headerSize)
        return std::nullopt;
    // The 12-byte header stores its sides as unsigned 16-bit values, unlike the larger headers
    // below.
    if (*headerSize == 12) {
        const auto width = in.le(18, 2), height = in.le(20, 2);
        if (!width || !height)
            return std::nullopt;
        return declared("bmp", qint64(*width), qint64(*height));
    }
    if (*headerSize < 16)
        return std::nullopt;
    const auto width = in.le(18, 4), height = in.le(22, 4);
    if (!width || !height)
        return std::nullopt;
    // Signed: a negative height means rows from the top down.
    const qint64 w = qint32(quint32(*width));
    // Going through qint32 restores the sign: 0xffffff38 becomes -200 and is reported as 200. The
    // 64-bit result lets even the lowest 32-bit value be negated.
    const qint64 h = qint32(quint32(*height));
    return declared("bmp", w < 0 ? -w : w, h < 0 ? -h : h);
}

std::optional<DeclaredImage> readWebp(const HeaderReader &in)
{
    QByteArray chunk;
    if (!in.read(12, 4, chunk))
        return std::nullopt;
    if (chunk == "VP8X") {
        // The extended header stores each canvas side minus one in 24 bits, so 1919 means 1920.
        const auto width = in.le(24, 3), height = in.le(27, 3);
        if (!width || !height)
            return std::nullopt;
        return declared("webp", qint64(*width) + 1, qint64(*height) + 1);
    }
    if (chunk == "VP8L") {
        const auto signature = in.le(20, 1), bits = in.le(21, 4);
        if (!signature || *signature != 0x2f || !bits)
            return std::nullopt;
        // Two 14-bit fields, each one less than the side: 0x77c27f holds 639 and 479, which gives
        // 640 x 480. The four bits above them are masked off.
        return declared("webp", qint64(*bits & 0x3fff) + 1, qint64((*bits >> 14) & 0x3fff) + 1);
    }
    if (chunk == "VP8 ") {
        QByteArray start;
        if (!in.read(23, 3, start) || start != QByteArray("\x9d\x01\x2a", 3))
            return std::nullopt;
        const auto width = in.le(26, 2), height = in.le(28, 2);
        if (!width || !height)
            return std::nullopt;
        // The top two bits of each field are a scaling hint, not size. Here the side is stored as
        // it is, with no one to add.
        return declared("webp", qint64(*width & 0x3fff), qint64(*height & 0x3fff));
    }
    return std::nullopt;
}

std::optional<DeclaredImage> readTiff(const HeaderReader &in, bool bigEndian)
{
    const auto number = [&](qint64 offset, int bytes) { return in.number(offset, bytes, bigEndian); };
    const auto version = number(2, 2);
    if (!version)
        return std::nullopt;
    // Version 43 is BigTIFF, which widens the entry count, value counts and offsets to 8 bytes; 42
    // is the classic layout.
    const bool big = *version == 43;
    if (!big && *version != 42)
        return std::nullopt;
    if (big) {
        const auto offsetSize = number(4, 2);
        if (!offsetSize || *offsetSize != 8)
            return std::nullopt;
    }
    const auto first = big ? number(8, 8) : number(4, 4);
    // Half the range leaves room for the entry arithmetic below, which adds at most 4096 entries
    // of 20 bytes to this offset.
    if (!first || *first > quint64(std::numeric_limits<qint64>::max() / 2))
        return std::nullopt;
    const qint64 ifd = qint64(*first);
    const auto count = big ? number(ifd, 8) : number(ifd, 2);
    if (!count)
        return std::nullopt;
    const int entrySize = big ? 20 : 12;
    const int countSize = big ? 8 : 2;
    const int valueSize = big ? 8 : 4;
    std::optional<quint64> width, height;
    quint64 bits = 8;
    bool bitsSeen = false;
    for (quint64 i = 0; i < std::min<quint64>(*count, 4096); ++i) {
        // In a classic file with its directory at 8, entry 1 starts at 8 + 2 + 12 = 22.
        const qint64 entry = ifd + countSize + qint64(i) * entrySize;
        const auto tag = number(entry, 2), type = number(entry + 2, 2);
        const auto values = big ? number(entry + 4, 8) : number(entry + 4, 4);
        if (!tag || !type || !values)
            return std::nullopt;
        // The first entry of a tag counts, as for the decoder; repeats are ignored.
        if ((*tag != 256 && *tag != 257 && *tag != 258) || (*tag == 256 && width) || (*tag == 257 && height)
            || (*tag == 258 && bitsSeen))
            continue;
        // SHORT, LONG or LONG8; the first value, held in the entry when it fits there.
        const int size = *type == 3 ? 2 : *type == 4 ? 4 : *type == 16 ? 8 : 0;
        // An unusable entry does not claim its tag, so a later entry with the same tag can still
        // supply the value.
        if (size == 0 || *values == 0)
            continue;
        qint64 at = entry + 4 + (big ? 8 : 4);
        // Three SHORT values take 6 bytes: too many for the 4-byte classic field, which then holds
        // their offset, but they fit the 8-byte BigTIFF field and are read in place.
        if (*values * quint64(size) > quint64(valueSize)) {
            const auto pointer = number(at, valueSize);
            if (!pointer || *pointer > quint64(std::numeric_limits<qint64>::max() / 2))
                return std::nullopt;
            at = qint64(*pointer);
        }
        const auto value = number(at, size);
        if (!value)
            return std::nullopt;
        if (*tag == 256)
            width = value;
        else if (*tag == 257)
            height = value;
        else {
            // With one bit depth per sample, only the first sample's depth is kept. Without this
            // tag the default of 8 leads to 4 bytes per pixel.
            bits = *value;
            bitsSeen = true;
        }
    }
    if (!width || !height)
        return std::nullopt;
    const int bytesPerPixel = bits > 16 ? 16 : bits > 8 ? 8 : 4;
    // A LONG8 side can exceed qint64; clamping keeps the result positive, so it still reads as
    // oversized and not as negative.
    return declared("tiff", qint64(std::min<quint64>(*width, 0xffffffffu)),
                    qint64(std::min<quint64>(*height, 0xffffffffu)), bytesPerPixel);
}

std::optional<DeclaredImage> readTga(const HeaderReader &in)
{
    const auto type = in.le(2, 1), width = in.le(12, 2), height = in.le(14, 2);
    if (!type || !width || !height)
        return std::nullopt;
    const quint64 t = *type;
    // With no signature to match, the image type is the only plausibility check: 1 to 3 are
    // uncompressed, 9 to 11 run-length encoded.
    if (t != 1 && t != 2 && t != 3 && t != 9 && t != 10 && t != 11)
        return std::nullopt;
    return declared("tga", qint64(*width), qint64(*height));
}

} // namespace

std::optional<DeclaredImage> readDeclaredImage(QIODevice &device, bool tgaByName)
{
    // The readers jump to absolute offsets, which a sequential device cannot do.
    if (!device.isOpen() || !device.isReadable() || device.isSequential())
        return std::nullopt;
    const qint64 position = device.pos();
    const HeaderReader in(device);
    QByteArray magic;
    // A file shorter than 12 bytes leaves this empty, so no signature matches. The ignored result
    // is harmless to the TGA branch, which checks its own reads.
    in.read(0, 12, magic);
    std::optional<DeclaredImage> result;
    if (magic.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        result = readPng(in);
    else if (magic.startsWith(QByteArray("\xff\xd8\xff", 3)))
        result = readJpeg(in);
    else if (magic.startsWith("GIF87a") || magic.startsWith("GIF89a"))
        result = readGif(in);
    else if (magic.startsWith("BM"))
        result = readBmp(in);
    else if (magic.startsWith("RIFF") && magic.mid(8, 4) == "WEBP")
        result = readWebp(in);
    else if (magic.startsWith("II"))
        result = readTiff(in, false);
    else if (magic.startsWith("MM"))
        result = readTiff(in, true);
    else if (tgaByName)
        result = readTga(in);
    // Reached after a failed parse as well, since the format readers return their result here
    // instead of leaving early.
    device.seek(position);
    return result;
}

std::optional<DeclaredImage> readDeclaredImage(const QByteArray &bytes, bool tgaByName)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readDeclaredImage(buffer, tgaByName);
}

qint64 imageBytes(qint64 width, qint64 height, qint64 bytesPerPixel)
{
    // A quarter of the range lets callers add a few results, as the import does for its budget,
    // without overflowing.
    constexpr qint64 cap = std::numeric_limits<qint64>::max() / 4;
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0)
        return 0;
    // Dividing the cap tests the product before it is formed. 16384 x 16384 passes and, at 4 bytes
    // per pixel, gives 1073741824.
    if (width > cap / height)
        return cap;
    const qint64 pixels = width * height;
    return pixels > cap / bytesPerPixel ? cap : pixels * bytesPerPixel;
}

} // namespace Canvas

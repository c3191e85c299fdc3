// PSD channel data: the four compressions a layer channel may use. Every length comes from the
// file, so each run is checked against both the input left and the room left in the plane.
#include "io/psdchannels.h"

#include <zlib.h>

#include <climits>
#include <cstring>

namespace Canvas {

namespace {

quint16 bigEndian16(const uchar *p)
{
    return quint16((p[0] << 8) | p[1]);
}

// Inflates a zlib stream into exactly outLength bytes; more, fewer or a damaged stream fail.
bool inflateExactly(const uchar *in, qint64 inLength, uchar *out, qint64 outLength)
{
    if (inLength > qint64(UINT_MAX) || outLength > qint64(UINT_MAX))
        return false;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef *>(in);
    stream.avail_in = uInt(inLength);
    stream.next_out = out;
    stream.avail_out = uInt(outLength);
    // With the whole input and the whole plane given at once, the stream ends in this one call
    // when it holds exactly the plane; the end of a stream needs no room of its own.
    const int result = inflate(&stream, Z_FINISH);
    const bool exact = result == Z_STREAM_END && qint64(stream.total_out) == outLength;
    inflateEnd(&stream);
    return exact;
}

} // namespace

bool packBitsDecode(const uchar *data, qint64 length, uchar *out, int outLength)
{
    qint64 in = 0;
    int written = 0;
    while (in < length && written < outLength) {
        const int header = qint8(data[in++]);
        if (header == -128)
            continue;
        if (header < 0) {
            const int count = 1 - header;
            if (in >= length || count > outLength - written)
                return false;
            std::memset(out + written, data[in++], size_t(count));
            written += count;
        } else {
            const int count = header + 1;
            if (count > length - in || count > outLength - written)
                return false;
            std::memcpy(out + written, data + in, size_t(count));
            in += count;
            written += count;
        }
    }
    return written == outLength;
}

bool decodePsdChannel(const QByteArray &data, int width, int rows, QByteArray *out, bool *unsupportedCompression)
{
    if (data.size() < 2 || width < 0 || rows < 0 || !out)
        return false;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const int compression = bigEndian16(bytes);
    if (compression > 3) {
        if (unsupportedCompression)
            *unsupportedCompression = true;
        return false;
    }
    const qint64 area = qint64(width) * rows;
    const qint64 available = data.size() - 2;
    const uchar *payload = bytes + 2;
    if (out->size() != area)
        out->resize(area);
    auto *plane = reinterpret_cast<uchar *>(out->data());

    switch (compression) {
    case 0:
        if (available < area)
            return false;
        std::memcpy(plane, payload, size_t(area));
        return true;
    case 1: {
        const qint64 table = qint64(2) * rows;
        if (available < table)
            return false;
        qint64 offset = table;
        for (int row = 0; row < rows; ++row) {
            const qint64 rowLength = bigEndian16(payload + 2 * qint64(row));
            if (rowLength > available - offset)
                return false;
            if (!packBitsDecode(payload + offset, rowLength, plane + qint64(row) * width, width))
                return false;
            offset += rowLength;
        }
        return true;
    }
    default: {
        if (!inflateExactly(payload, available, plane, area))
            return false;
        if (compression == 3) {
            // Each row stores the differences to the byte before; the first byte stands as it is.
            for (int row = 0; row < rows; ++row) {
                uchar *line = plane + qint64(row) * width;
                for (int x = 1; x < width; ++x)
                    line[x] = uchar(line[x] + line[x - 1]);
            }
        }
        return true;
    }
    }
}

} // namespace Canvas

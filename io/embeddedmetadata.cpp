// The Exif block and ICC profile of PNG, WebP, JPEG and TIFF files, read from the file's chunks,
// segments or tags. A PNG is walked chunk by chunk to its end, as its Exif chunk may follow the
// pixel data; JPEG and WebP files are mapped, and only their first segments or chunk headers are
// touched.
#include "io/embeddedmetadata.h"

#include "io/tiffdevice.h"

#include <QFile>

#include <webp/demux.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <limits>

namespace Canvas {

namespace {

quint32 be32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// A zlib stream inflated up to the profile limit; empty when it is damaged or larger.
QByteArray inflateLimited(const uchar *data, qsizetype size)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return QByteArray();
    QByteArray out;
    std::array<char, 64 * 1024> chunk{};
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = uInt(std::min<qsizetype>(size, std::numeric_limits<uInt>::max()));
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(chunk.data());
        z.avail_out = uInt(chunk.size());
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        out.append(chunk.data(), qsizetype(chunk.size() - z.avail_out));
        if (out.size() > kEmbeddedProfileLimit) {
            result = Z_MEM_ERROR;
            break;
        }
        if (result == Z_OK && z.avail_in == 0 && z.avail_out != 0)
            result = Z_DATA_ERROR; // the stream ends before its end mark
    }
    inflateEnd(&z);
    return result == Z_STREAM_END ? out : QByteArray();
}

// PNG chunks are read header by header from the file (a mapping would make every page of a file
// written with small pixel chunks resident); only the bodies of the chunks wanted are read.
EmbeddedMetadata pngMetadata(QIODevice &file)
{
    EmbeddedMetadata found;
    if (file.read(8) != QByteArrayView("\x89PNG\r\n\x1a\n", 8))
        return found;
    const qint64 size = file.size();
    qint64 at = 8;
    while (size - at >= 12) {
        uchar head[8];
        if (!file.seek(at) || file.read(reinterpret_cast<char *>(head), 8) != 8)
            break;
        const qint64 length = be32(head);
        const QByteArrayView type(reinterpret_cast<const char *>(head + 4), 4);
        if (length > size - at - 12 || type == "IEND")
            break; // cut short: what was found so far stands
        const bool wanted = (type == "IHDR" && length >= 13) || (type == "eXIf" && found.exif.isEmpty())
                            || (type == "iCCP" && found.iccProfile.isEmpty());
        if (wanted && length <= kEmbeddedProfileLimit) {
            const QByteArray body = file.read(length);
            if (body.size() != length)
                break;
            const auto *bytes = reinterpret_cast<const uchar *>(body.constData());
            if (type == "IHDR") {
                found.greyPixels = bytes[9] == 0 || bytes[9] == 4; // colour types grey, grey with alpha
            } else if (type == "eXIf") {
                found.exif = body;
            } else {
                // keyword, NUL, compression method 0 (zlib), then the compressed profile
                const qsizetype nul = body.indexOf('\0');
                if (nul > 0 && nul < 80 && nul + 1 < body.size() && body[nul + 1] == 0)
                    found.iccProfile = inflateLimited(bytes + nul + 2, body.size() - (nul + 2));
            }
        }
        at += 12 + length;
    }
    return found;
}

EmbeddedMetadata webpMetadata(const uchar *data, qsizetype size)
{
    EmbeddedMetadata found;
    const WebPData bytes{data, size_t(size)};
    WebPDemuxer *demux = WebPDemux(&bytes);
    if (!demux)
        return found;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        found.exif = QByteArray(reinterpret_cast<const char *>(chunk.chunk.bytes), qsizetype(chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        if (qsizetype(chunk.chunk.size) <= kEmbeddedProfileLimit)
            found.iccProfile = QByteArray(reinterpret_cast<const char *>(chunk.chunk.bytes), qsizetype(chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    if (found.exif.startsWith(QByteArrayView("Exif\0\0", 6)))
        found.exif.remove(0, 6);
    return found;
}

EmbeddedMetadata jpegMetadata(const uchar *data, qsizetype size)
{
    EmbeddedMetadata found;
    if (size < 4 || data[0] != 0xff || data[1] != 0xd8)
        return found;
    // ICC profiles are cut into numbered APP2 segments ("ICC_PROFILE\0", number, count, bytes).
    constexpr int kMaxParts = 255;
    std::array<QByteArrayView, kMaxParts + 1> parts{};
    int partCount = 0;
    bool partsConsistent = true;
    qsizetype at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xff)
            break;
        const uchar marker = data[at + 1];
        if (marker == 0xff) {
            ++at; // fill byte
            continue;
        }
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9)
            break; // the pixel data starts: metadata segments come before it
        const qsizetype length = qsizetype(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            break;
        const uchar *body = data + at + 4;
        const qsizetype bodySize = length - 2;
        if (marker == 0xe1 && found.exif.isEmpty() && bodySize > 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
            found.exif = QByteArray(reinterpret_cast<const char *>(body + 6), bodySize - 6);
        } else if (marker == 0xe2 && bodySize > 14 && std::memcmp(body, "ICC_PROFILE\0", 12) == 0) {
            const int number = body[12];
            const int count = body[13];
            if (number < 1 || number > count || (partCount && count != partCount) || !parts[size_t(number)].isNull())
                partsConsistent = false;
            else
                parts[size_t(number)] = QByteArrayView(body + 14, bodySize - 14);
            partCount = count;
        }
        at += 2 + length;
    }
    if (partCount > 0 && partsConsistent) {
        QByteArray profile;
        for (int i = 1; i <= partCount; ++i) {
            if (parts[size_t(i)].isNull()) {
                profile.clear();
                break;
            }
            profile.append(parts[size_t(i)]);
        }
        found.iccProfile = profile;
    }
    return found;
}

EmbeddedMetadata tiffMetadata(QFile &file)
{
    EmbeddedMetadata found;
    TiffHandle tiff(file, "r");
    if (!tiff)
        return found;
    uint32_t length = 0;
    void *profile = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &length, &profile) == 1 && profile && length > 0
        && qsizetype(length) <= kEmbeddedProfileLimit)
        found.iccProfile = QByteArray(static_cast<const char *>(profile), qsizetype(length));
    return found;
}

} // namespace

EmbeddedMetadata readEmbeddedMetadata(const QString &path, const QByteArray &format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (format == "tiff")
        return tiffMetadata(file);
    if (format == "png")
        return pngMetadata(file);
    const qint64 size = file.size();
    if (size <= 0)
        return {};
    const uchar *data = file.map(0, size);
    if (!data)
        return {};
    EmbeddedMetadata found;
    if (format == "webp")
        found = webpMetadata(data, size);
    else if (format == "jpeg" || format == "jpg")
        found = jpegMetadata(data, size);
    file.unmap(const_cast<uchar *>(data));
    return found;
}

} // namespace Canvas

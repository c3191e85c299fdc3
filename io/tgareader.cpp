// The TGA reader: the 18-byte header, the optional picture id and colour map, the pixels (raw or
// in run-length packets, which may run on from one row into the next) and the version 2 footer,
// whose extension area says whether the fourth channel is alpha at all.
#include "io/tgareader.h"

#include <QFileDevice>
#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Canvas {

namespace {

constexpr qsizetype kHeaderBytes = 18;
constexpr qsizetype kFooterBytes = 26;
constexpr qsizetype kExtensionBytes = 495;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE."; // followed by a NUL in the file

enum ImageType { ColourMapped = 1, TrueColour = 2, Grey = 3 };

quint32 le16(const uchar *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 le32(const uchar *p)
{
    return le16(p) | le16(p + 2) << 16;
}

uchar expand5(quint32 v)
{
    return uchar((v << 3) | (v >> 2));
}

// A 15- or 16-bit pixel (or colour-map entry): five bits each of red, green and blue from the top,
// and the attribute bit on top of them.
QRgb fromRgb555(quint32 v, bool alpha)
{
    const int a = alpha ? ((v & 0x8000u) ? 255 : 0) : 255;
    return qRgba(expand5((v >> 10) & 31u), expand5((v >> 5) & 31u), expand5(v & 31u), a);
}

// One colour in the byte order of the file (blue, green, red, alpha), `bits` wide.
QRgb fromBgr(const uchar *p, int bits, bool alpha)
{
    switch (bits) {
    case 15:
    case 16:
        return fromRgb555(le16(p), alpha && bits == 16);
    case 24:
        return qRgb(p[2], p[1], p[0]);
    default:
        return qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
    }
}

void setText(QString *out, const QString &text)
{
    if (out)
        *out = text;
}

struct Header {
    int idLength = 0;
    int mapType = 0;
    int type = 0; // 1, 2 or 3
    bool rle = false;
    int mapFirst = 0;
    int mapLength = 0;
    int mapBits = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    int alphaBits = 0;
    bool rightToLeft = false;
    bool topDown = false;
    int interleave = 0;
};

std::optional<Header> parseHeader(QByteArrayView bytes)
{
    if (bytes.size() < kHeaderBytes)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    Header h;
    h.idLength = p[0];
    h.mapType = p[1];
    const int type = p[2];
    if (h.mapType > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11))
        return std::nullopt;
    h.type = type & 7;
    h.rle = type >= 9;
    h.mapFirst = int(le16(p + 3));
    h.mapLength = int(le16(p + 5));
    h.mapBits = p[7];
    h.width = int(le16(p + 12));
    h.height = int(le16(p + 14));
    h.depth = p[16];
    h.alphaBits = p[17] & 0x0f;
    h.rightToLeft = p[17] & 0x10;
    h.topDown = p[17] & 0x20;
    h.interleave = p[17] >> 6;
    if (h.width == 0 || h.height == 0)
        return std::nullopt;
    return h;
}

// What the version 2 extension area says of the fourth channel: 3 useful alpha, 4 premultiplied
// alpha, 0 to 2 none (undefined data that is not to be shown); -1 without a footer or extension.
int alphaAttribute(QByteArrayView data)
{
    const qsizetype size = data.size();
    if (size < kHeaderBytes + kFooterBytes)
        return -1;
    const auto *p = reinterpret_cast<const uchar *>(data.data());
    const uchar *footer = p + size - kFooterBytes;
    if (std::memcmp(footer + 8, kFooterSignature, sizeof kFooterSignature) != 0) // the NUL included
        return -1;
    const qint64 extension = le32(footer);
    if (extension < kHeaderBytes || extension + kExtensionBytes > size - kFooterBytes)
        return -1;
    if (le16(p + extension) < kExtensionBytes)
        return -1;
    return p[extension + 494];
}

// The pixels of the file in file order, one at a time, from raw data or run-length packets.
class PixelStream
{
public:
    PixelStream(const uchar *begin, const uchar *end, int bytesPerPixel, bool rle)
        : m_at(begin), m_end(end), m_bytes(bytesPerPixel), m_rle(rle)
    {
    }

    // The next pixel's bytes, or null when the data ends first.
    const uchar *next()
    {
        if (!m_rle)
            return take();
        if (m_left == 0) {
            if (m_at >= m_end)
                return nullptr;
            const uchar packet = *m_at++;
            m_left = (packet & 0x7f) + 1;
            m_repeat = packet & 0x80;
            if (m_repeat && !(m_value = take()))
                return nullptr;
        }
        --m_left;
        return m_repeat ? m_value : take();
    }

private:
    const uchar *take()
    {
        if (m_end - m_at < m_bytes)
            return nullptr;
        const uchar *pixel = m_at;
        m_at += m_bytes;
        return pixel;
    }

    const uchar *m_at;
    const uchar *const m_end;
    const int m_bytes;
    const bool m_rle;
    int m_left = 0;
    bool m_repeat = false;
    const uchar *m_value = nullptr;
};

} // namespace

std::optional<QSize> tgaHeaderSize(QByteArrayView header)
{
    const std::optional<Header> h = parseHeader(header);
    if (!h)
        return std::nullopt;
    return QSize(h->width, h->height);
}

QImage decodeTga(QByteArrayView data, qint64 pixelBudget, QString *error)
{
    const QString unsupported = QStringLiteral("対応していない TGA の形式です");
    const QString cutShort = QStringLiteral("TGA のデータが途中で切れています");
    const std::optional<Header> parsed = parseHeader(data);
    if (!parsed) {
        setText(error, data.size() < kHeaderBytes ? cutShort : unsupported);
        return QImage();
    }
    const Header &h = *parsed;
    if (qint64(h.width) * h.height > pixelBudget) {
        setText(error, QStringLiteral("画像が大きすぎます（16384×16384まで）"));
        return QImage();
    }

    bool depthKnown = false;
    switch (h.type) {
    case ColourMapped:
        depthKnown = h.mapType == 1 && (h.depth == 8 || h.depth == 16) && h.mapLength > 0
                     && (h.mapBits == 15 || h.mapBits == 16 || h.mapBits == 24 || h.mapBits == 32);
        break;
    case TrueColour:
        depthKnown = h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32;
        break;
    case Grey:
        depthKnown = h.depth == 8 || h.depth == 16;
        break;
    }
    if (!depthKnown || h.interleave != 0) {
        setText(error, unsupported);
        return QImage();
    }

    // Alpha: the attribute bits of the pixel (or of the colour-map entries), unless the extension
    // area says the channel holds nothing to show.
    const int colourBits = h.type == ColourMapped ? h.mapBits : h.depth;
    bool alpha = h.alphaBits > 0
                 && (h.type == Grey ? h.depth == 16 : colourBits == 32 || colourBits == 16);
    bool premultiplied = false;
    const int attribute = alphaAttribute(data);
    if (alpha && attribute >= 0 && attribute <= 2)
        alpha = false;
    if (alpha && attribute == 4)
        premultiplied = true;

    const auto *bytes = reinterpret_cast<const uchar *>(data.data());
    const uchar *const end = bytes + data.size();
    const int mapEntryBytes = (h.mapBits + 7) / 8;
    const qint64 mapBytes = h.mapType == 1 ? qint64(h.mapLength) * mapEntryBytes : 0;
    const qint64 pixelsAt = kHeaderBytes + h.idLength + mapBytes;
    if (pixelsAt > data.size()) {
        setText(error, cutShort);
        return QImage();
    }
    std::vector<QRgb> palette;
    if (h.type == ColourMapped) {
        palette.resize(size_t(h.mapLength));
        const uchar *entry = bytes + kHeaderBytes + h.idLength;
        for (int i = 0; i < h.mapLength; ++i, entry += mapEntryBytes)
            palette[size_t(i)] = fromBgr(entry, h.mapBits, alpha);
    }

    QImage image(h.width, h.height,
                 alpha ? (premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32)
                       : QImage::Format_RGB32);
    if (image.isNull()) {
        setText(error, QStringLiteral("メモリが足りません"));
        return QImage();
    }

    const int pixelBytes = (h.depth + 7) / 8;
    PixelStream stream(bytes + pixelsAt, end, pixelBytes, h.rle);
    std::vector<QRgb> row(size_t(h.width));
    for (int r = 0; r < h.height; ++r) {
        for (int x = 0; x < h.width; ++x) {
            const uchar *p = stream.next();
            if (!p) {
                setText(error, cutShort);
                return QImage();
            }
            QRgb value = 0;
            switch (h.type) {
            case ColourMapped: {
                const int index = int(h.depth == 8 ? p[0] : le16(p)) - h.mapFirst;
                if (index < 0 || index >= h.mapLength) {
                    setText(error, QStringLiteral("TGA の色番号がカラーマップの外です"));
                    return QImage();
                }
                value = palette[size_t(index)];
                break;
            }
            case TrueColour:
                value = fromBgr(p, h.depth, alpha);
                break;
            default:
                value = qRgba(p[0], p[0], p[0], alpha ? p[1] : 255);
                break;
            }
            if (premultiplied) {
                // Keep the colour within its alpha, as premultiplied pixels must be.
                const int a = qAlpha(value);
                value = qRgba(std::min(qRed(value), a), std::min(qGreen(value), a), std::min(qBlue(value), a), a);
            }
            row[size_t(x)] = value;
        }
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(h.topDown ? r : h.height - 1 - r));
        if (h.rightToLeft)
            std::reverse_copy(row.begin(), row.end(), out);
        else
            std::copy(row.begin(), row.end(), out);
    }
    return image;
}

QImage readTga(QIODevice &device, qint64 pixelBudget, QString *error)
{
    if (auto *file = qobject_cast<QFileDevice *>(&device)) {
        const qint64 size = file->size();
        if (size > 0) {
            if (uchar *mapped = file->map(0, size)) {
                QImage image = decodeTga(QByteArrayView(mapped, size), pixelBudget, error);
                file->unmap(mapped);
                return image;
            }
        }
    }
    const QByteArray bytes = device.readAll();
    return decodeTga(bytes, pixelBudget, error);
}

} // namespace Canvas

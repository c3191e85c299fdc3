// The PSD reader: header, layer records with their additional information, channel data, layers
// and groups built from the records, and the composite image for files without pixel layers.
#include "io/psdreader.h"

#include "io/decodebudget.h"
#include "io/psdadjustments.h"
#include "io/psdblendmodes.h"
#include "io/psdchannels.h"
#include "io/psdtext.h"
#include "raster/parallel.h"

#include <QJsonObject>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

namespace Canvas {

// ---- the cursor ---------------------------------------------------------------------------------

bool PsdReader::fits(qint64 n)
{
    // Comparing n with what remains, instead of adding it to the position, cannot overflow. A
    // failed read leaves the position alone, so a later, smaller read may still succeed: callers
    // have to look at overrun() and not at the last value.
    if (n < 0 || n > remaining()) {
        m_overrun = true;
        return false;
    }
    return true;
}

quint8 PsdReader::readU8()
{
    if (!fits(1))
        return 0;
    return quint8(m_data.constData()[m_position++]);
}

quint16 PsdReader::readU16()
{
    if (!fits(2))
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData()) + m_position;
    m_position += 2;
    return quint16((p[0] << 8) | p[1]);
}

quint32 PsdReader::readU32()
{
    if (!fits(4))
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData()) + m_position;
    m_position += 4;
    // Each byte is widened before its shift; a plain byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint64 PsdReader::readU64()
{
    // All eight bytes are tested at once, so a short tail does not lose its first four.
    if (!fits(8))
        return 0;
    // The high half is read in a statement of its own because C++ leaves the order of the operands
    // of | open.
    const quint64 high = readU32();
    return (high << 32) | readU32();
}

double PsdReader::readDouble()
{
    // The bits are taken over unchanged, not converted as a number; past the end the result is
    // 0.0.
    return std::bit_cast<double>(readU64());
}

QByteArray PsdReader::readBytes(qint64 n)
{
    if (!fits(n))
        return QByteArray();
    // This is a deep copy, which may outlive the source data, unlike the result of readView.
    const QByteArray bytes(m_data.constData() + m_position, n);
    m_position += n;
    return bytes;
}

QByteArray PsdReader::readView(qint64 n)
{
    if (!fits(n))
        return QByteArray();
    // No bytes are copied: the view points into the source data and is valid only as long as that
    // stays alive and unchanged.
    const QByteArray bytes = QByteArray::fromRawData(m_data.constData() + m_position, n);
    m_position += n;
    return bytes;
}

bool PsdReader::skip(qint64 n)
{
    if (!fits(n))
        return false;
    m_position += n;
    return true;
}

bool PsdReader::seek(qint64 position)
{
    // The end itself is a valid position, and moving backwards is allowed. A refused seek leaves
    // the cursor where it was.
    if (position < 0 || position > size()) {
        m_overrun = true;
        return false;
    }
    m_position = position;
    return true;
}

// ---- the reader ---------------------------------------------------------------------------------

namespace {

constexpr qint64 kMaxSide = 16384;
constexpr int kMaxRecords = 4096;
constexpr int kMaxChannels = 56;
constexpr qint64 kMaxChannelPixels = qint64(16384) * 16384;
constexpr quint32 kMaxUnicodeNameUnits = 1024;
constexpr quint32 kMaxAdjustmentBlock = 1048576;
constexpr quint32 kMaxTypeToolBlock = 4194304;
constexpr int kMaxOpenGroups = 16;
constexpr int kMaxNameLength = 80;
constexpr int kRowGrain = 64;
// Layers must lie within this many pixels of the canvas origin. Qt's rectangle arithmetic wraps
// near the ends of the int range, and positions are scaled with the canvas (up to 16384 times);
// a layer further out than four of the largest canvases is never visible anyway.
constexpr qint64 kMaxLayerReach = 4 * kMaxSide;

// Planes of the channel ids -2 (layer mask), -1 (transparency), 0, 1 and 2.
constexpr int kKeptPlanes = 5;

const QString kNotPsd = QStringLiteral("PSD ファイルではありません");
const QString kPsb = QStringLiteral("PSB（大きな画像の形式）は開けません");
const QString kUnsupportedVersion = QStringLiteral("未対応の PSD です");
const QString kDamaged = QStringLiteral("PSD が壊れています");
const QString kBadSize = QStringLiteral("画像の大きさが不正です（16384×16384まで）");
const QString kTooManyLayers = QStringLiteral("レイヤーが多すぎます");
const QString kDamagedLayer = QStringLiteral("PSD が壊れています（レイヤー）");
const QString kDamagedLayerInfo = QStringLiteral("PSD が壊れています（レイヤー情報）");
const QString kDamagedPixels = QStringLiteral("PSD が壊れています（画素）");
const QString kLayerTooLarge = QStringLiteral("レイヤーが大きすぎます");
const QString kUnsupportedComposite = QStringLiteral("未対応の圧縮の PSD です");
const QString kDamagedComposite = QStringLiteral("PSD が壊れています（合成画像）");

// The name cut to its first 80 characters, never between the halves of a surrogate pair.
QString cutName(const QString &name)
{
    if (name.size() <= kMaxNameLength)
        return name;
    qsizetype end = kMaxNameLength;
    // If the characters at indexes 79 and 80 form a pair, the cut moves to 79 characters. Index 80
    // exists, because shorter names have already returned.
    if (name.at(end - 1).isHighSurrogate() && name.at(end).isLowSurrogate())
        --end;
    return name.left(end);
}

// Straight 8-bit planes to premultiplied ARGB32, row by row over bands. green and blue may be the
// red plane (grayscale); alpha may be null (opaque).
void assemblePixels(QImage &image, const uchar *red, const uchar *green, const uchar *blue, const uchar *alpha)
{
    const int width = image.width();
    // bits() may detach the image, so it is called once here, before the bands share the pointer.
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    parallelFor(image.height(), kRowGrain, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            auto *line = reinterpret_cast<QRgb *>(bits + y * stride);
            // Planes are packed without padding, so their rows are found by the width and the
            // image's rows by its stride.
            const qint64 row = qint64(y) * width;
            for (int x = 0; x < width; ++x) {
                const qint64 i = row + x;
                line[x] = qPremultiply(qRgba(red[i], green[i], blue[i], alpha ? alpha[i] : 255));
            }
        }
    });
}

// Copies the plane covering `from` into the 8-bit image covering `to` (both in canvas
// coordinates); what lies outside `to` is dropped.
void placePlane(QImage &target, const PsdLayerRecord::Edges &to, const uchar *plane,
                const PsdLayerRecord::Edges &from)
{
    // The overlap of both rectangles. With `to` from 10 to 30 and `from` from 25 to 35, left is 25
    // and right is 30: five bytes per row go from plane column 0 to image column 15.
    const qint64 left = std::max(to.left, from.left);
    const qint64 right = std::min(to.left + to.width(), from.left + from.width());
    const qint64 top = std::max(to.top, from.top);
    const qint64 bottom = std::min(to.top + to.height(), from.top + from.height());
    // No overlap leaves the target as the caller filled it.
    if (right <= left || bottom <= top)
        return;
    const qint64 planeWidth = from.width();
    for (qint64 y = top; y < bottom; ++y) {
        std::memcpy(target.scanLine(int(y - to.top)) + (left - to.left),
                    plane + (y - from.top) * planeWidth + (left - from.left), size_t(right - left));
    }
}

// Thrown by PsdParse::refuse and caught in readPsd, so a refusal at any depth ends the parse
// without error codes on the way.
struct Refused {
    QString message;
};

// One parse of one file. A single cursor runs through header, section lengths, records and channel
// data, so the steps must run in the order run() gives them; the members carry what a later step
// needs. An object is meant for one call of run().
class PsdParse {
public:
    PsdParse(const QByteArray &bytes, bool wantWarnings)
        : m_bytes(bytes), m_reader(bytes), m_wantWarnings(wantWarnings)
    {
    }

    // Throws Refused with the one message of a refusal.
    void run();

    // The results, which readPsd takes over after run() has returned without throwing.
    QSize canvas;
    QList<Layer> layers;
    QStringList warnings;

private:
    void readHeader();
    bool readSections(); // false: no layer records
    void readRecords();
    void readRecord(PsdLayerRecord &record);
    void readBlock(PsdLayerRecord &record, const QByteArray &key, quint32 length, qint64 end);
    void decodeAndBuild();
    void buildLayer(const PsdLayerRecord &record, const std::array<QByteArray, kKeptPlanes> &planes);
    void readComposite();

    [[noreturn]] static void refuse(const QString &message) { throw Refused{message}; }

    // Charges bytes to the ledger before they are allocated. Planes of layer channels are given
    // back once used; the bytes of images stay charged, as the images live on in the layers.
    void take(qint64 bytes)
    {
        if (!m_ledger.hold(bytes))
            refuse(kLayerTooLarge);
    }
    void giveBack(qint64 bytes) { m_ledger.release(bytes); }
    QByteArray allocatePlane(qint64 bytes);
    QImage allocateImage(qint64 width, qint64 height, QImage::Format format);
    QImage transparentCanvas();
    QImage canvasMask(quint8 fill);

    // A reference, not a copy: the caller's bytes must outlive this object, and the views kept in
    // the records point into them.
    const QByteArray &m_bytes;
    PsdReader m_reader;
    const bool m_wantWarnings;
    DecodeLedger m_ledger;

    bool m_grayscale = false;
    int m_channelCount = 0;
    // Where the composite image starts, whatever was read of the layers before it.
    qint64 m_layerSectionEnd = 0;
    int m_recordCount = 0;
    QList<PsdLayerRecord> m_records;

    // Ids of the groups open at this point, innermost last. An empty string stands for a group
    // nested too deeply to be kept.
    QStringList m_openGroups;
    QImage m_transparentCanvas;
    bool m_unsupportedCompression = false;
    // Layers left out, counted for the warning in run().
    int m_notRead = 0;
};

QByteArray PsdParse::allocatePlane(qint64 bytes)
{
    // The charge comes first, so that a plane over the budget is refused without asking for its
    // memory. The contents are unset until a decoder fills them.
    take(bytes);
    try {
        return QByteArray(bytes, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        refuse(kLayerTooLarge);
    }
}

QImage PsdParse::allocateImage(qint64 width, qint64 height, QImage::Format format)
{
    const qint64 bytes = width * height * (format == QImage::Format_Grayscale8 ? 1 : 4);
    if (width > kMaxChannelPixels || height > kMaxChannelPixels)
        refuse(kLayerTooLarge);
    take(bytes);
    QImage image(int(width), int(height), format);
    // QImage reports a failed allocation by a null image and not by an exception, so it is turned
    // into a refusal here.
    if (image.isNull())
        refuse(kLayerTooLarge);
    return image;
}

// Every group and adjustment layer gets the same transparent canvas-sized picture: nothing paints
// into them, so one shared copy serves them all.
QImage PsdParse::transparentCanvas()
{
    // Built on first use, so a file without groups or adjustment layers never pays for it.
    if (m_transparentCanvas.isNull()) {
        m_transparentCanvas =
            allocateImage(canvas.width(), canvas.height(), QImage::Format_ARGB32_Premultiplied);
        m_transparentCanvas.fill(Qt::transparent);
    }
    return m_transparentCanvas;
}

// fill is the value for the area outside the stored mask rectangle; callers lay the decoded part
// over it with placePlane.
QImage PsdParse::canvasMask(quint8 fill)
{
    QImage mask = allocateImage(canvas.width(), canvas.height(), QImage::Format_Grayscale8);
    // Rows of an 8-bit image may be padded, so each is filled by itself.
    for (int y = 0; y < mask.height(); ++y)
        std::memset(mask.scanLine(y), fill, size_t(mask.width()));
    return mask;
}

void PsdParse::run()
{
    readHeader();
    if (readSections()) {
        readRecords();
        decodeAndBuild();
    }

    if (m_wantWarnings) {
        if (m_unsupportedCompression)
            warnings.append(QStringLiteral("未対応の圧縮のチャンネルがありました"));
        if (m_notRead > 0)
            warnings.append(QString::number(m_notRead)
                            + QStringLiteral(" 個のレイヤー（調整レイヤー・空のレイヤーなど）は読み込んでいません"));
    }

    // all_of is also true for an empty list, so this covers a file without layer records, one
    // whose layers were all left out and one that yields nothing but groups. The warnings are
    // collected before this and stay.
    if (std::all_of(layers.cbegin(), layers.cend(), [](const Layer &layer) { return isGroupLayer(layer); })) {
        layers.clear();
        readComposite();
    }
}

void PsdParse::readHeader()
{
    if (m_bytes.size() < 4 || !m_bytes.startsWith("8BPS"))
        refuse(kNotPsd);
    m_reader.skip(4);
    // A file that ends inside the version field gets version 0 and so the message for an
    // unsupported version.
    const quint16 version = m_bytes.size() < 6 ? 0 : m_reader.readU16();
    if (version == 2)
        refuse(kPsb);
    if (version != 1)
        refuse(kUnsupportedVersion);

    m_reader.skip(6);
    m_channelCount = m_reader.readU16();
    // The file stores the height before the width.
    const qint64 height = m_reader.readU32();
    const qint64 width = m_reader.readU32();
    const int depth = m_reader.readU16();
    const int mode = m_reader.readU16();
    // Failed reads give 0, so one test after the last field is enough. It has to come before the
    // depth test, or a cut header would be reported as an unsupported depth of 0.
    if (m_reader.overrun())
        refuse(kDamaged);
    // Mode 1 is grayscale and mode 3 is RGB.
    if (depth != 8 || (mode != 1 && mode != 3))
        refuse(QStringLiteral("8bit の RGB・グレースケールの PSD だけ開けます（") + QString::number(depth)
               + QStringLiteral("bit・モード ") + QString::number(mode) + QStringLiteral("）"));
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
        refuse(kBadSize);
    m_grayscale = mode == 1;
    canvas = QSize(int(width), int(height));
}

bool PsdParse::readSections()
{
    m_reader.skip(m_reader.readU32()); // colour mode data
    m_reader.skip(m_reader.readU32()); // image resources
    const quint32 layerSection = m_reader.readU32();
    // Taken right after the length is read, since the end counts from this position.
    m_layerSectionEnd = m_reader.position() + layerSection;
    // A cut file is not refused here: with no layers, run() goes on to readComposite, which sees
    // the overrun and refuses.
    if (layerSection == 0 || m_reader.overrun())
        return false;
    // The layer information length bounds nothing: some writers get it wrong.
    if (m_reader.readU32() == 0)
        return false;
    // The value is widened before abs, so -32768 becomes 32768 and is refused as too many; -3
    // means three layers.
    const int count = std::abs(int(m_reader.readS16())); // negative: the composite has transparency
    if (count > kMaxRecords)
        refuse(kTooManyLayers);
    if (count == 0)
        return false;
    m_recordCount = count;
    m_records.reserve(count);
    return true;
}

void PsdParse::readRecords()
{
    for (int i = 0; i < m_recordCount; ++i) {
        // Reads past the end return zeros, so the loop stops here instead of building records from
        // them.
        if (m_reader.overrun())
            refuse(kDamagedLayerInfo);
        PsdLayerRecord record;
        readRecord(record);
        m_records.append(std::move(record));
    }
    if (m_reader.overrun())
        refuse(kDamagedLayerInfo);
}

void PsdParse::readRecord(PsdLayerRecord &record)
{
    PsdReader &r = m_reader;
    // The order in the file is top, left, bottom, right.
    record.rect.top = r.readS32();
    record.rect.left = r.readS32();
    record.rect.bottom = r.readS32();
    record.rect.right = r.readS32();

    const int channels = r.readU16();
    if (channels > kMaxChannels)
        refuse(kDamaged);
    record.channels.reserve(channels);
    // Just ids and lengths: the data itself follows the last record, in this same order, and
    // decodeAndBuild walks it by this list.
    for (int c = 0; c < channels; ++c) {
        PsdLayerRecord::Channel channel;
        channel.id = r.readS16();
        channel.length = r.readU32();
        record.channels.append(channel);
    }

    const QByteArray signature = r.readBytes(4);
    // A record cut short by the end of the file is damaged layer information, whatever bytes
    // stood where the signature should be.
    if (r.overrun())
        refuse(kDamagedLayerInfo);
    if (signature != "8BIM")
        refuse(kDamagedLayer);
    record.blendKey = r.readBytes(4);
    record.opacity = r.readU8();
    record.clipping = r.readU8();
    record.flags = r.readU8();
    r.skip(1);

    const quint32 extraLength = r.readU32();
    // The record ends here whatever its contents say; the last seek of this method relies on it.
    const qint64 extraEnd = r.position() + extraLength;

    const quint32 maskLength = r.readU32();
    const qint64 maskEnd = r.position() + maskLength;
    // The fields read below take 18 bytes. A shorter block leaves hasMask unset, and the seek to
    // maskEnd passes over it.
    if (maskLength >= 20) {
        record.maskRect.top = r.readS32();
        record.maskRect.left = r.readS32();
        record.maskRect.bottom = r.readS32();
        record.maskRect.right = r.readS32();
        record.maskDefaultColor = r.readU8();
        record.maskFlags = r.readU8();
        // A mask with an empty rectangle counts as none.
        record.hasMask = !r.overrun() && !record.maskRect.isEmpty();
    }
    // Skips whatever the block holds beyond the fields read, so the next length is read from the
    // right place.
    r.seek(maskEnd);

    r.skip(r.readU32()); // blending ranges

    const int nameLength = r.readU8();
    record.name = QString::fromLatin1(r.readView(nameLength));
    // The length byte and the name together are padded to a multiple of four: 5 characters make 6
    // bytes and skip 2, 3 characters make 4 and skip none.
    r.skip((4 - (1 + nameLength) % 4) % 4);

    // Twelve bytes are the header of a block: signature, key and length. A shorter rest is
    // padding.
    while (!r.overrun() && extraEnd - r.position() >= 12) {
        const QByteArray signature = r.readBytes(4);
        const QByteArray key = r.readBytes(4);
        const quint32 length = r.readU32();
        const qint64 blockEnd = r.position() + length;
        // An unknown signature ends the blocks without refusing the file; the seek to extraEnd
        // still finds the next record.
        if (signature != "8BIM" && signature != "8B64")
            break;
        readBlock(record, key, length, blockEnd);
        // Lets readBlock read as much or as little of a block as it likes. A length reaching past
        // the file fails here, and readRecords then refuses.
        r.seek(blockEnd);
    }
    r.seek(extraEnd);
}

void PsdParse::readBlock(PsdLayerRecord &record, const QByteArray &key, quint32 length, qint64 end)
{
    PsdReader &r = m_reader;
    if (key == "luni" && length > 3) {
        // Bounds the loop against a damaged count; buildLayer cuts the name further with cutName.
        const quint32 count = std::min(r.readU32(), kMaxUnicodeNameUnits);
        QString name;
        // The test against end keeps a count that is too large from reading into the next block.
        for (quint32 i = 0; i < count && end - r.position() >= 2; ++i) {
            const quint16 unit = r.readU16();
            if (r.overrun())
                break;
            name.append(QChar(char16_t(unit)));
        }
        // This name replaces the Latin-1 one read by readRecord, unless it is empty.
        if (!name.isEmpty())
            record.name = name;
    } else if (key == "lsct" && length > 3) {
        record.sectionType = r.readU32();
        // Twelve bytes hold the type, a signature and a blend key of four bytes each; shorter
        // blocks have no key.
        if (length >= 12 && r.readBytes(4) == "8BIM")
            record.sectionBlendKey = r.readBytes(4);
    } else if (length < kMaxAdjustmentBlock && psdAdjustmentKeys().contains(QString::fromLatin1(key))) {
        record.adjustmentKey = key;
        // A view into the file's bytes, used in buildLayer while those are still alive.
        record.adjustmentData = r.readView(length);
    } else if (key == "TySh" && length < kMaxTypeToolBlock) {
        record.typeToolData = r.readView(length);
    }
}

void PsdParse::decodeAndBuild()
{
    // The channel data follows the last record. Each record's channels are decoded and its layer
    // built before the next record's, so that no more than one record's planes exist at a time.
    for (const PsdLayerRecord &record : std::as_const(m_records)) {
        // A plane's index is its channel id plus 2: the mask is at 0, transparency at 1, red or
        // gray at 2.
        std::array<QByteArray, kKeptPlanes> planes;
        for (const PsdLayerRecord::Channel &channel : record.channels) {
            // The cursor moves past the data before any channel is skipped, so that the next
            // channel starts in the right place.
            const QByteArray data = m_reader.readView(channel.length);
            if (m_reader.overrun())
                refuse(kDamagedPixels);
            // Mask data covers the mask's own rectangle; the other channels cover the layer's.
            const PsdLayerRecord::Edges &area = channel.id == -2 ? record.maskRect : record.rect;
            if (channel.id < -2 || area.isEmpty() || (channel.id == -2 && !record.hasMask))
                continue;
            // Each side may span up to 2^32 pixels: bound them before they are multiplied.
            if (area.width() > kMaxChannelPixels || area.height() > kMaxChannelPixels
                || area.width() * area.height() > kMaxChannelPixels)
                refuse(kLayerTooLarge);
            const qint64 pixels = area.width() * area.height();
            QByteArray plane = allocatePlane(pixels);
            bool unsupported = false;
            const bool decoded =
                decodePsdChannel(data, int(area.width()), int(area.height()), &plane, &unsupported);
            // A channel with an unsupported compression does not end the parse: it counts as
            // missing, and run() adds one warning for the file.
            m_unsupportedCompression = m_unsupportedCompression || unsupported;
            // Channels past blue are decoded like the others and then not used.
            if (!decoded || channel.id > 2) {
                giveBack(pixels);
                continue;
            }
            QByteArray &slot = planes[channel.id + 2];
            // A repeated id replaces the earlier plane, whose bytes are returned first; for an
            // empty slot this returns 0.
            giveBack(slot.size());
            slot = std::move(plane);
        }
        buildLayer(record, planes);
        // The planes go away at the end of this pass, so their charge must go too, or many small
        // records would use up the budget.
        for (const QByteArray &plane : planes)
            giveBack(plane.size());
    }
}

// Turns one record into at most one layer. Group members stand between a record of type 3, which
// opens the group, and one of type 1 or 2, which closes it. For the records 3, A, 1 the first
// pushes an id, A takes it as its parent, and the last pops it and adds the group under that id,
// after its members.
void PsdParse::buildLayer(const PsdLayerRecord &record, const std::array<QByteArray, kKeptPlanes> &planes)
{
    const QByteArray &maskPlane = planes[0];
    const auto planeData = [&](int id) { return reinterpret_cast<const uchar *>(planes[id + 2].constData()); };
    const auto kept = [&](int id) { return !planes[id + 2].isNull(); };
    const PsdLayerRecord::Edges canvasEdges{0, 0, canvas.height(), canvas.width()};

    if (record.sectionType == 3) {
        // With 16 groups open an empty id is pushed, so that the closing record still pops its own
        // entry. Direct members of such a group get an empty parent.
        m_openGroups.append(m_openGroups.size() >= kMaxOpenGroups ? QString() : newLayerId());
        return;
    }

    Layer layer;
    // Bit 2 of the flags hides the layer.
    layer.visible = !(record.flags & 2);
    layer.opacity = record.opacity / 255.0;

    if (record.sectionType == 1 || record.sectionType == 2) {
        // Empty for a group without an opening record or one nested too deeply; neither adds a
        // layer.
        const QString id = m_openGroups.isEmpty() ? QString() : m_openGroups.takeLast();
        if (id.isEmpty())
            return;
        layer.id = id;
        layer.name = cutName(record.name);
        if (layer.name.isEmpty())
            layer.name = QStringLiteral("グループ");
        layer.image = transparentCanvas();
        layer.meta.insert(QStringLiteral("kind"), QStringLiteral("group"));
        if (record.sectionType == 2)
            layer.meta.insert(QStringLiteral("collapsed"), true);
        // Read after the pop above, so this is the enclosing group and not the group itself.
        layer.parent = m_openGroups.isEmpty() ? QString() : m_openGroups.last();
        // The key from the section block goes before the record's own.
        layer.blend = blendModeFromPsdKey(record.sectionBlendKey.isEmpty() ? record.blendKey : record.sectionBlendKey);
        if (layer.blend.isEmpty())
            layer.blend = QStringLiteral("pass-through");
        if (record.hasMask && !maskPlane.isNull()) {
            // A group's mask is as large as the canvas, like its picture: the default colour
            // everywhere, then the stored part on top.
            layer.mask = canvasMask(record.maskDefaultColor);
            placePlane(layer.mask, canvasEdges, planeData(-2), record.maskRect);
            // Bit 2 of the mask flags switches the mask off; its pixels are kept all the same.
            layer.maskEnabled = !(record.maskFlags & 2);
        }
        layers.append(layer);
        return;
    }

    layer.parent = m_openGroups.isEmpty() ? QString() : m_openGroups.last();
    layer.clip = record.clipping != 0;

    if (!record.adjustmentKey.isEmpty()) {
        QJsonObject settings;
        if (!adjustFromPsd(record.adjustmentKey, record.adjustmentData, settings)) {
            // Settings that cannot be converted leave the layer out.
            ++m_notRead;
            return;
        }
        layer.id = newLayerId();
        layer.name = cutName(record.name);
        if (layer.name.isEmpty())
            layer.name = QStringLiteral("色調補正");
        layer.image = transparentCanvas();
        layer.meta.insert(QStringLiteral("kind"), QStringLiteral("adjustment"));
        layer.meta.insert(QStringLiteral("adjust"), settings);
        layer.blend = blendModeFromPsdKey(record.blendKey);
        // Pass-through is kept for groups; here it becomes normal, as does an unknown mode.
        if (layer.blend.isEmpty() || layer.blend == QLatin1String("pass-through"))
            layer.blend = QStringLiteral("normal");
        // An adjustment layer always gets a mask; 255 throughout when the record has none.
        layer.mask = canvasMask(record.hasMask ? record.maskDefaultColor : 255);
        if (record.hasMask && !maskPlane.isNull()) {
            placePlane(layer.mask, canvasEdges, planeData(-2), record.maskRect);
            layer.maskEnabled = !(record.maskFlags & 2);
        }
        layers.append(layer);
        return;
    }

    const PsdLayerRecord::Edges &r = record.rect;
    // The limit is 65536: a left edge of -70000 is too far out, one of -100 is not.
    const bool placeable = std::max({-r.left, -r.top, r.right, r.bottom}) <= kMaxLayerReach;
    // Red, green and blue must all have been decoded, or the one gray plane; a missing
    // transparency plane just means opaque.
    if (r.isEmpty() || !placeable || !kept(0) || (!m_grayscale && (!kept(1) || !kept(2)))) {
        ++m_notRead;
        return;
    }
    layer.id = newLayerId();
    layer.name = cutName(record.name);
    if (layer.name.isEmpty())
        layer.name = QStringLiteral("レイヤー");
    // A kept plane 0 means that decodeAndBuild has already bounded this rectangle's sides and
    // area.
    layer.image = allocateImage(record.rect.width(), record.rect.height(), QImage::Format_ARGB32_Premultiplied);
    const uchar *red = planeData(0);
    assemblePixels(layer.image, red, m_grayscale ? red : planeData(1), m_grayscale ? red : planeData(2),
                   kept(-1) ? planeData(-1) : nullptr);
    // The reach test above keeps both edges within int.
    layer.x = int(record.rect.left);
    layer.y = int(record.rect.top);
    if (!record.typeToolData.isEmpty()) {
        // The text is stored beside the decoded pixels and does not replace them.
        const QJsonObject text = parsePsdTypeTool(record.typeToolData);
        if (!text.isEmpty())
            layer.meta.insert(QStringLiteral("psdText"), text);
    }
    layer.blend = blendModeFromPsdKey(record.blendKey);
    if (layer.blend == QLatin1String("pass-through")) {
        layer.blend = QStringLiteral("normal");
    } else if (layer.blend.isEmpty()) {
        // An unknown mode falls back to normal with a warning that names its key; pass-through
        // does so silently.
        layer.blend = QStringLiteral("normal");
        if (m_wantWarnings)
            warnings.append(QStringLiteral("「") + layer.name + QStringLiteral("」の合成モード（")
                            + QString::fromLatin1(record.blendKey) + QStringLiteral("）は通常にしました"));
    }
    if (record.hasMask && !maskPlane.isNull()) {
        // Unlike the masks above, this one covers the layer's own rectangle; mask pixels outside
        // it are dropped.
        layer.mask = allocateImage(record.rect.width(), record.rect.height(), QImage::Format_Grayscale8);
        for (int y = 0; y < layer.mask.height(); ++y)
            std::memset(layer.mask.scanLine(y), record.maskDefaultColor, size_t(layer.mask.width()));
        placePlane(layer.mask, record.rect, planeData(-2), record.maskRect);
        layer.maskEnabled = !(record.maskFlags & 2);
    }
    layers.append(layer);
}

void PsdParse::readComposite()
{
    PsdReader &r = m_reader;
    // Catches both an overrun left by readSections and a layer section said to end past the file.
    if (r.overrun() || m_bytes.size() < m_layerSectionEnd)
        refuse(kDamaged);
    r.seek(m_layerSectionEnd);

    const int compression = r.readU16();
    const int colourPlanes = m_grayscale ? 1 : 3;
    // An RGB file with 3 channels uses 3, with 4 or more it uses 4, the last as alpha; grayscale
    // uses 1 or 2 likewise.
    const int used = std::min(m_channelCount, m_grayscale ? 2 : 4);
    if (used < colourPlanes)
        refuse(kDamagedComposite);
    const int width = canvas.width();
    const int height = canvas.height();
    const qint64 area = qint64(width) * height;

    std::array<QByteArray, 4> planes;
    if (compression == 0) {
        // The views take no memory of their own, so nothing is charged to the ledger.
        for (int p = 0; p < used; ++p)
            planes[p] = r.readView(area); // raw planes are used in place
    } else if (compression == 1) {
        for (int p = 0; p < used; ++p)
            planes[p] = allocatePlane(area);
        // Row lengths, grouped by channel, for every channel of the header.
        PsdReader table(m_bytes);
        // Two cursors run side by side: table reads the row lengths while r, moved past them,
        // reads the rows. Four channels of 100 rows have a table of 800 bytes.
        table.seek(r.position());
        r.skip(qint64(m_channelCount) * height * 2);
        for (int c = 0; c < m_channelCount && !r.overrun(); ++c) {
            for (int y = 0; y < height && !r.overrun(); ++y) {
                const quint16 length = table.readU16();
                // Rows of unused channels are stepped over without decoding, but they must be
                // present: a file cut there is refused too.
                const QByteArray row = r.readView(length);
                if (r.overrun())
                    break;
                // A row must unpack to exactly width bytes, so no part of a plane stays unset.
                if (c < used
                    && !packBitsDecode(reinterpret_cast<const uchar *>(row.constData()), row.size(),
                                       reinterpret_cast<uchar *>(planes[c].data()) + qint64(y) * width, width))
                    refuse(kDamagedComposite);
            }
        }
    } else {
        refuse(kUnsupportedComposite);
    }
    // A view or row that ran past the end shows up here, before any plane is used.
    if (r.overrun())
        refuse(kDamagedComposite);

    const auto plane = [&](int p) { return reinterpret_cast<const uchar *>(planes[p].constData()); };
    Layer background;
    background.id = newLayerId();
    background.name = QStringLiteral("背景");
    background.image = allocateImage(width, height, QImage::Format_ARGB32_Premultiplied);
    // The plane after the colours, when there is one, is taken as alpha.
    assemblePixels(background.image, plane(0), m_grayscale ? plane(0) : plane(1), m_grayscale ? plane(0) : plane(2),
                   used > colourPlanes ? plane(colourPlanes) : nullptr);
    layers.append(background);
}

} // namespace

// On failure nothing but *error is written. On success *layers is replaced while *warnings is
// added to. Each output may be null; a null warnings also turns off collecting them.
bool readPsd(const QByteArray &bytes, QSize *size, QList<Layer> *layers, QString *error, QStringList *warnings)
{
    PsdParse parse(bytes, warnings != nullptr);
    try {
        parse.run();
    } catch (const Refused &refused) {
        if (error)
            *error = refused.message;
        return false;
    }
    if (size)
        *size = parse.canvas;
    if (layers)
        *layers = std::move(parse.layers);
    if (warnings)
        warnings->append(parse.warnings);
    return true;
}

} // namespace Canvas

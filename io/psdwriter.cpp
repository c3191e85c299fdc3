// The PSD writer: layer records built from the flat layer list (groups opened by dividers below
// their children), every entry's channels and the composite encoded in row bands on the thread
// pool and taken in entry order, then one byte array assembled with its lengths known.
#include "io/psdwriter.h"

#include "io/psdadjustments.h"
#include "io/psdblendmodes.h"
#include "io/psdbytes.h"
#include "raster/compositor.h"
#include "raster/parallel.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace Canvas {

namespace {

// With the widest canvas, 30000, one band is an image of at most 30000 × 256 pixels, about 31 MB,
// so the whole composite is never rendered at once.
constexpr int kBandRows = 256;      // rows of the composite rendered at a time
constexpr int kChunkRows = 256;     // rows of one entry encoded by one job
// Also ends the walk when parent ids form a cycle.
constexpr int kMaxGroupChain = 32;  // enclosing groups followed from one layer
constexpr int kRowGrain = 32;
// The format's own limit for a layer side. PackBits rows of up to 30000 bytes stay below the
// 16-bit row length even in the worst case (4/3 of the row).
constexpr qint64 kMaxLayerSide = 30000;
constexpr qint64 kMaxCanvasSide = 30000;
constexpr int kHeaderBytes = 26;

// A layer without a kind gives an empty string, which buildEntries treats as a pixel layer.
QString kindOf(const Layer &layer)
{
    return layer.meta.value(QLatin1String("kind")).toString();
}

// Bytes of a worst-case PackBits row of `length` bytes.
qsizetype packBitsBound(int length)
{
    // The worst mix is a single byte followed by a pair, repeated: 3 bytes become 4 (a literal of
    // 2, a run of 2). A row of 30000 then needs at most 40000 bytes, inside this bound of 45002
    // and inside 16 bits.
    return qsizetype(length) + length / 2 + 2;
}

// Encodes one row into `out`, which has room for packBitsBound(length) bytes; returns the count.
qsizetype packBitsInto(const uchar *row, int length, uchar *out)
{
    uchar *const start = out;
    int i = 0;
    // AAABCC becomes FE A, 00 B, FF C: a run of 3, a literal of 1, a run of 2. Runs and literals
    // both stop at 128 bytes, so the header byte is 81..FF for a run and 00..7F for a literal, and
    // 80 is never written.
    while (i < length) {
        int run = 1;
        while (run < 128 && i + run < length && row[i + run] == row[i])
            ++run;
        if (run >= 2) {
            *out++ = uchar(1 - run);
            *out++ = row[i];
            i += run;
            continue;
        }
        // A literal from here on, ending before the first byte that equals the byte after it.
        int count = 1;
        // Looks one byte ahead: when the byte about to join equals its successor, the literal ends
        // so that the pair can start a run on the next pass.
        while (count < 128 && i + count < length
               && !(i + count + 1 < length && row[i + count] == row[i + count + 1]))
            ++count;
        *out++ = uchar(count - 1);
        std::memcpy(out, row + i, size_t(count));
        out += count;
        i += count;
    }
    return out - start;
}

// Appends rows of `stride` bytes apart, each `width` bytes, as PackBits, and patches their lengths
// into the table at tableAt.
void appendPackBitsRows(QByteArray &out, qsizetype tableAt, const uchar *rows, qsizetype stride, int width,
                        int count)
{
    for (int r = 0; r < count; ++r) {
        // The row is encoded in place into worst-case room and the array then cut to what was
        // used. resize() may move the data, so the pointer is fetched again each time and the
        // table is kept as an offset, not an address.
        const qsizetype at = out.size();
        out.resize(at + packBitsBound(width));
        const qsizetype written = packBitsInto(rows + r * stride, width, reinterpret_cast<uchar *>(out.data()) + at);
        out.resize(at + written);
        putU16(reinterpret_cast<uchar *>(out.data()) + tableAt + 2 * r, quint16(written));
    }
}

// Channel data as PSD stores it: the compression field (1, PackBits), a 16-bit length for each
// row, then the packed rows. With count 0, rows is never read and may be null; the result is then
// just the 2-byte field.
QByteArray rleChannel(const uchar *rows, qsizetype stride, int width, int count)
{
    QByteArray out;
    // Only an estimate: rows that pack badly make the array grow past it.
    out.reserve(2 + 2 * qsizetype(count) + qsizetype(count) * (width + 2));
    appendU16(out, 1);
    out.append(2 * qsizetype(count), '\0');
    appendPackBitsRows(out, 2, rows, stride, width, count);
    return out;
}

// Pieces of channel data made by encodeRleChannel over consecutive rows, joined into the channel
// data of all their rows: the compression field once, every row length, then every row.
struct RlePiece {
    // Both views need data to hold at least the field and the table, 2 + 2 × rows bytes; a
    // default-made piece does not, so writePsd drops empty pieces before joining. The views borrow
    // data and end with it.
    QByteArray data;
    int rows = 0;
    QByteArrayView lengths() const { return QByteArrayView(data).sliced(2, 2 * qsizetype(rows)); }
    QByteArrayView packed() const { return QByteArrayView(data).sliced(2 + 2 * qsizetype(rows)); }
};

// The pieces must be in row order, top first. For 300 rows in pieces of 256 and 44, the result is
// 2 bytes, then 512 + 88 bytes of lengths, then both packed parts.
QByteArray joinPieces(const QList<RlePiece> &pieces)
{
    qsizetype total = 2;
    // Each piece brings its own compression field, which is not repeated in the result.
    for (const RlePiece &piece : pieces)
        total += piece.data.size() - 2;
    QByteArray out;
    out.reserve(total);
    appendU16(out, 1);
    for (const RlePiece &piece : pieces)
        out.append(piece.lengths());
    for (const RlePiece &piece : pieces)
        out.append(piece.packed());
    return out;
}

// The straight values of rows [first, first + count) of an ARGB32 or premultiplied image into four
// planes of width × count bytes.
void splitRows(const QImage &image, int first, int count, uchar *const planes[4])
{
    const int width = image.width();
    // Planes hold straight colour, so premultiplied pixels are divided by their alpha: red 64 at
    // alpha 128 becomes about 128. Lines are read as 32-bit pixels, so an image in another format
    // must go through asSplittable first.
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    for (int y = 0; y < count; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(first + y));
        const qsizetype row = qsizetype(y) * width;
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = premultiplied ? qUnpremultiply(line[x]) : line[x];
            planes[0][row + x] = uchar(qRed(pixel));
            planes[1][row + x] = uchar(qGreen(pixel));
            planes[2][row + x] = uchar(qBlue(pixel));
            planes[3][row + x] = uchar(qAlpha(pixel));
        }
    }
}

QImage asSplittable(const QImage &image)
{
    if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied)
        return image;
    return image.convertToFormat(QImage::Format_ARGB32);
}

// ---- entries ----

PsdExportEntry divider()
{
    // A divider carries no id and looks the same for each group; only its place in the list pairs
    // it with the group entry that follows the children.
    PsdExportEntry entry;
    entry.layer.name = QStringLiteral("</Layer group>");
    entry.sectionType = PsdExportEntry::Divider;
    return entry;
}

// Layer record edges are signed 32-bit numbers.
bool fitsS32(qint64 value)
{
    return value >= INT_MIN && value <= INT_MAX;
}

// The sums are made in 64 bits because int would overflow: x = 2147483000 with width 1000 gives
// 2147484000, past 2147483647, and is refused. Left and top are already ints, so only the far
// edges need the test.
bool fitsRecord(const QPoint &at, const QSize &size)
{
    return fitsS32(qint64(at.x()) + size.width()) && fitsS32(qint64(at.y()) + size.height());
}

// A pixel entry PSD cannot hold as it stands (a side past the format's limit, or edges past the
// 32-bit range) is cut to the canvas, its mask with it; one with nothing on the canvas keeps no
// pixels.
void fitPixelEntry(PsdExportEntry &entry, const QSize &canvas)
{
    const QSize size = entry.image.size();
    if (size.width() <= kMaxLayerSide && size.height() <= kMaxLayerSide && fitsRecord(entry.position, size))
        return;
    // A 40000 wide image at x = -5000 on a canvas 8000 wide has edges -5000 and 35000, cut to 0
    // and 8000; the part kept starts at column 5000 of the image. writePsd accepts canvas sides up
    // to 30000, so the cut result always meets the limit.
    const qint64 left = std::max<qint64>(entry.position.x(), 0);
    const qint64 top = std::max<qint64>(entry.position.y(), 0);
    const qint64 right = std::min<qint64>(qint64(entry.position.x()) + size.width(), canvas.width());
    const qint64 bottom = std::min<qint64>(qint64(entry.position.y()) + size.height(), canvas.height());
    // Only a mask of exactly the image's size can be cut by the same rectangle; one of another
    // size is dropped here, as writePsd drops it for uncut entries.
    const bool maskFits = entry.layer.mask.size() == size;
    if (right <= left || bottom <= top) {
        entry.image = QImage();
        entry.position = QPoint(0, 0);
        entry.layer.mask = QImage();
        return;
    }
    const QRect inside(int(left - entry.position.x()), int(top - entry.position.y()), int(right - left),
                       int(bottom - top));
    entry.image = entry.image.copy(inside);
    entry.layer.mask = maskFits ? entry.layer.mask.copy(inside) : QImage();
    entry.position = QPoint(int(left), int(top));
}

// A group's or adjustment's mask is written whole at the layer's position, unless PSD cannot hold
// it there: then it is cut to the canvas like a pixel entry's, and dropped when nothing is left.
void fitLayerMask(PsdExportEntry &entry, const QSize &canvas)
{
    QImage &mask = entry.layer.mask;
    if (mask.isNull())
        return;
    const QPoint at(entry.layer.x, entry.layer.y);
    if (mask.width() <= kMaxLayerSide && mask.height() <= kMaxLayerSide && fitsRecord(at, mask.size()))
        return;
    const qint64 left = std::max<qint64>(at.x(), 0);
    const qint64 top = std::max<qint64>(at.y(), 0);
    const qint64 right = std::min<qint64>(qint64(at.x()) + mask.width(), canvas.width());
    const qint64 bottom = std::min<qint64>(qint64(at.y()) + mask.height(), canvas.height());
    if (right <= left || bottom <= top) {
        mask = QImage();
        return;
    }
    mask = mask.copy(QRect(int(left - at.x()), int(top - at.y()), int(right - left), int(bottom - top)));
    // layerRecord places this mask by the layer's own x and y, so they move with the cut. Only the
    // entry's copy of the layer changes.
    entry.layer.x = int(left);
    entry.layer.y = int(top);
}

// Turns the list, bottom to top with groups after their children, into PSD entries in the same
// order. Children A and B of group G, listed A, B, G, become divider, A, B, G. One layer may give
// several entries, or none.
QList<PsdExportEntry> buildEntries(const QList<Layer> &layers, const QSize &canvas, QStringList *warnings)
{
    QHash<QString, int> index;
    for (int i = 0; i < layers.size(); ++i)
        index.insert(layers.at(i).id, i);

    // The groups whose divider goes just before each layer, outermost first.
    QSet<QString> opened;
    QList<QStringList> opening(layers.size());
    // A group's divider belongs before the first layer found anywhere inside it. Walking up from
    // each layer and prepending gives outermost first: for A in Inner in Outer, both dividers go
    // before A, Outer's first. The walk stops at a parent id that no layer has.
    for (int i = 0; i < layers.size(); ++i) {
        QStringList chain;
        QString parent = layers.at(i).parent;
        while (!parent.isEmpty() && chain.size() < kMaxGroupChain) {
            const auto found = index.constFind(parent);
            if (found == index.constEnd())
                break;
            chain.prepend(parent);
            parent = layers.at(*found).parent;
        }
        for (const QString &id : std::as_const(chain)) {
            // Later members of the same group find it already opened and add no second divider.
            if (!opened.contains(id)) {
                opened.insert(id);
                opening[i].append(id);
            }
        }
    }

    QList<PsdExportEntry> entries;
    for (int i = 0; i < layers.size(); ++i) {
        const Layer &layer = layers.at(i);
        for (qsizetype d = 0; d < opening.at(i).size(); ++d)
            entries.append(divider());
        const QString kind = kindOf(layer);
        if (kind == QLatin1String("group")) {
            if (!opened.contains(layer.id))
                entries.append(divider()); // a group with nothing inside is still a pair
            PsdExportEntry entry;
            entry.layer = layer;
            // The collapsed state has no field of its own in a PSD record; it is carried by the
            // section type.
            entry.sectionType = layer.meta.value(QLatin1String("collapsed")).toBool() ? PsdExportEntry::ClosedGroup
                                                                                      : PsdExportEntry::OpenGroup;
            fitLayerMask(entry, canvas);
            entries.append(entry);
        } else if (kind == QLatin1String("adjustment")) {
            QStringList unsupported;
            // One adjustment may need several PSD adjustment layers. Each entry copies the whole
            // layer, so opacity, clipping and mask are repeated on each part; if no block comes
            // back, the layer is left out.
            const QList<PsdAdjustmentBlock> blocks =
                adjustToPsd(layer.meta.value(QLatin1String("adjust")).toObject(), &unsupported);
            if (!unsupported.isEmpty() && warnings)
                warnings->append(QStringLiteral("調整レイヤー「") + layer.name + QStringLiteral("」の一部（")
                                 + unsupported.join(QStringLiteral("・"))
                                 + QStringLiteral("）は PSD に書き出せないため含めていません"));
            for (const PsdAdjustmentBlock &block : blocks) {
                PsdExportEntry entry;
                entry.layer = layer;
                if (blocks.size() > 1)
                    entry.layer.name = layer.name + QStringLiteral("（") + block.partName + QStringLiteral("）");
                entry.sectionType = PsdExportEntry::Adjustment;
                entry.adjustmentKey = block.key;
                entry.adjustmentData = block.data;
                fitLayerMask(entry, canvas);
                entries.append(entry);
            }
        } else {
            PsdExportEntry entry;
            entry.layer = layer;
            entry.image = layer.image;
            entry.position = QPoint(layer.x, layer.y);
            const QJsonObject style = layer.meta.value(QLatin1String("style")).toObject();
            if (!style.isEmpty()) {
                // The style's own drawing, as the compositor shows it (and from its cache); an
                // enabled mask is inside the pixels now, a disabled one is not written.
                const StyleCacheEntry styled = renderStyledLayer(layer, style);
                entry.image = styled.image;
                // The styled picture is larger than the layer by the margin, so a layer at x = 100
                // with margin 12 is written at x = 88.
                entry.position = QPoint(layer.x - styled.margin, layer.y - styled.margin);
                entry.layer.mask = QImage();
            }
            // Converted once here, so that the jobs can read rows of the shared image straight
            // away.
            if (!entry.image.isNull())
                entry.image = asSplittable(entry.image);
            fitPixelEntry(entry, canvas);
            entries.append(entry);
        }
    }
    return entries;
}

// ---- records ----

QByteArray latin1Name(const QString &name)
{
    // Works on whole code points, so a character stored as a surrogate pair becomes one question
    // mark, not two. The cut at 255 is what the single length byte can hold; the full name goes
    // into the Unicode block.
    QByteArray bytes;
    for (const uint c : name.toUcs4()) {
        if (bytes.size() == 255)
            break;
        bytes.append(c <= 0xFF ? char(c) : '?');
    }
    return bytes;
}

bool hasPixels(const PsdExportEntry &entry)
{
    return entry.sectionType == PsdExportEntry::Pixels;
}

// Needs the entry's four channels and its mask channel already encoded, since the record states
// their lengths. It must therefore run after all jobs have been taken.
QByteArray layerRecord(const PsdExportEntry &entry)
{
    const Layer &layer = entry.layer;
    const bool pixels = hasPixels(entry);
    const bool isDivider = entry.sectionType == PsdExportEntry::Divider;
    const bool withMask = !entry.maskChannel.isEmpty();
    QByteArray out;

    // The far edges below are position plus size, because QRect::bottom() and right() name the
    // last row and column and would be one too small.
    const QRect rect = pixels ? QRect(entry.position, entry.image.size()) : QRect();
    appendS32(out, pixels ? rect.y() : 0);
    appendS32(out, pixels ? rect.x() : 0);
    appendS32(out, pixels ? rect.y() + entry.image.height() : 0);
    appendS32(out, pixels ? rect.x() + entry.image.width() : 0);

    appendU16(out, withMask ? 5 : 4);
    // Red, green, blue, transparency, then -2 for the mask. The channel data later in the file
    // carries no ids, so this order must match the order in which writePsd appends and writes the
    // channels. Each length includes the 2-byte compression field.
    const qint16 ids[4] = {0, 1, 2, -1};
    for (int c = 0; c < 4; ++c) {
        appendS16(out, ids[c]);
        appendU32(out, quint32(entry.channels.at(c).size()));
    }
    if (withMask) {
        appendS16(out, -2);
        appendU32(out, quint32(entry.maskChannel.size()));
    }

    out.append("8BIM", 4);
    // The record itself says normal for a pass-through group; the group's own key is written in
    // the section block further down.
    const bool passThrough = layer.blend == QLatin1String("pass-through");
    out.append(isDivider || passThrough ? QByteArrayLiteral("norm") : psdKeyFromBlendMode(layer.blend));
    // clamp() would let NaN through to lround(), so a value that is not finite counts as opaque.
    // An opacity of 0.5 gives 127.5 and is written as 128.
    const double opacity = std::isfinite(layer.opacity) ? std::clamp(layer.opacity, 0.0, 1.0) : 1.0;
    appendU8(out, isDivider ? 255 : quint8(std::lround(opacity * 255)));
    appendU8(out, layer.clip && (pixels || entry.sectionType == PsdExportEntry::Adjustment) ? 1 : 0);
    // 0x02 hides the layer. 0x10 says the pixels do not matter to the look of the document, as for
    // groups, dividers and adjustments, and readers heed it only when 0x08 is set.
    quint8 flags = 0x08;
    if (!layer.visible && !isDivider)
        flags |= 0x02;
    if (!pixels)
        flags |= 0x10;
    appendU8(out, flags);
    appendU8(out, 0);

    // The length of everything after this field is not known yet: a zero holds the place until the
    // end of the function.
    const qsizetype extraAt = out.size();
    appendU32(out, 0);

    if (withMask) {
        // Four edges of 4 bytes, default colour, flags and 2 bytes of padding make 20.
        appendU32(out, 20);
        const QPoint at = pixels ? entry.position : QPoint(layer.x, layer.y);
        const QSize size = pixels ? entry.image.size() : layer.mask.size();
        appendS32(out, at.y());
        appendS32(out, at.x());
        appendS32(out, at.y() + size.height());
        appendS32(out, at.x() + size.width());
        // The value that applies outside the mask's rectangle: 255 shows, 0 hides.
        appendU8(out, pixels ? 255 : 0);
        appendU8(out, layer.maskEnabled ? 0 : 2);
        appendU16(out, 0);
    } else {
        appendU32(out, 0);
    }
    appendU32(out, 0); // blending ranges

    const QByteArray name = latin1Name(layer.name);
    appendU8(out, quint8(name.size()));
    out.append(name);
    // The length byte and name together are padded to a multiple of 4: a 5-letter name takes 6
    // bytes and gets 2 more, a 3-letter name gets none.
    out.append((4 - (1 + name.size()) % 4) % 4, '\0');

    out.append(psdUnicodeNameBlock(layer.name));

    // The enum value is written to the file as it is, so OpenGroup, ClosedGroup and Divider must
    // keep the format's numbers 1, 2 and 3. The 12 bytes are the type, the signature and the blend
    // key.
    if (entry.sectionType >= PsdExportEntry::OpenGroup && entry.sectionType <= PsdExportEntry::Divider) {
        out.append("8BIMlsct", 8);
        appendU32(out, 12);
        appendU32(out, quint32(entry.sectionType));
        out.append("8BIM", 4);
        out.append(isDivider ? QByteArrayLiteral("norm") : psdKeyFromBlendMode(layer.blend));
    } else if (entry.sectionType == PsdExportEntry::Adjustment) {
        out.append("8BIM", 4);
        out.append(entry.adjustmentKey);
        // The stated length includes the padding byte: 7 bytes of data are written as 8.
        const qsizetype padded = entry.adjustmentData.size() + (entry.adjustmentData.size() % 2);
        appendU32(out, quint32(padded));
        out.append(entry.adjustmentData);
        out.append(padded - entry.adjustmentData.size(), '\0');
    }
    // The 4 bytes of the length field are not part of the length.
    patchU32(out, extraAt, quint32(out.size() - extraAt - 4));
    return out;
}

// ---- the jobs ----

// One job: rows of an entry's pixels and mask, or one band of the composite (entry -1).
struct Job {
    // Entry jobs index the entry list; first and rows count rows of the entry's image or mask, or
    // of the canvas for a band.
    int entry = -1;
    int first = 0;
    int rows = 0;
    bool last = false; // the entry's last job
};

struct JobOutput {
    RlePiece pieces[5]; // red, green, blue, transparency, mask (entries) or the planes (bands)
};

enum JobResult { JobDone = 0, JobFailed = 1 };

QByteArray maskRows(const QImage &mask, int first, int count)
{
    const QImage grey = mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
    // The stride is bytesPerLine(), not the width, because QImage pads its lines: a mask 5 wide
    // normally has 8 bytes a line.
    return rleChannel(grey.constScanLine(first), grey.bytesPerLine(), grey.width(), count);
}

// The four planes of rows of an image, then each encoded.
void encodeImageRows(const QImage &image, int first, int count, int planes, JobOutput &out)
{
    const int width = image.width();
    const qsizetype area = qsizetype(width) * count;
    // Room for all four planes even when only three are encoded, because splitRows fills every
    // one.
    QByteArray buffer(area * 4, Qt::Uninitialized);
    uchar *const split[4] = {reinterpret_cast<uchar *>(buffer.data()), reinterpret_cast<uchar *>(buffer.data()) + area,
                             reinterpret_cast<uchar *>(buffer.data()) + 2 * area,
                             reinterpret_cast<uchar *>(buffer.data()) + 3 * area};
    splitRows(image, first, count, split);
    for (int c = 0; c < planes; ++c)
        out.pieces[c] = RlePiece{rleChannel(split[c], width, width, count), count};
}

} // namespace

QByteArray packBitsEncodeRow(const uchar *row, int length)
{
    if (length <= 0)
        return QByteArray();
    QByteArray out(packBitsBound(length), Qt::Uninitialized);
    out.resize(packBitsInto(row, length, reinterpret_cast<uchar *>(out.data())));
    return out;
}

// The plane must hold width × rows bytes without padding between rows.
QByteArray encodeRleChannel(const QByteArray &plane, int width, int rows)
{
    return rleChannel(reinterpret_cast<const uchar *>(plane.constData()), width, width, rows);
}

QList<QByteArray> splitChannels(const QImage &image)
{
    const QImage source = asSplittable(image);
    const qsizetype area = qsizetype(source.width()) * source.height();
    QList<QByteArray> planes;
    // Each plane is a separate array with one owner, so data() in the threads below does not
    // detach and copy. The threads fill row ranges that do not overlap.
    for (int c = 0; c < 4; ++c)
        planes.append(QByteArray(area, Qt::Uninitialized));
    const int width = source.width();
    parallelFor(source.height(), kRowGrain, [&](int begin, int end) {
        const qsizetype offset = qsizetype(begin) * width;
        uchar *const rows[4] = {reinterpret_cast<uchar *>(planes[0].data()) + offset,
                                reinterpret_cast<uchar *>(planes[1].data()) + offset,
                                reinterpret_cast<uchar *>(planes[2].data()) + offset,
                                reinterpret_cast<uchar *>(planes[3].data()) + offset};
        splitRows(source, begin, end - begin, rows);
    });
    return planes;
}

QByteArray psdUnicodeNameBlock(const QString &name)
{
    QByteArray out;
    out.append("8BIMluni", 8);
    // The length covers the 4-byte count and 2 bytes per UTF-16 unit: for "ab" it is 8 and the
    // count 2. A surrogate pair counts as two units.
    appendU32(out, quint32(4 + 2 * name.size()));
    appendU32(out, quint32(name.size()));
    for (const QChar unit : name)
        appendU16(out, unit.unicode());
    return out;
}

// Builds the entries, encodes them and the composite in jobs, then lays out the file. An empty
// array is the single answer to every refusal: a bad canvas size, too many entries, a failed job,
// a cancel by progress, a passed limit or no memory. Warnings may already have been added by then.
QByteArray writePsd(const QList<Layer> &layers, const QSize &canvasSize, QStringList *warnings,
                    const PsdProgress &progress, const PsdWriteLimits &limits)
{
    const int width = canvasSize.width();
    const int height = canvasSize.height();
    if (width < 1 || height < 1 || width > kMaxCanvasSide || height > kMaxCanvasSide)
        return QByteArray();
    try {
        QList<PsdExportEntry> entries = buildEntries(layers, canvasSize, warnings);
        const int count = int(entries.size());
        // The count is written as a negative 16-bit number, so maxEntries must not go above 32768.
        if (count > limits.maxEntries)
            return QByteArray();
        const bool withEntries = count > 0;
        // The fourth composite plane, transparency, is written only along with a layer section.
        const int planes = withEntries ? 4 : 3;

        // Rows of every entry in jobs of kChunkRows, then the composite's bands.
        QList<Job> jobs;
        for (int e = 0; e < count; ++e) {
            PsdExportEntry &entry = entries[e];
            if (hasPixels(entry)) {
                // Jobs cut the mask by the image's rows, so a shorter mask would be read past its
                // end.
                if (!entry.layer.mask.isNull() && entry.layer.mask.size() != entry.image.size())
                    entry.layer.mask = QImage(); // a mask of another size is not written
                const int rows = entry.image.height();
                // 600 rows give jobs of 256, 256 and 88, the third marked last. An image without
                // rows still gets one job of 0 rows; without it take would never fill the entry's
                // four channels, which layerRecord needs.
                for (int first = 0; first < rows || first == 0; first += kChunkRows)
                    jobs.append(Job{e, first, std::min(kChunkRows, rows - first), first + kChunkRows >= rows});
            } else {
                entry.channels = QList<QByteArray>(4, QByteArray(2, '\0')); // compression 0, no data
                if (entry.sectionType != PsdExportEntry::Divider && !entry.layer.mask.isNull()) {
                    const int rows = entry.layer.mask.height();
                    for (int first = 0; first < rows; first += kChunkRows)
                        jobs.append(Job{e, first, std::min(kChunkRows, rows - first), first + kChunkRows >= rows});
                }
            }
        }
        // Jobs before this index belong to entries, those from it on are composite bands, top to
        // bottom. The assembly below relies on that.
        const qsizetype firstBand = jobs.size();
        for (int y = 0; y < height; y += kBandRows)
            jobs.append(Job{-1, y, std::min(kBandRows, height - y), false});

        // Sized before the run, so each job writes its own slot and the slots never move.
        std::vector<JobOutput> outputs(size_t(jobs.size()));
        const auto run = [&](int index) -> int {
            const Job &job = jobs.at(index);
            JobOutput &out = outputs[size_t(index)];
            try {
                if (job.entry < 0) {
                    // The composite is drawn from the original layers, not from the entries, so
                    // cuts and unsupported adjustments in the entries do not affect it.
                    QImage band = renderLayers(layers, QRect(0, job.first, width, job.rows));
                    if (band.isNull())
                        return JobFailed;
                    encodeImageRows(asSplittable(band), 0, job.rows, planes, out);
                    return JobDone;
                }
                const PsdExportEntry &entry = entries.at(job.entry);
                if (hasPixels(entry)) {
                    // An image without rows gives four channels of just the compression field.
                    if (job.rows > 0)
                        encodeImageRows(entry.image, job.first, job.rows, 4, out);
                    else
                        for (int c = 0; c < 4; ++c)
                            out.pieces[c] = RlePiece{rleChannel(nullptr, 0, 0, 0), 0};
                }
                if (!entry.layer.mask.isNull() && job.rows > 0)
                    out.pieces[4] = RlePiece{maskRows(entry.layer.mask, job.first, job.rows), job.rows};
                return JobDone;
            } catch (const std::bad_alloc &) {
                // Running out of memory becomes a result, on which take stops the run; pieces
                // already made are freed.
                out = JobOutput();
                return JobFailed;
            }
        };

        // take depends on being called in job order: rowsDone and entryFirstJob carry over from
        // one call to the next. It returns false to stop, on a failed job or when progress asks
        // for it.
        int rowsDone = 0;
        qsizetype entryFirstJob = 0;
        const auto take = [&](int index, int result) {
            if (result != JobDone)
                return false;
            const Job &job = jobs.at(index);
            if (job.entry < 0) {
                rowsDone += job.rows;
                // Entries move progress from 5 to 55, bands from 55 to 85. On a canvas of 1000
                // rows the first band gives 55 + 7 = 62.
                return !progress || progress(55 + 30 * rowsDone / height);
            }
            if (!job.last)
                return true;
            // The entry's jobs are all in: join their pieces into its channels.
            PsdExportEntry &entry = entries[job.entry];
            const bool pixels = hasPixels(entry);
            for (int c = 0; c < 5; ++c) {
                // Other entries got their four empty channels when the jobs were made; only a mask
                // can be waiting for them.
                if (!pixels && c < 4)
                    continue;
                QList<RlePiece> pieces;
                for (qsizetype j = entryFirstJob; j <= index; ++j) {
                    if (!outputs[size_t(j)].pieces[c].data.isEmpty())
                        pieces.append(std::move(outputs[size_t(j)].pieces[c]));
                    outputs[size_t(j)].pieces[c] = RlePiece();
                }
                // Happens only for the mask, since a pixel entry always has pieces of its four
                // colour planes. The mask channel then stays empty, which layerRecord takes as no
                // mask.
                if (pieces.isEmpty())
                    continue;
                QByteArray channel = pieces.size() == 1 ? pieces.first().data : joinPieces(pieces);
                if (c < 4)
                    entry.channels.append(std::move(channel));
                else
                    entry.maskChannel = std::move(channel);
            }
            // Entries without jobs, such as dividers, take no index, so the next job is the first
            // of the next entry that has some.
            entryFirstJob = index + 1;
            if (!pixels)
                return true;
            return !progress || progress(5 + 50 * (job.entry + 1) / count);
        };
        if (runInOrder(int(jobs.size()), run, take) < jobs.size())
            return QByteArray();

        // Lengths: every section must fit its 32-bit length and the file its limit.
        QList<QByteArray> records;
        // Starts with the 2 bytes of the layer count. The sums are 64-bit and are checked before
        // the output array is reserved, so the casts to 32-bit lengths come after the check.
        qint64 layerInfo = 2;
        for (const PsdExportEntry &entry : std::as_const(entries)) {
            records.append(layerRecord(entry));
            layerInfo += records.last().size();
            for (const QByteArray &channel : entry.channels)
                layerInfo += channel.size();
            layerInfo += entry.maskChannel.size();
        }
        layerInfo += layerInfo % 2;
        // The length field of the layer info, the info itself, and the empty global mask field.
        const qint64 layerSection = withEntries ? 4 + layerInfo + 4 : 0;
        qint64 composite = 2;
        for (qsizetype j = firstBand; j < jobs.size(); ++j)
            for (int p = 0; p < planes; ++p)
                composite += outputs[size_t(j)].pieces[p].data.size() - 2;
        const qint64 total = kHeaderBytes + 4 + 4 + 4 + layerSection + composite;
        if (layerInfo > limits.maxSectionBytes || layerSection > limits.maxSectionBytes || total > limits.maxFileBytes)
            return QByteArray();

        QByteArray out;
        out.reserve(total);
        out.append("8BPS", 4);
        appendU16(out, 1);
        out.append(6, '\0');
        appendU16(out, quint16(planes));
        appendU32(out, quint32(height));
        appendU32(out, quint32(width));
        appendU16(out, 8);
        appendU16(out, 3);
        appendU32(out, 0); // colour mode data
        appendU32(out, 0); // image resources
        appendU32(out, quint32(layerSection));
        if (withEntries) {
            appendU32(out, quint32(layerInfo));
            const qsizetype infoStart = out.size();
            // A negative count tells readers that the composite's fourth plane is its
            // transparency.
            appendS16(out, qint16(-count));
            for (const QByteArray &record : std::as_const(records))
                out.append(record);
            records.clear();
            for (PsdExportEntry &entry : entries) {
                // Each channel is released once copied, so that the encoded layers and the
                // finished file do not both stay whole in memory.
                for (QByteArray &channel : entry.channels) {
                    out.append(channel);
                    channel = QByteArray();
                }
                out.append(entry.maskChannel);
                entry.maskChannel = QByteArray();
            }
            // Must agree with the rounding of layerInfo above, whose value is already written as
            // the length.
            if ((out.size() - infoStart) % 2)
                appendU8(out, 0);
            appendU32(out, 0); // global layer mask information
        }

        appendU16(out, 1);
        // The composite is one channel block for all planes: every row length of every plane
        // first, then the rows, plane by plane. A canvas of 600 rows with 4 planes has 2400
        // lengths, 4800 bytes. This loop must end before the next one, which frees the pieces.
        for (int p = 0; p < planes; ++p)
            for (qsizetype j = firstBand; j < jobs.size(); ++j)
                out.append(outputs[size_t(j)].pieces[p].lengths());
        for (int p = 0; p < planes; ++p) {
            for (qsizetype j = firstBand; j < jobs.size(); ++j) {
                out.append(outputs[size_t(j)].pieces[p].packed());
                outputs[size_t(j)].pieces[p] = RlePiece();
            }
        }
        if (progress)
            progress(95);
        return out;
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
}

} // namespace Canvas

#include "io/projectfile.h"

#include "document/document.h"
#include "io/decodebudget.h"
#include "io/imageheader.h"
#include "io/pngentrycache.h"
#include "io/pngwriter.h"
#include "io/sha256.h"
#include "io/writebehind.h"
#include "io/ziparchive.h"
#include "raster/blendmodes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <libdeflate.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

namespace Canvas {

namespace {

// A key read from the file, as QJsonObject must be given it: Qt's lookup of a null key in an
// object whose keys hold control characters reads through a null pointer, so a missing value's
// null string is looked up as the empty string it equals.
QString jsonKey(const QString &key)
{
    return key.isNull() ? QStringLiteral("") : key;
}

constexpr int kMaxCanvasSide = 16384;
constexpr int kMaxNameLength = 80;
constexpr int kMaxParentLength = 64;
constexpr int kMaxGuides = 500;
constexpr int kMaxPathPoints = 4000;
constexpr int kMaxArtboards = 200;
constexpr int kMaxArtboardName = 60;
constexpr int kDecoderLimitMiB = 2048;
// No manifest comes near this; it only stops a crafted entry from inflating without bound.
constexpr qint64 kMaxManifestBytes = qint64(256) * 1024 * 1024;
// A PNG that decodes within the decoder's limit is far smaller than this.
constexpr qint64 kMaxImageEntryBytes = qint64(4) * 1024 * 1024 * 1024;
constexpr qint64 kStreamBlockBytes = 1024 * 1024;

const QString kWriteFailed = QStringLiteral("書き込みに失敗しました");
const QString kTooLarge = QStringLiteral("ファイルが大きすぎます");

// ---------------------------------------------------------------- writing

enum class PngKind { Pixels, Mask };

struct EncodeJob {
    QImage image;
    PngKind kind;
    PngEntryCache::Key key; // where the picture's entry is kept between writes
};

// Empty only when the hash could not be computed, which no checksum matches.
QString sha256Hex(const QByteArray &bytes)
{
    Sha256 hash;
    hash.add(bytes);
    return QString::fromLatin1(hash.hex());
}

struct EncodedPicture {
    QByteArray png;   // empty when encoding failed
    QString checksum; // SHA-256 of the PNG bytes
    quint32 crc = 0;  // and their CRC-32, which the archive records
};

// Layer images and sources are premultiplied in memory and stored with straight alpha; masks are
// 8-bit grey. The PNG writer keeps the files small without the cost of zlib's strongest level.
QByteArray encodePngBytes(const EncodeJob &job, bool parallel, const std::shared_ptr<PngReuse> &reuse)
{
    if (job.image.isNull())
        return QByteArray();
    PngWriteOptions options;
    options.parallel = parallel;
    options.reuse = reuse;
    if (job.kind == PngKind::Mask && job.image.format() != QImage::Format_Grayscale8)
        return encodePng(job.image.convertToFormat(QImage::Format_Grayscale8), options);
    return encodePng(job.image, options);
}

// The pictures' entries in the order they are written, handed from the encoders to a writer that
// takes each in turn while the later ones are still being encoded.
class EntryQueue {
public:
    explicit EntryQueue(qsizetype count) : m_pictures(count), m_ready(count, false) {}

    // The PNG and its CRC-32; an empty PNG says the picture failed.
    void publish(qsizetype index, const QByteArray &png, quint32 crc)
    {
        const QMutexLocker lock(&m_mutex);
        m_pictures[index] = {png, crc};
        m_ready[index] = true;
        m_changed.wakeAll();
    }
    void publishManifest(const QByteArray &bytes)
    {
        const QMutexLocker lock(&m_mutex);
        m_manifest = bytes;
        m_manifestReady = true;
        m_changed.wakeAll();
    }
    // The writer is to stop at the next entry it waits for.
    void abandon()
    {
        const QMutexLocker lock(&m_mutex);
        m_abandoned = true;
        m_changed.wakeAll();
    }
    // Waits for the picture; nothing when the write was abandoned first.
    std::optional<std::pair<QByteArray, quint32>> take(qsizetype index)
    {
        QMutexLocker lock(&m_mutex);
        while (!m_ready.at(index) && !m_abandoned)
            m_changed.wait(&m_mutex);
        if (!m_ready.at(index))
            return std::nullopt;
        return std::exchange(m_pictures[index], {});
    }
    std::optional<QByteArray> takeManifest()
    {
        QMutexLocker lock(&m_mutex);
        while (!m_manifestReady && !m_abandoned)
            m_changed.wait(&m_mutex);
        if (!m_manifestReady)
            return std::nullopt;
        return m_manifest;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_changed;
    QList<std::pair<QByteArray, quint32>> m_pictures;
    QList<bool> m_ready;
    QByteArray m_manifest;
    bool m_manifestReady = false;
    bool m_abandoned = false;
};

// Writes the entries in the order of the names (the pictures', then the manifest) as the queue
// hands them over. False when a picture failed, the write was abandoned or the archive could not
// be written (with the writer's reason).
bool writeQueuedArchive(QIODevice &device, const QStringList &names, EntryQueue &queue, const QDateTime &entryTime,
                        QString *error)
{
    ZipStreamWriter zip(device, entryTime);
    for (qsizetype index = 0; index + 1 < names.size(); ++index) {
        const std::optional<std::pair<QByteArray, quint32>> picture = queue.take(index);
        if (!picture || picture->first.isEmpty())
            return false;
        if (!zip.add({names.at(index), picture->first, false, picture->second})) {
            *error = zip.errorString();
            return false;
        }
    }
    const std::optional<QByteArray> manifest = queue.takeManifest();
    if (!manifest)
        return false;
    if (!zip.add({names.last(), *manifest, true}) || !zip.finish()) {
        *error = zip.errorString();
        return false;
    }
    return true;
}

// The PNG, its CRC-32 and its SHA-256. With a queue, the PNG is handed to the writer before the
// SHA-256 is summed (an empty one when encoding failed).
EncodedPicture encodePicture(const EncodeJob &job, bool parallel, const std::shared_ptr<PngReuse> &reuse,
                             EntryQueue *queue, qsizetype index)
{
    EncodedPicture picture{encodePngBytes(job, parallel, reuse), QString()};
    if (!picture.png.isEmpty()) {
        // Summed here, on the pool, and kept with the entry: the archive writer then only copies.
        picture.crc = quint32(libdeflate_crc32(0, picture.png.constData(), size_t(picture.png.size())));
    }
    if (queue)
        queue->publish(index, picture.png, picture.crc);
    if (!picture.png.isEmpty())
        picture.checksum = sha256Hex(picture.png);
    if (picture.checksum.isEmpty())
        picture.png.clear(); // a picture without its checksum would make the file unreadable
    return picture;
}

// ---------------------------------------------------------------- reading

// The first n characters, never ending in the first half of a surrogate pair.
QString leftChars(const QString &text, int n)
{
    if (text.size() <= n)
        return text;
    const int cut = text.at(n - 1).isHighSurrogate() ? n - 1 : n;
    return text.left(cut);
}

// An integer field: a JSON number that is a whole number within int's range, else the fallback.
int readInt(const QJsonValue &value, int fallback = 0)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(INT_MIN) || d > double(INT_MAX))
        return fallback;
    return int(d);
}

bool readBool(const QJsonValue &value, bool fallback)
{
    return value.isBool() ? value.toBool() : fallback;
}

QImage decodePng(const QByteArray &bytes, PngKind kind)
{
    if (bytes.isEmpty())
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    // Converted in place where the formats allow it: large layers are not held twice.
    return kind == PngKind::Mask ? std::move(image).convertToFormat(QImage::Format_Grayscale8)
                                 : std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The SHA-256 of an entry read block by block, so that an entry no layer uses is verified without
// being held; empty when the entry is missing, empty, too large or damaged.
QString streamedSha256(const ZipReader &archive, const QString &name)
{
    const std::unique_ptr<ZipEntryStream> stream = archive.openEntry(name);
    if (!stream || stream->size() <= 0 || stream->size() > kMaxImageEntryBytes)
        return QString();
    Sha256 hash;
    QByteArray block(qsizetype(std::min<qint64>(stream->size(), kStreamBlockBytes)), Qt::Uninitialized);
    for (;;) {
        const qint64 n = stream->read(block.data(), block.size());
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        hash.add(QByteArrayView(block.constData(), n));
    }
    return QString::fromLatin1(hash.hex());
}

// What decoding one entry costs, from its PNG header: the bytes of the picture that stays, and the
// bytes a decoder's own output needs beside it while it is converted (none when the conversion
// happens in place).
struct DecodeCost {
    bool decodable = false; // a PNG header that the decoder would accept at all
    qint64 kept = 0;
    qint64 working = 0;
};

DecodeCost decodeCost(const QByteArray &bytes, PngKind kind)
{
    DecodeCost cost;
    const std::optional<DeclaredImage> header = readDeclaredImage(bytes);
    if (!header || header->format != "png" || header->width <= 0 || header->height <= 0
        || header->width > INT_MAX || header->height > INT_MAX)
        return cost;
    cost.decodable = true;
    const qint64 decoderBytes = imageBytes(header->width, header->height, header->decoderBytesPerPixel);
    if (kind == PngKind::Mask) {
        // Grey rows are padded to whole 32-bit words.
        cost.kept = imageBytes((header->width + 3) / 4 * 4, header->height, 1);
        cost.working = decoderBytes;
    } else {
        cost.kept = imageBytes(header->width, header->height, 4);
        cost.working = header->decodesToArgb32 ? 0 : decoderBytes;
    }
    cost.working += decoderStateBytes(imageBytes(header->width, 1, header->decoderBytesPerPixel));
    return cost;
}

// One layer object of the manifest, read with every default and limit; the pictures are decoded
// later, all at once.
struct LayerRecord {
    Layer layer;
    QString imageEntry;
    std::optional<QString> maskEntry;
    std::optional<QString> sourceEntry;
};

LayerRecord readLayerRecord(const QJsonObject &object)
{
    LayerRecord record;
    Layer &layer = record.layer; // starts as the default layer
    layer.id = object.value(QLatin1String("id")).toString();
    layer.name = leftChars(object.value(QLatin1String("name")).toString(), kMaxNameLength);
    layer.y = clampLayerOffset(readInt(object.value(QLatin1String("y"))));
    layer.x = clampLayerOffset(readInt(object.value(QLatin1String("x"))));
    layer.visible = readBool(object.value(QLatin1String("visible")), true);
    layer.locked = readBool(object.value(QLatin1String("locked")), false);
    const QJsonValue opacity = object.value(QLatin1String("opacity"));
    layer.opacity = opacity.isDouble() ? std::clamp(opacity.toDouble(), 0.0, 1.0) : 1.0;
    const QJsonValue blend = object.value(QLatin1String("blend"));
    layer.blend = blend.isString() ? blend.toString() : QStringLiteral("normal");
    layer.maskEnabled = readBool(object.value(QLatin1String("maskEnabled")), true);
    const QJsonValue meta = object.value(QLatin1String("meta"));
    layer.meta = meta.isObject() ? meta.toObject() : QJsonObject();
    layer.parent = leftChars(object.value(QLatin1String("parent")).toString(), kMaxParentLength);
    layer.clip = readBool(object.value(QLatin1String("clip")), false);
    if (!isValidBlendMode(layer.blend))
        layer.blend = QStringLiteral("normal");
    else if (layer.blend == QLatin1String("pass-through") && !isGroupLayer(layer))
        layer.blend = QStringLiteral("normal");

    record.imageEntry = object.value(QLatin1String("image")).toString();
    if (object.contains(QLatin1String("mask")))
        record.maskEntry = object.value(QLatin1String("mask")).toString();
    if (object.contains(QLatin1String("source")))
        record.sourceEntry = object.value(QLatin1String("source")).toString();
    return record;
}

QVariantList readGuides(const QJsonArray &array, const QSize &canvas)
{
    QVariantList guides;
    for (const QJsonValue &value : array) {
        if (guides.size() >= kMaxGuides)
            break;
        const QJsonObject object = value.toObject();
        const bool vertical = readBool(object.value(QLatin1String("vertical")), false);
        const QJsonValue positionValue = object.value(QLatin1String("position"));
        const double position = positionValue.isDouble() ? positionValue.toDouble() : -1.0;
        const double limit = vertical ? canvas.width() : canvas.height();
        if (position >= 0.0 && position <= limit)
            guides.append(QVariantMap{{QStringLiteral("vertical"), vertical}, {QStringLiteral("position"), position}});
    }
    return guides;
}

QVariantList readArtboards(const QJsonArray &array, const QSize &canvas)
{
    QVariantList artboards;
    for (const QJsonValue &value : array) {
        if (artboards.size() >= kMaxArtboards)
            break;
        const QJsonObject object = value.toObject();
        const int x = readInt(object.value(QLatin1String("x")));
        const int y = readInt(object.value(QLatin1String("y")));
        const int w = readInt(object.value(QLatin1String("width")));
        const int h = readInt(object.value(QLatin1String("height")));
        // Overlap with the canvas, computed wide so that no sum can overflow.
        const bool overlaps = w > 0 && h > 0 && qint64(x) < canvas.width() && qint64(x) + w > 0
                              && qint64(y) < canvas.height() && qint64(y) + h > 0;
        if (!overlaps)
            continue;
        artboards.append(QVariantMap{
            {QStringLiteral("name"), leftChars(object.value(QLatin1String("name")).toString(), kMaxArtboardName)},
            {QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("width"), w},
            {QStringLiteral("height"), h},
        });
    }
    return artboards;
}

struct DecodeJob {
    QString entry;
    PngKind kind;
    const QHash<QString, QByteArray> *bytes;
    DecodeCost cost;
};

} // namespace

// ---------------------------------------------------------------- writer

ProjectContent projectContent(const Document &document)
{
    ProjectContent content;
    content.size = document.canvasSize();
    content.layers = document.layerList();
    content.activeId = document.activeLayerId();
    content.guides = document.guideList();
    content.pathPoints = document.currentPathPoints();
    content.pathClosed = document.isPathClosed();
    content.artboards = document.artboards();
    return content;
}

bool writeProjectArchive(const ProjectContent &content, QIODevice &device, QString *error,
                         const ProjectWriteOptions &options)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };

    const QList<Layer> &layers = content.layers;

    // A file whose entries its own reader could not look up again would replace a working file
    // with one that does not open: such a save is refused before anything is written.
    QStringList names;
    for (const Layer &layer : layers) {
        names.append(QStringLiteral("layers/") + layer.id + QStringLiteral(".png"));
        if (!layer.mask.isNull())
            names.append(QStringLiteral("masks/") + layer.id + QStringLiteral(".png"));
        if (!layer.source.isNull())
            names.append(QStringLiteral("sources/") + layer.id + QStringLiteral(".png"));
    }
    names.append(QStringLiteral("manifest.json"));
    QString unreadable;
    if (!zipNamesReadBack(names, &unreadable)) {
        qWarning("project archive not written: the entry name %s would not be found again",
                 qUtf8Printable(unreadable));
        return fail(kWriteFailed);
    }

    // Every picture of every layer, bottom to top, each layer's image, mask, source in turn.
    QList<EncodeJob> jobs;
    for (const Layer &layer : layers) {
        auto add = [&](const QImage &image, PngKind kind, LayerPicture picture) {
            jobs.append({image, kind, PngEntryCache::Key{layer.id, picture, layer.version, image.cacheKey()}});
        };
        add(layer.image, PngKind::Pixels, LayerPicture::Image);
        if (!layer.mask.isNull())
            add(layer.mask, PngKind::Mask, LayerPicture::Mask);
        if (!layer.source.isNull())
            add(layer.source, PngKind::Pixels, LayerPicture::Source);
    }
    // Archives well under 4 GiB are written while their pictures are encoded: a writer on the pool
    // takes each entry as soon as it and those before it are ready (a changed picture's entry is
    // summed with SHA-256 while the ones after it are written). Larger ones, and names the
    // streamed writer leaves to libzip, are written once everything is encoded. The bytes are
    // the same either way.
    quint64 bound = 1 << 20;
    for (const EncodeJob &job : std::as_const(jobs))
        bound += 2 * quint64(job.image.sizeInBytes()) + (1 << 20); // a PNG is never near twice its pixels
    const bool streamed = bound <= ZipStreamWriter::kLimit / 2 && ZipStreamWriter::namesFit(names);
    std::optional<EntryQueue> queue;
    if (streamed)
        queue.emplace(jobs.size());
    QString zipError;
    QFuture<bool> writing;
    if (streamed) {
        writing = QtConcurrent::run(QThreadPool::globalInstance(), [&] {
            return writeQueuedArchive(device, names, *queue, options.entryTime, &zipError);
        });
    }
    // Whatever happens below, the writer is told and has ended before its inputs go.
    const auto stopWriter = qScopeGuard([&] {
        if (queue) {
            queue->abandon();
            writing.waitForFinished();
        }
    });

    // A picture unchanged since an earlier write takes its entry from the cache; the bytes are the
    // writer's either way.
    PngEntryCache *cache = options.cache.get();
    EntryQueue *const entryQueue = queue ? &*queue : nullptr;
    auto encode = [cache, entryQueue, &jobs](qsizetype index, bool parallel) {
        const EncodeJob &job = jobs.at(index);
        PngEntryCache::Entry entry;
        if (cache && cache->find(job.key, &entry)) {
            if (entryQueue)
                entryQueue->publish(index, entry.png, entry.crc);
            return EncodedPicture{entry.png, entry.checksum, entry.crc};
        }
        // A changed picture: the bands its change did not reach come from its last encode.
        EncodedPicture picture = encodePicture(job, parallel, cache ? cache->reuseFor(job.key) : nullptr, entryQueue, index);
        if (cache && !picture.png.isEmpty())
            cache->store(job.key, {picture.png, picture.checksum, picture.crc});
        return picture;
    };
    QList<qsizetype> order(jobs.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    QList<EncodedPicture> encoded;
    if (options.parallelEncoding) {
        encoded = QtConcurrent::blockingMapped(order, [&encode](qsizetype index) { return encode(index, true); });
    } else {
        for (qsizetype index : std::as_const(order))
            encoded.append(encode(index, false));
    }
    if (cache) {
        QSet<QString> written;
        for (const EncodeJob &job : std::as_const(jobs))
            written.insert(PngEntryCache::slotOf(job.key));
        cache->keepOnly(written);
    }

    QList<ZipEntry> entries;
    QJsonObject checksums;
    QJsonArray layerArray;
    int next = 0;
    auto addEntry = [&](const QString &name) {
        const EncodedPicture &picture = encoded.at(next++);
        checksums.insert(name, picture.checksum);
        entries.append({name, picture.png, false, picture.crc});
    };
    for (const Layer &layer : layers) {
        QJsonObject object{
            {QStringLiteral("id"), layer.id},
            {QStringLiteral("name"), layer.name},
            {QStringLiteral("x"), layer.x},
            {QStringLiteral("y"), layer.y},
            {QStringLiteral("visible"), layer.visible},
            {QStringLiteral("locked"), layer.locked},
            {QStringLiteral("opacity"), layer.opacity},
            {QStringLiteral("blend"), layer.blend},
            {QStringLiteral("maskEnabled"), layer.maskEnabled},
            {QStringLiteral("meta"), layer.meta},
            {QStringLiteral("image"), QStringLiteral("layers/") + layer.id + QStringLiteral(".png")},
        };
        if (!layer.parent.isEmpty())
            object.insert(QStringLiteral("parent"), layer.parent);
        if (layer.clip)
            object.insert(QStringLiteral("clip"), true);

        if (encoded.at(next).png.isEmpty())
            return fail(QStringLiteral("レイヤー画像を保存できません"));
        addEntry(QStringLiteral("layers/") + layer.id + QStringLiteral(".png"));
        if (!layer.mask.isNull()) {
            object.insert(QStringLiteral("mask"), QStringLiteral("masks/") + layer.id + QStringLiteral(".png"));
            if (encoded.at(next).png.isEmpty())
                return fail(QStringLiteral("マスクを保存できません"));
            addEntry(QStringLiteral("masks/") + layer.id + QStringLiteral(".png"));
        }
        if (!layer.source.isNull()) {
            object.insert(QStringLiteral("source"), QStringLiteral("sources/") + layer.id + QStringLiteral(".png"));
            if (encoded.at(next).png.isEmpty())
                return fail(QStringLiteral("元画像を保存できません"));
            addEntry(QStringLiteral("sources/") + layer.id + QStringLiteral(".png"));
        }
        layerArray.append(object);
    }

    QJsonArray guides;
    for (const QVariant &value : content.guides) {
        const QVariantMap guide = value.toMap();
        guides.append(QJsonObject{{QStringLiteral("vertical"), guide.value(QStringLiteral("vertical")).toBool()},
                                  {QStringLiteral("position"), guide.value(QStringLiteral("position")).toDouble()}});
    }

    QJsonObject manifest{
        {QStringLiteral("format"), QLatin1String(kProjectFormat)},
        {QStringLiteral("app_version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("width"), content.size.width()},
        {QStringLiteral("height"), content.size.height()},
        {QStringLiteral("active"), content.activeId},
        {QStringLiteral("layers"), layerArray},
        {QStringLiteral("guides"), guides},
        {QStringLiteral("checksums"), checksums},
    };
    if (!content.pathPoints.isEmpty())
        manifest.insert(QStringLiteral("path"),
                        QJsonObject{{QStringLiteral("points"), QJsonArray::fromVariantList(content.pathPoints)},
                                    {QStringLiteral("closed"), content.pathClosed}});
    if (!content.artboards.isEmpty()) {
        QJsonArray artboards;
        for (const QVariant &value : content.artboards)
            artboards.append(QJsonObject::fromVariantMap(value.toMap()));
        manifest.insert(QStringLiteral("artboards"), artboards);
    }
    const QByteArray manifestBytes = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
    bool written = false;
    if (queue) {
        queue->publishManifest(manifestBytes);
        written = writing.result();
    } else {
        entries.append({QStringLiteral("manifest.json"), manifestBytes, true});
        written = writeZipArchive(device, entries, options.entryTime, &zipError);
    }
    if (!written) {
        qWarning("project archive not written: %s", qUtf8Printable(zipError));
        return fail(kWriteFailed);
    }
    return true;
}

bool writeProjectArchive(const Document &document, QIODevice &device, QString *error,
                         const ProjectWriteOptions &options)
{
    return writeProjectArchive(projectContent(document), device, error, options);
}

bool writeProjectPackage(const Document &document, const QString &path, QString *error,
                         const ProjectWriteOptions &options)
{
    return writeProjectPackage(projectContent(document), path, error, options);
}

bool writeProjectPackage(const ProjectContent &content, const QString &path, QString *error,
                         const ProjectWriteOptions &options)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The disk starts on the archive while the rest is still being written, so the commit's
    // sync waits for the last part only.
    WriteBehindDevice device(&file);
    device.open(QIODevice::WriteOnly);
    QString reason;
    bool ok = writeProjectArchive(content, device, &reason, options);
    if (ok && file.error() != QFileDevice::NoError) {
        ok = false; // a failed write that the archive writer did not see
        reason = kWriteFailed;
    }
    if (!ok) {
        file.cancelWriting();
        if (error)
            *error = reason;
        return false;
    }
    // The file being replaced is closed later, so that the commit's rename does not wait for its
    // release.
    const DeferredRelease previous(path);
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- reader

bool Document::readProjectPackage(const QString &path, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };

    const ZipReader archive(path);
    if (!archive.isOpen())
        return fail(QStringLiteral("ファイルを開けません"));

    const std::optional<QByteArray> manifestBytes = archive.read(QStringLiteral("manifest.json"), kMaxManifestBytes);
    const QJsonObject manifest = QJsonDocument::fromJson(manifestBytes.value_or(QByteArray())).object();
    if (manifest.value(QLatin1String("format")).toString() != QLatin1String(kProjectFormat))
        return fail(QStringLiteral("Keldane Canvas のファイルではないか、新しいバージョンで作られたファイルです"));

    const QSize canvas(readInt(manifest.value(QLatin1String("width"))), readInt(manifest.value(QLatin1String("height"))));
    if (canvas.width() < 1 || canvas.width() > kMaxCanvasSide || canvas.height() < 1
        || canvas.height() > kMaxCanvasSide)
        return fail(QStringLiteral("画像の大きさが不正です"));

    // The layer objects in order, up to the first one whose id or checksum references are wrong.
    // That refusal only counts when no listed entry is damaged and no earlier layer fails to
    // decode, so it is held back.
    const QJsonObject checksums = manifest.value(QLatin1String("checksums")).toObject();
    QList<LayerRecord> records;
    QString recordFailure;
    QSet<QString> seenIds;
    const QJsonArray layerArray = manifest.value(QLatin1String("layers")).toArray();
    for (const QJsonValue &value : layerArray) {
        const QJsonObject object = value.toObject();
        LayerRecord record = readLayerRecord(object);
        if (!isAcceptableLayerId(record.layer.id) || seenIds.contains(record.layer.id)) {
            recordFailure = QStringLiteral("レイヤーIDが不正、または重複しています");
            break;
        }
        seenIds.insert(record.layer.id);
        if (!checksums.isEmpty()) {
            bool listed = true;
            for (const char *key : {"image", "mask", "source"})
                if (object.contains(QLatin1String(key)) && !checksums.contains(jsonKey(object.value(QLatin1String(key)).toString())))
                    listed = false;
            if (!listed) {
                recordFailure = QStringLiteral("画像の照合情報がありません");
                break;
            }
        }
        records.append(record);
    }

    // Only the entries those layers use are inflated and kept until they are decoded.
    QSet<QString> used;
    for (const LayerRecord &record : std::as_const(records)) {
        used.insert(record.imageEntry);
        if (record.maskEntry)
            used.insert(*record.maskEntry);
        if (record.sourceEntry)
            used.insert(*record.sourceEntry);
    }

    // Everything this open keeps (stored bytes, then pictures, and the decoders' working copies
    // while they run) counts against one budget.
    DecodeLedger ledger;
    QHash<QString, QByteArray> entryBytes;
    const auto keepEntry = [&](const QString &entry) -> std::optional<bool> {
        // nullopt: over the budget; false: missing, empty or damaged.
        const std::unique_ptr<ZipEntryStream> stream = archive.openEntry(entry);
        if (!stream || stream->size() <= 0 || stream->size() > kMaxImageEntryBytes)
            return false;
        if (!ledger.hold(stream->size()))
            return std::nullopt;
        QByteArray bytes(qsizetype(stream->size()), Qt::Uninitialized);
        qint64 done = 0;
        for (;;) {
            const qint64 n = stream->read(bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                ledger.release(stream->size());
                return false;
            }
            if (n == 0)
                break;
            done += n;
        }
        entryBytes.insert(entry, bytes);
        return true;
    };

    // Every listed entry is verified on its raw bytes before any picture is decoded; the verified
    // bytes are the ones decoded afterwards, so nothing read later can slip past the check.
    // The kept entries are hashed from memory; those no layer uses are hashed as they stream
    // through readers of their own (a reader belongs to one thread), spread over the thread pool.
    // The first bad member in key order is reported.
    {
        QList<qsizetype> keptMembers;
        QList<QString> keptEntries;
        QList<qsizetype> streamedMembers;
        QList<QString> streamedEntries;
        qsizetype firstBad = -1;
        qsizetype member = 0;
        for (auto it = checksums.constBegin(); it != checksums.constEnd(); ++it, ++member) {
            if (used.contains(it.key())) {
                const std::optional<bool> ok = keepEntry(it.key());
                if (!ok)
                    return fail(kTooLarge);
                if (!*ok) {
                    firstBad = member; // nothing after it can be the first
                    break;
                }
                keptMembers.append(member);
                keptEntries.append(it.key());
            } else {
                streamedMembers.append(member);
                streamedEntries.append(it.key());
            }
        }
        const QList<QString> keptDigests = QtConcurrent::blockingMapped(
            keptEntries, [&entryBytes](const QString &entry) { return sha256Hex(entryBytes.value(entry)); });
        const qsizetype lanes =
            std::min<qsizetype>(streamedEntries.size(), std::max(1, QThreadPool::globalInstance()->maxThreadCount()));
        QList<QList<qsizetype>> laneItems(lanes);
        for (qsizetype i = 0; i < streamedEntries.size(); ++i)
            laneItems[i % lanes].append(i);
        const QList<QList<QString>> laneDigests =
            QtConcurrent::blockingMapped(laneItems, [&path, &streamedEntries](const QList<qsizetype> &items) {
                const ZipReader reader(path);
                QList<QString> digests;
                for (const qsizetype i : items)
                    digests.append(streamedSha256(reader, streamedEntries.at(i)));
                return digests;
            });
        const auto consider = [&](qsizetype at, const QString &entry, const QString &digest) {
            if ((firstBad < 0 || at < firstBad) && (digest.isEmpty() || digest != checksums.value(jsonKey(entry)).toString()))
                firstBad = at;
        };
        for (qsizetype i = 0; i < keptEntries.size(); ++i)
            consider(keptMembers.at(i), keptEntries.at(i), keptDigests.at(i));
        for (qsizetype lane = 0; lane < lanes; ++lane)
            for (qsizetype k = 0; k < laneItems.at(lane).size(); ++k) {
                const qsizetype i = laneItems.at(lane).at(k);
                consider(streamedMembers.at(i), streamedEntries.at(i), laneDigests.at(lane).at(k));
            }
        if (firstBad >= 0)
            return fail(QStringLiteral("プロジェクト内の画像・マスクの破損を検出しました：") + checksums.keys().at(firstBad));
    }

    QImageReader::setAllocationLimit(kDecoderLimitMiB);

    // Without checksums the referenced entries are read now, each once.
    QList<DecodeJob> jobs;
    QHash<QString, qsizetype> pixelJob;
    QHash<QString, qsizetype> maskJob;
    bool overBudget = false;
    auto addJob = [&](const QString &entry, PngKind kind) {
        QHash<QString, qsizetype> &index = kind == PngKind::Mask ? maskJob : pixelJob;
        if (index.contains(entry) || overBudget)
            return;
        if (!entryBytes.contains(entry) && !keepEntry(entry).has_value()) {
            overBudget = true;
            return;
        }
        index.insert(entry, jobs.size());
        jobs.append({entry, kind, &entryBytes, decodeCost(entryBytes.value(entry), kind)});
    };
    for (const LayerRecord &record : std::as_const(records)) {
        addJob(record.imageEntry, PngKind::Pixels);
        if (record.sourceEntry)
            addJob(*record.sourceEntry, PngKind::Pixels);
        if (record.maskEntry)
            addJob(*record.maskEntry, PngKind::Mask);
    }
    if (overBudget)
        return fail(kTooLarge);

    // The pictures that stay are all held before the first decode starts, each working copy beside
    // them while its decode runs; decodes wait for room rather than run past the budget.
    qint64 keptBytes = 0;
    qint64 largestWorking = 0;
    for (const DecodeJob &job : std::as_const(jobs)) {
        keptBytes = std::min(keptBytes + job.cost.kept, std::numeric_limits<qint64>::max() / 4);
        largestWorking = std::max(largestWorking, job.cost.working);
    }
    if (!ledger.hold(keptBytes) || largestWorking > ledger.limit() - ledger.held())
        return fail(kTooLarge);
    const QList<QImage> decoded = QtConcurrent::blockingMapped(jobs, [&ledger](const DecodeJob &job) {
        if (!job.cost.decodable || !ledger.borrow(job.cost.working))
            return QImage();
        QImage image = decodePng(job.bytes->value(job.entry), job.kind);
        ledger.giveBack(job.cost.working);
        return image;
    });
    entryBytes.clear();

    QList<Layer> loaded;
    for (LayerRecord &record : records) {
        Layer &layer = record.layer;
        layer.image = decoded.at(pixelJob.value(record.imageEntry));
        if (layer.image.isNull())
            return fail(QStringLiteral("レイヤー「") + layer.name + QStringLiteral("」の画像が壊れています"));
        if (record.sourceEntry) {
            layer.source = decoded.at(pixelJob.value(*record.sourceEntry));
            if (layer.source.isNull())
                return fail(QStringLiteral("スマートオブジェクトの元画像が壊れています"));
        }
        if (record.maskEntry) {
            layer.mask = decoded.at(maskJob.value(*record.maskEntry));
            if (layer.mask.isNull() || layer.mask.size() != layer.image.size())
                return fail(QStringLiteral("レイヤーマスクが壊れているか、大きさが一致しません"));
        }
        loaded.append(layer);
    }
    if (!recordFailure.isEmpty())
        return fail(recordFailure);
    if (loaded.isEmpty())
        return fail(QStringLiteral("レイヤーがありません"));

    // Everything was checked: from here on the document takes the file's content.
    const QVariantList newArtboards = readArtboards(manifest.value(QLatin1String("artboards")).toArray(), canvas);
    QVariantList newPath;
    const QJsonObject pathObject = manifest.value(QLatin1String("path")).toObject();
    const QJsonArray points = pathObject.value(QLatin1String("points")).toArray();
    for (qsizetype i = 0; i < points.size() && i < kMaxPathPoints; ++i)
        newPath.append(points.at(i).toVariant());
    const bool newPathClosed = pathObject.value(QLatin1String("closed")).toBool() && newPath.size() >= 2;
    const QVariantList newGuides = readGuides(manifest.value(QLatin1String("guides")).toArray(), canvas);

    ++generation;
    brushStroke.reset();
    // Open edits of the previous content have nothing left to act on.
    liquifyActive = false;
    liquifyHasLast = false;
    liquifyArea = QRect();
    liquifyEntry = GestureEntry();
    moveLayerId.clear();
    moveChildStarts.clear();
    previewBackup.reset();
    previewWarpSpec.reset();
    previewSmartFilter.reset();
    size = canvas;
    layers = loaded;
    // Fresh versions, so that no cache keyed by layer id and version shows a picture from before.
    bumpAllVersions();
    const QString wantedActive = manifest.value(QLatin1String("active")).toString();
    activeId = indexOfLayer(wantedActive) >= 0 ? wantedActive : layers.last().id;
    selection = QImage();
    aiMask = QImage();
    refineBase = QImage();
    undoStack.clear();
    redoStack.clear();
    compoundDepth = 0;
    breakUndoMerge();
    guides.clear();
    cloneSource.reset();
    cloneOffset.reset();
    cloneSample = QImage();
    artboardList.clear();

    artboardList = newArtboards;
    emit artboardsChanged();
    pathPoints = newPath;
    pathClosed = newPathClosed;
    emit pathChanged();
    guides = newGuides;

    markChanged(true, QRect());
    emit guidesChanged();
    emit selectionChanged();
    emit aiMaskChanged(QRect(QPoint(0, 0), size));
    emit adjustingChanged();
    return true;
}

} // namespace Canvas

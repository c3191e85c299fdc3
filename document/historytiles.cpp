// The history tile store: spilled undo images as verified, shared, compressed tiles in a private
// session folder, and the sweep that removes the folders of processes that ended without cleaning up.
#include "document/historytiles.h"
#include "io/sha256.h"
#include "raster/parallel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Canvas {

namespace {

// The constructor writes this text to the "format" file of its session folder, and the sweep
// deletes only folders whose file holds exactly the same bytes. If the text changes, folders left
// behind with the earlier text are skipped by the sweep and stay on disk.
const QByteArray kFormatMarker = QByteArrayLiteral("KeldaneCanvasHistoryTiles/1");

// The four setup messages from here to kErrorFormat are kept in the shared state and make each
// later spill fail at once. The messages below them are handed to the one call that failed.
const QString kErrorRoot = QStringLiteral("履歴キャッシュのフォルダーを作成できません");
const QString kErrorSession = QStringLiteral("履歴キャッシュの作業フォルダーを作成できません");
const QString kErrorLock = QStringLiteral("履歴キャッシュをロックできません");
const QString kErrorFormat = QStringLiteral("履歴キャッシュを初期化できません");
const QString kErrorUnsupported = QStringLiteral("この画素形式は履歴のディスク退避に対応していません");
const QString kErrorDiskLimit = QStringLiteral("履歴キャッシュのディスク上限に達しました");
const QString kErrorWrite = QStringLiteral("履歴キャッシュを書き込めません（空き容量とアクセス権を確認してください）");
const QString kErrorMemory = QStringLiteral("履歴を戻すためのメモリを確保できません");
const QString kErrorTileList = QStringLiteral("履歴キャッシュのタイル情報が壊れています");
const QString kErrorMissing = QStringLiteral("履歴キャッシュが見つからないか、壊れています");
const QString kErrorHeader = QStringLiteral("履歴キャッシュの照合または画素サイズが不正です");
const QString kErrorVerify = QStringLiteral("履歴キャッシュの照合に失敗しました");

// One tile position of the grid.
struct TileRect {
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int height = 0;
};

// Tile columns start at 0, 256, ... below the width, rows likewise; row-major order.
std::vector<TileRect> tileGrid(const QSize &size)
{
    // A 600 x 300 image gives columns at 0, 256 and 512 (the last 88 wide) and rows at 0 and 256
    // (the last 44 high), so six tiles. A record's tile list is matched to this grid by index
    // alone, so spilling and restoring must both use this order.
    std::vector<TileRect> grid;
    const int side = HistoryTiles::kTileSide;
    for (int y0 = 0; y0 < size.height(); y0 += side)
        for (int x0 = 0; x0 < size.width(); x0 += side)
            grid.push_back({x0, y0, std::min(side, size.width() - x0), std::min(side, size.height() - y0)});
    return grid;
}

// The tile's rows packed without padding, exactly as the image holds them in memory.
QByteArray rawTileBytes(const QImage &image, const TileRect &tile, int bytesPerPixel)
{
    // QImage may pad its scan lines, so rows are copied one by one at their packed length. A tile
    // 88 wide and 44 high at 4 bytes per pixel gives 352 bytes per row and 15488 in total.
    const qsizetype rowBytes = qsizetype(tile.width) * bytesPerPixel;
    QByteArray raw(rowBytes * tile.height, Qt::Uninitialized);
    char *out = raw.data();
    for (int row = 0; row < tile.height; ++row)
        std::memcpy(out + row * rowBytes, image.constScanLine(tile.y0 + row) + qsizetype(tile.x0) * bytesPerPixel,
                    size_t(rowBytes));
    return raw;
}

// The same digest as of rawTileBytes, read straight from the scan lines.
// Empty when the hash could not be computed (no tile is stored under such a digest).
QByteArray rawTileHash(const QImage &image, const TileRect &tile, int bytesPerPixel)
{
    // The digest covers the pixel bytes only, not the tile's shape or pixel format. Two tiles with
    // equal bytes but different shapes share one file, which works because restoring lays the
    // bytes out by the record's own grid.
    Sha256 hash;
    const qsizetype rowBytes = qsizetype(tile.width) * bytesPerPixel;
    for (int row = 0; row < tile.height; ++row)
        hash.add(QByteArrayView(
            reinterpret_cast<const char *>(image.constScanLine(tile.y0 + row)) + qsizetype(tile.x0) * bytesPerPixel,
            rowBytes));
    return hash.digest();
}

// Empty when the hash could not be computed, which matches no recorded digest.
QByteArray sha256(const QByteArray &data)
{
    return Sha256::digestOf(data);
}

// Everything but the pixels of an image, as a record describes it.
HistoryTiles::Image describe(const QImage &image)
{
    // The tile list stays empty here; spillImage fills it, either from a known record or from the
    // tiles it collects.
    HistoryTiles::Image record;
    record.size = image.size();
    record.format = int(image.format());
    record.depth = image.depth();
    record.dotsPerMeterX = image.dotsPerMeterX();
    record.dotsPerMeterY = image.dotsPerMeterY();
    record.devicePixelRatio = image.devicePixelRatio();
    record.offset = image.offset();
    record.colorSpace = image.colorSpace();
    record.colorTable = image.colorTable();
    const QStringList keys = image.textKeys();
    for (const QString &key : keys)
        record.text.insert(key, image.text(key));
    return record;
}

// Tiles are not compared. The caller has already matched the cache key, so only the metadata can
// differ.
bool sameDescription(const HistoryTiles::Image &a, const HistoryTiles::Image &b)
{
    return a.size == b.size && a.format == b.format && a.depth == b.depth && a.dotsPerMeterX == b.dotsPerMeterX
           && a.dotsPerMeterY == b.dotsPerMeterY && qFuzzyCompare(a.devicePixelRatio, b.devicePixelRatio)
           && a.offset == b.offset && a.colorSpace == b.colorSpace && a.colorTable == b.colorTable
           && a.text == b.text;
}

bool writeTileFile(const QString &path, const QByteArray &data)
{
    // QSaveFile writes to a temporary file and renames it on commit, so the final path never shows
    // a half-written tile. Without the direct-write fallback, open fails where no temporary file
    // can be created, instead of overwriting the target in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The outcome of reading one tile back.
enum class TileCheck { Good, Missing, Header, Verify };

// Checks run from cheap to costly: file length, file hash, length header, then the unpacked size
// and hash. The content of raw is meaningful only when the result is Good.
TileCheck readTile(const HistoryTiles::Blob &blob, qsizetype expectedRaw, QByteArray &raw)
{
    QFile file(blob.path);
    if (!file.open(QIODevice::ReadOnly))
        return TileCheck::Missing;
    const qint64 length = file.size();
    // The length is checked before readAll so that an oversized file is never loaded. At least 4
    // bytes are needed because qCompress puts the unpacked size in front as a big-endian 32-bit
    // number.
    if (length != blob.bytes || length < 4 || length > HistoryTiles::kMaxTileFile)
        return TileCheck::Missing;
    const QByteArray data = file.readAll();
    // Comparing the header before unpacking keeps a wrong size from driving the allocation in
    // qUncompress. The largest tile, 256 x 256 at 16 bytes per pixel, is 1048576 bytes, so the
    // cast to 32 bits loses nothing.
    if (data.size() != blob.bytes || sha256(data) != blob.fileHash
        || qFromBigEndian<quint32>(data.constData()) != quint32(expectedRaw))
        return TileCheck::Header;
    raw = qUncompress(data);
    if (raw.size() != expectedRaw || sha256(raw) != blob.rawHash)
        return TileCheck::Verify;
    return TileCheck::Good;
}

// A symbolic link, or on Windows a junction: never followed by the sweep.
bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace

HistoryTiles::Blob::~Blob()
{
    // A blob that was never attached to a store owns no file.
    if (!store)
        return;
    // A file that is already gone counts as deleted. One that cannot be removed still takes up
    // space, so its bytes stay in diskBytes and purgeDeadTiles tries again later.
    if (QFile::remove(path) || !QFileInfo::exists(path))
        store->diskBytes -= bytes;
    else
        store->pendingDeletions.insert(path, bytes);
}

// The order matters: another process may sweep the same root at any moment, and it removes a
// folder that has the format file but no held lock. The lock is therefore taken before the format
// file is written; until then the folder is skipped for lacking the marker.
HistoryTiles::HistoryTiles(const QString &root, qint64 diskLimit) : m_state(std::make_shared<State>())
{
    m_state->diskLimit = std::max<qint64>(diskLimit, 0);
    if (!QDir().mkpath(root)) {
        m_state->error = kErrorRoot;
        return;
    }
    sweepStaleSessions(root);

    // QTemporaryDir replaces the X characters with a unique suffix and deletes the folder when it
    // is destroyed.
    auto folder = std::make_unique<QTemporaryDir>(root + QStringLiteral("/session-XXXXXX"));
    if (!folder->isValid()) {
        m_state->error = kErrorSession;
        return;
    }
    m_state->sessionFolder = std::move(folder);

    auto lock = std::make_unique<QLockFile>(m_state->sessionFolder->filePath(QStringLiteral("active.lock")));
    // With 0 a lock never goes stale through age, only when its owner process is gone. The default
    // of 30 seconds would not suit a lock held for the whole session.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        m_state->error = kErrorLock;
        return;
    }
    m_state->sessionLock = std::move(lock);

    QSaveFile format(m_state->sessionFolder->filePath(QStringLiteral("format")));
    if (!format.open(QIODevice::WriteOnly) || format.write(kFormatMarker) != kFormatMarker.size() || !format.commit())
        m_state->error = kErrorFormat;
}

// Each blob holds a reference to the shared state, so the session folder outlives this object
// until the last image handle is released.
HistoryTiles::~HistoryTiles() = default;

bool HistoryTiles::supportsImage(const QImage &image)
{
    // A null image needs no tiles: spillImage returns an empty handle for it, and restoreImage
    // turns an empty handle back into a null image.
    if (image.isNull())
        return true;
    const int depth = image.depth();
    // Tiles are cut at byte boundaries, so 1-bit formats are refused, while a 24-bit format passes
    // with 3 bytes per pixel.
    return image.width() <= kMaxSide && image.height() <= kMaxSide && depth >= 8 && depth <= 128 && depth % 8 == 0;
}

// Looks for existing data in three stages before writing: the whole image by cache key, each tile
// by digest among live tiles, and repeats within the image. The parallel sections only hash,
// compress and write files; indexes and counters are changed between them, on the calling thread.
std::shared_ptr<HistoryTiles::Image> HistoryTiles::spillImage(const QImage &image, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return std::shared_ptr<Image>();
    };
    State &state = *m_state;
    if (!state.error.isEmpty())
        return fail(state.error);
    // This empty result sets no error, so a caller that treats an empty handle as failure has to
    // sort out null images first, as spillState does.
    if (image.isNull())
        return {};
    if (!supportsImage(image))
        return fail(kErrorUnsupported);

    auto record = std::make_shared<Image>(describe(image));
    const qint64 key = image.cacheKey();
    if (const std::shared_ptr<Image> known = state.imageIndex.value(key).lock()) {
        if (sameDescription(*known, *record))
            return known;
        if (known->size == record->size && known->format == record->format && known->depth == record->depth) {
            // The same pixels with other metadata: share the tiles.
            record->tiles = known->tiles;
            // The index now leads to the newer record. The earlier one stays valid for whoever
            // holds it, since the index keeps only weak references.
            state.imageIndex.insert(key, record);
            return record;
        }
    }

    const int bytesPerPixel = image.depth() / 8;
    const std::vector<TileRect> grid = tileGrid(image.size());
    const int count = int(grid.size());

    // Digests of every tile, in parallel.
    std::vector<QByteArray> digests(static_cast<size_t>(count));
    // Each worker writes only its own elements of a vector sized beforehand, so no lock is needed.
    parallelFor(count, 4, [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
            digests[size_t(i)] = rawTileHash(image, grid[size_t(i)], bytesPerPixel);
    });
    // This is settled before any file is written, so failing here leaves nothing behind. An empty
    // digest must not get further, because different tiles would then look alike in the index.
    for (const QByteArray &digest : digests)
        if (digest.isEmpty())
            return fail(kErrorWrite);

    // Which tiles need a new file: the first of each digest that no live tile holds yet.
    std::vector<std::shared_ptr<Blob>> tiles(static_cast<size_t>(count));
    std::vector<int> fresh;
    QHash<QByteArray, int> firstOfDigest;
    // With digests A, B, A, C and B already live, position 1 takes the live blob, fresh becomes 0
    // and 3, and position 2 stays empty until the last loop copies the blob of position 0.
    for (int i = 0; i < count; ++i) {
        const QByteArray &digest = digests[size_t(i)];
        if (std::shared_ptr<Blob> blob = state.tileIndex.value(digest).lock()) {
            tiles[size_t(i)] = std::move(blob);
        } else if (!firstOfDigest.contains(digest)) {
            firstOfDigest.insert(digest, i);
            fresh.push_back(i);
        }
    }

    const QDir folder(state.sessionFolder->path());
    // Compressed and written in batches, so that only a few compressed tiles are held at once.
    const int batch = std::max(8, parallelThreadCount() * 4);
    QString failure;
    for (size_t start = 0; start < fresh.size() && failure.isEmpty(); start += size_t(batch)) {
        const int n = int(std::min(fresh.size() - start, size_t(batch)));
        std::vector<QByteArray> compressed(static_cast<size_t>(n));
        parallelFor(n, 1, [&](int begin, int end) {
            for (int k = begin; k < end; ++k)
                compressed[size_t(k)] =
                    qCompress(rawTileBytes(image, grid[size_t(fresh[start + size_t(k)])], bytesPerPixel), 1);
        });

        // The disk limit in tile order, as if each tile were written before the next is checked
        // (equal to the limit is allowed).
        std::vector<QString> paths(static_cast<size_t>(n));
        // With a limit of 100 and 90 in use, a tile of 10 is allowed and a following tile of 1 is
        // not, so allowed becomes 1.
        qint64 projected = state.diskBytes;
        int allowed = n;
        for (int k = 0; k < n; ++k) {
            const QByteArray &data = compressed[size_t(k)];
            paths[size_t(k)] =
                folder.filePath(QString::fromLatin1(digests[size_t(fresh[start + size_t(k)])].toHex()) + ".tile");
            if (data.isEmpty() || projected + data.size() > state.diskLimit) {
                allowed = k;
                break;
            }
            // A pending file at the same path will be replaced, so its size is taken off, but only
            // after the check, because old and new file exist side by side during the write.
            projected += data.size() - state.pendingDeletions.value(paths[size_t(k)], 0);
        }

        // Elements are char because vector<bool> packs several flags into one byte, and workers
        // setting neighbouring flags would then race.
        std::vector<char> written(size_t(allowed), 0);
        parallelFor(allowed, 1, [&](int begin, int end) {
            for (int k = begin; k < end; ++k)
                written[size_t(k)] = writeTileFile(paths[size_t(k)], compressed[size_t(k)]) ? 1 : 0;
        });

        // The loop goes on after a failed write: every file that did reach the disk needs a blob,
        // which counts its bytes and deletes it on release.
        for (int k = 0; k < allowed; ++k) {
            if (!written[size_t(k)]) {
                if (failure.isEmpty())
                    failure = kErrorWrite;
                continue;
            }
            const QString &path = paths[size_t(k)];
            const auto pending = state.pendingDeletions.constFind(path);
            if (pending != state.pendingDeletions.constEnd()) {
                // The earlier file of this content that could not be deleted has just been replaced.
                state.diskBytes -= *pending;
                // If the entry stayed, the next purge would delete the file that was just written
                // and is in use again.
                state.pendingDeletions.erase(pending);
            }
            const int index = fresh[start + size_t(k)];
            auto blob = std::make_shared<Blob>();
            blob->store = m_state;
            blob->rawHash = digests[size_t(index)];
            // Taken from the bytes in memory, not from the file, so that readTile notices a file
            // that differs from what was meant to be written.
            blob->fileHash = sha256(compressed[size_t(k)]);
            if (blob->fileHash.isEmpty()) {
                // Never read back as good; its file goes with this handle.
                if (failure.isEmpty())
                    failure = kErrorWrite;
            }
            blob->path = path;
            blob->bytes = compressed[size_t(k)].size();
            state.diskBytes += blob->bytes;
            state.tileIndex.insert(blob->rawHash, blob);
            tiles[size_t(index)] = std::move(blob);
        }
        // Tiles in front of the refused one are already written and registered, and a write error
        // among them takes precedence over the limit message.
        if (allowed < n && failure.isEmpty())
            failure = kErrorDiskLimit;
    }
    if (!failure.isEmpty())
        return fail(failure); // the tiles written above go with their last handle

    // Later tiles of a digest first written by this image.
    record->tiles.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (!tiles[size_t(i)])
            tiles[size_t(i)] = tiles[size_t(firstOfDigest.value(digests[size_t(i)]))];
        record->tiles.append(tiles[size_t(i)]);
    }
    // Registered only once every position has its tile, so a lookup by cache key cannot find a
    // half-filled record.
    state.imageIndex.insert(key, record);
    return record;
}

// Rebuilds the image in a local variable and assigns out only at the end, so a failed restore
// leaves the caller's image as it was.
bool HistoryTiles::restoreImage(const std::shared_ptr<Image> &handle, QImage &out, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!handle) {
        out = QImage();
        return true;
    }
    const Image &record = *handle;
    const auto format = QImage::Format(record.format);
    if (record.size.isEmpty() || record.format <= QImage::Format_Invalid || record.format >= QImage::NImageFormats
        || record.depth < 8 || record.depth > 128 || record.depth % 8 != 0
        || record.size.width() > kMaxSide || record.size.height() > kMaxSide)
        return fail(kErrorTileList);
    QImage image(record.size, format);
    if (image.isNull())
        return fail(kErrorMemory);
    // The copy below computes offsets from the record's depth, so a buffer of another depth would
    // be written at wrong positions or past its end.
    if (image.depth() != record.depth)
        return fail(kErrorTileList);
    // A new QImage has undefined contents, and the tiles do not cover the padding at the end of
    // the scan lines.
    image.fill(0);

    const int bytesPerPixel = record.depth / 8;
    const std::vector<TileRect> grid = tileGrid(record.size);
    const int count = int(grid.size());
    // A tile list shorter than the grid is still read as far as it goes. With 4 tiles for 6
    // positions, the first four are checked and position 4 then reports the broken list, unless an
    // earlier tile was bad.
    const int available = int(std::min<qsizetype>(count, record.tiles.size()));
    // bits() may detach the image, so it is called once before the workers start. They then write
    // through the plain pointer into areas that do not overlap.
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();

    std::vector<TileCheck> checks(size_t(available), TileCheck::Good);
    parallelFor(available, 1, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const TileRect &tile = grid[size_t(i)];
            const qsizetype rowBytes = qsizetype(tile.width) * bytesPerPixel;
            const std::shared_ptr<Blob> &blob = record.tiles.at(i);
            QByteArray raw;
            const TileCheck check = blob ? readTile(*blob, rowBytes * tile.height, raw) : TileCheck::Missing;
            checks[size_t(i)] = check;
            if (check != TileCheck::Good)
                continue;
            for (int row = 0; row < tile.height; ++row)
                std::memcpy(bits + (tile.y0 + row) * stride + qsizetype(tile.x0) * bytesPerPixel,
                            raw.constData() + row * rowBytes, size_t(rowBytes));
        }
    });

    // The first bad position in tile order decides the message.
    for (int i = 0; i < count; ++i) {
        if (i >= available)
            return fail(kErrorTileList);
        switch (checks[size_t(i)]) {
        case TileCheck::Good:
            break;
        case TileCheck::Missing:
            return fail(kErrorMissing);
        case TileCheck::Header:
            return fail(kErrorHeader);
        case TileCheck::Verify:
            return fail(kErrorVerify);
        }
    }

    // Setting the colour space only tags the image; the restored pixel values are not converted.
    image.setColorSpace(record.colorSpace);
    if (!record.colorTable.isEmpty())
        image.setColorTable(record.colorTable);
    image.setDotsPerMeterX(record.dotsPerMeterX);
    image.setDotsPerMeterY(record.dotsPerMeterY);
    image.setDevicePixelRatio(record.devicePixelRatio);
    image.setOffset(record.offset);
    for (auto it = record.text.cbegin(); it != record.text.cend(); ++it)
        image.setText(it.key(), it.value());
    out = image;
    return true;
}

qint64 HistoryTiles::diskBytes() const
{
    // Includes files waiting in pendingDeletions, since they still occupy the disk.
    return m_state->diskBytes;
}

qint64 HistoryTiles::diskLimit() const
{
    return m_state->diskLimit;
}

void HistoryTiles::setDiskLimit(qint64 bytes)
{
    // Lowering the limit deletes nothing; it is only compared when the next new tile is about to
    // be written.
    m_state->diskLimit = std::max<qint64>(bytes, 0);
}

QString HistoryTiles::error() const
{
    return m_state->error;
}

QString HistoryTiles::directory() const
{
    // The folder is null when setup ended before it was created, and the path is then empty.
    return m_state->sessionFolder && m_state->sessionFolder->isValid() ? m_state->sessionFolder->path() : QString();
}

void HistoryTiles::purgeDeadTiles()
{
    State &state = *m_state;
    for (auto it = state.pendingDeletions.begin(); it != state.pendingDeletions.end();) {
        if (QFile::remove(it.key()) || !QFileInfo::exists(it.key())) {
            state.diskBytes -= it.value();
            it = state.pendingDeletions.erase(it);
        } else {
            ++it;
        }
    }
    // A released blob or record leaves its expired entry in the index. Lookups treat such an entry
    // as not found, so removing it here only keeps the indexes from growing.
    state.imageIndex.removeIf([](const auto &entry) { return entry.value().expired(); });
    state.tileIndex.removeIf([](const auto &entry) { return entry.value().expired(); });
}

void sweepStaleSessions(const QString &root)
{
    const QFileInfo rootInfo(root);
    if (!rootInfo.exists())
        return;
    // The real path, with links resolved, is the reference for checking below that a session
    // folder truly lies directly in this root.
    const QString rootCanonical = rootInfo.canonicalFilePath();
    if (rootCanonical.isEmpty())
        return;

    // A lock file that is not a regular file cannot be taken (and reading a pipe would block).
    const QFileInfo cleanupInfo(QDir(root).filePath(QStringLiteral("cleanup.lock")));
    if (isLink(cleanupInfo) || (cleanupInfo.exists() && !cleanupInfo.isFile()))
        return;
    QLockFile cleanup(cleanupInfo.filePath());
    cleanup.setStaleLockTime(0);
    // Only one process sweeps at a time. The others skip the sweep instead of waiting, so startup
    // is not held up.
    if (!cleanup.tryLock(0))
        return;

    const QFileInfoList folders = QDir(root).entryInfoList({QStringLiteral("session-*")},
                                                           QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot
                                                               | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        if (isLink(folder) || !folder.isDir())
            continue;
        const QString canonical = folder.canonicalFilePath();
        // A folder whose resolved parent is not the root lies elsewhere, and deleting it would
        // reach outside the cache.
        if (canonical.isEmpty() || QFileInfo(canonical).absolutePath() != rootCanonical)
            continue;
        const QDir dir(folder.filePath());
        // Only regular files are opened: a pipe in their place would block the read for good.
        const QFileInfo formatInfo(dir.filePath(QStringLiteral("format")));
        if (isLink(formatInfo) || !formatInfo.isFile())
            continue;
        const QFileInfo lockInfo(dir.filePath(QStringLiteral("active.lock")));
        // A missing lock file is accepted: a folder with the right marker and no lock has no
        // running owner to protect.
        if (isLink(lockInfo) || (lockInfo.exists() && !lockInfo.isFile()))
            continue;
        QFile format(formatInfo.filePath());
        // Reading up to 128 bytes, more than the marker's length, also rejects a file that starts
        // with the marker but continues with other text.
        if (!format.open(QIODevice::ReadOnly) || format.read(128) != kFormatMarker)
            continue;
        // Windows does not delete files that are open, so the handle is closed before the folder
        // is removed.
        format.close();

        QLockFile lock(dir.filePath(QStringLiteral("active.lock")));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue; // a running store owns it
        // Released first for the same reason: the lock keeps its own file open inside the folder
        // to be deleted.
        lock.unlock();
        QDir(canonical).removeRecursively();
    }
    cleanup.unlock();
}

} // namespace Canvas

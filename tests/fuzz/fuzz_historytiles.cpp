// Restoring spilled undo images from the history tile store when its files or records are not
// what was written. The input is a header of seven bytes (format, width, height, mode, tile) and a
// payload: the image is filled from the payload, spilled, and then one tile file or the record is
// changed as the mode says. Whatever was changed, restoreImage either gives back exactly the
// pixels the files now hold, or refuses with a message and leaves its output alone.
//
// Modes: 0 nothing changed; 1 a tile file overwritten with the payload; 2 the same with the
// store's file digest matching it; 3 a tile's pixels replaced by the payload, written as the store
// writes them (must restore); 4 a tile file cut short; 5 a tile file removed; 6 the record's size,
// format or depth changed; 7 tiles missing from the record.
//
// By hand: tools/env build/fuzz/tests/fuzz/fuzz_historytiles \
//     build/fuzz/corpus/historytiles build/fuzz/tests/fuzz/seeds/historytiles
#include "fuzzsupport.h"

#include "document/historytiles.h"
#include "io/sha256.h"

#include <QDir>
#include <QFile>
#include <QRect>
#include <QThreadPool>
#include <QtEndian>

#include <cstring>

using Canvas::HistoryTiles;

namespace {

const QList<QImage::Format> &formats()
{
    static const QList<QImage::Format> list = {
        QImage::Format_ARGB32_Premultiplied, QImage::Format_Grayscale8, QImage::Format_RGB888,
        QImage::Format_RGBA64,               QImage::Format_Indexed8,   QImage::Format_RGB16,
        QImage::Format_RGBA32FPx4,           QImage::Format_Alpha8,     QImage::Format_Grayscale16,
        QImage::Format_RGB32};
    return list;
}

HistoryTiles &store()
{
    static HistoryTiles tiles = [] {
        // The store hashes, compresses and checks the tiles of one image on the thread pool; for
        // images this small, waiting for helper threads on a loaded machine costs more than the
        // work, so the pool runs the same bodies on one thread here.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        return HistoryTiles(Fuzz::scratchDir() + QStringLiteral("/tiles"), qint64(1) << 32);
    }();
    return tiles;
}

QByteArray sha256(const QByteArray &bytes)
{
    return Canvas::Sha256::digestOf(bytes);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes of every row without padding: what a restored image must hold.
bool samePixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format() || a.colorTable() != b.colorTable())
        return false;
    const qsizetype row = qsizetype(a.width()) * a.depth() / 8;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(row)) != 0)
            return false;
    return true;
}

QByteArray input(quint8 format, quint16 width, quint16 height, quint8 mode, quint8 tile, const QByteArray &payload)
{
    QByteArray bytes(7, '\0');
    bytes[0] = char(format);
    qToBigEndian(width, bytes.data() + 1);
    qToBigEndian(height, bytes.data() + 3);
    bytes[5] = char(mode);
    bytes[6] = char(tile);
    return bytes + payload;
}

} // namespace

void keldaneWriteFuzzSeeds(const QString &dir)
{
    QByteArray noise;
    for (int i = 0; i < 600; ++i)
        noise.append(char((i * 131) ^ (i >> 3)));
    for (int mode = 0; mode < 8; ++mode) {
        Fuzz::writeSeed(dir, QStringLiteral("argb-mode%1").arg(mode), input(0, 0x8000 | 290, 0x8000 | 259, quint8(mode), 1, noise));
        Fuzz::writeSeed(dir, QStringLiteral("float-mode%1").arg(mode), input(6, 40, 30, quint8(mode), 0, noise.left(64)));
    }
    Fuzz::writeSeed(dir, QStringLiteral("indexed"), input(4, 0x8000 | 257, 3, 0, 0, noise));
    Fuzz::writeSeed(dir, QStringLiteral("rgb888-edge"), input(2, 0x8000 | 299, 0x8000 | 257, 3, 3, noise));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    const QImage::Format format = formats().at(data[0] % formats().size());
    // Up to one tile and a part across, so that whole, cut and shared tiles all come up; a side is
    // small unless the top bit of its number is set, which keeps most runs quick.
    const auto side = [](quint16 v) { return 1 + ((v & 0x8000) ? (v & 0x7fff) % 300 : v % 24); };
    const int width = side(qFromBigEndian<quint16>(data + 1));
    const int height = side(qFromBigEndian<quint16>(data + 3));
    const int mode = data[5] % 8;
    const int tileChoice = data[6];
    const QByteArray payload(reinterpret_cast<const char *>(data) + 7, qsizetype(size - 7));

    QImage image(width, height, format);
    Fuzz::require(!image.isNull(), "the test image exists");
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table;
        for (int i = 0; i < 1 + payload.size() % 256; ++i)
            table.append(qRgba(i, 255 - i, payload.at(i % payload.size()), 255));
        image.setColorTable(table);
    }
    // Rows repeat the payload from one of seven starting points, so that equal tiles (which the
    // store shares) come up as well as different ones.
    const qsizetype row = qsizetype(width) * image.depth() / 8;
    QByteArray pattern = payload;
    while (pattern.size() < row + 7 * 13)
        pattern += pattern;
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pattern.constData() + (y % 7) * 13 % payload.size(), size_t(row));
    image.setText(QStringLiteral("fuzz"), QString::fromLatin1(payload.left(8).toHex()));
    image.setOffset(QPoint(width % 17, -height % 5));

    QString error;
    store().purgeDeadTiles(); // the records of earlier inputs are gone
    const std::shared_ptr<HistoryTiles::Image> spilled = store().spillImage(image, &error);
    if (!spilled)
        Fuzz::fail(QStringLiteral("a supported image was not spilled: ") + error);
    auto record = std::make_shared<HistoryTiles::Image>(*spilled);
    const int tileCount = int(record->tiles.size());
    const int chosen = tileChoice % tileCount;
    const std::shared_ptr<HistoryTiles::Blob> original = record->tiles.at(chosen);
    const QString changedPath = Fuzz::scratchDir() + QStringLiteral("/changed.tile");
    QFile::remove(changedPath);

    // A replacement for the chosen tile's file, outside the store, for every position sharing it.
    const auto replace = [&](const QByteArray &file, const QByteArray &rawHash) {
        Fuzz::require(Fuzz::writeFile(changedPath, file), "the changed tile is written");
        auto blob = std::make_shared<HistoryTiles::Blob>();
        blob->rawHash = rawHash;
        blob->fileHash = sha256(file);
        blob->path = changedPath;
        blob->bytes = file.size();
        for (auto &tile : record->tiles)
            if (tile == original)
                tile = blob;
        return blob;
    };

    QImage expected = image;
    bool mustRestore = false;
    bool mustRefuse = false;
    switch (mode) {
    case 0:
        mustRestore = true;
        break;
    case 1: {
        const QByteArray file = fileBytes(original->path);
        Fuzz::require(Fuzz::writeFile(changedPath, payload), "the changed tile is written");
        auto blob = std::make_shared<HistoryTiles::Blob>(*original);
        blob->store.reset();
        blob->path = changedPath;
        for (auto &tile : record->tiles)
            if (tile == original)
                tile = blob;
        mustRestore = payload == file;
        mustRefuse = !mustRestore;
        break;
    }
    case 2:
        replace(payload, original->rawHash);
        break;
    case 3: {
        // Tiles start at multiples of 256; a tile's size follows from its place. Positions share
        // a file when their bytes are equal, which tiles of other shapes can be (256 x 1 and
        // 1 x 256): each gets the new bytes in its own shape.
        const int columns = (width + HistoryTiles::kTileSide - 1) / HistoryTiles::kTileSide;
        const auto geometry = [&](int position) {
            const int x0 = (position % columns) * HistoryTiles::kTileSide;
            const int y0 = (position / columns) * HistoryTiles::kTileSide;
            return QRect(x0, y0, std::min(HistoryTiles::kTileSide, width - x0),
                         std::min(HistoryTiles::kTileSide, height - y0));
        };
        QList<int> positions;
        for (int i = 0; i < tileCount; ++i)
            if (record->tiles.at(i) == original)
                positions.append(i);
        const QRect chosenRect = geometry(chosen);
        // Byte i is payload[(i * 7 + 3) % n], the index stepped rather than divided for every byte.
        QByteArray raw(qsizetype(chosenRect.width()) * chosenRect.height() * image.depth() / 8, Qt::Uninitialized);
        const qsizetype n = payload.size();
        const qsizetype step = 7 % n;
        const char *from = payload.constData();
        char *to = raw.data();
        for (qsizetype i = 0, at = 3 % n; i < raw.size(); ++i) {
            to[i] = from[at];
            at += step;
            if (at >= n)
                at -= n;
        }
        replace(qCompress(raw, 1), sha256(raw));
        for (const int position : std::as_const(positions)) {
            const QRect rect = geometry(position);
            const qsizetype tileRow = qsizetype(rect.width()) * image.depth() / 8;
            Fuzz::require(tileRow * rect.height() == raw.size(), "tiles sharing a file hold as many bytes");
            for (int y = 0; y < rect.height(); ++y)
                std::memcpy(expected.scanLine(rect.y() + y) + qsizetype(rect.x()) * image.depth() / 8,
                            raw.constData() + y * tileRow, size_t(tileRow));
        }
        mustRestore = true;
        break;
    }
    case 4: {
        const QByteArray file = fileBytes(original->path);
        auto blob = replace(file.left(payload.size() % std::max<qsizetype>(1, file.size())), original->rawHash);
        blob->fileHash = original->fileHash; // the record still names the whole file
        blob->bytes = original->bytes;
        mustRefuse = true;
        break;
    }
    case 5: {
        auto blob = std::make_shared<HistoryTiles::Blob>(*original);
        blob->store.reset();
        blob->path = changedPath; // never written
        for (auto &tile : record->tiles)
            if (tile == original)
                tile = blob;
        mustRefuse = true;
        break;
    }
    case 6: {
        const auto byte = [&payload](qsizetype i) { return i < payload.size() ? quint8(payload.at(i)) : quint8(0); };
        const quint8 what = byte(0);
        if (what % 3 == 0)
            record->size = QSize(1 + byte(1) * 3, 1 + byte(2) * 3);
        else if (what % 3 == 1)
            record->format = int(byte(1) % (QImage::NImageFormats + 2)) - 1;
        else
            record->depth = int(byte(1));
        break;
    }
    case 7:
        record->tiles.resize(chosen);
        mustRefuse = true;
        break;
    }

    QImage out(1, 1, QImage::Format_Mono);
    const qint64 sentinel = out.cacheKey();
    error.clear();
    const bool restored = HistoryTiles::restoreImage(record, out, &error);
    if (!restored) {
        Fuzz::require(!mustRestore, "an intact or correctly rewritten tile set restores");
        Fuzz::require(!error.isEmpty(), "a refused restore says why");
        Fuzz::require(out.cacheKey() == sentinel, "a refused restore leaves its output alone");
        return 0;
    }
    Fuzz::require(!mustRefuse, "a damaged tile set is not restored");
    Fuzz::require(out.size() == record->size && int(out.format()) == record->format && out.depth() == record->depth,
                  "a restored image is what its record describes");
    if (mode != 6) {
        Fuzz::require(samePixels(out, expected), "a restored image holds exactly the tiles' pixels");
        Fuzz::require(out.text(QStringLiteral("fuzz")) == image.text(QStringLiteral("fuzz")) && out.offset() == image.offset(),
                      "a restored image keeps its metadata");
    }
    return 0;
}

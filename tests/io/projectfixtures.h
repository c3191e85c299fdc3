#pragma once

// Helpers shared by the project-file tests: pictures with real content, a document that uses
// every part of the format, and a small rewriter that takes a project archive apart, lets a test
// change it and puts it back together.

#include "document/document.h"
#include "io/ziparchive.h"
#include "support/documentaccess.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <zip.h>
#include <zlib.h>

#include <functional>

namespace ProjectFixtures {

// A premultiplied picture with noise over gradients and, unless opaque, every alpha value from 0
// to 255 along the rows.
inline QImage noiseImage(const QSize &size, quint32 seed, bool opaque)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int alpha = opaque ? 255 : (y * 255) / std::max(1, size.height() - 1);
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random.bounded(64u)) - 32;
            const int r = std::clamp((x * 255) / std::max(1, size.width()) + noise, 0, 255);
            const int g = std::clamp((y * 255) / std::max(1, size.height()) + noise, 0, 255);
            const int b = std::clamp(128 + noise * 3, 0, 255);
            row[x] = qPremultiply(qRgba(r, g, b, alpha));
        }
    }
    return image;
}

inline QImage gradientMask(const QSize &size)
{
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y) {
        uchar *row = mask.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            row[x] = uchar((x * 7 + y * 13) & 0xff);
    }
    return mask;
}

// The premultiplied picture after a trip through straight alpha, the one rounding a project file
// may add.
inline QImage throughStraightAlpha(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A document using every part of the format: a masked layer, a smart object with its source, a
// group with a clipped child, blend modes, opacity, hidden and locked flags, meta, guides and a
// pen path (artboards come from a rewritten manifest: the document has no command for them yet).
inline void fillRichDocument(Canvas::Document &doc)
{
    using Canvas::DocumentTestAccess;
    using Canvas::Layer;
    doc.newDocument(96, 64, Qt::white);

    Layer background;
    background.id = QStringLiteral("bg0000000001");
    background.name = QStringLiteral("背景");
    background.image = noiseImage(QSize(96, 64), 1, true);

    Layer masked;
    masked.id = QStringLiteral("masked000002");
    masked.name = QStringLiteral("マスク付き");
    masked.image = noiseImage(QSize(40, 30), 2, false);
    masked.mask = gradientMask(QSize(40, 30));
    masked.maskEnabled = false;
    masked.x = -5;
    masked.y = 7;
    masked.opacity = 0.625;
    masked.blend = QStringLiteral("multiply");

    Layer smart;
    smart.id = QStringLiteral("smart0000003");
    smart.name = QStringLiteral("スマートオブジェクト");
    smart.image = noiseImage(QSize(32, 32), 3, true);
    smart.source = noiseImage(QSize(64, 64), 4, false);
    smart.meta = QJsonObject{{QStringLiteral("kind"), QStringLiteral("smart")},
                             {QStringLiteral("transform"),
                              QJsonObject{{QStringLiteral("scaleX"), 0.5}, {QStringLiteral("rotation"), 12.5}}}};
    smart.visible = false;
    smart.x = 50;
    smart.y = 20;

    Layer group;
    group.id = QStringLiteral("group0000004");
    group.name = QStringLiteral("グループ");
    group.image = QImage(QSize(96, 64), QImage::Format_ARGB32_Premultiplied);
    group.image.fill(Qt::transparent);
    group.blend = QStringLiteral("pass-through");
    group.locked = true;
    group.meta = QJsonObject{{QStringLiteral("kind"), QStringLiteral("group")}, {QStringLiteral("collapsed"), true}};

    Layer base;
    base.id = QStringLiteral("child0000005");
    base.name = QStringLiteral("下地");
    base.image = noiseImage(QSize(20, 10), 5, true);
    base.parent = group.id;
    base.blend = QStringLiteral("screen");

    Layer clipped;
    clipped.id = QStringLiteral("clip00000006");
    clipped.name = QStringLiteral("クリップ");
    clipped.image = noiseImage(QSize(20, 10), 6, false);
    clipped.parent = group.id;
    clipped.clip = true;
    clipped.blend = QStringLiteral("soft-light");

    // Flat order: bottom first, each group's children directly below the group entry.
    DocumentTestAccess::layers(doc) = {background, masked, smart, base, clipped, group};
    DocumentTestAccess::activeId(doc) = smart.id;
    doc.normalizeTree();

    doc.addGuide(true, 12);
    doc.addGuide(false, 64);
    doc.setPath({QVariantMap{{QStringLiteral("x"), 1.5}, {QStringLiteral("y"), 2}},
                 QVariantMap{{QStringLiteral("x"), 40}, {QStringLiteral("y"), 30}, {QStringLiteral("inX"), 35.25}}},
                true, QString());
}

// A zlib stream of count zero bytes, made directly rather than by compressing them: one fixed-code
// deflate block of a literal zero followed by copies of 258 bytes at distance 1 (13 bits each).
inline QByteArray zeroZlib(quint64 count)
{
    QByteArray out("\x78\x01", 2);
    quint32 bits = 0;
    int used = 0;
    auto put = [&](quint32 value, int n) { // n bits, least significant first
        bits |= value << used;
        used += n;
        while (used >= 8) {
            out.append(char(bits & 0xff));
            bits >>= 8;
            used -= 8;
        }
    };
    auto putCode = [&](quint32 code, int n) { // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i)
            put((code >> i) & 1, 1);
    };
    put(1, 1); // the last block
    put(1, 2); // fixed codes
    quint64 left = count;
    if (left > 0) {
        putCode(0x30, 8); // literal 0
        --left;
    }
    out.reserve(qsizetype(left / 258 * 13 / 8 + 64));
    for (; left >= 258; left -= 258) {
        putCode(0xc5, 8); // length 258
        putCode(0, 5);    // distance 1
    }
    for (; left > 0; --left)
        putCode(0x30, 8);
    putCode(0, 7); // end of block
    if (used > 0)
        put(0, 8 - used);
    char be[4];
    qToBigEndian(quint32(((count % 65521) << 16) | 1), be); // Adler-32 of zeros
    out.append(be, 4);
    return out;
}

// A valid, fully transparent RGBA PNG of any size (8 or 16 bits a sample) that costs a small
// fraction of its decoded size, so that even 20000 x 20000 pixels fit in a test fixture.
inline QByteArray zeroPng(quint32 width, quint32 height, int bitDepth = 8)
{
    auto chunk = [](QByteArray &png, const char *type, const QByteArray &data) {
        char be[4];
        qToBigEndian(quint32(data.size()), be);
        png.append(be, 4);
        const QByteArray body = QByteArray(type, 4) + data;
        png.append(body);
        qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), be);
        png.append(be, 4);
    };
    QByteArray ihdr(13, '\0');
    qToBigEndian(width, ihdr.data());
    qToBigEndian(height, ihdr.data() + 4);
    ihdr[8] = char(bitDepth);
    ihdr[9] = 6; // RGBA
    // Every row is its filter byte 0 and zero samples: the whole stream is zeros.
    const quint64 total = quint64(height) * (1 + quint64(width) * 4 * quint64(bitDepth / 8));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", zeroZlib(total));
    chunk(png, "IEND", QByteArray());
    return png;
}

// What a refused read must leave exactly as it was: the canvas, each layer's id, version and
// picture identity, the active layer, the counters, the history, guides, path, artboards and
// whether there is a selection.
struct Fingerprint {
    QSize size;
    QStringList layers;
    QString active;
    int revision = 0;
    qint64 generation = 0;
    int undo = 0;
    int redo = 0;
    QVariantList guides, path, artboards;
    bool pathClosed = false;
    bool hasSelection = false;
    bool operator==(const Fingerprint &) const = default;
};

inline Fingerprint fingerprint(const Canvas::Document &doc)
{
    Fingerprint f;
    f.size = doc.canvasSize();
    for (const Canvas::Layer &layer : doc.layerList())
        f.layers.append(layer.id + QLatin1Char('@') + QString::number(layer.version) + QLatin1Char(':')
                        + QString::number(layer.image.cacheKey()));
    f.active = doc.activeLayerId();
    f.revision = doc.currentRevision();
    f.generation = doc.currentGeneration();
    f.undo = doc.undoCount();
    f.redo = doc.redoCount();
    f.guides = doc.guideList();
    f.path = doc.currentPathPoints();
    f.artboards = doc.artboards();
    f.pathClosed = doc.isPathClosed();
    f.hasSelection = doc.hasSelection();
    return f;
}

// ---------------------------------------------------------------- archive rewriting

struct Archive {
    QList<Canvas::ZipEntry> entries;

    int indexOf(const QString &name) const
    {
        for (int i = 0; i < entries.size(); ++i)
            if (entries.at(i).name == name)
                return i;
        return -1;
    }
    QByteArray &bytes(const QString &name) { return entries[indexOf(name)].data; }
    QJsonObject manifest() const
    {
        return QJsonDocument::fromJson(entries.at(indexOf(QStringLiteral("manifest.json"))).data).object();
    }
    void setManifest(const QJsonObject &manifest)
    {
        entries[indexOf(QStringLiteral("manifest.json"))].data = QJsonDocument(manifest).toJson();
    }
};

// Every entry of the archive in order, with whether it was deflated; an empty archive on failure.
inline Archive readArchive(const QString &path)
{
    Archive archive;
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!zip)
        return archive;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
        Canvas::ZipEntry entry;
        entry.name = QString::fromUtf8(stat.name);
        entry.deflate = stat.comp_method != ZIP_CM_STORE;
        entry.data.resize(qsizetype(stat.size));
        zip_file_t *file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        qint64 done = 0;
        while (file && done < entry.data.size()) {
            const zip_int64_t n = zip_fread(file, entry.data.data() + done, zip_uint64_t(entry.data.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        if (file)
            zip_fclose(file);
        archive.entries.append(entry);
    }
    zip_discard(zip);
    return archive;
}

// The archive libzip itself makes of the entries, each added with its name as UTF-8, stored or
// deflated at the default level, and given the time stamp; empty when libzip refuses them.
inline QByteArray libzipArchiveOf(const QList<Canvas::ZipEntry> &entries, const QDateTime &stamp)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("libzip.zip")));
    int code = 0;
    zip_t *zip = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        return QByteArray();
    for (const Canvas::ZipEntry &entry : entries) {
        zip_source_t *source = zip_source_buffer(zip, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = zip_file_add(zip, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return QByteArray();
        }
        zip_set_file_compression(zip, zip_uint64_t(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        zip_file_set_mtime(zip, zip_uint64_t(index), time_t(stamp.toSecsSinceEpoch()), 0);
    }
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        return QByteArray();
    }
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeArchive(const QString &path, const Archive &archive)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return Canvas::writeZipArchive(file, archive.entries, QDateTime::fromSecsSinceEpoch(1700000000));
}

// The SHA-256 a manifest lists for these bytes.
inline QString checksumOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the bytes as the whole file; false when the file could not be written in full.
inline bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace ProjectFixtures

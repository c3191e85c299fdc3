#include "document/historytiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using Canvas::HistoryTiles;

namespace {

const QString kMissing = QStringLiteral("履歴キャッシュが見つからないか、壊れています");
const QString kHeader = QStringLiteral("履歴キャッシュの照合または画素サイズが不正です");
const QString kVerify = QStringLiteral("履歴キャッシュの照合に失敗しました");
const QString kTileList = QStringLiteral("履歴キャッシュのタイル情報が壊れています");
const QString kUnsupported = QStringLiteral("この画素形式は履歴のディスク退避に対応していません");
const QString kDiskLimit = QStringLiteral("履歴キャッシュのディスク上限に達しました");
const QByteArray kMarker = QByteArrayLiteral("KeldaneCanvasHistoryTiles/1");

// Pixels that differ in every byte position, so a misplaced row or column shows.
QImage patterned(const QSize &size, QImage::Format format, int seed = 0)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y) {
        uchar *line = image.scanLine(y);
        const qsizetype bytes = qsizetype(size.width()) * image.depth() / 8;
        for (qsizetype i = 0; i < bytes; ++i)
            line[i] = uchar((i * 7 + y * 13 + seed * 31 + (i >> 8) * 3) & 0xff);
    }
    if (format == QImage::Format_RGBA32FPx4) {
        // Keep the floats finite so that comparing images compares numbers.
        for (int y = 0; y < size.height(); ++y) {
            auto *line = reinterpret_cast<float *>(image.scanLine(y));
            for (int i = 0; i < size.width() * 4; ++i)
                line[i] = float((i * 3 + y + seed) % 97) / 96.0f;
        }
    }
    return image;
}

QByteArray expectedRaw(const QImage &image, const QRect &tile)
{
    const int b = image.depth() / 8;
    QByteArray raw;
    for (int y = tile.top(); y <= tile.bottom(); ++y)
        raw.append(reinterpret_cast<const char *>(image.constScanLine(y)) + tile.left() * b, tile.width() * b);
    return raw;
}

QByteArray sha(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QStringList tileFiles(const HistoryTiles &store)
{
    return QDir(store.directory()).entryList({QStringLiteral("*.tile")}, QDir::Files);
}

qint64 fileBytes(const HistoryTiles &store)
{
    qint64 total = 0;
    for (const QString &name : tileFiles(store))
        total += QFileInfo(QDir(store.directory()).filePath(name)).size();
    return total;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A folder that looks like the session of an ended process: format file, lock file of no running
// process, one tile.
void makeDeadSession(const QString &folder, const QByteArray &format = kMarker)
{
    QDir().mkpath(folder);
    writeFile(folder + "/format", format);
    // The lock of a process of this machine that no longer runs.
    writeFile(folder + "/active.lock", "999999999\nprobe\n" + QSysInfo::machineHostName().toLocal8Bit() + "\n");
    writeFile(folder + "/abc.tile", "x");
}

} // namespace

class HistoryTilesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_root.isValid()); }

    void sessionLayout();
    void tileLayoutAndDedupe();
    void roundTrip_data();
    void roundTrip();
    void sameKeyOtherMetadata();
    void refusedImages_data();
    void refusedImages();
    void damage_data();
    void damage();
    void diskLimitEquality();
    void tilesLeaveWithTheirLastHandle();
    void failedDeletionIsRetried();
    void failedDeletionIsRetriedAsAnyUser();
    void unusableRoot();
    void sweepAfterKilledProcess();
    void sweepSkipsSpecialFiles_data();
    void sweepSkipsSpecialFiles();

private:
    QTemporaryDir m_root;
    QString root() const { return m_root.filePath(QStringLiteral("history-tiles")); }
};

// The session folder holds the exact format marker and its lock, and goes with the store.
void HistoryTilesTest::sessionLayout()
{
    QString folder;
    {
        HistoryTiles store(root(), 1 << 20);
        QCOMPARE(store.error(), QString());
        folder = store.directory();
        QVERIFY(!folder.isEmpty());
        QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(root()).absoluteFilePath());
        QVERIFY(QFileInfo(folder).fileName().startsWith(QStringLiteral("session-")));
        QFile format(folder + "/format");
        QVERIFY(format.open(QIODevice::ReadOnly));
        QCOMPARE(format.readAll(), kMarker);
        QVERIFY(QFileInfo::exists(folder + "/active.lock"));
        QCOMPARE(store.diskLimit(), qint64(1 << 20));
        store.setDiskLimit(-5);
        QCOMPARE(store.diskLimit(), qint64(0));
    }
    QVERIFY(!QFileInfo::exists(folder));
}

// A 300 x 200 image is two tiles, 256 x 200 then 44 x 200, each file named by the digest of its
// raw bytes and headed by their length; equal pixels in a separate image cost nothing more.
void HistoryTilesTest::tileLayoutAndDedupe()
{
    HistoryTiles store(root(), qint64(1) << 30);
    const QImage image = patterned(QSize(300, 200), QImage::Format_ARGB32_Premultiplied);
    QString error;
    const auto record = store.spillImage(image, &error);
    QVERIFY2(record, qPrintable(error));
    QCOMPARE(record->tiles.size(), 2);
    const QRect rects[] = {QRect(0, 0, 256, 200), QRect(256, 0, 44, 200)};
    qint64 total = 0;
    for (int i = 0; i < 2; ++i) {
        const auto &blob = record->tiles.at(i);
        const QByteArray raw = expectedRaw(image, rects[i]);
        QCOMPARE(raw.size(), rects[i].width() * 200 * 4);
        QCOMPARE(blob->rawHash, sha(raw));
        QCOMPARE(QFileInfo(blob->path).fileName(), QString::fromLatin1(sha(raw).toHex()) + ".tile");
        QFile file(blob->path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QCOMPARE(qFromBigEndian<quint32>(data.constData()), quint32(raw.size()));
        QCOMPARE(qUncompress(data), raw);
        QCOMPARE(blob->fileHash, sha(data));
        QCOMPARE(blob->bytes, qint64(data.size()));
        total += data.size();
    }
    QCOMPARE(store.diskBytes(), total);
    QCOMPARE(fileBytes(store), total);

    // The same QImage again: the same record, nothing written.
    QCOMPARE(store.spillImage(image), record);
    QCOMPARE(store.diskBytes(), total);

    // Equal pixels in another image: a new record over the same tile files.
    const QImage twin = image.copy();
    QVERIFY(twin.cacheKey() != image.cacheKey());
    const auto second = store.spillImage(twin);
    QVERIFY(second && second != record);
    QCOMPARE(second->tiles, record->tiles);
    QCOMPARE(store.diskBytes(), total);
    QCOMPARE(tileFiles(store).size(), 2);

    // Repeated content inside one image is one file: 600 x 256 of one colour has three tiles, two
    // of them equal.
    QImage flat(600, 256, QImage::Format_ARGB32_Premultiplied);
    flat.fill(0xff204080);
    const auto third = store.spillImage(flat);
    QVERIFY(third);
    QCOMPARE(third->tiles.size(), 3);
    QCOMPARE(third->tiles.at(0), third->tiles.at(1));
    QVERIFY(third->tiles.at(2) != third->tiles.at(0));
    QCOMPARE(tileFiles(store).size(), 4);
    QCOMPARE(store.diskBytes(), fileBytes(store));
}

void HistoryTilesTest::roundTrip_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("bytesPerPixel");
    const QSize size(300, 520); // a partial column and a partial row
    QTest::newRow("argb32 premultiplied") << patterned(size, QImage::Format_ARGB32_Premultiplied) << 4;
    QTest::newRow("grayscale8") << patterned(size, QImage::Format_Grayscale8) << 1;
    QTest::newRow("rgb888") << patterned(size, QImage::Format_RGB888) << 3;
    QTest::newRow("rgba64") << patterned(size, QImage::Format_RGBA64) << 8;
    QTest::newRow("rgba32fpx4") << patterned(size, QImage::Format_RGBA32FPx4) << 16;
    QImage indexed = patterned(size, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, 255 - i, i / 2));
    indexed.setColorTable(table);
    QTest::newRow("indexed8 with table") << indexed << 1;
    // One colour: the 1 x 256 tile at the right and the 256 x 1 tile at the bottom hold the same
    // bytes and share one file, which each restores in its own shape.
    QImage uniform(257, 257, QImage::Format_ARGB32_Premultiplied);
    uniform.fill(qRgba(10, 20, 30, 40));
    QTest::newRow("tiles of other shapes sharing a file") << uniform << 4;
    QImage tagged = patterned(QSize(1, 1), QImage::Format_ARGB32);
    tagged.setText(QStringLiteral("作者"), QStringLiteral("テスト"));
    tagged.setDotsPerMeterX(3780);
    tagged.setDotsPerMeterY(2000);
    tagged.setOffset(QPoint(-4, 9));
    tagged.setDevicePixelRatio(2.0);
    tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QTest::newRow("1 x 1 with metadata") << tagged << 4;
}

// Every supported depth comes back byte for byte with all of its metadata.
void HistoryTilesTest::roundTrip()
{
    QFETCH(QImage, image);
    QFETCH(int, bytesPerPixel);
    HistoryTiles store(root(), qint64(1) << 30);
    const auto record = store.spillImage(image);
    QVERIFY(record);
    QCOMPARE(record->depth, bytesPerPixel * 8);
    QFile last(record->tiles.last()->path);
    QVERIFY(last.open(QIODevice::ReadOnly));
    const int lastWidth = image.width() % 256 ? image.width() % 256 : std::min(256, image.width());
    const int lastHeight = image.height() % 256 ? image.height() % 256 : std::min(256, image.height());
    QCOMPARE(qFromBigEndian<quint32>(last.read(4).constData()), quint32(lastWidth * lastHeight * bytesPerPixel));

    QImage back;
    QString error;
    QVERIFY2(HistoryTiles::restoreImage(record, back, &error), qPrintable(error));
    QCOMPARE(back.format(), image.format());
    QCOMPARE(back.size(), image.size());
    for (int y = 0; y < image.height(); ++y)
        QVERIFY(std::memcmp(back.constScanLine(y), image.constScanLine(y), size_t(image.width() * bytesPerPixel)) == 0);
    QCOMPARE(back.colorTable(), image.colorTable());
    QCOMPARE(back.textKeys(), image.textKeys());
    for (const QString &key : image.textKeys())
        QCOMPARE(back.text(key), image.text(key));
    QCOMPARE(back.dotsPerMeterX(), image.dotsPerMeterX());
    QCOMPARE(back.dotsPerMeterY(), image.dotsPerMeterY());
    QCOMPARE(back.offset(), image.offset());
    QCOMPARE(back.devicePixelRatio(), image.devicePixelRatio());
    QCOMPARE(back.colorSpace(), image.colorSpace());

    // A null handle is a null image.
    QVERIFY(HistoryTiles::restoreImage(nullptr, back));
    QVERIFY(back.isNull());
}

// An indexed image whose metadata changed after it was spilled keeps its cache key: it gets a
// record of its own that shares the tiles.
void HistoryTilesTest::sameKeyOtherMetadata()
{
    HistoryTiles store(root(), qint64(1) << 30);
    QImage image = patterned(QSize(40, 30), QImage::Format_ARGB32_Premultiplied);
    const auto first = store.spillImage(image);
    QVERIFY(first);
    const qint64 bytes = store.diskBytes();
    const std::function<void(QImage &)> changes[] = {
        [](QImage &i) { i.setText(QStringLiteral("k"), QStringLiteral("v")); },
        [](QImage &i) { i.setDotsPerMeterX(1234); },
        [](QImage &i) { i.setOffset(QPoint(3, 3)); },
        [](QImage &i) { i.setDevicePixelRatio(1.5); },
        [](QImage &i) { i.setColorSpace(QColorSpace(QColorSpace::AdobeRgb)); },
    };
    auto previous = first;
    for (const auto &change : changes) {
        change(image);
        const auto next = store.spillImage(image);
        QVERIFY(next);
        QVERIFY(next != previous);
        QCOMPARE(next->tiles, first->tiles);
        QCOMPARE(store.diskBytes(), bytes);
        QImage back;
        QVERIFY(HistoryTiles::restoreImage(next, back));
        QCOMPARE(back.offset(), image.offset());
        QCOMPARE(back.text(QStringLiteral("k")), image.text(QStringLiteral("k")));
        QCOMPARE(back.colorSpace(), image.colorSpace());
        previous = next;
    }
}

void HistoryTilesTest::refusedImages_data()
{
    QTest::addColumn<QImage>("image");
    QTest::newRow("mono (depth 1)") << QImage(64, 64, QImage::Format_Mono);
    QTest::newRow("wider than 16384") << QImage(16385, 1, QImage::Format_Grayscale8);
    QTest::newRow("taller than 16384") << QImage(1, 16385, QImage::Format_Grayscale8);
}

void HistoryTilesTest::refusedImages()
{
    QFETCH(QImage, image);
    QVERIFY(!image.isNull());
    HistoryTiles store(root(), qint64(1) << 30);
    QVERIFY(!HistoryTiles::supportsImage(image));
    QString error;
    QVERIFY(!store.spillImage(image, &error));
    QCOMPARE(error, kUnsupported);
    QCOMPARE(store.diskBytes(), qint64(0));

    // A null image is no error.
    error.clear();
    QVERIFY(!store.spillImage(QImage(), &error));
    QCOMPARE(error, QString());
    // The largest side is accepted.
    QVERIFY(store.spillImage(QImage(16384, 1, QImage::Format_Grayscale8)));
}

using Damage = std::function<void(HistoryTiles::Image &record)>;
Q_DECLARE_METATYPE(Damage)

void HistoryTilesTest::damage_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("message");
    QTest::newRow("truncated") << Damage([](HistoryTiles::Image &r) {
        QFile file(r.tiles.at(1)->path);
        QVERIFY(file.resize(file.size() / 2));
    }) << kMissing;
    QTest::newRow("deleted") << Damage([](HistoryTiles::Image &r) { QVERIFY(QFile::remove(r.tiles.at(1)->path)); })
                             << kMissing;
    QTest::newRow("longer than recorded") << Damage([](HistoryTiles::Image &r) {
        QFile file(r.tiles.at(0)->path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("\0", 1);
    }) << kMissing;
    QTest::newRow("one byte changed") << Damage([](HistoryTiles::Image &r) {
        QFile file(r.tiles.at(1)->path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray data = file.readAll();
        data[data.size() - 3] = char(data.at(data.size() - 3) ^ 0x5a);
        file.seek(0);
        file.write(data);
    }) << kHeader;
    // A well-formed tile for another grid position: the length field is wrong for this one.
    QTest::newRow("wrong raw length") << Damage([](HistoryTiles::Image &r) {
        HistoryTiles::Blob &blob = *r.tiles[1];
        const QByteArray data = qCompress(QByteArray(256 * 200 * 4, '\x11'), 1);
        QVERIFY(writeFile(blob.path, data));
        blob.bytes = data.size();
        blob.fileHash = sha(data);
    }) << kHeader;
    // A well-formed tile of the right length but other pixels.
    QTest::newRow("wrong pixel digest") << Damage([](HistoryTiles::Image &r) {
        HistoryTiles::Blob &blob = *r.tiles[1];
        const QByteArray data = qCompress(QByteArray(44 * 200 * 4, '\x22'), 1);
        QVERIFY(writeFile(blob.path, data));
        blob.bytes = data.size();
        blob.fileHash = sha(data);
    }) << kVerify;
    QTest::newRow("short tile list") << Damage([](HistoryTiles::Image &r) { r.tiles.removeLast(); }) << kTileList;
    QTest::newRow("empty tile list") << Damage([](HistoryTiles::Image &r) { r.tiles.clear(); }) << kTileList;
    // Two faults: the first tile position in order decides.
    QTest::newRow("first bad tile decides") << Damage([](HistoryTiles::Image &r) {
        QVERIFY(QFile::remove(r.tiles.at(0)->path));
        r.tiles.removeLast();
    }) << kMissing;
}

// A damaged tile fails the restore with its own message and leaves the out image alone.
void HistoryTilesTest::damage()
{
    QFETCH(Damage, damage);
    QFETCH(QString, message);
    HistoryTiles store(root(), qint64(1) << 30);
    const auto record = store.spillImage(patterned(QSize(300, 200), QImage::Format_ARGB32_Premultiplied));
    QVERIFY(record);
    damage(*record);
    if (QTest::currentTestFailed())
        return;
    QImage out(7, 7, QImage::Format_Grayscale8);
    out.fill(9);
    const QImage before = out;
    QString error;
    QVERIFY(!HistoryTiles::restoreImage(record, out, &error));
    QCOMPARE(error, message);
    QCOMPARE(out, before);
    QCOMPARE(out.cacheKey(), before.cacheKey());
}

// New content may take the disk exactly up to the limit, not a byte more; content whose tiles
// exist already needs no room.
void HistoryTilesTest::diskLimitEquality()
{
    HistoryTiles store(root(), qint64(1) << 30);
    const QImage a = patterned(QSize(300, 200), QImage::Format_ARGB32_Premultiplied, 1);
    const auto first = store.spillImage(a);
    QVERIFY(first);
    const qint64 used = store.diskBytes();

    store.setDiskLimit(used);
    QVERIFY(store.spillImage(a.copy())); // all tiles exist already
    const QImage b = patterned(QSize(300, 200), QImage::Format_ARGB32_Premultiplied, 2);
    QString error;
    QVERIFY(!store.spillImage(b, &error));
    QCOMPARE(error, kDiskLimit);
    QCOMPARE(store.diskBytes(), used);
    QCOMPARE(tileFiles(store).size(), 2);

    const qint64 needed = qCompress(expectedRaw(b, QRect(0, 0, 256, 200)), 1).size()
                          + qCompress(expectedRaw(b, QRect(256, 0, 44, 200)), 1).size();
    store.setDiskLimit(used + needed - 1);
    QVERIFY(!store.spillImage(b, &error));
    QCOMPARE(error, kDiskLimit);
    QCOMPARE(tileFiles(store).size(), 2); // the first tile of b, written, went with the failure
    QCOMPARE(store.diskBytes(), used);

    store.setDiskLimit(used + needed);
    error.clear();
    const auto second = store.spillImage(b, &error);
    QVERIFY2(second, qPrintable(error));
    QCOMPARE(store.diskBytes(), used + needed);
    QCOMPARE(store.diskBytes(), fileBytes(store));
}

// Tile files go when nothing refers to them; the session folder outlives the store while a tile
// does.
void HistoryTilesTest::tilesLeaveWithTheirLastHandle()
{
    auto store = std::make_unique<HistoryTiles>(root(), qint64(1) << 30);
    const QString folder = store->directory();
    const QImage a = patterned(QSize(300, 200), QImage::Format_ARGB32_Premultiplied, 1);
    auto first = store->spillImage(a);
    auto twin = store->spillImage(a.copy());
    QVERIFY(first && twin);
    const QString path = first->tiles.first()->path;
    first.reset();
    QVERIFY(QFileInfo::exists(path)); // the twin still needs it
    twin.reset();
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(store->diskBytes(), qint64(0));
    QVERIFY(tileFiles(*store).isEmpty());

    auto kept = store->spillImage(a);
    QVERIFY(kept);
    store.reset();
    QVERIFY(QFileInfo::exists(folder + "/format"));
    QImage back;
    QVERIFY(HistoryTiles::restoreImage(kept, back));
    QCOMPARE(back, a);
    kept.reset();
    QVERIFY(!QFileInfo::exists(folder));
}

// A tile file that cannot be deleted stays counted until a purge manages to delete it.
void HistoryTilesTest::failedDeletionIsRetried()
{
    if (::geteuid() == 0)
        QSKIP("file permissions do not hold for the super-user");
    HistoryTiles store(root(), qint64(1) << 30);
    auto record = store.spillImage(patterned(QSize(40, 40), QImage::Format_ARGB32_Premultiplied));
    QVERIFY(record);
    const qint64 bytes = store.diskBytes();
    const QString folder = store.directory();
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    record.reset();
    QCOMPARE(store.diskBytes(), bytes);
    store.purgeDeadTiles();
    QCOMPARE(store.diskBytes(), bytes);
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    store.purgeDeadTiles();
    QCOMPARE(store.diskBytes(), qint64(0));
}

// The same with a folder in the tile's place, which no user can remove as a file.
void HistoryTilesTest::failedDeletionIsRetriedAsAnyUser()
{
    HistoryTiles store(root(), qint64(1) << 30);
    auto record = store.spillImage(patterned(QSize(40, 40), QImage::Format_ARGB32_Premultiplied));
    QVERIFY(record);
    const qint64 bytes = store.diskBytes();
    const QString path = record->tiles.first()->path;
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkpath(path + "/busy"));
    record.reset();
    QCOMPARE(store.diskBytes(), bytes);
    store.purgeDeadTiles();
    QCOMPARE(store.diskBytes(), bytes);
    QVERIFY(QDir(path).removeRecursively());
    store.purgeDeadTiles();
    QCOMPARE(store.diskBytes(), qint64(0));
}

// A root that cannot be created leaves a store that refuses every spill with its reason and still
// restores nothing-spilled handles.
void HistoryTilesTest::unusableRoot()
{
    QVERIFY(writeFile(m_root.filePath("blocker"), "file"));
    HistoryTiles store(m_root.filePath("blocker/history-tiles"), qint64(1) << 30);
    QCOMPARE(store.error(), QStringLiteral("履歴キャッシュのフォルダーを作成できません"));
    QCOMPARE(store.directory(), QString());
    QString error;
    QVERIFY(!store.spillImage(patterned(QSize(4, 4), QImage::Format_ARGB32_Premultiplied), &error));
    QCOMPARE(error, store.error());
    error.clear();
    QVERIFY(!store.spillImage(QImage(16385, 1, QImage::Format_Grayscale8), &error));
    QCOMPARE(error, store.error());
    QImage out;
    QVERIFY(HistoryTiles::restoreImage(nullptr, out));
}

// The folder of a process killed with SIGKILL is removed by the next store; folders of another
// format, reached through a link, or owned by a running store stay, and nothing is swept while
// another process holds the cleanup lock.
void HistoryTilesTest::sweepAfterKilledProcess()
{
    const QString probe = qEnvironmentVariable("KELDANE_TEST_BIN") + QStringLiteral("/probe_historysession");
    if (!QFileInfo::exists(probe))
        QSKIP("probe_historysession not built");
    QProcess child;
    child.start(probe, {root()});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(20000));
    const QString killed = QString::fromLocal8Bit(child.readLine()).trimmed();
    QVERIFY(QFileInfo::exists(killed + "/format"));
    QCOMPARE(QDir(killed).entryList({"*.tile"}).size(), 2);

    // A store created while the child runs leaves the child's folder alone.
    { HistoryTiles store(root(), 1 << 20); }
    QVERIFY(QFileInfo::exists(killed));

    child.kill(); // SIGKILL: the child cleans up nothing
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFileInfo::exists(killed + "/active.lock"));

    const QString other = root() + "/session-other";
    makeDeadSession(other, QByteArrayLiteral("SomethingElse/1"));
    const QString longer = root() + "/session-longer";
    makeDeadSession(longer, kMarker + "\n");
    const QString noFormat = root() + "/session-noformat";
    makeDeadSession(noFormat);
    QVERIFY(QFile::remove(noFormat + "/format"));
    QTemporaryDir outside;
    const QString target = outside.filePath("session-target");
    makeDeadSession(target);
    const QString link = root() + "/session-link";
    QVERIFY(QFile::link(target, link));
    const QString deadToo = root() + "/session-dead";
    makeDeadSession(deadToo);
    const QString notSession = root() + "/keep-me";
    makeDeadSession(notSession);

    auto running = std::make_unique<HistoryTiles>(root(), 1 << 20);
    QVERIFY(!QFileInfo::exists(killed)); // swept now
    QVERIFY(!QFileInfo::exists(deadToo));
    QVERIFY(QFileInfo::exists(other + "/abc.tile"));
    QVERIFY(QFileInfo::exists(longer + "/abc.tile"));
    QVERIFY(QFileInfo::exists(noFormat + "/abc.tile"));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(target + "/abc.tile"));
    QVERIFY(QFileInfo::exists(notSession + "/abc.tile"));

    // A running store's folder survives another store's sweep.
    const QString live = running->directory();
    { HistoryTiles second(root(), 1 << 20); }
    QVERIFY(QFileInfo::exists(live + "/format"));

    // While the cleanup lock is held (here: by this running process) nothing is swept.
    makeDeadSession(deadToo);
    {
        QLockFile cleanup(root() + "/cleanup.lock");
        cleanup.setStaleLockTime(0);
        QVERIFY(cleanup.tryLock(0));
        Canvas::sweepStaleSessions(root());
        QVERIFY(QFileInfo::exists(deadToo));
    }
    Canvas::sweepStaleSessions(root());
    QVERIFY(!QFileInfo::exists(deadToo));
    QVERIFY(QFileInfo::exists(live + "/format"));
    running.reset();
    QVERIFY(!QFileInfo::exists(live));
}

void HistoryTilesTest::sweepSkipsSpecialFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("format is a pipe") << QStringLiteral("session-pipe/format");
    QTest::newRow("lock is a pipe") << QStringLiteral("session-pipe/active.lock");
    QTest::newRow("cleanup lock is a pipe") << QStringLiteral("cleanup.lock");
}

// A lock or format file that is not a regular file is never opened: reading a pipe would wait for
// a writer that never comes, and the program would hang at start-up. The folder stays.
void HistoryTilesTest::sweepSkipsSpecialFiles()
{
    QFETCH(QString, name);
    const QString folder = root() + "/session-pipe";
    QDir(folder).removeRecursively();
    makeDeadSession(folder);
    const QString pipe = root() + "/" + name;
    QFile::remove(pipe);
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);

    auto sweep = std::async(std::launch::async, [this] { Canvas::sweepStaleSessions(root()); });
    const bool finished = sweep.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {
        // Let the blocked reader go, so that the test can end.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        sweep.wait();
    }
    QVERIFY2(finished, "the sweep waited on a pipe");
    QVERIFY(QFileInfo::exists(folder + "/abc.tile"));
    QDir(folder).removeRecursively();
    QFile::remove(pipe);
}

QTEST_GUILESS_MAIN(HistoryTilesTest)
#include "tst_historytiles.moc"

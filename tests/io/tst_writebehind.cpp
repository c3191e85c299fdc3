// The save file device that starts the disk's write-out while a file is written: every byte
// arrives where it was written, in pieces of any size and after seeks back, and a failed write of
// the file is reported as one. And the release of a file's cached pages: the pages go, the bytes
// stay, and only a regular file at the path itself is touched.
#include "io/writebehind.h"
#include "support/randombytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using Canvas::WriteBehindDevice;

namespace {

// How many of the file's pages the system holds in its cache, or -1 when that cannot be told.
qint64 cachedPages(const QString &path)
{
    // An empty file cannot be mapped, so it gives -1 like a failure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return -1;
    const qint64 size = file.size();
    // Mapping a file reads none of its pages in, so the count does not disturb what it measures.
    uchar *map = file.map(0, size);
    if (!map)
        return -1;
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    // mincore fills one byte for each page, a started page included: with pages of 4096 bytes, 4
    // MiB need 1024 entries and one byte more needs 1025.
    std::vector<unsigned char> resident(size_t((size + page - 1) / page));
    const bool known = ::mincore(map, size_t(size), resident.data()) == 0;
    file.unmap(map);
    if (!known)
        return -1;
    // Only the lowest bit of each byte says that the page is resident; the others are reserved and
    // must be masked off.
    return std::count_if(resident.begin(), resident.end(), [](unsigned char flags) { return (flags & 1) != 0; });
}

// A file of random bytes, written and, when asked, synced to its disk.
QByteArray writeFile(const QString &path, bool synced, quint32 seed)
{
    const QByteArray bytes = TestSupport::randomBytes(4 << 20, seed);
    QFile file(path);
    // The flush hands QFile's own buffer to the system. Without it, fdatasync could miss bytes and
    // cachedPages() would see a shorter file. An empty result means failure, which the callers
    // check.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return QByteArray();
    if (synced && ::fdatasync(file.handle()) != 0)
        return QByteArray();
    return bytes;
}

bool inMemoryFileSystem(const QString &path)
{
    struct statfs info;
    constexpr long kTmpfs = 0x01021994;
    // On tmpfs the cached pages are the file's only storage, so they cannot be dropped. The type
    // of f_type differs between platforms, hence the cast; a failed statfs counts as not in
    // memory.
    return ::statfs(QFile::encodeName(path).constData(), &info) == 0 && long(info.f_type) == kTmpfs;
}

} // namespace

class WriteBehindTest : public QObject {
    Q_OBJECT

private slots:
    void piecesArriveWhole_data();
    void piecesArriveWhole();
    void seekBackOverwrites();
    void failedWriteIsReported();
    void releasedPagesKeepTheBytes_data();
    void releasedPagesKeepTheBytes();
    void releaseTouchesOnlyARegularFile_data();
    void releaseTouchesOnlyARegularFile();
};

void WriteBehindTest::piecesArriveWhole_data()
{
    constexpr qint64 step = WriteBehindDevice::kStep;
    QTest::addColumn<QList<qint64>>("pieces");
    QTest::newRow("small pieces") << QList<qint64>{1, 100, 4096, 65536};
    QTest::newRow("pieces of a step") << QList<qint64>{step, step, step};
    // The first piece ends one byte short of a step, the next two bytes reach step + 1, and the
    // third ends exactly at 2 * step, so one write straddles a boundary and another stops on it.
    QTest::newRow("pieces across the steps") << QList<qint64>{step - 1, 2, step - 1, 1 << 20, 3};
    QTest::newRow("one piece of several steps") << QList<qint64>{2 * step + 12345};
    // The round brackets make a list of many equal pieces, where braces would make a list of two
    // numbers. A step of 8 MiB, for example, would give 3 * 8 + 1 = 25 pieces.
    QTest::newRow("1 MiB pieces, as the archive writer makes them")
        << QList<qint64>(qsizetype(3 * step / (1 << 20)) + 1, qint64(1) << 20);
}

void WriteBehindTest::piecesArriveWhole()
{
    QFETCH(QList<qint64>, pieces);
    qint64 total = 0;
    for (qint64 piece : std::as_const(pieces))
        total += piece;
    const QByteArray bytes = TestSupport::randomBytes(qsizetype(total), 3);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    WriteBehindDevice device(&file);
    QVERIFY(device.open(QIODevice::WriteOnly));
    qint64 at = 0;
    for (qint64 piece : std::as_const(pieces)) {
        // Each write must take its piece whole and move the position by as much; a short count
        // would shift all that follows.
        QCOMPARE(device.write(bytes.constData() + at, piece), piece);
        at += piece;
        QCOMPARE(device.pos(), at);
    }
    device.close(); // leaves the save file open, as with every borrowed device
    QVERIFY(file.isOpen());
    // QSaveFile writes to a temporary file and puts it at the path only on commit, so the path can
    // be read back only after this.
    QVERIFY(file.commit());

    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray back = written.readAll();
    QCOMPARE(back.size(), bytes.size());
    QVERIFY(back == bytes);
}

// The library writer's way: data first, then back to patch a header, then on at the end.
void WriteBehindTest::seekBackOverwrites()
{
    constexpr qint64 step = WriteBehindDevice::kStep;
    QByteArray bytes = TestSupport::randomBytes(qsizetype(3 * step), 4);
    const QByteArray patch = TestSupport::randomBytes(64, 5);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    WriteBehindDevice device(&file);
    QVERIFY(device.open(QIODevice::WriteOnly));
    QCOMPARE(device.write(bytes.left(qsizetype(2 * step))), 2 * step);
    // The patch covers bytes 10 to 73, well inside data already passed on.
    QVERIFY(device.seek(10));
    QCOMPARE(device.write(patch), patch.size());
    // Without this seek the last step would go in at byte 74 and overwrite the data there.
    QVERIFY(device.seek(2 * step));
    QCOMPARE(device.write(bytes.mid(qsizetype(2 * step))), step);
    // The device is still open at the commit, so the comparison below holds only if it has already
    // handed on every byte.
    QVERIFY(file.commit());

    bytes.replace(10, patch.size(), patch);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll() == bytes);
}

void WriteBehindTest::failedWriteIsReported()
{
    // On Linux this device accepts an open but fails every write as if the disk were full.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly))
        QSKIP("no /dev/full here");
    WriteBehindDevice device(&full);
    QVERIFY(device.open(QIODevice::WriteOnly));
    // QFile may keep a small write in its own buffer and report it as taken; this one is longer
    // than a whole step.
    const QByteArray bytes(qsizetype(WriteBehindDevice::kStep + 1), 'x');
    // Either -1 or a short count passes as a reported failure.
    QVERIFY(device.write(bytes) != bytes.size());
    QVERIFY(!device.errorString().isEmpty());
}

void WriteBehindTest::releasedPagesKeepTheBytes_data()
{
    QTest::addColumn<bool>("synced");
    QTest::newRow("a file synced to its disk") << true;
    QTest::newRow("a file whose pages are still to be written") << false;
}

void WriteBehindTest::releasedPagesKeepTheBytes()
{
    QFETCH(bool, synced);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.kelx"));
    const QByteArray bytes = writeFile(path, synced, 6);
    QVERIFY(!bytes.isEmpty());
    const qint64 before = cachedPages(path);
    if (before < 0)
        QSKIP("the system does not tell which pages it holds");
    // With no page cached beforehand, a count of 0 afterwards would prove nothing.
    QVERIFY(before > 0);

    Canvas::releaseCachedPages(path);
    // Work handed to the global pool must be finished before the pages are counted.
    QThreadPool::globalInstance()->waitForDone();
    // Pages not yet written to the disk cannot simply be dropped, so the unsynced row makes no
    // demand on the count, only on the bytes.
    if (synced) {
        if (inMemoryFileSystem(path))
            QSKIP("a file system in memory keeps every page");
        QCOMPARE(cachedPages(path), 0);
    }
    // Reading brings the pages back into the cache, so it has to come after the count.
    QFile back(path);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QVERIFY(back.readAll() == bytes);
}

void WriteBehindTest::releaseTouchesOnlyARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file") << QStringLiteral("link");
    QTest::newRow("a named pipe") << QStringLiteral("pipe");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("nothing") << QStringLiteral("nothing");
}

void WriteBehindTest::releaseTouchesOnlyARegularFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere.bin"));
    // Synced, so that the target's pages could be dropped: if the release followed the link, the
    // count would fall and show it.
    const QByteArray bytes = writeFile(target, true, 7);
    QVERIFY(!bytes.isEmpty());
    const qint64 before = cachedPages(target);
    // Zero is skipped too, because an unchanged 0 would say nothing about pages being spared.
    if (before <= 0)
        QSKIP("the system does not tell which pages it holds");

    const QString path = dir.filePath(QStringLiteral("copy.kelx"));
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(target, path));
    else if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("copy.kelx")));

    Canvas::releaseCachedPages(path); // a pipe with no writer must not hold it up
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(cachedPages(target), before);
    // exists() follows a link while isSymLink() looks at the link itself, so together they cover
    // each kind. For "nothing" both must be false: the release may not create a file at the path.
    QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), kind != QLatin1String("nothing"));
}

QTEST_GUILESS_MAIN(WriteBehindTest)
#include "tst_writebehind.moc"

// The ZIP wrapper: block reads with their end checks, what the central directory says about an
// entry, archives in memory, and which names survive a write and a lookup.
#include "io/ziparchive.h"
#include "io/projectfixtures.h"
#include "support/randombytes.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include <zip.h>
#include <zlib.h>

// Lets entries travel through the test columns. The macro specialises a Qt template, so it must
// stand outside every namespace.
Q_DECLARE_METATYPE(Canvas::ZipEntry)

using Canvas::ZipEntry;
using Canvas::ZipEntryInfo;
using Canvas::ZipEntryStream;
using Canvas::ZipReader;

namespace {

// ZIP keeps times in steps of two seconds. This one falls on second 20 of its minute, an even one,
// so it reads back exactly and entryInfo() can compare it for equality.
const QDateTime kStamp = QDateTime::fromSecsSinceEpoch(1700000000);

// Compressible, but not trivially: words of a small alphabet.
QByteArray text(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    // The fixed seed gives the same text on each run, so sizes and damaged offsets stay
    // repeatable.
    QRandomGenerator random(5);
    static const char *words[] = {"layer ", "mask ", "source ", "canvas ", "\n"};
    while (bytes.size() < size)
        bytes.append(words[random.bounded(5)]);
    // The last word may run past the size: for size 1, "layer " would be cut to "l". For size 0
    // the loop never runs and the result is empty.
    bytes.truncate(size);
    return bytes;
}

// The order of the list becomes the order in the archive, which is what the index checks rely on.
// An empty result stands for a failed write.
QByteArray archiveOf(const QList<ZipEntry> &entries)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    if (!Canvas::writeZipArchive(buffer, entries, kStamp))
        return QByteArray();
    return buffer.data();
}

// Reads the entry in blocks of the given size; nullopt when a read failed.
std::optional<QByteArray> readInBlocks(ZipEntryStream &stream, qint64 block)
{
    QByteArray all;
    QByteArray chunk(qsizetype(block), Qt::Uninitialized);
    for (;;) {
        // A read may give fewer bytes than asked for; only 0 means the end and only a negative
        // count means failure, so the loop goes on after a short block.
        const qint64 n = stream.read(chunk.data(), block);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return all;
        // A count above the block would make the append below read past the chunk, so it is
        // treated as a failed read.
        if (n > block)
            return std::nullopt;
        all.append(chunk.constData(), qsizetype(n));
    }
}

} // namespace

class ZipArchiveTest : public QObject {
    Q_OBJECT

private slots:
    void blockReads_data();
    void blockReads();
    void damageShowsAtTheEnd_data();
    void damageShowsAtTheEnd();
    void impossibleSizeIsRefusedBeforeReading();
    void entryInfo();
    void unixAttributes();
    void namesReadBack_data();
    void namesReadBack();
    void sameBytesAsLibzip_data();
    void sameBytesAsLibzip();
    void streamWriterRefuses_data();
    void streamWriterRefuses();
};

void ZipArchiveTest::blockReads_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("deflate");
    QTest::addColumn<qint64>("block");
    for (const bool deflate : {false, true}) {
        const char *method = deflate ? "deflated" : "stored";
        // The sizes sit around the block edges: 4095 is one byte short of a block of 4096, and
        // 65543 is 16 such blocks and 7 bytes. 8 MiB is larger than every entry.
        for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(4095), qsizetype(65536 + 7), qsizetype(3 << 20)}) {
            for (const qint64 block : {qint64(1), qint64(4096), qint64(1 << 20), qint64(8 << 20)}) {
                // One byte at a time, the 3 MiB entry would take 3145728 reads, so that pair is
                // left out. Each method keeps 5 * 4 - 1 = 19 rows.
                if (block == 1 && size > 65536 + 7)
                    continue;
                QTest::addRow("%s %lld bytes in blocks of %lld", method, qlonglong(size), qlonglong(block))
                    << size << deflate << block;
            }
        }
    }
}

void ZipArchiveTest::blockReads()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, deflate);
    QFETCH(qint64, block);
    // The deflated rows use text that really shrinks; the stored rows use random bytes.
    const QByteArray data = deflate ? text(size) : TestSupport::randomBytes(size, 7);
    // The entry sits between two others, so a read that starts or stops at the wrong place would
    // run into a neighbour.
    const QByteArray archive = archiveOf({{"first", "before"}, {"data/entry.bin", data, deflate}, {"last", "after"}});
    QVERIFY(!archive.isEmpty());
    ZipReader reader(archive);
    QVERIFY(reader.isOpen());
    QCOMPARE(reader.entryCount(), 3);
    const std::unique_ptr<ZipEntryStream> stream = reader.openEntry(QStringLiteral("data/entry.bin"));
    QVERIFY(stream);
    QCOMPARE(stream->size(), qint64(size));
    const std::optional<QByteArray> read = readInBlocks(*stream, block);
    QVERIFY(read.has_value());
    QCOMPARE(*read, data);
    QVERIFY(stream->atEnd());
    QCOMPARE(stream->position(), qint64(size));
    // Asking for no bytes at the end gives 0 and not -1, even with a null buffer.
    QCOMPARE(stream->read(nullptr, 0), 0);
    // The whole-entry read agrees, and so do the neighbours.
    QCOMPARE(reader.read(QStringLiteral("data/entry.bin"), size).value_or("missing"), data);
    // The second argument is the most bytes the caller accepts, so a limit one below the size must
    // be refused. An empty entry is exempt, as its limit would be -1.
    QVERIFY(!reader.read(QStringLiteral("data/entry.bin"), size - 1).has_value() || size == 0);
    QCOMPARE(reader.read(QStringLiteral("last"), 100).value_or(QByteArray()), QByteArray("after"));
}

// A flipped byte in the stored data reads back block by block until the end, where the CRC
// check refuses it; in a deflated entry the stream breaks wherever inflating or the CRC fails.
void ZipArchiveTest::damageShowsAtTheEnd_data()
{
    QTest::addColumn<bool>("deflate");
    QTest::newRow("stored") << false;
    QTest::newRow("deflated") << true;
}

void ZipArchiveTest::damageShowsAtTheEnd()
{
    QFETCH(bool, deflate);
    const QByteArray data = deflate ? text(200000) : TestSupport::randomBytes(200000, 11);
    QByteArray archive = archiveOf({{"entry", data, deflate}});
    // The entry's data follows its 30-byte local header and the name.
    const qsizetype offset = 30 + 5 + (deflate ? 5000 : 150000);
    // One flipped bit in the data leaves the headers and the recorded CRC as they were, so the
    // archive still opens. The stored entry is hit at 30 + 5 + 150000 = 150035; the deflated one
    // much nearer its start, because its packed data is far shorter than 200000 bytes.
    archive[offset] = char(archive.at(offset) ^ 0x20);
    ZipReader reader(archive);
    QVERIFY(reader.isOpen());
    const std::unique_ptr<ZipEntryStream> stream = reader.openEntry(QStringLiteral("entry"));
    QVERIFY(stream);
    QVERIFY(!readInBlocks(*stream, 4096).has_value());
    QVERIFY(stream->failed());
    QCOMPARE(stream->read(archive.data(), 10), -1); // stays failed
    // The CRC covers the whole entry and can be judged only after the last byte. No such position
    // is asked of the deflated entry, where inflating may fail earlier.
    if (!deflate)
        QCOMPARE(stream->position(), qint64(data.size())); // every byte came, the end check failed
    // The limit equals the entry's size, so a refusal here comes from the damage and not from the
    // limit.
    QVERIFY(!reader.read(QStringLiteral("entry"), data.size()).has_value());
}

void ZipArchiveTest::impossibleSizeIsRefusedBeforeReading()
{
    // A deflated entry of a few bytes that claims 100 MB in both its headers: more than deflate
    // can expand to.
    QByteArray archive = archiveOf({{"entry", QByteArray(1000, 'a'), true}});
    // With a single entry, the first match of each signature is its own header, and the local one
    // comes first in the file.
    const qsizetype local = archive.indexOf("PK\x03\x04");
    const qsizetype central = archive.indexOf("PK\x01\x02");
    QVERIFY(local >= 0 && central > local);
    // The uncompressed size is a little-endian 32-bit field at byte 22 of the local header and
    // byte 24 of the central one. Both get the same value, so the headers still agree with each
    // other. Deflate expands to about 1032 times at most, so even 100 packed bytes could give only
    // some 103200.
    qToLittleEndian(quint32(100000000), archive.data() + local + 22);
    qToLittleEndian(quint32(100000000), archive.data() + central + 24);
    ZipReader reader(archive);
    if (!reader.isOpen())
        QFAIL("the archive did not open");
    const std::optional<ZipEntryInfo> info = reader.entryInfo(QStringLiteral("entry"));
    QVERIFY(info.has_value());
    // The directory's claim is still reported as it stands; only opening or reading the entry is
    // refused.
    QCOMPARE(info->size, qint64(100000000));
    QVERIFY(!reader.openEntry(QStringLiteral("entry")));
    // The limit of 1073741824 bytes lies above the claimed size, so it cannot be what refuses the
    // read.
    QVERIFY(!reader.read(QStringLiteral("entry"), qint64(1) << 30).has_value());
}

void ZipArchiveTest::entryInfo()
{
    const QByteArray packed = text(100000);
    const QByteArray archive = archiveOf({{"folder/", QByteArray()}, {"a.png", "12345"}, {"b.json", packed, true}});
    ZipReader reader(archive);
    QVERIFY(reader.isOpen());
    // An index is the entry's place in the archive, counted from 0, so with three entries both 3
    // and -1 must give nothing.
    QCOMPARE(reader.indexOf(QStringLiteral("b.json")), 2);
    QCOMPARE(reader.indexOf(QStringLiteral("B.json")), -1); // names are compared exactly
    QCOMPARE(reader.indexOf(QString()), -1);
    QVERIFY(!reader.entryInfo(3).has_value());
    QVERIFY(!reader.entryInfo(-1).has_value());
    QVERIFY(!reader.openEntry(QStringLiteral("missing")));

    const ZipEntryInfo folder = *reader.entryInfo(0);
    // The slash at the end of the name is what marks a folder.
    QVERIFY(folder.directory);
    const ZipEntryInfo stored = *reader.entryInfo(QStringLiteral("a.png"));
    QCOMPARE(stored.index, 1);
    QCOMPARE(stored.name, QStringLiteral("a.png"));
    QCOMPARE(stored.size, 5);
    // Stored data is kept as it is, so both sizes are 5.
    QCOMPARE(stored.compressedSize, 5);
    QVERIFY(!stored.compressed);
    QVERIFY(!stored.directory);
    QCOMPARE(stored.modified, kStamp);
    const ZipEntryInfo deflated = *reader.entryInfo(2);
    QCOMPARE(deflated.size, 100000);
    QVERIFY(deflated.compressed);
    // The text is repetitive enough that deflate must make it smaller.
    QVERIFY(deflated.compressedSize < deflated.size);
}

// The host and mode of entries made elsewhere, as an installer needs them to refuse links.
void ZipArchiveTest::unixAttributes()
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("attributes.zip"));
    int code = 0;
    zip_t *zip = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    QVERIFY(zip);
    // The last 0 tells libzip not to free the buffer. It reads the bytes only when the archive is
    // closed, so they must live until then, as string literals do.
    const zip_int64_t link = zip_file_add(zip, "link", zip_source_buffer(zip, "target", 6, 0), 0);
    const zip_int64_t file = zip_file_add(zip, "run.sh", zip_source_buffer(zip, "#!", 2, 0), 0);
    QVERIFY(link >= 0 && file >= 0);
    // The Unix mode sits in the upper 16 bits of the attributes: 0120777 is a symbolic link with
    // all permissions, 0100755 a regular file that can be run.
    QCOMPARE(zip_file_set_external_attributes(zip, zip_uint64_t(link), 0, ZIP_OPSYS_UNIX, 0120777u << 16), 0);
    QCOMPARE(zip_file_set_external_attributes(zip, zip_uint64_t(file), 0, ZIP_OPSYS_UNIX, 0100755u << 16), 0);
    // Closing is what writes the archive to the path, so the reader can open it only afterwards.
    QCOMPARE(zip_close(zip), 0);

    ZipReader reader{QString::fromLocal8Bit(path)};
    QVERIFY(reader.isOpen());
    const ZipEntryInfo linkInfo = *reader.entryInfo(QStringLiteral("link"));
    QCOMPARE(linkInfo.hostSystem, quint8(ZIP_OPSYS_UNIX));
    QCOMPARE(linkInfo.externalAttributes >> 16, 0120777u);
    QCOMPARE(reader.entryInfo(QStringLiteral("run.sh"))->externalAttributes >> 16, 0100755u);
}

void ZipArchiveTest::namesReadBack_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("bad"); // index of the first bad name, -1 for none
    QTest::newRow("plain and Japanese") << QStringList{"layers/a.png", "masks/レイヤー.png", "manifest.json"} << -1;
    // These three are the only control characters below U+0020 that the rows expect to pass.
    QTest::newRow("tab, line feed, carriage return") << QStringList{"a\tb", "c\nd", "e\rf"} << -1;
    QTest::newRow("U+007F and U+0085") << QStringList{"a\x7f", QString("b") + QChar(0x85)} << -1;
    // The literal is split because a hex escape takes every hex digit after it: "\x01b" would be
    // the single character U+001B.
    QTest::newRow("U+0001") << QStringList{"ok", "a\x01" "b"} << 1;
    QTest::newRow("U+001F") << QStringList{"\x1f"} << 0;
    // U+0000 is added as a QChar, since a plain C string would end there and leave only "a".
    QTest::newRow("U+0000") << QStringList{QString("a") + QChar(0) + "b"} << 0;
    QTest::newRow("lone surrogate") << QStringList{QString("a") + QChar(0xd800)} << 0;
    // The unpaired surrogate becomes "?" in UTF-8 and so repeats the bytes of the name before it.
    // The later of the two is reported, at index 2.
    QTest::newRow("the same UTF-8 twice") << QStringList{"x", "a?", QString("a") + QChar(0xdc00)} << 2;
}

void ZipArchiveTest::namesReadBack()
{
    QFETCH(QStringList, names);
    QFETCH(int, bad);
    // The marker shows that the output is set only when a bad name is found.
    QString first = QStringLiteral("untouched");
    QCOMPARE(Canvas::zipNamesReadBack(names, &first), bad < 0);
    QCOMPARE(first, bad < 0 ? QStringLiteral("untouched") : names.at(bad));
}

// The writer's archives are libzip's to the byte, whichever way it writes them.
void ZipArchiveTest::sameBytesAsLibzip_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QDateTime>("stamp");
    const QByteArray noise = TestSupport::randomBytes(300000, 17); // deflate cannot shrink it
    const QByteArray large = TestSupport::randomBytes(3 << 20, 18);
    QTest::newRow("one stored entry") << QList<ZipEntry>{{"layers/a.png", "12345"}} << kStamp;
    QTest::newRow("pictures and a deflated manifest")
        << QList<ZipEntry>{{"layers/l1.png", large}, {"masks/l1.png", noise}, {"manifest.json", text(100000), true}}
        << kStamp;
    // These names need not pass zipNamesReadBack(): U+0001 is refused there but must still be
    // written as libzip writes it.
    QTest::newRow("Japanese, control and U+007F names")
        << QList<ZipEntry>{{"masks/レイヤー.png", "x"}, {"a\x01" "b", "y"}, {"tab\tand\x7f", "z"}} << kStamp;
    QTest::newRow("empty entries, stored and deflated")
        << QList<ZipEntry>{{"empty", QByteArray()}, {"empty.json", QByteArray(), true}} << kStamp;
    QTest::newRow("deflated noise") << QList<ZipEntry>{{"noise.bin", noise, true}} << kStamp;
    // The CRC-32 is worked out beforehand with zlib, starting from 0, and passed along with the
    // entry. It has to match the data, as the archive must equal the one libzip makes.
    QTest::newRow("a given CRC-32")
        << QList<ZipEntry>{{"a.png", large, false, quint32(crc32(0, reinterpret_cast<const Bytef *>(large.constData()),
                                                                   uInt(large.size())))},
                           {"b.json", "{}", true, quint32(crc32(0, reinterpret_cast<const Bytef *>("{}"), 2))}}
        << kStamp;
    // The epoch lies before 1980, where ZIP's time field begins, so the writer has to settle on
    // the same substitute as libzip.
    QTest::newRow("before 1980") << QList<ZipEntry>{{"old", "1970"}} << QDateTime::fromSecsSinceEpoch(0);
    // Second 59 is odd and cannot be held in steps of two seconds, so the rounding must agree as
    // well.
    QTest::newRow("odd seconds, late in a day")
        << QList<ZipEntry>{{"late", "23:59:59"}} << QDateTime(QDate(2031, 12, 31), QTime(23, 59, 59));
    QTest::newRow("a folder") << QList<ZipEntry>{{"folder/", QByteArray()}, {"folder/a", "a"}} << kStamp;
    QTest::newRow("a name cut at U+0000") << QList<ZipEntry>{{QString("a") + QChar(0) + "b", "a"}} << kStamp;
}

void ZipArchiveTest::sameBytesAsLibzip()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QDateTime, stamp);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QVERIFY(Canvas::writeZipArchive(buffer, entries, stamp));
    // The reference is built from the same entries and the same stamp, since a differing time
    // alone would change the headers.
    const QByteArray expected = ProjectFixtures::libzipArchiveOf(entries, stamp);
    QVERIFY(!expected.isEmpty());
    // The sizes are compared first, so a mismatch in length is shown as two numbers.
    QCOMPARE(buffer.data().size(), expected.size());
    QVERIFY(buffer.data() == expected);
}

// Names it leaves to libzip are refused, by namesFit beforehand and by add, after which nothing
// more is written and finish fails.
void ZipArchiveTest::streamWriterRefuses_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("fits");
    QTest::newRow("plain names") << QStringList{"layers/a.png", "masks/レイヤー.png", "manifest.json"} << true;
    QTest::newRow("a folder") << QStringList{"a.png", "folder/"} << false;
    // Both "a.png" and "b.png" are accepted before the repeat is met, so this row covers a refusal
    // after entries have already been added.
    QTest::newRow("the same name twice") << QStringList{"a.png", "b.png", "a.png"} << false;
    // Cut at U+0000, the second name has nothing left, which makes it an empty name.
    QTest::newRow("empty up to U+0000") << QStringList{"a.png", QString(QChar(0)) + "b"} << false;
    // An empty list does not fit either, although no name in it is at fault.
    QTest::newRow("no names") << QStringList{} << false;
}

void ZipArchiveTest::streamWriterRefuses()
{
    QFETCH(QStringList, names);
    QFETCH(bool, fits);
    // namesFit() judges the whole list at once, while add() below meets the names one by one; both
    // must come to the same answer.
    QCOMPARE(Canvas::ZipStreamWriter::namesFit(names), fits);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    Canvas::ZipStreamWriter writer(buffer, kStamp);
    bool added = true;
    for (const QString &name : std::as_const(names))
        added = writer.add({name, "data"}) && added;
    if (names.isEmpty())
        return; // libzip writes nothing at all for no entries: nothing to compare
    QCOMPARE(added, fits);
    // After a refused name finish() must fail too, even where other names were accepted.
    QCOMPARE(writer.finish(), fits);
    if (fits) {
        QList<ZipEntry> entries;
        for (const QString &name : std::as_const(names))
            entries.append({name, "data"});
        QVERIFY(buffer.data() == ProjectFixtures::libzipArchiveOf(entries, kStamp));
    } else {
        // The error text must still be there after finish() has been called.
        QVERIFY(!writer.errorString().isEmpty());
    }
}

// These tests need no window system, so only a core application object is set up.
QTEST_GUILESS_MAIN(ZipArchiveTest)
#include "tst_ziparchive.moc"

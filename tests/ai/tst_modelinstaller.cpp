// Preparing model folders against a local HTTPS server: resumed and restarted downloads, broken
// answers, an untrusted certificate, refused list entries, archives with unsafe members or beyond
// the size limits, links on the way, the folder lock, free space, cancelling a stalled download,
// the readiness fingerprint and the order of progress reports.
#include "ai/modelinstaller.h"

#include "support/httpsfileserver.h"
#include "support/randombytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtEndian>
#include <QtTest>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>

using Canvas::ModelFile;
using Server = TestSupport::HttpsFileServer;

namespace {

// These texts are compared letter for letter with what prepareModelFolder returns, so rewording a
// message in the installer means changing it here too. A run that succeeds returns an empty
// string, which is why so many checks compare with QString().
const QString kDownloadFailed = QStringLiteral("ダウンロードできませんでした。もう一度実行すると続きから再開します");
const QString kMismatch = QStringLiteral("ダウンロードしたファイルの確認に失敗しました。もう一度お試しください");
const QString kBadEntry = QStringLiteral("ファイルの情報が不正です");
const QString kBadFolder = QStringLiteral("展開先が不正です");
const QString kBadLayout = QStringLiteral("展開するファイルの構成が不正です");
const QString kBadKind = QStringLiteral("展開するファイルの形式が不正です");
const QString kNotExtracted = QStringLiteral("ファイルを展開できません");
const QString kCancelled = QStringLiteral("中止しました");
// This text and the next two are not errors: they arrive through the progress callback and are
// checked in progressInOrder.
const QString kChecking = QStringLiteral("ファイルを確認しています…");
const QString kExtracting = QStringLiteral("展開しています…");
const QString kReady = QStringLiteral("準備できました");

// Larger than every point at which a test cuts the file in the middle: a part of 123457 bytes, a
// stall after 50000 and a write limit of 100000. A smaller value would let some of those downloads
// finish before they are interrupted.
constexpr qint64 kFileBytes = 300000;

// toHex writes lower-case digits, and that is the form a list entry must use: verifyFile and
// upperCaseDigestNeverVerifies show that the same digest in upper case does not match.
QString digestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The one path serves twice, as the address on the server and as the place inside the model
// folder. The values are given in the order in which ModelFile declares its fields, so reordering
// that struct breaks this and the other brace-initialised entries.
ModelFile entryFor(const Server &server, const QString &path, const QByteArray &bytes, const QString &kind = QString())
{
    return {path, server.url(path), digestOf(bytes), kind, bytes.size()};
}

// Makes the missing parent folders first, so a test can put a file into a model folder that does
// not exist yet. An existing file is replaced, because WriteOnly truncates it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing or unreadable file gives the same empty array as an empty one, so tests that care
// about the difference ask QFileInfo::exists as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One member of an archive made by libzip; mode is the Unix mode with its file type, 0 for none.
struct Member {
    // A name ending in a slash makes writeZip add a folder and ignore data. Other names go into
    // the archive as they stand, including unsafe ones such as "../escape".
    QByteArray name;
    QByteArray data;
    quint32 mode = 0;
};

// Builds an archive from scratch and returns false as soon as a member is refused. libzip does not
// copy the buffers handed to zip_source_buffer and reads them in zip_close, so the members must
// stay alive and unchanged until then. That is why the loop goes over references into the caller's
// list and not over copies.
bool writeZip(const QString &path, const QList<Member> &members)
{
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        return false;
    for (const Member &member : members) {
        zip_int64_t index = -1;
        if (member.name.endsWith('/'))
            index = zip_dir_add(zip, member.name.constData(), ZIP_FL_ENC_RAW);
        else
            index = zip_file_add(zip, member.name.constData(),
                                 zip_source_buffer(zip, member.data.constData(), zip_uint64_t(member.data.size()), 0),
                                 ZIP_FL_ENC_RAW);
        // A negative index covers a failed add of either sort. The Unix mode belongs in the upper
        // 16 bits of the external attributes, hence the shift: 0120777 marks a symbolic link. With
        // mode 0 the call is skipped and libzip's default attributes stay.
        if (index < 0
            || (member.mode
                && zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, member.mode << 16) != 0)) {
            // Frees the handle without writing anything to the path.
            zip_discard(zip);
            return false;
        }
    }
    // Members are compressed and written here, not when they are added, so this result speaks for
    // the whole archive.
    return zip_close(zip) == 0;
}

// An archive of one deflated member of `size` zeros, written by hand: the deflate stream of 1 MiB
// of zeros is made once and repeated (each piece starts with a literal and reaches back only
// within itself), so a member of a gigabyte costs about a megabyte and no time to make. With zip64
// the sizes sit in ZIP64 extra fields and the directory is found through the ZIP64 end records, as
// archivers write them for large files or when streaming.
QByteArray zerosArchive(const QByteArray &name, qint64 size, bool zip64 = false)
{
    // 1 MiB, the unit from which the member is put together. It bounds the memory used for zeros,
    // however large the member claims to be.
    constexpr qint64 piece = qint64(1) << 20;
    // Compresses `bytes` zeros in a single deflate call, so the output buffer has to hold the
    // whole result. For 1 MiB it has 10485 + 1024 = 11509 bytes, while deflate shrinks such a run
    // of zeros to roughly a thousand. The flush mode decides whether more pieces may follow.
    auto deflatePiece = [](qint64 bytes, int flush) {
        QByteArray zeros(bytes, '\0');
        QByteArray out(int(bytes / 100 + 1024), Qt::Uninitialized);
        z_stream stream{};
        // Negative window bits ask for a raw deflate stream, without zlib header and checksum,
        // which is what a ZIP member holds.
        deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        stream.next_in = reinterpret_cast<Bytef *>(zeros.data());
        stream.avail_in = uInt(bytes);
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        // Z_SYNC_FLUSH ends the output on a byte boundary without marking the last block, so
        // another piece can be appended directly. Z_FINISH sets that mark and closes the stream.
        deflate(&stream, flush);
        out.truncate(out.size() - qsizetype(stream.avail_out));
        deflateEnd(&stream);
        return out;
    };
    // Not the end of a stream: it is repeated for the full pieces, and the piece made with
    // Z_FINISH further down closes the member.
    const QByteArray whole = deflatePiece(piece, Z_SYNC_FLUSH);
    const QByteArray zeros(piece, '\0');
    const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(piece));
    QByteArray data;
    uLong crc = 0;
    qint64 left = size;
    // The comparison is strict so that something is left for the closing piece. For 1 GiB + 1 byte
    // the loop runs 1024 times and leaves 1 byte; for 3 MiB + 7 it runs 3 times and leaves 7; for
    // exactly 1 MiB it does not run, and the closing piece takes it all.
    for (; left > piece; left -= piece) {
        data += whole;
        // Gives the checksum of both stretches joined, from their two checksums and the length of
        // the second. The gigabyte of zeros is thus never run through crc32; starting from 0, the
        // checksum of no bytes, makes the first round work like the others.
        crc = crc32_combine(crc, pieceCrc, piece);
    }
    data += deflatePiece(left, Z_FINISH);
    // The zeros buffer is a full piece long and `left` is at most that, so its beginning can stand
    // for the closing piece.
    crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(left)), left);

    // Appends the lowest `bytes` bytes of v, least significant first, as ZIP wants its numbers.
    // 0x04034b50 in 4 bytes becomes 50 4b 03 04, which begins with the letters PK.
    auto le = [](QByteArray &out, quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    const quint32 none = 0xffffffffu; // "see the ZIP64 extra field"
    // The local header and the directory entry share most fields in the same order, so one
    // function writes both. The directory entry adds a version at the front and five fields after
    // the extra length. Any change in order or width here makes the archive unreadable, and the
    // tests would then fail for the wrong reason.
    auto header = [&](QByteArray &out, bool central) {
        le(out, central ? 0x02014b50u : 0x04034b50u, 4);
        if (central)
            le(out, zip64 ? 45 : 20, 2); // made by MS-DOS
        le(out, zip64 ? 45 : 20, 2);     // version needed
        le(out, 0, 2);                   // flags
        le(out, 8, 2);                   // deflate
        le(out, 0, 2);                   // time
        // The day takes the low 5 bits and the month the next 4, so month 1 and day 1 give 32 + 1
        // = 0x21, with the year counted from 1980.
        le(out, 0x21, 2);                // 1980-01-01
        le(out, crc, 4);
        // Compressed size first, then the uncompressed size. In ZIP64 form both hold the marker
        // instead, which sends a reader to the extra field.
        le(out, zip64 ? none : quint32(data.size()), 4);
        le(out, zip64 ? none : quint32(size), 4);
        le(out, quint64(name.size()), 2);
        // The 20 bytes are a 2-byte id, a 2-byte length and two sizes of 8 bytes; the length
        // written inside the field counts the 16 bytes of sizes alone.
        le(out, zip64 ? 20 : 0, 2); // extra
        if (central) {
            le(out, 0, 2); // comment
            le(out, 0, 2); // disk
            le(out, 0, 2); // internal attributes
            le(out, 0, 4); // external attributes
            le(out, 0, 4); // offset of the local header
        }
        out += name;
        // Here the uncompressed size comes first, the reverse of the order in the header. The
        // offset of the local header is left out, because the field for it above holds a real 0
        // and not the marker.
        if (zip64) {
            le(out, 0x0001, 2);
            le(out, 16, 2);
            le(out, quint64(size), 8);
            le(out, quint64(data.size()), 8);
        }
    };
    QByteArray archive;
    // The local header opens the archive, which is what the offset 0 in the directory entry relies
    // on.
    header(archive, false);
    archive += data;
    // Taken after the member's data and before the directory entry is appended; the end records
    // need this position and the length that follows from it.
    const qint64 directoryAt = archive.size();
    header(archive, true);
    const qint64 directorySize = archive.size() - directoryAt;
    // Both ZIP64 structures go between the directory and the classic end record: first the record
    // with the real numbers, then the locator that tells where that record starts. A reader comes
    // from the end of the file and follows them backwards.
    if (zip64) {
        const qint64 recordAt = archive.size();
        le(archive, 0x06064b50u, 4);
        // The record has 56 bytes; the 4 of its signature and the 8 of this size field are not
        // counted, which leaves 44.
        le(archive, 44, 8); // size of the rest of the record
        le(archive, 45, 2);
        le(archive, 45, 2);
        // Two disk numbers, followed by the member count for this disk and for the whole archive,
        // both 1.
        le(archive, 0, 4);
        le(archive, 0, 4);
        le(archive, 1, 8);
        le(archive, 1, 8);
        le(archive, quint64(directorySize), 8);
        le(archive, quint64(directoryAt), 8);
        // The locator: the disk, the position of the record just written, and the number of disks.
        le(archive, 0x07064b50u, 4);
        le(archive, 0, 4);
        le(archive, quint64(recordAt), 8);
        le(archive, 1, 4);
    }
    // The classic end record closes every archive. In ZIP64 form its counts and positions are all
    // ones, so a reader has to take the locator's way to them. The last field is the length of an
    // archive comment, here none.
    le(archive, 0x06054b50u, 4);
    le(archive, 0, 2);
    le(archive, 0, 2);
    le(archive, zip64 ? 0xffff : 1, 2);
    le(archive, zip64 ? 0xffff : 1, 2);
    le(archive, zip64 ? none : quint32(directorySize), 4);
    le(archive, zip64 ? none : quint32(directoryAt), 4);
    le(archive, 0, 2);
    return archive;
}

// One call of the progress callback. An empty text marks a tick, a report that moves the byte
// count without naming a new step.
struct Report {
    qint64 done;
    qint64 total;
    QString text;
};

// Progress as it arrives, from whichever thread prepares.
class Recorder {
public:
    // The callback keeps a pointer to this Recorder, so the Recorder must outlive the preparation
    // that reports to it.
    Canvas::ModelProgress callback()
    {
        return [this](qint64 done, qint64 total, const QString &text) {
            QMutexLocker locker(&m_mutex);
            m_reports.append({done, total, text});
        };
    }
    // Hands out a copy made under the lock, so the caller can walk through it while further
    // reports may still arrive.
    QList<Report> reports() const
    {
        QMutexLocker locker(&m_mutex);
        return m_reports;
    }
    // Polled by the test thread while the preparation runs in another one, to learn that a tick
    // has come before the stalled server is released.
    bool sawTick() const
    {
        QMutexLocker locker(&m_mutex);
        return std::any_of(m_reports.begin(), m_reports.end(), [](const Report &r) { return r.text.isEmpty(); });
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable QMutex m_mutex;
    QList<Report> m_reports;
};

// While alive, files this process writes may hold at most `bytes` bytes: a write past it is cut
// short (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is set, since its default action ends the process at the
    // first write past the limit. Just the soft limit is lowered; the hard one stays as it was, so
    // the destructor can raise the soft limit again without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        // Kept so that a test can assert the limit is in force; without it the writes would
        // succeed and the failure the test waits for would not come.
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Puts back the limit but not the signal handling, so SIGXFSZ stays ignored for the rest of
    // the run. The limit counts for the whole process, which is why the tests keep such an object
    // in a small block of its own.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

} // namespace

// Lets Member and the server's answer modes be columns of a test table; QList<Member> then follows
// by itself. The macro specialises a template of Qt's global namespace and therefore stands
// outside the anonymous one.
Q_DECLARE_METATYPE(Member)
Q_DECLARE_METATYPE(Server::Answer)

class ModelInstallerTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once before everything, and init and cleanup around every row of
    // every test. Rows can therefore leave files and answer modes behind without touching the next
    // one.
    void initTestCase();
    void init();
    void cleanup();

    void safeRelativePaths_data();
    void safeRelativePaths();
    void linksAlongPaths();
    void verifyFile_data();
    void verifyFile();
    void listSignature();

    void resume_data();
    void resume();
    void rangeAnsweredWithWholeFile();
    void untrustedCertificate();
    void brokenAnswers_data();
    void brokenAnswers();
    void refusedEntries_data();
    void refusedEntries();
    void upperCaseDigestNeverVerifies();
    void archives_data();
    void archives();
    void unreadableArchives_data();
    void unreadableArchives();
    void largeMembers_data();
    void largeMembers();
    void shortWrites();
    void links_data();
    void links();
    void lockHeldElsewhere();
    void freeSpace_data();
    void freeSpace();
    void cancelWhileStalled();
    void readiness();
    void progressInOrder();

private:
    // Runs a preparation of root() on the calling thread and without a cancel flag. Tests that
    // need a flag, a second thread or another root call prepareModelFolder themselves.
    QString prepare(const QList<ModelFile> &files, const Canvas::ModelFolderLimits &limits = {},
                    qint64 extraFreeBytes = 0, Recorder *recorder = nullptr);
    // A folder below the temporary one, so that a file escaping from it can be found beside it.
    // init does not create it; tests that place an archive there first have to make it.
    QString root() const { return m_dir->path() + QStringLiteral("/models"); }

    // Started once and shared by all tests, so its answer mode and log carry over unless init
    // resets them.
    std::unique_ptr<Server> m_server;
    // Replaced for each row, so no test sees the model folder of another.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void ModelInstallerTest::initTestCase()
{
    m_server = std::make_unique<Server>();
    // When a check fails here, Qt Test runs none of the test functions, so a server that cannot
    // listen is reported once and not by every test.
    QVERIFY2(m_server->isListening(), qPrintable(m_server->error()));
}

void ModelInstallerTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // An earlier row may have left a broken or stalling answer. The log is emptied as well,
    // because the tests compare absolute request counts.
    m_server->setAnswer(Server::Answer::Ranges);
    m_server->clearLog();
}

void ModelInstallerTest::cleanup()
{
    // Destroying the QTemporaryDir removes the folder with all it holds.
    m_dir.reset();
}

// Returns the error text, empty on success. Without a recorder an empty callback is passed, so the
// installer must cope with having nobody to report to.
QString ModelInstallerTest::prepare(const QList<ModelFile> &files, const Canvas::ModelFolderLimits &limits,
                                    qint64 extraFreeBytes, Recorder *recorder)
{
    return Canvas::prepareModelFolder(root(), files, nullptr, recorder ? recorder->callback() : Canvas::ModelProgress(),
                                      extraFreeBytes, limits);
}

void ModelInstallerTest::safeRelativePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "realesrgan.onnx" << true;
    QTest::newRow("nested") << "weights/x4/model.onnx" << true;
    // Doubled and trailing slashes are accepted; a check that refuses empty parts would fail this
    // row.
    QTest::newRow("empty parts") << "a//b/" << true;
    // It is whole parts equal to "." or ".." that are refused, not names that begin with dots.
    QTest::newRow("dots in a name") << "...hidden/.x" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("parent") << "../x" << false;
    QTest::newRow("parent inside") << "a/../b" << false;
    QTest::newRow("parent at the end") << "a/.." << false;
    QTest::newRow("current") << "./a" << false;
    QTest::newRow("current inside") << "a/./b" << false;
    // Backslash and colon are ordinary characters in a Unix file name, yet both are refused here
    // as well; the tests fix that rule for every platform.
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("colon") << "c:model.onnx" << false;
    QTest::newRow("resource") << ":/x" << false;
}

void ModelInstallerTest::safeRelativePaths()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);
    QCOMPARE(Canvas::isSafeRelativePath(path), safe);
    // Every unsafe path is refused along the way as well, before any link is looked at.
    if (!safe)
        QVERIFY(!Canvas::hasNoLinkAlongPath(m_dir->path(), path));
}

void ModelInstallerTest::linksAlongPaths()
{
    const QString base = m_dir->path();
    QVERIFY(QDir().mkpath(base + QStringLiteral("/real/sub")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/elsewhere")));
    QVERIFY(QFile::link(base + QStringLiteral("/elsewhere"), base + QStringLiteral("/real/linked")));
    // QFile::link makes a symbolic link whether or not its target exists. QFileInfo::exists
    // follows links and says false for this one, so a check built on existence would overlook it.
    QVERIFY(QFile::link(base + QStringLiteral("/nowhere"), base + QStringLiteral("/real/dangling")));

    QVERIFY(Canvas::isLinkOrJunction(base + QStringLiteral("/real/linked")));
    QVERIFY(Canvas::isLinkOrJunction(base + QStringLiteral("/real/dangling")));
    QVERIFY(!Canvas::isLinkOrJunction(base + QStringLiteral("/real/sub")));
    // A path where nothing exists is not a link; this is what lets folders that are still to be
    // created pass below.
    QVERIFY(!Canvas::isLinkOrJunction(base + QStringLiteral("/missing")));

    const QString root = base + QStringLiteral("/real");
    QVERIFY(Canvas::hasNoLinkAlongPath(root, QStringLiteral("sub/file")));
    QVERIFY(Canvas::hasNoLinkAlongPath(root, QStringLiteral("not/made/yet"))); // missing parts are no links
    // The last part of the path is tested like those before it, and the next line shows that a
    // link further up is enough to refuse a path below it.
    QVERIFY(!Canvas::hasNoLinkAlongPath(root, QStringLiteral("linked")));
    QVERIFY(!Canvas::hasNoLinkAlongPath(root, QStringLiteral("linked/file")));
    QVERIFY(!Canvas::hasNoLinkAlongPath(root, QStringLiteral("dangling")));
    // The root itself is the caller's to test.
    QVERIFY(Canvas::hasNoLinkAlongPath(root + QStringLiteral("/linked"), QStringLiteral("file")));
}

void ModelInstallerTest::verifyFile_data()
{
    // Each word names one deviation which verifyFile applies to the entry, to the bytes or to what
    // lies on disk; the empty one leaves everything matching.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("verified");
    QTest::newRow("exact") << "" << true;
    QTest::newRow("upper-case digest") << "upper" << false;
    QTest::newRow("one byte more listed") << "bytes" << false;
    QTest::newRow("one byte changed") << "byte" << false;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("a folder in its place") << "folder" << false;
    QTest::newRow("cancelled") << "cancel" << false;
}

void ModelInstallerTest::verifyFile()
{
    QFETCH(QString, change);
    QFETCH(bool, verified);
    // Larger than one 8 MiB block, so the digest spans blocks.
    QByteArray bytes = TestSupport::randomBytes((qint64(8) << 20) + 12345, 3);
    // Made from the unchanged bytes, before the deviation is applied. In the "byte" row the listed
    // digest is therefore that of the original while the file on disk differs in its last byte.
    // That byte lies beyond the first 8388608 of 8400953, so reading a single block would not
    // notice.
    ModelFile entry{QStringLiteral("m.onnx"), QString(), digestOf(bytes), QString(), bytes.size()};
    const QString path = m_dir->filePath(QStringLiteral("m.onnx"));
    std::atomic<bool> cancel = false;
    if (change == QLatin1String("upper"))
        entry.sha256 = entry.sha256.toUpper();
    else if (change == QLatin1String("bytes"))
        entry.bytes += 1;
    else if (change == QLatin1String("byte"))
        bytes[bytes.size() - 1] = char(bytes.back() ^ 1);
    else if (change == QLatin1String("cancel"))
        cancel = true;
    // The file is written after the changes above, so that the altered bytes reach the disk. A
    // folder or a missing file must give a plain false, like any other mismatch.
    if (change == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (change != QLatin1String("missing"))
        QVERIFY(writeFile(path, bytes));
    QCOMPARE(Canvas::verifyModelFile(path, entry, &cancel), verified);
}

void ModelInstallerTest::listSignature()
{
    const QList<ModelFile> files{
        {QStringLiteral("a.onnx"), QStringLiteral("https://h/a"), QString(64, QLatin1Char('a')), QString(), 10},
        {QStringLiteral("pack.zip"), QStringLiteral("https://h/p"), QString(64, QLatin1Char('b')),
         QStringLiteral("zip:pack"), 20}};
    // Spells out what is hashed: path, digest and kind of each file, each ended by a newline. A
    // plain file has an empty kind and so leaves an empty line. The text is fixed here because
    // ready.json stores this fingerprint: with another format, folders already prepared would no
    // longer count as ready.
    const QByteArray text = "a.onnx\n" + QByteArray(64, 'a') + "\n\npack.zip\n" + QByteArray(64, 'b') + "\nzip:pack\n";
    const QString expected = digestOf(text);
    QCOMPARE(Canvas::modelListSignature(files), expected);

    // Applies one edit to a copy of the list, so the edits do not add up.
    auto changed = [&files](auto edit) {
        QList<ModelFile> copy = files;
        edit(copy);
        return Canvas::modelListSignature(copy);
    };
    // Address and size are not part of the fingerprint: a list may move to another server without
    // making prepared folders stale.
    QCOMPARE(changed([](QList<ModelFile> &f) { f[0].url = QStringLiteral("https://mirror/a"); }), expected);
    QCOMPARE(changed([](QList<ModelFile> &f) { f[1].bytes = 21; }), expected);
    QVERIFY(changed([](QList<ModelFile> &f) { f[0].sha256[0] = QLatin1Char('c'); }) != expected);
    QVERIFY(changed([](QList<ModelFile> &f) { f[0].path = QStringLiteral("b.onnx"); }) != expected);
    QVERIFY(changed([](QList<ModelFile> &f) { f[1].kind = QStringLiteral("zip:other"); }) != expected);
    // The order of the entries counts, because their texts are hashed one after another.
    QVERIFY(changed([](QList<ModelFile> &f) { std::swap(f[0], f[1]); }) != expected);
}

void ModelInstallerTest::resume_data()
{
    QTest::addColumn<qint64>("partBytes"); // -1: no ".part" file
    // The Range header expected in the one request; empty means that the request asked for the
    // whole file.
    QTest::addColumn<QString>("range");
    QTest::newRow("no part file") << qint64(-1) << "";
    QTest::newRow("empty part file") << qint64(0) << "";
    QTest::newRow("partial") << qint64(123457) << "bytes=123457-";
    QTest::newRow("one byte") << qint64(1) << "bytes=1-";
    // A part of full length or more leaves nothing to ask for: "bytes=300000-" would start past
    // the last byte, 299999. The download starts over without a range.
    QTest::newRow("as long as the file") << kFileBytes << "";
    QTest::newRow("longer than the file") << kFileBytes + 1 << "";
}

void ModelInstallerTest::resume()
{
    QFETCH(qint64, partBytes);
    QFETCH(QString, range);
    const QByteArray bytes = TestSupport::randomBytes(kFileBytes, 11);
    m_server->setFile(QStringLiteral("weights/x4.onnx"), bytes);
    const ModelFile entry = entryFor(*m_server, QStringLiteral("weights/x4.onnx"), bytes);
    const QString target = root() + QStringLiteral("/weights/x4.onnx");
    if (partBytes >= 0) {
        // A partial file holds the file's first bytes; a full-length one holds something else.
        const QByteArray part = partBytes < kFileBytes ? bytes.left(partBytes) : TestSupport::randomBytes(partBytes, 99);
        QVERIFY(writeFile(target + QStringLiteral(".part"), part));
    }

    QCOMPARE(prepare({entry}), QString());
    // The list has one item per request, so this checks the range and also that a single request
    // was enough.
    QCOMPARE(m_server->ranges(), QStringList{range});
    QCOMPARE(readFile(target), bytes);
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    // The finished file has replaced the part file, and the folder counts as ready for this list.
    QVERIFY(Canvas::isModelFolderReady(root(), {entry}));

    // A second preparation verifies what is there and downloads nothing.
    QCOMPARE(prepare({entry}), QString());
    QCOMPARE(m_server->requestCount(), 1);
}

void ModelInstallerTest::rangeAnsweredWithWholeFile()
{
    // The ".part" file is not even the file's beginning: only a restart from byte 0 makes it right.
    const QByteArray bytes = TestSupport::randomBytes(kFileBytes, 12);
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    m_server->setAnswer(Server::Answer::IgnoreRange);
    const ModelFile entry = entryFor(*m_server, QStringLiteral("m.onnx"), bytes);
    QVERIFY(writeFile(root() + QStringLiteral("/m.onnx.part"), TestSupport::randomBytes(5000, 13)));

    // Appending the answer to the 5000 old bytes would give 305000 bytes with a wrong beginning.
    QCOMPARE(prepare({entry}), QString());
    // Shows that resuming was really asked for; the restart happens because of the answer, not
    // because the part was ignored from the start.
    QCOMPARE(m_server->ranges(), QStringList{QStringLiteral("bytes=5000-")});
    QCOMPARE(readFile(root() + QStringLiteral("/m.onnx")), bytes);
}

void ModelInstallerTest::untrustedCertificate()
{
    // The same server, once its certificate is no longer among the trusted ones: the connection is
    // refused before any request is sent, and nothing but an empty ".part" file is left.
    const QByteArray bytes = TestSupport::randomBytes(1000, 14);
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    const ModelFile entry = entryFor(*m_server, QStringLiteral("m.onnx"), bytes);
    // The default configuration belongs to the whole process and here carries the trust in the
    // test server, so it is saved before being replaced.
    const QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    QSslConfiguration system = trusted;
    system.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(system);
    const QString refused = prepare({entry});
    // Restored before the first check. A failing QCOMPARE leaves the function at once, and the
    // tests after it would then run without trust in the server.
    QSslConfiguration::setDefaultConfiguration(trusted);

    QCOMPARE(refused, kDownloadFailed);
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/m.onnx")));
    QCOMPARE(QFileInfo(root() + QStringLiteral("/m.onnx.part")).size(), qint64(0));
    // With the trust back, the same entry downloads, so the refusal came from the certificate and
    // nothing else.
    QCOMPARE(prepare({entry}), QString());
    QCOMPARE(readFile(root() + QStringLiteral("/m.onnx")), bytes);
}

void ModelInstallerTest::brokenAnswers_data()
{
    QTest::addColumn<Server::Answer>("answer");
    QTest::addColumn<qint64>("partBytes");
    QTest::addColumn<bool>("otherBytes"); // the server holds other bytes than the list says
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("partKept");
    QTest::newRow("wrong Content-Range") << Server::Answer::WrongContentRange << qint64(1000) << false << kDownloadFailed
                                         << true;
    QTest::newRow("excess bytes") << Server::Answer::ExtraBytes << qint64(-1) << false << kDownloadFailed << true;
    QTest::newRow("excess bytes, resumed") << Server::Answer::ExtraBytes << qint64(1000) << false << kDownloadFailed
                                           << true;
    QTest::newRow("not found") << Server::Answer::NotFound << qint64(1000) << false << kDownloadFailed << true;
    QTest::newRow("redirect to http") << Server::Answer::RedirectToHttp << qint64(-1) << false << kDownloadFailed
                                      << true;
    // After a mismatch the part is dropped, unlike in the rows above: resuming from wrong bytes
    // could not lead to the right digest. In the resumed row the first 1000 bytes are right and
    // the rest comes from the other content.
    QTest::newRow("digest mismatch") << Server::Answer::Ranges << qint64(-1) << true << kMismatch << false;
    QTest::newRow("digest mismatch, resumed") << Server::Answer::Ranges << qint64(1000) << true << kMismatch << false;
}

void ModelInstallerTest::brokenAnswers()
{
    QFETCH(Server::Answer, answer);
    QFETCH(qint64, partBytes);
    QFETCH(bool, otherBytes);
    QFETCH(QString, error);
    QFETCH(bool, partKept);
    const QByteArray bytes = TestSupport::randomBytes(kFileBytes, 21);
    const ModelFile entry = entryFor(*m_server, QStringLiteral("m.onnx"), bytes);
    m_server->setFile(QStringLiteral("m.onnx"), otherBytes ? TestSupport::randomBytes(kFileBytes, 22) : bytes);
    m_server->setAnswer(answer);
    const QString part = root() + QStringLiteral("/m.onnx.part");
    // Without a part file, -1 becomes 0 and this stays empty; the file itself is then not written.
    const QByteArray partBefore = bytes.left(qMax<qint64>(partBytes, 0));
    if (partBytes >= 0)
        QVERIFY(writeFile(part, partBefore));

    QCOMPARE(prepare({entry}), error);
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/m.onnx")));
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/ready.json")));
    QCOMPARE(QFileInfo::exists(part), partKept);
    if (partKept) {
        const QByteArray after = readFile(part);
        QVERIFY(after.size() <= kFileBytes);
        QVERIFY(bytes.startsWith(after)); // never anything but the file's own bytes
        // With a wrong Content-Range it is unknown where the bytes belong, so the part must be
        // exactly as it was before.
        if (answer == Server::Answer::WrongContentRange)
            QCOMPARE(after, partBefore);
    }
    // Whatever was kept resumes into the right file once the server behaves.
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    m_server->setAnswer(Server::Answer::Ranges);
    QCOMPARE(prepare({entry}), QString());
    QCOMPARE(readFile(root() + QStringLiteral("/m.onnx")), bytes);
}

void ModelInstallerTest::refusedEntries_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    // The rows with kBadEntry break one field of a plain file; those with kBadFolder break the
    // folder name behind "zip:", which has a message of its own.
    QTest::newRow("http address") << "url" << "http://127.0.0.1/m.onnx" << kBadEntry;
    QTest::newRow("no address") << "url" << "" << kBadEntry;
    QTest::newRow("63-character digest") << "sha256" << QString(63, QLatin1Char('a')) << kBadEntry;
    QTest::newRow("65-character digest") << "sha256" << QString(65, QLatin1Char('a')) << kBadEntry;
    QTest::newRow("parent in the path") << "path" << "weights/../m.onnx" << kBadEntry;
    QTest::newRow("absolute path") << "path" << "/tmp/m.onnx" << kBadEntry;
    QTest::newRow("no bytes") << "bytes" << "0" << kBadEntry;
    QTest::newRow("zip folder with a parent") << "kind" << "zip:../out" << kBadFolder;
    QTest::newRow("zip folder empty") << "kind" << "zip:" << kBadFolder;
    QTest::newRow("zip folder absolute") << "kind" << "zip:/out" << kBadFolder;
}

void ModelInstallerTest::refusedEntries()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, error);
    const QByteArray bytes = TestSupport::randomBytes(1000, 31);
    m_server->setFile(QStringLiteral("good.onnx"), bytes);
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    // Starts as a valid entry, and exactly one field is spoilt, so the error can be traced to that
    // field.
    ModelFile bad = entryFor(*m_server, QStringLiteral("m.onnx"), bytes);
    if (field == QLatin1String("url"))
        bad.url = value;
    else if (field == QLatin1String("sha256"))
        bad.sha256 = value;
    else if (field == QLatin1String("path"))
        bad.path = value;
    else if (field == QLatin1String("bytes"))
        bad.bytes = value.toLongLong();
    else
        bad.kind = value;
    // The bad entry comes second: nothing of the good first one is fetched either.
    QCOMPARE(prepare({entryFor(*m_server, QStringLiteral("good.onnx"), bytes), bad}), error);
    // Together with the empty folder below, this shows that the whole list is checked before the
    // first download begins.
    QCOMPARE(m_server->requestCount(), 0);
    // Hidden files are listed too, so neither a lock, a part file nor a record may be left. A
    // folder that was never made gives the same empty list and passes as well.
    QCOMPARE(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void ModelInstallerTest::upperCaseDigestNeverVerifies()
{
    const QByteArray bytes = TestSupport::randomBytes(1000, 32);
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    ModelFile entry = entryFor(*m_server, QStringLiteral("m.onnx"), bytes);
    // The digest is right apart from its case. The file on disk therefore fails the check, is
    // fetched once, and the fresh copy fails in the same way.
    entry.sha256 = entry.sha256.toUpper();
    QVERIFY(writeFile(root() + QStringLiteral("/m.onnx"), bytes)); // the right file is already there

    QCOMPARE(prepare({entry}), kMismatch);
    QCOMPARE(m_server->requestCount(), 1);
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/m.onnx.part")));
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/ready.json")));
}

void ModelInstallerTest::archives_data()
{
    QTest::addColumn<QList<Member>>("members");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("extracted"); // files that must hold their member's bytes afterwards

    const QByteArray limit(1000, 'm'); // the member limit of these rows; the archive limit is 2500
    QTest::newRow("folders and files")
        << QList<Member>{{"bin/", {}}, {"bin/tool", "#!", 0100755}, {"licence.txt", "text"}, {"deep/er/x", "x"}}
        << QString() << QStringList{"bin/tool", "licence.txt", "deep/er/x"};
    QTest::newRow("member at the limit") << QList<Member>{{"a", limit}} << QString() << QStringList{"a"};
    // 1001 bytes, one more than a member may have.
    QTest::newRow("member past the limit") << QList<Member>{{"a", limit + 'x'}} << kBadLayout << QStringList();
    // 1000 + 1000 + 500 = 2500 bytes, just what the archive may hold. The next row has one byte
    // more: the first two members are already written when the third goes past the limit, and they
    // stay.
    QTest::newRow("archive at the limit")
        << QList<Member>{{"a", limit}, {"b", limit}, {"c", QByteArray(500, 'c')}} << QString()
        << QStringList{"a", "b", "c"};
    QTest::newRow("archive past the limit")
        << QList<Member>{{"a", limit}, {"b", limit}, {"c", QByteArray(501, 'c')}} << kBadLayout
        << QStringList{"a", "b"};
    // Members are handled in order and nothing is taken back: "ok" is on disk when the second
    // member is refused.
    QTest::newRow("parent") << QList<Member>{{"ok", "1"}, {"../escape", "x"}} << kBadLayout << QStringList{"ok"};
    QTest::newRow("parent inside") << QList<Member>{{"a/../../escape", "x"}} << kBadLayout << QStringList();
    QTest::newRow("current") << QList<Member>{{"./a", "x"}} << kBadLayout << QStringList();
    QTest::newRow("current inside") << QList<Member>{{"a/./b", "x"}} << kBadLayout << QStringList();
    QTest::newRow("colon") << QList<Member>{{"c:escape", "x"}} << kBadLayout << QStringList();
    QTest::newRow("backslash") << QList<Member>{{"..\\escape", "x"}} << kBadLayout << QStringList();
    QTest::newRow("absolute") << QList<Member>{{"/tmp/escape", "x"}} << kBadLayout << QStringList();
    // A link stores its target as the member's data. It is refused as a bad layout, whereas the
    // FIFO and the device below, whose modes carry other file types, are refused as a bad kind.
    QTest::newRow("symbolic link") << QList<Member>{{"link", "/etc/passwd", 0120777}} << kBadLayout << QStringList();
    QTest::newRow("FIFO") << QList<Member>{{"pipe", "", 0010644}} << kBadKind << QStringList();
    QTest::newRow("character device") << QList<Member>{{"plain", "x", 0100644}, {"device", "", 0020644}} << kBadKind
                                      << QStringList{"plain"};
}

void ModelInstallerTest::archives()
{
    QFETCH(QList<Member>, members);
    QFETCH(QString, error);
    QFETCH(QStringList, extracted);
    QVERIFY(QDir().mkpath(root()));
    const QString archivePath = root() + QStringLiteral("/pack.zip");
    QVERIFY(writeZip(archivePath, members));
    // The verified archive is already in place: nothing is downloaded.
    const QByteArray archive = readFile(archivePath);
    ModelFile entry{QStringLiteral("pack.zip"), m_server->url(QStringLiteral("pack.zip")), digestOf(archive),
                    QStringLiteral("zip:pack"), archive.size()};

    // Small limits in place of the defaults, so that the boundary rows need a few bytes and not
    // gigabytes.
    Canvas::ModelFolderLimits limits;
    limits.archive.memberBytes = 1000;
    limits.archive.archiveBytes = 2500;
    QCOMPARE(prepare({entry}, limits), error);
    QCOMPARE(m_server->requestCount(), 0);
    // The record exists exactly when the preparation succeeded; an archive extracted in part must
    // not look ready.
    QCOMPARE(QFileInfo::exists(root() + QStringLiteral("/ready.json")), error.isEmpty());
    QCOMPARE(Canvas::isModelFolderReady(root(), {entry}), error.isEmpty());
    QVERIFY(QFileInfo::exists(archivePath)); // the archive stays beside what it held

    // Collected in the order of the members, so the expected lists must keep that order too. The
    // unsafe names are joined in the same way, so a file that did land at "../escape" would appear
    // here as an additional entry.
    QStringList written;
    for (const Member &member : members) {
        const QString path = root() + QStringLiteral("/pack/") + QString::fromUtf8(member.name);
        // isFile follows links, so a link to an existing file would pass for an extracted one
        // without the isSymLink test.
        if (!member.name.endsWith('/') && QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) {
            QCOMPARE(readFile(path), member.data);
            written.append(QString::fromUtf8(member.name));
        }
    }
    QCOMPARE(written, extracted);
    // Nothing lands beside the folder.
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/escape")));
    // One level further up, in case a member climbs out of the model folder as well.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("escape"))));
}

void ModelInstallerTest::unreadableArchives_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not a ZIP") << "noise";
    QTest::newRow("truncated") << "truncate";
    QTest::newRow("damaged member data") << "flip";
}

void ModelInstallerTest::unreadableArchives()
{
    // The list's digest is that of the damaged file, so only the extraction can tell.
    QFETCH(QString, damage);
    QVERIFY(QDir().mkpath(root()));
    const QString archivePath = root() + QStringLiteral("/pack.zip");
    // Random bytes hardly compress, so the archive stays about as long as its member and a
    // position in the middle of the data is easy to name.
    QVERIFY(writeZip(archivePath, {{"m.bin", TestSupport::randomBytes(5000, 111)}}));
    QByteArray archive = readFile(archivePath);
    // Noise has no ZIP structure at all. Cutting the archive in half removes the directory at its
    // end. The flipped byte leaves the structure intact, so the fault shows when the data is read:
    // 30 bytes of local header and 5 of the name "m.bin" come first, then 2500 of the 5000 data
    // bytes.
    if (damage == QLatin1String("noise"))
        archive = TestSupport::randomBytes(archive.size(), 112);
    else if (damage == QLatin1String("truncate"))
        archive.truncate(archive.size() / 2);
    else
        archive[30 + 5 + 2500] = char(archive.at(30 + 5 + 2500) ^ 0x55); // inside the member's data
    QVERIFY(writeFile(archivePath, archive));
    const ModelFile entry{QStringLiteral("pack.zip"), m_server->url(QStringLiteral("pack.zip")), digestOf(archive),
                          QStringLiteral("zip:pack"), archive.size()};

    QCOMPARE(prepare({entry}), kNotExtracted);
    // Hidden files are listed as well, so a half-written member or a temporary file would be
    // found.
    QCOMPARE(QDir(root() + QStringLiteral("/pack")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/ready.json")));
}

void ModelInstallerTest::largeMembers_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("zip64");
    QTest::addColumn<QString>("error");
    // Default limits: 1 GiB + 1 byte of zeros is about a megabyte in the archive.
    QTest::newRow("1 GiB + 1 byte") << (qint64(1) << 30) + 1 << false << kBadLayout;
    QTest::newRow("1 GiB + 1 byte, ZIP64") << (qint64(1) << 30) + 1 << true << kBadLayout;
    // The same ZIP64 form with a size within the limits must extract. This shows that the row
    // above is refused for its size and not for its format.
    QTest::newRow("3 MiB, ZIP64") << (qint64(3) << 20) + 7 << true << QString();
}

void ModelInstallerTest::largeMembers()
{
    QFETCH(qint64, size);
    QFETCH(bool, zip64);
    QFETCH(QString, error);
    QVERIFY(QDir().mkpath(root()));
    const QByteArray archive = zerosArchive("zeros.bin", size, zip64);
    // Less than 4 MiB (4194304 bytes) on disk, so a refusal cannot come from the size of the
    // archive file itself.
    QVERIFY(archive.size() < 4 << 20);
    QVERIFY(writeFile(root() + QStringLiteral("/pack.zip"), archive));
    const ModelFile entry{QStringLiteral("pack.zip"), m_server->url(QStringLiteral("pack.zip")), digestOf(archive),
                          QStringLiteral("zip:pack"), archive.size()};

    QCOMPARE(prepare({entry}), error);
    const QStringList written =
        QDir(root() + QStringLiteral("/pack")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (!error.isEmpty()) {
        QCOMPARE(written, QStringList()); // refused before a byte of it was written
        return;
    }
    QCOMPARE(written, QStringList{QStringLiteral("zeros.bin")});
    // Comparing with an array of `size` zeros checks the length too, and with it the pieces put
    // together by zerosArchive.
    QCOMPARE(readFile(root() + QStringLiteral("/pack/zeros.bin")), QByteArray(size, '\0'));
}

void ModelInstallerTest::shortWrites()
{
    // A download whose ".part" file cannot grow fails as a network failure does and is resumed.
    const QByteArray bytes = TestSupport::randomBytes(kFileBytes, 41);
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    const ModelFile file = entryFor(*m_server, QStringLiteral("m.onnx"), bytes);
    {
        // Less than the 300000 bytes of the file, so the part file stops growing midway. The limit
        // ends with this block, before the second attempt.
        FileSizeLimit limit(100000);
        QVERIFY(limit.isSet());
        QCOMPARE(prepare({file}), kDownloadFailed);
    }
    const qint64 kept = QFileInfo(root() + QStringLiteral("/m.onnx.part")).size();
    // Something must have been kept, or the next request would have no range and resuming would
    // not be tested.
    QVERIFY(kept > 0 && kept <= 100000);
    QCOMPARE(prepare({file}), QString());
    QCOMPARE(m_server->ranges().last(), QStringLiteral("bytes=%1-").arg(kept));

    // A member that cannot be written whole leaves neither it nor a temporary file behind.
    const QString archivePath = root() + QStringLiteral("/pack.zip");
    // "small" comes first and fits under the limit; the 200000 random bytes of "big" do not. The
    // first member is therefore extracted and the second fails.
    QVERIFY(writeZip(archivePath, {{"small", "ok"}, {"big", TestSupport::randomBytes(200000, 42)}}));
    const QByteArray archive = readFile(archivePath);
    const ModelFile pack{QStringLiteral("pack.zip"), m_server->url(QStringLiteral("pack.zip")), digestOf(archive),
                         QStringLiteral("zip:pack"), archive.size()};
    {
        FileSizeLimit limit(100000);
        QVERIFY(limit.isSet());
        // m.onnx is already in place and verified, so the writes that meet the limit are those of
        // the extraction.
        QCOMPARE(prepare({file, pack}), kNotExtracted);
    }
    // Hidden files are included so that a temporary file with a leading dot would show.
    QCOMPARE(QDir(root() + QStringLiteral("/pack")).entryList(QDir::Files | QDir::Hidden), QStringList{"small"});
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/ready.json")));
}

void ModelInstallerTest::links_data()
{
    QTest::addColumn<QString>("link"); // made a link to a folder outside the model folder
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("stillReady"); // what the readiness test says once the link is there
    // This row builds a second path that links to the real root, so `stillReady` is not consulted
    // for it.
    QTest::newRow("the root itself") << "" << "保存先にリンクがあります" << true;
    QTest::newRow("use.lock") << "use.lock" << "保存先にリンクがあります" << true;
    // The readiness test reads this file, so a link in its place makes the folder not ready. It
    // takes no notice of the lock or of part files, whose rows therefore stay ready.
    QTest::newRow("ready.json") << "ready.json" << "保存先にリンクがあります" << false;
    QTest::newRow("a .part file") << "weights/m.onnx.part" << "ダウンロード先にリンクがあります" << true;
    QTest::newRow("a folder along an entry") << "weights" << kBadEntry << false;
    QTest::newRow("the entry itself") << "weights/m.onnx" << kBadEntry << false;
    QTest::newRow("the extraction folder") << "pack" << kBadFolder << false;
    // Inside an extraction folder only a preparation looks.
    QTest::newRow("a folder along a member") << "pack/bin" << kBadLayout << true;
}

void ModelInstallerTest::links()
{
    QFETCH(QString, link);
    QFETCH(QString, error);
    QFETCH(bool, stillReady);
    // The target of the links. It has to be empty at the end: a single file in it would mean that
    // something was written through a link.
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    const QByteArray bytes = TestSupport::randomBytes(1000, 51);
    m_server->setFile(QStringLiteral("weights/m.onnx"), bytes);
    QVERIFY(QDir().mkpath(root()));
    QVERIFY(writeZip(root() + QStringLiteral("/pack.zip"), {{"bin/tool", "x"}}));
    const QByteArray archive = readFile(root() + QStringLiteral("/pack.zip"));
    const QList<ModelFile> files{entryFor(*m_server, QStringLiteral("weights/m.onnx"), bytes),
                                 {QStringLiteral("pack.zip"), m_server->url(QStringLiteral("pack.zip")), digestOf(archive),
                                  QStringLiteral("zip:pack"), archive.size()}};

    // Prepared once without links, so the readiness test has something to lose.
    QCOMPARE(prepare(files), QString());
    QVERIFY(Canvas::isModelFolderReady(root(), files));

    // Differs from root() in the first row alone, where the folder is reached through a link.
    QString modelRoot = root();
    const QString linkPath = root() + QLatin1Char('/') + link;
    if (link.isEmpty()) {
        modelRoot = m_dir->filePath(QStringLiteral("linked-root"));
        QVERIFY(QFile::link(root(), modelRoot));
    } else {
        // Whatever stands at the place of the link has to go first: a folder with its contents, or
        // a file. A path that does not exist, such as a part file after a finished download, is
        // fine as it is.
        QVERIFY(QFileInfo(linkPath).isDir() ? QDir(linkPath).removeRecursively()
                                             : QFile::remove(linkPath) || !QFileInfo::exists(linkPath));
        QVERIFY(QFile::link(outside, linkPath));
        QCOMPARE(Canvas::isModelFolderReady(root(), files), stillReady);
    }
    if (link.endsWith(QLatin1String(".part")))
        QVERIFY(QFile::remove(root() + QStringLiteral("/weights/m.onnx"))); // so that it must be downloaded

    // Called directly, because prepare() would use root() and bypass the link made for the first
    // row.
    QCOMPARE(Canvas::prepareModelFolder(modelRoot, files, nullptr, {}, 0), error);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void ModelInstallerTest::lockHeldElsewhere()
{
    const QByteArray bytes = TestSupport::randomBytes(1000, 61);
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    const ModelFile entry = entryFor(*m_server, QStringLiteral("m.onnx"), bytes);
    QVERIFY(QDir().mkpath(root()));
    {
        QLockFile other(root() + QStringLiteral("/use.lock"));
        // With 0 the lock does not go stale through age, so the preparation cannot take it over
        // for that reason.
        other.setStaleLockTime(0);
        QVERIFY(other.tryLock(0));
        // The second attempt is told at once that another window is preparing, and nothing is
        // fetched meanwhile.
        QCOMPARE(prepare({entry}), QStringLiteral("別のウィンドウで準備しています"));
        QCOMPARE(m_server->requestCount(), 0);
    }
    QCOMPARE(prepare({entry}), QString());
    // The preparation let its own lock go.
    QLockFile after(root() + QStringLiteral("/use.lock"));
    QVERIFY(after.tryLock(0));
}

void ModelInstallerTest::freeSpace_data()
{
    QTest::addColumn<qint64>("available"); // -1: the volume cannot be asked
    QTest::addColumn<qint64>("extra");
    QTest::addColumn<QString>("error");
    const qint64 download = 1000;
    const qint64 mib = qint64(1) << 20;
    // The need is the reserve plus the 1000 bytes to download: 536870912 + 1000, and one byte less
    // is offered. The message names the reserve alone, 512 MiB as 0.5GB.
    QTest::newRow("short by one byte") << 512 * mib + download - 1 << 512 * mib
                                       << "準備には、ダウンロード分に加えて0.5GBの空き容量が必要です";
    // 4096 MiB is shown as 4.0GB, so the message divides by 1024; in powers of ten it would read
    // 4.3.
    QTest::newRow("nothing free, 4 GiB reserve") << qint64(0) << 4096 * mib
                                                 << "準備には、ダウンロード分に加えて4.0GBの空き容量が必要です";
    // If the 5000 bytes of the file already present were counted too, this row would be short and
    // fail.
    QTest::newRow("exactly enough") << 512 * mib + download << 512 * mib << QString();
    // A negative answer means that the free space is unknown, and the preparation goes ahead.
    QTest::newRow("unknown volume") << qint64(-1) << 512 * mib << QString();
}

void ModelInstallerTest::freeSpace()
{
    QFETCH(qint64, available);
    QFETCH(qint64, extra);
    QFETCH(QString, error);
    const QByteArray bytes = TestSupport::randomBytes(1000, 71);
    const QByteArray present = TestSupport::randomBytes(5000, 72);
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    // A file already in place counts towards nothing.
    QVERIFY(writeFile(root() + QStringLiteral("/present.onnx"), present));
    Canvas::ModelFolderLimits limits;
    QString asked;
    // Stands in for the question to the real volume and notes which folder it was asked about.
    limits.bytesAvailable = [&asked, available](const QString &root) {
        asked = root;
        return available;
    };
    QCOMPARE(prepare({entryFor(*m_server, QStringLiteral("present.onnx"), present),
                      entryFor(*m_server, QStringLiteral("m.onnx"), bytes)},
                     limits, extra),
             error);
    QCOMPARE(asked, root());
    // The space is checked before the first request. On success there is one request, since
    // present.onnx is verified and not fetched.
    QCOMPARE(m_server->requestCount(), error.isEmpty() ? 1 : 0);
}

void ModelInstallerTest::cancelWhileStalled()
{
    const QByteArray bytes = TestSupport::randomBytes(kFileBytes, 81);
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    m_server->setAnswer(Server::Answer::Stall);
    // Far enough in for a part worth resuming, and well short of the 300000 bytes of the file.
    m_server->setStallAfter(50000);
    const ModelFile entry = entryFor(*m_server, QStringLiteral("m.onnx"), bytes);
    const QString part = root() + QStringLiteral("/m.onnx.part");

    std::atomic<bool> cancel = false;
    const QString folder = root();
    // Runs in another thread so that this one can raise the flag in the middle of the download.
    // The flag is captured by reference for that purpose, while folder and entry are copies.
    QFuture<QString> run = QtConcurrent::run(
        [folder, entry, &cancel] { return Canvas::prepareModelFolder(folder, {entry}, &cancel, {}, 0); });
    // The bytes before the stall arrive; then the server says nothing more.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(part).size(), qint64(50000), 60000);
    // The silent server has not ended the download by itself, so the end that follows is due to
    // the flag.
    QVERIFY(!run.isFinished());
    cancel = true;
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 60000);
    QCOMPARE(run.result(), kCancelled);
    // What arrived before the stall is kept to the byte, and the next preparation asks for the
    // rest from there.
    QCOMPARE(QFileInfo(part).size(), qint64(50000));
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/ready.json")));

    m_server->setAnswer(Server::Answer::Ranges);
    m_server->releaseStalled();
    QCOMPARE(prepare({entry}), QString());
    QCOMPARE(m_server->ranges().last(), QStringLiteral("bytes=50000-"));
    QCOMPARE(readFile(root() + QStringLiteral("/m.onnx")), bytes);

    // A flag raised before the start stops at the first file.
    cancel = true;
    // m.onnx is complete by now, so the flag counts even where nothing would have to be
    // downloaded.
    QCOMPARE(Canvas::prepareModelFolder(folder, {entry}, &cancel, {}, 0), kCancelled);
}

void ModelInstallerTest::readiness()
{
    const QByteArray bytes = TestSupport::randomBytes(kFileBytes, 91);
    m_server->setFile(QStringLiteral("m.onnx"), bytes);
    QVERIFY(QDir().mkpath(root()));
    QVERIFY(writeZip(root() + QStringLiteral("/pack.zip"), {{"inner.bin", "inner"}}));
    const QByteArray archive = readFile(root() + QStringLiteral("/pack.zip"));
    // The archive is made in the model folder, read, handed to the server and deleted, so that
    // this preparation has to download both files.
    m_server->setFile(QStringLiteral("pack.zip"), archive);
    QFile::remove(root() + QStringLiteral("/pack.zip")); // downloaded like the other
    const QList<ModelFile> files{entryFor(*m_server, QStringLiteral("m.onnx"), bytes),
                                 entryFor(*m_server, QStringLiteral("pack.zip"), archive, QStringLiteral("zip:pack"))};
    QVERIFY(!Canvas::isModelFolderReady(root(), files));
    QCOMPARE(prepare(files), QString());
    QVERIFY(Canvas::isModelFolderReady(root(), files));
    // An empty list does not count as ready, even in a folder with a valid record.
    QVERIFY(!Canvas::isModelFolderReady(root(), {}));

    // The record: compact JSON with the version and the list's fingerprint.
    const QByteArray record = readFile(root() + QStringLiteral("/ready.json"));
    QVERIFY(!record.contains('\n') && !record.contains(' '));
    const QJsonObject object = QJsonDocument::fromJson(record).object();
    QCOMPARE(object.value(QLatin1String("version")).toInt(), 1);
    QCOMPARE(object.value(QLatin1String("files")).toString(), Canvas::modelListSignature(files));

    // Asks about an edited copy of the list against the unchanged folder and its record.
    auto readyWith = [this, &files](auto edit) {
        QList<ModelFile> copy = files;
        edit(copy);
        return Canvas::isModelFolderReady(root(), copy);
    };
    QVERIFY(readyWith([](QList<ModelFile> &f) { f[0].url = QStringLiteral("https://mirror.example/m.onnx"); }));
    QVERIFY(readyWith([](QList<ModelFile> &f) { f[1].bytes += 100; })); // an archive's own size is not looked at
    QVERIFY(!readyWith([](QList<ModelFile> &f) { f[0].bytes += 1; }));  // a plain file's is
    // Swaps one digit for a different hexadecimal digit, so the digest keeps a valid form and the
    // fingerprint alone can tell.
    QVERIFY(!readyWith([](QList<ModelFile> &f) { f[0].sha256[5] = QLatin1Char(f[0].sha256[5] == QLatin1Char('0') ? '1' : '0'); }));
    QVERIFY(!readyWith([](QList<ModelFile> &f) { f[0].path = QStringLiteral("n.onnx"); }));
    QVERIFY(!readyWith([](QList<ModelFile> &f) { f[1].kind = QStringLiteral("zip:other"); }));

    // Presence is told by size alone: a sparse file of the exact size counts.
    {
        // Truncating and then growing the file gives zeros throughout: the right size with wrong
        // contents. The readiness test accepts it, so it does not hash the files; verifying is the
        // work of a preparation.
        QFile model(root() + QStringLiteral("/m.onnx"));
        QVERIFY(model.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(model.resize(kFileBytes));
    }
    QVERIFY(Canvas::isModelFolderReady(root(), files));
    QVERIFY(QFile::resize(root() + QStringLiteral("/m.onnx"), kFileBytes - 1));
    QVERIFY(!Canvas::isModelFolderReady(root(), files));

    // The next preparation replaces the damaged file and extracts again over what is there.
    QVERIFY(writeFile(root() + QStringLiteral("/pack/inner.bin"), "changed"));
    // Forget the earlier downloads, so the ranges below belong to the repair alone.
    m_server->clearLog();
    QCOMPARE(prepare(files), QString());
    QCOMPARE(m_server->ranges(), QStringList{QString()}); // m.onnx again from byte 0; the archive verified
    QCOMPARE(readFile(root() + QStringLiteral("/pack/inner.bin")), QByteArray("inner"));
    QVERIFY(Canvas::isModelFolderReady(root(), files));
    // Without its extraction folder an archive entry is not ready, although the archive and the
    // record are still there.
    QVERIFY(QDir(root() + QStringLiteral("/pack")).removeRecursively());
    QVERIFY(!Canvas::isModelFolderReady(root(), files));

    // A failed preparation takes the record away first.
    QList<ModelFile> changed = files;
    // No content on the server fits this digest, so the first file fails after its download.
    changed[0].sha256 = digestOf("something else");
    QCOMPARE(prepare(changed), kMismatch);
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/ready.json")));
    QVERIFY(!Canvas::isModelFolderReady(root(), files));
}

void ModelInstallerTest::progressInOrder()
{
    const QByteArray first = TestSupport::randomBytes(kFileBytes, 101);
    const QByteArray second = TestSupport::randomBytes(2000, 102);
    // Made outside the model folder, so that the preparation has to download it.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("zip"))));
    QVERIFY(writeZip(m_dir->filePath(QStringLiteral("zip/pack.zip")), {{"x", second}}));
    const QByteArray archive = readFile(m_dir->filePath(QStringLiteral("zip/pack.zip")));
    m_server->setFile(QStringLiteral("a.onnx"), first);
    m_server->setFile(QStringLiteral("pack.zip"), archive);
    const QList<ModelFile> files{entryFor(*m_server, QStringLiteral("a.onnx"), first),
                                 entryFor(*m_server, QStringLiteral("pack.zip"), archive, QStringLiteral("zip:pack"))};
    // The total is the sum of the listed sizes, with the archive counted as packed, not by what it
    // holds.
    const qint64 total = first.size() + archive.size();

    // The first download stalls until the preparation has reported a tick, so ticks are certain.
    m_server->setAnswer(Server::Answer::Stall);
    // Below the 300000 bytes of a.onnx, so the first download cannot finish before a tick has been
    // seen.
    m_server->setStallAfter(1000);
    // Declared before the run, which keeps a pointer to it, and read in full after the run has
    // ended.
    Recorder recorder;
    const QString folder = root();
    QFuture<QString> run = QtConcurrent::run([folder, files, &recorder] {
        return Canvas::prepareModelFolder(folder, files, nullptr, recorder.callback(), 0);
    });
    QTRY_VERIFY_WITH_TIMEOUT(recorder.sawTick(), 60000);
    // Switched before the release, so that the request for pack.zip, which follows the first
    // download, is not stalled as well.
    m_server->setAnswer(Server::Answer::Ranges);
    m_server->releaseStalled();
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 60000);
    QCOMPARE(run.result(), QString());

    const QList<Report> reports = recorder.reports();
    QStringList texts;
    qint64 done = 0;
    for (const Report &report : reports) {
        QCOMPARE(report.total, total);
        // The byte count may stand still but must not go back, not even on moving from one file to
        // the next.
        QVERIFY2(report.done >= done, qPrintable(QStringLiteral("%1 after %2").arg(report.done).arg(done)));
        QVERIFY(report.done <= total);
        done = report.done;
        // Runs of equal texts are reduced to one entry, since the number of ticks depends on
        // timing.
        if (texts.isEmpty() || texts.last() != report.text)
            texts.append(report.text);
    }
    QCOMPARE(reports.first().done, 0);
    QCOMPARE(reports.last().done, total);
    // Ticks may or may not come during the short second download.
    texts.removeAll(QString());
    // After a run with ticks in both downloads, or in the first alone, the texts left are
    // checking, checking, extracting, ready. One empty entry goes back to place 1 to match the
    // expected list, and the last check makes sure that a tick really came there.
    texts.insert(1, QString());
    QCOMPARE(texts, (QStringList{kChecking, QString(), kChecking, kExtracting, kReady}));
    QVERIFY(reports.at(1).text.isEmpty());
}

// Runs the tests with a QCoreApplication: there is an event loop, but no display is needed. The
// generated moc file is included because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(ModelInstallerTest)
#include "tst_modelinstaller.moc"

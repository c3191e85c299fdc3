/*
 * Checks how saving a project protects the file on disk: lock files, detection of outside changes,
 * the history copies made before an overwrite, and their listing, verification and restoring.
 * Helpers build projects, lock files and history pairs by hand in a temporary folder; a test then
 * drives either a whole Document or a ProjectSafety alone and compares return values, messages,
 * signal counts and the bytes and names left on disk. In the table-driven tests a row carries a
 * short keyword, and the body branches on that keyword to prepare the disk before the one call
 * under test. Preparation has to come first, and signal spies are attached after it, so that they
 * count that call alone.
 */
#include "document/document.h"
#include "io/placefile.h"
#include "io/projectfile.h"
#include "io/projectsafety.h"
#include "projectfixtures.h"
#include "support/projectlocks.h"
#include "support/tempenvironment.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

using Canvas::Document;
using Mimbrel::ProjectSafety;
using ProjectFixtures::fileBytes;
using TestSupport::lockFileOf;
using TestSupport::lockHeld;

namespace {

// These texts are compared word for word with what the program reports, so a changed wording in
// the program has to be changed here too.
const QString kSaved = QStringLiteral("保存しました");
const QString kLockRefused = QStringLiteral("別の編集者が使用中か、保存先に書き込めません。別名で保存してください。");
const QString kChangedOutside =
    QStringLiteral("開いた後にファイルが外部で変更されました。上書きせず別名で保存してください。");
const QString kUnknownOwner = QStringLiteral("別の編集者、または書き込み権限のない場所");
const QString kNoHistoryFolder = QStringLiteral("保存履歴のフォルダーを作れません。");
const QString kNoHistoryCopy = QStringLiteral("保存履歴を作成できません。");
const QString kChangedWhileCopying = QStringLiteral("保存中に元のファイルが変更されました。");
const QString kNoSuchVersion = QStringLiteral("選択した保存履歴がありません。");
const QString kVersionDamaged = QStringLiteral("選択した保存履歴の破損を検出しました。");
const QString kNeedNewName = QStringLiteral("復元先には新しいファイル名を指定してください。");
const QString kSuffixDiffers = QStringLiteral("元のプロジェクトと同じ拡張子を指定してください。");
const QString kRestoreFailed = QStringLiteral("履歴の破損、または復元先への書き込み失敗を検出しました。");
// Stands in a table for "the device's own error text".
const QString kDeviceText = QStringLiteral("<device>");

// checkMessage uses this list to tell a file-system text from the program's own. A program text
// left out of it would pass as a device error. The list copies the constants above when it is
// initialised, so it has to stay below them.
const QStringList kOwnTexts{kSaved,          kLockRefused,    kChangedOutside, kUnknownOwner,  kNoHistoryFolder,
                            kNoHistoryCopy,  kChangedWhileCopying, kNoSuchVersion, kVersionDamaged, kNeedNewName,
                            kSuffixDiffers,  kRestoreFailed};

// A refusal text as a table expects it: one of the program's texts, or some other, non-empty text
// from the file system.
void checkMessage(const QString &actual, const QString &expected)
{
    // A failing QVERIFY2 or QCOMPARE returns only from this helper: the test is marked as failed,
    // but the caller runs on. The same holds for the other helpers here that contain checks.
    if (expected == kDeviceText)
        QVERIFY2(!actual.isEmpty() && !kOwnTexts.contains(actual), qPrintable(actual));
    else
        QCOMPARE(actual, expected);
}

// Replaces the whole content and follows a symbolic link to its target, so a test that wants a
// plain file where a link stands must remove the link first. The folder must exist already.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    // The destructor closes the file at the end of the function, which flushes the buffered bytes;
    // callers can read or hash the path right away.
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path + ": " + file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

// toHex writes lower-case digits. History file names and the "sha256" field rely on that form; the
// listing test expects an upper-case digest to be rejected.
QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Returns the names in a folder sorted by name, so that two listings compare directly. A missing
// folder gives an empty list, the same as an empty folder.
QStringList entries(const QString &folder, const QStringList &filters = {})
{
    // Hidden makes leftover dot files show up, and System makes dangling links show up; without
    // them the "nothing else was left" checks could miss such entries.
    return QDir(folder).entryList(filters, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The process id written in the project's lock file, 0 when there is none to read.
qint64 lockOwnerPid(const QString &project)
{
    // getLockInfo only reads the file. Neither it nor the constructor tries to take the lock, so
    // this can be polled while another process is about to acquire it.
    qint64 pid = 0;
    QString host;
    QString application;
    QLockFile lock(lockFileOf(project));
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

// A lock file as a process on another host leaves it, in the lock-file facility's format.
const QByteArray kForeignLock = QByteArrayLiteral("4242\nOtherEditor\nelsewhere.example\n");

// A separate Document does the writing, so the document under test learns nothing of it. That lets
// the same helper prepare a file and play another program that rewrites it later.
void writeProject(const QString &path, const QColor &colour)
{
    Document writer;
    writer.newDocument(12, 8, colour);
    QString error;
    QVERIFY2(Canvas::writeProjectPackage(writer, path, &error), qPrintable(error));
}

// Collects the first argument of each recorded signal. Comparing the result with a one-element
// list checks the text and the number of notices at once.
QStringList notices(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &args : spy)
        texts.append(args.first().toString());
    return texts;
}

// A save-history pair written by hand, as the program writes it.
struct Pair {
    QString copy;
    QString record;
    // The record as an object, so that a test can alter one key and write the record again with
    // the rest still valid.
    QJsonObject fields;
};

// Makes the folder if needed and names both files after the digest of the bytes. Two calls with
// equal bytes in one folder would therefore overwrite each other, so tests that want several pairs
// pass different content.
Pair writePair(const QString &folder, const QByteArray &bytes, const QString &createdAt)
{
    Pair pair;
    QDir().mkpath(folder);
    const QString name = QString::fromLatin1(sha256Hex(bytes)) + QStringLiteral(".kelx");
    pair.copy = folder + QLatin1Char('/') + name;
    pair.record = pair.copy + QStringLiteral(".json");
    // "file" and "sha256" repeat what the copy's name says, and the record's name is the copy's
    // name plus ".json". The listing tests break one of these agreements at a time. "bytes" goes
    // in as a double because that is how JSON numbers are held here.
    pair.fields = QJsonObject{
        {QStringLiteral("format"), QStringLiteral("keldane-history/1")},
        {QStringLiteral("file"), name},
        {QStringLiteral("sha256"), QString::fromLatin1(sha256Hex(bytes))},
        {QStringLiteral("bytes"), double(bytes.size())},
        {QStringLiteral("createdAt"), createdAt},
    };
    writeBytes(pair.copy, bytes);
    writeBytes(pair.record, QJsonDocument(pair.fields).toJson());
    return pair;
}

// Reduces a version list to its times, in the order the list was returned, so that ordering can be
// compared without knowing the digest-based names.
QStringList createdAtOrder(const QVariantList &versions)
{
    QStringList order;
    for (const QVariant &entry : versions)
        order.append(entry.toMap().value(QStringLiteral("createdAt")).toString());
    return order;
}

} // namespace

// Qt Test runs the slots in the order they are declared and calls a "_data" slot before the test
// of the same name, once for its table. Each test makes its own QTemporaryDir, so rows share no
// files and a row can be run alone.
class ProjectSafetyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fileDigest_data();
    void fileDigest();
    void saveGuard_data();
    void saveGuard();
    void baselines();
    void secondSaveKeepsTheFirstVersion();
    void historyCopyRewritesDamagedPairs_data();
    void historyCopyRewritesDamagedPairs();
    void historyCopyFailures_data();
    void historyCopyFailures();
    void listing_data();
    void listing();
    void listingOrderAndFolder();
    void verifyVersion_data();
    void verifyVersion();
    void restoreCopy_data();
    void restoreCopy();
    void placeNewFileNeverReplaces_data();
    void placeNewFileNeverReplaces();
    void lockOfKilledProcessIsTakenOver();
    void lockLeftWithoutOwnerIsTakenOver();
    void destroyingTheDocumentRemovesItsLocks();
    void runningProgramHoldsItsProject();

private:
    // A member rather than a local variable, so it exists before initTestCase runs and until the
    // last test is over.
    TestSupport::TempEnvironment m_env;
};

// Runs once before the first test. QSettings and QStandardPaths build their locations from these
// two names, so they are set before a test creates a Document.
void ProjectSafetyTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
}

void ProjectSafetyTest::fileDigest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << "file" << QByteArray();
    QTest::newRow("one byte") << "file" << QByteArray("a");
    // 1 << 20 is 1048576 bytes, the chunk meant by the row names. This row ends exactly on the
    // boundary; the next has 1048577 bytes and leaves a single byte for a second chunk, which a
    // loop that drops a short last read would lose.
    QTest::newRow("exactly one chunk") << "file" << QByteArray(1 << 20, '\x5a');
    QTest::newRow("chunk and one byte") << "file" << QByteArray((1 << 20) + 1, '\x00');
    // The content column is unused for the last two rows: nothing can be read there, and only the
    // failure result counts.
    QTest::newRow("missing") << "missing" << QByteArray();
    QTest::newRow("folder") << "folder" << QByteArray();
}

void ProjectSafetyTest::fileDigest()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.kelx"));
    if (kind == QLatin1String("file"))
        writeBytes(path, content);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    // Starts empty and must still be empty after a success, so the digest function may not write
    // to it unless it fails.
    QString error;
    const QByteArray digest = Mimbrel::fileSha256(path, &error);
    if (kind == QLatin1String("file")) {
        QCOMPARE(digest, sha256Hex(content));
        QVERIFY(error.isEmpty());
    } else {
        // An empty digest is a clear sign of failure, because even an empty file has a digest of
        // 64 hex digits, as the first row confirms.
        QVERIFY(digest.isEmpty());
        QVERIFY(!error.isEmpty());
    }
}

void ProjectSafetyTest::saveGuard_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");
    // The number of history versions listed at the end of the test. Only overwriting an existing
    // file produces one: the new path has no older content to keep, and a refused row ends with a
    // save to another new name.
    QTest::addColumn<int>("versions");
    QTest::newRow("new path") << "new" << true << "" << 0;
    QTest::newRow("existing file never opened") << "existing" << true << "" << 1;
    QTest::newRow("changed outside after opening") << "changed" << false << kChangedOutside << 0;
    QTest::newRow("held on another host") << "foreign lock" << false << kLockRefused << 0;
    QTest::newRow("lock file cannot be made") << "proc" << false << kLockRefused << 0;
    QTest::newRow("target unreadable") << "directory" << false << kDeviceText << 0;
    QTest::newRow("history folder is a file") << "history file" << false << kNoHistoryFolder << 0;
    QTest::newRow("history folder is a link") << "history link" << false << kNoHistoryFolder << 0;
}

// The save command through the guard: what is accepted, what is refused and why, and that a
// refused save writes nothing and can go elsewhere.
void ProjectSafetyTest::saveGuard()
{
    QFETCH(QString, setup);
    QFETCH(bool, accepted);
    QFETCH(QString, message);
    QFETCH(int, versions);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("poster.kelx"));
    const QString history = target + QStringLiteral(".keldane-history");
    QString saveTo = target;
    QByteArray before;
    // All rows but "new" start with a readable blue project at the target. Its bytes are kept in
    // "before": they must survive a refusal, or turn up as the history copy after an accepted
    // overwrite.
    if (setup != QLatin1String("new")) {
        writeProject(target, Qt::blue);
        before = fileBytes(target);
    }

    Document doc;
    doc.newDocument(10, 10, Qt::red);
    if (setup == QLatin1String("changed")) {
        // The open records the digest of the blue file, so the green rewrite that follows no
        // longer matches it. "before" is then taken again, since the green bytes are the ones that
        // must not be lost.
        QVERIFY(doc.open(QUrl::fromLocalFile(target)));
        writeProject(target, Qt::green); // another program rewrites the file
        before = fileBytes(target);
    } else if (setup == QLatin1String("foreign lock")) {
        writeBytes(lockFileOf(target), kForeignLock);
        QVERIFY(doc.open(QUrl::fromLocalFile(target))); // opens; only saving is refused
        QVERIFY(!doc.projectSafety().writable());
        QCOMPARE(doc.projectSafety().lockOwner(), QStringLiteral("OtherEditor @ elsewhere.example (4242)"));
    } else if (setup == QLatin1String("proc")) {
        // On Linux no file can be created in this folder, so the lock file already fails. The blue
        // project at the target is not involved here and must simply stay the same.
        saveTo = QStringLiteral("/proc/self/poster.kelx");
    } else if (setup == QLatin1String("directory")) {
        QVERIFY(QFile::remove(target));
        QVERIFY(QDir().mkpath(target));
        // The target is now a folder and has no bytes to compare. Clearing this skips the byte
        // check further down; the row checks instead that the folder is still there and empty.
        before.clear();
    } else if (setup == QLatin1String("history file")) {
        writeBytes(history, "not a folder");
    } else if (setup == QLatin1String("history link")) {
        // The link leads to a real, empty folder. Following it would work, so the refusal must
        // come from the history path being a link, and a copy written through it would be seen in
        // "elsewhere".
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), history));
    }
    // Gives the document an unsaved change, so that the dirty flag has something to tell: cleared
    // by an accepted save, still set after a refused one.
    doc.addLayer();

    // Both spies start here, after opening and editing, so the counts below belong to the single
    // save that follows.
    QSignalSpy notice(&doc, &Document::notice);
    QSignalSpy changed(&doc.projectSafety(), &ProjectSafety::changed);
    QCOMPARE(doc.save(QUrl::fromLocalFile(saveTo)), accepted);
    QCOMPARE(notice.size(), 1);
    if (accepted) {
        QCOMPARE(notices(notice), QStringList{kSaved});
        QVERIFY(!doc.isDirty());
        // A fresh Document reads the file back, which shows that a complete package was written
        // and not just that save() returned true.
        QVERIFY(Document().readProjectPackage(target));
        QVERIFY(doc.projectSafety().writable());
        QVERIFY(doc.projectSafety().lastError().isEmpty());
        // The history folder is made only when there is something to keep; a first save to a new
        // path must not leave an empty one.
        QCOMPARE(QFileInfo::exists(history), versions > 0);
    } else {
        // The notice shown to the user and lastError must carry the same text, and the refusal
        // must be announced by exactly one changed signal.
        checkMessage(notices(notice).first(), message);
        QCOMPARE(doc.projectSafety().lastError(), notices(notice).first());
        QCOMPARE(changed.size(), 1);
        QVERIFY(doc.isDirty());
        if (!before.isEmpty())
            QCOMPARE(fileBytes(target), before);
        if (setup == QLatin1String("directory"))
            QVERIFY(QFileInfo(target).isDir() && entries(target).isEmpty());
        if (setup == QLatin1String("foreign lock"))
            QCOMPARE(fileBytes(lockFileOf(target)), kForeignLock); // never taken over
        if (setup == QLatin1String("history link"))
            QVERIFY(entries(dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
        // Allows each harmless state of the history path: absent, a plain file, a link, or an
        // empty folder. The link test has to come before the listing, because entries() would list
        // the link's target; that target is checked just above.
        QVERIFY(!QFileInfo::exists(history) || !QFileInfo(history).isDir() || QFileInfo(history).isSymLink()
                || entries(history).isEmpty());

        // The same document saves under a new name.
        const QString other = dir.filePath(QStringLiteral("poster-2.kelx"));
        notice.clear();
        QVERIFY(doc.save(QUrl::fromLocalFile(other)));
        QCOMPARE(notices(notice), QStringList{kSaved});
        QVERIFY(Document().readProjectPackage(other));
    }
    // For refused rows this runs after the second save, to poster-2.kelx. That name was free, so
    // no older content was copied and the count stays 0.
    QCOMPARE(doc.projectSafety().versions().size(), versions);
    if (versions > 0)
        QCOMPARE(fileBytes(doc.projectSafety().versions().first().toMap().value("path").toString()), before);
}

// Baselines: the first sight records the file, an open's digest and every write replace it, two
// spellings share one, and releasing the lock forgets it.
void ProjectSafetyTest::baselines()
{
    // Uses ProjectSafety without a Document, so the test calls beforeSave and afterSave itself and
    // writes the file in between. Whether a write counts as an outside change depends only on
    // whether afterSave was told about it.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("link"))));
    const QString file = dir.filePath(QStringLiteral("a.kelx"));
    // "link" leads back to the temporary folder, and "sub/.." goes down and up again, so this path
    // ends at a.kelx. "sub" has to exist, or the file system could not resolve the path.
    const QString spelled = dir.filePath(QStringLiteral("link/./sub/../a.kelx"));
    writeBytes(file, "one");

    ProjectSafety safety;
    QSignalSpy changed(&safety, &ProjectSafety::changed);
    // No digest is passed, so the content found now, "one", becomes the baseline for the checks
    // that follow.
    safety.setProjectPath(file);
    QCOMPARE(changed.size(), 1);
    QVERIFY(safety.beforeSave(file));
    QCOMPARE(changed.size(), 1); // a check that passes says nothing

    writeBytes(file, "two");
    QString error;
    // The file holds "two" while the baseline is still "one". Unlike a check that passes, the
    // refusal sets lastError and emits changed, which takes the count from 1 to 2.
    QVERIFY(!safety.beforeSave(file, &error));
    QCOMPARE(error, kChangedOutside);
    QCOMPARE(safety.lastError(), kChangedOutside);
    QCOMPARE(changed.size(), 2);
    // Another spelling of the same file meets the same baseline and the same lock.
    QVERIFY(!safety.beforeSave(spelled));
    // A single lock file shows that both spellings were reduced to one path before the lock name
    // was built.
    QCOMPARE(entries(dir.path(), {QStringLiteral("*.keldane-lock")}), QStringList{QStringLiteral("a.kelx.keldane-lock")});

    // An open hands over the digest of the bytes it read.
    safety.setProjectPath(spelled, sha256Hex("two"));
    QVERIFY(safety.lastError().isEmpty());
    QCOMPARE(safety.path(), Canvas::canonicalPath(file));
    QVERIFY(safety.beforeSave(file));

    // A write recorded by afterSave is no outside change.
    writeBytes(file, "three");
    // Without this call the baseline would still be "two", and the next check would refuse "three"
    // just as it refused "two" before.
    safety.afterSave(spelled);
    QVERIFY(safety.beforeSave(file));

    // A saved file that could not be read leaves an empty baseline: whatever is found there next
    // counts as changed outside.
    QVERIFY(QFile::remove(file));
    // A folder under the project's name makes the file unreadable for the afterSave below. It is
    // removed again afterwards, so that the next check meets an ordinary file and is refused only
    // because of the empty baseline.
    QVERIFY(QDir().mkdir(file));
    safety.afterSave(file);
    QVERIFY(QDir().rmdir(file));
    writeBytes(file, "four");
    QVERIFY(!safety.beforeSave(file, &error));
    QCOMPARE(error, kChangedOutside);

    // Released: lock file and baseline go; the next check starts from the file as it is.
    safety.releaseFileLock(spelled);
    QVERIFY(safety.path().isEmpty());
    QVERIFY(!QFileInfo::exists(lockFileOf(file)));
    // Passes although "four" was refused just before, since the baseline is gone and is recorded
    // anew. The check also takes the lock again, as the next line confirms.
    QVERIFY(safety.beforeSave(file));
    QVERIFY(lockHeld(file));
}

// Follows one document through two saves. The first creates the file and keeps nothing; the second
// must first put the old bytes, with a record describing them, into the history folder.
void ProjectSafetyTest::secondSaveKeepsTheFirstVersion()
{
    QTemporaryDir dir;
    const QString poster = dir.filePath(QStringLiteral("poster.kelx"));
    const QString folder = poster + QStringLiteral(".keldane-history");
    Document doc;
    doc.newDocument(8, 8, Qt::yellow);
    QVERIFY(doc.save(QUrl::fromLocalFile(poster)));
    QVERIFY(!QFileInfo::exists(folder)); // nothing was overwritten yet
    // Read between the two saves, because the second save replaces these bytes and the history
    // copy is compared with them.
    const QByteArray first = fileBytes(poster);

    doc.addLayer();
    QVERIFY(doc.save());
    const QString name = QString::fromLatin1(sha256Hex(first)) + QStringLiteral(".kelx");
    QCOMPARE(entries(folder), QStringList({name, name + QStringLiteral(".json")}));
    QCOMPARE(fileBytes(folder + "/" + name), first);
    const QJsonObject record = QJsonDocument::fromJson(fileBytes(folder + "/" + name + ".json")).object();
    // QJsonObject returns its keys sorted, so the expected names are in alphabetical order.
    // Comparing the whole list also catches an additional key.
    QCOMPARE(record.keys(), QStringList({"bytes", "createdAt", "file", "format", "sha256"}));
    QCOMPARE(record.value("format").toString(), QStringLiteral("keldane-history/1"));
    QCOMPARE(record.value("file").toString(), name);
    QCOMPARE(record.value("sha256").toString(), QString::fromLatin1(sha256Hex(first)));
    QCOMPARE(qint64(record.value("bytes").toDouble()), qint64(first.size()));
    // The form has a fixed width, is always UTC and has milliseconds, so sorting the texts gives
    // the order in time.
    static const QRegularExpression utcMillis(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    QVERIFY2(utcMillis.match(record.value("createdAt").toString()).hasMatch(),
             qPrintable(record.value("createdAt").toString()));

    const QVariantList versions = doc.projectSafety().versions();
    QCOMPARE(versions.size(), 1);
    // A listed version is the record's fields plus the full path of the copy; verifyVersion and
    // restoreCopy take that path to name a version.
    QVariantMap expected = record.toVariantMap();
    expected.insert(QStringLiteral("path"), folder + "/" + name);
    QCOMPARE(versions.first().toMap(), expected);
    QVERIFY(doc.projectSafety().verifyVersion(folder + "/" + name));
}

void ProjectSafetyTest::historyCopyRewritesDamagedPairs_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("valid pair: nothing written") << "none";
    QTest::newRow("copy damaged") << "copy damaged";
    QTest::newRow("copy missing") << "copy missing";
    QTest::newRow("record missing") << "record missing";
    QTest::newRow("record unparsable") << "record unparsable";
    QTest::newRow("record of another format") << "record format";
    QTest::newRow("copy is a link") << "copy link";
    QTest::newRow("record is a dangling link") << "record link";
}

// The same content about to be overwritten again: a valid pair stays as it is, anything damaged,
// missing or planted is written again, and never through a link.
void ProjectSafetyTest::historyCopyRewritesDamagedPairs()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("p.kelx"));
    // 3145728 bytes and 4 more, so the copy cannot be right unless the short last piece is written
    // too.
    const QByteArray bytes = QByteArray(3 << 20, 'k') + "tail"; // more than one chunk
    writeBytes(project, bytes);
    const QByteArray digest = sha256Hex(bytes);
    ProjectSafety safety;
    safety.setProjectPath(project);
    // Called directly, with the digest the test computed. It creates the valid pair that the
    // branches below then damage in one way each.
    QVERIFY(safety.saveHistoryCopy(project, digest));
    const QString copy = project + ".keldane-history/" + QString::fromLatin1(digest) + ".kelx";
    const QString record = copy + ".json";
    const QByteArray recordBefore = fileBytes(record);
    // Targets for the planted links. Writing through a link would change this file or create
    // ghost.json; both are checked at the end.
    const QString outside = dir.filePath(QStringLiteral("outside.kelx"));
    writeBytes(outside, "someone else's file");
    const QString ghost = dir.filePath(QStringLiteral("ghost.json"));

    if (damage == QLatin1String("copy damaged")) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Changes one byte at offset 2097152 from 'k' to 'X' and leaves the size alone. Comparing
        // sizes, or hashing only the beginning, would take the copy for a good one.
        QVERIFY(file.seek(2 << 20));
        file.write("X");
    } else if (damage == QLatin1String("copy missing")) {
        QVERIFY(QFile::remove(copy));
    } else if (damage == QLatin1String("record missing")) {
        QVERIFY(QFile::remove(record));
    } else if (damage == QLatin1String("record unparsable")) {
        // Cut off in the middle of the object, as a half-finished write would leave it.
        writeBytes(record, "{\"format\": \"keldane-history/1\", ");
    } else if (damage == QLatin1String("record format")) {
        QJsonObject fields = QJsonDocument::fromJson(recordBefore).object();
        fields["format"] = QStringLiteral("keldane-history/0");
        writeBytes(record, QJsonDocument(fields).toJson());
    } else if (damage == QLatin1String("copy link")) {
        QVERIFY(QFile::remove(copy));
        QVERIFY(QFile::link(outside, copy));
    } else if (damage == QLatin1String("record link")) {
        QVERIFY(QFile::remove(record));
        QVERIFY(QFile::link(ghost, record));
    }
    if (damage == QLatin1String("copy damaged"))
        QVERIFY(!safety.verifyVersion(copy)); // listed (listing reads no copies), found damaged
    else if (damage != QLatin1String("none"))
        QVERIFY(safety.versions().isEmpty()); // an incomplete or planted pair is not listed

    QSignalSpy changed(&safety, &ProjectSafety::changed);
    QVERIFY(safety.saveHistoryCopy(project, digest));
    // A successful history copy emits nothing, even when it had to write the pair again; only
    // failures are announced, as the failure test shows.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(safety.versions().size(), 1);
    QVERIFY(!QFileInfo(copy).isSymLink() && !QFileInfo(record).isSymLink());
    QCOMPARE(fileBytes(copy), bytes);
    QVERIFY(safety.verifyVersion(copy));
    // The record includes createdAt. If a valid pair were written again, it would get a new time
    // and the version would look younger than it is.
    if (damage == QLatin1String("none"))
        QCOMPARE(fileBytes(record), recordBefore); // the first writing's time stays
    QCOMPARE(fileBytes(outside), QByteArray("someone else's file"));
    QVERIFY(!QFileInfo::exists(ghost));
    // Exactly the copy and its record, whichever of them was damaged or missing before.
    QCOMPARE(entries(project + ".keldane-history").size(), 2); // no temporary file left
}

void ProjectSafetyTest::historyCopyFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    // The digest beforeSave computed no longer describes the file: it changed in between.
    QTest::newRow("file changed since its digest") << "stale digest" << kChangedWhileCopying;
    // The two blocked names give different messages because the steps differ: a blocked copy is
    // reported with the program's own text, a blocked record with the text of the file system.
    QTest::newRow("copy name taken by a folder") << "folder at copy" << kNoHistoryCopy;
    QTest::newRow("record name taken by a folder") << "folder at record" << kDeviceText;
    QTest::newRow("no digest") << "empty digest" << kNoHistoryCopy;
}

// A failed history copy leaves no partial copy and keeps the good pairs that are there.
void ProjectSafetyTest::historyCopyFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("p.kelx"));
    const QString folder = project + QStringLiteral(".keldane-history");
    const Pair kept = writePair(folder, "an older version", QStringLiteral("2024-01-01T00:00:00.000Z"));
    const QByteArray bytes("the version on disk");
    writeBytes(project, bytes);
    QByteArray digest = sha256Hex(bytes);
    // Built from the true digest before the branches below replace it, so the blocking folders
    // stand exactly where the program wants to write.
    const QString copy = folder + "/" + QString::fromLatin1(digest) + ".kelx";
    if (setup == QLatin1String("stale digest"))
        digest = sha256Hex("what it held a moment ago");
    else if (setup == QLatin1String("folder at copy"))
        QVERIFY(QDir().mkpath(copy));
    else if (setup == QLatin1String("folder at record"))
        QVERIFY(QDir().mkpath(copy + ".json"));
    else if (setup == QLatin1String("empty digest"))
        digest.clear();
    // Taken after the preparation, so a blocking folder counts as part of the state that must not
    // change.
    const QStringList before = entries(folder);

    ProjectSafety safety;
    safety.setProjectPath(project);
    QSignalSpy changed(&safety, &ProjectSafety::changed);
    QString error;
    QVERIFY(!safety.saveHistoryCopy(project, digest, &error));
    checkMessage(error, message);
    QCOMPARE(safety.lastError(), error);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(fileBytes(project), bytes);
    QCOMPARE(fileBytes(kept.copy), QByteArray("an older version"));
    // Only the older pair is listed. In the "folder at record" row the new copy lies there without
    // a usable record, and such a copy does not count as a version.
    QCOMPARE(safety.versions().size(), 1);
    QStringList after = entries(folder);
    if (setup == QLatin1String("folder at record"))
        after.removeOne(copy.section('/', -1)); // the copy was committed before its record failed
    QCOMPARE(after, before);
}

void ProjectSafetyTest::listing_data()
{
    QTest::addColumn<QString>("change");
    // Says whether the altered pair is listed. The untouched second pair must be listed in every
    // row.
    QTest::addColumn<bool>("listed");
    QTest::newRow("valid") << "none" << true;
    QTest::newRow("file with a folder part") << "file ../" << false;
    QTest::newRow("file is a dot") << "file ." << false;
    QTest::newRow("file not named by a digest") << "file plain" << false;
    QTest::newRow("upper-case digest") << "upper case" << false;
    QTest::newRow("suffix of 17 characters") << "long suffix" << false;
    QTest::newRow("sha256 differs from the name") << "other sha256" << false;
    QTest::newRow("sha256 missing") << "no sha256" << false;
    QTest::newRow("other format") << "format" << false;
    QTest::newRow("not JSON") << "garbage" << false;
    QTest::newRow("copy missing") << "no copy" << false;
    QTest::newRow("copy is a link") << "copy link" << false;
    QTest::newRow("copy is a folder") << "copy folder" << false;
    QTest::newRow("record is a link") << "record link" << false;
    QTest::newRow("record named after another copy") << "record renamed" << false;
    // The limit includes the boundary: 65536 bytes are still read, 65537 are not.
    QTest::newRow("record of 64 KiB") << "size 65536" << true;
    QTest::newRow("record over 64 KiB") << "size 65537" << false;
}

// Records are outside input: only a pair exactly as the program writes it is listed, and a bad
// record never hides the good ones.
void ProjectSafetyTest::listing()
{
    QFETCH(QString, change);
    QFETCH(bool, listed);
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("p.kelx"));
    writeBytes(project, "current");
    const QString folder = project + QStringLiteral(".keldane-history");
    // The good pair is older than the one under test, so with the newest first it is last in the
    // list, whether or not the other one appears.
    const Pair good = writePair(folder, "a good version", QStringLiteral("2020-01-01T00:00:00.000Z"));
    Pair pair = writePair(folder, "the version under test", QStringLiteral("2024-06-01T12:00:00.000Z"));
    QJsonObject fields = pair.fields;
    const QString name = fields.value("file").toString();
    // Captures by reference: it uses the record path and fields as they are at the time of the
    // call. Branches that rename the record must therefore set pair.record before calling it.
    auto rewrite = [&] { writeBytes(pair.record, QJsonDocument(fields).toJson()); };

    if (change == QLatin1String("file ../")) {
        fields["file"] = "../" + name;
        rewrite();
        // Puts a matching file where "../" leads, so the pair is refused for the folder part in
        // its record and not because the copy is missing.
        writeBytes(dir.filePath(name), "the version under test");
    } else if (change == QLatin1String("file .")) {
        fields["file"] = ".";
        rewrite();
    } else if (change == QLatin1String("file plain")) {
        // Copy, record and "file" are all renamed alike, so the pair still agrees with itself and
        // fails only because its name is no digest.
        QVERIFY(QFile::rename(pair.copy, folder + "/poster.kelx"));
        QVERIFY(QFile::rename(pair.record, folder + "/poster.kelx.json"));
        pair.record = folder + "/poster.kelx.json";
        fields["file"] = "poster.kelx";
        rewrite();
    } else if (change == QLatin1String("upper case")) {
        // toUpper also changes the suffix, which is put back, so that only the digest differs from
        // the usual form. The "sha256" field gets the same upper-case text, so name and field
        // still agree.
        const QString upper = name.toUpper().replace(QStringLiteral(".KELX"), QStringLiteral(".kelx"));
        QVERIFY(QFile::rename(pair.copy, folder + "/" + upper));
        QVERIFY(QFile::rename(pair.record, folder + "/" + upper + ".json"));
        pair.record = folder + "/" + upper + ".json";
        fields["file"] = upper;
        fields["sha256"] = upper.section('.', 0, 0);
        rewrite();
    } else if (change == QLatin1String("long suffix")) {
        // The suffix without its dot is 4 + 10 + 3 = 17 characters. The digest in front stays
        // valid, which leaves the length as the only fault.
        const QString longer = name.section('.', 0, 0) + ".kelx0123456789abc";
        QVERIFY(QFile::rename(pair.copy, folder + "/" + longer));
        QVERIFY(QFile::rename(pair.record, folder + "/" + longer + ".json"));
        pair.record = folder + "/" + longer + ".json";
        fields["file"] = longer;
        rewrite();
    } else if (change == QLatin1String("other sha256")) {
        fields["sha256"] = QString::fromLatin1(sha256Hex("something else"));
        rewrite();
    } else if (change == QLatin1String("no sha256")) {
        fields.remove("sha256");
        rewrite();
    } else if (change == QLatin1String("format")) {
        fields["format"] = "keldane-history/2";
        rewrite();
    } else if (change == QLatin1String("garbage")) {
        writeBytes(pair.record, "\x89PNG not a record");
    } else if (change == QLatin1String("no copy")) {
        QVERIFY(QFile::remove(pair.copy));
    } else if (change == QLatin1String("copy link")) {
        // The link's target holds exactly the right bytes, so a check that merely hashed the copy
        // would accept it. The "record link" row does the same with a valid record.
        writeBytes(dir.filePath("real-copy"), "the version under test");
        QVERIFY(QFile::remove(pair.copy));
        QVERIFY(QFile::link(dir.filePath("real-copy"), pair.copy));
    } else if (change == QLatin1String("copy folder")) {
        QVERIFY(QFile::remove(pair.copy));
        QVERIFY(QDir().mkpath(pair.copy));
    } else if (change == QLatin1String("record link")) {
        QVERIFY(QFile::rename(pair.record, dir.filePath("real-record.json")));
        QVERIFY(QFile::link(dir.filePath("real-record.json"), pair.record));
    } else if (change == QLatin1String("record renamed")) {
        // The record is valid in itself and its copy exists, but its file name no longer equals
        // the name in "file" plus ".json".
        QVERIFY(QFile::rename(pair.record, folder + "/" + QString::fromLatin1(sha256Hex("x")) + ".kelx.json"));
    } else if (change.startsWith(QLatin1String("size "))) {
        QByteArray text = QJsonDocument(fields).toJson();
        // mid(5) drops "size ", so "size 65536" gives 65536.
        const int size = change.mid(5).toInt();
        // Pads with blanks after the opening brace. JSON ignores them there, so the record stays
        // valid and its size alone decides.
        text.insert(text.indexOf('{') + 1, QByteArray(size - text.size(), ' '));
        QCOMPARE(text.size(), size);
        writeBytes(pair.record, text);
    }

    ProjectSafety safety;
    safety.setProjectPath(project);
    const QVariantList versions = safety.versions();
    // Either way one good version is left: a bad record is skipped and does not end the listing.
    QCOMPARE(versions.size(), listed ? 2 : 1);
    QCOMPARE(versions.last().toMap().value("path").toString(), good.copy);
    if (listed)
        QCOMPARE(versions.first().toMap().value("path").toString(), pair.copy);
}

void ProjectSafetyTest::listingOrderAndFolder()
{
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("p.kelx"));
    writeBytes(project, "current");
    const QString folder = project + QStringLiteral(".keldane-history");
    // Written in another order than their times; the order comes from "createdAt" alone.
    writePair(folder, "b", QStringLiteral("2025-03-01T09:00:00.000Z"));
    // The first two pairs differ by one millisecond and this one lies on the last millisecond of a
    // year, so sorting by whole seconds would not be enough.
    writePair(folder, "c", QStringLiteral("2023-12-31T23:59:59.999Z"));
    writePair(folder, "a", QStringLiteral("2025-03-01T09:00:00.001Z"));

    ProjectSafety safety;
    QVERIFY(safety.versions().isEmpty()); // no project path
    safety.setProjectPath(project);
    QCOMPARE(createdAtOrder(safety.versions()),
             QStringList({"2025-03-01T09:00:00.001Z", "2025-03-01T09:00:00.000Z", "2023-12-31T23:59:59.999Z"}));

    // A history folder that is a link lists nothing, even though its target holds good pairs.
    const QString other = dir.filePath(QStringLiteral("q.kelx"));
    writeBytes(other, "current");
    // q.kelx gets p.kelx's history folder through a link. The pairs behind it were listed a moment
    // ago, so an empty result can only come from the link.
    QVERIFY(QFile::link(folder, other + ".keldane-history"));
    safety.setProjectPath(other);
    QVERIFY(safety.versions().isEmpty());
}

void ProjectSafetyTest::verifyVersion_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QString>("message");
    QTest::newRow("listed copy") << "copy" << false << "";
    QTest::newRow("through a folder link") << "link" << false << "";
    QTest::newRow("dot segments") << "dots" << false << "";
    QTest::newRow("damaged copy") << "copy" << true << kVersionDamaged;
    QTest::newRow("not listed") << "other" << false << kNoSuchVersion;
    QTest::newRow("empty") << "empty" << false << kNoSuchVersion;
}

// Asks for one version by differently written paths. A path that leads to a listed copy is
// accepted however it is spelled; a path to anything else is refused before its content matters.
void ProjectSafetyTest::verifyVersion()
{
    QFETCH(QString, asked);
    QFETCH(bool, damaged);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("link"))));
    const QString project = dir.filePath(QStringLiteral("p.kelx"));
    writeBytes(project, "current");
    const Pair pair = writePair(project + ".keldane-history", "kept", QStringLiteral("2024-01-01T00:00:00.000Z"));
    if (damaged)
        writeBytes(pair.copy, "kepT");
    const QString name = pair.copy.section('/', -1);
    // Stays empty for the "empty" row, which has no branch below.
    QString file;
    if (asked == QLatin1String("copy"))
        file = pair.copy;
    else if (asked == QLatin1String("link"))
        file = dir.filePath("link/p.kelx.keldane-history/" + name);
    else if (asked == QLatin1String("dots"))
        file = dir.filePath("./p.kelx.keldane-history/../p.kelx.keldane-history/" + name);
    else if (asked == QLatin1String("other"))
        file = project;

    ProjectSafety safety;
    safety.setProjectPath(project);
    QSignalSpy changed(&safety, &ProjectSafety::changed);
    QCOMPARE(safety.verifyVersion(file), message.isEmpty());
    QCOMPARE(safety.lastError(), message);
    // Verifying emits changed once whether it succeeds or fails, because it sets or clears
    // lastError in both cases. This differs from beforeSave, which is silent when it passes.
    QCOMPARE(changed.size(), 1);
}

void ProjectSafetyTest::restoreCopy_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("asUrl");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("message");
    QTest::newRow("new name") << "restored.kelx" << false << "good" << "";
    QTest::newRow("file: URL") << "restored.kelx" << true << "good" << "";
    QTest::newRow("Japanese name as URL") << "復元した版.kelx" << true << "good" << "";
    // The suffix is compared without regard to case, and the name is kept as the user wrote it.
    QTest::newRow("upper-case suffix") << "restored.KELX" << false << "good" << "";
    QTest::newRow("existing file") << "taken.kelx" << false << "good" << kNeedNewName;
    // QFileInfo::exists follows links and returns false for this one, so a check for existence
    // alone would take the name as free.
    QTest::newRow("dangling link") << "ghost-link.kelx" << false << "good" << kNeedNewName;
    QTest::newRow("empty") << "" << false << "good" << kNeedNewName;
    QTest::newRow("png") << "restored.png" << false << "good" << kSuffixDiffers;
    QTest::newRow("no suffix") << "restored" << false << "good" << kSuffixDiffers;
    QTest::newRow("missing folder") << "missing/restored.kelx" << false << "good" << kDeviceText;
    QTest::newRow("version not listed") << "restored.kelx" << false << "unlisted" << kNoSuchVersion;
    QTest::newRow("damaged copy") << "restored.kelx" << false << "damaged" << kRestoreFailed;
}

// Restoring makes a new file only: verified, complete, never over something that exists, and
// without touching the project, its lock or its history.
void ProjectSafetyTest::restoreCopy()
{
    QFETCH(QString, destination);
    QFETCH(bool, asUrl);
    QFETCH(QString, version);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("p.kelx"));
    writeBytes(project, "current");
    // 1048576 bytes and 9 more.
    const QByteArray kept = QByteArray(1 << 20, 'v') + "and a bit"; // crosses a chunk boundary
    const Pair pair = writePair(project + ".keldane-history", kept, QStringLiteral("2024-01-01T00:00:00.000Z"));
    QString versionPath = pair.copy;
    if (version == QLatin1String("unlisted"))
        versionPath = project;
    else if (version == QLatin1String("damaged"))
        writeBytes(pair.copy, QByteArray(kept).replace(0, 1, "w"));

    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    writeBytes(out + "/taken.kelx", "keep me");
    QVERIFY(QFile::link(out + "/nowhere.kelx", out + "/ghost-link.kelx"));
    // Holds taken.kelx and the dangling link. After a refusal the folder must list exactly these
    // again; after a success, these and the new name.
    const QStringList before = entries(out);
    // An empty destination stays empty; joined to the folder it would name the folder itself and
    // test something else.
    const QString target = destination.isEmpty() ? QString() : out + "/" + destination;
    const QString input = asUrl ? QUrl::fromLocalFile(target).toString() : target;
    if (asUrl)
        QVERIFY(input.startsWith(QLatin1String("file:")));

    ProjectSafety safety;
    safety.setProjectPath(project);
    QSignalSpy changed(&safety, &ProjectSafety::changed);
    const bool ok = safety.restoreCopy(versionPath, input);
    // An empty message in the table stands for success, and lastError must then be empty as well.
    QCOMPARE(ok, message.isEmpty());
    checkMessage(safety.lastError(), message.isEmpty() ? QString() : message);
    QCOMPARE(changed.size(), 1);
    QStringList expected = before;
    if (ok) {
        expected.append(destination);
        expected.sort();
        QCOMPARE(fileBytes(target), kept);
    }
    QCOMPARE(entries(out), expected); // nothing else, no temporary file
    QCOMPARE(fileBytes(out + "/taken.kelx"), QByteArray("keep me"));
    QVERIFY(!QFileInfo::exists(out + "/nowhere.kelx"));
    // The project, its lock and its history stay as they were.
    QCOMPARE(fileBytes(project), QByteArray("current"));
    // Restoring does not switch to the new file: the path and the write permission still belong to
    // the project.
    QCOMPARE(safety.path(), Canvas::canonicalPath(project));
    QVERIFY(safety.writable());
    QCOMPARE(entries(project + ".keldane-history").size(), 2);
}

void ProjectSafetyTest::placeNewFileNeverReplaces_data()
{
    QTest::addColumn<QString>("occupant");
    // The enum travels as int, so it needs no registration with Qt's type system to be a table
    // column.
    QTest::addColumn<int>("result");
    QTest::newRow("free name") << "" << int(Canvas::PlaceResult::Placed);
    QTest::newRow("file created meanwhile") << "file" << int(Canvas::PlaceResult::NameTaken);
    QTest::newRow("dangling link") << "link" << int(Canvas::PlaceResult::NameTaken);
    QTest::newRow("folder removed meanwhile") << "no folder" << int(Canvas::PlaceResult::Failed);
}

// Tries the last step of making a new file: moving a finished temporary file to its name. The name
// may be taken after an earlier check found it free, so this step itself has to refuse.
void ProjectSafetyTest::placeNewFileNeverReplaces()
{
    QFETCH(QString, occupant);
    QFETCH(int, result);
    QTemporaryDir dir;
    const QString temporary = dir.filePath(QStringLiteral("x.kelx.part"));
    QString to = dir.filePath(QStringLiteral("x.kelx"));
    if (occupant == QLatin1String("file"))
        writeBytes(to, "first");
    else if (occupant == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")), to));
    else if (occupant == QLatin1String("no folder"))
        to = dir.filePath(QStringLiteral("gone/x.kelx"));

    QFile file(temporary);
    // NewOnly fails if the temporary name exists, so the file under test is certainly the one
    // created here.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    // Neither flushed nor closed here, so the bytes may still be in the buffer. placeNewFile has
    // to get them to disk; it must also close the file in each outcome, as the checks below
    // require.
    file.write("second");
    QString error;
    QCOMPARE(int(Canvas::placeNewFile(file, to, &error)), result);
    QVERIFY(!file.isOpen());
    if (result == int(Canvas::PlaceResult::Placed)) {
        QCOMPARE(fileBytes(to), QByteArray("second"));
        QVERIFY(!QFileInfo::exists(temporary));
        return;
    }
    QCOMPARE(fileBytes(temporary), QByteArray("second")); // left for the caller to remove
    if (occupant == QLatin1String("file"))
        QCOMPARE(fileBytes(to), QByteArray("first"));
    if (occupant == QLatin1String("link"))
        QVERIFY(QFileInfo(to).isSymLink() && !QFileInfo::exists(dir.filePath(QStringLiteral("target"))));
    if (result == int(Canvas::PlaceResult::Failed))
        QVERIFY(!error.isEmpty());
}

// Another process of this host holds the project: the project opens but cannot be saved, and the
// lock is taken over once that process has been killed.
void ProjectSafetyTest::lockOfKilledProcessIsTakenOver()
{
    // If the variable is unset this becomes a path in the root folder, where no such program is
    // expected, and the test is skipped.
    const QString probe = qEnvironmentVariable("KELDANE_TEST_BIN") + QStringLiteral("/probe_projectlock");
    if (!QFileInfo::exists(probe))
        QSKIP("probe_projectlock not built");
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("shared.kelx"));
    writeProject(project, Qt::blue);
    const QByteArray before = fileBytes(project);

    QProcess holder;
    holder.start(probe, {project});
    QVERIFY(holder.waitForStarted());
    // The probe prints "locked" once it holds the lock. Opening the project without waiting for
    // that line could let this process take the lock first.
    QVERIFY(holder.waitForReadyRead(20000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

    Document doc;
    QVERIFY(doc.open(QUrl::fromLocalFile(project)));
    ProjectSafety &safety = doc.projectSafety();
    QVERIFY(!safety.writable());
    QCOMPARE(safety.lockOwner(), QStringLiteral("probe_projectlock @ %1 (%2)")
                                     .arg(QSysInfo::machineHostName())
                                     .arg(holder.processId()));
    doc.addLayer();
    QSignalSpy notice(&doc, &Document::notice);
    QVERIFY(!doc.save());
    QCOMPARE(notices(notice), QStringList{kLockRefused});
    QCOMPARE(fileBytes(project), before);
    // The lock is checked before the history copy, so a refused save does not even make the
    // folder.
    QVERIFY(!QFileInfo::exists(project + ".keldane-history"));

    holder.kill(); // SIGKILL: the lock file stays behind
    QVERIFY(holder.waitForFinished(20000));
    QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFileInfo::exists(lockFileOf(project)));

    notice.clear();
    // The same document tries again without being reopened. The lock file names a process of this
    // host that no longer runs, so it counts as stale and can be replaced.
    QVERIFY(doc.save());
    QCOMPARE(notices(notice), QStringList{kSaved});
    QVERIFY(safety.writable());
    QVERIFY(safety.lockOwner().isEmpty());
    QCOMPARE(safety.versions().size(), 1);
    QCOMPARE(fileBytes(safety.versions().first().toMap().value("path").toString()), before);
}

// A process killed between creating the lock file and writing its name into it leaves an empty
// file: refused while it is fresh (its maker may still be writing), taken over once it is old.
void ProjectSafetyTest::lockLeftWithoutOwnerIsTakenOver()
{
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("途中.kelx"));
    writeProject(project, Qt::blue);
    const QByteArray before = fileBytes(project);
    // Created before the project is opened, and only moments old when the save below is refused.
    writeBytes(lockFileOf(project), QByteArray());

    Document doc;
    QVERIFY(doc.open(QUrl::fromLocalFile(project)));
    ProjectSafety &safety = doc.projectSafety();
    QVERIFY(!safety.writable());
    doc.addLayer();
    QSignalSpy notice(&doc, &Document::notice);
    QVERIFY(!doc.save());
    QCOMPARE(notices(notice), QStringList{kLockRefused});
    QCOMPARE(fileBytes(project), before);

    QFile lock(lockFileOf(project));
    // ReadWrite does not truncate, and setFileTime needs an open file. The age of an empty lock is
    // taken from its modification time, so setting it back 60 seconds spares the test a real wait.
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    lock.close();
    notice.clear();
    QVERIFY(doc.save());
    QCOMPARE(notices(notice), QStringList{kSaved});
    QVERIFY(safety.writable());
    QCOMPARE(safety.versions().size(), 1);
    QCOMPARE(fileBytes(safety.versions().first().toMap().value("path").toString()), before);
}

void ProjectSafetyTest::destroyingTheDocumentRemovesItsLocks()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.kelx"));
    const QString b = dir.filePath(QStringLiteral("b.kelx"));
    writeProject(a, Qt::red);
    writeProject(b, Qt::green);
    {
        // The inner block ends the document's life before the last check, which then sees what its
        // destructor left behind.
        Document doc;
        QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(a)));
        QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(b)));
        // Saving under a new name keeps the lock of the old name as well.
        QVERIFY(doc.save(QUrl::fromLocalFile(dir.filePath(QStringLiteral("c.kelx")))));
        QCOMPARE(entries(dir.path(), {QStringLiteral("*.keldane-lock")}),
                 QStringList({"a.kelx.keldane-lock", "b.kelx.keldane-lock", "c.kelx.keldane-lock"}));
    }
    QVERIFY(entries(dir.path(), {QStringLiteral("*.keldane-lock")}).isEmpty());
}

// The real program holds the project it shows: another process cannot save over it and is told
// who holds it; once the program has quit, no lock file is left.
void ProjectSafetyTest::runningProgramHoldsItsProject()
{
    const QString editor = qEnvironmentVariable("KELDANE_EDITOR");
    if (editor.isEmpty())
        QSKIP("KELDANE_EDITOR is not set (run through ctest)");
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("共有のポスター.kelx"));
    writeProject(project, Qt::blue);
    const QByteArray before = fileBytes(project);
    Document doc;
    // The document exists before the program starts, but opens the project only after the program
    // holds the lock.
    doc.addLayer();
    QSignalSpy notice(&doc, &Document::notice);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program needs no display this way, and the folders below keep its settings and data
    // inside the temporary folder, away from the user's own.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", dir.filePath("home/data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("home/config"));
    env.insert("XDG_CACHE_HOME", dir.filePath("home/cache"));
    // The picture is only a way to make the program quit by itself after a while.
    env.insert("CANVAS_SCREENSHOT_DELAY", "4000");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(editor, {project, "--screenshot", dir.filePath("shot.png")});
    QVERIFY(program.waitForStarted());
    // Watched without trying the lock, which could get in the program's way.
    QTRY_VERIFY_WITH_TIMEOUT(lockOwnerPid(project) == program.processId() || program.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());

    QVERIFY(doc.open(QUrl::fromLocalFile(project)));
    QCOMPARE(doc.projectSafety().lockOwner(), QStringLiteral("MimbrelCanvas @ %1 (%2)")
                                                   .arg(QSysInfo::machineHostName())
                                                   .arg(program.processId()));
    doc.addLayer();
    // The spy has been listening since before the open, so notices from opening and editing are
    // dropped here and only the refused save is counted.
    notice.clear();
    QVERIFY(!doc.save());
    QCOMPARE(notices(notice), QStringList{kLockRefused});
    QCOMPARE(fileBytes(project), before);

    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // This document is still alive, so the check also shows that its refused save left no lock of
    // its own.
    QVERIFY(entries(dir.path(), {QStringLiteral("*.keldane-lock")}).isEmpty());
}

// Supplies main() with an application object. The generated moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ProjectSafetyTest)
#include "tst_projectsafety.moc"

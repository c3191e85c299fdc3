/*
 * Checks, with QtTest, how a Document keeps unsaved work on disk and gives it back after a run has
 * ended. A write goes to the document's own recovery folder as a pair sharing one id, a .kelx
 * project copy and a .json record beside it, with session.lock marking the folder as in use. The
 * tests drive the write side through autosave and startAutosave, then read the pair back with a
 * second Document. The read side starts from folders planted in the recovery root, which
 * recoveries lists and tidies and restoreRecovery turns into an unsaved tab. All tests share that
 * root on disk, so cleanup empties it between them, and paths built from the current tab must be
 * taken while that tab is current.
 */
#include "document/document.h"
#include "io/projectfile.h"
#include "io/recovery.h"
#include "support/documentaccess.h"
#include "support/projectlocks.h"
#include "projectfixtures.h"
#include "support/tempenvironment.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using Canvas::Document;
using ProjectFixtures::writeFileBytes;
using Canvas::DocumentTestAccess;

namespace {

// Notices are compared as whole strings here, so these two must match the document's wording
// exactly, punctuation included.
const QString kNoPlace = QStringLiteral("自動復旧の保存場所を確保できません。手動で保存してください。");
const QString kRestored = QStringLiteral("未保存の画像を復元しました。名前を付けて保存してください。");

// The path follows the current tab's id, so it changes with a tab switch or a restore. Tests that
// need a tab's copy later store the path first. With an empty recovery folder the result would
// point at the file system root, so the tests without a folder don't call it.
QString copyOf(const Document &doc)
{
    return doc.recoveryFolder() + "/" + doc.currentRecoveryId() + ".kelx";
}

// Differs from copyOf only in the suffix: the shared id is what ties a record to its copy.
QString recordOf(const Document &doc)
{
    return doc.recoveryFolder() + "/" + doc.currentRecoveryId() + ".json";
}

// Id128 gives 32 lower-case hex digits without braces or hyphens, the form of name that the
// listing accepts for folders and copies. ignoredFolderAndCopies derives its rejected names from
// it.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Takes the first argument of each recorded signal, in the order of emission, so a test can
// compare the whole sequence of notices at once. It suits only signals that carry at least one
// argument.
QStringList texts(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &arguments : spy)
        result.append(arguments.first().toString());
    return result;
}

// Returns the 32 bytes of the SHA-256 of the whole file, or an empty array if it can't be opened,
// so a vanished file never matches a real digest.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A project of a background and one layer above it, both filled with the given colours.
void writeProject(const QString &path, const QColor &background, const QColor &above)
{
    // The project comes from a real Document, so the package has the same form as one the program
    // writes. Its size of 12 by 8 and its two layers are what later tests look for after an open
    // or a restore.
    Document writer;
    writer.newDocument(12, 8, background);
    writer.addLayer(QStringLiteral("上"), above);
    QString error;
    QVERIFY2(Canvas::writeProjectPackage(writer, path, &error), qPrintable(error));
}

// A folder as an ended run leaves it: named by a fresh id, nobody holds its lock.
QString endedFolder()
{
    // No session.lock is made, and that absence is what lets a Document treat the folder as left
    // over. The id is fresh on every call, so two folders in one test don't collide.
    const QString folder = Canvas::recoveryRoot() + "/" + newId();
    // QVERIFY expands to a plain return on failure, which doesn't compile in a function returning
    // QString. The lambda gives it a void function to return from; the failure is still recorded.
    [&] { QVERIFY(QDir().mkpath(folder)); }();
    return folder;
}

// The match is by exact string, so the caller must spell the path as recoveries does. An empty map
// stands for no match.
QVariantMap entryFor(const QVariantList &list, const QString &file)
{
    for (const QVariant &entry : list)
        if (entry.toMap().value("file").toString() == file)
            return entry.toMap();
    return QVariantMap();
}

// Relies on a real entry having at least its "file" key, so that an empty map can only mean that
// nothing matched.
bool listed(const QVariantList &list, const QString &file)
{
    return !entryFor(list, file).isEmpty();
}

// QFile needs an open file to change its time. ExistingOnly keeps a wrong path from creating a new
// file, and ReadWrite leaves the contents in place where WriteOnly alone would truncate them.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)
           && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// One corner pixel is enough because the layers examined are filled with a single colour. Index 0
// is the background and higher indexes lie above it; the index must exist, as at() doesn't accept
// one out of range.
QRgb pixelOf(const Document &doc, int layer)
{
    return doc.layerList().at(layer).image.pixel(0, 0);
}

// Opens one of the edits that keep autosave from writing.
void openEdit(Document &doc, const QString &edit)
{
    // Each branch starts an edit and gives it some effect but leaves it unfinished. The caller
    // must pass the same name to closeEdit, which holds the matching end call.
    if (edit == "stroke") {
        QVERIFY(doc.beginBrushStroke("brush", Qt::black, 6, 0.8, 1.0, false, {}));
        doc.strokeTo(QPointF(5, 5), 1, 0, 0);
        doc.strokeTo(QPointF(20, 5), 1, 0, 0);
    } else if (edit == "liquify") {
        QVERIFY(doc.beginLiquify("push", 20, 0.5));
        doc.liquifyStroke(QPointF(10, 10), 1.0);
        doc.liquifyStroke(QPointF(14, 12), 1.0);
    } else if (edit == "move") {
        QVERIFY(doc.beginLayerMove());
        doc.moveLayerTo(QPoint(3, 2));
    } else if (edit == "preview") {
        QVERIFY(doc.previewAdjust({{"brightness", -40}}));
    } else {
        // Any other name lands here; the table uses "compound". The layer is added inside the open
        // group, so the document already differs from its last state although the step isn't
        // complete.
        doc.beginCompound("まとめて");
        doc.addLayer("中");
    }
}

// The preview is committed rather than cancelled, so its result belongs to the document and has to
// appear in the copy written next.
void closeEdit(Document &doc, const QString &edit)
{
    if (edit == "stroke")
        doc.endBrushStroke();
    else if (edit == "liquify")
        doc.endLiquifyStroke();
    else if (edit == "move")
        doc.endLayerMove();
    else if (edit == "preview")
        QVERIFY(doc.commitAdjust());
    else
        doc.endCompound();
}

// Starts probe_recoveryowner, which holds a recovery folder with one copy; returns the copy's path
// (empty when the probe is missing or failed).
QString startOwner(QProcess &owner)
{
    // The environment variable names the folder of the built test programs. Without the probe
    // there is nothing to start, and runningOwnerIsHidden looks for the same path again to tell a
    // skip from a failure.
    const QString probe = qEnvironmentVariable("KELDANE_TEST_BIN") + "/probe_recoveryowner";
    if (!QFileInfo::exists(probe))
        return QString();
    owner.start(probe, {});
    // Output can arrive in pieces, so reading goes on until two line ends are in or no data comes
    // for 20 seconds. waitForReadyRead also returns false once the process has ended, which stops
    // the loop early.
    QByteArray output;
    while (output.count('\n') < 2 && owner.waitForReadyRead(20000))
        output += owner.readAllStandardOutput();
    // Two complete lines split into three parts, the last being whatever follows the second line
    // end. Demanding more than two parts therefore rejects a path that was cut off halfway; the
    // path is the second line, at index 1.
    const QList<QByteArray> lines = output.split('\n');
    return lines.size() > 2 ? QString::fromLocal8Bit(lines.at(1)) : QString();
}

} // namespace

// QtTest runs the private slots in order of declaration on one object. A test fills no members for
// the next one; what they have in common is the recovery root on disk.
class RecoveryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QStandardPaths builds per-application folders from these two names, so they are set once
        // before a test constructs its first Document.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }
    // What one test leaves in the recovery root is gone before the next.
    void cleanup() { QDir(Canvas::recoveryRoot()).removeRecursively(); }

    // autosave
    void writesCopyAndRecordOncePerRevision();
    // A slot ending in _data fills the table for the slot of the same name, which then runs once
    // per row. cleanup runs after each row too, so rows don't see each other's folders.
    void openEditsWriteNothing_data();
    void openEditsWriteNothing();
    void cleanDocumentWritesNothing_data();
    void cleanDocumentWritesNothing();
    void noRecoveryFolder();
    void unusableRecoveryRoot();
    void failedWriteStopsOpenAndSwitch_data();
    void failedWriteStopsOpenAndSwitch();
    void saveRemovesTheCopy();
    void openAfterEditing();
    void tabsKeepTheirCopies();
    void timerWritesOnThePool();
    void timerFailureIsReported();

    // the folder's life
    void cleanEndRemovesAnEmptyFolder_data();
    void cleanEndRemovesAnEmptyFolder();

    // recoveries
    void recordForms_data();
    void recordForms();
    void ignoredFolderAndCopies_data();
    void ignoredFolderAndCopies();
    void copiesNewestFirst();
    void runningOwnerIsHidden_data();
    void runningOwnerIsHidden();
    void endedFoldersAreTidied_data();
    void endedFoldersAreTidied();

    // restoreRecovery
    void restoreGivesAnUnsavedTab();
    void restoreBesideEditedWork();
    void restoreOfUnlistedPath_data();
    void restoreOfUnlistedPath();
    void restoreOfBrokenCopy();

private:
    // As a member it is constructed before initTestCase and destroyed after the last test, so it
    // spans the whole run.
    TestSupport::TempEnvironment m_env;
};

// Covers the basic write: the pair on disk, the form of the record, a copy that reads back as a
// project, and no second write while the revision stands still.
void RecoveryTest::writesCopyAndRecordOncePerRevision()
{
    Document doc;
    doc.newDocument(40, 30, Qt::green);
    QVERIFY(!doc.addLayer("上").isEmpty());
    QVERIFY(doc.isDirty());
    // Calling autosave directly writes before it returns, so the files can be checked on the next
    // line without running the event loop.
    QVERIFY(doc.autosave());
    QVERIFY(QFile::exists(copyOf(doc)));

    QFile record(recordOf(doc));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(record.readAll()).object();
    // QJsonObject returns its keys sorted, so this compares the full set of fields and fails if
    // one is added as well as if one goes.
    QCOMPARE(object.keys(), QStringList({"original", "title", "updated"}));
    // The original path is present but empty for a project that has never been saved;
    // saveRemovesTheCopy shows it filled in.
    QCOMPARE(object.value("original").toString(), QString());
    QCOMPARE(object.value("title").toString(), QStringLiteral("無題"));
    const QString updated = object.value("updated").toString();
    // The record holds UTC with milliseconds and a trailing Z, such as 2026-01-02T03:04:05.006Z.
    // The listing reports local time to the second instead, which recordForms checks.
    QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)").match(updated).hasMatch(),
             qPrintable(updated));

    // The copy is a complete project of the unsaved work.
    Document reader;
    QString error;
    QVERIFY2(reader.readProjectPackage(copyOf(doc), &error), qPrintable(error));
    QCOMPARE(reader.layerCount(), 2);
    QCOMPARE(reader.canvasSize(), QSize(40, 30));

    // Nothing new to write at the same revision: two calls without a change write once.
    QVERIFY(QFile::remove(copyOf(doc)));
    // With the copy deleted, a write would show as a new file. The call still reports success and
    // leaves the gap, so the decision rests on the revision and not on whether the file is there.
    QVERIFY(doc.autosave());
    QVERIFY(!QFile::exists(copyOf(doc)));
    doc.addLayer("もう一枚");
    QVERIFY(doc.autosave());
    QVERIFY(QFile::exists(copyOf(doc)));
}

void RecoveryTest::openEditsWriteNothing_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("brush stroke") << "stroke";
    QTest::newRow("liquify stroke") << "liquify";
    QTest::newRow("layer move") << "move";
    QTest::newRow("adjustment preview") << "preview";
    QTest::newRow("compound step") << "compound";
}

// While an edit is open autosave reports success but holds the write back, so a half-finished
// state never reaches the copy. Success with nothing written has to stay silent, which the empty
// notice spy confirms at the end.
void RecoveryTest::openEditsWriteNothing()
{
    QFETCH(QString, edit);
    Document doc;
    doc.newDocument(40, 30, Qt::white);
    doc.addLayer("描く", Qt::gray);
    QVERIFY(doc.isDirty());
    QSignalSpy notices(&doc, &Document::notice);
    openEdit(doc, edit);
    QVERIFY(doc.autosave());
    // The second call makes sure that the first one didn't quietly mark the revision as written or
    // end the edit.
    QVERIFY(doc.autosave());
    QVERIFY(!QFile::exists(copyOf(doc)));
    QVERIFY(!QFile::exists(recordOf(doc)));

    // Written at the first call after the edit has ended, with what it did.
    closeEdit(doc, edit);
    // Taken after the edit has closed, because closing may itself raise the revision. The
    // comparison at the end then shows that autosaving alone doesn't count as a change.
    const int revision = doc.currentRevision();
    QVERIFY(doc.autosave());
    QVERIFY(QFile::exists(copyOf(doc)));
    QVERIFY(QFile::exists(recordOf(doc)));
    QVERIFY(notices.isEmpty());
    Document reader;
    QVERIFY(reader.readProjectPackage(copyOf(doc)));
    QCOMPARE(reader.layerCount(), doc.layerCount());
    // Pixels and position are compared separately, since a layer keeps its offset in x and y
    // beside the image. The move row would pass on the images alone even if the new offset were
    // lost.
    for (int i = 0; i < doc.layerCount(); ++i) {
        QCOMPARE(reader.layerList().at(i).image, doc.layerList().at(i).image);
        QCOMPARE(QPoint(reader.layerList().at(i).x, reader.layerList().at(i).y),
                 QPoint(doc.layerList().at(i).x, doc.layerList().at(i).y));
    }
    QCOMPARE(doc.currentRevision(), revision);
}

void RecoveryTest::cleanDocumentWritesNothing_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("with a recovery folder") << true;
    QTest::newRow("without a recovery folder") << false;
}

// A clean document counts as success with nothing to write, even where there is no folder to write
// to. The missing folder matters only once there is work to keep, as noRecoveryFolder shows.
void RecoveryTest::cleanDocumentWritesNothing()
{
    QFETCH(bool, folder);
    QTemporaryDir dir;
    const QString project = dir.filePath("作品.kelx");
    writeProject(project, Qt::blue, Qt::red);

    Document doc;
    // Read before the field is cleared: the folder itself stays on disk, and its contents are
    // checked at the end in both rows.
    const QString ownFolder = doc.recoveryFolder();
    if (!folder)
        DocumentTestAccess::recoveryDir(doc).clear();
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.autosave()); // a blank document
    QVERIFY(doc.open(QUrl::fromLocalFile(project)));
    // Opening a project sends a notice of its own, which must not be counted against the calls
    // that follow.
    notices.clear();
    QVERIFY(doc.autosave()); // a project as it was opened
    doc.startAutosave();
    // Checked straight after the tick, so no write was even started.
    QVERIFY(!doc.autosavePending());
    QVERIFY(notices.isEmpty());
    // The lock file is there because the document is still alive. Anything beside it, hidden files
    // included, would be a write that shouldn't have happened.
    QCOMPARE(QDir(ownFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"session.lock"}));
}

// Having no folder at all is treated differently from a failed write: open still goes ahead here,
// while failedWriteStopsOpenAndSwitch expects it to refuse.
void RecoveryTest::noRecoveryFolder()
{
    QTemporaryDir dir;
    const QString project = dir.filePath("他.kelx");
    writeProject(project, Qt::blue, Qt::red);

    Document doc;
    doc.newDocument(32, 24);
    doc.addLayer();
    // Clears the document's own note of its folder, through test access, after the edit has made
    // it dirty. The next write then has work but no place for it.
    DocumentTestAccess::recoveryDir(doc).clear();
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.autosave());
    QCOMPARE(texts(notices), QStringList({kNoPlace}));
    // A failure keeps saying so, at every call and every tick.
    QVERIFY(!doc.autosave());
    doc.startAutosave();
    // Two direct calls and one tick make three notices. The tick's notice is already there without
    // running the event loop, so this failure is found before any work goes to the pool.
    QCOMPARE(texts(notices), QStringList({kNoPlace, kNoPlace, kNoPlace}));

    // There is nowhere to keep the work, so the user is told and open goes ahead.
    notices.clear();
    QVERIFY(doc.open(QUrl::fromLocalFile(project)));
    QCOMPARE(doc.layerCount(), 2);
    QCOMPARE(doc.currentFilePath(), project);
    // The order matters: the warning about the work comes before the message that the other
    // project was opened.
    QCOMPARE(texts(notices), QStringList({kNoPlace, QStringLiteral("「他」を開きました")}));
}

void RecoveryTest::unusableRecoveryRoot()
{
    // A file where the recovery root should be: no document can make its folder.
    const QString root = Canvas::recoveryRoot();
    // An existing root is moved out of the way rather than deleted, and moved back at the end, so
    // that other folders in it survive.
    const QString aside = root + ".aside";
    QVERIFY(!QFileInfo::exists(root) || QDir().rename(root, aside));
    QVERIFY(writeFileBytes(root, "not a folder"));
    {
        // The inner block ends the document before the file is removed and the root put back, so
        // its destructor also runs with the unusable root in place.
        Document doc;
        QVERIFY(doc.recoveryFolder().isEmpty());
        QVERIFY(doc.autosave()); // nothing to write yet
        doc.newDocument(32, 24);
        doc.addLayer();
        QSignalSpy notices(&doc, &Document::notice);
        QVERIFY(!doc.autosave());
        QCOMPARE(texts(notices), QStringList({kNoPlace}));
        // Listing has to cope with a root that isn't a folder and simply gives an empty list.
        QVERIFY(doc.recoveries().isEmpty());
    }
    QVERIFY(QFile::remove(root));
    QVERIFY(!QFileInfo::exists(aside) || QDir().rename(aside, root));
}

void RecoveryTest::failedWriteStopsOpenAndSwitch_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("copyWritten");
    // The last column shows the order of the two writes. A blocked copy leaves nothing, while a
    // blocked record is noticed only after the copy has been written.
    QTest::newRow("recovery copy") << ".kelx" << QStringLiteral("自動保存に失敗しました：") << false;
    QTest::newRow("recovery record") << ".json" << QStringLiteral("復旧情報を保存できません：") << true;
}

// A failed write must keep the user's edits in place, so open and switchTab, which would leave the
// current tab, refuse and report the same failure.
void RecoveryTest::failedWriteStopsOpenAndSwitch()
{
    QFETCH(QString, blocked);
    QFETCH(QString, prefix);
    QFETCH(bool, copyWritten);
    QTemporaryDir dir;
    const QString project = dir.filePath("他.kelx");
    writeProject(project, Qt::blue, Qt::red);

    Document doc;
    doc.newDocument(20, 20);
    // The second tab, at index 1, becomes the current one. Its 10 by 10 canvas differs from the
    // first tab's 20 by 20 and the project's 12 by 8, so the later size check tells which is
    // showing.
    doc.newTab(10, 10);
    doc.addLayer("描いた", Qt::darkGreen);
    // A folder where the file should go makes every write of it fail.
    QVERIFY(QDir().mkpath(doc.recoveryFolder() + "/" + doc.currentRecoveryId() + blocked));
    QSignalSpy notices(&doc, &Document::notice);

    // The second round shows that a failure isn't remembered as written: the same revision is
    // tried and reported again. The text must be longer than the prefix, so a reason has to follow
    // it.
    for (int call = 0; call < 2; ++call) {
        QVERIFY(!doc.autosave());
        QCOMPARE(notices.size(), call + 1);
        const QString text = notices.last().first().toString();
        QVERIFY2(text.startsWith(prefix) && text.size() > prefix.size(), qPrintable(text));
    }
    // isFile is needed because in the first row something does exist at the copy's path, namely
    // the blocking folder.
    QCOMPARE(QFileInfo(copyOf(doc)).isFile(), copyWritten);

    notices.clear();
    QVERIFY(!doc.open(QUrl::fromLocalFile(project)));
    QVERIFY(!doc.switchTab(0));
    // One notice for each refused call, with no success message from either.
    QCOMPARE(notices.size(), 2);
    for (const QString &text : texts(notices))
        QVERIFY2(text.startsWith(prefix), qPrintable(text));
    // The edits stay where they were.
    QCOMPARE(doc.currentTabIndex(), 1);
    QCOMPARE(doc.layerCount(), 2);
    QCOMPARE(doc.canvasSize(), QSize(10, 10));
    QVERIFY(doc.currentFilePath().isEmpty());
    QVERIFY(doc.isDirty());
}

// Once the work is in a real project the recovery pair is redundant and goes at save. The next
// change starts a new pair, whose record now names that project.
void RecoveryTest::saveRemovesTheCopy()
{
    QTemporaryDir dir;
    Document doc;
    doc.newDocument(32, 24);
    doc.addLayer();
    QVERIFY(doc.autosave());
    QVERIFY(QFile::exists(copyOf(doc)));
    QVERIFY(doc.save(QUrl::fromLocalFile(dir.filePath("作品.kelx"))));
    QVERIFY(!QFile::exists(copyOf(doc)));
    QVERIFY(!QFile::exists(recordOf(doc)));
    QVERIFY(!doc.isDirty());

    // Nothing is written until the next change.
    QVERIFY(doc.autosave());
    QVERIFY(!QFile::exists(copyOf(doc)));
    doc.addLayer();
    QVERIFY(doc.autosave());
    QVERIFY(QFile::exists(copyOf(doc)));
    QFile record(recordOf(doc));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(record.readAll()).object();
    QCOMPARE(object.value("original").toString(), dir.filePath("作品.kelx"));
    // The title is the file name without its suffix, in place of the default used for a project
    // that was never saved.
    QCOMPARE(object.value("title").toString(), QStringLiteral("作品"));
}

void RecoveryTest::openAfterEditing()
{
    // Unsaved work is written to the recovery folder before open replaces it, so opening another
    // project after an edit goes ahead.
    QTemporaryDir dir;
    const QString other = dir.filePath("other.kelx");
    writeProject(other, Qt::blue, Qt::red);
    Document doc;
    doc.newDocument(32, 24);
    doc.addLayer();
    // Stored before open, since copyOf afterwards would describe whatever project is then current.
    const QString unsaved = copyOf(doc);
    QVERIFY(doc.open(QUrl::fromLocalFile(other)));
    QCOMPARE(doc.canvasSize(), QSize(12, 8));
    QVERIFY(QFile::exists(unsaved));
    Document reader;
    QVERIFY(reader.readProjectPackage(unsaved));
    QCOMPARE(reader.canvasSize(), QSize(32, 24));
    QCOMPARE(reader.layerCount(), 2);
}

void RecoveryTest::tabsKeepTheirCopies()
{
    // The document keeps one autosaved revision for the current tab; each tab change writes the tab
    // that is left, so every tab's copy holds its latest state.
    Document doc;
    doc.newDocument(10, 10, Qt::white);
    doc.addLayer("一", Qt::red);
    // Each path is taken while its tab is current, because the ids aren't reachable by tab index
    // here.
    const QString first = copyOf(doc);
    doc.newTab(8, 8, Qt::white);
    const QString second = copyOf(doc);
    doc.addLayer("二", Qt::blue);
    // Leaving the second tab writes it with two layers. The first tab then gains a third layer,
    // and the next switch must write it again even though a copy of it exists already.
    QVERIFY(doc.switchTab(0));
    doc.addLayer("三", Qt::green);
    QVERIFY(doc.switchTab(1));
    QVERIFY(doc.switchTab(0));
    QVERIFY(doc.autosave());

    Document reader;
    QVERIFY(reader.readProjectPackage(first));
    // The background plus the layers added before and after the first switch make three. An older
    // copy would give two, and the green pixel confirms that the newest layer is on top.
    QCOMPARE(reader.layerCount(), 3);
    QCOMPARE(pixelOf(reader, 2), QColor(Qt::green).rgba());
    QVERIFY(reader.readProjectPackage(second));
    QCOMPARE(reader.layerCount(), 2);
    QCOMPARE(pixelOf(reader, 1), QColor(Qt::blue).rgba());

    // Closing a tab deletes its pair and only that.
    QVERIFY(doc.closeTab(1));
    QVERIFY(!QFile::exists(second));
    QVERIFY(!QFile::exists(QString(second).replace(".kelx", ".json")));
    QVERIFY(QFile::exists(first));
}

// Follows startAutosave, which writes in the background, through its overlaps with further edits,
// a second tick, a direct autosave and a save.
void RecoveryTest::timerWritesOnThePool()
{
    QTemporaryDir dir;
    Document doc;
    doc.newDocument(64, 48, Qt::white);
    doc.addLayer("一", Qt::red);
    // Kept to show that the document moved on past the revision handed to the writer.
    const int written = doc.currentRevision();
    doc.startAutosave();
    QVERIFY(doc.autosavePending());
    // The document goes on changing while the copy is written; the copy holds the state of the tick.
    doc.addLayer("二", Qt::blue);
    // This tick falls while a write is pending and has to be dropped. Had it written as well, the
    // copy would hold three layers instead of the two checked below.
    doc.startAutosave(); // one write at a time
    // QTRY_VERIFY runs the event loop while it waits, so a result delivered to this thread can be
    // handled; a plain busy loop wouldn't allow that.
    QTRY_VERIFY(!doc.autosavePending());
    Document reader;
    QVERIFY(reader.readProjectPackage(copyOf(doc)));
    QCOMPARE(reader.layerCount(), 2);
    QVERIFY(doc.currentRevision() > written);

    // The change made meanwhile is still to write.
    QVERIFY(QFile::remove(recordOf(doc)));
    QVERIFY(doc.autosave());
    QVERIFY(reader.readProjectPackage(copyOf(doc)));
    QCOMPARE(reader.layerCount(), 3);
    QVERIFY(QFile::exists(recordOf(doc)));

    // A direct call waits for a running tick instead of writing beside it.
    doc.addLayer("三", Qt::green);
    doc.startAutosave();
    QVERIFY(doc.autosave());
    QVERIFY(!doc.autosavePending());
    QVERIFY(reader.readProjectPackage(copyOf(doc)));
    // Background plus three added layers. After waiting for the tick, autosave still answers for
    // the current state.
    QCOMPARE(reader.layerCount(), 4);

    // A save right after a tick leaves no copy behind: the tick's write ends before the copy goes.
    doc.addLayer("四", Qt::yellow);
    doc.startAutosave();
    QVERIFY(doc.save(QUrl::fromLocalFile(dir.filePath("保存.kelx"))));
    QVERIFY(!doc.autosavePending());
    // Gives the event loop a moment, so that a late write or completion would show up as a file
    // before the checks.
    QTest::qWait(50);
    QVERIFY(!QFile::exists(copyOf(doc)));
    QVERIFY(!QFile::exists(recordOf(doc)));
}

void RecoveryTest::timerFailureIsReported()
{
    Document doc;
    doc.newDocument(32, 24);
    doc.addLayer();
    // A folder at the copy's own path makes the write fail on the pool, where the failure can't be
    // returned to a caller and has to arrive later as a notice.
    QVERIFY(QDir().mkpath(copyOf(doc)));
    QSignalSpy notices(&doc, &Document::notice);
    doc.startAutosave();
    QTRY_COMPARE(notices.size(), 1);
    QVERIFY(!doc.autosavePending());
    QVERIFY(notices.first().first().toString().startsWith(QStringLiteral("自動保存に失敗しました：")));
    // Nothing counts as written: the next tick tries again.
    doc.startAutosave();
    QTRY_COMPARE(notices.size(), 2);
}

// The folder is kept only while it holds something to recover: saving and closing the tab both
// delete the pair, which leaves it as empty as if nothing had changed.
void RecoveryTest::cleanEndRemovesAnEmptyFolder_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<bool>("kept");
    QTest::newRow("never changed") << "none" << false;
    QTest::newRow("autosaved") << "autosaved" << true;
    QTest::newRow("autosaved, then saved") << "saved" << false;
    QTest::newRow("autosaved, then the tab closed") << "closed" << false;
}

void RecoveryTest::cleanEndRemovesAnEmptyFolder()
{
    QFETCH(QString, work);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    QString folder;
    QString copy;
    {
        // The inner block is the run: its end destroys the document, as a normal quit would. The
        // folder and copy paths are stored outside because they are examined after that.
        Document doc;
        doc.newDocument(32, 24);
        folder = doc.recoveryFolder();
        if (work != "none") {
            doc.addLayer();
            QVERIFY(doc.autosave());
            copy = copyOf(doc);
        }
        if (work == "saved")
            QVERIFY(doc.save(QUrl::fromLocalFile(dir.filePath("p.kelx"))));
        if (work == "closed")
            QVERIFY(doc.closeTab(0));
    }
    QCOMPARE(QFileInfo(folder).isDir(), kept);
    if (kept) {
        // The copy outlives the run and is offered, its lock gone with the document.
        QVERIFY(!QFileInfo::exists(folder + "/session.lock"));
        // A second document is needed because a document never lists its own folder.
        Document later;
        QVERIFY(listed(later.recoveries(), copy));
    }
}

// The record is optional extra information. In the rows marked false it is unusable, and the entry
// then has to do with what the copy itself tells.
void RecoveryTest::recordForms_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("read");
    QTest::newRow("as written") << "valid" << true;
    QTest::newRow("65535 bytes") << "65535" << true;
    QTest::newRow("missing (killed between the two writes)") << "missing" << false;
    QTest::newRow("broken JSON") << "broken" << false;
    QTest::newRow("JSON array") << "array" << false;
    QTest::newRow("65536 bytes") << "65536" << false;
    QTest::newRow("a link to a good record") << "link" << false;
    QTest::newRow("a folder") << "folder" << false;
}

// Plants a copy with one form of record, then checks the entry field by field and restores from
// it. The "missing" form matches no branch below, so no record is written.
void RecoveryTest::recordForms()
{
    QFETCH(QString, form);
    QFETCH(bool, read);
    const QString folder = endedFolder();
    const QString id = newId();
    const QString copy = folder + "/" + id + ".kelx";
    const QString record = folder + "/" + id + ".json";
    writeProject(copy, Qt::blue, Qt::red);
    const QByteArray good = R"({"original": "/work/作品.kelx", "title": "作品", "updated": "2026-01-02T03:04:05.006Z"})";
    QTemporaryDir elsewhere;
    if (form == "valid") {
        QVERIFY(writeFileBytes(record, good));
    } else if (form == "65535" || form == "65536") {
        QByteArray padded = good;
        // Spaces after the opening brace keep the JSON valid while bringing it to an exact size.
        // For the 65535 row the padding is 65535 less the length of the good record, so the two
        // size rows differ by one byte around the limit.
        padded.insert(1, QByteArray(form.toInt() - good.size(), ' '));
        QVERIFY(writeFileBytes(record, padded));
    } else if (form == "broken") {
        QVERIFY(writeFileBytes(record, "{\"title\": \"作"));
    } else if (form == "array") {
        QVERIFY(writeFileBytes(record, "[1, 2]"));
    } else if (form == "link") {
        // The target is a perfectly good record outside the folder, so only its being a link can
        // be the reason for not reading it.
        QVERIFY(writeFileBytes(elsewhere.filePath("r.json"), good));
        QVERIFY(QFile::link(elsewhere.filePath("r.json"), record));
    } else if (form == "folder") {
        QVERIFY(QDir().mkpath(record));
    }
    // Set last, after the files are in place. The time differs from the one in the record so that
    // the source of "updated" is plain, and its 800 milliseconds show that seconds are cut off,
    // not rounded up to 08.
    QVERIFY(setModified(copy, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 800))));

    Document doc;
    const QVariantMap entry = entryFor(doc.recoveries(), copy);
    QVERIFY(!entry.isEmpty());
    // QVariantMap keeps its keys sorted, so these lists are in alphabetical order.
    QStringList keys = read ? QStringList({"file", "original", "title", "updated"}) : QStringList({"file", "updated"});
    QCOMPARE(entry.keys(), keys);
    QCOMPARE(entry.value("file").toString(), QFileInfo(copy).absoluteFilePath());
    // The copy's own time replaces the record's, in local time to the second.
    QCOMPARE(entry.value("updated").toString(), QStringLiteral("2026-03-04T05:06:07"));
    if (read) {
        QCOMPARE(entry.value("title").toString(), QStringLiteral("作品"));
        QCOMPARE(entry.value("original").toString(), QStringLiteral("/work/作品.kelx"));
    }
    // Whatever the record, the copy is restorable.
    QVERIFY(doc.restoreRecovery(entry.value("file").toString()));
    QCOMPARE(doc.layerCount(), 2);
}

void RecoveryTest::ignoredFolderAndCopies_data()
{
    QTest::addColumn<QString>("plant");
    QTest::newRow("upper-case folder name") << "upper folder";
    QTest::newRow("31-digit folder name") << "short folder";
    QTest::newRow("folder with braces and hyphens") << "uuid folder";
    QTest::newRow("folder that is a link") << "linked folder";
    QTest::newRow("upper-case copy name") << "upper copy";
    QTest::newRow("upper-case suffix") << "upper suffix";
    QTest::newRow("copy that is a link") << "linked copy";
    QTest::newRow("copy with a longer name") << "long copy";
    QTest::newRow("our own folder") << "own folder";
}

// Names that don't have the exact form, links, and the document's own folder must be neither
// offered nor deleted. Each row plants one such case next to a good copy.
void RecoveryTest::ignoredFolderAndCopies()
{
    QFETCH(QString, plant);
    const QString root = Canvas::recoveryRoot();
    QTemporaryDir outside;
    Document doc;

    // A good copy beside every planted one is always listed.
    const QString good = endedFolder() + "/" + newId() + ".kelx";
    writeProject(good, Qt::white, Qt::black);

    // Left empty by the rows that only rename the folder or vary the copy; the block below then
    // builds the path. The linked and own folder rows set it themselves.
    QString ignored;
    QString folder = endedFolder();
    const QString id = newId();
    if (plant == "upper folder") {
        const QString upper = root + "/" + id.toUpper();
        QVERIFY(QDir().rename(folder, upper));
        folder = upper;
    } else if (plant == "short folder") {
        // The id has 32 digits, so taking 31 gives a name that is valid but for its length.
        const QString shortName = root + "/" + id.left(31);
        QVERIFY(QDir().rename(folder, shortName));
        folder = shortName;
    } else if (plant == "uuid folder") {
        const QString braces = root + "/" + QUuid::createUuid().toString();
        QVERIFY(QDir().rename(folder, braces));
        folder = braces;
    } else if (plant == "linked folder") {
        // The real folder has to go first, as a link can't be made over an existing name. The copy
        // is then written to the target, so it is reachable through the link and still must not be
        // offered.
        QVERIFY(QDir().rmdir(folder));
        QVERIFY(QFile::link(outside.path(), folder));
        writeProject(outside.filePath(id + ".kelx"), Qt::blue, Qt::red);
        ignored = folder + "/" + id + ".kelx";
    } else if (plant == "own folder") {
        // A new layer makes the blank document dirty; without it autosave would write nothing and
        // there would be no copy to ignore.
        doc.addLayer();
        QVERIFY(doc.autosave());
        ignored = copyOf(doc);
    }
    if (ignored.isEmpty()) {
        QString name = id + ".kelx";
        if (plant == "upper copy")
            name = id.toUpper() + ".kelx";
        else if (plant == "upper suffix")
            name = id + ".KELX";
        else if (plant == "long copy")
            name = id + "0.kelx";
        ignored = folder + "/" + name;
        if (plant == "linked copy") {
            writeProject(outside.filePath("target.kelx"), Qt::blue, Qt::red);
            QVERIFY(QFile::link(outside.filePath("target.kelx"), ignored));
        } else {
            writeProject(ignored, Qt::blue, Qt::red);
        }
    }

    const QVariantList list = doc.recoveries();
    QVERIFY(listed(list, good));
    // Compares by folder rather than by the one file, so a planted copy listed under a different
    // file name is caught as well.
    for (const QVariant &entry : list)
        QVERIFY2(!entry.toMap().value("file").toString().startsWith(QFileInfo(ignored).absolutePath()),
                 qPrintable(entry.toMap().value("file").toString()));
    // Nothing was removed from what is ignored.
    QVERIFY(QFileInfo::exists(ignored));
    if (plant == "linked folder")
        QVERIFY(QFileInfo(folder).isSymLink());
}

// The order comes from the modification time of the copies and not from their names or the order
// of creation.
void RecoveryTest::copiesNewestFirst()
{
    const QString folder = endedFolder();
    QStringList copies;
    for (int i = 0; i < 3; ++i) {
        copies.append(folder + "/" + newId() + ".kelx");
        writeProject(copies.last(), Qt::blue, QColor(i * 60, 0, 0));
    }
    // Modification times out of the order of writing: 1 newest, then 2, then 0.
    const QDateTime base(QDate(2026, 1, 1), QTime(12, 0));
    QVERIFY(setModified(copies[0], base));
    QVERIFY(setModified(copies[1], base.addSecs(120)));
    // The times are 12:00, 12:02 and 12:01 for copies 0, 1 and 2. Newest first therefore gives 1,
    // 2, 0, which matches neither the order of writing nor its reverse.
    QVERIFY(setModified(copies[2], base.addSecs(60)));

    Document doc;
    QStringList order;
    for (const QVariant &entry : doc.recoveries()) {
        const QString file = entry.toMap().value("file").toString();
        // Only this folder's entries count, so anything else in the root can't disturb the order.
        if (file.startsWith(folder))
            order.append(file);
    }
    QCOMPARE(order, QStringList({copies[1], copies[2], copies[0]}));
}

void RecoveryTest::runningOwnerIsHidden_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("owner quits") << false;
    QTest::newRow("owner is killed") << true;
}

// Uses a second process, since the lock has to belong to another running program. While that runs,
// its copy is neither listed nor restorable; once it has ended, however it ended, both work.
void RecoveryTest::runningOwnerIsHidden()
{
    QFETCH(bool, killed);
    QProcess owner;
    const QString copy = startOwner(owner);
    // Skips only when the probe isn't there. If it exists but gave no path, the test goes on and
    // fails at the next check with the probe's error output.
    if (copy.isEmpty() && !QFileInfo::exists(qEnvironmentVariable("KELDANE_TEST_BIN") + "/probe_recoveryowner"))
        QSKIP("probe_recoveryowner not built");
    QVERIFY2(QFileInfo(copy).isFile(), owner.readAllStandardError().constData());

    Document doc;
    QVERIFY(!listed(doc.recoveries(), copy));
    QVERIFY(!doc.restoreRecovery(copy));
    // Neither the listing nor the refused restore may touch a running owner's files.
    QVERIFY(QFileInfo(copy).isFile());

    if (killed) {
        // kill ends the process without letting it clean up, so the lock file stays and must be
        // recognised as belonging to nobody.
        owner.kill();
    } else {
        owner.write("quit\n");
        // Closing the channel after the line sends the data and then the end of input, so the
        // probe isn't left waiting for more.
        owner.closeWriteChannel();
    }
    QVERIFY(owner.waitForFinished(20000));
    QCOMPARE(owner.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
    // Quitting removed the lock file, killing left it behind: either way the owner has ended.
    QCOMPARE(QFileInfo::exists(QFileInfo(copy).absolutePath() + "/session.lock"), killed);

    // The same document now finds the copy, so the list is read afresh from disk on each call.
    const QVariantMap entry = entryFor(doc.recoveries(), copy);
    QCOMPARE(entry.value("title").toString(), QStringLiteral("無題"));
    QVERIFY(doc.restoreRecovery(copy));
    QCOMPARE(doc.layerCount(), 2);
    QCOMPARE(pixelOf(doc, 1), QColor(240, 30, 30).rgba());
}

void RecoveryTest::endedFoldersAreTidied_data()
{
    // Files planted in an ended folder ("C" is a copy, "R" its record, named by one id), what is
    // left of them afterwards, and whether the folder is left.
    QTest::addColumn<QStringList>("planted");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<bool>("folderLeft");
    QTest::newRow("nothing at all (a clean end before this version)") << QStringList() << QStringList() << false;
    QTest::newRow("a lock left by a killed run") << QStringList({"session.lock"}) << QStringList() << false;
    QTest::newRow("a lock a killed run left without its name, beside a copy")
        << QStringList({"empty:session.lock", "C", "R"}) << QStringList({"C", "R"}) << true;
    QTest::newRow("a record whose copy went") << QStringList({"R"}) << QStringList() << false;
    QTest::newRow("leftovers of interrupted writes")
        << QStringList({"C.QwErTy", "R.abcdef"}) << QStringList() << false;
    QTest::newRow("a copy with its record and a leftover")
        << QStringList({"C", "R", "C.XYZabc"}) << QStringList({"C", "R"}) << true;
    QTest::newRow("a copy without its record") << QStringList({"C"}) << QStringList({"C"}) << true;
    QTest::newRow("somebody else's file") << QStringList({"notes.txt"}) << QStringList({"notes.txt"}) << true;
    QTest::newRow("leftover-like names that are not ours")
        << QStringList({"C.QwEr1y", "C.QwErTyU", "other.kelx.QwErTy", "C.QwErTy.kelx"})
        << QStringList({"C.QwEr1y", "C.QwErTyU", "other.kelx.QwErTy", "C.QwErTy.kelx"}) << true;
    QTest::newRow("a leftover that is a link") << QStringList({"link:C.QwErTy"}) << QStringList({"C.QwErTy"}) << true;
}

// Listing also cleans up: it removes what an ended run can't use any more, and the folder too if
// nothing is left. Copies and files of unknown origin have to stay, and they keep their folder.
void RecoveryTest::endedFoldersAreTidied()
{
    QFETCH(QStringList, planted);
    QFETCH(QStringList, left);
    QFETCH(bool, folderLeft);
    const QString folder = endedFolder();
    const QString id = newId();
    QTemporaryDir outside;
    // Turns the table's shorthand into real names by replacing only the first letter: "C.QwErTy"
    // becomes the id followed by ".kelx.QwErTy", and "R" the id followed by ".json". Names that
    // start otherwise, such as "notes.txt", pass through.
    auto named = [&](QString name) {
        if (name.startsWith("C"))
            name.replace(0, 1, id + ".kelx");
        else if (name.startsWith("R"))
            name.replace(0, 1, id + ".json");
        return name;
    };
    for (const QString &plant : planted) {
        if (plant.startsWith("link:")) {
            // The target lies outside the folder, so the last check can tell whether it was left
            // alone.
            QVERIFY(writeFileBytes(outside.filePath("t"), "x"));
            QVERIFY(QFile::link(outside.filePath("t"), folder + "/" + named(plant.mid(5))));
        } else if (plant == "C") {
            writeProject(folder + "/" + named(plant), Qt::blue, Qt::red);
        } else if (plant == "empty:session.lock") {
            QFile lock(folder + "/session.lock");
            QVERIFY(lock.open(QIODevice::WriteOnly));
            // An empty lock names no process to look up, which leaves its age to judge it by. It
            // is set a minute back so that it doesn't pass for one just being created.
            QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        } else if (plant == "session.lock") {
            // What QLockFile leaves: pid, program and host of a process that no longer runs.
            QVERIFY(writeFileBytes(folder + "/session.lock", "999999999\nMimbrelCanvas\n" + QSysInfo::machineHostName().toUtf8()
                                                     + "\n"));
        } else {
            QVERIFY(writeFileBytes(folder + "/" + named(plant), "{}"));
        }
    }

    Document doc;
    // This call does the tidying, so the folder is examined only afterwards.
    const QVariantList list = doc.recoveries();
    QCOMPARE(QFileInfo(folder).isDir(), folderLeft);
    QStringList expected;
    for (const QString &name : left)
        expected.append(named(name));
    expected.sort();
    // Hidden and System are included so that nothing left behind escapes the comparison; on Unix,
    // System also brings in links whose target is gone. If the folder was removed, the list is
    // empty, as those rows expect.
    QStringList found = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    found.sort();
    QCOMPARE(found, expected);
    QCOMPARE(listed(list, folder + "/" + id + ".kelx"), left.contains("C"));
    QVERIFY(QFileInfo(outside.filePath("t")).exists() || !planted.contains("link:C.QwErTy"));
}

// A restored copy becomes unsaved work without a file of its own. The recovery copy is only a
// source: it isn't locked, changed or taken over as the place to save.
void RecoveryTest::restoreGivesAnUnsavedTab()
{
    const QString folder = endedFolder();
    const QString id = newId();
    const QString copy = folder + "/" + id + ".kelx";
    writeProject(copy, QColor(10, 20, 30), QColor(200, 100, 50));
    QVERIFY(writeFileBytes(folder + "/" + id + ".json", R"({"original": "", "title": "無題", "updated": "2026-01-01T00:00:00.000Z"})"));
    const QByteArray before = digestOf(copy);

    Document doc;
    // Declared after doc and therefore destroyed before it, while a project saved in it would
    // still be open. That is why the tab is closed at the end.
    QTemporaryDir dir;
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy files(&doc, &Document::fileChanged);
    QSignalSpy history(&doc, &Document::historyChanged);
    QSignalSpy tabs(&doc, &Document::tabsChanged);
    QVERIFY(doc.restoreRecovery(copy));

    // The untouched blank tab took it.
    QCOMPARE(doc.tabs().size(), 1);
    QCOMPARE(doc.layerCount(), 2);
    QCOMPARE(pixelOf(doc, 0), QColor(10, 20, 30).rgba());
    QCOMPARE(pixelOf(doc, 1), QColor(200, 100, 50).rgba());
    // The path stays empty so that a plain save can't write back into the recovery folder.
    QVERIFY(doc.currentFilePath().isEmpty());
    QVERIFY(doc.currentLinkTarget().isEmpty());
    QCOMPARE(doc.title(), QStringLiteral("無題"));
    QVERIFY(doc.isDirty());
    QVERIFY(doc.tabDirty(0));
    QVERIFY(doc.projectSafety().path().isEmpty());
    QVERIFY(!QFileInfo::exists(TestSupport::lockFileOf(copy)));
    QVERIFY(!TestSupport::lockHeld(copy));
    QCOMPARE(notices.last().first().toString(), kRestored);
    QVERIFY(!files.isEmpty());
    QVERIFY(!history.isEmpty());
    QVERIFY(!tabs.isEmpty());

    // The copy stays untouched and offered; the tab autosaves under an id of its own.
    QCOMPARE(digestOf(copy), before);
    QVERIFY(listed(doc.recoveries(), copy));
    // An id shared with the source would make it easy to mix up the two copies; the new pair
    // belongs in this document's own folder.
    QVERIFY(doc.currentRecoveryId() != id);
    QVERIFY(doc.autosave());
    QVERIFY(QFileInfo(copyOf(doc)).isFile());
    QCOMPARE(QFileInfo(copyOf(doc)).absolutePath(), QFileInfo(doc.recoveryFolder()).absoluteFilePath());

    // Saving it makes an ordinary project.
    QVERIFY(doc.save(QUrl::fromLocalFile(dir.filePath("戻した.kelx"))));
    QVERIFY(!doc.isDirty());
    QCOMPARE(digestOf(copy), before);
    doc.closeTab(0); // its project lock goes before the folder does
}

// Unlike a blank tab, one with edits isn't reused. The restore opens a second tab beside it and
// makes that current, and the edited tab keeps its layers and stays dirty.
void RecoveryTest::restoreBesideEditedWork()
{
    const QString copy = endedFolder() + "/" + newId() + ".kelx";
    writeProject(copy, Qt::blue, Qt::red);
    Document doc;
    doc.newDocument(30, 20, Qt::white);
    doc.addLayer("作業中", Qt::green);
    QVERIFY(doc.restoreRecovery(copy));
    QCOMPARE(doc.tabs().size(), 2);
    QCOMPARE(doc.currentTabIndex(), 1);
    QCOMPARE(doc.canvasSize(), QSize(12, 8));
    QVERIFY(doc.tabDirty(0));
    QVERIFY(doc.tabDirty(1));
    QVERIFY(doc.switchTab(0));
    QCOMPARE(doc.layerCount(), 2);
    QCOMPARE(pixelOf(doc, 1), QColor(Qt::green).rgba());
}

void RecoveryTest::restoreOfUnlistedPath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a project elsewhere") << "elsewhere";
    QTest::newRow("another spelling of a listed copy") << "spelling";
    QTest::newRow("a copy in our own folder") << "own";
    QTest::newRow("empty") << "empty";
}

// restoreRecovery takes only a path exactly as recoveries lists it. Other paths are refused
// without a notice and without touching the tabs, even if a readable project lies there.
void RecoveryTest::restoreOfUnlistedPath()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString folder = endedFolder();
    const QString listedCopy = folder + "/" + newId() + ".kelx";
    writeProject(listedCopy, Qt::blue, Qt::red);

    Document doc;
    doc.newDocument(30, 20, Qt::white);
    doc.addLayer("作業中", Qt::green);
    // Stays empty in the "empty" row, which no branch below handles.
    QString path;
    if (kind == "elsewhere") {
        path = dir.filePath("p.kelx");
        writeProject(path, Qt::blue, Qt::red);
    } else if (kind == "spelling") {
        // The extra "/./" leads to the same file, as the next check confirms, but the string
        // differs from the listed one. The comparison is thus by spelling, not by file.
        path = folder + "/./" + QFileInfo(listedCopy).fileName();
        QVERIFY(QFileInfo::exists(path));
    } else if (kind == "own") {
        // Done before the revision is read and the spies are set up, so the autosave itself can't
        // affect what is compared.
        QVERIFY(doc.autosave());
        path = copyOf(doc);
    }
    const int revision = doc.currentRevision();
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy tabs(&doc, &Document::tabsChanged);
    QVERIFY(!doc.restoreRecovery(path));
    QVERIFY(notices.isEmpty());
    QVERIFY(tabs.isEmpty());
    QCOMPARE(doc.tabs().size(), 1);
    QCOMPARE(doc.currentRevision(), revision);
    QCOMPARE(doc.layerCount(), 2);
    // A refused path mustn't cost the real copy its place in the list.
    QVERIFY(listed(doc.recoveries(), listedCopy));
}

// Here the path is listed but its contents can't be opened, so the refusal comes with a notice, in
// contrast to a path that isn't listed.
void RecoveryTest::restoreOfBrokenCopy()
{
    const QString copy = endedFolder() + "/" + newId() + ".kelx";
    QVERIFY(writeFileBytes(copy, "PK\x03\x04 not a whole archive"));
    Document doc;
    doc.newDocument(30, 20, Qt::white);
    doc.addLayer("作業中", Qt::green);
    QSignalSpy notices(&doc, &Document::notice);
    // Listing goes by name and place and doesn't open the copy, so damage only comes to light on
    // restoring.
    QVERIFY(listed(doc.recoveries(), copy));
    QVERIFY(!doc.restoreRecovery(copy));
    // open's own notice, and the tabs as they were.
    QCOMPARE(texts(notices), QStringList({QStringLiteral("ファイルを開けません")}));
    QCOMPARE(doc.tabs().size(), 1);
    QCOMPARE(doc.currentTabIndex(), 0);
    QCOMPARE(doc.layerCount(), 2);
    QVERIFY(doc.isDirty());
    QVERIFY(doc.currentFilePath().isEmpty());
    // A copy that fails to open is kept and not deleted.
    QVERIFY(QFileInfo(copy).isFile());
}

// Supplies main with an application object. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(RecoveryTest)
#include "tst_recovery.moc"

/*
 * Drives Canvas::Document through its file commands and checks the result from outside: return
 * values, notices, signal order, dirty flag, paths and the bytes on disk. A test typically
 * prepares files in one shared temporary directory, attaches a SignalRecorder once the preparation
 * is done, runs the command and compares document and folder with what was noted before. Failing
 * opens and saves must leave the earlier state in place. Cases for a full or read-only device run
 * on a small tmpfs and are skipped where mounting is refused. Linked cases pair a material image
 * with a project named after it plus ".kelx".
 */
#include "app/errorreport.h"
#include "document/document.h"
#include "io/projectfile.h"
#include "projectfixtures.h"
#include "support/documentaccess.h"
#include "support/psdbuilder.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QDesktopServices>
#include <QDir>
#include <QImageReader>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using namespace ProjectFixtures;
using TestSupport::SignalRecorder;

namespace {

// The notice of a save that wrote just the project; a save that also updates a linked material has
// a different text, so comparing with this one shows that the material was left out.
const QString kSaved = QStringLiteral("保存しました");
// A prefix, not a whole notice: the reason follows the full-width colon, so tests check
// startsWith() and that the text is longer than the prefix.
const QString kSaveFailed = QStringLiteral("保存できませんでした：");
const QString kMaterialMissing = QStringLiteral("素材の画像が見つかりません");

// Texts of the recorded notices in the order they were emitted. Comparing the whole list also
// proves that no second notice was sent.
QStringList notices(const SignalRecorder &rec)
{
    QStringList texts;
    for (const QVariantList &args : rec.argumentsOf("notice"))
        texts.append(args.first().toString());
    return texts;
}

// The diagnostics events recorded so far with the given stage and code.
QList<QJsonObject> diagnostics(const QString &code)
{
    // Events come back in file order. The log keeps growing while the tests run, so callers either
    // take last() right after the failure they caused or compare the count before and after.
    QList<QJsonObject> events;
    QFile file(Canvas::logsFolder() + QStringLiteral("/diagnostics.jsonl"));
    // A log that cannot be opened counts as having no events, which lets a test take its starting
    // count before anything has been logged.
    if (!file.open(QIODevice::ReadOnly))
        return events;
    // The log holds one JSON object per line. The empty piece after the final newline parses to an
    // empty object, whose missing stage fails the comparison below, so it needs no check of its
    // own.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("stage").toString() == "canvas_project" && event.value("kind").toString() == "operation"
            && event.value("code").toString() == code)
            events.append(event);
    }
    return events;
}

// Puts a new layer straight into the document's list, on top of the others, and reports the change
// by hand. The canvas size stays as it is, so the picture may be smaller or larger than the
// canvas.
void makeDirty(Document &doc, const QImage &picture)
{
    Layer layer;
    layer.id = Canvas::newLayerId();
    layer.name = QStringLiteral("描いた");
    layer.image = picture;
    DocumentTestAccess::layers(doc).append(layer);
    doc.markChanged(true, QRect());
}

// Hidden entries are included and the order is by name, so a test can compare the complete
// listing; a temporary file left by a save would show up as an extra entry.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A small tmpfs of its own, mounted in a mount namespace that only this thread (the test thread,
// which does every file write of a save) sees; it vanishes with the process. Needs the right to
// mount, which the build root gives; elsewhere the tests that need it are skipped.
class SmallFilesystem {
public:
    // MNT_DETACH takes the mount out of the tree at once even if a file on it is still open. Tests
    // declare this object before their Document, so the document is destroyed first and can still
    // remove its lock file on the mounted device.
    ~SmallFilesystem()
    {
        if (m_mounted)
            umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }

    // Returns false with the reason in why, which the caller passes to QSKIP. Nothing needs
    // undoing after a failure, because m_mounted is set at the very end and the destructor looks
    // at it.
    bool mount(const QString &path, int kilobytes, QString *why)
    {
        // Shared by all instances: one private namespace serves the whole process. It is set after
        // both steps below have succeeded, so a later mount() tries again after a failure.
        static bool ownNamespace = false;
        if (!ownNamespace) {
            if (unshare(CLONE_NEWNS) != 0) {
                *why = QStringLiteral("cannot make a mount namespace: ") + QString::fromLocal8Bit(strerror(errno));
                return false;
            }
            // Nothing mounted here may reach the namespace the test came from. Inside a chroot the
            // root is no mount point; there every visible mount must already be private.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 && anySharedMount()) {
                *why = QStringLiteral("cannot make mounts private: ") + QString::fromLocal8Bit(strerror(errno));
                return false;
            }
            ownNamespace = true;
        }
        // The mount point has to exist before mount() is called. While the tmpfs is mounted it
        // hides whatever the directory held.
        QDir().mkpath(path);
        // For 256 this gives "size=256k,mode=0700". The size limit is what makes a large write
        // fail with a full device.
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
            != 0) {
            *why = QStringLiteral("cannot mount tmpfs: ") + QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        m_path = path;
        m_mounted = true;
        return true;
    }

    // Remounts the same tmpfs read-only. The flags given at the first mount are repeated because a
    // remount sets the flags anew and would otherwise drop them. The kernel refuses this while a
    // file on the device is open for writing.
    bool makeReadOnly()
    {
        return ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                       nullptr)
               == 0;
    }

private:
    // Looks for the "shared:" tag that mountinfo shows for mounts whose changes propagate to other
    // namespaces. If the list cannot be read the answer is true, so that mount() gives up instead
    // of risking a mount visible outside.
    static bool anySharedMount()
    {
        QFile info(QStringLiteral("/proc/self/mountinfo"));
        return !info.open(QIODevice::ReadOnly) || info.readAll().contains(" shared:");
    }

    // Meaningful once mount() has succeeded; makeReadOnly() relies on that and does not check.
    QString m_path;
    bool m_mounted = false;
};

} // namespace

// Receives what QDesktopServices is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds the handler by its method name through the meta-object, so this has
    // to stay a slot called "open" with a single QUrl argument.
    void open(const QUrl &url) { urls.append(url); }
};

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the test of the same name. Reordering matters here because the tests share
// one directory.
class OpenSaveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openProject();
    void openProjectFailureLeavesDocument();
    void openRoutesBySuffix_data();
    void openRoutesBySuffix();
    void psdSizeLimit();
    void openPsd();
    void openPsdFailureLeavesDocument();
    void saveAndReopen();
    void saveWithoutPath();
    void saveCommitsPendingPreview();
    void saveForcesProjectSuffix_data();
    void saveForcesProjectSuffix();
    void saveOntoDirectory();
    void saveOntoFullDevice();
    void saveIntoReadOnlyFolder();
    void openLinkedRefusals();
    void openLinkedProject();
    void openLinkedWithoutProject();
    void linkedMaterialWriteBack_data();
    void linkedMaterialWriteBack();
    void linkedMaterialWriteFailure();
    void linkedProjectPathRule_data();
    void linkedProjectPathRule();
    void revealFile();

private:
    // Just joins the name to the directory; neither the file nor a folder in between is created.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    TestSupport::TempEnvironment m_env;
    // One directory for the whole run, so a new test needs file names of its own. Some names have
    // to stay absent, such as gone.kelx and nothing.jpg. layers.psd is used twice:
    // openRoutesBySuffix() leaves a damaged one, which openPsd() truncates and writes again.
    QTemporaryDir m_dir;
};

void OpenSaveTest::initTestCase()
{
    // QStandardPaths builds its application folders from these names, so they are set before a
    // test makes the first Document.
    QCoreApplication::setOrganizationName("Mimbrel");
    QCoreApplication::setApplicationName("MimbrelCanvas");
    QCoreApplication::setApplicationVersion("0.1.17");
    QVERIFY(m_dir.isValid());
}

void OpenSaveTest::openProject()
{
    // The project is written directly by writeProjectPackage(), without Document::save(), so this
    // test does not depend on the save command and no lock from a saving document is in the way.
    Document source;
    fillRichDocument(source);
    const QString file = path("PICTURE.KELX"); // the route is chosen without regard to letter case
    QVERIFY(Canvas::writeProjectPackage(source, file));

    Document doc;
    // Noted before the open to show that the fresh document's recovery id is replaced, not carried
    // over to the opened project.
    const QString recoveryId = doc.currentRecoveryId();
    SignalRecorder rec(&doc);
    QVERIFY(doc.open(QUrl::fromLocalFile(file)));
    QCOMPARE(doc.currentFilePath(), file);
    QVERIFY(doc.currentLinkTarget().isEmpty());
    QVERIFY(!doc.isDirty());
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.layerCount(), source.layerCount());
    QCOMPARE(doc.canvasSize(), source.canvasSize());
    QVERIFY(doc.currentRecoveryId() != recoveryId);
    QCOMPARE(doc.currentRecoveryId().size(), 32);
    // The project guard is compared through canonicalPath() because it keeps the resolved form of
    // the path, while currentFilePath() keeps the path as it was given.
    QCOMPARE(doc.projectSafety().path(), Canvas::canonicalPath(file));
    QCOMPARE(doc.title(), QStringLiteral("PICTURE"));
    QCOMPARE(notices(rec), QStringList{QStringLiteral("「PICTURE」を開きました")});
    // The file commands' own signals follow the reader's, the notice last.
    QStringList names = rec.names();
    names.removeAll("tabsChanged"); // follows fileChanged and historyChanged through the document's wiring
    // Only the last three signals are compared; the ones before them belong to the reader and are
    // free to change. Listeners to the notice can therefore rely on the file and history state
    // being up to date.
    QCOMPARE(names.mid(names.size() - 3), QStringList({"fileChanged", "historyChanged", "notice"}));
}

void OpenSaveTest::openProjectFailureLeavesDocument()
{
    Document source;
    source.newDocument(20, 20);
    const QString file = path("broken.kelx");
    QVERIFY(Canvas::writeProjectPackage(source, file));
    // The package is taken apart and rebuilt with one wrong manifest value. It stays a readable
    // archive, so the open fails on the zero width and not on a broken container.
    Archive archive = readArchive(file);
    QJsonObject manifest = archive.manifest();
    manifest["width"] = 0;
    archive.setManifest(manifest);
    QVERIFY(writeArchive(file, archive));

    Document doc;
    fillRichDocument(doc);
    // Saving first gives the document a path, a guard and a clean state, so the checks below can
    // tell "kept" from "never set".
    const QString saved = path("current.kelx");
    QVERIFY(doc.save(QUrl::fromLocalFile(saved)));
    const QStringList layersBefore = [&] {
        QStringList ids;
        for (const Layer &l : doc.layerList())
            ids.append(l.id);
        return ids;
    }();
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    QVERIFY(!doc.open(QUrl::fromLocalFile(file)));
    QCOMPARE(notices(rec), QStringList{QStringLiteral("画像の大きさが不正です")});
    // The notice being the sole signal shows that the reader validates before it touches the
    // document; clearing and restoring it would have announced changes to the views.
    QCOMPARE(rec.names(), QStringList{"notice"});
    QCOMPARE(doc.currentFilePath(), saved);
    QCOMPARE(doc.currentRevision(), revision);
    QCOMPARE(doc.layerCount(), layersBefore.size());
    QCOMPARE(doc.layerList().first().id, layersBefore.first());
    QCOMPARE(doc.projectSafety().path(), Canvas::canonicalPath(saved));

    // The same text must reach the log. The newest event is taken, as earlier failed opens may
    // have left entries with this code.
    const QList<QJsonObject> events = diagnostics("open");
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.last().value("detail").toString(), QStringLiteral("画像の大きさが不正です"));
}

void OpenSaveTest::openRoutesBySuffix_data()
{
    // The prefix column identifies the route: each reader words its failure differently, so the
    // beginning of the notice tells which one was chosen for the suffix. The create column says
    // whether a file with unusable content is put there first.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("prefix");
    // A missing project goes to the reader, a missing PSD reports the file's own error, an image
    // goes to the image decoder.
    QTest::newRow("missing project") << "gone.kelx" << false << "ファイルを開けません";
    QTest::newRow("missing PSD, upper-case suffix") << "photo.PSD" << false << "開けませんでした：";
    QTest::newRow("PSD") << "layers.psd" << true << "未対応の PSD です";
    QTest::newRow("image") << "photo.png" << true << "画像を読み込めません：";
    QTest::newRow("missing image") << "nothing.jpg" << false << "画像を読み込めません：";
}

void OpenSaveTest::openRoutesBySuffix()
{
    QFETCH(QString, name);
    QFETCH(bool, create);
    QFETCH(QString, prefix);
    const QString file = path(name);
    if (create) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The bytes start with the PSD signature but no valid version follows. For layers.psd this
        // gets past the signature check and ends as an unsupported PSD; for photo.png it is simply
        // no image.
        f.write("8BPS not really");
    }
    Document doc;
    // A new Document already has a layer. Its id staying the same shows that the failed open did
    // not build a new document.
    const QString firstId = doc.layerList().first().id;
    SignalRecorder rec(&doc);
    QVERIFY(!doc.open(QUrl::fromLocalFile(file)));
    const QStringList texts = notices(rec);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().startsWith(prefix), qPrintable(texts.first()));
    // A prefix ending in the full-width colon promises a reason, so something has to follow it.
    // The other prefixes may be the complete text.
    QVERIFY(texts.first().size() > prefix.size() || !prefix.endsWith(QStringLiteral("：")));
    QCOMPARE(rec.names(), QStringList{"notice"});
    QCOMPARE(doc.layerList().first().id, firstId);
    QVERIFY(doc.currentFilePath().isEmpty());
}

void OpenSaveTest::psdSizeLimit()
{
    // Sparse files: the size is what counts, no data is written.
    const QString limit = path("limit.psd");
    const QString over = path("over.psd");
    // The limit is inclusive: 2147483648 bytes (2 GiB) pass the size check and 2147483649 are
    // refused. Both values exceed a 32-bit int, hence qint64. resize() sets the length without
    // writing data.
    for (const auto &[file, size] : {std::pair{limit, qint64(2147483648)}, std::pair{over, qint64(2147483649)}}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size));
    }
    Document doc;
    SignalRecorder rec(&doc);
    QVERIFY(!doc.open(QUrl::fromLocalFile(over)));
    QCOMPARE(notices(rec), QStringList{QStringLiteral("ファイルが大きすぎます")});
    rec.clear();
    QVERIFY(!doc.open(QUrl::fromLocalFile(limit))); // past the size check; its zeros are no PSD
    QCOMPARE(notices(rec), QStringList{QStringLiteral("PSD ファイルではありません")});
    // Removed at once so that files of this apparent size do not stay in the shared directory for
    // the remaining tests.
    QFile::remove(limit);
    QFile::remove(over);
}

// A PSD becomes a new unsaved document: its layers with the tree put in order, the top layer
// active, and the reader's warnings after the notice.
void OpenSaveTest::openPsd()
{
    using namespace PsdBuilder;
    // The unknown blend key "abcd" must not stop the import; the layer becomes normal and the
    // notice names both layer and key.
    Record odd = colourRecord(QRect(1, 1, 4, 3), Qt::red);
    odd.name = "odd";
    odd.blendKey = "abcd";
    Record inside = colourRecord(QRect(0, 0, 2, 2), Qt::blue);
    inside.name = "inside";
    Record top = colourRecord(QRect(2, 2, 2, 2), Qt::green);
    top.name = "top";
    File psd;
    psd.width = 12;
    psd.height = 9;
    // The first divider has no folder: its layer ends up at the top level.
    psd.records = {groupEnd(), odd, Record(), groupEnd(), inside, groupStart("group"), top};
    // Records run from bottom to top, so a group opens with its divider and closes with its folder
    // record. The second divider, inside and group belong together; the empty Record() is left out
    // and is the one layer counted in the notice.
    const QString file = path("layers.psd");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(build(psd));
    out.close();

    Document doc;
    fillRichDocument(doc);
    // Opening a PSD over a saved project checks more than opening into a new document: the old
    // path must be cleared and the old lock released.
    QVERIFY(doc.save(QUrl::fromLocalFile(path("before-psd.kelx"))));
    QVERIFY(QFile::exists(path("before-psd.kelx.keldane-lock")));
    const qint64 generation = doc.currentGeneration();
    const QString recoveryId = doc.currentRecoveryId();
    SignalRecorder rec(&doc);
    QVERIFY(doc.open(QUrl::fromLocalFile(file)));
    QCOMPARE(notices(rec), QStringList{QStringLiteral("「layers.psd」を開きました（保存すると .kelx になります）。"
                                                      "「odd」の合成モード（abcd）は通常にしました。"
                                                      "1 個のレイヤー（調整レイヤー・空のレイヤーなど）は読み込んでいません")});
    QCOMPARE(doc.canvasSize(), QSize(12, 9));
    QStringList names;
    for (const Layer &layer : doc.layerList()) {
        names.append(layer.name);
        QVERIFY(layer.version > 0);
    }
    // A folder comes after its children in the list, which is why inside, at index 1, has the
    // layer at index 2 as its parent. The divider and the empty record leave no entry.
    QCOMPARE(names, QStringList({"odd", "inside", "group", "top"}));
    QVERIFY(doc.layerList().at(0).parent.isEmpty());
    QCOMPARE(doc.layerList().at(1).parent, doc.layerList().at(2).id);
    QCOMPARE(doc.activeLayerId(), doc.layerList().last().id);
    QVERIFY(!doc.isDirty());
    QCOMPARE(doc.undoCount(), 0);
    QVERIFY(doc.currentFilePath().isEmpty());
    QVERIFY(doc.currentLinkTarget().isEmpty());
    // The PSD is remembered as the origin but not as the file path. A plain save therefore has no
    // target and cannot write project data over the PSD.
    QCOMPARE(doc.currentOriginPath(), file);
    QVERIFY(!QFile::exists(path("before-psd.kelx.keldane-lock"))); // the project shown before is let go
    QCOMPARE(doc.title(), QStringLiteral("layers"));
    QVERIFY(doc.currentGeneration() > generation);
    QVERIFY(doc.currentRecoveryId() != recoveryId);
    QVERIFY(rec.names().contains("structureChanged"));
    QCOMPARE(rec.names().last(), QStringLiteral("notice"));

    rec.clear();
    // The refusal is silent: false is the whole answer, with no notice and no other signal, so the
    // caller has to ask for a name.
    QVERIFY(!doc.save()); // no path until one is given
    QVERIFY(rec.names().isEmpty());
}

void OpenSaveTest::openPsdFailureLeavesDocument()
{
    PsdBuilder::File psd;
    psd.records = {PsdBuilder::colourRecord(QRect(0, 0, 2, 2), Qt::red)};
    // A wrong signature in the layer record leaves the file header intact, so reading fails in the
    // layer section, after the size and header checks have passed.
    psd.records.first().signature = "XXXX";
    const QString file = path("damaged.psd");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(PsdBuilder::build(psd));
    out.close();

    Document doc;
    fillRichDocument(doc);
    const QString saved = path("kept.kelx");
    QVERIFY(doc.save(QUrl::fromLocalFile(saved)));
    const QString firstId = doc.layerList().first().id;
    const int layerCount = doc.layerCount();
    const int revision = doc.currentRevision();
    const QSize size = doc.canvasSize();
    // Attached after the save, so that the save's own notice and signals are not part of the
    // comparison.
    SignalRecorder rec(&doc);
    QVERIFY(!doc.open(QUrl::fromLocalFile(file)));
    const QString message = QStringLiteral("PSD が壊れています（レイヤー）");
    QCOMPARE(notices(rec), QStringList{message});
    QCOMPARE(rec.names(), QStringList{"notice"});
    QCOMPARE(doc.layerCount(), layerCount);
    QCOMPARE(doc.layerList().first().id, firstId);
    QCOMPARE(doc.currentRevision(), revision);
    QCOMPARE(doc.canvasSize(), size);
    QCOMPARE(doc.currentFilePath(), saved);
    // PSD failures are logged under their own code, "open_psd", apart from the "open" used for a
    // project that cannot be read.
    const QList<QJsonObject> events = diagnostics("open_psd");
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.last().value("detail").toString(), message);
    QCOMPARE(events.last().value("status").toInt(), 0);
}

void OpenSaveTest::saveAndReopen()
{
    Document doc;
    fillRichDocument(doc);
    QVERIFY(doc.isDirty());
    const QString file = path("work.kelx");
    SignalRecorder rec(&doc);
    QVERIFY(doc.save(QUrl::fromLocalFile(file)));
    QCOMPARE(notices(rec), QStringList{kSaved});
    QStringList names = rec.names();
    // Removed because tabsChanged follows from other signals; what is left is the exact order of a
    // save, with the path and the clean state settled before the notice.
    names.removeAll("tabsChanged");
    QCOMPARE(names, QStringList({"fileChanged", "historyChanged", "notice"}));
    QCOMPARE(doc.currentFilePath(), file);
    QVERIFY(!doc.isDirty());
    QCOMPARE(doc.title(), QStringLiteral("work"));

    // A later save without a URL goes to the same file.
    makeDirty(doc, noiseImage(QSize(30, 20), 7, true));
    QVERIFY(doc.isDirty());
    QVERIFY(doc.save());
    QVERIFY(!doc.isDirty());

    Document reopened;
    QVERIFY(reopened.open(QUrl::fromLocalFile(file)));
    QCOMPARE(reopened.layerCount(), doc.layerCount());
    // Ids are compared as well as pixels, since parents and the active layer refer to layers by
    // id. The expected image goes through throughStraightAlpha() because PNG stores straight
    // alpha, and converting premultiplied pixels there and back can round them.
    for (int i = 0; i < doc.layerCount(); ++i) {
        QCOMPARE(reopened.layerList().at(i).id, doc.layerList().at(i).id);
        QCOMPARE(reopened.layerList().at(i).image, throughStraightAlpha(doc.layerList().at(i).image));
    }
    QCOMPARE(reopened.guideList(), doc.guideList());
    QCOMPARE(reopened.currentPathPoints(), doc.currentPathPoints());
    QCOMPARE(reopened.activeLayerId(), doc.activeLayerId());
}

// Without a path the document has nowhere to write. It must stay dirty, or the unsaved layer could
// be lost on closing.
void OpenSaveTest::saveWithoutPath()
{
    Document doc;
    makeDirty(doc, noiseImage(QSize(4, 4), 1, true));
    SignalRecorder rec(&doc);
    QVERIFY(!doc.save());
    QVERIFY(rec.names().isEmpty());
    QVERIFY(doc.isDirty());
}

void OpenSaveTest::saveCommitsPendingPreview()
{
    Document doc;
    doc.newDocument(6, 4, QColor(100, 100, 100));
    // The preview has already changed the layer's pixels but is not yet an undo step. The save has
    // to settle this first, otherwise the file would hold an edit the history knows nothing about.
    QVERIFY(doc.previewAdjust(QVariantMap{{"brightness", 50}}));
    QVERIFY(doc.isAdjusting());
    const QImage previewed = doc.layerList().first().image;
    QVERIFY(previewed.pixel(0, 0) != QColor(100, 100, 100).rgba());

    const QString file = path("preview.kelx");
    QVERIFY(doc.save(QUrl::fromLocalFile(file)));
    QVERIFY(!doc.isAdjusting());
    // The preview was committed, not dropped: it is now an undo step with its own name, and the
    // written pixels below equal the previewed ones.
    QCOMPARE(doc.undoText(), QStringLiteral("色調補正"));
    QVERIFY(!doc.isDirty());
    Document read;
    QVERIFY(read.readProjectPackage(file));
    QCOMPARE(read.layerList().first().image, previewed);
}

void OpenSaveTest::saveForcesProjectSuffix_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("written");
    // The suffix is appended, not exchanged: a.png becomes a.png.kelx, so a save cannot land on
    // the image itself. An existing .KELX is recognised in either letter case and left as typed.
    QTest::newRow("image name") << "a.png" << "a.png.kelx";
    QTest::newRow("no suffix") << "plain" << "plain.kelx";
    QTest::newRow("upper-case suffix kept") << "B.KELX" << "B.KELX";
}

void OpenSaveTest::saveForcesProjectSuffix()
{
    QFETCH(QString, given);
    QFETCH(QString, written);
    // Declared before the document and so destroyed after it: the document gives up its lock while
    // the folder still exists. A folder per row keeps the listing below exact.
    QTemporaryDir folder;
    Document doc;
    QVERIFY(doc.save(QUrl::fromLocalFile(folder.filePath(given))));
    QCOMPARE(doc.currentFilePath(), folder.filePath(written));
    // The project and the lock this document holds on it; a first save keeps no history.
    QCOMPARE(folderEntries(folder.path()), QStringList({written, written + ".keldane-lock"}));
    QVERIFY(Document().readProjectPackage(folder.filePath(written)));
}

void OpenSaveTest::saveOntoDirectory()
{
    const QString folder = path("directory-case");
    // The folder is not empty, so a rename over it would fail in any case; keep.txt makes it
    // possible to show that nothing inside was touched.
    QVERIFY(QDir().mkpath(folder + "/taken.kelx/inner"));
    QFile inner(folder + "/taken.kelx/inner/keep.txt");
    QVERIFY(inner.open(QIODevice::WriteOnly));
    inner.write("keep me");
    inner.close();

    Document doc;
    const QString old = folder + "/old.kelx";
    QVERIFY(doc.save(QUrl::fromLocalFile(old)));
    const QByteArray oldBytes = fileBytes(old);
    makeDirty(doc, noiseImage(QSize(16, 16), 3, true));
    // Counted after the good save and before the refused one. An unchanged count at the end shows
    // that the refusal logged nothing.
    const int savedEvents = int(diagnostics("save").size());

    SignalRecorder rec(&doc);
    QVERIFY(!doc.save(QUrl::fromLocalFile(folder + "/taken"))); // the suffix makes it the folder's name
    // The guard cannot read what it would overwrite and says why in the device's words; a refusal
    // of the guard is no failed write, so nothing goes to the diagnostics log.
    const QStringList texts = notices(rec);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(!texts.first().isEmpty() && !texts.first().startsWith(kSaveFailed), qPrintable(texts.first()));
    QCOMPARE(doc.projectSafety().lastError(), texts.first());
    QCOMPARE(rec.names(), QStringList{"notice"});
    QCOMPARE(doc.currentFilePath(), old);
    QVERIFY(doc.isDirty());
    // The document still points at old.kelx and is still dirty, so a later plain save goes there;
    // until then its bytes must not change.
    QCOMPARE(fileBytes(old), oldBytes);
    QVERIFY(QFileInfo(folder + "/taken.kelx").isDir());
    QCOMPARE(fileBytes(folder + "/taken.kelx/inner/keep.txt"), QByteArray("keep me"));
    QCOMPARE(folderEntries(folder + "/taken.kelx"), QStringList{"inner"});
    // Two locks are expected: the one for old.kelx is kept through the refusal, and the attempt
    // left one beside the folder name as well.
    QCOMPARE(folderEntries(folder),
             QStringList({"old.kelx", "old.kelx.keldane-lock", "taken.kelx", "taken.kelx.keldane-lock"}));
    QCOMPARE(diagnostics("save").size(), savedEvents);
}

void OpenSaveTest::saveOntoFullDevice()
{
    SmallFilesystem device;
    QString why;
    const QString folder = path("full-device");
    // 256 KiB are enough for the 16 × 16 project, its lock and a history copy. A 400 × 400 picture
    // at four bytes a pixel is 640,000 bytes, against 262,144 on the device.
    if (!device.mount(folder, 256, &why))
        QSKIP(qPrintable(why)); // the failing-device cases of the project file test still run

    Document doc;
    doc.newDocument(16, 16);
    const QString file = folder + "/work.kelx";
    QVERIFY(doc.save(QUrl::fromLocalFile(file)));
    const QByteArray before = fileBytes(file);
    QVERIFY(!before.isEmpty());

    // Noise does not compress: this cannot fit in what is left of 256 KiB.
    makeDirty(doc, noiseImage(QSize(400, 400), 9, true));
    // Unlike a refusal by the guard, a write that fails on the device is logged, and exactly one
    // event must be added.
    const int savedEvents = int(diagnostics("save").size());
    SignalRecorder rec(&doc);
    QVERIFY(!doc.save());
    const QStringList texts = notices(rec);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().startsWith(kSaveFailed) && texts.first().size() > kSaveFailed.size(),
             qPrintable(texts.first()));
    QCOMPARE(diagnostics("save").size(), savedEvents + 1);
    QVERIFY(doc.isDirty());
    QCOMPARE(doc.currentFilePath(), file);
    // The old project survives byte for byte, which shows that the new data is not written over
    // the file in place; a reader can still open it below.
    QCOMPARE(fileBytes(file), before);
    // No temporary file left behind; the version on disk went into the history before the write.
    QCOMPARE(folderEntries(folder), QStringList({"work.kelx", "work.kelx.keldane-history", "work.kelx.keldane-lock"}));
    QCOMPARE(doc.projectSafety().versions().size(), 1);
    QVERIFY(Document().readProjectPackage(file));

    // The failed write left the baseline as it was: once there is room, the save goes through.
    doc.newDocument(16, 16);
    // newDocument() replaces the noise with a small canvas, so the project fits again. This save
    // names the file, since the new document is not bound to the old path.
    QVERIFY(doc.save(QUrl::fromLocalFile(file)));
}

void OpenSaveTest::saveIntoReadOnlyFolder()
{
    // A read-only mount stops root as well, whereas permission bits on a folder would not; and the
    // right to mount usually comes with being root.
    SmallFilesystem device;
    QString why;
    const QString folder = path("read-only");
    if (!device.mount(folder, 1024, &why))
        QSKIP(qPrintable(why));

    const QString file = folder + "/work.kelx";
    {
        Document writer; // goes with its lock: a file open for writing would keep the folder writable
        QVERIFY(writer.save(QUrl::fromLocalFile(file)));
    }
    // Read before the remount and compared at the end to show that the refused save did not alter
    // the project.
    const QByteArray before = fileBytes(file);
    QVERIFY(device.makeReadOnly());

    // No lock file can be made here: the project opens, shows as not writable, and its save is
    // refused before anything is tried.
    Document doc;
    // Lacking a lock does not prevent reading: the open succeeds, and the state shows in
    // writable() and lockOwner().
    QVERIFY(doc.open(QUrl::fromLocalFile(file)));
    QVERIFY(!doc.projectSafety().writable());
    QCOMPARE(doc.projectSafety().lockOwner(), QStringLiteral("別の編集者、または書き込み権限のない場所"));
    makeDirty(doc, noiseImage(QSize(8, 8), 2, true));
    SignalRecorder rec(&doc);
    QVERIFY(!doc.save());
    QCOMPARE(notices(rec),
             QStringList{QStringLiteral("別の編集者が使用中か、保存先に書き込めません。別名で保存してください。")});
    QCOMPARE(fileBytes(file), before);
    QVERIFY(doc.isDirty());
}

void OpenSaveTest::openLinkedRefusals()
{
    const QString text = path("notes.txt");
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    QVERIFY(QDir().mkpath(path("folder.png")));

    // Each entry fails for another reason: no such file, a file without an image suffix, and a
    // folder with one. The notice is the same for the three, and no link target may remain after a
    // refusal.
    for (const QString &material : {path("missing.png"), text, path("folder.png")}) {
        Document doc;
        SignalRecorder rec(&doc);
        QVERIFY(!doc.openLinked(material));
        QCOMPARE(notices(rec), QStringList{kMaterialMissing});
        QVERIFY(doc.currentLinkTarget().isEmpty());
    }
}

void OpenSaveTest::openLinkedProject()
{
    const QString folder = path("movane");
    QDir().mkpath(folder);
    const QString material = folder + "/clip.png";
    QVERIFY(noiseImage(QSize(12, 8), 4, true).save(material));
    Document source;
    fillRichDocument(source);
    // The project beside the material has the material's full name plus ".kelx", here
    // clip.png.kelx. openLinked() looks for it and prefers it to the image.
    QVERIFY(Canvas::writeProjectPackage(source, material + ".kelx"));

    Document doc;
    SignalRecorder rec(&doc);
    QVERIFY(doc.openLinked(material));
    QCOMPARE(doc.currentLinkTarget(), material);
    QCOMPARE(doc.currentFilePath(), material + ".kelx");
    QCOMPARE(doc.layerCount(), source.layerCount());
    QCOMPARE(doc.title(), QStringLiteral("clip.png（Movane の素材）"));
    // Two notices come in this order: first the ordinary one for opening the project, then the one
    // about the link. The first shows "clip.png" because it is the project's name without ".kelx".
    QCOMPARE(notices(rec), QStringList({QStringLiteral("「clip.png」を開きました"),
                                        QStringLiteral("Movane の素材「clip.png」を開きました。保存すると Movane に反映されます")}));

    // Saving the project beside the material also concerns the material.
    rec.clear();
    makeDirty(doc, noiseImage(QSize(6, 6), 5, true));
    QVERIFY(doc.save());
    QCOMPARE(notices(rec), QStringList{QStringLiteral("保存して、Movane の素材を更新しました")});
    QVERIFY(!doc.isDirty());
    // The material started as 12 × 8 noise. Having the canvas size now shows that the flattened
    // document was written over it.
    QCOMPARE(QImage(material).size(), doc.canvasSize());
    QCOMPARE(Document().readProjectPackage(material + ".kelx"), true);

    // Under another name only the project is written.
    rec.clear();
    QVERIFY(doc.save(QUrl::fromLocalFile(folder + "/copy.kelx")));
    QCOMPARE(notices(rec), QStringList{kSaved});
    // The link survives saving under another name, but copy.kelx is not the project that belongs
    // to the material, so that save leaves the material alone.
    QCOMPARE(doc.currentLinkTarget(), material);
}

void OpenSaveTest::openLinkedWithoutProject()
{
    const QString material = path("alone.png");
    QVERIFY(noiseImage(QSize(4, 4), 8, true).save(material));
    Document doc;
    // The material itself goes through the image route; the first save writes the project beside it.
    QVERIFY(doc.openLinked(material));
    QCOMPARE(doc.currentLinkTarget(), material);
    // The save path is set as soon as the material is open, so a plain save() works without a URL
    // being given first.
    QCOMPARE(doc.currentFilePath(), material + ".kelx");
    QCOMPARE(doc.canvasSize(), QSize(4, 4));
}

void OpenSaveTest::linkedMaterialWriteBack_data()
{
    // writtenFormat is what QImageReader finds in the content, not the suffix. The tif row shows
    // the fallback: a suffix without a writer of its own gets PNG data under the unchanged name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("writtenFormat");
    QTest::newRow("png") << "clip.png" << QByteArray("png");
    QTest::newRow("jpeg becomes jpg") << "clip.jpeg" << QByteArray("jpeg");
    QTest::newRow("JPG upper case") << "clip.JPG" << QByteArray("jpeg");
    QTest::newRow("webp") << "clip.webp" << QByteArray("webp");
    QTest::newRow("tif gets png data") << "clip.tif" << QByteArray("png");
}

// The flattened picture replaces the material in its own format; the project is written beside it.
void OpenSaveTest::linkedMaterialWriteBack()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, writtenFormat);
    const QString folder = path("writeback-" + name);
    QDir().mkpath(folder);
    const QString material = folder + "/" + name;
    QImage original(10, 6, QImage::Format_ARGB32);
    original.fill(QColor(20, 40, 200));
    // PNG data whatever the suffix says, so the material has to be recognised by content when
    // opened, and a jpeg or webp found later must come from the write-back.
    QVERIFY(original.save(material, "png"));

    Document doc;
    QVERIFY(doc.openLinked(material));
    QImage red(10, 6, QImage::Format_ARGB32_Premultiplied);
    red.fill(QColor(230, 10, 10));
    makeDirty(doc, red);
    SignalRecorder rec(&doc);
    QVERIFY(doc.save());
    QCOMPARE(notices(rec), QStringList{QStringLiteral("保存して、Movane の素材を更新しました")});

    QImageReader reader(material);
    // Makes the reader ignore the suffix; otherwise clip.tif with PNG data in it would be judged
    // by its name.
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), writtenFormat);
    const QImage written = reader.read();
    QCOMPARE(written.size(), QSize(10, 6));
    const QColor centre = written.pixelColor(5, 3);
    // JPEG and WebP may shift colours, so bounds are used instead of equality. The new red (230,
    // 10, 10) passes both, while the original (20, 40, 200) fails both.
    QVERIFY2(centre.red() > 200 && centre.blue() < 40, qPrintable(centre.name()));
    QVERIFY(Document().readProjectPackage(material + ".kelx"));
}

// A material that cannot be written does not undo the project save.
void OpenSaveTest::linkedMaterialWriteFailure()
{
    const QString folder = path("writeback-failure");
    QDir().mkpath(folder);
    const QString material = folder + "/clip.png";
    QVERIFY(noiseImage(QSize(8, 8), 3, true).save(material));
    Document doc;
    // The link is made while the material is still a proper image; openLinked() would refuse a
    // folder, so the swap has to come after this.
    QVERIFY(doc.openLinked(material));
    // The material's name now stands for a folder: the save file cannot replace it.
    QVERIFY(QFile::remove(material));
    QVERIFY(QDir().mkpath(material));
    makeDirty(doc, noiseImage(QSize(4, 4), 9, true));
    SignalRecorder rec(&doc);
    // True although the material failed: the result speaks for the project, which was written. The
    // notice carries the rest, and the document counts as clean.
    QVERIFY(doc.save());
    QCOMPARE(notices(rec).size(), 1);
    const QString prefix = QStringLiteral("保存しましたが、Movane の素材を更新できませんでした：");
    QVERIFY2(notices(rec).first().startsWith(prefix) && notices(rec).first().size() > prefix.size(),
             qPrintable(notices(rec).first()));
    QVERIFY(!doc.isDirty());
    QVERIFY(QFileInfo(material).isDir());
}

void OpenSaveTest::linkedProjectPathRule_data()
{
    QTest::addColumn<QString>("saveAs");
    QTest::addColumn<bool>("materialWritten");
    // File names are case-sensitive here: another spelling of the letters is another file.
    QTest::newRow("other letter case") << "Clip.png.kelx" << false;
    QTest::newRow("dot segments") << "./sub/../clip.png.kelx" << true;
    QTest::newRow("through a folder link") << "../path-rule-link/clip.png.kelx" << true;
}

// Whether a save writes back over the material follows the path rule of the project locks.
void OpenSaveTest::linkedProjectPathRule()
{
    QFETCH(QString, saveAs);
    QFETCH(bool, materialWritten);
    const QString folder = path("path-rule");
    // The sub folder is there for the "./sub/../" row, as the system resolves ".." through an
    // existing directory.
    QVERIFY(QDir().mkpath(folder + "/sub"));
    // The rows share the directory, so the link is made by the first one that runs and found by
    // the others.
    if (!QFileInfo(path("path-rule-link")).isSymLink())
        QVERIFY(QFile::link(folder, path("path-rule-link")));
    const QString material = folder + "/clip.png";
    QImage blue(6, 4, QImage::Format_ARGB32);
    blue.fill(QColor(20, 40, 200));
    // Painted blue again for every row, because a row that writes back leaves the material red.
    QVERIFY(blue.save(material));
    const QByteArray materialBytes = fileBytes(material);

    {
        Document doc;
        QVERIFY(doc.openLinked(material));
        QImage red(6, 4, QImage::Format_ARGB32_Premultiplied);
        red.fill(QColor(230, 10, 10));
        makeDirty(doc, red);
        SignalRecorder rec(&doc);
        QVERIFY(doc.save(QUrl::fromLocalFile(folder + "/" + saveAs)));
        // The notice is checked along with the file, so the message cannot claim an update of the
        // material that did not happen.
        QCOMPARE(notices(rec),
                 QStringList{materialWritten ? QStringLiteral("保存して、Movane の素材を更新しました") : kSaved});
    }
    if (materialWritten)
        QVERIFY(QImage(material).pixelColor(3, 2).red() > 200);
    else
        QCOMPARE(fileBytes(material), materialBytes);
    // The projects are removed so that the next row's openLinked() finds the image alone and
    // starts from blue. The block above has ended by now, so the document no longer holds its
    // locks.
    for (const QString &name : QDir(folder).entryList({"*.kelx"}, QDir::Files))
        QVERIFY(QFile::remove(folder + "/" + name));
}

void OpenSaveTest::revealFile()
{
    UrlCatcher catcher;
    // From here on file URLs go to the catcher instead of starting a file manager on the machine
    // that runs the test.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    Document doc;
    doc.revealFile();
    // A document without a path has nothing to show, and the request is dropped quietly.
    QVERIFY(catcher.urls.isEmpty());

    const QString folder = path("reveal me");
    QDir().mkpath(folder);
    QVERIFY(doc.save(QUrl::fromLocalFile(folder + "/shown.kelx")));
    doc.revealFile();
    // The folder is opened, not the project file. The blank in its name checks that the path is
    // turned into a URL properly.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    // The handler is registered for the whole process while the catcher is a local object, so the
    // registration is taken back before the catcher goes.
    QDesktopServices::unsetUrlHandler("file");
}

QTEST_MAIN(OpenSaveTest)
#include "tst_opensave.moc"

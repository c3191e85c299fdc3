/*
 * Checks which files beside a project are deleted as abandoned save temporaries when that project
 * is opened or saved. One test compares saveFileLeftoverTarget with names that QTemporaryFile
 * really makes. The row-driven test plants a single entry, runs an open or a save on a Document,
 * then looks for the entry again; plant and plantedPath must turn a row's text into the same path
 * for that to mean anything. The last test lets a child process hold the project, and expects
 * tidying to wait until it has ended.
 */
#include "document/document.h"
#include "io/projectfile.h"
#include "io/savefileleftovers.h"
#include "projectfixtures.h"
#include "support/tempenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

using Canvas::Document;
using ProjectFixtures::writeFileBytes;

namespace {

// Sixty-four hex digits, as in the history rows that are removed; the row with only "0123" in this
// place must be kept.
const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

void writeProject(const QString &path)
{
    Document writer;
    writer.newDocument(8, 6, Qt::darkCyan);
    QString error;
    QVERIFY2(Canvas::writeProjectPackage(writer, path, &error), qPrintable(error));
}

// Plants one name beside the project "作品.kelx" (or, with "history/", in its history folder): a
// regular file unless the row says "link:" or "folder:".
void plant(const QString &folder, const QString &spec, const QString &linkTarget)
{
    QString name = spec;
    QString kind = QStringLiteral("file");
    // Only the first colon splits: "link:作品.kelx.QwErTy" gives the kind "link" and the name
    // "作品.kelx.QwErTy". Without a prefix the kind stays "file".
    if (name.startsWith("link:") || name.startsWith("folder:")) {
        kind = name.section(':', 0, 0);
        name = name.section(':', 1);
    }
    name.replace("HISTORY/", "作品.kelx.keldane-history/").replace("DIGEST", kDigest);
    const QString path = folder + "/" + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (kind == "link")
        QVERIFY(QFile::link(linkTarget, path));
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(writeFileBytes(path, "PK\x03\x04 a whole project was here"));
}

QString plantedPath(const QString &folder, QString spec)
{
    // The last colon field is the whole text when there is no prefix, so both forms give the path
    // that plant used.
    spec = spec.section(':', -1);
    return folder + "/" + spec.replace("HISTORY/", "作品.kelx.keldane-history/").replace("DIGEST", kDigest);
}

} // namespace

class SaveFileLeftoversTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }
    void namesOfTheSaveFile();
    void besideAProject_data();
    void besideAProject();
    void keptWhileAnotherRunHoldsTheProject();

private:
    TestSupport::TempEnvironment m_env;
};

void SaveFileLeftoversTest::namesOfTheSaveFile()
{
    // The save file names its temporaries as the temporary file does from the template
    // "<target>.XXXXXX": every such name is taken for a leftover of that target.
    QTemporaryDir dir;
    const QString target = dir.filePath("作品.kelx");
    // The six letters are random, so many rounds are needed to meet letters a wrong pattern would
    // miss.
    for (int i = 0; i < 200; ++i) {
        QTemporaryFile temporary(target + ".XXXXXX");
        QVERIFY(temporary.open());
        QCOMPARE(Canvas::saveFileLeftoverTarget(QFileInfo(temporary.fileName()).fileName()),
                 QStringLiteral("作品.kelx"));
    }
    // Near misses: the project itself, its lock file, a digit among the six, seven letters, no
    // target before the dot, a dot inside the ending, and five letters.
    for (const char *name : {"作品.kelx", "作品.kelx.keldane-lock", "a.kelx.abc1ef", "a.kelx.abcdefg", ".abcdef",
                                "a.kelx.ab.def", "a.kelx.abcde"})
        QVERIFY2(Canvas::saveFileLeftoverTarget(QString::fromUtf8(name)).isEmpty(), name);
}

void SaveFileLeftoversTest::besideAProject_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("removed");
    for (const QString trigger : {"open", "save"}) {
        auto row = [&](const char *name, const QString &planted, bool removed) {
            QTest::addRow("%s: %s", qPrintable(trigger), name) << trigger << planted << removed;
        };
        row("a leftover of the project", "作品.kelx.QwErTy", true);
        row("a lower-case leftover", "作品.kelx.abcdef", true);
        row("a leftover of a history copy", "HISTORY/DIGEST.kelx.AbCdEf", true);
        row("a leftover of a history record", "HISTORY/DIGEST.kelx.json.AbCdEf", true);
        row("a digit among the letters", "作品.kelx.QwEr1y", false);
        row("five letters", "作品.kelx.QwErT", false);
        row("seven letters", "作品.kelx.QwErTyU", false);
        row("another project's leftover", "他.kelx.QwErTy", false);
        row("a link under a leftover's name", "link:作品.kelx.QwErTy", false);
        row("a folder under a leftover's name", "folder:作品.kelx.QwErTy", false);
        row("a foreign file in the history folder", "HISTORY/notes.txt.AbCdEf", false);
        row("a history name of another form", "HISTORY/0123.kelx.AbCdEf", false);
    }
}

void SaveFileLeftoversTest::besideAProject()
{
    QFETCH(QString, trigger);
    QFETCH(QString, planted);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString project = dir.filePath("作品.kelx");
    QVERIFY(writeFileBytes(outside.filePath("target"), "keep me"));
    // In the save rows no project exists yet, so that save is the first to create it.
    if (trigger == "open")
        writeProject(project);
    plant(dir.path(), planted, outside.filePath("target"));
    const QString path = plantedPath(dir.path(), planted);
    // exists() follows a link to its target, so isSymLink() is asked too: a link whose target had
    // vanished would still count as present.
    QVERIFY(QFileInfo::exists(path) || QFileInfo(path).isSymLink());

    {
        Document doc;
        if (trigger == "open")
            QVERIFY(doc.open(QUrl::fromLocalFile(project)));
        else
            QVERIFY(doc.save(QUrl::fromLocalFile(project)));
        // Checked while the document is still alive: the removal has to be done by the time open
        // or save returns, not on closing.
        QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !removed);
    }
    // The project itself and whatever a link points to are never touched.
    QVERIFY(QFileInfo(project).isFile());
    QVERIFY(QFileInfo(outside.filePath("target")).isFile());
}

void SaveFileLeftoversTest::keptWhileAnotherRunHoldsTheProject()
{
    const QString probe = qEnvironmentVariable("KELDANE_TEST_BIN") + QStringLiteral("/probe_projectlock");
    if (!QFileInfo::exists(probe))
        QSKIP("probe_projectlock not built");
    QTemporaryDir dir;
    const QString project = dir.filePath("作品.kelx");
    writeProject(project);
    QProcess holder;
    holder.start(probe, {project});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(20000));
    // Reading "locked" proves the child holds the project before the leftover appears; without the
    // wait the two could race.
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
    // Written after the holder took its lock: for all we know, its save is still renaming it.
    const QString leftover = project + ".QwErTy";
    QVERIFY(writeFileBytes(leftover, "still being renamed, perhaps"));
    {
        Document doc;
        // The open itself succeeds under the foreign lock; only the tidying is left out.
        QVERIFY(doc.open(QUrl::fromLocalFile(project)));
        QVERIFY(QFileInfo::exists(leftover));
    }
    // Killed, the child gets no chance to give its lock back, and waiting for its end keeps the
    // next open from meeting a live holder.
    holder.kill();
    QVERIFY(holder.waitForFinished(20000));
    {
        // The holder has ended; the next run takes its lock over and tidies.
        Document doc;
        QVERIFY(doc.open(QUrl::fromLocalFile(project)));
        QVERIFY(!QFileInfo::exists(leftover));
    }
}

QTEST_MAIN(SaveFileLeftoversTest)
#include "tst_savefileleftovers.moc"

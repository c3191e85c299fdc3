// The service objects QML binds to (the updater, the shared library, the project safety and the
// workspace preferences): their meta-object surfaces, the updater's construction and its honest
// manual check, the default shortcut table and what the preferences read from the settings store.

#include "app/sharedlibrary.h"
#include "app/updater.h"
#include "app/workspacepreferences.h"
#include "document/document.h"
#include "io/projectsafety.h"
#include "support/metasurface.h"
#include "support/tempenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Canvas::Updater;
using Mimbrel::ProjectSafety;
using Mimbrel::SharedLibrary;
using Mimbrel::WorkspacePreferences;

using TestSupport::describeMethods;
using TestSupport::describeProperties;

namespace {

// The data rows name a class by text, and this turns the name into its meta-object. A name outside
// the table gives a null pointer, which metaObjectSurface() checks before use.
const QMetaObject *metaObjectNamed(const QString &name)
{
    static const QHash<QString, const QMetaObject *> objects = {
        {QStringLiteral("Updater"), &Updater::staticMetaObject},
        {QStringLiteral("SharedLibrary"), &SharedLibrary::staticMetaObject},
        {QStringLiteral("ProjectSafety"), &ProjectSafety::staticMetaObject},
        {QStringLiteral("WorkspacePreferences"), &WorkspacePreferences::staticMetaObject},
    };
    return objects.value(name);
}

// The settings key of a shortcut is the hex of its UTF-8 text: "Ctrl+[" becomes 4374726c2b5b. Hex
// digits keep the key free of "/" and "\", which QSettings treats as separators and which may
// occur in a shortcut.
QString shortcutKey(const QString &original)
{
    return QStringLiteral("pro/shortcuts/") + QString::fromLatin1(original.toUtf8().toHex());
}

} // namespace

// Qt Test calls init() before each test function and each data row, so every one starts with empty
// settings. The temporary environment is shared by the whole run.
class ServicesTest : public QObject {
    Q_OBJECT

public:
    ServicesTest()
    {
        // A QSettings built without arguments finds its file through the organization and
        // application names, so they must be set before the first one is made. The version is what
        // the updater tests expect as the running one.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
    }

private slots:
    void init();
    void metaObjectSurface_data();
    void metaObjectSurface();
    void versionText_data();
    void versionText();
    void compareVersions_data();
    void compareVersions();
    void updatedFrom_data();
    void updatedFrom();
    void updaterDeletesLeftOverDownloads();
    void updaterDoesNotPretendToCheck();
    void sharedLibraryFolder();
    void sharedLibraryRefusesChanges();
    void projectSafetyPath();
    void projectSafetyRefusals();
    void defaultShortcutTable();
    void defaultShortcutLabels_data();
    void defaultShortcutLabels();
    void documentFillsTheTable();
    void shortcutsReadTheStore();
    void layoutNames_data();
    void layoutNames();
    void layoutsReadTheStore();

private:
    // As a member it is built before the constructor's body runs and lives as long as the test
    // object. init() clears only the settings, so files that a test leaves in this environment
    // remain for the later ones.
    TestSupport::TempEnvironment m_env;
};

void ServicesTest::init()
{
    // The order matters: a failed check returns from init() at once, so clear() is not reached for
    // a store outside the temporary environment.
    QSettings settings;
    QVERIFY2(settings.fileName().startsWith(m_env.path()), qPrintable(settings.fileName())); // never the real store
    settings.clear();
}

void ServicesTest::metaObjectSurface_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QStringList>("methods");

    // Each property is written as name, type and then either its notify signal or CONSTANT.
    // check() appears twice because moc registers a method with a default argument once more
    // without that argument.
    QTest::newRow("updater") << QStringLiteral("Updater")
                             << QStringList{"state QString changed",    "available bool changed",
                                            "dismissed bool changed",   "latest QString changed",
                                            "current QString CONSTANT", "notes QString changed",
                                            "progress double changed",  "message QString changed",
                                            "updatedFrom QString CONSTANT"}
                             << QStringList{"changed()", "readyToInstall()", "quitRequested()", "start()",
                                            "check(bool)", "check()", "download()", "cancel()", "dismiss()",
                                            "install()"};
    QTest::newRow("library") << QStringLiteral("SharedLibrary")
                             << QStringList{"colors QVariantList changed", "textStyles QVariantList changed",
                                            "logos QVariantList changed", "folder QString CONSTANT"}
                             << QStringList{"changed()",
                                            "addColor(QString,QColor)",
                                            "addTextStyle(QVariantMap)",
                                            "addLogoFile(QString,QString)",
                                            "addLogo(QString,QImage)",
                                            "remove(QString,int)",
                                            "rename(QString,int,QString)"};
    // addComment() is listed with six and with five parameters for the same reason: its last
    // argument has a default. QML can call either form.
    QTest::newRow("safety") << QStringLiteral("ProjectSafety")
                            << QStringList{"path QString changed",          "writable bool changed",
                                           "lockOwner QString changed",     "versions QVariantList changed",
                                           "comments QVariantList changed", "approval QString changed",
                                           "lastError QString changed"}
                            << QStringList{"changed()",
                                           "refresh()",
                                           "restoreCopy(QString,QString)",
                                           "addComment(QString,QString,double,double,double,QString)",
                                           "addComment(QString,QString,double,double,double)",
                                           "resolveComment(QString,bool)",
                                           "setApproval(QString,QString)"};
    // revision is a plain counter that notifies through changed() like the rest. The store tests
    // below check that it goes to 1 with the first change.
    QTest::newRow("preferences") << QStringLiteral("WorkspacePreferences")
                                 << QStringList{"revision int changed", "shortcuts QVariantList changed",
                                                "layouts QStringList changed", "lastError QString changed"}
                                 << QStringList{"changed()",
                                                "shortcut(QString)",
                                                "setShortcut(QString,QString)",
                                                "resetShortcuts()",
                                                "saveLayout(QString,QVariantMap)",
                                                "loadLayout(QString)",
                                                "deleteLayout(QString)"};
}

void ServicesTest::metaObjectSurface()
{
    QFETCH(QString, className);
    QFETCH(QStringList, properties);
    QFETCH(QStringList, methods);
    const QMetaObject *meta = metaObjectNamed(className);
    // Stops on a misspelled class name before the null pointer reaches the describe functions.
    QVERIFY(meta);
    // The lists are compared with their order, so adding, removing, renaming or moving a property
    // or method in one of these classes means updating its row.
    QCOMPARE(describeProperties(meta), properties);
    QCOMPARE(describeMethods(meta), methods);
}

void ServicesTest::versionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Valid means exactly three numeric parts. A lone 0 is fine, as here, but a zero in front of
    // other digits is not.
    QTest::newRow("current") << "0.1.17" << true;
    // Nine digits is the longest part accepted. Even 999999999 fits a 32-bit int, while a
    // ten-digit number may not.
    QTest::newRow("nine digits") << "123456789.0.0" << true;
    QTest::newRow("ten digits") << "1234567890.0.0" << false;
    QTest::newRow("leading zero") << "0.1.018" << false;
    QTest::newRow("two parts") << "1.2" << false;
    QTest::newRow("four parts") << "1.2.3.4" << false;
    QTest::newRow("suffix") << "0.1.17-beta" << false;
    QTest::newRow("empty") << "" << false;
}

void ServicesTest::versionText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(Canvas::isVersionText(text), valid);
}

void ServicesTest::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    // The result is exactly 1, 0 or -1 and not merely a sign, since the test compares it for
    // equality.
    QTest::newRow("newer") << "0.1.18" << "0.1.17" << 1;
    QTest::newRow("same") << "0.1.17" << "0.1.17" << 0;
    QTest::newRow("older") << "0.1.16" << "0.1.17" << -1;
    // A part that is absent counts as 0, so "1.2" equals "1.2.0", even though versionText_data()
    // lists a two-part text as invalid. Comparing is more lenient than validating.
    QTest::newRow("missing part") << "1.2" << "1.2.0" << 0;
    // 10 is greater than 9 as a number, while a text comparison would put "10" before "9".
    QTest::newRow("numeric, not text") << "0.10.0" << "0.9.9" << 1;
    // "x" counts as 0, which makes both sides 0.1.0.
    QTest::newRow("non-numeric part") << "x.1.0" << "0.1.0" << 0;
    QTest::newRow("fourth part ignored") << "1.2.3.9" << "1.2.3" << 0;
}

void ServicesTest::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(Canvas::compareVersions(a, b), result);
}

void ServicesTest::updatedFrom_data()
{
    // A QVariant rather than a QString, so that an invalid value can stand for a key that is
    // absent from the store.
    QTest::addColumn<QVariant>("lastRun");
    QTest::addColumn<QString>("updatedFrom");
    QTest::newRow("first run") << QVariant() << QString();
    QTest::newRow("updated") << QVariant(QStringLiteral("0.1.16")) << QStringLiteral("0.1.16");
    QTest::newRow("from far back") << QVariant(QStringLiteral("0.0.9")) << QStringLiteral("0.0.9");
    QTest::newRow("same version") << QVariant(QStringLiteral("0.1.17")) << QString();
    // A stored version newer than the running 0.1.17 is a downgrade, so no update is reported.
    QTest::newRow("went back") << QVariant(QStringLiteral("0.1.18")) << QString();
    // Read as numbers, 0.1.016 would be older than 0.1.17 and look like an update. The leading
    // zero makes it invalid, so it is ignored.
    QTest::newRow("malformed") << QVariant(QStringLiteral("0.1.016")) << QString();
}

void ServicesTest::updatedFrom()
{
    QFETCH(QVariant, lastRun);
    QFETCH(QString, updatedFrom);
    if (lastRun.isValid())
        QSettings().setValue(QStringLiteral("update/lastRunVersion"), lastRun);
    {
        // The inner scope ends this updater before the store is read again and the next one is
        // made.
        Updater updater;
        QCOMPARE(updater.updatedFrom(), updatedFrom);
        QCOMPARE(updater.current(), QStringLiteral("0.1.17"));
    }
    // The running version replaces the stored one in every row, also after a downgrade or a
    // malformed entry. That is why the second updater below finds nothing to report.
    QCOMPARE(QSettings().value(QStringLiteral("update/lastRunVersion")).toString(), QStringLiteral("0.1.17"));
    Updater next; // the next start is no longer "after an update"
    QVERIFY(next.updatedFrom().isEmpty());
}

void ServicesTest::updaterDeletesLeftOverDownloads()
{
    const QString folder = Updater::updatesFolder();
    // Checked before anything is created or deleted there; a folder outside the temporary
    // environment ends the test here.
    QVERIFY2(folder.startsWith(m_env.path()), qPrintable(folder));
    // A folder whose name ends like an installer, to show that the name alone does not get an
    // entry deleted.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/kept.exe")));
    for (const char *name : {"MimbrelCanvas-0.1.18-setup.exe", "MimbrelCanvas-0.1.18-setup.exe.part", "install.log"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // No method is called on it: constructing the updater is what removes the installer and its
    // partial download.
    Updater updater;
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(left, (QStringList{"install.log", "kept.exe"})); // files only: a folder stays
}

void ServicesTest::updaterDoesNotPretendToCheck()
{
    // Another QSettings object in the same process sees this value at once, so the updater made
    // next can read it without a sync().
    QSettings().setValue(QStringLiteral("update/dismissed"), QStringLiteral("0.1.18"));
    Updater updater;
    QSignalSpy changed(&updater, &Updater::changed);
    updater.start();
    updater.check(false); // an automatic check stays silent
    QCOMPARE(changed.size(), 0);
    QVERIFY(updater.message().isEmpty());

    // Called by name through the meta-object, the way QML reaches it. With true the check counts
    // as asked for by the user, so it must answer with one changed() and a message.
    QVERIFY(QMetaObject::invokeMethod(&updater, "check", Q_ARG(bool, true)));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(updater.state(), QStringLiteral("idle"));
    QVERIFY(!updater.available());
    QVERIFY(updater.latest().isEmpty());
    QVERIFY(!updater.dismissed()); // nothing on offer, whatever was dismissed before
    // The message has to end by saying that this does not work yet in this version. The check
    // after the next one makes sure it does not speak of the "latest version", which would claim a
    // result that no check produced.
    QVERIFY2(updater.message().endsWith(QStringLiteral("このバージョンではまだ使えません")),
             qPrintable(updater.message()));
    QVERIFY(!updater.message().contains(QStringLiteral("最新バージョン")));

    updater.download(); // nothing on offer, nothing to download
    QCOMPARE(updater.state(), QStringLiteral("idle"));
    // install() reports the refusal through its return value, and the state stays "idle" as it did
    // after download().
    QVERIFY(!updater.install());
    QCOMPARE(updater.state(), QStringLiteral("idle"));
}

void ServicesTest::sharedLibraryFolder()
{
    {
        SharedLibrary library;
        // Without the variable the folder lies under the generic data location, which has no
        // application name in it, so the path does not depend on the name set in the constructor.
        QCOMPARE(library.folder(), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                       + QStringLiteral("/Mimbrel/library"));
    }
    QTemporaryDir dir;
    qputenv("MIMBREL_LIBRARY_DIR", dir.path().toUtf8());
    SharedLibrary library;
    // Removed right after construction, before the first check: a failing check returns from the
    // test and would otherwise leave the variable set for the tests that follow. folder() still
    // gives the directory, so the variable was read while the object was built.
    qunsetenv("MIMBREL_LIBRARY_DIR");
    QCOMPARE(library.folder(), dir.path());
}

void ServicesTest::sharedLibraryRefusesChanges()
{
    QTemporaryDir dir;
    qputenv("MIMBREL_LIBRARY_DIR", dir.path().toUtf8());
    SharedLibrary library;
    qunsetenv("MIMBREL_LIBRARY_DIR");
    QSignalSpy changed(&library, &SharedLibrary::changed);
    // The pixels of a new QImage are uninitialized, so it is filled to give addLogo() a
    // well-defined picture.
    QImage logo(8, 8, QImage::Format_ARGB32);
    logo.fill(Qt::red);

    QVERIFY(!library.addColor(QString(), QColor(Qt::red)));
    QVERIFY(!library.addTextStyle({{QStringLiteral("font"), QStringLiteral("Yu Gothic UI")},
                                   {QStringLiteral("size"), 24.5},
                                   {QStringLiteral("color"), QStringLiteral("#ff000000")}}));
    QVERIFY(!library.addLogo(QString(), logo));
    QVERIFY(!library.addLogoFile(QString(), dir.filePath(QStringLiteral("none.png"))));
    // The lists are empty, so index 0 names no entry here or in the rename() below.
    QVERIFY(!library.remove(QStringLiteral("colors"), 0));
    QVERIFY(!library.rename(QStringLiteral("colors"), 0, QStringLiteral("赤")));
    // A refused change must not notify either, or bindings would be evaluated again for nothing.
    QCOMPARE(changed.size(), 0);
    QVERIFY(library.colors().isEmpty());
    QVERIFY(library.textStyles().isEmpty());
    QVERIFY(library.logos().isEmpty());
    QVERIFY(QDir(dir.path()).isEmpty()); // nothing was written
}

void ServicesTest::projectSafetyPath()
{
    QTemporaryDir dir;
    // The temporary folder may itself be reached through a symbolic link. The expected paths are
    // built from its canonical form because path() is compared with a canonical path.
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    // "sub" has to exist so that "sub/.." in the path below can be resolved on disk.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    ProjectSafety safety;
    QSignalSpy changed(&safety, &ProjectSafety::changed);

    QVERIFY(safety.writable()); // no project file yet
    // "sub/.." drops out, leaving Photo.kelx directly in the folder. The file itself is not there
    // yet, yet the path is accepted and the lock file appears beside it.
    safety.setProjectPath(folder + QStringLiteral("/sub/../Photo.kelx"), QByteArray());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(safety.path(), folder + QStringLiteral("/Photo.kelx")); // canonical, letter case kept
    QVERIFY(safety.writable()); // the lock beside a file that does not exist yet is held
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Photo.kelx.keldane-lock")));
    QVERIFY(safety.lockOwner().isEmpty());
    QVERIFY(safety.versions().isEmpty());
    QVERIFY(safety.comments().isEmpty());
    QCOMPARE(safety.approval(), QStringLiteral("draft"));
    QVERIFY(safety.lastError().isEmpty());

    safety.setProjectPath(folder + QStringLiteral("/Photo.kelx")); // the same file again still notifies
    QCOMPARE(changed.size(), 2);
    // An empty path means no project: path() is emptied, the object counts as writable again, and
    // the change is announced like any other.
    safety.setProjectPath(QString());
    QCOMPARE(changed.size(), 3);
    QVERIFY(safety.path().isEmpty());
    QVERIFY(safety.writable());
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Photo.kelx.keldane-lock"))); // an empty path releases nothing

    // refresh() notifies even though nothing on disk was changed since the last signal.
    safety.refresh();
    QCOMPARE(changed.size(), 4);
}

void ServicesTest::projectSafetyRefusals()
{
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("project.kelx"));
    ProjectSafety safety;
    safety.setProjectPath(project);
    // Created after setProjectPath(), so the signal of that call is not counted.
    QSignalSpy changed(&safety, &ProjectSafety::changed);
    // Starts as true, so the check for false below proves that the call really delivered its
    // result.
    bool ok = true;

    // invokeMethod() finds the overload by argument types, and five arguments select the form
    // without the last parameter. Each -1 or 10 has to be passed as a double to match.
    QVERIFY(QMetaObject::invokeMethod(&safety, "addComment", Q_RETURN_ARG(bool, ok), Q_ARG(QString, QStringLiteral("直して")),
                                      Q_ARG(QString, QStringLiteral("佐藤")), Q_ARG(double, -1), Q_ARG(double, 10), Q_ARG(double, 20)));
    QVERIFY(!ok);
    QCOMPARE(changed.size(), 1);
    QVERIFY(!safety.lastError().isEmpty());
    QVERIFY(!safety.resolveComment(QStringLiteral("c1"), true));
    QVERIFY(!safety.setApproval(QStringLiteral("approved"), QStringLiteral("佐藤")));
    QVERIFY(!safety.restoreCopy(dir.filePath(QStringLiteral("v1.kelx")), dir.filePath(QStringLiteral("restored.kelx"))));
    QCOMPARE(safety.lastError(), QStringLiteral("選択した保存履歴がありません。"));
    // Four refused calls, four signals: addComment, resolveComment, setApproval and restoreCopy.
    // Each refusal notifies, unlike in the shared library, because lastError is a property bound
    // to the same signal.
    QCOMPARE(changed.size(), 4);
    QVERIFY(safety.comments().isEmpty());

    safety.setProjectPath(project); // clears the error
    QVERIFY(safety.lastError().isEmpty());
}

void ServicesTest::defaultShortcutTable()
{
    WorkspacePreferences preferences;
    // The table starts empty; creating the object does not fill it.
    QVERIFY(preferences.defaultShortcuts().isEmpty());
    preferences.initDefaultShortcuts();
    const QMap<QString, QString> &table = preferences.defaultShortcuts();
    QCOMPARE(table.size(), 74);

    int operationKeys = 0;
    // Filled in the map's key order, so index i here and table.keys().at(i) in the failure text
    // below are the same shortcut.
    QList<QKeySequence> sequences;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QKeySequence sequence = QKeySequence::fromString(it.key(), QKeySequence::PortableText);
        // Each key must parse to a single chord with a known key. A multi-step sequence such as
        // "Ctrl+K, Ctrl+S" may be assigned by the user but is not a default.
        QVERIFY2(sequence.count() == 1 && sequence[0].key() != Qt::Key_unknown, qPrintable(it.key()));
        sequences.append(sequence);
        QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
        // Labels with this prefix just repeat their own key, as in "操作キー B" for "B". They make up
        // 37 of the 74 rows, and the other 37 carry a description of the command. Adding a default
        // means adjusting these counts.
        if (it.value().startsWith(QStringLiteral("操作キー "))) {
            QCOMPARE(it.value(), QStringLiteral("操作キー ") + it.key());
            ++operationKeys;
        }
    }
    QCOMPARE(operationKeys, 37);
    // Two spellings of one key (say "Delete" and "Del") would be two commands on one key.
    for (int i = 0; i < sequences.size(); ++i)
        for (int j = i + 1; j < sequences.size(); ++j)
            QVERIFY2(sequences.at(i).matches(sequences.at(j)) == QKeySequence::NoMatch
                         && sequences.at(j).matches(sequences.at(i)) == QKeySequence::NoMatch,
                     qPrintable(table.keys().at(i) + QStringLiteral(" / ") + table.keys().at(j)));

    preferences.initDefaultShortcuts(); // filling again does not grow the table
    QCOMPARE(preferences.defaultShortcuts().size(), 74);
}

void ServicesTest::defaultShortcutLabels_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::newRow("save") << "Ctrl+S" << "保存";
    QTest::newRow("open") << "Ctrl+O" << "開く";
    QTest::newRow("AI erase") << "Ctrl+Return" << "指定範囲をAIで消す";
    QTest::newRow("delete") << "Delete" << "選択項目を削除";
    QTest::newRow("AI lasso") << "Shift+J" << "AIで消す範囲を囲む";
    QTest::newRow("to back") << "Ctrl+[" << "レイヤーを背面へ";
    QTest::newRow("fill") << "Alt+Backspace" << "選択範囲を描画色で塗る";
    QTest::newRow("brush") << "B" << "操作キー B";
    // The final "-" is the key itself and not a separator, so the text must be kept whole.
    QTest::newRow("zoom out") << "Ctrl+-" << "操作キー Ctrl+-";
    QTest::newRow("escape") << "Escape" << "操作キー Escape";
    // The same key as in "Ctrl+[" above but without the modifier, and therefore a separate entry
    // with its own label.
    QTest::newRow("smaller brush") << "[" << "操作キー [";
}

void ServicesTest::defaultShortcutLabels()
{
    QFETCH(QString, key);
    QFETCH(QString, label);
    WorkspacePreferences preferences;
    preferences.initDefaultShortcuts();
    // value() gives an empty string for a key that is not in the table. No row expects an empty
    // label, so a missing key fails here too.
    QCOMPARE(preferences.defaultShortcuts().value(key), label);
}

void ServicesTest::documentFillsTheTable()
{
    Canvas::Document doc;
    // The document fills the table itself; no call to initDefaultShortcuts() is needed here.
    QCOMPARE(doc.workspacePreferences().defaultShortcuts().size(), 74);
    // The property that QML reads must be the very object the C++ accessor returns, or the two
    // sides would see different revisions and errors.
    QCOMPARE(doc.property("preferences").value<QObject *>(), static_cast<QObject *>(&doc.workspacePreferences()));
}

void ServicesTest::shortcutsReadTheStore()
{
    WorkspacePreferences preferences;
    preferences.initDefaultShortcuts();
    // With nothing stored, a shortcut maps to itself, whether or not it is in the table.
    QCOMPARE(preferences.shortcut(QStringLiteral("Ctrl+S")), QStringLiteral("Ctrl+S"));
    QCOMPARE(preferences.shortcut(QStringLiteral("Ctrl+Q")), QStringLiteral("Ctrl+Q")); // outside the table

    QSettings settings;
    // The hex is written out instead of using shortcutKey(), which pins the stored format: 43 74
    // 72 6c 2b 53 are the bytes of "Ctrl+S". A change of format would lose what users have already
    // saved.
    settings.setValue(QStringLiteral("pro/shortcuts/4374726c2b53"), QStringLiteral("Ctrl+K, Ctrl+S"));
    // An empty value is not the same as an absent key: absent falls back to the default, empty
    // means the command has no shortcut.
    settings.setValue(shortcutKey(QStringLiteral("Ctrl+[")), QString()); // unassigned
    settings.sync();
    // The object was made before these values were stored, so they are read when asked for and not
    // just at construction.
    QCOMPARE(preferences.shortcut(QStringLiteral("Ctrl+S")), QStringLiteral("Ctrl+K, Ctrl+S"));
    QCOMPARE(preferences.shortcut(QStringLiteral("Ctrl+[")), QString());

    const QVariantList rows = preferences.shortcuts();
    QCOMPARE(rows.size(), 74);
    QStringList originals;
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        const QString original = map.value(QStringLiteral("original")).toString();
        originals.append(original);
        QCOMPARE(map.value(QStringLiteral("label")).toString(), preferences.defaultShortcuts().value(original));
        // Each row must show the effective shortcut, so the changed "Ctrl+S" and the unassigned
        // "Ctrl+[" appear with their stored values.
        QCOMPARE(map.value(QStringLiteral("sequence")).toString(), preferences.shortcut(original));
    }
    QCOMPARE(originals, preferences.defaultShortcuts().keys()); // in key order

    QSignalSpy changed(&preferences, &WorkspacePreferences::changed);
    // One reset covers all entries: a single signal and a single step of the revision, after which
    // the changed and the unassigned shortcut are both back at their defaults.
    preferences.resetShortcuts();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(preferences.revision(), 1);
    QCOMPARE(preferences.shortcut(QStringLiteral("Ctrl+S")), QStringLiteral("Ctrl+S"));
    QCOMPARE(preferences.shortcut(QStringLiteral("Ctrl+[")), QStringLiteral("Ctrl+["));
}

void ServicesTest::layoutNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "作業" << true;
    // Spaces around a name do not make it invalid, but a name of spaces alone is refused further
    // down.
    QTest::newRow("padded") << " 作業 " << true;
    // The limit is 60 characters inclusive, checked from both sides by this row and the next.
    QTest::newRow("60 characters") << QString(60, QLatin1Char('a')) << true;
    QTest::newRow("61 characters") << QString(61, QLatin1Char('a')) << false;
    QTest::newRow("blank") << "   " << false;
    QTest::newRow("empty") << "" << false;
    // The name is one level of the settings path "pro/layouts/<name>/state", so a separator in it
    // would reach into another group.
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    // Joined from pieces because a plain C string would end at the NUL and leave just "a", which
    // is valid.
    QTest::newRow("nul") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << false;
}

void ServicesTest::layoutNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(WorkspacePreferences::isValidLayoutName(name), valid);
}

void ServicesTest::layoutsReadTheStore()
{
    const QVariantMap state{{QStringLiteral("rightPanel"), 320}, {QStringLiteral("tab"), QStringLiteral("layers")}};
    QSettings settings;
    settings.setValue(QStringLiteral("pro/layouts/写真/state"), state);
    settings.setValue(QStringLiteral("pro/layouts/design/state"), QVariantMap{{QStringLiteral("tab"), 2}});
    settings.sync();

    WorkspacePreferences preferences;
    // Sorted before comparing so that the test does not rely on the order in which the store lists
    // its groups. "design" comes first, as Latin letters precede kanji.
    QStringList names = preferences.layouts();
    names.sort();
    QCOMPARE(names, (QStringList{"design", "写真"}));
    QCOMPARE(preferences.loadLayout(QStringLiteral("写真")), state);
    QVERIFY(preferences.loadLayout(QStringLiteral("missing")).isEmpty());
    // The name would point inside an existing layout, so it is refused by the name rule and gives
    // an empty map like a layout that is missing.
    QVERIFY(preferences.loadLayout(QStringLiteral("写真/state")).isEmpty()); // breaks the name rule

    QSignalSpy changed(&preferences, &WorkspacePreferences::changed);
    preferences.deleteLayout(QStringLiteral("a/b")); // invalid: nothing happens
    QCOMPARE(changed.size(), 0);
    preferences.deleteLayout(QStringLiteral("design"));
    QCOMPARE(changed.size(), 1);
    // Only the valid deletion raised the revision; the refused one before it left both signal and
    // counter alone.
    QCOMPARE(preferences.revision(), 1);
    QCOMPARE(preferences.layouts(), QStringList{"写真"});
}

QTEST_MAIN(ServicesTest)
#include "tst_services.moc"

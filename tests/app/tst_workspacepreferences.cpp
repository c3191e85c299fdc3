// Rebinding shortcuts and saving panel layouts: the conflict rules of setShortcut (other commands'
// keys, prefixes of key sequences, the window's fixed keys), what lands in the settings store and
// survives a new object, failures of the store, the live rebinding that the window's bindings see,
// and the layout name and size rules.

#include "app/workspacepreferences.h"
#include "support/tempenvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Mimbrel::WorkspacePreferences;

namespace {

// The tests compare whole messages, so these beginnings must match the program's text to the
// character. The name of the command or fixed key in the way is appended to the first two.
const QString kOtherCommand = QStringLiteral("ほかの操作とキー、または連続キーの先頭が重複しています：");
const QString kFixedKey = QStringLiteral("固定の操作とキー、または連続キーの先頭が重複しています：");
const QString kNameRule = QStringLiteral("レイアウト名は1〜60文字で、スラッシュを含めずに指定してください。");

// Gives the settings path of a command, which is identified by its default key. The key is written
// as the hex of its UTF-8 bytes, so "B" becomes pro/shortcuts/42. Hex contains no slash, which
// QSettings would take for a group separator.
QString storedKey(const QString &original)
{
    return QStringLiteral("pro/shortcuts/") + QString::fromLatin1(original.toUtf8().toHex());
}

// Builds a map with exactly count entries, key0 up to key(count - 1), to probe the size limit from
// both sides.
QVariantMap stateWithKeys(int count)
{
    QVariantMap state;
    for (int i = 0; i < count; ++i)
        state.insert(QStringLiteral("key%1").arg(i), i);
    return state;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test, and for a test with a table around
// each single row, so rows never see each other's settings.
class WorkspacePreferencesTest : public QObject {
    Q_OBJECT

public:
    // A default-constructed QSettings derives its file from these two names, so they must be set
    // before the first one is created. The members are already built when this body runs, so m_env
    // exists by then.
    WorkspacePreferencesTest()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

private slots:
    void init();
    void cleanup();
    void setShortcutRules_data();
    void setShortcutRules();
    void lastErrorLifetime();
    void shortcutsPersist();
    void resetFreesEveryKey();
    void liveRebinding();
    void failedStoreChangesNothing();
    void layoutNames_data();
    void layoutNames();
    void layoutStates();
    void deleteLayout();

private:
    // Moves the settings file aside and puts a folder in its place, so that every read and write
    // fails; cleanup() puts the file back.
    void breakStore();

    // Lives as long as the test object; init() insists that the settings file lies below its path.
    TestSupport::TempEnvironment m_env;
    // Path of the settings file while a folder stands in its place, and empty otherwise. cleanup()
    // relies on it to know whether there is anything to put back.
    QString m_brokenStore;
};

void WorkspacePreferencesTest::init()
{
    QSettings settings;
    // Must come before clear(), which would otherwise wipe whatever settings file the names lead
    // to.
    QVERIFY2(settings.fileName().startsWith(m_env.path()), qPrintable(settings.fileName())); // never the real store
    settings.clear();
    // Writes the cleared state out at once, so that the status below reflects a real access to the
    // file.
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

void WorkspacePreferencesTest::cleanup()
{
    // Makes a second call harmless. failedStoreChangesNothing() calls this itself in mid-test, and
    // Qt Test calls it again at the end.
    if (m_brokenStore.isEmpty())
        return;
    // The folder has to go first, because QFile::rename does not replace an existing target.
    QDir(m_brokenStore).removeRecursively();
    QVERIFY(QFile::rename(m_brokenStore + QStringLiteral(".aside"), m_brokenStore));
    // QSettings re-reads a file only when its size or time changed; the file put back is the same
    // as before, so give it a new time (as any real change would) or the cache would write over it.
    QFile file(m_brokenStore);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Ten seconds ahead gives a time that differs from the one remembered, even where the file
    // system stores times coarsely. The file must be open for the time to be set.
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(10), QFileDevice::FileModificationTime));
    m_brokenStore.clear();
}

void WorkspacePreferencesTest::breakStore()
{
    const QString path = QSettings().fileName();
    // The settings file must already exist on disk, so a test has to save something before it
    // calls this.
    QVERIFY(QFile::rename(path, path + QStringLiteral(".aside")));
    // Set only after the rename succeeded, yet before the folder is made: if mkpath fails,
    // cleanup() still restores the file.
    m_brokenStore = path;
    QVERIFY(QDir().mkpath(path));
}

void WorkspacePreferencesTest::setShortcutRules_data()
{
    // before: pairs of (command, key) bound first; error: empty when the change is accepted;
    // after: the command's key afterwards.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("after");

    const QStringList none;
    // Moves save from Ctrl+S to a two-key sequence. That frees Ctrl+S and makes Ctrl+K the
    // beginning of a taken sequence.
    const QStringList saveOnTwoKeys{"Ctrl+S", "Ctrl+K, Ctrl+S"};

    QTest::newRow("free key") << none << "B" << "Shift+B" << "" << "Shift+B";
    QTest::newRow("written in portable form") << none << "B" << "shift+ctrl+b" << "" << "Ctrl+Shift+B";
    // Binding a key to the value it already has is not a conflict with itself. It counts as a full
    // change: setShortcutRules() expects the entry to be stored and the revision to rise.
    QTest::newRow("same key as now") << none << "B" << "B" << "" << "B";
    // The comma is also the separator between keys of a sequence; here it has to be read as the
    // key itself.
    QTest::newRow("comma key") << none << "B" << "Ctrl+," << "" << "Ctrl+,";
    // Four keys are the most a QKeySequence can hold. The row with five checks that the surplus is
    // refused rather than silently cut off.
    QTest::newRow("four keys") << none << "B" << "Ctrl+K, Ctrl+1, Ctrl+2, Ctrl+3" << ""
                               << "Ctrl+K, Ctrl+1, Ctrl+2, Ctrl+3";
    // An empty key is a valid choice meaning "no shortcut", and it is stored as an empty string.
    QTest::newRow("empty unassigns") << none << "Ctrl+S" << "" << "" << "";

    // Ctrl+Q is no command of the table, so it cannot be rebound, and shortcut() hands the asked
    // key back unchanged.
    QTest::newRow("outside the table") << none << "Ctrl+Q" << "Ctrl+Shift+Q" << "このショートカットは変更できません。"
                                       << "Ctrl+Q";
    QTest::newRow("unknown key") << none << "B" << "Ctrl+Foo" << "認識できないキーが含まれています。" << "B";
    QTest::newRow("unknown second key") << none << "B" << "Ctrl+K, Foo" << "認識できないキーが含まれています。"
                                        << "B";
    // The text is not trimmed: Ctrl+K would be free, but the blanks around it make it unreadable.
    QTest::newRow("blank padding") << none << "B" << " Ctrl+K " << "認識できないキーが含まれています。" << "B";
    QTest::newRow("five keys") << none << "B" << "Ctrl+K, A, B, C, D" << "連続キーは4つまでにしてください。"
                               << "B";
    QTest::newRow("modifier only") << none << "B" << "Shift"
                                   << "Ctrl や Shift だけのキーは割り当てられません。例：Ctrl+Shift+S" << "B";

    // Defaults count as bindings.
    QTest::newRow("default of another") << none << "Ctrl+S" << "Ctrl+O" << kOtherCommand + "開く" << "Ctrl+S";
    // Nothing is stored for save in this row; its default alone is enough to block the key.
    QTest::newRow("tool key takes save") << none << "B" << "Ctrl+S" << kOtherCommand + "保存" << "B";
    // Conflicts run in both directions. Here the existing Ctrl+S is the beginning of the new
    // sequence, and could fire before X is pressed; "prefix of a sequence" below covers the
    // reverse.
    QTest::newRow("other key is a prefix") << none << "B" << "Ctrl+S, X" << kOtherCommand + "保存" << "B";
    QTest::newRow("single letter begins a sequence") << none << "Ctrl+S" << "E, X" << kOtherCommand + "操作キー E"
                                                     << "Ctrl+S";
    // Ctrl+K alone belongs to nobody, and Ctrl+S in second place does not clash, since sequences
    // are compared from their first key.
    QTest::newRow("two-key sequence on a free prefix") << none << "Ctrl+S" << "Ctrl+K, Ctrl+S" << ""
                                                       << "Ctrl+K, Ctrl+S";
    QTest::newRow("prefix of a sequence") << saveOnTwoKeys << "Ctrl+O" << "Ctrl+K" << kOtherCommand + "保存"
                                          << "Ctrl+O";
    QTest::newRow("same sequence") << saveOnTwoKeys << "Ctrl+O" << "Ctrl+K, Ctrl+S" << kOtherCommand + "保存"
                                   << "Ctrl+O";
    QTest::newRow("longer sequence") << saveOnTwoKeys << "Ctrl+O" << "Ctrl+K, Ctrl+S, X" << kOtherCommand + "保存"
                                     << "Ctrl+O";
    // Ctrl+K, Ctrl+S and Ctrl+K, Ctrl+O share a first key, but neither is the beginning of the
    // other, so both can live side by side.
    QTest::newRow("same first key, other second") << saveOnTwoKeys << "Ctrl+O" << "Ctrl+K, Ctrl+O" << ""
                                                  << "Ctrl+K, Ctrl+O";
    // Once save has moved, its default no longer protects Ctrl+S: the check uses the keys in
    // force, not the table.
    QTest::newRow("moved-away default is free") << saveOnTwoKeys << "Ctrl+O" << "Ctrl+S" << "" << "Ctrl+S";
    // A command without a key must not count as a prefix of everything, although an empty sequence
    // formally begins any other.
    QTest::newRow("unassigned default is free") << QStringList{"Ctrl+S", ""} << "B" << "Ctrl+S" << "" << "Ctrl+S";
    QTest::newRow("rebound key is taken") << QStringList{"Ctrl+S", "F2"} << "B" << "F2" << kOtherCommand + "保存"
                                          << "B";
    // A command is not checked against its own present key, so repeating its sequence is accepted.
    QTest::newRow("own sequence again") << saveOnTwoKeys << "Ctrl+S" << "Ctrl+K, Ctrl+S" << ""
                                        << "Ctrl+K, Ctrl+S";

    // The window's fixed keys.
    QTest::newRow("Return") << none << "B" << "Return" << kFixedKey + "Return（変形・トリミングの確定）" << "B";
    QTest::newRow("Enter") << none << "B" << "Enter" << kFixedKey + "Enter（変形・トリミングの確定）" << "B";
    // The keypad's Enter is reported as plain Enter: the Num modifier does not get a key past the
    // fixed list.
    QTest::newRow("keypad Enter") << none << "B" << "Num+Enter" << kFixedKey + "Enter（変形・トリミングの確定）"
                                  << "B";
    QTest::newRow("Ctrl+Return") << none << "B" << "Ctrl+Return" << kFixedKey + "Ctrl+Return（パスを選択範囲に変換）"
                                 << "B";
    // The command whose default is Ctrl+Return may hold that key although it is fixed, but the
    // allowance does not extend to Ctrl+Enter.
    QTest::newRow("Ctrl+Enter") << none << "Ctrl+Return" << "Ctrl+Enter"
                                << kFixedKey + "Ctrl+Enter（パスを選択範囲に変換）" << "Ctrl+Return";
    QTest::newRow("Ctrl+=") << none << "Ctrl+-" << "Ctrl+=" << kFixedKey + "Ctrl+=（拡大表示）" << "Ctrl+-";
    QTest::newRow("Ctrl++") << none << "B" << "Ctrl++" << kFixedKey + "Ctrl++（拡大表示）" << "B";
    QTest::newRow("Ctrl+;") << none << "B" << "Ctrl+;" << kFixedKey + "Ctrl+;（拡大表示）" << "B";
    QTest::newRow("Space") << none << "H" << "Space" << kFixedKey + "Space（押している間の表示移動）" << "H";
    QTest::newRow("fixed key begins a sequence") << none << "B" << "Return, B"
                                                 << kFixedKey + "Return（変形・トリミングの確定）" << "B";
    // Only the beginning of a sequence can clash with a fixed key. After Ctrl+K, Return is free to
    // use, whereas "Return, B" above is refused.
    QTest::newRow("fixed key later in a sequence") << none << "B" << "Ctrl+K, Return" << "" << "Ctrl+K, Return";
    // The command is first moved away to Ctrl+Shift+X and then asks for its default again. That
    // must succeed although Ctrl+Return is on the fixed list, or the move could not be undone.
    QTest::newRow("AI erase gets its own default back") << QStringList{"Ctrl+Return", "Ctrl+Shift+X"}
                                                        << "Ctrl+Return" << "Ctrl+Return" << "" << "Ctrl+Return";
    // The allowance covers exactly the default key, not a longer sequence that starts with it.
    QTest::newRow("AI erase own default begins a sequence") << none << "Ctrl+Return" << "Ctrl+Return, X"
                                                            << kFixedKey + "Ctrl+Return（パスを選択範囲に変換）"
                                                            << "Ctrl+Return";
}

void WorkspacePreferencesTest::setShortcutRules()
{
    QFETCH(QStringList, before);
    QFETCH(QString, original);
    QFETCH(QString, replacement);
    QFETCH(QString, error);
    QFETCH(QString, after);

    WorkspacePreferences preferences;
    preferences.initDefaultShortcuts();
    // Takes the list two by two, command then key. A setup step that is refused fails the row at
    // once, with the program's message.
    for (int i = 0; i + 1 < before.size(); i += 2)
        QVERIFY2(preferences.setShortcut(before.at(i), before.at(i + 1)), qPrintable(preferences.lastError()));
    // Read after the setup, because each pair in before has already raised the revision.
    const int revision = preferences.revision();
    // Usually an invalid QVariant, as nothing is stored for the command yet; a refusal must leave
    // it that way rather than write the old key.
    const QVariant storedBefore = QSettings().value(storedKey(original));

    // Created after the setup, so it counts the one call under test.
    QSignalSpy changed(&preferences, &WorkspacePreferences::changed);
    const bool accepted = preferences.setShortcut(original, replacement);
    QCOMPARE(preferences.lastError(), error);
    QCOMPARE(accepted, error.isEmpty());
    // One signal in either case: a refusal has to announce its new message too. Only the revision
    // tells whether any key changed.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(preferences.shortcut(original), after);
    if (accepted) {
        QCOMPARE(preferences.revision(), revision + 1);
        QCOMPARE(QSettings().value(storedKey(original)), QVariant(after));
    } else {
        QCOMPARE(preferences.revision(), revision);
        QCOMPARE(QSettings().value(storedKey(original)), storedBefore);
    }
}

void WorkspacePreferencesTest::lastErrorLifetime()
{
    WorkspacePreferences preferences;
    preferences.initDefaultShortcuts();
    QVERIFY(!preferences.setShortcut(QStringLiteral("Ctrl+S"), QStringLiteral("Ctrl+O")));
    const QString error = preferences.lastError();
    QVERIFY(!error.isEmpty());

    // Resetting and deleting keep the message; only a successful change clears it.
    preferences.resetShortcuts();
    preferences.deleteLayout(QStringLiteral("作業"));
    // This name breaks the naming rule, but deleteLayout() does not report that through
    // lastError().
    preferences.deleteLayout(QStringLiteral("a/b"));
    QCOMPARE(preferences.lastError(), error);
    QVERIFY(preferences.setShortcut(QStringLiteral("Ctrl+S"), QStringLiteral("F2")));
    QVERIFY(preferences.lastError().isEmpty());

    QVERIFY(!preferences.saveLayout(QString(), {}));
    QCOMPARE(preferences.lastError(), kNameRule);
    QVERIFY(preferences.saveLayout(QStringLiteral("作業"), {}));
    QVERIFY(preferences.lastError().isEmpty());

    // A refusal of one kind is cleared by a success of the other.
    QVERIFY(!preferences.saveLayout(QStringLiteral("a/b"), {}));
    QVERIFY(preferences.setShortcut(QStringLiteral("B"), QStringLiteral("F3")));
    QVERIFY(preferences.lastError().isEmpty());
}

void WorkspacePreferencesTest::shortcutsPersist()
{
    {
        // The inner scope destroys this object before the store is read, so the checks below
        // cannot depend on it still being alive.
        WorkspacePreferences preferences;
        preferences.initDefaultShortcuts();
        QVERIFY(preferences.setShortcut(QStringLiteral("Ctrl+S"), QStringLiteral("Ctrl+K, Ctrl+S")));
        QVERIFY(preferences.setShortcut(QStringLiteral("Ctrl+["), QString()));
    }
    QSettings settings;
    // Spelled out instead of calling storedKey(), so the format on disk is pinned: "Ctrl+S" is the
    // bytes 43 74 72 6c 2b 53. A change of format would orphan keys that users have already saved.
    QCOMPARE(settings.value(QStringLiteral("pro/shortcuts/4374726c2b53")).toString(), QStringLiteral("Ctrl+K, Ctrl+S"));
    // An unassigned key is present with an empty string. A missing entry would give an invalid
    // QVariant and mean "use the default".
    QCOMPARE(settings.value(QStringLiteral("pro/shortcuts/4374726c2b5b")), QVariant(QString()));
    QCOMPARE(settings.allKeys().size(), 2); // nothing else was written

    // The file itself holds them, not just this process's settings cache.
    QFile file(settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The quotes matter: without them the ini format would read the comma as a separator and
    // return a list instead of one string.
    QVERIFY(file.readAll().contains("4374726c2b53=\"Ctrl+K, Ctrl+S\""));

    // A new object (as in the next run) reads and checks against the stored keys.
    WorkspacePreferences next;
    next.initDefaultShortcuts();
    // The revision counts changes within one object; it is not stored, and loading saved keys does
    // not raise it.
    QCOMPARE(next.revision(), 0);
    QCOMPARE(next.shortcut(QStringLiteral("Ctrl+S")), QStringLiteral("Ctrl+K, Ctrl+S"));
    QCOMPARE(next.shortcut(QStringLiteral("Ctrl+[")), QString());
    // Ctrl+K is refused only because save's stored sequence begins with it, which proves that
    // stored keys take part in the check.
    QVERIFY(!next.setShortcut(QStringLiteral("Ctrl+O"), QStringLiteral("Ctrl+K")));
    QCOMPARE(next.lastError(), kOtherCommand + QStringLiteral("保存"));
    QVERIFY(next.setShortcut(QStringLiteral("B"), QStringLiteral("Ctrl+[")));

    const QVariantList rows = next.shortcuts();
    // One row per command that can be rebound; adding or removing a command changes this number.
    QCOMPARE(rows.size(), 74);
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        const QString original = map.value(QStringLiteral("original")).toString();
        // The three rebound commands show their new keys, and each other row must still show its
        // default.
        const QString expected = original == QLatin1String("Ctrl+S")   ? QStringLiteral("Ctrl+K, Ctrl+S")
                                 : original == QLatin1String("Ctrl+[") ? QString()
                                 : original == QLatin1String("B")      ? QStringLiteral("Ctrl+[")
                                                                       : original;
        QCOMPARE(map.value(QStringLiteral("sequence")).toString(), expected);
    }
}

void WorkspacePreferencesTest::resetFreesEveryKey()
{
    WorkspacePreferences preferences;
    preferences.initDefaultShortcuts();
    QVERIFY(preferences.setShortcut(QStringLiteral("Ctrl+S"), QString()));
    // Possible only because save gave up Ctrl+S one line earlier. After the reset both commands
    // would claim it unless B goes back too.
    QVERIFY(preferences.setShortcut(QStringLiteral("B"), QStringLiteral("Ctrl+S")));
    QVERIFY(preferences.saveLayout(QStringLiteral("作業"), {{QStringLiteral("rulers"), true}}));

    QSignalSpy changed(&preferences, &WorkspacePreferences::changed);
    preferences.resetShortcuts();
    QCOMPARE(changed.size(), 1);
    // Three successful changes above plus the reset, which counts once however many keys it
    // restores.
    QCOMPARE(preferences.revision(), 4);
    for (const QString &original : preferences.defaultShortcuts().keys())
        QCOMPARE(preferences.shortcut(original), original);
    // Shortcuts and layouts share the group "pro", so the reset must remove the shortcuts below it
    // and not the group as a whole.
    QVERIFY(QSettings().childGroups().contains(QStringLiteral("pro")));
    QCOMPARE(preferences.layouts(), QStringList{QStringLiteral("作業")}); // layouts are not shortcuts

    // With the defaults back, the tool key can no longer take Ctrl+S.
    QVERIFY(!preferences.setShortcut(QStringLiteral("B"), QStringLiteral("Ctrl+S")));
}

void WorkspacePreferencesTest::liveRebinding()
{
    // Declared before the engine, which uses it without owning it; locals are destroyed in reverse
    // order, so it outlives every binding.
    WorkspacePreferences preferences;
    preferences.initDefaultShortcuts();

    // A shortcut bound the way the main window binds its keys.
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("preferences"), &preferences);
    QQmlComponent component(&engine);
    // Each sequence reads preferences.revision before calling shortcut(). QML re-evaluates a
    // binding when a property it read changes, and a method call alone registers nothing; the
    // comma expression discards the revision and yields the key. Without that read the shortcut
    // would keep its first value.
    component.setData(R"(
        import QtQuick
        Window {
            property int saves: 0
            property int opens: 0
            Shortcut {
                objectName: "save"
                context: Qt.ApplicationShortcut
                sequence: (preferences.revision, preferences.shortcut("Ctrl+S"))
                onActivated: saves++
            }
            Shortcut {
                context: Qt.ApplicationShortcut
                sequence: (preferences.revision, preferences.shortcut("Ctrl+O"))
                onActivated: opens++
            }
        })",
                      QUrl(QStringLiteral("qrc:/livebinding.qml")));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    QVERIFY(window);
    window->show();
    // Showing a window is asynchronous, so the key events wait until it is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QObject *save = root->findChild<QObject *>(QStringLiteral("save"));
    QVERIFY(save);

    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(root->property("saves").toInt(), 1);

    QSignalSpy changed(&preferences, &WorkspacePreferences::changed);
    QVERIFY(preferences.setShortcut(QStringLiteral("Ctrl+S"), QStringLiteral("Ctrl+K, Ctrl+S")));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(preferences.revision(), 1);
    QCOMPARE(save->property("sequence").toString(), QStringLiteral("Ctrl+K, Ctrl+S"));
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier); // the old key alone does nothing now
    QCOMPARE(root->property("saves").toInt(), 1);
    // Two separate presses form the sequence, and only the second one fires the action.
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(root->property("saves").toInt(), 2);

    // A refusal announces the message but leaves the revision, so no binding changes.
    QVERIFY(!preferences.setShortcut(QStringLiteral("Ctrl+O"), QStringLiteral("Ctrl+K")));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(preferences.revision(), 1);
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(root->property("opens").toInt(), 1);

    // Unassigning must silence the old sequence as well, so the two presses below leave the count
    // at 2.
    QVERIFY(preferences.setShortcut(QStringLiteral("Ctrl+S"), QString()));
    QCOMPARE(save->property("sequence").toString(), QString());
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(root->property("saves").toInt(), 2);

    preferences.resetShortcuts();
    // Four calls gave four signals: rebinding, refusal, unassigning and reset. The refusal did not
    // raise the revision, hence 3 below.
    QCOMPARE(changed.size(), 4);
    QCOMPARE(preferences.revision(), 3);
    QCOMPARE(save->property("sequence").toString(), QStringLiteral("Ctrl+S"));
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(root->property("saves").toInt(), 3);
}

void WorkspacePreferencesTest::failedStoreChangesNothing()
{
    WorkspacePreferences preferences;
    preferences.initDefaultShortcuts();
    const QVariantMap saved{{QStringLiteral("rightTab"), QStringLiteral("history")}};
    // Gives the settings file some content before breakStore() moves it, and a layout whose
    // survival can be checked at the end.
    QVERIFY(preferences.saveLayout(QStringLiteral("作業"), saved));
    QCOMPARE(preferences.revision(), 1);

    breakStore();
    // A failed QVERIFY inside breakStore() returns from that helper only, so the test confirms
    // here that the folder is in place.
    QVERIFY(QFileInfo(QSettings().fileName()).isDir());
    QSignalSpy changed(&preferences, &WorkspacePreferences::changed);
    QVERIFY(!preferences.setShortcut(QStringLiteral("B"), QStringLiteral("Shift+B")));
    QCOMPARE(preferences.lastError(), QStringLiteral("ショートカットを保存できません。"));
    // A key that could not be stored must not take effect in memory either, or it would vanish at
    // the next start.
    QCOMPARE(preferences.shortcut(QStringLiteral("B")), QStringLiteral("B"));
    // Two cases: overwriting an existing layout, which must keep its old state, and adding a new
    // one, which must not appear in the list.
    QVERIFY(!preferences.saveLayout(QStringLiteral("作業"), {{QStringLiteral("rightTab"), QStringLiteral("ai")}}));
    QVERIFY(!preferences.saveLayout(QStringLiteral("新規"), {}));
    QCOMPARE(preferences.lastError(), QStringLiteral("レイアウトを保存できません。"));
    QVERIFY(!preferences.layouts().contains(QStringLiteral("新規")));
    // Each of the three refusals announces its message, while the revision stays at the 1 from the
    // first save.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(preferences.revision(), 1);

    // Once the store works again, the refused values do not turn up with the next write, and the
    // layout that was there before is untouched.
    cleanup();
    // QSettings keeps unsaved values in memory and writes them with the next success. Saving an
    // unrelated key would therefore bring B to disk if the refused value had been left behind.
    QVERIFY(preferences.setShortcut(QStringLiteral("C"), QStringLiteral("Shift+C")));
    QSettings settings;
    QVERIFY(!settings.contains(storedKey(QStringLiteral("B"))));
    QCOMPARE(preferences.shortcut(QStringLiteral("B")), QStringLiteral("B"));
    QCOMPARE(preferences.loadLayout(QStringLiteral("作業")), saved);
    QVERIFY(!preferences.layouts().contains(QStringLiteral("新規")));
}

void WorkspacePreferencesTest::layoutNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "作業" << true;
    // Blanks at the ends are part of the name; they are neither removed nor refused.
    QTest::newRow("kept untrimmed") << " 写真 " << true;
    QTest::newRow("60 characters") << QString(60, QLatin1Char('a')) << true;
    // 1 + 58 + 1 characters make exactly 60. The row with 60 letters and a blank makes 61 and is
    // refused, so the length is taken before any trimming.
    QTest::newRow("60 with blanks") << QStringLiteral(" ") + QString(58, QLatin1Char('a')) + QStringLiteral(" ")
                                    << true;
    QTest::newRow("61 characters") << QString(61, QLatin1Char('a')) << false;
    QTest::newRow("61 counted before trimming") << QString(60, QLatin1Char('a')) + QStringLiteral(" ") << false;
    QTest::newRow("empty") << "" << false;
    // Blanks count towards the length, yet a name of nothing else is treated as empty.
    QTest::newRow("blanks") << "   " << false;
    QTest::newRow("tab") << "\t" << false;
    // The name becomes part of a settings path, where a slash would open a further group.
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("trailing slash") << "a/" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    // Joined from pieces because a plain C string would end at the nul and test only "a".
    QTest::newRow("nul") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << false;
    // These characters have a meaning in an ini file; the name must come back unchanged all the
    // same.
    QTest::newRow("settings syntax") << "a=b;[c]#%" << true;
}

void WorkspacePreferencesTest::layoutNames()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    WorkspacePreferences preferences;
    const QVariantMap state{{QStringLiteral("rightTab"), QStringLiteral("ai")}};
    QSignalSpy changed(&preferences, &WorkspacePreferences::changed);
    QCOMPARE(preferences.saveLayout(name, state), accepted);
    // Refusals signal as well, as with setShortcut(), so the window can show the message.
    QCOMPARE(changed.size(), 1);
    if (accepted) {
        QVERIFY(preferences.lastError().isEmpty());
        QCOMPARE(preferences.revision(), 1);
        QCOMPARE(preferences.layouts(), QStringList{name});
        QCOMPARE(preferences.loadLayout(name), state);
    } else {
        QCOMPARE(preferences.lastError(), kNameRule);
        QCOMPARE(preferences.revision(), 0);
        QVERIFY(preferences.layouts().isEmpty());
        // A refused name must leave no trace in the store, not even an empty group.
        QVERIFY(QSettings().allKeys().isEmpty());
    }
}

void WorkspacePreferencesTest::layoutStates()
{
    WorkspacePreferences preferences;
    // 64 entries are the most a layout may hold; one more is refused as a whole instead of being
    // shortened.
    QVERIFY(preferences.saveLayout(QStringLiteral("64"), stateWithKeys(64)));
    QVERIFY(!preferences.saveLayout(QStringLiteral("65"), stateWithKeys(65)));
    QCOMPARE(preferences.lastError(), QStringLiteral("レイアウト設定が多すぎます。"));
    QCOMPARE(preferences.layouts(), QStringList{QStringLiteral("64")});
    QCOMPARE(preferences.loadLayout(QStringLiteral("64")), stateWithKeys(64));
    QCOMPARE(preferences.revision(), 1);

    // Saving under an existing name replaces the whole map; the values come back with their types.
    const QVariantMap window{{QStringLiteral("width"), 1480},
                             {QStringLiteral("height"), 900.5},
                             {QStringLiteral("rightTab"), QStringLiteral("history")},
                             {QStringLiteral("rulers"), false},
                             {QStringLiteral("panels"), QVariantList{QStringLiteral("layers"), 2}}};
    // The 64 entries saved before must all be gone: merging the maps would leave key0 and the
    // others beside the new values, and the comparison below would fail.
    QVERIFY(preferences.saveLayout(QStringLiteral("64"), window));
    QCOMPARE(preferences.layouts(), QStringList{QStringLiteral("64")});
    WorkspacePreferences next;
    const QVariantMap loaded = next.loadLayout(QStringLiteral("64"));
    QCOMPARE(loaded, window);
    // An ini file writes a plain boolean as text, so the type is checked in addition to the value.
    QCOMPARE(loaded.value(QStringLiteral("rulers")).typeId(), QMetaType::Bool);
    QVERIFY(next.loadLayout(QStringLiteral("65")).isEmpty());
}

void WorkspacePreferencesTest::deleteLayout()
{
    WorkspacePreferences preferences;
    QVERIFY(preferences.saveLayout(QStringLiteral("写真"), {{QStringLiteral("rulers"), true}}));
    // The trailing blank makes this a second layout with its own state, not an overwrite of the
    // first.
    QVERIFY(preferences.saveLayout(QStringLiteral("写真 "), {{QStringLiteral("rulers"), false}}));
    QVERIFY(!preferences.saveLayout(QStringLiteral("a/b"), {}));
    const QString error = preferences.lastError();

    QSignalSpy changed(&preferences, &WorkspacePreferences::changed);
    // With the slash accepted, this name would lead to the very entry that holds the first
    // layout's state.
    preferences.deleteLayout(QStringLiteral("写真/state")); // breaks the rule: nothing at all
    QCOMPARE(changed.size(), 0);
    QCOMPARE(preferences.revision(), 2);
    QCOMPARE(preferences.layouts().size(), 2);

    preferences.deleteLayout(QStringLiteral("写真 ")); // the exact, untrimmed name
    QCOMPARE(changed.size(), 1);
    QCOMPARE(preferences.revision(), 3);
    QCOMPARE(preferences.layouts(), QStringList{QStringLiteral("写真")});
    QVERIFY(preferences.loadLayout(QStringLiteral("写真 ")).isEmpty());
    QCOMPARE(preferences.loadLayout(QStringLiteral("写真")).value(QStringLiteral("rulers")), QVariant(true));
    // The message from the refused save outlives both calls, the ignored one and the successful
    // one.
    QCOMPARE(preferences.lastError(), error);
    QVERIFY(!QSettings().contains(QStringLiteral("pro/layouts/写真 /state")));
}

// Creates the application object before the test object, whose constructor sets names on it. The
// moc include that follows is needed because the class with Q_OBJECT is declared in a source file
// rather than a header.
QTEST_MAIN(WorkspacePreferencesTest)
#include "tst_workspacepreferences.moc"

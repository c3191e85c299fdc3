// Named brush presets in the settings store: the name rule with names that must survive key
// escaping, what a preset holds, loading with clamping, defaults and refusal of non-finite numbers,
// the signals a load gives, and a second process on the same settings folder.
#include "support/tempenvironment.h"
#include "view/canvasview.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

using Canvas::CanvasView;

namespace {

// A preset's full key is this prefix, the name, then "/settings". For "Soft" that is
// pro/brushes/Soft/settings, so every preset is a group of its own under pro/brushes.
const QString kGroup = QStringLiteral("pro/brushes/");

// The view's brush as a map with the preset's keys, for comparing whole states.
QVariantMap brushOf(const CanvasView &view)
{
    // The keys must match those the view writes, because presetHoldsTheBrush compares this map
    // with the stored one and load() overlays expected changes on it by key.
    return QVariantMap{{"size", view.currentBrushSize()},
                       {"hardness", view.currentHardness()},
                       {"opacity", view.currentBrushOpacity()},
                       {"pressureSize", view.usesPressureSize()},
                       {"pressureOpacity", view.usesPressureOpacity()},
                       {"pressureGamma", view.currentPressureGamma()},
                       {"stabilization", view.currentStabilization()},
                       {"tilt", view.usesTiltBrush()},
                       {"range", view.currentToneRange()},
                       {"sponge", view.currentSpongeMode()}};
}

// The brush every load case starts from.
void setStartBrush(CanvasView &view)
{
    // Nearly every value here differs from the default a load falls back to (size 24, hardness
    // 0.8, opacity 1, gamma 1, stabilisation 0, both other flags off), so falling back is visible
    // as a change. Pressure opacity is the exception: off is also its default.
    view.setBrushSize(50);
    view.setHardness(0.5);
    view.setBrushOpacity(0.6);
    view.setPressureSize(true);
    view.setPressureOpacity(false);
    view.setPressureGamma(2.5);
    view.setStabilization(40);
    view.setTiltBrush(true);
    view.setToneRange(QStringLiteral("shadows"));
    view.setSpongeMode(QStringLiteral("desaturate"));
}

// Writes a preset by hand, as a damaged or edited settings file would hold it.
void writePreset(const QString &name, const QVariantMap &preset)
{
    // Goes around saveBrushPreset and the view's setters, so values the view would never hold,
    // such as a size of -3 or a NaN, reach the store as given.
    QSettings settings;
    settings.setValue(kGroup + name + QStringLiteral("/settings"), preset);
    settings.sync();
}

// Runs the helper program and returns the JSON object it prints. A missing binary, a timeout, a
// crash, a non-zero exit code or output that is not a JSON object all give an empty object, so
// callers check isEmpty() before they read any answer.
QJsonObject runProbe(const QStringList &args, const QProcessEnvironment &environment)
{
    const QString probe = qEnvironmentVariable("KELDANE_TEST_BIN") + QStringLiteral("/probe_brushpresets");
    if (!QFileInfo::exists(probe))
        return {};
    QProcess child;
    child.setProcessEnvironment(environment);
    // The arguments go over as a list with no shell between, so a name with spaces at its ends or
    // a percent sign arrives unchanged.
    child.start(probe, args);
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(child.readAllStandardOutput()).object();
}

} // namespace

// The tests talk to the view and to QSettings side by side, and the settings file is the state
// they share. names() and load() run once for each row of their _data slot.
class BrushPresetsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void names_data();
    void names();
    void namesAreCaseSensitive();
    void presetHoldsTheBrush();
    void savingTwiceOverwrites();
    void load_data();
    void load();
    void secondProcess();
    void storeError();

private:
    // A member, so it exists before initTestCase runs and lasts until the final test is over.
    TestSupport::TempEnvironment m_env;
};

void BrushPresetsTest::initTestCase()
{
    // Both names decide which file a default-constructed QSettings opens, so they are set before
    // the first one is created.
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    // A guard for init(), which clears the whole store. If the file were outside the temporary
    // folder, this fails and QtTest runs none of the tests, so a user's real settings are not
    // wiped.
    QVERIFY(QSettings().fileName().startsWith(m_env.path()));
}

void BrushPresetsTest::init()
{
    // Runs before each test and each data row, so no preset carries over. names() depends on this
    // when it expects no keys at all after a refused save.
    QSettings settings;
    settings.clear();
    settings.sync();
}

void BrushPresetsTest::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "Soft" << true;
    QTest::newRow("spaces at both ends") << "  Soft round " << true;
    QTest::newRow("Japanese with a full-width space") << "ソフト　丸筆" << true;
    // The name holds the literal text %2F, which looks like an escaped slash. It must come back as
    // those three characters and not as a separator.
    QTest::newRow("percent signs") << "50% 不透明 %2F %" << true;
    QTest::newRow("characters INI files treat specially") << "a=b;c[d]#e\"f\"" << true;
    QTest::newRow("60 characters") << QString(60, QLatin1Char('x')) << true;
    // 61 characters in all. The limit of 60 counts the spaces at the ends, so the name is not
    // trimmed before it is measured.
    QTest::newRow("59 characters and two spaces") << QString(59, QLatin1Char('x')) + "  " << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("only spaces") << "   " << false;
    QTest::newRow("only a tab") << "\t" << false;
    // The slash separates groups in QSettings keys, so this name would become a group b nested
    // inside a.
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    // Joined from pieces because a conversion from a plain C string would stop at the NUL and
    // leave just "a".
    QTest::newRow("NUL") << QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b") << false;
}

void BrushPresetsTest::names()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);

    CanvasView view;
    QCOMPARE(CanvasView::isValidPresetName(name), valid);
    // The spy starts before the save, so a valid name must give exactly one signal and a refused
    // one none.
    QSignalSpy changes(&view, &CanvasView::settingsChanged);
    QCOMPARE(view.saveBrushPreset(name), valid);
    QCOMPARE(changes.size(), valid ? 1 : 0);
    if (!valid) {
        // Nothing written anywhere, and nothing to load or delete.
        QVERIFY(QSettings().allKeys().isEmpty());
        QVERIFY(!view.loadBrushPreset(name));
        view.deleteBrushPreset(name);
        QCOMPARE(changes.size(), 0);
        QVERIFY(view.brushPresets().isEmpty());
        return;
    }
    // The name comes back character for character, also from a fresh read of the file.
    QCOMPARE(view.brushPresets(), QStringList{name});
    // Characters such as ] and = in a name must not open a second top-level section in the file.
    QCOMPARE(QSettings(QSettings().fileName(), QSettings::IniFormat).childGroups(), QStringList{"pro"});
    // Moves the size away from the 24 a new view saved, so the 24 checked below can only come from
    // the preset.
    view.setBrushSize(99);
    QVERIFY(view.loadBrushPreset(name));
    QCOMPARE(view.currentBrushSize(), 24.0);
    changes.clear();
    view.deleteBrushPreset(name);
    QCOMPARE(changes.size(), 1);
    QVERIFY(view.brushPresets().isEmpty());
    QVERIFY(!view.loadBrushPreset(name));
}

void BrushPresetsTest::namesAreCaseSensitive()
{
    CanvasView view;
    view.setBrushSize(10);
    QVERIFY(view.saveBrushPreset(QStringLiteral("Soft")));
    view.setBrushSize(20);
    QVERIFY(view.saveBrushPreset(QStringLiteral("soft")));
    // Sorted because the order in which the store lists presets is not part of what is tested.
    QStringList names = view.brushPresets();
    names.sort();
    QCOMPARE(names, (QStringList{"Soft", "soft"}));

    view.deleteBrushPreset(QStringLiteral("soft"));
    QCOMPARE(view.brushPresets(), QStringList{"Soft"});
    QVERIFY(!view.loadBrushPreset(QStringLiteral("soft")));
    QVERIFY(view.loadBrushPreset(QStringLiteral("Soft")));
    QCOMPARE(view.currentBrushSize(), 10.0);
}

void BrushPresetsTest::presetHoldsTheBrush()
{
    CanvasView view;
    setStartBrush(view);
    QVERIFY(view.saveBrushPreset(QStringLiteral("筆")));
    QSettings settings;
    QCOMPARE(settings.value(kGroup + QStringLiteral("筆/settings")).toMap(), brushOf(view));
    // Nothing but the one settings key may sit in the preset's group; the whole brush is a single
    // map value.
    settings.beginGroup(kGroup + QStringLiteral("筆"));
    QCOMPARE(settings.allKeys(), QStringList{"settings"});
}

void BrushPresetsTest::savingTwiceOverwrites()
{
    CanvasView view;
    view.setBrushSize(30);
    QVERIFY(view.saveBrushPreset(QStringLiteral("A")));
    view.setBrushSize(50);
    view.setHardness(0.25);
    QVERIFY(view.saveBrushPreset(QStringLiteral("A")));
    // Size 10 and hardness 1 match neither save, so reading 50 and 0.25 afterwards shows that the
    // load worked and that the second save won.
    view.setBrushSize(10);
    view.setHardness(1);
    QVERIFY(view.loadBrushPreset(QStringLiteral("A")));
    QCOMPARE(view.currentBrushSize(), 50.0);
    QCOMPARE(view.currentHardness(), 0.25);
    QCOMPARE(view.brushPresets(), QStringList{"A"});
}

void BrushPresetsTest::load_data()
{
    QTest::addColumn<QVariantMap>("preset");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QVariantMap>("changed"); // the properties that differ from the start brush afterwards
    QTest::addColumn<int>("signalCount");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The start brush's values, except for the tone range and sponge mode. Those two differ on
    // purpose, so rows built from this map also show that a load leaves them alone.
    const QVariantMap same{{"size", 50.0},         {"hardness", 0.5},   {"opacity", 0.6},
                           {"pressureSize", true}, {"pressureOpacity", false}, {"pressureGamma", 2.5},
                           {"stabilization", 40.0}, {"tilt", true},     {"range", "highlights"},
                           {"sponge", "saturate"}};
    // Gives a copy of the base map with some keys replaced, so each row states only what it is
    // about.
    auto with = [&same](const QVariantMap &changes) {
        QVariantMap preset = same;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            preset.insert(it.key(), it.value());
        return preset;
    };
    auto without = [&same](const QStringList &keys) {
        QVariantMap preset = same;
        for (const QString &key : keys)
            preset.remove(key);
        return preset;
    };
    const QVariantMap none;

    // The signal counts below follow from this row. Gamma, stabilisation and tilt signal on every
    // accepted load, even when unchanged, which makes 3; size, hardness, opacity and the two
    // pressure flags add one each only if they change. Size 50 to 2000 therefore gives 3 + 1 = 4.
    QTest::newRow("the same brush: gamma, stabilisation and tilt still signal") << same << true << none << 3;
    QTest::newRow("size 5000 loads as 2000") << with({{"size", 5000}}) << true << QVariantMap{{"size", 2000.0}} << 4;
    QTest::newRow("opacity 0 loads as 0.01") << with({{"opacity", 0}}) << true << QVariantMap{{"opacity", 0.01}}
                                             << 4;
    // All five signal-on-change values move, so the count is 5 + 3 = 8.
    QTest::newRow("everything differs")
        << QVariantMap{{"size", 8},           {"hardness", 0.1},         {"opacity", 0.3}, {"pressureSize", false},
                       {"pressureOpacity", true}, {"pressureGamma", 0.5}, {"stabilization", 12}, {"tilt", false}}
        << true
        << QVariantMap{{"size", 8.0},           {"hardness", 0.1},         {"opacity", 0.3}, {"pressureSize", false},
                       {"pressureOpacity", true}, {"pressureGamma", 0.5}, {"stabilization", 12.0}, {"tilt", false}}
        << 8;
    QTest::newRow("out of range values are clamped")
        << with({{"size", -3}, {"hardness", 3}, {"pressureGamma", 9}, {"stabilization", 500}}) << true
        << QVariantMap{{"size", 1.0}, {"hardness", 1.0}, {"pressureGamma", 4.0}, {"stabilization", 100.0}} << 5;
    // Both changed values are among the three that signal anyway, so the count stays at 3.
    QTest::newRow("low gamma and stabilisation are clamped")
        << with({{"pressureGamma", 0.01}, {"stabilization", -5}}) << true
        << QVariantMap{{"pressureGamma", 0.2}, {"stabilization", 0.0}} << 3;
    QTest::newRow("missing gamma and stabilisation") << without({"pressureGamma", "stabilization"}) << true
                                                     << QVariantMap{{"pressureGamma", 1.0}, {"stabilization", 0.0}}
                                                     << 3;
    // One key is enough for the map to count as a preset, even though a load ignores that key.
    // Size, hardness, opacity and pressure size change, giving 4 + 3 = 7; pressure opacity was
    // already off.
    QTest::newRow("only a tone range: every default")
        << QVariantMap{{"range", "highlights"}} << true
        << QVariantMap{{"size", 24.0},           {"hardness", 0.8},          {"opacity", 1.0},
                       {"pressureSize", false},  {"pressureGamma", 1.0},     {"stabilization", 0.0},
                       {"tilt", false}}
        << 7;
    QTest::newRow("values that are not numbers take the defaults")
        << with({{"size", "big"}, {"hardness", "x"}, {"opacity", QVariantList{1}}, {"pressureGamma", ""},
                 {"stabilization", QVariantMap{}}})
        << true
        << QVariantMap{{"size", 24.0}, {"hardness", 0.8}, {"opacity", 1.0}, {"pressureGamma", 1.0},
                       {"stabilization", 0.0}}
        << 6;
    QTest::newRow("numbers and flags written as text")
        << with({{"size", "300"}, {"pressureSize", "false"}, {"pressureOpacity", "TRUE"}, {"tilt", 0}}) << true
        << QVariantMap{{"size", 300.0}, {"pressureSize", false}, {"pressureOpacity", true}, {"tilt", false}} << 6;
    // QVariant's own toBool would turn this text into true, so the row pins down a stricter
    // reading. Pressure size changes and tilt is one of the three constant signals: 1 + 3 = 4.
    QTest::newRow("flags that are not booleans are off")
        << with({{"pressureSize", "yes please"}, {"tilt", QVariantList{true}}}) << true
        << QVariantMap{{"pressureSize", false}, {"tilt", false}} << 4;

    // Non-finite numbers are neither clamped nor replaced by a default. The load fails as a whole,
    // with the brush untouched and no signal, so all numbers have to be checked before the first
    // one is applied.
    QTest::newRow("hardness NaN is refused") << with({{"hardness", nan}}) << false << none << 0;
    // Qt's text-to-number conversion accepts "inf" and "nan", so text needs the same check as a
    // stored double.
    QTest::newRow("size written as inf is refused") << with({{"size", "inf"}}) << false << none << 0;
    QTest::newRow("opacity -infinity is refused") << with({{"opacity", -inf}}) << false << none << 0;
    QTest::newRow("gamma NaN is refused") << with({{"pressureGamma", nan}}) << false << none << 0;
    QTest::newRow("stabilisation written as nan is refused") << with({{"stabilization", "nan"}}) << false << none
                                                             << 0;
    QTest::newRow("an empty preset is refused") << QVariantMap{} << false << none << 0;
}

void BrushPresetsTest::load()
{
    QFETCH(QVariantMap, preset);
    QFETCH(bool, result);
    QFETCH(QVariantMap, changed);
    QFETCH(int, signalCount);

    CanvasView view;
    setStartBrush(view);
    QVariantMap expected = brushOf(view);
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        expected.insert(it.key(), it.value());
    writePreset(QStringLiteral("hand-made"), preset);

    // Created after setStartBrush, so signals from setting up the brush are not counted.
    QSignalSpy changes(&view, &CanvasView::settingsChanged);
    QCOMPARE(view.loadBrushPreset(QStringLiteral("hand-made")), result);
    QCOMPARE(brushOf(view), expected); // the tone range and sponge mode included: they never load
    QCOMPARE(changes.size(), signalCount);
    QVERIFY(!view.loadBrushPreset(QStringLiteral("not there")));
}

void BrushPresetsTest::secondProcess()
{
    CanvasView view;
    view.setBrushSize(12);
    QVERIFY(view.saveBrushPreset(QStringLiteral("こちら")));
    QCOMPARE(view.brushPresets(), QStringList{"こちら"}); // this process has read the file now

    const QString remote = QStringLiteral(" あちら 50% ");
    // The child gets this process's current environment and so opens the same settings folder. Its
    // arguments are the command, the preset name and the brush size.
    const QJsonObject answer =
        runProbe({QStringLiteral("save"), remote, QStringLiteral("321")}, QProcessEnvironment::systemEnvironment());
    QVERIFY2(!answer.isEmpty(), "probe_brushpresets did not run");
    QVERIFY(answer.value("saved").toBool());
    QCOMPARE(answer.value("signals").toInt(), 1);
    QStringList seen = answer.value("presets").toVariant().toStringList();
    seen.sort();
    // The remote name comes first after sorting because it begins with a space.
    QCOMPARE(seen, (QStringList{remote, "こちら"}));

    // The other process's preset shows here without restarting, and loads.
    QStringList here = view.brushPresets();
    here.sort();
    QCOMPARE(here, (QStringList{remote, "こちら"}));
    QVERIFY(view.loadBrushPreset(remote));
    QCOMPARE(view.currentBrushSize(), 321.0);
    // And a preset saved here afterwards keeps the other one.
    QVERIFY(view.saveBrushPreset(QStringLiteral("三つ目")));
    // Three presets remain only if the save merged with what the other process had written instead
    // of replacing the file with an older copy.
    QCOMPARE(view.brushPresets().size(), 3);
}

void BrushPresetsTest::storeError()
{
    // A settings folder that cannot be made: a file stands where the maker's folder would go.
    QTemporaryDir blocked;
    QFile block(blocked.filePath(QStringLiteral("Mimbrel")));
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child's environment changes, so this process keeps its own store. The child looks
    // for a Mimbrel folder under this path and finds the plain file.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), blocked.path());
    const QJsonObject answer = runProbe({QStringLiteral("save"), QStringLiteral("Soft"), QStringLiteral("40")},
                                        environment);
    QVERIFY2(!answer.isEmpty(), "probe_brushpresets did not run");
    // The default of true makes a missing or non-boolean answer fail the test instead of passing
    // as "not saved".
    QVERIFY(!answer.value("saved").toBool(true));
    QCOMPARE(answer.value("signals").toInt(), 1); // the list is refreshed all the same
    QVERIFY(answer.value("presets").toArray().isEmpty());
}

// The Q_OBJECT class is defined in this source file, so the moc output has to be included here,
// after the class.
QTEST_MAIN(BrushPresetsTest)
#include "tst_brushpresets.moc"

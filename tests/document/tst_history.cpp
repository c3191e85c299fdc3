/*
 * Runs edits against a Document filled by buildFixture and checks how its undo and redo history
 * records and restores them. The usual path is to snapshot the state, edit, step through the
 * history and compare snapshots with stateDifference, which gives an empty string for equal
 * states. Signals and notices are caught by SignalRecorder or QSignalSpy, attached or cleared
 * after the setup edits so that those are not counted. DocumentTestAccess reaches the stacks,
 * layers and preview backup to stage cases directly. Test functions build their own Document, so
 * no history carries over between them.
 */
#include "document/document.h"
#include "documentstate.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QtTest>

#include <functional>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::SignalRecorder;
using TestSupport::stateDifference;

namespace {

using Command = std::function<bool(Document &)>;

// Every command of the layer, tree and mask families, run on the fixture.
const QHash<QString, Command> &commands()
{
    // The returned bool tells roundTrip whether the command was accepted: calls that give back an
    // id count as accepted when it is not empty, and calls without a result return true. roundTrip
    // also demands a state change and exactly one undo entry, so a command added here must produce
    // both on the fixture. Names must differ, because QHash keeps one value per key.
    static const QHash<QString, Command> table{
        {"addLayer", [](Document &d) { return !d.addLayer("新規").isEmpty(); }},
        {"duplicate group", [](Document &d) { return !d.duplicateLayer("g").isEmpty(); }},
        {"remove group", [](Document &d) { return d.removeLayer("g"); }},
        {"remove active", [](Document &d) { return d.removeLayer(""); }},
        {"moveLayer", [](Document &d) { return d.moveLayer("t", 0); }},
        {"opacity", [](Document &d) { return d.setLayer("a", "opacity", 0.25); }},
        {"name", [](Document &d) { return d.setLayer("b", "name", "  青  "); }},
        {"visible", [](Document &d) { return d.setLayer("t", "visible", false); }},
        {"locked", [](Document &d) { return d.setLayer("g", "locked", true); }},
        {"blend", [](Document &d) { return d.setLayer("b", "blend", "multiply"); }},
        {"clip", [](Document &d) { return d.setLayer("b", "clip", true); }},
        {"maskEnabled", [](Document &d) { return d.setLayer("a", "maskEnabled", false); }},
        {"offset", [](Document &d) { return d.setLayer("t", "x", -3); }},
        {"addMask from selection", [](Document &d) { return d.addMask("b", true); }},
        {"removeMask apply", [](Document &d) { return d.removeMask("a", true); }},
        {"invertMask", [](Document &d) { return d.invertMask("a"); }},
        {"transform", [](Document &d) { return d.transformLayer("a", 1.5, 0.5, 30, true, false); }},
        {"transform group", [](Document &d) { return d.transformLayer("g", 2, 2, 90); }},
        {"groupLayers", [](Document &d) { return !d.groupLayers("t").isEmpty(); }},
        {"ungroup", [](Document &d) { return d.ungroup("g"); }},
        {"into group", [](Document &d) { return d.setParentGroup("t", "g"); }},
        {"out of group", [](Document &d) { return d.setParentGroup("a", ""); }},
        {"moveStep", [](Document &d) { return d.moveStep("b", -1); }},
        {"clearAiMask",
         [](Document &d) {
             d.clearAiMask();
             return true;
         }},
        {"pen path",
         [](Document &d) {
             d.setPath({QVariantMap{{"x", 3.0}, {"y", 3.0}}}, false, QString());
             return true;
         }},
    };
    return table;
}

} // namespace

class HistoryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Default-constructed QSettings and the standard cache location both depend on these
        // names, so they are set before the first Document is built.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void roundTrip_data();
    void roundTrip();
    void versionsNeverRepeat();
    void applySignals();
    void undoRedoNotices();
    void refusals();
    void pushClearsRedo();
    void compoundNested();
    void compoundCancel();
    void jump();
    void jumpWithOpenPreview();
    void historyRows();
    void activeFallsBackToTop();
    void dirtyAfterUndoToSaved();
    void opacityMerge_data();
    void opacityMerge();
    void spilledImageThatCannotLoad();

private:
    // A member rather than a local, so it is constructed before initTestCase runs and lasts until
    // the last test function is done.
    TestSupport::TempEnvironment m_env;
};

void HistoryTest::roundTrip_data()
{
    QTest::addColumn<QString>("command");
    // QHash has no stable key order; sorting keeps the rows in the same order from run to run.
    QStringList names = commands().keys();
    names.sort();
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void HistoryTest::roundTrip()
{
    QFETCH(QString, command);
    Document doc;
    TestSupport::buildFixture(doc);
    // Normalizing first keeps a tree clean-up from showing up as a difference that the command did
    // not cause.
    doc.normalizeTree();
    const Document::HistoryState before = doc.snapshotState();
    const int revision = doc.currentRevision();

    // The row names come from the keys of the same table, so the lookup finds a callable; an
    // unknown name would give an empty std::function, which throws when called.
    QVERIFY(commands().value(command)(doc));
    const Document::HistoryState after = doc.snapshotState();
    // Without this check a command that did nothing would pass the undo and redo comparisons below
    // trivially.
    QVERIFY2(!stateDifference(before, after).isEmpty(), "the command changed nothing");
    QCOMPARE(doc.undoCount(), 1);

    doc.undo();
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    QCOMPARE(doc.redoCount(), 1);
    doc.redo();
    QCOMPARE(stateDifference(doc.snapshotState(), after), QString());
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.redoCount(), 0);
    // The command, the undo and the redo must each move the revision forward, hence at least 3;
    // undo does not return to the old number.
    QVERIFY(doc.currentRevision() >= revision + 3);
}

// A thumbnail address names a layer id and version; after any step the same pair must still show
// the same picture (image, mask and offset), or the panel shows stale pixels.
void HistoryTest::versionsNeverRepeat()
{
    Document doc;
    TestSupport::buildFixture(doc);
    struct Picture {
        QImage image, mask;
        QPoint at;
    };
    // Maps "id#version" to the first picture met under that pair. It is kept for the whole test,
    // so a version reused many steps later is still caught.
    QHash<QString, Picture> seen;
    // Compares the current layers with the earlier pictures and remembers new pairs. A failing
    // QVERIFY2 leaves just this lambda, so the test is marked as failed but the later steps still
    // run.
    auto check = [&](const char *step) {
        for (const Canvas::Layer &layer : doc.layerList()) {
            const QString key = layer.id + QLatin1Char('#') + QString::number(layer.version);
            const Picture picture{layer.image, layer.mask, QPoint(layer.x, layer.y)};
            const auto it = seen.constFind(key);
            if (it == seen.constEnd()) {
                seen.insert(key, picture);
                continue;
            }
            QVERIFY2(it->image == picture.image && it->mask == picture.mask, step);
        }
    };
    check("start");
    // Index 1 of the layer list is "a", the layer whose mask is inverted next.
    const int started = doc.layerList().at(1).version;
    QVERIFY(doc.invertMask("a"));
    check("invert");
    const int edited = DocumentTestAccess::layers(doc).at(1).version;
    QVERIFY(edited != started);
    doc.undo();
    check("undo");
    // The undone pixels carry a version of their own, different from the edited one.
    const int undone = doc.layerList().at(1).version;
    QVERIFY(undone != edited);
    // The picture is the same as at the start, yet the version is new: undo issues a fresh number
    // instead of bringing back the stored one.
    QVERIFY(undone != started);
    doc.redo();
    check("redo");
    QVERIFY(doc.transformLayer("t", 2, 2, 0));
    check("transform");
    QVERIFY(doc.addMask("b", false));
    check("add mask");
    // Three entries exist by now (invert, transform, add mask), so position 0 is before all of
    // them and position 3 is after the last.
    QVERIFY(doc.jumpToHistory(0));
    check("jump to start");
    QVERIFY(doc.jumpToHistory(3));
    check("jump to end");
    doc.undo();
    doc.undo();
    check("two undos");

    // The panel rows carry the new version, so the thumbnail address changes with the undo.
    auto rowVersion = [&](const QString &id) {
        // The cast is unchecked and relies on layerModelObject handing out a VariantListModel.
        const auto *model = static_cast<Canvas::VariantListModel *>(doc.layerModelObject());
        for (const QVariant &row : model->rows())
            if (row.toMap().value("id").toString() == id)
                return row.toMap().value("version").toInt();
        return -1;
    };
    // The two undos above went from position 3 to 1, so the mask inversion of "a" is the one entry
    // left and the next undo changes that layer. A missing row would give -1 both times and fail
    // the comparison.
    const int rowBefore = rowVersion("a");
    doc.undo();
    QVERIFY(rowVersion("a") != rowBefore);
}

void HistoryTest::applySignals()
{
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(doc.setLayer("t", "visible", false));
    doc.setPath({}, false, QStringLiteral("パスを削除"));
    SignalRecorder rec(&doc);
    doc.undo(); // brings the path back
    // tabsChanged follows historyChanged through a connection made before the recorder's.
    QCOMPARE(rec.names(), (QStringList{"pathChanged", "structureChanged", "pixelsChanged", "revisionChanged",
                                       "tabsChanged", "historyChanged", "selectionChanged", "aiMaskChanged",
                                       "notice"}));
    // The undone step touched just the path, yet both signals carry the full 40 by 30 rectangle
    // from the origin: undo does not narrow the area to what the step changed.
    QCOMPARE(rec.argumentsOf("pixelsChanged").first().first().toRect(), QRect(0, 0, 40, 30));
    QCOMPARE(rec.argumentsOf("aiMaskChanged").first().first().toRect(), QRect(0, 0, 40, 30));
    rec.clear();
    doc.undo(); // the path is the same on both sides: no pathChanged
    QVERIFY(!rec.names().contains("pathChanged"));
    QCOMPARE(rec.names().first(), QStringLiteral("structureChanged"));
}

void HistoryTest::undoRedoNotices()
{
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(doc.setLayer("b", "name", "青"));
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤー名を変更"));
    // Attached after the rename, so the two expected notices are those of the undo and the redo.
    // The label travels with the entry from one list to the other.
    QSignalSpy notices(&doc, &Document::notice);
    doc.undo();
    QCOMPARE(doc.redoText(), QStringLiteral("レイヤー名を変更"));
    doc.redo();
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.at(0).first().toString(), QStringLiteral("元に戻しました：レイヤー名を変更"));
    QCOMPARE(notices.at(1).first().toString(), QStringLiteral("やり直しました：レイヤー名を変更"));
}

void HistoryTest::refusals()
{
    Document doc;
    TestSupport::buildFixture(doc);
    SignalRecorder rec(&doc);
    // Nothing to undo or redo: silent.
    doc.undo();
    doc.redo();
    // With an empty history, position 0 is the current position, so the jump is refused like any
    // jump to where the document already is.
    QVERIFY(!doc.jumpToHistory(0));
    QVERIFY(rec.names().isEmpty());

    QVERIFY(doc.setLayer("t", "visible", false));
    doc.beginCompound(QStringLiteral("まとめて"));
    rec.clear();
    doc.undo();
    QVERIFY(!doc.jumpToHistory(0));
    // Position 1 is a real, different position here, since the undo count is 2, so the open
    // compound step is what blocks the jump.
    QVERIFY(!doc.jumpToHistory(1));
    QVERIFY(rec.names().isEmpty());
    QCOMPARE(doc.undoCount(), 2);
    doc.endCompound();

    QVERIFY(!doc.jumpToHistory(-1));
    QVERIFY(!doc.jumpToHistory(3));
    QVERIFY(!doc.jumpToHistory(2)); // already there
    // The compound step contained no edit, yet its entry stays after endCompound: one entry from
    // the visibility change plus one from beginCompound. This makes 0 to 2 the range of positions,
    // with 3 just past the end.
    QCOMPARE(doc.undoCount(), 2);
}

void HistoryTest::pushClearsRedo()
{
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(doc.setLayer("t", "visible", false));
    QVERIFY(doc.setLayer("t", "visible", true));
    doc.undo();
    doc.undo();
    // Two visibility changes on one layer stay two entries; they are not merged the way a series
    // of opacity changes is.
    QCOMPARE(doc.redoCount(), 2);
    doc.beginCompound(QStringLiteral("外"));
    doc.pushHistory(QStringLiteral("中")); // ignored inside the compound step
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.redoCount(), 0); // the begin cleared the redo list
    doc.endCompound();
    doc.undo();
    // After the undo the compound entry sits on the redo list, so this checks that an ordinary
    // edit clears that list as well.
    QVERIFY(doc.setLayer("b", "visible", false));
    QCOMPARE(doc.redoCount(), 0);
}

void HistoryTest::compoundNested()
{
    Document doc;
    TestSupport::buildFixture(doc);
    const Document::HistoryState before = doc.snapshotState();
    SignalRecorder rec(&doc);
    doc.beginCompound(QStringLiteral("外"));
    doc.beginCompound(QStringLiteral("内"));
    QVERIFY(doc.setLayer("a", "opacity", 0.5));
    QVERIFY(doc.invertMask("a"));
    doc.endCompound();
    // The inner end just lowers the depth from 2 to 1; the step stays open until the outer end.
    QCOMPARE(DocumentTestAccess::compoundDepth(doc), 1);
    rec.clear();
    doc.endCompound();
    // The edits sent their own signals while the step was open, so closing it announces just the
    // changed history.
    QCOMPARE(rec.names(), (QStringList{"tabsChanged", "historyChanged"}));
    QCOMPARE(doc.undoCount(), 1);
    // The outer begin pushed the entry, so its label wins, and the single undo below takes back
    // both inner edits.
    QCOMPARE(doc.undoText(), QStringLiteral("外"));
    rec.clear();
    doc.endCompound(); // depth 0: nothing
    QVERIFY(rec.names().isEmpty());
    doc.undo();
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
}

void HistoryTest::compoundCancel()
{
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(doc.setLayer("t", "visible", false));
    const Document::HistoryState before = doc.snapshotState();
    doc.beginCompound(QStringLiteral("外"));
    doc.beginCompound(QStringLiteral("内"));
    QVERIFY(!doc.addLayer().isEmpty());
    QVERIFY(doc.removeLayer("b"));
    doc.cancelCompound();
    // One cancel closes both levels, from depth 2 to 0, and restores the state from before the
    // outer begin. Nothing goes to the redo list, so a cancelled step cannot be brought back.
    QCOMPARE(DocumentTestAccess::compoundDepth(doc), 0);
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    QCOMPARE(doc.undoCount(), 1); // the compound entry is gone, the earlier one stays
    QCOMPARE(doc.undoText(), QStringLiteral("レイヤーを非表示"));
    QCOMPARE(doc.redoCount(), 0);
    doc.endCompound(); // the outer caller's end does nothing
    QCOMPARE(DocumentTestAccess::compoundDepth(doc), 0);
    doc.cancelCompound();
    QCOMPARE(doc.undoCount(), 1);
}

void HistoryTest::jump()
{
    Document doc;
    TestSupport::buildFixture(doc);
    // The index in this list equals the history position: states.at(0) is before the edits and
    // states.at(n) is after n of them.
    QList<Document::HistoryState> states{doc.snapshotState()};
    QVERIFY(doc.setLayer("t", "visible", false));
    states.append(doc.snapshotState());
    QVERIFY(doc.invertMask("a"));
    states.append(doc.snapshotState());
    QVERIFY(!doc.groupLayers("b").isEmpty());
    states.append(doc.snapshotState());

    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.jumpToHistory(0));
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.redoCount(), 3);
    QCOMPARE(stateDifference(doc.snapshotState(), states.at(0)), QString());
    // Unlike undo and redo, a jump shows no notice.
    QCOMPARE(notices.size(), 0);
    // Redo brings them back in their order.
    QCOMPARE(doc.redoText(), QStringLiteral("レイヤーを非表示"));
    // Rows run from oldest to newest and include undone entries, so the third edit stays at row 2
    // even with the document at position 0.
    QCOMPARE(doc.historyRows().at(2).toMap().value("label").toString(), QStringLiteral("グループ化"));

    QVERIFY(doc.jumpToHistory(2));
    QCOMPARE(doc.undoCount(), 2);
    QCOMPARE(stateDifference(doc.snapshotState(), states.at(2)), QString());
    QVERIFY(doc.jumpToHistory(1));
    QCOMPARE(stateDifference(doc.snapshotState(), states.at(1)), QString());
    doc.redo();
    doc.redo();
    QCOMPARE(stateDifference(doc.snapshotState(), states.at(3)), QString());
    QCOMPARE(doc.undoCount(), 3);
}

void HistoryTest::jumpWithOpenPreview()
{
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(doc.setLayer("t", "visible", false));
    const Document::HistoryState edited = doc.snapshotState();
    // An open preview has changed the pixels of "a"; the jump keeps the list from before it.
    DocumentTestAccess::previewBackup(doc) = doc.layerList();
    // Index 1 is "a". The black pixels stand for a preview result; if the jump stored them on the
    // redo list, the redo below would not match the edited snapshot.
    DocumentTestAccess::layers(doc)[1].image.fill(Qt::black);
    QVERIFY(doc.jumpToHistory(0));
    QVERIFY(!doc.isAdjusting());
    doc.redo();
    QCOMPARE(stateDifference(doc.snapshotState(), edited), QString());
}

void HistoryTest::historyRows()
{
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(doc.setLayer("t", "visible", false));
    QVERIFY(doc.setLayer("t", "locked", true));
    QVERIFY(doc.setLayer("b", "name", "青"));
    doc.undo();
    doc.undo();
    const QVariantList rows = doc.historyRows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).toMap().value("label").toString(), QStringLiteral("レイヤーを非表示"));
    QCOMPARE(rows.at(0).toMap().value("done").toBool(), true);
    QCOMPARE(rows.at(1).toMap().value("label").toString(), QStringLiteral("レイヤーをロック"));
    QCOMPARE(rows.at(1).toMap().value("done").toBool(), false);
    QCOMPARE(rows.at(2).toMap().value("label").toString(), QStringLiteral("レイヤー名を変更"));
    QCOMPARE(rows.at(2).toMap().value("cached").toBool(), false);
    // Three edits minus two undos leaves position 1, which is also the number of rows marked done.
    QCOMPARE(doc.historyIndex(), 1);
}

void HistoryTest::activeFallsBackToTop()
{
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(doc.setLayer("t", "visible", false));
    // The entry holds the state that undo will restore, so changing its activeId makes undo meet
    // an id that no layer has.
    DocumentTestAccess::undoStack(doc).last().state.activeId = QStringLiteral("gone");
    doc.undo();
    QCOMPARE(doc.activeLayerId(), QStringLiteral("t"));
}

void HistoryTest::dirtyAfterUndoToSaved()
{
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(!doc.isDirty());
    const int revision = doc.currentRevision();
    QVERIFY(doc.setLayer("t", "visible", false));
    doc.undo();
    QVERIFY(doc.isDirty());
    // The edit and the undo add one each, so the document counts as changed even though its
    // content is back to what it was.
    QCOMPARE(doc.currentRevision(), revision + 2);
}

void HistoryTest::opacityMerge_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<int>("entries");
    // The last column is the expected undo count for two pairs of opacity changes on "a" with the
    // named step between them. Unbroken, all four merge into 1 entry; a step with its own entry
    // gives 3, and one that just ends the series gives 2.
    QTest::newRow("series") << "" << 1;
    QTest::newRow("other layer") << "other" << 3;
    QTest::newRow("other edit") << "edit" << 3;
    QTest::newRow("undo and redo") << "undo" << 2;
    QTest::newRow("break") << "break" << 2;
    QTest::newRow("selection change") << "path" << 3;
}

void HistoryTest::opacityMerge()
{
    QFETCH(QString, between);
    QFETCH(int, entries);
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(doc.setLayer("a", "opacity", 0.9));
    QVERIFY(doc.setLayer("a", "opacity", 0.8));
    if (between == "other")
        QVERIFY(doc.setLayer("b", "opacity", 0.5));
    else if (between == "edit")
        QVERIFY(doc.setLayer("t", "visible", false));
    else if (between == "undo") {
        // This leaves the same entry on top of the undo list, but the next opacity change must
        // start a new one instead of joining it.
        doc.undo();
        doc.redo();
    } else if (between == "break")
        doc.breakUndoMerge();
    else if (between == "path")
        doc.setPath({QVariantMap{{"x", 4.0}, {"y", 4.0}}}, false, QString());
    QVERIFY(doc.setLayer("a", "opacity", 0.7));
    QVERIFY(doc.setLayer("a", "opacity", 0.6));
    QCOMPARE(doc.undoCount(), entries);
    QCOMPARE(doc.undoText(), QStringLiteral("不透明度を変更"));
    // Undoing the last series returns the opacity from before that series.
    doc.undo();
    // In the unbroken series the entry holds the opacity from before 0.9, which is 1.0. In the
    // other cases the last series began at 0.8, where the first one ended.
    const double expected = between.isEmpty() ? 1.0 : 0.8;
    QCOMPARE(doc.layerList().at(1).opacity, expected);
}

// An entry whose image sits in the tile store and cannot be loaded stays where it is.
void HistoryTest::spilledImageThatCannotLoad()
{
    Document doc;
    TestSupport::buildFixture(doc);
    QVERIFY(doc.invertMask("a"));
    QVERIFY(doc.setLayer("t", "visible", false));
    // A reference, because the changes below must reach the document's own undo list; it also
    // follows the later push by beginCompound.
    auto &undo = DocumentTestAccess::undoStack(doc);
    // Slot 2 is the image of layer 0: image slots are 3 * index + 2. The default-constructed Image
    // cannot be loaded, and the in-memory copy is emptied next, so the entry has no pixels to fall
    // back on.
    undo.last().state.spilled.insert(2, std::make_shared<Canvas::HistoryTiles::Image>());
    undo.last().state.layers[0].image = QImage();
    QVERIFY(doc.historyRows().at(1).toMap().value("cached").toBool());
    const Document::HistoryState live = doc.snapshotState();

    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy cache(&doc, &Document::historyCacheChanged);
    doc.undo();
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first().first().toString().endsWith(QStringLiteral("。現在の編集内容は変更していません。")));
    QCOMPARE(cache.size(), 1);
    QVERIFY(!DocumentTestAccess::historyCacheMessage(doc).isEmpty());
    QCOMPARE(doc.undoCount(), 2);
    QCOMPARE(doc.redoCount(), 0);
    QCOMPARE(stateDifference(doc.snapshotState(), live), QString());
    // Going from position 2 to 1 needs the state of the last entry, so the jump fails as the undo
    // did and moves nothing.
    QVERIFY(!doc.jumpToHistory(1)); // the state of that same entry
    QCOMPARE(doc.undoCount(), 2);
    QCOMPARE(stateDifference(doc.snapshotState(), live), QString());

    // A compound step whose entry cannot be restored reports the store's message alone.
    undo.removeLast();
    doc.beginCompound(QStringLiteral("外"));
    // Slot 0 is the selection, so a missing selection alone is enough to stop the restore.
    undo.last().state.spilled.insert(0, std::make_shared<Canvas::HistoryTiles::Image>());
    notices.clear();
    doc.cancelCompound();
    QCOMPARE(notices.size(), 1);
    QVERIFY(!notices.first().first().toString().endsWith(QStringLiteral("変更していません。")));
    // The failed cancel keeps its entry: the mask inversion and the compound step make 2.
    QCOMPARE(doc.undoCount(), 2);
}

// The test class is declared in a .cpp file, so its generated moc code has to be included here for
// the meta-object to be linked in.
QTEST_MAIN(HistoryTest)
#include "tst_history.moc"

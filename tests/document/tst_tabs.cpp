/*
 * Drives one Document through creating, switching, opening and closing tabs, and checks what is
 * kept, refused or cleaned up on the way. The helpers write project files and pictures, leave a
 * tool open and give the expected order of signals. The tests mostly build tabs of different
 * sizes, so the canvas size tells which tab is shown. Rows from a _data slot reach the test of the
 * same name through QFETCH. Effects on disk, such as project locks and recovery copies, are
 * checked against real files.
 */
#include "document/document.h"
#include "io/projectfile.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/projectlocks.h"
#include "support/tempenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::lockFileOf;
using TestSupport::lockHeld;
using TestSupport::SignalRecorder;

namespace {

// Compared with the full text of a notice, so it has to match the document's wording character for
// character.
const QString kNoRecovery = QStringLiteral("自動復旧の保存場所を確保できません。手動で保存してください。");

// A project file of one background layer in the given colour.
void writeProject(const QString &path, const QSize &size, const QColor &colour)
{
    Document writer;
    writer.newDocument(size.width(), size.height(), colour);
    QString error;
    // QVERIFY2 returns from this helper alone when it fails. The calling test runs on with the
    // failure already recorded, so later failures in it may just follow from this one.
    QVERIFY2(Canvas::writeProjectPackage(writer, path, &error), qPrintable(error));
}

// QImage::save gets no format here and takes it from the suffix of the path, so callers have to
// pass a name such as "picture.png".
void writePicture(const QString &path, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A QImage made from a size and format has uninitialised pixels, so it is filled before it is
    // saved.
    image.fill(Qt::yellow);
    QVERIFY(image.save(path));
}

// Reads the first argument of each emission, so the spy has to watch a signal that carries one,
// such as Document::notice.
QStringList notices(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &args : spy)
        result.append(args.first().toString());
    return result;
}

// Gives 0 for a document without layers. switchingKeepsEachTab reads it before a switch and then
// expects each layer shown afterwards to lie above it, which is stricter than comparing layer by
// layer.
int highestVersion(const Document &doc)
{
    int highest = 0;
    for (const Canvas::Layer &layer : doc.layerList())
        highest = std::max(highest, layer.version);
    return highest;
}

// What restoring a record sends, in order. tabsChanged follows historyChanged and fileChanged
// through the document's own connections, which run before a recorder connected later sees the
// signal.
QStringList restoredSignals()
{
    // Compared as a whole list, so an extra, missing or reordered signal fails the test.
    // restoreSignals appends one more tabsChanged for the switch itself; restoreDropsOpenTools
    // uses the list as it stands.
    return {
        "artboardsChanged", "structureChanged", "pixelsChanged",    "selectionChanged", "aiMaskChanged",
        "guidesChanged",    "pathChanged",      "adjustingChanged", "revisionChanged",  "tabsChanged",
        "historyChanged",   "tabsChanged",      "fileChanged",
    };
}

// The index has to be within the tab list, because QList::at does not accept one outside it. A
// missing title entry would come out as an empty string.
QString titleOf(const Document &doc, int index)
{
    return doc.tabs().at(index).toMap().value(QStringLiteral("title")).toString();
}

// Opens one of the tools a tab switch has to finish first.
void openTool(Document &doc, const QString &tool)
{
    if (tool == QLatin1String("stroke")) {
        QVERIFY(doc.beginBrushStroke(QStringLiteral("brush"), Qt::black, 6, 0.8, 1.0, false, {}));
        // The stroke runs from x 5 to x 30 along y 5, so the pixel (20, 5) that the tests read
        // lies on it. No call ends the stroke: it has to stay open for the caller.
        doc.strokeTo(QPointF(5, 5), 1, 0, 0);
        doc.strokeTo(QPointF(30, 5), 1, 0, 0);
    } else if (tool == QLatin1String("preview")) {
        // White can get darker but not brighter, so the value is negative. With a positive one the
        // tests on a white canvas could not tell a preview from none.
        QVERIFY(doc.previewAdjust({{QStringLiteral("brightness"), -50}}));
    } else {
        // This branch tests no name, so any word other than "stroke" and "preview" ends up here.
        // The move to (7, 3) stays open as well.
        QVERIFY(doc.beginLayerMove());
        doc.moveLayerTo(QPoint(7, 3));
    }
}

} // namespace

class TabsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the tests. Both names become part of the paths that
    // QStandardPaths gives for application data, so they are set before the first Document is
    // built.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void switchingKeepsEachTab();
    void restoreSignals();
    void switchRefusals_data();
    void switchRefusals();
    void roundTripSharesPixels();
    // Not a test of its own: Qt Test leaves out slots ending in _data when it collects tests. It
    // looks up rows by the test's name plus _data, so the two tests that share these rows each
    // need a slot that forwards here.
    void openTools_data();
    void restoreDropsOpenTools_data() { openTools_data(); }
    void restoreDropsOpenTools();
    void pendingEditsFinishedBeforeParking_data() { openTools_data(); }
    void pendingEditsFinishedBeforeParking();
    void closeIndexRules_data();
    void closeIndexRules();
    void closingTheOnlyTab();
    void sharedProjectLock();
    void openOverProjectReleasesItsLock_data();
    void openOverProjectReleasesItsLock();
    void lockThroughVanishedLinkTarget();
    void closeChecksRecoveryId_data();
    void closeChecksRecoveryId();
    void openFindsTheOpenProject_data();
    void openFindsTheOpenProject();
    void openIntoBlankTabAndImagesTwice();
    void failedOpenLeavesTabs_data();
    void failedOpenLeavesTabs();
    void refusedWhenRecoveryCopyFails();
    void noRecoveryFolderDoesNotBlock();
    void titles();
    void openedImagesKeepTheirOrigin();

private:
    // As a member it is built before the first slot runs and lasts until the test object is
    // destroyed, so the tests share one environment. Files that a test leaves in the recovery
    // folder can therefore be seen by later ones.
    TestSupport::TempEnvironment m_env;
};

// Gives tab 1 a layer, a guide, a selection, a path and a history, leaves its neighbours
// untouched, and checks after each switch that nothing has leaked from one tab into another.
void TabsTest::switchingKeepsEachTab()
{
    Document doc;
    doc.newDocument(40, 30, Qt::red); // tab 0 stays clean
    doc.newTab(50, 20, Qt::green);    // tab 1 becomes dirty
    const QString added = doc.addLayer(QStringLiteral("上"));
    QVERIFY(!added.isEmpty());
    doc.addGuide(true, 12);
    doc.selectAll();
    doc.setPath({QVariantMap{{"x", 1.0}, {"y", 2.0}}, QVariantMap{{"x", 5.0}, {"y", 6.0}}}, false,
                QStringLiteral("パス"));
    // Taken as the reference instead of a fixed number, so the test does not depend on which of
    // the calls above push an undo entry.
    const int undoDepth = doc.undoCount();
    doc.newTab(30, 30, Qt::blue); // tab 2 stays clean

    QCOMPARE(doc.tabs().size(), 3);
    QCOMPARE(doc.currentTabIndex(), 2);
    const QList<bool> dirty{false, true, false};
    const QList<QSize> sizes{{40, 30}, {50, 20}, {30, 30}};

    // Starting from tab 2, the order 0, 1, 2, 1, 0, 2 restores each tab twice and covers moves in
    // both directions. Two equal targets in a row would fail, since switchTab refuses the current
    // tab.
    for (const int target : {0, 1, 2, 1, 0, 2}) {
        // These three have to be read before the switch, because afterwards the document answers
        // for the other tab.
        const int revision = doc.currentRevision();
        const qint64 generation = doc.currentGeneration();
        const int version = highestVersion(doc);
        QVERIFY(doc.switchTab(target));
        QCOMPARE(doc.currentTabIndex(), target);
        QCOMPARE(doc.canvasSize(), sizes.at(target));
        QCOMPARE(doc.isDirty(), dirty.at(target));
        const QVariantList tabs = doc.tabs();
        for (int i = 0; i < 3; ++i) {
            // The flag is checked by tabDirty and in the list from tabs(), for the current tab as
            // well as the parked ones, so the different ways of asking have to agree.
            QCOMPARE(doc.tabDirty(i), dirty.at(i));
            QCOMPARE(tabs.at(i).toMap().value("dirty").toBool(), dirty.at(i));
            QCOMPARE(tabs.at(i).toMap().value("current").toBool(), i == target);
        }
        QVERIFY(doc.anyDirty());
        // Revisions and the generation only grow; every layer gets a version not seen before.
        QVERIFY(doc.currentRevision() > revision);
        QCOMPARE(doc.currentGeneration(), generation + 1);
        for (const Canvas::Layer &layer : doc.layerList())
            QVERIFY(layer.version > version);
        // The row model has to follow the restored layers: 2 rows for tab 1 and 1 row for the
        // others.
        QCOMPARE(doc.layerModelObject()->rowCount(), doc.layerCount());

        const bool second = target == 1;
        QCOMPARE(doc.layerCount(), second ? 2 : 1);
        QCOMPARE(doc.undoCount(), second ? undoDepth : 0);
        QCOMPARE(doc.guideList().size(), second ? 1 : 0);
        QCOMPARE(doc.hasSelection(), second);
        QCOMPARE(doc.currentPathPoints().size(), second ? 2 : 0);
        // Tabs 0 and 2 count as blank although their backgrounds are blue and red: a fill colour
        // alone does not make a tab used.
        QCOMPARE(doc.blankTab(), !second);
    }

    // The restored history still works in its own tab.
    QVERIFY(doc.switchTab(1));
    // The layer is looked up by the id it got before its tab was first parked, so ids have to
    // survive the round trips.
    QCOMPARE(doc.layerById(added)->name, QStringLiteral("上"));
    while (doc.canUndo())
        doc.undo();
    // Undoing to the start removes the added layer and leaves the background. The undone steps
    // stay available for redo, so the history came back as a working one and not just as a count.
    QCOMPARE(doc.layerCount(), 1);
    QVERIFY(doc.canRedo());
    // This closes the tab that had been edited. The two left were never touched, so nothing is
    // dirty any more.
    QVERIFY(doc.closeTab(1));
    QVERIFY(!doc.anyDirty());
}

void TabsTest::restoreSignals()
{
    Document doc;
    doc.newDocument(40, 30, Qt::red);
    doc.newTab(50, 20, Qt::green);
    // Connected after the set-up, so the signals of newDocument and newTab are not in the list. It
    // also comes after the document's own connections, on which the expected order rests.
    SignalRecorder rec(&doc);
    QVERIFY(doc.switchTab(0));

    QCOMPARE(rec.names(), restoredSignals() << QStringLiteral("tabsChanged")); // the switch's own
    // Both rectangles span the canvas of the tab that is restored, 40 by 30, and not that of the
    // tab just left, 50 by 20.
    QCOMPARE(rec.argumentsOf("pixelsChanged").first().first().toRect(), QRect(0, 0, 40, 30));
    QCOMPARE(rec.argumentsOf("aiMaskChanged").first().first().toRect(), QRect(0, 0, 40, 30));
}

void TabsTest::switchRefusals_data()
{
    // The test has two tabs with tab 1 current, so 1 is the tab already shown, -1 lies below the
    // range and 2 is the first index past its end.
    QTest::addColumn<int>("index");
    QTest::newRow("current") << 1;
    QTest::newRow("negative") << -1;
    QTest::newRow("count") << 2;
}

void TabsTest::switchRefusals()
{
    QFETCH(int, index);
    Document doc;
    // A new Document already has one tab, so this one gets index 1 and becomes the current tab.
    doc.newTab(20, 10);
    const qint64 generation = doc.currentGeneration();
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    // A refusal has to come before anything is parked or restored, which is why the signals, the
    // generation and the revision are all compared with their values from before.
    QVERIFY(!doc.switchTab(index));
    QVERIFY(rec.names().isEmpty()); // no notice either
    QCOMPARE(doc.currentTabIndex(), 1);
    QCOMPARE(doc.currentGeneration(), generation);
    QCOMPARE(doc.currentRevision(), revision);
}

void TabsTest::roundTripSharesPixels()
{
    Document doc;
    doc.newDocument(64, 64, Qt::red);
    // constBits gives the address without detaching. The non-const bits would make a private copy
    // of a shared image and so change the very thing compared here.
    const uchar *bits = doc.layerList().first().image.constBits();
    // Capturing copies the QImage objects but not their pixels: both refer to one buffer until one
    // of them is written to.
    QCOMPARE(doc.captureTabState().layers.first().image.constBits(), bits);
    doc.newTab(8, 8);
    QVERIFY(doc.switchTab(0));
    // Parked and restored by implicit sharing: the very same pixel buffer comes back.
    QCOMPARE(doc.layerList().first().image.constBits(), bits);
}

void TabsTest::openTools_data()
{
    // The values are the words that openTool compares. "move" is not tested there but reached
    // through its last branch.
    QTest::addColumn<QString>("tool");
    QTest::newRow("adjustment preview") << "preview";
    QTest::newRow("brush stroke") << "stroke";
    QTest::newRow("layer move") << "move";
}

void TabsTest::restoreDropsOpenTools()
{
    // A tool left open when a record is restored directly is neither carried into the restored
    // tab nor painted into the record.
    QFETCH(QString, tool);
    Document doc;
    doc.newDocument(40, 20, Qt::white);
    // Captured before the tool opens, so the record describes an unedited white canvas with an
    // empty history.
    const Document::TabState record = doc.captureTabState();
    openTool(doc, tool);
    SignalRecorder rec(&doc);
    // Called directly and not through switchTab, which would finish the open tool first and add an
    // undo entry.
    doc.restoreTabState(record);
    // Dropped, not ended: no history push and no signals of a finished gesture ahead of the
    // restored tab's own.
    QCOMPARE(rec.names(), restoredSignals());
    QVERIFY(!doc.strokeOpen());
    QVERIFY(!doc.isAdjusting());
    QVERIFY(!doc.layerMoveOpen());
    QCOMPARE(doc.undoCount(), 0);
    QVERIFY(!doc.isDirty());
    const Canvas::Layer &background = doc.layerList().first();
    // This line covers the move row, where the layer would otherwise stand at (7, 3). The pixel
    // checks below cover the preview and the stroke.
    QCOMPARE(QPoint(background.x, background.y), QPoint(0, 0));
    QCOMPARE(background.image.pixel(20, 5), qRgb(255, 255, 255));
    // The record shares its pixel buffer with the document, so a tool that painted without
    // detaching first would show up here.
    QCOMPARE(record.layers.first().image.pixel(20, 5), qRgb(255, 255, 255));
}

// The counterpart of restoreDropsOpenTools: when the user changes tabs, the open tool is turned
// into a finished edit with an undo entry before its tab is parked.
void TabsTest::pendingEditsFinishedBeforeParking()
{
    QFETCH(QString, tool);
    Document doc;
    doc.newDocument(40, 20, Qt::white);
    doc.newTab(10, 10);
    // newTab made the small tab current. The tool has to run in tab 0, since the point (20, 5)
    // lies outside a canvas of 10 by 10.
    QVERIFY(doc.switchTab(0));
    const QRgb white = qRgb(255, 255, 255);
    openTool(doc, tool);
    // Read while the tool is still open. For the preview row this is the exact colour that the
    // committed adjustment has to keep; the other rows do not use it.
    const QRgb previewed = doc.layerList().first().image.pixel(20, 5);
    if (tool == "preview")
        QVERIFY(previewed != white);

    QVERIFY(doc.switchTab(1));
    QVERIFY(doc.tabDirty(0)); // parked with the finished edit
    QVERIFY(doc.switchTab(0));
    QVERIFY(!doc.isAdjusting());
    QVERIFY(!doc.strokeOpen());
    QVERIFY(!doc.layerMoveOpen());
    // The whole gesture counts as one entry, also for the stroke with its two strokeTo calls.
    QCOMPARE(doc.undoCount(), 1);
    const Canvas::Layer &background = doc.layerList().first();
    // Each tool leaves its own trace: the preview an exact colour, the move a position. The black
    // stroke is tested by a limit, red below 128 where white has 255, so the result does not hang
    // on the exact blending of the brush.
    if (tool == "preview")
        QCOMPARE(background.image.pixel(20, 5), previewed);
    else if (tool == "stroke")
        QVERIFY(qRed(background.image.pixel(20, 5)) < 128);
    else
        QCOMPARE(QPoint(background.x, background.y), QPoint(7, 3));
    // One undo takes the finished edit back.
    doc.undo();
    // The pixel shows the undo of the preview and the stroke, and the next line that of the move,
    // where x goes from 7 back to 0.
    QCOMPARE(doc.layerList().first().image.pixel(20, 5), white);
    QCOMPARE(doc.layerList().first().x, 0);
}

void TabsTest::closeIndexRules_data()
{
    // "current" is the tab shown before the call and "close" the index passed to closeTab. "index"
    // is the current tab afterwards, "restored" says whether another tab had to be brought back
    // for it, and "widths" lists the tabs that remain.
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("close");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QList<int>>("widths");
    // The tabs are 10, 20 and 30 pixels wide.
    QTest::newRow("current last") << 2 << 2 << true << 1 << true << QList<int>{10, 20};
    // The tab that slides into the closed index is shown next: closing 1 of {10, 20, 30} leaves
    // {10, 30}, and index 1 is now the tab 30 wide. With the last tab closed, as in the row above,
    // the index drops from 2 to 1.
    QTest::newRow("current middle") << 1 << 1 << true << 1 << true << QList<int>{10, 30};
    QTest::newRow("current first") << 0 << 0 << true << 0 << true << QList<int>{20, 30};
    // A tab below the current one goes, so the current index drops from 2 to 1 while the same 30
    // pixel wide document stays shown and nothing is restored.
    QTest::newRow("below current") << 2 << 0 << true << 1 << false << QList<int>{20, 30};
    QTest::newRow("above current") << 0 << 2 << true << 0 << false << QList<int>{10, 20};
    QTest::newRow("negative") << 1 << -1 << false << 1 << false << QList<int>{10, 20, 30};
    // With three tabs, 3 is the first index out of range. closeTab returns false and leaves the
    // list as it was.
    QTest::newRow("past the end") << 1 << 3 << false << 1 << false << QList<int>{10, 20, 30};
}

void TabsTest::closeIndexRules()
{
    QFETCH(int, current);
    QFETCH(int, close);
    QFETCH(bool, closed);
    QFETCH(int, index);
    QFETCH(bool, restored);
    QFETCH(QList<int>, widths);

    Document doc;
    doc.newDocument(10, 10, Qt::red);
    doc.newTab(20, 10, Qt::green);
    doc.newTab(30, 10, Qt::blue);
    // newTab left tab 2 current, and switching to the current tab is refused, so that case has to
    // skip the call.
    if (current != 2)
        QVERIFY(doc.switchTab(current));
    const int shownWidth = doc.width();
    const qint64 generation = doc.currentGeneration();
    // Created after the set-up, so it counts just what closeTab sends.
    QSignalSpy tabsChanged(&doc, &Document::tabsChanged);

    QCOMPARE(doc.closeTab(close), closed);
    QCOMPARE(doc.tabs().size(), widths.size());
    QCOMPARE(doc.currentTabIndex(), index);
    // Showing another tab raises the generation by exactly 1. Closing a parked tab or being
    // refused leaves it alone.
    QCOMPARE(doc.currentGeneration(), restored ? generation + 1 : generation);
    QCOMPARE(tabsChanged.isEmpty(), !closed);
    if (!restored)
        QCOMPARE(doc.width(), shownWidth); // the same document stays shown
    QCOMPARE(doc.width(), widths.at(index));

    // The remaining tabs in strip order.
    QList<int> seen;
    // The current index is read again on each pass, because the switches change it. With tab 1 of
    // two current, pass 0 switches to tab 0, and pass 1 then finds tab 1 parked and switches to
    // it.
    for (int i = 0; i < doc.tabs().size(); ++i) {
        if (i != doc.currentTabIndex())
            QVERIFY(doc.switchTab(i));
        seen.append(doc.width());
    }
    QCOMPARE(seen, widths);
}

// A document keeps at least one tab: closing the only one puts a fresh blank one in its place, and
// the recovery files and the lock of the closed project go away with it.
void TabsTest::closingTheOnlyTab()
{
    QTemporaryDir dir;
    const QString project = dir.filePath("作品.kelx");
    writeProject(project, {30, 20}, Qt::green);

    Document doc;
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(project)));
    QVERIFY(lockHeld(project));
    // An unsaved edit, so that autosave has something to write.
    doc.addLayer();
    QVERIFY(doc.autosave());
    // Kept before closing, since the new tab gets an id of its own and the old one could no longer
    // be asked for.
    const QString closedId = doc.currentRecoveryId();
    const QString copy = doc.recoveryFolder() + "/" + closedId + ".kelx";
    const QString record = doc.recoveryFolder() + "/" + closedId + ".json";
    QVERIFY(QFile::exists(copy));
    QVERIFY(QFile::exists(record));

    QVERIFY(doc.closeTab(0));
    QCOMPARE(doc.tabs().size(), 1);
    QCOMPARE(doc.currentTabIndex(), 0);
    QCOMPARE(doc.canvasSize(), QSize(1920, 1080));
    // (1919, 1079) is the last pixel inside a canvas of 1920 by 1080, so white there shows that
    // the background reaches the far corner.
    QCOMPARE(doc.layerList().first().image.pixel(1919, 1079), qRgb(255, 255, 255));
    QVERIFY(doc.blankTab());
    QVERIFY(!doc.anyDirty());
    QVERIFY(doc.currentFilePath().isEmpty());
    QVERIFY(doc.currentRecoveryId() != closedId);
    QVERIFY(!QFile::exists(copy));
    QVERIFY(!QFile::exists(record));
    QVERIFY(!QFile::exists(lockFileOf(project)));
    QVERIFY(doc.projectSafety().path().isEmpty());
}

void TabsTest::sharedProjectLock()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("real"));
    // The linked folder gives each file in it a second path, which lets one project be opened
    // under two spellings.
    QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("link")));
    const QString project = dir.filePath("real/共有.kelx");
    const QString other = dir.filePath("real/other.kelx");
    writeProject(project, {30, 20}, Qt::green);
    writeProject(other, {10, 10}, Qt::blue);

    Document doc;
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(project))); // into the blank first tab
    doc.newTab(5, 5);
    // A second tab shows the same project under another spelling (open itself never looks at tabs).
    QVERIFY(doc.open(QUrl::fromLocalFile(dir.filePath("link/共有.kelx"))));
    // The current tab shows a project and is not blank, so this opens a third tab instead of
    // reusing it.
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(other)));
    QCOMPARE(doc.tabs().size(), 3);
    QVERIFY(lockHeld(project));
    QVERIFY(lockHeld(other));

    // The tabs are now the project, the same project through the link, and the other project,
    // which is current.
    QVERIFY(doc.closeTab(0)); // a parked tab; another one still shows the project
    QVERIFY(lockHeld(project));
    QVERIFY(QFile::exists(lockFileOf(project)));
    // The linked tab has moved from index 1 to 0, so the same index now closes the second view of
    // the project.
    QVERIFY(doc.closeTab(0)); // the last tab of the project
    QVERIFY(!lockHeld(project));
    QVERIFY(!QFile::exists(lockFileOf(project)));
    // The current tab's project is untouched.
    QVERIFY(lockHeld(other));
    // The lock's path is held in canonical form. The temporary folder may itself lie behind a
    // link, so the plain path need not be equal.
    QCOMPARE(doc.projectSafety().path(), Canvas::canonicalPath(other));

    // By now this is the only tab. The blank one that replaces it has no project, hence the empty
    // path below.
    QVERIFY(doc.closeTab(0));
    QVERIFY(!lockHeld(other));
    QVERIFY(doc.projectSafety().path().isEmpty());
}

void TabsTest::openOverProjectReleasesItsLock_data()
{
    // "alsoInOtherTab" opens the first project in a second tab beforehand; "firstHeld" says
    // whether its lock has to be held at the end.
    QTest::addColumn<QString>("opened");
    QTest::addColumn<bool>("alsoInOtherTab");
    QTest::addColumn<bool>("firstHeld");
    QTest::newRow("another project") << "real/second.kelx" << false << false;
    QTest::newRow("an image") << "real/picture.png" << false << false;
    // Old and new project are the same in this row, so releasing the old lock after the open would
    // drop the one the tab still needs. The next row asks the same with another spelling of the
    // path.
    QTest::newRow("the same project again") << "real/first.kelx" << false << true;
    QTest::newRow("the same project through a link") << "link/first.kelx" << false << true;
    QTest::newRow("another project, first still in a tab") << "real/second.kelx" << true << true;
    QTest::newRow("a file that does not open") << "real/broken.kelx" << false << true;
}

// A tab that turns to another file gives up the lock of the project it showed, unless another
// tab still shows that project or the open failed.
void TabsTest::openOverProjectReleasesItsLock()
{
    QFETCH(QString, opened);
    QFETCH(bool, alsoInOtherTab);
    QFETCH(bool, firstHeld);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("real"));
    QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("link")));
    const QString first = dir.filePath("real/first.kelx");
    writeProject(first, {30, 20}, Qt::green);
    writeProject(dir.filePath("real/second.kelx"), {10, 10}, Qt::blue);
    writePicture(dir.filePath("real/picture.png"), {4, 4});
    QFile broken(dir.filePath("real/broken.kelx"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a project");
    broken.close();

    Document doc;
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(first)));
    // The second view is made with open, which does not look for the project in other tabs;
    // openInNewTab would just switch to tab 0. The file under test then replaces this second view,
    // and tab 0 still shows the first project.
    if (alsoInOtherTab) {
        doc.newTab(5, 5);
        QVERIFY(doc.open(QUrl::fromLocalFile(first)));
    }
    QVERIFY(lockHeld(first));
    const bool opens = !opened.contains("broken");
    QCOMPARE(doc.open(QUrl::fromLocalFile(dir.filePath(opened))), opens);
    QCOMPARE(lockHeld(first), firstHeld);
    QCOMPARE(QFile::exists(lockFileOf(first)), firstHeld);
    // The picture row is left out, as it has no project to lock, and so is the broken file, which
    // never became the tab's project.
    if (opened.endsWith(".kelx") && opens)
        QVERIFY(lockHeld(dir.filePath(opened)));
    // Holds in each row, also after the failed open: the tab must not end up read-only.
    QCOMPARE(doc.projectSafety().writable(), true);
}

// A project opened through a link keeps one lock key when the link's target goes away, so closing
// its tab still releases the lock.
void TabsTest::lockThroughVanishedLinkTarget()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target.kelx");
    const QString link = dir.filePath("shown.kelx");
    writeProject(target, {8, 8}, Qt::red);
    QVERIFY(QFile::link(target, link));

    Document doc;
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(link)));
    // Parks the linked project at index 0, so it is later closed without being shown again.
    doc.newTab(5, 5);
    // The project was opened by the link's name, yet the lock is found under the target's: the key
    // follows the link.
    QVERIFY(lockHeld(target));
    QVERIFY(QFile::remove(target));
    // isSymLink looks at the link itself while exists follows it, so together they show a link
    // that leads nowhere. A lock key worked out anew from the link could now differ from the one
    // taken at opening.
    QVERIFY(QFileInfo(link).isSymLink() && !QFileInfo::exists(link));
    QVERIFY(QFile::exists(lockFileOf(target)));

    QVERIFY(doc.closeTab(0));
    QVERIFY(!QFile::exists(lockFileOf(target)));
    QVERIFY(!lockHeld(target));
}

void TabsTest::closeChecksRecoveryId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("parked");
    QTest::addColumn<bool>("deleted");
    // The accepted form is 32 lower-case hexadecimal digits, here the 16 digits 0 to f written
    // twice. The rows for upper case, 31 and 33 digits each break one part of that rule.
    const QString valid = QStringLiteral("0123456789abcdef0123456789abcdef");
    QTest::newRow("valid, current") << valid << false << true;
    QTest::newRow("valid, parked") << valid << true << true;
    // With this id the file names lead to the folder above the recovery folder, where closing a
    // tab must delete nothing.
    QTest::newRow("parent folder, current") << "../victim" << false << false;
    QTest::newRow("parent folder, parked") << "../victim" << true << false;
    QTest::newRow("upper case") << valid.toUpper() << true << false;
    QTest::newRow("31 digits") << valid.left(31) << true << false;
    QTest::newRow("33 digits") << valid + "0" << true << false;
}

void TabsTest::closeChecksRecoveryId()
{
    QFETCH(QString, id);
    QFETCH(bool, parked);
    QFETCH(bool, deleted);

    Document doc;
    const QDir folder(doc.recoveryFolder());
    // A project copy and its JSON record, named as the document names its own. For "../victim" the
    // path is joined unchanged, so the files really are created one level up.
    const QStringList files{folder.filePath(id + ".kelx"), folder.filePath(id + ".json")};
    for (const QString &file : files) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("keep");
    }
    // Restoring a captured record is the way to give a tab an id of the test's choice. The id is
    // taken over as it is, which the check after the restore confirms; its form matters when the
    // tab closes.
    Document::TabState record = doc.captureTabState();
    record.recoveryId = id;
    doc.restoreTabState(record);
    QCOMPARE(doc.currentRecoveryId(), id);
    // With a second tab open, tab 0 is closed from the parked records; without it, as the current
    // tab. Both ways have to apply the same rule.
    if (parked)
        doc.newTab(5, 5);

    QVERIFY(doc.closeTab(0));
    for (const QString &file : files)
        QCOMPARE(QFile::exists(file), !deleted);
    // Clears away files that were rightly kept, since the recovery folder outlives this row.
    for (const QString &file : files)
        QFile::remove(file);
}

void TabsTest::openFindsTheOpenProject_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::newRow("same path") << "real/作品.kelx";
    QTest::newRow("dot segments") << "./real/./作品.kelx";
    QTest::newRow("dot-dot segment") << "real/sub/../作品.kelx";
    QTest::newRow("symbolic link") << "link/作品.kelx";
}

void TabsTest::openFindsTheOpenProject()
{
    QFETCH(QString, spelling);
    QTemporaryDir dir;
    // "sub" has to exist for the spelling "real/sub/.." to be resolved on disk.
    QVERIFY(QDir(dir.path()).mkpath("real/sub"));
    QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("link")));
    const QString project = dir.filePath("real/作品.kelx");
    writeProject(project, {30, 20}, Qt::green);

    Document doc;
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(project)));
    doc.newTab(5, 5);
    doc.addLayer(); // a dirty current tab, so nothing opens into it
    const qint64 generation = doc.currentGeneration();
    QSignalSpy notice(&doc, &Document::notice);

    // Joined as plain text, so the dot segments are not tidied up before the URL is built.
    const QUrl url = QUrl::fromLocalFile(dir.path() + "/" + spelling);
    QVERIFY(doc.openInNewTab(url));
    QCOMPARE(doc.tabs().size(), 2);
    QCOMPARE(doc.currentTabIndex(), 0);
    QCOMPARE(doc.canvasSize(), QSize(30, 20));
    QCOMPARE(doc.currentGeneration(), generation + 1);
    QVERIFY(notice.isEmpty()); // switched to, not loaded again
    // The tab that was left behind keeps its unsaved layer while parked.
    QVERIFY(doc.tabDirty(1));

    // Asked again while it is current: nothing happens.
    QVERIFY(doc.openInNewTab(url));
    // switchTab refuses the current tab, yet openInNewTab still reports success, because the
    // project asked for is the one shown.
    QCOMPARE(doc.currentGeneration(), generation + 1);
    QCOMPARE(doc.tabs().size(), 2);
}

void TabsTest::openIntoBlankTabAndImagesTwice()
{
    QTemporaryDir dir;
    const QString project = dir.filePath("作品.kelx");
    writeProject(project, {30, 20}, Qt::green);
    const QString picture = dir.filePath("写真.png");
    writePicture(picture, {12, 8});

    Document doc;
    QVERIFY(doc.blankTab());
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(project)));
    QCOMPARE(doc.tabs().size(), 1); // the untouched tab took the project
    QCOMPARE(doc.currentFilePath(), project);
    QVERIFY(!doc.blankTab());

    // Images are never matched against open tabs: each open is a new tab.
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(picture)));
    QCOMPARE(doc.tabs().size(), 2);
    // Makes the first copy of the picture dirty. The check of tab 1 at the end then shows that the
    // second open neither replaced nor reset it.
    doc.addLayer();
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(picture)));
    QCOMPARE(doc.tabs().size(), 3);
    QCOMPARE(doc.currentTabIndex(), 2);
    QCOMPARE(doc.canvasSize(), QSize(12, 8));
    QVERIFY(!doc.isDirty());
    QVERIFY(doc.tabDirty(1));
    QCOMPARE(titleOf(doc, 0), QStringLiteral("作品"));
}

void TabsTest::failedOpenLeavesTabs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // An empty content means that no file is written, so the path leads nowhere.
    QTest::newRow("missing project") << "missing.kelx" << QByteArray();
    QTest::newRow("broken project") << "broken.kelx" << QByteArray("not a zip");
    QTest::newRow("broken image") << "broken.png" << QByteArray("not a png");
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // Here letter case makes another file name, and that file does not exist.
    QTest::newRow("other letter case") << "PROJECT.KELX" << QByteArray();
#endif
}

void TabsTest::failedOpenLeavesTabs()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString project = dir.filePath("project.kelx");
    writeProject(project, {30, 20}, Qt::green);
    const QString path = dir.filePath(name);
    if (!content.isEmpty()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }

    Document doc;
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(project)));
    // Unsaved work in tab 0, which has to survive the failed open.
    const QString added = doc.addLayer(QStringLiteral("上"));
    doc.newTab(5, 5);
    // The current tab is now dirty and not the last one, so the failed open has to bring back both
    // its contents and its index 0.
    QVERIFY(doc.switchTab(0));
    const QVariantList tabs = doc.tabs();
    const int undoDepth = doc.undoCount();
    const qint64 generation = doc.currentGeneration();
    QSignalSpy notice(&doc, &Document::notice);

    QVERIFY(!doc.openInNewTab(QUrl::fromLocalFile(path)));
    QCOMPARE(notice.size(), 1); // open's own reason
    // The lists are compared whole, so the order, titles and flags of the tabs have to be as
    // before.
    QCOMPARE(doc.tabs(), tabs);
    QCOMPARE(doc.currentTabIndex(), 0);
    QCOMPARE(doc.canvasSize(), QSize(30, 20));
    QVERIFY(doc.layerById(added));
    QVERIFY(doc.isDirty());
    QCOMPARE(doc.undoCount(), undoDepth);
    QVERIFY(doc.currentGeneration() > generation); // the way back was a switch too
    QCOMPARE(doc.projectSafety().path(), Canvas::canonicalPath(project));
    // The lock has to outlast the attempt, because the project is still open in tab 0.
    QVERIFY(lockHeld(project));
}

void TabsTest::refusedWhenRecoveryCopyFails()
{
    QTemporaryDir dir;
    const QString picture = dir.filePath("写真.png");
    writePicture(picture, {4, 4});

    Document doc;
    doc.newDocument(20, 20);
    doc.newTab(10, 10);
    // A folder where the recovery copy should go makes every write of it fail.
    QVERIFY(QDir().mkpath(doc.recoveryFolder() + "/" + doc.currentRecoveryId() + ".kelx"));
    // Gives the current tab an unsaved change, so that leaving the tab has to commit the preview
    // and then write a recovery copy.
    QVERIFY(doc.previewAdjust({{"brightness", -30}}));
    const int undoDepth = doc.undoCount();
    QSignalSpy notice(&doc, &Document::notice);

    QVERIFY(!doc.switchTab(0));
    QCOMPARE(doc.currentTabIndex(), 1);
    QVERIFY(!notice.isEmpty());
    // Just the start is compared, since the text after the colon gives the cause of the failure.
    QVERIFY(notices(notice).last().startsWith(QStringLiteral("自動保存に失敗しました：")));
    // The preview was committed on the way and stays committed.
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(doc.undoCount(), undoDepth + 1);

    // The result is not looked at: the unchanged number of tabs shows that nothing was added.
    doc.newTab(5, 5);
    QCOMPARE(doc.tabs().size(), 2);
    QVERIFY(!doc.openInNewTab(QUrl::fromLocalFile(picture)));
    QCOMPARE(doc.tabs().size(), 2);
    // Tab 1 is the current one. Closing it is refused as well, and it stays shown with its width
    // of 10.
    QVERIFY(!doc.closeTab(1));
    QCOMPARE(doc.tabs().size(), 2);
    QCOMPARE(doc.width(), 10);

    // Closing a parked tab needs no recovery copy of the current one.
    QVERIFY(doc.closeTab(0));
    QCOMPARE(doc.tabs().size(), 1);
    QCOMPARE(doc.width(), 10);
}

void TabsTest::noRecoveryFolderDoesNotBlock()
{
    QTemporaryDir dir;
    const QString picture = dir.filePath("写真.png");
    writePicture(picture, {4, 4});

    Document doc;
    // recoveryDir gives a reference to the document's own member, so clearing it leaves the
    // document without a recovery folder.
    DocumentTestAccess::recoveryDir(doc).clear();
    QSignalSpy notice(&doc, &Document::notice);
    doc.newTab(10, 10); // nothing unsaved yet: nothing to say
    QVERIFY(notice.isEmpty());

    // From here on there is unsaved work at the tab changes. Without a folder they go through,
    // whereas a failed write into an existing folder blocks them, as in
    // refusedWhenRecoveryCopyFails.
    doc.addLayer();
    QVERIFY(doc.switchTab(0));
    doc.addLayer();
    QVERIFY(doc.switchTab(1));
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(picture)));
    QCOMPARE(doc.tabs().size(), 3);
    doc.addLayer();
    doc.newTab(5, 5);
    QCOMPARE(doc.tabs().size(), 4);
    // Index 2 is the tab of the picture, which the next line closes while it is current and has
    // unsaved changes.
    QVERIFY(doc.switchTab(2));
    QVERIFY(doc.closeTab(2));
    QCOMPARE(doc.tabs().size(), 3);
    QVERIFY(doc.tabDirty(0));
    QVERIFY(doc.tabDirty(1));
    // Told once, not at every tab change.
    QCOMPARE(notices(notice).count(kNoRecovery), 1);
}

void TabsTest::titles()
{
    QTemporaryDir dir;
    Document doc;
    // Both paths are written straight into the document, so neither file has to exist.
    DocumentTestAccess::linkTarget(doc) = dir.filePath("clip.png");
    DocumentTestAccess::filePath(doc) = dir.filePath("clip.png.kelx");
    QCOMPARE(titleOf(doc, 0), QStringLiteral("clip.png（Movane の素材）"));
    doc.newTab(5, 5);
    DocumentTestAccess::filePath(doc) = dir.filePath("作品.v2.kelx");
    doc.newTab(5, 5);

    // Parked tabs: a material by its file name alone.
    QCOMPARE(titleOf(doc, 0), QStringLiteral("clip.png"));
    // The last suffix alone is cut off: "作品.v2.kelx" becomes "作品.v2".
    QCOMPARE(titleOf(doc, 1), QStringLiteral("作品.v2"));
    QCOMPARE(titleOf(doc, 2), QStringLiteral("無題"));

    QVERIFY(doc.switchTab(0));
    QCOMPARE(titleOf(doc, 0), QStringLiteral("clip.png（Movane の素材）"));
    // The link target travels with the tab, otherwise the longer title could not come back after
    // the switch.
    QCOMPARE(doc.currentLinkTarget(), dir.filePath("clip.png"));
    QCOMPARE(titleOf(doc, 1), QStringLiteral("作品.v2"));
    QCOMPARE(titleOf(doc, 2), QStringLiteral("無題"));
}

// A photo opened as a new document has no project path, yet it is neither blank nor untitled: a
// second photo opens beside it, and every tab is named after its picture until it is saved.
void TabsTest::openedImagesKeepTheirOrigin()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("海辺.png");
    const QString second = dir.filePath("山.v2.png");
    writePicture(first, {12, 8});
    writePicture(second, {6, 4});

    Document doc;
    QVERIFY(doc.blankTab());
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(first)));
    QCOMPARE(doc.tabs().size(), 1); // the untouched first tab took the photo
    QVERIFY(!doc.isDirty());
    QVERIFY(doc.currentFilePath().isEmpty());
    // The project path stays empty for a picture; the path it came from is kept apart as the
    // origin, so a later save cannot take the picture for the project file.
    QCOMPARE(doc.currentOriginPath(), QFileInfo(first).absoluteFilePath());
    QVERIFY(!doc.blankTab());
    QCOMPARE(doc.title(), QStringLiteral("海辺"));
    QCOMPARE(titleOf(doc, 0), QStringLiteral("海辺"));

    // The unedited photo stays: the second one gets a tab of its own.
    QVERIFY(doc.openInNewTab(QUrl::fromLocalFile(second)));
    QCOMPARE(doc.tabs().size(), 2);
    QCOMPARE(doc.currentTabIndex(), 1);
    QCOMPARE(titleOf(doc, 0), QStringLiteral("海辺")); // parked
    // As with projects, one suffix is removed: "山.v2.png" gives "山.v2".
    QCOMPARE(titleOf(doc, 1), QStringLiteral("山.v2"));

    // The origin travels with the tab.
    QVERIFY(doc.switchTab(0));
    QCOMPARE(doc.canvasSize(), QSize(12, 8));
    QCOMPARE(doc.currentOriginPath(), QFileInfo(first).absoluteFilePath());
    QCOMPARE(titleOf(doc, 1), QStringLiteral("山.v2"));

    // Saving writes a project, which names the tab from then on.
    const QString project = dir.filePath("作品.kelx");
    QVERIFY(doc.save(QUrl::fromLocalFile(project)));
    QCOMPARE(doc.currentFilePath(), project);
    QCOMPARE(doc.title(), QStringLiteral("作品"));
    // The project goes into a file of its own, and the picture it came from stays where it was.
    QVERIFY(QFileInfo(first).isFile());

    // A new blank document forgets the origin.
    doc.newTab(5, 5);
    QVERIFY(doc.currentOriginPath().isEmpty());
    QVERIFY(doc.blankTab());
    QCOMPARE(titleOf(doc, 2), QStringLiteral("無題"));
    QCOMPARE(titleOf(doc, 0), QStringLiteral("作品"));
}

// Creates the application object and runs the slots. The .moc file has to be included after the
// class, because Q_OBJECT is used in a .cpp file here.
QTEST_MAIN(TabsTest)
#include "tst_tabs.moc"

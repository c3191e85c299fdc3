// Ruler guides: the range and rounding of a new guide, moving a guide off the canvas to delete it,
// the three signals of every change, and guides staying outside the undo history.
#include "document/document.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QtTest>

using Canvas::Document;
using TestSupport::SignalRecorder;

namespace {

// Each test builds its own 300 × 200 Document, changes its guides and reads the outcome back
// through guideList(). Where signals matter, the SignalRecorder is attached only after the setup
// calls, or cleared between steps, so that it holds just what the call under test emitted.
// kSignals serves twice: guideSignals() uses it to filter the recorded names, and the tests
// compare the filtered list with it. That one comparison therefore checks which signals came,
// their order and that none came twice.
const QStringList kSignals{"revisionChanged", "historyChanged", "guidesChanged"};

// The guide signals among everything emitted, in order (the tab list follows the revision too).
QStringList guideSignals(const SignalRecorder &rec)
{
    // Works on a copy, so the recorder keeps its full list for the checks that demand complete
    // silence.
    QStringList names = rec.names();
    names.removeIf([](const QString &name) { return !kSignals.contains(name); });
    return names;
}

double positionOf(const Document &doc, int index)
{
    // The index must exist, since at() does not check it in release builds; the callers compare
    // the index or the size first. A missing key would read as 0.0.
    return doc.guideList().at(index).toMap().value("position").toDouble();
}

bool isVertical(const Document &doc, int index)
{
    return doc.guideList().at(index).toMap().value("vertical").toBool();
}

} // namespace

class GuidesTest : public QObject {
    Q_OBJECT

    TestSupport::TempEnvironment m_env;

private slots:
    // QtTest runs a slot once for each row of the _data slot with the same name.
    void addTable_data();
    void addTable();
    void moveTable_data();
    void moveTable();
    void removeAndClear();
    void outsideTheHistory();
};

void GuidesTest::addTable_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<double>("position");
    // A negative number can stand for refusal because the lowest position accepted is 0.
    QTest::addColumn<double>("stored"); // -1: refused

    // The canvas is 300 × 200.
    QTest::newRow("at the width") << true << 300.0 << 300.0;
    QTest::newRow("width + 1") << true << 301.0 << -1.0;
    QTest::newRow("at zero") << true << 0.0 << 0.0;
    // Rounding first would turn -0.1 into 0 and accept it, so this row requires the range check to
    // see the raw value.
    QTest::newRow("just below zero") << true << -0.1 << -1.0;
    QTest::newRow("10.4 rounds down") << true << 10.4 << 10.0;
    // Rounding halves to the even neighbour would give 10 here.
    QTest::newRow("10.5 rounds up") << false << 10.5 << 11.0;
    QTest::newRow("horizontal at the height") << false << 200.0 << 200.0;
    QTest::newRow("horizontal past the height") << false << 250.0 << -1.0;
    // The same 250 is refused for a horizontal guide: a vertical one is measured against the
    // width, 300, and a horizontal one against the height, 200.
    QTest::newRow("vertical between height and width") << true << 250.0 << 250.0;
    // NaN makes every ordered comparison false, so a test for "below 0 or above the width" alone
    // would let it through.
    QTest::newRow("NaN") << true << qQNaN() << -1.0;
    QTest::newRow("infinity") << false << qInf() << -1.0;
}

void GuidesTest::addTable()
{
    QFETCH(bool, vertical);
    QFETCH(double, position);
    QFETCH(double, stored);

    Document doc;
    doc.newDocument(300, 200);
    QVERIFY(!doc.isDirty());
    SignalRecorder rec(&doc);
    const int index = doc.addGuide(vertical, position);
    if (stored < 0) {
        QCOMPARE(index, -1);
        QVERIFY(doc.guideList().isEmpty());
        // Looks at the unfiltered names: a refused guide must emit nothing at all.
        QVERIFY(rec.names().isEmpty());
        QVERIFY(!doc.isDirty());
        return;
    }
    QCOMPARE(index, 0);
    QCOMPARE(positionOf(doc, 0), stored);
    QCOMPARE(isVertical(doc, 0), vertical);
    QCOMPARE(guideSignals(rec), kSignals);
    QVERIFY(doc.isDirty());
    // The document is dirty with an empty undo list, so the dirty state cannot be read from the
    // history alone.
    QCOMPARE(doc.undoCount(), 0);
}

void GuidesTest::moveTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QList<double>>("positions"); // the guides afterwards, in order

    // Vertical guides at 10, 20 and 30 of a 300 × 200 canvas, then a horizontal one at 40.
    QTest::newRow("moved and rounded") << 1 << 123.6 << true << QList<double>{10, 124, 30, 40};
    QTest::newRow("vertical to 250 stays") << 0 << 250.0 << true << QList<double>{250, 20, 30, 40};
    // Leaving the canvas counts as success: the result is true although the guide is gone and the
    // list is one shorter.
    QTest::newRow("horizontal to 250 is off the canvas") << 3 << 250.0 << true << QList<double>{10, 20, 30};
    QTest::newRow("to -5 removes, later ones shift") << 1 << -5.0 << true << QList<double>{10, 30, 40};
    QTest::newRow("past the width removes") << 0 << 300.5 << true << QList<double>{20, 30, 40};
    // Four guides have the indexes 0 to 3, so 4 is the first one refused.
    QTest::newRow("index past the end") << 4 << 50.0 << false << QList<double>{10, 20, 30, 40};
    QTest::newRow("negative index") << -1 << 50.0 << false << QList<double>{10, 20, 30, 40};
    // NaN lies on no canvas, yet it must not delete the guide as -5 does.
    QTest::newRow("NaN") << 0 << qQNaN() << false << QList<double>{10, 20, 30, 40};
}

void GuidesTest::moveTable()
{
    QFETCH(int, index);
    QFETCH(double, position);
    QFETCH(bool, result);
    QFETCH(QList<double>, positions);

    Document doc;
    doc.newDocument(300, 200);
    for (double p : {10.0, 20.0, 30.0})
        QVERIFY(doc.addGuide(true, p) >= 0);
    // Index 3 shows that new guides go to the end, whatever their direction; the rows of the table
    // rely on that order.
    QCOMPARE(doc.addGuide(false, 40.0), 3);
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    QCOMPARE(doc.moveGuide(index, position), result);
    QList<double> after;
    for (int i = 0; i < doc.guideList().size(); ++i)
        after << positionOf(doc, i);
    QCOMPARE(after, positions);
    QCOMPARE(guideSignals(rec), result ? kSignals : QStringList());
    // A move and a removal each raise the revision by exactly one, and a refused call leaves it
    // alone.
    QCOMPARE(doc.currentRevision(), revision + (result ? 1 : 0));
}

void GuidesTest::removeAndClear()
{
    Document doc;
    doc.newDocument(300, 200);
    doc.addGuide(true, 10);
    doc.addGuide(false, 20);
    doc.addGuide(true, 30);
    SignalRecorder rec(&doc);
    QVERIFY(!doc.removeGuide(3));
    QVERIFY(!doc.removeGuide(-1));
    QVERIFY(rec.names().isEmpty());
    QVERIFY(doc.removeGuide(1));
    QCOMPARE(guideSignals(rec), kSignals);
    QCOMPARE(doc.guideList().size(), 2);
    // The vertical guide at 30 slides from index 2 to 1 once the horizontal one before it is gone.
    QCOMPARE(positionOf(doc, 1), 30.0);
    QVERIFY(isVertical(doc, 1));

    rec.clear();
    doc.clearGuides();
    QCOMPARE(guideSignals(rec), kSignals);
    QVERIFY(doc.guideList().isEmpty());
    rec.clear();
    doc.clearGuides(); // nothing to clear: nothing happens
    QVERIFY(rec.names().isEmpty());
}

void GuidesTest::outsideTheHistory()
{
    // Guide changes neither push nor get undone: after a layer edit and a guide removal, undoing the
    // edit leaves the guide removed, and the document still counts as changed.
    Document doc;
    doc.newDocument(300, 200);
    doc.addGuide(true, 10);
    doc.addGuide(true, 20);
    const QString id = doc.addLayer(QStringLiteral("上"));
    QVERIFY(!id.isEmpty());
    // The entry belongs to addLayer(); the two guides added before it left none.
    QCOMPARE(doc.undoCount(), 1);
    QVERIFY(doc.removeGuide(0));
    QCOMPARE(doc.undoCount(), 1);
    doc.undo();
    QCOMPARE(doc.guideList().size(), 1);
    // Were guides part of the undo snapshot, the one at 10 would be back at index 0.
    QCOMPARE(positionOf(doc, 0), 20.0);
    QVERIFY(doc.isDirty());
    doc.redo();
    QCOMPARE(doc.guideList().size(), 1);
}

// The moc include has to follow the class, because a Q_OBJECT class defined in a .cpp needs its
// generated code in the same translation unit.
QTEST_MAIN(GuidesTest)
#include "tst_guides.moc"

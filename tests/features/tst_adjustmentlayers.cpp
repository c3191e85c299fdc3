// Adjustment layers: adding and editing them (settings record, mask, names, merged undo, recorded
// steps), their effect in the composite, and loading .cube LUTs.
#include "document/document.h"
#include "features/adjustmentlayers.h"
#include "features/livelayers.h"
#include "raster/cubelut.h"
#include "raster/masks.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::pixelLayer;

namespace {

// The sides differ, so code that mixes up width and height does not pass unnoticed.
const QSize kCanvas(8, 6);

// QJsonDocument holds an array or an object but no bare value, hence the array around it.
// QJsonObject keeps its keys sorted, so equal objects give equal text in whatever order they were
// filled.
QString json(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// A small document with a two-colour background and a plain layer "p" on top, active.
void setUp(Document &doc)
{
    doc.newDocument(kCanvas.width(), kCanvas.height());
    Layer bg = pixelLayer(QStringLiteral("bg"), kCanvas, QColor(40, 120, 200));
    // Columns 0 to 3 of 8 get the second colour, so a composite shows an adjustment on two
    // different colours.
    for (int y = 0; y < kCanvas.height(); ++y)
        for (int x = 0; x < kCanvas.width() / 2; ++x)
            bg.image.setPixel(x, y, qRgb(230, 60, 20));
    // Written straight into the document, which adds no undo entry; loadLutFailures relies on the
    // count still being 0. The order is bottom to top: "bg" has index 0 and "p" index 1.
    DocumentTestAccess::layers(doc) = {bg, pixelLayer(QStringLiteral("p"), QSize(2, 2), Qt::green, 1, 1)};
    DocumentTestAccess::activeId(doc) = QStringLiteral("p");
    // Direct writes do not pass through the document's own editing calls, so the layer rows have
    // to be brought in line by hand.
    doc.rebuildLayerRows();
}

QImage composite(const Document &doc)
{
    return doc.renderRect(QRect(QPoint(0, 0), doc.canvasSize()));
}

// Takes the size and the number of bytes separately, so a test can make them disagree. A table of
// size n needs n * n * n entries of 3 bytes: 2 * 2 * 2 * 3 = 24 for size 2.
QVariantMap lutSettings(int size, int bytes)
{
    QByteArray data;
    // The bytes alternate between 255 for even i and 0 for odd i, which is far from an identity
    // table and so changes the picture visibly.
    for (int i = 0; i < bytes; ++i)
        data.append(char(255 - (i % 2) * 255)); // any values: the length decides
    return {{"name", "look"}, {"size", size}, {"data", QString::fromLatin1(data.toBase64())}, {"amount", 100}};
}

} // namespace

class AdjustmentLayersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void addBuildsTheLayer();
    void addMaskFromSelection();
    void settingsRecord_data();
    void settingsRecord();
    void setRefusals();
    void mergedUndo_data();
    void mergedUndo();
    void recordingFoldsEditsIntoTheAdd();
    void recordingKeepsOtherLayersOut();
    void compositeAndBadLut();
    void loadLut();
    void loadLutFailures_data();
    void loadLutFailures();

private:
    TestSupport::TempEnvironment m_env;
    // One folder for the whole run, so the tests that write into it need file names of their own.
    QTemporaryDir m_dir;
};

// Checks the defaults of a new adjustment layer, then its place and name with one already there,
// and last that each add is an undo step of its own.
void AdjustmentLayersTest::addBuildsTheLayer()
{
    Document doc;
    setUp(doc);
    const QString first = doc.addAdjustmentLayer({{"brightness", 30}});
    QVERIFY(!first.isEmpty());
    QCOMPARE(doc.undoText(), QStringLiteral("調整レイヤーを追加"));
    QCOMPARE(doc.activeLayerId(), first);
    QCOMPARE(doc.indexOfLayer(first), 2); // just above the active layer
    const Layer *layer = doc.layerById(first);
    QCOMPARE(layer->name, QStringLiteral("色調補正"));
    QCOMPARE(layer->meta, (QJsonObject{{"kind", "adjustment"}, {"adjust", QJsonObject{{"brightness", 30}}}}));
    // The layer spans the whole canvas from (0, 0) although it has no visible pixels; its effect
    // comes from the settings and the mask.
    QCOMPARE(QRect(layer->x, layer->y, layer->image.width(), layer->image.height()), QRect(QPoint(0, 0), kCanvas));
    QCOMPARE(layer->image.format(), QImage::Format_ARGB32_Premultiplied);
    QVERIFY(Canvas::maskBounds(Canvas::alphaToMask(layer->image), 1).isNull()); // transparent
    // Without a selection the mask is 255 everywhere, so the adjustment reaches the whole canvas.
    QCOMPARE(layer->mask, Canvas::filledMask(kCanvas, 255));
    QVERIFY(layer->maskEnabled && layer->visible && !layer->locked && !layer->clip);
    QCOMPARE(layer->opacity, 1.0);
    QCOMPARE(layer->blend, QStringLiteral("normal"));

    const QString second = doc.addAdjustmentLayer({});
    QCOMPARE(doc.layerById(second)->name, QStringLiteral("色調補正 2"));
    // The first adjustment layer became active when it was added at index 2, so the second goes to
    // 3.
    QCOMPARE(doc.indexOfLayer(second), 3);

    // Without an active layer there is still no refusal: the layer goes on top.
    DocumentTestAccess::activeId(doc).clear();
    const QString third = doc.addAdjustmentLayer({});
    QCOMPARE(doc.indexOfLayer(third), 4);

    // Three adds take three undos, after which "bg" and "p" are left.
    doc.undo();
    doc.undo();
    doc.undo();
    QCOMPARE(doc.layerCount(), 2);
}

void AdjustmentLayersTest::addMaskFromSelection()
{
    Document doc;
    setUp(doc);
    QImage selection = Canvas::filledMask(kCanvas, 0);
    // Rows 1 to 3 get 40, 80 and 120 in columns 2 to 6. Partial values show that the mask keeps
    // the strength of the selection and is not cut down to on and off.
    for (int y = 1; y < 4; ++y)
        for (int x = 2; x < 7; ++x)
            selection.scanLine(y)[x] = uchar(40 * y);
    DocumentTestAccess::selection(doc) = selection;
    const QString id = doc.addAdjustmentLayer({{"invert", true}});
    QCOMPARE(doc.layerById(id)->mask, selection);
    // A copy: changing the selection afterwards leaves the layer's mask alone.
    doc.invertSelection();
    QCOMPARE(doc.layerById(id)->mask, selection);
}

// Each row pairs the settings given with the record the layer must store.
void AdjustmentLayersTest::settingsRecord_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QJsonObject>("record");
    QTest::newRow("empty") << QVariantMap() << QJsonObject();
    QTest::newRow("unknown keys are dropped") << QVariantMap{{"brightness", 10}, {"sharpness", 3}, {"kind", "x"}}
                                              << QJsonObject{{"brightness", 10}};
    // Keys are matched with their letter case, so "Brightness" counts as unknown.
    QTest::newRow("only unknown keys give an empty record") << QVariantMap{{"Brightness", 10}, {"blur", 2}}
                                                            << QJsonObject();
    // Neither the range nor the type is touched: 900 stays 900, and the text "12" does not become
    // a number.
    QTest::newRow("nothing is clamped") << QVariantMap{{"contrast", 900}, {"posterize", -4}, {"hue", "12"}}
                                        << QJsonObject{{"contrast", 900}, {"posterize", -4}, {"hue", "12"}};
    // The keys are filtered at the top level alone. "extra" inside "levels" is unknown too, yet it
    // is kept.
    QTest::newRow("nested records as they are")
        << QVariantMap{{"levels", QVariantMap{{"gamma", 1.5}, {"extra", true}}}, {"lut", QVariantMap{{"size", 2}}}}
        << QJsonObject{{"levels", QJsonObject{{"gamma", 1.5}, {"extra", true}}}, {"lut", QJsonObject{{"size", 2}}}};
    QVariantMap all;
    QJsonObject allRecord;
    // Built from the key list itself, so a key added there is covered without a change here.
    for (const QString &key : Canvas::adjustmentKeys) {
        all.insert(key, 1);
        allRecord.insert(key, 1);
    }
    QTest::newRow("all 24 keys") << all << allRecord;
}

void AdjustmentLayersTest::settingsRecord()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QJsonObject, record);
    QCOMPARE(Canvas::adjustSettingsToJson(settings), record);
    Document doc;
    setUp(doc);
    const QString id = doc.addAdjustmentLayer(settings);
    QCOMPARE(doc.layerById(id)->meta.value("adjust").toObject(), record);
    // Setting the same record again is no change.
    const int undo = doc.undoCount();
    // The comparison is between filtered records. Settings with unknown keys therefore also count
    // as unchanged, though they differ from the stored record as given.
    QVERIFY(!doc.setAdjustmentLayer(id, settings));
    QCOMPARE(doc.undoCount(), undo);
}

// Each refusal leaves the history, the revision and the record alone. Three of them also give a
// reason; settings that change nothing are turned down in silence.
void AdjustmentLayersTest::setRefusals()
{
    Document doc;
    setUp(doc);
    const QString id = doc.addAdjustmentLayer({{"brightness", 5}});
    const int undo = doc.undoCount();
    const int revision = doc.currentRevision();
    QSignalSpy notices(&doc, &Document::notice);

    QVERIFY(!doc.setAdjustmentLayer("p", {{"brightness", 6}}));
    // takeFirst removes the notice, so the next check sees just what the next call sends.
    QCOMPARE(notices.takeFirst().first().toString(), QStringLiteral("調整レイヤーではありません"));
    QVERIFY(!doc.setAdjustmentLayer("gone", {{"brightness", 6}}));
    QCOMPARE(notices.takeFirst().first().toString(), QStringLiteral("レイヤーを選択してください"));
    QVERIFY(!doc.setAdjustmentLayer(id, {{"brightness", 5}, {"unknown", 1}})); // the same record
    QCOMPARE(notices.size(), 0);
    // Set directly on the layer, since locking through the document could add an undo entry or
    // raise the revision, both of which are compared below.
    doc.layerById(id)->locked = true;
    QVERIFY(!doc.setAdjustmentLayer(id, {{"brightness", 6}}));
    QCOMPARE(notices.takeFirst().first().toString(), QStringLiteral("「色調補正」はロックされています"));

    QCOMPARE(doc.undoCount(), undo);
    QCOMPARE(doc.currentRevision(), revision);
    QCOMPARE(doc.layerById(id)->meta.value("adjust").toObject(), (QJsonObject{{"brightness", 5}}));
}

void AdjustmentLayersTest::mergedUndo_data()
{
    QTest::addColumn<QString>("between"); // what happens between two changes of layer A
    QTest::addColumn<int>("entries");     // undo entries the three changes leave
    QTest::newRow("nothing: one entry") << "" << 1;
    // The entries are A, B, A. The last edit of A does not join the first across the edit of B, so
    // three remain.
    QTest::newRow("another adjustment layer edited") << "edit B" << 3;
    QTest::newRow("another layer hidden") << "hide p" << 3;
    // breakUndoMerge adds no entry of its own. It ends the series, so two edits of the same layer
    // give two entries.
    QTest::newRow("dialog reopened") << "break" << 2;
}

void AdjustmentLayersTest::mergedUndo()
{
    QFETCH(QString, between);
    QFETCH(int, entries);
    Document doc;
    setUp(doc);
    const QString b = doc.addAdjustmentLayer({{"hue", 1}});
    const QString a = doc.addAdjustmentLayer({{"hue", 2}});
    // Read after both adds, so the difference counts the edits alone.
    const int base = doc.undoCount();
    QSignalSpy history(&doc, &Document::historyChanged);

    QVERIFY(doc.setAdjustmentLayer(a, {{"hue", 3}}));
    if (between == "edit B")
        QVERIFY(doc.setAdjustmentLayer(b, {{"hue", 9}}));
    else if (between == "hide p")
        QVERIFY(doc.setLayer("p", "visible", false));
    else if (between == "break")
        doc.breakUndoMerge();
    QVERIFY(doc.setAdjustmentLayer(a, {{"hue", 4}}));
    // Merged edits have to send historyChanged too. In the first row both edits end in one entry,
    // and still two signals are expected.
    QVERIFY(history.size() >= 2);
    QCOMPARE(doc.undoCount() - base, entries);
    QCOMPARE(doc.undoText(), QStringLiteral("調整レイヤーを編集"));

    // One undo goes back to before the series that the last entry began.
    doc.undo();
    // The hue of A goes from 2 to 3 to 4. If both edits were merged, one undo leads back to 2;
    // otherwise the last entry covers just the step from 3 to 4 and leads back to 3.
    const int hue = doc.layerById(a)->meta.value("adjust").toObject().value("hue").toInt();
    QCOMPARE(hue, between.isEmpty() ? 2 : 3);
}

void AdjustmentLayersTest::recordingFoldsEditsIntoTheAdd()
{
    Document doc;
    setUp(doc);
    // Putting an empty array here turns recording on with no steps taken yet.
    DocumentTestAccess::recordingSteps(doc) = QJsonArray();
    QSignalSpy actions(&doc, &Document::actionsChanged);
    const QString id = doc.addAdjustmentLayer({{"saturation", 0}, {"ignored", 1}});
    // The values run from 5 to 50 and differ each time, starting from 0. A repeated value would be
    // refused as no change.
    for (int value = 1; value <= 10; ++value)
        QVERIFY(doc.setAdjustmentLayer(id, {{"saturation", value * 5}}));
    const QJsonArray steps = *DocumentTestAccess::recordingSteps(doc);
    QCOMPARE(steps.size(), 1);
    // The recorded step is still the add, now with the settings of the last edit, 10 * 5 = 50. The
    // key "ignored" was filtered out before recording.
    QCOMPARE(json(steps.first()),
             json(QJsonObject{{"op", "adjustmentLayer"}, {"settings", QJsonObject{{"saturation", 50}}}}));
    // One signal for the add and one for each of the ten edits, although the number of steps stays
    // at 1.
    QCOMPARE(actions.size(), 11);
    QCOMPARE(doc.undoCount(), 2); // the add, and the merged edits
}

void AdjustmentLayersTest::recordingKeepsOtherLayersOut()
{
    // B was there before the recording; the recorded step is A's add and keeps A's settings when
    // B is edited, while edits of A still go into it.
    Document doc;
    setUp(doc);
    const QString b = doc.addAdjustmentLayer({{"tint", 1}});
    // Recording starts after B was added, so no recorded step belongs to B.
    DocumentTestAccess::recordingSteps(doc) = QJsonArray();
    const QString a = doc.addAdjustmentLayer({{"tint", 2}});
    QSignalSpy actions(&doc, &Document::actionsChanged);
    QVERIFY(doc.setAdjustmentLayer(b, {{"tint", 7}}));
    // B has no step in the recording, so editing it neither changes the steps nor reports a
    // change.
    QCOMPARE(actions.size(), 0);
    QCOMPARE(json(DocumentTestAccess::recordingSteps(doc)->last()),
             json(QJsonObject{{"op", "adjustmentLayer"}, {"settings", QJsonObject{{"tint", 2}}}}));
    QVERIFY(doc.setAdjustmentLayer(a, {{"tint", 3}}));
    QCOMPARE(json(DocumentTestAccess::recordingSteps(doc)->last()),
             json(QJsonObject{{"op", "adjustmentLayer"}, {"settings", QJsonObject{{"tint", 3}}}}));

    // Once another step follows the add, edits of A no longer reach back to it.
    doc.cropCanvas(QRect(0, 0, 6, 6));
    QVERIFY(doc.setAdjustmentLayer(a, {{"tint", 4}}));
    const QJsonArray steps = *DocumentTestAccess::recordingSteps(doc);
    // The steps are the add and the crop. The late edit changed neither, nor did it add a third,
    // so the add still says 3 while the layer itself has 4.
    QCOMPARE(steps.size(), 2);
    QCOMPARE(steps.first().toObject().value("settings").toObject(), (QJsonObject{{"tint", 3}}));
    QCOMPARE(steps.last().toObject().value("op").toString(), QStringLiteral("crop"));
}

void AdjustmentLayersTest::compositeAndBadLut()
{
    Document doc;
    setUp(doc);
    const QImage plain = composite(doc);
    const QString id = doc.addAdjustmentLayer({{"brightness", 20}});
    const QImage brighter = composite(doc);
    QVERIFY(brighter != plain);

    // A LUT whose data has the wrong length is left out; the other adjustments still apply.
    QVERIFY(doc.setAdjustmentLayer(id, {{"brightness", 20}, {"lut", lutSettings(2, 23)}}));
    // 23 bytes are one short of the 24 that size 2 needs. The picture equals the one with
    // brightness alone, so the bad table does not take the rest down with it.
    QCOMPARE(composite(doc), brighter);
    // With the right length the same record does use it.
    QVERIFY(doc.setAdjustmentLayer(id, {{"brightness", 20}, {"lut", lutSettings(2, 24)}}));
    QVERIFY(composite(doc) != brighter);

    // The mask limits it: hidden, the adjustment acts nowhere.
    doc.layerById(id)->mask = Canvas::filledMask(kCanvas, 0);
    // The mask was replaced behind the document's back, so the layer's version has to be raised by
    // hand to mark it as changed.
    doc.bumpVersion(*doc.layerById(id));
    QCOMPARE(composite(doc), plain);
}

void AdjustmentLayersTest::loadLut()
{
    const QString path = m_dir.filePath("Warm Look.v2.cube");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A .cube file lists red fastest, then green, then blue, as the loops below do; size 2 gives 8
    // lines. Green is halved, so the table is not an identity.
    file.write("LUT_3D_SIZE 2\n");
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                file.write(QStringLiteral("%1 %2 %3\n").arg(r).arg(g * 0.5).arg(b).toUtf8());
    // Closing writes out what is still buffered. The file is read again below through another
    // handle.
    file.close();

    Document doc;
    QSignalSpy notices(&doc, &Document::notice);
    // The second URL has no file scheme, and QUrl::toLocalFile would give an empty path for it, so
    // loadLut has to cope with both forms.
    for (const QUrl &url : {QUrl::fromLocalFile(path), QUrl(path)}) {
        const QVariantMap lut = doc.loadLut(url);
        QCOMPARE(lut, Canvas::loadCubeLut(path, nullptr));
        QCOMPARE(lut.value("size").toInt(), 2);
        // The name is the file name without its last suffix: "Warm Look.v2.cube" gives "Warm
        // Look.v2".
        QCOMPARE(lut.value("name").toString(), QStringLiteral("Warm Look.v2"));
        QCOMPARE(lut.value("amount").toInt(), 100);
    }
    QCOMPARE(notices.size(), 0);
}

void AdjustmentLayersTest::loadLutFailures_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("message");    // the start of the notice
    QTest::newRow("missing file") << QByteArray() << "LUT を開けません：";
    // 70 lies above the limit of 65. The file has far too few values as well, so the row also
    // shows that the size is judged first.
    QTest::newRow("size out of range") << QByteArray("LUT_3D_SIZE 70\n0 0 0\n") << "LUT の大きさが不正です（2〜65）";
    QTest::newRow("one-dimensional") << QByteArray("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n") << "1次元の LUT には対応していません";
    // Size 2 needs 8 lines of three values, and the file has one.
    QTest::newRow("too few values") << QByteArray("LUT_3D_SIZE 2\n0 0 0\n") << "LUT の値の数が足りません";
}

void AdjustmentLayersTest::loadLutFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    // The name contains the row's tag, so a row without a file cannot find one left by another
    // row.
    const QString path = m_dir.filePath(QStringLiteral("bad-%1.cube").arg(QTest::currentDataTag()));
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The parser is asked directly first, so that its message can be compared with the notice the
    // document sends for the same file.
    QString parserMessage;
    QVERIFY(Canvas::loadCubeLut(path, &parserMessage).isEmpty());

    Document doc;
    setUp(doc);
    const int revision = doc.currentRevision();
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.loadLut(QUrl::fromLocalFile(path)).isEmpty());
    QCOMPARE(notices.size(), 1);
    const QString notice = notices.first().first().toString();
    QCOMPARE(notice, parserMessage); // the parser's own words, unchanged
    QVERIFY2(notice.startsWith(message), qPrintable(notice));
    // Loading just returns the table to the caller, so a failure must leave neither an undo entry
    // nor a new revision behind.
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);
}

QTEST_MAIN(AdjustmentLayersTest)
#include "tst_adjustmentlayers.moc"

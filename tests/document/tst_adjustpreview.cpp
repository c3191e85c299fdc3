// The adjustment preview: live recomputation from the base, one undo entry on commit, an exact
// restore on cancel, the selection mix, refusals and the one-shot applyAdjustment.
#include "document/document.h"
#include "documentstate.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QSignalSpy>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::stateDifference;

namespace {

// The undo label a committed adjustment must carry. otherCommandRevertsPreview uses it the other
// way round: the entry left by another command must not have it.
const QString kAdjust = QStringLiteral("色調補正");

// A 20 x 10 canvas with a background and, above it, layer "p" of 8 x 6 at (-2, 3) filled with
// (200, 100, 50), active.
void buildCanvas(Document &doc)
{
    doc.newDocument(20, 10);
    // A reference to the document's own layer list, so the append goes past the document's
    // commands. newDocument has already put the background at index 0, and "p" lands last.
    auto &layers = DocumentTestAccess::layers(doc);
    layers.append(TestSupport::pixelLayer("p", QSize(8, 6), QColor(200, 100, 50), -2, 3));
    DocumentTestAccess::activeId(doc) = "p";
    // Start with an empty undo stack, so that the undo counts in the tests are counts of what the
    // test itself did.
    DocumentTestAccess::undoStack(doc).clear();
}

// The id must name a layer that exists, because the pointer from layerById is dereferenced without
// a check.
const Canvas::Layer &layerOf(const Document &doc, const QString &id)
{
    return *doc.layerById(id);
}

// x and y count from the corner of the layer's image, not of the canvas: with "p" at (-2, 3),
// layer pixel (2, 0) is canvas pixel (0, 3).
QRgb pixelOf(const Document &doc, const QString &id, int x, int y)
{
    return layerOf(doc, id).image.pixel(x, y);
}

// Inverting turns a channel c into 255 - c, so the fill (200, 100, 50) becomes (55, 155, 205), the
// colour that the tests look for.
const QVariantMap kInvert{{"invert", true}};

} // namespace

class AdjustPreviewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt derives the default settings and application data locations from these two names, so
        // they are set before a test creates a Document.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void previewsThenCommit();
    void cancelRestoresEverything();
    void selectionMix();
    void otherCommandRevertsPreview();
    void refusals_data();
    void refusals();
    void textLayerIsRasterisedOnCommit();
    void commitWithoutPreview();
    void applyAdjustmentOnOtherLayer();
    void applyAdjustmentOnLockedLayer();

private:
    // As a member it is built with the test object, before initTestCase runs, and lasts until the
    // last test is over.
    TestSupport::TempEnvironment m_env;
};

void AdjustPreviewTest::previewsThenCommit()
{
    Document doc;
    buildCanvas(doc);
    const Document::HistoryState before = doc.snapshotState();
    const int revision = doc.currentRevision();
    const int version = layerOf(doc, "p").version;
    QSignalSpy adjusting(&doc, &Document::adjustingChanged);
    QSignalSpy pixels(&doc, &Document::pixelsChanged);

    // Brightness 20 adds 51 to each channel, which is 20 percent of 255: (200, 100, 50) becomes
    // (251, 151, 101).
    QVERIFY(doc.previewAdjust({{"brightness", 20}}));
    QVERIFY(doc.isAdjusting());
    QCOMPARE(adjusting.count(), 1);
    QCOMPARE(pixels.count(), 1);
    // "p" spans columns -2 to 5 and rows 3 to 8; without the two columns left of the canvas, 6 x 6
    // pixels from (0, 3) remain.
    QCOMPARE(pixels.at(0).at(0).toRect(), QRect(0, 3, 6, 6)); // the layer rectangle cut to the canvas
    QCOMPARE(pixelOf(doc, "p", 0, 0), qRgb(251, 151, 101));
    // An open preview changes pixels but leaves the revision, the undo stack and the layer version
    // alone; these move on commit.
    QCOMPARE(doc.currentRevision(), revision);
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(layerOf(doc, "p").version, version);

    // A second preview starts again from the base: brightness does not add up, and inverting
    // works on the original colour.
    QVERIFY(doc.previewAdjust({{"brightness", 20}}));
    // Working on the previewed pixels instead of the base would give (255, 202, 152) here.
    QCOMPARE(pixelOf(doc, "p", 0, 0), qRgb(251, 151, 101));
    QVERIFY(doc.previewAdjust(kInvert));
    QCOMPARE(pixelOf(doc, "p", 7, 5), qRgb(55, 155, 205));
    // Still one signal after three previews: adjustingChanged marks the opening and the closing of
    // a preview, not its updates.
    QCOMPARE(adjusting.count(), 1);

    QVERIFY(doc.commitAdjust());
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(adjusting.count(), 2);
    // The three previews end up as one undo entry.
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), kAdjust);
    QCOMPARE(doc.currentRevision(), revision + 1);
    QVERIFY(layerOf(doc, "p").version > version);
    QCOMPARE(pixelOf(doc, "p", 3, 2), qRgb(55, 155, 205));

    doc.undo();
    // Undo has to return to the pixels from before the first preview, not to those of an earlier
    // preview. The version is left out of this comparison.
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    doc.redo();
    QCOMPARE(pixelOf(doc, "p", 3, 2), qRgb(55, 155, 205));
}

void AdjustPreviewTest::cancelRestoresEverything()
{
    Document doc;
    buildCanvas(doc);
    QVERIFY(doc.addLayer("上") != QString());
    // Make "p" the target again, whatever addLayer did to the active id. The snapshot, revision
    // and history rows are taken after this, so the setup does not count as a difference.
    DocumentTestAccess::activeId(doc) = "p";
    const Document::HistoryState before = doc.snapshotState();
    const int revision = doc.currentRevision();
    const QVariantList history = doc.historyRows();
    QSignalSpy adjusting(&doc, &Document::adjustingChanged);
    QSignalSpy pixels(&doc, &Document::pixelsChanged);

    QVERIFY(doc.previewAdjust({{"hue", 180}}));
    QVERIFY(doc.isAdjusting());
    doc.cancelAdjust();
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(adjusting.count(), 2);
    // Cancelling reports the whole canvas as changed, although the preview touched no more than
    // the rectangle of "p".
    QCOMPARE(pixels.last().at(0).toRect(), QRect(0, 0, 20, 10));
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    QCOMPARE(doc.currentRevision(), revision);
    QCOMPARE(doc.historyRows(), history);

    // Without a preview, cancel does nothing and says nothing.
    doc.cancelAdjust();
    QCOMPARE(adjusting.count(), 2);
}

void AdjustPreviewTest::selectionMix()
{
    Document doc;
    buildCanvas(doc);
    // Canvas columns 0-1 unselected, 2-3 at 128, the rest fully selected.
    QImage selection(20, 10, QImage::Format_Grayscale8);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            selection.scanLine(y)[x] = x < 2 ? 0 : (x < 4 ? 128 : 255);
    // The selection is in canvas coordinates while the preview works on layer pixels, so the
    // offset of -2 has to be taken into account: layer column 4 reads selection column 2.
    DocumentTestAccess::selection(doc) = selection;

    QVERIFY(doc.previewAdjust(kInvert));
    const QRgb base = qRgb(200, 100, 50);
    const QRgb inverted = qRgb(55, 155, 205);
    // Integer mix for selection value 128: the old colour weighs 127, the new one 128, and the
    // division drops the remainder. For 100 and 155 that is 32540 / 255 = 127, where rounding
    // would give 128.
    auto half = [](int p, int c) { return (p * 127 + c * 128) / 255; };
    // Layer columns 0-1 lie left of the canvas: outside, so unchanged.
    QCOMPARE(pixelOf(doc, "p", 0, 0), base);
    QCOMPARE(pixelOf(doc, "p", 1, 5), base);
    QCOMPARE(pixelOf(doc, "p", 2, 0), base);   // canvas x 0: selection 0
    QCOMPARE(pixelOf(doc, "p", 4, 0), qRgb(half(200, 55), half(100, 155), half(50, 205))); // canvas x 2
    QCOMPARE(pixelOf(doc, "p", 5, 5), qRgb(half(200, 55), half(100, 155), half(50, 205)));
    QCOMPARE(pixelOf(doc, "p", 6, 0), inverted); // canvas x 4
    QCOMPARE(pixelOf(doc, "p", 7, 5), inverted);
    QVERIFY(doc.commitAdjust());
    // All three channels come to 127 by the formula above. The commit keeps the mixed pixels and
    // does not mix a second time.
    QCOMPARE(pixelOf(doc, "p", 4, 0), qRgb(127, 127, 127));
}

void AdjustPreviewTest::otherCommandRevertsPreview()
{
    Document doc;
    buildCanvas(doc);
    const Document::HistoryState before = doc.snapshotState();
    QVERIFY(doc.previewAdjust(kInvert));
    // A command that arrives during a preview first puts the base pixels back and then does its
    // own work, so the inverted colour does not get into its undo entry.
    QVERIFY(doc.setLayer("p", "opacity", 0.5));
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(pixelOf(doc, "p", 3, 3), qRgb(200, 100, 50));
    QCOMPARE(doc.undoCount(), 1);
    QVERIFY(doc.undoText() != kAdjust);
    doc.undo();
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());

    // Undo while a preview is open cancels it too.
    QVERIFY(doc.previewAdjust(kInvert));
    // Opening a preview has not discarded the redo step left by the undo above: redo drops the
    // preview and brings the opacity 0.5 back on the original pixels.
    doc.redo();
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(layerOf(doc, "p").opacity, 0.5);
    QCOMPARE(pixelOf(doc, "p", 3, 3), qRgb(200, 100, 50));
}

// The kind column selects how the layer is set up: "locked" sets a flag, the other values are
// written into the layer's meta as its kind.
void AdjustPreviewTest::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("locked") << QString("locked") << QString("「p」はロックされています");
    QTest::newRow("adjustment layer") << QString("adjustment") << QString("調整レイヤーは設定を変えてください");
    QTest::newRow("group") << QString("group") << QString("グループには使えません（調整レイヤーをグループに入れてください）");
}

void AdjustPreviewTest::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    Document doc;
    buildCanvas(doc);
    Canvas::Layer &layer = DocumentTestAccess::layers(doc).last();
    if (kind == "locked")
        layer.locked = true;
    else
        layer.meta.insert("kind", kind);
    // Taken after the layer has been altered, so the comparison shows what the refused preview did
    // and not the setup.
    const Document::HistoryState before = doc.snapshotState();
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy adjusting(&doc, &Document::adjustingChanged);
    QVERIFY(!doc.previewAdjust(kInvert));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), message);
    QCOMPARE(adjusting.count(), 0);
    QVERIFY(!doc.isAdjusting());
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());

    // No active layer: false without a notice.
    DocumentTestAccess::activeId(doc) = "nobody";
    QVERIFY(!doc.previewAdjust(kInvert));
    // The one notice is still that of the first refusal.
    QCOMPARE(notices.count(), 1);
}

void AdjustPreviewTest::textLayerIsRasterisedOnCommit()
{
    Document doc;
    buildCanvas(doc);
    Canvas::Layer &layer = DocumentTestAccess::layers(doc).last();
    // The meta is written directly and the image keeps its plain fill, so the inverted colour is
    // known without drawing any text.
    layer.meta = QJsonObject{{"kind", "text"}, {"text", "あ"}};
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.previewAdjust(kInvert));
    QCOMPARE(layerOf(doc, "p").meta.value("kind").toString(), QString("text")); // still live while previewing
    QVERIFY(doc.commitAdjust());
    QVERIFY(!layerOf(doc, "p").meta.contains("kind"));
    QCOMPARE(pixelOf(doc, "p", 3, 3), qRgb(55, 155, 205));
    QVERIFY(!notices.isEmpty());
    QCOMPARE(notices.last().at(0).toString(), QString("「p」を画像（ラスタライズ）にしました"));
    // Rasterising and adjusting share one entry, so a single undo brings the text layer back.
    QCOMPARE(doc.undoCount(), 1);
    doc.undo();
    QCOMPARE(layerOf(doc, "p").meta.value("kind").toString(), QString("text"));
}

// A commit with no open preview returns false and leaves neither an undo entry nor a new revision.
void AdjustPreviewTest::commitWithoutPreview()
{
    Document doc;
    buildCanvas(doc);
    const int revision = doc.currentRevision();
    QVERIFY(!doc.commitAdjust());
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);
}

void AdjustPreviewTest::applyAdjustmentOnOtherLayer()
{
    Document doc;
    buildCanvas(doc);
    const QString background = DocumentTestAccess::layers(doc).first().id;
    QSignalSpy structure(&doc, &Document::structureChanged);
    QVERIFY(doc.applyAdjustment(background, kInvert));
    // The adjustment goes to the layer named by the id, and the active layer stays what it was.
    QCOMPARE(doc.activeLayerId(), QString("p"));
    QVERIFY(structure.count() >= 1);
    QCOMPARE(pixelOf(doc, background, 5, 5), qRgb(0, 0, 0)); // white inverted
    QCOMPARE(pixelOf(doc, "p", 3, 3), qRgb(200, 100, 50));
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), kAdjust);
    QVERIFY(!doc.isAdjusting());

    // An empty id means the active layer; an id that names no layer is refused silently.
    QVERIFY(doc.applyAdjustment(QString(), kInvert));
    QCOMPARE(pixelOf(doc, "p", 3, 3), qRgb(55, 155, 205));
    QVERIFY(!doc.applyAdjustment("nobody", kInvert));
    // One entry for the background and one for the active layer; the refused call added none.
    QCOMPARE(doc.undoCount(), 2);
}

void AdjustPreviewTest::applyAdjustmentOnLockedLayer()
{
    Document doc;
    buildCanvas(doc);
    Canvas::Layer &background = DocumentTestAccess::layers(doc).first();
    background.locked = true;
    const QString id = background.id;
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.applyAdjustment(id, kInvert));
    QCOMPARE(notices.count(), 1);
    // The notice names the locked target, not the active layer "p".
    QCOMPARE(notices.at(0).at(0).toString(), QString("「背景」はロックされています"));
    QCOMPARE(doc.activeLayerId(), QString("p"));
    QCOMPARE(doc.undoCount(), 0);
    QVERIFY(!doc.isAdjusting());
}

QTEST_MAIN(AdjustPreviewTest)
#include "tst_adjustpreview.moc"

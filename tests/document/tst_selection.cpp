/*
 * Exercises the selection commands of Canvas::Document and the pixel commands that a selection
 * bounds: clear, fill, bucket fill, and copy or cut to a new layer. Most tests put layers, active
 * id and selection straight into the document through DocumentTestAccess, run a public command,
 * then compare mask bytes or premultiplied pixels with hand-computed values. Those direct writes
 * leave no undo step, so undoCount counts the commands alone. Refused commands are judged by their
 * notices and an unchanged undo count. Data-driven tests take their rows from the function of the
 * same name ending in _data.
 */
#include "document/document.h"
#include "documentstate.h"
#include "raster/masks.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QPainterPath>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::groupLayer;
using TestSupport::pixelLayer;
using TestSupport::rectMask;
using TestSupport::SignalRecorder;
using TestSupport::stateDifference;

namespace {

using Bytes = QList<int>;
using Pixels = QList<QRgb>;

// A mask of the size from bytes listed row by row.
QImage maskOf(const QSize &size, const Bytes &bytes)
{
    // The list must hold width * height entries, since at() does not accept an index past the end.
    // In a 3 x 2 mask, entry 3 lands in row 1, column 0.
    QImage mask(size, QImage::Format_Grayscale8);
    // Rows are addressed through scanLine because QImage pads them to 32-bit boundaries; a 3-pixel
    // grey row takes 4 bytes, so one running pointer would drift.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            mask.scanLine(y)[x] = uchar(bytes.at(y * size.width() + x));
    return mask;
}

// Reads the stored 32-bit words row by row, so the image must have a 32-bit format. For the
// premultiplied layers used here the values come out premultiplied, as the expected lists write
// them.
Pixels pixelsOf(const QImage &image)
{
    Pixels out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.append(reinterpret_cast<const QRgb *>(image.constScanLine(y))[x]);
    return out;
}

// The inverse of pixelsOf. The words are stored as given, so they must already be premultiplied:
// no colour channel may exceed its alpha, as in qRgba(100, 50, 25, 200).
QImage imageOf(const QSize &size, const Pixels &pixels)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            reinterpret_cast<QRgb *>(image.scanLine(y))[x] = pixels.at(y * size.width() + x);
    return image;
}

// The signal names without tabsChanged, which the document sends along with every historyChanged.
QStringList namesWithoutTabs(const SignalRecorder &recorder)
{
    QStringList names = recorder.names();
    names.removeAll(QStringLiteral("tabsChanged"));
    return names;
}

// Turns pixels into readable channel values, so that a failed QCOMPARE shows which channel is off
// instead of just that two lists differ. The value 0u reads (0,0,0,0).
QString pixelText(const Pixels &pixels)
{
    QStringList parts;
    for (QRgb p : pixels)
        parts.append(QStringLiteral("(%1,%2,%3,%4)").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)).arg(qAlpha(p)));
    return parts.join(QLatin1Char(' '));
}

// A document of the canvas size holding one layer, active, with the given selection (empty = none).
void setUp(Document &doc, const QSize &canvas, const Layer &layer, const Bytes &selection)
{
    // The canvas comes first, then the layer list replaces what newDocument made. Rows are rebuilt
    // last because the list was swapped without the document's own commands. A non-empty selection
    // needs one byte per canvas pixel, not per layer pixel.
    doc.newDocument(canvas.width(), canvas.height());
    DocumentTestAccess::layers(doc) = {layer};
    DocumentTestAccess::activeId(doc) = layer.id;
    DocumentTestAccess::selection(doc) = selection.isEmpty() ? QImage() : maskOf(canvas, selection);
    doc.rebuildLayerRows();
}

} // namespace

// QtTest calls the private slots in the order of their declaration and runs a slot once per row if
// a matching _data slot exists. The tests build their own Document, so they do not depend on one
// another's state.
class SelectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QSettings and QStandardPaths build their default locations from these two names, so they
        // are set before a test creates a Document.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void modes_data();
    void modes();
    void selectionSignals();
    void selectAllAndDeselect();
    void invert();
    void selectLayerPixels();
    void selectSimilar_data();
    void selectSimilar();
    void selectSimilarMaskedLayer_data();
    void selectSimilarMaskedLayer();
    void clearValues_data();
    void clearValues();
    void fillValues_data();
    void fillValues();
    void pixelCommandRefusals();
    void bucketFillUndo();
    void bucketFillOutsideSelection();
    void copyFeathered();
    void copyUnmaskedWhenMaskDisabled();
    void cutAndUndo();
    void cutLockedLayer();
    void copyRefusals();

private:
    // As a member it is constructed before initTestCase runs and destroyed after the last test, so
    // it lasts for the whole run.
    TestSupport::TempEnvironment m_env;
};

// Rectangles cover whole pixels, so the antialiased shape masks are exact 0/255 masks.
void SelectionTest::modes_data()
{
    // The values of a row follow the order of these columns, and names and types must match the
    // QFETCH lines in modes().
    QTest::addColumn<QRect>("before"); // null = no selection
    QTest::addColumn<QRect>("shape");
    // QtTest stores a plain char literal streamed into a row as a QString, which is why this
    // column has that type.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QRect>("after"); // null = no selection

    // left covers columns 0..5 and right covers 4..9, so they share columns 4..5. far covers 8..9
    // and does not meet left.
    const QRect left(0, 0, 6, 10), right(4, 0, 6, 10), far(8, 0, 2, 10);
    QTest::newRow("replace, none") << QRect() << right << "replace" << right;
    QTest::newRow("add, none") << QRect() << right << "add" << right;
    // With no selection there is nothing to take away from or to intersect with, so both modes end
    // without a selection, whereas add and even an unknown mode take the shape.
    QTest::newRow("subtract, none") << QRect() << right << "subtract" << QRect();
    QTest::newRow("intersect, none") << QRect() << right << "intersect" << QRect();
    QTest::newRow("unknown, none") << QRect() << right << "xor" << right;
    QTest::newRow("replace") << left << right << "replace" << right;
    QTest::newRow("add") << left << right << "add" << QRect(0, 0, 10, 10);
    // Columns 0..5 without 4..9 leave 0..3, a rectangle 4 wide.
    QTest::newRow("subtract") << left << right << "subtract" << QRect(0, 0, 4, 10);
    // A result without a selected pixel has to become no selection, not a mask full of zeros.
    QTest::newRow("subtract all") << right << QRect(0, 0, 10, 10) << "subtract" << QRect();
    QTest::newRow("intersect") << left << right << "intersect" << QRect(4, 0, 2, 10);
    QTest::newRow("intersect missing") << left << far << "intersect" << QRect();
    // Mode names are case-sensitive: "Add" counts as unknown, and an unknown mode leaves an
    // existing selection as it was.
    QTest::newRow("unknown keeps") << left << right << "Add" << left;
}

void SelectionTest::modes()
{
    QFETCH(QRect, before);
    QFETCH(QRect, shape);
    QFETCH(QString, mode);
    QFETCH(QRect, after);
    Document doc;
    doc.newDocument(10, 10);
    // Written directly, so the start selection adds no undo step and the one counted below comes
    // from selectRect.
    DocumentTestAccess::selection(doc) = before.isNull() ? QImage() : rectMask(QSize(10, 10), before);
    const int undo = doc.undoCount();
    doc.selectRect(shape, mode, false);
    // Holds for the rows that change nothing too, such as "subtract, none" and "unknown keeps":
    // selectRect records a step without comparing the masks.
    QCOMPARE(doc.undoCount(), undo + 1);
    QCOMPARE(doc.undoText(), QStringLiteral("選択範囲を変更"));
    QCOMPARE(doc.hasSelection(), !after.isNull());
    if (!after.isNull())
        QCOMPARE(doc.selectionMask(), rectMask(QSize(10, 10), after));
    // Undo gives the selection from before back.
    doc.undo();
    // Without an earlier selection the mask must come back as a null image, which equals QImage();
    // a zero-filled 10 x 10 mask would fail here.
    QCOMPARE(doc.selectionMask(), before.isNull() ? QImage() : rectMask(QSize(10, 10), before));
}

void SelectionTest::selectionSignals()
{
    Document doc;
    doc.newDocument(10, 10);
    // Attached after newDocument, so the signals of creating the document are not in the list.
    SignalRecorder recorder(&doc);
    const int revision = doc.currentRevision();
    // The long side runs along x + y = 10. Pixel (0, 0) lies fully inside and (9, 9) fully
    // outside.
    QPainterPath triangle;
    triangle.moveTo(0, 0);
    triangle.lineTo(10, 0);
    triangle.lineTo(0, 10);
    triangle.closeSubpath();
    doc.selectShape(triangle, QStringLiteral("replace"));
    QCOMPARE(namesWithoutTabs(recorder), (QStringList{"revisionChanged", "historyChanged", "selectionChanged"}));
    QCOMPARE(doc.currentRevision(), revision + 1);
    QVERIFY(doc.isDirty());
    // The antialiased edge gives partial bytes along the diagonal.
    QCOMPARE(doc.selectionMask().constScanLine(0)[0], uchar(255));
    QCOMPARE(doc.selectionMask().constScanLine(9)[9], uchar(0));
    // Row 4, column 5: the pixel's corners have x + y from 9 to 11, so the edge cuts through it
    // and its byte must lie strictly between 0 and 255.
    const uchar edge = doc.selectionMask().constScanLine(4)[5];
    QVERIFY2(edge > 0 && edge < 255, qPrintable(QString::number(edge)));

    recorder.clear();
    // The square's far corner (4, 4) is still inside x + y = 10, so it adds no area to the
    // triangle, yet the same three signals are expected.
    doc.selectRect(QRect(0, 0, 4, 4), QStringLiteral("add"), true);
    QCOMPARE(namesWithoutTabs(recorder), (QStringList{"revisionChanged", "historyChanged", "selectionChanged"}));
}

// The two commands treat a call without effect differently: deselect with nothing selected is
// silent, while a second selectAll records another undo step.
void SelectionTest::selectAllAndDeselect()
{
    Document doc;
    doc.newDocument(7, 5);
    SignalRecorder recorder(&doc);
    doc.deselect(); // nothing selected: nothing at all
    QVERIFY(recorder.names().isEmpty());
    QCOMPARE(doc.undoCount(), 0);

    doc.selectAll();
    QCOMPARE(doc.selectionMask(), Canvas::filledMask(QSize(7, 5), 255));
    QCOMPARE(doc.undoText(), QStringLiteral("すべて選択"));
    QCOMPARE(doc.selectionBounds(), QRect(0, 0, 7, 5));
    doc.selectAll(); // no no-op test
    QCOMPARE(doc.undoCount(), 2);

    // Drops the signals of both selectAll calls, so the comparison below sees those of deselect
    // alone.
    recorder.clear();
    doc.deselect();
    QVERIFY(!doc.hasSelection());
    QCOMPARE(doc.undoText(), QStringLiteral("選択を解除"));
    QCOMPARE(namesWithoutTabs(recorder), (QStringList{"revisionChanged", "historyChanged", "selectionChanged"}));
}

// Inversion turns a byte v into 255 - v, with two ends handled apart: no selection becomes a full
// mask, and a full mask becomes no selection instead of zeros.
void SelectionTest::invert()
{
    Document doc;
    doc.newDocument(3, 2);
    doc.invertSelection(); // nothing inverted is everything
    QCOMPARE(doc.selectionMask(), Canvas::filledMask(QSize(3, 2), 255));
    QCOMPARE(doc.undoText(), QStringLiteral("選択範囲を反転"));
    doc.invertSelection(); // everything inverted is nothing
    QVERIFY(!doc.hasSelection());
    QCOMPARE(doc.undoCount(), 2);

    // Expected bytes are 255 - v: 128 gives 127, 200 gives 55. The mask put into the document
    // shares its data with this image through Qt's implicit sharing, so the later comparison shows
    // that inverting worked on a copy.
    const QImage partial = maskOf(QSize(3, 2), {0, 1, 128, 200, 254, 255});
    DocumentTestAccess::selection(doc) = partial;
    doc.invertSelection();
    QCOMPARE(doc.selectionMask(), maskOf(QSize(3, 2), {255, 254, 127, 55, 1, 0}));
    QCOMPARE(partial, maskOf(QSize(3, 2), {0, 1, 128, 200, 254, 255})); // the old selection is untouched
    // 255 - (255 - v) is v again, so two inversions lose nothing, even for partial bytes.
    doc.invertSelection();
    QCOMPARE(doc.selectionMask(), partial);
    // Takes back the second inversion alone and so lands on the once-inverted bytes.
    doc.undo();
    QCOMPARE(doc.selectionMask(), maskOf(QSize(3, 2), {255, 254, 127, 55, 1, 0}));
}

void SelectionTest::selectLayerPixels()
{
    Document doc;
    doc.newDocument(4, 2);
    // A 3 x 2 layer hanging one column off the left edge, its mask hiding one pixel, one pixel
    // half transparent.
    Layer layer = pixelLayer(QStringLiteral("l"), QSize(3, 2), Qt::red, -1, 0);
    reinterpret_cast<QRgb *>(layer.image.scanLine(1))[2] = qRgba(64, 0, 0, 64);
    // Layer columns 1 and 2 fall on canvas columns 0 and 1. Row 0 keeps 255 and loses the masked
    // pixel; row 1 gives 255 and the alpha 64.
    layer.mask = maskOf(QSize(3, 2), {255, 255, 0, 255, 255, 255});
    Layer group = groupLayer(QStringLiteral("g"));
    group.visible = false;
    group.opacity = 0.2;
    Layer inside = pixelLayer(QStringLiteral("in"), QSize(1, 1), Qt::blue, 3, 1);
    inside.parent = QStringLiteral("g");
    DocumentTestAccess::layers(doc) = {layer, inside, group};
    DocumentTestAccess::activeId(doc) = QStringLiteral("l");
    // A full selection to begin with shows that the command replaces the selection instead of
    // combining with it.
    DocumentTestAccess::selection(doc) = Canvas::filledMask(QSize(4, 2), 255);

    // An empty id stands for the active layer, here "l".
    doc.selectLayerPixels(QString());
    QCOMPARE(doc.undoText(), QStringLiteral("不透明部分を選択"));
    QCOMPARE(doc.selectionMask(), maskOf(QSize(4, 2), {255, 0, 0, 0, 255, 64, 0, 0}));

    // A group: its content alone, shown and opaque even while hidden and faded.
    doc.selectLayerPixels(QStringLiteral("g"));
    // The blue child sits at (3, 1), which is byte 1 * 4 + 3 = 7. It counts as 255 although its
    // group is hidden and has opacity 0.2.
    QCOMPARE(doc.selectionMask(), maskOf(QSize(4, 2), {0, 0, 0, 0, 0, 0, 0, 255}));

    // An id that names no layer must leave history alone.
    const int undo = doc.undoCount();
    doc.selectLayerPixels(QStringLiteral("missing"));
    QCOMPARE(doc.undoCount(), undo);

    // A layer without visible pixels selects nothing.
    Layer empty = pixelLayer(QStringLiteral("e"), QSize(2, 2), Qt::transparent);
    DocumentTestAccess::layers(doc).append(empty);
    doc.selectLayerPixels(QStringLiteral("e"));
    QVERIFY(!doc.hasSelection());
    // One step more than before the unknown id: dropping the group's selection is a change that
    // can be undone.
    QCOMPARE(doc.undoCount(), undo + 1);
}

void SelectionTest::selectSimilar_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<bool>("contiguous");
    QTest::addColumn<bool>("sampleAll");
    QTest::addColumn<Bytes>("expected"); // empty = nothing happens

    // Grey levels 100, 103, 200, 100, 110 (opaque) on a 5 x 1 canvas.
    QTest::newRow("exact, contiguous") << QPoint(0, 0) << 0 << true << true << Bytes{255, 0, 0, 0, 0};
    QTest::newRow("negative is 0") << QPoint(0, 0) << -5 << true << true << Bytes{255, 0, 0, 0, 0};
    // The limit is inclusive: 103 differs from 100 by exactly 3. The 200 in column 2 stops the
    // region, so the matching 100 in column 3 stays out.
    QTest::newRow("3, contiguous") << QPoint(0, 0) << 3 << true << true << Bytes{255, 255, 0, 0, 0};
    QTest::newRow("exact, anywhere") << QPoint(0, 0) << 0 << false << true << Bytes{255, 0, 0, 255, 0};
    // Measured from the 100 in column 3: 103 and 110 are within 10, while 200 is not. Being
    // adjacent does not matter here.
    QTest::newRow("10, anywhere") << QPoint(3, 0) << 10 << false << true << Bytes{255, 255, 0, 255, 255};
    QTest::newRow("300 is 255") << QPoint(0, 0) << 300 << true << true << Bytes{255, 255, 255, 255, 255};
    // Column 4 is the one green pixel of the active layer; the rest is transparent. It stands
    // apart although the layer has opacity 0, so a layer's own opacity plays no part when it is
    // sampled alone.
    QTest::newRow("active layer only") << QPoint(4, 0) << 0 << false << false << Bytes{0, 0, 0, 0, 255};
    // Canvas columns are 0..4, so 5 is the first one outside.
    QTest::newRow("off the canvas") << QPoint(5, 0) << 0 << true << true << Bytes{};
    QTest::newRow("negative point") << QPoint(-1, 0) << 0 << true << false << Bytes{};
}

void SelectionTest::selectSimilar()
{
    QFETCH(QPoint, point);
    QFETCH(int, tolerance);
    QFETCH(bool, contiguous);
    QFETCH(bool, sampleAll);
    QFETCH(Bytes, expected);
    Document doc;
    doc.newDocument(5, 1);
    Layer greys = pixelLayer(QStringLiteral("greys"), QSize(5, 1));
    const int levels[] = {100, 103, 200, 100, 110};
    for (int x = 0; x < 5; ++x)
        reinterpret_cast<QRgb *>(greys.image.scanLine(0))[x] = qRgb(levels[x], levels[x], levels[x]);
    // The active layer is a half-covering layer over the greys: only its own pixels count without
    // sampleAll (its transparent part is one region).
    Layer top = pixelLayer(QStringLiteral("top"), QSize(1, 1), Qt::green, 4, 0);
    top.opacity = 0.0; // the composite still shows the greys
    DocumentTestAccess::layers(doc) = {greys, top};
    DocumentTestAccess::activeId(doc) = QStringLiteral("top");
    const int undo = doc.undoCount();
    doc.selectSimilar(point, tolerance, QStringLiteral("replace"), contiguous, sampleAll);
    // An empty list marks a point that is refused: no undo step, no selection, and so no undo text
    // to compare.
    if (expected.isEmpty()) {
        QCOMPARE(doc.undoCount(), undo);
        QVERIFY(!doc.hasSelection());
        return;
    }
    QCOMPARE(doc.undoText(), QStringLiteral("自動選択"));
    QCOMPARE(doc.selectionMask(), maskOf(QSize(5, 1), expected));
}

void SelectionTest::selectSimilarMaskedLayer_data()
{
    QTest::addColumn<bool>("contiguous");
    QTest::newRow("contiguous") << true;
    QTest::newRow("anywhere") << false;
}

// The active layer is sampled with its enabled mask and on transparency outside its rectangle.
void SelectionTest::selectSimilarMaskedLayer()
{
    QFETCH(bool, contiguous);
    Document doc;
    doc.newDocument(4, 1);
    // At x = -1 the layer covers canvas columns 0 and 1 with its columns 1 and 2; canvas columns 2
    // and 3 lie outside it.
    Layer layer = pixelLayer(QStringLiteral("l"), QSize(3, 1), Qt::red, -1, 0);
    layer.mask = maskOf(QSize(3, 1), {255, 255, 0});
    DocumentTestAccess::layers(doc) = {layer};
    DocumentTestAccess::activeId(doc) = QStringLiteral("l");
    // The start point is on transparency outside the layer. The mask hides canvas column 1, so
    // that column matches as well and only the red column 0 is left out.
    doc.selectSimilar(QPoint(2, 0), 0, QStringLiteral("replace"), contiguous, false);
    QCOMPARE(doc.selectionMask(), maskOf(QSize(4, 1), {0, 255, 255, 255}));
    // With the mask off, column 1 is red again and leaves the region.
    DocumentTestAccess::layers(doc)[0].maskEnabled = false;
    doc.selectSimilar(QPoint(2, 0), 0, QStringLiteral("replace"), contiguous, false);
    QCOMPARE(doc.selectionMask(), maskOf(QSize(4, 1), {0, 0, 255, 255}));
}

// In the row partly off the canvas, layer column 0 is canvas column 1, so it takes the second byte
// of each selection row: 255 clears its upper pixel, and 64 leaves 191/255 of the lower one, where
// 100 becomes 74.
void SelectionTest::clearValues_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QRect>("layerRect");
    QTest::addColumn<Pixels>("pixels");
    QTest::addColumn<Bytes>("selection"); // empty = none
    QTest::addColumn<Pixels>("expected");
    QTest::addColumn<QString>("label");

    // The expected channels are value * (255 - byte) / 255, rounded down. For byte 128 that is 100
    // * 127 / 255 = 49.8, so 49, and alpha 200 becomes 99.
    const QRgb p = qRgba(100, 50, 25, 200);
    QTest::newRow("1x1 partial") << QSize(1, 1) << QRect(0, 0, 1, 1) << Pixels{p} << Bytes{128}
                                 << Pixels{qRgba(49, 24, 12, 99)} << "選択範囲を消去";
    // Rounding down makes even the smallest byte visible: 200 * 254 / 255 = 199.2 gives 199, and
    // 100 gives 99.
    QTest::newRow("1x1 unselected byte") << QSize(1, 1) << QRect(0, 0, 1, 1) << Pixels{p} << Bytes{1}
                                         << Pixels{qRgba(99, 49, 24, 199)} << "選択範囲を消去";
    // Without a selection the layer is cleared over the whole canvas area, and the undo step has a
    // different label.
    QTest::newRow("1x1 no selection") << QSize(1, 1) << QRect(0, 0, 1, 1) << Pixels{p} << Bytes{}
                                      << Pixels{0u} << "レイヤーを消去";
    // A 2 x 2 layer one column right of the canvas origin: its right column lies off the canvas
    // and stays, and the layer is not enlarged.
    QTest::newRow("2x2 partly off the canvas")
        << QSize(2, 2) << QRect(1, 0, 2, 2) << Pixels{p, p, p, p} << Bytes{255, 255, 0, 64}
        << Pixels{0u, p, qRgba(74, 37, 18, 149), p} << "選択範囲を消去";
    // Byte 0 keeps the pixel, 64 leaves 191 of 255, 192 leaves 63, and 255 clears it.
    QTest::newRow("2x2 mixed") << QSize(2, 2) << QRect(0, 0, 2, 2)
                               << Pixels{p, qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 255), p}
                               << Bytes{0, 64, 192, 255}
                               << Pixels{p, qRgba(191, 191, 191, 191), qRgba(0, 0, 0, 63), 0u} << "選択範囲を消去";
}

void SelectionTest::clearValues()
{
    QFETCH(QSize, canvas);
    QFETCH(QRect, layerRect);
    QFETCH(Pixels, pixels);
    QFETCH(Bytes, selection);
    QFETCH(Pixels, expected);
    QFETCH(QString, label);
    Document doc;
    Layer layer = pixelLayer(QStringLiteral("l"), layerRect.size(), Qt::transparent, layerRect.x(), layerRect.y());
    layer.image = imageOf(layerRect.size(), pixels);
    setUp(doc, canvas, layer, selection);
    SignalRecorder recorder(&doc);
    QVERIFY(doc.clearSelected());
    const Layer &after = doc.layerList().first();
    QCOMPARE(QRect(after.x, after.y, after.image.width(), after.image.height()), layerRect);
    QCOMPARE(pixelText(pixelsOf(after.image)), pixelText(expected));
    QCOMPARE(doc.undoText(), label);
    // The signal's first argument is the changed area in canvas coordinates, limited to the
    // canvas. value(0) yields an empty default if the signal was not sent, so that case fails the
    // comparison instead of reading past the list.
    QCOMPARE(recorder.argumentsOf("pixelsChanged").value(0).value(0).toRect(),
             layerRect.intersected(QRect(QPoint(0, 0), canvas)));
    QVERIFY(!recorder.names().contains("structureChanged"));
    // The local layer still has the version from before the command, so this shows that clearing
    // raised it.
    QVERIFY(after.version > layer.version);
    doc.undo();
    // Compares with the input, as undo must bring back the exact pixels and not a value computed
    // back from the rounded ones.
    QCOMPARE(pixelsOf(doc.layerList().first().image), pixels);
}

// The colour is premultiplied first, rounded to nearest: (40, 80, 120) at alpha 200 gives 31, 63,
// 94. The selection byte then weighs it against what is there; in the grown row, byte 64 over blue
// gives green 64 and blue 191.
void SelectionTest::fillValues_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QRect>("layerRect");
    QTest::addColumn<Pixels>("pixels");
    QTest::addColumn<Bytes>("selection"); // empty = none
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QRect>("resultRect");
    QTest::addColumn<Pixels>("expected");

    const QRgb blue = qRgba(0, 0, 255, 255);
    QTest::newRow("half alpha over nothing") << QSize(1, 1) << QRect(0, 0, 1, 1) << Pixels{0u} << Bytes{}
                                             << QColor(255, 0, 0, 128) << QRect(0, 0, 1, 1)
                                             << Pixels{qRgba(128, 0, 0, 128)};
    // Coverage 100 of an opaque colour puts in 100 of red and leaves 255 - 100 = 155 of blue, so
    // alpha stays 255.
    QTest::newRow("opaque at 100") << QSize(1, 1) << QRect(0, 0, 1, 1) << Pixels{blue} << Bytes{100}
                                   << QColor(255, 0, 0) << QRect(0, 0, 1, 1) << Pixels{qRgba(100, 0, 155, 255)};
    // Colour alpha and coverage multiply: 128 * 100 / 255 is about 50, which leaves 205 of blue.
    QTest::newRow("half alpha at 100") << QSize(1, 1) << QRect(0, 0, 1, 1) << Pixels{blue} << Bytes{100}
                                       << QColor(255, 0, 0, 128) << QRect(0, 0, 1, 1)
                                       << Pixels{qRgba(50, 0, 205, 255)};
    // 128 * 1 / 255 is about 0.5 and is rounded down to 0, so the pixel stays as it was, yet the
    // command still succeeds and records its step.
    QTest::newRow("coverage too small") << QSize(1, 1) << QRect(0, 0, 1, 1) << Pixels{blue} << Bytes{1}
                                        << QColor(255, 0, 0, 128) << QRect(0, 0, 1, 1) << Pixels{blue};
    // A 1 x 1 layer at (1, 1) of a 2 x 2 canvas grows to the canvas first.
    QTest::newRow("2x2 grown") << QSize(2, 2) << QRect(1, 1, 1, 1) << Pixels{blue} << Bytes{255, 0, 128, 64}
                               << QColor(0, 255, 0, 255) << QRect(0, 0, 2, 2)
                               << Pixels{qRgba(0, 255, 0, 255), 0u, qRgba(0, 128, 0, 128), qRgba(0, 64, 191, 255)};
    // A layer reaching beyond the canvas keeps its outer pixels unfilled.
    QTest::newRow("2x2 beyond") << QSize(2, 2) << QRect(-1, 0, 3, 2) << Pixels{blue, 0u, 0u, blue, 0u, 0u}
                                << Bytes{} << QColor(40, 80, 120, 200) << QRect(-1, 0, 3, 2)
                                << Pixels{blue, qRgba(31, 63, 94, 200), qRgba(31, 63, 94, 200), blue,
                                          qRgba(31, 63, 94, 200), qRgba(31, 63, 94, 200)};
}

void SelectionTest::fillValues()
{
    QFETCH(QSize, canvas);
    QFETCH(QRect, layerRect);
    QFETCH(Pixels, pixels);
    QFETCH(Bytes, selection);
    QFETCH(QColor, color);
    QFETCH(QRect, resultRect);
    QFETCH(Pixels, expected);
    Document doc;
    Layer layer = pixelLayer(QStringLiteral("l"), layerRect.size(), Qt::transparent, layerRect.x(), layerRect.y());
    layer.image = imageOf(layerRect.size(), pixels);
    setUp(doc, canvas, layer, selection);
    SignalRecorder recorder(&doc);
    QVERIFY(doc.fillSelected(color));
    const Layer &after = doc.layerList().first();
    // Filling extends the layer to take in the canvas but does not crop it: (1, 1, 1, 1) becomes
    // (0, 0, 2, 2), while (-1, 0, 3, 2) already contains the canvas and stays.
    QCOMPARE(QRect(after.x, after.y, after.image.width(), after.image.height()), resultRect);
    QCOMPARE(pixelText(pixelsOf(after.image)), pixelText(expected));
    QCOMPARE(doc.undoText(), QStringLiteral("塗りつぶし"));
    // Filling reports the whole canvas, even where the selection covers less or the layer reaches
    // beyond it.
    QCOMPARE(recorder.argumentsOf("pixelsChanged").value(0).value(0).toRect(), QRect(QPoint(0, 0), canvas));
    // The selection itself is not touched.
    QCOMPARE(doc.hasSelection(), !selection.isEmpty());
}

// A refused command returns false, sends one notice and adds no undo step. The notices are told
// apart by position: 0 to 2 from the locked layer, 3 from the group, 4 from the id without a
// layer.
void SelectionTest::pixelCommandRefusals()
{
    Document doc;
    doc.newDocument(4, 4);
    Layer locked = pixelLayer(QStringLiteral("locked"), QSize(4, 4));
    locked.locked = true;
    Layer group = groupLayer(QStringLiteral("g"));
    DocumentTestAccess::layers(doc) = {locked, group};
    QSignalSpy notices(&doc, &Document::notice);

    DocumentTestAccess::activeId(doc) = QStringLiteral("locked");
    QVERIFY(!doc.fillSelected(Qt::red));
    QVERIFY(!doc.clearSelected());
    QVERIFY(!doc.bucketFill(QPoint(1, 1), Qt::red, 10));
    DocumentTestAccess::activeId(doc) = QStringLiteral("g");
    QVERIFY(!doc.fillSelected(Qt::red));
    // No layer has this id, which is answered like having no layer chosen.
    DocumentTestAccess::activeId(doc) = QStringLiteral("gone");
    QVERIFY(!doc.clearSelected());
    QCOMPARE(notices.size(), 5);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("「locked」はロックされています"));
    QCOMPARE(notices.at(3).at(0).toString(), QStringLiteral("グループには直接描けません。中のレイヤーを選んでください"));
    QCOMPARE(notices.at(4).at(0).toString(), QStringLiteral("レイヤーを選択してください"));
    QCOMPARE(doc.undoCount(), 0);
}

// The bucket fills where the region of similar colour and the selection overlap. Red covers
// columns 0..2 and the selection 2..3, so column 2 alone turns green.
void SelectionTest::bucketFillUndo()
{
    Document doc;
    doc.newDocument(6, 4);
    // Left half red, right half blue; the selection covers the middle columns 2..3.
    Layer layer = pixelLayer(QStringLiteral("l"), QSize(6, 4), Qt::red);
    for (int y = 0; y < 4; ++y)
        for (int x = 3; x < 6; ++x)
            reinterpret_cast<QRgb *>(layer.image.scanLine(y))[x] = qRgb(0, 0, 255);
    const QImage selection = rectMask(QSize(6, 4), QRect(2, 0, 2, 4));
    setUp(doc, QSize(6, 4), layer, {});
    // Set after setUp, which takes bytes and not a finished mask, and before the snapshot, so that
    // undo is compared with a state that includes the selection.
    DocumentTestAccess::selection(doc) = selection;
    const Document::HistoryState before = doc.snapshotState();

    // The start point itself lies outside the selection; it picks the colour region, and the
    // selection limits only what is painted.
    QVERIFY(doc.bucketFill(QPoint(0, 0), Qt::green, 0));
    QCOMPARE(doc.undoText(), QStringLiteral("バケツで塗りつぶし"));
    QCOMPARE(doc.selectionMask(), selection); // the user's selection stays
    const QImage filled = doc.layerList().first().image;
    for (int x = 0; x < 6; ++x)
        QCOMPARE(QColor(filled.pixel(x, 1)), x == 2 ? QColor(Qt::green) : x < 3 ? QColor(Qt::red) : QColor(Qt::blue));

    doc.undo();
    // Compares the whole history state, since the bucket must not leave a changed selection or
    // active layer behind after undo.
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
    doc.redo();
    QCOMPARE(doc.layerList().first().image, filled);
}

void SelectionTest::bucketFillOutsideSelection()
{
    Document doc;
    Layer layer = pixelLayer(QStringLiteral("l"), QSize(6, 4), Qt::red);
    for (int y = 0; y < 4; ++y)
        reinterpret_cast<QRgb *>(layer.image.scanLine(y))[5] = qRgb(0, 0, 255);
    setUp(doc, QSize(6, 4), layer, {});
    // The overlap with the blue column is empty. Fill commands take "no selection" as the whole
    // canvas, so an empty overlap has to be refused and must not be passed on as no selection.
    DocumentTestAccess::selection(doc) = rectMask(QSize(6, 4), QRect(0, 0, 2, 2));
    // The blue column does not meet the selection: nothing is filled, not the whole canvas.
    QVERIFY(!doc.bucketFill(QPoint(5, 0), Qt::green, 0));
    QCOMPARE(doc.undoCount(), 0);
    QVERIFY(!doc.bucketFill(QPoint(6, 0), Qt::green, 0)); // off the canvas
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.layerList().first().image, layer.image);

    // Without sampleAll the layer's own pixels count, unmasked, and the region may grow the layer.
    Layer small = pixelLayer(QStringLiteral("s"), QSize(2, 2), Qt::red, 4, 2);
    // A mask of zeros hides the layer completely. Were it applied when sampling, the red square
    // would look transparent and join the region.
    small.mask = Canvas::filledMask(QSize(2, 2), 0);
    setUp(doc, QSize(6, 4), small, {});
    // The start point is outside the 2 x 2 layer at (4, 2), so the region is the transparency
    // around it, and the layer has to grow from there to the full canvas.
    QVERIFY(doc.bucketFill(QPoint(0, 0), Qt::green, 0, false));
    const Layer &after = doc.layerList().first();
    QCOMPARE(QRect(after.x, after.y, after.image.width(), after.image.height()), QRect(0, 0, 6, 4));
    QCOMPARE(QColor(after.image.pixel(0, 0)), QColor(Qt::green));
    // Still red, which shows that the hidden square was sampled by its own colour and left out of
    // the region.
    QCOMPARE(QColor(after.image.pixel(4, 2)), QColor(Qt::red));
    QVERIFY(!doc.hasSelection());
}

// The new layer is cut to the bounds of the nonzero selection bytes, here columns 1..2 and rows
// 0..1. Premultiplied channels are scaled by the byte: for 128, 200 * 128 / 255 gives 100, and for
// 64 it gives 50.
void SelectionTest::copyFeathered()
{
    Document doc;
    Layer layer = pixelLayer(QStringLiteral("src"), QSize(4, 2), QColor(200, 100, 0));
    setUp(doc, QSize(4, 2), layer, {0, 255, 128, 0, 0, 64, 0, 0});
    const QString id = doc.copySelectionToLayer(false);
    QVERIFY(!id.isEmpty());
    // The copy becomes the active layer, so a test that copies twice must set the active id back.
    QCOMPARE(doc.activeLayerId(), id);
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("コピーして新しいレイヤーへ"));
    QCOMPARE(Canvas::DocumentTestAccess::layers(doc).size(), 2);
    QCOMPARE(doc.layerList().at(1).id, id); // directly above the source
    const Layer *copy = doc.layerById(id);
    QCOMPARE(copy->name, QStringLiteral("src のコピー"));
    QCOMPARE(QPoint(copy->x, copy->y), QPoint(1, 0));
    QCOMPARE(pixelText(pixelsOf(copy->image)),
             pixelText({qRgba(200, 100, 0, 255), qRgba(100, 50, 0, 128), qRgba(50, 25, 0, 64), 0u}));
    QCOMPARE(doc.layerList().first().image, layer.image); // copying leaves the source
    QVERIFY(doc.hasSelection());
    doc.undo();
    QCOMPARE(doc.layerCount(), 1);
    // Undo removes the copy and also makes the source active again.
    QCOMPARE(doc.activeLayerId(), QStringLiteral("src"));
}

// An enabled mask is worked into the copied pixels, so white under byte 128 becomes (128, 128,
// 128, 128). A disabled one is ignored, and both pixels come out opaque.
void SelectionTest::copyUnmaskedWhenMaskDisabled()
{
    Document doc;
    Layer layer = pixelLayer(QStringLiteral("src"), QSize(2, 1), Qt::white);
    layer.mask = maskOf(QSize(2, 1), {0, 128});
    layer.maskEnabled = false;
    setUp(doc, QSize(2, 1), layer, {255, 255});
    QString id = doc.copySelectionToLayer(false);
    QCOMPARE(pixelsOf(doc.layerById(id)->image), (Pixels{qRgb(255, 255, 255), qRgb(255, 255, 255)}));
    DocumentTestAccess::layers(doc).first().maskEnabled = true;
    // The first copy made itself active; without this line the second call would copy the copy.
    DocumentTestAccess::activeId(doc) = QStringLiteral("src");
    id = doc.copySelectionToLayer(false);
    // The plain name is taken by the first copy, so a number is added.
    QCOMPARE(doc.layerById(id)->name, QStringLiteral("src のコピー 2"));
    // The hidden pixel stays in the image as 0: the size follows the selection, not the visible
    // content.
    QCOMPARE(pixelText(pixelsOf(doc.layerById(id)->image)), pixelText({0u, qRgba(128, 128, 128, 128)}));
}

void SelectionTest::cutAndUndo()
{
    Document doc;
    Layer layer = pixelLayer(QStringLiteral("src"), QSize(3, 1), Qt::blue);
    setUp(doc, QSize(3, 1), layer, {0, 255, 255});
    const Document::HistoryState before = doc.snapshotState();
    const QString id = doc.copySelectionToLayer(true);
    QVERIFY(!id.isEmpty());
    // Adding the new layer and clearing the source must form a single step, so that one undo
    // reverts both.
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("切り取って新しいレイヤーへ"));
    QCOMPARE(doc.layerById(id)->name, QStringLiteral("src の切り取り"));
    QCOMPARE(doc.layerById(id)->image.size(), QSize(2, 1));
    // The cut clears the selected columns 1 and 2 of the source but keeps its size of three
    // pixels.
    QCOMPARE(pixelsOf(doc.layerById(QStringLiteral("src"))->image), (Pixels{qRgb(0, 0, 255), 0u, 0u}));
    doc.undo();
    QCOMPARE(stateDifference(doc.snapshotState(), before), QString());
}

void SelectionTest::cutLockedLayer()
{
    Document doc;
    Layer layer = pixelLayer(QStringLiteral("src"), QSize(3, 1), Qt::blue);
    layer.locked = true;
    setUp(doc, QSize(3, 1), layer, {0, 255, 255});
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.copySelectionToLayer(true).isEmpty());
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("「src」はロックされています"));
    QCOMPARE(doc.layerCount(), 1);
    QCOMPARE(doc.undoCount(), 0);
    // A refused cut must not leave a compound step open, or later commands would be gathered into
    // it.
    QCOMPARE(DocumentTestAccess::compoundDepth(doc), 0);
    // Copying makes no lock test.
    QVERIFY(!doc.copySelectionToLayer(false).isEmpty());
}

void SelectionTest::copyRefusals()
{
    Document doc;
    doc.newDocument(4, 4);
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.copySelectionToLayer(false).isEmpty()); // no selection
    // Appended to the layer that newDocument made, which is why three layers are counted at the
    // end.
    DocumentTestAccess::layers(doc).append(groupLayer(QStringLiteral("g")));
    DocumentTestAccess::activeId(doc) = QStringLiteral("g");
    DocumentTestAccess::selection(doc) = Canvas::filledMask(QSize(4, 4), 255);
    QVERIFY(doc.copySelectionToLayer(true).isEmpty());
    Layer adjustment = pixelLayer(QStringLiteral("adj"), QSize(4, 4));
    // The layer has an ordinary image; this meta entry alone makes the copy refuse it.
    adjustment.meta.insert(QStringLiteral("kind"), QStringLiteral("adjustment"));
    DocumentTestAccess::layers(doc).append(adjustment);
    DocumentTestAccess::activeId(doc) = QStringLiteral("adj");
    QVERIFY(doc.copySelectionToLayer(false).isEmpty());
    // With no active layer the notice is the one asking for a selection, although a full selection
    // exists.
    DocumentTestAccess::activeId(doc) = QString();
    QVERIFY(doc.copySelectionToLayer(false).isEmpty());
    QCOMPARE(notices.size(), 4);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("先に範囲を選択してください"));
    QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("画像のレイヤーを選択してください"));
    QCOMPARE(notices.at(2).at(0).toString(), QStringLiteral("画像のレイヤーを選択してください"));
    QCOMPARE(notices.at(3).at(0).toString(), QStringLiteral("先に範囲を選択してください"));
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.layerCount(), 3);
}

// The Q_OBJECT class is defined in a .cpp, so the output of moc has to be included here, after the
// class it refers to.
QTEST_MAIN(SelectionTest)
#include "tst_selection.moc"

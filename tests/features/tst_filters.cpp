// Smart objects, filters and smart filters on the document: converting layers, filters on pixel
// layers (within the selection) and on smart objects, the smart filter list commands, the filter
// preview with its commit and cancel, and the selection blend against the integer formula.
#include "document/document.h"
#include "document/documentstate.h"
#include "features/livelayers.h"
#include "raster/smartfilters.h"
#include "support/documentaccess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::groupLayer;
using TestSupport::patternLayer;
using TestSupport::pixelLayer;

namespace {

// Size of each document that setUp() builds. Selection masks made for those documents use the same
// size, because a selection is looked up by canvas position and not by layer position.
const QSize kCanvas(40, 30);

// A 40 x 30 document: a white background, a 12 x 10 four-colour layer "p" at (4, 6), a smart
// object "s" made from another such picture at (20, 10), an adjustment layer "adj" and a group
// "g" holding "c". The given layer is active.
void setUp(Document &doc, const QString &active = QStringLiteral("p"))
{
    // Tests take undoCount() after setUp() as their baseline and compare against that, so they do
    // not depend on what newDocument() leaves in the history.
    doc.newDocument(kCanvas.width(), kCanvas.height());
    Layer smart = patternLayer(QStringLiteral("s"), QSize(12, 10), 20, 10);
    // With no filter entries a smart object shows its source, so image and source start out equal.
    // Later checks compute the expected image from the source.
    smart.source = smart.image;
    smart.meta = QJsonObject{{"kind", "smart"}};
    Layer adjustment = pixelLayer(QStringLiteral("adj"), kCanvas, Qt::transparent);
    adjustment.meta = QJsonObject{{"kind", "adjustment"}, {"adjust", QJsonObject{{"invert", true}}}};
    Layer child = patternLayer(QStringLiteral("c"), QSize(6, 6), 2, 2);
    child.parent = QStringLiteral("g");
    // Listed from bottom to top, with the group after its child. The position of "p" matters:
    // previewCancelLeavesDocument() reads the saved copy of "p" as entry 1 of the backup.
    DocumentTestAccess::layers(doc) = {pixelLayer(QStringLiteral("bg"), kCanvas, Qt::white),
                                       patternLayer(QStringLiteral("p"), QSize(12, 10), 4, 6),
                                       smart,
                                       adjustment,
                                       child,
                                       groupLayer(QStringLiteral("g"))};
    // An empty id here means that no layer is active; one row of previewRefusals_data() relies on
    // that.
    DocumentTestAccess::activeId(doc) = active;
    // The layer list was replaced directly and not through a document command, so the rows derived
    // from it have to be rebuilt by hand.
    doc.rebuildLayerRows();
}

// Expected pictures come from the same filter function the document is expected to use. The tests
// therefore check which input, radius and order were applied, not the quality of the blur itself.
QImage blurred(const QImage &image, int radius)
{
    return Canvas::applySmartFilter(image, "blur", {{"radius", radius}});
}

// The layer must exist, since the pointer is not checked. A layer without a "filters" key gives an
// empty array, so tests that care about the difference also ask meta.contains("filters").
QJsonArray filtersOf(const Document &doc, const QString &id)
{
    return doc.layerById(id)->meta.value("filters").toArray();
}

// The selection formula written out for one pixel.
QRgb mixed(QRgb filtered, QRgb unfiltered, int s)
{
    // Integer division cuts the fraction off: f = 200, u = 100, s = 128 gives (25600 + 12700) /
    // 255 = 150. The ends are exact: s = 255 returns f and s = 0 returns u.
    const auto mix = [s](int f, int u) { return (f * s + u * (255 - s)) / 255; };
    // Alpha is mixed by the same rule as the colours. The stored channel values go in as they are,
    // with no conversion out of the premultiplied form.
    return qRgba(mix(qRed(filtered), qRed(unfiltered)), mix(qGreen(filtered), qGreen(unfiltered)),
                 mix(qBlue(filtered), qBlue(unfiltered)), mix(qAlpha(filtered), qAlpha(unfiltered)));
}

// Builds a selection mask by calling value(x, y) for each pixel, row by row from the top. The cast
// keeps the low eight bits only, so a callback has to stay within 0..255 to get the value it
// returned.
QImage greyImage(const QSize &size, const std::function<int(int x, int y)> &value)
{
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            mask.scanLine(y)[x] = uchar(value(x, y));
    return mask;
}

// QJsonObject keeps its keys sorted, so the compact text is the same whatever order the keys were
// inserted in. Expected strings must therefore list them alphabetically: name, op, params.
QString stepsText(const QJsonArray &steps)
{
    return QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Compact));
}

} // namespace

// QtTest finds the tests through the private slots and pairs each one with the slot of the same
// name plus "_data", so the two must be renamed together. A test builds its own Document, which
// keeps the order of the slots irrelevant.
class FiltersTest : public QObject {
    Q_OBJECT

private slots:
    void convertTextLayer();
    void convertRefusals_data();
    void convertRefusals();
    void blurRadius_data();
    void blurRadius();
    void refusedNames();
    void pixelFilterRecordsStep();
    void pixelFilterWithinSelection();
    void selectionBlendFormula_data();
    void selectionBlendFormula();
    void selectionBlendBandsMatchSerial();
    void filterRasterizesTextLayer();
    void smartFilterOnSmartObject();
    void switchAndRemoveSmartFilter();
    void smartFilterIndexAndStateChecks();
    void smartFilterList();
    void previewRefusals_data();
    void previewRefusals();
    void previewCancelLeavesDocument();
    void previewCommitOnPixelLayer();
    void previewCommitOnSmartObject();
};

// Renders a text layer once, converts it and checks that the picture stays the same while the text
// settings go. It then checks that a second conversion is refused and that undo brings the text
// back.
void FiltersTest::convertTextLayer()
{
    Document doc;
    setUp(doc);
    Layer text;
    text.id = text.name = QStringLiteral("t");
    text.x = 3;
    text.y = 4;
    // Every one of the text settings, with a transform, a style and a key of another feature.
    text.meta = QJsonObject{{"kind", "text"}, {"text", "見出し"}, {"font", "DejaVu Sans"}, {"size", 14},
                            {"color", "#ff2040a0"}, {"bold", true}, {"italic", false}, {"align", "left"},
                            {"lineHeight", 1.2}, {"letterSpacing", 0}, {"writingMode", "horizontal"},
                            {"textWidth", 0}, {"paragraphSpacing", 0}, {"tateChuYoko", false},
                            {"transform", QJsonObject{{"rotation", 90}}}, {"note", "kept"},
                            {"style", QJsonObject{{"stroke", QJsonObject{{"size", 2}}}}}};
    // The 17 entries above are 13 text settings plus kind, transform, note and style. When a key
    // is added to textSettingKeys this fails until the layer above has it too, so the loop further
    // down cannot pass merely because a key was never set.
    QCOMPARE(text.meta.size(), Canvas::textSettingKeys.size() + 4);
    text.image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    DocumentTestAccess::layers(doc).append(text);
    // The 1 x 1 image is only a start value. The layer is rebuilt through layerById() because
    // append() stored a copy, and the local variable would not show the result.
    QVERIFY(doc.rebuildLiveLayer(*doc.layerById("t")));
    const QImage look = doc.layerById("t")->image;
    QVERIFY(!look.isNull());
    // The composite before the conversion, compared again afterwards: the kept stroke style must
    // neither vanish nor be drawn into the pixels a second time.
    const QImage shown = doc.renderRect(QRect(QPoint(0, 0), kCanvas));

    QVERIFY(doc.convertToSmartObject("t"));
    const Layer *smart = doc.layerById("t");
    QCOMPARE(doc.undoText(), QStringLiteral("スマートオブジェクトに変換"));
    QCOMPARE(smart->meta.value("kind").toString(), QStringLiteral("smart"));
    QCOMPARE(smart->source, look);
    QCOMPARE(smart->image, look);
    for (const QString &key : Canvas::textSettingKeys)
        QVERIFY2(!smart->meta.contains(key), qPrintable(key));
    // The transform is not among the text setting keys but must go as well, while the unrelated
    // note and the style stay.
    QVERIFY(!smart->meta.contains("transform"));
    QCOMPARE(smart->meta.value("note").toString(), QStringLiteral("kept"));
    QCOMPARE(smart->meta.value("style").toObject().keys(), QStringList{"stroke"});
    QCOMPARE(doc.renderRect(QRect(QPoint(0, 0), kCanvas)), shown);

    // The spy starts after the successful conversion, so its first entry belongs to the refused
    // one. value(0) yields an empty value if no notice came, and the comparison then fails instead
    // of reading past the end.
    QSignalSpy notices(&doc, &Document::notice);
    const int entries = doc.undoCount();
    QVERIFY(!doc.convertToSmartObject("t"));
    QCOMPARE(notices.value(0).value(0).toString(), QStringLiteral("すでにスマートオブジェクトです"));
    QCOMPARE(doc.undoCount(), entries);

    doc.undo();
    QCOMPARE(doc.layerById("t")->meta.value("kind").toString(), QStringLiteral("text"));
    QVERIFY(doc.layerById("t")->source.isNull());
}

// The row "missing" uses an id no layer has; it gets the notice that asks for a layer to be
// selected.
void FiltersTest::convertRefusals_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("notice");
    QTest::newRow("group") << "g" << "グループは変換できません（結合してから変換してください）";
    QTest::newRow("adjustment") << "adj" << "調整レイヤーは変換できません";
    QTest::newRow("smart object") << "s" << "すでにスマートオブジェクトです";
    QTest::newRow("missing") << "gone" << "レイヤーを選択してください";
}

// A refusal means three things together: false is returned, exactly one notice is sent and the
// history does not grow.
void FiltersTest::convertRefusals()
{
    QFETCH(QString, id);
    QFETCH(QString, notice);
    Document doc;
    setUp(doc);
    const int entries = doc.undoCount();
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.convertToSmartObject(id));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), notice);
    QCOMPARE(doc.undoCount(), entries);
}

// The second column is the radius that takes effect. Values below 1 are refused, while 500 is not
// refused but brought down to 200.
void FiltersTest::blurRadius_data()
{
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("applied"); // 0: refused
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("negative") << -3 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("beyond the range") << 500 << 200;
}

void FiltersTest::blurRadius()
{
    QFETCH(int, radius);
    QFETCH(int, applied);
    Document doc;
    setUp(doc);
    const QImage before = doc.layerById("p")->image;
    const int entries = doc.undoCount();
    // One comparison covers both kinds of row: the call must succeed exactly when a radius above 0
    // is expected.
    QCOMPARE(doc.blurLayer("p", radius), applied > 0);
    if (applied == 0) {
        QCOMPARE(doc.undoCount(), entries);
        QCOMPARE(doc.layerById("p")->image, before);
        return;
    }
    // For the row with 500 this compares against a blur of 200, so a radius passed on unlimited
    // would show as a difference wherever the two blurs differ.
    QCOMPARE(doc.layerById("p")->image, blurred(before, applied));
    QCOMPARE(doc.undoText(), QStringLiteral("ぼかし"));
}

// Filter names are matched with their case: "Blur" is refused although "blur" works in the other
// tests. The refusal is silent, unlike that of a locked layer, and holds for pixel layers, smart
// objects and previews.
void FiltersTest::refusedNames()
{
    Document doc;
    setUp(doc);
    const int entries = doc.undoCount();
    QSignalSpy notices(&doc, &Document::notice);
    for (const char *name : {"Blur", "emboss", ""}) {
        QVERIFY2(!doc.filterLayer("p", name, {}), name);
        QVERIFY2(!doc.filterLayer("s", name, {}), name);
        QVERIFY2(!doc.previewFilter(name, {}), name);
    }
    QCOMPARE(notices.size(), 0);
    QCOMPARE(doc.undoCount(), entries);
    // A refused preview must not leave an adjustment open, or there would be something to commit
    // or cancel that was never shown.
    QVERIFY(!doc.isAdjusting());
}

void FiltersTest::pixelFilterRecordsStep()
{
    Document doc;
    setUp(doc);
    // Recording is on once an array is present, even an empty one. The tests read it back through
    // a dereference, so it has to be set before the command runs.
    DocumentTestAccess::recordingSteps(doc) = QJsonArray();
    const QImage before = doc.layerById("p")->image;
    const QVariantMap params{{"amount", 150}, {"radius", 2}, {"threshold", 0}};
    QSignalSpy pixels(&doc, &Document::pixelsChanged);
    QSignalSpy structure(&doc, &Document::structureChanged);
    // An empty id stands for the active layer, which is "p" here.
    QVERIFY(doc.filterLayer(QString(), "sharpen", params));
    QCOMPARE(doc.layerById("p")->image, Canvas::applySmartFilter(before, "sharpen", params));
    QCOMPARE(doc.undoText(), QStringLiteral("シャープ"));
    QCOMPARE(structure.size(), 0); // a pixel edit, not a structural one
    // The reported area is in canvas coordinates: the position (4, 6) of the layer with its size
    // of 12 x 10.
    QCOMPARE(pixels.last().first().toRect(), QRect(4, 6, 12, 10));
    // The step holds the name and the parameters but no layer id, although the filter ran on one
    // particular layer.
    QCOMPARE(stepsText(*DocumentTestAccess::recordingSteps(doc)),
             QStringLiteral(R"([{"name":"sharpen","op":"filter","params":{"amount":150,"radius":2,"threshold":0}}])"));
    doc.undo();
    QCOMPARE(doc.layerById("p")->image, before);
}

void FiltersTest::pixelFilterWithinSelection()
{
    // A 2 x 2 layer on a 2 x 2 canvas with a selection of full, none, half and a little.
    Document doc;
    // This test makes its own tiny document instead of calling setUp(), so that each of the four
    // pixels can have its own selection value.
    doc.newDocument(2, 2);
    Layer layer = pixelLayer(QStringLiteral("q"), QSize(2, 2), Qt::transparent);
    layer.image.setPixel(0, 0, qRgba(200, 0, 0, 255));
    // Colours are written in premultiplied form, where no channel may exceed alpha; 90 at alpha 90
    // is a fully saturated blue.
    layer.image.setPixel(1, 0, qRgba(0, 0, 90, 90));
    layer.image.setPixel(0, 1, qRgba(10, 250, 10, 255));
    layer.image.setPixel(1, 1, qRgba(0, 0, 0, 0));
    DocumentTestAccess::layers(doc) = {layer};
    DocumentTestAccess::activeId(doc) = QStringLiteral("q");
    // Indexed as y * 2 + x: (0, 0) is fully selected, (1, 0) not at all, (0, 1) gets 128 and (1,
    // 1) gets 77.
    const int values[4] = {255, 0, 128, 77};
    DocumentTestAccess::selection(doc) = greyImage(QSize(2, 2), [&](int x, int y) { return values[y * 2 + x]; });

    const QImage filtered = blurred(layer.image, 1);
    // If the blur changed nothing, mixing would give the same pixels for any selection and the
    // loop below would prove nothing.
    QVERIFY(filtered != layer.image);
    QVERIFY(doc.blurLayer("q", 1));
    const QImage result = doc.layerById("q")->image;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            QCOMPARE(result.pixel(x, y), mixed(filtered.pixel(x, y), layer.image.pixel(x, y), values[y * 2 + x]));
    QCOMPARE(result.pixel(1, 0), layer.image.pixel(1, 0)); // unselected: untouched
}

// The picture is 12 x 10 on a 40 x 30 canvas. At (-4, -3) its first 4 columns and 3 rows lie
// outside; at (34, 25) columns from 6 and rows from 5 do; at (50, 40) all of it does, so the
// unfiltered picture must come back.
void FiltersTest::selectionBlendFormula_data()
{
    QTest::addColumn<QPoint>("offset");
    QTest::newRow("on the canvas") << QPoint(3, 2);
    QTest::newRow("over the left and top edges") << QPoint(-4, -3);
    QTest::newRow("over the right and bottom edges") << QPoint(34, 25);
    QTest::newRow("off the canvas") << QPoint(50, 40);
}

void FiltersTest::selectionBlendFormula()
{
    // Every selection byte appears; outside the canvas the selection counts as 0.
    QFETCH(QPoint, offset);
    Document doc;
    setUp(doc);
    const QImage selection = greyImage(kCanvas, [](int x, int y) { return (x * 7 + y * 31) % 256; });
    DocumentTestAccess::selection(doc) = selection;
    const QImage unfiltered = patternLayer("u", QSize(12, 10)).image;
    QImage filtered(unfiltered.size(), QImage::Format_ARGB32_Premultiplied);
    // The fill colour is a valid premultiplied one, since 40, 80 and 120 do not exceed the alpha
    // of 160.
    filtered.fill(qRgba(40, 80, 120, 160));
    const QImage result = doc.blendWithinSelection(filtered, unfiltered, offset);
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x) {
            const QPoint at(x + offset.x(), y + offset.y());
            // The canvas test comes first so that pixel() is not asked for a position outside the
            // image. For a grey pixel qGray() returns the grey value itself, as its weights add up
            // to the whole.
            const int s = QRect(QPoint(0, 0), kCanvas).contains(at) ? qGray(selection.pixel(at)) : 0;
            QCOMPARE(result.pixel(x, y), mixed(filtered.pixel(x, y), unfiltered.pixel(x, y), s));
        }
    }
    // The caller's filtered image is not written through.
    QCOMPARE(filtered.pixel(0, 0), qRgba(40, 80, 120, 160));

    // Without a selection the filtered image comes back as it is.
    DocumentTestAccess::selection(doc) = QImage();
    QCOMPARE(doc.blendWithinSelection(filtered, unfiltered, offset), filtered);
}

// Blends the same large picture with one thread and with several and expects identical pixels, so
// splitting the work must not change, skip or repeat rows at the seams.
void FiltersTest::selectionBlendBandsMatchSerial()
{
    Document doc;
    const QSize canvas(700, 300);
    doc.newDocument(canvas.width(), canvas.height());
    // The fixed seed gives the same pictures in each run, which keeps a failure repeatable.
    QRandomGenerator random(24);
    DocumentTestAccess::selection(doc) = greyImage(canvas, [&](int, int) { return int(random.bounded(256)); });
    QImage unfiltered(680, 290, QImage::Format_ARGB32_Premultiplied);
    QImage filtered(unfiltered.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < unfiltered.height(); ++y) {
        auto *u = reinterpret_cast<QRgb *>(unfiltered.scanLine(y));
        auto *f = reinterpret_cast<QRgb *>(filtered.scanLine(y));
        for (int x = 0; x < unfiltered.width(); ++x) {
            const int a = int(random.bounded(256)), b = int(random.bounded(256));
            // Scaling by a / 255 keeps each channel at or below alpha, as the premultiplied format
            // demands. Only one random number is drawn per qRgba() call, so the unspecified order
            // of argument evaluation cannot change the data.
            u[x] = qRgba(a * int(random.bounded(256)) / 255, a / 2, a / 3, a);
            f[x] = qRgba(b / 3, b * int(random.bounded(256)) / 255, b, b);
        }
    }
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    // At (15, -5) the 680 columns fall on canvas x 15..694, while the first 5 rows lie above the
    // canvas and count as unselected.
    const QImage serial = doc.blendWithinSelection(filtered, unfiltered, QPoint(15, -5));
    // At least 4 threads, so that a machine with a single core can also run the work in parallel.
    pool->setMaxThreadCount(std::max(threads, 4));
    const QImage banded = doc.blendWithinSelection(filtered, unfiltered, QPoint(15, -5));
    // The global pool is shared by the whole process. Its limit is put back before the
    // comparisons, because a failing QCOMPARE returns from the function at once and would leave
    // the changed limit to later tests.
    pool->setMaxThreadCount(threads);
    QCOMPARE(banded, serial);
    // Confirms that the selection had an effect; two plain copies of the filtered picture would
    // also be equal to each other.
    QVERIFY(serial != filtered);
}

// A filter on a text layer turns it into a pixel layer first and says so in a notice. Both changes
// share one history entry: a single undo brings back the text kind and the old picture.
void FiltersTest::filterRasterizesTextLayer()
{
    Document doc;
    setUp(doc);
    Layer text;
    text.id = text.name = QStringLiteral("t");
    text.meta = QJsonObject{{"kind", "text"}, {"text", "文字"}, {"size", 16}};
    text.image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    DocumentTestAccess::layers(doc).append(text);
    QVERIFY(doc.rebuildLiveLayer(*doc.layerById("t")));
    const QImage look = doc.layerById("t")->image;
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(doc.filterLayer("t", "noise", {{"amount", 30}}));
    const Layer *after = doc.layerById("t");
    QVERIFY(!after->meta.contains("kind"));
    // The noise is computed twice, by the document and here, so this also requires the filter to
    // give the same grain for the same input.
    QCOMPARE(after->image, Canvas::applySmartFilter(look, "noise", {{"amount", 30}}));
    QCOMPARE(notices.value(0).value(0).toString(), QStringLiteral("「t」を画像（ラスタライズ）にしました"));
    doc.undo();
    QCOMPARE(doc.layerById("t")->meta.value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(doc.layerById("t")->image, look);
}

void FiltersTest::smartFilterOnSmartObject()
{
    Document doc;
    setUp(doc, QStringLiteral("s"));
    // A selection does not limit a smart filter.
    DocumentTestAccess::selection(doc) = greyImage(kCanvas, [](int x, int) { return x < 25 ? 255 : 0; });
    DocumentTestAccess::recordingSteps(doc) = QJsonArray();
    const Layer before = *doc.layerById("s");
    // Taken before the first filter; after two undos the whole state must match it, not just the
    // layer.
    const Document::HistoryState start = doc.snapshotState();

    QVERIFY(doc.blurLayer(QString(), 3));
    const Layer *after = doc.layerById("s");
    QCOMPARE(filtersOf(doc, "s"),
             (QJsonArray{QJsonObject{{"name", "blur"}, {"params", QJsonObject{{"radius", 3}}}, {"enabled", true}}}));
    // The source stays as it was and the shown image is computed from it. This is what lets
    // filters be switched off or removed later without loss.
    QCOMPARE(after->source, before.source);
    QCOMPARE(after->image, blurred(before.source, 3));
    QCOMPARE(after->meta.value("kind").toString(), QStringLiteral("smart"));
    QCOMPARE(doc.undoText(), QStringLiteral("ぼかし（スマートフィルター）"));
    // Adding a smart filter by a direct command records no step, while committing a preview on a
    // smart object does; see previewCommitOnSmartObject().
    QVERIFY(DocumentTestAccess::recordingSteps(doc)->isEmpty());

    // Filters apply in order: a second one works on the first one's output.
    QVERIFY(doc.filterLayer("s", "denoise", {{"radius", 1}}));
    // The expected picture nests the calls in list order: blur the source with radius 3, then
    // denoise that result with radius 1.
    QCOMPARE(doc.layerById("s")->image, Canvas::medianDenoise(blurred(before.source, 3), 1));

    doc.undo();
    doc.undo();
    QCOMPARE(TestSupport::stateDifference(doc.snapshotState(), start), QString());
    // Undo must remove the key itself; an empty "filters" array left behind would count as a
    // difference.
    QVERIFY(!doc.layerById("s")->meta.contains("filters"));
    QCOMPARE(doc.layerById("s")->image, before.image);
}

// Takes one filter through off, on, removed and undone. The picture has to follow each step, going
// back to the plain one whenever no enabled filter is left.
void FiltersTest::switchAndRemoveSmartFilter()
{
    Document doc;
    setUp(doc, QStringLiteral("s"));
    const QImage plain = doc.layerById("s")->image;
    QVERIFY(doc.blurLayer("s", 2));

    QVERIFY(doc.setSmartFilterEnabled("s", 0, false));
    QCOMPARE(doc.undoText(), QStringLiteral("スマートフィルターを非表示"));
    QCOMPARE(doc.layerById("s")->image, plain);
    // The default of true makes a missing key fail here: switching off has to write "enabled":
    // false, because an entry without the key counts as enabled.
    QCOMPARE(filtersOf(doc, "s").at(0).toObject().value("enabled").toBool(true), false);
    QCOMPARE(doc.smartFilters("s").value(0).toMap().value("enabled").toBool(), false);

    QVERIFY(doc.setSmartFilterEnabled("s", 0, true));
    QCOMPARE(doc.undoText(), QStringLiteral("スマートフィルターを表示"));
    QCOMPARE(doc.layerById("s")->image, blurred(plain, 2));

    QVERIFY(doc.removeSmartFilter("s", 0));
    QCOMPARE(doc.undoText(), QStringLiteral("スマートフィルターを削除"));
    // Removing the last entry removes the key as well, so the layer looks as if it never had a
    // filter.
    QVERIFY(!doc.layerById("s")->meta.contains("filters"));
    QCOMPARE(doc.layerById("s")->image, plain);

    doc.undo();
    QCOMPARE(filtersOf(doc, "s").size(), 1);
    QCOMPARE(doc.layerById("s")->image, blurred(plain, 2));
}

void FiltersTest::smartFilterIndexAndStateChecks()
{
    Document doc;
    setUp(doc, QStringLiteral("s"));
    QVERIFY(doc.blurLayer("s", 2));
    const int entries = doc.undoCount();
    QSignalSpy notices(&doc, &Document::notice);
    // The list has one entry, so 0 is the only valid index. Asking for the state it already has,
    // or for an index outside the list, returns false without a notice or a history entry.
    QVERIFY(!doc.setSmartFilterEnabled("s", 0, true)); // already shown
    QVERIFY(!doc.setSmartFilterEnabled("s", 1, false));
    QVERIFY(!doc.setSmartFilterEnabled("s", -1, false));
    QVERIFY(!doc.removeSmartFilter("s", 1));
    QVERIFY(!doc.removeSmartFilter("p", 0)); // no filters at all
    QCOMPARE(notices.size(), 0);

    // From here on the index and the requested changes would be valid, so only the lock can be the
    // reason for refusal. Each of the three calls sends its own notice.
    doc.layerById("s")->locked = true;
    QVERIFY(!doc.removeSmartFilter("s", 0));
    QVERIFY(!doc.setSmartFilterEnabled("s", 0, false));
    QVERIFY(!doc.blurLayer("s", 4));
    QCOMPARE(notices.size(), 3);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("「s」はロックされています"));
    QCOMPARE(doc.undoCount(), entries);
    QCOMPARE(filtersOf(doc, "s").size(), 1);
}

void FiltersTest::smartFilterList()
{
    Document doc;
    setUp(doc, QStringLiteral("s"));
    // Written straight into the metadata to get entries the commands would not create: one without
    // "enabled", which must be listed as enabled, and one with an unknown name, which stays in the
    // list with an empty label.
    doc.layerById("s")->meta.insert("filters", QJsonArray{QJsonObject{{"name", "sharpen"}},
                                                          QJsonObject{{"name", "emboss"}, {"enabled", false}},
                                                          QJsonObject{{"name", "noise"}, {"enabled", true}}});
    const QVariantList expected{
        QVariantMap{{"name", "sharpen"}, {"label", "シャープ"}, {"enabled", true}},
        QVariantMap{{"name", "emboss"}, {"label", ""}, {"enabled", false}},
        QVariantMap{{"name", "noise"}, {"label", "ノイズを加える"}, {"enabled", true}},
    };
    QCOMPARE(doc.smartFilters(QString()), expected);
    doc.layerById("s")->locked = true; // the list is read without a lock check
    QCOMPARE(doc.smartFilters("s"), expected);
    // A layer without filters and an id without a layer both give an empty list, and the second
    // one sends no notice, unlike the commands that change something.
    QCOMPARE(doc.smartFilters("p"), QVariantList());
    QSignalSpy notices(&doc, &Document::notice);
    QCOMPARE(doc.smartFilters("gone"), QVariantList());
    QCOMPARE(notices.size(), 0);
}

// The lock column names the layer to lock, which need not be the active one. A locked group does
// not stop a preview on its child, so that row has no notice and the preview starts.
void FiltersTest::previewRefusals_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("notice"); // empty: the preview starts
    QTest::newRow("locked layer") << "p" << "p" << "「p」はロックされています";
    QTest::newRow("in a locked group") << "c" << "g" << QString();
    QTest::newRow("adjustment layer") << "adj" << QString() << "調整レイヤーにはフィルターを掛けられません";
    QTest::newRow("group") << "g" << QString() << "グループにはフィルターを掛けられません";
    QTest::newRow("no active layer") << "" << QString() << QString();
}

void FiltersTest::previewRefusals()
{
    QFETCH(QString, active);
    QFETCH(QString, lock);
    QFETCH(QString, notice);
    Document doc;
    setUp(doc, active);
    if (!lock.isEmpty())
        doc.layerById(lock)->locked = true;
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy adjusting(&doc, &Document::adjustingChanged);
    // An empty notice alone does not mean success: with no active layer the preview is refused
    // without a word. The second condition tells that row from the one that starts.
    const bool starts = notice.isEmpty() && !active.isEmpty();
    QCOMPARE(doc.previewFilter("blur", {{"radius", 2}}), starts);
    QCOMPARE(doc.isAdjusting(), starts);
    QCOMPARE(adjusting.size(), starts ? 1 : 0);
    QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty())
        QCOMPARE(notices.first().first().toString(), notice);
    // Only the row with "c" gets here, and its picture is the 6 x 6 pattern. The id "x" has no
    // influence on the pixels.
    if (starts)
        QCOMPARE(doc.layerById(active)->image, blurred(patternLayer("x", QSize(6, 6)).image, 2));
}

void FiltersTest::previewCancelLeavesDocument()
{
    Document doc;
    setUp(doc);
    // The selection rises from 24 at the left column of "p" (x = 4) to 90 at its right column (x =
    // 15), so the preview is only partly mixed in and differs across the layer.
    DocumentTestAccess::selection(doc) = greyImage(kCanvas, [](int x, int) { return x * 6; });
    const Document::HistoryState before = doc.snapshotState();
    const int entries = doc.undoCount();
    const int revision = doc.currentRevision();
    QSignalSpy pixels(&doc, &Document::pixelsChanged);
    for (int radius : {2, 6, 3, 9})
        QVERIFY(doc.previewFilter("blur", {{"radius", radius}}));
    QCOMPARE(pixels.last().first().toRect(), QRect(4, 6, 12, 10));
    // Each preview starts from the saved layer: the last one shows radius 9 alone.
    const Layer *saved = &DocumentTestAccess::previewBackup(doc)->at(1);
    // Had the previews piled up, the result would hold radius 2, 6 and 3 as well. The saved layer
    // has to be read before cancelAdjust() ends the preview.
    QCOMPARE(doc.layerById("p")->image,
             doc.blendWithinSelection(blurred(saved->image, 9), saved->image, QPoint(4, 6)));
    doc.cancelAdjust();
    QVERIFY(!doc.isAdjusting());
    // Cancelling restores the full state and leaves both the history and the revision number as
    // they were, as if no preview had been shown.
    QCOMPARE(TestSupport::stateDifference(doc.snapshotState(), before), QString());
    QCOMPARE(doc.undoCount(), entries);
    QCOMPARE(doc.currentRevision(), revision);
}

// Two previews and one commit make one history entry and one recorded step, both for the last
// radius. The result is a blur of 3 on the original pixels, not on those already blurred with 5.
void FiltersTest::previewCommitOnPixelLayer()
{
    Document doc;
    setUp(doc);
    DocumentTestAccess::recordingSteps(doc) = QJsonArray();
    const QImage before = doc.layerById("p")->image;
    const int entries = doc.undoCount();
    QVERIFY(doc.previewFilter("blur", {{"radius", 5}}));
    QVERIFY(doc.previewFilter("blur", {{"radius", 3}}));
    QVERIFY(doc.commitAdjust());
    QCOMPARE(doc.undoCount(), entries + 1);
    QCOMPARE(doc.undoText(), QStringLiteral("ぼかし"));
    QCOMPARE(doc.layerById("p")->image, blurred(before, 3));
    QCOMPARE(stepsText(*DocumentTestAccess::recordingSteps(doc)),
             QStringLiteral(R"([{"name":"blur","op":"filter","params":{"radius":3}}])"));
    doc.undo();
    QCOMPARE(doc.layerById("p")->image, before);
}

void FiltersTest::previewCommitOnSmartObject()
{
    Document doc;
    setUp(doc, QStringLiteral("s"));
    // A selection of 0 everywhere would hide the filter completely if it were applied, so any
    // change in the picture shows that it was ignored.
    DocumentTestAccess::selection(doc) = greyImage(kCanvas, [](int, int) { return 0; });
    DocumentTestAccess::recordingSteps(doc) = QJsonArray();
    const Layer before = *doc.layerById("s");
    const QVariantMap params{{"amount", 40}, {"monochrome", true}};
    QVERIFY(doc.previewFilter("noise", params));
    // The selection does not limit a smart object's preview either.
    QCOMPARE(doc.layerById("s")->image, Canvas::applySmartFilter(before.image, "noise", params));
    // On a smart object the commit adds an entry to the filter list and leaves the source alone,
    // instead of writing the filtered pixels into the layer for good.
    QVERIFY(doc.commitAdjust());
    const Layer *after = doc.layerById("s");
    QCOMPARE(after->meta.value("kind").toString(), QStringLiteral("smart"));
    QCOMPARE(filtersOf(doc, "s"),
             (QJsonArray{QJsonObject{{"name", "noise"}, {"params", QJsonObject::fromVariantMap(params)},
                                     {"enabled", true}}}));
    QCOMPARE(after->source, before.source);
    QCOMPARE(after->image, Canvas::applySmartFilter(before.source, "noise", params));
    QCOMPARE(doc.undoText(), QStringLiteral("ノイズを加える"));
    QCOMPARE(stepsText(*DocumentTestAccess::recordingSteps(doc)),
             QStringLiteral(R"([{"name":"noise","op":"filter","params":{"amount":40,"monochrome":true}}])"));

    // The entry can be switched off like any other: the object shows its source again.
    QVERIFY(doc.setSmartFilterEnabled("s", 0, false));
    QCOMPARE(doc.layerById("s")->image, before.source);
}

// The test class is declared in this source file, so the generated moc code has to be included at
// its end, after the class is known.
QTEST_MAIN(FiltersTest)
#include "tst_filters.moc"

// The AI eraser on the stand-in LaMa model, which returns the picture outside the mark and grey 128
// inside it: regions and crops, the new layer with its feathered mask in one undo step, refusals,
// stale results, the AI mask kept when it changed, GPU failures that end on the CPU, and load and
// run failures with their texts and diagnostics records.

#include "ai/inpainter.h"
#include "ai/ortsession.h"
#include "app/errorreport.h"
#include "document/document.h"
#include "raster/masks.h"
#include "support/documentaccess.h"
#include "support/diagnosticrecords.h"
#include "support/tempenvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

using namespace Canvas;

namespace {

// The texts are compared in full with what Document::notice carries, so a change of wording in the
// program has to be made here too.
const QString kMissingModel = QStringLiteral("AIで消すためのモデルが見つかりません。再インストールしてください");
const QString kNoMark = QStringLiteral("消す範囲を塗るか、囲んで指定してください");
const QString kStale = QStringLiteral("編集対象が変わったため、消去結果を適用しませんでした");
const QString kGrey = QStringLiteral("grey");

QString standIn(const QString &name)
{
    return qEnvironmentVariable("KELDANE_TEST_BIN") + QLatin1Char('/') + name;
}

// The model is named through the environment, so a test can change it while an Inpainter exists.
// The file need not exist; refusals() uses such a name on purpose.
void useModel(const QString &name)
{
    qputenv("CANVAS_LAMA_MODEL", standIn(name).toUtf8());
}

// "stage code" of every diagnostics record written since the last call; clears the log.
QStringList takeRecords()
{
    return TestSupport::recordNames(TestSupport::takeDiagnosticRecords());
}

using TestSupport::runtimeListsGpu;

// Builds a mask with one byte for each pixel, 0 outside and 255 inside the rectangles. The lines
// are filled without any clipping, so each rectangle must lie inside the canvas.
QImage marksOf(const QSize &canvas, const QList<QRect> &rects)
{
    QImage mask = filledMask(canvas, 0);
    for (const QRect &rect : rects)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::fill_n(mask.scanLine(y) + rect.left(), rect.width(), uchar(255));
    return mask;
}

// A document of one opaque background layer with the AI mask painted over the rectangles.
void prepare(Document &doc, const QSize &canvas, const QList<QRect> &marks, const QColor &background = Qt::red)
{
    // With an empty list the document gets no mask at all. That is a different case from a mask
    // full of zeros, which refusals() puts in directly.
    doc.newDocument(canvas.width(), canvas.height(), background);
    if (!marks.isEmpty())
        doc.setAiMaskWithHistory(marksOf(canvas, marks), QStringLiteral("AIで消す範囲"));
}

// The tolerance applies to red, green and blue, while alpha must be exactly 255. Tolerance 0
// therefore asks for the very same opaque colour.
bool near(QRgb pixel, const QColor &colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance && qAlpha(pixel) == 255;
}

// Used in failure messages, so that a failed colour check shows the four channel values.
QString describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel)).arg(qAlpha(pixel));
}

int maskAt(const QImage &mask, const QPoint &at)
{
    return mask.constScanLine(at.y())[at.x()];
}

// Returns the first match from the bottom of the layer list, or null when no layer has the name.
// The pointer leads into the layer list, so read what is needed before the document changes again.
const Layer *layerNamed(const Document &doc, const QString &name)
{
    for (const Layer &layer : doc.layerList())
        if (layer.name == name)
            return &layer;
    return nullptr;
}

} // namespace

// The tests share one pattern: eraseMarked() starts a job on the worker pool and returns, and the
// result reaches the document once the event loop runs, which is what waiting for finished() does.
// Between the two calls a test can look at the busy state or change the document.
class InpainterTest : public QObject {
    Q_OBJECT

public:
    // The names and the version are set here so that they are in place before initTestCase() asks
    // for the error report.
    InpainterTest()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void regions_data();
    void regions();
    void crop_data();
    void crop();
    void erasedLayer_data();
    void erasedLayer();
    void oneUndoRemovesLayerAndRestoresMark();
    void changedMarkIsKept();
    void source_data();
    void source();
    void refusals_data();
    void refusals();
    void refusesWhileBusy();
    void staleResults_data();
    void staleResults();
    void gpuFailures_data();
    void gpuFailures();
    void stickyLoadError();
    void wrongOutputSize();
    void resetEngineWaitsForIdle();
    void deviceIsReadWithoutWaitingForARun();
    void destructorWaitsForTheJob();

private:
    // Created before the constructor body and before the first slot runs, so the whole test works
    // inside the temporary environment.
    TestSupport::TempEnvironment m_env;
};

void InpainterTest::initTestCase()
{
    QVERIFY2(QFile::exists(standIn(QStringLiteral("lama-standin.onnx"))), "the stand-in models are not built");
    // Asked for on the main thread before the first job starts, as the jobs run on other threads.
    QVERIFY(ErrorReport::instance());
    TestSupport::useSteppingDiagnosticsClock();
}

// Each row starts with the good model, no forced CPU, no hooks and an empty log. The last call
// throws its result away: without it the records of an earlier row would turn up in this row's
// comparison.
void InpainterTest::init()
{
    useModel(QStringLiteral("lama-standin.onnx"));
    qunsetenv("CANVAS_INPAINT_CPU");
    setOrtTestHooks({});
    takeRecords();
}

void InpainterTest::cleanup()
{
    qunsetenv("CANVAS_LAMA_MODEL");
    qunsetenv("CANVAS_INPAINT_CPU");
    // The hooks of some tests hold references to local variables of the test function. They must
    // not stay installed once that function has returned.
    setOrtTestHooks({});
}

void InpainterTest::regions_data()
{
    QTest::addColumn<QList<QRect>>("marks");
    QTest::addColumn<QList<QRect>>("regions");

    // An empty mask gives an empty list and not one empty rectangle.
    QTest::newRow("nothing marked") << QList<QRect>() << QList<QRect>();
    QTest::newRow("one mark") << QList<QRect>{{100, 50, 30, 20}} << QList<QRect>{{100, 50, 30, 20}};
    // 32-pixel margins: 10..29 grows to 61, 100..119 from 68: apart.
    QTest::newRow("two apart") << QList<QRect>{{100, 10, 20, 20}, {10, 10, 20, 20}}
                               << QList<QRect>{{10, 10, 20, 20}, {100, 10, 20, 20}};
    // The margins are 32 here: 10..29 reaches to 61 and 80..99 from 48 across, and 29 reaches to
    // 61 and 40 from 8 down. The grown areas meet, so the result spans both marks, without the
    // margins.
    QTest::newRow("two that merge") << QList<QRect>{{10, 10, 20, 20}, {80, 40, 20, 20}}
                                    << QList<QRect>{QRect(QPoint(10, 10), QPoint(99, 59))};
    // Order of the first pixel met, row by row: the higher mark comes first even though it is
    // further right.
    QTest::newRow("order of first pixels") << QList<QRect>{{5, 200, 10, 10}, {300, 5, 10, 10}}
                                           << QList<QRect>{{300, 5, 10, 10}, {5, 200, 10, 10}};
    // Diagonal neighbours belong to one area.
    QTest::newRow("diagonal pixels") << QList<QRect>{{10, 10, 1, 1}, {11, 11, 1, 1}, {12, 12, 1, 1}}
                                     << QList<QRect>{{10, 10, 3, 3}};
    // 0..99 (margin 35) and 200..299 do not meet, 200..299 and 330..429 do; their union (margin 80,
    // from 120) then meets the first, which only a scan that starts over finds.
    QTest::newRow("merge found after a merge")
        << QList<QRect>{{0, 0, 100, 10}, {200, 0, 100, 10}, {330, 0, 100, 10}}
        << QList<QRect>{QRect(QPoint(0, 0), QPoint(429, 9))};
    // Dots of 2 x 2 pixels, 100 apart. With the 32-pixel margin the first reaches to 53 and the
    // next begins at 88, so no two of them merge by distance.
    QList<QRect> grid24, grid25, regions24;
    for (int i = 0; i < 25; ++i) {
        // Column i % 5, row i / 5: the dots are made row by row, which is also the order in which
        // the regions are expected. The last one covers 420..421 both ways.
        const QRect dot(20 + (i % 5) * 100, 20 + (i / 5) * 100, 2, 2);
        grid25.append(dot);
        if (i < 24) {
            grid24.append(dot);
            regions24.append(dot);
        }
    }
    QTest::newRow("24 areas stay apart") << grid24 << regions24;
    // One area more than the limit of 24 and all are joined into a single box, from the first dot
    // at 20 to the last pixel at 421.
    QTest::newRow("25 areas become one") << grid25 << QList<QRect>{QRect(QPoint(20, 20), QPoint(421, 421))};
}

void InpainterTest::regions()
{
    QFETCH(QList<QRect>, marks);
    QFETCH(QList<QRect>, regions);
    // The picture of 600 x 500 holds the marks of all rows, as marksOf() requires. The lists are
    // compared with their order, so a change in the order of scanning fails too.
    QCOMPARE(maskRegions(marksOf(QSize(600, 500), marks)), regions);
}

void InpainterTest::crop_data()
{
    QTest::addColumn<QRect>("grown");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("crop");

    const QSize picture(800, 600);
    // The side is at least 512. The mark covers 297..362, its centre rounds down to 329, and 329 -
    // 256 = 73; down the picture 279 - 256 = 23.
    QTest::newRow("small mark in the middle") << QRect(297, 247, 66, 66) << picture << QRect(73, 23, 512, 512);
    // The centre is 19, and 19 - 256 would lie outside the picture, so the crop is moved to 0 and
    // keeps its full size.
    QTest::newRow("at the top left") << QRect(2, 2, 36, 36) << picture << QRect(0, 0, 512, 512);
    // Across, the centre 774 would start the crop at 518, but it may start no later than 800 - 512
    // = 288. Down the picture the last possible start is 600 - 512 = 88.
    QTest::newRow("at the bottom right") << QRect(757, 557, 36, 36) << picture << QRect(288, 88, 512, 512);
    // 1.6 x 400 = 640 wide, but only 600 high.
    QTest::newRow("large mark") << QRect(100, 100, 400, 300) << picture << QRect(0, 0, 640, 600);
    // The mark covers 300..304 with its centre at 302, and 302 - 256 = 46.
    QTest::newRow("odd centre") << QRect(300, 300, 5, 5) << picture << QRect(46, 46, 512, 512);
    // Each side is limited by the picture on its own, so the crop is no longer square: 300 wide
    // but still 512 high.
    QTest::newRow("narrow picture") << QRect(100, 80, 46, 46) << QSize(300, 700) << QRect(0, 0, 300, 512);
    QTest::newRow("picture smaller than the side") << QRect(100, 80, 46, 46) << QSize(300, 200)
                                                   << QRect(0, 0, 300, 200);
}

void InpainterTest::crop()
{
    QFETCH(QRect, grown);
    QFETCH(QSize, picture);
    QFETCH(QRect, crop);
    QCOMPARE(inpaintCrop(grown, picture), crop);
}

void InpainterTest::erasedLayer_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QList<QRect>>("marks");
    QTest::addColumn<QRect>("layerRect");
    QTest::addColumn<int>("tolerance"); // 0 where the crop is exactly 512 x 512 (no scaling)

    // The mark covers 300..359 with its centre at 329, so the crop begins at 329 - 256 = 73. It is
    // used at its own size, hence no tolerance for the colours.
    QTest::newRow("centred") << QSize(800, 600) << QList<QRect>{{300, 250, 60, 60}} << QRect(73, 23, 512, 512) << 0;
    QTest::newRow("top left edge") << QSize(800, 600) << QList<QRect>{{5, 5, 30, 30}} << QRect(0, 0, 512, 512) << 0;
    QTest::newRow("bottom right edge") << QSize(800, 600) << QList<QRect>{{760, 560, 30, 30}}
                                       << QRect(288, 88, 512, 512) << 0;
    // The two marks lie close enough to count as one area, 300..359, so there is one crop around
    // their common centre: 329 - 256 = 73 across and 259 - 256 = 3 down.
    QTest::newRow("two marks merged") << QSize(800, 600) << QList<QRect>{{300, 250, 20, 20}, {340, 250, 20, 20}}
                                      << QRect(73, 3, 512, 512) << 0;
    // The crop is the whole picture and not 512 x 512, so it is scaled on the way to the model and
    // back, which may move colours by a step or two.
    QTest::newRow("picture smaller than the crop") << QSize(300, 200) << QList<QRect>{{100, 80, 40, 40}}
                                                   << QRect(0, 0, 300, 200) << 2;
    // 998 is 1.6 x 624 without the fraction, and 624 is the 600-pixel mark with 12 more on each
    // side. The height stops at the 900 of the canvas.
    QTest::newRow("large mark scaled down") << QSize(1200, 900) << QList<QRect>{{100, 100, 600, 500}}
                                            << QRect(0, 0, 998, 900) << 2;
    // Two crops, 0..511 and 1063..1574, the second from 1319 - 256. The layer spans both, so it is
    // 1575 wide, and both crops start at 269 - 256 = 13 down the picture.
    QTest::newRow("two regions") << QSize(1600, 600) << QList<QRect>{{200, 250, 40, 40}, {1300, 250, 40, 40}}
                                 << QRect(0, 13, 1575, 512) << 0;
}

void InpainterTest::erasedLayer()
{
    QFETCH(QSize, canvas);
    QFETCH(QList<QRect>, marks);
    QFETCH(QRect, layerRect);
    QFETCH(int, tolerance);
    // Forces the CPU, so the notice and the layer's "device" entry are the same on a machine with
    // a GPU.
    qputenv("CANVAS_INPAINT_CPU", "1");

    Document doc;
    prepare(doc, canvas, marks);
    const QString backgroundId = doc.layerList().first().id;
    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy changed(&inpaint, &Inpainter::changed);

    QVERIFY(inpaint.eraseMarked());
    // The busy state can be checked without a race: however fast the job is, its result is applied
    // only when the event loop runs, and that happens in the wait below.
    QVERIFY(inpaint.isBusy());
    QCOMPARE(inpaint.status(), QStringLiteral("LaMaで補完しています…"));
    QCOMPARE(changed.size(), 1);
    // While the job runs, the marked area is published under "erase" for display. It must be gone
    // again once the job has ended.
    QCOMPARE(doc.aiWorkingPreviews().value(QStringLiteral("erase")), doc.aiMaskImage());

    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.at(0), (QVariantList{true, QString()}));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("AIで消しました（CPU）。結果は「AIで消去」レイヤーです"));
    QVERIFY(!inpaint.isBusy());
    QVERIFY(inpaint.status().isEmpty());
    // One signal for the start and one for the end; listeners read the busy state and the status
    // text when it arrives.
    QCOMPARE(changed.size(), 2);
    QVERIFY(doc.aiWorkingPreviews().isEmpty());
    QVERIFY(!doc.hasAiMask());

    QCOMPARE(doc.layerCount(), 2);
    // The new layer also becomes the active one, so it is found through the active id and then
    // checked to be the top of the list.
    const Layer *layer = doc.layerById(doc.activeLayerId());
    QVERIFY(layer);
    QCOMPARE(doc.layerList().last().id, layer->id); // placed above the background
    QCOMPARE(doc.layerList().first().id, backgroundId);
    QCOMPARE(layer->name, QStringLiteral("AIで消去"));
    QVERIFY(layer->visible);
    QCOMPARE(QRect(layer->x, layer->y, layer->image.width(), layer->image.height()), layerRect);
    // The mask has to match the image pixel for pixel, since both are read below with the same
    // coordinates.
    QCOMPARE(layer->mask.size(), layer->image.size());
    QCOMPARE(layer->meta, (QJsonObject{{"kind", "ai-erase"}, {"device", "CPU"}, {"model", "LaMa"}}));

    // Inside each mark the stand-in's grey, fully covered by the layer mask.
    for (const QRect &mark : std::as_const(marks)) {
        // The marks are in canvas coordinates and the layer image starts at layerRect. In the
        // first row the centre (329, 279) becomes (256, 256).
        const QPoint at = mark.center() - layerRect.topLeft();
        const QRgb pixel = layer->image.pixel(at);
        QVERIFY2(near(pixel, QColor(128, 128, 128), tolerance), qPrintable(describe(pixel)));
        QCOMPARE(maskAt(layer->mask, at), 255);
    }
    // Far from every mark the picture itself, uncovered.
    for (const QPoint &corner : {layerRect.topLeft(), layerRect.topRight(), layerRect.bottomLeft(),
                                 layerRect.bottomRight()}) {
        // A corner within 60 pixels of a mark may already be touched by the soft edge and is left
        // out. In the top left row this drops (0, 0), as the mark begins at 5.
        bool far = true;
        for (const QRect &mark : std::as_const(marks))
            far = far && !mark.adjusted(-60, -60, 60, 60).contains(corner);
        if (!far)
            continue;
        const QPoint at = corner - layerRect.topLeft();
        QVERIFY2(near(layer->image.pixel(at), Qt::red, tolerance), qPrintable(describe(layer->image.pixel(at))));
        QCOMPARE(maskAt(layer->mask, at), 0);
    }
    // The mask is feathered: leaving the first mark to the right it falls through several steps.
    const QRect first = marks.first();
    const int row = first.center().y() - layerRect.top();
    QList<int> steps;
    // Walks right from the centre of the mark, collecting the values between full and no cover,
    // and stops at the first uncovered pixel, so a second mark further on is not mixed in.
    for (int x = first.center().x() - layerRect.left(); x < layer->mask.width(); ++x) {
        const int value = maskAt(layer->mask, QPoint(x, row));
        if (value > 0 && value < 255)
            steps.append(value);
        if (value == 0)
            break;
    }
    // A hard edge would give no value between 0 and 255 at all. Three or more show a real
    // transition.
    QVERIFY2(steps.size() >= 3, qPrintable(QString::number(steps.size())));
    // Read backwards the values must rise, so read outwards from the mark they never increase.
    QVERIFY(std::is_sorted(steps.rbegin(), steps.rend()));

    // Only the row with two regions has a layer this wide. x = 800 lies between the crops, which
    // end at 511 and begin again at 1063.
    if (marks.size() == 2 && layerRect.width() > 1000) { // between the two crops nothing is covered
        const QPoint between = QPoint(800, 300) - layerRect.topLeft();
        QCOMPARE(maskAt(layer->mask, between), 0);
        QVERIFY(near(layer->image.pixel(between), Qt::red, 0));
    }
}

void InpainterTest::oneUndoRemovesLayerAndRestoresMark()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    Document doc;
    prepare(doc, QSize(640, 480), {{200, 200, 50, 40}});
    const QImage mark = doc.aiMaskImage();
    // Counted after prepare(), which may have added steps of its own. Only the steps of the erase
    // are compared.
    const int undoCount = doc.undoCount();
    const QString activeBefore = doc.activeLayerId();
    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QVERIFY(inpaint.eraseMarked());
    QVERIFY(finished.wait(30000));
    QVERIFY(finished.at(0).at(0).toBool());

    // New layer, new active layer and cleared mark must form a single step; as separate steps one
    // undo would bring back only part of the old state.
    QCOMPARE(doc.undoCount(), undoCount + 1);
    QCOMPARE(doc.undoText(), QStringLiteral("AIで消す"));
    QVERIFY(!doc.hasAiMask());
    doc.undo();
    QCOMPARE(doc.layerCount(), 1);
    QVERIFY(!layerNamed(doc, QStringLiteral("AIで消去")));
    QCOMPARE(doc.aiMaskImage(), mark);
    QCOMPARE(doc.activeLayerId(), activeBefore);
    doc.redo();
    QVERIFY(layerNamed(doc, QStringLiteral("AIで消去")));
    QVERIFY(!doc.hasAiMask());
}

void InpainterTest::changedMarkIsKept()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    Document doc;
    prepare(doc, QSize(640, 480), {{200, 200, 50, 40}});
    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QVERIFY(inpaint.eraseMarked());
    const QImage newMark = marksOf(QSize(640, 480), {{20, 20, 10, 10}});
    // Set while the job is under way. The finished job must see that the mask is no longer the one
    // it started with, and leave it alone.
    doc.setAiMaskWithHistory(newMark, QStringLiteral("AIで消す範囲"));
    QVERIFY(finished.wait(30000));
    // A changed mark does not make the result stale: the layer for the old mark is still added.
    QVERIFY(finished.at(0).at(0).toBool());

    QVERIFY(layerNamed(doc, QStringLiteral("AIで消去")));
    QCOMPARE(doc.aiMaskImage(), newMark);
    doc.undo(); // the erase step alone: the new mark stays
    QVERIFY(!layerNamed(doc, QStringLiteral("AIで消去")));
    QCOMPARE(doc.aiMaskImage(), newMark);
}

void InpainterTest::source_data()
{
    QTest::addColumn<bool>("sampleAll");
    QTest::addColumn<QColor>("outside");   // where only the background lies
    QTest::addColumn<QColor>("onTopLayer"); // where the hidden, transparent top layer lies

    QTest::newRow("visible composite") << true << QColor(Qt::red) << QColor(Qt::red);
    // Where the active layer has no pixels the model gets white and not the layers below, so the
    // background's red must not show through.
    QTest::newRow("active layer's own pixels") << false << QColor(Qt::white) << QColor(Qt::blue);
}

void InpainterTest::source()
{
    QFETCH(bool, sampleAll);
    QFETCH(QColor, outside);
    QFETCH(QColor, onTopLayer);
    qputenv("CANVAS_INPAINT_CPU", "1");

    Document doc;
    prepare(doc, QSize(400, 300), {{190, 140, 20, 20}});
    // The layer covers 150..249 across and 100..199 down, so the mark at 190..209 and 140..159
    // lies wholly inside it.
    Layer top = TestSupport::pixelLayer(QStringLiteral("top"), QSize(100, 100), Qt::blue, 150, 100);
    top.opacity = 0.0; // the active layer's own pixels ignore opacity, visibility and blend mode
    top.visible = false;
    top.blend = QStringLiteral("multiply");
    // Put straight into the document, so neither an undo step nor a change of the mask comes with
    // it.
    DocumentTestAccess::layers(doc).append(top);
    DocumentTestAccess::activeId(doc) = top.id;

    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QVERIFY(inpaint.eraseMarked(sampleAll));
    QVERIFY(finished.wait(30000));
    QVERIFY(finished.at(0).at(0).toBool());

    const Layer *layer = layerNamed(doc, QStringLiteral("AIで消去"));
    QVERIFY(layer);
    // The picture is smaller than 512 both ways, so the crop and with it the layer cover all of
    // it.
    QCOMPARE(QRect(layer->x, layer->y, layer->image.width(), layer->image.height()), QRect(0, 0, 400, 300));
    QVERIFY2(near(layer->image.pixel(20, 20), outside, 2), qPrintable(describe(layer->image.pixel(20, 20))));
    // (160, 110) is on the top layer but 30 pixels away from the mark, so it shows the source and
    // not the model's fill; (20, 20) above lies on the background alone.
    QVERIFY2(near(layer->image.pixel(160, 110), onTopLayer, 2), qPrintable(describe(layer->image.pixel(160, 110))));
    QVERIFY(near(layer->image.pixel(200, 150), QColor(128, 128, 128), 2));
}

void InpainterTest::refusals_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("emptyMark");
    QTest::addColumn<bool>("sampleAll");
    QTest::addColumn<bool>("noActiveLayer");
    QTest::addColumn<QString>("notice");

    const QString lama = QStringLiteral("lama-standin.onnx");
    QTest::newRow("no mark") << lama << false << false << true << false << kNoMark;
    QTest::newRow("empty mark") << lama << false << true << true << false << kNoMark;
    QTest::newRow("model missing") << "no-such-model.onnx" << true << false << true << false << kMissingModel;
    // With both faults present the missing model is the one reported, so the model is checked
    // before the mark.
    QTest::newRow("model missing and no mark") << "no-such-model.onnx" << false << false << true << false
                                               << kMissingModel;
    // Only the active layer's own pixels need an active layer, so the row asks for them with
    // sampleAll false.
    QTest::newRow("own pixels without an active layer") << lama << true << false << false << true
                                                        << QStringLiteral("レイヤーを選択してください");
}

void InpainterTest::refusals()
{
    QFETCH(QString, model);
    QFETCH(bool, marked);
    QFETCH(bool, emptyMark);
    QFETCH(bool, sampleAll);
    QFETCH(bool, noActiveLayer);
    QFETCH(QString, notice);
    useModel(model);

    Document doc;
    prepare(doc, QSize(300, 200), marked ? QList<QRect>{{10, 10, 20, 20}} : QList<QRect>());
    // Goes past the document's own functions to place a mask that exists but marks nothing; it
    // must be refused like no mask.
    if (emptyMark)
        DocumentTestAccess::aiMask(doc) = filledMask(QSize(300, 200), 0);
    if (noActiveLayer)
        DocumentTestAccess::activeId(doc).clear();
    Inpainter inpaint(&doc);
    const bool available = model == QLatin1String("lama-standin.onnx");
    QCOMPARE(inpaint.available(), available);
    QCOMPARE(inpaint.unavailableReason(), available ? QString() : kMissingModel);

    // Taken after the fixture is complete, so a later difference would come from the refused call.
    const int revision = doc.currentRevision();
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QSignalSpy changed(&inpaint, &Inpainter::changed);
    QVERIFY(!inpaint.eraseMarked(sampleAll));
    // A refusal gives exactly one notice and leaves busy state, status, preview and revision as
    // they were. The caller otherwise learns of it only from the return value.
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), notice);
    QVERIFY(!inpaint.isBusy());
    QVERIFY(inpaint.status().isEmpty());
    QCOMPARE(changed.size(), 0);
    QVERIFY(doc.aiWorkingPreviews().isEmpty());
    QCOMPARE(doc.currentRevision(), revision);
    // Any job started would have finished on the pool and queued its signal by now.
    QThreadPool::globalInstance()->waitForDone();
    // Delivers signals queued by the pool threads. Without this the check below would pass even if
    // a job had been started.
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
}

void InpainterTest::refusesWhileBusy()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    Document doc;
    prepare(doc, QSize(300, 200), {{10, 10, 20, 20}});
    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(inpaint.eraseMarked());
    // No event loop runs between the two calls, so the first job cannot have been completed yet,
    // and the second call is refused every time.
    QVERIFY(!inpaint.eraseMarked());
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("AIで消す処理を実行中です"));
    QVERIFY(inpaint.isBusy());
    QVERIFY(finished.wait(30000));
    // The refused call adds no finished() of its own, and only one layer comes on top of the
    // background.
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.at(0).at(0).toBool());
    QCOMPARE(doc.layerCount(), 2);
}

void InpainterTest::staleResults_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("applied");

    // The result is tied to the document, its canvas size and the bottom layer being there.
    // Changing or moving a layer keeps it valid; the last three rows each break one of these ties.
    QTest::newRow("layer edited") << "opacity" << true;
    QTest::newRow("bottom layer moved up") << "move bottom" << true;
    QTest::newRow("new document") << "new document" << false;
    QTest::newRow("canvas size changed") << "size" << false;
    QTest::newRow("bottom layer deleted") << "delete bottom" << false;
}

void InpainterTest::staleResults()
{
    QFETCH(QString, change);
    QFETCH(bool, applied);
    qputenv("CANVAS_INPAINT_CPU", "1");

    Document doc;
    prepare(doc, QSize(400, 300), {{100, 100, 30, 30}});
    const QString bottomId = doc.layerList().first().id;
    // A second layer is needed so that the bottom one can be moved up or removed.
    const QString topId = doc.addLayer(QStringLiteral("上"));
    QVERIFY(!topId.isEmpty());
    const QImage mark = doc.aiMaskImage();

    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QVERIFY(inpaint.eraseMarked());
    // The job is on the worker pool; its result is applied only once the event loop runs again.
    if (change == QLatin1String("opacity"))
        QVERIFY(doc.setLayer(bottomId, QStringLiteral("opacity"), 0.5));
    else if (change == QLatin1String("move bottom"))
        QVERIFY(doc.moveLayer(bottomId, 1));
    else if (change == QLatin1String("new document"))
        doc.newDocument(400, 300);
    else if (change == QLatin1String("size"))
        DocumentTestAccess::size(doc) = QSize(401, 300);
    else
        QVERIFY(doc.removeLayer(bottomId));
    // Counted after the change, which in one row removes a layer, so that the difference below is
    // the erase alone.
    const int layers = doc.layerCount();
    // Created after the change so that notices caused by the change itself are not counted.
    QSignalSpy notices(&doc, &Document::notice);

    QVERIFY(finished.wait(30000));
    QCOMPARE(notices.size(), 1);
    if (applied) {
        QCOMPARE(finished.at(0), (QVariantList{true, QString()}));
        QCOMPARE(doc.layerCount(), layers + 1);
        QVERIFY(!doc.hasAiMask());
    } else {
        QCOMPARE(finished.at(0), (QVariantList{false, QStringLiteral("編集対象が変更されました")}));
        QCOMPARE(notices.at(0).at(0).toString(), kStale);
        QCOMPARE(doc.layerCount(), layers);
        QVERIFY(!layerNamed(doc, QStringLiteral("AIで消去")));
        // The new document is left out, as the old mark belonged to the document it replaced. In
        // the other stale rows the mark has to survive, so the user can try again.
        if (change != QLatin1String("new document"))
            QCOMPARE(doc.aiMaskImage(), mark);
    }
    QVERIFY(!inpaint.isBusy());
    QVERIFY(doc.aiWorkingPreviews().isEmpty());
}

void InpainterTest::gpuFailures_data()
{
    QTest::addColumn<QString>("gpu");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QString>("device");

    QTest::newRow("CPU forced") << "forced" << QStringList() << "CPU";
    // A runtime that offers no GPU and a GPU session that is refused give the same record. A GPU
    // that starts and then fails in a run is recorded under a different code.
    QTest::newRow("runtime without a GPU provider") << "runtime" << QStringList{"canvas_inpaint gpu_unavailable"}
                                                    << "CPU";
    QTest::newRow("GPU session refused") << "refuse" << QStringList{"canvas_inpaint gpu_unavailable"} << "CPU";
    QTest::newRow("GPU run fails") << "run fails" << QStringList{"canvas_inpaint gpu_failed"} << "CPU";
    QTest::newRow("GPU works") << "works" << QStringList() << "GPU";
}

void InpainterTest::gpuFailures()
{
    QFETCH(QString, gpu);
    QFETCH(QStringList, records);
    QFETCH(QString, device);
    // The row needs a runtime without a GPU provider, and on other machines its record would not
    // appear.
    if (gpu == QLatin1String("runtime") && runtimeListsGpu())
        QSKIP("this ONNX Runtime offers a GPU provider");

    // Declared before the inpainter and so destroyed after it. The hook writes here from the job,
    // and the inpainter's destructor waits for that job.
    QStringList runs;
    OrtTestHooks hooks;
    // The other tests set "1"; here "yes" shows that the variable does not depend on that one
    // value.
    if (gpu == QLatin1String("forced"))
        qputenv("CANVAS_INPAINT_CPU", "yes");
    // Throws while the GPU session is being set up, so no GPU run is ever tried and the session is
    // made for the CPU.
    if (gpu == QLatin1String("refuse"))
        hooks.gpuProvider = [](Ort::SessionOptions &) { throw Ort::Exception("adapter not found", ORT_FAIL); };
    if (gpu == QLatin1String("run fails") || gpu == QLatin1String("works"))
        hooks.gpuProvider = [](Ort::SessionOptions &) {}; // a "GPU" session computing on the CPU
    // Called before each run with the device it is meant for. In the "run fails" row only the GPU
    // run throws, so the second attempt on the CPU can succeed.
    hooks.beforeRun = [&runs, gpu](const QString &runDevice) {
        runs.append(runDevice);
        if (gpu == QLatin1String("run fails") && runDevice == QLatin1String("GPU"))
            throw Ort::Exception("device removed", ORT_EP_FAIL);
    };
    setOrtTestHooks(hooks);

    Document doc;
    prepare(doc, QSize(400, 300), {{100, 100, 30, 30}});
    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(inpaint.eraseMarked());
    QVERIFY(finished.wait(30000));
    // None of these failures reaches the user: the erase succeeds in each row, and only the device
    // and the records differ.
    QCOMPARE(finished.at(0), (QVariantList{true, QString()}));
    QCOMPARE(takeRecords(), records);
    QCOMPARE(inpaint.device(), device);
    QCOMPARE(notices.at(0).at(0).toString(),
             QStringLiteral("AIで消しました（%1）。結果は「AIで消去」レイヤーです").arg(device));
    const Layer *layer = layerNamed(doc, QStringLiteral("AIで消去"));
    QVERIFY(layer);
    QCOMPARE(layer->meta.value(QStringLiteral("device")).toString(), device);
    // The mark covers 100..129, so (115, 115) is well inside it; taking off the layer's position
    // gives the pixel in its image.
    QVERIFY(near(layer->image.pixel(115 - layer->x, 115 - layer->y), QColor(128, 128, 128), 2));

    // The next erase reuses the session on the same device and records nothing more.
    const QStringList firstRuns = runs;
    // The first erase used up its mark, so the second needs a new one. It stays on the same
    // inpainter, since the session kept there is what is being tested.
    doc.setAiMaskWithHistory(marksOf(QSize(400, 300), {{300, 200, 20, 20}}), QStringLiteral("AIで消す範囲"));
    QVERIFY(inpaint.eraseMarked());
    QVERIFY(finished.wait(30000));
    QVERIFY(finished.at(1).at(0).toBool());
    QVERIFY(takeRecords().isEmpty());
    QCOMPARE(inpaint.device(), device);
    // Everything after the first erase's runs belongs to the second, which must be one run on the
    // device finally used. After a failed GPU run the GPU is not tried again.
    QCOMPARE(runs.mid(firstRuns.size()), QStringList{device});
    // Only this row has two runs in the first erase, the failed one on the GPU and its repeat on
    // the CPU. A refused GPU session never gets as far as a run.
    if (gpu == QLatin1String("run fails"))
        QCOMPARE(firstRuns, (QStringList{"GPU", "CPU"}));
    else
        QCOMPARE(firstRuns, QStringList{device});
}

void InpainterTest::stickyLoadError()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    useModel(QStringLiteral("not-a-model.onnx"));
    Document doc;
    prepare(doc, QSize(400, 300), {{100, 100, 30, 30}});
    const QImage mark = doc.aiMaskImage();
    const int revision = doc.currentRevision();
    Inpainter inpaint(&doc);
    QVERIFY(inpaint.available()); // a file is there; that it is no model shows only when loading
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QSignalSpy notices(&doc, &Document::notice);

    QVERIFY(inpaint.eraseMarked());
    QVERIFY(finished.wait(30000));
    const QString error = finished.at(0).at(1).toString();
    const QString prefix = QStringLiteral("AIで消す機能を開始できません：");
    // The text after the prefix comes from the runtime, so only its presence is checked. Below,
    // its length is limited to 200 characters.
    QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
    QVERIFY(error.size() <= prefix.size() + 200);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(notices.at(0).at(0).toString(), error);
    QCOMPARE(takeRecords(), QStringList{"canvas_inpaint load"});
    QCOMPARE(doc.layerCount(), 1);
    QCOMPARE(doc.aiMaskImage(), mark);
    QCOMPARE(doc.currentRevision(), revision);
    // No session was ever loaded, so there is no device to name.
    QVERIFY(inpaint.device().isEmpty());

    // The error stays with the engine, even once a good model is in place.
    useModel(QStringLiteral("lama-standin.onnx"));
    QVERIFY(inpaint.eraseMarked());
    QVERIFY(finished.wait(30000));
    // The same text comes back without a new record, which shows that the model was not loaded a
    // second time even though the path now names a good one.
    QCOMPARE(finished.at(1), (QVariantList{false, error}));
    QVERIFY(takeRecords().isEmpty());

    // Drops the stored error, so the next erase loads the model again and finds the good file.
    inpaint.resetEngine();
    QVERIFY(inpaint.eraseMarked());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.at(2), (QVariantList{true, QString()}));
    QVERIFY(layerNamed(doc, QStringLiteral("AIで消去")));
}

void InpainterTest::wrongOutputSize()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    useModel(QStringLiteral("lama-wrong-size.onnx"));
    Document doc;
    prepare(doc, QSize(400, 300), {{100, 100, 30, 30}});
    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QVERIFY(inpaint.eraseMarked());
    QVERIFY(finished.wait(30000));
    const QString error = finished.at(0).at(1).toString();
    const QString prefix = QStringLiteral("AIで消す処理に失敗しました：");
    // The message has to contain the number 12288, so that a model with the wrong output can be
    // told apart from other failed runs.
    QVERIFY2(error.startsWith(prefix) && error.contains(QLatin1String("12288")), qPrintable(error));
    QVERIFY(error.size() <= prefix.size() + 200);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // Recorded as "run" and not "load", because the session started and the fault showed only in
    // its output.
    QCOMPARE(takeRecords(), QStringList{"canvas_inpaint run"});
    QCOMPARE(doc.layerCount(), 1);
    QVERIFY(doc.hasAiMask());
    QCOMPARE(inpaint.device(), QStringLiteral("CPU")); // the session itself loaded
}

void InpainterTest::resetEngineWaitsForIdle()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    Document doc;
    prepare(doc, QSize(400, 300), {{100, 100, 30, 30}});
    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QVERIFY(inpaint.eraseMarked());
    // Created after the erase has started, so the signal for the start is not counted.
    QSignalSpy changed(&inpaint, &Inpainter::changed);
    inpaint.resetEngine(); // refused while busy
    QCOMPARE(changed.size(), 0);
    QVERIFY(finished.wait(30000));
    QCOMPARE(inpaint.device(), QStringLiteral("CPU"));
    // Now the job is over and the reset takes effect: the device becomes empty again and changed()
    // is emitted once more.
    inpaint.resetEngine();
    QCOMPARE(changed.size(), 2); // the end of the job, then the reset
    QVERIFY(inpaint.device().isEmpty());
}

void InpainterTest::deviceIsReadWithoutWaitingForARun()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    // The run holds the engine's mutex until the test lets it go (or, should device() wait for
    // that mutex, until the hook gives up); whether the hook was still holding it when device()
    // answered tells the two apart without looking at a clock.
    QSemaphore running, release;
    // Written on the thread of the run and read on the main thread, hence atomic.
    std::atomic<bool> hookEnded{false};
    OrtTestHooks hooks;
    // Tells the test that the run has begun and then waits to be released. The limit of 10000 ms
    // lets a device() that waits for the run end in a failed check instead of a deadlock.
    hooks.beforeRun = [&](const QString &) {
        running.release();
        release.tryAcquire(1, 10000);
        hookEnded = true;
    };
    setOrtTestHooks(hooks);

    Document doc;
    prepare(doc, QSize(400, 300), {{100, 100, 30, 30}});
    Inpainter inpaint(&doc);
    QSignalSpy finished(&inpaint, &Inpainter::finished);
    QVERIFY(inpaint.eraseMarked());
    // Without this wait device() might be asked before the run holds the mutex, and the test would
    // prove nothing.
    QVERIFY(running.tryAcquire(1, 10000));
    const QString device = inpaint.device();
    // Must be read before the release below. Afterwards the hook may end at any moment and the
    // flag would no longer say when device() answered.
    const bool answeredDuringTheRun = !hookEnded;
    release.release();
    QCOMPARE(device, QStringLiteral("CPU"));
    QVERIFY(answeredDuringTheRun);
    QVERIFY(finished.wait(30000));
    QVERIFY(finished.at(0).at(0).toBool());
}

void InpainterTest::destructorWaitsForTheJob()
{
    qputenv("CANVAS_INPAINT_CPU", "1");
    Document doc;
    prepare(doc, QSize(400, 300), {{100, 100, 30, 30}});
    // On the heap, so that the test chooses the moment of destruction while the document lives on
    // to be checked.
    auto *inpaint = new Inpainter(&doc);
    QVERIFY(inpaint->eraseMarked());
    delete inpaint; // waits for the job; its result is never applied
    // Gives a result that was queued before the destruction its chance to arrive; the document
    // must still have one layer and its mark.
    QCoreApplication::processEvents();
    QCOMPARE(doc.layerCount(), 1);
    QVERIFY(doc.hasAiMask());
}

// Builds the application object before the test object, so the event loop and signals between
// threads that these tests rely on are available.
QTEST_MAIN(InpainterTest)
#include "tst_inpainter.moc"

// The gradient tool's fill: the value of single pixels for each shape, the selection's weight and
// the source-over onto what the layer holds, the refusals, the layer growing to the canvas with one
// undo step, and the rows shared out over the pool giving the same bytes as one thread.
#include "document/document.h"
#include "raster/gradient.h"
#include "raster/gradientrows.h"
#include "raster/masks.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QPainterPath>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtTest>

#include <hwy/targets.h>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::pixelLayer;
using TestSupport::SignalRecorder;

namespace {

// The expected colours and rectangles further down are worked out by hand for this size. Pixels up
// to (9, 3) are probed, so a smaller canvas would put them outside.
const QSize kCanvas(10, 4);

// Takes canvas coordinates and subtracts the layer's offset to reach its image, so a layer at (8,
// 1) gives its image pixel (1, 1) for canvas (9, 2). The value comes back as stored,
// premultiplied. There is no range check: the caller must ask for a pixel inside the layer, whose
// image must have 32 bits per pixel.
QRgb pixelAt(const Layer &layer, int canvasX, int canvasY)
{
    return reinterpret_cast<const QRgb *>(layer.image.constScanLine(canvasY - layer.y))[canvasX - layer.x];
}

// A 10 x 4 document with one active layer "paint" covering the canvas, filled with `fill`
// (premultiplied).
void setUp(Document &doc, QRgb fill)
{
    doc.newDocument(kCanvas.width(), kCanvas.height());
    Layer paint = pixelLayer(QStringLiteral("paint"), kCanvas, Qt::transparent);
    // The integer overload of fill writes the value as it is, so the caller's premultiplied bytes
    // reach the layer without conversion.
    paint.image.fill(fill);
    // Replaces the whole list, so "paint" is the one layer left whatever newDocument put there.
    DocumentTestAccess::layers(doc) = {paint};
    DocumentTestAccess::activeId(doc) = paint.id;
    // The list and the active id were set behind the document's back, so the rows have to be
    // rebuilt by hand.
    doc.rebuildLayerRows();
}

// Colours are compared as text so that a failure prints readable #aarrggbb values. Padding to
// eight digits keeps a zero alpha visible: 0 becomes #00000000.
QString hex(QRgb value)
{
    return QStringLiteral("#%1").arg(value, 8, 16, QLatin1Char('0'));
}

// A premultiplied noise picture with random alpha.
QImage noise(const QSize &size, quint32 seed)
{
    // A fixed seed gives the same picture on every run, so a failing pixel can be reproduced.
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The random 32 bits include the alpha byte. Premultiplying then brings each colour down
        // to at most its alpha, which the image format requires.
        for (int x = 0; x < size.width(); ++x)
            row[x] = qPremultiply(random.generate());
    }
    return image;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The tests build their own Document, so they share no document state. Two of them
// change process-wide settings, the thread pool's size and the instruction set in use, and must
// put these back before anything can return early.
class GradientTest : public QObject {
    Q_OBJECT

    TestSupport::TempEnvironment m_env;

private slots:
    void pixelTable_data();
    void pixelTable();
    void refusals_data();
    void refusals();
    void growsLayerToCanvasInOneUndoStep();
    void liveLayerBecomesPixels();
    void bandsMatchOneThread_data();
    void bandsMatchOneThread();
    void everyInstructionSetMatchesDefinition_data();
    void everyInstructionSetMatchesDefinition();
};

// Each row names one fill and the one pixel to read after it. Positions are measured at pixel
// centres, so pixel x lies at x + 0.5. The share t of the way from a to b is clamped to 0..1 and
// mixes the two colours. The values streamed into a row must follow the order of the columns.
void GradientTest::pixelTable_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::addColumn<QColor>("from");
    QTest::addColumn<QColor>("to");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<int>("selected"); // the selection byte under the pixel; 255 = no selection
    QTest::addColumn<QRgb>("destination");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QRgb>("expected");

    const QColor black(0, 0, 0), white(255, 255, 255), red(255, 0, 0);
    // A horizontal line of 8 pixels between the centres of pixels 0 and 8 of the top row.
    const QPointF a(0.5, 0.5), b(8.5, 0.5);
    QTest::newRow("linear at a") << "linear" << a << b << black << white << 1.0 << 255 << 0u << QPoint(0, 0) << 0xff000000u;
    // The centre 4.5 is 4 of 8 pixels along, so t = 0.5 and 255 * 0.5 = 127.5, which rounds up to
    // 0x80.
    QTest::newRow("linear half way") << "linear" << a << b << black << white << 1.0 << 255 << 0u << QPoint(4, 0) << 0xff808080u;
    // t = 3/8 gives 95.625, rounded to 96 = 0x60. The line is horizontal, so being in row 2
    // changes nothing.
    QTest::newRow("linear 3/8, another row") << "linear" << a << b << black << white << 1.0 << 255 << 0u << QPoint(3, 2) << 0xff606060u;
    QTest::newRow("linear at b") << "linear" << a << b << black << white << 1.0 << 255 << 0u << QPoint(8, 0) << 0xffffffffu;
    QTest::newRow("linear past b") << "linear" << a << b << black << white << 1.0 << 255 << 0u << QPoint(9, 3) << 0xffffffffu;
    // The centre 3.5 lies one pixel before a on a line of length 2, so t = -0.5 is clamped to 0
    // and the pixel takes the start colour.
    QTest::newRow("linear before a") << "linear" << QPointF(4.5, 0.5) << QPointF(6.5, 0.5) << black << white << 1.0 << 255 << 0u << QPoint(3, 0) << 0xff000000u;

    // Rings of radius L = 3 around (4.5, 2.5).
    const QPointF centre(4.5, 2.5), rim(7.5, 2.5);
    QTest::newRow("radial at a") << "radial" << centre << rim << black << white << 1.0 << 255 << 0u << QPoint(4, 2) << 0xff000000u;
    QTest::newRow("radial at L") << "radial" << centre << rim << black << white << 1.0 << 255 << 0u << QPoint(7, 2) << 0xffffffffu;
    QTest::newRow("radial at L, other side") << "radial" << centre << rim << black << white << 1.0 << 255 << 0u << QPoint(1, 2) << 0xffffffffu;
    // The centre (0.5, 0.5) is sqrt(16 + 4), about 4.47, from the middle. That is past the radius
    // of 3, so t is clamped to 1.
    QTest::newRow("radial beyond L") << "radial" << centre << rim << black << white << 1.0 << 255 << 0u << QPoint(0, 0) << 0xffffffffu;
    // Two pixels above the centre: 2/3 of 255 is 170 = 0xaa.
    QTest::newRow("radial 2/3 straight up") << "radial" << centre << rim << black << white << 1.0 << 255 << 0u << QPoint(4, 0) << 0xffaaaaaau;
    // The offset (2, -1) has length 2.236; divided by 3 and multiplied by 255 this is about
    // 190.07, so 190 = 0xbe.
    QTest::newRow("radial diagonal") << "radial" << centre << rim << black << white << 1.0 << 255 << 0u << QPoint(6, 1) << 0xffbebebeu;

    // Mirrored about a = (4.5, 0.5) with L = 2.
    const QPointF mirror(4.5, 0.5), end(6.5, 0.5);
    QTest::newRow("reflected at a") << "reflected" << mirror << end << black << white << 1.0 << 255 << 0u << QPoint(4, 0) << 0xff000000u;
    QTest::newRow("reflected half way") << "reflected" << mirror << end << black << white << 1.0 << 255 << 0u << QPoint(5, 0) << 0xff808080u;
    // On the far side of a the projection is -0.5, and a reflected gradient uses its absolute
    // value. A linear one would clamp to black here.
    QTest::newRow("reflected half way back") << "reflected" << mirror << end << black << white << 1.0 << 255 << 0u << QPoint(3, 0) << 0xff808080u;
    QTest::newRow("reflected at b") << "reflected" << mirror << end << black << white << 1.0 << 255 << 0u << QPoint(6, 0) << 0xffffffffu;
    QTest::newRow("reflected at mirrored b") << "reflected" << mirror << end << black << white << 1.0 << 255 << 0u << QPoint(2, 0) << 0xffffffffu;

    // The selection weighs alpha; colours mix unpremultiplied; the result lies over the pixel.
    QTest::newRow("half selected") << "linear" << a << b << red << red << 1.0 << 128 << 0u << QPoint(4, 0) << 0x80800000u;
    // The fill covers 128/255 of the pixel, so blue keeps 255 - 128 = 127 = 0x7f and the alpha
    // adds up to 255 again.
    QTest::newRow("half selected over blue") << "linear" << a << b << red << red << 1.0 << 128 << 0xff0000ffu << QPoint(4, 0) << 0xff80007fu;
    QTest::newRow("unselected keeps blue") << "linear" << a << b << red << red << 1.0 << 0 << 0xff0000ffu << QPoint(4, 0) << 0xff0000ffu;
    QTest::newRow("opacity one half") << "linear" << a << b << white << white << 0.5 << 255 << 0u << QPoint(4, 0) << 0x80808080u;
    QTest::newRow("opacity above 1 clamps") << "linear" << a << b << white << white << 7.0 << 255 << 0u << QPoint(4, 0) << 0xffffffffu;
    // Half way, both alpha and grey are one half, so the premultiplied grey is 255 * 0.5 * 0.5 =
    // 63.75, rounded to 0x40. Mixing premultiplied colours would give 0x80 instead.
    QTest::newRow("transparent to white, unpremultiplied") << "linear" << a << b << QColor(0, 0, 0, 0) << white << 1.0 << 255 << 0u << QPoint(4, 0) << 0x80404040u;
    // t = 2/8 mixes red 191.25 and blue 63.75. The coverage is 200/255 * 0.7 * 77/255, about
    // 0.166. That leaves red 31.7, blue 10.6 and 212.7 of the old green: 0x20, 0x0b and 0xd5.
    QTest::newRow("all at once") << "linear" << a << b << QColor(255, 0, 0, 200) << QColor(0, 0, 255, 200) << 0.7 << 77
                                 << 0xff00ff00u << QPoint(2, 1) << 0xff20d50bu;
}

void GradientTest::pixelTable()
{
    QFETCH(QString, type);
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    QFETCH(QColor, from);
    QFETCH(QColor, to);
    QFETCH(double, opacity);
    QFETCH(int, selected);
    QFETCH(QRgb, destination);
    QFETCH(QPoint, pixel);
    QFETCH(QRgb, expected);

    Document doc;
    setUp(doc, destination);
    // With 255 the document keeps no selection at all, so these rows cover the fill without a
    // mask.
    if (selected != 255) {
        // The rest of the mask is 255, so reading the weight from a wrong position would show up
        // as a fully painted pixel.
        QImage selection = Canvas::filledMask(kCanvas, 255);
        selection.scanLine(pixel.y())[pixel.x()] = uchar(selected);
        DocumentTestAccess::selection(doc) = selection;
    }
    // Attached after the setup, so that it records the signals of the fill alone.
    SignalRecorder rec(&doc);
    QVERIFY(doc.fillGradient(a, b, from, to, type, opacity));
    QCOMPARE(hex(pixelAt(*doc.layerById("paint"), pixel.x(), pixel.y())), hex(expected));
    QCOMPARE(doc.undoText(), QStringLiteral("グラデーション"));
    // Exactly one repaint is expected, and it covers the whole canvas whichever pixel the row
    // looks at.
    QCOMPARE(rec.argumentsOf("pixelsChanged"), QList<QVariantList>{{QRect(QPoint(0, 0), kCanvas)}});
    QVERIFY(rec.textsOf("notice").isEmpty());
}

void GradientTest::refusals_data()
{
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("opacity");

    // The drag is sqrt(0.36 + 0.49), about 0.92 pixels long, just under the limit of one.
    QTest::newRow("drag below one pixel") << QPointF(2, 2) << QPointF(2.6, 2.7) << "linear" << 1.0;
    QTest::newRow("no drag") << QPointF(2, 2) << QPointF(2, 2) << "radial" << 1.0;
    // Type names are matched with their case, so this is as unknown as "angle".
    QTest::newRow("capital Linear") << QPointF(0, 0) << QPointF(8, 0) << "Linear" << 1.0;
    QTest::newRow("unknown type") << QPointF(0, 0) << QPointF(8, 0) << "angle" << 1.0;
    QTest::newRow("empty type") << QPointF(0, 0) << QPointF(8, 0) << "" << 1.0;
    QTest::newRow("start not a number") << QPointF(qQNaN(), 0) << QPointF(8, 0) << "linear" << 1.0;
    QTest::newRow("end infinitely far") << QPointF(0, 0) << QPointF(qInf(), 0) << "linear" << 1.0;
    QTest::newRow("opacity not a number") << QPointF(0, 0) << QPointF(8, 0) << "linear" << qQNaN();
}

void GradientTest::refusals()
{
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    QFETCH(QString, type);
    QFETCH(double, opacity);

    Document doc;
    setUp(doc, 0xff123456u);
    const QImage before = doc.layerById("paint")->image;
    // The revision is checked beside the undo count, because a change could raise it without
    // leaving an undo entry.
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    QVERIFY(!doc.fillGradient(a, b, Qt::black, Qt::white, type, opacity));
    QVERIFY(rec.names().isEmpty()); // no notice, no signal at all
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.currentRevision(), revision);
    QCOMPARE(doc.layerById("paint")->image, before);
}

void GradientTest::growsLayerToCanvasInOneUndoStep()
{
    // A small layer reaching past the right edge grows to the union of its rectangle and the
    // canvas; only the canvas part is painted, the part beside it keeps its pixels.
    Document doc;
    doc.newDocument(kCanvas.width(), kCanvas.height());
    // The layer covers columns 8 to 11 and rows 1 to 2, so two of its columns hang over the right
    // edge. The union with the 10 x 4 canvas is therefore 12 x 4 at (0, 0).
    Layer small = pixelLayer(QStringLiteral("small"), QSize(4, 2), QColor(0, 0, 255), 8, 1);
    DocumentTestAccess::layers(doc) = {small};
    DocumentTestAccess::activeId(doc) = small.id;
    doc.rebuildLayerRows();

    // Both ends have the same colour, so the expected pixels depend on neither the position nor
    // the shape. The omitted opacity has to default to 1 for the values below.
    QVERIFY(doc.fillGradient(QPointF(0.5, 0.5), QPointF(8.5, 0.5), QColor(255, 0, 0, 128), QColor(255, 0, 0, 128)));
    const Layer *grown = doc.layerById("small");
    QCOMPARE(QRect(grown->x, grown->y, grown->image.width(), grown->image.height()), QRect(0, 0, 12, 4));
    // Half-transparent red over nothing, and over the old blue.
    QCOMPARE(hex(pixelAt(*grown, 0, 0)), hex(0x80800000u));
    QCOMPARE(hex(pixelAt(*grown, 9, 2)), hex(0xff80007fu));
    QCOMPARE(hex(pixelAt(*grown, 10, 1)), hex(0xff0000ffu)); // beside the canvas: untouched
    QCOMPARE(doc.undoCount(), 1);

    doc.undo();
    // The layer is looked up again, since the earlier pointer into the list may not outlast the
    // undo. Position, size and pixels must all return together.
    const Layer *restored = doc.layerById("small");
    QCOMPARE(QRect(restored->x, restored->y, restored->image.width(), restored->image.height()), QRect(8, 1, 4, 2));
    QCOMPARE(restored->image, small.image);
}

void GradientTest::liveLayerBecomesPixels()
{
    // Painting a gradient on a text layer turns it into pixels first; the change of kind reaches
    // the layer rows and the active layer's description.
    Document doc;
    setUp(doc, 0u);
    Layer text = pixelLayer(QStringLiteral("t"), QSize(4, 4), Qt::transparent, 2, 0);
    text.meta = QJsonObject{{"kind", "text"}, {"text", "あ"}, {"size", 12}};
    DocumentTestAccess::layers(doc).append(text);
    DocumentTestAccess::activeId(doc) = text.id;
    doc.rebuildLayerRows();
    SignalRecorder rec(&doc);
    QVERIFY(doc.fillGradient(QPointF(0, 0), QPointF(9, 0), Qt::black, Qt::white, "linear", 1.0));
    QVERIFY(!doc.layerById("t")->meta.contains("kind"));
    // A missing "kind" reads as an empty string, so this checks that the description has lost the
    // key's value too.
    QCOMPARE(doc.active().value("kind").toString(), QString());
    QVERIFY(rec.count("structureChanged") >= 1);
    QCOMPARE(rec.textsOf("notice"), QStringList{QStringLiteral("「t」を画像（ラスタライズ）にしました")});
    // One undo must bring the text layer back, so the conversion may not sit in an entry of its
    // own below the fill.
    doc.undo();
    QCOMPARE(doc.layerById("t")->meta.value("kind").toString(), QStringLiteral("text"));
}

void GradientTest::bandsMatchOneThread_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("feathered");
    QTest::newRow("linear") << int(Canvas::GradientShape::Linear) << false;
    QTest::newRow("radial, feathered selection") << int(Canvas::GradientShape::Radial) << true;
    QTest::newRow("reflected, feathered selection") << int(Canvas::GradientShape::Reflected) << true;
}

void GradientTest::bandsMatchOneThread()
{
    QFETCH(int, shape);
    QFETCH(bool, feathered);

    // A layer larger than the canvas and offset from it, over translucent noise.
    const QSize canvas(613, 389);
    // Stays null for the linear row, which stands for no selection.
    QImage mask;
    if (feathered) {
        QPainterPath ellipse;
        ellipse.addEllipse(QRectF(90, 40, 420, 300));
        // The blur leaves bytes between 0 and 255 along the edge of the ellipse, so partial
        // weights are compared too and not just painted or unpainted pixels.
        mask = Canvas::blurMask(Canvas::pathToMask(canvas, ellipse, true), 12);
    }
    Canvas::GradientFill fill;
    fill.a = QPointF(101.3, 77.9);
    fill.b = QPointF(477.2, 301.6);
    fill.from = qRgba(250, 30, 90, 230);
    fill.to = qRgba(10, 200, 120, 40);
    fill.shape = Canvas::GradientShape(shape);
    fill.opacity = 0.85;
    // Placed at (-31, -13), the picture overlaps the canvas in its columns 31 to 643 and rows 13
    // to 401. A margin on all four sides lies outside it.
    const QImage base = noise(QSize(700, 420), 7);
    const QPoint offset(-31, -13);

    QThreadPool *pool = QThreadPool::globalInstance();
    // The pool belongs to the whole process, so its size is remembered and put back after the
    // second painting.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QImage serial = base.copy();
    Canvas::paintGradient(serial, offset, canvas, mask, fill);
    // At least four threads, so that the rows can be shared out even on a machine where the pool's
    // default is one.
    pool->setMaxThreadCount(std::max(threads, 4));
    QImage banded = base.copy();
    Canvas::paintGradient(banded, offset, canvas, mask, fill);
    // Restored before the checks, because a failing QVERIFY returns from the function and would
    // leave the pool changed for later tests.
    pool->setMaxThreadCount(threads);

    // Without this, two paintings that both did nothing would count as equal.
    QVERIFY(serial != base);
    QVERIFY(serial == banded);
}

void GradientTest::everyInstructionSetMatchesDefinition_data()
{
    // The number goes into the row setup as it is and is also cast to GradientShape, so 0, 1 and 2
    // must mean linear, radial and reflected in both.
    QTest::addColumn<int>("shape");
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::addColumn<QRgb>("from");
    QTest::addColumn<QRgb>("to");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<bool>("masked");

    // Whole-pixel geometry and full colours put many values exactly half way between two whole
    // numbers, where a value computed another way would round differently.
    QTest::newRow("linear, half steps") << 0 << QPointF(0.5, 0.5) << QPointF(256.5, 0.5) << qRgba(0, 0, 0, 255)
                                        << qRgba(255, 255, 255, 255) << 1.0 << true;
    QTest::newRow("radial, half steps") << 1 << QPointF(64.5, 32.5) << QPointF(64.5, 96.5) << qRgba(0, 0, 0, 0)
                                        << qRgba(255, 255, 255, 255) << 1.0 << true;
    // With a length of 10, pixel 105 lies 5 along: t = 0.5 and red and blue both come to 127.5.
    // The opacity of one half adds a further halving.
    QTest::newRow("reflected, half steps") << 2 << QPointF(100.5, 0.5) << QPointF(110.5, 0.5)
                                           << qRgba(255, 0, 0, 255) << qRgba(0, 0, 255, 255) << 0.5 << true;
    QTest::newRow("linear, slanted, translucent") << 0 << QPointF(13.37, -4.2) << QPointF(190.1, 77.7)
                                                  << qRgba(250, 30, 90, 230) << qRgba(10, 200, 120, 40) << 0.85 << true;
    QTest::newRow("radial, off-centre") << 1 << QPointF(-20.3, 50.6) << QPointF(140.9, 12.25)
                                        << qRgba(12, 34, 56, 78) << qRgba(200, 150, 100, 250) << 0.6 << true;
    // Without a mask, with both ends inside the picture: the runs before a and beyond b take the
    // colour of the end, opaque or translucent.
    QTest::newRow("linear, opaque ends, no mask") << 0 << QPointF(60.5, 10.5) << QPointF(180.5, 30.5)
                                                  << qRgba(255, 0, 0, 255) << qRgba(0, 0, 255, 255) << 1.0 << false;
    // The line runs from right to left, so dx is negative and the start colour fills the
    // right-hand side.
    QTest::newRow("linear, translucent ends, no mask") << 0 << QPointF(200.2, 40.7) << QPointF(70.1, 5.3)
                                                       << qRgba(30, 200, 10, 100) << qRgba(250, 250, 0, 180) << 0.7
                                                       << false;
    QTest::newRow("radial, half opacity, no mask") << 1 << QPointF(130.5, 30.5) << QPointF(150.5, 30.5)
                                                   << qRgba(0, 0, 0, 255) << qRgba(255, 255, 255, 255) << 0.5 << false;
    QTest::newRow("reflected, no mask") << 2 << QPointF(131.5, 20.5) << QPointF(141.5, 25.5)
                                        << qRgba(40, 80, 120, 255) << qRgba(200, 100, 0, 90) << 1.0 << false;
}

// Builds the expected picture pixel by pixel with gradientPixel, then paints the same gradient
// through paintGradient once per instruction set and demands identical bytes. The fill is
// described twice, as a GradientRowSetup and as a GradientFill, and the two must stay in step.
void GradientTest::everyInstructionSetMatchesDefinition()
{
    QFETCH(int, shape);
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    QFETCH(QRgb, from);
    QFETCH(QRgb, to);
    QFETCH(double, opacity);
    QFETCH(bool, masked);

    // Each pixel of a 263 × 61 picture (not a multiple of any vector width) painted through the
    // row kernel of every instruction set this machine runs must be the pixel of the definition.
    const QSize canvas(263, 61);
    const QImage base = noise(canvas, 11);
    QImage mask;
    if (masked) {
        mask = QImage(canvas, QImage::Format_Grayscale8);
        // The top 20 rows are fully selected, which gives long runs of full weight. Below them the
        // weight changes with each pixel, for example (10 * 7 + 20 * 3) % 256 = 130 at (10, 20).
        // As 7 is odd and a row is longer than 256 pixels, each of these rows holds every byte
        // value.
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                mask.scanLine(y)[x] = uchar(y < 20 ? 255 : (x * 7 + y * 3) % 256);
    }

    Canvas::GradientRowSetup setup;
    setup.shape = shape;
    setup.ax = a.x();
    setup.ay = a.y();
    setup.dx = b.x() - a.x();
    setup.dy = b.y() - a.y();
    setup.lengthSquared = setup.dx * setup.dx + setup.dy * setup.dy;
    setup.length = std::sqrt(setup.lengthSquared);
    setup.opacity = opacity;
    // Both arrays list alpha first, then red, green and blue. The loop below pairs them by index,
    // so a change of order must be made in both and match what gradientPixel expects.
    const int f[4] = {qAlpha(from), qRed(from), qGreen(from), qBlue(from)};
    const int e[4] = {qAlpha(to), qRed(to), qGreen(to), qBlue(to)};
    for (int c = 0; c < 4; ++c) {
        setup.from[c] = f[c];
        // May be negative: red going from 250 to 10 gives -240.
        setup.delta[c] = e[c] - f[c];
    }
    QImage expected = base.copy();
    for (int y = 0; y < canvas.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(expected.scanLine(y));
        // The column goes in as a plain index, while the row goes in as the distance of its centre
        // from a. The old pixel is read as the destination before the result replaces it.
        for (int x = 0; x < canvas.width(); ++x)
            row[x] = Canvas::gradientPixel(setup, row[x], masked ? mask.constScanLine(y)[x] : 255, x, y + 0.5 - a.y());
    }

    Canvas::GradientFill fill;
    fill.a = a;
    fill.b = b;
    fill.from = from;
    fill.to = to;
    fill.shape = Canvas::GradientShape(shape);
    fill.opacity = opacity;
    // Lists the targets that were both compiled in and are supported by this processor, so the
    // number of rounds differs between machines.
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // An empty list would skip the loop and let the test pass without comparing anything.
    QVERIFY(!targets.empty());
    for (const int64_t target : targets) {
        // Limits Highway's dynamic dispatch to this one target, so the next paintGradient call
        // runs its kernel.
        hwy::SetSupportedTargetsForTest(target);
        // A fresh copy for each target, because the gradient is laid over what the image already
        // holds.
        QImage painted = base.copy();
        Canvas::paintGradient(painted, QPoint(0, 0), canvas, mask, fill);
        for (int y = 0; y < canvas.height(); ++y) {
            const auto *got = reinterpret_cast<const QRgb *>(painted.constScanLine(y));
            const auto *want = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
            for (int x = 0; x < canvas.width(); ++x) {
                if (got[x] != want[x]) {
                    // QFAIL returns at once, so the limit has to be lifted first or later tests
                    // would stay tied to this target. Zero restores the normal detection.
                    hwy::SetSupportedTargetsForTest(0);
                    QFAIL(qPrintable(QStringLiteral("%1: pixel (%2, %3) is %4, not %5")
                                         .arg(QString::fromLatin1(hwy::TargetName(target)))
                                         .arg(x)
                                         .arg(y)
                                         .arg(hex(got[x]), hex(want[x]))));
                }
            }
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

QTEST_MAIN(GradientTest)
#include "tst_gradient.moc"

// The canvas view's settings, view transform and cached composite: setter clamping and signals,
// fit and zoom limits, the mapping p = c * zoom + pan, wheel and centring, partial refreshes that
// match a full render byte for byte, the AI-mask tint, and re-fitting on a canvas-size change.
#include "document/document.h"
#include "io/softproof.h"
#include "support/documentaccess.h"
#include "support/proofprofiles.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"
#include "viewaccess.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using Canvas::CanvasView;
using Canvas::CanvasViewTestAccess;
using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::pixelLayer;

namespace {

// NaN compares unequal even to itself, so a stored NaN would fail its QCOMPARE. The rows that
// write it expect the value the view held before.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity is kept apart from large finite numbers: the rows show that 150 is clamped to 100 for
// stabilization, while infinity is refused and leaves the old value.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A layer with a different colour in every pixel, so misplaced rows or columns show.
Layer noiseLayer(const QString &id, const QSize &size, int seed, int x = 0, int y = 0)
{
    // The transparent fill is only a starting point, since the loops below overwrite each pixel.
    // The layer supplies the format, the id and the offset, and the cast to QRgb relies on 32 bits
    // per pixel.
    Layer layer = pixelLayer(id, size, Qt::transparent, x, y);
    for (int row = 0; row < size.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(layer.image.scanLine(row));
        for (int col = 0; col < size.width(); ++col) {
            // Alpha varies too, so blending with the layers below matters. With seed 1 the pixel
            // (0, 0) gets 31 and (1, 0) gets 38; the remainder keeps the value in 0 to 255.
            const int a = (col * 7 + row * 3 + seed * 31) % 256;
            // The colour is premultiplied before it is stored, because writing through scanLine
            // bypasses any conversion QImage would do. Another seed shifts red, blue and alpha,
            // which is how later tests make a replacement layer that differs from the first.
            line[col] = qPremultiply(qRgba((col * 13 + seed) % 256, (row * 11) % 256, (col + row + seed) % 256, a));
        }
    }
    return layer;
}

// Fills the document by plain assignment through the test access, so nothing is announced here.
// Callers either attach the view afterwards, which renders the content, or emit the document's
// signal themselves.
void setLayers(Document &doc, const QSize &size, const QList<Layer> &layers, const QString &active = QString())
{
    DocumentTestAccess::size(doc) = size;
    DocumentTestAccess::layers(doc) = layers;
    // The && binds tighter than the conditional, so the last layer becomes active only when no id
    // was passed and there is a layer to take it from. An empty list leaves the id empty.
    DocumentTestAccess::activeId(doc) = active.isEmpty() && !layers.isEmpty() ? layers.last().id : active;
}

} // namespace

// QtTest runs the private slots in the order they are declared and calls a slot ending in _data
// first to supply the rows of its test. Each test builds its own view, and tests with a document
// on the stack declare it before the view, so the view is destroyed first.
class CanvasViewTest : public QObject {
    Q_OBJECT

private slots:
    void setters_data();
    void setters();
    void fit_data();
    void fit();
    void zoomLimits_data();
    void zoomLimits();
    void zoomKeepsPointInPlace_data();
    void zoomKeepsPointInPlace();
    void centerOn();
    void wheel();
    void resizeRefitsUntilUserZooms();
    void attachAndDetach();
    void destroyedDocument();
    void partialRefreshMatchesFullRender();
    void proofingRoutesRenders();
    void refreshRectangles_data();
    void refreshRectangles();
    void aiMaskTint();
    void selectionOutline();
    void canvasSizeChangeRefits();
    void zoomCacheSizes_data();
    void zoomCacheSizes();
    void zoomCacheIncrementalUpdate();

private:
    // Lives as long as the test object, so it is in place before the first test and goes away
    // after the last one.
    TestSupport::TempEnvironment m_env;
};

// Each row is applied to a fresh view, so the rows for "same" and for refused values depend on the
// defaults: brush size 24, hardness 0.8, colour black, gradient "linear" and so on. Changing a
// default in the view means changing these rows.
void CanvasViewTest::setters_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("read");
    QTest::addColumn<int>("notified");

    // Out-of-range numbers are clamped, not refused: 0.5 becomes the minimum 1, which differs from
    // the default 24, so one signal is due.
    QTest::newRow("brush size below") << "brushSize" << QVariant(0.5) << QVariant(1.0) << 1;
    QTest::newRow("brush size above") << "brushSize" << QVariant(5000.0) << QVariant(2000.0) << 1;
    QTest::newRow("brush size same") << "brushSize" << QVariant(24.0) << QVariant(24.0) << 0;
    // NaN cannot be clamped meaningfully, so the write is dropped: the default 24 stays and
    // nothing is emitted.
    QTest::newRow("brush size NaN") << "brushSize" << QVariant(kNaN) << QVariant(24.0) << 0;
    QTest::newRow("hardness above") << "hardness" << QVariant(2.0) << QVariant(1.0) << 1;
    QTest::newRow("hardness same") << "hardness" << QVariant(0.8) << QVariant(0.8) << 0;
    // The lower limit is 0.01, not 0, so writing zero still leaves a brush opacity above nothing.
    QTest::newRow("opacity below") << "brushOpacity" << QVariant(0.0) << QVariant(0.01) << 1;
    QTest::newRow("tolerance below") << "tolerance" << QVariant(-5) << QVariant(0) << 1;
    QTest::newRow("tolerance above") << "tolerance" << QVariant(300) << QVariant(255) << 1;
    QTest::newRow("colour") << "color" << QVariant(QColor(Qt::red)) << QVariant(QColor(Qt::red)) << 1;
    QTest::newRow("colour same") << "color" << QVariant(QColor(Qt::black)) << QVariant(QColor(Qt::black)) << 0;
    QTest::newRow("second colour") << "secondColor" << QVariant(QColor(Qt::blue)) << QVariant(QColor(Qt::blue)) << 1;
    QTest::newRow("gradient radial") << "gradientType" << QVariant("radial") << QVariant("radial") << 1;
    // An unknown name leaves the current value in place and emits nothing; it is not replaced by a
    // fallback that would count as a change.
    QTest::newRow("gradient unknown") << "gradientType" << QVariant("conic") << QVariant("linear") << 0;
    QTest::newRow("tone range") << "toneRange" << QVariant("shadows") << QVariant("shadows") << 1;
    // Names are matched with case: "Shadows" is refused although "shadows" in the row above is
    // accepted.
    QTest::newRow("tone range unknown") << "toneRange" << QVariant("Shadows") << QVariant("midtones") << 0;
    QTest::newRow("sponge") << "spongeMode" << QVariant("desaturate") << QVariant("desaturate") << 1;
    QTest::newRow("sponge unknown") << "spongeMode" << QVariant("boost") << QVariant("saturate") << 0;
    QTest::newRow("liquify mode") << "liquifyMode" << QVariant("twirl-ccw") << QVariant("twirl-ccw") << 1;
    QTest::newRow("liquify mode unknown") << "liquifyMode" << QVariant("melt") << QVariant("push") << 0;
    QTest::newRow("stabilization above") << "stabilization" << QVariant(150.0) << QVariant(100.0) << 1;
    // Stabilization, like tiltBrush and pressureGamma, emits on an accepted write even if the
    // value is the same. A refused write, as in the NaN and infinity rows, still emits nothing.
    QTest::newRow("stabilization same still notifies") << "stabilization" << QVariant(0.0) << QVariant(0.0) << 1;
    QTest::newRow("stabilization NaN") << "stabilization" << QVariant(kNaN) << QVariant(0.0) << 0;
    QTest::newRow("stabilization infinite") << "stabilization" << QVariant(kInf) << QVariant(0.0) << 0;
    QTest::newRow("gamma below") << "pressureGamma" << QVariant(0.1) << QVariant(0.2) << 1;
    // The finite value 0.1 is raised to 0.2 in the row above, but infinity is not lowered to an
    // upper limit: the default 1 stays.
    QTest::newRow("gamma infinite") << "pressureGamma" << QVariant(kInf) << QVariant(1.0) << 0;
    QTest::newRow("tilt same still notifies") << "tiltBrush" << QVariant(false) << QVariant(false) << 1;
    QTest::newRow("edit mask") << "editMask" << QVariant(true) << QVariant(true) << 1;
    QTest::newRow("sample all same") << "sampleAll" << QVariant(true) << QVariant(true) << 0;
    QTest::newRow("snapping") << "snapping" << QVariant(false) << QVariant(false) << 1;
    QTest::newRow("pressure size") << "pressureSize" << QVariant(true) << QVariant(true) << 1;
    QTest::newRow("pressure opacity") << "pressureOpacity" << QVariant(true) << QVariant(true) << 1;
    QTest::newRow("tool same") << "tool" << QVariant("brush") << QVariant("brush") << 0;
    // The tool takes any string, unlike the mode properties above, which accept only names they
    // know.
    QTest::newRow("any tool name") << "tool" << QVariant("spray") << QVariant("spray") << 1;
}

void CanvasViewTest::setters()
{
    QFETCH(QString, property);
    QFETCH(QVariant, written);
    QFETCH(QVariant, read);
    QFETCH(int, notified);
    CanvasView view;
    QSignalSpy settings(&view, &CanvasView::settingsChanged);
    // setProperty returns true only for a declared property; a misspelt name would create a
    // dynamic property and return false. It says nothing about acceptance, so the NaN rows pass
    // here too and are judged by the value read back.
    QVERIFY(view.setProperty(property.toUtf8().constData(), written));
    QCOMPARE(view.property(property.toUtf8().constData()), read);
    QCOMPARE(settings.count(), notified);
    // A second write of the value read back changes nothing for the "when changed" setters.
    const bool everyWrite = property == QLatin1String("stabilization") || property == QLatin1String("pressureGamma")
                            || property == QLatin1String("tiltBrush");
    // Drops the signals of the first write, so the last count covers the second write alone.
    settings.clear();
    view.setProperty(property.toUtf8().constData(), read);
    QCOMPARE(settings.count(), everyWrite ? 1 : 0);
}

void CanvasViewTest::fit_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QSizeF>("item");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("pan");
    // Fit leaves 20 item pixels on each side and takes the smaller ratio: 960 / 1920 = 0.5 against
    // 560 / 1080 = 0.518. The scaled canvas is 960 by 540, so the pan is (1000 - 960) / 2 = 20 and
    // (600 - 540) / 2 = 30.
    QTest::newRow("wide canvas") << QSize(1920, 1080) << QSizeF(1000, 600) << 0.5 << QPointF(20, 30);
    // Here the height decides: 400 / 400 = 1 is smaller than 260 / 100 = 2.6. The spare width is
    // split evenly, (300 - 100) / 2 = 100.
    QTest::newRow("tall canvas") << QSize(100, 400) << QSizeF(300, 440) << 1.0 << QPointF(100, 20);
    // The smaller ratio would be 760 / 10 = 76, which is capped at 32. The pan is worked out from
    // the capped zoom: (1000 - 320) / 2 = 340 and (800 - 320) / 2 = 240.
    QTest::newRow("tiny canvas, limit 32") << QSize(10, 10) << QSizeF(1000, 800) << 32.0 << QPointF(340, 240);
    // The width gives 60 / 6000 = 0.01, right at the lower limit. The canvas is then 1 item pixel
    // high, so the vertical pan is (100 - 1) / 2 = 49.5; pans are not rounded to whole pixels.
    QTest::newRow("long canvas, limit 0.01") << QSize(6000, 100) << QSizeF(100, 100) << 0.01 << QPointF(20, 49.5);
}

void CanvasViewTest::fit()
{
    QFETCH(QSize, canvas);
    QFETCH(QSizeF, item);
    QFETCH(double, zoom);
    QFETCH(QPointF, pan);
    Document doc;
    // The layer is only 4 by 4, far smaller than the canvas, so the expected values hold only if
    // fit uses the document's size and not the extent of its layers.
    setLayers(doc, canvas, {pixelLayer(QStringLiteral("bg"), QSize(4, 4), Qt::white)});
    CanvasView view;
    view.setDocument(&doc);
    // No call to fit is needed: a view whose zoom the user has not touched refits itself when its
    // size changes.
    view.setSize(item);
    QCOMPARE(view.currentZoom(), zoom);
    QCOMPARE(view.currentPanOffset(), pan);
    // The canvas is centred: equal margins on opposite sides.
    const QPointF farCorner = view.toItem(QPointF(canvas.width(), canvas.height()));
    QCOMPARE(item.width() - farCorner.x(), pan.x());
    QCOMPARE(item.height() - farCorner.y(), pan.y());

    // An item under 10 pixels on a side leaves the view alone.
    view.setZoom(2);
    // The spy is created after setZoom, whose own signal must not count. That call also ended
    // automatic fitting, so the resize to a width of 9 leaves the zoom alone, and the explicit fit
    // then has to give up by itself.
    QSignalSpy viewChanged(&view, &CanvasView::viewChanged);
    view.setSize(QSizeF(9, 500));
    view.fit();
    QCOMPARE(viewChanged.count(), 0);
    QCOMPARE(view.currentZoom(), 2.0);
}

void CanvasViewTest::zoomLimits_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<double>("argument");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("notified");
    // zoomBy multiplies the current zoom, which is 1 in a fresh view, so the request is 1000 and
    // the result is the upper limit 32.
    QTest::newRow("zoomBy 1000") << "zoomBy" << 1000.0 << 32.0 << 1;
    QTest::newRow("zoomBy 1.25") << "zoomBy" << 1.25 << 1.25 << 1;
    QTest::newRow("setZoom 0") << "setZoom" << 0.0 << 0.01 << 1;
    QTest::newRow("setZoom -3") << "setZoom" << -3.0 << 0.01 << 1;
    QTest::newRow("setZoom NaN") << "setZoom" << kNaN << 1.0 << 0;
    QTest::newRow("setZoom same") << "setZoom" << 1.0 << 1.0 << 0;
    // A difference below 1e-9 counts as no change. QCOMPARE allows doubles a relative error of
    // about 1e-12, so it would still notice if 1.0000000005 had been stored.
    QTest::newRow("setZoom within 1e-9") << "setZoom" << 1.0 + 5e-10 << 1.0 << 0;
    // actualSize takes no argument, so the 0 only fills the column. The zoom is 1 already, and the
    // call therefore counts as no change.
    QTest::newRow("actualSize at 1") << "actualSize" << 0.0 << 1.0 << 0;
}

void CanvasViewTest::zoomLimits()
{
    QFETCH(QString, call);
    QFETCH(double, argument);
    QFETCH(double, zoom);
    QFETCH(int, notified);
    CanvasView view; // the zoom needs no document
    view.setSize(QSizeF(400, 300));
    QSignalSpy viewChanged(&view, &CanvasView::viewChanged);
    if (call == QLatin1String("zoomBy"))
        view.zoomBy(argument);
    else if (call == QLatin1String("setZoom"))
        view.setZoom(argument);
    else
        view.actualSize();
    QCOMPARE(view.currentZoom(), zoom);
    QCOMPARE(viewChanged.count(), notified);
    // Automatic fitting ends exactly when the zoom really changed. A refused or unchanged value
    // leaves it on, so such a call does not stop later resizes from refitting.
    QCOMPARE(CanvasViewTestAccess::autoFit(view), notified == 0);
}

void CanvasViewTest::zoomKeepsPointInPlace_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("pan");
    QTest::addColumn<double>("requested");
    QTest::newRow("in") << 0.5 << QPointF(20, 30) << 0.6;
    QTest::newRow("out") << 3.0 << QPointF(-400, -120) << 0.25;
    // The request lies below the minimum, so the zoom ends at 0.01. The pan must follow the
    // clamped zoom; computed from 0.001 it would move the centre point.
    QTest::newRow("to the limit") << 0.02 << QPointF(190, 140) << 0.001;
}

void CanvasViewTest::zoomKeepsPointInPlace()
{
    QFETCH(double, zoom);
    QFETCH(QPointF, pan);
    QFETCH(double, requested);
    CanvasView view;
    view.setSize(QSizeF(400, 300));
    // Sets zoom and pan directly, so the test starts from a known transform instead of one chosen
    // by fit.
    CanvasViewTestAccess::setView(view, zoom, pan);
    // p = c * zoom + pan and back.
    const QPointF c(37.5, -12.25);
    // In the first row p = (37.5 * 0.5 + 20, -12.25 * 0.5 + 30) = (38.75, 23.875). The negative
    // coordinate shows that the mapping does not clamp to the canvas.
    const QPointF p = view.toItem(c);
    QCOMPARE(p, QPointF(c.x() * zoom + pan.x(), c.y() * zoom + pan.y()));
    QCOMPARE(view.toCanvas(p), c);
    // setZoom zooms about the item centre: the canvas point there stays there.
    const QPointF centre(200, 150);
    // Must be read before the zoom changes. In the first row it is ((200 - 20) / 0.5, (150 - 30) /
    // 0.5) = (360, 240); at zoom 0.6 the pan has to become (-16, 6) to keep it at the centre.
    const QPointF under = view.toCanvas(centre);
    view.setZoom(requested);
    QCOMPARE(view.currentZoom(), std::max(requested, 0.01));
    // Mapping back and forth divides and multiplies, so the points are compared by distance with a
    // small tolerance and not for equality.
    QVERIFY(QLineF(view.toItem(under), centre).length() < 1e-9);
}

void CanvasViewTest::centerOn()
{
    Document doc;
    setLayers(doc, QSize(300, 200), {pixelLayer(QStringLiteral("bg"), QSize(300, 200), Qt::white)});
    CanvasView view;
    view.setSize(QSizeF(400, 300));
    view.setDocument(&doc);
    view.setZoom(2);
    QSignalSpy viewChanged(&view, &CanvasView::viewChanged);
    view.centerOn(-50, 99999); // clamped to (0, 200)
    // From p = c * zoom + pan, the pan is the item centre minus the clamped point times the zoom:
    // 200 - 0 * 2 = 200 and 150 - 200 * 2 = -250.
    QCOMPARE(view.currentPanOffset(), QPointF(200, 150 - 400));
    QCOMPARE(view.toItem(QPointF(0, 200)), QPointF(200, 150));
    QCOMPARE(viewChanged.count(), 1);
    QVERIFY(!CanvasViewTestAccess::autoFit(view));
    // One coordinate that is not finite is enough to drop the whole call, so neither of these two
    // calls adds a signal. Infinity is not clamped to the canvas edge the way 99999 is.
    view.centerOn(kNaN, 10);
    view.centerOn(10, kInf);
    QCOMPARE(viewChanged.count(), 1);
}

void CanvasViewTest::wheel()
{
    CanvasView view;
    view.setSize(QSizeF(400, 300));
    CanvasViewTestAccess::setView(view, 1.0, QPointF(20, 30));
    const QPointF pointer(123, 77);
    const QPointF under = view.toCanvas(pointer);
    // An angle delta of 120 is one notch of a common mouse wheel, and one notch up multiplies the
    // zoom by 1.2. The pixel delta is left empty, so the angle has to drive the zoom.
    QWheelEvent up(pointer, pointer, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    CanvasViewTestAccess::wheel(view, &up);
    QVERIFY(up.isAccepted());
    QCOMPARE(view.currentZoom(), 1.2);
    QVERIFY(QLineF(view.toItem(under), pointer).length() < 1e-9);

    // Two notches in one event act as two steps: the zoom is divided by 1.2 * 1.2 = 1.44, giving
    // about 0.833. The pointer has not moved, so the canvas point taken at the start must still
    // lie under it.
    QWheelEvent down(pointer, pointer, QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                     false);
    CanvasViewTestAccess::wheel(view, &down);
    QCOMPARE(view.currentZoom(), 1.2 / 1.44);
    QVERIFY(QLineF(view.toItem(under), pointer).length() < 1e-9);

    // Shift pans 60 item pixels per notch and leaves the zoom alone.
    const QPointF panBefore = view.currentPanOffset();
    const double zoomBefore = view.currentZoom();
    QWheelEvent shifted(pointer, pointer, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ShiftModifier,
                        Qt::NoScrollPhase, false);
    CanvasViewTestAccess::wheel(view, &shifted);
    QVERIFY(shifted.isAccepted());
    QCOMPARE(view.currentPanOffset(), panBefore + QPointF(60, 0));
    QCOMPARE(view.currentZoom(), zoomBefore);
    // Systems that turn Shift + wheel into a horizontal wheel pan the same way.
    QWheelEvent sideways(pointer, pointer, QPoint(), QPoint(-120, 0), Qt::NoButton, Qt::ShiftModifier,
                         Qt::NoScrollPhase, false);
    CanvasViewTestAccess::wheel(view, &sideways);
    // The sideways delta of -120 pans by -60, which exactly undoes the +60 of the event before and
    // brings the pan back to where it was.
    QCOMPARE(view.currentPanOffset(), panBefore);
}

void CanvasViewTest::resizeRefitsUntilUserZooms()
{
    Document doc;
    setLayers(doc, QSize(200, 100), {pixelLayer(QStringLiteral("bg"), QSize(200, 100), Qt::white)});
    CanvasView view;
    view.setDocument(&doc);
    // The smaller of (240 - 40) / 200 and (140 - 40) / 100 is 1. The next size gives 400 / 200 =
    // 200 / 100 = 2, with 20 pixels left on each side.
    view.setSize(QSizeF(240, 140));
    QCOMPARE(view.currentZoom(), 1.0);
    view.setSize(QSizeF(440, 240));
    QCOMPARE(view.currentZoom(), 2.0);
    QCOMPARE(view.currentPanOffset(), QPointF(20, 20));
    // Brings the zoom from 2 to 1 and marks it as the user's choice, so the following resize must
    // keep 1 although the new size would fit at 4.
    view.zoomBy(0.5);
    view.setSize(QSizeF(840, 440));
    QCOMPARE(view.currentZoom(), 1.0);
    // An explicit fit uses the current size, 800 / 200 = 4, and turns automatic fitting on again.
    view.fit();
    QCOMPARE(view.currentZoom(), 4.0);
    QVERIFY(CanvasViewTestAccess::autoFit(view));
}

void CanvasViewTest::attachAndDetach()
{
    Document doc;
    setLayers(doc, QSize(64, 32), {pixelLayer(QStringLiteral("bg"), QSize(64, 32), Qt::green)});
    CanvasView view;
    view.setSize(QSizeF(200, 200));
    QSignalSpy documentChanged(&view, &CanvasView::documentChanged);
    QSignalSpy cropChanged(&view, &CanvasView::cropChanged);
    view.setDocument(&doc);
    QCOMPARE(documentChanged.count(), 1);
    // Attaching a document sets the crop to the whole canvas, without any call to do so.
    QCOMPARE(view.currentCropRect(), QRect(0, 0, 64, 32));
    QCOMPARE(CanvasViewTestAccess::cachedComposite(view), doc.renderRect(QRect(0, 0, 64, 32)));

    // The same document again: nothing at all.
    TestSupport::SignalRecorder recorder(&view);
    // The recorder was attached after the first setDocument, so any emission it holds comes from
    // this repeated call.
    view.setDocument(&doc);
    QVERIFY(recorder.emissions().isEmpty());

    // Detached: disconnected, crop cleared, only the fill colour painted.
    cropChanged.clear();
    view.setDocument(nullptr);
    QCOMPARE(documentChanged.count(), 2);
    QCOMPARE(cropChanged.count(), 1);
    QVERIFY(CanvasViewTestAccess::cropRectF(view).isNull());
    QVERIFY(CanvasViewTestAccess::cachedComposite(view).isNull());
    recorder.clear();
    // The document is still alive, so its signals would reach the view through any connection left
    // over from before the detach.
    emit doc.pixelsChanged(QRect(0, 0, 64, 32));
    emit doc.structureChanged();
    QVERIFY(recorder.emissions().isEmpty());
    QImage shot(200, 200, QImage::Format_ARGB32_Premultiplied);
    // The image already has the fill colour, so painting only that colour over it leaves it equal
    // to the copy taken next. Any trace of the old composite would show as a difference.
    shot.fill(QColor(QStringLiteral("#0c1018")));
    const QImage before = shot;
    {
        QPainter painter(&shot);
        view.paint(&painter);
    }
    QCOMPARE(shot, before);
}

void CanvasViewTest::destroyedDocument()
{
    // Held by pointer so that the document can be destroyed while the view still refers to it, the
    // reverse of the usual order in these tests.
    auto doc = std::make_unique<Document>();
    setLayers(*doc, QSize(64, 32), {pixelLayer(QStringLiteral("bg"), QSize(64, 32), Qt::green)});
    CanvasView view;
    view.setSize(QSizeF(200, 200));
    view.setDocument(doc.get());
    doc.reset();
    // The view has to notice the destruction by itself, as setDocument(nullptr) is not called. The
    // calls below would otherwise reach a deleted object.
    QCOMPARE(view.document(), nullptr);
    const double zoom = view.currentZoom();
    view.fit();
    view.centerOn(1, 1);
    view.resetCrop();
    QCOMPARE(view.currentZoom(), zoom);
    QMouseEvent press = TestSupport::mouseEvent(QEvent::MouseButtonPress, QPointF(50, 50), Qt::LeftButton,
                                                Qt::LeftButton, Qt::NoModifier);
    CanvasViewTestAccess::press(view, &press);
    // Without a document a press must not begin a drag, so that no later mouse move has one to
    // continue.
    QCOMPARE(CanvasViewTestAccess::dragState(view), CanvasView::DragState::none);
}

void CanvasViewTest::partialRefreshMatchesFullRender()
{
    // Several layers with blend modes, opacity and offsets; one changes everywhere but only a
    // rectangle is announced: the view follows inside it and keeps the old pixels outside.
    Document doc;
    // The top layer starts at x = -10, so its first ten columns fall outside the canvas and
    // rendering has to clip them.
    QList<Layer> layers{noiseLayer(QStringLiteral("bg"), QSize(160, 120), 1),
                        noiseLayer(QStringLiteral("mid"), QSize(90, 70), 2, 30, 20),
                        noiseLayer(QStringLiteral("top"), QSize(120, 40), 3, -10, 60)};
    layers[1].blend = QStringLiteral("multiply");
    layers[2].opacity = 0.6;
    layers[2].blend = QStringLiteral("screen");
    setLayers(doc, QSize(160, 120), layers);
    CanvasView view;
    view.setSize(QSizeF(400, 300));
    view.setDocument(&doc);
    const QRect whole(0, 0, 160, 120);
    const QImage before = doc.renderRect(whole);
    QCOMPARE(CanvasViewTestAccess::cachedComposite(view), before);

    // Replacing the whole layer also discards its blend mode, so "multiply" is set again below.
    // Otherwise the difference would come from the blending as well as from the new pixels.
    DocumentTestAccess::layers(doc)[1] = noiseLayer(QStringLiteral("mid"), QSize(90, 70), 9, 30, 20);
    DocumentTestAccess::layers(doc)[1].blend = QStringLiteral("multiply");
    // Lies wholly inside the changed layer, which covers x 30 to 119 and y 20 to 89, so there are
    // changed pixels both inside and outside the announced rectangle.
    const QRect dirty(40, 33, 64, 21);
    emit doc.pixelsChanged(dirty);
    const QImage after = doc.renderRect(whole);
    // Guards the comparisons that follow: if the two renders were equal here, a view that ignored
    // the signal would pass as well.
    QVERIFY(after.copy(dirty) != before.copy(dirty));
    const QImage &cached = CanvasViewTestAccess::cachedComposite(view);
    // The part rendered alone and the same part cut from a full render must both equal the cache,
    // so the result of a pixel may not depend on the rectangle it was rendered with.
    QCOMPARE(cached.copy(dirty), doc.renderRect(dirty));
    QCOMPARE(cached.copy(dirty), after.copy(dirty));
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            if (!dirty.contains(x, y) && cached.pixel(x, y) != before.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 outside the rectangle changed").arg(x).arg(y)));
        }
    }
    // The rest arrives with its own rectangle.
    emit doc.pixelsChanged(whole);
    QCOMPARE(CanvasViewTestAccess::cachedComposite(view), after);
}

void CanvasViewTest::proofingRoutesRenders()
{
    // With proofing on, the full refresh, a partial refresh and a new proof profile all show the
    // soft proof; turning it off shows the plain composite again.
    if (!TestSupport::haveColordProfiles())
        QSKIP("colord's profiles (colord-data) are not installed");
    // A separate environment for this test, since the default proof profile is placed in it. It is
    // set up before the document is created.
    TestSupport::TempEnvironment env;
    QVERIFY(!TestSupport::placeDefaultSwop(env).isEmpty());
    Document doc;
    const QRect whole(0, 0, 96, 64);
    setLayers(doc, whole.size(),
              {noiseLayer(QStringLiteral("bg"), whole.size(), 1), noiseLayer(QStringLiteral("top"), QSize(40, 30), 2, 20, 10)});
    CanvasView view;
    view.setSize(QSizeF(200, 150));
    view.setDocument(&doc);
    // A reference to the view's own image, not a copy, so each later comparison sees the cache as
    // it is at that moment.
    const QImage &cached = CanvasViewTestAccess::cachedComposite(view);
    const QImage plain = doc.renderRect(whole);
    QCOMPARE(cached, plain);

    QSignalSpy settings(&view, &CanvasView::settingsChanged);
    view.setProofing(true);
    QCOMPARE(settings.count(), 1);
    const QImage proofed = doc.softProofImage(plain);
    // Makes sure the proof changes the picture at all; otherwise the checks below could not tell a
    // proofed cache from a plain one.
    QVERIFY(proofed != plain);
    QCOMPARE(cached, proofed);

    DocumentTestAccess::layers(doc)[1] = noiseLayer(QStringLiteral("top"), QSize(40, 30), 7, 20, 10);
    emit doc.pixelsChanged(QRect(25, 12, 30, 20));
    // The announced part must be proofed as well. A partial refresh that skipped the proof would
    // leave a plain patch inside a proofed picture.
    QCOMPARE(cached.copy(25, 12, 30, 20), doc.softProofImage(doc.renderRect(QRect(25, 12, 30, 20))));
    emit doc.pixelsChanged(whole);
    const QImage changed = doc.renderRect(whole);
    QCOMPARE(cached, doc.softProofImage(changed));

    // Nothing is emitted by hand here: setting the profile has to make the attached view refresh
    // its whole cache.
    QVERIFY(doc.setProofProfile(QUrl::fromLocalFile(TestSupport::colordProfilePath(TestSupport::kFogra39))));
    const QColorSpace fogra = QColorSpace::fromIccProfile(TestSupport::colordProfile(TestSupport::kFogra39));
    // The expected image is built straight from the profile's colour space and not through the
    // document, so it also shows that the document switched to the new profile.
    QCOMPARE(cached, Canvas::softProofDirect(changed, fogra));

    view.setProofing(false);
    QCOMPARE(cached, changed);
}

void CanvasViewTest::refreshRectangles_data()
{
    QTest::addColumn<QRect>("announced");
    QTest::addColumn<QRect>("refreshed");
    QTest::newRow("inside") << QRect(5, 5, 10, 10) << QRect(5, 5, 10, 10);
    // Clipping to the 100 by 100 canvas keeps x 0 to 29 and y 90 to 99, which makes 30 * 10 = 300
    // refreshed pixels.
    QTest::newRow("partly outside is clipped") << QRect(-20, 90, 50, 40) << QRect(0, 90, 30, 10);
    QTest::newRow("wholly outside") << QRect(300, 300, 5, 5) << QRect();
    // An empty rectangle means that nothing changed; it is not a request to refresh everything.
    QTest::newRow("empty") << QRect() << QRect();
}

void CanvasViewTest::refreshRectangles()
{
    QFETCH(QRect, announced);
    QFETCH(QRect, refreshed);
    Document doc;
    setLayers(doc, QSize(100, 100), {pixelLayer(QStringLiteral("bg"), QSize(100, 100), Qt::white)});
    CanvasView view;
    view.setSize(QSizeF(300, 300));
    view.setDocument(&doc);
    // The layer turns blue without a signal, so the cache stays white until a rectangle is
    // announced. Blue pixels in the cache therefore mark exactly what was refreshed.
    DocumentTestAccess::layers(doc)[0].image.fill(Qt::blue);
    emit doc.pixelsChanged(announced);
    const QImage &cached = CanvasViewTestAccess::cachedComposite(view);
    QCOMPARE(cached.size(), QSize(100, 100));
    int blue = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            blue += cached.pixel(x, y) == qRgb(0, 0, 255) ? 1 : 0;
    // The count shows how much was refreshed but not where, so the check below also looks at the
    // top left corner of the expected rectangle.
    QCOMPARE(blue, refreshed.isEmpty() ? 0 : refreshed.width() * refreshed.height());
    if (!refreshed.isEmpty())
        QCOMPARE(cached.pixel(refreshed.topLeft()), qRgb(0, 0, 255));
}

void CanvasViewTest::aiMaskTint()
{
    Document doc;
    setLayers(doc, QSize(40, 30), {pixelLayer(QStringLiteral("bg"), QSize(40, 30), Qt::white)});
    CanvasView view;
    view.setSize(QSizeF(200, 200));
    view.setDocument(&doc);
    QVERIFY(CanvasViewTestAccess::aiMaskTint(view).isNull());

    QImage mask(40, 30, QImage::Format_Grayscale8);
    mask.fill(0);
    // The format holds one byte per pixel, so scanLine(4)[3] is the pixel x = 3, y = 4: the row
    // comes first here, while pixel() takes x first.
    mask.scanLine(4)[3] = 255;
    mask.scanLine(5)[6] = 128;
    mask.scanLine(20)[30] = 255;    // outside the announced rectangle below
    DocumentTestAccess::aiMask(doc) = mask;
    // Although only 10 by 10 pixels are announced, the tint is created at the full canvas size,
    // and the part not announced stays transparent.
    emit doc.aiMaskChanged(QRect(0, 0, 10, 10));
    const QImage &tint = CanvasViewTestAccess::aiMaskTint(view);
    QCOMPARE(tint.size(), QSize(40, 30));
    QCOMPARE(tint.format(), QImage::Format_ARGB32_Premultiplied);
    // Byte 255: alpha 120, red 120, green 28, blue 42, i.e. (255, 60, 90) at 120/255.
    QCOMPARE(tint.pixel(3, 4), qRgba(120, 28, 42, 120));
    // Byte 128: alpha 60, green 60 * 60 / 255 = 14, blue 60 * 90 / 255 = 21.
    QCOMPARE(tint.pixel(6, 5), qRgba(60, 14, 21, 60));
    QCOMPARE(tint.pixel(0, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(tint.pixel(30, 20), qRgba(0, 0, 0, 0)); // not announced yet
    emit doc.aiMaskChanged(QRect(25, 15, 10, 10));
    QCOMPARE(CanvasViewTestAccess::aiMaskTint(view).pixel(30, 20), qRgba(120, 28, 42, 120));

    // A mask of the wrong size, or none, removes the tint.
    DocumentTestAccess::aiMask(doc) = QImage();
    // Removal does not depend on the rectangle's content: with no mask left, the whole tint image
    // is dropped and becomes null again.
    emit doc.aiMaskChanged(QRect(0, 0, 40, 30));
    QVERIFY(CanvasViewTestAccess::aiMaskTint(view).isNull());
}

void CanvasViewTest::selectionOutline()
{
    Document doc;
    setLayers(doc, QSize(40, 30), {pixelLayer(QStringLiteral("bg"), QSize(40, 30), Qt::white)});
    CanvasView view;
    // The view never gets a size in this test, so the outline must not depend on the item and is
    // expected in canvas coordinates.
    view.setDocument(&doc);
    QVERIFY(CanvasViewTestAccess::selectionOutline(view).isEmpty());
    QImage selection(40, 30, QImage::Format_Grayscale8);
    selection.fill(0);
    for (int y = 5; y < 15; ++y)
        std::memset(selection.scanLine(y) + 10, 255, 8);
    DocumentTestAccess::selection(doc) = selection;
    emit doc.selectionChanged();
    // Rows 5 to 14 with 8 bytes from column 10 give 10 rows and 8 columns. The outline runs along
    // the outer pixel edges, so the box is 8 by 10 and not one less.
    QCOMPARE(CanvasViewTestAccess::selectionOutline(view).boundingRect(), QRectF(10, 5, 8, 10));
    DocumentTestAccess::selection(doc) = QImage();
    emit doc.selectionChanged();
    QVERIFY(CanvasViewTestAccess::selectionOutline(view).isEmpty());
}

void CanvasViewTest::canvasSizeChangeRefits()
{
    Document doc;
    // Unlike setLayers, newDocument is the document's real interface, so the view hears of the
    // later size change without a signal emitted by hand.
    doc.newDocument(400, 200, Qt::white);
    CanvasView view;
    view.setSize(QSizeF(440, 240));
    view.setDocument(&doc);
    QCOMPARE(view.currentZoom(), 1.0);
    // Ends automatic fitting, so the refit further down can only come from the change of canvas
    // size.
    view.setZoom(3);
    view.setCropRect(QRect(10, 10, 50, 50));
    QCOMPARE(view.currentCropRect(), QRect(10, 10, 50, 50));

    // A structural change without a size change keeps the user's zoom.
    doc.addLayer(QStringLiteral("extra"));
    QCOMPARE(view.currentZoom(), 3.0);
    QCOMPARE(view.currentCropRect(), QRect(10, 10, 50, 50));

    QSignalSpy viewChanged(&view, &CanvasView::viewChanged);
    doc.newDocument(100, 50, Qt::white);
    QCOMPARE(CanvasViewTestAccess::cachedComposite(view).size(), QSize(100, 50));
    // 400 / 100 and 200 / 50 both give 4. The new canvas replaces the user's zoom of 3, and
    // automatic fitting is on again afterwards.
    QCOMPARE(view.currentZoom(), 4.0);
    QCOMPARE(view.currentPanOffset(), QPointF(20, 20));
    QVERIFY(CanvasViewTestAccess::autoFit(view));
    // Only a lower bound is checked: the new zoom must be announced, but how many signals the
    // refit takes is left open.
    QVERIFY(viewChanged.count() >= 1);
    // The old crop belonged to the former canvas, so it is reset to the whole of the new one.
    QCOMPARE(view.currentCropRect(), QRect(0, 0, 100, 50));
    QCOMPARE(CanvasViewTestAccess::cachedComposite(view), doc.renderRect(QRect(0, 0, 100, 50)));
}

void CanvasViewTest::zoomCacheSizes_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QSize>("scaled");
    // Fractional sizes go up to the next whole pixel, here 500.5 to 501, so the last partly
    // covered row and column keep a place in the copy.
    QTest::newRow("1001 at 0.5") << QSize(1001, 1001) << 0.5 << QSize(501, 501);
    // 0.01 of a pixel still gives a copy of 1 by 1; a size of zero would be a null image with
    // nothing to draw.
    QTest::newRow("1 at 0.01") << QSize(1, 1) << 0.01 << QSize(1, 1);
    QTest::newRow("300x7 at 0.125") << QSize(300, 7) << 0.125 << QSize(38, 1);
    // At zoom 1 the cached image can be drawn as it is, so the scaled copies stay null, which
    // reads as size (0, 0), and the cache scale is 0.
    QTest::newRow("no copies at 1") << QSize(50, 50) << 1.0 << QSize(0, 0);
}

void CanvasViewTest::zoomCacheSizes()
{
    QFETCH(QSize, canvas);
    QFETCH(double, zoom);
    QFETCH(QSize, scaled);
    Document doc;
    setLayers(doc, canvas, {pixelLayer(QStringLiteral("bg"), canvas, Qt::white)});
    QImage mask(canvas, QImage::Format_Grayscale8);
    mask.fill(255);
    // Set before the view is attached, so attaching builds the tint and no mask signal is needed.
    // Without a mask there would be no tint to scale.
    DocumentTestAccess::aiMask(doc) = mask;
    CanvasView view;
    view.setSize(QSizeF(300, 300));
    view.setDocument(&doc);
    // Replaces the zoom that fitting chose on attaching, since the expected sizes depend on the
    // exact zoom of the row.
    CanvasViewTestAccess::setView(view, zoom, QPointF(0, 0));
    CanvasViewTestAccess::updateZoomCache(view, QRect(QPoint(0, 0), canvas));
    QCOMPARE(CanvasViewTestAccess::zoomedComposite(view).size(), scaled);
    QCOMPARE(CanvasViewTestAccess::zoomedTint(view).size(), scaled);
    QCOMPARE(CanvasViewTestAccess::zoomCacheScale(view), scaled.isEmpty() ? 0.0 : zoom);
}

void CanvasViewTest::zoomCacheIncrementalUpdate()
{
    // At zoom 0.25 a change of canvas (10, 10, 1, 1) redraws the scaled pixels (2, 2) to (3, 3),
    // taken from canvas (8, 8, 8, 8); nothing else of the scaled copy moves.
    Document doc;
    setLayers(doc, QSize(40, 40), {pixelLayer(QStringLiteral("bg"), QSize(40, 40), Qt::white)});
    CanvasView view;
    view.setSize(QSizeF(300, 300));
    view.setDocument(&doc);
    CanvasViewTestAccess::setView(view, 0.25, QPointF(0, 0));
    CanvasViewTestAccess::updateZoomCache(view, QRect(0, 0, 40, 40));
    QCOMPARE(CanvasViewTestAccess::zoomedComposite(view).size(), QSize(10, 10));
    // A copy, not a reference, so it keeps the white pixels after the scaled image is redrawn.
    const QImage before = CanvasViewTestAccess::zoomedComposite(view);

    DocumentTestAccess::layers(doc)[0].image.fill(Qt::red);
    // This signal must also bring the scaled copy up to date, because the small update below does
    // not reach the pixels that are expected to be red.
    emit doc.pixelsChanged(QRect(0, 0, 40, 40)); // the whole cache is red now, the zoom unchanged
    // Changes the source image behind the view's back. Blue in the scaled copy can then only come
    // from the next update, and red marks the pixels it left alone.
    CanvasViewTestAccess::cachedComposite(view).fill(Qt::blue);
    CanvasViewTestAccess::updateZoomCache(view, QRect(10, 10, 1, 1));
    const QImage &after = CanvasViewTestAccess::zoomedComposite(view);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Each scaled pixel stands for 4 by 4 canvas pixels, so scaled 2 to 3 covers canvas 8
            // to 15. The changed pixel 10 maps to 2.5, inside that block.
            const bool redrawn = x >= 2 && x <= 3 && y >= 2 && y <= 3;
            const QRgb expected = redrawn ? qRgb(0, 0, 255) : qRgb(255, 0, 0);
            if (after.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("scaled pixel %1,%2 is %3").arg(x).arg(y).arg(after.pixel(x, y), 0, 16)));
        }
    }
    // Confirms that the scaled copy was white at first, so the red seen above came from the later
    // refresh.
    QVERIFY(before.pixel(0, 0) == qRgb(255, 255, 255));
}

// Creates the application object before the test object, so views and images can be used in the
// tests. The .moc include below is needed because a class with Q_OBJECT is declared in this source
// file and not in a header.
QTEST_MAIN(CanvasViewTest)
#include "tst_canvasview.moc"

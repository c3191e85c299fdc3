#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <utility>
#include <vector>

namespace Canvas {

// What a stroke does to the pixels it covers.
enum class StrokeKind : int {
    Paint,   // source-over of the brush colour
    Erase,   // all four channels reduced by coverage
    Value,   // 8-bit targets: grey level moved toward `value` (layer mask, AI mask)
    Clone,   // source-over of pixels sampled from `cloneSource`
    Dodge,   // lightens by tone range
    Burn,    // darkens by tone range
    Sponge,  // saturates (value > 0) or desaturates
    Blur,    // blends toward the blurred copy in `sourceImage`
    Sharpen, // blends toward an unsharp result against `sourceImage`
    Smudge,  // drags the current pixels along the stroke
};

// Parameters of one stroke, filled by the document's stroke openers.
struct StrokeSettings {
    StrokeKind kind = StrokeKind::Paint;
    QColor color = Qt::black;
    // Value: the target grey level 0..255. Sponge: > 0 saturates, otherwise desaturates.
    int value = 255;
    double size = 20.0;     // dab diameter at full pressure, canvas pixels
    double hardness = 0.8;  // 0..0.99: the share of the radius painted at full coverage
    double opacity = 1.0;   // ceiling of the whole stroke; the strength of the retouch tools
    // Clone: canvas-aligned premultiplied samples. Held as an implicitly shared copy, so the
    // stroke never points into memory its owner may free.
    QImage cloneSource;
    QPoint cloneOffset;     // source position minus destination position, canvas pixels
    int toneRange = 1;      // Dodge and Burn: 0 shadows, 1 midtones, 2 highlights
    QImage sourceImage;     // Blur and Sharpen: blurred copy of the target, same size
    bool pressureSize = false;
    bool pressureOpacity = false;
    double pressureGamma = 1.0;   // exponent of the pressure curve, 0.2..4
    double stabilization = 0.0;   // strength of the lag filter in canvas pixels; 0 = off
    bool tilt = false;            // stylus tilt flattens the dab into an ellipse
};

// The one open paint stroke of a document. Every dab raises an 8-bit coverage mask (maximum,
// never sum) and the covered pixels are recomputed from the snapshot taken at begin, so the
// opacity is a ceiling for the whole stroke. Only Smudge works on the current pixels.
//
// The stroke keeps no pointer to its target: every call that paints is handed the target image
// again, and paints only while that image still has the size and format the stroke began with.
// Grayscale8 targets behave as Value for every kind but Smudge, which leaves them alone.
class BrushStroke {
public:
    // Opens a stroke on target, whose top-left pixel lies at targetOffset on the canvas. A null
    // selection (or null pointer) means no limit; otherwise the canvas-sized mask limits every
    // change. Targets other than ARGB32 premultiplied and Grayscale8 open no stroke. The dirty
    // rectangle is kept: reset between strokes.
    void begin(QImage &target, const QPoint &targetOffset, const QImage *selection, const StrokeSettings &settings);
    // One pointer sample; the union of the canvas rectangles it changed (empty when none).
    QRect strokeTo(QImage &target, const QPointF &canvasPoint, double pressure, double tiltX, double tiltY);
    // Lets the stabilised path catch up with the last raw sample.
    QRect flush(QImage &target);
    // The healing correction of a Clone stroke, run once at its end.
    QRect heal(QImage &target);
    // Forgets the stroke without changing anything further.
    void reset();

    bool isActive() const { return m_active; }
    // The target still fits the stroke (same size and format as at begin).
    bool accepts(const QImage &target) const;
    const StrokeSettings &settings() const { return m_settings; }
    QPoint offset() const { return m_offset; }
    QRect dirtyRect() const { return m_dirty; } // target coordinates
    const QImage &coverageMask() const { return m_coverage; }

private:
    void dab(QImage &target, const QPointF &centre, double pressure, QRect &canvasDirty);
    void smudgeDab(QImage &target, const QPointF &centre, double radius, double pressure, QRect &canvasDirty);
    void composite(QImage &target, const QRect &rect);
    // Retouch result for one snapshot pixel (premultiplied in, premultiplied out).
    QRgb adjustPixel(QRgb pixel, int x, int y) const;
    // The stroke's amount at a target pixel from its coverage, the opacity and the selection;
    // -1 where the pixel lies outside the selection image.
    int amountAt(int coverage, int x, int y) const;

    bool m_active = false;
    QImage m_snapshot;
    QImage m_coverage;
    QImage m_selection;
    QPoint m_offset;
    StrokeSettings m_settings;
    QPointF m_lastPoint;
    QPointF m_smudgeFrom;
    double m_lastPressure = 0.0;
    QPointF m_rawPoint;
    double m_rawPressure = 0.0;
    double m_tiltX = 0.0;
    double m_tiltY = 0.0;
    QRect m_dirty;
    bool m_started = false;
    double m_carry = 0.0;
    int m_opacityByte = 255;
    std::vector<std::pair<int, int>> m_rowSpans; // per dab row: first and last raised pixel
};

} // namespace Canvas

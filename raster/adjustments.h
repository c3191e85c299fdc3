#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QVariantMap>

#include <array>

namespace Canvas {

struct Layer;

// One colour adjustment: a JSON object keyed by adjustment ("brightness", "contrast", "hue",
// "saturation", "lightness", "invert", "grayscale", "levels", "curves", "exposure", "offset",
// "gammaCorrection", "vibrance", "temperature", "tint", "colorBalance", "selectiveColor",
// "channelMixer", "blackWhite", "photoFilter", "gradientMap", "posterize", "threshold", "lut").
// Every key is optional and an absent key leaves its step off. The record is kept as written (an
// adjustment layer stores it as its meta "adjust"); compileAdjustment reads every value with its
// own clamp and default, so a stored value outside its range acts as the nearest bound.
using AdjustmentSettings = QJsonObject;

// The "lut" member of an adjustment record: {"name": the .cube file's base name, "size": N (2..65),
// "data": Base64 of N^3 red, green, blue bytes in the file's order (red varying fastest), "amount":
// 0..100 percent (100)}. The engine leaves the table out unless N > 1 and the data decodes to
// exactly N^3 x 3 bytes; loadCubeLut (raster/cubelut.h) writes it.
using LutSettings = QJsonObject;

// The compiled, read-only form of an adjustment. Built once per settings change by
// compileAdjustment and then shared by every pixel (and every thread) that applies it.
struct AdjustmentProgram {
    // Levels and the four curves folded into one byte table per channel.
    bool tablesOn = false;
    std::array<uchar, 256> redTable{};
    std::array<uchar, 256> greenTable{};
    std::array<uchar, 256> blueTable{};

    double brightness = 0.0;   // -1..1
    double contrast = 0.0;     // -1..1
    double hue = 0.0;          // degrees
    double saturation = 0.0;   // -1..1
    double lightness = 0.0;    // -1..1

    bool grayscale = false;
    bool invert = false;

    double exposure = 0.0;     // stops
    double offset = 0.0;
    double gammaCorrection = 1.0;

    double vibrance = 0.0;
    double temperature = 0.0;
    double tint = 0.0;

    bool colorBalanceOn = false;
    bool colorBalancePreserveLuminosity = true;
    // Shadows red, green, blue; midtones red, green, blue; highlights red, green, blue (-1..1).
    std::array<double, 9> colorBalance{};

    bool selectiveColorOn = false;
    // Cyan, magenta, yellow, black for reds, yellows, greens, cyans, blues, magentas, whites,
    // neutrals and blacks in turn (-1..1).
    std::array<double, 36> selectiveColor{};

    bool channelMixerOn = false;
    bool monochrome = false;
    // For output red, green and blue in turn: the weights of input red, green, blue and a constant.
    std::array<double, 12> channelMixer{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

    bool blackWhiteOn = false;
    // Reds, yellows, greens, cyans, blues, magentas.
    std::array<double, 6> blackWhite{0.4, 0.6, 0.4, 0.6, 0.2, 0.8};

    bool photoFilterOn = false;
    bool photoFilterPreserveLuminosity = true;
    double filterRed = 236.0 / 255.0;
    double filterGreen = 138.0 / 255.0;
    double filterBlue = 0.0;
    double density = 0.25;

    QList<QRgb> gradientTable; // 256 opaque colours while the gradient map is on
    bool gradientReverse = false;

    int posterizeLevels = 0;   // 0 = off
    int threshold = -1;        // -1 = off
    int lutSize = 0;           // 0 = off
    QByteArray lut;            // lutSize^3 entries of red, green, blue bytes, red varying fastest
    double lutAmount = 1.0;
    // The LUT for whole rows: per entry e, its red, green, blue bytes in the low 24 bits and those
    // of entry e + 1 (the next red) in bits 32..55, so that one 64-bit read fetches both entries a
    // trilinear lookup needs along red.
    QList<quint64> lutPairs;

    // Derived at compile time for whole rows: the per-channel steps (tables, exposure, brightness,
    // contrast and the clamp after them) depend on one byte alone, so they are tabulated per input
    // byte. channelOnly is true when no other step is active; the byte tables then give the final
    // channel values.
    bool channelOnly = true;
    std::array<std::array<double, 256>, 3> channelValue{};
    std::array<std::array<uchar, 256>, 3> channelByte{};
};

// Reads the value under key as a finite double clamped to minimum..maximum; the default when the
// key is missing, the value does not convert or it is not finite.
double adjustNumber(const QVariantMap &settings, const QString &key, double minimum, double maximum,
                    double fallback);

// Validates the settings once and builds the program. Never fails: invalid parts are dropped or
// take their defaults.
AdjustmentProgram compileAdjustment(const AdjustmentSettings &settings);

// One premultiplied pixel through every active step, in the fixed order; alpha is kept and a fully
// transparent pixel is returned unchanged.
QRgb applyAdjustmentPixel(QRgb pixel, const AdjustmentProgram &program);

// The same as applyAdjustmentPixel for count pixels, using the per-byte tables of the program
// for the channel steps. in and out may be the same row.
void applyAdjustmentRow(const QRgb *in, QRgb *out, int count, const AdjustmentProgram &program);

// Applies the program to every pixel of the image in place (converted to premultiplied ARGB
// first). Rows are processed in bands on the shared thread pool when parallel is true.
void applyAdjustmentInPlace(QImage &image, const AdjustmentProgram &program, bool parallel = true);

// A new premultiplied image holding every pixel of source through the program, computed in row
// bands on the shared thread pool; null for a null source.
QImage adjustedImage(const QImage &source, const AdjustmentProgram &program);

// One channel (0..1, sRGB) through exposure, offset and gamma correction in linear light.
double exposureChannel(double x, const AdjustmentProgram &program);

// Moves the colour to the target luma and clips it back into 0..1.
void setLuminosity(double &r, double &g, double &b, double target);

// The adjustment layer acting on a composite: image shows the canvas rectangle (its pixel (0, 0)
// is rectangle.topLeft()); every pixel is adjusted by the layer's meta "adjust" settings, mixed
// by the layer's enabled mask (255 outside the mask) and by opacity. Alpha is kept. It reads the
// layer record, so it is defined beside it (document/layerview.cpp); it compiles the settings and
// runs applyAdjustmentProgram.
void applyAdjustmentLayer(QImage &image, const QRect &rectangle, const Layer &layer, double opacity);

// A compiled adjustment acting on a composite as above: `mask` (Grayscale8, null for none) lies
// with its top-left pixel at canvas point maskOrigin; each pixel (premultiplied, image pixel (j, i)
// showing canvas point rectangle.topLeft() + (j, i)) is mixed toward its adjusted value by
// t = m x opacity / 255 (opacity clamped to 0..1, m = 255 outside the mask): unchanged for
// t <= 0, the adjusted value for t >= 1, otherwise each byte old + (new - old) x t truncated.
// Rows are done in bands on the shared pool. Nothing happens to an image of another format.
void applyAdjustmentProgram(QImage &image, const QRect &rectangle, const AdjustmentProgram &program,
                            const QImage &mask, const QPoint &maskOrigin, double opacity);

} // namespace Canvas

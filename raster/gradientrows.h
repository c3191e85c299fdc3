#pragma once

// The row kernel of the gradient fill (raster/gradient.cpp), vectorised with run-time dispatch to
// the best instruction set of the machine. Every vector lane computes what gradientPixel computes,
// operation for operation, so the result of every pixel is that of gradientPixel whatever the
// instruction set and wherever a row is cut into vectors.

#include <QRgb>
#include <QtGlobal>

namespace Canvas {

// The numbers one fill shares between all its pixels.
struct GradientRowSetup {
    int shape = 0;          // 0 linear, 1 radial, 2 reflected
    double ax = 0, ay = 0;  // the start point a
    double dx = 0, dy = 0;  // d = b − a
    double length = 1;      // |d|
    double lengthSquared = 1;
    double opacity = 1;     // 0..1
    double from[4] = {};    // alpha, red, green, blue at t = 0 (unpremultiplied)
    double delta[4] = {};   // their change up to t = 1
};

// The premultiplied colour the gradient lays at position t (0..1, after clamping) where the mask
// byte is m: alpha (from.alpha + t × (to.alpha − from.alpha)) × opacity × m / 255 and each colour
// interpolated unpremultiplied and scaled by it, each rounded to the nearest whole number; 0 where
// that alpha is not above 0.
QRgb gradientSource(const GradientRowSetup &s, double t, int m);

// The gradient laid over one premultiplied pixel at canvas column x of the row whose centre lies
// py = y + 0.5 − a.y below a, weighted by the mask byte m: t from the pixel centre, its
// gradientSource and that laid source-over onto the pixel with integer arithmetic, each step written
// out in the order of the definition.
QRgb gradientPixel(const GradientRowSetup &s, QRgb pixel, int m, int x, double py);

// gradientPixel for `count` pixels of one row: pixels[i] lies at canvas column first + i, mask[i]
// is its mask byte (a null mask weighs every pixel 255).
void gradientRow(const GradientRowSetup &s, QRgb *pixels, const uchar *mask, int first, int count, double py);

} // namespace Canvas

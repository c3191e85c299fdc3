#pragma once

namespace Canvas {

// The hue/saturation/lightness step of the adjustment engine. The colour goes through QColor's HSL
// model exactly as QColor::setRgbF, getHslF, setHslF and redF/greenF/blueF take it (single-precision
// values in 16-bit storage): a chromatic colour's saturation is scaled by saturation + 1 and its hue
// turned by hue degrees, the lightness moved toward white (lightness > 0) or black.
struct HslShift {
    double hue = 0.0;        // degrees, -180..180
    double saturation = 0.0; // -1..1
    double lightness = 0.0;  // -1..1
};

// One colour (channels 0..1) in place.
void shiftHsl(double &red, double &green, double &blue, const HslShift &shift);

// count colours held in three channel arrays, in place, a vector of colours at a time on the best
// instruction set of the processor. Gives exactly the results of shiftHsl.
void shiftHslBlock(double *red, double *green, double *blue, int count, const HslShift &shift);

} // namespace Canvas

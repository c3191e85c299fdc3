#pragma once

// The ICC profiles that exported pictures carry: sRGB, Display P3, Adobe RGB and ProPhoto RGB built
// with LittleCMS from their standard primaries, white points and tone curves, as version 4 profiles
// with the D50 media white point and a chromatic adaptation tag that the ICC format requires (the
// profiles Qt generates state the D65 white point there, which turns white into a pale cyan when
// another program converts with the absolute colorimetric intent).

#include <QByteArray>
#include <QColorSpace>

namespace Canvas {

// The profile's bytes, built once per process; empty for any other colour space.
QByteArray standardIccProfile(QColorSpace::NamedColorSpace space);

// The colour space of that profile as Qt reads it: equal to QColorSpace(space) and converting the
// same, but written into files with the profile above. Invalid for any other colour space.
QColorSpace standardColorSpace(QColorSpace::NamedColorSpace space);

} // namespace Canvas

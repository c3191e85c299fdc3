#pragma once

// LittleCMS as the independent reference for colour: its own profiles, and conversions of pixels
// between the profiles that files carry.

#include <QByteArray>
#include <QImage>

namespace TestSupport {

// LittleCMS's built-in sRGB profile (version 4, D50 white point).
QByteArray lcmsSrgbProfile();

// A grey profile with the D50 white point and a plain gamma curve (1.0: linear).
QByteArray lcmsGreyProfile(double gamma, const char *description);

enum class LcmsIntent { Relative, Absolute };

// The pixels (taken as straight 8-bit RGBA) converted from one RGB profile to another with the
// intent, alpha copied; a null image when LittleCMS refuses a profile.
QImage lcmsConvert(const QImage &image, const QByteArray &from, const QByteArray &to, LcmsIntent intent);

} // namespace TestSupport

#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace Canvas {

// Decodes the first frame of a HEIF, AVIF, JPEG XR or camera RAW file through the system's codecs.
// Returns premultiplied ARGB32 pixels in sRGB without a colour space tag, or a null image with
// *error set. A side of 0 or above 16384, or more than pixelBudget pixels, is refused before any
// pixel is decoded.
QImage decodeWithWic(const QString &path, QString *error, qint64 pixelBudget);

// The lower-case suffixes of the files decoded by decodeWithWic, camera RAW last.
const QStringList &wicImageSuffixes();

// True when the suffix (in any case) is one of the camera RAW suffixes.
bool isCameraRawSuffix(const QString &suffix);

// The user's message for a failure code of the system's codecs.
QString wicErrorMessage(quint32 code);

} // namespace Canvas

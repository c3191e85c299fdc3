#pragma once

#include <QString>
#include <QVariantMap>

namespace Canvas {

// Reads a 3D ".cube" lookup table into the record held under "lut" in the adjustment settings:
// {"name", "size", "data" (Base64 of size^3 red, green, blue bytes, red varying fastest),
// "amount": 100}. On failure returns an empty map and, when error is not null, writes a message
// for the user into it; *error is left alone on success.
QVariantMap loadCubeLut(const QString &path, QString *error);

} // namespace Canvas

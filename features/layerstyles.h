#pragma once

// Layer styles: the record a layer keeps under meta "style" (drop shadow, outer glow, stroke and
// colour overlay, each part optional; painted by paintLayerStyle in raster/layereffects.h) and its
// normal form. The document's command setLayerStyle is defined in features/layerstyles.cpp.

#include <QJsonObject>
#include <QVariantMap>

namespace Canvas {

// {"shadow": {"distance", "angle", "blur", "color", "opacity"}, "glow": {"size", "color",
// "opacity"}, "stroke": {"size", "color", "opacity"}, "overlay": {"color", "opacity"}}; numbers
// clamped to their ranges, colours "#aarrggbb". An empty object is no style.
using LayerStyle = QJsonObject;

// The style record of a dialog's or command's map: each of the four parts whose key the map holds
// (whatever its value) with every member read from the value as a map, clamped to its range or
// given its default (a value that is not a map gives the default part); other keys and members
// are dropped.
LayerStyle sanitizeLayerStyle(const QVariantMap &style);

} // namespace Canvas

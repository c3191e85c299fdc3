#pragma once

// Text and shape layers: the settings records they keep as their meta and the one validator every
// change to them passes. The document's commands addTextLayer, addText, addShapeLayer,
// updateVectorLayer and convertPsdText are defined in features/vectorlayers.cpp.

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace Canvas {

// The meta of a layer of kind "text": "kind" "text" and the keys of textSettingKeys
// (features/livelayers.h). As stored:
//   "text"             at most 2000 characters, not blank; line feeds separate lines
//   "font"             family name, trimmed, 1..120 characters ("Yu Gothic UI")
//   "size"             pixels, a whole number 4..2000 (48)
//   "color"            "#aarrggbb" ("#ff000000")
//   "bold", "italic"   (false)
//   "align"            "left", "center" or "right" ("left")
//   "lineHeight"       a multiple of the font's line height, 0.5..4 (1.2)
//   "letterSpacing"    pixels between characters, -200..500 (0)
//   "writingMode"      "horizontal" or "vertical" (columns right to left); missing = horizontal
//   "textWidth"        wrap width, or column height in vertical text, 0..16376; 0 or missing = none
//   "paragraphSpacing" extra pixels between paragraphs, 0..2000 (missing = 0)
//   "tateChuYoko"      two-digit numbers upright in vertical text (missing = true)
// It may also hold the live layer keys ("transform", "warps"), "style" and, on a layer read from a
// PSD text layer, "psdText" ({"text", "font", "size", "color"}, as the PSD reader found them).
using TextSettings = QJsonObject;

// The meta of a layer of kind "shape": "kind" "shape" and the keys of shapeSettingKeys. As stored:
//   "shape"        one of shapeKinds ("rect"); a shape made from a pen path has "path" and its
//                  points, which no settings change can give a layer
//   "width", "height"  pixels, 1..16384 (200)
//   "fill"         "#aarrggbb" or "none" ("#ff4f7cff")
//   "stroke"       "#aarrggbb" or "none" ("none")
//   "strokeWidth"  pixels, 0..500 (0)
//   "radius"       corner radius of a "roundrect", 0..8192 (24)
//   "sides"        corners of a "polygon", points of a "star", a whole number 3..64 (5)
using ShapeSettings = QJsonObject;

// Checks the settings of a change and merges them into the meta. The keys are visited in the map's
// order (UTF-16 code units); the first one that fails stops the check: the meta is left exactly as
// it was and `error` holds the Japanese message. Kind "text" takes the text keys, any other kind the
// shape keys. On success every value is stored in its normal form (colours "#aarrggbb", "size" and
// "sides" rounded half away from zero, the text cut to 2000 characters) and true is returned.
bool validateVectorSettings(QJsonObject &meta, const QVariantMap &settings, const QString &kind, QString &error);

// The name a text layer takes from its text: runs of white space collapsed to one space, trimmed
// and cut to 24 characters (never between the halves of a surrogate pair).
QString textLayerName(const QString &text);

} // namespace Canvas

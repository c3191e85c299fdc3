#pragma once

// Live layers: the layer-kind vocabulary and its tables, the readers that the settings commands of
// text, shape, adjustment and style layers share, and the warp list of the live pipeline.
//
// The document's own live-layer operations (declared with Canvas::Document, defined in
// features/livelayers.cpp): rebuildLiveLayer renders a layer from its settings; foldLiveTransform
// applies a scale, turn or flip to the settings instead of the pixels; beginPixelEdit and
// rasterizeLive turn a live layer into plain pixels before a destructive edit; rasterizeLayer is
// the explicit command; pushHistoryMerged with mergeKey and mergeRevision merges the undo entries
// of a settings dialog. isLiveKind and isLiveLayer are declared with the layer record
// (document/layer.h).

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace Canvas {

// ---- vocabulary tables (built once at start-up, never changed) ----

// The 24 keys an adjustment settings record may hold, in the order the adjustments are listed:
// "brightness" .. "lut".
extern const QStringList adjustmentKeys;
// The settings of a shape layer besides "kind": "shape", "width", "height", "fill", "stroke",
// "strokeWidth", "radius", "sides".
extern const QStringList shapeSettingKeys;
// The shapes a shape layer offers: "rect", "roundrect", "ellipse", "line", "polygon", "star".
extern const QStringList shapeKinds;
// The settings of a text layer besides "kind": "text", "font", "size", "color", "bold", "italic",
// "align", "lineHeight", "letterSpacing", "writingMode", "textWidth", "paragraphSpacing",
// "tateChuYoko".
extern const QStringList textSettingKeys;
// Filter name to the label of menus and undo entries ("blur" → "ぼかし", ...).
extern const QHash<QString, QString> filterLabels;

// ---- readers of settings maps ----

// The nearest whole number, halves away from zero (as lround), of the value clamped to
// -1e9..1e9; 0 for a value that is not finite.
int roundHalfAway(double value);

// The number under `key` clamped to minimum..maximum; the fallback, not clamped, when the key is
// missing, the value does not convert to a number or the number is not finite.
double readBoundedNumber(const QVariantMap &map, const char *key, double minimum, double maximum,
                         double fallback);

// The map's "color" parsed as a colour, written "#aarrggbb" (lower case, alpha first); the
// fallback colour in the same form when it does not parse.
QString readColorValue(const QVariantMap &map, const QString &fallback);

// The value's text parses as a colour; with allowNone the exact text "none" counts as valid too.
bool isValidColor(const QVariant &value, bool allowNone);

// ---- the live transform and warps ----

// True for an empty object; otherwise exactly when "scaleX" and "scaleY" (default 1) are 1,
// "rotation" (default 0) is a whole number of turns (fmod by 360 is 0) and neither "flipH" nor
// "flipV" is set. A NaN or an infinite rotation is never the identity.
bool isIdentityTransform(const QJsonObject &transform);

// A live layer's meta "warps" applied in order to its transformed image, premultiplied ARGB out.
// "affine" entries go through the live transform renderer (their values clamped there); any other
// entry is a point warp: its "crop" [x, y, w, h] (fractions of the image) picks the part that is
// warped and its "points" [u, v] (fractions of that part) are the destinations. A point warp that
// cannot be made leaves the image as it was before the entry; entries that are not objects are
// such warps. A null image when an affine entry cannot be rendered (past the transform's pixel
// limit, or out of memory) or for a null input.
QImage applyWarpList(const QImage &image, const QJsonArray &warps);

} // namespace Canvas

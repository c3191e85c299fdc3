#pragma once

#include <QImage>
#include <QJsonObject>
#include <QString>

namespace Canvas {

// One layer of a document. The image covers only the layer's own rectangle, placed at (x, y) in
// canvas pixels; the mask, when present, has the same size and position. Copies are cheap:
// images, strings and the JSON object are implicitly shared.
struct Layer {
    QString id;
    QString name;
    QImage image;               // Format_ARGB32_Premultiplied
    int x = 0;
    int y = 0;
    QImage mask;                // Format_Grayscale8, null = no mask
    bool maskEnabled = true;
    bool visible = true;
    bool locked = false;
    double opacity = 1.0;
    QString blend = QStringLiteral("normal");
    QJsonObject meta;           // "kind" and the kind's settings
    QString parent;             // id of the containing group, empty = top level
    bool clip = false;          // clipped to the layer below it in the same group
    QImage source;              // the pixels a smart object was made from
    int version = 0;            // bumped on every pixel change; caches key on it
};

// A fresh layer id: the first 12 hexadecimal digits of a random UUID.
QString newLayerId();
// The form every layer id must have wherever ids enter (files, pasted data): non-empty, at most 64
// characters, no slash or backslash, no control character but tab, line feed and carriage return,
// and valid UTF-16 (no lone surrogate). Ids become parts of archive entry names, file names and
// image addresses, and must name the same entry again when read back. Uniqueness is the caller's
// to check against its list.
bool isAcceptableLayerId(const QString &id);

// Layer offsets are kept well inside int, wherever they come from (moves, files), so that the
// rectangle arithmetic of drawing and compositing cannot overflow.
inline constexpr qint64 kLayerOffsetLimit = qint64(1) << 28;
inline int clampLayerOffset(qint64 value)
{
    return int(value < -kLayerOffsetLimit ? -kLayerOffsetLimit : value > kLayerOffsetLimit ? kLayerOffsetLimit : value);
}

bool isAdjustmentLayer(const Layer &layer);
bool isGroupLayer(const Layer &layer);
// The live kinds: "text", "shape" and "smart" (exact). Live layers render their pixels from their
// settings again after every change of them (features/livelayers.cpp).
bool isLiveKind(const QString &kind);
// The layer's meta "kind", read as text, is a live kind.
bool isLiveLayer(const Layer &layer);

} // namespace Canvas

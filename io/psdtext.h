#pragma once

// The text of PSD text layers: what a type tool block ("TySh") says about the layer's text, so
// that the layer, read as pixels, can later become live text.

#include <QByteArray>
#include <QJsonObject>

namespace Canvas {

// {"text", and when the engine data names them "size" (pixels, 4..2000), "color" ("#ffrrggbb")
// and "font"}; empty when the block is not recognised.
QJsonObject parsePsdTypeTool(const QByteArray &data);

} // namespace Canvas

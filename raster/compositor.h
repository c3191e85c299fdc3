#pragma once

#include "document/layer.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QStringList>

namespace Canvas {

// The composite of a layer list over a canvas rectangle: a new transparent premultiplied image of
// the rectangle's size with the visible layer tree drawn into it, leaving out the excluded ids.
QImage renderLayers(const QList<Layer> &layers, const QRect &canvasRect, const QStringList &excludeIds = {});

// The 13 blend-mode names offered to users, in table order, without "pass-through".
QStringList blendModeNames();
bool isValidBlendMode(const QString &name);

} // namespace Canvas

#pragma once

#include "document/layer.h"

#include <QList>
#include <QString>

namespace Canvas {

// The "Software" text written into exported images: "Keldane Canvas " + the application version.
QString exportSoftwareText();

// The "Description" text of an export: empty when no layer carries an AI mark, else
// "AI を使った部分を含みます：" + the marks of every layer (visible or not, bottom to top, each
// once) joined with "、".
QString exportDescriptionText(const QList<Layer> &layers);

} // namespace Canvas

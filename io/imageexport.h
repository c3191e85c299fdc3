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

// The status line of a running background export at the given percent: compositing up to 74,
// compressing and saving above, or stopping once a cancel was asked.
QString exportStatusText(int percent, bool cancelling);

} // namespace Canvas

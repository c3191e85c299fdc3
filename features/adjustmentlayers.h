#pragma once

// Adjustment layers: the settings record they keep under meta "adjust" (Canvas::AdjustmentSettings,
// raster/adjustments.h) and its normal form. The document's commands addAdjustmentLayer,
// setAdjustmentLayer and loadLut are defined in features/adjustmentlayers.cpp.

#include "raster/adjustments.h"

#include <QJsonObject>
#include <QVariantMap>

namespace Canvas {

// The settings record of a dialog's or command's map: exactly the keys of adjustmentKeys
// (features/livelayers.h), each converted with QJsonValue::fromVariant; every other key is dropped
// and nothing is clamped (the engine clamps when it compiles the record).
AdjustmentSettings adjustSettingsToJson(const QVariantMap &settings);

} // namespace Canvas

#pragma once

// PSD adjustment layers: the additional-information blocks that make a PSD layer an adjustment
// layer, and their translation into the adjustment settings of a layer's meta.

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

namespace Canvas {

// The block keys the PSD reader keeps, in this order.
QStringList psdAdjustmentKeys();

// Adds the settings one block carries to *settings; false when the block is not understood, and
// the reader then counts the layer among those not read.
bool adjustFromPsd(const QByteArray &key, const QByteArray &data, QJsonObject &settings);

} // namespace Canvas

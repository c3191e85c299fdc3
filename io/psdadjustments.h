#pragma once

// PSD adjustment layers: the additional-information blocks that make a PSD layer an adjustment
// layer, and their translation to and from the adjustment settings of a layer's meta "adjust".
// Both directions work on one block alone; values outside what a block can hold are clamped.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace Canvas {

// The block keys the PSD reader keeps, in this order.
QStringList psdAdjustmentKeys();

// Adds the settings one block carries to `settings`; false when the block is not understood (the
// reader then counts the layer among those not read), and settings is then left as it was.
bool adjustFromPsd(const QByteArray &key, const QByteArray &data, QJsonObject &settings);

// One block to be written for an adjustment layer.
struct PsdAdjustmentBlock {
    QByteArray key;   // four bytes
    QByteArray data;  // without signature, key and length
    QString partName; // names the layer record when one adjustment layer gives several blocks
};

// The blocks an adjustment settings record makes, in the fixed order levl, curv, expA, CgEd, hue2,
// blnc, selc, post, thrs, nvrt. Keys no block can carry are appended to *unsupported (may be null)
// in the record's key order; a supported key that makes no block is not reported.
QList<PsdAdjustmentBlock> adjustToPsd(const QJsonObject &adjust, QStringList *unsupported);

// A curve as a "curv" block stores it: u16 count (at most 19 points), then per point u16 output
// and u16 input on the 0..255 scale.
void writePsdCurve(QByteArray &out, const QJsonArray &points);

// lround(value) clamped to minimum..maximum; NaN gives minimum.
int clampedRound(double value, int minimum, int maximum);

} // namespace Canvas

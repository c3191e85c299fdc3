#pragma once

// A shallow reader of PSD action descriptors (the structured blocks behind text layers and some
// adjustment layers): it walks the whole structure, keeps a handful of items in one flat JSON
// object and skips everything else by its declared size. Nested descriptors and lists write into
// the same object, so a later item overwrites an earlier one of the same key:
//   "text"   the value of a "TEXT" item with the key "Txt ";
//   "Brgh", "Cntr"  the values of "long" items with these keys;
//   "engine" the Base64 text of a "tdta" item with the key "EngineData".
// Depth (8), item counts (4096), list lengths (100000) and string lengths (100000) are bounded.

#include "io/psdreader.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace Canvas {

bool readDescriptor(PsdReader &reader, QJsonObject &out, int depth);
bool readDescriptorItem(PsdReader &reader, const QByteArray &type, QJsonObject &out, const QByteArray &key,
                        int depth);
// A count of UTF-16 code units and the units, trailing U+0000 removed; empty when the count is
// over the limit or cannot be read.
QString readUnicodeString(PsdReader &reader);
// A 32-bit length and that many bytes, or four bytes when the length is 0.
QByteArray readDescriptorId(PsdReader &reader);

} // namespace Canvas

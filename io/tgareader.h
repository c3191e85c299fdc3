#pragma once

// Truevision TGA files: colour-mapped, true-colour and grey pictures, raw or run-length encoded,
// 8 to 32 bits per pixel, stored from either corner, with or without the version 2 footer. TGA has
// no signature, so the import picks this reader by the file's suffix; every length and index of
// the file is checked before it is used.

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class QIODevice;

namespace Canvas {

// The picture size of a TGA header (the first 18 bytes of the file) whose colour-map type, image
// type and sides are those of a TGA picture; nothing when the bytes cannot be one.
std::optional<QSize> tgaHeaderSize(QByteArrayView header);

// Decodes the TGA file in `data`. Pictures with alpha come back as ARGB32 (premultiplied when the
// file says its alpha is), others as RGB32. A picture of more than `pixelBudget` pixels, a damaged
// or cut-off file and a kind of TGA this reader does not know give a null image and the reason in
// *error.
QImage decodeTga(QByteArrayView data, qint64 pixelBudget, QString *error = nullptr);

// The same for a file opened for reading, mapped into memory where the device allows.
QImage readTga(QIODevice &device, qint64 pixelBudget, QString *error = nullptr);

} // namespace Canvas

#pragma once

// Writing a document's layers as an 8-bit RGB Photoshop document (PSD, version 1): one layer
// record per pixel layer (live and styled layers as their current pixels), groups as section
// dividers, layer masks, adjustment layers as PSD adjustment blocks, and the composite image. All
// pixel data is PackBits-compressed row by row.

#include "document/layer.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

namespace Canvas {

// One layer record to be written.
struct PsdExportEntry {
    enum SectionType { Pixels = 0, OpenGroup = 1, ClosedGroup = 2, Divider = 3, Adjustment = 4 };

    Layer layer;             // name, opacity, blend, visible, clip, maskEnabled, x, y and mask
    QImage image;            // the pixels to write; null for groups, dividers and adjustments
    QPoint position;         // top-left of image on the canvas
    QList<QByteArray> channels; // red, green, blue, transparency: each its compression and data
    QByteArray maskChannel;  // the layer mask's channel data; empty when none is written
    int sectionType = Pixels;
    QByteArray adjustmentKey;
    QByteArray adjustmentData;
};

// Called with a percentage; false stops the writer, which then returns an empty result.
using PsdProgress = std::function<bool(int percent)>;

// What one file may hold. The defaults are the format's: a signed 16-bit layer count, 32-bit
// section lengths, and files of at most 2 GiB (what opening a PSD accepts).
struct PsdWriteLimits {
    qint64 maxEntries = 32767;
    qint64 maxSectionBytes = 0xFFFFFFFFll;
    qint64 maxFileBytes = qint64(1) << 31;
};

// The bytes of a PSD file of the layers (bottom to top, each group's children directly below the
// group) over a canvas of canvasSize. Empty when progress answered false, when the canvas is not
// 1..30000 pixels a side, or when the file would pass one of the limits. Adjustment settings PSD
// cannot hold are described in *warnings (may be null). Entries are encoded and the composite
// rendered in bands on the global thread pool; the bytes are the same whichever threads run.
QByteArray writePsd(const QList<Layer> &layers, const QSize &canvasSize, QStringList *warnings,
                    const PsdProgress &progress = {}, const PsdWriteLimits &limits = {});

// PackBits: runs of 2 to 128 equal bytes as 1 - run and the byte, everything else as literals of
// up to 128 bytes (count - 1 and the bytes), each ending before a byte that equals the next one.
// Never longer than 4/3 of the row plus one byte.
QByteArray packBitsEncodeRow(const uchar *row, int length);

// Channel data of a plane of width × rows bytes: compression 1, the u16 length of every row, then
// the PackBits rows.
QByteArray encodeRleChannel(const QByteArray &plane, int width, int rows);

// The straight (not premultiplied) red, green, blue and alpha planes of an image, width × height
// bytes each, row by row.
QList<QByteArray> splitChannels(const QImage &image);

// The "luni" block of a name: "8BIM", "luni", u32 4 + 2n, u32 n and the n UTF-16 units big-endian.
QByteArray psdUnicodeNameBlock(const QString &name);

} // namespace Canvas

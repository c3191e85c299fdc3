#pragma once

// Reading Photoshop documents (PSD, version 1, big-endian) into a canvas size and a flat layer
// list. Every byte of a PSD comes from outside, so every read goes through PsdReader, which never
// reads past its data, and every size the file declares is checked before anything is allocated
// for it.

#include "document/layer.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace Canvas {

// A big-endian read cursor over borrowed bytes. A read that does not fit inside the data (a
// negative length counts as outside) sets overrun, yields 0 or an empty array and leaves the
// position where it was; overrun is never cleared, so a parser may test it once after a run of
// reads. Positions are 64-bit: lengths up to 2^32 added to them cannot wrap.
class PsdReader {
public:
    explicit PsdReader(const QByteArray &data) : m_data(data) {}

    const QByteArray &data() const { return m_data; }
    qint64 position() const { return m_position; }
    qint64 size() const { return m_data.size(); }
    bool overrun() const { return m_overrun; }
    // Bytes from the position to the end of the data.
    qint64 remaining() const { return size() - m_position; }

    quint8 readU8();
    quint16 readU16();
    qint16 readS16() { return qint16(readU16()); }
    quint32 readU32();
    qint32 readS32() { return qint32(readU32()); }
    quint64 readU64();
    // The 64 bits of an IEEE double.
    double readDouble();
    // A copy of the next n bytes.
    QByteArray readBytes(qint64 n);
    // The next n bytes without a copy: the array borrows the reader's data and is valid only
    // while that data lives unchanged.
    QByteArray readView(qint64 n);
    bool skip(qint64 n);
    // Moves to an absolute position inside the data (the end included).
    bool seek(qint64 position);

private:
    // True when n bytes from the position lie inside the data; sets overrun otherwise.
    bool fits(qint64 n);

    const QByteArray &m_data;
    qint64 m_position = 0;
    bool m_overrun = false;
};

// One layer record as read, before it becomes a layer. Rectangles are kept as the file's four
// edges in 64 bits, so widths and areas of hostile values never wrap.
struct PsdLayerRecord {
    struct Edges {
        qint64 top = 0;
        qint64 left = 0;
        qint64 bottom = 0;
        qint64 right = 0;
        qint64 width() const { return right > left ? right - left : 0; }
        qint64 height() const { return bottom > top ? bottom - top : 0; }
        bool isEmpty() const { return right <= left || bottom <= top; }
    };
    struct Channel {
        qint16 id = 0;
        quint32 length = 0; // bytes of channel data, the 2-byte compression field included
    };

    Edges rect;
    QList<Channel> channels;
    QByteArray blendKey;
    QByteArray sectionBlendKey;
    quint8 opacity = 255;
    quint8 flags = 0;    // bit 1: hidden
    quint8 clipping = 0; // non-zero: clipped to the layer below
    Edges maskRect;
    quint8 maskDefaultColor = 255;
    quint8 maskFlags = 0; // bit 1: mask disabled
    bool hasMask = false;
    QString name;
    quint32 sectionType = 0; // 1 open folder, 2 closed folder, 3 bounding divider
    QByteArray adjustmentKey;
    QByteArray adjustmentData;
    QByteArray typeToolData;
};

// Parses a whole PSD file. On success writes the canvas size, replaces *layers (bottom to top,
// each group after its children) and appends the warnings; on refusal stores one message in
// *error and leaves size and layers untouched. error and warnings may be null. The decoded
// planes and pictures of one call count against the decode memory budget (io/decodebudget.h);
// past it the file is refused as having a layer too large.
bool readPsd(const QByteArray &bytes, QSize *size, QList<Layer> *layers, QString *error = nullptr,
             QStringList *warnings = nullptr);

} // namespace Canvas

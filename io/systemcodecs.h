#pragma once

// The system's image codecs (HEIF and AVIF, JPEG XR, camera RAW) behind one small interface. The
// import asks for the first frame of a file, looks at its size and colour context before anything
// is decoded, and only then asks for the pixels. Failures are 32-bit codes of the imaging
// component's vocabulary, so the messages do not depend on which codec answered.

#include <QColorSpace>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

namespace Canvas::SystemCodecs {

// Longest side of a decoded picture.
inline constexpr int kMaxSide = 16384;

// True when a picture of this size may be decoded: no side 0 or above kMaxSide, and no more than
// pixelBudget pixels in all.
inline bool fitsLimits(const QSize &size, qint64 pixelBudget)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= kMaxSide && size.height() <= kMaxSide
           && qint64(size.width()) * size.height() <= pixelBudget;
}

// No codec recognises the content, or the codec this file needs is not installed.
inline constexpr quint32 kNoDecoder = 0x88982F50u;
// The file is recognised but its data is damaged or cut short.
inline constexpr quint32 kDamagedData = 0x88982F60u;
// The file cannot be opened.
inline constexpr quint32 kFileNotFound = 0x80070002u;
// The picture is larger than the import accepts (found once the codec knows its final size).
inline constexpr quint32 kTooLarge = 0x88982F51u;
// The codec ran out of memory.
inline constexpr quint32 kOutOfMemory = 0x8007000Eu;
// Anything else.
inline constexpr quint32 kFailed = 0x80004005u;

// The first frame of one image file. Opening it reads the headers only; the pixels are decoded by
// decode().
class Frame
{
public:
    virtual ~Frame() = default;

    // The size of the picture as it will be decoded (after any rotation the file itself records).
    virtual QSize size() const = 0;

    // The colour space the decoded pixels are in, when the file says so (an embedded ICC profile or
    // an equivalent description); invalid when it says nothing, and the pixels are then taken as
    // they are.
    virtual QColorSpace colorSpace() const = 0;

    // Decodes the pixels: 0 and *pixels in a format QImage converts from, or a failure code. A
    // codec that learns the final size only while decoding checks it against the limits before it
    // allocates the picture (kTooLarge). *pixels may share the codec's own buffer; it keeps that
    // alive.
    virtual quint32 decode(QImage *pixels, qint64 pixelBudget) = 0;
};

// Opens the first frame of path with the codec its suffix calls for. Null with *code set on
// failure. A missing, unreadable or empty file fails here without reaching a codec.
std::unique_ptr<Frame> openFirstFrame(const QString &path, quint32 *code);

} // namespace Canvas::SystemCodecs

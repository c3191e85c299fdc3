// JPEG XR (HD Photo) through jxrlib. The decoder reads the header when it is created, so the size
// and the colour context are known before anything is decoded. Pixels are decoded in the file's
// own layout into a QImage of the same layout (widened to four samples where Qt has only those);
// the import then takes them to premultiplied ARGB32 in sRGB. The floating-point layouts hold
// linear scRGB.
#include "io/systemcodecs_linux.h"

#include <QFile>
#include <QSet>

#include <cstring>
#include <optional>

#include <JXRGlue.h>
// jxrlib defines these as macros.
#undef min
#undef max

namespace Canvas::SystemCodecs {

namespace {

// ICC profiles are small; a larger colour context is taken as damage and ignored.
constexpr U32 kMaxColorContextBytes = 16 * 1024 * 1024;

// What a decoded row needs after jxrlib has written it, for layouts Qt has only with four samples.
enum class Fixup {
    None,
    PadByte,   // 8-bit RGBX/BGRX: the unused byte becomes opaque
    PadHalf,   // 4 x half float: the unused sample becomes 1.0
    PadFloat,  // 4 x float: the unused sample becomes 1.0
    Expand16,  // 3 x 16-bit spread to 4, the fourth opaque
    ExpandHalf, // 3 x half float spread to 4, the fourth 1.0
    ExpandFloat, // 3 x float spread to 4, the fourth 1.0
};

struct Layout
{
    const GUID *source;
    QImage::Format format;
    Fixup fixup;
    bool linear; // floating point holds linear light (scRGB)
};

// The layouts this decoder reads, each straight into a QImage of the same layout. CMYK, n-channel,
// RGBE, black-and-white, grey floating point and the fixed-point layouts have no counterpart here
// and are reported as having no decoder. (jxrlib's own format converter is not used: it converts in
// place, and its widening conversions overwrite the second pixel of every row.)
const Layout kLayouts[] = {
    {&GUID_PKPixelFormat24bppRGB, QImage::Format_RGB888, Fixup::None, false},
    {&GUID_PKPixelFormat24bppBGR, QImage::Format_BGR888, Fixup::None, false},
    {&GUID_PKPixelFormat32bppRGB, QImage::Format_RGBX8888, Fixup::PadByte, false},
    {&GUID_PKPixelFormat32bppBGR, QImage::Format_RGB32, Fixup::PadByte, false},
    {&GUID_PKPixelFormat32bppBGRA, QImage::Format_ARGB32, Fixup::None, false},
    {&GUID_PKPixelFormat32bppRGBA, QImage::Format_RGBA8888, Fixup::None, false},
    {&GUID_PKPixelFormat32bppPBGRA, QImage::Format_ARGB32_Premultiplied, Fixup::None, false},
    {&GUID_PKPixelFormat32bppPRGBA, QImage::Format_RGBA8888_Premultiplied, Fixup::None, false},
    {&GUID_PKPixelFormat8bppGray, QImage::Format_Grayscale8, Fixup::None, false},
    {&GUID_PKPixelFormat16bppGray, QImage::Format_Grayscale16, Fixup::None, false},
    {&GUID_PKPixelFormat16bppRGB555, QImage::Format_RGB555, Fixup::None, false},
    {&GUID_PKPixelFormat16bppRGB565, QImage::Format_RGB16, Fixup::None, false},
    {&GUID_PKPixelFormat32bppRGB101010, QImage::Format_RGB30, Fixup::None, false},
    {&GUID_PKPixelFormat48bppRGB, QImage::Format_RGBX64, Fixup::Expand16, false},
    {&GUID_PKPixelFormat64bppRGBA, QImage::Format_RGBA64, Fixup::None, false},
    {&GUID_PKPixelFormat64bppPRGBA, QImage::Format_RGBA64_Premultiplied, Fixup::None, false},
    {&GUID_PKPixelFormat48bppRGBHalf, QImage::Format_RGBX16FPx4, Fixup::ExpandHalf, true},
    {&GUID_PKPixelFormat64bppRGBHalf, QImage::Format_RGBX16FPx4, Fixup::PadHalf, true},
    {&GUID_PKPixelFormat64bppRGBAHalf, QImage::Format_RGBA16FPx4, Fixup::None, true},
    {&GUID_PKPixelFormat96bppRGBFloat, QImage::Format_RGBX32FPx4, Fixup::ExpandFloat, true},
    {&GUID_PKPixelFormat128bppRGBFloat, QImage::Format_RGBX32FPx4, Fixup::PadFloat, true},
    {&GUID_PKPixelFormat128bppRGBAFloat, QImage::Format_RGBA32FPx4, Fixup::None, true},
    {&GUID_PKPixelFormat128bppPRGBAFloat, QImage::Format_RGBA32FPx4_Premultiplied, Fixup::None, true},
};

const Layout *layoutOf(const GUID &format)
{
    for (const Layout &layout : kLayouts) {
        if (std::memcmp(layout.source, &format, sizeof(GUID)) == 0)
            return &layout;
    }
    return nullptr;
}

quint32 codeOf(ERR err)
{
    switch (err) {
    case WMP_errSuccess:
        return 0;
    case WMP_errUnsupportedFormat:
    case WMP_errIncorrectCodecVersion:
    case WMP_errIncorrectCodecSubVersion:
    case WMP_errNotYetImplemented:
        return kNoDecoder;
    case WMP_errOutOfMemory:
        return kOutOfMemory;
    case WMP_errFail: // the entropy decoder gave up
    case WMP_errFileIO:
    case WMP_errBufferOverflow:
    case WMP_errInvalidParameter:
    case WMP_errInvalidArgument:
    case WMP_errIndexNotFound:
        return kDamagedData;
    default:
        return kFailed;
    }
}

template <typename Sample>
void padRow(uchar *row, int width, Sample fill)
{
    auto *samples = reinterpret_cast<Sample *>(row);
    for (int x = 0; x < width; ++x)
        samples[4 * x + 3] = fill;
}

// Three samples a pixel become four, from the right so no sample is overwritten before it is read.
template <typename Sample>
void expandRow(uchar *row, int width, Sample fill)
{
    auto *samples = reinterpret_cast<Sample *>(row);
    for (int x = width - 1; x >= 0; --x) {
        const Sample r = samples[3 * x], g = samples[3 * x + 1], b = samples[3 * x + 2];
        samples[4 * x] = r;
        samples[4 * x + 1] = g;
        samples[4 * x + 2] = b;
        samples[4 * x + 3] = fill;
    }
}

void fixRows(QImage &image, Fixup fixup)
{
    constexpr quint16 halfOne = 0x3c00;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        switch (fixup) {
        case Fixup::None:
            return;
        case Fixup::PadByte:
            padRow<quint8>(row, width, 0xff);
            break;
        case Fixup::PadHalf:
            padRow<quint16>(row, width, halfOne);
            break;
        case Fixup::PadFloat:
            padRow<float>(row, width, 1.0f);
            break;
        case Fixup::Expand16:
            expandRow<quint16>(row, width, 0xffff);
            break;
        case Fixup::ExpandHalf:
            expandRow<quint16>(row, width, halfOne);
            break;
        case Fixup::ExpandFloat:
            expandRow<float>(row, width, 1.0f);
            break;
        }
    }
}

class JxrFrame final : public Frame
{
public:
    JxrFrame(PKImageDecode *decoder, QSize size, QColorSpace space)
        : m_decoder(decoder), m_size(size), m_space(std::move(space))
    {
    }
    ~JxrFrame() override { m_decoder->Release(&m_decoder); }

    QSize size() const override { return m_size; }
    QColorSpace colorSpace() const override { return m_space; }

    quint32 decode(QImage *pixels, qint64) override
    {
        PKPixelFormatGUID format;
        if (Failed(m_decoder->GetPixelFormat(m_decoder, &format)))
            return kDamagedData;
        const Layout *layout = layoutOf(format);
        if (!layout)
            return kNoDecoder;
        QImage image(m_size, layout->format);
        if (image.isNull())
            return kOutOfMemory;
        // The alpha plane is decoded only when asked for.
        m_decoder->WMP.wmiSCP.uAlphaMode = m_decoder->WMP.bHasAlpha ? 2 : 0;
        const PKRect rect = {0, 0, m_size.width(), m_size.height()};
        const ERR err = m_decoder->Copy(m_decoder, &rect, image.bits(), U32(image.bytesPerLine()));
        if (Failed(err))
            return codeOf(err);
        fixRows(image, layout->fixup);
        *pixels = std::move(image);
        return 0;
    }

private:
    PKImageDecode *m_decoder;
    QSize m_size;
    QColorSpace m_space;
};

bool isLinearLayout(PKImageDecode *decoder)
{
    PKPixelFormatGUID format;
    if (Failed(decoder->GetPixelFormat(decoder, &format)))
        return false;
    const Layout *layout = layoutOf(format);
    return layout && layout->linear;
}

QColorSpace colourContext(PKImageDecode *decoder)
{
    U32 bytes = 0;
    if (!Failed(decoder->GetColorContext(decoder, nullptr, &bytes)) && bytes > 0 && bytes <= kMaxColorContextBytes) {
        QByteArray icc(qsizetype(bytes), Qt::Uninitialized);
        if (!Failed(decoder->GetColorContext(decoder, reinterpret_cast<U8 *>(icc.data()), &bytes))) {
            icc.truncate(bytes);
            const QColorSpace space = QColorSpace::fromIccProfile(icc);
            if (space.isValid())
                return space;
        }
    }
    return isLinearLayout(decoder) ? QColorSpace(QColorSpace::SRgbLinear) : QColorSpace();
}

// jxrlib is built with its assertions on, and its reader of the container's directory asserts
// (ending the process) on descriptive metadata of an unexpected type or form instead of failing.
// The directory is checked here first: an entry jxrlib would assert on, a repeated descriptive
// entry (jxrlib would leak the first) or a value outside the file refuses the file as damaged.
bool directoryIsReadable(QFile &file)
{
    const qint64 fileSize = file.size();
    const auto readAt = [&file](qint64 at, qint64 n) {
        return file.seek(at) ? file.read(n) : QByteArray();
    };
    const auto u16 = [](const QByteArray &b, int at) {
        return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
    };
    const auto u32 = [](const QByteArray &b, int at) {
        return quint32(uchar(b[at]) | uchar(b[at + 1]) << 8 | uchar(b[at + 2]) << 16 | quint32(uchar(b[at + 3])) << 24);
    };
    const QByteArray header = readAt(0, 8);
    if (header.size() < 8)
        return true; // jxrlib refuses it on its own
    const QByteArray countBytes = readAt(u32(header, 4), 2);
    if (countBytes.size() < 2)
        return true;
    // jxrlib reads the entries one by one until the file ends, so those that are there count.
    const QByteArray entries = readAt(qint64(u32(header, 4)) + 2, qint64(u16(countBytes, 0)) * 12);
    const int count = int(entries.size() / 12);

    QSet<quint16> seen;
    for (int i = 0; i < count; ++i) {
        const int at = i * 12;
        const quint16 tag = u16(entries, at);
        const quint16 type = u16(entries, at + 2);
        const quint32 n = u32(entries, at + 4);
        const quint32 value = u32(entries, at + 8);
        // The value's bytes: in the entry itself up to four, elsewhere in the file beyond.
        const auto bytes = [&]() -> std::optional<QByteArray> {
            if (n <= 4)
                return entries.mid(at + 8, qsizetype(n));
            if (qint64(value) + n > fileSize)
                return std::nullopt;
            return readAt(value, n);
        };
        switch (tag) {
        case WMP_tagTransformation:
            if (n == 1 && value >= O_MAX)
                return false;
            break;
        case WMP_tagDocumentName:
        case WMP_tagImageDescription:
        case WMP_tagCameraMake:
        case WMP_tagCameraModel:
        case WMP_tagPageName:
        case WMP_tagSoftware:
        case WMP_tagDateTime:
        case WMP_tagArtist:
        case WMP_tagHostComputer:
        case WMP_tagCopyright: {
            // Text ending in a null character.
            if (seen.contains(tag) || type != WMP_typASCII || n == 0)
                return false;
            const std::optional<QByteArray> text = bytes();
            if (!text || text->size() != qsizetype(n) || text->back() != '\0')
                return false;
            break;
        }
        case WMP_tagRatingStars:
        case WMP_tagRatingValue:
            if (seen.contains(tag) || type != WMP_typSHORT || n != 1)
                return false;
            break;
        case WMP_tagPageNumber:
            if (seen.contains(tag) || type != WMP_typSHORT || n != 2)
                return false;
            break;
        case WMP_tagCaption: {
            // UTF-16 text ending in a null character.
            if (seen.contains(tag) || (type != WMP_typBYTE && type != WMP_typUNDEFINED) || n < 2)
                return false;
            const std::optional<QByteArray> text = bytes();
            const qsizetype last = qsizetype(n / 2 * 2) - 2;
            if (!text || text->size() != qsizetype(n) || text->at(last) != 0 || text->at(last + 1) != 0)
                return false;
            break;
        }
        default:
            break;
        }
        seen.insert(tag);
    }
    return true;
}

} // namespace

bool jxrRecognises(const QByteArray &head)
{
    return head.startsWith(QByteArrayLiteral("II\xBC"));
}

std::unique_ptr<Frame> openJxr(const QString &path, quint32 *code)
{
    PKCodecFactory *factory = nullptr;
    ERR err = PKCreateCodecFactory(&factory, WMP_SDK_VERSION);
    if (Failed(err)) {
        *code = codeOf(err);
        return nullptr;
    }
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && !directoryIsReadable(file)) {
            factory->Release(&factory);
            *code = kDamagedData;
            return nullptr;
        }
    }
    struct WMPStream *stream = nullptr;
    err = CreateWS_File(&stream, QFile::encodeName(path).constData(), "rb");
    if (Failed(err)) {
        factory->Release(&factory);
        *code = kFileNotFound;
        return nullptr;
    }
    PKImageDecode *decoder = nullptr;
    err = factory->CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void **>(&decoder));
    if (!Failed(err))
        err = decoder->Initialize(decoder, stream);
    if (Failed(err)) {
        // The decoder does not own the stream until it has read the header.
        stream->Close(&stream);
        if (decoder)
            decoder->Release(&decoder);
        factory->Release(&factory);
        *code = codeOf(err);
        return nullptr;
    }
    decoder->fStreamOwner = !0;
    factory->Release(&factory);

    I32 width = 0;
    I32 height = 0;
    err = decoder->GetSize(decoder, &width, &height);
    if (Failed(err)) {
        decoder->Release(&decoder);
        *code = codeOf(err);
        return nullptr;
    }
    const QColorSpace space = colourContext(decoder);
    return std::make_unique<JxrFrame>(decoder, QSize(width, height), space);
}

} // namespace Canvas::SystemCodecs

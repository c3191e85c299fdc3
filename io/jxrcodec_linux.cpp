// JPEG XR (HD Photo) through jxrlib. The decoder reads the header when it is created, so the size
// and the colour context are known before anything is decoded. Pixels are decoded in the file's
// own layout into a QImage of the same layout, or converted on the way by jxrlib's format converter
// where Qt has no such layout; the import then takes them to premultiplied ARGB32 in sRGB. The
// floating-point and fixed-point layouts hold linear scRGB.
#include "io/systemcodecs_linux.h"

#include <QFile>

#include <cstring>

#include <JXRGlue.h>

namespace Canvas::SystemCodecs {

namespace {

// ICC profiles are small; a larger colour context is taken as damage and ignored.
constexpr U32 kMaxColorContextBytes = 16 * 1024 * 1024;

// What a decoded row needs after jxrlib has written it.
enum class Fixup {
    None,
    OpaqueByte3,     // 8-bit RGBX/BGRX: the unused byte becomes 0xff
    OpaqueHalf,      // 4 x half float RGBX: the unused component becomes 1.0
    OpaqueFloat,     // 4 x float RGBX: the unused component becomes 1.0
    Expand48To64,    // 3 x 16-bit RGB spread to 4 x 16-bit RGBX
};

struct Layout
{
    const GUID *source;
    const GUID *convertTo; // jxrlib's format converter takes the source to this first, or null
    QImage::Format format;
    Fixup fixup;
    bool linear;
};

// The layouts this decoder takes; CMYK, n-channel, RGBE and the remaining fixed-point and grey
// floating-point layouts have no counterpart here and are reported as having no decoder.
const Layout kLayouts[] = {
    {&GUID_PKPixelFormat24bppRGB, nullptr, QImage::Format_RGB888, Fixup::None, false},
    {&GUID_PKPixelFormat24bppBGR, nullptr, QImage::Format_BGR888, Fixup::None, false},
    {&GUID_PKPixelFormat32bppRGB, nullptr, QImage::Format_RGBX8888, Fixup::OpaqueByte3, false},
    {&GUID_PKPixelFormat32bppBGR, nullptr, QImage::Format_RGB32, Fixup::OpaqueByte3, false},
    {&GUID_PKPixelFormat32bppBGRA, nullptr, QImage::Format_ARGB32, Fixup::None, false},
    {&GUID_PKPixelFormat32bppRGBA, nullptr, QImage::Format_RGBA8888, Fixup::None, false},
    {&GUID_PKPixelFormat32bppPBGRA, nullptr, QImage::Format_ARGB32_Premultiplied, Fixup::None, false},
    {&GUID_PKPixelFormat32bppPRGBA, nullptr, QImage::Format_RGBA8888_Premultiplied, Fixup::None, false},
    {&GUID_PKPixelFormat8bppGray, nullptr, QImage::Format_Grayscale8, Fixup::None, false},
    {&GUID_PKPixelFormat16bppGray, nullptr, QImage::Format_Grayscale16, Fixup::None, false},
    {&GUID_PKPixelFormat16bppRGB555, nullptr, QImage::Format_RGB555, Fixup::None, false},
    {&GUID_PKPixelFormat16bppRGB565, nullptr, QImage::Format_RGB16, Fixup::None, false},
    {&GUID_PKPixelFormat32bppRGB101010, nullptr, QImage::Format_RGB30, Fixup::None, false},
    {&GUID_PKPixelFormat48bppRGB, nullptr, QImage::Format_RGBX64, Fixup::Expand48To64, false},
    {&GUID_PKPixelFormat64bppRGBA, nullptr, QImage::Format_RGBA64, Fixup::None, false},
    {&GUID_PKPixelFormat64bppPRGBA, nullptr, QImage::Format_RGBA64_Premultiplied, Fixup::None, false},
    {&GUID_PKPixelFormat64bppRGBAHalf, nullptr, QImage::Format_RGBA16FPx4, Fixup::None, true},
    {&GUID_PKPixelFormat64bppRGBHalf, nullptr, QImage::Format_RGBX16FPx4, Fixup::OpaqueHalf, true},
    {&GUID_PKPixelFormat48bppRGBHalf, &GUID_PKPixelFormat64bppRGBHalf, QImage::Format_RGBX16FPx4,
     Fixup::OpaqueHalf, true},
    {&GUID_PKPixelFormat128bppRGBAFloat, nullptr, QImage::Format_RGBA32FPx4, Fixup::None, true},
    {&GUID_PKPixelFormat128bppPRGBAFloat, nullptr, QImage::Format_RGBA32FPx4_Premultiplied, Fixup::None, true},
    {&GUID_PKPixelFormat128bppRGBFloat, nullptr, QImage::Format_RGBX32FPx4, Fixup::OpaqueFloat, true},
    {&GUID_PKPixelFormat96bppRGBFloat, &GUID_PKPixelFormat128bppRGBFloat, QImage::Format_RGBX32FPx4,
     Fixup::OpaqueFloat, true},
    {&GUID_PKPixelFormat64bppRGBAFixedPoint, &GUID_PKPixelFormat128bppRGBAFloat, QImage::Format_RGBA32FPx4,
     Fixup::None, true},
    {&GUID_PKPixelFormat128bppRGBAFixedPoint, &GUID_PKPixelFormat128bppRGBAFloat, QImage::Format_RGBA32FPx4,
     Fixup::None, true},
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

void fixRows(QImage &image, Fixup fixup)
{
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        switch (fixup) {
        case Fixup::None:
            return;
        case Fixup::OpaqueByte3:
            for (int x = 0; x < width; ++x)
                row[4 * x + 3] = 0xff;
            break;
        case Fixup::OpaqueHalf: {
            auto *halves = reinterpret_cast<quint16 *>(row);
            for (int x = 0; x < width; ++x)
                halves[4 * x + 3] = 0x3c00; // 1.0
            break;
        }
        case Fixup::OpaqueFloat: {
            auto *floats = reinterpret_cast<float *>(row);
            for (int x = 0; x < width; ++x)
                floats[4 * x + 3] = 1.0f;
            break;
        }
        case Fixup::Expand48To64: {
            // From the right, so no sample is overwritten before it is moved.
            auto *samples = reinterpret_cast<quint16 *>(row);
            for (int x = width - 1; x >= 0; --x) {
                const quint16 r = samples[3 * x], g = samples[3 * x + 1], b = samples[3 * x + 2];
                samples[4 * x] = r;
                samples[4 * x + 1] = g;
                samples[4 * x + 2] = b;
                samples[4 * x + 3] = 0xffff;
            }
            break;
        }
        }
    }
}

class JxrFrame final : public Frame
{
public:
    JxrFrame(PKCodecFactory *factory, PKImageDecode *decoder, QSize size, QColorSpace space)
        : m_factory(factory), m_decoder(decoder), m_size(size), m_space(std::move(space))
    {
    }
    ~JxrFrame() override
    {
        m_decoder->Release(&m_decoder);
        m_factory->Release(&m_factory);
    }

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
        const PKRect rect = {0, 0, m_size.width(), m_size.height()};
        ERR err = WMP_errSuccess;
        if (layout->convertTo) {
            PKFormatConverter *converter = nullptr;
            err = m_factory->CreateFormatConverter(&converter);
            if (!Failed(err))
                err = converter->Initialize(converter, m_decoder, nullptr, *layout->convertTo);
            if (!Failed(err))
                err = converter->Copy(converter, &rect, image.bits(), U32(image.bytesPerLine()));
            if (converter)
                converter->Release(&converter);
        } else {
            err = m_decoder->Copy(m_decoder, &rect, image.bits(), U32(image.bytesPerLine()));
        }
        if (Failed(err))
            return codeOf(err);
        fixRows(image, layout->fixup);
        *pixels = std::move(image);
        return 0;
    }

private:
    PKCodecFactory *m_factory;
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

    I32 width = 0;
    I32 height = 0;
    err = decoder->GetSize(decoder, &width, &height);
    if (Failed(err)) {
        decoder->Release(&decoder);
        factory->Release(&factory);
        *code = codeOf(err);
        return nullptr;
    }
    const QColorSpace space = colourContext(decoder);
    return std::make_unique<JxrFrame>(factory, decoder, QSize(width, height), space);
}

} // namespace Canvas::SystemCodecs

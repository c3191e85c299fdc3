// HEIF, HEIC and AVIF through libheif with its decoder plug-ins (libde265 for HEVC, dav1d for AV1).
// The primary image is the first frame. Its size is known from the file's boxes before any
// bitstream is decoded; the pixels come back as interleaved 8-bit RGBA with the file's own
// transformations (rotation, mirror, clean aperture) applied, as they are part of the picture.
#include "io/systemcodecs_linux.h"

#include <QFile>

#include <algorithm>
#include <mutex>

#include <libheif/heif.h>

namespace Canvas::SystemCodecs {

namespace {

// libheif loads its plug-ins in heif_init, once per process; it is never shut down, since it must
// not run after exit() has begun.
void initialiseLibheif()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

quint32 codeOf(const heif_error &error)
{
    switch (error.code) {
    case heif_error_Ok:
        return 0;
    case heif_error_Input_does_not_exist:
        return kFileNotFound;
    case heif_error_Unsupported_filetype:
        return kNoDecoder;
    case heif_error_Unsupported_feature:
        // A codec without a plug-in, or a kind of image no plug-in reads.
        return error.subcode == heif_suberror_Unsupported_color_conversion ? kFailed : kNoDecoder;
    case heif_error_Plugin_loading_error:
        return error.subcode == heif_suberror_No_matching_decoder_installed ? kNoDecoder : kFailed;
    case heif_error_Invalid_input:
        return error.subcode == heif_suberror_No_ftyp_box ? kNoDecoder : kDamagedData;
    case heif_error_Decoder_plugin_error:
        return kDamagedData;
    case heif_error_Memory_allocation_error:
        return error.subcode == heif_suberror_Security_limit_exceeded ? kFailed : kOutOfMemory;
    default:
        return kFailed;
    }
}

// libheif's own limits must never refuse a picture the import accepts: the pixel count, and the
// memory of a 16-bit 4:4:4 decode plus its RGBA copy.
void raiseSecurityLimits(heif_context *context)
{
    heif_security_limits *limits = heif_context_get_security_limits(context);
    if (!limits)
        return;
    constexpr quint64 pixels = quint64(kMaxSide) * kMaxSide;
    constexpr quint64 memory = pixels * (3 * 2 + 4);
    const auto atLeast = [](auto &limit, quint64 value) {
        using Limit = std::remove_reference_t<decltype(limit)>;
        if (limit != 0 && quint64(limit) < value)
            limit = Limit(value);
    };
    atLeast(limits->max_image_size_pixels, pixels);
    atLeast(limits->max_memory_block_size, pixels * 4);
    if (limits->version >= 2)
        atLeast(limits->max_total_memory, memory);
}

QColorSpace::TransferFunction transferOf(heif_transfer_characteristics transfer, float *gamma, bool *known)
{
    *known = true;
    switch (transfer) {
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        return QColorSpace::TransferFunction::Bt2020; // the same curve as BT.709
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        *gamma = 2.2f;
        return QColorSpace::TransferFunction::Gamma;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        *gamma = 2.8f;
        return QColorSpace::TransferFunction::Gamma;
    case heif_transfer_characteristic_linear:
        return QColorSpace::TransferFunction::Linear;
    case heif_transfer_characteristic_IEC_61966_2_1:
        return QColorSpace::TransferFunction::SRgb;
    case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
        return QColorSpace::TransferFunction::St2084;
    case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
        return QColorSpace::TransferFunction::Hlg;
    default:
        *known = false;
        return QColorSpace::TransferFunction::Custom;
    }
}

// An nclx description counts as a colour context only where it names primaries and a transfer
// function a QColorSpace can be built from.
QColorSpace nclxColorSpace(const heif_color_profile_nclx &nclx)
{
    float gamma = 0.0f;
    bool known = false;
    const QColorSpace::TransferFunction transfer = transferOf(nclx.transfer_characteristics, &gamma, &known);
    if (!known)
        return QColorSpace();
    switch (nclx.color_primaries) {
    case heif_color_primaries_unspecified:
        return QColorSpace();
    case heif_color_primaries_ITU_R_BT_709_5:
        return QColorSpace(QColorSpace::Primaries::SRgb, transfer, gamma);
    case heif_color_primaries_ITU_R_BT_2020_2_and_2100_0:
        return QColorSpace(QColorSpace::Primaries::Bt2020, transfer, gamma);
    case heif_color_primaries_SMPTE_EG_432_1:
        return QColorSpace(QColorSpace::Primaries::DciP3D65, transfer, gamma);
    default:
        return QColorSpace(QPointF(nclx.color_primary_white_x, nclx.color_primary_white_y),
                           QPointF(nclx.color_primary_red_x, nclx.color_primary_red_y),
                           QPointF(nclx.color_primary_green_x, nclx.color_primary_green_y),
                           QPointF(nclx.color_primary_blue_x, nclx.color_primary_blue_y), transfer, gamma);
    }
}

// A raw ICC profile ("prof" or "rICC") first, else an nclx description.
QColorSpace colourContext(const heif_image_handle *handle)
{
    const size_t iccBytes = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccBytes > 0) {
        QByteArray icc(qsizetype(iccBytes), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
            const QColorSpace space = QColorSpace::fromIccProfile(icc);
            if (space.isValid())
                return space;
        }
    }
    heif_color_profile_nclx *nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return QColorSpace();
    const QColorSpace space = nclxColorSpace(*nclx);
    heif_nclx_color_profile_free(nclx);
    return space.isValid() ? space : QColorSpace();
}

class HeifFrame final : public Frame
{
public:
    HeifFrame(heif_context *context, heif_image_handle *handle)
        : m_context(context), m_handle(handle),
          m_size(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)),
          m_space(colourContext(handle))
    {
    }
    ~HeifFrame() override
    {
        heif_image_handle_release(m_handle);
        heif_context_free(m_context);
    }

    QSize size() const override { return m_size; }
    QColorSpace colorSpace() const override { return m_space; }

    quint32 decode(QImage *pixels, qint64 pixelBudget) override
    {
        heif_decoding_options *options = heif_decoding_options_alloc();
        if (!options)
            return kOutOfMemory;
        options->convert_hdr_to_8bit = 1;
        heif_image *image = nullptr;
        const heif_error error =
            heif_decode_image(m_handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options);
        heif_decoding_options_free(options);
        if (error.code != heif_error_Ok) {
            heif_image_release(image);
            return codeOf(error);
        }
        const QSize decoded(heif_image_get_width(image, heif_channel_interleaved),
                            heif_image_get_height(image, heif_channel_interleaved));
        size_t stride = 0;
        const uint8_t *plane = heif_image_get_plane_readonly2(image, heif_channel_interleaved, &stride);
        if (!plane || decoded.isEmpty() || stride < size_t(decoded.width()) * 4) {
            heif_image_release(image);
            return kDamagedData;
        }
        // The signalled size is what was checked; a transformation may still change what comes out.
        if (!fitsLimits(decoded, pixelBudget)) {
            heif_image_release(image);
            return kTooLarge;
        }
        const QImage::Format format = heif_image_handle_is_premultiplied_alpha(m_handle)
                                          ? QImage::Format_RGBA8888_Premultiplied
                                          : QImage::Format_RGBA8888;
        // The QImage shares libheif's buffer and releases it with the last copy.
        *pixels = QImage(plane, decoded.width(), decoded.height(), qsizetype(stride), format,
                         [](void *info) { heif_image_release(static_cast<heif_image *>(info)); }, image);
        return 0;
    }

private:
    heif_context *m_context;
    heif_image_handle *m_handle;
    QSize m_size;
    QColorSpace m_space;
};

} // namespace

bool heifRecognises(const QByteArray &head)
{
    // A file-type box with a brand libheif reads among its compatible brands (a camera's CR3 is
    // an ISO box file too, with brands of its own).
    return heif_has_compatible_filetype(reinterpret_cast<const uint8_t *>(head.constData()), int(head.size())).code
           == heif_error_Ok;
}

std::unique_ptr<Frame> openHeif(const QString &path, quint32 *code)
{
    initialiseLibheif();
    heif_context *context = heif_context_alloc();
    if (!context) {
        *code = kOutOfMemory;
        return nullptr;
    }
    raiseSecurityLimits(context);
    heif_error error = heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr);
    heif_image_handle *handle = nullptr;
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(context, &handle);
    if (error.code != heif_error_Ok) {
        *code = codeOf(error);
        if (handle)
            heif_image_handle_release(handle);
        heif_context_free(context);
        return nullptr;
    }
    return std::make_unique<HeifFrame>(context, handle);
}

} // namespace Canvas::SystemCodecs

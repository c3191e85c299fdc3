// Camera RAW through LibRaw, one LibRaw object per file. Opening reads the headers and gives the
// sensor's visible size; decoding unpacks the sensor data and develops it with the camera's white
// balance into 8-bit sRGB. The developed size can differ from the sensor's (non-square pixels are
// stretched), so it is checked again before LibRaw makes the picture.
#include "io/systemcodecs_linux.h"

#include <QFile>

#include <libraw.h>

namespace Canvas::SystemCodecs {

namespace {

quint32 codeOf(int error)
{
    switch (error) {
    case LIBRAW_SUCCESS:
        return 0;
    case LIBRAW_FILE_UNSUPPORTED:
    case LIBRAW_NOT_IMPLEMENTED:
    case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE:
        return kNoDecoder;
    case LIBRAW_DATA_ERROR:
    case LIBRAW_IO_ERROR:
    case LIBRAW_BAD_CROP:
        return kDamagedData;
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_MEMPOOL_OVERFLOW:
        return kOutOfMemory;
    case LIBRAW_TOO_BIG:
        return kTooLarge;
    default:
        return kFailed;
    }
}

class RawFrame final : public Frame
{
public:
    explicit RawFrame(std::unique_ptr<LibRaw> raw) : m_raw(std::move(raw))
    {
        const libraw_image_sizes_t &sizes = m_raw->imgdata.sizes;
        const bool turned = sizes.flip & 4; // a quarter turn swaps the sides
        m_size = turned ? QSize(sizes.height, sizes.width) : QSize(sizes.width, sizes.height);
    }

    QSize size() const override { return m_size; }
    // LibRaw develops into sRGB itself.
    QColorSpace colorSpace() const override { return QColorSpace(); }

    quint32 decode(QImage *pixels, qint64 pixelBudget) override
    {
        libraw_output_params_t &params = m_raw->imgdata.params;
        params.output_bps = 8;
        params.output_color = 1; // sRGB
        params.use_camera_wb = 1;
        if (const int error = m_raw->unpack(); error != LIBRAW_SUCCESS)
            return codeOf(error);
        if (const int error = m_raw->dcraw_process(); error != LIBRAW_SUCCESS)
            return codeOf(error);
        int width = 0, height = 0, colours = 0, bits = 0;
        m_raw->get_mem_image_format(&width, &height, &colours, &bits);
        if (!fitsLimits(QSize(width, height), pixelBudget))
            return kTooLarge;
        if (bits != 8 || (colours != 3 && colours != 1))
            return kFailed;
        int error = LIBRAW_SUCCESS;
        libraw_processed_image_t *image = m_raw->dcraw_make_mem_image(&error);
        if (!image)
            return error == LIBRAW_SUCCESS ? kOutOfMemory : codeOf(error);
        if (image->type != LIBRAW_IMAGE_BITMAP || image->width != width || image->height != height
            || image->colors != colours || image->bits != 8) {
            LibRaw::dcraw_clear_mem(image);
            return kFailed;
        }
        // Rows are packed without padding; the QImage shares LibRaw's buffer and frees it with the
        // last copy.
        const qsizetype stride = qsizetype(width) * colours;
        *pixels = QImage(image->data, width, height, stride,
                         colours == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8,
                         [](void *info) { LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t *>(info)); },
                         image);
        return 0;
    }

private:
    std::unique_ptr<LibRaw> m_raw;
    QSize m_size;
};

} // namespace

std::unique_ptr<Frame> openCameraRaw(const QString &path, quint32 *code)
{
    auto raw = std::make_unique<LibRaw>();
    if (const int error = raw->open_file(QFile::encodeName(path).constData()); error != LIBRAW_SUCCESS) {
        *code = codeOf(error);
        return nullptr;
    }
    return std::make_unique<RawFrame>(std::move(raw));
}

} // namespace Canvas::SystemCodecs

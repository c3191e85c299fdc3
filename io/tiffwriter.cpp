// The TIFF writer: one strip of about 256 KiB at a time, each converted from the image's own rows
// to the file's sample order just before it is compressed, so the writer holds no second copy of
// the picture.
#include "io/tiffwriter.h"

#include "io/tiffdevice.h"

#include <QIODevice>

#include <algorithm>

namespace Canvas {

namespace {

constexpr qsizetype kStripBytes = 256 * 1024;

void setText(QString *out, const QString &text)
{
    if (out)
        *out = text;
}

} // namespace

bool writeTiff(QIODevice &device, const QImage &source, const TiffWriteOptions &options, QString *error)
{
    if (source.isNull()) {
        setText(error, QStringLiteral("画像がありません"));
        return false;
    }
    const bool cmyk = source.format() == QImage::Format_CMYK8888;
    const bool alpha = !cmyk && source.hasAlphaChannel();
    // The rows as they go into the file: CMYK as it is, otherwise straight RGBA or RGB bytes.
    const QImage::Format fileFormat =
        cmyk ? QImage::Format_CMYK8888 : alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    // Formats other than 32-bit ones are brought to a 32-bit form first (a copy; exports never need it).
    QImage image = source;
    if (!cmyk && image.depth() != 32)
        image = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int samples = cmyk || alpha ? 4 : 3;
    const int width = image.width();
    const int height = image.height();
    const qsizetype rowBytes = qsizetype(width) * samples;
    const int stripRows = int(std::clamp<qsizetype>(kStripBytes / rowBytes, 1, height));

    TiffHandle tiff(device, "w");
    if (!tiff) {
        setText(error, QStringLiteral("TIFF を作れません"));
        return false;
    }
    TIFF *t = tiff.get();
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width)) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height))
              && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8))
              && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples))
              && TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
              && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB))
              && TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
              && TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL))
              && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(stripRows))
              && TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    if (ok && cmyk)
        ok = TIFFSetField(t, TIFFTAG_INKSET, uint16_t(INKSET_CMYK));
    if (ok && alpha) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (ok && !options.iccProfile.isEmpty())
        ok = TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(options.iccProfile.size()), options.iccProfile.constData());
    const QByteArray software = options.software.toUtf8();
    const QByteArray description = options.description.toUtf8();
    if (ok && !software.isEmpty())
        ok = TIFFSetField(t, TIFFTAG_SOFTWARE, software.constData());
    if (ok && !description.isEmpty())
        ok = TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.constData());

    for (int y = 0, strip = 0; ok && y < height; y += stripRows, ++strip) {
        const int rows = std::min(stripRows, height - y);
        // The strip's rows of the picture, wrapped without a copy, then in the file's byte order.
        const QImage band(image.constScanLine(y), width, rows, image.bytesPerLine(), image.format());
        const QImage rowsOut = band.format() == fileFormat ? band : band.convertToFormat(fileFormat);
        if (rowsOut.isNull()) {
            setText(error, QStringLiteral("メモリが足りません"));
            return false;
        }
        QByteArray packed;
        const uchar *data = rowsOut.constBits();
        if (rowsOut.bytesPerLine() != rowBytes) {
            // RGB888 rows are padded to four bytes in a QImage; the strip has none.
            packed.resize(rowBytes * rows);
            for (int r = 0; r < rows; ++r)
                std::copy_n(rowsOut.constScanLine(r), rowBytes, packed.data() + rowBytes * r);
            data = reinterpret_cast<const uchar *>(packed.constData());
        }
        ok = TIFFWriteEncodedStrip(t, uint32_t(strip), const_cast<uchar *>(data), tmsize_t(rowBytes * rows)) >= 0;
    }
    if (!ok) {
        const QString why = tiff.lastError();
        setText(error, why.isEmpty() ? QStringLiteral("TIFF を書き込めません") : why);
        return false;
    }
    if (!tiff.close()) {
        const QString why = tiff.lastError();
        setText(error, why.isEmpty() ? QStringLiteral("TIFF を書き込めません") : why);
        return false;
    }
    return true;
}

} // namespace Canvas

// CMYK ICC profiles: reading one into a colour space (with a repair of a header field that Qt
// refuses) and converting an image into its 8-bit CMYK.
#include "io/cmykprofile.h"

namespace Canvas {

namespace {

// ICC header fields: the data colour space at 16..19, the file signature at 36..39 and the PCS
// illuminant at 68..79 (three big-endian s15Fixed16 numbers).
constexpr int kHeaderSize = 128;
constexpr int kColourSpaceAt = 16;
constexpr int kSignatureAt = 36;
constexpr int kIlluminantAt = 68;

void putS15Fixed16(QByteArray &bytes, int at, double value)
{
    const qint32 fixed = qint32(qRound(value * 65536.0));
    const auto bits = quint32(fixed);
    bytes[at] = char(bits >> 24);
    bytes[at + 1] = char(bits >> 16);
    bytes[at + 2] = char(bits >> 8);
    bytes[at + 3] = char(bits);
}

} // namespace

bool isCmykColorSpace(const QColorSpace &space)
{
    // Proofing and export convert into the space: a profile without its output tables (an
    // input-only profile) parses as valid but cannot be converted to.
    return space.isValid() && space.isValidTarget() && space.colorModel() == QColorSpace::ColorModel::Cmyk;
}

QColorSpace cmykColorSpaceFromIcc(const QByteArray &icc)
{
    QColorSpace space = QColorSpace::fromIccProfile(icc);
    if (!space.isValid() && icc.size() >= kHeaderSize && icc.mid(kSignatureAt, 4) == "acsp"
        && icc.mid(kColourSpaceAt, 4) == "CMYK") {
        QByteArray repaired = icc;
        putS15Fixed16(repaired, kIlluminantAt, 0.9642);
        putS15Fixed16(repaired, kIlluminantAt + 4, 1.0);
        putS15Fixed16(repaired, kIlluminantAt + 8, 0.8249);
        space = QColorSpace::fromIccProfile(repaired);
    }
    return isCmykColorSpace(space) ? space : QColorSpace();
}

QImage convertToCmyk(const QImage &image, const QColorSpace &cmykSpace)
{
    if (image.isNull() || !isCmykColorSpace(cmykSpace))
        return QImage();
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull())
        return QImage();
    rgb.setColorSpace(QColorSpace(QColorSpace::SRgb));
    QImage cmyk = rgb.convertedToColorSpace(cmykSpace, QImage::Format_CMYK8888);
    if (cmyk.isNull() || cmyk.format() != QImage::Format_CMYK8888)
        return QImage();
    cmyk.setColorSpace(cmykSpace);
    return cmyk;
}

} // namespace Canvas

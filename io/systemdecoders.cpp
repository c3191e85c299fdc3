// The import's road through the system's codecs: the size is checked before anything is decoded,
// the embedded colour context is converted to sRGB where it can be (and silently left alone where
// it cannot), and every failure becomes one of the user's messages.
#include "io/systemdecoders.h"

#include "io/systemcodecs.h"

#include <QColorSpace>
#include <QFileInfo>

namespace Canvas {

namespace {

const QString kTooLargeText = QStringLiteral("画像が大きすぎます（16384×16384まで）");
const QString kNoMemoryText = QStringLiteral("画像を読み込むメモリが足りません");

QImage refuse(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return QImage();
}

QString messageFor(quint32 code)
{
    if (code == SystemCodecs::kTooLarge)
        return kTooLargeText;
    if (code == SystemCodecs::kOutOfMemory)
        return kNoMemoryText;
    return wicErrorMessage(code);
}

bool isGrey(QImage::Format format)
{
    return format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
}

// A profile converts only pixels of its own colour model; any other pairing is left alone.
bool convertsTo(const QColorSpace &space, const QImage &pixels)
{
    if (!space.isValid() || space == QColorSpace(QColorSpace::SRgb))
        return false;
    if (space.colorModel() == QColorSpace::ColorModel::Rgb)
        return !isGrey(pixels.format());
    if (space.colorModel() == QColorSpace::ColorModel::Gray)
        return isGrey(pixels.format());
    return false;
}

} // namespace

QImage decodeWithWic(const QString &path, QString *error, qint64 pixelBudget)
{
    quint32 code = 0;
    std::unique_ptr<SystemCodecs::Frame> frame =
        SystemCodecs::openFirstFrame(QFileInfo(path).absoluteFilePath(), &code);
    if (!frame)
        return refuse(error, messageFor(code));
    if (!SystemCodecs::fitsLimits(frame->size(), pixelBudget))
        return refuse(error, kTooLargeText);

    const QColorSpace space = frame->colorSpace();
    QImage pixels;
    code = frame->decode(&pixels, pixelBudget);
    frame.reset();
    if (code != 0)
        return refuse(error, messageFor(code));
    if (pixels.isNull())
        return refuse(error, wicErrorMessage(SystemCodecs::kFailed));

    QImage image;
    if (convertsTo(space, pixels)) {
        image = pixels.colorTransformed(space.transformationToColorSpace(QColorSpace(QColorSpace::SRgb)),
                                        QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull()) // in place where the pixels are ours and of the same depth
        image = std::move(pixels).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return refuse(error, kNoMemoryText);
    // Layer pixels carry no colour space.
    image.setColorSpace(QColorSpace());
    return image;
}

const QStringList &wicImageSuffixes()
{
    static const QStringList suffixes = {
        // HEIF and AVIF
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("avif"),
        // JPEG XR
        QStringLiteral("jxr"), QStringLiteral("wdp"), QStringLiteral("hdp"),
        // camera RAW
        QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"),
        QStringLiteral("nrw"), QStringLiteral("arw"), QStringLiteral("srf"), QStringLiteral("sr2"),
        QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("raf"), QStringLiteral("pef"),
        QStringLiteral("srw"), QStringLiteral("3fr"), QStringLiteral("erf"), QStringLiteral("kdc"),
        QStringLiteral("mrw"), QStringLiteral("x3f"), QStringLiteral("iiq"), QStringLiteral("rwl")};
    return suffixes;
}

bool isCameraRawSuffix(const QString &suffix)
{
    // Built on first use; a function-local static is initialised once even when threads race.
    static const QStringList cameraRaw = [] {
        const QStringList &all = wicImageSuffixes();
        return all.mid(all.indexOf(QStringLiteral("dng")));
    }();
    return cameraRaw.contains(suffix.toLower());
}

QString wicErrorMessage(quint32 code)
{
    if (code == SystemCodecs::kNoDecoder)
        return QStringLiteral("この形式を開くための Windows の拡張機能（HEIF 画像拡張機能・RAW 画像拡張機能など）が入っていません");
    return QStringLiteral("画像を読み込めません（0x%1）").arg(code, 8, 16, QLatin1Char('0'));
}

} // namespace Canvas

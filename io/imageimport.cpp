// Image files and clipboard images into layers: the image decoder and the document's import,
// place and paste commands.
#include "io/imageimport.h"

#include "app/errorreport.h"
#include "document/document.h"
#include "io/decodebudget.h"
#include "io/embeddedmetadata.h"
#include "io/exif.h"
#include "io/imageheader.h"
#include "io/systemdecoders.h"
#include "io/tgareader.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonObject>
#include <QUrl>

namespace Canvas {

namespace {

const QString kTooLarge = QStringLiteral("画像が大きすぎます（16384×16384まで）");
const QString kUnreadable = QStringLiteral("画像を読み込めません：");

QString pathFromUrl(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

void setText(QString *out, const QString &text)
{
    if (out)
        *out = text;
}

bool isGreyFormat(QImage::Format format)
{
    return format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
}

// A colour profile that could not be used leaves the picture as it is, without a word to the user;
// the diagnostics log keeps a record of it.
void reportUnusedProfile(const QByteArray &format, const QString &why)
{
    ErrorReport::report(QStringLiteral("canvas_project"), QStringLiteral("runtime"), QStringLiteral("warn"),
                        why + QStringLiteral("（") + QString::fromLatin1(format) + QStringLiteral("）"), 0);
}

// Grey pixels that the decoder gave as RGB (a grey picture with alpha) converted from their grey
// profile, in place, band by band: each band's grey values go through the same grey-to-sRGB
// conversion as a grey picture without alpha, and the alpha stays as it was.
constexpr int kGreyBandRows = 256;

bool convertGreyRowsToSrgb(QImage &image, const QColorSpace &grey)
{
    image = std::move(image).convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return false;
    const int width = image.width();
    QImage band(width, std::min(kGreyBandRows, image.height()), QImage::Format_Grayscale8);
    if (band.isNull())
        return false;
    band.setColorSpace(grey);
    for (int y = 0; y < image.height(); y += kGreyBandRows) {
        const int rows = std::min(kGreyBandRows, image.height() - y);
        for (int r = 0; r < rows; ++r) {
            const auto *in = reinterpret_cast<const QRgb *>(image.constScanLine(y + r));
            uchar *out = band.scanLine(r);
            for (int x = 0; x < width; ++x)
                out[x] = uchar(qGreen(in[x]));
        }
        const QImage converted = band.convertedToColorSpace(QColorSpace(QColorSpace::SRgb), QImage::Format_RGB32);
        if (converted.isNull())
            return false;
        for (int r = 0; r < rows; ++r) {
            const auto *in = reinterpret_cast<const QRgb *>(converted.constScanLine(r));
            auto *out = reinterpret_cast<QRgb *>(image.scanLine(y + r));
            for (int x = 0; x < width; ++x)
                out[x] = (out[x] & 0xff000000u) | (in[x] & 0x00ffffffu);
        }
    }
    return true;
}

// Converts the picture from `space` to sRGB. RGB pictures are converted in place (16-bit ones at
// 16 bits, reduced to 8 only afterwards), grey and CMYK ones into RGB. False, with the picture
// left as it was, when the pixels do not fit the profile or the conversion fails.
bool convertToSrgb(QImage &image, const QColorSpace &space)
{
    const QColorSpace srgb(QColorSpace::SRgb);
    const QImage::Format format = image.format();
    switch (space.colorModel()) {
    case QColorSpace::ColorModel::Rgb: {
        if (isGreyFormat(format) || format == QImage::Format_CMYK8888)
            return false;
        QImage converted = std::move(image);
        if (converted.depth() > 32) {
            if (format != QImage::Format_RGBX64 && format != QImage::Format_RGBA64
                && format != QImage::Format_RGBA64_Premultiplied)
                converted = std::move(converted).convertToFormat(QImage::Format_RGBA64);
        } else {
            converted = std::move(converted).convertToFormat(converted.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                                          : QImage::Format_RGB32);
        }
        converted.setColorSpace(space);
        converted.convertToColorSpace(srgb);
        const bool done = !converted.isNull() && converted.colorSpace() == srgb;
        image = std::move(converted);
        return done;
    }
    case QColorSpace::ColorModel::Gray: {
        if (!isGreyFormat(format))
            return convertGreyRowsToSrgb(image, space);
        QImage tagged = image;
        tagged.setColorSpace(space);
        const QImage converted = tagged.convertedToColorSpace(
            srgb, format == QImage::Format_Grayscale16 ? QImage::Format_RGBX64 : QImage::Format_RGB32);
        if (converted.isNull())
            return false;
        image = converted;
        return true;
    }
    case QColorSpace::ColorModel::Cmyk: {
        if (format != QImage::Format_CMYK8888)
            return false;
        const QImage converted = image.convertedToColorSpace(srgb, QImage::Format_RGB32);
        if (converted.isNull())
            return false;
        image = converted;
        return true;
    }
    default:
        return false;
    }
}

// The bytes `convertToSrgb` needs beside the picture: nothing where it converts in place (32-bit
// and 64-bit RGB pictures), two bands for grey rows held as RGB, and a whole copy otherwise (grey,
// CMYK, RGB888, a palette; 64-bit for 16-bit grey and deep RGB, 32-bit otherwise).
qint64 conversionCopyBytes(const QImage &image, const QColorSpace &space)
{
    const QImage::Format format = image.format();
    const bool rgb32 = format == QImage::Format_ARGB32 || format == QImage::Format_RGB32;
    const bool rgb64 = format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64
                       || format == QImage::Format_RGBA64_Premultiplied;
    switch (space.colorModel()) {
    case QColorSpace::ColorModel::Rgb:
        if (rgb32 || rgb64)
            return 0;
        break;
    case QColorSpace::ColorModel::Gray:
        if (rgb32)
            return imageBytes(image.width(), std::min(kGreyBandRows, image.height()), 1 + 4); // a band, converted
        break;
    default:
        break;
    }
    return imageBytes(image.width(), image.height(),
                      image.depth() > 32 || format == QImage::Format_Grayscale16 ? 8 : 4);
}

} // namespace

QImage loadImageFile(const QString &path, QString *error, QString *convertedFrom, DecodeLedger *ledger)
{
    setText(convertedFrom, QString());
    // Every picture this import holds counts against one budget, the decoder's output and each
    // conversion's copy included.
    DecodeLedger own;
    DecodeLedger &budget = ledger ? *ledger : own;
    const QString tooLarge = QStringLiteral("ファイルが大きすぎます");
    const QString suffix = QFileInfo(path).suffix().toLower();

    // HEIF, AVIF, JPEG XR and camera RAW go to the system's codecs, whose pixels are already
    // premultiplied sRGB; no profile description is reported for them. Their decoders bound each
    // picture themselves; the import's total is checked on what they return.
    if (wicImageSuffixes().contains(suffix)) {
        QImage image = decodeWithWic(path, error, kMaxDecodedPixels);
        if (!image.isNull() && !budget.hold(image.sizeInBytes())) {
            setText(error, tooLarge);
            return QImage();
        }
        return image;
    }

    // The size the file declares is read from its header before any decoder sees the file.
    const bool tgaByName = suffix == QLatin1String("tga");
    std::optional<DeclaredImage> declared;
    QByteArray tgaHeader;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            declared = readDeclaredImage(file, tgaByName);
            if (tgaByName)
                tgaHeader = file.peek(18);
        }
    }
    if (declared && declared->pixels() > kMaxDecodedPixels) {
        setText(error, kTooLarge);
        return QImage();
    }

    qint64 charged = 0;
    const auto chargeTo = [&](qint64 bytes) {
        if (bytes > charged && !budget.hold(bytes - charged))
            return false;
        if (bytes < charged)
            budget.release(charged - bytes);
        charged = bytes;
        return true;
    };
    const auto refuse = [&](const QString &text) {
        chargeTo(0);
        setText(error, text);
        return QImage();
    };
    // While the decoder runs: its output and its own state.
    if (declared
        && !chargeTo(imageBytes(declared->width, declared->height, declared->decoderBytesPerPixel)
                     + decoderStateBytes(imageBytes(declared->width, 1, declared->decoderBytesPerPixel))))
        return refuse(tooLarge);

    QImage image;
    QByteArray format;
    QColorSpace space;
    int orientation = 1;
    // TGA has no signature (other readers take its first bytes for theirs), so the name decides; a
    // file named .tga whose header is no TGA header is left to the reader's own guess.
    if (const std::optional<QSize> tgaSize = tgaByName ? tgaHeaderSize(tgaHeader) : std::nullopt) {
        if (qint64(tgaSize->width()) * tgaSize->height() > kMaxDecodedPixels)
            return refuse(kTooLarge);
        if (!declared && !chargeTo(imageBytes(tgaSize->width(), tgaSize->height(), 4)))
            return refuse(tooLarge);
        QFile file(path);
        QString why = QStringLiteral("ファイルを開けません");
        if (file.open(QIODevice::ReadOnly))
            image = readTga(file, kMaxDecodedPixels, &why);
        if (image.isNull())
            return refuse(kUnreadable + why);
        format = "tga";
    } else {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);
        const QSize announced = reader.size();
        if (announced.isValid() && qint64(announced.width()) * announced.height() > kMaxDecodedPixels)
            return refuse(kTooLarge);
        if (!declared && announced.isValid()
            && !chargeTo(imageBytes(announced.width(), announced.height(), 8)
                         + decoderStateBytes(imageBytes(announced.width(), 1, 8))))
            return refuse(tooLarge);
        format = reader.format();
        QImageReader::setAllocationLimit(kImageReaderAllocationLimitMiB);
        image = reader.read();
        if (image.isNull())
            return refuse(kUnreadable + reader.errorString());
        space = image.colorSpace();

        // What Qt's decoders leave out: the orientation of PNG and WebP files, the grey profile of a
        // grey picture with alpha (decoded as RGB), and whether a profile was there at all.
        const bool orientable = format == "png" || format == "webp";
        const bool profiled = format == "png" || format == "webp" || format == "jpeg" || format == "tiff";
        if (orientable || (profiled && !space.isValid())) {
            const EmbeddedMetadata metadata = readEmbeddedMetadata(path, format);
            if (orientable && reader.transformation() == QImageIOHandler::TransformationNone)
                orientation = exifOrientation(metadata.exif);
            if (!space.isValid() && !metadata.iccProfile.isEmpty()) {
                const QColorSpace embedded = QColorSpace::fromIccProfile(metadata.iccProfile);
                if (!embedded.isValid())
                    reportUnusedProfile(format, QStringLiteral("埋め込みの ICC プロファイルが壊れているため色を変換しませんでした"));
                else if (metadata.greyPixels && embedded.colorModel() == QColorSpace::ColorModel::Gray)
                    space = embedded;
            }
        }
    }
    if (!chargeTo(image.sizeInBytes()))
        return refuse(tooLarge);
    const qint64 argbBytes = imageBytes(image.width(), image.height(), 4);

    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
        if (!chargeTo(image.sizeInBytes() + conversionCopyBytes(image, space)))
            return refuse(tooLarge);
        const QString description = space.description();
        if (convertToSrgb(image, space))
            setText(convertedFrom, description.isEmpty() ? QStringLiteral("埋め込みプロファイル") : description);
        else
            reportUnusedProfile(format, QStringLiteral("埋め込みの ICC プロファイルで色を変換できませんでした"));
        chargeTo(image.sizeInBytes());
    }

    // Layer pixels carry no colour space. The 32-bit formats turn premultiplied in place.
    image.setColorSpace(QColorSpace());
    const bool inPlace = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
                         || image.format() == QImage::Format_ARGB32_Premultiplied;
    if (!inPlace && !chargeTo(image.sizeInBytes() + argbBytes))
        return refuse(tooLarge);
    image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (orientation != 1) {
        // The turned picture is made beside the stored one.
        if (!chargeTo(2 * image.sizeInBytes()))
            return refuse(tooLarge);
        image = orientedImage(std::move(image), orientation);
    }
    chargeTo(image.sizeInBytes()); // what the caller keeps stays counted
    return image;
}

bool Document::pasteImage(const QImage &source, const QString &name)
{
    if (source.isNull())
        return false;
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return false;
    if (image.width() > size.width() || image.height() > size.height()) {
        // A very thin picture keeps at least one pixel across instead of scaling to nothing.
        const QSize fitted = image.size().scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull())
        return false;
    const QPoint offset((size.width() - image.width()) / 2, (size.height() - image.height()) / 2);
    const QString id = insertImageLayer(name.isEmpty() ? QStringLiteral("貼り付け") : name, image, offset, QImage(),
                                        QJsonObject{{QStringLiteral("kind"), QStringLiteral("image")}}, activeId,
                                        true, QStringLiteral("画像を追加"));
    return !id.isEmpty();
}

bool Document::placeImage(const QUrl &url, const QString &name)
{
    QString error;
    const QImage image = loadImageFile(pathFromUrl(url), &error);
    if (image.isNull()) {
        emit notice(error);
        return false;
    }
    return pasteImage(image, name);
}

int Document::importImages(const QVariantList &urls)
{
    beginCompound(QStringLiteral("画像を読み込む"));
    // One budget for the whole import: every decoded file stays counted.
    DecodeLedger ledger;
    int added = 0;
    for (const QVariant &element : urls) {
        const QUrl url = element.toUrl();
        QString path;
        if (url.isValid() && !url.scheme().isEmpty())
            path = pathFromUrl(url);
        else
            path = element.toString(); // no URL, or one without a scheme: a local path
        QString error;
        const QImage image = loadImageFile(path, &error, nullptr, &ledger);
        if (image.isNull()) {
            emit notice(error);
            continue;
        }
        if (pasteImage(image, QFileInfo(path).completeBaseName()))
            ++added;
    }
    if (added > 0)
        endCompound();
    else
        cancelCompound();
    return added;
}

} // namespace Canvas

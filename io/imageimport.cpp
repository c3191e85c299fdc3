// Image files and clipboard images into layers: the image decoder and the document's import,
// place and paste commands.
#include "io/imageimport.h"

#include "document/document.h"
#include "io/decodebudget.h"
#include "io/imageheader.h"
#include "io/systemdecoders.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonObject>
#include <QUrl>

namespace Canvas {

namespace {

QString pathFromUrl(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

void setText(QString *out, const QString &text)
{
    if (out)
        *out = text;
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

    // HEIF, AVIF, JPEG XR and camera RAW go to the system's codecs, whose pixels are already
    // premultiplied sRGB; no profile description is reported for them. Their decoders bound each
    // picture themselves; the import's total is checked on what they return.
    if (wicImageSuffixes().contains(QFileInfo(path).suffix().toLower())) {
        QImage image = decodeWithWic(path, error, kMaxDecodedPixels);
        if (!image.isNull() && !budget.hold(image.sizeInBytes())) {
            setText(error, tooLarge);
            return QImage();
        }
        return image;
    }

    const QString tooManyPixels = QStringLiteral("画像が大きすぎます（16384×16384まで）");
    // The size the file declares is read from its header before any decoder sees the file.
    std::optional<DeclaredImage> declared;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            declared = readDeclaredImage(file, QFileInfo(path).suffix().compare(QLatin1String("tga"), Qt::CaseInsensitive) == 0);
    }
    if (declared && declared->pixels() > kMaxDecodedPixels) {
        setText(error, tooManyPixels);
        return QImage();
    }

    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize announced = reader.size();
    if (announced.isValid() && qint64(announced.width()) * announced.height() > kMaxDecodedPixels) {
        setText(error, tooManyPixels);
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
    if (!declared && announced.isValid()
        && !chargeTo(imageBytes(announced.width(), announced.height(), 8)
                     + decoderStateBytes(imageBytes(announced.width(), 1, 8))))
        return refuse(tooLarge);

    QImageReader::setAllocationLimit(kImageReaderAllocationLimitMiB);
    QImage image = reader.read();
    if (image.isNull())
        return refuse(QStringLiteral("画像を読み込めません：") + reader.errorString());
    if (!chargeTo(image.sizeInBytes()))
        return refuse(tooLarge);
    const qint64 argbBytes = imageBytes(image.width(), image.height(), 4);

    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
        // The conversion holds a 32-bit copy and its converted result beside the decoded picture.
        if (!chargeTo(image.sizeInBytes() + 2 * argbBytes))
            return refuse(tooLarge);
        const QString description = space.description();
        const QImage::Format rgbFormat = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        QImage converted;
        if (space.colorModel() == QColorSpace::ColorModel::Rgb) {
            QImage copy = image.convertToFormat(rgbFormat);
            copy.setColorSpace(space);
            converted = copy.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
        } else {
            // A grey or CMYK profile cannot be attached to RGB pixels: the pixels go from the
            // profile's own model to sRGB in one conversion.
            converted = image.convertedToColorSpace(QColorSpace(QColorSpace::SRgb), rgbFormat);
        }
        if (!converted.isNull()) {
            image = std::move(converted);
            setText(convertedFrom, description.isEmpty() ? QStringLiteral("埋め込みプロファイル") : description);
        }
        chargeTo(image.sizeInBytes());
    }

    // Layer pixels carry no colour space.
    image.setColorSpace(QColorSpace());
    const bool inPlace = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
                         || image.format() == QImage::Format_ARGB32_Premultiplied;
    if (!inPlace && !chargeTo(image.sizeInBytes() + argbBytes))
        return refuse(tooLarge);
    image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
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

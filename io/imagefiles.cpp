// Which files the editor reads as images: those of Qt's image reader and those of the system's
// codecs.
#include "document/document.h"
#include "io/systemdecoders.h"

#include <QFileInfo>

namespace Canvas {

bool Document::isSupportedImageFile(const QString &path)
{
    static const QStringList readerSuffixes = {
        QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp"),
        QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("tif"), QStringLiteral("tiff"),
        QStringLiteral("tga")};
    const QString suffix = QFileInfo(path).suffix().toLower();
    return readerSuffixes.contains(suffix) || wicImageSuffixes().contains(suffix);
}

} // namespace Canvas

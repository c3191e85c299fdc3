// Which files the editor reads as images.
#include "document/document.h"

#include <QFileInfo>

namespace Canvas {

bool Document::isSupportedImageFile(const QString &path)
{
    static const QStringList suffixes = {
        // read by Qt's image reader
        QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp"),
        QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("tif"), QStringLiteral("tiff"),
        QStringLiteral("tga"),
        // read through the system codecs
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("avif"), QStringLiteral("jxr"),
        QStringLiteral("wdp"), QStringLiteral("hdp"), QStringLiteral("dng"), QStringLiteral("cr2"),
        QStringLiteral("cr3"), QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("arw"),
        QStringLiteral("srf"), QStringLiteral("sr2"), QStringLiteral("orf"), QStringLiteral("rw2"),
        QStringLiteral("raf"), QStringLiteral("pef"), QStringLiteral("srw"), QStringLiteral("3fr"),
        QStringLiteral("erf"), QStringLiteral("kdc"), QStringLiteral("mrw"), QStringLiteral("x3f"),
        QStringLiteral("iiq"), QStringLiteral("rwl")};
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

} // namespace Canvas

// Colour proofing: the document's CMYK proof profile (chosen by the user, else the system's
// default), its colour space loaded on first use, the soft proof the view shows while proofing is
// on, and the conversion CMYK exports write.
#include "io/proofing.h"

#include "document/document.h"
#include "io/defaultproofprofile.h"

#include <QFile>
#include <QFileInfo>

#include <array>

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

QString pathFromUrl(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

} // namespace

bool isCmykColorSpace(const QColorSpace &space)
{
    return space.isValid() && space.colorModel() == QColorSpace::ColorModel::Cmyk;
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

QString Document::currentProofProfile() const
{
    const QString path = proofProfilePath.isEmpty() ? defaultProofProfilePath() : proofProfilePath;
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

QColorSpace Document::proofColorSpace()
{
    if (proofSpace.isValid())
        return proofSpace;
    // Nothing usable is remembered: a file that is missing or broken now is read again next time.
    const QString path = proofProfilePath.isEmpty() ? defaultProofProfilePath() : proofProfilePath;
    if (path.isEmpty())
        return proofSpace;
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.size() >= kProofProfileLimit || !file.open(QIODevice::ReadOnly))
        return proofSpace;
    const QByteArray bytes = file.read(kProofProfileLimit);
    if (bytes.size() < kProofProfileLimit)
        proofSpace = cmykColorSpaceFromIcc(bytes);
    return proofSpace;
}

bool Document::setProofProfile(const QUrl &url)
{
    const QString path = pathFromUrl(url);
    const QFileInfo info(path);
    QFile file(path);
    // Only a regular file is opened: a pipe or device picked by mistake would block the read.
    QByteArray bytes;
    if (info.isFile() && info.size() <= kProofProfileLimit && file.open(QIODevice::ReadOnly))
        bytes = file.read(kProofProfileLimit + 1);
    if (!file.isOpen() || file.error() != QFileDevice::NoError || bytes.size() > kProofProfileLimit) {
        emit notice(QStringLiteral("プロファイルを開けません"));
        return false;
    }
    const QColorSpace space = cmykColorSpaceFromIcc(bytes);
    if (!space.isValid()) {
        emit notice(QStringLiteral("CMYK の ICC プロファイルを選んでください"));
        return false;
    }
    softProof.reset();
    proofProfilePath = path;
    proofSpace = space;
    emit proofChanged();
    emit notice(QStringLiteral("色校正のプロファイルを「") + info.fileName() + QStringLiteral("」にしました"));
    return true;
}

QImage Document::softProofImage(const QImage &image)
{
    const QColorSpace space = proofColorSpace();
    if (!space.isValid() || image.isNull())
        return image;
    const QImage proofed = softProof.proof(image, space);
    return proofed.isNull() ? image : proofed;
}

} // namespace Canvas

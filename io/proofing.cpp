// Colour proofing on the document: its CMYK proof profile (chosen by the user, else the system's
// default), the profile's colour space loaded on first use, and the soft proof the view shows
// while proofing is on.
#include "document/document.h"
#include "io/cmykprofile.h"
#include "io/defaultproofprofile.h"

#include <QFile>
#include <QFileInfo>

namespace Canvas {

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
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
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

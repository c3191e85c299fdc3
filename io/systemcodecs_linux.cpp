// The system codecs on Linux: libheif, jxrlib and LibRaw. Like the imaging component they stand
// for, the codec is chosen by the file's content, not by its name; what neither libheif nor jxrlib
// recognises is offered to LibRaw, which answers "no decoder" for anything that is no camera RAW.
#include "io/systemcodecs_linux.h"

#include <QFile>
#include <QFileInfo>

namespace Canvas::SystemCodecs {

std::unique_ptr<Frame> openFirstFrame(const QString &path, quint32 *code)
{
    // A folder, a pipe or a device is no image file (and opening a pipe would block).
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *code = kFileNotFound;
        return nullptr;
    }
    // Enough for a file-type box with its list of brands, and for jxrlib's signature.
    const QByteArray head = file.read(512);
    file.close();
    if (head.isEmpty()) {
        *code = kDamagedData; // nothing to decode
        return nullptr;
    }
    if (heifRecognises(head))
        return openHeif(path, code);
    if (jxrRecognises(head))
        return openJxr(path, code);
    return openCameraRaw(path, code);
}

} // namespace Canvas::SystemCodecs

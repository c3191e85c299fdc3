// libFuzzer harness: CMYK ICC profiles as users pick them from anywhere. Every input goes through
// cmykColorSpaceFromIcc (the parse and, for a refused CMYK header, the illuminant repair and the
// second parse); a space it accepts also converts a small gradient to CMYK and back, as soft
// proofing and CMYK export do. Seed it with colord's profiles (/usr/share/color/icc/colord).
#include "io/cmykprofile.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QtLogging>

#include <cstddef>
#include <cstdint>

namespace {

// A 16 x 4 gradient over red, green and blue; the same for every input.
const QImage &gradient()
{
    static const QImage image = [] {
        QImage made(16, 4, QImage::Format_RGB32);
        for (int y = 0; y < made.height(); ++y)
            for (int x = 0; x < made.width(); ++x)
                made.setPixel(x, y, qRgb(x * 17, y * 85, 255 - x * 17));
        return made;
    }();
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Qt reports every refused profile; millions of them would drown the fuzzer's own output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    gradient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(Canvas::kProofProfileLimit))
        return -1;
    const QByteArray icc = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QColorSpace space = Canvas::cmykColorSpaceFromIcc(icc);
    if (!space.isValid())
        return 0;
    if (!Canvas::isCmykColorSpace(space))
        __builtin_trap(); // only a CMYK space may come back
    const QImage cmyk = Canvas::convertToCmyk(gradient(), space);
    if (!cmyk.isNull())
        (void)cmyk.convertedToColorSpace(QColorSpace(QColorSpace::SRgb), QImage::Format_RGB32);
    return 0;
}

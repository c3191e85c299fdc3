// libFuzzer harness: CMYK ICC profiles as users pick them from anywhere. Every input goes through
// cmykColorSpaceFromIcc (the parse and, for a refused CMYK header, the illuminant repair and the
// second parse); a space it accepts also converts a small gradient to CMYK and back, as soft
// proofing and CMYK export do. Seeds: colord's profiles of the build root, as they are and with
// the illuminant the repair is for.
//
// By hand: tools/env build/fuzz/tests/fuzz/fuzz_cmykprofile \
//     build/fuzz/corpus/cmykprofile build/fuzz/tests/fuzz/seeds/cmykprofile
#include "fuzzsupport.h"

#include "io/cmykprofile.h"
#include "support/proofprofiles.h"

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

void keldaneWriteFuzzSeeds(const QString &dir)
{
    using namespace TestSupport;
    for (const QString &name : {kSwop, kFogra39, QStringLiteral("GRACoL_TR006_coated.icc"), kSrgb}) {
        const QByteArray icc = colordProfile(name);
        Fuzz::writeSeed(dir, name, icc);
        if (name != kSrgb)
            Fuzz::writeSeed(dir, QStringLiteral("d65-") + name, withD65Illuminant(icc));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(Canvas::kProofProfileLimit))
        return -1;
    const QByteArray icc = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QColorSpace space = Canvas::cmykColorSpaceFromIcc(icc);
    if (!space.isValid())
        return 0;
    Fuzz::require(Canvas::isCmykColorSpace(space), "only a CMYK space comes back");
    const QImage cmyk = Canvas::convertToCmyk(gradient(), space);
    if (!cmyk.isNull())
        (void)cmyk.convertedToColorSpace(QColorSpace(QColorSpace::SRgb), QImage::Format_RGB32);
    return 0;
}

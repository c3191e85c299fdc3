// readPsd on any bytes: a refusal has its one message and hands nothing back; an accepted file has
// a canvas within the limits and layers the document can take as they are.
//
// By hand: tools/env build/fuzz/tests/fuzz/fuzz_psd -dict=tests/fuzz/fuzz_psd.dict \
//     build/fuzz/corpus/psd build/fuzz/tests/fuzz/seeds/psd
#include "fuzzsupport.h"

#include "document/layer.h"
#include "io/psdreader.h"
#include "raster/blendmodes.h"
#include "support/psdbuilder.h"

#include <QSet>

#include <cmath>

using namespace PsdBuilder;

namespace {

// Seeds are PSD files put together in memory by PsdBuilder, and inputs go straight to
// Canvas::readPsd without a scratch file. The harness fills the size, layer list and error with
// marker values before the call, so that one call shows both what was returned and what was left
// alone. After a refusal the size and layers must still hold their markers; after a success the
// canvas is checked first, then each layer against it. The ramp function supplies mask bytes for
// the seeds: column 5, row 3 gives 5 * 16 + 3 = 83, and the value wraps from column 16 on.
quint8 ramp(int x, int y)
{
    return quint8(x * 16 + y);
}

} // namespace

void keldaneWriteFuzzSeeds(const QString &dir)
{
    // Alpha is 0 along the top row and the left column and varies elsewhere: at (6, 4) it is 480 %
    // 256 = 224. The seeds so hold both fully transparent and partly transparent pixels.
    QImage picture(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            picture.setPixel(x, y, qRgba(x * 30, y * 50, 90, (x * y * 20) % 256));

    // One layer in each compression, with a mask, a Unicode name and a type tool block.
    for (int compression = 0; compression <= 3; ++compression) {
        // PSD numbers its channel compressions 0 for raw, 1 for PackBits, 2 for ZIP and 3 for ZIP
        // with prediction.
        Record layer = pixelRecord(picture, QPoint(1, 2), compression);
        layer.name = "layer";
        layer.blocks.append(luni(QStringLiteral("レイヤー")));
        // The mask does not line up with the picture: it covers columns 0 to 5 and rows 1 to 6,
        // the picture columns 1 to 7 and rows 2 to 6. The reader has to fit it, since the harness
        // wants masks of the picture's size. The same rectangle must go to maskChannel below,
        // because it sets how many mask bytes the channel holds.
        layer.mask = maskData(QRect(0, 1, 6, 6), 0, compression == 3 ? 2 : 0);
        layer.channels.append(maskChannel(QRect(0, 1, 6, 6), compression, ramp));
        Fuzz::writeSeed(dir, QStringLiteral("layer-compression-%1").arg(compression), build(File{.width = 12, .height = 9, .records = {layer}}));
    }

    // Groups: nested, closed, with a mask and a section blend key.
    Record inner = colourRecord(QRect(0, 0, 4, 4), QColor(200, 10, 10, 128), 1);
    inner.blendKey = "mul ";
    inner.clipping = 1;
    Record closed = groupStart("closed", true, "norm");
    closed.mask = maskData(QRect(-2, -2, 8, 8), 255, 0);
    closed.channels.append(maskChannel(QRect(-2, -2, 8, 8), 2, ramp));
    // PSD lists its records from bottom to top, so a group's end comes before its content and its
    // start after it. Here inner lies in closed, closed lies in open, and the blue layer above
    // them is in no group.
    File groups{.width = 8, .height = 8,
                .records = {groupEnd(), groupEnd(), inner, closed, groupStart("open"),
                            colourRecord(QRect(2, 2, 3, 3), Qt::blue, 0)}};
    Fuzz::writeSeed(dir, QStringLiteral("groups"), build(groups));

    // A text layer and an adjustment layer.
    Record text = colourRecord(QRect(0, 0, 6, 3), Qt::black, 1);
    text.blocks.append(Block{"TySh", typeTool(QStringLiteral("文字\rです"),
                                              realEngineData(24, {1, 0.1, 0.2, 0.3}, {QStringLiteral("AdobeInvisFont"),
                                                                                      QStringLiteral("Font")}, 1))});
    Record levels;
    levels.blocks.append(Block{"levl", Bytes().u16(2).u16(10).u16(240).u16(0).u16(255).u16(120).data});
    Fuzz::writeSeed(dir, QStringLiteral("text-and-levels"), build(File{.width = 8, .height = 8, .records = {text, levels}}));

    // Composites: RGB with transparency in PackBits, grayscale raw.
    File rgb{.channels = 4, .width = 6, .height = 4};
    // In PSD a negative layer count says that the first extra channel of the composite is its
    // transparency, here the fourth plane.
    rgb.negativeCount = true;
    rgb.composite = composite({plane(6, 4, 10), plane(6, 4, 20), plane(6, 4, 30), plane(6, 4, 200)}, 6, 4, 1);
    Fuzz::writeSeed(dir, QStringLiteral("composite-rgba"), build(rgb));
    File gray{.channels = 2, .width = 5, .height = 3, .mode = 1};
    // Without a layer section the composite is the only picture in the file, yet the harness still
    // expects at least one layer if the file is accepted.
    gray.layerSection = false;
    gray.composite = composite({plane(5, 3, 90), plane(5, 3, 255)}, 5, 3, 0);
    Fuzz::writeSeed(dir, QStringLiteral("composite-gray"), build(gray));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No copy is made: the bytes belong to libFuzzer and are valid only until this call returns.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // The marker is a size that no accepted file can have, so a write to it before a late refusal
    // shows up.
    QSize canvas(-7, -7);
    Canvas::Layer sentinel;
    sentinel.id = QStringLiteral("untouched");
    QList<Canvas::Layer> layers{sentinel};
    QString error = QStringLiteral("untouched");
    QStringList warnings;
    if (!Canvas::readPsd(bytes, &canvas, &layers, &error, &warnings)) {
        Fuzz::require(!error.isEmpty() && error != QLatin1String("untouched"), "a refusal says why");
        Fuzz::require(canvas == QSize(-7, -7), "a refusal leaves the size");
        Fuzz::require(layers.size() == 1 && layers.first().id == QLatin1String("untouched"), "a refusal leaves the layers");
        Fuzz::require(warnings.isEmpty(), "a refusal adds no warnings");
        return 0;
    }
    // The error is only for refusals, so its marker must survive; notes on an accepted file go to
    // the warnings instead.
    Fuzz::require(error == QLatin1String("untouched"), "success leaves the error alone");
    Fuzz::require(canvas.width() >= 1 && canvas.width() <= 16384 && canvas.height() >= 1 && canvas.height() <= 16384,
                  "a canvas within 1..16384");
    Fuzz::require(!layers.isEmpty(), "at least one layer");
    for (const QString &warning : std::as_const(warnings))
        Fuzz::require(!warning.isEmpty(), "no empty warning");

    QSet<QString> ids;
    for (const Canvas::Layer &layer : std::as_const(layers)) {
        // The id is looked up before it is inserted, so the second layer with the same id is the
        // one that fails.
        Fuzz::require(Canvas::isAcceptableLayerId(layer.id) && !ids.contains(layer.id), "unique acceptable ids");
        ids.insert(layer.id);
        Fuzz::require(!layer.name.isEmpty() && layer.name.size() <= 80, "a name of 1 to 80 characters");
        Fuzz::require(std::isfinite(layer.opacity) && layer.opacity >= 0 && layer.opacity <= 1, "opacity within 0..1");
        Fuzz::require(Canvas::isValidBlendMode(layer.blend), "a known blend mode");
        Fuzz::require(layer.blend != QLatin1String("pass-through") || Canvas::isGroupLayer(layer),
                      "pass-through only on groups");
        Fuzz::require(layer.image.format() == QImage::Format_ARGB32_Premultiplied, "a premultiplied picture");
        // The format alone says nothing about the values: premultiplied pixels may have no colour
        // channel above their alpha, so red 120 with alpha 100 would be invalid.
        Fuzz::require(Fuzz::validPremultiplied(layer.image), "valid premultiplied pixels");
        Fuzz::require(layer.mask.isNull()
                          || (layer.mask.format() == QImage::Format_Grayscale8 && layer.mask.size() == layer.image.size()),
                      "a grey mask of the picture's size");
        // The sums are made in 64 bits because x and y have no upper bound yet, and an int near
        // its maximum would overflow. With x 65530 a width of 6 passes and 7 does not.
        Fuzz::require(layer.x >= -65536 && layer.y >= -65536 && qint64(layer.x) + layer.image.width() <= 65536
                          && qint64(layer.y) + layer.image.height() <= 65536,
                      "layers within 65536 pixels of the origin");
        // Layers without pixels of their own still carry a picture of the canvas size at the
        // origin, so a null image fails here.
        if (Canvas::isGroupLayer(layer) || Canvas::isAdjustmentLayer(layer)) {
            Fuzz::require(layer.image.size() == canvas && layer.x == 0 && layer.y == 0, "groups cover the canvas");
            Fuzz::require(!layer.clip || Canvas::isAdjustmentLayer(layer), "groups are not clipped");
        }
        // The key is optional. If it holds something other than an object, toObject gives an empty
        // one and the check fails as well.
        if (layer.meta.contains(QLatin1String("psdText")))
            Fuzz::require(layer.meta.value(QLatin1String("psdText")).toObject().value(QLatin1String("text")).isString(),
                          "a text block keeps its text");
    }
    for (const Canvas::Layer &layer : std::as_const(layers))
        Fuzz::require(layer.parent.isEmpty() || layer.parent.size() == 12, "parents are group ids or empty");
    return 0;
}

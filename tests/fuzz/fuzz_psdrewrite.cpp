// Whatever readPsd accepts, writePsd writes again, and the written file reads back without a
// refusal: every pixel layer at the same place with the same pixels and the same mask.
//
// By hand (fuzz_psd's dictionary serves here too):
// tools/env build/fuzz/tests/fuzz/fuzz_psdrewrite -dict=tests/fuzz/fuzz_psd.dict build/fuzz/corpus/psdrewrite build/fuzz/tests/fuzz/seeds/psdrewrite
#include "fuzzsupport.h"

#include "document/layer.h"
#include "io/psdreader.h"
#include "io/psdwriter.h"
#include "support/psdbuilder.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace PsdBuilder;

namespace {

// Each input makes a round trip: readPsd, writePsd, then readPsd on the result. Only the first
// read may refuse, because the second gets the writer's own bytes. The pixel layers of both lists
// are then picked out with isPixelLayer and compared by index, so their order counts too. Groups
// and adjustment layers take part in the trip, but their values are not compared. Pixel layers are
// found by exclusion, so a text layer counts as one. Seeds come from the writer itself and from
// PsdBuilder.
bool isPixelLayer(const Canvas::Layer &layer)
{
    return !Canvas::isGroupLayer(layer) && !Canvas::isAdjustmentLayer(layer);
}

// QImage's == calls images of different formats unequal, so both sides are brought to one format
// before they are compared.
QImage premultiplied(const QImage &image)
{
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The seed shifts every channel, so layers with different seeds differ. With seed 2 the pixel at
// (1, 1) is red 39, green 55, blue 2 and alpha 31 before premultiplying. The qPremultiply call is
// needed because setPixel stores the value as given in this format.
Canvas::Layer pixelLayer(const QString &id, const QRect &rect, quint32 seed)
{
    Canvas::Layer layer;
    layer.id = id;
    layer.name = id;
    layer.x = rect.x();
    layer.y = rect.y();
    layer.image = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            layer.image.setPixel(x, y, qPremultiply(qRgba(int((x * 37 + seed) % 256), int((y * 53 + seed) % 256),
                                                          int(seed % 256), int((x * y * 29 + seed) % 256))));
    return layer;
}

// The largest value in the 6 by 6 mask is 5 * 40 + 5 * 7 = 235, so the masks made here do not
// wrap; from column 7 on they would. Rows are reached through scanLine because QImage pads them to
// four bytes.
QImage rampMask(const QSize &size)
{
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            mask.scanLine(y)[x] = uchar(x * 40 + y * 7);
    return mask;
}

} // namespace

void keldaneWriteFuzzSeeds(const QString &dir)
{
    // Files of our own writer: nested groups with masks and clipping, adjustment layers, a layer
    // partly off the canvas and a styled one.
    Canvas::Layer bottom = pixelLayer(QStringLiteral("背景"), QRect(-3, -2, 14, 11), 1);
    Canvas::Layer inner = pixelLayer(QStringLiteral("inner"), QRect(2, 1, 5, 4), 2);
    inner.parent = QStringLiteral("g1");
    inner.mask = rampMask(inner.image.size());
    // A mask that is present but switched off gives the last check of the harness a case to
    // compare.
    inner.maskEnabled = false;
    inner.blend = QStringLiteral("multiply");
    inner.opacity = 0.5;
    Canvas::Layer clipped = pixelLayer(QStringLiteral("clipped"), QRect(1, 1, 3, 3), 3);
    clipped.parent = QStringLiteral("g1");
    clipped.clip = true;
    clipped.visible = false;
    Canvas::Layer group1;
    group1.id = QStringLiteral("g1");
    group1.name = QStringLiteral("グループ");
    group1.parent = QStringLiteral("g2");
    group1.blend = QStringLiteral("pass-through");
    group1.meta = QJsonObject{{"kind", "group"}, {"collapsed", true}};
    // The group has no image, so its mask has no picture size to follow, and it is smaller than
    // the canvas.
    group1.mask = rampMask(QSize(6, 6));
    Canvas::Layer adjust;
    adjust.id = QStringLiteral("adjust");
    adjust.name = QStringLiteral("補正");
    adjust.parent = QStringLiteral("g2");
    adjust.clip = true;
    // One layer carries ten settings at once, so a single seed takes them all to the writer.
    adjust.meta = QJsonObject{{"kind", "adjustment"},
                              {"adjust", QJsonObject{{"levels", QJsonObject{{"inBlack", 12}, {"gamma", 1.5}}},
                                                     {"curves", QJsonObject{{"master", QJsonArray{QJsonArray{0, 0},
                                                                                                  QJsonArray{1, 0.8}}}}},
                                                     {"brightness", 20},
                                                     {"hue", 15},
                                                     {"colorBalance", QJsonObject{{"midtones", QJsonArray{5, 0, -5}}}},
                                                     {"selectiveColor", QJsonObject{{"reds", QJsonArray{1, 2, 3, 4}}}},
                                                     {"exposure", 0.5},
                                                     {"posterize", 5},
                                                     {"threshold", 100},
                                                     {"invert", true}}}};
    Canvas::Layer group2;
    group2.id = QStringLiteral("g2");
    group2.name = QStringLiteral("outer");
    group2.blend = QStringLiteral("screen");
    group2.meta = QJsonObject{{"kind", "group"}};
    Canvas::Layer styled = pixelLayer(QStringLiteral("styled"), QRect(4, 4, 3, 2), 4);
    styled.meta = QJsonObject{{"style", QJsonObject{{"stroke", QJsonObject{{"size", 1}}}}}};
    // Members stand before their group: inner and clipped before g1, then adjust, and g2 after
    // both g1 and adjust. The parent fields have to agree with this order.
    const QList<Canvas::Layer> layers{bottom, inner, clipped, group1, adjust, group2, styled};
    Fuzz::writeSeed(dir, QStringLiteral("writer-groups"), Canvas::writePsd(layers, QSize(10, 8), nullptr));
    Fuzz::writeSeed(dir, QStringLiteral("writer-one-layer"),
                    Canvas::writePsd({pixelLayer(QStringLiteral("one"), QRect(0, 0, 4, 3), 9)}, QSize(4, 3), nullptr));

    // A file of the test builder with every channel compression the reader knows.
    QImage picture(5, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixel(x, y, qRgba(x * 50, y * 60, 70, (x + y) * 30));
    File file{.width = 8, .height = 6};
    // Each layer moves one column to the right; the last covers columns 3 to 7 and just fits the
    // width of 8.
    for (int compression = 0; compression <= 3; ++compression)
        file.records.append(pixelRecord(picture, QPoint(compression, 1), compression));
    Fuzz::writeSeed(dir, QStringLiteral("builder-compressions"), build(file));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QSize canvas;
    QList<Canvas::Layer> layers;
    // A refusal is a normal result here, so the input is dropped without asking for the error
    // text.
    if (!Canvas::readPsd(bytes, &canvas, &layers))
        return 0;

    const QByteArray written = Canvas::writePsd(layers, canvas, nullptr);
    Fuzz::require(!written.isEmpty(), "what the reader accepts can be written");
    QSize again;
    QList<Canvas::Layer> back;
    QString error;
    if (!Canvas::readPsd(written, &again, &back, &error))
        Fuzz::fail(QStringLiteral("the written file is refused: ") + error);
    Fuzz::require(again == canvas, "the same canvas");

    // Pixel layers with pixels come back in order; an empty one has nothing to write.
    QList<Canvas::Layer> before;
    for (const Canvas::Layer &layer : std::as_const(layers))
        if (isPixelLayer(layer) && !layer.image.isNull() && layer.image.width() > 0 && layer.image.height() > 0)
            before.append(layer);
    // This list is not filtered by size, so an empty pixel layer that came back would raise the
    // count and fail the comparison below.
    QList<Canvas::Layer> after;
    for (const Canvas::Layer &layer : std::as_const(back))
        if (isPixelLayer(layer))
            after.append(layer);
    // This must come before the loop, which runs to before.size() and uses the same index in both
    // lists.
    Fuzz::require(before.size() == after.size(), "every pixel layer comes back");
    for (qsizetype i = 0; i < before.size(); ++i) {
        const Canvas::Layer &a = before.at(i);
        const Canvas::Layer &b = after.at(i);
        Fuzz::require(a.x == b.x && a.y == b.y, "a pixel layer at the same place");
        Fuzz::require(premultiplied(a.image) == premultiplied(b.image), "a pixel layer with the same pixels");
        // Both masks must be missing or both present; only then are the grey values compared.
        Fuzz::require(a.mask.isNull() == b.mask.isNull() && (a.mask.isNull() || a.mask == b.mask),
                      "a pixel layer with the same mask");
        // Without a mask the flag has nothing to switch, so a difference is accepted there.
        Fuzz::require(a.mask.isNull() || a.maskEnabled == b.maskEnabled, "a mask as enabled as before");
    }
    return 0;
}

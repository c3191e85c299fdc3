// parsePsdTypeTool and the descriptor reader on any bytes: every read stays inside the block, the
// result is empty or holds a text and, when present, a size of 4..2000, an opaque colour and a
// font; the descriptor keeps only its four keys.
//
// By hand: tools/env build/fuzz/tests/fuzz/fuzz_psdtypetool -dict=tests/fuzz/fuzz_psdtypetool.dict \
//     build/fuzz/corpus/psdtypetool build/fuzz/tests/fuzz/seeds/psdtypetool
#include "fuzzsupport.h"

#include "io/psddescriptors.h"
#include "io/psdtext.h"
#include "support/psdbuilder.h"

#include <QRegularExpression>

using namespace PsdBuilder;

// The same bytes go to two parsers that do not depend on each other: parsePsdTypeTool, whose JSON
// result is checked key by key, and readDescriptor on a fresh PsdReader, whose position and items
// are checked even when it fails. The seeds therefore have two shapes, whole type tool blocks for
// the first and a bare descriptor for the second.
void keldaneWriteFuzzSeeds(const QString &dir)
{
    const QStringList fonts{QStringLiteral("AdobeInvisFont"), QStringLiteral("KozGoPr6N-Regular"),
                            QStringLiteral("小塚明朝 (Pro)")};
    Fuzz::writeSeed(dir, QStringLiteral("real-layout"),
                    typeTool(QStringLiteral("見出し\r本文"), realEngineData(36, {1, 1, 0.5, 0}, fonts, 1), 1.5, 1.5));
    // The font name is the UTF-16 big-endian mark FE FF followed by 00 41, an A. QByteArrayLiteral
    // takes its length from the literal, so the zero byte does not cut it short.
    Fuzz::writeSeed(dir, QStringLiteral("single-spaces"),
                    typeTool(QStringLiteral("A"), QByteArrayLiteral("/FontSize 12 /FillColor << /Type 1 /Values [ 1 0 0 1 ] >> /Name (\xFE\xFF\0A)")));
    Fuzz::writeSeed(dir, QStringLiteral("no-engine"), typeTool(descriptor({textItem("Txt ", QStringLiteral("plain"))})));
    QByteArray nested = descriptor({textItem("Txt ", QStringLiteral("deep"))});
    // Each round wraps the descriptor so far in an object next to a list of two numbers, so the
    // text ends up eight levels down.
    for (int i = 0; i < 8; ++i)
        nested = descriptor({Item{"Objc", "Objc", nested},
                             Item{"list", "VlLs", Bytes().u32(2).raw("long").s32(i).raw("doub").f64(i).data}});
    Fuzz::writeSeed(dir, QStringLiteral("nested"), typeTool(nested));
    // The brightness and contrast descriptor of an adjustment block.
    Fuzz::writeSeed(dir, QStringLiteral("brightness-descriptor"),
                    descriptor({Item{"Vrsn", "long", Bytes().s32(1).data}, Item{"Brgh", "long", Bytes().s32(-40).data},
                                Item{"Cntr", "long", Bytes().s32(25).data}, Item{"useLegacy", "bool", QByteArray(1, '\1')},
                                Item{"Auto", "bool", QByteArray(1, '\0')}}));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const QJsonObject text = Canvas::parsePsdTypeTool(bytes);
    // An empty result means that no text was found, which is a valid answer for any input.
    if (!text.isEmpty()) {
        // Static, so that the pattern is built once and not for each input. The alpha comes first,
        // and ff makes the colour opaque.
        static const QRegularExpression colour(QStringLiteral("^#ff[0-9a-f]{6}$"));
        Fuzz::require(text.value(QLatin1String("text")).isString(), "a text");
        Fuzz::require(!text.value(QLatin1String("text")).toString().contains(QChar(u'\r')), "carriage returns become line feeds");
        for (auto it = text.begin(); it != text.end(); ++it) {
            const QString key = it.key();
            // QJsonValue::toInt gives 0 for a number that is not whole, so a size of 12.5 already
            // fails the lower bound.
            if (key == QLatin1String("size"))
                Fuzz::require(it->isDouble() && it->toInt() >= 4 && it->toInt() <= 2000 && it->toDouble() == it->toInt(),
                              "a whole size within 4..2000");
            else if (key == QLatin1String("color"))
                Fuzz::require(colour.match(it->toString()).hasMatch(), "an opaque #aarrggbb colour");
            else if (key == QLatin1String("font"))
                Fuzz::require(!it->toString().isEmpty(), "a font name");
            else
                Fuzz::require(key == QLatin1String("text"), "no other keys");
        }
    }

    Canvas::PsdReader reader(bytes);
    QJsonObject items;
    const bool read = Canvas::readDescriptor(reader, items, 0);
    // This holds after a failed read too; a position equal to the size means that everything was
    // consumed.
    Fuzz::require(reader.position() >= 0 && reader.position() <= bytes.size(), "reads stay inside the data");
    // A failed read may have overrun, a successful one may not.
    Fuzz::require(!read || !reader.overrun(), "success without an overrun");
    // The items are checked whatever the result, since a read that fails midway may already have
    // stored some.
    for (auto it = items.begin(); it != items.end(); ++it) {
        const QString key = it.key();
        Fuzz::require(key == QLatin1String("text") || key == QLatin1String("Brgh") || key == QLatin1String("Cntr")
                          || key == QLatin1String("engine"),
                      "only the kept keys");
    }
    return 0;
}

// loadCubeLut on any text: a refusal has a message and no record; an accepted table is complete
// (size^3 entries of three bytes) with a name and the full amount.
//
// By hand: tools/env build/fuzz/tests/fuzz/fuzz_cubelut -dict=tests/fuzz/fuzz_cubelut.dict \
//     build/fuzz/corpus/cubelut build/fuzz/tests/fuzz/seeds/cubelut
#include "fuzzsupport.h"

#include "raster/cubelut.h"

#include <QDir>

namespace {

QByteArray identity(int size, const QByteArray &head)
{
    QByteArray text = head + "LUT_3D_SIZE " + QByteArray::number(size) + "\n";
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r)
                text += QByteArray::number(double(r) / (size - 1)) + ' ' + QByteArray::number(double(g) / (size - 1)) + ' '
                        + QByteArray::number(double(b) / (size - 1)) + '\n';
    return text;
}

} // namespace

void keldaneWriteFuzzSeeds(const QString &dir)
{
    Fuzz::writeSeed(dir, QStringLiteral("identity-2"), identity(2, "# identity\n"));
    Fuzz::writeSeed(dir, QStringLiteral("titled-3"), identity(3, "TITLE \"Warm look\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n"));
    // Takes the parser through lower-case keywords, a title without quotes, a domain outside 0..1
    // and a number with an exponent.
    Fuzz::writeSeed(dir, QStringLiteral("domain-2"), identity(2, "title wide\ndomain_min -0.5 0 0\ndomain_max 2 2 1e-3\n"));
    // The 14 bytes cut off are the line "LUT_3D_SIZE 2" and its newline, so 8 bare rows follow the
    // second size line. The text then holds 16 rows, which fits neither 2^3 = 8 nor 3^3 = 27.
    Fuzz::writeSeed(dir, QStringLiteral("resized"), identity(2, "") + "LUT_3D_SIZE 3\n" + identity(2, "").mid(14));
    Fuzz::writeSeed(dir, QStringLiteral("one-dimensional"), "LUT_1D_SIZE 4\n0 0 0\n1 1 1\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = Fuzz::scratchDir() + QStringLiteral("/input.cube");
    if (!Fuzz::writeFile(path, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))))
        Fuzz::fail(QStringLiteral("scratch file not written"));
    // A marker rather than an empty string, so that a message written on success shows up as well
    // as one missing on refusal.
    QString error = QStringLiteral("untouched");
    const QVariantMap lut = Canvas::loadCubeLut(path, &error);
    if (lut.isEmpty()) {
        Fuzz::require(!error.isEmpty() && error != QLatin1String("untouched"), "a refused table says why");
        return 0;
    }
    Fuzz::require(error == QLatin1String("untouched"), "the message is left alone on success");
    const int n = lut.value(QStringLiteral("size")).toInt();
    Fuzz::require(n >= 2 && n <= 65, "a size within 2..65");
    const QByteArray bytes = QByteArray::fromBase64(lut.value(QStringLiteral("data")).toString().toLatin1());
    // With n already checked, the expected length runs from 24 bytes for size 2 to 823875 for size
    // 65.
    Fuzz::require(bytes.size() == qsizetype(n) * n * n * 3, "size^3 entries of three bytes");
    Fuzz::require(lut.value(QStringLiteral("amount")).toInt() == 100, "the full amount");
    Fuzz::require(!lut.value(QStringLiteral("name")).toString().isEmpty(), "a name");
    Fuzz::require(!lut.value(QStringLiteral("name")).toString().contains(QLatin1Char('"')), "no quotes in the name");
    return 0;
}

// The ".cube" 3D LUT reader.
#include "raster/cubelut.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

// 64 MiB, tested before reading.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
constexpr int kMinSize = 2;
constexpr int kMaxSize = 65;

// Returns the empty map that signals failure, so callers can report and leave in one statement.
QVariantMap fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return QVariantMap();
}

// A keyword's numeric argument: missing or not a number gives 0.
double argument(const QStringList &tokens, int index)
{
    return index < tokens.size() ? tokens.at(index).toDouble() : 0.0;
}

} // namespace

// Reads the file in one pass, turning each entry into three bytes as it is met. The size and
// domain lines therefore have to come before the entries they apply to.
QVariantMap loadCubeLut(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(error, QStringLiteral("LUT を開けません：") + file.errorString());
    if (file.size() > kMaxFileBytes)
        return fail(error, QStringLiteral("LUT が大きすぎます"));

    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QString badValue = QStringLiteral("LUT の値が不正です");
    const QString tooMany = QStringLiteral("LUT の値の数が多すぎます");

    QString title;
    int size = 0;
    double domainMin[3] = {0.0, 0.0, 0.0};
    double domainMax[3] = {1.0, 1.0, 1.0};
    QByteArray bytes;
    qint64 entries = 0;

    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const QStringList tokens = trimmed.split(whitespace, Qt::SkipEmptyParts);
        const QString keyword = tokens.first().toUpper();
        if (keyword == QLatin1String("TITLE")) {
            // Drops the five letters of the keyword and then all double quotes, so spaces inside
            // the title survive.
            title = trimmed.mid(5).trimmed().remove(QLatin1Char('"'));
        } else if (keyword == QLatin1String("LUT_3D_SIZE")) {
            // A missing or non-numeric size becomes 0 and is rejected by the range test.
            const int n = tokens.size() > 1 ? tokens.at(1).toInt() : 0;
            if (n < kMinSize || n > kMaxSize)
                return fail(error, QStringLiteral("LUT の大きさが不正です（2〜65）"));
            size = n;
            // A size of 33 reserves 35937 entries of three bytes, 107811 in all.
            bytes.reserve(qsizetype(n) * n * n * 3);
        } else if (keyword == QLatin1String("LUT_1D_SIZE")) {
            return fail(error, QStringLiteral("1次元の LUT には対応していません"));
        } else if (keyword == QLatin1String("DOMAIN_MIN") || keyword == QLatin1String("DOMAIN_MAX")) {
            double *bounds = keyword == QLatin1String("DOMAIN_MIN") ? domainMin : domainMax;
            for (int c = 0; c < 3; ++c) {
                const double v = argument(tokens, c + 1);
                if (!std::isfinite(v))
                    return fail(error, badValue);
                bounds[c] = v;
            }
        } else if (tokens.size() == 3 && size > 0) {
            double values[3];
            bool first = false;
            values[0] = tokens.at(0).toDouble(&first);
            if (!first)
                continue; // a keyword this reader does not know, such as LUT_3D_INPUT_RANGE
            for (int c = 1; c < 3; ++c) {
                bool ok = false;
                values[c] = tokens.at(c).toDouble(&ok);
                if (!ok)
                    return fail(error, badValue);
            }
            // Must come before the conversion below, since std::clamp passes NaN through and
            // std::lround has no defined result for it.
            for (double v : values)
                if (!std::isfinite(v))
                    return fail(error, badValue);
            // Reading stops at the first entry the declared size has no room for.
            if (entries >= qint64(size) * size * size)
                return fail(error, tooMany);
            ++entries;
            for (int c = 0; c < 3; ++c) {
                // Maps the domain to 0..255: with the default domain 0.5 gives 127.5 and is stored
                // as 128. The lower limit on the divisor prevents division by zero when both
                // bounds are equal, and values outside the domain are clamped.
                const double scaled = (values[c] - domainMin[c]) / std::max(domainMax[c] - domainMin[c], 1e-9) * 255.0;
                bytes.append(char(std::lround(std::clamp(scaled, 0.0, 255.0))));
            }
        }
    }

    // The size is still 0 when no size line was found.
    if (size < kMinSize)
        return fail(error, QStringLiteral("3次元の LUT（LUT_3D_SIZE）が見つかりません"));
    // A later, smaller size line can leave more entries than it declares.
    if (entries > qint64(size) * size * size)
        return fail(error, tooMany);
    if (entries < qint64(size) * size * size)
        return fail(error, QStringLiteral("LUT の値の数が足りません"));

    // Without a title the file name minus its last suffix is used, so "film.v2.cube" becomes
    // "film.v2".
    return QVariantMap{
        {QStringLiteral("name"), title.isEmpty() ? QFileInfo(path).completeBaseName() : title},
        {QStringLiteral("size"), size},
        {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())},
        {QStringLiteral("amount"), 100},
    };
}

} // namespace Canvas

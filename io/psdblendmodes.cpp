/*
 * Translates blend modes between names and PSD keys by scanning one shared table in both
 * directions.
 */
#include "io/psdblendmodes.h"

namespace Canvas {

QString blendModeFromPsdKey(const QByteArray &key)
{
    for (const PsdBlendMode &row : psdBlendModes) {
        // The length counts too: "mul" without its trailing blank matches no row.
        if (key == QByteArrayView(row.key, 4))
            return QString::fromLatin1(row.name);
    }
    return QString();
}

QByteArray psdKeyFromBlendMode(const QString &name)
{
    for (const PsdBlendMode &row : psdBlendModes) {
        if (name == QLatin1String(row.name))
            return QByteArray(row.key, 4);
    }
    // Unlike the empty result above, this fallback looks the same as a match for "normal".
    return QByteArrayLiteral("norm");
}

} // namespace Canvas

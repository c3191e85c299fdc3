// The default proof profile on Linux comes from the freedesktop colour folders ("color/icc" under
// the XDG data folders: XDG_DATA_HOME, then XDG_DATA_DIRS, by default /usr/local/share and
// /usr/share). "RSWOP.icm" is taken first, so a user who copies that profile there proofs with
// it; otherwise colord's web coated SWOP profile, the nearest to it, then its FOGRA39 coated one.
#include "io/defaultproofprofile.h"

#include <QStandardPaths>

namespace Canvas {

QString defaultProofProfilePath()
{
    static const char *const candidates[] = {"color/icc/RSWOP.icm", "color/icc/colord/SWOP_TR003_coated_3.icc",
                                             "color/icc/colord/FOGRA39L_coated.icc"};
    for (const char *candidate : candidates) {
        const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QLatin1String(candidate));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

} // namespace Canvas

#include "app/runningmarker.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace Canvas {

void holdRunningMarker(const QString &name)
{
    // A lock file in the runtime folder stands in for a named mutex; it is held until the process
    // ends, and whether it could be taken is of no consequence.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    static QLockFile marker(folder + QLatin1Char('/') + name + QStringLiteral(".lock"));
    marker.setStaleLockTime(0);
    (void)marker.tryLock(0);
}

} // namespace Canvas

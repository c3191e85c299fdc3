#pragma once

#include <QString>

namespace Canvas {

// Marks, for the life of the process, that an instance of the editor runs. Nothing refuses a
// second instance; the marker only exists for the system's benefit.
void holdRunningMarker(const QString &name);

} // namespace Canvas

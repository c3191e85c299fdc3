#pragma once

#include <QtGlobal>

namespace Canvas {

// The machine's physical memory in bytes; 0 when the system does not say.
qint64 physicalMemoryBytes();

} // namespace Canvas

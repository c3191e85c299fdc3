#pragma once

#include <QString>

namespace Canvas {

// The system's CMYK profile used for proofing and CMYK export when the user has chosen none: the
// full path of the file, or an empty text when the system has none.
QString defaultProofProfilePath();

} // namespace Canvas

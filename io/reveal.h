#pragma once

#include <QString>

namespace Canvas {

// Shows the file in the desktop's file manager, selected where the file manager can do that.
// Nothing is reported back: whether a window appears is up to the desktop.
void revealInFileManager(const QString &path);

} // namespace Canvas

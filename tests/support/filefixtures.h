#pragma once

#include <QString>

namespace TestSupport {

// A small tree of files for the file dialog tests, made under root:
//   photos/夕焼け.png, photos/山.png (4 × 3 pictures), photos/メモ.txt, photos/sub/ (empty),
//   exports/ (empty).
// Returns root, or an empty string when something could not be written.
QString makeFileFixtures(const QString &root);

} // namespace TestSupport

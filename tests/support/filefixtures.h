#pragma once

#include <QString>

namespace TestSupport {

// A small tree of files for the file dialog tests, made under root:
//   photos/夕焼け.png, photos/山.png (4 × 3 pictures), photos/メモ.txt, photos/sub/ (empty),
//   exports/ (empty), luts/暖色.cube (a 2 × 2 × 2 LUT that swaps red and blue), luts/線形.cube (a 1D
//   LUT, which the LUT reader refuses), projects/パス図形.kelx (a project whose active layer is a shape
//   made from a pen path, "shape" "path").
// Returns root, or an empty string when something could not be written.
QString makeFileFixtures(const QString &root);

} // namespace TestSupport

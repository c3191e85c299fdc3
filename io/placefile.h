#pragma once

#include <QString>

class QFile;

namespace Canvas {

enum class PlaceResult {
    Placed,    // the file now has its final name
    NameTaken, // something exists under the final name (a dangling link too); it was left alone
    Failed,    // flushing, syncing or renaming failed; *error explains
};

// Finishes a file written under a temporary name: flushes it to the disk, closes it and gives it
// the name `to` in the same folder without ever replacing anything that exists there, so a file
// created under that name meanwhile always wins. Unless Placed, the data keeps its temporary name
// (the caller removes it).
PlaceResult placeNewFile(QFile &file, const QString &to, QString *error = nullptr);

} // namespace Canvas

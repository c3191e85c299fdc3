#pragma once

#include <QByteArray>
#include <QSize>

namespace Canvas {

// On-disk store for the images of old undo states. Spilled images are referenced from
// history states through shared handles.
class HistoryTiles {
public:
    // One spilled image: its format, size and the tiles it was cut into.
    struct Image {
        QSize size;
        int format = 0;
        QByteArray tileList;
    };
};

} // namespace Canvas

#pragma once

class QQuickImageProvider;

namespace Canvas {
class Document;

// The image provider "layers": "image://layers/<id>[/mask][?...]" gives a thumbnail of a layer or
// of its mask. The engine that installs it owns it.
QQuickImageProvider *createLayerThumbnails(Document *document);

} // namespace Canvas

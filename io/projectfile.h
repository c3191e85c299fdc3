#pragma once

// The project file (".kelx"): a ZIP archive with one stored PNG entry per layer image, layer mask
// and smart-object source, followed by the deflated "manifest.json" that describes the canvas, the
// layers, guides, pen path and artboards and carries a SHA-256 for every PNG entry. Reading is
// Canvas::Document::readProjectPackage.

#include "document/layer.h"

#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>
#include <QVariantList>

#include <memory>

class QIODevice;

namespace Canvas {

class Document;
class PngEntryCache;

inline constexpr char kProjectFormat[] = "mimbrel-canvas/1";

struct ProjectWriteOptions {
    // PNG encoding runs on the shared thread pool, image by image and, within a large image, band
    // by band; the archive comes out the same either way.
    bool parallelEncoding = true;
    // The time stamp of every entry; invalid means the time of the write.
    QDateTime entryTime;
    // Where the PNG entries of unchanged pictures are taken from and the new ones kept (a
    // document's saves and autosaves share one); none encodes every picture.
    std::shared_ptr<PngEntryCache> cache;
};

// Everything a project file holds of a document's current tab, taken in one go. The layers and
// lists share their data with the document, so taking it costs next to nothing, and the record
// can be written on a worker thread while the document goes on changing.
struct ProjectContent {
    QSize size;
    QList<Layer> layers;
    QString activeId;
    QVariantList guides;
    QVariantList pathPoints;
    bool pathClosed = false;
    QVariantList artboards;
};

ProjectContent projectContent(const Document &document);

// Writes the content as a project file through a save file: the file at the path is replaced only
// when everything was written and committed, so a failure (a full disk included) leaves a previous
// file untouched. False with the reason otherwise. Safe on any thread with content of its own.
bool writeProjectPackage(const ProjectContent &content, const QString &path, QString *error = nullptr,
                         const ProjectWriteOptions &options = {});
// The same for the document's current tab as it is now.
bool writeProjectPackage(const Document &document, const QString &path, QString *error = nullptr,
                         const ProjectWriteOptions &options = {});

// The archive alone, written into an open, seekable device that is closed at the end.
bool writeProjectArchive(const ProjectContent &content, QIODevice &device, QString *error = nullptr,
                         const ProjectWriteOptions &options = {});
bool writeProjectArchive(const Document &document, QIODevice &device, QString *error = nullptr,
                         const ProjectWriteOptions &options = {});

} // namespace Canvas

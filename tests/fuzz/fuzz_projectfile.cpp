// readProjectPackage on raw bytes: any file may be handed to the editor as a ".kelx". A refused
// file must leave the document as it was with a message; an accepted one must be consistent,
// save, and read back as the same document.
//
// By hand: tools/env build/fuzz/tests/fuzz/fuzz_projectfile -rss_limit_mb=4096 \
//     build/fuzz/corpus/projectfile build/fuzz/tests/fuzz/seeds/projectfile
#include "fuzzsupport.h"

#include "io/projectfile.h"
#include "io/projectfixtures.h"

#include <QJsonArray>

using Canvas::Document;
using Canvas::Layer;

namespace {

// Seeds are made from fixture documents, while fuzz inputs go to disk unchanged and are judged by
// Fuzz::readProjectAndCheck. A seed starts in projectBytes, which saves a document under a scratch
// name and returns the bytes of that file. Variants then pass through rewritten, which unpacks
// those bytes, edits the manifest and packs them again. Both helpers reuse fixed scratch names, so
// each call replaces the file of the call before, and both answer an empty array when a step they
// check fails.
QByteArray projectBytes(const Document &doc)
{
    const QString path = Fuzz::scratchDir() + QStringLiteral("/seed.kelx");
    Canvas::ProjectWriteOptions options;
    // The fixed time keeps the clock out of the archive, so that a new run does not stamp the same
    // document differently.
    options.entryTime = QDateTime::fromSecsSinceEpoch(1767225600);
    if (!Canvas::writeProjectPackage(doc, path, nullptr, options))
        return QByteArray();
    return ProjectFixtures::fileBytes(path);
}

QByteArray rewritten(const QByteArray &project, const std::function<void(QJsonObject &)> &edit)
{
    const QString path = Fuzz::scratchDir() + QStringLiteral("/rewrite.kelx");
    Fuzz::writeFile(path, project);
    ProjectFixtures::Archive archive = ProjectFixtures::readArchive(path);
    if (archive.indexOf(QStringLiteral("manifest.json")) < 0)
        return QByteArray();
    QJsonObject manifest = archive.manifest();
    // The edit works on a local copy, so it reaches the archive only through setManifest.
    edit(manifest);
    archive.setManifest(manifest);
    if (!ProjectFixtures::writeArchive(path, archive))
        return QByteArray();
    return ProjectFixtures::fileBytes(path);
}

} // namespace

void keldaneWriteFuzzSeeds(const QString &dir)
{
    Document doc;
    ProjectFixtures::fillRichDocument(doc);
    const QByteArray rich = projectBytes(doc);
    Fuzz::writeSeed(dir, QStringLiteral("rich.kelx"), rich);
    // The second artboard starts above the origin: y -4 with height 8 covers rows -4 to 3.
    Fuzz::writeSeed(dir, QStringLiteral("rich-artboards.kelx"), rewritten(rich, [](QJsonObject &m) {
        m["artboards"] = QJsonArray{QJsonObject{{"name", "正方形"}, {"x", 0}, {"y", 0}, {"width", 64}, {"height", 64}},
                                    QJsonObject{{"name", "外"}, {"x", 90}, {"y", -4}, {"width", 30}, {"height", 8}}};
    }));
    Fuzz::writeSeed(dir, QStringLiteral("rich-unchecked.kelx"),
                    rewritten(rich, [](QJsonObject &m) { m.remove(QStringLiteral("checksums")); }));

    doc.newDocument(5, 4, Qt::white);
    Fuzz::writeSeed(dir, QStringLiteral("plain.kelx"), projectBytes(doc));

    // Ids and names at the edges of what is accepted.
    QList<Layer> layers;
    // The ids hold a tab, 64 characters of three UTF-8 bytes each (192 bytes), a parent directory
    // name, the same name percent-encoded, and characters that Windows refuses in file names.
    for (const QString &id : {QStringLiteral("a\tb"), QString(64, QChar(0x6f22)), QStringLiteral(".."),
                              QStringLiteral("%2e%2e"), QStringLiteral("a:b*c?")}) {
        Layer layer;
        layer.id = id;
        layer.name = QString(90, QLatin1Char('n'));
        layer.image = ProjectFixtures::noiseImage(QSize(3, 2), quint32(id.size()), false);
        layer.mask = ProjectFixtures::gradientMask(QSize(3, 2));
        layers.append(layer);
    }
    // The document is still the 5 by 4 one from above. Its layers are replaced directly, so the
    // active id has to be moved as well, or it could name a layer that is gone.
    Canvas::DocumentTestAccess::layers(doc) = layers;
    Canvas::DocumentTestAccess::activeId(doc) = layers.first().id;
    Fuzz::writeSeed(dir, QStringLiteral("ids.kelx"), projectBytes(doc));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = Fuzz::scratchDir() + QStringLiteral("/input.kelx");
    // A failed write has to end the run here, or the check could read what an earlier input left
    // at the same path.
    if (!Fuzz::writeFile(path, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))))
        Fuzz::fail(QStringLiteral("scratch file not written"));
    Fuzz::readProjectAndCheck(path);
    return 0;
}

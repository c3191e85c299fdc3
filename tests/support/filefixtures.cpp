/*
 * Writes a fixed tree of pictures, text, LUTs and one project below a given root, for tests that
 * browse or open files. The folders come first, since the later writes do not create them. The
 * first failure ends the work with an empty string and leaves what was already written in place.
 * The project is built in memory as a document with one added shape layer and then saved as a
 * package.
 */
#include "support/filefixtures.h"

#include "document/document.h"
#include "io/projectfile.h"
#include "raster/liverenderers.h"
#include "support/documentaccess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

#include <utility>

namespace TestSupport {

namespace {

// A 120 × 90 project whose active layer "パス図形" is a shape drawn from a closed pen path (a
// triangle in a 60 × 40 box), as the pen tool leaves one.
bool writePathShapeProject(const QString &path)
{
    Canvas::Document doc;
    doc.newDocument(120, 90, Qt::white);
    Canvas::Layer shape;
    shape.id = QStringLiteral("pathshape");
    shape.name = QStringLiteral("パス図形");
    shape.x = 20;
    shape.y = 10;
    // The path points are fractions of the box, not pixels: (0, 0), (1, 0) and (0.5, 1) stand for
    // (0, 0), (60, 0) and (30, 40). Each point repeats its pair three times.
    shape.meta = QJsonObject{{"kind", "shape"}, {"shape", "path"}, {"width", 60}, {"height", 40},
                             {"fill", "#ff4f7cff"}, {"stroke", "none"}, {"strokeWidth", 0}, {"closed", true},
                             {"path", QJsonArray{QJsonArray{0, 0, 0, 0, 0, 0}, QJsonArray{1, 0, 1, 0, 1, 0},
                                                 QJsonArray{0.5, 1, 0.5, 1, 0.5, 1}}}};
    shape.image = Canvas::renderShapeLayer(shape.meta).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shape.image.isNull())
        return false;
    // The layer list and the active id are set directly, so they must be kept in step here: the id
    // has to name a layer in the list.
    Canvas::DocumentTestAccess::layers(doc).append(shape);
    Canvas::DocumentTestAccess::activeId(doc) = shape.id;
    return Canvas::writeProjectPackage(doc, path);
}

} // namespace

QString makeFileFixtures(const QString &root)
{
    QDir dir(root);
    // mkpath creates missing parents too, so photos needs no call of its own.
    if (!dir.mkpath(QStringLiteral("photos/sub")) || !dir.mkpath(QStringLiteral("exports"))
        || !dir.mkpath(QStringLiteral("luts")) || !dir.mkpath(QStringLiteral("projects")))
        return QString();
    QImage picture(4, 3, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    if (!picture.save(dir.filePath(QStringLiteral("photos/夕焼け.png")))
        || !picture.save(dir.filePath(QStringLiteral("photos/山.png"))))
        return QString();
    QFile note(dir.filePath(QStringLiteral("photos/メモ.txt")));
    if (!note.open(QIODevice::WriteOnly) || note.write("memo") != 4)
        return QString();
    // Red varies fastest in the data lines; each entry gives back (b, g, r).
    const QByteArray swap = "LUT_3D_SIZE 2\n"
                            "0 0 0\n0 0 1\n0 1 0\n0 1 1\n1 0 0\n1 0 1\n1 1 0\n1 1 1\n";
    const QByteArray linear = "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
    // In the first text the second entry, for input (1, 0, 0), reads 0 0 1, so pure red comes back
    // as pure blue.
    for (const auto &[name, text] : {std::pair{QStringLiteral("luts/暖色.cube"), swap},
                                     std::pair{QStringLiteral("luts/線形.cube"), linear}}) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return QString();
    }
    if (!writePathShapeProject(dir.filePath(QStringLiteral("projects/パス図形.kelx"))))
        return QString();
    return QDir::cleanPath(dir.absolutePath());
}

} // namespace TestSupport

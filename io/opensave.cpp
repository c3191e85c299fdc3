// The document's file commands: opening a project, a PSD or an image into the current tab,
// opening a Movane material (or the project saved beside it), and saving as a project file.
#include "document/document.h"

#include "app/errorreport.h"
#include "io/imageimport.h"
#include "io/projectfile.h"
#include "io/projectsafety.h"
#include "io/psdreader.h"
#include "io/reveal.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace Canvas {

namespace {

constexpr qint64 kMaxPsdBytes = qint64(2) * 1024 * 1024 * 1024;

const QString kProjectSuffix = QStringLiteral(".kelx");

QString pathFromUrl(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

} // namespace

bool Document::open(const QUrl &url)
{
    // The work in the current tab is kept safe first; autosave explains its own failure.
    if (!autosave())
        return false;

    const QString path = pathFromUrl(url);
    // The project this tab showed until now; its lock goes once the tab shows something else.
    const QString previousPath = filePath;

    if (path.endsWith(kProjectSuffix, Qt::CaseInsensitive)) {
        const QByteArray digest = Mimbrel::fileSha256(path);
        QString error;
        if (!readProjectPackage(path, &error)) {
            emit notice(error);
            ErrorReport::report(QStringLiteral("canvas_project"), QStringLiteral("operation"), QStringLiteral("open"),
                                error, 0);
            return false;
        }
        linkTarget.clear();
        originPath.clear();
        recoveryId = QUuid::createUuid().toString(QUuid::Id128);
        autosavedRevision = -1;
        safety.setProjectPath(path, digest);
        filePath = path;
        savedRevision = revision;
        emit fileChanged();
        emit historyChanged();
        releaseProjectLockUnlessShown(previousPath);
        emit notice(QStringLiteral("「") + title() + QStringLiteral("」を開きました"));
        return true;
    }

    if (path.endsWith(QLatin1String(".psd"), Qt::CaseInsensitive)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            emit notice(QStringLiteral("開けませんでした：") + file.errorString());
            return false;
        }
        if (file.size() > kMaxPsdBytes) {
            emit notice(QStringLiteral("ファイルが大きすぎます"));
            return false;
        }
        // The reader's verdict on a file that does not start as a version 1 PSD rests on its first
        // six bytes alone; such a file is not read in full.
        QByteArray bytes = file.peek(6);
        if (bytes.size() == 6 && bytes.startsWith("8BPS") && bytes.at(4) == 0 && bytes.at(5) == 1)
            bytes = file.readAll();
        QSize psdSize;
        QList<Layer> psdLayers;
        QString error;
        QStringList warnings;
        if (!readPsd(bytes, &psdSize, &psdLayers, &error, &warnings)) {
            emit notice(error);
            ErrorReport::report(QStringLiteral("canvas_project"), QStringLiteral("operation"), QStringLiteral("open_psd"),
                                error, 0);
            return false;
        }
        bytes.clear();

        newDocument(psdSize.width(), psdSize.height(), QColor(Qt::transparent));
        layers = std::move(psdLayers);
        normalizeTree();
        activeId = layers.last().id;
        for (Layer &layer : layers)
            bumpVersion(layer);
        // Like an opened image, the document remembers the file it came from.
        originPath = QFileInfo(path).absoluteFilePath();
        markChanged(true, QRect());
        savedRevision = revision;
        emit historyChanged();
        emit fileChanged();
        releaseProjectLockUnlessShown(previousPath);
        QString text = QStringLiteral("「") + QFileInfo(path).fileName() + QStringLiteral("」を開きました（保存すると .kelx になります）");
        if (!warnings.isEmpty())
            text += QStringLiteral("。") + warnings.join(QStringLiteral("。"));
        emit notice(text);
        return true;
    }

    // Anything else is an image file.
    QString error;
    QString convertedFrom;
    QImage image = loadImageFile(path, &error, &convertedFrom);
    if (image.isNull()) {
        emit notice(error);
        return false;
    }
    const QString fileName = QFileInfo(path).fileName();
    newDocument(image.width(), image.height(), QColor(Qt::transparent));
    Layer &background = layers.first();
    background.image = std::move(image);
    background.name = QFileInfo(path).completeBaseName().left(80);
    bumpVersion(background);
    // The document remembers the image it came from; saving still writes a project file.
    originPath = QFileInfo(path).absoluteFilePath();
    markChanged(true, QRect(QPoint(0, 0), size));
    savedRevision = revision;
    emit historyChanged();
    emit fileChanged();
    releaseProjectLockUnlessShown(previousPath);
    QString text = QStringLiteral("「") + fileName + QStringLiteral("」を開きました（保存すると .kelx になります）");
    if (!convertedFrom.isEmpty())
        text += QStringLiteral("。色空間「") + convertedFrom + QStringLiteral("」を sRGB に変換しました");
    emit notice(text);
    return true;
}

bool Document::openLinked(const QString &file)
{
    const QString material = QFileInfo(file).absoluteFilePath();
    if (!QFileInfo(material).isFile() || !isSupportedImageFile(material)) {
        emit notice(QStringLiteral("素材の画像が見つかりません"));
        return false;
    }
    const QString project = material + kProjectSuffix;
    const bool opened = QFileInfo::exists(project) ? open(QUrl::fromLocalFile(project))
                                                   : open(QUrl::fromLocalFile(material));
    if (!opened)
        return false;

    linkTarget = material;
    if (filePath.isEmpty())
        filePath = project; // the first save writes the project beside the material
    emit fileChanged();
    emit notice(QStringLiteral("Movane の素材「") + QFileInfo(material).fileName()
                + QStringLiteral("」を開きました。保存すると Movane に反映されます"));
    return true;
}

bool Document::save(const QUrl &url)
{
    QString path = url.isEmpty() ? filePath : pathFromUrl(url);
    if (path.isEmpty())
        return false;
    if (!path.endsWith(kProjectSuffix, Qt::CaseInsensitive))
        path += kProjectSuffix;

    if (isAdjusting())
        commitAdjust();

    // Lock, outside changes and the history copy of the version on disk: a refusal writes nothing.
    QString error;
    if (!safety.beforeSave(path, &error)) {
        emit notice(error);
        return false;
    }
    if (!writeProjectPackage(*this, path, &error)) {
        emit notice(QStringLiteral("保存できませんでした：") + error);
        ErrorReport::report(QStringLiteral("canvas_project"), QStringLiteral("operation"), QStringLiteral("save"), error,
                            0);
        return false;
    }

    safety.afterSave(path);
    removeAutosave();
    filePath = path;
    savedRevision = revision;

    // The same path rule as the project locks: on Linux Clip.png.kelx is not clip.png's project.
    const bool savesLinkedProject =
        !linkTarget.isEmpty() && canonicalPath(path) == canonicalPath(linkTarget + kProjectSuffix);
    emit fileChanged();
    emit historyChanged();
    if (savesLinkedProject) {
        // The flattened picture goes back over the material, in the material's own format where
        // the export writes it (other suffixes get PNG data under the material's name).
        QString format = QFileInfo(linkTarget).suffix().toLower();
        if (format == QLatin1String("jpeg"))
            format = QStringLiteral("jpg");
        if (format != QLatin1String("png") && format != QLatin1String("jpg") && format != QLatin1String("webp"))
            format = QStringLiteral("png");
        const QString exportError = writeExport(layers, size, linkTarget, format, 95,
                                                std::make_shared<ExportState>(), QStringLiteral("srgb"));
        if (exportError.isEmpty())
            emit notice(QStringLiteral("保存して、Movane の素材を更新しました"));
        else
            emit notice(QStringLiteral("保存しましたが、Movane の素材を更新できませんでした：") + exportError);
    } else {
        emit notice(QStringLiteral("保存しました"));
    }
    return true;
}

void Document::revealFile() const
{
    if (filePath.isEmpty())
        return;
    revealInFileManager(filePath);
}

} // namespace Canvas

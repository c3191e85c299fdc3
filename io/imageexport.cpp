// Image export: the visible picture composited in row bands, converted to the chosen colour space
// and written through a save file, so a failure or a cancel leaves an existing target untouched.
#include "io/imageexport.h"

#include "app/errorreport.h"
#include "document/document.h"
#include "raster/compositor.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>

namespace Canvas {

namespace {

constexpr int kBandRows = 128;

const QString kCancelled = QStringLiteral("書き出しを中止しました");
const QString kWriteFailed = QStringLiteral("書き出せませんでした：");

QString pathFromUrl(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

QString normalisedFormat(const QString &format)
{
    const QString lower = format.toLower();
    if (lower == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    if (lower == QLatin1String("tiff"))
        return QStringLiteral("tif");
    return lower;
}

QByteArray writerFormat(const QString &format)
{
    if (format == QLatin1String("png"))
        return "png";
    if (format == QLatin1String("jpg"))
        return "jpg";
    if (format == QLatin1String("webp"))
        return "webp";
    if (format == QLatin1String("tif"))
        return "tiff";
    return QByteArray();
}

// The named RGB space of an export; invalid for "srgb" and unknown names (both stay sRGB).
QColorSpace targetSpace(const QString &name)
{
    if (name == QLatin1String("display-p3"))
        return QColorSpace(QColorSpace::DisplayP3);
    if (name == QLatin1String("adobe-rgb"))
        return QColorSpace(QColorSpace::AdobeRgb);
    if (name == QLatin1String("prophoto"))
        return QColorSpace(QColorSpace::ProPhotoRgb);
    return QColorSpace();
}

bool cancelled(const Document::ExportState &state)
{
    return state.cancel.load(std::memory_order_seq_cst);
}

void setProgress(Document::ExportState &state, int percent)
{
    state.progress.store(percent, std::memory_order_seq_cst);
}

} // namespace

QString exportSoftwareText()
{
    return QStringLiteral("Keldane Canvas ") + QCoreApplication::applicationVersion();
}

QString exportDescriptionText(const QList<Layer> &layers)
{
    QStringList marks;
    for (const Layer &layer : layers) {
        const QString kind = layer.meta.value(QStringLiteral("kind")).toString();
        QString mark;
        if (kind == QLatin1String("flux3"))
            mark = QStringLiteral("FLUX 3 で生成・編集");
        else if (kind == QLatin1String("ai-erase") || kind == QLatin1String("image2"))
            mark = QStringLiteral("AI で消去・生成");
        if (!mark.isEmpty() && !marks.contains(mark))
            marks.append(mark);
    }
    if (marks.isEmpty())
        return QString();
    return QStringLiteral("AI を使った部分を含みます：") + marks.join(QStringLiteral("、"));
}

QString Document::writeExport(const QList<Layer> &layers, const QSize &canvasSize, const QString &path,
                              const QString &format, int quality, const std::shared_ptr<ExportState> &statePtr,
                              const QString &colorSpace, const QColorSpace &proofSpace)
{
    const std::shared_ptr<ExportState> state = statePtr ? statePtr : std::make_shared<ExportState>();
    const QString fmt = normalisedFormat(format);
    if (fmt == QLatin1String("psd"))
        return QStringLiteral("PSD の書き出しは、このバージョンではまだ使えません");
    const QByteArray writer = writerFormat(fmt);
    if (writer.isEmpty())
        return QStringLiteral("未対応の形式です");

    const bool jpeg = fmt == QLatin1String("jpg");
    QImage canvas(canvasSize, jpeg ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    if (canvas.isNull() || canvasSize.isEmpty())
        return QStringLiteral("画像を作成するメモリが足りません");
    canvas.fill(jpeg ? QColor(Qt::white) : QColor(Qt::transparent));

    const int width = canvasSize.width();
    const int height = canvasSize.height();
    {
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (int y = 0; y < height; y += kBandRows) {
            if (cancelled(*state))
                return kCancelled;
            const QRect band(0, y, width, std::min(kBandRows, height - y));
            const QImage pixels = renderLayers(layers, band);
            if (pixels.isNull())
                return QStringLiteral("画像を合成できませんでした");
            painter.drawImage(band.topLeft(), pixels);
            setProgress(*state, (y + band.height()) * 70 / height);
        }
    }
    if (cancelled(*state))
        return kCancelled;

    canvas.setColorSpace(QColorSpace(QColorSpace::SRgb));
    if (colorSpace == QLatin1String("cmyk")) {
        if (!jpeg && fmt != QLatin1String("tif"))
            return QStringLiteral("CMYK で書き出せるのは JPEG と TIFF です");
        if (!proofSpace.isValid() || proofSpace.colorModel() != QColorSpace::ColorModel::Cmyk)
            return QStringLiteral("CMYK のプロファイルがありません");
        QImage flat(canvasSize, QImage::Format_RGB32);
        if (flat.isNull())
            return QStringLiteral("画像を作成するメモリが足りません");
        flat.fill(Qt::white);
        {
            QPainter painter(&flat);
            painter.drawImage(0, 0, canvas);
        }
        flat.setColorSpace(QColorSpace(QColorSpace::SRgb));
        canvas = QImage(); // the flattened copy replaces it
        QImage cmyk = flat.convertedToColorSpace(proofSpace, QImage::Format_CMYK8888);
        if (cmyk.isNull())
            return QStringLiteral("CMYK に変換できませんでした");
        canvas = std::move(cmyk);
    } else if (const QColorSpace target = targetSpace(colorSpace); target.isValid()) {
        canvas.convertToColorSpace(target);
        if (canvas.isNull())
            return QStringLiteral("画像を作成するメモリが足りません");
    }
    setProgress(*state, 75);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return kWriteFailed + file.errorString();

    QImageWriter imageWriter(&file, writer);
    imageWriter.setQuality(std::clamp(quality, 1, 100));
    if (fmt == QLatin1String("tif"))
        imageWriter.setCompression(1);
    imageWriter.setText(QStringLiteral("Software"), exportSoftwareText());
    const QString description = exportDescriptionText(layers);
    if (!description.isEmpty())
        imageWriter.setText(QStringLiteral("Description"), description);
    if (!imageWriter.write(canvas)) {
        file.cancelWriting();
        return kWriteFailed + imageWriter.errorString();
    }
    if (cancelled(*state)) {
        file.cancelWriting();
        return kCancelled;
    }
    if (!file.commit())
        return kWriteFailed + file.errorString();
    setProgress(*state, 100);
    return QString();
}

bool Document::exportImage(const QUrl &url, const QString &format, int quality, const QString &colorSpace)
{
    endBrushStroke();
    endLayerMove();
    if (isAdjusting())
        commitAdjust();

    const QString path = pathFromUrl(url);
    // No proof profile can be chosen in this version, so "cmyk" has none.
    const QString error = writeExport(layers, size, path, format, quality, std::make_shared<ExportState>(),
                                      colorSpace, QColorSpace());
    if (!error.isEmpty()) {
        emit notice(error);
        ErrorReport::report(QStringLiteral("canvas_export"), QStringLiteral("operation"), QStringLiteral("write"),
                            error, 0);
        return false;
    }
    recordStep(QJsonObject{{QStringLiteral("op"), QStringLiteral("export")},
                           {QStringLiteral("format"), format},
                           {QStringLiteral("quality"), quality},
                           {QStringLiteral("colorSpace"), colorSpace}});
    emit notice(QStringLiteral("書き出しました：") + QFileInfo(path).fileName());
    return true;
}

} // namespace Canvas

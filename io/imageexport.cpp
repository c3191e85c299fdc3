// Image export: the visible picture composited in row bands (rendered ahead on the global pool and
// taken in order), each band converted to the chosen colour space in place, and the one full-size
// picture written through a save file, so a failure or a cancel leaves an existing target untouched;
// or the layers kept as a PSD file.
#include "io/imageexport.h"

#include "app/errorreport.h"
#include "document/document.h"
#include "io/cmykprofile.h"
#include "io/exif.h"
#include "io/iccprofiles.h"
#include "io/pngwriter.h"
#include "io/psdadjustments.h"
#include "io/psdwriter.h"
#include "io/tiffwriter.h"
#include "raster/compositor.h"
#include "raster/parallel.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <functional>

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

// The named RGB space of an export, with the profile the file will carry; invalid for "srgb" and
// unknown names (both stay sRGB).
QColorSpace targetSpace(const QString &name)
{
    if (name == QLatin1String("display-p3"))
        return standardColorSpace(QColorSpace::DisplayP3);
    if (name == QLatin1String("adobe-rgb"))
        return standardColorSpace(QColorSpace::AdobeRgb);
    if (name == QLatin1String("prophoto"))
        return standardColorSpace(QColorSpace::ProPhotoRgb);
    return QColorSpace();
}

// Encodes the picture with Qt's writer of the format into memory.
bool encodeWithQt(const QImage &image, const QByteArray &format, int quality, const QString &software,
                  const QString &description, QByteArray *bytes, QString *error)
{
    QBuffer buffer(bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(std::clamp(quality, 1, 100));
    writer.setText(QStringLiteral("Software"), software);
    if (!description.isEmpty())
        writer.setText(QStringLiteral("Description"), description);
    if (!writer.write(image)) {
        *error = writer.errorString();
        return false;
    }
    return true;
}

bool cancelled(const Document::ExportState &state)
{
    return state.cancel.load(std::memory_order_seq_cst);
}

void setProgress(Document::ExportState &state, int percent)
{
    state.progress.store(percent, std::memory_order_seq_cst);
}

enum class BandResult { Done, Cancelled, RenderFailed, NoMemory, ConversionFailed };

// Runs `compose(y, rows)` for every band of kBandRows rows. The bands are independent: helpers on
// the global pool compose bands ahead of the calling thread, which takes them in order, so every
// band stays one cancellation and progress point and the pixels do not depend on which thread
// made them.
BandResult composeInBands(int height, Document::ExportState &state,
                          const std::function<BandResult(int y, int rows)> &compose)
{
    const int bands = (height + kBandRows - 1) / kBandRows;
    BandResult failure = BandResult::Done;
    const int taken = runInOrder(
        bands,
        [&](int band) {
            const int y = band * kBandRows;
            return int(compose(y, std::min(kBandRows, height - y)));
        },
        [&](int band, int result) {
            if (BandResult(result) != BandResult::Done) {
                failure = BandResult(result);
                return false;
            }
            setProgress(state, std::min(height, (band + 1) * kBandRows) * 70 / height);
            return true;
        },
        [&] { return cancelled(state); });
    if (failure != BandResult::Done)
        return failure;
    return taken < bands ? BandResult::Cancelled : BandResult::Done;
}

// The PSD route: the writer's own progress up to 94 (100 comes with the commit), its cancel
// through the progress answer, and the bytes through a save file.
QString writePsdExport(const QList<Layer> &layers, const QSize &canvasSize, const QString &path,
                       Document::ExportState &state)
{
    const QByteArray bytes = writePsd(layers, canvasSize, nullptr, [&state](int percent) {
        setProgress(state, std::min(percent, 94));
        return !cancelled(state);
    });
    if (cancelled(state))
        return kCancelled;
    if (bytes.isEmpty())
        return QStringLiteral("PSD を作れませんでした");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return kWriteFailed + file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return kWriteFailed + error;
    }
    if (cancelled(state)) {
        file.cancelWriting();
        return kCancelled;
    }
    if (!file.commit())
        return kWriteFailed + file.errorString();
    setProgress(state, 100);
    return QString();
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
        return writePsdExport(layers, canvasSize, path, *state);
    const QByteArray writer = writerFormat(fmt);
    if (writer.isEmpty())
        return QStringLiteral("未対応の形式です");

    const bool jpeg = fmt == QLatin1String("jpg");
    const bool cmyk = colorSpace == QLatin1String("cmyk");
    if (cmyk) {
        if (!jpeg && fmt != QLatin1String("tif"))
            return QStringLiteral("CMYK で書き出せるのは JPEG と TIFF です");
        if (!isCmykColorSpace(proofSpace))
            return QStringLiteral("CMYK のプロファイルがありません");
    }
    // The one full-size image of the export: the writer needs the whole picture. Every band is
    // composited, converted and stored into its own rows of it.
    const QImage::Format bandFormat = jpeg ? QImage::Format_RGB32 : QImage::Format_ARGB32;
    QImage canvas(canvasSize, cmyk ? QImage::Format_CMYK8888 : bandFormat);
    if (canvas.isNull() || canvasSize.isEmpty())
        return QStringLiteral("画像を作成するメモリが足りません");
    const QColor background = jpeg ? QColor(Qt::white) : QColor(Qt::transparent);
    const QColorSpace srgb = standardColorSpace(QColorSpace::SRgb);
    const QColorSpace target = cmyk ? proofSpace : targetSpace(colorSpace);

    const int width = canvasSize.width();
    const int height = canvasSize.height();
    uchar *const bits = canvas.bits();
    const qsizetype stride = canvas.bytesPerLine();
    const auto composeBand = [&](int y, int rows) {
        const QImage pixels = renderLayers(layers, QRect(0, y, width, rows));
        if (pixels.isNull())
            return BandResult::RenderFailed;
        QImage band = cmyk ? QImage(width, rows, bandFormat)
                           : QImage(bits + qsizetype(y) * stride, width, rows, stride, bandFormat);
        if (band.isNull())
            return BandResult::NoMemory;
        band.fill(background); // the canvas rows are first touched here, on the band's own thread
        {
            QPainter painter(&band);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.drawImage(0, 0, pixels);
        }
        if (cmyk) {
            if (!jpeg) {
                QImage flat(width, rows, QImage::Format_RGB32);
                if (flat.isNull())
                    return BandResult::NoMemory;
                flat.fill(Qt::white);
                {
                    QPainter painter(&flat);
                    painter.drawImage(0, 0, band);
                }
                band = std::move(flat);
            }
            const QImage converted = convertToCmyk(band, target);
            if (converted.isNull())
                return BandResult::ConversionFailed;
            const qsizetype rowBytes = qsizetype(width) * 4;
            for (int row = 0; row < rows; ++row)
                std::memcpy(bits + qsizetype(y + row) * stride, converted.constScanLine(row), size_t(rowBytes));
        } else if (target.isValid()) {
            band.setColorSpace(srgb);
            band.convertToColorSpace(target);
        }
        return BandResult::Done;
    };
    switch (composeInBands(height, *state, composeBand)) {
    case BandResult::Done:
        break;
    case BandResult::Cancelled:
        return kCancelled;
    case BandResult::RenderFailed:
        return QStringLiteral("画像を合成できませんでした");
    case BandResult::NoMemory:
        return QStringLiteral("画像を作成するメモリが足りません");
    case BandResult::ConversionFailed:
        return QStringLiteral("CMYK に変換できませんでした");
    }
    if (cancelled(*state))
        return kCancelled;
    canvas.setColorSpace(target.isValid() ? target : srgb);
    setProgress(*state, 75);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return kWriteFailed + file.errorString();

    const QString description = exportDescriptionText(layers);
    const QString software = exportSoftwareText();
    const QColorSpace &space = canvas.colorSpace();
    QString writeError;
    bool written = false;
    if (fmt == QLatin1String("png")) {
        // Our own PNG writer: compressed on every core, RGB when nothing is transparent.
        PngWriteOptions options;
        options.iccProfile = space.iccProfile();
        options.iccName = space.description();
        options.texts.append({QStringLiteral("Software"), software});
        if (!description.isEmpty())
            options.texts.append({QStringLiteral("Description"), description});
        written = writePng(file, canvas, options, &writeError);
    } else if (fmt == QLatin1String("tif")) {
        // libtiff directly: Qt's TIFF writer keeps no texts.
        written = writeTiff(file, canvas, {space.iccProfile(), software, description}, &writeError);
    } else {
        // JPEG and WebP through Qt's writers, then the texts as Exif, where photo tools look for them
        // (Qt's JPEG comments stay as well).
        QByteArray bytes;
        written = encodeWithQt(canvas, writer, quality, software, description, &bytes, &writeError);
        if (written) {
            const QByteArray exif = exportExifBlock(software, description);
            bytes = jpeg ? jpegWithExif(bytes, exif) : webpWithExif(bytes, exif);
            written = !bytes.isEmpty() && file.write(bytes) == bytes.size();
            if (!written)
                writeError = bytes.isEmpty() ? QStringLiteral("文字情報を書き込めません") : file.errorString();
        }
    }
    if (!written) {
        file.cancelWriting();
        return kWriteFailed + writeError;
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

void Document::psdExportNotice(const QString &format)
{
    if (format.toLower() != QLatin1String("psd"))
        return;
    // Said before every PSD export: what becomes pixels, and which adjustment layers lose settings
    // PSD has no block for.
    QStringList names;
    for (const Layer &layer : std::as_const(layers)) {
        if (!isAdjustmentLayer(layer))
            continue;
        QStringList unsupported;
        adjustToPsd(layer.meta.value(QLatin1String("adjust")).toObject(), &unsupported);
        if (!unsupported.isEmpty())
            names.append(layer.name);
    }
    const QString pixels = QStringLiteral("文字・図形は画像、スタイルは画素として書き出します");
    if (names.isEmpty())
        emit notice(pixels);
    else
        emit notice(QStringLiteral("調整レイヤー（") + names.join(QStringLiteral("、"))
                    + QStringLiteral("）の一部の項目（自然な彩度・LUT など）は PSD に含めません。") + pixels);
}

bool Document::exportImage(const QUrl &url, const QString &format, int quality, const QString &colorSpace)
{
    endBrushStroke();
    endLayerMove();
    if (isAdjusting())
        commitAdjust();
    psdExportNotice(format);

    const QString path = pathFromUrl(url);
    const QColorSpace proof = colorSpace == QLatin1String("cmyk") ? proofColorSpace() : QColorSpace();
    const QString error = writeExport(layers, size, path, format, quality, std::make_shared<ExportState>(),
                                      colorSpace, proof);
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

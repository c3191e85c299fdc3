/*
 * Exercises image export end to end: layers are built in memory, Document::writeExport or
 * Document::exportImage turns them into a file, and the file is judged by reading it back, by
 * comparing it byte for byte with a reference, or by handing it to exiftool and LittleCMS.
 * writeExport returns its outcome as text, empty on success, while a shared ExportState carries
 * progress out and cancellation in. Tests write into one output folder that init() empties first,
 * which is what lets several of them assert the exact list of files left behind. The helpers ahead
 * of the class build layers, decode one TIFF tag and produce the single-threaded reference.
 */
#include "app/errorreport.h"
#include "document/document.h"
#include "io/exif.h"
#include "io/iccprofiles.h"
#include "io/imageexport.h"
#include "io/pngwriter.h"
#include "io/tiffwriter.h"
#include "support/documentaccess.h"
#include "support/externaltools.h"
#include "support/lcmsreference.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QColorSpace>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QBuffer>
#include <cstring>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include "io/psdreader.h"
#include "io/psdwriter.h"
#include "raster/compositor.h"

#include <algorithm>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::SignalRecorder;

namespace {

using State = Document::ExportState;

// The PNG, TIFF and PSD cancellation rows all expect this one text, so the routes must report a
// cancelled export alike.
const QString kCancelled = QStringLiteral("書き出しを中止しました");

// Opaque red on the left half of the canvas, transparent on the right.
QList<Layer> halfRed(const QSize &canvas)
{
    // Integer halving decides the edge: on a 40 pixel wide canvas the red covers columns 0 to 19,
    // and column 20 is the first transparent one. Tests choose their probe columns from this.
    return {TestSupport::pixelLayer(QStringLiteral("red"), QSize(canvas.width() / 2, canvas.height()),
                                    QColor(200, 30, 20))};
}

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened gives an empty array, just as an empty file does. Callers that
    // compare two results therefore check first that both exports succeeded.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of the Compression tag (259) in the first directory of a TIFF; -1 when not found.
int tiffCompression(const QByteArray &bytes)
{
    // A TIFF header takes eight bytes, with the offset of the first directory in the last four.
    // Anything shorter would make u32(4) read past the end.
    if (bytes.size() < 8)
        return -1;
    // "II" marks little-endian data; every other start is read as big-endian.
    const bool little = bytes.startsWith("II");
    // The step through quint8 stops bytes of 0x80 and above from being sign-extended when widened,
    // which would fill the upper bits of the combined numbers.
    auto byteAt = [&](qsizetype at) { return quint32(quint8(bytes.at(at))); };
    // The tag number 259 is 0x0103, stored as 03 01 in a little-endian file and as 01 03 in a
    // big-endian one; both come out as 259 here.
    auto u16 = [&](qsizetype at) {
        return little ? byteAt(at) | byteAt(at + 1) << 8 : byteAt(at) << 8 | byteAt(at + 1);
    };
    auto u32 = [&](qsizetype at) {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    // The directory can lie anywhere in the file, so its offset is checked against the size before
    // the entry count is read from it.
    const qsizetype ifd = qsizetype(u32(4));
    if (ifd + 2 > bytes.size())
        return -1;
    const int count = int(u16(ifd));
    for (int i = 0; i < count; ++i) {
        // Entries follow the two-byte count and take 12 bytes each: tag (2), type (2), count (4),
        // value (4). With a directory at offset 8, entry 0 starts at 10 and entry 1 at 22.
        const qsizetype entry = ifd + 2 + 12 * i;
        if (entry + 12 > bytes.size())
            return -1;
        // Compression is a 16-bit value, and TIFF left-aligns short values in the four-byte field,
        // so reading two bytes at offset 8 of the entry works for both byte orders.
        if (u16(entry) == 259)
            return int(u16(entry + 8));
    }
    return -1;
}

// Several overlapping layers with blend modes, opacity, a mask, a hidden layer and translucent
// pixels, so that every band of the composite differs.
QList<Layer> mixedLayers(const QSize &canvas)
{
    // The list runs from bottom to top: the full-canvas base first, then the four blended layers,
    // then the hidden one.
    QList<Layer> layers;
    Layer base = TestSupport::patternLayer(QStringLiteral("base"), canvas);
    layers.append(base);
    const QStringList blends{"multiply", "screen", "overlay", "normal"};
    for (int i = 0; i < 4; ++i) {
        // The sizes and offsets make neighbours overlap and cross band borders. The heights are
        // 190, 260, 330 and 400 with tops at 60, 210, 360 and 510, so layer 0 covers rows 60 to
        // 249 and layer 1 rows 210 to 469, sharing 40 rows. The widths shrink by 20 each time, so
        // a canvas must be wider than 60 for the last layer to have any pixels.
        Layer layer = TestSupport::pixelLayer(QStringLiteral("l%1").arg(i), QSize(canvas.width() - 20 * i, 190 + 70 * i),
                                              QColor::fromHsv(70 * i, 200, 220, 120 + 40 * i), 7 * i, 60 + 150 * i);
        for (int y = 0; y < layer.image.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(layer.image.scanLine(y));
            // Every third pixel gets its own colour and an alpha of (x * y) & 0xff, which runs
            // from fully clear in row 0 and column 0 to opaque. The rows are written directly,
            // without any conversion by QImage, so the values are premultiplied here.
            for (int x = 0; x < layer.image.width(); x += 3)
                row[x] = qPremultiply(qRgba((x * 7) & 0xff, (y * 3) & 0xff, (x + y) & 0xff, (x * y) & 0xff));
        }
        layer.blend = blends.at(i);
        // Gives 0.4, 0.55, 0.7 and 0.85, so no blended layer is fully opaque and what lies beneath
        // keeps influencing the result.
        layer.opacity = 0.4 + 0.15 * i;
        // Only the overlay layer is masked. Each mask row holds one value that grows by 5: row 51
        // reaches 255 and row 52 wraps to 4, so the mask changes within every band. Grayscale8
        // uses one byte per pixel, so the width is the number of bytes to set.
        if (i == 2) {
            layer.mask = QImage(layer.image.size(), QImage::Format_Grayscale8);
            for (int y = 0; y < layer.mask.height(); ++y)
                std::memset(layer.mask.scanLine(y), (y * 5) & 0xff, size_t(layer.mask.width()));
        }
        layers.append(layer);
    }
    // This layer would cover the whole picture in green if it were drawn, so a path that ignored
    // visibility while the other respected it could not go unnoticed.
    Layer hidden = TestSupport::pixelLayer(QStringLiteral("hidden"), canvas, Qt::green);
    hidden.visible = false;
    layers.append(hidden);
    return layers;
}

// The export as one plain pass: the whole canvas composited band after band on this thread,
// converted as one image and encoded into memory, on this thread only, with the export's writer
// settings.
QByteArray serialReference(const QList<Layer> &layers, const QSize &canvasSize, const QString &format,
                           const QString &space)
{
    // JPEG has no alpha channel, so its canvas is opaque and starts white; the other formats start
    // from transparent pixels.
    const bool jpeg = format == QLatin1String("jpg");
    QImage canvas(canvasSize, jpeg ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    canvas.fill(jpeg ? QColor(Qt::white) : QColor(Qt::transparent));
    {
        // The inner block ends the painter before the canvas is tagged and converted, so no
        // painter is still attached to the image when its pixels are replaced.
        QPainter painter(&canvas);
        for (int y = 0; y < canvasSize.height(); y += 128) {
            // The last band is cut to the rows that remain: a height of 1100 gives eight bands of
            // 128 rows (1024) and one of 76.
            const QRect band(0, y, canvasSize.width(), std::min(128, canvasSize.height() - y));
            painter.drawImage(band.topLeft(), Canvas::renderLayers(layers, band));
        }
    }
    // The composited values are sRGB, and the image must be tagged so before a conversion, because
    // convertToColorSpace() needs a valid source space to start from.
    canvas.setColorSpace(Canvas::standardColorSpace(QColorSpace::SRgb));
    // Any other name leaves the canvas in sRGB, so this reference covers only the three spaces
    // listed by pipelineMatchesSerialReference_data().
    if (space == QLatin1String("display-p3"))
        canvas.convertToColorSpace(Canvas::standardColorSpace(QColorSpace::DisplayP3));
    else if (space == QLatin1String("prophoto"))
        canvas.convertToColorSpace(Canvas::standardColorSpace(QColorSpace::ProPhotoRgb));
    const QString software = Canvas::exportSoftwareText();
    if (format == QLatin1String("png")) {
        // The profile and its name are taken after the conversion, so they describe the pixels
        // that are encoded.
        Canvas::PngWriteOptions options;
        options.iccProfile = canvas.colorSpace().iccProfile();
        options.iccName = canvas.colorSpace().description();
        options.texts = {{QStringLiteral("Software"), software}};
        // Keeps the encoder on this thread. The reference is only worth comparing with if it does
        // not share the threading under test.
        options.parallel = false;
        return Canvas::encodePng(canvas, options);
    }
    // The other encoders write to a device, so an in-memory buffer stands in for the file. On
    // failure they lead to an empty array, which the caller rejects before it compares anything.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (format == QLatin1String("tif"))
        return Canvas::writeTiff(buffer, canvas, {canvas.colorSpace().iccProfile(), software, QString()}) ? buffer.data()
                                                                                                        : QByteArray();
    QImageWriter writer(&buffer, format.toLatin1());
    // Must equal the quality that pipelineMatchesSerialReference() passes to writeExport(), or the
    // JPEG and WebP bytes would differ for no real reason.
    writer.setQuality(80);
    writer.setText(QStringLiteral("Software"), software);
    if (!writer.write(canvas))
        return QByteArray();
    // The Exif block is spliced into the finished JPEG or WebP bytes after encoding. The
    // description is empty because mixedLayers() sets no kind on the layers it changes or adds.
    const QByteArray exif = Canvas::exportExifBlock(software, QString());
    return format == QLatin1String("jpg") ? Canvas::jpegWithExif(buffer.data(), exif)
                                          : Canvas::webpWithExif(buffer.data(), exif);
}

QStringList filesIn(const QString &folder)
{
    // Hidden files are included so that a leftover temporary file with a leading dot would show up
    // too. Folders are not listed, which directoryAtTarget() relies on when it expects an empty
    // list beside a folder.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs initTestCase() once and init() before every data row. A slot ending in _data
// supplies the rows for the slot named without that ending, and the column names given there must
// match the QFETCH names and types.
class ImageExportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formatsAndSpacesReadBack_data();
    void formatsAndSpacesReadBack();
    void formatNames_data();
    void formatNames();
    void tiffUsesLzw();
    void jpegFlattensOnWhite();
    void qualityIsClamped_data();
    void qualityIsClamped();
    void pngIsCompressed();
    void pngKeepsTheChannelsItUses_data();
    void pngKeepsTheChannelsItUses();
    void directoryAtTarget();
    void refusals_data();
    void refusals();
    void descriptionMarks_data();
    void descriptionMarks();
    void failureKeepsTarget_data();
    void failureKeepsTarget();
    void exportImageCommand();
    void pipelineMatchesSerialReference_data();
    void pipelineMatchesSerialReference();
    void psdRoute();
    void psdFailuresKeepTarget_data();
    void psdFailuresKeepTarget();
    void psdNotice_data();
    void psdNotice();
    void otherProgramsReadTheExport_data();
    void otherProgramsReadTheExport();
    void exifBlockLayout();

private:
    // A folder below the temporary directory, not the directory itself, so init() can delete and
    // recreate it while QTemporaryDir keeps owning its own path.
    QString folder() const { return m_dir.path() + QStringLiteral("/out"); }
    QString path(const QString &name) const { return folder() + QLatin1Char('/') + name; }

    // Members are constructed in this order and destroyed in reverse, so the environment is in
    // place before the temporary directory is created and is torn down after it is removed.
    TestSupport::TempEnvironment m_env;
    QTemporaryDir m_dir;
};

void ImageExportTest::initTestCase()
{
    // The version becomes part of the Software text that several tests compare literally, so it
    // has to be set before the first export.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
    // Stops the whole run with the name of the missing format when a Qt image plugin is absent,
    // instead of letting many rows fail for a less obvious reason.
    for (const QByteArray format : {"png", "jpg", "webp", "tiff"})
        QVERIFY2(QImageWriter::supportedImageFormats().contains(format), format.constData());
}

void ImageExportTest::init()
{
    // On the first call there is nothing to remove, so only the creation of the folder is checked.
    QDir(folder()).removeRecursively();
    QVERIFY(QDir().mkpath(folder()));
}

void ImageExportTest::formatsAndSpacesReadBack_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("readFormat");
    QTest::addColumn<QString>("space");
    QTest::addColumn<int>("named");
    QTest::addColumn<bool>("keepsSoftware");
    // The export's name for a format and the reader's name differ for two of them: "jpg" reads
    // back as "jpeg" and "tif" as "tiff". The last field says whether the Software text is
    // compared through QImageReader; for WebP and TIFF it is left to the exiftool test.
    const struct {
        const char *format;
        QByteArray read;
        bool software;
    } formats[] = {{"png", "png", true}, {"jpg", "jpeg", true}, {"webp", "webp", false}, {"tif", "tiff", false}};
    // The last entry pins the fallback: a space name the export does not recognise is no error and
    // gives an sRGB file.
    const struct {
        const char *name;
        QColorSpace::NamedColorSpace named;
    } spaces[] = {{"srgb", QColorSpace::SRgb},
                  {"display-p3", QColorSpace::DisplayP3},
                  {"adobe-rgb", QColorSpace::AdobeRgb},
                  {"prophoto", QColorSpace::ProPhotoRgb},
                  {"unknown", QColorSpace::SRgb}};
    for (const auto &f : formats)
        for (const auto &s : spaces)
            QTest::addRow("%s %s", f.format, s.name)
                << QString::fromLatin1(f.format) << f.read << QString::fromLatin1(s.name) << int(s.named)
                << f.software;
}

void ImageExportTest::formatsAndSpacesReadBack()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, readFormat);
    QFETCH(QString, space);
    QFETCH(int, named);
    QFETCH(bool, keepsSoftware);
    const QSize canvas(40, 300); // three bands: 128, 128, 44
    const QString file = path(QStringLiteral("out.") + format);
    auto state = std::make_shared<State>();
    QCOMPARE(Document::writeExport(halfRed(canvas), canvas, file, format, 90, state, space), QString());
    // Success must end at exactly 100, while the failing exports in the tests below must stay
    // under it. That lets a caller read 100 as finished.
    QCOMPARE(state->progress.load(), 100);
    QCOMPARE(filesIn(folder()), QStringList{QStringLiteral("out.") + format});

    QImageReader reader(file);
    // Asks the reader what it found, so a file with the right extension but the wrong content
    // fails.
    QCOMPARE(reader.format(), readFormat);
    // Texts are asked before the pixels: a reader forgets them once it has read the image.
    const QString software = reader.text(QStringLiteral("Software"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), canvas);
    const QColorSpace expected(static_cast<QColorSpace::NamedColorSpace>(named));
    QVERIFY2(image.colorSpace() == expected, qPrintable(image.colorSpace().description()));
    if (keepsSoftware)
        QCOMPARE(software, QStringLiteral("Keldane Canvas 0.1.17"));

    // The red half reads back as red once taken back to sRGB.
    const QImage srgb = image.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
    // Column 5 lies within the red columns 0 to 19, and row 200 lies in the second band (rows 128
    // to 255), so the probe also depends on bands after the first. The margin of 8 levels leaves
    // room for JPEG and WebP loss at quality 90 and for rounding in the wide gamut spaces.
    const QRgb left = srgb.pixel(5, 200);
    QVERIFY2(qAbs(qRed(left) - 200) <= 8 && qAbs(qGreen(left) - 30) <= 8 && qAbs(qBlue(left) - 20) <= 8,
             qPrintable(QString::number(left, 16)));
}

void ImageExportTest::formatNames_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("readFormat");
    QTest::newRow("JPEG") << "JPEG" << QByteArray("jpeg");
    QTest::newRow("jpeg") << "jpeg" << QByteArray("jpeg");
    QTest::newRow("tiff") << "tiff" << QByteArray("tiff");
    QTest::newRow("PNG") << "PNG" << QByteArray("png");
}

void ImageExportTest::formatNames()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, readFormat);
    const QSize canvas(16, 8);
    // The extension says nothing about the format, so the format argument alone can decide what is
    // written.
    const QString file = path(QStringLiteral("named.bin"));
    QCOMPARE(Document::writeExport(halfRed(canvas), canvas, file, format, 92, std::make_shared<State>(),
                                   QStringLiteral("srgb")),
             QString());
    QImageReader reader(file);
    // Makes the reader go by the bytes and ignore the ".bin" ending.
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), readFormat);
}

void ImageExportTest::tiffUsesLzw()
{
    const QSize canvas(64, 64);
    const QString file = path(QStringLiteral("lzw.tif"));
    QCOMPARE(Document::writeExport(halfRed(canvas), canvas, file, QStringLiteral("tif"), 92,
                                   std::make_shared<State>(), QStringLiteral("srgb")),
             QString());
    QCOMPARE(tiffCompression(readAll(file)), 5); // LZW
    const QImage image(file);
    // The red covers columns 0 to 31 of 64, so column 5 must be opaque and column 50 clear.
    QCOMPARE(image.pixelColor(5, 5).alpha(), 255);
    QCOMPARE(image.pixelColor(50, 5).alpha(), 0); // transparency kept
}

void ImageExportTest::jpegFlattensOnWhite()
{
    const QSize canvas(32, 16);
    const QString jpg = path(QStringLiteral("flat.jpg"));
    const QString png = path(QStringLiteral("clear.png"));
    QCOMPARE(Document::writeExport(halfRed(canvas), canvas, jpg, QStringLiteral("jpg"), 100,
                                   std::make_shared<State>(), QStringLiteral("srgb")),
             QString());
    QCOMPARE(Document::writeExport(halfRed(canvas), canvas, png, QStringLiteral("png"), 100,
                                   std::make_shared<State>(), QStringLiteral("srgb")),
             QString());
    // The red ends at column 15. The edge falls on a multiple of 8, the JPEG block size, and
    // column 28 is well beyond it, so the red hardly disturbs the probe. The limit of 245 still
    // allows for some loss.
    const QColor white = QImage(jpg).pixelColor(28, 8);
    QVERIFY2(white.red() > 245 && white.green() > 245 && white.blue() > 245, qPrintable(white.name()));
    QCOMPARE(QImage(png).pixelColor(28, 8).alpha(), 0);
    // PNG is lossless, so here the colour must match exactly, without a margin.
    QCOMPARE(QImage(png).pixelColor(4, 8), QColor(200, 30, 20));
}

void ImageExportTest::qualityIsClamped_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("same");
    QTest::newRow("0 as 1") << 0 << 1;
    QTest::newRow("-20 as 1") << -20 << 1;
    QTest::newRow("150 as 100") << 150 << 100;
}

void ImageExportTest::qualityIsClamped()
{
    QFETCH(int, quality);
    QFETCH(int, same);
    // The red half is overwritten with a varied pattern, because a flat colour could encode to
    // nearly the same bytes at any quality and the comparison would prove little.
    QSize canvas(64, 64);
    QList<Layer> layers = halfRed(canvas);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x)
            layers.first().image.setPixel(x, y, qRgb(x * 8, y * 4, (x * y) % 256));
    const QString a = path(QStringLiteral("a.jpg"));
    const QString b = path(QStringLiteral("b.jpg"));
    const QString low = path(QStringLiteral("low.jpg"));
    // An empty state pointer is passed here, so this also requires writeExport() to work when
    // nobody watches progress or can cancel.
    QCOMPARE(Document::writeExport(layers, canvas, a, "jpg", quality, {}, "srgb"), QString());
    QCOMPARE(Document::writeExport(layers, canvas, b, "jpg", same, {}, "srgb"), QString());
    // This third export is the control: quality 50 must give different bytes, which shows that
    // quality matters for this picture and gives the equality of the first two its meaning.
    QCOMPARE(Document::writeExport(layers, canvas, low, "jpg", 50, {}, "srgb"), QString());
    QCOMPARE(readAll(a), readAll(b));
    QVERIFY(readAll(a) != readAll(low));
}

void ImageExportTest::pngIsCompressed()
{
    // The default quality of 92 is no zlib level: a flat picture must still come out small.
    const QSize canvas(512, 512);
    const QString file = path(QStringLiteral("flat.png"));
    QCOMPARE(Document::writeExport(halfRed(canvas), canvas, file, "png", 92, {}, "srgb"), QString());
    // The raw pixels take 512 * 512 * 4 bytes, or 1 MiB, so the limit of 16 KiB asks for a ratio
    // above 64 to 1. Stored or barely compressed data cannot pass.
    QVERIFY2(QFileInfo(file).size() < 16 * 1024, qPrintable(QString::number(QFileInfo(file).size())));
    QCOMPARE(QImage(file).size(), canvas);
}

void ImageExportTest::pngKeepsTheChannelsItUses_data()
{
    QTest::addColumn<int>("width"); // of the opaque red layer on a 64 pixel wide canvas
    QTest::addColumn<int>("colourType");
    // In PNG, colour type 6 is RGB with alpha and type 2 is RGB alone. A canvas that the layer
    // covers completely needs no alpha channel, so the second row expects it to be dropped.
    QTest::newRow("half transparent") << 32 << 6;
    QTest::newRow("opaque") << 64 << 2;
}

void ImageExportTest::pngKeepsTheChannelsItUses()
{
    QFETCH(int, width);
    QFETCH(int, colourType);
    const QSize canvas(64, 40);
    const QList<Layer> layers{TestSupport::pixelLayer(QStringLiteral("red"), QSize(width, 40), QColor(200, 30, 20))};
    const QString file = path(QStringLiteral("channels.png"));
    QCOMPARE(Document::writeExport(layers, canvas, file, "png", 92, {}, "srgb"), QString());
    const QByteArray bytes = readAll(file);
    // The colour type sits at byte 25: 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4
    // each for width and height, and 1 for the bit depth come before it.
    QCOMPARE(int(quint8(bytes.at(25))), colourType);
    const QImage image(file);
    QCOMPARE(image.pixelColor(5, 5), QColor(200, 30, 20));
    // Column 60 lies outside the layer of width 32 but inside the one of width 64, so the same
    // probe expects a clear pixel in one row and an opaque one in the other.
    QCOMPARE(image.pixelColor(60, 5).alpha(), width == 64 ? 255 : 0);
}

void ImageExportTest::directoryAtTarget()
{
    const QString target = path(QStringLiteral("taken.png"));
    // Puts a folder where the export wants its file. The file inside shows afterwards that the
    // folder was neither replaced nor emptied.
    QVERIFY(QDir().mkpath(target));
    QFile inside(target + QStringLiteral("/kept.txt"));
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.write("kept");
    inside.close();
    const QSize canvas(16, 16);
    const QString error = Document::writeExport(halfRed(canvas), canvas, target, "png", 92, {}, "srgb");
    // Only the start of the message is fixed; the text after the colon is left open.
    QVERIFY2(error.startsWith(QStringLiteral("書き出せませんでした：")), qPrintable(error));
    QVERIFY(QFileInfo(target).isDir());
    QCOMPARE(readAll(target + QStringLiteral("/kept.txt")), QByteArray("kept"));
    // The listing leaves out the folder itself, so an empty result means that no partly written
    // file remains next to it.
    QCOMPARE(filesIn(folder()), QStringList());
}

void ImageExportTest::refusals_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("space");
    QTest::addColumn<QString>("error");
    QTest::newRow("bmp") << "bmp" << "srgb" << "未対応の形式です";
    QTest::newRow("empty format") << "" << "srgb" << "未対応の形式です";
    // These rows also fix the order of the checks. No CMYK profile is supplied in any of them, yet
    // PNG and WebP must be refused for the format, and only JPEG and TIFF get as far as the
    // message about the profile.
    QTest::newRow("cmyk png") << "png" << "cmyk" << "CMYK で書き出せるのは JPEG と TIFF です";
    QTest::newRow("cmyk webp") << "webp" << "cmyk" << "CMYK で書き出せるのは JPEG と TIFF です";
    QTest::newRow("cmyk jpeg, no profile") << "jpeg" << "cmyk" << "CMYK のプロファイルがありません";
    QTest::newRow("cmyk tif, no profile") << "tif" << "cmyk" << "CMYK のプロファイルがありません";
}

void ImageExportTest::refusals()
{
    QFETCH(QString, format);
    QFETCH(QString, space);
    QFETCH(QString, error);
    const QSize canvas(8, 8);
    auto state = std::make_shared<State>();
    QCOMPARE(Document::writeExport(halfRed(canvas), canvas, path(QStringLiteral("refused")), format, 92, state,
                                   space),
             error);
    // A refusal must not look finished to a caller that polls progress, and it must leave no file
    // of any name.
    QVERIFY(state->progress.load() < 100);
    QCOMPARE(filesIn(folder()), QStringList());
}

void ImageExportTest::descriptionMarks_data()
{
    QTest::addColumn<QStringList>("kinds"); // bottom to top; a leading "-" hides the layer
    QTest::addColumn<QString>("description");
    const QString prefix = QStringLiteral("AI を使った部分を含みます：");
    // A hidden layer still counts, and the marks follow the layers from bottom to top, so the
    // erase mark comes first although its layer is not drawn.
    QTest::newRow("hidden erase below flux") << QStringList{"image", "-ai-erase", "flux3"}
                                             << prefix + "AI で消去・生成、FLUX 3 で生成・編集";
    // The second "flux3" adds nothing, because each mark appears once at its first position, and
    // "image2" yields no mark at all.
    QTest::newRow("flux first, marks once") << QStringList{"flux3", "image2", "ai-erase", "flux3"}
                                            << prefix + "FLUX 3 で生成・編集、AI で消去・生成";
    // Neither an ordinary kind nor a layer without one gives a description, and then the prefix is
    // left out too.
    QTest::newRow("no AI layers") << QStringList{"image", "text", ""} << QString();
}

void ImageExportTest::descriptionMarks()
{
    QFETCH(QStringList, kinds);
    QFETCH(QString, description);
    const QSize canvas(8, 8);
    QList<Layer> layers;
    // The loop takes a copy of each kind because the leading "-" is stripped from it before it
    // goes into the layer's meta.
    for (QString kind : kinds) {
        Layer layer = TestSupport::pixelLayer(QStringLiteral("l%1").arg(layers.size()), canvas, Qt::gray);
        if (kind.startsWith(QLatin1Char('-'))) {
            layer.visible = false;
            kind.remove(0, 1);
        }
        // An empty kind leaves the key out entirely, which covers layers that never had one.
        if (!kind.isEmpty())
            layer.meta.insert(QStringLiteral("kind"), kind);
        layers.append(layer);
    }
    QCOMPARE(Canvas::exportDescriptionText(layers), description);
    // The text is checked twice: as the function builds it, and as it survives in the files. For
    // the row without marks the reader must return an empty description.
    for (const QString format : {"png", "jpg"}) {
        const QString file = path(QStringLiteral("marks.") + format);
        QCOMPARE(Document::writeExport(layers, canvas, file, format, 92, {}, "srgb"), QString());
        QImageReader reader(file);
        QCOMPARE(reader.text(QStringLiteral("Description")), description);
        QCOMPARE(reader.text(QStringLiteral("Software")), QStringLiteral("Keldane Canvas 0.1.17"));
    }
}

void ImageExportTest::failureKeepsTarget_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("cancelled png") << "png" << QSize(64, 400) << true << kCancelled;
    QTest::newRow("cancelled tif") << "tif" << QSize(64, 400) << true << kCancelled;
    // WebP cannot hold more than 16383 pixels on a side, so the writer fails after the save file
    // was opened.
    QTest::newRow("writer fails") << "webp" << QSize(16384, 2) << false << "書き出せませんでした：";
}

void ImageExportTest::failureKeepsTarget()
{
    QFETCH(QString, format);
    QFETCH(QSize, canvas);
    QFETCH(bool, cancel);
    QFETCH(QString, prefix);
    const QString target = path(QStringLiteral("kept.") + format);
    const QByteArray before("previous export, not an image");
    {
        // The block closes the file before the export starts, so the old content is completely on
        // disk and no open handle is in the way.
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    auto state = std::make_shared<State>();
    // Set before the call, so the cancelled rows do not depend on timing: the request is already
    // there when the export first looks.
    state->cancel = cancel;
    const QString error = Document::writeExport(halfRed(canvas), canvas, target, format, 92, state, "srgb");
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    // A cancelled export returns only the fixed text, but a failed write must add a reason after
    // the prefix.
    if (!cancel)
        QVERIFY2(error.size() > prefix.size(), qPrintable(error));
    QVERIFY(state->progress.load() < 100);
    // The old file has to survive byte for byte, and the listing after it must show nothing but
    // that file, so the new data may reach the target name only once it is complete.
    QCOMPARE(readAll(target), before);
    QCOMPARE(filesIn(folder()), QStringList{QFileInfo(target).fileName()});
}

// The PSD route writes the writer's bytes, shows at most 94 until the file is committed, and
// keeps the layers (case does not matter in the format name).
void ImageExportTest::psdRoute()
{
    const QSize canvas(40, 300);
    QList<Layer> layers = halfRed(canvas);
    // Hidden, off the origin and named in Japanese, so the read-back shows that visibility and
    // non-ASCII names survive the PSD file.
    Layer blue = TestSupport::pixelLayer(QStringLiteral("blue"), QSize(10, 10), Qt::blue, 25, 5);
    blue.name = QStringLiteral("青い四角");
    blue.visible = false;
    layers.append(blue);
    const QString file = path(QStringLiteral("layers.psd"));
    auto state = std::make_shared<State>();
    QCOMPARE(Document::writeExport(layers, canvas, file, QStringLiteral("PSD"), 92, state, "srgb"), QString());
    QCOMPARE(state->progress.load(), 100);
    // The export may add nothing of its own: the file has to be exactly what writePsd() returns
    // for the same layers and canvas.
    QCOMPARE(readAll(file), Canvas::writePsd(layers, canvas, nullptr));
    QSize size;
    QList<Layer> read;
    QVERIFY(Canvas::readPsd(readAll(file), &size, &read));
    QCOMPARE(size, canvas);
    QCOMPARE(read.size(), 2);
    // Index 1 is the layer that was appended last, so the stacking order is checked together with
    // the name.
    QCOMPARE(read.at(1).name, QStringLiteral("青い四角"));
    QVERIFY(!read.at(1).visible);
    QCOMPARE(filesIn(folder()), QStringList{QStringLiteral("layers.psd")});

    // The progress the export stores while it runs, watched from another thread: the writer's last
    // report (95) is held at 94, so 100 means the file is there.
    auto watched = std::make_shared<State>();
    std::atomic<int> highest{0};
    std::atomic<bool> above{false};
    QThreadPool pool;
    std::atomic<bool> done{false};
    // The watcher polls without pause and sees only samples, so it can miss a value but never
    // invents one. A clean pass means that no value from 95 to 99 was seen, not that each step was
    // inspected.
    pool.start([&] {
        while (!done) {
            const int now = watched->progress.load();
            // 100 has to be let through, because the watcher may still be running after the file
            // has been committed.
            if (now > 94 && now != 100)
                above = true;
            highest = std::max(highest.load(), now);
        }
    });
    QCOMPARE(Document::writeExport(layers, canvas, path(QStringLiteral("second.psd")), QStringLiteral("psd"), 92,
                                   watched, "srgb"),
             QString());
    // Must come before waitForDone(): the polling loop ends only on this flag, so waiting first
    // would block forever.
    done = true;
    pool.waitForDone();
    QVERIFY(!above);
    QCOMPARE(watched->progress.load(), 100);
}

void ImageExportTest::psdFailuresKeepTarget_data()
{
    QTest::addColumn<int>("layerCount");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("error");
    QTest::newRow("cancelled") << 1 << true << kCancelled;
    // One record more than a PSD file can count.
    QTest::newRow("too many layers") << 32768 << false << QStringLiteral("PSD を作れませんでした");
}

void ImageExportTest::psdFailuresKeepTarget()
{
    QFETCH(int, layerCount);
    QFETCH(bool, cancel);
    QFETCH(QString, error);
    const QString target = path(QStringLiteral("kept.psd"));
    const QByteArray before("previous export, not a PSD");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    const QList<Layer> one = halfRed(QSize(4, 4));
    QList<Layer> layers;
    // All entries are copies of one 4 by 4 layer whose pixels Qt shares implicitly, so even the
    // long list stays cheap. PSD stores the layer count as a signed 16-bit number with 32767 as
    // its maximum, which makes 32768 the first count that cannot be written.
    for (int i = 0; i < layerCount; ++i)
        layers.append(one.first());
    auto state = std::make_shared<State>();
    state->cancel = cancel;
    QCOMPARE(Document::writeExport(layers, QSize(4, 4), target, QStringLiteral("psd"), 92, state, "srgb"), error);
    QVERIFY(state->progress.load() < 100);
    QCOMPARE(readAll(target), before);
    QCOMPARE(filesIn(folder()), QStringList{QStringLiteral("kept.psd")});
}

void ImageExportTest::psdNotice_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("adjustments"); // JSON of each adjustment layer, named a0, a1, ...
    QTest::addColumn<QString>("notice");          // the first notice; empty: none before the result
    // This sentence accompanies both PSD rows, also when no adjustment setting is lost; the PNG
    // row expects no such warning.
    const QString pixels = QStringLiteral("文字・図形は画像、スタイルは画素として書き出します");
    QTest::newRow("png") << "png" << QStringList{R"({"vibrance": 10})"} << QString();
    QTest::newRow("psd, nothing lost") << "psd" << QStringList{R"({"levels": {"gamma": 2}})"} << pixels;
    // Only the layers that lose something are named. a1 holds just an inversion and is left out,
    // while a2 is named for its "lut" entry even though it also has a hue setting. The format is
    // given in capitals to show that case does not matter here either.
    QTest::newRow("PSD, two lose settings")
        << "PSD" << QStringList{R"({"vibrance": 10})", R"({"invert": true})", R"({"lut": {}, "hue": 4})"}
        << QStringLiteral("調整レイヤー（a0、a2）の一部の項目（自然な彩度・LUT など）は PSD に含めません。") + pixels;
}

void ImageExportTest::psdNotice()
{
    QFETCH(QString, format);
    QFETCH(QStringList, adjustments);
    QFETCH(QString, notice);
    Document doc;
    doc.newDocument(8, 8);
    // The layers are put into the document directly through the test access, with the index in
    // their names, so the notice can be compared with a0, a1 and so on.
    for (qsizetype i = 0; i < adjustments.size(); ++i) {
        const QString &adjust = adjustments.at(i);
        Layer layer;
        layer.id = QStringLiteral("a%1").arg(i);
        layer.name = layer.id;
        layer.meta = QJsonObject{{"kind", "adjustment"}, {"adjust", QJsonDocument::fromJson(adjust.toUtf8()).object()}};
        DocumentTestAccess::layers(doc).append(layer);
    }
    // Attached after the document is set up, so only what the export emits is recorded.
    SignalRecorder rec(&doc);
    const QString file = path(QStringLiteral("notice.") + format.toLower());
    QVERIFY(doc.exportImage(QUrl::fromLocalFile(file), format));
    QStringList notices;
    for (const QVariantList &arguments : rec.argumentsOf("notice"))
        notices.append(arguments.first().toString());
    const QString done = QStringLiteral("書き出しました：notice.") + format.toLower();
    // Compares the whole list, so the order is fixed as well: the warning precedes the result, and
    // no further notice may appear.
    QCOMPARE(notices, notice.isEmpty() ? QStringList{done} : (QStringList{notice, done}));
}

void ImageExportTest::exportImageCommand()
{
    Document doc;
    doc.newDocument(24, 12);
    // Assigning an empty array switches step recording on, as the recorded step checked below
    // shows.
    DocumentTestAccess::recordingSteps(doc) = QJsonArray();
    SignalRecorder rec(&doc);
    const QString file = path(QStringLiteral("command.png"));
    // The arguments are deliberately not in their plain form: the format is in capitals and the
    // quality is above the range. The export accepts both, while the recorded step must keep "PNG"
    // and 150.
    QVERIFY(doc.exportImage(QUrl::fromLocalFile(file), QStringLiteral("PNG"), 150, QStringLiteral("display-p3")));
    QCOMPARE(rec.argumentsOf("notice").last().first().toString(), QStringLiteral("書き出しました：command.png"));
    // The step keeps the arguments as given.
    QCOMPARE(*DocumentTestAccess::recordingSteps(doc),
             QJsonArray({QJsonObject{{"op", "export"}, {"format", "PNG"}, {"quality", 150},
                                     {"colorSpace", "display-p3"}}}));
    QCOMPARE(QImage(file).size(), QSize(24, 12));
    QCOMPARE(QImage(file).size(), QSize(24, 12));
    QVERIFY(QImage(file).colorSpace() == QColorSpace(QColorSpace::DisplayP3));

    rec.clear();
    // The parent folder does not exist, so this fails while writing; the "gif" call further down
    // fails on the format instead. The two take different ways to the same notice signal.
    QVERIFY(!doc.exportImage(QUrl::fromLocalFile(path(QStringLiteral("no/such/folder/x.png"))),
                             QStringLiteral("png")));
    const QString text = rec.argumentsOf("notice").last().first().toString();
    QVERIFY2(text.startsWith(QStringLiteral("書き出せませんでした：")), qPrintable(text));
    QVERIFY(!doc.exportImage(QUrl::fromLocalFile(file), QStringLiteral("gif")));
    QCOMPARE(rec.argumentsOf("notice").last().first().toString(), QStringLiteral("未対応の形式です"));
    QCOMPARE(DocumentTestAccess::recordingSteps(doc)->size(), 1); // failures record nothing

    // Both failures are in the diagnostics log.
    QStringList details;
    QFile log(Canvas::logsFolder() + QStringLiteral("/diagnostics.jsonl"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log holds one JSON object per line. The empty piece after a final newline parses to an
    // empty object, which the filter on stage, kind and code drops.
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("stage").toString() == "canvas_export" && event.value("kind").toString() == "operation"
            && event.value("code").toString() == "write")
            details.append(event.value("detail").toString());
    }
    // init() clears only the output folder and not this log, so the count of two also requires
    // that no earlier test leaves a matching entry. The successful export above must not log one
    // either.
    QCOMPARE(details.size(), 2);
    QVERIFY2(details.first().startsWith(QStringLiteral("書き出せませんでした：")), qPrintable(details.first()));
    QCOMPARE(details.last(), QStringLiteral("未対応の形式です"));
}

void ImageExportTest::pipelineMatchesSerialReference_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("space");
    QTest::addColumn<int>("poolThreads");
    // 0: called on this thread with the whole pool to help; 1: called on the only pool thread, so
    // no helper can start and the calling thread composes every band itself.
    for (const char *format : {"png", "jpg", "webp", "tif"})
        for (const char *space : {"srgb", "display-p3", "prophoto"})
            for (int threads : {0, 1})
                QTest::addRow("%s %s %d", format, space, threads)
                    << QString::fromLatin1(format) << QString::fromLatin1(space) << threads;
}

void ImageExportTest::pipelineMatchesSerialReference()
{
    QFETCH(QString, format);
    QFETCH(QString, space);
    QFETCH(int, poolThreads);
    const QSize canvas(131, 1100); // eight full bands and one of 76 rows
    const QList<Layer> layers = mixedLayers(canvas);
    const QString file = path(QStringLiteral("pipelined.") + format);
    auto state = std::make_shared<State>();
    QString error;
    // With 0 the pool keeps its usual limit and the export runs on the test's own thread.
    if (poolThreads == 0) {
        error = Document::writeExport(layers, canvas, file, format, 80, state, space);
    } else {
        // It has to be the global pool, as its thread limit is what the export's helpers are
        // measured against in this row.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int before = pool->maxThreadCount();
        pool->setMaxThreadCount(poolThreads);
        // Waiting for the result keeps the local variables captured by reference alive until the
        // export has returned. Only then is the old limit restored, which later tests need because
        // the global pool is shared by the whole process.
        error = QtConcurrent::run(pool, [&] { return Document::writeExport(layers, canvas, file, format, 80, state, space); })
                    .result();
        pool->setMaxThreadCount(before);
    }
    QCOMPARE(error, QString());
    QCOMPARE(state->progress.load(), 100);
    const QByteArray reference = serialReference(layers, canvas, format, space);
    // Without this check a failed reference would only show up below as a puzzling difference in
    // size.
    QVERIFY(!reference.isEmpty());
    const QByteArray written = readAll(file);
    // The sizes are compared first because a mismatch then reports two plain numbers; the content
    // check after it only says whether the bytes are equal.
    QCOMPARE(written.size(), reference.size());
    QVERIFY(written == reference);
}

void ImageExportTest::otherProgramsReadTheExport_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("space");
    QTest::addColumn<QString>("profile");         // the profile description other programs show
    QTest::addColumn<QString>("descriptionTag");  // where exiftool finds the description
    // exiftool reports the description under the name of the place where it is stored: a text
    // entry in PNG, and the ImageDescription tag in the other three formats.
    const struct {
        const char *name;
        const char *tag;
    } formats[] = {{"png", "Description"}, {"jpg", "ImageDescription"}, {"webp", "ImageDescription"},
                   {"tif", "ImageDescription"}};
    const struct {
        const char *name;
        const char *profile;
    } spaces[] = {{"srgb", "sRGB"}, {"display-p3", "Display P3"}, {"adobe-rgb", "Adobe RGB"}, {"prophoto", "ProPhoto RGB"}};
    for (const auto &f : formats)
        for (const auto &sp : spaces)
            QTest::addRow("%s %s", f.name, sp.name) << QString::fromLatin1(f.name) << QString::fromLatin1(sp.name)
                                                    << QString::fromLatin1(sp.profile) << QString::fromLatin1(f.tag);
}

void ImageExportTest::otherProgramsReadTheExport()
{
    // What other programs make of an export: exiftool finds the profile and the texts, and
    // LittleCMS takes the pixels back to sRGB within 3 levels with the relative and the absolute
    // colorimetric intent alike (the profile's media white point is D50, so white stays white).
    QFETCH(QString, format);
    QFETCH(QString, space);
    QFETCH(QString, profile);
    QFETCH(QString, descriptionTag);
    // The tool is optional on a test machine, so its absence skips the row and does not fail it.
    if (TestSupport::toolPath(QStringLiteral("exiftool")).isEmpty())
        QSKIP("exiftool is not installed");
    const QList<QRgb> patches{qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(200, 30, 20), qRgb(40, 180, 60),
                              qRgb(30, 50, 210), qRgb(128, 128, 128), qRgb(255, 140, 0), qRgb(224, 172, 140)};
    // Eight patches of 16 pixels make a canvas of 128 by 32. The patches fill the upper 16 rows
    // and the lower 16 stay transparent, so one file serves the colour and the transparency
    // checks.
    const QSize canvas(16 * int(patches.size()), 32);
    Layer picture = TestSupport::pixelLayer(QStringLiteral("patches"), QSize(canvas.width(), 16), Qt::black);
    for (int i = 0; i < patches.size(); ++i)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                picture.image.setPixel(16 * i + x, y, patches[i]);
    // This layer is hidden, so it changes no pixel; its kind is there only to make the export
    // write a description.
    Layer generated = TestSupport::pixelLayer(QStringLiteral("generated"), QSize(4, 4), Qt::red);
    generated.visible = false;
    generated.meta.insert(QStringLiteral("kind"), QStringLiteral("flux3"));
    const QString file = path(QStringLiteral("seen.") + format);
    // Quality 100 keeps JPEG loss low enough for the narrow tolerances below.
    QCOMPARE(Document::writeExport({picture, generated}, canvas, file, format, 100, {}, space), QString());

    const QJsonObject tags = TestSupport::exiftoolTags(
        file, {"ProfileDescription", "MediaWhitePoint", "Software", "Description", "ImageDescription"});
    QCOMPARE(tags.value("ProfileDescription").toString(), profile);
    QCOMPARE(tags.value("Software").toString(), QStringLiteral("Keldane Canvas 0.1.17"));
    QCOMPARE(tags.value(descriptionTag).toString(), QStringLiteral("AI を使った部分を含みます：FLUX 3 で生成・編集"));
    // The media white point is D50, as the ICC format requires.
    const QStringList white = tags.value("MediaWhitePoint").toString().split(QLatin1Char(' '));
    QCOMPARE(white.size(), 3);
    const double d50[3] = {0.9642, 1.0, 0.8249};
    for (int i = 0; i < 3; ++i)
        QVERIFY2(qAbs(white[i].toDouble() - d50[i]) < 0.001, qPrintable(white.join(QLatin1Char(' '))));

    // Fetches the embedded profile as raw bytes, so the conversion uses what another program finds
    // in the file and not what Qt would report.
    const TestSupport::ToolRun icc = TestSupport::runTool(QStringLiteral("exiftool"), {"-b", "-ICC_Profile", file});
    QVERIFY2(icc.ok && !icc.output.isEmpty(), qPrintable(icc.complaint));
    QImageReader reader(file);
    QImage stored = reader.read();
    QVERIFY2(!stored.isNull(), qPrintable(reader.errorString()));
    // Clearing the tag changes no pixel. It keeps Qt's idea of the colour space out of the
    // comparison, so LittleCMS gets the stored numbers with the extracted profile.
    stored.setColorSpace(QColorSpace()); // the file's own values, unconverted
    const QByteArray srgb = TestSupport::lcmsSrgbProfile();
    // JPEG stores each colour within a level or so in the file's own space, which a wide gamut
    // turns into up to four levels of sRGB in saturated colours.
    const int tolerance = format == QLatin1String("jpg") ? 5 : 3;
    // The absolute intent takes the media white point into account and the relative one maps white
    // to white, so a wrong white point could pass the second and would tint the first.
    for (const auto intent : {TestSupport::LcmsIntent::Relative, TestSupport::LcmsIntent::Absolute}) {
        const QImage back = TestSupport::lcmsConvert(stored, icc.output, srgb, intent);
        QVERIFY(!back.isNull());
        const char *intentName = intent == TestSupport::LcmsIntent::Relative ? "relative" : "absolute";
        for (int i = 0; i < patches.size(); ++i) {
            // Samples the middle of each patch, for example column 40 and row 8 for patch 2, to
            // stay clear of the neighbours that JPEG compression may bleed in.
            const QRgb got = back.pixel(16 * i + 8, 8);
            const QRgb want = patches[i];
            // The worst channel decides, so an error in one channel cannot be averaged away by the
            // other two.
            const int off = std::max({qAbs(qRed(got) - qRed(want)), qAbs(qGreen(got) - qGreen(want)),
                                      qAbs(qBlue(got) - qBlue(want))});
            QVERIFY2(off <= tolerance, qPrintable(QStringLiteral("%1: patch %2 came back as %3 instead of %4")
                                              .arg(QLatin1String(intentName)).arg(i).arg(got, 8, 16).arg(want, 8, 16)));
        }
        // The transparent half stays transparent (JPEG shows it white).
        if (format == QLatin1String("jpg"))
            QVERIFY(qRed(back.pixel(8, 24)) >= 252 && qGreen(back.pixel(8, 24)) >= 252 && qBlue(back.pixel(8, 24)) >= 252);
        else
            QCOMPARE(qAlpha(back.pixel(8, 24)), 0);
    }
}

void ImageExportTest::exifBlockLayout()
{
    // The Exif block is a TIFF structure: one directory with the description and the software as
    // UTF-8 texts, each ended by a NUL; without a description only the software.
    const QByteArray block = Canvas::exportExifBlock(QStringLiteral("Keldane Canvas 0.1.17"), QStringLiteral("説明"));
    // The header is the little-endian mark, the number 42 and the offset 8 of the directory that
    // follows it. The length is passed explicitly because the bytes contain NULs, at which a plain
    // C string would end.
    QVERIFY(block.startsWith(QByteArray("II*\0\x08\0\0\0", 8)));
    QCOMPARE(int(quint8(block[8])), 2); // two entries
    // The count takes bytes 8 and 9, so the first entry starts at 10 and the second, 12 bytes on,
    // at 22. The description tag 0x010e comes before the software tag 0x0131, as TIFF wants
    // entries in ascending order.
    QCOMPARE(int(quint8(block[10])) | int(quint8(block[11])) << 8, 0x010e);
    QCOMPARE(int(quint8(block[22])) | int(quint8(block[23])) << 8, 0x0131);
    QVERIFY(block.contains(QByteArray("説明") + '\0'));
    QVERIFY(block.contains(QByteArray("Keldane Canvas 0.1.17") + '\0'));
    const QByteArray plain = Canvas::exportExifBlock(QStringLiteral("Keldane Canvas 0.1.17"), QString());
    QCOMPARE(int(quint8(plain[8])), 1);
    // With no description the software entry moves up to the first place, so no empty entry is
    // left behind.
    QCOMPARE(int(quint8(plain[10])) | int(quint8(plain[11])) << 8, 0x0131);

    // A JPEG keeps its JFIF segment first; what is no JPEG is refused.
    const QByteArray jpeg("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xd9", 22);
    const QByteArray withExif = Canvas::jpegWithExif(jpeg, plain);
    QVERIFY(withExif.startsWith(jpeg.left(20) + QByteArray("\xff\xe1", 2)));
    QVERIFY(withExif.endsWith(QByteArray("\xff\xd9", 2)));
    // The segment adds a marker (2), a length field (2) and the six-byte "Exif" identifier with
    // its two NULs in front of the block.
    QCOMPARE(withExif.size(), jpeg.size() + 2 + 2 + 6 + plain.size());
    QVERIFY(Canvas::jpegWithExif(QByteArray("not a jpeg"), plain).isEmpty());
    // The length field has 16 bits and counts itself as well, so a segment cannot carry 70000
    // bytes.
    QVERIFY(Canvas::jpegWithExif(jpeg, QByteArray(70000, 'x')).isEmpty()); // more than one segment holds
    // The start looks like a WebP file, but no valid chunk follows, so the signature alone must
    // not be enough.
    QVERIFY(Canvas::webpWithExif(QByteArray("RIFF????WEBPnothing"), plain).isEmpty());
}

// The class with Q_OBJECT is defined in this source file, so its generated meta-object code has to
// be included here after it.
QTEST_MAIN(ImageExportTest)
#include "tst_imageexport.moc"

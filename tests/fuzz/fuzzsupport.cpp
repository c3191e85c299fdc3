/*
 * Sets up the process that every harness runs in and checks project files read from fuzz input.
 * LLVMFuzzerInitialize runs first: it puts the settings folders inside the scratch folder, creates
 * the application, warms up the codecs, and writes seeds and exits if asked. For each input,
 * readProjectAndCheck reads into a document kept between inputs. An accepted file is checked,
 * saved, read into a second document and compared with the first; a refused one must leave the
 * document's fingerprint unchanged. A broken rule ends in fail, which aborts the process.
 */
#include "fuzzsupport.h"

#include "document/layer.h"
#include "io/decodebudget.h"
#include "io/projectfile.h"
#include "raster/blendmodes.h"
#include "io/projectfixtures.h"
#include "support/documentaccess.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

using Canvas::Document;
using Canvas::Layer;

namespace {

// Made by the first scratchDir call. g_home lies inside this folder and is declared after it, so
// at a normal exit the inner folder is removed first. An abort runs no destructors and leaves both
// behind.
std::unique_ptr<QTemporaryDir> g_scratch;
std::unique_ptr<QTemporaryDir> g_home;
// Never destroyed: taking the application down among the other static objects at exit crashes in
// the platform plugin, and a pointer held here is no leak.
QGuiApplication *g_app = nullptr;

QString describe(const Layer &layer)
{
    return QStringLiteral("layer ") + layer.id.toHtmlEscaped();
}

// Gives the pixels expected after a save, so that compareLayers can ask for exact equality instead
// of allowing a tolerance.
QImage throughStraightAlpha(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Holds for a first read and for the read of the saved copy alike. The first broken rule aborts,
// so later checks may rely on earlier ones.
void checkLoaded(const Document &doc)
{
    const QSize size = doc.canvasSize();
    Fuzz::require(size.width() >= 1 && size.width() <= 16384 && size.height() >= 1 && size.height() <= 16384,
                  "canvas size within 1..16384");
    const QList<Layer> &layers = doc.layerList();
    Fuzz::require(!layers.isEmpty(), "at least one layer");
    Fuzz::require(doc.undoCount() == 0 && doc.redoCount() == 0, "no undo history after a read");
    Fuzz::require(doc.layerById(doc.activeLayerId()) != nullptr, "the active layer exists");
    QSet<QString> ids;
    for (const Layer &layer : layers) {
        // The id joins the set only after this test, so the first layer with an id passes and a
        // second one with the same id fails.
        if (!Canvas::isAcceptableLayerId(layer.id) || ids.contains(layer.id))
            Fuzz::fail(QStringLiteral("bad or repeated id in a loaded document: ") + describe(layer));
        ids.insert(layer.id);
        Fuzz::require(layer.name.size() <= 80, "names cut to 80 characters");
        Fuzz::require(layer.parent.size() <= 64, "parent ids cut to 64 characters");
        Fuzz::require(std::isfinite(layer.opacity) && layer.opacity >= 0.0 && layer.opacity <= 1.0,
                      "opacity within 0..1");
        Fuzz::require(Canvas::isValidBlendMode(layer.blend), "a known blend mode");
        Fuzz::require(layer.blend != QLatin1String("pass-through") || Canvas::isGroupLayer(layer),
                      "pass-through only on groups");
        Fuzz::require(!layer.image.isNull() && layer.image.format() == QImage::Format_ARGB32_Premultiplied,
                      "a premultiplied layer image");
        // Must follow the format check above, because validPremultiplied reads each pixel as a
        // 32-bit QRgb.
        Fuzz::require(Fuzz::validPremultiplied(layer.image), "valid premultiplied pixels");
        if (!layer.mask.isNull())
            Fuzz::require(layer.mask.format() == QImage::Format_Grayscale8 && layer.mask.size() == layer.image.size(),
                          "a grey mask of the image's size");
        if (!layer.source.isNull())
            Fuzz::require(layer.source.format() == QImage::Format_ARGB32_Premultiplied && Fuzz::validPremultiplied(layer.source),
                          "a premultiplied source image");
    }
    Fuzz::require(doc.guideList().size() <= 500, "at most 500 guides");
    Fuzz::require(doc.artboards().size() <= 200, "at most 200 artboards");
    Fuzz::require(doc.currentPathPoints().size() <= 4000, "at most 4000 path points");
    // An open path may have any number of points up to the limit, even none; a closed one with 0
    // or 1 fails.
    Fuzz::require(!doc.isPathClosed() || doc.currentPathPoints().size() >= 2, "a closed path has two points");
}

// Takes the layer as first read in a and the same layer from the saved file in b. Settings,
// opacity included, must match exactly.
void compareLayers(const Layer &a, const Layer &b)
{
    const QString which = describe(a);
    if (a.id != b.id || a.name != b.name || a.x != b.x || a.y != b.y || a.visible != b.visible || a.locked != b.locked
        || a.opacity != b.opacity || a.blend != b.blend || a.maskEnabled != b.maskEnabled || a.meta != b.meta
        || a.parent != b.parent || a.clip != b.clip)
        Fuzz::fail(QStringLiteral("the saved file read back with other settings for ") + which);
    // Only a is converted, since b has already been through the file.
    if (b.image != throughStraightAlpha(a.image))
        Fuzz::fail(QStringLiteral("the saved file read back with other pixels for ") + which);
    // The first test catches a mask present on one side only; pixels are compared only when both
    // sides have one.
    if (a.mask.isNull() != b.mask.isNull() || (!a.mask.isNull() && a.mask != b.mask))
        Fuzz::fail(QStringLiteral("the saved file read back with another mask for ") + which);
    if (a.source.isNull() != b.source.isNull() || (!a.source.isNull() && b.source != throughStraightAlpha(a.source)))
        Fuzz::fail(QStringLiteral("the saved file read back with another source for ") + which);
}

// Decodes one picture of each format once, so that plug-ins and codecs are loaded before the
// first input: what they keep for the process is not taken for a leak of that input.
void warmUp()
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 128));
    for (const char *format : {"png", "jpeg", "bmp", "tiff", "webp"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Results of the write and the read are ignored, so a format without a plug-in here is
        // simply skipped.
        QImageWriter(&buffer, format).write(image);
        buffer.close();
        // Opening the buffer again puts its position back at the start, where the reader has to
        // begin.
        buffer.open(QIODevice::ReadOnly);
        QImageReader(&buffer).read();
    }
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    Q_UNUSED(formats);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Has to come before the application is constructed, which is when Qt picks its platform
    // plug-in. A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings, recovery copies and the history cache of this process stay in a folder of its own.
    g_home = std::make_unique<QTemporaryDir>(Fuzz::scratchDir() + QStringLiteral("/home-XXXXXX"));
    // Each folder is named after its variable, as in home-XXXXXX/XDG_CACHE_HOME with the X's
    // replaced. Set before anything asks Qt for a standard path.
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, QFile::encodeName(g_home->path() + QLatin1Char('/') + QLatin1String(variable)));
    // QGuiApplication keeps references to these, so they must outlive this function. Qt gets its
    // own argument list and never sees libFuzzer's flags.
    static int qtArgc = 1;
    static char name[] = "keldane-fuzz";
    static char *qtArgv[] = {name, nullptr};
    g_app = new QGuiApplication(qtArgc, qtArgv);
    // Qt warns about every refused picture or profile; millions of those would drown the fuzzer's
    // own report. Critical and fatal messages still come through.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    });
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELDANE_VERSION));
    // 16 MiB is room for 2048 x 2048 pixels at four bytes each.
    Canvas::setDecodeMemoryBudget(Fuzz::kDecodeBudget);
    // Fuzzing runs several of these processes side by side, each meant to keep one core busy. Two
    // pool threads keep the parallel paths parallel; a pool as large as the machine spent more
    // time handing the few small jobs of one input to its threads and waking them than on the jobs.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    warmUp();

    for (int i = 1; i < *argc; ++i) {
        const QString argument = QString::fromLocal8Bit((*argv)[i]);
        if (argument.startsWith(QLatin1String("--write-seeds="))) {
            // The prefix is 14 characters long, so --write-seeds=/tmp/s leaves /tmp/s.
            const QString dir = argument.mid(int(qstrlen("--write-seeds=")));
            QDir().mkpath(dir);
            keldaneWriteFuzzSeeds(dir);
            const int count = int(QDir(dir).entryList(QDir::Files).size());
            std::fprintf(stderr, "%d seed inputs in %s\n", count, qPrintable(dir));
            // Exits before libFuzzer runs any input, with status 1 if the folder holds no file.
            std::exit(count > 0 ? 0 : 1);
        }
    }
    return 0;
}

namespace Fuzz {

// The image must be in a 32-bit format. With alpha 128 a red of 128 passes and 129 fails; with
// alpha 0 every colour must be 0. A null image has no rows and passes.
bool validPremultiplied(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(row[x]);
            if (qRed(row[x]) > a || qGreen(row[x]) > a || qBlue(row[x]) > a)
                return false;
        }
    }
    return true;
}

void require(bool condition, const char *what)
{
    if (!condition)
        fail(QString::fromUtf8(what));
}

// abort need not flush streams, hence the explicit flush. It raises the signal on which libFuzzer
// reports the input.
void fail(const QString &what)
{
    std::fprintf(stderr, "\n==== fuzz check failed: %s\n", what.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

// Creates the folder on first use and returns the same path from then on. The random suffix keeps
// processes running side by side apart.
QString scratchDir()
{
    if (!g_scratch) {
        const QString memory = QStringLiteral("/dev/shm");
        const QFileInfo info(memory);
        // Falls back to the ordinary temporary folder where /dev/shm is absent or not writable.
        const QString base = info.isDir() && info.isWritable() ? memory : QDir::tempPath();
        g_scratch = std::make_unique<QTemporaryDir>(base + QStringLiteral("/keldane-fuzz-XXXXXX"));
        if (!g_scratch->isValid())
            fail(QStringLiteral("no scratch folder"));
    }
    return g_scratch->path();
}

// Replaces an existing file. A failed or short write returns a count other than the size, and so
// false.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Empty bytes are refused before any file is created.
bool writeSeed(const QString &dir, const QString &name, const QByteArray &bytes)
{
    return !bytes.isEmpty() && writeFile(QDir(dir).filePath(name), bytes);
}

namespace {

// Every accepted input overwrites the same saved.kelx, so nothing piles up in the scratch folder.
void checkAcceptedAndRoundTrip(Document &read, Document &again)
{
    checkLoaded(read);
    const QString saved = scratchDir() + QStringLiteral("/saved.kelx");
    QString error;
    if (!Canvas::writeProjectPackage(read, saved, &error))
        fail(QStringLiteral("a project that opened could not be saved: ") + error);
    if (!again.readProjectPackage(saved, &error))
        fail(QStringLiteral("a saved project did not open again: ") + error);
    checkLoaded(again);
    require(again.canvasSize() == read.canvasSize(), "the canvas size survives a save");
    require(again.activeLayerId() == read.activeLayerId(), "the active layer survives a save");
    require(again.guideList() == read.guideList(), "guides survive a save");
    require(again.currentPathPoints() == read.currentPathPoints(), "the path survives a save");
    require(again.isPathClosed() == read.isPathClosed(), "the path's closed flag survives a save");
    require(again.artboards() == read.artboards(), "artboards survive a save");
    // Must come before the loop, which uses the first document's indexes on both layer lists.
    // Matching by index also means that a changed layer order fails.
    require(again.layerCount() == read.layerCount(), "every layer survives a save");
    for (int i = 0; i < read.layerCount(); ++i)
        compareLayers(read.layerList().at(i), again.layerList().at(i));
}

} // namespace

void readProjectAndCheck(const QString &path)
{
    // Built on the first call, after the application and its folders are set up, and reused for
    // later inputs.
    static Document reader;
    static Document again;
    // A small document with a selection, which a refused read must keep.
    reader.newDocument(8, 6, Qt::white);
    Canvas::DocumentTestAccess::selection(reader) = QImage(reader.canvasSize(), QImage::Format_Grayscale8);
    Canvas::DocumentTestAccess::selection(reader).fill(200);
    // Taken after the selection is set; taken earlier, it would record no selection and differ
    // after every refused read.
    const ProjectFixtures::Fingerprint before = ProjectFixtures::fingerprint(reader);
    QString error;
    if (reader.readProjectPackage(path, &error)) {
        checkAcceptedAndRoundTrip(reader, again);
        return;
    }
    require(!error.isEmpty(), "a refused read says why");
    // Layer pictures are compared by cacheKey, so swapping one for an equal copy counts as a
    // change too.
    require(ProjectFixtures::fingerprint(reader) == before, "a refused read leaves the document as it was");
}

} // namespace Fuzz

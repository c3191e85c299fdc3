// Start-up and the QML host: configuration, the native objects QML talks to, the main window, the
// command line, the event loop and the teardown in reverse order.
#include "app/startup.h"

#include "ai/flux3.h"
#include "ai/inpainter.h"
#include "ai/localaisweep.h"
#include "ai/objectdetector.h"
#include "ai/smarttools.h"
#include "app/crashcapture.h"
#include "app/errorreport.h"
#include "app/filedialogmodel.h"
#include "app/layerthumbnails.h"
#include "app/log.h"
#include "app/runningmarker.h"
#include "app/sharedlibrary.h"
#include "app/updater.h"
#include "document/document.h"
#include "io/recovery.h"
#include "view/canvasview.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickImageProvider>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <QtConcurrent/QtConcurrentRun>

namespace Canvas {

namespace {
constexpr int kDefaultScreenshotDelay = 2500;

// Texts of Qt's Quick dialogs that Qt's Japanese catalogues leave in English: the colour dialog's
// label of the chosen colour and its colour-system choice.
class QuickDialogTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    // No catalogue file is ever loaded into this translator, so the base class would report it as
    // empty, and installTranslator() treats an empty translator as a failed installation.
    bool isEmpty() const override { return false; }

    // Looks the pair of context and source text up in a small table, so "Color" is replaced only
    // when it comes from "ColorDialog". A null string means "not known here" and lets Qt go on to
    // the next translator or, at the end, to the source text.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        struct Entry {
            const char *context;
            const char *source;
            const char *text;
        };
        static const Entry entries[] = {
            {"ColorDialog", "Color", "色"},
            {"ColorInputs", "Hex", "16進数"},
        };
        if (!context || !sourceText)
            return QString();
        for (const Entry &entry : entries) {
            if (qstrcmp(context, entry.context) == 0 && qstrcmp(sourceText, entry.source) == 0)
                return QString::fromUtf8(entry.text);
        }
        return QString();
    }
};

bool opensAsDocument(const QString &argument)
{
    // The two project suffixes are matched on the name alone and in either case, so "A.PSD"
    // passes; the document class decides on everything else.
    return argument.endsWith(QLatin1String(".kelx"), Qt::CaseInsensitive)
           || argument.endsWith(QLatin1String(".psd"), Qt::CaseInsensitive)
           || Document::isSupportedImageFile(argument);
}
} // namespace

// Scans the list once per option, so a screenshot request can be combined with either kind of
// opening. For {"app", "--screenshot", "out.png", "a.kelx"} the first loop takes "out.png", the
// second finds no link, and the third skips "out.png" and settles on "a.kelx".
StartupRequest scanCommandLine(const QStringList &arguments)
{
    StartupRequest request;
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--screenshot")) {
            request.screenshotPath = arguments.at(i + 1);
            break;
        }
    }
    // The bound i + 1 < size() means that an option standing last, without its value, is ignored.
    // A link ends the scan at once, so fileToOpen stays empty whenever linkedMaterial was taken
    // from the arguments.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--link")) {
            request.linkedMaterial = arguments.at(i + 1);
            return request;
        }
    }
    for (int i = 1; i < arguments.size(); ++i) {
        // Without this skip a path such as "out.png" could count as a supported image and be
        // opened as the document.
        if (arguments.at(i - 1) == QLatin1String("--screenshot") && i > 1)
            continue; // the screenshot's own path
        if (opensAsDocument(arguments.at(i))) {
            request.fileToOpen = arguments.at(i);
            break;
        }
    }
    return request;
}

// Accepts whole numbers from 1 up, with surrounding blanks removed: " 500 " gives 500. An unset
// variable arrives as empty text, which fails to parse like "abc" or an overflowing number; these,
// as well as "0" and "-5", give the default of 2500.
int screenshotDelay(const QByteArray &value)
{
    bool ok = false;
    const int delay = value.trimmed().toInt(&ok);
    return ok && delay >= 1 ? delay : kDefaultScreenshotDelay;
}

void forwardQmlWarnings(const QList<QQmlError> &warnings)
{
    // QML errors become diagnostics records; the engine still prints every warning to the log.
    for (const QQmlError &error : warnings) {
        const QString description = error.description();
        // Script exceptions can arrive with mere warning severity, so the text is searched too:
        // "TypeError: ..." is caught by its capitalised "Error", while a plain warning about a
        // binding loop is passed over.
        const bool reported = error.messageType() == QtCriticalMsg
                              || error.messageType() == QtFatalMsg
                              || description.contains(QLatin1String("Error"), Qt::CaseSensitive);
        if (!reported)
            continue;
        // Only the file name of the URL goes into the record, not its folder, giving texts of the
        // form "Main.qml:12 TypeError: ...".
        ErrorReport::report(QStringLiteral("canvas_ui"), QStringLiteral("runtime"), QStringLiteral("qml"),
                            error.url().fileName(QUrl::FullyDecoded) + QLatin1Char(':')
                                + QString::number(error.line()) + QLatin1Char(' ') + description,
                            0);
    }
}

// Qt asks the translator installed last first. The small table is installed before the catalogues,
// so it is consulted only for texts they don't translate. The application is the parent of the
// installed translators and deletes them.
int installTranslations(QCoreApplication *application)
{
    // The interface is Japanese whatever the system's language, so are Qt's own buttons and dialogs.
    QCoreApplication::installTranslator(new QuickDialogTexts(application));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    int found = 0;
    for (const QString &catalogue : {QStringLiteral("qtbase_ja"), QStringLiteral("qtdeclarative_ja")}) {
        auto *translator = new QTranslator(application);
        if (translator->load(catalogue, folder)) {
            QCoreApplication::installTranslator(translator);
            ++found;
        } else {
            qWarning("Qt's Japanese catalogue %s is missing from %s", qPrintable(catalogue), qPrintable(folder));
            delete translator;
        }
    }
    return found;
}

void installFontSubstitution()
{
    // The interface and text-layer font is named as on Windows; here a Japanese Noto face, which
    // also has the vertical forms of punctuation, stands in for it.
    QFont::insertSubstitution(QStringLiteral("Yu Gothic UI"), QStringLiteral("Noto Sans CJK JP"));
}

void registerQmlTypes()
{
    qmlRegisterType<Canvas::CanvasView>("Mimbrel.Canvas", 1, 0, "CanvasView");
    // The folder listing and path rules behind the window's file dialogs.
    qmlRegisterType<Canvas::FileDialogModel>("Mimbrel.Canvas", 1, 0, "FileDialogModel");
    // QML may name this type, but an attempt to instantiate it fails with the given message; the
    // one instance reaches QML as "canvasDoc".
    qmlRegisterUncreatableType<Document>("Mimbrel.Canvas", 1, 0, "Document", QStringLiteral("created in C++"));
}

int runApplication(int argc, char **argv, const QUrl &mainQml)
{
    // These names come first because QSettings and QStandardPaths derive their locations from
    // them. The Updater constructor relies on both, and compares the version set here with that of
    // the previous run.
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17"));
    holdRunningMarker(QStringLiteral("MimbrelCanvas.Running"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
#ifdef Q_OS_WIN
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Direct3D11);
#endif

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Keldane Canvas"));
    installFontSubstitution();
    QGuiApplication::setFont(QFont(QStringLiteral("Yu Gothic UI"), 10));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/app-icon.png")));
    // The limit is in megabytes and applies to the decoded picture: 20000 x 20000 pixels at 4
    // bytes each need about 1526 MB and still load, while larger results are refused by the
    // reader.
    QImageReader::setAllocationLimit(2048);

    // Logs folder, log and crash files, message handler.
    const QString logsDir = logsFolder();
    if (!logsDir.isEmpty())
        QDir().mkpath(logsDir);
    setApplicationLogPath(logsDir.isEmpty() ? QString() : logsDir + QStringLiteral("/canvas.log"));
    qInstallMessageHandler(logMessageHandler);
    setCrashMarkerPath(logsDir.isEmpty() ? QString() : logsDir + QStringLiteral("/crash.txt"));
    // Crash report of the previous run, then crash capture for this one.
    if (ErrorReport *report = ErrorReport::instance())
        report->reportPreviousCrash(crashMarkerPath());
    installCrashHandler(crashMarkerPath());

    installTranslations(&app);
    registerQmlTypes();

    // The order of these locals matters: they are destroyed in reverse, so the document outlives
    // the objects that were given its address, and the detector outlives the smart tools.
    Document document;
    Updater updater;
    Inpainter inpaint(&document);
    ObjectDetector detector(&document);
    SmartTools smartTools(&document, &detector);
    Mimbrel::SharedLibrary library;
    Flux3 flux3(&document);

    // Both engines are checked before either is reset, so a refusal leaves both loaded. The
    // property is read by name, and an unknown name would read as false, so renaming "busy" would
    // silently disable the check. The captured references stay valid because flux3 is declared
    // after both objects.
    flux3.unloadOtherEngines = [&inpaint, &detector]() {
        if (inpaint.property("busy").toBool() || detector.property("busy").toBool())
            return false;
        inpaint.resetEngine();
        detector.resetEngine();
        return true;
    };

    if (QThreadPool *pool = QThreadPool::globalInstance()) {
        (void)QtConcurrent::run(pool, sweepRetiredLocalAi);
        // Reading what ended runs left in the recovery root tidies it (empty folders, leftovers of
        // interrupted writes); the copies stay for the user to restore.
        (void)QtConcurrent::run(pool, endedRecoveries, recoveryRoot(), document.recoveryFolder());
    }

    // Declared after the native objects, so the engine and its QML items are destroyed before the
    // objects their bindings refer to. The image provider and the context properties must be in
    // place before load(), since bindings are evaluated while the window is created.
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::warnings, ErrorReport::instance(), &forwardQmlWarnings);
    engine.addImageProvider(QStringLiteral("layers"), createLayerThumbnails(&document));

    QQmlContext *context = engine.rootContext();
    context->setContextProperty(QStringLiteral("canvasDoc"), &document);
    context->setContextProperty(QStringLiteral("updater"), &updater);
    context->setContextProperty(QStringLiteral("inpaint"), &inpaint);
    context->setContextProperty(QStringLiteral("detector"), &detector);
    context->setContextProperty(QStringLiteral("smartTools"), &smartTools);
    context->setContextProperty(QStringLiteral("library"), &library);
    context->setContextProperty(QStringLiteral("flux3"), &flux3);

    QObject::connect(&updater, &Updater::quitRequested, &app,
                     [] { QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(0); }); });
    // exit() has no effect until the event loop runs, so the call is queued. A failure that is
    // already known when load() returns is handled by the check for root objects below.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);

    engine.load(mainQml);
    if (engine.rootObjects().isEmpty())
        return 1;

    const StartupRequest request = scanCommandLine(QCoreApplication::arguments());
    if (!request.linkedMaterial.isEmpty())
        document.openLinked(request.linkedMaterial);
    else if (!request.fileToOpen.isEmpty())
        document.open(QUrl::fromLocalFile(request.fileToOpen));

    updater.start();

    if (!request.screenshotPath.isEmpty()) {
        const int delay = screenshotDelay(qgetenv("CANVAS_SCREENSHOT_DELAY"));
        const QString path = request.screenshotPath;
        // The timer can fire only inside exec() below, while this frame and its engine still
        // exist, so capturing the engine by reference holds. The path is copied because its
        // variable ends with this block.
        QTimer::singleShot(delay, &app, [&engine, path] {
            const QList<QObject *> roots = engine.rootObjects();
            if (auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first()))
                window->grabWindow().save(path);
            QCoreApplication::exit(0);
        });
    }

    return QGuiApplication::exec();
}

} // namespace Canvas

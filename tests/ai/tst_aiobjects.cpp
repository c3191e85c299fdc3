// The four AI objects that QML binds to (the AI eraser, the object detector, the smart tools and the
// local generative editor): their meta-object surfaces, their state after construction, honest
// refusals of the work this version cannot do, the detector's marks of chosen kinds, and the
// start-up clean-up of retired local-AI folders.

#include "ai/flux3.h"
#include "ai/inpainter.h"
#include "ai/localaisweep.h"
#include "ai/objectdetector.h"
#include "ai/smarttools.h"
#include "document/document.h"
#include "raster/masks.h"
#include "support/signalrecorder.h"
#include "support/metasurface.h"
#include "support/tempenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Canvas;

using TestSupport::describeMethods;
using TestSupport::describeProperties;

namespace {

// Exercises the four AI objects the way QML reaches them, through meta-object lists, properties
// and invokable calls, and then the folder clean-up on real directory trees. Most tests are table
// driven: a slot ending in _data fills rows, and the slot of the same name runs once per row.
// Tests of the objects build a new Document and new objects each time, so no row inherits state
// from another, and signal spies are attached after construction so that they count only what the
// call under test emits. What the tests share is the process environment: the temporary
// environment held by the test class and the application names set in its constructor, which
// together decide where the application data folder lies.
const QMetaObject *metaObjectNamed(const QString &name)
{
    // Built on the first call and kept. An unknown name yields a null pointer from value(), which
    // metaObjectSurface() turns into a failed row, so a new class needs an entry here as well as a
    // row in the table.
    static const QHash<QString, const QMetaObject *> objects = {
        {QStringLiteral("Inpainter"), &Inpainter::staticMetaObject},
        {QStringLiteral("ObjectDetector"), &ObjectDetector::staticMetaObject},
        {QStringLiteral("SmartTools"), &SmartTools::staticMetaObject},
        {QStringLiteral("Flux3"), &Flux3::staticMetaObject},
    };
    return objects.value(name);
}

// Compared for exact equality with both unavailableReason() and the notice of a refused erase, so
// a change to the eraser's wording has to be repeated here.
const QString eraserModelMissing = QStringLiteral("AIで消すためのモデルが見つかりません。再インストールしてください");

// Only the ending is compared, so each object may put its own words in front. An empty text does
// not pass, and neither does one with punctuation added after the phrase.
bool saysNotAvailable(const QString &text)
{
    return text.endsWith(QStringLiteral("このバージョンではまだ使えません"));
}

// Folder layouts for the sweep, relative to a base folder: "d path" a folder, "f path" a file,
// "l path -> target" a symbolic link (target relative to the link's folder).
void buildLayout(const QString &base, const QStringList &layout)
{
    for (const QString &line : layout) {
        const QString kind = line.left(1);
        // Drops the kind letter and the space after it: "f runtimes/other/b" leaves
        // "runtimes/other/b".
        QString rest = line.mid(2);
        if (kind == QLatin1String("d")) {
            QVERIFY(QDir().mkpath(base + QLatin1Char('/') + rest));
        } else if (kind == QLatin1String("f")) {
            const QString path = base + QLatin1Char('/') + rest;
            // Opening a file for writing does not create its folder, so the parent is made first.
            // mkpath also succeeds when the folder exists, which lets "f" lines stand without a
            // "d" line before them and share folders.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        } else {
            // The link's own path is taken from the base folder, but the target is passed on
            // unchanged so that the link stays relative. The target need not exist, which is how
            // the broken link row is made.
            const QStringList parts = rest.split(QStringLiteral(" -> "));
            const QString path = base + QLatin1Char('/') + parts.at(0);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::link(parts.at(1), path));
        }
    }
}

} // namespace

// Qt Test finds the tests through the meta-object, so they must stay private slots, and a table is
// tied to its test purely by the name with _data added. A table slot that is misspelt leaves its
// test without rows to fetch.
class AiObjectsTest : public QObject {
    Q_OBJECT

public:
    AiObjectsTest()
    {
        // QStandardPaths builds AppLocalDataLocation from these two names. They are set here
        // because the constructor runs before any test slot, and both constructorDefaults() and
        // sweepOnTheApplicationDataFolder() ask for that location.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

private slots:
    void metaObjectSurface_data();
    void metaObjectSurface();
    void constructorDefaults();
    void refusesWorkItCannotDo_data();
    void refusesWorkItCannotDo();
    void flux3ChecksTheRequestFirst_data();
    void flux3ChecksTheRequestFirst();
    void upscaleFactorOutsideTheOffer();
    void resetEngineEmitsChanged();
    void detectorModelAndShape_data();
    void detectorModelAndShape();
    void detectorModelOptions();
    void detectionMarks_data();
    void detectionMarks();
    void flux3ModelRootFromEnvironment();
    void sweep_data();
    void sweep();
    void sweepKeepsAFolderInUse();
    void sweepOnTheApplicationDataFolder();

private:
    // As a member it is constructed before the constructor's body runs and lives until the last
    // slot has finished, so it spans the whole run. sweepOnTheApplicationDataFolder() checks that
    // the application data folder lies under its path before touching anything.
    TestSupport::TempEnvironment m_env;
};

// A property is written as name, type and notify signal, with "rw" added when it can be set and
// CONSTANT in place of the signal when it cannot change. A method with a default argument appears
// twice, as eraseMarked(bool) and eraseMarked(), because moc lists the shorter call as a method of
// its own.
void AiObjectsTest::metaObjectSurface_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QStringList>("methods");

    QTest::newRow("inpaint") << QStringLiteral("Inpainter")
                             << QStringList{"busy bool changed", "device QString changed", "available bool changed",
                                            "status QString changed", "unavailableReason QString changed",
                                            "modelPath QString changed"}
                             << QStringList{"changed()", "finished(bool,QString)", "eraseMarked(bool)",
                                            "eraseMarked()"};
    QTest::newRow("detector") << QStringLiteral("ObjectDetector")
                              << QStringList{"busy bool changed",         "model QString changed rw",
                                             "shape QString changed rw",  "categories QVariantList changed",
                                             "status QString changed",    "device QString changed",
                                             "available bool changed",    "supportsOutline bool changed"}
                              << QStringList{"changed()", "finished(bool,QString)", "detect()", "modelOptions()",
                                             "setCategory(int,bool)", "setAll(bool)", "clear()"};
    QTest::newRow("smartTools") << QStringLiteral("SmartTools")
                                << QStringList{"busy bool changed", "status QString changed",
                                               "progress double changed", "upscalerReady bool changed",
                                               "matteReady bool changed"}
                                << QStringList{"changed()",
                                               "finished(bool,QString)",
                                               "selectSubject()",
                                               "removeBackground()",
                                               "selectSubjectPrecise()",
                                               "removeBackgroundPrecise()",
                                               "upscale(int)",
                                               "cancel()"};
    QTest::newRow("flux3") << QStringLiteral("Flux3")
                           << QStringList{"installed bool changed",     "installing bool changed",
                                          "busy bool changed",          "status QString changed",
                                          "progress double changed",    "elapsed int changed",
                                          "downloadSize QString CONSTANT", "modelRoot QString CONSTANT"}
                           << QStringList{"changed()", "finished(bool,QString)", "install()", "cancel()",
                                          "start(QString,QVariantMap)"};
}

void AiObjectsTest::metaObjectSurface()
{
    QFETCH(QString, className);
    QFETCH(QStringList, properties);
    QFETCH(QStringList, methods);
    const QMetaObject *meta = metaObjectNamed(className);
    QVERIFY(meta);
    // The whole lists are compared, order included, so adding, removing, renaming or retyping a
    // member that QML can see fails here until the table is updated too.
    QCOMPARE(describeProperties(meta), properties);
    QCOMPARE(describeMethods(meta), methods);
}

void AiObjectsTest::constructorDefaults()
{
    Document doc;
    Inpainter inpaint(&doc);
    ObjectDetector detector(&doc);
    // SmartTools is given the detector's address, so the detector is declared first. Locals are
    // destroyed in reverse order, which means the detector and the document outlive the object
    // that was handed their pointers.
    SmartTools smartTools(&doc, &detector);
    Flux3 flux3(&doc);

    // The eraser works, but no model file lies beside the test program.
    QVERIFY(!inpaint.isBusy());
    QVERIFY(!inpaint.available());
    QVERIFY(inpaint.device().isEmpty());
    QVERIFY(inpaint.status().isEmpty());
    QCOMPARE(inpaint.unavailableReason(), eraserModelMissing);

    QCOMPARE(detector.model(), QStringLiteral("yolo26-seg"));
    QCOMPARE(detector.shape(), QStringLiteral("outline"));
    QVERIFY(!detector.isBusy());
    QVERIFY(!detector.available());
    QVERIFY(detector.supportsOutline());
    QVERIFY(detector.categories().isEmpty());
    QVERIFY(detector.device().isEmpty());
    // The detector already reports that it is not available right after construction. The eraser
    // differs: its status stays empty and the cause is given by unavailableReason().
    QVERIFY(saysNotAvailable(detector.status()));

    QVERIFY(!smartTools.isBusy());
    QCOMPARE(smartTools.progress(), 0.0);
    QVERIFY(!smartTools.upscalerReady());
    QVERIFY(!smartTools.matteReady());
    QVERIFY(saysNotAvailable(smartTools.status()));

    // The callback starts out unset. refusesWorkItCannotDo() installs one of its own to count
    // calls.
    QVERIFY(!flux3.unloadOtherEngines);
    QVERIFY(!flux3.installed());
    QVERIFY(!flux3.isInstalling());
    QVERIFY(!flux3.isBusy());
    QCOMPARE(flux3.elapsed(), 0);
    QCOMPARE(flux3.progress(), 0.0);
    QVERIFY(saysNotAvailable(flux3.status()));
    // This folder name is also the one that the "current generation root stays" row of
    // sweep_data() expects the clean-up to keep, so the two must change together.
    QCOMPARE(flux3.modelRoot(), QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                    + QStringLiteral("/local-ai/flux-3-klein-v1"));
    // The download size comes from the bundled manifest; without one no size is claimed.
    if (!QFile::exists(QStringLiteral(":/resources/flux3-manifest.json")))
        QVERIFY(flux3.downloadSize().isEmpty());
    else
        QVERIFY(flux3.downloadSize().startsWith(QStringLiteral("約")));
}

// Every request that would start work this version does not have returns false, says so once
// through the document's notice, leaves the document and the object idle and emits no `finished`.
// The eraser is built and refuses here because it has no model file.
void AiObjectsTest::refusesWorkItCannotDo_data()
{
    QTest::addColumn<QString>("call");
    // The text serves as both row name and selector: refusesWorkItCannotDo() picks the object by
    // the prefix and the call by the whole string. A row with an unknown prefix would end up in
    // the Flux3 branch.
    for (const char *call : {"inpaint.eraseMarked(true)", "inpaint.eraseMarked()", "detector.detect()",
                             "smartTools.selectSubject()", "smartTools.removeBackground()",
                             "smartTools.selectSubjectPrecise()", "smartTools.removeBackgroundPrecise()",
                             "smartTools.upscale(2)", "smartTools.upscale(4)", "flux3.start(edit)",
                             "flux3.start(generate)"})
        QTest::newRow(call) << QString::fromLatin1(call);
}

void AiObjectsTest::refusesWorkItCannotDo()
{
    QFETCH(QString, call);
    Document doc;
    Inpainter inpaint(&doc);
    ObjectDetector detector(&doc);
    SmartTools smartTools(&doc, &detector);
    Flux3 flux3(&doc);
    int unloads = 0;
    // Counts the calls and reports true. The count must still be 0 at the end, which shows that
    // the refusal comes before any other engine is asked to make room.
    flux3.unloadOtherEngines = [&unloads] {
        ++unloads;
        return true;
    };

    // Read after all four objects exist, so anything their constructors might do to the document
    // is not mistaken for an effect of the refused call.
    const int revision = doc.currentRevision();
    const int layers = doc.layerCount();
    QSignalSpy notices(&doc, &Document::notice);
    // The casts give every branch of the conditional the same type, since four unrelated classes
    // have no common pointer type the compiler would choose by itself.
    QObject *target = call.startsWith(QLatin1String("inpaint")) ? static_cast<QObject *>(&inpaint)
                      : call.startsWith(QLatin1String("detector")) ? static_cast<QObject *>(&detector)
                      : call.startsWith(QLatin1String("smartTools")) ? static_cast<QObject *>(&smartTools)
                                                                   : static_cast<QObject *>(&flux3);
    // The target is known only as a QObject here, so the signal is named by its text signature.
    // That works for all four because metaObjectSurface() pins finished(bool,QString) on each of
    // them.
    QSignalSpy finished(target, SIGNAL(finished(bool, QString)));

    // Both start at the value that fails the checks below, so a call that was never made, or that
    // left the result unwritten, cannot pass as a refusal.
    bool result = true;
    bool invoked = false;
    // Calls go by name through the meta-object, as from QML. The upscale rows need their own
    // branches ahead of the general smartTools one, which strips the 11 characters of
    // "smartTools." and the final "()": "smartTools.selectSubject()" becomes "selectSubject", but
    // "smartTools.upscale(2)" would become "upscale(" and match no method.
    if (call == QLatin1String("inpaint.eraseMarked(true)"))
        invoked = QMetaObject::invokeMethod(&inpaint, "eraseMarked", Q_RETURN_ARG(bool, result), Q_ARG(bool, true));
    else if (call == QLatin1String("inpaint.eraseMarked()"))
        invoked = QMetaObject::invokeMethod(&inpaint, "eraseMarked", Q_RETURN_ARG(bool, result));
    else if (call == QLatin1String("detector.detect()"))
        invoked = QMetaObject::invokeMethod(&detector, "detect", Q_RETURN_ARG(bool, result));
    else if (call == QLatin1String("smartTools.upscale(2)"))
        invoked = QMetaObject::invokeMethod(&smartTools, "upscale", Q_RETURN_ARG(bool, result), Q_ARG(int, 2));
    else if (call == QLatin1String("smartTools.upscale(4)"))
        invoked = QMetaObject::invokeMethod(&smartTools, "upscale", Q_RETURN_ARG(bool, result), Q_ARG(int, 4));
    else if (call.startsWith(QLatin1String("smartTools.")))
        invoked = QMetaObject::invokeMethod(&smartTools, call.mid(11).chopped(2).toLatin1().constData(),
                                            Q_RETURN_ARG(bool, result));
    else {
        // Both modes come with a usable prompt, so the request gets past the checks covered by
        // flux3ChecksTheRequestFirst() and reaches the refusal itself.
        QVariantMap options;
        options.insert(QStringLiteral("mode"), call.contains(QLatin1String("generate")) ? QStringLiteral("generate")
                                                                                       : QStringLiteral("edit"));
        invoked = QMetaObject::invokeMethod(&flux3, "start", Q_RETURN_ARG(bool, result),
                                            Q_ARG(QString, QStringLiteral("マグカップを青色にして")),
                                            Q_ARG(QVariantMap, options));
    }
    // Checked before the result, so that a misspelt method or a wrong argument type shows up as a
    // failed lookup and not as a wrong answer.
    QVERIFY(invoked);
    QVERIFY(!result);

    // The count has to come first, because a failed QCOMPARE leaves the test and the lines below
    // read the notice at index 0.
    QCOMPARE(notices.size(), 1);
    if (target == &inpaint)
        QCOMPARE(notices.at(0).at(0).toString(), eraserModelMissing);
    else
        QVERIFY2(saysNotAvailable(notices.at(0).at(0).toString()), qPrintable(notices.at(0).at(0).toString()));
    QCOMPARE(finished.size(), 0);
    QCOMPARE(unloads, 0); // nothing starts, so no other engine is unloaded
    QCOMPARE(doc.currentRevision(), revision);
    QCOMPARE(doc.layerCount(), layers);
    QVERIFY(doc.aiWorkingPreviews().isEmpty());
    // Read by property name because the target is a plain QObject pointer; all four classes list a
    // "busy" property.
    QVERIFY(!target->property("busy").toBool());
    if (target == &inpaint)
        QVERIFY(inpaint.status().isEmpty());
    else if (target != &flux3) // the local generative editor reports through notices only
        QVERIFY(saysNotAvailable(target->property("status").toString()));
}

void AiObjectsTest::flux3ChecksTheRequestFirst_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QVariantMap>("options");
    QTest::addColumn<QString>("notice");

    // One text answers for an empty prompt, a blank one and one that is too long. An empty notice
    // in a row means that the request itself is valid.
    const QString needPrompt = QStringLiteral("指示を入力してください（4000文字まで）");
    QTest::newRow("empty") << QString() << QVariantMap() << needPrompt;
    QTest::newRow("blank") << QStringLiteral(" \t ") << QVariantMap() << needPrompt;
    QTest::newRow("4001 characters") << QString(4001, QLatin1Char('a')) << QVariantMap() << needPrompt;
    // The prompt is 2 + 4000 + 2 = 4004 characters long but must be accepted, so the limit counts
    // the text without its surrounding spaces. The options are empty, so the row also shows that a
    // missing mode is no error.
    QTest::newRow("4000 characters in spaces")
        << (QStringLiteral("  ") + QString(4000, QLatin1Char('a')) + QStringLiteral("  ")) << QVariantMap()
        << QString();
    QTest::newRow("unknown mode") << QStringLiteral("明るく") << QVariantMap{{QStringLiteral("mode"), QStringLiteral("paint")}}
                                  << QStringLiteral("編集または生成を選んでください");
}

void AiObjectsTest::flux3ChecksTheRequestFirst()
{
    QFETCH(QString, prompt);
    QFETCH(QVariantMap, options);
    QFETCH(QString, notice);
    Document doc;
    Flux3 flux3(&doc);
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!flux3.start(prompt, options));
    QCOMPARE(notices.size(), 1);
    // start() returns false and sends one notice in every row, so the wording is the only thing
    // that tells a rejected request from a valid one.
    if (notice.isEmpty()) // a valid request: refused only because jobs do not exist here
        QVERIFY(saysNotAvailable(notices.at(0).at(0).toString()));
    else
        QCOMPARE(notices.at(0).at(0).toString(), notice);
}

void AiObjectsTest::upscaleFactorOutsideTheOffer()
{
    Document doc;
    ObjectDetector detector(&doc);
    SmartTools smartTools(&doc, &detector);
    const QString status = smartTools.status();
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy changed(&smartTools, &SmartTools::changed);
    // Factors other than 2 and 4 are turned down in silence, with no notice, no changed signal and
    // the same status. The rows for 2 and 4 in refusesWorkItCannotDo() expect a notice instead.
    QVERIFY(!smartTools.upscale(3));
    QVERIFY(!smartTools.upscale(0));
    QCOMPARE(notices.size(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(smartTools.status(), status);
}

void AiObjectsTest::resetEngineEmitsChanged()
{
    Document doc;
    Inpainter inpaint(&doc);
    ObjectDetector detector(&doc);
    QSignalSpy inpaintChanged(&inpaint, &Inpainter::changed);
    QSignalSpy detectorChanged(&detector, &ObjectDetector::changed);
    inpaint.resetEngine();
    detector.resetEngine();
    // No engine has run yet, and a reset still announces itself exactly once.
    QCOMPARE(inpaintChanged.size(), 1);
    QCOMPARE(detectorChanged.size(), 1);
    QVERIFY(inpaint.device().isEmpty());
    QVERIFY(detector.device().isEmpty());
}

void AiObjectsTest::detectorModelAndShape_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("shape");
    // How many times changed() must be emitted. Zero covers both setting the current value again
    // and passing a value that is not known.
    QTest::addColumn<int>("changes");

    const QString yolo = QStringLiteral("yolo26-seg");
    const QString outline = QStringLiteral("outline");
    QTest::newRow("model fast") << "model" << "fast" << "fast" << outline << 2; // clear, then the key
    QTest::newRow("model accurate") << "model" << "accurate" << "accurate" << outline << 2;
    QTest::newRow("model unchanged") << "model" << yolo << yolo << outline << 0;
    QTest::newRow("model unknown") << "model" << "huge" << yolo << outline << 0;
    // Model keys are matched with case, so "FAST" counts as unknown and the default model stays.
    QTest::newRow("model case differs") << "model" << "FAST" << yolo << outline << 0;
    QTest::newRow("shape box") << "shape" << "box" << yolo << "box" << 1;
    QTest::newRow("shape unchanged") << "shape" << outline << yolo << outline << 0;
    QTest::newRow("shape unknown") << "shape" << "circle" << yolo << outline << 0;
}

void AiObjectsTest::detectorModelAndShape()
{
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(QString, model);
    QFETCH(QString, shape);
    QFETCH(int, changes);
    Document doc;
    ObjectDetector detector(&doc);
    QSignalSpy changed(&detector, &ObjectDetector::changed);
    // setProperty reports whether the property exists and took a value of this type, not whether
    // the setter accepted it. It is therefore true for the unknown values too, and their rejection
    // shows only in the getters and the signal count below.
    QVERIFY(detector.setProperty(property.toLatin1().constData(), value));
    QCOMPARE(detector.model(), model);
    QCOMPARE(detector.shape(), shape);
    QCOMPARE(changed.size(), changes);
}

void AiObjectsTest::detectorModelOptions()
{
    Document doc;
    ObjectDetector detector(&doc);
    QVariantList options;
    QVERIFY(QMetaObject::invokeMethod(&detector, "modelOptions", Q_RETURN_ARG(QVariantList, options)));
    // Kept as two lists so that the keys and the labels are each checked in order. The first key
    // is the model a new detector starts with.
    QStringList values, texts;
    for (const QVariant &option : options) {
        values.append(option.toMap().value(QStringLiteral("value")).toString());
        texts.append(option.toMap().value(QStringLiteral("text")).toString());
    }
    QCOMPARE(values, (QStringList{"yolo26-seg", "fast", "standard", "accurate"}));
    QCOMPARE(texts, (QStringList{"YOLO26m-seg（輪郭）", "速度重視", "標準", "精度重視"}));
}

void AiObjectsTest::detectionMarks_data()
{
    QTest::addColumn<QRectF>("box");
    QTest::addColumn<QRect>("maskRect");
    QTest::addColumn<bool>("boxMarks");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QRect>("bounds");

    // Boxes grow by 5 % of their side, at least 3 pixels, and are clipped to the 400 x 300 canvas.
    QTest::newRow("box 10x10") << QRectF(20, 20, 10, 10) << QRect(20, 20, 10, 10) << true << true
                               << QRect(17, 17, 16, 16);
    // The margins are worked out per side: 5 % of 200 is 10 and 5 % of 100 is 5, so x goes from 50
    // to 40 and the width to 220, while y goes to 45 and the height to 110. In the row above, 5 %
    // of 10 is 0.5 and is raised to 3, which gives 17 and 16.
    QTest::newRow("box 200x100") << QRectF(50, 50, 200, 100) << QRect(50, 50, 200, 100) << true << true
                                 << QRect(40, 45, 220, 110);
    // Growing by 3 gives -3 to 13 on both axes, and clipping to the canvas leaves 0 to 13.
    QTest::newRow("box at the edge") << QRectF(0, 0, 10, 10) << QRect(0, 0, 10, 10) << true << true
                                     << QRect(0, 0, 13, 13);
    QTest::newRow("box not chosen") << QRectF(20, 20, 10, 10) << QRect(20, 20, 10, 10) << true << false << QRect();
    // Outlines grow by 1 % of the box's longer side, clamped to 3..16 pixels; the mask here is the
    // single pixel (100, 100).
    QTest::newRow("outline 349") << QRectF(0, 0, 349, 10) << QRect(100, 100, 1, 1) << false << true
                                 << QRect(97, 97, 7, 7);
    // 1 % of 350 is 3.5 and rounds up to 4, so the pixel at 100 becomes 96 to 104, 9 wide. The 349
    // row gives 3.49, which rounds down to 3 and 7 wide. The pair pins rounding to the nearest
    // pixel: cutting off would give 3 for both, rounding up 4 for both.
    QTest::newRow("outline 350") << QRectF(0, 0, 350, 10) << QRect(100, 100, 1, 1) << false << true
                                 << QRect(96, 96, 9, 9);
    // 1 % of 5000 is 50, held to 16: 100 - 16 = 84, and 16 + 1 + 16 = 33.
    QTest::newRow("outline 5000") << QRectF(0, 0, 5000, 10) << QRect(100, 100, 1, 1) << false << true
                                  << QRect(84, 84, 33, 33);
    // 1 % of 10 is raised to 3, so the pixel at 1 spreads over -2 to 4, and the canvas edge leaves
    // 0 to 4, 5 wide.
    QTest::newRow("outline near the edge") << QRectF(0, 0, 10, 10) << QRect(1, 1, 1, 1) << false << true
                                           << QRect(0, 0, 5, 5);
}

void AiObjectsTest::detectionMarks()
{
    QFETCH(QRectF, box);
    QFETCH(QRect, maskRect);
    QFETCH(bool, boxMarks);
    QFETCH(bool, chosen);
    QFETCH(QRect, bounds);

    ObjectDetector::Detection detection;
    detection.classId = 1;
    detection.score = 0.9f;
    detection.box = box;
    detection.maskRect = maskRect;
    detection.mask = filledMask(maskRect.size(), 255);
    // The set for the row that is not chosen holds another class instead of being empty, so the
    // row tests the look-up of the class and not just the case of nothing ticked.
    const QSet<int> checked = chosen ? QSet<int>{1} : QSet<int>{3};

    const QImage marks = detectionsToMask(QSize(400, 300), {detection}, checked, boxMarks);
    QCOMPARE(marks.size(), QSize(400, 300));
    QCOMPARE(marks.format(), QImage::Format_Grayscale8);
    QCOMPARE(maskBounds(marks, 1), bounds);
    if (!bounds.isEmpty()) // the whole grown area is marked fully
        QCOMPARE(maskBounds(marks, 255), bounds);
}

void AiObjectsTest::flux3ModelRootFromEnvironment()
{
    qputenv("CANVAS_FLUX3_ROOT", "/data//ai/./x/../flux");
    const QString root = Flux3::defaultModelRoot();
    // Cleared before the comparison, because a failed QCOMPARE returns at once and would leave the
    // variable set for the tests that follow.
    qunsetenv("CANVAS_FLUX3_ROOT");
    // The path comes back cleaned: the double slash is merged, "." is dropped and "x/.." cancels
    // out.
    QCOMPARE(root, QStringLiteral("/data/ai/flux"));
}

void AiObjectsTest::sweep_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");
    // The paths the clean-up must return as not removed. Like the other columns they are relative
    // to the base folder; sweep() makes them absolute.
    QTest::addColumn<QStringList>("leftAlone");

    QTest::newRow("nothing to do") << QStringList{"d models", "f settings.ini"} << QStringList()
                                   << QStringList{"models", "settings.ini"} << QStringList();
    // Hidden files, empty subfolders and the install lock go as well, and so do the two parent
    // folders once nothing is left in them.
    QTest::newRow("everything retired")
        << QStringList{"f local-ai/qwen-image-2.1-v1/bin/server.exe", "f local-ai/qwen-image-2.1-v1/.hidden",
                       "f runtimes/powerpaint-v1/model/a.bin",
                       "d runtimes/powerpaint-download-1/empty", "f runtimes/powerpaint-download-x/part",
                       "f runtimes/powerpaint-install.lock"}
        << QStringList{"local-ai", "runtimes"} << QStringList() << QStringList();
    QTest::newRow("current generation root stays")
        << QStringList{"f local-ai/qwen-image-2.1-v1/a", "f local-ai/flux-3-klein-v1/models/m.gguf"}
        << QStringList{"local-ai/qwen-image-2.1-v1"} << QStringList{"local-ai/flux-3-klein-v1/models/m.gguf"}
        << QStringList();
    // Sharing the start of a retired name is not enough: the text file beside the retired folder
    // stays, and with it the parent folder.
    QTest::newRow("other runtimes stay")
        << QStringList{"f runtimes/powerpaint-v1/a", "f runtimes/other/b", "f runtimes/powerpaint.txt"}
        << QStringList{"runtimes/powerpaint-v1"} << QStringList{"runtimes/other/b", "runtimes/powerpaint.txt"}
        << QStringList();
    // From the link's folder the target climbs three levels to the base folder. One link anywhere
    // inside keeps the entire folder, ordinary files included, and the folder is reported.
    QTest::newRow("link inside a retired folder")
        << QStringList{"f outside/precious", "f runtimes/powerpaint-v1/a",
                       "l runtimes/powerpaint-v1/sub/link -> ../../../outside"}
        << QStringList() << QStringList{"runtimes/powerpaint-v1/a", "outside/precious"}
        << QStringList{"runtimes/powerpaint-v1"};
    QTest::newRow("retired folder is a link")
        << QStringList{"f outside/precious", "d runtimes", "l runtimes/powerpaint-v1 -> ../outside"}
        << QStringList() << QStringList{"outside/precious", "runtimes/powerpaint-v1"}
        << QStringList{"runtimes/powerpaint-v1"};
    // A link whose target does not exist is still a link and is kept and reported, while the
    // ordinary retired folder beside it is removed. One refusal does not stop the rest of the
    // clean-up.
    QTest::newRow("broken link as a retired folder")
        << QStringList{"d runtimes", "l runtimes/powerpaint-download-9 -> ../nowhere", "f runtimes/powerpaint-v1/a"}
        << QStringList{"runtimes/powerpaint-v1"} << QStringList{"runtimes/powerpaint-download-9"}
        << QStringList{"runtimes/powerpaint-download-9"};
    // When the parent itself is a link, nothing behind it is touched. Only the folder with the
    // fixed name is reported; the download folder and the lock are left without a mention.
    QTest::newRow("runtimes folder is a link")
        << QStringList{"f elsewhere/powerpaint-v1/a", "f elsewhere/powerpaint-download-2/b",
                       "f elsewhere/powerpaint-install.lock", "l runtimes -> elsewhere"}
        << QStringList()
        << QStringList{"elsewhere/powerpaint-v1/a", "elsewhere/powerpaint-download-2/b",
                       "elsewhere/powerpaint-install.lock"}
        << QStringList{"runtimes/powerpaint-v1"};
    // What the lock points to must survive, and nothing is reported. The row makes no demand on
    // the link itself.
    QTest::newRow("install lock that is a link")
        << QStringList{"f outside/target.lock", "l runtimes/powerpaint-install.lock -> ../outside/target.lock"}
        << QStringList() << QStringList{"outside/target.lock"} << QStringList();
}

void AiObjectsTest::sweep()
{
    QFETCH(QStringList, layout);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, leftAlone);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The returned paths are compared as text, and the temporary folder may itself be reached
    // through a link on some systems, so the canonical form is used from the start.
    const QString base = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/appdata");
    QVERIFY(QDir().mkpath(base));
    buildLayout(base, layout);
    // A failed QVERIFY inside buildLayout() returns only from that helper, so without this check
    // the clean-up would run on a half-built tree.
    if (QTest::currentTestFailed())
        return;

    QStringList expectedList;
    for (const QString &path : leftAlone)
        expectedList.append(base + QLatin1Char('/') + path);
    QCOMPARE(removeRetiredLocalAi(base), expectedList);
    // exists() follows links and is false for a broken one, so a broken link left behind would
    // look removed without the second test. The loop over the kept paths accepts a link for the
    // same reason.
    for (const QString &path : gone)
        QVERIFY2(!QFileInfo(base + QLatin1Char('/') + path).exists()
                     && !QFileInfo(base + QLatin1Char('/') + path).isSymLink(),
                 qPrintable(path));
    for (const QString &path : kept) {
        const QFileInfo info(base + QLatin1Char('/') + path);
        QVERIFY2(info.exists() || info.isSymLink(), qPrintable(path));
    }
}

void AiObjectsTest::sweepKeepsAFolderInUse()
{
    QTemporaryDir dir;
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    buildLayout(base, {"f local-ai/qwen-image-2.1-v1/model.bin"});
    const QString folder = base + QStringLiteral("/local-ai/qwen-image-2.1-v1");
    // The lock lies inside the retired folder, as a running server's would. tryLock(0) does not
    // wait, and the lock is held by this process through the first clean-up.
    QLockFile running(folder + QStringLiteral("/server.lock"));
    QVERIFY(running.tryLock(0));

    QCOMPARE(removeRetiredLocalAi(base), QStringList{folder});
    QVERIFY(QFile::exists(folder + QStringLiteral("/model.bin")));
    QVERIFY(QFileInfo(base + QStringLiteral("/local-ai")).isDir());

    // Unlocking also deletes the lock file. The second pass then removes the folder and its
    // emptied parent, which shows that an earlier refusal does not stick.
    running.unlock();
    QCOMPARE(removeRetiredLocalAi(base), QStringList());
    QVERIFY(!QFileInfo::exists(base + QStringLiteral("/local-ai")));
}

void AiObjectsTest::sweepOnTheApplicationDataFolder()
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // A failure here leaves the test before anything below creates or deletes a file.
    QVERIFY2(appData.startsWith(m_env.path()), qPrintable(appData)); // never the real data folder
    buildLayout(appData, {"f runtimes/powerpaint-v1/a", "f recovery/keep.kelx"});
    // Called without a path, so this also checks that the clean-up finds the application data
    // folder by itself. The recovery folder next to the retired one must be left as it is.
    sweepRetiredLocalAi();
    QVERIFY(!QFileInfo::exists(appData + QStringLiteral("/runtimes")));
    QVERIFY(QFile::exists(appData + QStringLiteral("/recovery/keep.kelx")));

    QCOMPARE(removeRetiredLocalAi(QString()), QStringList());
    QCOMPARE(removeRetiredLocalAi(appData + QStringLiteral("/recovery/keep.kelx")), QStringList()); // not a folder
}

// Creates the application object before the test object, so the constructor can set the
// application names. The moc file is included at the end because the Q_OBJECT class is defined in
// this source file and the generated code needs to see it.
QTEST_MAIN(AiObjectsTest)
#include "tst_aiobjects.moc"

/*
 * Runs a Document through its public calls, its signals and its Qt meta-object, and compares the
 * results with exact values, signal orders and notice texts. Each test builds its own Document on
 * the stack, so no layers, history or signals carry over from one test to the next. Where the
 * public calls can't set up a state, DocumentTestAccess hands out references to the document's own
 * fields and the test writes them directly, which bypasses signals and history. A SignalRecorder
 * or QSignalSpy is connected after that setup, so it holds only what the call under test emits.
 * Table-driven tests take their rows from the slot with the same name plus "_data".
 */
#include "document/document.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::SignalRecorder;

class DocumentTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test. QStandardPaths and QSettings build their
    // locations from these two names, so they are set before a test constructs a Document.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void construction();
    void newDocumentSignals();
    void newDocumentClamps_data();
    void newDocumentClamps();
    void markChangedSignals_data();
    void markChangedSignals();
    void findEditableLayer_data();
    void findEditableLayer();
    void uniqueLayerName_data();
    void uniqueLayerName();
    void title_data();
    void title();
    void canonicalPath();
    void aiMask();
    void aiWorkingPreview();
    void setActiveIdIgnoresUnknown();
    void activeDescription();
    void metaObjectSurface();
    void qmlDefaultArguments();
    void guides();
    void penPath();
    void pixelEditRasterisesLiveLayer();

private:
    // Constructed with the test object, so it exists before initTestCase() runs and outlives the
    // Document objects, which are locals of the test functions.
    TestSupport::TempEnvironment m_env;
};

void DocumentTest::construction()
{
    // No newDocument() call here: the constructor alone must leave a usable, unmodified 1920 x
    // 1080 document with one layer.
    Document doc;
    QCOMPARE(doc.canvasSize(), QSize(1920, 1080));
    QCOMPARE(doc.layerCount(), 1);
    QVERIFY(!doc.isDirty());
    QCOMPARE(doc.currentRecoveryId().size(), 32);
    // The recovery folder is this object's own and locked for its life: a second lock fails.
    QVERIFY(!doc.recoveryFolder().isEmpty());
    QVERIFY(QFileInfo(doc.recoveryFolder()).isDir());
    // tryLock(0) gives up at once instead of waiting for the holder. It has to fail while doc is
    // in scope, although both locks are in the same process.
    QLockFile other(doc.recoveryFolder() + QStringLiteral("/session.lock"));
    QVERIFY(!other.tryLock(0));

    // Built while doc is still alive, so the comparison covers two documents that are open at the
    // same time.
    Document second;
    QVERIFY(second.recoveryFolder() != doc.recoveryFolder());
}

void DocumentTest::newDocumentSignals()
{
    Document doc;
    const qint64 generation = doc.currentGeneration();
    // Connected after construction, so what the constructor emits is not part of the compared
    // list.
    SignalRecorder rec(&doc);
    doc.newDocument(640, 480, Qt::blue);

    // tabsChanged is emitted from inside historyChanged and fileChanged by connections made in the
    // constructor, so a recorder connected later sees it just before the signal that caused it.
    const QStringList expected = {
        "pathChanged",     "artboardsChanged", "structureChanged", "pixelsChanged",  "revisionChanged",
        "tabsChanged",     "historyChanged",   "guidesChanged",    "selectionChanged", "aiMaskChanged",
        "tabsChanged",     "historyChanged",   "tabsChanged",      "fileChanged",    "adjustingChanged",
    };
    // The whole list is compared, so a signal that is added, dropped, repeated or moved fails
    // here. historyChanged is expected twice and fileChanged once, which accounts for the three
    // tabsChanged entries.
    QCOMPARE(rec.names(), expected);
    // value(0) yields a default when the entry is missing, so an absent signal shows up as a
    // failed comparison with an empty rectangle and not as an out-of-range access.
    QCOMPARE(rec.argumentsOf("pixelsChanged").value(0).value(0).toRect(), QRect(0, 0, 640, 480));
    QCOMPARE(rec.argumentsOf("aiMaskChanged").value(0).value(0).toRect(), QRect(0, 0, 640, 480));

    // One call moves the generation by exactly one, however many signals it emits.
    QCOMPARE(doc.currentGeneration(), generation + 1);
    QVERIFY(!doc.isDirty());
    QCOMPARE(doc.layerCount(), 1);
    const Canvas::Layer &bg = doc.layerList().first();
    QCOMPARE(bg.name, QStringLiteral("背景"));
    QCOMPARE(bg.id.size(), 12);
    QCOMPARE(doc.activeLayerId(), bg.id);
    QCOMPARE(bg.image.format(), QImage::Format_ARGB32_Premultiplied);
    // The last pixel of a 640 x 480 image, at (639, 479), shows that the fill reaches the far
    // corner.
    QCOMPARE(bg.image.pixel(639, 479), QColor(Qt::blue).rgba());
    QVERIFY(!doc.hasSelection());
    QVERIFY(!doc.hasAiMask());
    QCOMPARE(doc.undoCount(), 0);
    QCOMPARE(doc.redoCount(), 0);
    QVERIFY(doc.blankTab());
}

void DocumentTest::newDocumentClamps_data()
{
    // Width and height are clamped separately to 1..16384. For example -5 x 10 becomes 1 x 10: the
    // valid height stays as it was. The "limit" row shows that 16384 itself is still accepted.
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("zero") << QSize(0, 0) << QSize(1, 1);
    QTest::newRow("negative") << QSize(-5, 10) << QSize(1, 10);
    QTest::newRow("too wide") << QSize(20000, 100) << QSize(16384, 100);
    QTest::newRow("limit") << QSize(16384, 1) << QSize(16384, 1);
}

void DocumentTest::newDocumentClamps()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    Document doc;
    doc.newDocument(requested.width(), requested.height());
    QCOMPARE(doc.canvasSize(), expected);
    // The layer's image must follow the clamped size as well; a canvas and background of different
    // sizes would pass the check above.
    QCOMPARE(doc.layerList().first().image.size(), expected);
}

void DocumentTest::markChangedSignals_data()
{
    QTest::addColumn<bool>("structural");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QRect>("reported");
    // The signals that follow any change, in this order. The rows put the signals that depend on
    // the arguments in front of it.
    const QStringList tail = {"revisionChanged", "tabsChanged", "historyChanged"};
    // An empty rectangle suppresses only pixelsChanged; the revision still moves and the document
    // still becomes dirty.
    QTest::newRow("empty rect") << false << QRect() << tail << QRect();
    QTest::newRow("inside") << false << QRect(10, 10, 5, 5) << (QStringList{"pixelsChanged"} + tail)
                            << QRect(10, 10, 5, 5);
    // The requested rectangle covers -10 to 19 on both axes. Cut to the 100 x 80 canvas, 0 to 19
    // remains, so the report is 20 x 20 at the origin.
    QTest::newRow("clipped") << false << QRect(-10, -10, 30, 30) << (QStringList{"pixelsChanged"} + tail)
                             << QRect(0, 0, 20, 20);
    // A rectangle wholly outside still reports, with an empty intersection.
    QTest::newRow("outside") << false << QRect(500, 500, 5, 5) << (QStringList{"pixelsChanged"} + tail)
                             << QRect(500, 500, 5, 5).intersected(QRect(0, 0, 100, 80));
    // A structural change reports the whole canvas and ignores the 1 x 1 rectangle passed with it.
    // structureChanged comes before pixelsChanged.
    QTest::newRow("structural") << true << QRect(1, 1, 1, 1)
                                << (QStringList{"structureChanged", "pixelsChanged"} + tail) << QRect(0, 0, 100, 80);
}

void DocumentTest::markChangedSignals()
{
    QFETCH(bool, structural);
    QFETCH(QRect, rect);
    QFETCH(QStringList, expected);
    QFETCH(QRect, reported);
    Document doc;
    doc.newDocument(100, 80);
    // Read after newDocument(), which moves the revision itself, so that the + 1 below counts
    // markChanged() alone.
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    doc.markChanged(structural, rect);
    QCOMPARE(rec.names(), expected);
    // The "empty rect" row records no pixelsChanged, and first() on an empty list is not allowed.
    if (rec.count("pixelsChanged"))
        QCOMPARE(rec.argumentsOf("pixelsChanged").first().first().toRect(), reported);
    QCOMPARE(doc.currentRevision(), revision + 1);
    QVERIFY(doc.isDirty());
}

void DocumentTest::findEditableLayer_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("allowLocked");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("message");
    // An empty id stands for the active layer, which the test sets to "plain".
    QTest::newRow("active") << QString() << false << "plain" << QString();
    QTest::newRow("by id") << "locked" << true << "locked" << QString();
    QTest::newRow("missing") << "nope" << false << QString() << QStringLiteral("レイヤーを選択してください");
    QTest::newRow("locked") << "locked" << false << QString() << QStringLiteral("「locked」はロックされています");
    // The child is not locked itself; the refusal comes from its parent group and has its own
    // message, different from that of a locked layer.
    QTest::newRow("in locked group") << "child" << false << QString()
                                     << QStringLiteral("「child」の入っているグループがロックされています");
    // allowLocked lifts the group's lock too, not just the layer's own.
    QTest::newRow("in locked group, allowed") << "child" << true << "child" << QString();
}

void DocumentTest::findEditableLayer()
{
    QFETCH(QString, id);
    QFETCH(bool, allowLocked);
    QFETCH(QString, found);
    QFETCH(QString, message);
    Document doc;
    doc.newDocument(50, 50);
    // A reference to the document's own list, so the assignment below replaces the layers without
    // emitting signals or adding history.
    auto &layers = DocumentTestAccess::layers(doc);
    Canvas::Layer locked = TestSupport::pixelLayer("locked", {4, 4});
    locked.locked = true;
    Canvas::Layer group = TestSupport::groupLayer("group");
    group.locked = true;
    Canvas::Layer child = TestSupport::pixelLayer("child", {4, 4});
    child.parent = "group";
    layers = {TestSupport::pixelLayer("plain", {4, 4}), locked, child, group};
    // The new list no longer holds the background that newDocument() made active, so the active id
    // has to be pointed at one of the new layers by hand.
    DocumentTestAccess::activeId(doc) = "plain";

    QSignalSpy notices(&doc, &Document::notice);
    Canvas::Layer *layer = doc.findEditableLayer(id, allowLocked);
    // A null result is turned into an empty string, so the rows for found and refused layers share
    // one comparison.
    QCOMPARE(layer ? layer->id : QString(), found);
    QCOMPARE(notices.isEmpty() ? QString() : notices.first().first().toString(), message);
    // The line above reads only the first notice; this one makes sure that a refusal is not
    // announced twice.
    QVERIFY(notices.size() <= 1);

    // An empty id with an active id that names nothing is the missing-layer refusal.
    DocumentTestAccess::activeId(doc) = "gone";
    // The refusing rows have already left a notice in the spy, and first() below would read that
    // old one.
    notices.clear();
    QVERIFY(!doc.findEditableLayer(QString()));
    QCOMPARE(notices.first().first().toString(), QStringLiteral("レイヤーを選択してください"));
}

void DocumentTest::uniqueLayerName_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList{"背景"} << "レイヤー" << "レイヤー";
    QTest::newRow("taken") << QStringList{"レイヤー"} << "レイヤー" << "レイヤー 2";
    // Numbering starts at 2 and moves up past names in use: with the plain name and "レイヤー 2" both
    // taken, the result is "レイヤー 3".
    QTest::newRow("2 taken too") << QStringList{"レイヤー", "レイヤー 2"} << "レイヤー" << "レイヤー 3";
    // The plain name is tried first, so a numbered name already in use does not matter while the
    // plain one is free.
    QTest::newRow("only 2 exists") << QStringList{"レイヤー 2"} << "レイヤー" << "レイヤー";
    // "レイヤー2" has no space and so does not occupy "レイヤー 2".
    QTest::newRow("exact names only") << QStringList{"レイヤー2", "レイヤー"} << "レイヤー" << "レイヤー 2";
}

void DocumentTest::uniqueLayerName()
{
    QFETCH(QStringList, names);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    Document doc;
    auto &layers = DocumentTestAccess::layers(doc);
    // Removes the layer that the constructor made, so that only the names of the row are in use.
    layers.clear();
    for (const QString &name : names) {
        Canvas::Layer layer = TestSupport::pixelLayer(Canvas::newLayerId(), {1, 1});
        layer.name = name;
        layers.append(layer);
    }
    QCOMPARE(doc.uniqueLayerName(base), expected);
}

void DocumentTest::title_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<QString>("expected");
    QTest::newRow("new") << QString() << QString() << "無題";
    QTest::newRow("project") << "/work/a/photo.kelx" << QString() << "photo";
    // Only the part after the last dot is cut, so "photo.tar.kelx" gives "photo.tar".
    QTest::newRow("last extension only") << "/work/a/photo.tar.kelx" << QString() << "photo.tar";
    // A link target takes precedence over the file path: the title uses the name "shot.png" with
    // its extension kept and adds a suffix, and "shot.kelx" does not appear.
    QTest::newRow("linked") << "/work/a/shot.kelx" << "/work/m/shot.png" << "shot.png（Movane の素材）";
}

void DocumentTest::title()
{
    QFETCH(QString, filePath);
    QFETCH(QString, linkTarget);
    QFETCH(QString, expected);
    Document doc;
    // Both paths are written straight into the document, so the files named in the rows need not
    // exist.
    DocumentTestAccess::filePath(doc) = filePath;
    DocumentTestAccess::linkTarget(doc) = linkTarget;
    QCOMPARE(doc.title(), expected);
    // The tab entry has to carry the same text as title(), as both show the same document.
    QCOMPARE(doc.tabs().value(0).toMap().value("title").toString(), expected);
}

void DocumentTest::canonicalPath()
{
    QTemporaryDir dir;
    // The temporary folder may itself be reached through a symbolic link, as on macOS. Making its
    // path canonical first keeps the expected strings comparable with the resolved results.
    const QString real = QDir(dir.path()).canonicalPath() + "/real";
    QVERIFY(QDir().mkpath(real));
    QVERIFY(QFile::link(real, dir.path() + "/link"));

    // A file that does not exist yet, in a folder reached through a link: the link is resolved.
    QCOMPARE(Canvas::canonicalPath(dir.path() + "/link/new.kelx"), real + "/new.kelx");
    // "." and ".." segments go too.
    QCOMPARE(Canvas::canonicalPath(dir.path() + "/link/../real/./new.kelx"), real + "/new.kelx");
    // A missing folder: its absolute path.
    QCOMPARE(Canvas::canonicalPath(real + "/missing/x.kelx"), real + "/missing/x.kelx");
    // An existing file through the link.
    QFile file(real + "/Photo.kelx");
    // Opening for writing creates the file; its content does not matter, only that it exists.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(Canvas::canonicalPath(dir.path() + "/link/Photo.kelx"), real + "/Photo.kelx");
#ifdef Q_OS_LINUX
    // File names are case-sensitive here: two spellings are two files and two keys.
    QVERIFY(Canvas::canonicalPath(real + "/photo.kelx") != Canvas::canonicalPath(real + "/Photo.kelx"));
#endif
    // A link whose target has gone stands for the target, also through a relative link and a chain
    // of links; a loop of links ends somewhere in the loop.
    QVERIFY(QFile::link(real + "/Photo.kelx", real + "/shown.kelx"));
    // The target is a bare name, so it has to be resolved from the folder that holds the link, not
    // from the current directory.
    QVERIFY(QFile::link("shown.kelx", real + "/relative.kelx"));
    // Removed only after the links have been made, which leaves both of them dangling.
    // relative.kelx leads to shown.kelx, and that leads to the missing Photo.kelx, whose path is
    // the expected answer.
    QVERIFY(QFile::remove(real + "/Photo.kelx"));
    QCOMPARE(Canvas::canonicalPath(real + "/shown.kelx"), real + "/Photo.kelx");
    QCOMPARE(Canvas::canonicalPath(dir.path() + "/link/relative.kelx"), real + "/Photo.kelx");
    // loop-b does not exist yet; a symbolic link may name a missing target, which is what lets the
    // next line close the loop.
    QVERIFY(QFile::link(real + "/loop-b", real + "/loop-a"));
    QVERIFY(QFile::link(real + "/loop-a", real + "/loop-b"));
    const QString loop = Canvas::canonicalPath(real + "/loop-a");
    // Either end of the loop is accepted. Reaching this line also shows that the lookup stops
    // instead of following the links forever.
    QVERIFY2(loop == real + "/loop-a" || loop == real + "/loop-b", qPrintable(loop));
}

void DocumentTest::aiMask()
{
    Document doc;
    doc.newDocument(8, 8);
    // An AI mask whose bytes are all 0 counts as none, and clearing it records nothing.
    DocumentTestAccess::aiMask(doc) = QImage(8, 8, QImage::Format_Grayscale8);
    // A QImage created from a size and format has undefined pixels, so the zeros must be written
    // explicitly. Writing through the test access also keeps the undo count at 0.
    DocumentTestAccess::aiMask(doc).fill(0);
    QVERIFY(!doc.hasAiMask());
    SignalRecorder rec(&doc);
    doc.clearAiMask();
    QVERIFY(rec.names().isEmpty());
    QCOMPARE(doc.undoCount(), 0);
    QVERIFY(!doc.aiMaskImage().isNull()); // the empty mask stays in place

    QImage mask(8, 8, QImage::Format_Grayscale8);
    mask.fill(0);
    mask.scanLine(3)[3] = 1; // one byte of 1 marks the mask (setPixel would take 1 as an RGB value)
    // The text passed here becomes the label of the new history entry.
    doc.setAiMaskWithHistory(mask, "AIで消す範囲を変更");
    QVERIFY(doc.hasAiMask());
    QCOMPARE(doc.undoCount(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("AIで消す範囲を変更"));
    QCOMPARE(rec.names(), (QStringList{"revisionChanged", "tabsChanged", "historyChanged", "aiMaskChanged"}));

    rec.clear();
    doc.clearAiMask();
    QVERIFY(!doc.hasAiMask());
    // Clearing a mask with marks drops the image altogether, unlike the all-zero case above, where
    // the call returns without touching it.
    QVERIFY(doc.aiMaskImage().isNull());
    QCOMPARE(doc.undoText(), QStringLiteral("AIで消す範囲を解除"));
    QCOMPARE(rec.names(), (QStringList{"revisionChanged", "tabsChanged", "historyChanged", "aiMaskChanged"}));
    // The reported area is the whole 8 x 8 canvas, although only one byte was marked.
    QCOMPARE(rec.argumentsOf("aiMaskChanged").first().first().toRect(), QRect(0, 0, 8, 8));
    // AI-mask edits are changes, but not of the layers.
    QCOMPARE(rec.count("pixelsChanged"), 0);
    QVERIFY(doc.isDirty());
}

void DocumentTest::aiWorkingPreview()
{
    Document doc;
    doc.newDocument(10, 10);
    QSignalSpy spy(&doc, &Document::aiWorkingChanged);
    // Half the canvas size on each side, so it cannot serve as a preview of this document.
    QImage wrong(5, 5, QImage::Format_ARGB32_Premultiplied);
    doc.setAiWorkingPreview("erase", true, wrong);
    QCOMPARE(spy.size(), 1);
    // value() also returns a null image for a key that is absent, so contains() is needed to show
    // that the work is registered and only its picture was refused.
    QVERIFY(doc.aiWorkingPreviews().contains("erase"));
    QVERIFY(doc.aiWorkingPreviews().value("erase").isNull());

    QImage right(10, 10, QImage::Format_ARGB32_Premultiplied);
    right.fill(Qt::green);
    doc.setAiWorkingPreview("smart", true, right);
    QCOMPARE(doc.aiWorkingPreviews().value("smart"), right);
    QCOMPARE(spy.size(), 2);

    doc.setAiWorkingPreview("detect", false, QImage());
    QCOMPARE(spy.size(), 2); // nothing to remove, nothing emitted
    doc.setAiWorkingPreview("erase", false, QImage());
    // Two additions and one removal make three signals; the "detect" call in between added none.
    QCOMPARE(spy.size(), 3);
    QCOMPARE(doc.aiWorkingPreviews().keys(), QStringList{"smart"});
}

void DocumentTest::setActiveIdIgnoresUnknown()
{
    Document doc;
    auto &layers = DocumentTestAccess::layers(doc);
    // The constructor's layer stays at index 0 and "top" goes in after it, so first() below is the
    // layer that is already active.
    layers.append(TestSupport::pixelLayer("top", {2, 2}));
    // The append went around the document, so the rows are rebuilt by hand before the active layer
    // is switched.
    doc.rebuildLayerRows();
    const QString bottom = layers.first().id;
    const int revision = doc.currentRevision();
    SignalRecorder rec(&doc);
    doc.setActiveId(bottom);   // already active
    doc.setActiveId("missing"); // names no layer
    QVERIFY(rec.names().isEmpty());
    doc.setActiveId("top");
    QCOMPARE(rec.names(), QStringList{"structureChanged"});
    QCOMPARE(doc.activeLayerId(), QStringLiteral("top"));
    // Choosing a layer is not an edit: the revision stays, and structureChanged is the only
    // signal.
    QCOMPARE(doc.currentRevision(), revision);
}

void DocumentTest::activeDescription()
{
    Document doc;
    doc.newDocument(30, 20);
    auto &layers = DocumentTestAccess::layers(doc);
    Canvas::Layer group = TestSupport::groupLayer("g");
    Canvas::Layer text = TestSupport::pixelLayer("t", {6, 4}, Qt::black, 3, 2);
    text.parent = "g";
    text.meta.insert("kind", "text");
    // The stroke object is empty, yet the layer has to count as styled: having the entry is
    // enough.
    text.meta.insert("style", QJsonObject{{"stroke", QJsonObject{}}});
    text.mask = QImage(6, 4, QImage::Format_Grayscale8);
    layers = {text, group};
    DocumentTestAccess::activeId(doc) = "t";
    const QVariantMap active = doc.active();
    // Pins the number of keys, so one that is added or dropped shows up even if it is not checked
    // by name below.
    QCOMPARE(active.size(), 20);
    QCOMPARE(active.value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(active.value("styled").toBool(), true);
    QCOMPARE(active.value("hasMask").toBool(), true);
    QCOMPARE(active.value("width").toInt(), 6);
    QCOMPARE(active.value("x").toInt(), 3);
    // The depth counts enclosing groups: "t" lies directly in "g", which has no parent, so it is
    // 1.
    QCOMPARE(active.value("depth").toInt(), 1);
    QCOMPARE(active.value("group").toBool(), false);
    // An active id that names no layer must give an empty map, not one filled with defaults.
    DocumentTestAccess::activeId(doc) = "none";
    QVERIFY(doc.active().isEmpty());
}

void DocumentTest::metaObjectSurface()
{
    const QMetaObject &meta = Document::staticMetaObject;
    QCOMPARE(QByteArray(meta.className()), QByteArray("Canvas::Document"));
    // The interface's properties, and originPath: the image an opened picture came from.
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 43);
    QVERIFY(meta.indexOfProperty("originPath") >= 0);
    int signalCount = 0, methodCount = 0;
    // Starting at methodOffset() skips what QObject declares. Plain slots are counted in neither
    // total.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        if (m.methodType() == QMetaMethod::Signal)
            ++signalCount;
        else if (m.methodType() == QMetaMethod::Method)
            ++methodCount;
    }
    QCOMPARE(signalCount, 19);
    // The meta-object lists a method with default arguments once for each shorter way to call it,
    // so adding or removing a default changes this number as well.
    QCOMPARE(methodCount, 152);
    // Only activeId is writable.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        QCOMPARE(meta.property(i).isWritable(), QByteArray(meta.property(i).name()) == "activeId");
    // Properties keep their declaration order in the meta-object, so the first and last names pin
    // both ends of the list.
    QCOMPARE(meta.property(meta.propertyOffset()).name(), "safety");
    QCOMPARE(meta.property(meta.propertyCount() - 1).name(), "pathClosed");
    // Signals are listed ahead of slots and invokable methods, so the first entry is the first
    // declared signal.
    QCOMPARE(meta.method(meta.methodOffset()).name(), QByteArray("structureChanged"));
}

void DocumentTest::qmlDefaultArguments()
{
    Document doc;
    QQmlEngine engine;
    // A context property does not hand over ownership. doc is declared before the engine, so the
    // engine is destroyed first and never holds a dangling pointer.
    engine.rootContext()->setContextProperty("canvasDoc", &doc);
    // Evaluates one script in the root context. A script error gives an invalid QVariant, which
    // converts to 0 or false, so the warning is what tells a failed script from a real result.
    auto run = [&](const QString &script) {
        QQmlExpression expression(engine.rootContext(), nullptr, script);
        const QVariant result = expression.evaluate();
        if (expression.hasError())
            qWarning() << expression.error().toString();
        return result;
    };
    // The background defaults to white when QML leaves it out.
    run("canvasDoc.newDocument(64, 48)");
    QCOMPARE(doc.canvasSize(), QSize(64, 48));
    QCOMPARE(doc.layerList().first().image.pixel(0, 0), qRgb(255, 255, 255));
    run("canvasDoc.newDocument(32, 16, 'black')");
    QCOMPARE(doc.layerList().first().image.pixel(0, 0), qRgb(0, 0, 0));
    // The result is the index of the new guide, and 10.4 is stored rounded to 10.
    QCOMPARE(run("canvasDoc.addGuide(true, 10.4)").toInt(), 0);
    QCOMPARE(run("canvasDoc.guides[0].position").toDouble(), 10.0);
    QCOMPARE(run("canvasDoc.width").toInt(), 32);
    // Writing an unknown id from QML changes nothing.
    const QString before = doc.activeLayerId();
    run("canvasDoc.activeId = 'nothing'");
    QCOMPARE(doc.activeLayerId(), before);
    QCOMPARE(run("canvasDoc.blendModes.length").toInt(), 13);
    QCOMPARE(run("canvasDoc.exportIndeterminate").toBool(), false);
}

void DocumentTest::guides()
{
    Document doc;
    doc.newDocument(100, 50);
    SignalRecorder rec(&doc);
    // With true the position is measured against the width of 100. The far edge itself is still
    // valid.
    QCOMPARE(doc.addGuide(true, 100.0), 0);
    QCOMPARE(doc.addGuide(false, 51.0), -1);               // past the height
    QCOMPARE(doc.addGuide(false, qQNaN()), -1);
    // Gets index 1 because the two refused calls stored nothing; 24.6 is rounded to 25.
    QCOMPARE(doc.addGuide(false, 24.6), 1);
    QCOMPARE(doc.guideList().at(1).toMap().value("position").toDouble(), 25.0);
    // One signal for each accepted guide; the refused calls stay silent.
    QCOMPARE(rec.count("guidesChanged"), 2);
    QVERIFY(doc.isDirty());
    QCOMPARE(doc.undoCount(), 0); // guides are not part of the history

    QVERIFY(!doc.moveGuide(5, 1.0));
    QVERIFY(!doc.moveGuide(0, qInf()));
    QVERIFY(doc.moveGuide(0, 40.2));
    QCOMPARE(doc.guideList().at(0).toMap().value("position").toDouble(), 40.0);
    // Counts as a successful move although the guide is gone. The other guide then moves down to
    // index 0, which is why removing index 1 fails next.
    QVERIFY(doc.moveGuide(0, -1.0)); // dragged off the canvas: removed
    QCOMPARE(doc.guideList().size(), 1);
    QVERIFY(!doc.removeGuide(1));
    QVERIFY(doc.removeGuide(0));
    rec.clear();
    doc.clearGuides();
    // Both guides are gone by now, so clearing an empty list must emit nothing.
    QVERIFY(rec.names().isEmpty());
}

void DocumentTest::penPath()
{
    Document doc;
    doc.newDocument(100, 100);
    QSignalSpy path(&doc, &Document::pathChanged);
    const QVariantList points = {
        QVariantMap{{"x", 1}, {"y", 2}, {"inX", 0}, {"outX", "bad"}},
        QVariantMap{{"x", qQNaN()}, {"y", 2}},      // dropped: not finite
        QVariantMap{{"x", 2e6}, {"y", 2}},          // dropped: too far out
        QVariantMap{{"x", 5}, {"y", 6}},
    };
    // The label is empty, so the history entry falls back to the default text checked below.
    doc.setPath(points, true, QString());
    QCOMPARE(path.size(), 1);
    QCOMPARE(doc.undoText(), QStringLiteral("パスを編集"));
    const QVariantList stored = doc.currentPathPoints();
    QCOMPARE(stored.size(), 2);
    const QVariantMap first = stored.first().toMap();
    QCOMPARE(first.value("inX").toDouble(), 0.0);
    QCOMPARE(first.value("inY").toDouble(), 2.0);  // missing handle: the anchor
    QCOMPARE(first.value("outX").toDouble(), 1.0); // invalid handle: the anchor
    QVERIFY(doc.isPathClosed());

    // Feeding the stored points back shows that they survive a round trip unchanged. The label "x"
    // is not used, as no entry is made.
    doc.setPath(stored, true, "x"); // the same path: nothing happens
    QCOMPARE(path.size(), 1);
    QCOMPARE(doc.undoCount(), 1);

    // Closing is requested, but the single point overrides it.
    doc.setPath({QVariantMap{{"x", 1}, {"y", 1}}}, true, "一点");
    QVERIFY(!doc.isPathClosed()); // one point cannot close

    doc.clearPath();
    QCOMPARE(doc.undoText(), QStringLiteral("パスを削除"));
    QVERIFY(doc.currentPathPoints().isEmpty());
    const int undo = doc.undoCount();
    // The path is already empty, so a second clear must not add another history entry.
    doc.clearPath();
    QCOMPARE(doc.undoCount(), undo);
}

void DocumentTest::pixelEditRasterisesLiveLayer()
{
    Document doc;
    doc.newDocument(20, 20);
    auto &layers = DocumentTestAccess::layers(doc);
    Canvas::Layer text = TestSupport::pixelLayer("t", {4, 4});
    text.name = "見出し";
    // The "kind" entry makes this a live text layer; "transform" and the source image below belong
    // to that state and have to go with it.
    text.meta = QJsonObject{{"kind", "text"}, {"text", "あ"}, {"transform", QJsonObject{}}};
    text.source = QImage(2, 2, QImage::Format_ARGB32_Premultiplied);
    Canvas::Layer adjust = TestSupport::pixelLayer("a", {4, 4});
    adjust.meta = QJsonObject{{"kind", "adjustment"}};
    layers = {text, adjust, TestSupport::groupLayer("g"), TestSupport::pixelLayer("p", {4, 4})};

    QSignalSpy notices(&doc, &Document::notice);
    // Starts as true, so the false checked after the plain layer proves that beginPixelEdit()
    // wrote it.
    bool rasterized = true;
    QVERIFY(doc.beginPixelEdit("p", "ブラシ", &rasterized));
    QVERIFY(!rasterized); // a plain layer: the caller may drop the entry when nothing changes
    QCOMPARE(notices.size(), 0);
    // Drops the entry made for "p", so the count at the end covers only the edits from here on.
    DocumentTestAccess::undoStack(doc).clear();
    Canvas::Layer *layer = doc.beginPixelEdit("t", "ブラシ", &rasterized);
    QVERIFY(layer);
    QVERIFY(rasterized);
    QCOMPARE(doc.undoText(), QStringLiteral("ブラシ"));
    QVERIFY(!layer->meta.contains("kind"));
    QVERIFY(!layer->meta.contains("transform"));
    // Only the entries that make the layer live are removed; the text itself stays in the
    // metadata.
    QVERIFY(layer->meta.contains("text"));
    QVERIFY(layer->source.isNull());
    QCOMPARE(notices.last().first().toString(), QStringLiteral("「見出し」を画像（ラスタライズ）にしました"));
    // The history entry keeps the live layer.
    QCOMPARE(doc.layerList().first().version, 0);

    QVERIFY(!doc.beginPixelEdit("a", "ブラシ"));
    QCOMPARE(notices.last().first().toString(),
             QStringLiteral("調整レイヤーの画素は編集できません（マスクには描けます）"));
    QVERIFY(!doc.beginPixelEdit("g", "ブラシ"));
    QCOMPARE(notices.last().first().toString(),
             QStringLiteral("グループには直接描けません。中のレイヤーを選んでください"));
    // The one entry comes from "t": the refused edits on the adjustment layer and the group
    // recorded nothing.
    QCOMPARE(doc.undoCount(), 1);
}

// Supplies main(), which creates the application object before the test object. The class is
// declared in a .cpp file, so its moc output has to be included at the end.
QTEST_MAIN(DocumentTest)
#include "tst_document.moc"

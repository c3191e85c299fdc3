#include "document/document.h"
#include "documentstate.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::stateDifference;

namespace {

constexpr qint64 kMiB = 1048576;
const QString kOverTarget =
    QStringLiteral("編集中の画像と直近の履歴がメモリ目標を超えています。不要なタブを閉じると使用量を減らせます。");
const QString kTidied = QStringLiteral("。メモリ上限に合わせて古い履歴を整理しました。");

// Distinct, compressible content for each seed. Within one image all whole tiles are equal, so
// they share one tile file.
QImage content(const QSize &size, int seed)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgba((x + seed * 17) & 0xff, (y + seed * 5) & 0xff, (seed * 29) & 0xff, 255);
    }
    return image;
}

int countOf(const QList<QVariantList> &notices, const QString &text)
{
    int n = 0;
    for (const QVariantList &args : notices)
        n += args.value(0).toString() == text ? 1 : 0;
    return n;
}

QMap<QString, int> noticeTexts(const QSignalSpy &spy)
{
    QMap<QString, int> texts;
    for (const QVariantList &args : spy)
        ++texts[args.value(0).toString()];
    return texts;
}

} // namespace

class HistoryBudgetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }
    void init()
    {
        QSettings settings;
        settings.remove(QStringLiteral("performance"));
    }

    void settingsOnConstruction_data();
    void settingsOnConstruction();
    void configure();
    void cachedFigures();
    void hundredEntryCap();
    void overTargetNoticeOnce();
    void spilledEntriesUndoByteExact();
    void damagedTilesRefuseUndo();
    void oversizedImageIsSkipped();
    void unusableStoreDropsOldEntries();
    void timerWaitsForInteractiveEdits();
    void parkedTabsCount();

private:
    TestSupport::TempEnvironment m_environment;

    // One edit of layer `id`: a push, then new pixels through the change pipeline.
    static void edit(Document &doc, const QString &id, int seed, const QString &label = QStringLiteral("編集"))
    {
        doc.pushHistory(label);
        Canvas::Layer &layer = DocumentTestAccess::layers(doc)[doc.indexOfLayer(id)];
        layer.image = content(layer.image.size(), seed);
        doc.bumpVersion(layer);
        doc.markChanged(false, QRect(QPoint(), doc.canvasSize()));
    }
    static void addLayer(Document &doc, const QString &id, const QSize &size, int seed)
    {
        Canvas::Layer layer = TestSupport::pixelLayer(id, size);
        layer.image = content(size, seed);
        DocumentTestAccess::layers(doc).append(layer);
        doc.normalizeTree();
        doc.rebuildLayerRows();
    }
};

void HistoryBudgetTest::settingsOnConstruction_data()
{
    QTest::addColumn<QVariant>("memory");
    QTest::addColumn<QVariant>("disk");
    QTest::addColumn<int>("memoryMiB");
    QTest::addColumn<int>("diskMiB");
    QTest::newRow("unset") << QVariant() << QVariant() << 512 << 8192;
    QTest::newRow("in range") << QVariant(1000) << QVariant(300) << 1000 << 300;
    QTest::newRow("above the ranges") << QVariant(100000) << QVariant(100000) << 16384 << 65536;
    QTest::newRow("beyond an int") << QVariant(QStringLiteral("5000000000")) << QVariant(QStringLiteral("5000000000"))
                                   << 16384 << 65536;
    QTest::newRow("not numbers") << QVariant("viel") << QVariant("many") << 64 << 256;
    QTest::newRow("negative") << QVariant(-3) << QVariant(-3) << 64 << 256;
    QTest::newRow("at the minimums") << QVariant(64) << QVariant(256) << 64 << 256;
}

void HistoryBudgetTest::settingsOnConstruction()
{
    QFETCH(QVariant, memory);
    QFETCH(QVariant, disk);
    QFETCH(int, memoryMiB);
    QFETCH(int, diskMiB);
    {
        QSettings settings;
        if (memory.isValid())
            settings.setValue(QStringLiteral("performance/historyMemoryMiB"), memory);
        if (disk.isValid())
            settings.setValue(QStringLiteral("performance/historyDiskMiB"), disk);
    }
    Document doc;
    const QVariantMap cache = doc.historyCache();
    QCOMPARE(cache.value("memoryMiB").toInt(), memoryMiB);
    QCOMPARE(cache.value("diskMiB").toInt(), diskMiB);
    QCOMPARE(cache.value("message").toString(), QString());
    const QString directory = cache.value("directory").toString();
    QVERIFY(directory.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                 + QStringLiteral("/history-tiles/session-")));
    QVERIFY(QFileInfo::exists(directory + "/format"));
}

void HistoryBudgetTest::configure()
{
    Document doc;
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy cacheChanged(&doc, &Document::historyCacheChanged);
    const QList<QPair<int, int>> refused{{63, 8192}, {16385, 8192}, {512, 255}, {512, 65537}};
    for (const auto &[memory, disk] : refused)
        QVERIFY2(!doc.configureHistoryCache(memory, disk), qPrintable(QStringLiteral("%1 %2").arg(memory).arg(disk)));
    QCOMPARE(notices.size(), 0);
    QCOMPARE(cacheChanged.size(), 0);
    QCOMPARE(doc.historyCache().value("memoryMiB").toInt(), 512);
    QVERIFY(!QSettings().contains(QStringLiteral("performance/historyMemoryMiB")));

    QVERIFY(doc.configureHistoryCache(64, 256));
    QCOMPARE(cacheChanged.size(), 1);
    QCOMPARE(notices.size(), 0);
    QCOMPARE(doc.historyCache().value("memoryMiB").toInt(), 64);
    QCOMPARE(doc.historyCache().value("diskMiB").toInt(), 256);
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("performance/historyMemoryMiB")).toInt(), 64);
    QCOMPARE(settings.value(QStringLiteral("performance/historyDiskMiB")).toInt(), 256);

    // A new document object reads what was stored.
    Document second;
    QCOMPARE(second.historyCache().value("memoryMiB").toInt(), 64);
    QCOMPARE(second.historyCache().value("diskMiB").toInt(), 256);
}

// The figures count distinct images once, by cache key.
void HistoryBudgetTest::cachedFigures()
{
    Document doc;
    doc.newDocument(100, 50);
    const qint64 layer = 100 * 50 * 4;
    QCOMPARE(doc.historyMemoryBytes(), layer);
    doc.selectAll(); // one entry; the selection adds a 100 x 50 grey image
    QCOMPARE(doc.historyMemoryBytes(), layer + 100 * 50);
    QVERIFY(!doc.addLayer(QStringLiteral("上")).isEmpty()); // a second entry sharing the background
    QCOMPARE(doc.historyMemoryBytes(), 2 * layer + 100 * 50);
    const QVariantMap cache = doc.historyCache();
    QCOMPARE(cache.value("memoryBytes").toLongLong(), 2 * layer + 100 * 50);
    QCOMPARE(cache.value("entries").toInt(), 2);
    QCOMPARE(cache.value("cachedEntries").toInt(), 0);
    QCOMPARE(cache.value("diskBytes").toLongLong(), qint64(0));
    doc.undo();
    QCOMPARE(doc.historyCache().value("entries").toInt(), 2);
}

// The push that makes the list 101 entries long drops the oldest at once.
void HistoryBudgetTest::hundredEntryCap()
{
    Document doc;
    doc.newDocument(32, 32);
    for (int i = 0; i < 100; ++i)
        doc.pushHistory(QString::number(i));
    QCOMPARE(doc.undoCount(), 100);
    QSignalSpy history(&doc, &Document::historyChanged);
    doc.pushHistory(QStringLiteral("100"));
    QCOMPARE(doc.undoCount(), 100);
    QCOMPARE(history.size(), 1);
    const QVariantList rows = doc.historyRows();
    QCOMPARE(rows.first().toMap().value("label").toString(), QStringLiteral("1"));
    QCOMPARE(rows.last().toMap().value("label").toString(), QStringLiteral("100"));
}

// When the live images alone exceed the target the user is told once, not on every trim.
void HistoryBudgetTest::overTargetNoticeOnce()
{
    QVERIFY(QSettings().value("x").isNull());
    Document doc;
    QVERIFY(doc.configureHistoryCache(64, 256));
    doc.newDocument(4096, 4100); // 67,174,400 bytes: just above 64 MiB
    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy timerTrims(&DocumentTestAccess::historyTrimTimer(doc), &QTimer::timeout);
    for (int i = 0; i < 3; ++i) {
        doc.pushHistory(QStringLiteral("編集"));
        doc.markChanged(true, QRect());
    }
    QVERIFY(timerTrims.wait()); // the timer's trim too
    QVERIFY(!DocumentTestAccess::historyTrimTimer(doc).isActive()); // it trimmed rather than waited
    QCOMPARE(countOf(notices, kOverTarget), 1);
    QCOMPARE(doc.historyCache().value("message").toString(), kOverTarget);
    QCOMPARE(doc.undoCount(), 3); // nothing to spill or drop: every entry shares the live image
}

// Old entries go to disk under a small target, the newest stays in memory, a layer every entry
// shares with the live document is never spilled, and undo and redo across the spilled entries
// give back the exact pixels.
void HistoryBudgetTest::spilledEntriesUndoByteExact()
{
    Document doc;
    QVERIFY(doc.configureHistoryCache(64, 8192));
    const QSize canvas(2048, 2048); // 16 MiB a layer
    doc.newDocument(canvas.width(), canvas.height());
    addLayer(doc, QStringLiteral("p"), canvas, 0);
    doc.selectAll();
    QList<Document::HistoryState> states{doc.snapshotState()};
    QSignalSpy notices(&doc, &Document::notice);
    for (int seed = 1; seed <= 8; ++seed) {
        edit(doc, QStringLiteral("p"), seed);
        states.append(doc.snapshotState());
    }
    QTRY_VERIFY(doc.historyMemoryBytes() <= 64 * kMiB);
    QCOMPARE(notices.size(), 0);
    QCOMPARE(doc.undoCount(), 9);

    const auto &undo = DocumentTestAccess::undoStack(doc);
    QVERIFY(undo.last().state.spilled.isEmpty());
    int cached = 0;
    for (const Document::HistoryEntry &entry : undo) {
        cached += entry.state.spilled.isEmpty() ? 0 : 1;
        QVERIFY(!entry.state.spilled.contains(2)); // the background, shared with the live document
        QVERIFY(!entry.state.spilled.contains(0)); // the selection, likewise
    }
    QVERIFY2(cached >= 5, qPrintable(QString::number(cached)));
    const QVariantMap cache = doc.historyCache();
    QCOMPARE(cache.value("cachedEntries").toInt(), cached);
    QVERIFY(cache.value("diskBytes").toLongLong() > 0);
    QVERIFY(doc.historyRows().first().toMap().value("cached").toBool());

    // Undo all the way: every state comes back exactly.
    for (int k = 7; k >= 0; --k) {
        doc.undo();
        QCOMPARE(stateDifference(doc.snapshotState(), states.at(k)), QString());
    }
    doc.undo(); // the selection
    QCOMPARE(doc.undoCount(), 0);
    // The redo entries go to disk too, and come back exactly.
    doc.trimHistory();
    QVERIFY(doc.historyMemoryBytes() <= 64 * kMiB);
    QVERIFY(doc.historyCache().value("cachedEntries").toInt() >= 5);
    doc.redo();
    for (int k = 1; k <= 8; ++k) {
        doc.redo();
        QCOMPARE(stateDifference(doc.snapshotState(), states.at(k)), QString());
    }
    QCOMPARE(doc.redoCount(), 0);
    // Restored entries left the lists and their tiles the disk: what is counted is what is there.
    doc.trimHistory();
    const QString directory = doc.historyCache().value("directory").toString();
    qint64 onDisk = 0;
    for (const QFileInfo &file : QDir(directory).entryInfoList({"*.tile"}, QDir::Files))
        onDisk += file.size();
    QCOMPARE(doc.historyCache().value("diskBytes").toLongLong(), onDisk);
    doc.newDocument(16, 16);
    doc.trimHistory();
    QCOMPARE(doc.historyCache().value("diskBytes").toLongLong(), qint64(0));
    QVERIFY(QDir(directory).entryList({"*.tile"}, QDir::Files).isEmpty());
}

// A spilled entry whose tiles are gone or damaged stays where it is and the user is told why.
void HistoryBudgetTest::damagedTilesRefuseUndo()
{
    Document doc;
    QVERIFY(doc.configureHistoryCache(64, 8192));
    const QSize canvas(2048, 2048);
    doc.newDocument(canvas.width(), canvas.height());
    addLayer(doc, QStringLiteral("p"), canvas, 0);
    for (int seed = 1; seed <= 6; ++seed)
        edit(doc, QStringLiteral("p"), seed);
    doc.trimHistory();
    auto &undo = DocumentTestAccess::undoStack(doc);
    // Undo until the next entry is a spilled one.
    while (undo.last().state.spilled.isEmpty())
        doc.undo();
    const int undoCount = doc.undoCount(), redoCount = doc.redoCount();
    const Document::HistoryState live = doc.snapshotState();
    const QString directory = doc.historyCache().value("directory").toString();
    for (const QString &name : QDir(directory).entryList({"*.tile"}))
        QFile::resize(QDir(directory).filePath(name), 10);

    QSignalSpy notices(&doc, &Document::notice);
    QSignalSpy cacheChanged(&doc, &Document::historyCacheChanged);
    doc.undo();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(),
             QStringLiteral("履歴キャッシュが見つからないか、壊れています。現在の編集内容は変更していません。"));
    QCOMPARE(cacheChanged.size(), 1);
    QCOMPARE(doc.historyCache().value("message").toString(), QStringLiteral("履歴キャッシュが見つからないか、壊れています"));
    QCOMPARE(doc.undoCount(), undoCount);
    QCOMPARE(doc.redoCount(), redoCount);
    QCOMPARE(stateDifference(doc.snapshotState(), live), QString());
    QVERIFY(!doc.jumpToHistory(0));
    QCOMPARE(doc.undoCount(), undoCount);
}

// An image the store cannot take (a side above 16384) stays in memory; the other images of the same
// entries are still spilled and no entry is dropped while the disk has room.
void HistoryBudgetTest::oversizedImageIsSkipped()
{
    Document doc;
    QVERIFY(doc.configureHistoryCache(64, 8192));
    const QSize canvas(2048, 2048);
    doc.newDocument(canvas.width(), canvas.height());
    addLayer(doc, QStringLiteral("wide"), QSize(16400, 64), 0); // 4 MiB, too wide for the store
    addLayer(doc, QStringLiteral("p"), canvas, 0);
    QList<Document::HistoryState> states{doc.snapshotState()};
    QSignalSpy notices(&doc, &Document::notice);
    for (int seed = 1; seed <= 6; ++seed) {
        doc.pushHistory(QStringLiteral("編集"));
        auto &layers = DocumentTestAccess::layers(doc);
        for (const char *id : {"wide", "p"}) {
            Canvas::Layer &layer = layers[doc.indexOfLayer(QString::fromLatin1(id))];
            layer.image = content(layer.image.size(), seed);
            doc.bumpVersion(layer);
        }
        doc.markChanged(false, QRect(QPoint(), canvas));
        states.append(doc.snapshotState());
    }
    doc.trimHistory();
    QCOMPARE(doc.undoCount(), 6);
    const QMap<QString, int> texts = noticeTexts(notices);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        QVERIFY2(!it.key().endsWith(kTidied), qPrintable(it.key()));

    const auto &undo = DocumentTestAccess::undoStack(doc);
    const int wideSlot = 3 * doc.indexOfLayer(QStringLiteral("wide")) + 2;
    const int pSlot = 3 * doc.indexOfLayer(QStringLiteral("p")) + 2;
    QVERIFY(undo.first().state.spilled.contains(pSlot));
    QVERIFY(!undo.first().state.spilled.contains(wideSlot));
    QVERIFY(!undo.first().state.layers.at(wideSlot / 3).image.isNull());

    for (int k = 5; k >= 0; --k) {
        doc.undo();
        QCOMPARE(stateDifference(doc.snapshotState(), states.at(k)), QString());
    }
}

// Without a usable tile store the oldest entries are dropped down to what fits, and the user is
// told once with the store's reason.
void HistoryBudgetTest::unusableStoreDropsOldEntries()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QVERIFY(QDir().mkpath(cache));
    const QString blocker = cache + QStringLiteral("/history-tiles");
    QDir(blocker).removeRecursively();
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString reason = QStringLiteral("履歴キャッシュのフォルダーを作成できません");
    {
        Document doc;
        QCOMPARE(doc.historyCache().value("message").toString(), reason);
        QCOMPARE(doc.historyCache().value("directory").toString(), QString());
        QVERIFY(doc.configureHistoryCache(64, 8192));
        const QSize canvas(2048, 2048);
        doc.newDocument(canvas.width(), canvas.height());
        addLayer(doc, QStringLiteral("p"), canvas, 0);
        QSignalSpy notices(&doc, &Document::notice);
        for (int seed = 1; seed <= 6; ++seed)
            edit(doc, QStringLiteral("p"), seed);
        doc.trimHistory();
        QCOMPARE(countOf(notices, reason + kTidied), 1);
        // Background, live layer, newest entry and one older entry fill the 64 MiB.
        QCOMPARE(doc.undoCount(), 2);
        QVERIFY(doc.historyMemoryBytes() <= 64 * kMiB);
        QCOMPARE(doc.historyCache().value("message").toString(), reason + kTidied);
        QCOMPARE(doc.historyCache().value("cachedEntries").toInt(), 0);
        // Undo still works on what was kept.
        doc.undo();
        doc.undo();
        QCOMPARE(doc.undoCount(), 0);
    }
    QVERIFY(QFile::remove(blocker));
}

// The timer trims 150 ms after a history change, but not while an interactive edit is open.
void HistoryBudgetTest::timerWaitsForInteractiveEdits()
{
    Document doc;
    QVERIFY(doc.configureHistoryCache(64, 8192));
    const QSize canvas(2048, 2048);
    doc.newDocument(canvas.width(), canvas.height());
    addLayer(doc, QStringLiteral("p"), canvas, 0);
    for (int seed = 1; seed <= 5; ++seed)
        edit(doc, QStringLiteral("p"), seed);
    doc.trimHistory();
    // Undo brings spilled entries back into the live document and puts unspilled states on the redo
    // list; nothing is trimmed by the undo itself.
    for (int i = 0; i < 4; ++i)
        doc.undo();
    const auto &redo = DocumentTestAccess::redoStack(doc);
    const auto redoCached = [&redo] {
        int n = 0;
        for (const auto &entry : redo)
            n += entry.state.spilled.isEmpty() ? 0 : 1;
        return n;
    };
    QCOMPARE(redoCached(), 0);
    QVERIFY(doc.historyMemoryBytes() > 64 * kMiB);

    QVERIFY(doc.previewAdjust({{"brightness", 20}}));
    QSignalSpy timerTrims(&DocumentTestAccess::historyTrimTimer(doc), &QTimer::timeout);
    QVERIFY(timerTrims.wait());
    QCOMPARE(redoCached(), 0); // the timer came and found the preview open:
    QVERIFY(DocumentTestAccess::historyTrimTimer(doc).isActive()); // it will look again
    doc.cancelAdjust();
    QTRY_VERIFY(redoCached() > 0);
    QVERIFY(doc.historyMemoryBytes() <= 64 * kMiB);
}

// The figures and the budget take in the tabs parked in the background: their images count, and
// their old entries are spilled like the current tab's.
void HistoryBudgetTest::parkedTabsCount()
{
    Document doc;
    QVERIFY(doc.configureHistoryCache(64, 8192));
    const QSize canvas(2048, 2048);
    doc.newDocument(canvas.width(), canvas.height());
    addLayer(doc, QStringLiteral("p"), canvas, 0);
    for (int seed = 1; seed <= 3; ++seed)
        edit(doc, QStringLiteral("p"), seed);
    const qint64 first = doc.historyMemoryBytes(); // background + 4 pictures of p
    QCOMPARE(first, 5 * 16 * kMiB);
    doc.newTab(64, 64);
    QCOMPARE(doc.currentTabIndex(), 1);
    QVERIFY(!doc.addLayer(QStringLiteral("新")).isEmpty());
    // The push's trim spilled the parked tab's two oldest pictures of p; its document (background
    // and p) and its newest entry stay, with this tab's two small layers.
    const QVariantMap cache = doc.historyCache();
    QCOMPARE(cache.value("entries").toInt(), 4);
    QCOMPARE(cache.value("cachedEntries").toInt(), 2);
    QCOMPARE(doc.historyMemoryBytes(), 3 * 16 * kMiB + 2 * 64 * 64 * 4);
    QVERIFY(doc.switchTab(0));
    for (int i = 0; i < 3; ++i)
        doc.undo();
    QCOMPARE(doc.layerList().at(doc.indexOfLayer(QStringLiteral("p"))).image, content(canvas, 0));
}

QTEST_MAIN(HistoryBudgetTest)
#include "tst_historybudget.moc"

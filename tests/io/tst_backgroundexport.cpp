/*
 * Drives a Document's background export from the test thread and checks what an observer sees:
 * status, progress and path at each exportChanged, the notices, the recorded step, the diagnostics
 * log and the files on disk. ExportWatch stores one Snapshot per signal, while SignalRecorder
 * counts signals and keeps their arguments. A typical test calls startExportImage, checks what
 * holds at once, then lets QTRY_VERIFY_WITH_TIMEOUT run the event loop until isExporting turns
 * false. Tests that cancel, refuse or abandon a running export use a large document, since they
 * need the worker still busy at their next call.
 */
#include "app/errorreport.h"
#include "document/document.h"
#include "io/imageexport.h"
#include "io/psdreader.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::SignalRecorder;

namespace {

const QString kCompose = QStringLiteral("画像を合成しています");
const QString kCompress = QStringLiteral("画像を圧縮して保存しています");
// Shown between the cancel and the moment the worker stops; kCancelled replaces it once the export
// has ended.
const QString kStopping = QStringLiteral("書き出しを中止しています");
const QString kCancelled = QStringLiteral("書き出しを中止しました");
const QString kWait = QStringLiteral("書き出しが終わるまでお待ちください");

// The export properties as QML sees them at one exportChanged.
struct Snapshot {
    bool exporting = false;
    double progress = 0.0;
    bool indeterminate = false;
    QString status;
    QString path;
    // Looked up on disk while the signal is being handled, since a look after the export could not
    // tell when the file appeared.
    bool targetExists = false;
};

// Takes a snapshot of the export properties at every exportChanged.
class ExportWatch {
public:
    explicit ExportWatch(Document &doc)
    {
        // m_context is the receiver, so the connection ends with the watch, and a signal emitted
        // in another thread would be queued to the thread that created the watch. The tests
        // declare the watch after its document; it is destroyed first, and signals from the
        // document's destructor no longer reach this lambda.
        QObject::connect(&doc, &Document::exportChanged, &m_context, [this, &doc] {
            m_snapshots.append({doc.isExporting(), doc.exportProgress(), doc.exportIndeterminate(),
                                doc.currentExportStatus(), doc.currentExportPath(),
                                QFile::exists(doc.currentExportPath())});
        });
    }
    const QList<Snapshot> &snapshots() const { return m_snapshots; }

private:
    QObject m_context;
    QList<Snapshot> m_snapshots;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array. The cancel tests compare with non-empty
    // bytes, so a target that has vanished fails them too.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The details of the diagnostics records of failed exports.
QStringList exportDiagnostics()
{
    QStringList details;
    QFile log(Canvas::logsFolder() + QStringLiteral("/diagnostics.jsonl"));
    // A log that does not exist yet counts as no records, which lets a test take its starting list
    // before anything has been logged.
    if (!log.open(QIODevice::ReadOnly))
        return details;
    // The piece after the last newline is empty; it parses to an empty object and matches none of
    // the conditions below, as does a line that is not JSON.
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("stage").toString() == "canvas_export" && event.value("kind").toString() == "operation"
            && event.value("code").toString() == "write")
            details.append(event.value("detail").toString());
    }
    return details;
}

// A document big enough that its export is still compositing when the next line runs: several
// full-size layers with blend modes, so each 128-row band takes real work.
void makeLargeDocument(Document &doc)
{
    // At 128 rows a band, 3000 rows make 24 bands (23 full ones and one of 56 rows), so a cancel
    // has many places to take effect.
    doc.newDocument(4000, 3000, Qt::white);
    for (int i = 0; i < 4; ++i) {
        // Alpha 160 keeps each layer translucent, so none hides the ones below it. Layers 0 and 2
        // are set to screen, 1 and 3 to multiply.
        const QString id = doc.addLayer(QStringLiteral("layer %1").arg(i), QColor::fromHsv(60 * i, 200, 200, 160));
        doc.setLayer(id, QStringLiteral("blend"), i % 2 ? QStringLiteral("multiply") : QStringLiteral("screen"));
    }
}

} // namespace

class BackgroundExportTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17")); }
    void init();
    void statusTexts_data();
    void statusTexts();
    void exportRunsInBackground();
    void secondStartIsRefused();
    void cancelDuringCompositing();
    void psdInBackground();
    void cancelPsd();
    void failuresAreReported_data();
    void failuresAreReported();
    void cancelWhileIdleDoesNothing();
    void destructorStopsTheExport();

private:
    QString path(const QString &name) const { return m_dir.path() + QStringLiteral("/out/") + name; }
    QStringList outFiles() const
    {
        // Hidden files are listed as well, so a temporary file left beside the target would break
        // the comparisons. Folders are not listed.
        return QDir(m_dir.path() + QStringLiteral("/out"))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TestSupport::TempEnvironment m_env;
    QTemporaryDir m_dir;
};

// Qt Test calls this before each test function and before each data row, so a file from one run
// can neither satisfy nor spoil the checks of the next.
void BackgroundExportTest::init()
{
    QDir(m_dir.path() + QStringLiteral("/out")).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir.path() + QStringLiteral("/out")));
}

// The text changes between 74 and 75, so both neighbours have a row. In the last two rows the
// cancelling flag wins over the percent: 10 and 80 give the same text.
void BackgroundExportTest::statusTexts_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("cancelling");
    QTest::addColumn<QString>("status");
    QTest::newRow("start") << 0 << false << kCompose;
    QTest::newRow("composited") << 70 << false << kCompose;
    QTest::newRow("last compose value") << 74 << false << kCompose;
    QTest::newRow("converted") << 75 << false << kCompress;
    QTest::newRow("saving") << 99 << false << kCompress;
    QTest::newRow("done") << 100 << false << kCompress;
    QTest::newRow("cancel while compositing") << 10 << true << kStopping;
    QTest::newRow("cancel while saving") << 80 << true << kStopping;
}

void BackgroundExportTest::statusTexts()
{
    QFETCH(int, percent);
    QFETCH(bool, cancelling);
    QFETCH(QString, status);
    QCOMPARE(Canvas::exportStatusText(percent, cancelling), status);
}

void BackgroundExportTest::exportRunsInBackground()
{
    Document doc;
    doc.newDocument(300, 700, Qt::transparent);
    const QString red = doc.addLayer(QStringLiteral("red"), QColor(200, 30, 20));
    // Puts an empty array into the optional step list after the document has been set up, so the
    // comparison below sees the export step alone.
    DocumentTestAccess::recordingSteps(doc) = QJsonArray();
    ExportWatch watch(doc);
    SignalRecorder rec(&doc);
    const QString file = path(QStringLiteral("background.png"));

    QVERIFY(doc.startExportImage(QUrl::fromLocalFile(file), QStringLiteral("png"), 90, QStringLiteral("srgb")));
    // Started, not finished: the properties say so at once and the step is already recorded.
    QVERIFY(doc.isExporting());
    QCOMPARE(doc.currentExportStatus(), kCompose);
    QCOMPARE(doc.currentExportPath(), file);
    QCOMPARE(doc.exportProgress(), 0.0);
    // One snapshot, from the start itself. The watch lives in this thread and nothing has run the
    // event loop since the call, so a signal queued from the worker could not have arrived yet.
    QCOMPARE(watch.snapshots().size(), 1);
    QCOMPARE(*DocumentTestAccess::recordingSteps(doc),
             QJsonArray({QJsonObject{{"op", "export"}, {"format", "png"}, {"quality", 90}, {"colorSpace", "srgb"}}}));
    QCOMPARE(rec.count("notice"), 0);

    // An edit made while the export runs does not reach it: the worker has its own copy.
    QVERIFY(doc.setLayer(red, QStringLiteral("visible"), false));

    // The wait has to run the event loop: a plain sleep would keep the worker's queued reports
    // from being handled, and isExporting would stay true.
    QTRY_VERIFY_WITH_TIMEOUT(!doc.isExporting(), 20000);
    QCOMPARE(doc.currentExportStatus(), QStringLiteral("書き出しました：background.png"));
    QCOMPARE(rec.argumentsOf("notice"), QList<QVariantList>{{QStringLiteral("書き出しました：background.png")}});
    QCOMPARE(doc.exportProgress(), 1.0);
    QVERIFY(!doc.exportIndeterminate());
    const QImage written(file);
    QCOMPARE(written.size(), QSize(300, 700));
    // The red layer is the only colour on a transparent document. Had hiding it reached the
    // worker, this pixel would be transparent.
    QCOMPARE(written.pixel(150, 350), qRgb(200, 30, 20));
    QCOMPARE(outFiles(), QStringList{QStringLiteral("background.png")});

    // Every tick shows the status and the sweep that belong to the percent it shows.
    const QList<Snapshot> &shots = watch.snapshots();
    QVERIFY(shots.size() >= 2);
    double last = 0.0;
    // The bound leaves out the last snapshot, which belongs to the finished export and is checked
    // after the loop. With at least two snapshots the loop body runs at least once.
    for (qsizetype i = 0; i + 1 < shots.size(); ++i) {
        const Snapshot &shot = shots.at(i);
        QVERIFY(shot.exporting);
        // Rounded, not truncated: 0.29 * 100 is slightly below 29 in a double, and a cast alone
        // would give 28.
        const int percent = int(std::lround(shot.progress * 100));
        QCOMPARE(shot.status, Canvas::exportStatusText(percent, false));
        // The sweep starts with the compress text at 75 and ends before 100, so a snapshot at 70
        // shows the compose text and no sweep.
        QCOMPARE(shot.indeterminate, percent >= 75 && percent <= 99);
        QVERIFY(shot.progress >= last);
        // 100 only comes with the committed file (a tick may see it before the job's end arrives).
        QVERIFY(shot.progress < 1.0 || shot.targetExists);
        QCOMPARE(shot.path, file);
        last = shot.progress;
    }
    QVERIFY(!shots.last().exporting);
    QCOMPARE(shots.last().progress, 1.0);
    // Still one step: neither hiding the layer nor the end of the export added another.
    QCOMPARE(DocumentTestAccess::recordingSteps(doc)->size(), 1);
}

void BackgroundExportTest::secondStartIsRefused()
{
    Document doc;
    makeLargeDocument(doc);
    DocumentTestAccess::recordingSteps(doc) = QJsonArray();
    SignalRecorder rec(&doc);
    const QString first = path(QStringLiteral("first.png"));
    const QString second = path(QStringLiteral("second.jpg"));
    QVERIFY(doc.startExportImage(QUrl::fromLocalFile(first), QStringLiteral("png")));
    const QString status = doc.currentExportStatus();

    // Drops the signals of the first start, so the counts below belong to the refused call alone.
    rec.clear();
    QVERIFY(!doc.startExportImage(QUrl::fromLocalFile(second), QStringLiteral("jpg")));
    QCOMPARE(rec.argumentsOf("notice"), QList<QVariantList>{{kWait}});
    QCOMPARE(rec.count("exportChanged"), 0);
    // The running export keeps its target, status and state.
    QVERIFY(doc.isExporting());
    QCOMPARE(doc.currentExportPath(), first);
    QCOMPARE(doc.currentExportStatus(), status);
    // The refused call must not be recorded, or the steps would hold an export that never ran.
    QCOMPARE(DocumentTestAccess::recordingSteps(doc)->size(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(!doc.isExporting(), 60000);
    QCOMPARE(doc.currentExportStatus(), QStringLiteral("書き出しました：first.png"));
    QCOMPARE(QImage(first).size(), QSize(4000, 3000));
    QVERIFY(!QFile::exists(second));
}

void BackgroundExportTest::cancelDuringCompositing()
{
    Document doc;
    makeLargeDocument(doc);
    const QString target = path(QStringLiteral("kept.tif"));
    const QByteArray before("an earlier export");
    {
        // The inner scope closes the file, so its bytes are on disk before the export starts.
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    // The log may already hold records of other tests, so the check at the end compares two lists;
    // a cancel must add nothing.
    const QStringList diagnosticsBefore = exportDiagnostics();
    ExportWatch watch(doc);
    SignalRecorder rec(&doc);

    QVERIFY(doc.startExportImage(QUrl::fromLocalFile(target), QStringLiteral("tif")));
    doc.cancelExport();
    QCOMPARE(doc.currentExportStatus(), kStopping);
    QVERIFY(doc.isExporting()); // the worker stops at its next band
    // One snapshot from the start and one from the cancel. The loop below begins at index 1
    // because the first still shows the compose text.
    QCOMPARE(watch.snapshots().size(), 2);

    QTRY_VERIFY_WITH_TIMEOUT(!doc.isExporting(), 60000);
    QCOMPARE(doc.currentExportStatus(), kCancelled);
    QCOMPARE(rec.argumentsOf("notice"), QList<QVariantList>{{kCancelled}});
    // Every tick after the cancel says so; the export stopped while compositing.
    for (qsizetype i = 1; i + 1 < watch.snapshots().size(); ++i)
        QCOMPARE(watch.snapshots().at(i).status, kStopping);
    // Compositing accounts for the progress up to 70, so a higher value would mean the worker had
    // gone on to converting or saving.
    QVERIFY(doc.exportProgress() <= 0.70);
    QCOMPARE(readAll(target), before);
    QCOMPARE(outFiles(), QStringList{QStringLiteral("kept.tif")});
    QCOMPARE(exportDiagnostics(), diagnosticsBefore);
}

// A PSD export says first what the file cannot keep, shows the writer's progress up to 94 and
// reaches 100 only with the file in place.
void BackgroundExportTest::psdInBackground()
{
    Document doc;
    doc.newDocument(200, 900, Qt::white);
    doc.addLayer(QStringLiteral("赤"), QColor(200, 30, 20, 128));
    ExportWatch watch(doc);
    SignalRecorder rec(&doc);
    const QString file = path(QStringLiteral("layers.psd"));
    QVERIFY(doc.startExportImage(QUrl::fromLocalFile(file), QStringLiteral("psd"), 92, QStringLiteral("srgb")));
    // This notice is there before the event loop has run, so it comes from the start call and not
    // from the worker.
    QCOMPARE(rec.argumentsOf("notice"),
             QList<QVariantList>{{QStringLiteral("文字・図形は画像、スタイルは画素として書き出します")}});
    QTRY_VERIFY_WITH_TIMEOUT(!doc.isExporting(), 60000);
    QCOMPARE(doc.currentExportStatus(), QStringLiteral("書き出しました：layers.psd"));
    QCOMPARE(doc.exportProgress(), 1.0);
    for (const Snapshot &shot : watch.snapshots()) {
        // Progress has to jump from at most 0.94 to 1.0; a value such as 0.97 fails, and so does
        // 1.0 without the file on disk.
        QVERIFY2(shot.progress <= 0.94 || (shot.progress == 1.0 && shot.targetExists),
                 qPrintable(QString::number(shot.progress)));
    }
    QSize size;
    QList<Canvas::Layer> layers;
    QVERIFY(Canvas::readPsd(readAll(file), &size, &layers));
    QCOMPARE(size, QSize(200, 900));
    // The layer that newDocument makes and the added one. The added layer comes last in the list,
    // and its name checks that non-ASCII text survives the round trip.
    QCOMPARE(layers.size(), 2);
    QCOMPARE(layers.last().name, QStringLiteral("赤"));
    QCOMPARE(outFiles(), QStringList{QStringLiteral("layers.psd")});
}

void BackgroundExportTest::cancelPsd()
{
    const QString target = path(QStringLiteral("kept.psd"));
    const QByteArray before("the previous file");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    Document doc;
    makeLargeDocument(doc);
    SignalRecorder rec(&doc);
    QVERIFY(doc.startExportImage(QUrl::fromLocalFile(target), QStringLiteral("psd")));
    doc.cancelExport();
    QTRY_VERIFY_WITH_TIMEOUT(!doc.isExporting(), 60000);
    QCOMPARE(doc.currentExportStatus(), kCancelled);
    // Only the last notice is compared, because starting a PSD export sends a notice of its own
    // first.
    QCOMPARE(rec.argumentsOf("notice").last(), QVariantList{kCancelled});
    QCOMPARE(readAll(target), before);
    QCOMPARE(outFiles(), QStringList{QStringLiteral("kept.psd")});
}

void BackgroundExportTest::failuresAreReported_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("space");
    QTest::addColumn<QString>("prefix");
    // Only the fixed beginning of the message is given here; what follows the colon is left open.
    // The other two rows fail on the colour space: PNG is refused for CMYK outright, while JPEG
    // gets as far as needing a profile.
    QTest::newRow("missing folder") << "no/such/folder/x.png" << "png" << "srgb" << "書き出せませんでした：";
    QTest::newRow("cmyk png") << "x.png" << "png" << "cmyk" << "CMYK で書き出せるのは JPEG と TIFF です";
    QTest::newRow("cmyk without profile") << "x.jpg" << "jpg" << "cmyk" << "CMYK のプロファイルがありません";
}

void BackgroundExportTest::failuresAreReported()
{
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(QString, space);
    QFETCH(QString, prefix);
    Document doc;
    doc.newDocument(40, 30);
    SignalRecorder rec(&doc);
    const QStringList diagnosticsBefore = exportDiagnostics();
    // The start succeeds even for a combination that cannot be written. The failure arrives later
    // through the status, one notice with the same text, and one diagnostics record holding the
    // redacted text.
    QVERIFY(doc.startExportImage(QUrl::fromLocalFile(path(file)), format, 92, space));
    QTRY_VERIFY_WITH_TIMEOUT(!doc.isExporting(), 20000);
    const QString status = doc.currentExportStatus();
    QVERIFY2(status.startsWith(prefix), qPrintable(status));
    QCOMPARE(rec.argumentsOf("notice"), QList<QVariantList>{{status}});
    QVERIFY(doc.exportProgress() < 1.0);
    QCOMPARE(exportDiagnostics(), diagnosticsBefore + QStringList{Canvas::redactDiagnostic(status)});
    QCOMPARE(outFiles(), QStringList());
}

void BackgroundExportTest::cancelWhileIdleDoesNothing()
{
    Document doc;
    SignalRecorder rec(&doc);
    doc.cancelExport();
    // No signal of any kind may be emitted, so this looks at the whole list and not just at notice
    // and exportChanged.
    QCOMPARE(rec.emissions().size(), 0);
    QCOMPARE(doc.currentExportStatus(), QString());
}

void BackgroundExportTest::destructorStopsTheExport()
{
    const QString target = path(QStringLiteral("abandoned.png"));
    {
        // The document lives in this inner scope so that its destructor runs while the export is
        // under way, with no event loop in between.
        Document doc;
        makeLargeDocument(doc);
        QVERIFY(doc.startExportImage(QUrl::fromLocalFile(target), QStringLiteral("png")));
    }
    // The document waited for its worker, which stopped before committing anything.
    QVERIFY(!QFile::exists(target));
    QCOMPARE(outFiles(), QStringList());
}

// The Q_OBJECT class is declared in this .cpp file, so the moc output has to be included below it
// for the test to link.
QTEST_MAIN(BackgroundExportTest)
#include "tst_backgroundexport.moc"

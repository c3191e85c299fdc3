// The background export of the export dialog: writeExport on the shared worker pool with copies of
// the layer list, a 50 ms timer that turns the shared progress into the export properties, cancel,
// and the result reported as a notice when the job ends.
#include "app/errorreport.h"
#include "document/document.h"
#include "io/imageexport.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace Canvas {

namespace {

const QString kWaitForExport = QStringLiteral("書き出しが終わるまでお待ちください");

} // namespace

QString exportStatusText(int percent, bool cancelling)
{
    if (cancelling)
        return QStringLiteral("書き出しを中止しています");
    if (percent > 74)
        return QStringLiteral("画像を圧縮して保存しています");
    return QStringLiteral("画像を合成しています");
}

bool Document::startExportImage(const QUrl &url, const QString &format, int quality, const QString &colorSpace)
{
    if (exporting) {
        emit notice(kWaitForExport);
        return false;
    }
    endBrushStroke();
    endLayerMove();
    if (isAdjusting())
        commitAdjust();
    psdExportNotice(format);

    exportPath = url.isLocalFile() ? url.toLocalFile() : url.toString();
    exportState = std::make_shared<ExportState>();
    exporting = true;
    exportPercent = 0;
    exportStatus = exportStatusText(0, false);

    recordStep(QJsonObject{{QStringLiteral("op"), QStringLiteral("export")},
                           {QStringLiteral("format"), format},
                           {QStringLiteral("quality"), quality},
                           {QStringLiteral("colorSpace"), colorSpace}});

    auto *watcher = new QFutureWatcher<QString>(this);
    auto *timer = new QTimer(watcher);
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, this, [this] { onExportTick(); });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, timer] {
        timer->stop();
        onExportFinished();
        watcher->deleteLater(); // the timer goes with it
    });
    emit exportChanged();

    // The worker gets its own implicitly shared copies, the proof space included: later edits and
    // a change of the proof profile do not reach the export, and only the export state is shared
    // with this thread.
    const QColorSpace proof = colorSpace == QLatin1String("cmyk") ? proofColorSpace() : QColorSpace();
    exportFuture = QtConcurrent::run(QThreadPool::globalInstance(), &Document::writeExport, QList<Layer>(layers),
                                     size, exportPath, format, quality, exportState, colorSpace, proof);
    watcher->setFuture(exportFuture);
    timer->start();
    return true;
}

void Document::cancelExport()
{
    if (!exporting)
        return;
    exportState->cancel.store(true, std::memory_order_seq_cst);
    exportStatus = exportStatusText(exportPercent, true);
    emit exportChanged();
}

void Document::onExportTick()
{
    if (!exporting || !exportState)
        return;
    exportPercent = exportState->progress.load(std::memory_order_seq_cst);
    exportStatus = exportStatusText(exportPercent, exportState->cancel.load(std::memory_order_seq_cst));
    emit exportChanged();
}

void Document::onExportFinished()
{
    const QString result = exportFuture.result();
    exportPercent = exportState->progress.load(std::memory_order_seq_cst);
    exporting = false;
    exportStatus = result.isEmpty() ? QStringLiteral("書き出しました：") + QFileInfo(exportPath).fileName() : result;
    if (!result.isEmpty() && !exportState->cancel.load(std::memory_order_seq_cst))
        ErrorReport::report(QStringLiteral("canvas_export"), QStringLiteral("operation"), QStringLiteral("write"),
                            result, 0);
    emit exportChanged();
    emit notice(exportStatus);
}

} // namespace Canvas

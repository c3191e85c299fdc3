#pragma once

// The diagnostics recorder: a small, privacy-scrubbed record of failures, one JSON object per line
// in "diagnostics.jsonl" in the logs folder. Any thread may report; the recording itself (filters,
// scrubbing, de-duplication, the queue and the file) happens on the GUI thread only.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

namespace Canvas {

// Replaces web addresses, tokens, credential assignments, data URIs, file paths (Windows, UNC,
// POSIX and the user's home folder) and long opaque runs with "[redacted]", removes control
// characters other than line feed and tab, and cuts the result to 1500 characters plus "…".
QString redactDiagnostic(const QString &text);

// The folder that holds "canvas.log", "crash.txt" and "diagnostics.jsonl": the application's local
// data folder plus "/logs". Empty when the platform gives no such folder.
QString logsFolder();

class ErrorReport : public QObject
{
    Q_OBJECT

public:
    // Milliseconds since the Unix epoch; replaceable so that the de-duplication window can be
    // exercised without waiting.
    using Clock = qint64 (*)();

    ~ErrorReport() override;

    // Records one event from any thread, at any time; never blocks on the file. On the recorder's
    // thread the event is recorded at once, from any other thread it is queued to it. Dropped when
    // there is no recorder and none can be made here (no application object, or a worker thread
    // asking before the GUI thread made one).
    static void report(const QString &stage, const QString &kind, const QString &code,
                       const QString &detail, int status);

    // The process-wide recorder, made on first use on the application's thread with the application
    // object as parent. Null without an application object; from another thread only an existing
    // recorder is returned.
    static ErrorReport *instance();

    // Filters, scrubs, de-duplicates, queues and flushes one event. GUI thread only; a call from
    // another thread is passed on to the recorder's thread.
    void record(const QString &stage, const QString &kind, const QString &code,
                const QString &detail, int status);

    // Turns a crash marker left by the previous run into one "canvas_crash" event and deletes it.
    void reportPreviousCrash(const QString &path);

    // Appends the pending events to "diagnostics.jsonl", rotating it to ".previous" once it has grown
    // past 2 MiB. Events stay queued (the newest 20) while the file cannot be opened.
    void flush();

    // Number of events waiting for a writable file.
    int pendingCount() const { return int(m_pending.size()); }

    void setClock(Clock clock);

private:
    explicit ErrorReport(QObject *parent);

    QList<QJsonObject> m_pending;
    QHash<QString, qint64> m_lastRecorded;
    Clock m_clock = nullptr;
};

} // namespace Canvas

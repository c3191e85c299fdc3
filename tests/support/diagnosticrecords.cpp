/*
 * Reads the diagnostics report back as short texts a test can compare, and steadies the clock
 * behind it. Taking the records also deletes the report file, so each call yields only what came
 * after the one before. The stepping clock must be installed before the events it is to time.
 */
#include "support/diagnosticrecords.h"

#include "ai/ortsession.h"
#include "app/errorreport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <string>
#include <vector>

namespace TestSupport {

namespace {

qint64 steppingClock()
{
    // Shared by the whole process and never reset: the first call gives 60000, the second 120000.
    static qint64 now = 0;
    return now += 60000;
}

} // namespace

void useSteppingDiagnosticsClock()
{
    if (Canvas::ErrorReport *report = Canvas::ErrorReport::instance())
        report->setClock(steppingClock);
}

QList<DiagnosticRecord> takeDiagnosticRecords()
{
    QCoreApplication::processEvents(); // reports from other threads arrive queued
    QList<DiagnosticRecord> records;
    QFile file(Canvas::logsFolder() + QStringLiteral("/diagnostics.jsonl"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            // A line that does not parse gives an empty object, so it still counts as a record,
            // named " " plus " (kind )".
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            QString what = event.value(QStringLiteral("stage")).toString() + QLatin1Char(' ')
                           + event.value(QStringLiteral("code")).toString();
            if (event.value(QStringLiteral("kind")).toString() != QLatin1String("runtime"))
                what += QStringLiteral(" (kind ") + event.value(QStringLiteral("kind")).toString() + QLatin1Char(')');
            records.append({what, event.value(QStringLiteral("detail")).toString()});
        }
        // Closed first, because some platforms refuse to remove an open file.
        file.close();
        file.remove();
    }
    return records;
}

QStringList recordNames(const QList<DiagnosticRecord> &records)
{
    QStringList names;
    for (const DiagnosticRecord &record : records)
        names.append(record.what);
    return names;
}

bool runtimeListsGpu()
{
    if (!Canvas::ortApi())
        return false;
    const std::vector<std::string> providers = Ort::GetAvailableProviders();
    return std::find(providers.begin(), providers.end(), "CUDAExecutionProvider") != providers.end();
}

} // namespace TestSupport

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace TestSupport {

// One record of the diagnostics report: "stage code" (with " (kind K)" appended when the kind is
// not "runtime") and its detail.
struct DiagnosticRecord {
    QString what;
    QString detail;
};

// Gives the diagnostics recorder a clock that steps a minute per event, so that no two events are
// taken for a repeat. Needs the application object.
void useSteppingDiagnosticsClock();

// The records written since the last call (reports from other threads are delivered first); clears
// the report.
QList<DiagnosticRecord> takeDiagnosticRecords();

// The "what" of each record, in order.
QStringList recordNames(const QList<DiagnosticRecord> &records);

// The ONNX Runtime of the build offers a GPU execution provider.
bool runtimeListsGpu();

} // namespace TestSupport

/*
 * Runs installed command line programs for the tests and gathers their result in one value. Each
 * run looks the program up on the PATH, waits for it, and reports trouble through the complaint
 * text instead of throwing; the exiftool helper builds on that and parses the JSON printed.
 */
#include "support/externaltools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace TestSupport {

QString toolPath(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

ToolRun runTool(const QString &name, const QStringList &arguments)
{
    ToolRun run;
    const QString program = toolPath(name);
    if (program.isEmpty()) {
        run.complaint = name + QStringLiteral(" is not installed");
        return run;
    }
    QProcess process;
    process.start(program, arguments);
    // Also false when the program could not start. The second wait lets the killed child end
    // before its QProcess is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.complaint = name + QStringLiteral(" did not finish");
        return run;
    }
    run.output = process.readAllStandardOutput();
    // A crashed program has no meaningful exit code, so both are checked.
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!run.ok)
        run.complaint = name + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
                        + QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QJsonObject exiftoolTags(const QString &path, const QStringList &tags)
{
    QStringList arguments{QStringLiteral("-j"), QStringLiteral("-charset"), QStringLiteral("UTF8")};
    for (const QString &tag : tags)
        arguments.append(QLatin1Char('-') + tag);
    arguments.append(path);
    const ToolRun run = runTool(QStringLiteral("exiftool"), arguments);
    // exiftool prints an array with one object per file; output that is empty or not JSON ends as
    // an empty object.
    const QJsonArray files = QJsonDocument::fromJson(run.output).array();
    return files.isEmpty() ? QJsonObject() : files.first().toObject();
}

} // namespace TestSupport

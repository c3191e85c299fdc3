#pragma once

// Other programs that make fixtures and check files: ImageMagick, exiftool and the like, run as
// child processes. Tests that need them skip with a clear reason when they are not installed.

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace TestSupport {

struct ToolRun {
    bool ok = false;         // found, finished in time and exited with 0
    QByteArray output;       // standard output
    QString complaint;       // what went wrong: the error output, or why it did not run
};

// The path of an installed program, empty when it is not on the PATH.
QString toolPath(const QString &name);

// Runs the program with the arguments and waits (at most a minute) for it to finish.
ToolRun runTool(const QString &name, const QStringList &arguments);

// exiftool's tags of a file as a JSON object (exiftool -j with its short tag names, UTF-8 texts),
// for the given tags or, when none are given, all of them. Empty when exiftool fails.
QJsonObject exiftoolTags(const QString &path, const QStringList &tags = {});

} // namespace TestSupport

// A process that owns a recovery folder with one recovery copy in it: it makes a document under the
// data folder it inherits, changes it, autosaves, prints the recovery folder and the copy's path,
// and then waits for a line (or the end) on its standard input before it ends cleanly, unless it
// is killed first.
#include "document/document.h"

#include <QGuiApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    Canvas::Document document;
    document.newDocument(24, 16, QColor(20, 120, 220));
    document.addLayer(QStringLiteral("描いた"), QColor(240, 30, 30));
    if (document.recoveryFolder().isEmpty() || !document.autosave())
        return 1;
    std::printf("%s\n%s\n", qPrintable(document.recoveryFolder()),
                qPrintable(document.recoveryFolder() + QLatin1Char('/') + document.currentRecoveryId()
                           + QStringLiteral(".kelx")));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

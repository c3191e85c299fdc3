#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QCoreApplication;
class QQmlError;

namespace Canvas {

// What the command line asks for at start-up.
struct StartupRequest {
    QString linkedMaterial;   // "--link" followed by a path
    QString fileToOpen;       // the first project, PSD or image argument
    QString screenshotPath;   // "--screenshot" followed by a path
};

// Reads the arguments as QCoreApplication::arguments() gives them (index 0 is the program).
StartupRequest scanCommandLine(const QStringList &arguments);
// The screenshot delay in milliseconds from the text of "CANVAS_SCREENSHOT_DELAY".
int screenshotDelay(const QByteArray &value);
// Makes the family "Yu Gothic UI" (the stored and default font of the interface and of text
// layers) resolve to the Japanese face installed here. Start-up and the tests call it.
void installFontSubstitution();
// Registers the program's own QML types (module "Mimbrel.Canvas"): the canvas view, the document
// and the file dialogs' folder model.
void registerQmlTypes();
// Installs the Japanese texts of Qt's own controls and dialogs: Qt's "ja" catalogues of qtbase
// and qtdeclarative from Qt's translations folder, and the few texts of the Quick dialogs those
// catalogues lack. Returns how many of the two catalogues were found.
int installTranslations(QCoreApplication *application);
// Records the QML engine's errors as diagnostics.
void forwardQmlWarnings(const QList<QQmlError> &warnings);

// The whole program: configure, create the objects, load the main window, run, tear down.
// Returns the process exit code.
int runApplication(int argc, char **argv, const QUrl &mainQml);

} // namespace Canvas

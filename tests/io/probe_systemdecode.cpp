// Decodes one file through the image import in a process of its own, so a test can change what
// the codec libraries load at start (their plug-in folder) without touching its own process.
// Prints "WIDTHxHEIGHT" or the user's message, and exits 0 or 1.
#include "io/imageimport.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2)
        return 2;
    QString error;
    const QImage image = Canvas::loadImageFile(app.arguments().at(1), &error);
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    if (image.isNull()) {
        out << error << Qt::endl;
        return 1;
    }
    out << image.width() << 'x' << image.height() << Qt::endl;
    return 0;
}

// By hand, after the editor was killed: lists the recovery copies that ended runs left under the
// data folder this process inherits, restores the newest of the first folder into a document and
// writes the document's picture to the PNG named by the argument. Prints one line per copy and the
// restored tab's state.
#include "document/document.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    if (argc < 2)
        return 2;
    Canvas::Document document;
    QObject::connect(&document, &Canvas::Document::notice,
                     [](const QString &text) { std::printf("notice: %s\n", qPrintable(text)); });
    const QVariantList copies = document.recoveries();
    for (const QVariant &entry : copies) {
        const QVariantMap map = entry.toMap();
        std::printf("copy: %s, updated %s, title %s\n", qPrintable(map.value(QStringLiteral("file")).toString()),
                    qPrintable(map.value(QStringLiteral("updated")).toString()),
                    qPrintable(map.value(QStringLiteral("title")).toString()));
    }
    if (copies.isEmpty())
        return 1;
    if (!document.restoreRecovery(copies.first().toMap().value(QStringLiteral("file")).toString()))
        return 1;
    std::printf("restored: %dx%d, %d layers, dirty %d, file \"%s\", title %s\n", document.width(), document.height(),
                document.layerCount(), int(document.isDirty()), qPrintable(document.currentFilePath()),
                qPrintable(document.title()));
    const QImage picture = document.renderRect(QRect(0, 0, document.width(), document.height()));
    return picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}

// A process that owns a history tile session and never ends by itself: it opens a store under the
// folder given as its argument, spills one image, prints the session folder and waits to be killed.
#include "document/historytiles.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Canvas::HistoryTiles store(QString::fromLocal8Bit(argv[1]), qint64(1) << 30);
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xff336699);
    QString error;
    const auto handle = store.spillImage(image, &error);
    if (!handle) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(store.directory()));
    std::fflush(stdout);
    return app.exec();
}

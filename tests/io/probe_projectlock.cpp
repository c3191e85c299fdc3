// A process that holds a project lock and never ends by itself: it points a project safety object of
// its own at the path given as its argument, prints "locked" once it holds the lock and waits to be
// killed.
#include "io/projectsafety.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Mimbrel::ProjectSafety safety;
    safety.setProjectPath(QString::fromLocal8Bit(argv[1]));
    if (!safety.writable()) {
        std::fprintf(stderr, "the lock is held elsewhere: %s\n", qPrintable(safety.lockOwner()));
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    return app.exec();
}

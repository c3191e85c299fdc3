/*
 * Passes the bundled Main.qml to runApplication and returns its result.
 */
#include "app/startup.h"

int main(int argc, char **argv)
{
    return Canvas::runApplication(argc, argv, QUrl(QStringLiteral("qrc:/qml/Main.qml")));
}

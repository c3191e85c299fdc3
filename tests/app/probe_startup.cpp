// Runs the real start-up with a main window file that does not exist, so a test can check the
// exit code of a failed load.
#include "app/startup.h"

int main(int argc, char **argv)
{
    return Canvas::runApplication(argc, argv, QUrl(QStringLiteral("qrc:/qml/DoesNotExist.qml")));
}

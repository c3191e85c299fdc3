// Revealing a file on Linux desktops: file managers that implement the freedesktop FileManager1
// interface open the folder with the file selected (org.freedesktop.FileManager1.ShowItems);
// without one on the session bus, the folder that holds the file is opened through the desktop's
// URL handler. The path always travels as a file URL argument, never through a shell.
#include "io/reveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace Canvas {

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");

bool showItemsOverDBus(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Only ask a file manager that is running or can be started for the name.
    const auto registered = bus.interface()->isServiceRegistered(kService);
    const auto activatable = bus.interface()->activatableServiceNames();
    if (!(registered.isValid() && registered.value())
        && !(activatable.isValid() && activatable.value().contains(kService)))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kService, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    return bus.send(call);
}
} // namespace

void revealInFileManager(const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (showItemsOverDBus(info.absoluteFilePath()))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

} // namespace Canvas

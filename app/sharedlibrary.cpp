#include "app/sharedlibrary.h"

#include <QStandardPaths>

namespace Mimbrel {

SharedLibrary::SharedLibrary(QObject *parent) : QObject(parent), m_folder(defaultFolder()) {}

SharedLibrary::~SharedLibrary() = default;

QString SharedLibrary::defaultFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("MIMBREL_LIBRARY_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Mimbrel/library");
}

// The library file is not kept in this version, so no change can be written and none is made.

bool SharedLibrary::addColor(const QString &, const QColor &)
{
    return false;
}

bool SharedLibrary::addTextStyle(const QVariantMap &)
{
    return false;
}

bool SharedLibrary::addLogoFile(const QString &, const QString &)
{
    return false;
}

bool SharedLibrary::addLogo(const QString &, const QImage &)
{
    return false;
}

bool SharedLibrary::remove(const QString &, int)
{
    return false;
}

bool SharedLibrary::rename(const QString &, int, const QString &)
{
    return false;
}

} // namespace Mimbrel

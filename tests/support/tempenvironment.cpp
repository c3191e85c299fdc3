/*
 * Redirects five XDG variables to subfolders of one temporary folder and puts the earlier values
 * back on destruction.
 */
#include "support/tempenvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace TestSupport {

namespace {
constexpr int kCount = 5;
const char *const kVariables[kCount] = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                                        "XDG_DATA_DIRS"};
}

TempEnvironment::TempEnvironment()
{
    for (int i = 0; i < kCount; ++i) {
        m_saved[i] = qgetenv(kVariables[i]);
        // dataDirs() depends on this lower-case naming.
        const QString folder = m_dir.filePath(QString::fromLatin1(kVariables[i]).toLower());
        QDir().mkpath(folder);
        // Qt expects the runtime folder to be accessible to its owner only.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(kVariables[i], folder.toUtf8());
    }
}

TempEnvironment::~TempEnvironment()
{
    for (int i = 0; i < kCount; ++i) {
        // Null means the variable was not set before, which differs from set but empty.
        if (m_saved[i].isNull())
            qunsetenv(kVariables[i]);
        else
            qputenv(kVariables[i], m_saved[i]);
    }
}

QString TempEnvironment::dataDirs() const
{
    return m_dir.filePath(QStringLiteral("xdg_data_dirs"));
}

} // namespace TestSupport

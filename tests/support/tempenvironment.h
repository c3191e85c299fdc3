#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace TestSupport {

// Points the per-user data, cache, config and runtime folders and the system data folders
// (XDG_DATA_DIRS) at a fresh temporary folder for the life of the object, so tests never touch
// the real settings or recovery folders and never pick up what the machine has installed there
// (such as a default colour profile). dataDirs() is the system data folder, empty at the start.
class TempEnvironment {
public:
    TempEnvironment();
    ~TempEnvironment();
    QString path() const { return m_dir.path(); }
    QString dataDirs() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_saved[5];
};

} // namespace TestSupport

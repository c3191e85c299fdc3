#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace TestSupport {

// Points the per-user data, cache, config and runtime folders at a fresh temporary folder for
// the life of the object, so tests never touch the real settings or recovery folders.
class TempEnvironment {
public:
    TempEnvironment();
    ~TempEnvironment();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved[4];
};

} // namespace TestSupport

#pragma once

// Looking at project locks from outside the document that holds them.

#include "document/document.h"

#include <QLockFile>
#include <QString>

namespace TestSupport {

// The lock file beside a project: its canonical path + ".keldane-lock".
inline QString lockFileOf(const QString &project)
{
    return Canvas::canonicalPath(project) + QStringLiteral(".keldane-lock");
}

// True while some process (this one included) holds the project lock. Trying takes the lock for
// a moment, so never poll this while another process may be about to take it.
inline bool lockHeld(const QString &project)
{
    QLockFile probe(lockFileOf(project));
    probe.setStaleLockTime(0);
    if (!probe.tryLock(0))
        return true;
    probe.unlock();
    return false;
}

} // namespace TestSupport

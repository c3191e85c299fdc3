#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <map>
#include <memory>

class QLockFile;

namespace Mimbrel {

// The safety state of the current tab's project file as QML reads it: the project path, whether
// this process may overwrite it and who holds it otherwise, the save history, the review comments
// and the approval, and the last error. The document owns one (no parent) and exposes it as its
// constant property `safety`.
//
// In this version the project lock is taken beside a project file when it is opened and dropped
// with `releaseFileLock` (when its last tab closes) or with this object. The save guard that would
// also take it for a save and read it, the save history and the review file are not kept: a project
// path shows as not writable with no known holder, the lists are empty, the approval is unknown
// (empty), and the operations that would change them refuse with a message in `lastError`.
class ProjectSafety : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(bool writable READ writable NOTIFY changed)
    Q_PROPERTY(QString lockOwner READ lockOwner NOTIFY changed)
    Q_PROPERTY(QVariantList versions READ versions NOTIFY changed)
    Q_PROPERTY(QVariantList comments READ comments NOTIFY changed)
    Q_PROPERTY(QString approval READ approval NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)

public:
    explicit ProjectSafety(QObject *parent = nullptr);
    ~ProjectSafety() override;

    // Points the safety state at a project path (made canonical; an empty path means no project
    // file), clears the last error and emits changed. sha256 is the digest of the bytes an open read;
    // with it the project lock is taken unless another process holds it. An empty path releases
    // nothing.
    void setProjectPath(const QString &path, const QByteArray &sha256 = QByteArray());
    // Drops the project lock of path (its lock file goes), clears `path` when it names the same
    // file and emits changed. Nothing for an empty path.
    void releaseFileLock(const QString &path);

    QString path() const { return m_path; }
    // True when there is no project file. Whether this process holds the project lock is not read
    // here yet: that belongs with the save guard, which this version does not have.
    bool writable() const;
    QString lockOwner() const;
    QVariantList versions() const;
    QVariantList comments() const;
    QString approval() const;
    QString lastError() const { return m_lastError; }

    // Makes QML read every property again.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE bool restoreCopy(const QString &version, const QString &inputDestination);
    Q_INVOKABLE bool addComment(const QString &text, const QString &author, double time, double x, double y,
                                const QString &context = QString());
    Q_INVOKABLE bool resolveComment(const QString &id, bool resolved);
    Q_INVOKABLE bool setApproval(const QString &state, const QString &author);

signals:
    void changed();

private:
    bool refuse(const QString &message);
    // True when this process holds the lock of the canonical path (taking it now if it can).
    bool acquireProjectLock(const QString &path);

    QString m_path;
    QString m_lastError;
    // The project locks this process holds, by canonical path.
    std::map<QString, std::unique_ptr<QLockFile>> m_locks;
};

} // namespace Mimbrel

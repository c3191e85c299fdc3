#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <map>
#include <memory>

class QLockFile;

namespace Mimbrel {

// SHA-256 of the file's whole content as 64 lower-case hex digits, streamed from the open file in
// 1 MiB chunks (never loaded whole). Empty when the file cannot be opened or read; the device's
// error text then goes to *error when given.
QByteArray fileSha256(const QString &path, QString *error = nullptr);

// Guards the project files of one document (the document owns one, without a parent, and shows it
// to QML as its constant property `safety`).
//
// Lock: beside every project file this process has shown or saved, an exclusive lock file (the
// canonical project path + ".keldane-lock", stale time 0, taken without waiting). It is held until
// `releaseFileLock` for that path or until this object goes; a lock left by a process of this host
// that no longer runs is taken over, one written on another host never is.
//
// Baseline: per project the SHA-256 of the file as this process last opened or wrote it (empty when
// the file did not exist when first seen). A save over a file whose digest differs from its
// baseline is refused: somebody changed it outside.
//
// Save history: before a save overwrites an existing project, the bytes on disk are copied into
// the folder canonical path + ".keldane-history" as a pair: the copy, named by its SHA-256 and the
// project's suffix, and a record (the copy's name + ".json", format "keldane-history/1"). The
// folder lies where others may write, so its records are outside input: only pairs of exactly the
// form written here are listed, and nothing in it is followed through a link.
//
// Paths are keyed by Canvas::canonicalPath: two spellings of one file (links, "." and ".."
// segments) share one lock, one baseline and one history. Everything runs on the GUI thread.
//
// The save road: save calls `beforeSave` with the target before it writes anything (lock,
// readability, outside change, history copy, in that order; a refusal means nothing may be
// written) and `afterSave` once the project file is written.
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
    // Unlocks and deletes every lock file this object holds.
    ~ProjectSafety() override;

    // Points the safety state at a project path (made canonical; empty for a document without a
    // project file) and takes its lock unless another process holds it (a held project still opens,
    // it only shows as not writable). sha256 is the digest of the bytes an open has just read and
    // becomes the baseline; without it an earlier baseline is kept, or the file's current digest
    // recorded. Clears the last error and emits changed. An empty path releases nothing.
    void setProjectPath(const QString &path, const QByteArray &sha256 = QByteArray());
    // Checks that the project file at path may be overwritten now: this process holds (or takes) its
    // lock, the file, when it exists, is readable and unchanged since its baseline, and its current
    // bytes are safely in the save history. False with the reason in *error (when given) and
    // lastError, and changed emitted; a successful check emits nothing. The lock stays held either
    // way.
    bool beforeSave(const QString &path, QString *error = nullptr);
    // Records the digest of the file just written at path as its baseline and makes it the current
    // path; clears the last error and emits changed. A file that cannot be read leaves an empty
    // baseline, so the next save over it is refused as changed outside.
    void afterSave(const QString &path);
    // Drops the lock of path (its lock file goes) and its baseline, clears `path` when it names the
    // same file and emits changed. Nothing for an empty path. Called when the last tab showing the
    // file closes or the tab turns into something else.
    void releaseFileLock(const QString &path);

    // Copies the project file at path (canonical, existing; sha256 its digest just computed) into
    // its save history, verifying the digest while copying. Nothing is written when a valid pair of
    // that digest is already there. False with the reason in *error (when given) and lastError, and
    // changed emitted; an existing good copy is never replaced by a failed one.
    bool saveHistoryCopy(const QString &path, const QByteArray &sha256, QString *error = nullptr);
    // True when file is a listed version whose copy still has its recorded digest; clears or sets
    // lastError and emits changed.
    bool verifyVersion(const QString &file);

    QString path() const { return m_path; }
    // True when there is no project path or this process holds its lock.
    bool writable() const;
    // Who holds the lock of `path` when this process does not: "name @ host (pid)" read from the
    // lock file, or a general text when no owner can be read. Empty when writable.
    QString lockOwner() const;
    // The save history of `path`, newest first: every valid record with "path", its copy's path.
    // Read from the folder on every call.
    QVariantList versions() const;
    // The same list for any project, read without taking its lock.
    static QVariantList versionsOf(const QString &projectPath);
    // Review comments and the approval state are not kept yet: an empty list and "draft".
    QVariantList comments() const;
    QString approval() const;
    QString lastError() const { return m_lastError; }

    // Makes QML read every property again.
    Q_INVOKABLE void refresh();
    // Copies the listed version into a new file (a "file:" URL or a plain path) with the project's
    // suffix. The copy is made under a temporary name in the destination folder and moved into
    // place only when complete and verified, never over a file that exists there by then.
    Q_INVOKABLE bool restoreCopy(const QString &version, const QString &inputDestination);
    Q_INVOKABLE bool addComment(const QString &text, const QString &author, double time, double x, double y,
                                const QString &context = QString());
    Q_INVOKABLE bool resolveComment(const QString &id, bool resolved);
    Q_INVOKABLE bool setApproval(const QString &state, const QString &author);

signals:
    void changed();

private:
    bool refuse(const QString &message, QString *error = nullptr);
    // True when this process holds the lock of the canonical path, taking it now if it can.
    bool acquireProjectLock(const QString &path);
    // The listed entry whose copy is file (compared as canonical paths), or an empty map.
    QVariantMap findVersion(const QString &file) const;

    QString m_path;
    QString m_lastError;
    // The project locks this process holds, by lock key.
    std::map<QString, std::unique_ptr<QLockFile>> m_locks;
    // Baseline digests by lock key.
    QHash<QString, QByteArray> m_baselines;
};

} // namespace Mimbrel

#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace Canvas {

// Tells the user when a newer version is published and, later, downloads and starts its installer.
// Start-up makes one (no parent), exposes it to QML as "updater", calls start() once the main window
// is up and quits 300 ms after quitRequested.
//
// This version does not ask the update server yet: no check finds a version, so the state stays
// "idle", `latest` stays empty and a manual check says in `message` that checking is not available.
// Construction already does its local work: it notes the version of the previous run (updatedFrom),
// reads the dismissed version and deletes left-over installers and partial downloads.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool dismissed READ dismissed NOTIFY changed)
    Q_PROPERTY(QString latest READ latest NOTIFY changed)
    Q_PROPERTY(QString current READ current CONSTANT)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString updatedFrom READ updatedFrom CONSTANT)

public:
    explicit Updater(QObject *parent = nullptr);
    ~Updater() override;

    QString state() const { return m_state; }
    bool available() const { return !m_latest.isEmpty(); }
    bool dismissed() const { return !m_latest.isEmpty() && m_latest == m_dismissedVersion; }
    QString latest() const { return m_latest; }
    QString current() const;
    QString notes() const { return m_notes; }
    double progress() const { return m_progress; }
    QString message() const { return m_message; }
    QString updatedFrom() const { return m_updatedFrom; }

    // The folder that holds downloaded installers: the application's local data folder + "/updates".
    static QString updatesFolder();

    // Begins the periodic checks: every 15 minutes, and once 4 seconds from now.
    Q_INVOKABLE void start();
    Q_INVOKABLE void check(bool manual = false);
    Q_INVOKABLE void download();
    Q_INVOKABLE void cancel();
    // Hides the notice of the version on offer until a manual check finds it again.
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE bool install();

signals:
    void changed();
    void readyToInstall();
    void quitRequested();

private:
    QTimer m_periodic;
    QString m_state = QStringLiteral("idle");
    QString m_latest;
    QString m_notes;
    QString m_message;
    QString m_dismissedVersion;
    QString m_updatedFrom;
    double m_progress = 0.0;
};

// Three dot-separated decimal numbers of one to nine digits without leading zeros.
bool isVersionText(const QString &text);
// -1, 0 or 1 comparing the first three dot-separated numbers (missing or non-numeric parts read 0).
int compareVersions(const QString &a, const QString &b);

} // namespace Canvas

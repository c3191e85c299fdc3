#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>

namespace Canvas {

class Document;

// The local generative editor: edits the marked part of the document, or generates a new image,
// from a short instruction with two local programs, and adds the result as a new layer. Start-up
// makes one with the document (context property "flux3") and installs unloadOtherEngines.
//
// This version neither installs the programs nor runs jobs: `installed` is false, install() says so
// in `status`, and start() refuses with a notice.
class Flux3 : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool installed READ installed NOTIFY changed)
    Q_PROPERTY(bool installing READ isInstalling NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(int elapsed READ elapsed NOTIFY changed)
    Q_PROPERTY(QString downloadSize READ downloadSize CONSTANT)
    Q_PROPERTY(QString modelRoot READ modelRoot CONSTANT)

public:
    // One edit or generation, prepared from the document on the GUI thread.
    struct Request {
        QImage source;
        QImage regionMask;
        QImage aiMask;
        QRect region;
        QSize outputSize;
        bool edit = true;
        int seed = 0;
        QString prompt;
    };

    // What a job hands back.
    struct Result {
        QImage image;
        QString caption;
        QString error;
    };

    explicit Flux3(Document *document, QObject *parent = nullptr);
    // Raises the cancel flag and waits for a running installation and job.
    ~Flux3() override;

    // The local generation root: "CANVAS_FLUX3_ROOT" (cleaned) when set and not empty, else the
    // application's local data folder + "/local-ai/flux-3-klein-v1".
    static QString defaultModelRoot();

    bool installed() const;
    bool isInstalling() const { return m_installing; }
    bool isBusy() const { return m_busy; }
    QString status() const { return m_status; }
    double progress() const { return m_progress; }
    int elapsed() const;
    // "約N.NGB" over the files of the bundled manifest; empty when the program carries none.
    QString downloadSize() const { return m_downloadSize; }
    QString modelRoot() const { return m_modelRoot; }

    Q_INVOKABLE void install();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE bool start(const QString &prompt, const QVariantMap &options);

    // Asked before a job starts; false refuses the job. Start-up makes it check that the AI eraser
    // and the object detector are idle and unload their models.
    std::function<bool()> unloadOtherEngines;

signals:
    void changed();
    void finished(bool ok, const QString &message);

private:
    Document *m_document;
    QFutureWatcher<QString> m_installWatcher;
    QFutureWatcher<Result> m_jobWatcher;
    std::atomic<bool> m_cancel{false};
    QElapsedTimer m_elapsed;
    QTimer m_tick;
    Request m_request;
    QString m_status;
    double m_progress = 0.0;
    bool m_busy = false;
    bool m_installing = false;
    qint64 m_startGeneration = 0;
    const QString m_downloadSize;
    const QString m_modelRoot;
};

} // namespace Canvas

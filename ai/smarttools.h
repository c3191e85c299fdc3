#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace Canvas {

class Document;
class ObjectDetector;

// Subject selection, background removal (also with a precise hair-level matte) and 2x/4x AI
// upscaling. Start-up makes one with the document and the object detector (context property
// "smartTools"); the menus and the AI assistant call it. Each request runs as one job on the global
// thread pool and polls the shared cancel flag.
//
// This version has none of these jobs: `status` says so, the model-ready properties are false and
// every request refuses with a notice.
class SmartTools : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool upscalerReady READ upscalerReady NOTIFY changed)
    Q_PROPERTY(bool matteReady READ matteReady NOTIFY changed)

public:
    // A model session shared by the owner and a running job; its mutex is held for a whole run.
    struct EngineRecord {
        QMutex mutex;
        QString device;
    };
    struct Matter : EngineRecord {};
    struct Upscaler : EngineRecord {};

    // What a job hands back to the GUI thread.
    struct Job {
        QImage image;                 // the canvas-sized mask of "select" and "background"
        QMap<QString, QImage> images; // the upscaled layer images of "upscale"
        QString error;
        QString mode;                 // "select", "background" or "upscale"
        QString target;               // the layer id, or the revision at start for "upscale"
        int factor = 0;
    };

    SmartTools(Document *document, ObjectDetector *detector, QObject *parent = nullptr);
    // Raises the cancel flag and waits for the running job.
    ~SmartTools() override;

    bool isBusy() const { return m_busy; }
    QString status() const { return m_status; }
    double progress() const { return m_progress / 100.0; }
    bool upscalerReady() const;
    bool matteReady() const;

    Q_INVOKABLE bool selectSubject();
    Q_INVOKABLE bool removeBackground();
    Q_INVOKABLE bool selectSubjectPrecise();
    Q_INVOKABLE bool removeBackgroundPrecise();
    Q_INVOKABLE bool upscale(int factor);
    Q_INVOKABLE void cancel();

signals:
    void changed();
    void finished(bool ok, const QString &message);

private:
    bool refuse(const QString &what);

    std::shared_ptr<Matter> m_matter;
    Document *m_document;
    ObjectDetector *m_detector;
    bool m_busy = false;
    QString m_status;
    int m_progress = 0;
    qint64 m_startGeneration = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<Upscaler> m_upscaler;
    QFutureWatcher<Job> m_watcher;
};

} // namespace Canvas

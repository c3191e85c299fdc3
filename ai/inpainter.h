#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

namespace Canvas {

class Document;

// The AI eraser: fills what the document's AI mask marks with plausible surroundings and adds the
// result as a new layer "AIで消去". Start-up makes one with the document (context property
// "inpaint"); the AI panel, the tool options bar and the main window call eraseMarked().
//
// This version has no inpainting model runner: `available` is false, `unavailableReason` and
// `status` say so, and eraseMarked() refuses with a notice.
class Inpainter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(QString device READ device NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY changed)

public:
    // The model session; its mutex is held for each model run and for reading the device.
    struct Engine {
        QMutex mutex;
        QString device;
        QString loadError;
    };

    // What an erase job hands back: the new layer's pixels and mask at rect, or an error.
    struct Result {
        QImage image;
        QImage mask;
        QRect rect;
        QString error;
    };

    explicit Inpainter(Document *document, QObject *parent = nullptr);
    // Waits for a running erase job (it cannot be cancelled).
    ~Inpainter() override;

    bool isBusy() const { return m_busy; }
    QString device() const;
    bool available() const;
    QString status() const { return m_status; }
    QString unavailableReason() const;

    // Starts erasing what the AI mask marks, from the visible composite (sampleAll) or the active
    // layer; the result arrives later as a new layer. False, with a notice, when refused.
    Q_INVOKABLE bool eraseMarked(bool sampleAll = true);

    // Drops the loaded model (unless a job runs) and emits changed.
    void resetEngine();

signals:
    void changed();
    void finished(bool ok, const QString &message);

private:
    bool start(const QImage &mask, bool sampleAll, QString *refusal);

    Document *m_document;
    std::shared_ptr<Engine> m_engine;
    bool m_busy = false;
    QString m_status;
    QFutureWatcher<Result> m_watcher;
};

} // namespace Canvas

#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVariantList>

#include <memory>

namespace Canvas {

class Document;

// Finds the objects in the visible picture, lists the kinds found and writes the outlines or boxes
// of the kinds the user chooses into the document's AI mask, keeping the user's own marks. Start-up
// makes one with the document (context property "detector") and hands it to the smart tools.
// runDetection() runs the current model and is the one entry for every detection run.
//
// The detector's own detect job is not in this version: `available` is false, detect() refuses with
// a status and a notice, and so no detection result of its own ever exists. Choosing kinds, the
// category list and the handling of a result that went stale are those of a detector that has one.
class ObjectDetector : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(QString shape READ shape WRITE setShape NOTIFY changed)
    Q_PROPERTY(QVariantList categories READ categories NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString device READ device NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool supportsOutline READ supportsOutline NOTIFY changed)

public:
    // One found object: its category, confidence, box in picture pixels and the 8-bit mask of its
    // pixels over maskRect.
    struct Detection {
        int classId = 0;
        float score = 0.0f;
        QRectF box;
        QRect maskRect;
        QImage mask;
    };

    // The result of a detect job.
    struct Outcome {
        QList<Detection> detections;
        QString error;
    };

    // The model session runs use, one at a time; defined in ai/detectionengine.h.
    struct Engine;

    explicit ObjectDetector(Document *document, QObject *parent = nullptr);
    ~ObjectDetector() override;

    bool isBusy() const { return m_busy; }
    QString model() const { return m_model; }
    void setModel(const QString &value);
    QString shape() const { return m_shape; }
    void setShape(const QString &value);
    QVariantList categories() const;
    QString status() const { return m_status; }
    QString device() const;
    bool available() const;
    bool supportsOutline() const;

    // The Japanese name of a class under the current model; empty when it has none.
    QString categoryName(int classId) const;

    // Drops the loaded model (unless a detection runs) and emits changed.
    void resetEngine();

    // Runs the current model on the picture (any format, at least 8 x 8) and returns the detections
    // scoring at least `threshold`, in the model's order. On failure an empty list with *error set to
    // a Japanese text; on success *error is left as it was. Any thread; runs wait for each other.
    QList<Detection> runDetection(const QImage &image, QString *error, float threshold) const;

    Q_INVOKABLE bool detect();
    // The model choices: {"value", "text"} for each built-in model, then the trained models of the
    // model library.
    Q_INVOKABLE QVariantList modelOptions() const;
    Q_INVOKABLE void setCategory(int classId, bool on);
    Q_INVOKABLE void setAll(bool on);
    // Forgets the detection result and the choices; the AI mask is not touched.
    Q_INVOKABLE void clear();

signals:
    void changed();
    void finished(bool ok, const QString &message);

private:
    void applyDetectionOutcome();
    void dropStaleDetections();
    void syncBaseMask();
    void selectDetectedObjects();

    Document *m_document;
    // Guards m_model and m_engine where runs on worker threads read them; the GUI thread writes
    // them only while holding it.
    mutable QMutex m_keyMutex;
    std::shared_ptr<Engine> m_engine;
    QString m_model = QStringLiteral("yolo26-seg");
    QString m_shape = QStringLiteral("outline");
    QString m_status;
    bool m_busy = false;
    bool m_writingMask = false;
    QList<Detection> m_detections;
    QSet<int> m_checkedClasses;
    QImage m_baseMask;
    QImage m_detectorMask;
    QSize m_startSize;
    qint64 m_startGeneration = 0;
    QFutureWatcher<Outcome> m_watcher;
};

// The marks of the chosen kinds on an empty canvas-sized mask: each detection whose class is chosen
// adds its box grown by 5 % (at least 3 pixels) per side, or with box false its mask dilated by 1 %
// of the box's longer side (3 to 16 pixels).
QImage detectionsToMask(const QSize &canvasSize, const QList<ObjectDetector::Detection> &detections,
                        const QSet<int> &checkedClasses, bool box);

} // namespace Canvas

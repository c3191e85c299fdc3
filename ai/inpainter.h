#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

namespace Canvas {

class Document;

// The bounding rectangles of the marked areas (bytes above 0, 8-connected) of a mask, in the order
// their first pixel is met row by row; areas whose rectangles, each grown by
// max(35 % of its longer side, 32) pixels, meet are merged, and more than 24 areas become their
// union.
QList<QRect> maskRegions(const QImage &mask);

// The part of a picture of `pictureSize` the eraser hands to the model for a mark whose grown
// bounds are `grownBounds`: max(1.6 times the longer side, 512) square, cut to the picture's width
// and height, centred on the bounds and moved inside the picture.
QRect inpaintCrop(const QRect &grownBounds, const QSize &pictureSize);

// The AI eraser: fills what the document's AI mask marks with plausible surroundings from the LaMa
// model and adds the result as a new layer "AIで消去" under a feathered mask, in one undo step.
// Start-up makes one with the document (context property "inpaint"); the AI panel, the tool options
// bar and the main window call eraseMarked(). A job runs on the shared worker pool, cannot be
// cancelled and reports no progress; at most one runs at a time.
class Inpainter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(QString device READ device NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY changed)
    // Where the model file is looked for, so that the window can say where it is missing.
    Q_PROPERTY(QString modelPath READ modelFilePath NOTIFY changed)

public:
    // The model's environment and session with the device they run on and a sticky load error;
    // its mutex is held for each model run. Defined in the .cpp.
    struct Engine;

    // What an erase job hands back: the new layer's pixels and mask at rect, or an error.
    struct Result {
        QImage image; // ARGB32 premultiplied
        QImage mask;  // Grayscale8, the image's size
        QRect rect;   // canvas coordinates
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

    // The model file: "CANVAS_LAMA_MODEL" when set and not empty, else
    // "models/lama_dml.onnx" in the application's folder.
    static QString modelPath();
    QString modelFilePath() const { return modelPath(); }

    // Starts erasing what the AI mask marks, from the visible composite (sampleAll) or the active
    // layer's own pixels; the result arrives later as a new layer. False, with a notice, when
    // refused.
    Q_INVOKABLE bool eraseMarked(bool sampleAll = true);

    // Drops the loaded model and its sticky load error (unless a job runs) and emits changed.
    void resetEngine();

signals:
    void changed();
    void finished(bool ok, const QString &message);

private:
    bool start(const QImage &mask, bool sampleAll, QString *refusal);
    void apply();

    Document *m_document;
    std::shared_ptr<Engine> m_engine;
    bool m_busy = false;
    QString m_status;
    QImage m_maskUsed;
    QString m_bottomLayerId;
    QSize m_canvasSize;
    qint64 m_generation = 0;
    QFutureWatcher<Result> m_watcher;
};

} // namespace Canvas

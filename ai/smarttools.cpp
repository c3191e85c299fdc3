/*
 * Answers requests for subject selection, background removal and upscaling with a refusal and
 * starts no job. The requests pass their display name to refuse(), which updates the status, emits
 * changed, notifies the document and returns false.
 */
#include "ai/smarttools.h"

#include "ai/objectdetector.h"
#include "document/document.h"

namespace Canvas {

SmartTools::SmartTools(Document *document, ObjectDetector *detector, QObject *parent)
    : QObject(parent),
      m_document(document),
      m_detector(detector),
      m_status(QStringLiteral("被写体の選択・背景の削除・AIで拡大は、このバージョンではまだ使えません")),
      m_cancel(std::make_shared<std::atomic<bool>>(false))
{
}

SmartTools::~SmartTools()
{
    *m_cancel = true;
    // The flag is raised before the wait so that a job polling it can stop early. With no future
    // set, the wait returns at once.
    m_watcher.waitForFinished();
}

// The model folders are never prepared in this version.
bool SmartTools::upscalerReady() const
{
    return false;
}

bool SmartTools::matteReady() const
{
    return false;
}

bool SmartTools::selectSubject()
{
    return refuse(QStringLiteral("被写体の選択"));
}

bool SmartTools::removeBackground()
{
    return refuse(QStringLiteral("背景の削除"));
}

bool SmartTools::selectSubjectPrecise()
{
    return refuse(QStringLiteral("高精度な被写体の選択"));
}

bool SmartTools::removeBackgroundPrecise()
{
    return refuse(QStringLiteral("高精度な背景の削除"));
}

bool SmartTools::upscale(int factor)
{
    if (factor != 2 && factor != 4)
        return false; // not a factor on offer: refused without a notice
    return refuse(QStringLiteral("AIで拡大"));
}

void SmartTools::cancel()
{
    if (!m_busy)
        return;
    *m_cancel = true;
    m_status = QStringLiteral("中止しています…");
    emit changed();
}

bool SmartTools::refuse(const QString &what)
{
    // A busy object returns false silently, which keeps the running job's status text in place.
    if (m_busy)
        return false;
    const QString text = what + QStringLiteral("は、このバージョンではまだ使えません");
    // Stored before the signal, so a listener reading status() sees the new text.
    m_status = text;
    emit changed();
    m_document->notify(text);
    return false;
}

} // namespace Canvas

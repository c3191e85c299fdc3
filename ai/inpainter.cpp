#include "ai/inpainter.h"

#include "document/document.h"

#include <QMutexLocker>

namespace Canvas {

namespace {

const QString notAvailableText = QStringLiteral("AIで消す機能は、このバージョンではまだ使えません");

} // namespace

Inpainter::Inpainter(Document *document, QObject *parent)
    : QObject(parent), m_document(document), m_engine(std::make_shared<Engine>()), m_status(notAvailableText)
{
}

Inpainter::~Inpainter()
{
    m_watcher.waitForFinished();
}

QString Inpainter::device() const
{
    QMutexLocker lock(&m_engine->mutex);
    return m_engine->device;
}

bool Inpainter::available() const
{
    return false; // no inpainting model runs in this version
}

QString Inpainter::unavailableReason() const
{
    return notAvailableText;
}

bool Inpainter::eraseMarked(bool sampleAll)
{
    QString refusal;
    if (start(m_document->aiMaskImage(), sampleAll, &refusal))
        return true;
    m_document->notify(refusal);
    return false;
}

void Inpainter::resetEngine()
{
    if (m_busy)
        return;
    m_engine = std::make_shared<Engine>();
    emit changed();
}

bool Inpainter::start(const QImage &, bool, QString *refusal)
{
    *refusal = m_busy ? QStringLiteral("AIで消す処理を実行中です") : notAvailableText;
    return false;
}

} // namespace Canvas

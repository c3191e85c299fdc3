/*
 * Keeps the state that property bindings read and answers requests with a text. install and cancel
 * write m_status and emit changed, whereas start leaves the status alone and sends its refusal as
 * a notice through the document. m_busy and m_installing decide how all three respond.
 */
#include "ai/flux3.h"

#include "document/document.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace Canvas {

namespace {

// "約N.NGB" over the "bytes" of the files the bundled manifest lists; empty without a manifest.
QString manifestDownloadSize()
{
    QFile file(QStringLiteral(":/resources/flux3-manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QJsonArray files = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("files")).toArray();
    if (files.isEmpty())
        return QString();
    qint64 total = 0;
    // Sizes are JSON numbers and read as doubles; an entry without "bytes" adds 0.
    for (const QJsonValue &entry : files)
        total += qint64(entry.toObject().value(QLatin1String("bytes")).toDouble());
    // Decimal gigabytes with one digit after the point: 12,340,000,000 bytes give 約12.3GB.
    return QStringLiteral("約%1GB").arg(double(total) / 1e9, 0, 'f', 1);
}

} // namespace

Flux3::Flux3(Document *document, QObject *parent)
    : QObject(parent),
      m_document(document),
      m_status(QStringLiteral("FLUX 3 Image Klein は、このバージョンではまだ使えません")),
      m_downloadSize(manifestDownloadSize()),
      m_modelRoot(defaultModelRoot())
{
    m_tick.setInterval(1000);
    // changed is the notify signal of `elapsed`, so each tick makes bindings read the seconds
    // again.
    connect(&m_tick, &QTimer::timeout, this, &Flux3::changed);
}

Flux3::~Flux3()
{
    // Raised before the waits, so that work watching the flag can stop early; a watcher without a
    // future returns at once.
    m_cancel = true;
    m_installWatcher.waitForFinished();
    m_jobWatcher.waitForFinished();
}

QString Flux3::defaultModelRoot()
{
    const QString fromEnvironment = qEnvironmentVariable("CANVAS_FLUX3_ROOT");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
           + QStringLiteral("/local-ai/flux-3-klein-v1");
}

bool Flux3::installed() const
{
    return false; // this version installs neither the programs nor the models
}

int Flux3::elapsed() const
{
    // The timer is read only while busy, as an unstarted one has no valid time; 3,700 ms count as
    // 3.
    return m_busy ? int(m_elapsed.elapsed() / 1000) : 0;
}

void Flux3::install()
{
    if (m_installing || m_busy)
        return;
    m_status = QStringLiteral("FLUX 3 Image Klein の準備は、このバージョンではまだ使えません");
    emit changed();
}

void Flux3::cancel()
{
    if (!m_installing && !m_busy)
        return;
    m_cancel = true;
    m_status = QStringLiteral("中止しています…");
    emit changed();
}

bool Flux3::start(const QString &prompt, const QVariantMap &options)
{
    QString refusal;
    const QString trimmed = prompt.trimmed();
    const QString mode = options.value(QStringLiteral("mode"), QStringLiteral("edit")).toString();
    // The first matching reason wins, so a busy state hides a bad prompt. The length is that of
    // the trimmed prompt: 4000 passes this test, 4001 does not. A missing mode counts as "edit".
    if (m_busy || m_installing)
        refusal = QStringLiteral("FLUX 3で処理中です");
    else if (trimmed.isEmpty() || trimmed.size() > 4000)
        refusal = QStringLiteral("指示を入力してください（4000文字まで）");
    else if (mode != QLatin1String("edit") && mode != QLatin1String("generate"))
        refusal = QStringLiteral("編集または生成を選んでください");
    else
        refusal = QStringLiteral("FLUX 3 Image Klein での編集・生成は、このバージョンではまだ使えません");
    m_document->notify(refusal);
    return false;
}

} // namespace Canvas

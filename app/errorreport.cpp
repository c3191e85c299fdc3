#include "app/errorreport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QRandomGenerator64>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

namespace Canvas {

namespace {

constexpr int kMaxPending = 20;
constexpr int kMaxCodeLength = 60;
constexpr int kMaxDetailLength = 1500;
constexpr qint64 kRepeatWindowMs = 30000;
constexpr qint64 kForgetAfterMs = 60000;
constexpr qint64 kRotateAboveBytes = 2097152;

const QString kRedacted = QStringLiteral("[redacted]");

// The recorder. A plain pointer (trivially destructible, so still valid during static destruction)
// guarded by a mutex that is constant-initialised: workers read it and post under the lock, and the
// destructor clears it under the same lock, so nothing is ever posted to a half-destroyed object.
QBasicMutex g_instanceMutex;
ErrorReport *g_instance = nullptr;

bool contains(const QStringList &list, const QString &name)
{
    return list.contains(name, Qt::CaseSensitive);
}

const QStringList &stageNames()
{
    static const QStringList names = {
        QStringLiteral("canvas_export"), QStringLiteral("canvas_project"),
        QStringLiteral("canvas_inpaint"), QStringLiteral("canvas_update"),
        QStringLiteral("canvas_ui"), QStringLiteral("canvas_crash"),
        QStringLiteral("canvas_detect"), QStringLiteral("canvas_upscale"),
        QStringLiteral("canvas_matte"),
    };
    return names;
}

const QStringList &kindNames()
{
    static const QStringList names = {
        QStringLiteral("http"), QStringLiteral("connection"),
        QStringLiteral("runtime"), QStringLiteral("operation"),
    };
    return names;
}

bool versionIsWellFormed(const QString &version)
{
    // \A and \z rather than ^ and $, which would also accept a trailing line feed.
    static const QRegularExpression pattern(QStringLiteral(
        "\\A(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})\\z"));
    return pattern.match(version).hasMatch();
}

// The scrubbing patterns, compiled once (function-local statics are initialised thread-safely).
const QList<QRegularExpression> &redactionPatterns()
{
    static const QList<QRegularExpression> patterns = [] {
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        QList<QRegularExpression> list;
        // Web addresses.
        list << QRegularExpression(QStringLiteral("(?:https?|wss?)://[^\\s<>\"']*"), ci);
        // Bearer tokens, AI-service secret keys, payment-service publishable keys, JSON Web Tokens.
        list << QRegularExpression(
            QStringLiteral("(?:bearer\\s+|sk-|pk_|eyJ)[A-Za-z0-9._~+/=-]+"), ci);
        // Credential assignments, the credential word included.
        list << QRegularExpression(
            QStringLiteral("(?:api[_-]?key|authorization|token|password|secret)[\"']?\\s*[=:]\\s*"
                           "[\"']?[^\\s,;\"']+"),
            ci);
        // Data URIs.
        list << QRegularExpression(QStringLiteral("data:\\S*"), ci);
        // Windows drive paths, spaces included, to the end of the line.
        list << QRegularExpression(QStringLiteral("[A-Za-z]:[\\\\/][^\\r\\n\"']*"));
        // UNC paths, spaces included like drive paths.
        list << QRegularExpression(QStringLiteral("\\\\\\\\[^\\r\\n\"']*"));
        // Home folders under /home or /Users, spaces included.
        list << QRegularExpression(QStringLiteral("/(?:home|Users)/[^\\r\\n\"']*"));
        // This user's home folder wherever it appears (it need not lie under /home).
        const QString home = QDir::cleanPath(QDir::homePath());
        if (home.size() > 1 && home.startsWith(QLatin1Char('/'))) {
            list << QRegularExpression(QRegularExpression::escape(home)
                                       + QStringLiteral("(?![A-Za-z0-9_-])(?:/[^\\r\\n\"']*)?"));
        }
        // Any other absolute POSIX path or "~/" path: a slash that begins a word (at the start, or
        // after white space, a quote, a bracket or an assignment sign) followed by a name; spaces
        // inside names are consumed up to the end of the line, as for drive paths.
        list << QRegularExpression(
            QStringLiteral("(?<![^\\s\"'(\\[{<=:,;])~?/(?=[^\\s\"'])[^\\r\\n\"']*"));
        // Long opaque runs (digests, keys, Base64).
        list << QRegularExpression(QStringLiteral("[A-Za-z0-9+/=_-]{48,}"));
        return list;
    }();
    return patterns;
}

// The first `length` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair.
QString leftWhole(const QString &text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    if (length > 0 && text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
        --length;
    return text.left(length);
}

QString newEventId()
{
    static constexpr char digits[] = "0123456789abcdef";
    QString id;
    id.reserve(32);
    // The 32-bit generator interface of the global generator.
    QRandomGenerator *random = QRandomGenerator64::global();
    for (int i = 0; i < 16; ++i) {
        const quint32 byte = random->generate() >> 24;
        id += QLatin1Char(digits[byte >> 4]);
        id += QLatin1Char(digits[byte & 0xF]);
    }
    return id;
}

qint64 systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Posts one event to a recorder living on another thread. Must be called with the instance lock
// held and `target` being the current recorder.
void postTo(ErrorReport *target, const QString &stage, const QString &kind, const QString &code,
            const QString &detail, int status)
{
    QMetaObject::invokeMethod(
        target,
        [target, stage, kind, code, detail, status] {
            target->record(stage, kind, code, detail, status);
        },
        Qt::QueuedConnection);
}

} // namespace

QString redactDiagnostic(const QString &text)
{
    QString out = text;
    for (const QRegularExpression &pattern : redactionPatterns())
        out.replace(pattern, kRedacted);

    QString clean;
    clean.reserve(out.size());
    for (const QChar ch : std::as_const(out)) {
        if (ch.unicode() >= 0x20 || ch == QLatin1Char('\n') || ch == QLatin1Char('\t'))
            clean += ch;
    }

    if (clean.size() > kMaxDetailLength)
        return leftWhole(clean, kMaxDetailLength) + QChar(0x2026);
    return clean;
}

QString logsFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        return QString();
    return base + QStringLiteral("/logs");
}

ErrorReport::ErrorReport(QObject *parent) : QObject(parent) {}

ErrorReport::~ErrorReport()
{
    QMutexLocker lock(&g_instanceMutex);
    if (g_instance == this)
        g_instance = nullptr;
}

ErrorReport *ErrorReport::instance()
{
    {
        QMutexLocker lock(&g_instanceMutex);
        if (g_instance)
            return g_instance;
    }
    QCoreApplication *app = QCoreApplication::instance();
    // Only the application's thread may make the recorder: it becomes a child of the application
    // object, which another thread must not touch.
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    auto *created = new ErrorReport(app);
    QMutexLocker lock(&g_instanceMutex);
    g_instance = created;
    return created;
}

void ErrorReport::report(const QString &stage, const QString &kind, const QString &code,
                         const QString &detail, int status)
{
    if (!QCoreApplication::instance())
        return;
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            QMutexLocker lock(&g_instanceMutex);
            if (g_instance && g_instance->thread() != QThread::currentThread()) {
                postTo(g_instance, stage, kind, code, detail, status);
                return;
            }
        }
        // Either no recorder exists yet, or it lives on this thread and so cannot vanish under us.
        ErrorReport *recorder = instance();
        if (!recorder)
            return;
        if (recorder->thread() == QThread::currentThread()) {
            recorder->record(stage, kind, code, detail, status);
            return;
        }
        // Made by the GUI thread in the meantime: post to it on the second pass.
    }
}

void ErrorReport::setClock(Clock clock)
{
    m_clock = clock;
}

void ErrorReport::record(const QString &stage, const QString &kind, const QString &code,
                         const QString &detail, int status)
{
    if (QThread::currentThread() != thread()) {
        QMutexLocker lock(&g_instanceMutex);
        if (g_instance == this)
            postTo(this, stage, kind, code, detail, status);
        return;
    }

    if (!contains(stageNames(), stage) || !contains(kindNames(), kind))
        return;
    const QString version = QCoreApplication::applicationVersion();
    if (!versionIsWellFormed(version))
        return;

    const QString cleanCode = leftWhole(redactDiagnostic(code), kMaxCodeLength);
    const QString cleanDetail = redactDiagnostic(detail);
    const int cleanStatus = (status >= 0 && status <= 599) ? status : 0;

    const qint64 now = m_clock ? m_clock() : systemClock();
    const QString key = QStringList{stage, kind, cleanCode, cleanDetail,
                                    QString::number(cleanStatus)}
                            .join(QLatin1Char('\n'));
    const qint64 last = m_lastRecorded.value(key, -kForgetAfterMs);
    if (now - last < kRepeatWindowMs)
        return;
    for (auto it = m_lastRecorded.begin(); it != m_lastRecorded.end();) {
        if (now - it.value() > kForgetAfterMs)
            it = m_lastRecorded.erase(it);
        else
            ++it;
    }
    m_lastRecorded.insert(key, now);

    QJsonObject event;
    event.insert(QStringLiteral("id"), newEventId());
    event.insert(QStringLiteral("version"), version);
    event.insert(QStringLiteral("stage"), stage);
    event.insert(QStringLiteral("kind"), kind);
    if (!cleanCode.isEmpty())
        event.insert(QStringLiteral("code"), cleanCode);
    if (!cleanDetail.isEmpty())
        event.insert(QStringLiteral("detail"), cleanDetail);
    if (cleanStatus != 0)
        event.insert(QStringLiteral("status"), cleanStatus);

    m_pending.append(event);
    while (m_pending.size() > kMaxPending)
        m_pending.removeFirst();
    flush();
}

void ErrorReport::flush()
{
    const QString folder = logsFolder();
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);

    const QString path = folder + QStringLiteral("/diagnostics.jsonl");
    const QFileInfo info(path);
    if (info.isFile() && info.size() > kRotateAboveBytes) {
        const QString previous = path + QStringLiteral(".previous");
        QFile::remove(previous);
        QFile::rename(path, previous);
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray lines;
    for (const QJsonObject &event : std::as_const(m_pending)) {
        lines += QJsonDocument(event).toJson(QJsonDocument::Compact);
        lines += '\n';
    }
    file.write(lines);
    file.close();
    m_pending.clear();
}

void ErrorReport::reportPreviousCrash(const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return;

    QString contents;
    if (info.size() <= 4096) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            contents = QString::fromUtf8(file.readAll()).trimmed();
            file.close();
        }
    }
    QFile::remove(path);

    const QString code = contents.startsWith(QLatin1String("fatal")) ? QStringLiteral("fatal")
                                                                     : QStringLiteral("exception");
    record(QStringLiteral("canvas_crash"), QStringLiteral("runtime"), code,
           QStringLiteral("前回のCanvasが異常終了しました。") + contents, 0);
}

} // namespace Canvas

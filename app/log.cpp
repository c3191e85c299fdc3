#include "app/log.h"

#include "app/errorreport.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>

#include <cstdlib>

namespace Canvas {

namespace {

constexpr qsizetype kMarkerMaxChars = 2000;
constexpr qsizetype kMarkerMaxBytes = 4096;

// One process-wide, non-recursive lock held for the whole of each message. Constant-initialised and
// trivially destructible, like the path holders below, so that messages emitted during static
// destruction still find them intact.
QBasicMutex g_logMutex;

// Set while this thread is inside the handler. A message emitted from within the handler (by the
// file or diagnostics code under the lock) would otherwise wait for the lock it already holds.
thread_local bool t_inHandler = false;

QString &logPathStorage()
{
    static QString *path = new QString;
    return *path;
}

QString &crashPathStorage()
{
    static QString *path = new QString;
    return *path;
}

} // namespace

void setApplicationLogPath(const QString &path)
{
    QMutexLocker lock(&g_logMutex);
    logPathStorage() = path;
}

QString applicationLogPath()
{
    QMutexLocker lock(&g_logMutex);
    return logPathStorage();
}

void setCrashMarkerPath(const QString &path)
{
    QMutexLocker lock(&g_logMutex);
    crashPathStorage() = path;
}

QString crashMarkerPath()
{
    QMutexLocker lock(&g_logMutex);
    return crashPathStorage();
}

void writeCrashMarker(const QString &path, const QString &text)
{
    if (path.isEmpty())
        return;
    qsizetype chars = qMin(text.size(), kMarkerMaxChars);
    if (chars > 0 && chars < text.size() && text.at(chars - 1).isHighSurrogate())
        --chars;
    QByteArray bytes = text.left(chars).toUtf8();
    if (bytes.size() > kMarkerMaxBytes) {
        qsizetype cut = kMarkerMaxBytes;
        // Step back over continuation bytes so that the cut falls before a whole character.
        while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(bytes);
    file.close();
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Q_UNUSED(context);
    if (t_inHandler) {
        if (type == QtFatalMsg)
            std::abort();
        return;
    }

    g_logMutex.lock();
    t_inHandler = true;

    QFile file;
    const QString &logPath = logPathStorage();
    if (!logPath.isEmpty()) {
        file.setFileName(logPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs)
                                 + QLatin1Char(' ') + QString::number(int(type))
                                 + QLatin1Char(' ') + message + QLatin1Char('\n');
            file.write(line.toUtf8());
            file.flush();
        }
    }

    if (type == QtCriticalMsg) {
        ErrorReport::report(QStringLiteral("canvas_ui"), QStringLiteral("runtime"),
                            QStringLiteral("qt_critical"), message, 0);
    } else if (type == QtFatalMsg) {
        const QString &crashPath = crashPathStorage();
        if (!crashPath.isEmpty())
            writeCrashMarker(crashPath, QStringLiteral("fatal ") + message);
        // The lock is never released: any other thread that logs now waits until the end.
        std::abort();
    }

    file.close();
    t_inHandler = false;
    g_logMutex.unlock();
}

} // namespace Canvas

#include "app/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace Canvas {

namespace {

const QString lastRunKey = QStringLiteral("update/lastRunVersion");
const QString dismissedKey = QStringLiteral("update/dismissed");

} // namespace

bool isVersionText(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})$"));
    return pattern.match(text).hasMatch();
}

int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        const qlonglong x = i < left.size() ? left.at(i).toLongLong() : 0; // non-numeric reads 0
        const qlonglong y = i < right.size() ? right.at(i).toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

Updater::Updater(QObject *parent) : QObject(parent)
{
    m_periodic.setInterval(900000);
    connect(&m_periodic, &QTimer::timeout, this, [this] { check(false); });

    QSettings settings;
    const QString lastRun = settings.value(lastRunKey).toString();
    if (isVersionText(lastRun) && compareVersions(lastRun, current()) < 0)
        m_updatedFrom = lastRun;
    settings.setValue(lastRunKey, current());
    m_dismissedVersion = settings.value(dismissedKey).toString();

    // Installers and partial downloads of earlier runs.
    const QFileInfoList leftovers =
        QDir(updatesFolder()).entryInfoList({QStringLiteral("*.exe"), QStringLiteral("*.part")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : leftovers)
        QFile::remove(file.absoluteFilePath());
}

Updater::~Updater() = default;

QString Updater::current() const
{
    return QCoreApplication::applicationVersion();
}

QString Updater::updatesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/updates");
}

void Updater::start()
{
    m_periodic.start();
    QTimer::singleShot(4000, this, [this] { check(false); });
}

void Updater::check(bool manual)
{
    if (m_state == QLatin1String("downloading") || m_state == QLatin1String("ready")
        || m_state == QLatin1String("installing"))
        return;
    // The update server is not asked in this version. An automatic check stays silent, as a failed
    // one would; a manual one says so instead of claiming the program is up to date.
    if (manual) {
        m_message = QStringLiteral("更新の確認は、このバージョンではまだ使えません");
        emit changed();
    }
}

void Updater::download()
{
    if (m_latest.isEmpty() || m_state == QLatin1String("downloading") || m_state == QLatin1String("installing"))
        return;
    m_state = QStringLiteral("error");
    m_message = QStringLiteral("更新のダウンロードは、このバージョンではまだ使えません");
    emit changed();
}

void Updater::cancel()
{
    // No download ever runs in this version, so there is nothing to abort.
}

void Updater::dismiss()
{
    if (m_state == QLatin1String("error"))
        m_state = QStringLiteral("available");
    m_message.clear();
    m_dismissedVersion = m_latest;
    QSettings().setValue(dismissedKey, m_dismissedVersion);
    emit changed();
}

bool Updater::install()
{
    // Only a downloaded and verified installer can be started; this version downloads none.
    return false;
}

} // namespace Canvas

// Automatic saving for crash recovery: the current tab's unsaved work is written as a project
// file and a small record into this document object's own, locked recovery folder.
#include "document/document.h"
#include "io/jsonfile.h"
#include "io/projectfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>

namespace Canvas {

bool Document::autosave()
{
    if (revision == savedRevision || brushStroke.isActive() || liquifyActive || !moveLayerId.isEmpty()
        || previewBackup || compoundDepth > 0 || revision == autosavedRevision)
        return true;
    if (recoveryDir.isEmpty() || recoveryId.isEmpty()) {
        emit notice(QStringLiteral("自動復旧の保存場所を確保できません。手動で保存してください。"));
        return false;
    }
    const QDir folder(recoveryDir);
    QString error;
    if (!writeProjectPackage(*this, folder.filePath(recoveryId + QStringLiteral(".kelx")), &error)) {
        emit notice(QStringLiteral("自動保存に失敗しました：") + error);
        return false;
    }
    const QJsonObject record{
        {QStringLiteral("original"), filePath},
        {QStringLiteral("title"), title()},
        {QStringLiteral("updated"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    if (!writeJsonFile(folder.filePath(recoveryId + QStringLiteral(".json")), record, &error)) {
        emit notice(QStringLiteral("復旧情報を保存できません：") + error);
        return false;
    }
    autosavedRevision = revision;
    return true;
}

void Document::removeAutosave()
{
    if (recoveryDir.isEmpty())
        return;
    if (!recoveryId.isEmpty()) {
        const QDir folder(recoveryDir);
        QFile::remove(folder.filePath(recoveryId + QStringLiteral(".kelx")));
        QFile::remove(folder.filePath(recoveryId + QStringLiteral(".json")));
    }
    autosavedRevision = revision;
}

} // namespace Canvas

#include "io/jsonfile.h"

#include <QJsonDocument>
#include <QSaveFile>

namespace Canvas {

namespace {
// The save file's own explanation; a short write that left no error behind gets a plain one.
QString failureText(const QSaveFile &file)
{
    if (file.error() != QFileDevice::NoError && !file.errorString().isEmpty())
        return file.errorString();
    return QStringLiteral("書き込みに失敗しました");
}
} // namespace

bool writeJsonFile(const QString &path, const QJsonObject &object, QString *error)
{
    return writeJsonFile(path, object, QJsonDocument::Indented, error);
}

bool writeJsonFile(const QString &path, const QJsonObject &object, QJsonDocument::JsonFormat format, QString *error)
{
    const QByteArray text = QJsonDocument(object).toJson(format);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        if (error)
            *error = failureText(file); // before cancelling, which replaces the reason
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = failureText(file);
        return false;
    }
    return true;
}

} // namespace Canvas

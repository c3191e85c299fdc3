#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace Canvas {

// Writes the object as indented JSON through a save file: the file at the path is replaced only
// when the whole text was written and committed. False with the save file's error text otherwise.
bool writeJsonFile(const QString &path, const QJsonObject &object, QString *error = nullptr);
// The same in the given layout, for records that are written compact.
bool writeJsonFile(const QString &path, const QJsonObject &object, QJsonDocument::JsonFormat format,
                   QString *error = nullptr);

} // namespace Canvas

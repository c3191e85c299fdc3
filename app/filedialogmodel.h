#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Canvas {

// The file system side of the window's file dialogs (qml/CanvasFileDialog.qml, QML type
// "FileDialogModel"): the entries of one folder, sub-folders first, then the files that match the
// chosen name filter, in natural order; what a typed name means in that folder; and the folder a
// dialog starts in. It never changes a file.
class FileDialogModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY folderChanged)
    Q_PROPERTY(QString nameFilter READ nameFilter WRITE setNameFilter NOTIFY nameFilterChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QUrl homeFolder READ homeFolder CONSTANT)
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IsFolderRole,
        SizeTextRole,
        ModifiedTextRole,
    };
    Q_ENUM(Role)

    explicit FileDialogModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QUrl folder() const { return QUrl::fromLocalFile(m_folder); }
    // Shows another folder; a folder that does not exist leaves the model as it was.
    void setFolder(const QUrl &folder);
    QString folderPath() const { return m_folder; }
    // A filter as the dialogs show it, "画像 (*.png *.jpg)"; the patterns in its last brackets
    // (or the whole text without brackets) choose the files shown, in any letter case.
    QString nameFilter() const { return m_nameFilter; }
    void setNameFilter(const QString &filter);
    int count() const { return int(m_entries.size()); }
    QUrl homeFolder() const;
    QUrl picturesFolder() const;

    // The file name patterns of a filter text.
    static QStringList patternsOf(const QString &filter);

    // Shows the folder; false (nothing changes) when it is not an existing folder.
    Q_INVOKABLE bool openFolder(const QUrl &folder);
    // Shows the folder above; false at the top of the file system.
    Q_INVOKABLE bool openParent();
    // Reads the folder again.
    Q_INVOKABLE void refresh();
    // The file a typed name stands for: an absolute path is itself, "~" is the home folder, anything
    // else is relative to the folder shown; "." and ".." are resolved. Empty for a blank name.
    Q_INVOKABLE QUrl resolve(const QString &typed) const;
    Q_INVOKABLE bool isFolder(const QUrl &url) const;
    Q_INVOKABLE bool isFile(const QUrl &url) const;
    Q_INVOKABLE QUrl parentFolder(const QUrl &url) const;
    Q_INVOKABLE QString fileName(const QUrl &url) const;
    Q_INVOKABLE QString localPath(const QUrl &url) const;
    // The file with ".suffix" added when its name has no suffix of its own.
    Q_INVOKABLE QUrl withSuffix(const QUrl &file, const QString &suffix) const;
    // Where a dialog starts: the folder of the document's file when it exists, else the folder used
    // last, else the Pictures folder, else the home folder.
    Q_INVOKABLE QUrl startFolder(const QString &documentPath) const;
    // Remembers the folder of a chosen file for the next dialog.
    Q_INVOKABLE void rememberFolder(const QUrl &file);

signals:
    void folderChanged();
    void nameFilterChanged();
    void countChanged();

private:
    struct Entry {
        QString name;
        QString path;
        bool folder = false;
        qint64 size = 0;
        QDateTime modified;
    };

    void reload();

    QString m_folder;
    QString m_nameFilter;
    QList<Entry> m_entries;
};

} // namespace Canvas

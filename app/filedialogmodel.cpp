// The file system side of the window's file dialogs: one folder's entries, typed names resolved
// against it, and the folder each dialog starts in.
#include "app/filedialogmodel.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace Canvas {

namespace {

// Written by rememberFolder and read by startFolder. The value lives in QSettings and not in the
// model, so it survives a restart; a changed key loses the remembered folder.
const QString kLastFolderKey = QStringLiteral("fileDialog/lastFolder");

// An empty result means "no local path", which the callers test for. A URL with another scheme,
// such as "https:", ends up here as empty.
QString pathOf(const QUrl &url)
{
    if (url.isEmpty())
        return QString();
    if (url.isLocalFile())
        return url.toLocalFile();
    // A bare path handed over as a URL ("/home/…" without a scheme).
    return url.scheme().isEmpty() ? url.toString(QUrl::PreferLocalFile) : QString();
}

// Empty stands for every failure: blank, missing, or a file instead of a folder. Otherwise the
// path comes back absolute and cleaned, so openFolder can compare it with m_folder as plain text.
QString existingFolder(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    return info.isDir() ? QDir::cleanPath(info.absoluteFilePath()) : QString();
}

} // namespace

// Reads the home folder at once, so the model has its rows before any folder or filter is set.
FileDialogModel::FileDialogModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_folder(QDir::homePath())
{
    reload();
}

int FileDialogModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be one of the rows, has no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FileDialogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return QVariant();
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return entry.name;
    case UrlRole:
        return QUrl::fromLocalFile(entry.path);
    case IsFolderRole:
        return entry.folder;
    case SizeTextRole:
        // The traditional format divides by 1024, so 1536 bytes read "1.5 kB". Folders give an
        // empty text.
        return entry.folder ? QString() : QLocale::c().formattedDataSize(entry.size, 1, QLocale::DataSizeTraditionalFormat);
    case ModifiedTextRole:
        return entry.modified.isValid() ? entry.modified.toString(QStringLiteral("yyyy/MM/dd HH:mm")) : QString();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> FileDialogModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {UrlRole, "url"},
        {IsFolderRole, "isFolder"},
        {SizeTextRole, "sizeText"},
        {ModifiedTextRole, "modifiedText"},
    };
}

void FileDialogModel::setFolder(const QUrl &folder)
{
    // The result is dropped: a property write with a bad folder emits nothing and keeps the old
    // rows.
    openFolder(folder);
}

void FileDialogModel::setNameFilter(const QString &filter)
{
    if (filter == m_nameFilter)
        return;
    // Stored before reload, which takes its patterns from this member.
    m_nameFilter = filter;
    reload();
    emit nameFilterChanged();
}

QUrl FileDialogModel::homeFolder() const
{
    return QUrl::fromLocalFile(QDir::homePath());
}

QUrl FileDialogModel::picturesFolder() const
{
    const QString pictures = existingFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    return QUrl::fromLocalFile(pictures.isEmpty() ? QDir::homePath() : pictures);
}

// In "画像 (*.png *.jpg)" the brackets sit at 3 and 15, so mid(4, 11) yields "*.png *.jpg", which
// splits into two patterns. Searching from the end lets the description hold brackets of its own.
QStringList FileDialogModel::patternsOf(const QString &filter)
{
    QString patterns = filter;
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open >= 0 && close > open)
        patterns = filter.mid(open + 1, close - open - 1);
    QStringList list = patterns.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // An empty filter or empty brackets show all files.
    if (list.isEmpty())
        list.append(QStringLiteral("*"));
    return list;
}

bool FileDialogModel::openFolder(const QUrl &folder)
{
    const QString path = existingFolder(pathOf(folder));
    if (path.isEmpty())
        return false;
    // Compared before m_folder is overwritten. Opening the current folder again still re-reads it,
    // but emits no folderChanged.
    const bool moved = path != m_folder;
    m_folder = path;
    reload();
    if (moved)
        emit folderChanged();
    return true;
}

bool FileDialogModel::openParent()
{
    QDir dir(m_folder);
    if (!dir.cdUp())
        return false;
    return openFolder(QUrl::fromLocalFile(dir.absolutePath()));
}

void FileDialogModel::refresh()
{
    reload();
}

QUrl FileDialogModel::resolve(const QString &typed) const
{
    // Only the text is worked out; the file need not exist. With "/pics" shown, "../a.png" becomes
    // "/pics/../a.png" and is cleaned to "/a.png".
    QString name = typed.trimmed();
    if (name.isEmpty())
        return QUrl();
    if (name.startsWith(QLatin1String("file:"))) {
        const QUrl url(name);
        if (url.isLocalFile())
            name = url.toLocalFile();
    }
    if (name == QLatin1String("~"))
        name = QDir::homePath();
    else if (name.startsWith(QLatin1String("~/")))
        name = QDir::homePath() + name.mid(1);
    const QString path = QDir::isAbsolutePath(name) ? name : QDir(m_folder).filePath(name);
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

bool FileDialogModel::isFolder(const QUrl &url) const
{
    const QString path = pathOf(url);
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool FileDialogModel::isFile(const QUrl &url) const
{
    const QString path = pathOf(url);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Works on the text of the path, so the file itself may be missing, as with a name about to be
// saved.
QUrl FileDialogModel::parentFolder(const QUrl &url) const
{
    const QString path = pathOf(url);
    if (path.isEmpty())
        return QUrl();
    return QUrl::fromLocalFile(QFileInfo(path).absolutePath());
}

QString FileDialogModel::fileName(const QUrl &url) const
{
    return QFileInfo(pathOf(url)).fileName();
}

QString FileDialogModel::localPath(const QUrl &url) const
{
    return pathOf(url);
}

QUrl FileDialogModel::withSuffix(const QUrl &file, const QString &suffix) const
{
    const QString path = pathOf(file);
    // Any suffix counts, not just the wanted one: with "png", "photo" becomes "photo.png" while
    // "photo.jpg" stays as it is.
    if (path.isEmpty() || suffix.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return file;
    return QUrl::fromLocalFile(path + QLatin1Char('.') + suffix);
}

QUrl FileDialogModel::startFolder(const QString &documentPath) const
{
    // Each candidate passes through existingFolder, so a folder deleted since it was stored falls
    // through to the next choice.
    QString folder;
    if (!documentPath.isEmpty())
        folder = existingFolder(QFileInfo(documentPath).absolutePath());
    if (folder.isEmpty())
        folder = existingFolder(QSettings().value(kLastFolderKey).toString());
    if (folder.isEmpty())
        return picturesFolder();
    return QUrl::fromLocalFile(folder);
}

void FileDialogModel::rememberFolder(const QUrl &file)
{
    const QString path = pathOf(file);
    if (path.isEmpty())
        return;
    // A folder is remembered itself, a file by its parent; the file may not exist yet, but the
    // folder must.
    const QString folder = existingFolder(QFileInfo(path).isDir() ? path : QFileInfo(path).absolutePath());
    if (!folder.isEmpty())
        QSettings().setValue(kLastFolderKey, folder);
}

void FileDialogModel::reload()
{
    QDir dir(m_folder);
    // Without the QDir::CaseSensitive flag below, "*.png" also matches "A.PNG".
    dir.setNameFilters(patternsOf(m_nameFilter));
    // AllDirs keeps the filter off folder names; hidden entries stay hidden.
    dir.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    // The order comes from the collator further down, so sorting here would be wasted work.
    dir.setSorting(QDir::Unsorted);
    const QFileInfoList infos = dir.entryInfoList();

    QList<Entry> entries;
    entries.reserve(infos.size());
    for (const QFileInfo &info : infos) {
        Entry entry;
        entry.name = info.fileName();
        entry.path = info.absoluteFilePath();
        entry.folder = info.isDir();
        entry.size = entry.folder ? 0 : info.size();
        entry.modified = info.lastModified();
        entries.append(entry);
    }
    // Folders first, then files; "写真2" before "写真10", letter case ignored.
    QCollator collator(QLocale(QLocale::Japanese, QLocale::Japan));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that compare equal, such as "a.png" and "A.png", keep the order in which they were
    // listed.
    std::stable_sort(entries.begin(), entries.end(), [&collator](const Entry &a, const Entry &b) {
        if (a.folder != b.folder)
            return a.folder;
        return collator.compare(a.name, b.name) < 0;
    });

    // Taken before the swap. The new list is complete by then, so views see only the old or the
    // new rows, and countChanged follows the reset so that its receivers read the new count.
    const int before = int(m_entries.size());
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
    if (before != m_entries.size())
        emit countChanged();
}

} // namespace Canvas

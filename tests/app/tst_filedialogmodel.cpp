// The file dialogs' folder model: what a typed name stands for, which entries a folder shows, and
// where a dialog starts.
#include "app/filedialogmodel.h"
#include "support/tempenvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Canvas::FileDialogModel;

namespace {

// Writes exactly one byte, which listing() later expects to see as the size text "1 bytes".
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("x");
}

// Collects the names in row order, so comparing the list checks the sorting as well as the
// contents.
QStringList names(const FileDialogModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list.append(model.data(model.index(row), FileDialogModel::NameRole).toString());
    return list;
}

} // namespace

class FileDialogModelTest : public QObject {
    Q_OBJECT

private slots:
    // Qt builds the places for an application's settings and data from these two names, so they
    // are set before any model exists.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }

    void resolve_data();
    void resolve();
    void patterns_data();
    void patterns();
    void listing();
    void folders();
    void suffix_data();
    void suffix();
    void startFolder_data();
    void startFolder();
};

// Relative names are taken from the folder shown, not from the working directory of the process.
// Only the blanks around a name are removed, those inside it stay, and a name of nothing but
// blanks gives an empty URL.
void FileDialogModelTest::resolve_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected"); // "@" stands for the folder shown, "~" for home

    QTest::newRow("plain name") << "out.png" << "@/out.png";
    QTest::newRow("absolute path stays") << "/srv/exports/out.png" << "/srv/exports/out.png";
    QTest::newRow("absolute path with doubled slash") << "/srv//exports/./out.png" << "/srv/exports/out.png";
    QTest::newRow("relative path") << "sub/out.png" << "@/sub/out.png";
    QTest::newRow("dot segments") << "./a/../out.png" << "@/out.png";
    QTest::newRow("up a folder") << "../out.png" << "@/../out.png";
    QTest::newRow("blanks around") << "  写真 1.png  " << "@/写真 1.png";
    QTest::newRow("home") << "~" << "~";
    QTest::newRow("under home") << "~/out.png" << "~/out.png";
    QTest::newRow("file URL") << "file:///srv/a%20b.png" << "/srv/a b.png";
    QTest::newRow("nothing") << "   " << "";
}

void FileDialogModelTest::resolve()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // A fresh folder for each row. It is declared before the model and so is removed only after
    // the model is gone.
    QTemporaryDir dir;
    FileDialogModel model;
    QVERIFY(model.openFolder(QUrl::fromLocalFile(dir.path())));

    QString path = expected;
    if (path.startsWith('@'))
        path = dir.path() + path.mid(1);
    else if (path.startsWith('~'))
        path = QDir::homePath() + path.mid(1);
    // An empty text must stay an empty URL. Passing it through cleanPath() and fromLocalFile()
    // would blur the difference between no answer and a path.
    const QUrl expectedUrl = path.isEmpty() ? QUrl() : QUrl::fromLocalFile(QDir::cleanPath(path));
    QCOMPARE(model.resolve(typed), expectedUrl);
    // The answer never depends on what was resolved before.
    QCOMPARE(model.resolve(QStringLiteral("/elsewhere/x.png")), QUrl::fromLocalFile("/elsewhere/x.png"));
    QCOMPARE(model.resolve(typed), expectedUrl);
}

// The patterns come from the last pair of brackets, so brackets in the description do no harm. A
// filter without brackets is read as patterns itself, and an empty one matches everything.
void FileDialogModelTest::patterns_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("patterns");
    QTest::newRow("one") << "Keldane Canvas (*.kelx)" << QStringList{"*.kelx"};
    QTest::newRow("several") << "画像 (*.png *.jpg  *.jpeg)" << QStringList{"*.png", "*.jpg", "*.jpeg"};
    QTest::newRow("everything") << "すべてのファイル (*)" << QStringList{"*"};
    QTest::newRow("brackets in the name") << "PNG (透明) (*.png)" << QStringList{"*.png"};
    QTest::newRow("bare patterns") << "*.icc *.icm" << QStringList{"*.icc", "*.icm"};
    QTest::newRow("empty") << "" << QStringList{"*"};
}

void FileDialogModelTest::patterns()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, patterns);
    QCOMPARE(FileDialogModel::patternsOf(filter), patterns);
}

void FileDialogModelTest::listing()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("b"));
    QVERIFY(QDir(dir.path()).mkdir("A.png")); // a folder whose name looks like a file
    // The mix covers each rule once: numbers that sort differently as text, a suffix the filter
    // leaves out, a suffix in capitals and a hidden file.
    for (const char *name : {"写真10.png", "写真2.png", "note.txt", "X.PNG", ".hidden.png"})
        touch(dir.filePath(QString::fromUtf8(name)));

    FileDialogModel model;
    // Attached before the filter is set and the folder opened, so that it sees the count change
    // from zero.
    QSignalSpy counts(&model, &FileDialogModel::countChanged);
    model.setNameFilter(QStringLiteral("画像 (*.png)"));
    QVERIFY(model.openFolder(QUrl::fromLocalFile(dir.path())));
    // Folders first, whatever the filter; files in natural order, any letter case; nothing hidden.
    QCOMPARE(names(model), (QStringList{"A.png", "b", "X.PNG", "写真2.png", "写真10.png"}));
    QCOMPARE(model.count(), 5);
    QVERIFY(!counts.isEmpty());

    // Row 0 is the folder "A.png". It must be marked as a folder despite its name, and it has no
    // size text.
    const QModelIndex folder = model.index(0);
    QVERIFY(model.data(folder, FileDialogModel::IsFolderRole).toBool());
    QCOMPARE(model.data(folder, FileDialogModel::SizeTextRole).toString(), QString());
    // Row 3 in the order checked above is 写真2.png: two folders and X.PNG come before it.
    const QModelIndex file = model.index(3);
    QVERIFY(!model.data(file, FileDialogModel::IsFolderRole).toBool());
    QCOMPARE(model.data(file, FileDialogModel::UrlRole).toUrl(), QUrl::fromLocalFile(dir.filePath("写真2.png")));
    QCOMPARE(model.data(file, FileDialogModel::SizeTextRole).toString(), QStringLiteral("1 bytes"));
    QVERIFY(!model.data(file, FileDialogModel::ModifiedTextRole).toString().isEmpty());

    // Changing the filter lists the open folder again at once. The count grows from 5 to 6 through
    // note.txt, while the hidden file stays out even though "*" would match it.
    model.setNameFilter(QStringLiteral("すべてのファイル (*)"));
    QVERIFY(names(model).contains("note.txt"));
    QCOMPARE(model.count(), 6);

    // A file made meanwhile shows after a refresh.
    touch(dir.filePath("写真3.png"));
    model.refresh();
    QVERIFY(names(model).contains("写真3.png"));
}

void FileDialogModelTest::folders()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("a/b"));
    touch(dir.filePath("file.png"));
    FileDialogModel model;
    QVERIFY(model.openFolder(QUrl::fromLocalFile(dir.filePath("a/b"))));
    // Created after the first folder is open, so it counts only the moves that follow.
    QSignalSpy moved(&model, &FileDialogModel::folderChanged);

    // Neither a missing folder nor a file is a folder to show: the model stays where it is.
    QVERIFY(!model.openFolder(QUrl::fromLocalFile(dir.filePath("missing"))));
    QVERIFY(!model.openFolder(QUrl::fromLocalFile(dir.filePath("file.png"))));
    QVERIFY(!model.openFolder(QUrl()));
    QCOMPARE(model.folderPath(), dir.filePath("a/b"));
    QCOMPARE(moved.size(), 0);

    QVERIFY(model.openParent());
    QCOMPARE(model.folderPath(), dir.filePath("a"));
    QCOMPARE(moved.size(), 1);
    // Names now resolve against "a", the folder just moved to, so "b" means "a/b".
    QVERIFY(model.isFolder(model.resolve("b")));
    QVERIFY(!model.isFile(model.resolve("b")));
    QVERIFY(model.isFile(model.resolve("../file.png")));
    // x.png does not exist. Taking a URL apart works on the path alone, which a save dialog needs
    // for a file still to be written.
    QCOMPARE(model.parentFolder(model.resolve("b/x.png")), QUrl::fromLocalFile(dir.filePath("a/b")));
    QCOMPARE(model.fileName(model.resolve("b/x.png")), QStringLiteral("x.png"));

    QVERIFY(model.openFolder(QUrl::fromLocalFile("/")));
    // The root has no parent: the call answers false and the folder shown stays the same.
    QVERIFY(!model.openParent());
    QCOMPARE(model.folderPath(), QStringLiteral("/"));
}

// The default suffix is added only to a file name without one, so "jpeg" is not replaced by "jpg".
// A dot in a folder name does not count, and an empty default adds no dot.
void FileDialogModelTest::suffix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("added") << "/d/絵" << "png" << "/d/絵.png";
    QTest::newRow("own suffix kept") << "/d/絵.jpeg" << "jpg" << "/d/絵.jpeg";
    QTest::newRow("dotted folder") << "/d/v1.2/絵" << "kelx" << "/d/v1.2/絵.kelx";
    QTest::newRow("no default") << "/d/絵" << "" << "/d/絵";
}

// No folder is opened and none of the files exist, so the answer depends only on the two
// arguments.
void FileDialogModelTest::suffix()
{
    QFETCH(QString, path);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    FileDialogModel model;
    QCOMPARE(model.withSuffix(QUrl::fromLocalFile(path), suffix), QUrl::fromLocalFile(expected));
}

// The rows fix the order of choice: the document's folder, then the remembered one, then the
// pictures folder. A folder that no longer exists is passed over for the next in line.
void FileDialogModelTest::startFolder_data()
{
    QTest::addColumn<QString>("document"); // "" none, "here" a file in an existing folder, "gone" in a missing one
    QTest::addColumn<QString>("remembered"); // "" nothing, "kept" an existing folder, "gone" a deleted one
    QTest::addColumn<QString>("expected");   // "document", "remembered" or "pictures"

    QTest::newRow("the document's folder first") << "here" << "kept" << "document";
    QTest::newRow("no document: the last folder") << "" << "kept" << "remembered";
    QTest::newRow("document folder gone: the last folder") << "gone" << "kept" << "remembered";
    QTest::newRow("nothing: pictures") << "" << "" << "pictures";
    QTest::newRow("last folder deleted: pictures") << "" << "gone" << "pictures";
}

void FileDialogModelTest::startFolder()
{
    QFETCH(QString, document);
    QFETCH(QString, remembered);
    QFETCH(QString, expected);
    // Declared before the model, so it is in place when the model is built and is still there when
    // the model goes.
    TestSupport::TempEnvironment env;
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("projects"));
    QVERIFY(QDir(dir.path()).mkdir("last"));

    FileDialogModel model;
    if (!remembered.isEmpty()) {
        QVERIFY(QDir(dir.path()).mkdir("deleted"));
        // Given the URL of a file, the model keeps the folder around it, which is why the expected
        // answer is "last" and not "last/out.png".
        model.rememberFolder(QUrl::fromLocalFile(dir.filePath(remembered == "kept" ? "last/out.png" : "deleted/out.png")));
        // Deleted only after it was remembered, so the model holds a folder that existed then and
        // has to notice at the next start that it is gone.
        if (remembered == "gone")
            QVERIFY(QDir(dir.filePath("deleted")).removeRecursively());
    }
    // The folder "moved" is never made, which gives a document whose folder is missing. In
    // "projects" only the folder exists, not the file, and that is enough.
    const QString documentPath = document == "here" ? dir.filePath("projects/作品.kelx")
                                 : document == "gone" ? dir.filePath("moved/作品.kelx")
                                                      : QString();
    const QUrl want = expected == "document" ? QUrl::fromLocalFile(dir.filePath("projects"))
                      : expected == "remembered" ? QUrl::fromLocalFile(dir.filePath("last"))
                                                 : model.picturesFolder();
    QCOMPARE(model.startFolder(documentPath), want);
    // The pictures folder is the last resort, so it has to exist even when nothing else does.
    QVERIFY(model.isFolder(model.picturesFolder()));
}

QTEST_MAIN(FileDialogModelTest)
#include "tst_filedialogmodel.moc"

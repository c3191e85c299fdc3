#include "document/document.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;

class RecoveryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }
    void writesCopyAndRecordOncePerRevision();
    void cleanOrBusyDocumentWritesNothing();
    void noRecoveryFolder();
    void saveRemovesTheCopy();
    void openAfterEditing();

private:
    static QString copyOf(const Document &doc) { return doc.recoveryFolder() + "/" + doc.currentRecoveryId() + ".kelx"; }
    static QString recordOf(const Document &doc) { return doc.recoveryFolder() + "/" + doc.currentRecoveryId() + ".json"; }
    TestSupport::TempEnvironment m_env;
};

void RecoveryTest::writesCopyAndRecordOncePerRevision()
{
    Document doc;
    doc.newDocument(40, 30, Qt::green);
    QVERIFY(!doc.addLayer("上").isEmpty());
    QVERIFY(doc.isDirty());
    QVERIFY(doc.autosave());
    QVERIFY(QFile::exists(copyOf(doc)));

    QFile record(recordOf(doc));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(record.readAll()).object();
    QCOMPARE(object.value("original").toString(), QString());
    QCOMPARE(object.value("title").toString(), QStringLiteral("無題"));
    const QString updated = object.value("updated").toString();
    QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)").match(updated).hasMatch(),
             qPrintable(updated));

    // The copy is a complete project of the unsaved work.
    Document reader;
    QString error;
    QVERIFY2(reader.readProjectPackage(copyOf(doc), &error), qPrintable(error));
    QCOMPARE(reader.layerCount(), 2);
    QCOMPARE(reader.canvasSize(), QSize(40, 30));

    // Nothing new to write at the same revision.
    QVERIFY(QFile::remove(copyOf(doc)));
    QVERIFY(doc.autosave());
    QVERIFY(!QFile::exists(copyOf(doc)));
    doc.addLayer("もう一枚");
    QVERIFY(doc.autosave());
    QVERIFY(QFile::exists(copyOf(doc)));
}

void RecoveryTest::cleanOrBusyDocumentWritesNothing()
{
    Document doc;
    QVERIFY(doc.autosave()); // clean
    QVERIFY(!QFile::exists(copyOf(doc)));
    doc.addLayer();
    doc.beginCompound("まとめて");
    QVERIFY(doc.autosave()); // a compound step is open
    QVERIFY(!QFile::exists(copyOf(doc)));
    doc.endCompound();
    QVERIFY(doc.autosave());
    QVERIFY(QFile::exists(copyOf(doc)));
}

void RecoveryTest::noRecoveryFolder()
{
    Document doc;
    doc.addLayer();
    DocumentTestAccess::recoveryDir(doc).clear();
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.autosave());
    QCOMPARE(notices.last().first().toString(),
             QStringLiteral("自動復旧の保存場所を確保できません。手動で保存してください。"));
    // A failure keeps saying so on the next tick.
    QVERIFY(!doc.autosave());
    QCOMPARE(notices.size(), 2);
}

void RecoveryTest::saveRemovesTheCopy()
{
    QTemporaryDir dir;
    Document doc;
    doc.addLayer();
    QVERIFY(doc.autosave());
    QVERIFY(QFile::exists(copyOf(doc)));
    QVERIFY(doc.save(QUrl::fromLocalFile(dir.filePath("作品.kelx"))));
    QVERIFY(!QFile::exists(copyOf(doc)));
    QVERIFY(!QFile::exists(recordOf(doc)));
    QVERIFY(!doc.isDirty());
}

void RecoveryTest::openAfterEditing()
{
    // Unsaved work is written to the recovery folder before open replaces it, so opening another
    // project after an edit goes ahead.
    QTemporaryDir dir;
    const QString other = dir.filePath("other.kelx");
    {
        Document writer;
        writer.newDocument(12, 10);
        QVERIFY(writer.save(QUrl::fromLocalFile(other)));
    }
    Document doc;
    doc.addLayer();
    const QString unsaved = copyOf(doc);
    QVERIFY(doc.open(QUrl::fromLocalFile(other)));
    QCOMPARE(doc.canvasSize(), QSize(12, 10));
    QVERIFY(QFile::exists(unsaved));
}

QTEST_MAIN(RecoveryTest)
#include "tst_recovery.moc"

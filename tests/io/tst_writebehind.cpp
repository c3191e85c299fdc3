// The save file device that starts the disk's write-out while a file is written: every byte
// arrives where it was written, in pieces of any size and after seeks back, and a failed write of
// the file is reported as one.
#include "io/writebehind.h"
#include "support/randombytes.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

using Canvas::WriteBehindDevice;

class WriteBehindTest : public QObject {
    Q_OBJECT

private slots:
    void piecesArriveWhole_data();
    void piecesArriveWhole();
    void seekBackOverwrites();
    void failedWriteIsReported();
};

void WriteBehindTest::piecesArriveWhole_data()
{
    constexpr qint64 step = WriteBehindDevice::kStep;
    QTest::addColumn<QList<qint64>>("pieces");
    QTest::newRow("small pieces") << QList<qint64>{1, 100, 4096, 65536};
    QTest::newRow("pieces of a step") << QList<qint64>{step, step, step};
    QTest::newRow("pieces across the steps") << QList<qint64>{step - 1, 2, step - 1, 1 << 20, 3};
    QTest::newRow("one piece of several steps") << QList<qint64>{2 * step + 12345};
    QTest::newRow("1 MiB pieces, as the archive writer makes them")
        << QList<qint64>(qsizetype(3 * step / (1 << 20)) + 1, qint64(1) << 20);
}

void WriteBehindTest::piecesArriveWhole()
{
    QFETCH(QList<qint64>, pieces);
    qint64 total = 0;
    for (qint64 piece : std::as_const(pieces))
        total += piece;
    const QByteArray bytes = TestSupport::randomBytes(qsizetype(total), 3);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    WriteBehindDevice device(&file);
    QVERIFY(device.open(QIODevice::WriteOnly));
    qint64 at = 0;
    for (qint64 piece : std::as_const(pieces)) {
        QCOMPARE(device.write(bytes.constData() + at, piece), piece);
        at += piece;
        QCOMPARE(device.pos(), at);
    }
    device.close(); // leaves the save file open, as with every borrowed device
    QVERIFY(file.isOpen());
    QVERIFY(file.commit());

    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray back = written.readAll();
    QCOMPARE(back.size(), bytes.size());
    QVERIFY(back == bytes);
}

// The library writer's way: data first, then back to patch a header, then on at the end.
void WriteBehindTest::seekBackOverwrites()
{
    constexpr qint64 step = WriteBehindDevice::kStep;
    QByteArray bytes = TestSupport::randomBytes(qsizetype(3 * step), 4);
    const QByteArray patch = TestSupport::randomBytes(64, 5);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    WriteBehindDevice device(&file);
    QVERIFY(device.open(QIODevice::WriteOnly));
    QCOMPARE(device.write(bytes.left(qsizetype(2 * step))), 2 * step);
    QVERIFY(device.seek(10));
    QCOMPARE(device.write(patch), patch.size());
    QVERIFY(device.seek(2 * step));
    QCOMPARE(device.write(bytes.mid(qsizetype(2 * step))), step);
    QVERIFY(file.commit());

    bytes.replace(10, patch.size(), patch);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll() == bytes);
}

void WriteBehindTest::failedWriteIsReported()
{
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly))
        QSKIP("no /dev/full here");
    WriteBehindDevice device(&full);
    QVERIFY(device.open(QIODevice::WriteOnly));
    const QByteArray bytes(qsizetype(WriteBehindDevice::kStep + 1), 'x');
    QVERIFY(device.write(bytes) != bytes.size());
    QVERIFY(!device.errorString().isEmpty());
}

QTEST_GUILESS_MAIN(WriteBehindTest)
#include "tst_writebehind.moc"

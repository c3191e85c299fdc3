#include "io/lockfiles.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <thread>

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Writes a lock file by hand, last modified ageSeconds ago.
bool plantLock(const QString &path, const QByteArray &content, int ageSeconds)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        return false;
    return file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class LockFilesTest : public QObject {
    Q_OBJECT

private slots:
    void takesOnlyLocksOfEndedOwners_data();
    void takesOnlyLocksOfEndedOwners();
};

void LockFilesTest::takesOnlyLocksOfEndedOwners_data()
{
    // What lies at the lock's place, how long ago it was written, whether some process holds it
    // open under a file lock, whether a live process holds QLockFile's ".rmlock" beside it (as a
    // killed remover's lock whose id came round again looks), and whether the lock is taken.
    // "(none)": no file at all; "OWN": names this process; "THREAD": names this program and the id
    // of one of its threads other than the main one
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("heldOpen");
    QTest::addColumn<bool>("rmlockHeld");
    QTest::addColumn<bool>("taken");
    QTest::newRow("no lock file") << "(none)" << 0 << false << false << true;
    // 4194305 lies above the largest pid Linux hands out: that process never runs.
    QTest::newRow("a process that no longer runs") << "4194305\nMimbrelCanvas\n\n" << 0 << false << false << true;
    QTest::newRow("a running process, written long ago") << "OWN" << 3600 << false << false << false;
    QTest::newRow("an id that is now a thread of a running process") << "THREAD" << 0 << false << false << true;
    QTest::newRow("an id that is now a thread, held open by a live process") << "THREAD" << 0 << true << false << false;
    QTest::newRow("no owner, old") << "" << 60 << false << false << true;
    QTest::newRow("no owner, text, old") << "not a lock\n" << 60 << false << false << true;
    QTest::newRow("no owner, just written") << "" << 0 << false << false << false;
    QTest::newRow("no owner, old, held open by a live process") << "" << 60 << true << false << false;
    QTest::newRow("no owner, modified in the future") << "" << -60 << false << false << true;
    QTest::newRow("a process that no longer runs, remover's lock held")
        << "4194305\nMimbrelCanvas\n\n" << 0 << false << true << true;
    QTest::newRow("a running process, remover's lock held") << "OWN" << 0 << false << true << false;
}

void LockFilesTest::takesOnlyLocksOfEndedOwners()
{
    QFETCH(QString, content);
    QFETCH(int, ageSeconds);
    QFETCH(bool, heldOpen);
    QFETCH(bool, rmlockHeld);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("作品.kelx.keldane-lock"));
    // A thread that lives until the end of the row.
    std::promise<void> finish;
    std::promise<qint64> started;
    std::thread thread;
    const auto endThread = qScopeGuard([&] {
        if (thread.joinable()) {
            finish.set_value();
            thread.join();
        }
    });
    QByteArray planted;
    if (content == QLatin1String("OWN") || content == QLatin1String("THREAD")) {
        qint64 id = QCoreApplication::applicationPid();
        if (content == QLatin1String("THREAD")) {
            thread = std::thread([&finish, &started] {
                started.set_value(qint64(::syscall(SYS_gettid)));
                finish.get_future().wait();
            });
            id = started.get_future().get();
        }
        const QString program = QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1);
        planted = QByteArray::number(id) + '\n' + program.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
    } else if (content != QLatin1String("(none)")) {
        planted = content.toUtf8();
    }
    if (content != QLatin1String("(none)"))
        QVERIFY(plantLock(path, planted, ageSeconds));
    QFile holder(path);
    if (heldOpen) {
        QVERIFY(holder.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);
    }

    QLockFile remover(path + QStringLiteral(".rmlock"));
    if (rmlockHeld)
        QVERIFY(remover.tryLock(0));

    QLockFile lock(path);
    QCOMPARE(Canvas::tryTakeLock(lock, path), taken);
    QCOMPARE(lock.isLocked(), taken);
    QCOMPARE(lock.staleLockTime(), 0);
    if (taken) {
        // The file now names this process.
        QLockFile reader(path);
        qint64 pid = 0;
        QString host, application;
        QVERIFY(reader.getLockInfo(&pid, &host, &application));
        QCOMPARE(pid, QCoreApplication::applicationPid());
    } else {
        QCOMPARE(bytesOf(path), planted);
    }
}

QTEST_GUILESS_MAIN(LockFilesTest)
#include "tst_lockfiles.moc"

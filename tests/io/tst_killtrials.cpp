// SIGKILL trials of save and autosave. The test program runs itself as a writer (the helper mode
// "--write-loop"): a document of three noisy 1024 x 1024 layers in which every step changes one
// layer, stamps the step number and the run's seed into its pixels, and then alternately saves the
// one project through the whole guard (lock, baseline, history copy) and autosaves, printing each
// completed write. The test starts writers again and again, kills each after a seeded random delay
// spread over its writes, and checks what the dead run left: the project holds the last reported
// save or the one being written, never a mixture; every save-history version verifies and opens; a
// fresh document lists the run's newest recovery copy, which holds the last autosaved step or the
// next; nothing that a listing or an open could take for a project is damaged; and the next writer
// takes over the dead run's project lock and saves.
//
// KELDANE_KILL_TRIALS (default 200) sets the number of trials, KELDANE_KILL_SECONDS (default 60)
// bounds the time the lanes may start new trials in, KELDANE_KILL_SEED the first seed. A long run by
// hand also needs Qt Test's own limit raised, for example QTEST_FUNCTION_TIMEOUT=7200000.
#include "document/document.h"
#include "io/lockfiles.h"
#include "io/projectsafety.h"
#include "io/recovery.h"
#include "io/savefileleftovers.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLockFile>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

using Canvas::Document;

namespace {

constexpr int kSide = 1024;
constexpr int kLayers = 3;
constexpr int kLanes = 4;

// ---------------------------------------------------------------- the pictures

QString layerId(int index)
{
    return QStringLiteral("layer%1").arg(index);
}

// Which layer step s changes, and the last step up to n that changed layer k (0: the first picture).
int layerOfStep(int step)
{
    return step % kLayers;
}

int lastChange(int layer, int step)
{
    for (int s = step; s >= 1; --s)
        if (layerOfStep(s) == layer)
            return s;
    return 0;
}

// Grain over a gradient, different for every run, layer and step; the first three pixels carry the
// step, the run's seed and the layer.
QImage stampedLayer(quint32 seed, int layer, int step)
{
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(seed * 2654435761u ^ quint32(step) * 40503u ^ quint32(layer) << 28);
    QList<quint32> grain(kSide);
    for (int y = 0; y < kSide; ++y) {
        random.fillRange(grain.data(), grain.size());
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const quint32 base = quint32((y >> 2) << 16 | (layer * 70) << 8);
        for (int x = 0; x < kSide; ++x)
            row[x] = 0xff000000u | ((base + quint32(x >> 2)) & 0xe0e0e0u) | (grain[x] & 0x1f1f1fu);
    }
    auto *first = reinterpret_cast<QRgb *>(image.scanLine(0));
    first[0] = 0xff000000u | (quint32(step) & 0xffffffu);
    first[1] = 0xff000000u | (seed & 0xffffffu);
    first[2] = 0xff000000u | quint32(layer);
    return image;
}

// ---------------------------------------------------------------- the writer

int writeLoop(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    const QString project = QString::fromLocal8Bit(argv[2]);
    const quint32 seed = QByteArray(argv[3]).toUInt();

    Document document;
    QString lastNotice;
    QObject::connect(&document, &Document::notice, [&lastNotice](const QString &text) { lastNotice = text; });
    document.newDocument(kSide, kSide, Qt::white);
    QList<Canvas::Layer> layers;
    for (int k = 0; k < kLayers; ++k) {
        Canvas::Layer layer;
        layer.id = layerId(k);
        layer.name = QStringLiteral("ノイズ %1").arg(k + 1);
        layer.image = stampedLayer(seed & 0xffffffu, k, 0);
        layers.append(layer);
    }
    Canvas::DocumentTestAccess::layers(document) = layers;
    Canvas::DocumentTestAccess::activeId(document) = layers.last().id;
    document.markChanged(true, QRect());

    std::printf("ready %s\n", qPrintable(document.recoveryFolder()));
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    for (int step = 1;; ++step) {
        Canvas::Layer &layer = Canvas::DocumentTestAccess::layers(document)[layerOfStep(step)];
        layer.image = stampedLayer(seed & 0xffffffu, layerOfStep(step), step);
        document.bumpVersion(layer);
        document.markChanged(false, QRect(0, 0, kSide, kSide));
        const bool saving = step % 2 == 1;
        const bool written = saving ? document.save(QUrl::fromLocalFile(project)) : document.autosave();
        if (!written) {
            std::printf("failed %d %s\n", step, qPrintable(lastNotice));
            std::fflush(stdout);
            return 3;
        }
        std::printf("%s %d %lld\n", saving ? "saved" : "autosaved", step, clock.elapsed());
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------- checking what a run left

struct State {
    bool valid = false;
    quint32 seed = 0;
    int step = -1;
    bool operator==(const State &other) const
    {
        return valid == other.valid && (!valid || (seed == other.seed && step == other.step));
    }
};

QString describe(const State &state)
{
    return state.valid ? QStringLiteral("step %1 of run %2").arg(state.step).arg(state.seed) : QStringLiteral("none");
}

// Reads a project file and checks that it is one whole step of one run: every layer as that step
// left it, pixel for pixel. Sets *error otherwise.
State readState(Document &reader, const QString &path, QString *error)
{
    QString reason;
    if (!reader.readProjectPackage(path, &reason)) {
        *error = path + QStringLiteral(": does not open: ") + reason;
        return State();
    }
    const QList<Canvas::Layer> &layers = reader.layerList();
    if (layers.size() != kLayers) {
        *error = path + QStringLiteral(": %1 layers").arg(layers.size());
        return State();
    }
    State state;
    int steps[kLayers];
    for (int k = 0; k < kLayers; ++k) {
        const QImage &image = layers.at(k).image;
        if (layers.at(k).id != layerId(k) || image.size() != QSize(kSide, kSide)) {
            *error = path + QStringLiteral(": layer %1 is not the writer's").arg(k);
            return State();
        }
        const auto *first = reinterpret_cast<const QRgb *>(image.constScanLine(0));
        steps[k] = int(first[0] & 0xffffffu);
        const quint32 seed = first[1] & 0xffffffu;
        if (k > 0 && seed != state.seed) {
            *error = path + QStringLiteral(": layers of two runs");
            return State();
        }
        state.seed = seed;
        state.step = std::max(state.step, steps[k]);
    }
    for (int k = 0; k < kLayers; ++k) {
        if (steps[k] != lastChange(k, state.step)) {
            *error = path + QStringLiteral(": a mixture of steps (%1, %2, %3)").arg(steps[0]).arg(steps[1]).arg(steps[2]);
            return State();
        }
        if (layers.at(k).image != stampedLayer(state.seed, k, steps[k])) {
            *error = path + QStringLiteral(": layer %1 differs from step %2").arg(k).arg(steps[k]);
            return State();
        }
    }
    state.valid = true;
    return state;
}

// What a lane counts and what went wrong in it.
struct LaneReport {
    int trials = 0;
    int killedInSave = 0;     // the step being written when the kill came was a save
    int killedInAutosave = 0; // ... an autosave
    int saveCompletedUnreported = 0;
    int autosaveCompletedUnreported = 0;
    int copiesListed = 0;
    int copiesWithoutRecord = 0;
    int lockTakeovers = 0;
    int leftovers = 0;
    int historyVersionsChecked = 0;
    int locksOfReusedPids = 0; // a dead writer's lock whose pid another process of the program got
    QStringList reusedBy;      // ... and what that process was
    int ownerlessLocks = 0;    // a project lock the kill left without its writer's name
    QStringList failures;
};

// Shared by the lanes: the recovery root is read by one lane at a time (a fresh document's
// listing locks the folders it reads, which would hide them from a second listing running at the
// same moment), and the recovery folders and process ids of writers that are still running.
struct Shared {
    QMutex recoveryRoot;
    QMutex liveLock;
    QSet<QString> liveFolders;
    QSet<qint64> livePids; // from the start of a writer until it has been reaped
    std::atomic<bool> stop{false};
};

// What /proc says of a process or thread: its name, state, thread group and parent.
QString describeProcess(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 (gone)").arg(pid);
    QStringList fields;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Name:") || line.startsWith("State:") || line.startsWith("Tgid:") || line.startsWith("PPid:"))
            fields.append(QString::fromUtf8(line.simplified()));
    return QStringLiteral("%1 (%2)").arg(pid).arg(fields.join(QStringLiteral(", ")));
}

// The program whose file the process or thread with this id runs, by file name; empty when the id
// is free.
QString programOf(qint64 pid)
{
    QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (target.endsWith(QStringLiteral(" (deleted)")))
        target.chop(10);
    return QFileInfo(target).fileName();
}

// A lock file tells a dead owner by its process id and program name. Process ids come round again
// (on a busy machine with a small pid_max within minutes), and a killed writer's id may go to
// another process of the same program (a writer of another lane, say): the dead writer's lock then
// counts as held until that process ends, just as it would for any copy of the program that takes
// over the id. True when the lock at lockPath names a process other than ownPid that runs this
// program (*who then describes it) and that process has gone within two minutes.
bool waitIfLockPidReused(Shared &shared, const QString &lockPath, qint64 ownPid, QString *who)
{
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString host, application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid == ownPid || programOf(pid) != application)
        return false;
    {
        QMutexLocker live(&shared.liveLock);
        *who = describeProcess(pid) + (shared.livePids.contains(pid) ? QStringLiteral(", a writer of this test") : QString());
    }
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired() && programOf(pid) == application)
        QThread::msleep(20);
    return programOf(pid) != application; // a lock that stays held is the caller's failure
}

// True when the lock at lockPath names no owner (a writer killed while making it); it returns once
// the file is old enough to be taken over.
bool waitIfLockOwnerless(const QString &lockPath)
{
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString host, application;
    if (!QFileInfo(lockPath).isFile() || lock.getLockInfo(&pid, &host, &application))
        return false;
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()
           && QFileInfo(lockPath).lastModified().msecsTo(QDateTime::currentDateTime()) < Canvas::kOwnerlessLockAgeMs + 100)
        QThread::msleep(50);
    return true;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

struct Lane {
    int index = 0;
    QString project;
    QString program;
    quint32 firstSeed = 0;
    int trials = 0;
    qint64 budgetMs = 0;
    QElapsedTimer *clock = nullptr;
    Shared *shared = nullptr;
    LaneReport report;
    std::unique_ptr<Document> reader; // one per lane, made on the lane's thread
    State projectState;               // what the project held after the last trial
    QSet<QString> opened; // history copies already checked (they are named by their digest)
    QStringList leftovers; // what interrupted saves left after the last kill

    void fail(const QString &text) { report.failures.append(QStringLiteral("lane %1: ").arg(index) + text); }

    void run();
    void trial(int number, double *writeMs);
};

struct Line {
    QString kind;
    int step = 0;
    qint64 ms = 0;
};

QList<Line> parse(const QByteArray &output)
{
    QList<Line> lines;
    for (const QByteArray &text : output.split('\n')) {
        const QList<QByteArray> parts = text.trimmed().split(' ');
        if (parts.size() >= 2 && (parts[0] == "saved" || parts[0] == "autosaved" || parts[0] == "failed"))
            lines.append({QString::fromLatin1(parts[0]), parts[1].toInt(), parts.size() > 2 ? parts[2].toLongLong() : 0});
    }
    return lines;
}

void Lane::run()
{
    double writeMs = 300; // a first guess, replaced by what the writers report
    reader = std::make_unique<Document>();
    for (int number = 0; number < trials; ++number) {
        if (shared->stop || clock->elapsed() > budgetMs || report.failures.size() > 5)
            break;
        trial(number, &writeMs);
        ++report.trials;
    }
    reader.reset();
}

void Lane::trial(int number, double *writeMs)
{
    const quint32 seed = (firstSeed + quint32(index) * 100003u + quint32(number) * 7919u) & 0xffffffu;
    const State before = projectState;
    const bool deadLockLeft = QFileInfo::exists(Canvas::canonicalPath(project) + QStringLiteral(".keldane-lock"));

    QProcess writer;
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    // The data folder (and with it the recovery root) is shared; the history tile sessions of a
    // lane's writers stay in a cache folder of the lane's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QFileInfo(project).absolutePath() + QStringLiteral("/cache"));
    writer.setProcessEnvironment(environment);
    writer.start(program, {QStringLiteral("--write-loop"), project, QString::number(seed)});
    if (!writer.waitForStarted(20000)) {
        fail(QStringLiteral("the writer did not start"));
        return;
    }
    const qint64 pid = writer.processId();
    {
        QMutexLocker live(&shared->liveLock);
        shared->livePids.insert(pid);
    }
    const auto reaped = [this, pid] {
        QMutexLocker live(&shared->liveLock);
        shared->livePids.remove(pid);
    };
    QByteArray output;
    while (!output.contains('\n') && writer.waitForReadyRead(30000))
        output += writer.readAllStandardOutput();
    if (!output.startsWith("ready ")) {
        fail(QStringLiteral("the writer did not get ready: ") + QString::fromLocal8Bit(writer.readAllStandardError()));
        writer.kill();
        writer.waitForFinished();
        reaped();
        return;
    }
    const QString folder = QString::fromLocal8Bit(output.mid(6, output.indexOf('\n') - 6));
    {
        QMutexLocker live(&shared->liveLock);
        shared->liveFolders.insert(folder);
    }

    // Somewhere among the first four writes, or between them.
    QRandomGenerator random(seed);
    const int delay = int(random.generateDouble() * 4.0 * *writeMs);
    QThread::msleep(ulong(delay));
    {
        QMutexLocker live(&shared->liveLock);
        shared->liveFolders.remove(folder);
    }
    writer.kill();
    writer.waitForFinished(30000);
    output += writer.readAllStandardOutput();
    if (writer.state() == QProcess::NotRunning)
        reaped();

    const QList<Line> lines = parse(output);
    int saved = 0, autosaved = 0, last = 0;
    for (const Line &line : lines) {
        if (line.kind == QLatin1String("failed")) {
            // The first save could not take the project's lock: the dead writer's id now belongs
            // to a live process of the program. The next trial takes the lock over once that
            // process is gone.
            QString who;
            if (line.step == 1 && deadLockLeft
                && waitIfLockPidReused(*shared, Canvas::canonicalPath(project) + QStringLiteral(".keldane-lock"), pid, &who)) {
                ++report.locksOfReusedPids;
                report.reusedBy.append(who);
                return;
            }
            // Or the kill came between the lock file's making and the writing of its owner's
            // name: it is taken over once it is old enough.
            if (line.step == 1 && deadLockLeft && waitIfLockOwnerless(Canvas::canonicalPath(project) + QStringLiteral(".keldane-lock"))) {
                ++report.ownerlessLocks;
                return;
            }
            const QString lockPath = Canvas::canonicalPath(project) + QStringLiteral(".keldane-lock");
            const QByteArray lockBytes = fileBytes(lockPath);
            fail(QStringLiteral("trial %1: a write failed: %2\nproject lock: \"%3\", its id: %4")
                     .arg(number)
                     .arg(QString::fromLocal8Bit(output), QString::fromUtf8(lockBytes),
                          describeProcess(lockBytes.split('\n').value(0).toLongLong())));
            return;
        }
        (line.kind == QLatin1String("saved") ? saved : autosaved) = line.step;
        last = line.step;
    }
    // How long one write takes here and now, from what the writers report.
    if (!lines.isEmpty())
        *writeMs = 0.6 * *writeMs + 0.4 * double(lines.last().ms) / double(lines.last().step);
    else if (delay > *writeMs)
        *writeMs = 0.6 * *writeMs + 0.4 * delay;
    const int next = last + 1; // the step being written when the kill came
    if (qEnvironmentVariableIsSet("KELDANE_KILL_VERBOSE"))
        qInfo("lane %d trial %d: delay %d ms, write %.0f ms, last saved %d, last autosaved %d", index, number, delay,
              *writeMs, saved, autosaved);
    const bool nextIsSave = next % 2 == 1;
    (nextIsSave ? report.killedInSave : report.killedInAutosave) += 1;
    if (deadLockLeft && saved > 0)
        ++report.lockTakeovers;

    // The project: the last reported save of this run, or the save being written, or - when this
    // run saved nothing - what it was before.
    QString error;
    const State project = QFileInfo::exists(this->project) ? readState(*reader, this->project, &error) : State();
    if (!error.isEmpty()) {
        fail(QStringLiteral("trial %1: %2").arg(number).arg(error));
        return;
    }
    const State reportedSave = saved > 0 ? State{true, seed, saved} : before;
    const State writtenSave{true, seed, next};
    if (!(project == reportedSave) && !(nextIsSave && project == writtenSave)) {
        fail(QStringLiteral("trial %1: the project holds %2, expected %3%4")
                 .arg(number)
                 .arg(describe(project), describe(reportedSave),
                      nextIsSave ? QStringLiteral(" or ") + describe(writtenSave) : QString()));
        return;
    }
    if (nextIsSave && project == writtenSave)
        ++report.saveCompletedUnreported;
    projectState = project;
    opened.insert(QFileInfo(this->project).absoluteFilePath());

    // The save history: every listed version verifies and opens (each is checked once; all but the
    // newest two go afterwards to keep the folder small).
    const QVariantList versions = Mimbrel::ProjectSafety::versionsOf(this->project);
    for (const QVariant &item : versions) {
        const QVariantMap version = item.toMap();
        const QString path = version.value(QStringLiteral("path")).toString();
        if (opened.contains(QFileInfo(path).absoluteFilePath()))
            continue;
        opened.insert(QFileInfo(path).absoluteFilePath());
        if (Mimbrel::fileSha256(path) != version.value(QStringLiteral("sha256")).toString().toLatin1()) {
            fail(QStringLiteral("trial %1: history version %2 does not verify").arg(number).arg(path));
            return;
        }
        QString versionError;
        readState(*reader, path, &versionError);
        if (!versionError.isEmpty()) {
            fail(QStringLiteral("trial %1: history: %2").arg(number).arg(versionError));
            return;
        }
        ++report.historyVersionsChecked;
    }
    for (qsizetype i = 2; i < versions.size(); ++i) {
        const QString path = versions.at(i).toMap().value(QStringLiteral("path")).toString();
        QFile::remove(path + QStringLiteral(".json"));
        QFile::remove(path);
    }

    // What an interrupted save left beside the project went when the next writer took the lock.
    if (saved > 0)
        for (const QString &path : std::as_const(leftovers))
            if (QFileInfo::exists(path))
                fail(QStringLiteral("trial %1: the leftover %2 is still there").arg(number).arg(path));
    leftovers.clear();

    // Nothing beside the project that a listing or an open would take for a project is damaged,
    // and whatever an interrupted save left is counted.
    const QFileInfo projectInfo(this->project);
    for (const QString &where : {projectInfo.absolutePath(), this->project + QStringLiteral(".keldane-history"), folder}) {
        const QFileInfoList files = QDir(where).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &file : files) {
            // Only what a save file of ours left: projects, copies and records (a lock file's
            // ".rmlock", left by a kill during a take-over, has the same shape and is QLockFile's).
            const QString target = Canvas::saveFileLeftoverTarget(file.fileName());
            if (target.endsWith(QStringLiteral(".kelx")) || target.endsWith(QStringLiteral(".json"))) {
                ++report.leftovers;
                leftovers.append(file.absoluteFilePath());
            }
            if (file.fileName().endsWith(QStringLiteral(".kelx"), Qt::CaseInsensitive)
                && !opened.contains(file.absoluteFilePath())) {
                QString openError;
                if (!reader->readProjectPackage(file.filePath(), &openError))
                    fail(QStringLiteral("trial %1: %2 does not open: %3").arg(number).arg(file.filePath(), openError));
            }
        }
    }

    // The recovery copy, as a fresh document lists it.
    QMutexLocker rootLock(&shared->recoveryRoot);
    Document fresh;
    QVariantList entries = fresh.recoveries();
    // Hidden while another lane's live writer carries the dead writer's id (see above); listed
    // once that writer is gone.
    QString who;
    if (waitIfLockPidReused(*shared, folder + QStringLiteral("/session.lock"), pid, &who)) {
        ++report.locksOfReusedPids;
        report.reusedBy.append(who);
        entries = fresh.recoveries();
    }
    QVariantMap entry;
    {
        QMutexLocker live(&shared->liveLock);
        for (const QVariant &item : entries) {
            const QString file = item.toMap().value(QStringLiteral("file")).toString();
            const QString owner = QFileInfo(file).absolutePath();
            if (shared->liveFolders.contains(owner))
                fail(QStringLiteral("trial %1: a running writer's copy is listed: %2").arg(number).arg(file));
            if (owner == QFileInfo(folder).absoluteFilePath()) {
                if (!entry.isEmpty())
                    fail(QStringLiteral("trial %1: two copies of one tab").arg(number));
                entry = item.toMap();
            }
        }
    }
    const bool lastWasAutosave = autosaved > saved;
    const State reportedCopy{true, seed, autosaved};
    const State writtenCopy{true, seed, next};
    if (entry.isEmpty()) {
        // No copy: the last write was a save (which deletes it), or the save being written got that
        // far before the kill.
        if (lastWasAutosave && !(nextIsSave && project == writtenSave))
            fail(QStringLiteral("trial %1: the copy of step %2 is not listed").arg(number).arg(autosaved));
    } else {
        ++report.copiesListed;
        const QString file = entry.value(QStringLiteral("file")).toString();
        if (!entry.contains(QStringLiteral("title")))
            ++report.copiesWithoutRecord;
        QString copyError;
        const State copy = readState(*reader, file, &copyError);
        if (!copyError.isEmpty()) {
            fail(QStringLiteral("trial %1: %2").arg(number).arg(copyError));
        } else if (!(lastWasAutosave && copy == reportedCopy) && !(!nextIsSave && copy == writtenCopy)) {
            fail(QStringLiteral("trial %1: the copy holds %2, last autosave %3").arg(number).arg(describe(copy)).arg(autosaved));
        } else if (!nextIsSave && copy == writtenCopy) {
            ++report.autosaveCompletedUnreported;
        }
    }
    // Reading the dead run's folder tidied it.
    for (const QString &path : std::as_const(leftovers))
        if (path.startsWith(QFileInfo(folder).absoluteFilePath() + QLatin1Char('/')) && QFileInfo::exists(path))
            fail(QStringLiteral("trial %1: the listing left %2").arg(number).arg(path));
    // The user discards the copy; the next run starts from an empty root.
    QDir(folder).removeRecursively();
}

} // namespace

class KillTrialsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }
    void killedWritesLeaveWholeFiles();

private:
    TestSupport::TempEnvironment m_env;
};

void KillTrialsTest::killedWritesLeaveWholeFiles()
{
    const int trials = qEnvironmentVariableIsSet("KELDANE_KILL_TRIALS") ? qEnvironmentVariableIntValue("KELDANE_KILL_TRIALS") : 200;
    const qint64 budget =
        1000 * (qEnvironmentVariableIsSet("KELDANE_KILL_SECONDS") ? qEnvironmentVariableIntValue("KELDANE_KILL_SECONDS") : 60);
    const quint32 firstSeed = qEnvironmentVariableIsSet("KELDANE_KILL_SEED") ? quint32(qEnvironmentVariableIntValue("KELDANE_KILL_SEED")) : 39u;

    QTemporaryDir projects;
    Shared shared;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Lane>> lanes;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kLanes; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->index = i;
        QDir().mkpath(projects.filePath(QString::number(i)));
        lane->project = projects.filePath(QStringLiteral("%1/作品.kelx").arg(i));
        lane->program = QCoreApplication::applicationFilePath();
        lane->firstSeed = firstSeed;
        lane->trials = trials / kLanes + (i < trials % kLanes ? 1 : 0);
        lane->budgetMs = budget;
        lane->clock = &clock;
        lane->shared = &shared;
        threads.emplace_back(QThread::create([l = lane.get()] { l->run(); }));
        lanes.push_back(std::move(lane));
    }
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait());

    LaneReport total;
    for (const auto &lane : lanes) {
        const LaneReport &r = lane->report;
        total.trials += r.trials;
        total.killedInSave += r.killedInSave;
        total.killedInAutosave += r.killedInAutosave;
        total.saveCompletedUnreported += r.saveCompletedUnreported;
        total.autosaveCompletedUnreported += r.autosaveCompletedUnreported;
        total.copiesListed += r.copiesListed;
        total.copiesWithoutRecord += r.copiesWithoutRecord;
        total.lockTakeovers += r.lockTakeovers;
        total.leftovers += r.leftovers;
        total.historyVersionsChecked += r.historyVersionsChecked;
        total.locksOfReusedPids += r.locksOfReusedPids;
        total.reusedBy += r.reusedBy;
        total.ownerlessLocks += r.ownerlessLocks;
        total.failures += r.failures;
    }
    qInfo("%d of %d trials: killed in a save %d (finished unreported %d), in an autosave %d (finished unreported %d); "
          "copies listed %d (without record %d); dead project locks taken over %d; history versions checked %d; "
          "save-file leftovers seen %d; dead writers' ids carried by a live process of the program %d; "
          "project locks left without an owner and taken over %d",
          total.trials, trials, total.killedInSave, total.saveCompletedUnreported, total.killedInAutosave,
          total.autosaveCompletedUnreported, total.copiesListed, total.copiesWithoutRecord, total.lockTakeovers,
          total.historyVersionsChecked, total.leftovers, total.locksOfReusedPids,
          total.ownerlessLocks);
    for (const QString &who : std::as_const(total.reusedBy))
        qInfo("a dead writer's id was carried by %s", qPrintable(who));
    QVERIFY2(total.failures.isEmpty(), qPrintable(total.failures.join('\n')));
    if (total.trials < trials)
        qWarning("only %d of %d trials fitted into %lld s", total.trials, trials, budget / 1000);
    // The runs did reach both kinds of write and the lock take-over.
    QVERIFY(total.trials > 0);
    QVERIFY(total.killedInSave > 0 || total.trials < 10);
    QVERIFY(total.lockTakeovers > 0 || total.trials < 10);
}

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--write-loop") == 0)
        return writeLoop(argc, argv);
    QGuiApplication app(argc, argv);
    KillTrialsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killtrials.moc"

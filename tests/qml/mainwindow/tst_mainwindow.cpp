// Runs the Qt Quick tests of the main window (mainwindow.qml beside this file) against a recording
// document and stand-ins for the updater and the AI objects.
//
// The document is a real Canvas::Document, so the canvas view and the panels work on it as in the
// editor; the commands whose effects the tests look for are shadowed by methods of the same name
// that record the call (and for a few forward to the real command). QML resolves a name to the
// most derived class, so Main.qml runs unchanged against it. The tab list, the export state and
// the file path are stand-in properties the tests set.
//
// The cases sit in one file that is not named tst_*.qml: the panel tests in tests/qml scan their
// folder and every folder below it for such files.
#include "app/startup.h"
#include "app/layerthumbnails.h"
#include "document/document.h"
#include "support/filefixtures.h"
#include "support/tempenvironment.h"
#include "view/canvasview.h"

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QWindow>
#include <QFileInfo>
#include <QObject>
#include <QQmlContext>
#include <QtQml/qqml.h>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace {

const char *testFile()
{
    static const QByteArray file =
        (QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/mainwindow.qml")).toLocal8Bit();
    return file.constData();
}

QVariantList urlTexts(const QVariantList &urls)
{
    QVariantList texts;
    for (const QVariant &url : urls)
        texts.append(url.toUrl().toString());
    return texts;
}

} // namespace

#define QUICK_TEST_SOURCE_DIR testFile()
#include <QtQuickTest/quicktest.h>

// The document the window talks to, recording the commands the tests look for.
class RecordingDocument : public Canvas::Document {
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(bool exporting READ standInExporting WRITE setStandInExporting NOTIFY exportChanged)
    Q_PROPERTY(QString filePath READ standInFilePath WRITE setStandInFilePath NOTIFY fileChanged)
    Q_PROPERTY(QString linkTarget READ standInLinkTarget WRITE setStandInLinkTarget NOTIFY fileChanged)
    Q_PROPERTY(QVariantList tabs READ standInTabs NOTIFY tabsChanged)
    Q_PROPERTY(int tabIndex READ standInTabIndex NOTIFY tabsChanged)
    Q_PROPERTY(bool anyDirty READ standInAnyDirty NOTIFY tabsChanged)
    Q_PROPERTY(bool blankTab READ standInBlankTab WRITE setStandInBlankTab NOTIFY tabsChanged)
    Q_PROPERTY(bool saveResult MEMBER m_saveResult)
    Q_PROPERTY(bool hasAiMask READ standInHasAiMask WRITE setStandInHasAiMask NOTIFY standInAiMaskChanged)

public:
    QVariantList calls() const { return m_calls; }

    bool standInExporting() const { return m_exporting; }
    void setStandInExporting(bool value)
    {
        m_exporting = value;
        emit exportChanged();
    }
    QString standInFilePath() const { return m_filePath; }
    void setStandInFilePath(const QString &value)
    {
        m_filePath = value;
        emit fileChanged();
    }
    QString standInLinkTarget() const { return m_linkTarget; }
    void setStandInLinkTarget(const QString &value)
    {
        m_linkTarget = value;
        emit fileChanged();
    }
    QVariantList standInTabs() const
    {
        QVariantList list;
        for (int i = 0; i < m_tabDirty.size(); ++i)
            list.append(QVariantMap{{QStringLiteral("title"), QStringLiteral("タブ%1").arg(i + 1)},
                                    {QStringLiteral("dirty"), m_tabDirty.at(i)},
                                    {QStringLiteral("current"), i == m_tabIndex}});
        return list;
    }
    int standInTabIndex() const { return m_tabIndex; }
    bool standInAnyDirty() const { return m_tabDirty.contains(true); }
    bool standInBlankTab() const { return m_blankTab; }
    void setStandInBlankTab(bool value)
    {
        m_blankTab = value;
        emit tabsChanged();
    }

    bool standInHasAiMask() const { return m_hasAiMask; }
    void setStandInHasAiMask(bool value)
    {
        m_hasAiMask = value;
        emit standInAiMaskChanged();
    }

    // Test set-up.
    Q_INVOKABLE void clearCalls()
    {
        m_calls.clear();
        emit callsChanged();
    }
    // One tab per entry, each true when that tab has unsaved changes.
    Q_INVOKABLE void setTabs(const QVariantList &dirty, int current)
    {
        m_tabDirty.clear();
        for (const QVariant &value : dirty)
            m_tabDirty.append(value.toBool());
        m_tabIndex = current;
        emit tabsChanged();
    }
    Q_INVOKABLE void reset()
    {
        m_exporting = false;
        m_filePath.clear();
        m_linkTarget.clear();
        m_tabDirty = {false};
        m_tabIndex = 0;
        m_blankTab = true;
        m_saveResult = true;
        m_hasAiMask = false;
        Canvas::Document::newDocument(400, 300, QColor(Qt::white));
        emit exportChanged();
        emit fileChanged();
        emit tabsChanged();
        emit standInAiMaskChanged();
        clearCalls();
    }

    // Recorded commands.
    Q_INVOKABLE bool save(const QUrl &url = QUrl())
    {
        record(QStringLiteral("save"), {url.toString()});
        return m_saveResult;
    }
    Q_INVOKABLE bool openInNewTab(const QUrl &url)
    {
        record(QStringLiteral("openInNewTab"), {url.toString()});
        return true;
    }
    Q_INVOKABLE int importImages(const QVariantList &urls)
    {
        record(QStringLiteral("importImages"), {QVariant(urlTexts(urls))});
        return int(urls.size());
    }
    Q_INVOKABLE bool switchTab(int index)
    {
        record(QStringLiteral("switchTab"), {index});
        if (index < 0 || index >= m_tabDirty.size() || index == m_tabIndex)
            return false;
        m_tabIndex = index;
        emit tabsChanged();
        return true;
    }
    Q_INVOKABLE bool closeTab(int index)
    {
        record(QStringLiteral("closeTab"), {index});
        return true;
    }
    Q_INVOKABLE bool tabDirty(int index) const
    {
        return index >= 0 && index < m_tabDirty.size() && m_tabDirty.at(index);
    }
    Q_INVOKABLE void newTab(int width, int height, const QColor &background = QColor(Qt::white))
    {
        record(QStringLiteral("newTab"), {width, height, background.name(QColor::HexArgb)});
    }
    Q_INVOKABLE void newDocument(int width, int height, const QColor &background = QColor(Qt::white))
    {
        record(QStringLiteral("newDocument"), {width, height, background.name(QColor::HexArgb)});
    }
    Q_INVOKABLE bool nudge(int dx, int dy)
    {
        record(QStringLiteral("nudge"), {dx, dy});
        return true;
    }
    Q_INVOKABLE bool pathToSelection(const QString &mode = QStringLiteral("replace"))
    {
        record(QStringLiteral("pathToSelection"), {mode});
        return true;
    }
    Q_INVOKABLE bool clearSelected()
    {
        record(QStringLiteral("clearSelected"), {});
        return true;
    }
    Q_INVOKABLE void undo()
    {
        record(QStringLiteral("undo"), {});
        Canvas::Document::undo();
    }
    Q_INVOKABLE void redo()
    {
        record(QStringLiteral("redo"), {});
        Canvas::Document::redo();
    }
    Q_INVOKABLE QString addLayer(const QString &name = QString(), const QColor &fill = QColor(Qt::transparent))
    {
        record(QStringLiteral("addLayer"), {name});
        return Canvas::Document::addLayer(name, fill);
    }
    Q_INVOKABLE void copyToClipboard(bool merged = false) { record(QStringLiteral("copyToClipboard"), {merged}); }
    Q_INVOKABLE bool pasteFromClipboard()
    {
        record(QStringLiteral("pasteFromClipboard"), {});
        return true;
    }

signals:
    void callsChanged();
    void standInAiMaskChanged();

private:
    void record(const QString &name, const QVariantList &arguments)
    {
        m_calls.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), arguments}});
        emit callsChanged();
    }

    QVariantList m_calls;
    bool m_exporting = false;
    QString m_filePath;
    QString m_linkTarget;
    QList<bool> m_tabDirty{false};
    int m_tabIndex = 0;
    bool m_blankTab = true;
    bool m_saveResult = true;
    bool m_hasAiMask = false;
};

// Stands in for the updater and the AI objects: the state the window reads, writable by the tests,
// and a record of the calls it makes.
class ServiceStandIn : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy MEMBER m_busy NOTIFY changed)
    Q_PROPERTY(bool available MEMBER m_available NOTIFY changed)
    Q_PROPERTY(QString unavailableReason MEMBER m_unavailableReason NOTIFY changed)
    Q_PROPERTY(QString modelPath MEMBER m_modelPath NOTIFY changed)
    Q_PROPERTY(bool installing MEMBER m_installing NOTIFY changed)
    Q_PROPERTY(bool matteReady MEMBER m_matteReady NOTIFY changed)
    Q_PROPERTY(QString status MEMBER m_status NOTIFY changed)
    Q_PROPERTY(double progress MEMBER m_progress NOTIFY changed)
    Q_PROPERTY(QString latest MEMBER m_latest NOTIFY changed)
    Q_PROPERTY(QString notes MEMBER m_notes NOTIFY changed)
    Q_PROPERTY(QStringList calls READ calls NOTIFY changed)

public:
    QStringList calls() const { return m_calls; }

    Q_INVOKABLE void reset()
    {
        m_busy = false;
        m_available = true;
        m_unavailableReason.clear();
        m_installing = false;
        m_matteReady = false;
        m_status.clear();
        m_progress = 0;
        m_calls.clear();
        emit changed();
    }

    Q_INVOKABLE bool eraseMarked(bool sampleAll = true) { return record(sampleAll ? QStringLiteral("eraseMarked:all") : QStringLiteral("eraseMarked:layer")); }
    Q_INVOKABLE bool selectSubject() { return record(QStringLiteral("selectSubject")); }
    Q_INVOKABLE bool removeBackground() { return record(QStringLiteral("removeBackground")); }
    Q_INVOKABLE bool selectSubjectPrecise() { return record(QStringLiteral("selectSubjectPrecise")); }
    Q_INVOKABLE bool removeBackgroundPrecise() { return record(QStringLiteral("removeBackgroundPrecise")); }
    Q_INVOKABLE bool upscale(int factor) { return record(QStringLiteral("upscale:%1").arg(factor)); }
    Q_INVOKABLE void cancel() { record(QStringLiteral("cancel")); }
    Q_INVOKABLE void check(bool manual = false) { record(manual ? QStringLiteral("check:manual") : QStringLiteral("check")); }
    Q_INVOKABLE bool install() { return record(QStringLiteral("install")); }

signals:
    void changed();

private:
    bool record(const QString &call)
    {
        m_calls.append(call);
        emit changed();
        return true;
    }

    bool m_busy = false;
    bool m_available = true;
    QString m_unavailableReason;
    QString m_modelPath = QStringLiteral("/opt/keldane/models/lama_dml.onnx");
    bool m_installing = false;
    bool m_matteReady = false;
    QString m_status;
    double m_progress = 0;
    QString m_latest = QStringLiteral("0.2.0");
    QString m_notes;
    QStringList m_calls;
};

// Drags files over a window the way the platform does: enter, move and drop events carrying URLs.
class DragStandIn : public QObject {
    Q_OBJECT

public:
    // Enters the window at the point (window coordinates) and moves there, carrying the URLs (or
    // plain text when there are none); true when the window accepted the move.
    Q_INVOKABLE bool hover(QObject *target, const QPointF &point, const QStringList &urls)
    {
        auto *window = qobject_cast<QWindow *>(target);
        if (!window)
            return false;
        m_data = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const QString &url : urls)
            list.append(QUrl(url));
        if (list.isEmpty())
            m_data->setText(QStringLiteral("ただの文字")); // a drag of text, not of files
        else
            m_data->setUrls(list);
        QDragEnterEvent enter(point.toPoint(), Qt::CopyAction | Qt::MoveAction, m_data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(point.toPoint(), Qt::CopyAction | Qt::MoveAction, m_data.get(), Qt::LeftButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        return move.isAccepted();
    }

    // Drops what hover() carries at the point; the action the window took, or -1.
    Q_INVOKABLE int drop(QObject *target, const QPointF &point)
    {
        auto *window = qobject_cast<QWindow *>(target);
        if (!window || !m_data)
            return -1;
        QDropEvent event(point, Qt::CopyAction | Qt::MoveAction, m_data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
        return event.isAccepted() ? int(event.dropAction()) : -1;
    }

private:
    std::unique_ptr<QMimeData> m_data;
};

class MainWindowSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        // The module and Qt's Japanese texts as start-up installs them.
        Canvas::installTranslations(QCoreApplication::instance());
        Canvas::registerQmlTypes();
        m_fixtures = TestSupport::makeFileFixtures(m_environment.path() + QStringLiteral("/files"));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_document = std::make_unique<RecordingDocument>();
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("canvasDoc"), m_document.get());
        const char *names[] = {"updater", "inpaint", "detector", "smartTools", "library", "flux3"};
        for (const char *name : names) {
            m_services.push_back(std::make_unique<ServiceStandIn>());
            context->setContextProperty(QString::fromLatin1(name), m_services.back().get());
        }
        context->setContextProperty(QStringLiteral("dragStandIn"), &m_drag);
        context->setContextProperty(QStringLiteral("fixtureFolder"), QUrl::fromLocalFile(m_fixtures));
        engine->addImageProvider(QStringLiteral("layers"), Canvas::createLayerThumbnails(m_document.get()));
    }

    // The engine is gone by now; the stand-ins go while the application still exists.
    void cleanupTestCase()
    {
        m_services.clear();
        m_document.reset();
    }

private:
    TestSupport::TempEnvironment m_environment; // before the document: settings and recovery go here
    std::unique_ptr<RecordingDocument> m_document;
    std::vector<std::unique_ptr<ServiceStandIn>> m_services;
    DragStandIn m_drag;
    QString m_fixtures;
};

QUICK_TEST_MAIN_WITH_SETUP(mainwindow, MainWindowSetup)

#include "tst_mainwindow.moc"

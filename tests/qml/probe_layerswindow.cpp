// Opens the main window over a document with a few layers and a nested group and saves a picture
// of it: probe_layerswindow <output.png> [history]. With "history" the history tab is shown. A
// second picture, <output>-panel.png, holds the right-hand panel enlarged.
#include "app/startup.h"
#include "app/layerthumbnails.h"
#include "document/document.h"
#include "view/canvasview.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickImageProvider>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml>

// Builds a sample document in memory, loads the main window over it and grabs the window from a
// timer once the event loop runs. The document is declared before the engine, so it outlives the
// QML and the thumbnail provider that were given its address. The exit code is 2 without an output
// path, 1 when the window does not load or a picture cannot be written, and 0 when both are saved.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString output = QString::fromLocal8Bit(argv[1]);
    const bool history = argc > 2 && QByteArray(argv[2]) == "history";
    QGuiApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    // QSettings and the standard paths are keyed by these names, so they are set before the
    // document is made.
    QGuiApplication::setApplicationName(QStringLiteral("MimbrelCanvasProbe"));
    // As the editor does at start-up.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    Canvas::installFontSubstitution();
    QGuiApplication::setFont(QFont(QStringLiteral("Yu Gothic UI"), 10));

    Canvas::Document document;
    document.newDocument(1600, 1000, QColor(236, 230, 218));
    const QString sky = document.addLayer(QStringLiteral("空のグラデーション"), QColor(120, 170, 230));
    document.setLayer(sky, QStringLiteral("opacity"), 0.8);
    document.setLayer(sky, QStringLiteral("blend"), QStringLiteral("multiply"));
    const QString subject = document.addLayer(QStringLiteral("人物"), QColor(210, 120, 90));
    document.transformLayer(subject, 0.5, 0.7, 0);
    document.addMask(subject, false);
    const QString shadow = document.addLayer(QStringLiteral("影"), QColor(20, 20, 30));
    document.transformLayer(shadow, 0.4, 0.2, 15);
    document.setLayer(shadow, QStringLiteral("opacity"), 0.45);
    const QString group = document.groupLayers(subject);
    document.setLayer(group, QStringLiteral("name"), QStringLiteral("人物まわり"));
    document.setParentGroup(shadow, group);
    const QString detail = document.addLayer(QStringLiteral("髪の毛の補正"), QColor(90, 60, 40));
    document.transformLayer(detail, 0.2, 0.2, 0);
    document.setLayer(detail, QStringLiteral("clip"), true);
    const QString inner = document.groupLayers(detail);
    document.setLayer(inner, QStringLiteral("name"), QStringLiteral("細部"));
    const QString title = document.addLayer(QStringLiteral("タイトル文字"), QColor(250, 250, 250));
    document.setParentGroup(title, QString()); // out of "細部"
    document.setParentGroup(title, QString()); // and out of "人物まわり"
    document.transformLayer(title, 0.6, 0.1, 0);
    document.setLayer(title, QStringLiteral("locked"), true);
    const QString hidden = document.addLayer(QStringLiteral("下書き（非表示）"), QColor(255, 0, 0, 60));
    document.setLayer(hidden, QStringLiteral("visible"), false);
    document.moveStep(hidden, -1);
    document.setActiveId(subject);
    document.undo();
    document.redo();

    // The types, the "layers" provider and canvasDoc must be in place before load(), because
    // bindings in Main.qml are evaluated while it loads.
    Canvas::registerQmlTypes();
    QQmlApplicationEngine engine;
    engine.addImageProvider(QStringLiteral("layers"), Canvas::createLayerThumbnails(&document));
    engine.rootContext()->setContextProperty(QStringLiteral("canvasDoc"), &document);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    // A QML error does not throw; load() just leaves the list of root objects empty.
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    // Runs after loading, so the open window follows these undos through the document's signals.
    // If no child has the object name rightPanel, the tab stays as it is and the picture is still
    // taken.
    if (history) {
        document.undo(); // two edits to redo: grey rows
        document.undo();
        if (QObject *panel = window->findChild<QObject *>(QStringLiteral("rightPanel")))
            panel->setProperty("rightTab", QStringLiteral("history"));
    }
    // The delay gives the window time to show and draw before the grab. The lambda captures locals
    // of main by reference, which holds because exec() below keeps main running until the lambda
    // has called exit().
    QTimer::singleShot(1200, &app, [&] {
        const QImage shot = window->grabWindow();
        bool saved = shot.save(output);
        // The right-hand panel once more, enlarged, to judge the glyphs and texts.
        const QImage panel = shot.copy(shot.width() - 320, 0, 320, shot.height() * 2 / 3);
        // The second picture is tried only after the first was saved. A 1600 x 900 grab gives a
        // 320 x 600 cut-out, stored as 640 x 1200; out.png becomes out-panel.png.
        saved = saved && panel.scaled(panel.size() * 2).save(QString(output).replace(QStringLiteral(".png"), QStringLiteral("-panel.png")));
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return QGuiApplication::exec();
}

// A second editor process on the same settings: "save NAME SIZE" saves the current brush with that
// size as a preset, "list" saves nothing. Either way it prints one JSON object with the result of
// the save, the number of settingsChanged signals and the preset names it sees.
#include "view/canvasview.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;

    Canvas::CanvasView view;
    int changes = 0;
    QObject::connect(&view, &Canvas::CanvasView::settingsChanged, [&changes] { ++changes; });
    QJsonObject result;
    if (args.at(1) == QLatin1String("save") && args.size() >= 4) {
        view.setBrushSize(args.at(3).toDouble());
        changes = 0;
        result.insert(QStringLiteral("saved"), view.saveBrushPreset(args.at(2)));
    } else if (args.at(1) != QLatin1String("list")) {
        return 2;
    }
    result.insert(QStringLiteral("signals"), changes);
    result.insert(QStringLiteral("presets"), QJsonArray::fromStringList(view.brushPresets()));
    const QByteArray text = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}

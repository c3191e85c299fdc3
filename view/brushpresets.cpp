// Named brush presets: the current brush (size, hardness, opacity and the stroke options) stored in
// the per-user settings under "pro/brushes/<name>/settings" and loaded back into the view.
#include "view/canvasview.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace Canvas {

namespace {

constexpr qsizetype kMaxPresetNameLength = 60;

const QString kPresetsGroup = QStringLiteral("pro/brushes");

// Only ever built from a name that passed isValidPresetName.
QString presetKey(const QString &name)
{
    return kPresetsGroup + QLatin1Char('/') + name + QStringLiteral("/settings");
}

// A finite number clamped to its range; the fallback for anything missing or not a number.
double numberOf(const QVariant &value, double fallback, double low, double high)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return fallback;
    return std::clamp(v, low, high);
}

// A stored flag. A hand-edited file may hold "true" or a number; anything else reads as off.
bool flagOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
    }
    default: {
        bool ok = false;
        const double v = value.toDouble(&ok);
        return ok && std::isfinite(v) && v != 0;
    }
    }
}

} // namespace

QVariantMap CanvasView::brushSettingsMap() const
{
    return QVariantMap{{QStringLiteral("range"), toneRange},
                       {QStringLiteral("sponge"), spongeMode},
                       {QStringLiteral("pressureSize"), pressureSize},
                       {QStringLiteral("pressureOpacity"), pressureOpacity},
                       {QStringLiteral("pressureGamma"), pressureGamma},
                       {QStringLiteral("stabilization"), stabilization},
                       {QStringLiteral("tilt"), tiltBrush}};
}

bool CanvasView::isValidPresetName(const QString &name)
{
    return !name.trimmed().isEmpty() && name.size() <= kMaxPresetNameLength && !name.contains(QLatin1Char('/'))
           && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(u'\0'));
}

QStringList CanvasView::brushPresets() const
{
    QSettings settings;
    // QSettings keeps the file cached per process; re-reading it shows presets that another
    // running instance saved meanwhile.
    settings.sync();
    settings.beginGroup(kPresetsGroup);
    return settings.childGroups();
}

bool CanvasView::saveBrushPreset(const QString &name)
{
    if (!isValidPresetName(name))
        return false;
    QVariantMap preset = brushSettingsMap();
    preset.insert(QStringLiteral("size"), brushSize);
    preset.insert(QStringLiteral("hardness"), hardness);
    preset.insert(QStringLiteral("opacity"), brushOpacity);
    QSettings settings;
    settings.setValue(presetKey(name), preset);
    settings.sync();
    emit settingsChanged();
    return settings.status() == QSettings::NoError;
}

bool CanvasView::loadBrushPreset(const QString &name)
{
    if (!isValidPresetName(name))
        return false;
    QSettings settings;
    settings.sync();
    const QVariantMap preset = settings.value(presetKey(name)).toMap();
    if (preset.isEmpty())
        return false;
    // A preset with a number that is not finite (written by hand) is refused as a whole.
    for (const char *key : {"size", "hardness", "opacity", "pressureGamma", "stabilization"}) {
        if (!std::isfinite(preset.value(QLatin1String(key)).toDouble()))
            return false;
    }
    const auto value = [&preset](const char *key) { return preset.value(QLatin1String(key)); };
    // The setters signal only real changes of size, hardness, opacity and the pressure flags; the
    // stabilisation, the pressure curve and the tilt signal every time. The tone range and the
    // sponge mode stay as they are.
    setBrushSize(numberOf(value("size"), 24.0, 1.0, 2000.0));
    setHardness(numberOf(value("hardness"), 0.8, 0.0, 1.0));
    setBrushOpacity(numberOf(value("opacity"), 1.0, 0.01, 1.0));
    setPressureSize(flagOf(value("pressureSize")));
    setPressureOpacity(flagOf(value("pressureOpacity")));
    setStabilization(numberOf(value("stabilization"), 0.0, 0.0, 100.0));
    setPressureGamma(numberOf(value("pressureGamma"), 1.0, 0.2, 4.0));
    setTiltBrush(flagOf(value("tilt")));
    return true;
}

void CanvasView::deleteBrushPreset(const QString &name)
{
    if (!isValidPresetName(name))
        return;
    QSettings settings;
    settings.remove(kPresetsGroup + QLatin1Char('/') + name);
    settings.sync();
    emit settingsChanged();
}

} // namespace Canvas

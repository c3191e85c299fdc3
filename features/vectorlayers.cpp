// Text and shape layers: live layers whose meta holds their settings. Every change of those
// settings, from the dialogs, the shared library or a PSD text record, passes one validator; the
// commands here add such layers, edit them (one undo entry for a dialog's series of changes) and
// turn a text layer read from a PSD file into editable text.
#include "features/vectorlayers.h"

#include "document/document.h"
#include "features/livelayers.h"
#include "raster/liverenderers.h"
#include "raster/textlayout.h"

#include <QColor>
#include <QRectF>

#include <cmath>
#include <optional>

namespace Canvas {

namespace {

const QString kKind = QStringLiteral("kind");
const QString kText = QStringLiteral("text");
const QString kShape = QStringLiteral("shape");
const QString kPsdText = QStringLiteral("psdText");
const QString kDefaultFamily = QStringLiteral("Yu Gothic UI");

constexpr qsizetype kMaxText = 2000;
constexpr qsizetype kMaxFamily = 120;
constexpr qsizetype kNameLength = 24;
// The renderers' margins: the text image has 4 pixels on every side around the text.
constexpr int kTextMargin = 4;

struct NumberRange {
    const char *key;
    double minimum;
    double maximum;
};

constexpr NumberRange kNumberRanges[] = {
    {"textWidth", 0, 16376}, {"paragraphSpacing", 0, 2000}, {"size", 4, 2000},
    {"lineHeight", 0.5, 4},  {"letterSpacing", -200, 500},  {"width", 1, 16384},
    {"height", 1, 16384},    {"strokeWidth", 0, 500},       {"radius", 0, 8192},
    {"sides", 3, 64},
};

const NumberRange *numberRange(const QString &key)
{
    for (const NumberRange &range : kNumberRanges)
        if (key == QLatin1String(range.key))
            return &range;
    return nullptr;
}

QString colorText(const QVariant &value)
{
    return QColor::fromString(value.toString()).name(QColor::HexArgb);
}

// Checks one setting and stores its normal form in `meta`; the message when it fails.
std::optional<QString> storeSetting(QJsonObject &meta, const QString &key, const QVariant &value)
{
    if (key == QLatin1String("text")) {
        const QString text = cutText(value.toString(), kMaxText);
        if (text.trimmed().isEmpty())
            return QStringLiteral("文字が空です");
        meta.insert(key, text); // kept as typed: leading spaces and blank lines are part of the layout
    } else if (key == QLatin1String("font")) {
        const QString family = cutText(value.toString().trimmed(), kMaxFamily);
        if (family.isEmpty())
            return QStringLiteral("フォントが空です");
        meta.insert(key, family);
    } else if (key == QLatin1String("color")) {
        if (!isValidColor(value, false))
            return QStringLiteral("色が不正です");
        meta.insert(key, colorText(value));
    } else if (key == QLatin1String("fill") || key == QLatin1String("stroke")) {
        if (!isValidColor(value, true))
            return QStringLiteral("色が不正です");
        const bool none = value.toString() == QLatin1String("none");
        meta.insert(key, none ? QStringLiteral("none") : colorText(value));
    } else if (key == QLatin1String("bold") || key == QLatin1String("italic") || key == QLatin1String("tateChuYoko")) {
        meta.insert(key, value.toBool());
    } else if (key == QLatin1String("writingMode")) {
        const QString mode = value.toString();
        if (mode != QLatin1String("horizontal") && mode != QLatin1String("vertical"))
            return QStringLiteral("文字の方向が不正です");
        meta.insert(key, mode);
    } else if (key == QLatin1String("align")) {
        const QString align = value.toString();
        if (align != QLatin1String("left") && align != QLatin1String("center") && align != QLatin1String("right"))
            return QStringLiteral("揃え方が不正です");
        meta.insert(key, align);
    } else if (key == kShape) {
        const QString shape = value.toString();
        if (!shapeKinds.contains(shape))
            return QStringLiteral("図形の種類が不正です");
        meta.insert(key, shape);
    } else if (const NumberRange *range = numberRange(key)) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return QStringLiteral("「") + key + QStringLiteral("」の値が不正です");
        if (number < range->minimum || number > range->maximum)
            return QStringLiteral("「") + key + QStringLiteral("」は ") + QString::number(range->minimum, 'g', 6)
                   + QStringLiteral("〜") + QString::number(range->maximum, 'g', 6) + QStringLiteral(" にしてください");
        if (key == QLatin1String("size") || key == QLatin1String("sides"))
            meta.insert(key, roundHalfAway(number));
        else
            meta.insert(key, number);
    } else {
        // An allowed key this validator does not know: a table and the code have drifted apart.
        return QStringLiteral("「") + key + QStringLiteral("」は変えられません");
    }
    return std::nullopt;
}

TextSettings textDefaults()
{
    return TextSettings{
        {kKind, kText},
        {QStringLiteral("font"), kDefaultFamily},
        {QStringLiteral("size"), 48},
        {QStringLiteral("color"), QStringLiteral("#ff000000")},
        {QStringLiteral("bold"), false},
        {QStringLiteral("italic"), false},
        {QStringLiteral("align"), QStringLiteral("left")},
        {QStringLiteral("lineHeight"), 1.2},
        {QStringLiteral("letterSpacing"), 0},
    };
}

ShapeSettings shapeDefaults()
{
    return ShapeSettings{
        {kKind, kShape},
        {kShape, QStringLiteral("rect")},
        {QStringLiteral("width"), 200},
        {QStringLiteral("height"), 200},
        {QStringLiteral("fill"), QStringLiteral("#ff4f7cff")},
        {QStringLiteral("stroke"), QStringLiteral("none")},
        {QStringLiteral("strokeWidth"), 0},
        {QStringLiteral("radius"), 24},
        {QStringLiteral("sides"), 5},
    };
}

QString shapeLabel(const QString &shape)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("rect"), QStringLiteral("四角形")},    {QStringLiteral("roundrect"), QStringLiteral("角丸四角形")},
        {QStringLiteral("ellipse"), QStringLiteral("楕円")},   {QStringLiteral("line"), QStringLiteral("線")},
        {QStringLiteral("polygon"), QStringLiteral("多角形")}, {QStringLiteral("star"), QStringLiteral("星")},
    };
    return labels.value(shape, QStringLiteral("図形"));
}

void tellTextTooLarge(Document &doc)
{
    emit doc.notice(QStringLiteral("文字の描画範囲が大きすぎるか、メモリを確保できません。幅・文字サイズを小さくしてください。"));
}

void tellShapeTooLarge(Document &doc)
{
    emit doc.notice(QStringLiteral("図形の描画範囲が大きすぎるか、メモリを確保できません。幅・高さを小さくしてください。"));
}

// Whatever the history push would settle first (an open canvas gesture, a preview) is settled
// before the new pixels are made, so they are made from the state the undo entry keeps. True when
// something was open.
bool settleOpenEdits(Document &doc)
{
    const bool open = doc.strokeOpen() || doc.layerMoveOpen() || doc.isAdjusting();
    doc.endCanvasGestures();
    if (doc.isAdjusting())
        doc.cancelAdjust();
    return open;
}

} // namespace

bool validateVectorSettings(QJsonObject &meta, const QVariantMap &settings, const QString &kind, QString &error)
{
    const QStringList &allowed = kind == kText ? textSettingKeys : shapeSettingKeys;
    QJsonObject merged = meta;
    // QVariantMap iterates its keys in QString order, which compares UTF-16 code units.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        std::optional<QString> failure;
        if (!allowed.contains(it.key()))
            failure = QStringLiteral("「") + it.key() + QStringLiteral("」は変えられません");
        else
            failure = storeSetting(merged, it.key(), it.value());
        if (failure) {
            error = *failure;
            return false;
        }
    }
    meta = merged;
    error.clear();
    return true;
}

QString textLayerName(const QString &text)
{
    return cutText(text.simplified(), kNameLength);
}

// ---- the document's commands ----

QString Document::addTextLayer(const QVariantMap &settings, double x, double y)
{
    TextSettings meta = textDefaults();
    if (!settings.contains(kText)) {
        emit notice(QStringLiteral("文字が空です"));
        return {};
    }
    QString error;
    if (!validateVectorSettings(meta, settings, kText, error)) {
        emit notice(error);
        return {};
    }
    const QImage image = renderTextLayer(meta);
    if (image.isNull()) {
        tellTextTooLarge(*this);
        return {};
    }
    return insertImageLayer(textLayerName(meta.value(kText).toString()), image,
                            QPoint(roundHalfAway(x), roundHalfAway(y)), QImage(), meta, activeId, true,
                            QStringLiteral("文字を追加"));
}

QString Document::addText(const QString &text, double x, double y, const QString &family, int pixelSize,
                          const QColor &color, bool bold)
{
    if (text.trimmed().isEmpty())
        return {};
    const QVariantMap settings{
        {kText, text},
        {QStringLiteral("font"), family.isEmpty() ? kDefaultFamily : family},
        {QStringLiteral("size"), std::clamp(pixelSize, 4, 2000)},
        {QStringLiteral("color"), color.name(QColor::HexArgb)},
        {QStringLiteral("bold"), bold},
    };
    return addTextLayer(settings, x, y);
}

QString Document::addShapeLayer(const QVariantMap &settings, double x, double y)
{
    ShapeSettings meta = shapeDefaults();
    QString error;
    if (!validateVectorSettings(meta, settings, kShape, error)) {
        emit notice(error);
        return {};
    }
    const QImage image = renderShapeLayer(meta);
    if (image.isNull()) {
        tellShapeTooLarge(*this);
        return {};
    }
    // The image has the stroke's margin around the box: the box itself goes to (x, y).
    const double width = meta.value(QLatin1String("width")).toDouble();
    const double height = meta.value(QLatin1String("height")).toDouble();
    const QPoint offset(roundHalfAway(x - (image.width() - width) * 0.5),
                        roundHalfAway(y - (image.height() - height) * 0.5));
    return insertImageLayer(shapeLabel(meta.value(kShape).toString()), image, offset, QImage(), meta, activeId, true,
                            QStringLiteral("図形を追加"));
}

bool Document::updateVectorLayer(const QString &id, const QVariantMap &settings)
{
    const Layer *found = findEditableLayer(id);
    if (!found)
        return false;
    const QString kind = found->meta.value(kKind).toString();
    if (kind != kText && kind != kShape) {
        emit notice(QStringLiteral("文字・図形のレイヤーではありません"));
        return false;
    }
    QJsonObject meta = found->meta;
    QString error;
    if (!validateVectorSettings(meta, settings, kind, error)) {
        emit notice(error);
        return false;
    }
    if (meta == found->meta)
        return false;

    const QString targetId = found->id;
    if (settleOpenEdits(*this))
        return updateVectorLayer(targetId, settings); // against the layer as the settling left it

    Layer updated = *layerById(targetId);
    const QJsonObject before = updated.meta;
    updated.meta = meta;
    // A layer named after its text follows the text; a name the user gave stays.
    if (kind == kText && updated.name == textLayerName(before.value(kText).toString())) {
        const QString next = textLayerName(meta.value(kText).toString());
        if (next != updated.name)
            updated.name = uniqueLayerName(next, targetId);
    }
    // An untransformed layer keeps its top-left corner; a rotated or scaled one stays centred where
    // it is.
    std::optional<QPointF> centre;
    if (!isIdentityTransform(meta.value(QLatin1String("transform")).toObject()))
        centre = QRectF(QPointF(updated.x, updated.y), QSizeF(updated.image.size())).center();
    if (!rebuildLiveLayer(updated, centre)) {
        if (kind == kText)
            tellTextTooLarge(*this);
        else
            tellShapeTooLarge(*this);
        return false;
    }

    pushHistoryMerged(kind == kText ? QStringLiteral("文字を編集") : QStringLiteral("図形を編集"), targetId);
    *layerById(targetId) = updated;
    markChanged(true, QRect());
    mergeKey = targetId;
    mergeRevision = revision;
    return true;
}

bool Document::convertPsdText(const QString &id)
{
    const Layer *found = layerById(id.isEmpty() ? activeId : id);
    if (!found || !found->meta.value(kPsdText).isObject()) {
        emit notice(QStringLiteral("PSD の文字レイヤーではありません"));
        return false;
    }
    // The record comes from a file: what it lacks takes the default. Its size is kept as the file
    // gave it; a size the renderer cannot draw is refused below.
    const QJsonObject psd = found->meta.value(kPsdText).toObject();
    const QString family = psd.value(QLatin1String("font")).toString();
    const QJsonValue size = psd.value(QLatin1String("size"));
    const QString color = psd.value(QLatin1String("color")).toString();
    TextSettings base = textDefaults();
    base.insert(QStringLiteral("font"), family.trimmed().isEmpty() ? kDefaultFamily : family);
    base.insert(QStringLiteral("size"), size.isDouble() ? roundHalfAway(size.toDouble()) : 48);
    base.insert(QStringLiteral("color"), color.isEmpty() ? QStringLiteral("#ff000000") : color);
    QString error;
    if (!validateVectorSettings(base, {{kText, psd.value(kText).toString()}}, kText, error)) {
        emit notice(error);
        return false;
    }

    const QString targetId = found->id;
    if (settleOpenEdits(*this))
        return convertPsdText(targetId);

    Layer converted = *layerById(targetId);
    converted.meta.remove(kPsdText);
    for (auto it = base.constBegin(); it != base.constEnd(); ++it)
        converted.meta.insert(it.key(), it.value());
    converted.mask = QImage();
    converted.source = QImage();
    // Rendered before anything changes: a text the renderer cannot draw must not empty the layer.
    if (!rebuildLiveLayer(converted)) {
        tellTextTooLarge(*this);
        return false;
    }
    converted.x -= kTextMargin;
    converted.y -= kTextMargin;

    pushHistory(QStringLiteral("文字として編集"));
    *layerById(targetId) = converted;
    markChanged(true, QRect());
    return true;
}

} // namespace Canvas

// Text and shape layers: the settings validator, adding text and shapes, editing them (names,
// placement, merged undo, refusals) and turning a PSD text layer into editable text, also one read
// from a PSD file.
#include "app/startup.h"
#include "document/document.h"
#include "features/livelayers.h"
#include "features/vectorlayers.h"
#include "raster/liverenderers.h"
#include "support/documentaccess.h"
#include "support/psdbuilder.h"
#include "support/tempenvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::Layer;
using TestSupport::pixelLayer;

namespace {

// The full notice, compared as an exact string by the refusal tests for adding, editing and
// converting text. A change to the wording in the document code has to be made here too.
const QString kTooLarge =
    QStringLiteral("文字の描画範囲が大きすぎるか、メモリを確保できません。幅・文字サイズを小さくしてください。");

// The compact form gives one line of text, and QJsonObject keeps its keys sorted, so two equal
// objects give the same string whatever order their keys were inserted in.
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A 200 × 120 document holding one plain layer "bg", active.
void setUp(Document &doc)
{
    // The layer list is written straight into the document and not through a command, so the undo
    // stack stays empty. Tests that compare the complete list of undo labels rely on that.
    doc.newDocument(200, 120);
    DocumentTestAccess::layers(doc) = {pixelLayer(QStringLiteral("bg"), QSize(200, 120), Qt::white)};
    DocumentTestAccess::activeId(doc) = QStringLiteral("bg");
    // The list was replaced behind the document's back, so the rows that follow it have to be
    // rebuilt by hand.
    doc.rebuildLayerRows();
}

// A copy of the layer as it stands (its images are shared, so this is cheap).
Layer layerOf(const Document &doc, const QString &id)
{
    // Returning a copy lets a test hold the state from before a command and compare it afterwards.
    // Callers that write "const Layer &" bind to this temporary, whose life is extended to the end
    // of their scope, so they do not follow later changes. Where asserts are compiled out, an
    // unknown id gives an empty Layer and the comparison fails instead of reading through null.
    const Layer *layer = doc.layerById(id);
    Q_ASSERT(layer);
    return layer ? *layer : Layer();
}

// Oldest entry first, so expected lists read in the order the commands ran.
QStringList undoLabels(Document &doc)
{
    QStringList labels;
    for (const Document::HistoryEntry &entry : DocumentTestAccess::undoStack(doc))
        labels.append(entry.label);
    return labels;
}

// What a failed command must leave: the same layers (by id, name, meta, place, version), the same
// history and revision.
struct Snapshot {
    // One string per layer, in list order, so a reordered, added or removed layer also makes two
    // snapshots differ.
    QStringList rows;
    int undo = 0;
    int revision = 0;

    explicit Snapshot(Document &doc) : undo(doc.undoCount()), revision(doc.currentRevision())
    {
        // Pixels are represented only by the image size and the version, and a mask only by its
        // presence. A test that must prove the pixels themselves are unchanged has to compare the
        // image separately, as convertPsdTextRefusals() does.
        for (const Layer &layer : doc.layerList())
            rows.append(QStringLiteral("%1|%2|%3|%4,%5|%6x%7|v%8|%9")
                            .arg(layer.id, layer.name, json(layer.meta))
                            .arg(layer.x)
                            .arg(layer.y)
                            .arg(layer.image.width())
                            .arg(layer.image.height())
                            .arg(layer.version)
                            .arg(layer.mask.isNull() ? QStringLiteral("no mask") : QStringLiteral("mask")));
    }
    // Compares the rows, the undo count and the revision member by member; a field added to the
    // struct joins the comparison by itself.
    bool operator==(const Snapshot &other) const = default;
};

// A raster layer as the PSD reader leaves a text layer: pixels, a mask and the "psdText" record.
Layer psdTextLayer(const QString &id, const QJsonObject &record)
{
    // 30 × 20 pixels at (40, 30). The conversion tests measure their expected positions from that
    // corner.
    Layer layer = pixelLayer(id, QSize(30, 20), Qt::black, 40, 30);
    layer.name = QStringLiteral("PSD の見出し");
    // The mask is partly opaque (200 of 255) and as large as the image. convertPsdText() checks
    // that conversion removes it and that undo brings back the same one.
    layer.mask = QImage(layer.image.size(), QImage::Format_Grayscale8);
    layer.mask.fill(200);
    // The "style" entry stands beside the text record to show that conversion replaces only the
    // record and carries the layer's other meta along.
    layer.meta = QJsonObject{{"psdText", record}, {"style", QJsonObject{{"stroke", QJsonObject{{"size", 3}}}}}};
    return layer;
}

} // namespace

// Qt Test runs each private slot once, or once per row when a slot of the same name ending in
// _data exists. Apart from the validator, which works on plain JSON, the tests build a Document of
// their own, so no test depends on the layers or history of another.
class VectorLayersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt derives settings and data locations from these two names, so they are set here, in
        // the slot that runs once before the first test.
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
        // Must come before the first text is rendered: several tests compare a layer's image with
        // a second rendering, and both have to be drawn under the same font mapping.
        Canvas::installFontSubstitution();
    }

    void validator_data();
    void validator();

    void addTextLayer();
    void addTextRefusals_data();
    void addTextRefusals();
    void addTextConvenience_data();
    void addTextConvenience();

    void addShapeLayer_data();
    void addShapeLayer();

    void editRefusals_data();
    void editRefusals();
    void editNames_data();
    void editNames();
    void editPlacement_data();
    void editPlacement();
    void editMergesOneDialogSeries_data();
    void editMergesOneDialogSeries();
    void editPathShapeKeepsPath();
    void editTextStyleFromLibrary();

    void convertPsdText();
    void convertPsdTextDefaults_data();
    void convertPsdTextDefaults();
    void convertPsdTextRefusals_data();
    void convertPsdTextRefusals();
    void convertPsdTextFromFile();

private:
    // As a member it is constructed before initTestCase() runs and destroyed only after the last
    // test, so it covers the whole run.
    TestSupport::TempEnvironment m_env;
};

// ---- the validator ----

void VectorLayersTest::validator_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("meta");
    QTest::addColumn<QVariantMap>("settings");
    // An empty error means the settings must be accepted; otherwise it is the exact message
    // expected.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QJsonObject>("stored"); // keys the meta must then hold

    // The base metas are deliberately incomplete. A row that sets a key missing here, such as
    // lineHeight, also shows that the validator adds the key and does not only overwrite it.
    const QJsonObject text{{"kind", "text"}, {"text", "あ"}, {"size", 48}, {"color", "#ff000000"}};
    const QJsonObject shape{{"kind", "shape"}, {"shape", "rect"}, {"width", 200}, {"fill", "#ff4f7cff"}};
    const QJsonObject path{{"kind", "shape"}, {"shape", "path"}, {"closed", true},
                           {"path", QJsonArray{QJsonArray{0, 0, 0, 0, 0, 0}, QJsonArray{1, 1, 1, 1, 1, 1}}}};
    // "stored" defaults to an empty object because a refused row has nothing to look up;
    // validator() then compares the complete meta with the original.
    auto row = [](const char *name, const QString &kind, const QJsonObject &meta, const QVariantMap &settings,
                  const QString &error, const QJsonObject &stored = {}) {
        QTest::newRow(name) << kind << meta << settings << error << stored;
    };

    // Ranges and their messages (bounds written as QString::number 'g' 6 writes them).
    row("size 3", "text", text, {{"size", 3}}, "「size」は 4〜2000 にしてください");
    // 2000.5 is over the limit as it stands and would also be over it after rounding to 2001, so
    // the row holds whichever is done first.
    row("size 2000.5", "text", text, {{"size", 2000.5}}, "「size」は 4〜2000 にしてください");
    row("lineHeight 5", "text", text, {{"lineHeight", 5}}, "「lineHeight」は 0.5〜4 にしてください");
    row("letterSpacing -300", "text", text, {{"letterSpacing", -300}}, "「letterSpacing」は -200〜500 にしてください");
    row("textWidth 20000", "text", text, {{"textWidth", 20000}}, "「textWidth」は 0〜16376 にしてください");
    row("radius -1", "shape", shape, {{"radius", -1}}, "「radius」は 0〜8192 にしてください");
    row("sides 65", "shape", shape, {{"sides", 65}}, "「sides」は 3〜64 にしてください");
    row("size not a number", "text", text, {{"size", "large"}}, "「size」の値が不正です");
    // A NaN makes both "less than" and "greater than" false, so a plain range test would let it
    // through. It must be caught as an invalid value, which is why this is not the range message.
    row("size NaN", "text", text, {{"size", qQNaN()}}, "「size」の値が不正です");
    // Infinity is reported as an invalid value too, although it would also fail the upper bound.
    row("width infinite", "shape", shape, {{"width", qInf()}}, "「width」の値が不正です");
    row("size a list", "text", text, {{"size", QVariantList{12}}}, "「size」の値が不正です");
    row("bounds are inclusive", "text", text, {{"size", 2000}, {"lineHeight", 0.5}, {"letterSpacing", -200}}, "",
        {{"size", 2000}, {"lineHeight", 0.5}, {"letterSpacing", -200}});
    // Text that reads as a number is converted and stored as a number, while "large" above is
    // refused.
    row("number as text", "text", text, {{"size", "36"}}, "", {{"size", 36}});

    // Keys are visited in UTF-16 order: the first failure is the one reported.
    row("colour before size", "text", text, {{"size", 1}, {"color", "no colour"}}, "色が不正です");
    // Both keys are wrong. "T" (U+0054) sorts before "a" (U+0061), so the unknown key is reported
    // and not the bad alignment.
    row("upper case sorts first", "text", text, {{"align", "middle"}, {"Text", "x"}}, "「Text」は変えられません");
    // The settings are listed in the opposite order on purpose: QVariantMap sorts by key, so the
    // order in which a caller fills it cannot change which error is shown.
    row("align before writingMode", "text", text, {{"writingMode", "diagonal"}, {"align", "middle"}},
        "揃え方が不正です");

    // Colours.
    row("fill none", "shape", shape, {{"fill", "none"}}, "", {{"fill", "none"}});
    // Colours are stored in one form, lower-case #aarrggbb. Six digits mean opaque, so "ff" is put
    // in front; the other colour rows show eight digits lowered and three digits doubled.
    row("fill #rrggbb", "shape", shape, {{"fill", "#4f7cff"}}, "", {{"fill", "#ff4f7cff"}});
    row("stroke alpha first", "shape", shape, {{"stroke", "#804F7CFF"}}, "", {{"stroke", "#804f7cff"}});
    // The word "none" is matched with its case, and "None" is not a colour name either.
    row("fill None is no colour", "shape", shape, {{"fill", "None"}}, "色が不正です");
    row("fill empty", "shape", shape, {{"fill", ""}}, "色が不正です");
    // Only fill and stroke may be "none"; a text must keep a real colour.
    row("text colour none", "text", text, {{"color", "none"}}, "色が不正です");
    row("text colour #rgb", "text", text, {{"color", "#f00"}}, "", {{"color", "#ffff0000"}});

    // Keys of the other kind, and keys of no kind.
    row("fill on text", "text", text, {{"fill", "#000000"}}, "「fill」は変えられません");
    row("font on shape", "shape", shape, {{"font", "Noto Sans"}}, "「font」は変えられません");
    // The kind cannot be switched through settings, so a text layer never gets a shape's meta this
    // way, or the reverse.
    row("kind", "text", text, {{"kind", "shape"}}, "「kind」は変えられません");
    // A transform lives in the same meta but is refused as a setting. editPlacement() therefore
    // has to write it into the layer directly.
    row("transform", "shape", shape, {{"transform", QVariantMap{{"rotation", 30}}}}, "「transform」は変えられません");

    // Rounding: size and sides halves away from zero, the other numbers as they are.
    row("size 12.5", "text", text, {{"size", 12.5}}, "", {{"size", 13}});
    row("size 12.49", "text", text, {{"size", 12.49}}, "", {{"size", 12}});
    // 4.5 tells the rounding rules apart: halves away from zero give 5, while rounding to the even
    // neighbour would give 4.
    row("sides 4.5", "shape", shape, {{"sides", 4.5}}, "", {{"sides", 5}});
    row("width 12.5 stays", "shape", shape, {{"width", 12.5}}, "", {{"width", 12.5}});
    row("lineHeight 1.25 stays", "text", text, {{"lineHeight", 1.25}}, "", {{"lineHeight", 1.25}});

    // Texts and families.
    const QString long2500 = QString(2500, QChar(u'字'));
    row("2500 characters cut to 2000", "text", text, {{"text", long2500}}, "", {{"text", long2500.left(2000)}});
    // 1999 letters, then an emoji of two UTF-16 units, then "b": 2002 units. A plain cut at 2000
    // would keep only the first half of the emoji, so the expected text stops at 1999.
    const QString pair = QString(1999, QChar(u'a')) + QStringLiteral("😀b");
    row("the cut keeps a surrogate pair whole", "text", text, {{"text", pair}}, "", {{"text", pair.left(1999)}});
    // The blank test also counts the full-width space at the end of this string as white space.
    row("only spaces and line breaks", "text", text, {{"text", "  \n \n\t　"}}, "文字が空です");
    // Trimming serves only the test for emptiness. The text is stored as typed, because leading
    // spaces and line breaks are part of what is drawn; a font name, by contrast, is stored
    // trimmed.
    row("text kept untrimmed", "text", text, {{"text", "  縦\n"}}, "", {{"text", "  縦\n"}});
    row("font trimmed", "text", text, {{"font", "  Noto Sans CJK JP  "}}, "", {{"font", "Noto Sans CJK JP"}});
    row("font cut to 120", "text", text, {{"font", QString(130, QChar(u'F'))}}, "", {{"font", QString(120, QChar(u'F'))}});
    row("font blank", "text", text, {{"font", "   "}}, "フォントが空です");

    // Choices and flags.
    row("writingMode vertical", "text", text, {{"writingMode", "vertical"}}, "", {{"writingMode", "vertical"}});
    row("writingMode unknown", "text", text, {{"writingMode", "Vertical"}}, "文字の方向が不正です");
    row("align justify", "text", text, {{"align", "justify"}}, "揃え方が不正です");
    // The flags go through a conversion to bool: the string "true" and the number 1 become true, 0
    // becomes false, and real booleans are stored.
    row("flags converted", "text", text, {{"bold", "true"}, {"italic", 0}, {"tateChuYoko", 1}}, "",
        {{"bold", true}, {"italic", false}, {"tateChuYoko", true}});
    row("shape star", "shape", shape, {{"shape", "star"}}, "", {{"shape", "star"}});
    // "path" is not among the shapes a user can choose. The next row starts from a layer that
    // already is a path and changes its other settings without touching "shape".
    row("path is no new shape", "shape", shape, {{"shape", "path"}}, "図形の種類が不正です");
    row("a path shape edits its colours", "shape", path, {{"fill", "#00ff00"}, {"strokeWidth", 2}}, "",
        {{"shape", "path"}, {"fill", "#ff00ff00"}, {"strokeWidth", 2}, {"closed", true}});

    // A failure after keys that passed leaves the meta as it was.
    row("later failure keeps earlier keys out", "text", text, {{"bold", true}, {"size", 3}},
        "「size」は 4〜2000 にしてください");
}

void VectorLayersTest::validator()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, meta);
    QFETCH(QVariantMap, settings);
    QFETCH(QString, error);
    QFETCH(QJsonObject, stored);

    QJsonObject result = meta;
    // Starts with a non-empty text so that success is checked as well: the validator must clear
    // the message itself, or a caller could show an old one.
    QString message = QStringLiteral("untouched");
    const bool ok = Canvas::validateVectorSettings(result, settings, kind, message);
    QCOMPARE(message, error);
    QCOMPARE(ok, error.isEmpty());
    if (!ok) {
        // A refusal must leave the object exactly as it came in, including keys that had already
        // passed. With bold true and size 3, "bold" is visited first and accepted, yet it must not
        // appear in the result.
        QCOMPARE(result, meta);
        return;
    }
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        QCOMPARE(result.value(it.key()), it.value());
    // Keys not in the settings stay as they were.
    for (auto it = meta.constBegin(); it != meta.constEnd(); ++it)
        if (!settings.contains(it.key()))
            QCOMPARE(result.value(it.key()), it.value());
    // Whole numbers for the two rounded keys.
    for (const char *key : {"size", "sides"})
        if (settings.contains(QLatin1String(key)))
            QCOMPARE(result.value(QLatin1String(key)).toDouble(), std::round(result.value(QLatin1String(key)).toDouble()));
}

// ---- adding text ----

void VectorLayersTest::addTextLayer()
{
    Document doc;
    setUp(doc);
    // The text has surplus spaces and a line break for the name test, and the position has two
    // halves, one of them negative, for the rounding test.
    const QString id = doc.addTextLayer({{"text", "  Hello\n   こんにちは 世界  と長い見出しの文字列"}, {"color", "#4f7cff"}}, 10.5, -2.5);
    QVERIFY(!id.isEmpty());
    const Layer &layer = layerOf(doc, id);
    QCOMPARE(doc.activeLayerId(), id);
    // Exactly one entry: inserting the layer, naming it and making it active are undone together.
    QCOMPARE(undoLabels(doc), QStringList{"文字を追加"});
    // The name is the text collapsed, trimmed and cut to 24 characters.
    QCOMPARE(layer.name, QStringLiteral("Hello こんにちは 世界 と長い見出しの文字"));
    // Collapsed, the text has 25 characters: 5 + 1 + 5 + 1 + 2 + 1 + 10. The limit of 24 therefore
    // drops just the last one.
    QCOMPARE(layer.name.size(), 24);
    // Halves are rounded away from zero on both axes: 10.5 becomes 11 and -2.5 becomes -3.
    QCOMPARE(QPoint(layer.x, layer.y), QPoint(11, -3));
    // The complete meta of a new text layer: the two given keys, the colour in its stored form,
    // and defaults for the rest. Comparing the whole object also catches an extra key. The text
    // keeps its spaces although the name does not.
    const QJsonObject expected{{"kind", "text"}, {"text", "  Hello\n   こんにちは 世界  と長い見出しの文字列"},
                               {"font", "Yu Gothic UI"}, {"size", 48}, {"color", "#ff4f7cff"}, {"bold", false},
                               {"italic", false}, {"align", "left"}, {"lineHeight", 1.2}, {"letterSpacing", 0}};
    QCOMPARE(layer.meta, expected);
    // QImage treats images of different formats as unequal, so the direct rendering is first
    // converted to the format in which the layer keeps its pixels.
    QCOMPARE(layer.image, Canvas::renderTextLayer(expected).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    QVERIFY(layer.mask.isNull());
    QVERIFY(layer.visible);
    // Placed above the active layer.
    QCOMPARE(doc.layerList().size(), 2);
    // The last element of the list is the topmost layer.
    QCOMPARE(doc.layerList().last().id, id);
    doc.undo();
    QCOMPARE(doc.layerList().size(), 1);
}

void VectorLayersTest::addTextRefusals_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("notice");
    // A missing text is treated like a blank one; there is no default text to fall back on.
    QTest::newRow("no text") << QVariantMap{{"size", 30}} << "文字が空です";
    QTest::newRow("blank text") << QVariantMap{{"text", " \n "}} << "文字が空です";
    QTest::newRow("bad size") << QVariantMap{{"text", "A"}, {"size", 3}} << "「size」は 4〜2000 にしてください";
    QTest::newRow("foreign key") << QVariantMap{{"text", "A"}, {"stroke", "none"}} << "「stroke」は変えられません";
    // Each setting is within its range, so the validator accepts them. Twenty full-width
    // characters at 2000 px make a line of about 40,000 px, and the refusal comes from rendering.
    QTest::newRow("too large to render") << QVariantMap{{"text", QString(20, QChar(u'あ'))}, {"size", 2000}} << kTooLarge;
}

void VectorLayersTest::addTextRefusals()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, notice);
    Document doc;
    setUp(doc);
    // The snapshot and the spy are both set up after setUp(), so they see only what the refused
    // command does.
    const Snapshot before(doc);
    QSignalSpy notices(&doc, &Document::notice);
    QCOMPARE(doc.addTextLayer(settings, 5, 5), QString());
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), notice);
    QVERIFY(Snapshot(doc) == before);
}

void VectorLayersTest::addTextConvenience_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("bold");
    // An empty object marks the row in which addText() must add nothing; addTextConvenience()
    // branches on it.
    QTest::addColumn<QJsonObject>("stored"); // empty: nothing added

    QTest::newRow("plain") << "見出し" << "Noto Sans CJK JP" << 30 << QColor(255, 0, 0) << true
                           << QJsonObject{{"font", "Noto Sans CJK JP"}, {"size", 30}, {"color", "#ffff0000"}, {"bold", true}};
    // Unlike addTextLayer(), which refuses a size of 3, this call clamps: 1 becomes 4, and in the
    // next row 5000 becomes 2000. An empty family selects the default font, and alpha 128 is
    // written as 80.
    QTest::newRow("no family, small, translucent") << "a" << "" << 1 << QColor(0, 0, 255, 128) << false
                                                   << QJsonObject{{"font", "Yu Gothic UI"}, {"size", 4}, {"color", "#800000ff"}, {"bold", false}};
    QTest::newRow("huge size clamped") << "a" << "" << 5000 << QColor(Qt::black) << false
                                       << QJsonObject{{"size", 2000}};
    QTest::newRow("blank text") << " \n" << "" << 30 << QColor(Qt::black) << false << QJsonObject();
}

void VectorLayersTest::addTextConvenience()
{
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(QColor, color);
    QFETCH(bool, bold);
    QFETCH(QJsonObject, stored);
    Document doc;
    setUp(doc);
    QSignalSpy notices(&doc, &Document::notice);
    const QString id = doc.addText(text, 3, 4, family, pixelSize, color, bold);
    if (stored.isEmpty()) {
        QCOMPARE(id, QString());
        QCOMPARE(doc.layerList().size(), 1);
        // Blank text is dropped without a notice here, whereas addTextLayer() reports it.
        QCOMPARE(notices.size(), 0);
        return;
    }
    QVERIFY(!id.isEmpty());
    const Layer &layer = layerOf(doc, id);
    QCOMPARE(layer.meta.value("text").toString(), text);
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        QCOMPARE(layer.meta.value(it.key()), it.value());
    QCOMPARE(QPoint(layer.x, layer.y), QPoint(3, 4));
}

// ---- adding shapes ----

void VectorLayersTest::addShapeLayer_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QPoint>("position"); // for the box at (50, 30)

    // The image has a margin of 2 px on each side: 200 + 2 × 2 = 204. The layer is moved back by
    // that margin, 50 - 2 = 48 and 30 - 2 = 28, so that the box itself lies at the requested
    // point.
    QTest::newRow("defaults") << QVariantMap() << "四角形" << QSize(204, 204) << QPoint(48, 28);
    // Half of the stroke lies outside the box, so the margin is 10 / 2 + 2 = 7. That gives 200 +
    // 14 = 214 for the size and 50 - 7 = 43, 30 - 7 = 23 for the position.
    QTest::newRow("stroke 10: K = 7") << QVariantMap{{"strokeWidth", 10}, {"stroke", "#000000"}} << "四角形"
                                      << QSize(214, 214) << QPoint(43, 23);
    QTest::newRow("rounded") << QVariantMap{{"shape", "roundrect"}} << "角丸四角形" << QSize(204, 204) << QPoint(48, 28);
    QTest::newRow("ellipse") << QVariantMap{{"shape", "ellipse"}, {"width", 80}, {"height", 40}} << "楕円"
                             << QSize(84, 44) << QPoint(48, 28);
    // The half stroke is rounded up: 1.5 becomes 2, plus 2 makes a margin of 4, hence 208 and 46,
    // 26. The width counts for a line even though its stroke colour is left at "none".
    QTest::newRow("line") << QVariantMap{{"shape", "line"}, {"strokeWidth", 3}} << "線" << QSize(208, 208) << QPoint(46, 26);
    QTest::newRow("polygon") << QVariantMap{{"shape", "polygon"}, {"sides", 6}} << "多角形" << QSize(204, 204) << QPoint(48, 28);
    // 12.5 wide: the image is ceil(12.5) + 4 = 17 wide, so the box starts 2.25 in: 47.75 → 48.
    QTest::newRow("star, fractional width") << QVariantMap{{"shape", "star"}, {"width", 12.5}, {"height", 10}} << "星"
                                            << QSize(17, 14) << QPoint(48, 28);
}

void VectorLayersTest::addShapeLayer()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, name);
    QFETCH(QSize, imageSize);
    QFETCH(QPoint, position);
    Document doc;
    setUp(doc);
    const QString id = doc.addShapeLayer(settings, 50, 30);
    QVERIFY(!id.isEmpty());
    const Layer &layer = layerOf(doc, id);
    QCOMPARE(layer.name, name);
    QCOMPARE(layer.image.size(), imageSize);
    QCOMPARE(QPoint(layer.x, layer.y), position);
    QCOMPARE(undoLabels(doc), QStringList{"図形を追加"});
    QCOMPARE(doc.activeLayerId(), id);
    // Starts from the defaults and lets the validator apply the row's settings, so colours and
    // rounded numbers get their stored form without being spelled out in the table. The
    // validator's own results are checked separately by validator().
    QJsonObject expected{{"kind", "shape"}, {"shape", "rect"}, {"width", 200}, {"height", 200},
                         {"fill", "#ff4f7cff"}, {"stroke", "none"}, {"strokeWidth", 0}, {"radius", 24}, {"sides", 5}};
    QString error;
    QVERIFY(Canvas::validateVectorSettings(expected, settings, "shape", error));
    QCOMPARE(layer.meta, expected);
    QCOMPARE(layer.image, Canvas::renderShapeLayer(expected).convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // A second shape of the kind gets a name of its own; a refused one adds nothing.
    QCOMPARE(layerOf(doc, doc.addShapeLayer(settings, 0, 0)).name, name + QStringLiteral(" 2"));
    // Taken after both shapes were added, so that it isolates the refused call that follows.
    const Snapshot before(doc);
    QSignalSpy notices(&doc, &Document::notice);
    QCOMPARE(doc.addShapeLayer({{"shape", "path"}}, 0, 0), QString());
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("図形の種類が不正です"));
    QVERIFY(Snapshot(doc) == before);
}

// ---- editing ----

void VectorLayersTest::editRefusals_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("notice"); // empty: refused silently

    QTest::newRow("no such layer") << "nope" << QVariantMap{{"size", 30}} << "レイヤーを選択してください";
    QTest::newRow("locked") << "locked" << QVariantMap{{"size", 30}} << "「locked」はロックされています";
    QTest::newRow("plain layer") << "bg" << QVariantMap{{"size", 30}} << "文字・図形のレイヤーではありません";
    QTest::newRow("adjustment layer") << "adjust" << QVariantMap{{"size", 30}} << "文字・図形のレイヤーではありません";
    QTest::newRow("bad setting") << "text" << QVariantMap{{"lineHeight", 5}} << "「lineHeight」は 0.5〜4 にしてください";
    QTest::newRow("shape key on text") << "text" << QVariantMap{{"fill", "none"}} << "「fill」は変えられません";
    // Values are compared after normalising: "#000" becomes the stored #ff000000, and 30 is the
    // size already set. An edit without effect returns false but is no error, so no notice
    // appears.
    QTest::newRow("nothing changes") << "text" << QVariantMap{{"size", 30}, {"color", "#000"}} << "";
    // 5.2 sides round to 5, the default the shape already has, so this is no change either.
    QTest::newRow("same numbers as typed") << "shape" << QVariantMap{{"width", 40.0}, {"sides", 5.2}} << "";
    // 120 / 100.0 gives the same double as the literal 1.2, so a dialog that works in percent does
    // not create an entry just by sending its values back.
    QTest::newRow("defaults sent as fractions") << "text" << QVariantMap{{"lineHeight", 120 / 100.0}, {"letterSpacing", 0.0}}
                                                << "";
    QTest::newRow("too large") << "text" << QVariantMap{{"size", 2000}, {"text", QString(20, QChar(u'字'))}} << kTooLarge;
}

void VectorLayersTest::editRefusals()
{
    QFETCH(QString, target);
    QFETCH(QVariantMap, settings);
    QFETCH(QString, notice);
    Document doc;
    setUp(doc);
    QVERIFY(!doc.addTextLayer({{"text", "見出し"}, {"size", 30}}, 10, 10).isEmpty());
    const QString text = doc.activeLayerId();
    const QString shape = doc.addShapeLayer({{"width", 40}, {"height", 20}}, 10, 60);
    const QString locked = doc.addShapeLayer({}, 0, 0);
    // The refusal quotes the layer's name, so the layer gets a known one.
    doc.setLayer(locked, "name", "locked");
    doc.setLayer(locked, "locked", true);
    const QString adjust = doc.addAdjustmentLayer({{"brightness", 10}});
    const QHash<QString, QString> ids{{"text", text}, {"shape", shape}, {"locked", locked}, {"adjust", adjust}};
    // Closes any merge series left by the preparation, so that an edit accepted by mistake would
    // show up as a new entry in the undo count.
    doc.breakUndoMerge();

    const Snapshot before(doc);
    QSignalSpy notices(&doc, &Document::notice);
    // Names from the table are translated to generated ids. "bg" is already an id and "nope" is
    // meant to stay unknown, so both fall back to themselves.
    QVERIFY(!doc.updateVectorLayer(ids.value(target, target), settings));
    QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty())
        QCOMPARE(notices.first().first().toString(), notice);
    QVERIFY(Snapshot(doc) == before);
}

// The rows together describe one rule: the name follows the text only while it is still the name
// made from the old text, and only if the new text makes a different one. A name the user chose is
// left alone.
void VectorLayersTest::editNames_data()
{
    QTest::addColumn<QString>("text");     // the layer's text before
    QTest::addColumn<QString>("rename");   // a name the user gave first (empty: none)
    QTest::addColumn<QString>("other");    // the name of another layer (empty: none)
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("name");

    QTest::newRow("colour only keeps the name") << "Hello" << "" << "" << QVariantMap{{"color", "#ff0000"}} << "Hello";
    QTest::newRow("new text renames") << "Hello" << "" << "" << QVariantMap{{"text", "Bye"}} << "Bye";
    QTest::newRow("taken name gets a number") << "Hello" << "" << "Bye" << QVariantMap{{"text", "Bye"}} << "Bye 2";
    QTest::newRow("same collapsed name keeps it") << "Hello" << "" << "" << QVariantMap{{"text", " Hello \n"}} << "Hello";
    // The text changes but the name made from it does not, so the layer must not be renumbered to
    // "Hello 2" merely because another layer is called the same.
    QTest::newRow("same name as another layer stays") << "Hello" << "" << "Hello" << QVariantMap{{"text", "Hello\n"}}
                                                      << "Hello";
    // The texts differ only in the 25th character, which the name never contains.
    QTest::newRow("change after the 24th character") << QString(24, QChar(u'見')) + "A" << "" << ""
                                                     << QVariantMap{{"text", QString(24, QChar(u'見')) + "B"}}
                                                     << QString(24, QChar(u'見'));
    QTest::newRow("renamed layer keeps its name") << "Hello" << "タイトル" << "" << QVariantMap{{"text", "Bye"}} << "タイトル";
    // "a  b\n\nc" collapses to "a b c", which is 5 characters, leaving room for 19 of the 30 x.
    QTest::newRow("new text cut to 24") << "Hello" << "" << "" << QVariantMap{{"text", "a  b\n\nc" + QString(30, QChar(u'x'))}}
                                        << "a b c" + QString(19, QChar(u'x'));
}

void VectorLayersTest::editNames()
{
    QFETCH(QString, text);
    QFETCH(QString, rename);
    QFETCH(QString, other);
    QFETCH(QVariantMap, settings);
    QFETCH(QString, name);
    Document doc;
    setUp(doc);
    const QString id = doc.addTextLayer({{"text", text}, {"size", 12}}, 0, 0);
    QVERIFY(!id.isEmpty());
    // The other layer is renamed only after the text layer exists, so the name cannot influence
    // how the new text layer was named when it was added.
    if (!other.isEmpty())
        QVERIFY(doc.setLayer("bg", "name", other));
    if (!rename.isEmpty())
        QVERIFY(doc.setLayer(id, "name", rename));
    QVERIFY(doc.updateVectorLayer(id, settings));
    QCOMPARE(layerOf(doc, id).name, name);
    QCOMPARE(doc.undoText(), QStringLiteral("文字を編集"));
}

void VectorLayersTest::editPlacement_data()
{
    QTest::addColumn<double>("rotation");
    QTest::newRow("untransformed keeps its top-left") << 0.0;
    QTest::newRow("rotated stays centred") << 30.0;
    QTest::newRow("a whole turn is no transform") << 360.0;
}

void VectorLayersTest::editPlacement()
{
    QFETCH(double, rotation);
    Document doc;
    setUp(doc);
    const QString id = doc.addTextLayer({{"text", "あ"}, {"size", 20}}, 60, 40);
    // Written into the meta directly, because the validator refuses "transform" as a setting.
    if (rotation != 0)
        DocumentTestAccess::layers(doc).last().meta.insert("transform", QJsonObject{{"rotation", rotation}});
    Layer &stored = DocumentTestAccess::layers(doc).last();
    // The meta was changed by hand and the pixels still show the text without its rotation.
    // Rendering again about the layer's own centre gives a consistent state to measure from.
    QVERIFY(doc.rebuildLiveLayer(stored, QRectF(stored.x, stored.y, stored.image.width(), stored.image.height()).center()));
    const Layer before = layerOf(doc, id);
    const QPointF centre = QRectF(before.x, before.y, before.image.width(), before.image.height()).center();

    // Two longer lines at a larger size make the image clearly bigger. It must grow by more than
    // 50 px in width, so a rotated layer held at its top-left corner would move its centre by more
    // than 25 px and fail below.
    QVERIFY(doc.updateVectorLayer(id, {{"text", "あいうえお\nかきくけこ"}, {"size", 24}}));
    const Layer &after = layerOf(doc, id);
    QVERIFY(after.image.width() > before.image.width() + 50);
    QVERIFY(after.version != before.version);
    // Works on a copy: rendering it again from its own meta must give the same pixels, which shows
    // that the edit left image and settings in step.
    Layer expected = after;
    QVERIFY(doc.rebuildLiveLayer(expected));
    QCOMPARE(after.image, expected.image); // the pixels are the settings rendered
    // 360 degrees leaves a remainder of 0 and takes this branch, so a whole turn keeps the
    // top-left corner like a layer with no rotation.
    if (std::fmod(rotation, 360.0) == 0.0) {
        QCOMPARE(QPoint(after.x, after.y), QPoint(before.x, before.y));
    } else {
        const QPointF now = QRectF(after.x, after.y, after.image.width(), after.image.height()).center();
        // Layers sit on whole pixels, so an image with an odd size can miss the old centre by half
        // a pixel. Anything more is a real shift.
        QVERIFY2(std::abs(now.x() - centre.x()) <= 0.5 && std::abs(now.y() - centre.y()) <= 0.5,
                 qPrintable(QStringLiteral("centre moved from %1,%2 to %3,%4")
                                .arg(centre.x()).arg(centre.y()).arg(now.x()).arg(now.y())));
    }
}

void VectorLayersTest::editMergesOneDialogSeries_data()
{
    // An empty value means the two edits follow each other directly. This is also the row in which
    // the test undoes and checks the result.
    QTest::addColumn<QString>("between"); // what happens between the two colour changes
    QTest::addColumn<QStringList>("labels");
    const QString add = QStringLiteral("図形を追加"), edit = QStringLiteral("図形を編集");
    QTest::newRow("nothing: one entry") << "" << QStringList{add, edit};
    QTest::newRow("the dialog opens again") << "break" << QStringList{add, edit, edit};
    // A command of another kind between the edits ends the series, because merging across it would
    // put the history out of order.
    QTest::newRow("another layer is hidden") << "hide" << QStringList{add, edit, "レイヤーを非表示", edit};
    // Both shapes are added first, then edited in turn: first, second, first again. The third edit
    // may not join the first one, since an edit of another layer lies between them.
    QTest::newRow("another shape is edited") << "other" << QStringList{add, add, edit, edit, edit};
}

void VectorLayersTest::editMergesOneDialogSeries()
{
    QFETCH(QString, between);
    QFETCH(QStringList, labels);
    Document doc;
    setUp(doc);
    const QString shape = doc.addShapeLayer({}, 0, 0);
    const QString other = between == QLatin1String("other") ? doc.addShapeLayer({}, 10, 10) : QString();
    // Separates the preparation from the series, so that the first colour change starts an entry
    // of its own.
    doc.breakUndoMerge();
    const QJsonObject original = layerOf(doc, shape).meta;

    QVERIFY(doc.updateVectorLayer(shape, {{"fill", "#ff0000"}}));
    if (between == QLatin1String("break"))
        doc.breakUndoMerge();
    else if (between == QLatin1String("hide"))
        QVERIFY(doc.setLayer("bg", "visible", false));
    else if (between == QLatin1String("other"))
        QVERIFY(doc.updateVectorLayer(other, {{"fill", "#00ff00"}}));
    // Changes other keys than the first edit did. Merging depends on the layer and on nothing
    // happening in between, not on the same setting being changed.
    QVERIFY(doc.updateVectorLayer(shape, {{"fill", "#0000ff"}, {"stroke", "#000000"}, {"strokeWidth", 4}}));
    QCOMPARE(undoLabels(doc), labels);
    QCOMPARE(layerOf(doc, shape).meta.value("fill").toString(), QStringLiteral("#ff0000ff"));
    // Half of the 4 px stroke plus 2 makes a margin of 4 on each side: 200 + 8 = 208.
    QCOMPARE(layerOf(doc, shape).image.size(), QSize(208, 208));

    if (between.isEmpty()) {
        doc.undo(); // one step takes both changes back
        QCOMPARE(layerOf(doc, shape).meta, original);
        QCOMPARE(layerOf(doc, shape).image.size(), QSize(204, 204));
    }
}

void VectorLayersTest::editPathShapeKeepsPath()
{
    Document doc;
    setUp(doc);
    // The 10 × 10 image is only a placeholder that does not match the meta, so the size checked
    // below proves that the edit rendered the path.
    Layer path = pixelLayer("path", QSize(10, 10), Qt::transparent, 5, 5);
    path.name = QStringLiteral("パス");
    path.meta = QJsonObject{{"kind", "shape"}, {"shape", "path"}, {"width", 60}, {"height", 40}, {"closed", true},
                            {"fill", "#ff4f7cff"},
                            {"path", QJsonArray{QJsonArray{0, 0, 0, 0, 0, 0}, QJsonArray{1, 0, 1, 0, 1, 0},
                                                QJsonArray{0.5, 1, 0.5, 1, 0.5, 1}}}};
    DocumentTestAccess::layers(doc).append(path);
    QVERIFY(doc.updateVectorLayer("path", {{"fill", "#00ff00"}}));
    const Layer &after = layerOf(doc, "path");
    QCOMPARE(after.meta.value("shape").toString(), QStringLiteral("path"));
    QCOMPARE(after.meta.value("path").toArray().size(), 3);
    // The 60 × 40 box plus the margin of 2 px on each side.
    QCOMPARE(after.image.size(), QSize(64, 44));
    QCOMPARE(after.name, QStringLiteral("パス"));
    QVERIFY(!doc.updateVectorLayer("path", {{"shape", "path"}})); // still no new value
}

// The shared library's text style: family, size, colour and the two flags at once.
void VectorLayersTest::editTextStyleFromLibrary()
{
    Document doc;
    setUp(doc);
    const QString id = doc.addTextLayer({{"text", "文字スタイル"}}, 0, 0);
    // An empty id means the active layer, which is the text layer just added.
    QVERIFY(doc.updateVectorLayer(QString(), {{"font", "Noto Serif CJK JP"}, {"size", 36.0}, {"color", "#ff336699"},
                                               {"bold", true}, {"italic", false}}));
    const QJsonObject meta = layerOf(doc, id).meta;
    QCOMPARE(meta.value("font").toString(), QStringLiteral("Noto Serif CJK JP"));
    QCOMPARE(meta.value("size"), QJsonValue(36));
    QCOMPARE(meta.value("color").toString(), QStringLiteral("#ff336699"));
    QVERIFY(meta.value("bold").toBool());
    // The same style again changes nothing and leaves no entry.
    const int undo = doc.undoCount();
    // The colour is written without alpha this time. It normalises to the stored #ff336699, so the
    // whole style compares equal and the call returns false.
    QVERIFY(!doc.updateVectorLayer(id, {{"font", "Noto Serif CJK JP"}, {"size", 36}, {"color", "#336699"},
                                        {"bold", true}, {"italic", false}}));
    QCOMPARE(doc.undoCount(), undo);
}

// ---- PSD text made editable ----

void VectorLayersTest::convertPsdText()
{
    Document doc;
    setUp(doc);
    DocumentTestAccess::layers(doc).append(psdTextLayer(
        "psd", {{"text", "見出し\nHeadline"}, {"font", "Noto Sans CJK JP"}, {"size", 30}, {"color", "#ffcc0000"}}));
    // Made active so that the call with an empty id below has a target.
    DocumentTestAccess::activeId(doc) = "psd";
    doc.rebuildLayerRows();
    const Layer before = layerOf(doc, "psd");

    QVERIFY(doc.convertPsdText(QString()));
    const Layer &after = layerOf(doc, "psd");
    // The record's four values are taken over, the other text settings get their defaults, "style"
    // is kept and "psdText" is gone. Comparing the whole object checks all of this at once.
    const QJsonObject expected{{"kind", "text"}, {"text", "見出し\nHeadline"}, {"font", "Noto Sans CJK JP"},
                               {"size", 30}, {"color", "#ffcc0000"}, {"bold", false}, {"italic", false},
                               {"align", "left"}, {"lineHeight", 1.2}, {"letterSpacing", 0},
                               {"style", before.meta.value("style")}};
    QCOMPARE(after.meta, expected);
    // The mask was made for the old pixels, which the new rendering replaces in both content and
    // size.
    QVERIFY(after.mask.isNull());
    // The rendered text starts 4 px to the left of and above the old pixels: 40 - 4 = 36 and 30 -
    // 4 = 26. convertPsdTextFromFile() shows the same offset.
    QCOMPARE(QPoint(after.x, after.y), QPoint(36, 26));
    QCOMPARE(after.image, Canvas::renderTextLayer(expected).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    QVERIFY(after.version != before.version);
    QCOMPARE(after.name, before.name);
    QCOMPARE(doc.undoText(), QStringLiteral("文字として編集"));
    // Now it edits as text, and undo brings the PSD layer back whole.
    QVERIFY(doc.updateVectorLayer("psd", {{"size", 40}}));
    // Two steps: the first takes back the size change, the second the conversion.
    doc.undo();
    doc.undo();
    QCOMPARE(layerOf(doc, "psd").meta, before.meta);
    QCOMPARE(layerOf(doc, "psd").mask, before.mask);
    QCOMPARE(QPoint(layerOf(doc, "psd").x, layerOf(doc, "psd").y), QPoint(40, 30));
}

void VectorLayersTest::convertPsdTextDefaults_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QJsonObject>("stored");
    QTest::newRow("text only") << QJsonObject{{"text", "A"}}
                               << QJsonObject{{"font", "Yu Gothic UI"}, {"size", 48}, {"color", "#ff000000"}};
    // Record values of the wrong type are replaced by defaults and cause no refusal. The size "30"
    // is a string and is not parsed here, although the validator accepts numbers written as text.
    QTest::newRow("blank font, size as text") << QJsonObject{{"text", "A"}, {"font", " "}, {"size", "30"}, {"color", 7}}
                                              << QJsonObject{{"font", "Yu Gothic UI"}, {"size", 48}, {"color", "#ff000000"}};
    // The record's size is kept as the file gave it, rounded to a whole number.
    QTest::newRow("size outside the range kept") << QJsonObject{{"text", "A"}, {"size", 2.5}}
                                                 << QJsonObject{{"size", 3}};
    // The small size keeps 2000 letters on one line within what can be rendered, so that only the
    // cut is tested.
    QTest::newRow("long text cut") << QJsonObject{{"text", QString(2100, QChar(u'a'))}, {"size", 4}}
                                   << QJsonObject{{"text", QString(2000, QChar(u'a'))}};
}

void VectorLayersTest::convertPsdTextDefaults()
{
    QFETCH(QJsonObject, record);
    QFETCH(QJsonObject, stored);
    Document doc;
    setUp(doc);
    DocumentTestAccess::layers(doc).append(psdTextLayer("psd", record));
    QVERIFY(doc.convertPsdText("psd"));
    const QJsonObject meta = layerOf(doc, "psd").meta;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        QCOMPARE(meta.value(it.key()), it.value());
    // The record has to go, as its presence is what marks a layer as PSD text still to be
    // converted.
    QVERIFY(!meta.contains("psdText"));
}

void VectorLayersTest::convertPsdTextRefusals_data()
{
    QTest::addColumn<QString>("target");
    // The column holds a QJsonValue, not an object, so that a row can also supply a record of the
    // wrong type or none.
    QTest::addColumn<QJsonValue>("record"); // undefined: the layer has no record
    QTest::addColumn<QString>("notice");
    const QString notPsd = QStringLiteral("PSD の文字レイヤーではありません");
    QTest::newRow("no record") << "psd" << QJsonValue(QJsonValue::Undefined) << notPsd;
    QTest::newRow("record not an object") << "psd" << QJsonValue("text") << notPsd;
    // An unknown id gets the same notice as a layer without a record; there is no separate message
    // for it.
    QTest::newRow("no such layer") << "nope" << QJsonValue(QJsonObject{{"text", "A"}}) << notPsd;
    QTest::newRow("empty text") << "psd" << QJsonValue(QJsonObject{{"text", ""}, {"size", 30}}) << "文字が空です";
    QTest::newRow("blank text") << "psd" << QJsonValue(QJsonObject{{"text", "\n \n"}}) << "文字が空です";
    // The record's size is not checked: one the renderer cannot draw must not empty the layer.
    QTest::newRow("size far above the range")
        << "psd" << QJsonValue(QJsonObject{{"text", QString(20, QChar(u'大'))}, {"size", 1e7}}) << kTooLarge;
    // The size is an ordinary one here. 400 full-width characters at 200 px make a line of about
    // 80,000 px, so the length alone leads to the refusal.
    QTest::newRow("text too long for its size")
        << "psd" << QJsonValue(QJsonObject{{"text", QString(400, QChar(u'長'))}, {"size", 200}}) << kTooLarge;
}

void VectorLayersTest::convertPsdTextRefusals()
{
    QFETCH(QString, target);
    QFETCH(QJsonValue, record);
    QFETCH(QString, notice);
    Document doc;
    setUp(doc);
    Layer layer = psdTextLayer("psd", {});
    // The helper always stores a record, even an empty one. It is removed first so that the "no
    // record" row really has no such key.
    layer.meta.remove("psdText");
    if (!record.isUndefined())
        layer.meta.insert("psdText", record);
    DocumentTestAccess::layers(doc).append(layer);
    const Snapshot before(doc);
    // Kept separately because Snapshot does not look at pixel values. This copy would reveal an
    // image that was emptied or redrawn by the refused command.
    const QImage pixels = layer.image;
    QSignalSpy notices(&doc, &Document::notice);
    QVERIFY(!doc.convertPsdText(target));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), notice);
    QVERIFY(Snapshot(doc) == before);
    QCOMPARE(layerOf(doc, "psd").image, pixels);
}

// A PSD text layer as a file carries it: the reader's record, then the editable layer from it. The
// command looks at no lock, so a locked layer converts too.
void VectorLayersTest::convertPsdTextFromFile()
{
    using namespace PsdBuilder;
    Record text = colourRecord(QRect(6, 8, 20, 10), Qt::black);
    text.name = "Title";
    // The text carries a carriage return as its line break, which must arrive as "\n". The colour
    // is given as fractions with alpha first: 1, 0.2, 0.4, 0.6 become ff, 33, 66, 99, the
    // #ff336699 expected below.
    text.blocks.append(Block{"TySh", typeTool(QStringLiteral("縦\rTitle"),
                                              realEngineData(24, {1, 0.2, 0.4, 0.6}, {QStringLiteral("Noto Sans CJK JP")}, 0))});
    File file;
    file.width = 64;
    file.height = 48;
    // The background comes first because PSD files list their layers from the bottom up.
    file.records = {colourRecord(QRect(0, 0, 64, 48), Qt::white), text};
    QTemporaryDir dir;
    const QString path = dir.filePath("text.psd");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(build(file));
    // Closing writes out the buffered bytes; the document opens the file by its path and has to
    // find it complete.
    out.close();

    Document doc;
    QVERIFY(doc.open(QUrl::fromLocalFile(path)));
    const Layer *read = nullptr;
    for (const Layer &layer : doc.layerList())
        if (layer.name == QLatin1String("Title"))
            read = &layer;
    QVERIFY(read);
    QVERIFY(read->meta.contains("psdText"));
    // The id is copied before the document is changed, and the pointer into its layers is not used
    // after that.
    const QString id = read->id;
    QVERIFY(doc.setLayer(id, "locked", true));

    QVERIFY(doc.convertPsdText(id));
    const Layer &after = layerOf(doc, id);
    QCOMPARE(after.meta.value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(after.meta.value("text").toString(), QStringLiteral("縦\nTitle"));
    QCOMPARE(after.meta.value("font").toString(), QStringLiteral("Noto Sans CJK JP"));
    // The size from the file's text data, taken over as a whole number.
    QCOMPARE(after.meta.value("size"), QJsonValue(24));
    QCOMPARE(after.meta.value("color").toString(), QStringLiteral("#ff336699"));
    // Again 4 px left and up from the record's corner: 6 - 4 = 2 and 8 - 4 = 4.
    QCOMPARE(QPoint(after.x, after.y), QPoint(2, 4));
    QVERIFY(!after.meta.contains("psdText"));
}

// Supplies main() together with the application object that Qt needs for fonts and text drawing.
// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(VectorLayersTest)
#include "tst_vectorlayers.moc"

// PSD files written by other programs (GIMP, ImageMagick, psd-tools), made at build time by
// tools/make_psd_fixtures.py, read and compared with what psd-tools, an independent reader, finds
// in them and with the pictures they were made from.
#include "document/document.h"
#include "io/psdreader.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QColorSpace>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Canvas;

namespace {

QString fixture(const QString &name)
{
    // Without the variable the path starts at the root folder, and the tests then fail on a
    // fixture that cannot be read.
    return qEnvironmentVariable("KELDANE_TEST_BIN") + QStringLiteral("/psd-fixtures/") + name;
}

// A file that cannot be opened and an empty one both give an empty array, which the callers treat
// as a missing fixture.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A PNG as the reader's pixels: premultiplied, without the colour space tag some writers add (the
// reader applies no colour conversion and tags nothing).
QImage premultiplied(const QString &png)
{
    QImage image = QImage(fixture(png)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setColorSpace(QColorSpace());
    return image;
}

// psd-tools' names of blend modes and the compositor's.
QString blendName(const QString &psdTools)
{
    // A mode that is not listed, such as hue, gives an empty string. matchesIndependentReader()
    // takes that as the sign to expect "normal" and a warning.
    static const QHash<QString, QString> names{
        {"NORMAL", "normal"},         {"MULTIPLY", "multiply"},     {"SCREEN", "screen"},
        {"OVERLAY", "overlay"},       {"DARKEN", "darken"},         {"LIGHTEN", "lighten"},
        {"COLOR_DODGE", "color-dodge"}, {"COLOR_BURN", "color-burn"}, {"HARD_LIGHT", "hard-light"},
        {"SOFT_LIGHT", "soft-light"}, {"DIFFERENCE", "difference"}, {"EXCLUSION", "exclusion"},
        {"LINEAR_DODGE", "add"},      {"PASS_THROUGH", "pass-through"}};
    return names.value(psdTools);
}

// What one call of readPsd() gave back, kept together so that a test can look at the error and the
// warnings as well as the layers.
struct Read {
    bool ok = false;
    QSize size;
    QList<Layer> layers;
    QString error;
    QStringList warnings;
};

Read read(const QString &name)
{
    Read result;
    const QByteArray bytes = fileBytes(fixture(name));
    // A missing fixture gets its own error text. Without it, a test that expects a refusal could
    // not tell a missing file from a refused one, as ok is false in both cases.
    if (bytes.isEmpty())
        result.error = QStringLiteral("missing fixture ") + fixture(name);
    else
        result.ok = readPsd(bytes, &result.size, &result.layers, &result.error, &result.warnings);
    return result;
}

// Gives the first match, so the fixtures need distinct layer names for a lookup to mean anything.
// The pointer leads into the caller's list and is good only while that list lives unchanged; no
// match gives null.
const Layer *byName(const QList<Layer> &layers, const QString &name)
{
    for (const Layer &layer : layers)
        if (layer.name == name)
            return &layer;
    return nullptr;
}

// Needed because a layer names its parent by id, while the fixture's JSON gives the parent's name.
// The pointer has the same limits as the one from byName().
const Layer *byId(const QList<Layer> &layers, const QString &id)
{
    for (const Layer &layer : layers)
        if (layer.id == id)
            return &layer;
    return nullptr;
}

} // namespace

class PsdFilesTest : public QObject {
    Q_OBJECT

private slots:
    void matchesIndependentReader_data();
    void matchesIndependentReader();
    void gimpGroupFile();
    void imageMagickLayers_data();
    void imageMagickLayers();
    void compositeOnlyFiles_data();
    void compositeOnlyFiles();
    void refusedFiles_data();
    void refusedFiles();
    void openGimpFile();

private:
    TestSupport::TempEnvironment m_env;
};

void PsdFilesTest::matchesIndependentReader_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"gimp-group", "magick-rle", "magick-zip", "magick-raw", "psdtools-rgb", "psdtools-rgba",
                             "psdtools-l", "psdtools-la"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Layer by layer, what psd-tools reads: names, kinds, blends, opacity, visibility, bounds, groups,
// masks and pixels.
void PsdFilesTest::matchesIndependentReader()
{
    QFETCH(QString, name);
    const QJsonObject expected = QJsonDocument::fromJson(fileBytes(fixture(name + ".json"))).object();
    // A missing JSON file and one that does not parse both end up as an empty object, and both
    // stop here.
    QVERIFY2(!expected.isEmpty(), qPrintable(fixture(name + ".json")));
    const Read result = read(name + ".psd");
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.size, QSize(expected.value("width").toInt(), expected.value("height").toInt()));

    const QJsonArray layers = expected.value("layers").toArray();
    // For a file without layer records the reader makes a single layer from the stored composite.
    if (layers.isEmpty()) {
        QCOMPARE(result.layers.size(), 1); // the composite, checked against its source below
        QCOMPARE(result.layers.first().name, QStringLiteral("背景"));
        return;
    }
    // With equal counts and each wanted name found below, the reader cannot have added a layer
    // unnoticed, as long as the names differ.
    QCOMPARE(result.layers.size(), layers.size());
    // Collected in the order of the JSON layers, because the list is compared as a whole at the
    // end and the reader has to warn in that same order.
    QStringList warnings;
    for (const QJsonValue &value : layers) {
        const QJsonObject want = value.toObject();
        const QString layerName = want.value("name").toString();
        const Layer *layer = byName(result.layers, layerName);
        QVERIFY2(layer, qPrintable(layerName));
        QCOMPARE(isGroupLayer(*layer), want.value("kind").toString() == QLatin1String("group"));
        // A blend mode the editor does not have becomes normal, with a warning.
        const QString blend = blendName(want.value("blend").toString());
        QCOMPARE(layer->blend, blend.isEmpty() ? QStringLiteral("normal") : blend);
        if (blend.isEmpty())
            warnings.append(QStringLiteral("「") + layerName + QStringLiteral("」の合成モード（")
                            + want.value("key").toString() + QStringLiteral("）は通常にしました"));
        // The JSON has the byte from the file, the layer a fraction: 153 becomes 153 / 255.0 =
        // 0.6.
        QCOMPARE(layer->opacity, want.value("opacity").toInt() / 255.0);
        QCOMPARE(layer->visible, want.value("visible").toBool());
        const QString parentName = want.value("parent").toString();
        if (parentName.isEmpty()) {
            QVERIFY(layer->parent.isEmpty());
        } else {
            // The parent is looked up by id and then compared by name, which also proves that the
            // id leads to a layer in the list.
            const Layer *parent = byId(result.layers, layer->parent);
            QVERIFY2(parent, qPrintable(layerName));
            QCOMPARE(parent->name, parentName);
        }
        // For groups the comparison ends here; bounds, pixels and masks are compared for the other
        // layers.
        if (isGroupLayer(*layer))
            continue;

        const QJsonArray bbox = want.value("bbox").toArray();
        // Right and bottom are exclusive in the JSON, but a QRect made from two points includes
        // both, hence the - 1. A box of 10, 8, 50, 38 ends at the point (49, 37) and is 40 by 30.
        const QRect rect(QPoint(bbox.at(0).toInt(), bbox.at(1).toInt()), QPoint(bbox.at(2).toInt() - 1, bbox.at(3).toInt() - 1));
        QCOMPARE(QRect(QPoint(layer->x, layer->y), layer->image.size()), rect);
        QCOMPARE(layer->image, premultiplied(want.value("pixels").toString()));

        const QJsonObject mask = want.value("mask").toObject();
        // A JSON null turns into an empty object, so a layer without a mask must have a null image
        // here too.
        QCOMPARE(layer->mask.isNull(), mask.isEmpty());
        if (mask.isEmpty())
            continue;
        QCOMPARE(layer->maskEnabled, !mask.value("disabled").toBool());
        const QJsonArray maskBox = mask.value("bbox").toArray();
        const QRect maskRect(QPoint(maskBox.at(0).toInt(), maskBox.at(1).toInt()),
                             QPoint(maskBox.at(2).toInt() - 1, maskBox.at(3).toInt() - 1));
        // This picture covers the mask's own box in the file, which need not be the layer's box.
        const QImage maskPixels(fixture(mask.value("pixels").toString()));
        QCOMPARE(maskPixels.size(), maskRect.size());
        // The reader's mask has the size of the layer, so the walk goes over the layer and moves
        // each point to the canvas and from there into the mask's box. With a layer at (10, 8) and
        // a mask box from (12, 8), column 5 is canvas column 15 and mask column 3, while column 1
        // is canvas column 11, outside the box, and must hold the default colour. Parts of the
        // mask beyond the layer are not compared.
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x) {
                const QPoint canvas = rect.topLeft() + QPoint(x, y);
                const int value = maskRect.contains(canvas) ? qGray(maskPixels.pixel(canvas - maskRect.topLeft()))
                                                            : mask.value("defaultColor").toInt();
                QCOMPARE(int(layer->mask.constScanLine(y)[x]), value);
            }
    }
    // Comparing whole lists also catches a warning that nobody expected.
    QCOMPARE(result.warnings, warnings);
}

// GIMP writes Unicode names ("luni") beside UTF-8 bytes in the Latin-1 name field, dividers around
// the group and the mask in RLE.
void PsdFilesTest::gimpGroupFile()
{
    const Read result = read("gimp-group.psd");
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.size, QSize(64, 48));
    QStringList names;
    for (const Layer &layer : result.layers)
        names.append(layer.name);
    // Bottom to top, with the group after the layer it contains. The fixed indexes below rely on
    // this order.
    QCOMPARE(names, QStringList({"背景", "赤い四角", "グループ１", "非表示の層", "色相の層"}));
    // The blend key has four characters, so "hue " keeps its trailing space in the message.
    QCOMPARE(result.warnings, QStringList{QStringLiteral("「色相の層」の合成モード（hue ）は通常にしました")});

    const Layer &background = result.layers.at(0);
    QCOMPARE(background.image.size(), QSize(64, 48));
    // The last pixel of the last row goes wrong if a row is decoded too short or shifted. qRgb()
    // has full alpha, so the layer must be opaque as well.
    QCOMPARE(background.image.pixel(63, 47), qRgb(30, 60, 200));

    const Layer &red = result.layers.at(1);
    const Layer &group = result.layers.at(2);
    QVERIFY(isGroupLayer(group));
    QVERIFY(!group.meta.contains("collapsed"));
    // The link is by id, not by the group's name or its place in the list.
    QCOMPARE(red.parent, group.id);
    QCOMPARE(red.blend, QStringLiteral("multiply"));
    // Compared as a rounded percentage, because a byte can hold most percentages only
    // approximately.
    QCOMPARE(qRound(red.opacity * 100), 60);
    QCOMPARE(QPoint(red.x, red.y), QPoint(10, 8));
    QCOMPARE(red.image.size(), QSize(40, 30));
    QCOMPARE(red.image.pixel(39, 29), qRgb(220, 20, 20));
    // The mask hides the left half of the layer.
    QCOMPARE(red.mask.size(), QSize(40, 30));
    QVERIFY(red.maskEnabled);
    // Columns 19 and 20 lie on either side of the middle of the 40 columns, so a mask shifted by
    // one pixel fails.
    QCOMPARE(int(red.mask.constScanLine(15)[19]), 0);
    QCOMPARE(int(red.mask.constScanLine(15)[20]), 255);

    const Layer &hidden = result.layers.at(3);
    QVERIFY(!hidden.visible);
    QCOMPARE(hidden.blend, QStringLiteral("screen"));
    QVERIFY(hidden.parent.isEmpty());
    // The fallback that the warning above announces must have reached the layer itself.
    QCOMPARE(result.layers.at(4).blend, QStringLiteral("normal"));
}

// The three files differ in how their channels are packed, yet one set of expectations serves
// them, so each decoder has to give the same pixels.
void PsdFilesTest::imageMagickLayers_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("RLE") << "magick-rle.psd";
    QTest::newRow("Zip") << "magick-zip.psd";
    QTest::newRow("no compression") << "magick-raw.psd";
}

// The first picture is the composite, the others become the layers, bottom to top.
void PsdFilesTest::imageMagickLayers()
{
    QFETCH(QString, name);
    const Read result = read(name);
    QVERIFY2(result.ok, qPrintable(result.error));
    // The composite must not turn up as a third layer when the file has layers of its own.
    QCOMPARE(result.layers.size(), 2);
    QCOMPARE(result.layers.at(0).image, premultiplied("magick-a.png"));
    QCOMPARE(result.layers.at(1).image, premultiplied("magick-b.png"));
    for (const Layer &layer : result.layers) {
        // Both pictures start at the canvas origin, and no mask may be invented for them.
        QCOMPARE(QPoint(layer.x, layer.y), QPoint(0, 0));
        QCOMPARE(layer.blend, QStringLiteral("normal"));
        QVERIFY(layer.mask.isNull());
    }
}

void PsdFilesTest::compositeOnlyFiles_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"psdtools-rgb", "psdtools-rgba", "psdtools-l", "psdtools-la"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// These files also pass through matchesIndependentReader(), which does not look at their pixels
// when the JSON lists no layers. The pixels are checked here against the source PNG, which
// premultiplied() brings to the same format, so grey sources compare as colour pixels.
void PsdFilesTest::compositeOnlyFiles()
{
    QFETCH(QString, name);
    const Read result = read(name + ".psd");
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.layers.size(), 1);
    QCOMPARE(result.layers.first().name, QStringLiteral("背景"));
    QCOMPARE(result.layers.first().image, premultiplied(name + ".png"));
}

// Each row breaks one half of the condition: the first has an accepted mode with 16 bits, the
// second has 8 bits with a mode that is not accepted. The message names the depth and mode found,
// so it differs between the rows.
void PsdFilesTest::refusedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("16-bit") << "magick-16bit.psd"
                            << QStringLiteral("8bit の RGB・グレースケールの PSD だけ開けます（16bit・モード 3）");
    QTest::newRow("indexed") << "magick-indexed.psd"
                             << QStringLiteral("8bit の RGB・グレースケールの PSD だけ開けます（8bit・モード 2）");
}

void PsdFilesTest::refusedFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    const Read result = read(name);
    QVERIFY(!result.ok);
    // The exact text matters, because a missing fixture would fail to read too, but with another
    // message.
    QCOMPARE(result.error, message);
}

// The whole road through the document: the tree, the active layer and the notice.
void PsdFilesTest::openGimpFile()
{
    Document doc;
    // Connected before open(), since the notice is sent while the file is being opened.
    TestSupport::SignalRecorder rec(&doc);
    QVERIFY(doc.open(QUrl::fromLocalFile(fixture("gimp-group.psd"))));
    QCOMPARE(doc.canvasSize(), QSize(64, 48));
    QCOMPARE(doc.layerCount(), 5);
    // The last layer in the list is the topmost one, and it becomes the active layer.
    QCOMPARE(doc.activeLayerId(), doc.layerList().last().id);
    QCOMPARE(doc.layerList().last().name, QStringLiteral("色相の層"));
    // Depth counts the groups around a layer, so the one inside the single group has 1.
    QCOMPARE(doc.layerDepth(byName(doc.layerList(), "赤い四角")->id), 1);
    QVERIFY(!doc.isDirty());
    // An opened PSD leaves the document unchanged but without a path, in line with the notice that
    // saving makes a .kelx.
    QVERIFY(doc.currentFilePath().isEmpty());
    QStringList notices;
    for (const QVariantList &args : rec.argumentsOf("notice"))
        notices.append(args.first().toString());
    // One notice carries both the opening message and the reader's warning, so a second notice or
    // a lost warning fails here.
    QCOMPARE(notices, QStringList{QStringLiteral("「gimp-group.psd」を開きました（保存すると .kelx になります）。"
                                                 "「色相の層」の合成モード（hue ）は通常にしました")});
}

QTEST_MAIN(PsdFilesTest)
#include "tst_psdfiles.moc"

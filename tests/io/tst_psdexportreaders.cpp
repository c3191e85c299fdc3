// PSD files we write, opened by readers that are not ours: psd-tools (names, blend keys, opacity,
// nesting, clipping, masks, adjustment blocks and the stored composite against our compositor),
// GIMP in batch mode (the same layer tree) and ImageMagick's identify (tools/check_written_psd.py
// runs all three).
#include "io/psdwriter.h"
#include "raster/compositor.h"
#include "support/documentaccess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace Canvas;
using TestSupport::groupLayer;
using TestSupport::pixelLayer;

namespace {

// Fills red with random values and alpha with random values from 128 to 255, while green and blue
// follow the column and the row, so a shifted or swapped picture shows up as a difference. On the
// 64 by 48 canvas green ends at 63 * 4 = 252 and blue at 47 * 5 = 235, so neither wraps. The
// pixels are set unpremultiplied and converted once at the end.
QImage noise(const QSize &size, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(int(random.bounded(256)), x * 4 % 256, y * 5 % 256, 128 + int(random.bounded(128))));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Ramps from 0 in the first column to 255 in the last, the same in each row. With a width of 30,
// column 1 gives 255 / 29 = 8 and column 29 gives 255. The lower bound of 1 on the divisor keeps a
// mask one pixel wide from dividing by zero.
QImage gradientMask(const QSize &size)
{
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            mask.scanLine(y)[x] = uchar(x * 255 / std::max(1, size.width() - 1));
    return mask;
}

// Builds one layer record for the JSON that the checking script reads. The box is left, top,
// right, bottom with right and bottom exclusive, which is why it adds the width instead of calling
// QRect::right(), which is one less. A default QRect() therefore gives 0, 0, 0, 0, used here for
// groups and adjustment layers. A null parent becomes JSON null, meaning top level.
QJsonObject expected(const char *name, const char *parent, const char *key, int opacity, bool visible, bool clipping,
                     const QRect &bounds, const QJsonValue &mask = QJsonValue::Null, const QStringList &blocks = {})
{
    QJsonObject layer{{"name", QString::fromUtf8(name)},
                      {"parent", parent ? QJsonValue(QString::fromUtf8(parent)) : QJsonValue::Null},
                      {"key", QLatin1String(key)},
                      {"opacity", opacity},
                      {"visible", visible},
                      {"clipping", clipping},
                      {"bbox", QJsonArray{bounds.left(), bounds.top(), bounds.left() + bounds.width(),
                                          bounds.top() + bounds.height()}},
                      {"mask", mask},
                      {"blocks", QJsonArray::fromStringList(blocks)}};
    return layer;
}

// Uses the same exclusive box as expected(), in canvas coordinates. The default colour is the mask
// value that holds outside that box.
QJsonObject maskInfo(const QRect &bounds, int defaultColor, bool disabled)
{
    return {{"bbox", QJsonArray{bounds.left(), bounds.top(), bounds.left() + bounds.width(),
                                bounds.top() + bounds.height()}},
            {"defaultColor", defaultColor},
            {"disabled", disabled}};
}

} // namespace

class PsdExportReadersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void otherReadersAgree();

private:
    // Filled by initTestCase(), which Qt Test runs before the test function that needs it.
    QString m_python;
};

void PsdExportReadersTest::initTestCase()
{
    m_python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!m_python.isEmpty(), "python3 is part of the build root");
    // The macro comes from the build and holds the path of the checking script. Testing for it
    // here makes a wrong path fail at once and not as an unclear error from Python.
    QVERIFY(QFile::exists(QStringLiteral(KELDANE_PSD_CHECK)));
}

// Writes one layer tree to a PSD, renders the same tree with our compositor, states by hand what a
// reader should find, and leaves the comparing to the script. Changing a layer here means changing
// its entry in the expected list too.
void PsdExportReadersTest::otherReadersAgree()
{
    const QSize canvas(64, 48);
    Layer background = pixelLayer(QStringLiteral("bg"), canvas, Qt::white);
    background.name = QStringLiteral("背景");
    // The detour through RGB32 drops the alpha that noise() put in, so the bottom layer is opaque.
    background.image = noise(canvas, 1).convertToFormat(QImage::Format_RGB32).convertToFormat(
        QImage::Format_ARGB32_Premultiplied);

    Layer red = pixelLayer(QStringLiteral("red"), QSize(30, 20), Qt::red, 5, 6);
    red.name = QStringLiteral("赤い層");
    red.image = noise(red.image.size(), 2);
    // The mask has the size of the layer's pixels, so its expected box is the layer's own, 30 by
    // 20 at (5, 6).
    red.mask = gradientMask(red.image.size());
    red.blend = QStringLiteral("multiply");
    // The file stores opacity as a byte, and 0.6 * 255 gives the 153 expected below.
    red.opacity = 0.6;
    red.parent = QStringLiteral("outer");
    Layer clipped = pixelLayer(QStringLiteral("clip"), QSize(10, 10), QColor(0, 200, 100), 8, 8);
    clipped.name = QStringLiteral("クリップ");
    clipped.blend = QStringLiteral("screen");
    clipped.clip = true;
    clipped.parent = QStringLiteral("outer");
    Layer hidden = pixelLayer(QStringLiteral("hidden"), QSize(16, 12), Qt::green, 40, 30);
    hidden.name = QStringLiteral("非表示");
    hidden.visible = false;
    hidden.parent = QStringLiteral("inner");
    Layer inner = groupLayer(QStringLiteral("inner"), QStringLiteral("outer"), true);
    inner.name = QStringLiteral("内グループ");
    inner.blend = QStringLiteral("multiply");
    inner.visible = false;
    // A group has no pixels of its own here, but its position places its mask: 20 by 10 at (2, 3)
    // is the mask box expected below.
    inner.x = 2;
    inner.y = 3;
    inner.mask = gradientMask(QSize(20, 10));
    // A mask that is switched off must still be written, with its disabled flag set.
    inner.maskEnabled = false;
    Layer levels;
    levels.id = QStringLiteral("levels");
    levels.name = QStringLiteral("レベル");
    levels.parent = QStringLiteral("outer");
    // One layer holds two adjustments. The expected list has two entries for it, one with a "levl"
    // block and one with "curv", each with the layer's name and a suffix for the adjustment.
    levels.meta = QJsonObject{{"kind", "adjustment"},
                              {"adjust", QJsonObject{{"levels", QJsonObject{{"inBlack", 20}, {"gamma", 1.3}}},
                                                     {"curves", QJsonObject{{"master", QJsonArray{QJsonArray{0, 0},
                                                                                                  QJsonArray{0.5, 0.7},
                                                                                                  QJsonArray{1, 1}}}}}}}};
    Layer outer = groupLayer(QStringLiteral("outer"));
    outer.name = QStringLiteral("外グループ");
    Layer invert;
    invert.id = QStringLiteral("invert");
    invert.name = QStringLiteral("反転");
    invert.clip = true;
    // Half of 255 is 127.5, and the expected byte is 128, so the value has to be rounded and not
    // cut off.
    invert.opacity = 0.5;
    invert.meta = QJsonObject{{"kind", "adjustment"}, {"adjust", QJsonObject{{"invert", true}}}};
    Layer styled = pixelLayer(QStringLiteral("styled"), QSize(10, 8), Qt::blue, 50, 2);
    styled.name = QStringLiteral("Stroke");
    styled.meta.insert(QStringLiteral("style"),
                       QJsonObject{{"stroke", QJsonObject{{"size", 3}, {"color", "#ffff8000"}}}});
    // The order runs from bottom to top, and a group comes after its children: hidden before
    // inner, and inner before outer.
    const QList<Layer> layers{background, red, clipped, hidden, inner, levels, outer, invert, styled};

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString psd = dir.filePath(QStringLiteral("written.psd"));
    {
        // The inner scope closes the file, which flushes it, before another process opens it.
        QFile file(psd);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = writePsd(layers, canvas, nullptr);
        QVERIFY(!bytes.isEmpty());
        file.write(bytes);
    }
    const QString composite = dir.filePath(QStringLiteral("composite.png"));
    // Rendered from the very list that was written, over the whole canvas, so the script can hold
    // the composite stored in the PSD against it.
    QVERIFY(renderLayers(layers, QRect(QPoint(0, 0), canvas)).convertToFormat(QImage::Format_ARGB32).save(composite));

    const int margin = 5; // a stroke of 3 and the style's own 2
    // Here a group stands before its children, unlike in the list given to the writer: outer comes
    // ahead of the red layer, and inner ahead of the hidden one.
    const QJsonArray expectedLayers{
        expected("背景", nullptr, "norm", 255, true, false, QRect(0, 0, 64, 48)),
        [] {
            // The key and the group's blend are separate values. This group has "norm" as its key
            // but "pass" as its group blend, while the inner group has "mul " for both.
            QJsonObject group = expected("外グループ", nullptr, "norm", 255, true, false, QRect());
            group.insert("groupBlend", "pass");
            return group;
        }(),
        expected("赤い層", "外グループ", "mul ", 153, true, false, QRect(5, 6, 30, 20),
                 maskInfo(QRect(5, 6, 30, 20), 255, false)),
        expected("クリップ", "外グループ", "scrn", 255, true, true, QRect(8, 8, 10, 10)),
        [] {
            QJsonObject group = expected("内グループ", "外グループ", "mul ", 255, false, false, QRect(),
                                         maskInfo(QRect(2, 3, 20, 10), 0, true));
            group.insert("groupBlend", "mul ");
            return group;
        }(),
        expected("非表示", "内グループ", "norm", 255, false, false, QRect(40, 30, 16, 12)),
        expected("レベル（レベル補正）", "外グループ", "norm", 255, true, false, QRect(), QJsonValue::Null, {"levl"}),
        expected("レベル（トーンカーブ）", "外グループ", "norm", 255, true, false, QRect(), QJsonValue::Null, {"curv"}),
        expected("反転", nullptr, "norm", 128, true, true, QRect(), QJsonValue::Null, {"nvrt"}),
        expected("Stroke", nullptr, "norm", 255, true, false, QRect(50 - margin, 2 - margin, 10 + 2 * margin, 8 + 2 * margin)),
    };
    const QString expectation = dir.filePath(QStringLiteral("expected.json"));
    {
        QFile file(expectation);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"width", canvas.width()}, {"height", canvas.height()},
                                             {"layers", expectedLayers}})
                       .toJson());
    }

    QProcess check;
    // Error output joins normal output, so a Python traceback ends up in the failure message
    // below.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(m_python, {QStringLiteral(KELDANE_PSD_CHECK), psd, expectation, composite});
    QVERIFY(check.waitForStarted());
    // The limit of 280 seconds lies below the 300 seconds Qt Test allows a test function by
    // default, so a hanging reader fails here before the whole test program is aborted.
    QVERIFY(check.waitForFinished(280000));
    const QString output = QString::fromUtf8(check.readAll());
    // The exit code means nothing after a crash, so the exit status has to be checked with it.
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, qPrintable(output));
}

QTEST_MAIN(PsdExportReadersTest)
#include "tst_psdexportreaders.moc"

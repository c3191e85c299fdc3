#include "document/document.h"
#include "io/decodebudget.h"
#include "io/imageimport.h"
#include "support/documentaccess.h"
#include "support/imageheaders.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QClipboard>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::SignalRecorder;

namespace {

const QString kTooLarge = QStringLiteral("画像が大きすぎます（16384×16384まで）");
const QString kUnreadable = QStringLiteral("画像を読み込めません：");

QStringList notices(const SignalRecorder &rec)
{
    QStringList texts;
    for (const QVariantList &args : rec.argumentsOf("notice"))
        texts.append(args.first().toString());
    return texts;
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG that announces its size in the header but holds no pixel data.
QByteArray headerOnlyPng(quint32 width, quint32 height)
{
    QByteArray ihdr("IHDR");
    char be[4];
    qToBigEndian(width, be);
    ihdr.append(be, 4);
    qToBigEndian(height, be);
    ihdr.append(be, 4);
    ihdr.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    qToBigEndian(quint32(13), be);
    png.append(be, 4);
    png.append(ihdr);
    qToBigEndian(crc32(ihdr), be);
    png.append(be, 4);
    // The start of a data chunk, so the decoder finds the header complete; the data is cut off.
    qToBigEndian(quint32(1024), be);
    png.append(be, 4);
    png.append("IDAT", 4);
    return png;
}

// A picture whose halves differ, so turns and colour conversions show.
QImage testPicture(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = x < size.width() / 2 ? qRgba(220, 40, 30, 255) : qRgba(20, 200, 90, 255);
    }
    return image;
}

} // namespace

class ImageImportTest : public QObject
{
    Q_OBJECT

private slots:
    void supportedSuffixes_data();
    void supportedSuffixes();
    void refusals_data();
    void refusals();
    void colourSpaces_data();
    void colourSpaces();
    void exifOrientationApplied();
    void pasteCentres_data();
    void pasteCentres();
    void importIsOneStep();
    void importOfOnlyBrokenFilesLeavesNoStep();
    void importKeepsOneBudget();
    void cleanup() { Canvas::setDecodeMemoryBudget(0); }
    void copyWithFeatheredSelection_data();
    void copyWithFeatheredSelection();
    void pasteFromEmptyClipboard();
    void openImageRoute();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return file.fileName();
    }

    TestSupport::TempEnvironment m_env;
    QTemporaryDir m_dir;
};

void ImageImportTest::supportedSuffixes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("supported");
    QTest::newRow("upper-case JPG") << "photo.JPG" << true;
    QTest::newRow("tga") << "/a/b/scan.tga" << true;
    QTest::newRow("camera raw") << "shot.CR2" << true;
    QTest::newRow("psd") << "photo.psd" << false;
    QTest::newRow("project") << "photo.kelx" << false;
    QTest::newRow("png inside the name") << "photo.png.txt" << false;
    QTest::newRow("no suffix") << "png" << false;
}

void ImageImportTest::supportedSuffixes()
{
    QFETCH(QString, file);
    QFETCH(bool, supported);
    QCOMPARE(Document::isSupportedImageFile(file), supported);
}

void ImageImportTest::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prefix");
    // 20000 x 20000 is over the pixel budget although nothing is decoded; 20000 x 10000 passes the
    // budget (a side may exceed 16384) and fails only because the data is missing.
    QTest::newRow("announced 20000x20000") << headerOnlyPng(20000, 20000) << "huge.png" << kTooLarge;
    QTest::newRow("announced 16385x16384") << headerOnlyPng(16385, 16384) << "over.png" << kTooLarge;
    QTest::newRow("announced 20000x10000") << headerOnlyPng(20000, 10000) << "wide.png" << kUnreadable;
    // Every format's own announcement is read before any decoder runs.
    QTest::newRow("PNG announcing 1x300000000") << headerOnlyPng(1, 300000000) << "tall.png" << kTooLarge;
    QTest::newRow("PNG under another name") << headerOnlyPng(20000, 20000) << "named.jpg" << kTooLarge;
    QTest::newRow("JPEG announcing 65535x40000") << TestSupport::jpegHeader(65535, 40000) << "big.jpg" << kTooLarge;
    QTest::newRow("GIF announcing 65535x65535") << TestSupport::gifHeader(65535, 65535) << "big.gif" << kTooLarge;
    // Without a screen width the first frame's extent counts.
    QTest::newRow("GIF sized by its first frame")
        << TestSupport::gifHeader(0, 65535) + QByteArray("\x2c\x00\x00\x00\x00\xff\xff\x01\x00\x00", 10) << "frame.gif"
        << kTooLarge;
    QTest::newRow("BMP announcing 20000x20000") << TestSupport::bmpHeader(20000, -20000) << "big.bmp" << kTooLarge;
    QTest::newRow("TIFF announcing 20000x20000") << TestSupport::tiffHeader(20000, 20000, false) << "big.tif" << kTooLarge;
    QTest::newRow("BigTIFF announcing 100000x100000") << TestSupport::tiffHeader(100000, 100000, true) << "big.tiff"
                                                      << kTooLarge;
    QTest::newRow("WebP announcing 20000x16384") << TestSupport::webpHeader(20000, 16384) << "big.webp" << kTooLarge;
    QTest::newRow("TGA announcing 65535x65535") << TestSupport::tgaHeader(65535, 65535) << "big.tga" << kTooLarge;
    QTest::newRow("damaged") << QByteArray("\x89PNG\r\n\x1a\ngarbage", 15) << "damaged.png" << kUnreadable;
    QTest::newRow("not an image") << QByteArray("hello") << "text.jpg" << kUnreadable;
    // Upper case too, the system codecs' suffixes take their road, where eight bytes are a header
    // cut short.
    QTest::newRow("system codec") << QByteArray("ftypheic") << "phone.HEIC" << "画像を読み込めません（0x88982f60）";
}

void ImageImportTest::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, prefix);
    const QString file = writeFile(name, bytes);
    QVERIFY(!file.isEmpty());
    QString error;
    QString converted = QStringLiteral("stale");
    QVERIFY(Canvas::loadImageFile(file, &error, &converted).isNull());
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    if (prefix == kUnreadable)
        QVERIFY2(error.size() > prefix.size(), qPrintable(error));
    QVERIFY(converted.isEmpty());
}

void ImageImportTest::colourSpaces_data()
{
    QTest::addColumn<int>("tag"); // QColorSpace::NamedColorSpace, 0 = untagged, -1 = grey with gamma 1.8
    QTest::addColumn<bool>("converted");
    QTest::newRow("Display P3") << int(QColorSpace::DisplayP3) << true;
    QTest::newRow("grey profile") << -1 << true;
    QTest::newRow("ProPhoto") << int(QColorSpace::ProPhotoRgb) << true;
    QTest::newRow("sRGB") << int(QColorSpace::SRgb) << false;
    QTest::newRow("untagged") << 0 << false;
}

void ImageImportTest::colourSpaces()
{
    QFETCH(int, tag);
    QFETCH(bool, converted);
    QImage source = testPicture(QSize(8, 4));
    if (tag < 0) {
        // A grey picture whose profile has its own tone curve: it cannot be tagged onto RGB pixels.
        source = source.convertToFormat(QImage::Format_Grayscale8);
        source.setColorSpace(QColorSpace(QPointF(0.3127, 0.3290), QColorSpace::TransferFunction::Gamma, 1.8));
        QVERIFY(source.colorSpace().isValid());
    } else if (tag) {
        source.setColorSpace(QColorSpace(QColorSpace::NamedColorSpace(tag)));
    }
    const QString file = path(QStringLiteral("space%1.png").arg(tag));
    QVERIFY(source.save(file));

    QString error;
    QString from;
    const QImage image = Canvas::loadImageFile(file, &error, &from);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!image.colorSpace().isValid());
    QCOMPARE(image.size(), source.size());

    QImage expected = source;
    if (converted) {
        QVERIFY2(!from.isEmpty(), "the converted profile is described");
        expected = source.convertedToColorSpace(QColorSpace(QColorSpace::SRgb), QImage::Format_RGB32);
        QVERIFY(expected.pixel(0, 0) != source.pixel(0, 0)); // the conversion is visible
    } else {
        QVERIFY2(from.isEmpty(), qPrintable(from));
    }
    for (const QPoint p : {QPoint(0, 0), QPoint(7, 3)}) {
        const QRgb got = image.pixel(p);
        const QRgb want = expected.pixel(p);
        QVERIFY2(qAbs(qRed(got) - qRed(want)) <= 1 && qAbs(qGreen(got) - qGreen(want)) <= 1
                     && qAbs(qBlue(got) - qBlue(want)) <= 1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(got, 8, 16).arg(want, 8, 16)));
    }
}

void ImageImportTest::exifOrientationApplied()
{
    // A landscape picture stored with an orientation turning it a quarter comes out upright.
    const QString file = path(QStringLiteral("turned.jpg"));
    QImageWriter writer(file, "jpg");
    if (!writer.supportsOption(QImageIOHandler::ImageTransformation))
        QSKIP("the JPEG writer cannot record an orientation");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    writer.setQuality(100);
    QVERIFY(writer.write(testPicture(QSize(40, 20)).convertToFormat(QImage::Format_RGB32)));

    QString error;
    const QImage image = Canvas::loadImageFile(file, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), QSize(20, 40));
    // The red left half is at the top after a clockwise quarter turn.
    QVERIFY(qRed(image.pixel(10, 2)) > 150 && qGreen(image.pixel(10, 2)) < 100);
    QVERIFY(qGreen(image.pixel(10, 37)) > 150 && qRed(image.pixel(10, 37)) < 100);
}

void ImageImportTest::pasteCentres_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("placed");
    QTest::addColumn<QString>("layerName");
    QTest::newRow("wider than the canvas") << QSize(1920, 1080) << QSize(4000, 1000) << QString()
                                           << QRect(0, 300, 1920, 480) << "貼り付け";
    QTest::newRow("odd canvas") << QSize(1921, 1081) << QSize(100, 100) << "logo" << QRect(910, 490, 100, 100)
                                << "logo";
    QTest::newRow("taller than the canvas") << QSize(200, 100) << QSize(50, 400) << "tall"
                                            << QRect(94, 0, 12, 100) << "tall";
    // Scaled exactly, a 1-pixel line would be 0 pixels wide: it keeps one pixel.
    QTest::newRow("thin line") << QSize(100, 100) << QSize(1, 5000) << "line" << QRect(49, 0, 1, 100) << "line";
}

void ImageImportTest::pasteCentres()
{
    QFETCH(QSize, canvas);
    QFETCH(QSize, image);
    QFETCH(QString, name);
    QFETCH(QRect, placed);
    QFETCH(QString, layerName);
    Document doc;
    doc.newDocument(canvas.width(), canvas.height());
    const int undoBefore = DocumentTestAccess::undoStack(doc).size();
    QImage picture(image, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QVERIFY(doc.pasteImage(picture, name));
    QCOMPARE(doc.layerCount(), 2);
    const Canvas::Layer &layer = doc.layerList().last();
    QCOMPARE(QRect(QPoint(layer.x, layer.y), layer.image.size()), placed);
    QCOMPARE(layer.image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(layer.name, layerName);
    QCOMPARE(layer.meta, QJsonObject({{"kind", "image"}}));
    QCOMPARE(doc.activeLayerId(), layer.id);
    QCOMPARE(DocumentTestAccess::undoStack(doc).size(), undoBefore + 1);
    QCOMPARE(DocumentTestAccess::undoStack(doc).last().label, QStringLiteral("画像を追加"));

    QVERIFY(!doc.pasteImage(QImage()));
    QCOMPARE(doc.layerCount(), 2);
}

void ImageImportTest::importIsOneStep()
{
    const QString first = path(QStringLiteral("first.png"));
    const QString second = path(QStringLiteral("second.shot.jpg"));
    QVERIFY(testPicture(QSize(10, 6)).save(first));
    QVERIFY(testPicture(QSize(6, 10)).save(second));
    const QString broken = writeFile(QStringLiteral("broken.png"), "not a picture");

    Document doc;
    doc.newDocument(64, 48);
    const int undoBefore = DocumentTestAccess::undoStack(doc).size();
    const QString bottomId = doc.layerList().first().id;
    SignalRecorder rec(&doc);
    // A file URL, a URL text without a scheme, a plain path.
    const int added = doc.importImages(
        {QVariant(QUrl::fromLocalFile(first)), QVariant(broken), QVariant(QUrl::fromLocalFile(second).toString())});
    QCOMPARE(added, 2);
    QCOMPARE(doc.layerCount(), 3);
    QCOMPARE(doc.layerList().at(1).name, QStringLiteral("first"));
    QCOMPARE(doc.layerList().at(2).name, QStringLiteral("second.shot"));
    QCOMPARE(doc.activeLayerId(), doc.layerList().at(2).id);
    QCOMPARE(DocumentTestAccess::undoStack(doc).size(), undoBefore + 1);
    QCOMPARE(DocumentTestAccess::undoStack(doc).last().label, QStringLiteral("画像を読み込む"));
    QCOMPARE(DocumentTestAccess::compoundDepth(doc), 0);
    const QStringList texts = notices(rec);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().startsWith(kUnreadable), qPrintable(texts.first()));

    doc.undo();
    QCOMPARE(doc.layerCount(), 1);
    QCOMPARE(doc.layerList().first().id, bottomId);
}

void ImageImportTest::importOfOnlyBrokenFilesLeavesNoStep()
{
    const QString broken = writeFile(QStringLiteral("alone-broken.webp"), "nothing");
    Document doc;
    doc.newDocument(32, 32);
    const int undoBefore = DocumentTestAccess::undoStack(doc).size();
    SignalRecorder rec(&doc);
    QCOMPARE(doc.importImages({QVariant(broken), QVariant(path(QStringLiteral("missing.png")))}), 0);
    QCOMPARE(doc.layerCount(), 1);
    QCOMPARE(DocumentTestAccess::undoStack(doc).size(), undoBefore);
    QCOMPARE(DocumentTestAccess::compoundDepth(doc), 0);
    QCOMPARE(notices(rec).size(), 2);
}

// The pictures of one import add up against one budget; the next import starts afresh.
void ImageImportTest::importKeepsOneBudget()
{
    const QString first = path(QStringLiteral("budget-1.png"));
    const QString second = path(QStringLiteral("budget-2.png"));
    QVERIFY(testPicture(QSize(600, 600)).save(first)); // 1.4 MB decoded
    QVERIFY(testPicture(QSize(600, 600)).save(second));
    Canvas::setDecodeMemoryBudget(2 * 1024 * 1024);
    Document doc;
    doc.newDocument(64, 48);
    SignalRecorder rec(&doc);
    QCOMPARE(doc.importImages({QVariant(first), QVariant(second)}), 1);
    QCOMPARE(notices(rec), QStringList{QStringLiteral("ファイルが大きすぎます")});
    QCOMPARE(doc.layerCount(), 2);
    QVERIFY(doc.placeImage(QUrl::fromLocalFile(second), QStringLiteral("placed")));
    QCOMPARE(doc.layerCount(), 3);
    QString error;
    Canvas::setDecodeMemoryBudget(1024 * 1024);
    QVERIFY(Canvas::loadImageFile(first, &error).isNull());
    QCOMPARE(error, QStringLiteral("ファイルが大きすぎます"));
}

void ImageImportTest::copyWithFeatheredSelection_data()
{
    QTest::addColumn<bool>("merged");
    QTest::addColumn<bool>("withSelection");
    QTest::addColumn<QString>("message");
    QTest::newRow("layer, feathered") << false << true << "レイヤーをコピーしました";
    QTest::newRow("merged, feathered") << true << true << "表示中の絵をコピーしました";
    QTest::newRow("layer, whole canvas") << false << false << "レイヤーをコピーしました";
    QTest::newRow("merged, whole canvas") << true << false << "表示中の絵をコピーしました";
}

void ImageImportTest::copyWithFeatheredSelection()
{
    QFETCH(bool, merged);
    QFETCH(bool, withSelection);
    QFETCH(QString, message);
    Document doc;
    doc.newDocument(20, 10, QColor(0, 0, 255));
    // The active layer: a half-transparent red square at (4, 2), larger than the selection.
    Canvas::Layer layer = TestSupport::pixelLayer(QStringLiteral("top"), QSize(12, 6), QColor(255, 0, 0, 128), 4, 2);
    DocumentTestAccess::layers(doc).append(layer);
    DocumentTestAccess::activeId(doc) = layer.id;

    // A feathered selection: columns 5..14 of rows 3..6 rising 25 per column.
    QImage selection(20, 10, QImage::Format_Grayscale8);
    selection.fill(0);
    for (int y = 3; y <= 6; ++y)
        for (int x = 5; x <= 14; ++x)
            selection.scanLine(y)[x] = uchar(25 * (x - 4));
    if (withSelection)
        DocumentTestAccess::selection(doc) = selection;

    SignalRecorder rec(&doc);
    QGuiApplication::clipboard()->clear();
    doc.copyToClipboard(merged);
    QCOMPARE(notices(rec), QStringList{message});
    const QImage copied =
        QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect rect = withSelection ? QRect(5, 3, 10, 4) : QRect(0, 0, 20, 10);
    QCOMPARE(copied.size(), rect.size());

    const QImage full = merged ? doc.renderRect(QRect(0, 0, 20, 10)) : [&] {
        QImage img(20, 10, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter(&img).drawImage(4, 2, layer.image);
        return img;
    }();
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            const QPoint c = rect.topLeft() + QPoint(x, y);
            const uint m = withSelection ? selection.constScanLine(c.y())[c.x()] : 255u;
            const QRgb src = reinterpret_cast<const QRgb *>(full.constScanLine(c.y()))[c.x()];
            const QRgb want = qRgba(qRed(src) * m / 255, qGreen(src) * m / 255, qBlue(src) * m / 255,
                                    qAlpha(src) * m / 255);
            const QRgb got = reinterpret_cast<const QRgb *>(copied.constScanLine(y))[x];
            if (got != want)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 instead of %4")
                                     .arg(c.x()).arg(c.y()).arg(got, 8, 16).arg(want, 8, 16)));
        }
    }
    if (withSelection && !merged)
        QCOMPARE(qAlpha(reinterpret_cast<const QRgb *>(copied.constScanLine(0))[0]), 128 * 25 / 255);
}

void ImageImportTest::pasteFromEmptyClipboard()
{
    Document doc;
    doc.newDocument(40, 30);
    QGuiApplication::clipboard()->clear();
    SignalRecorder rec(&doc);
    QVERIFY(!doc.pasteFromClipboard());
    QCOMPARE(notices(rec), QStringList{QStringLiteral("クリップボードに画像がありません")});

    QImage picture(10, 10, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    QGuiApplication::clipboard()->setImage(picture);
    QVERIFY(doc.pasteFromClipboard());
    QCOMPARE(doc.layerCount(), 2);
    QCOMPARE(doc.layerList().last().name, QStringLiteral("貼り付け"));
    QCOMPARE(QPoint(doc.layerList().last().x, doc.layerList().last().y), QPoint(15, 10));
}

void ImageImportTest::openImageRoute()
{
    QImage source = testPicture(QSize(30, 20));
    source.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QString file = path(QStringLiteral("wide gamut.png"));
    QVERIFY(source.save(file));
    Document doc;
    SignalRecorder rec(&doc);
    QVERIFY(doc.open(QUrl::fromLocalFile(file)));
    QCOMPARE(doc.canvasSize(), QSize(30, 20));
    QCOMPARE(doc.layerCount(), 1);
    QCOMPARE(doc.layerList().first().name, QStringLiteral("wide gamut"));
    QVERIFY(!doc.isDirty());
    const QStringList texts = notices(rec);
    QVERIFY(!texts.isEmpty());
    QVERIFY2(texts.last().startsWith(QStringLiteral("「wide gamut.png」を開きました（保存すると .kelx になります）。色空間「")),
             qPrintable(texts.last()));
    QVERIFY2(texts.last().endsWith(QStringLiteral("」を sRGB に変換しました")), qPrintable(texts.last()));
}

QTEST_MAIN(ImageImportTest)
#include "tst_imageimport.moc"

/*
 * Tests the ways a picture gets into a document and out again: loading a file, importing several,
 * pasting, copying to the clipboard and opening a picture as a new document. Some rows build their
 * bytes in memory. Others have ImageMagick make a file and compare the loaded pixels with
 * ImageMagick's own reading of it, passed back as PAM. initTestCase has to write the colour
 * profiles into the fixture folder before those rows can use them. The decode memory budget is
 * shared by all tests, so cleanup resets it after each one.
 */
#include "document/document.h"
#include "io/decodebudget.h"
#include "io/imageheader.h"
#include "io/imageimport.h"
#include "support/diagnosticrecords.h"
#include "support/documentaccess.h"
#include "support/externaltools.h"
#include "support/imageheaders.h"
#include "support/lcmsreference.h"
#include "support/proofprofiles.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"
#include "support/tgafooter.h"

#include <QClipboard>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImageWriter>
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cstring>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::SignalRecorder;

namespace {

// The limit in this message is a number of pixels, 268435456, and not a limit on each side:
// refusals_data has a 20000 x 10000 picture, 200000000 pixels, get past it.
const QString kTooLarge = QStringLiteral("画像が大きすぎます（16384×16384まで）");
// This is a prefix only. The reason follows the colon, which is why the tests compare with
// startsWith or spell out the whole message.
const QString kUnreadable = QStringLiteral("画像を読み込めません：");

// Keeps the first argument of each recorded "notice" signal, the message text, and drops the rest.
QStringList notices(const SignalRecorder &rec)
{
    QStringList texts;
    for (const QVariantList &args : rec.argumentsOf("notice"))
        texts.append(args.first().toString());
    return texts;
}

// The bit-by-bit form of the CRC-32 that PNG chunks carry. It runs over the chunk's type and data
// but not its length. Empty input gives 0, because the start value is complemented again at the
// end.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // Without the cast a byte of 0x80 or more could be sign-extended where char is signed, and
        // would disturb the upper 24 bits.
        crc ^= quint8(byte);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out was set.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG that announces its size in the header but holds no pixel data.
QByteArray headerOnlyPng(quint32 width, quint32 height)
{
    // The chunk type starts the array so that crc32 can run over type and data in one piece.
    QByteArray ihdr("IHDR");
    char be[4];
    qToBigEndian(width, be);
    ihdr.append(be, 4);
    qToBigEndian(height, be);
    ihdr.append(be, 4);
    ihdr.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The length counts the data alone: 4 bytes of width, 4 of height and the 5 that follow make
    // 13.
    qToBigEndian(quint32(13), be);
    png.append(be, 4);
    png.append(ihdr);
    qToBigEndian(crc32(ihdr), be);
    png.append(be, 4);
    // The start of a data chunk, so the decoder finds the header complete; the data is cut off.
    qToBigEndian(quint32(1024), be);
    // The chunk promises 1024 bytes and none follow. A picture that passes the size check
    // therefore still fails, but with the "cannot be read" message.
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
        // For a width of 8, columns 0 to 3 are red and 4 to 7 green. All pixels are opaque, so
        // their straight and premultiplied values are the same.
        for (int x = 0; x < size.width(); ++x)
            row[x] = x < size.width() / 2 ? qRgba(220, 40, 30, 255) : qRgba(20, 200, 90, 255);
    }
    return image;
}


// The straight RGBA picture of a PAM file ("P7" header; grey or RGB, with or without alpha, 8 or
// 16 bits, 16-bit samples rounded to 8); null when the bytes are no such file.
QImage fromPam(const QByteArray &pam)
{
    // The header ends with the ENDHDR line and the samples start right after it, which is why 7,
    // the length of that marker, is added below.
    const qsizetype end = pam.indexOf("ENDHDR\n");
    if (!pam.startsWith("P7\n") || end < 0)
        return QImage();
    int width = 0, height = 0, depth = 0, maxval = 0;
    // Lines that are not a keyword and one value, such as "P7", are skipped, and unknown keywords
    // match nothing. A field that is missing stays 0 and is refused by the range check.
    for (const QByteArray &line : pam.left(end).split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() != 2)
            continue;
        if (words[0] == "WIDTH")
            width = words[1].toInt();
        else if (words[0] == "HEIGHT")
            height = words[1].toInt();
        else if (words[0] == "DEPTH")
            depth = words[1].toInt();
        else if (words[0] == "MAXVAL")
            maxval = words[1].toInt();
    }
    const int sampleBytes = maxval == 65535 ? 2 : 1;
    const auto *data = reinterpret_cast<const uchar *>(pam.constData() + end + 7);
    // The product is taken as qsizetype, so large sides do not overflow an int. A 48 x 32 picture
    // with four 16-bit samples needs 48 * 32 * 4 * 2 = 12288 bytes. Extra bytes at the end are
    // accepted.
    if (width <= 0 || height <= 0 || depth < 1 || depth > 4 || (maxval != 255 && maxval != 65535)
        || pam.size() - (end + 7) < qsizetype(width) * height * depth * sampleBytes)
        return QImage();
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Alpha starts out opaque and keeps that value when the file has no alpha sample.
            int channel[4] = {0, 0, 0, 255};
            for (int c = 0; c < depth; ++c) {
                const uchar *sample = data + ((qsizetype(y) * width + x) * depth + c) * sampleBytes;
                // 16-bit samples have their high byte first. Adding 32767, half the divisor,
                // rounds to the nearest value: 511 becomes 2, where dropping the low byte would
                // give 1.
                channel[c] = sampleBytes == 1 ? sample[0] : ((sample[0] << 8 | sample[1]) * 255 + 32767) / 65535;
            }
            // The depth alone tells the kinds apart: 1 is grey, 2 grey with alpha, 3 RGB and 4
            // RGBA. With depth 2 the alpha is the second sample and so lies in channel[1].
            const bool grey = depth <= 2;
            const int alpha = depth == 2 ? channel[1] : channel[3];
            image.setPixel(x, y, grey ? qRgba(channel[0], channel[0], channel[0], alpha)
                                      : qRgba(channel[0], channel[1], channel[2], alpha));
        }
    }
    return image;
}

// The largest difference of one channel between the decoded picture and the reference (straight
// RGBA, premultiplied here as the decoder's result is), with its place; alpha must match exactly.
QString compareWithReference(const QImage &decoded, const QImage &reference, int tolerance)
{
    // An empty string means the pictures agree, and any other result says where they differ. The
    // sizes have to match first, because the loops read both pictures at the same coordinates.
    if (decoded.size() != reference.size())
        return QStringLiteral("size %1x%2, reference %3x%4")
            .arg(decoded.width()).arg(decoded.height()).arg(reference.width()).arg(reference.height());
    const QImage ours = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The reference stays straight here so that qPremultiply does the multiplication in one known
    // way. Comparing premultiplied values also keeps colour under transparent pixels from
    // counting.
    const QImage theirs = reference.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    QString where;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            // For this format pixel() returns the stored, premultiplied value, which is what
            // qPremultiply gives for the other side.
            const QRgb got = ours.pixel(x, y);
            const QRgb want = qPremultiply(theirs.pixel(x, y));
            if (qAlpha(got) != qAlpha(want))
                return QStringLiteral("alpha at (%1, %2): %3 instead of %4").arg(x).arg(y).arg(qAlpha(got)).arg(qAlpha(want));
            const int d = std::max({qAbs(qRed(got) - qRed(want)), qAbs(qGreen(got) - qGreen(want)),
                                    qAbs(qBlue(got) - qBlue(want))});
            // The strict comparison keeps the first place where the largest difference occurs.
            if (d > worst) {
                worst = d;
                where = QStringLiteral("(%1, %2): %3 instead of %4").arg(x).arg(y).arg(got, 8, 16, QLatin1Char('0'))
                            .arg(want, 8, 16, QLatin1Char('0'));
            }
        }
    }
    // The tolerance is inclusive: a worst difference of 2 passes with a tolerance of 2.
    return worst > tolerance ? QStringLiteral("off by %1 at ").arg(worst) + where : QString();
}

// Rewrites a raw TGA stored from the top row down as one stored from the bottom row up.
QByteArray tgaStoredBottomUp(QByteArray tga)
{
    // The sides are stored low byte first: 0x2c and 0x01 give 300. The casts keep bytes above 0x7f
    // from turning negative.
    const int width = quint8(tga[12]) | quint8(tga[13]) << 8;
    const int height = quint8(tga[14]) | quint8(tga[15]) << 8;
    // Rounds bits up to whole bytes, so 15 and 16 bits give 2 and 24 bits give 3.
    const int bytes = (quint8(tga[16]) + 7) / 8;
    // The pixels follow the 18-byte header and the identification field whose length is in byte 0.
    // A colour map would lie between them and is not counted, so the input has to be a picture
    // without one, and uncompressed.
    const qsizetype start = 18 + quint8(tga[0]);
    const qsizetype row = qsizetype(width) * bytes;
    // Starting from a copy keeps the header and anything behind the pixels. Row y then goes to
    // height - 1 - y, so with 32 rows the first lands in row 31.
    QByteArray flipped = tga;
    for (int y = 0; y < height; ++y)
        std::memcpy(flipped.data() + start + row * (height - 1 - y), tga.constData() + start + row * y, size_t(row));
    // The cleared bit says that the top row comes first. Moving the rows and clearing it cancel
    // out, so the file still shows the same picture.
    flipped[17] = char(quint8(tga[17]) & ~0x20);
    return flipped;
}

} // namespace

// Pairs of slots with and without _data are run by Qt Test, the second once per row. Two folders
// are used: m_dir for files the tests write themselves and m_fixtures for those that external
// tools create or read. Both are removed with the object.
class ImageImportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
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
    void budgetHoldsWhatEachRouteKeeps_data();
    void budgetHoldsWhatEachRouteKeeps();
    void colourConversionNeedsNoCopy_data();
    void colourConversionNeedsNoCopy();
    // Qt Test calls this after every test and every data row, also after a failed one, so a budget
    // set by importKeepsOneBudget cannot make a later test refuse its files.
    void cleanup() { Canvas::setDecodeMemoryBudget(0); }
    void copyWithFeatheredSelection_data();
    void copyWithFeatheredSelection();
    void pasteFromEmptyClipboard();
    void openImageRoute();
    void filesOfOtherPrograms_data();
    void filesOfOtherPrograms();
    void tgaChosenByName_data();
    void tgaChosenByName();
    void unusableProfileIsRecorded_data();
    void unusableProfileIsRecorded();

private:
    QString fixture(const QString &name) const { return m_fixtures.filePath(name); }
    // Runs ImageMagick with "%F/" in the arguments standing for the fixture folder.
    TestSupport::ToolRun magick(const QStringList &arguments) const
    {
        // replace() changes the string it is called on, so each argument is copied first and the
        // caller's list stays as it was.
        QStringList expanded;
        for (const QString &argument : arguments)
            expanded.append(QString(argument).replace(QStringLiteral("%F/"), m_fixtures.path() + QLatin1Char('/')));
        return TestSupport::runTool(QStringLiteral("magick"), expanded);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Returns the full path, or a null string when the file cannot be opened or is written only in
    // part. The file is closed, and so flushed, as the function returns, and callers can load it
    // at once.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return file.fileName();
    }

    // As the first member it is built before both temporary folders and destroyed after them.
    TestSupport::TempEnvironment m_env;
    QTemporaryDir m_dir;
    // Fixtures made by other programs, in the tests' build folder.
    QTemporaryDir m_fixtures{qEnvironmentVariable("KELDANE_TEST_BIN", QDir::currentPath())
                             + QStringLiteral("/imageimport-XXXXXX")};
};

// Qt Test runs this once before the other slots. The profiles written here are named as "%F/..."
// in the ImageMagick arguments of filesOfOtherPrograms_data, so their file names have to match.
void ImageImportTest::initTestCase()
{
    QVERIFY(m_fixtures.isValid());
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.17")); // diagnostics need a version
    TestSupport::useSteppingDiagnosticsClock();
    // The profiles the fixtures are tagged with, and LittleCMS's sRGB that the references go to.
    const QList<std::pair<QString, QByteArray>> profiles = {
        {QStringLiteral("srgb.icc"), TestSupport::lcmsSrgbProfile()},
        {QStringLiteral("linear-grey.icc"), TestSupport::lcmsGreyProfile(1.0, "Linear grey")},
        {QStringLiteral("grey18.icc"), TestSupport::lcmsGreyProfile(1.8, "Grey 1.8")},
        {QStringLiteral("display-p3.icc"), QColorSpace(QColorSpace::DisplayP3).iccProfile()},
        {QStringLiteral("prophoto.icc"), TestSupport::colordProfile(QStringLiteral("ProPhotoRGB.icc"))},
        {QStringLiteral("adobe-rgb.icc"), TestSupport::colordProfile(QStringLiteral("AdobeRGB1998.icc"))},
    };
    for (const auto &[name, bytes] : profiles) {
        // An empty array means the profile could not be obtained. Failing here names it, instead
        // of leaving a less clear error to some later tool call.
        QVERIFY2(!bytes.isEmpty(), qPrintable(name));
        QFile file(fixture(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
}

// The answer depends on the last suffix, whatever its case. "photo.png.txt" is therefore refused,
// and so is a file simply called "png".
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
    // None of these paths is created, so the decision is made from the name alone.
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
    // One column above the limit: 16385 x 16384 is 268451840 pixels, 16384 more than allowed.
    QTest::newRow("announced 16385x16384") << headerOnlyPng(16385, 16384) << "over.png" << kTooLarge;
    QTest::newRow("announced 20000x10000") << headerOnlyPng(20000, 10000) << "wide.png" << kUnreadable;
    // Every format's own announcement is read before any decoder runs.
    QTest::newRow("PNG announcing 1x300000000") << headerOnlyPng(1, 300000000) << "tall.png" << kTooLarge;
    // The content decides which header is read, so a PNG called .jpg is still refused for its
    // size.
    QTest::newRow("PNG under another name") << headerOnlyPng(20000, 20000) << "named.jpg" << kTooLarge;
    QTest::newRow("JPEG announcing 65535x40000") << TestSupport::jpegHeader(65535, 40000) << "big.jpg" << kTooLarge;
    QTest::newRow("GIF announcing 65535x65535") << TestSupport::gifHeader(65535, 65535) << "big.gif" << kTooLarge;
    // Without a screen width the first frame's extent counts.
    QTest::newRow("GIF sized by its first frame")
        << TestSupport::gifHeader(0, 65535) + QByteArray("\x2c\x00\x00\x00\x00\xff\xff\x01\x00\x00", 10) << "frame.gif"
        << kTooLarge;
    // The height is negative, for rows from the top down. The limit has to apply to its absolute
    // value, or the product would look small.
    QTest::newRow("BMP announcing 20000x20000") << TestSupport::bmpHeader(20000, -20000) << "big.bmp" << kTooLarge;
    QTest::newRow("TIFF announcing 20000x20000") << TestSupport::tiffHeader(20000, 20000, false) << "big.tif" << kTooLarge;
    QTest::newRow("BigTIFF announcing 100000x100000") << TestSupport::tiffHeader(100000, 100000, true) << "big.tiff"
                                                      << kTooLarge;
    // 20000 x 16384 is 327680000 pixels, above the limit although one side is exactly 16384.
    QTest::newRow("WebP announcing 20000x16384") << TestSupport::webpHeader(20000, 16384) << "big.webp" << kTooLarge;
    QTest::newRow("TGA announcing 65535x65535") << TestSupport::tgaHeader(65535, 65535) << "big.tga" << kTooLarge;
    // The signature is right, so the bytes are taken for a PNG, but no header follows to read a
    // size from. This fails as unreadable and not as too large.
    QTest::newRow("damaged") << QByteArray("\x89PNG\r\n\x1a\ngarbage", 15) << "damaged.png" << kUnreadable;
    QTest::newRow("not an image") << QByteArray("hello") << "text.jpg" << kUnreadable;
    // Upper case too, the system codecs' suffixes take their road, where eight bytes are a header
    // cut short.
    QTest::newRow("system codec") << QByteArray("ftypheic") << "phone.HEIC" << "画像を読み込めません（0x88982f60）";
}

// Each file has to give a null image, a message for the user and no report of a colour conversion.
void ImageImportTest::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, prefix);
    const QString file = writeFile(name, bytes);
    QVERIFY(!file.isEmpty());
    QString error;
    // The string starts with text in it, to show that loadImageFile empties it on failure too and
    // leaves no old value behind.
    QString converted = QStringLiteral("stale");
    QVERIFY(Canvas::loadImageFile(file, &error, &converted).isNull());
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    // For unreadable files something has to follow the colon, or the user would see a message
    // without its reason.
    if (prefix == kUnreadable)
        QVERIFY2(error.size() > prefix.size(), qPrintable(error));
    QVERIFY(converted.isEmpty());
}

// "converted" says whether the pixels should change and a description of the profile be returned.
// An sRGB tag counts as nothing to do, the same as no tag.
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

// Saves a tagged picture as PNG, loads it and compares with Qt's own conversion of the source. The
// result has to be premultiplied sRGB without a tag, whatever the file contained.
void ImageImportTest::colourSpaces()
{
    QFETCH(int, tag);
    QFETCH(bool, converted);
    QImage source = testPicture(QSize(8, 4));
    if (tag < 0) {
        // A grey picture whose profile has its own tone curve: it cannot be tagged onto RGB pixels.
        source = source.convertToFormat(QImage::Format_Grayscale8);
        source.setColorSpace(QColorSpace(QPointF(0.3127, 0.3290), QColorSpace::TransferFunction::Gamma, 1.8));
        // If Qt could not build this grey space, the PNG would be saved without a profile and the
        // row would test nothing.
        QVERIFY(source.colorSpace().isValid());
    } else if (tag) {
        source.setColorSpace(QColorSpace(QColorSpace::NamedColorSpace(tag)));
    }
    // The tag goes into the name, giving "space0.png" or "space-1.png", so the rows do not
    // overwrite each other's files.
    const QString file = path(QStringLiteral("space%1.png").arg(tag));
    QVERIFY(source.save(file));

    QString error;
    QString from;
    const QImage image = Canvas::loadImageFile(file, &error, &from);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!image.colorSpace().isValid());
    QCOMPARE(image.size(), source.size());

    // Without a conversion the source itself is the expected result, so untagged and sRGB pixels
    // have to come through unchanged.
    QImage expected = source;
    if (converted) {
        QVERIFY2(!from.isEmpty(), "the converted profile is described");
        expected = source.convertedToColorSpace(QColorSpace(QColorSpace::SRgb), QImage::Format_RGB32);
        QVERIFY(expected.pixel(0, 0) != source.pixel(0, 0)); // the conversion is visible
    } else {
        QVERIFY2(from.isEmpty(), qPrintable(from));
    }
    // One corner lies in the red half and the other in the green, so both colours are checked. A
    // difference of 1 per channel is allowed for rounding, and as all pixels are opaque,
    // premultiplying does not alter them.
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
    // The option depends on the installed JPEG plugin, so its absence skips the test and does not
    // fail it.
    if (!writer.supportsOption(QImageIOHandler::ImageTransformation))
        QSKIP("the JPEG writer cannot record an orientation");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    // High quality and the wide limits below keep JPEG losses from deciding the result.
    writer.setQuality(100);
    QVERIFY(writer.write(testPicture(QSize(40, 20)).convertToFormat(QImage::Format_RGB32)));

    QString error;
    const QImage image = Canvas::loadImageFile(file, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    // The stored picture is 40 x 20. The exchanged sides show that the turn was applied to the
    // pixels and not just noted.
    QCOMPARE(image.size(), QSize(20, 40));
    // The red left half is at the top after a clockwise quarter turn.
    QVERIFY(qRed(image.pixel(10, 2)) > 150 && qGreen(image.pixel(10, 2)) < 100);
    // Row 37 is far below the border between the colours at row 20, so chroma smoothing there
    // cannot reach it. Green at the bottom tells a clockwise turn from the opposite one.
    QVERIFY(qGreen(image.pixel(10, 37)) > 150 && qRed(image.pixel(10, 37)) < 100);
}

// Pictures larger than the canvas are scaled down to fit with their proportions kept, smaller ones
// keep their size, and the result is centred with halves rounded down. An empty name gives the
// layer the default name for pasted pictures.
void ImageImportTest::pasteCentres_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("placed");
    QTest::addColumn<QString>("layerName");
    // The width decides: 1920 / 4000 is 0.48, so the height becomes 480 and the top edge (1080 -
    // 480) / 2 = 300.
    QTest::newRow("wider than the canvas") << QSize(1920, 1080) << QSize(4000, 1000) << QString()
                                           << QRect(0, 300, 1920, 480) << "貼り付け";
    // The margins are 1821 / 2 = 910.5 and 981 / 2 = 490.5, and both are cut to whole pixels. The
    // picture is not enlarged.
    QTest::newRow("odd canvas") << QSize(1921, 1081) << QSize(100, 100) << "logo" << QRect(910, 490, 100, 100)
                                << "logo";
    // The height decides: a quarter of 50 x 400 is 12.5 x 100, the width is cut to 12, and the
    // left edge is (200 - 12) / 2 = 94.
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
    // Counting from here makes the test independent of what newDocument itself puts on the undo
    // stack.
    const int undoBefore = DocumentTestAccess::undoStack(doc).size();
    QImage picture(image, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QVERIFY(doc.pasteImage(picture, name));
    QCOMPARE(doc.layerCount(), 2);
    // The list runs from the bottom layer to the top, so the pasted picture is the last entry,
    // above the background.
    const Canvas::Layer &layer = doc.layerList().last();
    QCOMPARE(QRect(QPoint(layer.x, layer.y), layer.image.size()), placed);
    QCOMPARE(layer.image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(layer.name, layerName);
    QCOMPARE(layer.meta, QJsonObject({{"kind", "image"}}));
    QCOMPARE(doc.activeLayerId(), layer.id);
    QCOMPARE(DocumentTestAccess::undoStack(doc).size(), undoBefore + 1);
    QCOMPARE(DocumentTestAccess::undoStack(doc).last().label, QStringLiteral("画像を追加"));

    // A null image is refused with false and adds no layer.
    QVERIFY(!doc.pasteImage(QImage()));
    QCOMPARE(doc.layerCount(), 2);
}

// Imports a good file, a broken one and another good one together. The broken file may cost a
// notice but not the other two, and all the added layers have to form one undo step.
void ImageImportTest::importIsOneStep()
{
    const QString first = path(QStringLiteral("first.png"));
    // Two dots in the name show that only the last suffix is dropped for the layer name, which
    // leaves "second.shot".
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
    // The last picture added becomes the active layer.
    QCOMPARE(doc.activeLayerId(), doc.layerList().at(2).id);
    QCOMPARE(DocumentTestAccess::undoStack(doc).size(), undoBefore + 1);
    QCOMPARE(DocumentTestAccess::undoStack(doc).last().label, QStringLiteral("画像を読み込む"));
    // The compound step has to be closed again despite the failure in the middle. If it stayed
    // open, later edits would be gathered into it.
    QCOMPARE(DocumentTestAccess::compoundDepth(doc), 0);
    const QStringList texts = notices(rec);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().startsWith(kUnreadable), qPrintable(texts.first()));

    // A single undo takes both pictures away, and the identifier shows that the layer left is the
    // original background.
    doc.undo();
    QCOMPARE(doc.layerCount(), 1);
    QCOMPARE(doc.layerList().first().id, bottomId);
}

// When nothing can be read, no empty undo step may remain, since undoing it would change nothing.
void ImageImportTest::importOfOnlyBrokenFilesLeavesNoStep()
{
    const QString broken = writeFile(QStringLiteral("alone-broken.webp"), "nothing");
    Document doc;
    doc.newDocument(32, 32);
    const int undoBefore = DocumentTestAccess::undoStack(doc).size();
    SignalRecorder rec(&doc);
    // One file exists but holds no picture, and the other does not exist. Each gets its own notice
    // and neither counts as added.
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
    // Each picture takes 600 * 600 * 4 = 1440000 bytes. One fits into 2097152, while two need
    // 2880000, so the second is refused.
    Canvas::setDecodeMemoryBudget(2 * 1024 * 1024);
    Document doc;
    doc.newDocument(64, 48);
    SignalRecorder rec(&doc);
    QCOMPARE(doc.importImages({QVariant(first), QVariant(second)}), 1);
    QCOMPARE(notices(rec), QStringList{QStringLiteral("ファイルが大きすぎます")});
    QCOMPARE(doc.layerCount(), 2);
    // The file refused a moment ago fits now, because placing a picture does not count what the
    // earlier import used.
    QVERIFY(doc.placeImage(QUrl::fromLocalFile(second), QStringLiteral("placed")));
    QCOMPARE(doc.layerCount(), 3);
    QString error;
    // 1048576 bytes are fewer than one picture needs. The limit also holds for a direct load that
    // is given no ledger.
    Canvas::setDecodeMemoryBudget(1024 * 1024);
    QVERIFY(Canvas::loadImageFile(first, &error).isNull());
    QCOMPARE(error, QStringLiteral("ファイルが大きすぎます"));
}

void ImageImportTest::budgetHoldsWhatEachRouteKeeps_data()
{
    // The TGA reader, a turned PNG and a 16-bit picture converted at 16 bits: each keeps only the
    // returned picture counted, and a budget below what the route needs refuses the file.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    const QSize tgaSize(300, 200);
    QByteArray tga("\0\0\x02\0\0\0\0\0\0\0\0\0\x2c\x01\xc8\0\x18\x20", 18);
    // Three bytes for each of 300 * 200 pixels, 180000 in all, match the size and the 24 bits in
    // the header above.
    tga.append(QByteArray(qsizetype(tgaSize.width()) * tgaSize.height() * 3, '\x40'));
    QTest::newRow("tga") << "budget.tga" << tga << tgaSize;

    QByteArray png;
    {
        // The block ends the buffer's life before the bytes are used, so the picture is completely
        // written by then.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        testPicture(QSize(300, 200)).save(&buffer, "png");
    }
    // An eXIf chunk after the header: orientation 6, a quarter turn.
    const QByteArray exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    QByteArray chunk("eXIf");
    chunk.append(exif);
    char be[4];
    qToBigEndian(quint32(exif.size()), be);
    // The first 33 bytes are the signature (8) and the whole header chunk (4 + 4 + 13 + 4). The
    // new chunk goes right behind them, ahead of the pixel data.
    QByteArray turned = png.left(33) + QByteArray(be, 4) + chunk;
    // The array holding the length is reused for the checksum. That works because QByteArray(be,
    // 4) has already copied the length.
    qToBigEndian(crc32(chunk), be);
    turned += QByteArray(be, 4) + png.mid(33);
    // The stored picture is 300 x 200, so the quarter turn exchanges the expected sides.
    QTest::newRow("turned png") << "budget-turned.png" << turned << QSize(200, 300);

    QImage deep = testPicture(QSize(300, 200)).convertToFormat(QImage::Format_RGBA64);
    // The tag has to be set before saving, since it makes the writer embed the profile. The 16-bit
    // format gives a PNG with 16 bits per sample.
    deep.setColorSpace(QColorSpace(QColorSpace::ProPhotoRgb));
    QByteArray deepPng;
    {
        QBuffer buffer(&deepPng);
        buffer.open(QIODevice::WriteOnly);
        deep.save(&buffer, "png");
    }
    QTest::newRow("16-bit ProPhoto png") << "budget-deep.png" << deepPng << QSize(300, 200);
}

void ImageImportTest::budgetHoldsWhatEachRouteKeeps()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    const QString file = writeFile(name, bytes);
    QVERIFY(!file.isEmpty());
    QString error;
    // 64 MiB is ample for pictures of 240000 bytes, so this load can only fail for other reasons.
    Canvas::DecodeLedger ledger(64 * 1024 * 1024);
    const QImage image = Canvas::loadImageFile(file, &error, nullptr, &ledger);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), size);
    // Decoder state, the picture before turning and 16-bit working copies have to be released
    // again. What stays counted is the returned picture: 300 * 200 * 4 = 240000 bytes.
    QCOMPARE(ledger.held(), image.sizeInBytes());

    // One byte less than the returned picture needs cannot be enough on any route.
    Canvas::DecodeLedger small(image.sizeInBytes() - 1);
    QVERIFY(Canvas::loadImageFile(file, &error, nullptr, &small).isNull());
    QCOMPARE(error, QStringLiteral("ファイルが大きすぎます"));
    // A refused load has to give back all it had counted, or a ledger shared by several files
    // would lose room with each failure.
    QCOMPARE(small.held(), 0);
}

// Both spaces differ from sRGB, so loading has to convert the pixels.
void ImageImportTest::colourConversionNeedsNoCopy_data()
{
    QTest::addColumn<int>("space");
    QTest::newRow("Display P3") << int(QColorSpace::DisplayP3);
    QTest::newRow("Adobe RGB") << int(QColorSpace::AdobeRgb);
}

// An 8-bit RGB picture is converted where it lies: a budget with room for the decode alone (the
// picture and the decoder's own state) is enough for the converted import too.
void ImageImportTest::colourConversionNeedsNoCopy()
{
    QFETCH(int, space);
    const QSize size(300, 200);
    QImage tagged = testPicture(size).convertToFormat(QImage::Format_ARGB32);
    tagged.setColorSpace(QColorSpace(static_cast<QColorSpace::NamedColorSpace>(space)));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(tagged.save(&buffer, "png"));
    }
    const QString file = writeFile(QStringLiteral("in-place.png"), png);
    QVERIFY(!file.isEmpty());
    // The budget is built from the same functions the loader's estimates use: 240000 bytes for the
    // picture plus the decoder's state for rows of 1200 bytes. There is no room for a second
    // picture.
    const qint64 decode = Canvas::imageBytes(size.width(), size.height(), 4)
                          + Canvas::decoderStateBytes(Canvas::imageBytes(size.width(), 1, 4));
    Canvas::DecodeLedger ledger(decode);
    QString error, convertedFrom;
    const QImage image = Canvas::loadImageFile(file, &error, &convertedFrom, &ledger);
    QVERIFY2(!image.isNull(), qPrintable(error));
    // This shows that the conversion took place. Without it, staying within the budget would prove
    // nothing about converting in place.
    QVERIFY(!convertedFrom.isEmpty());
    QCOMPARE(ledger.held(), image.sizeInBytes());
}

// The rows combine both sources with and without a selection. The notice depends on the source
// alone.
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

// Copies part of a small document and recomputes each expected pixel from the source picture and
// the selection. The comparison is exact, so the rounding in the copy is fixed by this test as
// well.
void ImageImportTest::copyWithFeatheredSelection()
{
    QFETCH(bool, merged);
    QFETCH(bool, withSelection);
    QFETCH(QString, message);
    Document doc;
    doc.newDocument(20, 10, QColor(0, 0, 255));
    // The active layer: a half-transparent red square at (4, 2), larger than the selection.
    Canvas::Layer layer = TestSupport::pixelLayer(QStringLiteral("top"), QSize(12, 6), QColor(255, 0, 0, 128), 4, 2);
    // The layer is put into the list directly, past the undo stack. Its identifier then has to be
    // made active by hand, because a copy that is not merged takes the active layer.
    DocumentTestAccess::layers(doc).append(layer);
    DocumentTestAccess::activeId(doc) = layer.id;

    // A feathered selection: columns 5..14 of rows 3..6 rising 25 per column.
    QImage selection(20, 10, QImage::Format_Grayscale8);
    // A new QImage holds undefined values, so the mask has to be cleared before the columns are
    // set.
    selection.fill(0);
    for (int y = 3; y <= 6; ++y)
        for (int x = 5; x <= 14; ++x)
            selection.scanLine(y)[x] = uchar(25 * (x - 4));
    // Without a mask the whole canvas is copied. The mask runs from 25 in column 5 to 250 in
    // column 14, so no selected pixel is taken at full strength.
    if (withSelection)
        DocumentTestAccess::selection(doc) = selection;

    SignalRecorder rec(&doc);
    // Clearing first makes sure that the image read below comes from this copy and not from an
    // earlier test.
    QGuiApplication::clipboard()->clear();
    doc.copyToClipboard(merged);
    QCOMPARE(notices(rec), QStringList{message});
    const QImage copied =
        QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The copy is cut to the bounds of the selection: columns 5 to 14 and rows 3 to 6 give 10 x 4
    // pixels at (5, 3).
    const QRect rect = withSelection ? QRect(5, 3, 10, 4) : QRect(0, 0, 20, 10);
    QCOMPARE(copied.size(), rect.size());

    // The merged source is the rendered canvas. For a single layer it is that layer drawn at its
    // place on a transparent canvas, so both can be read with canvas coordinates.
    const QImage full = merged ? doc.renderRect(QRect(0, 0, 20, 10)) : [&] {
        QImage img(20, 10, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // The unnamed painter is destroyed at the end of this statement, so drawing is finished
        // before the image is returned.
        QPainter(&img).drawImage(4, 2, layer.image);
        return img;
    }();
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            const QPoint c = rect.topLeft() + QPoint(x, y);
            // No selection counts as full strength, 255, which leaves the source pixel unchanged.
            const uint m = withSelection ? selection.constScanLine(c.y())[c.x()] : 255u;
            const QRgb src = reinterpret_cast<const QRgb *>(full.constScanLine(c.y()))[c.x()];
            // The channels are premultiplied, so colour and alpha are all scaled by the same mask
            // value. The division cuts off: an alpha of 128 under a mask of 25 gives 3200 / 255 =
            // 12.
            const QRgb want = qRgba(qRed(src) * m / 255, qGreen(src) * m / 255, qBlue(src) * m / 255,
                                    qAlpha(src) * m / 255);
            const QRgb got = reinterpret_cast<const QRgb *>(copied.constScanLine(y))[x];
            if (got != want)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 instead of %4")
                                     .arg(c.x()).arg(c.y()).arg(got, 8, 16).arg(want, 8, 16)));
        }
    }
    // A fixed check beside the computed ones: the first copied pixel is canvas (5, 3), where only
    // the half-transparent layer counts. In the merged case the opaque background would raise the
    // alpha.
    if (withSelection && !merged)
        QCOMPARE(qAlpha(reinterpret_cast<const QRgb *>(copied.constScanLine(0))[0]), 128 * 25 / 255);
}

void ImageImportTest::pasteFromEmptyClipboard()
{
    Document doc;
    doc.newDocument(40, 30);
    // The clipboard outlives a single test, so a picture copied earlier has to go before the empty
    // case can be tried.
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
    // A pasted picture is centred: (40 - 10) / 2 = 15 and (30 - 10) / 2 = 10.
    QCOMPARE(QPoint(doc.layerList().last().x, doc.layerList().last().y), QPoint(15, 10));
}

// Opening a picture gives a document of its size with one layer named after the file. The space in
// the name shows that the path survives its way through the URL.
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
    // Nothing has been edited yet, so the user must not be asked to save.
    QVERIFY(!doc.isDirty());
    const QStringList texts = notices(rec);
    // The beginning and the end of the last notice are compared separately, because the profile's
    // description stands between them and is not fixed here.
    QVERIFY(!texts.isEmpty());
    QVERIFY2(texts.last().startsWith(QStringLiteral("「wide gamut.png」を開きました（保存すると .kelx になります）。色空間「")),
             qPrintable(texts.last()));
    QVERIFY2(texts.last().endsWith(QStringLiteral("」を sRGB に変換しました")), qPrintable(texts.last()));
}

// Each row is a recipe: ImageMagick's arguments, optional exiftool arguments, an optional change
// to the bytes, and the profile name that loading should report. A "*" there accepts any
// description that is not empty.
void ImageImportTest::filesOfOtherPrograms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("make");   // ImageMagick's arguments before the file name
    QTest::addColumn<QStringList>("exif");   // exiftool's arguments after making, if any
    QTest::addColumn<QString>("edit");       // "", "bottom-up", "footer"
    QTest::addColumn<QString>("described");  // the reported profile, "" when nothing is converted

    // The fixed seed makes the random picture the same on each run, so a failure can be repeated.
    const QStringList colourful{"-size", "48x32", "-seed", "3", "plasma:fractal"};
    // The gradient in parentheses becomes the alpha channel. With "-alpha off" its brightness is
    // used as the opacity, so the picture passes through all degrees of transparency.
    const QStringList withAlpha = colourful
                                  + QStringList{"(", "-size", "48x32", "gradient:white-black", ")", "-alpha", "off",
                                                "-compose", "CopyOpacity", "-composite"};
    const QStringList greyWithAlpha{"-size", "48x32", "gradient:black-white", "-colorspace", "Gray",
                                    "(", "-size", "48x32", "-seed", "1", "plasma:", "-colorspace", "Gray", ")",
                                    "-alpha", "off", "-compose", "CopyOpacity", "-composite"};

    // TGA as ImageMagick writes it: no footer, stored from the top.
    QTest::newRow("tga 24-bit") << "a.tga" << colourful + QStringList{"-type", "TrueColor"} << QStringList() << ""
                                << "";
    QTest::newRow("tga 32-bit") << "b.tga" << withAlpha << QStringList() << "" << "";
    QTest::newRow("tga 24-bit RLE") << "c.tga" << colourful + QStringList{"-type", "TrueColor", "-compress", "RLE"}
                                    << QStringList() << "" << "";
    QTest::newRow("tga 32-bit RLE") << "d.tga" << withAlpha + QStringList{"-compress", "RLE"} << QStringList() << ""
                                    << "";
    QTest::newRow("tga grey") << "e.tga" << colourful + QStringList{"-colorspace", "Gray", "-type", "Grayscale"}
                              << QStringList() << "" << "";
    QTest::newRow("tga grey RLE") << "f.tga"
                                  << colourful + QStringList{"-colorspace", "Gray", "-type", "Grayscale", "-compress", "RLE"}
                                  << QStringList() << "" << "";
    QTest::newRow("tga colour-mapped") << "g.tga" << colourful + QStringList{"-type", "Palette"} << QStringList()
                                       << "" << "";
    QTest::newRow("tga colour-mapped RLE") << "h.tga" << colourful + QStringList{"-type", "Palette", "-compress", "RLE"}
                                           << QStringList() << "" << "";
    QTest::newRow("tga 16-bit") << "i.tga" << colourful + QStringList{"-type", "TrueColor", "-depth", "5"}
                                << QStringList() << "" << "";
    // The file is made like the first row's and then turned over by tgaStoredBottomUp. It has to
    // look the same as before, which fails if the origin bit is ignored.
    QTest::newRow("tga 24-bit from the bottom") << "j.tga" << colourful + QStringList{"-type", "TrueColor"}
                                                << QStringList() << "bottom-up" << "";
    QTest::newRow("tga 32-bit with footer") << "k.tga" << withAlpha << QStringList() << "footer" << "";

    // The recorded orientation of PNG and WebP files, all eight.
    for (const char *format : {"png", "webp"}) {
        // Orientation 1 leaves the picture alone, 2 to 4 mirror it or turn it by half, and 5 to 8
        // exchange the sides. With 30 x 20 pixels the last group shows in the size already.
        for (int orientation = 1; orientation <= 8; ++orientation) {
            QStringList make{"-size", "30x20", "-seed", "5", "plasma:fractal"};
            // Lossless data decodes to exact values, so differences between two WebP decoders
            // cannot hide or imitate a wrong turn.
            if (qstrcmp(format, "webp") == 0)
                make << "-define" << "webp:lossless=true";
            QTest::addRow("%s orientation %d", format, orientation)
                << QStringLiteral("turned%1.%2").arg(orientation).arg(QLatin1String(format)) << make
                << QStringList{"-n", QStringLiteral("-Orientation=%1").arg(orientation)} << "" << "";
        }
    }

    // Profiles: grey with alpha (Qt decodes such a picture to RGB and leaves its grey profile out),
    // grey without alpha, and RGB profiles at 8 and 16 bits.
    QTest::newRow("grey+alpha png, linear profile")
        << "ga-linear.png"
        << greyWithAlpha + QStringList{"-profile", "%F/linear-grey.icc", "-depth", "8", "-define", "png:color-type=4"}
        << QStringList() << "" << "Linear grey";
    // Colour type 4 forces grey with alpha, so ImageMagick does not pick another layout for the
    // same pixels.
    QTest::newRow("grey+alpha png, gamma 1.8 profile")
        << "ga-18.png"
        << greyWithAlpha + QStringList{"-profile", "%F/grey18.icc", "-depth", "8", "-define", "png:color-type=4"}
        << QStringList() << "" << "Grey 1.8";
    QTest::newRow("grey png, linear profile")
        << "g-linear.png"
        << QStringList{"-size", "48x32", "gradient:black-white", "-colorspace", "Gray", "-profile",
                       "%F/linear-grey.icc", "-depth", "8", "-define", "png:color-type=0"}
        << QStringList() << "" << "Linear grey";
    QTest::newRow("grey png 16-bit, linear profile")
        << "g16-linear.png"
        << QStringList{"-size", "48x32", "gradient:black-white", "-colorspace", "Gray", "-profile",
                       "%F/linear-grey.icc", "-depth", "16", "-define", "png:color-type=0"}
        << QStringList() << "" << "Linear grey";
    QTest::newRow("grey jpeg, gamma 1.8 profile")
        << "g-18.jpg"
        << QStringList{"-size", "48x32", "gradient:black-white", "-colorspace", "Gray", "-profile", "%F/grey18.icc",
                       "-quality", "95"}
        << QStringList() << "" << "Grey 1.8";
    QTest::newRow("Display P3 png") << "p3.png" << colourful + QStringList{"-profile", "%F/display-p3.icc"}
                                    << QStringList() << "" << "*";
    QTest::newRow("Display P3 webp") << "p3.webp"
                                     << colourful + QStringList{"-profile", "%F/display-p3.icc", "-define", "webp:lossless=true"}
                                     << QStringList() << "" << "*";
    // JPEG losses do not matter here, because loader and reference both read the finished file.
    QTest::newRow("Adobe RGB jpeg") << "adobe.jpg" << colourful + QStringList{"-profile", "%F/adobe-rgb.icc"}
                                    << QStringList() << "" << "*";
    QTest::newRow("ProPhoto png, 8-bit") << "pp8.png"
                                         << withAlpha + QStringList{"-profile", "%F/prophoto.icc", "-depth", "8"}
                                         << QStringList() << "" << "*";
    QTest::newRow("ProPhoto png, 16-bit")
        << "pp16.png"
        << colourful + QStringList{"-profile", "%F/prophoto.icc", "-depth", "16", "-define", "png:color-type=2"}
        << QStringList() << "" << "*";
    QTest::newRow("ProPhoto png, 16-bit with alpha")
        << "pp16a.png"
        << withAlpha + QStringList{"-profile", "%F/prophoto.icc", "-depth", "16", "-define", "png:color-type=6"}
        << QStringList() << "" << "*";
    QTest::newRow("ProPhoto tiff, 16-bit") << "pp16.tif"
                                           << colourful + QStringList{"-profile", "%F/prophoto.icc", "-depth", "16"}
                                           << QStringList() << "" << "*";
}

// Makes the file, changes it if asked, has ImageMagick read it back as the reference, and compares
// that with what loadImageFile returns.
void ImageImportTest::filesOfOtherPrograms()
{
    QFETCH(QString, name);
    QFETCH(QStringList, make);
    QFETCH(QStringList, exif);
    QFETCH(QString, edit);
    QFETCH(QString, described);
    if (TestSupport::toolPath(QStringLiteral("magick")).isEmpty())
        QSKIP("ImageMagick is not installed");
    const QString file = fixture(name);
    // ImageMagick picks the format from the suffix of the last argument, so the row's file name
    // also decides what is written.
    const TestSupport::ToolRun made = magick(make + QStringList{file});
    QVERIFY2(made.ok, qPrintable(made.complaint));
    if (!exif.isEmpty()) {
        const TestSupport::ToolRun tagged = TestSupport::runTool(
            QStringLiteral("exiftool"), QStringList{"-q", "-q", "-overwrite_original"} + exif + QStringList{file});
        QVERIFY2(tagged.ok, qPrintable(tagged.complaint));
    }
    // The whole file is read and closed before it is opened again for writing, because Truncate
    // empties it. The block's end closes it for the tools that follow.
    if (!edit.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();
        const QByteArray edited = edit == QLatin1String("footer") ? TestSupport::tgaWithFooter(bytes, 3) : tgaStoredBottomUp(bytes);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(edited) == edited.size());
    }

    // The reference: ImageMagick's reading of the same file, turned as recorded and converted to
    // sRGB by LittleCMS (at 16 bits: its own reduction to 8 bits cuts instead of rounding).
    const TestSupport::ToolRun reference = magick(
        {file, "-auto-orient", "-profile", "%F/srgb.icc", "-depth", "16", "PAM:-"});
    QVERIFY2(reference.ok, qPrintable(reference.complaint));
    // "PAM:-" sends the picture to standard output, so it arrives here without another file.
    // fromPam rounds it to 8 bits.
    const QImage expected = fromPam(reference.output);
    QVERIFY(!expected.isNull());

    QString error;
    QString from = QStringLiteral("stale");
    const QImage image = Canvas::loadImageFile(file, &error, &from);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!image.colorSpace().isValid());
    // Two steps per channel are allowed, as the two sides use different colour engines and round
    // at different points. Alpha has no such allowance.
    const QString difference = compareWithReference(image, expected, 2);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    if (described == QLatin1String("*"))
        QVERIFY2(!from.isEmpty(), "the converted profile is described");
    else
        QCOMPARE(from, described);
}

// A valid size means that the file has to load. With an invalid one it has to fail with the given
// message.
void ImageImportTest::tgaChosenByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");     // of the picture read, or invalid
    QTest::addColumn<QString>("error");  // the start of the error otherwise

    // 2 x 1 true-colour pixels, blue then red, stored from the top.
    const QByteArray header("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x01\0\x18\x20", 18);
    // TGA stores blue, green, red, so the first three bytes are a blue pixel and the last three a
    // red one.
    const QByteArray pixels("\xff\0\0\0\0\xff", 6);
    QByteArray pngBytes;
    {
        QBuffer buffer(&pngBytes);
        buffer.open(QIODevice::WriteOnly);
        testPicture(QSize(6, 4)).save(&buffer, "png");
    }
    QTest::newRow("true-colour TGA") << "two.tga" << header + pixels << QSize(2, 1) << "";
    QTest::newRow("upper-case suffix") << "TWO.TGA" << header + pixels << QSize(2, 1) << "";
    // A picture named .tga that is none is read by what its content is.
    QTest::newRow("PNG named .tga") << "misnamed.tga" << pngBytes << QSize(6, 4) << "";
    // Four of six bytes leave the second pixel with one of its three.
    QTest::newRow("pixels cut short") << "cut.tga" << header + pixels.left(4) << QSize()
                                      << "画像を読み込めません：TGA のデータが途中で切れています";
    QByteArray oddDepth = header + pixels;
    // Byte 16 of the header is the number of bits per pixel, and 20 is none the loader knows.
    oddDepth[16] = 20;
    QTest::newRow("unknown depth") << "odd.tga" << oddDepth << QSize()
                                   << "画像を読み込めません：対応していない TGA の形式です";
    // 65535 x 65535 is refused from the header, before anything is allocated.
    QByteArray huge = header;
    // Bytes 12 to 15 are the width and the height, two bytes each. No pixels follow, so refusing
    // the file cannot depend on reading them.
    huge[12] = huge[13] = huge[14] = huge[15] = char(0xff);
    QTest::newRow("announced 65535x65535") << "huge.tga" << huge << QSize() << kTooLarge;
}

void ImageImportTest::tgaChosenByName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QString, error);
    const QString file = writeFile(name, bytes);
    QVERIFY(!file.isEmpty());
    QString why;
    const QImage image = Canvas::loadImageFile(file, &why);
    if (size.isValid()) {
        QVERIFY2(!image.isNull(), qPrintable(why));
        QCOMPARE(image.size(), size);
        // Only the two-pixel TGA has known colours. They show that blue and red are not exchanged
        // and that the pixels keep their order.
        if (size == QSize(2, 1)) {
            QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 255));
            QCOMPARE(image.pixel(1, 0), qRgb(255, 0, 0));
        }
    } else {
        QVERIFY(image.isNull());
        // The whole message is compared, including the reason after the colon.
        QCOMPARE(why, error);
    }
}

void ImageImportTest::unusableProfileIsRecorded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("png") << "broken-profile.png" << "png" << QStringList();
    QTest::newRow("jpeg") << "broken-profile.jpg" << "jpeg" << QStringList();
    QTest::newRow("tiff") << "broken-profile.tif" << "tiff" << QStringList();
    // Each format embeds its profile in its own way, so every one needs a row. The format name is
    // also looked for in the log record.
    QTest::newRow("webp") << "broken-profile.webp" << "webp" << QStringList{"-define", "webp:lossless=true"};
}

void ImageImportTest::unusableProfileIsRecorded()
{
    // A profile whose header is right but whose tags point outside it: the picture is taken as it
    // is, without a word to the user, and the diagnostics log records it.
    QFETCH(QString, name);
    QFETCH(QString, format);
    QFETCH(QStringList, extra);
    if (TestSupport::toolPath(QStringLiteral("magick")).isEmpty())
        QSKIP("ImageMagick is not installed");
    // A valid profile is the starting point, so that only the tag table is wrong and the header
    // still passes a check.
    QByteArray broken = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    // The table starts after the 128-byte header and a 4-byte count, with 12 bytes per entry and
    // the offset at 4. Setting its high byte to 0x7f gives offsets of at least 2130706432. The
    // loop changes four entries, at 132, 144, 156 and 168.
    for (qsizetype at = 132; at + 12 <= 132 + 12 * 4; at += 12)
        broken[at + 4] = char(0x7f); // tag offsets far beyond the end
    const QString profile = fixture(QStringLiteral("broken.icc"));
    {
        QFile f(profile);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(broken) == broken.size());
    }
    // Confirms that Qt rejects the profile. If it were accepted, the rest would test an ordinary
    // conversion.
    QVERIFY(!QColorSpace::fromIccProfile(broken).isValid());
    const QString file = fixture(name);
    const TestSupport::ToolRun made = magick(QStringList{"-size", "16x8", "-seed", "2", "plasma:", "-profile", profile}
                                             + extra + QStringList{file});
    QVERIFY2(made.ok, qPrintable(made.complaint));
    // Unlike in filesOfOtherPrograms, no target profile is given, because the expected picture is
    // the stored one without any conversion.
    const TestSupport::ToolRun reference = magick({file, "-depth", "16", "PAM:-"});
    QVERIFY2(reference.ok, qPrintable(reference.complaint));

    // Throws away what earlier tests logged, so the list taken after loading holds this file's
    // records only.
    TestSupport::takeDiagnosticRecords();
    QString error;
    QString from;
    const QImage image = Canvas::loadImageFile(file, &error, &from);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QVERIFY(from.isEmpty());
    const QString difference = compareWithReference(image, fromPam(reference.output), 2);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    const QList<TestSupport::DiagnosticRecord> records = TestSupport::takeDiagnosticRecords();
    // Exactly one record is expected, a warning. A second one for the same file would fail here
    // too.
    QCOMPARE(TestSupport::recordNames(records), QStringList{QStringLiteral("canvas_project warn")});
    QVERIFY2(records.first().detail.contains(format), qPrintable(records.first().detail));
}

// The clipboard needs a GUI application, which this macro creates, unlike the guiless one. The moc
// file is included because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(ImageImportTest)
#include "tst_imageimport.moc"

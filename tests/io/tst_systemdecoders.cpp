/*
 * Tests the decoding of HEIC, AVIF, JPEG XR and camera raw pictures, from the file to an 8-bit
 * premultiplied image or a refusal with its message. initTestCase writes source pictures, runs an
 * external program that encodes them, and writes the DNG files itself; the tests then read those
 * shared files from one temporary folder, some adding damaged or renamed copies. Pixel checks
 * compare against colours computed here or converted by Qt. Hand-built JPEG XR directories cover
 * metadata that must be refused early, and a child process covers codecs whose plug-ins are
 * absent.
 */
#include "document/document.h"
#include "io/imageimport.h"
#include "io/systemdecoders.h"
#include "support/documentaccess.h"
#include "support/signalrecorder.h"
#include "support/tempenvironment.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include <tiffio.h>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using TestSupport::SignalRecorder;

namespace {

// Expected both for a side over 16384 and for a picture over the pixel budget passed to
// decodeWithWic.
const QString kTooLarge = QStringLiteral("画像が大きすぎます（16384×16384まで）");
const QString kNoExtension =
    QStringLiteral("この形式を開くための Windows の拡張機能（HEIF 画像拡張機能・RAW 画像拡張機能など）が入っていません");
const QString kAdobeRgbProfile = QStringLiteral("/usr/share/color/icc/colord/AdobeRGB1998.icc");

// The two colours differ by at least 60 in each channel, so swapped halves cannot pass under the
// widest tolerance of 12.
const QColor kLeft(220, 40, 30);
const QColor kRight(20, 200, 90);

// A picture whose halves differ, so a turn, a mirror or a colour conversion shows.
QImage twoColourPicture(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = (x < size.width() / 2 ? kLeft : kRight).rgb();
    }
    return image;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel)).arg(qAlpha(pixel));
}

// Only the colour channels get the tolerance; alpha must match exactly, even in the lossy rows.
bool near(QRgb got, QRgb want, int tolerance)
{
    return qAbs(qRed(got) - qRed(want)) <= tolerance && qAbs(qGreen(got) - qGreen(want)) <= tolerance
           && qAbs(qBlue(got) - qBlue(want)) <= tolerance && qAlpha(got) == qAlpha(want);
}

// Members are filled in order by brace lists, as in {QSize(64, 48), 6}, so a new member belongs at
// the end.
struct RawSpec
{
    QSize size;
    int orientation = 1;
    float defaultScale[2] = {1.0f, 1.0f}; // DNG pixel shape: horizontal, vertical
};

// A tiny CFA DNG: 16-bit RGGB samples, bright on the left half and dark on the right, with a
// colour matrix that makes the camera's primaries those of linear sRGB, so a grey raw develops grey.
bool writeDng(const QString &path, const RawSpec &spec)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const uint8_t dngVersion[4] = {1, 4, 0, 0};
    const uint8_t backwardVersion[4] = {1, 1, 0, 0};
    uint16_t cfaRepeat[2] = {2, 2};
    uint8_t cfaPattern[4] = {0, 1, 1, 2};
    float xyzToCamera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
    // Equal neutral values ask for no white-balance gain, so equal samples stay equal in the
    // developed picture.
    float neutral[3] = {1.0f, 1.0f, 1.0f};
    const uint32_t width = uint32_t(spec.size.width());
    const uint32_t height = uint32_t(spec.size.height());
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, spec.orientation);
    // One strip holds the whole picture, so the rows can simply be written from top to bottom.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_MAKE, "Keldane");
    TIFFSetField(tif, TIFFTAG_MODEL, "Fixture");
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, cfaRepeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cfaPattern);
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backwardVersion);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Keldane Fixture");
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21); // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    // Square pixels write no scale tag, so the plain files also cover a DNG that leaves it out.
    if (spec.defaultScale[0] != 1.0f || spec.defaultScale[1] != 1.0f) {
        float scale[2] = {spec.defaultScale[0], spec.defaultScale[1]};
        TIFFSetField(tif, TIFFTAG_DEFAULTSCALE, scale);
    }
    // The same row serves for the whole height and ignores the colour filter: red, green and blue
    // sites get equal values, which is what makes the raw grey.
    QList<uint16_t> row(width);
    for (uint32_t x = 0; x < width; ++x)
        row[x] = x < width / 2 ? 40000 : 6000;
    bool written = true;
    // Stops at the first row that fails, yet the file is still closed below before the result is
    // returned.
    for (uint32_t y = 0; y < height && written; ++y)
        written = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    TIFFClose(tif);
    return written;
}

// The two halves of a TIFF source for JPEG XR, as 0..1 samples (red, green, blue, alpha); integer
// layouts store them sRGB-encoded, floating-point ones as linear light, as JPEG XR reads them.
const double kTiffLeft[4] = {0.8, 0.2, 0.1, 1.0};
// Only this half is translucent: 0.6 is 153 of 255. Files with fewer than four channels leave the
// alpha out.
const double kTiffRight[4] = {0.1, 0.7, 0.4, 0.6};

// Writes one uncompressed strip in which bits and floating together choose the sample type: 16
// with floating is a half float, 32 a float, and integers are 16 or 8 bits. Columns before the
// middle take kTiffLeft, the rest kTiffRight.
bool writeTiff(const QString &path, const QSize &size, int channels, int bits, bool floating)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(size.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(size.height()));
    if (channels == 4) {
        // Unassociated alpha tells the reader that the colours are not multiplied by alpha,
        // matching the straight samples written below.
        uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Sixteen RGBA pixels of 16 bits take 16 × 4 × 16 / 8 = 128 bytes. The loop sets each of them,
    // so no filling is needed.
    QByteArray row(size.width() * channels * bits / 8, Qt::Uninitialized);
    for (int x = 0; x < size.width(); ++x) {
        const double *samples = x < size.width() / 2 ? kTiffLeft : kTiffRight;
        for (int c = 0; c < channels; ++c) {
            // Counts samples, not bytes; the cast pointer scales it. In RGBA, the blue of pixel 2
            // is sample 2 × 4 + 2 = 10.
            const int i = x * channels + c;
            const double v = samples[c];
            // Half floats must be picked out before the general floating case, which would write
            // four bytes into a two-byte slot.
            if (floating && bits == 16)
                reinterpret_cast<qfloat16 *>(row.data())[i] = qfloat16(float(v));
            else if (floating)
                reinterpret_cast<float *>(row.data())[i] = float(v);
            else if (bits == 16)
                reinterpret_cast<quint16 *>(row.data())[i] = quint16(qRound(v * 65535));
            else
                reinterpret_cast<quint8 *>(row.data())[i] = quint8(qRound(v * 255));
        }
    }
    bool written = true;
    for (int y = 0; y < size.height() && written; ++y)
        written = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    TIFFClose(tif);
    return written;
}

// What a half of a TIFF source looks like decoded: 8-bit sRGB, premultiplied.
QRgb expectedTiffPixel(const double *samples, int channels, bool linear)
{
    // Linear samples go through the sRGB curve before scaling: 0.2 gives 124, while the same value
    // already encoded gives 51.
    const auto encode = [linear](double v) {
        if (linear)
            v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        return qBound(0, qRound(v * 255), 255);
    };
    // A grey file carries only the first sample, so its left half is 0.8 × 255 = 204 in all three
    // channels.
    const int grey = encode(samples[0]);
    const QRgb straight = channels == 1 ? qRgb(grey, grey, grey)
                                        : qRgba(encode(samples[0]), encode(samples[1]), encode(samples[2]),
                                                channels == 4 ? qRound(samples[3] * 255) : 255);
    // Brings the straight colour to the decoder's output format: blue 102 at alpha 153 becomes 61.
    return qPremultiply(straight);
}

} // namespace

// One object serves all tests and rows, so m_dir and m_adobeRgb are filled once and shared. Tests
// may write further files into m_dir, but must not change the sources that others read.
class SystemDecodersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void suffixLists();
    void errorMessages_data();
    void errorMessages();
    void decodes_data();
    void decodes();
    void colourContexts_data();
    void colourContexts();
    void jpegXrLayouts_data();
    void jpegXrLayouts();
    void cameraRawDevelops();
    void refusals_data();
    void refusals();
    void jpegXrDirectoryJxrlibAssertsOn_data();
    void jpegXrDirectoryJxrlibAssertsOn();
    void pixelBudget_data();
    void pixelBudget();
    void missingCodec_data();
    void missingCodec();
    void importsJpegXrAsLayer();

private:
    QString fixture(const QString &name) const { return m_dir.filePath(name); }
    bool copyFixture(const QString &from, const QString &to) const
    {
        // QFile::copy refuses to replace an existing file, and the copies are made anew for each
        // row.
        QFile::remove(fixture(to));
        return QFile::copy(fixture(from), fixture(to));
    }
    bool writeBytes(const QString &name, const QByteArray &bytes) const
    {
        QFile file(fixture(name));
        // A short write counts as a failure, so no test goes on with a file that is incomplete by
        // accident.
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    TestSupport::TempEnvironment m_env;
    // The variable's folder is used when set, otherwise the system's temporary one; Qt replaces
    // the X's with a unique ending and removes the folder with this object.
    QTemporaryDir m_dir{qEnvironmentVariable("KELDANE_TEST_BIN", QDir::tempPath())
                        + QStringLiteral("/codec-fixtures-XXXXXX")};
    // Read from the installed profile. It tags a source picture and later gives the expected
    // colours, so both sides rest on the same profile.
    QColorSpace m_adobeRgb;
};

// The order matters: the encoder program is handed only the folder, so its sources have to be
// there before it starts. A failure here makes QtTest skip the tests, which would have no files to
// read.
void SystemDecodersTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QImage picture = twoColourPicture(QSize(40, 30));
    QVERIFY(picture.save(fixture(QStringLiteral("picture.png"))));
    QVERIFY(picture.save(fixture(QStringLiteral("picture.bmp"))));
    QImage translucent = picture.convertToFormat(QImage::Format_ARGB32);
    // Format_ARGB32 keeps straight alpha, so the right half stores kRight unchanged with alpha
    // 128.
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = translucent.width() / 2; x < translucent.width(); ++x)
            translucent.setPixel(x, y, qRgba(kRight.red(), kRight.green(), kRight.blue(), 128));
    QVERIFY(translucent.save(fixture(QStringLiteral("alpha.png"))));
    // Differs from picture.png in size and colour, so the two cannot be taken for each other once
    // decoded.
    QImage second(20, 10, QImage::Format_RGB32);
    second.fill(QColor(30, 60, 200));
    QVERIFY(second.save(fixture(QStringLiteral("second.png"))));
    // The longest side allowed and one pixel more; a height of one keeps both files small.
    for (const int width : {16384, 16385}) {
        QImage line(width, 1, QImage::Format_RGB32);
        line.fill(QColor(90, 90, 200));
        QVERIFY(line.save(fixture(width == 16384 ? QStringLiteral("edge.png") : QStringLiteral("wide.png"))));
    }

    QFile profile(kAdobeRgbProfile);
    QVERIFY2(profile.open(QIODevice::ReadOnly), qPrintable(kAdobeRgbProfile));
    m_adobeRgb = QColorSpace::fromIccProfile(profile.readAll());
    QVERIFY(m_adobeRgb.isValid());
    QImage tagged = picture;
    // Only labels the pixels: the numbers stay those of kLeft and kRight but now mean Adobe RGB
    // colours.
    tagged.setColorSpace(m_adobeRgb);
    QVERIFY(tagged.save(fixture(QStringLiteral("tagged.png"))));

    // The names return in jpegXrLayouts with ".jxr" in place of ".tif"; channels and floating here
    // must agree with the channels and linear columns there.
    const struct
    {
        const char *name;
        int channels, bits;
        bool floating;
    } tiffSources[] = {{"jxr-grey8", 1, 8, false},    {"jxr-rgba8", 4, 8, false},
                       {"jxr-rgba8-interleaved", 4, 8, false},
                       {"jxr-rgb16", 3, 16, false},   {"jxr-rgba16", 4, 16, false},
                       {"jxr-rgbhalf", 3, 16, true},  {"jxr-rgbahalf", 4, 16, true},
                       {"jxr-rgbfloat", 3, 32, true}};
    for (const auto &source : tiffSources) {
        QVERIFY(writeTiff(fixture(QLatin1String(source.name) + QStringLiteral(".tif")), QSize(16, 8),
                          source.channels, source.bits, source.floating));
    }

    QProcess encoders;
    // Both output streams are joined so that the failure message below shows everything the
    // encoder printed.
    encoders.setProcessChannelMode(QProcess::MergedChannels);
    encoders.start(QStringLiteral(KELDANE_CODEC_FIXTURES), {m_dir.path()});
    QVERIFY(encoders.waitForFinished(120000));
    QVERIFY2(encoders.exitStatus() == QProcess::NormalExit && encoders.exitCode() == 0,
             encoders.readAll().constData());

    QVERIFY(writeDng(fixture(QStringLiteral("photo.dng")), {QSize(64, 48)}));
    // Orientation 6 asks for a quarter turn, so 64 × 48 sensor pixels must come out as 48 × 64.
    QVERIFY(writeDng(fixture(QStringLiteral("turned.dng")), {QSize(64, 48), 6}));
    // Pixels twice as wide as high: the developed picture is twice as wide as the sensor.
    QVERIFY(writeDng(fixture(QStringLiteral("stretched.dng")), {QSize(64, 48), 1, {2.0f, 1.0f}}));
    // The sensor width of 9000 is within the limit; doubled to 18000 it is not.
    QVERIFY(writeDng(fixture(QStringLiteral("stretched-wide.dng")), {QSize(9000, 24), 1, {2.0f, 1.0f}}));
}

// The order of the list is part of what is tested: six other suffixes, then camera raw from "dng"
// to the end. A new suffix must go into the right group, and the counts 26 and 20 have to follow.
void SystemDecodersTest::suffixLists()
{
    const QStringList suffixes = Canvas::wicImageSuffixes();
    QCOMPARE(suffixes.size(), 26);
    QCOMPARE(suffixes.mid(0, 7), (QStringList{"heic", "heif", "avif", "jxr", "wdp", "hdp", "dng"}));
    QCOMPARE(suffixes.last(), QStringLiteral("rwl"));
    for (const QString &suffix : suffixes) {
        // Position alone decides: everything from "dng" on is expected to be raw, in lower and in
        // upper case.
        const bool raw = suffixes.indexOf(suffix) >= suffixes.indexOf(QStringLiteral("dng"));
        QCOMPARE(Canvas::isCameraRawSuffix(suffix), raw);
        QCOMPARE(Canvas::isCameraRawSuffix(suffix.toUpper()), raw);
        QVERIFY2(Document::isSupportedImageFile(QStringLiteral("/photos/shot.") + suffix.toUpper()), qPrintable(suffix));
    }
    QCOMPARE(std::count_if(suffixes.cbegin(), suffixes.cend(), Canvas::isCameraRawSuffix), 20);
    QVERIFY(!Canvas::isCameraRawSuffix(QStringLiteral("png")));
    QVERIFY(!Canvas::isCameraRawSuffix(QString()));
}

// Only the code for a missing decoder gets the text about extensions. The other codes are shown as
// eight lower-case hex digits, so 0x5 is padded to 0x00000005, and a set highest bit must not turn
// the number negative.
void SystemDecodersTest::errorMessages_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no decoder") << 0x88982F50u << kNoExtension;
    QTest::newRow("damaged") << 0x88982F60u << "画像を読み込めません（0x88982f60）";
    QTest::newRow("not found") << 0x80070002u << "画像を読み込めません（0x80070002）";
    QTest::newRow("small code padded") << 0x5u << "画像を読み込めません（0x00000005）";
    QTest::newRow("all bits") << 0xFFFFFFFFu << "画像を読み込めません（0xffffffff）";
}

void SystemDecodersTest::errorMessages()
{
    QFETCH(quint32, code);
    QFETCH(QString, message);
    QCOMPARE(Canvas::wicErrorMessage(code), message);
}

void SystemDecodersTest::decodes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tolerance"); // -1: the halves are not compared
    QTest::addColumn<int>("rightAlpha");
    // Lossy HEVC may move flat colours a little; the lossless files come back exactly.
    QTest::newRow("heic") << "photo.heic" << QSize(40, 30) << 12 << 255;
    QTest::newRow("upper-case suffix") << "photo.HEIC" << QSize(40, 30) << 12 << 255;
    QTest::newRow("avif, lossless") << "photo.avif" << QSize(40, 30) << 0 << 255;
    // Straight alpha in the file, premultiplied in the picture.
    QTest::newRow("avif with alpha") << "alpha.avif" << QSize(40, 30) << 0 << 128;
    QTest::newRow("two images: the primary") << "two.heic" << QSize(40, 30) << 12 << 255;
    // Not compared: with a height of 1 the right-hand sample point would fall at row -2, outside
    // the picture, and the line has a single colour anyway.
    QTest::newRow("16384 wide") << "edge.avif" << QSize(16384, 1) << -1 << 255;
    // No profile: the pixels pass without any colour transform.
    QTest::newRow("jpeg xr without a profile") << "photo.jxr" << QSize(40, 30) << 0 << 255;
    QTest::newRow("jpeg xr, upper-case") << "photo.WDP" << QSize(40, 30) << 0 << 255;
    // Developing a raw changes its values, so only size and format are checked here;
    // cameraRawDevelops looks at the brightness.
    QTest::newRow("dng") << "photo.dng" << QSize(64, 48) << -1 << 255;
    QTest::newRow("dng turned a quarter") << "turned.dng" << QSize(48, 64) << -1 << 255;
}

void SystemDecodersTest::decodes()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(int, tolerance);
    QFETCH(int, rightAlpha);
    // Made in each row, because a single row can be run on its own.
    QVERIFY(copyFixture(QStringLiteral("photo.heic"), QStringLiteral("photo.HEIC")));
    QVERIFY(copyFixture(QStringLiteral("photo.jxr"), QStringLiteral("photo.WDP")));

    QString error = QStringLiteral("stale");
    // Starts non-empty so that the check for an empty text below proves loadImageFile cleared it.
    QString converted = QStringLiteral("stale");
    const QImage image = Canvas::loadImageFile(fixture(file), &error, &converted);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    // No colour space may stay attached: a later step that honoured it could convert the pixels a
    // second time.
    QVERIFY(!image.colorSpace().isValid());
    QVERIFY(converted.isEmpty()); // the system codecs report no profile description
    if (tolerance < 0)
        return;
    // Sampled near opposite corners, (2, 2) and (37, 27) at 40 × 30, away from the middle edge
    // where lossy coding blurs.
    const QPoint left(2, 2);
    const QPoint right(size.width() - 3, size.height() - 3);
    QVERIFY2(near(image.pixel(left), kLeft.rgb(), tolerance), qPrintable(describe(image.pixel(left))));
    // At alpha 128 the colour (20, 200, 90) is expected as (10, 100, 45); at 255 it stays as it
    // is.
    const QRgb rightWanted = qPremultiply(qRgba(kRight.red(), kRight.green(), kRight.blue(), rightAlpha));
    QVERIFY2(near(image.pixel(right), rightWanted, tolerance), qPrintable(describe(image.pixel(right))));
}

void SystemDecodersTest::colourContexts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("space"); // what the file's pixels are in: 0 sRGB, 1 Adobe RGB, 2 Display P3
    QTest::newRow("ICC profile (Adobe RGB)") << "tagged.heic" << 1;
    QTest::newRow("nclx Display P3") << "p3.avif" << 2;
    QTest::newRow("nclx sRGB") << "photo.avif" << 0;
    // Expected like the sRGB file: the curve is not applied and the pixels come through as stored.
    QTest::newRow("nclx with a log curve") << "log.avif" << 0;
}

void SystemDecodersTest::colourContexts()
{
    QFETCH(QString, file);
    QFETCH(int, space);
    QString error;
    const QImage image = Canvas::decodeWithWic(fixture(file), &error, Canvas::kMaxDecodedPixels);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QVERIFY(!image.colorSpace().isValid());
    // Holds the numbers stored in the file. For sRGB they are the expected result too; otherwise
    // Qt converts them and serves as an independent reference.
    QImage source = twoColourPicture(QSize(40, 30));
    QImage expected = source;
    if (space != 0) {
        source.setColorSpace(space == 1 ? m_adobeRgb : QColorSpace(QColorSpace::DisplayP3));
        expected = source.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    for (const QPoint p : {QPoint(2, 2), QPoint(37, 27)}) {
        // A colour that barely moved would let an unconverted picture pass, so at least one
        // channel has to shift by more than 4, twice the tolerance of 2 used next.
        if (space != 0)
            QVERIFY(!near(expected.pixel(p), source.pixel(p), 4)); // the conversion is visible
        QVERIFY2(near(image.pixel(p), expected.pixel(p), 2),
                 qPrintable(describe(image.pixel(p)) + QStringLiteral(" instead of ") + describe(expected.pixel(p))));
    }
}

void SystemDecodersTest::jpegXrLayouts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("linear");
    QTest::addColumn<int>("tolerance");
    QTest::newRow("8-bit grey") << "jxr-grey8" << 1 << false << 1;
    QTest::newRow("8-bit RGBA") << "jxr-rgba8" << 4 << false << 1;
    QTest::newRow("8-bit RGBA, interleaved alpha") << "jxr-rgba8-interleaved" << 4 << false << 1;
    QTest::newRow("16-bit RGB") << "jxr-rgb16" << 3 << false << 1;
    QTest::newRow("16-bit RGBA") << "jxr-rgba16" << 4 << false << 1;
    // Floating point is linear light (scRGB) and comes out sRGB-encoded.
    QTest::newRow("half-float RGB") << "jxr-rgbhalf" << 3 << true << 2;
    QTest::newRow("half-float RGBA") << "jxr-rgbahalf" << 4 << true << 2;
    QTest::newRow("float RGB") << "jxr-rgbfloat" << 3 << true << 2;
}

void SystemDecodersTest::jpegXrLayouts()
{
    QFETCH(QString, file);
    QFETCH(int, channels);
    QFETCH(bool, linear);
    QFETCH(int, tolerance);
    QString error;
    const QImage image = Canvas::loadImageFile(fixture(file + QStringLiteral(".jxr")), &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), QSize(16, 8));
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    // The halves meet at column 8, so the points (1, 1) and (14, 6) lie well inside them.
    const QRgb left = expectedTiffPixel(kTiffLeft, channels, linear);
    const QRgb right = expectedTiffPixel(kTiffRight, channels, linear);
    QVERIFY2(near(image.pixel(1, 1), left, tolerance),
             qPrintable(describe(image.pixel(1, 1)) + QStringLiteral(" instead of ") + describe(left)));
    QVERIFY2(near(image.pixel(14, 6), right, tolerance),
             qPrintable(describe(image.pixel(14, 6)) + QStringLiteral(" instead of ") + describe(right)));
}

void SystemDecodersTest::cameraRawDevelops()
{
    // Developed with the camera's white balance into sRGB: the bright half stays bright and a grey
    // raw stays grey; the quarter turn recorded in the file puts the bright half on top.
    QString error;
    const QImage flat = Canvas::loadImageFile(fixture(QStringLiteral("photo.dng")), &error);
    QVERIFY2(!flat.isNull(), qPrintable(error));
    // The halves meet at column 32; both points lie 24 columns away from it.
    const QRgb bright = flat.pixel(8, 24);
    const QRgb dark = flat.pixel(56, 24);
    // The developed values are not fixed exactly, so a clear gap of 60 grey levels stands for
    // 40000 against 6000 in the samples.
    QVERIFY2(qGray(bright) > qGray(dark) + 60, qPrintable(describe(bright) + describe(dark)));
    for (const QRgb pixel : {bright, dark})
        QVERIFY2(qAbs(qRed(pixel) - qGreen(pixel)) < 24 && qAbs(qBlue(pixel) - qGreen(pixel)) < 24,
                 qPrintable(describe(pixel)));

    const QImage turned = Canvas::loadImageFile(fixture(QStringLiteral("turned.dng")), &error);
    QVERIFY2(!turned.isNull(), qPrintable(error));
    // After the turn the halves meet at row 32, and the sensor's left column has become the top
    // row.
    QVERIFY2(qGray(turned.pixel(24, 8)) > qGray(turned.pixel(24, 56)) + 60,
             qPrintable(describe(turned.pixel(24, 8)) + describe(turned.pixel(24, 56))));
}

// The message follows the cause, not the suffix: an empty or cut HEIC file is damaged, noise finds
// no decoder under either name, and a folder counts as a missing file.
void SystemDecodersTest::refusals_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("zero bytes") << "empty.heic" << "画像を読み込めません（0x88982f60）";
    QTest::newRow("heic cut in half") << "half.heic" << "画像を読み込めません（0x88982f60）";
    QTest::newRow("garbage named cr2") << "photo.cr2" << kNoExtension;
    QTest::newRow("garbage named heic") << "noise.heic" << kNoExtension;
    QTest::newRow("missing file") << "missing.avif" << "画像を読み込めません（0x80070002）";
    QTest::newRow("a folder") << "folder.jxr" << "画像を読み込めません（0x80070002）";
    QTest::newRow("16385 wide") << "wide.avif" << kTooLarge;
    QTest::newRow("raw developed wider than 16384") << "stretched-wide.dng" << kTooLarge;
}

// Each file is tried twice: through loadImageFile for the exact text, then through a Document that
// already shows a picture, which must keep its size, layer, revision and path.
void SystemDecodersTest::refusals()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFile heic(fixture(QStringLiteral("photo.heic")));
    QVERIFY(heic.open(QIODevice::ReadOnly));
    const QByteArray whole = heic.readAll();
    QVERIFY(writeBytes(QStringLiteral("empty.heic"), QByteArray()));
    QVERIFY(writeBytes(QStringLiteral("half.heic"), whole.left(whole.size() / 2)));
    QByteArray noise;
    // A fixed formula gives the same noise in each run; it begins 13, 151.
    for (int i = 0; i < 4096; ++i)
        noise.append(char((i * 7919 + 13) % 251));
    QVERIFY(writeBytes(QStringLiteral("photo.cr2"), noise));
    QVERIFY(writeBytes(QStringLiteral("noise.heic"), noise));
    // mkpath also succeeds when the folder exists from an earlier row.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder.jxr")));

    QString error;
    QVERIFY(Canvas::loadImageFile(fixture(file), &error).isNull());
    QCOMPARE(error, message);

    // Opened from the editor: the notice tells the same, and the open picture stays as it was.
    Document doc;
    QVERIFY(doc.open(QUrl::fromLocalFile(fixture(QStringLiteral("picture.png")))));
    const int revision = DocumentTestAccess::revision(doc);
    const QString path = DocumentTestAccess::filePath(doc);
    // Attached after the first open, so only notices of the refused one are recorded.
    SignalRecorder rec(&doc);
    QVERIFY(!doc.open(QUrl::fromLocalFile(fixture(file))));
    const QStringList texts = rec.textsOf("notice");
    QVERIFY(!texts.isEmpty());
    QCOMPARE(texts.last(), message);
    QCOMPARE(doc.canvasSize(), QSize(40, 30));
    QCOMPARE(doc.layerCount(), 1);
    QCOMPARE(doc.layerList().first().name, QStringLiteral("picture"));
    QCOMPARE(DocumentTestAccess::revision(doc), revision);
    QCOMPARE(DocumentTestAccess::filePath(doc), path);
}

namespace {

// One directory entry of 12 bytes: tag and type take two each, count and value four each. The
// count is written as given and not checked against the value, which lets rows describe damaged
// entries.
struct JxrEntry {
    quint16 tag;
    quint16 type;
    quint32 count;
    QByteArray value; // up to four bytes in the entry; longer values follow the directory
};

// A JPEG XR container whose directory holds the entries, the first one first, and no image data;
// the directory claims `missing` entries more than it holds (the file ends first).
QByteArray jxrContainer(const QList<JxrEntry> &entries, int missing)
{
    QByteArray bytes("II\xBC\x01", 4);
    // Low byte first, as the "II" mark promises: 0x4746 is written as 46 47.
    const auto put16 = [&bytes](quint32 v) { bytes.append(char(v & 0xff)).append(char(v >> 8 & 0xff)); };
    const auto put32 = [&](quint32 v) { put16(v & 0xffff); put16(v >> 16); };
    // The directory follows at once: the four bytes of the mark and these four make 8.
    put32(8);
    put16(quint32(entries.size() + missing));
    // Where long values start: 8 for the header, 2 for the entry count, 12 per entry and 4 for the
    // next-directory offset. One entry gives 26.
    const quint32 extra = quint32(8 + 2 + 12 * entries.size() + 4);
    QByteArray tail;
    for (const JxrEntry &entry : entries) {
        put16(entry.tag);
        put16(entry.type);
        put32(entry.count);
        if (entry.value.size() <= 4) {
            bytes.append(entry.value.leftJustified(4, '\0'));
        } else {
            // The entry holds an offset instead of the value; the bytes already in tail are added
            // so that a second long value follows the first.
            put32(extra + quint32(tail.size()));
            tail.append(entry.value);
        }
    }
    // With entries missing the file has to end right here: one entry gives 22 bytes, while the
    // count claims more.
    if (missing > 0)
        return bytes;
    // A zero offset says that no further directory follows.
    put32(0);
    return bytes + tail;
}

} // namespace

// jxrlib asserts, ending the process, on descriptive metadata of an unexpected form; such a file is
// refused as damaged before jxrlib reads it.
void SystemDecodersTest::jpegXrDirectoryJxrlibAssertsOn_data()
{
    // Each row has one entry at fault in its type, count, ending or value. For a text the count
    // covers the null, so "abc" with a count of 3 is unterminated.
    QTest::addColumn<QList<JxrEntry>>("entries");
    QTest::addColumn<int>("missing");
    const quint16 description = 0x010e, stars = 0x4746, page = 0x0129, caption = 0x9c9b, turn = 0xbc02;
    const QByteArray four(4, '\0');
    QTest::newRow("description as a number") << QList<JxrEntry>{{description, 4, 1, four}} << 0;
    QTest::newRow("description without its null") << QList<JxrEntry>{{description, 2, 3, "abc"}} << 0;
    QTest::newRow("long description without its null") << QList<JxrEntry>{{description, 2, 8, "abcdefgh"}} << 0;
    QTest::newRow("description of no characters") << QList<JxrEntry>{{description, 2, 0, four}} << 0;
    // The length is given because the bytes contain a null, at which a plain literal would end.
    QTest::newRow("stars as text") << QList<JxrEntry>{{stars, 2, 2, QByteArray("a\0", 2)}} << 0;
    QTest::newRow("page number of one short") << QList<JxrEntry>{{page, 3, 1, four}} << 0;
    // Two bytes per character: three letters fill all six, leaving no null at the end.
    QTest::newRow("caption without its null") << QList<JxrEntry>{{caption, 7, 6, QByteArray("a\0b\0c\0", 6)}} << 0;
    // jxrlib reads the entries that are there when the directory claims more than the file holds.
    QTest::newRow("date of no type in a cut directory") << QList<JxrEntry>{{0x0132, 0, 50402560, four}} << 25000;
    QTest::newRow("orientation past the last") << QList<JxrEntry>{{turn, 1, 1, QByteArray("\x08\0\0\0", 4)}} << 0;
}

// Rewrites one file per row and expects the same code as for a damaged picture. An assertion in
// jxrlib would end the whole test program, so reaching the comparison is itself part of the proof.
void SystemDecodersTest::jpegXrDirectoryJxrlibAssertsOn()
{
    QFETCH(QList<JxrEntry>, entries);
    QFETCH(int, missing);
    QVERIFY(writeBytes(QStringLiteral("directory.jxr"), jxrContainer(entries, missing)));
    QString error;
    QVERIFY(Canvas::loadImageFile(fixture(QStringLiteral("directory.jxr")), &error).isNull());
    QCOMPARE(error, QStringLiteral("画像を読み込めません（0x88982f60）"));
}

void SystemDecodersTest::pixelBudget_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("decodes");
    QTest::newRow("40x30 against 1000") << "photo.heic" << qint64(1000) << false;
    // 40 × 30 is exactly 1200: a picture equal to the budget passes, while 1199 in the next row is
    // one too few.
    QTest::newRow("40x30 against 1200") << "photo.heic" << qint64(1200) << true;
    QTest::newRow("jpeg xr against 1199") << "photo.jxr" << qint64(1199) << false;
    // 64x48 = 3072 sensor pixels pass; developed, the picture has 128x48 = 6144.
    QTest::newRow("raw developed over the budget") << "stretched.dng" << qint64(5000) << false;
    QTest::newRow("raw developed within the budget") << "stretched.dng" << qint64(6144) << true;
}

// Calls decodeWithWic directly, where the caller chooses the budget, so small pictures can reach
// the limit.
void SystemDecodersTest::pixelBudget()
{
    QFETCH(QString, file);
    QFETCH(qint64, budget);
    QFETCH(bool, decodes);
    QString error;
    const QImage image = Canvas::decodeWithWic(fixture(file), &error, budget);
    QCOMPARE(!image.isNull(), decodes);
    if (decodes)
        QCOMPARE(qint64(image.width()) * image.height() <= budget, true);
    else
        QCOMPARE(error, kTooLarge);
}

void SystemDecodersTest::missingCodec_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("output");
    QTest::newRow("heic without the HEVC plug-in") << "photo.heic" << kNoExtension;
    QTest::newRow("avif without the AV1 plug-in") << "photo.avif" << kNoExtension;
    // The other codecs do not depend on libheif's plug-ins.
    QTest::newRow("jpeg xr still decodes") << "photo.jxr" << "40x30";
}

void SystemDecodersTest::missingCodec()
{
    QFETCH(QString, file);
    QFETCH(QString, output);
    // libheif reads its plug-in folder once per process, so the decode runs in a child process
    // whose plug-in folder is empty.
    const QString probe = qEnvironmentVariable("KELDANE_TEST_BIN") + QStringLiteral("/probe_systemdecode");
    // Skipped rather than failed, as the helper is a separate program that a plain run may not
    // have.
    if (!QFileInfo(probe).isExecutable())
        QSKIP("probe_systemdecode is not built (run through ctest)");
    QTemporaryDir noPlugins;
    QVERIFY(noPlugins.isValid());
    QProcess process;
    // Starts from this process's environment, so only the plug-in path differs in the child.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LIBHEIF_PLUGIN_PATH"), noPlugins.path());
    process.setProcessEnvironment(environment);
    process.start(probe, {fixture(file)});
    QVERIFY(process.waitForFinished(60000));
    // The child prints a size such as 40x30 or the refusal text, so one column covers both
    // outcomes.
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), output);
}

void SystemDecodersTest::importsJpegXrAsLayer()
{
    Document doc;
    doc.newDocument(100, 80);
    SignalRecorder rec(&doc);
    // The return value is the number of pictures taken in.
    QCOMPARE(doc.importImages({QVariant(QUrl::fromLocalFile(fixture(QStringLiteral("photo.jxr"))))}), 1);
    QVERIFY2(rec.textsOf("notice").isEmpty(), qPrintable(rec.textsOf("notice").join(QLatin1Char('\n'))));
    const Canvas::Layer &layer = doc.layerList().last();
    QCOMPARE(layer.name, QStringLiteral("photo"));
    // Centred on the canvas: (100 - 40) / 2 = 30 and (80 - 30) / 2 = 25.
    QCOMPARE(QRect(layer.x, layer.y, layer.image.width(), layer.image.height()), QRect(30, 25, 40, 30));
    // Compared exactly, because this file comes back without loss, as its zero tolerance in
    // decodes_data requires.
    QCOMPARE(layer.image.pixel(2, 2), kLeft.rgb());
}

QTEST_MAIN(SystemDecodersTest)
#include "tst_systemdecoders.moc"

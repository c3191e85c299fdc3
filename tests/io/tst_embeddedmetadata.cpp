/*
 * Builds small PNG and JPEG files byte by byte, sound and damaged, and checks which Exif block,
 * ICC profile and grey flag readEmbeddedMetadata finds in them. The helpers nest: iccp and iccPart
 * wrap a profile in a chunk or segment, and png and jpeg join such pieces into a file. Each row of
 * files_data holds the finished bytes and three flags; files() writes the bytes to disk and turns
 * the flags into expected values. A second test reads back files written by Qt's own image
 * writers.
 */
#include "io/embeddedmetadata.h"
#include "io/exif.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// The length counts the body alone, not the type or the checksum, so a chunk takes 12 bytes more
// than its body: IHDR with 13 bytes takes 25.
QByteArray chunk(const char *type, const QByteArray &body)
{
    char length[4];
    qToBigEndian(quint32(body.size()), length);
    return QByteArray(length, 4) + QByteArray(type, 4) + body + QByteArray(4, '\0'); // CRCs are not checked here
}

// A zlib stream (qCompress puts the length in front of one).
QByteArray zlib(const QByteArray &data)
{
    return qCompress(data).mid(4);
}

QByteArray iccp(const QByteArray &profile)
{
    // The body is a profile name, its terminating zero, a compression method byte and the zlib
    // stream. The length 5 must be given, because the literal contains zeros that would otherwise
    // end it after "icc".
    return chunk("iCCP", QByteArray("icc\0\0", 5) + zlib(profile));
}

// IHDR holds width and height (4 each), then bit depth 8 and the colour type: 6 is RGB with alpha,
// 0 grey, 4 grey with alpha. The signature and IHDR take 8 + 25 bytes, so the first chunk passed
// in starts at offset 33.
QByteArray png(const QList<QByteArray> &chunks, int colourType = 6)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian(quint32(4), ihdr.data());
    qToBigEndian(quint32(4), ihdr.data() + 4);
    ihdr[8] = 8;
    ihdr[9] = char(colourType);
    QByteArray out = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
    for (const QByteArray &c : chunks)
        out += c;
    return out + chunk("IEND", QByteArray());
}

QByteArray jpegSegment(quint8 marker, const QByteArray &body)
{
    QByteArray out;
    out.append(char(0xff));
    out.append(char(marker));
    // The length field counts its own two bytes: a body of 300 gives 302, written as 01 2e. A body
    // above 65533 bytes would not fit the field.
    out.append(char((body.size() + 2) >> 8));
    out.append(char((body.size() + 2) & 0xff));
    return out + body;
}

QByteArray iccPart(int number, int count, const QByteArray &bytes)
{
    // Each part carries its number, counted from 1, and the total, so a reader can join a profile
    // spread over several segments.
    return jpegSegment(0xe2, QByteArray("ICC_PROFILE\0", 12) + char(number) + char(count) + bytes);
}

QByteArray jpeg(const QList<QByteArray> &segments)
{
    QByteArray out("\xff\xd8", 2);
    for (const QByteArray &s : segments)
        out += s;
    // A start-of-scan segment with no body, two bytes standing for pixel data, and the end marker:
    // 8 bytes after the last segment.
    return out + QByteArray("\xff\xda\0\x02\x01\x02\xff\xd9", 8);
}

} // namespace

class EmbeddedMetadataTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void files_data();
    void files();
    void qtWrittenFiles_data();
    void qtWrittenFiles();

private:
    QTemporaryDir m_dir;
    QByteArray m_profile;
    QByteArray m_exif;
};

void EmbeddedMetadataTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    m_exif = Canvas::exportExifBlock(QStringLiteral("test"), QStringLiteral("説明"));
}

void EmbeddedMetadataTest::files_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("exif");
    QTest::addColumn<bool>("profile");
    QTest::addColumn<bool>("grey");
    // Made by the same calls as m_profile and m_exif, with which files() compares the result; the
    // two places have to change together.
    const QByteArray p = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    const QByteArray e = Canvas::exportExifBlock(QStringLiteral("test"), QStringLiteral("説明"));
    // Not decodable pixels. The chunk only marks where the pixel data lies, and the metadata has
    // to be found without decoding it.
    const QByteArray idat = chunk("IDAT", QByteArray(64, 'x'));

    QTest::newRow("png, both before the pixels") << QByteArray("png") << png({iccp(p), chunk("eXIf", e), idat}) << true
                                                 << true << false;
    QTest::newRow("png, Exif after the pixels") << QByteArray("png") << png({idat, idat, chunk("eXIf", e)}) << true
                                                << false << false;
    QTest::newRow("png grey") << QByteArray("png") << png({iccp(p)}, 0) << false << true << true;
    QTest::newRow("png grey with alpha") << QByteArray("png") << png({}, 4) << false << false << true;
    QTest::newRow("png, damaged zlib") << QByteArray("png") << png({chunk("iCCP", QByteArray("icc\0\0xyz", 8))})
                                       << false << false << false;
    // The first 100 bytes of a good stream. The start of the profile could be inflated from them,
    // but a partial profile must not be returned.
    QTest::newRow("png, profile stream cut") << QByteArray("png")
                                             << png({chunk("iCCP", QByteArray("icc\0\0", 5) + zlib(p).left(100))})
                                             << false << false << false;
    // A few KiB that inflate to more than a profile may be: left out, without inflating it all.
    QTest::newRow("png, inflates past the limit")
        << QByteArray("png") << png({chunk("iCCP", QByteArray("icc\0\0", 5) + zlib(QByteArray(Canvas::kEmbeddedProfileLimit + 1, 'a')))})
        << false << false << false;
    // The stream itself is good here; only the method byte differs from 0, the one method PNG
    // defines.
    QTest::newRow("png, compression method 1") << QByteArray("png")
                                               << png({chunk("iCCP", QByteArray("icc\0\x01", 5) + zlib(p))}) << false
                                               << false << false;
    QByteArray overlong = png({chunk("eXIf", e)});
    // Offset 33 is the length field of the first chunk after IHDR. The whole Exif block is in the
    // file, yet nothing may be returned for it.
    qToBigEndian(quint32(0x7fffffff), overlong.data() + 33); // the Exif chunk claims 2 GiB
    QTest::newRow("png, chunk longer than the file") << QByteArray("png") << overlong << false << false << false;
    QTest::newRow("not a png") << QByteArray("png") << QByteArray("GIF89a") << false << false << false;

    // The last part takes the remainder of the division: 500 bytes would split into 166, 166 and
    // 168.
    const QByteArray third1 = p.left(p.size() / 3), third2 = p.mid(p.size() / 3, p.size() / 3),
                     third3 = p.mid(2 * (p.size() / 3));
    const QByteArray app1 = jpegSegment(0xe1, QByteArray("Exif\0\0", 6) + e);
    QTest::newRow("jpeg, profile in three parts")
        << QByteArray("jpeg") << jpeg({app1, iccPart(1, 3, third1), iccPart(2, 3, third2), iccPart(3, 3, third3)})
        << true << true << false;
    // The parts have to be joined by number, not by position in the file.
    QTest::newRow("jpeg, parts out of order")
        << QByteArray("jpeg") << jpeg({iccPart(3, 3, third3), iccPart(1, 3, third1), iccPart(2, 3, third2)})
        << false << true << false;
    QTest::newRow("jpeg, a part missing") << QByteArray("jpeg") << jpeg({iccPart(1, 3, third1), iccPart(3, 3, third3)})
                                          << false << false << false;
    // A repeated number makes the set ambiguous, so no profile is expected even though parts 1 and
    // 2 are both there.
    QTest::newRow("jpeg, a part twice") << QByteArray("jpeg")
                                        << jpeg({iccPart(1, 2, third1), iccPart(1, 2, third1), iccPart(2, 2, third2)})
                                        << false << false << false;
    QTest::newRow("jpeg, counts disagree") << QByteArray("jpeg")
                                           << jpeg({iccPart(1, 2, third1), iccPart(2, 3, third2)}) << false << false
                                           << false;
    // The whole profile is in this one part, so only the number 0 can be the reason to refuse it.
    QTest::newRow("jpeg, part number 0") << QByteArray("jpeg") << jpeg({iccPart(0, 1, p)}) << false << false << false;
    QByteArray cut = jpeg({app1, iccPart(1, 1, p)});
    // Removes the 8 bytes that follow the last segment and half the profile, so that segment
    // claims more than the file holds. The Exif segment before it is whole and still expected.
    cut.chop(p.size() / 2 + 8);
    QTest::newRow("jpeg, segment cut short") << QByteArray("jpeg") << cut << true << false << false;
    // Segments after the start of the pixel data are not metadata.
    QTest::newRow("jpeg, profile after the pixels")
        << QByteArray("jpeg") << QByteArray("\xff\xd8\xff\xda\0\x02", 6) + iccPart(1, 1, p) << false << false << false;
}

void EmbeddedMetadataTest::files()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exif);
    QFETCH(bool, profile);
    QFETCH(bool, grey);
    const QString path = m_dir.filePath(QStringLiteral("file.") + QString::fromLatin1(format));
    QFile file(path);
    // Rows of one format share a path, so the file is truncated first; leftovers of a longer row
    // would otherwise follow the new bytes.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    file.close();
    const Canvas::EmbeddedMetadata found = Canvas::readEmbeddedMetadata(path, format);
    // Where a flag is false the block must come back empty, so a damaged file is not allowed to
    // yield part of one.
    QCOMPARE(found.exif, exif ? m_exif : QByteArray());
    QCOMPARE(found.iccProfile, profile ? m_profile : QByteArray());
    QCOMPARE(found.greyPixels, grey);
}

void EmbeddedMetadataTest::qtWrittenFiles_data()
{
    QTest::addColumn<QByteArray>("format");
    // The column type is QByteArray, so the literal is wrapped; Qt Test would turn a bare one into
    // a QString and reject the row.
    QTest::newRow("png") << QByteArray("png");
    QTest::newRow("jpeg") << QByteArray("jpeg");
    QTest::newRow("webp") << QByteArray("webp");
    QTest::newRow("tiff") << QByteArray("tiff");
}

void EmbeddedMetadataTest::qtWrittenFiles()
{
    // The profiles of files Qt writes, read back byte for byte; and a WebP file given an Exif block.
    QFETCH(QByteArray, format);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    // Only labels the image with the colour space, leaving the pixels as they are; the label makes
    // the writers embed the profile.
    image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // WebP and TIFF are written by plugins of the Qt Image Formats module; without them the
        // write fails and so does the row.
        QVERIFY(QImageWriter(&buffer, format).write(image));
    }
    if (format == "webp")
        bytes = Canvas::webpWithExif(bytes, m_exif);
    const QString path = m_dir.filePath(QStringLiteral("qt.") + QString::fromLatin1(format));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    file.close();
    const Canvas::EmbeddedMetadata found = Canvas::readEmbeddedMetadata(path, format);
    QCOMPARE(found.iccProfile, m_profile);
    // Qt's writers are given no Exif here, so the other formats must come back without a block.
    QCOMPARE(found.exif, format == "webp" ? m_exif : QByteArray());
}

QTEST_MAIN(EmbeddedMetadataTest)
#include "tst_embeddedmetadata.moc"

// readProjectPackage on archives our own ZIP writer packs from the fuzzed entries, so that the
// fuzzer spends its time on the manifest and the pictures rather than on ZIP structure. The
// input is a flags byte and then entries, each a name length (1 byte), the name, a data length
// (3 bytes, big-endian) and the data; a short input ends early. Flags: 1 = list the true
// checksum of every entry the manifest lists (so that changed pictures reach the decoder),
// 2 = remove the checksums, 4 = deflate every entry.
//
// By hand: tools/env build/fuzz/tests/fuzz/fuzz_projectentries -rss_limit_mb=4096 \
//     -dict=tests/fuzz/fuzz_projectentries.dict \
//     build/fuzz/corpus/projectentries build/fuzz/tests/fuzz/seeds/projectentries
#include "fuzzsupport.h"

#include "io/projectfile.h"
#include "io/projectfixtures.h"
#include "io/sha256.h"
#include "io/ziparchive.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using Canvas::Document;
using Canvas::Layer;
using Canvas::ZipEntry;

namespace {

enum Flags : quint8 { FixChecksums = 1, DropChecksums = 2, DeflateAll = 4 };

QByteArray encode(quint8 flags, const QList<ZipEntry> &entries)
{
    QByteArray out(1, char(flags));
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8().left(255);
        const QByteArray data = entry.data.left(0xffffff);
        out.append(char(name.size())).append(name);
        out.append(char((data.size() >> 16) & 0xff)).append(char((data.size() >> 8) & 0xff)).append(char(data.size() & 0xff));
        out.append(data);
    }
    return out;
}

QList<ZipEntry> decode(const QByteArray &input, quint8 &flags)
{
    QList<ZipEntry> entries;
    flags = input.isEmpty() ? 0 : quint8(input.at(0));
    qsizetype at = 1;
    while (at < input.size()) {
        const int nameLength = quint8(input.at(at++));
        const QByteArray name = input.mid(at, nameLength);
        at += nameLength;
        if (at + 3 > input.size())
            break;
        const qsizetype dataLength = (qsizetype(quint8(input.at(at))) << 16) | (qsizetype(quint8(input.at(at + 1))) << 8)
                                     | qsizetype(quint8(input.at(at + 2)));
        at += 3;
        entries.append({QString::fromUtf8(name), input.mid(at, dataLength), (flags & DeflateAll) != 0});
        at += dataLength;
    }
    return entries;
}

QList<ZipEntry> entriesOf(const QString &path)
{
    QList<ZipEntry> entries;
    const Canvas::ZipReader archive(path);
    for (qint64 i = 0; i < archive.entryCount(); ++i) {
        const std::optional<Canvas::ZipEntryInfo> info = archive.entryInfo(i);
        if (info)
            entries.append({info->name, archive.read(info->name, 1 << 26).value_or(QByteArray()), info->compressed});
    }
    return entries;
}

} // namespace

void keldaneWriteFuzzSeeds(const QString &dir)
{
    const QString path = Fuzz::scratchDir() + QStringLiteral("/seed.kelx");
    Document doc;
    ProjectFixtures::fillRichDocument(doc);
    Canvas::writeProjectPackage(doc, path);
    const QList<ZipEntry> rich = entriesOf(path);
    Fuzz::writeSeed(dir, QStringLiteral("rich"), encode(0, rich));
    Fuzz::writeSeed(dir, QStringLiteral("rich-fixed"), encode(FixChecksums, rich));
    Fuzz::writeSeed(dir, QStringLiteral("rich-unchecked"), encode(DropChecksums | DeflateAll, rich));

    // One layer with a mask and a smart-object source, small enough for quick runs.
    Layer layer;
    layer.id = QStringLiteral("only");
    layer.name = QStringLiteral("一枚");
    layer.image = ProjectFixtures::noiseImage(QSize(4, 3), 9, false);
    layer.mask = ProjectFixtures::gradientMask(QSize(4, 3));
    layer.source = ProjectFixtures::noiseImage(QSize(2, 2), 10, true);
    layer.meta = QJsonObject{{QStringLiteral("kind"), QStringLiteral("smart")}};
    doc.newDocument(4, 3);
    Canvas::DocumentTestAccess::layers(doc) = {layer};
    Canvas::DocumentTestAccess::activeId(doc) = layer.id;
    Canvas::writeProjectPackage(doc, path);
    Fuzz::writeSeed(dir, QStringLiteral("small-fixed"), encode(FixChecksums, entriesOf(path)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quint8 flags = 0;
    QList<ZipEntry> entries = decode(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)), flags);
    for (ZipEntry &entry : entries)
        entry.data.detach();

    if (flags & (FixChecksums | DropChecksums)) {
        for (ZipEntry &entry : entries) {
            if (entry.name != QLatin1String("manifest.json"))
                continue;
            QJsonDocument json = QJsonDocument::fromJson(entry.data);
            if (!json.isObject())
                break;
            QJsonObject manifest = json.object();
            if (flags & DropChecksums) {
                manifest.remove(QStringLiteral("checksums"));
            } else {
                QJsonObject sums = manifest.value(QLatin1String("checksums")).toObject();
                for (const ZipEntry &other : std::as_const(entries))
                    if (sums.contains(other.name))
                        sums.insert(other.name, QString::fromLatin1(Canvas::Sha256::digestOf(other.data).toHex()));
                manifest.insert(QStringLiteral("checksums"), sums);
            }
            entry.data = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
            break;
        }
    }

    const QString path = Fuzz::scratchDir() + QStringLiteral("/packed.kelx");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Fuzz::fail(QStringLiteral("scratch file not written"));
    if (!Canvas::writeZipArchive(file, entries, QDateTime::fromSecsSinceEpoch(1767225600)))
        return 0; // names the writer cannot store (twice the same, invalid UTF-8): nothing to read

    Fuzz::readProjectAndCheck(path);
    return 0;
}

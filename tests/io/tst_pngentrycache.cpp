/*
 * Checks the cache that lets project writes reuse PNG data already encoded for a picture. The
 * tests build a three-layer document, write it through archive() with and without a cache, and
 * demand identical bytes after all sorts of edits. Reuse itself is shown by comparing buffer
 * addresses obtained from cachedImage(). The last test works on the cache alone with made-up
 * entries and follows its byte budget, replacement and clean-up.
 */
#include "document/document.h"
#include "io/pngentrycache.h"
#include "io/projectfile.h"
#include "support/documentaccess.h"
#include "support/tempenvironment.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtTest>

using Canvas::Document;
using Canvas::DocumentTestAccess;
using Canvas::LayerPicture;
using Canvas::PngEntryCache;

namespace {

// Gives the same picture for the same seed. qRgba() keeps the low eight bits of a channel, so x =
// 90 gives 270 and is stored as 14. Alpha runs from 128 to 255, so the pictures are translucent
// but have no fully transparent pixels.
QImage grain(const QSize &size, quint32 seed)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qPremultiply(qRgba(x * 3, y * 5, int(random.bounded(256u)), 128 + (x + y) % 128));
    }
    return image;
}

// A document of three layers: plain pixels, one with a mask, and a smart object with its source.
void buildDocument(Document &doc)
{
    doc.newDocument(96, 64, Qt::white);
    QList<Canvas::Layer> layers;
    // The sizes shrink with the index: 96 × 64, 88 × 60 and 80 × 56. Fixed ids let the tests
    // address a layer by name.
    for (int i = 0; i < 3; ++i) {
        Canvas::Layer layer;
        layer.id = QStringLiteral("layer%1").arg(i);
        layer.name = layer.id;
        layer.image = grain(QSize(96 - i * 8, 64 - i * 4), quint32(i + 1));
        layers.append(layer);
    }
    layers[1].mask = QImage(layers[1].image.size(), QImage::Format_Grayscale8);
    layers[1].mask.fill(200);
    layers[2].source = grain(QSize(40, 30), 99);
    layers[2].meta.insert(QStringLiteral("kind"), QStringLiteral("smart"));
    DocumentTestAccess::layers(doc) = layers;
    // The list was replaced as a whole, so the active id has to be pointed at a layer that exists;
    // fillSelected() in the tests paints the active one.
    DocumentTestAccess::activeId(doc) = layers.first().id;
    // Done after the pictures, mask and source are in place, since the version is part of the
    // cache key and has to stand for the finished content.
    for (Canvas::Layer &layer : DocumentTestAccess::layers(doc))
        doc.bumpVersion(layer);
    doc.markChanged(true, QRect());
}

QByteArray archive(const Document &doc, const std::shared_ptr<PngEntryCache> &cache)
{
    Canvas::ProjectWriteOptions options;
    // A fixed entry time keeps the clock out of the archive; with it two writes of the same
    // document can be compared byte for byte.
    options.entryTime = QDateTime::fromSecsSinceEpoch(1767225600);
    options.cache = cache;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QString error;
    if (!Canvas::writeProjectArchive(doc, buffer, &error, options))
        qWarning("archive not written: %s", qPrintable(error));
    return buffer.data();
}

// The bytes the cache holds for a layer's image right now (null when it holds none).
const char *cachedImage(PngEntryCache &cache, const Document &doc, int layer)
{
    // The key is built from the layer as it is now: id, kind of picture, version and the image's
    // own cacheKey(). An entry made before an edit is therefore not found.
    const Canvas::Layer &l = doc.layerList().at(layer);
    PngEntryCache::Entry entry;
    if (!cache.find({l.id, LayerPicture::Image, l.version, l.image.cacheKey()}, &entry))
        return nullptr;
    // Copies of a QByteArray share their data, so this is the address of the cache's own bytes.
    // Callers compare it and do not read through it: the buffer may be gone once the entry is
    // replaced.
    return entry.png.constData();
}

} // namespace

class PngEntryCacheTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Mimbrel"));
        QCoreApplication::setApplicationName(QStringLiteral("MimbrelCanvas"));
    }
    void sameBytesAsAnUncachedWrite_data();
    void sameBytesAsAnUncachedWrite();
    void unchangedPicturesAreNotEncodedAgain();
    void saveAndAutosaveShareEntries();
    void budget();

private:
    TestSupport::TempEnvironment m_env;
};

void PngEntryCacheTest::sameBytesAsAnUncachedWrite_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("a filled selection") << "fill";
    QTest::newRow("pixels changed behind the version's back") << "pixels";
    QTest::newRow("a new mask") << "mask";
    QTest::newRow("a mask changed in place") << "mask pixels";
    QTest::newRow("a layer removed") << "remove";
    QTest::newRow("a layer added") << "add";
    QTest::newRow("undo") << "undo";
    QTest::newRow("away to another tab and back") << "tabs";
}

void PngEntryCacheTest::sameBytesAsAnUncachedWrite()
{
    QFETCH(QString, change);
    Document doc;
    buildDocument(doc);
    auto cache = std::make_shared<PngEntryCache>();
    // The first cached write starts with an empty cache and fills it.
    QCOMPARE(archive(doc, cache), archive(doc, nullptr));
    // Three images, one mask and one source make five entries.
    QCOMPARE(cache->count(), 5);

    if (change == "fill") {
        doc.selectRect(QRect(10, 10, 20, 12), "replace", false);
        QVERIFY(doc.fillSelected(Qt::magenta));
    } else if (change == "pixels") {
        // The same version, other pixels: only the picture's own key tells them apart.
        QImage &image = DocumentTestAccess::layers(doc)[0].image;
        reinterpret_cast<QRgb *>(image.scanLine(5))[5] = qRgba(1, 2, 3, 255);
    } else if (change == "mask") {
        QVERIFY(doc.addMask("layer0", false));
    } else if (change == "mask pixels") {
        // scanLine() on a non-const image marks it as changed and gives it a new cacheKey(), so
        // the edit is noticed although the layer's version stays the same.
        DocumentTestAccess::layers(doc)[1].mask.scanLine(3)[3] = 17;
    } else if (change == "remove") {
        QVERIFY(doc.removeLayer("layer1"));
    } else if (change == "add") {
        QVERIFY(!doc.addLayer("新しい", Qt::cyan).isEmpty());
    } else if (change == "undo") {
        doc.selectRect(QRect(0, 0, 30, 30), "replace", false);
        QVERIFY(doc.fillSelected(Qt::yellow));
        // This write puts the painted picture into the cache, so the one after the undo meets an
        // entry that is too new and must not use it.
        QCOMPARE(archive(doc, cache), archive(doc, nullptr));
        doc.undo();
        doc.undo();
    } else if (change == "tabs") {
        doc.newTab(20, 20);
        QVERIFY(doc.switchTab(0));
    }
    QCOMPARE(archive(doc, cache), archive(doc, nullptr));
    // Entries of pictures the document no longer has are gone.
    int pictures = 0;
    for (const Canvas::Layer &layer : doc.layerList())
        pictures += 1 + !layer.mask.isNull() + !layer.source.isNull();
    // Removing layer1 takes its image and mask away, so 5 becomes 3; adding a plain layer or a
    // mask gives 6. A larger count would mean that entries of vanished pictures are kept.
    QCOMPARE(cache->count(), pictures);
}

void PngEntryCacheTest::unchangedPicturesAreNotEncodedAgain()
{
    Document doc;
    buildDocument(doc);
    auto cache = std::make_shared<PngEntryCache>();
    archive(doc, cache);
    // Addresses are noted after the first write, so the second one can be judged picture by
    // picture.
    const char *before[3] = {cachedImage(*cache, doc, 0), cachedImage(*cache, doc, 1), cachedImage(*cache, doc, 2)};
    QVERIFY(before[0] && before[1] && before[2]);

    // The fill goes to the active layer, so this decides which one of the three has to be encoded
    // anew.
    DocumentTestAccess::activeId(doc) = "layer1";
    doc.selectRect(QRect(0, 0, 8, 8), "replace", false);
    QVERIFY(doc.fillSelected(Qt::red));
    archive(doc, cache);
    // The painted layer was encoded again; the others are the very bytes of the first write.
    QVERIFY(cachedImage(*cache, doc, 1));
    QVERIFY(cachedImage(*cache, doc, 1) != before[1]);
    QCOMPARE(cachedImage(*cache, doc, 0), before[0]);
    QCOMPARE(cachedImage(*cache, doc, 2), before[2]);
}

void PngEntryCacheTest::saveAndAutosaveShareEntries()
{
    QTemporaryDir dir;
    Document doc;
    buildDocument(doc);
    // The autosave comes first and fills the document's own cache; the save that follows must find
    // the same buffer there instead of encoding again.
    QVERIFY(doc.autosave());
    const auto cache = doc.pngEntryCache();
    const char *autosaved = cachedImage(*cache, doc, 2);
    QVERIFY(autosaved);
    QVERIFY(doc.save(QUrl::fromLocalFile(dir.filePath("作品.kelx"))));
    QCOMPARE(cachedImage(*cache, doc, 2), autosaved);

    // What the save wrote reads back as the document.
    Document reader;
    QVERIFY(reader.readProjectPackage(dir.filePath("作品.kelx")));
    for (int i = 0; i < 3; ++i) {
        // Layers without a mask or source are covered too, as two null images compare equal.
        QCOMPARE(reader.layerList().at(i).image, doc.layerList().at(i).image);
        QCOMPARE(reader.layerList().at(i).mask, doc.layerList().at(i).mask);
        QCOMPARE(reader.layerList().at(i).source, doc.layerList().at(i).source);
    }
}

void PngEntryCacheTest::budget()
{
    // The budget counts the PNG bytes and not the checksums: 40 + 40 = 80 fits, a third 40 makes
    // 120, and the least recently used entry goes, leaving 80.
    PngEntryCache cache(100);
    // The picture key is fixed at 7, so entries differ by id and version unless a test spells out
    // the key itself.
    auto key = [](const QString &id, int version) { return PngEntryCache::Key{id, LayerPicture::Image, version, 7}; };
    cache.store(key("a", 1), {QByteArray(40, 'a'), "ca"});
    cache.store(key("b", 1), {QByteArray(40, 'b'), "cb"});
    PngEntryCache::Entry entry;
    QVERIFY(cache.find(key("a", 1), &entry)); // a is now the more recently used
    cache.store(key("c", 1), {QByteArray(40, 'c'), "cc"});
    QCOMPARE(cache.bytes(), 80);
    QVERIFY(cache.find(key("a", 1), &entry));
    // b was stored after a but not looked up since, so it is the one pushed out.
    QVERIFY(!cache.find(key("b", 1), &entry));
    QVERIFY(cache.find(key("c", 1), &entry));
    QCOMPARE(entry.checksum, QStringLiteral("cc"));

    // A newer version takes the place of the older one; a different picture key is no hit.
    cache.store(key("a", 2), {QByteArray(10, 'A'), "cA"});
    QVERIFY(!cache.find(key("a", 1), &entry));
    QVERIFY(!cache.find(PngEntryCache::Key{"a", LayerPicture::Image, 2, 8}, &entry));
    QVERIFY(!cache.find(PngEntryCache::Key{"a", LayerPicture::Mask, 2, 7}, &entry));
    QVERIFY(cache.find(key("a", 2), &entry));
    // Version 2 of a with 10 bytes replaced the 40 of version 1; with the 40 of c that makes 50.
    QCOMPARE(cache.bytes(), 50);

    // Larger than the whole budget: not kept, and nothing else is pushed out for it.
    cache.store(key("d", 1), {QByteArray(101, 'd'), "cd"});
    QVERIFY(!cache.find(key("d", 1), &entry));
    QCOMPARE(cache.count(), 2);

    // Whatever is not listed is dropped: a goes with its 10 bytes, and c remains with 40.
    cache.keepOnly({PngEntryCache::slotOf(key("c", 1))});
    QCOMPARE(cache.count(), 1);
    QCOMPARE(cache.bytes(), 40);
}

QTEST_MAIN(PngEntryCacheTest)
#include "tst_pngentrycache.moc"

// PSD action descriptors, read shallowly: the structure is walked in full, a few items are kept.
#include "io/psddescriptors.h"

namespace Canvas {

namespace {

constexpr int kMaxDepth = 8;
constexpr quint32 kMaxItems = 4096;
constexpr quint32 kMaxListElements = 100000;
constexpr quint32 kMaxStringUnits = 100000;

} // namespace

QString readUnicodeString(PsdReader &reader)
{
    const quint32 count = reader.readU32();
    // The count is tested before it sizes the buffer, so a damaged length cannot ask for a huge
    // string.
    if (reader.overrun() || count > kMaxStringUnits)
        return QString();
    const QByteArray units = reader.readView(qint64(count) * 2);
    // readView returns nothing when the units run past the end, so a cut string gives an empty
    // result and not a partial one.
    if (units.size() != qsizetype(count) * 2)
        return QString();
    QString text(qsizetype(count), Qt::Uninitialized);
    const auto *bytes = reinterpret_cast<const uchar *>(units.constData());
    // The units are big-endian: the bytes 0x30 0x42 become U+3042.
    for (quint32 i = 0; i < count; ++i)
        text[i] = QChar(char16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]));
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).unicode() == 0)
        --end;
    text.truncate(end);
    return text;
}

QByteArray readDescriptorId(PsdReader &reader)
{
    const quint32 length = reader.readU32();
    return reader.readBytes(length == 0 ? 4 : qint64(length));
}

bool readDescriptor(PsdReader &reader, QJsonObject &out, int depth)
{
    if (depth > kMaxDepth)
        return false;
    // Both values are dropped, but they must be read to bring the cursor to the item count.
    readUnicodeString(reader); // class name
    readDescriptorId(reader);  // class ID
    const quint32 count = reader.readU32();
    if (reader.overrun() || count > kMaxItems)
        return false;
    for (quint32 i = 0; i < count; ++i) {
        if (reader.overrun())
            return false;
        const QByteArray key = readDescriptorId(reader);
        const QByteArray type = reader.readBytes(4);
        // A failing item ends the whole walk, because the cursor no longer stands at a known
        // place. What earlier items wrote stays in out.
        if (!readDescriptorItem(reader, type, out, key, depth))
            return false;
    }
    return !reader.overrun();
}

bool readDescriptorItem(PsdReader &reader, const QByteArray &type, QJsonObject &out, const QByteArray &key,
                        int depth)
{
    if (type == "TEXT") {
        const QString text = readUnicodeString(reader);
        // A cut string comes back empty; the overrun test keeps it from being stored as if it were
        // a real empty text.
        if (key == "Txt " && !reader.overrun())
            out.insert(QStringLiteral("text"), text);
    } else if (type == "Objc" || type == "GlbO") {
        // The key of the nested descriptor is dropped. From depth 8 the call passes 9 and is
        // refused.
        return readDescriptor(reader, out, depth + 1);
    } else if (type == "VlLs") {
        // Lists nest like descriptors and count towards the same depth, so that a chain of lists
        // inside lists cannot recurse without bound.
        if (depth > kMaxDepth)
            return false;
        const quint32 count = reader.readU32();
        if (reader.overrun() || count > kMaxListElements)
            return false;
        for (quint32 i = 0; i < count; ++i) {
            if (reader.overrun())
                return false;
            const QByteArray elementType = reader.readBytes(4);
            // Elements have no key, so an empty one is passed: a "TEXT" or "long" directly in a
            // list is walked but not kept, while a descriptor in a list reads keys of its own and
            // can still add values.
            if (!readDescriptorItem(reader, elementType, out, QByteArray(), depth + 1))
                return false;
        }
    } else if (type == "doub" || type == "comp") {
        reader.skip(8);
    } else if (type == "UntF") {
        reader.skip(12);
    } else if (type == "long") {
        const qint32 value = reader.readS32();
        if ((key == "Brgh" || key == "Cntr") && !reader.overrun())
            out.insert(QString::fromLatin1(key), value);
    } else if (type == "bool") {
        reader.skip(1);
    } else if (type == "enum") {
        readDescriptorId(reader);
        readDescriptorId(reader);
    } else if (type == "type" || type == "GlbC") {
        readUnicodeString(reader);
        readDescriptorId(reader);
    } else if (type == "tdta" || type == "alis") {
        const quint32 length = reader.readU32();
        const QByteArray bytes = reader.readView(qint64(length));
        // The Base64 text is a copy, so it does not depend on the view's bytes.
        if (type == "tdta" && key == "EngineData" && !reader.overrun())
            out.insert(QStringLiteral("engine"), QString::fromLatin1(bytes.toBase64()));
    } else {
        // An unknown type gives no size to skip by, so the walk cannot go on.
        return false;
    }
    // The skips and reads above ignore their own failure; this test reports it.
    return !reader.overrun();
}

} // namespace Canvas

#pragma once

// The PNG entries of a document's recent project writes, kept per layer picture so that the next
// save or autosave encodes only the pictures that changed since. An entry is found again only for
// the same layer id, picture (image, mask or source), layer version and the very same pixels (the
// image's cache key, which every change of its pixels renews), so a cached entry is always the
// bytes the PNG writer would make now. Bounded in bytes, least recently used first out. Safe to use
// from several threads at once (a save on the GUI thread beside an autosave on the worker pool).

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

#include <memory>

namespace Canvas {

class PngReuse;

enum class LayerPicture { Image, Mask, Source };

class PngEntryCache {
public:
    struct Key {
        QString layerId;
        LayerPicture picture = LayerPicture::Image;
        int version = 0;
        qint64 pixels = 0; // QImage::cacheKey() of the picture
    };

    struct Entry {
        QByteArray png;
        QString checksum; // SHA-256, as the manifest lists it
        quint32 crc = 0;  // CRC-32, as the archive records it
    };

    static constexpr qint64 kDefaultBytes = qint64(256) * 1024 * 1024;

    explicit PngEntryCache(qint64 maxBytes = kDefaultBytes) : m_maxBytes(maxBytes) {}

    // The entry of exactly this picture, or false.
    bool find(const Key &key, Entry *entry);
    // Keeps the entry, replacing the one of an older version of the same picture; an entry larger
    // than the whole budget is not kept.
    void store(const Key &key, const Entry &entry);
    // The record of the last encode of the key's picture slot (the layer's earlier version), for the
    // next encode to take its unchanged bands from; a new, empty one when there is none. Kept and
    // dropped together with the slot's entry.
    std::shared_ptr<PngReuse> reuseFor(const Key &key);
    // Drops every entry of a picture the last whole write did not contain: pictures of removed
    // layers and of other tabs (whose versions a tab switch renews) would never be found again.
    void keepOnly(const QSet<QString> &wanted);
    static QString slotOf(const Key &key);

    qint64 bytes() const;
    int count() const;

private:
    struct Stored {
        int version = 0;
        qint64 pixels = 0;
        Entry entry;
        quint64 lastUse = 0;
    };
    void dropReuse(const QString &slot);

    mutable QMutex m_mutex;
    QHash<QString, Stored> m_entries; // by slot: layer id and picture
    // By slot too. It holds the last picture and its PNG, both shared with the document and the
    // entry, so only the PNG bytes count against the budget.
    QHash<QString, std::shared_ptr<PngReuse>> m_reuse;
    qint64 m_maxBytes;
    qint64 m_bytes = 0;
    quint64 m_clock = 0;
};

} // namespace Canvas

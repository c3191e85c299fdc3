#include "raster/compositor.h"

#include "raster/layereffects.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>

namespace Canvas {

namespace {

// The cache keeps at most this many entries before an insertion; the insertion makes one more.
constexpr int kStyleCacheLimit = 24;

struct StyleCache {
    struct Slot {
        StyleCacheEntry entry;
        quint64 lastUse = 0;
    };
    QMutex mutex;
    QHash<QString, Slot> entries;
    quint64 clock = 0;
};

StyleCache &styleCache()
{
    static StyleCache cache;
    return cache;
}

} // namespace

StyleCacheEntry styledLayerImage(const CompositeLayer &layer)
{
    StyleCache &cache = styleCache();
    const QString &key = layer.styleKey;
    const QJsonObject &style = layer.style;
    {
        QMutexLocker locker(&cache.mutex);
        const auto found = cache.entries.find(key);
        if (found != cache.entries.end()) {
            found->lastUse = ++cache.clock;
            return found->entry;
        }
    }

    // Rendered without the lock: two threads missing on the same key both render, the later wins.
    StyleCacheEntry entry;
    entry.margin = styleMargin(style);
    if (!layer.image.isNull()) {
        const QImage pixels = maskedPixels(layer, layer.image.rect());
        QImage image(pixels.width() + 2 * entry.margin, pixels.height() + 2 * entry.margin,
                     QImage::Format_ARGB32_Premultiplied);
        if (!image.isNull()) {
            image.fill(0);
            QPainter painter(&image);
            paintLayerStyle(painter, pixels, QPoint(entry.margin, entry.margin), style);
            painter.end();
            entry.image = image;
        }
    }

    QMutexLocker locker(&cache.mutex);
    auto existing = cache.entries.find(key);
    if (existing == cache.entries.end()) {
        // Past the limit the least recently used entries leave, one at a time.
        while (cache.entries.size() > kStyleCacheLimit) {
            auto oldest = cache.entries.begin();
            for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
                if (it->lastUse < oldest->lastUse)
                    oldest = it;
            cache.entries.erase(oldest);
        }
        existing = cache.entries.insert(key, {});
    }
    existing->entry = entry;
    existing->lastUse = ++cache.clock;
    return entry;
}

} // namespace Canvas

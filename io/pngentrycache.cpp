/*
 * Holds finished entries and reuse records in two tables under the same slot string. Version and
 * pixels are not in the slot but compared on lookup, so a slot has at most one entry and a newer
 * picture replaces it. Public methods that touch the tables lock the mutex; the private helper
 * relies on its caller's lock.
 */
#include "io/pngentrycache.h"

#include "io/pngwriter.h"

#include <QMutexLocker>

namespace Canvas {

QString PngEntryCache::slotOf(const Key &key)
{
    // The number comes first, so a slash in the id cannot make two slots collide: a mask of layer
    // "a/b" gives "1/a/b".
    return QString::number(int(key.picture)) + QLatin1Char('/') + key.layerId;
}

bool PngEntryCache::find(const Key &key, Entry *entry)
{
    const QMutexLocker lock(&m_mutex);
    const auto it = m_entries.find(slotOf(key));
    if (it == m_entries.end() || it->version != key.version || it->pixels != key.pixels)
        return false;
    it->lastUse = ++m_clock;
    *entry = it->entry;
    return true;
}

void PngEntryCache::store(const Key &key, const Entry &entry)
{
    const qint64 size = entry.png.size();
    const QMutexLocker lock(&m_mutex);
    const QString slot = slotOf(key);
    // The old bytes leave the total before the budget check: with a budget of 100, 90 held and 40
    // of them replaced by 45, 95 fits and nothing is evicted. The reuse record stays for the next
    // encode.
    if (const auto old = m_entries.constFind(slot); old != m_entries.constEnd()) {
        m_bytes -= old->entry.png.size();
        m_entries.erase(old);
    }
    if (size > m_maxBytes) {
        dropReuse(slot);
        return;
    }
    while (m_bytes + size > m_maxBytes && !m_entries.isEmpty()) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        m_bytes -= oldest->entry.png.size();
        // The key must be read before erase invalidates the iterator.
        dropReuse(oldest.key());
        m_entries.erase(oldest);
    }
    m_entries.insert(slot, Stored{key.version, key.pixels, entry, ++m_clock});
    m_bytes += size;
}

void PngEntryCache::keepOnly(const QSet<QString> &wanted)
{
    const QMutexLocker lock(&m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (wanted.contains(it.key())) {
            ++it;
        } else {
            m_bytes -= it->entry.png.size();
            it = m_entries.erase(it);
        }
    }
    // A separate pass, since reuseFor can create a record before any entry is stored.
    for (auto it = m_reuse.begin(); it != m_reuse.end();)
        it = wanted.contains(it.key()) ? std::next(it) : m_reuse.erase(it);
}

std::shared_ptr<PngReuse> PngEntryCache::reuseFor(const Key &key)
{
    const QMutexLocker lock(&m_mutex);
    std::shared_ptr<PngReuse> &reuse = m_reuse[slotOf(key)];
    if (!reuse)
        reuse = makePngReuse();
    return reuse;
}

void PngEntryCache::dropReuse(const QString &slot)
{
    m_reuse.remove(slot);
}

qint64 PngEntryCache::bytes() const
{
    const QMutexLocker lock(&m_mutex);
    return m_bytes;
}

int PngEntryCache::count() const
{
    const QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

} // namespace Canvas

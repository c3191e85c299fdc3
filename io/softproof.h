#pragma once

#include <QColorSpace>
#include <QFuture>
#include <QImage>

#include <atomic>
#include <memory>

namespace Canvas {

// The soft proof of an image straight through Qt's colour conversions: its colours (RGB32, read
// as sRGB) to 8-bit CMYK in the given space and back to sRGB, then the input's alpha applied
// again (premultiplied ARGB32, each channel proofed × alpha / 255 rounded to nearest). Null when
// the image is null, the space is no CMYK space or a conversion fails.
QImage softProofDirect(const QImage &image, const QColorSpace &cmykSpace);

// The round trip of every opaque sRGB colour through one CMYK space, looked up instead of
// converted: 2^24 entries (64 MiB) made from the same Qt conversions as softProofDirect, so that
// `apply` gives its result byte for byte at a fraction of the cost.
class SoftProofTable {
public:
    // Null when the space is no CMYK space, memory runs out, a conversion fails, or `stop` is
    // set (it is read between bands of the build).
    static std::shared_ptr<const SoftProofTable> build(const QColorSpace &cmykSpace,
                                                       const std::atomic<bool> *stop = nullptr);

    // What softProofDirect gives for the image; null for a null image. Runs over row bands on
    // the global thread pool.
    QImage apply(const QImage &image) const;

private:
    SoftProofTable() = default;
    std::unique_ptr<QRgb[]> m_entries; // index 0xRRGGBB, value 0xffRRGGBB
};

// The soft proof of one proof space for the view: the first use starts the table's build on the
// global thread pool, and the direct conversion serves until the table is there (both give the
// same pixels, so the change-over does not show). Lives on one thread.
class SoftProofCache {
public:
    SoftProofCache() = default;
    ~SoftProofCache();
    SoftProofCache(const SoftProofCache &) = delete;
    SoftProofCache &operator=(const SoftProofCache &) = delete;

    // The soft proof of the image in the space, which must be the one of every call since the
    // last reset; null when it cannot be made.
    QImage proof(const QImage &image, const QColorSpace &cmykSpace);
    // Forgets the table (the proof space changed); a running build is stopped first.
    void reset();
    // Waits until a started build has ended; true when the table is ready.
    bool waitForTable();

private:
    void takeFinishedBuild();

    std::shared_ptr<const SoftProofTable> m_table;
    QFuture<std::shared_ptr<const SoftProofTable>> m_build;
    std::shared_ptr<std::atomic<bool>> m_stop;
    bool m_buildFailed = false;
};

} // namespace Canvas

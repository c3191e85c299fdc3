// Soft-proof pixels: the colours of an image sent through a CMYK space and back, with the image's
// own alpha applied again. The direct way converts every pixel with Qt; the table way looks up
// what Qt's conversion gives for each of the 2^24 opaque colours, which is what the view uses
// while the user paints with proofing on.
#include "io/softproof.h"

#include "io/cmykprofile.h"
#include "raster/parallel.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <new>

namespace Canvas {

namespace {

constexpr int kColours = 1 << 24;
constexpr int kTableWidth = 4096; // the table as an image: 4096 × 4096 colours, 0xRRGGBB = y × 4096 + x
constexpr int kBuildRows = 64;    // rows of the table converted at a time; a stop is seen between them

// The three formats the row functions read directly; anything else is read as ARGB32 first.
QImage proofInput(const QImage &image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return image;
    default:
        return image.convertToFormat(QImage::Format_ARGB32);
    }
}

// RGB32 pixels in sRGB through the CMYK space and back to sRGB as RGB32; null on failure.
QImage roundTrip(const QImage &rgb, const QColorSpace &cmykSpace)
{
    const QImage cmyk = convertToCmyk(rgb, cmykSpace);
    if (cmyk.isNull())
        return QImage();
    QImage back = cmyk.convertedToColorSpace(QColorSpace(QColorSpace::SRgb), QImage::Format_RGB32);
    if (back.format() != QImage::Format_RGB32 || back.size() != rgb.size())
        return QImage();
    return back;
}

// c × a / 255 rounded to nearest, for c and a in 0..255.
inline uint mulDiv255(uint c, uint a)
{
    const uint t = c * a + 128;
    return (t + (t >> 8)) >> 8;
}

// The proofed colour (0x??RRGGBB) with the pixel's alpha, premultiplied.
inline QRgb withAlpha(QRgb proofed, uint alpha)
{
    if (alpha == 255)
        return 0xff000000u | proofed;
    if (alpha == 0)
        return 0;
    return qRgba(int(mulDiv255(uint(qRed(proofed)), alpha)), int(mulDiv255(uint(qGreen(proofed)), alpha)),
                 int(mulDiv255(uint(qBlue(proofed)), alpha)), int(alpha));
}

inline uint alphaOf(QImage::Format format, QRgb pixel)
{
    return format == QImage::Format_RGB32 ? 255u : uint(qAlpha(pixel));
}

} // namespace

QImage softProofDirect(const QImage &image, const QColorSpace &cmykSpace)
{
    if (image.isNull() || !isCmykColorSpace(cmykSpace))
        return QImage();
    const QImage input = proofInput(image);
    const QImage proofed = roundTrip(input, cmykSpace);
    if (proofed.isNull())
        return QImage();
    QImage out(input.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return QImage();
    const QImage::Format format = input.format();
    for (int y = 0; y < input.height(); ++y) {
        const auto *source = reinterpret_cast<const QRgb *>(input.constScanLine(y));
        const auto *colours = reinterpret_cast<const QRgb *>(proofed.constScanLine(y));
        auto *target = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < input.width(); ++x)
            target[x] = withAlpha(colours[x] & 0xffffffu, alphaOf(format, source[x]));
    }
    return out;
}

std::shared_ptr<const SoftProofTable> SoftProofTable::build(const QColorSpace &cmykSpace,
                                                           const std::atomic<bool> *stop)
{
    if (!isCmykColorSpace(cmykSpace))
        return nullptr;
    std::shared_ptr<SoftProofTable> table(new SoftProofTable);
    table->m_entries.reset(new (std::nothrow) QRgb[kColours]);
    if (!table->m_entries)
        return nullptr;
    QImage colours(kTableWidth, kBuildRows, QImage::Format_RGB32);
    if (colours.isNull())
        return nullptr;
    for (int top = 0; top < kTableWidth; top += kBuildRows) {
        if (stop && stop->load(std::memory_order_relaxed))
            return nullptr;
        for (int row = 0; row < kBuildRows; ++row) {
            auto *line = reinterpret_cast<QRgb *>(colours.scanLine(row));
            const QRgb first = QRgb(top + row) * kTableWidth;
            for (int x = 0; x < kTableWidth; ++x)
                line[x] = 0xff000000u | (first + QRgb(x));
        }
        const QImage proofed = roundTrip(colours, cmykSpace);
        if (proofed.isNull())
            return nullptr;
        for (int row = 0; row < kBuildRows; ++row)
            std::memcpy(table->m_entries.get() + qsizetype(top + row) * kTableWidth, proofed.constScanLine(row),
                        sizeof(QRgb) * kTableWidth);
    }
    return table;
}

QImage SoftProofTable::apply(const QImage &image) const
{
    if (image.isNull())
        return QImage();
    const QImage input = proofInput(image);
    QImage out(input.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return QImage();
    const int width = input.width();
    const QImage::Format format = input.format();
    const QRgb *const entries = m_entries.get();
    uchar *const outBits = out.bits();
    const qsizetype outStride = out.bytesPerLine();
    // About 64K pixels a chunk: a brush-sized rectangle stays on the calling thread.
    const int grain = std::max(1, 65536 / std::max(1, width));
    parallelFor(input.height(), grain, [&](int begin, int end) {
        // Premultiplied colours are read back exactly as Qt's conversion to RGB32 un-premultiplies
        // them, so that the keys are the colours the direct way converts.
        QImage unpremultiplied;
        if (format == QImage::Format_ARGB32_Premultiplied)
            unpremultiplied = QImage(input.constScanLine(begin), width, end - begin, input.bytesPerLine(), format)
                                  .convertToFormat(QImage::Format_RGB32);
        for (int y = begin; y < end; ++y) {
            const auto *source = reinterpret_cast<const QRgb *>(input.constScanLine(y));
            const auto *keys = unpremultiplied.isNull()
                                   ? source
                                   : reinterpret_cast<const QRgb *>(unpremultiplied.constScanLine(y - begin));
            auto *target = reinterpret_cast<QRgb *>(outBits + qsizetype(y) * outStride);
            for (int x = 0; x < width; ++x)
                target[x] = withAlpha(entries[keys[x] & 0xffffffu] & 0xffffffu, alphaOf(format, source[x]));
        }
    });
    return out;
}

SoftProofCache::~SoftProofCache()
{
    reset();
}

void SoftProofCache::takeFinishedBuild()
{
    if (!m_build.isValid() || !m_build.isFinished())
        return;
    m_table = m_build.result();
    m_buildFailed = !m_table;
    m_build = QFuture<std::shared_ptr<const SoftProofTable>>();
}

QImage SoftProofCache::proof(const QImage &image, const QColorSpace &cmykSpace)
{
    if (image.isNull())
        return QImage();
    takeFinishedBuild();
    if (m_table)
        return m_table->apply(image);
    if (!m_build.isValid() && !m_buildFailed && isCmykColorSpace(cmykSpace)) {
        m_stop = std::make_shared<std::atomic<bool>>(false);
        // The job has its own copies of the space and the stop flag and touches nothing else.
        m_build = QtConcurrent::run(QThreadPool::globalInstance(), [cmykSpace, stop = m_stop] {
            return SoftProofTable::build(cmykSpace, stop.get());
        });
    }
    return softProofDirect(image, cmykSpace);
}

void SoftProofCache::reset()
{
    if (m_build.isValid()) {
        m_stop->store(true, std::memory_order_relaxed);
        m_build.waitForFinished();
    }
    m_build = QFuture<std::shared_ptr<const SoftProofTable>>();
    m_table.reset();
    m_buildFailed = false;
}

bool SoftProofCache::waitForTable()
{
    if (m_build.isValid())
        m_build.waitForFinished();
    takeFinishedBuild();
    return bool(m_table);
}

} // namespace Canvas

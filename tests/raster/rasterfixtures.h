#pragma once

// Small builders shared by the raster tests: layers, noise images and masks, image comparison.

#include "document/layer.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QString>
#include <QThreadPool>

#include <cstring>

namespace Fixtures {

// What `work` returns when the worker pool allows one thread, so that every parallel loop inside it
// runs as one serial call on this thread: the reference a banded result is compared with.
template <typename Work>
auto onOneThread(Work work)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    auto result = work();
    pool->setMaxThreadCount(threads);
    return result;
}

// What `work` returns when run on a thread of the worker pool (never inline on this thread, as
// waiting on a QFuture may do): parallel loops see a pool thread as their caller.
template <typename Work>
auto onPoolThread(Work work)
{
    decltype(work()) result;
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
        result = work();
        done.release();
    });
    done.acquire();
    return result;
}

// Settings written as JSON text.
inline QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// One pixel of a 32-bit image, as stored (premultiplied for premultiplied images).
inline QRgb pixelAt(const QImage &image, int x, int y)
{
    return reinterpret_cast<const QRgb *>(image.constScanLine(y))[x];
}

// Valid premultiplied noise: a mix of opaque, translucent and fully transparent pixels.
inline QImage noiseImage(const QSize &size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 pick = rng.bounded(8u);
            const int a = pick == 0 ? 0 : pick < 4 ? 255 : int(rng.bounded(256u));
            row[x] = qRgba(int(rng.bounded(a + 1)), int(rng.bounded(a + 1)), int(rng.bounded(a + 1)), a);
        }
    }
    return image;
}

inline QImage solidImage(const QSize &size, QRgb premultiplied)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(premultiplied);
    return image;
}

inline QImage noiseMask(const QSize &size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y) {
        uchar *row = mask.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const quint32 pick = rng.bounded(4u);
            row[x] = pick == 0 ? 0 : pick == 1 ? 255 : uchar(rng.bounded(256u));
        }
    }
    return mask;
}

inline QImage greyMask(const QSize &size, int value)
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(uint(value));
    return mask;
}

inline Canvas::Layer pixelLayer(const QString &id, const QImage &image, int x = 0, int y = 0)
{
    Canvas::Layer layer;
    layer.id = id;
    layer.name = id;
    layer.image = image;
    layer.x = x;
    layer.y = y;
    return layer;
}

inline Canvas::Layer groupLayer(const QString &id, const QSize &canvas, const QString &blend = QStringLiteral("pass-through"))
{
    Canvas::Layer layer = pixelLayer(id, solidImage(canvas, 0));
    layer.blend = blend;
    layer.meta.insert(QStringLiteral("kind"), QStringLiteral("group"));
    return layer;
}

inline Canvas::Layer adjustmentLayer(const QString &id, const QSize &canvas)
{
    Canvas::Layer layer = pixelLayer(id, solidImage(canvas, 0));
    layer.meta.insert(QStringLiteral("kind"), QStringLiteral("adjustment"));
    layer.meta.insert(QStringLiteral("adjust"), QJsonObject{{QStringLiteral("invert"), true}});
    return layer;
}

inline Canvas::Layer childOf(Canvas::Layer layer, const QString &parent)
{
    layer.parent = parent;
    return layer;
}

inline Canvas::Layer clipped(Canvas::Layer layer)
{
    layer.clip = true;
    return layer;
}

// Empty when equal; otherwise where and how the images first differ.
inline QString difference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    if (actual.format() != expected.format())
        return QStringLiteral("format %1, expected %2").arg(int(actual.format())).arg(int(expected.format()));
    const int bytes = actual.width() * actual.depth() / 8;
    for (int y = 0; y < actual.height(); ++y) {
        if (memcmp(actual.constScanLine(y), expected.constScanLine(y), size_t(bytes)) == 0)
            continue;
        for (int x = 0; x < actual.width(); ++x) {
            if (actual.depth() == 32) {
                const QRgb a = reinterpret_cast<const QRgb *>(actual.constScanLine(y))[x];
                const QRgb e = reinterpret_cast<const QRgb *>(expected.constScanLine(y))[x];
                if (a != e)
                    return QStringLiteral("pixel (%1, %2): %3, expected %4")
                        .arg(x).arg(y).arg(a, 8, 16, QLatin1Char('0')).arg(e, 8, 16, QLatin1Char('0'));
            } else if (actual.constScanLine(y)[x] != expected.constScanLine(y)[x]) {
                return QStringLiteral("byte (%1, %2): %3, expected %4")
                    .arg(x).arg(y).arg(actual.constScanLine(y)[x]).arg(expected.constScanLine(y)[x]);
            }
        }
    }
    return {};
}

} // namespace Fixtures

#define COMPARE_IMAGES(actual, expected)                                                                     \
    do {                                                                                                      \
        const QString imageDifference_ = Fixtures::difference((actual), (expected));                         \
        QVERIFY2(imageDifference_.isEmpty(), qPrintable(imageDifference_));                                  \
    } while (false)

// libtiff's client procedures on a QIODevice, and the per-handle error text.
#include "io/tiffdevice.h"

#include <QIODevice>

#include <cstdarg>
#include <cstdio>

namespace Canvas {

namespace {

// The handle is the address of the QIODevice that the constructor gives to TIFFClientOpenExt, so
// the device must outlive the TIFF handle.
QIODevice &deviceOf(thandle_t handle)
{
    return *static_cast<QIODevice *>(handle);
}

tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t size)
{
    return tmsize_t(deviceOf(handle).read(static_cast<char *>(buffer), qint64(size)));
}

tmsize_t writeProc(thandle_t handle, void *buffer, tmsize_t size)
{
    return tmsize_t(deviceOf(handle).write(static_cast<const char *>(buffer), qint64(size)));
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    QIODevice &device = deviceOf(handle);
    qint64 target = 0;
    switch (whence) {
    case SEEK_SET:
        target = qint64(offset);
        break;
    case SEEK_CUR:
        // toff_t is unsigned, so a backward move arrives wrapped round; the cast to qint64
        // restores its sign. From position 100, toff_t(-8) gives 92.
        target = device.pos() + qint64(offset);
        break;
    case SEEK_END:
        target = device.size() + qint64(offset);
        break;
    default:
        return toff_t(-1);
    }
    if (target < 0 || !device.seek(target))
        return toff_t(-1);
    return toff_t(target);
}

int closeProc(thandle_t)
{
    return 0; // the device belongs to the caller
}

toff_t sizeProc(thandle_t handle)
{
    return toff_t(deviceOf(handle).size());
}

int mapProc(thandle_t, void **, toff_t *)
{
    return 0;
}

void unmapProc(thandle_t, void *, toff_t) {}

} // namespace

TiffHandle::TiffHandle(QIODevice &device, const char *mode)
{
    // Returning here leaves m_tiff null and m_error empty, so a caller needs a text of its own for
    // this case.
    if (!device.isOpen() || device.isSequential())
        return;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return;
    // The handlers keep this object's address for as long as the TIFF is open, so it must stay
    // where it is.
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffHandle::onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffHandle::onWarning, this);
    // The added 'm' turns memory mapping off: "r" becomes "rm", and reads go through readProc.
    const QByteArray flags = QByteArray(mode) + 'm';
    m_tiff = TIFFClientOpenExt("device", flags.constData(), &device, readProc, writeProc, seekProc, closeProc,
                               sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
}

TiffHandle::~TiffHandle()
{
    if (m_tiff)
        TIFFClose(m_tiff);
}

bool TiffHandle::close()
{
    if (!m_tiff)
        return false;
    // TIFFClose returns nothing, so the flush comes first to give a result. m_error is read after
    // closing to catch errors reported meanwhile; it is never cleared, so an earlier error also
    // makes this false.
    const bool flushed = TIFFFlush(m_tiff) == 1;
    TIFFClose(m_tiff);
    m_tiff = nullptr;
    return flushed && m_error.isEmpty();
}

int TiffHandle::onError(TIFF *, void *self, const char *, const char *format, va_list args)
{
    char text[512];
    // Longer messages are cut to 511 bytes and the terminating NUL.
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<TiffHandle *>(self)->m_error = QString::fromLocal8Bit(text);
    return 1; // handled: nothing goes to the terminal
}

int TiffHandle::onWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1; // warnings about unknown tags and the like are no concern of ours
}

} // namespace Canvas

#pragma once

// libtiff on a Qt device: a TIFF file read or written through any seekable device (a file, a save
// file, a buffer), with the handle's errors and warnings kept as text of ours instead of going to
// libtiff's process-wide handlers, which print to the terminal.

#include <QString>

#include <tiffio.h>

class QIODevice;

namespace Canvas {

class TiffHandle
{
public:
    // Opens the device, which must already be open and seekable, in libtiff's mode ("r" or "w";
    // memory mapping is never used).
    TiffHandle(QIODevice &device, const char *mode);
    ~TiffHandle();
    TiffHandle(const TiffHandle &) = delete;
    TiffHandle &operator=(const TiffHandle &) = delete;

    // Null when the device could not be opened as TIFF.
    TIFF *get() const { return m_tiff; }
    explicit operator bool() const { return m_tiff != nullptr; }

    // The last error libtiff reported on this handle (empty when none).
    QString lastError() const { return m_error; }

    // Writes what is pending (for "w", the directory) and closes the handle. False when libtiff or
    // the device failed.
    bool close();

private:
    static int onError(TIFF *, void *self, const char *, const char *format, va_list args);
    static int onWarning(TIFF *, void *, const char *, const char *, va_list);

    TIFF *m_tiff = nullptr;
    QString m_error;
};

} // namespace Canvas

#pragma once

// Big-endian output for the PSD writer and its blocks: values appended to a byte array, and
// placeholders patched in place once the length they hold is known.

#include <QByteArray>

#include <bit>
#include <cstdint>

namespace Canvas {

inline void appendU8(QByteArray &out, quint8 value)
{
    out.append(char(value));
}

inline void appendU16(QByteArray &out, quint16 value)
{
    const char bytes[2] = {char(value >> 8), char(value)};
    out.append(bytes, 2);
}

inline void appendS16(QByteArray &out, qint16 value)
{
    appendU16(out, quint16(value));
}

inline void appendU32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

inline void appendS32(QByteArray &out, qint32 value)
{
    appendU32(out, quint32(value));
}

// An IEEE single-precision float.
inline void appendF32(QByteArray &out, float value)
{
    appendU32(out, std::bit_cast<quint32>(value));
}

// Overwrites the four bytes at `at` (a placeholder appended earlier).
inline void patchU32(QByteArray &out, qsizetype at, quint32 value)
{
    char *p = out.data() + at;
    p[0] = char(value >> 24);
    p[1] = char(value >> 16);
    p[2] = char(value >> 8);
    p[3] = char(value);
}

inline void putU16(uchar *p, quint16 value)
{
    p[0] = uchar(value >> 8);
    p[1] = uchar(value);
}

} // namespace Canvas

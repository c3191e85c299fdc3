#pragma once

// CMYK and RGB colour profiles for the proofing tests: colord's profiles (the colord-data package
// of the build root) read as fixtures, copies with a damaged header, and placing a profile where
// the default-profile lookup finds it inside a TempEnvironment.

#include "support/tempenvironment.h"

#include <QByteArray>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>

namespace TestSupport {

inline QString colordProfilePath(const QString &name)
{
    return QStringLiteral("/usr/share/color/icc/colord/") + name;
}

inline const QString kSwop = QStringLiteral("SWOP_TR003_coated_3.icc");
inline const QString kFogra39 = QStringLiteral("FOGRA39L_coated.icc");
inline const QString kSrgb = QStringLiteral("sRGB.icc");

// The bytes of one of colord's profiles; empty when colord-data is not installed.
inline QByteArray colordProfile(const QString &name)
{
    QFile file(colordProfilePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool haveColordProfiles()
{
    for (const QString &name : {kSwop, kFogra39, kSrgb})
        if (!QFileInfo(colordProfilePath(name)).isFile())
            return false;
    return true;
}

// The profile with the D65 white point (X 0.9505, Y 1, Z 1.089) as its PCS illuminant at bytes
// 68..79, where the ICC format asks for D50: Qt refuses such a profile.
inline QByteArray withD65Illuminant(QByteArray icc)
{
    if (icc.size() < 80)
        return icc;
    const quint32 values[3] = {0x0000f354, 0x00010000, 0x000116c9};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b)
            icc[68 + 4 * i + b] = char(values[i] >> (24 - 8 * b));
    return icc;
}

// The profile with every tag whose signature starts with `prefix` renamed to an unknown one, as
// if the profile had none of them ("B2A": no tables into the profile's colours).
inline QByteArray withoutTags(QByteArray icc, const QByteArray &prefix)
{
    auto u32 = [&icc](qsizetype at) {
        return quint32(quint8(icc[at])) << 24 | quint32(quint8(icc[at + 1])) << 16 | quint32(quint8(icc[at + 2])) << 8
               | quint32(quint8(icc[at + 3]));
    };
    if (icc.size() < 132)
        return icc;
    const quint32 count = u32(128);
    for (quint32 i = 0; i < count && 132 + 12 * qsizetype(i) + 12 <= icc.size(); ++i) {
        const qsizetype entry = 132 + 12 * qsizetype(i);
        if (icc.mid(entry, prefix.size()) == prefix)
            icc[entry] = 'z';
    }
    return icc;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Puts the bytes at "color/icc/<relative>" in the environment's system data folder
// (XDG_DATA_DIRS), or in its user data folder (XDG_DATA_HOME) when `user` is set.
inline QString placeColourProfile(const TempEnvironment &env, const QString &relative, const QByteArray &bytes,
                                  bool user = false)
{
    const QString root = user ? qEnvironmentVariable("XDG_DATA_HOME") : env.dataDirs();
    const QString path = root + QStringLiteral("/color/icc/") + relative;
    return writeFile(path, bytes) ? path : QString();
}

// Makes colord's SWOP profile the system default of the environment; its path, empty on failure.
inline QString placeDefaultSwop(const TempEnvironment &env)
{
    return placeColourProfile(env, QStringLiteral("colord/") + kSwop, colordProfile(kSwop));
}

// The round trip of one opaque colour through the CMYK space and back, straight through Qt.
inline QRgb qtProofed(QRgb opaque, const QColorSpace &cmyk)
{
    QImage one(1, 1, QImage::Format_RGB32);
    one.setPixel(0, 0, opaque | 0xff000000u);
    one.setColorSpace(QColorSpace(QColorSpace::SRgb));
    const QImage back = one.convertedToColorSpace(cmyk, QImage::Format_CMYK8888)
                            .convertedToColorSpace(QColorSpace(QColorSpace::SRgb), QImage::Format_RGB32);
    return back.isNull() ? 0 : back.pixel(0, 0);
}

} // namespace TestSupport

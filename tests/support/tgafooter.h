#pragma once

// The version 2 ending of TGA files for tests and fuzz seeds: an extension area whose only filled
// field is the alpha attribute, and the footer that points at it.

#include <QByteArray>

namespace TestSupport {

// The TGA file with an extension area (alpha attribute `attribute`: 3 alpha, 4 premultiplied
// alpha, 0 to 2 no alpha) and the "TRUEVISION-XFILE." footer appended.
inline QByteArray tgaWithFooter(QByteArray tga, int attribute)
{
    constexpr int kExtensionBytes = 495;
    const qsizetype extension = tga.size();
    QByteArray area(kExtensionBytes, '\0');
    area[0] = char(kExtensionBytes & 0xff);
    area[1] = char(kExtensionBytes >> 8);
    area[494] = char(attribute);
    tga.append(area);
    QByteArray footer(8, '\0'); // extension offset, then no developer directory
    for (int i = 0; i < 4; ++i)
        footer[i] = char((extension >> (8 * i)) & 0xff);
    footer.append("TRUEVISION-XFILE.", 17);
    footer.append('\0');
    return tga.append(footer);
}

} // namespace TestSupport

#pragma once

#include <QPainter>
#include <QString>
#include <QStringList>

namespace Canvas {

// One row of the blend-mode table: the name stored in a layer and the Qt composition mode it uses.
struct BlendModeRow {
    const char *name;
    QPainter::CompositionMode mode;
};

// The fixed table of blend modes in the order users see them; "pass-through" is for groups only.
inline constexpr BlendModeRow blendModeTable[14] = {
    {"normal", QPainter::CompositionMode_SourceOver},
    {"multiply", QPainter::CompositionMode_Multiply},
    {"screen", QPainter::CompositionMode_Screen},
    {"overlay", QPainter::CompositionMode_Overlay},
    {"darken", QPainter::CompositionMode_Darken},
    {"lighten", QPainter::CompositionMode_Lighten},
    {"color-dodge", QPainter::CompositionMode_ColorDodge},
    {"color-burn", QPainter::CompositionMode_ColorBurn},
    {"hard-light", QPainter::CompositionMode_HardLight},
    {"soft-light", QPainter::CompositionMode_SoftLight},
    {"difference", QPainter::CompositionMode_Difference},
    {"exclusion", QPainter::CompositionMode_Exclusion},
    {"add", QPainter::CompositionMode_Plus},
    {"pass-through", QPainter::CompositionMode_SourceOver},
};

// The composition mode of the first row named exactly `blend`; source-over for any other text.
QPainter::CompositionMode compositionModeForBlend(const QString &blend);

// The 13 blend-mode names offered to users, in table order, without "pass-through".
QStringList blendModeNames();

// True for the 13 names above and for "pass-through" (case-sensitive).
bool isValidBlendMode(const QString &name);

// The 8-bit constant alpha that QPainter's raster engine derives from a painter opacity
// (clamped to 0..1 first): 0 draws nothing, 255 draws at full strength.
int constAlphaForOpacity(double opacity);

// Composites `count` premultiplied ARGB32 pixels of src onto dst with the given composition mode
// and constant alpha (0..255), giving the same bytes as QPainter's raster engine for valid
// premultiplied input. Supported modes: the modes of the blend table, DestinationIn and SourceAtop;
// any other mode is treated as source-over. dst and src must not overlap.
void compositeSpan(QPainter::CompositionMode mode, quint32 *dst, const quint32 *src, int count, int constAlpha);

} // namespace Canvas

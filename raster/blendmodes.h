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

// A row of the table by position, and Unlisted for a name that is not in it (which composites as
// "normal" but is not "normal": a clipped layer with such a name is drawn source-over, not
// source-atop).
enum class BlendMode : quint8 {
    Normal,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    HardLight,
    SoftLight,
    Difference,
    Exclusion,
    Add,
    PassThrough,
    Unlisted,
};

// The mode of the first row named exactly `blend` (case-sensitive); Unlisted for any other text.
BlendMode blendModeFor(const QString &blend);

// The table row of a mode; Unlisted reads as a nameless row with source-over.
const BlendModeRow &blendModeRow(BlendMode mode);

// The composition mode of the first row named exactly `blend`; source-over for any other text.
QPainter::CompositionMode compositionModeForBlend(const QString &blend);

// The 13 blend-mode names offered to users, in table order, without "pass-through".
QStringList blendModeNames();

// True for the 13 names above and for "pass-through" (case-sensitive).
bool isValidBlendMode(const QString &name);

// The 8-bit constant alpha that QPainter's raster engine derives from a painter opacity
// (clamped to 0..1 first): 0 draws nothing, 255 draws at full strength.
int constAlphaForOpacity(double opacity);

// Composites `count` (> 0) premultiplied ARGB32 pixels of src onto dst with a constant alpha of
// 1..255, giving the same bytes as QPainter's raster engine for valid premultiplied input. dst and
// src must not overlap. Each runs the version compiled for the best instruction set of the
// processor.
using CompositeSpanFunction = void (*)(quint32 *dst, const quint32 *src, int count, int constAlpha);

// The span compositor of a composition mode, looked up once per layer in a table indexed by the
// mode. Supported modes: the modes of the blend table, DestinationIn and SourceAtop; any other
// mode is treated as source-over.
CompositeSpanFunction compositeSpanFunction(QPainter::CompositionMode mode);

// compositeSpanFunction(mode) for one span; nothing for count <= 0, constAlpha is clamped to
// 0..255 and 0 draws nothing.
void compositeSpan(QPainter::CompositionMode mode, quint32 *dst, const quint32 *src, int count, int constAlpha);

} // namespace Canvas

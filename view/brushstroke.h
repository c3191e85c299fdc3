#pragma once

#include <QRect>

namespace Canvas {

// Parameters of one paint stroke, filled by the document's stroke openers.
struct StrokeSettings {
    enum Kind { Paint, Erase, Mask, AiMask, Clone, Heal, Dodge, Burn, Sponge, Blur, Sharpen, Smudge };
    Kind kind = Paint;
    double size = 20.0;
    double hardness = 0.8;
    double opacity = 1.0;
};

// The one open paint stroke of a document.
class BrushStroke {
public:
    bool isActive() const { return m_active; }
    // Drops the open stroke without applying anything further.
    void reset() { m_active = false; m_dirty = QRect(); }
    StrokeSettings settings;

private:
    bool m_active = false;
    QRect m_dirty;
};

} // namespace Canvas

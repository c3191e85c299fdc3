.pragma library

// Legibility checks on QML colours: relative luminance and the contrast ratio of two colours as
// the WCAG defines them, and a colour seen through an opacity over what lies below it.

function channel(value) {
    return value <= 0.03928 ? value / 12.92 : Math.pow((value + 0.055) / 1.055, 2.4)
}

function luminance(colour) {
    return 0.2126 * channel(colour.r) + 0.7152 * channel(colour.g) + 0.0722 * channel(colour.b)
}

function contrast(first, second) {
    const a = luminance(first)
    const b = luminance(second)
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)
}

// What a colour drawn at `opacity` (times its own alpha) over `below` looks like.
function over(colour, opacity, below) {
    const a = colour.a * opacity
    return { "r": colour.r * a + below.r * (1 - a), "g": colour.g * a + below.g * (1 - a),
             "b": colour.b * a + below.b * (1 - a), "a": 1 }
}

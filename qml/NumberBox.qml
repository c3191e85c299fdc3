import QtQuick
import QtQuick.Controls

// A whole-number field of the settings dialogs. typedValue() is the number as it stands in the
// field, clamped to from..to: OK can come before the field has taken what was typed.
SpinBox {
    id: box

    editable: true
    implicitWidth: 112

    function typedValue() {
        const typed = valueFromText(contentItem.text, locale)
        return isNaN(typed) ? value : Math.max(from, Math.min(to, typed))
    }

    // Sets the value from a stored number: rounded and clamped, `fallback` when it is no number.
    function load(number, fallback) {
        const n = typeof number === "number" && isFinite(number) ? number : fallback
        value = Math.max(from, Math.min(to, Math.round(n)))
    }
}

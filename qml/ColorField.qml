import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// A colour setting of the layer dialogs: a swatch that opens a colour dialog with an alpha channel,
// the colour's text and, where the setting may be left without a colour, a check box "なし".
//
//   value     the colour (default black)
//   allowNone whether "なし" is offered
//   none      no colour (counts only with allowNone); the swatch is crossed out and reads "なし"
//   title     the colour dialog's title (default "色")
//   edited()  after every change the user makes: a colour accepted in the dialog, "なし" toggled.
//             Setting the properties or calling setText does not emit it.
//   text()    "none" when allowNone and none are set; otherwise "#rrggbb", or "#aarrggbb" when the
//             colour is not opaque (lower case, alpha first)
//   setText(s) with allowNone, "none" sets none; otherwise none is cleared and a non-empty s that
//             names a colour ("#rgb", "#rrggbb", "#aarrggbb" or a colour name) becomes the value; a
//             text that names no colour leaves the value as it was.
RowLayout {
    id: field

    property color value: "black"
    property bool allowNone: false
    property bool none: false
    property string title: "色"
    readonly property bool showsNone: allowNone && none
    readonly property alias dialog: colorDialog

    signal edited()

    function hex2(channel) {
        const text = Math.round(Math.min(1, Math.max(0, channel)) * 255).toString(16)
        return text.length < 2 ? "0" + text : text
    }

    function text() {
        if (showsNone)
            return "none"
        const rgb = hex2(value.r) + hex2(value.g) + hex2(value.b)
        return "#" + (value.a >= 1 ? rgb : hex2(value.a) + rgb)
    }

    function setText(s) {
        const text = String(s === undefined || s === null ? "" : s).trim()
        if (allowNone && text === "none") {
            none = true
            return
        }
        none = false
        if (text === "")
            return
        let colour
        try {
            colour = Qt.color(text)
        } catch (error) {
            return // names no colour
        }
        value = colour
    }

    // The colour dialog is a window of its own: when it goes, the keys return to the field's window.
    // (That window counts as active while the hidden dialog, its transient child, still holds the
    // input focus, so it is asked every time.)
    function returnToWindow() {
        const window = field.Window.window
        if (window)
            window.requestActivate()
    }

    function openDialog() {
        colorDialog.selectedColor = value
        colorDialog.open()
    }

    spacing: 8

    Rectangle {
        id: swatch
        objectName: "colorSwatch"
        Layout.preferredWidth: 42
        Layout.preferredHeight: 22
        Layout.alignment: Qt.AlignVCenter
        radius: 3
        color: "#1b1e28"
        border.color: swatchHover.hovered ? "#8ee2cb" : "#4a5368"

        // A chequerboard under a colour that is not opaque shows how transparent it is.
        Grid {
            x: 1
            y: 1
            columns: 8
            visible: !field.showsNone && field.value.a < 1
            Repeater {
                model: 32
                Rectangle {
                    required property int index
                    width: 5
                    height: 5
                    color: (index % 8 + Math.floor(index / 8)) % 2 === 0 ? "#c8ccd4" : "#ffffff"
                }
            }
        }
        Rectangle {
            x: 1
            y: 1
            width: 40
            height: 20
            visible: !field.showsNone
            color: field.value
        }
        Text {
            objectName: "colorSwatchNone"
            anchors.centerIn: parent
            visible: field.showsNone
            text: "／"
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: "#d04848"
        }
        HoverHandler {
            id: swatchHover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: field.openDialog()
        }
    }

    Label {
        objectName: "colorText"
        Layout.alignment: Qt.AlignVCenter
        Layout.preferredWidth: 80
        text: field.showsNone ? "なし" : field.text().toUpperCase()
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.family: "monospace"
        color: "#cdd6e4"
    }

    CheckBox {
        objectName: "colorNone"
        Layout.alignment: Qt.AlignVCenter
        visible: field.allowNone
        text: "なし"
        checked: field.none
        onToggled: {
            field.none = checked
            field.edited()
        }
    }

    ColorDialog {
        id: colorDialog
        objectName: "colorFieldDialog"
        title: field.title
        options: ColorDialog.ShowAlphaChannel
        onAccepted: {
            field.value = selectedColor
            field.none = false
            field.returnToWindow()
            field.edited()
        }
        onRejected: field.returnToWindow()
    }
}

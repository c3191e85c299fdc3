import QtQuick
import QtQuick.Controls

// The editor's check box: a small square that fills with the accent colour and a tick; `hint` is
// shown as a tool tip after a short hover.
CheckBox {
    id: box
    property string hint: ""

    height: 26
    font.pixelSize: 11
    spacing: 6
    padding: 2
    hoverEnabled: true

    indicator: Rectangle {
        x: box.leftPadding
        y: box.topPadding + (box.availableHeight - height) / 2
        width: 16
        height: 16
        radius: 3
        color: box.checked ? (box.enabled ? "#8ee2cb" : "#3e6159") : "#1b1e28"
        border.color: box.checked ? (box.enabled ? "#8ee2cb" : "#3e6159") : (box.hovered ? "#5a6478" : "#3a4254")

        Text {
            anchors.centerIn: parent
            visible: box.checked
            text: "✓"
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.bold: true
            color: "#10191a"
        }
    }

    contentItem: Text {
        leftPadding: box.indicator.width + box.spacing
        text: box.text
        textFormat: Text.PlainText
        font: box.font
        color: box.enabled ? "#cdd6e4" : "#5d6679"
        verticalAlignment: Text.AlignVCenter
    }

    ToolTip.visible: hint !== "" && hovered
    ToolTip.delay: 500
    ToolTip.text: hint
}

import QtQuick
import QtQuick.Controls

// The editor's choice box: the chosen entry as plain text and a small arrow, on the window's dark
// face. The model holds {text, value} entries.
ComboBox {
    id: combo

    implicitHeight: 26
    font.pixelSize: 11
    textRole: "text"
    valueRole: "value"
    hoverEnabled: true

    contentItem: Text {
        leftPadding: 8
        rightPadding: combo.indicator.width + 8
        text: combo.displayText
        textFormat: Text.PlainText
        font: combo.font
        color: "#dce3ef"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Text {
        x: combo.width - width - 8
        y: (combo.height - height) / 2
        text: "▾"
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: "#8b98ad"
    }

    background: Rectangle {
        radius: 4
        color: combo.down ? "#292d3a" : (combo.hovered ? "#222838" : "#1b1e28")
        border.color: combo.activeFocus ? "#8ee2cb" : "#303443"
    }
}

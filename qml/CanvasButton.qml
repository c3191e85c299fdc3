import QtQuick
import QtQuick.Controls

// The button used throughout the editor. An accent button is the one main action of its row;
// `hint` is shown as a tool tip after a short hover.
Button {
    id: control
    property bool accent: false
    property string hint: ""

    implicitHeight: 32
    implicitWidth: Math.max(32, label.implicitWidth + 20)
    hoverEnabled: true
    font.pixelSize: 12

    contentItem: Text {
        id: label
        text: control.text
        font: control.font
        // A disabled accent button keeps a readable label on its muted face.
        color: !control.enabled ? (control.accent ? "#93a8a2" : "#515563") : (control.accent ? "#10191a" : "#cbd0dc")
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    background: Rectangle {
        radius: 5
        // A disabled accent button must not look like the row's live main action: a dark, muted teal
        // face with a teal edge instead of the bright one.
        color: control.accent
               ? (!control.enabled ? "#243532" : control.down ? "#6bc9b8" : (control.hovered ? "#b1f0de" : "#8ee2cb"))
               : (control.down ? "#323645" : (control.hovered ? "#292d3a" : "#1b1e28"))
        border.color: control.accent ? (control.enabled ? "transparent" : "#3e6159")
                                     : (control.checked ? "#8ee2cb" : "#303443")
    }

    ToolTip.visible: control.hint !== "" && control.hovered
    ToolTip.delay: 700
    ToolTip.text: control.hint
}

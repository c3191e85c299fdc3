import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled slider of the settings dialogs with its value; `endLabel` names the far end of a
// two-sided slider. `moved(value)` reports the user's moves only.
RowLayout {
    id: row
    property string label: ""
    property string endLabel: ""
    property real from: 0
    property real to: 100
    property real step: 1
    property real value: 0
    property int decimals: step < 1 ? 2 : 0
    property string suffix: ""
    property string valueText: value.toFixed(decimals) + suffix
    property int labelWidth: 118
    signal moved(real value)

    spacing: 8
    Layout.fillWidth: true

    component Caption: Label {
        font.pixelSize: 12
        color: "#aeb9cc"
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignVCenter
    }

    Caption {
        text: row.label
        Layout.preferredWidth: row.labelWidth
        elide: Text.ElideRight
        opacity: row.enabled ? 1 : 0.5
    }
    AccentSlider {
        id: slider
        objectName: "slider"
        Layout.fillWidth: true
        Layout.preferredWidth: 120
        implicitHeight: 22
        handleSize: 12
        from: row.from
        to: row.to
        stepSize: row.step
        snapMode: Slider.SnapAlways
        value: row.value
        onMoved: row.moved(slider.value)
    }
    Caption {
        visible: row.endLabel !== ""
        text: row.endLabel
        Layout.preferredWidth: 58
    }
    Caption {
        objectName: "value"
        text: row.valueText
        Layout.preferredWidth: 54
        horizontalAlignment: Text.AlignRight
        color: row.enabled ? "#dce3ef" : "#5d6679"
    }
}

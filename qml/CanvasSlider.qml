import QtQuick
import QtQuick.Controls

// The editor's slider: a thin track filled in the accent colour up to a small round handle.
Slider {
    id: slider

    property real handleSize: 12

    implicitHeight: 22

    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        implicitWidth: 120
        implicitHeight: 4
        width: slider.availableWidth
        height: 4
        radius: 2
        color: "#2c3445"

        Rectangle {
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: slider.enabled ? "#8ee2cb" : "#3e6159"
        }
    }

    handle: Rectangle {
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        implicitWidth: slider.handleSize
        implicitHeight: slider.handleSize
        radius: slider.handleSize / 2
        color: !slider.enabled ? "#5d6679" : slider.pressed ? "#b1f0de" : "#e3e9f5"
        border.color: slider.visualFocus ? "#8ee2cb" : "#10191a"
    }
}

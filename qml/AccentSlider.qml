import QtQuick
import QtQuick.Controls

// A slider in the window's colours: a dark track filled with the accent up to a light handle.
// `handleSize` makes it compact where many sliders stand in rows (options bar, adjustment dialog).
Slider {
    id: slider

    property real handleSize: 16

    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        implicitWidth: 200
        implicitHeight: 4
        width: slider.availableWidth
        height: implicitHeight
        radius: 2
        color: "#2c3446"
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
        color: !slider.enabled ? "#5d6679" : slider.pressed ? "#ffffff" : "#dfe6f3"
        border.color: slider.enabled ? "#8ee2cb" : "#3e6159"
    }
}

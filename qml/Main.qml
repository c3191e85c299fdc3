import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mimbrel.Canvas

ApplicationWindow {
    id: window
    width: 1560
    height: 940
    minimumWidth: 1100
    minimumHeight: 680
    visible: true
    color: "#10131c"
    title: "Keldane Canvas（ベータ版）  ·  " + canvasDoc.title + (canvasDoc.dirty ? " *" : "")

    palette.window: "#171b26"
    palette.windowText: "#dce3ef"
    palette.base: "#101520"
    palette.alternateBase: "#242b3b"
    palette.text: "#dce3ef"
    palette.button: "#242b39"
    palette.buttonText: "#dce3ef"
    palette.highlight: "#557e75"
    palette.highlightedText: "white"
    palette.mid: "#394356"
    palette.dark: "#111520"
    palette.light: "#465169"

    Connections {
        target: canvasDoc
        function onNotice(text) {
            toastModel.append({ "text": text })
            toastTimer.restart()
        }
    }

    ListModel { id: toastModel }

    Timer {
        id: toastTimer
        interval: 4000
        onTriggered: if (toastModel.count > 0) { toastModel.remove(0); if (toastModel.count > 0) restart() }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The document area: the canvas is centred in it at its proportions.
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "#10131c"

            Column {
                anchors.centerIn: parent
                spacing: 10
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: canvasDoc.title
                    color: "#dce3ef"
                    font.pixelSize: 28
                }
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 12
                color: "#7d8aa1"
                font.pixelSize: 12
                text: canvasDoc.width + " × " + canvasDoc.height + " px  ·  レイヤー " + canvasDoc.layerCount + " 枚"
            }
        }

        // The right-hand panel: the layer rows, top of the stack first.
        Rectangle {
            Layout.preferredWidth: 320
            Layout.fillHeight: true
            color: "#171b26"

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8

                Label {
                    text: "レイヤー"
                    font.pixelSize: 14
                    font.bold: true
                    color: "#dce3ef"
                }

                ListView {
                    id: layers
                    objectName: "layerList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 2
                    model: canvasDoc.layerModel

                    delegate: Rectangle {
                        required property var modelData
                        width: ListView.view.width
                        height: 52
                        radius: 5
                        color: modelData.active ? "#26304a" : "#1e2433"
                        border.color: modelData.active ? "#6f86c4" : "transparent"

                        Image {
                            id: thumb
                            x: 8 + modelData.depth * 14
                            anchors.verticalCenter: parent.verticalCenter
                            width: 40
                            height: 40
                            fillMode: Image.PreserveAspectFit
                            cache: false
                            sourceSize: Qt.size(40, 40)
                            source: "image://layers/" + modelData.id + "?v=" + modelData.version
                        }
                        Label {
                            anchors.left: thumb.right
                            anchors.leftMargin: 10
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.name
                            elide: Text.ElideRight
                            color: modelData.visible ? "#dfe6f3" : "#5d6880"
                            font.pixelSize: 12
                        }
                        TapHandler { onTapped: canvasDoc.activeId = modelData.id }
                    }
                }
            }
        }
    }

    // Notices of the document, shown briefly at the bottom of the window.
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        spacing: 6
        Repeater {
            model: toastModel
            delegate: Rectangle {
                required property string text
                width: toastText.implicitWidth + 32
                height: toastText.implicitHeight + 16
                radius: 8
                color: "#e6242b39"
                Text {
                    id: toastText
                    anchors.centerIn: parent
                    text: parent.text
                    color: "#dce3ef"
                    font.pixelSize: 13
                }
            }
        }
    }
}

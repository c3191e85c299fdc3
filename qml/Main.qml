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

        // The document area: the canvas view shows the current document. Space held while the
        // view has the keyboard pans with the temporary hand tool.
        CanvasView {
            id: view
            objectName: "canvasView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            document: canvasDoc
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Space) {
                    if (!event.isAutoRepeat)
                        view.panning = true
                    event.accepted = true
                }
            }
            Keys.onReleased: (event) => {
                if (event.key === Qt.Key_Space) {
                    if (!event.isAutoRepeat)
                        view.panning = false
                    event.accepted = true
                }
            }
        }

        // The right-hand panel: a row of tabs over the layers and history panels.
        Rectangle {
            id: rightPanel
            objectName: "rightPanel"
            property string rightTab: "layers"
            // The canvas view, under a name that no panel property hides.
            readonly property var canvasItem: view
            readonly property var tabList: [{ "id": "layers", "label": "レイヤー" }, { "id": "history", "label": "履歴" }]
            Layout.preferredWidth: 310
            Layout.fillHeight: true
            color: "#171b26"

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Row {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    Repeater {
                        model: rightPanel.tabList
                        delegate: Rectangle {
                            required property var modelData
                            readonly property bool current: rightPanel.rightTab === modelData.id
                            objectName: "rightTab_" + modelData.id
                            width: rightPanel.width / rightPanel.tabList.length
                            height: 36
                            color: current ? "#1d2333" : "transparent"
                            Text {
                                anchors.centerIn: parent
                                text: parent.modelData.label
                                color: "#dce3ef"
                                font.pixelSize: 13
                                font.bold: parent.current
                            }
                            Rectangle {
                                visible: parent.current
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 2
                                color: "#b6a6ff"
                            }
                            TapHandler { onTapped: rightPanel.rightTab = parent.modelData.id }
                        }
                    }
                }

                StackLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: rightPanel.tabList.findIndex(t => t.id === rightPanel.rightTab)

                    LayersPanel {
                        objectName: "layersPanel"
                        view: rightPanel.canvasItem
                    }
                    HistoryPanel {
                        objectName: "historyPanel"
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

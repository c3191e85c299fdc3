import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Image size or canvas size: scales every layer, or changes only the canvas around a chosen anchor.
Dialog {
    id: dialog
    objectName: "resizeDialog"
    title: "画像サイズ・キャンバスサイズ"
    modal: true
    width: 440
    standardButtons: Dialog.Ok | Dialog.Cancel

    // Width over height of the canvas when the dialog opened.
    property real aspect: 1
    // The canvas-mode anchor; kept from one opening to the next.
    property string anchor: "center"
    readonly property var anchorNames: ["top-left", "top", "top-right", "left", "center", "right",
                                        "bottom-left", "bottom", "bottom-right"]

    function spinValue(box) {
        // An edit still being typed counts, also when Enter closes the dialog before the box
        // commits it.
        const typed = box.valueFromText(box.contentItem.text, box.locale)
        return isNaN(typed) ? box.value : Math.max(box.from, Math.min(box.to, typed))
    }

    onAboutToShow: {
        aspect = canvasDoc.width / Math.max(1, canvasDoc.height)
        widthBox.value = canvasDoc.width
        heightBox.value = canvasDoc.height
    }

    // Takes a value still being typed into the box as if the box had committed it (Enter or OK can
    // come before the box does), with the ratio rule applied.
    function commitTyped(box) {
        const typed = spinValue(box)
        if (typed !== box.value) {
            box.value = typed
            box.valueModified()
        }
    }

    onAccepted: {
        commitTyped(widthBox)
        commitTyped(heightBox)
        if (scaleMode.checked)
            canvasDoc.resizeImage(widthBox.value, heightBox.value)
        else
            canvasDoc.resizeCanvas(widthBox.value, heightBox.value, anchor)
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: dialog.opened
        onActivated: dialog.accept()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        ButtonGroup { id: modeGroup }

        RadioButton {
            id: scaleMode
            objectName: "resizeScaleMode"
            text: "画像を拡大縮小"
            checked: true
            ButtonGroup.group: modeGroup
        }
        RadioButton {
            id: canvasMode
            objectName: "resizeCanvasMode"
            text: "キャンバスの大きさだけ変える"
            ButtonGroup.group: modeGroup
        }

        GridLayout {
            columns: 2
            columnSpacing: 12
            rowSpacing: 8

            Label { text: "幅" }
            SpinBox {
                id: widthBox
                objectName: "resizeWidth"
                from: 1
                to: 16384
                value: 1
                editable: true
                onValueModified: if (scaleMode.checked && keepRatio.checked)
                                     heightBox.value = Math.max(1, Math.round(value / dialog.aspect))
            }

            Label { text: "高さ" }
            SpinBox {
                id: heightBox
                objectName: "resizeHeight"
                from: 1
                to: 16384
                value: 1
                editable: true
                onValueModified: if (scaleMode.checked && keepRatio.checked)
                                     widthBox.value = Math.max(1, Math.round(value * dialog.aspect))
            }
        }

        CheckBox {
            id: keepRatio
            objectName: "resizeKeepRatio"
            text: "縦横比を保つ"
            checked: true
            visible: scaleMode.checked
        }

        RowLayout {
            objectName: "resizeAnchorRow"
            visible: canvasMode.checked
            spacing: 12

            Label {
                text: "基準"
                Layout.alignment: Qt.AlignTop
            }
            Grid {
                objectName: "resizeAnchorGrid"
                columns: 3
                spacing: 2
                Repeater {
                    model: dialog.anchorNames
                    delegate: Rectangle {
                        required property string modelData
                        objectName: "resizeAnchor-" + modelData
                        width: 22
                        height: 22
                        readonly property bool chosen: dialog.anchor === modelData
                        color: chosen ? "#3d7bd9" : "#ffffff"
                        border.color: "#8a8a8a"
                        border.width: 1
                        MouseArea {
                            anchors.fill: parent
                            onClicked: dialog.anchor = parent.modelData
                        }
                    }
                }
            }
        }
    }
}

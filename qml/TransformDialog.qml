import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Numeric transform of the active layer: scale, turn and flip about the layer's centre.
Dialog {
    id: dialog
    objectName: "transformDialog"
    title: "レイヤーを変形"
    modal: true
    width: 400
    standardButtons: Dialog.Ok | Dialog.Cancel

    onAboutToShow: {
        widthBox.value = 100
        heightBox.value = 100
        rotationBox.value = 0
        flipH.checked = false
        flipV.checked = false
    }

    onAccepted: canvasDoc.transformLayer("", widthBox.value / 100, heightBox.value / 100, rotationBox.value,
                                         flipH.checked, flipV.checked)

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            objectName: "transformTarget"
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: "対象：" + (canvasDoc.active.name !== undefined ? canvasDoc.active.name : "")
        }

        GridLayout {
            columns: 2
            columnSpacing: 12
            rowSpacing: 8

            Label { text: "幅 %" }
            SpinBox {
                id: widthBox
                objectName: "transformWidth"
                from: 1
                to: 5000
                value: 100
                editable: true
                onValueModified: if (keepRatio.checked) heightBox.value = value
            }

            Label { text: "高さ %" }
            SpinBox {
                id: heightBox
                objectName: "transformHeight"
                from: 1
                to: 5000
                value: 100
                editable: true
                onValueModified: if (keepRatio.checked) widthBox.value = value
            }

            Item { width: 1; height: 1 }
            CheckBox {
                id: keepRatio
                objectName: "transformKeepRatio"
                text: "縦横比を保つ"
                checked: true
            }

            Label { text: "回転 °" }
            SpinBox {
                id: rotationBox
                objectName: "transformRotation"
                from: -360
                to: 360
                value: 0
                editable: true
            }
        }

        RowLayout {
            spacing: 16
            CheckBox {
                id: flipH
                objectName: "transformFlipH"
                text: "左右反転"
            }
            CheckBox {
                id: flipV
                objectName: "transformFlipV"
                text: "上下反転"
            }
        }
    }
}

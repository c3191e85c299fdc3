import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings of a text layer: adds a new text at a canvas point (openAt) or edits the active text
// layer (openEdit). OK sends every setting at once; the document checks them.
Dialog {
    id: dialog
    objectName: "textDialog"
    title: layerId !== "" ? "文字を編集" : "文字を追加"
    modal: true
    width: 480
    padding: 14
    standardButtons: Dialog.Ok | Dialog.Cancel

    // The canvas view: its current colour is the drawing colour.
    property var view: null
    // The text layer being edited; empty while adding.
    property string layerId: ""
    // Where a new text goes (canvas pixels).
    property point point: Qt.point(0, 0)
    // The installed font families, with the layer's own family first when it is not installed, so
    // that OK keeps a font this machine lacks unless the user picks another.
    property var families: []
    readonly property bool vertical: directionBox.currentIndex === 1
    readonly property var aligns: [
        { "text": "左揃え", "value": "left" },
        { "text": "中央揃え", "value": "center" },
        { "text": "右揃え", "value": "right" }
    ]
    readonly property var directions: [
        { "text": "横書き", "value": "horizontal" },
        { "text": "縦書き（右から左）", "value": "vertical" }
    ]

    function drawingColor() {
        return view ? view.color : "black"
    }

    // Opens the dialog to add a text at the canvas point.
    function openAt(canvasPoint) {
        layerId = ""
        point = Qt.point(canvasPoint.x, canvasPoint.y)
        load({ "text": "", "font": "Yu Gothic UI", "size": Math.max(24, Math.round(canvasDoc.height / 14)),
               "bold": true, "italic": false, "align": "left", "lineHeight": 1.2, "letterSpacing": 0 })
        open()
    }

    // Opens the dialog on the active layer when it is a text layer.
    function openEdit() {
        const active = canvasDoc.active
        if (!active || active.kind !== "text")
            return
        layerId = active.id
        load(canvasDoc.layerMeta(layerId))
        open()
    }

    function number(value, fallback) {
        return typeof value === "number" && isFinite(value) ? value : fallback
    }

    function load(meta) {
        textArea.text = typeof meta.text === "string" ? meta.text : ""

        const family = typeof meta.font === "string" && meta.font !== "" ? meta.font : "Yu Gothic UI"
        const installed = Qt.fontFamilies()
        const list = installed.indexOf(family) >= 0 ? installed : [family].concat(installed)
        families = list.map(name => ({ "text": name, "value": name }))
        fontBox.currentIndex = list.indexOf(family)

        sizeBox.load(meta.size, 48)
        boldBox.checked = meta.bold === true
        italicBox.checked = meta.italic === true
        alignBox.currentIndex = Math.max(0, aligns.findIndex(entry => entry.value === meta.align))
        lineHeightBox.load(number(meta.lineHeight, 1.2) * 100, 120)
        letterSpacingBox.load(meta.letterSpacing, 0)
        directionBox.currentIndex = meta.writingMode === "vertical" ? 1 : 0
        textWidthBox.load(meta.textWidth, 0)
        paragraphBox.load(meta.paragraphSpacing, 0)
        tateChuYokoBox.checked = meta.tateChuYoko !== false
        // A colour that is missing or names no colour shows the drawing colour.
        colorField.value = drawingColor()
        if (typeof meta.color === "string")
            colorField.setText(meta.color)
    }

    function settings() {
        return {
            "text": textArea.text,
            "font": families[fontBox.currentIndex] ? families[fontBox.currentIndex].value : "Yu Gothic UI",
            "size": sizeBox.typedValue(),
            "color": colorField.text(),
            "bold": boldBox.checked,
            "italic": italicBox.checked,
            "align": aligns[Math.max(0, alignBox.currentIndex)].value,
            "lineHeight": lineHeightBox.typedValue() / 100,
            "letterSpacing": letterSpacingBox.typedValue(),
            "writingMode": vertical ? "vertical" : "horizontal",
            "textWidth": textWidthBox.typedValue(),
            "paragraphSpacing": paragraphBox.typedValue(),
            "tateChuYoko": tateChuYokoBox.checked
        }
    }

    onAboutToShow: canvasDoc.breakUndoMerge()
    onOpened: {
        textArea.forceActiveFocus()
        textArea.selectAll()
    }

    onAccepted: {
        if (textArea.text.trim() === "")
            return
        if (layerId !== "")
            canvasDoc.updateVectorLayer(layerId, settings())
        else
            canvasDoc.addTextLayer(settings(), point.x, point.y)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: 110

            TextArea {
                id: textArea
                objectName: "textArea"
                placeholderText: "文字を入力（改行で複数行）"
                wrapMode: TextArea.Wrap
                selectByMouse: true
                font.pixelSize: 14
                color: "#dce3ef"
                placeholderTextColor: "#6f7b90"
                selectionColor: "#557e75"
                selectedTextColor: "#ffffff"
                background: Rectangle {
                    radius: 4
                    color: "#101520"
                    border.color: textArea.activeFocus ? "#8ee2cb" : "#394356"
                }
            }
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 12
            rowSpacing: 8

            Label { text: "フォント" }
            CanvasComboBox {
                id: fontBox
                objectName: "textFont"
                Layout.fillWidth: true
                model: dialog.families
            }

            Label { text: "大きさ" }
            RowLayout {
                spacing: 10
                NumberBox {
                    id: sizeBox
                    objectName: "textSize"
                    from: 4
                    to: 2000
                    value: 48
                }
                CanvasCheckBox {
                    id: boldBox
                    objectName: "textBold"
                    text: "太字"
                }
                CanvasCheckBox {
                    id: italicBox
                    objectName: "textItalic"
                    text: "斜体"
                }
            }

            Label { text: "揃え" }
            CanvasComboBox {
                id: alignBox
                objectName: "textAlign"
                Layout.preferredWidth: 160
                model: dialog.aligns
            }

            Label { text: "方向" }
            RowLayout {
                spacing: 10
                CanvasComboBox {
                    id: directionBox
                    objectName: "textDirection"
                    Layout.preferredWidth: 160
                    model: dialog.directions
                }
                CanvasCheckBox {
                    id: tateChuYokoBox
                    objectName: "textTateChuYoko"
                    text: "2桁の数字を縦中横"
                    visible: dialog.vertical
                }
            }

            Label {
                objectName: "textWidthLabel"
                text: dialog.vertical ? "列の高さ" : "折返し幅"
            }
            RowLayout {
                spacing: 10
                NumberBox {
                    id: textWidthBox
                    objectName: "textWidth"
                    from: 0
                    to: 16376
                }
                Label { text: "0：自動" }
            }

            Label { text: "段落間隔" }
            NumberBox {
                id: paragraphBox
                objectName: "textParagraphSpacing"
                from: 0
                to: 2000
            }

            Label { text: "行間 %" }
            RowLayout {
                spacing: 10
                NumberBox {
                    id: lineHeightBox
                    objectName: "textLineHeight"
                    from: 50
                    to: 400
                    value: 120
                }
                Label { text: "字間" }
                NumberBox {
                    id: letterSpacingBox
                    objectName: "textLetterSpacing"
                    from: -200
                    to: 500
                }
            }

            Label { text: "色" }
            RowLayout {
                spacing: 10
                ColorField {
                    id: colorField
                    objectName: "textColor"
                    title: "文字の色"
                }
                CanvasButton {
                    objectName: "textUseDrawingColor"
                    text: "描画色にする"
                    onClicked: colorField.value = dialog.drawingColor()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings of a shape layer: adds a new shape centred on the canvas (openNew) or edits the
// active shape layer (openEdit). OK sends the settings at once; the document checks them.
Dialog {
    id: dialog
    objectName: "shapeDialog"
    title: layerId !== "" ? "図形を編集" : "図形を追加"
    modal: true
    width: 440
    padding: 14
    standardButtons: Dialog.Ok | Dialog.Cancel

    // The canvas view: its current colour fills a new shape.
    property var view: null
    // The shape layer being edited; empty while adding.
    property string layerId: ""
    // The loaded shape is none of the kinds offered (a shape made from a pen path): OK leaves the
    // layer's shape alone until the user picks a kind.
    property bool keepShape: false
    readonly property var kinds: [
        { "text": "四角形", "value": "rect" },
        { "text": "角丸四角形", "value": "roundrect" },
        { "text": "楕円", "value": "ellipse" },
        { "text": "線", "value": "line" },
        { "text": "多角形", "value": "polygon" },
        { "text": "星", "value": "star" }
    ]
    readonly property string shape: kinds[Math.max(0, shapeBox.currentIndex)].value

    function drawingColor() {
        return view ? view.color : "#4f7cff"
    }

    function openNew() {
        layerId = ""
        load({ "shape": "rect", "width": Math.round(canvasDoc.width / 4), "height": Math.round(canvasDoc.height / 4),
               "fill": String(drawingColor()), "stroke": "none", "strokeWidth": 0, "radius": 24, "sides": 5 })
        open()
    }

    // Opens the dialog on the active layer when it is a shape layer.
    function openEdit() {
        const active = canvasDoc.active
        if (!active || active.kind !== "shape")
            return
        layerId = active.id
        load(canvasDoc.layerMeta(layerId))
        open()
    }

    function load(meta) {
        const index = kinds.findIndex(entry => entry.value === meta.shape)
        keepShape = index < 0
        shapeBox.currentIndex = Math.max(0, index)
        widthBox.load(meta.width, 200)
        heightBox.load(meta.height, 200)
        fillField.setText(typeof meta.fill === "string" ? meta.fill : "none")
        strokeField.setText(typeof meta.stroke === "string" ? meta.stroke : "none")
        strokeWidthBox.load(meta.strokeWidth, 0)
        radiusBox.load(meta.radius, 24)
        sidesBox.load(meta.sides, 5)
    }

    function settings() {
        const map = {
            "width": widthBox.typedValue(),
            "height": heightBox.typedValue(),
            "fill": fillField.text(),
            "stroke": strokeField.text(),
            "strokeWidth": strokeWidthBox.typedValue(),
            "radius": radiusBox.typedValue(),
            "sides": sidesBox.typedValue()
        }
        if (!keepShape)
            map.shape = shape
        return map
    }

    onAboutToShow: canvasDoc.breakUndoMerge()

    onAccepted: {
        const map = settings()
        if (layerId !== "")
            canvasDoc.updateVectorLayer(layerId, map)
        else
            canvasDoc.addShapeLayer(map, Math.round((canvasDoc.width - map.width) / 2),
                                    Math.round((canvasDoc.height - map.height) / 2))
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 12
            rowSpacing: 8

            Label { text: "形" }
            CanvasComboBox {
                id: shapeBox
                objectName: "shapeKind"
                Layout.preferredWidth: 160
                model: dialog.kinds
                onActivated: dialog.keepShape = false
            }

            Label { text: "幅 × 高さ" }
            RowLayout {
                spacing: 8
                NumberBox {
                    id: widthBox
                    objectName: "shapeWidth"
                    from: 1
                    to: 16384
                    value: 200
                }
                Label { text: "×" }
                NumberBox {
                    id: heightBox
                    objectName: "shapeHeight"
                    from: 1
                    to: 16384
                    value: 200
                }
            }

            Label { text: "塗り" }
            ColorField {
                id: fillField
                objectName: "shapeFill"
                title: "塗りの色"
                allowNone: true
            }

            Label { text: "線" }
            ColorField {
                id: strokeField
                objectName: "shapeStroke"
                title: "線の色"
                allowNone: true
                none: true
            }

            Label { text: "線の太さ" }
            NumberBox {
                id: strokeWidthBox
                objectName: "shapeStrokeWidth"
                from: 0
                to: 500
            }

            Label {
                text: "角の丸み"
                visible: radiusBox.visible
            }
            NumberBox {
                id: radiusBox
                objectName: "shapeRadius"
                from: 0
                to: 8192
                value: 24
                visible: dialog.shape === "roundrect"
            }

            Label {
                objectName: "shapeSidesLabel"
                text: dialog.shape === "star" ? "とがりの数" : "角の数"
                visible: sidesBox.visible
            }
            NumberBox {
                id: sidesBox
                objectName: "shapeSides"
                from: 3
                to: 64
                value: 5
                visible: dialog.shape === "star" || dialog.shape === "polygon"
            }
        }

        Label {
            objectName: "shapeLineNote"
            Layout.fillWidth: true
            visible: dialog.shape === "line" && (strokeField.showsNone || strokeWidthBox.value === 0)
            text: "線は「線」の色と太さで描きます"
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: "#e2c38e"
            wrapMode: Text.Wrap
        }
    }
}

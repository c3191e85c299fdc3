import QtQuick
import QtQuick.Controls
import QtTest
import Mimbrel.Canvas

// The shape dialog against a real document: a new shape centred on the canvas, a shape layer
// loaded and edited, the controls each kind shows, and a shape drawn from a pen path, which an edit
// of its colours must leave a path.
Item {
    id: root
    width: 900
    height: 700

    CanvasView {
        id: view
        x: 560
        y: 20
        width: 320
        height: 240
        document: canvasDoc
    }

    TestCase {
        id: testCase
        name: "ShapeDialog"
        width: 900
        height: 700
        when: windowShown

        property var dialog: null

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(400, 300, "#ffffff")
            canvasDoc.breakUndoMerge()
            view.color = "#cc3366"
            view.fit()
            const component = Qt.createComponent("qrc:/qml/ShapeDialog.qml")
            compare(component.status, Component.Ready, component.errorString())
            dialog = component.createObject(root, { "view": view })
            verify(dialog !== null)
            notices.clear()
        }

        function cleanup() {
            if (dialog.visible)
                dialog.reject()
            tryVerify(() => !dialog.visible)
            dialog.destroy()
            dialog = null
        }

        SignalSpy {
            id: notices
            target: canvasDoc
            signalName: "notice"
        }

        function child(name) {
            const found = findChild(dialog.contentItem, name)
            verify(found !== null, "no " + name)
            return found
        }

        function kindIndex(kind) {
            return dialog.kinds.findIndex(entry => entry.value === kind)
        }

        function test_newShapeCentred() {
            dialog.openNew()
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "図形を追加")
            compare(dialog.width, 440)
            verify(dialog.modal)
            compare(child("shapeKind").currentIndex, 0)
            compare(child("shapeKind").displayText, "四角形")
            compare(child("shapeWidth").value, 100)
            compare(child("shapeHeight").value, 75)
            compare(child("shapeFill").text(), "#cc3366")
            compare(child("shapeStroke").text(), "none")
            compare(child("shapeStrokeWidth").value, 0)

            child("shapeStroke").setText("#000000")
            child("shapeStrokeWidth").value = 6
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(canvasDoc.undoText, "図形を追加")
            const meta = canvasDoc.layerMeta(canvasDoc.activeId)
            compare(meta.shape, "rect")
            compare(meta.fill, "#ffcc3366")
            compare(meta.stroke, "#ff000000")
            // The box (100 × 75) sits in the middle of the 400 × 300 canvas; the image has the
            // stroke's margin (K = 5) around it.
            const layer = canvasDoc.active
            compare(layer.width, 110)
            compare(layer.height, 85)
            compare(layer.x, 150 - 5)
            compare(layer.y, 113 - 5)
        }

        function test_editLoadsTheLayer() {
            const id = canvasDoc.addShapeLayer({ "shape": "star", "width": 64, "height": 48, "fill": "none",
                                                 "stroke": "#8000ff00", "strokeWidth": 3, "sides": 7 }, 10, 10)
            verify(id !== "")
            dialog.openEdit()
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "図形を編集")
            compare(dialog.layerId, id)
            compare(child("shapeKind").displayText, "星")
            compare(child("shapeWidth").value, 64)
            compare(child("shapeHeight").value, 48)
            compare(child("shapeFill").text(), "none")
            compare(child("shapeStroke").text(), "#8000ff00")
            compare(child("shapeStrokeWidth").value, 3)
            compare(child("shapeSides").value, 7)

            child("shapeSides").value = 9
            dialog.accept()
            tryVerify(() => !dialog.visible)
            const meta = canvasDoc.layerMeta(id)
            compare(meta.sides, 9)
            compare(meta.shape, "star")
            compare(meta.fill, "none")
            compare(canvasDoc.undoText, "図形を編集")
        }

        // Each kind shows only the settings it uses.
        function test_controlsOfEachKind_data() {
            return [
                { tag: "rect", kind: "rect", radius: false, sides: false, note: false },
                { tag: "roundrect", kind: "roundrect", radius: true, sides: false, note: false },
                { tag: "ellipse", kind: "ellipse", radius: false, sides: false, note: false },
                { tag: "polygon", kind: "polygon", radius: false, sides: true, sidesLabel: "角の数", note: false },
                { tag: "star", kind: "star", radius: false, sides: true, sidesLabel: "とがりの数", note: false },
                { tag: "line without a stroke", kind: "line", radius: false, sides: false, note: true },
                { tag: "line with a stroke of width 0", kind: "line", stroke: "#000000", radius: false, sides: false, note: true },
                { tag: "line with a stroke", kind: "line", stroke: "#000000", width: 4, radius: false, sides: false, note: false }
            ]
        }

        function test_controlsOfEachKind(data) {
            dialog.openNew()
            tryCompare(dialog, "opened", true)
            child("shapeKind").currentIndex = kindIndex(data.kind)
            if (data.stroke)
                child("shapeStroke").setText(data.stroke)
            child("shapeStrokeWidth").value = data.width || 0
            compare(child("shapeRadius").visible, data.radius)
            compare(child("shapeSides").visible, data.sides)
            compare(child("shapeSidesLabel").visible, data.sides)
            if (data.sides)
                compare(child("shapeSidesLabel").text, data.sidesLabel)
            compare(child("shapeLineNote").visible, data.note)
            compare(child("shapeLineNote").text, "線は「線」の色と太さで描きます")
        }

        // A shape made from a pen path shows the first kind, but OK after a colour change keeps it
        // a path; picking another kind turns it into that kind.
        function test_pathShapeStaysAPath() {
            verify(canvasDoc.open(String(fixtureFolder) + "/projects/パス図形.kelx"))
            const id = canvasDoc.activeId
            compare(canvasDoc.layerMeta(id).shape, "path")
            notices.clear() // what opening the project said
            dialog.openEdit()
            tryCompare(dialog, "opened", true)
            compare(child("shapeKind").displayText, "四角形")
            child("shapeFill").setText("#00aa00")
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(notices.count, 0)
            let meta = canvasDoc.layerMeta(id)
            compare(meta.shape, "path")
            compare(meta.path.length, 3)
            compare(meta.fill, "#ff00aa00")
            compare(canvasDoc.undoText, "図形を編集")

            dialog.openEdit()
            tryCompare(dialog, "opened", true)
            child("shapeKind").currentIndex = kindIndex("ellipse")
            child("shapeKind").activated(kindIndex("ellipse"))
            dialog.accept()
            tryVerify(() => !dialog.visible)
            meta = canvasDoc.layerMeta(id)
            compare(meta.shape, "ellipse")
            compare(meta.fill, "#ff00aa00")
        }
    }
}

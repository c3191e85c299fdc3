import QtQuick
import QtQuick.Controls
import QtTest
import Mimbrel.Canvas

// The layer style dialog against a real document: loading a stored style, the map its controls
// send, one undo entry per showing, and what Cancel takes back when the user also edits the canvas.
Item {
    id: root
    width: 1000
    height: 800

    CanvasView {
        id: view
        x: 660
        y: 20
        width: 320
        height: 240
        document: canvasDoc
    }

    TestCase {
        id: testCase
        name: "LayerStyleDialog"
        width: 1000
        height: 800
        when: windowShown

        property var dialog: null
        property string photo: ""

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(80, 60, "#808080")
            photo = canvasDoc.activeId
            canvasDoc.setLayer(photo, "name", "<i>写真</i>")
            canvasDoc.breakUndoMerge()
            view.fit()
            view.forceActiveFocus()
            const component = Qt.createComponent("qrc:/qml/LayerStyleDialog.qml")
            compare(component.status, Component.Ready, component.errorString())
            dialog = component.createObject(root)
            verify(dialog !== null)
        }

        function cleanup() {
            if (dialog.visible)
                dialog.reject()
            dialog.destroy()
            dialog = null
            view.tool = "move"
        }

        function section(key) {
            const found = findChild(dialog.contentItem, "style_" + key)
            verify(found !== null, "no section " + key)
            return found
        }

        function control(key, name) {
            const found = findChild(section(key), name)
            verify(found !== null, "no " + name + " in " + key)
            return found
        }

        function show() {
            dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function applied() {
            tryVerify(() => !dialog.applyPending, 2000, "the change was never applied")
        }

        function moveSlider(key, member, steps) {
            const slider = findChild(control(key, "slider_" + member), "slider")
            slider.forceActiveFocus()
            for (let i = 0; i < Math.abs(steps); ++i) {
                keyClick(steps > 0 ? Qt.Key_Right : Qt.Key_Left)
                applied()
            }
        }

        function check(key) {
            mouseClick(control(key, "check"))
            applied()
        }

        function styleOf(id) {
            return canvasDoc.layerMeta(id).style
        }

        function paintStroke() {
            view.tool = "brush"
            view.color = "#ff0000"
            view.brushSize = 30
            view.brushOpacity = 1
            view.hardness = 1
            mouseDrag(view, view.width / 2 - 30, view.height / 2, 60, 0)
            compare(canvasDoc.undoText, "ブラシ")
        }

        function withShadow() {
            verify(canvasDoc.setLayerStyle(photo, { "shadow": { "distance": 20, "angle": -200, "opacity": 0.35 } }))
            canvasDoc.breakUndoMerge()
            return styleOf(photo)
        }

        // ---- showing ----

        function test_layout() {
            show()
            compare(dialog.title, "レイヤースタイル")
            compare(dialog.width, 480)
            verify(!dialog.modal)
            compare(dialog.closePolicy, Popup.CloseOnEscape)
            const info = findChild(dialog.contentItem, "styleInfo")
            compare(info.text, "対象：<i>写真</i>")
            compare(info.textFormat, Text.PlainText)
            // Unchecked sections show only their check box.
            for (const key of ["shadow", "glow", "stroke", "overlay"]) {
                verify(!control(key, "check").checked, key)
                verify(!control(key, "colour").visible, key)
            }
            compare(control("shadow", "check").text, "ドロップシャドウ")
            verify(control("shadow", "check").font.bold)
            check("shadow")
            verify(control("shadow", "colour").visible)
            compare(control("shadow", "colour").title, "ドロップシャドウの色")
            compare(control("shadow", "slider_angle").from, -180)
            compare(control("shadow", "slider_angle").to, 180)
        }

        function test_loadsStoredStyle() {
            const stored = withShadow()
            verify(canvasDoc.setLayerStyle(photo, { "shadow": stored.shadow, "overlay": { "color": "#8000ff00" } }))
            show()
            verify(control("shadow", "check").checked)
            verify(!control("glow", "check").checked)
            verify(control("overlay", "check").checked)
            compare(control("shadow", "slider_distance").value, 20)
            compare(control("shadow", "slider_opacity").value, 35)
            compare(control("overlay", "colour").text(), "#8000ff00")
            compare(control("glow", "colour").text(), "#ffffcc")
            // OK without a change leaves the layer and the history alone.
            const entries = canvasDoc.historyIndex
            const revision = canvasDoc.revision
            dialog.accept()
            compare(canvasDoc.historyIndex, entries)
            compare(canvasDoc.revision, revision)
            // The angle out of the slider's range was sent back as it stood.
            compare(styleOf(photo).shadow.angle, -200)
        }

        function test_controlsSend() {
            show()
            check("glow")
            check("stroke")
            moveSlider("stroke", "size", 3)
            moveSlider("stroke", "opacity", -10)
            compare(dialog.styleMap(), {
                "glow": { "color": "#ffffcc", "size": 10, "opacity": 0.75 },
                "stroke": { "color": "#000000", "size": 7, "opacity": 0.9 }
            })
            compare(styleOf(photo).stroke, { "color": "#ff000000", "size": 7, "opacity": 0.9 })
            // Unchecking removes the effect.
            check("glow")
            verify(styleOf(photo).glow === undefined)
            dialog.accept()
            compare(canvasDoc.undoText, "レイヤースタイルを変更")
        }

        // ---- Cancel ----

        function test_tenMovesThenCancel() {
            const opening = withShadow()
            const entries = canvasDoc.historyIndex
            show()
            moveSlider("shadow", "distance", 10)
            compare(styleOf(photo).shadow.distance, 30)
            compare(canvasDoc.historyIndex, entries + 1)
            dialog.reject()
            compare(styleOf(photo), opening)
            compare(canvasDoc.historyIndex, entries)
        }

        // Painting while the dialog is open, after its moves or between them: Cancel gives the
        // layer its opening style by a direct edit and the stroke stays.
        function test_cancelKeepsStroke_data() {
            return [
                { tag: "stroke after the moves", before: 4, after: 0 },
                { tag: "stroke between the moves", before: 2, after: 3 }
            ]
        }

        function test_cancelKeepsStroke(data) {
            const opening = withShadow()
            show()
            moveSlider("shadow", "distance", data.before)
            paintStroke()
            if (data.after > 0)
                moveSlider("shadow", "distance", data.after)
            compare(styleOf(photo).shadow.distance, 20 + data.before + data.after)
            dialog.reject()
            compare(styleOf(photo), opening)
            verify(canvasDoc.history.some(row => row.done && row.label === "ブラシ"))
        }

        function test_cancelWithoutStyleBefore() {
            show()
            check("overlay")
            verify(styleOf(photo).overlay !== undefined)
            paintStroke()
            dialog.reject()
            verify(styleOf(photo) === undefined)
            compare(canvasDoc.history.filter(row => row.done && row.label === "ブラシ").length, 1)
        }

        function test_escapeCancels() {
            const entries = canvasDoc.historyIndex
            show()
            check("stroke")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            tryCompare(canvasDoc, "historyIndex", entries)
            verify(styleOf(photo) === undefined)
        }

        function test_adjustmentLayerRefused() {
            const id = canvasDoc.addAdjustmentLayer({ "brightness": 5 })
            canvasDoc.activeId = id
            show()
            const entries = canvasDoc.historyIndex
            mouseClick(control("shadow", "check"))
            applied()
            compare(canvasDoc.historyIndex, entries)
            verify(!dialog.edited)
            dialog.reject()
            compare(canvasDoc.historyIndex, entries)
        }
    }
}

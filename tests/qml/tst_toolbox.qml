import QtQuick
import QtQuick.Controls
import QtTest
import Mimbrel.Canvas

// The TestCase item itself is never shown; what it creates lives in this visible root.
Item {
    id: root
    width: 300
    height: 720

    CanvasView {
        id: view
        x: 100
        width: 200
        height: 200
        document: canvasDoc
    }

    TestCase {
        id: testCase
        name: "Toolbox"
        width: 300
        height: 720
        when: windowShown

        property var box: null

        SignalSpy {
            id: colorSpy
            signalName: "colorRequested"
        }

        SignalSpy {
            id: swapSpy
            signalName: "swapRequested"
        }

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(200, 150, "white")
            view.tool = "brush"
            view.color = "black"
            const component = Qt.createComponent("qrc:/qml/Toolbox.qml")
            compare(component.status, Component.Ready, component.errorString())
            box = component.createObject(root, { "view": view, "width": 84, "height": 700 })
            verify(box !== null)
            colorSpy.target = box
            swapSpy.target = box
            colorSpy.clear()
            swapSpy.clear()
            waitForRendering(box)
        }

        function cleanup() {
            if (box)
                box.destroy()
            box = null
        }

        function cell(id) {
            const item = findChild(box, "tool_" + id)
            verify(item !== null, "no button for " + id)
            return item
        }

        function test_clickSetsTool_data() {
            return [
                { tag: "move", tool: "move" }, { tag: "transform", tool: "transform" },
                { tag: "rect-select", tool: "rect-select" }, { tag: "ellipse-select", tool: "ellipse-select" },
                { tag: "lasso", tool: "lasso" }, { tag: "wand", tool: "wand" }, { tag: "crop", tool: "crop" },
                { tag: "eraser", tool: "eraser" }, { tag: "fill", tool: "fill" },
                { tag: "eyedropper", tool: "eyedropper" }, { tag: "text", tool: "text" }, { tag: "pen", tool: "pen" },
                { tag: "gradient", tool: "gradient" }, { tag: "clone", tool: "clone" }, { tag: "heal", tool: "heal" },
                { tag: "dodge", tool: "dodge" }, { tag: "burn", tool: "burn" }, { tag: "sponge", tool: "sponge" },
                { tag: "blur", tool: "blur" }, { tag: "sharpen", tool: "sharpen" }, { tag: "smudge", tool: "smudge" },
                { tag: "liquify", tool: "liquify" }, { tag: "ai", tool: "ai" }, { tag: "ai-lasso", tool: "ai-lasso" },
                { tag: "hand", tool: "hand" }
            ]
        }

        // Clicking a button makes it the view's tool and moves the highlight to it.
        function test_clickSetsTool(data) {
            const button = cell(data.tool)
            verify(button.visible && button.width === 36 && button.height === 34)
            mouseClick(button)
            compare(view.tool, data.tool)
            compare(button.border.width, 1)
            verify(Qt.colorEqual(button.color, Qt.color(data.tool === "ai" ? "#3a2c4d" : "#2a3a3a")), String(button.color))
            verify(Qt.colorEqual(button.border.color, Qt.color(data.tool === "ai" ? "#b6a6ff" : "#8ee2cb")), String(button.border.color))
            // The brush (current before the click) is no longer highlighted.
            compare(cell("brush").border.width, 0)
        }

        // Two columns; each separator fills a whole row, so the tool after it starts a new row on
        // the left even when the row above held a single tool.
        function test_gridRows() {
            const move = cell("move")
            const transform = cell("transform")
            verify(transform.x > move.x)
            compare(transform.y, move.y)
            const crop = cell("crop")
            const brush = cell("brush")
            compare(crop.x, move.x)
            compare(brush.x, move.x)
            compare(brush.y - crop.y, 34 + 3 + 8 + 3)
            compare(cell("eraser").y, brush.y)
            const liquify = cell("liquify")
            const ai = cell("ai")
            verify(liquify.x > move.x) // the 16th tool of its group sits on the right
            compare(ai.x, move.x)
            compare(ai.y - liquify.y, 34 + 3 + 8 + 3)
            compare(cell("hand").x, move.x)
            verify(cell("hand").y > ai.y)
            // Nothing overlaps the swatches below the grid.
            const swatches = findChild(box, "swatches")
            verify(cell("hand").mapToItem(box, 0, 34).y < swatches.mapToItem(box, 0, 0).y)
        }

        function test_swatches() {
            const primary = findChild(box, "primaryColor")
            const second = findChild(box, "secondColor")
            view.color = "#ff8000"
            verify(Qt.colorEqual(primary.color, Qt.color("#ff8000")), String(primary.color))
            verify(Qt.colorEqual(second.color, Qt.color("white")), String(second.color))
            box.secondColor = "#204060"
            verify(Qt.colorEqual(second.color, Qt.color("#204060")), String(second.color))
            mouseClick(primary)
            compare(colorSpy.count, 1)
            compare(swapSpy.count, 0)
            // The swap glyph answers a few pixels outside its own box too.
            const swap = findChild(box, "swapColors")
            mouseClick(swap, swap.width + 3, swap.height / 2)
            compare(swapSpy.count, 1)
            compare(colorSpy.count, 1)
            verify(Qt.colorEqual(view.color, Qt.color("#ff8000")), String(view.color)) // the host does the swap
        }

        function test_quickChips() {
            view.color = "#3366cc"
            mouseClick(findChild(box, "chip_#ffffff"))
            verify(Qt.colorEqual(view.color, Qt.color("#ffffff")), String(view.color))
            mouseClick(findChild(box, "chip_#000000"))
            verify(Qt.colorEqual(view.color, Qt.color("#000000")), String(view.color))
        }

        // The highlight follows the view when the tool changes elsewhere (a shortcut).
        function test_followsView() {
            view.tool = "wand"
            compare(cell("wand").border.width, 1)
            compare(cell("brush").border.width, 0)
            view.tool = "ai-erase" // a tool without a button: nothing is highlighted
            compare(cell("wand").border.width, 0)
        }

        function test_tooltip() {
            const button = cell("gradient")
            mouseMove(button, 10, 10)
            tryVerify(() => button.ToolTip.visible, 2000)
            compare(button.ToolTip.text, "グラデーション (Shift+G)\nドラッグで描画色から背景色へ。Shift で45°ずつ")
            mouseMove(box, 80, 690)
            tryVerify(() => !button.ToolTip.visible, 2000)
        }
    }
}

// Painting through the canvas item with simulated mouse input: a stroke paints and is one undo
// step, the eraser erases, a mask stroke edits the layer mask, an AI-mask stroke tints the canvas.
import QtQuick
import QtTest
import Mimbrel.Canvas 1.0

Item {
    id: root
    width: 480
    height: 360

    CanvasView {
        id: canvas
        anchors.fill: parent
        document: canvasDoc
    }

    TestCase {
        name: "BrushCanvas"
        when: windowShown

        function init() {
            canvasDoc.newDocument(200, 150)
            canvas.fit()
            canvas.editMask = false
            canvas.color = "red"
            canvas.brushSize = 16
            canvas.hardness = 0.8
            canvas.brushOpacity = 1
        }

        function itemPoint(cx, cy) {
            return Qt.point(cx * canvas.zoom + canvas.panOffset.x, cy * canvas.zoom + canvas.panOffset.y)
        }

        // A left-button drag through canvas points.
        function drag(points) {
            var p = itemPoint(points[0][0], points[0][1])
            mousePress(canvas, p.x, p.y, Qt.LeftButton)
            for (var i = 1; i < points.length; ++i) {
                p = itemPoint(points[i][0], points[i][1])
                mouseMove(canvas, p.x, p.y, -1, Qt.LeftButton)
            }
            mouseRelease(canvas, p.x, p.y, Qt.LeftButton)
        }

        // The colour the canvas item shows at the centre of a canvas pixel.
        function shown(cx, cy) {
            var p = itemPoint(cx + 0.5, cy + 0.5)
            return grabImage(canvas).pixel(Math.floor(p.x), Math.floor(p.y))
        }

        function isColor(c, r, g, b) {
            return Math.abs(c.r - r) < 0.02 && Math.abs(c.g - g) < 0.02 && Math.abs(c.b - b) < 0.02
        }

        function test_strokePaintsAndIsOneUndoStep() {
            canvas.tool = "brush"
            verify(canvas.zoom > 1)
            verify(isColor(shown(100, 75), 1, 1, 1))
            drag([[40, 75], [70, 75], [100, 75], [130, 75], [160, 75]])
            compare(canvasDoc.historyIndex, 1)
            compare(canvasDoc.undoText, "ブラシ")
            tryVerify(function() { return isColor(shown(100, 75), 1, 0, 0) })
            verify(isColor(shown(100, 30), 1, 1, 1))

            canvasDoc.undo()
            tryVerify(function() { return isColor(shown(100, 75), 1, 1, 1) })
            compare(canvasDoc.canUndo, false)
            canvasDoc.redo()
            tryVerify(function() { return isColor(shown(100, 75), 1, 0, 0) })
            compare(canvasDoc.historyIndex, 1)
        }

        function test_eraserErases() {
            var id = canvasDoc.addLayer("青", "blue")
            verify(id !== "")
            tryVerify(function() { return isColor(shown(100, 75), 0, 0, 1) })
            canvas.tool = "eraser"
            drag([[60, 75], [140, 75]])
            compare(canvasDoc.undoText, "消しゴム")
            // The erased blue shows the white background again; the rest stays blue.
            tryVerify(function() { return isColor(shown(100, 75), 1, 1, 1) })
            verify(isColor(shown(100, 30), 0, 0, 1))
        }

        function test_maskStrokeEditsTheMask() {
            var id = canvasDoc.addLayer("青", "blue")
            verify(canvasDoc.addMask(id, false))
            canvas.tool = "brush"
            canvas.editMask = true
            canvas.color = "black"
            drag([[60, 75], [140, 75]])
            compare(canvasDoc.undoText, "マスクを編集")
            // Black in the mask hides the layer there; its pixels are untouched.
            tryVerify(function() { return isColor(shown(100, 75), 1, 1, 1) })
            verify(isColor(shown(100, 30), 0, 0, 1))
            canvasDoc.undo()
            tryVerify(function() { return isColor(shown(100, 75), 0, 0, 1) })
        }

        function test_aiMaskStrokeTints() {
            canvas.tool = "ai"
            compare(canvasDoc.hasAiMask, false)
            drag([[60, 75], [140, 75]])
            compare(canvasDoc.hasAiMask, true)
            compare(canvasDoc.undoText, "AIで消す範囲を塗る")
            // The marked area is tinted toward red; elsewhere the white shows as it is.
            tryVerify(function() {
                var c = shown(100, 75)
                return c.r > 0.9 && c.g < 0.9 && c.b < 0.9
            })
            verify(isColor(shown(100, 30), 1, 1, 1))
        }
    }
}

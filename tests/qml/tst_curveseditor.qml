import QtQuick
import QtTest

// The tone-curve editor under the mouse: adding, dragging and removing points.
Item {
    id: root
    width: 400
    height: 400

    TestCase {
        id: testCase
        name: "CurvesEditor"
        width: 400
        height: 400
        when: windowShown

        property var editor: null

        function init() {
            failOnWarning(/.*/)
            const component = Qt.createComponent("qrc:/qml/CurvesEditor.qml")
            compare(component.status, Component.Ready, component.errorString())
            editor = component.createObject(root, { "x": 90, "y": 90, "width": 220, "height": 220 })
            verify(editor !== null)
            edits.clear()
            edits.target = editor
            waitForRendering(editor)
        }

        function cleanup() {
            edits.target = null
            editor.destroy()
            editor = null
        }

        SignalSpy {
            id: edits
            signalName: "edited"
        }

        // Editor pixels of a curve point (y up).
        function px(x) { return x * editor.width }
        function py(y) { return (1 - y) * editor.height }

        function test_startsAsIdentity() {
            compare(editor.points, [[0, 0], [1, 1]])
            compare(editor.implicitWidth, 220)
            compare(editor.implicitHeight, 220)
        }

        function test_clickAddsPoint() {
            mouseClick(editor, px(0.5), py(0.7))
            compare(editor.points, [[0, 0], [0.5, 0.7], [1, 1]])
            compare(edits.count, 1)
        }

        // Coordinates keep three decimals, for added and for dragged points.
        function test_coordinatesRound() {
            mouseClick(editor, 37, 51) // 0.16818..., 0.76818...
            compare(editor.points, [[0, 0], [0.168, 0.768], [1, 1]])
            mousePress(editor, 37, 51)
            mouseMove(editor, 45, 60)
            mouseMove(editor, 59, 73) // 0.26818..., 0.66818...
            mouseRelease(editor, 59, 73)
            compare(editor.points, [[0, 0], [0.268, 0.668], [1, 1]])
        }

        function test_refusals_data() {
            const sixteen = []
            for (let i = 0; i < 16; ++i)
                sixteen.push([i / 15, i / 15])
            return [
                { tag: "a seventeenth point", points: sixteen, at: [0.5, 0.9] },
                { tag: "within 0.02 of the left neighbour", points: [[0, 0], [0.5, 0.5], [1, 1]], at: [0.515, 0.1] },
                { tag: "within 0.02 of the right neighbour", points: [[0, 0], [0.5, 0.5], [1, 1]], at: [0.485, 0.9] },
                { tag: "within 0.02 of an end point", points: [[0, 0], [1, 1]], at: [0.985, 0.2] }
            ]
        }

        // The click lands in free space (more than 10 pixels from every point) and adds nothing.
        function test_refusals(data) {
            editor.points = data.points
            const x = px(data.at[0]), y = py(data.at[1])
            compare(editor.pointAt(x, y), -1)
            mouseClick(editor, x, y)
            compare(editor.points, data.points)
            compare(edits.count, 0)
        }

        // A point is hit within 10 pixels; further away a new point is made.
        function test_hitDistance_data() {
            return [
                { tag: "9 pixels off drags the point", dx: 9, added: false },
                { tag: "10 pixels off drags the point", dx: 10, added: false },
                { tag: "12 pixels off adds a point", dx: 12, added: true }
            ]
        }

        function test_hitDistance(data) {
            editor.points = [[0, 0], [0.5, 0.5], [1, 1]]
            const x = px(0.5) + data.dx, y = py(0.5)
            mousePress(editor, x, y)
            mouseMove(editor, x, y - 10)
            mouseMove(editor, x, y - 22)
            mouseRelease(editor, x, y - 22)
            compare(editor.points.length, data.added ? 4 : 3)
            // The dragged point follows the pointer: 0.6 high.
            const dragged = editor.points[data.added ? 2 : 1]
            compare(dragged[1], 0.6)
            if (data.added)
                compare(editor.points[1], [0.5, 0.5])
        }

        // Pressed a little inside the editor: the end points sit on its edges.
        function test_endPointsMoveOnlyUpAndDown_data() {
            return [
                { tag: "first", index: 0, from: [2, 218], to: [66, 165], expected: [0, 0.25] },
                { tag: "last", index: 1, from: [218, 2], to: [132, 44], expected: [1, 0.8] }
            ]
        }

        function test_endPointsMoveOnlyUpAndDown(data) {
            mousePress(editor, data.from[0], data.from[1])
            mouseMove(editor, (data.from[0] + data.to[0]) / 2, (data.from[1] + data.to[1]) / 2)
            mouseMove(editor, data.to[0], data.to[1])
            mouseRelease(editor, data.to[0], data.to[1])
            compare(editor.points.length, 2)
            compare(editor.points[data.index], data.expected)
            verify(edits.count > 0)
        }

        function test_innerPointsKeepTheirGap_data() {
            return [
                { tag: "past the left neighbour", to: 0.1, expected: 0.31 },
                { tag: "past the right neighbour", to: 0.95, expected: 0.69 },
                { tag: "between", to: 0.45, expected: 0.45 }
            ]
        }

        function test_innerPointsKeepTheirGap(data) {
            editor.points = [[0, 0], [0.3, 0.3], [0.5, 0.5], [0.7, 0.7], [1, 1]]
            mousePress(editor, px(0.5), py(0.5))
            mouseMove(editor, px(0.5 + (data.to - 0.5) / 2), py(0.5))
            mouseMove(editor, px(data.to), py(0.5))
            mouseRelease(editor, px(data.to), py(0.5))
            compare(editor.points.length, 5)
            compare(editor.points[2], [data.expected, 0.5])
        }

        function test_rightClick_data() {
            return [
                { tag: "an inner point goes", at: [0.5, 0.6], expected: [[0, 0], [1, 1]], edits: 1 },
                { tag: "the first point stays", at: [0.01, 0.01], expected: [[0, 0], [0.5, 0.6], [1, 1]], edits: 0 },
                { tag: "the last point stays", at: [0.99, 0.99], expected: [[0, 0], [0.5, 0.6], [1, 1]], edits: 0 },
                { tag: "empty space adds nothing", at: [0.25, 0.8], expected: [[0, 0], [0.5, 0.6], [1, 1]], edits: 0 }
            ]
        }

        function test_rightClick(data) {
            editor.points = [[0, 0], [0.5, 0.6], [1, 1]]
            mouseClick(editor, px(data.at[0]), py(data.at[1]), Qt.RightButton)
            compare(editor.points, data.expected)
            compare(edits.count, data.edits)
        }

        function test_dragOutside_data() {
            return [
                { tag: "more than 20 above removes", y: -21, removed: true, outside: [0.5, 1] },
                { tag: "more than 20 below removes", y: 241, removed: true, outside: [0.5, 0] },
                { tag: "15 above stays at the top", y: -15, removed: false, outside: [0.5, 1] },
                { tag: "15 below stays at the bottom", y: 235, removed: false, outside: [0.5, 0] }
            ]
        }

        function test_dragOutside(data) {
            editor.points = [[0, 0], [0.5, 0.6], [1, 1]]
            mousePress(editor, px(0.5), py(0.6))
            mouseMove(editor, px(0.5), (py(0.6) + data.y) / 2)
            mouseMove(editor, px(0.5), data.y)
            if (data.removed)
                compare(editor.points, [[0, 0], [1, 1]])
            else
                compare(editor.points[1], data.outside)
            // Once removed, moving back does not bring it back.
            mouseMove(editor, px(0.5), py(0.5))
            mouseRelease(editor, px(0.5), py(0.5))
            compare(editor.points, data.removed ? [[0, 0], [1, 1]] : [[0, 0], [0.5, 0.5], [1, 1]])
        }

        // The end points are never dragged away.
        function test_endPointStaysWhenDraggedOut() {
            mousePress(editor, 218, 4)
            mouseMove(editor, 218, -30)
            mouseMove(editor, 218, -40)
            mouseRelease(editor, 218, -40)
            compare(editor.points, [[0, 0], [1, 1]])
        }

        function test_reset() {
            mouseClick(editor, px(0.3), py(0.6))
            mouseClick(editor, px(0.7), py(0.9))
            compare(editor.points.length, 4)
            editor.reset()
            compare(editor.points, [[0, 0], [1, 1]])
        }

        // The drawing follows the channel colour and the points.
        function test_drawsTheCurve() {
            editor.curveColor = "#ff6b6b"
            editor.points = [[0, 0], [0.5, 0.8], [1, 1]]
            waitForRendering(editor)
            const image = grabImage(editor)
            // The curve passes through (0.5, 0.8): the dot there is drawn in the channel colour.
            const dot = image.pixel(px(0.5), py(0.8))
            verify(Qt.colorEqual(dot, "#ff6b6b"), String(dot))
            // Below the curve at x 0.5, on the identity diagonal, the diagonal's own colour shows.
            verify(!Qt.colorEqual(image.pixel(px(0.5) + 1, py(0.5)), "#ff6b6b"))
        }
    }
}

import QtQuick
import "adjustments.mjs" as Adjust

// A tone curve drawn over a 4 × 4 grid and edited with the pointer: a left click on empty space
// adds a point there and drags it, a left press on a point drags it, a right click removes an inner
// point, and dragging an inner point more than 20 pixels above or below the editor removes it too.
// The end points only move up and down; inner points keep 0.01 from their neighbours in x; every
// coordinate is rounded to three decimals. `points` is a list of [x, y] pairs in 0..1 with x
// increasing, y up; `edited` follows every change the pointer makes (never a change from outside).
Item {
    id: editor

    property var points: Adjust.identityCurve()
    property color curveColor: "#e8eef8"
    // The index of the point being dragged, -1 when none.
    readonly property int dragged: mouse.dragIndex

    signal edited()

    // Hit distance of a point, in pixels.
    readonly property real hitRadius: 10
    readonly property real minimumGap: 0.02
    readonly property real dragGap: 0.01
    readonly property real removeDistance: 20

    function reset() {
        points = Adjust.identityCurve()
    }

    function round3(value) {
        return Math.round(value * 1000) / 1000
    }

    function clamp01(value) {
        return Math.min(1, Math.max(0, value))
    }

    function toPixel(point) {
        return Qt.point(point[0] * width, (1 - point[1]) * height)
    }

    // The nearest point within the hit distance of (x, y), or -1.
    function pointAt(x, y) {
        let best = -1
        let bestDistance = hitRadius
        for (let i = 0; i < points.length; ++i) {
            const p = toPixel(points[i])
            const distance = Math.hypot(p.x - x, p.y - y)
            if (distance <= bestDistance) {
                best = i
                bestDistance = distance
            }
        }
        return best
    }

    // Adds a point at (x, y) when there is room: fewer than 16 points and at least 0.02 from both
    // neighbours in x. Returns its index, or -1.
    function addPoint(x, y) {
        if (points.length >= Adjust.maxCurvePoints)
            return -1
        const px = round3(clamp01(x / width))
        const py = round3(clamp01(1 - y / height))
        let index = points.findIndex(p => p[0] > px)
        if (index <= 0)
            return -1 // not between the end points
        if (px - points[index - 1][0] < minimumGap || points[index][0] - px < minimumGap)
            return -1
        const next = points.slice()
        next.splice(index, 0, [px, py])
        points = next
        edited()
        return index
    }

    function removePoint(index) {
        if (index <= 0 || index >= points.length - 1)
            return false
        const next = points.slice()
        next.splice(index, 1)
        points = next
        edited()
        return true
    }

    // Moves a point to the pointer at (x, y).
    function movePoint(index, x, y) {
        const last = points.length - 1
        let px = points[index][0]
        if (index > 0 && index < last) {
            const low = Math.ceil((points[index - 1][0] + dragGap) * 1000 - 1e-6) / 1000
            const high = Math.floor((points[index + 1][0] - dragGap) * 1000 + 1e-6) / 1000
            if (low <= high)
                px = Math.min(high, Math.max(low, round3(clamp01(x / width))))
        }
        const py = round3(clamp01(1 - y / height))
        if (px === points[index][0] && py === points[index][1])
            return
        const next = points.slice()
        next[index] = [px, py]
        points = next
        edited()
    }

    implicitWidth: 220
    implicitHeight: 220

    onPointsChanged: plot.requestPaint()
    onCurveColorChanged: plot.requestPaint()
    onWidthChanged: plot.requestPaint()
    onHeightChanged: plot.requestPaint()

    Canvas {
        id: plot
        objectName: "curvePlot"
        anchors.fill: parent

        onPaint: {
            const ctx = getContext("2d")
            const w = width, h = height
            ctx.reset()
            ctx.fillStyle = "#0d1119"
            ctx.fillRect(0, 0, w, h)

            ctx.lineWidth = 1
            ctx.strokeStyle = "#262e3f"
            ctx.beginPath()
            for (let i = 1; i < 4; ++i) {
                const gx = Math.round(w * i / 4) + 0.5, gy = Math.round(h * i / 4) + 0.5
                ctx.moveTo(gx, 0)
                ctx.lineTo(gx, h)
                ctx.moveTo(0, gy)
                ctx.lineTo(w, gy)
            }
            ctx.stroke()
            ctx.strokeStyle = "#394356"
            ctx.strokeRect(0.5, 0.5, w - 1, h - 1)

            ctx.strokeStyle = "#3a4458"
            ctx.beginPath()
            ctx.moveTo(0, h)
            ctx.lineTo(w, 0)
            ctx.stroke()

            const points = editor.points
            ctx.strokeStyle = editor.curveColor
            ctx.lineWidth = 2
            ctx.beginPath()
            for (let px = 0; px <= w; px += 2) {
                const value = editor.clamp01(Adjust.curveValue(points, px / w))
                const py = (1 - value) * h
                if (px === 0)
                    ctx.moveTo(px, py)
                else
                    ctx.lineTo(px, py)
            }
            ctx.stroke()

            ctx.fillStyle = editor.curveColor
            for (let i = 0; i < points.length; ++i) {
                const p = editor.toPixel(points[i])
                ctx.beginPath()
                ctx.arc(p.x, p.y, 4, 0, 2 * Math.PI)
                ctx.fill()
            }
        }
    }

    MouseArea {
        id: mouse
        objectName: "curveMouse"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        preventStealing: true

        property int dragIndex: -1

        onPressed: event => {
            const hit = editor.pointAt(event.x, event.y)
            if (event.button === Qt.RightButton) {
                editor.removePoint(hit)
                return
            }
            dragIndex = hit >= 0 ? hit : editor.addPoint(event.x, event.y)
        }
        onPositionChanged: event => {
            if (dragIndex < 0)
                return
            const inner = dragIndex > 0 && dragIndex < editor.points.length - 1
            if (inner && (event.y < -editor.removeDistance || event.y > editor.height + editor.removeDistance)) {
                editor.removePoint(dragIndex)
                dragIndex = -1
                return
            }
            editor.movePoint(dragIndex, event.x, event.y)
        }
        onReleased: dragIndex = -1
        onCanceled: dragIndex = -1
    }
}

import QtQuick

// The pixel scale along one edge of the canvas view, in canvas pixels. Guides are dragged out of
// it: the top ruler makes horizontal guides (a y position), the left ruler vertical ones (an x
// position). The host decides what a drop means.
Item {
    id: ruler
    required property var view
    property bool vertical: false
    signal guideDragging(bool vertical, real position)
    signal guideDropped(bool vertical, real position)
    // The pointer grab was taken away before the release: no drop follows.
    signal guideCanceled()

    readonly property real zoomLevel: view ? view.zoom : 1
    readonly property real origin: view ? (vertical ? view.panOffset.y : view.panOffset.x) : 0
    // Canvas pixels between two labelled ticks: 1, 2 or 5 times a power of ten, about 50 item
    // pixels at the current zoom.
    readonly property real step: {
        const raw = 50 / Math.max(0.0001, zoomLevel)
        const power = Math.pow(10, Math.floor(Math.log10(raw)))
        const m = raw / power
        return power * (m < 1.5 ? 1 : (m < 3.5 ? 2 : (m < 7.5 ? 5 : 10)))
    }

    onZoomLevelChanged: scale.requestPaint()
    onOriginChanged: scale.requestPaint()
    onWidthChanged: scale.requestPaint()
    onHeightChanged: scale.requestPaint()

    // The ticks that fall on the ruler, from the first one at or before its start: each with its
    // item position `at` (on the pixel centre), its canvas `value` and whether it is a labelled one.
    function ticks() {
        const z = Math.max(0.0001, zoomLevel)
        const length = vertical ? height : width
        const minor = step / 5
        const first = Math.floor(-origin / z / step) * step
        const result = []
        // Counting minor steps keeps the values free of the error a running sum would gather.
        for (let i = 0; ; ++i) {
            const v = first + i * minor
            const at = Math.round(origin + v * z) + 0.5
            if (at > length)
                break
            const ratio = v / step
            result.push({ "at": at, "value": v, "major": Math.abs(ratio - Math.round(ratio)) < 1e-6 })
        }
        return result
    }

    // Canvas position of a pointer on the ruler, across the ruler's length.
    function canvasPosition(mouse) {
        const point = ruler.mapToItem(ruler.view, mouse.x, mouse.y)
        const z = Math.max(0.0001, ruler.zoomLevel)
        return Math.round(ruler.vertical ? (point.x - ruler.view.panOffset.x) / z
                                         : (point.y - ruler.view.panOffset.y) / z)
    }

    Canvas {
        id: scale
        objectName: "rulerScale"
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const depth = ruler.vertical ? width : height
            ctx.fillStyle = "#151a25"
            ctx.fillRect(0, 0, width, height)
            // The edge that touches the canvas.
            ctx.fillStyle = "#2b3243"
            if (ruler.vertical)
                ctx.fillRect(width - 1, 0, 1, height)
            else
                ctx.fillRect(0, height - 1, width, 1)
            ctx.strokeStyle = "#4b566c"
            ctx.fillStyle = "#8a97ad"
            ctx.font = "9px sans-serif"
            ctx.lineWidth = 1
            const marks = ruler.ticks()
            // Ticks grow from the side that touches the canvas.
            ctx.beginPath()
            for (const mark of marks) {
                const tick = mark.major ? depth : depth / 3
                if (ruler.vertical) {
                    ctx.moveTo(depth - tick, mark.at)
                    ctx.lineTo(depth, mark.at)
                } else {
                    ctx.moveTo(mark.at, depth - tick)
                    ctx.lineTo(mark.at, depth)
                }
            }
            ctx.stroke()
            for (const mark of marks) {
                if (!mark.major)
                    continue
                const label = String(Math.round(mark.value))
                if (ruler.vertical) {
                    // Read from the bottom up, ending just past the tick so that it never
                    // crosses it.
                    ctx.save()
                    ctx.translate(9, mark.at + 2)
                    ctx.rotate(-Math.PI / 2)
                    ctx.textAlign = "right"
                    ctx.fillText(label, 0, 0)
                    ctx.restore()
                } else {
                    ctx.fillText(label, mark.at + 2, 9)
                }
            }
        }
    }

    MouseArea {
        // Only a drag brings a guide out; a click on the scale adds none.
        property bool dragged: false
        anchors.fill: parent
        preventStealing: true
        cursorShape: ruler.vertical ? Qt.SplitHCursor : Qt.SplitVCursor
        onPressed: dragged = false
        onPositionChanged: mouse => {
            if (!pressed)
                return
            dragged = true
            ruler.guideDragging(ruler.vertical, ruler.canvasPosition(mouse))
        }
        onReleased: mouse => {
            if (dragged)
                ruler.guideDropped(ruler.vertical, ruler.canvasPosition(mouse))
            dragged = false
        }
        onCanceled: {
            if (dragged)
                ruler.guideCanceled()
            dragged = false
        }
    }
}

import QtQuick
import QtTest
import Mimbrel.Canvas

// The rulers beside a real canvas view: their step at each zoom, ticks and labels on multiples of
// the step (also at the extreme zooms), what they paint, and the guide positions they report.
Item {
    id: root
    width: 660
    height: 460

    CanvasView {
        id: view
        x: 18
        y: 18
        width: 600
        height: 400
        document: canvasDoc
    }

    SignalSpy {
        id: dragging
        signalName: "guideDragging"
    }

    SignalSpy {
        id: dropped
        signalName: "guideDropped"
    }

    TestCase {
        id: testCase
        name: "Ruler"
        width: 660
        height: 460
        when: windowShown

        property var topRuler: null
        property var leftRuler: null

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(1000, 800, "white")
            view.fit()
            const component = Qt.createComponent("qrc:/qml/Ruler.qml")
            compare(component.status, Component.Ready, component.errorString())
            topRuler = component.createObject(root, { "view": view, "x": 18, "width": 600, "height": 18 })
            leftRuler = component.createObject(root, { "view": view, "vertical": true, "y": 18, "width": 18,
                                                       "height": 400 })
            verify(topRuler !== null && leftRuler !== null)
            dragging.clear()
            dropped.clear()
        }

        function cleanup() {
            for (const ruler of [topRuler, leftRuler]) {
                if (ruler)
                    ruler.destroy()
            }
            topRuler = null
            leftRuler = null
            wait(0)
        }

        function test_step_data() {
            return [
                { tag: "zoom 1", zoom: 1, step: 50 },
                { tag: "zoom 2", zoom: 2, step: 20 },
                { tag: "zoom 32", zoom: 32, step: 2 },
                { tag: "zoom 0.25", zoom: 0.25, step: 200 },
                { tag: "zoom 0.01", zoom: 0.01, step: 5000 },
                { tag: "zoom 0.5", zoom: 0.5, step: 100 },
                { tag: "zoom 3", zoom: 3, step: 20 },
                { tag: "zoom 0.03", zoom: 0.03, step: 2000 },
                { tag: "zoom 7", zoom: 7, step: 5 },
                { tag: "zoom 6.5", zoom: 6.5, step: 10 }
            ]
        }

        function test_step(data) {
            view.setZoom(data.zoom)
            fuzzyCompare(view.zoom, data.zoom, 1e-12)
            for (const ruler of [topRuler, leftRuler])
                fuzzyCompare(ruler.step, data.step, data.step * 1e-12)
        }

        function test_labels_data() {
            const rows = []
            for (const zoom of [0.01, 0.25, 1, 2, 32]) {
                // The canvas origin before, on and past the rulers' start, and a fractional centre.
                for (const centre of [[0, 0], [333.3, 271.7], [1000, 800]])
                    rows.push({ tag: "zoom " + zoom + " at " + centre, zoom: zoom, centre: centre })
            }
            return rows
        }

        function test_labels(data) {
            view.setZoom(data.zoom)
            view.centerOn(data.centre[0], data.centre[1])
            for (const ruler of [topRuler, leftRuler]) {
                const z = view.zoom
                const step = ruler.step
                const origin = ruler.vertical ? view.panOffset.y : view.panOffset.x
                const length = ruler.vertical ? ruler.height : ruler.width
                const marks = ruler.ticks()
                const name = (ruler.vertical ? "left" : "top") + " ruler: "
                // Major ticks stand about 50 item pixels apart.
                verify(step * z > 28 && step * z <= 72, name + step * z)
                verify(marks.length > 5, name + marks.length)
                // From the first tick at or before the start up to the end of the ruler.
                verify(marks[0].at <= 0.5, name + marks[0].at)
                verify(marks[marks.length - 1].at <= length)
                verify(Math.round(origin + (marks[marks.length - 1].value + step / 5) * z) + 0.5 > length)
                let majors = 0
                for (let i = 0; i < marks.length; ++i) {
                    const mark = marks[i]
                    compare(mark.at, Math.round(origin + mark.value * z) + 0.5, name + "tick " + i)
                    if (i > 0)
                        fuzzyCompare(mark.value - marks[i - 1].value, step / 5, step * 1e-9)
                    const k = Math.round(mark.value / step)
                    const onMultiple = Math.abs(mark.value - k * step) < step * 1e-9
                    compare(mark.major, onMultiple, name + mark.value)
                    if (mark.major) {
                        ++majors
                        // The label, a whole number, is that multiple of the step.
                        compare(Math.round(mark.value), k * step, name + mark.value)
                    }
                }
                // Every fifth tick carries a label.
                const firstMajor = marks.findIndex(mark => mark.major)
                verify(firstMajor >= 0 && firstMajor < 5)
                for (let i = 0; i < marks.length; ++i)
                    compare(marks[i].major, (i - firstMajor) % 5 === 0, name + "tick " + i)
                verify(majors >= Math.floor(length / (step * z)), name + majors)
            }
        }

        function sameColour(pixel, expected) {
            const e = Qt.color(expected)
            return Math.abs(pixel.r - e.r) < 0.02 && Math.abs(pixel.g - e.g) < 0.02 && Math.abs(pixel.b - e.b) < 0.02
        }

        // Brightest red component within a rectangle of a grabbed image.
        function brightest(image, x0, y0, x1, y1) {
            let best = 0
            for (let y = Math.max(0, y0); y < y1; ++y)
                for (let x = Math.max(0, x0); x < x1; ++x)
                    best = Math.max(best, image.pixel(x, y).r)
            return best
        }

        function test_painting_data() {
            return [
                { tag: "top ruler", vertical: false },
                { tag: "left ruler", vertical: true }
            ]
        }

        // Long ticks with their labels beside them, short ticks between, the line along the canvas.
        function test_painting(data) {
            view.setZoom(1)
            view.centerOn(500, 400)
            const ruler = data.vertical ? leftRuler : topRuler
            const marks = ruler.ticks()
            const index = marks.findIndex(mark => mark.major && mark.at > 20)
            verify(index >= 0)
            const major = Math.floor(marks[index].at)
            const minor = Math.floor(marks[index + 1].at)
            // Pixel (along, across) of an image of the ruler: along its length, across its depth.
            const pixel = (image, along, across) => data.vertical ? image.pixel(across, along)
                                                                  : image.pixel(along, across)
            // The scale is painted on a later frame than the one that moved the view.
            let image = null
            tryVerify(() => {
                image = grabImage(ruler)
                return sameColour(pixel(image, major, 2), "#4b566c") && sameColour(pixel(image, minor, 15), "#4b566c")
            }, 5000, "no ticks at " + major + " and " + minor)
            const at = (along, across) => pixel(image, along, across)
            verify(sameColour(at(minor, 11), "#151a25"), "short tick reaches too far " + at(minor, 11))
            verify(sameColour(at(minor + 3, 17), "#2b3243"), "edge line " + at(minor + 3, 17))
            // The label: brighter pixels just past the long tick, none just before it.
            const label = data.vertical ? brightest(image, 0, major + 2, 11, major + 14)
                                        : brightest(image, major + 2, 0, major + 14, 11)
            verify(label > 0.25, "no label " + label)
            const before = data.vertical ? brightest(image, 0, major - 8, 11, major)
                                         : brightest(image, major - 8, 0, major, 11)
            verify(before < 0.15, "label before its tick " + before)
        }

        function test_guidePositions_data() {
            return [
                { tag: "top ruler at the canvas height", vertical: false, to: 800 },
                { tag: "top ruler below the canvas", vertical: false, to: 802 },
                { tag: "top ruler above the canvas", vertical: false, to: -4 },
                { tag: "left ruler at the canvas width", vertical: true, to: 1000 },
                { tag: "left ruler inside", vertical: true, to: 250 }
            ]
        }

        // A drag reports canvas positions across the ruler up to the drop. At zoom 0.5 with the
        // canvas centred the view's top edge is canvas y 0 and its left edge canvas x -100.
        function test_guidePositions(data) {
            view.setZoom(0.5)
            view.centerOn(500, 400)
            const ruler = data.vertical ? leftRuler : topRuler
            dragging.target = ruler
            dropped.target = ruler
            const along = data.vertical ? view.panOffset.x : view.panOffset.y
            const inView = data.to * view.zoom + along
            const point = data.vertical ? view.mapToItem(ruler, inView, 100) : view.mapToItem(ruler, 100, inView)
            mousePress(ruler, 9, 9)
            mouseMove(ruler, point.x, point.y)
            compare(dragging.count, 1)
            compare(dragging.signalArguments[0][0], data.vertical)
            compare(dragging.signalArguments[0][1], data.to)
            compare(dropped.count, 0)
            mouseRelease(ruler, point.x, point.y)
            compare(dropped.count, 1)
            compare(dropped.signalArguments[0][0], data.vertical)
            compare(dropped.signalArguments[0][1], data.to)
        }

        // A click without a drag reports nothing.
        function test_clickReportsNothing() {
            dragging.target = topRuler
            dropped.target = topRuler
            mouseClick(topRuler, 100, 9)
            compare(dragging.count, 0)
            compare(dropped.count, 0)
        }
    }
}

import QtQuick
import QtTest

// The TestCase item itself is never shown; what it creates lives in this visible root.
Item {
    id: root
    width: 320
    height: 400

    TestCase {
        id: testCase
        name: "HistoryPanel"
        width: 320
        height: 400
        when: windowShown

        property var panel: null

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(200, 100, "white")
            canvasDoc.addLayer("一")
            canvasDoc.addLayer("二")
            canvasDoc.addLayer("三")
            canvasDoc.undo()
            const component = Qt.createComponent("qrc:/qml/HistoryPanel.qml")
            compare(component.status, Component.Ready, component.errorString())
            panel = component.createObject(root, { "width": 310, "height": 380 })
            waitForRendering(panel)
        }

        function cleanup() {
            panel.destroy()
            panel = null
        }

        function row(index) {
            return findChild(panel, "historyRow" + index)
        }

        function test_rows() {
            const list = findChild(panel, "historyList")
            compare(list.count, 4)
            compare(findChild(row(0), "historyLabel").text, "保持している最初の状態")
            compare(findChild(row(1), "historyLabel").text, "レイヤーを追加")
            // Row 2 is the current state; the undone edit below it is grey and italic.
            compare(canvasDoc.historyIndex, 2)
            compare(String(row(2).border.color), "#6f86c4")
            compare(String(row(1).border.color), "#00000000")
            const undone = findChild(row(3), "historyLabel")
            compare(String(undone.color), "#5d6880")
            verify(undone.font.italic)
            compare(String(findChild(row(1), "historyLabel").color), "#dfe6f3")
            verify(!findChild(row(1), "historyLabel").font.italic)
        }

        function test_tapJumps() {
            mouseClick(row(0))
            compare(canvasDoc.historyIndex, 0)
            compare(canvasDoc.layerCount, 1)
            tryCompare(findChild(row(1), "historyLabel"), "color", "#5d6880")
            // The rows below the current one redo up to the tapped edit.
            mouseClick(row(3))
            compare(canvasDoc.historyIndex, 3)
            compare(canvasDoc.layerCount, 4)
            verify(!findChild(row(3), "historyLabel").font.italic)
            // A new edit drops the grey rows.
            mouseClick(row(1))
            canvasDoc.addLayer("別")
            compare(findChild(panel, "historyList").count, 3)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtTest

// The TestCase item itself is never shown; what it creates lives in this visible root.
Item {
    id: root
    width: 600
    height: 500

    TestCase {
        id: testCase
        name: "ResizeDialog"
        width: 600
        height: 500
        when: windowShown

        property var dialog: null

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(300, 200, "white")
            const component = Qt.createComponent("qrc:/qml/ResizeDialog.qml")
            compare(component.status, Component.Ready, component.errorString())
            dialog = component.createObject(root)
            dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function cleanup() {
            dialog.close()
            dialog.destroy()
            dialog = null
        }

        function anchorSquare(name) {
            const grid = findChild(dialog, "resizeAnchorGrid")
            for (let i = 0; i < grid.children.length; ++i)
                if (grid.children[i].objectName === "resizeAnchor-" + name)
                    return grid.children[i]
            return null
        }

        function replaceText(box, text) {
            box.forceActiveFocus()
            box.contentItem.selectAll()
            for (const c of text)
                keyClick(c)
        }

        function test_opensWithCanvasSize() {
            compare(dialog.title, "画像サイズ・キャンバスサイズ")
            compare(dialog.width, 440)
            compare(findChild(dialog, "resizeWidth").value, 300)
            compare(findChild(dialog, "resizeHeight").value, 200)
            verify(findChild(dialog, "resizeScaleMode").checked)
            verify(findChild(dialog, "resizeKeepRatio").visible)
            verify(!findChild(dialog, "resizeAnchorRow").visible)
        }

        function test_keepRatio() {
            const width = findChild(dialog, "resizeWidth")
            const height = findChild(dialog, "resizeHeight")
            replaceText(width, "451")
            keyClick(Qt.Key_Tab)
            compare(width.value, 451)
            compare(height.value, 301) // 451 / 1.5 = 300.67
            height.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(height.value, 300)
            compare(width.value, 450)
            findChild(dialog, "resizeKeepRatio").checked = false
            keyClick(Qt.Key_Down)
            compare(height.value, 299)
            compare(width.value, 450)
        }

        function test_enterScalesImage() {
            replaceText(findChild(dialog, "resizeWidth"), "150")
            keyClick(Qt.Key_Return) // the typed value counts without leaving the box
            tryCompare(dialog, "visible", false)
            compare(canvasDoc.width, 150)
            compare(canvasDoc.height, 100)
            compare(canvasDoc.undoText, "画像サイズを変更")
        }

        function test_canvasModeUsesAnchor() {
            canvasDoc.addLayer("上")
            const layerX = canvasDoc.active.x
            mouseClick(findChild(dialog, "resizeCanvasMode"))
            verify(!findChild(dialog, "resizeKeepRatio").visible)
            verify(findChild(dialog, "resizeAnchorRow").visible)
            compare(dialog.anchor, "center")
            const anchor = anchorSquare("bottom-right")
            mouseClick(anchor)
            compare(dialog.anchor, "bottom-right")
            verify(anchor.chosen)
            verify(!anchorSquare("center").chosen)
            const width = findChild(dialog, "resizeWidth")
            replaceText(width, "340")
            keyClick(Qt.Key_Tab)
            compare(findChild(dialog, "resizeHeight").value, 200) // no ratio in canvas mode
            dialog.accept()
            compare(canvasDoc.width, 340)
            compare(canvasDoc.height, 200)
            compare(canvasDoc.undoText, "キャンバスサイズを変更")
            compare(canvasDoc.active.x, layerX + 40)

            // The anchor is remembered; the sizes start again from the canvas.
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(dialog.anchor, "bottom-right")
            compare(width.value, 340)
        }

        function test_cancelChangesNothing() {
            replaceText(findChild(dialog, "resizeWidth"), "20")
            dialog.reject()
            tryCompare(dialog, "visible", false)
            compare(canvasDoc.width, 300)
            verify(!canvasDoc.canUndo)
        }
    }
}

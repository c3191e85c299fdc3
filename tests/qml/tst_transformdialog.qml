import QtQuick
import QtQuick.Controls
import QtTest

// The TestCase item itself is never shown; what it creates lives in this visible root.
Item {
    id: root
    width: 500
    height: 500

    TestCase {
        id: testCase
        name: "TransformDialog"
        width: 500
        height: 500
        when: windowShown

        property var dialog: null

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(300, 200, "white")
            canvasDoc.addLayer("変形する")
            const component = Qt.createComponent("qrc:/qml/TransformDialog.qml")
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

        function test_keepsRatioAndTransforms() {
            compare(findChild(dialog, "transformTarget").text, "対象：変形する")
            const width = findChild(dialog, "transformWidth")
            const height = findChild(dialog, "transformHeight")
            width.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(width.value, 101)
            compare(height.value, 101) // follows while the ratio is kept
            findChild(dialog, "transformKeepRatio").checked = false
            height.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(height.value, 102)
            compare(width.value, 101)
            findChild(dialog, "transformFlipH").checked = true
            dialog.accept()
            compare(canvasDoc.active.width, 303)
            compare(canvasDoc.active.height, 204)
            compare(canvasDoc.undoText, "レイヤーを変形")
        }

        function test_resetsWhenOpened() {
            findChild(dialog, "transformWidth").value = 250
            findChild(dialog, "transformRotation").value = 45
            findChild(dialog, "transformFlipV").checked = true
            dialog.reject()
            tryCompare(dialog, "visible", false)
            compare(canvasDoc.undoText, "レイヤーを追加") // cancel changes nothing
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog, "transformWidth").value, 100)
            compare(findChild(dialog, "transformRotation").value, 0)
            verify(!findChild(dialog, "transformFlipV").checked)
        }
    }
}

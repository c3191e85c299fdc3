import QtQuick
import QtQuick.Dialogs
import QtTest

// The colour field of the layer dialogs: its text form, setText, "なし" and the colour dialog.
Item {
    id: root
    width: 400
    height: 200

    TestCase {
        id: testCase
        name: "ColorField"
        width: 400
        height: 200
        when: windowShown

        property var field: null

        function init() {
            failOnWarning(/.*/)
            const component = Qt.createComponent("qrc:/qml/ColorField.qml")
            compare(component.status, Component.Ready, component.errorString())
            field = component.createObject(root, { "x": 10, "y": 10 })
            verify(field !== null)
            edits.clear()
            edits.target = field
        }

        function cleanup() {
            edits.target = null
            field.destroy()
            field = null
        }

        SignalSpy {
            id: edits
            signalName: "edited"
        }

        function test_defaults() {
            compare(field.title, "色")
            verify(!field.allowNone)
            verify(!field.none)
            compare(field.text(), "#000000")
            compare(findChild(field, "colorText").text, "#000000")
            verify(!findChild(field, "colorNone").visible)
        }

        function test_text_data() {
            return [
                { tag: "opaque", value: "#ec8a00", allowNone: false, none: false, text: "#ec8a00", shown: "#EC8A00" },
                { tag: "transparent keeps alpha first", value: "#80336699", allowNone: false, none: false,
                  text: "#80336699", shown: "#80336699" },
                { tag: "fully transparent", value: "#00ffffff", allowNone: false, none: false, text: "#00ffffff",
                  shown: "#00FFFFFF" },
                { tag: "none", value: "#ec8a00", allowNone: true, none: true, text: "none", shown: "なし" },
                { tag: "none offered, not set", value: "#ec8a00", allowNone: true, none: false, text: "#ec8a00",
                  shown: "#EC8A00" },
                { tag: "none set but not offered", value: "#ec8a00", allowNone: false, none: true, text: "#ec8a00",
                  shown: "#EC8A00" }
            ]
        }

        function test_text(data) {
            field.allowNone = data.allowNone
            field.none = data.none
            field.value = data.value
            compare(field.text(), data.text)
            compare(findChild(field, "colorText").text, data.shown)
            compare(findChild(field, "colorSwatchNone").visible, data.text === "none")
        }

        function test_setText_data() {
            return [
                { tag: "none with allowNone", allowNone: true, text: "none", none: true, value: "#123456" },
                { tag: "none without allowNone", allowNone: false, text: "none", none: false, value: "#123456" },
                { tag: "a colour clears none", allowNone: true, text: "#ff0000", none: false, value: "#ff0000" },
                { tag: "alpha first", allowNone: false, text: "#80ff0000", none: false, value: "#80ff0000" },
                { tag: "short form", allowNone: false, text: "#0f0", none: false, value: "#00ff00" },
                { tag: "a colour name", allowNone: false, text: "white", none: false, value: "#ffffff" },
                { tag: "empty keeps the colour", allowNone: true, text: "", none: false, value: "#123456" },
                { tag: "not a colour keeps the colour", allowNone: true, text: "#12345", none: false, value: "#123456" },
                { tag: "a word keeps the colour", allowNone: false, text: "nicht", none: false, value: "#123456" }
            ]
        }

        function test_setText(data) {
            field.allowNone = data.allowNone
            field.value = "#123456"
            field.none = true
            field.setText(data.text)
            compare(field.none, data.none)
            verify(Qt.colorEqual(field.value, data.value), field.value + " is not " + data.value)
            compare(edits.count, 0)
        }

        function test_setTextRoundTrip() {
            field.allowNone = true
            for (const text of ["#000000", "#ec8a00", "#80336699", "#00000000", "none"]) {
                field.setText(text)
                compare(field.text(), text)
            }
        }

        function test_noneCheckBox() {
            field.allowNone = true
            const box = findChild(field, "colorNone")
            verify(box.visible)
            compare(box.text, "なし")
            mouseClick(box)
            verify(field.none)
            compare(field.text(), "none")
            compare(edits.count, 1)
            mouseClick(box)
            verify(!field.none)
            compare(edits.count, 2)
        }

        function test_swatchOpensColourDialog() {
            field.title = "文字の色"
            field.value = "#336699"
            const dialog = field.dialog
            compare(dialog.title, "文字の色")
            verify(dialog.options & ColorDialog.ShowAlphaChannel)
            mouseClick(findChild(field, "colorSwatch"))
            tryVerify(() => dialog.visible)
            verify(Qt.colorEqual(dialog.selectedColor, "#336699"))
            dialog.reject()
            tryVerify(() => !dialog.visible)
            compare(edits.count, 0)
            compare(field.text(), "#336699")
        }

        function test_acceptingSetsTheColour() {
            field.allowNone = true
            field.none = true
            field.openDialog()
            const dialog = field.dialog
            tryVerify(() => dialog.visible)
            dialog.selectedColor = "#80ff0000"
            dialog.accept()
            tryVerify(() => !dialog.visible)
            verify(!field.none)
            compare(field.text(), "#80ff0000")
            compare(edits.count, 1)
        }
    }
}

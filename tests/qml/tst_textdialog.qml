import QtQuick
import QtQuick.Controls
import QtTest
import Mimbrel.Canvas

// The text dialog against a real document: what it loads for a new text and for a text layer,
// what OK sends (and that a font this machine lacks survives an edit), the controls that follow the
// writing direction, and the undo series it starts.
Item {
    id: root
    width: 900
    height: 700

    CanvasView {
        id: view
        x: 560
        y: 20
        width: 320
        height: 240
        document: canvasDoc
    }

    TestCase {
        id: testCase
        name: "TextDialog"
        width: 900
        height: 700
        when: windowShown

        property var dialog: null

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(300, 210, "#ffffff")
            canvasDoc.breakUndoMerge()
            view.color = "#3366cc"
            view.fit()
            const component = Qt.createComponent("qrc:/qml/TextDialog.qml")
            compare(component.status, Component.Ready, component.errorString())
            dialog = component.createObject(root, { "view": view })
            verify(dialog !== null)
            notices.clear()
        }

        function cleanup() {
            if (dialog.visible)
                dialog.reject()
            tryVerify(() => !dialog.visible)
            dialog.destroy()
            dialog = null
        }

        SignalSpy {
            id: notices
            target: canvasDoc
            signalName: "notice"
        }

        function child(name) {
            const found = findChild(dialog.contentItem, name)
            verify(found !== null, "no " + name)
            return found
        }

        function layerCount() {
            return canvasDoc.layerCount
        }

        function activeMeta() {
            return canvasDoc.layerMeta(canvasDoc.activeId)
        }

        function familyShown() {
            const box = child("textFont")
            return box.currentIndex >= 0 ? dialog.families[box.currentIndex].value : ""
        }

        // A text layer with every setting away from its default, active.
        function addStyledLayer(font) {
            const id = canvasDoc.addTextLayer({
                "text": "縦書き\n12月", "font": font, "size": 30, "color": "#80ff0000", "bold": true,
                "italic": true, "align": "right", "lineHeight": 1.55, "letterSpacing": -12.4,
                "writingMode": "vertical", "textWidth": 90, "paragraphSpacing": 6, "tateChuYoko": false
            }, 20, 10)
            verify(id !== "")
            canvasDoc.breakUndoMerge()
            return id
        }

        // ---- adding ----

        function test_openForAdding_data() {
            return [
                { tag: "small canvas: 24 at least", height: 210, size: 24 },
                { tag: "tall canvas: height / 14", height: 700, size: 50 },
                { tag: "rounded", height: 357, size: 26 } // 25.5 → 26
            ]
        }

        function test_openForAdding(data) {
            canvasDoc.newDocument(300, data.height, "#ffffff")
            dialog.openAt(Qt.point(40.4, 50.6))
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "文字を追加")
            compare(dialog.width, 480)
            verify(dialog.modal)
            compare(child("textArea").text, "")
            compare(child("textArea").placeholderText, "文字を入力（改行で複数行）")
            compare(familyShown(), "Yu Gothic UI")
            compare(child("textSize").value, data.size)
            verify(child("textBold").checked)
            verify(!child("textItalic").checked)
            compare(child("textAlign").currentIndex, 0)
            compare(child("textLineHeight").value, 120)
            compare(child("textLetterSpacing").value, 0)
            compare(child("textDirection").currentIndex, 0)
            compare(child("textColor").text(), "#3366cc")
            // The text area has the keys.
            tryVerify(() => child("textArea").activeFocus)
        }

        function test_addWithOk() {
            const before = layerCount()
            dialog.openAt(Qt.point(40, 50))
            tryCompare(dialog, "opened", true)
            child("textArea").text = "こんにちは"
            child("textItalic").checked = true
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(layerCount(), before + 1)
            const meta = activeMeta()
            compare(meta.kind, "text")
            compare(meta.text, "こんにちは")
            compare(meta.font, "Yu Gothic UI")
            compare(meta.size, 24)
            compare(meta.color, "#ff3366cc")
            verify(meta.bold)
            verify(meta.italic)
            compare(meta.writingMode, "horizontal")
            compare(meta.tateChuYoko, true)
            compare(canvasDoc.active.x, 40)
            compare(canvasDoc.active.y, 50)
            compare(canvasDoc.undoText, "文字を追加")
        }

        // A blank text is not sent at all: no layer, no notice.
        function test_blankTextDoesNothing() {
            const before = layerCount()
            const undo = canvasDoc.undoText
            dialog.openAt(Qt.point(10, 10))
            tryCompare(dialog, "opened", true)
            child("textArea").text = " \n\t "
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(layerCount(), before)
            compare(canvasDoc.undoText, undo)
            compare(notices.count, 0)
        }

        // ---- editing ----

        function test_openForEditingLoadsTheLayer() {
            const id = addStyledLayer("Noto Sans CJK JP")
            dialog.openEdit()
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "文字を編集")
            compare(dialog.layerId, id)
            compare(child("textArea").text, "縦書き\n12月")
            compare(child("textArea").selectedText, "縦書き\n12月")
            compare(familyShown(), "Noto Sans CJK JP")
            compare(child("textSize").value, 30)
            verify(child("textBold").checked)
            verify(child("textItalic").checked)
            compare(child("textAlign").currentIndex, 2)
            compare(child("textLineHeight").value, 155)
            compare(child("textLetterSpacing").value, -12)
            compare(child("textDirection").currentIndex, 1)
            compare(child("textWidth").value, 90)
            compare(child("textParagraphSpacing").value, 6)
            verify(!child("textTateChuYoko").checked)
            compare(child("textColor").text(), "#80ff0000")
        }

        // A font this machine does not have stays the layer's font through an edit of its colour;
        // choosing another family changes it.
        function test_missingFontSurvivesAnEdit_data() {
            return [
                { tag: "the stored default", font: "Yu Gothic UI" },
                { tag: "a family from elsewhere", font: "Hiragino Kaku Gothic ProN W3" }
            ]
        }

        function test_missingFontSurvivesAnEdit(data) {
            verify(Qt.fontFamilies().indexOf(data.font) < 0, data.font + " is installed here")
            const id = addStyledLayer(data.font)
            dialog.openEdit()
            tryCompare(dialog, "opened", true)
            compare(familyShown(), data.font)
            compare(child("textFont").currentIndex, 0)
            child("textColor").setText("#00aa00")
            dialog.accept()
            tryVerify(() => !dialog.visible)
            const meta = canvasDoc.layerMeta(id)
            compare(meta.color, "#ff00aa00")
            compare(meta.font, data.font)
            // Everything else went back as it was loaded.
            compare(meta.text, "縦書き\n12月")
            compare(meta.size, 30)
            compare(meta.align, "right")
            compare(meta.writingMode, "vertical")
            compare(meta.textWidth, 90)
            compare(meta.tateChuYoko, false)
            compare(canvasDoc.undoText, "文字を編集")

            const installed = Qt.fontFamilies()[0]
            dialog.openEdit()
            tryCompare(dialog, "opened", true)
            child("textFont").currentIndex = dialog.families.findIndex(entry => entry.value === installed)
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(canvasDoc.layerMeta(id).font, installed)
        }

        // Only vertical writing offers the upright two-digit numbers, and the width becomes the
        // column height.
        function test_directionControls_data() {
            return [
                { tag: "horizontal", index: 0, upright: false, label: "折返し幅" },
                { tag: "vertical", index: 1, upright: true, label: "列の高さ" }
            ]
        }

        function test_directionControls(data) {
            dialog.openAt(Qt.point(0, 0))
            tryCompare(dialog, "opened", true)
            child("textDirection").currentIndex = data.index
            compare(child("textTateChuYoko").visible, data.upright)
            compare(child("textTateChuYoko").text, "2桁の数字を縦中横")
            compare(child("textWidthLabel").text, data.label)
        }

        // "描画色にする" takes the view's colour as it is now.
        function test_drawingColourButton() {
            addStyledLayer("Noto Sans CJK JP")
            dialog.openEdit()
            tryCompare(dialog, "opened", true)
            view.color = "#12ab34"
            compare(child("textColor").text(), "#80ff0000")
            mouseClick(child("textUseDrawingColor"))
            compare(child("textColor").text(), "#12ab34")
        }

        // Each opening starts its own undo entry, even right after an edit of the same layer.
        function test_openingBreaksTheUndoSeries() {
            const id = addStyledLayer("Noto Sans CJK JP")
            verify(canvasDoc.updateVectorLayer(id, { "size": 40 }))
            const undoBefore = canvasDoc.history.length
            dialog.openEdit()
            tryCompare(dialog, "opened", true)
            child("textSize").value = 44
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(canvasDoc.history.length, undoBefore + 1)
            compare(canvasDoc.layerMeta(id).size, 44)
        }

        // A setting the document refuses comes back as its notice and changes nothing.
        function test_refusedEditReportsNotice() {
            const id = addStyledLayer("Noto Sans CJK JP")
            dialog.openEdit()
            tryCompare(dialog, "opened", true)
            child("textArea").text = "大".repeat(40)
            child("textSize").value = 2000
            child("textWidth").value = 0
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(notices.count, 1)
            compare(notices.signalArguments[0][0],
                    "文字の描画範囲が大きすぎるか、メモリを確保できません。幅・文字サイズを小さくしてください。")
            compare(canvasDoc.layerMeta(id).size, 30)
        }
    }
}

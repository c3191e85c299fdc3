import QtQuick
import QtQuick.Controls
import QtTest
import Mimbrel.Canvas

// The filter dialog against a real document: one dialog per filter with its title and controls,
// the preview that OK makes one undo entry and Cancel takes back, the selection note, and the
// smart filter a smart object keeps.
Item {
    id: root
    width: 1000
    height: 700

    TestCase {
        id: testCase
        name: "FilterDialog"
        width: 1000
        height: 700
        when: windowShown

        property var dialog: null
        property string photo: ""

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(60, 40, "#808080")
            photo = canvasDoc.activeId
            canvasDoc.setLayer(photo, "name", "<b>写真</b>")
        }

        function cleanup() {
            if (dialog !== null) {
                if (dialog.visible)
                    dialog.reject()
                dialog.destroy()
                dialog = null
            }
        }

        function make(filter) {
            const component = Qt.createComponent("qrc:/qml/FilterDialog.qml")
            compare(component.status, Component.Ready, component.errorString())
            dialog = component.createObject(root, { "filter": filter })
            verify(dialog !== null)
            dialog.open()
            tryCompare(dialog, "opened", true)
            previewed()
        }

        function previewed() {
            tryVerify(() => !dialog.previewPending, 2000, "the preview was never made")
        }

        function control(name) {
            const found = findChild(dialog.contentItem, name)
            verify(found !== null, "no " + name)
            return found
        }

        function moveSlider(name, steps) {
            const slider = findChild(control(name), "slider")
            slider.forceActiveFocus()
            for (let i = 0; i < Math.abs(steps); ++i) {
                keyClick(steps > 0 ? Qt.Key_Right : Qt.Key_Left)
                previewed()
            }
        }

        function test_filters_data() {
            return [
                { tag: "blur", title: "ぼかし（ガウス）", params: { "radius": 4 },
                  sliders: [["filter_radius", "4px"]] },
                { tag: "sharpen", title: "シャープ（アンシャープマスク）",
                  params: { "amount": 100, "radius": 2, "threshold": 0 },
                  sliders: [["filter_amount", "100%"], ["filter_radius", "2px"], ["filter_threshold", "0"]] },
                { tag: "noise", title: "ノイズを加える", params: { "amount": 10, "monochrome": false },
                  sliders: [["filter_amount", "10%"]], monochrome: true },
                { tag: "denoise", title: "ノイズを減らす（メディアン）", params: { "radius": 1 },
                  sliders: [["filter_radius", "1px"]] }
            ]
        }

        function test_filters(data) {
            make(data.tag)
            compare(dialog.title, data.title)
            compare(dialog.width, 420)
            verify(!dialog.modal)
            compare(dialog.closePolicy, Popup.CloseOnEscape)
            compare(dialog.params, data.params)
            for (const [name, text] of data.sliders)
                compare(findChild(control(name), "value").text, text)
            compare(control("filter_monochrome").visible, data.monochrome === true)
            // Showing previews the defaults at once.
            verify(canvasDoc.adjusting)
            const info = control("filterInfo")
            compare(info.text, "対象：<b>写真</b>")
            compare(info.textFormat, Text.PlainText)
        }

        function test_cancelLeavesLayerAndHistory() {
            const entries = canvasDoc.historyIndex
            const undoText = canvasDoc.undoText
            const revision = canvasDoc.revision
            make("blur")
            moveSlider("filter_radius", 3)
            moveSlider("filter_radius", -1)
            compare(dialog.params.radius, 6)
            verify(canvasDoc.adjusting)
            dialog.reject()
            verify(!canvasDoc.adjusting)
            compare(canvasDoc.historyIndex, entries)
            compare(canvasDoc.undoText, undoText)
            compare(canvasDoc.revision, revision)
        }

        function test_okMakesOneEntry() {
            const entries = canvasDoc.historyIndex
            make("blur")
            moveSlider("filter_radius", 2)
            dialog.accept()
            verify(!canvasDoc.adjusting)
            compare(canvasDoc.historyIndex, entries + 1)
            compare(canvasDoc.undoText, "ぼかし")
        }

        function test_escapeCancels() {
            const entries = canvasDoc.historyIndex
            make("noise")
            mouseClick(control("filter_monochrome"))
            compare(dialog.params.monochrome, true)
            previewed()
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            tryVerify(() => !canvasDoc.adjusting)
            compare(canvasDoc.historyIndex, entries)
        }

        // The selection note shows only where the selection limits the filter.
        function test_selectionNote_data() {
            return [
                { tag: "pixel layer", smart: false, note: true },
                { tag: "smart object", smart: true, note: false }
            ]
        }

        function test_selectionNote(data) {
            if (data.smart)
                verify(canvasDoc.convertToSmartObject(photo))
            canvasDoc.selectAll()
            make("sharpen")
            compare(control("filterInfo").text, "対象：<b>写真</b>" + (data.note ? "（選択範囲の中だけ）" : ""))
            dialog.accept()
            if (data.smart) {
                compare(canvasDoc.smartFilters(photo).length, 1)
                compare(canvasDoc.smartFilters(photo)[0].label, "シャープ")
                compare(canvasDoc.active.kind, "smart")
            } else {
                compare(canvasDoc.smartFilters(photo).length, 0)
            }
            compare(canvasDoc.undoText, "シャープ")
        }

        function test_lockedLayerRefused() {
            canvasDoc.setLayer(photo, "locked", true)
            const notices = []
            const record = text => notices.push(text)
            canvasDoc.notice.connect(record)
            make("denoise")
            canvasDoc.notice.disconnect(record)
            verify(!canvasDoc.adjusting)
            compare(notices, ["「<b>写真</b>」はロックされています"])
            const entries = canvasDoc.historyIndex
            dialog.accept()
            compare(canvasDoc.historyIndex, entries)
        }
    }
}

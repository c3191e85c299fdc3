import QtQuick
import QtQuick.Controls
import QtTest
import Mimbrel.Canvas

// The TestCase item itself is never shown; what it creates lives in this visible root.
Item {
    id: root
    width: 800
    height: 600

    CanvasView {
        id: view
        width: 200
        height: 150
        document: canvasDoc
    }

    TestCase {
        id: testCase
        name: "BrushSettingsDialog"
        width: 800
        height: 600
        when: windowShown

        property var dialog: null

        function init() {
            failOnWarning(/.*/)
            for (const name of view.brushPresets)
                view.deleteBrushPreset(name)
            compare(view.brushPresets.length, 0)
            view.brushSize = 24
            view.stabilization = 0
            view.pressureGamma = 1
            view.tiltBrush = false
            const component = Qt.createComponent("qrc:/qml/BrushSettingsDialog.qml")
            compare(component.status, Component.Ready, component.errorString())
            dialog = component.createObject(root, { "view": view })
            verify(dialog !== null)
            dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function cleanup() {
            dialog.close()
            dialog.destroy()
            dialog = null
            for (const name of view.brushPresets)
                view.deleteBrushPreset(name)
        }

        function child(name) {
            const item = findChild(dialog, name)
            verify(item !== null, "no " + name)
            return item
        }

        function saveAs(name) {
            child("presetName").text = name
            mouseClick(child("savePreset"))
        }

        function test_layout() {
            compare(dialog.title, "ブラシの描き味・プリセット")
            compare(dialog.width, 560)
            verify(dialog.modal)
            compare(dialog.standardButtons, Dialog.Close)
            compare(child("presetName").placeholderText, "プリセット名")
            compare(child("presetName").maximumLength, 60)
            compare(child("tiltBrush").text, "ペンの傾きで楕円の筆先にする")
            compare(child("stabilizationValue").text, "0")
            compare(child("pressureGammaValue").text, "1.0")
            // The dialog sits in the middle of the window.
            fuzzyCompare(dialog.x + dialog.width / 2, dialog.parent.width / 2, 1)
            fuzzyCompare(dialog.y + dialog.height / 2, dialog.parent.height / 2, 1)
        }

        function test_sliders_data() {
            return [
                { tag: "stabilisation", slider: "stabilizationSlider", label: "stabilizationValue",
                  property: "stabilization", decimals: 0, low: 15, high: 35, set: 70 },
                { tag: "pressure curve", slider: "pressureGammaSlider", label: "pressureGammaValue",
                  property: "pressureGamma", decimals: 1, low: 0.6, high: 1.6, set: 3.3 }
            ]
        }

        function test_sliders(data) {
            const slider = child(data.slider)
            mouseClick(slider, slider.leftPadding + slider.availableWidth * 0.25, slider.height / 2)
            const value = view[data.property]
            verify(value > data.low && value < data.high, String(value))
            // Steps of 1 and 0.1.
            fuzzyCompare(value * Math.pow(10, data.decimals), Math.round(value * Math.pow(10, data.decimals)), 1e-6)
            fuzzyCompare(slider.value, value, 1e-9)
            compare(child(data.label).text, value.toFixed(data.decimals))
            // The slider follows the view, also after the click.
            view[data.property] = data.set
            fuzzyCompare(slider.value, data.set, 1e-9)
            compare(child(data.label).text, data.set.toFixed(data.decimals))
        }

        function test_tilt() {
            const box = child("tiltBrush")
            mouseClick(box)
            verify(view.tiltBrush)
            view.tiltBrush = false
            verify(!box.checked)
        }

        function test_saveListsTheName() {
            const list = child("presetList")
            compare(list.count, 0)
            verify(!child("loadPreset").enabled)
            verify(!child("deletePreset").enabled)

            // A name typed in the field.
            const field = child("presetName")
            mouseClick(field)
            for (const c of "Soft")
                keyClick(c)
            compare(field.text, "Soft")
            mouseClick(child("savePreset"))
            compare(list.count, 1)
            compare(list.currentText, "Soft")
            verify(child("loadPreset").enabled)
            verify(child("deletePreset").enabled)

            // Spaces and Japanese come back as they were typed; a refused name adds nothing.
            saveAs(" 丸筆 50% ")
            saveAs("a/b")
            compare(list.count, 2)
            const names = []
            for (let i = 0; i < list.count; ++i)
                names.push(list.textAt(i))
            compare(names.sort(), [" 丸筆 50% ", "Soft"])
        }

        function test_loadAndDelete() {
            view.brushSize = 30
            saveAs("A")
            view.brushSize = 80
            mouseClick(child("loadPreset"))
            compare(view.brushSize, 30)
            mouseClick(child("deletePreset"))
            compare(child("presetList").count, 0)
            compare(view.brushPresets.length, 0)
            verify(!child("loadPreset").enabled)
            verify(!child("deletePreset").enabled)
        }

        // Moving a slider re-reads the preset list; the chosen entry stays chosen.
        function test_choiceSurvivesSettingChanges() {
            saveAs("A")
            saveAs("B")
            const list = child("presetList")
            list.currentIndex = 1
            const chosen = list.currentText
            const slider = child("stabilizationSlider")
            mouseClick(slider, slider.leftPadding + slider.availableWidth * 0.5, slider.height / 2)
            view.brushSize = 55
            compare(list.currentIndex, 1)
            compare(list.currentText, chosen)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtTest
import Mimbrel.Canvas

// The adjustment dialog against a real document: its three modes, what OK and Cancel leave in the
// layers and the history, edits made on the canvas while it is open, the settings its controls
// send, stored records it loads and LUT files.
Item {
    id: root
    width: 1000
    height: 700

    CanvasView {
        id: view
        x: 660
        y: 20
        width: 320
        height: 240
        document: canvasDoc
    }

    TestCase {
        id: testCase
        name: "AdjustDialog"
        width: 1000
        height: 700
        when: windowShown

        property var dialog: null
        property string photo: ""

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(80, 60, "#808080")
            photo = canvasDoc.activeId
            canvasDoc.setLayer(photo, "name", "写真")
            canvasDoc.breakUndoMerge()
            view.fit()
            // As in the editor, the canvas holds the keys until a dialog takes them.
            view.forceActiveFocus()
            const component = Qt.createComponent("qrc:/qml/AdjustDialog.qml")
            compare(component.status, Component.Ready, component.errorString())
            dialog = component.createObject(root)
            verify(dialog !== null)
            notices.clear()
        }

        function cleanup() {
            if (dialog.visible)
                dialog.reject()
            dialog.destroy()
            dialog = null
            view.tool = "move"
        }

        SignalSpy {
            id: notices
            target: canvasDoc
            signalName: "notice"
        }

        // ---- helpers ----

        // Repeater rows are found through the visual items under the content.
        function child(name) {
            const found = findChild(dialog, name) || findChild(dialog.contentItem, name)
            verify(found !== null, "no " + name)
            return found
        }

        function show(asLayer) {
            if (asLayer)
                dialog.openAsLayer()
            else
                dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function applied() {
            tryVerify(() => !dialog.applyPending, 2000, "the change was never applied")
        }

        // Moves a labelled slider by key presses, as the user does. `wait`: "each" (the default)
        // lets every press be applied before the next, "end" only the last, "none" leaves the last
        // change waiting for the timer.
        function moveSlider(name, steps, wait) {
            const slider = findChild(child(name), "slider")
            slider.forceActiveFocus()
            for (let i = 0; i < Math.abs(steps); ++i) {
                keyClick(steps > 0 ? Qt.Key_Right : Qt.Key_Left)
                if (wait === undefined || wait === "each")
                    applied()
            }
            if (wait !== "none")
                applied()
        }

        function showTab(index) {
            child("adjustTabs").currentIndex = index
            waitForRendering(dialog.contentItem)
        }

        function toggle(name) {
            mouseClick(child(name))
        }

        // The middle of the canvas as the view shows it.
        function centrePixel() {
            waitForRendering(view)
            const image = grabImage(view)
            return image.pixel(view.width / 2, view.height / 2)
        }

        function addAdjustmentLayer(record, name) {
            const id = canvasDoc.addAdjustmentLayer(record)
            if (name !== undefined)
                canvasDoc.setLayer(id, "name", name)
            canvasDoc.breakUndoMerge()
            return id
        }

        function adjustOf(id) {
            return canvasDoc.layerMeta(id).adjust
        }

        function paintStroke() {
            canvasDoc.activeId = photo
            view.tool = "brush"
            view.color = "#ff0000"
            view.brushSize = 30
            view.brushOpacity = 1
            view.hardness = 1
            mouseDrag(view, view.width / 2 - 30, view.height / 2, 60, 0)
            compare(canvasDoc.undoText, "ブラシ")
        }

        // ---- modes ----

        function test_modes_data() {
            return [
                { tag: "pixels", title: "色調補正", info: "対象：写真", asLayerShown: true },
                { tag: "pixels in a selection", selection: true, title: "色調補正",
                  info: "対象：写真（選択範囲の中だけ）", asLayerShown: true },
                { tag: "add", asLayer: true, title: "色調補正", mode: "add",
                  info: "調整レイヤーとして追加：下に重なったすべてのレイヤーに掛かり、あとで設定を変えられます", asLayerShown: true },
                { tag: "add with a selection", asLayer: true, selection: true, title: "色調補正", mode: "add",
                  info: "調整レイヤーとして追加：下に重なったすべてのレイヤーに掛かり、あとで設定を変えられます（選択範囲がマスクになります）",
                  asLayerShown: true },
                { tag: "an adjustment layer", layer: "<b>夜</b>", title: "調整レイヤーの設定", mode: "layer",
                  info: "調整レイヤー「<b>夜</b>」：下に重なったすべてのレイヤーに掛かります", asLayerShown: false },
                { tag: "add over an adjustment layer", layer: "夜", asLayer: true, title: "色調補正", mode: "add",
                  info: "調整レイヤーとして追加：下に重なったすべてのレイヤーに掛かり、あとで設定を変えられます", asLayerShown: true }
            ]
        }

        function test_modes(data) {
            if (data.layer !== undefined)
                addAdjustmentLayer({}, data.layer)
            if (data.selection)
                canvasDoc.selectAll()
            show(data.asLayer === true)
            compare(dialog.mode, data.mode !== undefined ? data.mode : "pixel")
            compare(dialog.title, data.title)
            compare(dialog.width, 620)
            verify(!dialog.modal)
            const info = child("adjustInfo")
            compare(info.text, data.info)
            compare(info.textFormat, Text.PlainText)
            const asLayer = child("adjust_asLayer")
            compare(asLayer.visible, data.asLayerShown)
            compare(asLayer.checked, dialog.mode === "add")
            compare(child("adjustTabs").currentIndex, 0)
        }

        // Each showing starts afresh: the first tab and channel, the controls from the record.
        function test_showingStartsAfresh() {
            show(false)
            moveSlider("adjust_brightness", 3)
            showTab(2)
            child("adjust_channel").currentIndex = 2
            dialog.reject()
            show(false)
            compare(child("adjustTabs").currentIndex, 0)
            compare(child("adjust_channel").currentIndex, 0)
            compare(dialog.settings(), { "invert": false, "grayscale": false })
            compare(child("adjust_curves").points, [[0, 0], [1, 1]])
        }

        // ---- layer mode ----

        function test_layerModeEditsMakeOneEntry() {
            const id = addAdjustmentLayer({ "brightness": 10 })
            const entries = canvasDoc.historyIndex
            show(false)
            compare(dialog.mode, "layer")
            compare(findChild(child("adjust_brightness"), "slider").value, 10)
            moveSlider("adjust_brightness", 10)
            compare(adjustOf(id).brightness, 20)
            compare(canvasDoc.historyIndex, entries + 1)
            compare(canvasDoc.undoText, "調整レイヤーを編集")
            dialog.reject()
            compare(adjustOf(id), { "brightness": 10 })
            compare(canvasDoc.historyIndex, entries)
            verify(!dialog.visible)
        }

        function test_layerModeOk() {
            const id = addAdjustmentLayer({ "contrast": 5 })
            const entries = canvasDoc.historyIndex
            show(false)
            moveSlider("adjust_contrast", 2, "end")
            moveSlider("adjust_hue", -3, "none")
            verify(dialog.applyPending) // OK applies what still waits
            dialog.accept()
            compare(adjustOf(id), { "contrast": 7, "hue": -3, "invert": false, "grayscale": false })
            compare(canvasDoc.historyIndex, entries + 1)
        }

        // A layer is not touched when OK is pressed without a change.
        function test_layerModeOkWithoutChange() {
            addAdjustmentLayer({ "saturation": 40 })
            const entries = canvasDoc.historyIndex
            const revision = canvasDoc.revision
            show(false)
            dialog.accept()
            compare(canvasDoc.historyIndex, entries)
            compare(canvasDoc.revision, revision)
        }

        // Painting between two slider moves: Cancel gives the layer its opening record by a direct
        // edit and the stroke stays.
        function test_layerModeCancelKeepsOtherEdits_data() {
            return [
                { tag: "stroke after the moves", before: 4, after: 0 },
                { tag: "stroke between the moves", before: 2, after: 3 }
            ]
        }

        function test_layerModeCancelKeepsOtherEdits(data) {
            const id = addAdjustmentLayer({ "brightness": -20 })
            show(false)
            moveSlider("adjust_brightness", data.before)
            const unpainted = centrePixel()
            paintStroke()
            const painted = centrePixel()
            verify(!Qt.colorEqual(painted, unpainted))
            if (data.after > 0) {
                canvasDoc.activeId = id
                moveSlider("adjust_brightness", data.after)
            }
            dialog.reject()
            compare(adjustOf(id), { "brightness": -20 })
            verify(canvasDoc.history.some(row => row.done && row.label === "ブラシ"))
            // The red stroke is still there under the adjustment.
            const after = centrePixel()
            verify(after.r > after.g + 0.2, String(after))
        }

        // ---- add mode ----

        function test_addModeCancelUndoesBoth() {
            const layers = canvasDoc.layerCount
            const entries = canvasDoc.historyIndex
            show(true)
            moveSlider("adjust_brightness", 3)
            compare(canvasDoc.layerCount, layers + 1)
            compare(canvasDoc.active.kind, "adjustment")
            moveSlider("adjust_contrast", 4)
            compare(canvasDoc.historyIndex, entries + 2)
            compare(adjustOf(canvasDoc.activeId).contrast, 4)
            dialog.reject()
            compare(canvasDoc.layerCount, layers)
            compare(canvasDoc.historyIndex, entries)
            compare(canvasDoc.activeId, photo)
        }

        function test_addModeOk() {
            const entries = canvasDoc.historyIndex
            show(true)
            dialog.accept()
            compare(canvasDoc.historyIndex, entries + 1)
            compare(canvasDoc.undoText, "調整レイヤーを追加")
            compare(canvasDoc.active.kind, "adjustment")
            compare(adjustOf(canvasDoc.activeId), { "invert": false, "grayscale": false })
        }

        // Painting after the layer was added: Cancel removes the added layer and leaves the stroke.
        function test_addModeCancelKeepsStroke() {
            const layers = canvasDoc.layerCount
            show(true)
            moveSlider("adjust_brightness", 5)
            const added = canvasDoc.activeId
            paintStroke()
            dialog.reject()
            compare(canvasDoc.layerCount, layers)
            compare(canvasDoc.layerMeta(added).kind, undefined)
            compare(canvasDoc.undoText, "レイヤーを削除")
            verify(canvasDoc.history.some(row => row.done && row.label === "ブラシ"))
            const after = centrePixel()
            verify(after.r > 0.9 && after.g < 0.1, String(after))
        }

        // ---- pixel mode ----

        function test_pixelModeOk() {
            const before = centrePixel()
            const entries = canvasDoc.historyIndex
            show(false)
            moveSlider("adjust_brightness", 30, "end")
            verify(canvasDoc.adjusting)
            verify(centrePixel().r > before.r)
            dialog.accept()
            verify(!canvasDoc.adjusting)
            compare(canvasDoc.historyIndex, entries + 1)
            compare(canvasDoc.undoText, "色調補正")
            verify(centrePixel().r > before.r)
        }

        function test_pixelModeCancel() {
            const before = centrePixel()
            const entries = canvasDoc.historyIndex
            const undoText = canvasDoc.undoText
            show(false)
            moveSlider("adjust_brightness", 30, "end")
            verify(canvasDoc.adjusting)
            dialog.reject()
            verify(!canvasDoc.adjusting)
            compare(canvasDoc.historyIndex, entries)
            compare(canvasDoc.undoText, undoText)
            verify(Qt.colorEqual(centrePixel(), before))
        }

        // Escape cancels, like the button.
        function test_escapeCancels() {
            const entries = canvasDoc.historyIndex
            show(true)
            moveSlider("adjust_brightness", 2)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(canvasDoc.historyIndex, entries)
        }

        // Closed from outside (neither OK nor Cancel): what it added goes, as with Cancel.
        function test_closedFromOutsideCancels() {
            const layers = canvasDoc.layerCount
            const entries = canvasDoc.historyIndex
            show(true)
            moveSlider("adjust_brightness", 2)
            compare(canvasDoc.layerCount, layers + 1)
            dialog.close()
            tryCompare(canvasDoc, "layerCount", layers)
            compare(canvasDoc.historyIndex, entries)
        }

        // The check box takes back what was applied, then applies the other way.
        function test_addCheckBox() {
            const layers = canvasDoc.layerCount
            const entries = canvasDoc.historyIndex
            const before = centrePixel()
            show(false)
            moveSlider("adjust_brightness", 20, "end")
            verify(canvasDoc.adjusting)
            toggle("adjust_asLayer")
            compare(dialog.mode, "add")
            verify(!canvasDoc.adjusting)
            compare(canvasDoc.layerCount, layers + 1)
            compare(canvasDoc.historyIndex, entries + 1)
            compare(canvasDoc.undoText, "調整レイヤーを追加")
            compare(adjustOf(canvasDoc.activeId).brightness, 20)
            toggle("adjust_asLayer")
            compare(dialog.mode, "pixel")
            compare(canvasDoc.layerCount, layers)
            compare(canvasDoc.historyIndex, entries)
            verify(canvasDoc.adjusting)
            dialog.reject()
            verify(Qt.colorEqual(centrePixel(), before))
        }

        // ---- what the controls send ----

        function test_controlsSend() {
            show(false)
            moveSlider("adjust_brightness", 2, "end")
            toggle("adjust_invert")
            showTab(1)
            moveSlider("adjust_levels_gamma", 3, "end")
            showTab(3)
            moveSlider("adjust_exposure", 5, "end")
            showTab(4)
            child("adjust_tone").currentIndex = 2
            moveSlider("adjust_balance_1", -4, "end")
            showTab(5)
            child("adjust_family").currentIndex = 8
            moveSlider("adjust_selective_3", 6, "end")
            showTab(7)
            moveSlider("adjust_posterize", 1, "end") // 1 level: not sent
            toggle("adjust_threshold")
            compare(dialog.settings(), {
                "brightness": 2, "invert": true, "grayscale": false,
                "levels": { "gamma": 1.03 }, "exposure": 0.05,
                "colorBalance": { "shadows": [0, 0, 0], "midtones": [0, 0, 0], "highlights": [0, -4, 0],
                                  "preserveLuminosity": true },
                "selectiveColor": { "blacks": [0, 0, 0, 6] },
                "threshold": 128
            })
            showTab(4)
            mouseClick(child("adjust_balanceReset"))
            showTab(1)
            mouseClick(child("adjust_levelsReset"))
            compare(findChild(child("adjust_levels_gamma"), "slider").value, 1)
            showTab(7)
            moveSlider("adjust_posterize", 3, "end")
            compare(child("adjust_posterize").valueText, "4 階調")
            compare(dialog.settings().posterize, 4)
            verify(dialog.settings().levels === undefined)
            verify(dialog.settings().colorBalance === undefined)
        }

        function test_curveTab() {
            show(false)
            showTab(2)
            const editor = child("adjust_curves")
            compare(editor.curveColor, "#e8eef8")
            mouseClick(editor, 110, 66) // (0.5, 0.7)
            compare(dialog.settings().curves, { "master": [[0, 0], [0.5, 0.7], [1, 1]] })
            const channel = child("adjust_channel")
            channel.currentIndex = 1
            channel.activated(1)
            compare(editor.curveColor, "#ff6b6b")
            compare(editor.points, [[0, 0], [1, 1]])
            mouseClick(editor, 55, 110) // (0.25, 0.5)
            compare(dialog.settings().curves.red, [[0, 0], [0.25, 0.5], [1, 1]])
            channel.currentIndex = 0
            channel.activated(0)
            compare(editor.points, [[0, 0], [0.5, 0.7], [1, 1]])
            mouseClick(child("adjust_curveReset"))
            compare(editor.points, [[0, 0], [1, 1]])
            compare(dialog.settings().curves, { "red": [[0, 0], [0.25, 0.5], [1, 1]] })
            for (const [index, colour] of [[2, "#6bdc7b"], [3, "#6b9bff"]]) {
                channel.currentIndex = index
                compare(editor.curveColor, colour)
            }
        }

        function test_blackWhiteAndMixer() {
            show(false)
            showTab(6)
            verify(!child("adjust_blackWhite_reds").enabled)
            toggle("adjust_blackWhite")
            verify(child("adjust_blackWhite_reds").enabled)
            compare(findChild(child("adjust_blackWhite_magentas"), "slider").value, 80)
            moveSlider("adjust_blackWhite_greens", 2, "end")
            toggle("adjust_mixer")
            child("adjust_mixerOutput").currentIndex = 2
            compare(findChild(child("adjust_mixer_2"), "slider").value, 100)
            moveSlider("adjust_mixer_3", -1, "end")
            toggle("adjust_monochrome")
            compare(dialog.settings().blackWhite,
                    { "reds": 40, "yellows": 60, "greens": 42, "cyans": 60, "blues": 20, "magentas": 80 })
            compare(dialog.settings().channelMixer, { "red": [100, 0, 0, 0], "green": [0, 100, 0, 0],
                                                      "blue": [0, 0, 100, -1], "monochrome": true })
            toggle("adjust_blackWhite")
            toggle("adjust_mixer")
            verify(dialog.settings().blackWhite === undefined)
            verify(dialog.settings().channelMixer === undefined)
        }

        function test_effectsColours() {
            show(false)
            showTab(7)
            const filter = child("adjust_filterColour")
            compare(filter.text(), "#ec8a00")
            compare(filter.title, "フィルターの色")
            compare(child("adjust_darkColour").text(), "#1b1446")
            compare(child("adjust_lightColour").text(), "#ffd27a")
            toggle("adjust_photoFilter")
            compare(dialog.settings().photoFilter, { "color": "#ec8a00", "density": 25, "preserveLuminosity": true })
            filter.openDialog()
            tryVerify(() => filter.dialog.visible)
            filter.dialog.selectedColor = "#80204060"
            filter.dialog.accept()
            compare(dialog.settings().photoFilter.color, "#80204060")
            toggle("adjust_gradientMap")
            toggle("adjust_gradientReverse")
            const light = child("adjust_lightColour")
            light.openDialog()
            tryVerify(() => light.dialog.visible)
            light.dialog.selectedColor = "#ffffff"
            light.dialog.accept()
            compare(dialog.settings().gradientMap, { "stops": [[0, "#1b1446"], [1, "#ffffff"]], "reverse": true })

        }

        // ---- stored records ----

        function test_loadsStoredRecord() {
            addAdjustmentLayer({
                "brightness": 15, "grayscale": true, "vibrance": 20,
                "levels": { "inBlack": 12, "gamma": 1.5 },
                "curves": { "blue": [[0, 0.1], [0.5, 0.4], [1, 1]] },
                "photoFilter": { "color": "#336699", "density": 40, "preserveLuminosity": true },
                "gradientMap": { "stops": [[0, "#000000"], [1, "#ff0000"]] },
                "posterize": 6
            })
            show(false)
            compare(findChild(child("adjust_brightness"), "slider").value, 15)
            verify(child("adjust_grayscale").checked)
            compare(findChild(child("adjust_vibrance"), "slider").value, 20)
            compare(findChild(child("adjust_levels_gamma"), "slider").value, 1.5)
            compare(child("adjust_filterColour").text(), "#336699")
            compare(findChild(child("adjust_filterDensity"), "slider").value, 40)
            compare(child("adjust_lightColour").text(), "#ff0000")
            compare(child("adjust_posterize").valueText, "6 階調")
            verify(child("adjust_photoFilter").checked)
            verify(child("adjust_gradientMap").checked)
            const channel = child("adjust_channel")
            channel.currentIndex = 3
            channel.activated(3)
            compare(child("adjust_curves").points, [[0, 0.1], [0.5, 0.4], [1, 1]])
            // Sent again unchanged, plus the two check boxes.
            compare(dialog.settings(), Object.assign({ "invert": false }, canvasDoc.layerMeta(dialog.layerId).adjust))
        }

        // A record from a file with wrong types and numbers that are not finite: no warning, the
        // controls show their defaults.
        function test_loadsBrokenRecord() {
            addAdjustmentLayer({
                "brightness": "hell", "contrast": NaN, "hue": [1], "posterize": { "a": 1 },
                "levels": "none", "curves": { "master": [[0.5, 0.5]], "red": [[0, 0], [0.5, 0.6], [0.5, 0.7], [1, 1]] },
                "colorBalance": [1, 2], "photoFilter": { "color": 12, "density": "x" },
                "gradientMap": { "stops": "x" }, "lut": { "name": 5, "size": "x" }
            })
            show(false)
            for (const name of ["adjust_brightness", "adjust_contrast", "adjust_hue"])
                compare(findChild(child(name), "slider").value, 0, name)
            compare(child("adjust_posterize").valueText, "なし")
            compare(child("adjust_curves").points, [[0, 0], [1, 1]])
            compare(child("adjust_filterColour").text(), "#ec8a00")
            compare(child("adjust_lutName").text, "なし")
            verify(!child("adjust_lutRemove").enabled)
            for (let tab = 0; tab < 8; ++tab)
                showTab(tab)
            dialog.accept()
        }

        // ---- LUT files ----

        function loadLut(file) {
            showTab(7)
            mouseClick(child("adjust_lutLoad"))
            const files = child("lutDialog")
            tryCompare(files, "opened", true)
            compare(files.title, "LUT を読み込む")
            compare(files.nameFilters, ["3D LUT (*.cube)", "すべてのファイル (*)"])
            files.nameField.text = String(fixtureFolder).replace("file://", "") + "/luts/" + file
            files.accept()
            tryVerify(() => !files.visible)
        }

        function test_lutFiles() {
            show(false)
            loadLut("暖色.cube")
            compare(child("adjust_lutName").text, "暖色（2³）")
            compare(child("adjust_lutName").textFormat, Text.PlainText)
            const lut = dialog.settings().lut
            compare(lut.name, "暖色")
            compare(lut.size, 2)
            compare(lut.amount, 100)
            verify(child("adjust_lutRemove").enabled)
            verify(child("adjust_lutAmount").enabled)
            moveSlider("adjust_lutAmount", -30, "end")
            compare(dialog.settings().lut.amount, 70)

            // A file the reader refuses: its message, and the LUT stays.
            notices.clear()
            loadLut("線形.cube")
            compare(notices.count, 1)
            compare(notices.signalArguments[0][0], "1次元の LUT には対応していません")
            compare(dialog.settings().lut.name, "暖色")
            compare(dialog.settings().lut.amount, 70)

            mouseClick(child("adjust_lutRemove"))
            verify(dialog.settings().lut === undefined)
            compare(child("adjust_lutName").text, "なし")
            verify(!child("adjust_lutAmount").enabled)
        }
    }
}

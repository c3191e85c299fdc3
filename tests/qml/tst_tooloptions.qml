import QtQuick
import QtQuick.Controls
import QtTest
import Mimbrel.Canvas
import "colours.js" as Colours

// The TestCase item itself is never shown; what it creates lives in this visible root.
Item {
    id: root
    width: 1500
    height: 400

    CanvasView {
        id: view
        y: 60
        width: 400
        height: 300
        document: canvasDoc
    }

    TestCase {
        id: testCase
        name: "ToolOptions"
        width: 1500
        height: 400
        when: windowShown

        property var bar: null

        // Every control the bar can show.
        readonly property var controls: [
            "sizeSlider", "hardnessSlider", "opacitySlider", "editMask", "toneRange", "spongeMode", "liquifyModes",
            "pressureSize", "pressureOpacity", "penButtons", "transformControls", "toleranceSlider", "sampleAll",
            "selectionHint", "selectionButtons", "moveHint", "textHint", "cloneHint", "gradientType", "eyedropperHint",
            "aiHint", "aiLassoHint", "aiErase", "aiClearMask", "cropRatio"
        ]

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(400, 300, "white")
            view.tool = "brush"
            view.brushSize = 24
            view.hardness = 0.8
            view.brushOpacity = 1
            view.tolerance = 32
            view.sampleAll = true
            view.pressureSize = false
            view.pressureOpacity = false
            view.editMask = false
            view.toneRange = "midtones"
            view.spongeMode = "saturate"
            view.liquifyMode = "push"
            view.gradientType = "linear"
            view.cropRatio = 0
            const component = Qt.createComponent("qrc:/qml/ToolOptions.qml")
            compare(component.status, Component.Ready, component.errorString())
            bar = component.createObject(root, { "view": view, "width": 1500, "height": 42 })
            verify(bar !== null)
            waitForRendering(bar)
        }

        function cleanup() {
            if (bar)
                bar.destroy()
            bar = null
        }

        // Switches the tool and waits for the bar to lay out its new controls.
        function useTool(name) {
            view.tool = name
            waitForRendering(bar)
        }

        function control(name) {
            const item = findChild(bar, name)
            verify(item !== null, "no control " + name)
            return item
        }

        function innerSlider(name) {
            return findChild(control(name), "slider")
        }

        function valueText(name) {
            return findChild(control(name), "valueText").text
        }

        function test_controlsPerTool_data() {
            const brushControls = ["sizeSlider", "hardnessSlider", "opacitySlider", "pressureSize", "pressureOpacity"]
            const selection = ["selectionHint", "selectionButtons"]
            const ai = ["aiErase", "aiClearMask"]
            return [
                { tag: "move", title: "移動", shown: ["moveHint"] },
                { tag: "transform", title: "自由変形", shown: ["transformControls"] },
                { tag: "rect-select", title: "四角で選択", shown: selection },
                { tag: "ellipse-select", title: "楕円で選択", shown: selection },
                { tag: "lasso", title: "投げなわ", shown: selection },
                { tag: "wand", title: "自動選択", shown: selection.concat(["toleranceSlider", "sampleAll"]) },
                { tag: "crop", title: "トリミング", shown: ["cropRatio"] },
                { tag: "brush", title: "ブラシ", shown: brushControls },
                { tag: "eraser", title: "消しゴム", shown: brushControls },
                { tag: "fill", title: "塗りつぶし", shown: ["opacitySlider", "toleranceSlider", "sampleAll"] },
                { tag: "eyedropper", title: "スポイト", shown: ["eyedropperHint"] },
                { tag: "text", title: "文字", shown: ["textHint"] },
                { tag: "pen", title: "ペン", shown: ["penButtons"] },
                { tag: "gradient", title: "グラデーション", shown: ["opacitySlider", "gradientType"] },
                { tag: "clone", title: "コピースタンプ",
                  shown: ["sizeSlider", "hardnessSlider", "opacitySlider", "sampleAll", "cloneHint"] },
                { tag: "heal", title: "修復ブラシ",
                  shown: ["sizeSlider", "hardnessSlider", "opacitySlider", "sampleAll", "cloneHint"] },
                { tag: "dodge", title: "覆い焼き", shown: brushControls.concat(["toneRange"]) },
                { tag: "burn", title: "焼き込み", shown: brushControls.concat(["toneRange"]) },
                { tag: "sponge", title: "スポンジ", shown: brushControls.concat(["spongeMode"]) },
                { tag: "blur", title: "ぼかしブラシ", shown: brushControls },
                { tag: "sharpen", title: "シャープブラシ", shown: brushControls },
                { tag: "smudge", title: "指先", shown: brushControls },
                { tag: "liquify", title: "ゆがみ", shown: ["sizeSlider", "opacitySlider", "liquifyModes", "pressureSize"] },
                { tag: "ai", title: "AIで消す範囲", shown: ["sizeSlider", "aiHint"].concat(ai) },
                { tag: "ai-lasso", title: "囲って消去範囲を指定", shown: ["aiLassoHint"].concat(ai) },
                { tag: "hand", title: "手のひら", shown: [] },
                // A tool without a bar title: empty title, and no control names it.
                { tag: "ai-erase", title: "", shown: [] }
            ]
        }

        function test_controlsPerTool(data) {
            useTool(data.tag)
            compare(view.tool, data.tag)
            compare(control("toolTitle").text, data.title)
            for (const name of controls)
                compare(control(name).visible, data.shown.indexOf(name) >= 0, name)
        }

        // In the main window the bar is 1164 wide (1560 less the tool box and the right panel):
        // every tool's controls fit, and the hints wrap rather than run out of the bar.
        function test_fitsWindowWidth_data() {
            return test_controlsPerTool_data()
        }

        function test_fitsWindowWidth(data) {
            const id = canvasDoc.addLayer("マスク付き", "#ff0000")
            verify(canvasDoc.addMask(id, false))
            bar.width = 1164
            useTool(data.tag)
            for (const name of controls.concat(["toolTitle"])) {
                const item = control(name)
                if (!item.visible)
                    continue
                const right = item.mapToItem(bar, item.width, 0).x
                verify(right <= bar.width - 14 + 0.5, name + " ends at " + right)
                verify(item.height <= bar.height, name + " is " + item.height + " high")
                if (item.truncated !== undefined)
                    verify(!item.truncated, name + " is cut short")
            }
        }

        // In the smallest window the bar has 704 pixels: controls that do not fit one row wrap onto
        // the next and the bar grows to hold them, so every control stays within reach.
        function test_fitsMinimumWidth_data() {
            return test_controlsPerTool_data()
        }

        // The first shown control that is not inside the bar, or "" when all are.
        function misplaced(target) {
            for (const name of controls.concat(["toolTitle", "cropWidth", "cropHeight", "cropApply", "cropReset"])) {
                const item = findChild(target, name)
                if (!item || !item.visible || item.width === 0)
                    continue
                const topLeft = item.mapToItem(target, 0, 0)
                if (topLeft.x < 14 - 0.5 || topLeft.x + item.width > target.width - 14 + 0.5)
                    return name + " spans " + topLeft.x + " to " + (topLeft.x + item.width)
                if (topLeft.y < 0 || topLeft.y + item.height > target.height + 0.5)
                    return name + " lies at " + topLeft.y + " in a bar " + target.height + " high"
            }
            return ""
        }

        function test_fitsMinimumWidth(data) {
            const id = canvasDoc.addLayer("マスク付き", "#ff0000")
            verify(canvasDoc.addMask(id, false))
            const wrapped = bar
            wrapped.width = 704
            wrapped.height = Qt.binding(() => wrapped.implicitHeight)
            useTool(data.tag)
            // The rows settle within a few turns of the event loop.
            for (let turn = 0; turn < 50 && misplaced(wrapped) !== ""; ++turn)
                wait(10)
            compare(misplaced(wrapped), "")
            verify(bar.height >= 42)
        }

        // A disabled accent button is muted, yet its label stays readable on its face.
        function test_disabledAccentLegible_data() {
            return [
                { tag: "消す", tool: "ai", name: "aiErase" },
                { tag: "トリミング", tool: "crop", name: "cropApply" },
                // An empty layer opens no transform frame, so there is nothing to confirm.
                { tag: "確定", tool: "transform", name: "transformCommit", emptyLayer: true }
            ]
        }

        function test_disabledAccentLegible(data) {
            if (data.emptyLayer)
                canvasDoc.addLayer("")
            useTool(data.tool)
            const button = control(data.name)
            verify(button.accent)
            verify(!button.enabled)
            const face = Colours.over(button.background.color, button.background.opacity, bar.color)
            const ratio = Colours.contrast(button.contentItem.color, face)
            verify(ratio >= 4.5, "label contrast " + ratio.toFixed(2))
            // Still plainly not the live main action: far darker than the enabled face.
            verify(Colours.luminance(face) < Colours.luminance(Qt.color("#8ee2cb")) / 4)
        }

        function test_toolHints_data() {
            return [
                { tag: "wand", hint: "selectionHint", text: "クリックで似た色を選択（Ctrl+クリックで離れた所も）。Shift 追加 / Alt 削除" },
                { tag: "lasso", hint: "selectionHint", text: "ドラッグで選択。Shift 追加 / Alt 削除 / Shift+Alt 共通部分" },
                { tag: "heal", hint: "cloneHint", text: "Alt+クリックでコピー元。写した模様を周りの明るさ・色になじませます" },
                { tag: "clone", hint: "cloneHint", text: "Alt+クリックでコピー元を指定してからドラッグ" }
            ]
        }

        function test_toolHints(data) {
            view.tool = data.tag
            compare(control(data.hint).text, data.text)
        }

        // The strength label of the retouch brushes and liquify.
        function test_opacityLabel_data() {
            return [
                { tag: "brush", label: "不透明度" }, { tag: "gradient", label: "不透明度" },
                { tag: "dodge", label: "強さ" }, { tag: "smudge", label: "強さ" }, { tag: "liquify", label: "強さ" }
            ]
        }

        function test_opacityLabel(data) {
            view.tool = data.tag
            compare(control("opacitySlider").label, data.label)
        }

        // The mask check box needs the brush or the eraser and an active layer with a mask.
        function test_editMaskNeedsMask() {
            useTool("brush")
            verify(!control("editMask").visible)
            const id = canvasDoc.addLayer("マスク付き", "#ff0000")
            verify(canvasDoc.addMask(id, false))
            verify(control("editMask").visible)
            mouseClick(control("editMask"))
            verify(view.editMask)
            useTool("eraser")
            verify(control("editMask").visible)
            verify(control("editMask").checked)
            view.editMask = false
            verify(!control("editMask").checked)
            useTool("clone")
            verify(!control("editMask").visible)
            useTool("brush")
            verify(canvasDoc.removeMask(id, false))
            verify(!control("editMask").visible)
        }

        // The slider spans the whole size range on a cubic scale; the number shows the size itself.
        function test_sizeSlider() {
            const slider = innerSlider("sizeSlider")
            compare(valueText("sizeSlider"), "24px")
            fuzzyCompare(slider.value, Math.cbrt(23 / 1999), 1e-9)
            view.brushSize = 2000
            compare(slider.value, 1)
            compare(valueText("sizeSlider"), "2000px")
            view.brushSize = 1
            compare(slider.value, 0)
            compare(valueText("sizeSlider"), "1px")

            // Half way along the track is about an eighth of the range.
            const handle = 12
            const track = slider.availableWidth - handle
            mouseClick(slider, slider.leftPadding + handle / 2 + track * 0.5, slider.height / 2)
            verify(view.brushSize > 200 && view.brushSize < 300, String(view.brushSize))
            compare(view.brushSize, Math.round(view.brushSize))
            compare(valueText("sizeSlider"), view.brushSize + "px")
            // The handle stays where it was let go, within a rounding of the size from it.
            fuzzyCompare(slider.value, Math.cbrt((view.brushSize - 1) / 1999), 1e-3)
            // The far end reaches sizes presets and the "]" key can set.
            mouseClick(slider, slider.leftPadding + slider.availableWidth - 1, slider.height / 2)
            verify(view.brushSize > 1800, String(view.brushSize))
            view.brushSize = 60 // the binding survives the clicks
            fuzzyCompare(slider.value, Math.cbrt(59 / 1999), 1e-9)
        }

        function test_percentSliders_data() {
            return [
                { tag: "hardness", slider: "hardnessSlider", property: "hardness", text: "80%" },
                { tag: "opacity", slider: "opacitySlider", property: "brushOpacity", text: "100%" }
            ]
        }

        function test_percentSliders(data) {
            const slider = innerSlider(data.slider)
            compare(valueText(data.slider), data.text)
            mouseClick(slider, slider.width / 2, slider.height / 2)
            const value = view[data.property]
            verify(value > 0.35 && value < 0.65, String(value))
            fuzzyCompare(slider.value, value * 100, 0.0001)
            view[data.property] = 0.25
            compare(valueText(data.slider), "25%")
        }

        function test_toleranceSlider() {
            useTool("wand")
            const slider = innerSlider("toleranceSlider")
            compare(slider.to, 255)
            compare(valueText("toleranceSlider"), "32")
            mouseClick(slider, slider.width * 0.8, slider.height / 2)
            verify(view.tolerance > 150 && view.tolerance < 230, String(view.tolerance))
            compare(valueText("toleranceSlider"), String(view.tolerance))
        }

        // Check boxes write the view and follow it back.
        function test_checkBoxes_data() {
            return [
                { tag: "pressureSize", tool: "brush", property: "pressureSize", start: false },
                { tag: "pressureOpacity", tool: "dodge", property: "pressureOpacity", start: false },
                { tag: "sampleAll", tool: "fill", property: "sampleAll", start: true }
            ]
        }

        function test_checkBoxes(data) {
            useTool(data.tool)
            const box = control(data.tag)
            compare(box.checked, data.start)
            mouseClick(box)
            compare(view[data.property], !data.start)
            view[data.property] = data.start
            compare(box.checked, data.start)
        }

        function test_combos_data() {
            return [
                { tag: "toneRange", tool: "burn", property: "toneRange", index: 1,
                  down: "highlights", outside: "shadows", outsideIndex: 0 },
                { tag: "spongeMode", tool: "sponge", property: "spongeMode", index: 0,
                  down: "desaturate", outside: "saturate", outsideIndex: 0 },
                { tag: "gradientType", tool: "gradient", property: "gradientType", index: 0,
                  down: "radial", outside: "reflected", outsideIndex: 2 }
            ]
        }

        function test_combos(data) {
            useTool(data.tool)
            const combo = control(data.tag)
            compare(combo.currentIndex, data.index)
            combo.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(view[data.property], data.down)
            view[data.property] = data.outside
            compare(combo.currentIndex, data.outsideIndex)
        }

        function test_liquifyModes() {
            useTool("liquify")
            verify(control("liquify_push").accent)
            const texts = []
            for (const mode of ["push", "pucker", "bloat", "twirl-cw", "twirl-ccw", "smooth", "reconstruct"])
                texts.push(control("liquify_" + mode).text)
            compare(texts, ["押す", "縮小", "膨張", "渦（右）", "渦（左）", "なめらか", "復元"])
            mouseClick(control("liquify_twirl-ccw"))
            compare(view.liquifyMode, "twirl-ccw")
            verify(control("liquify_twirl-ccw").accent)
            verify(!control("liquify_push").accent)
        }

        function pathOf(count) {
            const points = []
            for (let i = 0; i < count; ++i)
                points.push({ "x": 20 + 40 * i, "y": 30 + 25 * (i % 2) })
            return points
        }

        function test_penButtons_data() {
            return [
                { tag: "empty", points: 0, enabled: [false, false, false, false, false, false] },
                { tag: "one point", points: 1, enabled: [false, false, false, false, true, true] },
                { tag: "two points", points: 2, enabled: [true, true, false, true, true, true] },
                { tag: "three points", points: 3, enabled: [true, true, true, true, true, true] }
            ]
        }

        // Buttons in order: to selection, stroke, fill, shape layer, remove last point, clear; the
        // selection-to-path button follows the selection alone.
        function test_penButtons(data) {
            useTool("pen")
            if (data.points > 0)
                canvasDoc.setPath(pathOf(data.points), false, "パスを編集")
            compare(canvasDoc.pathPoints.length, data.points)
            const names = ["penToSelection", "penStroke", "penFill", "penShape", "penRemovePoint", "penClear"]
            for (let i = 0; i < names.length; ++i)
                compare(control(names[i]).enabled, data.enabled[i], names[i])
            verify(!control("penFromSelection").enabled)
            canvasDoc.selectAll()
            verify(control("penFromSelection").enabled)
            if (data.points > 1) {
                mouseClick(control("penRemovePoint"))
                compare(canvasDoc.pathPoints.length, data.points - 1)
            }
            if (data.points > 0) {
                mouseClick(control("penClear"))
                compare(canvasDoc.pathPoints.length, 0)
                verify(!control("penClear").enabled)
                verify(!control("penRemovePoint").enabled)
            }
        }

        function test_selectionButtons() {
            useTool("rect-select")
            verify(!canvasDoc.hasSelection)
            verify(!control("deselect").enabled)
            mouseClick(control("selectAll"))
            verify(canvasDoc.hasSelection)
            verify(control("deselect").enabled)
            mouseClick(control("deselect"))
            verify(!canvasDoc.hasSelection)
            mouseClick(control("invertSelection"))
            verify(canvasDoc.hasSelection) // nothing selected, inverted: everything
        }

        // The mode buttons, the warp shape and bend, and confirm and cancel drive the view's free
        // transform; the shape and bend appear in "warp" only.
        function test_transformControls() {
            useTool("transform")
            verify(view.transforming)
            verify(control("transformMode_free").accent)
            verify(!control("warpShape").visible)
            verify(control("transformCommit").enabled)
            const texts = []
            for (const mode of ["free", "distort", "perspective", "warp"])
                texts.push(control("transformMode_" + mode).text)
            compare(texts, ["自由", "ゆがみ", "遠近法", "ワープ"])

            mouseClick(control("transformMode_perspective"))
            compare(view.transformMode, "perspective")
            verify(control("transformMode_perspective").accent)
            verify(!control("transformMode_free").accent)

            mouseClick(control("transformMode_warp"))
            compare(view.transformMode, "warp")
            waitForRendering(bar)
            const shape = control("warpShape")
            verify(shape.visible)
            verify(control("warpBend").visible)
            compare(control("warpBend").value, 40)
            // Choosing a shape bends the mesh with the current bend; the preview follows.
            shape.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(shape.currentText, "アーチ")
            tryVerify(() => canvasDoc.adjusting)
            const slider = innerSlider("warpBend")
            mouseClick(slider, slider.width * 0.25, slider.height / 2)
            verify(bar.warpBend < -20, String(bar.warpBend))

            // Cancel drops the preview and keeps the frame open; confirm makes one history entry.
            const entries = canvasDoc.history.length
            mouseClick(control("transformCancel"))
            verify(!canvasDoc.adjusting)
            verify(view.transforming)
            compare(canvasDoc.history.length, entries)
            view.warpPreset("arc", 40)
            mouseClick(control("transformCommit"))
            verify(!canvasDoc.adjusting)
            compare(canvasDoc.history.length, entries + 1)
        }

        function paintAiMark() {
            useTool("ai")
            view.brushSize = 30
            mouseDrag(view, 150, 120, 60, 30)
            verify(canvasDoc.hasAiMask)
        }

        function test_aiButtons() {
            useTool("ai")
            const erase = control("aiErase")
            const clear = control("aiClearMask")
            compare(erase.text, "消す")
            verify(!erase.enabled)
            verify(!clear.enabled)
            paintAiMark()
            compare(erase.enabled, inpaint.available)
            verify(clear.enabled)
            mouseClick(clear)
            verify(!canvasDoc.hasAiMask)
            verify(!erase.enabled)
            verify(!clear.enabled)
        }

        // With the stand-in model the eraser runs; the button says so and waits for it.
        function test_aiEraseRuns() {
            if (!inpaint.available)
                skip("the stand-in eraser model has not been built")
            paintAiMark()
            useTool("ai-lasso")
            const erase = control("aiErase")
            const layers = canvasDoc.layerCount
            mouseClick(erase)
            compare(erase.text, "処理中…")
            verify(!erase.enabled)
            tryCompare(canvasDoc, "layerCount", layers + 1, 20000)
            tryCompare(inpaint, "busy", false)
            compare(canvasDoc.active.name, "AIで消去")
            compare(erase.text, "消す")
            verify(!canvasDoc.hasAiMask)
            verify(!erase.enabled)
        }

        function typeInto(spin, text) {
            spin.forceActiveFocus()
            spin.contentItem.selectAll()
            for (const ch of text)
                keyClick(ch)
            keyClick(Qt.Key_Return)
        }

        function test_cropControls() {
            useTool("crop")
            const ratio = control("cropRatio")
            const width = control("cropWidth")
            const height = control("cropHeight")
            const apply = control("cropApply")
            compare(view.cropRect, Qt.rect(0, 0, 400, 300))
            compare(width.value, 400)
            compare(height.value, 300)
            compare(width.to, 400)
            compare(height.to, 300)
            verify(!apply.enabled) // the frame is the whole canvas

            // "元の比率" and then "1:1（正方形）" below "自由".
            ratio.forceActiveFocus()
            keyClick(Qt.Key_Down)
            fuzzyCompare(view.cropRatio, 400 / 300, 1e-9)
            keyClick(Qt.Key_Down)
            compare(view.cropRatio, 1)
            compare(view.cropRect, Qt.rect(50, 0, 300, 300))
            compare(width.value, 300)
            verify(apply.enabled)

            // With a ratio the other side follows the typed one.
            typeInto(width, "120")
            compare(view.cropRect, Qt.rect(50, 0, 120, 120))
            typeInto(height, "90")
            compare(view.cropRect, Qt.rect(50, 0, 90, 90))

            // Free ratio: a width past the right edge stops at the edge, the height stays.
            ratio.forceActiveFocus()
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            compare(view.cropRatio, 0)
            view.cropRect = Qt.rect(100, 50, 200, 100)
            typeInto(width, "390")
            compare(view.cropRect, Qt.rect(100, 50, 300, 100))
            typeInto(height, "80")
            compare(view.cropRect, Qt.rect(100, 50, 300, 80))

            mouseClick(control("cropReset"))
            compare(view.cropRect, Qt.rect(0, 0, 400, 300))
            verify(!apply.enabled)
            view.cropRect = Qt.rect(10, 20, 200, 100)
            mouseClick(apply)
            compare(canvasDoc.width, 200)
            compare(canvasDoc.height, 100)
            compare(view.cropRect, Qt.rect(0, 0, 200, 100))
            compare(width.to, 200)
        }
    }
}

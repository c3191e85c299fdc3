import QtQuick
import QtQuick.Controls
import QtTest

// The TestCase item itself is never shown; what it creates lives in this visible root.
Item {
    id: root
    width: 340
    height: 640

    TestCase {
        id: testCase
        name: "LayersPanel"
        width: 340
        height: 640
        when: windowShown

        // Stands in for the canvas view: the panel writes these two properties.
        QtObject {
            id: fakeView
            property bool editMask: false
            property string tool: "move"
        }

        property var panel: null
        property var ids: ({})

        function createPanel(view) {
            const component = Qt.createComponent("qrc:/qml/LayersPanel.qml")
            compare(component.status, Component.Ready, component.errorString())
            const object = component.createObject(root, { "view": view, "width": 320, "height": 620 })
            verify(object !== null)
            return object
        }

        // background, "下" and "上" at the top level, and a group "グループ" holding "中" (with a mask).
        function buildDocument() {
            canvasDoc.newDocument(400, 300, "white")
            ids.background = canvasDoc.activeId
            ids.low = canvasDoc.addLayer("下", "#ff0000")
            verify(canvasDoc.setLayer(ids.low, "opacity", 0.5))
            ids.mid = canvasDoc.addLayer("中", "#0000ff")
            verify(canvasDoc.addMask(ids.mid, false))
            ids.group = canvasDoc.groupLayers(ids.mid)
            verify(ids.group !== "")
            canvasDoc.activeId = ids.group
            ids.high = canvasDoc.addLayer("上", "#00ff00")
            verify(canvasDoc.setParentGroup(ids.high, ""))
        }

        function rowFor(id) {
            return findChild(panel, "layerRow_" + id)
        }

        function listView() {
            return findChild(panel, "layerList")
        }

        function init() {
            failOnWarning(/.*/)
            buildDocument()
            fakeView.editMask = false
            fakeView.tool = "move"
            panel = createPanel(fakeView)
            waitForRendering(panel)
        }

        function cleanup() {
            if (panel)
                panel.destroy()
            panel = null
        }

        function test_rowsAndIndentation() {
            const list = listView()
            compare(list.count, 5)
            // Top of the stack first.
            const order = []
            for (let i = 0; i < list.count; ++i)
                order.push(list.itemAtIndex(i).modelData.id)
            compare(order, [ids.high, ids.group, ids.mid, ids.low, ids.background])

            const child = rowFor(ids.mid)
            const top = rowFor(ids.group)
            compare(findChild(child, "rowContent").x - findChild(top, "rowContent").x, 14)
                    verify(findChild(child, "depthLine").visible)
            compare(findChild(child, "depthLine").x, 4 + 14 - 8)
            verify(!findChild(top, "depthLine").visible)
            verify(findChild(child, "maskBox").visible)
            verify(!findChild(top, "maskBox").visible)
            // Groups show a folder instead of a thumbnail; pixel layers a picture of their version.
            verify(!findChild(top, "layerThumb").visible)
            const thumb = findChild(child, "layerThumb")
            compare(String(thumb.source), "image://layers/" + ids.mid + "?v=" + child.modelData.version)
            tryCompare(thumb, "status", Image.Ready)
            compare(findChild(rowFor(ids.low), "layerDetail").text, "50%")
            compare(findChild(top, "layerDetail").text, "通過 · グループ")
        }

        function test_foldingHidesChildren() {
            const list = listView()
            const history = canvasDoc.historyIndex
            mouseClick(findChild(rowFor(ids.group), "foldToggle"))
            compare(list.count, 4)
            for (let i = 0; i < list.count; ++i)
                verify(list.itemAtIndex(i).modelData.id !== ids.mid)
            compare(findChild(rowFor(ids.group), "foldToggle").text, "▶")
            compare(canvasDoc.historyIndex, history) // folding is no edit
            mouseClick(findChild(rowFor(ids.group), "foldToggle"))
            compare(list.count, 5)
        }

        function test_toggles() {
            mouseClick(findChild(rowFor(ids.low), "visibilityToggle"))
            compare(canvasDoc.undoText, "レイヤーを非表示")
            compare(findChild(rowFor(ids.low), "visibilityToggle").text, "—")
            mouseClick(findChild(rowFor(ids.low), "lockToggle"))
            compare(canvasDoc.undoText, "レイヤーをロック")
            compare(findChild(rowFor(ids.low), "lockToggle").text, "🔒")
        }

        function test_tapActivatesAndMoves() {
            mouseClick(findChild(rowFor(ids.low), "layerName"))
            compare(canvasDoc.activeId, ids.low)
            const up = findChild(rowFor(ids.low), "moveUp")
            verify(up.visible)
            verify(!findChild(rowFor(ids.high), "moveUp").visible) // only on the active row
            mouseClick(up)
            compare(canvasDoc.undoText, "レイヤーの順番を変更")
            // "下" jumped over the whole block of the group.
            compare(listView().itemAtIndex(1).modelData.id, ids.low)
        }

        function test_opacityDragMakesOneEntry() {
            mouseClick(findChild(rowFor(ids.high), "layerName"))
            const slider = findChild(panel, "opacitySlider")
            const moves = signalSpy.createObject(root, { "target": slider, "signalName": "moved" })
            const before = canvasDoc.historyIndex
            const y = slider.height / 2
            mousePress(slider, slider.width - slider.rightPadding - 2, y)
            for (let x = slider.width - 20; x > slider.width / 2; x -= 15)
                mouseMove(slider, x, y)
            mouseRelease(slider, slider.width / 2, y)
            verify(moves.count >= 3)
            compare(canvasDoc.historyIndex, before + 1)
            compare(canvasDoc.undoText, "不透明度を変更")
            verify(canvasDoc.active.opacity < 0.8)
            compare(findChild(panel, "opacityText").text, Math.round(slider.value) + "%")
            canvasDoc.undo()
            compare(canvasDoc.active.opacity, 1)
            moves.destroy()
        }

        function test_blendChoices() {
            const box = findChild(panel, "blendBox")
            canvasDoc.activeId = ids.group
            compare(box.model[0], "通過")
            compare(box.currentText, "通過")
            canvasDoc.activeId = ids.low
            compare(box.model[0], "通常")
            compare(box.model.length, 13)
            box.activated(1)
            compare(canvasDoc.active.blend, "multiply")
            compare(box.currentText, "乗算")
        }

        function test_maskBoxDrivesView() {
            const maskBox = findChild(rowFor(ids.mid), "maskBox")
            mouseClick(maskBox)
            compare(canvasDoc.activeId, ids.mid)
            verify(fakeView.editMask)
            compare(fakeView.tool, "brush")
            fakeView.tool = "eraser"
            mouseClick(maskBox)
            compare(fakeView.tool, "eraser") // brush and eraser both paint masks
            mouseClick(maskBox, maskBox.width / 2, maskBox.height / 2, Qt.LeftButton, Qt.ShiftModifier)
            compare(canvasDoc.active.maskEnabled, false)
            compare(canvasDoc.undoText, "マスクを無効化")
            mouseClick(maskBox, maskBox.width / 2, maskBox.height / 2, Qt.RightButton)
            compare(canvasDoc.active.maskEnabled, true)
            mouseClick(findChild(rowFor(ids.mid), "thumbBox"))
            verify(!fakeView.editMask)
        }

        function test_withoutViewMaskEditingIsInert() {
            panel.destroy()
            panel = createPanel(null)
            waitForRendering(panel)
            mouseClick(findChild(rowFor(ids.mid), "maskBox"))
            compare(canvasDoc.activeId, ids.mid)
            mouseClick(findChild(rowFor(ids.mid), "thumbBox"))
            // failOnWarning in init() turns any QML error of these clicks into a failure.
        }

        function test_renameByDoubleTap() {
            const name = findChild(rowFor(ids.low), "layerName")
            mouseDoubleClickSequence(name)
            const dialog = findChild(panel, "renameDialog")
            tryCompare(dialog, "opened", true)
            const field = findChild(panel, "renameField")
            compare(field.text, "下")
            compare(field.selectedText, "下")
            field.text = "  改名  "
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false)
            compare(rowFor(ids.low).modelData.name, "改名")
            compare(canvasDoc.undoText, "レイヤー名を変更")
        }

        // A name that looks like markup is shown as the characters it holds; rich text would
        // render it, and an <img> in it would even be fetched.
        function test_namesArePlainText() {
            verify(canvasDoc.setLayer(ids.low, "name", "<b>太字</b><img src=\"x.png\">"))
            const name = findChild(rowFor(ids.low), "layerName")
            tryCompare(name, "text", "<b>太字</b><img src=\"x.png\">")
            compare(name.textFormat, Text.PlainText)
            compare(findChild(rowFor(ids.low), "layerDetail").textFormat, Text.PlainText)
        }

        function test_menu() {
            mouseClick(findChild(rowFor(ids.low), "layerName"), 10, 5, Qt.RightButton)
            const menu = findChild(panel, "layerMenu")
            tryCompare(menu, "opened", true)
            compare(canvasDoc.activeId, ids.low)
            const texts = []
            for (let i = 0; i < menu.count; ++i)
                texts.push(menu.itemAt(i).text !== undefined ? menu.itemAt(i).text : "")
            verify(texts.indexOf("グループ化（Ctrl+G）") >= 0)
            verify(texts.indexOf("下のレイヤーと結合") >= 0)
            const ungroupItem = menu.itemAt(texts.indexOf("グループ解除（Ctrl+Shift+G）"))
            verify(!ungroupItem.enabled)
            verify(!menu.itemAt(texts.indexOf("グループから出す")).enabled)
            const into = menu.itemAt(texts.indexOf("グループに入れる"))
            verify(into.enabled)
            compare(into.subMenu.count, 1)
            compare(into.subMenu.itemAt(0).text, "グループ")
            into.subMenu.itemAt(0).triggered()
            compare(canvasDoc.active.parent, ids.group)
            compare(rowFor(ids.low).modelData.depth, 1)
            menu.close()
        }

        // A smart object's filters in the menu: converting, filtering, hiding and removing.
        function test_smartFilterMenu() {
            mouseClick(findChild(rowFor(ids.low), "layerName"), 10, 5, Qt.RightButton)
            const menu = findChild(panel, "layerMenu")
            tryCompare(menu, "opened", true)
            const textOf = i => menu.itemAt(i).text !== undefined ? menu.itemAt(i).text : ""
            const indexOf = text => {
                for (let i = 0; i < menu.count; ++i)
                    if (textOf(i) === text)
                        return i
                return -1
            }
            verify(!menu.itemAt(indexOf("スマートフィルター")).enabled)
            menu.itemAt(indexOf("スマートオブジェクトに変換")).triggered()
            menu.close()
            compare(canvasDoc.active.kind, "smart")
            verify(canvasDoc.blurLayer(ids.low, 3))
            verify(canvasDoc.filterLayer(ids.low, "noise", { "amount": 5 }))

            mouseClick(findChild(rowFor(ids.low), "layerName"), 10, 5, Qt.RightButton)
            tryCompare(menu, "opened", true)
            verify(!menu.itemAt(indexOf("スマートオブジェクトに変換")).enabled)
            const filters = menu.itemAt(indexOf("スマートフィルター"))
            verify(filters.enabled)
            tryCompare(filters.subMenu, "count", 2)
            compare(filters.subMenu.itemAt(0).text, "☑ ぼかし")
            compare(filters.subMenu.itemAt(1).text, "☑ ノイズを加える")
            const blur = filters.subMenu.menuAt(0)
            compare(blur.itemAt(0).text, "非表示にする")
            blur.itemAt(0).triggered()
            compare(canvasDoc.undoText, "スマートフィルターを非表示")
            compare(canvasDoc.smartFilters(ids.low)[0].enabled, false)
            menu.close()

            mouseClick(findChild(rowFor(ids.low), "layerName"), 10, 5, Qt.RightButton)
            tryCompare(menu, "opened", true)
            const again = menu.itemAt(indexOf("スマートフィルター"))
            tryCompare(again.subMenu, "count", 2)
            compare(again.subMenu.itemAt(0).text, "☐ ぼかし")
            again.subMenu.menuAt(1).itemAt(1).triggered()
            compare(canvasDoc.undoText, "スマートフィルターを削除")
            compare(canvasDoc.smartFilters(ids.low).length, 1)
            menu.close()
        }

        function test_buttons() {
            const count = canvasDoc.layerCount
            mouseClick(findChild(panel, "addLayerButton"))
            compare(canvasDoc.layerCount, count + 1)
            compare(canvasDoc.active.name, "レイヤー")
            const mask = findChild(panel, "maskButton")
            compare(mask.text, "マスク")
            mouseClick(mask)
            compare(mask.text, "マスク削除")
            mouseClick(findChild(panel, "groupButton"))
            compare(canvasDoc.active.kind, "group")
            mouseClick(findChild(panel, "duplicateButton"))
            compare(canvasDoc.active.name, "グループ 2 のコピー")
            mouseClick(findChild(panel, "removeButton"))
            compare(canvasDoc.active.kind, "group")
            compare(canvasDoc.undoText, "グループを削除")
        }

        // A thumbnail address names the layer's version: after an undo it is a new address, so the
        // panel never keeps showing the undone pixels.
        function test_thumbnailFollowsUndo() {
            const before = String(findChild(rowFor(ids.mid), "layerThumb").source)
            verify(canvasDoc.invertMask(ids.mid))
            const edited = String(findChild(rowFor(ids.mid), "layerThumb").source)
            verify(edited !== before)
            canvasDoc.undo()
            const undone = String(findChild(rowFor(ids.mid), "layerThumb").source)
            verify(undone !== edited)
            verify(undone !== before)
        }

        Component {
            id: signalSpy
            SignalSpy {}
        }
    }
}

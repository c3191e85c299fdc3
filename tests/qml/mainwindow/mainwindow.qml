import QtQuick
import QtQuick.Controls
import QtTest
import "../colours.js" as Colours

// The main window against the recording document (canvasDoc) and the service stand-ins (updater,
// inpaint, smartTools, flux3). Every case opens a fresh window, makes it the active window so that
// key presses reach its shortcuts, and fails on any QML warning.
Item {
    id: root
    width: 100
    height: 100

    TestCase {
        id: testCase
        name: "MainWindow"
        when: windowShown

        property var win: null

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const object = component.createObject(null)
            verify(object !== null)
            object.requestActivate()
            tryVerify(() => object.active, 5000, "the main window never became active")
            waitForRendering(object.contentItem)
            return object
        }

        function init() {
            failOnWarning(/.*/)
            canvasDoc.preferences.resetShortcuts()
            canvasDoc.reset()
            for (const service of [updater, inpaint, smartTools, flux3])
                service.reset()
            win = makeWindow()
        }

        function cleanup() {
            if (win) {
                win.closeApproved = true
                win.destroy()
            }
            win = null
            wait(0)
        }

        // Repeater rows are found from an item that holds them, given as `within`.
        function child(name, within) {
            const found = findChild(within === undefined ? win : child(within), name)
            verify(found !== null, "no child " + name)
            return found
        }

        function view() {
            return child("canvasView")
        }

        function callNames() {
            return canvasDoc.calls.map(call => call.name)
        }

        function callsNamed(name) {
            return canvasDoc.calls.filter(call => call.name === name)
        }

        // A text field inside the window that holds the keyboard focus.
        function focusTextField() {
            const field = Qt.createQmlObject('import QtQuick.Controls; TextField { objectName: "probeField"; width: 120 }',
                                             win.contentItem)
            field.forceActiveFocus()
            tryVerify(() => win.activeFocusItem === field)
            verify(win.typing)
            return field
        }

        function press(key, modifiers) {
            keyClick(key, modifiers === undefined ? Qt.NoModifier : modifiers)
            wait(0)
        }

        // ---- tool keys, with and without a text field taking the keys ----

        function test_toolKeys_data() {
            return [
                { tag: "V", key: Qt.Key_V, mods: Qt.NoModifier, from: "brush", to: "move" },
                { tag: "L", key: Qt.Key_L, mods: Qt.NoModifier, from: "brush", to: "lasso" },
                { tag: "W", key: Qt.Key_W, mods: Qt.NoModifier, from: "brush", to: "wand" },
                { tag: "B", key: Qt.Key_B, mods: Qt.NoModifier, from: "move", to: "brush" },
                { tag: "E", key: Qt.Key_E, mods: Qt.NoModifier, from: "brush", to: "eraser" },
                { tag: "G", key: Qt.Key_G, mods: Qt.NoModifier, from: "brush", to: "fill" },
                { tag: "I", key: Qt.Key_I, mods: Qt.NoModifier, from: "brush", to: "eyedropper" },
                { tag: "T", key: Qt.Key_T, mods: Qt.NoModifier, from: "brush", to: "text" },
                { tag: "S", key: Qt.Key_S, mods: Qt.NoModifier, from: "brush", to: "clone" },
                { tag: "Shift+S", key: Qt.Key_S, mods: Qt.ShiftModifier, from: "brush", to: "heal" },
                { tag: "Shift+G", key: Qt.Key_G, mods: Qt.ShiftModifier, from: "brush", to: "gradient" },
                { tag: "H", key: Qt.Key_H, mods: Qt.NoModifier, from: "brush", to: "hand" },
                { tag: "C", key: Qt.Key_C, mods: Qt.NoModifier, from: "brush", to: "crop" },
                { tag: "O", key: Qt.Key_O, mods: Qt.NoModifier, from: "brush", to: "dodge" },
                { tag: "Shift+O", key: Qt.Key_O, mods: Qt.ShiftModifier, from: "brush", to: "burn" },
                { tag: "R", key: Qt.Key_R, mods: Qt.NoModifier, from: "brush", to: "smudge" },
                { tag: "Shift+X", key: Qt.Key_X, mods: Qt.ShiftModifier, from: "brush", to: "liquify" },
                { tag: "P", key: Qt.Key_P, mods: Qt.NoModifier, from: "brush", to: "pen" },
                { tag: "J", key: Qt.Key_J, mods: Qt.NoModifier, from: "brush", to: "ai", rightTab: "ai" },
                { tag: "Shift+J", key: Qt.Key_J, mods: Qt.ShiftModifier, from: "brush", to: "ai-lasso", rightTab: "ai" },
                { tag: "Ctrl+T", key: Qt.Key_T, mods: Qt.ControlModifier, from: "brush", to: "transform" },
                { tag: "M from brush", key: Qt.Key_M, mods: Qt.NoModifier, from: "brush", to: "rect-select" },
                { tag: "M from rectangle", key: Qt.Key_M, mods: Qt.NoModifier, from: "rect-select", to: "ellipse-select" },
                { tag: "M from ellipse", key: Qt.Key_M, mods: Qt.NoModifier, from: "ellipse-select", to: "rect-select" }
            ]
        }

        function test_toolKeys(data) {
            const canvas = view()
            canvas.tool = data.from
            press(data.key, data.mods)
            compare(canvas.tool, data.to)
            if (data.rightTab)
                compare(win.rightTab, data.rightTab)

            // The same key typed into a text field is text, never a tool change.
            canvas.tool = data.from
            win.rightTab = "layers"
            const field = focusTextField()
            press(data.key, data.mods)
            compare(canvas.tool, data.from)
            compare(win.rightTab, "layers")
            if (data.mods === Qt.NoModifier || data.mods === Qt.ShiftModifier)
                compare(field.text.length, 1)
        }

        function test_typingWordsInFieldKeepsTool() {
            const canvas = view()
            canvas.tool = "brush"
            const field = focusTextField()
            for (const key of [Qt.Key_V, Qt.Key_M, Qt.Key_B, Qt.Key_E, Qt.Key_J, Qt.Key_X, Qt.Key_BracketRight])
                press(key)
            compare(field.text, "vmbejx]")
            compare(canvas.tool, "brush")
            compare(canvas.brushSize, 24)
        }

        // The view has the keys from the start; Space pans while it is held.
        function test_spacePans() {
            const canvas = view()
            verify(canvas.activeFocus)
            keyPress(Qt.Key_Space)
            verify(canvas.panning)
            keyRelease(Qt.Key_Space)
            verify(!canvas.panning)
            const field = focusTextField()
            keyClick(Qt.Key_Space)
            verify(!canvas.panning)
            compare(field.text, " ")
        }

        function test_dialogBlocksKeys() {
            const canvas = view()
            canvas.tool = "brush"
            win.guarded("new")
            const dialog = child("newDialog")
            tryVerify(() => dialog.opened)
            verify(win.typing)
            win.contentItem.forceActiveFocus() // nothing with a text cursor has the keys
            press(Qt.Key_V)
            press(Qt.Key_N, Qt.ControlModifier | Qt.ShiftModifier)
            compare(canvas.tool, "brush")
            compare(callsNamed("addLayer").length, 0)
            dialog.close()
            tryVerify(() => !win.typing)
            press(Qt.Key_V)
            compare(canvas.tool, "move")
        }

        // ---- document keys: key x tool x typing ----

        function test_documentKeys_data() {
            const ctrl = Qt.ControlModifier, shift = Qt.ShiftModifier
            return [
                { tag: "Left nudges with move", key: Qt.Key_Left, mods: 0, tool: "move", typing: false, call: "nudge", args: [-1, 0] },
                { tag: "Right nudges with move", key: Qt.Key_Right, mods: 0, tool: "move", typing: false, call: "nudge", args: [1, 0] },
                { tag: "Up nudges with move", key: Qt.Key_Up, mods: 0, tool: "move", typing: false, call: "nudge", args: [0, -1] },
                { tag: "Shift+Down nudges 10", key: Qt.Key_Down, mods: shift, tool: "move", typing: false, call: "nudge", args: [0, 10] },
                { tag: "Shift+Left nudges 10", key: Qt.Key_Left, mods: shift, tool: "move", typing: false, call: "nudge", args: [-10, 0] },
                { tag: "Left with brush", key: Qt.Key_Left, mods: 0, tool: "brush", typing: false, call: "" },
                { tag: "Right while typing", key: Qt.Key_Right, mods: 0, tool: "move", typing: true, call: "" },
                { tag: "Delete clears", key: Qt.Key_Delete, mods: 0, tool: "brush", typing: false, call: "clearSelected", args: [] },
                { tag: "Delete while typing", key: Qt.Key_Delete, mods: 0, tool: "brush", typing: true, call: "" },
                { tag: "Ctrl+Z undoes", key: Qt.Key_Z, mods: ctrl, tool: "brush", typing: false, call: "undo", args: [] },
                { tag: "Ctrl+Z while typing", key: Qt.Key_Z, mods: ctrl, tool: "brush", typing: true, call: "" },
                { tag: "Ctrl+Shift+Z redoes", key: Qt.Key_Z, mods: ctrl | shift, tool: "brush", typing: false, call: "redo", args: [] },
                { tag: "Ctrl+Y redoes", key: Qt.Key_Y, mods: ctrl, tool: "move", typing: false, call: "redo", args: [] },
                { tag: "Ctrl+Y while typing", key: Qt.Key_Y, mods: ctrl, tool: "move", typing: true, call: "" },
                { tag: "Ctrl+Shift+N adds a layer", key: Qt.Key_N, mods: ctrl | shift, tool: "brush", typing: false, call: "addLayer", args: [""] },
                { tag: "Ctrl+Shift+N while typing", key: Qt.Key_N, mods: ctrl | shift, tool: "brush", typing: true, call: "" },
                { tag: "Ctrl+Return with pen", key: Qt.Key_Return, mods: ctrl, tool: "pen", typing: false, call: "pathToSelection", args: ["replace"] },
                { tag: "Ctrl+Enter with pen", key: Qt.Key_Enter, mods: ctrl, tool: "pen", typing: false, call: "pathToSelection", args: ["replace"] },
                { tag: "Ctrl+Return with brush", key: Qt.Key_Return, mods: ctrl, tool: "brush", typing: false, call: "" },
                { tag: "Ctrl+Return with pen while typing", key: Qt.Key_Return, mods: ctrl, tool: "pen", typing: true, call: "" },
                { tag: "Ctrl+C copies the layer", key: Qt.Key_C, mods: ctrl, tool: "brush", typing: false, call: "copyToClipboard", args: [false] },
                { tag: "Ctrl+Shift+C copies the picture", key: Qt.Key_C, mods: ctrl | shift, tool: "brush", typing: false, call: "copyToClipboard", args: [true] },
                { tag: "Ctrl+V pastes", key: Qt.Key_V, mods: ctrl, tool: "brush", typing: false, call: "pasteFromClipboard", args: [] },
                { tag: "Ctrl+V while typing", key: Qt.Key_V, mods: ctrl, tool: "brush", typing: true, call: "" }
            ]
        }

        function test_documentKeys(data) {
            // Two edits, one undone: both undo and redo are possible.
            canvasDoc.addLayer("一")
            canvasDoc.addLayer("二")
            canvasDoc.undo()
            verify(canvasDoc.canUndo && canvasDoc.canRedo)
            view().tool = data.tool
            if (data.typing)
                focusTextField()
            canvasDoc.clearCalls()
            press(data.key, data.mods)
            if (data.call === "") {
                compare(canvasDoc.calls.length, 0, JSON.stringify(canvasDoc.calls))
            } else {
                compare(callNames(), [data.call])
                compare(canvasDoc.calls[0].args, data.args)
            }
            compare(inpaint.calls.length, 0)
        }

        // Undo and redo entries follow the history and are disabled while typing.
        function test_undoEntries() {
            const undoItem = child("menu_undo")
            compare(undoItem.text, "元に戻す")
            verify(!undoItem.enabled)
            canvasDoc.addLayer("一")
            compare(undoItem.text, "元に戻す：" + canvasDoc.undoText)
            verify(undoItem.enabled)
            compare(undoItem.keyText, "Ctrl+Z")
            focusTextField()
            verify(!undoItem.enabled)
            verify(!child("menu_clear").enabled)
            verify(child("menu_save").enabled) // "always" entries stay
        }

        // ---- the AI eraser key and the pen's fixed Ctrl+Return ----

        function test_ctrlReturn_data() {
            return [
                { tag: "brush with a mask", tool: "brush", mask: true, erase: ["eraseMarked:all"], path: 0 },
                { tag: "pen with a mask", tool: "pen", mask: true, erase: [], path: 1 },
                { tag: "pen without a mask", tool: "pen", mask: false, erase: [], path: 1 },
                { tag: "brush without a mask", tool: "brush", mask: false, erase: [], path: 0 },
                { tag: "eraser busy", tool: "brush", mask: true, inpaintBusy: true, erase: [], path: 0 },
                { tag: "eraser unavailable", tool: "brush", mask: true, unavailable: true, erase: [], path: 0 },
                { tag: "generative editor busy", tool: "brush", mask: true, fluxBusy: true, erase: [], path: 0 }
            ]
        }

        function test_ctrlReturn(data) {
            view().tool = data.tool
            canvasDoc.hasAiMask = data.mask
            inpaint.busy = data.inpaintBusy === true
            inpaint.available = data.unavailable !== true
            flux3.busy = data.fluxBusy === true
            const eraseKey = child("key_Ctrl+Return")
            const penKey = child("key_penSelection")
            verify(!(eraseKey.enabled && penKey.enabled), "both Ctrl+Return bindings are enabled")
            press(Qt.Key_Return, Qt.ControlModifier)
            compare(inpaint.calls, data.erase)
            compare(callsNamed("pathToSelection").length, data.path)
        }

        // ---- the pen's Backspace ----

        function test_penBackspace_data() {
            return [
                { tag: "removes the last point of an open path", tool: "pen", closed: false, points: 1, after: false },
                { tag: "reopens a closed path", tool: "pen", closed: true, points: 2, after: false },
                { tag: "rests with another tool", tool: "brush", closed: true, points: 2, after: true },
                { tag: "rests while typing", tool: "pen", closed: true, typing: true, points: 2, after: true }
            ]
        }

        function test_penBackspace(data) {
            canvasDoc.setPath([{ "x": 10, "y": 10 }, { "x": 40, "y": 20 }], data.closed, "パスを編集")
            view().tool = data.tool
            if (data.typing)
                focusTextField()
            press(Qt.Key_Backspace)
            compare(canvasDoc.pathPoints.length, data.points)
            compare(canvasDoc.pathClosed, data.after)
        }

        // ---- brush size ----

        function test_brushSizeKeys_data() {
            return [
                { tag: "[ on 1 keeps 1", size: 1, key: Qt.Key_BracketLeft, expected: 1 },
                { tag: "] on 10 gives 13", size: 10, key: Qt.Key_BracketRight, expected: 13 },
                { tag: "[ on 10 gives 8", size: 10, key: Qt.Key_BracketLeft, expected: 8 },
                { tag: "[ on 3 rounds half up to 3", size: 3, key: Qt.Key_BracketLeft, expected: 3 },
                { tag: "] on 1 gives 2", size: 1, key: Qt.Key_BracketRight, expected: 2 },
                { tag: "] on 1900 stops at 2000", size: 1900, key: Qt.Key_BracketRight, expected: 2000 }
            ]
        }

        function test_brushSizeKeys(data) {
            const canvas = view()
            canvas.brushSize = data.size
            press(data.key)
            compare(canvas.brushSize, data.expected)
        }

        // ---- saving ----

        function test_saveKey_data() {
            return [
                { tag: "no file, no link", file: "", link: "", saved: false, saveAs: true },
                { tag: "linked material", file: "", link: "/m/clip.png", saved: true, saveAs: false },
                { tag: "project file", file: "/p/a.kelx", link: "", saved: true, saveAs: false }
            ]
        }

        function test_saveKey(data) {
            canvasDoc.filePath = data.file
            canvasDoc.linkTarget = data.link
            press(Qt.Key_S, Qt.ControlModifier)
            const saves = callsNamed("save")
            compare(saves.length, data.saved ? 1 : 0)
            if (data.saved)
                compare(saves[0].args, [""])
            tryCompare(child("saveAsDialog"), "visible", data.saveAs)
        }

        function test_saveKeyWhileTyping() {
            canvasDoc.filePath = "/p/a.kelx"
            focusTextField()
            press(Qt.Key_S, Qt.ControlModifier)
            compare(callsNamed("save").length, 0)
        }

        // ---- live rebinding ----

        function test_liveRebinding_data() {
            return [
                { tag: "save to Ctrl+K", command: "Ctrl+S", replacement: "Ctrl+K", newKey: Qt.Key_K, newMods: Qt.ControlModifier,
                  oldKey: Qt.Key_S, oldMods: Qt.ControlModifier, entry: "menu_save", call: "save" },
                { tag: "brush to Y", command: "B", replacement: "Y", newKey: Qt.Key_Y, newMods: Qt.NoModifier,
                  oldKey: Qt.Key_B, oldMods: Qt.NoModifier, entry: "", tool: "brush" },
                { tag: "new layer to F7", command: "Ctrl+Shift+N", replacement: "F7", newKey: Qt.Key_F7, newMods: Qt.NoModifier,
                  oldKey: Qt.Key_N, oldMods: Qt.ControlModifier | Qt.ShiftModifier, entry: "menu_newLayer", call: "addLayer" }
            ]
        }

        function test_liveRebinding(data) {
            canvasDoc.filePath = "/p/a.kelx"
            const key = child("key_" + data.command)
            compare(key.sequence, data.command)
            verify(canvasDoc.preferences.setShortcut(data.command, data.replacement), canvasDoc.preferences.lastError)
            compare(key.sequence, data.replacement)
            if (data.entry !== "")
                compare(child(data.entry).keyText, data.replacement)

            const canvas = view()
            canvas.tool = "move"
            press(data.oldKey, data.oldMods)
            if (data.call)
                compare(callsNamed(data.call).length, 0)
            else
                compare(canvas.tool, "move")
            press(data.newKey, data.newMods)
            if (data.call)
                compare(callsNamed(data.call).length, 1)
            else
                compare(canvas.tool, data.tool)

            // The header button keeps its fixed hint.
            compare(child("headerSave").hint, "Ctrl+S")

            canvasDoc.preferences.resetShortcuts()
            compare(key.sequence, data.command)
        }

        function test_unassignedKeyDoesNothing() {
            canvasDoc.filePath = "/p/a.kelx"
            verify(canvasDoc.preferences.setShortcut("Ctrl+S", ""))
            compare(child("menu_save").keyText, "")
            press(Qt.Key_S, Qt.ControlModifier)
            compare(callsNamed("save").length, 0)
        }

        // ---- tabs ----

        function test_nextTab_data() {
            return [
                { tag: "last wraps to first", tabs: [false, false, false], current: 2, expected: 0 },
                { tag: "first goes to second", tabs: [false, true], current: 0, expected: 1 },
                { tag: "one tab is disabled", tabs: [false], current: 0, expected: -1 }
            ]
        }

        function test_nextTab(data) {
            canvasDoc.setTabs(data.tabs, data.current)
            compare(child("menu_nextTab").enabled, data.tabs.length > 1)
            press(Qt.Key_Tab, Qt.ControlModifier)
            const switches = callsNamed("switchTab")
            if (data.expected < 0) {
                compare(switches.length, 0)
            } else {
                compare(switches.length, 1)
                compare(switches[0].args, [data.expected])
                compare(canvasDoc.tabIndex, data.expected)
            }
        }

        function test_closeTab_data() {
            return [
                { tag: "clean tab closes at once", tabs: [false, false], current: 1, asks: false },
                { tag: "dirty tab asks first", tabs: [false, true], current: 1, asks: true }
            ]
        }

        function test_closeTab(data) {
            canvasDoc.setTabs(data.tabs, data.current)
            press(Qt.Key_W, Qt.ControlModifier)
            const dialog = child("closeTabDialog")
            if (!data.asks) {
                compare(callsNamed("closeTab").map(call => call.args[0]), [data.current])
                verify(!dialog.visible)
                return
            }
            tryVerify(() => dialog.opened)
            compare(callsNamed("closeTab").length, 0)
            compare(win.closingTab, data.current)
            dialog.discarded()
            tryVerify(() => !dialog.visible)
            compare(callsNamed("closeTab").map(call => call.args[0]), [data.current])
            compare(win.closingTab, -1)
        }

        function test_tabStrip() {
            canvasDoc.setTabs([false, true, false], 1)
            const strip = child("tabStrip")
            waitForRendering(strip)
            tryVerify(() => child("tab_2", "tabStrip").x > 0)
            mouseClick(child("tab_2", "tabStrip"), 20, 15)
            compare(callsNamed("switchTab").map(call => call.args[0]), [2])
            // The close mark closes that tab and does not switch to it first.
            canvasDoc.clearCalls()
            tryVerify(() => child("tab_2", "tabStrip").x > 0) // the rebuilt row is laid out
            mouseClick(child("tabClose_0", "tabStrip"))
            compare(callNames(), ["closeTab"])
            compare(canvasDoc.calls[0].args, [0])
            // Busy AI work keeps the current tab.
            smartTools.busy = true
            canvasDoc.clearCalls()
            mouseClick(child("tab_0", "tabStrip"), 20, 15)
            compare(callsNamed("switchTab").length, 0)
        }

        // ---- closing the window ----

        function test_closeHandler_data() {
            const plain = "保存していない編集内容があります。終了しますか？"
            const ai = "AIの処理・準備中です。終了すると処理を中止します。"
            return [
                { tag: "clean closes", dirty: false, closes: true },
                { tag: "dirty asks", dirty: true, closes: false, message: plain },
                { tag: "dirty in another tab asks", tabs: [true, false], closes: false, message: plain },
                { tag: "eraser busy asks", inpaintBusy: true, closes: false, message: ai },
                { tag: "eraser busy and dirty", inpaintBusy: true, dirty: true, closes: false,
                  message: ai + "\n保存していない編集内容もあります。" },
                { tag: "generative editor busy", fluxBusy: true, closes: false, message: ai },
                { tag: "generative editor installing", fluxInstalling: true, closes: false, message: ai },
                { tag: "export running", exporting: true, closes: false, progress: true },
                { tag: "export running and dirty", exporting: true, dirty: true, closes: false, progress: true }
            ]
        }

        function test_closeHandler(data) {
            if (data.tabs)
                canvasDoc.setTabs(data.tabs, 1)
            else if (data.dirty)
                canvasDoc.setTabs([true], 0)
            inpaint.busy = data.inpaintBusy === true
            flux3.busy = data.fluxBusy === true
            flux3.installing = data.fluxInstalling === true
            canvasDoc.exporting = data.exporting === true
            const quit = child("quitDialog")
            const progress = child("exportProgress")
            win.close()
            wait(0)
            compare(win.visible, !data.closes)
            if (data.closes)
                return
            if (data.progress) {
                tryVerify(() => progress.opened)
                verify(!quit.visible)
                return
            }
            tryVerify(() => quit.opened)
            compare(quit.message, data.message)
            verify(!progress.visible)
            // Discard approves the quit and closes the window.
            quit.discarded()
            tryCompare(win, "visible", false)
            verify(win.closeApproved)
        }

        function test_approvedQuitStillWaitsForExport() {
            canvasDoc.setTabs([true], 0)
            win.close()
            const quit = child("quitDialog")
            tryVerify(() => quit.opened)
            quit.reject()
            tryVerify(() => !quit.visible)
            win.closeApproved = true
            canvasDoc.exporting = true
            win.close()
            wait(0)
            verify(win.visible)
            canvasDoc.exporting = false
            win.close()
            wait(0)
            verify(!win.visible)
        }

        // ---- update installation ----

        function test_beginInstall_data() {
            return [
                { tag: "clean installs", tabs: [false], installs: true },
                { tag: "dirty current tab asks", tabs: [true], installs: false, asks: true },
                { tag: "dirty other tab asks", tabs: [false, true], installs: false, asks: true },
                { tag: "export running waits", tabs: [false], exporting: true, installs: false, asks: false }
            ]
        }

        function test_beginInstall(data) {
            canvasDoc.setTabs(data.tabs, 0)
            canvasDoc.exporting = data.exporting === true
            win.beginInstall()
            compare(updater.calls, data.installs ? ["install"] : [])
            tryCompare(child("installDialog"), "visible", data.asks === true)
            if (data.exporting) {
                tryVerify(() => child("exportProgress").opened)
                compare(child("noticeText").text, "書き出しが終わってから更新してください")
            }
        }

        // ---- drops ----

        function test_drops_data() {
            return [
                { tag: "project with images opens only the project",
                  urls: ["file:///d/a.kelx", "file:///d/b.png", "file:///d/c.png"],
                  opened: ["file:///d/a.kelx"], imported: null },
                { tag: "images only are imported together",
                  urls: ["file:///d/b.png", "file:///d/c.JPG"], opened: [], imported: ["file:///d/b.png", "file:///d/c.JPG"] },
                { tag: "PSD in capitals counts as a document",
                  urls: ["file:///d/x.png", "file:///d/A.PSD", "file:///d/b.kelx"],
                  opened: ["file:///d/A.PSD", "file:///d/b.kelx"], imported: null }
            ]
        }

        function test_drops(data) {
            win.dropUrls(data.urls)
            compare(callsNamed("openInNewTab").map(call => call.args[0]), data.opened)
            const imports = callsNamed("importImages")
            if (data.imported === null) {
                compare(imports.length, 0)
            } else {
                compare(imports.length, 1)
                compare(imports[0].args[0], data.imported)
            }
        }

        // Files dragged over the canvas area: the overlay shows while they hover, the drop imports.
        function test_dragAndDrop_data() {
            return [
                { tag: "images", urls: ["file:///d/one.png", "file:///d/two.png"], call: "importImages" },
                { tag: "a project", urls: ["file:///d/p.kelx", "file:///d/two.png"], call: "openInNewTab" }
            ]
        }

        function test_dragAndDrop(data) {
            const area = child("canvasArea")
            const overlay = child("dropOverlay")
            const centre = area.mapToItem(null, area.width / 2, area.height / 2)
            verify(!overlay.visible)
            verify(dragStandIn.hover(win, centre, data.urls))
            tryVerify(() => overlay.visible)
            compare(dragStandIn.drop(win, centre), Qt.CopyAction)
            tryVerify(() => !overlay.visible)
            compare(callNames(), [data.call])
            if (data.call === "importImages")
                compare(canvasDoc.calls[0].args[0], data.urls)
            else
                compare(canvasDoc.calls[0].args, [data.urls[0]])
        }

        // A drag that carries no files is refused and shows nothing.
        function test_dragWithoutFiles() {
            const area = child("canvasArea")
            const centre = area.mapToItem(null, area.width / 2, area.height / 2)
            verify(!dragStandIn.hover(win, centre, []))
            verify(!child("dropOverlay").visible)
        }

        // ---- dialogs the menus and keys open ----

        function test_dialogEntries_data() {
            const ctrl = Qt.ControlModifier, alt = Qt.AltModifier, shift = Qt.ShiftModifier
            return [
                { tag: "Ctrl+E exports", key: Qt.Key_E, mods: ctrl, dialog: "exportDialog" },
                { tag: "Ctrl+E while exporting shows progress", key: Qt.Key_E, mods: ctrl, exporting: true, dialog: "exportProgress" },
                { tag: "Ctrl+Alt+I resizes", key: Qt.Key_I, mods: ctrl | alt, dialog: "resizeDialog" },
                { tag: "Ctrl+Alt+T transforms", key: Qt.Key_T, mods: ctrl | alt, dialog: "transformDialog" },
                { tag: "Ctrl+Shift+S saves as", key: Qt.Key_S, mods: ctrl | shift, dialog: "saveAsDialog" },
                { tag: "Ctrl+O opens", key: Qt.Key_O, mods: ctrl, dialog: "openDialog" },
                { tag: "Ctrl+Shift+O imports", key: Qt.Key_O, mods: ctrl | shift, dialog: "importDialog" },
                { tag: "history cache entry", entry: "menu_historyCache", dialog: "historyCacheDialog" },
                { tag: "brush settings entry", entry: "menu_brushSettings", dialog: "brushSettingsDialog" },
                { tag: "proof profile entry", entry: "menu_proofProfile", dialog: "proofDialog" }
            ]
        }

        function test_dialogEntries(data) {
            canvasDoc.exporting = data.exporting === true
            const dialog = child(data.dialog)
            if (dialog.opened !== undefined && dialog.visible) // the progress opens itself on export
                dialog.close()
            tryVerify(() => !dialog.visible)
            if (data.entry)
                child(data.entry).triggered()
            else
                press(data.key, data.mods)
            tryVerify(() => dialog.visible)
            verify(win.typing)
            // While it is up, the window's keys rest.
            const tool = view().tool
            press(Qt.Key_V)
            compare(view().tool, tool)
            dialog.close()
            tryVerify(() => !dialog.visible)
        }

        // ---- the adjustment dialog: its entries, keys and modes ----

        function test_adjustmentEntries_data() {
            return [
                { tag: "Ctrl+U on pixels", key: true, mode: "pixel" },
                { tag: "Ctrl+U on an adjustment layer", key: true, adjustment: true, mode: "layer" },
                { tag: "the add entry", entry: "menu_addAdjustment", mode: "add" },
                { tag: "the add entry on an adjustment layer", entry: "menu_addAdjustment", adjustment: true, mode: "add" },
                { tag: "the edit entry", entry: "menu_editLayer", adjustment: true, mode: "layer" },
                { tag: "the panel's add button", panel: "new-adjustment", mode: "add" },
                { tag: "the panel's edit request", panel: "adjustment", adjustment: true, mode: "layer" }
            ]
        }

        function test_adjustmentEntries(data) {
            if (data.adjustment)
                canvasDoc.addAdjustmentLayer({ "brightness": 5 })
            const dialog = child("adjustDialog")
            const canvas = view()
            canvas.tool = "brush"
            if (data.key)
                press(Qt.Key_U, Qt.ControlModifier)
            else if (data.entry)
                child(data.entry).triggered()
            else
                child("layersPanel").editRequested(data.panel)
            tryCompare(dialog, "opened", true)
            compare(dialog.mode, data.mode)
            verify(win.dialogOpen)
            verify(win.typing)
            press(Qt.Key_V)
            compare(canvas.tool, "brush")
            press(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            tryVerify(() => !win.typing)
            press(Qt.Key_V)
            compare(canvas.tool, "move")
        }

        // ---- the layer style and filter dialogs: their entries and keys ----

        function test_styleAndFilterEntries_data() {
            return [
                { tag: "layer style entry", entry: "menu_layerStyle", dialog: "layerStyleDialog" },
                { tag: "the panel's fx button", button: "styleButton", dialog: "layerStyleDialog" },
                { tag: "blur", entry: "menu_blur", dialog: "filterDialog_blur", title: "ぼかし（ガウス）" },
                { tag: "sharpen", entry: "menu_sharpen", dialog: "filterDialog_sharpen",
                  title: "シャープ（アンシャープマスク）" },
                { tag: "noise", entry: "menu_noise", dialog: "filterDialog_noise", title: "ノイズを加える" },
                { tag: "denoise", entry: "menu_denoise", dialog: "filterDialog_denoise",
                  title: "ノイズを減らす（メディアン）" }
            ]
        }

        function test_styleAndFilterEntries(data) {
            const dialog = child(data.dialog)
            const canvas = view()
            canvas.tool = "brush"
            if (data.entry) {
                verify(child(data.entry).enabled)
                child(data.entry).triggered()
            } else {
                mouseClick(child(data.button))
            }
            tryCompare(dialog, "opened", true)
            if (data.title)
                compare(dialog.title, data.title)
            verify(win.dialogOpen)
            press(Qt.Key_V)
            compare(canvas.tool, "brush")
            press(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            tryVerify(() => !win.typing)
            tryVerify(() => !canvasDoc.adjusting)
            press(Qt.Key_V)
            compare(canvas.tool, "move")
        }

        // No style for an adjustment layer: the entry is off.
        function test_layerStyleEntryOnAdjustmentLayer() {
            verify(child("menu_layerStyle").enabled)
            canvasDoc.addAdjustmentLayer({})
            verify(!child("menu_layerStyle").enabled)
            verify(!child("styleButton").enabled)
        }

        // "文字・図形・調整を編集…" follows the active layer's kind and opens that kind's dialog on it.
        function test_editLayerEntry_data() {
            return [
                { tag: "text layer", kind: "text", dialog: "textDialog", title: "文字を編集" },
                { tag: "shape layer", kind: "shape", dialog: "shapeDialog", title: "図形を編集" },
                { tag: "adjustment layer", kind: "adjustment", dialog: "adjustDialog" }
            ]
        }

        function test_editLayerEntry(data) {
            const entry = child("menu_editLayer")
            verify(!entry.enabled)
            let id
            if (data.kind === "text")
                id = canvasDoc.addTextLayer({ "text": "見出し" }, 10, 10)
            else if (data.kind === "shape")
                id = canvasDoc.addShapeLayer({}, 10, 10)
            else
                id = canvasDoc.addAdjustmentLayer({})
            verify(id !== "")
            verify(entry.enabled)
            const canvas = view()
            canvas.tool = "brush"
            entry.triggered()
            const dialog = child(data.dialog)
            tryCompare(dialog, "opened", true)
            if (data.title) {
                compare(dialog.title, data.title)
                compare(dialog.layerId, id)
            }
            verify(win.dialogOpen)
            press(Qt.Key_V)
            compare(canvas.tool, "brush")
            press(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            tryVerify(() => !win.typing)
            press(Qt.Key_V)
            compare(canvas.tool, "move")
        }

        // The text tool: a click inside the active text layer edits it; any other click (outside
        // it, or with another kind of layer active) adds a text at the clicked point.
        function test_textToolClick_data() {
            return [
                { tag: "inside the active text layer", active: "text", at: [30, 25], title: "文字を編集" },
                { tag: "outside it", active: "text", at: [300, 200], title: "文字を追加" },
                { tag: "inside a text layer that is not active", active: "background", at: [30, 25], title: "文字を追加" }
            ]
        }

        function test_textToolClick(data) {
            const canvas = view()
            canvas.color = "#2a6f3c"
            const background = canvasDoc.activeId
            const textId = canvasDoc.addTextLayer({ "text": "既存の文字", "size": 30, "color": "#ffaa0000" }, 20, 15)
            verify(textId !== "")
            if (data.active !== "text")
                canvasDoc.activeId = background
            canvas.tool = "text"
            const point = Qt.point(data.at[0] * canvas.zoom + canvas.panOffset.x, data.at[1] * canvas.zoom + canvas.panOffset.y)
            mouseClick(canvas, point.x, point.y)
            const dialog = child("textDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, data.title)
            verify(win.dialogOpen)
            const text = findChild(dialog.contentItem, "textArea")
            const colour = findChild(dialog.contentItem, "textColor")
            if (data.title === "文字を編集") {
                compare(dialog.layerId, textId)
                compare(text.text, "既存の文字")
                compare(findChild(dialog.contentItem, "textSize").value, 30)
                compare(colour.text(), "#aa0000")
            } else {
                compare(dialog.layerId, "")
                compare(text.text, "")
                compare(findChild(dialog.contentItem, "textSize").value, 24) // 300 / 14 rounds below 24
                compare(colour.text(), "#2a6f3c")
                // The clicked point, within the canvas pixel a window pixel covers.
                const slack = Math.max(1, 1 / canvas.zoom)
                verify(Math.abs(dialog.point.x - data.at[0]) <= slack, "x " + dialog.point.x)
                verify(Math.abs(dialog.point.y - data.at[1]) <= slack, "y " + dialog.point.y)
            }
            dialog.reject()
            tryVerify(() => !dialog.visible)
            // The keys go back to the canvas.
            tryVerify(() => canvas.activeFocus)
            verify(!win.typing)
        }

        // Colour edits through the dialogs leave what the dialogs cannot show as it was: a font
        // this machine lacks and a shape drawn from a pen path.
        function test_colourEditsKeepWhatTheDialogsCannotShow() {
            const textId = canvasDoc.addTextLayer({ "text": "フォントなし", "font": "Yu Gothic UI" }, 10, 10)
            verify(textId !== "")
            win.editLayer("text")
            const textDialog = child("textDialog")
            tryCompare(textDialog, "opened", true)
            findChild(textDialog.contentItem, "textColor").setText("#336699")
            textDialog.accept()
            tryVerify(() => !textDialog.visible)
            compare(canvasDoc.layerMeta(textId).color, "#ff336699")
            compare(canvasDoc.layerMeta(textId).font, "Yu Gothic UI")

            verify(canvasDoc.open(String(fixtureFolder) + "/projects/パス図形.kelx"))
            const shapeId = canvasDoc.activeId
            compare(win.activeKind, "shape")
            child("menu_editLayer").triggered()
            const shapeDialog = child("shapeDialog")
            tryCompare(shapeDialog, "opened", true)
            findChild(shapeDialog.contentItem, "shapeFill").setText("#ee8800")
            shapeDialog.accept()
            tryVerify(() => !shapeDialog.visible)
            compare(canvasDoc.layerMeta(shapeId).fill, "#ffee8800")
            compare(canvasDoc.layerMeta(shapeId).shape, "path")
        }

        // "図形レイヤーを追加…" opens the shape dialog for a new shape, which OK centres on the canvas.
        function test_addShapeEntry() {
            const entry = child("menu_addShape")
            verify(entry.enabled)
            entry.triggered()
            const dialog = child("shapeDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "図形を追加")
            verify(win.dialogOpen)
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(win.activeKind, "shape")
            compare(canvasDoc.active.width, 100 + 4)
            compare(canvasDoc.active.height, 75 + 4)
            compare(canvasDoc.active.x, 150 - 2)
            compare(canvasDoc.active.y, 113 - 2)
        }

        // ---- the New dialog ----

        function test_newDialog_data() {
            return [
                { tag: "blank tab, transparent", blank: true, background: 1, preset: -1, call: "newDocument",
                  args: [1920, 1080, "#00000000"] },
                { tag: "used tab, white", blank: false, background: 0, preset: -1, call: "newTab",
                  args: [1920, 1080, "#ffffffff"] },
                { tag: "used tab, black square", blank: false, background: 2, preset: 3, call: "newTab",
                  args: [1080, 1080, "#ff000000"] },
                { tag: "blank tab, A4", blank: true, background: 0, preset: 5, call: "newDocument",
                  args: [2480, 3508, "#ffffffff"] }
            ]
        }

        function test_newDialog(data) {
            canvasDoc.blankTab = data.blank
            press(Qt.Key_N, Qt.ControlModifier)
            const dialog = child("newDialog")
            tryVerify(() => dialog.opened)
            const presets = child("newPreset")
            if (data.preset >= 0) {
                presets.currentIndex = data.preset
                presets.activated(data.preset)
            }
            child("newBackground").currentIndex = data.background
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(callNames(), [data.call])
            compare(canvasDoc.calls[0].args, data.args)
        }

        function test_newDialogTakesTypedSize() {
            win.guarded("new")
            const dialog = child("newDialog")
            tryVerify(() => dialog.opened)
            const widthBox = child("newWidth")
            widthBox.contentItem.forceActiveFocus()
            widthBox.contentItem.selectAll()
            keyClick(Qt.Key_7)
            keyClick(Qt.Key_0)
            keyClick(Qt.Key_0)
            dialog.accept()
            tryVerify(() => !dialog.visible)
            compare(canvasDoc.calls[0].args.slice(0, 2), [700, 1080])
        }

        // ---- rulers and guides ----

        function test_rulerGuide_data() {
            return [
                { tag: "inside the canvas", ruler: "topRuler", to: 120, added: true },
                { tag: "above the canvas", ruler: "topRuler", to: -40, added: false },
                { tag: "at the canvas height", ruler: "topRuler", to: 300, added: true },
                { tag: "below the canvas", ruler: "topRuler", to: 301, added: false },
                { tag: "left ruler, inside", ruler: "leftRuler", to: 150, added: true },
                { tag: "left ruler, at the canvas width", ruler: "leftRuler", to: 400, added: true },
                { tag: "left ruler, past the canvas", ruler: "leftRuler", to: 401, added: false }
            ]
        }

        function test_rulerGuide(data) {
            win.showGuides = false
            const canvas = view()
            canvas.actualSize()
            const ruler = child(data.ruler)
            const vertical = data.ruler === "leftRuler"
            // The item point of canvas position `to` along the ruler's axis.
            const target = data.to * canvas.zoom + (vertical ? canvas.panOffset.x : canvas.panOffset.y)
            const start = vertical ? Qt.point(9, 40) : Qt.point(40, 9)
            mousePress(ruler, start.x, start.y)
            const inRuler = vertical ? canvas.mapToItem(ruler, target, 40) : canvas.mapToItem(ruler, 40, target)
            mouseMove(ruler, inRuler.x, inRuler.y)
            verify(win.pendingGuide !== null)
            compare(win.pendingGuide.vertical, vertical)
            compare(win.pendingGuide.position, data.to)
            mouseRelease(ruler, inRuler.x, inRuler.y)
            compare(win.pendingGuide, null)
            compare(canvasDoc.guides.length, data.added ? 1 : 0)
            compare(win.showGuides, data.added)
            if (data.added) {
                compare(canvasDoc.guides[0].vertical, vertical)
                compare(canvasDoc.guides[0].position, data.to)
                verify(child("guide_0", "guidesOverlay").visible)
            }
        }

        // Only a drag brings a guide out of a ruler: a click on the scale, even where it stands
        // over the canvas, adds none.
        function test_rulerClickAddsNoGuide_data() {
            return [
                { tag: "top ruler", ruler: "topRuler" },
                { tag: "left ruler", ruler: "leftRuler" }
            ]
        }

        function test_rulerClickAddsNoGuide(data) {
            const canvas = view()
            canvas.setZoom(8) // the canvas runs past the rulers, so the scale's points lie on it
            const ruler = child(data.ruler)
            const vertical = data.ruler === "leftRuler"
            const at = vertical ? Qt.point(9, ruler.height / 2) : Qt.point(ruler.width / 2, 9)
            const point = ruler.mapToItem(canvas, at.x, at.y)
            const position = vertical ? (point.x - canvas.panOffset.x) / canvas.zoom
                                      : (point.y - canvas.panOffset.y) / canvas.zoom
            verify(position > 0 && position < (vertical ? canvasDoc.width : canvasDoc.height), String(position))
            mouseClick(ruler, at.x, at.y)
            compare(canvasDoc.guides.length, 0)
            compare(win.pendingGuide, null)
        }

        // With guides hidden, dragging a new one out shows the others while it is pending.
        function test_pendingGuideShowsGuides() {
            compare(canvasDoc.addGuide(true, 100), 0)
            win.showGuides = false
            const overlay = child("guidesOverlay")
            verify(!overlay.visible)
            const canvas = view()
            canvas.actualSize()
            const ruler = child("topRuler")
            mousePress(ruler, 40, 9)
            const inRuler = canvas.mapToItem(ruler, 40, 120 * canvas.zoom + canvas.panOffset.y)
            mouseMove(ruler, inRuler.x, inRuler.y)
            verify(win.pendingGuide !== null)
            verify(overlay.visible)
            verify(child("guide_0", "guidesOverlay").visible)
            mouseRelease(ruler, inRuler.x, inRuler.y)
            compare(canvasDoc.guides.length, 2)
            verify(win.showGuides)
        }

        // The perspective, distort and warp entries switch to the transform tool in that mode.
        function test_transformModeEntries_data() {
            return [
                { tag: "perspective", entry: "menu_perspective", mode: "perspective" },
                { tag: "distort", entry: "menu_distort", mode: "distort" },
                { tag: "warp", entry: "menu_warp", mode: "warp" }
            ]
        }

        function test_transformModeEntries(data) {
            const canvas = view()
            const item = child(data.entry)
            verify(item.enabled)
            canvas.tool = "brush"
            item.triggered()
            compare(canvas.tool, "transform")
            compare(canvas.transformMode, data.mode)
            focusTextField()
            verify(!item.enabled)
        }

        // The move tool drags a guide; other tools leave it where it is.
        function test_guideDrag_data() {
            return [
                { tag: "move tool moves it", tool: "move", expected: 130 },
                { tag: "brush leaves it", tool: "brush", expected: 100 }
            ]
        }

        function test_guideDrag(data) {
            const canvas = view()
            canvas.actualSize()
            compare(canvas.zoom, 1)
            compare(canvasDoc.addGuide(true, 100), 0)
            canvas.tool = data.tool
            const overlay = child("guidesOverlay")
            const guide = child("guide_0", "guidesOverlay")
            // Overlay coordinates stay put while the guide follows the pointer.
            const at = 100 + canvas.panOffset.x
            mousePress(guide, 3, 40)
            mouseMove(overlay, at + 15, 40)
            mouseMove(overlay, at + 30, 40)
            mouseRelease(overlay, at + 30, 40)
            compare(canvasDoc.guides[0].position, data.expected)
        }

        function test_rulersKeyTogglesMargins() {
            const canvas = view()
            const area = child("canvasArea")
            compare(canvas.y, 18)
            press(Qt.Key_R, Qt.ControlModifier)
            verify(!win.showRulers)
            compare(canvas.y, 0)
            compare(canvas.height, area.height)
            verify(!child("menu_rulers").checked)
            press(Qt.Key_R, Qt.ControlModifier)
            verify(win.showRulers)
            verify(child("menu_rulers").checked)
        }

        // ---- colour proofing ----

        // The proof profile stays with the document once chosen, so one case goes from none to one.
        function test_proofingEntries() {
            const proofing = child("menu_proofing")
            const profile = child("menu_proofProfile")
            compare(canvasDoc.proofProfile, "")
            verify(!proofing.enabled)
            verify(profile.enabled)
            compare(profile.text, "色校正のプロファイル…（なし）")
            press(Qt.Key_Y, Qt.ControlModifier | Qt.AltModifier)
            verify(!view().proofing)

            if (!canvasDoc.setProofProfile("file:///usr/share/color/icc/colord/SWOP_TR003_coated_3.icc"))
                skip("colord's profiles (colord-data) are not installed")
            verify(proofing.enabled)
            compare(profile.text, "色校正のプロファイル…（SWOP_TR003_coated_3.icc）")
            press(Qt.Key_Y, Qt.ControlModifier | Qt.AltModifier)
            verify(view().proofing)
            verify(proofing.checked)
            proofing.triggered()
            verify(!view().proofing)
            verify(!proofing.checked)
        }

        // ---- notices, title and layout ----

        function test_noticeIsPlainText() {
            canvasDoc.notify("「<b>x</b><img src=\"http://example.invalid/a.png\">」")
            const text = child("noticeText")
            compare(text.text, "「<b>x</b><img src=\"http://example.invalid/a.png\">」")
            compare(text.textFormat, Text.PlainText)
            tryCompare(child("noticeBox"), "opacity", 1)
        }

        function test_title() {
            compare(win.title, "Keldane Canvas（ベータ版）  ·  " + canvasDoc.title)
            canvasDoc.addLayer("一")
            verify(canvasDoc.dirty)
            compare(win.title, "Keldane Canvas（ベータ版）  ·  " + canvasDoc.title + " *")
        }

        function test_layoutRoundTrip() {
            win.rightTab = "history"
            win.showRulers = false
            const layout = win.captureLayout()
            compare(layout.rightTab, "history")
            compare(layout.rulers, false)
            compare(layout.guides, true)
            compare(layout.width, win.width)
            win.applyLayout({ "width": 10, "height": 10, "rightTab": "layers", "rulers": true, "guides": false })
            compare(win.width, win.minimumWidth)
            compare(win.height, win.minimumHeight)
            compare(win.rightTab, "layers")
            verify(win.showRulers)
            verify(!win.showGuides)
            win.applyLayout({ "rightTab": "", "width": 0 })
            compare(win.rightTab, "layers")
            compare(win.width, win.minimumWidth)
        }

        function test_rightTabs() {
            for (const id of ["ai", "history", "library", "actions", "layers"]) {
                mouseClick(child("rightTab_" + id, "rightPanel"))
                compare(win.rightTab, id)
            }
        }

        // ---- every dialog gives the keys back to the window ----

        function test_keysAfterDialogs_data() {
            const ctrl = Qt.ControlModifier, shift = Qt.ShiftModifier
            return [
                { tag: "open a picture", key: Qt.Key_O, mods: ctrl, dialog: "openDialog", typed: "山.png",
                  call: "openInNewTab", args: ["photos/山.png"] },
                { tag: "import a picture", key: Qt.Key_O, mods: ctrl | shift, dialog: "importDialog", typed: "夕焼け.png",
                  call: "importImages", args: [["photos/夕焼け.png"]] },
                { tag: "save as", key: Qt.Key_S, mods: ctrl | shift, dialog: "saveAsDialog", typed: "作品",
                  call: "save", args: ["photos/作品.kelx"] },
                { tag: "open cancelled", key: Qt.Key_O, mods: ctrl, dialog: "openDialog" },
                { tag: "new image cancelled", key: Qt.Key_N, mods: ctrl, dialog: "newDialog" },
                { tag: "export cancelled", key: Qt.Key_E, mods: ctrl, dialog: "exportDialog" },
                { tag: "shape dialog cancelled", entry: "menu_addShape", dialog: "shapeDialog" },
                { tag: "colour cancelled", dialog: "colorDialog" },
                { tag: "brush settings closed from its name field", entry: "menu_brushSettings",
                  dialog: "brushSettingsDialog", field: "presetName" }
            ]
        }

        function test_keysAfterDialogs(data) {
            const files = child("openDialog").folderModel
            const fixture = path => String(fixtureFolder) + "/" + path
            // The document's project sits in photos/: the file dialogs start there.
            canvasDoc.filePath = files.localPath(fixture("photos/今の作品.kelx"))
            const canvas = view()
            canvas.tool = "brush"
            const dialog = child(data.dialog)
            if (data.key !== undefined)
                press(data.key, data.mods)
            else if (data.entry !== undefined)
                child(data.entry).triggered()
            else
                dialog.openFor("#ff0000")
            tryVerify(() => dialog.visible)
            if (data.field) {
                tryCompare(dialog, "opened", true)
                child(data.field).forceActiveFocus()
                tryVerify(() => child(data.field).activeFocus)
            }
            if (data.typed) {
                tryCompare(dialog, "opened", true)
                compare(dialog.folderModel.folderPath, files.localPath(fixture("photos")))
                dialog.nameField.text = data.typed
                dialog.nameField.forceActiveFocus()
                keyClick(Qt.Key_Return)
            } else {
                dialog.reject()
            }
            tryVerify(() => !dialog.visible)
            if (data.call) {
                const calls = callsNamed(data.call)
                compare(calls.length, 1)
                const expected = data.args.map(arg => Array.isArray(arg) ? arg.map(fixture) : fixture(arg))
                compare(calls[0].args, expected)
            }
            // No click on the canvas first: the keys work at once, and the view has them.
            tryVerify(() => canvas.activeFocus)
            verify(!win.typing)
            press(Qt.Key_V)
            compare(canvas.tool, "move")
        }

        // ---- menus and tool tips: inside the window, disabled entries faded ----

        function test_layerMenu_data() {
            return [
                { tag: "default size", width: 1560, height: 940 },
                { tag: "smallest window", width: 1100, height: 680 }
            ]
        }

        function test_layerMenu(data) {
            win.width = data.width
            win.height = data.height
            const panel = child("layersPanel")
            tryVerify(() => findChild(panel, "layerRow_" + canvasDoc.activeId) !== null)
            const row = findChild(panel, "layerRow_" + canvasDoc.activeId)
            waitForRendering(row)
            mouseClick(findChild(row, "layerName"), 10, 5, Qt.RightButton)
            const menu = findChild(panel, "layerMenu")
            tryCompare(menu, "opened", true)
            const corner = menu.background.mapToItem(null, 0, 0)
            verify(corner.x >= 0 && corner.y >= 0, "menu at " + corner.x + ", " + corner.y)
            verify(corner.x + menu.background.width <= win.width, "menu runs to " + (corner.x + menu.background.width))
            verify(corner.y + menu.background.height <= win.height, "menu runs down to " + (corner.y + menu.background.height))

            let disabled = null
            let enabled = null
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (item.text === "調整レイヤーの設定…")
                    disabled = item
                else if (item.text === "名前を変更…")
                    enabled = item
            }
            verify(disabled !== null && enabled !== null)
            verify(!disabled.enabled)
            const face = menu.background.color
            const faded = Colours.contrast(findChild(disabled, "entryLabel").color, face)
            const live = Colours.contrast(findChild(enabled, "entryLabel").color, face)
            verify(live >= 7, "enabled entry contrast " + live.toFixed(2))
            verify(faded < live / 2, "disabled entry contrast " + faded.toFixed(2) + " against " + live.toFixed(2))
            verify(faded >= 2, "disabled entry still readable: " + faded.toFixed(2))
            // Every entry shows its whole text.
            for (let i = 0; i < menu.count; ++i) {
                const label = findChild(menu.itemAt(i), "entryLabel")
                if (label)
                    verify(!label.truncated, menu.itemAt(i).text + " is cut short")
            }
            menu.close()
            tryVerify(() => !menu.visible)
        }

        function test_toolTipsInsideWindow_data() {
            return [
                { tag: "fx button at the right edge", name: "styleButton" },
                { tag: "tool at the left edge", name: "tool_transform", within: "toolbox" }
            ]
        }

        function test_toolTipsInsideWindow(data) {
            win.width = win.minimumWidth
            win.height = win.minimumHeight
            const item = child(data.name, data.within)
            waitForRendering(item)
            mouseMove(item, item.width / 2 - 2, item.height / 2)
            mouseMove(item, item.width / 2, item.height / 2)
            tryVerify(() => item.ToolTip.visible, 3000, "no tool tip shown")
            tryVerify(() => item.ToolTip.toolTip.opened, 5000, "the tool tip never opened")
            const tip = item.ToolTip.toolTip
            const corner = tip.background.mapToItem(null, 0, 0)
            verify(corner.x >= 0 && corner.y >= 0, "tip at " + corner.x + ", " + corner.y)
            verify(corner.x + tip.background.width <= win.width, "tip runs to " + (corner.x + tip.background.width))
            verify(corner.y + tip.background.height <= win.height)
            // In the window's colours, readable.
            verify(Colours.contrast(tip.palette.toolTipText, tip.palette.toolTipBase) >= 7)
            verify(Colours.luminance(tip.palette.toolTipBase) < 0.1)
            mouseMove(win.contentItem, 500, 300)
        }

        // ---- the AI eraser says why it cannot run ----

        function test_eraserReason_data() {
            return [
                { tag: "model missing", available: false },
                { tag: "model found", available: true }
            ]
        }

        function test_eraserReason(data) {
            inpaint.available = data.available
            inpaint.unavailableReason = data.available ? "" : "AIで消すためのモデルが見つかりません。再インストールしてください"
            canvasDoc.hasAiMask = true
            for (const tool of ["ai", "ai-lasso"]) {
                view().tool = tool
                compare(child("aiUnavailable").visible, !data.available, tool)
                compare(child("aiErase").enabled, data.available, tool)
            }
            if (!data.available) {
                compare(child("aiUnavailableReason").text, "AIで消すためのモデルが見つかりません。再インストールしてください")
                compare(child("aiUnavailablePlace").text, "探した場所：/opt/keldane/models/lama_dml.onnx")
            }
            view().tool = "brush"
            verify(!child("aiUnavailable").visible)
        }

        // ---- the smallest window ----

        function test_smallestWindow_data() {
            return ["move", "transform", "rect-select", "wand", "crop", "brush", "eraser", "fill", "text", "pen",
                    "gradient", "clone", "heal", "dodge", "sponge", "liquify", "ai", "ai-lasso"].map(tool => ({ tag: tool }))
        }

        // The first shown control of the options bar that lies outside it, or "" when none does.
        function outsideBar(bar) {
            const names = ["toolTitle", "sizeSlider", "hardnessSlider", "opacitySlider", "editMask", "toneRange",
                           "spongeMode", "liquifyModes", "pressureSize", "pressureOpacity", "penButtons",
                           "transformControls", "toleranceSlider", "sampleAll", "selectionHint", "selectionButtons",
                           "moveHint", "textHint", "cloneHint", "gradientControls", "eyedropperHint", "aiHint",
                           "aiLassoHint", "aiErase", "aiUnavailable", "aiClearMask", "cropControls"]
            for (const name of names) {
                const item = findChild(bar, name)
                if (item === null)
                    return "no control " + name
                if (!item.visible || item.width === 0)
                    continue
                const corner = item.mapToItem(bar, 0, 0)
                if (corner.x < 0 || corner.x + item.width > bar.width + 0.5)
                    return name + " spans " + corner.x + " to " + (corner.x + item.width) + " of " + bar.width
                if (corner.y < 0 || corner.y + item.height > bar.height + 0.5)
                    return name + " lies at " + corner.y + " in a bar " + bar.height + " high"
            }
            return ""
        }

        function test_smallestWindow(data) {
            inpaint.available = false
            inpaint.unavailableReason = "AIで消すためのモデルが見つかりません。再インストールしてください"
            verify(canvasDoc.addMask("", false)) // the mask check box shows too
            win.width = win.minimumWidth
            win.height = win.minimumHeight
            view().tool = data.tag
            const bar = child("toolOptions")
            const area = child("canvasArea")
            // Every shown control of the bar lies inside the bar, and the bar above the canvas;
            // the rows settle within a few turns of the event loop.
            for (let turn = 0; turn < 50 && outsideBar(bar) !== ""; ++turn)
                wait(10)
            compare(outsideBar(bar), "")
            compare(bar.height, bar.implicitHeight)
            verify(bar.mapToItem(null, 0, bar.height).y <= area.mapToItem(null, 0, 0).y + 0.5)
            verify(area.height > 300)

            // The tool box shows every tool, the swatches and both quick colour chips.
            const box = child("toolbox")
            const parts = ["tool_move", "tool_crop", "tool_liquify", "tool_ai-lasso", "tool_hand", "primaryColor",
                           "chip_#000000", "chip_#ffffff"]
            for (const name of parts) {
                const item = findChild(box, name)
                const corner = item.mapToItem(box, 0, 0)
                verify(corner.y >= 0 && corner.y + item.height <= box.height, name + " ends at " + (corner.y + item.height)
                       + " of " + box.height)
            }
            // The status bar's buttons keep clear of the right-hand panel.
            const status = child("statusBar")
            const zoom = findChild(status, "actualSizeButton")
            verify(zoom.mapToItem(status, zoom.width, 0).x <= status.width - 8)
        }

        function test_matteConfirmation_data() {
            return [
                { tag: "ready selects at once", ready: true, entry: "menu_selectPrecise", calls: ["selectSubjectPrecise"] },
                { tag: "ready removes at once", ready: true, entry: "menu_removePrecise", calls: ["removeBackgroundPrecise"] },
                { tag: "not ready asks before selecting", ready: false, entry: "menu_selectPrecise", calls: ["selectSubjectPrecise"] },
                { tag: "not ready asks before removing", ready: false, entry: "menu_removePrecise", calls: ["removeBackgroundPrecise"] },
                { tag: "cancel runs nothing", ready: false, entry: "menu_removePrecise", cancel: true, calls: [] }
            ]
        }

        function test_matteConfirmation(data) {
            smartTools.matteReady = data.ready
            const dialog = child("matteDialog")
            child(data.entry).triggered()
            if (data.ready) {
                verify(!dialog.visible)
            } else {
                tryVerify(() => dialog.opened)
                verify(win.typing)
                compare(smartTools.calls, [])
                if (data.cancel)
                    dialog.reject()
                else
                    dialog.accept()
                tryVerify(() => !dialog.visible)
            }
            compare(smartTools.calls, data.calls)
        }
    }
}

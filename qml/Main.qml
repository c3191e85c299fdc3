import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Mimbrel.Canvas

// The main window: menus, every keyboard shortcut, the header, the tool box and options bar, the
// tab strip, the canvas with rulers, guides and drops, the notices, the status bar, the right-hand
// panels and the dialogs the menus open.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1560
    height: 940
    minimumWidth: 1100
    minimumHeight: 680
    visible: true
    color: "#10131c"
    title: "Keldane Canvas（ベータ版）  ·  " + canvasDoc.title + (canvasDoc.dirty ? " *" : "")

    palette.window: "#171b26"
    palette.windowText: "#dce3ef"
    palette.base: "#101520"
    palette.alternateBase: "#242b3b"
    palette.text: "#dce3ef"
    palette.button: "#242b39"
    palette.buttonText: "#dce3ef"
    palette.highlight: "#557e75"
    palette.highlightedText: "white"
    palette.mid: "#394356"
    palette.dark: "#111520"
    palette.light: "#465169"
    // Disabled controls and menu entries are drawn faded, tool tips in the window's colours.
    palette.disabled.windowText: "#5d6679"
    palette.disabled.text: "#5d6679"
    palette.disabled.buttonText: "#5d6679"
    palette.toolTipBase: "#242b3b"
    palette.toolTipText: "#dce3ef"

    // ---- window state ----
    property bool closeApproved: false
    property bool installAfterSave: false
    property string pendingAction: ""
    property color secondColor: "white"
    property string rightTab: "layers"
    property bool showRulers: true
    property bool showGuides: true
    property var pendingGuide: null
    property int closingTab: -1

    // The canvas view under a name that no panel's own `view` property hides.
    property alias canvasView: view

    readonly property bool dialogOpen: historyCacheDialog.visible || brushSettingsDialog.visible || newDialog.visible
                                       || exportDialog.visible
                                       || exportProgress.visible || transformDialog.visible || resizeDialog.visible
                                       || colorDialog.visible || quitDialog.visible || matteDialog.visible
                                       || closeTabDialog.visible || installDialog.visible || openDialog.visible
                                       || importDialog.visible || saveAsDialog.visible || proofDialog.visible
                                       || exportDialog.fileDialog.visible || adjustDialog.visible
                                       || layerStyleDialog.visible || blurDialog.visible || sharpenDialog.visible
                                       || noiseDialog.visible || denoiseDialog.visible
                                       || textDialog.visible || shapeDialog.visible
    // A dialog is up, or the keyboard goes to something with a text cursor: keys belong to it.
    readonly property bool typing: dialogOpen || hasTextCursor(activeFocusItem)
    readonly property bool free: !typing

    readonly property string notAvailable: "この機能は、このバージョンではまだ使えません"
    readonly property bool aiWorking: inpaint.busy || flux3.busy || smartTools.busy
    readonly property var activeLayer: canvasDoc.active
    readonly property bool hasActive: activeLayer !== undefined && activeLayer.id !== undefined
    readonly property string activeKind: hasActive && activeLayer.kind ? activeLayer.kind : ""
    readonly property int tabCount: canvasDoc.tabs ? canvasDoc.tabs.length : 1
    // The pen tool's fixed Ctrl+Return and Ctrl+Enter win over the AI eraser's key while the pen is
    // the current tool, so the two are never enabled together.
    readonly property bool penHoldsCtrlReturn: view.tool === "pen"
                                               && ["Ctrl+Return", "Ctrl+Enter"].indexOf(keyOf("Ctrl+Return")) >= 0

    // ---- window functions ----
    function hasTextCursor(item) {
        return item !== null && item !== undefined && item.visible && item.cursorPosition !== undefined
               && item.cursorVisible !== undefined
    }

    // Gives the keys back to the canvas (and the window its activation) once no dialog holds them:
    // always after a dialog closes, otherwise when the focus is left on nothing or on something
    // hidden (a closed popup's field would keep every shortcut off).
    function reclaimKeys(afterDialog) {
        if (dialogOpen)
            return
        const item = activeFocusItem
        if (!afterDialog && item !== null && item !== contentItem && item.visible)
            return
        // A dialog shown as a window of its own (the colour dialog) takes the window's activation
        // with it.
        if (afterDialog || !active)
            requestActivate()
        view.forceActiveFocus()
    }
    function keysAfterDialog() { reclaimKeys(true) }
    function keysIfLost() { reclaimKeys(false) }

    // The current key of a remappable command, re-read whenever a key is rebound.
    function keyOf(defaultKey) {
        const preferences = canvasDoc.preferences
        return preferences.revision >= 0 ? preferences.shortcut(defaultKey) : defaultKey
    }

    function toast(text) {
        noticeText.text = text
        noticeBox.opacity = 1
        noticeTimer.restart()
    }

    function save() {
        if (canvasDoc.filePath !== "" || canvasDoc.linkTarget !== "")
            return canvasDoc.save()
        saveAsDialog.open()
        return false
    }

    function guarded(action) {
        pendingAction = action
        if (action === "new")
            newDialog.open()
        else if (action === "open")
            openDialog.open()
        pendingAction = ""
    }

    function requestCloseTab(index) {
        closingTab = index
        if (canvasDoc.tabDirty(index))
            closeTabDialog.open()
        else
            canvasDoc.closeTab(index)
    }

    function nextTab() {
        if (tabCount > 1)
            canvasDoc.switchTab((canvasDoc.tabIndex + 1) % tabCount)
    }

    // Installs the downloaded update unless some tab still has unsaved work.
    function installWhenSaved() {
        if (canvasDoc.anyDirty) {
            toast("ほかのタブにも保存していない編集内容があります。保存してから、もう一度インストールしてください")
            return
        }
        updater.install()
    }

    function beginInstall() {
        if (canvasDoc.exporting) {
            exportProgress.open()
            toast("書き出しが終わってから更新してください")
        } else if (canvasDoc.anyDirty) {
            installDialog.open()
        } else {
            updater.install()
        }
    }

    function openExport() {
        if (canvasDoc.exporting)
            exportProgress.open()
        else
            exportDialog.open()
    }

    function swapColors() {
        const first = view.color
        view.color = secondColor
        secondColor = first
    }

    function setTool(name) {
        view.tool = name
    }

    function setTransformMode(mode) {
        setTool("transform")
        view.transformMode = mode
    }

    function editLayer(kind) {
        if (kind === "text")
            textDialog.openEdit()
        else if (kind === "shape")
            shapeDialog.openEdit()
        else if (kind === "adjustment")
            adjustDialog.open()
        else if (kind === "new-adjustment")
            adjustDialog.openAsLayer()
    }

    // The layer style of the active layer; a dialog already open keeps its layer.
    function openLayerStyle() {
        if (!layerStyleDialog.visible)
            layerStyleDialog.open()
    }

    // Filters share the document's one preview: another filter's open dialog is cancelled first.
    function openFilter(dialog) {
        for (const other of [blurDialog, sharpenDialog, noiseDialog, denoiseDialog]) {
            if (other !== dialog && other.visible)
                other.reject()
        }
        if (!dialog.visible)
            dialog.open()
    }

    function resizeBrush(larger) {
        const size = view.brushSize
        view.brushSize = larger ? Math.round(size * 1.2) + 1 : Math.max(1, Math.round(size / 1.2))
    }

    function dropUrls(urls) {
        const list = []
        for (let i = 0; i < urls.length; ++i)
            list.push(urls[i])
        const projects = list.filter(url => /\.(kelx|psd)$/i.test(String(url)))
        if (projects.length > 0) {
            for (const url of projects)
                canvasDoc.openInNewTab(url)
        } else if (list.length > 0) {
            canvasDoc.importImages(list)
        }
    }

    function captureLayout() {
        return { "width": width, "height": height, "rightTab": rightTab, "rulers": showRulers,
                 "guides": showGuides }
    }

    function applyLayout(map) {
        if (!map)
            return
        const screenWidth = window.screen ? window.screen.width : Number.MAX_SAFE_INTEGER
        const screenHeight = window.screen ? window.screen.height : Number.MAX_SAFE_INTEGER
        if (Number(map.width) > 0)
            width = Math.max(minimumWidth, Math.min(screenWidth, Number(map.width)))
        if (Number(map.height) > 0)
            height = Math.max(minimumHeight, Math.min(screenHeight, Number(map.height)))
        if (typeof map.rightTab === "string" && map.rightTab !== "")
            rightTab = map.rightTab
        if (map.rulers !== undefined)
            showRulers = map.rulers === true || map.rulers === "true"
        if (map.guides !== undefined)
            showGuides = map.guides === true || map.guides === "true"
    }

    Connections {
        target: canvasDoc
        function onNotice(text) { window.toast(text) }
    }

    onClosing: close => {
        if (canvasDoc.exporting) {
            close.accepted = false
            exportProgress.open()
            return
        }
        if (!closeApproved && (canvasDoc.anyDirty || inpaint.busy || flux3.busy || flux3.installing)) {
            close.accepted = false
            quitDialog.open()
        }
    }

    Component.onCompleted: view.forceActiveFocus()
    onDialogOpenChanged: {
        if (!dialogOpen)
            Qt.callLater(window.keysAfterDialog)
    }
    onActiveFocusItemChanged: {
        const item = activeFocusItem
        if (item === null || item === contentItem || !item.visible)
            Qt.callLater(window.keysIfLost)
    }

    // ---- building blocks ----

    // One remappable key, bound to the current key of its default.
    component Key: Shortcut {
        required property string name
        objectName: "key_" + name
        sequence: canvasDoc.preferences.revision >= 0 ? canvasDoc.preferences.shortcut(name) : name
        context: Qt.WindowShortcut
    }

    // A right-hand tab whose panel is not in this version.
    component PanelNote: Item {
        property string text: ""
        Text {
            anchors.fill: parent
            anchors.margins: 18
            text: parent.text
            wrapMode: Text.Wrap
            color: "#7d8aa1"
            font.pixelSize: 12
            lineHeight: 1.4
            textFormat: Text.PlainText
        }
    }

    // A modal question of the window, centred over it, with buttons at the bottom right.
    component WindowDialog: Dialog {
        id: windowDialog
        property string message: ""
        modal: true
        anchors.centerIn: Overlay.overlay
        width: 440
        padding: 18
        topPadding: 10
        background: Rectangle {
            color: "#1a1f2c"
            border.color: "#343d52"
            radius: 8
        }
        header: Label {
            text: windowDialog.title
            visible: windowDialog.title !== ""
            padding: 18
            bottomPadding: 4
            font.pixelSize: 14
            font.bold: true
            color: "#e8eef8"
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
        contentItem: Text {
            text: windowDialog.message
            wrapMode: Text.Wrap
            color: "#c8d3e6"
            font.pixelSize: 12
            lineHeight: 1.5
            textFormat: Text.PlainText
        }
    }

    component DialogFooter: DialogButtonBox {
        alignment: Qt.AlignRight
        spacing: 8
        padding: 14
        topPadding: 6
        background: Item {}
    }

    // ---- keys outside the menus ----
    Item {
        id: keys

        Key { name: "V"; enabled: window.free; onActivated: window.setTool("move") }
        Key {
            name: "M"
            enabled: window.free
            onActivated: window.setTool(view.tool === "rect-select" ? "ellipse-select" : "rect-select")
        }
        Key { name: "L"; enabled: window.free; onActivated: window.setTool("lasso") }
        Key { name: "W"; enabled: window.free; onActivated: window.setTool("wand") }
        Key { name: "B"; enabled: window.free; onActivated: window.setTool("brush") }
        Key { name: "E"; enabled: window.free; onActivated: window.setTool("eraser") }
        Key { name: "G"; enabled: window.free; onActivated: window.setTool("fill") }
        Key { name: "I"; enabled: window.free; onActivated: window.setTool("eyedropper") }
        Key { name: "T"; enabled: window.free; onActivated: window.setTool("text") }
        Key { name: "S"; enabled: window.free; onActivated: window.setTool("clone") }
        Key { name: "Shift+S"; enabled: window.free; onActivated: window.setTool("heal") }
        Key { name: "Shift+G"; enabled: window.free; onActivated: window.setTool("gradient") }
        Key { name: "H"; enabled: window.free; onActivated: window.setTool("hand") }
        Key { name: "C"; enabled: window.free; onActivated: window.setTool("crop") }
        Key { name: "O"; enabled: window.free; onActivated: window.setTool("dodge") }
        Key { name: "Shift+O"; enabled: window.free; onActivated: window.setTool("burn") }
        Key { name: "R"; enabled: window.free; onActivated: window.setTool("smudge") }
        Key { name: "Shift+X"; enabled: window.free; onActivated: window.setTool("liquify") }
        Key { name: "P"; enabled: window.free; onActivated: window.setTool("pen") }
        Key {
            name: "Backspace"
            enabled: window.free && view.tool === "pen"
            onActivated: view.removeLastPathPoint()
        }
        Shortcut {
            objectName: "key_penSelection"
            sequences: ["Ctrl+Return", "Ctrl+Enter"]
            enabled: window.free && view.tool === "pen"
            onActivated: canvasDoc.pathToSelection("replace")
        }
        Shortcut {
            objectName: "key_confirm"
            sequences: ["Return", "Enter"]
            enabled: window.free && (view.tool === "transform" || view.tool === "crop")
            onActivated: {
                if (view.tool === "crop")
                    view.applyCrop()
                else
                    view.commitTransform()
            }
        }
        Key {
            name: "Escape"
            enabled: window.free && (view.tool === "transform" || view.tool === "crop")
            onActivated: {
                if (view.tool === "crop")
                    view.resetCrop()
                else
                    view.cancelTransform()
            }
        }
        Key { name: "X"; enabled: window.free; onActivated: window.swapColors() }
        Key { name: "["; enabled: window.free; onActivated: window.resizeBrush(false) }
        Key { name: "]"; enabled: window.free; onActivated: window.resizeBrush(true) }
        Key { name: "Ctrl+0"; enabled: window.free; onActivated: view.fit() }
        Key { name: "Ctrl+1"; enabled: window.free; onActivated: view.actualSize() }
        Shortcut {
            objectName: "key_zoomIn"
            sequences: ["Ctrl+=", "Ctrl++", "Ctrl+;"]
            enabled: window.free
            onActivated: view.zoomBy(1.25)
        }
        Key { name: "Ctrl+-"; enabled: window.free; onActivated: view.zoomBy(0.8) }
        Key { name: "Ctrl+Y"; enabled: window.free && canvasDoc.canRedo; onActivated: canvasDoc.redo() }
        Key { name: "Left"; enabled: window.free && view.tool === "move"; onActivated: canvasDoc.nudge(-1, 0) }
        Key { name: "Right"; enabled: window.free && view.tool === "move"; onActivated: canvasDoc.nudge(1, 0) }
        Key { name: "Up"; enabled: window.free && view.tool === "move"; onActivated: canvasDoc.nudge(0, -1) }
        Key { name: "Down"; enabled: window.free && view.tool === "move"; onActivated: canvasDoc.nudge(0, 1) }
        Key { name: "Shift+Left"; enabled: window.free && view.tool === "move"; onActivated: canvasDoc.nudge(-10, 0) }
        Key { name: "Shift+Right"; enabled: window.free && view.tool === "move"; onActivated: canvasDoc.nudge(10, 0) }
        Key { name: "Shift+Up"; enabled: window.free && view.tool === "move"; onActivated: canvasDoc.nudge(0, -10) }
        Key { name: "Shift+Down"; enabled: window.free && view.tool === "move"; onActivated: canvasDoc.nudge(0, 10) }

        // The keys of the menu entries: each runs its entry while the entry is enabled.
        Key { name: "Ctrl+N"; enabled: window.free && newItem.enabled; onActivated: newItem.triggered() }
        Key { name: "Ctrl+O"; enabled: window.free && openItem.enabled; onActivated: openItem.triggered() }
        Key { name: "Ctrl+S"; enabled: window.free && saveItem.enabled; onActivated: saveItem.triggered() }
        Key { name: "Ctrl+Shift+S"; enabled: window.free && saveAsItem.enabled; onActivated: saveAsItem.triggered() }
        Key { name: "Ctrl+Shift+O"; enabled: window.free && importItem.enabled; onActivated: importItem.triggered() }
        Key { name: "Ctrl+E"; enabled: window.free && exportItem.enabled; onActivated: exportItem.triggered() }
        Key { name: "Ctrl+W"; enabled: window.free && closeTabItem.enabled; onActivated: closeTabItem.triggered() }
        Key { name: "Ctrl+Tab"; enabled: window.free && nextTabItem.enabled; onActivated: nextTabItem.triggered() }
        Key { name: "Ctrl+Z"; enabled: window.free && undoItem.enabled; onActivated: undoItem.triggered() }
        Key { name: "Ctrl+Shift+Z"; enabled: window.free && redoItem.enabled; onActivated: redoItem.triggered() }
        Key { name: "Ctrl+C"; enabled: window.free && copyItem.enabled; onActivated: copyItem.triggered() }
        Key { name: "Ctrl+Shift+C"; enabled: window.free && copyMergedItem.enabled; onActivated: copyMergedItem.triggered() }
        Key { name: "Ctrl+V"; enabled: window.free && pasteItem.enabled; onActivated: pasteItem.triggered() }
        Key { name: "Delete"; enabled: window.free && clearItem.enabled; onActivated: clearItem.triggered() }
        Key { name: "Alt+Backspace"; enabled: window.free && fillItem.enabled; onActivated: fillItem.triggered() }
        Key { name: "Ctrl+U"; enabled: window.free && adjustItem.enabled; onActivated: adjustItem.triggered() }
        Key { name: "Ctrl+T"; enabled: window.free && freeTransformItem.enabled; onActivated: freeTransformItem.triggered() }
        Key { name: "Ctrl+Alt+T"; enabled: window.free && numericTransformItem.enabled; onActivated: numericTransformItem.triggered() }
        Key { name: "Ctrl+R"; enabled: window.free && rulersItem.enabled; onActivated: rulersItem.triggered() }
        Key { name: "Ctrl+Alt+Y"; enabled: window.free && proofingItem.enabled; onActivated: proofingItem.triggered() }
        Key { name: "Ctrl+A"; enabled: window.free && selectAllItem.enabled; onActivated: selectAllItem.triggered() }
        Key { name: "Ctrl+D"; enabled: window.free && deselectItem.enabled; onActivated: deselectItem.triggered() }
        Key { name: "Ctrl+Shift+I"; enabled: window.free && invertItem.enabled; onActivated: invertItem.triggered() }
        Key { name: "Ctrl+Alt+R"; enabled: window.free && refineItem.enabled; onActivated: refineItem.triggered() }
        Key { name: "Shift+F6"; enabled: window.free && featherItem.enabled; onActivated: featherItem.triggered() }
        Key { name: "Ctrl+J"; enabled: window.free && copyToLayerItem.enabled; onActivated: copyToLayerItem.triggered() }
        Key { name: "Ctrl+Shift+J"; enabled: window.free && cutToLayerItem.enabled; onActivated: cutToLayerItem.triggered() }
        Key { name: "Ctrl+Alt+I"; enabled: window.free && resizeItem.enabled; onActivated: resizeItem.triggered() }
        Key { name: "Ctrl+Shift+N"; enabled: window.free && newLayerItem.enabled; onActivated: newLayerItem.triggered() }
        Key { name: "Ctrl+Shift+E"; enabled: window.free && mergeDownItem.enabled; onActivated: mergeDownItem.triggered() }
        Key { name: "Ctrl+G"; enabled: window.free && groupItem.enabled; onActivated: groupItem.triggered() }
        Key { name: "Ctrl+Shift+G"; enabled: window.free && ungroupItem.enabled; onActivated: ungroupItem.triggered() }
        Key { name: "Ctrl+Alt+G"; enabled: window.free && clipItem.enabled; onActivated: clipItem.triggered() }
        Key { name: "Ctrl+]"; enabled: window.free && raiseItem.enabled; onActivated: raiseItem.triggered() }
        Key { name: "Ctrl+["; enabled: window.free && lowerItem.enabled; onActivated: lowerItem.triggered() }
        Key { name: "J"; enabled: window.free && aiPaintItem.enabled; onActivated: aiPaintItem.triggered() }
        Key { name: "Shift+J"; enabled: window.free && aiLassoItem.enabled; onActivated: aiLassoItem.triggered() }
        Key {
            name: "Ctrl+Return"
            enabled: window.free && aiEraseItem.enabled && !window.penHoldsCtrlReturn
            onActivated: aiEraseItem.triggered()
        }
    }

    // ---- menus ----
    menuBar: MenuBar {
        id: menus
        objectName: "menuBar"
        leftPadding: 6
        background: Rectangle {
            implicitHeight: 30
            color: "#131722"
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: "#232a3a"
            }
        }
        delegate: MenuBarItem {
            id: barItem
            font.pixelSize: 12
            leftPadding: 11
            rightPadding: 11
            topPadding: 5
            bottomPadding: 5
            contentItem: Text {
                text: barItem.text
                font: barItem.font
                color: barItem.highlighted ? "#ffffff" : "#c9d2e1"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
            }
            background: Rectangle {
                implicitHeight: 28
                radius: 4
                color: barItem.highlighted ? "#262e40" : "transparent"
            }
        }

        AppMenu {
            title: "ファイル"
            MenuEntry { text: "制作管理・保存履歴…"; enabled: false }
            MenuEntry {
                objectName: "menu_historyCache"
                text: "履歴のメモリ・ディスク設定…"
                onTriggered: historyCacheDialog.open()
            }
            MenuEntry { id: newItem; objectName: "menu_new"; text: "新規…"; keyName: "Ctrl+N"; onTriggered: window.guarded("new") }
            MenuEntry { id: openItem; objectName: "menu_open"; text: "開く…"; keyName: "Ctrl+O"; onTriggered: window.guarded("open") }
            MenuEntry { id: saveItem; objectName: "menu_save"; text: "保存"; keyName: "Ctrl+S"; onTriggered: window.save() }
            MenuEntry {
                id: saveAsItem
                objectName: "menu_saveAs"
                text: "名前を付けて保存…"
                keyName: "Ctrl+Shift+S"
                onTriggered: saveAsDialog.open()
            }
            MenuLine {}
            MenuEntry {
                id: importItem
                objectName: "menu_import"
                text: "画像をレイヤーとして読み込む…"
                keyName: "Ctrl+Shift+O"
                onTriggered: importDialog.open()
            }
            MenuEntry {
                id: exportItem
                objectName: "menu_export"
                text: "書き出し（PNG・JPEG・WebP・PSD）…"
                keyName: "Ctrl+E"
                onTriggered: window.openExport()
            }
            MenuLine {}
            MenuEntry {
                text: "保存したフォルダーを開く"
                enabled: canvasDoc.filePath !== ""
                onTriggered: canvasDoc.revealFile()
            }
            MenuEntry {
                id: closeTabItem
                objectName: "menu_closeTab"
                text: "タブを閉じる"
                keyName: "Ctrl+W"
                onTriggered: window.requestCloseTab(canvasDoc.tabIndex)
            }
            MenuEntry {
                id: nextTabItem
                objectName: "menu_nextTab"
                text: "次のタブ"
                keyName: "Ctrl+Tab"
                enabled: window.tabCount > 1
                onTriggered: window.nextTab()
            }
        }

        AppMenu {
            title: "編集"
            MenuEntry {
                objectName: "menu_brushSettings"
                text: "ブラシの描き味・プリセット…"
                onTriggered: brushSettingsDialog.open()
            }
            MenuEntry {
                id: undoItem
                objectName: "menu_undo"
                text: canvasDoc.undoText !== "" ? "元に戻す：" + canvasDoc.undoText : "元に戻す"
                keyName: "Ctrl+Z"
                enabled: canvasDoc.canUndo && window.free
                onTriggered: canvasDoc.undo()
            }
            MenuEntry {
                id: redoItem
                objectName: "menu_redo"
                text: canvasDoc.redoText !== "" ? "やり直す：" + canvasDoc.redoText : "やり直す"
                keyName: "Ctrl+Shift+Z"
                enabled: canvasDoc.canRedo && window.free
                onTriggered: canvasDoc.redo()
            }
            MenuLine {}
            MenuEntry {
                id: copyItem
                text: "コピー（レイヤー）"
                keyName: "Ctrl+C"
                enabled: window.free
                onTriggered: canvasDoc.copyToClipboard(false)
            }
            MenuEntry {
                id: copyMergedItem
                text: "コピー（表示中の絵）"
                keyName: "Ctrl+Shift+C"
                enabled: window.free
                onTriggered: canvasDoc.copyToClipboard(true)
            }
            MenuEntry {
                id: pasteItem
                text: "貼り付け"
                keyName: "Ctrl+V"
                enabled: window.free
                onTriggered: canvasDoc.pasteFromClipboard()
            }
            MenuLine {}
            MenuEntry {
                id: clearItem
                objectName: "menu_clear"
                text: "選択範囲を消去"
                keyName: "Delete"
                enabled: window.free
                onTriggered: canvasDoc.clearSelected()
            }
            MenuEntry {
                id: fillItem
                text: "選択範囲を描画色で塗る"
                keyName: "Alt+Backspace"
                enabled: window.free
                onTriggered: canvasDoc.fillSelected(view.color)
            }
            MenuEntry {
                id: adjustItem
                objectName: "menu_adjust"
                text: "色調補正…"
                keyName: "Ctrl+U"
                enabled: window.free
                onTriggered: adjustDialog.open()
            }
            MenuEntry {
                id: freeTransformItem
                text: "自由変形"
                keyName: "Ctrl+T"
                enabled: window.free
                onTriggered: window.setTool("transform")
            }
            MenuEntry {
                objectName: "menu_perspective"
                text: "遠近法"
                enabled: window.free
                onTriggered: window.setTransformMode("perspective")
            }
            MenuEntry {
                objectName: "menu_distort"
                text: "ゆがみ（4隅を自由に）"
                enabled: window.free
                onTriggered: window.setTransformMode("distort")
            }
            MenuEntry {
                objectName: "menu_warp"
                text: "ワープ"
                enabled: window.free
                onTriggered: window.setTransformMode("warp")
            }
            MenuEntry {
                id: numericTransformItem
                text: "数値で変形…"
                keyName: "Ctrl+Alt+T"
                enabled: window.free
                onTriggered: transformDialog.open()
            }
        }

        AppMenu {
            title: "フィルター"
            MenuEntry {
                objectName: "menu_blur"
                text: "ぼかし（ガウス）…"
                enabled: window.free && window.hasActive
                onTriggered: window.openFilter(blurDialog)
            }
            MenuEntry {
                objectName: "menu_sharpen"
                text: "シャープ（アンシャープマスク）…"
                enabled: window.free && window.hasActive
                onTriggered: window.openFilter(sharpenDialog)
            }
            MenuEntry {
                objectName: "menu_noise"
                text: "ノイズを加える…"
                enabled: window.free && window.hasActive
                onTriggered: window.openFilter(noiseDialog)
            }
            MenuEntry {
                objectName: "menu_denoise"
                text: "ノイズを減らす…"
                enabled: window.free && window.hasActive
                onTriggered: window.openFilter(denoiseDialog)
            }
        }

        AppMenu {
            title: "表示"
            MenuEntry {
                id: rulersItem
                objectName: "menu_rulers"
                text: "ルーラー"
                keyName: "Ctrl+R"
                checkable: true
                checked: window.showRulers
                onTriggered: {
                    window.showRulers = !window.showRulers
                    checked = Qt.binding(() => window.showRulers)
                }
            }
            MenuEntry {
                text: "ガイドを表示"
                checkable: true
                checked: window.showGuides
                onTriggered: {
                    window.showGuides = !window.showGuides
                    checked = Qt.binding(() => window.showGuides)
                }
            }
            MenuEntry {
                text: "スナップ（ガイド・端に吸着）"
                checkable: true
                checked: view.snapping
                onTriggered: {
                    view.snapping = !view.snapping
                    checked = Qt.binding(() => view.snapping)
                }
            }
            MenuEntry {
                text: "ガイドをすべて消す"
                enabled: canvasDoc.guides.length > 0
                onTriggered: canvasDoc.clearGuides()
            }
            MenuLine {}
            MenuEntry {
                id: proofingItem
                objectName: "menu_proofing"
                text: "色校正（CMYK で刷った見え方）"
                keyName: "Ctrl+Alt+Y"
                checkable: true
                checked: view.proofing
                enabled: canvasDoc.proofProfile !== ""
                onTriggered: {
                    view.proofing = !view.proofing
                    checked = Qt.binding(() => view.proofing)
                }
            }
            MenuEntry {
                objectName: "menu_proofProfile"
                text: "色校正のプロファイル…（" + (canvasDoc.proofProfile !== "" ? canvasDoc.proofProfile : "なし") + "）"
                onTriggered: proofDialog.open()
            }
            MenuLine {}
            MenuEntry { text: "履歴パネル"; onTriggered: window.rightTab = "history" }
            MenuEntry { text: "アクション・アートボード"; enabled: false }
        }

        AppMenu {
            title: "選択範囲"
            MenuEntry {
                id: selectAllItem
                objectName: "menu_selectAll"
                text: "すべて選択"
                keyName: "Ctrl+A"
                enabled: window.free
                onTriggered: canvasDoc.selectAll()
            }
            MenuEntry {
                id: deselectItem
                objectName: "menu_deselect"
                text: "選択を解除"
                keyName: "Ctrl+D"
                enabled: window.free
                onTriggered: canvasDoc.deselect()
            }
            MenuEntry {
                id: invertItem
                text: "選択範囲を反転"
                keyName: "Ctrl+Shift+I"
                enabled: window.free
                onTriggered: canvasDoc.invertSelection()
            }
            MenuEntry { text: "レイヤーの不透明部分を選択"; onTriggered: canvasDoc.selectLayerPixels("") }
            MenuEntry {
                text: "被写体を選択（AI）"
                enabled: !smartTools.busy
                onTriggered: smartTools.selectSubject()
            }
            MenuEntry { text: "色域指定…"; enabled: false }
            MenuEntry { id: refineItem; text: "境界線を調整（選択とマスク）…"; keyName: "Ctrl+Alt+R"; enabled: false }
            AppMenu {
                title: "選択範囲を変更"
                MenuEntry { text: "拡張…"; enabled: false }
                MenuEntry { text: "縮小…"; enabled: false }
                MenuEntry { id: featherItem; text: "ぼかし…"; keyName: "Shift+F6"; enabled: false }
                MenuEntry { text: "滑らかに…"; enabled: false }
                MenuEntry { text: "境界線…"; enabled: false }
            }
            MenuLine {}
            MenuEntry {
                id: copyToLayerItem
                text: "コピーして新しいレイヤーへ"
                keyName: "Ctrl+J"
                enabled: window.free
                onTriggered: canvasDoc.copySelectionToLayer(false)
            }
            MenuEntry {
                id: cutToLayerItem
                text: "切り取って新しいレイヤーへ"
                keyName: "Ctrl+Shift+J"
                enabled: window.free
                onTriggered: canvasDoc.copySelectionToLayer(true)
            }
            MenuEntry {
                text: "選択範囲で切り抜き"
                enabled: canvasDoc.hasSelection
                onTriggered: canvasDoc.cropToSelection()
            }
        }

        AppMenu {
            title: "画像"
            MenuEntry {
                id: resizeItem
                text: "画像サイズ・キャンバスサイズ…"
                keyName: "Ctrl+Alt+I"
                onTriggered: resizeDialog.open()
            }
            MenuEntry { text: "トリミング（C）"; onTriggered: window.setTool("crop") }
            MenuEntry { text: "右に90°回転"; onTriggered: canvasDoc.rotateCanvas(90) }
            MenuEntry { text: "左に90°回転"; onTriggered: canvasDoc.rotateCanvas(270) }
            MenuEntry { text: "180°回転"; onTriggered: canvasDoc.rotateCanvas(180) }
            MenuEntry { text: "左右反転"; onTriggered: canvasDoc.flipCanvas(true) }
            MenuEntry { text: "上下反転"; onTriggered: canvasDoc.flipCanvas(false) }
            MenuLine {}
            MenuEntry { text: "画像を統合"; enabled: canvasDoc.layerCount > 1; onTriggered: canvasDoc.flatten() }
        }

        AppMenu {
            title: "レイヤー"
            MenuEntry {
                id: newLayerItem
                objectName: "menu_newLayer"
                text: "新しいレイヤー"
                keyName: "Ctrl+Shift+N"
                enabled: window.free
                onTriggered: canvasDoc.addLayer("")
            }
            MenuEntry { text: "レイヤーを複製"; onTriggered: canvasDoc.duplicateLayer("") }
            MenuEntry { text: "レイヤーを削除"; onTriggered: canvasDoc.removeLayer("") }
            MenuEntry {
                id: mergeDownItem
                text: "下のレイヤーと結合"
                keyName: "Ctrl+Shift+E"
                enabled: window.free
                onTriggered: canvasDoc.mergeDown("")
            }
            MenuLine {}
            MenuEntry {
                id: groupItem
                text: "グループ化"
                keyName: "Ctrl+G"
                enabled: window.free
                onTriggered: canvasDoc.groupLayers("")
            }
            MenuEntry {
                id: ungroupItem
                text: "グループ解除"
                keyName: "Ctrl+Shift+G"
                enabled: window.free && window.activeKind === "group"
                onTriggered: canvasDoc.ungroup("")
            }
            MenuEntry {
                id: clipItem
                text: window.hasActive && window.activeLayer.clip ? "クリッピングマスクを解除" : "クリッピングマスクを作成"
                keyName: "Ctrl+Alt+G"
                enabled: window.free && window.hasActive
                onTriggered: canvasDoc.setLayer("", "clip", !(window.activeLayer.clip === true))
            }
            MenuEntry {
                id: raiseItem
                text: "レイヤーを前面へ"
                keyName: "Ctrl+]"
                enabled: window.free
                onTriggered: canvasDoc.moveStep("", 1)
            }
            MenuEntry {
                id: lowerItem
                text: "レイヤーを背面へ"
                keyName: "Ctrl+["
                enabled: window.free
                onTriggered: canvasDoc.moveStep("", -1)
            }
            MenuLine {}
            MenuEntry { text: "レイヤーマスクを追加"; onTriggered: canvasDoc.addMask("", true) }
            MenuEntry { text: "マスクを反転"; onTriggered: canvasDoc.invertMask("") }
            MenuEntry { text: "マスクを適用"; onTriggered: canvasDoc.removeMask("", true) }
            MenuEntry { text: "マスクを削除"; onTriggered: canvasDoc.removeMask("", false) }
            MenuEntry { text: "縁の色かぶりを除去"; onTriggered: canvasDoc.decontaminateEdges("", 6, 1.0) }
            MenuLine {}
            MenuEntry {
                objectName: "menu_addAdjustment"
                text: "調整レイヤーを追加…"
                onTriggered: adjustDialog.openAsLayer()
            }
            MenuEntry {
                objectName: "menu_addShape"
                text: "図形レイヤーを追加…"
                onTriggered: shapeDialog.openNew()
            }
            MenuEntry {
                objectName: "menu_editLayer"
                text: "文字・図形・調整を編集…"
                enabled: ["text", "shape", "adjustment"].indexOf(window.activeKind) >= 0
                onTriggered: window.editLayer(window.activeKind)
            }
            MenuEntry {
                objectName: "menu_layerStyle"
                text: "レイヤースタイル…"
                enabled: window.hasActive && window.activeKind !== "adjustment"
                onTriggered: window.openLayerStyle()
            }
            MenuEntry {
                text: "スマートオブジェクトに変換"
                enabled: window.hasActive && window.activeKind !== "smart" && window.activeKind !== "adjustment"
                onTriggered: canvasDoc.convertToSmartObject("")
            }
            MenuEntry {
                text: "ラスタライズ"
                enabled: ["text", "shape", "smart"].indexOf(window.activeKind) >= 0
                         || (window.hasActive && window.activeLayer.styled === true)
                onTriggered: canvasDoc.rasterizeLayer("")
            }
        }

        AppMenu {
            title: "AI"
            MenuEntry {
                id: aiPaintItem
                text: "AIで消す範囲を塗る"
                keyName: "J"
                enabled: window.free
                onTriggered: {
                    window.setTool("ai")
                    window.rightTab = "ai"
                }
            }
            MenuEntry {
                id: aiLassoItem
                text: "AIで消す範囲を囲む"
                keyName: "Shift+J"
                enabled: window.free
                onTriggered: {
                    window.setTool("ai-lasso")
                    window.rightTab = "ai"
                }
            }
            MenuEntry {
                id: aiEraseItem
                objectName: "menu_aiErase"
                text: "指定範囲をAIで消す"
                keyName: "Ctrl+Return"
                enabled: canvasDoc.hasAiMask && inpaint.available && !inpaint.busy && !flux3.busy && window.free
                onTriggered: inpaint.eraseMarked(true)
            }
            MenuEntry { text: "AIで消す範囲を解除"; enabled: canvasDoc.hasAiMask; onTriggered: canvasDoc.clearAiMask() }
            MenuLine {}
            MenuEntry { text: "被写体を選択"; enabled: !smartTools.busy; onTriggered: smartTools.selectSubject() }
            MenuEntry { text: "背景を削除（マスク）"; enabled: !smartTools.busy; onTriggered: smartTools.removeBackground() }
            MenuEntry {
                objectName: "menu_selectPrecise"
                text: "被写体を選択（高精度・髪の毛まで）"
                enabled: !smartTools.busy
                onTriggered: {
                    if (smartTools.matteReady) {
                        smartTools.selectSubjectPrecise()
                    } else {
                        matteDialog.mode = "select"
                        matteDialog.open()
                    }
                }
            }
            MenuEntry {
                objectName: "menu_removePrecise"
                text: "背景を削除（高精度・髪の毛まで）"
                enabled: !smartTools.busy
                onTriggered: {
                    if (smartTools.matteReady) {
                        smartTools.removeBackgroundPrecise()
                    } else {
                        matteDialog.mode = "background"
                        matteDialog.open()
                    }
                }
            }
            MenuEntry { text: "AIで2倍に拡大"; enabled: !smartTools.busy; onTriggered: smartTools.upscale(2) }
            MenuEntry { text: "AIで4倍に拡大"; enabled: !smartTools.busy; onTriggered: smartTools.upscale(4) }
        }

        AppMenu {
            title: "ヘルプ"
            MenuEntry { text: "操作ガイド"; onTriggered: guideDialog.open() }
            MenuEntry { text: "更新を確認"; onTriggered: updater.check(true) }
        }
    }

    // ---- header ----
    header: Rectangle {
        objectName: "header"
        implicitHeight: 52
        color: "#181d28"

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                radius: 8
                color: "#b6a6ff"
                Text {
                    anchors.centerIn: parent
                    text: "C"
                    font.pixelSize: 16
                    font.bold: true
                    color: "#171b26"
                }
            }
            Column {
                Layout.alignment: Qt.AlignVCenter
                spacing: 2
                Text {
                    text: "KELDANE CANVAS"
                    font.pixelSize: 12
                    font.bold: true
                    font.letterSpacing: 1.8
                    color: "#e8eef8"
                }
                Text {
                    text: "PHOTO & DESIGN EDITOR"
                    font.pixelSize: 8
                    font.letterSpacing: 1.7
                    color: "#6f819f"
                }
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.preferredHeight: 26
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                color: "#2b3243"
            }
            Text {
                objectName: "documentInfo"
                text: canvasDoc.width + " × " + canvasDoc.height + "  ·  " + Math.round(view.zoom * 100) + "%"
                font.pixelSize: 12
                color: "#aeb9cc"
            }
            Rectangle {
                visible: canvasDoc.linkTarget !== ""
                Layout.preferredHeight: 24
                Layout.preferredWidth: linkText.implicitWidth + 20
                radius: 12
                color: "#2a2440"
                border.color: "#b6a6ff"
                Text {
                    id: linkText
                    anchors.centerIn: parent
                    text: "Movane と連携中：保存（Ctrl+S）で Movane の素材を更新"
                    font.pixelSize: 11
                    color: "#d9d0ff"
                }
            }
            Item { Layout.fillWidth: true }
            CanvasButton {
                objectName: "headerOpen"
                text: "開く"
                hint: "Ctrl+O"
                onClicked: window.guarded("open")
            }
            CanvasButton {
                objectName: "headerSave"
                text: "保存"
                hint: "Ctrl+S"
                onClicked: window.save()
            }
            CanvasButton {
                objectName: "headerExport"
                Layout.preferredWidth: 110
                accent: true
                text: canvasDoc.exporting ? "書き出し中…" : "書き出し  ↗"
                enabled: exportItem.enabled
                onClicked: exportItem.triggered()
            }
        }
    }

    // ---- body ----
    RowLayout {
        anchors.fill: parent
        spacing: 0

        Toolbox {
            Layout.preferredWidth: 84
            Layout.fillHeight: true
            view: window.canvasView
            secondColor: window.secondColor
            onColorRequested: colorDialog.openFor(window.canvasView.color)
            onSwapRequested: window.swapColors()
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: "#232a3a"
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // ---- tab strip ----
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 30
                color: "#121620"

                Flickable {
                    id: tabStrip
                    objectName: "tabStrip"
                    anchors.fill: parent
                    flickableDirection: Flickable.HorizontalFlick
                    contentWidth: tabRow.width
                    contentHeight: height
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds

                    Row {
                        id: tabRow
                        height: parent.height
                        Repeater {
                            model: canvasDoc.tabs
                            delegate: Rectangle {
                                id: tab
                                required property var modelData
                                required property int index
                                readonly property bool current: modelData.current === true
                                objectName: "tab_" + index
                                width: Math.min(220, tabLabel.width + 44)
                                height: 30
                                color: current ? "#1d2333" : (tabHover.hovered ? "#181e2b" : "#141925")

                                HoverHandler { id: tabHover }
                                TapHandler {
                                    enabled: !window.aiWorking
                                    onTapped: canvasDoc.switchTab(tab.index)
                                }
                                Text {
                                    id: tabLabel
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.min(implicitWidth, 170)
                                    text: tab.modelData.title + (tab.modelData.dirty ? " *" : "")
                                    elide: Text.ElideMiddle
                                    font.pixelSize: 12
                                    color: tab.current ? "#e8eef8" : "#98a4b9"
                                    textFormat: Text.PlainText
                                }
                                Text {
                                    objectName: "tabClose_" + tab.index
                                    anchors.right: parent.right
                                    anchors.rightMargin: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "×"
                                    font.pixelSize: 13
                                    color: closeArea.containsMouse ? "#ffffff" : "#7f8ca3"
                                    // Takes the press, so the tab under it does not switch first.
                                    MouseArea {
                                        id: closeArea
                                        anchors.fill: parent
                                        anchors.margins: -4
                                        hoverEnabled: true
                                        onClicked: window.requestCloseTab(tab.index)
                                    }
                                }
                                Rectangle {
                                    visible: tab.current
                                    anchors.bottom: parent.bottom
                                    width: parent.width
                                    height: 2
                                    color: "#b6a6ff"
                                }
                                Rectangle {
                                    anchors.right: parent.right
                                    width: 1
                                    height: parent.height
                                    color: "#222838"
                                }
                            }
                        }
                        CanvasButton {
                            objectName: "newTabButton"
                            anchors.verticalCenter: parent.verticalCenter
                            implicitHeight: 24
                            implicitWidth: 30
                            text: "＋"
                            hint: "新しい画像（Ctrl+N）"
                            background: Rectangle {
                                radius: 4
                                color: parent.hovered ? "#222838" : "transparent"
                            }
                            onClicked: newDialog.open()
                        }
                    }
                }
            }

            // ---- tool options bar ----
            // 42 high; a second row when a tool's controls do not fit the window's width.
            ToolOptions {
                objectName: "toolOptions"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                view: window.canvasView
            }

            // ---- canvas area ----
            Item {
                id: canvasArea
                objectName: "canvasArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true

                readonly property int rulerSize: window.showRulers ? 18 : 0

                CanvasView {
                    id: view
                    objectName: "canvasView"
                    anchors.fill: parent
                    anchors.topMargin: canvasArea.rulerSize
                    anchors.leftMargin: canvasArea.rulerSize
                    document: canvasDoc
                    secondColor: window.secondColor
                    focus: true

                    // A click inside the active text layer edits it; any other click adds a text there.
                    onTextRequested: point => {
                        const layer = window.activeLayer
                        if (window.activeKind === "text" && point.x >= layer.x && point.x < layer.x + layer.width
                                && point.y >= layer.y && point.y < layer.y + layer.height)
                            textDialog.openEdit()
                        else
                            textDialog.openAt(point)
                    }
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_Space) {
                            if (!event.isAutoRepeat && window.free)
                                view.panning = true
                            event.accepted = true
                        }
                    }
                    Keys.onReleased: event => {
                        if (event.key === Qt.Key_Space) {
                            if (!event.isAutoRepeat)
                                view.panning = false
                            event.accepted = true
                        }
                    }
                }

                // Guides over the canvas; the move tool drags them.
                Item {
                    id: guidesOverlay
                    objectName: "guidesOverlay"
                    anchors.fill: view
                    clip: true
                    visible: window.showGuides || window.pendingGuide !== null

                    Repeater {
                        model: canvasDoc.guides
                        delegate: Item {
                            id: guide
                            required property var modelData
                            required property int index
                            readonly property bool vertical: modelData.vertical === true
                            property real dragPosition: NaN
                            readonly property bool dragging: !isNaN(dragPosition)
                            readonly property real canvasPosition: dragging ? dragPosition : Number(modelData.position)
                            readonly property real at: canvasPosition * view.zoom
                                                       + (vertical ? view.panOffset.x : view.panOffset.y)
                            objectName: "guide_" + index
                            x: vertical ? Math.round(at) - 3 : 0
                            y: vertical ? 0 : Math.round(at) - 3
                            width: vertical ? 7 : guidesOverlay.width
                            height: vertical ? guidesOverlay.height : 7

                            Rectangle {
                                x: guide.vertical ? 3 : 0
                                y: guide.vertical ? 0 : 3
                                width: guide.vertical ? 1 : parent.width
                                height: guide.vertical ? parent.height : 1
                                color: "#3fd6f0"
                            }
                            Rectangle {
                                visible: guide.dragging
                                x: 8
                                y: guide.vertical ? 8 : -18
                                width: positionText.implicitWidth + 10
                                height: 16
                                radius: 3
                                color: "#e6101520"
                                Text {
                                    id: positionText
                                    anchors.centerIn: parent
                                    text: Math.round(guide.canvasPosition) + " px"
                                    font.pixelSize: 10
                                    color: "#3fd6f0"
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: view.tool === "move"
                                preventStealing: true
                                cursorShape: guide.vertical ? Qt.SplitHCursor : Qt.SplitVCursor
                                onPositionChanged: mouse => {
                                    if (!pressed)
                                        return
                                    const point = mapToItem(guidesOverlay, mouse.x, mouse.y)
                                    guide.dragPosition = guide.vertical
                                            ? (point.x - view.panOffset.x) / view.zoom
                                            : (point.y - view.panOffset.y) / view.zoom
                                }
                                onReleased: {
                                    if (guide.dragging)
                                        canvasDoc.moveGuide(guide.index, Math.round(guide.dragPosition))
                                    guide.dragPosition = NaN
                                }
                                onCanceled: guide.dragPosition = NaN
                            }
                        }
                    }

                    // A guide being dragged out of a ruler.
                    Rectangle {
                        objectName: "pendingGuide"
                        readonly property var pending: window.pendingGuide
                        visible: pending !== null
                        opacity: 0.7
                        color: "#3fd6f0"
                        x: pending !== null && pending.vertical
                           ? Math.round(pending.position * view.zoom + view.panOffset.x) : 0
                        y: pending !== null && !pending.vertical
                           ? Math.round(pending.position * view.zoom + view.panOffset.y) : 0
                        width: pending !== null && pending.vertical ? 1 : guidesOverlay.width
                        height: pending !== null && pending.vertical ? guidesOverlay.height : 1
                    }
                }

                // ---- rulers ----
                Rectangle {
                    visible: window.showRulers
                    width: 18
                    height: 18
                    color: "#151a25"
                }
                Ruler {
                    objectName: "topRuler"
                    visible: window.showRulers
                    view: window.canvasView
                    x: 18
                    width: parent.width - 18
                    height: 18
                    onGuideDragging: (vertical, position) => window.pendingGuide = { "vertical": vertical, "position": position }
                    onGuideDropped: (vertical, position) => canvasArea.rulerDrop(vertical, position)
                    onGuideCanceled: window.pendingGuide = null
                }
                Ruler {
                    objectName: "leftRuler"
                    visible: window.showRulers
                    view: window.canvasView
                    vertical: true
                    y: 18
                    width: 18
                    height: parent.height - 18
                    onGuideDragging: (vertical, position) => window.pendingGuide = { "vertical": vertical, "position": position }
                    onGuideDropped: (vertical, position) => canvasArea.rulerDrop(vertical, position)
                    onGuideCanceled: window.pendingGuide = null
                }

                function rulerDrop(vertical, position) {
                    window.pendingGuide = null
                    const limit = vertical ? canvasDoc.width : canvasDoc.height
                    if (position >= 0 && position <= limit) {
                        canvasDoc.addGuide(vertical, position)
                        window.showGuides = true
                    }
                }

                // ---- drops ----
                DropArea {
                    id: dropArea
                    objectName: "dropArea"
                    anchors.fill: parent
                    onEntered: drag => {
                        if (drag.hasUrls)
                            drag.accept(Qt.CopyAction)
                        else
                            drag.accepted = false
                    }
                    onDropped: drop => {
                        if (!drop.hasUrls)
                            return
                        drop.accept(Qt.CopyAction)
                        window.dropUrls(drop.urls)
                    }
                }
                Rectangle {
                    objectName: "dropOverlay"
                    anchors.fill: parent
                    visible: dropArea.containsDrag
                    color: "#22b6a6ff"
                    border.color: "#b6a6ff"
                    border.width: 2
                    Text {
                        anchors.centerIn: parent
                        text: "ドロップしてレイヤーとして追加"
                        font.pixelSize: 16
                        color: "#e8e2ff"
                    }
                }

                // ---- busy indicator ----
                Rectangle {
                    objectName: "busyBox"
                    visible: inpaint.busy || smartTools.busy
                    anchors.top: parent.top
                    anchors.topMargin: canvasArea.rulerSize + 12
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: busyRow.implicitWidth + 24
                    height: 36
                    radius: 8
                    color: "#ee1d2433"
                    border.color: "#3a4560"
                    Row {
                        id: busyRow
                        anchors.centerIn: parent
                        spacing: 10
                        BusyIndicator {
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: 22
                            implicitHeight: 22
                            running: parent.parent.visible
                        }
                        Text {
                            objectName: "busyText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: smartTools.busy
                                  ? smartTools.status + (smartTools.progress > 0 && smartTools.progress < 1
                                                         ? "  " + Math.round(smartTools.progress * 100) + "%" : "")
                                  : inpaint.status
                            font.pixelSize: 12
                            color: "#e3e9f5"
                            textFormat: Text.PlainText
                        }
                        CanvasButton {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: smartTools.busy
                            implicitHeight: 24
                            font.pixelSize: 11
                            text: "中止"
                            onClicked: smartTools.cancel()
                        }
                    }
                }

                // ---- notices ----
                Rectangle {
                    id: noticeBox
                    objectName: "noticeBox"
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 18
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width - 40, noticeText.implicitWidth + 32)
                    height: noticeText.height + 18
                    radius: 8
                    color: "#ee1d2433"
                    border.color: "#3a4560"
                    opacity: 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 180 } }
                    Text {
                        id: noticeText
                        objectName: "noticeText"
                        anchors.centerIn: parent
                        width: parent.width - 32
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 12
                        color: "#e3e9f5"
                        textFormat: Text.PlainText
                    }
                    Timer {
                        id: noticeTimer
                        interval: 3800
                        onTriggered: noticeBox.opacity = 0
                    }
                }
            }

            // ---- status bar ----
            Rectangle {
                objectName: "statusBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 24
                color: "#131722"
                Rectangle {
                    width: parent.width
                    height: 1
                    color: "#232a3a"
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 18
                    Text {
                        visible: view.cursorInside
                        text: "x " + view.cursor.x + "  y " + view.cursor.y
                        font.pixelSize: 10
                        color: "#7f8ca3"
                    }
                    Text {
                        visible: canvasDoc.hasSelection
                        text: "選択 " + canvasDoc.selectionBounds.width + " × " + canvasDoc.selectionBounds.height
                        font.pixelSize: 10
                        color: "#7f8ca3"
                    }
                    Text {
                        visible: view.editMask
                        text: "マスクを編集中（黒で隠す・白で表示）"
                        font.pixelSize: 10
                        color: "#7f8ca3"
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "statusLayer"
                        visible: window.hasActive
                        Layout.maximumWidth: 360
                        text: "レイヤー：" + (window.hasActive ? window.activeLayer.name : "")
                        elide: Text.ElideRight
                        font.pixelSize: 10
                        color: "#7f8ca3"
                        textFormat: Text.PlainText
                    }
                    CanvasButton {
                        objectName: "fitButton"
                        implicitHeight: 18
                        font.pixelSize: 10
                        text: "全体"
                        onClicked: view.fit()
                    }
                    CanvasButton {
                        objectName: "actualSizeButton"
                        implicitHeight: 18
                        font.pixelSize: 10
                        text: "100%"
                        onClicked: view.actualSize()
                    }
                }
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: "#232a3a"
        }

        // ---- right-hand panel ----
        Rectangle {
            id: rightPanel
            objectName: "rightPanel"
            Layout.preferredWidth: 310
            Layout.fillHeight: true
            color: "#171b26"

            readonly property var tabList: [
                { "id": "layers", "label": "レイヤー" },
                { "id": "ai", "label": "AI" },
                { "id": "history", "label": "履歴" },
                { "id": "library", "label": "ライブラリ" },
                { "id": "actions", "label": "アクション" }
            ]

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Row {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    Repeater {
                        model: rightPanel.tabList
                        delegate: Rectangle {
                            id: panelTab
                            required property var modelData
                            readonly property bool current: window.rightTab === modelData.id
                            objectName: "rightTab_" + modelData.id
                            width: rightPanel.width / rightPanel.tabList.length
                            height: 36
                            color: current ? "#1d2333" : (panelTabHover.hovered ? "#1a2030" : "transparent")
                            HoverHandler { id: panelTabHover }
                            Text {
                                anchors.centerIn: parent
                                text: panelTab.modelData.label
                                color: panelTab.current ? "#e8eef8" : "#98a4b9"
                                font.pixelSize: 11
                                font.bold: panelTab.current
                            }
                            Rectangle {
                                visible: panelTab.current
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 2
                                color: "#b6a6ff"
                            }
                            TapHandler { onTapped: window.rightTab = panelTab.modelData.id }
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: "#232a3a"
                }

                StackLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: Math.max(0, rightPanel.tabList.findIndex(tab => tab.id === window.rightTab))

                    LayersPanel {
                        objectName: "layersPanel"
                        view: window.canvasView
                        onEditRequested: kind => window.editLayer(kind)
                        onStyleRequested: window.openLayerStyle()
                    }
                    PanelNote {
                        objectName: "aiPanelNote"
                        text: "AI パネル（物体の検出・生成塗りつぶし）は、このバージョンではまだ使えません。\n"
                              + "AIで消す範囲は、ツールボックスの「AIで消す範囲を塗る」（J）で指定できます。"
                    }
                    HistoryPanel {
                        objectName: "historyPanel"
                    }
                    PanelNote {
                        objectName: "libraryPanelNote"
                        text: "ライブラリ（色・文字スタイル・ロゴ）は、このバージョンではまだ使えません。"
                    }
                    PanelNote {
                        objectName: "actionsPanelNote"
                        text: "アクションとアートボードのパネルは、このバージョンではまだ使えません。"
                    }
                }
            }
        }
    }

    // ---- dialogs ----
    NewDialog {
        id: newDialog
    }

    TransformDialog {
        id: transformDialog
        anchors.centerIn: Overlay.overlay
    }

    ResizeDialog {
        id: resizeDialog
        anchors.centerIn: Overlay.overlay
    }

    HistoryCacheDialog {
        id: historyCacheDialog
    }

    // Non-modal: it stays open beside the canvas while the user paints or picks layers.
    AdjustDialog {
        id: adjustDialog
        x: Math.max(12, window.width - width - 330)
        y: 96
    }

    LayerStyleDialog {
        id: layerStyleDialog
        x: Math.max(12, window.width - width - 330)
        y: 96
    }

    // One dialog per filter, non-modal like the adjustment dialog.
    FilterDialog {
        id: blurDialog
        filter: "blur"
        x: Math.max(12, window.width - width - 330)
        y: 96
    }
    FilterDialog {
        id: sharpenDialog
        filter: "sharpen"
        x: Math.max(12, window.width - width - 330)
        y: 96
    }
    FilterDialog {
        id: noiseDialog
        filter: "noise"
        x: Math.max(12, window.width - width - 330)
        y: 96
    }
    FilterDialog {
        id: denoiseDialog
        filter: "denoise"
        x: Math.max(12, window.width - width - 330)
        y: 96
    }

    TextDialog {
        id: textDialog
        view: window.canvasView
        anchors.centerIn: Overlay.overlay
    }

    ShapeDialog {
        id: shapeDialog
        view: window.canvasView
        anchors.centerIn: Overlay.overlay
    }

    BrushSettingsDialog {
        id: brushSettingsDialog
        view: window.canvasView
    }

    ExportDialog {
        id: exportDialog
        anchors.centerIn: Overlay.overlay
    }

    ExportProgress {
        id: exportProgress
        anchors.centerIn: Overlay.overlay
    }

    CanvasFileDialog {
        id: openDialog
        objectName: "openDialog"
        title: "開く"
        mode: "openFiles"
        nameFilters: ["Canvas・画像 (*.kelx *.psd *.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff *.heic *.heif *.avif *.jxr *.dng *.cr2 *.cr3 *.nef *.arw *.orf *.rw2 *.raf *.pef *.srw)",
                      "カメラの RAW (*.dng *.cr2 *.cr3 *.nef *.nrw *.arw *.orf *.rw2 *.raf *.pef *.srw *.3fr *.erf *.kdc *.mrw *.x3f *.iiq *.rwl)",
                      "すべてのファイル (*)"]
        onAccepted: {
            for (let i = 0; i < selectedFiles.length; ++i)
                canvasDoc.openInNewTab(selectedFiles[i])
        }
    }

    CanvasFileDialog {
        id: importDialog
        objectName: "importDialog"
        title: "画像をレイヤーとして読み込む"
        mode: "openFiles"
        acceptLabel: "読み込む"
        nameFilters: ["画像 (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff *.heic *.heif *.avif *.jxr *.dng *.cr2 *.cr3 *.nef *.arw *.orf *.rw2 *.raf)",
                      "すべてのファイル (*)"]
        onAccepted: {
            const files = []
            for (let i = 0; i < selectedFiles.length; ++i)
                files.push(selectedFiles[i])
            canvasDoc.importImages(files)
        }
    }

    CanvasFileDialog {
        id: saveAsDialog
        objectName: "saveAsDialog"
        title: "保存"
        mode: "save"
        nameFilters: ["Keldane Canvas (*.kelx)"]
        defaultSuffix: "kelx"
        onAccepted: {
            const install = window.installAfterSave
            window.installAfterSave = false
            if (canvasDoc.save(selectedFile) && install)
                window.installWhenSaved()
        }
        onRejected: window.installAfterSave = false
    }

    CanvasFileDialog {
        id: proofDialog
        objectName: "proofDialog"
        title: "CMYK の ICC プロファイル"
        mode: "open"
        nameFilters: ["ICC プロファイル (*.icc *.icm)"]
        onAccepted: canvasDoc.setProofProfile(selectedFile)
    }

    ColorDialog {
        id: colorDialog
        objectName: "colorDialog"
        title: "描画色"
        onAccepted: view.color = selectedColor
        function openFor(color) {
            selectedColor = color
            open()
        }
    }

    WindowDialog {
        id: closeTabDialog
        objectName: "closeTabDialog"
        title: "保存していない変更があります"
        message: "このタブの編集内容を保存せずに閉じますか？"
        footer: DialogFooter {
            CanvasButton { text: "保存せずに閉じる"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole }
            CanvasButton { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onDiscarded: {
            close()
            canvasDoc.closeTab(window.closingTab)
            window.closingTab = -1
        }
    }

    WindowDialog {
        id: quitDialog
        objectName: "quitDialog"
        readonly property bool aiBusy: inpaint.busy || flux3.busy || flux3.installing
        title: "変更を保存していません"
        message: aiBusy ? "AIの処理・準備中です。終了すると処理を中止します。"
                          + (canvasDoc.anyDirty ? "\n保存していない編集内容もあります。" : "")
                        : "保存していない編集内容があります。終了しますか？"
        footer: DialogFooter {
            CanvasButton { text: "保存せずに終了"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole }
            CanvasButton { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onDiscarded: {
            close()
            window.closeApproved = true
            window.close()
        }
    }

    WindowDialog {
        id: installDialog
        objectName: "installDialog"
        title: "更新をインストール"
        message: "保存していない編集内容があります。保存してからインストールしますか？"
        width: 480
        footer: DialogFooter {
            CanvasButton {
                text: "保存してインストール"
                accent: true
                onClicked: {
                    installDialog.close()
                    if (canvasDoc.filePath !== "" || canvasDoc.linkTarget !== "") {
                        if (canvasDoc.save())
                            window.installWhenSaved()
                    } else {
                        window.installAfterSave = true
                        saveAsDialog.open()
                    }
                }
            }
            CanvasButton {
                text: "保存せずにインストール"
                onClicked: {
                    installDialog.close()
                    updater.install()
                }
            }
            CanvasButton { text: "キャンセル"; onClicked: installDialog.close() }
        }
    }

    WindowDialog {
        id: matteDialog
        objectName: "matteDialog"
        property string mode: "select"
        title: "高精度な切り抜きの準備"
        width: 440
        message: "初めて使うときに、切り抜き用の AI モデル（BiRefNet lite、MIT ライセンス、約224MB）を取得します。画像は外部へ送らず、このPCで処理します。"
        footer: DialogFooter {
            CanvasButton { text: "OK"; accent: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            CanvasButton { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onAccepted: {
            if (mode === "background")
                smartTools.removeBackgroundPrecise()
            else
                smartTools.selectSubjectPrecise()
        }
    }

    WindowDialog {
        id: notesDialog
        objectName: "notesDialog"
        title: "v" + updater.latest + " の更新内容"
        width: 520
        message: updater.notes
        footer: DialogFooter {
            CanvasButton { text: "OK"; accent: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
    }

    WindowDialog {
        id: guideDialog
        objectName: "guideDialog"
        title: "Keldane Canvas（ベータ版）  ·  操作ガイド"
        width: 560
        contentItem: Text {
            text: "V 移動　M 選択（四角・楕円）　L 投げなわ　W 自動選択　C トリミング（Enterで確定・Escで戻す）\n"
                  + "B ブラシ　E 消しゴム　G 塗りつぶし　I スポイト　T 文字　H 手のひら　J AIで消す範囲\n\n"
                  + "選択：Shift で追加、Alt で削除、Shift+Alt で共通部分\n"
                  + "Space を押しながらドラッグ、または中ボタンで表示を移動\n"
                  + "ホイールで拡大縮小（Shift+ホイールで左右移動）、Ctrl+0 で全体表示、Ctrl+1 で100%\n"
                  + "[ ] でブラシの大きさ、X で描画色と背景色を入れ替え\n\n"
                  + "AIで消す：J で塗る、Shift+J で囲む。AIタブの「写っている物を検出」で人物・車などを種類ごとに選んで印にすることもできます。Ctrl+Enter（またはAIタブの「消す」）で実行。"
            wrapMode: Text.Wrap
            font.pixelSize: 12
            lineHeight: 1.6
            color: "#c8d3e6"
            textFormat: Text.PlainText
        }
        footer: DialogFooter {
            CanvasButton { text: "OK"; accent: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
    }
}

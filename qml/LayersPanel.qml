import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The layer tree of the current document, top of the stack first: blend mode and opacity of the
// active layer, one row per shown layer with its toggles and thumbnails, the layer menu, the
// rename dialog and the command buttons.
Item {
    id: panel

    // The canvas view; mask editing through the panel needs it, everything else works without.
    required property var view
    readonly property var current: canvasDoc.active
    readonly property bool hasActive: current !== undefined && current.id !== undefined
    readonly property bool activeEditable: hasActive && !current.locked

    signal editRequested(string kind)
    signal styleRequested()

    readonly property var kindLabels: ({
        "flux3": "FLUX 3", "image2": "生成画像", "ai-erase": "AIで消去", "text": "文字", "shape": "図形",
        "smart": "スマートオブジェクト", "adjustment": "調整レイヤー", "group": "グループ"
    })
    readonly property var blendLabels: ({
        "normal": "通常", "multiply": "乗算", "screen": "スクリーン", "overlay": "オーバーレイ",
        "darken": "比較（暗）", "lighten": "比較（明）", "color-dodge": "覆い焼きカラー",
        "color-burn": "焼き込みカラー", "hard-light": "ハードライト", "soft-light": "ソフトライト",
        "difference": "差の絶対値", "exclusion": "除外", "add": "加算", "pass-through": "通過"
    })
    readonly property var blendChoices: hasActive && current.group ? ["pass-through"].concat(canvasDoc.blendModes)
                                                                  : canvasDoc.blendModes

    // Picture symbols (eye, locks, folder) come from the colour emoji face where the system has
    // one; elsewhere the family falls back like any missing font.
    readonly property string emojiFamily: Qt.platform.os === "windows" ? "Segoe UI Emoji" : "Noto Color Emoji"
    readonly property color textColor: "#dfe6f3"
    readonly property color mutedColor: "#7d8aa1"
    readonly property color accentColor: "#6f86c4"

    function blendLabel(name) {
        return blendLabels[name] !== undefined ? blendLabels[name] : name
    }

    function detailText(row) {
        const parts = []
        if (row.blend !== "normal")
            parts.push(blendLabel(row.blend))
        if (row.opacity < 0.999)
            parts.push(Math.round(row.opacity * 100) + "%")
        if (kindLabels[row.kind] !== undefined)
            parts.push(kindLabels[row.kind])
        if (row.styled)
            parts.push("fx")
        return parts.join(" · ")
    }

    function editsMask() {
        return panel.view ? panel.view.editMask === true : false
    }

    function openRename(layerId, name) {
        renameDialog.layerId = layerId
        renameField.text = name
        renameDialog.open()
    }

    function activate(row, doubleTap) {
        canvasDoc.activeId = row.id
        if (!doubleTap)
            return
        if (row.kind === "text" || row.kind === "shape" || row.kind === "adjustment")
            panel.editRequested(row.kind)
        else
            openRename(row.id, row.name)
    }

    function openMenu(row) {
        canvasDoc.activeId = row.id
        const meta = canvasDoc.layerMeta(row.id)
        layerMenu.layerId = row.id
        layerMenu.layerName = row.name
        layerMenu.kind = row.kind
        layerMenu.parentId = row.parent
        layerMenu.clipped = canvasDoc.active.clip === true // the stored flag, not the row's display
        layerMenu.groups = canvasDoc.groupList()
        // Only smart objects carry filters; asking for the list of any other layer is pointless.
        layerMenu.filters = meta.filters !== undefined ? canvasDoc.smartFilters(row.id) : []
        layerMenu.psdText = meta.psdText !== undefined
        layerMenu.popup()
    }

    // A glyph that acts as a small button.
    component Glyph: Text {
        id: glyph
        signal clicked(var mouse)
        color: panel.textColor
        font.pixelSize: 14
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        MouseArea {
            anchors.fill: parent
            anchors.margins: -3
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: mouse => glyph.clicked(mouse)
        }
    }

    component PanelButton: Button {
        id: button
        property string hint: ""
        // Sized by the text, so that the row of buttons fits the panel's width.
        implicitWidth: Math.max(34, implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: 28
        leftPadding: 8
        rightPadding: 8
        font.pixelSize: 12
        hoverEnabled: true
        ToolTip.visible: hint !== "" && hovered
        ToolTip.delay: 600
        ToolTip.text: hint
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        ComboBox {
            id: blendBox
            objectName: "blendBox"
            Layout.fillWidth: true
            enabled: panel.activeEditable
            model: panel.blendChoices.map(name => panel.blendLabel(name))
            currentIndex: {
                const blend = panel.hasActive && panel.current.blend ? panel.current.blend : "normal"
                return Math.max(0, panel.blendChoices.indexOf(blend))
            }
            onActivated: index => canvasDoc.setLayer("", "blend", panel.blendChoices[index])
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                text: "不透明度"
                color: panel.mutedColor
                font.pixelSize: 12
            }
            Slider {
                id: opacitySlider
                objectName: "opacitySlider"
                Layout.fillWidth: true
                from: 0
                to: 100
                enabled: panel.activeEditable
                value: panel.hasActive && panel.current.opacity !== undefined ? panel.current.opacity * 100 : 100
                onMoved: canvasDoc.setLayer("", "opacity", value / 100)

                background: Rectangle {
                    x: opacitySlider.leftPadding
                    y: opacitySlider.topPadding + opacitySlider.availableHeight / 2 - height / 2
                    width: opacitySlider.availableWidth
                    height: 4
                    radius: 2
                    color: "#2c3446"
                    Rectangle {
                        width: opacitySlider.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: opacitySlider.enabled ? panel.accentColor : "#3d4862"
                    }
                }
                handle: Rectangle {
                    x: opacitySlider.leftPadding + opacitySlider.visualPosition * (opacitySlider.availableWidth - width)
                    y: opacitySlider.topPadding + opacitySlider.availableHeight / 2 - height / 2
                    implicitWidth: 16
                    implicitHeight: 16
                    radius: 8
                    color: opacitySlider.pressed ? "#ffffff" : (opacitySlider.enabled ? "#dfe6f3" : "#5d6880")
                    border.color: panel.accentColor
                }
            }
            Label {
                objectName: "opacityText"
                Layout.preferredWidth: 38
                horizontalAlignment: Text.AlignRight
                text: Math.round(opacitySlider.value) + "%"
                color: panel.textColor
                font.pixelSize: 12
            }
        }

        Text {
            objectName: "promptLine"
            Layout.fillWidth: true
            visible: panel.hasActive && (panel.current.kind === "image2" || panel.current.kind === "flux3")
                     && panel.current.prompt !== undefined && panel.current.prompt !== ""
            text: "生成時の指示：" + (panel.hasActive ? panel.current.prompt : "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            color: panel.mutedColor
            font.pixelSize: 11
        }

        ListView {
            id: layerList
            objectName: "layerList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: canvasDoc.layerModel
            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                id: row
                required property var modelData
                required property int index
                readonly property int depth: modelData.depth
                readonly property bool isGroup: modelData.kind === "group"
                readonly property bool isAdjustment: modelData.kind === "adjustment"

                objectName: "layerRow_" + modelData.id
                width: ListView.view.width
                height: 52

                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    color: row.modelData.active ? "#26304a" : (rowArea.containsMouse ? "#1e2433" : "transparent")
                    border.color: row.modelData.active ? panel.accentColor : "transparent"
                }

                Rectangle {
                    objectName: "depthLine"
                    visible: row.depth > 0
                    x: 4 + row.depth * 14 - 8
                    width: 1
                    height: parent.height
                    color: "#3d4862"
                }

                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: mouse => {
                        if (mouse.button === Qt.RightButton)
                            panel.openMenu(row.modelData)
                        else
                            panel.activate(row.modelData, false)
                    }
                    onDoubleClicked: mouse => {
                        if (mouse.button === Qt.LeftButton)
                            panel.activate(row.modelData, true)
                    }
                }

                RowLayout {
                    id: content
                    objectName: "rowContent"
                    x: 4 + row.depth * 14
                    width: parent.width - x - 6
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4

                    Glyph {
                        objectName: "visibilityToggle"
                        Layout.preferredWidth: 20
                        text: row.modelData.visible ? "👁" : "—"
                        font.family: row.modelData.visible ? panel.emojiFamily : Qt.application.font.family
                        color: row.modelData.visible ? panel.textColor : panel.mutedColor
                        onClicked: canvasDoc.setLayer(row.modelData.id, "visible", !row.modelData.visible)
                    }

                    Text {
                        visible: row.modelData.clip
                        text: "↳"
                        color: panel.mutedColor
                        font.pixelSize: 13
                    }

                    Glyph {
                        objectName: "foldToggle"
                        visible: row.isGroup
                        Layout.preferredWidth: 14
                        text: row.modelData.collapsed ? "▶" : "▼"
                        font.pixelSize: 10
                        color: panel.mutedColor
                        onClicked: canvasDoc.setLayer(row.modelData.id, "collapsed", !row.modelData.collapsed)
                    }

                    Rectangle {
                        id: thumbBox
                        objectName: "thumbBox"
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 40
                        radius: 3
                        color: "#0d1018"
                        border.width: row.modelData.active && !panel.editsMask() ? 2 : 1
                        border.color: row.modelData.active && !panel.editsMask() ? panel.accentColor : "#343d52"
                        clip: true

                        // A checkerboard under the picture shows where the layer is transparent.
                        Grid {
                            anchors.fill: parent
                            anchors.margins: 2
                            visible: thumb.visible
                            columns: 6
                            Repeater {
                                model: 30
                                Rectangle {
                                    required property int index
                                    width: 7
                                    height: 7
                                    color: (index % 6 + Math.floor(index / 6)) % 2 ? "#3a4152" : "#4a5264"
                                }
                            }
                        }
                        Image {
                            id: thumb
                            objectName: "layerThumb"
                            anchors.fill: parent
                            anchors.margins: 2
                            visible: !row.isGroup && !row.isAdjustment
                            fillMode: Image.PreserveAspectFit
                            cache: false
                            asynchronous: false
                            sourceSize: Qt.size(88, 80)
                            source: visible ? "image://layers/" + row.modelData.id + "?v=" + row.modelData.version : ""
                        }
                        Text {
                            anchors.centerIn: parent
                            visible: row.isGroup || row.isAdjustment
                            text: row.isGroup ? "📁" : "◐"
                            font.family: row.isGroup ? panel.emojiFamily : Qt.application.font.family
                            color: panel.textColor
                            font.pixelSize: 20
                        }
                        Rectangle {
                            readonly property string badge: row.modelData.kind === "text" ? "T"
                                                         : row.modelData.kind === "shape" ? "◆"
                                                         : row.modelData.kind === "smart" ? "▣" : ""
                            visible: badge !== ""
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            width: 14
                            height: 14
                            radius: 3
                            color: "#2f3a55"
                            Text {
                                anchors.centerIn: parent
                                text: parent.badge
                                color: "white"
                                font.pixelSize: 9
                                font.bold: true
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                canvasDoc.activeId = row.modelData.id
                                if (panel.view)
                                    panel.view.editMask = false
                            }
                            onDoubleClicked: panel.activate(row.modelData, true)
                        }
                    }

                    Rectangle {
                        objectName: "maskBox"
                        visible: row.modelData.hasMask
                        Layout.preferredWidth: 34
                        Layout.preferredHeight: 40
                        radius: 3
                        color: "#0d1018"
                        border.width: row.modelData.active && panel.editsMask() ? 2 : 1
                        border.color: row.modelData.active && panel.editsMask() ? panel.accentColor : "#343d52"
                        Image {
                            anchors.fill: parent
                            anchors.margins: 2
                            opacity: row.modelData.maskEnabled ? 1.0 : 0.4
                            fillMode: Image.PreserveAspectFit
                            cache: false
                            asynchronous: false
                            sourceSize: Qt.size(68, 80)
                            source: row.modelData.hasMask
                                    ? "image://layers/" + row.modelData.id + "/mask?v=" + row.modelData.version : ""
                        }
                        MouseArea {
                            id: maskArea
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            ToolTip.visible: containsMouse
                            ToolTip.delay: 600
                            ToolTip.text: "クリックでマスクを編集（ブラシ：隠す / 消しゴム：表示）\nShift+クリック・右クリックでマスクのオン・オフ"
                            onClicked: mouse => {
                                if (mouse.button === Qt.RightButton || (mouse.modifiers & Qt.ShiftModifier)) {
                                    canvasDoc.setLayer(row.modelData.id, "maskEnabled", !row.modelData.maskEnabled)
                                    return
                                }
                                canvasDoc.activeId = row.modelData.id
                                if (!panel.view)
                                    return
                                panel.view.editMask = true
                                if (panel.view.tool !== "brush" && panel.view.tool !== "eraser")
                                    panel.view.tool = "brush"
                            }
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 4
                        spacing: 2
                        Text {
                            objectName: "layerName"
                            Layout.fillWidth: true
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: row.modelData.visible ? panel.textColor : panel.mutedColor
                            font.pixelSize: 12
                            font.bold: row.modelData.active
                        }
                        Text {
                            objectName: "layerDetail"
                            readonly property string detail: panel.detailText(row.modelData)
                            Layout.fillWidth: true
                            visible: detail !== ""
                            text: detail
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: panel.mutedColor
                            font.pixelSize: 10
                        }
                    }

                    Glyph {
                        objectName: "lockToggle"
                        Layout.preferredWidth: 20
                        text: row.modelData.locked ? "🔒" : "🔓"
                        opacity: row.modelData.locked ? 1.0 : 0.45
                        font.family: panel.emojiFamily
                        font.pixelSize: 12
                        onClicked: canvasDoc.setLayer(row.modelData.id, "locked", !row.modelData.locked)
                    }

                    Column {
                        visible: row.modelData.active
                        spacing: 0
                        Glyph {
                            objectName: "moveUp"
                            width: 18
                            height: 18
                            text: "▲"
                            font.pixelSize: 10
                            onClicked: canvasDoc.moveStep(row.modelData.id, 1)
                        }
                        Glyph {
                            objectName: "moveDown"
                            width: 18
                            height: 18
                            text: "▼"
                            font.pixelSize: 10
                            onClicked: canvasDoc.moveStep(row.modelData.id, -1)
                        }
                    }
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: 4

            PanelButton {
                objectName: "addLayerButton"
                text: "＋ 新規"
                hint: "新しいレイヤー（Ctrl+Shift+N）"
                onClicked: canvasDoc.addLayer("")
            }
            PanelButton {
                objectName: "groupButton"
                text: "📁"
                hint: "グループ化（Ctrl+G）"
                onClicked: canvasDoc.groupLayers("")
            }
            PanelButton {
                objectName: "duplicateButton"
                text: "複製"
                onClicked: canvasDoc.duplicateLayer("")
            }
            PanelButton {
                objectName: "maskButton"
                readonly property bool removes: panel.hasActive && panel.current.hasMask === true
                text: removes ? "マスク削除" : "マスク"
                hint: removes ? "マスクを削除します（適用はレイヤーメニュー）" : "レイヤーマスクを追加（選択範囲があればその形）"
                onClicked: removes ? canvasDoc.removeMask("", false) : canvasDoc.addMask("", true)
            }
            PanelButton {
                objectName: "adjustButton"
                text: "◐ 調整"
                hint: "調整レイヤーを追加（下のすべてのレイヤーに色調補正を掛ける）"
                onClicked: panel.editRequested("new-adjustment")
            }
            PanelButton {
                objectName: "styleButton"
                text: "fx"
                hint: "レイヤースタイル（影・光彩・境界線・カラーオーバーレイ）"
                enabled: panel.hasActive && panel.current.kind !== "adjustment"
                onClicked: panel.styleRequested()
            }
            PanelButton {
                objectName: "mergeButton"
                text: "結合"
                hint: "下のレイヤーと結合（Ctrl+Shift+E）"
                onClicked: canvasDoc.mergeDown("")
            }
            PanelButton {
                objectName: "removeButton"
                text: "削除"
                enabled: canvasDoc.layerCount > 1
                onClicked: canvasDoc.removeLayer("")
            }
        }
    }

    Dialog {
        id: renameDialog
        objectName: "renameDialog"
        property string layerId: ""
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "レイヤー名"
        standardButtons: Dialog.Ok | Dialog.Cancel
        TextField {
            id: renameField
            objectName: "renameField"
            width: 260
            onAccepted: renameDialog.accept()
        }
        onOpened: {
            renameField.forceActiveFocus()
            renameField.selectAll()
        }
        onAccepted: canvasDoc.setLayer(layerId, "name", renameField.text)
    }

    AppMenu {
        id: layerMenu
        objectName: "layerMenu"
        property string layerId: ""
        property string layerName: ""
        property string kind: ""
        property string parentId: ""
        property bool clipped: false
        property var groups: []
        property var filters: []
        property bool psdText: false
        readonly property bool live: kind === "text" || kind === "shape"
        readonly property bool isGroup: kind === "group"
        readonly property bool isAdjustment: kind === "adjustment"

        MenuEntry {
            text: layerMenu.kind === "text" ? "文字を編集…" : layerMenu.kind === "shape" ? "図形を編集…" : "調整レイヤーの設定…"
            enabled: layerMenu.live || layerMenu.isAdjustment
            onTriggered: panel.editRequested(layerMenu.kind)
        }
        MenuEntry {
            text: "レイヤースタイル…"
            enabled: !layerMenu.isAdjustment
            onTriggered: panel.styleRequested()
        }
        MenuEntry {
            text: "スマートオブジェクトに変換"
            enabled: layerMenu.kind !== "smart" && !layerMenu.isAdjustment
            onTriggered: canvasDoc.convertToSmartObject(layerMenu.layerId)
        }
        AppMenu {
            id: filtersMenu
            title: "スマートフィルター"
            enabled: layerMenu.filters.length > 0
            Instantiator {
                model: layerMenu.filters
                delegate: AppMenu {
                    id: filterMenu
                    required property var modelData
                    required property int index
                    title: (modelData.enabled ? "☑ " : "☐ ") + modelData.label
                    MenuEntry {
                        text: filterMenu.modelData.enabled ? "非表示にする" : "表示する"
                        onTriggered: canvasDoc.setSmartFilterEnabled(layerMenu.layerId, filterMenu.index,
                                                                     !filterMenu.modelData.enabled)
                    }
                    MenuEntry {
                        text: "削除"
                        onTriggered: canvasDoc.removeSmartFilter(layerMenu.layerId, filterMenu.index)
                    }
                }
                onObjectAdded: (index, object) => filtersMenu.insertMenu(index, object)
                onObjectRemoved: (index, object) => filtersMenu.removeMenu(object)
            }
        }
        MenuEntry {
            text: "文字として編集（PSD の文字）"
            enabled: layerMenu.psdText
            onTriggered: canvasDoc.convertPsdText(layerMenu.layerId)
        }
        MenuEntry {
            text: "ラスタライズ"
            enabled: layerMenu.live || layerMenu.kind === "smart" || (panel.hasActive && panel.current.styled === true)
            onTriggered: canvasDoc.rasterizeLayer(layerMenu.layerId)
        }
        MenuLine {}
        MenuEntry {
            text: "名前を変更…"
            onTriggered: panel.openRename(layerMenu.layerId, layerMenu.layerName)
        }
        MenuEntry {
            text: "複製"
            onTriggered: canvasDoc.duplicateLayer(layerMenu.layerId)
        }
        MenuEntry {
            text: layerMenu.isGroup ? "グループを結合" : "下のレイヤーと結合"
            onTriggered: canvasDoc.mergeDown(layerMenu.layerId)
        }
        MenuLine {}
        MenuEntry {
            text: "グループ化（Ctrl+G）"
            onTriggered: canvasDoc.groupLayers(layerMenu.layerId)
        }
        MenuEntry {
            text: "グループ解除（Ctrl+Shift+G）"
            enabled: layerMenu.isGroup
            onTriggered: canvasDoc.ungroup(layerMenu.layerId)
        }
        MenuEntry {
            text: layerMenu.clipped ? "クリッピングマスクを解除" : "クリッピングマスクを作成（Ctrl+Alt+G）"
            enabled: !(layerMenu.isGroup && !layerMenu.clipped)
            onTriggered: canvasDoc.setLayer(layerMenu.layerId, "clip", !layerMenu.clipped)
        }
        MenuEntry {
            text: "グループから出す"
            enabled: layerMenu.parentId !== ""
            onTriggered: canvasDoc.setParentGroup(layerMenu.layerId, "")
        }
        AppMenu {
            id: intoGroupMenu
            title: "グループに入れる"
            enabled: layerMenu.groups.length > 0
            Instantiator {
                model: layerMenu.groups
                delegate: MenuEntry {
                    required property var modelData
                    text: "\u3000".repeat(modelData.depth) + modelData.name
                    // Group names come from users and files: MenuEntry shows them as plain text.
                    enabled: modelData.id !== layerMenu.layerId
                    onTriggered: canvasDoc.setParentGroup(layerMenu.layerId, modelData.id)
                }
                onObjectAdded: (index, object) => intoGroupMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => intoGroupMenu.removeItem(object)
            }
        }
        MenuLine {}
        MenuEntry {
            text: "削除"
            enabled: canvasDoc.layerCount > 1
            onTriggered: canvasDoc.removeLayer(layerMenu.layerId)
        }
    }
}

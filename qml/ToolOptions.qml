import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The strip above the canvas with the settings of the current tool. Every control is bound to the
// view or the document; which controls a tool shows is the table `shownFor` below.
Rectangle {
    id: root
    objectName: "toolOptions"

    required property var view

    readonly property string tool: view ? view.tool : ""

    readonly property var titles: ({
        "move": "移動", "transform": "自由変形", "rect-select": "四角で選択", "ellipse-select": "楕円で選択",
        "lasso": "投げなわ", "wand": "自動選択", "crop": "トリミング", "brush": "ブラシ", "eraser": "消しゴム",
        "fill": "塗りつぶし", "eyedropper": "スポイト", "text": "文字", "pen": "ペン", "gradient": "グラデーション",
        "clone": "コピースタンプ", "heal": "修復ブラシ", "dodge": "覆い焼き", "burn": "焼き込み",
        "sponge": "スポンジ", "blur": "ぼかしブラシ", "sharpen": "シャープブラシ", "smudge": "指先",
        "liquify": "ゆがみ", "ai": "AIで消す範囲", "ai-lasso": "囲って消去範囲を指定", "hand": "手のひら"
    })

    // Tool groups.
    readonly property var retouchTools: ["dodge", "burn", "sponge", "blur", "sharpen", "smudge"]
    readonly property var cloneTools: ["clone", "heal"]
    readonly property var brushLikeTools: ["brush", "eraser", "ai", "clone", "heal", "liquify"].concat(retouchTools)
    readonly property var selectionTools: ["rect-select", "ellipse-select", "lasso", "wand"]
    readonly property var aiTools: ["ai", "ai-lasso"]

    // Control (objectName) -> the tools that show it.
    readonly property var shownFor: ({
        "sizeSlider": brushLikeTools,
        "hardnessSlider": ["brush", "eraser"].concat(cloneTools, retouchTools),
        "opacitySlider": ["brush", "eraser", "fill", "gradient", "liquify"].concat(cloneTools, retouchTools),
        "editMask": ["brush", "eraser"],
        "toneRange": ["dodge", "burn"],
        "spongeMode": ["sponge"],
        "liquifyModes": ["liquify"],
        "pressureSize": ["brush", "eraser", "liquify"].concat(retouchTools),
        "pressureOpacity": ["brush", "eraser"].concat(retouchTools),
        "penButtons": ["pen"],
        "transformControls": ["transform"],
        "toleranceSlider": ["wand", "fill"],
        "sampleAll": ["wand", "fill"].concat(cloneTools),
        "selectionHint": selectionTools,
        "selectionButtons": selectionTools,
        "moveHint": ["move"],
        "textHint": ["text"],
        "cloneHint": cloneTools,
        "gradientControls": ["gradient"],
        "eyedropperHint": ["eyedropper"],
        "aiHint": ["ai"],
        "aiLassoHint": ["ai-lasso"],
        "aiErase": aiTools,
        "aiClearMask": aiTools,
        "cropControls": ["crop"]
    })

    function shows(control) {
        return shownFor[control].indexOf(tool) >= 0
    }

    function indexIn(choices, value) {
        for (let i = 0; i < choices.length; ++i) {
            if (choices[i].value === value)
                return i
        }
        return 0
    }

    readonly property var toneChoices: [
        { "text": "シャドウ", "value": "shadows" },
        { "text": "中間調", "value": "midtones" },
        { "text": "ハイライト", "value": "highlights" }
    ]
    readonly property var spongeChoices: [
        { "text": "彩度を上げる", "value": "saturate" },
        { "text": "彩度を下げる", "value": "desaturate" }
    ]
    readonly property var liquifyChoices: [
        { "text": "押す", "value": "push" },
        { "text": "縮小", "value": "pucker" },
        { "text": "膨張", "value": "bloat" },
        { "text": "渦（右）", "value": "twirl-cw" },
        { "text": "渦（左）", "value": "twirl-ccw" },
        { "text": "なめらか", "value": "smooth" },
        { "text": "復元", "value": "reconstruct" }
    ]
    readonly property var gradientChoices: [
        { "text": "線形", "value": "linear" },
        { "text": "円形", "value": "radial" },
        { "text": "反射", "value": "reflected" }
    ]
    readonly property var transformModes: [
        { "text": "自由", "value": "free" },
        { "text": "ゆがみ", "value": "distort" },
        { "text": "遠近法", "value": "perspective" },
        { "text": "ワープ", "value": "warp" }
    ]
    readonly property var warpShapes: [
        { "text": "円弧", "value": "arc" },
        { "text": "アーチ", "value": "arch" },
        { "text": "膨張", "value": "bulge" },
        { "text": "旗", "value": "flag" },
        { "text": "波", "value": "wave" },
        { "text": "上昇", "value": "rise" }
    ]
    readonly property var cropRatios: [
        { "text": "自由", "value": 0 },
        { "text": "元の比率", "value": -1 },
        { "text": "1:1（正方形）", "value": 1 },
        { "text": "4:3", "value": 4 / 3 },
        { "text": "3:4", "value": 3 / 4 },
        { "text": "16:9", "value": 16 / 9 },
        { "text": "9:16", "value": 9 / 16 },
        { "text": "3:2", "value": 3 / 2 },
        { "text": "2:3", "value": 2 / 3 }
    ]

    // The warp bend of the options bar, -100..100; the shape combo box keeps the shape.
    property real warpBend: 40
    readonly property string warpShape: warpShapes[Math.max(0, warpShapeBox.currentIndex)].value

    readonly property int pathPointCount: canvasDoc.pathPoints.length

    // The size slider covers the whole size range, 1 to 2000 pixels, on a cubic scale that gives
    // small brushes most of its length; moving it sets a whole number.
    function sizeAt(position) {
        return Math.round(1 + 1999 * Math.pow(Math.max(0, Math.min(1, position)), 3))
    }
    function sizePosition(size) {
        return Math.cbrt((Math.max(1, Math.min(2000, size)) - 1) / 1999)
    }

    // Width and height of the crop frame, its top-left kept, limited to the canvas.
    function cropSize(w, h) {
        const r = view.cropRect
        const width = Math.max(1, Math.min(canvasDoc.width - r.x, Math.round(w)))
        const height = Math.max(1, Math.min(canvasDoc.height - r.y, Math.round(h)))
        view.cropRect = Qt.rect(r.x, r.y, width, height)
    }

    color: "#171c28"
    clip: true

    // Room for the controls between the bar's margins; the bar grows by a row when they wrap.
    readonly property real room: Math.max(0, width - 28)
    implicitHeight: Math.max(42, controlsFlow.implicitHeight + 16)

    // A hint fills what is left of a row, wrapping onto a second line there, or takes the next row
    // when too little is left.
    component Hint: Text {
        readonly property bool shrinkable: true
        height: Math.max(26, implicitHeight)
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 11
        color: "#7f8ca3"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    // Lays its shown children out left to right and starts a new row where the next one does not
    // fit; each row's children are centred on the row. A child with `shrinkable` takes the rest of
    // a row when at least `minShrink` is left; a child WrapRow is as wide as its own controls in
    // one line or the room there is, and wraps within that.
    component WrapRow: Item {
        id: wrap
        property real hSpacing: 16
        property real vSpacing: 6
        property real minShrink: 160
        // Every shown child in one line.
        property real naturalWidth: 0
        property var watched: []
        property bool pending: false

        implicitWidth: naturalWidth

        function schedule() {
            // Children going away with the row still announce their changes.
            if (!wrap)
                return
            if (!wrap.pending) {
                wrap.pending = true
                Qt.callLater(wrap.relayout)
            }
        }

        function wantedWidth(item) {
            if (item.naturalWidth !== undefined)
                return item.naturalWidth
            return item.shrinkable === true ? Math.ceil(item.implicitWidth) + 1 : item.width
        }

        function relayout() {
            if (!wrap)
                return
            wrap.pending = false
            const room = wrap.width > 0 ? wrap.width : Number.MAX_VALUE
            const rows = []
            let row = { items: [], height: 0 }
            let x = 0
            let natural = 0
            let shown = 0
            for (let i = 0; i < wrap.children.length; ++i) {
                const item = wrap.children[i]
                if (!item.visible)
                    continue
                const wanted = wrap.wantedWidth(item)
                if (wanted <= 0)
                    continue // a Repeater or an empty item
                natural += wanted + (shown > 0 ? wrap.hSpacing : 0)
                ++shown
                let itemWidth = Math.min(wanted, room)
                if (row.items.length > 0) {
                    const left = room - x - wrap.hSpacing
                    if (itemWidth <= left) {
                        x += wrap.hSpacing
                    } else if (item.shrinkable === true && left >= wrap.minShrink) {
                        itemWidth = left
                        x += wrap.hSpacing
                    } else {
                        rows.push(row)
                        row = { items: [], height: 0 }
                        x = 0
                    }
                }
                if (item.naturalWidth !== undefined || item.shrinkable === true)
                    item.width = itemWidth
                row.items.push({ "item": item, "x": x })
                row.height = Math.max(row.height, item.height)
                x += itemWidth
            }
            if (row.items.length > 0)
                rows.push(row)
            let y = 0
            for (let r = 0; r < rows.length; ++r) {
                if (r > 0)
                    y += wrap.vSpacing
                for (const entry of rows[r].items) {
                    entry.item.x = entry.x
                    entry.item.y = y + Math.round((rows[r].height - entry.item.height) / 2)
                }
                y += rows[r].height
            }
            wrap.naturalWidth = natural
            wrap.implicitHeight = y
        }

        onWidthChanged: wrap.schedule()
        onChildrenChanged: {
            for (let i = 0; i < wrap.children.length; ++i) {
                const item = wrap.children[i]
                if (wrap.watched.indexOf(item) >= 0)
                    continue
                wrap.watched.push(item)
                item.visibleChanged.connect(wrap.schedule)
                item.implicitWidthChanged.connect(wrap.schedule)
                item.implicitHeightChanged.connect(wrap.schedule)
                item.heightChanged.connect(wrap.schedule)
                if (item.naturalWidth !== undefined)
                    item.naturalWidthChanged.connect(wrap.schedule)
            }
            wrap.schedule()
        }
        Component.onCompleted: wrap.schedule()
    }

    // Controls that belong together, kept close.
    component Group: WrapRow {
        hSpacing: 6
        vSpacing: 6
    }

    component Label2: Text {
        font.pixelSize: 11
        color: "#8b98ad"
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignVCenter
    }

    component Slider2: Row {
        id: sliderRow
        property string label: ""
        property string suffix: ""
        property int decimals: 0
        property real from: 0
        property real to: 100
        property real value: 0
        // Whole-number sliders snap to steps of 1; 0 leaves the slider continuous.
        property real step: 0
        // The number beside the slider; a slider on a scale of its own shows its real value here.
        property string shownText: value.toFixed(decimals) + suffix
        signal moved(real value)

        spacing: 6
        height: 26

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: sliderRow.label
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: "#8b98ad"
        }

        AccentSlider {
            id: slider
            objectName: "slider"
            anchors.verticalCenter: parent.verticalCenter
            width: 120
            height: 22
            from: sliderRow.from
            to: sliderRow.to
            value: sliderRow.value
            stepSize: sliderRow.step
            snapMode: sliderRow.step > 0 ? Slider.SnapAlways : Slider.NoSnap
            handleSize: 12
            onMoved: sliderRow.moved(slider.value)
        }

        Text {
            objectName: "valueText"
            anchors.verticalCenter: parent.verticalCenter
            width: 42
            text: sliderRow.shownText
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: "#cdd6e4"
        }
    }

    component OptionCheck: CanvasCheckBox {}

    component BarCombo: CanvasComboBox {
        Layout.alignment: Qt.AlignVCenter
    }

    component SmallButton: CanvasButton {
        implicitHeight: 24
        font.pixelSize: 10
    }

    component BarSpin: SpinBox {
        id: spin
        editable: true
        implicitWidth: 92
        implicitHeight: 26
        font.pixelSize: 11
        leftPadding: 6
        rightPadding: 18

        contentItem: TextInput {
            text: spin.displayText
            font: spin.font
            color: "#dce3ef"
            selectionColor: "#557e75"
            selectedTextColor: "white"
            verticalAlignment: Qt.AlignVCenter
            readOnly: !spin.editable
            validator: spin.validator
            inputMethodHints: Qt.ImhDigitsOnly
            selectByMouse: true
            clip: true
        }

        up.indicator: Rectangle {
            x: spin.width - width - 1
            y: 1
            width: 16
            height: spin.height / 2 - 1
            radius: 3
            color: spin.up.pressed ? "#323645" : "transparent"

            Text {
                anchors.centerIn: parent
                text: "▴"
                textFormat: Text.PlainText
                font.pixelSize: 9
                color: spin.up.indicator.enabled ? "#aab6ca" : "#515563"
            }
        }

        down.indicator: Rectangle {
            x: spin.width - width - 1
            y: spin.height / 2
            width: 16
            height: spin.height / 2 - 1
            radius: 3
            color: spin.down.pressed ? "#323645" : "transparent"

            Text {
                anchors.centerIn: parent
                text: "▾"
                textFormat: Text.PlainText
                font.pixelSize: 9
                color: spin.down.indicator.enabled ? "#aab6ca" : "#515563"
            }
        }

        background: Rectangle {
            radius: 4
            color: "#101520"
            border.color: spin.activeFocus ? "#8ee2cb" : "#303443"
        }
    }

    // The controls in rows of the bar's width: when they do not fit in one row they wrap onto the
    // next, so every control stays within reach in the smallest window.
    WrapRow {
        id: controlsFlow
        x: 14
        y: Math.round((root.height - height) / 2)
        width: root.room

        Text {
            objectName: "toolTitle"
            height: 26
            verticalAlignment: Text.AlignVCenter
            text: root.titles[root.tool] !== undefined ? root.titles[root.tool] : ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.bold: true
            color: "#e3e9f5"
        }

        Slider2 {
            objectName: "sizeSlider"
            visible: root.shows("sizeSlider")
            label: "大きさ"
            from: 0
            to: 1
            value: root.sizePosition(root.view.brushSize)
            shownText: root.view.brushSize.toFixed(0) + "px"
            onMoved: (value) => root.view.brushSize = root.sizeAt(value)
        }

        Slider2 {
            objectName: "hardnessSlider"
            visible: root.shows("hardnessSlider")
            label: "硬さ"
            suffix: "%"
            from: 0
            to: 100
            value: root.view.hardness * 100
            onMoved: (value) => root.view.hardness = value / 100
        }

        Slider2 {
            objectName: "opacitySlider"
            visible: root.shows("opacitySlider")
            label: root.retouchTools.indexOf(root.tool) >= 0 || root.tool === "liquify" ? "強さ" : "不透明度"
            suffix: "%"
            from: 1
            to: 100
            value: root.view.brushOpacity * 100
            onMoved: (value) => root.view.brushOpacity = value / 100
        }

        OptionCheck {
            objectName: "editMask"
            visible: root.shows("editMask") && canvasDoc.active.hasMask === true
            text: "マスクに描く"
            hint: "レイヤーマスクを編集します。ブラシは描画色の暗さで隠し（黒で完全に隠す）、消しゴムで表示に戻します"
            checked: root.view.editMask
            onToggled: root.view.editMask = checked
        }

        RowLayout {
            visible: root.shows("toneRange")
            spacing: 6
            height: 26

            Label2 {
                text: "範囲"
            }

            BarCombo {
                objectName: "toneRange"
                Layout.preferredWidth: 110
                Layout.preferredHeight: 26
                model: root.toneChoices
                currentIndex: root.indexIn(root.toneChoices, root.view.toneRange)
                onActivated: root.view.toneRange = currentValue
            }
        }

        RowLayout {
            visible: root.shows("spongeMode")
            spacing: 6
            height: 26

            Label2 {
                text: "モード"
            }

            BarCombo {
                objectName: "spongeMode"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 26
                model: root.spongeChoices
                currentIndex: root.view.spongeMode === "desaturate" ? 1 : 0
                onActivated: root.view.spongeMode = currentValue
            }
        }

        Group {
            objectName: "liquifyModes"
            visible: root.shows("liquifyModes")
            hSpacing: 4

            Repeater {
                model: root.liquifyChoices

                delegate: SmallButton {
                    required property var modelData
                    objectName: "liquify_" + modelData.value
                    text: modelData.text
                    accent: root.view.liquifyMode === modelData.value
                    onClicked: root.view.liquifyMode = modelData.value
                }
            }
        }

        OptionCheck {
            objectName: "pressureSize"
            visible: root.shows("pressureSize")
            text: "筆圧で大きさ"
            checked: root.view.pressureSize
            onToggled: root.view.pressureSize = checked
        }

        OptionCheck {
            objectName: "pressureOpacity"
            visible: root.shows("pressureOpacity")
            text: "筆圧で濃さ"
            checked: root.view.pressureOpacity
            onToggled: root.view.pressureOpacity = checked
        }

        Group {
            objectName: "penButtons"
            visible: root.shows("penButtons")
            hSpacing: 4

            SmallButton {
                objectName: "penToSelection"
                text: "選択範囲を作成"
                hint: "パスの内側を選択（Ctrl+Enter）"
                enabled: root.pathPointCount >= 2
                onClicked: canvasDoc.pathToSelection("replace")
            }

            SmallButton {
                objectName: "penStroke"
                text: "境界線を描く"
                hint: "描画色・ブラシの大きさで線を描く"
                enabled: root.pathPointCount >= 2
                onClicked: canvasDoc.strokePath(root.view.color, Math.max(1, root.view.brushSize / 4))
            }

            SmallButton {
                objectName: "penFill"
                text: "塗りつぶし"
                enabled: root.pathPointCount >= 3
                onClicked: canvasDoc.fillPath(root.view.color)
            }

            SmallButton {
                objectName: "penShape"
                text: "図形レイヤーにする"
                hint: "拡大しても劣化しない図形レイヤーを作ります"
                enabled: root.pathPointCount >= 2
                onClicked: canvasDoc.pathToShapeLayer(root.view.color, "#ff000000",
                                                      canvasDoc.pathClosed ? 0 : Math.max(1, root.view.brushSize / 4))
            }

            SmallButton {
                objectName: "penFromSelection"
                text: "選択範囲からパス"
                enabled: canvasDoc.hasSelection
                onClicked: canvasDoc.selectionToPath()
            }

            SmallButton {
                objectName: "penRemovePoint"
                text: "最後の点を削除"
                hint: "Backspace"
                enabled: root.pathPointCount > 0
                onClicked: root.view.removeLastPathPoint()
            }

            SmallButton {
                objectName: "penClear"
                text: "パスを削除"
                enabled: root.pathPointCount > 0
                onClicked: canvasDoc.clearPath()
            }
        }

        Group {
            objectName: "transformControls"
            visible: root.shows("transformControls")
            hSpacing: 8

            Row {
                spacing: 4
                height: 26

                Repeater {
                    model: root.transformModes

                    delegate: SmallButton {
                        required property var modelData
                        objectName: "transformMode_" + modelData.value
                        text: modelData.text
                        accent: root.view.transformMode === modelData.value
                        onClicked: root.view.transformMode = modelData.value
                    }
                }
            }

            BarCombo {
                id: warpShapeBox
                objectName: "warpShape"
                visible: root.view.transformMode === "warp"
                width: 100
                height: 26
                model: root.warpShapes
                onActivated: root.view.warpPreset(root.warpShape, root.warpBend)
            }

            Slider2 {
                objectName: "warpBend"
                visible: warpShapeBox.visible
                label: "カーブ"
                suffix: "%"
                from: -100
                to: 100
                value: root.warpBend
                onMoved: (value) => {
                    root.warpBend = value
                    root.view.warpPreset(root.warpShape, root.warpBend)
                }
            }

            CanvasButton {
                objectName: "transformCommit"
                implicitHeight: 26
                accent: true
                text: "確定"
                hint: "Enter"
                enabled: root.view.transforming
                onClicked: root.view.commitTransform()
            }

            CanvasButton {
                objectName: "transformCancel"
                implicitHeight: 26
                font.pixelSize: 10
                text: "取り消し"
                hint: "Esc"
                onClicked: root.view.cancelTransform()
            }
        }

        Slider2 {
            objectName: "toleranceSlider"
            visible: root.shows("toleranceSlider")
            label: "許容値"
            from: 0
            to: 255
            step: 1
            value: root.view.tolerance
            onMoved: (value) => root.view.tolerance = Math.round(value)
        }

        OptionCheck {
            objectName: "sampleAll"
            visible: root.shows("sampleAll")
            text: "すべてのレイヤーを見る"
            checked: root.view.sampleAll
            onToggled: root.view.sampleAll = checked
        }

        Hint {
            objectName: "selectionHint"
            visible: root.shows("selectionHint")
            text: root.tool === "wand"
                  ? "クリックで似た色を選択（Ctrl+クリックで離れた所も）。Shift 追加 / Alt 削除"
                  : "ドラッグで選択。Shift 追加 / Alt 削除 / Shift+Alt 共通部分"
        }

        Row {
            objectName: "selectionButtons"
            visible: root.shows("selectionButtons")
            spacing: 4
            height: 26

            SmallButton {
                objectName: "selectAll"
                text: "すべて"
                onClicked: canvasDoc.selectAll()
            }

            SmallButton {
                objectName: "deselect"
                text: "解除"
                enabled: canvasDoc.hasSelection
                onClicked: canvasDoc.deselect()
            }

            SmallButton {
                objectName: "invertSelection"
                text: "反転"
                onClicked: canvasDoc.invertSelection()
            }
        }

        Hint {
            objectName: "moveHint"
            visible: root.shows("moveHint")
            text: "ドラッグで選択中のレイヤーを移動（Shift で水平・垂直）。矢印キーで1px、Shift+矢印で10px"
        }

        Hint {
            objectName: "textHint"
            visible: root.shows("textHint")
            text: "文字を置きたい所をクリック（文字レイヤーの上をクリックで編集）"
        }

        Hint {
            objectName: "cloneHint"
            visible: root.shows("cloneHint")
            text: root.tool === "heal"
                  ? "Alt+クリックでコピー元。写した模様を周りの明るさ・色になじませます"
                  : "Alt+クリックでコピー元を指定してからドラッグ"
        }

        Group {
            objectName: "gradientControls"
            visible: root.shows("gradientControls")
            hSpacing: 10

            RowLayout {
                spacing: 6
                height: 26

            Label2 {
                text: "種類"
            }

            BarCombo {
                objectName: "gradientType"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 26
                model: root.gradientChoices
                currentIndex: root.indexIn(root.gradientChoices, root.view.gradientType)
                onActivated: root.view.gradientType = currentValue
            }
            }

            Hint {
                text: "ドラッグで描画色 → 背景色。選択範囲があればその中だけ"
            }
        }

        Hint {
            objectName: "eyedropperHint"
            visible: root.shows("eyedropperHint")
            text: "クリックした所の色を描画色にします"
        }

        Hint {
            objectName: "aiHint"
            visible: root.shows("aiHint")
            color: "#c9bfff"
            text: "消したい物を塗って「消す」（Ctrl+Enter）。Alt+ドラッグで塗った範囲を減らす"
        }

        Hint {
            objectName: "aiLassoHint"
            visible: root.shows("aiLassoHint")
            color: "#c9bfff"
            text: "ドラッグで囲んだ内側を指定。Altで範囲を減らす"
        }

        CanvasButton {
            objectName: "aiErase"
            visible: root.shows("aiErase")
            implicitHeight: 26
            accent: true
            text: inpaint.busy ? "処理中…" : "消す"
            enabled: canvasDoc.hasAiMask && !inpaint.busy && inpaint.available
            onClicked: inpaint.eraseMarked(true)
        }

        // Why "消す" cannot run: the model file is missing, with the place it is looked for.
        Column {
            id: aiUnavailable
            objectName: "aiUnavailable"
            visible: root.shows("aiErase") && !inpaint.available
            width: Math.min(Math.max(reasonText.implicitWidth, placeText.implicitWidth) + 1, root.room)
            height: 26
            spacing: 0

            Text {
                id: reasonText
                objectName: "aiUnavailableReason"
                width: parent.width
                text: inpaint.unavailableReason
                font.pixelSize: 11
                color: "#f0b48a"
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
            Text {
                id: placeText
                objectName: "aiUnavailablePlace"
                width: parent.width
                text: "探した場所：" + inpaint.modelPath
                font.pixelSize: 10
                color: "#8b98ad"
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
            }

            HoverHandler { id: reasonHover }
            ToolTip.visible: reasonHover.hovered
            ToolTip.delay: 500
            ToolTip.text: inpaint.unavailableReason + "\n" + inpaint.modelPath
        }

        CanvasButton {
            objectName: "aiClearMask"
            visible: root.shows("aiClearMask")
            implicitHeight: 26
            font.pixelSize: 10
            text: "範囲を解除"
            enabled: canvasDoc.hasAiMask
            onClicked: canvasDoc.clearAiMask()
        }

        Group {
            objectName: "cropControls"
            visible: root.shows("cropControls")
            hSpacing: 8

            RowLayout {
                spacing: 8
                height: 26

                Label2 {
                    text: "比率"
                }

                BarCombo {
                    objectName: "cropRatio"
                    Layout.preferredWidth: 120
                    Layout.preferredHeight: 26
                    model: root.cropRatios
                    onActivated: {
                        const value = currentValue
                        root.view.cropRatio = value < 0 ? canvasDoc.width / Math.max(1, canvasDoc.height) : value
                    }
                }
            }

            RowLayout {
                spacing: 8
                height: 26

                Label2 {
                    text: "幅"
                    Layout.leftMargin: 6
                }

                BarSpin {
                    objectName: "cropWidth"
                    Layout.preferredWidth: 92
                    Layout.preferredHeight: 26
                    from: 1
                    to: Math.max(1, canvasDoc.width)
                    value: root.view.cropRect.width
                    onValueModified: {
                        const ratio = root.view.cropRatio
                        root.cropSize(value, ratio > 0 ? value / ratio : root.view.cropRect.height)
                    }
                }

                Label2 {
                    text: "高さ"
                }

                BarSpin {
                    objectName: "cropHeight"
                    Layout.preferredWidth: 92
                    Layout.preferredHeight: 26
                    from: 1
                    to: Math.max(1, canvasDoc.height)
                    value: root.view.cropRect.height
                    onValueModified: {
                        const ratio = root.view.cropRatio
                        root.cropSize(ratio > 0 ? value * ratio : root.view.cropRect.width, value)
                    }
                }
            }

            Row {
                spacing: 8
                height: 26

                CanvasButton {
                    objectName: "cropApply"
                    implicitHeight: 26
                    accent: true
                    text: "トリミング"
                    hint: "枠の中だけを残します（Enter）。Ctrl+Z で元に戻せます"
                    enabled: {
                        const r = root.view.cropRect
                        return r.width > 0 && (r.x > 0 || r.y > 0 || r.width < canvasDoc.width || r.height < canvasDoc.height)
                    }
                    onClicked: root.view.applyCrop()
                }

                CanvasButton {
                    objectName: "cropReset"
                    implicitHeight: 26
                    font.pixelSize: 10
                    text: "リセット"
                    hint: "枠を絵全体に戻します（Esc）"
                    onClicked: root.view.resetCrop()
                }
            }

            Hint {
                text: "枠や角をドラッグして調整。枠の外をドラッグで囲み直し"
            }
        }
    }
}

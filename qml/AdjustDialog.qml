import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "adjustments.mjs" as Adjust

// Colour adjustments, applied live 40 ms after the last change of a control. The dialog works in
// one of three modes, chosen when it is about to show:
//   "layer": the active layer is an adjustment layer (and the dialog was not opened to add one):
//            its settings are edited, and continuous edits make one undo entry;
//   "add":   opened with openAsLayer or switched on with the check box: the first change adds an
//            adjustment layer above the active layer, later changes edit it;
//   "pixel": otherwise the active layer's pixels are previewed (within the selection) and baked
//            on OK.
// The dialog stays open while the user works on the canvas. Cancel takes back exactly what the
// dialog did: its own undo entries while they are the newest and nothing else changed the document
// since, otherwise it restores the layer directly and leaves the other edits alone.
Dialog {
    id: dialog
    objectName: "adjustDialog"
    title: mode === "layer" ? "調整レイヤーの設定" : "色調補正"
    modal: false
    dim: false
    // Takes the keys when it opens (Escape cancels); a click on the canvas gives them back to it.
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: 620
    padding: 14
    topPadding: 6
    standardButtons: Dialog.Ok | Dialog.Cancel

    // ---- state ----

    property string mode: "pixel"
    // Set by openAsLayer for the next showing only.
    property bool asLayer: false
    // The adjustment layer edited (layer mode) or added (add mode); empty until there is one.
    property string layerId: ""
    property string layerName: ""
    // The record the edited layer held when the dialog opened.
    property var openingRecord: ({})
    // The controls (adjustments.mjs); every change replaces the whole object.
    property var form: Adjust.emptyState()

    // The undo entries the dialog's own calls made, and the document's revision and newest undo
    // text right after the last of those calls. `ownChain` turns false once another edit lands
    // between two of them: undoing would then take that edit back too.
    property int undoSteps: 0
    property bool layerEdited: false
    property int ownRevision: -1
    property string ownUndoText: ""
    property bool ownChain: true
    // OK or Cancel has been handled for this showing.
    property bool settled: true
    // A change waits for the apply timer.
    readonly property bool applyPending: applyTimer.running

    readonly property string infoText: {
        if (mode === "layer")
            return "調整レイヤー「" + layerName + "」：下に重なったすべてのレイヤーに掛かります"
        if (mode === "add")
            return "調整レイヤーとして追加：下に重なったすべてのレイヤーに掛かり、あとで設定を変えられます"
                   + (canvasDoc.hasSelection ? "（選択範囲がマスクになります）" : "")
        const name = canvasDoc.active.name !== undefined ? canvasDoc.active.name : ""
        return "対象：" + name + (canvasDoc.hasSelection ? "（選択範囲の中だけ）" : "")
    }

    readonly property var channels: [
        { "text": "RGB", "value": "master", "colour": "#e8eef8" },
        { "text": "赤", "value": "red", "colour": "#ff6b6b" },
        { "text": "緑", "value": "green", "colour": "#6bdc7b" },
        { "text": "青", "value": "blue", "colour": "#6b9bff" }
    ]
    readonly property var tones: [
        { "text": "シャドウ", "value": "shadows" },
        { "text": "中間調", "value": "midtones" },
        { "text": "ハイライト", "value": "highlights" }
    ]
    readonly property var families: [
        { "text": "レッド系", "value": "reds" },
        { "text": "イエロー系", "value": "yellows" },
        { "text": "グリーン系", "value": "greens" },
        { "text": "シアン系", "value": "cyans" },
        { "text": "ブルー系", "value": "blues" },
        { "text": "マゼンタ系", "value": "magentas" },
        { "text": "ホワイト系", "value": "whites" },
        { "text": "ニュートラル系", "value": "neutrals" },
        { "text": "ブラック系", "value": "blacks" }
    ]
    readonly property var outputs: [
        { "text": "出力：レッド", "value": "red" },
        { "text": "出力：グリーン", "value": "green" },
        { "text": "出力：ブルー", "value": "blue" }
    ]

    readonly property string channel: channels[channelBox.currentIndex >= 0 ? channelBox.currentIndex : 0].value
    readonly property string tone: tones[toneBox.currentIndex >= 0 ? toneBox.currentIndex : 0].value
    readonly property string family: families[familyBox.currentIndex >= 0 ? familyBox.currentIndex : 0].value
    readonly property string output: outputs[outputBox.currentIndex >= 0 ? outputBox.currentIndex : 0].value

    // ---- opening ----

    // Opens the dialog to add a new adjustment layer. While it is already open in pixel mode, it
    // switches to adding, as its check box does.
    function openAsLayer() {
        if (visible) {
            if (mode === "pixel")
                switchAdd(true)
            return
        }
        asLayer = true
        open()
    }

    onAboutToShow: {
        settled = false
        applyTimer.stop()
        undoSteps = 0
        layerEdited = false
        ownChain = true
        layerId = ""
        layerName = ""
        canvasDoc.breakUndoMerge()
        ownRevision = canvasDoc.revision
        ownUndoText = canvasDoc.undoText

        const active = canvasDoc.active
        if (!asLayer && active.kind === "adjustment") {
            mode = "layer"
            layerId = active.id
            layerName = active.name
            const stored = active.meta !== undefined ? active.meta.adjust : undefined
            openingRecord = Adjust.isRecord(stored) ? stored : {}
        } else {
            mode = asLayer ? "add" : "pixel"
            openingRecord = {}
        }
        asLayer = false

        tabs.currentIndex = 0
        channelBox.currentIndex = 0
        toneBox.currentIndex = 0
        familyBox.currentIndex = 0
        outputBox.currentIndex = 0
        form = Adjust.loadState(openingRecord)
        showColours()
        curves.points = Adjust.curvePoints(form, channel)
    }

    // The colour fields take the state's colours (they keep their own value once the user picks).
    function showColours() {
        filterColourField.setText(form.filterColour)
        darkColourField.setText(form.darkColour)
        lightColourField.setText(form.lightColour)
    }

    // ---- applying ----

    // A control changed: keep the new state and apply it once the controls rest for 40 ms.
    function change(next) {
        form = next
        applyTimer.restart()
    }

    function settings() {
        return Adjust.settingsOf(form)
    }

    function isAdjustmentLayer(id) {
        return id !== "" && canvasDoc.layerMeta(id).kind === "adjustment"
    }

    // Before one of the dialog's own calls: an edit made since the last one breaks the chain.
    function beforeOwnCall() {
        if (undoSteps > 0 && canvasDoc.revision !== ownRevision)
            ownChain = false
    }

    function afterOwnCall() {
        ownRevision = canvasDoc.revision
        ownUndoText = canvasDoc.undoText
    }

    function apply() {
        applyTimer.stop()
        const record = settings()
        if (mode === "pixel") {
            canvasDoc.previewAdjust(record)
            return
        }
        if (mode === "add" && layerId === "") {
            beforeOwnCall()
            const id = canvasDoc.addAdjustmentLayer(record)
            if (id !== "") {
                layerId = id
                undoSteps += 1
                afterOwnCall()
            }
            return
        }
        if (layerId === "")
            return
        beforeOwnCall()
        // The first edit starts an entry of its own, whatever edited this layer before.
        if (!layerEdited)
            canvasDoc.breakUndoMerge()
        if (canvasDoc.setAdjustmentLayer(layerId, record)) {
            if (!layerEdited) {
                layerEdited = true
                undoSteps += 1
            }
            afterOwnCall()
        }
    }

    // Takes back what the dialog did since it opened (or since the mode last changed).
    function revert() {
        applyTimer.stop()
        if (mode === "pixel") {
            if (canvasDoc.adjusting)
                canvasDoc.cancelAdjust()
        } else if (undoSteps > 0) {
            const ownOnTop = ownChain && canvasDoc.revision === ownRevision && canvasDoc.undoText === ownUndoText
                             && isAdjustmentLayer(layerId)
            if (ownOnTop) {
                for (let i = 0; i < undoSteps; ++i)
                    canvasDoc.undo()
            } else if (mode === "layer") {
                if (isAdjustmentLayer(layerId))
                    canvasDoc.setAdjustmentLayer(layerId, openingRecord)
            } else if (isAdjustmentLayer(layerId)) {
                canvasDoc.removeLayer(layerId)
            }
        }
        undoSteps = 0
        layerEdited = false
        ownChain = true
        afterOwnCall()
        if (mode !== "layer")
            layerId = ""
    }

    // The check box "調整レイヤーとして追加": what was applied so far is taken back, then the
    // settings go the other way.
    function switchAdd(on) {
        if ((mode === "add") === on || mode === "layer")
            return
        revert()
        mode = on ? "add" : "pixel"
        apply()
    }

    onAccepted: {
        const pending = applyTimer.running
        applyTimer.stop()
        settled = true
        if (mode === "pixel") {
            const running = canvasDoc.adjusting
            if (canvasDoc.previewAdjust(settings()) || running)
                canvasDoc.commitAdjust()
        } else if (pending || (mode === "add" && layerId === "")) {
            apply()
        }
    }
    onRejected: {
        settled = true
        revert()
    }
    // Closed some other way than OK or Cancel: as Cancel. (OK and Cancel are reported just after
    // the dialog closes, so this looks once they have been.)
    function settleAfterClose() {
        if (!settled && !visible) {
            settled = true
            revert()
        }
    }
    onClosed: Qt.callLater(() => {
        if (dialog)
            dialog.settleAfterClose()
    })

    Timer {
        id: applyTimer
        interval: 40
        onTriggered: dialog.apply()
    }

    CanvasFileDialog {
        id: lutDialog
        objectName: "lutDialog"
        title: "LUT を読み込む"
        mode: "open"
        acceptLabel: "読み込む"
        nameFilters: ["3D LUT (*.cube)", "すべてのファイル (*)"]
        // A file the parser refuses gives an empty result (and its message as a notice): the LUT
        // held so far stays.
        onAccepted: dialog.change(Adjust.withLut(dialog.form, canvasDoc.loadLut(selectedFile)))
    }

    // ---- building blocks ----

    component Caption: Label {
        font.pixelSize: 12
        color: "#aeb9cc"
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignVCenter
    }

    component Note: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: "#8b98ad"
        textFormat: Text.PlainText
        lineHeight: 1.3
    }

    component ResetButton: CanvasButton {
        implicitHeight: 26
        font.pixelSize: 11
    }

    // ---- content ----

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            objectName: "adjustInfo"
            Layout.fillWidth: true
            text: dialog.infoText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: "#c8d3e6"
        }

        TabBar {
            id: tabs
            objectName: "adjustTabs"
            Layout.fillWidth: true
            spacing: 1
            background: Rectangle { color: "transparent" }

            Repeater {
                model: ["基本", "レベル補正", "トーンカーブ", "色・露光量", "カラーバランス", "特定色域", "白黒・チャンネル", "効果"]
                TabButton {
                    id: tabButton
                    required property string modelData
                    required property int index
                    objectName: "adjustTab_" + index
                    text: modelData
                    width: implicitWidth
                    leftPadding: 6
                    rightPadding: 6
                    font.pixelSize: 12
                    contentItem: Text {
                        text: tabButton.text
                        font: tabButton.font
                        textFormat: Text.PlainText
                        color: tabButton.checked ? "#e8eef8" : "#98a4b9"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitHeight: 30
                        radius: 4
                        color: tabButton.checked ? "#242b3b" : (tabButton.hovered ? "#1d2333" : "transparent")
                        Rectangle {
                            visible: tabButton.checked
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 2
                            color: "#b6a6ff"
                        }
                    }
                }
            }
        }

        StackLayout {
            id: pages
            Layout.fillWidth: true
            Layout.preferredHeight: 300
            currentIndex: tabs.currentIndex

            // 基本
            ColumnLayout {
                spacing: 4
                Repeater {
                    model: [
                        { "key": "brightness", "label": "明るさ" },
                        { "key": "contrast", "label": "コントラスト" },
                        { "key": "hue", "label": "色相" },
                        { "key": "saturation", "label": "彩度" },
                        { "key": "lightness", "label": "明度" }
                    ]
                    ValueSlider {
                        required property var modelData
                        objectName: "adjust_" + modelData.key
                        label: modelData.label
                        from: Adjust.sliders[modelData.key].from
                        to: Adjust.sliders[modelData.key].to
                        value: dialog.form.values[modelData.key]
                        valueText: String(Math.round(value))
                        onMoved: v => dialog.change(Adjust.withValue(dialog.form, modelData.key, v))
                    }
                }
                RowLayout {
                    spacing: 20
                    CanvasCheckBox {
                        objectName: "adjust_invert"
                        text: "階調の反転"
                        font.pixelSize: 12
                        checked: dialog.form.invert
                        onToggled: dialog.change(Adjust.withSwitch(dialog.form, "invert", checked))
                    }
                    CanvasCheckBox {
                        objectName: "adjust_grayscale"
                        text: "白黒"
                        font.pixelSize: 12
                        checked: dialog.form.grayscale
                        onToggled: dialog.change(Adjust.withSwitch(dialog.form, "grayscale", checked))
                    }
                }
                Item { Layout.fillHeight: true }
            }

            // レベル補正
            ColumnLayout {
                spacing: 4
                Repeater {
                    model: [
                        { "key": "inBlack", "label": "入力（黒）" },
                        { "key": "gamma", "label": "中間調" },
                        { "key": "inWhite", "label": "入力（白）" },
                        { "key": "outBlack", "label": "出力（黒）" },
                        { "key": "outWhite", "label": "出力（白）" }
                    ]
                    ValueSlider {
                        required property var modelData
                        objectName: "adjust_levels_" + modelData.key
                        label: modelData.label
                        from: Adjust.levelSliders[modelData.key].from
                        to: Adjust.levelSliders[modelData.key].to
                        step: Adjust.levelSliders[modelData.key].step
                        value: Adjust.levelValue(dialog.form, modelData.key)
                        onMoved: v => dialog.change(Adjust.withLevel(dialog.form, modelData.key, v))
                    }
                }
                ResetButton {
                    objectName: "adjust_levelsReset"
                    text: "レベル補正をリセット"
                    onClicked: dialog.change(Adjust.withoutLevels(dialog.form))
                }
                Item { Layout.fillHeight: true }
            }

            // トーンカーブ
            RowLayout {
                spacing: 16
                CurvesEditor {
                    id: curves
                    objectName: "adjust_curves"
                    Layout.preferredWidth: 220
                    Layout.preferredHeight: 220
                    Layout.alignment: Qt.AlignTop
                    curveColor: dialog.channels[channelBox.currentIndex >= 0 ? channelBox.currentIndex : 0].colour
                    onEdited: dialog.change(Adjust.withCurve(dialog.form, dialog.channel, points))
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    spacing: 10
                    RowLayout {
                        spacing: 8
                        Caption { text: "チャンネル" }
                        CanvasComboBox {
                            id: channelBox
                            objectName: "adjust_channel"
                            Layout.preferredWidth: 110
                            model: dialog.channels
                            onActivated: curves.points = Adjust.curvePoints(dialog.form, dialog.channel)
                        }
                    }
                    ResetButton {
                        objectName: "adjust_curveReset"
                        text: "リセット"
                        onClicked: {
                            curves.reset()
                            dialog.change(Adjust.withoutCurve(dialog.form, dialog.channel))
                        }
                    }
                    Note {
                        text: "クリックで点を追加・ドラッグで調整。右クリックか枠の外へドラッグで点を消します"
                    }
                }
            }

            // 色・露光量
            ColumnLayout {
                spacing: 4
                Repeater {
                    model: [
                        { "key": "vibrance", "label": "自然な彩度" },
                        { "key": "temperature", "label": "色温度" },
                        { "key": "tint", "label": "色かぶり" },
                        { "key": "exposure", "label": "露光量" },
                        { "key": "offset", "label": "オフセット" },
                        { "key": "gammaCorrection", "label": "ガンマ" }
                    ]
                    ValueSlider {
                        required property var modelData
                        objectName: "adjust_" + modelData.key
                        label: modelData.label
                        from: Adjust.sliders[modelData.key].from
                        to: Adjust.sliders[modelData.key].to
                        step: Adjust.sliders[modelData.key].step
                        value: dialog.form.values[modelData.key]
                        onMoved: v => dialog.change(Adjust.withValue(dialog.form, modelData.key, v))
                    }
                }
                Note {
                    text: "自然な彩度：色の薄い所ほど強く効き、肌色は控えめ。色温度は＋で暖色、色かぶりは＋でマゼンタ"
                }
                Item { Layout.fillHeight: true }
            }

            // カラーバランス
            ColumnLayout {
                spacing: 4
                RowLayout {
                    spacing: 8
                    Caption {
                        text: "階調"
                        Layout.preferredWidth: 118
                    }
                    CanvasComboBox {
                        id: toneBox
                        objectName: "adjust_tone"
                        Layout.preferredWidth: 120
                        model: dialog.tones
                    }
                    Item { Layout.preferredWidth: 12 }
                    CanvasCheckBox {
                        objectName: "adjust_balanceLuminosity"
                        text: "輝度を保持"
                        font.pixelSize: 12
                        checked: Adjust.balancePreservesLuminosity(dialog.form)
                        onToggled: dialog.change(Adjust.withBalanceLuminosity(dialog.form, checked))
                    }
                }
                Repeater {
                    model: [["シアン", "レッド"], ["マゼンタ", "グリーン"], ["イエロー", "ブルー"]]
                    ValueSlider {
                        required property var modelData
                        required property int index
                        objectName: "adjust_balance_" + index
                        label: modelData[0]
                        endLabel: modelData[1]
                        from: -100
                        to: 100
                        value: Adjust.balanceValue(dialog.form, dialog.tone, index)
                        onMoved: v => dialog.change(Adjust.withBalance(dialog.form, dialog.tone, index, v))
                    }
                }
                ResetButton {
                    objectName: "adjust_balanceReset"
                    text: "カラーバランスをリセット"
                    onClicked: dialog.change(Adjust.withoutBalance(dialog.form))
                }
                Item { Layout.fillHeight: true }
            }

            // 特定色域
            ColumnLayout {
                spacing: 4
                RowLayout {
                    spacing: 8
                    Caption {
                        text: "カラー"
                        Layout.preferredWidth: 118
                    }
                    CanvasComboBox {
                        id: familyBox
                        objectName: "adjust_family"
                        Layout.preferredWidth: 140
                        model: dialog.families
                    }
                }
                Repeater {
                    model: ["シアン", "マゼンタ", "イエロー", "ブラック"]
                    ValueSlider {
                        required property string modelData
                        required property int index
                        objectName: "adjust_selective_" + index
                        label: modelData
                        from: -100
                        to: 100
                        suffix: "%"
                        value: Adjust.selectiveValue(dialog.form, dialog.family, index)
                        onMoved: v => dialog.change(Adjust.withSelective(dialog.form, dialog.family, index, v))
                    }
                }
                ResetButton {
                    objectName: "adjust_selectiveReset"
                    text: "特定色域をリセット"
                    onClicked: dialog.change(Adjust.withoutSelective(dialog.form))
                }
                Item { Layout.fillHeight: true }
            }

            // 白黒・チャンネル
            RowLayout {
                spacing: 18
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 1
                    Layout.fillWidth: true
                    spacing: 2
                    CanvasCheckBox {
                        objectName: "adjust_blackWhite"
                        text: "白黒（色ごとの明るさ）"
                        font.pixelSize: 12
                        checked: Adjust.blackWhiteOn(dialog.form)
                        onToggled: dialog.change(Adjust.withBlackWhite(dialog.form, checked))
                    }
                    Repeater {
                        model: [
                            { "key": "reds", "label": "レッド系" },
                            { "key": "yellows", "label": "イエロー系" },
                            { "key": "greens", "label": "グリーン系" },
                            { "key": "cyans", "label": "シアン系" },
                            { "key": "blues", "label": "ブルー系" },
                            { "key": "magentas", "label": "マゼンタ系" }
                        ]
                        ValueSlider {
                            required property var modelData
                            objectName: "adjust_blackWhite_" + modelData.key
                            enabled: Adjust.blackWhiteOn(dialog.form)
                            label: modelData.label
                            labelWidth: 72
                            from: -200
                            to: 300
                            suffix: "%"
                            value: Adjust.blackWhiteValue(dialog.form, modelData.key)
                            onMoved: v => dialog.change(Adjust.withBlackWhiteValue(dialog.form, modelData.key, v))
                        }
                    }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 1
                    Layout.fillWidth: true
                    spacing: 2
                    CanvasCheckBox {
                        objectName: "adjust_mixer"
                        text: "チャンネルミキサー"
                        font.pixelSize: 12
                        checked: Adjust.mixerOn(dialog.form)
                        onToggled: dialog.change(Adjust.withMixer(dialog.form, checked))
                    }
                    RowLayout {
                        spacing: 12
                        enabled: Adjust.mixerOn(dialog.form)
                        CanvasComboBox {
                            id: outputBox
                            objectName: "adjust_mixerOutput"
                            Layout.preferredWidth: 130
                            model: dialog.outputs
                        }
                        CanvasCheckBox {
                            objectName: "adjust_monochrome"
                            text: "モノクロ"
                            font.pixelSize: 12
                            checked: Adjust.mixerMonochrome(dialog.form)
                            onToggled: dialog.change(Adjust.withMonochrome(dialog.form, checked))
                        }
                    }
                    Repeater {
                        model: ["レッド", "グリーン", "ブルー", "定数"]
                        ValueSlider {
                            required property string modelData
                            required property int index
                            objectName: "adjust_mixer_" + index
                            enabled: Adjust.mixerOn(dialog.form)
                            label: modelData
                            labelWidth: 56
                            from: -200
                            to: 200
                            suffix: "%"
                            value: Adjust.mixerValue(dialog.form, dialog.output, index)
                            onMoved: v => dialog.change(Adjust.withMixerValue(dialog.form, dialog.output, index, v))
                        }
                    }
                }
            }

            // 効果
            GridLayout {
                columns: 2
                columnSpacing: 12
                rowSpacing: 4

                CanvasCheckBox {
                    objectName: "adjust_photoFilter"
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 150
                    text: "レンズフィルター"
                    font.pixelSize: 12
                    checked: Adjust.photoFilterOn(dialog.form)
                    onToggled: dialog.change(Adjust.withPhotoFilter(dialog.form, checked))
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        spacing: 8
                        Caption { text: "フィルターの色" }
                        ColorField {
                            id: filterColourField
                            objectName: "adjust_filterColour"
                            title: "フィルターの色"
                            onEdited: dialog.change(Adjust.withFilterColour(dialog.form, text()))
                        }
                    }
                    ValueSlider {
                        objectName: "adjust_filterDensity"
                        enabled: Adjust.photoFilterOn(dialog.form)
                        label: "適用量"
                        labelWidth: 112
                        from: 1
                        to: 100
                        value: Adjust.photoFilterDensity(dialog.form)
                        onMoved: v => dialog.change(Adjust.withFilterDensity(dialog.form, v))
                    }
                }

                CanvasCheckBox {
                    objectName: "adjust_gradientMap"
                    Layout.alignment: Qt.AlignTop
                    text: "グラデーションマップ"
                    font.pixelSize: 12
                    checked: Adjust.gradientMapOn(dialog.form)
                    onToggled: dialog.change(Adjust.withGradientMap(dialog.form, checked))
                }
                RowLayout {
                    spacing: 8
                    ColorField {
                        id: darkColourField
                        objectName: "adjust_darkColour"
                        title: "暗い所の色"
                        onEdited: dialog.change(Adjust.withGradientColour(dialog.form, "dark", text()))
                    }
                    Caption { text: "→" }
                    ColorField {
                        id: lightColourField
                        objectName: "adjust_lightColour"
                        title: "明るい所の色"
                        onEdited: dialog.change(Adjust.withGradientColour(dialog.form, "light", text()))
                    }
                    CanvasCheckBox {
                        objectName: "adjust_gradientReverse"
                        enabled: Adjust.gradientMapOn(dialog.form)
                        text: "逆"
                        font.pixelSize: 12
                        checked: Adjust.gradientReversed(dialog.form)
                        onToggled: dialog.change(Adjust.withGradientReverse(dialog.form, checked))
                    }
                }

                Item { width: 1; height: 1 }
                ValueSlider {
                    objectName: "adjust_posterize"
                    label: "ポスタリゼーション"
                    labelWidth: 112
                    from: 0
                    to: 32
                    value: dialog.form.values.posterize
                    valueText: value >= 2 ? Math.round(value) + " 階調" : "なし"
                    onMoved: v => dialog.change(Adjust.withValue(dialog.form, "posterize", v))
                }

                CanvasCheckBox {
                    objectName: "adjust_threshold"
                    text: "2階調化"
                    font.pixelSize: 12
                    checked: dialog.form.thresholdOn
                    onToggled: dialog.change(Adjust.withSwitch(dialog.form, "thresholdOn", checked))
                }
                ValueSlider {
                    objectName: "adjust_thresholdLevel"
                    enabled: dialog.form.thresholdOn
                    labelWidth: 0
                    from: 1
                    to: 255
                    value: dialog.form.values.threshold
                    onMoved: v => dialog.change(Adjust.withValue(dialog.form, "threshold", v))
                }

                Caption {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 4
                    text: "LUT（.cube）"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        spacing: 8
                        Label {
                            objectName: "adjust_lutName"
                            Layout.fillWidth: true
                            // The name comes from the file: plain text.
                            text: Adjust.lutText(dialog.form)
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: 12
                            color: "#dce3ef"
                        }
                        ResetButton {
                            objectName: "adjust_lutLoad"
                            text: "読み込む…"
                            onClicked: lutDialog.open()
                        }
                        ResetButton {
                            objectName: "adjust_lutRemove"
                            text: "外す"
                            enabled: Adjust.hasLut(dialog.form)
                            onClicked: dialog.change(Adjust.withoutLut(dialog.form))
                        }
                    }
                    ValueSlider {
                        objectName: "adjust_lutAmount"
                        enabled: Adjust.hasLut(dialog.form)
                        label: "LUT の適用量"
                        labelWidth: 112
                        from: 0
                        to: 100
                        value: Adjust.lutAmountValue(dialog.form)
                        onMoved: v => dialog.change(Adjust.withLutAmount(dialog.form, v))
                    }
                }
            }
        }

        CanvasCheckBox {
            objectName: "adjust_asLayer"
            visible: dialog.mode !== "layer"
            text: "調整レイヤーとして追加"
            font.pixelSize: 12
            checked: dialog.mode === "add"
            onToggled: dialog.switchAdd(checked)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One filter with its settings, previewed on the active layer 80 ms after the last change and
// made one undo entry by OK. On a pixel layer the filter stays within the selection; a smart
// object keeps it as a smart filter (which the selection does not limit). Cancel, Escape and any
// other way of closing take the preview back.
Dialog {
    id: dialog
    // "blur", "sharpen", "noise" or "denoise"; set once by the window.
    property string filter: "blur"
    objectName: "filterDialog_" + filter
    title: spec.title
    modal: false
    dim: false
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: 420
    padding: 14
    topPadding: 6
    standardButtons: Dialog.Ok | Dialog.Cancel

    readonly property var specs: ({
        "blur": { "title": "ぼかし（ガウス）", "sliders": [
            { "member": "radius", "label": "半径", "from": 1, "to": 200, "value": 4, "suffix": "px" } ] },
        "sharpen": { "title": "シャープ（アンシャープマスク）", "sliders": [
            { "member": "amount", "label": "量", "from": 1, "to": 500, "value": 100, "suffix": "%" },
            { "member": "radius", "label": "半径", "from": 1, "to": 100, "value": 2, "suffix": "px" },
            { "member": "threshold", "label": "しきい値", "from": 0, "to": 255, "value": 0, "suffix": "" } ] },
        "noise": { "title": "ノイズを加える", "monochrome": true, "sliders": [
            { "member": "amount", "label": "量", "from": 1, "to": 100, "value": 10, "suffix": "%" } ] },
        "denoise": { "title": "ノイズを減らす（メディアン）", "sliders": [
            { "member": "radius", "label": "半径", "from": 1, "to": 5, "value": 1, "suffix": "px" } ] }
    })
    readonly property var spec: specs[filter] !== undefined ? specs[filter] : specs.blur

    // The parameters sent; replaced whole on every change.
    property var params: ({})
    // OK or Cancel has been handled for this showing.
    property bool settled: true
    readonly property bool previewPending: previewTimer.running

    readonly property var activeLayer: canvasDoc.active
    readonly property bool onSmartObject: activeLayer.kind === "smart"
    readonly property string infoText: "対象：" + (activeLayer.name !== undefined ? activeLayer.name : "")
                                       + (canvasDoc.hasSelection && !onSmartObject ? "（選択範囲の中だけ）" : "")

    function defaults() {
        const result = {}
        for (const slider of spec.sliders)
            result[slider.member] = slider.value
        if (spec.monochrome === true)
            result.monochrome = false
        return result
    }

    function setParam(member, value) {
        const next = Object.assign({}, params)
        next[member] = value
        params = next
        previewTimer.restart()
    }

    function preview() {
        previewTimer.stop()
        return canvasDoc.previewFilter(filter, params)
    }

    onAboutToShow: {
        settled = false
        params = defaults()
        previewTimer.restart()
    }

    onAccepted: {
        settled = true
        if (preview())
            canvasDoc.commitAdjust()
    }
    onRejected: {
        settled = true
        previewTimer.stop()
        canvasDoc.cancelAdjust()
    }
    // Closed some other way than OK or Cancel: as Cancel.
    function settleAfterClose() {
        if (!settled && !visible) {
            settled = true
            previewTimer.stop()
            canvasDoc.cancelAdjust()
        }
    }
    onClosed: Qt.callLater(() => {
        if (dialog)
            dialog.settleAfterClose()
    })

    Timer {
        id: previewTimer
        interval: 80
        onTriggered: dialog.preview()
    }

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            objectName: "filterInfo"
            Layout.fillWidth: true
            // Layer names come from users and files: plain text only.
            text: dialog.infoText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: "#c8d3e6"
        }

        Repeater {
            model: dialog.spec.sliders
            ValueSlider {
                required property var modelData
                objectName: "filter_" + modelData.member
                labelWidth: 84
                label: modelData.label
                from: modelData.from
                to: modelData.to
                value: dialog.params[modelData.member] !== undefined ? dialog.params[modelData.member] : modelData.value
                valueText: String(Math.round(value)) + modelData.suffix
                onMoved: v => dialog.setParam(modelData.member, Math.round(v))
            }
        }

        CanvasCheckBox {
            objectName: "filter_monochrome"
            visible: dialog.spec.monochrome === true
            text: "白黒のノイズ"
            font.pixelSize: 12
            checked: dialog.params.monochrome === true
            onToggled: dialog.setParam("monochrome", checked)
        }
    }
}

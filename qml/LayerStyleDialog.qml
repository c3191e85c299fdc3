import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The layer style of the active layer: drop shadow, outer glow, stroke and colour overlay, applied
// live 60 ms after the last change of a control. All changes of one showing make one undo entry.
// The dialog stays open while the user works on the canvas; Cancel takes back exactly what it did:
// its undo entry while that is the newest and nothing else changed the document since, otherwise
// the layer gets its opening style back by a direct edit and the other edits stay.
Dialog {
    id: dialog
    objectName: "layerStyleDialog"
    title: "レイヤースタイル"
    modal: false
    dim: false
    // Takes the keys when it opens (Escape cancels); a click on the canvas gives them back to it.
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: 480
    padding: 14
    topPadding: 6
    standardButtons: Dialog.Ok | Dialog.Cancel

    // ---- state ----

    property string targetId: ""
    property string targetName: ""
    // The style the layer had when the dialog opened (its stored record; empty for none).
    property var openingStyle: ({})
    // A call of this showing changed the style.
    property bool edited: false
    // The document's revision and newest undo text right after the dialog's last successful call;
    // `ownChain` turns false once another edit lands between two of its calls.
    property int ownRevision: -1
    property string ownUndoText: ""
    property bool ownChain: true
    // OK or Cancel has been handled for this showing.
    property bool settled: true
    readonly property bool applyPending: applyTimer.running

    // The sections, their controls and defaults. Opacity sliders are percentages.
    readonly property var sections: [
        { "key": "shadow", "label": "ドロップシャドウ", "colour": "#000000", "sliders": [
            { "member": "distance", "label": "距離", "from": 0, "to": 300, "value": 8 },
            { "member": "angle", "label": "角度", "from": -180, "to": 180, "value": 135 },
            { "member": "blur", "label": "ぼかし", "from": 0, "to": 150, "value": 8 },
            { "member": "opacity", "label": "不透明度 %", "from": 0, "to": 100, "value": 60 } ] },
        { "key": "glow", "label": "光彩（外側）", "colour": "#ffffcc", "sliders": [
            { "member": "size", "label": "大きさ", "from": 1, "to": 150, "value": 10 },
            { "member": "opacity", "label": "不透明度 %", "from": 0, "to": 100, "value": 75 } ] },
        { "key": "stroke", "label": "境界線", "colour": "#000000", "sliders": [
            { "member": "size", "label": "太さ", "from": 1, "to": 200, "value": 4 },
            { "member": "opacity", "label": "不透明度 %", "from": 0, "to": 100, "value": 100 } ] },
        { "key": "overlay", "label": "カラーオーバーレイ", "colour": "#ff0000", "sliders": [
            { "member": "opacity", "label": "不透明度 %", "from": 0, "to": 100, "value": 100 } ] }
    ]

    // ---- opening ----

    onAboutToShow: {
        settled = false
        applyTimer.stop()
        edited = false
        ownChain = true
        const active = canvasDoc.active
        targetId = active.id !== undefined ? active.id : ""
        targetName = active.name !== undefined ? active.name : ""
        canvasDoc.breakUndoMerge()
        afterOwnCall()
        const meta = targetId !== "" ? canvasDoc.layerMeta(targetId) : {}
        const stored = meta.style
        openingStyle = stored !== null && typeof stored === "object" && !Array.isArray(stored) ? stored : {}
        for (let i = 0; i < sectionRepeater.count; ++i)
            sectionRepeater.itemAt(i).load(openingStyle[sections[i].key])
    }

    // ---- applying ----

    function change() {
        applyTimer.restart()
    }

    // The map the document gets: each checked section with its colour and slider values.
    function styleMap() {
        const map = {}
        for (let i = 0; i < sectionRepeater.count; ++i) {
            const section = sectionRepeater.itemAt(i)
            if (section.on)
                map[sections[i].key] = section.part()
        }
        return map
    }

    function afterOwnCall() {
        ownRevision = canvasDoc.revision
        ownUndoText = canvasDoc.undoText
    }

    function apply() {
        applyTimer.stop()
        if (targetId === "")
            return
        // Something else changed the document since the dialog's last change: undoing would take
        // that back too, so Cancel must not undo.
        if (edited && canvasDoc.revision !== ownRevision)
            ownChain = false
        if (canvasDoc.setLayerStyle(targetId, styleMap())) {
            edited = true
            afterOwnCall()
        }
    }

    function revert() {
        applyTimer.stop()
        if (edited) {
            const ownOnTop = ownChain && canvasDoc.revision === ownRevision
                             && canvasDoc.undoText === ownUndoText
            if (ownOnTop)
                canvasDoc.undo()
            else
                canvasDoc.setLayerStyle(targetId, openingStyle)
        }
        edited = false
        ownChain = true
    }

    onAccepted: {
        settled = true
        apply()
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
        interval: 60
        onTriggered: dialog.apply()
    }

    // ---- building blocks ----

    // One effect: its check box, and while checked its colour and sliders.
    component StyleSection: ColumnLayout {
        id: section
        required property var modelData
        property bool on: false
        // Slider values by member, opacities in percent; replaced whole on every change.
        property var values: ({})

        objectName: "style_" + modelData.key
        spacing: 2
        Layout.fillWidth: true

        function load(part) {
            const stored = part !== undefined && part !== null && typeof part === "object" ? part : null
            on = stored !== null
            colour.value = modelData.colour
            colour.setText(stored !== null && stored.color !== undefined ? stored.color : modelData.colour)
            const next = {}
            for (const slider of modelData.sliders) {
                const number = stored !== null ? Number(stored[slider.member]) : NaN
                if (!isFinite(number))
                    next[slider.member] = slider.value
                else
                    next[slider.member] = slider.member === "opacity" ? Math.round(number * 100) : number
            }
            values = next
        }

        function part() {
            const result = { "color": colour.text() }
            for (const slider of modelData.sliders)
                result[slider.member] = slider.member === "opacity" ? values[slider.member] / 100 : values[slider.member]
            return result
        }

        function setValue(member, value) {
            const next = Object.assign({}, values)
            next[member] = value
            values = next
            dialog.change()
        }

        CanvasCheckBox {
            objectName: "check"
            text: section.modelData.label
            font.pixelSize: 12
            font.bold: true
            checked: section.on
            onToggled: {
                section.on = checked
                dialog.change()
            }
        }
        RowLayout {
            visible: section.on
            spacing: 8
            Layout.leftMargin: 22
            Label {
                text: "色"
                font.pixelSize: 12
                color: "#aeb9cc"
                textFormat: Text.PlainText
                Layout.preferredWidth: 96
            }
            ColorField {
                id: colour
                objectName: "colour"
                title: section.modelData.label + "の色"
                onEdited: dialog.change()
            }
        }
        Repeater {
            model: section.modelData.sliders
            ValueSlider {
                required property var modelData
                objectName: "slider_" + modelData.member
                visible: section.on
                labelWidth: 96
                Layout.leftMargin: 22
                label: modelData.label
                from: modelData.from
                to: modelData.to
                value: section.values[modelData.member] !== undefined ? section.values[modelData.member] : modelData.value
                valueText: String(Math.round(value))
                onMoved: v => section.setValue(modelData.member, Math.round(v))
            }
        }
    }

    // ---- content ----

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            objectName: "styleInfo"
            Layout.fillWidth: true
            // Layer names come from users and files: plain text only.
            text: "対象：" + dialog.targetName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: "#c8d3e6"
        }

        Repeater {
            id: sectionRepeater
            model: dialog.sections
            StyleSection {}
        }
    }
}

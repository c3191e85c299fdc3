import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// How the brush feels (stabilisation, pressure curve, tilt) and the named presets of the current
// brush. The view refuses bad names by itself and the list follows its presets; the dialog shows
// no result of its own.
Dialog {
    id: dialog
    objectName: "brushSettingsDialog"
    required property var view

    title: "ブラシの描き味・プリセット"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 560
    standardButtons: Dialog.Close

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label { text: "手ぶれ補正（キャンバス上のピクセル）" }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AccentSlider {
                objectName: "stabilizationSlider"
                Layout.fillWidth: true
                from: 0
                to: 100
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: dialog.view.stabilization
                onMoved: dialog.view.stabilization = value
            }
            Label {
                objectName: "stabilizationValue"
                Layout.preferredWidth: 36
                horizontalAlignment: Text.AlignRight
                text: dialog.view.stabilization.toFixed(0)
            }
        }

        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "筆圧カーブ：1が標準。小さい値ほど軽い筆圧で濃く・太くなります。"
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AccentSlider {
                objectName: "pressureGammaSlider"
                Layout.fillWidth: true
                from: 0.2
                to: 4
                stepSize: 0.1
                snapMode: Slider.SnapAlways
                value: dialog.view.pressureGamma
                onMoved: dialog.view.pressureGamma = value
            }
            Label {
                objectName: "pressureGammaValue"
                Layout.preferredWidth: 36
                horizontalAlignment: Text.AlignRight
                text: dialog.view.pressureGamma.toFixed(1)
            }
        }

        CheckBox {
            objectName: "tiltBrush"
            text: "ペンの傾きで楕円の筆先にする"
            checked: dialog.view.tiltBrush
            onToggled: dialog.view.tiltBrush = checked
        }

        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: "#aeb5c7"
            text: "傾きは対応するペンタブレットで有効です。マウスでは丸い筆先になります。"
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            TextField {
                id: nameField
                objectName: "presetName"
                Layout.fillWidth: true
                placeholderText: "プリセット名"
                maximumLength: 60
            }
            Button {
                objectName: "savePreset"
                text: "現在のブラシを保存"
                onClicked: dialog.view.saveBrushPreset(nameField.text)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ComboBox {
                id: presetBox
                objectName: "presetList"
                Layout.fillWidth: true
                model: dialog.view.brushPresets
            }
            Button {
                objectName: "loadPreset"
                text: "読み込み"
                enabled: presetBox.currentIndex >= 0
                onClicked: dialog.view.loadBrushPreset(presetBox.currentText)
            }
            Button {
                objectName: "deletePreset"
                text: "削除"
                enabled: presetBox.currentIndex >= 0
                onClicked: dialog.view.deleteBrushPreset(presetBox.currentText)
            }
        }
    }
}

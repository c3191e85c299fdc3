import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A blank image from a preset size or typed sides and a background. The blank current tab is
// reused; otherwise the image opens in a new tab.
Dialog {
    id: dialog
    objectName: "newDialog"
    title: "新規"
    modal: true
    width: 420
    anchors.centerIn: Overlay.overlay
    padding: 18
    topPadding: 8

    readonly property var presets: [
        { "label": "フルHD 1920×1080", "width": 1920, "height": 1080 },
        { "label": "4K 3840×2160", "width": 3840, "height": 2160 },
        { "label": "YouTubeサムネイル 1280×720", "width": 1280, "height": 720 },
        { "label": "正方形 1080×1080", "width": 1080, "height": 1080 },
        { "label": "縦長 1080×1920", "width": 1080, "height": 1920 },
        { "label": "A4 300dpi 2480×3508", "width": 2480, "height": 3508 },
        { "label": "Instagram 縦 1080×1350", "width": 1080, "height": 1350 },
        { "label": "X（Twitter）ヘッダー 1500×500", "width": 1500, "height": 500 },
        { "label": "YouTube バナー 2560×1440", "width": 2560, "height": 1440 },
        { "label": "A3 300dpi 3508×4961", "width": 3508, "height": 4961 },
        { "label": "A5 300dpi 1748×2480", "width": 1748, "height": 2480 },
        { "label": "はがき 300dpi 1181×1748", "width": 1181, "height": 1748 },
        { "label": "名刺 300dpi 1063×638", "width": 1063, "height": 638 },
        { "label": "アイコン 512×512", "width": 512, "height": 512 }
    ]

    // A side still being typed counts, also when Enter closes the dialog before the box commits it.
    function sideOf(box) {
        const typed = box.valueFromText(box.contentItem.text, box.locale)
        return isNaN(typed) ? box.value : Math.max(box.from, Math.min(box.to, typed))
    }

    function backgroundColor(index) {
        if (index === 0)
            return "white"
        if (index === 2)
            return "black"
        return "transparent"
    }

    function create() {
        const width = sideOf(widthBox)
        const height = sideOf(heightBox)
        const background = backgroundColor(backgroundBox.currentIndex)
        if (canvasDoc.blankTab)
            canvasDoc.newDocument(width, height, background)
        else
            canvasDoc.newTab(width, height, background)
    }

    onAccepted: create()

    background: Rectangle {
        color: "#1a1f2c"
        border.color: "#343d52"
        radius: 8
    }

    header: Label {
        text: dialog.title
        padding: 18
        bottomPadding: 4
        font.pixelSize: 14
        font.bold: true
        color: "#e8eef8"
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        spacing: 8
        padding: 14
        topPadding: 6
        background: Item {}
        CanvasButton {
            objectName: "newOk"
            text: "OK"
            accent: true
            implicitWidth: 84
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        CanvasButton {
            objectName: "newCancel"
            text: "キャンセル"
            implicitWidth: 84
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    GridLayout {
        anchors.fill: parent
        columns: 2
        columnSpacing: 12
        rowSpacing: 12

        Label {
            text: "サイズ"
            color: "#8b98ad"
            font.pixelSize: 12
        }
        ComboBox {
            id: presetBox
            objectName: "newPreset"
            Layout.fillWidth: true
            model: dialog.presets.map(preset => preset.label)
            onActivated: index => {
                widthBox.value = dialog.presets[index].width
                heightBox.value = dialog.presets[index].height
            }
        }

        Label {
            text: "幅 / 高さ"
            color: "#8b98ad"
            font.pixelSize: 12
        }
        RowLayout {
            spacing: 8
            SpinBox {
                id: widthBox
                objectName: "newWidth"
                Layout.fillWidth: true
                from: 1
                to: 16384
                value: 1920
                editable: true
            }
            Text {
                text: "×"
                color: "#8b98ad"
                font.pixelSize: 12
            }
            SpinBox {
                id: heightBox
                objectName: "newHeight"
                Layout.fillWidth: true
                from: 1
                to: 16384
                value: 1080
                editable: true
            }
            Text {
                text: "px"
                color: "#8b98ad"
                font.pixelSize: 12
            }
        }

        Label {
            text: "背景"
            color: "#8b98ad"
            font.pixelSize: 12
        }
        ComboBox {
            id: backgroundBox
            objectName: "newBackground"
            Layout.fillWidth: true
            model: ["白", "透明", "黒"]
        }
    }
}

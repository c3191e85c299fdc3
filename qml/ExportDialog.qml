import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Export settings: format, quality and colour space. OK asks for the target file and starts the
// export in the background; ExportProgress shows it from there.
Dialog {
    id: dialog
    objectName: "exportDialog"
    title: "書き出し"
    modal: true
    width: 500
    standardButtons: Dialog.Ok | Dialog.Cancel

    readonly property var formats: [
        { text: "PNG（透明部分を残す）", value: "png" },
        { text: "JPEG（透明部分は白）", value: "jpg" },
        { text: "WebP", value: "webp" },
        { text: "TIFF（LZW 圧縮・透明部分を残す）", value: "tif" },
        { text: "PSD（レイヤーを残す・Photoshop 用）", value: "psd" }
    ]
    readonly property string format: formatBox.currentValue !== undefined ? formatBox.currentValue : "png"
    readonly property bool qualityShown: format === "jpg" || format === "webp"
    readonly property bool colorSpaceShown: format !== "psd"
    readonly property int quality: Math.round(qualitySlider.value)
    // The colour space handed to the export: PSD is always written in sRGB.
    readonly property string colorSpace: format === "psd" || colorSpaceBox.currentValue === undefined
                                         ? "srgb" : colorSpaceBox.currentValue
    readonly property var colorSpaces: {
        const list = [
            { text: "sRGB（Web・一般的な画面）", value: "srgb" },
            { text: "Display P3（広い色域の画面）", value: "display-p3" },
            { text: "Adobe RGB（印刷・写真）", value: "adobe-rgb" },
            { text: "ProPhoto RGB（現像・編集用）", value: "prophoto" }
        ]
        if (format === "jpg" || format === "tif") {
            const profile = canvasDoc.proofProfile
            list.push({ text: "CMYK 印刷用（" + (profile !== "" ? profile : "プロファイルなし") + "）",
                        value: "cmyk" })
        }
        return list
    }
    readonly property string sizeText: canvasDoc.width + " × " + canvasDoc.height + "。"
    readonly property string noteText: format === "psd"
        ? sizeText + "レイヤーを不透明度・描画モード・マスクごと残します。文字・図形のレイヤーとスタイルは画素になり、"
          + "調整レイヤーは PSD の調整レイヤーとして一部の設定を除いて残します。"
        : sizeText + "非表示のレイヤーは書き出しません。レイヤーを残すには「保存」（.kelx）か PSD を使ってください。"
    readonly property string nameFilter: format === "jpg" ? "JPEG (*.jpg)"
                                       : format === "webp" ? "WebP (*.webp)"
                                       : format === "psd" ? "Photoshop (*.psd)"
                                       : format === "tif" ? "TIFF (*.tif)" : "PNG (*.png)"
    property alias fileDialog: fileDialog
    // The colour space the user chose last; kept while the list changes with the format.
    property string chosenColorSpace: "srgb"

    // Starts the background export into the chosen file with the dialog's settings.
    function startExport(fileUrl) {
        return canvasDoc.startExportImage(fileUrl, format, quality, colorSpace)
    }

    onAccepted: fileDialog.open()

    // Proposes the document's name with the chosen format's suffix, in the document's folder.
    CanvasFileDialog {
        id: fileDialog
        objectName: "exportFileDialog"
        title: "書き出し先"
        mode: "save"
        acceptLabel: "書き出す"
        nameFilters: [dialog.nameFilter]
        defaultSuffix: dialog.format
        onAccepted: dialog.startExport(selectedFile)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        GridLayout {
            columns: 2
            columnSpacing: 12
            rowSpacing: 10
            Layout.fillWidth: true

            Label { text: "形式" }
            ComboBox {
                id: formatBox
                objectName: "exportFormat"
                Layout.fillWidth: true
                model: dialog.formats
                textRole: "text"
                valueRole: "value"
                currentIndex: 0
            }

            Label {
                text: "画質"
                visible: dialog.qualityShown
            }
            RowLayout {
                objectName: "exportQualityRow"
                visible: dialog.qualityShown
                Layout.fillWidth: true
                spacing: 8
                AccentSlider {
                    id: qualitySlider
                    objectName: "exportQuality"
                    Layout.fillWidth: true
                    from: 1
                    to: 100
                    stepSize: 1
                    value: 92
                }
                Label {
                    objectName: "exportQualityValue"
                    text: Math.round(qualitySlider.value)
                    Layout.preferredWidth: 32
                    horizontalAlignment: Text.AlignRight
                }
            }

            Label {
                text: "色空間"
                visible: dialog.colorSpaceShown
            }
            ComboBox {
                id: colorSpaceBox
                objectName: "exportColorSpace"
                visible: dialog.colorSpaceShown
                Layout.fillWidth: true
                model: dialog.colorSpaces
                textRole: "text"
                valueRole: "value"
                currentIndex: 0
                onActivated: dialog.chosenColorSpace = currentValue
                // The list changes with the format: keep the user's choice where the new list has it.
                onModelChanged: {
                    const index = indexOfValue(dialog.chosenColorSpace)
                    currentIndex = index >= 0 ? index : 0
                }
                // The proof profile's name comes from a file: shown as plain text.
                delegate: ItemDelegate {
                    id: entry
                    required property var modelData
                    required property int index
                    width: ListView.view ? ListView.view.width : implicitWidth
                    text: modelData.text
                    highlighted: colorSpaceBox.highlightedIndex === index
                    contentItem: Label {
                        text: entry.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                contentItem: Label {
                    leftPadding: 10
                    rightPadding: colorSpaceBox.indicator.width + 6
                    text: colorSpaceBox.displayText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        Label {
            objectName: "exportNote"
            Layout.fillWidth: true
            text: dialog.noteText
            wrapMode: Text.Wrap
            opacity: 0.8
        }
    }
}

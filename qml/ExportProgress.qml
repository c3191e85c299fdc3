import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The running background export: target, status and progress, with a button to stop it. Opens
// itself when an export starts; closing it leaves the export running.
Dialog {
    id: dialog
    objectName: "exportProgress"
    title: canvasDoc.exporting ? "画像を書き出しています" : "画像の書き出し結果"
    modal: true
    closePolicy: Popup.NoAutoClose
    width: 460

    // Whether an export ran at the last exportChanged: the dialog opens on the change to running.
    property bool wasExporting: false
    Component.onCompleted: wasExporting = canvasDoc.exporting

    Connections {
        target: canvasDoc
        function onExportChanged() {
            if (canvasDoc.exporting && !dialog.wasExporting)
                dialog.open()
            dialog.wasExporting = canvasDoc.exporting
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            objectName: "exportProgressPath"
            Layout.fillWidth: true
            text: canvasDoc.exportPath
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
        }

        Label {
            objectName: "exportProgressStatus"
            Layout.fillWidth: true
            text: canvasDoc.exportStatus
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        // An export that ended short of the end (failed or stopped) shows its result text alone: a
        // bar left part-way would read as still running.
        RowLayout {
            objectName: "exportProgressRow"
            Layout.fillWidth: true
            spacing: 10
            visible: canvasDoc.exporting || canvasDoc.exportProgress >= 1

            Rectangle {
                id: track
                objectName: "exportProgressBar"
                Layout.fillWidth: true
                implicitHeight: 8
                radius: 4
                color: dialog.palette.base
                border.color: dialog.palette.mid
                clip: true

                readonly property real value: canvasDoc.exportProgress
                readonly property bool indeterminate: canvasDoc.exportIndeterminate

                Rectangle {
                    objectName: "exportProgressFill"
                    visible: !track.indeterminate
                    width: track.width * Math.max(0, Math.min(1, track.value))
                    height: track.height
                    radius: track.radius
                    color: dialog.palette.highlight
                }

                // The endless sweep while the file is being compressed and saved.
                Rectangle {
                    id: sweep
                    objectName: "exportProgressSweep"
                    visible: track.indeterminate
                    width: track.width / 4
                    height: track.height
                    radius: track.radius
                    color: dialog.palette.highlight

                    NumberAnimation on x {
                        running: track.indeterminate && dialog.visible
                        from: -sweep.width
                        to: track.width
                        duration: 1200
                        loops: Animation.Infinite
                    }
                }
            }

            Label {
                objectName: "exportProgressPercent"
                text: canvasDoc.exportIndeterminate ? "保存処理中"
                                                    : Math.round(canvasDoc.exportProgress * 100) + "%"
                Layout.minimumWidth: 64
                horizontalAlignment: Text.AlignRight
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "exportProgressCancel"
            text: "中止"
            visible: canvasDoc.exporting
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: canvasDoc.cancelExport()
        }
        Button {
            objectName: "exportProgressClose"
            text: canvasDoc.exporting ? "編集を続ける" : "閉じる"
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: dialog.close()
        }
    }
}

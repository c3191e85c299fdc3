import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The memory target of images and undo history and the disk limit of the history tile cache, with
// the current figures. Both limits are shared by every tab.
Dialog {
    id: dialog
    objectName: "historyCacheDialog"
    title: "履歴のメモリ・ディスク設定"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(680, (parent ? parent.width : 720) - 40)
    height: Math.min(implicitHeight, (parent ? parent.height : 720) - 40)

    readonly property var stats: canvasDoc.historyCache
    property string feedback: ""

    // A byte count as MiB with one decimal.
    function mib(bytes) {
        return ((Number(bytes) || 0) / 1048576).toFixed(1) + " MiB"
    }

    // A value still being typed counts, also when the button is pressed before the box commits it.
    function spinValue(box) {
        const typed = box.valueFromText(box.contentItem.text, box.locale)
        return isNaN(typed) ? box.value : Math.max(box.from, Math.min(box.to, typed))
    }

    function apply() {
        const ok = canvasDoc.configureHistoryCache(spinValue(memoryBox), spinValue(diskBox))
        feedback = ok ? "設定を保存しました。履歴の整理に順次反映します。"
                      : "設定できません。ディスク上限は現在の使用量以上にしてください。"
    }

    onAboutToShow: {
        memoryBox.value = stats.memoryMiB || 0
        diskBox.value = stats.diskMiB || 0
        feedback = ""
    }

    contentItem: ScrollView {
        id: scroll
        objectName: "historyCacheScroll"
        clip: true
        contentWidth: availableWidth
        implicitHeight: column.implicitHeight

        ColumnLayout {
            id: column
            width: scroll.availableWidth
            spacing: 10

            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "古いUndo・Redoの画像をタイル単位でディスクへ退避します。同じ画素のタイルは共有し、必要な履歴へ戻るときに読み込みます。"
            }

            GridLayout {
                columns: 2
                columnSpacing: 12
                rowSpacing: 8

                Label { text: "画像・履歴のメモリ目標" }
                SpinBox {
                    id: memoryBox
                    objectName: "historyMemoryMiB"
                    from: 64
                    to: 16384
                    stepSize: 64
                    editable: true
                }

                Label { text: "ディスク上限" }
                SpinBox {
                    id: diskBox
                    objectName: "historyDiskMiB"
                    from: 256
                    to: 65536
                    stepSize: 256
                    editable: true
                }
            }

            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "単位：MiB。すべてのタブに共通の設定です。メモリ目標の初期値は512 MiB、ディスク上限は8192 MiBです。"
            }

            Label {
                objectName: "historyCacheUsage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "画像・履歴のメモリ：" + dialog.mib(dialog.stats.memoryBytes)
                      + "\n履歴のディスク使用量：" + dialog.mib(dialog.stats.diskBytes)
                      + "\n保持中の履歴：" + (dialog.stats.entries || 0) + " 件（ディスク退避を含む："
                      + (dialog.stats.cachedEntries || 0) + " 件）"
            }

            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "編集中の画像と直近の履歴はメモリに残します。そのため、目標を超える場合があります。表示用キャッシュ・AI処理・復元時の一時メモリは上の概算に含みません。"
            }

            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "各タブはUndo・Redoそれぞれ最大100件です。ディスクが使えずメモリ目標を超える場合は、古い履歴を整理して通知します。履歴キャッシュは作品の保存や自動復旧の代わりにはなりません。"
            }

            Label {
                objectName: "historyCacheMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                visible: text !== ""
                text: dialog.stats.message || ""
            }

            Label {
                objectName: "historyCacheFeedback"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                visible: text !== ""
                text: dialog.feedback
            }
        }
    }

    footer: DialogButtonBox {
        CanvasButton {
            objectName: "closeHistoryCache"
            text: "閉じる"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        CanvasButton {
            objectName: "applyHistoryCache"
            text: "適用"
            accent: true
            DialogButtonBox.buttonRole: DialogButtonBox.ApplyRole
            onClicked: dialog.apply()
        }
    }
}

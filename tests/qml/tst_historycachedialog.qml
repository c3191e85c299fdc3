import QtQuick
import QtQuick.Controls
import QtTest

// The TestCase item itself is never shown; what it creates lives in this visible root.
Item {
    id: root
    width: 800
    height: 600

    TestCase {
        id: testCase
        name: "HistoryCacheDialog"
        width: 800
        height: 600
        when: windowShown

        property var dialog: null

        function init() {
            failOnWarning(/.*/)
            verify(canvasDoc.configureHistoryCache(512, 8192))
            canvasDoc.newDocument(200, 100, "white")
            // The message of an earlier test clears with the next trim, 150 ms after the change.
            tryVerify(() => canvasDoc.historyCache.message === "")
            const component = Qt.createComponent("qrc:/qml/HistoryCacheDialog.qml")
            compare(component.status, Component.Ready, component.errorString())
            dialog = component.createObject(root)
            dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function cleanup() {
            dialog.close()
            dialog.destroy()
            dialog = null
            canvasDoc.newDocument(200, 100, "white")
            verify(canvasDoc.configureHistoryCache(512, 8192))
        }

        function replaceText(box, text) {
            box.forceActiveFocus()
            box.contentItem.selectAll()
            for (const c of text)
                keyClick(c)
        }

        function test_opensWithTheFigures() {
            compare(dialog.title, "履歴のメモリ・ディスク設定")
            compare(dialog.width, 680)
            verify(dialog.height <= 600 - 40)
            verify(findChild(dialog, "historyCacheScroll") !== null)
            compare(findChild(dialog, "historyMemoryMiB").value, 512)
            compare(findChild(dialog, "historyDiskMiB").value, 8192)
            compare(findChild(dialog, "historyCacheUsage").text,
                    "画像・履歴のメモリ：0.1 MiB\n履歴のディスク使用量：0.0 MiB\n保持中の履歴：0 件（ディスク退避を含む：0 件）")
            verify(!findChild(dialog, "historyCacheMessage").visible)
            verify(!findChild(dialog, "historyCacheFeedback").visible)
        }

        function test_usageFollowsTheHistory() {
            canvasDoc.addLayer("一")
            canvasDoc.addLayer("二")
            // The figures follow with the trim that runs 150 ms after the edits.
            const usage = findChild(dialog, "historyCacheUsage")
            tryVerify(() => usage.text.endsWith("保持中の履歴：2 件（ディスク退避を含む：0 件）"), 5000, usage.text)
            verify(usage.text.startsWith("画像・履歴のメモリ：0.2 MiB"), usage.text)
        }

        function test_applyStoresTheLimits() {
            replaceText(findChild(dialog, "historyMemoryMiB"), "1024")
            replaceText(findChild(dialog, "historyDiskMiB"), "512")
            mouseClick(findChild(dialog, "applyHistoryCache"))
            compare(canvasDoc.historyCache.memoryMiB, 1024)
            compare(canvasDoc.historyCache.diskMiB, 512)
            const feedback = findChild(dialog, "historyCacheFeedback")
            verify(feedback.visible)
            compare(feedback.text, "設定を保存しました。履歴の整理に順次反映します。")
            // Opening again clears the feedback and shows the stored values.
            dialog.close()
            tryCompare(dialog, "visible", false)
            dialog.open()
            tryCompare(dialog, "opened", true)
            verify(!feedback.visible)
            compare(findChild(dialog, "historyMemoryMiB").value, 1024)
        }

        function test_closeButtonCloses() {
            const button = findChild(dialog, "closeHistoryCache")
            waitForRendering(button) // a click during the opening transition is not delivered
            mouseClick(button)
            tryCompare(dialog, "visible", false)
        }

        function test_messageShownWhenSet() {
            verify(canvasDoc.configureHistoryCache(64, 8192))
            canvasDoc.newDocument(4096, 4100, "white") // one layer is just above 64 MiB
            canvasDoc.addLayer("一")
            const message = findChild(dialog, "historyCacheMessage")
            tryCompare(message, "visible", true)
            compare(message.text, "編集中の画像と直近の履歴がメモリ目標を超えています。不要なタブを閉じると使用量を減らせます。")
        }
    }
}

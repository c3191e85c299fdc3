import QtCore
import QtQuick
import QtQuick.Controls
import QtTest

// The TestCase item itself is never shown; what it creates lives in this visible root.
Item {
    id: root
    width: 700
    height: 600

    TestCase {
        id: testCase
        name: "ExportDialog"
        width: 700
        height: 600
        when: windowShown

        property var dialog: null
        property var progress: null
        // The document's own data folder (it exists: the recovery folder lives in it).
        readonly property string outFolder: StandardPaths.writableLocation(StandardPaths.AppLocalDataLocation)

        function create(name) {
            const component = Qt.createComponent("qrc:/qml/" + name + ".qml")
            compare(component.status, Component.Ready, component.errorString())
            const object = component.createObject(root)
            verify(object !== null)
            return object
        }

        function init() {
            failOnWarning(/.*/)
            canvasDoc.newDocument(320, 240, "white")
            progress = create("ExportProgress")
            dialog = create("ExportDialog")
            dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function cleanup() {
            if (canvasDoc.exporting)
                canvasDoc.cancelExport()
            tryCompare(canvasDoc, "exporting", false, 60000)
            dialog.close()
            dialog.destroy()
            dialog = null
            progress.close()
            progress.destroy()
            progress = null
        }

        function chooseFormat(value) {
            const box = findChild(dialog, "exportFormat")
            box.currentIndex = box.indexOfValue(value)
            box.activated(box.currentIndex)
            compare(dialog.format, value)
        }

        function chooseColorSpace(value) {
            const box = findChild(dialog, "exportColorSpace")
            const index = box.indexOfValue(value)
            verify(index >= 0, value)
            box.currentIndex = index
            box.activated(index)
        }

        function colorSpaceValues() {
            const box = findChild(dialog, "exportColorSpace")
            const values = []
            for (let i = 0; i < box.count; ++i)
                values.push(box.valueAt(i))
            return values
        }

        function test_defaults() {
            compare(dialog.title, "書き出し")
            compare(findChild(dialog, "exportFormat").currentText, "PNG（透明部分を残す）")
            compare(findChild(dialog, "exportFormat").count, 5)
            compare(findChild(dialog, "exportQuality").value, 92)
            compare(findChild(dialog, "exportColorSpace").currentText, "sRGB（Web・一般的な画面）")
            compare(dialog.colorSpace, "srgb")
            compare(findChild(dialog, "exportNote").text,
                    "320 × 240。非表示のレイヤーは書き出しません。レイヤーを残すには「保存」（.kelx）か PSD を使ってください。")
            verify(!progress.opened)
        }

        function test_controlsPerFormat_data() {
            return [
                { tag: "png", format: "png", quality: false, spaces: 4, filter: "PNG (*.png)" },
                { tag: "jpg", format: "jpg", quality: true, spaces: 5, filter: "JPEG (*.jpg)" },
                { tag: "webp", format: "webp", quality: true, spaces: 4, filter: "WebP (*.webp)" },
                { tag: "tif", format: "tif", quality: false, spaces: 5, filter: "TIFF (*.tif)" },
                { tag: "psd", format: "psd", quality: false, spaces: 0, filter: "Photoshop (*.psd)" }
            ]
        }

        function test_controlsPerFormat(data) {
            chooseFormat(data.format)
            compare(findChild(dialog, "exportQualityRow").visible, data.quality)
            const spaces = findChild(dialog, "exportColorSpace")
            compare(spaces.visible, data.spaces > 0)
            if (data.spaces > 0) {
                const values = colorSpaceValues()
                compare(values.slice(0, 4), ["srgb", "display-p3", "adobe-rgb", "prophoto"])
                compare(values.length, data.spaces)
                if (data.spaces === 5) {
                    compare(values[4], "cmyk")
                    compare(spaces.textAt(4), "CMYK 印刷用（プロファイルなし）")
                }
            } else {
                compare(dialog.colorSpace, "srgb") // a PSD is always sRGB
                verify(findChild(dialog, "exportNote").text.startsWith("320 × 240。レイヤーを"))
            }
            compare(dialog.fileDialog.title, "書き出し先")
            compare(dialog.fileDialog.nameFilters, [data.filter])
            compare(dialog.fileDialog.defaultSuffix, data.format)
        }

        // The proof profile stays with the document once chosen: cases run in name order, and
        // the ones before this expect none.
        function test_proofProfileNamedInCmykLabel() {
            compare(canvasDoc.proofProfile, "")
            if (!canvasDoc.setProofProfile("file:///usr/share/color/icc/colord/SWOP_TR003_coated_3.icc"))
                skip("colord's profiles (colord-data) are not installed")
            for (const format of ["jpg", "tif"]) {
                chooseFormat(format)
                const spaces = findChild(dialog, "exportColorSpace")
                compare(spaces.textAt(4), "CMYK 印刷用（SWOP_TR003_coated_3.icc）")
            }
        }

        function test_okAsksForTheFile() {
            chooseFormat("webp")
            dialog.accept()
            tryCompare(dialog.fileDialog, "visible", true)
            compare(dialog.fileDialog.nameFilters, ["WebP (*.webp)"])
            dialog.fileDialog.reject()
            tryCompare(dialog.fileDialog, "visible", false)
            verify(!canvasDoc.exporting) // nothing starts without a file
        }

        // The export goes where the typed path says, every time: an absolute path is the target
        // itself, and a later plain name lands in the folder shown, never on the path before.
        function test_typedPathIsTheTarget() {
            const exports = String(fixtureFolder) + "/exports"
            const files = dialog.fileDialog.folderModel
            chooseFormat("jpg")
            dialog.accept()
            tryCompare(dialog.fileDialog, "opened", true)
            // The document's name with the chosen format's suffix.
            compare(dialog.fileDialog.nameField.text, canvasDoc.title + ".jpg")
            dialog.fileDialog.nameField.text = files.localPath(exports) + "/typed.jpg"
            dialog.fileDialog.nameField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(progress, "opened", true)
            compare(canvasDoc.exportPath, files.localPath(exports) + "/typed.jpg")
            tryCompare(canvasDoc, "exporting", false, 20000)
            compare(canvasDoc.exportStatus, "書き出しました：typed.jpg")
            progress.close()

            dialog.open()
            tryCompare(dialog, "opened", true)
            dialog.accept()
            tryCompare(dialog.fileDialog, "opened", true)
            compare(dialog.fileDialog.folderModel.folderPath, files.localPath(exports)) // the folder used last
            compare(dialog.fileDialog.nameField.text, canvasDoc.title + ".jpg")
            dialog.fileDialog.nameField.text = "second"
            dialog.fileDialog.nameField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(canvasDoc.exportPath, files.localPath(exports) + "/second.jpg")
            tryCompare(canvasDoc, "exporting", false, 20000)
            compare(canvasDoc.exportStatus, "書き出しました：second.jpg")
            verify(files.isFile(exports + "/second.jpg"))
        }

        // A failed export shows its reason, not a bar stuck part-way; the next one runs normally.
        function test_failedExportShowsTheReason() {
            const files = dialog.fileDialog.folderModel
            const missing = String(fixtureFolder) + "/nowhere/x.png"
            verify(dialog.startExport(missing))
            tryCompare(progress, "opened", true)
            tryCompare(canvasDoc, "exporting", false, 20000)
            verify(!canvasDoc.exportStatus.startsWith("書き出しました"), canvasDoc.exportStatus)
            compare(findChild(progress, "exportProgressStatus").text, canvasDoc.exportStatus)
            verify(!findChild(progress, "exportProgressRow").visible)
            compare(progress.title, "画像の書き出し結果")
            progress.close()

            const target = String(fixtureFolder) + "/exports/after failure.png"
            verify(dialog.startExport(target))
            tryCompare(canvasDoc, "exporting", false, 20000)
            compare(canvasDoc.exportStatus, "書き出しました：after failure.png")
            verify(findChild(progress, "exportProgressRow").visible)
            compare(findChild(progress, "exportProgressPercent").text, "100%")
            verify(files.isFile(target))
        }

        // Qt's own buttons of the dialog speak Japanese.
        function test_buttonsInJapanese() {
            compare(dialog.footer.standardButton(Dialog.Ok).text, "OK")
            compare(dialog.footer.standardButton(Dialog.Cancel).text, "キャンセル")
        }

        function test_qualityValueBesideSlider() {
            chooseFormat("jpg")
            const slider = findChild(dialog, "exportQuality")
            slider.value = 37
            compare(findChild(dialog, "exportQualityValue").text, "37")
            compare(dialog.quality, 37)
            slider.decrease()
            compare(findChild(dialog, "exportQualityValue").text, "36")
        }

        function test_colorSpaceFollowsFormat() {
            chooseFormat("jpg")
            chooseColorSpace("display-p3")
            chooseFormat("tif")
            compare(dialog.colorSpace, "display-p3")
            chooseColorSpace("cmyk")
            compare(dialog.colorSpace, "cmyk")
            // PNG has no CMYK entry: the choice falls back to sRGB.
            chooseFormat("png")
            compare(dialog.colorSpace, "srgb")
            compare(findChild(dialog, "exportColorSpace").currentText, "sRGB（Web・一般的な画面）")
            // Back to a format with the entry: the choice the user made comes back.
            chooseFormat("jpg")
            compare(dialog.colorSpace, "cmyk")
        }

        function test_exportRunsWithProgress() {
            chooseFormat("jpg")
            findChild(dialog, "exportQuality").value = 55
            const file = outFolder + "/dialog export.jpg"
            verify(dialog.startExport(file))
            tryCompare(progress, "opened", true)
            compare(progress.title, "画像を書き出しています")
            compare(findChild(progress, "exportProgressClose").text, "編集を続ける")
            verify(findChild(progress, "exportProgressPath").text.endsWith("dialog export.jpg"))
            tryCompare(canvasDoc, "exporting", false, 20000)
            compare(progress.title, "画像の書き出し結果")
            compare(findChild(progress, "exportProgressStatus").text, "書き出しました：dialog export.jpg")
            compare(findChild(progress, "exportProgressPercent").text, "100%")
            verify(!findChild(progress, "exportProgressCancel").visible)
            const close = findChild(progress, "exportProgressClose")
            compare(close.text, "閉じる")
            mouseClick(close)
            tryCompare(progress, "opened", false)
            const step = canvasDoc.recordedSteps
            compare(step.length, 0) // nothing records while no action is being recorded
        }

        function test_sweepAndCancelWhileSaving() {
            // Random pixels take WebP's encoder long enough that the stop comes while the file is
            // written.
            verify(canvasDoc.open(noisePicture))
            chooseFormat("webp")
            verify(dialog.startExport(outFolder + "/large.webp"))
            tryCompare(progress, "opened", true)
            // The colours are converted after compositing; from then on the bar sweeps.
            tryCompare(findChild(progress, "exportProgressPercent"), "text", "保存処理中", 20000)
            verify(findChild(progress, "exportProgressSweep").visible)
            verify(!findChild(progress, "exportProgressFill").visible)
            const stop = findChild(progress, "exportProgressCancel")
            verify(stop.visible)
            mouseClick(stop)
            compare(findChild(progress, "exportProgressStatus").text, "書き出しを中止しています")
            tryCompare(canvasDoc, "exporting", false, 20000)
            compare(findChild(progress, "exportProgressStatus").text, "書き出しを中止しました")
            verify(!findChild(progress, "exportProgressSweep").visible)
            verify(progress.opened) // the result stays on screen until closed
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtTest
import "colours.js" as Colours

// The window's file dialog against the fixture folders (fixtureFolder: photos/ with two pictures,
// a note and an empty sub/, and an empty exports/).
Item {
    id: root
    width: 900
    height: 640

    TestCase {
        id: testCase
        name: "FileDialog"
        width: 900
        height: 640
        when: windowShown

        property var dialog: null
        readonly property string files: String(fixtureFolder)

        function url(relative) {
            return files + "/" + relative
        }
        function local(relative) {
            return dialog.folderModel.localPath(url(relative))
        }

        function make(properties) {
            const component = Qt.createComponent("qrc:/qml/CanvasFileDialog.qml")
            compare(component.status, Component.Ready, component.errorString())
            const object = component.createObject(root, properties)
            verify(object !== null)
            return object
        }

        SignalSpy {
            id: accepted
            signalName: "accepted"
        }
        SignalSpy {
            id: rejected
            signalName: "rejected"
        }

        function init() {
            failOnWarning(/.*/)
            // A picture opened as a document: its folder is where the dialogs start.
            verify(canvasDoc.open(url("photos/山.png")))
        }

        function cleanup() {
            if (dialog) {
                dialog.close()
                dialog.destroy()
            }
            dialog = null
            accepted.clear()
            rejected.clear()
        }

        function start(properties) {
            dialog = make(properties)
            accepted.target = dialog
            rejected.target = dialog
            dialog.open()
            tryCompare(dialog, "opened", true)
            tryVerify(() => dialog.nameField.activeFocus)
        }

        function saving() {
            start({ "mode": "save", "title": "書き出し先", "nameFilters": ["PNG (*.png)"], "defaultSuffix": "png" })
        }

        // Types into the name field and presses Enter there, as a user does.
        function typeName(text) {
            dialog.nameField.text = text
            dialog.nameField.forceActiveFocus()
            keyClick(Qt.Key_Return)
        }

        // ---- saving: what a typed name means ----

        function test_typedNames_data() {
            return [
                { tag: "a name in the folder shown", typed: "新しい絵", file: "photos/新しい絵.png" },
                { tag: "a name with its own suffix", typed: "絵.jpeg", file: "photos/絵.jpeg" },
                { tag: "a path below the folder", typed: "sub/下の絵", file: "photos/sub/下の絵.png" },
                { tag: "up and across", typed: "../exports/x.png", file: "exports/x.png" },
                { tag: "an absolute path elsewhere", absolute: "exports/書き出し.png", file: "exports/書き出し.png" },
                { tag: "an absolute path without suffix", absolute: "exports/書き出し", file: "exports/書き出し.png" }
            ]
        }

        function test_typedNames(data) {
            saving()
            compare(dialog.folderModel.folderPath, local("photos"))
            typeName(data.absolute !== undefined ? local(data.absolute) : data.typed)
            compare(accepted.count, 1, dialog.message)
            compare(String(dialog.selectedFile), url(data.file))
            verify(!dialog.visible)
            compare(rejected.count, 0)
        }

        // Refused names keep the dialog open with a reason; the next opening starts afresh.
        function test_refusedNames_data() {
            return [
                { tag: "a folder that does not exist", absolute: "nowhere/絵.png", message: "保存先のフォルダーがありません：" },
                { tag: "nothing typed", typed: "   ", message: "ファイル名を入力してください" }
            ]
        }

        function test_refusedNames(data) {
            saving()
            typeName(data.absolute !== undefined ? local(data.absolute) : data.typed)
            compare(accepted.count, 0)
            verify(dialog.opened)
            verify(dialog.message.startsWith(data.message), dialog.message)

            dialog.close()
            compare(rejected.count, 1)
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(dialog.message, "")
            compare(dialog.nameField.text, "山.png")
            compare(dialog.folderModel.folderPath, local("photos"))
            // A plain name now lands in the folder shown, not beside the path typed before.
            typeName("次")
            compare(accepted.count, 1)
            compare(String(dialog.selectedFile), url("photos/次.png"))
        }

        // A typed folder is entered, not taken as the file.
        function test_typedFolderOpensIt() {
            saving()
            typeName("sub")
            compare(accepted.count, 0)
            compare(dialog.folderModel.folderPath, local("photos/sub"))
            compare(dialog.nameField.text, "")
            compare(dialog.message, "")
        }

        function test_existingFileAsksFirst() {
            saving()
            typeName("山")
            const overwrite = findChild(dialog, "fileDialogOverwrite")
            tryCompare(overwrite, "opened", true)
            compare(findChild(dialog, "fileDialogOverwriteText").text, "「山.png」はすでにあります。置き換えますか？")
            mouseClick(findChild(dialog, "fileDialogKeep"))
            tryCompare(overwrite, "visible", false)
            compare(accepted.count, 0)
            verify(dialog.opened)

            typeName("山")
            tryCompare(overwrite, "opened", true)
            mouseClick(findChild(dialog, "fileDialogReplace"))
            compare(accepted.count, 1)
            compare(String(dialog.selectedFile), url("photos/山.png"))
        }

        // ---- opening: the list, several files and typed paths ----

        function rowNamed(name) {
            const list = findChild(dialog, "fileDialogList")
            for (let i = 0; i < list.count; ++i) {
                const row = findChild(list, "fileDialogRow_" + i)
                if (row && row.name === name)
                    return row
            }
            return null
        }

        function test_openSeveralFromTheList() {
            start({ "mode": "openFiles", "title": "開く", "nameFilters": ["画像 (*.png)", "すべてのファイル (*)"] })
            tryVerify(() => rowNamed("山.png") !== null)
            verify(rowNamed("メモ.txt") === null) // the filter shows pictures only
            verify(rowNamed("sub") !== null)      // folders are always shown
            mouseClick(rowNamed("夕焼け.png"))
            mouseClick(rowNamed("山.png"), 20, 10, Qt.LeftButton, Qt.ControlModifier)
            verify(dialog.nameField.text.indexOf("\"山.png\"") >= 0, dialog.nameField.text)
            mouseClick(findChild(dialog, "fileDialogAccept"))
            compare(accepted.count, 1)
            compare(dialog.selectedFiles.map(String).sort(), [url("photos/夕焼け.png"), url("photos/山.png")].sort())

            // Another filter shows the other files.
            dialog.open()
            tryCompare(dialog, "opened", true)
            const filter = findChild(dialog, "fileDialogFilter")
            filter.currentIndex = 1
            filter.activated(1)
            tryVerify(() => rowNamed("メモ.txt") !== null)
            // A double click enters a folder.
            mouseDoubleClickSequence(rowNamed("sub"))
            compare(dialog.folderModel.folderPath, local("photos/sub"))
            compare(accepted.count, 1)
        }

        function test_openTypedPaths_data() {
            return [
                { tag: "absolute path of a file", absolute: "photos/夕焼け.png", file: "photos/夕焼け.png" },
                { tag: "relative path", typed: "../photos/山.png", start: "exports", file: "photos/山.png" },
                { tag: "missing file", typed: "ない.png", message: "ファイルが見つかりません：" }
            ]
        }

        function test_openTypedPaths(data) {
            start({ "mode": "open", "title": "開く", "nameFilters": ["画像 (*.png)"] })
            if (data.start)
                verify(dialog.goTo(url(data.start)))
            typeName(data.absolute !== undefined ? local(data.absolute) : data.typed)
            if (data.message) {
                compare(accepted.count, 0)
                verify(dialog.message.startsWith(data.message), dialog.message)
                return
            }
            compare(accepted.count, 1, dialog.message)
            compare(String(dialog.selectedFile), url(data.file))
        }

        // ---- where it starts and what it proposes ----

        function test_startAndProposal() {
            start({ "mode": "save", "nameFilters": ["Keldane Canvas (*.kelx)"], "defaultSuffix": "kelx" })
            compare(dialog.nameField.text, "山.kelx")
            compare(dialog.nameField.selectedText, "山") // typing replaces the name, not the suffix
            typeName(local("exports/保存.kelx"))
            compare(accepted.count, 1)

            // A new document has no folder of its own: the folder used last.
            canvasDoc.newDocument(10, 10, "white")
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(dialog.folderModel.folderPath, local("exports"))
            compare(dialog.nameField.text, canvasDoc.title + ".kelx")
            dialog.close()

            // Open and import propose no name.
            dialog.mode = "open"
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(dialog.nameField.text, "")
        }

        // The folder line and the name field read clearly on the dialog's dark face.
        function test_fieldsLegible_data() {
            return [{ tag: "folder line", name: "fileDialogFolder" }, { tag: "name field", name: "fileDialogName" }]
        }

        function test_fieldsLegible(data) {
            saving()
            const field = findChild(dialog, data.name)
            verify(Colours.contrast(field.color, field.background.color) >= 7,
                   String(field.color) + " on " + String(field.background.color))
        }
    }
}

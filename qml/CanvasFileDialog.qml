import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mimbrel.Canvas

// The window's file dialog for opening, importing, saving and exporting: a folder line, the
// folder's entries, a name field and the file kinds, in the window's colours and in Japanese.
// A typed absolute path is the file itself and a relative one is taken from the folder shown; every
// opening starts afresh in the document's folder (else the folder used last, else Pictures), with
// the document's name proposed when saving. Enter in the name field accepts.
Popup {
    id: dialog

    // "open" (one existing file), "openFiles" (one or several) or "save" (a new or existing file).
    property string mode: "open"
    property string title: ""
    property var nameFilters: []
    // Added to a saved name that has no suffix of its own.
    property string defaultSuffix: ""
    property string acceptLabel: mode === "save" ? "保存" : "開く"

    // The document the dialog works for: its folder is where the dialog starts, its name is what
    // saving proposes.
    readonly property string documentPath: canvasDoc.filePath !== "" ? canvasDoc.filePath
                                           : canvasDoc.originPath !== "" ? canvasDoc.originPath
                                                                         : canvasDoc.linkTarget
    readonly property string documentName: canvasDoc.linkTarget !== "" ? baseName(canvasDoc.linkTarget)
                                                                        : canvasDoc.title
    readonly property string proposedName: mode === "save"
                                           ? documentName + (defaultSuffix !== "" ? "." + defaultSuffix : "") : ""

    // The result of the last acceptance.
    property url selectedFile
    property var selectedFiles: []

    signal accepted()
    signal rejected()

    readonly property alias folderModel: folderModel
    readonly property alias nameField: nameField
    property string message: ""

    // Rows chosen in the list (several only in "openFiles" mode) and the name text they made.
    property var chosenRows: []
    property string chosenText: ""
    property bool accepting: false
    property bool choosing: false

    function baseName(path) {
        const name = String(path).split("/").pop()
        const dot = name.lastIndexOf(".")
        return dot > 0 ? name.slice(0, dot) : name
    }

    function entryUrl(row) {
        return folderModel.data(folderModel.index(row, 0), FileDialogModel.UrlRole)
    }
    function entryName(row) {
        return folderModel.data(folderModel.index(row, 0), FileDialogModel.NameRole)
    }
    function entryIsFolder(row) {
        return folderModel.data(folderModel.index(row, 0), FileDialogModel.IsFolderRole) === true
    }

    function goTo(url) {
        message = ""
        if (!folderModel.openFolder(url)) {
            message = "フォルダーが見つかりません：" + folderModel.localPath(url)
            return false
        }
        clearChoice()
        return true
    }

    function clearChoice() {
        folderField.text = Qt.binding(() => folderModel.folderPath)
        chosenRows = []
        chosenText = ""
        list.currentIndex = -1
    }

    // A click on a row: a plain click chooses it, Ctrl adds or removes it, Shift takes the range
    // (the last two only where several files may be opened).
    function choose(row, modifiers) {
        let rows = [row]
        if (mode === "openFiles" && (modifiers & Qt.ControlModifier)) {
            rows = chosenRows.filter(r => r !== row)
            if (rows.length === chosenRows.length)
                rows.push(row)
        } else if (mode === "openFiles" && (modifiers & Qt.ShiftModifier) && list.currentIndex >= 0) {
            rows = []
            const from = Math.min(list.currentIndex, row), to = Math.max(list.currentIndex, row)
            for (let r = from; r <= to; ++r)
                rows.push(r)
        }
        choosing = true
        list.currentIndex = row
        choosing = false
        rows = rows.filter(r => !entryIsFolder(r))
        chosenRows = rows
        if (rows.length === 0)
            return
        const names = rows.map(r => entryName(r))
        chosenText = names.length === 1 ? names[0] : names.map(n => "\"" + n + "\"").join(" ")
        nameField.text = chosenText
        message = ""
    }

    // Double click or Enter on a row: into a folder, or take the file.
    function activate(row) {
        if (row < 0)
            return
        if (entryIsFolder(row)) {
            goTo(entryUrl(row))
            return
        }
        choose(row, Qt.NoModifier)
        tryAccept()
    }

    function finish(urls) {
        selectedFiles = urls
        selectedFile = urls[0]
        folderModel.rememberFolder(urls[0])
        accepting = true
        close()
        accepting = false
        accepted()
    }

    // As the buttons do: accept what the name field names, or close without a file.
    function accept() { tryAccept() }
    function reject() { close() }

    function tryAccept() {
        message = ""
        const text = nameField.text.trim()
        if (text === "") {
            if (list.currentIndex >= 0 && entryIsFolder(list.currentIndex))
                goTo(entryUrl(list.currentIndex))
            else
                message = mode === "save" ? "ファイル名を入力してください" : "ファイルを選んでください"
            return
        }
        if (text === chosenText && chosenRows.length > 1) {
            finish(chosenRows.map(r => entryUrl(r)))
            return
        }
        let target = folderModel.resolve(text)
        if (folderModel.isFolder(target)) {
            goTo(target)
            nameField.text = ""
            return
        }
        if (mode !== "save") {
            if (!folderModel.isFile(target)) {
                message = "ファイルが見つかりません：" + folderModel.localPath(target)
                return
            }
            finish([target])
            return
        }
        target = folderModel.withSuffix(target, defaultSuffix)
        const folder = folderModel.parentFolder(target)
        if (!folderModel.isFolder(folder)) {
            message = "保存先のフォルダーがありません：" + folderModel.localPath(folder)
            return
        }
        if (folderModel.isFolder(target)) {
            message = "同じ名前のフォルダーがあります：" + folderModel.localPath(target)
            return
        }
        if (folderModel.isFile(target)) {
            overwrite.target = target
            overwrite.open()
            return
        }
        finish([target])
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(680, parent ? parent.width - 40 : 680)
    height: Math.min(480, parent ? parent.height - 40 : 480)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 16

    onAboutToShow: {
        message = ""
        folderModel.nameFilter = nameFilters.length > 0 ? nameFilters[0] : ""
        filterBox.currentIndex = 0
        folderModel.openFolder(folderModel.startFolder(documentPath))
        folderModel.refresh()
        clearChoice()
        nameField.text = proposedName
    }
    onOpened: {
        nameField.forceActiveFocus()
        const dot = nameField.text.lastIndexOf(".")
        nameField.select(0, dot > 0 ? dot : nameField.text.length)
    }
    onAboutToHide: {
        overwrite.close()
        if (!accepting)
            rejected()
    }

    FileDialogModel {
        id: folderModel
    }

    background: Rectangle {
        color: "#1a1f2c"
        border.color: "#343d52"
        radius: 8
    }

    component FieldBox: TextField {
        id: field
        font.pixelSize: 12
        color: "#dce3ef"
        placeholderTextColor: "#6f7b90"
        selectionColor: "#557e75"
        selectedTextColor: "#ffffff"
        selectByMouse: true
        leftPadding: 8
        rightPadding: 8
        implicitHeight: 28
        background: Rectangle {
            radius: 4
            color: "#101520"
            border.color: field.activeFocus ? "#8ee2cb" : "#394356"
        }
    }

    component Caption: Text {
        font.pixelSize: 12
        color: "#aeb9cc"
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignVCenter
    }

    contentItem: ColumnLayout {
        spacing: 10

        Text {
            objectName: "fileDialogTitle"
            Layout.fillWidth: true
            text: dialog.title
            font.pixelSize: 14
            font.bold: true
            color: "#e8eef8"
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            CanvasButton {
                objectName: "fileDialogUp"
                implicitHeight: 28
                text: "↑"
                hint: "上のフォルダー（Backspace）"
                onClicked: {
                    dialog.message = ""
                    if (folderModel.openParent())
                        dialog.clearChoice()
                }
            }
            CanvasButton {
                objectName: "fileDialogHome"
                implicitHeight: 28
                font.pixelSize: 11
                text: "ホーム"
                onClicked: dialog.goTo(folderModel.homeFolder)
            }
            CanvasButton {
                objectName: "fileDialogPictures"
                implicitHeight: 28
                font.pixelSize: 11
                text: "ピクチャ"
                onClicked: dialog.goTo(folderModel.picturesFolder)
            }
            FieldBox {
                id: folderField
                objectName: "fileDialogFolder"
                Layout.fillWidth: true
                text: folderModel.folderPath
                onAccepted: {
                    if (dialog.goTo(folderModel.resolve(text)))
                        list.forceActiveFocus()
                }
                Keys.onEscapePressed: event => {
                    // Escape first puts the folder line back; a second one closes the dialog.
                    if (text !== folderModel.folderPath) {
                        text = Qt.binding(() => folderModel.folderPath)
                        event.accepted = true
                    } else {
                        event.accepted = false
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "#101520"
            border.color: "#2c3446"
            radius: 4
            clip: true

            ListView {
                id: list
                objectName: "fileDialogList"
                anchors.fill: parent
                anchors.margins: 1
                model: folderModel
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}

                Keys.onReturnPressed: dialog.activate(currentIndex)
                Keys.onEnterPressed: dialog.activate(currentIndex)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Backspace) {
                        if (folderModel.openParent())
                            dialog.clearChoice()
                        event.accepted = true
                    }
                }
                onCurrentIndexChanged: {
                    // Arrow keys choose as clicks do.
                    if (!dialog.choosing && activeFocus && currentIndex >= 0)
                        dialog.choose(currentIndex, Qt.NoModifier)
                }

                delegate: Rectangle {
                    id: row
                    required property int index
                    required property string name
                    required property bool isFolder
                    required property string sizeText
                    required property string modifiedText
                    readonly property bool chosen: dialog.chosenRows.indexOf(index) >= 0
                                                   || (isFolder && list.currentIndex === index)
                    objectName: "fileDialogRow_" + index
                    width: ListView.view.width
                    height: 26
                    color: chosen ? "#28324a" : (rowArea.containsMouse ? "#1a2030" : "transparent")

                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: mouse => {
                            list.forceActiveFocus()
                            dialog.choose(row.index, mouse.modifiers)
                        }
                        onDoubleClicked: dialog.activate(row.index)
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 10
                        Text {
                            text: row.isFolder ? "▸" : ""
                            Layout.preferredWidth: 10
                            font.pixelSize: 11
                            color: "#8ee2cb"
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.name + (row.isFolder ? "/" : "")
                            font.pixelSize: 12
                            color: row.isFolder ? "#e8eef8" : "#cbd3e1"
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                        }
                        Text {
                            Layout.preferredWidth: 80
                            horizontalAlignment: Text.AlignRight
                            text: row.sizeText
                            font.pixelSize: 11
                            color: "#7f8ca3"
                            textFormat: Text.PlainText
                        }
                        Text {
                            Layout.preferredWidth: 110
                            horizontalAlignment: Text.AlignRight
                            text: row.modifiedText
                            font.pixelSize: 11
                            color: "#7f8ca3"
                            textFormat: Text.PlainText
                        }
                    }
                }

                Text {
                    anchors.centerIn: parent
                    visible: list.count === 0
                    text: "このフォルダーには該当するファイルがありません"
                    font.pixelSize: 12
                    color: "#6f7b90"
                }
            }
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 10
            rowSpacing: 8

            Caption { text: "ファイル名" }
            FieldBox {
                id: nameField
                objectName: "fileDialogName"
                Layout.fillWidth: true
                placeholderText: dialog.mode === "save" ? "名前、またはフォルダーからのパス" : "名前かパスを入力、または上の一覧から選ぶ"
                onAccepted: dialog.tryAccept()
                onTextEdited: dialog.message = ""
            }

            Caption { text: "種類" }
            ComboBox {
                id: filterBox
                objectName: "fileDialogFilter"
                Layout.fillWidth: true
                implicitHeight: 28
                font.pixelSize: 12
                model: dialog.nameFilters
                onActivated: index => folderModel.nameFilter = dialog.nameFilters[index]
                contentItem: Text {
                    leftPadding: 8
                    rightPadding: filterBox.indicator.width + 8
                    text: filterBox.displayText
                    font: filterBox.font
                    color: "#dce3ef"
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: 4
                    color: filterBox.down ? "#292d3a" : "#1b1e28"
                    border.color: filterBox.activeFocus ? "#8ee2cb" : "#394356"
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                objectName: "fileDialogMessage"
                Layout.fillWidth: true
                text: dialog.message
                font.pixelSize: 12
                color: "#f0a58f"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideMiddle
            }
            CanvasButton {
                objectName: "fileDialogAccept"
                accent: true
                text: dialog.acceptLabel
                Layout.preferredWidth: Math.max(88, implicitWidth)
                onClicked: dialog.tryAccept()
            }
            CanvasButton {
                objectName: "fileDialogCancel"
                text: "キャンセル"
                Layout.preferredWidth: Math.max(88, implicitWidth)
                onClicked: dialog.close()
            }
        }
    }

    // Asked before an existing file is replaced.
    Popup {
        id: overwrite
        objectName: "fileDialogOverwrite"
        property url target
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, parent ? parent.width - 60 : 440)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        padding: 18
        background: Rectangle {
            color: "#1f2535"
            border.color: "#4a5570"
            radius: 8
        }
        onOpened: keepButton.forceActiveFocus()
        onClosed: {
            if (dialog.visible)
                nameField.forceActiveFocus()
        }

        contentItem: ColumnLayout {
            spacing: 14
            Text {
                Layout.fillWidth: true
                text: "上書きの確認"
                font.pixelSize: 14
                font.bold: true
                color: "#e8eef8"
            }
            Text {
                objectName: "fileDialogOverwriteText"
                Layout.fillWidth: true
                text: "「" + folderModel.fileName(overwrite.target) + "」はすでにあります。置き換えますか？"
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: "#c8d3e6"
                textFormat: Text.PlainText
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                CanvasButton {
                    objectName: "fileDialogReplace"
                    accent: true
                    text: "置き換える"
                    onClicked: {
                        overwrite.close()
                        dialog.finish([overwrite.target])
                    }
                }
                CanvasButton {
                    id: keepButton
                    objectName: "fileDialogKeep"
                    text: "キャンセル"
                    onClicked: overwrite.close()
                }
            }
        }
    }
}

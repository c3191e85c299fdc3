import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The undo history of the current tab: the oldest kept state, the edits that can be undone and,
// in grey, the edits that redo would bring back. A tap on a row moves the document there.
Item {
    id: panel

    // The first row stands for the state before the oldest kept edit. Reading "cachedEntries"
    // rebuilds the list when entries move to or from the disk cache, so the marks stay current.
    readonly property var rows: {
        const cached = canvasDoc.historyCache ? canvasDoc.historyCache.cachedEntries : 0
        void cached
        return [{ "label": "保持している最初の状態", "done": true, "cached": false }].concat(canvasDoc.history)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: "#7d8aa1"
            font.pixelSize: 10
            text: "クリックした操作の直後まで戻ります。新しく編集すると、灰色の操作は消えます"
        }

        ListView {
            id: list
            objectName: "historyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 1
            model: panel.rows
            ScrollBar.vertical: ScrollBar {}

            onCountChanged: {
                if (count > 0)
                    positionViewAtIndex(Math.min(count - 1, canvasDoc.historyIndex), ListView.Contain)
            }

            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                readonly property bool current: index === canvasDoc.historyIndex
                readonly property bool undone: index > canvasDoc.historyIndex

                objectName: "historyRow" + index
                width: ListView.view.width
                height: 28
                radius: 5
                color: current ? "#26304a" : (hover.hovered ? "#1e2433" : "transparent")
                border.color: current ? "#6f86c4" : "transparent"

                Text {
                    objectName: "historyLabel"
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 8
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    font.italic: row.undone
                    color: row.undone ? "#5d6880" : "#dfe6f3"
                    text: row.modelData.label + (row.modelData.cached ? "  ·  ディスク" : "")
                    textFormat: Text.PlainText
                }

                HoverHandler { id: hover }
                TapHandler { onTapped: canvasDoc.jumpToHistory(row.index) }
            }
        }
    }
}

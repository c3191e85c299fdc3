import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tool box: two columns of tool buttons, the foreground and background swatches and two quick
// colour chips. A click on a tool makes it the view's tool; the host opens the colour dialog and
// swaps the colours when asked through the two signals.
Rectangle {
    id: root
    objectName: "toolbox"

    required property var view
    // The host's background colour; the back swatch shows it.
    property color secondColor: "white"

    signal colorRequested()
    signal swapRequested()

    // Display order; an entry without an id is a separator row across both columns.
    readonly property var tools: [
        { "id": "move", "icon": "✥", "tip": "移動 (V)" },
        { "id": "transform", "icon": "⤡", "tip": "自由変形 (Ctrl+T)\n角・辺で拡大縮小、外側で回転。Ctrl+角でゆがみ。上の帯で遠近法・ワープ。Enterで確定・Escで取り消し" },
        { "id": "rect-select", "icon": "⬚", "tip": "四角で選択 (M)" },
        { "id": "ellipse-select", "icon": "◯", "tip": "楕円で選択 (M)" },
        { "id": "lasso", "icon": "➰", "tip": "投げなわ (L)" },
        { "id": "wand", "icon": "✧", "tip": "自動選択：似た色を選択 (W)" },
        { "id": "crop", "icon": "⛶", "tip": "トリミング (C)\n枠をドラッグして、Enterで切り取る" },
        { },
        { "id": "brush", "icon": "🖌", "tip": "ブラシ (B)" },
        { "id": "eraser", "icon": "⌫", "tip": "消しゴム (E)" },
        { "id": "fill", "icon": "▣", "tip": "塗りつぶし (G)" },
        { "id": "eyedropper", "icon": "✎", "tip": "スポイト (I)" },
        { "id": "text", "icon": "T", "tip": "文字 (T)" },
        { "id": "pen", "icon": "✒", "tip": "ペン (P)\nクリックで角、ドラッグで曲線。最初の点で閉じる。Ctrl+ドラッグで点を動かす。上の帯で選択範囲・線・図形に" },
        { "id": "gradient", "icon": "◧", "tip": "グラデーション (Shift+G)\nドラッグで描画色から背景色へ。Shift で45°ずつ" },
        { "id": "clone", "icon": "⎘", "tip": "コピースタンプ (S)\nAlt+クリックでコピー元を指定してからドラッグ" },
        { "id": "heal", "icon": "✚", "tip": "修復ブラシ (Shift+S)\nAlt+クリックでコピー元を指定。周りの明るさ・色になじませて写す" },
        { "id": "dodge", "icon": "◌", "tip": "覆い焼き (O)\nなぞった所を明るく" },
        { "id": "burn", "icon": "●", "tip": "焼き込み (Shift+O)\nなぞった所を暗く" },
        { "id": "sponge", "icon": "◍", "tip": "スポンジ\n彩度を上げる・下げる" },
        { "id": "blur", "icon": "💧", "tip": "ぼかしブラシ\nなぞった所をぼかす" },
        { "id": "sharpen", "icon": "△", "tip": "シャープブラシ\nなぞった所をくっきり" },
        { "id": "smudge", "icon": "☝", "tip": "指先 (R)\n色を引きずってのばす" },
        { "id": "liquify", "icon": "〰", "tip": "ゆがみ (Shift+X)\n押す・縮小・膨張・渦・復元" },
        { },
        { "id": "ai", "icon": "✦", "tip": "AIで消す範囲を塗る (J)\nAlt+ドラッグで範囲を減らす" },
        { "id": "ai-lasso", "icon": "⬡", "tip": "AIで消す範囲を囲む (Shift+J)\n囲んだ内側を指定。Altで範囲を減らす" },
        { "id": "hand", "icon": "✋", "tip": "手のひら：表示を移動 (H / Space)" }
    ]

    // Rows of the grid: tool rows of two buttons and the separator rows between them.
    readonly property int toolRows: {
        let rows = 0
        let inRow = 0
        for (const entry of tools) {
            if (entry.id === undefined) {
                rows += inRow > 0 ? 1 : 0
                inRow = 0
            } else if (++inRow === 2) {
                ++rows
                inRow = 0
            }
        }
        return rows + (inRow > 0 ? 1 : 0)
    }
    readonly property int separatorRows: tools.filter(entry => entry.id === undefined).length
    // The buttons give up height before anything is cut off: 34 high where the column has room,
    // down to 24 in a short window; below that the column scrolls.
    readonly property int buttonHeight: {
        const rest = 8 + 3 * 3 + 48 + 14 + 10 + separatorRows * 8 + (toolRows + separatorRows - 1) * 3
        return Math.max(24, Math.min(34, Math.floor((height - rest) / Math.max(1, toolRows))))
    }

    color: "#151a25"

    Flickable {
        id: scroller
        objectName: "toolboxScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.y + column.height
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            y: 8
            width: scroller.width
            height: Math.max(scroller.height - 8, implicitHeight)
            spacing: 3

            GridLayout {
                objectName: "toolGrid"
                Layout.alignment: Qt.AlignHCenter
                columns: 2
                rowSpacing: 3
                columnSpacing: 3

                Repeater {
                    model: root.tools

                    delegate: Rectangle {
                        id: cell
                        required property var modelData
                        readonly property bool separator: modelData.id === undefined
                        readonly property string toolId: separator ? "" : modelData.id
                        readonly property bool current: !separator && root.view !== null && root.view.tool === toolId
                        readonly property bool ai: toolId === "ai"

                        objectName: separator ? "toolSeparator" : "tool_" + toolId
                        Layout.columnSpan: separator ? 2 : 1
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: separator ? 74 : 36
                        Layout.preferredHeight: separator ? 8 : root.buttonHeight
                        radius: separator ? 0 : 7
                        color: separator ? "transparent"
                                         : current ? (ai ? "#3a2c4d" : "#2a3a3a")
                                                   : (pointer.containsMouse ? "#222838" : "transparent")
                        border.width: current ? 1 : 0
                        border.color: ai ? "#b6a6ff" : "#8ee2cb"

                        Rectangle {
                            visible: cell.separator
                            anchors.centerIn: parent
                            width: 60
                            height: 1
                            color: "#2b3243"
                        }

                        Text {
                            visible: !cell.separator
                            anchors.centerIn: parent
                            text: cell.separator ? "" : cell.modelData.icon
                            textFormat: Text.PlainText
                            font.pixelSize: cell.toolId === "text" ? 17 : 16
                            font.bold: cell.toolId === "text"
                            color: cell.current ? "#f1f5fb" : "#aab6ca"
                        }

                        MouseArea {
                            id: pointer
                            anchors.fill: parent
                            enabled: !cell.separator
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.view.tool = cell.toolId
                        }

                        ToolTip.visible: !cell.separator && pointer.containsMouse
                        ToolTip.delay: 500
                        ToolTip.text: cell.separator ? "" : cell.modelData.tip
                    }
                }
            }

            Item {
                Layout.fillHeight: true
            }

            // Background swatch behind, foreground swatch in front, the swap glyph at the top right.
            Item {
                objectName: "swatches"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 44
                Layout.preferredHeight: 48

                Rectangle {
                    objectName: "secondColor"
                    x: 14
                    y: 16
                    width: 26
                    height: 26
                    radius: 4
                    color: root.secondColor
                    border.color: "#5a6478"
                }

                Rectangle {
                    objectName: "primaryColor"
                    x: 2
                    y: 4
                    width: 26
                    height: 26
                    radius: 4
                    color: root.view ? root.view.color : "black"
                    border.color: "#dfe6f3"
                    border.width: 1.5

                    MouseArea {
                        id: primaryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.colorRequested()
                    }

                    ToolTip.visible: primaryArea.containsMouse
                    ToolTip.delay: 500
                    ToolTip.text: "描画色を選ぶ"
                }

                Text {
                    objectName: "swapColors"
                    x: 30
                    y: 0
                    text: "⇄"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: "#8a97ad"

                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.swapRequested()
                    }
                }
            }

            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 10
                spacing: 3

                Repeater {
                    model: ["#000000", "#ffffff"]

                    delegate: Rectangle {
                        id: chip
                        required property string modelData
                        objectName: "chip_" + modelData
                        width: 14
                        height: 14
                        radius: 3
                        color: modelData
                        border.color: "#5a6478"

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.view.color = chip.modelData
                        }
                    }
                }
            }
        }
    }
}

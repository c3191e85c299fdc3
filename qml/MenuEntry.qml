import QtQuick
import QtQuick.Controls

// A menu entry of the window's menus and the panels' menus: its text, the current key of its
// command at the right, a check mark and a submenu arrow. A disabled entry is drawn faded and
// takes no highlight, so that it never looks like one that can be chosen.
MenuItem {
    id: entry
    property string keyName: ""
    readonly property string keyText: keyName === "" ? ""
                                      : (canvasDoc.preferences.revision >= 0
                                         ? canvasDoc.preferences.shortcut(keyName) : keyName)
    // Entry texts can hold names from users and files: never read as markup.
    readonly property color textColor: enabled ? "#dce3ef" : "#566074"

    implicitHeight: 28
    implicitWidth: leftPadding + entryLabel.implicitWidth + (keyText !== "" ? keyLabel.implicitWidth + 28 : 0)
                   + rightPadding + (subMenu ? 14 : 0)
    leftPadding: 28
    rightPadding: 14
    font.pixelSize: 12
    contentItem: Item {
        Text {
            id: entryLabel
            objectName: "entryLabel"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.rightMargin: entry.keyText !== "" ? keyLabel.implicitWidth + 28 : 0
            anchors.verticalCenter: parent.verticalCenter
            text: entry.text
            font: entry.font
            color: entry.textColor
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
        Text {
            id: keyLabel
            anchors.right: parent.right
            anchors.rightMargin: entry.subMenu ? 14 : 0
            anchors.verticalCenter: parent.verticalCenter
            text: entry.keyText
            font.pixelSize: 11
            color: entry.enabled ? "#8391a8" : "#485165"
            textFormat: Text.PlainText
        }
    }
    indicator: Text {
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        visible: entry.checkable && entry.checked
        text: "✓"
        font.pixelSize: 12
        color: entry.enabled ? "#8ee2cb" : "#566074"
    }
    arrow: Text {
        x: entry.width - width - 10
        anchors.verticalCenter: parent.verticalCenter
        visible: entry.subMenu !== null
        text: "›"
        font.pixelSize: 14
        color: entry.enabled ? "#8391a8" : "#485165"
    }
    background: Rectangle {
        implicitWidth: 220
        radius: 4
        color: entry.highlighted && entry.enabled ? "#28324a" : "transparent"
    }
}

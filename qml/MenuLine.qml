import QtQuick
import QtQuick.Controls

// The line between groups of menu entries.
MenuSeparator {
    topPadding: 4
    bottomPadding: 4
    contentItem: Rectangle {
        implicitHeight: 1
        color: "#2c3446"
    }
}

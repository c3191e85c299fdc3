import QtQuick
import QtQuick.Controls

// A menu of the window or of a panel: entries drawn by MenuEntry, as wide as the widest entry
// with its key, never wider than the window, and kept inside the window's edges.
Menu {
    id: appMenu
    delegate: MenuEntry {}
    width: {
        let widest = 220
        for (let i = 0; i < appMenu.count; ++i) {
            const item = appMenu.itemAt(i)
            if (item)
                widest = Math.max(widest, item.implicitWidth)
        }
        const overlay = appMenu.Overlay.overlay
        const room = overlay ? overlay.width - 2 * appMenu.margins : Number.MAX_VALUE
        return Math.min(widest + leftPadding + rightPadding, Math.max(220, room))
    }
    margins: 6
    topPadding: 6
    bottomPadding: 6
    leftPadding: 4
    rightPadding: 4
    background: Rectangle {
        implicitWidth: 240
        color: "#1a1f2c"
        border.color: "#343d52"
        radius: 6
    }
}

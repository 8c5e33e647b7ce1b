import QtQuick
import QtQuick.Controls.Material
import Tolvana

// A button in the accent colour with white text, drawn by itself so it looks the same with every
// renderer. The label is shown as written; its accessible name is the label.
Button {
    id: button
    property real radius: 4

    font.capitalization: Font.MixedCase
    Material.foreground: "white"
    Accessible.name: text

    background: Rectangle {
        implicitHeight: 40
        radius: button.radius
        color: "#53677D"
        border.color: button.visualFocus ? (Theme.dark ? "white" : "#263238") : "transparent"
        border.width: 2
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: button.down ? 0.2 : (button.hovered ? 0.08 : 0)
        }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}

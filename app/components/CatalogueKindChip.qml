import QtQuick
import QtQuick.Controls.Material

// "Buy" on green or "Sell" on red, in white.
Rectangle {
    id: chip
    property string kind
    property color kindColor

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8
    radius: 4
    color: kindColor

    Label {
        id: label
        anchors.centerIn: parent
        text: chip.kind
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 13
        font.weight: Font.Medium
    }
}

import QtQuick
import QtQuick.Controls.Material
import Tolvana

// The transient message bar: one message at a time, for as long as it was asked for. A tap on it
// dismisses it at once (so does Escape for a message that leads on; the root handles that).
Rectangle {
    id: bar
    objectName: "messageBar"
    height: visible ? label.implicitHeight + 28 : 0
    visible: Messenger.showing
    color: Messenger.lastColor.valid ? Messenger.lastColor : "#323232"

    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text
    Accessible.onPressAction: Messenger.dismiss()

    Label {
        id: label
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 14
        text: Messenger.lastText
    }

    TapHandler {
        onTapped: Messenger.dismiss()
    }
}

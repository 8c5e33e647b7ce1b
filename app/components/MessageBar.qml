import QtQuick
import QtQuick.Controls.Material
import Tolvana

// The transient message bar: one message at a time, for as long as it was asked for.
Rectangle {
    id: bar
    objectName: "messageBar"
    height: visible ? label.implicitHeight + 28 : 0
    visible: false
    color: Messenger.lastColor.valid ? Messenger.lastColor : "#323232"

    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    Label {
        id: label
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        wrapMode: Text.Wrap
        color: "white"
        font.pixelSize: 14
        text: Messenger.lastText
    }

    Timer {
        id: timer
        onTriggered: bar.visible = false
    }

    Connections {
        target: Messenger
        function onMessageRequested(text, duration, color) {
            bar.visible = true
            timer.interval = duration
            timer.restart()
        }
    }
}

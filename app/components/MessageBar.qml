import QtQuick
import QtQuick.Controls.Material
import Tolvana

// The transient message bar: one message at a time, for as long as it was asked for. A tap on it
// dismisses it at once (so does Escape for a message that leads on; the root handles that).
// Without a colour of its own it follows the theme: dark in the light theme, light in the dark
// one, so it stands out from the screen behind it. Hidden, it holds no text: the accessibility
// tree reads nothing stale from it.
Rectangle {
    id: bar
    objectName: "messageBar"
    readonly property bool ownColour: Messenger.lastColor.valid
    readonly property string shownText: Messenger.showing ? Messenger.lastText : ""
    height: visible ? label.implicitHeight + 28 : 0
    visible: Messenger.showing
    color: ownColour ? Messenger.lastColor : (Theme.dark ? "#E0E0E0" : "#323232")

    Accessible.role: Accessible.AlertMessage
    Accessible.name: shownText
    Accessible.ignored: !visible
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
        color: bar.ownColour || !Theme.dark ? "white" : "#212121"
        font.pixelSize: 14
        text: bar.shownText
    }

    TapHandler {
        onTapped: Messenger.dismiss()
    }
}

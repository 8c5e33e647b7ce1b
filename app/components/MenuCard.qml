import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A menu card: icon (40 by 40) and label; a tap anywhere on it, or Enter/Space with focus, acts.
ItemDelegate {
    id: card
    property url iconSource
    property string label

    Accessible.name: label
    Accessible.role: Accessible.Button
    padding: 12
    focusPolicy: Qt.StrongFocus

    background: Rectangle {
        radius: 6
        color: card.Material.theme === Material.Dark ? "#424242" : "white"
        border.color: card.activeFocus ? "#53677D" : (card.Material.theme === Material.Dark ? "#555" : "#e0e0e0")
        border.width: card.activeFocus ? 2 : 1
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "#53677D"
            opacity: card.down ? 0.15 : (card.hovered ? 0.06 : 0)
        }
    }

    contentItem: ColumnLayout {
        spacing: 8
        Image {
            source: card.iconSource
            sourceSize.width: 40
            sourceSize.height: 40
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: card.label
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}

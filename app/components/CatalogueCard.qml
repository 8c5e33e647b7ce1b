import QtQuick
import QtQuick.Controls.Material

// A raised card whose whole surface reacts to a tap (pointer, Enter or Space with focus). The
// shadow is drawn as a plain offset surface so it shows with every renderer.
ItemDelegate {
    id: card

    property real radius: 12
    property int elevation: 2

    padding: 12
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: card.elevation / 2
            anchors.bottomMargin: -card.elevation
            anchors.leftMargin: -card.elevation / 4
            anchors.rightMargin: -card.elevation / 4
            radius: card.radius
            color: "black"
            opacity: 0.12
        }
        Rectangle {
            anchors.fill: parent
            radius: card.radius
            color: card.Material.theme === Material.Dark ? "#424242" : "white"
            border.color: card.visualFocus || card.activeFocus ? "#53677D" : "transparent"
            border.width: 2
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: "#53677D"
                opacity: card.down ? 0.16 : (card.hovered ? 0.06 : 0)
            }
        }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}

import QtQuick
import QtQuick.Controls.Material

// The listing's details card: top-left corner curved with radius 25, top-right with radius 50,
// lower corners square, on a strong shadow. Each half is a clipped rounded rectangle taller than
// the card, so only its top corner shows.
Item {
    id: card
    default property alias content: body.data
    readonly property color surface: Material.theme === Material.Dark ? "#424242" : "white"

    Repeater {
        // Shadow first, then the surface.
        model: [ { dy: -6, color: "black", opacity: 0.22 }, { dy: -3, color: "black", opacity: 0.18 },
                 { dy: 0, color: card.surface, opacity: 1 } ]
        Item {
            id: layer
            required property var modelData
            anchors.fill: parent
            anchors.topMargin: modelData.dy
            opacity: modelData.opacity
            Item {
                width: parent.width / 2
                height: parent.height
                clip: true
                Rectangle {
                    width: layer.width
                    height: parent.height + 100
                    radius: 25
                    color: layer.modelData.color
                }
            }
            Item {
                x: parent.width / 2
                width: parent.width - x
                height: parent.height
                clip: true
                Rectangle {
                    x: -layer.width / 2
                    width: layer.width
                    height: parent.height + 100
                    radius: 50
                    color: layer.modelData.color
                }
            }
        }
    }

    Item {
        id: body
        anchors.fill: parent
    }
}

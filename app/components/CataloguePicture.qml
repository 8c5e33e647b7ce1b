import QtQuick

// A network picture (or the application's own asset). One that cannot be loaded leaves a neutral
// block, so the card around it still works.
Item {
    id: root
    property url source
    property int fillMode: Image.PreserveAspectFit
    readonly property alias status: image.status

    Image {
        id: image
        anchors.fill: parent
        source: root.source
        fillMode: root.fillMode
        asynchronous: true
        cache: true
        sourceSize.width: Math.max(1, Math.ceil(root.width * 2))
    }
    Rectangle {
        objectName: "picturePlaceholder"
        anchors.fill: parent
        radius: 6
        color: "#cfd8dc"
        visible: image.status === Image.Error || root.source.toString() === ""
    }
}

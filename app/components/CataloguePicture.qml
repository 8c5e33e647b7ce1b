import QtQuick
import Tolvana

// A network picture (or the application's own asset). Where there is nothing to load (no picture,
// or an address the App does not load from) or the picture cannot be loaded, the placeholder
// picture shows in its place, so the card around it still reads as a picture and still works.
Item {
    id: root
    property url source
    property url placeholder: Theme.logoAsset
    property int fillMode: Image.PreserveAspectFit
    readonly property alias status: image.status
    readonly property bool showsPlaceholder: String(root.source) === "" || image.status === Image.Error

    Image {
        id: image
        anchors.fill: parent
        visible: !root.showsPlaceholder
        source: root.source
        fillMode: root.fillMode
        asynchronous: true
        cache: true
        sourceSize.width: Math.max(1, Math.ceil(root.width * 2))
    }
    Image {
        objectName: "picturePlaceholder"
        anchors.fill: parent
        visible: root.showsPlaceholder
        source: visible ? root.placeholder : ""
        fillMode: root.fillMode
        cache: true
        sourceSize.width: Math.max(1, Math.ceil(root.width * 2))
    }
}

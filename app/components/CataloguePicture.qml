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
    // Where a picture narrower than its place stands in it.
    property int horizontalAlignment: Image.AlignHCenter
    readonly property alias status: image.status
    // A network picture comes through the session's client and its disk cache; an address the App
    // does not load from gives nothing to load.
    readonly property url loadedSource: Shell.pictureSource(root.source)
    readonly property bool showsPlaceholder: String(root.loadedSource) === "" || image.status === Image.Error

    Image {
        id: image
        anchors.fill: parent
        visible: !root.showsPlaceholder
        source: root.loadedSource
        fillMode: root.fillMode
        horizontalAlignment: root.horizontalAlignment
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
        horizontalAlignment: root.horizontalAlignment
        cache: true
        sourceSize.width: Math.max(1, Math.ceil(root.width * 2))
    }
}

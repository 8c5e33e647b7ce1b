import QtQuick
import QtQuick.Controls.Material
import Tolvana

// A listing's pictures: the one chosen large (the display size), the thumbnails under it when
// there are several. Left/Right and clicks on a thumbnail choose; Enter or a click on the large
// picture opens it over the whole window, where Left/Right go on and Escape closes. A listing
// without pictures of its own shows its cover (or the placeholder) as before.
Item {
    id: root

    // {url, thumb} for each picture, in the listing's order.
    property var pictures: []
    property url cover
    property url placeholder
    // The large picture's height; the strip adds its own under it.
    property real pictureHeight: 250
    readonly property int count: pictures ? pictures.length : 0
    readonly property bool hasStrip: count > 1
    property alias current: thumbs.currentIndex
    readonly property bool viewerOpen: viewer.visible

    implicitHeight: pictureHeight + (hasStrip ? thumbs.height + 6 : 0)
    activeFocusOnTab: count > 0
    Accessible.role: Accessible.Graphic
    Accessible.name: count > 0 ? "Picture " + (current + 1) + " of " + count : ""
    Accessible.description: count > 1 ? "Left and Right choose a picture, Enter shows it large" : ""

    function step(by) {
        if (count > 0)
            current = Math.max(0, Math.min(count - 1, current + by))
    }
    function openViewer() {
        if (count > 0)
            viewer.open()
    }
    function closeViewer() { viewer.close() }

    onPicturesChanged: if (current >= count) current = count > 0 ? 0 : -1

    Keys.onLeftPressed: step(-1)
    Keys.onRightPressed: step(1)
    Keys.onReturnPressed: openViewer()
    Keys.onEnterPressed: openViewer()

    CataloguePicture {
        objectName: "productCover"
        anchors.left: parent.left
        anchors.right: parent.right
        height: root.pictureHeight
        fillMode: root.count > 0 ? Image.PreserveAspectFit : Image.Stretch
        placeholder: root.placeholder
        source: root.count > 0 && root.current >= 0 ? root.pictures[root.current].url : root.cover
        TapHandler {
            enabled: root.count > 0
            onTapped: {
                root.forceActiveFocus(Qt.MouseFocusReason)
                root.openViewer()
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: root.activeFocus
        color: "transparent"
        border.width: 2
        border.color: Material.accent
    }

    ListView {
        id: thumbs
        objectName: "galleryThumbnails"
        visible: root.hasStrip
        y: root.pictureHeight + 6
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        height: 56
        orientation: ListView.Horizontal
        spacing: 6
        clip: true
        model: root.pictures
        currentIndex: root.count > 0 ? 0 : -1
        // The gallery itself takes the keyboard; the strip follows it.
        activeFocusOnTab: false
        Accessible.ignored: true

        delegate: Item {
            id: thumb
            required property int index
            required property var modelData
            objectName: "galleryThumb" + index
            width: 72
            height: ListView.view.height
            Accessible.ignored: true
            CataloguePicture {
                anchors.fill: parent
                anchors.margins: 2
                source: thumb.modelData.thumb
                fillMode: Image.PreserveAspectCrop
            }
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: thumb.ListView.isCurrentItem ? 2 : 0
                border.color: Material.accent
            }
            TapHandler {
                onTapped: thumb.ListView.view.currentIndex = thumb.index
            }
        }
    }

    // The chosen picture over the whole window.
    Popup {
        id: viewer
        objectName: "pictureViewer"
        parent: root.Window.window ? root.Window.window.contentItem : root
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        modal: true
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        // Qt 6.4 reads a popup without a name: the item it shows in carries it.
        Component.onCompleted: contentItem.parent.Accessible.name = Qt.binding(() => root.Accessible.name)
        background: Rectangle { color: "#F0000000" }
        onClosed: root.forceActiveFocus(Qt.OtherFocusReason)

        contentItem: FocusScope {
            focus: true
            Keys.onLeftPressed: root.step(-1)
            Keys.onRightPressed: root.step(1)
            Keys.onEscapePressed: viewer.close()
            CataloguePicture {
                objectName: "viewerPicture"
                anchors.fill: parent
                anchors.margins: 24
                placeholder: root.placeholder
                source: root.count > 0 && root.current >= 0 ? root.pictures[root.current].url : ""
            }
            Label {
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottomMargin: 8
                text: root.Accessible.name
                color: "white"
                Accessible.ignored: true
            }
            ToolButton {
                objectName: "closeViewerButton"
                anchors.top: parent.top
                anchors.right: parent.right
                text: "\u00D7"
                font.pixelSize: 24
                Material.foreground: "white"
                Accessible.name: "Close"
                onClicked: viewer.close()
            }
        }
    }
}

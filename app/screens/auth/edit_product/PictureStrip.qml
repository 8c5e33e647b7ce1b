import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// The listing's pictures as a strip of thumbnails, in their order, uploads behind them with
// their progress. Pictures dropped onto it or pasted into it (Ctrl+V) are added. With the
// keyboard: Left/Right go from picture to picture, Ctrl+Left/Right move the picture, Delete
// removes it (or cancels its upload). With the mouse: drag a picture to its new place.
Pane {
    id: root
    property EditProductScreenState editor
    readonly property alias list: list
    padding: 4

    background: Rectangle {
        radius: 4
        color: drop.containsDrag ? Qt.rgba(0.33, 0.40, 0.49, 0.15) : "transparent"
        border.width: list.activeFocus ? 2 : 1
        border.color: list.activeFocus ? Material.accent : Qt.rgba(0.5, 0.5, 0.5, 0.5)
    }

    DropArea {
        id: drop
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: drop => {
            if (!drop.hasUrls)
                return
            root.editor.addPictures(drop.urls)
            drop.acceptProposedAction()
        }
    }

    Label {
        anchors.centerIn: parent
        visible: list.count === 0
        text: "No pictures yet. Add them, drop them here or paste one."
        textFormat: Text.PlainText
        opacity: 0.7
        Accessible.name: text
    }

    PictureStripView {
        id: list
        editor: root.editor
        objectName: "pictureStrip"
        anchors.fill: parent
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        model: root.editor ? editor.pictures : null
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: true
        currentIndex: count > 0 ? 0 : -1
        Accessible.role: Accessible.List
        Accessible.name: "Pictures"
        Keys.onPressed: event => {
            if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_Left) {
                moveCurrent(-1)
                event.accepted = true
            } else if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_Right) {
                moveCurrent(1)
                event.accepted = true
            } else if (event.key === Qt.Key_Delete && currentIndex >= 0) {
                const row = currentIndex
                editor.removePicture(row)
                event.accepted = true
            } else if (event.matches(StandardKey.Paste)) {
                editor.pastePicture()
                event.accepted = true
            }
        }

        delegate: ItemDelegate {
            id: thumb
            required property int index
            required property url thumb
            required property bool uploading
            required property real progress
            required property string label
            readonly property PictureStripView strip: ListView.view as PictureStripView
            objectName: "picture" + index
            width: 104
            height: ListView.view.height
            padding: 0
            focusPolicy: Qt.NoFocus
            highlighted: ListView.isCurrentItem
            Accessible.role: Accessible.ListItem
            Accessible.name: label
            Accessible.selected: ListView.isCurrentItem
            onClicked: {
                thumb.strip.currentIndex = index
                thumb.strip.forceActiveFocus(Qt.MouseFocusReason)
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 3
                color: "transparent"
                border.width: thumb.ListView.isCurrentItem || thumb.strip.dragTo === thumb.index ? 2 : 0
                border.color: Material.accent
                z: 2
            }

            CataloguePicture {
                anchors.fill: parent
                anchors.margins: 4
                source: thumb.thumb
                fillMode: Image.PreserveAspectCrop
                opacity: thumb.uploading ? 0.5 : 1
            }

            ProgressBar {
                visible: thumb.uploading
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 8
                value: thumb.progress
                Accessible.ignored: true
            }

            ToolButton {
                objectName: "removePicture" + thumb.index
                anchors.top: parent.top
                anchors.right: parent.right
                width: 32
                height: 32
                text: "\u00D7"
                font.pixelSize: 18
                focusPolicy: Qt.NoFocus
                Accessible.name: (thumb.uploading ? "Cancel " : "Remove ") + thumb.label
                ToolTip.visible: hovered
                ToolTip.text: thumb.uploading ? "Cancel upload" : "Remove picture"
                onClicked: thumb.strip.editor.removePicture(thumb.index)
            }

            // Dragging a picture onto another puts it in that one's place.
            MouseArea {
                anchors.fill: parent
                anchors.rightMargin: 32
                enabled: !thumb.uploading
                preventStealing: true
                onPressed: mouse => {
                    thumb.strip.dragFrom = thumb.index
                    thumb.strip.dragTo = thumb.index
                    thumb.strip.currentIndex = thumb.index
                    thumb.strip.forceActiveFocus(Qt.MouseFocusReason)
                }
                onPositionChanged: mouse => {
                    const p = mapToItem(thumb.strip.contentItem, mouse.x, mouse.y)
                    const at = thumb.strip.indexAt(p.x, thumb.strip.height / 2)
                    if (at >= 0 && at < thumb.strip.editor.pictures.storedCount)
                        thumb.strip.dragTo = at
                }
                onReleased: {
                    const from = thumb.strip.dragFrom
                    const to = thumb.strip.dragTo
                    thumb.strip.dragFrom = -1
                    thumb.strip.dragTo = -1
                    if (from >= 0 && to >= 0 && from !== to) {
                        thumb.strip.editor.movePicture(from, to)
                        thumb.strip.currentIndex = to
                    }
                }
                onCanceled: {
                    thumb.strip.dragFrom = -1
                    thumb.strip.dragTo = -1
                }
            }
        }
    }
}

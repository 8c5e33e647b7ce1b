import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// One entry of the user's listings or bought contacts. A plain tap does nothing on purpose: a long
// press, the trailing icon button or Enter on the focused entry acts (`activated`).
ItemDelegate {
    id: entry

    property string title
    // The kind label after the title ("Sell"/"Buy"), when the entry has one.
    property string kind
    property color kindColor: "black"
    // "currency price" line, when the entry has one.
    property bool showPrice: false
    property string currency
    property string price
    property string subtitle
    // The approval badge, when the entry has one.
    property string badge
    property color badgeColor: "transparent"
    property color badgeTextColor: "black"
    property url iconSource
    property string iconName
    property bool showDivider: false
    // An "Edit" button before the icon button, when the entry can be edited.
    property bool editable: false
    signal activated()
    signal editRequested()

    padding: 5
    leftPadding: 16
    rightPadding: 8
    Accessible.name: title
    Accessible.role: Accessible.ListItem
    Accessible.description: {
        let parts = ""
        for (const t of [entry.kind, entry.subtitle, entry.badge]) {
            if (t !== "")
                parts += (parts === "" ? "" : ", ") + t
        }
        return parts
    }

    onPressAndHold: activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()

    contentItem: RowLayout {
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 4

            RowLayout {
                spacing: 7
                Layout.fillWidth: true
                Label {
                    objectName: "entryTitle"
                    text: entry.title
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    elide: Text.ElideRight
                    Layout.maximumWidth: entry.availableWidth - 80
                }
                Label {
                    objectName: "entryKind"
                    visible: entry.kind !== ""
                    text: entry.kind
                    textFormat: Text.PlainText
                    color: entry.kindColor
                    font.pixelSize: 14
                }
                Item { Layout.fillWidth: true }
            }

            RowLayout {
                visible: entry.showPrice
                spacing: 5
                Label {
                    text: entry.currency
                    textFormat: Text.PlainText
                    opacity: 0.75
                }
                Label {
                    text: entry.price
                    textFormat: Text.PlainText
                    opacity: 0.75
                }
            }

            Label {
                objectName: "entrySubtitle"
                visible: entry.subtitle !== ""
                text: entry.subtitle
                textFormat: Text.PlainText
                opacity: 0.75
                Layout.fillWidth: true
                elide: Text.ElideRight
            }

            // A small card: drawn by hand so that it shows with every renderer.
            Pane {
                objectName: "entryBadge"
                visible: entry.badge !== ""
                padding: 3
                background: Item {
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: 1
                        anchors.leftMargin: 1
                        anchors.bottomMargin: -1
                        anchors.rightMargin: -1
                        radius: 2
                        color: "#33000000"
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 2
                        color: entry.badgeColor
                    }
                }
                Label {
                    objectName: "entryBadgeText"
                    text: entry.badge
                    textFormat: Text.PlainText
                    color: entry.badgeTextColor
                    font.pixelSize: 12
                }
            }
        }

        ToolButton {
            objectName: "entryEdit"
            visible: entry.editable
            icon.source: "qrc:/Tolvana/assets/icons/ui/edit.png"
            icon.width: 22
            icon.height: 22
            // Which listing it edits, for whoever does not see the row it stands in.
            Accessible.name: "Edit " + entry.title
            ToolTip.visible: hovered
            ToolTip.text: "Edit"
            onClicked: entry.editRequested()
        }

        ToolButton {
            objectName: "entryIcon"
            // An entry with nothing to open has no button (and no nameless stop for Tab).
            visible: String(entry.iconSource) !== ""
            icon.source: entry.iconSource
            icon.width: 22
            icon.height: 22
            Accessible.name: entry.iconName
            ToolTip.visible: hovered
            ToolTip.text: entry.iconName
            onClicked: entry.activated()
        }
    }

    Rectangle {
        visible: entry.showDivider
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: "black"
    }
}

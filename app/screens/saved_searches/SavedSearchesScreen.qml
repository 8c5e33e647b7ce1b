import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// The user's saved searches: each with its filters in words and a badge of new listings; open,
// rename, change the alert, delete.
TolvanaPage {
    id: page
    objectName: "savedSearchesScreen"
    title: "Saved searches"
    screenState: saved

    SavedSearchesScreenState {
        id: saved
        routeId: page.routeId
    }

    function refreshTitle() { Shell.setPageTitle(page.title, page) }
    function askRename(row: int, name: string) {
        renameDialog.row = row
        renameField.text = name
        renameDialog.open()
        renameField.forceActiveFocus()
    }
    Component.onCompleted: refreshTitle()
    onVisibleChanged: if (visible) refreshTitle()

    RemoteListView {
        anchors.fill: parent
        listModel: saved.searches
        waitingText: "Loading..."
        emptyContent: Label {
            text: "No saved searches yet. Search, then choose Save search."
            wrapMode: Text.Wrap
        }

        ListView {
            id: list
            objectName: "savedSearchList"
            anchors.fill: parent
            anchors.margins: 12
            model: saved.searches
            spacing: 8
            clip: true
            keyNavigationEnabled: true
            ScrollBar.vertical: ScrollBar {}

            delegate: Pane {
                id: entry
                required property int index
                required property string name
                required property string filters
                required property int newCount
                required property int alertIndex
                width: ListView.view.width
                objectName: "savedSearch" + index
                Material.elevation: 1
                Accessible.role: Accessible.ListItem
                Accessible.name: name + ", " + filters + (newCount > 0 ? ", " + newCount + " new" : "")

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: entry.name
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "newBadge"
                            visible: entry.newCount > 0
                            text: entry.newCount + " new"
                            color: "white"
                            padding: 4
                            leftPadding: 8
                            rightPadding: 8
                            background: Rectangle { radius: height / 2; color: "#53677D" }
                        }
                    }
                    Label {
                        text: entry.filters
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        opacity: 0.8
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 6
                        Button {
                            text: "Open"
                            highlighted: true
                            Accessible.name: text
                            onClicked: saved.open(entry.index) // qmllint disable unqualified
                        }
                        Button {
                            text: "Rename"
                            flat: true
                            Accessible.name: text
                            onClicked: page.askRename(entry.index, entry.name) // qmllint disable unqualified
                        }
                        ComboBox {
                            objectName: "alertChoice"
                            model: saved.alertChoices // qmllint disable unqualified
                            currentIndex: entry.alertIndex
                            Accessible.name: "Alert: " + displayText
                            Layout.preferredWidth: 240
                            onActivated: index => saved.setAlert(entry.index, index) // qmllint disable unqualified
                        }
                        Button {
                            text: "Delete"
                            flat: true
                            Accessible.name: text
                            onClicked: saved.remove(entry.index) // qmllint disable unqualified
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: renameDialog
        property int row: -1
        objectName: "renameDialog"
        title: "Rename"
        modal: true
        anchors.centerIn: parent
        standardButtons: Dialog.Ok | Dialog.Cancel
        onAccepted: saved.rename(row, renameField.text)
        TextField {
            id: renameField
            width: 280
            Accessible.name: "Name"
            placeholderText: "Name"
            onAccepted: renameDialog.accept()
        }
    }
}

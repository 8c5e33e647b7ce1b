import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

// The watched listings; one that closed or expired says so.
TolvanaPage {
    id: page
    objectName: "watchListScreen"
    title: "Watch list"
    screenState: watched

    WatchListScreenState {
        id: watched
        routeId: page.routeId
    }

    function refreshTitle() { Shell.setPageTitle(page.title, page) }
    Component.onCompleted: refreshTitle()
    onVisibleChanged: if (visible) refreshTitle()

    RemoteListView {
        anchors.fill: parent
        listModel: watched.listings
        waitingText: "Loading..."
        emptyContent: Label {
            text: "No watched listings. Choose Watch on a listing to keep it here."
            wrapMode: Text.Wrap
        }

        EntryListView {
            id: list
            objectName: "entries"
            anchors.fill: parent
            model: watched.listings
            clip: true
            keyNavigationEnabled: true
            ScrollBar.vertical: ScrollBar {}
            onEntryActivated: index => watched.activate(index)

            delegate: AccountsListEntry {
                required property var model
                required property int index
                width: ListView.view.width
                objectName: "entry" + index
                title: model.name
                subtitle: model.subtitle
                iconSource: "qrc:/Tolvana/assets/icons/ui/eye.png"
                iconName: "View product"
                showDivider: index < ListView.view.count - 1
                onActivated: (ListView.view as EntryListView).entryActivated(index)
            }
        }
    }
}

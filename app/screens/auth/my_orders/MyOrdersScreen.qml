import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "myOrdersScreen"
    title: "My Orders"
    screenState: myOrders

    MyOrdersScreenState {
        id: myOrders
        routeId: page.routeId
    }

    RemoteListView {
        anchors.fill: parent
        listModel: myOrders.purchases
        waitingText: "Loading..."
        emptyContent: ColumnLayout {
            spacing: 20
            Label {
                text: "You have no previous order."
                Layout.alignment: Qt.AlignHCenter
            }
            RoundButton {
                objectName: "browseCategoriesButton"
                text: "Browse categories"
                font.capitalization: Font.MixedCase
                radius: 30
                padding: 14
                highlighted: true
                Material.accent: "#53677D"
                Layout.alignment: Qt.AlignHCenter
                Accessible.name: text
                onClicked: Router.push(Router.categoriesRoute)
            }
        }

        EntryListView {
            id: list
            objectName: "entries"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: DesktopLayout.columnWidth(parent.width, DesktopLayout.readableWidth)
            model: myOrders.purchases
            clip: true
            keyNavigationEnabled: true
            ScrollBar.vertical: ScrollBar {}
            onEntryActivated: index => myOrders.activate(index)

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

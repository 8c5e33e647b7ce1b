import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Tolvana

TolvanaPage {
    id: page
    objectName: "myProductsScreen"
    title: "My Products"
    screenState: myProducts

    MyProductsScreenState {
        id: myProducts
        routeId: page.routeId
    }

    RemoteListView {
        anchors.fill: parent
        listModel: myProducts.purchases
        waitingText: "Loading..."
        emptyContent: ColumnLayout {
            spacing: 20
            Label {
                text: "You have no published products."
                Layout.alignment: Qt.AlignHCenter
            }
            RoundButton {
                objectName: "publishNowButton"
                text: "Publish now"
                font.capitalization: Font.MixedCase
                radius: 30
                padding: 14
                highlighted: true
                Material.accent: "#53677D"
                Layout.alignment: Qt.AlignHCenter
                Accessible.name: text
                onClicked: Router.push(Router.newListingRoute)
            }
        }

        EntryListView {
            id: list
            objectName: "entries"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: DesktopLayout.columnWidth(parent.width, DesktopLayout.readableWidth)
            model: myProducts.purchases
            clip: true
            keyNavigationEnabled: true
            ScrollBar.vertical: ScrollBar {}
            onEntryActivated: index => myProducts.activate(index)
            onEntryEditRequested: index => myProducts.edit(index)

            delegate: AccountsListEntry {
                required property var model
                required property int index
                width: ListView.view.width
                objectName: "entry" + index
                title: model.name
                kind: model.kind
                kindColor: model.kindColor
                showPrice: true
                currency: model.currency
                price: model.price
                // Closed and expired listings wait for nothing: they say what they are.
                readonly property bool ended: model.closed || model.expired
                badge: model.rejected ? "Rejected" : model.closed ? "Closed" : model.expired ? "Expired"
                     : model.published ? "Published" : "Waiting approval"
                badgeColor: model.rejected ? "#E53935" : ended ? "#9E9E9E"
                          : model.published ? "#B3EEFF41" : "#B3FFEB3B"
                badgeTextColor: model.rejected || ended ? "white" : "black"
                iconSource: model.published ? "qrc:/Tolvana/assets/icons/ui/eye.png"
                                            : "qrc:/Tolvana/assets/icons/accounts/not_allowed.png"
                iconName: model.rejected ? "Why it was rejected"
                                         : model.published ? "View product" : "Not published yet"
                editable: true
                onEditRequested: (ListView.view as EntryListView).entryEditRequested(index)
                showDivider: index < ListView.view.count - 1
                onActivated: (ListView.view as EntryListView).entryActivated(index)
            }
        }
    }
}

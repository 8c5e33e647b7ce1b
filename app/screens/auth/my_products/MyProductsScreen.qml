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

    BusyIndicator {
        objectName: "spinner"
        anchors.centerIn: parent
        visible: myProducts.body === MyProductsScreenState.Spinner
        running: visible
    }

    Label {
        objectName: "loadingText"
        anchors.centerIn: parent
        visible: myProducts.body === MyProductsScreenState.LoadingText
        text: "Loading..."
    }

    Label {
        objectName: "errorText"
        anchors.centerIn: parent
        visible: myProducts.body === MyProductsScreenState.Error
        text: "Something went't wrong with fetching data."
    }

    ColumnLayout {
        objectName: "emptyState"
        anchors.centerIn: parent
        visible: myProducts.body === MyProductsScreenState.Empty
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
            onClicked: myProducts.publishNow()
        }
    }

    ListView {
        id: list
        objectName: "entries"
        anchors.fill: parent
        visible: myProducts.body === MyProductsScreenState.Entries
        model: myProducts.entries
        clip: true
        keyNavigationEnabled: true
        ScrollBar.vertical: ScrollBar {}

        delegate: AccountsListEntry {
            required property var modelData
            required property int index
            width: ListView.view.width
            objectName: "entry" + index
            title: modelData.name
            kind: modelData.kind
            kindColor: modelData.kindColor
            showPrice: true
            currency: modelData.currency
            price: modelData.price
            badge: modelData.published ? "Published" : "Waiting approval"
            badgeColor: modelData.published ? "#B3EEFF41" : "#B3FFEB3B"
            iconSource: modelData.published ? "qrc:/Tolvana/assets/icons/ui/eye.png"
                                            : "qrc:/Tolvana/assets/icons/accounts/not_allowed.png"
            iconName: modelData.published ? "View product" : "Not published yet"
            showDivider: index < list.count - 1
            onActivated: myProducts.activate(index)
        }
    }
}

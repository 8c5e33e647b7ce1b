import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "MyProductsScreen"
    title: "My Products"

    Label {
        anchors.centerIn: parent
        text: "My Products"
        opacity: 0.6
    }
}

import QtQuick
import QtQuick.Controls.Material
import Tolvana

// Not built yet: the route opens a plain page with its title bar.
TolvanaPage {
    id: page
    objectName: "NewProductScreen"
    title: "New Product"

    Label {
        anchors.centerIn: parent
        text: "New Product"
        opacity: 0.6
    }
}
